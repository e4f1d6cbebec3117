// How the Pet moves on its floor: walking to a target, strolling, tricks, the chase, jumping,
// falling and landing, tumbling when thrown, being dragged and let go, and sitting on its charger.
// Everything runs in the floor frame (x along the floor, y above it), inside the Pet's frame, in
// the order of `motionStep`.

export const GRAVITY = 2200;
export const WALK = 90;
export const RUN = 230;
export const CHASE = 0.8 * RUN;
export const THROW_MAX = 2200;
export const SHAKE_SPEED = 900;
export const CHARGER_EASE = 0.55;

/** Launch speed, travel along the floor (px/s) and turns of each trick; the handstand stays down. */
export const trickMoves = {
  backflip: { launch: 1000, travel: 110, turns: 1, back: true },
  frontflip: { launch: 980, travel: 160, turns: 1, back: false },
  twist: { launch: 1080, travel: 90, turns: 1, back: true },
  doubleflip: { launch: 1300, travel: 80, turns: 2, back: true },
  cartwheel: { launch: 700, travel: 300, turns: 1, back: false },
  handstand: null,
};
export const trickIds = Object.keys(trickMoves);

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

/** The spot nearest x that is clear of the keep-out span (the open chat panel). */
export function clearSpot(p, x) {
  const k = p.keepOut;
  if (!k || x < k.from || x > k.to) return x;
  const endTight = k.to > p.width - 50;
  if (k.from >= 50 && (endTight || x - k.from < k.to - x)) return k.from;
  if (endTight) return x;
  return k.to;
}

export function walkTo(p, x) {
  if (p.mode === 'hang' || !Number.isFinite(x)) return;
  if (p.mode === 'sleep' || p.mode === 'lockin') { p.mode = 'idle'; p.napLeft = null; }
  if (p.act === 'lookGo') p.endAct(false);
  p.pauseT = 0;
  p.pauseAt = null;
  p.stumble = false;
  p.target = p.roam ? x : clamp(x, 50, p.width - 50);
}

/** A walk the idle life chooses: a look towards the spot first, maybe a pause on the way. */
export function stroll(p, x) {
  const k = p.keepOut;
  if (k) {
    if (p.x < k.from && x > k.from) x = k.from;
    else if (p.x > k.to && x < k.to) x = k.to;
  }
  p.strollTo = x;
  p.strollSide = Math.sign(x - p.x) || 1;
  p.setAct('lookGo', (0.45 + p.random() * 0.3) * (1 - 0.5 * p.warm));
  const d = Math.abs(x - p.x);
  p.plannedPause = p.stumble || (d > 150 && p.random() < 0.45 * p.lean.curious) ? 0.35 + p.random() * 0.3 : null;
}

/** The stroll's walk, once the look towards the spot has ended. */
export function strollGo(p) {
  if (p.mode !== 'idle' || p.target != null || p.strollTo == null) return;
  const from = p.x, to = p.strollTo;
  const keepStumble = p.stumble;
  walkTo(p, to);
  p.stumble = keepStumble;
  p.pauseAt = p.plannedPause != null ? from + (p.target - from) * p.plannedPause : null;
  p.strollTo = null;
}

export function jump(p, speed) {
  if (p.mode === 'drag' || p.mode === 'hang' || p.y > 0 || p.vy !== 0 || !Number.isFinite(speed)) return;
  p.vy = speed;
  p.y = 0.01;
}

export function startTrick(p, name) {
  // On the charger a trick would leave the hook behind: it waits until the bot is off.
  if (!Object.hasOwn(trickMoves, name) || p.mode === 'drag' || p.mode === 'hang' || p.y > 0 || p.vy !== 0) return;
  p.events.saw?.(name);
  p.mode = 'idle';
  p.target = null;
  p.act = null;
  p.actT = 0;
  const left = p.x < p.width / 2 ? 1 : -1;
  const back = trickMoves[name]?.back;
  p.trick = { name, dir: back ? -left : left, t: 0, launched: false, air: 0, T: 0, landed: null };
}

function endTrick(p) {
  const name = p.trick.name;
  p.trick = null;
  p.yaw = 0;
  p.feel('proud', 1.4);
  if (name !== 'handstand' && name !== 'cartwheel') p.events.flipped?.();
  p.events.did?.('flip');
}

