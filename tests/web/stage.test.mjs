import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Box3, BoxGeometry, DirectionalLight, Group, HemisphereLight, Mesh } from 'three';
import { makeCtx } from './support/fakes.mjs';
import { bots } from '../../web/js/bot/roster.js';
import { createStage, startShare } from '../../web/js/stage/stage.js';

const settle = () => new Promise((r) => setImmediate(r));

// A bot model stand-in with the parts the stage handles: root, shadow, grow, dispose.
class StandInModel {
  constructor(entry, key, opts) {
    Object.assign(this, { entry, kind: key, opts, disposed: false, grown: null, hands: [] });
    this.root = new Group();
    this.root.add(new Mesh(new BoxGeometry(40, 100, 10)));
    this.shadow = new Mesh(new BoxGeometry(60, 1, 10));
    StandInModel.made.push(this);
  }
  grow(days) { this.grown = days; return 0; }
  dispose() { this.disposed = true; }
}
StandInModel.made = [];

function recordingRenderer() {
  const r = { sizes: [], renders: 0, setSize(w, h, css) { r.sizes.push([w, h, css]); }, render() { r.renders++; } };
  return r;
}

function page(opts = {}) {
  const ctx = makeCtx({ width: 1600, height: 900, ...opts });
  ctx.state.botKey = opts.botKey ?? 'pip';
  ctx.bot = bots[ctx.state.botKey];
  const renderer = recordingRenderer();
  createStage(ctx, { BotModel: StandInModel, makeRenderer: opts.makeRenderer ?? (() => renderer) });
  return ctx;
}

test('the bot starts in the air at its window\'s share of the width', () => {
  // [label, share]
  for (const [label, share] of [['main', 0.85], ['p2', 0.65], ['p3', 0.45], ['P2', 0.85], ['p4', 0.85]]) {
    const ctx = page({ label });
    assert.equal(startShare(ctx.personWindow), share, label);
    assert.equal(ctx.pet.x, 1600 * share, label);
    assert.equal(ctx.pet.y, 0.55 * 900);
  }
  const ctx = page();
  assert.equal(ctx.pet.m, ctx.botModel);
  assert.equal(ctx.pet.floorAt, ctx.floorLift);
  assert.equal(ctx.botModel.opts.zoom, 1);
  assert.deepEqual(ctx.world.children, [ctx.botModel.root, ctx.botModel.shadow]);
  assert.ok(ctx.scene.children.includes(ctx.world));
  const hemi = ctx.scene.children.find((c) => c instanceof HemisphereLight);
  const sun = ctx.scene.children.find((c) => c instanceof DirectionalLight);
  assert.deepEqual([hemi.color.getHexString(), hemi.groundColor.getHexString(), hemi.intensity], ['ffffff', '2a2f5c', 1.2]);
  assert.deepEqual([sun.color.getHexString(), sun.intensity, sun.position.toArray()], ['fff6ea', 1.8, [0.5, 1, 1.2]]);
  assert.equal(ctx.pet.talking(), 0);
  ctx.talkLevel = () => 0.7;
  assert.equal(ctx.pet.talking(), 0.7);
});

test('resizeView fits the camera, the drawing buffer and the floor to the window', async () => {
  const ctx = page();
  ctx.fake.window.innerWidth = 1280;
  ctx.fake.window.innerHeight = 720;
  ctx.fake.window.dispatchEvent(new ctx.fake.window.Event('resize'));
  assert.deepEqual([ctx.viewWidth, ctx.viewHeight], [1280, 720]);
  assert.deepEqual([ctx.camera.left, ctx.camera.right, ctx.camera.top, ctx.camera.bottom], [0, 1280, 720, 0]);
  // The next drawn frame fits the canvas's region and buffer into the new view.
  ctx.drawStage(new Box3().setFromObject(ctx.botModel.root));
  const [w, h, css] = ctx.renderer.sizes.at(-1);
  const r = ctx.stageRegion;
  assert.deepEqual([w, h, css], [r.w, r.h, false]);
  assert.ok(r.x >= 0 && r.y >= 0 && r.x + r.w <= 1280 && r.y + r.h <= 720, JSON.stringify(r));
  assert.deepEqual([ctx.camera.view.fullWidth, ctx.camera.view.fullHeight], [1280, 720]);
  assert.equal(ctx.pet.width, 1280);
  assert.deepEqual(ctx.world.position.toArray(), [0, 0, 0]);
  await settle();
  assert.ok(ctx.fake.invoke.named('screens').length >= 2); // at the stage and again on resize
});

