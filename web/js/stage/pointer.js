// The person's hand on the bot: press, drag and throw, boop, rub, hover, double-click for the
// chat, right-click for the ring menu; the bot's idea of the cursor kept current from the native
// "cursor" events while the window lets clicks through; and every 40 ms the regions of the page
// that take the mouse (`set_hit`), so clicks anywhere else reach the programs below.
//
// createPointer(ctx) sets on ctx: pointer (this module; pointer.x/.y the last pointer position,
// pointer.held whether a button is down in the page),
// pressing and dragging (read-only), hoverStep and cursorToPet (the frame loop calls them),
// hitRegions, botShot and isWatched (whether the person is likely watching the bot). It looks
// up, when called: pet, charger, toys, room, visitor, friends, chat, ring, cards, viewer,
// steering, clickHint, cond, moveToEdge, game, battle.
//
// The rules that need no page are plain functions below, so node can test them.
import { edgeFrame, viewBox, worldToEdge } from './edges.js';
import { isNoRect, noRect } from './frame.js';

export const BOOP_PX = 6;
export const SAMPLES = 6;
export const MIN_SPAN = 0.016;
export const RUB_MS = 450;
export const RUB_FLIPS = 6;
export const HIT_MS = 40;
export const STILL_MS = 250;
export const MOVE_GUARD_MS = 300;
export const WATCHED_MS = 180000; // the cursor moved this recently: the person is likely looking

/** Panels that handle their own presses: a press on them is not the bot's. */
export const OWN_PANELS = [
  '.chat', '.ring', '.card', '.cal-pop', '.viewer', '.pill', '.sticky', '.selfie-bar', '.bubble .nav',
  '.bubble .picks', '.charger', '.job-ring',
].join(', ');

/** Elements of the panel layer that take the mouse. An asking bubble's buttons are among them; the
 * selfie bar's flash covers the screen without taking it. The away bar's peek at the friend's room
 * floats outside the bar's own box and counts on its own: without a compositor only these regions
 * and the shown ones below are drawn at all. */
export const MOUSE_PANELS = [
  '.chat', '.ring button', '.card', '.cal-pop', '.viewer', '.four-stand', '.pill', '.pill .watch:not([hidden])', '.sticky', '.livetv',
  '.selfie-bar:not(.flash)', '.bubble.nav-on:not(.hide)', '.bubble.asking:not(.hide)', '.job-ring:not(.hide)',
].join(', ');

/** What the panel layer draws without taking the mouse: a speech bubble that shows. */
export const SHOWN_PANELS = '.bubble:not(.hide)';
/** The bubble's corner radius and tail (half its width, its height), as its style draws them. */
export const BUBBLE_RADIUS = 16;
export const BUBBLE_TAIL = 7;

/**
 * A speech bubble as rectangles, for a window without a compositor, where only the regions are
 * drawn and everything else in them paints black: its box with its corners' radius (the native
 * side cuts them off in whole rows), and its tail below it in rows, `tail` px off its middle.
 * b: {x, y, w, h} in page pixels.
 */
export function bubbleParts(b, tail = 0, r = BUBBLE_RADIUS, t = BUBBLE_TAIL) {
  if (!(b.w > 0 && b.h > 0)) return [];
  const out = [{ x: b.x, y: b.y, w: b.w, h: b.h, r: Math.max(0, Math.min(r, b.w / 2, b.h / 2)) }];
  const mid = b.x + b.w / 2 + (Number(tail) || 0);
  for (let k = 0; k < t; k++) out.push({ x: mid - t + k, y: b.y + b.h + k, w: 2 * (t - k), h: 1 });
  return out;
}

const SHORT_CARDS = ['knock', 'ask', 'found', 'show'];
const GAME_CARDS = ['fourgame', 'battle'];

export const shortLivedCard = (kind) => SHORT_CARDS.includes(kind);

/** Inclusive on every side. */
export function inRect(r, x, y) {
  return !!r && r.x <= x && x <= r.x + r.w && r.y <= y && y <= r.y + r.h;
}

/** Keeps the newest samples only. */
export function addSample(samples, x, y, t) {
  samples.push({ x, y, t });
  while (samples.length > SAMPLES) samples.shift();
  return samples;
}

/** {vx, vy} in px/s (y upwards) from the oldest to the newest sample; a span under 16 ms counts as 16 ms. */
export function dragVelocity(samples) {
  if (!samples || samples.length < 2) return { vx: 0, vy: 0 };
  const a = samples[0];
  const b = samples[samples.length - 1];
  const dt = Math.max(MIN_SPAN, (b.t - a.t) / 1000);
  return { vx: (b.x - a.x) / dt, vy: -(b.y - a.y) / dt };
}

