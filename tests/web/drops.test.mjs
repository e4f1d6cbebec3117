// Sealed drops against the fake relay's HTTP /drop (tests/fakes/relay.mjs) and Python's
// `cryptography` (tests/web/fixtures/drop_peer.py) as the other end of the sealing, both ways;
// the upload's and download's waits run on the fake clock, the HTTP calls for real. Also the
// desktop and browser sinks, and the small helpers the chat shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes, createHash } from 'node:crypto';
import { resolveObjectURL } from 'node:buffer';
import { fileURLToPath } from 'node:url';
import { WebSocket } from 'ws';
import { makeCtx } from './support/fakes.mjs';
import { startRelay } from '../fakes/relay.mjs';
import {
  attachmentDropId, createFileSink, DROP_TEXTS, routeSink, saveBlob, dropDownload, dropUpload, fitWithin, PIECE, risky, SEALED_PIECE,
  sealedSize, sizeText,
} from '../../web/js/drops/sink.js';

const PEER = fileURLToPath(new URL('./fixtures/drop_peer.py', import.meta.url));
const python = (req) => JSON.parse(execFileSync('python3', [PEER], { input: JSON.stringify(req), encoding: 'utf8', maxBuffer: 64 << 20 }));
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
const bytesOf = async (blob) => Buffer.from(await blob.arrayBuffer());

/** A relay key greeted on the fake relay. */
async function account(relay) {
  const key = randomBytes(24).toString('hex');
  const ws = new WebSocket(relay.url);
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const hi = new Promise((resolve) => ws.once('message', resolve));
  ws.send(JSON.stringify({ t: 'hello', key, bot: 'pip', pub: '' }));
  await hi;
  return { key, id: relay.idOf(key), ws };
}

/** Two linked friends on a fresh fake relay; everything is closed after fn. */
async function withFriends(fn) {
  const relay = await startRelay();
  const a = await account(relay);
  const b = await account(relay);
  const code = relay.codeOf(a.key);
  const linked = new Promise((resolve) => a.ws.once('message', resolve));
  b.ws.send(JSON.stringify({ t: 'join', code }));
  await linked;
  try {
    await fn({ relay, a, b, ctx: makeCtx() });
  } finally {
    a.ws.close();
    b.ws.close();
    await relay.stop();
  }
}

/**
 * Runs a transfer whose waits are on the fake clock: each wait is recorded and passed at once.
 * Answers {value} or {error}, and the waits in ms.
 */
async function onClock(ctx, work) {
  const waits = [];
  const timers = { ...ctx.timers, setTimeout: (fn, ms) => { waits.push(ms); return ctx.timers.setTimeout(fn, ms); } };
  let over = false;
  const p = work(timers).then((value) => ({ value }), (error) => ({ error })).finally(() => { over = true; });
  while (!over) {
    await new Promise((r) => setTimeout(r, 2));
    if (ctx.fake.clock.pending()) ctx.fake.clock.advance(waits.at(-1));
  }
  return { ...(await p), waits };
}

const upload = (relay, from, to, blob, extra = {}) => ({
  base: relay.base, key: from.key, to: to.id, blob, kind: 'file', fetch, crypto: globalThis.crypto, ...extra,
});
const download = (relay, who, att, extra = {}) => ({ base: relay.base, key: who.key, att, fetch, crypto: globalThis.crypto, ...extra });
const dropOf = (relay, id) => relay.drops().find((d) => d.id === id);