test('screens are asked at once and every 10 s', async () => {
  const ctx = page();
  assert.equal(ctx.fake.invoke.named('screens').length, 1);
  ctx.fake.clock.advance(30000);
  assert.equal(ctx.fake.invoke.named('screens').length, 4);
});

test('setBotSize rebuilds the model at the new zoom and keeps the bot where it stands', async () => {
  const ctx = page();
  ctx.cond = { days: 12 };
  let dressed = 0;
  ctx.dressBot = () => { dressed++; };
  ctx.pet.x = 700;
  ctx.pet.y = 0;
  const old = ctx.botModel;
  ctx.setBotSize('xl');
  assert.equal(ctx.store.get('deskSize'), 'xl');
  assert.equal(ctx.modelZoom, 1.7);
  assert.equal(ctx.botModel.opts.zoom, 1.7);
  assert.ok(old.disposed);
  assert.deepEqual(ctx.world.children, [ctx.botModel.root, ctx.botModel.shadow]);
  assert.equal(ctx.pet.m, ctx.botModel);
  assert.deepEqual([ctx.pet.x, ctx.pet.y], [700, 0]);
  await null;
  assert.deepEqual([ctx.botModel.grown, dressed], [12, 1]);
  // Not a size key: nothing changes.
  const now = ctx.botModel;
  for (const key of ['huge', 'XL', '', null, 'toString']) ctx.setBotSize(key);
  assert.equal(ctx.botModel, now);
  assert.equal(ctx.store.get('deskSize'), 'xl');
});

test('switchBot stores the choice, drops the new bot in and lets it say its name', () => {
  const ctx = page({ start: Date.UTC(2026, 1, 2, 9, 0, 0) });
  const said = [];
  ctx.say = (text, secs) => said.push([text, secs]);
  ctx.switchBot('pip');
  assert.equal(ctx.store.get('bot'), null);
  assert.equal(StandInModel.made.at(-1), ctx.botModel);

  const calls = [];
  ctx.cond = { look: { body: '#112233' }, lookOf: (k) => (k === 'nori' ? { name: 'Biscuit' } : {}), switchTo: (k) => calls.push(['switchTo', k]) };
  ctx.friends = { setBot: (k) => calls.push(['setBot', k]), setLook: (l) => calls.push(['setLook', l]) };
  ctx.pet.y = 0;
  const old = ctx.botModel;
  ctx.switchBot('zap');
  assert.equal(ctx.botKey(), 'zap');
  assert.equal(ctx.store.get('bot'), 'zap');
  assert.equal(ctx.store.get('botAt'), String(Date.UTC(2026, 1, 2, 9, 0, 0)));
  assert.ok(old.disposed);
  assert.equal(ctx.botModel.kind, 'zap');
  assert.equal(ctx.pet.y, 120);
  assert.ok(ctx.pet.queue.includes('excited'));
  assert.deepEqual(said, [['Zap here!', 2.5]]);
  assert.deepEqual(calls, [['setBot', 'zap'], ['switchTo', 'zap'], ['setLook', { body: '#112233' }]]);
  // The person's own name for a bot's look; a bot already high stays there.
  ctx.pet.y = 400;
  ctx.switchBot('nori');
  assert.equal(ctx.bot.name, 'Biscuit');
  assert.equal(bots.nori.name, 'Nori');
  assert.equal(ctx.pet.y, 400);
  assert.deepEqual(said.at(-1), ['Biscuit here!', 2.5]);
  // Not a roster bot: nothing.
  for (const key of ['robo', '__proto__', undefined]) ctx.switchBot(key);
  assert.equal(ctx.botKey(), 'nori');
});

