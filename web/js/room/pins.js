// Things kept in front of the person's windows (main window only). While the main window stays
// behind other windows (store `ontop` "behind" or "needed"), up to three room things (or every
// picture of an album) and the desk papers out on the screen are copied every 1.5 s into the
// pins window, which stays on top and hands its clicks back ("pin-tap", start/checkins.js). While
// the main window is in front instead, the room is cut away under the other applications' windows
// ("covers"), except where a thing kept in front stands.
//
// createRoomFront(ctx, room) sets on the room: front = {list(), has(id), toggle(id) -> promise,
// marked(id), shownIds()}, syncFront(force), tapFront(id), recut(). room.js reads front.has for
// the thing menu's "front" entry, front.marked for the class "in-front", front.shownIds for
// frontRects, and calls recut from setCovers.
// Store key `front`: JSON list of thing ids and "book:" + album id, at most 3.
// It looks up, when called: ctx.desk.fronts(), ctx.botAsk, ctx.botSay, ctx.cards.isOpen, and of the
// room: rec(), shownIds(), thingEl(id), rectOf(id), element, away, ready(), covers(), tapThing(id),
// cards.openThingCard(id), refreshActs(), render().
import { cutChars, parseJson } from '../page/helpers.js';
import { isAlbumId } from './record.js';

export const FRONT = {
  most: 3, syncMs: 1500, cutMs: 250, imageMs: 3000, near: 200, grow: 2, askSecs: 30, answerMax: 30, quality: 0.8,
  big: 20000,
};

export const FRONT_LINES = {
  back: 'Back with the rest of the room.',
  stays: 'It stays in front of your windows now.',
  most: (n) => `${n} things in front is the most. Take one back first.`,
  which: 'Just this picture, or the whole album?',
  justOne: 'Just this one',
  all: (name) => cutChars(`All of ${name}`, FRONT.answerMax),
};

const BOOK = 'book:';
export const isBehind = (ontop) => ontop === 'behind' || ontop === 'needed';

/** A picture's album: its own, or the default album; null for one taken out of the albums. */
export function albumOf(t) {
  if (t?.k !== 'pic') return null;
  const a = t.al?.a ?? 'a1';
  return a === '-' ? null : a;
}

/** Whether an album exists in the record: named and not removed, or the default album. */
export function albumExists(record, a) {
  if (!isAlbumId(a)) return false;
  const b = record?.bk?.[a];
  if (b) return !b.gone;
  return a === 'a1' || Object.values(record?.it ?? {}).some((t) => albumOf(t) === a);
}

/** `front` as read: texts whose thing or album still exists, no repeats, at most 3. */
export function readFront(text, record) {
  const list = parseJson(text, []);
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const e of list) {
    if (typeof e !== 'string' || out.includes(e)) continue;
    const ok = e.startsWith(BOOK) ? albumExists(record, e.slice(BOOK.length)) : !!record?.it?.[e];
    if (ok) out.push(e);
    if (out.length === FRONT.most) break;
  }
  return out;
}

/** Whether a thing is in front: by its own id, or as a picture of an album in front. */
export function inFront(list, id, t) {
  if (list.includes(id)) return true;
  const a = albumOf(t);
  return !!a && list.includes(BOOK + a);
}

/** The list without the thing, and for a picture without its album's entry either. */
export function takeBack(list, id, t) {
  const a = albumOf(t);
  return list.filter((e) => e !== id && !(a && e === BOOK + a));
}

/** The list with one more entry, or null when it is full. */
export function addFront(list, entry) {
  if (list.includes(entry)) return list;
  return list.length >= FRONT.most ? null : [...list, entry];
}

// ---- the cut under other windows ----

const isRect = (r) => r && [r.l, r.t, r.r, r.b].every(Number.isFinite) && r.r > r.l && r.b > r.t;

/** Covers as {l, t, r, b}; anything that is not a list of four numbers is left out. */
export function coversOf(list) {
  if (!Array.isArray(list)) return [];
  return list.map((c) => (Array.isArray(c) ? { l: +c[0], t: +c[1], r: +c[2], b: +c[3] } : null)).filter(isRect);
}

/** The covers within `near` px of a rectangle ({x, y, w, h}) on any side. */
export function coversNear(covers, box, near = FRONT.near) {
  return covers.filter((c) => c.l < box.x + box.w + near && c.r > box.x - near && c.t < box.y + box.h + near && c.b > box.y - near);
}

const edges = (list, a, b) => [...new Set(list.flatMap((r) => [r[a], r[b]]))].sort((x, y) => x - y);
const inside = (r, x, y) => x > r.l && x < r.r && y > r.t && y < r.b;

/**
 * The rectangles to cut away: the grid of every cover's and hole's edges, each cell whose centre
 * lies in a cover and in no hole, neighbouring cells of a row band joined.
 */
