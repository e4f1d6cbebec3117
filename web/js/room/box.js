// The bot's cardboard box and everything that comes into the room through it: the first fetch of
// the box, things coming out one by one as the days add up, the tools the bot offers, taking out
// and putting away (by hand or in chat), and the arrival queue, where the bot carries each new
// thing from the box to its spot and says a line about it.
//
// createBox(ctx, room) answers the box; room.js keeps it as room.box. It reads from the room:
// rec(), save(), render(), model (the record's store keys), placeNew, spotOf, rectOf, sizeOf, layout,
// shownIds, isShown, select, selected, whereOf, tidyLine, element, thingEl, ready, shown, dragging, provided
// (the seams of later features), cards; it sets room.carrying and fills room.waiting. It looks up,
// when called: pet, cards, chat, game, battle, visitor, edge, pressing, charger, calendar, routines,
// looks, useFeature, botAsk, botSay, screenBounds.
import { el, pick } from '../page/helpers.js';
import { calendarOffer, games, isTool, keysNamedIn, nameOf, offerOrder, placeOf, tools } from './catalogue.js';
import { growthCount, readCount, readOffers, readSpot } from './record.js';

/** Every delay and distance of the box, in ms and px (speeds in px/s). */
export const BOX = {
  fetchEvery: 700, fetchFirst: 5500, fetchTalk: 3000, fetchPast: 90, fetchOut: 240, fetchBack: 170,
  every: 20000, gifts: 4000, tick: 60000, shownAgain: 2500,
  queueFirst: 1500, queueSoon: 300, queueNext: 800, notReady: 500, retry: 1200, soonTries: 5, cursorQuiet: 2500,
  dockWait: 2500, dockStep: 250, poke: 700, toBox: 230, carry: 130, beforeSet: 650, stepBack: 70, proud: 800,
  crooked: 0.25, visit: 126, visitWait: 900, offerWait: 30, offerGap: 2 * 86400000, offerAgain: 14 * 86400000,
  jump: 1150, gravity: 2200, walkStall: 10000,
};

export const UNLOCK_ORDER = ['plant', 'camera', 'game', 'stars', 'kit', 'tv', 'window', 'clay'];

const DAY = 86400000;
const BRING = /\b(bring|take|get|pull|grab)\b.*\bout\b|\bout of (the|your|my) box\b/i;
const PUT = /\bput\b.*\b(away|back|in (the|your|my) box)\b/i;

export const BOX_LINES = {
  fetch: ["Oh! I forgot my things. One sec.", 'Hang on. My box is out there.'],
  fetched: ["There. All my stuff's in here. I'll get things out as we go.", "Got it. I'll bring things out as we go."],
  notYet: ["Not yet! I'm saving what's in there.", "Not yet. You'll see.", "No peeking! I'll open it when it's time."],
  first: ["I've been saving something.", 'Ooh, I know what comes next.', 'Wait, I have something for us.'],
  already: "It's already in my box.",
  alreadyOut: "It's already out. Tap it twice to use it.",
  offerYes: 'Yes, bring it out',
  offerNo: 'Not now',
};

