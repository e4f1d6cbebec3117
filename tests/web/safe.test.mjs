// The safe in the pages: its bytes read back by an independent Python reader (and openssl for the
// spare key's PBKDF2), the safe object on a backend in memory (opening, putting in, locking with a
// changed open file, the idle and sleep locks, removal and the purge, peeking), and the locked
// copy with its spare key, including copies that are cut or damaged.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { fakeClock, memoryStorage, recordingInvoke } from './support/fakes.mjs';
import { fakeSafeBackend } from './support/safeFake.mjs';
import { createRawStore, createStore } from '../../web/js/page/store.js';
import { b64, unb64 } from '../../web/js/friends/seal.js';
import {
  CHUNK, CHUNK_STEP, ID_RULE, chunkCount, importKey, itemHeader, keyId, openRecord, recordLength, sealRecord,
} from '../../web/js/safe/format.js';
import { safeBackend } from '../../web/js/safe/backend.js';
import { SAFE_TEXTS, createSafe } from '../../web/js/safe/safe.js';
import { SPARE_TEXTS, normalizeSpare, spareCode } from '../../web/js/safe/spare.js';

const { subtle } = globalThis.crypto;
const randomBytes = (n) => globalThis.crypto.getRandomValues(new Uint8Array(n));
const INSPECT = fileURLToPath(new URL('../fakes/safe_inspect.py', import.meta.url));
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'safe-test-'));
const DAY = 86_400_000;

/** Bytes that differ from chunk to chunk, so a swap or shift shows. */
const pattern = (n, seed = 7) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + seed + (i >> 16)) & 255);
const fileOf = (bytes, name, type = 'application/octet-stream') => new File([bytes], name, { type });
/** A file of `size` zero bytes that exists only as the slices asked of it. */
const hollowFile = (size, name, type) => ({ name, size, type, slice: (a, b) => new Blob([new Uint8Array(Math.max(0, Math.min(b, size) - a))]) });

/**
 * A safe on a memory backend and a fake clock. `skew` moves the wall clock without running timers
 * (a computer asleep). The sync stand-in records the core it gets.
 */
function world({ fake = null, storage = memoryStorage() } = {}) {
  const { clock, timers } = fakeClock();
  let skew = 0;
  const wall = { now: () => clock.now() + skew, mono: () => clock.mono() };
  const backend = fake ?? fakeSafeBackend({ clock: wall });
  const store = createStore(createRawStore(storage), 'quorins.');
  const said = [];
  const asked = [];
  const w = { clock, timers, backend, store, said, asked, answer: null, core: null, spares: [] };
  const safe = createSafe({
    backend: backend.backend, store, clock: wall, timers, random: Math.random, subtle, randomBytes, device: 'Linux computer',
    talk: {
      say: (text, secs) => said.push([text, secs]),
      ask: async (text, choices) => { asked.push([text, choices]); return w.answer; },
      sync: async () => {},
      changed: () => {},
    },
    makeSync: (core) => {
      w.core = core;
      return { announce: async () => {}, settleKeys: async () => false, anyKeyAnnounced: () => false, openKeyBox: async () => null, bornOf: () => null };
    },
  });
  safe.onSpare = (code) => w.spares.push(code);
  Object.assign(w, { safe, sleep: (ms) => { skew += ms; }, storage });
  return w;
}

