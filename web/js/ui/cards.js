// The card frame: the one dialog panel that floats near the bot. At most one card is open; it can
// be dragged (once the pointer moved 5 px, so a small wobble still clicks), closed by its "×" or
// Escape, and a card opened soon after another closed stands where that one stood. The frame loop
// places the open card every frame through `place`.
//
// A card's "×" clicks the card's own "no" button when it has one, so that button decides what
// closing means. A question that must be answered on purpose opens with {plainClose: true}: its
// "×" and Escape only close it, unanswered.
//
// createCards(ctx) sets on ctx: cards = {openCard, closeCard, addClose, beforeClose, place,
// isOpen, kind, close, noteSpot, node, pin, moved, lastCardSpot}, and svg, icons (the page's
// drawing helpers). It looks up, when called: ring, chat, bubble, panelAnchor, followAnchor,
// cardBot, pointer, pressing, dragging, screenAt, screenBounds, viewWidth, viewHeight.
import { bubbleOffCardSpot, cardFollowsBot, cardSpot, heldByPointer, setBubbleAt } from '../stage/frame.js';
import { icons, svg } from './icons.js';

export const DRAG_PX = 5;
export const SPOT_MS = 1500;
const TOUCH_TOP_PX = 48;
const NO_DRAG = 'button, a, input, textarea, select, label, summary, form, [contenteditable], .safe-grid';

/**
 * Whether a press on `target` inside `card` may start a drag. view: {getStyle(el) -> {overflowY},
 * touch, y (the press's page y), cardTop}.
 */
export function dragAllowed(card, target, { getStyle, touch = false, y = 0, cardTop = 0 } = {}) {
  if (!card || !target || card.classList.contains('floaty')) return false;
  if (target !== card && !card.contains(target)) return false;
  for (let n = target; n && n !== card; n = n.parentElement) {
    if (n.matches?.(NO_DRAG) || n.isContentEditable) return false;
    const o = getStyle?.(n)?.overflowY;
    if ((o === 'auto' || o === 'scroll') && n.scrollHeight >= n.clientHeight + 3) return false;
  }
  if (touch) {
    const head = target.closest?.('h3, .side-head');
    if (!(head && card.contains(head)) && y - cardTop > TOUCH_TOP_PX) return false;
  }
  return true;
}

const px = (v) => {
  const n = Number.parseFloat(v);
  return Number.isFinite(n) ? n : null;
};

function setPx(node, prop, v) {
  const text = `${v}px`;
  if (node.style[prop] !== text) node.style[prop] = text;
}

/** The page rectangle of a panel placed by the middle of its bottom edge. */
function placedRect(node) {
  const w = node.offsetWidth || 0;
  const h = node.offsetHeight || 0;
  const left = px(node.style.left) ?? 0;
  const top = px(node.style.top) ?? 0;
  return { x: left - w / 2, y: top - h, w, h };
}

