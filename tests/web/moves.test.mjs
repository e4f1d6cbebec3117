// Moves and tricks: what a bot knows, the seeded earning order, practice, friends' impressions,
// little-move offers, the wishes, merging, friend cards, the new-move show and the move figures.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeModel, makeCtx } from './support/fakes.mjs';
import { createCond } from '../../web/js/bot/cond.js';
import { Pet } from '../../web/js/bot/pet.js';
import {
  buildMoveIcon, cleanFriendCard, createMoves, daysFactor, earnCount, earnSequence, fitOf, friendCard, impressPoints,
  isLearnable, localDate, moveName, passMark, tokensOf,
} from '../../web/js/bot/moves.js';
import { bots } from '../../web/js/bot/roster.js';

const DAY = 24 * 3600e3;

function setup({ key = 'pip', record = null, seed = 1 } = {}) {
  const initial = record ? { [`quorins.cond:${key}`]: JSON.stringify(record) } : {};
  const ctx = makeCtx({ initial, seed });
  const said = [];
  const cond = createCond(ctx, { botKey: key, pet: { mode: 'idle', queueAll() {} }, say: () => {} });
  const stored = () => JSON.parse(ctx.fake.storage.getItem(`quorins.cond:${key}`));
  return { ctx, cond, said, stored, advance: (ms) => ctx.fake.clock.advance(ms) };
}

test('a new pip knows its own moves and nothing it must learn', () => {
  const { cond } = setup();
  const cases = [
    ['dance:groove', true], ['dance:bounce', true], ['cartwheel', true], ['wave', true], ['little:ceiling', true],
    ['backflip', false], ['flip', false], ['tricks', false], ['dance:robot', false], ['little:bow', false], ['hide', false],
  ];
  for (const [m, want] of cases) assert.equal(cond.knows(m), want, m);
  const nori = setup({ key: 'nori' }).cond;
  assert.equal(nori.knows('hide'), true);
  assert.equal(nori.learn('hide'), false, 'its own move cannot be learned');
  assert.deepEqual(nori.dances(), ['groove', 'sway']);
  assert.equal(cond.learn('backflip', 'Ada'), true);
  assert.equal(cond.knows('flip'), true);
  assert.equal(cond.knows('tricks'), true);
  assert.equal(cond.learn('backflip', 'Ada'), false);
  assert.equal(cond.learn('dance:groove'), false);
});

test('names: learnable moves, the groove by name only, little moves lower-cased, title form', () => {
  assert.equal(moveName('dance:raiseRoof'), 'Raise the Roof');
  assert.equal(moveName('little:bow'), 'a little bow');
  assert.equal(moveName('little:bow', true), 'A little bow');
  assert.equal(moveName('dance:groove'), 'the Groove');
  assert.equal(isLearnable('dance:groove'), false);
  assert.equal(isLearnable('little:ceiling'), false);
  assert.equal(isLearnable('__proto__'), false);
});

// Days together raised one at a time, each on its own date.
function earnOver(days, seed, key = 'pip') {
  const { cond, advance, stored } = setup({ key, record: { seed } });
  const got = [];
  for (let d = 1; d <= days; d++) {
    advance(DAY);
    const rec = stored();
    rec.days = d;
    cond.merge({ bots: { [key]: rec } });
    const m = cond.earnNext();
    if (m) got.push([d, m]);
    assert.equal(cond.earnNext(), undefined, 'at most one a day');
  }
  return got;
}

test('earned by days: same seed, same order; days 2, 7, 14, 21, 28, then from day 42 to 56', () => {
  for (const seed of [1, 777, 2147483000]) {
    const a = earnOver(60, seed);
    assert.deepEqual(earnOver(60, seed), a, 'same seed, same moves on the same days');
    assert.deepEqual(a.slice(0, 5).map(([d]) => d), [2, 7, 14, 21, 28]);
    assert.deepEqual(a.map(([, m]) => m), earnSequence('pip', seed).slice(0, a.length));
    const sixth = a[5]?.[0];
    assert.ok(sixth >= 42 && sixth <= 56, `sixth on day ${sixth}`);
    const first = earnCount(28, seed);
    assert.equal(first, 5);
  }
  const seq = earnSequence('pip', 5);
  assert.ok(!seq.includes('cartwheel') && !seq.includes('dance:bounce'), 'own moves are not earned');
  assert.deepEqual(new Set(seq.slice(0, 5)), new Set(['dance:headBob', 'doubletake', 'dance:raiseRoof', 'windup', 'frontflip']),
    'the first tier comes first');
});

