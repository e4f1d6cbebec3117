// The albums as data: which albums there are (the default one, the person's own in `bk`, and
// "Our room" while snapshots exist), what each holds and in which order, new ids and colours, the
// pages of an open album, which dropped files count as pictures, and taking a picture out for
// good. Pure functions of the room record; albums.js draws them.
import { cutChars } from '../page/helpers.js';

export const DEFAULT_ALBUM = 'a1';
export const SNAPS = 'snaps';
export const MAX_ALBUMS = 20; // besides "Our room"
export const MAX_IN_ALBUM = 200;
export const NAME_MAX = 24;
export const DROP_MAX = 10;
export const NO_ORD = 10_000_000;
export const ORDERS = ['new', 'old', 'cap', 'mine'];
export const COLOURS = ['#A8443C', '#2F6F8F', '#3E7D5A', '#BC8628', '#6C4F9C', '#2C3558'];
export const SNAPS_COLOUR = '#1E8C86';
export const NAMES = { default: 'Photos', snaps: 'Our room', fresh: 'New album' };

const PICTURE_NAME = /\.(jpe?g|png|webp|gif|bmp)$/i;

/** The album a picture is in: its `al`, "a1" without one, "-" when taken out for good. */
export const albumOf = (t) => t?.al?.a ?? DEFAULT_ALBUM;

/** Every album: [{id, name, colour, c, count, t, s}], the default first, then by creation, then "Our room". */
export function listAlbums(rec, { snapshots = 0 } = {}) {
  const bk = rec?.bk ?? {};
  const counts = new Map();
  for (const t of Object.values(rec?.it ?? {})) {
    if (t.k !== 'pic') continue;
    const a = albumOf(t);
    counts.set(a, (counts.get(a) ?? 0) + 1);
  }
  const entry = (id, a, name) => {
    const c = Math.round(a?.c ?? 0);
    return { id, name: a?.n || name, colour: COLOURS[c] ?? COLOURS[0], c, count: counts.get(id) ?? 0, t: a?.t ?? 0, s: ORDERS.includes(a?.s) ? a.s : 'new' };
  };
  const out = [entry(DEFAULT_ALBUM, bk[DEFAULT_ALBUM], NAMES.default)];
  const own = Object.entries(bk).filter(([id, a]) => id !== DEFAULT_ALBUM && id !== SNAPS && !a.gone)
    .sort((x, y) => (x[1].t ?? 0) - (y[1].t ?? 0) || (x[0] < y[0] ? -1 : 1));
  for (const [id, a] of own) out.push(entry(id, a, NAMES.fresh));
  if (snapshots > 0) {
    out.push({ id: SNAPS, name: NAMES.snaps, colour: SNAPS_COLOUR, c: -1, count: snapshots, t: 0, s: 'new' });
  }
  return out;
}

/** The first of `list` (albums other than "Our room") with room; the given one only if it has room. */
export function albumWithRoom(list, id = null) {
  const own = list.filter((a) => a.id !== SNAPS);
  if (id) {
    const a = own.find((x) => x.id === id);
    return a && a.count < MAX_IN_ALBUM ? a.id : null;
  }
  return own.find((a) => a.count < MAX_IN_ALBUM)?.id ?? null;
}

/** The album with that name (case-insensitive) that has room, or null. */
export function albumByName(list, name) {
  const want = String(name ?? '').trim().toLowerCase();
  if (!want) return null;
  const a = list.find((x) => x.id !== SNAPS && x.name.toLowerCase() === want && x.count < MAX_IN_ALBUM);
  return a?.id ?? null;
}

