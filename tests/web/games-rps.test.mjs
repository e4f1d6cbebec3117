import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { BEATS, MOVES, RPS, RPS_LINES, createRps, matchResult, outcome } from '../../web/js/play/rps.js';

test('boop beats spin, spin beats dodge, dodge beats boop; a match ends at 2 wins or after round 5', () => {
  assert.deepEqual(MOVES.map((a) => MOVES.map((b) => outcome(a, b))), [
    // boop, dodge, spin
    [0, -1, 1],
    [1, 0, -1],
    [-1, 1, 0],
  ]);
  const cases = [
    [{ you: 1, bot: 1, round: 2 }, null],
    [{ you: 2, bot: 0, round: 2 }, 'y'],
    [{ you: 1, bot: 2, round: 4 }, 'b'],
    [{ you: 1, bot: 0, round: 5 }, 'y'],
    [{ you: 0, bot: 0, round: 5 }, 'd'],
    [{ you: 1, bot: 1, round: 5 }, 'd'],
  ];
  for (const [m, want] of cases) assert.equal(matchResult(m), want, JSON.stringify(m));
});

function page({ energy = 80 } = {}) {
  const ctx = makeCtx({ width: 1600, height: 900 });
  ctx.viewWidth = 1600;
  ctx.viewHeight = 900;
  ctx.bot = { name: 'Dez', body: '#60A5FA' };
  ctx.cond = { state: { energy }, did() {} };
  createCards(ctx);
  const said = [];
  const scores = [];
  ctx.botSay = (line) => { said.push(line); };
  const rps = createRps(ctx, { countScore: (g, who) => scores.push([g, who]) });
  const card = () => ctx.ui.querySelector('.card.battle');
  return { ctx, rps, said, scores, card };
}

test('a person who never clicks gets a random move when the 10 s run out', () => {
  const { ctx, rps, said, card } = page();
  assert.equal(rps.start(), true);
  assert.ok(RPS_LINES.start.includes(said[0]));
  assert.equal(ctx.battle?.round, 1);
  ctx.fake.clock.advance(RPS.round - 100);
  assert.equal(rps.state().pickYou, null);
  assert.equal(card().querySelector('.timer i').style.width, '10%');
  ctx.fake.clock.advance(200);
  assert.ok(MOVES.includes(rps.state().pickYou));
  assert.equal(card().querySelector('.moves').hidden, true);
  ctx.fake.clock.advance(RPS.reveal);
  assert.equal(card().querySelectorAll('.arena .hand img').length, 2);
  ctx.fake.clock.advance(RPS.next);
  assert.equal(rps.state().round, 2, 'the next round began');
});

test('after five rounds the higher score wins even at 1 to 0', () => {
  const { ctx, rps, scores, card } = page();
  rps.start();
  const beat = (move) => MOVES.find((m) => BEATS[m] === move);
  for (let round = 1; round <= 5; round++) {
    const { pickBot } = rps.state();
    const mine = round === 1 ? beat(pickBot) : pickBot;
    card().querySelector(`.moves button[data-move="${mine}"]`).click();
    ctx.fake.clock.advance(RPS.next);
  }
  assert.equal(rps.state().done, 'y');
  assert.deepEqual([rps.state().you, rps.state().bot], [1, 0]);
  assert.deepEqual(scores, [['rps', 'y']]);
  assert.equal(card().querySelector('.rps-line').textContent, 'You win!');
  assert.equal(card().querySelectorAll('.crown').length, 1);
  // "Done" ends the match and lets the bot go.
  [...card().querySelectorAll('button')].find((b) => b.textContent === 'Done').click();
  assert.equal(ctx.battle, null);
  assert.equal(ctx.cards.isOpen(), false);
});

test('closing the card mid-match ends it; a sleepy bot asks first', () => {
  const { ctx, rps } = page();
  rps.start();
  ctx.cards.closeCard();
  assert.equal(ctx.battle, null);
  assert.equal(rps.running(), false);
  ctx.fake.clock.advance(RPS.round * 2);
  assert.equal(ctx.cards.isOpen(), false, 'no timer of the closed match reopens anything');

  const sleepy = page({ energy: 20 });
  assert.equal(sleepy.rps.start(), true);
  assert.ok(sleepy.ctx.cards.node.classList.contains('sleepy'));
  assert.equal(sleepy.ctx.cards.node.querySelector('h3').textContent, 'Dez is sleepy.');
  assert.equal(sleepy.said.at(-1), RPS_LINES.nap);
  assert.equal(sleepy.ctx.battle, null);
  [...sleepy.ctx.cards.node.querySelectorAll('button')].find((b) => b.textContent === 'Play anyway').click();
  assert.equal(sleepy.ctx.battle?.round, 1);
});
