// Presents, balloons and screen notes on the fakes: where presents land and how they fall and
// open, what a click and the hit rectangles see, the balloon's hold, and the notes' limit.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Scene } from 'three';
import { TOYS, TOY_LINES, createPresents, fallStep, holdSecs, noteSpot, presentX } from '../../web/js/play/presents.js';
import { makeCtx } from './support/fakes.mjs';

function toysOn({ x = 400, width = 1600, height = 900 } = {}) {
  const ctx = makeCtx({ width, height });
  Object.assign(ctx, { viewWidth: width, viewHeight: height, scene: new Scene(), floorLift: () => 0 });
  const said = [];
  const acts = [];
  const particles = [];
  ctx.botSay = (line, secs) => said.push([line, secs]);
  ctx.particle = (...a) => particles.push(a);
  ctx.pet = { x, y: 0, scale: 1, hidden: false, poked: 0, poke() { this.poked += 1; }, queueAll: (a) => acts.push(...a) };
  const toys = createPresents(ctx);
  const secs = (s) => ctx.fake.clock.advance(s * 1000);
  const frames = (s) => { for (let t = 0; t < s; t += 1 / 60) { toys.update(1 / 60); ctx.fake.clock.advance(1000 / 60); } };
  return { ctx, toys, said, acts, particles, secs, frames };
}

test('presents land beside the bot towards the middle, 58 px apart, 40 px inside the window', () => {
  const s = toysOn({ x: 400 });
  const a = s.toys.gift('one');
  const b = s.toys.gift('two');
  assert.equal(a.x, 495);
  assert.equal(b.x - a.x, 58);
  assert.equal(s.ctx.toys.busy, true, 'busy is a value, as the page reads it');
  assert.equal(s.ctx.scene.children.length, 2);
  const right = toysOn({ x: 1500 });
  assert.equal(right.toys.gift('').x, 1405, 'towards the middle: to the left of a bot on the right');
  assert.equal(right.toys.gift('', { set: true }).x, 1500 - 70 - 58);
  const cases = [[1590, 0, false, 1495], [30, 30, false, 1560], [800, 0, true, 870]];
  for (const [botX, count, set, want] of cases) assert.equal(presentX(botX, 1600, count, set), want, `${botX} ${count} ${set}`);
});

test('a dropped present falls from the top, bounces once at 0.3 of its speed and rests; the bot asks for a click', () => {
  const s = toysOn();
  const p = s.toys.gift('Hi there');
  assert.equal(p.y, 900);
  assert.deepEqual(s.acts, ['surprised', 'excited']);
  let peak = 0;
  let landed = false;
  for (let i = 0; i < 120; i++) {
    fallStep(p, 1 / 60);
    if (p.y === 0) landed = true;
    if (landed) peak = Math.max(peak, p.y);
  }
  // 1,800 px/s at the floor after 900 px: back up at 540 px/s, about 81 px high.
  assert.ok(Math.abs(peak - 81) < 8, `one bounce at 0.3 of the speed (${peak})`);
  assert.deepEqual([p.y, p.vy], [0, 0]);
  s.secs(TOYS.hint);
  assert.deepEqual(s.said, [[TOY_LINES.clickIt, 3]]);
  const set = toysOn().toys.gift('', { set: true });
  assert.equal(set.y, 0, 'a set present stands on the floor');
});