test('a move picked up from a friend is skipped, and does not count as earned', () => {
  const seq = earnSequence('pip', 9);
  const { cond, stored, advance } = setup({ record: { seed: 9, days: 2 } });
  cond.learn(seq[0], 'Ada');
  advance(DAY);
  cond.merge({ bots: { pip: { ...stored(), days: 2 } } });
  assert.equal(cond.earnNext(), seq[1]);
});

test('practice: "doubleflip" on three days counts 3 of 6; twice on one day counts once; three days learn a move', () => {
  const { cond, advance } = setup();
  const tries = [];
  for (let d = 0; d < 3; d++) {
    tries.push(cond.practise('doubleflip'));
    tries.push(cond.practise('doubleflip'));
    advance(DAY);
  }
  assert.deepEqual(tries.map((t) => [t.n, t.fresh]), [[1, true], [1, false], [2, true], [2, false], [3, true], [3, false]]);
  assert.deepEqual([tries[5].id, tries[5].need, tries[5].got], ['doubleflip', 6, false]);
  const flips = [];
  for (let d = 0; d < 3; d++) { flips.push(cond.practise('flip')); advance(DAY); }
  assert.deepEqual(flips.map((t) => [t.id, t.n, t.got]), [['backflip', 1, false], ['backflip', 2, false], ['backflip', 3, true]]);
  assert.equal(cond.knows('backflip'), true);
  assert.deepEqual(cond.picked().map((m) => [m.id, m.from]), [['backflip', 'you']]);
  assert.equal(cond.practise('flip'), undefined, 'known: nothing to practise');
  assert.equal(cond.practise('wave'), undefined);
  assert.equal(cond.practise('tricks').id, earnSequence('pip', cond.state.seed).find((m) => ['frontflip', 'twist', 'handstand', 'doubleflip'].includes(m)));
});

test('wishes: "stop" never, "less" about a quarter of the time', () => {
  const { cond } = setup({ seed: 42 });
  cond.learn('dance:robot');
  cond.quiet('dance:robot', 'less');
  let yes = 0;
  for (let i = 0; i < 4000; i++) if (cond.wants('dance:robot')) yes += 1;
  assert.ok(Math.abs(yes / 4000 - 0.25) < 0.03, `less passed ${yes / 4000}`);
  cond.quiet('dance:robot', 'stop');
  for (let i = 0; i < 50; i++) assert.equal(cond.wants('dance:robot'), false);
  assert.deepEqual(cond.dances(), ['groove', 'bounce']);
  cond.quiet('dance:robot', 'never');
  assert.equal(cond.state.quiet['dance:robot'].w, 'stop', 'an unknown wish is ignored');
  cond.quiet('dance:robot', '');
  assert.deepEqual(cond.dances(), ['groove', 'bounce', 'robot']);
});

