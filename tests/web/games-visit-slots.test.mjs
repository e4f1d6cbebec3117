// The ring's "RPS" and "Four" (the same starts as the launcher words and the room's game things)
// with the real games and the real visit play: with a friend's bot visiting they ask that friend
// over the relay instead of starting a game with the bot; a website's bot has no games.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { joinVisits } from './support/visitPages.mjs';
import { createFeatures } from '../../web/js/ui/features.js';
import { createGames } from '../../web/js/play/games.js';
import { MATCH_LINES } from '../../web/js/play/visit-games.js';
import { SITE_ID } from '../../web/js/friends/display.js';

/** A main page with the games and the visit play; `visitor` ({id, name, bot}) is here when given. */
function page(visitor = null) {
  const ctx = makeCtx({ width: 1600, height: 900 });
  const sent = [];
  ctx.friends = {
    list: new Map([['f1', { id: 'f1', bot: 'zap', look: { name: 'Zippy' }, online: true }]]),
    send: (m) => { sent.push(m); return true; },
    take() {},
  };
  createFeatures(ctx);
  joinVisits(ctx, 'Dez', 'pip', { visit: { showTurn: () => false } });
  createGames(ctx);
  if (visitor) ctx.visitor = { wear: {}, leaving: false, say() {}, ...visitor };
  const stand = () => ctx.ui.querySelector('.four-stand');
  return { ctx, sent, stand };
}

test("with a friend's bot visiting, RPS and Four ask that friend and start nothing with the bot", () => {
  const rows = [
    ['rps', { t: 'battle', s: 'ask' }, MATCH_LINES.battleAsk('Zippy')],
    ['four', { t: 'four', s: 'ask' }, MATCH_LINES.fourAsk('Zippy')],
  ];
  for (const [slot, ask, line] of rows) {
    const { ctx, sent, stand } = page({ id: 'f1', name: 'Zippy', bot: 'zap' });
    ctx.useFeature(slot);
    assert.deepEqual(sent, [ask], slot);
    assert.equal(ctx.said.at(-1), line, slot);
    assert.deepEqual([ctx.battle, stand(), ctx.cards.isOpen()], [null, null, false], `${slot}: no game with the bot`);
    assert.ok(ctx.visitPlay.games.invited(), `${slot}: the invitation waits for the answer`);
  }
});

test("a website's bot has no games: RPS is not played during its visit, Four is the person's own board", () => {
  const site = { id: SITE_ID, name: 'Helper', bot: 'nori', site: true };
  const rps = page(site);
  rps.ctx.useFeature('rps');
  assert.deepEqual([rps.sent, rps.ctx.battle, rps.ctx.cards.isOpen()], [[], null, false]);
  const four = page(site);
  four.ctx.useFeature('four');
  assert.deepEqual(four.sent, []);
  assert.ok(four.stand() && !four.stand().classList.contains('remote'), 'a board with the bot');
});

test('without a visit they are the games with the bot', () => {
  const { ctx, sent, stand } = page();
  ctx.useFeature('rps');
  assert.ok(ctx.battle && ctx.cards.node.classList.contains('battle'));
  ctx.cards.closeCard();
  ctx.useFeature('four');
  assert.ok(stand() && !stand().classList.contains('remote'));
  assert.deepEqual(sent, []);
});
