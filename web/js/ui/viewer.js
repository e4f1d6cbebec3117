// The picture and video viewer: one at a time, over the cards, centred on the bot's monitor. It
// shows a list of items with a counter, previous and next, a caption, the caller's actions and a
// close button. Items may load lazily (a loader answering a Blob or an address); the next one is
// loaded ahead, and every object URL made here is released when the viewer closes.
//
// createViewer(ctx) sets ctx.openViewer(items, index, title, actions, onClose) (or one record
// {items, index, title, actions, onClose}) -> the viewer {node, show(i), close()} or null without
// items, and ctx.viewer = {isOpen(), close()}. Items: {kind ("image" | "video"), src or load(),
// cap, when}; actions: {label, run(item, index), ghost}. It reads ctx.viewerArea() (the monitor's
// area {x, y, w, h}; the window until the stage sets it), ctx.ui, ctx.doc, ctx.win.
import { clamp, plain, textMakers } from '../page/helpers.js';

export const VIEWER_W = 1100;
export const VIEWER_H = 820;
export const SMALL_PX = 640;
export const DRAG_PX = 5;
export const EDGE_PX = 80;
export const SWIPE_PX = 50;
export const SWIPE_RATIO = 1.4;
export const TEXTS = { title: 'Pictures', wait: 'One moment…', failed: "I can't show this one here.", close: 'Close' };

/** The viewer's box on a monitor area: min(1100, 92% of its width) × min(820, 88% of its height), centred. */
export function viewerBox(area) {
  const w = Math.min(VIEWER_W, 0.92 * area.w);
  const h = Math.min(VIEWER_H, 0.88 * area.h);
  return { w, h, cx: area.x + area.w / 2, cy: area.y + area.h / 2 };
}

/** -1 (previous), 1 (next) or 0 for a pointer move of dx, dy: more than 50 px, 1.4 times wider than high. */
export function swipeStep(dx, dy) {
  if (Math.abs(dx) <= SWIPE_PX || Math.abs(dx) < SWIPE_RATIO * Math.abs(dy)) return 0;
  return dx < 0 ? 1 : -1;
}

const text = (v) => (typeof v === 'string' || typeof v === 'number' ? plain(String(v)) : '');

