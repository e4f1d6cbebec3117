// Sealing and the device lock: boxes checked against Python's `cryptography` both ways, the store
// entries, two devices settling on one lock, the "lock" messages that are ignored, past locks, and
// the friend pair that all own devices share.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { makeCtx, fakeClock } from './support/fakes.mjs';
import {
  DeviceLock, E2e, createLock, deriveKey, hmac, sealWith, openWith, fingerprint, b64, unb64, PAIR_MS,
} from '../../web/js/friends/seal.js';

const { crypto } = globalThis;
const PEER = fileURLToPath(new URL('./fixtures/seal_peer.py', import.meta.url));
const read = (store, key) => JSON.parse(store.get(key));
const raw = async (key) => b64(await crypto.subtle.exportKey('raw', key));
const aesOf = (k) => crypto.subtle.importKey('raw', unb64(k), 'AES-GCM', false, ['decrypt']);

/** Devices on one fake clock, each with its own store. */
function world() {
  const { clock } = fakeClock();
  const lock = (opts) => new DeviceLock(makeCtx().store, crypto, clock.now, opts);
  const e2e = () => new E2e(makeCtx().store, crypto, clock.now);
  // Each one's send goes to the others' take; settle() runs until nothing is in flight.
  const flights = [];
  const wire = (...locks) => {
    for (const l of locks) {
      l.sent = [];
      l.send = (m) => { l.sent.push(m); for (const o of locks) if (o !== l) flights.push(o.take(m)); return true; };
    }
  };
  const settle = async () => { while (flights.length) await Promise.all(flights.splice(0)); };
  return { clock, lock, e2e, wire, settle };
}

test('against Python cryptography, both ways: boxes, derived keys, hmac, fingerprint, lock id', async () => {
  const w = world();
  const ctx = makeCtx();
  const L = createLock(ctx);
  const E = new E2e(ctx.store, crypto, () => ctx.clock.now());
  const P = w.lock();
  const Q = w.e2e();
  await Promise.all([L.ready, E.ready, P.ready, Q.ready]);
  E.trust = () => true;
  const k = read(ctx.store, 'lock').k;
  const sent = [];
  L.send = (m) => { sent.push(m); return true; };
  assert.equal(await L.hello(), true);
  const [dev] = sent;

  const value = { kind: 'desk', text: 'héllo ☃ 🤖', n: 3, list: [1, null, true] };
  const bytes = crypto.getRandomValues(new Uint8Array(300));
  const purposes = ['backup', 'safe-key', 'addon:notes-pal:Zx9'];
  const hmacs = [[k, L.pub], ['sécret ☃', 'mëssage 🤖'], ['s', '']];
  const q = {
    lockK: k, purposes, hmacs, prints: [L.pub, P.pub],
    lockBox: await L.seal(value),
    devicePub: L.pub, peerDevice: read(P.store, 'device'), pairBox: await L.sealFor(P.pub, value),
    e2ePub: E.pub, peerE2e: read(Q.store, 'e2e'), friendBox: await E.seal(value.text, Q.pub),
    friendBytes: b64(await E.sealBytes(bytes, Q.pub)),
    value, text: value.text, bytes: b64(bytes),
  };
  const py = JSON.parse(execFileSync('python3', [PEER], { input: JSON.stringify(q), encoding: 'utf8' }));

  // The page's values as Python computes them.
  assert.equal(dev.id, py.lockId);
  assert.equal(dev.has, py.hmacs[0]);
  assert.equal(await raw(await L.keyFor('backup')), py.keys.backup);
  assert.equal(await raw(await deriveKey(k, 'safe-key')), py.keys['safe-key']);
  assert.equal(await L.rawKeyFor('addon:notes-pal:Zx9'), py.keys['addon:notes-pal:Zx9']);
  assert.deepEqual(await Promise.all(hmacs.map(([s, m]) => hmac(s, m))), py.hmacs);
  assert.deepEqual([await L.myPrint(), await fingerprint(P.pub)], py.prints);
  // Python opened what the page sealed...
  assert.deepEqual(py.lockOpened, value);
  assert.deepEqual(py.pairOpened, value);
  assert.equal(py.friendOpened, value.text);
  assert.equal(py.friendBytesOpened, b64(bytes));
  // ...and the page opens what Python sealed.
  assert.deepEqual(await L.open(py.lockBoxBack), value);
  assert.deepEqual(await L.openFrom(py.pairFrom, py.pairBoxBack), value);
  assert.equal(await E.open(py.friendBoxBack, py.friendFrom), value.text);
  assert.equal(b64(await E.openBytes(unb64(py.friendBytesBack), py.friendFrom)), b64(bytes));
});

