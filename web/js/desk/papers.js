// The desk's papers as data: notes, lists, day papers and copies of made room objects, each a
// record kept in the store key "desk" and copied to the person's other devices. Everything here
// is pure (no DOM, no store): desk.js draws and saves what this model holds.
//
// Records (every one read from the store or from another device goes through cleanPaper):
//   {id, k: "note" | "list" | "day" | "obj", at, gone?, out?, x?, y?, px?, py?, s?, z?, from?}
//   note: text, color, name?, w?, h?   list: title, items [{id, t, done}]   obj: o
//   day: n?, cals?, look?, big?
// A deleted paper stays as a tombstone {id, k, at, gone} for 30 days, so that a device still
// holding it does not bring it back.
//
// createPapers({now, random, records}) answers the model: all, live, get, add, addNote, addList,
// edit, drop, addItem, tick, editItem, clearDone, show, hide, moveTo, stack, unstack, spread,
// turn, front, findList, findNote, findItem, merge, full, notes, lists, forStore.
// The rest are the pure rules the desk draws by: placement, tilt, spread, free spots, and the
// splitting of the "desk" share into messages that each fit one own-device message.
import { cutChars, finite } from '../page/helpers.js';

export const PAD_MAX = 30; // notes and lists together; day and obj papers do not count
export const ITEMS_MAX = 60;
export const NOTE_CHARS = 600;
export const LINE_CHARS = 120; // a list title or an item
export const NAME_CHARS = 40;
export const OBJ_CHARS = 40;
export const TOMB_MS = 30 * 86400000;
export const COLORS = Object.freeze(['yellow', 'pink', 'blue', 'green']);
export const KINDS = Object.freeze(['note', 'list', 'day', 'obj']);
export const WIDTHS = Object.freeze({ note: 200, list: 240, day: 260, dayBig: 310, obj: 170 });
export const NOTE_W = [140, 520];
export const NOTE_H = [90, 560];
export const DAY_CALS = 30;
export const DAY_CAL_CHARS = 120;
// An own-device message may carry at most 11,800 bytes of JSON; each "desk" message stays under it.
export const SHARE_BYTES = 11800;
export const NEW_LIST = 'New list';
// Records kept at most, tombstones included; more from another device are not taken.
export const RECORDS_MAX = 1000;

export const padFullLine = (n = PAD_MAX) => `Your pad is full: ${n} notes and lists. Throw a few away first.`;

const ID = /^[0-9A-Za-z]{4,16}$/;
const isId = (v) => typeof v === 'string' && ID.test(v);
// Control characters mean nothing on a paper; line breaks and tabs stay in a note's text.
const CONTROLS = /[\u0000-\u0008\u000B-\u001F\u007F]/g;

/** A new id: 8 characters of [0-9a-z]. */
export function newId(random) {
  let s = '';
  for (let i = 0; i < 8; i++) s += Math.floor(random() * 36).toString(36);
  return s;
}

/** One line of text: white space squeezed, trimmed, at most `n` characters. */
export function oneLine(v, n) {
  const s = typeof v === 'string' ? v.replace(CONTROLS, ' ').replace(/\s+/g, ' ').trim() : '';
  return cutChars(s, n).trim();
}

/** A note's text: no carriage returns, at most two line breaks in a row, trimmed, 600 characters. */
export function noteText(v) {
  const s = typeof v === 'string' ? v.replace(/\r/g, '').replace(CONTROLS, '').replace(/\n{3,}/g, '\n\n').trim() : '';
  return cutChars(s, NOTE_CHARS).trim();
}

const frac = (v, fallback) => {
  const n = finite(v);
  return n === null ? fallback : Math.min(1, Math.max(0, n));
};
const sizeIn = (v, [lo, hi]) => {
  const n = finite(v);
  return n === null ? null : Math.round(Math.min(hi, Math.max(lo, n)));
};