test('impressions: points by weight, bond, fit and days; once a day; ripe at the pass mark', () => {
  assert.equal(daysFactor(0), 1.1);
  assert.equal(daysFactor(65), 1.05);
  assert.equal(daysFactor(1000), 0.8);
  const pip = bots.pip.traits; // curious, care, talk strongest; show weakest
  assert.equal(fitOf('hide', pip), 1);
  assert.equal(fitOf('dance:robot', pip), 0.6);
  assert.equal(fitOf('backflip', pip), 0.15);
  assert.equal(impressPoints('hide', 'pals', pip, 0), 66);
  assert.equal(impressPoints('backflip', 'best friends', pip, 0), 16.5);

  const { cond, advance } = setup({ record: { seed: 100 } });
  assert.equal(passMark(100), 79);
  assert.deepEqual(cond.impress('hide', 50, 'Ada'), { p: 50, pass: 79 });
  assert.equal(cond.impress('hide', 50, 'Ada'), undefined, 'once a day');
  assert.equal(cond.impress('cartwheel', 50, 'Ada'), undefined, 'known');
  assert.equal(cond.impress('wave', 50, 'Ada'), undefined, 'not learnable');
  assert.deepEqual(cond.ripe(), []);
  cond.boost('hide', 40);
  assert.deepEqual(cond.ripe(), [{ id: 'hide', from: 'Ada' }]);
  advance(DAY);
  cond.impress('lamp', 200, 'Bo');
  assert.deepEqual(cond.ripe().map((r) => r.id), ['hide'], 'a lamp waits for 30 days together');
});

test('offers: none until a day after the first call, then at most every 4 days, never a kept move', () => {
  const { cond, advance } = setup({ record: { seed: 3 } });
  assert.equal(cond.offer(), undefined);
  let first = null, tries = 0;
  while (!first && tries < 2000) { first = cond.offer() ?? null; tries += 1; }
  assert.equal(first, null, 'not within the first day');
  advance(DAY);
  tries = 0;
  while (!first && tries < 2000) { first = cond.offer() ?? null; tries += 1; }
  assert.ok(first && !['backslide', 'conductor', 'ceiling'].includes(first), first);
  for (let i = 0; i < 500; i++) assert.equal(cond.offer(), undefined, 'the 4-day clock restarted');
  cond.learn(`little:${first}`, 'you');
  advance(4 * DAY);
  let second = null;
  while (!second) second = cond.offer() ?? null;
  assert.notEqual(second, first);
  assert.deepEqual(cond.favs(), [first]);
});

test('stored and merged learning state is cleaned: wrong entries dropped, earlier learning kept', () => {
  const { cond } = setup({
    record: {
      seed: 0, known: { backflip: { at: 50, from: 'x'.repeat(99) }, wave: { at: 1 }, twist: { at: 'soon' } },
      quiet: { 'dance:robot': { w: 'often', at: 1 } }, tries: { handstand: { n: 2, day: '2026-01-05 and more' } },
    },
  });
  cond.passMark(); // the seed is fixed at first use
  const s = cond.state;
  assert.deepEqual(Object.keys(s.known), ['backflip']);
  assert.equal(s.known.backflip.from.length, 40);
  assert.deepEqual(s.quiet, {});
  assert.equal(s.tries.handstand.day, '2026-01-05');
  assert.ok(s.seed >= 1 && s.seed <= 2147483000, 'a seed of 0 is replaced');
  cond.merge({
    bots: {
      pip: {
        seed: 2147483001, known: { backflip: { at: 20, from: 'Bo' }, frontflip: { at: 70 } },
        quiet: { 'dance:robot': { w: 'less', at: 9 } }, tries: { handstand: { n: 1, day: 'x' } },
        impress: { hide: { p: 30, day: 'x', from: 'Ada' }, wave: { p: 99 } }, seen: { 'dance:groove': 5, nope: 6 },
      },
    },
  });
  const m = cond.state;
  assert.deepEqual(m.known, { backflip: { at: 20, from: 'Bo' }, frontflip: { at: 70 } });
  assert.deepEqual(m.quiet, { 'dance:robot': { w: 'less', at: 9 } });
  assert.equal(m.tries.handstand.n, 2);
  assert.deepEqual(Object.keys(m.impress), ['hide']);
  assert.deepEqual(m.seen, { 'dance:groove': 5 });
  assert.equal(m.seed, s.seed, 'a seed out of range is ignored');
});

