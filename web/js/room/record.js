// The room record: everything the room owns, as one JSON value under the store key "room". This
// module reads it back (every field checked and clamped), merges two copies of it when the
// person's own devices exchange their rooms, trims it for sending, picks the pictures that hang,
// and saves it (`createRoomRecord`, owned by the room module, which changes `data` in place and
// calls `saveRoom` after each change). It also reads the room's other store keys, where a value
// of the wrong shape counts as its default and one bad entry never drops the rest.
//
// Reads, when called: the picture store through the `photos` getter (isReady(), has(id), peek(id)).
import { charCount, cutChars, parseJson } from '../page/helpers.js';
import { checkObject, RECIPE_LIMIT } from '../objects/recipe.js';
import { isCatalogueKey, isGameKey, lookOf, potCode, frameCode, shelfSizes } from './catalogue.js';

export const ROOM_KEY = 'room';
export const TIME_MAX = 100_000_000_000_000;
export const PIC_MAX = 24_000;
/** The whole small copy: a JPEG data URL and nothing else, so it can never leave an attribute. */
export const PIC_COPY = /^data:image\/jpeg;base64,[A-Za-z0-9+/]+=*$/;
const BIG_COPY = /^data:image\/(jpeg|png|webp);base64,[A-Za-z0-9+/]+=*$/;
const KEEP_PICS = 400_000; // characters of small copies kept on this device once the store holds the large ones
const KINDS = ['pic', 'obj', 'thing', 'game', 'score', 'book', 'clay'];
const ORDERS = ['mine', 'new', 'old', 'cap'];
const DEVICES = ['desk', 'phone'];
const OWN_LOOKS = ['pot', 'frame']; // looks that belong to the thing itself, never to a device view
const DATE = /^\d{4}-\d{2}-\d{2}$/;
const THING_ID = /^[A-Za-z0-9:_-]{2,48}$/;
const ALBUM_ID = /^[a-z0-9]{2,16}$/;
const FRIEND = /^[A-Za-z0-9_-]{1,40}$/;
const FOCUS = /^\d{1,3}% \d{1,3}%$/;

export const isThingId = (id) => typeof id === 'string' && THING_ID.test(id);
export const isAlbumId = (id) => typeof id === 'string' && ALBUM_ID.test(id);
export const isPicCopy = (v) => typeof v === 'string' && v.length <= PIC_MAX && PIC_COPY.test(v);

export const emptyRoom = () => ({ v: 1, at: 0, it: {}, lay: { desk: {}, phone: {} }, gr: {}, lk: {}, bk: {}, mk: {}, dv: {} });

// ---- reading back ----

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const entries = (v) => (isObj(v) ? Object.entries(v) : []);
const num = (v, lo, hi, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : fallback);
const time = (v) => num(v, 0, TIME_MAX);
const bit = (v) => (v === 1 || v === true ? 1 : 0);
/** A text with control characters as spaces, cut to n characters; '' for anything else. */
export const text = (v, n) => (typeof v === 'string' ? cutChars(v.replace(/[\x00-\x1F\x7F]/g, ' '), n) : '');

// Changes with their own time stamp: {<field>: value, m}.
const stamped = {
  bx: (v) => ({ in: bit(v.in), m: time(v.m) }),
  hf: (v) => ({ on: bit(v.on), m: time(v.m) }),
  sz: (v) => ({ v: num(v.v, 0.5, 3, 1), m: time(v.m) }),
  rot: (v) => ({ v: num(v.v, -180, 180, 0), m: time(v.m) }),
  al: (v) => { const a = v.a === '-' || isAlbumId(v.a) ? v.a : null; return a && { a, m: time(v.m) }; },
  ord: (v) => ({ v: num(v.v, 0, 1_000_000), m: time(v.m) }),
};
const VIEW_FIELDS = ['bx', 'sz', 'rot'];

function validOf(k, o) {
  switch (k) {
    case 'book': return isAlbumId(o);
    case 'game': case 'score': return isGameKey(o);
    case 'obj': return isCatalogueKey(o);
    case 'thing': return typeof o === 'string' && /^[a-z]{2,20}$/.test(o);
    default: return true;
  }
}

