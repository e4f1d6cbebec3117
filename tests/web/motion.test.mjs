import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FRAME_MS, fakeModel, makeCtx } from './support/fakes.mjs';
import { Pet } from '../../web/js/bot/pet.js';

function setup({ seed = 1, width = 1000, x = 500, hooks = {}, gentle = false } = {}) {
  const ctx = makeCtx({ seed });
  const m = fakeModel();
  const rec = { said: [], did: [], particles: [], hooks: [], acts: [] };
  const events = {
    say: (text, secs) => rec.said.push([text, secs]),
    particle: (c) => rec.particles.push(c),
    did: (w) => rec.did.push(w),
    hook: (v) => rec.hooks.push(v),
  };
  const pet = new Pet(m, { x, events, ctx, gentle });
  pet.width = width;
  Object.assign(pet, hooks);
  let t = 0;
  let last = null;
  const run = (secs, each) => {
    const n = Math.round(secs * 60);
    for (let i = 0; i < n; i++) {
      ctx.fake.clock.advance(FRAME_MS);
      t += 1 / 60;
      pet.update(1 / 60, t);
      each?.();
      const a = pet.act === 'feel' ? `feel:${pet.feelExpr}` : pet.act;
      if (a !== last) { if (a) rec.acts.push(a); last = a; }
    }
  };
  return { ctx, m, pet, rec, run };
}

// Impact speeds at each touch of the floor, read from the vertical speed just before it.
function impacts(s, secs) {
  const out = [];
  let vy = s.pet.vy, y = s.pet.y;
  s.run(secs, () => {
    if (y > 0 && (s.pet.y === 0 || s.pet.y === 0.01) && vy < 0) out.push(-(vy - 2200 / 60));
    vy = s.pet.vy; y = s.pet.y;
  });
  return out;
}

test('a throw from 300 px up at (-2000, -2000) px/s bounces twice at 0.35 of the impact, then sits "bump" 2 s', () => {
  const s = setup({ x: 700 });
  const { pet, m, rec, run } = s;
  pet.grab();
  assert.equal(pet.mode, 'drag');
  pet.dragTo(700, 300, -2000, -2000);
  pet.release(-2000, -2000);
  assert.equal(pet.mode, 'idle');
  assert.equal(pet.thrown, true);
  assert.ok(pet.tumbleV < 0 && pet.tumbleV >= -13);
  const hits = impacts(s, 3);
  assert.equal(hits.length, 3);
  // the antennas bump with u / 800 at each impact: the rebounds are 0.35 of the one before
  assert.equal(m.bumps.length, 3);
  for (const i of [1, 2]) assert.ok(Math.abs(m.bumps[i] / m.bumps[i - 1] - 0.35) < 0.03, `${m.bumps}`);
  assert.ok(rec.acts.includes('bump'));
  assert.deepEqual(rec.did, []);
  assert.equal(pet.tumble, 0);
  // the bump lasts 2 s from the last landing
  const s2 = setup({ x: 700 });
  s2.pet.grab(); s2.pet.dragTo(700, 300, 0, 0); s2.pet.release(-2000, -2000);
  let landedAt = null, endedAt = null, t = 0;
  s2.run(5, () => {
    t += 1 / 60;
    if (s2.pet.act === 'bump' && landedAt == null) landedAt = t;
    if (landedAt != null && endedAt == null && s2.pet.act !== 'bump') endedAt = t;
  });
  assert.ok(Math.abs(endedAt - landedAt - 2) < 0.05);
});

test('a release under 500 px/s is no throw: it drops and lands without "bump"', () => {
  const { pet, rec, run } = setup();
  pet.grab();
  pet.dragTo(520, 300, 400, 200);
  pet.release(400, 200);
  assert.equal(pet.thrown, false);
  assert.equal(pet.vx, 0);
  run(2);
  assert.equal(pet.y, 0);
  assert.ok(!rec.acts.includes('bump'));
  assert.ok(Math.abs(pet.x - 520) < 1e-9);
});

test('four fast shakes while held land "dizzy" and report it instead of "bump"; slow shakes do not count', () => {
  const shake = (speed) => {
    const { pet, rec, run } = setup();
    pet.grab();
    let dir = 1;
    for (let i = 0; i < 5; i++) { pet.dragTo(500 + dir * 30, 200, dir * speed, 0); dir = -dir; run(0.05); }
    pet.release(-1200, 300);
    run(4);
    return { pet, rec };
  };
  const fast = shake(1000);
  assert.ok(fast.rec.acts.includes('dizzy'));
  assert.ok(!fast.rec.acts.includes('bump'));
  assert.deepEqual(fast.rec.did, ['dizzy']);
  assert.equal(fast.pet.shakes, 0);
  const slow = shake(800);
  assert.ok(slow.rec.acts.includes('bump'));
  assert.deepEqual(slow.rec.did, []);
});