test('createLock: ctx.lock on the store keys, kept across a reload; send answers false until the relay sets it', async () => {
  const ctx = makeCtx();
  const lock = createLock(ctx);
  assert.equal(ctx.lock, lock);
  assert.equal(await lock.hello(), false);
  await lock.ready;
  const dev = read(ctx.store, 'device');
  assert.equal(dev.pub, lock.pub);
  assert.equal(dev.priv.kty, 'EC');
  assert.equal(read(ctx.store, 'lock').born, ctx.clock.now());
  assert.equal(unb64(read(ctx.store, 'lock').k).length, 32);
  assert.equal(await lock.hmac('a', 'b'), await hmac('a', 'b'));

  const box = await lock.seal({ hi: 1 });
  const backup = await lock.rawKeyFor('backup');
  ctx.clock.advance(5000);
  const again = new DeviceLock(ctx.store, crypto, () => ctx.clock.now());
  const sent = [];
  again.send = (m) => { sent.push(m); return true; };
  await again.hello();
  assert.equal(again.pub, lock.pub);
  assert.deepEqual(await again.open(box), { hi: 1 });
  assert.equal(await again.rawKeyFor('backup'), backup);
  assert.deepEqual(Object.keys(sent[0]), ['kind', 'pub', 'born', 'id', 'reply', 'name', 'has']);
  assert.equal(sent[0].name, 'Linux computer');
  assert.equal(sent[0].reply, false);
});

test('broken store entries count as missing', async () => {
  const w = world();
  const other = w.lock();
  const otherE = w.e2e();
  await Promise.all([other.ready, otherE.ready]);
  const [third, thirdE] = [w.lock(), w.e2e()];
  await Promise.all([third.ready, thirdE.ready]);
  const good = read(other.store, 'lock');
  const mixedDevice = JSON.stringify({ pub: other.pub, priv: read(third.store, 'device').priv });
  const otherPair = read(otherE.store, 'e2e');
  for (const [key, text, check] of [
    ['device', 'not json', (l, s) => assert.equal(read(s, 'device').pub, l.pub)],
    ['device', JSON.stringify({ pub: 'abc', priv: {} }), (l) => assert.match(l.pub, /^[A-Za-z0-9+/]{87}=$/)],
    ['device', mixedDevice, (l) => assert.notEqual(l.pub, other.pub)],
    ['lock', JSON.stringify({ k: 'c2hvcnQ=', born: 5 }), (l, s) => assert.notEqual(read(s, 'lock').born, 5)],
    ['lock', JSON.stringify({ k: good.k, born: '5' }), (l, s) => assert.notEqual(read(s, 'lock').k, good.k)],
    ['lock', '[]', (l, s) => assert.equal(unb64(read(s, 'lock').k).length, 32)],
    ['pastLocks', JSON.stringify({ k: good.k, born: 1 }), async (l) => assert.deepEqual(await l.pastLocks(), [])],
    ['pastLocks', JSON.stringify([good, { k: 'x', born: 1 }, null, { k: good.k }]), async (l) => assert.deepEqual(await l.pastLocks(), [good])],
    ['trusted', JSON.stringify([other.pub, 'junk', 7]), async (l) => assert.deepEqual(await l.trusted(), [other.pub])],
  ]) {
    const ctx = makeCtx({ initial: { [`quorins.${key}`]: text } });
    const lock = new DeviceLock(ctx.store, crypto, () => ctx.clock.now());
    await lock.ready;
    assert.notEqual(await lock.seal(1), null, `${key} ${text}`);
    await check(lock, ctx.store);
  }
  for (const [text, same] of [
    ['{', false],
    [JSON.stringify({ ...otherPair, pub: otherPair.pub.slice(0, 70) }), false],
    [JSON.stringify({ ...otherPair, priv: read(thirdE.store, 'e2e').priv }), false],
    [JSON.stringify({ priv: otherPair.priv, pub: otherPair.pub }), true],
  ]) {
    const ctx = makeCtx({ initial: { 'quorins.e2e': text } });
    const e = new E2e(ctx.store, crypto, () => ctx.clock.now());
    await e.ready;
    assert.equal(e.pub === otherPair.pub, same, text);
    assert.equal(read(ctx.store, 'e2e').born, ctx.clock.now(), 'born is added when missing');
  }
});