function decodeThing(id, v) {
  if (!isThingId(id) || !isObj(v) || !KINDS.includes(v.k)) return null;
  const k = v.k;
  if (k !== 'pic' && k !== 'clay' && !validOf(k, v.o)) return null;
  const t = { k, t: time(v.t) };
  if (k !== 'pic' && k !== 'clay') t.o = v.o;
  if (k === 'pic' && isPicCopy(v.pic)) t.pic = v.pic;
  if (typeof v.cap === 'string' && v.cap) t.cap = text(v.cap, 80);
  if (t.cap !== undefined || v.ct !== undefined) t.ct = time(v.ct);
  if (typeof v.from === 'string') t.from = text(v.from, 60);
  if (bit(v.sad)) t.sad = 1;
  if (k === 'score' && isObj(v.sc)) {
    const n = (x) => Math.round(num(x, 0, 99_999));
    t.sc = { b: n(v.sc.b), y: n(v.sc.y), d: n(v.sc.d), m: time(v.sc.m) };
  }
  for (const f of ['bx', 'hf', 'sz', 'rot', ...(k === 'pic' ? ['al', 'ord'] : [])]) {
    const s = isObj(v[f]) ? stamped[f](v[f]) : null;
    if (s) t[f] = s;
  }
  if (typeof v.fo === 'string' && FOCUS.test(v.fo)) t.fo = v.fo;
  return t;
}

function decodeSpot(v) {
  if (!isObj(v)) return null;
  const s = { x: num(v.x, 0, 1, 0.5), y: num(v.y, 0, 1, 0.5), p: bit(v.p), m: time(v.m), b: v.b === 'y' ? 'y' : 'b' };
  if (v.s !== undefined) s.s = v.s === 2 ? 2 : 1;
  if (isThingId(v.j)) {
    s.j = v.j;
    if (bit(v.jr)) s.jr = 1;
  }
  return s;
}

function decodeLook(key, v) {
  if (!isObj(v)) return null;
  let l = text(v.l, 60);
  if (key === 'pot') l = l && potCode(l);
  else if (key === 'frame') l = l && frameCode(l);
  else l = lookOf(key, l);
  const out = { l, m: time(v.m) };
  if ((key === 'pot' || key === 'frame') && typeof v.n === 'string') out.n = text(v.n, 24);
  if (key === 'frame' && isThingId(v.p)) out.p = v.p;
  if (key === 'shelf' && shelfSizes.some((s) => s.key && s.key === v.s)) out.s = v.s;
  for (const f of ['on', 'on2']) {
    if (key === 'shelf' && Array.isArray(v[f])) out[f] = v[f].filter((x) => typeof x === 'string').slice(0, 8).map((x) => text(x, 60));
  }
  return out;
}

function decodeLooks(v, skipOwn = false) {
  const out = {};
  for (const [key, l] of entries(v)) {
    if (!isCatalogueKey(key) || (skipOwn && OWN_LOOKS.includes(key))) continue;
    const d = decodeLook(key, l);
    if (d) out[key] = d;
  }
  return out;
}

function decodeAlbum(v) {
  if (!isObj(v)) return null;
  const a = { n: text(v.n, 24), c: Math.round(num(v.c, 0, 5)), t: time(v.t), m: time(v.m) };
  if (bit(v.gone)) a.gone = 1;
  if (ORDERS.includes(v.s)) a.s = v.s;
  return a;
}

// A stored recipe passes the made objects' own check (a newer one is kept as it came).
function recipeOf(r) {
  let json;
  try { json = JSON.stringify(r); } catch { return null; }
  if (typeof json !== 'string' || charCount(json) > RECIPE_LIMIT) return null;
  const c = checkObject(r);
  if (c.later) return r;
  return c.ok ? c.recipe : null;
}

function decodeMade(v) {
  if (!isObj(v)) return null;
  if (bit(v.gone)) return { gone: 1, m: time(v.m), t: time(v.t) };
  const o = { m: time(v.m), t: time(v.t), rev: Math.round(num(v.rev, 0, 1_000_000, 1)) };
  const r = recipeOf(v.r);
  if (r) o.r = r;
  if (Array.isArray(v.old)) {
    const old = v.old.map(recipeOf).filter(Boolean).slice(-3);
    if (old.length) o.old = old;
  }
  if (typeof v.by === 'string') o.by = text(v.by, 30);
  if (typeof v.from === 'string' && FRIEND.test(v.from)) o.from = v.from;
  if (typeof v.said === 'string') o.said = text(v.said, 500);
  if (bit(v.ok)) o.ok = 1;
  if (bit(v.ask)) o.ask = 1;
  return o;
}