/** The local date of a room time, as "YYYY-MM-DD". */
export function dayOf(t) {
  const d = new Date(t);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** The id of the thing an unlock key brings into the room. */
export const unlockId = (key) => (key === 'game' ? 'g:ball' : `o:${key}`);

/**
 * The next thing of the unlock schedule that may come out now, or null. age: the room's age in
 * ms; has(key): whether that thing is already in the room; today: today's date.
 */
export function nextUnlock(rec, { age, today, has }) {
  const it = rec?.it ?? {};
  const ofSchedule = (id, t) => (t.k === 'game' || (t.k === 'obj' && UNLOCK_ORDER.includes(t.o)) || id === unlockId('clay'));
  for (const [id, t] of Object.entries(it)) if (ofSchedule(id, t) && dayOf(t.t ?? 0) === today) return null;
  const P = growthCount(rec, 'plant');
  const open = {
    plant: (P >= 1 && age >= 90000) || age >= 300000,
    camera: P >= 1,
    game: P >= 2,
    stars: growthCount(rec, 'stars') > 0,
    kit: growthCount(rec, 'kit') > 0,
    tv: P >= 3,
    window: P >= 5,
    clay: P >= 7,
  };
  // In order: a thing waits for the ones before it (the camera comes the day after the plant).
  const key = UNLOCK_ORDER.find((k) => !has(k));
  return key && open[key] ? key : null;
}

/** The tool to offer now, or null: the first of the offer order not out, offered under twice and not in 14 days. */
export function offerDue(offers, { now, lastAt, isOut }) {
  if (now - lastAt < BOX.offerGap) return null;
  for (const key of offerOrder) {
    if (isOut(key)) continue;
    const o = offers[key];
    if (o && (o.n >= 2 || now - o.at < BOX.offerAgain)) continue;
    return key;
  }
  return null;
}

/** The id a chat line names for bringing out or putting away: {dir: "out" | "away", id}, or null. */
export function readTalk(text, { isOut }) {
  const line = String(text ?? '');
  const dir = PUT.test(line) ? 'away' : BRING.test(line) ? 'out' : null;
  if (!dir) return null;
  const key = keysNamedIn(line).find((k) => isTool(k) || k === 'calendar' || k === 'shelf');
  if (!key) return null;
  if (key !== 'shelf') return { dir, id: `o:${key}` };
  // The second shelf is the one brought out while the first is out, and the one put away first.
  const id = (dir === 'out' ? isOut('o:shelf') : isOut('o:shelf2')) ? 'o:shelf2' : 'o:shelf';
  return { dir, id };
}

/** A name as it stands inside a sentence: lower-cased first letter unless it begins with two capitals. */
export function inLine(name) {
  const s = String(name ?? '');
  return /^[A-Z]{2}/.test(s) ? s : s.charAt(0).toLowerCase() + s.slice(1);
}
export const capital = (s) => String(s ?? '').charAt(0).toUpperCase() + String(s ?? '').slice(1);

/** What the bot says once a thing is in its box. about: {name, album}. */
export function awayLine(thing, { name = '', album = '' } = {}) {
  const k = thing?.k;
  if (k === 'book') return `${album || 'That album'} is in my box, safe and sound.`;
  if (k === 'pic') return `It's back in ${album || 'its album'}.`;
  if (k === 'score') return "It's in my box on the floor. I'm still keeping score.";
  if (k === 'obj' && (isTool(thing.o) || thing.o === 'calendar' || thing.o === 'shelf')) return "It's in my box. Ask me for it any time.";
  if (k === 'obj') return `My ${inLine(name)} is in my box. It keeps growing in there.`;
  return `My ${inLine(name)} is in my box, safe and sound.`;
}

/**
 * The lines of an arrival, one of which is said. about: {name, where, title (pictures),
 * game (score cards), linked (calendar), town (window), own (pot or frame)}.
 */
export function arrivalLines(thing, why, about = {}) {
  const name = inLine(about.name ?? '');
  const Name = capital(about.name ?? '');
  const where = about.where ?? 'here';
  const k = thing?.k;
  const o = thing?.o;
  const first = why === 'first';
  if (k === 'clay') {
    if (first) return ['A little clock for us! With an AI app, I can have all sorts of things made. Just say: make me a lamp.'];
    return [`There. It goes ${where}.`, `That looks good ${where}.`, 'There. It has a spot now.'];
  }
  if (k === 'thing') return [`My ${name}. It goes ${where}.`, `I'll keep my ${name} here, ${where}.`, `There. My ${name} has a spot now.`];
  if (k === 'score') {
    const g = about.game ?? '';
    return [`I'm keeping score now. Our ${g} card goes ${where}.`, `A scorecard for ${g}, up on my wall. Every game counts!`, `There. Now we can see who's winning at ${g}.`];
  }
  if (k === 'game') {
    if (first) return [`${Name}! Tap it when you want to play.`];
    return [`My ${name} game. It lives ${where}, so we can play any time.`, `There. ${Name}, ${capital(where)}. Tap it when you want to play.`, `I'll keep our ${name} game ${where}.`];
  }
  if (k === 'pic') {
    const t = about.title ?? 'This one';
    return [`${t}. ${capital(where)}.`, `${t}, ${where}. Perfect.`, `There! ${t} goes ${where}.`];
  }
  if (k === 'obj') {
    if (first && o === 'plant') return ['A little plant. It grows on every day we spend together.'];
    if (first && o === 'stars') return ['My star map. One new star on each day we talk.'];
    if (first && o === 'kit') return ['A model kit! Every game we play adds a piece.'];
    if (first && o === 'camera') return ['A camera! Tap it and we can take a selfie.', 'My own camera. Tap it when you want a picture of us.'];
    if (isTool(o)) return [`${tools[o].name}. Tap it twice when you want it.`];
    if (o === 'calendar' && !about.linked) return ['My calendar. Tap it twice to link yours.'];
    if (o === 'calendar' && first) return ['Your calendar! Now I can see what days are busy.', 'My own little calendar. The dots are the days something is on.'];
    if (o === 'tv' && first) return ['A TV! Now I can watch my shows.', 'My very own TV. Tap it to see the channels.'];
    if (o === 'window' && first) {
      return about.town
        ? ['A window! Now I can see the sky where you are.', 'My own window. I can see what the weather is doing.']
        : ['A window! Tap it and tell me your town, and it shows your real weather.'];
    }
    if (o === 'pot' || o === 'frame') {
      const own = about.name ?? '';
      if (why === 'look') return [`Look at ${own} now! It goes ${where}.`, `${own} has a new look. I love it!`];
      return [`${own}. It goes ${where}.`, `${own} goes ${where}. Perfect.`];
    }
    if (why === 'look') return [`Ooh, look at it now! My ${name}, ${where}.`, `New look for my ${name}. I love it!`];
    return [`My ${name}. It goes ${where}.`, `There. A ${name} for my room, ${where}.`, `A ${name}! I'll look after it.`];
  }
  return [`My ${name}. It goes ${where}.`];
}

/** How a wall thing is fetched for the box, by how far its bottom is above the bot's reach (px). */
export function reachFor(above) {
  if (above <= 6) return { how: 'reach' };
  const top = (BOX.jump * BOX.jump) / (2 * BOX.gravity) - 10;
  if (above <= top) return { how: 'jump', speed: Math.sqrt(2 * BOX.gravity * (above + 14)) };
  return { how: 'shake', speed: BOX.jump };
}

// ---- the box's drawing ----

const BOX_SVG = `<svg viewBox="0 0 100 76" aria-hidden="true">
<ellipse cx="50" cy="72" rx="44" ry="4" fill="rgba(0,0,0,.18)"/>
<path d="M10 28 L90 28 L86 70 L14 70 Z" fill="#C8955B" stroke="#8A6033" stroke-width="2"/>
<path d="M42 28 L58 28 L58 70 L42 70 Z" fill="#D9B27A" opacity=".7"/>
<g class="lid-shut"><path d="M6 20 L94 20 L92 30 L8 30 Z" fill="#B98549" stroke="#8A6033" stroke-width="2"/></g>
<g class="lid-open"><path d="M10 28 L-2 6 L38 14 L46 28 Z" fill="#B98549" stroke="#8A6033" stroke-width="2"/><path d="M90 28 L102 6 L62 14 L54 28 Z" fill="#B98549" stroke="#8A6033" stroke-width="2"/></g>
<text class="count" x="50" y="56" text-anchor="middle" font-size="16" font-weight="700" fill="#5B3B1A"></text>
</svg>`;

/** The count on the box: "99+" above 99, a short dash when empty. */
export const boxCount = (n) => (n > 99 ? '99+' : n > 0 ? String(n) : '–');
export const boxLabel = (n) => (n > 0 ? `The box, ${n} ${n === 1 ? 'thing' : 'things'} in it` : 'The box, empty');

export function createBox(ctx, room) {
  const store = ctx.store;
  const timers = ctx.timers;
  const random = () => ctx.random();
  const say = (line, secs) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const pet = () => ctx.pet;
  const rec = () => room.rec();
  const now = () => room.model.now();
  const arrangement = () => room.layout?.()?.arrangement ?? 'desk';

  const queue = []; // {id, why, soon, tries}
  let carrying = null;
  let working = null; // the queue's timer
  let busy = false; // a walk of the box's own runs (fetch, carry, visit, put away)
  let offering = false;
  let fetchSince = null;
  let lidOpen = false;
  let tabOpen = false;
  let lastCursorMove = -Infinity;
  let lastSpan = null;

  // ---- the bot and the page ----

  const pageHidden = () => ctx.doc?.visibilityState === 'hidden' || ctx.doc?.hidden === true;
  const dragging = () => !!(typeof room.dragging === 'function' ? room.dragging() : room.dragging);
  const quiet = () => store.get('lively') === 'quiet' || (pet()?.shooT ?? 0) > 0;
  const blocked = (made) => !!(ctx.game || ctx.battle || ctx.visitor || (!made && ctx.chat?.isOpen?.()));
  const roomAway = () => room.away;
  const onFloor = (p) => (ctx.edge ?? 'bottom') === 'bottom' && p.mode !== 'hang' && p.mode !== 'drag' && p.y <= 0.5 && !p.climbing;

  // A question in the bubble waits for its answer: the bot does not walk off with it.
  const asking = () => room.questionWaiting();

  /** Whether the bot is free for room work now (soon: an arrival the person asked for). */
  function free({ soon = false, made = false } = {}) {
    const p = pet();
    if (!p || blocked(made) || (!soon && quiet()) || p.hidden || pageHidden() || asking()) return false;
    if (roomAway() || dragging() || ctx.pressing) return false;
    if (soon && p.mode === 'hang') return true;
    const idle = p.mode === 'idle' && !p.busy && !p.carrying && !p.posing && !(p.queue?.length);
    return idle && onFloor(p);
  }

  const cut = () => {
    const p = pet();
    return !p || p.mode === 'drag' || p.hidden || pageHidden() || p.mode === 'hang' || (ctx.edge ?? 'bottom') !== 'bottom';
  };

  const sleep = (ms) => new Promise((r) => timers.setTimeout(r, ms));

  /**
   * Walks the bot to x at a speed: true on arrival, false when the walk was cut short. The bot
   * walks in frame time (a slow machine's frames move it less per second) and pauses on the way,
   * so the walk gives up only after it made no headway for BOX.walkStall ms.
   */
  function walk(x, speed, roam = false) {
    const p = pet();
    if (!p || cut()) return Promise.resolve(false);
    return new Promise((resolve) => {
      let done = false;
      let best = Math.abs(p.x - x);
      let stalled = 0;
      const end = (ok) => {
        if (done) return;
        done = true;
        timers.clearInterval(watch);
        if (p.onArrive === arrived) p.onArrive = null;
        p.roam = false;
        if (!ok && p.target != null) p.target = null;
        resolve(ok);
      };
      const arrived = () => end(true);
      p.roam = roam;
      p.walkTo(x);
      p.speed = speed;
      p.onArrive = arrived;
      const watch = timers.setInterval(() => {
        if (cut()) { end(false); return; }
        const d = Math.abs(p.x - x);
        // Another walk took the bot over: it counts as there only when it stands at x.
        if (p.onArrive !== arrived) { end(d < 12); return; }
        if (d < best - 1) { best = d; stalled = 0; } else if ((stalled += 100) >= BOX.walkStall) end(d < 12);
      }, 100);
    });
  }

  /** Jumps and waits until the bot lands again (at most 2 s). */
  async function hop(speed) {
    const p = pet();
    if (!p || cut()) return false;
    p.jump(speed);
    for (let i = 0; i < 20; i++) {
      await sleep(100);
      if (p.y <= 0 && p.vy === 0) break;
    }
    return !cut();
  }

  // ---- the things in the room and in the box ----

  const thing = (id) => rec().it?.[id] ?? null;
  const isOut = (id) => !!thing(id) && room.isShown(id);
  const P = () => growthCount(rec(), 'plant');
  const gifts = () => { try { return ctx.looks?.mine?.()?.gifts ?? null; } catch { return null; } };

  function stillValid(id, t) {
    if (t.k === 'clay') return !!rec().mk?.[id]?.r;
    if (t.k === 'book') { if (room.albums) return !!room.albums.get(t.o); const a = rec().bk?.[t.o]; return !!a && !a.gone; }
    if (t.k === 'thing') { const g = gifts(); return !g || g.includes(t.o); }
    return true; // games, score cards and catalogue objects are checked when read back
  }

  /** The ids in the box, newest first. */
  function contents() {
    const out = [];
    for (const [id, t] of Object.entries(rec().it ?? {})) {
      if (t.k === 'pic' || room.isShown(id)) continue;
      if ((t.bx?.in === 1 && stillValid(id, t)) || t.k === 'score') out.push([id, t.t ?? 0]);
    }
    return out.sort((a, b) => b[1] - a[1]).map(([id]) => id);
  }

  /** Whether anything can come out of the box (its tab in the room card). */
  function canOpen() {
    if (contents().length || P() >= 7) return true;
    try { return (room.boxTiles?.() ?? []).length > 0; } catch { return false; }
  }

  const boxReady = () => store.get('roomBoxIn') === 'yes'
    || Object.values(rec().it ?? {}).some((t) => t.k !== 'pic');

  function nameFor(id) {
    const t = thing(id);
    if (!t) return '';
    if (t.k === 'book') return rec().bk?.[t.o]?.n || 'Photos';
    if (t.k === 'clay') return room.provided('clay')?.name?.(id) ?? 'little thing';
    if (t.k === 'score') return games[t.o]?.name ?? '';
    if (t.k === 'obj' && (t.o === 'pot' || t.o === 'frame')) return rec().lk?.[t.o]?.n || nameOf(t);
    return nameOf(t);
  }

  // ---- saving a spot ----

  function setSpot(id, spot) {
    const lay = rec().lay[arrangement()] ?? (rec().lay[arrangement()] = {});
    if (spot == null) delete lay[id];
    else lay[id] = spot;
  }

  function mark(t, field, value) {
    t[field] = { ...value, m: now() };
  }

  // ---- the box element ----

  const element = el(ctx.doc, 'div', 'room-boxed');
  element.innerHTML = BOX_SVG; // program-made markup, no outside text
  element.tabIndex = 0;
  element.setAttribute('role', 'button');
  element.hidden = true;
  let boxRectNow = null;
  let boxDrag = null;

  function boxSize() {
    const L = room.layout();
    const k = Math.min(1, (L.room.h * 0.5) / (0.32 * L.unit));
    return { w: Math.round(0.42 * L.unit * k), h: Math.round(0.32 * L.unit * k) };
  }

  function boxSpotX() {
    const s = readSpot(store, 'roomBox');
    if (s) return s.x;
    const L = room.layout();
    const pr = L.primary ?? { x: L.room.l, w: L.room.w };
    const { w } = boxSize();
    const cx = (pr.x ?? pr.l ?? L.room.l) + 0.66 * (pr.w ?? L.room.w);
    return Math.max(0, Math.min(1, (cx - L.room.l - w / 2 - 8) / Math.max(1, L.room.w - w - 16)));
  }

  /** How far the room is panned: page x = the layout's x − pan. */
  function pan() {
    const left = Number.parseFloat(room.element?.style?.left);
    return Number.isFinite(left) ? room.layout().room.l - left : 0;
  }
  const floorAtPage = (x) => room.layout().floorAt(x + pan());

  /** The box's page rectangle at spot x (top-left based). */
  function rectAt(x) {
    const L = room.layout();
    const { w, h } = boxSize();
    const cx = L.room.l + w / 2 + 8 + x * (L.room.w - w - 16) - pan();
    const cy = floorAtPage(cx) - h / 2 - 2;
    return { x: cx - w / 2, y: cy - h / 2, w, h };
  }

  /** Draws the box where it stands (or in the bot's hands), with its count and label. */
  function drawBox() {
    if (!element.isConnected && room.element) room.element.append(element);
    if (!boxReady() && !fetchCarried) { element.hidden = true; boxRectNow = null; return; }
    const r = fetchCarried ? handsRect(boxSize()) : boxDrag?.rect ?? rectAt(boxSpotX());
    const L = room.layout();
    element.hidden = false;
    element.style.left = `${Math.round(r.x + pan() - L.room.l)}px`;
    element.style.top = `${Math.round(r.y)}px`;
    element.style.width = `${r.w}px`;
    element.style.height = `${r.h}px`;
    const n = contents().length;
    const count = element.querySelector('.count');
    if (count) count.textContent = boxCount(n);
    element.setAttribute('aria-label', boxLabel(n));
    element.title = boxLabel(n);
    element.classList.toggle('open', lidOpen || tabOpen);
    boxRectNow = fetchCarried ? null : r;
  }

  let gotTimer = null;
  function got() {
    element.classList.remove('got');
    void element.offsetWidth;
    element.classList.add('got');
    timers.clearTimeout(gotTimer);
    gotTimer = timers.setTimeout(() => element.classList.remove('got'), 700);
  }

  function tapBox() {
    if (!canOpen()) {
      say(pick(BOX_LINES.notYet, random), 3);
      pet()?.feel?.('curious', 2);
      return;
    }
    openBox();
  }

  function openBox() { room.open?.('box'); }

  function setTabOpen(on) { tabOpen = !!on; drawBox(); }

  // A press on the box (the room hands it over: the box lies behind the bot's canvas): a drag
  // once it moved 6 px, else a tap.
  function press(e) {
    if (e.button > 0 || !boxRectNow) return false;
    boxDrag = { sx: e.clientX, sy: e.clientY, start: boxRectNow, moved: false, rect: null };
    return true;
  }
  ctx.win?.addEventListener?.('pointermove', (e) => {
    if (!boxDrag) return;
    const dx = e.clientX - boxDrag.sx;
    if (!boxDrag.moved && Math.hypot(dx, e.clientY - boxDrag.sy) < 6) return;
    boxDrag.moved = true;
    const L = room.layout();
    const s = boxDrag.start;
    const left = L.room.l - pan();
    const x = Math.max(left + 8, Math.min(left + L.room.w - s.w - 8, s.x + dx));
    boxDrag.rect = { ...s, x, y: floorAtPage(x + s.w / 2) - s.h - 2 };
    drawBox();
  });
  ctx.win?.addEventListener?.('pointerup', () => {
    const d = boxDrag;
    boxDrag = null;
    if (!d) return;
    if (!d.moved) { tapBox(); return; }
    const L = room.layout();
    const r = d.rect ?? d.start;
    const x = (r.x + pan() - L.room.l - 8) / Math.max(1, L.room.w - r.w - 16);
    store.set('roomBox', JSON.stringify({ x: Math.round(Math.max(0, Math.min(1, x)) * 1000) / 1000, y: 0.5 }));
    drawBox();
  });
  ctx.win?.addEventListener?.('pointercancel', () => { if (!boxDrag) return; boxDrag = null; drawBox(); });
  element.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault?.();
    tapBox();
  });

  // ---- carrying: the thing (or the box) in the bot's hands ----

  let fetchCarried = false;
  let held = null; // {id, node} of a room thing, or {node, size} of something else (the safe)
  let handsFrame = null;

  function handsRect({ w, h }) {
    const p = pet();
    const L = room.layout();
    const x = p?.x ?? 0;
    const cy = floorAtPage(x) - (p?.y ?? 0) - 0.5 * L.unit;
    return { x: x + (p?.facing ?? 0) * 0.15 * L.unit - w / 2, y: cy - h / 2, w, h };
  }

  function followHands() {
    handsFrame = null;
    if (!held && !fetchCarried) return;
    if (held) {
      const size = held.size ?? room.sizeOf(held.id);
      const r = handsRect(size);
      Object.assign(held.node.style, { left: `${r.x}px`, top: `${r.y}px`, width: `${r.w}px`, height: `${r.h}px` });
    }
    if (fetchCarried) drawBox();
    handsFrame = timers.raf(followHands);
  }

  function startHolding(id) {
    const node = el(ctx.doc, 'div', 'room-carry');
    const t = thing(id);
    if (t) node.classList.add(t.k === 'thing' ? 'gift' : t.k, ...(t.o ? [t.o] : []));
    const art = room.thingEl(id)?.querySelector?.('.art');
    if (art) node.append(art.cloneNode(true));
    ctx.ui?.appendChild(node);
    held = { id, node };
    carrying = id;
    room.carrying = id;
    const p = pet();
    if (p) p.carrying = true;
    room.render();
    if (handsFrame == null) handsFrame = timers.raf(followHands);
  }

  function stopHolding() {
    if (held) held.node.remove();
    held = null;
    carrying = null;
    room.carrying = null;
    const p = pet();
    if (p && !fetchCarried) p.carrying = false;
    room.render();
  }

  /**
   * The bot fetches something that is not a thing of the room's record (the safe) out of the box:
   * it walks beside the box, opens it, takes `node` (drawn at `size`) into its hands and carries
   * it beside page x. Answers whether it got there; false at once when the bot is not free.
   */
  async function fetchOut(node, size, x) {
    const p = pet();
    if (busy || carrying || held || !boxRectNow || !p || !free({ soon: true })) return false;
    busy = true;
    try {
      const r = boxRectNow;
      if (!(await walk(p.x < r.x + r.w / 2 ? r.x - 24 : r.x + r.w + 24, BOX.toBox))) return false;
      lidOpen = true;
      drawBox();
      await sleep(400);
      ctx.ui?.appendChild(node);
      held = { node, size };
      p.carrying = true;
      if (handsFrame == null) handsFrame = timers.raf(followHands);
      got();
      lidOpen = false;
      drawBox();
      if (!(await walk(x + (p.x < x ? -1 : 1) * (size.w / 2 + 30), BOX.carry))) return false;
      await sleep(BOX.beforeSet);
      return true;
    } finally {
      if (held?.node === node) { node.remove(); held = null; }
      p.carrying = false;
      lidOpen = false;
      busy = false;
      drawBox();
    }
  }

  // ---- first fetch of the box ----

  async function fetchTry() {
    if (boxReady() || busy) return;
    if (store.get('adult') !== 'yes') { fetchSince = null; return; }
    const t = ctx.clock.mono();
    if (fetchSince == null) fetchSince = t;
    if (t - fetchSince < BOX.fetchFirst || !free() || ctx.cards.isOpen()) return;
    busy = true;
    let setDown = false;
    try {
      say(pick(BOX_LINES.fetch, random), BOX.fetchTalk / 1000);
      const p = pet();
      const b = ctx.screenBounds(p.x);
      const left = p.x - b.l < b.r - p.x;
      const off = left ? b.l - BOX.fetchPast : b.r + BOX.fetchPast;
      if (await walk(off, BOX.fetchOut, true)) {
        fetchCarried = true;
        p.carrying = true;
        if (handsFrame == null) handsFrame = timers.raf(followHands);
        const at = rectAt(boxSpotX());
        setDown = await walk(at.x + at.w / 2 + (left ? -1 : 1) * (at.w / 2 + 30), BOX.fetchBack, true);
      }
    } finally {
      fetchCarried = false;
      const p = pet();
      if (p) p.carrying = false;
      store.set('roomBoxIn', 'yes');
      busy = false;
      element.classList.add('land');
      timers.setTimeout(() => element.classList.remove('land'), 700);
      drawBox();
    }
    if (setDown) say(pick(BOX_LINES.fetched, random), 4);
  }

  // ---- the arrival queue ----

  function arrive(id, why = 'new', soon = false) {
    const t = thing(id);
    if (!t || carrying === id || queue.some((q) => q.id === id)) return false;
    const place = why === 'look' || !room.spotOf(id);
    if (place) {
      if (why === 'look') setSpot(id, null);
      room.placeNew(id);
    }
    queue.push({ id, why, soon: !!soon, tries: 0 });
    room.waiting.add(id);
    // The spot the bot chose is kept, so another start or device finds the thing there too.
    if (place) room.save(false); else room.render();
    work(soon ? BOX.queueSoon : BOX.queueFirst);
    return true;
  }

  function work(ms) {
    if (working != null) timers.clearTimeout(working);
    working = timers.setTimeout(() => { working = null; step(); }, ms);
  }

  function drop(entry) {
    const i = queue.indexOf(entry);
    if (i >= 0) queue.splice(i, 1);
    room.waiting.delete(entry.id);
  }

  async function step() {
    if (!room.ready()) { work(BOX.notReady); return; }
    if (carrying || busy) { work(BOX.retry); return; }
    const e = queue[0];
    if (!e) return;
    if (!thing(e.id) || !room.isShown(e.id)) { drop(e); room.render(); work(BOX.queueNext); return; }
    const p = pet();
    if (pageHidden() || !p || p.hidden || roomAway()) {
      drop(e);
      room.model.later.add(e.id);
      room.save(false);
      room.render();
      work(BOX.queueNext);
      return;
    }
    const cursorBusy = !e.soon && ctx.onDesktop && ctx.clock.mono() - lastCursorMove < BOX.cursorQuiet;
    if (!free({ soon: e.soon, made: e.why === 'made' }) || room.provided('tv')?.watching?.() || cursorBusy) {
      e.tries++;
      if (e.soon && e.tries >= BOX.soonTries) { drop(e); got(); room.render(); work(BOX.queueNext); return; }
      work(BOX.retry);
      return;
    }
    drop(e);
    busy = true;
    let fromDock = false;
    try {
      if (p.mode === 'hang') {
        fromDock = true;
        p.do?.('unhang');
        for (let i = 0; i < BOX.dockWait / 100 && !(p.mode === 'idle' && p.y <= 0 && !p.act); i++) await sleep(100);
        await sleep(BOX.dockStep);
      }
      await carry(e.id, e.why);
    } catch (err) {
      ctx.win?.console?.error?.(err);
    } finally {
      room.waiting.delete(e.id);
      if (carrying) stopHolding();
      lidOpen = false;
      busy = false;
      drawBox();
      room.render();
      if (fromDock) backToDock();
    }
    work(BOX.queueNext);
  }

  function backToDock() {
    const tryDock = (n) => {
      if (n <= 0) return;
      if (free()) { ctx.charger?.dock?.(); return; }
      timers.setTimeout(() => tryDock(n - 1), 2000);
    };
    tryDock(30);
  }

  /** The bot brings a thing to its spot and says its line. */
  async function carry(id, why) {
    const p = pet();
    const t = thing(id);
    p.poke?.();
    p.feel?.(why === 'tidy' ? 'curious' : 'excited', 1.8);
    await sleep(BOX.poke);
    const wall = isWall(id);
    if (why === 'made') {
      startHolding(id);
    } else if (t.k !== 'pic' && boxRectNow && why !== 'tidy') {
      if (why === 'first') { say(pick(BOX_LINES.first, random), 2.5); }
      const r = boxRectNow;
      const side = p.x < r.x + r.w / 2 ? r.x - 24 : r.x + r.w + 24;
      if (!(await walk(side, BOX.toBox))) return;
      lidOpen = true;
      drawBox();
      await sleep(400);
      startHolding(id);
      got();
    } else if (t.k !== 'pic' && why === 'tidy' && lastSpan) {
      if (!(await walk(lastSpan.x, BOX.carry))) return;
      await hop(600);
      startHolding(id);
    } else {
      startHolding(id);
    }
    lidOpen = false;
    drawBox();
    const at = room.rectOf(id);
    const size = at;
    const beside = wall ? at.x : at.x + (p.x < at.x ? -1 : 1) * (size.w / 2 + 30);
    if (!(await walk(beside, BOX.carry))) return;
    await sleep(BOX.beforeSet);
    if (wall) await hop(Math.sqrt(2 * BOX.gravity * Math.max(20, floorAtPage(at.x) - at.y - 0.9 * room.layout().unit)));
    stopHolding();
    room.waiting.delete(id);
    room.render();
    await walk(p.x + (p.x < at.x ? -1 : 1) * BOX.stepBack, BOX.carry);
    p.feel?.('proud', 1.5);
    await sleep(BOX.proud);
    if (wall && random() < BOX.crooked) {
      room.thingEl(id)?.classList?.add('crooked');
      p.feel?.('surprised', 1.2);
      if (await walk(at.x, BOX.carry)) await hop(700);
      room.thingEl(id)?.classList?.remove('crooked');
    }
    if (why === 'tidy') { say(room.tidyLine(id), 3.5); return; }
    say(lineFor(id, why), 3.5);
    room.provided('snapshot')?.auto?.();
  }

  function isWall(id) {
    const t = thing(id);
    if (!t) return false;
    return placeOf(t.k === 'clay' ? { k: 'clay', r: rec().mk?.[id]?.r } : t) === 'wall';
  }

  function pictureTitle(t) {
    if (t.cap) return `"${t.cap}"`;
    if (t.from === 'you') return 'Your picture';
    if (t.from) return `The one from ${t.from}`;
    return 'This one';
  }

  function lineFor(id, why) {
    const t = thing(id);
    if (!t) return '';
    const town = !!store.get('wxPlace');
    const linked = !!ctx.calendar?.linked?.();
    const lines = arrivalLines(t, why, {
      name: nameFor(id),
      where: room.whereOf?.(id) || 'here',
      title: t.k === 'pic' ? pictureTitle(t) : undefined,
      game: inLine(games[t.o]?.name ?? ''),
      linked,
      town,
    });
    return pick(lines, random);
  }

  // ---- taking out and putting away ----

  function takeOut(id) {
    const t = thing(id);
    if (!t) return false;
    mark(t, 'bx', { in: 0 });
    if (t.k === 'clay') delete rec().mk?.[id]?.ask;
    setSpot(id, null);
    room.placeNew(id);
    const lay = rec().lay[arrangement()];
    if (lay?.[id]) Object.assign(lay[id], { p: 1, b: 'y', m: now() });
    room.save();
    room.render();
    arrive(id, 'new', true);
    drawBox();
    return true;
  }

  /** A tool (or "calendar", "shelf", "shelf2") comes out of the box, made first when missing. */
  function bringOut(key) {
    const id = key === 'shelf2' ? 'o:shelf2' : `o:${key}`;
    if (!thing(id)) {
      rec().it[id] = { k: 'obj', o: key === 'shelf2' ? 'shelf' : key, t: now(), bx: { in: 1, m: now() } };
    }
    return takeOut(id);
  }

  async function putAway(id) {
    const t = thing(id);
    if (!t || carrying === id || !room.isShown(id)) return false;
    room.provided('tv')?.off?.(id);
    room.select(null);
    if (free() && !pet()?.carrying && boxReady() && !busy) {
      busy = true;
      try { await fetchForBox(id); } catch (e) { ctx.win?.console?.error?.(e); } finally {
        if (carrying) stopHolding();
        busy = false;
      }
    }
    if (t.k === 'book') {
      const lay = rec().lay[arrangement()] ?? {};
      for (const s of Object.values(lay)) if (s.j === id) { delete s.j; delete s.jr; }
    }
    mark(t, 'bx', { in: 1 });
    const s = rec().lay[arrangement()]?.[id];
    if (s) Object.assign(s, { p: 0, b: 'y', m: now() });
    room.save();
    room.render();
    got();
    drawBox();
    const a = t.k === 'book' ? t.o : t.al?.a ?? 'a1';
    const album = rec().bk?.[a]?.n || (a === 'a1' ? 'Photos' : '');
    say(awayLine(t, { name: nameFor(id), album }), 3);
    return true;
  }

  /** The bot gets a shown thing down and walks it to the box; answers whether it got there. */
  async function fetchForBox(id) {
    const p = pet();
    const at = room.rectOf(id);
    const size = at;
    if (!at || !p) return false;
    if (!(await walk(at.x + (p.x < at.x ? -1 : 1) * (size.w / 2 + 20), BOX.carry))) return false;
    if (isWall(id)) {
      const L = room.layout();
      const reach = floorAtPage(at.x) - 0.9 * L.unit;
      const above = reach - (at.y + size.h / 2);
      const how = reachFor(above);
      if (how.how !== 'reach' && !(await hop(how.speed))) return false;
      if (how.how === 'shake') {
        p.shakes = 3;
        await sleep(600);
      }
    } else {
      p.setAct?.('stoop', 0.6);
      await sleep(500);
    }
    startHolding(id);
    const r = boxRectNow;
    if (!r) return false;
    const ok = await walk(p.x < r.x + r.w / 2 ? r.x - 20 : r.x + r.w + 20, BOX.carry);
    if (ok) { lidOpen = true; drawBox(); await sleep(300); lidOpen = false; }
    stopHolding();
    return ok;
  }

  // ---- chat ----

  function toolTalk(text) {
    const said = readTalk(text, { isOut });
    if (!said) return false;
    const { dir, id } = said;
    if (dir === 'away') {
      if (isOut(id)) putAway(id);
      else say(BOX_LINES.already, 3);
      return true;
    }
    if (isOut(id)) { say(BOX_LINES.alreadyOut, 3); return true; }
    const key = id === 'o:shelf2' ? 'shelf2' : id.slice(2);
    bringOut(key);
    return true;
  }

  // ---- double tap on a tool ----

  function useTool(id) {
    const t = thing(id);
    if (!t || t.k !== 'obj') return false;
    if (t.o === 'calendar') { ctx.calendar?.open?.(); return true; }
    const tool = tools[t.o];
    if (!tool) return false;
    if (tool.info) { room.cards.openThingCard(id); return true; }
    ctx.useFeature(tool.opens);
    return true;
  }

  // ---- things coming out by themselves, and offers ----

  function has(key) {
    if (key === 'clay') return !!room.provided('clay')?.hasClock?.();
    return !!thing(unlockId(key));
  }

  function unlockTick() {
    if (!boxReady() || carrying || busy) return false;
    const start = readCount(store, 'roomStart') || now();
    const key = nextUnlock(rec(), { age: now() - start, today: dayOf(now()), has });
    if (!key) return false;
    let id = null;
    if (key === 'clay') {
      id = room.provided('clay')?.makeClock?.() ?? null;
      if (!id) return false;
    } else if (key === 'game') {
      id = 'g:ball';
      rec().it[id] = { k: 'game', o: 'ball', t: now() };
    } else {
      id = `o:${key}`;
      rec().it[id] = { k: 'obj', o: key, t: now() };
    }
    room.save();
    arrive(id, 'first');
    return true;
  }

  function scheduleWaiting() {
    return queue.some((q) => { const t = thing(q.id); return t && (t.k === 'game' || UNLOCK_ORDER.includes(t.o)); });
  }

  async function offerTick() {
    if (offering || !boxReady() || !room.ready() || carrying || busy || !free() || ctx.cards.isOpen()) return;
    if (store.get('ownTalk') === 'off' || P() < 2 || scheduleWaiting()) return;
    const today = dayOf(now());
    if (Object.entries(rec().it ?? {}).some(([id, t]) => (t.k === 'game' || UNLOCK_ORDER.includes(t.o) || id === 'm:clock') && dayOf(t.t ?? 0) === today)) return;
    const offers = readOffers(store);
    const key = offerDue(offers, { now: now(), lastAt: readCount(store, 'roomOfferAt'), isOut: (k) => isOut(`o:${k}`) });
    if (!key) return;
    offering = true;
    const at = now();
    const n = (offers[key]?.n ?? 0) + 1;
    store.set('roomOffers', JSON.stringify({ ...offers, [key]: { n, at } }));
    store.set('roomOfferAt', String(at));
    let answer = null;
    try {
      const text = key === 'calendar' ? calendarOffer : tools[key].offer;
      answer = await ctx.botAsk(text, [BOX_LINES.offerYes, BOX_LINES.offerNo], BOX.offerWait);
    } finally { offering = false; }
    if (answer === BOX_LINES.offerYes) bringOut(key);
  }

  function everyTwenty() {
    if (!unlockTick()) Promise.resolve(offerTick()).catch(() => {});
  }

  // ---- arrivals from elsewhere ----

  function ensure(id, fields, why = 'first') {
    if (thing(id)) return false;
    rec().it[id] = { ...fields, t: now() };
    room.save();
    arrive(id, why);
    return true;
  }

  function fromCalendar() {
    if (ctx.calendar?.linked?.()) ensure('o:calendar', { k: 'obj', o: 'calendar' });
  }

  function fromRoutines() {
    const list = ctx.routines?.list?.();
    if (Array.isArray(list) && list.length) ensure('o:routines', { k: 'obj', o: 'routines' }, 'new');
  }

  function giftCheck() {
    const g = gifts();
    if (!Array.isArray(g)) return;
    const worn = ctx.looks?.mine?.()?.wearing ?? [];
    for (const kind of g) {
      const id = `t:${kind}`;
      if (thing(id) || !/^[a-z]{2,20}$/.test(kind)) continue;
      rec().it[id] = { k: 'thing', o: kind, t: now() };
      room.save();
      if (!worn.includes(kind)) arrive(id, 'first');
    }
  }

  function gotGame(key) {
    if (!games[key]) return false;
    return ensure(`g:${key}`, { k: 'game', o: key });
  }

  function scored(key, { b = 0, y = 0, d = 0 } = {}) {
    if (!games[key]) return false;
    const id = `sc:${key}`;
    const t = thing(id);
    const sc = { b, y, d, m: now() };
    if (t) { t.sc = sc; room.save(); room.render(); return true; }
    return ensure(id, { k: 'score', o: key, sc });
  }

  // ---- deferred arrivals ----

  async function laterVisit() {
    const later = room.model.later.list();
    if (!later.length || busy || carrying || !free()) return false;
    room.model.later.clear();
    room.save(false);
    const id = later.find((x) => thing(x) && room.isShown(x));
    if (!id) return false;
    busy = true;
    try {
      const at = room.rectOf(id);
      if (!at || !(await walk(at.x, BOX.visit))) return false;
      pet()?.feel?.('proud', 1.5);
      await sleep(BOX.visitWait);
      say(lineFor(id, 'new'), 3.5);
      return true;
    } finally { busy = false; }
  }

  function minuteTick() {
    Promise.resolve(laterVisit()).catch(() => {});
    fromCalendar();
    fromRoutines();
  }

  // ---- timers ----

  timers.setInterval(() => { Promise.resolve(fetchTry()).catch((e) => ctx.win?.console?.error?.(e)); }, BOX.fetchEvery);
  timers.setInterval(everyTwenty, BOX.every);
  timers.setInterval(giftCheck, BOX.gifts);
  timers.setInterval(minuteTick, BOX.tick);
  ctx.doc?.addEventListener?.('visibilitychange', () => {
    if (!pageHidden()) timers.setTimeout(() => { Promise.resolve(laterVisit()).catch(() => {}); }, BOX.shownAgain);
  });
  ctx.doc?.addEventListener?.('pointermove', () => { lastCursorMove = ctx.clock.mono(); });

  return {
    arrive, takeOut, putAway, bringOut, fetchOut, openBox, toolTalk, useTool, tapBox, press, got, contents, canOpen,
    boxReady, boxRect: () => boxRectNow, dragging: () => !!boxDrag?.moved, element, drawBox, setTabOpen, carrying: () => carrying,
    isWaiting: (id) => room.waiting.has(id), lineFor, gotGame, scored, laterVisit, unlockTick, offerTick,
    fromCalendar, fromRoutines, free,
    /** Tidying tells where the thing stood before, so the bot fetches it there. */
    noteOldSpot(pt) { lastSpan = pt; },
  };
}
