// The Memories card in a small DOM: the home tiles, the rows of a category with their pin, eye and
// forget buttons, a failing store command leaving the view as it was, texts shown as text, the
// health question and the settings view's switches.
import test from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { fakeMemory } from './support/memoryFake.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { createMemoryCard, rowsOf, toldOnTitle } from '../../web/js/memory/card.js';
import { createNews } from '../../web/js/memory/news.js';

const DAY = 24 * 3600e3;
const START = new Date(2026, 2, 2, 10, 0, 0).getTime();
const flush = async () => { for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r)); };

function setup(items = [], opts = {}) {
  const ctx = makeCtx({ start: START });
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  ctx.memory = fakeMemory(items, opts);
  ctx.bot = { name: 'Pip' };
  const said = [];
  ctx.botSay = (line, secs) => said.push([line, secs]);
  createNews(ctx);
  const card = createMemoryCard(ctx);
  const node = () => ctx.cards.node;
  const q = (sel) => node()?.querySelector(sel) ?? null;
  const all = (sel) => [...(node()?.querySelectorAll(sel) ?? [])];
  const byLabel = (label) => all('button').find((b) => b.getAttribute('aria-label') === label || b.textContent.trim() === label);
  const tile = (kind) => q(`.tile[data-kind="${kind}"]`);
  const texts = () => all('li .mem-text').map((s) => s.textContent);
  return { ctx, card, node, q, all, byLabel, tile, texts, said, mem: ctx.memory };
}

const ITEMS = [
  { kind: 'fact', text: 'They love jazz', at: START - DAY },
  { kind: 'fact', key: 'name', text: 'Their name is Sam', at: START - 2 * DAY },
  { kind: 'fact', text: 'They like <b>x</b> & "quotes"', at: START - 3 * DAY },
  { kind: 'event', key: 'event:2026-03-05:sister birthday', text: "Their sister's birthday", at: START - 4 * DAY, meta: { said: START - 4 * DAY } },
  { kind: 'moment', key: 'first-chat', text: 'They had their first chat with Pip', at: START - 5 * DAY },
  { kind: 'chat', key: 'chat:abc', text: 'Talked about jazz records', at: START - 6 * DAY },
];

test('home: three tiles with a dot where something is kept, a jar tile only with jar items; the words open it', async () => {
  const empty = setup([]);
  await empty.ctx.menus.openCard('memories');
  assert.equal(empty.ctx.cards.kind(), 'memories');
  assert.deepEqual(['you', 'event', 'moment'].map((k) => !!empty.tile(k)?.querySelector('.has')), [false, false, false]);
  assert.equal(empty.tile('jar'), null);
  assert.ok(empty.byLabel('Memory settings'));
  assert.equal(empty.q('.book .paused'), null);

  const s = setup([...ITEMS.slice(0, 2), { kind: 'moment', key: 'jar:1', text: 'You said: "hi"', at: START, meta: { jar: true } }]);
  s.ctx.useFeature('memories');
  await flush();
  assert.deepEqual(['you', 'event', 'moment'].map((k) => !!s.tile(k).querySelector('.has')), [true, false, true]);
  assert.ok(s.tile('jar'));
  assert.ok(s.q('.tilegrid').classList.contains('quad'));
});

test('rows: pinned first, texts as text, the right buttons per kind; pin, hide and forget go to the memory', async () => {
  const s = setup(ITEMS, { summary: 'They like music.' });
  await s.card.openMemories();
  s.tile('you').click();
  assert.deepEqual(s.texts(), ['They like music.', 'They love jazz', 'Their name is Sam', 'They like <b>x</b> & "quotes"']);
  assert.equal(s.q('li b'), null, 'markup in a note stays text');
  assert.ok(s.q('li.summary'));
  assert.equal(s.q('li.summary .mem-date'), null);
  assert.equal(s.all('li.summary button').length, 1);

  const sam = s.all('li').find((li) => li.textContent.includes('Sam'));
  const pin = sam.querySelector('button.pin');
  assert.deepEqual([pin.getAttribute('aria-label'), pin.title, pin.getAttribute('aria-pressed')], ['Pin: always remember this', 'Pin', 'false']);
  pin.click();
  await flush();
  assert.deepEqual(s.mem.calls.at(-1), ['pin', 2, true]);
  assert.deepEqual(s.texts().slice(1), ['Their name is Sam', 'They love jazz', 'They like <b>x</b> & "quotes"']);
  const pinned = s.q('li.pinned');
  assert.equal(pinned.querySelector('button.pin').getAttribute('aria-label'), 'Unpin');
  assert.equal(pinned.querySelector('button.pin').title, 'Pinned');

  s.q('li.summary button').click();
  await flush();
  assert.deepEqual(s.mem.calls.at(-1), ['forget', 'summary']);
  assert.equal(s.q('li.summary'), null);

  s.byLabel('Back').click();
  s.tile('moment').click();
  assert.deepEqual(s.texts(), ['They had their first chat with Pip', 'Talked about jazz records']);
  const [moment, gist] = s.all('li');
  assert.equal(gist.querySelectorAll('button').length, 1, 'a chat gist can only be forgotten');
  const eye = moment.querySelector('button.eye');
  assert.equal(eye.getAttribute('aria-label'), 'Look back on this');
  eye.click();
  await flush();
  assert.deepEqual(s.mem.calls.at(-1), ['hide', 5, true]);
  assert.equal(s.q('li button.eye').getAttribute('aria-label'), 'Kept out of look-backs');
  assert.equal(s.texts().length, 2, 'a hidden moment keeps its row');

  s.byLabel('Back').click();
  s.tile('event').click();
  assert.equal(s.q('li .mem-date').title, 'Thu, Mar 5 · you told me Feb 26');
  s.byLabel('Forget this').click();
  await flush();
  assert.deepEqual(s.mem.calls.at(-1), ['forget', 4]);
  assert.equal(s.q('.empty .note').textContent, 'Nothing coming up yet.');
});

