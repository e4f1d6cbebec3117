import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { blendOf, cleanRecord, createCond, dayText, temperOf } from '../../web/js/bot/cond.js';
import { bots, traitKeys, trinkets } from '../../web/js/bot/roster.js';

const HOUR = 3600e3;
const START = Date.UTC(2026, 0, 5, 10, 0, 0);

function setup({ initial = {}, botKey = 'pip', pet = null } = {}) {
  const ctx = makeCtx({ initial });
  const said = [];
  const moments = [];
  const queued = [];
  const fakePet = pet ?? { mode: 'idle', idleFor: 0, busy: false, queueAll: (a) => queued.push(...a) };
  const cond = createCond(ctx, {
    pet: fakePet, say: (t, s) => said.push([t, s]), memory: { moment: (k, t) => moments.push([k, t]) }, botKey,
  });
  const stored = (k) => JSON.parse(ctx.fake.storage.getItem('quorins.' + k));
  return { ctx, cond, said, moments, queued, pet: fakePet, stored, advance: (ms) => ctx.fake.clock.advance(ms) };
}

test('ten plays on one day give 6 friendship points and one day together', () => {
  const { cond, stored } = setup();
  for (let i = 0; i < 10; i++) cond.did('boop');
  assert.equal(cond.friendship, 6);
  assert.equal(cond.days, 1);
  assert.equal(stored('cond:pip').playedToday, 6);
  assert.equal(cond.state.tally.play, 1);
});

test('friendship passing 10: after 0.8 s a "love" and the level-up line with "Buddies"', () => {
  const { cond, said, queued, moments, advance } = setup({ initial: { 'quorins.cond:pip': JSON.stringify({ friendship: 9 }) } });
  cond.did('answered');
  assert.equal(cond.level, 'Buddies');
  advance(700);
  assert.deepEqual(said, []);
  advance(150);
  assert.deepEqual(queued, ['love']);
  assert.deepEqual(said, [["We're Buddies now!", 3.5]]);
  assert.deepEqual(moments, [['level:pip:Buddies', 'Became Buddies with Dez']]);
});

test('the first visit each way within 7 days gives the "Pen pal: " sticker once', () => {
  const { cond, said, advance } = setup();
  const friend = { id: 'f1', name: 'Ada' };
  cond.did('visitOut', { friend });
  assert.equal(cond.stickers.length, 0);
  advance(6 * 24 * HOUR);
  cond.did('visitIn', { friend });
  cond.did('visitOut', { friend });
  assert.deepEqual(cond.stickers.map((s) => s.name), ['Pen pal: Ada']);
  advance(2500);
  assert.ok(said.some(([t]) => t === 'Pen pals with Ada! I got a sticker.'));
  const late = setup();
  late.cond.did('visitOut', { friend });
  late.advance(8 * 24 * HOUR);
  late.cond.did('visitIn', { friend });
  assert.equal(late.cond.stickers.length, 0);
});

test('a tally of 150 points all in play raises play by at most 0.25; the others fall by at most 1/6', () => {
  const base = bots.zap.traits;
  const t = temperOf(base, { play: 150 });
  assert.equal(t.play, 1); // 0.9 + 0.25 clamped at 1
  for (const k of traitKeys.filter((x) => x !== 'play')) assert.ok(Math.abs(t[k] - Math.max(0, base[k] - 1 / 6)) < 1e-12, k);
  const half = temperOf(bots.pip.traits, { play: 75 });
  assert.ok(Math.abs(half.play - 0.85) < 1e-12); // (1 - 1/6) × 0.5 clamps at 0.25
  assert.ok(Math.abs(half.calm - (0.4 - 1 / 12)) < 1e-12);
  assert.deepEqual(temperOf(bots.pip.traits, {}), bots.pip.traits);
});

test('coming back after 9 hours gives a "made" trinket after 6 s; after 7 hours nothing', () => {
  const back = setup({ initial: { 'quorins.shared': JSON.stringify({ seen: START - 9 * HOUR }) } });
  assert.equal(back.cond.awayFor, 9 * HOUR);
  back.advance(5900);
  assert.equal(back.cond.stickers.length, 0);
  back.advance(200);
  const [s] = back.cond.stickers;
  assert.ok(trinkets.includes(s.name));
  assert.deepEqual(back.queued, ['excited', 'wave']);
  assert.deepEqual(back.said, [[`You're back! I made you something: a ${s.name}.`, 4.5]]);
  assert.equal(back.moments[0][1], `Dez made a ${s.name}`);
  const soon = setup({ initial: { 'quorins.shared': JSON.stringify({ seen: START - 7 * HOUR }) } });
  soon.advance(10e3);
  assert.equal(soon.cond.stickers.length, 0);
  assert.deepEqual(soon.said, []);
});

