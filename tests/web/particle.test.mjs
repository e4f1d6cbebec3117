// Particles: placed from the bottom of the view, removed when their float ends.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { createParticle } from '../../web/js/bot/particle.js';

test('particles rise from their point and are gone after 1.3 s', () => {
  const ctx = makeCtx({ width: 800, height: 600 });
  createParticle(ctx);
  const p = ctx.particle('♥', 120, 200, '#FF6B6B');
  assert.deepEqual([p.className, p.textContent, p.style.left, p.style.top, p.parentNode], ['particle', '♥', '120px', '400px', ctx.ui]);
  assert.equal(ctx.particle('<b>z</b>', 1, 1, '#3EF2E0').textContent, '<b>z</b>');
  assert.equal(ctx.particle('z', NaN, 1), null);
  ctx.viewHeight = 500;
  assert.equal(ctx.particle('✦', 0, 100).style.top, '400px', "the stage's view height when it keeps one");
  ctx.fake.clock.advance(1299);
  assert.equal(ctx.ui.querySelectorAll('.particle').length, 3);
  ctx.fake.clock.advance(1);
  assert.equal(ctx.ui.querySelectorAll('.particle').length, 0);
});

test('confetti: 24 pieces around the bot, one every 35 ms, 120 to 210 px above its feet', () => {
  const ctx = makeCtx({ width: 800, height: 600 });
  createParticle(ctx);
  ctx.pet = { x: 400, y: 10, lift: 20 };
  ctx.confettiBurst();
  const pieces = () => [...ctx.ui.querySelectorAll('.particle')];
  ctx.fake.clock.advance(0);
  assert.equal(pieces().length, 1, 'the first at once');
  ctx.fake.clock.advance(34);
  assert.equal(pieces().length, 1);
  ctx.fake.clock.advance(1);
  assert.equal(pieces().length, 2);
  ctx.fake.clock.advance(22 * 35);
  assert.equal(pieces().length, 24);
  for (const p of pieces()) {
    const x = parseFloat(p.style.left);
    const up = 600 - parseFloat(p.style.top) - 30;
    assert.ok(['✦', '•', '★'].includes(p.textContent), p.textContent);
    assert.ok(['#FF6B6B', '#3EF2E0', '#FFD23F', '#9B7BFF', '#5BE37D'].map((c) => c.toLowerCase()).includes(p.style.color.toLowerCase()), p.style.color);
    assert.ok(x >= 320 && x <= 480, `x ${x}`);
    assert.ok(up >= 120 && up <= 210, `height ${up}`);
  }
});