function trickStep(p, dt) {
  const tr = p.trick;
  tr.t += dt;
  const mv = trickMoves[tr.name];
  if (!mv) { // handstand
    if (tr.t >= 0.7 && tr.t <= 2.5) p.x += tr.dir * 35 * dt;
    if (tr.t >= 3.2) endTrick(p);
    return;
  }
  const crouch = tr.name === 'cartwheel' ? 0.18 : 0.3;
  if (!tr.launched && tr.t >= crouch) {
    tr.launched = true;
    p.vy = mv.launch;
    p.vx = (p.x <= p.width / 2 ? 1 : -1) * mv.travel;
    p.y = 0.01;
    tr.T = (2 * mv.launch) / GRAVITY;
  }
  if (tr.launched && tr.landed == null) tr.air += dt;
  if (tr.landed != null && tr.t - tr.landed >= 0.45) endTrick(p);
}

function land(p, u) {
  const m = p.m;
  if (u > 150) m?.bump?.(u / 800);
  p.y = 0;
  const soft = p.softLand || !!p.pilot;
  p.softLand = false;
  if (u > 650 && p.bounces < 2 && !p.trick && !soft) {
    p.vy = 0.35 * u;
    p.y = 0.01;
    p.bounces += 1;
    p.tumbleV /= 2;
    return;
  }
  p.vx = 0;
  p.vy = 0;
  p.bounces = 0;
  p.squash = soft ? Math.min(0.7, u / 1800) : Math.min(1, u / 900);
  if (p.offCharger) p.setAct('happy', 1);
  else if (u > 1300 || p.shakes >= 4) { p.setAct('dizzy', 1.6); p.events.did?.('dizzy'); }
  else if (p.trick) {
    p.trick.landed = p.trick.t;
    p.squash = 0.6;
    p.events.particle?.('✦', p.x, p.lift + 150 * p.scale, '#FFD23F');
  } else if (p.thrown) { p.squash = 1; p.setAct('bump', 2); }
  else if (p.proudHop) p.feel('proud', 1.4);
  else if (p.fumbling) p.stumbleNow();
  p.offCharger = false;
  p.proudHop = false;
  p.shakes = 0;
  p.thrown = false;
}

function chaseStep(p, dt) {
  p.chaseT -= dt;
  if (p.chaseT <= 0) {
    p.mode = 'idle';
    p.speed = WALK;
    p.target = null;
    p.setAct('happy', 1);
    return;
  }
  p.speed = CHASE;
  const dx = p.cursor.x - p.x;
  if (Math.abs(dx) > 40) { p.target = p.roam ? p.cursor.x : clamp(p.cursor.x, 50, p.width - 50); return; }
  p.target = null;
  if (p.cursor.y < 160 * p.scale && !p.act) {
    p.feel('laugh', 1);
    p.say(p.pick(['Got you!', 'Tag!', 'Caught you!']), 1.4);
  }
}

/** The stride factor: playful bots hurry and dawdle in a rhythm at walking pace. */
export function strideOf(p) {
  if (p.speed !== WALK || p.gentle) return 1;
  const play = p.gait.play;
  return (0.85 + 0.3 * play) * (1 + 0.45 * play * Math.sin(0.29 * p.walkPhase));
}

function walkStep(p, dt) {
  p.target = clearSpot(p, p.target);
  const d = p.target - p.x;
  if (Math.abs(d) <= 4) {
    p.target = null;
    p.facing = 0;
    if (p.mode !== 'chase') p.speed = WALK;
    const fn = p.onArrive;
    p.onArrive = null;
    p.pauseAt = null;
    fn?.();
    return false;
  }
  if (p.pauseT > 0) { p.pauseT = Math.max(0, p.pauseT - dt); return false; }
  p.facing = Math.sign(d);
  const before = p.x;
  p.x += p.facing * Math.min(Math.abs(d), p.speed * strideOf(p) * dt);
  if (p.pauseAt != null && (before - p.pauseAt) * (p.x - p.pauseAt) <= 0) {
    p.pauseAt = null;
    if (p.stumble) {
      p.stumble = false;
      p.pauseT = 2.2;
      p.setAct('oops', 2.2);
    } else {
      p.pauseT = (0.8 + p.random() * 1.2) * (1 - 0.4 * p.warm);
      p.glanceNow = true;
    }
  }
  return true;
}

