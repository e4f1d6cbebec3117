import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeModel, makeCtx } from './support/fakes.mjs';
import { Pet } from '../../web/js/bot/pet.js';
import { createPointer } from '../../web/js/stage/pointer.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { prefixOf } from '../../web/js/page/store.js';
import {
  CHARGE_LINES, chargerHit, chargerSizes, closeEnoughAt, createCharger, defaultDock, readDock,
} from '../../web/js/bot/charger.js';

const W = 1000;
const H = 800;

// A desktop page with a real Pet at x and the pointer code, optionally a stored dock.
function page({ x = 500, initial = {} } = {}) {
  const own = Object.fromEntries(Object.entries(initial).map(([k, v]) => [prefixOf(null) + k, v]));
  const ctx = makeCtx({ width: W, height: H, initial: own });
  ctx.viewWidth = W;
  ctx.viewHeight = H;
  ctx.edge = 'bottom';
  const handlers = {};
  const add = ctx.win.addEventListener.bind(ctx.win);
  ctx.win.addEventListener = (name, fn, opts) => { (handlers[name] ??= []).push(fn); add(name, fn, opts); };
  const pet = new Pet(fakeModel(), { x, ctx, events: {} });
  pet.width = W;
  pet.timer = 1e9;
  ctx.pet = pet;
  ctx.botRect = { x: x - 40, y: 600, w: 80, h: 200 };
  const said = [];
  ctx.say = (text, secs) => said.push([text, secs]);
  createMenus(ctx);
  createPointer(ctx);
  const charger = createCharger(ctx);
  const fire = (name, px, py, more = {}) => {
    const e = { clientX: px, clientY: py, button: 0, pointerId: 1, target: null, movementX: 0, preventDefault() {}, stopPropagation() {}, ...more };
    for (const fn of handlers[name] ?? []) fn(e);
  };
  const stored = (k) => ctx.store.get(k);
  return { ctx, pet, charger, fire, said, stored };
}

// The fake model's reach: 82.5 × 0.8 = 66 px.
const R = 66;

test('sizes from the reach, rounded with halves upwards', () => {
  const near = (a, b) => Math.abs(a - b) < 1e-9;
  for (const [r, want] of [[R, [116, 99, 31, 11.6]], [2, [4, 3, 1, 0.4]], [10, [18, 15, 5, 1.8]]]) {
    const s = chargerSizes(r);
    assert.deepEqual([s.wall, s.padW, s.padH], want.slice(0, 3));
    assert.ok(near(s.hookOff, want[3]));
  }
});

test('a stored dock without finite x, y and a true-or-false g counts as none', () => {
  const cases = [
    ['{"x":"a","y":0,"g":true}', null],
    ['{"x":10,"y":0}', null],
    ['{"x":10,"y":null,"g":false}', null],
    ['{"x":10,"y":0,"g":"true"}', null],
    ['[10,0,true]', null],
    ['not json', null],
    [null, null],
    ['{"x":10.5,"y":40,"g":false,"extra":1}', { x: 10.5, y: 40, g: false }],
  ];
  for (const [text, want] of cases) assert.deepEqual(readDock(text), want, String(text));
  const p = page({ initial: { dock: '{"x":"a","y":0,"g":true}', docked: '1' } });
  assert.equal(p.charger.dockRecord(), null);
  p.ctx.fake.clock.advance(3000);
  assert.equal(p.pet.mode, 'idle');
});

test('the first drag shows a floor pad 170 px from the bot towards the middle', () => {
  assert.deepEqual(defaultDock(300, W), { x: 470, y: 0, g: true });
  assert.deepEqual(defaultDock(800, W), { x: 630, y: 0, g: true });
  assert.deepEqual(defaultDock(950, W), { x: 780, y: 0, g: true });
  assert.deepEqual(defaultDock(10, W), { x: 180, y: 0, g: true });
  assert.deepEqual(defaultDock(500, 300), { x: 220, y: 0, g: true }); // kept 80 px from the ends

  const p = page({ x: 300 });
  p.fire('pointerdown', 300, 700);
  p.fire('pointermove', 300, 690);
  assert.deepEqual(p.charger.dockRecord(), { x: 470, y: 0, g: true });
  const n = p.charger.node;
  assert.ok(n.classList.contains('ready') && n.classList.contains('ground'));
  assert.equal(n.style.left, '470px');
  assert.equal(n.style.top, `${H - 31 / 2}px`);
  assert.equal(n.parentNode.firstChild, n, 'the charger lies behind the stage canvas');
});

