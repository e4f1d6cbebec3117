// The person's safe standing in the room: a small grey safe with a dial, shut with a badge that
// counts what is inside, or open. The room only shows it, moves it, puts it in the box and brings it
// out; a double tap opens the safe or locks an open one, and files dropped on it go in.
//
// createRoomSafe(ctx, room, opts) adds the safe to the room as a piece (room.addPiece) and its
// "Safe" tile to the box tab (room.provideBoxTiles), and sets room.safeChanged(), room.spinSafe()
// (answers after the spin) and room.overSafe(x, y). opts, from the safe panel: safe() ({state:
// "open" | "shut", count} or null), hasSafe(), openSafe(), safeTwice(), importDrop(dataTransfer,
// files). Store keys: roomSafe (its spot), roomSafeAway, roomSafeOut, roomBoxIn. It looks up, when
// called: botSay, pet, ui, win, doc, clock, timers, and the room's layout, box (fetchOut), ready and away.
import { el } from '../page/helpers.js';
import { svg } from '../ui/icons.js';
import { readSpot } from './record.js';

/** Size in room units, press distances in px and times in ms. */
export const ROOM_SAFE = { w: 0.5, h: 0.56, spot: 0.8, still: 6, twice: 450, spin: 1000, land: 360, z: 30 };

export const SAFE_LINES = {
  boxed: 'My safe is in my box. Ask me for it any time.',
  intoBox: 'Put it in the box',
  open: 'Open your safe',
  tile: 'Safe',
  out: 'My safe, for your private files. Double tap it any time.',
};

/** What the room shows: nothing while put away, else the safe's state, else an empty shut safe once brought out. */
export function shownState({ away, out, state, hasSafe }) {
  if (away || !hasSafe) return null;
  if (state) return { state: state.state === 'open' ? 'open' : 'shut', count: Math.max(0, Math.floor(Number(state.count) || 0)) };
  return out ? { state: 'shut', count: 0 } : null;
}

/** The badge's text: nothing for none, the count, "99+" above 99. */
export const badgeText = (count) => (count > 99 ? '99+' : count > 0 ? String(count) : '');

/** Its label for assistive technology and the tooltip. */
export function safeLabel(s) {
  if (s.state === 'open') return 'Your safe, open';
  if (s.count > 0) return `Your safe, locked, ${s.count} ${s.count === 1 ? 'thing' : 'things'} inside`;
  return 'Your safe, empty';
}

const TICKS = Array.from({ length: 8 }, (_, i) => {
  const a = (i * Math.PI) / 4;
  const p = (r) => `${(24 + r * Math.sin(a)).toFixed(2)} ${(29 - r * Math.cos(a)).toFixed(2)}`;
  return `M${p(6.2)}L${p(7.6)}`;
}).join('');

/** The drawing, in a 54 × 60 view: program-made markup, only numbers from the state. */
export function safeArt(s) {
  const badge = badgeText(s.count);
  const body = '<ellipse class="sf-shadow" cx="27" cy="57.5" rx="23" ry="2.6"/>'
    + '<rect class="sf-foot" x="8" y="51" width="8" height="6" rx="1.6"/><rect class="sf-foot" x="38" y="51" width="8" height="6" rx="1.6"/>'
    + '<rect class="sf-body" x="3" y="5" width="48" height="48" rx="5.5"/>'
    + '<path class="sf-rim" d="M6 8.5h42"/>';
  if (s.state === 'open') {
    return `${body}<rect class="sf-in" x="8.5" y="10.5" width="37" height="37" rx="2.5"/>`
      + '<path class="sf-shelf" d="M9 31.5h36"/>'
      + '<rect class="sf-paper" x="13" y="18" width="11" height="13" rx="1" transform="rotate(-6 18 24)"/>'
      + '<path class="sf-lines" d="M15 22h6M15 25h6M15 28h4"/>'
      + '<rect class="sf-box" x="27" y="37" width="13" height="10" rx="1.5"/><path class="sf-lines" d="M27 41h13"/>'
      + '<path class="sf-door" d="M8.5 10.5L-5 14v31l13.5 2.5z"/>'
      + '<circle class="sf-dial" cx="1.5" cy="29" r="4.2"/>';
  }
  return `${body}<rect class="sf-door" x="8.5" y="10.5" width="37" height="37" rx="2.5"/>`
    + `<g class="sf-turn"><circle class="sf-dial" cx="24" cy="29" r="8"/><path class="sf-ticks" d="${TICKS}"/>`
    + '<path class="sf-pointer" d="M24 29V22.6"/><circle class="sf-hub" cx="24" cy="29" r="1.8"/></g>'
    + '<rect class="sf-handle" x="38" y="23" width="3.6" height="12" rx="1.8"/>'
    + (badge ? `<g class="sf-badge"><circle cx="47" cy="8" r="${badge.length > 2 ? 8.5 : 7.5}"/><text x="47" y="8" dy=".36em">${badge}</text></g>` : '');
}