test('sizes, risky names and the saved attachment id read as the chat needs them', () => {
  for (const [n, text] of [[0, '0 bytes'], [1023, '1023 bytes'], [1024, '1 KB'], [1048575, '1024 KB'],
    [1048576, '1.0 MB'], [10485759, '10.0 MB'], [10485760, '10 MB'], [104857600, '100 MB']]) {
    assert.equal(sizeText(n), text, String(n));
  }
  for (const [name, yes] of [['setup.EXE', true], ['run.sh', true], ['game.AppImage', true], ['app.desktop', true],
    ['x.deb', true], ['x.rpm', true], ['x.run', true], ['x.flatpakref', true], ['tool.jar', true],
    ['photo.jpg', false], ['notes.txt', false], ['archive.tar.gz', false], ['desktop.png', false], ['sh', false]]) {
    assert.equal(risky(name), yes, name);
  }
  // The native side takes drop ids of 16 to 64 letters, digits, "-" and "_": short cids are padded.
  for (const [cid, id] of [['abcdefgh', 'msg-abcdefgh____'], ['abcdefghijk', 'msg-abcdefghijk_'],
    ['abcdefghijkl', 'msg-abcdefghijkl'], ['A'.repeat(40), `msg-${'A'.repeat(36)}`]]) {
    assert.equal(attachmentDropId(cid), id);
    assert.match(attachmentDropId(cid), /^[A-Za-z0-9_-]{16,64}$/);
  }
  for (const [size, sealed] of [[0, 0], [1, 29], [PIECE, SEALED_PIECE], [PIECE + 1, PIECE + 1 + 56]]) assert.equal(sealedSize(size), sealed);
  for (const [w, h, side, fit] of [[3000, 2000, 1600, [1600, 1067]], [2000, 3000, 1600, [1067, 1600]], [800, 600, 1600, [800, 600]],
    [3000, 2000, 24, [24, 16]], [1, 5000, 24, [1, 24]]]) {
    assert.deepEqual(fitWithin(w, h, side), fit, `${w}x${h} in ${side}`);
  }
});

test('a drop sealed here opens in Python, and one sealed in Python downloads here (additional data "id:i")', async () => {
  await withFriends(async ({ relay, a, b, ctx }) => {
    const plain = randomBytes(2 * PIECE + 12345);
    const progress = [];
    const places = [];
    const place = await dropUpload(upload(relay, a, b, new Blob([plain]), {
      kind: 'photo', timers: ctx.timers, onProgress: (f) => progress.push(f), onPlace: (p) => places.push(p),
    }));
    assert.match(place.id, /^[0-9a-f]{24}$/);
    assert.match(place.k, /^[A-Za-z0-9_-]{43}$/);
    assert.deepEqual(places, [place]);
    const held = dropOf(relay, place.id);
    assert.equal(held.kind, 'photo');
    assert.equal(held.size, sealedSize(plain.length));
    assert.equal(held.bytes.length, sealedSize(plain.length));
    assert.deepEqual(progress, [SEALED_PIECE / held.size, 2 * SEALED_PIECE / held.size, 1, 1]);
    const opened = python({ op: 'open', id: place.id, k: place.k, sealed: held.bytes.toString('base64') });
    assert.equal(opened.pieces, 3);
    assert.equal(opened.swapped_fails, true, 'a piece is bound to its index');
    assert.equal(sha(Buffer.from(opened.plain, 'base64')), sha(plain));
    // The friend downloads it; the uploader may too.
    for (const who of [b, a]) {
      const blob = await dropDownload(download(relay, who, { id: place.id, k: place.k, size: plain.length, type: 'image/jpeg' }, { timers: ctx.timers }));
      assert.equal(blob.type, 'image/jpeg');
      assert.equal(sha(await bytesOf(blob)), sha(plain));
    }

    // The other way: Python seals, the fake relay holds it, the page opens it.
    const other = randomBytes(PIECE + 7);
    const newRes = await fetch(`${relay.base}/drop/new?to=${b.id}&size=${sealedSize(other.length)}&kind=file`, { method: 'POST', headers: { 'X-Quorins-Key': a.key } });
    const { id } = await newRes.json();
    const sealed = python({ op: 'seal', id, plain: other.toString('base64') });
    const bytes = Buffer.from(sealed.sealed, 'base64');
    for (let at = 0; at < bytes.length; at += SEALED_PIECE) {
      const put = await fetch(`${relay.base}/drop/${id}?at=${at}`, { method: 'PUT', headers: { 'X-Quorins-Key': a.key }, body: bytes.subarray(at, at + SEALED_PIECE) });
      assert.equal(put.status, 200);
    }
    const got = await dropDownload(download(relay, b, { id, k: sealed.k, size: other.length, type: '' }, { timers: ctx.timers }));
    assert.equal(got.type, 'application/octet-stream');
    assert.equal(sha(await bytesOf(got)), sha(other));
  });
});

