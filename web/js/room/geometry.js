// Where the room lies and where its things stand: sizes, positions, the bot's own choice of a
// spot, dropping by hand with the free search on a surface, and the snaps of sizing and turning.
// Pure: every call takes a layout L (makeLayout) and the room record; nothing here reads ctx.
//
// Positions are page pixels (the room's pan is applied by the drawing). A spot is {x, y} in 0..1
// along its surface, with `s` (1 or 2) on a small shelf and `j`/`jr` beside an album.
import { clamp } from '../page/helpers.js';
import { primaryIn, screenAtIn } from '../stage/screens.js';
import { heightFactor, isTool, maxSize as catalogueMax, placeOf, shelfSizeOf, thingSize } from './catalogue.js';

export const FRAME = 112;
export const MAX_PICTURES = 12;

const STYLES = { pip: 'curious', zap: 'playful', juno: 'calm', sprocket: 'tidy', ziggy: 'playful', nori: 'cosy' };
export const styleOf = (botKey) => STYLES[botKey] ?? 'curious';

/** The room's unit: the bot's height on screen, 130 px without one, kept within 70..340. */
export const unitOf = (h) => clamp(Number.isFinite(h) && h > 0 ? h : 130, 70, 340);

const SHELF_IDS = ['o:shelf', 'o:shelf2'];
const CHAIN = 30;

/**
 * The layout every call takes. `floorAt(x)`: the floor line's page y at x; `screens`: the monitor
 * records (two or more count; fewer mean the whole window).
 */
export function makeLayout({ width, height, screens = [], arrangement = 'desk', floorAt = null, botHeight = 0, style = 'curious' }) {
  const list = Array.isArray(screens) && screens.length >= 2 ? screens : [];
  const primary = primaryIn(list);
  const floor = (x) => { const y = floorAt ? floorAt(x) : height; return Number.isFinite(y) ? y : height; };
  const span = arrangement === 'phone' && primary ? { l: primary.x, w: primary.w } : { l: 0, w: width };
  const h = floor(primary ? primary.x + primary.w / 2 : width / 2);
  return {
    room: { l: span.l, w: span.w, h },
    wall: { l: span.l + 12, w: span.w - 24, t: 10, h: h - 44 },
    unit: unitOf(botHeight), screens: list, primary, floorAt: floor, arrangement, style, width, height,
  };
}

const spotsOf = (L, rec) => rec.lay?.[L.arrangement] ?? {};
const inBox = (t) => t?.bx?.in === 1;

/** "wall" or "floor" for a thing of the record (a made object by its recipe). */
export function placeOfThing(rec, id) {
  const t = rec.it?.[id];
  return placeOf(t?.k === 'clay' ? { k: 'clay', r: rec.mk?.[id]?.r } : t) === 'wall' ? 'wall' : 'floor';
}

/** The largest size factor of a thing (its smallest is 0.5). */
export const maxSize = (rec, id) => catalogueMax(rec.it?.[id] ?? '');

const isShelf = (rec, id) => rec.it?.[id]?.k === 'obj' && rec.it[id].o === 'shelf';

/** The size factor in use: the stored one within 0.5..largest, the shelf always 1. */
export function factorOf(rec, id) {
  if (isShelf(rec, id)) return 1;
  const v = rec.it?.[id]?.sz?.v;
  return clamp(Number.isFinite(v) ? v : 1, 0.5, maxSize(rec, id));
}

const picturesIn = (rec, albumId) => Object.values(rec.it ?? {}).filter((t) => t.k === 'pic' && t.al?.a === albumId).length;

/** {w, h} in px. */
export function sizeOf(L, rec, id) {
  const t = rec.it?.[id];
  if (!t) return { w: 0, h: 0 };
  const s = factorOf(rec, id);
  let w;
  let h;
  if (t.k === 'pic') {
    w = FRAME * s; h = FRAME * 1.18 * s;
  } else if (t.k === 'score') {
    w = FRAME * 0.9 * s; h = FRAME * 1.2 * s;
  } else {
    const base = thingSize(t.k === 'clay' ? { k: 'clay', r: rec.mk?.[id]?.r } : t, {
      shelf: id === 'o:shelf' ? rec.lk?.shelf?.s ?? '' : '', pictures: t.k === 'book' ? picturesIn(rec, t.o) : 0,
    });
    w = base.w * L.unit * s;
    h = base.h * L.unit * s;
    if (t.k === 'obj') h *= heightFactor(t.o, rec.gr?.[t.o]?.d?.length ?? 0, rec.lk?.[t.o]?.l ?? '');
  }
  const room = L.room.h - 14;
  if (h > room && h > 0) { w *= room / h; h = room; }
  return { w: Math.round(w), h: Math.round(h) };
}

