// The games that move the bot: keyboard steering, the ball game and Little Legs, on a stand-in bot.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { createCloud } from '../../web/js/account/cloud.js';
import { STEER, STEER_TIP, arrowDir, createSteering } from '../../web/js/play/steering.js';
import {
  BALL, BALL_LINES, ballStep, botCanHit, createBall, cursorVelocity, landingX, personHit,
} from '../../web/js/play/ball.js';
import { LEGS, LEGS_LINES, bumps, cameraAfter, courseThings, createLegs, viewOf } from '../../web/js/play/legs.js';

const site = await startCloud();
after(() => site.close());

/** A stand-in bot: a place on the floor, jumps recorded, no physics of its own. */
function standIn(x = 800) {
  return {
    x, y: 0, vy: 0, width: 1600, mode: 'idle', hidden: false, queue: [], act: null, target: null, speed: 90, pilot: null,
    jumps: [], felt: [],
    get grounded() { return this.y <= 0 && this.vy === 0; },
    jump(v) { this.jumps.push(v); },
    walkTo(to) { this.x = to; queueMicrotask(() => this.onArrive?.()); },
    endAct() { this.act = null; },
    feel(f) { this.felt.push(f); },
    do(a) { this.felt.push(a); },
  };
}

function page(initial = {}) {
  const ctx = makeCtx({ width: 1600, height: 900, initial });
  ctx.viewWidth = 1600;
  ctx.viewHeight = 900;
  ctx.bot = { name: 'Dez' };
  ctx.pet = standIn();
  ctx.edge = 'bottom';
  ctx.botRect = { x: 750, y: 700, w: 100, h: 200 };
  ctx.screenBounds = () => ({ l: 0, t: 0, r: 1600, b: 900 });
  const said = [];
  ctx.botSay = (line) => said.push(line);
  ctx.moveToEdge = (e) => { ctx.edge = e; };
  return { ctx, said, pet: ctx.pet, calls: (cmd) => ctx.fake.invoke.calls.filter((c) => c[0] === cmd).length };
}

const key = (ctx, type, k, extra = {}) => {
  const e = new ctx.fake.window.Event(type, { cancelable: true });
  Object.assign(e, { key: k, ...extra });
  ctx.fake.window.dispatchEvent(e);
};
const settle = async (n = 20) => { for (let i = 0; i < n; i++) await Promise.resolve(); };

// ---- steering ----

test('an arrow runs the bot along its edge; across the edge it keeps its way', () => {
  const cases = [
    ['bottom', { ArrowLeft: -1, ArrowRight: 1, ArrowUp: null, ArrowDown: null }],
    ['left', { ArrowLeft: null, ArrowRight: null, ArrowUp: -1, ArrowDown: 1 }],
    ['top', { ArrowLeft: 1, ArrowRight: -1, ArrowUp: null, ArrowDown: null }],
    ['right', { ArrowLeft: null, ArrowRight: null, ArrowUp: 1, ArrowDown: -1 }],
  ];
  for (const [edge, want] of cases) {
    for (const [k, d] of Object.entries(want)) assert.equal(arrowDir(k, edge), d, `${edge} ${k}`);
  }
});

test('a click takes the keys, the arrows steer, the latest held arrow wins and Space jumps twice', async () => {
  const { ctx, said, pet, calls } = page();
  const s = createSteering(ctx);
  assert.equal(s.select(), true);
  await settle();
  assert.equal(calls('take_keys'), 1);
  ctx.fake.clock.advance(STEER.tipMs);
  assert.deepEqual(said, [STEER_TIP]);
  key(ctx, 'keydown', 'ArrowRight');
  assert.equal(s.on, true);
  s.update(1 / 60);
  assert.deepEqual(pet.pilot, { dir: 1, speed: STEER.run });
  key(ctx, 'keydown', 'ArrowLeft');
  key(ctx, 'keydown', 'ArrowUp'); // across the floor: still left
  s.update(1 / 60);
  assert.equal(pet.pilot.dir, -1);
  key(ctx, 'keyup', 'ArrowUp');
  key(ctx, 'keyup', 'ArrowLeft');
  s.update(1 / 60);
  assert.equal(pet.pilot.dir, 1, 'back to the arrow still held');
  key(ctx, 'keydown', ' ');
  s.update(1 / 60);
  assert.deepEqual(pet.jumps, [STEER.jump]);
  pet.y = 200;
  pet.vy = 100;
  s.update(0.2);
  key(ctx, 'keydown', ' ');
  s.update(1 / 60);
  assert.equal(pet.vy, 100 + STEER.second, 'the second jump adds its speed');
  key(ctx, 'keydown', ' ');
  s.update(1 / 60);
  assert.equal(pet.vy, 100 + STEER.second, 'once per flight');
  // The tip is said once ever.
  s.release(false);
  s.select();
  ctx.fake.clock.advance(STEER.tipMs);
  assert.equal(said.length, 1);
});

