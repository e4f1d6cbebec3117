// The games as the start builds them, on a page with the card frame, the ring, the launcher and
// the chat turn: the chat's game requests, the launcher words, the ring's Play items and the room.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createRing } from '../../web/js/ui/ring.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { createLogs } from '../../web/js/ui/logs.js';
import { createCrisis } from '../../web/js/chat/crisis.js';
import { createTurn } from '../../web/js/chat/turn.js';
import { createChatPanel } from '../../web/js/chat/panel.js';
import { createGames, joinGamesRoom } from '../../web/js/play/games.js';
import { FOUR_LINES } from '../../web/js/play/four.js';
import { REQUEST_LINES } from '../../web/js/play/scores.js';
import { RPS_LINES } from '../../web/js/play/rps.js';

function page() {
  const ctx = makeCtx({ width: 1600, height: 900 });
  ctx.viewWidth = 1600;
  ctx.viewHeight = 900;
  ctx.bot = { name: 'Dez', body: '#60A5FA' };
  ctx.botRect = { x: 300, y: 700, w: 100, h: 200 };
  createLogs(ctx);
  createCards(ctx);
  createMenus(ctx);
  createRing(ctx);
  createFeatures(ctx);
  const said = [];
  ctx.say = (text) => { said.push(text); ctx.noteTalk?.('bot', text); };
  ctx.bubble = { t: 0 };
  ctx.pet = { queued: [], x: 350, y: 0, mode: 'idle', queueAll(a) { this.queued.push(...a); }, has: () => true, poke() {}, feel() {}, do() {} };
  ctx.memory = { note() {}, moment() {} };
  createCrisis(ctx);
  createTurn(ctx);
  createChatPanel(ctx);
  const games = createGames(ctx);
  return { ctx, said, games };
}

const settle = async (n = 30) => { for (let i = 0; i < n; i++) await Promise.resolve(); };

test('"let\'s play four in a row" in chat starts four in a row', async () => {
  const { ctx, said } = page();
  await ctx.chatTurn("let's play four in a row");
  assert.ok(REQUEST_LINES.four.includes(said[0]), said[0]);
  assert.equal(ctx.ui.querySelector('.four-stand'), null, 'the game starts a moment after the line');
  ctx.fake.clock.advance(600);
  await settle();
  const stand = ctx.ui.querySelector('.four-stand');
  assert.ok(stand);
  assert.ok(FOUR_LINES.fresh.includes(said.at(-1)));
  assert.equal(stand.querySelectorAll('.col').length, 7);
  assert.equal(ctx.playing(), true);
  // The frame loop places the stand beside the bot, towards the middle.
  ctx.placeFourStand();
  assert.equal(stand.style.left, '414px');
});

test('the ring\'s Play items and the "games" word open the games; the room\'s game things play', async () => {
  const { ctx, said } = page();
  ctx.useFeature('games');
  const labels = [...ctx.ring.node.querySelectorAll('.petal span')].map((s) => s.textContent);
  assert.deepEqual(labels, ['Ball', 'Little Legs', 'RPS', 'Four']);
  [...ctx.ring.node.querySelectorAll('.petal')].find((b) => b.textContent === 'RPS').click();
  assert.ok(RPS_LINES.start.includes(said.at(-1)));
  assert.ok(ctx.battle);
  assert.ok(ctx.cards.node.classList.contains('battle'));

  const seams = new Map();
  const room = {
    rec: () => ({ it: { 'g:four': { k: 'game', o: 'four' }, 'sc:ball': { k: 'score', o: 'ball' } } }),
    provide: (k, parts) => seams.set(k, parts),
    provided: (k) => seams.get(k) ?? null,
  };
  joinGamesRoom(ctx, room);
  ctx.cards.closeCard();
  seams.get('game').own('g:four');
  assert.ok(ctx.ui.querySelector('.four-stand'));
  seams.get('score').own('sc:ball');
  assert.equal(ctx.game?.kind, 'ball');
  assert.ok(ctx.ui.querySelector('.pill.game .count'));
});
