// The safe between own devices: announcements in parts, the items that flow between two safes,
// removal notes, settling on the older key, the sink's resume and what bad messages do. Two safes
// are joined in memory: own-device values pass straight between them, and the item files travel
// on the real device pipe over the fake relay's pipe line (real sockets, real time), into the sink
// through the file sink's real router. The device lock is the friends' own.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { randomBytes as nodeRandom } from 'node:crypto';
import { WebSocket } from 'ws';
import { startRelay } from '../fakes/relay.mjs';
import { fakeClock, memoryStorage, seededRandom } from './support/fakes.mjs';
import { createRawStore, createStore } from '../../web/js/page/store.js';
import { parseJson } from '../../web/js/page/helpers.js';
import { b64, b64url, DeviceLock, sealWith } from '../../web/js/friends/seal.js';
import { createPipe } from '../../web/js/friends/pipe.js';
import { routeSink } from '../../web/js/drops/sink.js';
import { createSafeSync, splitParts, SYNC, SYNC_TEXTS } from '../../web/js/safe/sync.js';

const subtle = globalThis.crypto.subtle;
const rnd = (n) => new Uint8Array(nodeRandom(n));
const enc = new TextEncoder();
const dec = new TextDecoder();
const copy = (v) => JSON.parse(JSON.stringify(v));
const settle = async (n = 30) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };
const DAY = 86_400_000;
const LOCK = { k: b64(nodeRandom(32)), born: Date.UTC(2025, 0, 1) };
const RELAY_KEY = nodeRandom(24).toString('hex');
const realTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (id) => clearTimeout(id),
  setInterval: (fn, ms) => setInterval(fn, ms), clearInterval: (id) => clearInterval(id),
};

/** Waits on real time for pred (sockets move on real time), at most ms. */
async function until(pred, what, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await pred()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`gave up waiting for ${what}`);
}

// ---- the item files, as the safe writes them ----

const aes = (raw) => subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt', 'decrypt']);
const keyIdOf = async (raw) => b64url(new Uint8Array(await subtle.digest('SHA-256', raw))).slice(0, 12);

function record(nonce, ct) {
  const out = new Uint8Array(22 + ct.length);
  out.set(enc.encode('QSAFE1'));
  new DataView(out.buffer).setUint32(6, 12 + ct.length);
  out.set(nonce, 10);
  out.set(ct, 22);
  return out;
}

/** An item file of these bytes under the safe key; `headerText` makes the header's JSON text. */
async function itemFile(safeKey, bytes, { name = 'notes.txt', headerText = (h) => JSON.stringify(h) } = {}) {
  const fk = rnd(32);
  const nonce8 = rnd(8);
  const header = { v: 1, name, path: [], size: bytes.length, type: 'text/plain', added: 1, fk: b64(fk), nonce: b64(nonce8) };
  const iv = rnd(12);
  const head = record(iv, new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, safeKey, enc.encode(headerText(header)))));
  const n = Math.max(1, Math.ceil(bytes.length / 65536));
  const fileKey = await aes(fk);
  const parts = [head];
  for (let k = 0; k < n; k++) {
    const cv = new Uint8Array(12);
    cv.set(nonce8);
    new DataView(cv.buffer).setUint32(8, k);
    parts.push(new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv: cv, additionalData: Uint8Array.of(k === n - 1 ? 1 : 0) },
      fileKey, bytes.subarray(k * 65536, (k + 1) * 65536))));
  }
  return Buffer.concat(parts);
}

async function openHeader(safeKey, file) {
  const L = new DataView(file.buffer, file.byteOffset, file.byteLength).getUint32(6);
  const plain = await subtle.decrypt({ name: 'AES-GCM', iv: file.subarray(10, 22) }, safeKey, file.subarray(22, 10 + L));
  return { header: JSON.parse(dec.decode(plain)), recordLength: 10 + L };
}

