// The safe between own devices: announcements in parts, the items that flow between two safes,
// removal notes, settling on the older key, the sink's resume and what bad messages do. Real safe
// objects on backends in memory are joined: own-device values pass straight between them, and the
// item files travel on the real device pipe over the fake relay's pipe line (real sockets, real
// time), into the sink through the file sink's real router. The device lock is the friends' own.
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
import { createSafe } from '../../web/js/safe/safe.js';
import { createSafeSync, splitParts, SYNC, SYNC_TEXTS } from '../../web/js/safe/sync.js';
import { fakeSafeBackend } from './support/safeFake.mjs';
import { until } from './support/friendPages.mjs';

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

// ---- two safes ----

/**
 * One device: the safe object on a backend in memory, its sync, its device lock (the account's
 * one) and, with a relay, its real pipe. `key`: the key sealed here with its born; `open` opens
 * the safe. `peers` hear this device's own-device values.
 */
async function makeDevice({ name, key = null, born = 0, open = true, relay = null, seed = 1, answer = null } = {}) {
  const { clock, timers } = fakeClock();
  const fake = fakeSafeBackend({ clock });
  const store = createStore(createRawStore(memoryStorage()), 'quorins.');
  store.set('lock', JSON.stringify(LOCK));
  const lock = new DeviceLock(store, globalThis.crypto, () => clock.now(), { name });
  const dev = { name, clock, store, fake, lock, peers: [], said: [], asked: [], sent: [], answer, changes: 0 };
  const friends = {
    async self(value) {
      dev.sent.push(copy(value));
      for (const p of dev.peers) setImmediate(() => p.safe.on(copy(value)));
      return true;
    },
  };
  const pipe = relay ? createPipe({
    store, name, post: async (v) => { for (const p of dev.peers) setImmediate(() => p.pipe.on(copy(v))); return true; },
    keyFor: (purpose) => lock.keyFor(purpose), subtle, randomBytes: rnd, clock: { now: () => Date.now() }, timers: realTimers,
    openSocket: (url) => new WebSocket(url), relayUrl: relay.url, relayKey: () => RELAY_KEY,
    sink: () => routeSink({ safe: dev.safe }, { max: 64e9, open() { throw new Error('not for the safe'); } }),
  }) : { me: b64url(rnd(8)), sends: [], async send(file, to, opts) { pipe.sends.push({ sid: opts.sid, to: to.id, kind: opts.kind, size: file.size }); } };
  dev.pipe = pipe;
  dev.me = pipe.me;
  if (key) {
    await fake.backend.seal(key);
    store.set('safeKey', JSON.stringify({ id: await keyIdOf(key), born }));
  }
  dev.safe = createSafe({
    backend: fake.backend, store, clock, timers, random: seededRandom(seed), subtle, randomBytes: rnd, friends, pipe, lock, device: name,
    talk: {
      say: (text, s) => dev.said.push([text, s]),
      ask: async (text, choices) => { dev.asked.push([text, choices]); return dev.answer; },
      sync: async () => {},
      changed: () => { dev.changes += 1; },
    },
    makeSync: (core) => { dev.core = core; dev.sync = createSafeSync(core); return dev.sync; },
  });
  await dev.safe.ready;
  if (open) assert.equal(await dev.safe.open(), true);
  /** Puts one file in; answers its id. */
  dev.put = async (bytes, fileName = 'photo.png') => {
    const had = new Set(fake.items.keys());
    assert.equal(await dev.safe.put([new File([bytes], fileName, { type: 'image/png' })]), 1);
    return [...fake.items.keys()].find((id) => !had.has(id));
  };
  /** An item's plain bytes through the safe's own reader. */
  dev.read = async (id) => Buffer.from(await (await dev.safe.peek(id, { whole: true })).arrayBuffer());
  dev.refreshes = () => fake.named('items').length;
  return dev;
}

/** Two devices that hear each other. */
function pair(a, b) {
  a.peers.push(b);
  b.peers.push(a);
}