test('Ctrl+C lets go without giving the keys back; Escape and other keys give them back', async () => {
  const cases = [
    ['Ctrl+C', 'c', { ctrlKey: true }, 0],
    ['Alt+Tab', 'Tab', { altKey: true }, 0],
    ['Escape', 'Escape', {}, 1],
    ['a letter', 'x', {}, 1],
  ];
  for (const [what, k, extra, back] of cases) {
    const { ctx, pet, calls } = page();
    const s = createSteering(ctx);
    s.select();
    key(ctx, 'keydown', 'ArrowRight');
    s.update(1 / 60);
    key(ctx, 'keydown', 'Shift', { shiftKey: true });
    assert.equal(s.selected, true, `${what}: a lone Shift is ignored`);
    key(ctx, 'keydown', k, extra);
    await settle();
    assert.equal(s.selected, false, what);
    assert.equal(s.on, false, what);
    assert.equal(pet.pilot, null, what);
    assert.equal(pet.speed, STEER.walk, what);
    assert.equal(calls('give_keys_back'), back, what);
  }
});

test('a selected bot nobody steers is let go after 6 s, a steered one 30 s after the last key', async () => {
  const { ctx, calls } = page();
  const s = createSteering(ctx);
  s.select();
  for (let t = 0; t < STEER.idleSelected - 0.1; t += 0.05) s.update(0.05);
  assert.equal(s.selected, true);
  s.update(0.2);
  assert.equal(s.selected, false);
  await settle();
  assert.equal(calls('give_keys_back'), 1);
  s.select();
  key(ctx, 'keydown', 'ArrowLeft');
  for (let t = 0; t < STEER.idleSteering - 0.1; t += 0.05) s.update(0.05);
  assert.equal(s.on, true);
  s.update(0.2);
  assert.equal(s.on, false);
  // Busy with a card or a game: no selection.
  ctx.cards = { isOpen: () => true };
  assert.equal(s.select(), false);
});

test('running into the end of the floor rounds the corner onto the side', () => {
  const { ctx, pet } = page();
  const s = createSteering(ctx);
  s.select();
  key(ctx, 'keydown', 'ArrowLeft');
  pet.x = 100;
  s.update(1 / 60);
  assert.equal(ctx.edge, 'bottom');
  pet.x = 50;
  s.update(1 / 60);
  assert.equal(ctx.edge, 'left');
  s.release(true);
  assert.equal(ctx.edge, 'bottom', 'let go, it returns to the floor');
  assert.equal(ctx.steerBox, null);
});

// ---- the ball ----

test('the ball: gravity, walls, the top and the floor, and what counts as a drop', () => {
  const w = 1600;
  const h = 900;
  const wall = { x: w - 20, y: 400, vx: 500, vy: 0, inAir: true };
  ballStep(wall, 0.01, w, h);
  assert.equal(wall.x, w - BALL.radius);
  assert.equal(wall.vx, -500 * BALL.wallKeep);
  const top = { x: 500, y: h - 20, vx: 0, vy: 600, inAir: true };
  ballStep(top, 0.01, w, h);
  assert.ok(Math.abs(top.vy + (600 - BALL.gravity * 0.01) * BALL.topKeep) < 1e-9);
  const hard = { x: 500, y: BALL.radius + 1, vx: 100, vy: -600, inAir: true };
  assert.equal(ballStep(hard, 0.01, w, h).dropped, true);
  assert.ok(hard.vy > 0, 'it bounces');
  const soft = { x: 500, y: BALL.radius + 0.5, vx: 100, vy: -100, inAir: true };
  assert.equal(ballStep(soft, 0.01, w, h).dropped, false, 'a slow landing is no drop');
  assert.equal(soft.resting, true);
  assert.equal(soft.vy, 0);
  assert.ok(soft.vx < 100, 'rolling slows');
});

