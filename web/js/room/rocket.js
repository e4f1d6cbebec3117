// The model rocket: once the kit has all its 10 pieces, the bot launches it when asked (the kit's
// "Launch it", the chat, `launch`) and now and then by itself. It lifts the rocket off its stand,
// sets it down on a free spot of the floor, steps back, counts down and watches it fly high, low,
// off to one side, or not at all (a dud that bonks it on the head), then fetches it back to the
// kit. A bot taken away or busy ends the launch: the rocket fades and is back on its stand.
//
// createRoomRocket(ctx, room = ctx.room) sets room.launch() -> the text to say ('' when it
// started; the chat turn says it) and room.rocket = {launch, launchable, flying, tick};
// provides the kit's `own` ("Launch it") and `art` (the kit with its empty stand while the rocket
// is out), joined with the growth card. Store: `roomRocket` (launch times of the last 24 hours) and
// `roomRocketLog` (the last 20 launches {t, k}). It reads from the room, when called: rec(),
// now(), isShown, spotOf, rectOf, thingEl, layout, element, waiting, carrying, dragging, shown,
// away, provided, box (free, dragging). It looks up, when called: pet, botSay, botRect, ui,
// doc, win (reduced motion), size, onDesktop.
import { clamp, el, parseJson, pick } from '../page/helpers.js';
import { drawThing } from './draw.js';
import { growthCount } from './record.js';
import { joinSeam, pause, reducedMotion, takenAway, walkTo } from './errands.js';

const HOUR = 3600000;
const DAY = 24 * HOUR;

/** Delays in ms, speeds in px/s, sizes as parts of the kit, heights in px. */
export const ROCKET = {
  pieces: 10, tick: 60000, chance: 0.04, most: 2, gap: 3 * HOUR, keep: DAY, log: 20, cursorQuiet: 2500, cursorLook: 500,
  toKit: 126, carry: 126, back: 75, backAfterDud: 150, clear: 2.5, count: 800, fade: 400,
  high: 420, highOfWindow: 0.55, drift: 0.45, driftMost: 360, driftRoom: 1.3,
  climb: { high: 1, low: 0.38, wander: 0.7 }, climbMs: { high: 2600, low: 1700, wander: 3100 }, straightMs: 1400,
  chutePerPx: 9, chuteMin: 1600, chuteMax: 5200, sideways: 0.25, wobble: 900, onHead: 700,
  afterDud: 0.75, afterHigh: 0.3, width: 0.3, height: 0.62,
};

export const ROCKET_LINES = {
  none: "I don't have a rocket yet.",
  notBuilt: (n) => `My rocket isn't finished yet. ${n} more ${n === 1 ? 'piece' : 'pieces'} to go.`,
  flying: "It's already up there!",
  packed: "My rocket's packed away right now.",
  later: 'Maybe in a little while.',
  afterDud: ['Last one bonked me. Standing back this time.', 'Safe distance. I learned that one.'],
  afterHigh: ['The last one went so high. Again!', 'Can it beat the last one?'],
  count: ['3...', '2...', '1...'],
  liftOff: ['Lift off!', 'Blast off!', 'Go, go, go!'],
  dudOff: ['Lift off...?', 'Blast off! Um.'],
  sideways: ['Oops. Sideways landing.', 'Whoa, it tipped over!'],
  bonk: ['Boink! Right on my head.', 'Ow! It came for me.', 'Bonk! That was not the plan.'],
  high: (asked) => ['That one went high!', 'Best flight yet.', 'Perfect landing.', asked ? 'Again some time?' : 'I love that rocket.'],
  low: ['Not my highest. Still counts.', 'A little one today.', 'Short and sweet.'],
  wander: ['It had a mind of its own!', 'Where was it even going?', 'The scenic route.'],
  dud: ["I'll fix the fins.", 'Good as new. Mostly.', 'Next one goes up. I hope.'],
};

const KINDS = ['high', 'low', 'wander', 'dud'];
const WEIGHTS = [['high', 45], ['low', 25], ['wander', 15], ['dud', 15]];

/** What the bot says to a launch request it cannot do, or '' when the rocket may go. */
export function whyNot({ kit, count, out, boxed }) {
  if (!kit) return ROCKET_LINES.none;
  if (count < ROCKET.pieces) return ROCKET_LINES.notBuilt(ROCKET.pieces - count);
  if (out) return ROCKET_LINES.flying;
  if (boxed) return ROCKET_LINES.packed;
  return '';
}

