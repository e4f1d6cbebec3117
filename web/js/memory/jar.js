// "My jar": the kind words the person let the bot keep (memory items with meta `jar`), newest
// first, drawn as coloured slips in a jar and listed with the day each was said. "×" takes one
// out: the memory forgets it and the card is drawn again. Item texts go in as text.
//
// createJar(ctx) provides the card "jar" and sets ctx.openJar. It looks up, when called: cards,
// memory (items, forget, toldOn), openMemories.
import { textMakers } from '../page/helpers.js';
import { shortDate } from './filters.js';

export const JAR_COLOURS = Object.freeze(['#ffd23f', '#3ef2e0', '#ff9b85', '#b69cff', '#7ee08a']);
export const JAR_SLIPS = 18;
const SLIP_W = 16;
const SLIP_H = 8;
const NS = 'http://www.w3.org/2000/svg';

// The jar drawing in a 112 × 118 box: its glass (also the clip of the slips) and its lid.
const JAR_VIEW = '0 0 112 118';
const JAR_GLASS = 'M34 16H78V24C78 30 104 30 104 44V98Q104 110 92 110H20Q8 110 8 98V44C8 30 34 30 34 24Z';
const JAR_LID = 'M30 6H82Q85 6 85 9V14Q85 17 82 17H30Q27 17 27 14V9Q27 6 30 6Z';

/** Slip i of the jar: its rectangle, colour and turn (degrees, about its centre). */
export function jarSlip(i) {
  const x = 18 + ((i * 37) % 64);
  const y = 92 - 11 * Math.floor(i / 4) - 3 * (i % 2);
  return {
    x, y, w: SLIP_W, h: SLIP_H,
    colour: JAR_COLOURS[i % JAR_COLOURS.length],
    turn: ((i * 23) % 40) - 20,
    cx: x + SLIP_W / 2,
    cy: y + SLIP_H / 2,
  };
}

/** The slips for that many items: the first JAR_SLIPS. */
export const jarSlips = (n) => Array.from({ length: Math.max(0, Math.min(JAR_SLIPS, n | 0)) }, (_, i) => jarSlip(i));

/** The line under the jar. */
export function jarCountLine(n) {
  if (n <= 0) return 'Nothing in it yet.';
  return `${n === 1 ? 'One kind thing' : `${n} kind things`} you said to me.`;
}

/** The jar items of a memory's items, newest first. */
export function jarItems(items) {
  return (Array.isArray(items) ? items : [])
    .filter((i) => i?.meta?.jar === true)
    .map((i, n) => [i, n])
    .sort(([a, na], [b, nb]) => (Number(b.at) || 0) - (Number(a.at) || 0) || na - nb)
    .map(([i]) => i);
}

let clipSeq = 0;

export function createJar(ctx) {
  const mem = () => ctx.memory ?? null;
  const { el: text, button } = textMakers(ctx);
  let node = null;

  function shape(tag, attrs) {
    const e = ctx.doc.createElementNS(NS, tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
    return e;
  }

  function jarArt(n) {
    const s = shape('svg', { viewBox: JAR_VIEW, 'aria-hidden': 'true', focusable: 'false', class: 'jar-draw' });
    const id = `jar-inside-${++clipSeq}`;
    const defs = shape('defs', {});
    const clip = shape('clipPath', { id });
    clip.append(shape('path', { d: JAR_GLASS }));
    defs.append(clip);
    s.append(defs, shape('path', { d: JAR_GLASS, fill: '#ffffff14' }));
    const slips = shape('g', { 'clip-path': `url(#${id})` });
    for (const p of jarSlips(n)) {
      slips.append(shape('rect', {
        x: p.x, y: p.y, width: p.w, height: p.h, rx: 2, fill: p.colour,
        transform: `rotate(${p.turn} ${p.cx} ${p.cy})`,
      }));
    }
    s.append(slips);
    s.append(shape('path', { d: JAR_GLASS, fill: 'none', stroke: '#c9cfe8', 'stroke-width': 3, 'stroke-linejoin': 'round' }));
    s.append(shape('path', { d: JAR_LID, fill: '#9aa3c7' }));
    return s;
  }

  function toldOn(item) {
    try {
      const t = mem()?.toldOn?.(item);
      if (typeof t === 'string' && t) return t;
    } catch { /* the date of the item below */ }
    return shortDate(Number.isFinite(item?.meta?.said) ? item.meta.said : item?.at);
  }

  async function takeOut(item) {
    try { await mem().forget(item.id); } catch (e) { ctx.win?.console?.error?.(e); }
    draw();
  }

  function draw() {
    const card = node;
    if (!card || ctx.cards.node !== card) return;
    const items = jarItems(mem()?.items);
    card.replaceChildren();
    card.append(text('h3', '', 'My jar'));
    const art = ctx.el('div', 'jar-art');
    art.append(jarArt(items.length), text('p', 'note', jarCountLine(items.length)));
    card.append(art);
    if (items.length) {
      const list = ctx.el('ul', 'mem jar');
      for (const item of items) {
        const li = ctx.el('li', 'mem-row');
        li.dataset.id = String(item.id);
        li.append(text('span', 'mem-text', String(item.text ?? '')), text('small', 'mem-date', toldOn(item)));
        const acts = ctx.el('div', 'acts');
        const x = button('x forget', '×');
        x.setAttribute('aria-label', 'Take this out of the jar');
        x.title = 'Take this out of the jar';
        x.addEventListener('click', () => { takeOut(item); });
        acts.append(x);
        li.append(acts);
        list.append(li);
      }
      card.append(list);
    }
    const row = ctx.el('div', 'row');
    const back = button('ghost', 'Back to Memories');
    back.addEventListener('click', () => { ctx.openMemories(); });
    row.append(back);
    card.append(row);
    ctx.cards.addClose();
  }

  function openJar() {
    const card = ctx.cards.openCard('jar');
    if (!card) return null;
    node = card;
    draw();
    return card;
  }

  ctx.menus?.provideCard?.('jar', openJar);
  ctx.openJar = openJar;
  return { openJar, draw };
}