test('close enough to dock: within 0.55 pad widths and below 0.9 reaches; a wall charger by its hook', () => {
  const pad = { x: 500, y: 0, g: true };
  const flat = () => 0;
  const cases = [
    [pad, 554, 59, true],
    [pad, 446, 0, true],
    [pad, 555, 0, false], // 0.55 × 99 = 54.45
    [pad, 500, 59.4, false], // 0.9 × 66
    [null, 500, 0, false],
  ];
  for (const [dock, x, y, want] of cases) assert.equal(closeEnoughAt(dock, { x, y, reach: R, floorLift: flat }), want, `${x},${y}`);
  // wall at 300 px: the hook at 311.6, the bot's head (y + reach) must come within 87 px of it
  const wall = { x: 500, y: 300, g: false };
  assert.equal(closeEnoughAt(wall, { x: 500, y: 245.6, reach: R, floorLift: flat }), true);
  assert.equal(closeEnoughAt(wall, { x: 586, y: 245.6, reach: R, floorLift: flat }), true);
  assert.equal(closeEnoughAt(wall, { x: 588, y: 245.6, reach: R, floorLift: flat }), false);
  assert.equal(closeEnoughAt(wall, { x: 500, y: 245.6, reach: R, floorLift: () => 90 }), false); // a raised floor
});

test('dropping the bot on the pad docks it with a charging line and stores docked "1"', () => {
  const p = page({ x: 500 });
  p.fire('pointerdown', 500, 700);
  p.fire('pointermove', 490, 700); // the pad appears 170 px towards the middle
  assert.equal(p.charger.state, 'ready');
  assert.equal(p.charger.dockRecord().x, 660);
  p.fire('pointermove', 680, 690); // the bot at 680, 10 px up
  assert.equal(p.charger.state, 'near');
  p.fire('pointerup', 680, 690);
  assert.equal(p.pet.mode, 'hang');
  assert.equal(p.pet.hook.x, 660);
  assert.equal(p.pet.hook.ground, true);
  assert.equal(p.stored('docked'), '1');
  assert.equal(p.stored('dock'), '{"x":660,"y":0,"g":true}');
  assert.equal(p.charger.state, 'on');
  assert.equal(p.said.length, 1);
  assert.ok(CHARGE_LINES.includes(p.said[0][0]));
  assert.equal(p.said[0][1], 2.5);

  // Dropped far away: a throw, and the charger hides.
  const q = page({ x: 500 });
  q.fire('pointerdown', 500, 700);
  q.fire('pointermove', 200, 700);
  q.fire('pointerup', 200, 700);
  assert.equal(q.pet.mode, 'idle');
  assert.equal(q.charger.state, null);
  assert.equal(q.stored('docked'), null);
});

test('carrying the charger switches wall and pad, keeps it off the ends and below its screen\'s top', () => {
  const p = page({ x: 200, initial: { dock: '{"x":500,"y":0,"g":true}', docked: '1' } });
  p.ctx.fake.clock.advance(2600); // back on its charger
  assert.equal(p.pet.mode, 'hang');
  p.ctx.botRect = { x: 460, y: 600, w: 80, h: 200 };
  // The pad's lower part, under the bot, is the charger's.
  const padTop = H - 31;
  assert.equal(p.charger.hit(500, padTop + 5), false, 'the docked bot\'s body stays the bot\'s');
  assert.equal(p.charger.hit(500, padTop + 20), true);
  p.fire('pointerdown', 500, padTop + 20);
  p.fire('pointermove', 503, padTop + 20); // under 5 px: not yet a carry
  assert.equal(p.charger.node.classList.contains('carry'), false);
  p.fire('pointermove', 500, 300);
  let d = p.charger.dockRecord();
  assert.equal(d.g, false);
  assert.equal(d.x, 500);
  assert.ok(Math.abs(d.y - (H - 300 + 4.5)) < 1e-9, `${d.y}`);
  assert.equal(p.pet.hook.ground, false, 'the docked bot travels with its charger');
  assert.ok(p.charger.node.classList.contains('carry'));
  p.fire('pointermove', 5, -500); // far up and left
  d = p.charger.dockRecord();
  assert.equal(d.x, 60);
  assert.equal(d.y, H - 116 * 0.55);
  p.fire('pointermove', 2000, padTop + 25); // back down, far right
  d = p.charger.dockRecord();
  assert.deepEqual(d, { x: W - 60, y: 0, g: true });
  assert.equal(p.pet.hook.ground, true);
  p.fire('pointerup', 2000, padTop + 25);
  assert.equal(p.stored('dock'), JSON.stringify(d));
  assert.equal(p.charger.state, 'on', 'it stays while the bot hangs on it');
  assert.equal(p.charger.node.classList.contains('carry'), false);
});

