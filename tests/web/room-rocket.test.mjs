// The model rocket: when it may go (asked and by itself), its outcomes and flight numbers, and a
// launch in a room on the fakes from the walk to the kit to the rocket back on its stand.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  ROCKET, ROCKET_LINES, createRoomRocket, flightOf, padSpot, pickOutcome, readLog, recentLaunches, roomForAnother, whyNot,
} from '../../web/js/room/rocket.js';
import { createRoomGrowth } from '../../web/js/room/growth.js';
import { roomOnFakes, settle, until } from './support/room-errands.mjs';

const HOUR = 3600000;
const dates = (n) => Array.from({ length: n }, (_, i) => new Date(Date.UTC(2025, 10, i + 1)).toISOString().slice(0, 10));
const kitThing = (more = {}) => ({ k: 'obj', o: 'kit', t: 1, ...more });

test('asked to launch: no kit, pieces to go, already up, packed away, or it may go', () => {
  const ok = { kit: true, count: 10, out: false, boxed: false };
  const cases = [
    [{ ...ok, kit: false }, "I don't have a rocket yet."],
    [{ ...ok, count: 9 }, "My rocket isn't finished yet. 1 more piece to go."],
    [{ ...ok, count: 0 }, "My rocket isn't finished yet. 10 more pieces to go."],
    [{ ...ok, out: true }, "It's already up there!"],
    [{ ...ok, boxed: true }, "My rocket's packed away right now."],
    [{ ...ok, count: 23 }, ''],
  ];
  for (const [state, want] of cases) assert.equal(whyNot(state), want, JSON.stringify(state));
});

test('by itself: fewer than 2 launches in 24 hours and none in the last 3', () => {
  const now = 100 * HOUR;
  const cases = [
    [[], true],
    [[now - 2 * HOUR], false],
    [[now - 3 * HOUR + 1], false],
    [[now - 3 * HOUR], true],
    [[now - 4 * HOUR, now - 10 * HOUR], false],
    [[now - 25 * HOUR, now - 26 * HOUR], true],
    [['x', null, now - 5 * HOUR], true],
  ];
  for (const [times, want] of cases) assert.equal(roomForAnother(times, now), want, JSON.stringify(times));
  assert.deepEqual(recentLaunches([now - 25 * HOUR, now - 1, now - 5 * HOUR], now), [now - 5 * HOUR, now - 1]);
});

test('outcomes by weight (high 45, low 25, wander 15, dud 15); always high with reduced motion', () => {
  const cases = [[0, 'high'], [0.449, 'high'], [0.45, 'low'], [0.699, 'low'], [0.7, 'wander'], [0.849, 'wander'], [0.85, 'dud'], [0.999, 'dud']];
  for (const [r, want] of cases) {
    assert.equal(pickOutcome(() => r), want, `at ${r}`);
    assert.equal(pickOutcome(() => r, true), 'high', `reduced at ${r}`);
  }
});

test('flight numbers: climbs by outcome, drift within the room, the parachute between 1.6 and 5.2 s', () => {
  const big = { windowH: 1000, roomW: 2000, left: 900, right: 900 };
  const hi = flightOf('high', big, { dir: 1, u: 1 });
  assert.deepEqual([hi.up, hi.side, hi.ms, hi.chuteMs], [420, 360, 2600, 3780]);
  const low = flightOf('low', { ...big, windowH: 600 }, { dir: -1, u: 1 });
  assert.ok(Math.abs(low.up - 0.38 * 330) < 1e-9);
  assert.equal(low.chuteMs, 1600, 'a short fall still takes 1.6 s');
  assert.equal(low.ms, 1700);
  const wander = flightOf('wander', { windowH: 1000, roomW: 600, left: 130, right: 900 }, { dir: -1, u: 1 });
  assert.deepEqual([wander.side, wander.ms], [-100, 3100], 'the room left on that side over 1.3');
  assert.equal(flightOf('high', { ...big, roomW: 500 }, { u: 1 }).side, 225, '45 % of the room width');
  const straight = flightOf('wander', big, { dir: 1, u: 1, reduced: true });
  assert.deepEqual([straight.side, straight.ms], [0, 1400]);
  assert.equal(flightOf('high', { ...big, windowH: 2000 }, {}).chuteMs, 3780);
});

