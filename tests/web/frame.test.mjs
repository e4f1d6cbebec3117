import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Box3, BoxGeometry, Group, Mesh, MeshBasicMaterial, Sprite, SpriteMaterial } from 'three';
import { makeCtx } from './support/fakes.mjs';
import {
  BREATH_SOFTWARE_MS, CALM_MS, CALM_SOFTWARE_MS, bubbleOffCardSpot, bubbleOffPanelSpot, bubbleSpot, calmWait, cardBotOf,
  cardSpot, chatSpot, createFrame, modelRect, noRect, motionSteps, overlaps, ownerTagSpot, panelAnchorOf, steadyAnchor,
  tailOffset,
} from '../../web/js/stage/frame.js';
import { createCards } from '../../web/js/ui/cards.js';

const W = 1600;
const H = 900;
const settle = () => new Promise((r) => setImmediate(r));

// A Pet stand-in that records the time steps it is given; busy (walking, say) unless told.
function recordingPet() {
  return { x: 400, y: 0, mode: 'idle', busy: true, hidden: false, thinking: false, playing: false, idleFor: 5, timer: 0,
    steps: [], update(dt) { this.steps.push(dt); } };
}

// A bot model stand-in: one box 40 wide, 100 high, feet on the world group's floor.
function boxModel() {
  const root = new Group();
  const body = new Mesh(new BoxGeometry(40, 100, 10), new MeshBasicMaterial());
  body.position.set(0, 50, 0);
  root.add(body);
  return { root };
}

function loop({ start = 1000, softwareGL = false } = {}) {
  const ctx = makeCtx({ width: W, height: H });
  ctx.softwareGL = softwareGL;
  ctx.viewWidth = W;
  ctx.viewHeight = H;
  ctx.pet = recordingPet();
  ctx.botModel = boxModel();
  ctx.botModel.root.position.x = 400;
  const l = createFrame(ctx);
  ctx.draw = (t) => l.frame(t + start - 1000);
  return ctx;
}

test('frames closer than 12 ms are skipped; a slow frame moves the bot in steps of 0.05 s at most, 0.3 s in all', () => {
  const ctx = loop();
  const steps = ctx.pet.steps;
  const near = (a, b) => Math.abs(a - b) < 1e-9;
  ctx.draw(1016);
  ctx.draw(1024); // 8 ms later: nothing
  assert.equal(steps.length, 1);
  assert.ok(near(steps[0], 0.016));
  ctx.draw(1040); // the full time since the last drawn frame
  assert.ok(near(steps[1], 0.024));
  ctx.draw(1160); // a 120 ms frame (software GL): three equal steps, none lost
  assert.equal(steps.length, 5);
  assert.ok(steps.slice(2).every((d) => near(d, 0.04)));
  ctx.draw(3160); // a 2 s pause: six steps of 0.05, the rest dropped
  assert.deepEqual(steps.slice(5), Array(6).fill(0.05));
  assert.deepEqual(motionSteps(0), []);
});

test('the first frame of a stage that drew nothing yet is not skipped for coming soon after the loop began', () => {
  const ctx = loop();
  ctx.drawnFrames = 0;
  ctx.drawStage = () => { ctx.drawnFrames += 1; };
  ctx.draw(1005);
  assert.equal(ctx.drawnFrames, 1);
  ctx.draw(1010); // 5 ms later: skipped as any frame
  assert.equal(ctx.drawnFrames, 1);
  assert.equal(ctx.pet.steps.length, 1);
});

test('a loop stopped and started again goes on from then: the bot does not catch up on the wait', () => {
  const ctx = loop();
  const steps = ctx.pet.steps;
  ctx.frameLoop.stop();
  ctx.fake.clock.advance(2000); // waited, the bot where it showed
  ctx.frameLoop.start();
  ctx.draw(3016);
  assert.equal(steps.length, 1);
  assert.ok(Math.abs(steps[0] - 0.016) < 1e-9, `one frame's step, not the wait: ${steps}`);
  ctx.frameLoop.stop();
});