test('a click on the charger sends the bot there; on the docked bot it boops', () => {
  const p = page({ x: 200, initial: { dock: '{"x":600,"y":300,"g":false}' } });
  p.charger.show('on');
  p.ctx.botRect = { x: 160, y: 600, w: 80, h: 200 };
  const cy = H - 300;
  p.fire('pointerdown', 600, cy);
  p.fire('pointerup', 600, cy);
  assert.equal(p.pet.mode, 'hang');
  assert.equal(p.pet.hook.x, 600);
  assert.equal(p.said.length, 1);
  let boops = 0;
  const boop = p.pet.boop.bind(p.pet);
  p.pet.boop = () => { boops += 1; boop(); };
  p.fire('pointerdown', 600, cy);
  p.fire('pointerup', 600, cy);
  assert.equal(boops, 1);
  assert.equal(p.said.length, 1);
  // Wall: the inner part of the disc over the docked bot is the bot's, the ring the charger's.
  const r = { x: 542, y: cy - 58, w: 116, h: 116 };
  assert.equal(chargerHit(r, false, 600, cy, true), false);
  assert.equal(chargerHit(r, false, 600 + 50, cy, true), true);
  assert.equal(chargerHit(r, false, 600 + 71, cy, false), false); // beyond 58 + 12
  assert.equal(chargerHit(r, false, 600 + 69, cy, false), true);
});

test('after a restart with docked "1" the bot is back on 2.5 s after start, without a line, and a dock from another layout is kept on the floor', () => {
  const p = page({ x: 300, initial: { dock: '{"x":5000,"y":2000,"g":false}', docked: '1' } });
  assert.deepEqual(p.charger.dockRecord(), { x: W - 60, y: H - 116 * 0.55, g: false });
  p.ctx.fake.clock.advance(2400);
  assert.equal(p.pet.mode, 'idle');
  p.ctx.fake.clock.advance(200);
  assert.equal(p.pet.mode, 'hang');
  assert.equal(p.pet.hook.x, W - 60);
  assert.equal(p.pet.x, W - 60, 'put on at once');
  assert.equal(p.said.length, 0);
  // Not while the bot is busy being dragged.
  const q = page({ x: 300, initial: { dock: '{"x":400,"y":0,"g":true}', docked: '1' } });
  q.pet.mode = 'drag';
  q.ctx.fake.clock.advance(3000);
  assert.equal(q.pet.mode, 'drag');
});

test('the bot going off its charger hides it and stores docked ""; its wish to charge docks it silently', () => {
  const p = page({ x: 300 });
  p.pet.do('hang');
  assert.equal(p.pet.mode, 'hang');
  assert.equal(p.stored('docked'), '1');
  assert.equal(p.said.length, 0);
  p.pet.unhang();
  assert.equal(p.stored('docked'), '');
  assert.equal(p.charger.state, null);
  // A resize keeps it on the narrower floor and moves the hook along.
  p.pet.do('hang');
  p.ctx.viewWidth = 400;
  p.ctx.win.dispatchEvent(new p.ctx.win.Event('resize'));
  assert.equal(p.charger.dockRecord().x, 340);
  assert.equal(p.pet.hook.x, 340);
});

test('the bot menu: "Charge" docks with a charging line, then "Get off"; no trick or jump on it; Dance and Lock in get off first', () => {
  const p = page({ x: 300 });
  const item = (key) => p.ctx.menus.main().find((m) => m.key === 'bot').items.find((i) => i.key === key);
  const shown = () => [item('charge').label(), item('charge').title()];
  assert.deepEqual(shown(), ['Charge', 'Onto its charger, where it stays still']);
  item('charge').run();
  assert.equal(p.pet.mode, 'hang');
  assert.equal(p.stored('docked'), '1');
  assert.deepEqual(p.said.map(([line]) => CHARGE_LINES.includes(line)), [true]);
  assert.deepEqual(shown(), ['Get off', 'Off the charger, and back to its day']);
  for (const act of ['backflip', 'jump']) {
    p.pet.do(act);
    for (let i = 0; i < 30; i++) p.pet.update(1 / 60);
    assert.deepEqual([p.pet.mode, p.pet.trick, p.pet.vy], ['hang', null, 0], act);
  }
  item('charge').run();
  assert.equal(p.pet.mode, 'idle');
  assert.equal(p.stored('docked'), '');
  assert.deepEqual(shown(), ['Charge', 'Onto its charger, where it stays still']);
  for (const [key, started] of [['lockin', () => p.pet.mode === 'lockin'], ['dance', () => p.pet.act === 'dance']]) {
    item('charge').run();
    item(key).run();
    assert.ok(started(), key);
    assert.equal(p.stored('docked'), '', key);
  }
});
