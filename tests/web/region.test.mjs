import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Box3, Group, Mesh, BoxGeometry, OrthographicCamera, Vector3 } from 'three';
import { makeCtx } from './support/fakes.mjs';
import { bots } from '../../web/js/bot/roster.js';
import { createStage } from '../../web/js/stage/stage.js';
import { REGION_MARGIN as M, SHRINK_FRAMES, drawnArea, nextRegion } from '../../web/js/stage/region.js';

const box = (x0, y0, x1, y1) => new Box3(new Vector3(x0, y0, -5), new Vector3(x1, y1, 5));
// a's part within the view of a page, inside b
const inView = (a, W, H) => {
  const x = Math.max(0, a.x), y = Math.max(0, a.y);
  return { x, y, w: Math.min(W, a.x + a.w) - x, h: Math.min(H, a.y + a.h) - y };
};
const inside = (a, b) => a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;

test('the drawn area is the union of the boxes in page pixels, with a margin, clipped to the view', () => {
  // [what, boxes (world, y up), expected page rect or null] in a 1000 × 600 view
  const cases = [
    ['one box', [box(100, 0, 180.5, 120)], { x: 100 - M, y: 480 - M, w: 81 + 2 * M, h: 120 + M }],
    ['two boxes', [box(100, 10, 200, 110), box(400.2, 300, 450, 350)],
      { x: 100 - M, y: 250 - M, w: 450 - 100 + 2 * M, h: 590 - 250 + 2 * M }],
    ['an empty box is left out', [new Box3(), box(10, 500, 20, 590)], { x: 2, y: 2, w: 10 + 2 * M, h: 90 + 2 * M }],
    ['off the left and the top', [box(-50, 550, 30, 700)], { x: 0, y: 0, w: 30 + M, h: 50 + M }],
    ['wholly off the view', [box(1100, 0, 1200, 50)], null],
    ['nothing', [], null],
    ['only empty boxes', [new Box3()], null],
  ];
  for (const [what, boxes, want] of cases) assert.deepEqual(drawnArea(boxes, 1000, 600), want, what);
});

test('the region keeps its buffer while the area fits, grows when it is outgrown, shrinks only after a while', () => {
  const view = [1920, 1080];
  let seed = 7;
  const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  let last = null;
  let resizes = 0;
  // A bot walking across the view, bobbing, now and then flipping (a larger box), then standing.
  for (let i = 0; i < 2000; i++) {
    const big = i % 400 > 380;
    const w = big ? 190 : 120 + Math.round(rnd() * 6);
    const h = big ? 190 : 150 + Math.round(rnd() * 6);
    const need = { x: Math.min(1920 - w, Math.round(i * 0.9)), y: 1080 - h, w, h };
    const r = nextRegion(need, last, ...view);
    assert.ok(inside(need, r), `frame ${i}: ${JSON.stringify([need, r])}`);
    assert.ok(inside(r, { x: 0, y: 0, w: 1920, h: 1080 }), `frame ${i}: in the view`);
    if (!last || r.w !== last.w || r.h !== last.h) resizes += 1;
    last = r;
  }
  // The first size, one growth per flip and one shrink after it (5 flips): never a resize per frame.
  assert.ok(resizes <= 11, `${resizes} resizes`);

  // A much smaller need shrinks the buffer only after SHRINK_FRAMES frames in a row.
  let r = { x: 0, y: 0, w: 800, h: 800, small: 0 };
  const small = { x: 300, y: 300, w: 100, h: 100 };
  for (let i = 1; i < SHRINK_FRAMES; i++) {
    r = nextRegion(small, r, 1920, 1080);
    assert.equal(r.w, 800);
  }
  r = nextRegion(small, r, 1920, 1080);
  assert.ok(r.w < 200 && r.h < 200 && inside(small, r), JSON.stringify(r));
  // A buffer larger than a new, smaller view is fitted at once; one never exceeds the view.
  r = nextRegion({ x: 10, y: 10, w: 300, h: 200 }, { x: 0, y: 0, w: 900, h: 900, small: 0 }, 640, 480);
  assert.ok(inside(r, { x: 0, y: 0, w: 640, h: 480 }) && r.w < 900, JSON.stringify(r));
  r = nextRegion({ x: 0, y: 0, w: 640, h: 480 }, null, 640, 480);
  assert.deepEqual([r.x, r.y, r.w, r.h], [0, 0, 640, 480]);
});

