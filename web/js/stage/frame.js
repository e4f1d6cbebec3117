// The main page's animation loop: advance the bot, render, measure where it stands, and place the
// bubble, the owner tag and the panels beside it.
//
// createFrame(ctx) sets on ctx: botRect, botHitRect, modelRect (object -> page rect), panelAnchor
// (each drawn frame) and frameLoop {frame, start, stop, stopHits, hitTick}. start() (after the
// first resizeView) requests the first frame and starts the 40 ms hit-region report; stop() ends
// both (the bench empties the page with it).
//
// The placement rules are pure functions of rectangles below, so node can test them.
import { Box3 } from 'three';
import { CURSOR_FOLLOW_S, glanceIn } from '../bot/pose.js';
import { clamp } from '../page/helpers.js';

export const noRect = Object.freeze({ x: -10000, y: -10000, w: 0, h: 0 });
export const MIN_FRAME_MS = 12;
/** Frames at least this far apart while the bot only breathes and blinks: at most 30 a second. */
export const CALM_MS = 30;
/**
 * The same under software GL, at most 15 a second: there each drawn frame costs the web view a
 * composite of the whole overlay window on the CPU (about 100 ms of CPU at 1920 x 1080), and a
 * breathing bot moves about a tenth of a pixel between two such frames.
 */
export const CALM_SOFTWARE_MS = 66;
/**
 * Longer still under software GL while nothing on the bot moves faster than its breathing (the
 * model's calmFor): a Medium bot's breathing moves it under half a pixel in that time. Blinks
 * still start and end on time.
 */
export const BREATH_SOFTWARE_MS = 200;
export const MAX_DT = 0.05;
/** A slow frame catches up in at most this many steps of MAX_DT; beyond that, time is lost. */
export const MAX_STEPS = 6;
export const HIT_MS = 40;
export const playActs = ['swat', 'doubleSwat', 'duck', 'dodge', 'reach', 'pounce'];
const CARD_FOLLOWS = ['knock', 'ask', 'found', 'show'];

/**
 * The motion steps for `elapsed` seconds since the last frame: equal steps of at most MAX_DT, at
 * most MAX_STEPS of them. On slow frames (software GL, a busy machine) walks, throws and falls
 * keep their real speed instead of slowing with the frame rate.
 */
export function motionSteps(elapsed) {
  const total = Number(elapsed) || 0;
  if (total >= MAX_DT * MAX_STEPS) return Array(MAX_STEPS).fill(MAX_DT);
  if (!(total > 0)) return [];
  const n = Math.ceil(total / MAX_DT - 1e-9);
  return Array(n).fill(total / n);
}

// ---- measuring --------------------------------------------------------------------------------

const partBox = new Box3();

/**
 * World box of the visible parts of an object tree. A hidden object hides its whole subtree
 * (three's Box3.setFromObject would count it, e.g. the ear-glow sprites).
 */
export function visibleBox(root, box = new Box3()) {
  box.makeEmpty();
  root.updateWorldMatrix(true, true);
  const walk = (o) => {
    if (!o.visible) return;
    const g = o.geometry;
    if (g) {
      if (!g.boundingBox) g.computeBoundingBox();
      if (g.boundingBox && !g.boundingBox.isEmpty()) {
        partBox.copy(g.boundingBox).applyMatrix4(o.matrixWorld);
        box.union(partBox);
      }
    }
    for (const c of o.children) walk(c);
  };
  walk(root);
  return box;
}

const measureBox = new Box3();

/** Page rectangle of an object's visible world box, 6 px margin all round; noRect when empty. */
export function modelRect(object, viewHeight) {
  if (!object) return noRect;
  return boxRect(visibleBox(object, measureBox), viewHeight);
}

/** Page rectangle of a world box, 6 px margin all round; noRect when empty. */
export function boxRect(b, viewHeight) {
  if (b.isEmpty()) return noRect;
  return {
    x: b.min.x - 6,
    y: viewHeight - b.max.y - 6,
    w: b.max.x - b.min.x + 12,
    h: b.max.y - b.min.y + 12,
  };
}

export const isNoRect = (r) => !r || (r.w === 0 && r.h === 0 && r.x === noRect.x && r.y === noRect.y);

// ---- anchors and placement (pure) -------------------------------------------------------------