test('two devices with different locks end with the older lock and the same id', async (t) => {
  const older = async (w) => { const a = w.lock({ name: 'Desk' }); await a.ready; w.clock.advance(1000); const b = w.lock({ name: 'Lap<top>! büro_2 and a very long tail' }); await b.ready; return [a, b]; };
  for (const row of [
    { name: 'pairing code, the new device announces', prep: async (A, B) => B.joinedWith(await A.pairCode()), first: 'B', same: true },
    { name: 'pairing code, the old device announces', prep: async (A, B) => B.joinedWith(await A.pairCode()), first: 'A', same: true },
    { name: 'pairing code taken just before 15 minutes', prep: async (A, B, w) => { const c = await A.pairCode(); w.clock.advance(60_000); await B.joinedWith(c); w.clock.advance(PAIR_MS - 60_001); }, first: 'B', same: true },
    { name: 'pairing code refused after 15 minutes', prep: async (A, B, w) => { const c = await A.pairCode(); w.clock.advance(60_000); await B.joinedWith(c); w.clock.advance(PAIR_MS - 59_999); }, first: 'B', same: false },
    { name: 'another secret with the right fingerprint', prep: async (A, B) => { await A.pairCode(); await B.joinedWith(`${'A'.repeat(24)}.${await A.myPrint()}`); }, first: 'B', same: false },
    { name: 'approved here', prep: async (A, B) => A.expect(await B.myPrint()), first: 'B', same: true },
    { name: 'approved here, expired', prep: async (A, B, w) => { await A.expect(await B.myPrint()); w.clock.advance(PAIR_MS + 1); }, first: 'B', same: false },
    { name: 'trusted before', prep: async (A, B) => A.store.set('trusted', JSON.stringify([B.pub])), first: 'A', same: true },
    { name: 'the person says yes', ask: async () => true, first: 'B', same: true, asked: ['Laptop büro_2 and a'] },
    { name: 'the person says no', ask: async () => false, first: 'B', same: false, asked: ['Laptop büro_2 and a'] },
    { name: 'the question fails', ask: async () => { throw new Error('gone'); }, first: 'B', same: false, asked: ['Laptop büro_2 and a'] },
    { name: 'nobody to ask', first: 'B', same: false },
  ]) {
    await t.test(row.name, async () => {
      const w = world();
      const [A, B] = await older(w);
      const [lockA, lockB] = [(await A.allLocks())[0], (await B.allLocks())[0]];
      const asked = [];
      if (row.ask) A.ask = async (n) => { asked.push(n); return row.ask(n); };
      await row.prep?.(A, B, w);
      let changes = 0;
      B.changed = () => { changes += 1; };
      w.wire(A, B);
      // Announced twice: the person is asked once per device.
      for (let i = 0; i < 2; i++) { await (row.first === 'A' ? A : B).hello(); await w.settle(); }
      assert.deepEqual(asked, row.asked ?? []);
      assert.deepEqual((await B.allLocks())[0], row.same ? lockA : lockB);
      assert.deepEqual((await A.allLocks())[0], lockA, 'the older lock never moves');
      assert.equal(changes, row.same ? 1 : 0);
      // Equal ids: each opens the other's boxes.
      assert.deepEqual(await B.open(await A.seal({ hi: 'there' })), row.same ? { hi: 'there' } : null);
      assert.deepEqual(await B.pastLocks(), row.same ? [lockB] : []);
      assert.deepEqual([await A.trusted(), await B.trusted()], row.same ? [[B.pub], [A.pub]] : [[], []]);
      assert.equal(B.store.get('joined') === 'null', row.same);
    });
  }
});