/**
 * One sideways move over the bot. rub: {dir, flips, t, x, at}; x: where the pointer now is. Returns
 * true when the rub is complete (the count then starts anew).
 *
 * On a busy machine the web view hands the page one move per frame: moves in between are merged
 * into the last, whose movementX is only the last step. A merged move that ends against the way
 * the pointer went (or back where it was) hid the turns in between, and they count too.
 */
export function rubStep(rub, movementX, now, x = null) {
  const dir = Math.sign(movementX);
  if (!dir) return false;
  if (now - rub.t > RUB_MS) rub.flips = 0;
  // Only a move just before says where the pointer was (it may have left the bot since).
  const went = x != null && rub.x != null && now - rub.at <= RUB_MS ? x - rub.x : null;
  rub.x = x;
  rub.at = now;
  let ways = [dir];
  if (went != null && Math.abs(went) >= 2 && Math.sign(went) !== dir) ways = [Math.sign(went), dir];
  else if (went === 0 && Math.abs(movementX) >= 2) ways = [-dir, dir];
  for (const way of ways) {
    if (way === rub.dir) continue;
    rub.flips += 1;
    rub.dir = way;
    rub.t = now;
  }
  if (rub.flips >= RUB_FLIPS) {
    rub.flips = 0;
    return true;
  }
  return false;
}

/**
 * The roundness of a box's corners for its region: the smallest of its four corner radii in px, a
 * percentage taken of the box's width and height (the smaller), 0 for square corners. style: its
 * computed style (border-*-radius as "16px", "50%" or "10px 20px"); w, h: its size on the page.
 */
export function cornerRadius(style, w, h) {
  if (!style) return 0;
  let least = Infinity;
  for (const corner of ['borderTopLeftRadius', 'borderTopRightRadius', 'borderBottomRightRadius', 'borderBottomLeftRadius']) {
    const parts = String(style[corner] ?? '').trim().split(/\s+/);
    const sides = parts.length > 1 ? [[parts[0], w], [parts[1], h]] : [[parts[0], w], [parts[0], h]];
    for (const [text, side] of sides) {
      const v = parseFloat(text);
      least = Math.min(least, !Number.isFinite(v) ? 0 : text.endsWith('%') ? (v / 100) * side : v);
    }
  }
  return least > 0 ? least : 0;
}

/** Rectangles with width as whole pixels (halves upwards), their corner radius with them; anything else dropped. */
export function cleanRects(list) {
  const out = [];
  for (const r of list ?? []) {
    if (!r || !(r.w > 0)) continue;
    if (![r.x, r.y, r.w, r.h].every(Number.isFinite)) continue;
    const c = { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.w), h: Math.round(r.h) };
    const rad = Math.round(Math.min(Number(r.r) || 0, c.w / 2, c.h / 2));
    if (rad > 0) c.r = rad;
    out.push(c);
  }
  return out;
}

/** Pixels a region may grow by while the pointer is still before it is reported at once. */
export const GROW_SLACK = 2;

/**
 * Whether a report takes the mouse somewhere the last sent one did not: the whole window, or a
 * region not inside one of the last (grown by GROW_SLACK). last: the last sent report or null.
 */
export function takesMore(report, last) {
  if (!last) return true;
  if (report.interactive && !last.interactive) return true;
  const inside = (r, list) => list.some((o) => r.x >= o.x - GROW_SLACK && r.y >= o.y - GROW_SLACK
    && r.x + r.w <= o.x + o.w + GROW_SLACK && r.y + r.h <= o.y + o.h + GROW_SLACK);
  return report.rects.some((r) => !inside(r, last.rects)) || report.back.some((r) => !inside(r, last.back));
}

/**
 * Whether the whole window takes the mouse. s: {pressed, ring, chat, chatKept, chatHeld, viewer,
 * card (the open card's kind, or null)}.
 */
export function isInteractive(s) {
  return !!(s.pressed || s.ring || (s.chat && (!s.chatKept || s.chatHeld)) || s.viewer
    || (s.card != null && !shortLivedCard(s.card)));
}

/** A "cursor" payload [x, y, down] as {x, y, down}, or null when it is of another shape. */
export function cursorOf(payload) {
  if (!Array.isArray(payload) || payload.length !== 3) return null;
  const [x, y, down] = payload;
  if (!Number.isFinite(x) || !Number.isFinite(y) || typeof down !== 'boolean') return null;
  return { x, y, down };
}