const topAt = (L, x) => screenAtIn(L.screens, x)?.top ?? 0;

/** The shelves standing in the room: the shelf's rectangle, standing line and spots. */
export function shelvesOf(L, rec, depth = 0) {
  const out = [];
  SHELF_IDS.forEach((id, i) => {
    const t = rec.it?.[id];
    const spot = spotsOf(L, rec)[id];
    if (!t || inBox(t) || !spot) return;
    const { w, h } = sizeOf(L, rec, id);
    const c = positionOf(L, rec, id, spot, depth + 1);
    const size = shelfSizeOf(id === 'o:shelf' ? rec.lk?.shelf?.s ?? '' : '');
    const top = c.y - h / 2;
    out.push({ n: i + 1, id, l: c.x - w / 2, w, top, line: size.spots <= 5 ? top + (17 / 26) * h : top, spots: size.spots });
  });
  return out;
}

/** The centre {x, y} of a thing at its spot (or the given one). */
export function positionOf(L, rec, id, spot = undefined, depth = 0) {
  const sp = spot === undefined ? spotsOf(L, rec)[id] : spot;
  const { w, h } = sizeOf(L, rec, id);
  const fx = Number.isFinite(sp?.x) ? sp.x : 0.5;
  const fy = Number.isFinite(sp?.y) ? sp.y : 0.5;
  if (placeOfThing(rec, id) === 'wall') {
    const { wall } = L;
    const x = wall.l + w / 2 + fx * Math.max(0, wall.w - w);
    const y = wall.t + h / 2 + fy * Math.max(0, wall.h - h);
    const lo = topAt(L, x) + h / 2 + 6;
    const hi = Math.max(lo, L.floorAt(x) - (h / 2 + 30));
    return { x, y: clamp(y, lo, hi) };
  }
  if (sp?.j && rec.it?.[sp.j] && depth < CHAIN) {
    const a = sizeOf(L, rec, sp.j);
    const c = positionOf(L, rec, sp.j, undefined, depth + 1);
    return { x: c.x + (sp.jr ? 1 : -1) * (a.w + w) / 2, y: c.y + a.h / 2 - h / 2 };
  }
  if (sp?.s && depth < CHAIN) {
    const shelf = shelvesOf(L, rec, depth).find((s) => s.n === sp.s);
    if (shelf) return { x: shelf.l + w / 2 + fx * Math.max(0, shelf.w - w), y: shelf.line - h / 2 };
  }
  const { room } = L;
  const x = room.l + w / 2 + 8 + fx * (room.w - w - 16);
  return { x, y: L.floorAt(x) - h / 2 - 2 };
}

/** The floor spot's x for a wanted centre. */
const floorFraction = (L, w, cx) => (cx - L.room.l - w / 2 - 8) / Math.max(1, L.room.w - w - 16);

// ---- the bot's own choice ----

function nearestOf(c, obstacles) {
  let best = Infinity;
  for (const o of obstacles) best = Math.min(best, Math.hypot(o.x - c.x, 1.3 * (o.y - c.y)));
  return best;
}

function overlapOf(c, w, h, obstacles) {
  let sum = 0;
  for (const o of obstacles) {
    sum += Math.max(0, (w + o.w) / 2 + 12 - Math.abs(c.x - o.x)) * Math.max(0, (h + o.h) / 2 + 8 - Math.abs(c.y - o.y));
  }
  return sum;
}

/** Other shown things with a spot, as {id, x, y, w, h}; the box joins for floor things. */
function obstaclesFor(L, rec, id, shown, box, floor) {
  const spots = spotsOf(L, rec);
  const out = [];
  for (const other of shown) {
    if (other === id || !spots[other] || !rec.it?.[other]) continue;
    out.push({ id: other, ...positionOf(L, rec, other), ...sizeOf(L, rec, other) });
  }
  if (floor && box) out.push({ id: '', ...box });
  return out;
}

const fits = (shelf, w) => w <= shelf.w;

/**
 * The bot's spot for a thing. opts: shown (ids of the shown things), box ({x, y, w, h} while the
 * box is in the room), random.
 */