export function createCards(ctx) {
  let card = null;
  let kind = null;
  let pin = null;
  let moved = false;
  let drag = null;
  let lastCardSpot = null;
  let openedAt = 0;
  let closing = false;
  let plainClose = false;
  const before = new Map();
  const now = () => ctx.clock.mono();

  function endDrag() {
    if (!drag) return;
    const { node, id } = drag;
    node.classList.remove('held');
    node.removeEventListener('pointermove', onMove);
    node.removeEventListener('pointerup', endDrag);
    node.removeEventListener('pointercancel', endDrag);
    try { node.releasePointerCapture?.(id); } catch { /* already released */ }
    drag = null;
  }

  function onDown(e) {
    const node = e.currentTarget ?? card;
    if (node !== card || e.button !== 0 || drag) return;
    const rect = node.getBoundingClientRect?.() ?? { top: 0, left: 0, width: 0, bottom: 0 };
    const touch = e.pointerType === 'touch';
    const getStyle = (n) => ctx.win?.getComputedStyle?.(n);
    if (!dragAllowed(node, e.target, { getStyle, touch, y: e.clientY, cardTop: rect.top })) return;
    // The card stands by its bottom middle: its left and top once placed, else its box.
    const cx = px(node.style.left) ?? rect.left + rect.width / 2;
    const bottom = px(node.style.top) ?? rect.bottom;
    drag = { node, id: e.pointerId, x: e.clientX, y: e.clientY, cx, bottom, started: false };
    try { node.setPointerCapture?.(e.pointerId); } catch { /* moves still reach the card */ }
    node.addEventListener('pointermove', onMove);
    node.addEventListener('pointerup', endDrag);
    node.addEventListener('pointercancel', endDrag);
  }

  function onMove(e) {
    if (!drag || drag.node !== card) { endDrag(); return; }
    const dx = e.clientX - drag.x;
    const dy = e.clientY - drag.y;
    if (!drag.started) {
      if (Math.hypot(dx, dy) < DRAG_PX) return;
      drag.started = true;
      card.classList.add('held');
      moved = true;
    }
    pin = { x: drag.cx + dx, y: drag.bottom + dy };
    setPx(card, 'left', pin.x);
    setPx(card, 'top', pin.y);
  }

  /** opts: {plainClose}: the "×" (and Escape) only closes the card, never clicks its "no". */
  function openCard(k, opts = {}) {
    closeCard();
    ctx.ring?.close?.();
    const node = ctx.el('div', 'card');
    if (k) node.classList.add(String(k));
    node.addEventListener('pointerdown', onDown);
    card = node;
    kind = k ? String(k) : null;
    pin = null;
    // "Opened soon after the last one closed" counts from here, not from the frame that first
    // places it: a slow machine's next frame can come seconds later.
    openedAt = now();
    moved = false;
    plainClose = opts?.plainClose === true;
    ctx.ui?.appendChild(node);
    return node;
  }

  function closeCard() {
    if (!card) return;
    const hook = kind != null ? before.get(kind) : null;
    const node = card;
    if (hook && !closing) {
      closing = true;
      try { hook(node); } catch (e) { console.error(e); } finally { closing = false; }
      if (card !== node) return; // the hook closed it (or opened another) itself
    }
    endDrag();
    if (pin) {
      lastCardSpot = { x: pin.x, y: pin.y ?? null, at: now() };
      // A card that stood beside the bot leaves that side: the next one stands there at its own width.
      if (pin.beside && !moved) lastCardSpot.beside = { ...pin.beside };
    }
    card = null;
    kind = null;
    pin = null;
    moved = false;
    plainClose = false;
    node.remove();
  }

  function addClose() {
    if (!card) return null;
    const first = card.firstElementChild;
    if (first?.classList?.contains('close') && first.tagName === 'BUTTON') return first;
    const b = ctx.el('button', 'close');
    b.type = 'button';
    b.textContent = '×';
    b.setAttribute('aria-label', 'Close');
    b.title = 'Close';
    const node = card;
    const plain = plainClose;
    b.addEventListener('click', () => {
      if (card !== node) return;
      if (plain) { closeCard(); return; }
      const no = [...node.querySelectorAll('button.no')].find((n) => n !== b);
      if (no) no.click();
      else closeCard();
    });
    card.insertBefore(b, card.firstChild);
    return b;
  }

  /** Runs `fn(card)` before a card of that kind closes; answers a function that stops it. */
  function beforeClose(k, fn) {
    before.set(String(k), fn);
    return () => { if (before.get(String(k)) === fn) before.delete(String(k)); };
  }

  /** The ring remembers where it stood, so a card opened from it opens there. */
  function noteSpot(x, y = null) {
    lastCardSpot = { x, y, at: now() };
  }

  /** Escape with no ring open: the chat panel first, then the card. Answers whether it acted. */
  function escape() {
    const chat = ctx.chat;
    if (chat?.isOpen?.() && !chat.busy?.()) { chat.close?.(); return true; }
    if (card) { addClose()?.click(); return true; }
    return false;
  }

  /** Frame loop: places the open card and moves the bubble off it. */
  function place() {
    if (!card) return;
    addClose();
    const vw = ctx.viewWidth ?? ctx.size?.().w ?? 0;
    const vh = ctx.viewHeight ?? ctx.size?.().h ?? 0;
    const w = card.offsetWidth || 0;
    const h = card.offsetHeight || 0;
    const spot = cardSpot({
      card: { w, h, kind, pin, moved },
      panelAnchor: ctx.panelAnchor ?? { x: vw / 2, y: vh - 96 },
      followAnchor: ctx.followAnchor ?? ctx.panelAnchor ?? { x: vw / 2, y: vh - 96 },
      bot: ctx.cardBot ?? null,
      lastCardSpot,
      now: openedAt,
      screenAt: (x) => ctx.screenAt?.(x) ?? null,
      bounds: (x) => ctx.screenBounds?.(x) ?? { l: 0, t: 0, r: vw, b: vh },
      viewWidth: vw,
      viewHeight: vh,
    });
    pin = spot.pin;
    // A card riding with the bot keeps still under the pointer, as the bubble does.
    const was = card.style.left ? { left: px(card.style.left), top: px(card.style.top), w, h } : null;
    if (cardFollowsBot({ kind }) && !moved && !drag && heldByPointer(ctx, was)) {
      spot.left = was.left;
      spot.top = was.top;
    }
    setPx(card, 'left', spot.left);
    setPx(card, 'top', spot.top);

    const bubble = ctx.bubble;
    const b = bubble?.node;
    if (!b) return;
    const at = placedRect(b);
    const off = bubbleOffCardSpot({
      shows: (bubble.t ?? 0) > 0, bubble: at, card: placedRect(card), viewHeight: vh, viewWidth: vw,
    });
    if (off.over) setBubbleAt(bubble, off.left ?? at.x + at.w / 2, off.top, at.w);
    if (b.classList.contains('over') !== off.over) b.classList.toggle('over', off.over);
  }

  ctx.svg = (icon) => svg(ctx.doc, icon);
  ctx.icons = icons;
  ctx.cards = {
    openCard,
    closeCard,
    close: closeCard,
    addClose,
    beforeClose,
    noteSpot,
    escape,
    place,
    isOpen: () => !!card,
    kind: () => kind,
    get node() { return card; },
    get pin() { return pin; },
    set pin(v) { pin = v ?? null; },
    get moved() { return moved; },
    set moved(v) { moved = !!v; },
    get lastCardSpot() { return lastCardSpot; },
    set lastCardSpot(v) { lastCardSpot = v ?? null; },
  };
  return ctx.cards;
}

/**
 * The page's keys for the ring and the cards: while the ring is open it takes its keys; else
 * Escape closes the chat panel, or else the open card.
 */
export function listenKeys(ctx) {
  const onKey = (e) => {
    if (ctx.ring?.isOpen?.()) { ctx.ring.onKey(e); return; }
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    if (ctx.cards?.escape?.()) e.preventDefault();
  };
  ctx.doc.addEventListener('keydown', onKey);
  return () => ctx.doc.removeEventListener('keydown', onKey);
}