test('stored records of the wrong shape read as missing; wrong entries are dropped', () => {
  const fixtures = {
    'quorins.cond:pip': '{"energy":1e999,"mood":"high","friendship":12,"days":-3,"tally":{"play":1e999,"talk":3,"evil":9},'
      + '"look":{"body":"url(http://x/)","two":"#fff","trim":"#FFD23F","eye":"red","finish":"glitter","name":"Bo"},"lookAt":5}',
    'quorins.cond:zap': '[1,2]',
    'quorins.cond:juno': '1e999',
    'quorins.cond:nori': '{not json',
    'quorins.shared': '{"stickers":{},"active":1e999,"visitsTo":[1],"visitsFrom":{"f1":"x","f2":7,"__proto__":3},"giftDay":5}',
  };
  const { cond, stored } = setup({ initial: fixtures });
  const s = cond.state;
  assert.equal(s.energy, 80);
  assert.equal(s.mood, 70);
  assert.equal(s.friendship, 12);
  assert.equal(s.days, 0);
  assert.deepEqual(s.tally, { talk: 3 });
  assert.deepEqual(s.look, { trim: '#FFD23F', name: 'Bo' });
  for (const k of ['zap', 'juno', 'nori']) {
    cond.switchTo(k);
    assert.equal(cond.state.energy, 80, k);
    assert.equal(cond.friendship, 0, k);
  }
  const sh = stored('shared');
  assert.deepEqual(sh.stickers, []);
  assert.equal(sh.active, 0);
  assert.deepEqual(sh.visitsTo, {});
  assert.deepEqual(sh.visitsFrom, { f2: 7 });
  assert.equal(sh.giftDay, '');
  assert.equal(cond.canGift, true);
  assert.equal(cleanRecord(null), null);
  assert.equal(cleanRecord({ energy: 5, mood: 500 }).energy, 10);
  assert.equal(cleanRecord({ energy: 5, mood: 500 }).mood, 100);
});

test('setLook keeps only #RRGGBB colours and a known finish, with lookAt now', () => {
  const { cond, ctx } = setup();
  cond.setLook({ body: '#FF6B6B', two: 'blue', trim: '#12345G', eye: '#3ef2e0', finish: 'glitter' });
  assert.deepEqual(cond.look, { body: '#FF6B6B', eye: '#3ef2e0' });
  assert.equal(cond.state.lookAt, ctx.clock.now());
  cond.setLook({ finish: 'chrome' });
  assert.deepEqual(cond.lookOf('pip'), { finish: 'chrome' });
  assert.equal(cond.lookOf('zap'), null);
});

test('merge takes the larger counts, the later day and look, joins stickers, and drops bad values', () => {
  const { cond, ctx, stored } = setup({
    initial: {
      'quorins.cond:pip': JSON.stringify({ friendship: 20, days: 3, tally: { play: 5 }, look: { body: '#60A5FA' }, lookAt: 100, seed: 40 }),
      'quorins.shared': JSON.stringify({ stickers: [{ name: 'Tiny gear', at: 50 }], active: 10, visitsTo: { f1: 500 } }),
    },
  });
  const later = dayText(ctx.clock.now() + 48 * HOUR);
  let changes = 0;
  cond.onChange(() => { changes += 1; });
  cond.merge({
    bots: {
      pip: { friendship: 1e999, days: 9, day: later, energy: 33, mood: 1e999, tally: { play: 2, care: 4 }, look: { body: 'url(x)', finish: 'glitter' }, lookAt: 200, seed: 12 },
      zap: { friendship: 4, look: { trim: '#3EF2E0', finish: 'pearl' }, lookAt: 9 },
      bogus: { friendship: 99 },
      juno: '{}',
    },
    shared: { stickers: [{ name: 'Tiny gear', at: 50 }, { name: 'x'.repeat(60), at: 10 }, { name: 3, at: 1 }, 'junk'], active: 1e999, visitsTo: { f1: 400, f2: 900 }, giftDay: later },
  });
  const s = cond.state;
  assert.equal(s.friendship, 20);
  assert.equal(s.days, 9);
  assert.equal(s.day, later);
  assert.equal(s.energy, 33);
  assert.equal(s.mood, 70); // 1e999 counts as missing
  assert.deepEqual(s.tally, { play: 5, care: 4 });
  assert.deepEqual(s.look, {}); // the later look, with its bad values dropped
  assert.equal(s.seed, 12);
  assert.equal(cond.lookOf('zap').finish, 'pearl');
  assert.equal(stored('cond:bogus'), null);
  assert.equal(stored('cond:juno'), null);
  const sh = stored('shared');
  assert.deepEqual(sh.stickers.map((x) => [x.name.length, x.at]), [[40, 10], [9, 50]]);
  assert.equal(sh.active, 10);
  assert.deepEqual(sh.visitsTo, { f1: 500, f2: 900 });
  assert.equal(sh.giftDay, later);
  assert.equal(changes, 1);
  for (const bad of [null, [], '{}', { bots: [], shared: 5 }]) cond.merge(bad);
  assert.equal(cond.friendship, 20);
});