export function chooseSpot(L, rec, id, { shown = [], box = null, random = Math.random } = {}) {
  const t = rec.it?.[id];
  const { w, h } = sizeOf(L, rec, id);
  const wall = placeOfThing(rec, id) === 'wall';
  const obstacles = obstaclesFor(L, rec, id, shown, box, !wall);
  const many = L.screens.length >= 2 && L.arrangement === 'desk';
  const p = L.primary;
  const key = t?.k === 'obj' ? t.o : t?.k === 'thing' ? t.o : '';
  const shelves = shelvesOf(L, rec).filter((s) => s.id !== id);
  const onShelfTool = t?.k === 'obj' && !wall && isTool(key);

  // A tool stands on the first shelf with room for it.
  if (onShelfTool) {
    const others = obstacles.filter((o) => !SHELF_IDS.includes(o.id));
    for (const s of shelves) {
      if (!fits(s, w)) continue;
      for (let i = 0; i <= 10; i++) {
        const spot = { x: i / 10, s: s.n };
        if (overlapOf(positionOf(L, rec, id, spot), w, h, others) === 0) return spot;
      }
    }
  }

  if (!obstacles.length || (key === 'tv' && obstacles.length <= 1)) {
    const f = key === 'plant' ? (L.style === 'cosy' ? 0.3 : 0.08) : key === 'kit' ? 0.9 : key === 'tv' ? 0.62 : null;
    if (f != null && !wall) {
      const cx = many && p ? p.x + f * p.w : null;
      return { x: cx == null ? f : round3(clamp(floorFraction(L, w, cx), 0, 1)) };
    }
  }

  const cands = [];
  if (wall) {
    for (let y = 0; y <= 1; y += 0.125) for (let i = 0; i <= 32; i++) cands.push({ x: i / 32, y });
  } else {
    for (let i = 0; i <= 40; i++) cands.push({ x: i / 40 });
    if (L.style === 'tidy' && (key === 'mug' || key === 'lantern') && random() < 0.3) {
      for (const s of shelves) if (fits(s, w)) for (let i = 0; i <= 10; i++) cands.push({ x: i / 10, s: s.n });
    }
  }

  const plant = spotsOf(L, rec)['o:plant'] && shown.includes('o:plant') ? positionOf(L, rec, 'o:plant') : null;
  let best = null;
  let bestScore = Infinity;
  for (const spot of cands) {
    const c = positionOf(L, rec, id, spot);
    const sx = many && p ? (c.x - p.x) / p.w : spot.x;
    const sy = spot.y ?? 0.5;
    const over = overlapOf(c, w, h, obstacles);
    let score = over > 0 ? 1000 + over / 10 : 0;
    if (wall) score += Math.abs(sy - 0.72) * 45;
    if (isShelf(rec, id) && c.y - h / 2 < L.wall.t + 0.2 * L.unit) score += 500;
    if (many) {
      const m = screenAtIn(L.screens, c.x);
      if (m && (c.x - w / 2 < m.x + 6 || c.x + w / 2 > m.x + m.w - 6)) score += 900;
      if (m && p && m !== p) score += 200;
    }
    const near = obstacles.length ? nearestOf(c, obstacles) : Infinity;
    switch (L.style) {
      case 'cosy':
        if (plant && id !== 'o:plant') score += Math.abs(c.x - plant.x) / 8;
        score += obstacles.length ? Math.min(near, 400) / 6 : Math.abs(sx - 0.3) * 40;
        break;
      case 'calm':
        score += Math.abs(sy - 0.5) * 30 + (obstacles.length ? Math.max(0, 1.8 * w - near) : Math.abs(sx - 0.5) * 30);
        break;
      case 'tidy':
        score += sy * 40 + sx * 30 - (spot.s ? 40 : 0);
        break;
      case 'playful':
        score += random() * 40;
        break;
      default:
        score += Math.abs(sx - 0.5) * 60 + Math.abs(sy - 0.4) * 20;
    }
    if (score < bestScore) { best = spot; bestScore = score; }
  }
  const out = { ...best };
  if (wall && L.style === 'playful') out.y = clamp(out.y + (random() * 0.35 - 0.175), 0, 1);
  return out;
}

const round3 = (v) => Math.round(v * 1000) / 1000;

// ---- by hand ----

