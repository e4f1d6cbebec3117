// "My jar" over the real memory client (kept in the settings store): the slips in the jar, the
// list newest first with texts as text, taking a slip out, the empty jar, and the way between
// the jar and the Memories card.
process.env.TZ = 'UTC';
import test from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { startMemory } from '../../web/js/memory/client.js';
import { createMemoryCard } from '../../web/js/memory/card.js';
import { createJar, jarSlip } from '../../web/js/memory/jar.js';

const START = Date.UTC(2026, 2, 20, 12);
const DAY = 24 * 3600e3;
const flush = async () => { for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r)); };

/** Jar items said i days before START (i from 0), kept oldest first, and two items that are not
 * in the jar. */
function jarItems(n) {
  const list = Array.from({ length: n }, (_, n1) => n - 1 - n1).map((i) => ({
    id: 100 + i, kind: 'moment', key: `jar:${i}`, text: `You said: "kind thing ${i}"`,
    at: START - i * DAY, meta: { src: 'chat', jar: true, said: START - i * DAY },
  }));
  list.splice(1, 0, { id: 1, kind: 'fact', text: 'They love jazz', at: START });
  list.push({ id: 2, kind: 'moment', key: 'first-chat', text: 'Our first chat', at: START + DAY });
  return list;
}

async function setup(items) {
  const ctx = makeCtx({ start: START + DAY });
  ctx.inApp = false;
  ctx.store.set('memory', JSON.stringify({ items, summary: '', on: true, health: false }));
  createCards(ctx);
  createMenus(ctx);
  startMemory(ctx);
  await ctx.memory.ready;
  createMemoryCard(ctx);
  createJar(ctx);
  const q = (sel) => ctx.cards.node?.querySelector(sel) ?? null;
  const all = (sel) => [...(ctx.cards.node?.querySelectorAll(sel) ?? [])];
  const texts = () => all('li .mem-text').map((s) => s.textContent);
  const stored = () => JSON.parse(ctx.store.get('memory')).items.map((i) => i.id);
  return { ctx, q, all, texts, stored };
}

test('slip geometry: place, colour and turn of a slip', () => {
  const cases = [
    { i: 0, x: 18, y: 92, colour: '#ffd23f', turn: -20 },
    { i: 1, x: 55, y: 89, colour: '#3ef2e0', turn: 3 },
    { i: 4, x: 38, y: 81, colour: '#7ee08a', turn: -8 },
    { i: 5, x: 75, y: 78, colour: '#ffd23f', turn: 15 },
    { i: 17, x: 71, y: 45, colour: '#ff9b85', turn: 11 },
  ];
  for (const c of cases) {
    const s = jarSlip(c.i);
    assert.deepEqual({ i: c.i, x: s.x, y: s.y, colour: s.colour, turn: s.turn }, c);
    assert.deepEqual([s.w, s.h, s.cx, s.cy], [16, 8, c.x + 8, c.y + 4]);
  }
});

test('twenty jar items: eighteen slips clipped to the jar, twenty rows newest first with their day', async () => {
  const s = await setup(jarItems(20));
  s.ctx.openJar();
  assert.equal(s.ctx.cards.kind(), 'jar');
  assert.equal(s.q('h3').textContent, 'My jar');
  const slips = s.all('.jar-art svg g rect');
  assert.equal(slips.length, 18);
  const clip = s.q('.jar-art svg g').getAttribute('clip-path');
  assert.ok(s.q(`.jar-art svg clipPath${clip.slice(4, -1)} path`), 'the slips are clipped to the jar');
  assert.deepEqual(['x', 'y', 'width', 'height', 'fill', 'transform'].map((a) => slips[1].getAttribute(a)),
    ['55', '89', '16', '8', '#3ef2e0', 'rotate(3 63 93)']);
  assert.equal(s.q('.jar-art p').textContent, '20 kind things you said to me.');
  assert.deepEqual(s.texts(), Array.from({ length: 20 }, (_, i) => `You said: "kind thing ${i}"`));
  assert.deepEqual(s.all('li .mem-date').slice(0, 2).map((d) => d.textContent), ['Mar 20', 'Mar 19']);
});

test('"×" takes a slip out through the memory and draws the jar again, down to empty', async () => {
  const s = await setup(jarItems(2));
  s.ctx.openJar();
  const x = s.q('li[data-id="100"] button');
  assert.equal(x.textContent, '×');
  assert.equal(x.getAttribute('aria-label'), 'Take this out of the jar');
  x.click();
  await flush();
  assert.equal(s.ctx.memory.items.some((i) => i.id === 100), false);
  assert.deepEqual(s.stored(), [101, 1, 2], 'the memory keeps the forgetting');
  assert.deepEqual(s.texts(), ['You said: "kind thing 1"']);
  assert.equal(s.q('.jar-art p').textContent, 'One kind thing you said to me.');
  assert.equal(s.all('.jar-art svg g rect').length, 1);

  s.q('li[data-id="101"] button').click();
  await flush();
  assert.equal(s.q('.jar-art p').textContent, 'Nothing in it yet.');
  assert.equal(s.q('ul'), null);
  assert.equal(s.all('.jar-art svg g rect').length, 0);
});

test('texts with markup stay text; the jar and the Memories card lead to each other', async () => {
  const items = jarItems(1);
  items[0].text = 'You said: "<b>you</b> & <img src=x onerror=alert(1)>"';
  const s = await setup(items);
  await s.ctx.openMemories();
  s.q('.tile[data-kind="jar"]').click();
  assert.equal(s.ctx.cards.kind(), 'jar');
  assert.deepEqual(s.texts(), ['You said: "<b>you</b> & <img src=x onerror=alert(1)>"']);
  assert.equal(s.q('li b, li img'), null);
  const back = s.all('button').find((b) => b.textContent === 'Back to Memories');
  back.click();
  await flush();
  assert.equal(s.ctx.cards.kind(), 'memories');
});