test('a quiet sleeping bot is drawn every third frame, thinking every second, a calm or fidgeting one at 30 a second (15 under software GL, 5 while only its breathing moves)', () => {
  const calm = (c) => { c.pet.busy = false; };
  // [what, set, drawn of 12 frames of a 60 Hz display, softwareGL]
  const cases = [
    ['awake and walking', () => {}, 12],
    ['standing, only breathing', calm, 6],
    ['standing, only breathing, software GL', calm, 3, true],
    ['standing, only breathing, software GL, nothing else on the bot moving', (c) => { calm(c); c.botModel = { calmFor: () => 5 }; }, 1, true],
    ['walking, software GL', () => {}, 12, true],
    ['standing, its eyes following the pointer', (c) => { calm(c); c.pet.cursorQuiet = 0.4; }, 12],
    ['standing, the pointer still for a while', (c) => { calm(c); c.pet.cursorQuiet = 3; }, 6],
    ['standing with a fidget', (c) => { calm(c); c.pet.fidget = { name: 'tap' }; }, 6],
    ['standing with a fidget, software GL, the model calm', (c) => { calm(c); c.pet.fidget = { name: 'tap' }; c.botModel = { calmFor: () => 5 }; }, 3, true],
    ['standing while a button is held', (c) => { calm(c); c.pointer = { held: true }; }, 12],
    ['standing while toys move', (c) => { calm(c); c.toys = { busy: true }; }, 12],
    ['hanging on the charger', (c) => { calm(c); c.pet.mode = 'hang'; }, 12],
    ['asleep and still', (c) => { calm(c); c.pet.mode = 'sleep'; }, 4],
    ['thinking and still', (c) => { calm(c); c.pet.thinking = true; }, 6],
    ['asleep', (c) => { c.pet.mode = 'sleep'; }, 4],
    ['locked in', (c) => { c.pet.mode = 'lockin'; }, 4],
    ['asleep with the chat open', (c) => { c.pet.mode = 'sleep'; c.chat = { isOpen: () => true }; }, 12],
    ['asleep with a visitor', (c) => { c.pet.mode = 'sleep'; c.visitor = {}; }, 12],
    ['thinking', (c) => { c.pet.thinking = true; }, 6],
  ];
  for (const [name, set, drawn, softwareGL = false] of cases) {
    const ctx = loop({ softwareGL });
    set(ctx);
    let renders = 0;
    ctx.renderer = { render() { renders++; } };
    ctx.scene = {};
    ctx.camera = {};
    for (let i = 1; i <= 12; i++) ctx.draw(1000 + i * 16.7);
    assert.equal(renders, drawn, name);
  }
  // Skipped frames are covered by the next drawn one (dt spans them, up to the cap).
  const ctx = loop();
  ctx.pet.mode = 'sleep';
  for (let i = 1; i <= 3; i++) ctx.draw(1000 + i * 16);
  assert.ok(Math.abs(ctx.pet.steps[0] - 0.048) < 1e-9);
});

test('a bot that only breathes waits under software GL until its next blink or glance, never longer than 200 ms nor shorter than 66', () => {
  const model = (s) => ({ calmFor: () => s });
  // [what, model, pet, softwareGL, wait]
  const cases = [
    ['hardware GL', model(5), {}, false, CALM_MS],
    ['nothing due', model(5), {}, true, BREATH_SOFTWARE_MS],
    ['a blink in 0.1 s', model(0.1), {}, true, 100],
    ['a blink due now', model(0.01), {}, true, CALM_SOFTWARE_MS],
    ['something on the bot moves', model(0), {}, true, CALM_SOFTWARE_MS],
    ['no model', null, {}, true, CALM_SOFTWARE_MS],
    ['a glance ends in 0.12 s', model(5), { _glance: { on: true, left: 0.12, next: 9 } }, true, 120],
    ['the next glance in 3 s', model(5), { _glance: { on: false, left: 0, next: 3 } }, true, BREATH_SOFTWARE_MS],
  ];
  for (const [what, m, pet, software, wait] of cases) {
    const calmMs = software ? CALM_SOFTWARE_MS : CALM_MS;
    assert.ok(Math.abs(calmWait(m, pet, calmMs, software) - wait) < 1e-9, what);
  }
});

test('open panels hold the bot\'s idle life', () => {
  const ctx = loop();
  ctx.cards = { isOpen: () => true };
  ctx.draw(1020);
  assert.deepEqual([ctx.pet.idleFor, ctx.pet.timer], [0, 1]);
});

test('modelRect measures the visible parts only', () => {
  const { root } = boxModel();
  root.position.set(300, 20, 0);
  const glow = new Sprite(new SpriteMaterial());
  glow.scale.set(36, 36, 1);
  glow.position.set(200, 200, 0);
  glow.visible = false;
  root.add(glow);
  const hiddenGroup = new Group();
  hiddenGroup.visible = false;
  hiddenGroup.add(new Mesh(new BoxGeometry(500, 500, 1)));
  root.add(hiddenGroup);
  // box 280..320 wide, 20..120 high
  assert.deepEqual(modelRect(root, H), { x: 274, y: H - 120 - 6, w: 52, h: 112 });
  assert.ok(new Box3().setFromObject(root).max.x > 400); // what three's own measure would say
  glow.visible = true;
  assert.equal(modelRect(root, H).x + modelRect(root, H).w, 300 + 200 + 18 + 6);
  assert.equal(modelRect(new Group(), H), noRect);
});