/**
 * The nearest free x (0..1, 3 decimals) from `want` on a surface where `centreOf(f)` is the
 * thing's centre x at fraction f and `others` are {x, w} of the things on it; null when none.
 */
export function freeX(want, w, others, centreOf) {
  const free = (f) => others.every((o) => Math.abs(centreOf(f) - o.x) >= (w + o.w) / 2 + 4);
  const start = clamp(want, 0, 1);
  for (let i = 0; i <= 100; i++) {
    for (const f of i ? [start - i / 100, start + i / 100] : [start]) {
      if (f < -1e-9 || f > 1 + 1e-9) continue;
      if (free(f)) return round3(clamp(f, 0, 1));
    }
  }
  return null;
}

export const TOO_BIG = "That's too big for my shelf, so it went on the floor.";
export const SHELF_FULL = 'My shelf is full, so it went on the floor.';

/** The floor things standing on a surface: a shelf (n) or the floor itself (n = 0). */
function standing(L, rec, id, shown, n) {
  const spots = spotsOf(L, rec);
  const out = [];
  for (const other of shown) {
    if (other === id || !rec.it?.[other] || placeOfThing(rec, other) === 'wall') continue;
    const sp = spots[other];
    const on = sp?.s && shelvesOf(L, rec).some((s) => s.n === sp.s) ? sp.s : 0;
    if (on !== n) continue;
    out.push({ id: other, x: positionOf(L, rec, other).x, w: sizeOf(L, rec, other).w });
  }
  return out;
}

/**
 * Where a floor thing dropped with its centre at `point` lands: {spot, said}. A shelf takes it
 * when it fits and the point is over it; otherwise the floor, where the wanted x stays when no
 * free place is found.
 */
export function dropSpot(L, rec, id, point, shown = []) {
  const { w, h } = sizeOf(L, rec, id);
  let said = '';
  const shelves = shelvesOf(L, rec).filter((s) => s.id !== id).sort((a, b) => a.line - b.line);
  if (!isShelf(rec, id)) {
    for (const s of shelves) {
      const over = point.x > s.l && point.x < s.l + s.w && point.y + h / 2 - s.line < 0.35 * h;
      if (!over) continue;
      if (w > s.w) { said ||= TOO_BIG; continue; }
      const others = standing(L, rec, id, shown, s.n);
      const x = others.length < s.spots
        ? freeX((point.x - s.l - w / 2) / Math.max(1, s.w - w), w, others, (f) => s.l + w / 2 + f * Math.max(0, s.w - w))
        : null;
      if (x != null) return { spot: { x, s: s.n }, said: '' };
      said ||= SHELF_FULL;
    }
  }
  const book = rec.it?.[id]?.k === 'book' ? albumRow(L, rec, id, point, shown) : null;
  if (book) return { spot: book, said };
  const want = floorFraction(L, w, point.x);
  const x = freeX(want, w, standing(L, rec, id, shown, 0), (f) => L.room.l + w / 2 + 8 + f * (L.room.w - w - 16));
  return { spot: { x: x ?? round3(clamp(want, 0, 1)) }, said };
}

/** An album dropped near another album's side joins its row at the nearest free side. */
function albumRow(L, rec, id, point, shown) {
  const spots = spotsOf(L, rec);
  const { w, h } = sizeOf(L, rec, id);
  let best = null;
  for (const other of shown) {
    if (other === id || rec.it?.[other]?.k !== 'book' || !spots[other] || spots[other].s) continue;
    const c = positionOf(L, rec, other);
    const a = sizeOf(L, rec, other);
    const dx = Math.abs(point.x - c.x);
    if (Math.abs(point.y - c.y) > (a.h + h) / 2) continue;
    const onIt = dx < a.w / 2;
    if (!onIt && dx - a.w / 2 - w / 2 > 34) continue;
    if (!best || dx < best.dx) best = { id: other, dx, right: point.x >= c.x };
  }
  if (!best) return null;
  const taken = (right) => Object.entries(spots).some(([k, sp]) => k !== id && sp.j === best.id && !!sp.jr === right);
  for (const right of [best.right, !best.right]) {
    if (!taken(right)) return right ? { x: 0.5, j: best.id, jr: 1 } : { x: 0.5, j: best.id };
  }
  return null;
}

