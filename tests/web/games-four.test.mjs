import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx, seededRandom } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import {
  BOT, COLS, FOUR_LINES, YOU, chooseColumn, cleanGrid, countOf, createFour, drop, emptyGrid, readStored, placeStand, standSpot, winCells,
} from '../../web/js/play/four.js';

// A grid from columns written bottom up: 'y' the person, 'b' the bot.
const gridOf = (...cols) => {
  const g = emptyGrid();
  cols.forEach((c, i) => { g[i] = [...c].map((ch) => (ch === 'y' ? YOU : BOT)); });
  return g;
};

test('four in a line wins across, up and on both diagonals, counted both ways from the new piece', () => {
  const cases = [
    // [what, grid before, column of the last piece, who, winning cells]
    ['across, the new piece in the middle', gridOf('y', 'y', '', 'y'), 2, YOU, [[2, 0], [3, 0], [1, 0], [0, 0]]],
    ['up', gridOf('', '', 'bbb'), 2, BOT, [[2, 3], [2, 2], [2, 1], [2, 0]]],
    ['rising diagonal, the new piece at its top', gridOf('y', 'by', 'bby', 'bbb'), 3, YOU, [[3, 3], [2, 2], [1, 1], [0, 0]]],
    ['falling diagonal, the new piece at its bottom', gridOf('bbby', 'bby', 'by', ''), 3, YOU, [[3, 0], [2, 1], [1, 2], [0, 3]]],
  ];
  for (const [what, grid, c, who, cells] of cases) {
    const r = drop(grid, c, who);
    assert.deepEqual(winCells(grid, c, r), cells, what);
  }
  // Three in a line and a gap is no win.
  const g = gridOf('y', 'y', 'y', '', 'y');
  assert.equal(winCells(g, 4, 0), null);
});

test('the bot takes its own win first, else blocks the person, else keeps off a column that hands the person a win', () => {
  const cases = [
    ['both can win: the bot wins', gridOf('bbb', 'yyy'), 0],
    ['the person would win across: blocked', gridOf('', 'y', 'y', 'y', 'b', 'b'), 0],
    ['the person would win up: blocked', gridOf('b', 'b', '', '', '', 'yyy'), 5],
  ];
  for (const [what, grid, want] of cases) {
    for (let seed = 1; seed <= 5; seed++) assert.equal(chooseColumn(grid, BOT, seededRandom(seed)), want, `${what} (seed ${seed})`);
  }
  // Yellow holds the second row from column 1 to 3: a bot piece in column 0 or 4 lets yellow
  // finish the row on top of it.
  const risky = gridOf('', 'by', 'yy', 'by');
  const seen = new Set();
  for (let seed = 1; seed <= 40; seed++) seen.add(chooseColumn(risky, BOT, seededRandom(seed)));
  assert.ok(!seen.has(0) && !seen.has(4), `chose ${[...seen]}`);
  // Choosing for the person is the same with the colours swapped.
  assert.equal(chooseColumn(gridOf('bbb', 'yyy'), YOU, seededRandom(1)), 1);
});

test('a stored grid is cleaned: 7 columns, at most 6 pieces, only 1 and -1', () => {
  const cases = [
    ['not a list', 'x', emptyGrid()],
    ['long columns cut, numbers signed, others dropped', [[1, 1, 1, 1, 1, 1, 1, 1], [-3, 'y', null, 2], 'col'], [[1, 1, 1, 1, 1, 1], [-1, 1], [], [], [], [], []]],
    ['extra columns dropped', Array.from({ length: 9 }, () => [1]), Array.from({ length: COLS }, () => [1])],
  ];
  for (const [what, raw, want] of cases) assert.deepEqual(cleanGrid(raw), want, what);
  const stored = (grid) => readStored(JSON.stringify({ grid, turn: 1 }));
  assert.equal(readStored('{'), null);
  assert.equal(stored([]), null, 'an empty board is no game');
  assert.equal(stored([[1, 1, 1, 1]]), null, 'a won board is no game to finish');
  assert.equal(stored([[1, -1], [-1, 1], [1, -1], [1]]).botFirst, true, '4 yellow and 3 bot: the bot moves');
  assert.equal(stored([[1, -1], [1, -1]]).botFirst, false, 'as many each: the person moves');
});

test('the stand stands beside the bot on the side towards the middle, else on the other side, inside the view', () => {
  const view = { w: 270, h: 260, viewWidth: 1600, viewHeight: 900, mid: 800 };
  const cases = [
    ['left of the middle: to its right', { x: 300, y: 700, w: 100, h: 200 }, 414, 632],
    ['right of the middle: to its left', { x: 1000, y: 700, w: 100, h: 200 }, 716, 632],
    ['at the right edge facing the middle', { x: 1500, y: 700, w: 100, h: 200 }, 1216, 632],
    ['at the left edge, towards the middle', { x: 0, y: 700, w: 100, h: 200 }, 114, 632],
  ];
  for (const [what, bot, left, top] of cases) assert.deepEqual(standSpot({ ...view, bot }), { left, top }, what);
  assert.deepEqual(standSpot({ ...view, bot: { x: 300, y: 700, w: 100, h: 200 }, away: true }), { left: 1322, top: 632 }, 'away: bottom right');
});