test('the bot\'s rectangle follows the model; a hidden bot has none', () => {
  const ctx = loop();
  ctx.draw(1020);
  assert.deepEqual(ctx.botRect, { x: 374, y: H - 106, w: 52, h: 112 });
  assert.deepEqual(ctx.botHitRect, ctx.botRect);
  ctx.pet.hidden = true;
  for (const t of [1040, 1060, 1080]) ctx.draw(t); // hidden and idle: every third frame
  assert.equal(ctx.botRect, noRect);
  assert.equal(ctx.pet.steps.length, 1); // a hidden bot is not updated
});

test('during a play the hit rectangle moves with the Pet, not with the model', () => {
  const ctx = loop();
  ctx.draw(1020);
  const before = ctx.botRect;
  ctx.pet.playing = true;
  ctx.pet.x += 30;
  ctx.botModel.root.position.x += 30;
  ctx.botModel.root.scale.set(1.5, 1.5, 1.5); // a swat stretches the model
  ctx.draw(1040);
  assert.deepEqual(ctx.botHitRect, { ...before, x: before.x + 30 });
  assert.notDeepEqual(ctx.botRect, ctx.botHitRect);
  ctx.pet.playing = false;
  ctx.draw(1060);
  assert.deepEqual(ctx.botHitRect, ctx.botRect);
});

test('steadyAnchor ignores sideways shifts under 22 px and eases the bobbing', () => {
  const state = { lift: null, mid: null };
  const pet = { y: 0 };
  const rect = (x, y = 700) => ({ x, y, w: 60, h: 120 });
  const mid = (r) => r.x + r.w / 2;
  const first = steadyAnchor(rect(500), pet, state, 1 / 60, H);
  assert.deepEqual(first, { x: 500, y: 700, w: 60, h: 120 });
  // [move sideways, anchor moves]
  assert.equal(mid(steadyAnchor(rect(515), pet, state, 1 / 60, H)) - mid(first), 0);
  assert.equal(mid(steadyAnchor(rect(540), pet, state, 1 / 60, H)) - mid(first), 18);
  // The model's bobbing (its top 10 px higher) moves the anchor by 0.8 × dt of it per frame.
  const bob = steadyAnchor(rect(540, 690), pet, state, 0.05, H);
  assert.equal(bob.y, Math.round(700 - 10 * 0.04));
  // The Pet's own height moves it at once.
  pet.y = 100;
  assert.equal(steadyAnchor(rect(540, 590), pet, state, 0.05, H).y, Math.round(H - 100 - 2 - (state.lift)));
  assert.equal(steadyAnchor(noRect, pet, state, 0.05, H), noRect);
});

test('the bubble stays inside the view', () => {
  // [anchor middle x, anchor y, bubble w, h, left, top]
  const cases = [
    [20, 500, 200, 60, 108, 494],
    [20, 500, 0, 0, 128, 494], // no size yet: 240 wide
    [W - 5, 500, 300, 60, W - 158, 494],
    [800, 30, 200, 80, 800, 88],
  ];
  for (const [mx, y, w, h, left, top] of cases) {
    assert.deepEqual(bubbleSpot({ x: mx - 30, y, w: 60, h: 100 }, { w, h }, W), { left, top }, `${mx},${y}`);
  }
  assert.deepEqual(ownerTagSpot({ x: -20, y: 10, w: 40, h: 100 }, W), { left: 60, top: 24 });
});