test('the pad is at least 2.5 rocket widths from the kit, on the floor, or none without room', () => {
  for (const r of [0, 0.25, 0.5, 0.75, 0.999]) {
    const p = padSpot(() => r, { l: 0, r: 1000, kitX: 300, w: 40 });
    assert.ok(Math.abs(p.x - 300) >= 100 && p.x >= 20 && p.x <= 980, `at ${r}: ${p.x}`);
  }
  assert.equal(padSpot(() => 0.5, { l: 0, r: 200, kitX: 100, w: 40 }), null);
});

test('the launch log keeps the last 20 known outcomes', () => {
  const list = [...Array.from({ length: 25 }, (_, i) => ({ t: i, k: 'low' })), { t: 99, k: 'boom' }, 'x'];
  const log = readLog(JSON.stringify(list));
  assert.deepEqual([log.length, log[0].t, log.at(-1).t], [20, 5, 24]);
  assert.deepEqual(readLog('not json'), []);
});

// ---- in a room on the fakes ----

function kitRoom({ pieces = 10, kit = kitThing(), random = () => 0.5, initial = {} } = {}) {
  const things = { 'o:camera': { k: 'obj', o: 'camera', t: 1 } };
  if (kit) things['o:kit'] = kit;
  const r = roomOnFakes({
    things, spots: { 'o:kit': { x: 0.5, p: 0, m: 1, b: 'b' } }, gr: pieces ? { kit: { d: dates(pieces) } } : {}, initial,
  });
  r.ctx.random = random;
  const growth = createRoomGrowth(r.ctx, r.room);
  const rocket = createRoomRocket(r.ctx, r.room);
  r.ready();
  const kitArt = () => r.room.thingEl('o:kit')?.querySelector('.art')?.innerHTML ?? '';
  const flying = () => r.ctx.ui.querySelector('.room-rocket-out');
  return { ...r, growth, rocket, kitArt, flying };
}

test('9 of 10 pieces cannot launch, from the kit\'s action or when asked; the tenth piece lets it', () => {
  const { room, rocket, growth, said, ctx } = kitRoom({ pieces: 9 });
  const own = () => room.actionsOf('o:kit').find((a) => a.key === 'own');
  assert.deepEqual([own().label, own().dim, own().reason], ['Launch it', true, 'Launch it, once the rocket is built']);
  assert.equal(rocket.launchable(), false);
  assert.equal(room.launch(), "My rocket isn't finished yet. 1 more piece to go.");
  ctx.store.set('roomClock', String(86400000));
  growth.heard('game');
  assert.equal(rocket.launchable(), true);
  assert.equal(own().dim, undefined);
  const lines = said.length;
  own().run();
  assert.equal(said.length, lines, 'the kit\'s action started it: nothing to say');
  assert.equal(room.launch(), 'Maybe in a little while.', 'one launch at a time');
});

test('a launch: to the kit, the stand empty, a countdown, stored, a flight, back on its stand with its line', async () => {
  const { room, rocket, said, ctx, kitArt, flying } = kitRoom({ random: () => 0.5 }); // low, no sideways landing
  assert.match(kitArt(), /room-rocket/);
  assert.ok(room.thingEl('o:kit').querySelector('.art > svg'), 'the drawing sits right in the art box');
  assert.equal(room.launch(), '');
  assert.equal(room.launch(), ROCKET_LINES.later, 'one launch at a time');
  await until(ctx.fake, () => said.includes('3...'), 20000, 'the countdown');
  assert.doesNotMatch(kitArt(), /room-rocket/, 'the kit shows its empty stand');
  assert.ok(flying(), 'the rocket stands on its pad');
  assert.equal(room.launch(), "It's already up there!");
  await until(ctx.fake, () => said.some((l) => ROCKET_LINES.liftOff.includes(l)), 5000, 'lift off');
  assert.deepEqual(said.slice(-4), ['3...', '2...', '1...', said.at(-1)]);
  const times = JSON.parse(ctx.store.get('roomRocket'));
  assert.ok(times.length === 1 && room.now() - times[0] < 1000, 'stored at lift off');
  assert.deepEqual(JSON.parse(ctx.store.get('roomRocketLog')).map((e) => e.k), ['low']);
  await until(ctx.fake, () => ROCKET_LINES.low.includes(said.at(-1)), 60000, 'the line for a low one');
  assert.equal(rocket.flying(), false);
  assert.equal(flying(), null);
  assert.match(kitArt(), /room-rocket/, 'back on its stand');
  assert.equal(ctx.pet.carrying, false);
});