test('the cursor\'s speed and the person\'s hit', () => {
  const s = (x, y, t) => ({ x, y, t });
  const cases = [
    [[s(0, 0, 1000)], 1000, { vx: 0, vy: 0 }],
    [[s(0, 0, 990), s(10, 0, 1000)], 1000, { vx: 0, vy: 0 }],
    [[s(0, 0, 900), s(0, 0, 960), s(30, -60, 1000)], 1000, { vx: 750, vy: -1500 }],
    [[s(0, 0, 880), s(20, 0, 960), s(40, 0, 1000)], 1000, { vx: 500, vy: 0 }],
  ];
  for (const [samples, now, want] of cases) assert.deepEqual(cursorVelocity(samples, now), want);
  // A slow swipe straight up under the ball: the least speed, and at least 520 up.
  assert.deepEqual(personHit({ bx: 0, by: 10, cx: 0, cy: 0, vx: 0, vy: 0 }), { vx: 0, vy: 380 + 300 });
  const fast = personHit({ bx: 10, by: 0, cx: 0, cy: 0, vx: 4000, vy: 0 });
  assert.equal(fast.vx, 0.6 * 1300 + 0.35 * 4000);
  assert.equal(fast.vy, 520);
});

test('the bot walks to where the ball comes down and hits a ball lying on the floor', () => {
  assert.equal(landingX({ x: 800, y: 500, vx: 0, vy: 0 }, 100, 1600), 800);
  assert.equal(landingX({ x: 1550, y: 500, vx: 2000, vy: 0 }, 100, 1600) < 1550, true, 'reflected at the wall');
  assert.equal(botCanHit({ x: 830, y: BALL.radius, vy: 0, resting: true }, 800, 120), 'floor');
  assert.equal(botCanHit({ x: 860, y: BALL.radius, vy: 0, resting: true }, 800, 120), null);
  assert.equal(botCanHit({ x: 840, y: 80, vy: -300 }, 800, 120), 'air');
  assert.equal(botCanHit({ x: 840, y: 80, vy: 300 }, 800, 120), null, 'a rising ball is left alone');

  const { ctx, pet } = page();
  const ball = createBall(ctx, {});
  assert.equal(ball.start(), true);
  assert.equal(ball.start(), false, 'one at a time');
  while (!pet.jumps.length) ctx.game.update(1 / 60);
  assert.deepEqual(pet.jumps, [BALL.throwJump], 'the throw');
  // The bot stays away while the ball comes down and rolls to a stop.
  pet.walkTo = () => {};
  pet.x = 60;
  for (let i = 0; i < 600 && !ball.state().ball.resting; i++) ctx.game.update(1 / 60);
  const b = ball.state();
  assert.equal(b.ball.resting, true);
  pet.x = b.ball.x;
  ctx.game.update(1 / 60);
  assert.equal(pet.jumps.at(-1), BALL.botFloorJump);
  assert.ok(ball.state().ball.vy >= BALL.botUp[0]);
  assert.equal(ball.state().count, 1);
});

test('a ball left alone for 25 s ends the game', () => {
  const { ctx, said } = page({ 'quorins.ballBest': '7' });
  const ball = createBall(ctx, { pill: (title, text) => { const count = ctx.el('span'); count.textContent = text; return { count, remove() {} }; } });
  ball.start();
  ctx.pet.walkTo = () => {}; // the bot stays where it is
  ctx.pet.x = 100;
  for (let t = 0; t < BALL.quiet + BALL.onHead + 5 && ctx.game; t += 1 / 30) ctx.game.update(1 / 30);
  assert.equal(ctx.game, null);
  assert.ok(said.includes(BALL_LINES.quiet));
  assert.equal(ctx.ui.querySelector('.ball'), null);
});