test('a bubble with buttons stays put while the pointer is on it; otherwise it follows the bot', () => {
  // [bubble's classes, pointer from the bubble's bottom middle, pressing, stays]
  const cases = [
    ['bubble asking', [0, -10], false, true],
    ['bubble asking', [60 + 16, -10], false, true], // at the edge of the margin
    ['bubble asking', [60 + 17, -10], false, false],
    ['bubble asking', [0, -40 - 17], false, false],
    ['bubble nav-on', [0, -10], false, true],
    ['bubble', [0, -10], false, false], // a plain line takes no clicks
    ['bubble asking hide', [0, -10], false, false],
    ['bubble asking', [0, -10], true, false], // the bot carried by the hand takes it along
  ];
  for (const [cls, [dx, dy], pressing, stays] of cases) {
    const ctx = loop();
    const node = ctx.el('div', cls);
    Object.defineProperty(node, 'offsetWidth', { value: 120 });
    Object.defineProperty(node, 'offsetHeight', { value: 40 });
    ctx.ui.append(node);
    ctx.bubble = { node, t: 30 };
    ctx.draw(1020);
    const at = [node.style.left, node.style.top];
    assert.equal(at[0], '400px');
    ctx.pointer = { x: parseFloat(at[0]) + dx, y: parseFloat(at[1]) + dy };
    ctx.pressing = pressing;
    ctx.botModel.root.position.x = 460; // the bot's box moves well past the anchor's calm
    ctx.draw(1040);
    assert.equal(node.style.left === at[0], stays, `${cls} ${dx},${dy} pressing ${pressing}`);
  }
});

test('the bubble counts down, hides, and is placed over the bot each frame', () => {
  const ctx = loop();
  const node = ctx.el('div', 'bubble');
  ctx.ui.append(node);
  ctx.bubble = { node, t: 0.03 };
  ctx.draw(1020);
  assert.equal(node.classList.contains('hide'), false);
  assert.equal(node.style.left, '400px');
  assert.equal(node.style.top, `${H - 106 - 6}px`);
  ctx.draw(1040);
  assert.equal(node.classList.contains('hide'), true);
  node.classList.add('over');
  ctx.draw(1060);
  assert.equal(node.classList.contains('over'), false);
});

test('the owner tag shows the person\'s name only on a shared computer with nothing else showing', () => {
  // [shared, bubble t, chat open, card open, shows]
  const cases = [
    [true, 0, false, false, true],
    [false, 0, false, false, false],
    [true, 3, false, false, false],
    [true, 0, true, false, false],
    [true, 0, false, true, false],
  ];
  for (const [shared, t, chat, card, shows] of cases) {
    const ctx = loop();
    ctx.ownerTag = ctx.el('div', 'owner hide');
    ctx.sharedComputer = () => shared;
    ctx.theirName = () => '<b>Sam</b>';
    ctx.bubble = { node: ctx.el('div', 'bubble'), t };
    ctx.chat = { isOpen: () => chat };
    ctx.cards = { isOpen: () => card };
    ctx.draw(1020);
    assert.equal(!ctx.ownerTag.classList.contains('hide'), shows, JSON.stringify([shared, t, chat, card]));
    if (shows) {
      assert.equal(ctx.ownerTag.textContent, '<b>Sam</b>');
      assert.equal(ctx.ownerTag.children.length, 0);
    }
  }
});

test('panels hang above the bubble while it shows beside them, else above the steady anchor', () => {
  const anchor = { x: 90, y: 610, w: 60, h: 120 };
  const base = { hidden: false, anchor, bubbleTop: 500, primaryCentre: 800, viewHeight: H };
  assert.deepEqual(panelAnchorOf({ ...base, bubbleShows: true, panelOpen: true }), { x: 120, y: 492 });
  assert.deepEqual(panelAnchorOf({ ...base, bubbleShows: true, panelOpen: false }), { x: 120, y: 602 });
  assert.deepEqual(panelAnchorOf({ ...base, hidden: true }), { x: 800, y: H - 96 });
});

const wholeView = () => ({ l: 0, r: W, t: 0, b: H });

test('the first chat panel opens beside the bot and the bot keeps out of the floor under it', () => {
  const panel = { w: 380, h: 300, pin: null };
  const base = { panel, onBottom: true, hidden: false, anchor: { x: 0, y: 0, w: 60, h: 0 }, bounds: wholeView, viewWidth: W };
  // Room on the right.
  const a = chatSpot({ ...base, botRect: { x: 400, y: 700, w: 60, h: 120 }, petX: 430 });
  assert.deepEqual(a.pin, { x: 400 + 60 + 10 + 190, y: 820 });
  assert.equal(a.left, 660);
  assert.equal(a.top, 820);
  // panel spans 470..850, overlaps the bot's height: the floor under it, widened by the bot's half
  assert.deepEqual(a.keepOut, { from: 470 - 36, to: 850 + 36 });
  // Near the right edge: on the bot's left.
  const b = chatSpot({ ...base, botRect: { x: 1400, y: 700, w: 60, h: 120 }, petX: 1430 });
  assert.equal(b.pin.x, 1400 - 10 - 190);
  // A pinned panel high above the bot leaves the floor free; the pin is kept inside the screen.
  const c = chatSpot({ ...base, panel: { ...panel, pin: { x: 5, y: 100 } }, botRect: { x: 400, y: 700, w: 60, h: 120 }, petX: 430 });
  assert.deepEqual([c.left, c.top, c.keepOut], [198, 312, null]);
  // Bot on another edge: the panel hangs from the panel anchor.
  const d = chatSpot({ ...base, onBottom: false, panelAnchor: { x: 800, y: 880 }, botRect: noRect, petX: 0 });
  assert.deepEqual([d.pin, d.left, d.top], [{ x: 800, y: 880 }, 800, 880]);
});