/** Item files of a few bytes, only for their ids and sizes. */
async function dummies(dev, ids) {
  for (const id of ids) dev.fake.items.set(id, new Uint8Array(100));
  await dev.core.refresh();
}

const idsOf = (n, tag = 'i') => Array.from({ length: n }, (_, i) => `${tag}${String(i).padStart(20, '0')}`);

// ---- announcements in parts ----

test('an announcement of 130 live ids goes in parts of 60, 60 and 10 under one set id; the receiver acts after the last', async () => {
  const a = await makeDevice({ name: 'Linux computer', key: rnd(32), born: 5 });
  const b = await makeDevice({ name: 'Linux laptop', open: false, seed: 2 });
  await dummies(a, idsOf(130));
  // B holds one item that A lacks: it goes to A only once the whole announcement came.
  const onlyB = 'b'.repeat(24);
  await dummies(b, [onlyB]);
  a.sent.length = 0;
  await a.sync.announce();
  const parts = a.sent;
  assert.deepEqual(parts.map((m) => [m.op, m.part, m.parts, m.live.length]), [['ids', 0, 3, 60], ['ids', 1, 3, 60], ['ids', 2, 3, 10]]);
  assert.equal(new Set(parts.map((m) => m.set)).size, 1);
  assert.match(parts[0].set, /^[0-9a-z]{14,}$/);
  assert.deepEqual(parts.flatMap((m) => m.live).sort(), idsOf(130));
  assert.deepEqual(parts.map((m) => Object.keys(m.notes).length), [0, 0, 0], 'the dummies have no notes');

  const before = b.refreshes();
  for (const [i, m] of parts.entries()) {
    await b.safe.on(copy(m));
    const last = i === parts.length - 1;
    assert.equal(b.refreshes() - before, last ? 1 : 0, `refresh after part ${i}`);
    assert.equal(b.sync.anyKeyAnnounced(), last);
    if (!last) assert.deepEqual(b.pipe.sends, []);
  }
  await settle();
  assert.deepEqual(b.pipe.sends, [{ sid: onlyB, to: a.me, kind: 'safe', size: 100 }]);
  // …and it answers A alone, as a reply.
  assert.deepEqual(b.sent.filter((m) => m.to).map((m) => [m.op, m.to, m.reply, m.live]), [['ids', a.me, true, [onlyB]]]);
  assert.deepEqual(b.safe.elsewhere(), ['Linux computer']);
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
    const a = await makeDevice({ name: 'Linux computer', key: rnd(32), born: 5 });
    const b = await makeDevice({ name: 'Linux laptop', open: false, seed: 2 });
    await dummies(a, idsOf(130));
    a.sent.length = 0;
    await a.sync.announce();
    await a.sync.announce();
    const [first, second] = [a.sent.slice(0, 3), a.sent.slice(3, 6)];
    assert.notEqual(first[0].set, second[0].set);
    const before = b.refreshes();
    await b.safe.on(copy(first[0]));
    await b.safe.on(copy(first[1]));
    b.clock.advance(wait);
    await b.safe.on(copy(second[0])); // another group's part: the old group is looked at now
    await b.safe.on(copy(first[2]));
    assert.equal(b.refreshes() - before, acts ? 1 : 0, `after ${wait} ms`);
  }
});

// ---- items between two safes ----

