// The room's cards: the score card's words, "All normal size", the room summary for the chat, and
// the cards in a started page (the box tab only when something can come out, the settings block).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { allNormalSize, joinNames, normalLine, roomAbout, scoreText } from '../../web/js/room/cards.js';
import { BOX_LINES } from '../../web/js/room/box.js';
import { emptyRoom } from '../../web/js/room/record.js';
import { started } from './support/started.mjs';

test('a score card reads the leader first, then the draws, then that every game counts', () => {
  const cases = [
    [{ b: 5, y: 3, d: 2 }, 'Dez is up 5 to 3. 2 draws. Every game of Four in a row you finish counts.'],
    [{ b: 1, y: 4, d: 1 }, "You're up 4 to 1. One draw. Every game of Four in a row you finish counts."],
    [{ b: 2, y: 2, d: 0 }, 'Tied, 2 each. Every game of Four in a row you finish counts.'],
    [{ b: 0, y: 0, d: 3 }, 'No wins yet. 3 draws. Every game of Four in a row you finish counts.'],
  ];
  for (const [sc, want] of cases) assert.equal(scoreText(sc, 'Four in a row', 'Dez'), want);
});

test('"All normal size" sets every sized thing but the shelves back, and says how many', () => {
  const r = emptyRoom();
  r.it = {
    'o:plant': { k: 'obj', o: 'plant', t: 1, sz: { v: 1.4, m: 5 } },
    'o:desklamp': { k: 'obj', o: 'desklamp', t: 1, sz: { v: 0.7, m: 5 } },
    'o:shelf': { k: 'obj', o: 'shelf', t: 1, sz: { v: 1.2, m: 5 } },
    'o:notes': { k: 'obj', o: 'notes', t: 1, sz: { v: 1, m: 5 } },
    'g:ball': { k: 'game', o: 'ball', t: 1 },
  };
  const n = allNormalSize(r, 99);
  assert.equal(n, 2);
  assert.equal(normalLine(n), 'Done. All 2 things are back to their normal size.');
  assert.deepEqual([r.it['o:plant'].sz, r.it['o:desklamp'].sz, r.it['o:shelf'].sz.v, r.it['o:notes'].sz.m], [{ v: 1, m: 99 }, { v: 1, m: 99 }, 1.2, 5]);
  assert.equal(allNormalSize(r, 100), 0);
  assert.deepEqual([normalLine(0), normalLine(1)], ["Everything's already its normal size.", "Done. It's back to its normal size."]);
});

test('the room summary: pictures with their two newest captions, growing things, gifts and scores, as text', () => {
  const r = emptyRoom();
  r.it = {
    p1: { k: 'pic', t: 10, cap: 'Old one' },
    p2: { k: 'pic', t: 20 },
    p3: { k: 'pic', t: 30, cap: '<b>Beach</b>' },
    p4: { k: 'pic', t: 40, cap: 'Cake' },
    'o:plant': { k: 'obj', o: 'plant', t: 1 },
    'o:pot': { k: 'obj', o: 'pot', t: 1 },
    't:mug': { k: 'thing', o: 'mug', t: 1 },
    't:moon': { k: 'thing', o: 'moon', t: 1 },
    't:guitar': { k: 'thing', o: 'guitar', t: 1 },
    'sc:four': { k: 'score', o: 'four', t: 1, sc: { b: 5, y: 3, d: 2, m: 1 } },
    'o:stars': { k: 'obj', o: 'stars', t: 1 },
  };
  r.gr.plant = { d: ['2025-12-01', '2025-12-02'] };
  r.lk.pot = { l: '', m: 1, n: 'Fern' };
  const shown = Object.keys(r.it).filter((id) => id !== 'o:stars');
  const about = roomAbout(r, shown, { window: 'Out my window in Oslo: snow.' });
  assert.equal(about[0], 'My wall has 4 pictures, like "Cake" and "<b>Beach</b>".');
  assert.ok(about.includes('My plant: a sprout.'));
  assert.ok(about.includes('The plant you made me, Fern: a seed, just planted.'));
  assert.ok(about.includes('Out my window in Oslo: snow.'));
  assert.ok(about.includes('Our four in a row score: you 3, me 5.'));
  assert.ok(about.some((s) => /^In my room I keep my .+, .+ and .+\.$/.test(s)), about.join(' | '));
  assert.ok(!about.some((s) => s.includes('star map')), 'a thing in the box is not told');
  assert.deepEqual(roomAbout(emptyRoom(), []), []);
  assert.equal(roomAbout({ ...r, it: { p: { k: 'pic', t: 1 } } }, ['p'])[0], 'My wall has 1 picture.');
  assert.deepEqual([joinNames([]), joinNames(['a']), joinNames(['a', 'b', 'c'])], ['', 'a', 'a, b and c']);
});

