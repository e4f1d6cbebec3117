// The room's picture store: the start (legacy copies moved, the greeting, the fetch), the memory
// cache's bound, the answer to a request and its limits, what a received file may bring, the
// metered connection, forgetting, and two stores that exchange their copies on the real device
// pipe over the fake relay's pipe line. Real rooms on the page fakes with fake-indexeddb; own-device
// values pass straight from one store's `self` to the other's taker of "pics".
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { randomBytes as nodeRandom } from 'node:crypto';
import { IDBFactory } from 'fake-indexeddb';
import { WebSocket } from 'ws';
import { makeCtx, memoryStorage } from './support/fakes.mjs';
import { until } from './support/friendPages.mjs';
import { startRelay } from '../fakes/relay.mjs';
import { createStore, createRawStore } from '../../web/js/page/store.js';
import { b64, b64url, DeviceLock } from '../../web/js/friends/seal.js';
import { createPipe } from '../../web/js/friends/pipe.js';
import { routeSink } from '../../web/js/drops/sink.js';
import { createScreens } from '../../web/js/stage/screens.js';
import { createRoom, ROOM } from '../../web/js/room/room.js';
import { createRoomPhotos, packAnswer, PHOTOS } from '../../web/js/room/photos.js';

const HEAD = 'data:image/jpeg;base64,';
/** A picture copy of exactly n characters; `fill` tells copies apart. */
const copyOf = (n, fill = 'A') => HEAD + fill.repeat(n - HEAD.length);
const SMALL = copyOf(200, 'S');
const copy = (v) => JSON.parse(JSON.stringify(v));
const settle = async (n = 40) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };
const LOCK = { k: b64(nodeRandom(32)), born: Date.UTC(2025, 0, 1) };
const RELAY_KEY = nodeRandom(24).toString('hex');
const realTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (id) => clearTimeout(id),
  setInterval: (fn, ms) => setInterval(fn, ms), clearInterval: (id) => clearInterval(id),
};
const devId = (c) => c.repeat(11);
const ids = (n, tag = 'p') => Array.from({ length: n }, (_, i) => `${tag}:${String(i).padStart(3, '0')}`);
const namesOf = async (idb) => (await idb.databases()).map((d) => d.name);

/**
 * One device: a real room whose record holds `pics` ({id: {t, al, pic}}: album pictures unless
 * al is "-"), its picture store on `idb`, the own-device values it sends (`sent`) and, unless a
 * `pipe` is given, a pipe that records what it sends (`sends`, the file's JSON parsed) and knows
 * the devices of `others`.
 */
function device({ label = 'main', pics = {}, initial = {}, idb = new IDBFactory(), me = devId('A'), pipe = null, others = [], frame = null } = {}) {
  const it = {};
  for (const [id, p] of Object.entries(pics)) {
    it[id] = { k: 'pic', t: p.t ?? 1, al: { a: p.al ?? 'a1', m: 1 }, ...(p.pic ? { pic: p.pic } : {}) };
  }
  const record = { v: 1, at: 0, it, lay: { desk: {}, phone: {} }, gr: {}, lk: frame ? { frame: { p: frame } } : {}, bk: {}, mk: {}, dv: {} };
  const prefix = label === 'main' ? 'quorins.' : `quorins.${label}.`;
  const ctx = makeCtx({ label, width: 1600, height: 1000, initial: { [`${prefix}room`]: JSON.stringify(record), ...initial } });
  ctx.win.indexedDB = idb;
  ctx.botSay = () => {};
  ctx.botKey = () => 'pip';
  ctx.pet = { x: 300, y: 0, mode: 'idle', screenBusy: false, poke() {}, feel() {}, queue: [] };
  const d = { ctx, idb, prefix, sent: [], peers: [], takers: new Map(), renders: 0 };
  ctx.devices = { take: (kind, fn) => d.takers.set(kind, fn) };
  ctx.friends = {
    async self(value) {
      d.sent.push(copy(value));
      for (const p of d.peers) setImmediate(() => p.takers.get(value.kind)?.(copy(value)));
      return true;
    },
  };
  ctx.pipe = pipe ?? {
    me,
    sends: [],
    async devices() { return others.map((o) => ({ id: o.ctx.pipe.me, name: 'Linux laptop' })); },
    async send(file, to, opts) {
      const text = new TextDecoder().decode(await file.slice(0, file.size).arrayBuffer());
      ctx.pipe.sends.push({ to: to.id, name: file.name, type: file.type, size: file.size, ...opts, body: JSON.parse(text) });
    },
  };
  createScreens(ctx);
  createRoom(ctx);
  // linkedom makes a fresh navigator at each read: this page's is one the test can change.
  const nav = {};
  const win = ctx.win;
  ctx.win = new Proxy(win, { get: (t, k) => (k === 'navigator' ? nav : Reflect.get(t, k)) });
  const render = ctx.room.render;
  ctx.room.render = () => { d.renders += 1; render(); };
  createRoomPhotos(ctx, ctx.room);
  ctx.fake.clock.advance(ROOM.firstDraw + 10);
  d.room = ctx.room;
  d.photos = ctx.room.photos;
  d.clock = ctx.fake.clock;
  return d;
}