const ICON_BOX = ['M4 8l8-4 8 4v9l-8 4-8-4z', 'M4 8l8 4 8-4', 'M12 12v9'];
const ICON_OPEN = ['M5 4h12v16H5z', 'M17 4l3 2v12l-3 2', 'M11 10v4'];

export function createRoomSafe(ctx, room, opts) {
  if (!room) return null;
  const store = ctx.store;
  const timers = ctx.timers;
  const doc = ctx.doc;
  const say = (line, secs) => (ctx.botSay ?? ctx.say)?.(line, secs);

  const node = el(doc, 'div', 'room-safe');
  node.setAttribute('role', 'button');
  node.tabIndex = 0;
  node.hidden = true;
  const menu = el(doc, 'div', 'room-acts words room-safe-acts');
  menu.setAttribute('role', 'toolbar');
  menu.hidden = true;

  let drawnKey = '';
  let now = null; // the page rectangle where it stands, or null while not shown
  let drag = null; // {sx, sy, start, moved, x}
  let lastTap = -Infinity;
  let selected = false;
  let spinning = null;

  const state = () => shownState({
    away: store.get('roomSafeAway') === 'yes',
    out: store.get('roomSafeOut') === 'yes',
    state: opts.safe?.() ?? null,
    hasSafe: !!opts.hasSafe?.(),
  });

  // ---- where it stands ----

  function size() {
    const L = room.layout();
    const k = Math.min(1, (L.room.h * 0.5) / (ROOM_SAFE.h * L.unit));
    return { w: Math.round(ROOM_SAFE.w * L.unit * k), h: Math.round(ROOM_SAFE.h * L.unit * k) };
  }

  function pan() {
    const left = Number.parseFloat(room.element?.style?.left);
    return Number.isFinite(left) ? room.layout().room.l - left : 0;
  }

  function spotX() {
    const s = readSpot(store, 'roomSafe');
    if (s) return s.x;
    const L = room.layout();
    const pr = L.primary ?? { x: L.room.l, w: L.room.w };
    const { w } = size();
    const cx = (pr.x ?? L.room.l) + ROOM_SAFE.spot * (pr.w ?? L.room.w);
    return Math.max(0, Math.min(1, (cx - L.room.l - w / 2 - 8) / Math.max(1, L.room.w - w - 16)));
  }

  /** Its page rectangle (top-left based) at spot x, standing on the floor. */
  function rectAt(x) {
    const L = room.layout();
    const { w, h } = size();
    const cx = L.room.l + w / 2 + 8 + x * (L.room.w - w - 16) - pan();
    const bottom = L.floorAt(cx + pan()) - 2;
    return { x: cx - w / 2, y: bottom - h, w, h };
  }

  // ---- drawing ----

  /** Draws it where it stands, or hides it; answers the rectangle. */
  function place() {
    const s = room.ready?.() && !room.away ? state() : null;
    if (!s) {
      if (!node.hidden) { node.hidden = true; drawnKey = ''; }
      if (selected) select(false);
      now = null;
      return null;
    }
    if (!node.isConnected && room.element) room.element.append(node);
    const key = `${s.state}:${badgeText(s.count)}`;
    if (key !== drawnKey) {
      drawnKey = key;
      node.innerHTML = `<svg viewBox="-6 0 60 60" aria-hidden="true">${safeArt(s)}</svg>`;
      node.classList.toggle('open', s.state === 'open');
      const label = safeLabel(s);
      node.setAttribute('aria-label', label);
      node.title = label;
    }
    node.hidden = false;
    const r = drag?.rect ?? rectAt(spotX());
    const L = room.layout();
    const st = node.style;
    const left = `${Math.round(r.x + pan() - L.room.l)}px`;
    if (st.left !== left) st.left = left;
    const top = `${Math.round(r.y)}px`;
    if (st.top !== top) st.top = top;
    if (st.width !== `${r.w}px`) { st.width = `${r.w}px`; st.height = `${r.h}px`; }
    st.zIndex = String(ROOM_SAFE.z);
    now = r;
    if (selected) placeMenu();
    return r;
  }

  const inRect = (r, x, y) => !!r && x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
  const overSafe = (x, y) => inRect(now ?? place(), x, y);

  // ---- its menu ----

  function drawMenu() {
    menu.textContent = '';
    const add = (tag, label, icon, run) => {
      const b = el(doc, 'button', 'act');
      b.type = 'button';
      b.dataset.tag = tag;
      b.setAttribute('aria-label', label);
      b.title = label;
      b.append(svg(doc, icon));
      b.addEventListener('click', () => { select(false); run(); });
      menu.append(b);
    };
    add('Open', SAFE_LINES.open, ICON_OPEN, () => opts.openSafe?.());
    add('Box', SAFE_LINES.intoBox, ICON_BOX, putInBox);
  }

  function placeMenu() {
    if (!now) return;
    if (!menu.isConnected) ctx.ui?.append(menu);
    const vw = ctx.size().w;
    const right = now.x + now.w + 14;
    const x = right + 90 > vw ? now.x - 14 - 90 : right;
    Object.assign(menu.style, { position: 'fixed', left: `${Math.round(x)}px`, top: `${Math.round(Math.max(4, now.y))}px` });
  }

  function select(on) {
    selected = !!on;
    node.classList.toggle('selected', selected);
    if (selected) { drawMenu(); menu.hidden = false; placeMenu(); } else menu.hidden = true;
  }

  function menuRect() {
    if (menu.hidden) return null;
    const b = menu.getBoundingClientRect?.();
    return b && b.width > 0 ? { x: b.left, y: b.top, w: b.width, h: b.height } : null;
  }

  // ---- pressing, dragging, tapping ----

  function press(e) {
    if ((e.button ?? 0) > 0 || !now) return false;
    room.select?.(null);
    drag = { sx: e.clientX, sy: e.clientY, start: now, moved: false, rect: null };
    try { e.target?.setPointerCapture?.(e.pointerId); } catch { /* the window keeps the pointer */ }
    return true;
  }

  function onMove(e) {
    if (!drag) return;
    const dx = e.clientX - drag.sx;
    if (!drag.moved && Math.hypot(dx, e.clientY - drag.sy) < ROOM_SAFE.still) return;
    if (!drag.moved) select(false);
    drag.moved = true;
    const L = room.layout();
    const s = drag.start;
    const left = L.room.l - pan();
    const x = Math.max(left + 8, Math.min(left + L.room.w - s.w - 8, s.x + dx));
    drag.rect = { ...s, x, y: L.floorAt(x + s.w / 2 + pan()) - 2 - s.h };
    place();
  }

  function onUp(e) {
    const d = drag;
    drag = null;
    if (!d) return;
    if (!d.moved) { tap(e); return; }
    const L = room.layout();
    const r = d.rect ?? d.start;
    const x = (r.x + pan() - L.room.l - 8) / Math.max(1, L.room.w - r.w - 16);
    store.set('roomSafe', JSON.stringify({ x: Math.round(Math.max(0, Math.min(1, x)) * 1000) / 1000, y: 0.5 }));
    node.classList.remove('land');
    void node.offsetWidth;
    node.classList.add('land');
    timers.setTimeout(() => node.classList.remove('land'), ROOM_SAFE.land);
    place();
  }

  function tap(e) {
    const at = Number.isFinite(e?.timeStamp) && e.timeStamp > 0 ? e.timeStamp : ctx.clock.mono();
    const twice = at - lastTap <= ROOM_SAFE.twice;
    lastTap = twice ? -Infinity : at;
    if (twice) {
      select(false);
      Promise.resolve(opts.safeTwice?.()).catch(() => {});
      return;
    }
    select(true);
  }

  ctx.win?.addEventListener?.('pointermove', onMove);
  ctx.win?.addEventListener?.('pointerup', onUp);
  ctx.win?.addEventListener?.('pointercancel', () => { if (drag) { drag = null; place(); } });
  // A press anywhere else lets go of it.
  ctx.win?.addEventListener?.('pointerdown', (e) => {
    if (!selected || drag || menu.contains(e.target)) return;
    if (!overSafe(e.clientX, e.clientY)) select(false);
  });
  node.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault?.(); opts.openSafe?.(); }
  });

  // ---- files dropped on it ----

  const hasFiles = (e) => [...(e.dataTransfer?.types ?? [])].includes('Files');
  ctx.win?.addEventListener?.('dragover', (e) => {
    if (e.defaultPrevented || !hasFiles(e) || !overSafe(e.clientX, e.clientY)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  });
  ctx.win?.addEventListener?.('drop', (e) => {
    if (e.defaultPrevented || !overSafe(e.clientX, e.clientY)) return;
    e.preventDefault();
    const files = [...(e.dataTransfer?.files ?? [])];
    Promise.resolve(opts.importDrop?.(e.dataTransfer, files)).catch(() => {});
  });

  // ---- the box ----

  function putInBox() {
    store.set('roomSafeAway', 'yes');
    store.set('roomBoxIn', 'yes');
    place();
    room.box?.drawBox?.();
    room.box?.got?.();
    say(SAFE_LINES.boxed, 3.5);
  }

  /** Out of the box: the bot carries it to its spot when it is free, else it simply appears there. */
  async function bringOut() {
    const to = rectAt(spotX());
    const held = el(doc, 'div', 'room-carry room-safe');
    held.innerHTML = `<svg viewBox="-6 0 60 60" aria-hidden="true">${safeArt({ state: 'shut', count: 0 })}</svg>`;
    let setDown = false;
    try { setDown = !!(await room.box?.fetchOut?.(held, { w: to.w, h: to.h }, to.x + to.w / 2)); } catch { setDown = false; }
    held.remove();
    store.set('roomSafeAway', 'no');
    store.set('roomSafeOut', 'yes');
    node.classList.add('land');
    timers.setTimeout(() => node.classList.remove('land'), ROOM_SAFE.land);
    place();
    if (!setDown) return;
    ctx.pet?.feel?.('proud', 1.5);
    say(SAFE_LINES.out, 4);
  }

  room.provideBoxTiles(() => {
    if (!opts.hasSafe?.() || state()) return [];
    const art = el(doc, 'span', 'room-safe room-safe-tile');
    art.innerHTML = `<svg viewBox="-6 0 60 60" aria-hidden="true">${safeArt({ state: 'shut', count: 0 })}</svg>`;
    return [{ key: 'safe', label: SAFE_LINES.tile, art, tap: () => { Promise.resolve(bringOut()).catch(() => {}); } }];
  });

  // ---- the dial ----

  function spinSafe() {
    const reduce = !!ctx.win?.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches;
    if (!reduce && now && !spinning) {
      node.classList.add('spin');
      spinning = timers.setTimeout(() => { node.classList.remove('spin'); spinning = null; }, ROOM_SAFE.spin);
    }
    return new Promise((resolve) => { timers.setTimeout(resolve, ROOM_SAFE.spin); });
  }

  room.addPiece({ el: node, rect: place, front: true, press });
  room.addPiece({ el: null, rect: menuRect, front: true });
  Object.assign(room, {
    safeChanged: () => { drawnKey = ''; place(); },
    spinSafe,
    overSafe,
  });
  return { place, overSafe, spinSafe, putInBox, bringOut, element: node };
}