test('edges of the upload: 0 bytes sends no piece, one exact piece, 409 with the whole size is done', async () => {
  await withFriends(async ({ relay, a, b, ctx }) => {
    const cases = [
      { name: '0 bytes', size: 0, puts: 0 },
      { name: 'exactly 1 MiB', size: PIECE, puts: 1 },
      { name: '409 with the sealed size', size: 3000, puts: 1, before: () => relay.failNext(409, { body: { have: sealedSize(3000) } }) },
    ];
    for (const c of cases) {
      relay.http.length = 0;
      const progress = [];
      const place = await dropUpload(upload(relay, a, b, new Blob([randomBytes(c.size)]), {
        timers: ctx.timers, onProgress: (f) => progress.push(f), onPlace: () => c.before?.(),
      }));
      assert.match(place.id, /^[0-9a-f]{24}$/, c.name);
      assert.equal(relay.http.filter((h) => h.method === 'PUT').length, c.puts, c.name);
      assert.equal(progress.at(-1), 1, c.name);
      assert.equal(dropOf(relay, place.id).size, sealedSize(c.size), c.name);
    }
  });
});

test('failures wait 2, 4, 8, 16, 16, 16 s, then "The connection dropped." with the placement; refusals end at once', async () => {
  await withFriends(async ({ relay, a, b, ctx }) => {
    const cases = [
      { status: 500, times: 7, waits: [2000, 4000, 8000, 16000, 16000, 16000], error: DROP_TEXTS.dropped },
      { status: 429, times: 6, waits: [2000, 4000, 8000, 16000, 16000, 16000], error: null },
      { status: 503, times: 2, waits: [2000, 4000], error: null },
      { status: 403, times: 1, waits: [], error: 'The relay had a problem.' },
      { status: 400, times: 1, waits: [], error: 'Too big for today.', body: { error: 'Too big for today.' } },
      { status: 413, times: 1, waits: [], error: "That didn't go. Try again.", body: {} },
    ];
    // Progress starts the count over: four failures before each of two pieces are not eight.
    const two = randomBytes(PIECE + 10);
    const spaced = await onClock(ctx, (timers) => dropUpload(upload(relay, a, b, new Blob([two]), {
      timers, onPlace: () => relay.failNext(500, { times: 4 }), onProgress: (f) => { if (f < 1) relay.failNext(500, { times: 4 }); },
    })));
    assert.equal(spaced.error, undefined);
    assert.deepEqual(spaced.waits, [2000, 4000, 8000, 16000, 2000, 4000, 8000, 16000]);
    for (const c of cases) {
      const plain = randomBytes(5000);
      const places = [];
      // The drop is made first; then its PUTs meet the failures.
      const { value, error, waits } = await onClock(ctx, (timers) => dropUpload(upload(relay, a, b, new Blob([plain]), {
        timers, onPlace: (pl) => { places.push(pl); relay.failNext(c.status, { times: c.times, body: c.body }); },
      })));
      assert.deepEqual(waits, c.waits, `${c.status} x${c.times}`);
      if (c.error) {
        assert.equal(error?.message, c.error, `${c.status}`);
        assert.equal(error.status, c.error === DROP_TEXTS.dropped ? 0 : c.status);
        assert.deepEqual(error.place, places[0], 'the placement travels with the error');
      } else {
        assert.equal(error, undefined, `${c.status} x${c.times}: ${error?.message}`);
        const opened = python({ op: 'open', id: value.id, k: value.k, sealed: dropOf(relay, value.id).bytes.toString('base64') });
        assert.equal(sha(Buffer.from(opened.plain, 'base64')), sha(plain));
      }
    }
  });
});