function decodeView(v) {
  if (!isObj(v)) return null;
  const it = {};
  for (const [id, t] of entries(v.it)) {
    if (!isThingId(id) || !isObj(t)) continue;
    const e = {};
    for (const f of VIEW_FIELDS) if (isObj(t[f])) e[f] = stamped[f](t[f]);
    it[id] = e;
  }
  return { m: time(v.m), it, lk: decodeLooks(v.lk, true) };
}

/** Growth records merged: dates the union, reasons the local ones over the incoming ones. */
export function mergeGrowth(local, incoming) {
  const a = isObj(local) ? local : {};
  const b = isObj(incoming) ? incoming : {};
  const dates = (g) => (Array.isArray(g.d) ? g.d.filter((d) => typeof d === 'string' && DATE.test(d)) : []);
  const d = [...new Set([...dates(a), ...dates(b)])].sort();
  const out = { d };
  const last = new Set(d.slice(-40));
  const w = {};
  for (const [date, why] of [...entries(b.w), ...entries(a.w)]) {
    if (last.has(date) && typeof why === 'string') w[date] = text(why, 60);
  }
  if (Object.keys(w).length) out.w = w;
  const kinds = (g) => (Array.isArray(g.k) ? g.k.filter((x) => typeof x === 'string').map((x) => text(x, 60)) : []);
  if (Array.isArray(a.k) || Array.isArray(b.k)) out.k = [...new Set([...kinds(a), ...kinds(b)])].slice(-200);
  return out;
}

/** The number of growth days of a key. */
export const growthCount = (record, key) => record?.gr?.[key]?.d?.length ?? 0;

// Made objects that are gone take their thing and its spots with them.
function dropGone(r) {
  for (const [id, o] of Object.entries(r.mk)) {
    if (!o.gone) continue;
    delete r.it[id];
    for (const a of DEVICES) delete r.lay[a][id];
  }
  return r;
}

/** A valid room record from any value (an object or its JSON text); anything else is the empty record. */
export function decodeRoom(value) {
  const v = typeof value === 'string' ? parseJson(value, null) : value;
  const r = emptyRoom();
  if (!isObj(v)) return r;
  r.at = time(v.at);
  for (const [id, t] of entries(v.it)) {
    const d = decodeThing(id, t);
    if (d) r.it[id] = d;
  }
  for (const a of DEVICES) {
    for (const [id, s] of entries(v.lay?.[a])) {
      const d = isThingId(id) ? decodeSpot(s) : null;
      if (d) r.lay[a][id] = d;
    }
  }
  for (const [key, g] of entries(v.gr)) if (isCatalogueKey(key)) r.gr[key] = mergeGrowth(g, null);
  r.lk = decodeLooks(v.lk);
  for (const [id, b] of entries(v.bk)) {
    const d = isAlbumId(id) ? decodeAlbum(b) : null;
    if (d) r.bk[id] = d;
  }
  for (const [id, o] of entries(v.mk)) {
    const d = isThingId(id) ? decodeMade(o) : null;
    if (d) r.mk[id] = d;
  }
  for (const kind of DEVICES) {
    const d = decodeView(v.dv?.[kind]);
    if (d) r.dv[kind] = d;
  }
  return dropGone(r);
}

// ---- merging ----

const newer = (a, b) => (b && (!a || (b.m ?? 0) > (a.m ?? 0)) ? b : a); // local (a) on a tie
const clone = (v) => (v === undefined ? v : structuredClone(v));

function mergeThing(a, b) {
  const t = clone(a);
  const times = [a.t, b.t].filter((x) => x > 0);
  t.t = times.length ? Math.min(...times) : 0;
  if (!t.pic && b.pic) t.pic = b.pic;
  if ((b.ct ?? 0) > (a.ct ?? 0)) {
    delete t.cap;
    if (b.cap !== undefined) t.cap = b.cap;
    t.ct = b.ct;
  }
  for (const f of ['bx', 'hf', 'sz', 'rot', 'al', 'ord']) {
    const w = newer(a[f], b[f]);
    if (w) t[f] = clone(w);
  }
  if (t.from === undefined && b.from !== undefined) t.from = b.from;
  if (a.sad || b.sad) t.sad = 1;
  if (a.sc || b.sc) {
    const x = a.sc ?? {}; const y = b.sc ?? {};
    t.sc = { b: Math.max(x.b ?? 0, y.b ?? 0), y: Math.max(x.y ?? 0, y.y ?? 0), d: Math.max(x.d ?? 0, y.d ?? 0), m: Math.max(x.m ?? 0, y.m ?? 0) };
  }
  if (t.al?.a === '-') delete t.pic;
  return t;
}

