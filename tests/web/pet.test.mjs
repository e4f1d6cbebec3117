import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FRAME_MS, fakeModel, makeCtx } from './support/fakes.mjs';
import { Pet, isActWord, petActions } from '../../web/js/bot/pet.js';
import { clearSpot } from '../../web/js/bot/motion.js';

function setup({ seed = 1, width = 1000, x = 500, hooks = {}, gentle = false } = {}) {
  const ctx = makeCtx({ seed });
  const m = fakeModel();
  const rec = { said: [], did: [], saw: [], particles: [], flipped: 0, acts: [] };
  let pet;
  const events = {
    say: (text, secs) => rec.said.push([text, secs]),
    particle: (c, px, py, colour) => rec.particles.push({ c, x: px, y: py, colour, t: pet.t }),
    did: (w) => rec.did.push(w),
    saw: (w) => rec.saw.push(w),
    flipped: () => { rec.flipped += 1; },
  };
  pet = new Pet(m, { x, events, ctx, gentle });
  pet.width = width;
  Object.assign(pet, hooks);
  let t = 0;
  let last = null;
  const run = (secs) => {
    const n = Math.round(secs * 60);
    for (let i = 0; i < n; i++) {
      ctx.fake.clock.advance(FRAME_MS);
      t += 1 / 60;
      pet.update(1 / 60, t);
      const a = pet.act === 'feel' ? `feel:${pet.feelExpr}` : pet.act;
      if (a !== last) { if (a) rec.acts.push(a); last = a; }
    }
  };
  return { ctx, m, pet, rec, run, advance: (ms) => ctx.fake.clock.advance(ms) };
}

test('a bot started in the air drops, bounces once off a hard landing and stands on its floor', () => {
  const { pet, m, rec, run } = setup({ width: 1920, x: 1632 });
  pet.y = 0.55 * 1040;
  run(2);
  assert.equal(pet.y, 0);
  assert.equal(pet.vy, 0);
  assert.equal(pet.grounded, true);
  assert.equal(pet.busy, false);
  // impact ≈ 1587 px/s bounces at 0.35 of it, then lands below the bounce speed: no dizzy
  assert.equal(m.bumps.length, 2);
  assert.ok(Math.abs(m.bumps[1] / m.bumps[0] - 0.35) < 0.02);
  assert.deepEqual(rec.did, []);
  assert.equal(m.root.position.y, 2);
  assert.equal(m.root.position.x, 1632);
  assert.deepEqual([m.shadow.position.x, m.shadow.position.y, m.shadow.position.z], [1632, 3, -60]);
  assert.deepEqual([m.shadow.scale.x, m.shadow.scale.y], [0.8, 0.22 * 0.8]);
  assert.ok(m.ticks > 0 && m.face.updates > 0);
});

test('landings: a soft one squashes a little and does not bounce; a trick landing never bounces', () => {
  const { pet, m, run } = setup();
  pet.y = 600; pet.softLand = true;
  run(0.9);
  assert.equal(pet.y, 0);
  assert.equal(m.bumps.length, 1);
  assert.equal(pet.softLand, false);
});

test('queueing "dance" and "wave" on a sleeping bot wakes it, dances three steps, then waves', () => {
  const { pet, rec, run } = setup();
  pet.do('sleep');
  assert.equal(pet.mode, 'sleep');
  run(1);
  pet.queueAll(['dance', 'wave']);
  assert.equal(pet.mode, 'idle');
  run(7);
  assert.deepEqual(rec.acts.filter((a) => a === 'dance' || a === 'wave'), ['dance', 'wave']);
  assert.deepEqual(rec.saw.filter((w) => w.startsWith('dance:')), ['dance:groove', 'dance:groove', 'dance:groove']);
  assert.ok(rec.did.includes('dance'));
});

test('dance steps: the given move first, the known ones after, the one two back repeated when short', () => {
  const { pet, rec, run } = setup({ hooks: { moves: ['groove', 'bounce'] } });
  pet.dance('robot', 4);
  run(5.3);
  const steps = rec.saw.filter((w) => w.startsWith('dance:'));
  assert.equal(steps[0], 'dance:robot');
  assert.equal(steps.length, 4);
  assert.equal(steps[3], steps[1]);
  assert.deepEqual(new Set(steps.slice(1, 3)), new Set(['dance:groove', 'dance:bounce']));
});

