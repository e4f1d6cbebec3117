import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeModel, makeCtx } from './support/fakes.mjs';
import { Pet, petActions } from '../../web/js/bot/pet.js';
import { follow, springTable } from '../../web/js/bot/pose.js';

const DT = 1 / 60;

function setup({ hooks = {}, gentle = false, model = null, x = 500, width = 1000 } = {}) {
  const ctx = makeCtx({ seed: 3 });
  const m = model ?? fakeModel();
  const pet = new Pet(m, { x, ctx, gentle, events: { say() {}, particle() {} } });
  pet.width = width;
  Object.assign(pet, hooks);
  let t = 0;
  const run = (secs, each) => {
    const n = Math.max(1, Math.round(secs * 60));
    for (let i = 0; i < n; i++) { t += DT; pet.update(DT, t); each?.(); }
  };
  return { pet, m, run };
}

/** The damped spring x'' = −ω²x − 2ζωx' integrated with small RK4 steps. */
function integrate(x, v, target, dt, freq, zeta) {
  const w = 2 * Math.PI * freq;
  const acc = (p, q) => -w * w * (p - target) - 2 * zeta * w * q;
  const n = 20000, h = dt / n;
  for (let i = 0; i < n; i++) {
    const k1x = v, k1v = acc(x, v);
    const k2x = v + h / 2 * k1v, k2v = acc(x + h / 2 * k1x, v + h / 2 * k1v);
    const k3x = v + h / 2 * k2v, k3v = acc(x + h / 2 * k2x, v + h / 2 * k2v);
    const k4x = v + h * k3v, k4v = acc(x + h * k3x, v + h * k3v);
    x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
    v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
  }
  return [x, v];
}

test('one follow step is the exact damped spring over dt', () => {
  const table = [
    [0.3, 2.4, DT], [0.5, 2.6, DT], [0.65, 5.72, DT], [0.95, 4.5, 0.05], [0.98, 2.2, 0.001], [0.32, 7.04, 0.033],
  ];
  for (const [zeta, freq, dt] of table) {
    for (const [p, v, target] of [[0, 0, 1.2], [2.7, -3, -0.2], [-1, 12, 0]]) {
      const ch = { p, v };
      follow(ch, target, dt, freq, zeta);
      const [x, xv] = integrate(p, v, target, dt, freq, zeta);
      assert.ok(Math.abs(ch.p - x) < 1e-9, `${zeta} ${freq} ${dt}: p ${ch.p} vs ${x}`);
      assert.ok(Math.abs(ch.v - xv) < 1e-6 * Math.max(1, Math.abs(xv)), `${zeta} ${freq} ${dt}: v ${ch.v} vs ${xv}`);
    }
  }
});

/** The highest an arm reaches when the bot lifts it to carry something (target 2.7). */
function liftPeak(hooks, gentle = false) {
  const { pet, m, run } = setup({ hooks, gentle });
  run(0.5);
  pet.carrying = true;
  let peak = -Infinity;
  run(3, () => { peak = Math.max(peak, m.arms[1].rotation.z); });
  assert.ok(Math.abs(m.arms[1].rotation.z - 2.7) < 0.01);
  return peak;
}

test('bounciness: 0.3 or less never overshoots, 1 overshoots strongly, none keeps the default springs', () => {
  for (const blend of [0.3, 0.2]) assert.ok(liftPeak({ blend }) <= 2.7 + 1e-3, `blend ${blend}`);
  assert.ok(liftPeak({ blend: 1 }) > 2.7 + 0.5);
  const none = liftPeak({});
  assert.ok(none > 2.7 + 0.2 && none < liftPeak({ blend: 1 }));
  assert.deepEqual(springTable(0.3).arm, [2.6, 0.95]);
  assert.deepEqual(springTable(undefined).root, [2.2, 0.45]);
});

test('stretch in the air: ×1.14 tall and ×0.92 wide from 1900 px/s; none slow, on the floor or with reduced motion', () => {
  const cases = [
    [{ y: 2000, vy: -1900 }, false, 1.14, 0.92],
    [{ y: 2000, vy: 2500 }, false, 1.14, 0.92],
    [{ y: 2000, vy: -300 }, false, 1, 1],
    [{ y: 2000, vy: -1900 }, true, 1, 1],
  ];
  for (const [state, gentle, tall, wide] of cases) {
    const { pet, m, run } = setup({ gentle });
    Object.assign(pet, state);
    run(DT);
    assert.ok(Math.abs(m.root.scale.y - 0.8 * tall) < 1e-9, JSON.stringify(state));
    assert.ok(Math.abs(m.root.scale.x - 0.8 * wide) < 1e-9);
    assert.equal(m.root.scale.z, m.root.scale.x);
  }
});