// The person's own placement beats the bot's unless the bot's is newer and the person's is not pinned.
function mergeSpot(a, b) {
  if (!a || !b) return clone(a ?? b);
  if ((a.b === 'y') !== (b.b === 'y')) {
    const [mine, bots] = a.b === 'y' ? [a, b] : [b, a];
    return clone(mine.p === 1 || mine.m >= bots.m ? mine : bots);
  }
  return clone(b.m > a.m ? b : a);
}

function mergeMade(a, b) {
  if (!a || !b) return clone(a ?? b);
  const win = b.m > a.m ? b : a;
  const other = win === a ? b : a;
  const out = clone(win);
  if (out.gone) return out;
  delete out.old;
  let old;
  if (!other.gone && win.rev === other.rev && (other.old?.length ?? 0) > (win.old?.length ?? 0)) old = other.old;
  else if (win.old) old = win.old;
  else if (!a.gone && !b.gone) old = a.old;
  if (old?.length) out.old = clone(old);
  return out;
}

/**
 * Another device's room merged into this one's: {kind, match, now}; kind is this device's kind
 * ("desk" here) or none, now the room time.
 */
export function mergeRooms(local, incoming, { kind = null, match = false, now = 0 } = {}) {
  const A = decodeRoom(local);
  const B = decodeRoom(incoming);
  const r = emptyRoom();
  r.at = Math.max(A.at, B.at);
  for (const id of new Set([...Object.keys(A.it), ...Object.keys(B.it)])) {
    const a = A.it[id]; const b = B.it[id];
    r.it[id] = a && b ? mergeThing(a, b) : clone(a ?? b);
  }
  for (const arr of DEVICES) {
    for (const id of new Set([...Object.keys(A.lay[arr]), ...Object.keys(B.lay[arr])])) {
      r.lay[arr][id] = mergeSpot(A.lay[arr][id], B.lay[arr][id]);
    }
  }
  for (const key of new Set([...Object.keys(A.gr), ...Object.keys(B.gr)])) r.gr[key] = mergeGrowth(A.gr[key], B.gr[key]);
  for (const f of ['bk', 'lk']) {
    for (const key of new Set([...Object.keys(A[f]), ...Object.keys(B[f])])) r[f][key] = clone(newer(A[f][key], B[f][key]));
  }
  for (const id of new Set([...Object.keys(A.mk), ...Object.keys(B.mk)])) r.mk[id] = mergeMade(A.mk[id], B.mk[id]);
  for (const d of DEVICES) {
    const v = newer(A.dv[d], B.dv[d]);
    if (v) r.dv[d] = clone(v);
  }
  const wasEmpty = Object.keys(A.it).length === 0;
  if (kind) {
    for (const [id, t] of Object.entries(r.it)) {
      const a = A.it[id];
      if (a) {
        for (const f of VIEW_FIELDS) { if (a[f]) t[f] = clone(a[f]); else delete t[f]; }
      } else if (!wasEmpty && ['pic', 'obj', 'thing', 'game', 'clay'].includes(t.k)) {
        delete t.sz;
        delete t.rot;
        t.bx = { in: 1, m: 0 };
      }
    }
    if (!wasEmpty) {
      for (const [key, l] of Object.entries(A.lk)) if (!OWN_LOOKS.includes(key)) r.lk[key] = clone(l);
    }
    if (match || wasEmpty) applyOtherDevice(r, kind, now);
  }
  return dropGone(r);
}

/** Copies the newest other device's view (out, sizes, turns, looks) into the record; false without one. */
export function applyOtherDevice(record, kind, now) {
  let view = null;
  for (const [k, v] of entries(record.dv)) if (k !== kind && isObj(v) && (!view || v.m > view.m)) view = v;
  if (!view) return false;
  for (const [id, t] of Object.entries(record.it)) {
    const e = view.it?.[id] ?? {};
    for (const f of VIEW_FIELDS) {
      if (e[f]) t[f] = { ...e[f], m: now }; else delete t[f];
    }
  }
  for (const [key, l] of entries(view.lk)) if (!OWN_LOOKS.includes(key)) record.lk[key] = { ...clone(l), m: now };
  return true;
}