/** Two devices that hear each other's own-device values. */
function pair(a, b) {
  a.peers.push(b);
  b.peers.push(a);
}

/** A file through the pipe's real router into a device's store: the router's answer, or the error. */
async function deliver(d, text, size = null) {
  const route = routeSink({ room: d.room }, { max: 64e9, open() { throw new Error('not for the pictures'); } });
  const bytes = new TextEncoder().encode(text);
  try {
    const w = await route.open('t'.repeat(24), { name: 'pictures.json', type: 'application/json', size: size ?? bytes.length, kind: 'pics', sid: 'pics' });
    await w.write(bytes, 0);
    return await w.done();
  } catch (e) {
    return e.message;
  }
}

test('at start legacy copies of album pictures move into the per-person database and leave the store; hi goes 5 s later', async () => {
  const idb = new IDBFactory();
  const kept = copyOf(500, 'K');
  const pics = { 'p:moved': { t: 3 }, 'p:had': { t: 2 }, 'p:out': { t: 1, al: '-' }, 'p:bad': { t: 4 } };
  // A store that already holds one copy, on the same database, put before the database opened.
  const before = device({ label: 'p2', pics, idb });
  await before.photos.put('p:had', kept);
  await before.photos.ready;

  const legacy = { 'p:moved': copyOf(600, 'M'), 'p:had': copyOf(700, 'H'), 'p:out': copyOf(800, 'O'), 'p:bad': 'data:text/html;base64,AAAA' };
  const initial = Object.fromEntries(Object.entries(legacy).map(([id, v]) => [`quorins.p2.roomBig:${id}`, v]));
  const d = device({ label: 'p2', pics, idb, initial });
  assert.equal(d.photos.isReady(), false);
  await d.photos.ready;
  assert.equal(d.photos.isReady(), true);
  assert.ok(d.renders > 0, 'ready draws the room again');
  assert.ok((await namesOf(idb)).includes('quorins-room-photos-p2'));
  const legacyLeft = (id) => d.ctx.fake.storage.getItem(`quorins.p2.roomBig:${id}`);
  // Moved, and read back from the database by a store started afresh.
  assert.equal(legacyLeft('p:moved'), null);
  const again = device({ label: 'p2', pics, idb });
  await again.photos.ready;
  assert.equal(await again.photos.get('p:moved'), legacy['p:moved']);
  // A stored copy wins and its legacy value is left; a picture taken out and a value that is
  // not a picture are not moved.
  assert.equal(await d.photos.get('p:had'), kept);
  assert.deepEqual([legacyLeft('p:had'), legacyLeft('p:out'), legacyLeft('p:bad')], [legacy['p:had'], legacy['p:out'], legacy['p:bad']]);
  assert.deepEqual([d.photos.has('p:out'), d.photos.has('p:bad')], [false, false]);
  assert.deepEqual(d.photos.missing(), ['p:bad']);

  // Nothing is sent before 5 s; then hi, and the fetch asks the other devices 2.5 s later.
  d.clock.advance(PHOTOS.hiAfter - 1);
  await settle();
  assert.deepEqual(d.sent, []);
  d.clock.advance(1);
  await settle();
  assert.deepEqual(d.sent, [{ kind: 'pics', op: 'hi', from: devId('A') }]);
});