/** Launch times kept: those of the last 24 hours, in order. */
export function recentLaunches(times, now) {
  return (Array.isArray(times) ? times : []).filter((t) => Number.isFinite(t) && t <= now && now - t < ROCKET.keep).sort((a, b) => a - b);
}

/** Whether the rocket may go by itself as far as the launch times go: fewer than 2 in 24 hours, none in 3. */
export function roomForAnother(times, now) {
  const recent = recentLaunches(times, now);
  return recent.length < ROCKET.most && recent.every((t) => now - t >= ROCKET.gap);
}

/** The flight's outcome: high 45, low 25, wander 15, dud 15; always high with reduced motion. */
export function pickOutcome(random, reduced = false) {
  if (reduced) return 'high';
  let r = random() * 100;
  for (const [kind, w] of WEIGHTS) { if (r < w) return kind; r -= w; }
  return 'high';
}

/**
 * The flight from a pad: {up (px climbed), side (px drifted, signed), ms (climb), chuteMs}. room:
 * {windowH, roomW, left, right} (px of floor left and right of the pad), dir −1 or 1, u in [0, 1]
 * (how much of the drift it takes).
 */
export function flightOf(kind, { windowH, roomW, left, right }, { dir = 1, u = 1, reduced = false } = {}) {
  const avail = Math.min(ROCKET.high, ROCKET.highOfWindow * windowH);
  const up = avail * (ROCKET.climb[kind] ?? ROCKET.climb.high);
  const room = dir < 0 ? left : right;
  const most = Math.max(0, Math.min(ROCKET.drift * roomW, ROCKET.driftMost, room / ROCKET.driftRoom));
  const side = reduced ? 0 : dir * most * clamp(u, 0, 1);
  const ms = reduced ? ROCKET.straightMs : ROCKET.climbMs[kind] ?? ROCKET.climbMs.high;
  return { up, side, ms, chuteMs: clamp(up * ROCKET.chutePerPx, ROCKET.chuteMin, ROCKET.chuteMax) };
}

/**
 * A pad on the floor at least 2.5 rocket widths from the kit: {x} in page px, or null when the
 * floor has no such place. floor: {l, r} its ends; kitX the kit's centre; w the rocket's width.
 */
export function padSpot(random, { l, r, kitX, w }) {
  const gap = ROCKET.clear * w;
  const ranges = [[l + w / 2, kitX - gap], [kitX + gap, r - w / 2]].filter(([a, b]) => b > a);
  const total = ranges.reduce((n, [a, b]) => n + (b - a), 0);
  if (!(total > 0)) return null;
  let at = random() * total;
  for (const [a, b] of ranges) {
    if (at <= b - a) return { x: a + at };
    at -= b - a;
  }
  return { x: ranges.at(-1)[1] };
}

/** `roomRocketLog` read back: the last 20 launches with a known outcome. */
export function readLog(raw) {
  const v = parseJson(raw, []);
  return (Array.isArray(v) ? v : [])
    .filter((e) => e && Number.isFinite(e.t) && KINDS.includes(e.k))
    .map((e) => ({ t: e.t, k: e.k }))
    .slice(-ROCKET.log);
}

const ROCKET_SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 80" aria-hidden="true"><g class="chute"><path d="M2 22 Q20 -6 38 22 Z" fill="#FF6B6B"/><path d="M4 22 L20 46 M36 22 L20 46" stroke="#475569" stroke-width="1"/></g><path d="M14 34 L20 16 L26 34 Z" fill="#E2463F"/><rect x="14" y="34" width="12" height="30" fill="#F7F7F2"/><circle cx="20" cy="44" r="3.5" fill="#60A5FA"/><path d="M14 58 L7 68 L14 65 Z M26 58 L33 68 L26 65 Z" fill="#E2463F"/><path class="flame" d="M16 64 L20 76 L24 64 Z" fill="#FBBF24"/></svg>';

