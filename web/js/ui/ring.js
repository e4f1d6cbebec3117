// The ring menu: a half ring of round buttons ("petals") around the bot on a right-click. A petal
// runs its item or opens its sub-menu, laid out the same way; the hub at the bot goes back or
// closes; digits, arrows and Escape work while it is open.
//
// createRing(ctx) sets on ctx: ring = {open, openMenu, close, closeRing, isOpen, onKey, node}.
// It looks up, when called: menus, cards, chat, room, botRect, viewWidth, viewHeight.
// The layout is the pure function ringLayout below.
import { clamp } from '../page/helpers.js';
import { svg } from './icons.js';

export const MIN_RADIUS = 96;
export const GAP = 34; // half the distance neighbouring petals' centres keep at least
export const SURE_MS = 3000;

/** Radius of a ring of n petals: neighbours stand at least 68 px apart. */
export function petalRadius(n) {
  return Math.max(MIN_RADIUS, GAP / Math.sin(Math.PI / (2 * Math.max(1, n))));
}

/** Centre and direction of a ring opened at (x, y) in a view of width x height. */
export function ringCentre(x, y, width, height) {
  return { cx: clamp(x, 180, width - 180), cy: clamp(y, 60, height - 30), down: y < 230 };
}

/** Where the i-th of n petals stands: {left, top} (the button's centre). */
export function petalSpot(i, n, { cx, cy, down }, width) {
  const a = Math.PI + ((i + 0.5) * Math.PI) / n;
  const r = petalRadius(n);
  const s = Math.sin(a) * r;
  return { left: clamp(cx + Math.cos(a) * r, 64, width - 64), top: cy + (down ? -s : s) };
}

/** The hub at the bot (the ring's centre without a rectangle). */
export function hubSpot(rect, { cx, cy }, width, height) {
  if (!rect || !(rect.w > 0) || !(rect.h > 0)) return { left: cx, top: cy };
  return {
    left: clamp(rect.x + rect.w / 2, 30, width - 30),
    top: clamp(rect.y + rect.h * 0.68, cy, height - 30),
  };
}

/** The whole layout: {cx, cy, down, radius, petals: [{left, top}], hub, gear, roomButton}. */
export function ringLayout({ x, y, n, width, height, rect }) {
  const c = ringCentre(x, y, width, height);
  const petals = [];
  for (let i = 0; i < n; i++) petals.push(petalSpot(i, n, c, width));
  const hub = hubSpot(rect, c, width, height);
  return {
    ...c,
    radius: petalRadius(n),
    petals,
    hub,
    gear: { left: clamp(hub.left + 54, 24, width - 24), top: hub.top },
    roomButton: { left: clamp(hub.left - 54, 24, width - 24), top: hub.top },
  };
}

const textOf = (v) => String((typeof v === 'function' ? v() : v) ?? '');

/**
 * Shrinks a petal's label that runs past its 54 px, half a pixel at a time down to 9 px, so a
 * word such as "Memories" reads whole in the face it is drawn in. A name longer still keeps its
 * ellipsis; its tooltip holds the whole of it.
 */
export function fitLabel(span, win) {
  if (!span?.isConnected || !(span.clientWidth > 0)) return;
  span.style.fontSize = '';
  let size = Number.parseFloat(win?.getComputedStyle?.(span)?.fontSize) || 11;
  while (span.scrollWidth > span.clientWidth && size > 9) {
    size -= 0.5;
    span.style.fontSize = `${size}px`;
  }
}

