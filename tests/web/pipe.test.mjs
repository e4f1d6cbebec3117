// The device pipe: its ends on the fake relay's pipe line (tests/fakes/relay.mjs, real sockets
// through npm ws), Web Crypto from node. Pipes made with createPipe talk through a direct own-device
// link here; the whole-transfer cases run on two real pages (relay client, device lock and
// sealed own-device values through the relay, startPipe). Scripted ends stand in for a peer
// that misbehaves.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { randomBytes } from 'node:crypto';
import { WebSocket } from 'ws';
import { startRelay } from '../fakes/relay.mjs';
import { fakeClock, makeCtx, memoryStorage } from './support/fakes.mjs';
import { page, until } from './support/friendPages.mjs';
import { createRawStore, createStore } from '../../web/js/page/store.js';
import { b64, deriveKey } from '../../web/js/friends/seal.js';
import {
  createPipe, frame, ivOf, numberOf, startPipe, PIECE, PIPE_TEXTS,
} from '../../web/js/friends/pipe.js';


const LOCK = b64(randomBytes(32));
const RELAY_KEY = randomBytes(24).toString('hex');
const keyFor = (purpose) => deriveKey(LOCK, purpose);
const rnd = (n) => globalThis.crypto.getRandomValues(new Uint8Array(n));
const settle = async (n = 20) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };
const copy = (v) => JSON.parse(JSON.stringify(v));

/** A sink in memory: bytes per transfer id, `have` = what is kept, writes only at the end. */
function memorySink({ max = 64_000_000_000, kept = {} } = {}) {
  const files = new Map(Object.entries(kept).map(([id, bytes]) => [id, Buffer.from(bytes)]));
  const sink = {
    max, files, opened: [], writes: [], done: [],
    open(id, file) {
      sink.opened.push({ id, file });
      if (!files.has(id)) files.set(id, Buffer.alloc(0));
      return {
        have: files.get(id).length,
        async write(bytes, at) {
          sink.writes.push({ id, at, length: bytes.length });
          if (at !== files.get(id).length) throw new Error('not at the end');
          files.set(id, Buffer.concat([files.get(id), Buffer.from(bytes)]));
        },
        async done() { sink.done.push(id); return `/home/me/Documents/${file.name}`; },
      };
    },
  };
  return sink;
}

/** A blob of random bytes (or the given ones) with a name. */
function fileOf(bytes, name = 'notes.bin', type = 'application/octet-stream') {
  const blob = new Blob([bytes], { type });
  Object.defineProperty(blob, 'name', { value: name });
  return blob;
}

const realTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id),
};

/** A pipe on the relay's pipe line, with its own clock (fake unless `real`); `post` is the own-device link. */
function makePipe(relay, {
  post, sink = memorySink(), storage = memoryStorage(), real = false, openSocket = (url) => new WebSocket(url),
} = {}) {
  // On a real line the pipe waits on real time (a full socket buffer is looked at again 30 ms later).
  const { clock, timers } = real ? { clock: { now: () => Date.now() }, timers: realTimers } : fakeClock();
  const statuses = [];
  const posted = [];
  const pipe = createPipe({
    store: createStore(createRawStore(storage), 'quorins.'),
    name: 'Linux computer',
    post: async (v) => { posted.push(copy(v)); return post ? post(copy(v)) : true; },
    keyFor,
    subtle: globalThis.crypto.subtle,
    randomBytes: rnd,
    clock,
    timers,
    openSocket,
    relayUrl: relay?.url ?? null,
    relayKey: () => RELAY_KEY,
    sink: () => sink,
    status: (s) => statuses.push(s),
  });
  return { pipe, clock, statuses, posted, sink };
}

/** Two pipes whose own-device values reach each other. */
function twoPipes(relay, { sinkB } = {}) {
  const ends = {};
  const link = (to) => (v) => { setImmediate(() => ends[to].pipe.on(v)); return true; };
  ends.a = makePipe(relay, { post: link('b'), real: true });
  ends.b = makePipe(relay, { post: link('a'), sink: sinkB ?? memorySink(), real: true });
  return { a: ends.a, b: ends.b, devB: { id: ends.b.pipe.me, name: 'Linux computer' } };
}