test('resuming: a good /have goes on in the same drop; a failed one, or one inside a piece, starts over', async () => {
  await withFriends(async ({ relay, a, b, ctx }) => {
    const plain = randomBytes(2 * PIECE + 99);
    const blob = new Blob([plain]);
    /** A drop stopped after its first piece: the placement that came with the abort. */
    const stoppedDrop = async () => {
      const stop = new AbortController();
      const e = await dropUpload(upload(relay, a, b, blob, {
        timers: ctx.timers, signal: stop.signal, onProgress: (f) => { if (f < 1) stop.abort(); },
      })).catch((x) => x);
      assert.equal(e.name, 'AbortError');
      assert.equal(e.message, 'stopped');
      assert.equal(dropOf(relay, e.place.id).have, SEALED_PIECE);
      return e.place;
    };
    const cases = [
      { name: 'good /have', same: true },
      { name: 'failed /have', same: false, before: () => relay.failNext(500) },
      { name: '/have inside a piece', same: false, before: () => relay.failNext(200, { body: { have: SEALED_PIECE + 1000 } }) },
      // The /have is good; the first PUT after it answers a have in the middle of a piece.
      { name: 'a PUT answering a have inside a piece', same: false, afterHave: () => relay.failNext(409, { body: { have: 500 } }) },
    ];
    for (const c of cases) {
      const place = await stoppedDrop();
      relay.http.length = 0;
      c.before?.();
      const { value, error } = await onClock(ctx, (timers) => dropUpload(upload(relay, a, b, blob, {
        timers, on: place, onPlace: (p) => { if (p.id === place.id) c.afterHave?.(); },
      })));
      assert.equal(error, undefined, `${c.name}: ${error?.message}`);
      assert.equal(value.id === place.id, c.same, `${c.name}: the same drop`);
      assert.equal(value.k === place.k, c.same, `${c.name}: the same key`);
      assert.equal(relay.http.some((h) => h.method === 'POST' && h.path === '/drop/new'), !c.same, `${c.name}: a new drop`);
      if (c.same) {
        const ats = relay.http.filter((h) => h.method === 'PUT').map((h) => h.path);
        assert.deepEqual(ats, [`/drop/${place.id}`, `/drop/${place.id}`], 'only the missing pieces');
      }
      const opened = python({ op: 'open', id: value.id, k: value.k, sealed: dropOf(relay, value.id).bytes.toString('base64') });
      assert.equal(sha(Buffer.from(opened.plain, 'base64')), sha(plain), c.name);
    }
  });
});

test('downloads: 404 is "That file has expired." without a retry; files live 7 days, photos 30; a cut stream resumes', async () => {
  await withFriends(async ({ relay, a, b, ctx }) => {
    const plain = randomBytes(2 * PIECE + 5);
    const up = async (kind) => {
      const p = await dropUpload(upload(relay, a, b, new Blob([plain]), { kind, timers: ctx.timers }));
      return { ...p, size: plain.length, type: 'application/pdf' };
    };
    const file = await up('file');
    const photo = await up('photo');
    const get = (att, extra) => onClock(ctx, (timers) => dropDownload(download(relay, b, att, { timers, ...extra })));

    // Cut after a piece and a half: the rest comes with a range from there.
    relay.http.length = 0;
    relay.shapeNext({ cut: SEALED_PIECE + SEALED_PIECE / 2 });
    const cut = await get(file);
    assert.equal(sha(await bytesOf(cut.value)), sha(plain));
    assert.deepEqual(cut.waits, [2000]);
    assert.deepEqual(relay.http.map((h) => h.range), [null, `bytes=${SEALED_PIECE + SEALED_PIECE / 2}-`]);
    // A relay that ignores the range after a cut sends it all again: taken from the start.
    relay.shapeNext({ cut: SEALED_PIECE + 10 });
    relay.shapeNext({ noRange: true });
    const whole = await get(file);
    assert.equal(sha(await bytesOf(whole.value)), sha(plain));
    // A relay sending more than the sealed size and never ending: the download stops at the size.
    relay.shapeNext({ extra: 5000 });
    const long = await get(file);
    assert.equal(sha(await bytesOf(long.value)), sha(plain));
    // Not whole yet (425), busy (429), down (502): asked again.
    relay.failNext(425);
    relay.failNext(429);
    relay.failNext(502);
    assert.deepEqual((await get(file)).waits, [2000, 4000, 8000]);
    // Seven failures in all end it, progress or not.
    relay.failNext(500, { times: 7 });
    const dropped = await get(file);
    assert.equal(dropped.error?.message, DROP_TEXTS.dropped);

    relay.ageDrops(8 * 86400000);
    relay.http.length = 0;
    const gone = await get(file);
    assert.equal(gone.error?.message, DROP_TEXTS.expired);
    assert.equal(gone.error.gone, true);
    assert.deepEqual(gone.waits, []);
    assert.equal(relay.http.length, 1, 'no retry after 404');
    assert.equal(sha(await bytesOf((await get(photo)).value)), sha(plain), 'a photo lives on');
    relay.ageDrops(23 * 86400000);
    assert.equal((await get(photo)).error?.message, DROP_TEXTS.expired);
  });
});