/**
 * A calmer copy of rect for hanging things above the bot: it rides with the Pet's line at once,
 * follows the model's own bobbing slowly and ignores sideways shifts under 22 px.
 * state: {lift, mid}, both null at first.
 */
export function steadyAnchor(rect, pet, state, dt, viewHeight) {
  if (isNoRect(rect)) return noRect;
  const ground = viewHeight - pet.y - 2;
  const lift = ground - rect.y;
  if (state.lift == null) state.lift = lift;
  else state.lift += (lift - state.lift) * Math.min(1, 0.8 * dt);
  const middle = rect.x + rect.w / 2;
  if (state.mid == null) state.mid = middle;
  else if (Math.abs(middle - state.mid) > 22) state.mid = middle + (state.mid > middle ? 22 : -22);
  return { x: Math.round(state.mid - rect.w / 2), y: Math.round(ground - state.lift), w: rect.w, h: rect.h };
}

/** {left, top} of the bubble (left its middle, top its bottom) over the anchor. */
export function bubbleSpot(anchor, size, viewWidth) {
  const half = (size.w || 240) / 2 + 8;
  return {
    left: clamp(anchor.x + anchor.w / 2, half, viewWidth - half),
    top: Math.max(size.h + 8, anchor.y - 6),
  };
}

/** Pixels around a bubble or card within which the pointer holds it in place. */
export const HOLD_PX = 16;

/**
 * Whether something riding with the bot that takes the mouse (a question's buttons in the
 * bubble, a card that follows the bot, the job ring, the four-in-a-row stand) stays where it was
 * last placed: while the pointer is on it or about to be, following the bot (whose box widens as
 * it turns to the pointer) would pull a button from under the hand.
 * Not while the bot is pressed or dragged: then the hand carries the bot, and all of it comes along.
 * spot: {left, top, w, h} as last placed (left its middle, top its bottom); reads ctx.pointer
 * {x, y}, ctx.pressing and ctx.dragging.
 */
export function heldByPointer(ctx, spot) {
  const pointer = ctx.pointer;
  if (!spot || !pointer || ctx.pressing || ctx.dragging) return false;
  const m = HOLD_PX;
  return Math.abs(pointer.x - spot.left) <= spot.w / 2 + m && pointer.y >= spot.top - spot.h - m && pointer.y <= spot.top + m;
}

// Gap kept between the bubble and a panel or card it stays clear of, and between it and the
// view's sides.
const GAP = 8;
/** The tail's middle stays this far from the bubble's sides: off the rounded corners. */
export const TAIL_EDGE = 23;

/**
 * Where the bubble's tail sits: its offset from the bubble's middle (`left`) towards x, the bot's
 * middle, kept on the straight part of the bottom edge. A bubble pushed aside by a view edge or a
 * panel still points at the bot.
 */
export function tailOffset(left, w, x) {
  const room = Math.max(0, w / 2 - TAIL_EDGE);
  return Math.round(clamp(x - left, -room, room)) || 0;
}

/**
 * Where the bubble goes so that the open chat panel never covers it: {left, top, over}.
 * spot: bubbleSpot's answer; size: the bubble's; x: the bot's middle (where the tail points);
 * panel: the panel's page rectangle {x, y, w, h}.
 * A panel wholly above the bubble (it hangs from the bubble's top) leaves it be. One beside or
 * below it grows upwards as it opens its header, ideas and log, so the bubble keeps out of its
 * column from the start: slid sideways while it still stands over the bot, else above the
 * panel's top, else beside the panel; with no room anywhere it stays in view in front of it.
 */
export function bubbleOffPanelSpot({ spot, size, x, panel, viewWidth }) {
  const w = size.w || 240;
  const h = size.h || 0;
  const half = w / 2;
  const clear = (l) => l + half + GAP <= panel.x || panel.x + panel.w + GAP <= l - half;
  if (panel.y + panel.h + GAP <= spot.top - h || clear(spot.left)) return { ...spot, over: false };
  const inView = (l) => l - half >= GAP && l + half <= viewWidth - GAP;
  const overBot = (l) => Math.abs(x - l) <= half - TAIL_EDGE;
  const leftOf = panel.x - GAP - half;
  const rightOf = panel.x + panel.w + GAP + half;
  const slid = panel.x + panel.w / 2 >= x ? Math.min(spot.left, leftOf) : Math.max(spot.left, rightOf);
  if (inView(slid) && overBot(slid)) return { left: slid, top: spot.top, over: false };
  const lifted = Math.min(spot.top, panel.y - GAP);
  if (lifted - h >= GAP) return { left: spot.left, top: lifted, over: false };
  const side = [leftOf, rightOf].filter(inView).sort((a, b) => Math.abs(a - x) - Math.abs(b - x))[0];
  if (side !== undefined) return { left: side, top: spot.top, over: false };
  return { left: spot.left, top: Math.max(h + GAP, lifted), over: true };
}

