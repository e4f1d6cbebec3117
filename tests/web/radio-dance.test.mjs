// The bot dancing to the radio: the listening thresholds, the fixed order of moves a bot learns
// (music moves first), one move a day at most, only while a music station plays and the bot is
// free, and the new move shown with its line at the next dance.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { danceMoves } from '../../web/js/bot/moves.js';
import { RADIO_MOVE_LINES, beatOf, createRadioDance, fnv1a, learnMinutes, radioOrder, readListen } from '../../web/js/play/radio-dance.js';

test('thresholds and the order of moves', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6, 7].map(learnMinutes), [15, 45, 90, 150, 240, 360, 510, 660]);
  assert.equal(fnv1a(''), 0x811c9dc5);
  assert.equal(fnv1a('a'), 0xe40c292c);
  const order = radioOrder('pip');
  const music = Object.keys(danceMoves).filter((id) => danceMoves[id].music);
  assert.deepEqual(new Set(order.slice(0, music.length)), new Set(music), 'music moves first');
  assert.equal(order.includes('groove'), false);
  assert.deepEqual(radioOrder('pip'), order, 'fixed for a bot');
  assert.notDeepEqual(radioOrder('zap'), order);
  const b = beatOf('some-station');
  assert.ok(b >= 1.45 && b < 2.05);
  assert.deepEqual(readListen('{"secs":-1,"n":2.5,"day":7}'), { secs: 0, n: 0, day: '' });
});

function dancePage({ playing = true } = {}) {
  const ctx = makeCtx();
  const known = new Set();
  const learned = [];
  const moments = [];
  const said = [];
  const danced = [];
  ctx.botKey = () => 'pip';
  ctx.bot = { name: 'Pip' };
  ctx.cond = { knows: (m) => known.has(m), learn: (m, from) => { known.add(m); learned.push([m, from]); return true; }, temper: { play: 0.5 } };
  ctx.memory = { moment: (k, t) => moments.push([k, t]) };
  ctx.botSay = (line) => said.push(line);
  ctx.pet = {
    hidden: false, mode: 'idle', busy: false, shooT: 0, gentle: false, listening: false, thinking: false, y: 0,
    hookValue: () => 'playful',
    dance: (m, steps) => danced.push([m, steps]), do: (a) => danced.push([a]),
  };
  const state = { playing };
  const dance = createRadioDance(ctx, { music: { music: () => state.playing, station: () => ({ stationuuid: 'fm' }) } });
  /** Runs the frame loop for `secs` of frame time (0.25 s frames). */
  const run = (secs) => { for (let t = 0; t < secs; t += 0.25) { ctx.fake.clock.advance(250); dance.tick(0.25); } };
  return { ctx, dance, run, learned, moments, said, danced, state, known };
}

test('15 minutes of music teach the first move in the order, once a day; the next dance shows it with its line', () => {
  const p = dancePage();
  p.run(15 * 60 - 30);
  assert.deepEqual(p.learned, []);
  p.run(40);
  const first = radioOrder('pip')[0];
  assert.deepEqual(p.learned, [[`dance:${first}`, 'the radio']]);
  assert.equal(p.moments[0][0], `radio:pip:dance:${first}`);
  assert.match(p.moments[0][1], /^Pip picked up .+ from the radio while we listened$/);
  assert.equal(JSON.parse(p.ctx.store.get('listen:pip')).n, 1);
  p.run(60);
  const shown = p.danced.findIndex(([m]) => m === first);
  assert.ok(shown >= 0, 'danced at the next dance');
  assert.ok(RADIO_MOVE_LINES.some((line) => p.said.includes(line(`the ${first === 'clapAlong' ? 'Clap Along' : first === 'fistPump' ? 'Fist Pump' : 'Step Touch'}`))));
  // 45 minutes reached the same day: no second move until tomorrow.
  p.run(31 * 60);
  assert.equal(p.learned.length, 1);
  p.ctx.fake.clock.advance(24 * 3600e3);
  p.run(30);
  assert.equal(p.learned.length, 2);
  assert.equal(p.learned[1][0], `dance:${radioOrder('pip')[1]}`);
});

test('no listening without a music station or while the bot is not free', () => {
  for (const [what, set] of [
    ['no music', (p) => { p.state.playing = false; }],
    ['a visitor', (p) => { p.ctx.visitor = {}; }],
    ['hidden', (p) => { p.ctx.pet.hidden = true; }],
    ['on the side edge', (p) => { p.ctx.edge = 'left'; }],
    ['a game', (p) => { p.ctx.game = {}; }],
  ]) {
    const p = dancePage();
    set(p);
    p.run(20 * 60);
    assert.deepEqual(p.learned, [], what);
    assert.equal(p.danced.length, 0, what);
  }
});