test('a walking bot turns to 0.85 rad, but no further than 0.45 while its raised hands would hide in its head (real model)', async () => {
  const { BotModel } = await import('../../web/js/bot/model.js');
  const { bots } = await import('../../web/js/bot/roster.js');
  for (const key of ['pip', 'nori']) {
    for (const carrying of [false, true]) {
      const m = new BotModel(bots[key], key, { ctx: makeCtx() });
      if (carrying) {
        m.arms[0].rotation.z = -2.7;
        m.arms[1].rotation.z = 2.7;
        assert.ok(m.handBehind(0, 0.85) && m.handBehind(1, -0.85), 'raised hands hide at 0.85');
      }
      const { pet, run } = setup({ model: m, x: 300, width: 1400, hooks: { carrying } });
      pet.walkTo(1200);
      let most = 0;
      run(4, () => { if (pet.target != null) most = Math.max(most, Math.abs(m.root.rotation.y)); });
      if (carrying) {
        assert.ok(most <= 0.45 + 1e-9 && most > 0.44, `${key} carrying: ${most}`);
      } else assert.ok(most > 0.84, `${key}: ${most}`);
      m.dispose();
    }
  }
});

test('reduced motion: damping 0.98 on every spring, no wobble, no walking sway, no windup tremble', () => {
  // The first carrying frame steps the arm from where it stood with the bouncy arm's frequency at 0.98.
  for (const gentle of [true, false]) {
    const { pet, m, run } = setup({ gentle, hooks: { blend: 1 } });
    run(DT);
    const from = m.arms[1].rotation.z;
    pet.carrying = true;
    run(DT);
    const want = follow({ p: from, v: 0 }, 2.7, DT, 2.4, gentle ? 0.98 : 0.3);
    assert.ok(Math.abs(m.arms[1].rotation.z - want) < 1e-12, `gentle ${gentle}`);
  }
  const walk = (gentle) => {
    const { pet, m, run } = setup({ gentle, hooks: { blend: 1 }, x: 200 });
    pet.walkTo(900);
    run(0.3);
    let sway = 0, wobble = 0;
    run(1.5, () => { sway = Math.max(sway, Math.abs(m.root.rotation.z)); wobble = Math.max(wobble, pet.wobble); });
    return { sway, wobble };
  };
  const calm = walk(true), lively = walk(false);
  assert.equal(calm.wobble, 0);
  assert.ok(lively.wobble > 0.5);
  assert.ok(calm.sway < 0.005 && lively.sway > 0.02, `${calm.sway} ${lively.sway}`);
  const tremble = (gentle) => {
    const { pet, m, run } = setup({ gentle });
    run(0.5);
    pet.do('windup');
    let last = m.body.rotation.z, jump = 0;
    run(1.4, () => { jump = Math.max(jump, Math.abs(m.body.rotation.z - last)); last = m.body.rotation.z; });
    return jump;
  };
  assert.ok(tremble(true) < 0.001 && tremble(false) > 0.002, `${tremble(true)} ${tremble(false)}`);
});

test('every act, trick, dance and little move poses the real model with finite values and ends upright', async () => {
  const { BotModel } = await import('../../web/js/bot/model.js');
  const { bots } = await import('../../web/js/bot/roster.js');
  const m = new BotModel(bots.juno, 'juno', { ctx: makeCtx() });
  const { pet, run } = setup({ model: m, hooks: { blend: 0.8, moves: () => ['robot', 'spinMove', 'moonwalk', 'sprinkler', 'fistPump'] } });
  const joints = () => [m.root, m.body, m.head, ...m.arms, ...m.elbows, ...m.legs]
    .flatMap((j) => [j.rotation.x, j.rotation.y, j.rotation.z, j.position.x, j.position.y, j.scale.y]);
  const words = [...petActions.filter((w) => !['sleep', 'lockin', 'hang', 'chase', 'shoo'].includes(w)),
    'guard', 'statue', 'lamp', 'tease', 'little:bow', 'little:lean', 'little:backslide', 'little:ceiling', 'dance:robot',
    'dance:nothing'];
  for (const w of words) {
    pet.do('stop');
    pet.do(w);
    run(1.2);
    assert.ok(joints().every(Number.isFinite), w);
  }
  for (const act of ['swat', 'doubleSwat', 'duck', 'dodge', 'reach', 'pounce', 'point', 'inspect', 'groove', 'caught', 'rpsThrow']) {
    pet.pointAt = { x: 800, y: 300 };
    pet.setAct(act, 2);
    run(2.2);
    assert.ok(joints().every(Number.isFinite), act);
  }
  pet.do('stop');
  run(6);
  assert.equal(pet.trick, null);
  assert.ok(Math.abs(m.root.rotation.z) < 0.05 && Math.abs(m.root.rotation.x) < 1e-9);
  m.dispose();
});