test('"dev" messages: a younger device answers an older one once; the same lock is trusted only with its proof', async () => {
  const w = world();
  const A = w.lock();
  await A.ready;
  w.clock.advance(1000);
  const [B, twin] = [w.lock(), w.lock()];
  await Promise.all([B.ready, twin.ready]);
  twin.store.set('lock', A.store.get('lock'));
  const twinAgain = new DeviceLock(twin.store, crypto, w.clock.now);
  const hello = async (l, reply = false) => { let m; l.send = (x) => { m = x; return true; }; await l.hello(reply); return m; };
  const [fromA, replyA, fromTwin] = [await hello(A), await hello(A, true), await hello(twinAgain)];
  assert.equal(fromTwin.id, fromA.id);
  for (const [name, to, msg, answer, trusted] of [
    ['an older lock: answered as a reply', B, fromA, { reply: true, id: (await hello(B)).id }, []],
    ['an older lock that was itself a reply: not answered', B, replyA, undefined, []],
    ['the same lock with its proof: trusted', A, fromTwin, undefined, [twin.pub]],
    ['the same lock without its proof: not trusted', A, { ...fromTwin, has: fromA.has }, undefined, []],
  ]) {
    to.store.set('trusted', '[]');
    const sent = [];
    to.send = (m) => { sent.push(m); return true; };
    assert.equal(await to.take(msg), true);
    assert.deepEqual(sent.map((m) => ({ reply: m.reply, id: m.id })), answer ? [answer] : [], name);
    assert.deepEqual(await to.trusted(), trusted, name);
  }
});