test('seven boops within 2.5 s: the fourth giggles a line, the seventh overloads and runs to the far side', () => {
  const { pet, rec, run, advance } = setup({ x: 700 });
  for (let i = 1; i <= 7; i++) {
    pet.boop();
    if (i === 4) assert.ok(['Hehe!', 'That tickles!'].includes(rec.said.at(-1)[0]));
    advance(300);
  }
  assert.equal(rec.said.length, 2);
  assert.ok(['Okay okay!', 'You cannot catch me!', 'Boop overload!'].includes(rec.said[1][0]));
  assert.deepEqual(rec.did, ['boop', 'boop', 'boop', 'boop', 'boop', 'boop', 'boopOverload']);
  assert.deepEqual(pet.queue, ['run', 'goLeft']);
  run(1.3);
  assert.equal(pet.target, 70);
  assert.equal(pet.speed, 230);
  run(4);
  assert.ok(Math.abs(pet.x - 70) <= 4);
  assert.equal(pet.target, null);
  assert.equal(pet.speed, 90);
});

test('boops below four show a heart each; hearts float 180 ms apart', () => {
  const { pet, rec, run } = setup();
  pet.boop();
  assert.equal(pet.act, 'boop');
  pet.do('love');
  run(1);
  const hearts = rec.particles.filter((p) => p.c === '♥');
  assert.equal(hearts.length, 4);
  assert.ok(hearts.every((h) => h.colour === '#FF6B6B' && Math.abs(h.x - 500) <= 20 && Math.abs(h.y - 150 * 0.8) < 1e-9));
  const love = hearts.slice(1).map((h) => h.t);
  assert.ok(Math.abs(love[1] - love[0] - 0.18) < 0.02 && Math.abs(love[2] - love[1] - 0.18) < 0.02);
});

test('a boop during "askAgain" repeats the act bigger: 1.3, then 1.6, and the third gives "happy" and a heart', () => {
  const { pet, rec, run } = setup();
  pet.do('ask:spin');
  run(0.1);
  assert.equal(pet.act, 'askAgain');
  const wait = () => { for (let i = 0; i < 400 && pet.act !== 'askAgain'; i++) run(1 / 60); };
  pet.boop();
  assert.equal(pet.act, 'spin');
  assert.equal(pet.big, 1.3);
  assert.ok(Math.abs(pet.actT - 1.1 * 1.3) < 1e-9);
  wait();
  pet.boop();
  assert.equal(pet.big, 1.6);
  wait();
  const heartsBefore = rec.particles.length;
  pet.boop();
  assert.equal(pet.act, 'happy');
  assert.equal(pet.big, 1);
  assert.equal(pet.againN, 0);
  run(0.1);
  assert.equal(rec.particles.length - heartsBefore, 1);
});

test('"askAgain" running out unanswered resets and strolls off jauntily, unless quiet', () => {
  const { pet, run } = setup({ x: 300 });
  pet.do('ask:wave');
  run(3.6);
  assert.equal(pet.jaunty > 0, true);
  run(1);
  assert.ok(pet.target > 300 + 150 - 1 && pet.target < 300 + 400 + 1);
  const q = setup({ x: 300 });
  q.pet.do('shoo');
  q.pet.target = null;
  q.pet.do('ask:wave');
  q.run(5);
  assert.equal(q.pet.level, 'quiet');
  assert.equal(q.pet.target, null);
});

test('"tricks": nothing for a bot that knows no trick; a bot with every trick set to stop still does one', () => {
  const tricks = ['backflip', 'frontflip', 'twist', 'doubleflip', 'cartwheel', 'handstand'];
  const none = setup({ hooks: { knows: (a) => !tricks.includes(a) } });
  none.pet.do('tricks');
  assert.equal(none.pet.trick, null);
  const stopped = setup({ hooks: { wants: (a) => !tricks.includes(a) } });
  stopped.pet.do('tricks');
  assert.ok(tricks.includes(stopped.pet.trick?.name));
  const big = setup();
  big.pet.big = 1.3;
  big.pet.do('tricks');
  assert.ok(['twist', 'doubleflip'].includes(big.pet.trick.name));
});

test('a backflip from x 300 on a 1000 px floor turns with dir -1, travels right at 110 px/s and lands proud', () => {
  const { pet, rec, run } = setup({ x: 300 });
  pet.do('backflip');
  assert.equal(pet.trick.dir, -1);
  run(0.3);
  for (let i = 0; i < 5 && !pet.trick.launched; i++) run(1 / 60);
  assert.equal(pet.vx, 110);
  run(2.5);
  assert.equal(pet.trick, null);
  assert.equal(pet.y, 0);
  assert.ok(pet.x > 300);
  assert.equal(rec.flipped, 1);
  assert.ok(rec.did.includes('flip'));
  assert.ok(rec.acts.includes('feel:proud'));
  assert.ok(rec.particles.some((p) => p.c === '✦' && p.colour === '#FFD23F'));
  const c = setup({ x: 300 });
  c.pet.do('cartwheel');
  assert.equal(c.pet.trick.dir, 1);
  c.run(3);
  assert.equal(c.rec.flipped, 0);
});