test('two safes with one key converge: items go where they lack, byte for byte, and removals follow as notes', async () => {
  const relay = await startRelay();
  try {
    const key = rnd(32);
    const a = await makeDevice({ name: 'Linux computer', key, born: 5, relay });
    const b = await makeDevice({ name: 'Linux laptop', key, born: 5, relay, seed: 2 });
    const big = rnd(150_000);
    const both = await a.put(rnd(10));
    b.fake.items.set(both, a.fake.items.get(both));
    await b.core.refresh();
    await b.core.readHeaders();
    const onA = await a.put(big, 'big.png');
    const onB = await b.put(rnd(65_536));
    const empty = await a.put(new Uint8Array(0), 'empty.png');
    pair(a, b);

    await a.sync.announce();
    const listed = (dev) => dev.safe.list().map((it) => it.id).sort();
    const all = [both, onA, onB, empty].sort();
    await until(() => listed(a).join() === all.join() && listed(b).join() === all.join(), 'the items crossed');
    for (const id of all) assert.deepEqual(b.fake.items.get(id), a.fake.items.get(id), `${id} byte-equal`);
    assert.ok((await b.read(onA)).equals(Buffer.from(big)));
    assert.equal((await a.read(onB)).length, 65_536);
    assert.equal((await b.read(empty)).length, 0);
    assert.equal(b.safe.used(), a.safe.used());
    assert.equal(b.core.notes()[onA].gone, false);
    assert.equal(b.fake.parts.size, 0);

    // A removal on A reaches B as a note.
    a.clock.advance(1000);
    a.safe.remove(onA);
    await until(() => b.safe.removed().some((it) => it.id === onA), 'the removal note arrived');
    assert.equal(listed(b).includes(onA), false);
    // An older note does not undo it.
    await a.safe.on({ kind: 'safe', op: 'ids', from: b.me, to: a.me, reply: true, device: 'Linux laptop', key: null, born: 0,
      set: 'x1', part: 0, parts: 1, live: all, notes: { [onA]: { t: a.clock.now() - 5000, gone: false } } });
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
    const a = await makeDevice({ name: 'Linux computer', key: older, born: 1000, relay });
    const b = await makeDevice({ name: 'Windows laptop', key: younger, born: 2000, relay, seed: 2 });
    const plainA = rnd(70_000);
    const onA = await a.put(plainA);
    const plainB = rnd(80_000);
    const onB = await b.put(plainB);
    // A header written with other JSON spelling (another device's): read and written again, it
    // would change length and the chunks after it would move.
    const spelled = 's'.repeat(24);
    b.fake.items.set(spelled, await itemFile(await aes(younger), Buffer.from('hello'), {
      name: 'café', headerText: (h) => JSON.stringify(h, null, 1).replace('café', 'caf\\u00e9'),
    }));
    await b.core.refresh();
    await b.core.readHeaders();
    assert.equal(b.safe.list().length, 2);
    pair(a, b);

    await a.sync.announce();
    // The key copy is the settling's last step.
    await until(() => parseJson(b.store.get('safeBox'), null)?.id === a.core.keyInfo().id, 'B took the older key');
    assert.deepEqual(b.fake.sealedKey, older);
    assert.deepEqual(b.core.rawKey(), older);
    assert.equal(b.core.keyInfo().born, 1000);
    assert.deepEqual(b.fake.named('patch').map(([id, at]) => [id, at]).sort(), [[onB, 0], [spelled, 0]].sort());
    assert.ok((await b.read(onB)).equals(Buffer.from(plainB)));
    assert.equal(b.safe.list().find((it) => it.id === spelled)?.name, 'café');
    assert.deepEqual(a.said, [[SYNC_TEXTS.sent, 4]]);
    // Settled, they announce again and the items cross both ways.
    await until(() => a.safe.list().length === 3 && b.safe.list().length === 3, 'the items crossed after settling');
    assert.ok((await a.read(onB)).equals(Buffer.from(plainB)));
    assert.ok((await b.read(onA)).equals(Buffer.from(plainA)));
    assert.deepEqual((await b.sync.openKeyBox()).raw, older);
  } finally {
    await relay.stop();
  }
});

test('while keys differ nothing is sent, and a failed patch ends the settling before the key changes', async () => {
  const older = rnd(32);
  const younger = rnd(32);
  const a = await makeDevice({ name: 'Linux computer', key: older, born: 1000 });
  const b = await makeDevice({ name: 'Linux laptop', key: younger, born: 2000, seed: 2 });
  await a.put(rnd(10));
  const onB = await b.put(rnd(10));
  b.fake.fail.patch = 'No space left on device';
  const before = b.fake.items.get(onB).slice();
  pair(a, b);
  await a.sync.announce();
  await until(() => b.fake.named('patch').length > 0, 'the re-keying');
  await settle();
  assert.deepEqual([a.pipe.sends, b.pipe.sends], [[], []]);
  assert.equal(a.said.length, 1, 'the key was sent');
  assert.deepEqual([b.core.rawKey(), b.fake.sealedKey, b.core.keyInfo().born], [younger, younger, 2000]);
  assert.deepEqual(b.fake.items.get(onB), before);
  assert.equal((await b.read(onB)).length, 10);
});

