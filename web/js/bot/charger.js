// The bot's charger on the desktop: a round charger on the wall or a flat pad on the floor. The
// bot hangs from it (or stands on the pad) and stays put; the person carries it along the screen,
// drops the bot onto it, clicks it to send the bot there, and clicks it again to boop the docked
// bot. The hanging itself is the Pet's (mode "hang").
//
// createCharger(ctx) sets on ctx: charger (show, place, closeEnough, dock, putOn, hit, press,
// hanging, takesMouse, rect, dockRecord) and placeCharger (the bot size changed), and fills the
// bot menu's "Charge" slot ("Get off" while the bot hangs on it). It sets the Pet's events hang
// and hook. The pointer code calls hit/press first on a press, closeEnough and dock during and
// after a drag.
import { clamp } from '../page/helpers.js';

export const CHARGE_LINES = ['Ahh. Charging.', "Plugged in. I'll stay put.", 'Charging up. Right here.'];
export const GET_OFF = { label: 'Get off', title: 'Off the charger, and back to its day' };
export const RESTORE_MS = 2500;
export const END_GAP = 60;

const round = (v) => Math.round(v); // halves upwards

/** Sizes from the bot's reach r. */
export function chargerSizes(r) {
  const wall = round(r * 1.75);
  const padW = round(r * 1.5);
  const padH = round(padW * 44 / 140);
  return { wall, padW, padH, hookOff: wall * 0.1 };
}

/** A stored dock record {x, y, g}, or null unless x and y are finite and g is true or false. */
export function readDock(text) {
  if (typeof text !== 'string') return null;
  let v;
  try { v = JSON.parse(text); } catch { return null; }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  if (!Number.isFinite(v.x) || !Number.isFinite(v.y) || typeof v.g !== 'boolean') return null;
  return { x: v.x, y: v.y, g: v.g };
}

/** A floor pad 170 px from the bot, towards the floor's middle. */
export function defaultDock(petX, width) {
  return { x: clamp(petX + 170 * (petX > width / 2 ? -1 : 1), 80, width - 80), y: 0, g: true };
}

/** The dock kept on the floor: 60 px from its ends, a wall charger below its screen's top. */
export function keepDock(dock, { width, viewHeight, wall, screenTop }) {
  const x = clamp(dock.x, END_GAP, width - END_GAP);
  const y = dock.g ? 0 : Math.min(dock.y, viewHeight - screenTop(x) - wall * 0.55);
  return { x, y, g: dock.g };
}

/** Where a carried charger goes: centre (nx) and height above the page bottom (ny). */
export function carriedDock(nx, ny, { floorLift, reach, viewHeight, screenTop }) {
  const s = chargerSizes(reach);
  const g = ny < floorLift(nx) + reach - s.hookOff + 14;
  return { x: nx, y: g ? 0 : Math.min(ny, viewHeight - screenTop(nx) - s.wall * 0.55), g };
}

/** Whether the bot at (x, y) in the floor frame is close enough to dock. */
export function closeEnoughAt(dock, { x, y, reach, floorLift }) {
  if (!dock) return false;
  const s = chargerSizes(reach);
  if (dock.g) return Math.abs(x - dock.x) < s.padW * 0.55 && y < reach * 0.9;
  return Math.hypot(x - dock.x, y + floorLift(x) + reach - (dock.y + s.hookOff)) < s.wall * 0.75;
}

/**
 * Whether a press at (x, y) is the charger's. rect: the element's page rectangle; onBot: the
 * point is on the bot (the docked bot's body stays the bot's).
 */
export function chargerHit(rect, g, x, y, onBot) {
  const cx = rect.x + rect.w / 2;
  const cy = rect.y + rect.h / 2;
  const pad = g ? 14 : 12;
  const u = (x - cx) / (rect.w / 2 + pad);
  const v = (y - cy) / (rect.h / 2 + pad);
  const d = Math.hypot(u, v);
  if (d > 1) return false;
  if (onBot) return g ? y > rect.y + rect.h * 0.3 : d > 0.66;
  return true;
}