/** {left, top} of the owner tag over the anchor. */
export function ownerTagSpot(anchor, viewWidth) {
  return { left: clamp(anchor.x + anchor.w / 2, 60, viewWidth - 60), top: Math.max(24, anchor.y - 4) };
}

/**
 * The point panels hang from: above the bubble while it shows beside an open panel, else above
 * the anchor; the primary screen's middle near the view's bottom while the bot is hidden. Its x
 * is the steady anchor's middle, not the model's box: a card that follows the bot must not sway
 * under the pointer while the bot waves.
 */
export function panelAnchorOf({ hidden, anchor, bubbleTop, bubbleShows, panelOpen, primaryCentre, viewHeight }) {
  if (hidden) return { x: primaryCentre, y: viewHeight - 96 };
  const y = bubbleShows && panelOpen ? bubbleTop - 8 : anchor.y - 8;
  return { x: Math.round(anchor.x + anchor.w / 2), y };
}

/**
 * The chat panel's spot. panel: {w, h, pin}; returns {pin, left, top, keepOut}.
 * On the bottom edge a first panel opens beside the bot (right when it fits, else left), and the
 * Pet keeps out of the floor under a panel that overlaps the bot's height.
 */
export function chatSpot({ panel, onBottom, hidden, botRect, anchor, panelAnchor, petX, bounds, viewWidth }) {
  const { w, h } = panel;
  if (onBottom && !hidden) {
    let pin = panel.pin;
    if (!pin) {
      const right = botRect.x + botRect.w;
      const x = right + 10 + w <= viewWidth - 8 ? right + 10 + w / 2 : botRect.x - 10 - w / 2;
      pin = { x, y: botRect.y + botRect.h };
    }
    const s = bounds(pin.x);
    const left = clamp(pin.x, s.l + w / 2 + 8, s.r - w / 2 - 8);
    const top = clamp(pin.y, s.t + h + 12, s.b - 8);
    let keepOut = null;
    if (top - h < botRect.y + botRect.h && top > botRect.y) {
      const u = botRect.x + botRect.w / 2 - petX;
      const d = anchor.w / 2 + 6;
      keepOut = { from: left - w / 2 - u - d, to: left + w / 2 - u + d };
    }
    return { pin, left, top, keepOut };
  }
  const half = w / 2 + 10;
  const pin = panel.pin ?? { x: panelAnchor.x, y: panelAnchor.y };
  const s = bounds(pin.x);
  const lowest = s.t + h + 12;
  return {
    pin,
    left: clamp(pin.x, s.l + half, s.r - half),
    top: clamp(pin.y, lowest, Math.max(lowest, s.b - 8)),
    keepOut: null,
  };
}

export const cardFollowsBot = (card) => CARD_FOLLOWS.includes(card.kind);

/** How far a card keeps its middle from the screen's sides (the clamp below). */
const cardHalf = (w) => Math.max(170, w / 2 + 10);
const CARD_GAP = 10;

/**
 * The middle x of a card of width w standing beside the bot's span {l, r} on screen s: on the
 * right when it fits there with the margin the clamp keeps, else on the left when it fits there,
 * else on the roomier side. Worked out from the card's width of this frame, so a card that grows
 * after its first frame keeps its near edge beside the bot.
 */
export function besideX(span, w, s) {
  const half = cardHalf(w);
  const right = span.r + CARD_GAP + w / 2;
  const left = span.l - CARD_GAP - w / 2;
  if (right <= s.r - half) return right;
  if (left >= s.l + half) return left;
  return s.r - span.r >= span.l - s.l ? right : left;
}