test('a failing store command leaves the view exactly as it was', async () => {
  const s = setup(ITEMS);
  await s.card.openMemories();
  s.tile('you').click();
  const before = s.all('li');
  s.mem.failing = true;
  s.all('li')[0].querySelector('button.pin').click();
  s.all('li')[1].querySelector('button.forget').click();
  await flush();
  assert.deepEqual(s.all('li'), before, 'the same rows, not redrawn');
  assert.equal(s.texts().length, 3);
  assert.deepEqual(s.mem.calls.map((c) => c[0]), ['pin', 'forget']);
});

test('told-on titles', () => {
  const said = Date.UTC(2026, 2, 5, 12);
  const cases = [
    [{ kind: 'moment', at: said, meta: { jar: true } }, 'You said it Mar 5'],
    [{ kind: 'moment', at: said, meta: {} }, 'Mar 5'],
    [{ kind: 'event', key: 'event:2026-03-11:x', at: said, meta: {} }, 'Wed, Mar 11 · you told me Mar 5'],
    [{ kind: 'event', key: 'x', at: said, meta: {} }, 'You told me Mar 5'],
    [{ kind: 'fact', at: 0, meta: { said } }, 'You told me Mar 5'],
  ];
  for (const [item, title] of cases) assert.equal(toldOnTitle(item), title);
  assert.deepEqual(rowsOf([{ kind: 'fact', id: 1 }, { kind: 'fact', id: 2, pin: true }], 'you').map((i) => i.id), [2, 1]);
});

test('health off with 3 sensitive notes asks about "the 3 things"; only "Forget and turn off" removes them', async () => {
  const sens = [
    { kind: 'fact', text: 'They go to the gym on Mondays', at: START, meta: { sens: 'health' } },
    { kind: 'fact', text: 'They pray before meals', at: START, meta: { sens: 'faith' } },
    { kind: 'fact', text: 'They see a doctor on Friday', at: START },
    { kind: 'fact', text: 'They love jazz', at: START },
  ];
  const s = setup(sens, { health: true });
  await s.card.openMemories();
  s.byLabel('Memory settings').click();
  const toggle = () => s.q('button.health-toggle');
  assert.ok(toggle().classList.contains('on'));
  toggle().click();
  assert.equal(s.q('.health .ask p').textContent, 'This forgets the 3 things I know about these.');
  assert.equal(s.q('.health .ask').hidden, false);
  s.byLabel('Keep it on').click();
  await flush();
  assert.equal(s.mem.items.length, 4);
  assert.equal(s.mem.health, true);
  assert.ok(s.q('.health .ask').hidden, 'closed again');

  toggle().click();
  s.byLabel('Forget and turn off').click();
  await flush();
  assert.deepEqual(s.mem.items.map((i) => i.text), ['They love jazz']);
  assert.equal(s.mem.health, false);
  assert.deepEqual(s.said.at(-1), ['Turned off, and forgotten.', 3]);
  assert.equal(toggle().classList.contains('on'), false);

  // Turning it on asks first; the second click on the toggle closes the question.
  toggle().click();
  assert.equal(s.q('.health .ask b').textContent, 'Remember health, fitness and faith?');
  toggle().click();
  assert.ok(s.q('.health .ask').hidden);
  toggle().click();
  s.byLabel('Yes, remember these').click();
  await flush();
  assert.equal(s.mem.health, true);
});