// ---- Little Legs ----

test('the course: things at multiples of 230 px, the stack at 33, the camera only going on', () => {
  const things = courseThings(100);
  assert.equal(things.length, 12);
  assert.deepEqual(things.slice(-3).map((t) => [t.kind, t.x, t.y]), [['box', 100 + 33 * 230, 0], ['box', 100 + 33 * 230, 70], ['camera', 100 + 33 * 230, 137]]);
  assert.deepEqual(viewOf({ l: 0, r: 2560 }), { left: 320, width: 1920 });
  assert.deepEqual(viewOf({ l: 1600, r: 2880 }), { left: 1600, width: 1280 });
  assert.equal(cameraAfter(0, 500, 1000), 0);
  assert.equal(cameraAfter(0, 700, 1000), 100);
  assert.equal(cameraAfter(300, 700, 1000), 300, 'never back');
  const plant = { x: 1000, y: 0, w: 78, h: 101 };
  assert.equal(bumps(plant, 1000 - 0.32 * 78 - 13.9, 0), true);
  assert.equal(bumps(plant, 1000 - 0.32 * 78 - 14.1, 0), false);
  assert.equal(bumps(plant, 1000, 0.82 * 101 + 1), false, 'jumped over');
});

test('a run to the door: things tip over, the door opens and closes, "Yes please" tells the cloud', async () => {
  site.reset();
  const { ctx, said, calls } = page();
  ctx.siteBase = site.base;
  ctx.fetch = fetch;
  createCloud(ctx);
  ctx.doc.hasFocus = () => true;
  let question = null;
  ctx.botAsk = async (text, choices) => { question = [text, choices]; return LEGS_LINES.yes; };
  const legs = createLegs(ctx, {});
  await legs.start();
  assert.equal(ctx.game.kind, 'legs');
  assert.ok(ctx.doc.body.classList.contains('running'));
  assert.equal(said.at(-1), LEGS_LINES.go);
  key(ctx, 'keydown', 'ArrowRight');
  let t = 0;
  while (ctx.game && t < 120) { ctx.game.update(1 / 30); t += 1 / 30; }
  assert.equal(ctx.game, null, 'the run ended');
  assert.ok(said.includes(LEGS_LINES.oof));
  assert.equal(ctx.ui.querySelector('.legs-run'), null);
  assert.equal(ctx.doc.body.classList.contains('running'), false);
  await settle();
  assert.deepEqual(question, [LEGS_LINES.more, [LEGS_LINES.yes, LEGS_LINES.no]]);
  assert.equal(ctx.store.get('legsAsked'), 'yes');
  assert.equal(ctx.store.get('legsMore'), 'yes');
  assert.equal(said.at(-1), LEGS_LINES.told);
  for (let i = 0; i < 50 && !site.state.interest.length; i++) await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(site.state.interest, [{ game: 'little-legs', device: 'windows' }]);
  assert.equal(calls('take_keys'), 1);
  assert.equal(calls('give_keys_back'), 1);
});

test('Little Legs waits while a friend visits; losing focus pauses and coming back carries on', async () => {
  const { ctx, said } = page();
  ctx.visitor = { name: 'Zap' };
  const legs = createLegs(ctx, {});
  assert.equal(await legs.start(), false);
  assert.equal(said.at(-1), LEGS_LINES.company);
  ctx.visitor = null;
  await legs.start();
  key(ctx, 'keydown', 'ArrowRight');
  ctx.game.update(0.5);
  const x = legs.state().x;
  ctx.fake.window.dispatchEvent(new ctx.fake.window.Event('blur'));
  assert.equal(said.at(-1), LEGS_LINES.paused);
  ctx.game.update(0.5);
  assert.equal(legs.state().x, x, 'paused');
  ctx.fake.window.dispatchEvent(new ctx.fake.window.Event('focus'));
  key(ctx, 'keydown', 'ArrowRight');
  ctx.game.update(0.5);
  assert.ok(legs.state().x > x);
  assert.equal(LEGS.run * 0.5 >= legs.state().x - x, true);
});