/** The plain bytes of an item file; throws when any part fails to open. */
async function readItem(safeKey, file) {
  const { header, recordLength } = await openHeader(safeKey, file);
  const fileKey = await aes(Buffer.from(header.fk, 'base64'));
  const nonce8 = Buffer.from(header.nonce, 'base64');
  const n = Math.max(1, Math.ceil(header.size / 65536));
  const out = [];
  for (let k = 0; k < n; k++) {
    const cv = new Uint8Array(12);
    cv.set(nonce8);
    new DataView(cv.buffer).setUint32(8, k);
    const at = recordLength + k * 65552;
    const len = Math.min(65536, header.size - k * 65536) + 16;
    out.push(new Uint8Array(await subtle.decrypt({ name: 'AES-GCM', iv: cv, additionalData: Uint8Array.of(k === n - 1 ? 1 : 0) },
      fileKey, file.subarray(at, at + len))));
  }
  return Buffer.concat(out);
}

// ---- a safe's inside, in memory ----

/** The native store's commands on files in memory (writes past the end fill with zeros). */
function memoryBackend() {
  const files = new Map();
  const parts = new Map();
  const writeAt = (map, id, at, bytes) => {
    const had = map.get(id) ?? Buffer.alloc(0);
    const out = Buffer.alloc(Math.max(had.length, at + bytes.length));
    had.copy(out);
    Buffer.from(bytes).copy(out, at);
    map.set(id, out);
  };
  const b = {
    files, parts, patches: [], patchTries: 0, sealedKey: null, failPatch: false,
    items: async () => [...files].map(([id, f]) => ({ id, size: f.length })),
    async read(id, at, len) {
      if (!files.has(id)) throw new Error('No such file.');
      return new Uint8Array(files.get(id).subarray(at, at + len));
    },
    async partOpen(id) { if (!parts.has(id)) parts.set(id, Buffer.alloc(0)); return parts.get(id).length; },
    async partWrite(id, at, bytes) { writeAt(parts, id, at, bytes); },
    async partCut(id, len) { parts.set(id, parts.get(id).subarray(0, len)); },
    async partDone(id) { files.set(id, parts.get(id)); parts.delete(id); },
    async patch(id, at, bytes) {
      b.patchTries += 1;
      if (b.failPatch) throw new Error('No space left on device.');
      b.patches.push(id);
      writeAt(files, id, at, bytes);
    },
    async seal(raw) { b.sealedKey = raw; },
  };
  return b;
}

/**
 * One device's safe inside, its sync and (with a relay) its real pipe. `safeKey`: the raw key
 * held, open unless `locked`. `peers` is filled with the other devices for the own-device values.
 */