test('with the bot hidden, cards open where the last one closed, else in the middle of the screen', () => {
  const screens = [{ x: 0, w: 1000, top: 0, bottom: 900 }, { x: 1000, w: 600, top: 100, bottom: 700 }];
  const screenAt = (x) => screens.find((s) => s.x <= x && x < s.x + s.w) ?? null;
  const bounds = (x) => { const s = screenAt(x); return { l: s.x, r: s.x + s.w, t: s.top, b: s.bottom }; };
  const card = { w: 300, h: 200, kind: 'settings', pin: null, moved: false };
  const base = { card, panelAnchor: { x: 1300, y: 500 }, screenAt, bounds, viewWidth: W, viewHeight: H, now: 10000 };
  // Within 1.5 s of the last card closing: where it stood.
  const a = cardSpot({ ...base, lastCardSpot: { x: 400, y: 600, at: 9000 } });
  assert.deepEqual([a.pin, a.left, a.top], [{ x: 400, y: 600 }, 400, 600]);
  // Later: the middle of the screen under the bot, centred between its top and bottom.
  const b = cardSpot({ ...base, lastCardSpot: { x: 400, y: 600, at: 8000 } });
  assert.deepEqual(b.pin, { x: 1300, y: null });
  assert.deepEqual([b.left, b.top], [1300, Math.round((700 + 100 + 200) / 2)]);
  // A knock card follows the bot; once moved it stays at its pin.
  const knock = { ...card, kind: 'knock' };
  const c = cardSpot({ ...base, card: knock, lastCardSpot: null });
  assert.deepEqual([c.pin, c.left, c.top], [null, 1300, 500]);
  const d = cardSpot({ ...base, card: { ...knock, moved: true, pin: { x: 300, y: 400 } }, lastCardSpot: null });
  assert.deepEqual([d.left, d.top], [300, 400]);
  // No screens known: the view's middle.
  const e = cardSpot({ ...base, screenAt: () => null, bounds: wholeView, lastCardSpot: null });
  assert.equal(e.pin.x, W / 2);
});