async function withRelay(fn) {
  const relay = await startRelay();
  try { await fn(relay); } finally { await relay.stop(); }
}

/** A scripted end of a pipe line: joined raw socket; `frames` as they came, `next(pred)`. */
async function rawEnd(relay, id) {
  const ws = new WebSocket(`${relay.url}/pipe?c=${id}`);
  const frames = [];
  const waiters = [];
  let joined = false;
  let closed = false;
  ws.on('message', (data, binary) => {
    if (!binary) { if (String(data).includes('joined')) joined = true; return; }
    const u8 = new Uint8Array(data);
    frames.push(u8);
    for (const w of [...waiters]) if (w.pred(u8)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(u8); }
  });
  ws.on('close', () => { closed = true; });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  ws.send(JSON.stringify({ key: RELAY_KEY }));
  await until(() => joined, 'the pipe joined');
  return {
    ws, frames,
    get closed() { return closed; },
    send: (u8) => ws.send(u8),
    next: (pred) => new Promise((resolve) => {
      const had = frames.find(pred);
      if (had) resolve(had); else waiters.push({ pred, resolve });
    }),
  };
}

// Types 1 and 3 come from the sender, 2, 4 and 5 from the receiver.
const pieceFrames = (relay) => relay.pipes.filter((f) => f.type === 1).map((f) => f.n);
const typesOf = (relay, from) => relay.pipes.filter((f) => (from === 'sender') === [1, 3].includes(f.type)).map((f) => f.type);

test('the pipe line: a resumed file is sent from its first missing piece, an empty one ends at once', async () => {
  const cases = [
    // [what, size, bytes the receiver kept, pieces sent]
    ['an empty file', 0, 0, []],
    ['a fresh file', 300_000, 0, [0, 1, 2, 3, 4]],
    ['a resumed file (have 131,072)', 300_000, 131_072, [2, 3, 4]],
  ];
  for (const [what, size, have, sent] of cases) {
    await withRelay(async (relay) => {
      const bytes = randomBytes(size);
      const sink = memorySink();
      const { a, b, devB } = twoPipes(relay, { sinkB: sink });
      // The receiver kept the first `have` bytes of an earlier try under the transfer's id.
      const open = sink.open;
      sink.open = (id, file) => { if (!sink.files.has(id)) sink.files.set(id, bytes.subarray(0, have)); return open(id, file); };
      const progress = [];
      await a.pipe.send(fileOf(bytes), devB, { onProgress: (p) => progress.push(p) });
      const id = sink.opened[0].id;
      assert.match(id, /^[A-Za-z0-9_-]{24}$/, what);
      assert.deepEqual(pieceFrames(relay), sent, what);
      assert.deepEqual(typesOf(relay, 'sender'), [...sent.map(() => 1), 3], what);
      assert.deepEqual(typesOf(relay, 'receiver'), [2, 4], what);
      assert.deepEqual(relay.pipes.find((f) => f.type === 2).n, have / PIECE, what);
      assert.equal(progress.at(-1) ?? 1, 1, what);
      assert.ok(Buffer.from(sink.files.get(id)).equals(bytes), what);
      assert.deepEqual(sink.done, [id], what);
      const file = { name: 'notes.bin', size, type: 'application/octet-stream' };
      assert.deepEqual(b.statuses, [
        { op: 'coming', file, dev: 'Linux computer' },
        { op: 'saved', file, dev: 'Linux computer', where: '/home/me/Documents/notes.bin' },
      ], what);
    });
  }
});

test('a receiver whose sink holds 300,000,000 bytes refuses a 400,000,000-byte file', async () => {
  await withRelay(async (relay) => {
    const sink = memorySink({ max: 300_000_000 });
    const { a, devB } = twoPipes(relay, { sinkB: sink });
    const huge = { name: 'film.mkv', size: 400_000_000, type: 'video/x-matroska', slice() { throw new Error('never read'); } };
    await assert.rejects(a.pipe.send(huge, devB), { message: PIPE_TEXTS.tooBig });
    assert.deepEqual(sink.opened, []);
    assert.deepEqual(relay.pipes, []);
  });
});