/** A text for comparing captions: no case, no accents. */
export const folded = (s) => String(s ?? '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();

const older = (x, y) => (x[1].t ?? 0) - (y[1].t ?? 0) || (x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : 0);
const newer = (x, y) => -older(x, y);

/** The picture ids of an album in the given order ("new", "old", "cap" or "mine"). */
export function albumPictures(rec, albumId, order = 'new') {
  const pics = Object.entries(rec?.it ?? {}).filter(([, t]) => t.k === 'pic' && albumOf(t) === albumId);
  const ord = (t) => (Number.isFinite(t.ord?.v) ? t.ord.v : NO_ORD);
  const by = {
    old: older,
    cap: (x, y) => {
      const a = x[1].cap ? folded(x[1].cap) : null;
      const b = y[1].cap ? folded(y[1].cap) : null;
      if ((a === null) !== (b === null)) return a === null ? 1 : -1;
      if (a !== null && a !== b) return a < b ? -1 : 1;
      return newer(x, y);
    },
    mine: (x, y) => ord(x[1]) - ord(y[1]) || older(x, y),
  }[order] ?? newer;
  return pics.sort(by).map(([id]) => id);
}

/** A fresh album id: "a" and the last 8 letters and digits of a base-36 id, lower-cased, not taken. */
export function newAlbumId(now, random, taken = {}) {
  for (let i = 0; i < 50; i++) {
    let tail = '';
    for (let k = 0; k < 4; k++) tail += Math.floor(random() * 36).toString(36);
    const id = `a${(Math.floor(now).toString(36) + tail).slice(-8).toLowerCase()}`;
    if (!taken[id] && id !== DEFAULT_ALBUM && id !== SNAPS) return id;
  }
  return null;
}

/** A new album's record: "New album", its colour the number of albums modulo 6. */
export const newAlbum = (albums, now) => ({ n: NAMES.fresh, c: albums % COLOURS.length, t: now, m: now });

/** Whether an album may be removed: one of the person's own, and empty. */
export const canRemove = (rec, id) => id !== DEFAULT_ALBUM && id !== SNAPS && !!rec?.bk?.[id] && !rec.bk[id].gone
  && !Object.values(rec.it ?? {}).some((t) => t.k === 'pic' && albumOf(t) === id);

/** A name as typed: white space collapsed, at most 24 characters; '' keeps the old one. */
export const albumName = (s) => cutChars(String(s ?? '').replace(/\s+/g, ' ').trim(), NAME_MAX);

/** Pictures per page: 6 on a window narrower than 600 px (one page at a time), else 4 (two side by side). */
export const pageSize = (width) => (width < 600 ? 6 : 4);
export const sideBySide = (width) => width >= 600;

/** The pages of an album: the add tile first (unless full), then its pictures. */
export function pagesOf(ids, { add = true, per = 4 } = {}) {
  const tiles = add ? ['+', ...ids] : [...ids];
  const pages = [];
  for (let i = 0; i < tiles.length; i += per) pages.push(tiles.slice(i, i + per));
  return pages.length ? pages : [[]];
}

/** A picture tile's tilt in degrees. */
export const tileTilt = (i) => (((i * 37) % 7) - 3) * 0.5;

/** Whether a dropped file counts as a picture: an image type, or a picture's name. */
export const isPictureFile = (f) => !!f && (String(f.type ?? '').startsWith('image/') || PICTURE_NAME.test(String(f.name ?? '')));

/**
 * What a drop of files on an album does: {take: files to add, line}. Only pictures count; at most
 * 10 at a time and only as many as the album has room for.
 */
export function dropPlan(files, count) {
  const pics = [...(files ?? [])].filter(isPictureFile);
  if (!pics.length) return { take: [], line: 'Only pictures go in an album.' };
  const room = Math.max(0, MAX_IN_ALBUM - count);
  if (!room) return { take: [], line: "That album's full." };
  const take = pics.slice(0, Math.min(DROP_MAX, room));
  const left = pics.length - take.length;
  const line = take.length === 1 && !left ? 'In it goes.' : `${take.length} ${take.length === 1 ? 'picture' : 'pictures'}, in.${left ? ` ${left} didn't fit.` : ''}`;
  return { take, line };
}

/** Sets the album's own order to `ids` ("mine", every `ord` its index). */
export function setOwnOrder(rec, albumId, ids, now) {
  const a = rec.bk[albumId] ?? (rec.bk[albumId] = { n: '', c: 0, t: 0, m: now });
  a.s = 'mine';
  a.m = now;
  ids.forEach((id, i) => { if (rec.it[id]) rec.it[id].ord = { v: i, m: now }; });
}

/** Moves the item at `from` to stand before the item now at `to` (to = length: at the end). */
export function moved(list, from, to) {
  const out = [...list];
  const [x] = out.splice(from, 1);
  out.splice(to > from ? to - 1 : to, 0, x);
  return out;
}

/** Takes a picture out for good: no small copy, album "-", in the box, no spots. */
export function takeOutPicture(rec, id, now) {
  const t = rec?.it?.[id];
  if (!t || t.k !== 'pic') return false;
  delete t.pic;
  t.al = { a: '-', m: now };
  t.bx = { in: 1, m: now };
  for (const lay of Object.values(rec.lay ?? {})) delete lay[id];
  if (rec.lk?.frame?.p === id) { delete rec.lk.frame.p; rec.lk.frame.m = now; }
  return true;
}

/** The bookcase spine's thickness in px. */
export const spineWidth = (count) => 38 + Math.min(16, Math.round(count / 4));