test('a "lock" message is taken only from the device the code came from, addressed here, older, and opening', async (t) => {
  const w = world();
  const C = w.lock(); // oldest: a device the code did not come from
  await C.ready;
  w.clock.advance(1000);
  const A = w.lock();
  await A.ready;
  w.clock.advance(1000);
  const Y = w.lock(); // younger than everyone
  await Y.ready;
  w.clock.advance(1000);
  const code = await A.pairCode();
  const trusts = (B, other) => B.store.set('trusted', JSON.stringify([other.pub]));
  const lockMsg = async (from, to, over = {}, lock = read(from.store, 'lock')) => (
    { kind: 'lock', to: to.pub, pub: from.pub, born: lock.born, box: await from.sealFor(to.pub, lock), ...over });
  for (const row of [
    { name: 'from a fingerprint other than the code\'s', msg: (B) => lockMsg(C, B) },
    { name: 'addressed to another device', msg: (B) => lockMsg(A, B, { to: C.pub }) },
    { name: 'a younger lock', msg: async (B) => { const bo = read(B.store, 'lock'); return lockMsg(A, B, { born: bo.born + 1 }, { k: read(A.store, 'lock').k, born: bo.born + 1 }); } },
    { name: 'a box of another born', msg: (B) => lockMsg(A, B, { born: 0 }) },
    { name: 'a box that does not open', msg: async (B) => lockMsg(A, B, { box: await C.sealFor(B.pub, read(A.store, 'lock')) }) },
    { name: 'a box without a key', msg: async (B) => lockMsg(A, B, {}, { k: 'c2hvcnQ=', born: read(A.store, 'lock').born }) },
    { name: 'no pub', msg: (B) => lockMsg(A, B, { pub: undefined }) },
    { name: 'a pub off the pattern', msg: (B) => lockMsg(A, B, { pub: A.pub.slice(4) }) },
    { name: 'a born that is no number', msg: async (B) => lockMsg(A, B, { born: String((await A.allLocks())[0].born) }) },
    { name: 'no code, trusting others, the person says no', prep: (B) => { trusts(B, Y); B.ask = async () => false; }, joined: false, msg: (B) => lockMsg(C, B) },
    { name: 'no code, trusting others, nobody to ask', prep: (B) => trusts(B, Y), joined: false, msg: (B) => lockMsg(C, B) },
    { name: 'no code, trusting others, the person says yes', prep: (B) => { trusts(B, Y); B.ask = async () => true; }, joined: false, msg: (B) => lockMsg(C, B), from: C },
    { name: 'no code, trusting nobody', joined: false, msg: (B) => lockMsg(C, B), from: C },
    { name: 'the code\'s device', msg: (B) => lockMsg(A, B), from: A },
  ]) {
    await t.test(row.name, async () => {
      const B = w.lock();
      await B.ready;
      if (row.joined !== false) assert.equal(await B.joinedWith(code), true);
      await row.prep?.(B);
      const before = (await B.allLocks())[0];
      assert.equal(await B.take(await row.msg(B)), true);
      assert.deepEqual((await B.allLocks())[0], row.from ? read(row.from.store, 'lock') : before);
    });
  }
  assert.equal(await A.take({ kind: 'desk', pub: C.pub, born: 1 }), false);
});

test('past locks: boxes of a past lock do not open, their keys stay reachable; bringBack takes the oldest', async () => {
  const w = world();
  const A = w.lock();
  await A.ready;
  const first = read(A.store, 'lock');
  const box = await A.seal({ old: true });
  const safeKey = await A.rawKeyFor('safe-key');
  const at = (born) => ({ k: b64(crypto.getRandomValues(new Uint8Array(32))), born });
  const [older, younger] = [at(first.born - 10), at(first.born + 10)];
  let changes = 0;
  A.changed = () => { changes += 1; };

  assert.equal(await A.bringBack([{ k: 'junk', born: 1 }, { k: older.k }, younger]), false, 'the current lock is the oldest');
  assert.equal(await A.bringBack([younger, older, 'junk']), true);
  assert.equal(changes, 2);
  assert.deepEqual(read(A.store, 'lock'), older);
  assert.equal(await A.open(box), null);
  const all = await A.allLocks();
  assert.deepEqual(all, [older, first, younger]);
  assert.deepEqual(await openWith(await aesOf(all[1].k), box.split('.')[1]), { old: true });
  assert.equal(await raw(await deriveKey(all[1].k, 'safe-key')), safeKey);

  // The last 12 past locks are kept.
  const many = Array.from({ length: 14 }, (_, i) => at(first.born + 100 + i));
  await A.bringBack(many);
  const past = await A.pastLocks();
  assert.equal(past.length, 12);
  assert.deepEqual(past.at(-1), many.at(-1));
});

