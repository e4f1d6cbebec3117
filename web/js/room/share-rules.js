// The room beyond this device, as plain rules: the picture-free outline a visiting friend's bot
// receives (and the reading of a friend's outline, which is outside input), the little room it is
// drawn as, the visit's scene message, and the room snapshots that travel to the person's other
// devices. No DOM and no crypto here, so node tests it; share.js does the sealing and drawing.
import { clamp, finite, plain } from '../page/helpers.js';
import { frameCode, giftThings, heightFactor, isGameKey, isTool, lookOf, placeOf, potCode, roomObjects, thingSize } from './catalogue.js';
import { placeOfThing } from './geometry.js';
import { growthCount, PIC_COPY, text } from './record.js';
import { PICTURES } from './picture-rules.js';

export const SHARE = {
  things: 30, // outline entries
  act: 12, // characters of a bot's act in a visit message
  count: 100_000, // growth counts and wins read from a friend are whole numbers up to this
  snaps: 4, // snapshots sent to the other devices
  snapW: 240,
  snapQ: 0.62,
  snapMax: 16_000, // characters of one sent snapshot
  what: 40, // characters of its caption
};

/** The friend's room as a miniature, in px: a wall band and a floor line at 108. */
export const VIEW = {
  w: 240, h: 120, floor: 108, unit: 40,
  wall: { l: 8, t: 8, w: 224, h: 52 },
  pic: { w: 20, h: 24, span: 204, rise: 28 },
  score: { w: 18, h: 23 },
  bot: { w: 40, h: 44, max: 200 },
  shelfLine: 17 / 26,
};

export const SHARE_TEXTS = {
  private: (friend, bot) => `${friend}'s room is private, but ${bot} is there having fun.`,
};

/** The acts during which a little bot hops in the miniature. */
export const HOPS = new Set(['dance', 'jump', 'flip', 'spin', 'groove', 'bounce', 'happy', 'laugh']);

const KINDS = ['pic', 'thing', 'game', 'score', 'obj'];
// Catalogue objects a friend may see: the room's own, but never the calendar; tools never go.
const OBJECTS = new Set(Object.keys(roomObjects).filter((k) => k !== 'calendar'));
const SECOND_SHELF = 'o:shelf2';

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const bit = (v) => v === 1 || v === true;
const round3 = (v) => Math.round(v * 1000) / 1000;
/** A spot fraction: 0..1, 0.5 when missing. */
const spotOf = (v) => round3(clamp(finite(v, 0.5), 0, 1));
/** A count as a whole number 0..max; anything else is 0. */
const whole = (v, max = SHARE.count) => { const n = finite(v, 0); return n > 0 ? Math.min(max, Math.floor(n)) : 0; };

/** A look as this device draws it: one of the object's looks, or the pot's and frame's design code. */
export function lookFor(key, l) {
  if (typeof l !== 'string' || !l) return '';
  if (key === 'pot') return potCode(l);
  if (key === 'frame') return frameCode(l);
  return lookOf(key, l);
}

// ---- the outline this room sends ----

/**
 * The room outline: {off: 1} when sharing is off, else {it: [...]} with at most 30 entries, in
 * the room's order, one per shown thing that friends may see. opts: share (the store's
 * `roomShare`), arrangement, shown (the shown ids, in order), carrying (the id the bot carries),
 * count(key) (the growth count shown, a preview's while one runs).
 */