test('offers that are not whole are ignored', async () => {
  const sink = memorySink();
  const { pipe, posted } = makePipe({ url: 'ws://127.0.0.1:9' }, { sink });
  const good = {
    kind: 'pipe', op: 'offer', from: 'AbCdEfGhIjK', to: pipe.me, id: 'A'.repeat(24), name: 'Phone',
    file: { name: 'a.jpg', size: 10, type: 'image/jpeg' }, nonce: 'n0nce-_Nonc', sdp: { type: 'offer', sdp: 'v=0\r\na=mid:0\r\n' },
  };
  const bad = [
    ['name not text', { file: { ...good.file, name: 5 } }],
    ['size negative', { file: { ...good.file, size: -1 } }],
    ['size not whole', { file: { ...good.file, size: 1.5 } }],
    ['size as text', { file: { ...good.file, size: '10' } }],
    ['nonce of 10 characters', { nonce: 'n0nce-_Non' }],
    ['nonce of 12 characters', { nonce: 'n0nce-_Nonce' }],
    ['nonce not base64url', { nonce: 'n0nce+/Nonc' }],
    ['no file', { file: null }],
    ['for another device', { to: 'ZZZZZZZZZZZ' }],
    ['from this device', { from: pipe.me }],
    ['a transfer id that is no id', { id: '../../etc' }],
  ];
  for (const [what, change] of bad) {
    pipe.on({ ...good, ...change, id: change.id ?? `${what.length}`.padStart(24, 'x') });
    await settle();
    assert.deepEqual([posted, sink.opened], [[], []], what);
  }
  // The same offer whole is answered.
  pipe.on(good);
  await until(() => posted.length === 1, 'the answer');
  assert.equal(posted[0].op, 'answer');
  assert.equal(posted[0].to, 'AbCdEfGhIjK');
  assert.match(posted[0].sdp.sdp, /\r\na=mid:0\r\n/);
  assert.doesNotMatch(posted[0].sdp.sdp, /a=candidate/);
});

test('devices: the own devices that answered within the time, none when nobody does', async () => {
  for (const [what, answers, sent, list] of [
    ['nobody answers', [], true, []],
    ['the message could not go', [], false, []],
    ['two answer, one twice', [['Phone123456', 'Android phone'], ['Mac12345678', 'Mac'], ['Phone123456', 'Android phone']], true,
      [{ id: 'Phone123456', name: 'Android phone' }, { id: 'Mac12345678', name: 'Mac' }]],
  ]) {
    const { pipe, clock, posted } = makePipe({ url: 'ws://127.0.0.1:9' }, { post: () => sent });
    let got = null;
    pipe.devices().then((d) => { got = d; });
    await settle();
    if (!sent) { assert.deepEqual(got, [], what); continue; }
    const ref = posted[0].ref;
    assert.deepEqual([posted[0].op, posted[0].from], ['who', pipe.me], what);
    for (const [from, name] of answers) pipe.on({ kind: 'pipe', op: 'here', from, ref, name });
    pipe.on({ kind: 'pipe', op: 'here', from: 'Late0000000', ref: 'another', name: 'Mac' });
    clock.advance(1499);
    await settle();
    assert.equal(got, null, what);
    clock.advance(1);
    await settle();
    assert.deepEqual(got, list, what);
  }
});

test('a device that never answers: four offers, each after its wait (0, 5, 20, 60 s) and the last 25 s answer time, then the line to say', async () => {
  const { pipe, clock, posted } = makePipe({ url: 'ws://127.0.0.1:9' });
  let failed = null;
  pipe.send(fileOf(randomBytes(10)), { id: 'Phone123456', name: 'Android phone' }).catch((e) => { failed = e.message; });
  // The transfer key comes from Web Crypto first; from the offer on only the clock moves it.
  await until(() => posted.length === 1, 'the first offer');
  const offers = [];
  for (let t = 0; t <= 200000 && failed === null; t += 500) {
    await settle(5);
    while (posted.length > offers.length) offers.push([posted[offers.length].op, t]);
    clock.advance(500);
  }
  // Each attempt waits 25 s for the answer.
  assert.deepEqual(offers, [['offer', 0], ['offer', 30000], ['offer', 75000], ['offer', 160000]]);
  assert.equal(failed, "I couldn't reach it. Try again when it's on.");
  assert.equal(new Set(posted.map((p) => p.id)).size, 1);
});