test('a card opens beside the bot, on the side where it fits with the margin it is kept by', () => {
  const bounds = wholeView;
  const screenAt = () => ({ x: 0, w: W });
  const bot = (x, extra = {}) => ({ rect: { x, y: 700, w: 60, h: 120 }, air: false, ...extra });
  const card = (w, h = 200, pin = null) => ({ w, h, kind: 'settings', pin, moved: false });
  const spot = (c, b, last = null) => cardSpot({ card: c, panelAnchor: { x: 0, y: 0 }, bot: b, lastCardSpot: last, now: 10000,
    screenAt, bounds, viewWidth: W, viewHeight: H });
  // [what, card, bot, left, top]
  const cases = [
    ['room on the right', card(300), bot(400), 460 + 10 + 150, 820],
    ['near the right edge: on the left', card(300), bot(1300), 1300 - 10 - 150, 820],
    // 1600 - 30 = 1570 is as far right as the kept margin (a half of 170) lets a 280 wide card
    // stand: a bot whose right edge leaves exactly that room keeps the card on its right.
    ['fits with exactly the margin on the right', card(280), bot(1600 - 320 - 60), 1600 - 320 + 150, 820],
    ['one pixel short: on the left', card(280), bot(1600 - 319 - 60), 1600 - 319 - 60 - 10 - 140, 820],
    // Fits with 8 px to spare, but a narrow card is kept 170 px (its middle) from the side.
    ['a narrow card near the right edge: on the left', card(100), bot(1422), 1422 - 10 - 50, 820],
    // Too wide for either side: above the bot, its bottom 10 px over the bot's top.
    ['too wide for either side: above', card(1200), bot(700), 730, 690],
  ];
  for (const [what, c, b, left, top] of cases) {
    const got = spot(c, b);
    assert.deepEqual([got.left, got.top], [left, top], what);
    // Nowhere over the bot.
    assert.ok(got.left + c.w / 2 <= b.rect.x || got.left - c.w / 2 >= b.rect.x + b.rect.w || got.top <= b.rect.y, `${what}: over the bot`);
  }

  // A card measured narrow on its first frame keeps its near edge beside the bot once it grows.
  const first = spot(card(40, 30), bot(400));
  const grown = spot(card(360, 300, first.pin), bot(400));
  assert.equal(grown.left - 180, 460 + 10, 'the grown card\'s left edge');

  // A card opened where the last one stood that grows over the bot moves beside it.
  const last = { x: 600, y: 820, at: 9500 };
  const small = spot(card(200), bot(400), last);
  assert.deepEqual([small.left, small.top], [600, 820], 'fits beside the bot where the last one stood');
  const wide = spot(card(400, 200, small.pin), bot(400), last);
  assert.equal(wide.left - 200, 470, 'grew over the bot: beside it');
  // Where the person put the last one, over the bot, the next one stands too.
  const put = spot(card(300), bot(400), { x: 430, y: 820, at: 9500 });
  assert.deepEqual([put.left, put.top], [430, 820]);
  assert.equal(spot(card(300, 200, put.pin), bot(400)).left, 430, 'and stays there');

  // Opened just after a card beside the bot closed: beside the same span, at its own width.
  const next = spot(card(200), bot(900), { x: 620, y: 820, at: 9500, beside: { l: 400, r: 460 } });
  assert.equal(next.left, 460 + 10 + 100);

  // While the bot walks, the card takes its place at once beside where the walk ends; in the
  // air it rides along unpinned, and takes its pin once the bot lands.
  const walking = cardBotOf({ x: 430, target: 1000, mode: 'idle', grounded: true }, bot(400).rect);
  const w = spot(card(300), walking);
  assert.equal(w.left, 970 + 60 + 10 + 150);
  assert.equal(spot(card(300, 200, w.pin), cardBotOf({ x: 700, target: 1000, mode: 'idle', grounded: true },
    bot(670).rect)).left, w.left, 'does not follow the walk');
  const hanging = cardBotOf({ x: 500, hook: { x: 520 }, mode: 'hang', grounded: false }, bot(470).rect);
  const h = spot(card(300), hanging);
  assert.equal(spot(card(300, 200, h.pin), cardBotOf({ x: 510, hook: { x: 520 }, mode: 'hang', grounded: false },
    bot(480).rect)).left, h.left, 'does not follow the swing on the charger');
  const air = spot(card(300), cardBotOf({ x: 430, mode: 'drag', grounded: false }, bot(400).rect));
  assert.deepEqual([air.pin, air.left], [null, 620]);
  assert.equal(cardBotOf({ hidden: true }, bot(400).rect), null);
});

test('a question card keeps its place while the bubble beside it comes and goes', () => {
  const ctx = loop();
  ctx.pet.grounded = true;
  createCards(ctx);
  const node = ctx.el('div', 'bubble');
  Object.defineProperty(node, 'offsetHeight', { value: 62 });
  Object.defineProperty(node, 'offsetWidth', { value: 200 });
  ctx.ui.append(node);
  ctx.bubble = { node, t: 3 };
  const card = ctx.cards.openCard('ask');
  Object.defineProperty(card, 'offsetHeight', { value: 180 });
  Object.defineProperty(card, 'offsetWidth', { value: 280 });
  ctx.draw(1016);
  const before = [card.style.left, card.style.top];
  assert.equal(node.classList.contains('over'), true, 'the bubble moved off the card');
  ctx.bubble.t = 0.001;
  ctx.draw(1040);
  assert.deepEqual([card.style.left, card.style.top], before);
});

test('a question card riding with the bot stays put while the pointer is on it', () => {
  for (const [pointerOn, stays] of [[true, true], [false, false]]) {
    const ctx = loop();
    ctx.pet.grounded = true;
    createCards(ctx);
    const card = ctx.cards.openCard('ask');
    Object.defineProperty(card, 'offsetHeight', { value: 180 });
    Object.defineProperty(card, 'offsetWidth', { value: 280 });
    ctx.draw(1016);
    const before = [card.style.left, card.style.top];
    ctx.pointer = pointerOn ? { x: parseFloat(before[0]), y: parseFloat(before[1]) - 90 } : { x: 0, y: 0 };
    ctx.botModel.root.position.x = 460; // the bot's box moves well past the anchor's calm
    ctx.draw(1040);
    assert.equal(card.style.left === before[0], stays, `pointer on the card: ${pointerOn}`);
  }
});