test('in a page: no box tab while nothing can come out (a tap on the box says "Not yet"), then one; "All normal size" says how many', () => {
  const room = emptyRoom();
  room.it = {
    'o:plant': { k: 'obj', o: 'plant', t: 1, bx: { in: 0, m: 1 }, sz: { v: 1.5, m: 1 } },
    'o:desklamp': { k: 'obj', o: 'desklamp', t: 1, bx: { in: 0, m: 1 }, sz: { v: 0.6, m: 1 } },
  };
  const { ctx, fake } = started({ standIn: false, initial: { 'quorins.adult': 'yes', 'quorins.roomBoxIn': 'yes', 'quorins.room': JSON.stringify(room) } });
  const said = [];
  const say = ctx.botSay;
  ctx.botSay = (line, ...rest) => { said.push(line); return say(line, ...rest); };
  fake.clock.advance(2000);
  const tabs = () => [...ctx.cards.node.querySelectorAll('.tabs button')].map((b) => b.textContent);
  ctx.room.open('box');
  assert.deepEqual(tabs(), ['My room', 'Looks', 'Albums'], 'no box tab while nothing can come out');
  assert.equal(ctx.cards.node.querySelector('.tabs button.on').textContent, 'My room', 'an absent tab opens My room');
  ctx.room.box.tapBox();
  assert.ok(BOX_LINES.notYet.includes(said.at(-1)), said.at(-1));

  ctx.room.rec().it['o:desklamp'].bx = { in: 1, m: 2 };
  ctx.room.open('box');
  assert.deepEqual(tabs(), ['My room', 'The box', 'Looks', 'Albums']);
  assert.ok(ctx.cards.node.querySelector('[aria-label="Take out Desk lamp"]'), 'the lamp is in the box');
  assert.equal(ctx.room.box.element.classList.contains('open'), true, 'the lid stays open on the box tab');

  ctx.room.open('back');
  const normal = [...ctx.cards.node.querySelectorAll('button')].find((b) => b.textContent === 'All normal size');
  normal.click();
  assert.equal(said.at(-1), 'Done. All 2 things are back to their normal size.');
  assert.equal(JSON.parse(ctx.store.get('room')).it['o:plant'].sz.v, 1);
});

test('in a page: a present is held or kept beside the bot; growing things carry the legend, the unbuilt kit a dimmed launch', () => {
  const room = emptyRoom();
  const out = { bx: { in: 0, m: 1 } };
  room.it = {
    't:mug': { k: 'thing', o: 'mug', t: 1, ...out },
    't:moon': { k: 'thing', o: 'moon', t: 1, ...out },
    'o:plant': { k: 'obj', o: 'plant', t: 1, ...out },
    'o:kit': { k: 'obj', o: 'kit', t: 1, ...out },
  };
  room.gr.kit = { d: ['2025-12-01', '2025-12-02', '2025-12-03'] };
  const things = [{ id: 'a1', kind: 'mug' }, { id: 'a2', kind: 'moon' }];
  const { ctx, fake } = started({ standIn: false, initial: { 'quorins.adult': 'yes', 'quorins.room': JSON.stringify(room), 'quorins.things': JSON.stringify(things) } });
  fake.clock.advance(2000);
  const bot = ctx.bot.name;
  const buttons = () => [...ctx.cards.node.querySelectorAll('button')];
  for (const [id, label] of [['t:mug', `${bot}, hold it`], ['t:moon', `Keep it beside ${bot}`]]) {
    ctx.room.cards.openThingCard(id);
    assert.ok(buttons().some((b) => b.textContent === label), `${id}: ${buttons().map((b) => b.textContent).join(' | ')}`);
    assert.equal(ctx.room.actionsOf(id).find((a) => a.key === 'own')?.label, label, `${id} in the thing menu`);
  }
  ctx.room.cards.openThingCard('o:plant');
  assert.match(ctx.cards.node.textContent, /A seed, just planted/, 'the growing thing\'s own card');
  assert.ok(ctx.cards.node.querySelector('.room-legend'), 'with the legend');

  ctx.room.cards.openThingCard('o:kit');
  const launch = ctx.cards.node.querySelector('.room-legend button[data-key="own"]');
  assert.equal(launch.textContent, 'Launch it');
  launch.click();
  assert.equal(launch.dataset.tip, 'Launch it, once the rocket is built', 'dimmed: it tells why');
  assert.ok(ctx.cards.node, 'a dimmed action keeps the card');
});