function makeDevice({ name, safeKey = null, born = 0, locked = false, relay = null, peers = [], seed = 1, askAnswer = null } = {}) {
  const { clock, timers } = fakeClock();
  const store = createStore(createRawStore(memoryStorage()), 'quorins.');
  store.set('lock', JSON.stringify(LOCK));
  const lock = new DeviceLock(store, globalThis.crypto, () => clock.now(), { name });
  const backend = memoryBackend();
  let notes = {};
  let held = null;
  const said = [];
  const asked = [];
  const sent = [];
  const log = { refreshes: 0, changes: 0, said, asked, sent };
  const dev = { name, clock, store, backend, log, peers };
  const core = {
    backend, store, clock, timers, subtle, lock, device: name,
    random: seededRandom(seed), randomBytes: rnd,
    friends: {
      async self(value) {
        sent.push(copy(value));
        for (const p of peers) setImmediate(() => p.sync.on(copy(value)));
        return true;
      },
    },
    pipe: null,
    talk: {
      say: (text, s) => said.push([text, s]),
      ask: async (text, choices) => { asked.push([text, choices]); return askAnswer; },
    },
    isOpen: () => !!held,
    rawKey: () => held?.raw ?? null,
    cryptoKey: () => held?.key ?? null,
    keyInfo: () => parseJson(store.get('safeKey'), null),
    setKeyInfo: (info) => store.set('safeKey', JSON.stringify(info)),
    async hold(raw, b) { held = { raw, born: b, key: await aes(raw) }; },
    seal: (raw) => backend.seal(raw),
    async refresh() {
      log.refreshes += 1;
      core.sizes.clear();
      for (const { id, size } of await backend.items()) core.sizes.set(id, size);
    },
    sizes: new Map(),
    headers: new Map(),
    notes: () => notes,
    saveNotes(obj) { notes = obj; },
    async readHeader(id) {
      try { return held ? await openHeader(held.key, backend.files.get(id)) : null; } catch { return null; }
    },
    async readHeaders() {
      core.headers.clear();
      for (const id of core.sizes.keys()) {
        const h = await core.readHeader(id);
        if (h) core.headers.set(id, h.header);
      }
    },
    async open() {
      if (!dev.opensWith) return false;
      await core.hold(dev.opensWith, born);
      return true;
    },
    touch() {},
    changed() { log.changes += 1; },
  };
  dev.core = core;
  dev.sync = createSafeSync(core);
  core.announce = () => dev.sync.announce();
  if (relay) {
    core.pipe = createPipe({
      store, name, post: async (v) => { for (const p of peers) setImmediate(() => p.core.pipe.on(copy({ ...v }))); return true; },
      keyFor: (purpose) => lock.keyFor(purpose), subtle, randomBytes: rnd, clock: { now: () => Date.now() }, timers: realTimers,
      openSocket: (url) => new WebSocket(url), relayUrl: relay.url, relayKey: () => RELAY_KEY,
      sink: () => routeSink({ safe: { sink: dev.sync.sink } }, { max: 64e9, open() { throw new Error('not a safe file here'); } }),
    });
  } else {
    const me = b64url(rnd(8));
    core.pipe = { me, sends: [], async send(file, to, opts) { core.pipe.sends.push({ sid: opts.sid, to: to.id, kind: opts.kind, size: file.size }); } };
  }
  dev.me = core.pipe.me;
  /** Puts an item file in; answers its id. */
  dev.put = async (bytes, opts) => {
    const id = b64url(rnd(18));
    backend.files.set(id, await itemFile(await aes(safeKey), bytes, opts));
    notes = { ...notes, [id]: { t: clock.now(), gone: false } };
    await core.refresh();
    if (held) await core.readHeaders();
    return id;
  };
  dev.ready = (async () => {
    if (safeKey) {
      core.setKeyInfo({ id: await keyIdOf(safeKey), born });
      if (!locked) await core.hold(safeKey, born);
    }
    await core.refresh();
  })();
  return dev;
}

/** Two devices that hear each other. */
function pair(a, b) {
  a.peers.push(b);
  b.peers.push(a);
}

const idsOf = (n, tag = 'i') => Array.from({ length: n }, (_, i) => `${tag}${String(i).padStart(20, '0')}`);

// ---- announcements in parts ----

test('an announcement of 130 live ids goes in parts of 60, 60 and 10 under one set id; the receiver acts after the last', async () => {
  const a = makeDevice({ name: 'Linux computer', safeKey: rnd(32), born: 5 });
  const b = makeDevice({ name: 'Linux laptop' });
  await Promise.all([a.ready, b.ready]);
  for (const id of idsOf(130)) a.core.sizes.set(id, 100);
  // B holds one item that A lacks: it goes to A only once the whole announcement came.
  const onlyB = 'b'.repeat(24);
  b.core.sizes.set(onlyB, 100);
  b.core.refresh = async () => { b.log.refreshes += 1; };
  b.log.refreshes = 0;
  await a.sync.announce();
  const parts = a.log.sent;
  assert.deepEqual(parts.map((m) => [m.op, m.part, m.parts, m.live.length]), [['ids', 0, 3, 60], ['ids', 1, 3, 60], ['ids', 2, 3, 10]]);
  assert.equal(new Set(parts.map((m) => m.set)).size, 1);
  assert.match(parts[0].set, /^[0-9a-z]{14,}$/);
  assert.deepEqual(parts.flatMap((m) => m.live), idsOf(130));
  assert.equal(Object.keys(parts[0].notes).length, 0);

  for (const [i, m] of parts.entries()) {
    await b.sync.on(copy(m));
    const last = i === parts.length - 1;
    assert.equal(b.log.refreshes, last ? 1 : 0, `refresh after part ${i}`);
    assert.equal(b.sync.anyKeyAnnounced(), last);
    if (!last) assert.deepEqual(b.core.pipe.sends, []);
  }
  await settle();
  assert.deepEqual(b.core.pipe.sends.map((s) => [s.sid, s.to, s.kind, s.size]), [[onlyB, a.me, 'safe', 100]]);
  // …and it answers A alone, as a reply.
  const reply = b.log.sent.filter((m) => m.op === 'ids');
  assert.deepEqual(reply.map((m) => [m.to, m.reply, m.live]), [[a.me, true, [onlyB]]]);
  assert.deepEqual(b.sync.elsewhere(), ['Linux computer']);
  assert.equal(b.sync.bornOf(parts[0].key), 5);
});