// ---- the pointer: grab, drag, let go ----

/** Drops what the bot was about, as when it is picked up or put on its charger. */
function dropBusiness(p) {
  p.endAct(false);
  p.trick = null;
  p.target = null;
  p.onArrive = null;
  p.strollTo = null;
  p.pauseT = 0;
  p.pauseAt = null;
  p.vx = 0;
  p.vy = 0;
  p.tumble = 0;
  p.tumbleV = 0;
  p.trying = null;
  p.tryMark = false;
  p.stumble = false;
  p.fumbling = null;
  p.inspectAt = null;
}

export function grab(p) {
  if (p.mode === 'hang') unhang(p, true);
  p.poke();
  p.dragT = 0;
  p.shakes = 0;
  p.dragDir = 0;
  p.mode = 'drag';
  dropBusiness(p);
  p.napLeft = null;
  p.proudHop = false;
  p.thrown = false;
  p.bounces = 0;
  p.big = 1;
  p.againN = 0;
}

/** The pointer moved the held bot to (x, y) at (vx, vy) px/s; fast reversals count as shakes. */
export function dragTo(p, x, y, vx = 0, vy = 0) {
  if (p.mode !== 'drag' || !Number.isFinite(x) || !Number.isFinite(y)) return;
  p.x = x;
  p.y = Math.max(0, y);
  p.dragVX = Number.isFinite(vx) ? vx : 0;
  p.dragVY = Number.isFinite(vy) ? vy : 0;
  const dir = Math.sign(p.dragVX);
  if (dir !== 0) {
    if (dir === -p.dragDir && Math.abs(p.dragVX) > SHAKE_SPEED) p.shakes += 1;
    p.dragDir = dir;
  }
}

/** Let go at (vx, vy) px/s: a throw above 500 px/s, else a plain drop. */
export function release(p, vx = 0, vy = 0) {
  if (p.mode !== 'drag') return;
  p.mode = 'idle';
  p.dragDir = 0;
  if (p.stayPut) { p.vx = 0; p.vy = 0; return; }
  vx = Number.isFinite(vx) ? vx : 0;
  vy = Number.isFinite(vy) ? vy : 0;
  if (Math.hypot(vx, vy) > 500) {
    p.thrown = true;
    p.vx = clamp(vx, -THROW_MAX, THROW_MAX);
    p.vy = clamp(vy, -THROW_MAX, THROW_MAX);
    if (p.y <= 0 && p.vy < 0) p.vy = 0;
    if (Math.abs(p.vx) > 250 && !p.gentle) p.tumbleV = clamp(0.007 * p.vx, -13, 13);
  } else {
    p.vx = 0;
    p.vy = 0;
  }
  p.y += 0.01; // off the floor by a hair: it falls and lands on the next frames
}

// ---- the charger ----

export function hangAt(p, x, y, instant = false, ground = false) {
  if (!Number.isFinite(x) || !Number.isFinite(y)) return;
  p.queue = [];
  dropBusiness(p);
  p.thrown = false;
  p.bounces = 0;
  p.napLeft = null;
  p.hook = {
    x, y, ground: !!ground,
    from: instant ? null : { x: p.x, y: p.y },
    t: instant ? 30 : 0,
    swing: ground ? 0 : instant ? 0.03 : 0.12,
    roll: 0,
  };
  p.mode = 'hang';
  if (instant) placeOnHook(p);
  p.events.hook?.(x);
}

/** The person moved the charger: the hook follows; a switch between pad and hook resets the swing. */
export function moveHook(p, x, y, ground) {
  const h = p.hook;
  if (p.mode !== 'hang' || !h || !Number.isFinite(x) || !Number.isFinite(y)) return;
  const g = !!ground;
  h.x = x;
  h.y = y;
  if (g !== h.ground) {
    h.ground = g;
    h.swing = g ? 0 : 0.12;
    h.from = null;
    placeOnHook(p);
  }
}