test('downloads that cannot be opened: a bad id or key, a tampered piece, the wrong key; an abort stops the wait', async () => {
  await withFriends(async ({ relay, a, b, ctx }) => {
    const plain = randomBytes(PIECE + 1);
    const p = await dropUpload(upload(relay, a, b, new Blob([plain]), { timers: ctx.timers }));
    const att = { ...p, size: plain.length, type: 'text/plain' };
    const other = await dropUpload(upload(relay, a, b, new Blob([plain]), { timers: ctx.timers }));
    const held = relay.state.drops.get(p.id);
    const cases = [
      { name: 'short id', att: { ...att, id: att.id.slice(1) } },
      { name: 'upper-case id', att: { ...att, id: att.id.toUpperCase() } },
      { name: 'short key', att: { ...att, k: att.k.slice(1) } },
      { name: 'the wrong key', att: { ...att, k: other.k } },
      { name: 'size not whole', att: { ...att, size: 1.5 } },
      { name: 'a tampered second piece', att, before: () => { held.parts[1] = Buffer.from(held.parts[1]); held.parts[1][20] ^= 1; } },
    ];
    for (const c of cases) {
      c.before?.();
      const e = await dropDownload(download(relay, b, c.att, { timers: ctx.timers })).catch((x) => x);
      assert.equal(e.message, DROP_TEXTS.cantOpen, c.name);
    }
    // A stranger to the drop is refused with the relay's words.
    const c = await account(relay);
    const e = await dropDownload(download(relay, c, { ...other, size: plain.length }, { timers: ctx.timers })).catch((x) => x);
    assert.equal(e.message, "That isn't yours.");
    assert.equal(e.status, 403);
    c.ws.close();
    // Stopped while waiting to try again.
    relay.failNext(500);
    const stop = new AbortController();
    const waiting = dropDownload(download(relay, b, { ...other, size: plain.length }, {
      timers: { ...ctx.timers, setTimeout: (fn, ms) => { queueMicrotask(() => stop.abort()); return ctx.timers.setTimeout(fn, ms); } },
      signal: stop.signal,
    }));
    const stoppedErr = await waiting.catch((x) => x);
    assert.equal(stoppedErr.name, 'AbortError');
  });
});