const WALL_SVG = '<svg class="wall" viewBox="0 0 100 100" aria-hidden="true">'
  + '<defs><radialGradient id="dk-disc" cx="42%" cy="36%"><stop offset="0" stop-color="#454c80"/>'
  + '<stop offset=".7" stop-color="#262c52"/><stop offset="1" stop-color="#181c38"/></radialGradient></defs>'
  + '<circle cx="50" cy="50" r="48" fill="url(#dk-disc)"/>'
  + '<circle class="rim" cx="50" cy="50" r="46.5"/>'
  + '<circle class="glow" cx="50" cy="50" r="39"/>'
  + '<circle class="inner" cx="50" cy="50" r="31"/></svg>';
const PAD_SVG = '<svg class="pad" viewBox="0 0 140 44" aria-hidden="true">'
  + '<defs><linearGradient id="dk-pad" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#454c80"/>'
  + '<stop offset="1" stop-color="#181c38"/></linearGradient></defs>'
  + '<ellipse cx="70" cy="27" rx="68" ry="16" fill="#12152b"/>'
  + '<ellipse cx="70" cy="22" rx="68" ry="16" fill="url(#dk-pad)"/>'
  + '<ellipse class="rim" cx="70" cy="21" rx="66" ry="14.5"/>'
  + '<ellipse class="glow" cx="70" cy="21" rx="52" ry="10.5"/></svg>';

