import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import {
  ASK_LINES, OFFERS, createScores, favouriteOf, gameRequest, readLikes, scoreLine, weightOf,
} from '../../web/js/play/scores.js';

const HOUR = 3600e3;
const fixed = (...values) => { let i = 0; return () => values[Math.min(i++, values.length - 1)]; };

test('the line after a result: a lead taken, else where it stands when the chance holds; none for ball', () => {
  const cases = [
    // [what, game, before, who, random values, line]
    ['ball never', 'ball', { y: 3, b: 3, d: 0 }, 'y', [0], ''],
    ['a first game is too early', 'four', { y: 0, b: 0, d: 0 }, 'y', [0], ''],
    ['the person takes the lead', 'four', { y: 1, b: 1, d: 0 }, 'y', [0], 'You just took the lead! 2 to 1.'],
    ['the bot takes the lead', 'rps', { y: 2, b: 2, d: 1 }, 'b', [0.6], '3 to 2, me. I\'m ahead now!'],
    ['already ahead, the chance holds', 'four', { y: 2, b: 0, d: 0 }, 'y', [0.1, 0], "That's 3 to 0 for you now."],
    ['the bot ahead after a draw', 'four', { y: 1, b: 3, d: 0 }, 'd', [0.2, 0.9], '3 to 1. Just saying.'],
    ['tied after a draw', 'rps', { y: 2, b: 2, d: 0 }, 'd', [0.3, 0], 'All square, 2 each.'],
    ['already ahead, the chance fails', 'four', { y: 2, b: 0, d: 0 }, 'y', [0.5], ''],
    ['drawn level is no lead', 'four', { y: 1, b: 2, d: 0 }, 'y', [0.9], ''],
  ];
  for (const [what, game, before, who, values, line] of cases) {
    const after = { ...before, [who]: before[who] + 1 };
    assert.equal(scoreLine(game, before, after, who, fixed(...values)), line, what);
  }
});

test('the favourite needs 4 points and 1.5 times the second game\'s', () => {
  const cases = [
    [{ four: { p: 4 } }, 'four'],
    [{ four: { p: 3 } }, ''],
    [{ four: { p: 4 }, rps: { p: 3 } }, ''],
    [{ four: { p: 5, yes: 1 }, rps: { p: 4 } }, 'four'],
    [{ ball: { p: 6, no: 3 }, rps: { p: 1 } }, ''],
    [{ rps: { p: 3, yes: 3 }, ball: { p: 2, yes: 3 } }, ''],
    [{ rps: { p: 3, yes: 3 }, ball: { p: 2, yes: 2, no: 1 } }, 'rps'],
  ];
  for (const [raw, want] of cases) assert.equal(favouriteOf(readLikes(JSON.stringify(raw))), want, JSON.stringify(raw));
  // Weights: plays count up to 10, answers count, the bot's own favourite adds 1 (2 for a solo game).
  const likes = readLikes(JSON.stringify({ four: { p: 20, yes: 1 }, rps: { no: 5 } }));
  assert.equal(weightOf('four', likes, 'zap'), 1 + 3 + 0.6);
  assert.equal(weightOf('rps', likes, 'zap'), 0.25 + 1);
  assert.equal(weightOf('rps', likes, 'zap', true), 0.25 + 2);
});

test('game requests in chat', () => {
  const cases = [
    ["let's play four in a row", 'four'],
    ['wanna play connect four?', 'four'],
    ['four in a row', ''],
    ['up for rock paper scissors?', 'rps'],
    ['Rock, paper, scissors game!', 'rps'],
    ['play catch with me', 'ball'],
    ['can we play with the ball', 'ball'],
    ['ball game', 'ball'],
    ['keep the ball up', 'ball'],
    ['I saw a ball today', ''],
    ["let's play four in a row now please, I have been waiting all day long", ''],
  ];
  for (const [line, want] of cases) assert.equal(gameRequest(line), want, line);
});

