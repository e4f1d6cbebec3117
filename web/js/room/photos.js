// The room's picture store: the large copies (480 px wide) of the person's pictures, kept in a
// browser database per person, with a small memory cache in front. A device that lacks a large
// copy asks the person's other devices for it (own-device values of kind "pics"); a device that
// has it answers with one "pictures.json" file over the device pipe.
//
// createRoomPhotos(ctx, room) sets room.photos = {ready (promise), isReady(), has(id), peek(id),
// put(id, copy), drop(id), load(ids), get(id), missing(), nudge({opened}), on(msg), sink,
// forget(), onChange(fn)} and room.clearPhotos() (forget). It takes the own-device kind "pics".
//
// Messages {kind: "pics", op, from (pipe id), to, ref (10 base-36 characters), ids}:
//   "hi" (a device started: fetch), "want" (ids, at most 30), "none" (nothing to give).
// Answer file "pictures.json" {ref, got: [{id, src}], later: [ids that did not fit]}.
//
// Reads, when called: ctx.win.indexedDB (at start), ctx.win.navigator (storage, connection),
// ctx.friends (self), ctx.pipe (me, devices, send), ctx.store ("roomBig:" + id: legacy copies,
// "roomView"), ctx.personWindow; of the room: rec(), render().
import { MAX_PICTURES } from './geometry.js';
import { wallPictures } from './record.js';
import { deleteDb, openTableDb, tableOp } from '../page/idb.js';

export const PHOTOS = {
  db: 'quorins-room-photos',
  version: 1,
  table: 'big',
  cache: 150, // copies held in memory, the wall's besides
  newest: 12, // album pictures that count as on the wall
  perAsk: 30, // ids in one request
  maxCopy: 1_500_000, // characters of one copy, sent or taken
  perFile: 4_000_000, // characters of copies in one answer file (its first copy always)
  maxFile: 8_000_000, // bytes of an answer file taken
  hiAfter: 5000,
  nudgeAfter: 2500,
  openedAfter: 200,
  // Another look for devices when the roll call found none while copies are missing: a device
  // that just joined may not have answered yet.
  lookAgain: [10000, 30000, 90000],
  every: 600_000,
  answerWait: 150_000,
};

export const PHOTO_ID = /^[a-z]:?[A-Za-z0-9:_-]{1,47}$/;
export const PHOTO_COPY = /^data:image\/(jpeg|png|webp);base64,[A-Za-z0-9+/]+=*$/;
const DEV_ID = /^[A-Za-z0-9_-]{11}$/;
const REF = /^[0-9a-z]{10}$/;
const REF_CHARS = 10;
const LEGACY = 'roomBig:';

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';

/** The database of a window: the main one's, or the person's ("p2", "p3"). */
export const photosDbName = (person) => (person ? `${PHOTOS.db}-${person}` : PHOTOS.db);

/** An album picture: a "pic" not taken out for good. */
const inAlbum = (t) => isRecord(t) && t.k === 'pic' && t.al?.a !== '-';

/** The record's album pictures, newest first. */
export function albumPictures(record) {
  if (!isRecord(record?.it)) return [];
  return Object.entries(record.it).filter(([, t]) => inAlbum(t))
    .sort((x, y) => (y[1].t ?? 0) - (x[1].t ?? 0)).map(([id]) => id);
}

/** What the cache never lets go: the hung pictures, the frame's and the newest album pictures. */
export function wallSet(record, arrangement) {
  const out = new Set();
  if (!isRecord(record?.it)) return out;
  for (const id of wallPictures(record, arrangement, MAX_PICTURES)) out.add(id);
  const framed = record.lk?.frame?.p;
  if (isText(framed)) out.add(framed);
  for (const id of albumPictures(record).slice(0, PHOTOS.newest)) out.add(id);
  return out;
}

/** Copies into one answer: in order while they fit the budget (the first always), the rest later. */
export function packAnswer(entries, budget = PHOTOS.perFile) {
  const got = [];
  const later = [];
  let total = 0;
  for (const e of entries) {
    if (!got.length || total + e.src.length <= budget) {
      got.push(e);
      total += e.src.length;
    } else later.push(e.id);
  }
  return { got, later };
}