test('the stand keeps its place through small shifts of the bot and while the pointer is on it', () => {
  const ctx = makeCtx({ width: 1600, height: 900 });
  Object.assign(ctx, { viewWidth: 1600, viewHeight: 900, primaryCentre: () => 800 });
  const node = ctx.el('div', 'four-stand');
  const at = () => [node.style.left, node.style.top];
  const botAt = (x) => { ctx.botRect = { x, y: 700, w: 100, h: 200 }; placeStand(ctx, node, false); };
  botAt(300);
  assert.deepEqual(at(), ['414px', '632px']);
  botAt(310); // the head turned: within the calm
  assert.deepEqual(at(), ['414px', '632px']);
  ctx.pointer = { x: 414 + 135, y: 632 + 100 }; // on the stand
  botAt(340);
  assert.deepEqual(at(), ['414px', '632px']);
  ctx.pointer = { x: 0, y: 0 };
  botAt(340);
  assert.deepEqual(at(), ['454px', '632px']);
});

// A page with the card frame and the four-in-a-row game; what the bot says and the scores are kept.
function page(initial = {}) {
  const ctx = makeCtx({ width: 1600, height: 900, initial: Object.fromEntries(Object.entries(initial).map(([k, v]) => [`quorins.${k}`, v])) });
  ctx.viewWidth = 1600;
  ctx.viewHeight = 900;
  ctx.botRect = { x: 300, y: 700, w: 100, h: 200 };
  ctx.bot = { name: 'Dez', body: '#60A5FA' };
  createCards(ctx);
  const said = [];
  const scores = [];
  ctx.botSay = (line) => { said.push(line); };
  const four = createFour(ctx, { countScore: (g, who) => scores.push([g, who]) });
  const stand = () => ctx.ui.querySelector('.four-stand');
  const column = (c) => stand().querySelectorAll('.col')[c];
  return { ctx, four, said, scores, stand, column };
}

const stored = (ctx) => { const t = ctx.store.get('fourGame'); return t ? JSON.parse(t) : null; };

test('a stored game with 4 yellow and 3 bot pieces resumes with the bot to move', () => {
  const grid = [[], [-1], [1, -1], [1, -1], [1], [], [1]];
  const { ctx, four, said, stand } = page({ fourGame: JSON.stringify({ grid, turn: 1 }) });
  assert.equal(four.start(), true);
  assert.ok(FOUR_LINES.resume.includes(said[0]));
  assert.equal(stand().querySelectorAll('i.you').length, 4);
  assert.equal(stand().querySelector('.turn').textContent, 'Dez is thinking');
  ctx.fake.clock.advance(1200);
  const g = four.state().grid;
  assert.equal(countOf(g, BOT), 4);
  // Yellow threatens the bottom row at column 5 (columns 2 to 4 and 6 around it): the bot blocked it.
  assert.deepEqual(g[5], [-1]);
  assert.equal(four.state().turn, YOU);
  assert.equal(stand().querySelector('.turn').textContent, 'Your turn');
  assert.deepEqual(stored(ctx).grid, g);
});

test('a game with the person: moves are stored, a win clears the store, counts the score and offers Again', () => {
  const { ctx, four, said, scores, stand, column } = page();
  four.start();
  assert.ok(FOUR_LINES.fresh.includes(said[0]));
  // The bot cannot stop two open ends: yellow builds the bottom row from the middle.
  let moves = 0;
  while (!four.state().over && moves < 21) {
    const g = four.state().grid;
    const win = [0, 1, 2, 3, 4, 5, 6].find((c) => { const t = g.map((x) => x.slice()); const r = drop(t, c, YOU); return r >= 0 && winCells(t, c, r); });
    const c = win ?? [3, 2, 4, 1, 5, 0, 6].find((k) => g[k].length < 6);
    column(c).click();
    moves += 1;
    if (!four.state().over) {
      assert.deepEqual(stored(ctx).grid, four.state().grid, 'kept after the person\'s move');
      ctx.fake.clock.advance(1200);
    }
  }
  const over = four.state().over;
  assert.ok(over, 'the game ended');
  assert.equal(ctx.store.get('fourGame'), '');
  assert.deepEqual(scores, [['four', over.who === YOU ? 'y' : over.who === BOT ? 'b' : 'd']]);
  assert.equal(stand().querySelectorAll('i.win').length >= (over.who ? 4 : 0), true);
  const again = stand().querySelector('.later');
  assert.ok(again.classList.contains('again'));
  assert.ok([...stand().querySelectorAll('.col')].every((b) => b.disabled));
  again.click();
  assert.equal(countOf(four.state().grid, YOU) + countOf(four.state().grid, BOT), 0);
});

test('"Finish later" keeps the game and closes the stand; a move on a solo game takes yellow', () => {
  const { ctx, four, said, stand, column } = page();
  four.start();
  column(3).click();
  ctx.fake.clock.advance(1200);
  const kept = four.state().grid;
  stand().querySelector('.later').click();
  assert.equal(stand(), null);
  assert.ok(FOUR_LINES.later.includes(said.at(-1)));
  assert.deepEqual(stored(ctx).grid, kept);
  assert.equal(four.start({ solo: true }), false, 'no solo game while one waits');

  const other = page();
  assert.equal(other.four.start({ solo: true }), true);
  assert.ok(other.stand().classList.contains('solo'));
  other.ctx.fake.clock.advance(2000);
  const before = countOf(other.four.state().grid, YOU) + countOf(other.four.state().grid, BOT);
  assert.equal(before, 1, 'the bot played yellow itself');
  other.column(0).click();
  assert.equal(other.four.state().solo, false);
  assert.ok(FOUR_LINES.joined.includes(other.said.at(-1)));
  assert.equal(other.stand().classList.contains('solo'), false);
});
