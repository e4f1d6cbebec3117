// The relay client against the fake relay (tests/fakes/relay.mjs) over real sockets (npm ws), with
// the real device lock and friend sealing: the line and its retries, the heartbeat, away and the
// standby line, own-device values, friends' keys, sealed friend actions, the photo gift's HTTP
// calls, and what is dropped on the way in. Sockets run in real time; the client's own timers
// (retries, heartbeat) run on the fake clock, so a delay is checked by advancing it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { makeCtx } from './support/fakes.mjs';
import { startRelay } from '../fakes/relay.mjs';
import { createLock, E2e } from '../../web/js/friends/seal.js';
import { createRelay, GIFT_TEXTS, relayBaseOf } from '../../web/js/friends/relay.js';

/** Waits (real time) until pred holds; gives up after a few seconds with the name of the wait. */
async function until(pred, what = 'the state') {
  for (let i = 0; i < 1000; i++) {
    if (await pred()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`gave up waiting for ${what}`);
}

/** A page context with the real lock and relay client; ctx.devices records what reaches it. */
function device(relay, { start, connect = true, initial } = {}) {
  const ctx = makeCtx({ start, initial });
  ctx.win.WebSocket = WebSocket;
  ctx.relayUrl = relay.url;
  ctx.fetch = (...a) => fetch(...a);
  ctx.cond = { look: null, days: 0 };
  const seen = { events: [], values: [] };
  ctx.devices = {
    onRelayEvent: (ev) => seen.events.push(ev),
    onSelfValue: (v) => seen.values.push(v),
  };
  ctx.seen = seen;
  createLock(ctx);
  createRelay(ctx);
  if (connect) ctx.friends.connect();
  return ctx;
}

/** Runs fn with a fresh fake relay and stops every client and the relay after. */
async function withRelay(fn, opts) {
  const relay = await startRelay(opts);
  const made = [];
  const make = (o) => { const c = device(relay, o); made.push(c); return c; };
  try {
    await fn(relay, make);
  } finally {
    for (const c of made) c.friends.stop();
    await relay.stop();
  }
}

const greeted = (c) => until(() => c.friends.ready, 'the greeting');
const idOf = (relay, c) => relay.idOf(c.friends.key);
/** What a taken kind received, in order. */
function taking(c, kind) {
  const got = [];
  c.friends.take(kind, (m) => got.push(m));
  return got;
}

async function linked(relay, a, b) {
  const codes = taking(a, 'code');
  a.friends.send({ t: 'code' });
  await until(() => codes.length, 'a friend code');
  b.friends.send({ t: 'join', code: codes[0].code });
  await until(() => a.friends.list.has(idOf(relay, b)) && b.friends.list.has(idOf(relay, a)), 'both lists');
}

async function otherPub() {
  const e = new E2e(makeCtx().store, globalThis.crypto, () => 1);
  await e.ready;
  return e.pub;
}

test('the main line: the hello, the greeting and what it raises', async () => {
  await withRelay(async (relay, make) => {
    const a = make({ initial: { 'quorins.theirName': 'Sam' } });
    a.cond = { look: { body: '#112233', name: 'Bolt' }, days: 12.7 };
    await greeted(a);
    const hello = relay.log.find((f) => f.t === 'hello').frame;
    assert.match(hello.key, /^[0-9a-f]{48}$/);
    assert.equal(hello.key, a.store.get('key'), 'the relay key is kept');
    assert.equal(hello.pub, a.friends.e2e.pub);
    assert.equal(hello.bot, a.botKey());
    assert.deepEqual(hello.look, { body: '#112233', name: 'Bolt', who: 'Sam' });
    assert.equal(hello.days, 12);
    assert.equal(a.friends.beat, true);
    assert.deepEqual(a.seen.events.map((e) => e.t), ['status', 'line']);
    // The device lock announced itself and the friend pair went out sealed; alone, the relay said so.
    await until(() => relay.log.filter((f) => f.t === 'self').length >= 2, 'the own-device hellos');
    const selves = relay.log.filter((f) => f.t === 'self').map((f) => f.frame);
    assert.ok(selves.some((s) => s.kind === 'dev' && s.pub === a.lock.pub));
    assert.ok(selves.some((s) => typeof s.box === 'string' && s.box.startsWith(`${a.lock.current.id}.`)));
    await until(() => a.seen.values.some((v) => v.kind === 'nobody'), 'nobody');
    assert.equal(relayBaseOf('wss://relay.example/x/'), 'https://relay.example/x');
    assert.equal(relayBaseOf(relay.url), relay.base);
  });
});

test('retries after a lost line wait 1, 2, 4, 8, 16, 30, 30 s; a greeting starts over at 1 s', async () => {
  await withRelay(async (relay, make) => {
    const a = make();
    await greeted(a);
    const delays = [];
    const { setTimeout: set } = a.timers;
    a.timers.setTimeout = (fn, ms, ...args) => { delays.push(ms); return set(fn, ms, ...args); };
    relay.accepting(false);
    relay.closeKey(a.friends.key, 1001);
    const want = [1000, 2000, 4000, 8000, 16000, 30000, 30000];
    for (const ms of want) {
      await until(() => a.friends.retryTimer !== null, `the retry after ${ms} ms`);
      const line = a.friends.ws;
      a.fake.clock.advance(ms - 1);
      assert.equal(a.friends.ws, line, `no new line before ${ms} ms`);
      a.fake.clock.advance(1);
      assert.notEqual(a.friends.ws, line, `a new line at ${ms} ms`);
    }
    assert.deepEqual(delays, want);
    assert.equal(a.seen.events.filter((e) => e.t === 'status').length, 2, 'greeted once, lost once');
    await until(() => a.friends.retryTimer !== null, 'the last refused line');
    relay.accepting(true);
    a.fake.clock.advance(30000);
    await greeted(a);
    assert.equal(a.friends.wait, 1000);
    relay.closeKey(a.friends.key, 1001);
    await until(() => a.friends.retryTimer !== null, 'the retry after the greeting');
    assert.equal(delays.at(-1), 1000);
  });
});

test('heartbeat: a ping without a pong in 3 s closes the line and opens it again at once', async () => {
  await withRelay(async (relay, make) => {
    const a = make();
    await greeted(a);
    const hellos = () => relay.log.filter((f) => f.t === 'hello').length;
    // Answered: nothing happens after the 3 s.
    a.friends.stillThere();
    assert.notEqual(a.friends.pongTimer, null, 'a ping went');
    await until(() => a.friends.pongTimer === null, 'the pong');
    a.fake.clock.advance(5000);
    assert.equal(hellos(), 1);
    // Swallowed: closed and reopened, the status told first.
    relay.swallowPongs(true);
    const line = a.friends.ws;
    a.friends.stillThere();
    await until(() => relay.log.filter((f) => f.text === '{"t":"ping"}').length === 2, 'the second ping');
    a.fake.clock.advance(2999);
    assert.equal(a.friends.ws, line);
    a.fake.clock.advance(1);
    assert.notEqual(a.friends.ws, line);
    assert.equal(a.friends.ready, false);
    assert.deepEqual(a.seen.events.map((e) => e.t).slice(-1), ['status']);
    await until(() => a.friends.ready && hellos() === 2, 'the new greeting');
    // A lost line and a pending retry: checking connects now.
    relay.swallowPongs(false);
    relay.closeKey(a.friends.key, 1001);
    await until(() => a.friends.retryTimer !== null, 'the retry');
    a.friends.wait = 16000;
    a.friends.stillThere();
    assert.equal(a.friends.retryTimer, null);
    assert.equal(a.friends.wait, 1000);
    await until(() => a.friends.ready && hellos() === 3, 'the line at once');
  });
});

test('own-device values: 11,800 bytes of JSON are sent, 11,801 are not; nothing without a line', async () => {
  await withRelay(async (relay, make) => {
    const a = make({ connect: false });
    assert.equal(await a.friends.self({ kind: 'who' }), false, 'no line yet');
    a.friends.connect();
    await greeted(a);
    const overhead = JSON.stringify({ kind: 'pad', ref: 'r1', s: '' }).length;
    // Three-byte characters: the limit counts UTF-8 bytes, not string length.
    const value = (bytes) => ({ kind: 'pad', ref: 'r1', s: '€'.repeat(3000) + 'a'.repeat(bytes - overhead - 9000) });
    const mine = () => relay.log.filter((f) => f.t === 'self' && f.frame.ref === 'r1').length;
    for (const [bytes, sent] of [[11800, true], [11801, false]]) {
      const before = mine();
      assert.equal(Buffer.byteLength(JSON.stringify(value(bytes))), bytes);
      assert.equal(await a.friends.self(value(bytes)), sent, `${bytes} bytes`);
      if (sent) await until(() => mine() === before + 1, 'the sealed value');
      else {
        // A later message shows the refused one never went.
        a.friends.send({ t: 'code' });
        await until(() => relay.log.at(-1).t === 'code', 'the code request');
        assert.equal(mine(), before);
      }
    }
    // Alone on the key: the relay's "nobody" reaches the devices with the value's ref.
    await until(() => a.seen.values.some((v) => v.kind === 'nobody' && v.ref === 'r1'), 'nobody for r1');
  });
});

test('away: a second main line of the key closes this one with 4000; the standby line; comeBack', async () => {
  await withRelay(async (relay, make) => {
    const a = make({ start: Date.UTC(2026, 0, 1) });
    await greeted(a);
    const b = make({ start: Date.UTC(2026, 0, 2), connect: false });
    assert.equal(b.friends.useKey(a.friends.key), true);
    await greeted(b);
    await until(() => a.friends.away && a.friends.sideReady, 'the standby line');
    assert.equal(a.friends.ready, false);
    assert.ok(relay.log.some((f) => f.side && f.frame.t === 'hello' && f.frame.standby === true && f.frame.key === a.friends.key));
    assert.deepEqual(a.seen.events.map((e) => e.t).filter((t) => t !== 'lock'), ['status', 'line', 'status', 'side', 'line']);
    assert.equal(a.friends.send({ t: 'code' }), false, 'send uses only the main line');
    assert.equal(a.friends.post({ t: 'since', after: 0 }), true, 'post falls back to the standby line');
    // A standby line that drops comes back after 2 s (its wait doubles first).
    const side = a.friends.side;
    relay.closeKey(a.friends.key, 1001, { side: true });
    await until(() => a.friends.sideTimer !== null, 'the standby retry');
    a.fake.clock.advance(1999);
    assert.equal(a.friends.side, side);
    a.fake.clock.advance(1);
    assert.notEqual(a.friends.side, side);
    await until(() => a.friends.sideReady, 'the standby line again');
    // Coming back: the main line here, the other device away.
    a.friends.comeBack();
    await greeted(a);
    assert.equal(a.friends.away, false);
    assert.equal(a.friends.side, null);
    await until(() => b.friends.away, 'the other device away');
  });
});

test('two own devices on one key settle on the older lock and exchange sealed values', async () => {
  await withRelay(async (relay, make) => {
    const a = make({ start: Date.UTC(2026, 0, 1) });
    await greeted(a);
    const b = make({ start: Date.UTC(2026, 0, 2), connect: false });
    const asked = [];
    for (const c of [a, b]) c.lock.ask = async (name) => { asked.push(name); return true; };
    await Promise.all([a.lock.ready, b.lock.ready, a.friends.e2e.ready, b.friends.e2e.ready]);
    const older = a.lock.current.id;
    const olderPair = a.friends.e2e.pub;
    assert.notEqual(b.lock.current.id, older);
    b.friends.useKey(a.friends.key);
    await until(() => b.lock.current.id === older, 'the lock handed over');
    assert.equal(a.lock.current.id, older, 'the older lock wins');
    assert.deepEqual(asked, ['Linux computer'], 'the holder asked the person once');
    await until(() => b.friends.e2e.pub === olderPair, 'the friend pair settled');
    // A sealed value each way: main line to standby line and back.
    assert.equal(await b.friends.self({ kind: 'roll', ref: 'rc1' }), true);
    await until(() => a.seen.values.some((v) => v.kind === 'roll'), 'the roll call');
    assert.deepEqual(a.seen.values.find((v) => v.kind === 'roll'), { kind: 'roll', ref: 'rc1' });
    assert.equal(await a.friends.self({ kind: 'present', ref: 'rc1', device: 'Linux computer', has: false }), true);
    await until(() => b.seen.values.some((v) => v.kind === 'present'), 'the answer');
    assert.deepEqual(b.seen.values.find((v) => v.kind === 'present'), { kind: 'present', ref: 'rc1', device: 'Linux computer', has: false });
    assert.ok(b.seen.events.some((e) => e.t === 'lock'), 'the lock change raised');
  });
});

test('friends: linking by code, pinning, a changed key waits for the person, sealed acts and cards', async () => {
  await withRelay(async (relay, make) => {
    const a = make();
    const b = make();
    await Promise.all([greeted(a), greeted(b)]);
    const changed = [];
    const settled = [];
    a.friends.keyChanged = (id, key) => changed.push([id, key]);
    a.friends.keySettled = (id) => settled.push(id);
    await linked(relay, a, b);
    const bid = idOf(relay, b);
    const bKey = b.friends.e2e.pub;
    assert.equal(a.friends.keyFor(bid), bKey, 'the first key from the list is pinned');
    assert.deepEqual(JSON.parse(a.store.get('friendPubs')), { [bid]: [bKey] });
    assert.ok(a.seen.events.some((e) => e.t === 'linked' && e.friend.id === bid), 'list news reaches the devices too');

    const entry = (pub, id = bid) => ({ t: 'friend', friend: { id, bot: 'pip', look: null, online: true, pub } });
    const [k2, k3, k4] = [await otherPub(), await otherPub(), await otherPub()];
    const steps = [
      // [frame, what keyChanged got, keyFor after, settled after]
      [entry(k2), [[bid, k2]], null, []],
      ['accept', [], k2, [bid]],
      [entry(k3), [[bid, k3]], null, []],
      ['refuse', [], k2, [bid]],
      [entry(k3), [], k2, []],
      [entry(k4), [[bid, k4]], null, []],
      [entry(k2), [[bid, null]], k2, [bid]],
      [entry('not-a-key'), [], k2, []],
      [entry(k4, 'newcomer'), [], k4, []],
      [entry('not-a-key', 'stranger'), [], null, []],
    ];
    for (const [step, wantChanged, wantKey, wantSettled] of steps) {
      changed.length = 0;
      settled.length = 0;
      if (step === 'accept') a.friends.acceptKey(bid);
      else if (step === 'refuse') a.friends.refuseKey(bid);
      else {
        const n = a.seen.events.length;
        relay.inject(a.friends.key, step);
        await until(() => a.seen.events.length > n, 'the friend news');
      }
      assert.deepEqual(changed, wantChanged, JSON.stringify(step));
      const id = typeof step === 'object' ? step.friend.id : bid;
      assert.equal(a.friends.keyFor(id), wantKey, JSON.stringify(step));
      assert.deepEqual(settled, wantSettled, JSON.stringify(step));
    }
    // A key that comes with anything but the friends list pins nothing.
    const acts = taking(a, 'act');
    relay.inject(a.friends.key, { t: 'act', from: 'unlisted', actions: [], box: { iv: 'AAAAAAAAAAAAAAAA', ct: 'AAAAAAAAAAAAAAAAAAAAAAAAAAA' }, pub: k3 });
    relay.inject(a.friends.key, { t: 'act', from: 'unlisted', actions: ['wave'] });
    await until(() => acts.length, 'the acts');
    assert.equal(a.friends.keyFor('unlisted'), null);
    assert.deepEqual(JSON.parse(a.store.get('friendPubs'))[bid], [k2, bKey], 'accepted first, the old one kept behind');
    assert.equal(a.friends.list.get(bid).pub, k2);
    assert.equal(a.friends.list.get('stranger').pub, '', 'a key off the pattern is never kept');
    // Pins survive a reload; keys off the pattern are dropped when loading.
    const stored = JSON.parse(a.store.get('friendPubs'));
    const again = make({ connect: false, initial: { 'quorins.friendPubs': JSON.stringify({ ...stored, odd: ['short', k3] }) } });
    assert.equal(again.friends.keyFor(bid), k2);
    assert.equal(again.friends.keyFor('odd'), k3);
    assert.equal(again.friends.opensWith(bid, bKey), bKey);
    assert.equal(again.friends.opensWith(bid, 'short'), null);
  });
});

test('sealed friend actions arrive opened; a plain line from a pinned friend arrives empty', async () => {
  await withRelay(async (relay, make) => {
    const a = make();
    const b = make();
    await Promise.all([greeted(a), greeted(b)]);
    await linked(relay, a, b);
    const [aid, bid] = [idOf(relay, a), idOf(relay, b)];
    const acts = taking(b, 'act');
    const cards = taking(b, 'card');
    b.friends.send({ t: 'answer', to: aid, yes: true }); // the fake pairs them for a visit
    await until(() => relay.log.some((f) => f.t === 'answer'), 'the answer');
    assert.equal(await a.friends.act(bid, ['wave'], 'Hi there! 👋'), true);
    assert.equal(await a.friends.card(bid, { m: ['spin'], d: 3 }), true);
    await until(() => acts.length && cards.length, 'the act and the card');
    assert.deepEqual(acts[0], { t: 'act', from: aid, actions: ['wave'], pub: a.friends.e2e.pub, text: 'Hi there! 👋', locked: true });
    assert.deepEqual(cards[0], { t: 'card', from: aid, card: { m: ['spin'], d: 3 } });
    assert.ok(!JSON.stringify(relay.log.filter((f) => f.t === 'act')).includes('Hi there'), 'the relay saw no text');
    // Plain lines: empty from a pinned friend, kept from one without a key (a website's bot).
    relay.inject(b.friends.key, { t: 'act', from: aid, actions: ['jump'], text: 'unsealed words' });
    relay.inject(b.friends.key, { t: 'act', from: 'site', actions: [], text: 'Hello from the site' });
    // A box that does not open is dropped.
    relay.inject(b.friends.key, { t: 'act', from: aid, actions: [], box: { iv: 'AAAAAAAAAAAAAAAA', ct: 'AAAAAAAAAAAAAAAAAAAAAAAAAAA' }, pub: a.friends.e2e.pub });
    relay.inject(b.friends.key, { t: 'act', from: aid, actions: ['end'] });
    await until(() => acts.length === 4, 'the plain acts');
    assert.deepEqual(acts.slice(1).map((m) => [m.actions[0] ?? null, m.text]), [['jump', ''], [null, 'Hello from the site'], ['end', undefined]]);
    // Without a pinned key nothing is sealed: the text is dropped, the moves still go.
    assert.equal(await a.friends.act('nobody-known', ['wave'], 'hello'), false);
    assert.equal(await a.friends.card('nobody-known', {}), false);
  });
});

test('photo gifts over HTTP: sealed upload, the friend opens it, failures are sentences', async () => {
  await withRelay(async (relay, make) => {
    const a = make();
    const b = make();
    await Promise.all([greeted(a), greeted(b)]);
    await linked(relay, a, b);
    const bid = idOf(relay, b);
    const gifts = taking(b, 'gift');
    const bytes = new Uint8Array([137, 80, 78, 71, 1, 2, 3, 4]);
    const gid = await a.friends.giftPhoto(bid, bytes);
    await until(() => gifts.length, 'the gift news');
    assert.equal(gifts[0].gid, gid);
    assert.equal(gifts[0].kind, 'photo');
    assert.notDeepEqual(new Uint8Array(relay.state.gifts.get(gid).bytes), bytes, 'the relay keeps only sealed bytes');
    assert.deepEqual(await b.friends.openPhoto(gid, a.friends.e2e.pub), bytes);
    assert.equal(await b.friends.openPhoto(gid, await otherPub()), null, 'an unpinned sender key opens nothing');
    await b.friends.dropPhoto(gid);
    assert.equal(relay.state.gifts.has(gid), false);
    assert.equal(await b.friends.report(idOf(relay, a), 'photo', 'not nice', null), true);

    const failing = async (fail, id = bid) => {
      if (fail) relay.failNext(fail.status, { body: fail.body });
      return a.friends.giftPhoto(id, bytes).then(() => 'sent', (e) => e.message);
    };
    for (const [fail, want] of [
      [{ status: 429, body: { error: 'Slow down a little.' } }, 'Slow down a little.'],
      [{ status: 500, body: {} }, GIFT_TEXTS.notSent],
      [{ status: 500, body: { error: `\u202E${'x'.repeat(400)}` } }, 'x'.repeat(200)],
      [null, 'sent'],
    ]) assert.equal(await failing(fail), want);
    assert.equal(await failing(null, 'not-a-friend'), GIFT_TEXTS.update);
    relay.inject(a.friends.key, { t: 'friend', friend: { id: bid, bot: 'pip', look: null, online: true, pub: await otherPub() } });
    await until(() => a.friends.newKeys.has(bid), 'the new key');
    assert.equal(await failing(null), GIFT_TEXTS.newDevice);
    const offline = make({ connect: false });
    offline.friends.pins.set(bid, [b.friends.e2e.pub]);
    offline.fetch = async () => { throw new TypeError('Failed to fetch'); };
    assert.equal(await offline.friends.giftPhoto(bid, bytes).catch((e) => e.message), GIFT_TEXTS.offline);
    relay.failNext(500);
    assert.equal(await b.friends.report(idOf(relay, a), 'photo', '', null), false);
  });
});

test('what comes in: bad frames are dropped, fields cleaned, kinds routed to who took them', async () => {
  await withRelay(async (relay, make) => {
    const a = make();
    await greeted(a);
    const gifts = taking(a, 'gift');
    const errors = taking(a, 'error');
    const big = 1024 * 1024;
    const bare = JSON.stringify({ t: 'gift', from: 'f1', pad: '' }).length;
    const sized = (n) => JSON.stringify({ t: 'gift', from: 'f1', pad: 'a'.repeat(n - bare) });
    for (const frame of [
      'not json', '[1,2]', '42', 'null', '{"from":"f1"}', '{"t":7}',
      sized(big + 1),
      `{"t":"gift","from":"f1","pad":"${'é'.repeat(big / 2)}"}`, // under 1 MiB of characters, over it in bytes
      { t: 'gift', from: 'f1', at: -1 }, { t: 'gift', from: 'f1', at: 1.5 }, { t: 'gift', from: 'f1', at: '5' },
      '{"t":"gift","from":"f1","at":1e999}',
      { t: 'gift', from: 'f1', kind: 'photo', gid: 'g1' }, // a photo gift without its time
      { t: 'gift', from: 'f1', box: 'plain text', pub: 'x' }, // a box that is not a friend box
      { t: 'gift', from: '' },
      { t: 'boop', from: 'f1' }, // nobody took it
    ]) relay.inject(a.friends.key, frame);
    relay.inject(a.friends.key, sized(big));
    relay.inject(a.friends.key, { t: 'gift', from: 'f1', kind: 'photo', gid: 'g9', at: 0 });
    relay.inject(a.friends.key, { t: 'error', why: `\u202E${'no '.repeat(100)}` });
    await until(() => errors.length, 'the last frame');
    assert.deepEqual(gifts.map((g) => g.gid ?? g.pad.length), [big - bare, 'g9']);
    assert.equal(errors[0].why, 'no '.repeat(100).slice(0, 200));

    // Friend entries: names and owner names cut and plain, colours only #RRGGBB.
    relay.inject(a.friends.key, {
      t: 'linked',
      friend: {
        id: 'f2', bot: 'pip', online: 'yes', pub: 42,
        look: { name: `\u202E${'🤖'.repeat(50)}`, body: 'red', two: '#12ab34', trim: '#12ab3', eye: 'url(x)', who: 'Someone with a very long name indeed' },
      },
    });
    await until(() => a.friends.list.has('f2'), 'the linked friend');
    assert.deepEqual(a.friends.list.get('f2'), {
      id: 'f2', bot: 'pip', online: false, pub: '',
      look: { two: '#12ab34', name: '🤖'.repeat(40), who: 'Someone with a very long' },
    });

    // Own-device values sealed with this device's lock: checked by kind, then to the devices.
    const values = [
      { kind: 'here', device: `${'Linux computer '.repeat(5)}\u202E`, fresh: 'yes' },
      { kind: 'call', cmd: 'say' }, // no ref
      { kind: 'roll', ref: 'r2', at: -5 },
      { kind: 'desk', papers: [] },
      { kind: 'e2e', k: { pub: 'x' } }, // a friend pair that is not one: taken, not passed on
    ];
    for (const v of values) relay.inject(a.friends.key, { t: 'self', box: await a.lock.seal(v) });
    relay.inject(a.friends.key, { t: 'self', box: 'otherlock.AAAA' }); // not this lock: dropped
    relay.inject(a.friends.key, { t: 'self', kind: 'job', to: 'p', pub: 'q', box: 'r' });
    relay.inject(a.friends.key, { t: 'self', kind: 'nobody', ref: 'x1' });
    await until(() => a.seen.values.some((v) => v.ref === 'x1'), 'the last value');
    const got = a.seen.values.filter((v) => v.kind !== 'nobody' || v.ref === 'x1');
    assert.deepEqual(got, [
      { kind: 'here', device: 'Linux computer '.repeat(5).slice(0, 40), fresh: false },
      { kind: 'desk', papers: [] },
      { kind: 'job', to: 'p', pub: 'q', box: 'r' },
      { kind: 'nobody', ref: 'x1' },
    ]);
    // A box of a lock this device lacks: the lock is announced again, at most every 10 s.
    const hellos = [];
    const hello = a.lock.hello.bind(a.lock);
    a.lock.hello = (reply) => { hellos.push(reply); return hello(reply); };
    for (const [i, [ms, want]] of [[0, 0], [10001, 1], [10000, 1], [1, 2]].entries()) {
      a.fake.clock.advance(ms);
      relay.inject(a.friends.key, { t: 'self', box: 'otherlock.AAAA' });
      relay.inject(a.friends.key, { t: 'self', kind: 'nobody', ref: `after ${i}` });
      await until(() => a.seen.values.some((v) => v.ref === `after ${i}`), 'the value after');
      assert.equal(hellos.length, want, `${want} announcements`);
    }
    assert.deepEqual(hellos, [false, false]);
    // The client's own events go to the devices, never to a taker.
    assert.ok(a.seen.events.every((e) => ['status', 'line', 'side', 'lock', 'friend', 'linked', 'unlinked'].includes(e.t)));
  });
});

test('keys, muting and looks: useKey takes only another 48-hex key; mute and look reach the relay', async () => {
  await withRelay(async (relay, make) => {
    const a = make({ initial: { 'quorins.theirName': 'Ana' } });
    await greeted(a);
    const own = a.friends.key;
    for (const k of [own, 'abc', own.toUpperCase(), `${own}0`, 42, null]) assert.equal(a.friends.useKey(k), false, String(k));
    assert.equal(a.store.get('key'), own);
    assert.equal(a.friends.mute('f7', true), true);
    assert.equal(a.friends.setLook({ body: '#445566' }), true);
    assert.equal(a.friends.setBot('zap'), true);
    await until(() => relay.log.some((f) => f.t === 'bot'), 'the bot kind');
    assert.deepEqual(relay.log.filter((f) => ['mute', 'look', 'bot'].includes(f.t)).map((f) => f.frame), [
      { t: 'mute', id: 'f7', on: true },
      { t: 'look', look: { body: '#445566', who: 'Ana' } },
      { t: 'bot', bot: 'zap' },
    ]);
    assert.deepEqual([...a.friends.muted], ['f7']);
    // The relay's muted list comes with the next greeting.
    relay.closeKey(own, 1001);
    await until(() => a.friends.retryTimer !== null, 'the retry');
    a.fake.clock.advance(1000);
    await greeted(a);
    assert.deepEqual([...a.friends.muted], ['f7']);
    assert.deepEqual(relay.log.filter((f) => f.t === 'hello').at(-1).frame.look, { body: '#445566', who: 'Ana' });
  });
});