test('settings: pausing, little things, forget all in two taps, and remembering by meaning', async () => {
  const s = setup(ITEMS);
  s.ctx.brain = { embedModel: null, onDevice: false };
  let helper = 0;
  s.ctx.getMemoryHelper = async () => { helper += 1; throw new Error('404'); };
  await s.card.openMemories();
  s.byLabel('Memory settings').click();

  s.q('.little .seg button[data-key="fewer"]').click();
  assert.equal(s.ctx.news.state.little, 'fewer');
  assert.ok(s.q('.little .seg button[data-key="fewer"]').classList.contains('on'));

  const meaning = s.q('button.meaning');
  assert.equal(meaning.title, 'Finds memories by meaning. 23 MB, once.');
  meaning.click();
  await flush();
  assert.equal(helper, 1);
  assert.deepEqual(s.said.at(-1), ["Couldn't get it. Try later?", 3]);
  assert.equal(s.q('button.meaning').classList.contains('on'), false);
  s.ctx.brain.embedModel = 'ollama:nomic-embed-text';
  s.byLabel('Back').click();
  s.byLabel('Memory settings').click();
  assert.equal(s.q('button.meaning'), null, 'a brain with its own embedder needs no helper');

  const all = s.q('.tile.forget-all');
  all.click();
  assert.equal(s.q('.tile.forget-all .label').textContent, 'Tap again');
  s.q('.tile.forget-all').click();
  await flush();
  assert.equal(s.card.view, 'home');
  assert.deepEqual(s.said.at(-1), ['All forgotten. Fresh start!', 3]);
  assert.equal(s.mem.items.length, 0);

  s.byLabel('Memory settings').click();
  assert.equal(s.q('.tile.forget-all'), null, 'nothing left to forget');
  s.q('button.toggle').click(); // Remembering
  await flush();
  s.byLabel('Back').click();
  assert.equal(s.q('.book .paused').textContent, 'Paused');
  let story = 0;
  s.ctx.openStory = () => { story += 1; };
  s.q('.book .paused').click();
  await flush();
  assert.equal(s.mem.on, true);
  assert.equal(story, 0, 'the label turns remembering on without opening the story');
  assert.equal(s.q('.book .paused'), null);
});

test('with the memory client itself (store only): pin, forget, and health off forgetting the 3 things', async () => {
  const { createMemory } = await import('../../web/js/memory/client.js');
  const ctx = makeCtx({ start: START });
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  const at = (d) => START - d * DAY;
  ctx.store.set('memory', JSON.stringify({
    on: true, health: true, summary: '',
    items: [
      { kind: 'fact', text: 'They love jazz', at: at(1), meta: '{}' },
      { kind: 'fact', text: 'They go to the gym on Mondays', at: at(2), meta: JSON.stringify({ sens: 'health' }) },
      { kind: 'fact', text: 'They pray before dinner', at: at(3), meta: JSON.stringify({ sens: 'faith' }) },
      { kind: 'fact', text: 'They take medicine for their back', at: at(4), meta: JSON.stringify({ sens: 'health' }) },
      { kind: 'fact', text: 'They keep <b>x</b> in a box', at: at(5), meta: '{}' },
    ],
  }));
  ctx.memory = createMemory({ invoke: null, isDesktop: false, store: ctx.store, clock: ctx.clock, timers: ctx.timers, random: ctx.random });
  ctx.bot = { name: 'Pip' };
  const said = [];
  ctx.botSay = (line, secs) => said.push([line, secs]);
  const card = createMemoryCard(ctx);
  await card.openMemories();
  const q = (sel) => ctx.cards.node.querySelector(sel);
  const texts = () => [...ctx.cards.node.querySelectorAll('li .mem-text')].map((s) => s.textContent);
  const stored = () => JSON.parse(ctx.store.get('memory')).items.map((i) => i.text);
  q('.tile[data-kind="you"]').click();
  assert.equal(texts().length, 5);
  assert.equal(texts()[4], 'They keep <b>x</b> in a box');

  const last = [...ctx.cards.node.querySelectorAll('li')].at(-1);
  last.querySelector('button.pin').click();
  await flush();
  assert.equal(texts()[0], 'They keep <b>x</b> in a box', 'pinned to the top');
  q('li button.forget').click();
  await flush();
  assert.ok(!stored().includes('They keep <b>x</b> in a box'));

  q('.side-head button').click();
  q('button.corner.info').click();
  q('button.health-toggle').click();
  assert.equal(q('.health .ask p').textContent, 'This forgets the 3 things I know about these.');
  [...ctx.cards.node.querySelectorAll('button')].find((b) => b.textContent === 'Forget and turn off').click();
  await flush();
  assert.deepEqual(stored(), ['They love jazz']);
  assert.equal(ctx.memory.health, false);
  assert.deepEqual(said.at(-1), ['Turned off, and forgotten.', 3]);
});