test('a bubble over an open card moves above it, else below, else beside it, else over its top', () => {
  const bubble = (y) => ({ x: 500, y, w: 200, h: 60 });
  const card = (y, h = 200, x = 450, w = 300) => ({ x, y, w, h });
  // [bubble, card, where it goes]
  const cases = [
    [bubble(300), card(320), { top: 312 }], // room above: bottom 8 above the card
    [bubble(40), card(50), { top: 250 + 60 + 10 }], // no room above: below it
    // A tall card (no room above or below): beside it, on the side nearer the bubble, where it
    // stood in height; the left side too near the view's edge: the right side.
    [bubble(40), card(50, 830, 520), { top: 100, left: 520 - 8 - 100 }],
    [bubble(40), card(50, 830, 200, 400), { top: 100, left: 200 + 400 + 8 + 100 }],
    [bubble(40), card(50, 830, 0, W), { top: 50 + 60 + 8 }], // no room anywhere: over the card's top
  ];
  for (const [b, c, where] of cases) {
    assert.deepEqual(bubbleOffCardSpot({ shows: true, bubble: b, card: c, viewHeight: H, viewWidth: W }), { over: true, ...where },
      JSON.stringify(c));
  }
  // Touching edges count as apart; a hidden bubble stays.
  assert.deepEqual(bubbleOffCardSpot({ shows: true, bubble: bubble(260), card: card(320), viewHeight: H }), { over: false });
  assert.deepEqual(bubbleOffCardSpot({ shows: false, bubble: bubble(300), card: card(320), viewHeight: H }), { over: false });
});

test('the bubble keeps clear of the open chat panel and its tail points at the bot', () => {
  const size = { w: 300, h: 80 };
  const bot = (mid) => ({ x: mid - 30, y: 600, w: 60, h: 120 });
  // [bot middle, panel, view width, where the bubble goes]
  const cases = [
    // In the middle, the panel on the bot's right: the bubble slides left, still over the bot.
    [800, { x: 840, y: 420, w: 340, h: 300 }, W, { left: 840 - 8 - 150, top: 594, over: false }],
    // At the right edge, the panel on the bot's left: no room beside it over the bot, so above
    // the panel's top; a short (mini) panel below the bubble leaves it over the bot.
    [1560, { x: 1180, y: 420, w: 340, h: 300 }, W, { left: 1442, top: 412, over: false }],
    [1560, { x: 1180, y: 660, w: 340, h: 60 }, W, { left: 1442, top: 594, over: false }],
    // A panel hanging above the bubble, or off to the side, leaves it be.
    [800, { x: 630, y: 200, w: 340, h: 300 }, W, { left: 800, top: 594, over: false }],
    [800, { x: 1000, y: 420, w: 340, h: 300 }, W, { left: 800, top: 594, over: false }],
    // A panel too tall to stand above: beside it, on the side nearer the bot.
    [1560, { x: 1180, y: 60, w: 340, h: 660 }, W, { left: 1180 - 8 - 150, top: 594, over: false }],
    // No room anywhere: wholly in view, in front of the panel.
    [400, { x: 100, y: 60, w: 500, h: 660 }, 700, { left: 400, top: 88, over: true }],
  ];
  for (const [mid, panel, vw, want] of cases) {
    const spot = bubbleSpot(bot(mid), size, vw);
    const got = bubbleOffPanelSpot({ spot, size, x: mid, panel, viewWidth: vw });
    assert.deepEqual(got, want, JSON.stringify([mid, panel]));
    if (!got.over) {
      const b = { x: got.left - 150, y: got.top - 80, w: 300, h: 80 };
      assert.ok(!overlaps(b, panel) && b.x >= 8 && b.x + b.w <= vw - 8 && b.y >= 8, JSON.stringify([mid, panel]));
    }
  }
  // The tail: towards the bot, but never onto the rounded corners.
  // [bubble middle, width, bot middle, offset]
  const tails = [[800, 300, 800, 0], [1442, 300, 1560, 118], [1442, 300, 1595, 127], [682, 300, 560, -122], [100, 40, 0, 0]];
  for (const [left, w, x, off] of tails) assert.equal(tailOffset(left, w, x), off, JSON.stringify([left, w, x]));
});