/** The wall spot whose position is the point (kept within the wall). */
export function wallSpotAt(L, rec, id, point) {
  const { w, h } = sizeOf(L, rec, id);
  const { wall } = L;
  return {
    x: round3(clamp((point.x - wall.l - w / 2) / Math.max(1, wall.w - w), 0, 1)),
    y: round3(clamp((point.y - wall.t - h / 2) / Math.max(1, wall.h - h), 0, 1)),
  };
}

/** A turn wrapped into −180..180 and snapped: to 0 within 9 degrees, to ±90 and ±180 within 5. */
export function snapTurn(deg) {
  let d = ((((Number(deg) || 0) + 180) % 360) + 360) % 360 - 180;
  if (Math.abs(d) <= 9) return 0;
  for (const a of [90, -90, 180, -180]) if (Math.abs(d - a) <= 5) return a === -180 ? 180 : a;
  d = Math.round(d);
  return d === -180 ? 180 : d;
}

/** A size factor within 0.5..max, snapped to 1 within 0.04, 2 decimals. */
export function snapSize(v, max = 1.8) {
  const s = clamp(Number.isFinite(v) ? v : 1, 0.5, max);
  return Math.abs(s - 1) <= 0.04 ? 1 : Math.round(s * 100) / 100;
}

/** The {where} words: "up high on the left"… for wall things, "over on the left"… for floor things. */
export function whereWords(L, rec, id) {
  const c = positionOf(L, rec, id);
  const third = Math.min(2, Math.max(0, Math.floor(((c.x - L.room.l) / Math.max(1, L.room.w)) * 3)));
  if (placeOfThing(rec, id) === 'wall') {
    const high = c.y < L.wall.t + L.wall.h / 2;
    return `${high ? 'up high' : 'down low'} ${['on the left', 'in the middle', 'on the right'][third]}`;
  }
  return ['over on the left', 'right in the middle', 'over on the right'][third];
}

// ---- the bot's tidying and settling ----

const area = (r) => r.w * r.h;
function overlapArea(a, b) {
  const w = Math.min(a.x + a.w / 2, b.x + b.w / 2) - Math.max(a.x - a.w / 2, b.x - b.w / 2);
  const h = Math.min(a.y + a.h / 2, b.y + b.h / 2) - Math.max(a.y - a.h / 2, b.y - b.h / 2);
  return w > 0 && h > 0 ? w * h : 0;
}

const byHandOnShelf = (sp) => !!sp?.s && sp.b === 'y';

/** Things the bot may tidy: shown, unpinned, no album, not selected, not on a shelf by hand, not moved today. */
export function tidyCandidates(L, rec, { shown = [], selected = null, today = () => false } = {}) {
  const spots = spotsOf(L, rec);
  return shown.filter((id) => {
    const sp = spots[id];
    const t = rec.it?.[id];
    return t && t.k !== 'book' && id !== selected && sp?.p !== 1 && !byHandOnShelf(sp) && !(sp && today(sp.m));
  });
}

/** Up to 6 tries for a spot more than 60 px from the old place; else the old spot mirrored. */
export function tidySpot(L, rec, id, opts) {
  const spots = spotsOf(L, rec);
  const old = spots[id];
  const from = positionOf(L, rec, id);
  for (let i = 0; i < 6; i++) {
    const spot = chooseSpot(L, rec, id, opts);
    const to = positionOf(L, rec, id, spot);
    if (Math.hypot(to.x - from.x, to.y - from.y) > 60) return spot;
  }
  const x = Number.isFinite(old?.x) ? old.x : 0.5;
  const out = { ...(old ?? {}), x: round3(1 - x) };
  delete out.p; delete out.m; delete out.b;
  return out;
}

/**
 * After a big change of the room's width: the things that overlap another shown thing on their
 * surface by more than half the smaller's area and may move.
 */
export function settleMoves(L, rec, { shown = [], selected = null } = {}) {
  const spots = spotsOf(L, rec);
  const boxes = shown.filter((id) => rec.it?.[id]).map((id) => ({
    id, wall: placeOfThing(rec, id) === 'wall', ...positionOf(L, rec, id), ...sizeOf(L, rec, id),
  }));
  const out = [];
  for (const a of boxes) {
    const sp = spots[a.id];
    if (sp?.p === 1 || sp?.j || byHandOnShelf(sp) || a.id === selected) continue;
    if (boxes.some((b) => b !== a && b.wall === a.wall && overlapArea(a, b) > Math.min(area(a), area(b)) / 2)) out.push(a.id);
  }
  return out;
}