/** Whether a card of width w fits beside the bot's span {l, r} on either side of screen s. */
const fitsBeside = (span, w, s) => span.r + CARD_GAP + w / 2 <= s.r - cardHalf(w) || span.l - CARD_GAP - w / 2 >= s.l + cardHalf(w);

/**
 * The open card's spot. card: {w, h, kind, pin, moved}; lastCardSpot {x, y, at, beside?} or null;
 * followAnchor: the point a following card hangs from (above the bot, never above the bubble,
 * so the card stays put while a bubble comes and goes); bot: null while the bot is hidden, else
 * {rect (where it will stand: the end of its walk), air (dragged or falling)}.
 * Returns {pin, left, top}; pin is the card's pin after placing (unchanged for a following card).
 *
 * A card opens beside the bot, its bottom level with the bot's: a pin {beside: {l, r}, y} keeps
 * the bot's span, and the card's middle comes from its width on every frame. While the bot is in
 * the air the card rides beside it unpinned; it takes its pin once the bot lands.
 */
export function cardSpot({ card, panelAnchor, followAnchor = panelAnchor, bot = null, lastCardSpot, now, screenAt, bounds, viewWidth, viewHeight }) {
  const half = cardHalf(card.w);
  const follows = cardFollowsBot(card) && card.kind !== 'drop' && !card.moved;
  const besideBot = () => ({
    beside: { l: bot.rect.x, r: bot.rect.x + bot.rect.w, t: Math.round(bot.rect.y) }, y: Math.round(bot.rect.y + bot.rect.h),
  });
  let pin = card.pin ?? null;
  if (!follows && !pin) {
    const fresh = lastCardSpot && now - lastCardSpot.at < 1500;
    if (fresh && lastCardSpot.beside) pin = { beside: { ...lastCardSpot.beside }, y: lastCardSpot.y };
    else if (fresh && lastCardSpot.y != null) pin = { x: lastCardSpot.x, y: lastCardSpot.y };
    else if (bot) pin = besideBot();
    else if (fresh) pin = { x: lastCardSpot.x, y: null };
    else {
      const s = screenAt(panelAnchor.x);
      pin = { x: s ? s.x + s.w / 2 : viewWidth / 2, y: null };
    }
    if (bot?.air && pin.beside) {
      // Rides beside the bot until it lands; pinned then.
      const spot = placeCard(besideBot(), card, bounds, half, viewHeight);
      return { pin: null, left: spot.left, top: spot.top };
    }
  }
  // A card standing where the last one closed (the person may have put that one over the bot)
  // that grows over the bot moves beside it.
  if (pin && bot && !follows && !card.moved && !pin.beside && (pin.w !== card.w || pin.h !== card.h)) {
    const over = (size) => {
      const at = placeCard(pin, size, bounds, cardHalf(size.w), viewHeight);
      return overlaps({ x: at.left - size.w / 2, y: at.top - size.h, w: size.w, h: size.h }, bot.rect);
    };
    const was = pin.w == null ? null : { w: pin.w, h: pin.h };
    pin = was && !over(was) && over(card) ? besideBot() : { ...pin, w: card.w, h: card.h };
  }
  if (follows) {
    const s = bounds(followAnchor.x);
    return {
      pin,
      left: clamp(followAnchor.x, s.l + half, s.r - half),
      top: Math.max(s.t + card.h + 12, Math.min(followAnchor.y, s.b)),
    };
  }
  const spot = placeCard(pin, card, bounds, half, viewHeight);
  if (pin.beside) pin = { ...pin, x: spot.x };
  return { pin, left: spot.left, top: spot.top };
}

// {x (the pin's middle), left, top} of a card with a pin (see cardSpot).
function placeCard(pin, card, bounds, half, viewHeight) {
  let x = pin.x;
  let y = pin.y;
  let s;
  if (pin.beside) {
    const b = pin.beside;
    s = bounds((b.l + b.r) / 2);
    x = besideX(b, card.w, s);
    // Too wide for either side (a small screen): above the bot when it fits there, not over it.
    if (!fitsBeside(b, card.w, s) && Number.isFinite(b.t) && b.t - CARD_GAP - card.h >= s.t + 12) {
      x = (b.l + b.r) / 2;
      y = b.t - CARD_GAP;
    }
  } else s = bounds(x);
  if (y == null) y = Math.round((Math.min(s.b, viewHeight) + s.t + card.h) / 2);
  return {
    x,
    left: clamp(x, s.l + half, s.r - half),
    top: Math.max(s.t + card.h + 12, Math.min(y, s.b)),
  };
}