// A page with a room of game things and an idle bot; questions are answered by `answer`.
function page({ games = ['ball'], answer = null, card = null } = {}) {
  const ctx = makeCtx({ width: 1600, height: 900 });
  const it = Object.fromEntries(games.map((g) => [`g:${g}`, { k: 'game', o: g }]));
  if (card) it['sc:four'] = { k: 'score', o: 'four', sc: card };
  const scored = [];
  ctx.room = { rec: () => ({ it }), rectOf: () => null, box: { scored: (g, sc) => scored.push([g, sc]) } };
  ctx.pet = { mode: 'idle', idleFor: 30, hidden: false, feel() {} };
  ctx.bot = { name: 'Dez' };
  ctx.botKey = () => 'juno';
  const asked = [];
  const said = [];
  const moments = [];
  ctx.botAsk = async (text, choices, secs) => { asked.push({ text, choices, secs }); return typeof answer === 'function' ? answer() : answer; };
  ctx.botSay = (line) => said.push(line);
  ctx.memory = { moment: (key, text) => moments.push([key, text]) };
  const played = { start: [], solo: [] };
  const scores = createScores(ctx, {
    play: () => ({ start: (g) => played.start.push(g), solo: (g) => played.solo.push(g), fourStored: () => false, board: () => false }),
  });
  ctx.random = () => 0.01; // the minute's chance holds and the ask wins the even chance
  const tick = async () => { await scores.offerTick(); for (let i = 0; i < 5; i++) await Promise.resolve(); };
  return { ctx, scores, asked, said, moments, played, scored, tick };
}

test('at most 2 offers are asked a day; the next day asks again', async () => {
  const { ctx, asked, tick } = page();
  for (let i = 0; i < 5; i++) { await tick(); ctx.fake.clock.advance(OFFERS.every); }
  assert.equal(asked.length, 2);
  assert.deepEqual(asked[0].choices, [ASK_LINES.yes, ASK_LINES.no]);
  assert.equal(asked[0].secs, 30);
  ctx.fake.clock.advance(24 * HOUR);
  await tick();
  assert.equal(asked.length, 3);
});

test('no offer within 3 hours of a "Not now"; "Let\'s play" starts the game and counts as a yes', async () => {
  const { ctx, asked, said, played, tick } = page({ answer: ASK_LINES.no });
  await tick();
  assert.equal(asked.length, 1);
  assert.ok(ASK_LINES.declined.includes(said.at(-1)));
  assert.deepEqual(readLikes(ctx.store.get('gameLikes')).ball, { p: 0, yes: 0, no: 1 });
  ctx.fake.clock.advance(3 * HOUR - 60000);
  await tick();
  assert.equal(asked.length, 1);
  ctx.fake.clock.advance(2 * 60000);
  const yes = page({ answer: ASK_LINES.yes });
  await yes.tick();
  yes.ctx.fake.clock.advance(OFFERS.startAfter);
  assert.deepEqual(yes.played.start, ['ball']);
  assert.equal(readLikes(yes.ctx.store.get('gameLikes')).ball.yes, 1);
  await tick();
  assert.equal(asked.length, 2, 'asked again after 3 hours');
});

test('the bot plays at most 3 solo games a day, never ball', async () => {
  const { ctx, asked, played, tick } = page({ games: ['ball', 'rps'] });
  ctx.store.set('gameNo', String(ctx.clock.now())); // asking is not allowed now
  for (let i = 0; i < 6; i++) { await tick(); ctx.fake.clock.advance(OFFERS.every); }
  assert.deepEqual(played.solo, ['rps', 'rps', 'rps']);
  assert.equal(asked.length, 0);
});

test('a counted result: the larger of record and score card, plus one, stored, shown on the card and remembered', () => {
  const { ctx, scores, scored, moments, said } = page({ card: { b: 4, y: 1, d: 0 } });
  ctx.store.set('gameScore', JSON.stringify({ four: { b: 2, y: 3, d: 1 } }));
  ctx.random = () => 0.9; // no chance line
  const after = scores.countScore('four', 'y');
  assert.deepEqual(after, { b: 4, y: 4, d: 1 });
  assert.deepEqual(JSON.parse(ctx.store.get('gameScore')).four, { b: 4, y: 4, d: 1 });
  assert.deepEqual(scored, [['four', { b: 4, y: 4, d: 1 }]]);
  assert.deepEqual(moments, [['score:four', "Their four in a row score with Dez: they've won 4, Dez has won 4, 1 draws"]]);
  assert.equal(readLikes(ctx.store.get('gameLikes')).four.p, 1);
  // Drawn level is no lead and the chance failed: nothing is said.
  ctx.fake.clock.advance(OFFERS.lineAfter);
  assert.deepEqual(said, []);
  scores.countScore('four', 'y');
  ctx.chat = { isOpen: () => false };
  ctx.fake.clock.advance(OFFERS.lineAfter);
  assert.deepEqual(said, ["5 to 4. You're ahead now!"]);
});

test('a new favourite is stored and remembered once', () => {
  const { ctx, scores, moments } = page();
  for (let i = 0; i < 5; i++) scores.countPlayed('rps');
  assert.equal(ctx.store.get('favGame'), 'rps');
  assert.equal(scores.favouriteGame(), 'rps');
  assert.deepEqual(moments, [['fav-game', 'Their favourite game with Dez is rock, paper, scissors']]);
});