export function createCharger(ctx) {
  const vh = () => ctx.viewHeight ?? 0;
  // The charger stands on the bottom floor, as wide as the view.
  const floorWidth = () => (Number.isFinite(ctx.viewWidth) ? ctx.viewWidth : ctx.pet?.width ?? 0);
  const reach = () => ctx.pet?.hangReach ?? 100;
  const sizes = () => chargerSizes(reach());
  const floorLift = (x) => ctx.floorLift?.(x) ?? 0;
  const screenTop = (x) => ((ctx.screenList?.length ?? 0) > 1 ? ctx.screenAt?.(x)?.top ?? 0 : 0);

  let dock = readDock(ctx.store.get('dock'));
  let carry = null; // {sx, sy, ox, oy, moved}
  let state = null;

  // The drawing, behind the bot.
  const node = ctx.el('div', 'charger ground');
  node.innerHTML = WALL_SVG + PAD_SVG; // fixed drawing, nothing from outside
  const body = ctx.doc?.body;
  const stage = ctx.doc?.getElementById?.('stage');
  if (stage?.parentNode) stage.parentNode.insertBefore(node, stage);
  else body?.append(node);
  // A press that lands on the element itself (it takes the pointer while docked).
  node.addEventListener?.('pointerdown', (e) => press(e, e.clientX, e.clientY));

  const save = () => ctx.store.set('dock', JSON.stringify(dock));
  const hanging = () => ctx.pet?.mode === 'hang' && !!ctx.pet?.hook;

  function keepWithin() {
    if (dock) dock = keepDock(dock, { width: floorWidth(), viewHeight: vh(), wall: sizes().wall, screenTop });
  }

  function ensureDock() {
    if (!dock) dock = defaultDock(ctx.pet?.x ?? floorWidth() / 2, floorWidth());
    return dock;
  }

  function hookHeight() {
    const s = sizes();
    return dock.g ? s.padH * 0.36 : dock.y + s.hookOff - floorLift(dock.x);
  }

  /** The element's page rectangle (it is centred on its left and top). */
  function rect() {
    if (!dock) return { x: 0, y: 0, w: 0, h: 0 };
    const s = sizes();
    const w = dock.g ? s.padW : s.wall;
    const h = dock.g ? s.padH : s.wall;
    const top = dock.g ? vh() - floorLift(dock.x) - s.padH * 0.5 : vh() - dock.y;
    return { x: dock.x - w / 2, y: top - h / 2, w, h };
  }

  function place() {
    if (!dock) return;
    const r = rect();
    const st = node.style;
    st.width = `${r.w}px`;
    st.height = `${r.h}px`;
    st.left = `${r.x + r.w / 2}px`;
    st.top = `${r.y + r.h / 2}px`;
    node.classList.toggle('ground', dock.g);
  }

  function show(s) {
    state = s === 'on' || s === 'ready' || s === 'near' ? s : null;
    node.classList.toggle('on', state === 'on');
    node.classList.toggle('near', state === 'near');
    node.classList.toggle('ready', state === 'ready' || state === 'near');
    if (state) {
      ensureDock();
      place();
    }
  }

  function closeEnough() {
    const pet = ctx.pet;
    if (!pet || (ctx.edge ?? 'bottom') !== 'bottom') return false;
    return closeEnoughAt(dock, { x: pet.x, y: pet.y, reach: reach(), floorLift });
  }

  function putOn(instant) {
    ensureDock();
    ctx.pet?.hangAt(dock.x, hookHeight(), instant, dock.g);
  }

  function dockBot(silent) {
    ctx.steering?.release?.(false);
    if ((ctx.edge ?? 'bottom') !== 'bottom') {
      ctx.climbState = null;
      ctx.moveToEdge?.('bottom');
    }
    ensureDock();
    save();
    putOn(false);
    if (!silent) (ctx.botSay ?? ctx.say)?.(ctx.pick(CHARGE_LINES), 2.5);
  }

  function hit(x, y) {
    if (!dock || state !== 'on') return false;
    const br = ctx.botRect;
    const onBot = !!br && br.x <= x && x <= br.x + br.w && br.y <= y && y <= br.y + br.h;
    return chargerHit(rect(), dock.g, x, y, onBot);
  }

  function press(e, x, y) {
    if (e.button !== 0 || !dock || carry) return;
    e.preventDefault?.();
    e.stopPropagation?.();
    const r = rect();
    carry = { sx: x, sy: y, ox: x - (r.x + r.w / 2), oy: y - (r.y + r.h / 2), moved: false };
    try { ctx.canvas?.setPointerCapture?.(e.pointerId); } catch { /* moves still reach the window */ }
  }

  function onMove(e) {
    const x = e.clientX;
    const y = e.clientY;
    body?.classList.toggle('dk-hover', !!carry || hit(x, y));
    if (!carry) return;
    if (!carry.moved && Math.hypot(x - carry.sx, y - carry.sy) < 5) return;
    carry.moved = true;
    node.classList.add('carry');
    const nx = clamp(x - carry.ox, END_GAP, floorWidth() - END_GAP);
    const ny = vh() - (y - carry.oy);
    dock = carriedDock(nx, ny, { floorLift, reach: reach(), viewHeight: vh(), screenTop });
    place();
    if (hanging()) ctx.pet.moveHook(dock.x, hookHeight(), dock.g);
  }

  function onUp() {
    if (!carry) return;
    const moved = carry.moved;
    carry = null;
    node.classList.remove('carry');
    save();
    if (!moved) {
      if (hanging()) ctx.pet.boop();
      else dockBot(false);
    } else if (!hanging()) show(null);
  }

  function onResize() {
    if (!dock) return;
    keepWithin();
    if (hanging()) ctx.pet.moveHook(dock.x, hookHeight(), dock.g);
    place();
  }

  function placeCharger() {
    if (!dock) return;
    if (hanging()) ctx.pet.moveHook(dock.x, hookHeight(), dock.g);
    place();
  }

  // The bot's own wishes: to go to its charger, and word when it is on or off it.
  const events = ctx.pet?.events;
  if (events) {
    events.hang = () => dockBot(true);
    events.hook = (h) => {
      if (h != null) show('on');
      else show(ctx.dragging ? 'ready' : null);
      ctx.store.set('docked', h != null ? '1' : '');
    };
  }

  const win = ctx.win;
  win?.addEventListener?.('pointermove', onMove);
  win?.addEventListener?.('pointerup', onUp);
  win?.addEventListener?.('pointercancel', onUp);
  win?.addEventListener?.('resize', onResize);

  // A dock stored on another monitor layout comes back onto this floor, as on a resize.
  keepWithin();
  ctx.timers.setTimeout(() => {
    if (ctx.store.get('docked') !== '1' || !dock || ctx.pet?.mode !== 'idle') return;
    keepWithin();
    putOn(true);
  }, RESTORE_MS);

  const api = {
    show, place, closeEnough, dock: dockBot, putOn, hit, press, hanging, rect,
    takesMouse: () => state === 'on' || !!carry,
    get state() { return state; },
    get carrying() { return !!carry; },
    dockRecord: () => (dock ? { ...dock } : null),
    node,
  };
  ctx.charger = api;
  ctx.placeCharger = placeCharger;
  // The bot menu: onto the charger, or off it again while it hangs there.
  const slot = ctx.menus.slots.charge;
  ctx.menus.provideMenuItem('charge', {
    label: () => (hanging() ? GET_OFF.label : slot.label),
    title: () => (hanging() ? GET_OFF.title : slot.title),
    run: () => (hanging() ? ctx.pet.unhang() : dockBot(false)),
  });
  return api;
}