export function cutRects(covers, holes) {
  const all = [...covers, ...holes];
  const cols = edges(all, 'l', 'r');
  const rows = edges(all, 't', 'b');
  const out = [];
  for (let i = 0; i + 1 < rows.length; i++) {
    const t = rows[i];
    const b = rows[i + 1];
    const cy = (t + b) / 2;
    let run = null;
    for (let j = 0; j + 1 < cols.length; j++) {
      const cx = (cols[j] + cols[j + 1]) / 2;
      const counts = covers.some((c) => inside(c, cx, cy)) && !holes.some((h) => inside(h, cx, cy));
      if (counts) {
        if (run) run.r = cols[j + 1];
        else run = { l: cols[j], t, r: cols[j + 1], b };
      } else if (run) { out.push(run); run = null; }
    }
    if (run) out.push(run);
  }
  return out;
}

/** The even-odd clip path: one very large square and every cut rectangle, in room coordinates. */
export function cutPath(rects, box) {
  const B = FRONT.big;
  let d = `M${-B} ${-B}H${B}V${B}H${-B}Z`;
  for (const r of rects) {
    const l = Math.round(r.l - box.x);
    const t = Math.round(r.t - box.y);
    d += `M${l} ${t}H${Math.round(r.r - box.x)}V${Math.round(r.b - box.y)}H${l}Z`;
  }
  return d;
}

/** The pins payload's text, fields in their order. */
export function frontPayload({ cls, rect, frame, items, papers }) {
  const n = (v) => (Number.isFinite(v) ? v : 0);
  return JSON.stringify({
    room: { cls: String(cls ?? ''), x: n(rect?.x), y: n(rect?.y), w: n(rect?.w), h: n(rect?.h), frame: String(frame ?? '') },
    items: items.map((i) => ({ html: i.html, id: i.id })),
    papers: papers.map((p) => ({ html: String(p?.html ?? ''), id: String(p?.id ?? '') })),
  });
}

// ---- the room's side ----