function cleanItems(v, random) {
  const out = [];
  const seen = new Set();
  for (const it of Array.isArray(v) ? v : []) {
    if (out.length >= ITEMS_MAX) break;
    if (!it || typeof it !== 'object') continue;
    const t = oneLine(it.t, LINE_CHARS);
    if (!t) continue;
    let id = isId(it.id) && !seen.has(it.id) ? it.id : newId(random);
    while (seen.has(id)) id = newId(random);
    seen.add(id);
    out.push({ id, t, done: it.done === true });
  }
  return out;
}

/**
 * A record read from the store or another device, cleaned field by field; null when its id or
 * kind is not valid. `random` makes ids for items that lack one.
 */
export function cleanPaper(r, random) {
  if (!r || typeof r !== 'object' || Array.isArray(r)) return null;
  if (!isId(r.id) || !KINDS.includes(r.k)) return null;
  const at = Math.max(0, finite(r.at, 0));
  const p = { id: r.id, k: r.k, at };
  const gone = finite(r.gone);
  if (gone !== null) return { ...p, gone };
  if (r.k === 'note') {
    p.text = noteText(r.text);
    p.color = COLORS.includes(r.color) ? r.color : 'yellow';
    const name = oneLine(r.name, NAME_CHARS);
    if (name) p.name = name;
    const w = sizeIn(r.w, NOTE_W);
    const h = sizeIn(r.h, NOTE_H);
    if (w !== null) p.w = w;
    if (h !== null) p.h = h;
  } else if (r.k === 'list') {
    p.title = oneLine(r.title, LINE_CHARS) || 'List';
    p.items = cleanItems(r.items, random);
  } else if (r.k === 'obj') {
    p.o = typeof r.o === 'string' ? cutChars(r.o, OBJ_CHARS) : '';
  } else {
    const n = r.d === 'week' ? 7 : r.d === 'tomorrow' ? 2 : finite(r.n);
    if (n !== null && Math.round(n) > 1) p.n = Math.min(7, Math.round(n));
    if (Array.isArray(r.cals)) {
      p.cals = [...new Set(r.cals.filter((c) => typeof c === 'string' && c).map((c) => cutChars(c, DAY_CAL_CHARS)))].slice(0, DAY_CALS);
    }
    if (r.look === 'glass') p.look = 'glass';
    if (r.big === 1 || r.big === true) p.big = 1;
  }
  if (r.from === 'agent') p.from = 'agent';
  if (r.out === true) p.out = true;
  p.x = frac(r.x, 0.7);
  p.y = frac(r.y, 0.2);
  if (finite(r.px) !== null && finite(r.py) !== null) { p.px = r.px; p.py = r.py; }
  if (isId(r.s)) {
    p.s = r.s;
    p.z = finite(r.z, 0);
  } else if (finite(r.z) !== null) {
    p.z = r.z;
  }
  return p;
}

/** The records of a stored or received list, cleaned; of two with one id the newer stays. */
export function cleanPapers(list, random) {
  const byId = new Map();
  for (const r of Array.isArray(list) ? list : []) {
    const p = cleanPaper(r, random);
    if (!p) continue;
    const had = byId.get(p.id);
    if (!had || p.at > had.at) byId.set(p.id, p);
  }
  return [...byId.values()];
}

const copy = (p) => (p ? JSON.parse(JSON.stringify(p)) : null);
export const isPad = (p) => p.k === 'note' || p.k === 'list';

// ---- finding by words ----

const DROP_WORDS = /\b(?:the|my|a|an|list|todo|to do)\b/g;

/** A name in its normal form: lower case, only letters, digits, apostrophes and spaces, without
 * the words the, my, a, an, list, todo and "to do". */