export function createRoomRocket(ctx, room = ctx.room) {
  const store = ctx.store;
  const random = () => ctx.random();
  const say = (line, secs = 3) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const rec = () => room.rec();
  const now = () => room.now();
  const KIT = 'o:kit';
  let out = false; // the rocket is off its stand
  let running = false; // a launch is under way, from the walk to the kit to the rocket back on it
  let flight = null; // {node, x, y, w, h, held}
  let lastCursorMove = -Infinity;
  let seenCursor; // the bot's idea of the cursor at the last look (undefined before the first)

  const count = () => growthCount(rec(), 'kit');
  const kit = () => rec().it[KIT] ?? null;
  const boxed = () => !kit() || kit().bx?.in === 1 || !room.isShown(KIT);

  function launchable() {
    return !!kit() && count() >= ROCKET.pieces && !boxed() && !!room.spotOf(KIT) && !out;
  }

  // ---- store ----

  const times = () => recentLaunches(parseJson(store.get('roomRocket'), []), now());
  function remember(kind) {
    const t = now();
    store.set('roomRocket', JSON.stringify([...times(), t]));
    store.set('roomRocketLog', JSON.stringify([...readLog(store.get('roomRocketLog')), { t, k: kind }].slice(-ROCKET.log)));
  }

  // ---- the kit's drawing ----

  /** The kit's drawing as an svg element (the room's art box sizes and turns it). */
  function kitArt() {
    const wrap = el(ctx.doc, 'span');
    // Program-made drawing: catalogue values and numbers only.
    wrap.innerHTML = drawThing('kit', { growth: count(), look: rec().lk.kit?.l ?? '', rocketOut: out });
    return wrap.firstElementChild;
  }

  function drawKit() {
    const art = room.thingEl(KIT)?.querySelector?.('.art');
    if (!art) return;
    art.textContent = '';
    art.append(kitArt());
  }

  // ---- the rocket on the page ----

  const pan = () => {
    const left = Number.parseFloat(room.element?.style?.left);
    return Number.isFinite(left) ? room.layout().room.l - left : 0;
  };
  const floorAt = (x) => room.layout().floorAt(x + pan());

  function showRocket() {
    const r = room.rectOf(KIT);
    const w = Math.max(8, Math.round(r.w * ROCKET.width));
    const h = Math.max(16, Math.round(r.h * ROCKET.height));
    const node = el(ctx.doc, 'div', 'room-rocket-out');
    node.innerHTML = ROCKET_SVG; // program-made markup
    node.style.pointerEvents = 'none';
    ctx.ui?.appendChild(node);
    flight = { node, x: r.x, y: r.y, w, h, held: false, tilt: 0 };
    stage('');
    place();
  }

  /** What shows of the rocket: "up" its flame, "chute" its parachute, '' neither. */
  function stage(now) {
    if (!flight) return;
    flight.node.className = `room-rocket-out${now ? ` ${now}` : ''}`;
    const show = (sel, on) => { const n = flight.node.querySelector(sel); if (n) n.style.display = on ? '' : 'none'; };
    show('.flame', now === 'up');
    show('.chute', now === 'chute');
  }

  function place() {
    if (!flight) return;
    const f = flight;
    if (f.held) {
      const p = ctx.pet;
      f.x = (p?.x ?? f.x) + (p?.facing ?? 0) * 0.15 * room.layout().unit;
      f.y = floorAt(f.x) - (p?.y ?? 0) - 0.5 * room.layout().unit;
      f.raf = ctx.timers.raf(place);
    }
    Object.assign(f.node.style, {
      position: 'fixed', left: `${Math.round(f.x - f.w / 2)}px`, top: `${Math.round(f.y - f.h / 2)}px`,
      width: `${f.w}px`, height: `${f.h}px`, transform: f.tilt ? `rotate(${f.tilt}deg)` : '',
    });
  }

  function hold(on) {
    if (!flight) return;
    flight.held = on;
    const p = ctx.pet;
    if (p) p.carrying = on;
    if (on) place();
  }

  /** Back on its stand: the rocket goes (fading when the launch was cut short). */
  function putBack(fade = false) {
    const f = flight;
    flight = null;
    out = false;
    if (ctx.pet) ctx.pet.carrying = false;
    if (f) {
      if (f.raf != null) ctx.timers.caf?.(f.raf);
      if (fade) {
        f.node.classList.add('fade');
        Object.assign(f.node.style, { transition: `opacity ${ROCKET.fade}ms`, opacity: '0' });
        ctx.timers.setTimeout(() => f.node.remove(), ROCKET.fade);
      } else f.node.remove();
    }
    drawKit();
  }

  /** Moves the rocket from where it is along a path over ms: path(k) → {x, y, tilt} for k in 0..1. */
  function fly(ms, path, stop) {
    return new Promise((resolve) => {
      const t0 = ctx.clock.mono();
      const frame = () => {
        if (!flight) { resolve(false); return; }
        if (stop()) { resolve(false); return; }
        const k = Math.min(1, (ctx.clock.mono() - t0) / ms);
        Object.assign(flight, path(k));
        place();
        if (k >= 1) resolve(true); else flight.raf = ctx.timers.raf(frame);
      };
      flight.raf = ctx.timers.raf(frame);
    });
  }

  // ---- the launch ----

  // The launch's own walks and excited look keep the bot's `busy` on; what ends the launch is the
  // bot taking up something else: a trick, a fall, a chase or sleep, acts asked of it.
  function busy() {
    const p = ctx.pet;
    if (!p || room.dragging?.() || !!room.box?.dragging?.() || !room.shown?.() || !!room.away) return true;
    return p.mode !== 'idle' || !!p.trick || !p.grounded || !!p.queue?.length;
  }
  const broken = () => takenAway(ctx) || busy();

  function canStart() {
    if (!launchable() || running || room.carrying || ctx.pet?.carrying) return false;
    return room.box?.free ? room.box.free() : ctx.pet?.mode === 'idle';
  }

  async function run(kind, asked) {
    const p = ctx.pet;
    const log = readLog(store.get('roomRocketLog'));
    const last = log.at(-1)?.k ?? '';
    running = true;
    try {
      const r = room.rectOf(KIT);
      if (!(await walkTo(ctx, r.x + (p.x < r.x ? -1 : 1) * (r.w / 2 + 20), ROCKET.toKit, broken))) { putBack(true); return false; }
      p.feel?.('excited', 1.5);
      out = true;
      showRocket();
      drawKit();
      hold(true);
      const L = room.layout();
      const pad = padSpot(random, { l: L.room.l - pan(), r: L.room.l + L.room.w - pan(), kitX: r.x, w: flight.w });
      if (!pad || !(await walkTo(ctx, pad.x + (p.x < pad.x ? -1 : 1) * (flight.w / 2 + 20), ROCKET.carry, broken))) { putBack(true); return false; }
      hold(false);
      Object.assign(flight, { x: pad.x, y: floorAt(pad.x) - flight.h / 2, tilt: 0 });
      place();
      const back = last === 'dud' ? ROCKET.backAfterDud : ROCKET.back;
      if (!(await walkTo(ctx, p.x + (p.x < pad.x ? -1 : 1) * back, ROCKET.carry, broken))) { putBack(true); return false; }
      if (last === 'dud' && random() < ROCKET.afterDud) say(pick(ROCKET_LINES.afterDud, random), 2.5);
      else if (last === 'high' && random() < ROCKET.afterHigh) say(pick(ROCKET_LINES.afterHigh, random), 2.5);
      for (const n of ROCKET_LINES.count) {
        if (broken()) { putBack(true); return false; }
        say(n, ROCKET.count / 1000);
        await pause(ctx, ROCKET.count);
      }
      if (broken()) { putBack(true); return false; }
      say(pick(kind === 'dud' ? ROCKET_LINES.dudOff : ROCKET_LINES.liftOff, random), 2);
      remember(kind);
      const landed = kind === 'dud' ? await dud() : await up(kind);
      if (!landed) { putBack(true); return false; }
      // The bot fetches it back to its stand.
      if (!(await walkTo(ctx, flight.x + (p.x < flight.x ? -1 : 1) * (flight.w / 2 + 20), ROCKET.carry, broken))) { putBack(true); return false; }
      flight.tilt = 0;
      hold(true);
      const k = room.rectOf(KIT);
      if (!k || !(await walkTo(ctx, k.x + (p.x < k.x ? -1 : 1) * (k.w / 2 + 20), ROCKET.carry, broken))) { putBack(true); return false; }
      putBack(false);
      const lines = kind === 'high' ? ROCKET_LINES.high(asked) : ROCKET_LINES[kind];
      say(pick(lines, random), 3);
      return true;
    } catch (e) {
      putBack(true);
      throw e;
    } finally {
      running = false;
    }
  }

  async function up(kind) {
    const f = flight;
    const L = room.layout();
    const reduced = reducedMotion(ctx);
    const left = f.x - (L.room.l - pan());
    const right = L.room.l + L.room.w - pan() - f.x;
    const plan = flightOf(kind, { windowH: ctx.size().h, roomW: L.room.w, left, right }, {
      dir: random() < 0.5 ? -1 : 1, u: kind === 'wander' ? 1 : 0.3 + 0.4 * random(), reduced,
    });
    const x0 = f.x;
    const y0 = f.y;
    stage('up');
    // Up along a curve that leans more to the side the higher it gets.
    if (!(await fly(plan.ms, (k) => ({ x: x0 + plan.side * k * k, y: y0 - plan.up * Math.sin((k * Math.PI) / 2), tilt: plan.side ? Math.sign(plan.side) * 20 * k : 0 }), broken))) return false;
    stage('chute');
    const xTop = f.x;
    const ground = floorAt(xTop) - f.h / 2;
    const yTop = f.y;
    if (!(await fly(plan.chuteMs, (k) => ({ x: xTop + (reduced ? 0 : 12 * Math.sin(k * Math.PI * 4)), y: yTop + (ground - yTop) * k, tilt: reduced ? 0 : 10 * Math.sin(k * Math.PI * 4) }), broken))) return false;
    stage('');
    f.y = floorAt(f.x) - f.h / 2;
    if (random() < ROCKET.sideways) {
      f.tilt = 90;
      place();
      say(pick(ROCKET_LINES.sideways, random), 2.5);
    }
    return true;
  }

  async function dud() {
    const f = flight;
    const x0 = f.x;
    const y0 = f.y;
    if (!(await fly(ROCKET.wobble, (k) => ({ x: x0 + 3 * Math.sin(k * Math.PI * 8), y: y0, tilt: 8 * Math.sin(k * Math.PI * 8) }), broken))) return false;
    const p = ctx.pet;
    const head = ctx.botRect?.h > 0 ? ctx.botRect.y : floorAt(p.x) - room.layout().unit;
    const hx = p.x;
    if (!(await fly(ROCKET.onHead, (k) => ({ x: x0 + (hx - x0) * k, y: y0 + (head - f.h / 2 - y0) * k - 60 * Math.sin(k * Math.PI), tilt: 0 }), broken))) return false;
    say(pick(ROCKET_LINES.bonk, random), 2.5);
    const bx = hx + (x0 < hx ? -1 : 1) * (f.w + 10);
    const y1 = f.y;
    if (!(await fly(ROCKET.onHead / 2, (k) => ({ x: hx + (bx - hx) * k, y: y1 + (floorAt(bx) - f.h / 2 - y1) * k, tilt: 90 * k }), broken))) return false;
    p.feel?.('confused', 2);
    return true;
  }

  function start(asked) {
    if (!canStart()) return false;
    const kind = pickOutcome(random, reducedMotion(ctx));
    Promise.resolve(run(kind, asked)).catch((e) => ctx.win?.console?.error?.(e));
    return true;
  }

  /** On request: the text to say, or '' when the launch started. */
  function launch() {
    const refused = whyNot({ kit: !!kit(), count: count(), out, boxed: boxed() });
    if (refused) return refused;
    return start(true) ? '' : ROCKET_LINES.later;
  }

  // Over other programs the page hears no pointer moves: the native cursor moves the bot's idea of it.
  function noteCursor() {
    const c = ctx.pet?.cursor;
    const key = c ? `${c.x},${c.y}` : '';
    if (seenCursor !== undefined && key !== seenCursor) lastCursorMove = ctx.clock.mono();
    seenCursor = key;
  }

  /** The one-minute tick: now and then the rocket goes by itself. */
  function tick() {
    noteCursor();
    if (!launchable() || room.carrying || ctx.pet?.carrying || room.waiting?.size) return false;
    if (room.provided('tv')?.watching?.()) return false;
    if (!room.shown?.() || room.away) return false;
    if (ctx.onDesktop && ctx.clock.mono() - lastCursorMove < ROCKET.cursorQuiet) return false;
    if (!roomForAnother(parseJson(store.get('roomRocket'), []), now())) return false;
    if (!(random() < ROCKET.chance)) return false;
    return start(false);
  }

  joinSeam(room, 'kit', {
    own: () => { const t = launch(); if (t) say(t, 3); },
    art: () => kitArt(),
  });
  ctx.doc?.addEventListener?.('pointermove', () => { lastCursorMove = ctx.clock.mono(); });
  if (ctx.onDesktop) ctx.timers.setInterval(noteCursor, ROCKET.cursorLook);
  ctx.timers.setInterval(tick, ROCKET.tick);

  const api = { launch, launchable, flying: () => out, tick };
  room.launch = launch;
  room.rocket = api;
  return api;
}