/**
 * The bot as a card opening beside it sees it: null while hidden; else its rectangle moved to
 * where it will stand (the end of its walk, the charger's hook) and whether it is in the air
 * (held or falling), when a card rides beside it instead of taking its place.
 */
export function cardBotOf(pet, rect) {
  if (!pet || pet.hidden || isNoRect(rect)) return null;
  const hang = pet.mode === 'hang';
  const to = hang ? pet.hook?.x : pet.target;
  const dx = Number.isFinite(to) && Number.isFinite(pet.x) ? to - pet.x : 0;
  const air = pet.mode === 'drag' || (!hang && !pet.grounded);
  return { rect: dx ? { ...rect, x: rect.x + dx } : rect, air };
}

/** Rectangles {x, y, w, h} that share area (touching edges count as apart). */
export function overlaps(a, b) {
  return !(a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y);
}

/**
 * Where a showing bubble goes when it overlaps the open card: {over: true, top (its bottom),
 * left when it moves sideways} or {over: false} when it may stay. bubble and card are page
 * rectangles {x, y, w, h}. Above the card when there is room, else below it, else beside it
 * (the side nearer the bubble), all clear of the card; only with no room anywhere over the card's
 * top. `over` draws it in front of the card.
 */
export function bubbleOffCardSpot({ shows, bubble, card, viewHeight, viewWidth = Infinity }) {
  if (!shows || !overlaps(bubble, card)) return { over: false };
  const need = bubble.h + 14;
  const cardTop = card.y;
  const cardBottom = card.y + card.h;
  if (cardTop >= need) return { over: true, top: cardTop - 8 };
  if (viewHeight - cardBottom >= need) return { over: true, top: cardBottom + bubble.h + 10 };
  const half = bubble.w / 2;
  const middle = bubble.x + half;
  const side = [card.x - GAP - half, card.x + card.w + GAP + half]
    .filter((l) => l - half >= GAP && l + half <= viewWidth - GAP)
    .sort((a, b) => Math.abs(a - middle) - Math.abs(b - middle))[0];
  if (side !== undefined) return { over: true, top: bubble.y + bubble.h, left: side };
  return { over: true, top: cardTop + bubble.h + 8 };
}

// ---- the loop ---------------------------------------------------------------------------------

// Modes in which a bot doing nothing else stays on its spot.
const STILL_MODES = ['idle', 'sleep', 'lockin'];

/**
 * Whether the bot stands (or sleeps) on its spot doing nothing but breathe, blink and maybe fidget:
 * no try-out or clumsy try, its eyes not following a moving pointer, and nothing else moves on the
 * stage (a held button, a visiting bot, a game, busy toys). Such a bot is drawn at most every
 * CALM_MS (under software GL every CALM_SOFTWARE_MS; without a fidget, as calmWait allows):
 * breathing moves it less than a pixel between frames, a fidget's slow sway and scratch read as
 * well at that rate, and under software GL each drawn frame costs a composite of the whole window.
 * Anything that moves faster gets every frame. s: {held, visitor, game, toys} (truthy when so).
 */
export function standsCalm(pet, s) {
  if (!pet || s.held || s.visitor || s.game || s.toys) return false;
  if (!STILL_MODES.includes(pet.mode) || pet.busy) return false;
  if (pet.mode === 'idle' && pet.cursorQuiet < CURSOR_FOLLOW_S) return false;
  return !pet.trying && !pet.fumbling && !pet.pilot;
}

/**
 * How long after the last drawn frame a bot that only breathes may wait for the next: calmMs, or
 * under software GL up to BREATH_SOFTWARE_MS while its model answers that nothing else on it moves
 * (calmFor(): seconds to its next blink's start or end, 0 when something moves), never past a
 * blink or the start or end of an idle glance (which begins with a blink).
 */
export function calmWait(model, pet, calmMs, software) {
  if (!software) return calmMs;
  const s = Math.min(model?.calmFor?.() ?? 0, glanceIn(pet));
  return s > 0 ? clamp(1000 * s, calmMs, BREATH_SOFTWARE_MS) : calmMs;
}

/** Whole-pixel copy of a rectangle for the hit regions. */
export const roundRect = (r) => ({ x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.w), h: Math.round(r.h) });