test('parts split by the larger of the live list and the notes', () => {
  const cases = [
    [0, 0, [[0, 0]]],
    [60, 0, [[60, 0]]],
    [61, 0, [[60, 0], [1, 0]]],
    [10, 130, [[10, 60], [0, 60], [0, 10]]],
  ];
  for (const [live, notes, want] of cases) {
    const out = splitParts(idsOf(live), idsOf(notes, 'n').map((id) => [id, { t: 1, gone: false }]));
    assert.deepEqual(out.map((p) => [p.live.length, Object.keys(p.notes).length]), want, `${live} live, ${notes} notes`);
  }
});

test('an unfinished part group older than 60 s is dropped when the next part of any group comes', async () => {
  for (const [wait, acts] of [[SYNC.groupMs - 1000, true], [SYNC.groupMs + 1000, false]]) {
    const a = makeDevice({ name: 'Linux computer', safeKey: rnd(32), born: 5 });
    const b = makeDevice({ name: 'Linux laptop' });
    await Promise.all([a.ready, b.ready]);
    for (const id of idsOf(130)) a.core.sizes.set(id, 100);
    await a.sync.announce();
    await a.sync.announce();
    const [first, second] = [a.log.sent.slice(0, 3), a.log.sent.slice(3, 6)];
    b.log.refreshes = 0;
    await b.sync.on(copy(first[0]));
    await b.sync.on(copy(first[1]));
    b.clock.advance(wait);
    await b.sync.on(copy(second[0])); // another group's part: the old group is looked at now
    await b.sync.on(copy(first[2]));
    assert.equal(b.log.refreshes, acts ? 1 : 0, `after ${wait} ms`);
  }
});

// ---- two safes ----

test('two safes with one key converge: items go where they lack, byte for byte, and removals follow as notes', async () => {
  const relay = await startRelay();
  try {
    const key = rnd(32);
    const a = makeDevice({ name: 'Linux computer', safeKey: key, born: 5, relay });
    const b = makeDevice({ name: 'Linux laptop', safeKey: key, born: 5, relay, seed: 2 });
    pair(a, b);
    await Promise.all([a.ready, b.ready]);
    const big = rnd(150_000);
    const both = await a.put(rnd(10));
    b.backend.files.set(both, a.backend.files.get(both));
    await b.core.refresh();
    const onA = await a.put(big);
    const onB = await b.put(rnd(65_536));
    const empty = await a.put(new Uint8Array(0));

    await a.sync.announce();
    // A received item's header is read last.
    await until(() => b.core.headers.has(onA) && b.core.headers.has(empty) && a.core.headers.has(onB), 'the items crossed');
    for (const id of [onA, empty]) assert.ok(b.backend.files.get(id).equals(a.backend.files.get(id)), `${id} byte-equal`);
    assert.ok(a.backend.files.get(onB).equals(b.backend.files.get(onB)));
    assert.ok((await readItem(await aes(key), b.backend.files.get(onA))).equals(Buffer.from(big)));
    assert.equal(b.core.sizes.get(onA), a.backend.files.get(onA).length);
    assert.equal(b.core.notes()[onA].gone, false);
    assert.equal(b.core.headers.get(onA)?.size, big.length);
    assert.equal(b.backend.parts.size, 0);

    // A removal on A reaches B as a note, and B sends the item nowhere after that.
    a.clock.advance(1000);
    a.core.saveNotes({ ...a.core.notes(), [onA]: { t: a.clock.now(), gone: true } });
    await a.sync.announce();
    await until(() => b.core.notes()[onA]?.gone === true, 'the removal note arrived');
    // An older note does not undo it.
    await a.sync.on({ kind: 'safe', op: 'ids', from: b.me, to: a.me, reply: true, device: 'Linux laptop', key: null, born: 0,
      set: 'x1', part: 0, parts: 1, live: [both, onA, onB, empty], notes: { [onA]: { t: a.clock.now() - 5000, gone: false } } });
    assert.equal(a.core.notes()[onA].gone, true);
  } finally {
    await relay.stop();
  }
});