/** A pipe receiving from a scripted sender: the offer, the relay request, the raw line. */
async function scriptedSender(relay, size) {
  const sink = memorySink();
  const r = makePipe(relay, { sink, real: true });
  const id = Buffer.from(randomBytes(18)).toString('base64url');
  const nonce = randomBytes(8);
  const from = 'Sender00001';
  r.pipe.on({
    kind: 'pipe', op: 'offer', from, to: r.pipe.me, id, name: 'Android phone', nonce: nonce.toString('base64url'),
    file: { name: 'a.bin', size, type: '' }, sdp: { type: 'offer', sdp: 'v=0\r\n' },
  });
  await until(() => r.posted.some((p) => p.op === 'answer'), 'the answer');
  r.pipe.on({ kind: 'pipe', op: 'relay', from, to: r.pipe.me, id });
  const end = await rawEnd(relay, id);
  const start = await end.next((u8) => u8[0] === 2);
  assert.deepEqual([...start], [2, 0, 0, 0, 0, 1]);
  const key = await keyFor(`pipe:${id}`);
  const piece = async (i, bytes = randomBytes(PIECE)) => frame(1, i, await globalThis.crypto.subtle.encrypt({ name: 'AES-GCM', iv: ivOf(nonce, i) }, key, bytes));
  return { r, sink, end, piece, id };
}

test('the receiver fails the transfer on a piece out of order, a piece that does not open and an early end', async () => {
  const cases = [
    // [what, frames after pieces 0 to 3, pieces written]
    ['index 5 when 4 is expected', async (piece) => [await piece(5)], 4],
    ['index 3 again', async (piece) => [await piece(3)], 4],
    ['a piece that does not open', async (piece) => {
      const f = await piece(4);
      f[f.length - 1] ^= 1;
      return [f];
    }, 4],
    ['the end after 4 of 6 pieces', async () => [frame(3)], 4],
  ];
  for (const [what, rest, written] of cases) {
    await withRelay(async (relay) => {
      const { r, sink, end, piece } = await scriptedSender(relay, 6 * PIECE);
      for (let i = 0; i < 4; i++) end.send(await piece(i));
      for (const f of await rest(piece)) end.send(f);
      const result = await end.next((u8) => u8[0] === 4);
      assert.deepEqual([...result], [4, 0], what);
      assert.equal(sink.writes.length, written, what);
      assert.deepEqual(sink.done, [], what);
      assert.deepEqual(r.statuses.map((s) => s.op), ['coming'], what);
      await until(() => end.closed, 'the line closed');
    });
  }
});

test('the sender keeps at most 256 pieces unacknowledged, and a broken file is said so', async () => {
  for (const [what, result, text] of [['whole', 1, null], ['broken', 0, PIPE_TEXTS.broken]]) {
    await withRelay(async (relay) => {
      const s = makePipe(relay, { real: true });
      const dev = { id: 'Receiver001', name: 'Android phone' };
      const pieces = 400;
      const sent = s.pipe.send(fileOf(randomBytes(pieces * PIECE - 7)), dev).then(() => null, (e) => e.message);
      await until(() => s.posted.some((p) => p.op === 'offer'), 'the offer');
      const offer = s.posted.find((p) => p.op === 'offer');
      assert.deepEqual([offer.to, offer.file.size, offer.sdp.type], [dev.id, pieces * PIECE - 7, 'offer']);
      assert.doesNotMatch(offer.sdp.sdp, /a=candidate/);
      s.pipe.on({ kind: 'pipe', op: 'answer', from: dev.id, to: s.pipe.me, id: offer.id, sdp: { type: 'answer', sdp: 'v=0\r\n' } });
      await until(() => s.posted.some((p) => p.op === 'relay'), 'the relay request');
      const end = await rawEnd(relay, offer.id);
      end.send(frame(2, 0, Uint8Array.of(1)));
      // Acknowledged only once 256 are in, then every 64 as they come.
      let acked = 0;
      await until(() => {
        const got = end.frames.filter((u8) => u8[0] === 1).length;
        if (got >= 256 && got - acked >= 64) { acked += 64; end.send(frame(5, acked)); }
        return end.frames.some((u8) => u8[0] === 3);
      }, 'all pieces', 60000);
      end.send(Uint8Array.of(4, result));
      assert.equal(await sent, text, what);
      // Every piece went while fewer than 256 before it were unacknowledged.
      let ack = 0;
      for (const f of relay.pipes) {
        if (f.type === 5) ack = f.n;
        if (f.type === 1) assert.ok(f.n - ack < 256, `${what}: piece ${f.n} with ${ack} acknowledged`);
      }
      assert.deepEqual(pieceFrames(relay), [...Array(pieces).keys()], what);
    });
  }
});

