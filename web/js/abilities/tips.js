// Help tips: every paragraph of class "fold" in the page, now or added later, becomes a small
// info button ("tip-i") whose text shows in the one shared pop-up ("tip-pop"): on mouse hover, or
// pinned by a click until the same button is clicked again, a click elsewhere, Escape or a scroll.
// The pop-up follows its button every animation frame and hides once the button leaves the page.
//
// createTips(ctx) installs them once per page (later calls answer the same object): {convert(p),
// show(button, pinned), hide(), pop}. It reads ctx.doc, ctx.win (MutationObserver), ctx.timers
// (raf, caf) and ctx.size(). Pure: tipText(p), tipAnchor(p), tipSpot(button, size, view).
import { plain } from '../page/helpers.js';

export const TIP_GAP = 8;
// The pop-up's size before it was ever measured.
export const TIP_ASSUMED = Object.freeze({ w: 240, h: 40 });

const NS = 'http://www.w3.org/2000/svg';
const HEADINGS = new Set(['H1', 'H2', 'H3', 'H4', 'P', 'LABEL', 'B', 'STRONG', 'SPAN']);
const HEADING_CLASSES = ['title', 'head', 'lead'];

/** A paragraph's text as its tip shows it: white space collapsed, trimmed. */
export const tipText = (p) => plain(String(p?.textContent ?? '')).replace(/\s+/g, ' ').trim();

const shown = (e) => !e.hidden && e.style?.display !== 'none' && !e.closest?.('[hidden]');

/** Where a fold's button goes: the heading-like element just before it (a room size row's own span), or null. */
export function tipAnchor(p) {
  const prev = p?.previousElementSibling;
  if (!prev || !shown(prev) || prev.classList.contains('fold')) return null;
  if (prev.classList.contains('room-size')) return prev.querySelector('span');
  const tag = String(prev.tagName ?? '').toUpperCase();
  return HEADINGS.has(tag) || HEADING_CLASSES.some((c) => prev.classList.contains(c)) ? prev : null;
}

/**
 * The pop-up's place for a button's rectangle {left, top, width, bottom} in a view {w, h}: centred
 * 8 px below it and 8 px inside the window's sides, else 8 px above it (at least 8 px from the top).
 * size {w, h}: the pop-up measured, or nothing yet.
 */
export function tipSpot(button, size, view) {
  const w = size?.w > 0 ? size.w : TIP_ASSUMED.w;
  const h = size?.h > 0 ? size.h : TIP_ASSUMED.h;
  const centred = button.left + button.width / 2 - w / 2;
  const left = Math.max(TIP_GAP, Math.min(centred, view.w - TIP_GAP - w));
  let top = button.bottom + TIP_GAP;
  if (top + h > view.h - TIP_GAP) top = Math.max(TIP_GAP, button.top - TIP_GAP - h);
  return { left, top };
}

const installed = new WeakMap(); // doc -> the page's tips

export function createTips(ctx) {
  const doc = ctx.doc;
  if (installed.has(doc)) return installed.get(doc);

  const pop = doc.createElement('div');
  pop.className = 'tip-pop';
  pop.setAttribute('role', 'tooltip');
  pop.hidden = true;
  doc.body.append(pop);

  let current = null; // the button whose text shows
  let pinned = false;
  let frame = null;

  function place() {
    const r = current.getBoundingClientRect();
    const size = { w: pop.offsetWidth, h: pop.offsetHeight };
    const { left, top } = tipSpot(r, size, ctx.size());
    pop.style.left = `${Math.round(left)}px`;
    pop.style.top = `${Math.round(top)}px`;
  }

  function tick() {
    frame = null;
    if (!current) return;
    if (!current.isConnected) { hide(); return; }
    place();
    frame = ctx.timers.raf(tick);
  }

  function show(button, pin) {
    current = button;
    pinned = !!pin;
    pop.textContent = button.dataset.info ?? '';
    pop.hidden = false;
    place();
    if (frame === null) frame = ctx.timers.raf(tick);
  }

  function hide() {
    current = null;
    pinned = false;
    pop.hidden = true;
    if (frame !== null) { ctx.timers.caf(frame); frame = null; }
  }

  function icon() {
    const s = doc.createElementNS(NS, 'svg');
    s.setAttribute('viewBox', '0 0 16 16');
    s.setAttribute('aria-hidden', 'true');
    s.setAttribute('focusable', 'false');
    const part = (tag, attrs) => {
      const e = doc.createElementNS(NS, tag);
      for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
      s.append(e);
    };
    part('circle', { cx: 8, cy: 8, r: 6.6 });
    part('path', { d: 'M8 7.2V11.5' });
    part('circle', { cx: 8, cy: 4.9, r: 0.55, class: 'dot' });
    return s;
  }

  function tipButton(text) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = 'tip-i';
    b.dataset.info = text;
    b.setAttribute('aria-label', `More: ${text}`);
    b.append(icon());
    b.addEventListener('pointerenter', (e) => {
      if (e.pointerType === 'touch' || pinned) return;
      show(b, false);
    });
    b.addEventListener('pointerleave', () => { if (!pinned && current === b) hide(); });
    b.addEventListener('click', (e) => {
      // A tip inside a label or a summary explains it; it does not toggle it.
      e.preventDefault();
      if (pinned && current === b) hide();
      else show(b, true);
    });
    return b;
  }

  /** One fold paragraph into its info button. */
  function convert(p) {
    if (!p?.isConnected || !p.classList.contains('fold') || p.tagName.toUpperCase() !== 'P') return;
    const text = tipText(p);
    const b = tipButton(text);
    const anchor = tipAnchor(p);
    if (anchor) {
      anchor.append(doc.createTextNode(' '), b);
      p.remove();
    } else {
      p.className = 'tip-line';
      p.replaceChildren(b);
    }
  }

  const convertIn = (root) => {
    if (root?.nodeType !== 1) return;
    if (root.matches?.('p.fold')) convert(root);
    else for (const p of [...(root.querySelectorAll?.('p.fold') ?? [])]) convert(p);
  };

  convertIn(doc.body);
  const Observer = ctx.win?.MutationObserver;
  if (typeof Observer === 'function') {
    new Observer((records) => {
      for (const r of records) for (const n of r.addedNodes ?? []) convertIn(n);
      if (current && !current.isConnected) hide();
    }).observe(doc.body, { childList: true, subtree: true });
  }

  doc.addEventListener('click', (e) => {
    if (current && !e.target?.closest?.('.tip-i')) hide();
  }, true);
  doc.addEventListener('keydown', (e) => { if (current && e.key === 'Escape') hide(); });
  // Scroll events do not bubble; caught on their way down.
  doc.addEventListener('scroll', () => { if (current) hide(); }, true);

  const api = { convert, show, hide, pop };
  installed.set(doc, api);
  return api;
}