export function unhang(p, quiet = false) {
  if (p.mode !== 'hang') return;
  p.mode = 'idle';
  p.hook = null;
  p.vx = 0;
  p.vy = 0;
  p.events.hook?.(null);
  if (!quiet) {
    p.softLand = true;
    p.offCharger = true;
    if (p.y <= 0) p.y = 0.01;
  }
}

function restY(p) {
  const h = p.hook;
  return h.ground ? h.y : h.y - p.hangReach;
}

function placeOnHook(p) {
  p.x = p.hook.x;
  p.y = restY(p);
}

function chargerStep(p, dt) {
  const h = p.hook;
  h.t += dt;
  if (h.from && h.t < CHARGER_EASE) {
    const f = h.t / CHARGER_EASE;
    const e = 1 - (1 - f) ** 3;
    p.x = h.from.x + (h.x - h.from.x) * e;
    p.y = h.from.y + (restY(p) - h.from.y) * e;
  } else {
    h.from = null;
    placeOnHook(p);
  }
  h.swing = h.ground ? 0 : Math.max(0.02, h.swing * Math.exp(-0.6 * dt));
  h.roll = Math.sin(2.2 * h.t) * h.swing;
}

/** A thrown bot spins high up; low and falling it settles upright. */
function tumbleStep(p, dt) {
  if (p.tumbleV !== 0 && (p.y > 110 * p.scale || p.vy > 0)) {
    p.tumble += p.tumbleV * dt;
    return;
  }
  let a = p.tumble;
  a = Math.atan2(Math.sin(a), Math.cos(a));
  a *= Math.exp(-12 * dt);
  if (Math.abs(a) < 0.01) { a = 0; p.tumbleV = 0; }
  p.tumble = a;
}

/** One frame of motion; returns whether the bot stepped along the floor. */
export function motionStep(p, dt) {
  if (p.mode === 'drag') p.dragT += dt;
  if (p.mode === 'hang' && p.hook) chargerStep(p, dt);
  const held = p.mode === 'drag' || p.mode === 'hang';
  // Falling and landing.
  if (!held && !p.stayPut && (p.y > 0 || p.vy !== 0)) {
    p.vy -= GRAVITY * dt;
    p.y += p.vy * dt;
    p.x += p.vx * dt;
    p.vx *= 1 - Math.min(1, 0.6 * dt);
    if (p.y <= 0) land(p, -p.vy);
  }
  if (p.tumble !== 0 || p.tumbleV !== 0) tumbleStep(p, dt);
  // The floor's own height under the bot.
  if (typeof p.floorAt === 'function') {
    const f = Number(p.floorAt(p.x)) || 0;
    p.lift = Math.abs(f - p.lift) < 0.5 ? f : p.lift + (f - p.lift) * Math.min(1, 7 * dt);
  }
  // Walls.
  if (!p.roam && !held) {
    const margin = 40 * p.scale;
    const lo = margin, hi = p.width - margin;
    const hit = p.x < lo ? 1 : p.x > hi ? -1 : 0;
    if (hit) {
      p.x = hit > 0 ? lo : hi;
      if (Math.sign(p.vx) === -hit) {
        const hard = p.y > 0 && Math.abs(p.vx) > 700;
        p.vx = -p.vx / 2;
        if (hard) p.setAct('surprised', 0.8);
      }
    }
  }
  if (p.trick) trickStep(p, dt);
  if (p.mode === 'chase') chaseStep(p, dt);
  // Keep-out: an idle bot with nothing to do steps out of the span.
  if (p.keepOut && p.target == null && !p.act && !p.trick && !p.queue.length && p.mode === 'idle' && p.grounded) {
    const spot = clearSpot(p, p.x);
    if (Math.abs(spot - p.x) > 8) walkTo(p, spot);
  }
  let walking = false;
  if (p.pilot && !held) {
    p.target = null;
    p.facing = Math.sign(p.pilot.dir) || 0;
    p.x += p.facing * (Number(p.pilot.speed) || 0) * dt;
    walking = p.facing !== 0;
  } else if (p.target != null && p.grounded && p.mode !== 'sleep' && p.mode !== 'lockin') {
    walking = walkStep(p, dt);
  } else if (p.target == null && p.mode !== 'chase') {
    p.facing = p.watch || 0;
  }
  return walking;
}