// ---- the sink ----

test('a transfer that comes short stays in staging and the next one resumes from the last whole step', async () => {
  const b = await makeDevice({ name: 'Linux laptop', key: rnd(32), born: 5 });
  const id = 'q'.repeat(24);
  const size = 200_000;
  const bytes = rnd(size);
  const meta = { name: `${id}.qs`, size, type: 'application/octet-stream', kind: 'safe', sid: id };
  const staged = (sid) => b.fake.parts.get(sid)?.length;
  let w = await b.safe.sink.open('t1', meta);
  assert.equal(w.have, 0);
  await w.write(bytes.subarray(0, 65536), 0);
  await w.write(bytes.subarray(65536, 70000), 65536);
  await assert.rejects(w.done());
  assert.equal(b.fake.items.has(id), false);
  assert.equal(b.core.sizes.has(id), false);
  assert.equal(b.core.notes()[id], undefined);
  assert.equal(staged(id), 70000);
  // The next transfer: cut back to the whole step, then the rest.
  w = await b.safe.sink.open('t2', meta);
  assert.equal(w.have, 65536);
  assert.equal(staged(id), 65536);
  await w.write(bytes.subarray(65536, 131072), 65536);
  await w.write(bytes.subarray(131072), 131072);
  const changes = b.changes;
  assert.deepEqual(await w.done(), { where: 'safe' });
  assert.deepEqual(b.fake.items.get(id), bytes);
  assert.equal(b.core.sizes.get(id), size);
  assert.equal(b.core.notes()[id].gone, false);
  assert.equal(b.changes, changes + 1);
  // A staging file longer than the transfer is cut back to a whole step within it.
  const other = 'r'.repeat(24);
  await b.fake.backend.partOpen(other);
  await b.fake.backend.partWrite(other, 0, new Uint8Array(300_000));
  w = await b.safe.sink.open('t3', { ...meta, sid: other });
  assert.deepEqual([w.have, staged(other)], [196_608, 196_608]);
  for (const sid of ['short', '../../etc/passwd', 7, undefined]) {
    await assert.rejects(b.safe.sink.open('t4', { ...meta, sid }), /bad id/);
  }
});

// ---- the key ----

test('a key wanted of a locked safe: "Not now" sends nothing, "Open my safe" opens and sends it', async () => {
  for (const [answer, sends] of [[SYNC_TEXTS.notNow, false], [null, false], [SYNC_TEXTS.openMine, true]]) {
    const key = rnd(32);
    const a = await makeDevice({ name: 'Linux computer', key, born: 1000, open: false, answer });
    const b = await makeDevice({ name: 'Android Pixel 8', open: false, seed: 2 });
    pair(a, b);
    const got = b.sync.askKey(null, SYNC.openWaitMs);
    await until(() => a.asked.length === 1, 'the question');
    assert.deepEqual(a.asked, [['Your pixel 8 wants your safe. Open it here to send it?', [SYNC_TEXTS.openMine, SYNC_TEXTS.notNow]]]);
    if (!sends) {
      await settle();
      b.clock.advance(SYNC.openWaitMs);
    }
    const out = await got;
    assert.equal(!!out, sends, String(answer));
    if (sends) assert.deepEqual([out.raw, out.born, a.safe.isOpen()], [key, 1000, true]);
    assert.equal(a.sent.some((m) => m.op === 'key'), sends);
  }
});