export function normal(v, { note = false } = {}) {
  let s = cutChars(String(v ?? ''), 200).toLowerCase().replace(/[^\p{L}\p{N}' ]/gu, ' ');
  s = ` ${s.replace(/\s+/g, ' ')} `;
  // Twice: neighbouring words share the space between them.
  for (let i = 0; i < 2; i++) {
    s = s.replace(/ (?:the|my|a|an|list|todo) /g, ' ').replace(/ to do /g, ' ');
    if (note) s = s.replace(/ notes? /g, ' ');
  }
  return s.replace(DROP_WORDS, ' ').replace(/\s+/g, ' ').trim();
}

/** The normal form with a trailing ies, es, s or y taken off every word. */
export function stripped(n) {
  return String(n).split(' ').map((w) => w.replace(/(?:ies|es|s|y)$/, '')).join(' ');
}

const contains = (a, b) => !!a && !!b && (a.includes(b) || b.includes(a));

/** A colour from data as the desk's sheets take it in --c: six-digit #RRGGBB, else #9AA3C7. */
export function barColor(v) {
  return typeof v === 'string' && /^#[0-9A-Fa-f]{6}$/.test(v) ? v : '#9AA3C7';
}

// ---- placement ----

/** The layer rectangle of a paper of width `w` at fractions (x, y) in a window of size W × H. */
export function placeRect(x, y, w, W, H) {
  const width = Math.max(0, Math.min(w, W - 16));
  const left = Math.max(8, Math.min(W - width - 8, x * W));
  const top = Math.max(8, Math.min(H - 80, y * H));
  return { left, top, width };
}

/** A paper's drawn width in px. */
export function widthOf(p) {
  if (p.k === 'note') return p.w ?? WIDTHS.note;
  if (p.k === 'day') return p.big ? WIDTHS.dayBig : WIDTHS.day;
  return WIDTHS[p.k] ?? WIDTHS.note;
}

/** A note's turn in degrees: the first four characters of its id in base 36, mod 9, less 4, × 0.45. */
export function tiltOf(p) {
  if (p.k !== 'note') return 0;
  const n = Number.parseInt(String(p.id).slice(0, 4), 36);
  return Number.isFinite(n) ? ((n % 9) - 4) * 0.45 : 0;
}

/** Where each of n papers of a stack goes when it is spread: [{x, y}] from the top paper's spot. */
export function spreadSpots(n, x, y, phone = false) {
  const [dx, dy] = phone ? [0.3, 0.12] : [0.13, 0.02];
  return Array.from({ length: n }, (_, i) => ({ x: x + (i - (n - 1) / 2) * dx, y: y + i * dy }));
}

/**
 * A free spot for a new paper on the desktop, as fractions {x, y}. W, H: the window; botX: the
 * bot's x in px (null when not known); tops: the top papers out, as {left, top} in px.
 */
export function freeSpot({ W, H, botX = null, tops = [] }) {
  const bx = finite(botX) ?? 0.8 * W;
  const goLeft = bx > W / 2;
  const cols = Math.max(1, Math.floor((W - 40) / 280));
  for (let col = 0; col < cols; col++) {
    for (let row = 0; row <= 2; row++) {
      const y = 0.07 * H + row * 270;
      if (y > H - 200) continue;
      const step = 140 + col * 280;
      const raw = goLeft ? bx - step - 270 : bx + step;
      const x = Math.max(16, Math.min(W - 276, raw));
      if (tops.every((t) => Math.abs(t.left - x) >= 200 || Math.abs(t.top - y) >= 160)) return { x: x / W, y: y / H };
    }
  }
  const n = tops.length;
  return { x: Math.min(0.75, 0.1 + n * 0.02), y: Math.min(0.6, 0.08 + n * 0.035) };
}

/** A spot next to a paper drawn at rect {left, top, width, height?} for a new paper of width w. */
export function spotNextTo(rect, w, W, H) {
  const right = rect.left + rect.width + 16;
  if (right + w + 8 <= W) return { x: right / W, y: rect.top / H };
  const below = rect.top + (finite(rect.height) ?? 150) + 20;
  return { x: rect.left / W, y: Math.min(0.85, below / H) };
}

// ---- sharing ----

const encoder = new TextEncoder();
const bytes = (s) => encoder.encode(s).length;

/**
 * The "desk" share as messages {kind: "desk", papers} whose JSON each stays under `limit` bytes,
 * every record in exactly one of them (the receiver merges per paper, so any split is whole).
 * A record too big for a message of its own goes in none (`left` counts them).
 */
export function shareMessages(records, limit = SHARE_BYTES) {
  const empty = bytes(JSON.stringify({ kind: 'desk', papers: [] }));
  const messages = [];
  let papers = [];
  let size = empty;
  let left = 0;
  for (const r of records) {
    const b = bytes(JSON.stringify(r));
    if (empty + b >= limit) { left++; continue; }
    const grown = size + b + (papers.length ? 1 : 0);
    if (grown >= limit) {
      messages.push({ kind: 'desk', papers });
      papers = [];
      size = empty;
    }
    size += b + (papers.length ? 1 : 0);
    papers.push(r);
  }
  if (papers.length || !messages.length) messages.push({ kind: 'desk', papers });
  return { messages, left };
}

// ---- the model ----

export function createPapers({ now, random, records = [] }) {
  const list = cleanPapers(records, random);
  const byId = () => new Map(list.map((p) => [p.id, p]));
  const find = (id) => list.find((p) => p.id === id && p.gone === undefined) ?? null;
  const live = () => list.filter((p) => p.gone === undefined);
  const pad = () => live().filter(isPad);
  const newest = (a, b) => b.at - a.at;

  let rev = 0; // counts changes, so a caller can tell whether anything changed
  function touch(p) {
    rev++;
    p.at = Math.max(now(), p.at + 1);
    return p;
  }
  function uniqueId() {
    const ids = byId();
    let id = newId(random);
    while (ids.has(id)) id = newId(random);
    return id;
  }
  const topZ = () => live().reduce((m, p) => Math.max(m, finite(p.z, 0)), 0);
  const stackOf = (p) => (p.s ? live().filter((q) => q.s === p.s).sort((a, b) => a.z - b.z) : [p]);
  const full = () => pad().length >= PAD_MAX;

  /** Takes a paper out of its stack; a stack left with one paper is no stack any more. */
  function leave(p) {
    if (!p.s) return;
    const s = p.s;
    delete p.s;
    const rest = live().filter((q) => q.s === s);
    if (rest.length === 1) { delete rest[0].s; touch(rest[0]); }
  }

  /** Adds a cleaned record; null when it is a note or list and the pad is full. */
  function add(fields) {
    const p = cleanPaper({ x: 0.7, y: 0.2, ...fields, id: isId(fields?.id) && !find(fields.id) ? fields.id : uniqueId(), at: 0, gone: undefined }, random);
    if (!p) return null;
    if (isPad(p) && full()) return null;
    p.z = topZ() + 1;
    // A tombstone of the same id (an id given by a caller) gives way to the new paper.
    const old = list.findIndex((q) => q.id === p.id);
    if (old >= 0) list.splice(old, 1);
    list.push(p);
    return copy(touch(p));
  }

  function addNote(text, fields = {}) {
    const color = COLORS[live().filter((p) => p.k === 'note').length % COLORS.length];
    return add({ color, ...fields, k: 'note', text });
  }

  function addList(title, items = [], fields = {}) {
    const its = (Array.isArray(items) ? items : []).slice(0, ITEMS_MAX).map((t) => ({ t }));
    return add({ ...fields, k: 'list', title, items: its });
  }

  /** Changes fields of a paper (cleaned as a stored record would be); the changed copy, or null. */
  function edit(id, fields) {
    const p = find(id);
    if (!p) return null;
    const next = cleanPaper({ ...p, ...fields, id: p.id, k: p.k, gone: undefined }, random);
    if (!next) return null;
    for (const k of Object.keys(p)) if (!(k in next)) delete p[k];
    Object.assign(p, next);
    return copy(touch(p));
  }

  function dropPaper(id) {
    const p = find(id);
    if (!p) return false;
    const k = p.k;
    leave(p);
    const t = now();
    const at = Math.max(t, p.at + 1);
    for (const key of Object.keys(p)) delete p[key];
    Object.assign(p, { id, k, at, gone: t });
    rev++;
    return true;
  }

  const listOf = (id) => { const p = find(id); return p?.k === 'list' ? p : null; };

  /** Adds an item before the first ticked one; the item, or null (empty text, or 60 already). */
  function addItem(listId, text) {
    const l = listOf(listId);
    const t = oneLine(text, LINE_CHARS);
    if (!l || !t || l.items.length >= ITEMS_MAX) return null;
    const ids = new Set(l.items.map((i) => i.id));
    let id = newId(random);
    while (ids.has(id)) id = newId(random);
    const item = { id, t, done: false };
    const at = l.items.findIndex((i) => i.done);
    l.items.splice(at < 0 ? l.items.length : at, 0, item);
    touch(l);
    return { ...item };
  }

  /** Ticks (or unticks) an item; toggles when `done` is not given. A ticked item goes to the end,
   * an unticked one to the end of the open ones. The item, or null. */
  function tick(listId, itemId, done) {
    const l = listOf(listId);
    const at = l ? l.items.findIndex((i) => i.id === itemId) : -1;
    if (at < 0) return null;
    const [item] = l.items.splice(at, 1);
    item.done = typeof done === 'boolean' ? done : !item.done;
    const firstDone = l.items.findIndex((i) => i.done);
    l.items.splice(item.done || firstDone < 0 ? l.items.length : firstDone, 0, item);
    touch(l);
    return { ...item };
  }

  function editItem(listId, itemId, text) {
    const l = listOf(listId);
    const at = l ? l.items.findIndex((i) => i.id === itemId) : -1;
    if (at < 0) return null;
    const t = oneLine(text, LINE_CHARS);
    if (!t) l.items.splice(at, 1);
    else l.items[at].t = t;
    touch(l);
    return t ? { ...l.items[at] } : null;
  }

  function clearDone(listId) {
    const l = listOf(listId);
    if (!l) return 0;
    const n = l.items.filter((i) => i.done).length;
    if (!n) return 0;
    l.items = l.items.filter((i) => !i.done);
    touch(l);
    return n;
  }

  function show(id, x, y) {
    const p = find(id);
    if (!p) return null;
    p.out = true;
    if (finite(x) !== null) p.x = frac(x, p.x);
    if (finite(y) !== null) p.y = frac(y, p.y);
    if (!p.s) p.z = topZ() + 1;
    return copy(touch(p));
  }

  function hide(id) {
    const p = find(id);
    if (!p) return null;
    leave(p);
    delete p.out;
    return copy(touch(p));
  }

  /** Moves a paper's whole stack to (x, y). */
  function moveTo(id, x, y) {
    const p = find(id);
    if (!p) return false;
    for (const q of stackOf(p)) { q.x = frac(x, q.x); q.y = frac(y, q.y); q.out = true; touch(q); }
    return true;
  }

  /** Puts a paper's stack on the stack of `onto`: the target keeps its order and spot, the moved
   * papers go on top and come out. */
  function stack(id, onto) {
    const p = find(id);
    const t = find(onto);
    if (!p || !t || p === t || (p.s && p.s === t.s)) return false;
    const moving = stackOf(p);
    const target = stackOf(t);
    const top = target[target.length - 1];
    if (!t.s) {
      let s = uniqueId();
      while (live().some((q) => q.s === s)) s = uniqueId();
      for (const q of target) { q.s = s; q.z = 0; touch(q); }
    }
    let z = Math.max(...target.map((q) => finite(q.z, 0)));
    for (const q of moving) {
      q.s = target[0].s;
      q.z = ++z;
      q.x = top.x;
      q.y = top.y;
      q.out = true;
      touch(q);
    }
    return true;
  }

  function unstack(id) {
    const p = find(id);
    if (!p?.s) return false;
    leave(p);
    p.z = topZ() + 1;
    touch(p);
    return true;
  }

  /** Lays a stack out side by side; answers the ids in their new order. */
  function spread(id, phone = false) {
    const p = find(id);
    if (!p?.s) return [];
    const papers = stackOf(p);
    const top = papers[papers.length - 1];
    const spots = spreadSpots(papers.length, top.x, top.y, phone);
    let z = topZ();
    papers.forEach((q, i) => {
      delete q.s;
      q.z = ++z;
      q.x = frac(spots[i].x, q.x);
      q.y = frac(spots[i].y, q.y);
      touch(q);
    });
    return papers.map((q) => q.id);
  }

  /** Pages through a stack: +1 puts the top paper at the bottom, −1 brings the bottom one up. */
  function turn(id, dir) {
    const p = find(id);
    if (!p?.s) return null;
    const papers = stackOf(p);
    if (dir < 0) papers.push(papers.shift());
    else papers.unshift(papers.pop());
    papers.forEach((q, i) => { q.z = i; touch(q); });
    return papers[papers.length - 1].id;
  }

  /** Brings a paper to the front: out, on top of its stack and of the other papers. */
  function front(id) {
    const p = find(id);
    if (!p) return null;
    p.out = true;
    p.z = p.s ? Math.max(...stackOf(p).map((q) => finite(q.z, 0))) + 1 : topZ() + 1;
    return copy(touch(p));
  }

  const notes = () => live().filter((p) => p.k === 'note').sort(newest);
  const lists = () => live().filter((p) => p.k === 'list').sort(newest);

  function findList(name) {
    const n = normal(name);
    const all = lists();
    if (!n) return null;
    const st = stripped(n);
    const hit = all.find((l) => normal(l.title) === n)
      ?? all.find((l) => stripped(normal(l.title)) === st)
      ?? all.find((l) => contains(normal(l.title), n));
    return copy(hit ?? null);
  }

  function findNote(name) {
    const n = normal(name, { note: true });
    if (!n) return null;
    const st = stripped(n);
    const all = notes();
    const named = all.filter((p) => p.name);
    const hit = named.find((p) => normal(p.name, { note: true }) === n)
      ?? named.find((p) => stripped(normal(p.name, { note: true })) === st)
      ?? named.find((p) => contains(normal(p.name, { note: true }), n))
      ?? all.find((p) => normal(p.text).includes(n));
    return copy(hit ?? null);
  }

  /** An item by its words: {list, item} copies, in the given list or else in every list, newest first. */
  function findItem(text, listId = null) {
    const n = normal(text);
    if (!n) return null;
    const within = listId ? [listOf(listId)].filter(Boolean) : lists();
    const rank = (it) => (it.done ? 1 : 0);
    for (const test of [(t) => t === n, (t) => contains(t, n)]) {
      for (const l of within) {
        const hit = [...l.items].sort((a, b) => rank(a) - rank(b)).find((it) => test(normal(it.t)));
        if (hit) return { list: copy(l), item: { ...hit } };
      }
    }
    return null;
  }

  /**
   * Records from another device: a new id is added (also past the pad's limit), a newer `at`
   * replaces the whole record (a tombstone too), an older or equal one is ignored. Answers
   * whether anything changed.
   */
  function merge(records) {
    let changed = false;
    for (const r of cleanPapers(records, random)) {
      const at = list.findIndex((p) => p.id === r.id);
      if (at < 0) {
        // Both devices may have filled their pads meanwhile: a new paper comes in anyway, and
        // only a flood of records is refused.
        if (list.length >= RECORDS_MAX) continue;
        list.push(r);
        changed = true;
      } else if (r.at > list[at].at) {
        list[at] = r;
        changed = true;
      }
    }
    if (changed) rev++;
    return changed;
  }

  /** The records to store: tombstones older than 30 days left out. */
  function forStore() {
    const t = now();
    return list.filter((p) => p.gone === undefined || t - p.gone <= TOMB_MS).map(copy);
  }

  /** Throws away what nobody will miss at start: empty notes and empty lists still called "New list". */
  function tidyStart() {
    let n = 0;
    for (const p of live()) {
      const empty = (p.k === 'note' && !p.text && !p.name) || (p.k === 'list' && !p.items.length && p.title === NEW_LIST);
      if (empty && dropPaper(p.id)) n++;
    }
    return n;
  }

  return {
    all: () => list.map(copy),
    live: () => live().map(copy),
    get: (id) => copy(find(id)),
    add, addNote, addList, edit, drop: dropPaper, addItem, tick, editItem, clearDone,
    show, hide, moveTo, stack, unstack, spread, turn, front,
    findList, findNote, findItem, merge, full,
    notes: () => notes().map(copy),
    lists: () => lists().map(copy),
    stackOf: (id) => { const p = find(id); return p ? stackOf(p).map(copy) : []; },
    forStore, tidyStart,
    rev: () => rev,
  };
}