export function outlineOf(record, { share = 'on', arrangement = 'desk', shown = [], carrying = null, count = null } = {}) {
  if (share === 'off') return { off: 1 };
  const spots = record?.lay?.[arrangement] ?? {};
  const it = [];
  for (const id of shown) {
    if (it.length >= SHARE.things) break;
    const t = record?.it?.[id];
    if (!t || id === carrying || t.hf?.on === 1 || !KINDS.includes(t.k)) continue;
    if (t.k === 'obj' && (t.o === 'calendar' || isTool(t.o))) continue;
    const sp = spots[id] ?? {};
    const e = { k: t.k };
    if (t.k !== 'pic') e.o = t.o;
    e.x = spotOf(sp.x);
    e.y = spotOf(sp.y);
    if (placeOfThing(record, id) === 'wall') e.wall = 1;
    else if (sp.s === 1 || sp.s === 2) e.s = sp.s;
    if (t.k === 'score') e.sc = { b: whole(t.sc?.b), y: whole(t.sc?.y) };
    if (t.k === 'obj') {
      e.n = whole(typeof count === 'function' ? count(t.o) : growthCount(record, t.o));
      e.l = record.lk?.[t.o]?.l ?? '';
      if (id === SECOND_SHELF) e.two = 1;
    }
    it.push(e);
  }
  return { it };
}

/** A bot's part of a visit message: its place as a share of the stage width and its act. */
export function botPart(v) {
  const x = finite(v?.x, null);
  return { x: x === null ? 0.5 : clamp(x, 0, 1), d: text(v?.d, SHARE.act) };
}

/** The visit message of the room: the outline with the two bots ({x, d} each). */
export function sceneMessage(outline, { host, guest } = {}) {
  return { t: 'scene', ...(isObj(outline) ? outline : { off: 1 }), bots: { host: botPart(host), guest: botPart(guest) } };
}

// ---- a friend's outline ----

function readEntry(v) {
  if (!isObj(v) || !KINDS.includes(v.k)) return null;
  const e = { k: v.k };
  if (v.k === 'game' || v.k === 'score') {
    if (!isGameKey(v.o)) return null;
    e.o = v.o;
  } else if (v.k === 'thing') {
    if (typeof v.o !== 'string' || !Object.hasOwn(giftThings, v.o)) return null;
    e.o = v.o;
  } else if (v.k === 'obj') {
    if (typeof v.o !== 'string' || !OBJECTS.has(v.o)) return null;
    e.o = v.o;
  }
  e.x = spotOf(v.x);
  e.y = spotOf(v.y);
  // Where a thing hangs is the catalogue's to say, not the message's.
  const wall = v.k === 'pic' || v.k === 'score' || placeOf({ k: v.k, o: e.o }) === 'wall';
  if (wall) e.wall = 1;
  else if (v.s === 1 || v.s === 2) e.s = v.s;
  if (v.k === 'score') e.sc = { b: whole(v.sc?.b), y: whole(v.sc?.y) };
  if (v.k === 'obj') {
    e.n = whole(v.n);
    e.l = lookFor(e.o, v.l);
    if (e.o === 'shelf' && bit(v.two)) e.two = 1;
  }
  return e;
}

/**
 * A friend's outline as this device may draw it, or null for a private room (no outline, `off`,
 * no list). Only the first 30 entries are read; an entry of an unknown kind or key is dropped.
 */
export function readOutline(v) {
  if (!isObj(v) || bit(v.off) || !Array.isArray(v.it)) return null;
  const it = [];
  for (const raw of v.it.slice(0, SHARE.things)) {
    const e = readEntry(raw);
    if (e) it.push(e);
  }
  return { it };
}

/** The two bots of a friend's scene message: {host, guest}, each {x, d}. */
export const readBots = (v) => ({ host: botPart(v?.bots?.host), guest: botPart(v?.bots?.guest) });

// ---- the miniature ----

const r1 = (v) => Math.round(v * 10) / 10;

/** A thing's size in the miniature, in px. */
export function miniSize(e) {
  if (e.k === 'pic') return { w: VIEW.pic.w, h: VIEW.pic.h };
  if (e.k === 'score') return { w: VIEW.score.w, h: VIEW.score.h };
  const s = thingSize({ k: e.k, o: e.o });
  const grow = e.k === 'obj' ? heightFactor(e.o, e.n ?? 0, e.l ?? '') : 1;
  return { w: r1(s.w * VIEW.unit), h: r1(s.h * VIEW.unit * grow) };
}