/** Writes this device's view (out, sizes, turns, looks but the own pot and frame) into `dv`. */
export function saveDeviceView(record, kind, now) {
  const it = {};
  for (const [id, t] of Object.entries(record.it)) {
    const e = {};
    for (const f of VIEW_FIELDS) if (t[f]) e[f] = clone(t[f]);
    if (Object.keys(e).length) it[id] = e;
  }
  const lk = {};
  for (const [key, l] of Object.entries(record.lk)) if (!OWN_LOOKS.includes(key)) lk[key] = clone(l);
  record.dv[kind] = { m: now, it, lk };
}

// Focus points come again from the selfie list at each start: never stored or sent.
const withoutFocus = (key, v) => (key === 'fo' ? undefined : v);

/** The record as sent to the person's other devices: newest pictures and recipes within budgets. */
export function trimForSending(record, { budget = 45_000, oldBudget = 12_000, slim = false } = {}) {
  const r = JSON.parse(JSON.stringify(record, withoutFocus));
  let left = slim ? 0 : oldBudget;
  const made = Object.entries(r.mk).sort((x, y) => (y[1].m ?? 0) - (x[1].m ?? 0));
  for (const [, o] of made) {
    if (o.gone || !o.old) continue;
    const kept = [];
    for (let i = o.old.length - 1; i >= 0; i--) {
      const n = JSON.stringify(o.old[i]).length;
      if (n > left) break;
      left -= n;
      kept.unshift(o.old[i]);
    }
    if (kept.length) o.old = kept; else delete o.old;
  }
  let total = 0;
  const things = Object.entries(r.it).sort((x, y) => (y[1].t ?? 0) - (x[1].t ?? 0));
  for (const [, t] of things) {
    if (!t.pic) continue;
    total += t.pic.length;
    if (slim || total > budget) delete t.pic;
  }
  return r;
}

const inAlbum = (t) => t.k === 'pic' && t.al?.a !== '-';
const byNewest = (x, y) => (y[1].t ?? 0) - (x[1].t ?? 0);

/** The pictures that hang: every pinned one, then the newest others not sad nor boxed, up to `max`. */
export function wallPictures(record, arrangement, max) {
  const spots = record.lay?.[arrangement] ?? {};
  const pics = Object.entries(record.it).filter(([, t]) => inAlbum(t)).sort(byNewest);
  const pinned = pics.filter(([id]) => spots[id]?.p === 1).map(([id]) => id);
  const rest = pics.filter(([id, t]) => spots[id]?.p !== 1 && !t.sad && t.bx?.in !== 1).map(([id]) => id);
  return [...pinned, ...rest.slice(0, Math.max(0, max - pinned.length))];
}

// ---- the room's other store keys ----

const storedJson = (store, key) => parseJson(store.get(key), null);

/** `roomClock`: milliseconds added to every room time (0 when unreadable). */
export function readClock(store) {
  const n = Number(store.get('roomClock'));
  return Number.isFinite(n) ? Math.max(-TIME_MAX, Math.min(TIME_MAX, n)) : 0;
}
/** The room time now. */
export const roomNow = (ctx) => time(ctx.clock.now() + readClock(ctx.store));

/** A stored count or time (`roomStart`, `roomOfferAt`, `roomPinTold`, `roomFrom`…): 0 unless finite and ≥ 0. */
export function readCount(store, key) {
  const raw = store.get(key);
  const n = raw === null || raw === '' ? NaN : Number(raw);
  return Number.isFinite(n) && n >= 0 ? Math.min(n, TIME_MAX) : 0;
}

/** `roomOffers`: {tool: {n, at}}; a bad entry counts as never offered. */
export function readOffers(store) {
  const out = {};
  for (const [key, e] of entries(storedJson(store, 'roomOffers'))) {
    if (!isCatalogueKey(key) || !isObj(e)) continue;
    out[key] = { n: Math.round(num(e.n, 0, 1000)), at: time(e.at) };
  }
  return out;
}

/** A stored spot (`roomBox`, `roomSafe`): {x, y} in 0..1, or null. */
export function readSpot(store, key) {
  const v = storedJson(store, key);
  if (!isObj(v) || !Number.isFinite(v.x) || !Number.isFinite(v.y)) return null;
  return { x: num(v.x, 0, 1), y: num(v.y, 0, 1) };
}