test('seal keeps call order; sealing and opening answer null instead of throwing', async () => {
  const A = new DeviceLock(makeCtx().store, crypto, () => 0);
  const done = [];
  const big = 'x'.repeat(4_000_000);
  await Promise.all([A.seal(big), A.seal(1), A.seal(2)].map((p, i) => p.then(() => done.push(i))));
  assert.deepEqual(done, [0, 1, 2]);

  const box = await A.seal({ a: 1 });
  const [id, body] = box.split('.');
  const loop = {};
  loop.self = loop;
  const E = new E2e(makeCtx().store, crypto, () => 0);
  const stranger = new E2e(makeCtx().store, crypto, () => 0);
  await Promise.all([E.ready, stranger.ready]);
  for (const [what, p] of [
    ['open a number', A.open(7)],
    ['open without an id', A.open(body)],
    ['open another id', A.open(`${'A'.repeat(12)}.${body}`)],
    ['open a changed box', A.open(`${id}.${body.slice(0, -6)}AAAA==`)],
    ['open a short box', A.open(`${id}.AAAA`)],
    ['open not base64', A.open(`${id}.!!!`)],
    ['seal a loop', A.seal(loop)],
    ['seal undefined', A.seal(undefined)],
    ['sealFor a junk key', A.sealFor('abc', 1)],
    ['openFrom a junk box', A.openFrom(A.pub, body)],
    ['openFrom a friend key', A.openFrom(E.pub, body)],
    ['sealWith no key', sealWith(null, 1)],
    ['deriveKey of a short key', deriveKey('c2hvcnQ=', 'backup')],
    ['E2e seal to a key it does not trust', E.seal('hi', stranger.pub)],
    ['E2e seal no text', E.seal({}, E.pub)],
    ['E2e open junk', E.open({ iv: 'x', ct: 'y' }, E.pub)],
    ['E2e open null', E.open(null, E.pub)],
    ['E2e openBytes short', E.openBytes(new Uint8Array(10), E.pub)],
    ['fingerprint of nothing', fingerprint(null)],
  ]) assert.equal(await p, null, what);
  // One's own pub always seals: a box to oneself opens.
  assert.equal(await E.open(await E.seal('me', E.pub), E.pub), 'me');
});

test('friend pair: devices adopt only an older pair and converge; boxes follow the trust test', async () => {
  const w = world();
  const one = w.e2e();
  await one.ready;
  w.clock.advance(1000);
  const [two, twin, friend] = [w.e2e(), w.e2e(), w.e2e()];
  await Promise.all([two.ready, twin.ready, friend.ready]);
  const [p1, p2, p3] = [await one.share(), await two.share(), await twin.share()];
  assert.equal(p2.born, p3.born);
  // An equal born: the smaller pub wins, whichever side asks.
  assert.deepEqual([await twin.adopt(p2), await two.adopt(p3)], [p2.pub < p3.pub, p3.pub < p2.pub]);
  const otherPriv = (await friend.share()).priv;
  for (const [name, pair] of [
    ['a younger pair', p2],
    ['its own pair', p1],
    ['no private key', { ...p2, born: 0, priv: null }],
    ['a pub off the pattern', { ...p2, born: 0, pub: p2.pub.slice(0, 60) }],
    ['a born that is no number', { ...p2, born: '0' }],
    ['a private key of another pair', { ...p2, born: 0, priv: otherPriv }],
    ['nothing', null],
  ]) assert.equal(await one.adopt(pair), false, name);
  assert.deepEqual(await one.share(), p1);

  // Friends' keys: sealing and opening ask the trust test, with the receiving flag.
  const asked = [];
  friend.trust = (pub, receiving) => { asked.push(receiving); return pub === p1.pub; };
  two.trust = (pub) => pub === friend.pub;
  const before = await two.seal('hi', friend.pub);
  assert.equal(await friend.open(before, two.pub), null, 'a key the friend does not trust');
  assert.equal(await friend.open(before, p1.pub), null, 'sealed under the old pair');
  assert.equal(await two.adopt(p1), true);
  assert.deepEqual(await two.share(), p1);
  assert.deepEqual(read(two.store, 'e2e'), p1);
  assert.equal(await friend.open(await two.seal('hi', friend.pub), p1.pub), 'hi');
  assert.deepEqual(asked.slice(-1), [true]);
  assert.notEqual(await friend.seal('back', p1.pub), null);
  assert.deepEqual(asked.slice(-1), [false]);
  two.trust = () => false;
  assert.equal(await two.seal('hi', friend.pub), null, 'a friend key no longer pinned');
});