test('the answer to a request: 30 ids looked at, this room album pictures only, no copy over 1,500,000 characters, 4,000,000 a file and the rest later', async () => {
  const n = 40;
  const pics = Object.fromEntries(ids(n).map((id, i) => [id, { t: 100 - i, pic: SMALL }]));
  pics['p:out'] = { t: 1, al: '-' };
  const b = device({ pics, me: devId('B') });
  await b.photos.ready;
  const big = copyOf(300_000, 'B');
  for (const id of ids(n)) await b.photos.put(id, big);
  await b.photos.put('p:001', copyOf(2_000_000, 'X')); // too large to send
  await b.photos.put('p:out', big); // taken out for good
  await b.photos.put('q:zzz', big); // no picture of this room

  const asked = ['p:out', 'q:zzz', 'p:001', 'bad id', ...ids(n)].slice(0, n);
  await b.photos.on({ kind: 'pics', op: 'want', from: devId('A'), to: devId('B'), ref: 'abcdefghij', ids: asked });
  const [sent] = b.ctx.pipe.sends;
  assert.deepEqual([b.ctx.pipe.sends.length, sent.to, sent.name, sent.type, sent.kind, sent.sid], [1, devId('A'), 'pictures.json', 'application/json', 'pics', 'pics']);
  assert.equal(sent.size, JSON.stringify(sent.body).length);
  // Of the first 30 asked, 25 are this room's pictures with a copy that may go: 13 fit.
  const fit = Math.floor(PHOTOS.perFile / big.length);
  const looked = ids(n).slice(0, 26).filter((id) => id !== 'p:001');
  assert.deepEqual(sent.body.got.map((e) => e.id), looked.slice(0, fit));
  assert.ok(sent.body.got.every((e) => e.src === big));
  assert.deepEqual(sent.body.later, looked.slice(fit));
  assert.equal(sent.body.ref, 'abcdefghij');

  // Nothing to give: "none". Not for this device, or from itself: nothing at all.
  await b.photos.on({ kind: 'pics', op: 'want', from: devId('A'), to: devId('B'), ref: '0123456789', ids: ['p:001', 'q:zzz'] });
  await b.photos.on({ kind: 'pics', op: 'want', from: devId('A'), to: devId('C'), ref: '0123456789', ids: ['p:002'] });
  await b.photos.on({ kind: 'pics', op: 'want', from: devId('B'), ref: '0123456789', ids: ['p:002'] });
  await settle();
  assert.deepEqual(b.sent, [{ kind: 'pics', from: devId('B'), op: 'none', to: devId('A'), ref: '0123456789' }]);
  assert.equal(b.ctx.pipe.sends.length, 1);
});

test('an answer file always carries its first copy and then what fits the budget', () => {
  const e = (id, n) => ({ id, src: 'x'.repeat(n) });
  const cases = [
    [[e('a', 50)], 10, ['a'], []],
    [[e('a', 4), e('b', 6), e('c', 1)], 10, ['a', 'b'], ['c']],
    [[e('a', 4), e('b', 7), e('c', 6)], 10, ['a', 'c'], ['b']],
    [[], 10, [], []],
  ];
  for (const [entries, budget, got, later] of cases) {
    const out = packAnswer(entries, budget);
    assert.deepEqual([out.got.map((x) => x.id), out.later], [got, later], JSON.stringify(entries.map((x) => x.src.length)));
  }
});

test('a received file keeps only valid copies of this room album pictures, settles its request, and over 8,000,000 bytes is refused', async () => {
  const pics = { 'p:a': { t: 3 }, 'p:b': { t: 2 }, 'p:c': { t: 1 }, 'p:out': { t: 0, al: '-' } };
  const a = device({ pics, others: [] });
  a.ctx.pipe.devices = async () => [{ id: devId('B'), name: 'Linux laptop' }];
  await a.photos.ready;
  a.photos.nudge({ opened: true });
  a.clock.advance(PHOTOS.openedAfter);
  await settle();
  const want = a.sent.find((m) => m.op === 'want');
  assert.deepEqual(want.ids, ['p:a', 'p:b', 'p:c']);
  assert.equal(want.to, devId('B'));
  assert.match(want.ref, /^[0-9a-z]{10}$/);

  const good = copyOf(1_000, 'G');
  const body = {
    ref: want.ref,
    got: [
      { id: 'p:a', src: good },
      { id: 'p:b', src: copyOf(2_000_000, 'T') },
      { id: 'p:c', src: 'data:image/svg+xml;base64,AAAA' },
      { id: 'p:out', src: good },
      { id: 'q:elsewhere', src: good },
      { id: 'p:c', src: 42 },
    ],
    later: ['p:b', 'p:c'],
  };
  const renders = a.renders;
  assert.equal(await deliver(a, JSON.stringify(body)), 'album');
  assert.deepEqual(['p:a', 'p:b', 'p:c', 'p:out', 'q:elsewhere'].map((id) => a.photos.has(id)), [true, false, false, false, false]);
  assert.equal(a.photos.peek('p:a'), good);
  assert.ok(a.renders > renders, 'a stored copy draws the room again');
  // The answer settled the request: the later ids are asked again at once.
  await settle();
  const wants = a.sent.filter((m) => m.op === 'want');
  assert.equal(wants.length, 2);
  assert.deepEqual(wants[1].ids, ['p:b', 'p:c']);

  assert.equal(await deliver(a, '{}', PHOTOS.maxFile + 1), 'too big');
  assert.equal(await deliver(a, JSON.stringify({ ref: 'x', got: [] }), PHOTOS.maxFile), 'short');
});