test('the desktop sink writes through the drop commands, in a person window into their folder; the browser keeps it', async () => {
  const cases = [
    { label: 'main', initial: {}, folder: null },
    { label: 'p2', initial: {}, folder: 'Person 2' },
    { label: 'p3', initial: { 'quorins.p3.theirName': 'Ana' }, folder: 'Ana' },
  ];
  for (const c of cases) {
    const ctx = makeCtx({ label: c.label, initial: c.initial, answers: { drop_open: 1048576, drop_done: '/home/x/Pictures/Quorins/cat.jpg' } });
    ctx.theirName = () => ctx.store.get('theirName') || (ctx.personWindow ? `Person ${ctx.personWindow.slice(1)}` : 'Person 1');
    createFileSink(ctx);
    const id = attachmentDropId('abcdefgh');
    const w = await ctx.fileSink().open(id, { name: 'cat.jpg', type: 'image/jpeg', size: 3 });
    assert.equal(w.have, 1048576);
    await w.write(new Uint8Array([1, 2, 3]), 1048576);
    assert.equal(await w.done(), '/home/x/Pictures/Quorins/cat.jpg');
    const calls = ctx.fake.invoke.calls.map(([cmd, args, opts]) => [cmd, cmd === 'drop_write' ? [...args] : args, opts?.headers ?? null]);
    assert.deepEqual(calls, [
      ...(c.folder ? [['person_folder', { name: c.folder }, null]] : []),
      ['drop_open', { id, name: 'cat.jpg', kind: 'image/jpeg' }, null],
      ['drop_write', [1, 2, 3], { id, at: '1048576' }],
      ['drop_done', { id }, null],
    ], c.label);
    assert.equal(ctx.fileSink().max, 64_000_000_000);
  }
  // A failed command is its failure text.
  const ctx = makeCtx({ answers: { drop_open: () => Promise.reject('bad id') } });
  createFileSink(ctx);
  assert.equal((await ctx.fileSink().open('short', { name: 'x', type: '' }).catch((e) => e)).message, 'bad id');

  const web = makeCtx();
  web.inApp = false;
  web.win.URL = URL;
  createFileSink(web);
  const sink = web.fileSink();
  assert.equal(sink.max, 300_000_000);
  const w = await sink.open('selfie-abc123456789', { name: 'a.txt', type: 'text/plain', size: 5 });
  assert.equal(w.have, 0);
  await w.write(new TextEncoder().encode('he'), 0);
  await w.write(new TextEncoder().encode('llo'), 2);
  const blob = resolveObjectURL(await w.done());
  assert.equal(blob.type, 'text/plain');
  assert.equal(await blob.text(), 'hello');
  assert.equal(web.fake.invoke.calls.length, 0);
});

/** A sink in memory that notes what it was asked: {opened: [[id, file]], pieces: [[at, bytes]]}. */
function memorySink(have = 0, where = '/home/x/Pictures/Quorins/a.jpg') {
  const sink = {
    max: 5_000_000, opened: [], pieces: [],
    async open(id, file) {
      sink.opened.push([id, file]);
      return { have, write: async (bytes, at) => { sink.pieces.push([at, [...bytes]]); }, done: async () => where };
    },
  };
  return sink;
}

