// The speech bubble over the bot: shows a line for a while, pages back through the bot's earlier
// lines and copies the line shown. The frame loop counts `t` down and places the node.
//
// createBubble(ctx) makes the main bot's bubble (with navigation) as the first child of ctx.ui
// and sets on ctx:
//   bubble                  {node, t}: t is the seconds the text still shows
//   bubbleIndex             -1 while the latest bot line shows, else its index in botLines()
//   makeBubble(withNav)     another bubble (a visiting bot's), appended to ui
//   setBubble(bubble, text, secs)
//   updateBubbleNav(), stepBubble(step)
//   say(text, secs = 3)     the bot says a line: bubble, talk log, navigation
// It reads ctx.botLines and ctx.noteTalk (createLogs) and ctx.copyText when they are there.
import { charCount, clamp, plain } from '../page/helpers.js';

const SVG = 'http://www.w3.org/2000/svg';
const DONE_MS = 1400;
const LONG_LINE = 60;
/** The bubble's line of text: 15 px type at a line height of 1.3. */
const LINE_PX = 19.5;

/** Seconds a text shows when asked to show for `secs`: longer texts stay longer. */
export function showSecs(text, secs) {
  return Math.max(+secs || 0, 2 + 0.065 * charCount(text));
}

/** Seconds a paged line stays at least. */
export function pagedSecs(text) {
  return Math.max(6 + 0.065 * charCount(text), 12);
}

function icon(doc, draw) {
  const svg = doc.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  for (const [tag, attrs] of draw) {
    const part = doc.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs)) part.setAttribute(k, v);
    svg.append(part);
  }
  return svg;
}

const ICONS = {
  back: [['path', { d: 'M14.5 6l-6 6 6 6' }]],
  next: [['path', { d: 'M9.5 6l6 6-6 6' }]],
  copy: [['rect', { x: '9', y: '9', width: '11', height: '11', rx: '2.5' }], ['path', { d: 'M5 15V7a3 3 0 0 1 3-3h7' }]],
};

function button(doc, cls, label) {
  const b = doc.createElement('button');
  b.type = 'button';
  b.className = cls;
  b.setAttribute('aria-label', label);
  b.append(icon(doc, ICONS[cls]));
  return b;
}

/** A bubble node: div.bubble.hide > span.t (+ span.nav with back, at, next, copy). Not attached. */
export function bubbleNode(doc, withNav = false) {
  const node = doc.createElement('div');
  node.className = 'bubble hide';
  const t = doc.createElement('span');
  t.className = 't';
  node.append(t);
  if (withNav) {
    const nav = doc.createElement('span');
    nav.className = 'nav';
    const at = doc.createElement('small');
    at.className = 'at';
    nav.append(button(doc, 'back', 'Back'), at, button(doc, 'next', 'Forward'), button(doc, 'copy', 'Copy'));
    node.append(nav);
  }
  return node;
}

/**
 * Fits a bubble to a window `viewHeight` tall without a scroll bar (the bubble lets the wheel
 * through, so a scrolled text could not be read): a text taller than 60 % of the window gets the
 * wide bubble, and one still taller than the window less 80 px shows the lines that fit, ending in
 * an ellipsis; the whole line stays in the chat log and on the copy button.
 */
export function fitBubble(node, viewHeight) {
  node.classList.remove('wide', 'clamp');
  node.style.removeProperty('--lines');
  if (!(viewHeight > 0) || !((node.offsetHeight || 0) > viewHeight * 0.6)) return;
  node.classList.add('wide');
  const textH = node.firstChild.offsetHeight || 0;
  const room = viewHeight - 80 - ((node.offsetHeight || 0) - textH);
  if (textH <= room) return;
  node.style.setProperty('--lines', String(Math.max(3, Math.floor(room / LINE_PX))));
  node.classList.add('clamp');
}

const viewHeightOf = (node) => node.ownerDocument?.defaultView?.innerHeight ?? 0;