test('fetches never overlap, a device silent for 150 s ends the fetch, and on a metered connection only an opened album fetches', async () => {
  const pics = Object.fromEntries(ids(3).map((id, i) => [id, { t: 10 - i }]));
  const a = device({ pics });
  a.ctx.pipe.devices = async () => [{ id: devId('B'), name: 'B' }, { id: devId('C'), name: 'C' }];
  await a.photos.ready;
  const wants = () => a.sent.filter((m) => m.op === 'want');

  a.photos.nudge();
  a.clock.advance(PHOTOS.nudgeAfter);
  await settle();
  assert.deepEqual(wants().map((m) => m.to), [devId('B')]);
  a.photos.nudge();
  a.clock.advance(PHOTOS.nudgeAfter);
  await settle();
  assert.equal(wants().length, 1, 'one fetch at a time');
  // No answer: the whole fetch ends, the next device is not asked.
  a.clock.advance(PHOTOS.answerWait);
  await settle();
  assert.equal(wants().length, 1);

  a.ctx.win.navigator.connection = { saveData: true };
  a.photos.nudge();
  a.clock.advance(PHOTOS.nudgeAfter);
  a.clock.advance(PHOTOS.every);
  await settle();
  assert.equal(wants().length, 1, 'metered: neither the nudge nor the timer fetches');
  a.photos.nudge({ opened: true });
  a.clock.advance(PHOTOS.openedAfter);
  await settle();
  assert.equal(wants().length, 2, 'an opened album fetches even so');
  // "none" from the asked device: on to the next one.
  const last = wants()[1];
  a.takers.get('pics')({ kind: 'pics', op: 'none', from: devId('B'), to: devId('A'), ref: last.ref });
  await settle();
  assert.deepEqual(wants().map((m) => m.to), [devId('B'), devId('B'), devId('C')]);
});

test('a roll call that finds no other device looks again a few times, so a device that answers late is still asked', async () => {
  const pics = Object.fromEntries(ids(2).map((id, i) => [id, { t: 10 - i }]));
  const a = device({ pics });
  let rolls = 0;
  let list = [];
  a.ctx.pipe.devices = async () => { rolls += 1; return list; };
  await a.photos.ready;
  const wants = () => a.sent.filter((m) => m.op === 'want');

  a.photos.nudge({ opened: true });
  a.clock.advance(PHOTOS.openedAfter);
  await settle();
  assert.equal(rolls, 1);
  assert.equal(wants().length, 0);
  list = [{ id: devId('B'), name: 'B' }];
  a.clock.advance(PHOTOS.lookAgain[0]);
  await settle();
  assert.equal(rolls, 2);
  assert.deepEqual(wants().map((m) => m.to), [devId('B')], 'asked once it answered the roll call');

  // Alone for good: the fetch after "hi" looks three more times, then waits for a nudge or the timer.
  const b = device({ pics });
  let alone = 0;
  b.ctx.pipe.devices = async () => { alone += 1; return []; };
  await b.photos.ready;
  for (const ms of [PHOTOS.hiAfter, PHOTOS.nudgeAfter, ...PHOTOS.lookAgain, PHOTOS.lookAgain.at(-1)]) {
    b.clock.advance(ms);
    await settle();
  }
  assert.equal(alone, 1 + PHOTOS.lookAgain.length);
});