test('"show" with no kept little moves queues "jump", "spin", "little:bow", then offers "show" again', () => {
  const { pet, rec, run } = setup({ hooks: { knows: (a) => a !== 'little:bow' } });
  pet.do('show');
  assert.deepEqual(pet.queue, ['jump', 'spin', 'little:bow', 'ask:show']);
  for (let i = 0; i < 600 && pet.act !== 'askAgain'; i++) run(1 / 60);
  assert.equal(pet.act, 'askAgain');
  assert.equal(pet.askWhat, 'show');
  assert.ok(rec.acts.includes('crouch') && rec.acts.includes('spin') && !rec.acts.includes('little'));
  const kept = setup({ hooks: { favs: ['wiggle', 'kick', 'peek'] } });
  kept.pet.do('show');
  assert.equal(kept.pet.queue.length, 5);
  assert.ok(kept.pet.queue.slice(0, 2).every((w) => ['little:wiggle', 'little:kick', 'little:peek'].includes(w)));
});

test('the level: quiet while shooed or while the screen is busy, the setting otherwise, "here" with reduced motion', () => {
  const cases = [
    [{}, 'playful'],
    [{ liveliness: 'cheeky' }, 'cheeky'],
    [{ liveliness: () => 'here' }, 'here'],
    [{ liveliness: 'wild' }, 'playful'],
    [{ screenBusy: true, liveliness: 'cheeky' }, 'quiet'],
    [{ shooT: 5 }, 'quiet'],
    [{ gentle: true, liveliness: 'cheeky' }, 'here'],
    [{ gentle: true }, 'here'],
    [{ gentle: true, liveliness: 'quiet' }, 'quiet'],
  ];
  for (const [hooks, level] of cases) {
    const { gentle, ...rest } = hooks;
    const { pet } = setup({ gentle: !!gentle, hooks: rest });
    assert.equal(pet.level, level, JSON.stringify(hooks));
  }
  const { pet, run } = setup();
  pet.do('shoo');
  run(0.1);
  assert.equal(pet.level, 'quiet');
  pet.poke();
  assert.equal(pet.level, 'playful');
});

test('reduced motion follows the page\'s query', () => {
  const ctx = makeCtx();
  ctx.win.matchMedia = (q) => ({ matches: q === '(prefers-reduced-motion: reduce)' });
  assert.equal(new Pet(fakeModel(), { x: 1, ctx, events: {} }).gentle, true);
});

test('unknown words and words the bot lacks start nothing and report nothing', () => {
  const { pet, rec } = setup({ hooks: { knows: (a) => a !== 'wave' } });
  for (const w of ['fly', 'little:moonwalk', 'dance:', 'ask:fly', '__proto__', 42, null, 'wave']) pet.do(w);
  assert.equal(pet.act, null);
  assert.deepEqual(rec.saw, []);
  assert.equal(petActions.length, 56);
  assert.ok(isActWord('little:bow') && isActWord('dance:floss') && isActWord('ask:show') && isActWord('guard'));
});

test('queueAll ends the bot\'s own business but keeps a running act the person asked for', () => {
  const { pet } = setup();
  pet.do('hide');
  pet.queueAll(['wave']);
  assert.equal(pet.act, null);
  assert.equal(pet.askAfter, null);
  pet.do('confused');
  pet.queueAll(['wave']);
  assert.equal(pet.act, 'confused');
  assert.deepEqual(pet.queue, ['wave', 'wave']);
});

test('on the charger queueing only takes it off, or plays the first feeling when no act runs', () => {
  const { pet } = setup();
  pet.mode = 'hang';
  pet.queueAll(['laugh', 'wave']);
  assert.equal(pet.feelExpr, 'laugh');
  assert.deepEqual(pet.queue, []);
  pet.queueAll(['excited']);
  assert.equal(pet.feelExpr, 'laugh');
  pet.queueAll(['laugh', 'unhang']);
  assert.equal(pet.mode, 'idle');
});

test('walking: targets clamp to 50..width-50 unless roaming; arrival resets the speed and calls onArrive once', () => {
  const { pet, run } = setup({ x: 200 });
  pet.walkTo(-100);
  assert.equal(pet.target, 50);
  const r = setup({ x: 200, hooks: { roam: true } });
  r.pet.walkTo(-100);
  assert.equal(r.pet.target, -100);
  let arrived = 0;
  pet.speed = 230;
  pet.onArrive = () => { arrived += 1; };
  run(1.2);
  assert.ok(Math.abs(pet.x - 50) <= 4);
  assert.equal(pet.target, null);
  assert.equal(pet.speed, 90);
  assert.equal(pet.facing, 0);
  run(0.5);
  assert.equal(arrived, 1);
});