test('the frame loop places the chat panel first and the bubble clear of it, its tail on the bot', () => {
  const ctx = loop();
  const node = ctx.el('div', 'bubble');
  Object.defineProperty(node, 'offsetWidth', { get: () => 300 });
  Object.defineProperty(node, 'offsetHeight', { get: () => 80 });
  ctx.ui.append(node);
  ctx.bubble = { node, t: 5 };
  const anchors = [];
  // The panel beside the bot's right side (botRect 374..426), grown up past the bot's top.
  ctx.chat = { isOpen: () => true, place: (a) => { anchors.push(a); return { x: 436, y: 480, w: 340, h: 320 }; } };
  ctx.draw(1020);
  assert.equal(anchors.length, 1);
  assert.equal(node.style.left, `${436 - 8 - 150}px`);
  assert.equal(node.style.top, `${H - 106 - 6}px`);
  assert.equal(node.style.getPropertyValue('--tail'), `${400 - 278}px`);
  // At the right edge of the view with the panel on the bot's left: above the panel's top.
  ctx.viewWidth = 460;
  ctx.chat.place = () => ({ x: 24, y: 480, w: 340, h: 320 });
  ctx.draw(1040);
  assert.deepEqual([node.style.left, node.style.top], [`${460 - 158}px`, '472px']);
  assert.equal(node.style.getPropertyValue('--tail'), `${400 - 302}px`);
  // Beside a panel that is not in the way, the bubble stands over the bot again.
  ctx.viewWidth = W;
  ctx.chat.place = () => ({ x: 900, y: 480, w: 340, h: 320 });
  ctx.draw(1060);
  assert.deepEqual([node.style.left, node.style.getPropertyValue('--tail')], ['400px', '0px']);
});

test('between a calm bot\'s frames the bubble still keeps clear of a chat panel that grew, and nothing is placed while nothing shows', () => {
  const ctx = loop({ softwareGL: true });
  ctx.pet.busy = false;
  ctx.botModel.calmFor = () => 5; // only breathing: drawn every 200 ms
  let renders = 0;
  ctx.drawStage = () => { renders += 1; };
  const node = ctx.el('div', 'bubble');
  Object.defineProperty(node, 'offsetWidth', { get: () => 300 });
  Object.defineProperty(node, 'offsetHeight', { get: () => 80 });
  ctx.ui.append(node);
  ctx.bubble = { node, t: 5 };
  let panel = { x: 900, y: 480, w: 340, h: 320 };
  let placed = 0;
  ctx.chat = { isOpen: () => true, place: () => { placed += 1; return panel; } };
  ctx.draw(1300);
  assert.equal(renders, 1);
  assert.equal(node.style.left, '400px');
  const t = ctx.bubble.t;
  // A line comes and the panel grows under the bubble: the next animation frame moves it off,
  // with the bot not drawn and the bubble not counted down.
  panel = { x: 436, y: 480, w: 340, h: 320 };
  ctx.draw(1317);
  assert.equal(renders, 1);
  assert.equal(node.style.left, `${436 - 8 - 150}px`);
  assert.equal(ctx.bubble.t, t);
  // Bubble gone and panel closed: waiting frames place nothing.
  ctx.bubble.t = 0;
  ctx.chat.isOpen = () => false;
  const before = placed;
  ctx.draw(1334);
  ctx.draw(1351);
  assert.equal(placed, before);
  assert.equal(renders, 1);
});

test('until the pointer code reports, the bot\'s rectangle goes to set_hit when it changes', async () => {
  const ctx = loop();
  ctx.frameLoop.start();
  ctx.fake.clock.advance(100);
  await settle();
  const sent = () => ctx.fake.invoke.named('set_hit');
  assert.deepEqual(sent(), [{ rects: [{ x: 374, y: H - 106, w: 52, h: 112 }], interactive: false }]);
  // Sub-pixel movement rounds to the same payload: nothing new.
  ctx.botModel.root.position.x += 0.3;
  ctx.fake.clock.advance(200);
  await settle();
  assert.equal(sent().length, 1);
  ctx.botModel.root.position.x += 5;
  ctx.fake.clock.advance(100);
  await settle();
  assert.equal(sent().length, 2);
  assert.equal(sent()[1].rects[0].x, 379);
  // A hidden bot has no region; a failed call is sent again.
  ctx.fake.invoke.answers.set_hit = () => Promise.reject(new Error('busy'));
  ctx.pet.hidden = true;
  ctx.fake.clock.advance(40);
  await settle();
  assert.deepEqual(sent().at(-1), { rects: [], interactive: false });
  delete ctx.fake.invoke.answers.set_hit;
  ctx.fake.clock.advance(40);
  await settle();
  assert.equal(sent().length, 4);
  ctx.fake.clock.advance(400);
  await settle();
  assert.equal(sent().length, 4);
  ctx.frameLoop.stop();
  assert.equal(ctx.fake.clock.pending(), 0);
});