test('export holds every stored bot and the shared record without "seen"', () => {
  const { cond } = setup({ initial: { 'quorins.cond:nori': JSON.stringify({ days: 4 }) } });
  const data = cond.exportData();
  assert.deepEqual(Object.keys(data.bots).sort(), ['nori', 'pip']);
  assert.equal('seen' in data.shared, false);
  assert.equal(cond.maxDays, 4);
});

test('bounciness, profile and words', () => {
  assert.ok(Math.abs(blendOf(0.9, {}, 100) - 180 / 210) < 1e-12);
  assert.equal(blendOf(0, {}, 0), 0.3);
  const { cond } = setup({ botKey: 'zap', initial: { 'quorins.cond:zap': JSON.stringify({ days: 7, day: dayText(START), energy: 54, mood: 80, tally: { calm: 30, care: 20 } }) } });
  assert.equal(cond.profile, 'Very bouncy, with a touch of steady, and turning out calm.');
  assert.equal(cond.words, 'a little sleepy, very happy');
  const young = setup({ botKey: 'zap' });
  assert.equal(young.cond.profile, 'Bouncy through and through.');
  assert.equal(young.cond.turningOut, 'competitive');
});

test('gifts: one a day to send; a received one charges the bot up and is announced unless quiet', () => {
  const { cond, said, queued } = setup();
  assert.equal(cond.canGift, true);
  cond.gave();
  assert.equal(cond.canGift, false);
  cond.gotGift('<b>Ada</b>');
  assert.deepEqual(said, [['<b>Ada</b> sent me a gift! I feel all charged up.', 4]]);
  assert.deepEqual(queued, ['excited', 'love']);
  assert.equal(cond.state.energy, 90);
  cond.gotGift('Ada', true);
  assert.equal(said.length, 1);
});

test('battles: with a friend the sticker comes once; alone a trinket once a day', () => {
  const { cond, said, advance } = setup();
  cond.did('battle', { friend: { id: 'f1', name: 'Ada' } });
  cond.did('battle', { friend: { id: 'f1', name: 'Ada' } });
  cond.did('battle');
  cond.did('battle');
  advance(2600);
  const names = cond.stickers.map((s) => s.name);
  assert.equal(names.filter((n) => n === 'Battle buddy: Ada').length, 1);
  assert.equal(names.length, 2);
  assert.ok(said.some(([t]) => t === 'Battle buddies with Ada! I got a sticker.'));
  assert.ok(said.some(([t]) => t.startsWith('Good battle! I found a ')));
});

test('every minute: mood drifts to 60, a resting bot regains energy, 45 active minutes find a trinket', () => {
  const pet = { mode: 'sleep', idleFor: 0, busy: false, queueAll() {} };
  const { cond, ctx, said } = setup({ pet, initial: { 'quorins.cond:pip': JSON.stringify({ energy: 50, mood: 100 }), 'quorins.shared': JSON.stringify({ active: 44, seen: START }) } });
  cond.seen();
  ctx.fake.clock.advance(60e3);
  const s = cond.state;
  assert.equal(s.energy, 71); // the daily refresh lifted it to 70
  assert.ok(Math.abs(s.mood - 99.2) < 1e-9);
  assert.equal(s.tally.calm, 0.05);
  assert.equal(cond.stickers.length, 1);
  assert.ok(said.at(-1)[0].startsWith('Look what I found! A '));
  cond.stop();
});