test('different keys settle on the older one: no items cross before, and every item reads after', async () => {
  const relay = await startRelay();
  try {
    const older = rnd(32);
    const younger = rnd(32);
    const a = makeDevice({ name: 'Linux computer', safeKey: older, born: 1000, relay });
    const b = makeDevice({ name: 'Windows laptop', safeKey: younger, born: 2000, relay, seed: 2 });
    pair(a, b);
    await Promise.all([a.ready, b.ready]);
    const onA = await a.put(rnd(70_000));
    const plainB = rnd(80_000);
    const onB = await b.put(plainB);
    // A header written with other JSON spelling: read and written again it would change length.
    const spelled = await b.put(rnd(5), { name: 'café', headerText: (h) => JSON.stringify(h, null, 1).replace('café', 'caf\\u00e9') });

    await a.sync.announce();
    // The key copy is the settling's last step.
    await until(() => parseJson(b.store.get('safeBox'), null)?.id === a.core.keyInfo().id, 'B took the older key');
    assert.deepEqual(b.backend.sealedKey, older);
    assert.deepEqual(b.core.rawKey(), older);
    assert.equal(b.core.keyInfo().born, 1000);
    assert.deepEqual(b.backend.patches.sort(), [onB, spelled].sort());
    for (const id of [onB, spelled]) assert.equal(b.core.headers.has(id), true, `${id} reads under the older key`);
    assert.ok((await readItem(await aes(older), b.backend.files.get(onB))).equals(Buffer.from(plainB)));
    assert.equal((await openHeader(await aes(older), b.backend.files.get(spelled))).header.name, 'café');
    // The key went as a box; A said so.
    assert.deepEqual(a.log.said, [[SYNC_TEXTS.sent, 4]]);
    // Settled, they announce again and the items cross both ways.
    await until(() => a.backend.files.has(onB) && a.backend.files.has(spelled) && b.backend.files.has(onA), 'the items crossed after settling');
    for (const id of [onA, onB, spelled]) await readItem(await aes(older), a.backend.files.get(id));
    // B's key copy is of the older key now.
    const copyB = parseJson(b.store.get('safeBox'), null);
    assert.equal(copyB.id, a.core.keyInfo().id);
    assert.deepEqual((await b.sync.openKeyBox()).raw, older);
  } finally {
    await relay.stop();
  }
});

test('while keys differ nothing is sent, and a failed patch ends the settling before the key changes', async () => {
  const older = rnd(32);
  const younger = rnd(32);
  const a = makeDevice({ name: 'Linux computer', safeKey: older, born: 1000 });
  const b = makeDevice({ name: 'Linux laptop', safeKey: younger, born: 2000, seed: 2 });
  pair(a, b);
  await Promise.all([a.ready, b.ready]);
  await a.put(rnd(10));
  const onB = await b.put(rnd(10));
  b.backend.failPatch = true;
  const before = Buffer.from(b.backend.files.get(onB));
  await a.sync.announce();
  await until(() => b.backend.patchTries > 0, 'the re-keying');
  await settle();
  assert.deepEqual([a.core.pipe.sends, b.core.pipe.sends], [[], []]);
  assert.equal(a.log.said.length, 1, 'the key was sent');
  assert.deepEqual(b.core.rawKey(), younger);
  assert.equal(b.backend.sealedKey, null);
  assert.equal(b.core.keyInfo().born, 2000);
  assert.ok(b.backend.files.get(onB).equals(before));
});

// ---- the sink ----