/**
 * Where each thing of a read outline stands in the miniature: [{e, x, y, w, h}] (left, top, px),
 * in the outline's order. Things on a shelf stand on it when that shelf is in the outline and
 * they fit; otherwise on the floor.
 */
export function miniature(outline) {
  const list = Array.isArray(outline?.it) ? outline.it : [];
  const { wall, pic, floor } = VIEW;
  const onWall = (e, w, h) => ({ x: wall.l + e.x * Math.max(0, wall.w - w), y: wall.t + e.y * Math.max(0, wall.h - h) });
  const sized = list.map((e) => ({ e, ...miniSize(e) }));
  const shelves = {};
  for (const s of sized) {
    if (s.e.k !== 'obj' || s.e.o !== 'shelf') continue;
    const n = s.e.two ? 2 : 1;
    if (!shelves[n]) shelves[n] = { ...onWall(s.e, s.w, s.h), w: s.w, h: s.h };
  }
  return sized.map(({ e, w, h }) => {
    let at;
    if (e.k === 'pic' || e.k === 'score') at = { x: wall.l + e.x * pic.span, y: wall.t + e.y * pic.rise };
    else if (e.wall) at = onWall(e, w, h);
    else {
      const shelf = e.s ? shelves[e.s] : null;
      if (shelf && w <= shelf.w) at = { x: shelf.x + e.x * Math.max(0, shelf.w - w), y: shelf.y + shelf.h * VIEW.shelfLine - h };
      else at = { x: 4 + e.x * (VIEW.w - w - 8), y: floor - h };
    }
    return { e, x: r1(at.x), y: r1(at.y), w, h };
  });
}

/** A little bot's left edge in the miniature: its share of the width, kept within 0..200. */
export const miniBotLeft = (x) => r1(clamp(finite(x, 0.5) * VIEW.w - VIEW.bot.w / 2, 0, VIEW.bot.max));

/** A little bot's class by its act: "hop", "sleep" or ''. */
export const miniBotMood = (d) => (d === 'sleep' ? 'sleep' : HOPS.has(d) ? 'hop' : '');

/** A name as the miniature shows it: outside text, one line, at most 40 characters. */
export const shownName = (v) => text(plain(typeof v === 'string' ? v : ''), 40).trim();

// ---- snapshots between own devices ----

/** A snapshot picture that may travel: the whole JPEG data URL pattern and at most 16,000 characters. */
export const isSnapCopy = (v) => typeof v === 'string' && v.length <= SHARE.snapMax && PIC_COPY.test(v);

/** The snapshots this device sends: the newest 4 of its own (not from another device). */
export const snapshotsToSend = (list) => (Array.isArray(list) ? list : []).filter((e) => e?.from !== 'other').slice(0, SHARE.snaps);

/** One sent entry from a snapshot and its shrunk copy, or null when the copy may not travel. */
export function sentSnapshot(entry, pic) {
  if (!isSnapCopy(pic) || !Number.isFinite(entry?.t)) return null;
  return { t: entry.t, pic, what: text(entry.what, SHARE.what) };
}

/**
 * The snapshots another device sent that this one keeps: a finite time no local snapshot (nor an
 * earlier entry of the list) has, a picture that may travel, the caption cut to 40; marked "other".
 */
export function freshSnapshots(list, local) {
  const have = new Set((Array.isArray(local) ? local : []).map((e) => e.t));
  const out = [];
  for (const v of Array.isArray(list) ? list : []) {
    if (!isObj(v) || typeof v.t !== 'number' || !Number.isFinite(v.t) || have.has(v.t) || !isSnapCopy(v.pic)) continue;
    have.add(v.t);
    out.push({ t: v.t, pic: v.pic, what: text(v.what, SHARE.what), from: 'other' });
  }
  return out;
}

/** The snapshot list with the fresh ones: newest first, at most 24. */
export const withSnapshots = (local, fresh) => [...local, ...fresh].sort((a, b) => b.t - a.t).slice(0, PICTURES.snapsMax);