test('release: thrown speeds clamp to 2200; none downwards from the floor; stayPut leaves it where it is', () => {
  const { pet } = setup();
  pet.grab(); pet.dragTo(500, 0, 0, 0); pet.release(5000, -3000);
  assert.equal(pet.vx, 2200);
  assert.equal(pet.vy, 0);
  assert.equal(pet.tumbleV, 13);
  const g = setup({ gentle: true });
  g.pet.grab(); g.pet.dragTo(500, 100, 0, 0); g.pet.release(900, 0);
  assert.equal(g.pet.tumbleV, 0);
  const sp = setup({ hooks: { stayPut: true } });
  sp.pet.grab(); sp.pet.dragTo(400, 250, 0, 0); sp.pet.release(2000, 2000);
  sp.run(1);
  assert.deepEqual([sp.pet.x, sp.pet.y, sp.pet.vx, sp.pet.vy], [400, 250, 0, 0]);
  // pointer junk moves nothing
  const j = setup();
  j.pet.grab(); j.pet.dragTo(NaN, 10, 0, 0); j.pet.dragTo(300, -50, 'x', 0);
  assert.deepEqual([j.pet.x, j.pet.y, j.pet.dragVX], [300, 0, 0]);
});

test('grab drops what the bot was about but keeps the queue; the drag time grows while held', () => {
  const { pet, run } = setup();
  pet.do('spin');
  pet.queue.push('wave');
  pet.walkTo(800);
  pet.big = 1.6;
  pet.grab();
  assert.deepEqual([pet.act, pet.target, pet.trick, pet.big], [null, null, null, 1]);
  assert.deepEqual(pet.queue, ['wave']);
  run(0.5);
  assert.ok(Math.abs(pet.dragT - 0.5) < 1e-9);
  pet.do('backflip');
  pet.jump(850);
  assert.equal(pet.trick, null);
  assert.equal(pet.vy, 0);
  pet.release(0, 0);
  run(0.2);
  assert.equal(pet.act, 'wave');
});

test('walking targets: roam keeps -100, else 50; on the charger walkTo is ignored', () => {
  const cases = [[false, -100, 50], [true, -100, -100], [false, 5000, 950], [true, 5000, 5000]];
  for (const [roam, x, want] of cases) {
    const { pet } = setup({ hooks: { roam } });
    pet.walkTo(x);
    assert.equal(pet.target, want, `${roam} ${x}`);
  }
  const { pet } = setup();
  pet.hangAt(300, 0, true, true);
  pet.walkTo(800);
  assert.equal(pet.target, null);
  const r = setup({ x: 100, hooks: { roam: true } });
  r.pet.walkTo(-100);
  r.run(3);
  assert.ok(Math.abs(r.pet.x + 100) <= 4);
});

test('keep-out 0..400 on a 1000 px floor with the bot at 200: it walks to 400; walking targets leave the span', () => {
  const { pet, run } = setup({ x: 200 });
  pet.keepOut = { from: 0, to: 400 };
  run(4);
  assert.ok(Math.abs(pet.x - 400) <= 4);
  assert.equal(pet.target, null);
  pet.walkTo(100);
  run(2);
  assert.ok(Math.abs(pet.x - 400) <= 4);
  // a stroll across a span stops at its near edge
  const s = setup({ x: 800 });
  s.pet.keepOut = { from: 300, to: 600 };
  s.pet.stroll(100);
  assert.equal(s.pet.strollTo, 600);
});

test('a backflip from 300 turns with dir -1 and travels right at 110 px/s; frontflip and cartwheel turn +1', () => {
  const table = [
    ['backflip', 300, -1, 110, 1000], ['twist', 300, -1, 90, 1080], ['frontflip', 300, 1, 160, 980],
    ['cartwheel', 700, -1, -300, 700], ['doubleflip', 700, 1, -80, 1300],
  ];
  for (const [name, x, dir, vx, launch] of table) {
    const { pet, run } = setup({ x });
    pet.startTrick(name);
    assert.equal(pet.trick.dir, dir, name);
    for (let i = 0; i < 40 && !pet.trick.launched; i++) run(1 / 60);
    assert.equal(pet.vx, vx, name);
    assert.equal(pet.trick.T, 2 * launch / 2200, name);
  }
});