// Style writes only when the value changed: the loop runs every display refresh.
function setPx(node, prop, v) {
  const text = `${v}px`;
  if (node.style[prop] !== text) node.style[prop] = text;
}

/**
 * Puts a bubble's bottom middle at (left, top) with its tail towards the bot's middle
 * (bubble.pointX, kept by the frame loop). w: the bubble's width when already measured.
 */
export function setBubbleAt(bubble, left, top, w = bubble.node.offsetWidth || 0) {
  const node = bubble.node;
  setPx(node, 'left', left);
  setPx(node, 'top', top);
  const tail = `${Number.isFinite(bubble.pointX) ? tailOffset(left, w, bubble.pointX) : 0}px`;
  if (node.style.getPropertyValue('--tail') !== tail) node.style.setProperty('--tail', tail);
}
const takesMouse = (node) => !node.classList.contains('hide')
  && (node.classList.contains('asking') || node.classList.contains('nav-on'));
function setClass(node, cls, on) {
  if (node.classList.contains(cls) !== on) node.classList.toggle(cls, on);
}

export function createFrame(ctx) {
  const calmMs = ctx.softwareGL ? CALM_SOFTWARE_MS : CALM_MS;
  const calmLongest = ctx.softwareGL ? BREATH_SOFTWARE_MS : CALM_MS;
  let last = ctx.clock.mono();
  let count = 0;
  let rafId = null;
  let hitTimer = null;
  let lastHit = null;
  let hitPending = false;
  let hitsHandedOver = false;
  const steady = { lift: null, mid: null };
  let bubbleAt = null; // where the bubble was last placed
  let playRect = noRect;
  let playX = 0;

  ctx.botRect = noRect;
  ctx.botHitRect = noRect;
  ctx.modelRect = (object) => modelRect(object, ctx.viewHeight ?? 0);

  // Open panels, looked up on the modules that own them (absent until those land).
  const chatOpen = () => !!ctx.chat?.isOpen?.();
  const ringOpen = () => !!ctx.ring?.isOpen?.();
  const cardOpen = () => !!ctx.cards?.isOpen?.();
  const anyPanel = () => chatOpen() || ringOpen() || cardOpen();

  function quietBot(pet) {
    const still = pet.mode === 'sleep' || pet.mode === 'lockin' || pet.hidden;
    return still && !anyPanel() && !ctx.pressing && !ctx.visitor && !ctx.game?.solo && !ctx.toys?.busy;
  }

  function sizeOf(node) {
    return { w: node.offsetWidth || 0, h: node.offsetHeight || 0 };
  }

  // Counts the bubble down and answers its spot over the anchor ({left, top, size}; null without
  // a bubble). The bot's middle is kept on the bubble for its tail.
  function bubblePlan(bubble, anchor, dt) {
    if (!bubble?.node) return null;
    bubble.t -= dt;
    if (bubble.t <= 0 || isNoRect(anchor)) setClass(bubble.node, 'hide', true);
    if (!isNoRect(anchor)) bubble.pointX = anchor.x + anchor.w / 2;
    const size = sizeOf(bubble.node);
    return { ...bubbleSpot(anchor, size, ctx.viewWidth ?? 0), size };
  }

  // Returns the bubble's top edge (page y) after placing it.
  function placeBubble(bubble, anchor, dt) {
    const plan = bubblePlan(bubble, anchor, dt);
    if (!plan) return 0;
    setBubbleAt(bubble, plan.left, plan.top, plan.size.w);
    return plan.top - plan.size.h;
  }

  function placeOwnerTag(anchor) {
    const tag = ctx.ownerTag;
    if (!tag) return;
    const shows = !!ctx.sharedComputer?.() && !isNoRect(anchor) && !((ctx.bubble?.t ?? 0) > 0)
      && !chatOpen() && !cardOpen();
    if (!shows) { setClass(tag, 'hide', true); return; }
    const name = String(ctx.theirName?.() ?? '');
    if (tag.textContent !== name) tag.textContent = name;
    setClass(tag, 'hide', false);
    const spot = ownerTagSpot(anchor, ctx.viewWidth ?? 0);
    setPx(tag, 'left', spot.left);
    setPx(tag, 'top', spot.top);
  }

  // The bot's visible box, measured once a frame: for botRect and for the stage's drawn region.
  const botBox = new Box3();
  function measure(pet) {
    const root = ctx.botModel?.root;
    if (root) visibleBox(root, botBox);
    else botBox.makeEmpty();
    ctx.botRect = pet.hidden ? noRect : boxRect(botBox, ctx.viewHeight ?? 0);
    if (!pet.playing) {
      playRect = ctx.botRect;
      playX = pet.x;
      ctx.botHitRect = ctx.botRect;
    } else {
      ctx.botHitRect = isNoRect(playRect) ? playRect : { ...playRect, x: playRect.x + (pet.x - playX) };
    }
  }

  function frame(time) {
    rafId = ctx.timers.raf(frame);
    const pet = ctx.pet;
    if (!pet) return;
    // The bot's first frame is drawn at the first chance: the next may come 100 ms later at the start.
    if (time - last < MIN_FRAME_MS && ctx.drawnFrames !== 0) return;
    if (botWaits(pet, time)) {
      // A bubble or panel that changed meanwhile (a new line, the panel grown) is placed at once,
      // not at the bot's next frame, which may be 200 ms away.
      if (placesSomething()) place(pet, 0);
      return;
    }
    const steps = motionSteps((time - last) / 1000);
    const dt = steps.reduce((a, b) => a + b, 0);
    last = time;

    if (anyPanel()) {
      pet.idleFor = 0;
      pet.timer = Math.max(pet.timer, 1);
    }
    const visitor = ctx.visitor;
    let left = dt;
    for (const step of steps) {
      left -= step;
      const at = time - left * 1000;
      if (!pet.hidden) {
        ctx.hoverStep?.(ctx.pointer?.x, ctx.pointer?.y, step);
        ctx.steering?.update?.(step);
        ctx.edgeStep?.(step);
        ctx.cursorToPet?.();
        ctx.radioDance?.tick?.(step);
        pet.update(step, at / 1000);
      }
      if (visitor) {
        ctx.visitorStep?.();
        visitor.pet?.update?.(step, at / 1000);
      }
      ctx.game?.update?.(step, at);
      ctx.toys?.update?.(step);
    }

    // Measured before drawing: the stage draws only the area around what shows.
    measure(pet);
    if (ctx.drawStage) ctx.drawStage(botBox);
    else if (ctx.renderer && ctx.scene && ctx.camera) ctx.renderer.render(ctx.scene, ctx.camera);
    place(pet, dt);
  }

  // Whether the bot skips this animation frame: asleep, thinking, or calm and drawn lately enough.
  function botWaits(pet, time) {
    if (quietBot(pet)) { count += 1; if (count % 3 !== 0) return true; }
    if (pet.thinking) { count += 1; if (count % 2 !== 0) return true; }
    return time - last < calmLongest && standsCalm(pet, {
      held: ctx.pointer?.held, visitor: ctx.visitor, game: ctx.game, toys: ctx.toys?.busy,
    }) && time - last < (pet.fidget ? calmMs : calmWait(ctx.botModel, pet, calmMs, ctx.softwareGL));
  }

  // The ring, the game stand and a lone download card move only with the bot.
  const placesSomething = () => (ctx.bubble?.t ?? 0) > 0 || anyPanel() || !!ctx.visitor;

  // Places the bubble, the owner tag and the panels by the bot as last measured; dt counts the
  // bubble down and eases the anchor (0 between the bot's frames).
  function place(pet, dt) {
    const visitor = ctx.visitor;
    const anchor = steadyAnchor(ctx.botRect, pet, steady, dt, ctx.viewHeight ?? 0);
    const bubble = ctx.bubble;
    const plan = bubblePlan(bubble, anchor, dt);
    if (plan && takesMouse(bubble.node) && heldByPointer(ctx, bubbleAt)) {
      plan.left = bubbleAt.left;
      plan.top = bubbleAt.top;
    }
    placeOwnerTag(anchor);
    ctx.backupStatus?.();

    if (visitor?.model) {
      visitor.rect = modelRect(visitor.model.root, ctx.viewHeight ?? 0);
      visitor.steady ??= { lift: null, mid: null };
      placeBubble(visitor.bubble, steadyAnchor(visitor.rect, visitor.pet, visitor.steady, dt, ctx.viewHeight ?? 0), dt);
    }

    pet.keepOut = null;
    const bubbleShows = (bubble?.t ?? 0) > 0;
    const anchorFor = (bubbleTop) => panelAnchorOf({
      hidden: !!pet.hidden, anchor, bubbleTop, bubbleShows,
      panelOpen: chatOpen() || cardOpen(), primaryCentre: ctx.primaryCentre?.() ?? (ctx.viewWidth ?? 0) / 2,
      viewHeight: ctx.viewHeight ?? 0,
    });
    const topEdge = () => (plan ? plan.top - plan.size.h : 0);
    ctx.panelAnchor = anchorFor(topEdge());
    // The chat panel never covers the bubble: placed first, then the bubble keeps clear of it.
    let bubbleOver = false;
    if (chatOpen()) {
      const panelRect = ctx.chat.place?.(anchor);
      if (plan && panelRect && !pet.hidden) {
        const off = bubbleOffPanelSpot({
          spot: plan, size: plan.size, x: bubble.pointX, panel: panelRect, viewWidth: ctx.viewWidth ?? 0,
        });
        if (off.left !== plan.left || off.top !== plan.top) {
          plan.left = off.left;
          plan.top = off.top;
          ctx.panelAnchor = anchorFor(topEdge());
        }
        bubbleOver = off.over;
      }
    }
    if (plan) setBubbleAt(bubble, plan.left, plan.top, plan.size.w);
    bubbleAt = plan && { left: plan.left, top: plan.top, w: plan.size.w, h: plan.size.h };
    const bubbleTop = topEdge();
    // A following card hangs above the bot, not above the bubble: it keeps its place while a
    // bubble comes and goes, and the bubble moves off it instead.
    ctx.followAnchor = panelAnchorOf({
      hidden: !!pet.hidden, anchor, bubbleTop, bubbleShows: false, panelOpen: false,
      primaryCentre: ctx.panelAnchor.x, viewHeight: ctx.viewHeight ?? 0,
    });
    ctx.cardBot = cardBotOf(pet, ctx.botRect);
    ctx.placeFourStand?.();
    ctx.jobs?.placeRing();
    if (ctx.downloadCard?.place) {
      const y = pet.hidden ? ctx.panelAnchor.y : bubbleShows ? bubbleTop - 8 : anchor.y - 8;
      ctx.downloadCard.place(ctx.panelAnchor.x, y, ctx.cards?.node ?? ctx.chat?.node ?? null, ctx.viewWidth, ctx.viewHeight);
    }
    if (cardOpen()) ctx.cards.place?.();
    else if (bubble?.node) setClass(bubble.node, 'over', bubbleOver);
  }

  // Until the pointer code reports the real regions: the bot's rectangle, sent when it changed,
  // so the bot shows (and stays clickable) without a compositor.
  function hitTick() {
    if (hitPending) return;
    const r = ctx.botHitRect;
    const rects = !r || r.w <= 0 || r.h <= 0 ? [] : [roundRect(r)];
    const payload = { rects, interactive: false };
    const text = JSON.stringify(payload);
    if (text === lastHit) return;
    lastHit = text;
    hitPending = true;
    Promise.resolve()
      .then(() => ctx.invoke('set_hit', payload))
      .catch(() => { lastHit = null; }) // send again on the next tick
      .finally(() => { hitPending = false; });
  }

  let stopped = false;
  function start() {
    // A loop that was stopped goes on from now: the bot does not catch up on the time it waited.
    if (rafId == null && stopped) last = ctx.clock.mono();
    if (rafId == null) rafId = ctx.timers.raf(frame);
    if (hitTimer == null && !hitsHandedOver) hitTimer = ctx.timers.setInterval(hitTick, HIT_MS);
  }

  function stop() {
    stopped = true;
    if (rafId != null) ctx.timers.caf(rafId);
    if (hitTimer != null) ctx.timers.clearInterval(hitTimer);
    rafId = null;
    hitTimer = null;
  }

  /** Drops the stand-in report once the pointer code sends the regions itself. */
  function stopHits() {
    hitsHandedOver = true;
    if (hitTimer != null) ctx.timers.clearInterval(hitTimer);
    hitTimer = null;
  }

  ctx.frameLoop = { frame, start, stop, stopHits, hitTick, steady };
  return ctx.frameLoop;
}