export function createPointer(ctx) {
  const now = () => ctx.clock.mono();
  const vw = () => ctx.viewWidth ?? 0;
  const vh = () => ctx.viewHeight ?? 0;

  let press = null; // {x, y, ox, oy}
  let held = false; // a button is down anywhere in the page (a drag of a panel, a press on the bot)
  let dragging = false;
  let samples = [];
  const rub = { dir: 0, flips: 0, t: 0, x: null, at: 0 };
  let moveX = null; // the x of the last move the page got
  const last = { x: 0, y: 0 };
  let movedAt = -Infinity;
  const hit = { text: '', at: -Infinity, key: '', sent: null };
  let moving = false;
  let hitTimer = null;
  const unlisten = [];

  // ---- what the other panels say (absent modules answer no) ----
  const ringOpen = () => !!ctx.ring?.isOpen?.();
  const chatOpen = () => !!ctx.chat?.isOpen?.();
  const cardKind = () => (ctx.cards?.isOpen?.() ? String(ctx.cards?.kind?.() ?? '') : null);
  const onBot = (x, y) => inRect(ctx.botRect, x, y);
  function onVisitor(x, y) {
    const v = ctx.visitor;
    return !!v && !v.leaving && inRect(v.rect, x, y);
  }

  // ---- the pointer's place ----

  /** The page point in the floor frame of the edge the bot stands on. */
  function floorPoint(x, y) {
    const f = edgeFrame(ctx.edge ?? 'bottom', viewBox(vw(), vh(), ctx.steerBox));
    const p = worldToEdge(f, x, vh() - y);
    return { x: p.u, y: p.v };
  }

  function cursorToPet() {
    const pet = ctx.pet;
    if (pet) pet.cursor = floorPoint(last.x, last.y);
  }

  function setPointer(x, y) {
    if (x !== last.x || y !== last.y) {
      movedAt = now();
      ctx.cond?.seen?.();
    }
    last.x = x;
    last.y = y;
    cursorToPet();
  }

  function hoverStep(x = last.x, y = last.y, dt = 0) {
    const pet = ctx.pet;
    if (!pet) return;
    pet.hover = onBot(x, y) && !press ? (pet.hover ?? 0) + dt : 0;
  }

  // ---- press, drag, release ----

  function dropPress() {
    press = null;
    dragging = false;
    samples = [];
  }

  function dragStep(x, y) {
    const pet = ctx.pet;
    const v = dragVelocity(samples);
    pet?.dragTo(x - press.ox, vh() - y - press.oy, v.vx, v.vy);
    const charger = ctx.charger;
    charger?.show?.(charger.closeEnough?.() ? 'near' : 'ready');
  }

  function startDrag() {
    const pet = ctx.pet;
    dragging = true;
    ctx.ring?.close?.();
    ctx.steering?.release?.(false);
    if ((ctx.edge ?? 'bottom') !== 'bottom') {
      ctx.climbState = null;
      ctx.moveToEdge?.('bottom');
      press.ox = press.x - pet.x;
      press.oy = (vh() - press.y) - pet.y;
    }
    pet?.grab();
  }

  function endPress() {
    const pet = ctx.pet;
    const charger = ctx.charger;
    if (dragging && charger?.closeEnough?.()) {
      pet?.release(0, 0);
      charger.dock?.(false);
    } else if (dragging) {
      const v = dragVelocity(samples);
      pet?.release(v.vx, v.vy);
      if (!charger?.hanging?.()) charger?.show?.(null);
    } else if (press) {
      pet?.boop();
      ctx.clickHint?.done?.();
      ctx.steering?.select?.();
    }
    dropPress();
  }

  function onDown(e) {
    held = true;
    if (e.target?.closest?.(OWN_PANELS)) return;
    if (e.button !== 0) return;
    const x = e.clientX;
    const y = e.clientY;
    const pet = ctx.pet;
    const charger = ctx.charger;
    if (charger?.hit?.(x, y)) { charger.press?.(e, x, y); return; }
    if (ctx.toys?.click?.(x, y)) return;
    if (pet && onBot(x, y)) {
      if (ctx.friends?.away) { ctx.callBack?.(); return; }
      if (!pet.roam) {
        press = { x, y, ox: x - pet.x, oy: (vh() - y) - pet.y };
        samples = [{ x, y, t: now() }];
        try { ctx.canvas?.setPointerCapture?.(e.pointerId); } catch { /* the native cursor carries the drag */ }
        return;
      }
    }
    if (onVisitor(x, y)) {
      ctx.visitor.pet?.boop?.();
      ctx.tellVisitor?.({ type: 'boop' });
      return;
    }
    ctx.steering?.release?.(false);
    ctx.ring?.close?.();
    if (!ctx.chat?.kept?.()) ctx.chat?.close?.();
    const kind = cardKind();
    if (kind != null && !shortLivedCard(kind) && !GAME_CARDS.includes(kind)) ctx.cards?.close?.();
  }

  function onMove(e) {
    const x = e.clientX;
    const y = e.clientY;
    // A warped pointer (remote desktops, scripted input) moves with no movementX: the step is then
    // the way from the last move.
    const step = e.movementX || (moveX == null ? 0 : x - moveX);
    moveX = x;
    setPointer(x, y);
    if (press) {
      addSample(samples, x, y, now());
      if (!dragging && Math.hypot(x - press.x, y - press.y) > BOOP_PX) startDrag();
      if (dragging) dragStep(x, y);
      return;
    }
    if (step && onBot(x, y) && rubStep(rub, step, now(), x)) ctx.pet?.rubbed();
  }

  function onUp() {
    held = false;
    if (press || dragging) endPress();
  }

  function onDouble(e) {
    if (onBot(e.clientX, e.clientY) || onVisitor(e.clientX, e.clientY)) ctx.chat?.open?.();
  }

  function onMenu(e) {
    e.preventDefault?.();
    const x = e.clientX;
    const y = e.clientY;
    if (ringOpen()) ctx.ring?.close?.();
    else if (onBot(x, y)) ctx.ring?.open?.(x, y);
    else if (onVisitor(x, y)) ctx.ring?.open?.(x, y, { visitor: ctx.visitor, around: ctx.visitor.rect });
  }

  // ---- the window's jump to the monitor under the cursor ----

  function moveToCursorScreen(x) {
    if (moving || (x >= 0 && x <= vw())) return;
    moving = true;
    Promise.resolve()
      .then(() => ctx.invoke('move_to_cursor_screen'))
      .then(() => { samples = []; }, () => {}) // the window jumped: old samples would give a false speed
      .finally(() => ctx.timers.setTimeout(() => { moving = false; }, MOVE_GUARD_MS));
  }

  // ---- native events ----

  function onCursor(payload) {
    const c = cursorOf(payload);
    if (!c) return;
    setPointer(c.x, c.y);
    if (!c.down) held = false;
    if (!dragging) return;
    if (!c.down) { endPress(); return; } // let go where the page gets no pointer events
    addSample(samples, c.x, c.y, now());
    dragStep(c.x, c.y);
    moveToCursorScreen(c.x);
  }

  function onCovers(payload) {
    ctx.room?.setCovers?.(Array.isArray(payload) ? payload : []);
  }

  // ---- hit regions ----

  function panelRects() {
    const out = [];
    const nodes = ctx.ui?.querySelectorAll?.(MOUSE_PANELS) ?? [];
    for (const n of nodes) {
      const b = n.getBoundingClientRect?.();
      // Round corners go with the rectangle: without a compositor only the regions are drawn, and
      // a square one would paint black behind them.
      if (b) out.push({ x: b.left, y: b.top, w: b.width, h: b.height, r: cornerRadius(ctx.win?.getComputedStyle?.(n), b.width, b.height) });
    }
    return out;
  }

  function shownRects() {
    const out = [];
    for (const n of ctx.ui?.querySelectorAll?.(SHOWN_PANELS) ?? []) {
      const b = n.getBoundingClientRect?.();
      if (!b) continue;
      const tail = parseFloat(n.style?.getPropertyValue?.('--tail') ?? '') || 0;
      out.push(...bubbleParts({ x: b.left, y: b.top, w: b.width, h: b.height }, tail));
    }
    return out;
  }

  const listOf = (v) => (Array.isArray(v) ? v : []);

  /** The report as sent: {rects, back, shown, interactive}. */
  function collect() {
    const solid = [ctx.botHitRect ?? noRect];
    const v = ctx.visitor;
    if (v?.rect) solid.push(v.rect);
    solid.push(...listOf(ctx.toys?.rects?.()));
    solid.push(...listOf(ctx.room?.frontRects?.()));
    solid.push(...panelRects());
    const charger = ctx.charger;
    if (charger?.takesMouse?.()) solid.push(charger.rect());
    if (ctx.ui?.querySelector?.('.livetv.dragging')) solid.push({ x: 0, y: 0, w: vw(), h: vh() });
    const back = listOf(ctx.room?.backRects?.());
    return {
      rects: cleanRects(solid),
      back: cleanRects(back),
      shown: cleanRects(shownRects()),
      interactive: isInteractive({
        pressed: !!press || dragging,
        ring: ringOpen(),
        chat: chatOpen(),
        chatKept: !!ctx.chat?.kept?.(),
        chatHeld: !!ctx.chat?.held?.(),
        viewer: !!ctx.viewer?.isOpen?.(),
        card: cardKind(),
      }),
    };
  }

  function hitRegions() {
    const key = `${last.x},${last.y}`;
    const t = now();
    const report = collect();
    // With the pointer still, small shifts wait (a breathing bot would send every frame), but
    // whatever newly takes the mouse goes at once: the pointer may be on its way there, and
    // the native watch can only let through a press where the page said so beforehand.
    if (key === hit.key && !press && !dragging && t - hit.at < STILL_MS && !takesMore(report, hit.sent)) return;
    hit.key = key;
    hit.at = t;
    const text = JSON.stringify(report);
    if (text === hit.text) return;
    hit.text = text;
    hit.sent = report;
    Promise.resolve()
      .then(() => ctx.invoke('set_hit', report))
      .catch(() => { hit.text = ''; }); // sent again on the next round
  }

  /** No game holds the bot, it shows, and the cursor moved lately. */
  function isWatched() {
    if (ctx.game || ctx.battle || ctx.pet?.hidden) return false;
    return now() - movedAt < WATCHED_MS;
  }

  // ---- a picture of the bot ----

  function botShot() {
    const r = ctx.botRect;
    const canvas = ctx.canvas;
    if (isNoRect(r) || !(r.w > 0) || !canvas || !ctx.doc) return null;
    if (ctx.renderer && ctx.scene && ctx.camera) ctx.renderer.render(ctx.scene, ctx.camera);
    // The canvas covers only the stage's region of the page (the whole view without one).
    const area = ctx.stageRegion ?? { x: 0, y: 0, w: vw() };
    const k = area.w > 0 && canvas.width > 0 ? canvas.width / area.w : 1;
    const out = ctx.doc.createElement('canvas');
    out.width = Math.max(1, Math.round(r.w * k));
    out.height = Math.max(1, Math.round(r.h * k));
    const g = out.getContext?.('2d');
    if (!g) return null;
    g.drawImage(canvas, (r.x - area.x) * k, (r.y - area.y) * k, r.w * k, r.h * k, 0, 0, out.width, out.height);
    const zoom = ctx.modelZoom || 1;
    return { src: out.toDataURL('image/png'), w: r.w / zoom, h: r.h / zoom };
  }

  // ---- start and stop ----

  const win = ctx.win;
  const on = (name, fn) => {
    win?.addEventListener?.(name, fn);
    unlisten.push(() => win?.removeEventListener?.(name, fn));
  };
  on('pointerdown', onDown);
  on('pointermove', onMove);
  on('pointerup', onUp);
  on('pointercancel', onUp);
  on('dblclick', onDouble);
  on('contextmenu', onMenu);
  on('blur', () => { held = false; ctx.ring?.close?.(); });

  if (ctx.onDesktop) {
    for (const [name, fn] of [['cursor', onCursor], ['covers', onCovers]]) {
      Promise.resolve()
        .then(() => ctx.listen?.(name, (ev) => fn(ev?.payload)))
        .then((off) => { if (typeof off === 'function') unlisten.push(off); }, () => {});
    }
    // The frame loop's stand-in report goes; this one lists every region.
    ctx.frameLoop?.stopHits?.();
    hitTimer = ctx.timers.setInterval(hitRegions, HIT_MS);
  }

  function stop() {
    if (hitTimer != null) ctx.timers.clearInterval(hitTimer);
    hitTimer = null;
    for (const off of unlisten.splice(0)) off();
  }

  const api = {
    get x() { return last.x; },
    get y() { return last.y; },
    get pressing() { return !!press; },
    get held() { return held; },
    get dragging() { return dragging; },
    get samples() { return samples.slice(); },
    hitRegions, collect, botShot, cursorToPet, hoverStep, isWatched, stop,
    onCursor, onCovers,
  };
  ctx.pointer = api;
  Object.defineProperty(ctx, 'pressing', { get: () => !!press, configurable: true, enumerable: true });
  Object.defineProperty(ctx, 'dragging', { get: () => dragging, configurable: true, enumerable: true });
  Object.assign(ctx, { hoverStep, cursorToPet, hitRegions, botShot, isWatched });
  return api;
}