export function createViewer(ctx) {
  let open = null;

  function area() {
    const a = ctx.viewerArea();
    if (a && a.w > 0 && a.h > 0) return a;
    return { x: 0, y: 0, w: ctx.win?.innerWidth ?? 0, h: ctx.win?.innerHeight ?? 0 };
  }

  const { el: make, button: plainButton } = textMakers(ctx);

  function button(cls, label, aria) {
    const b = plainButton(cls, label);
    if (aria) { b.setAttribute('aria-label', aria); b.title = aria; }
    return b;
  }

  function openViewer(itemsOrAll, index = 0, title = '', actions = [], onClose = null) {
    let items = itemsOrAll;
    if (itemsOrAll && !Array.isArray(itemsOrAll) && typeof itemsOrAll === 'object') {
      ({ items, index = 0, title = '', actions = [], onClose = null } = itemsOrAll);
    }
    const list = Array.isArray(items) ? items.filter((it) => it && typeof it === 'object') : [];
    close();
    if (!list.length) return null;

    const win = ctx.win;
    const urls = new Set(); // object URLs made here
    const loads = new Map(); // index -> promise of an address or null
    let at = clamp(Math.trunc(Number(index) || 0), 0, list.length - 1);
    let closed = false;

    const node = make('div', 'viewer');
    node.setAttribute('role', 'dialog');
    const name = text(title).trim() || TEXTS.title;
    node.setAttribute('aria-label', name);
    const top = make('div', 'vw-top');
    const counter = make('span', 'vw-n');
    const x = button('vw-x', '×', TEXTS.close);
    top.append(make('b', '', name), counter, x);
    const stage = make('div', 'vw-stage');
    const prev = button('vw-prev', '‹', 'Previous');
    const next = button('vw-next', '›', 'Next');
    const pic = make('div', 'vw-pic');
    stage.append(prev, pic, next);
    const cap = make('div', 'vw-cap');
    const acts = make('div', 'vw-acts');
    for (const a of Array.isArray(actions) ? actions : []) {
      if (!a || typeof a.run !== 'function') continue;
      const b = button(a.ghost ? 'ghost' : '', text(a.label));
      b.addEventListener('click', () => {
        try {
          const r = a.run(list[at], at);
          if (r && typeof r.catch === 'function') r.catch(() => {});
        } catch { /* the action's own trouble */ }
      });
      acts.append(b);
    }
    node.append(top, stage, cap, acts);

    // Sized for the bot's monitor; a small window fills itself through the sheet instead.
    if ((win?.innerWidth ?? 0) > SMALL_PX) {
      const box = viewerBox(area());
      node.style.width = `${Math.round(box.w)}px`;
      node.style.height = `${Math.round(box.h)}px`;
      node.style.left = `${Math.round(box.cx)}px`;
      node.style.top = `${Math.round(box.cy)}px`;
    }

    function address(i) {
      if (loads.has(i)) return loads.get(i);
      const item = list[i];
      const p = Promise.resolve()
        .then(() => (typeof item.load === 'function' ? item.load() : item.src))
        .then((got) => {
          if (got && typeof got === 'object' && typeof got.size === 'number' && win?.URL?.createObjectURL) {
            const url = win.URL.createObjectURL(got);
            if (closed) { win.URL.revokeObjectURL?.(url); return null; }
            urls.add(url);
            return { url, type: String(got.type ?? '') };
          }
          return typeof got === 'string' && got ? { url: got, type: '' } : null;
        })
        .catch(() => null);
      loads.set(i, p);
      return p;
    }

    function failed() {
      pic.replaceChildren(make('span', 'vw-wait', TEXTS.failed));
    }

    function show(i) {
      if (closed) return;
      at = clamp(i, 0, list.length - 1);
      const item = list[at];
      counter.textContent = `${at + 1} of ${list.length}`;
      prev.disabled = at === 0;
      next.disabled = at === list.length - 1;
      cap.replaceChildren(make('span', '', text(item.cap)), make('small', '', text(item.when)));
      pic.replaceChildren(make('span', 'vw-wait', TEXTS.wait));
      const want = at;
      address(at).then((got) => {
        if (closed || at !== want) return;
        if (!got) { failed(); return; }
        const video = item.kind === 'video' || got.type.startsWith('video/');
        const media = ctx.doc.createElement(video ? 'video' : 'img');
        if (video) { media.controls = true; media.playsInline = true; } else media.alt = text(item.cap);
        media.addEventListener('error', () => { if (!closed && at === want) failed(); });
        media.src = got.url;
        pic.replaceChildren(media);
      });
      if (at + 1 < list.length) address(at + 1);
    }

    function move(step) {
      const to = at + step;
      if (to < 0 || to >= list.length) return;
      show(to);
    }

    function closeThis() {
      if (closed) return;
      closed = true;
      ctx.doc.removeEventListener('keydown', onKey, true);
      node.remove();
      for (const url of urls) { try { win.URL.revokeObjectURL(url); } catch { /* already gone */ } }
      urls.clear();
      if (open?.node === node) open = null;
      try { onClose?.(); } catch { /* the caller's own trouble */ }
    }

    // Before the page's own keys: Escape closes the viewer first, not the card below it. The
    // viewer holds the focus, so its keys reach it first; the document's capture listener covers
    // focus left elsewhere. Whichever sees a key first takes it.
    function onKey(e) {
      if (e.viewerSeen) return;
      e.viewerSeen = true;
      if (e.key === 'Escape') closeThis();
      else if (e.key === 'ArrowLeft') move(-1);
      else if (e.key === 'ArrowRight') move(1);
      else return;
      e.preventDefault();
      e.stopPropagation?.();
    }

    // Pointer: a drag of the frame moves it; on the picture a swipe moves, a click beside it closes.
    let press = null;
    node.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      const onPic = pic.contains(e.target);
      if (!onPic && e.target?.closest?.('button, a, input, video')) return;
      press = { x: e.clientX, y: e.clientY, onPic, started: false, cx: Number.parseFloat(node.style.left), cy: Number.parseFloat(node.style.top), target: e.target };
      if (!onPic) { try { node.setPointerCapture?.(e.pointerId); } catch { /* moves still come */ } }
    });
    node.addEventListener('pointermove', (e) => {
      if (!press || press.onPic) return;
      if ((win?.innerWidth ?? 0) <= SMALL_PX) return;
      const dx = e.clientX - press.x;
      const dy = e.clientY - press.y;
      if (!press.started) {
        if (Math.hypot(dx, dy) < DRAG_PX) return;
        press.started = true;
        node.classList.add('held');
      }
      const w = win?.innerWidth ?? 0;
      const cx = Number.isFinite(press.cx) ? press.cx : w / 2;
      const cy = Number.isFinite(press.cy) ? press.cy : (win?.innerHeight ?? 0) / 2;
      node.style.left = `${Math.round(clamp(cx + dx, EDGE_PX, w - EDGE_PX))}px`;
      node.style.top = `${Math.round(cy + dy)}px`;
    });
    const endPress = (e) => {
      const p = press;
      press = null;
      node.classList.remove('held');
      if (!p || e.type === 'pointercancel' || !p.onPic) return;
      const dx = e.clientX - p.x;
      const dy = e.clientY - p.y;
      const step = swipeStep(dx, dy);
      if (step) { move(step); return; }
      if (Math.hypot(dx, dy) < DRAG_PX && p.target === pic) closeThis();
    };
    node.addEventListener('pointerup', endPress);
    node.addEventListener('pointercancel', endPress);
    prev.addEventListener('click', () => move(-1));
    next.addEventListener('click', () => move(1));
    x.addEventListener('click', () => closeThis());
    node.tabIndex = -1;
    node.addEventListener('keydown', onKey);
    ctx.doc.addEventListener('keydown', onKey, true);

    ctx.ui.append(node);
    try { node.focus?.({ preventScroll: true }); } catch { /* keys still reach the document */ }
    open = { node, close: closeThis };
    show(at);
    return { node, show: (i) => show(i), close: closeThis, get index() { return at; } };
  }

  function close() {
    open?.close();
    open = null;
  }

  ctx.openViewer = openViewer;
  ctx.viewer = { isOpen: () => !!open, close };
  return ctx.viewer;
}