export function createRoomFront(ctx, room) {
  if (ctx.label !== 'main') return null;
  const store = ctx.store;
  const timers = ctx.timers;
  const rec = () => room.rec();
  const images = new Map(); // `${id}:${i}` -> {at, url}
  let marked = new Set();
  let pinsShown = false;
  let last = '';
  let lastCut = '';

  const list = () => readFront(store.get('front'), rec());
  const write = (l) => store.set('front', JSON.stringify(l));
  const has = (id) => { const t = rec().it?.[id]; return !!t && inFront(list(), id, t); };
  const say = (line, secs) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const behind = () => isBehind(store.get('ontop'));

  /** The shown things that are kept in front, in the room's order. */
  function shownIds() {
    const l = list();
    if (!l.length) return [];
    const it = rec().it ?? {};
    return room.shownIds().filter((id) => it[id] && inFront(l, id, it[id]));
  }

  const picturesOf = (a) => Object.values(rec().it ?? {}).filter((t) => albumOf(t) === a).length;
  const albumName = (a) => rec().bk?.[a]?.n || (a === 'a1' ? 'Photos' : 'the album');

  function afterToggle(id) {
    sync(false);
    room.refreshActs?.();
    if (ctx.cards?.isOpen?.()) room.cards?.openThingCard?.(id);
  }

  /** Takes a thing back, or keeps it in front (asking about its album first). Answers whether it changed. */
  async function toggle(id) {
    const t = rec().it?.[id];
    if (!t) return false;
    const now = list();
    if (inFront(now, id, t)) {
      write(takeBack(now, id, t));
      say(FRONT_LINES.back, 2);
      afterToggle(id);
      return true;
    }
    // A full list is told before any question: the answer could change nothing.
    if (now.length >= FRONT.most) { say(FRONT_LINES.most(FRONT.most), 3); return false; }
    let entry = id;
    const a = albumOf(t);
    if (a && picturesOf(a) > 1) {
      const all = FRONT_LINES.all(albumName(a));
      let answer = null;
      try { answer = await ctx.botAsk?.(FRONT_LINES.which, [FRONT_LINES.justOne, all], FRONT.askSecs); } catch { answer = null; }
      if (answer === all) entry = BOOK + a;
      else if (answer !== FRONT_LINES.justOne) return false;
      if (!rec().it?.[id]) return false;
    }
    const next = addFront(list(), entry);
    if (!next) { say(FRONT_LINES.most(FRONT.most), 3); return false; }
    write(next);
    say(FRONT_LINES.stays, 3);
    afterToggle(id);
    return true;
  }

  // ---- copies for the pins window ----

  /** A canvas as a JPEG data URL, taken again after 3 s; a canvas that cannot be read keeps the last. */
  function imageOf(key, canvas) {
    const at = ctx.clock.mono();
    const old = images.get(key);
    if (old && at - old.at < FRONT.imageMs) return old.url;
    let url = old?.url ?? '';
    try { url = canvas.toDataURL('image/jpeg', FRONT.quality); images.set(key, { at, url }); } catch { /* tainted or lost */ }
    return url;
  }

  function copyOf(id, node) {
    const c = node.cloneNode(true);
    c.classList.remove('in-front', 'selected', 'lifted');
    const live = [...node.querySelectorAll('canvas')];
    [...c.querySelectorAll('canvas')].forEach((canvas, i) => {
      const img = ctx.doc.createElement('img');
      if (canvas.getAttribute('class')) img.setAttribute('class', canvas.getAttribute('class'));
      if (canvas.getAttribute('style')) img.setAttribute('style', canvas.getAttribute('style'));
      img.setAttribute('width', String(live[i]?.width ?? canvas.width ?? ''));
      img.setAttribute('height', String(live[i]?.height ?? canvas.height ?? ''));
      img.setAttribute('alt', '');
      img.setAttribute('src', live[i] ? imageOf(`${id}:${i}`, live[i]) : '');
      canvas.replaceWith(img);
    });
    return c.outerHTML;
  }

  /** The room element's rectangle in the page (its own style where layout gives nothing, as under node). */
  function roomBox() {
    const e = room.element;
    const b = e.getBoundingClientRect?.();
    if (b && b.width > 0) return { x: b.left, y: b.top, w: b.width, h: b.height };
    const px = (k) => parseFloat(e.style?.[k]) || 0;
    return { x: px('left'), y: px('top'), w: px('width'), h: px('height') };
  }

  function showPins(on) {
    try { Promise.resolve(ctx.invoke('show_pins', { on })).catch(() => {}); } catch { /* next flip tries again */ }
  }

  function sendPins(text) {
    try { Promise.resolve(ctx.emitTo('pins', 'pins', text)).catch(() => {}); } catch { /* sent again when it changes */ }
  }

  /** The synchronisation: marks the front things and sends the pins window its copies. */
  function sync(force = false) {
    if (force) last = '';
    const on = behind() && !room.away;
    const things = on ? shownIds() : [];
    let papers = [];
    if (on) { try { const p = ctx.desk?.fronts?.(); papers = Array.isArray(p) ? p : []; } catch { papers = []; } }
    const was = marked;
    marked = new Set(things);
    for (const id of was) if (!marked.has(id)) room.thingEl(id)?.classList.remove('in-front');
    if (!things.length && !papers.length) {
      if (pinsShown) { pinsShown = false; showPins(false); }
      last = '';
      images.clear();
      return null;
    }
    if (!pinsShown) { pinsShown = true; showPins(true); }
    const items = [];
    for (const id of things) {
      const node = room.thingEl(id);
      if (!node) continue;
      node.classList.add('in-front');
      items.push({ html: copyOf(id, node), id });
    }
    const e = room.element;
    const text = frontPayload({
      cls: e.className, rect: roomBox(), frame: e.style?.getPropertyValue?.('--frame') ?? '', items, papers,
    });
    if (text !== last) { last = text; sendPins(text); }
    return text;
  }

  /** Cuts the room away under the other windows near it, except around the front things. */
  function recut() {
    const e = room.element;
    let path = '';
    if (!behind() && !room.away && room.ready()) {
      const box = roomBox();
      const covers = coversNear(coversOf(room.covers()), box);
      if (covers.length) {
        const g = FRONT.grow;
        const holes = [];
        for (const id of shownIds()) {
          const r = room.rectOf(id);
          if (r && r.w > 0) holes.push({ l: r.x - r.w / 2 - g, t: r.y - r.h / 2 - g, r: r.x + r.w / 2 + g, b: r.y + r.h / 2 + g });
        }
        path = cutPath(cutRects(covers, holes), box);
      }
    }
    if (path === lastCut) return false;
    lastCut = path;
    if (path) e.style.setProperty('clip-path', `path(evenodd, "${path}")`);
    else e.style.removeProperty('clip-path');
    return true;
  }

  function tapFront(id) {
    if (typeof id !== 'string' || !rec().it?.[id]) return false;
    room.tapThing?.(id);
    return true;
  }

  const guard = (fn) => () => { try { fn(); } catch (e) { ctx.win?.console?.error?.(e); } };
  room.front = { list, has, toggle, marked: (id) => marked.has(id), shownIds };
  room.syncFront = sync;
  room.tapFront = tapFront;
  room.recut = recut;
  timers.setInterval(guard(() => sync(false)), FRONT.syncMs);
  timers.setInterval(guard(recut), FRONT.cutMs);
  return room.front;
}