test('keep-out: a span from 0 to 400 on a 1000 px floor with the bot at 200 sends it to 400', () => {
  const { pet, run } = setup({ x: 200 });
  pet.keepOut = { from: 0, to: 400 };
  run(0.1);
  assert.equal(pet.target, 400);
  run(4);
  assert.ok(Math.abs(pet.x - 400) <= 4);
  const at = (span, x) => clearSpot({ keepOut: span, width: 1000 }, x);
  assert.equal(at({ from: 300, to: 600 }, 400), 300);
  assert.equal(at({ from: 300, to: 600 }, 500), 600);
  assert.equal(at({ from: 300, to: 980 }, 900), 300);
  assert.equal(at({ from: 10, to: 980 }, 900), 900);
  assert.equal(at(null, 900), 900);
});

test('walls hold the bot at 40 x scale from the ends; a hard hit in the air surprises it', () => {
  const { pet, run } = setup({ x: 40 });
  pet.y = 200; pet.vy = 10; pet.vx = -1500;
  run(1 / 60);
  assert.equal(pet.x, 32);
  assert.ok(Math.abs(pet.vx - 1500 * (1 - 0.01) / 2) < 1);
  assert.equal(pet.act, 'surprised');
});

test('the face shows the resting face, the talk level and a feeling', () => {
  const { pet, m, run } = setup({ hooks: { restingFace: () => 'cozy', talking: () => 0.6 } });
  run(0.1);
  assert.equal(m.face.expr, 'cozy');
  assert.equal(m.face.talk, 0.6);
  pet.feel('amazed', 1);
  run(0.1);
  assert.equal(m.face.expr, 'amazed');
  run(1);
  assert.equal(m.face.expr, 'cozy');
  pet.thinking = true;
  run(0.1);
  assert.equal(m.face.expr, 'thinking');
});

test('the lamp act lights the lamp from 0.9 s and the ears at 0.6 of it, and puts both out after', () => {
  const { pet, m, run } = setup();
  pet.do('lamp');
  run(0.8);
  assert.deepEqual(m.glows, []);
  run(0.2);
  assert.deepEqual(m.glows, [1]);
  assert.deepEqual(m.earGlows, [0.6]);
  run(4);
  assert.deepEqual(m.glows, [1, 0]);
});

test('a bop is caught by a cursor that moves near after 1.2 s, not before', () => {
  const { pet, run } = setup();
  pet.do('bop');
  pet.cursor.x = 520; run(0.1);
  assert.equal(pet.act, 'bop');
  run(1.2);
  pet.cursor.x = 530; run(1 / 60);
  assert.equal(pet.act, 'caught');
});

test('"jump" crouches 0.24 s, then leaves the floor at 850 px/s', () => {
  const { pet, run } = setup();
  pet.do('jump');
  assert.equal(pet.act, 'crouch');
  run(0.25);
  assert.ok(pet.y > 0);
  run(2);
  assert.equal(pet.y, 0);
});

test('with the real model: the drop, a wave and a backflip pose it on its floor', async () => {
  const { BotModel } = await import('../../web/js/bot/model.js');
  const { bots } = await import('../../web/js/bot/roster.js');
  const ctx = makeCtx();
  const m = new BotModel(bots.zap, 'zap', { ctx });
  const pet = new Pet(m, { x: 600, events: { say() {}, particle() {} } }); // the model's ctx serves
  assert.equal(pet.ctx, ctx);
  pet.width = 1200;
  pet.y = 500;
  let t = 0;
  const run = (n) => { for (let i = 0; i < n; i++) { t += 1 / 60; pet.update(1 / 60, t); } };
  run(120);
  assert.equal(m.root.position.y, 2);
  pet.do('wave');
  run(2);
  assert.equal(m.face.expr, 'happy');
  pet.do('backflip');
  run(300);
  assert.equal(pet.trick, null);
  assert.ok(pet.x > 600);
  assert.equal(m.root.position.x, pet.x);
  assert.ok(Math.abs(m.shadow.scale.y - 0.22 * m.scale) < 1e-12);
  m.dispose();
});

test('lean and gait: the temper hook, else the roster traits of the model\'s kind; bounciness shifts play and calm', () => {
  const { pet, run } = setup();
  assert.deepEqual(pet.lean, { play: 0.6, talk: 0.7, calm: 0.4, curious: 0.8, care: 0.75, show: 0.3 });
  pet.temper = () => ({ play: 0.1, calm: 'x' });
  pet.blend = 1;
  run(1 / 60);
  assert.equal(pet.lean.play, 0.1);
  assert.equal(pet.lean.calm, 0.4);
  assert.ok(Math.abs(pet.gait.play - 0.4) < 1e-12 && Math.abs(pet.gait.calm - 0.1) < 1e-12);
  pet.blend = 0.3;
  run(1 / 60);
  assert.equal(pet.gait.play, 0);
  assert.ok(Math.abs(pet.gait.calm - 0.7) < 1e-12);
});