test('a click on a closed present opens it: sparkles, its own opening at 0.45 s, then it shrinks away', () => {
  const s = toysOn();
  const opened = [];
  const p = s.toys.gift('From Ana', { set: true, onOpen: () => opened.push(1) });
  const r = s.toys.rects()[0];
  assert.deepEqual(r, p.rect);
  assert.equal(s.toys.click(r.x - 2, r.y + 5), false, 'beside it');
  assert.equal(s.toys.click(r.x + r.w / 2, r.y + r.h / 2), true);
  assert.deepEqual(s.toys.rects(), [], 'an opening present takes no clicks');
  assert.equal(s.toys.click(r.x + r.w / 2, r.y + r.h / 2), false);
  s.frames(0.4);
  assert.deepEqual(opened, []);
  s.frames(0.1);
  assert.deepEqual(opened, [1]);
  assert.equal(s.particles.length, TOYS.sparkles);
  assert.equal(s.toys.busy, true);
  s.frames(1);
  assert.equal(s.toys.busy, false);
  assert.equal(s.ctx.scene.children.length, 0);

  const plain = toysOn();
  const q = plain.toys.gift('');
  plain.frames(1.5);
  plain.said.length = 0;
  plain.toys.open(q);
  plain.frames(0.6);
  assert.deepEqual(plain.said, [[TOY_LINES.forYou, 6]], 'without a text: the plain line');
});

test('a balloon is held 9 s plus 1 s per 12 characters (at most 8 more), then let go with a wave and floats off the top', () => {
  assert.deepEqual([holdSecs(''), holdSecs('x'.repeat(25)), holdSecs('x'.repeat(500))], [9, 11, 17]);
  const s = toysOn();
  s.toys.balloon('Hello!');
  s.frames(0.7);
  assert.deepEqual(s.said, [['Hello!', 7]]);
  s.frames(8.1);
  assert.ok(!s.acts.includes('wave'));
  s.frames(0.3);
  assert.ok(s.acts.includes('wave'));
  assert.equal(s.toys.busy, true);
  s.frames(10);
  assert.equal(s.toys.busy, false);
  const hidden = toysOn();
  hidden.toys.balloon('');
  hidden.ctx.pet.hidden = true;
  hidden.frames(0.1);
  assert.ok(hidden.acts.includes('wave'), 'a hidden bot lets go at once');
});

test('notes: at most three (the oldest goes), text never markup, stacked 30 px higher each, closed by their ×', () => {
  const s = toysOn({ x: 400, height: 900 });
  const n1 = s.toys.note('<b>one</b>\nline two');
  assert.equal(n1.className, 'sticky');
  assert.equal(n1.querySelector('b'), null);
  assert.equal(n1.querySelector('.note-text').textContent, '<b>one</b>\nline two');
  assert.deepEqual([n1.style.left, n1.style.top], ['570px', '570px']);
  const n2 = s.toys.note('two');
  assert.equal(n2.style.top, '540px');
  s.toys.note('three');
  s.toys.note('four');
  const shown = [...s.ctx.ui.querySelectorAll('.sticky')].map((n) => n.querySelector('.note-text').textContent);
  assert.deepEqual(shown, ['two', 'three', 'four']);
  const x = n2.querySelector('button.x');
  assert.equal(x.getAttribute('aria-label'), 'Close note');
  x.click();
  assert.equal(s.ctx.ui.querySelectorAll('.sticky').length, 2);
  assert.deepEqual(noteSpot(1580, 1600, 300, 9), { left: 1410, top: 20 }, 'kept inside the window');
  assert.ok(s.acts.includes('wave'));
});

test('in a started page the frame loop drops the present onto the floor, and a click opens it', async () => {
  const { started } = await import('./support/started.mjs');
  const { ctx, fake } = started({ standIn: false });
  assert.equal(typeof ctx.deliveries.bring, 'function');
  assert.equal(typeof ctx.seasons.worn, 'function');
  const p = ctx.toys.gift('From a test');
  assert.ok(ctx.scene.children.includes(p.mesh.group));
  fake.clock.advance(3000);
  assert.equal(ctx.toys.list()[0].y, 0, 'landed by the frame loop');
  const r = ctx.toys.rects()[0];
  assert.equal(ctx.toys.click(r.x + r.w / 2, r.y + r.h / 2), true);
  fake.clock.advance(3000);
  assert.equal(ctx.toys.busy, false);
  assert.ok(!ctx.scene.children.includes(p.mesh.group));
});
