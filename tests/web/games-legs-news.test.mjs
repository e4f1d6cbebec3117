// The Little Legs news as the games are built: the content file's line under "little-legs" (kept by
// the real seasons) is said once the person asked for more, once per text, and never used up
// while the bot is busy.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { createSeasons } from '../../web/js/play/seasons.js';
import { createGames } from '../../web/js/play/games.js';
import { LEGS } from '../../web/js/play/legs.js';

const lines = (more) => JSON.stringify(more);

function page(stored) {
  const ctx = makeCtx({ initial: Object.fromEntries(Object.entries(stored).map(([k, v]) => [`quorins.${k}`, v])) });
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  createSeasons(ctx);
  const said = [];
  ctx.botSay = (line, secs) => { said.push([line, secs]); };
  ctx.bubble = { t: 0 };
  ctx.pet = { hidden: false, feel() {}, queueAll() {} };
  createGames(ctx);
  return { ctx, said };
}

test("the content file's Little Legs line is said once per text, after the person asked for more", () => {
  const { ctx, said } = page({ legsMore: 'yes', moreLines: lines({ 'little-legs': 'Little Legs has a second door now!', other: 'Not this one.' }) });
  ctx.fake.clock.advance(LEGS.newsFirstMs);
  assert.deepEqual(said, [['Little Legs has a second door now!', 6]]);
  ctx.fake.clock.advance(LEGS.newsEveryMs);
  assert.equal(said.length, 1, 'the same text is not said again');
  ctx.store.set('moreLines', lines({ 'little-legs': 'The run got longer.' }));
  ctx.fake.clock.advance(LEGS.newsEveryMs);
  assert.deepEqual(said.at(-1), ['The run got longer.', 6]);
});

test('a line that comes while a card is open waits for the next hour; without "legsMore" nothing is said', () => {
  const busy = page({ legsMore: 'yes', moreLines: lines({ 'little-legs': 'New things on the way!' }) });
  busy.ctx.cards.openCard('test');
  busy.ctx.fake.clock.advance(LEGS.newsFirstMs);
  assert.deepEqual(busy.said, []);
  busy.ctx.cards.closeCard();
  busy.ctx.fake.clock.advance(LEGS.newsEveryMs);
  assert.deepEqual(busy.said, [['New things on the way!', 6]]);

  const quiet = page({ moreLines: lines({ 'little-legs': 'New things on the way!' }) });
  quiet.ctx.fake.clock.advance(LEGS.newsFirstMs + LEGS.newsEveryMs);
  assert.deepEqual(quiet.said, []);
  assert.equal(quiet.ctx.seasons.more('little-legs'), 'New things on the way!', 'still there for later');
});
