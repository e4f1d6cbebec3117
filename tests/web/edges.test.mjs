import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Group, Object3D } from 'three';
import { makeCtx, FRAME_MS } from './support/fakes.mjs';
import { createEdges, edgeFrame, edgeToWorld, nextEdge, viewBox, worldToEdge } from '../../web/js/stage/edges.js';

const W = 1200;
const H = 800;

// A Pet stand-in with the parts the edges read: walking at its speed to a target 50 px short of
// the floor's ends, falling under gravity, and the derived grounded and busy.
class WalkPet {
  constructor(x) {
    Object.assign(this, { x, y: 0, vx: 0, vy: 0, width: 800, target: null, speed: 90, mode: 'idle',
      trick: null, hidden: false, roam: false, frozen: false, felt: [], canClimb: false, tilt: 0 });
  }
  get grounded() { return this.y <= 0 && this.vy === 0 && this.mode !== 'drag'; }
  get busy() { return this.target != null || !this.grounded; }
  walkTo(x) { this.target = Math.max(50, Math.min(this.width - 50, x)); }
  feel(expr) { this.felt.push(expr); }
  update(dt) {
    if (this.frozen || this.mode === 'drag') return;
    if (this.y > 0 || this.vy > 0) {
      this.vy -= 2000 * dt;
      this.y += this.vy * dt;
      if (this.y <= 0) { this.y = 0; this.vy = 0; }
      return;
    }
    if (this.target != null) {
      const d = this.target - this.x;
      const step = this.speed * dt;
      if (Math.abs(d) <= step) { this.x = this.target; this.target = null; } else this.x += Math.sign(d) * step;
    }
  }
}

function stage({ x = 100, random } = {}) {
  const ctx = makeCtx({ width: W, height: H });
  if (random) { const seq = [...random]; ctx.random = () => seq.shift() ?? 0; }
  ctx.viewWidth = W;
  ctx.viewHeight = H;
  ctx.world = new Group();
  ctx.pet = new WalkPet(x);
  createEdges(ctx);
  ctx.placeWorld();
  // The frame loop's share: edgeStep then the Pet, every animation frame.
  const loop = () => { ctx.edgeStep(FRAME_MS / 1000); ctx.pet.update(FRAME_MS / 1000); ctx.timers.raf(loop); };
  ctx.timers.raf(loop);
  ctx.run = (secs) => ctx.fake.clock.advance(secs * 1000);
  return ctx;
}

test('edge frames map edge coordinates to world points and back', () => {
  const box = viewBox(W, H, null);
  // [edge, u, v, world x, world y]
  const cases = [
    ['bottom', 10, 5, 10, 5],
    ['left', 10, 5, 5, H - 10],
    ['right', 10, 5, W - 5, 10],
    ['top', 10, 5, W - 10, H - 5],
  ];
  for (const [edge, u, v, x, y] of cases) {
    const f = edgeFrame(edge, box);
    assert.deepEqual(edgeToWorld(f, u, v), { x, y }, edge);
    const back = worldToEdge(f, x, y);
    assert.deepEqual([back.u + 0, back.v + 0], [u, v], edge);
  }
  // A steer box moves the side edges onto one screen.
  const f = edgeFrame('right', { x: 100, w: 500, yb: 40, yt: 700 });
  assert.deepEqual(edgeToWorld(f, 0, 0), { x: 600, y: 40 });
});

test('walking towards the origin tours the screen clockwise', () => {
  const cases = [
    ['bottom', -1, 'left'], ['left', -1, 'top'], ['top', -1, 'right'], ['right', -1, 'bottom'],
    ['bottom', 1, 'right'], ['right', 1, 'top'], ['top', 1, 'left'], ['left', 1, 'bottom'],
  ];
  for (const [edge, dir, next] of cases) assert.equal(nextEdge(edge, dir), next, `${edge} ${dir}`);
});

