// The cloud client against the fake maker's site (a real http server on a random port).
import { test, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { gunzipSync } from 'node:zlib';
import { makeCtx } from './support/fakes.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { createCloud, deviceKindOf, platformWord, BRAIN_BY_KEY, failTexts } from '../../web/js/account/cloud.js';

const site = await startCloud();
after(() => site.close());
beforeEach(() => site.reset());

function make(initial = {}) {
  const ctx = makeCtx({ initial });
  ctx.siteBase = site.base;
  ctx.fetch = fetch;
  const statuses = [];
  const cloud = createCloud(ctx, { onStatus: (s) => statuses.push(s) });
  return { ctx, cloud, statuses };
}

async function signedIn(email = 'ana@example.com') {
  const m = make();
  await m.cloud.verify(email, site.code, true);
  return m;
}

test('the platform word and device kind', () => {
  for (const [who, word, kind] of [
    [{ userAgent: 'Mozilla (Linux; Android 14)', inApp: true }, 'android', 'Android phone'],
    [{ userAgent: 'Mozilla (iPhone)', inApp: false }, 'web', 'iPhone'],
    [{ platform: 'MacIntel', inApp: true }, 'mac', 'Mac'],
    [{ platform: 'Linux x86_64', inApp: true }, 'windows', 'Linux computer'],
    [{ platform: 'Linux x86_64', inApp: false }, 'web', 'Browser'],
  ]) {
    assert.equal(platformWord(who), word, JSON.stringify(who));
    assert.equal(deviceKindOf(who), kind, JSON.stringify(who));
  }
});

test('signed out: no Authorization; signed in: the bearer token; X-Quorins on every call', async () => {
  const { cloud, ctx } = make();
  assert.match(ctx.store.get('deviceId'), /^[0-9a-f]{24}$/);
  await cloud.feedback('hello', 'chat');
  const first = site.calls('/feedback')[0];
  assert.equal(first.headers.authorization, undefined);
  assert.equal(first.headers['x-quorins'], '0.9.26 windows');
  assert.equal(first.headers['content-type'], 'application/json');
  assert.deepEqual(JSON.parse(first.body), { message: 'hello', screen: 'chat', device: 'Linux computer' });

  await cloud.verify('ana@example.com', site.code, true);
  assert.equal(cloud.signedIn, true);
  assert.equal(ctx.store.get('cloudEmail'), 'ana@example.com');
  const verify = JSON.parse(site.calls('/verify')[0].body);
  assert.equal(verify.did, ctx.store.get('deviceId'));
  const devices = await cloud.devices();
  assert.equal(devices.length, 1);
  assert.equal(devices[0].me, true);
  assert.equal(site.calls('/devices')[0].headers.authorization, `Bearer ${ctx.store.get('cloudToken')}`);
});

test('a 401 while signed in signs out here and keeps the e-mail; while signed out it changes nothing', async () => {
  const { cloud, ctx, statuses } = await signedIn();
  ctx.store.set('cloudBase', '7');
  site.fail('/devices', { status: 401, body: { error: 'Signed out.' } });
  await assert.rejects(cloud.devices(), { message: 'Signed out.' });
  assert.equal(cloud.signedIn, false);
  assert.equal(ctx.store.get('cloudToken'), '');
  assert.equal(ctx.store.get('cloudBase'), '0');
  assert.equal(ctx.store.get('cloudEmail'), 'ana@example.com');
  assert.equal(cloud.email, 'ana@example.com');
  assert.deepEqual(statuses.at(-1), { signedIn: false, email: 'ana@example.com', lastSync: 0, problem: '' });

  const before = statuses.length;
  await assert.rejects(cloud.devices(), { message: 'Signed out.' });
  assert.equal(statuses.length, before);
  assert.equal(ctx.store.get('cloudEmail'), 'ana@example.com');
});

test('failures: the service\'s error text, else the operation\'s own; a 2xx sign-in without a token fails', async () => {
  const { cloud, ctx } = make();
  site.fail('/feedback', { status: 500, body: 'not json <b>' });
  await assert.rejects(cloud.feedback('x'), { message: failTexts.feedback });
  site.fail('/code', { status: 429, body: {} });
  await assert.rejects(cloud.sendCode('a@b.c', true), { message: failTexts.code });
  await assert.rejects(cloud.verify('a@b.c', '000000', true), { message: "That code didn't work.", code: 'bad' });
  await assert.rejects(cloud.verify('new@b.c', site.code, false), { code: 'age' });

  for (const out of [{}, { token: '' }, { token: 5 }, { token: '   ' }, 'nonsense']) {
    site.reset();
    site.fail('/verify', { status: 200, body: out });
    await assert.rejects(cloud.verify('a@b.c', site.code, true), { message: failTexts.verify }, JSON.stringify(out));
    assert.equal(cloud.signedIn, false);
    assert.equal(ctx.store.get('cloudToken'), null);
  }
  site.fail('/link/claim', { status: 200, body: { email: 'x@y.z' } });
  await assert.rejects(cloud.claim('L1'), { message: failTexts.linkClaim });
  assert.equal(cloud.signedIn, false);
});

test('e-mail code and device code sign-ins wait, then sign in; a code that ran out is gone', async () => {
  const { cloud } = make();
  assert.equal(await cloud.waitCode(), false);
  assert.deepEqual(await cloud.sendCode('bo@example.com', true), { num: 42 });
  assert.deepEqual(cloud.waitingCode(), { email: 'bo@example.com', num: 42 });
  assert.equal(await cloud.waitCode(), 'waiting');
  site.approveCode('bo@example.com');
  assert.equal(await cloud.waitCode(), true);
  assert.equal(cloud.signedIn, true);
  assert.equal(cloud.waitingCode(), null);

  const other = make();
  const ask = await other.cloud.ask();
  assert.equal(await other.cloud.waitFor(ask), 'waiting');
  assert.equal(await cloud.peek(ask.code), 'Linux computer');
  assert.equal(await cloud.approve(ask.code), 'Linux computer');
  assert.equal(await other.cloud.waitFor(ask), true);
  assert.equal(other.cloud.email, 'bo@example.com');
  assert.equal(await other.cloud.waitFor(ask), false);
});

test('signOut and deleteAccount; a 401 on delete still counts as done and clears the e-mail', async () => {
  const a = await signedIn();
  await a.cloud.signOut();
  assert.equal(a.cloud.signedIn, false);
  assert.equal(a.ctx.store.get('cloudEmail'), 'ana@example.com');
  assert.equal(site.calls('/signout').length, 1);
  await a.cloud.signOut(); // signed out: nothing sent
  assert.equal(site.calls('/signout').length, 1);

  const b = await signedIn('cy@example.com');
  site.fail('/account', { status: 500, body: {} });
  await assert.rejects(b.cloud.deleteAccount(), { message: failTexts.deleteAccount });
  assert.equal(b.cloud.signedIn, true);
  site.reset();
  site.fail('/account', { status: 401, body: {} });
  await b.cloud.deleteAccount();
  assert.equal(b.cloud.signedIn, false);
  assert.equal(b.ctx.store.get('cloudEmail'), '');
  assert.equal(b.cloud.email, '');
});

test('the bot link goes once per token, key and look; a failed send goes again next pass', async () => {
  const { cloud } = await signedIn();
  let look = { kind: 'pip', name: 'Pip' };
  await cloud.linkBot(() => 'relay-key');
  await cloud.linkAbout(() => look);
  await cloud.sync();
  const sent = site.calls('/bot').map((r) => JSON.parse(r.body));
  assert.deepEqual(sent, [{ key: 'relay-key' }, { key: 'relay-key', about: look }]);
  site.fail('/bot', { status: 500, times: 1 });
  look = { kind: 'pip', name: 'Pipsqueak' };
  await cloud.sync();
  await cloud.sync();
  assert.equal(site.calls('/bot').length, 4);
  await cloud.sync();
  assert.equal(site.calls('/bot').length, 4);
});

test('brain transport: streamed pieces and the done answer; its "by" is kept', async () => {
  const { cloud, ctx } = make();
  const pieces = [];
  const out = await cloud.brain({ text: 'hi there' }, undefined, (p) => pieces.push(p));
  assert.deepEqual(pieces, ['You', 'said:', 'hi', 'there']);
  assert.equal(out.reply, 'You said: hi there');
  assert.equal(cloud.brainBy, 'fake brain');
  assert.equal(ctx.rawStore.get(BRAIN_BY_KEY), 'fake brain');
  const sent = site.calls('/brain')[0];
  assert.deepEqual(JSON.parse(sent.body), { text: 'hi there', stream: true });
  assert.equal(sent.headers.authorization, undefined);
  const plain = await cloud.brain({ text: 'x' });
  assert.equal(plain.reply, 'You said: x');
  assert.equal(JSON.parse(site.calls('/brain')[1].body).stream, undefined);
  assert.deepEqual(await cloud.brain(), { left: 100, plan: 'free' });
});

test('brain transport failures carry their codes', async () => {
  const { cloud } = make();
  const cases = [
    [{ pieces: ['a', 'b'] }, 'off', ['a', 'b']], // ended without done
    [{ pieces: ['a', 'b'], cut: true }, 'off', ['a', 'b']], // cut mid-body
    [{ pieces: ['a'], error: { error: 'no', code: 'limit', status: 402 } }, 'limit', ['a']],
    [{ pieces: [], error: { error: 'no' } }, 'off', []],
    [{ status: 429, body: {} }, 'busy', []],
    [{ status: 500, body: 'oops' }, 'off', []],
    [{ status: 200, body: '<html>Sign in to the Wi-Fi</html>' }, 'off', []], // a page in the way
    [{ status: 200, body: '["not", "an", "answer"]' }, 'off', []],
    [{ status: 403, body: { code: 'age' } }, 'age', []],
    [{ pad: 10.5 * 1024 * 1024, pieces: ['late'], done: { reply: 'x' } }, 'off', []], // past 10 MiB
  ];
  for (const [script, code, want] of cases) {
    site.scriptBrain(script);
    const pieces = [];
    await assert.rejects(cloud.brain({ text: 't' }, undefined, (p) => { if (p) pieces.push(p); }), { code }, JSON.stringify(script).slice(0, 80));
    assert.deepEqual(pieces, want);
  }
  site.scriptBrain({ hold: true });
  const ac = new AbortController();
  const p = cloud.brain({ text: 't' }, ac.signal, () => {});
  setTimeout(() => ac.abort(), 30);
  await assert.rejects(p, { code: 'stopped' });

  const gone = make();
  gone.ctx.siteBase = 'http://127.0.0.1:9';
  const c2 = createCloud(gone.ctx);
  await assert.rejects(c2.brain({ text: 't' }), { code: 'offline' });
});

test('a 401 from the brain does not sign the window out', async () => {
  const { cloud, ctx } = await signedIn();
  site.scriptBrain({ status: 401, body: {} });
  await assert.rejects(cloud.brain({ text: 't' }), { code: 'off' });
  // The last call: an aborted call of an earlier test may reach the site late.
  assert.equal(site.calls('/brain').at(-1).headers.authorization, `Bearer ${ctx.store.get('cloudToken')}`);
  assert.equal(cloud.signedIn, true);
});

test('CORS answers the app origin', async () => {
  const res = await fetch(`${site.base}/api/brain`, { method: 'OPTIONS', headers: { origin: 'qapp://quorins', 'access-control-request-method': 'POST' } });
  assert.equal(res.headers.get('access-control-allow-origin'), 'qapp://quorins');
  assert.match(res.headers.get('access-control-allow-headers'), /Authorization/);
  const other = await fetch(`${site.base}/api/brain`, { method: 'OPTIONS', headers: { origin: 'https://evil.example' } });
  assert.equal(other.headers.get('access-control-allow-origin'), null);
});

test('recovery: a request waits 7 days unless stopped; then the service seals the "rec" box\'s payload to the asking device', async () => {
  const subtle = globalThis.crypto.subtle;
  const ecdh = { name: 'ECDH', namedCurve: 'P-256' };
  const b64 = (b) => Buffer.from(b).toString('base64');
  const agreed = async (priv, rawPub) => subtle.deriveKey(
    { name: 'ECDH', public: await subtle.importKey('raw', Buffer.from(rawPub, 'base64'), ecdh, true, []) },
    priv, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  const pairOf = async () => {
    const p = await subtle.generateKey(ecdh, true, ['deriveKey']);
    return { priv: p.privateKey, pub: b64(await subtle.exportKey('raw', p.publicKey)), pkcs8: b64(await subtle.exportKey('pkcs8', p.privateKey)) };
  };
  const team = await pairOf();
  const recoveryKey = { kid: 'kid123456789', pkcs8: team.pkcs8 };
  const own = await startCloud({ recoveryKey });
  try {
    const on = async (email) => {
      const ctx = makeCtx({});
      ctx.siteBase = own.base;
      ctx.fetch = fetch;
      const cloud = createCloud(ctx, {});
      await cloud.verify(email, own.code, true);
      return cloud;
    };
    const old = await on('rae@example.com');
    const fresh = await on('rae@example.com');

    // The old device's cloud copy carries the payload sealed to the team's key, as a "p." box.
    const payload = JSON.stringify({ locks: [{ k: 'lock-key', born: 5 }], e2e: { pub: 'x' } });
    const eph = await pairOf();
    const nonce = globalThis.crypto.getRandomValues(new Uint8Array(12));
    const ct = await subtle.encrypt({ name: 'AES-GCM', iv: nonce }, await agreed(eph.priv, team.pub), new TextEncoder().encode(payload));
    const box = `p.${b64(Buffer.concat([nonce, new Uint8Array(ct)]))}`;
    const put = await old.vaultPut({ v: 2, locked: { L1: { born: 5, notes: 'p.x', rec: { kid: recoveryKey.kid, eph: eph.pub, box } } } }, 0);
    assert.equal(put.ok, true);

    const asker = await pairOf();
    const asked = await fresh.recovery.ask(asker.pub, 'New laptop');
    assert.equal(asked.state, 'waiting');
    assert.ok(asked.until - Date.now() > 6.9 * 86_400_000, 'about 7 days to wait');
    const seen = (await old.recovery.status()).request;
    assert.deepEqual([seen.id, seen.pub, seen.device, seen.state, seen.reply], [asked.id, asker.pub, 'New laptop', 'waiting', undefined]);

    // The wait over (the test switch over HTTP): done, with the payload sealed to the asker.
    const moved = await fetch(`${own.base}/__test/recovery`, { method: 'POST', body: JSON.stringify({ passed: true }) });
    assert.equal(moved.status, 200);
    const done = (await fresh.recovery.status()).request;
    assert.equal(done.state, 'done');
    const bytes = Buffer.from(done.reply.box.slice(2), 'base64');
    assert.equal(done.reply.box.slice(0, 2), 'z.');
    const plain = await subtle.decrypt({ name: 'AES-GCM', iv: bytes.subarray(0, 12) }, await agreed(asker.priv, done.reply.eph), bytes.subarray(12));
    assert.equal(gunzipSync(Buffer.from(plain)).toString('utf8'), payload);
    await fresh.recovery.taken();
    assert.equal((await fresh.recovery.status()).request, null);

    // Stopped by the old device: the end of the wait opens nothing.
    await fresh.recovery.ask(asker.pub, 'New laptop');
    await old.recovery.cancel();
    own.setRecovery({ passed: true });
    const stopped = (await fresh.recovery.status()).request;
    assert.deepEqual([stopped.state, stopped.reply], ['stopped', undefined]);
  } finally {
    await own.close();
  }
});