// ---- two real pages ----

/** Two pages of one account (one relay key, one device lock) on the relay, each with its pipe. */
function ownDevices(relay) {
  const shared = { 'quorins.key': RELAY_KEY, 'quorins.lock': JSON.stringify({ k: LOCK, born: 1 }) };
  return ['a', 'b'].map(() => {
    const ctx = page(relay, { storage: memoryStorage(shared), devices: true });
    ctx.sink = memorySink();
    ctx.statuses = [];
    ctx.pipeSink = () => ctx.sink;
    ctx.onPipeStatus = (s) => ctx.statuses.push(s);
    startPipe(ctx);
    return ctx;
  });
}

async function withPages(fn) {
  const relay = await startRelay();
  let pages = [];
  try {
    pages = ownDevices(relay);
    const [a, b] = pages;
    // The second device's line makes the first one "away": it keeps its standby line.
    await until(() => b.friends.ready && a.friends.sideReady, 'both lines');
    await fn(relay, a, b);
  } finally {
    for (const c of pages) c.friends.stop();
    await relay.stop();
  }
}

test('two own devices: who is on, and a whole file from one to the other through the relay', async () => {
  await withPages(async (relay, a, b) => {
    assert.notEqual(a.pipe.me, b.pipe.me);
    assert.equal(a.store.get('devId'), a.pipe.me);
    let list = null;
    const heard = [];
    a.devices.take('pipe', (v) => { heard.push(v.op); a.pipe.on(v); });
    a.pipe.devices().then((d) => { list = d; });
    // "who" and "here", each sealed with the lock.
    await until(() => heard.includes('here'), 'the answer');
    a.fake.clock.advance(1500);
    await until(() => list !== null, 'the list');
    assert.deepEqual(list, [{ id: b.pipe.me, name: 'Linux computer' }]);

    const bytes = randomBytes(3 * PIECE + 1234);
    await a.pipe.send(fileOf(bytes, 'holiday.mov', 'video/quicktime'), list[0]);
    const [id] = b.sink.done;
    assert.ok(Buffer.from(b.sink.files.get(id)).equals(bytes));
    assert.deepEqual(b.statuses.map((s) => [s.op, s.file.name, s.dev]), [['coming', 'holiday.mov', 'Linux computer'], ['saved', 'holiday.mov', 'Linux computer']]);
    // Each piece went sealed: its frame head, its bytes and the 16-byte tag.
    assert.deepEqual(relay.pipes.filter((f) => f.type === 1).map((f) => f.bytes), [PIECE, PIECE, PIECE, 1234].map((n) => 5 + n + 16));
  });
});

test('two own devices: a line cut after 3 pieces resumes from piece 3 and the file ends whole', async () => {
  await withPages(async (relay, a, b) => {
    relay.cutPipe(3);
    const bytes = randomBytes(7 * PIECE + 99);
    let done = null;
    a.pipe.send(fileOf(bytes), { id: b.pipe.me, name: 'Linux computer' }).then(() => { done = 'sent'; }, (e) => { done = e.message; });
    // The second attempt comes 5 s after the first failed.
    await until(() => relay.pipes.filter((f) => f.type === 2).length === 1 && !relay.state.pipes.size, 'the cut');
    for (let i = 0; i < 200 && relay.pipes.filter((f) => f.type === 2).length < 2; i++) {
      a.fake.clock.advance(100);
      await new Promise((r) => setTimeout(r, 5));
    }
    await until(() => done !== null, 'the send');
    assert.equal(done, 'sent');
    const starts = relay.pipes.filter((f) => f.type === 2).map((f) => f.n);
    assert.deepEqual(starts, [0, 3]);
    assert.deepEqual(pieceFrames(relay), [0, 1, 2, 3, 4, 5, 6, 7]);
    const [id] = b.sink.done;
    assert.ok(Buffer.from(b.sink.files.get(id)).equals(bytes));
    assert.deepEqual(b.sink.writes.map((w) => w.at / PIECE), [0, 1, 2, 3, 4, 5, 6, 7]);
    assert.deepEqual(b.statuses.map((s) => s.op), ['coming', 'coming', 'saved']);
  });
});