test('moveToEdge keeps the bot where it is on the screen', () => {
  // bottom → left from x 20, y 0, half 40: 40 px above the bottom corner, standing.
  for (const botRect of [undefined, { x: 0, y: 0, w: 80, h: 120 }]) {
    const ctx = stage({ x: 20 });
    ctx.botRect = botRect;
    ctx.pet.target = 300;
    ctx.moveToEdge('left');
    assert.equal(ctx.edge, 'left');
    assert.equal(ctx.pet.width, H);
    assert.equal(ctx.pet.x, H - 40);
    assert.equal(ctx.pet.y, 0);
    assert.equal(ctx.pet.target, null);
    assert.deepEqual([ctx.world.position.x, ctx.world.position.y, ctx.world.rotation.z], [0, H, -Math.PI / 2]);
  }
  // From high on the left side back to the bottom: it falls, keeping its motion (walking down
  // the left side becomes falling).
  const ctx = stage();
  ctx.moveToEdge('left');
  assert.equal(ctx.pet.y, 100 - 40); // 100 px from the left side: it falls onto it
  ctx.pet.x = 200; ctx.pet.y = 0; ctx.pet.vx = 50;
  ctx.moveToEdge('bottom');
  assert.equal(ctx.pet.x, 40);
  assert.equal(ctx.pet.y, H - 200 - 40);
  assert.equal(ctx.pet.vy, -50);
  assert.equal(ctx.pet.width, W);
  // Standing still on the floor, a push into the floor is dropped.
  ctx.pet.x = 500; ctx.pet.y = 0; ctx.pet.vy = 0;
  ctx.moveToEdge('right');
  ctx.pet.x = 40; ctx.pet.vx = -30; // on the right side, walking down
  ctx.moveToEdge('bottom');
  assert.equal(ctx.pet.y, 0);
  assert.equal(ctx.pet.vy, 0);
  // The same edge changes nothing.
  ctx.pet.x = 300;
  ctx.moveToEdge('bottom');
  assert.equal(ctx.pet.x, 300);
});

test('a tour with one leg goes up the left side, stands 1.2 s, cheers and drops', () => {
  // random: legs = 1, then the spot on the side at 30 % + 0.5 × 40 % = 50 %.
  const ctx = stage({ x: 300, random: [0, 0.5] });
  const seen = [];
  ctx.startClimb();
  assert.equal(ctx.pet.target, 50);
  let dropAt = null;
  for (let i = 0; i < 60 * 30 && !seen.includes('back'); i++) {
    ctx.run(FRAME_MS / 1000);
    if (seen.at(-1) !== ctx.edge) seen.push(ctx.edge);
    if (ctx.climbState?.drop && dropAt == null && ctx.pet.target == null) dropAt = { x: ctx.pet.x, t: ctx.clock.mono() };
    if (dropAt && ctx.edge === 'bottom') { seen.push('back'); dropAt.left = ctx.clock.mono() - dropAt.t; }
  }
  assert.deepEqual(seen, ['bottom', 'left', 'bottom', 'back']);
  assert.equal(dropAt.x, H * 0.5);
  assert.equal(Math.round(dropAt.left / 100), 12, `stood ${dropAt.left} ms`);
  assert.deepEqual(ctx.pet.felt, ['excited']);
  assert.equal(ctx.climbState, null);
});

test('a tour with more legs goes along the top, and from the right half it goes right', () => {
  const ctx = stage({ x: 300, random: [0.5, 0.5] }); // legs 2
  ctx.startClimb();
  const seen = [];
  for (let i = 0; i < 60 * 60 && !(seen.length > 1 && ctx.edge === 'bottom'); i++) {
    ctx.run(FRAME_MS / 1000);
    if (seen.at(-1) !== ctx.edge) seen.push(ctx.edge);
  }
  assert.deepEqual(seen, ['bottom', 'left', 'top', 'bottom']);

  const right = stage({ x: 900, random: [0] });
  right.startClimb();
  assert.equal(right.climbState.dir, 1);
  right.run(4);
  assert.equal(right.edge, 'right');
});

test('a drag ends the tour; once let go the bot comes back to the bottom', () => {
  const ctx = stage({ x: 300, random: [0.99] });
  ctx.startClimb();
  ctx.run(5);
  assert.equal(ctx.edge, 'left');
  ctx.pet.mode = 'drag';
  ctx.dragging = true;
  ctx.run(0.1);
  assert.equal(ctx.climbState, null);
  assert.equal(ctx.edge, 'left'); // held by the person
  ctx.pet.mode = 'idle';
  ctx.dragging = false;
  ctx.run(0.1);
  assert.equal(ctx.edge, 'bottom');
});