test('the cache keeps 150 copies, letting the oldest go but never a picture on the wall; drop and forget empty the store', async () => {
  const idb = new IDBFactory();
  const all = ids(170);
  // p:000 is the newest; p:169, the oldest, is in the frame.
  const pics = Object.fromEntries(all.map((id, i) => [id, { t: 1000 - i }]));
  const d = device({ pics, idb, frame: 'p:169' });
  await d.photos.ready;
  const wall = [...all.slice(0, 12), 'p:169'];
  // The wall's copies first, so they are the oldest in the cache.
  for (const id of [...wall, ...all.filter((id) => !wall.includes(id))]) await d.photos.put(id, copyOf(100, 'W'));
  const cached = all.filter((id) => d.photos.peek(id));
  assert.equal(cached.length, PHOTOS.cache);
  for (const id of wall) assert.ok(cached.includes(id), `${id} on the wall stays`);
  // The 20 let go are the oldest others: 12 to 31 (the frame's was put among the first).
  assert.deepEqual(all.filter((id) => !cached.includes(id)), all.slice(12, 32));
  // Let go of the cache, not of the store.
  assert.equal(d.photos.has('p:012'), true);
  assert.equal(await d.photos.get('p:012'), copyOf(100, 'W'));
  assert.equal(d.photos.peek('p:012'), copyOf(100, 'W'));

  d.ctx.store.set('roomBig:p:005', copyOf(300, 'L'));
  await d.photos.drop('p:005');
  assert.deepEqual([d.photos.has('p:005'), d.photos.peek('p:005'), d.ctx.store.get('roomBig:p:005')], [false, '', null]);
  assert.ok(d.photos.missing().includes('p:005'));

  assert.ok((await namesOf(idb)).includes('quorins-room-photos'));
  await d.room.clearPhotos();
  assert.deepEqual([d.photos.has('p:000'), d.photos.peek('p:000')], [false, '']);
  assert.equal((await namesOf(idb)).includes('quorins-room-photos'), false);
  const again = device({ pics, idb });
  await again.photos.ready;
  assert.equal(again.photos.missing().length, 170);
});

// ---- two stores on the real pipe ----

/**
 * The device pipe of a device, on the fake relay, delivering into the store through the real
 * router; `d.sending` counts its sends under way (the receiver stores before the sender hears).
 */
function realPipe(d, relay, name) {
  const store = createStore(createRawStore(memoryStorage()), 'quorins.');
  store.set('lock', JSON.stringify(LOCK));
  const lock = new DeviceLock(store, globalThis.crypto, () => Date.now(), { name });
  d.sending = 0;
  const pipe = createPipe({
    store, name,
    post: async (v) => { for (const p of d.peers) setImmediate(() => p.ctx.pipe.on(copy(v))); return true; },
    keyFor: (purpose) => lock.keyFor(purpose), subtle: globalThis.crypto.subtle, randomBytes: (n) => new Uint8Array(nodeRandom(n)),
    clock: { now: () => Date.now() }, timers: realTimers,
    openSocket: (url) => new WebSocket(url), relayUrl: relay.url, relayKey: () => RELAY_KEY,
    sink: () => routeSink(d.ctx, { max: 64e9, open() { throw new Error('not for the pictures'); } }),
  });
  const send = pipe.send;
  pipe.send = async (...args) => {
    d.sending += 1;
    try { return await send(...args); } finally { d.sending -= 1; }
  };
  return pipe;
}

test('two stores on the real device pipe: the one without copies asks in requests of 30, asks again for what came later, and gets every copy but the too large one', async () => {
  const relay = await startRelay();
  try {
    const all = ids(40);
    const pics = Object.fromEntries(all.map((id, i) => [id, { t: 100 - i }]));
    const a = device({ pics });
    const b = device({ pics });
    a.ctx.pipe = realPipe(a, relay, 'Linux computer');
    b.ctx.pipe = realPipe(b, relay, 'Linux laptop');
    pair(a, b);
    await a.photos.ready;
    await b.photos.ready;
    const big = (id) => copyOf(200_000, id.endsWith('7') ? 'S' : 'T');
    for (const id of all) await b.photos.put(id, id === 'p:013' ? copyOf(2_000_000, 'X') : big(id));

    // B's greeting makes A fetch; B lacks nothing and asks nobody.
    b.clock.advance(PHOTOS.hiAfter);
    await until(() => b.sent.length > 0, 'the greeting');
    await settle();
    a.clock.advance(PHOTOS.nudgeAfter);
    await until(() => a.photos.missing().length === 1, 'the copies crossed', 60_000);
    assert.deepEqual(a.photos.missing(), ['p:013']);
    for (const id of all.filter((id) => id !== 'p:013')) assert.equal(await a.photos.get(id), big(id), id);

    const wants = a.sent.filter((m) => m.op === 'want');
    assert.ok(wants.every((m) => m.ids.length <= PHOTOS.perAsk && m.to === b.ctx.pipe.me));
    assert.deepEqual(wants[0].ids, all.slice(0, 30));
    // 20 copies of 200,000 characters fill a file: the first answer's later ids are asked again.
    const again = wants.slice(1).flatMap((m) => m.ids);
    assert.ok(all.slice(21, 30).every((id) => again.includes(id)), 'later ids asked again');
    assert.equal(wants.flatMap((m) => m.ids).filter((id) => id === 'p:013').length, 1, 'too large: asked once, never later');
    assert.deepEqual(b.sent.filter((m) => m.op === 'want'), []);
    await until(() => b.sending === 0, 'the last answer sent whole');
  } finally {
    await relay.stop();
  }
});