test('friend cards: ours by weight and days; theirs cut to 3 learnable, visible moves', () => {
  const { cond, advance, stored } = setup();
  for (const m of ['little:bow', 'dance:robot', 'point', 'backflip']) { cond.learn(m); advance(1000); }
  cond.quiet('backflip', 'less');
  const at = (days) => { cond.merge({ bots: { pip: { ...stored(), days } } }); return friendCard(cond, 'pip'); };
  assert.deepEqual(at(10).m, ['dance:bounce']);
  assert.deepEqual(at(50).m, ['dance:bounce', 'cartwheel']);
  const card = at(200);
  assert.deepEqual(card.m, ['dance:bounce', 'cartwheel', 'dance:robot']);
  assert.equal(card.d, 200);
  assert.ok(card.b >= 0.3 && card.b <= 1 && Object.keys(card.l).length === 6);

  const theirs = cleanFriendCard({
    m: ['fidget:shrug', 'dance:robot', 'wave', 'backflip', 'little:bow', 'hide'], l: { play: 7, talk: '0.5', calm: -1 }, d: -5, b: 3,
  });
  assert.deepEqual(theirs, { m: ['dance:robot', 'backflip', 'little:bow'], l: { play: 1, calm: 0 }, d: 0, b: 1 });
  assert.deepEqual(cleanFriendCard({ m: 'hide', d: 99999.6 }), { m: [], l: {}, d: 36500 });
  assert.deepEqual(cleanFriendCard(null), { m: [], l: {}, d: 0 });
});

function mainWindow({ record = {}, key = 'pip' } = {}) {
  const ctx = makeCtx({ initial: { [`quorins.cond:${key}`]: JSON.stringify(record) } });
  ctx.pet = new Pet(fakeModel({ kind: key }), { x: 500, ctx });
  ctx.cond = createCond(ctx, { botKey: key });
  const said = [];
  ctx.botSay = (t, s, o) => said.push([t, s, !!o?.asked]);
  const moves = createMoves(ctx);
  return { ctx, moves, said, pet: ctx.pet, advance: (ms) => ctx.fake.clock.advance(ms) };
}

test('the Pet takes its hooks from cond: it dances what it knows and does only known tricks', () => {
  const { ctx, pet } = mainWindow({ record: { known: { 'dance:robot': { at: 1 } } } });
  assert.deepEqual(pet.hookValue('moves'), ['groove', 'bounce', 'robot']);
  pet.do('backflip');
  assert.equal(pet.trick, null, 'an unknown trick is not done');
  assert.equal(pet.has('cartwheel'), true);
  ctx.cond.learn('little:bow', 'you');
  ctx.cond.quiet('little:bow', 'stop');
  assert.deepEqual(pet.favList(), []);
});

test('the new-move show: earned on day 2, the bot does it, then says the line as asked', () => {
  const { ctx, moves, said, pet, advance } = mainWindow({ record: { days: 2, shownOff: true } });
  moves.start();
  advance(60_500);
  const move = moves.showing?.move;
  assert.ok(move, 'started at once: the bot is idle and the bubble empty');
  assert.equal(move, earnSequence('pip', ctx.cond.state.seed)[0]);
  assert.ok(pet.queue.includes(move) || pet.act || pet.trick, 'the bot does the move');
  advance(12_500);
  assert.deepEqual(said, [[`2 days together, and I made up a new move: ${moveName(move)}!`, 4, true]]);
  advance(120e3);
  assert.equal(said.length, 1, 'one move a day');
  moves.stop();
});

test('the show waits while the bot is away, and entries for another bot are dropped', () => {
  const { ctx, moves, said, advance } = mainWindow();
  moves.announce('backflip', 'For pip.');
  ctx.away = true;
  advance(5000);
  moves.showTick();
  assert.equal(moves.showing, null);
  ctx.away = false;
  ctx.state.botKey = 'zap';
  moves.showTick();
  assert.equal(moves.showing, null);
  assert.deepEqual(moves.waiting, []);
  assert.deepEqual(said, []);
});

test('the first show of the signature trick is announced once', () => {
  const { moves } = mainWindow({ record: { days: 0 } });
  moves.earnTick();
  moves.earnTick();
  assert.deepEqual(moves.waiting.map((e) => [e.move, e.line]), [['cartwheel', "That's my best move. I'm working on more."]]);
});