test('a receiver that stops acknowledging: the attempt ends 60 s after the window filled, the next offer 5 s later', async () => {
  await withRelay(async (relay) => {
    const s = makePipe(relay);
    const dev = { id: 'Receiver001', name: 'Android phone' };
    s.pipe.send(fileOf(randomBytes(300 * PIECE)), dev).catch(() => {});
    await until(() => s.posted.some((p) => p.op === 'offer'), 'the offer');
    const offer = s.posted.find((p) => p.op === 'offer');
    s.pipe.on({ kind: 'pipe', op: 'answer', from: dev.id, to: s.pipe.me, id: offer.id, sdp: { type: 'answer', sdp: 'v=0\r\n' } });
    await until(() => s.posted.some((p) => p.op === 'relay'), 'the relay request');
    const end = await rawEnd(relay, offer.id);
    end.send(frame(2, 0, Uint8Array.of(1)));
    // A full socket buffer is looked at again on the pipe's clock.
    let had = 0;
    await until(() => {
      // Time moves only while nothing comes: the sender waits for room in its socket's buffer.
      if (end.frames.length === had) s.clock.advance(30);
      had = end.frames.length;
      return had === 256;
    }, 'a full window', 60000);
    for (let t = 0; t < 61000; t += 1000) { s.clock.advance(1000); await settle(5); }
    await until(() => end.closed, 'the line closed');
    assert.equal(end.frames.length, 256);
    assert.equal(s.posted.filter((p) => p.op === 'offer').length, 1);
    for (let t = 0; t < 5000; t += 500) { s.clock.advance(500); await settle(5); }
    assert.deepEqual(s.posted.filter((p) => p.op === 'offer').map((p) => p.id), [offer.id, offer.id]);
  });
});

test('a window without the relay line: no devices, and a send says why', async () => {
  const ctx = makeCtx({ label: 'p2' });
  Object.assign(ctx, { friends: null, lock: null, devices: null, pipeSink: () => memorySink(), onPipeStatus() {} });
  startPipe(ctx);
  assert.match(ctx.pipe.me, /^[A-Za-z0-9_-]{11}$/);
  assert.deepEqual(await ctx.pipe.devices(), []);
  await assert.rejects(ctx.pipe.send(fileOf(randomBytes(5)), { id: 'Phone123456', name: 'Android phone' }), { message: PIPE_TEXTS.noLine });
});

test('frames that come in the same read as "joined" reach the pipe', async () => {
  // A socket that delivers "joined" and the receiver's first frames back to back, as one read of
  // the network can; it answers the end frame with "whole".
  const sent = [];
  const urls = [];
  const socket = (url) => {
    urls.push(url);
    const ws = {
      bufferedAmount: 0,
      send(data) {
        if (typeof data === 'string') {
          ws.onmessage({ data: 'joined' });
          ws.onmessage({ data: frame(2, 0, Uint8Array.of(1)).buffer });
          return;
        }
        sent.push(data[0]);
        if (data[0] === 3) setImmediate(() => ws.onmessage({ data: Uint8Array.of(4, 1).buffer }));
      },
      close() {},
    };
    setImmediate(() => ws.onopen());
    return ws;
  };
  const s = makePipe({ url: 'wss://relay.example/' }, { openSocket: socket });
  const dev = { id: 'Receiver001', name: 'Android phone' };
  const done = s.pipe.send(fileOf(randomBytes(2 * PIECE)), dev);
  await until(() => s.posted.some((p) => p.op === 'offer'), 'the offer');
  const { id } = s.posted[0];
  s.pipe.on({ kind: 'pipe', op: 'answer', from: dev.id, to: s.pipe.me, id, sdp: { type: 'answer', sdp: 'v=0\r\n' } });
  await done;
  assert.deepEqual(urls, [`wss://relay.example/pipe?c=${id}`]);
  assert.deepEqual(sent, [1, 1, 3]);
});