test('the region\'s camera puts every point where the full view puts it', () => {
  const W = 1600, H = 900;
  const full = new OrthographicCamera(0, W, H, 0, -2000, 2000);
  full.position.set(0, 0, 1000);
  full.updateMatrixWorld();
  const part = full.clone();
  const reg = { x: 1203, y: 611, w: 187, h: 241 };
  part.setViewOffset(W, H, reg.x, reg.y, reg.w, reg.h);
  part.updateMatrixWorld();
  // NDC to pixels of each canvas, then to page pixels.
  const page = (cam, p, r) => {
    const v = p.clone().project(cam);
    return [r.x + (v.x + 1) / 2 * r.w, r.y + (1 - v.y) / 2 * r.h];
  };
  for (const p of [new Vector3(1203, 289, 0), new Vector3(1300.25, 100.5, 40), new Vector3(1390, 48, -300)]) {
    const a = page(full, p, { x: 0, y: 0, w: W, h: H });
    const b = page(part, p, reg);
    assert.ok(Math.abs(a[0] - b[0]) < 1e-6 && Math.abs(a[1] - b[1]) < 1e-6, `${p.toArray()}: ${a} vs ${b}`);
    assert.ok(Math.abs(a[0] - p.x) < 1e-6 && Math.abs(a[1] - (H - p.y)) < 1e-6);
  }
});

test('the stage\'s canvas follows the bot on every edge and holds its shadow and other scene objects', () => {
  const ctx = makeCtx({ width: 1600, height: 900 });
  ctx.state.botKey = 'pip';
  ctx.bot = bots.pip;
  const sizes = [];
  let renders = 0;
  const renderer = { setSize: (w, h, css) => sizes.push([w, h, css]), render: () => { renders += 1; } };
  createStage(ctx, { makeRenderer: () => renderer });
  ctx.resizeView();
  ctx.startFrames();
  ctx.fake.clock.advance(6000); // landed, and the buffer of the fall shrunk (frames come at 30 a second once it stands)
  const canvas = ctx.canvas.style;
  const check = (what) => {
    const r = ctx.stageRegion;
    const bot = inView(ctx.botRect, 1600, 900); // the rect reaches 4 px under the view
    assert.ok(inside(bot, r), `${what}: bot ${JSON.stringify(bot)} in ${JSON.stringify(r)}`);
    const shadow = drawnArea([new Box3().setFromObject(ctx.botModel.shadow)], 1600, 900, 0);
    assert.ok(inside(shadow, r), `${what}: shadow`);
    assert.deepEqual([canvas.width, canvas.height, canvas.transform], [`${r.w}px`, `${r.h}px`, `translate(${r.x}px, ${r.y}px)`]);
    assert.deepEqual(sizes.at(-1), [r.w, r.h, false]);
    assert.ok(r.w * r.h < 1600 * 900 / 10, `${what}: a small canvas`);
  };
  check('standing');
  for (const edge of ['left', 'top', 'right']) {
    ctx.moveToEdge(edge);
    ctx.pet.y = 0;
    ctx.fake.clock.frames(3);
    check(edge);
  }
  ctx.moveToEdge('bottom');
  ctx.fake.clock.advance(3000);

  // Another object in the scene (a visiting bot) widens the region to hold it too.
  const guest = new Group();
  guest.add(new Mesh(new BoxGeometry(60, 80, 10)));
  guest.position.set(200, 300, 0);
  ctx.scene.add(guest);
  ctx.fake.clock.frames(2);
  assert.ok(inside({ x: 170, y: 900 - 340, w: 60, h: 80 }, ctx.stageRegion), JSON.stringify(ctx.stageRegion));
  assert.ok(inside(inView(ctx.botRect, 1600, 900), ctx.stageRegion));
  ctx.scene.remove(guest);

  // Nothing to show: the canvas is cleared once, then left alone.
  ctx.botModel.root.visible = false;
  ctx.botModel.shadow.visible = false;
  const before = renders;
  ctx.fake.clock.frames(10);
  assert.equal(renders, before + 1);
  ctx.botModel.root.visible = true;
  ctx.fake.clock.frames(1);
  assert.equal(renders, before + 2);
});