/** Runs the microtasks and native calls in flight. */
const settle = async (n = 20) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };
const keyB64 = (w) => b64(w.backend.sealedKey);
const inspect = (...args) => execFileSync('python3', [INSPECT, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const writeTmp = (name, bytes) => { const p = path.join(tmp, name); fs.writeFileSync(p, bytes); return p; };
const itemIds = (w) => [...w.backend.items.keys()].sort();

test('format: key id, chunk counts, records, header cuts', async () => {
  assert.equal(await keyId(new Uint8Array(32), { subtle }), 'Zmh6rfhivXds');
  for (const [size, n] of [[0, 1], [1, 1], [65536, 1], [65537, 2], [200000, 4]]) assert.equal(chunkCount(size), n, `size ${size}`);
  const key = await importKey(randomBytes(32), subtle);
  const rec = await sealRecord(key, { a: 'b' }, { subtle, randomBytes });
  assert.equal(recordLength(rec.subarray(0, 10)), rec.length);
  assert.deepEqual(await openRecord(key, rec, { subtle }), { a: 'b' });
  const bad = rec.slice();
  bad[0] = 0x71;
  await assert.rejects(openRecord(key, bad, { subtle }), /^Error: not a safe file$/);
  assert.equal(recordLength(bad.subarray(0, 10)), null);
  // A length field past 64 KiB is damage: no header, no giant read.
  const long = rec.slice(0, 10);
  new DataView(long.buffer).setUint32(6, 65537);
  assert.equal(recordLength(long), null);
  new DataView(long.buffer).setUint32(6, 65536);
  assert.equal(recordLength(long), 65546);
  const h = itemHeader({ name: 'x'.repeat(250), path: [], size: 0, type: '', added: 1, fk: new Uint8Array(32), nonce: new Uint8Array(8) });
  assert.equal(h.name.length, 200);
  assert.deepEqual(Object.keys(h), ['v', 'name', 'path', 'size', 'type', 'added', 'fk', 'nonce']);
});

test('the adapter calls each native command with its arguments and raw headers', async () => {
  const invoke = recordingInvoke({ safe_read: () => new Uint8Array([1, 2]).buffer, safe_unseal: b64(new Uint8Array(32).fill(9)), safe_part_cut: () => Promise.reject('bad id') });
  const b = safeBackend(invoke);
  assert.deepEqual(await b.read('a'.repeat(16), 5, 10), new Uint8Array([1, 2]));
  await b.partWrite('a'.repeat(16), 70000, new Uint8Array(3));
  await b.outWrite('/tmp/ü x', 0, new Uint8Array(1));
  await b.seal(new Uint8Array(32).fill(1));
  assert.deepEqual(await b.unseal(), new Uint8Array(32).fill(9));
  await b.outClear(null);
  await assert.rejects(b.partCut('a'.repeat(16), 0), (e) => e instanceof Error && e.message === 'bad id');
  assert.deepEqual(invoke.calls.map((c) => c[0]), ['safe_read', 'safe_part_write', 'safe_out_write', 'safe_seal', 'safe_unseal', 'safe_out_clear', 'safe_part_cut']);
  assert.deepEqual(invoke.calls[0][1], { id: 'a'.repeat(16), at: 5, len: 10 });
  assert.deepEqual(invoke.calls[1][2], { headers: { id: 'a'.repeat(16), at: '70000' } });
  assert.ok(invoke.calls[1][1] instanceof Uint8Array);
  assert.deepEqual(invoke.calls[2][2].headers, { path: Buffer.from('/tmp/ü x').toString('base64url'), at: '0' });
  assert.deepEqual(invoke.calls[3][1], { key: b64(new Uint8Array(32).fill(1)) });
  assert.deepEqual(invoke.calls[5][1], { path: null });
});

test('items written by the pages read back in Python, and a swapped or cut chunk does not', async () => {
  const w = world();
  await w.safe.ready;
  const sizes = [0, 65537, 200000];
  const putIn = sizes.map((n, i) => ({ file: fileOf(pattern(n, i), `f${n}.bin`, 'text/plain'), path: ['Taxes', '2024'] }));
  const progress = [];
  assert.equal(await w.safe.put(putIn, { onProgress: (p) => progress.push(p) }), 3);
  assert.equal(progress.at(-1), 1);
  const key = keyB64(w);
  const stored = JSON.parse(w.store.get('safeKey'));
  assert.equal(stored.id, await keyId(w.backend.sealedKey, { subtle }));
  assert.equal(stored.born, w.clock.now());
  const byName = Object.fromEntries(w.safe.list().map((it) => [it.name, it]));
  const listed = sizes.map((n) => byName[`f${n}.bin`]);
  const files = listed.map((it) => writeTmp(`${it.id}.qs`, w.backend.items.get(it.id)));
  const headers = inspect('item', key, ...files, '--out', tmp).trim().split('\n').map((line) => JSON.parse(line));
  for (const [i, n] of sizes.entries()) {
    const it = listed[i];
    assert.ok(ID_RULE.test(it.id) && it.id.length === 24);
    assert.deepEqual(Object.keys(headers[i]), ['v', 'name', 'path', 'size', 'type', 'added', 'fk', 'nonce']);
    assert.deepEqual([headers[i].name, headers[i].path, headers[i].size, headers[i].type], [`f${n}.bin`, ['Taxes', '2024'], n, 'text/plain']);
    assert.deepEqual(new Uint8Array(fs.readFileSync(`${files[i]}.plain`)), pattern(n, i));
    assert.equal(it.bytes, recordLength(w.backend.items.get(it.id)) + n + 16 * chunkCount(n));
    assert.equal('fk' in it, false, 'the list carries no key material');
  }

  // Swap chunks 0 and 1 of the 200,000-byte item: both readers refuse it.
  const big = byName['f200000.bin'];
  const orig = w.backend.items.get(big.id);
  const R = recordLength(orig);
  const swapped = orig.slice();
  swapped.set(orig.subarray(R + CHUNK_STEP, R + 2 * CHUNK_STEP), R);
  swapped.set(orig.subarray(R, R + CHUNK_STEP), R + CHUNK_STEP);
  w.backend.items.set(big.id, swapped);
  await assert.rejects(w.safe.takeOut(big.id));
  assert.throws(() => inspect('item', key, writeTmp('swapped.qs', swapped), '--out', tmp), /chunk 0 does not open/);

  // Cut after three whole chunks, with a header that claims exactly that much: chunk 2 was sealed
  // as "not last", so it still does not open.
  const safeKey = await importKey(w.backend.sealedKey, subtle);
  const header = await openRecord(safeKey, orig.subarray(0, R), { subtle });
  const rec = await sealRecord(safeKey, { ...header, size: 3 * CHUNK }, { subtle, randomBytes });
  assert.equal(rec.length, R);
  const cut = orig.slice(0, R + 3 * CHUNK_STEP);
  cut.set(rec, 0);
  assert.throws(() => inspect('item', key, writeTmp('cut.qs', cut), '--out', tmp), /chunk 2 does not open/);
  w.backend.items.set(big.id, cut);
  await w.core.readHeader(big.id);
  await assert.rejects(w.safe.takeOut(big.id));
  w.backend.items.set(big.id, orig);
  await w.core.readHeader(big.id);
  const out = await w.safe.takeOut(big.id);
  assert.deepEqual(w.backend.downloads.get(out), pattern(200000, 2));
  assert.equal(w.backend.out.size, 0, 'the staged copy is cleared');
  w.safe.stop();
});

test('spare codes normalise alike, and openssl and Python open the spare record to the safe key', async () => {
  const code = spareCode(() => Uint8Array.from({ length: 25 }, (_, i) => i * 9 + 224));
  assert.match(code, /^[0-9A-HJKMNP-TV-Z]{5}(-[0-9A-HJKMNP-TV-Z]{5}){4}$/);
  for (const [typed, norm] of [
    ['abcde-fghjk-mnpqr-stvwx-yz012', 'ABCDEFGHJKMNPQRSTVWXYZ012'],
    ['ABCDEFGHJKMNPQRSTVWXYZ012', 'ABCDEFGHJKMNPQRSTVWXYZ012'],
    ['O0o0-Il1i', '00001111'],
    ['u U', 'VV'],
    ['  a b\tc-é!', 'ABC'],
  ]) assert.equal(normalizeSpare(typed), norm, typed);

  const w = world();
  await w.safe.ready;
  const made = await w.safe.makeSpare();
  assert.deepEqual(w.spares, [made]);
  assert.equal(w.safe.hasSpare(), true);
  const rec = JSON.parse(w.store.get('safeSpare'));
  assert.deepEqual(Object.keys(rec), ['salt', 'rounds', 'iv', 'ct', 'born', 'made']);
  assert.equal(rec.rounds, 600000);
  assert.equal(unb64(rec.ct).length, 48);
  const wrap = execFileSync('openssl', ['kdf', '-keylen', '32', '-kdfopt', 'digest:SHA256', '-kdfopt', `pass:${normalizeSpare(made)}`,
    '-kdfopt', `hexsalt:${Buffer.from(unb64(rec.salt)).toString('hex')}`, '-kdfopt', 'iter:600000', 'PBKDF2'], { encoding: 'utf8' }).trim();
  const recFile = writeTmp('spare.json', JSON.stringify(rec));
  assert.equal(inspect('spare', recFile, '--wrap-hex', wrap).trim(), keyB64(w));
  // Python's own normalising and PBKDF2, from the code typed in lower case with look-alikes.
  const typed = made.toLowerCase().replace(/0/g, 'o').replace(/1/g, 'l');
  assert.equal(inspect('spare', recFile, '--code', typed).trim(), keyB64(w));
  w.safe.stop();
});

/** The locked copy as a File for restore. */
const copyFile = (w, dl) => new File([w.backend.downloads.get(dl)], dl.split('/').pop());
const packHead = (bytes) => {
  const H = new DataView(bytes.buffer, bytes.byteOffset).getUint32(10);
  return { H, header: JSON.parse(Buffer.from(bytes.subarray(14, 14 + H)).toString('utf8')) };
};
/** A copy with its header replaced (the item bytes after it kept). */
function repack(bytes, change) {
  const { H, header } = packHead(bytes);
  const hb = Buffer.from(JSON.stringify(change(header)));
  const out = new Uint8Array(14 + hb.length + bytes.length - 14 - H);
  out.set(bytes.subarray(0, 10));
  new DataView(out.buffer).setUint32(10, hb.length);
  out.set(hb, 14);
  out.set(bytes.subarray(14 + H), 14 + hb.length);
  return out;
}

test('a locked copy restores on another computer, twice alike; an empty one is the head alone', async () => {
  const a = world();
  await a.safe.ready;
  await assert.rejects(a.safe.lockedCopy(), { message: SPARE_TEXTS.needSpare });
  const code = await a.safe.makeSpare();
  const emptyDl = await a.safe.lockedCopy();
  assert.match(emptyDl, /Quorins safe \d{4}-\d{2}-\d{2}\.quosafe$/);
  const empty = a.backend.downloads.get(emptyDl);
  const { H, header } = packHead(empty);
  assert.equal(empty.length, 14 + H);
  assert.deepEqual(header.items, []);
  assert.equal(Buffer.from(empty.subarray(0, 10)).toString(), 'QSAFEPACK1');

  const b = world();
  await b.safe.ready;
  assert.equal(await b.safe.restore(new File([empty], 'x.quosafe'), code.toLowerCase()), 0);
  assert.equal(keyB64(b), keyB64(a));
  assert.equal(b.safe.isOpen(), true);

  await a.safe.put([fileOf(pattern(70000), 'one.pdf'), fileOf(pattern(10), 'two.txt')]);
  const removed = a.safe.list().find((it) => it.name === 'two.txt').id;
  await a.safe.put([fileOf(pattern(5), 'three.txt')]);
  a.safe.remove(removed);
  const dl = await a.safe.lockedCopy();
  assert.equal(packHead(a.backend.downloads.get(dl)).header.items.length, 2, 'removed items stay out');
  assert.equal(a.backend.out.size, 0);

  const c = world();
  await c.safe.ready;
  const typed = normalizeSpare(code).replace(/0/g, 'O').replace(/1/g, 'I');
  assert.equal(await c.safe.restore(copyFile(a, dl), typed), 2);
  const first = new Map(c.backend.items);
  assert.equal(await c.safe.restore(copyFile(a, dl), code), 2);
  assert.deepEqual(c.backend.items, first);
  for (const [id, bytes] of c.backend.items) assert.deepEqual(bytes, a.backend.items.get(id));
  assert.deepEqual(c.safe.list().map((it) => it.name).sort(), ['one.pdf', 'three.txt']);
  assert.equal(JSON.parse(c.store.get('safeKey')).id, JSON.parse(a.store.get('safeKey')).id);
  assert.deepEqual(JSON.parse(c.store.get('safeSpare')), JSON.parse(a.store.get('safeSpare')));
  for (const w of [a, b, c]) w.safe.stop();
});

test('damaged copies: the head, the code, the spare fields, bad entries and a cut file', async () => {
  const a = world();
  await a.safe.ready;
  const code = await a.safe.makeSpare();
  await a.safe.put([fileOf(pattern(100), 'a.txt'), fileOf(pattern(200), 'b.txt'), fileOf(pattern(300), 'c.txt')]);
  const bytes = a.backend.downloads.get(await a.safe.lockedCopy());
  const { H, header } = packHead(bytes);
  const ids = header.items.map((it) => it.id);

  const cases = [
    ['not a copy', bytes.slice(0, 13), code, SPARE_TEXTS.notCopy],
    ['other magic', Uint8Array.from(bytes, (v, i) => (i === 4 ? 0x41 : v)), code, SPARE_TEXTS.notCopy],
    ['H past the end', bytes.slice(0, 14 + H - 1), code, SPARE_TEXTS.notCopy],
    ['wrong code', bytes, '00000-00000-00000-00000-00000', SPARE_TEXTS.wrongCode],
    ['damaged header', Uint8Array.from(bytes, (v, i) => (i === 14 ? 0x20 : i === 15 ? 0x7b : v)), code, SPARE_TEXTS.wrongCode],
    ['short salt', repack(bytes, (h) => ({ ...h, spare: { ...h.spare, salt: b64(new Uint8Array(8)) } })), code, SPARE_TEXTS.wrongCode],
    ['long ct', repack(bytes, (h) => ({ ...h, spare: { ...h.spare, ct: b64(new Uint8Array(64)) } })), code, SPARE_TEXTS.wrongCode],
    ['iv missing', repack(bytes, (h) => ({ ...h, spare: { ...h.spare, iv: undefined } })), code, SPARE_TEXTS.wrongCode],
  ];
  for (const [what, file, typed, message] of cases) {
    const b = world();
    await assert.rejects(b.safe.restore(new File([file], 'x.quosafe'), typed), { message }, what);
    assert.equal(b.backend.sealedKey, null, what);
    assert.equal(b.backend.items.size, 0, what);
    b.safe.stop();
  }

  // Entries that stop the walk: the items before them are kept, none after.
  const stops = [
    ['size 1.5', (h) => ({ ...h, items: [h.items[0], { id: h.items[1].id, size: 1.5 }, h.items[2]] }), [ids[0]]],
    ['bad id', (h) => ({ ...h, items: [h.items[0], { id: 'short', size: h.items[1].size }, h.items[2]] }), [ids[0]]],
  ];
  for (const [what, change, kept] of stops) {
    const b = world();
    assert.equal(await b.safe.restore(new File([repack(bytes, change)], 'x.quosafe'), code), kept.length, what);
    assert.deepEqual(itemIds(b), [...kept].sort(), what);
    b.safe.stop();
  }
  // The file ends inside the last item: the two whole ones are written, no half of the third.
  const b = world();
  assert.equal(await b.safe.restore(new File([bytes.slice(0, bytes.length - 5)], 'x.quosafe'), code), 2);
  assert.deepEqual(itemIds(b), ids.slice(0, 2).sort());
  assert.equal(b.backend.parts.size, 0);
  b.safe.stop();

  // An item file that comes back short while copying: the copy fails and leaves nothing staged.
  a.backend.items.set(ids[1], a.backend.items.get(ids[1]).slice(0, 50));
  const real = a.backend.backend.items;
  a.backend.backend.items = async () => (await real()).map((it) => (it.id === ids[1] ? { ...it, size: 1000 } : it));
  await assert.rejects(a.safe.lockedCopy(), { message: SPARE_TEXTS.copyBroke });
  assert.equal(a.backend.out.size, 0);
  assert.equal(a.backend.named('takeOut').length, 1, 'only the earlier copy went out');
  a.safe.stop();
});

test('put: a file over the limit is refused before any native call; a full safe too', async () => {
  const w = world();
  await w.safe.ready;
  w.backend.calls.length = 0;
  await assert.rejects(w.safe.put([fileOf(pattern(3), 'a.txt'), { file: hollowFile(600_000_000, 'movie.mkv'), path: [] }]),
    { message: SAFE_TEXTS.tooBig('movie.mkv') });
  assert.deepEqual(w.backend.calls, []);
  await assert.rejects(w.safe.put([hollowFile(400_000_000, 'a'), hollowFile(400_000_000, 'b'), hollowFile(400_000_000, 'c'),
    hollowFile(400_000_000, 'd'), hollowFile(400_000_001, 'e')]), { message: SAFE_TEXTS.full });
  assert.deepEqual(w.backend.calls.map((c) => c[0]), ['items']);
  assert.equal(w.backend.sealedKey, null);
  w.safe.stop();
});

test('ids that break the rule are dropped from the store listing and the notes', async () => {
  const w = world();
  w.backend.items.set('../../etc', new Uint8Array(40));
  w.backend.items.set('x'.repeat(65), new Uint8Array(40));
  w.backend.items.set('good_id-0123456789', new Uint8Array(40));
  w.store.set('safeNotes', JSON.stringify({ 'bad id!': { t: 1, gone: true }, good_id_0123456789: { t: 'x' }, abcdefghijklmnop: { t: 5, gone: false } }));
  await w.safe.ready;
  assert.deepEqual([...w.core.sizes.keys()], ['good_id-0123456789']);
  assert.deepEqual(w.core.notes(), { abcdefghijklmnop: { t: 5, gone: false } });
  w.safe.stop();
});

test('a two-minute sleep, five idle minutes or an idle desktop lock the open safe', async () => {
  for (const [what, act] of [
    ['sleep', (w) => { w.sleep(120_000); w.clock.advance(10_000); }],
    ['no activity', (w) => { w.clock.advance(310_000); }],
    ['idle desktop', (w) => { w.backend.setIdle(301); w.clock.advance(10_000); }],
  ]) {
    const w = world();
    await w.safe.ready;
    assert.equal(await w.safe.open(), true);
    w.clock.advance(30_000);
    await settle();
    assert.equal(w.safe.isOpen(), true, `${what}: still open`);
    act(w);
    await settle();
    assert.equal(w.safe.isOpen(), false, what);
    assert.deepEqual(w.backend.named('outClear').at(-1), [null], what);
    w.safe.stop();
  }
});

test('locking with a changed open file asks; the old one keeps the safe as it was, the new one replaces it', async () => {
  for (const answer of [SAFE_TEXTS.keepOld, SAFE_TEXTS.keepNew, null]) {
    const w = world();
    await w.safe.ready;
    await w.safe.put([{ file: fileOf(pattern(100), 'notes.txt', 'text/plain'), path: ['Home'] }]);
    const [item] = w.safe.list();
    const before = new Map(w.backend.items);
    const notes = w.store.get('safeNotes');
    await w.safe.openItem(item.id);
    const [[staged]] = w.backend.named('outLaunch');
    assert.deepEqual(w.backend.out.get(staged).bytes, pattern(100));
    w.clock.advance(1000);
    w.backend.out.get(staged).busy = true;
    await w.backend.backend.outWrite(staged, 100, pattern(50, 3));
    w.answer = answer;
    const shut = w.safe.shut();
    await settle();
    assert.deepEqual(w.said, [[SAFE_TEXTS.busy('notes.txt'), 4]]);
    w.clock.advance(5000);
    await settle();
    w.backend.out.get(staged).busy = false;
    w.clock.advance(5000);
    await shut;
    assert.deepEqual(w.said.length, 1, 'said once while waiting');
    assert.deepEqual(w.asked, [[SAFE_TEXTS.changed('notes.txt'), [SAFE_TEXTS.keepNew, SAFE_TEXTS.keepOld]]]);
    assert.equal(w.backend.out.size, 0);
    assert.equal(w.safe.isOpen(), false);
    if (answer !== SAFE_TEXTS.keepNew) {
      assert.deepEqual(w.backend.items, before, String(answer));
      assert.equal(w.store.get('safeNotes'), notes);
      continue;
    }
    await w.safe.open();
    assert.deepEqual(w.safe.removed().map((it) => it.id), [item.id]);
    const [fresh] = w.safe.list();
    assert.deepEqual([fresh.name, fresh.path, fresh.type, fresh.size, fresh.replaces], ['notes.txt', ['Home'], 'text/plain', 150, item.id]);
    const out = await w.safe.takeOut(fresh.id);
    assert.deepEqual(w.backend.downloads.get(out), new Uint8Array([...pattern(100), ...pattern(50, 3)]));
    w.safe.stop();
  }
});

test('removed items are listed for 30 days, then deleted; their notes go after 120 days', async () => {
  const w = world();
  await w.safe.ready;
  await w.safe.put([fileOf(pattern(10), 'a.txt'), fileOf(pattern(10), 'b.txt')]);
  const [a, b] = w.safe.list();
  w.safe.remove(a.id);
  assert.deepEqual([w.safe.count(), w.safe.used()], [1, b.bytes]);
  w.sleep(29 * DAY);
  await w.core.refresh();
  assert.deepEqual(w.safe.removed().map((it) => [it.id, it.name]), [[a.id, a.name]]);
  w.safe.putBack(a.id);
  assert.equal(w.safe.count(), 2);
  w.safe.remove(a.id);
  w.sleep(30 * DAY + 1);
  await w.core.refresh();
  assert.deepEqual(itemIds(w), [b.id]);
  assert.deepEqual(w.safe.removed(), []);
  assert.equal(w.core.notes()[a.id].gone, true);
  w.safe.putBack(a.id);
  assert.equal(w.core.notes()[a.id].gone, true, 'nothing to put back');
  w.sleep(90 * DAY);
  await w.core.refresh();
  assert.deepEqual(Object.keys(w.core.notes()), [b.id]);
  w.safe.stop();
});

test('peek: a 30 MiB JPEG is too big for a thumbnail and fine for the viewer', async () => {
  const w = world();
  await w.safe.ready;
  await w.safe.put([hollowFile(30 * 1048576, 'big.jpg', 'image/jpeg'), fileOf(pattern(9), 'small.png', 'image/png'), fileOf(pattern(9), 'doc.pdf', 'application/pdf')]);
  const ids = Object.fromEntries(w.safe.list().map((it) => [it.name, it.id]));
  const id = (name) => ids[name];
  assert.equal(await w.safe.peek(id('big.jpg')), null);
  const blob = await w.safe.peek(id('big.jpg'), { whole: true });
  assert.deepEqual([blob.size, blob.type], [30 * 1048576, 'image/jpeg']);
  const small = await w.safe.peek(id('small.png'));
  assert.deepEqual(new Uint8Array(await small.arrayBuffer()), pattern(9));
  assert.equal(await w.safe.peek(id('doc.pdf'), { whole: true }), null);
  await w.safe.shut();
  assert.equal(await w.safe.peek(id('small.png')), null);
  w.safe.stop();
});

test('opening: a new key once, the sealed one after, and a lost local key id forgotten', async () => {
  const w = world();
  await w.safe.ready;
  const both = await Promise.all([w.safe.open(), w.safe.open()]);
  assert.deepEqual(both, [true, true]);
  const sealed = w.backend.sealedKey;
  assert.deepEqual(JSON.parse(w.store.get('safeKey')), { id: await keyId(sealed, { subtle }), born: w.clock.now() });
  await w.safe.shut();
  w.clock.advance(5000);
  assert.equal(await w.safe.open(), true);
  assert.deepEqual(w.backend.sealedKey, sealed);
  assert.equal(w.backend.named('seal').length, 1);
  await w.safe.shut();
  // A key id left behind with nothing sealed and no items is forgotten.
  const x = world({ storage: memoryStorage({ 'quorins.safeKey': JSON.stringify({ id: 'abcdefghijkl', born: 5 }) }) });
  await x.safe.ready;
  assert.equal(x.safe.hasKey(), false);
  for (const v of [w, x]) v.safe.stop();
});

test('an item whose record claims more than 64 KiB has no header and is not read past its head', async () => {
  const w = world();
  await w.safe.ready;
  await w.safe.put([fileOf(pattern(10), 'fine.txt')]);
  const odd = 'odd_item_0123456789';
  const head = new Uint8Array(64);
  head.set(Buffer.from('QSAFE1'));
  new DataView(head.buffer).setUint32(6, 65537);
  w.backend.items.set(odd, head);
  await w.safe.shut();
  await w.safe.open();
  assert.deepEqual(w.safe.list().map((it) => it.name), ['fine.txt']);
  assert.equal(w.safe.count(), 2);
  assert.deepEqual(w.backend.named('read').filter(([id]) => id === odd), [[odd, 0, 10]]);
  await assert.rejects(w.safe.takeOut(odd), { message: SAFE_TEXTS.noHeader });
  w.safe.stop();
});

test("the brain's fact: none before the safe has a key or items, then its count and whether it is open", async () => {
  const w = world();
  await w.safe.ready;
  assert.equal(w.safe.fact(), null);
  await w.safe.open();
  assert.deepEqual(w.safe.fact(), { count: 0, open: true });
  await w.safe.put([fileOf(pattern(10), 'a.txt')]);
  await w.safe.shut();
  assert.deepEqual(w.safe.fact(), { count: 1, open: false });
});