test('a dud bonks the bot, which stands further back next time and may say so', async () => {
  const seq = [0.9, 0.5];
  const { room, said, ctx, flying } = kitRoom({ random: () => seq.shift() ?? 0.1 }); // dud, then the pad's place, then low numbers
  assert.equal(room.launch(), '');
  await until(ctx.fake, () => said.some((l) => ROCKET_LINES.bonk.includes(l)), 60000, 'the bonk');
  assert.ok(said.some((l) => ROCKET_LINES.dudOff.includes(l)));
  await until(ctx.fake, () => ROCKET_LINES.dud.includes(said.at(-1)), 60000, 'the line after a dud');
  assert.ok(ctx.pet.felt.includes('confused'));
  // Next time: a dud last time, so with 0.1 < 0.75 it says it stands back (and the outcome is high).
  said.length = 0;
  ctx.fake.clock.advance(2000); // the confused look passes
  assert.equal(room.launch(), '');
  await until(ctx.fake, () => said.includes('3...'), 60000, 'the countdown');
  assert.ok(ROCKET_LINES.afterDud.includes(said[0]), said[0]);
  const pad = flying();
  const padX = parseFloat(pad.style.left) + parseFloat(pad.style.width) / 2;
  assert.ok(Math.abs(ctx.pet.x - padX) >= ROCKET.backAfterDud, 'it stands 150 px back');
});

test('a bot dragged away mid-flight ends the launch: the rocket fades and is back on the kit', async () => {
  const { room, rocket, said, ctx, kitArt, flying } = kitRoom();
  room.launch();
  await until(ctx.fake, () => said.some((l) => ROCKET_LINES.liftOff.includes(l)), 60000, 'lift off');
  ctx.fake.clock.advance(300);
  ctx.pet.mode = 'drag';
  ctx.fake.clock.advance(100);
  await settle();
  assert.equal(rocket.flying(), false);
  assert.match(kitArt(), /room-rocket/);
  assert.ok(flying()?.classList.contains('fade'), 'fading');
  ctx.fake.clock.advance(ROCKET.fade + 10);
  assert.equal(flying(), null);
  ctx.pet.mode = 'idle';
  ctx.fake.clock.advance(60000);
  assert.ok(!said.some((l) => ROCKET_LINES.low.includes(l)), 'no landing line');
});

test('by itself on the minute tick: only when the cursor is still and no launch in the last 3 hours or two in 24', () => {
  const cases = [
    ['nothing in the way', {}, true],
    ['one 2 hours ago', { launched: [-2 * HOUR] }, false],
    ['two within 24 hours', { launched: [-5 * HOUR, -20 * HOUR] }, false],
    ['one yesterday', { launched: [-25 * HOUR] }, true],
    ['the cursor just moved', { cursor: true }, false],
    ['the cursor just moved over another program', { native: true }, false],
    ['the room hidden', { initial: { 'quorins.roomOff': 'yes' } }, false],
    ['the kit in the box', { kit: kitThing({ bx: { in: 1, m: 1 } }) }, false],
    ['unlucky', { random: () => 0.5 }, false],
  ];
  for (const [what, o, want] of cases) {
    const { rocket, room, ctx } = kitRoom({ random: o.random ?? (() => 0.01), kit: o.kit, initial: o.initial });
    if (o.launched) ctx.store.set('roomRocket', JSON.stringify(o.launched.map((d) => room.now() + d)));
    ctx.pet.cursor = { x: 10, y: 200 };
    ctx.fake.clock.advance(3000);
    if (o.cursor) ctx.doc.dispatchEvent(new ctx.win.Event('pointermove'));
    // The native cursor events move only the bot's idea of the cursor.
    if (o.native) { ctx.pet.cursor = { x: 40, y: 200 }; ctx.fake.clock.advance(500); }
    assert.equal(rocket.tick(), want, what);
  }
});