test('picture covers: a fresh image gets a cover (and a preview while one is due); a resumed or huge one passes through', async () => {
  const ctx = makeCtx();
  const drawn = [];
  ctx.win.createImageBitmap = async () => ({ width: 1600, height: 800, close() {} });
  const realCreate = ctx.win.document.createElement.bind(ctx.win.document);
  ctx.win.document.createElement = (tag) => {
    if (tag !== 'canvas') return realCreate(tag);
    const c = { width: 0, height: 0 };
    c.getContext = () => ({ fillRect() {}, drawImage: (...a) => drawn.push([c.width, c.height, ...a.slice(1)]) });
    c.toDataURL = (type, q) => `data:image/jpeg;base64,${c.width}x${c.height}q${q}`;
    return c;
  };
  createFileSink(ctx);
  const covers = ctx.pictureCovers;
  const cases = [
    { what: 'fresh photo', have: 0, file: { name: 'a.jpg', type: 'image/jpeg', size: 3 }, due: false, cover: 'data:image/jpeg;base64,160x160q0.72', preview: '' },
    { what: 'due photo', have: 0, file: { name: 'b.jpg', type: 'image/jpeg', size: 3 }, due: true, cover: 'data:image/jpeg;base64,160x160q0.72', preview: 'data:image/jpeg;base64,720x360q0.8' },
    { what: 'resumed photo', have: 2, file: { name: 'c.jpg', type: 'image/jpeg', size: 3 }, due: false, cover: '', preview: '' },
    { what: '40 MB photo', have: 0, file: { name: 'd.jpg', type: 'image/jpeg', size: 40_000_000 }, due: false, cover: '', preview: '' },
    { what: 'a pdf', have: 0, file: { name: 'e.pdf', type: 'application/pdf', size: 3 }, due: false, cover: '', preview: '' },
  ];
  const { withPictureCovers } = await import('../../web/js/drops/sink.js');
  for (const c of cases) {
    if (c.due) ctx.pictureDue(); else covers.clearDue();
    const inner = memorySink(c.have);
    const w = await withPictureCovers(ctx, inner).open('x'.repeat(24), c.file);
    assert.equal(w.have, c.have, c.what);
    await w.write(new Uint8Array([1, 2, 3]), c.have);
    assert.equal(await w.done(), '/home/x/Pictures/Quorins/a.jpg', c.what);
    assert.deepEqual(inner.pieces, [[c.have, [1, 2, 3]]], c.what);
    assert.equal(covers.cover(c.file.name, c.file.size), c.cover, c.what);
    assert.equal(covers.preview(c.file.name, c.file.size), c.preview, c.what);
  }
  // The 1600x800 picture covers the square: scaled to 320x160, centred.
  assert.deepEqual(drawn[0], [160, 160, -80, 0, 320, 160]);
  // A picture that does not decode leaves an empty cover, and the file is still saved.
  ctx.win.createImageBitmap = async () => { throw new Error('not a picture'); };
  const w = await withPictureCovers(ctx, memorySink()).open('y'.repeat(24), { name: 'f.png', type: 'image/png', size: 1 });
  await w.write(new Uint8Array([9]), 0);
  assert.equal(await w.done(), '/home/x/Pictures/Quorins/a.jpg');
  assert.equal(covers.cover('f.png', 1), '');
});

test('the router hands "safe" and "pics" to their owners when they exist; saveBlob writes in half-MiB pieces under a fresh id', async () => {
  const ctx = makeCtx();
  const plainSink = memorySink();
  const safeSink = memorySink(0, 'safe');
  const picSink = memorySink(0, 'pics');
  const route = routeSink(ctx, plainSink);
  const whereOf = async (kind) => (await (await route.open('z'.repeat(24), { name: 'n', size: 1, kind })).done());
  assert.deepEqual([await whereOf('safe'), await whereOf('pics'), await whereOf('selfie')], ['/home/x/Pictures/Quorins/a.jpg', '/home/x/Pictures/Quorins/a.jpg', '/home/x/Pictures/Quorins/a.jpg']);
  ctx.safe = { sink: safeSink };
  ctx.room = { photos: { sink: picSink } };
  assert.deepEqual([await whereOf('safe'), await whereOf('pics'), await whereOf(undefined)], ['safe', 'pics', '/home/x/Pictures/Quorins/a.jpg']);

  const saved = makeCtx();
  const sink = memorySink(524288, '/home/x/Pictures/Quorins/Selfie.jpg');
  saved.fileSink = () => sink;
  saved.random = () => 0.5;
  const bytes = new Uint8Array(1_200_000).map((_, i) => i % 251);
  const where = await saveBlob(saved, new Blob([bytes], { type: 'image/jpeg' }), 'Selfie.jpg');
  assert.equal(where, '/home/x/Pictures/Quorins/Selfie.jpg');
  const [[id, file]] = sink.opened;
  assert.match(id, /^selfie-[0-9a-z]+i{6}$/);
  assert.deepEqual(file, { name: 'Selfie.jpg', type: 'image/jpeg', size: 1_200_000 });
  // From what the sink already has on: 524,288 and 1,048,576, the last piece shorter.
  assert.deepEqual(sink.pieces.map(([at, b]) => [at, b.length]), [[524288, 524288], [1048576, 151424]]);
  assert.deepEqual(sink.pieces[1][1].slice(0, 3), [...bytes.slice(1048576, 1048579)]);
});