/** A whole text as the pipe reads a file: in the slices it asks for. */
function textFile(name, type, text) {
  const bytes = new TextEncoder().encode(text);
  return {
    name, type, size: bytes.length,
    slice: (a, b) => ({ arrayBuffer: async () => bytes.slice(a, b).buffer }),
  };
}

export function createRoomPhotos(ctx, room) {
  const store = ctx.store;
  const timers = ctx.timers;
  const name = photosDbName(ctx.personWindow);
  const cache = new Map(); // id -> copy, oldest first
  const stored = new Set();
  const waits = new Map(); // ref -> {to, finish(answer | null)}
  const listeners = new Set();
  let db = null;
  let ready = false;
  let gone = false;
  let fetching = false;
  let due = null; // {timer, opened}
  let looks = 0; // roll calls in a row that found no other device
  let every = null;
  let answers = Promise.resolve();

  const idb = () => ctx.win?.indexedDB ?? null;
  // Every request waits for the database to open: a copy put early is not lost.
  const run = async (mode, make) => { await opening; return tableOp(db, PHOTOS.table, mode, make); };
  const record = () => room.rec?.() ?? null;
  const me = () => ctx.pipe?.me ?? null;
  const arrangement = () => (store.get('roomView') === 'phone' ? 'phone' : 'desk');
  const albumIds = () => albumPictures(record());
  const wall = () => wallSet(record(), arrangement());

  function legacy(id) {
    if (!isText(id)) return '';
    const v = store.get(LEGACY + id);
    return isText(v) && PHOTO_COPY.test(v) ? v : '';
  }

  // ---- the memory cache ----

  function remember(id, copy) {
    cache.delete(id);
    cache.set(id, copy);
    if (cache.size <= PHOTOS.cache) return;
    const keep = wall();
    for (const k of cache.keys()) {
      if (cache.size <= PHOTOS.cache) break;
      if (k !== id && !keep.has(k)) cache.delete(k);
    }
  }

  function peek(id) {
    const copy = cache.get(id);
    if (copy === undefined) return '';
    cache.delete(id);
    cache.set(id, copy);
    return copy;
  }

  // ---- keeping ----

  const write = async (id, copy) => !gone && (await run('readwrite', (s) => s.put(copy, id))).ok;

  async function put(id, copy) {
    if (gone || !isText(id) || !isText(copy) || !copy) return false;
    remember(id, copy);
    stored.add(id);
    return write(id, copy);
  }

  async function drop(id) {
    if (!isText(id)) return;
    cache.delete(id);
    stored.delete(id);
    store.remove(LEGACY + id);
    await run('readwrite', (s) => s.delete(id));
  }

  /** Reads stored copies into the cache; answers how many came. A missing record is no longer stored. */
  async function load(ids) {
    let n = 0;
    for (const id of Array.isArray(ids) ? ids : []) {
      if (!stored.has(id) || cache.has(id)) continue;
      const r = await run('readonly', (s) => s.get(id));
      if (!r.ok) continue;
      if (isText(r.value) && r.value) { remember(id, r.value); n += 1; } else stored.delete(id);
    }
    return n;
  }

  /** The large copy held here (cache, database, legacy value), else ''. Leaves the cache as it is. */
  async function large(id) {
    const hot = cache.get(id);
    if (hot) return hot;
    if (stored.has(id)) {
      const r = await run('readonly', (s) => s.get(id));
      if (r.ok && isText(r.value) && r.value) return r.value;
    }
    return legacy(id);
  }

  async function get(id) {
    if (!isText(id)) return '';
    const hot = peek(id);
    if (hot) return hot;
    if (stored.has(id)) {
      const r = await run('readonly', (s) => s.get(id));
      if (r.ok && isText(r.value) && r.value) { remember(id, r.value); return r.value; }
    }
    const old = legacy(id);
    if (old) return old;
    const small = record()?.it?.[id]?.pic;
    return isText(small) ? small : '';
  }

  const missing = () => albumIds().filter((id) => !stored.has(id) && !legacy(id));

  function changed() {
    const draw = () => { try { room.render?.(); } catch { /* the next render draws it */ } };
    draw();
    load([...wall()]).then((n) => { if (n) draw(); }, () => {});
    for (const fn of [...listeners]) { try { fn(); } catch { /* the listener's own trouble */ } }
  }

  // ---- between devices ----

  function metered() {
    const c = ctx.win?.navigator?.connection;
    return !!c && (c.saveData === true || c.type === 'cellular');
  }

  async function post(value) {
    const f = ctx.friends;
    if (gone || !me() || typeof f?.self !== 'function') return false;
    try { return (await f.self({ kind: 'pics', from: me(), ...value })) === true; } catch { return false; }
  }

  function newRef() {
    let s = '';
    for (let i = 0; i < REF_CHARS; i++) s += Math.floor(ctx.random() * 36).toString(36);
    return s;
  }

  /** Asks one device for ids: its answer {got, later}, or null when none came in time. */
  function want(to, ids) {
    const ref = newRef();
    return new Promise((resolve) => {
      const w = { to, timer: null };
      w.finish = (answer) => {
        if (waits.get(ref) !== w) return;
        waits.delete(ref);
        timers.clearTimeout(w.timer);
        resolve(answer);
      };
      w.timer = timers.setTimeout(() => w.finish(null), PHOTOS.answerWait);
      waits.set(ref, w);
      post({ op: 'want', to, ref, ids }).then((sent) => { if (!sent) w.finish(null); });
    });
  }

  async function fetchMissing(opened) {
    if (fetching || !ready || gone || !missing().length || (metered() && !opened)) return;
    fetching = true;
    try {
      const pipe = ctx.pipe;
      const list = typeof pipe?.devices === 'function' ? await pipe.devices() : [];
      const others = (Array.isArray(list) ? list : []).filter((dev) => isText(dev?.id) && DEV_ID.test(dev.id) && dev.id !== me());
      if (!others.length) {
        if (looks < PHOTOS.lookAgain.length && !gone) nudgeIn(PHOTOS.lookAgain[looks++], opened);
        return;
      }
      looks = 0;
      for (const dev of others) {
        const asked = new Set();
        for (;;) {
          const ids = missing().filter((id) => !asked.has(id)).slice(0, PHOTOS.perAsk);
          if (!ids.length) break;
          for (const id of ids) asked.add(id);
          const answer = await want(dev.id, ids);
          if (!answer || gone || (metered() && !opened)) return;
          // Only an answer that brought copies kept here has its "later" asked again, so every
          // round ends with fewer pictures missing.
          if (answer.got.length) for (const id of answer.later) asked.delete(id);
        }
      }
    } catch {
      // The next nudge or the timer tries again.
    } finally {
      fetching = false;
    }
  }

  function nudge(opts = {}) {
    if (gone) return;
    const opened = opts?.opened === true || due?.opened === true;
    looks = 0;
    nudgeIn(opened ? PHOTOS.openedAfter : PHOTOS.nudgeAfter, opened);
  }

  function nudgeIn(ms, opened) {
    if (due) timers.clearTimeout(due.timer);
    const d = { opened, timer: null };
    d.timer = timers.setTimeout(() => {
      if (due === d) due = null;
      fetchMissing(opened);
    }, ms);
    due = d;
  }

  async function answer(m) {
    await started;
    if (gone) return;
    const album = new Set(albumIds());
    const entries = [];
    const seen = new Set();
    for (const id of m.ids.slice(0, PHOTOS.perAsk)) {
      if (!isText(id) || !PHOTO_ID.test(id) || !album.has(id) || seen.has(id)) continue;
      seen.add(id);
      // Only large copies go: a small one taken as large would stop the asker fetching the real one.
      const src = await large(id);
      if (src && src.length <= PHOTOS.maxCopy) entries.push({ id, src });
    }
    const { got, later } = packAnswer(entries);
    if (!got.length) { await post({ op: 'none', to: m.from, ref: m.ref }); return; }
    const pipe = ctx.pipe;
    if (typeof pipe?.send !== 'function') return;
    const file = textFile('pictures.json', 'application/json', JSON.stringify({ ref: m.ref, got, later }));
    await pipe.send(file, { id: m.from }, { kind: 'pics', sid: 'pics' });
  }

  function on(m) {
    if (gone || !isRecord(m) || m.kind !== 'pics' || !isText(m.from) || !DEV_ID.test(m.from) || m.from === me()) return undefined;
    if (m.to !== undefined && m.to !== me()) return undefined;
    if (m.op === 'hi') nudge();
    else if (m.op === 'none') {
      const w = isText(m.ref) ? waits.get(m.ref) : null;
      if (w && w.to === m.from) w.finish({ got: [], later: [] });
    } else if (m.op === 'want' && isText(m.ref) && REF.test(m.ref) && Array.isArray(m.ids)) {
      // One answer at a time: each may read many copies.
      answers = answers.then(() => answer(m)).catch(() => {});
      return answers;
    }
    return undefined;
  }

  /** Takes an answer file: the copies it brings for this room's pictures; settles its request. */
  async function take(bytes) {
    let v = null;
    try { v = JSON.parse(new TextDecoder().decode(bytes)); } catch { v = null; }
    if (!isRecord(v)) throw new Error('not pictures');
    const album = new Set(albumIds());
    const got = [];
    for (const e of Array.isArray(v.got) ? v.got : []) {
      if (!isRecord(e) || !isText(e.id) || !album.has(e.id)) continue;
      if (!isText(e.src) || e.src.length > PHOTOS.maxCopy || !PHOTO_COPY.test(e.src)) continue;
      await put(e.id, e.src);
      got.push(e.id);
    }
    if (got.length) changed();
    const w = isText(v.ref) ? waits.get(v.ref) : null;
    const later = Array.isArray(v.later) ? v.later.filter(isText) : [];
    if (w) w.finish({ got, later });
  }

  const sink = {
    max: PHOTOS.maxFile,
    async open(_transfer, meta) {
      const size = meta?.size;
      if (!Number.isSafeInteger(size) || size < 0 || size > PHOTOS.maxFile) throw new Error('too big');
      const buf = new Uint8Array(size);
      let end = 0;
      return {
        have: 0,
        async write(bytes, at) {
          const u = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
          if (at !== end || end + u.length > size) throw new Error('out of order');
          buf.set(u, at);
          end += u.length;
        },
        async done() {
          if (end !== size) throw new Error('short');
          await take(buf);
          return 'album';
        },
      };
    },
  };

  // ---- start and end ----

  function persist() {
    const s = ctx.win?.navigator?.storage;
    if (typeof s?.persist !== 'function') return;
    try { Promise.resolve(s.persist()).catch(() => {}); } catch { /* kept as the browser likes */ }
  }

  function hello() {
    if (gone) return;
    post({ op: 'hi' });
    nudge();
    every = timers.setInterval(() => fetchMissing(false), PHOTOS.every);
  }

  const opening = (async () => {
    const factory = idb();
    db = factory ? await openTableDb(factory, name, PHOTOS.version, PHOTOS.table) : null;
    return db;
  })();

  async function start() {
    try {
      await opening;
      if (gone) return;
      const keys = await run('readonly', (s) => s.getAllKeys());
      if (keys.ok && Array.isArray(keys.value)) for (const k of keys.value) if (isText(k)) stored.add(k);
      for (const id of albumIds()) {
        if (stored.has(id)) continue;
        const old = legacy(id);
        // The legacy value goes only once the database holds it.
        if (old && await write(id, old)) { stored.add(id); store.remove(LEGACY + id); }
      }
      persist();
    } catch {
      // Shown from the small copies.
    }
    if (gone) return;
    ready = true;
    changed();
    timers.setTimeout(hello, PHOTOS.hiAfter);
  }

  async function forget() {
    gone = true;
    ready = false;
    cache.clear();
    stored.clear();
    if (due) { timers.clearTimeout(due.timer); due = null; }
    if (every !== null) { timers.clearInterval(every); every = null; }
    for (const w of [...waits.values()]) w.finish(null);
    const d = await opening;
    db = null;
    try { d?.close(); } catch { /* closed already */ }
    const factory = idb();
    if (factory) await deleteDb(factory, name);
  }

  const started = start();
  const photos = {
    ready: started,
    isReady: () => ready,
    has: (id) => stored.has(id),
    peek,
    put,
    drop,
    load,
    get,
    missing,
    nudge,
    on,
    sink,
    forget,
    /** fn() after copies arrived from another device; answers the unsubscribe. */
    onChange(fn) {
      if (typeof fn !== 'function') return () => {};
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
  room.photos = photos;
  room.clearPhotos = () => photos.forget();
  ctx.devices?.take?.('pics', (m) => room.photos?.on(m));
  return photos;
}