test('a transfer that comes short stays in staging and the next one resumes from the last whole step', async () => {
  const b = makeDevice({ name: 'Linux laptop', safeKey: rnd(32), born: 5 });
  await b.ready;
  const id = 'q'.repeat(24);
  const size = 200_000;
  const bytes = rnd(size);
  const meta = { name: `${id}.qs`, size, type: 'application/octet-stream', kind: 'safe', sid: id };
  let w = await b.sync.sink.open('t1', meta);
  assert.equal(w.have, 0);
  await w.write(bytes.subarray(0, 65536), 0);
  await w.write(bytes.subarray(65536, 70000), 65536);
  await assert.rejects(w.done());
  assert.equal(b.backend.files.has(id), false);
  assert.equal(b.core.sizes.has(id), false);
  assert.equal(b.core.notes()[id], undefined);
  assert.equal(b.backend.parts.get(id).length, 70000);
  // The next transfer: cut back to the whole step, then the rest.
  w = await b.sync.sink.open('t2', meta);
  assert.equal(w.have, 65536);
  assert.equal(b.backend.parts.get(id).length, 65536);
  await w.write(bytes.subarray(65536, 131072), 65536);
  await w.write(bytes.subarray(131072), 131072);
  assert.deepEqual(await w.done(), { where: 'safe' });
  assert.ok(b.backend.files.get(id).equals(Buffer.from(bytes)));
  assert.equal(b.core.sizes.get(id), size);
  assert.equal(b.core.notes()[id].gone, false);
  assert.equal(b.log.changes, 1);
  // A staging file longer than the transfer is cut back to a whole step within it.
  const other = 'r'.repeat(24);
  b.backend.parts.set(other, Buffer.alloc(300_000));
  w = await b.sync.sink.open('t3', { ...meta, sid: other });
  assert.deepEqual([w.have, b.backend.parts.get(other).length], [196_608, 196_608]);
  for (const sid of ['short', '../../etc/passwd', 7, undefined]) {
    await assert.rejects(b.sync.sink.open('t3', { ...meta, sid }), /bad id/);
  }
});

// ---- the key ----

test('a key wanted of a locked safe: "Not now" sends nothing, "Open my safe" opens and sends it', async () => {
  for (const [answer, sends] of [[SYNC_TEXTS.notNow, false], [null, false], [SYNC_TEXTS.openMine, true]]) {
    const key = rnd(32);
    const a = makeDevice({ name: 'Linux computer', safeKey: key, born: 1000, locked: true, askAnswer: answer });
    a.opensWith = key;
    const b = makeDevice({ name: 'Android Pixel 8' });
    pair(a, b);
    await Promise.all([a.ready, b.ready]);
    const got = b.sync.askKey(null, SYNC.openWaitMs);
    await until(() => a.log.asked.length === 1, 'the question');
    assert.deepEqual(a.log.asked, [['Your pixel 8 wants your safe. Open it here to send it?', [SYNC_TEXTS.openMine, SYNC_TEXTS.notNow]]]);
    if (!sends) {
      await settle();
      b.clock.advance(SYNC.openWaitMs);
    }
    const out = await got;
    assert.equal(!!out, sends, String(answer));
    if (sends) assert.deepEqual([out.raw, out.born], [key, 1000]);
    assert.equal(a.log.sent.some((m) => m.op === 'key'), sends);
  }
});