test('the Pet\'s events reach the modules built after it', () => {
  const ctx = page();
  const ev = ctx.petEvents;
  assert.equal(ev.watched(), true);
  assert.equal(ev.offer(), null);
  ev.did('boop'); // nothing built yet: no failure
  const seen = [];
  ctx.cond = {
    did: (a) => seen.push(['did', a]), saw: (m) => seen.push(['saw', m]), offer: () => 'shimmy',
    learn: (k, from) => { seen.push(['learn', k, from]); return k === 'little:shimmy'; },
  };
  ctx.memory = { moment: (k, text) => seen.push(['moment', k, text]) };
  ctx.rewardTrial = (a) => seen.push(['reward', a]);
  ctx.isKnownMove = (m) => m === 'dance:robot';
  ctx.tellVisitorSaw = (m) => seen.push(['tell', m]);
  ev.did('boop');
  ev.saw('dance:robot');
  ev.saw('wave');
  ev.taught('shimmy');
  ev.taught('hop');
  ev.flipped();
  assert.equal(ev.offer(), 'shimmy');
  ctx.isWatched = () => false;
  ev.saw('dance:robot');
  assert.equal(ev.offer(), null);
  assert.deepEqual(seen, [
    ['did', 'boop'], ['reward', 'boop'],
    ['saw', 'dance:robot'], ['tell', 'dance:robot'], ['tell', 'wave'],
    ['learn', 'little:shimmy', 'you'], ['moment', 'learned:pip:shimmy', 'Dez tried a new move and kept it because of me: shimmy'],
    ['learn', 'little:hop', 'you'],
    ['moment', 'first-flip', 'Dez landed its first flip'],
    ['tell', 'dance:robot'],
  ]);
});

test('without WebGL the stage still stands up (the bot is just not drawn)', () => {
  const ctx = page({ makeRenderer: () => { throw new Error('WebGL unavailable'); } });
  assert.ok(ctx.pet);
  ctx.resizeView();
  assert.equal(ctx.pet.width, 1600);
});

// With the real model and Pet: the bot drops onto the floor and its rectangle ends 4 px below
// the view (the margin of 6 less the boots' rounding), for every bot and size.
test('each bot lands on the floor and its rectangle counts only what shows', () => {
  const ctx = makeCtx({ width: 1600, height: 900 });
  ctx.bot = bots.pip;
  createStage(ctx, { makeRenderer: recordingRenderer });
  ctx.resizeView();
  ctx.startFrames();
  const land = () => ctx.fake.clock.advance(3000);
  const bottom = () => ctx.botRect.y + ctx.botRect.h;
  land();
  assert.equal(ctx.pet.y, 0);
  assert.ok(Math.abs(bottom() - 904) < 1.5, `pip ends at ${bottom()}`);
  assert.ok(ctx.renderer.renders > 100);
  // The ear glows are hidden until used: three's own measure counts them, ours does not.
  const all = new Box3().setFromObject(ctx.botModel.root);
  assert.ok(ctx.botRect.w < all.max.x - all.min.x);
  const h = ctx.botRect.h;
  for (const key of ['zap', 'juno', 'sprocket', 'ziggy', 'nori']) {
    ctx.switchBot(key);
    land();
    assert.equal(ctx.botModel.kind, key);
    assert.ok(Math.abs(bottom() - 904) < 1.5, `${key} ends at ${bottom()}`);
  }
  ctx.switchBot('pip');
  ctx.setBotSize('xl');
  land();
  assert.ok(Math.abs(bottom() - 904) < 1.5, `xl ends at ${bottom()}`);
  assert.ok(Math.abs((ctx.botRect.h - 12) / (h - 12) - 1.7) < 0.05);
});

test('an unchanged scene is not rendered again; hidden and shown again, it is', () => {
  const ctx = page();
  const box = () => new Box3().setFromObject(ctx.botModel.root);
  ctx.drawStage(box());
  ctx.drawStage(box());
  assert.equal(ctx.renderer.renders, 1);
  ctx.botModel.root.position.x += 0.5;
  ctx.drawStage(box());
  assert.equal(ctx.renderer.renders, 2);
  // Nothing shows: the canvas is cleared once; the same bot showing again is drawn again.
  ctx.world.visible = false;
  ctx.drawStage(box());
  ctx.drawStage(box());
  assert.equal(ctx.renderer.renders, 3);
  ctx.world.visible = true;
  ctx.drawStage(box());
  assert.equal(ctx.renderer.renders, 4);
  assert.equal(ctx.drawnFrames, 3);
});