export function createRing(ctx) {
  let ring = null; // {node, c, hub, petals: [{item, btn}], sub: {index, items: [{item, btn}]} | null}
  const sureTimers = new Set();

  const size = () => ({
    w: ctx.viewWidth ?? ctx.size?.().w ?? 0,
    h: ctx.viewHeight ?? ctx.size?.().h ?? 0,
  });

  function button(cls, spot, delay) {
    const b = ctx.el('button', cls);
    b.type = 'button';
    b.style.left = `${spot.left}px`;
    b.style.top = `${spot.top}px`;
    if (delay) b.style.animationDelay = `${delay}ms`;
    return b;
  }

  function dress(b, item, n) {
    const label = textOf(item.label);
    const title = textOf(item.title) || label;
    if (item.dot && ctx.win?.CSS?.supports?.('color', item.dot)) {
      const dot = ctx.el('i');
      dot.style.setProperty('--bot', item.dot);
      b.appendChild(dot);
    } else if (item.icon) {
      b.appendChild(svg(ctx.doc, item.icon));
    }
    const span = ctx.el('span');
    span.textContent = label;
    b.appendChild(span);
    b.title = title;
    b.setAttribute('aria-label', title);
    if (n <= 9) b.setAttribute('aria-keyshortcuts', String(n));
    if (item.cls) for (const c of String(item.cls).split(/\s+/).filter(Boolean)) b.classList.add(c);
    b.dataset.label = label;
    return span;
  }

  function runItem(item) {
    try {
      const r = item.run?.();
      if (r && typeof r.catch === 'function') r.catch((e) => console.error(e));
    } catch (e) {
      console.error(e);
    }
  }

  // A tap on an item: a confirming one asks first ("sure" for 3 s), then closes the ring (unless
  // it keeps it open) and runs.
  function tapItem(entry) {
    const { item, btn, span } = entry;
    if (item.confirm && !entry.sure) {
      entry.sure = ctx.timers.setTimeout(() => {
        sureTimers.delete(entry.sure);
        entry.sure = null;
        btn.classList.remove('sure');
        span.textContent = btn.dataset.label;
      }, SURE_MS);
      sureTimers.add(entry.sure);
      btn.classList.add('sure');
      span.textContent = textOf(item.confirm);
      return;
    }
    if (entry.sure) {
      ctx.timers.clearTimeout(entry.sure);
      sureTimers.delete(entry.sure);
      entry.sure = null;
    }
    if (!item.keep) close();
    runItem(item);
  }

  function clearSure() {
    for (const t of sureTimers) ctx.timers.clearTimeout(t);
    sureTimers.clear();
  }

  function setHub(label) {
    ring.hub.setAttribute('aria-label', label);
    ring.hub.title = label;
  }

  function back() {
    if (!ring?.sub) return;
    clearSure();
    for (const e of ring.sub.items) e.btn.remove();
    ring.sub = null;
    ring.node.classList.remove('split');
    setHub('Close');
  }

  function subItems(item) {
    const list = typeof item.items === 'function' ? item.items() : item.items;
    return Array.isArray(list) ? list.filter(Boolean) : [];
  }

  function openSub(index) {
    back();
    const items = subItems(ring.petals[index].item);
    const { w } = size();
    ring.node.classList.add('split');
    setHub('Back');
    const entries = items.map((item, i) => {
      const btn = button('petal item', petalSpot(i, items.length, ring.c, w), i * 25);
      const span = dress(btn, item, i + 1);
      const entry = { item, btn, span, sure: null };
      btn.addEventListener('click', () => tapItem(entry));
      ring.node.appendChild(btn);
      return entry;
    });
    ring.sub = { index, items: entries };
    fitAll(entries);
  }

  function tapPetal(index) {
    const { item } = ring.petals[index];
    if (item.items) {
      if (ring.sub?.index === index) back();
      else openSub(index);
      return;
    }
    tapItem(ring.petals[index]);
  }

  /** Opens the ring at (x, y) with the items (the main menu when none); rect: the bot's rectangle. */
  function openMenu(x, y, items, rect, { main = !items } = {}) {
    ctx.chat?.close?.();
    close();
    ctx.cards?.closeCard?.();
    const list = (items ?? ctx.menus?.main?.() ?? []).filter(Boolean);
    const { w, h } = size();
    const lay = ringLayout({ x, y, n: list.length, width: w, height: h, rect: rect ?? ctx.botRect });
    const node = ctx.el('div', 'ring menu');
    if (lay.down) node.classList.add('down');
    ring = { node, c: lay, hub: null, petals: [], sub: null };

    list.forEach((item, i) => {
      const btn = button('petal', lay.petals[i], i * 30);
      const span = dress(btn, item, i + 1);
      const entry = { item, btn, span, sure: null };
      btn.addEventListener('click', () => tapPetal(ring.petals.indexOf(entry)));
      ring.petals.push(entry);
      node.appendChild(btn);
    });

    const hub = button('hub', lay.hub, 0);
    ring.hub = hub;
    setHub('Close');
    hub.addEventListener('click', () => { if (ring?.sub) back(); else close(); });
    node.appendChild(hub);

    if (main && ctx.menus?.hasCard?.('settings')) {
      const gear = button('gear', lay.gear, 0);
      gear.appendChild(svg(ctx.doc, 'settings'));
      gear.title = 'Settings';
      gear.setAttribute('aria-label', 'Settings');
      gear.addEventListener('click', () => { close(); ctx.menus?.openCard?.('settings'); });
      node.appendChild(gear);
    }
    const room = ctx.room;
    if (main && room) {
      const rb = button('gear room-sw', lay.roomButton, 0);
      const shown = !!room.shown?.();
      const label = shown ? 'Hide the room' : 'Show the room';
      rb.appendChild(svg(ctx.doc, 'room'));
      rb.title = label;
      rb.setAttribute('aria-label', label);
      if (shown) rb.classList.add('on');
      rb.addEventListener('click', () => { close(); room.toggle?.(); });
      node.appendChild(rb);
    }

    ctx.ui?.appendChild(node);
    fitAll(ring.petals);
    // Labels measured before the typeface arrived are measured again once it has.
    const shown = ring;
    ctx.doc?.fonts?.ready?.then?.(() => { if (ring === shown) fitAll([...shown.petals, ...(shown.sub?.items ?? [])]); });
    return node;
  }

  function fitAll(entries) {
    for (const e of entries) fitLabel(e.span, ctx.win);
  }

  /** The pointer code's right-click: the main menu, or the visit menu on a visiting friend's bot. */
  function open(x, y, opts = {}) {
    if (opts.visitor) return openMenu(x, y, ctx.menus?.visit?.(opts.visitor) ?? [], opts.around, { main: false });
    return openMenu(x, y, null, opts.around);
  }

  function close() {
    if (!ring) return;
    clearSure();
    const { node, c } = ring;
    ring = null;
    node.remove();
    ctx.cards?.noteSpot?.(c.cx);
  }

  const current = () => (ring?.sub ? ring.sub.items : ring?.petals ?? []);

  /** Keys while the ring is open; answers whether the ring took the key. */
  function onKey(e) {
    if (!ring) return false;
    const list = current();
    const at = list.findIndex((en) => en.btn === ctx.doc.activeElement);
    let took = true;
    if (e.key === 'Escape') {
      if (ring.sub) {
        const i = ring.sub.index;
        back();
        ring.petals[i]?.btn.focus?.();
      } else {
        close();
      }
    } else if (e.key === 'ArrowRight' || e.key === 'ArrowDown') {
      if (list.length) list[(at + 1 + list.length) % list.length].btn.focus?.();
    } else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') {
      if (list.length) list[at < 0 ? list.length - 1 : (at - 1 + list.length) % list.length].btn.focus?.();
    } else if (/^[1-9]$/.test(e.key)) {
      const en = list[Number(e.key) - 1];
      if (en) {
        en.btn.focus?.();
        en.btn.click();
        if (ring?.sub?.items.length) ring.sub.items[0].btn.focus?.();
      }
    } else {
      took = false;
    }
    if (took) {
      e.preventDefault?.();
      e.stopPropagation?.();
    }
    return took;
  }

  ctx.ring = {
    open,
    openMenu,
    close,
    closeRing: close,
    isOpen: () => !!ring,
    onKey,
    back,
    get node() { return ring?.node ?? null; },
    get centre() { return ring ? { cx: ring.c.cx, cy: ring.c.cy, down: ring.c.down } : null; },
  };
  return ctx.ring;
}
