import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { boundsIn, createScreens, screenAtIn, screenRecords } from '../../web/js/stage/screens.js';

const settle = () => new Promise((r) => setImmediate(r));

// Two monitors side by side with their tops level, the right one 280 px shorter.
const left = { x: 0, w: 1920, top: 0, bottom: 1080, primary: true };
const right = { x: 1920, w: 1280, top: 0, bottom: 800, primary: false };

function page({ answer, width = 3200, height = 1080, petX } = {}) {
  let current = answer;
  const ctx = makeCtx({ width, height, answers: { screens: () => (current instanceof Error ? Promise.reject(current) : current) } });
  ctx.viewWidth = width;
  ctx.viewHeight = height;
  ctx.edge = 'bottom';
  ctx.pet = { x: petX ?? width * 0.85 };
  ctx.answer = (a) => { current = a; };
  createScreens(ctx);
  return ctx;
}

const homeX = (ctx) => ctx.doc.documentElement.style.getPropertyValue('--home-x');

test('one monitor: no list, no lift, home in the middle, the bot stays', async () => {
  const ctx = page({ answer: [{ x: 0, w: 1920, top: 0, bottom: 1040, primary: true }], width: 1920, height: 1040 });
  await ctx.refreshScreens();
  assert.deepEqual(ctx.screenList, []);
  assert.equal(homeX(ctx), '960px');
  assert.equal(ctx.pet.x, 1920 * 0.85);
  for (const x of [0, 900, 1919]) assert.equal(ctx.floorLift(x), 0);
  assert.deepEqual(ctx.screenBounds(500), { l: 0, r: 1920, t: 0, b: 1040 });
});

test('answers that are not a list of records of finite numbers count as one monitor', () => {
  const bad = [
    null, {}, 'screens', 7, [left], [left, null], [left, 'x'], [left, [1, 2]],
    [left, { ...right, x: '1920' }], [left, { ...right, w: Infinity }], [left, { ...right, bottom: NaN }],
    [left, { ...right, x: null }], [left, { ...right, w: 0 }], [left, { primary: true }], [{}, {}],
    JSON.parse('[{"x":0,"w":1e999},{"x":1,"w":2}]'),
  ];
  for (const a of bad) assert.deepEqual(screenRecords(a), [], JSON.stringify(a));
  assert.deepEqual(screenRecords([left, right]), [left, right]);
  // A null top or bottom (the native side writes non-finite values as null) reads as absent.
  assert.deepEqual(screenRecords([left, { ...right, top: null }]), [left, { x: 1920, w: 1280, bottom: 800, primary: false }]);
});

test('a bad answer leaves one monitor and the bot where it stands', async () => {
  const ctx = page({ answer: [left, { ...right, w: 'wide' }] });
  await ctx.refreshScreens();
  assert.deepEqual(ctx.screenList, []);
  assert.equal(homeX(ctx), '1600px');
  assert.equal(ctx.pet.x, 3200 * 0.85);
});

test('on two monitors the bot stands on the shorter one\'s bottom', async () => {
  const ctx = page({ answer: [left, right] });
  await ctx.refreshScreens();
  assert.equal(ctx.screenList.length, 2);
  // [x, lift]
  for (const [x, lift] of [[100, 0], [1919, 0], [1920, 280], [3100, 280]]) assert.equal(ctx.floorLift(x), lift, `x ${x}`);
  ctx.edge = 'left';
  assert.equal(ctx.floorLift(3100), 0);
  ctx.edge = 'bottom';
  ctx.game = { floorLift: () => 55 };
  assert.equal(ctx.floorLift(100), 55);
  assert.deepEqual(ctx.screenBounds(2500), { l: 1920, r: 3200, t: 0, b: 800 });
  assert.equal(homeX(ctx), '960px');
});

test('at the first answer the bot moves onto the primary monitor, only then', async () => {
  const ctx = page({ answer: new Error('no display') });
  await ctx.refreshScreens(); // a failure is not the first answer
  assert.equal(ctx.pet.x, 2720);
  assert.equal(homeX(ctx), '');
  ctx.answer([left, right]);
  await ctx.refreshScreens();
  assert.equal(ctx.pet.x, 1920 * 0.85);
  ctx.pet.x = 2720;
  await ctx.refreshScreens();
  assert.equal(ctx.pet.x, 2720);
  // A later failure keeps the list.
  ctx.answer(new Error('gone'));
  await ctx.refreshScreens();
  assert.equal(ctx.screenList.length, 2);
});

test('screenAt takes the monitor holding x, else the nearest middle (earlier on a tie)', () => {
  const a = { x: 0, w: 100 };
  const b = { x: 200, w: 100 };
  // [x, record]
  for (const [x, r] of [[0, a], [99, a], [100, a], [150, a], [151, b], [300, b], [-500, a], [9999, b]]) {
    assert.equal(screenAtIn([a, b], x), r, `x ${x}`);
  }
  assert.equal(screenAtIn([], 5), null);
  assert.deepEqual(boundsIn([a, b], 250, 400, 900), { l: 200, r: 300, t: 0, b: 900 });
});

test('the list is asked every 10 s and the room hears only of changes', async () => {
  const ctx = page({ answer: [left, right] });
  let changed = 0;
  ctx.room = { gamesChanged: () => { changed++; } };
  ctx.startScreens();
  await settle();
  assert.equal(changed, 1);
  ctx.fake.clock.advance(10000);
  await settle();
  assert.equal(ctx.fake.invoke.named('screens').length, 2);
  assert.equal(changed, 1);
  ctx.answer([left, { ...right, bottom: 900 }]);
  ctx.fake.clock.advance(10000);
  await settle();
  assert.equal(changed, 2);
  ctx.answer([left]);
  ctx.fake.clock.advance(10000);
  await settle();
  assert.equal(changed, 3);
  assert.deepEqual(ctx.screenList, []);
});