test('"chase": runs after the cursor at 184 px/s, laughs when it catches it, idle after 15 s at 90 px/s and "happy"', () => {
  const { pet, rec, run } = setup({ x: 200 });
  pet.cursor = { x: 900, y: 50 };
  pet.do('chase');
  run(1);
  assert.equal(pet.mode, 'chase');
  assert.ok(Math.abs(pet.speed - 184) < 1e-9);
  assert.ok(pet.x > 200 + 150 && pet.x < 200 + 190);
  run(4);
  assert.ok(Math.abs(pet.x - 900) <= 40);
  assert.ok(rec.acts.includes('feel:laugh'));
  assert.ok(['Got you!', 'Tag!', 'Caught you!'].includes(rec.said[0][0]));
  run(10.1);
  assert.equal(pet.mode, 'idle');
  assert.equal(pet.speed, 90);
  assert.equal(pet.act, 'happy');
});

test('the charger: a hook swings with 0.12 easing down to 0.02; the bot eases in over 0.55 s and hangs below it', () => {
  const { pet, rec, run } = setup({ x: 500 });
  pet.queue.push('wave');
  pet.hangAt(200, 400);
  assert.equal(pet.mode, 'hang');
  assert.deepEqual(pet.queue, []);
  assert.deepEqual(rec.hooks, [200]);
  assert.equal(pet.hook.swing, 0.12);
  run(0.275);
  assert.ok(pet.x > 200 && pet.x < 500 - 300 * 0.8);
  run(0.3);
  assert.equal(pet.x, 200);
  assert.equal(pet.y, 400 - pet.hangReach);
  run(0.425);
  assert.ok(Math.abs(pet.hook.swing - 0.12 * Math.exp(-0.6 * pet.hook.t)) < 1e-9);
  run(10);
  assert.equal(pet.hook.swing, 0.02);
  assert.equal(pet.hook.roll, Math.sin(2.2 * pet.hook.t) * 0.02);
  // moving the charger onto the floor: no swing, the bot stands on the pad at once
  pet.moveHook(600, 0, true);
  assert.deepEqual([pet.x, pet.y, pet.hook.swing], [600, 0, 0]);
  pet.moveHook(650, 300, false);
  assert.equal(pet.hook.swing, 0.12);
  assert.equal(pet.y, 300 - pet.hangReach);
  const inst = setup();
  inst.pet.hangAt(100, 500, true);
  assert.deepEqual([inst.pet.x, inst.pet.y, inst.pet.hook.swing, inst.pet.hook.t], [100, 500 - inst.pet.hangReach, 0.03, 30]);
});

test('on the charger "laugh" + "unhang" only takes it off; it drops softly and lands "happy"', () => {
  const { pet, rec, m, run } = setup();
  pet.hangAt(300, 600, true);
  run(0.5);
  pet.queueAll(['laugh', 'unhang']);
  assert.equal(pet.mode, 'idle');
  assert.equal(pet.act, null);
  assert.deepEqual(rec.hooks, [300, null]);
  run(2);
  assert.equal(pet.y, 0);
  assert.ok(rec.acts.includes('happy'));
  assert.ok(!rec.acts.includes('feel:laugh'));
  assert.equal(m.bumps.length, 1); // soft: no bounce
  // grabbing it off the charger is quiet: no happy landing
  const g = setup();
  g.pet.hangAt(300, 600, true);
  g.pet.grab();
  g.pet.release(0, 0);
  g.run(2);
  assert.deepEqual(g.rec.hooks, [300, null]);
  assert.ok(!g.rec.acts.includes('happy'));
  // no tricks on the charger
  const p = setup();
  p.pet.hangAt(300, 0, true, true);
  p.pet.startTrick('handstand');
  assert.equal(p.pet.trick, null);
});

test('a thrown bot tumbles high up and settles upright low down', () => {
  const { pet, run } = setup({ x: 500 });
  pet.grab(); pet.dragTo(500, 200, 0, 0); pet.release(1000, 1500);
  run(0.3);
  assert.ok(Math.abs(pet.tumble) > 1);
  run(3);
  assert.equal(pet.tumble, 0);
  assert.equal(pet.tumbleV, 0);
});

test('a game\'s pilot steers the grounded bot and drops its target; not while held', () => {
  const { pet, run } = setup();
  pet.walkTo(100);
  pet.pilot = { dir: 1, speed: 120 };
  run(1);
  assert.equal(pet.target, null);
  assert.ok(Math.abs(pet.x - 620) < 1e-6);
  pet.grab();
  run(0.5);
  assert.ok(Math.abs(pet.x - 620) < 1e-6);
});