test('a key box that does not open counts as no key; the key copy keeps the one of the current lock', async () => {
  const key = rnd(32);
  const a = makeDevice({ name: 'Linux computer', safeKey: key, born: 1000 });
  const b = makeDevice({ name: 'Linux laptop' });
  await Promise.all([a.ready, b.ready]);
  await a.core.lock.ready;
  const otherLock = await subtle.importKey('raw', rnd(32), 'AES-GCM', false, ['encrypt', 'decrypt']);
  const foreign = await sealWith(otherLock, { k: b64(key), born: 1000 });
  const got = b.sync.askKey(a.me, SYNC.settleWaitMs);
  await settle();
  await b.sync.on({ kind: 'safe', op: 'key', from: a.me, to: b.me, box: foreign });
  await b.sync.on({ kind: 'safe', op: 'key', from: a.me, to: b.me, box: 'not base64!' });
  b.clock.advance(SYNC.settleWaitMs);
  assert.equal(await got, null);

  // The key copy: made from the open key under the current lock; an incoming record sealed with
  // another lock never replaces it, even when older.
  let told = 0;
  a.sync.keyCopy.onChange(() => { told += 1; });
  assert.equal(await a.sync.updateKeyCopy(), true);
  assert.equal(await a.sync.updateKeyCopy(), false);
  assert.equal(told, 1);
  const mine = a.sync.keyCopy.exportData();
  assert.equal(mine.lock, a.core.lock.current.id);
  assert.deepEqual((await a.sync.openKeyBox()).raw, key);
  const cases = [
    ['bad born', { id: 'x', born: 'soon', lock: 'L', box: foreign }, false],
    ['no box', { id: 'x', born: 1 }, false],
    ['older, other lock', { id: 'other', born: 1, lock: 'elsewhere', box: foreign }, false],
    ['younger, this lock', { id: 'other', born: 5000, lock: mine.lock, box: mine.box }, false],
    ['older, this lock', { id: 'other', born: 999, lock: mine.lock, box: mine.box }, true],
  ];
  for (const [what, rec, takes] of cases) {
    assert.equal(await a.sync.keyCopy.mergeData(rec), takes, what);
  }
  // Stored on a device with none, a record of another lock does not open: no key from it.
  assert.equal(await b.sync.keyCopy.mergeData({ id: mine.id, born: 1, lock: 'elsewhere', box: foreign }), true);
  assert.equal(await b.sync.openKeyBox(), null);
});

// ---- bad input ----

test('bad messages are dropped and bad fields are left out', async () => {
  const a = makeDevice({ name: 'Linux computer', safeKey: rnd(32), born: 5 });
  await a.ready;
  const other = b64url(rnd(8));
  const good = { kind: 'safe', op: 'ids', from: other, reply: true, device: 'Linux laptop', key: 'k'.repeat(12), born: 5, set: 'abc', part: 0, parts: 1, live: [], notes: {} };
  const dropped = [
    ['from missing', { ...good, from: undefined }],
    ['from not an id', { ...good, from: 'x' }],
    ['from this device', { ...good, from: a.me }],
    ['for another device', { ...good, to: b64url(rnd(8)) }],
    ['other kind', { ...good, kind: 'pipe' }],
    ['parts over 200', { ...good, parts: 201 }],
    ['parts not whole', { ...good, parts: 2.5 }],
    ['parts zero', { ...good, parts: 0 }],
    ['parts as text', { ...good, parts: '2' }],
    ['part past the end', { ...good, part: 3, parts: 3 }],
    ['part negative', { ...good, part: -1, parts: 3 }],
    ['set not a set id', { ...good, set: '../x', part: 0, parts: 2 }],
  ];
  for (const [what, m] of dropped) {
    await a.sync.on(m);
    assert.equal(a.log.refreshes, 1, what);
    assert.equal(a.sync.anyKeyAnnounced(), false, what);
  }
  // Bad fields of a sound message: ids off the rule, times that are no number, a device name
  // that is no text, a key that is no key id.
  const id = 'g'.repeat(24);
  await a.sync.on({
    ...good, device: { toString: () => '<b>x</b>' }, key: 42, born: Infinity,
    live: ['short', '../../../x', 12, id],
    notes: { short: { t: 1, gone: true }, [id]: { t: 7, gone: 'yes' }, ['h'.repeat(24)]: { t: NaN, gone: true }, ['j'.repeat(24)]: { t: '9' } },
  });
  assert.deepEqual(a.core.notes(), { [id]: { t: 7, gone: false } });
  assert.equal(a.sync.anyKeyAnnounced(), false);
  assert.deepEqual(a.sync.elsewhere(), []);
  await a.sync.on({ ...good, device: 'Linux\u202e laptop', born: 3 });
  assert.deepEqual(a.sync.elsewhere(), ['Linux laptop']);
  assert.equal(a.sync.bornOf(good.key), 3);
  // Seven days on it is no longer elsewhere.
  a.clock.advance(7 * DAY + 1);
  assert.deepEqual(a.sync.elsewhere(), []);
});