test('a key box that does not open counts as no key; the key copy keeps the one of the current lock', async () => {
  const key = rnd(32);
  const a = await makeDevice({ name: 'Linux computer', key, born: 1000, open: false });
  const b = await makeDevice({ name: 'Linux laptop', open: false, seed: 2 });
  await a.lock.ready;
  const otherLock = await subtle.importKey('raw', rnd(32), 'AES-GCM', false, ['encrypt', 'decrypt']);
  const foreign = await sealWith(otherLock, { k: b64(key), born: 1000 });
  const got = b.sync.askKey(a.me, SYNC.settleWaitMs);
  await settle();
  await b.safe.on({ kind: 'safe', op: 'key', from: a.me, to: b.me, box: foreign });
  await b.safe.on({ kind: 'safe', op: 'key', from: a.me, to: b.me, box: 'not base64!' });
  b.clock.advance(SYNC.settleWaitMs);
  assert.equal(await got, null);

  // The key copy: made after opening, from the open key under the current lock; an incoming
  // record sealed with another lock never replaces it, even when older.
  let told = 0;
  a.safe.keyCopy.onChange(() => { told += 1; });
  await a.safe.open();
  await until(() => told === 1, 'the key copy');
  assert.equal(await a.sync.updateKeyCopy(), false, 'already current');
  const mine = a.safe.keyCopy.exportData();
  assert.deepEqual([mine.id, mine.born, mine.lock], [a.core.keyInfo().id, 1000, a.lock.current.id]);
  assert.deepEqual((await a.sync.openKeyBox()).raw, key);
  const cases = [
    ['bad born', { id: 'x', born: 'soon', lock: 'L', box: foreign }, false],
    ['no box', { id: 'x', born: 1 }, false],
    ['older, other lock', { id: 'other', born: 1, lock: 'elsewhere', box: foreign }, false],
    ['younger, this lock', { id: 'other', born: 5000, lock: mine.lock, box: mine.box }, false],
    ['older, this lock', { id: 'other', born: 999, lock: mine.lock, box: mine.box }, true],
  ];
  for (const [what, rec, takes] of cases) assert.equal(await a.safe.keyCopy.mergeData(rec), takes, what);
  // Stored on a device with none, a record of another lock does not open: no key from it.
  assert.equal(await b.safe.keyCopy.mergeData({ id: mine.id, born: 1, lock: 'elsewhere', box: foreign }), true);
  assert.equal(await b.sync.openKeyBox(), null);
});

// ---- bad input ----

test('bad messages are dropped and bad fields are left out', async () => {
  const a = await makeDevice({ name: 'Linux computer', key: rnd(32), born: 5 });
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
  const before = a.refreshes();
  for (const [what, m] of dropped) {
    await a.safe.on(m);
    assert.equal(a.refreshes(), before, what);
    assert.equal(a.sync.anyKeyAnnounced(), false, what);
  }
  // Bad fields of a sound message: ids off the rule, times that are no number, a device name
  // that is no text, a key that is no key id.
  const id = 'g'.repeat(24);
  await a.safe.on({
    ...good, device: { toString: () => '<b>x</b>' }, key: 42, born: Infinity,
    live: ['short', '../../../x', 12, id],
    notes: { short: { t: 1, gone: true }, [id]: { t: 7, gone: 'yes' }, ['h'.repeat(24)]: { t: NaN, gone: true }, ['j'.repeat(24)]: { t: '9' } },
  });
  assert.equal(a.refreshes(), before + 1);
  assert.deepEqual(a.core.notes()[id], { t: 7, gone: false });
  assert.deepEqual(Object.keys(a.core.notes()).filter((n) => /^[ghj]+$/.test(n)), [id]);
  assert.equal(a.sync.anyKeyAnnounced(), false);
  assert.deepEqual(a.safe.elsewhere(), []);
  await a.safe.on({ ...good, device: 'Linux\u202e laptop', born: 3 });
  assert.deepEqual(a.safe.elsewhere(), ['Linux laptop']);
  assert.equal(a.sync.bornOf(good.key), 3);
  // Seven days on it is no longer elsewhere.
  a.clock.advance(7 * DAY + 1);
  assert.deepEqual(a.safe.elsewhere(), []);
});