test('a visit: a ripe impression is picked up once; a weak sighting is tried, a boop helps it over', () => {
  const { ctx, moves, pet, advance } = mainWindow({ record: { seed: 100, impress: { hide: { p: 90, day: 'x', from: 'Ada' } } } });
  const moments = [];
  ctx.memory = { moment: (k, t) => moments.push([k, t]) };
  moves.startVisit({ id: 'f1', name: 'Ada', level: 'pals' });
  assert.equal(ctx.cond.knows('hide'), true);
  assert.deepEqual(moments, [['move:pip:hide', 'Dez picked up hiding from Ada']]);
  assert.deepEqual(moves.waiting.map((e) => e.line), ['New: hiding. Got it from Ada.']);

  moves.endVisit();
  moves.startVisit({ id: 'f2', name: 'Bo', level: 'new friends' });
  moves.friendDid('backflip'); // 70 × 0.15 × 1.1 = 11.6: weak, and it does not fit pip
  assert.deepEqual(pet.queue, ['try:backflip']);
  assert.equal(pet.tryNext.line, 'Not really my thing. Nice, though.');
  assert.ok(Math.abs(pet.tryNext.p - 11.6 / 79) < 1e-9);
  moves.friendDid('frontflip');
  assert.deepEqual(pet.queue, ['try:backflip'], 'one try a visit');
  advance(5000);
  for (let i = 0; i < 2; i++) { ctx.rewardTrial('boop'); }
  assert.equal(ctx.cond.state.impress.backflip.p, 51.6, 'one boost');
  ctx.cond.boost('backflip', 40);
  assert.equal(moves.checkRipe(), true);
  assert.equal(ctx.cond.knows('backflip'), true);
  ctx.cond.boost('frontflip', 100);
  assert.equal(moves.checkRipe(), false, 'one move picked up a visit');
  assert.equal(ctx.cond.knows('frontflip'), false);
});

test('move figures: parts and classes, an unknown move hops small, props, the locked figure', () => {
  const ctx = makeCtx();
  const svg = buildMoveIcon(ctx.doc, 'dance:bounce', { colour: '#FF6B6B' });
  assert.equal(svg.getAttribute('class'), 'ma ma-hop ma-armsout');
  assert.equal(svg.getAttribute('viewBox'), '0 0 64 64');
  assert.match(svg.getAttribute('style') ?? svg.style.cssText ?? '', /--bot:\s*#FF6B6B/);
  const root = svg.querySelector('.ma-root');
  assert.deepEqual([...root.children].map((c) => c.getAttribute('class')),
    ['ma-leg ma-leg-l', 'ma-leg ma-leg-r', 'ma-arm ma-arm-l', 'ma-arm ma-arm-r', 'ma-body', 'ma-head']);
  assert.equal(svg.querySelectorAll('.ma-eye').length, 2);
  assert.deepEqual(tokensOf('mystery'), ['hop-small']);
  assert.equal(buildMoveIcon(ctx.doc, '<b>x</b>').getAttribute('class'), 'ma ma-hop-small');
  const guard = buildMoveIcon(ctx.doc, 'guard');
  assert.equal(guard.getAttribute('class'), 'ma ma-stand');
  assert.ok(guard.querySelector('.ma-prop'), 'with its shield');
  assert.ok(buildMoveIcon(ctx.doc, 'hide').querySelector('.ma-prop-box + .ma-prop-line'));
  const locked = buildMoveIcon(ctx.doc, 'backflip', { locked: true });
  assert.equal(locked.getAttribute('class'), 'ma ma-locked');
  assert.equal(locked.querySelector('.ma-q').textContent, '?');
  assert.match(locked.getAttribute('style') ?? locked.style.cssText ?? '', /#39406f/);
});

test('learning days are local dates of 10 characters', () => {
  assert.match(localDate(Date.UTC(2026, 0, 5, 12)), /^2026-01-0[456]$/);
});