test('no tour while the bot is not free or off the bottom', () => {
  const ctx = stage();
  ctx.game = { solo: true };
  ctx.startClimb();
  assert.equal(ctx.climbState, null);
  ctx.run(0.05);
  assert.equal(ctx.pet.canClimb, false);
  delete ctx.game;
  ctx.run(0.05);
  assert.equal(ctx.pet.canClimb, true);
});

test('climbFor reaches the height on the side and climbDown brings the bot back', async () => {
  const ctx = stage({ x: 300 });
  const done = ctx.climbFor(-1, 200);
  assert.equal(ctx.pet.speed, 230);
  ctx.run(8);
  assert.equal(await done, true);
  assert.equal(ctx.edge, 'left');
  assert.equal(ctx.pet.x, 200); // 200 px below the window's top
  assert.equal(ctx.pet.speed, 90);
  ctx.run(3); // the fetch holds it on the side
  assert.equal(ctx.edge, 'left');
  const down = ctx.climbDown();
  assert.equal(ctx.edge, 'bottom');
  assert.equal(ctx.pet.softLand, true);
  ctx.run(2);
  await down;
  assert.equal(ctx.climbState, null);
  assert.equal(ctx.pet.y, 0);
});

test('climbFor that does not reach the height gives up after 15 s but stays on the side', async () => {
  const ctx = stage({ x: 300 });
  const done = ctx.climbFor(1, 300);
  let answer;
  done.then((v) => { answer = v; });
  for (let i = 0; i < 60 * 16 && answer === undefined; i++) {
    ctx.run(FRAME_MS / 1000);
    if (ctx.edge === 'right') ctx.pet.frozen = true;
    await null;
  }
  assert.equal(answer, false);
  assert.ok(ctx.climbState?.fetch);
  ctx.run(1);
  assert.equal(ctx.edge, 'right');
  const down = ctx.climbDown();
  assert.equal(ctx.edge, 'bottom');
  ctx.run(4); // never on the floor (frozen): climbDown still ends after 4 s
  await down;
});

test('a game starting while the bot fetches on the side returns it to the bottom', async () => {
  const ctx = stage({ x: 300 });
  const done = ctx.climbFor(-1, 400);
  for (let i = 0; i < 60 * 5 && ctx.edge !== 'left'; i++) ctx.run(FRAME_MS / 1000);
  ctx.pet.frozen = true; // on the side, not at the height yet
  ctx.run(1);
  ctx.game = { solo: true };
  ctx.run(0.1);
  assert.equal(ctx.edge, 'bottom');
  assert.equal(ctx.climbState, null);
  assert.equal(await done, false);
});

test('climbFor answers false at once when the bot cannot climb', async () => {
  const cases = [
    ['off the bottom', (c) => c.moveToEdge('left')],
    ['steer box', (c) => { c.steerBox = { x: 0, w: 600, yb: 0, yt: H }; }],
    ['a visitor', (c) => { c.visitor = {}; }],
    ['steering', (c) => { c.steering = { on: true }; }],
  ];
  for (const [name, set] of cases) {
    const ctx = stage();
    set(ctx);
    assert.equal(await ctx.climbFor(-1, 100), false, name);
  }
  const ctx = stage();
  await ctx.climbDown(); // without a fetch: at once
});

test('handsPoint is the mean of the hands as a page point', () => {
  const ctx = stage();
  assert.deepEqual(ctx.handsPoint(), { x: 0, y: H });
  const hands = [new Object3D(), new Object3D()];
  hands[0].position.set(10, 20, 0);
  hands[1].position.set(30, 40, 0);
  const root = new Group();
  root.add(...hands);
  root.position.set(100, 0, 0);
  ctx.world.add(root);
  ctx.botModel = { hands };
  assert.deepEqual(ctx.handsPoint(), { x: 120, y: H - 30 });
});