/** Shows `text` (always as text, never markup) for at least `secs`. */
export function setBubble(bubble, text, secs) {
  const s = plain(text);
  bubble.node.firstChild.textContent = s;
  bubble.node.classList.remove('hide', 'nav-on', 'past');
  fitBubble(bubble.node, viewHeightOf(bubble.node));
  bubble.t = showSecs(s, secs);
}

/** Clipboard copy for when the page services are not there: the web clipboard, else the
 * document's copy command; the button shows "done" for 1.4 s. */
export async function copyWithPage(ctx, text, btn) {
  const s = String(text ?? '');
  try {
    const clip = ctx.win?.navigator?.clipboard;
    if (!clip?.writeText) throw new Error('no clipboard');
    await clip.writeText(s);
  } catch {
    const doc = ctx.doc;
    const area = doc.createElement('textarea');
    area.value = s;
    doc.body.append(area);
    try { area.select?.(); doc.execCommand?.('copy'); } catch { /* nothing more to try */ }
    area.remove();
  }
  if (btn) {
    btn.classList.add('done');
    ctx.timers.clearTimeout(btn.doneTimer);
    btn.doneTimer = ctx.timers.setTimeout(() => btn.classList.remove('done'), DONE_MS);
  }
}

export function createBubble(ctx) {
  const makeBubble = (withNav = false) => {
    const node = bubbleNode(ctx.doc, withNav);
    ctx.ui.append(node);
    return { node, t: 0 };
  };

  const bubble = makeBubble(true);
  // The main bubble lies under everything opened later.
  ctx.ui.prepend(bubble.node);
  const node = bubble.node;
  const q = (sel) => node.querySelector(sel);
  const backBtn = q('.back');
  const nextBtn = q('.next');
  const copyBtn = q('.copy');
  const atEl = q('.at');
  const lines = () => ctx.botLines?.() ?? [];
  ctx.bubbleIndex = -1;

  function updateBubbleNav() {
    const all = lines();
    const paging = ctx.bubbleIndex >= 0;
    const shown = paging ? ctx.bubbleIndex : all.length - 1;
    node.classList.toggle('nav-on', all.length > 1 || charCount(node.firstChild.textContent) > LONG_LINE);
    node.classList.toggle('past', paging);
    backBtn.hidden = shown <= 0;
    nextBtn.hidden = !paging;
    node.classList.toggle('has-back', !backBtn.hidden);
    node.classList.toggle('has-next', !nextBtn.hidden);
    if (paging) {
      const pos = `${shown + 1} of ${all.length}`;
      atEl.textContent = pos;
      backBtn.title = `Back (${pos})`;
    } else {
      atEl.textContent = '';
      backBtn.title = 'Back';
    }
  }

  function stepBubble(step) {
    const all = lines();
    if (!all.length) return;
    const last = all.length - 1;
    const from = ctx.bubbleIndex < 0 ? last : Math.min(ctx.bubbleIndex, last);
    const i = clamp(from + step, 0, last);
    ctx.bubbleIndex = i === last ? -1 : i;
    const text = plain(all[i].text);
    node.firstChild.textContent = text;
    node.classList.remove('hide');
    fitBubble(node, viewHeightOf(node));
    bubble.t = Math.max(bubble.t, pagedSecs(text));
    updateBubbleNav();
  }

  function say(text, secs = 3) {
    ctx.bubbleIndex = -1;
    const s = plain(text);
    setBubble(bubble, s, secs);
    ctx.noteTalk?.('bot', s);
    updateBubbleNav();
  }

  const nav = q('.nav');
  // A press on the navigation is the bubble's: it must not start a drag or a pet of the bot.
  nav.addEventListener('pointerdown', (e) => e.stopPropagation());
  backBtn.addEventListener('click', () => stepBubble(-1));
  nextBtn.addEventListener('click', () => stepBubble(1));
  copyBtn.addEventListener('click', () => {
    const text = node.firstChild.textContent;
    const copy = ctx.copyText ? ctx.copyText(text, copyBtn) : copyWithPage(ctx, text, copyBtn);
    Promise.resolve(copy).catch(() => {});
  });

  updateBubbleNav();
  const api = { bubble, makeBubble, setBubble, updateBubbleNav, stepBubble, say };
  Object.assign(ctx, api);
  return api;
}