/** `roomLater`: the valid thing ids, each once. */
export function readLater(store) {
  const v = storedJson(store, 'roomLater');
  return Array.isArray(v) ? [...new Set(v.filter(isThingId))] : [];
}

// ---- the record of this room ----

export const TOO_FULL = 'My room is too full to save, so new changes may not stay.';

/**
 * The room's own record. Options: `photos()` the picture store or null, `say(text, secs)` (the
 * bot's speech), `arrangement()` "desk" or "phone" (the hung pictures keep their small copies).
 */
export function createRoomRecord(ctx, opts = {}) {
  const store = ctx.store;
  const photos = () => opts.photos?.() ?? null;
  const say = opts.say ?? ((t, s) => ctx.botSay(t, s));
  const arrangement = opts.arrangement ?? (() => (store.get('roomView') === 'phone' ? 'phone' : 'desk'));
  const now = () => roomNow(ctx);
  const listeners = new Set();
  let data = decodeRoom(store.get(ROOM_KEY));
  let later = readLater(store);
  let toldFull = false;
  let start = readCount(store, 'roomStart');
  if (!start) {
    start = now();
    store.set('roomStart', String(start));
  }
  const photosReady = (p) => !!p && (typeof p.isReady === 'function' ? p.isReady() : !!p.isReady);
  const inStore = (p, id) => photosReady(p) && !!p.has(id);

  // Past 400,000 characters of album pictures (newest first), only copies the picture store holds
  // and that do not hang go.
  function trimLocal() {
    const p = photos();
    if (!photosReady(p)) return;
    const hung = new Set(wallPictures(data, arrangement(), 12));
    if (data.lk.frame?.p) hung.add(data.lk.frame.p);
    let sum = 0;
    for (const [id, t] of Object.entries(data.it).filter(([, t]) => inAlbum(t) && t.pic).sort(byNewest)) {
      sum += t.pic.length;
      if (sum > KEEP_PICS && !hung.has(id) && inStore(p, id)) delete t.pic;
    }
  }

  const json = () => JSON.stringify(data, withoutFocus);
  const write = () => store.put(ROOM_KEY, json());
  function dropOldestThird() {
    const withPic = Object.entries(data.it).filter(([, t]) => t.pic).sort((x, y) => (x[1].t ?? 0) - (y[1].t ?? 0));
    for (const [, t] of withPic.slice(0, Math.ceil(withPic.length / 3))) delete t.pic;
  }
  function dropStored() {
    const p = photos();
    for (const [id, t] of Object.entries(data.it)) if (t.pic && inStore(p, id)) delete t.pic;
  }

  function saveRoom(changed = true) {
    if (changed) data.at = now();
    trimLocal();
    saveDeviceView(data, 'desk', now());
    // A full store loses small copies, oldest first, then every one the picture store can stand in for.
    const tries = [() => {}, dropOldestThird, dropStored];
    let saved = false;
    for (const before of tries) {
      before();
      try { write(); saved = true; break; } catch { /* try again with less */ }
    }
    if (!saved && !toldFull) {
      toldFull = true;
      say(TOO_FULL, 5);
    }
    store.set('roomLater', JSON.stringify(later));
    if (changed) for (const fn of listeners) { try { fn(); } catch { /* a listener's own trouble */ } }
    return saved;
  }

  return {
    get data() { return data; },
    now,
    get start() { return start; },
    saveRoom,
    /** Takes a merged record as the room's own (the caller saves). */
    replace(record) { data = decodeRoom(record); },
    onChange(fn) { listeners.add(fn); return () => listeners.delete(fn); },
    /** The best copy of a picture: the picture store's, the legacy store value, the small copy, or ''. */
    pictureOf(id) {
      const big = photos()?.peek?.(id);
      if (typeof big === 'string' && big) return big;
      const legacy = isThingId(id) ? store.get(`roomBig:${id}`) : null;
      if (typeof legacy === 'string' && BIG_COPY.test(legacy)) return legacy;
      return data.it[id]?.pic ?? '';
    },
    later: {
      list: () => [...later],
      add(id) { if (isThingId(id) && !later.includes(id)) later.push(id); },
      clear() { later = []; },
    },
  };
}
