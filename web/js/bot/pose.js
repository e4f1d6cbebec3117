// The last step of every Pet frame: the bot's state becomes the model's joint angles, its face,
// where it looks, its squash and stretch, and where the model and its shadow stand. Poses are set
// as targets on the joints; springs then carry the shown joints towards them, so every movement
// overshoots and settles a little, more or less by the bot's bounciness.
import { WALK, strideOf, trickMoves } from './motion.js';
import { fidgetStrength } from './idle.js';

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
/** Smoothstep of x clamped to 0..1. */
const s = (x) => { const k = clamp(x, 0, 1); return k * k * (3 - 2 * k); };
const sin = Math.sin, cos = Math.cos, abs = Math.abs, PI = Math.PI;
const sideOf = (v) => (v < 0 ? -1 : 1);
const armOf = (side) => (side < 0 ? 0 : 1);

// ---- springs ----

/** Frequency (Hz) and damping ratio per joint kind: default, steady (bounciness 0), bouncy (1). */
export const springKinds = {
  arm: { def: [2.6, 0.5], steady: [2.6, 0.95], bouncy: [2.4, 0.3] },
  elbow: { def: [3.5, 0.55], steady: [3.5, 0.95], bouncy: [3.2, 0.32] },
  head: { def: [2.4, 0.6], steady: [2.2, 0.98], bouncy: [2.2, 0.34] },
  leg: { def: [4.5, 0.8], steady: [4.5, 0.95], bouncy: [4.2, 0.55] },
  body: { def: [4.5, 0.8], steady: [4.5, 0.98], bouncy: [3.8, 0.42] },
  root: { def: [2.2, 0.45], steady: [2.2, 0.98], bouncy: [2, 0.3] },
};

/** Seconds after the pointer's last move during which the bot still follows it with its eyes. */
export const CURSOR_FOLLOW_S = 2.5;

/** r of a bounciness value: 0 at 0.3 and below, 1 at 1; null without one. */
export const bounceR = (blend) => (Number.isFinite(blend) ? clamp((blend - 0.3) / 0.7, 0, 1) : null);

/** The tuned table {kind: [frequency, damping]} for a bounciness (or none). */
export function springTable(blend) {
  const r = bounceR(blend);
  const out = {};
  for (const [k, v] of Object.entries(springKinds)) {
    out[k] = r === null ? v.def.slice()
      : [v.steady[0] + (v.bouncy[0] - v.steady[0]) * r, v.steady[1] + (v.bouncy[1] - v.steady[1]) * r];
  }
  return out;
}

/**
 * One step of a damped spring over dt, solved exactly: ch {p, v} moves towards target with the
 * frequency (Hz) and damping ratio zeta (below 1; the springs here are all underdamped).
 */
export function follow(ch, target, dt, freq, zeta) {
  const z = Math.min(zeta, 0.999);
  const w = 2 * PI * freq;
  const r = z * w, a = w * Math.sqrt(1 - z * z);
  const x0 = ch.p - target;
  const c = (ch.v + r * x0) / a;
  const e = Math.exp(-r * dt), ca = cos(a * dt), sa = sin(a * dt);
  ch.p = target + e * (x0 * ca + c * sa);
  ch.v = e * (-r * (x0 * ca + c * sa) + a * (c * ca - x0 * sa));
  return ch.p;
}

/** The sprung channels of a model, built once per model. */
function channels(m) {
  const list = [];
  const add = (obj, prop, axis, kind) => { if (obj) list.push({ obj: obj[prop], axis, kind, p: null, v: 0 }); };
  for (let i = 0; i < 2; i++) {
    for (const ax of ['x', 'z']) {
      add(m.arms?.[i], 'rotation', ax, 'arm');
      add(m.elbows?.[i], 'rotation', ax, 'elbow');
      add(m.legs?.[i], 'rotation', ax, 'leg');
    }
  }
  for (const ax of ['x', 'y', 'z']) add(m.head, 'rotation', ax, 'head');
  add(m.body, 'rotation', 'x', 'body');
  add(m.body, 'rotation', 'z', 'body');
  add(m.body, 'position', 'y', 'body');
  add(m.root, 'rotation', 'z', 'root');
  return list;
}

const energeticActs = new Set([
  'wave', 'dizzy', 'dance', 'spin', 'crouch', 'happy', 'oops', 'fumble', 'windup', 'doubletake', 'bop', 'strut',
  'little', 'tease', 'point', 'swat', 'doubleSwat', 'duck', 'dodge', 'pounce',
]);
const energeticFeelings = new Set(['laugh', 'excited', 'cheer', 'giggle', 'happy']);
const stillActs = new Set(['hide', 'statue', 'lamp', 'guard', 'sleep']);

/** Carries every sprung joint from its posed target towards it (or onto it when frozen). */
function springs(p, dt, frozen, energetic, joy) {
  const m = p.m;
  let sp = p._springs;
  if (!sp || sp.model !== m) sp = p._springs = { model: m, list: channels(m), blend: undefined, table: null };
  const blend = p.hookValue('blend');
  const b = Number.isFinite(blend) ? blend : null;
  if (!sp.table || sp.blend !== b) { sp.table = springTable(b); sp.blend = b; }
  const r = bounceR(b);
  for (const ch of sp.list) {
    const target = ch.obj[ch.axis];
    if (frozen || ch.p === null || !(dt > 0)) { ch.p = target; ch.v = 0; continue; }
    let [f, z] = sp.table[ch.kind];
    if (joy && r !== null) f *= 1.5 + 0.4 * r;
    else if (energetic) { f *= 2.2; z = Math.max(z, 0.65); }
    if (p.gentle) z = 0.98;
    ch.obj[ch.axis] = follow(ch, target, dt, f, z);
  }
}

// ---- small pose helpers ----

const armsZ = (m, v) => { m.arms[0].rotation.z = -v; m.arms[1].rotation.z = v; };
const armsX = (m, v) => { m.arms[0].rotation.x = v; m.arms[1].rotation.x = v; };
const legsX = (m, a, b = a) => { m.legs[0].rotation.x = a; m.legs[1].rotation.x = b; };
const up = (m, v) => { m.body.position.y += v; };
/** Moves a joint value towards v by the strength w (0 leaves it, 1 sets it). */
const mix = (o, axis, v, w) => { o[axis] += (v - o[axis]) * w; };
const sit = (m) => { legsX(m, -1.45); up(m, -15); };
function crouchBy(p, c) {
  const m = p.m;
  legsX(m, -c);
  up(m, -((p.m.hipY ?? 36) * (1 - cos(c)) + 4 * c));
  m.body.rotation.x = 0.35 * c;
}

// ---- dance moves, little moves, fidgets, feelings, the bop ----

const robotArms = [[-1.5, -1.5, 0, -1.5], [-1.5, 0, -1.5, -1.5]];
const sprinklerYaw = [-0.6, -0.3, 0, 0.3, 0.6, 0.3, 0, -0.3];

/**
 * A dance move posed at time t on the model; returns {face, yaw, stiff, snap, side, drift}.
 * An unknown move dances the groove.
 */
export function dancePose(m, move, t) {
  const S = sin;
  switch (move) {
    case 'bounce':
      up(m, 12 * abs(S(10 * t)));
      armsZ(m, 0.6 + 0.5 * abs(S(10 * t)));
      armsX(m, -0.8);
      return { face: 'happy' };
    case 'robot': {
      const i = Math.floor(t / 0.25) % 4;
      m.arms[0].rotation.x = robotArms[0][i];
      m.arms[1].rotation.x = robotArms[1][i];
      m.head.rotation.y = [0.4, -0.4, 0.4, 0][i];
      return { face: 'cool', yaw: [0.5, 0.5, -0.5, -0.5][i], stiff: true };
    }
    case 'spinMove':
      armsZ(m, 1.6);
      up(m, 4 + 3 * S(6 * t));
      return { face: 'excited', snap: 9 };
    case 'floss':
      m.arms[0].rotation.z = -0.5 + 0.5 * S(9 * t);
      m.arms[1].rotation.z = 0.5 + 0.5 * S(9 * t);
      armsX(m, 0.5 * S(18 * t));
      m.body.rotation.z = -0.08 * S(9 * t);
      return { face: 'laugh' };
    case 'moonwalk':
      legsX(m, 0.5 * S(6 * t), -0.5 * S(6 * t));
      m.body.rotation.x = -0.12;
      armsZ(m, 0.4);
      m.arms[0].rotation.x = 0.4 * S(6 * t);
      m.arms[1].rotation.x = -0.4 * S(6 * t);
      return { face: 'cool', side: true, drift: -45 };
    case 'sway':
      m.body.rotation.z = 0.1 * S(3 * t);
      m.head.rotation.z = 0.12 * S(3 * t);
      m.arms[0].rotation.z = -2.4 + 0.3 * S(3 * t);
      m.arms[1].rotation.z = 2.4 + 0.3 * S(3 * t);
      return { face: 'cozy', yaw: 0.3 * S(3 * t) };
    case 'headBob':
      m.head.rotation.x = abs(S(9 * t)) * 0.3 - 0.05;
      armsX(m, -1.2);
      return { face: Math.floor(t) % 2 ? 'happy' : 'cool', yaw: 0.3 };
    case 'raiseRoof':
      armsZ(m, 2.3 + 0.5 * abs(S(8 * t)));
      up(m, 6 * abs(S(8 * t)));
      return { face: 'cheer' };
    case 'disco': {
      const k = S(5 * t);
      m.arms[1].rotation.z = 1.6 + k;
      m.body.rotation.z = -0.08 * k;
      return { face: k > 0 ? 'wink' : 'happy', yaw: 0.4 * sideOf(k) };
    }
    case 'sprinkler': {
      m.arms[0].rotation.z = -2.7;
      m.elbows[0].rotation.z = -1.6;
      m.arms[1].rotation.z = 1.5;
      const i = Math.floor(t / (1.33 / 8)) % 8;
      return { face: 'laugh', yaw: sprinklerYaw[i] };
    }
    case 'shuffle':
      legsX(m, -0.7 * Math.max(0, S(14 * t)), -0.7 * Math.max(0, -S(14 * t)));
      up(m, 5 * abs(S(14 * t)));
      return { face: 'excited', yaw: 0.5 * S(3 * t) };
    case 'clapAlong': {
      const c = abs(S(7 * t));
      armsX(m, -1.25);
      armsZ(m, 0.15 + 0.45 * c);
      m.elbows[0].rotation.x = m.elbows[1].rotation.x = -0.5;
      return { face: c < 0.2 ? 'laugh' : 'happy' };
    }
    case 'fistPump': {
      const high = Math.floor(t / 0.25) % 2 === 0;
      m.arms[1].rotation.z = high ? 2.9 : 2.2;
      m.elbows[1].rotation.z = high ? 0 : 1.2;
      if (high) up(m, 5);
      return { face: 'determined', yaw: -0.2, stiff: true };
    }
    case 'stepTouch': {
      const k = S(5 * t);
      m.legs[0].rotation.z = -0.25 * Math.max(0, k);
      m.legs[1].rotation.z = 0.25 * Math.max(0, -k);
      m.body.rotation.z = 0.07 * k;
      m.arms[0].rotation.x = -0.5 - 0.4 * k;
      m.arms[1].rotation.x = -0.5 + 0.4 * k;
      return { face: Math.floor(t) % 2 ? 'happy' : 'cool', yaw: 0.35 * k };
    }
    default: {
      const k = S(8 * t);
      up(m, 8 * abs(k));
      armsZ(m, 1.8 + 0.6 * k);
      legsX(m, 0.4 * k, -0.4 * k);
      const faces = ['happy', 'wink', 'laugh', 'excited'];
      return { face: faces[Math.floor(t * 1.5) % 4], yaw: 0.8 * S(4 * t) };
    }
  }
}

/**
 * A little move at strength w (0..1): pr its progress 0..1, el the seconds into it, side the side
 * it leans to. Returns {face, look, slide}.
 */
export function littlePose(m, move, t, w, pr, el, side) {
  const B = m.body.rotation, H = m.head.rotation, A = m.arms.map((a) => a.rotation);
  const E = m.elbows.map((e) => e.rotation), L = m.legs.map((l) => l.rotation);
  const armsOut = (v) => { mix(A[0], 'z', -v, w); mix(A[1], 'z', v, w); };
  switch (move) {
    case 'bow': {
      const k = sin(PI * pr) * w;
      B.x += 0.55 * k; H.x += 0.2 * k;
      mix(A[0], 'x', -0.8, k); mix(A[1], 'x', 0.5, k);
      return { face: 'happy' };
    }
    case 'salute':
      mix(A[1], 'z', 1.85, w); mix(E[1], 'z', 1.25, w); B.x -= 0.05 * w;
      return { face: 'determined' };
    case 'headbob':
      H.x += 0.2 * sin(11 * t) * w; up(m, 2 * abs(sin(11 * t)) * w);
      return { face: 'happy' };
    case 'windmill': {
      const z = 1.5 - 0.5 * cos(7 * t);
      mix(A[0], 'x', -1.5 + 0.6 * sin(7 * t), w); mix(A[1], 'x', -1.5 + 0.6 * sin(7 * t), w);
      armsOut(z);
      return { face: 'excited' };
    }
    case 'wiggle':
      B.z += 0.13 * sin(15 * t) * w; H.z -= 0.15 * sin(15 * t) * w; armsOut(0.6);
      return { face: 'giggle' };
    case 'tiptoe':
      up(m, (4 + 1.5 * sin(3 * t)) * w); B.z += 0.06 * sin(5 * t) * w; armsOut(1.1);
      return { face: 'proud' };
    case 'lean': {
      const slip = el >= 1.75;
      B.z -= side * (slip ? 0.32 : 0.2) * w;
      mix(A[armOf(side)], 'z', side * 0.8, w);
      return { face: slip ? 'surprised' : 'cool' };
    }
    case 'kick':
      L[0].x -= 0.85 * Math.max(0, sin(8 * t)) * w; L[1].x -= 0.85 * Math.max(0, -sin(8 * t)) * w;
      return { face: 'excited' };
    case 'shimmy':
      mix(A[0], 'x', 0.4 * sin(16 * t), w); mix(A[1], 'x', -0.4 * sin(16 * t), w); armsOut(0.4);
      return { face: 'happy' };
    case 'flap':
      armsOut(1 + 0.55 * sin(17 * t)); up(m, 3 * abs(sin(17 * t)) * w);
      return { face: 'happy' };
    case 'sway':
      B.z += 0.12 * sin(2.6 * t) * w; H.z -= 0.12 * sin(2.6 * t) * w;
      return { face: 'cozy' };
    case 'peek': {
      const k = sin(PI * pr) * w;
      B.z -= side * 0.24 * k; H.z -= side * 0.22 * k;
      return { face: 'curious' };
    }
    case 'backslide':
      L[0].x += 0.5 * sin(6 * t) * w; L[1].x -= 0.5 * sin(6 * t) * w;
      return { face: 'cool', slide: 55 };
    case 'conductor':
      armsOut(1.4 - 0.45 * sin(4 * t));
      mix(A[0], 'x', -0.5 - 0.4 * abs(cos(4 * t)), w); mix(A[1], 'x', -0.5 - 0.4 * abs(cos(4 * t)), w);
      H.z += 0.08 * sin(2 * t) * w; B.z += 0.04 * sin(2 * t) * w;
      return { face: 'focused' };
    case 'ceiling':
      mix(A[1], 'z', 2.3 + 0.2 * sin(10 * t), w);
      return { face: 'happy', look: [0, 420] };
    default:
      return {};
  }
}

/** The fidget of a standing bot, faded in and out; returns the look it asks for, if any. */
export function fidgetPose(p, t) {
  const f = p.fidget;
  if (!f) return null;
  const m = p.m, w = fidgetStrength(f), side = f.side < 0 ? -1 : 1;
  const i = armOf(side);
  const B = m.body.rotation, H = m.head.rotation, A = m.arms[i].rotation, E = m.elbows[i].rotation;
  switch (f.name) {
    case 'shift': B.z -= 0.05 * side * w; H.z += 0.035 * side * w; up(m, -1.5 * w); return null;
    case 'hand':
      mix(A, 'x', -1.2, w); mix(A, 'z', -side * 0.75, w); mix(E, 'x', -1.3, w); H.z -= 0.1 * side * w;
      return w > 0.3 ? [side * 340, -30] : null;
    case 'scratch':
      mix(A, 'z', side * 1.75, w); mix(E, 'z', side * (1.5 + 0.14 * sin(16 * t)), w);
      return null;
    case 'tap': m.legs[i].rotation.x -= abs(sin(8 * t)) * 0.24 * w; return null;
    case 'shrug':
      m.arms[0].rotation.z -= 0.28 * w; m.arms[1].rotation.z += 0.28 * w; up(m, 2 * w);
      return null;
    case 'up': H.x -= 0.2 * w; return w > 0.3 ? [side * 60, 300] : null;
    case 'antenna': H.z += 0.05 * sin(14 * t) * w; return null;
    default: return null;
  }
}

/** A feeling's pose ("feel" act); expressions without one show on the face only. */
export function feelPose(p, expr, t) {
  const m = p.m, B = m.body.rotation, H = m.head.rotation;
  switch (expr) {
    case 'laugh': B.x = 0.12 + 0.08 * abs(sin(16 * t)); armsZ(m, 0.5); armsX(m, -0.9); break;
    case 'excited': up(m, 6 * abs(sin(12 * t))); armsZ(m, 2.6); break;
    case 'proud': H.x = -0.2; armsZ(m, 0.55); armsX(m, 0.5); break;
    case 'shy': case 'blush': H.x = 0.18; H.z = 0.12; armsZ(m, -0.35); armsX(m, -0.35); break;
    case 'determined': armsX(m, -1.4); armsZ(m, 0.3); B.x = 0.1; break;
    case 'curious': H.z = Number.isFinite(m.leans) ? 0.26 * m.leans : -0.26; break;
    case 'bored': H.x = 0.2; break;
    case 'surprised': H.x = -0.15; armsZ(m, 1.35); break;
    case 'happy': up(m, 4 * abs(sin(9 * t))); armsZ(m, 0.9); break;
    case 'grateful': case 'hopeful':
      armsX(m, -1.1); armsZ(m, -0.45);
      H.x = expr === 'hopeful' ? -0.18 : 0.12 + 0.04 * sin(3 * t);
      break;
    case 'caring': armsZ(m, 1.1); armsX(m, -0.6); H.z = 0.16; break;
    case 'amazed': B.x = -0.1; armsZ(m, 1.5); break;
    case 'sly': H.z = -0.15; m.arms[1].rotation.z = 0.5; m.arms[1].rotation.x = 0.6; break;
    case 'cozy': H.z = 0.1 * sin(1.5 * t); armsZ(m, -0.2); break;
    case 'cheer': up(m, 7 * abs(sin(10 * t))); armsZ(m, 2.7 + 0.2 * sin(10 * t)); break;
    case 'relieved': H.x = 0.2; up(m, -3); armsZ(m, 0.15); break;
    case 'yawn': H.x = -0.25; armsZ(m, 2.8); break;
    case 'idea': m.arms[1].rotation.z = 2.9; H.x = -0.1; break;
    case 'cool': H.z = 0.1; B.z = 0.05 * sin(4 * t); armsZ(m, 0.3); armsX(m, 0.4); break;
    case 'giggle': B.z = 0.04 * sin(22 * t); m.arms[1].rotation.x = -1.6; m.arms[1].rotation.z = -0.25; break;
    default: break;
  }
}

/** The bop, a little dance at 8 rad/s, at time t, mixed in with strength w. */
export function bopPose(p, t, w = 1) {
  const m = p.m, u = 8 * t, k = sin(u);
  const B = m.body.rotation, H = m.head.rotation;
  mix(B, 'z', 0.13 * k, w);
  mix(H, 'z', -0.16 * k, w);
  up(m, 5 * abs(cos(u)) * w);
  mix(m.arms[0].rotation, 'x', -(0.6 - 0.7 * k), w);
  mix(m.arms[1].rotation, 'x', -(0.6 + 0.7 * k), w);
  mix(m.arms[0].rotation, 'z', -1, w);
  mix(m.arms[1].rotation, 'z', 1, w);
  mix(m.elbows[0].rotation, 'x', -0.9, w);
  mix(m.elbows[1].rotation, 'x', -0.9, w);
  mix(m.legs[0].rotation, 'x', -0.3 * Math.max(0, k), w);
  mix(m.legs[1].rotation, 'x', -0.3 * Math.max(0, -k), w);
}

/**
 * A trick: face, root roll and yaw. Returns {face, roll, yaw, middle} (middle: the roll turns about
 * the body's middle).
 */
export function trickPose(p, t) {
  const m = p.m, tr = p.trick, dir = tr.dir < 0 ? -1 : 1, tau = tr.t;
  if (tr.name === 'handstand') {
    const c = tau < 0.25 ? 0.7 * s(tau / 0.25) : tau > 2.95 ? 0.6 * (1 - s((tau - 2.95) / 0.25)) : 0;
    if (c > 0) crouchBy(p, c);
    const roll = -dir * PI * (s((tau - 0.25) / 0.45) + s((tau - 2.5) / 0.45));
    const overHands = abs(roll) > PI / 2 && abs(roll) < 1.5 * PI;
    if (tau >= 0.2 && tau <= 2.95) armsZ(m, (m.top ?? 0) > (m.reach ?? 0) ? 2.25 : 2.95);
    if (overHands) {
      m.legs[0].rotation.z = 0.18 + 0.12 * sin(6 * t);
      m.legs[1].rotation.z = -0.18 - 0.12 * sin(6 * t);
      m.arms[0].rotation.x = -0.2 * sin(9 * t);
      m.arms[1].rotation.x = 0.2 * sin(9 * t);
    }
    return { face: overHands ? 'excited' : 'determined', roll, yaw: 0, middle: true, onHands: overHands };
  }
  const mv = trickMoves[tr.name] ?? { turns: 1, back: true };
  const cart = tr.name === 'cartwheel';
  const sideways = !cart;
  const sideYaw = sideways ? dir * PI / 2 : 0;
  if (!tr.launched) {
    const c = s(tau / (cart ? 0.18 : 0.3));
    crouchBy(p, c);
    armsX(m, 1.1 * c);
    return { face: 'determined', roll: 0, yaw: sideYaw * s(tau / 0.2), middle: false };
  }
  if (tr.landed == null) {
    const f = Math.min(1, tr.air / (0.8 * (tr.T || 1)));
    const eased = f < 0.5 ? 2 * f * f : 1 - 2 * (1 - f) ** 2;
    const towards = cart || tr.name === 'frontflip' ? -dir : dir;
    const roll = towards * mv.turns * 2 * PI * eased;
    if (cart) {
      armsZ(m, 2.9);
      m.legs[0].rotation.z = -0.55; m.legs[1].rotation.z = 0.55;
    } else {
      const tuck = sin(PI * f);
      legsX(m, -1.7 * tuck);
      armsX(m, -1.3 * tuck);
      armsZ(m, 0.35 + (2.6 - 0.35) * (1 - tuck));
      m.head.rotation.x = 0.3 * tuck;
    }
    const yaw = sideYaw + (tr.name === 'twist' ? 2 * PI * eased : 0);
    return { face: 'excited', roll, yaw, middle: true };
  }
  const since = tau - tr.landed;
  const c = Math.max(0, 0.75 - 2.6 * since);
  if (c > 0) crouchBy(p, c);
  armsZ(m, 1.2);
  return { face: 'proud', roll: 0, yaw: sideYaw * (1 - s((since - 0.15) / 0.3)), middle: false };
}

// ---- gaze ----

/**
 * The glances draw from their own stream, seeded from the Pet's seed: where the eyes wander must
 * not shift the idle life's decisions, which share the Pet's random source.
 */
function glanceRandom(p) {
  if (!p._glanceRand) {
    let a = Math.floor((p.seed ?? 0) * 1e6) >>> 0;
    p._glanceRand = () => {
      a = (a + 0x6d2b79f5) >>> 0;
      let t = Math.imul(a ^ (a >>> 15), a | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }
  return p._glanceRand;
}

/** Seconds until the bot's next idle glance starts or ends (Infinity before its first gaze). */
export function glanceIn(p) {
  const g = p?._glance;
  if (!g) return Infinity;
  return Math.max(0, g.on ? g.left : g.next);
}

/** Where the bot looks as (dx, dy) px from its head point, dy up; also runs the idle glances. */
export function gaze(p, dt, t, walking, extra = {}) {
  const k = p.scale, c = p.cursor, act = p.act, el = p.actElapsed;
  const headY = p.y + 110 * k;
  const atCursor = () => [c.x - p.x, c.y - headY];
  const side = (v) => sideOf(v);
  const g = (p._glance ??= { on: false, left: 0, next: 3, dx: 0, dy: 0 });
  const standingIdle = p.grounded && !walking && p.mode === 'idle' && !act;
  const cursorWanted = p.cursorQuiet < CURSOR_FOLLOW_S || (p.cursorNear && p.cursorQuiet < 12);
  const quietGlance = () => { g.on = false; g.left = 0; };
  let look = null;
  if (extra.fidgetLook) look = extra.fidgetLook;
  else if (act === 'lookGo') look = [320 * (p.strollSide || 1), 0];
  else if (act === 'oops') look = el < 0.85 ? [100 * (p.facing || 1), -90] : el < 1.28 ? [-320, 0] : el < 1.7 ? [320, 0] : [0, 0];
  else if (p.lookBackT > 0 && walking) look = [-320 * p.facing, 0];
  else if (act === 'doubletake') {
    const sd = p.takeSide || 1;
    look = el < 0.5 ? [320 * sd, 0] : el < 0.98 ? [0, 0] : el < 1.3 ? [460 * sd, 40] : [240 * sd, 0];
  } else if (act === 'caught' || act === 'tease' || (act === 'point' && el >= 1.2)) {
    look = p.cursorQuiet < 5 || p.cursorNear ? atCursor() : [0, 0];
  } else if (p.playing) look = atCursor();
  else if (act === 'groove') look = [140 * (p.leans ?? p.m?.leans ?? 1), 30];
  else if (p.fetch && p.fetchAt && Number.isFinite(p.fetchAt.x)) look = [p.fetchAt.x - p.x, (p.fetchAt.y ?? headY) - headY];
  else if (act === 'hide') look = extra.peeking ? [0, 0] : [0, -80];
  else if (act === 'huff') look = [340 * (p.huffSide || 1), 50];
  else if (extra.littleLook) look = extra.littleLook;
  else if ((act === 'point' || act === 'inspect') && p.pointAt) look = [p.pointAt.x - p.x, p.pointAt.y - headY];
  else if (act === 'guard') look = [420 * sin(1.2 * t), 0];
  else if (act === 'statue') look = p.actT < 1.6 ? [120 * (Math.floor(t * 3) % 2 ? 1 : -1), 0] : [0, 0];
  else if (act === 'lamp') look = [0, -60];
  else if (act === 'bump') {
    const e = p.actLen > 0 ? el / p.actLen : 1;
    look = e < 0.25 ? [0, -80] : e < 0.45 ? [-320, -20] : e < 0.65 ? [320, -20] : [0, 0];
  } else if (standingIdle && p.hover > 0.9 && p.hover <= 4 && p.hover % 1.5 < 1) {
    look = [-320 * side(c.x - p.x), -50];
  } else if (cursorWanted) { quietGlance(); look = atCursor(); }
  else if (walking) look = [260 * p.facing, 0];
  if (look) { if (!p.glanceNow) return look; }

  // Idle glances: now and then a look at something, each starting with a blink.
  const rnd = glanceRandom(p);
  if (p.glanceNow) { p.glanceNow = false; g.on = false; g.next = 0; }
  if (g.on) {
    g.left -= dt;
    if (g.left <= 0) { g.on = false; g.next = 3 + 7 * rnd(); }
  } else {
    g.next -= dt;
    if (g.next <= 0) {
      const near = p.sights().filter((q) => abs(q.x - p.x) <= 700);
      if (near.length) {
        const q = near[Math.floor(rnd() * near.length)];
        g.dx = q.x - p.x; g.dy = q.y - headY;
      } else {
        const sd = rnd() < 0.5 ? -1 : 1;
        if (rnd() < 0.5) { g.dx = 280 * sd; g.dy = 0; } else { g.dx = 130 * sd; g.dy = 260; }
      }
      g.on = true;
      g.left = 0.7 + 1.4 * rnd();
      if (p.m?.face) p.m.face.blinkT = 0.13;
    }
  }
  if (look) return look;
  return g.on ? [g.dx, g.dy] : [0, 0];
}

// ---- the pose ----

/** Faces of the dragged bot, the thrown one and the one in the air. */
function postureFace(p, t) {
  if (p.mode === 'drag') return p.shakes >= 4 ? 'dizzy' : p.dragT > 2 ? 'shook' : 'surprised';
  return null;
}

/** 1. Rest, then walking or breathing, and the face the situation gives. */
function basePose(p, dt, t, walking) {
  const m = p.m;
  m.rest?.();
  if (m.root) { m.root.rotation.x = 0; m.root.rotation.y = 0; }
  const { arms, legs, body, head, root } = m;
  const g = p.gait;
  let face = p.hookValue('restingFace') || 'normal';
  if (walking) {
    p.walkPhase += dt * (p.speed / WALK) * 9 * strideOf(p);
    const k = sin(p.walkPhase);
    legs[0].rotation.x += 0.7 * k; legs[1].rotation.x -= 0.7 * k;
    arms[0].rotation.x -= 0.6 * k; arms[1].rotation.x += 0.6 * k;
    body.position.y += abs(cos(p.walkPhase)) * (p.gentle ? 3 : 3 + 2.5 * g.play);
    if (p.speed === WALK && !p.gentle) {
      const w = (0.05 + 0.06 * (1 - g.calm)) * k;
      root.rotation.z += 0.6 * w;
      body.rotation.z += w;
      head.rotation.z -= 0.7 * w;
    }
    if (p.jaunty > 0) {
      face = 'happy';
      if (p.hookValue('days') >= 120) body.position.y += abs(sin(p.walkPhase)) * 5;
    }
    if (p.lookBackT > 0) face = 'cool';
  } else if (p.act !== 'statue' && p.act !== 'lamp') {
    const ph = 1.7 * t + p.seed;
    body.position.y += 1.1 * sin(ph);
    body.rotation.z += 0.012 * sin(0.37 * t + p.seed);
    head.rotation.x += 0.012 * sin(ph - 0.6);
    arms[0].rotation.z -= 0.02 * sin(ph - 0.4);
    arms[1].rotation.z += 0.02 * sin(ph - 0.4);
  }
  const standing = p.grounded && !walking;
  if (p.listening) face = 'curious';
  if (p.thinking) face = 'thinking';
  if (standing && p.hover > 0.9) face = p.hover > 4 ? 'giggle' : 'blush';
  if (p.mode === 'chase') face = 'excited';
  return face;
}

/** 2. The posture by mode and situation; returns its face (or null to keep the face). */
function posture(p, t) {
  const m = p.m, B = m.body.rotation, H = m.head.rotation;
  const inAir = p.y > 0 && !p.stayPut && p.mode !== 'hang';
  const h = p.hook;
  if (p.mode === 'drag') {
    m.root.rotation.z = clamp(-0.0012 * p.dragVX, -0.6, 0.6);
    legsX(m, 0.35 * sin(9 * t), -0.35 * sin(9 * t));
    armsZ(m, 2.5);
    return postureFace(p, t);
  }
  if (p.carrying) { armsZ(m, 2.7); return null; }
  if (p.fetch === 'stoop') {
    legsX(m, -0.6);
    up(m, -((m.hipY ?? 36) * (1 - cos(0.6)) + 3));
    B.x = 0.32; armsX(m, -0.95); armsZ(m, 0.25);
    return 'determined';
  }
  if (p.fetch === 'reach') {
    const sd = p.fetchDir;
    if (sd) { m.arms[armOf(sd)].rotation.z = sd * 1.75; m.arms[armOf(-sd)].rotation.z = -sd * 2.85; } else armsZ(m, 2.85);
    armsX(m, -0.15);
    if (inAir) legsX(m, -0.25, 0.2); else up(m, 4 + 1.5 * abs(sin(9 * t)));
    return 'determined';
  }
  if (inAir && p.thrown) {
    m.arms[0].rotation.z = -1.9 - 0.5 * sin(13 * t);
    m.arms[1].rotation.z = 1.9 - 0.5 * sin(13 * t);
    legsX(m, 0.5 * sin(11 * t), -0.5 * sin(11 * t));
    return p.vy > 0 ? 'excited' : 'surprised';
  }
  if (inAir && !p.trick) {
    armsZ(m, 1.3);
    legsX(m, -0.3, 0.2);
    return p.vy > 0 ? 'happy' : 'surprised';
  }
  if (p.mode === 'hang' && h) {
    let face = null;
    if (h.ground) armsZ(m, 0.16 + 0.03 * sin(1.6 * t));
    else {
      const k = sin(2.2 * h.t - 0.7) * h.swing;
      m.arms[0].rotation.z = -0.12 - 0.8 * k;
      m.arms[1].rotation.z = 0.12 - 0.8 * k;
      armsX(m, 0.1);
      legsX(m, 0.1 + 0.12 * sin(2.2 * h.t - 0.6), 0.03 + 0.12 * sin(2.2 * h.t - 0.9));
      m.legs[0].rotation.z = m.legs[1].rotation.z = -0.6 * k;
      H.x = 0.1;
    }
    // a long stay on the charger with nothing to do: it dozes off
    if (h.t > 45 && !p.act) {
      face = 'sleepy';
      H.x = 0.2 + 0.03 * sin(1.2 * t);
      zs(p, t, 2.2, 24, 0.8 * p.hangReach);
    }
    return face;
  }
  if (p.mode === 'sleep') {
    sit(m);
    H.x = 0.25 + 0.04 * sin(1.2 * t);
    zs(p, t, 1.6, 20, 130 * p.scale);
    return 'sleepy';
  }
  if (p.mode === 'lockin') {
    sit(m);
    m.arms[0].rotation.x = -1 - 0.08 * sin(14 * t);
    m.arms[1].rotation.x = -1 + 0.08 * sin(14 * t);
    H.x = 0.12;
    return 'focused';
  }
  return null;
}

/** A sleepy "z" now and then, at `side` px to the side and `high` px up. */
function zs(p, t, every, side, high) {
  if (p._zAt != null && t - p._zAt < every && t >= p._zAt) return;
  p._zAt = t;
  p.events.particle?.('z', p.x + side * (p.m?.leans ?? 1), p.y + p.lift + high, '#3EF2E0');
}

const rpsHands = { rock: 'rock', paper: 'paper', scissors: 'scissors', boop: 'rock', dodge: 'paper', spin: 'scissors' };

/**
 * 4. The act's pose. Returns {face, yaw ('none' leaves the root to the act), frozen, energetic,
 * stretch, look, peeking, still}.
 */
function actPose(p, dt, t) {
  const m = p.m, act = p.act, out = {};
  if (!act) return out;
  const B = m.body.rotation, H = m.head.rotation;
  const A = m.arms.map((a) => a.rotation), E = m.elbows.map((e) => e.rotation);
  const el = p.actElapsed, e = p.actLen > 0 ? clamp(el / p.actLen, 0, 1) : 1;
  const big = p.big || 1, leans = m.leans ?? 1, warm = p.warm, hipY = m.hipY ?? 36;
  out.energetic = energeticActs.has(act);
  switch (act) {
    case 'wave': {
      const wm = Math.min(1, 2 * warm);
      A[1].z = 1.5 + 0.35 * wm + 0.06 * sin(12 * t + 0.6);
      A[1].x = 0.45;
      E[1].z = 1.1 + sin(12 * t) * (0.22 + 0.18 * wm);
      if (warm > 0.5) {
        const v = 2 * (warm - 0.5);
        B.z += 0.06 * v * sin(6 * t);
        up(m, 3 * v * abs(sin(6 * t)));
        A[0].z -= 0.5 * v;
      }
      out.face = p.winking ? 'wink' : 'happy';
      out.yaw = 0;
      out.joy = true;
      break;
    }
    case 'dance': {
      const steps = p.danceSteps ?? ['groove'];
      const i = clamp(Math.floor(steps.length - p.actT / 1.3), 0, steps.length - 1);
      const d = dancePose(m, steps[i], t);
      out.face = d.face;
      const dir = p.facing || (p.x < p.width / 2 ? 1 : -1);
      if (d.snap) { p.spinAngle = (p.spinAngle ?? 0) + d.snap * dt; out.yaw = 'none'; m.root.rotation.y = p.spinAngle; }
      else if (d.side) out.yaw = dir * PI / 2;
      else out.yaw = d.yaw ?? 0;
      if (d.drift) p.x = clamp(p.x + d.drift * dir * dt, 70, p.width - 70);
      out.frozen = !!d.stiff;
      out.joy = true;
      break;
    }
    case 'spin':
      p.spinAngle = (p.spinAngle ?? 0) + 12 * dt;
      m.root.rotation.y = p.spinAngle;
      out.yaw = 'none';
      out.face = 'happy';
      break;
    case 'boop': {
      const k = 1 - s((e - 0.12) / 0.45);
      H.x = -0.55 * k;
      B.x = -0.14 * k;
      B.z = -0.14 * k * (p.boopSide || 1);
      armsZ(m, 1.5 * k);
      out.face = e < 0.3 ? 'surprised' : 'giggle';
      break;
    }
    case 'crouch':
      legsX(m, -0.75);
      up(m, -(hipY * (1 - cos(0.75)) + 3));
      B.x = 0.26;
      armsX(m, 0.7);
      out.face = 'determined';
      break;
    case 'lookGo': {
      const sd = p.strollSide || 1;
      out.yaw = 0.3 * sd;
      B.z = -0.03 * sd;
      break;
    }
    case 'bump':
      if (e < 0.78) { sit(m); armsZ(m, 0.85); }
      out.face = e < 0.3 ? 'surprised' : 'curious';
      break;
    case 'rpsReady': case 'rpsPump': case 'rpsThrow': {
      const throwing = act === 'rpsThrow';
      out.yaw = 0;
      A[1].z = throwing ? 0.85 : 0.55;
      if (act === 'rpsPump') A[1].x = -0.75 - 0.55 * abs(sin(3 * PI * e));
      else if (throwing) A[1].x = -1.05;
      else A[1].x = 0.15 + 0.05 * sin(3 * t);
      E[1].x = throwing ? -0.25 : -1;
      if (throwing) m.handShape?.(1, rpsHands[p.rpsMove] ?? 'rock');
      out.face = throwing ? 'happy' : 'determined';
      out.frozen = true;
      break;
    }
    case 'happy':
      up(m, 4 * abs(sin(9 * t)));
      armsZ(m, 0.9);
      out.face = 'happy';
      out.joy = true;
      break;
    case 'love':
      armsZ(m, 0.7);
      if (p.afterRub) {
        B.z = 0.09 * sin(14 * t); H.z = -0.1 * sin(14 * t); up(m, 3 * abs(sin(14 * t)));
        out.energetic = true;
      }
      out.face = 'love';
      break;
    case 'dizzy': H.z = 0.15 * sin(10 * t); out.face = 'dizzy'; break;
    case 'surprised': H.x = -0.12; armsZ(m, 1.2); out.face = 'surprised'; break;
    case 'confused': H.z = 0.3 * leans; out.face = 'confused'; break;
    case 'feel':
      feelPose(p, p.feelExpr, t);
      if (p.feelExpr) out.face = p.feelExpr;
      out.energetic = energeticFeelings.has(p.feelExpr);
      out.joy = p.feelExpr === 'happy';
      break;
    case 'fumble': {
      const f = p.fumbling;
      if (!f || f.way === 'muddle') {
        const w = sin(PI * e), sd = f?.side ?? 1;
        B.z += 0.08 * sin(7 * t) * w;
        mix(A[0], 'z', -0.7, w);
        mix(A[1], 'z', 0.3 + 0.5 * sin(5 * t), w);
        H.z += 0.2 * sd * w;
        out.face = el < 0.6 ? 'determined' : 'curious';
      } else if (!f.jumped || p.y <= 0) {
        legsX(m, -0.9); armsX(m, 1);
        up(m, -(hipY * (1 - cos(0.9)) + 3));
        out.face = 'determined';
      } else {
        f.airT = (f.airT ?? 0) + dt;
        const k = s(f.airT / 0.35), a = f.topple * k;
        if (f.way === 'tip') m.root.rotation.z = -f.side * a; else m.root.rotation.x = -a;
        armsZ(m, 1.3 * k);
        m.legs[0].rotation.z = -0.4 * k; m.legs[1].rotation.z = 0.4 * k;
        out.face = 'surprised';
        out.rooted = true;
      }
      break;
    }
    case 'oops': {
      const k = Math.min(1, el / 0.12) * (el < 1.7 ? 1 : 1 - Math.min(1, (el - 1.7) / 0.45));
      B.x += 0.38 * k; H.x += 0.16 * k; up(m, -3 * k);
      armsZ(m, 1.1 * k); armsX(m, -0.8 * k);
      legsX(m, 0.2 * k, -0.45 * k);
      out.face = el < 0.85 ? 'surprised' : el < 1.7 ? 'curious' : 'cool';
      break;
    }
    case 'windup': {
      const k = s(e / 0.35), w = k * (0.95 + 0.25 * (big - 1));
      legsX(m, -w);
      up(m, -(hipY * (1 - cos(w)) + 5 * k));
      B.x = 0.3 * k;
      armsX(m, k);
      armsZ(m, 0.25 * k);
      if (!p.gentle) {
        const tr = 0.02 * sin(40 * t) * (0.3 + e) * big;
        B.z += tr;
        H.z -= 1.3 * tr;
      }
      out.face = 'determined';
      break;
    }
    case 'doubletake': {
      const sd = p.takeSide || 1;
      if (el >= 0.8 && el < 0.98) {
        const k = s((el - 0.8) / 0.18);
        up(m, -5 * k); H.x += 0.16 * k;
      }
      if (el >= 0.98) {
        if (!p._took) { p._took = true; m.bump?.(0.7); if (m.face) m.face.blinkT = 0.13; }
        const J = 1 - s((el - 1.3) / 0.5);
        up(m, 3 * big * J); H.x -= 0.22 * big * J; armsZ(m, 1.35 * big * J);
        if (el < 1.12 && !p.gentle) out.stretch = 0.7 * big;
        out.face = el < 1.6 ? 'surprised' : 'curious';
      } else p._took = false;
      out.yaw = 0.25 * sd * (el < 0.5 ? 1 : 0);
      break;
    }
    case 'bop': bopPose(p, t); out.face = 'happy'; break;
    case 'caught': {
      if (p._caughtAt == null) p._caughtAt = t - dt;
      const k = 1 - s((el - 0.8) / 1.2);
      bopPose(p, p._caughtAt, k);
      out.frozen = el < 0.8;
      out.face = el < 0.9 ? 'surprised' : 'shy';
      break;
    }
    case 'hide': {
      const cycleT = el - (p._hideFrom ?? 0);
      const n = Math.floor(cycleT / 1.7), c = cycleT - 1.7 * n;
      const k = s((c - 0.95) / 0.15) * (1 - s((c - 1.55) / 0.15));
      const sd = n % 2 ? -1 : 1;
      if (k > 0.5 && p.cursorQuiet === 0 && p.cursorNear && (p.peeks ?? 0) < 3) {
        p.peeks = (p.peeks ?? 0) + 1;
        p._hideFrom = el;
        p.actT += 1;
      }
      out.yaw = PI + sd * 0.7 * k;
      legsX(m, -0.6);
      up(m, -(hipY * (1 - cos(0.6)) + 2));
      B.x = 0.2;
      armsX(m, -1.75);
      armsZ(m, -0.2);
      E[0].x = E[1].x = -1.25;
      H.y = sd * 1.6 * k;
      H.x = 0.2 * (1 - k);
      out.peeking = k > 0.5;
      out.face = k > 0.5 ? 'curious' : 'shy';
      out.hiding = true;
      break;
    }
    case 'askAgain':
      out.yaw = 0;
      H.z = 0.22 * leans; B.x = 0.05; up(m, 1.2 * sin(5 * t)); armsX(m, -0.35);
      out.face = el < 1.3 ? 'curious' : 'happy';
      break;
    case 'strut': {
      const dir = p.strutDir || 1;
      H.x = -0.2; B.x = -0.12; B.z = 0.05 * sin(7 * t); up(m, 3.5 * abs(cos(7 * t)));
      armsZ(m, 0.55); armsX(m, 0.5); legsX(m, 0.38 * sin(7 * t), -0.38 * sin(7 * t));
      const nx = clamp(p.x + 40 * dir * dt, 70, p.width - 70);
      const moving = nx !== p.x;
      p.x = nx;
      out.yaw = 0.7 * dir + sin(3.5 * t) * (moving ? 0.2 : 0.35);
      out.face = 'proud';
      break;
    }
    case 'huff':
      out.yaw = 0.25 * (p.huffSide || 1);
      H.x = -0.15; B.x = -0.06; up(m, 2 + 2 * abs(sin(3 * t)));
      armsX(m, -1.1); armsZ(m, -0.45); E[0].x = E[1].x = -0.7;
      out.face = 'sly';
      break;
    case 'little': {
      const mv = p.littleMove;
      const w = clamp(Math.min(el, p.actT) / 0.25, 0, 1) * big * (p.tryMark ? 0.85 : 1);
      const sd = (p._littleSide ??= leans);
      const d = littlePose(m, mv, t, w, e, el, sd);
      if (p.tryMark) B.z += 0.05 * sin(9 * t);
      out.face = d.face;
      if (d.look) out.look = d.look;
      if (d.slide) {
        const dir = (p._slideDir ??= Math.sign(p.width / 2 - p.x) || 1);
        out.yaw = -0.85 * dir;
        p.x = clamp(p.x + d.slide * dir * dt, 70, p.width - 70);
      }
      break;
    }
    case 'point': {
      const sd = sideOf((p.pointAt?.x ?? p.x + 1) - p.x);
      A[armOf(sd)].z = sd * 1.45; A[armOf(sd)].x = -0.25;
      out.yaw = 0.25 * sd; B.z += 0.04 * sd;
      out.face = el < 1.2 ? 'curious' : 'happy';
      break;
    }
    case 'inspect': {
      const sd = sideOf((p.pointAt?.x ?? p.x + 1) - p.x);
      out.yaw = 0.7 * sd;
      B.x = el < 1.8 ? 0.2 : -0.06;
      if (el < 1.8) A[armOf(sd)].x = -1 + (el > 0.9 ? 0.2 * sin(16 * el) : 0);
      out.face = el < 1.8 ? 'curious' : el < 2.2 ? 'surprised' : 'happy';
      break;
    }
    case 'tease':
      if (el < 1.25) { A[1].x = -1.2; A[1].z = 0.25; H.z = 0.18 * leans; out.face = 'happy'; }
      else { A[1].x = 0.9; H.z = -0.1 * leans; out.face = 'sly'; }
      break;
    case 'guard':
      legsX(m, -0.35); up(m, -hipY * (1 - cos(0.35))); armsZ(m, 0.25);
      if (p.actT <= 1.1 && p._woofFor !== p.actLen) { p._woofFor = p.actLen; p.say('Woof.', 1.6); }
      out.face = 'focused';
      break;
    case 'statue':
      H.x = -0.1; A[0].z = -0.3; A[0].x = 0.3; A[1].z = 2.4; legsX(m, -0.25, 0.15);
      out.face = 'cool';
      break;
    case 'lamp':
      H.z = 0.12; A[1].z = 2.7; E[1].z = 1;
      out.face = 'focused';
      break;
    case 'swat': case 'doubleSwat': {
      let pr = e, sd = p.playSide || 1;
      if (act === 'doubleSwat') { pr = e < 0.5 ? 2 * e : 2 * e - 1; if (e >= 0.5) sd = -sd; }
      const a = s(pr / 0.3), b = s((pr - 0.3) / 0.15), c = s((pr - 0.6) / 0.4);
      const i = armOf(sd);
      A[i].z = sd * (0.15 + 2.45 * a - 1.4 * b - 1.05 * c);
      A[i].x = -0.35 * b * (1 - c);
      E[i].z = sd * 0.9 * a * (1 - b);
      B.z -= 0.05 * sd * a; H.z -= 0.06 * sd * a;
      out.yaw = 0.25 * (p.playSide || 1);
      out.face = e < 0.3 ? 'sly' : e < 0.7 ? 'determined' : 'happy';
      break;
    }
    case 'duck': {
      const k = s(e / 0.15) * (1 - s((e - 0.6) / 0.4)), c = 0.85 * k;
      legsX(m, -c); up(m, -(hipY * (1 - cos(c)) + 6 * k)); B.x = 0.2 * k;
      armsZ(m, 2.5 * k); E[0].z = -1.5 * k; E[1].z = 1.5 * k; H.x += 0.2 * k;
      out.yaw = 0;
      out.face = e < 0.55 ? 'surprised' : 'giggle';
      break;
    }
    case 'dodge': {
      const away = -(p.playSide || 1);
      const k = s(e / 0.15) * (1 - s((e - 0.6) / 0.4));
      if (e < 0.3) p.x = clamp(p.x + 120 * away * dt, 50, p.width - 50);
      B.z -= 0.22 * k * away; m.root.rotation.z -= 0.06 * k * away; H.z -= 0.1 * k * away;
      A[armOf(away)].z += away * 0.6 * k;
      out.face = e < 0.5 ? 'surprised' : 'sly';
      break;
    }
    case 'reach': {
      const k = s(e / 0.2) * (1 - s((e - 0.8) / 0.2));
      const dx = p.cursor.x - p.x, dy = p.cursor.y - (p.y + 70 * p.scale);
      const sd = sideOf(dx), i = armOf(sd);
      const ang = Math.atan2(abs(dx), Math.max(1, dy));
      A[i].z = sd * (PI - ang) * k; A[i].x = -0.2 * k;
      E[i].z = sd * 0.2 * sin(12 * t) * k;
      up(m, 6 * k);
      out.face = 'curious';
      break;
    }
    case 'pounce': {
      const k = 1 - s((e - 0.5) / 0.5);
      armsX(m, -1.3 * k); armsZ(m, 0.35); B.x = 0.15 * k;
      out.yaw = 0.5 * (p.playSide || 1);
      out.face = e < 0.5 ? 'excited' : 'laugh';
      break;
    }
    case 'groove': {
      const ph = t * (p.beatHz || 1.8) * 2 * PI, C = Math.max(0, sin(ph));
      const k = s(e / 0.12) * (1 - s((e - 0.88) / 0.12));
      H.x += (0.16 * C - 0.03) * k; H.z += 0.14 * leans * k;
      m.legs[1].rotation.x -= 0.22 * C * k; up(m, 1.6 * C * k);
      const mid = s((e - 0.3) / 0.1) * (1 - s((e - 0.6) / 0.1)) * k;
      A[0].x += 0.3 * sin(ph / 2) * mid; A[1].x -= 0.3 * sin(ph / 2) * mid; B.z += 0.05 * sin(ph / 2) * mid;
      out.face = e < 0.5 ? 'cozy' : 'happy';
      break;
    }
    default: break;
  }
  out.still = stillActs.has(act);
  return out;
}

/**
 * Whether a hand hides behind the head at yaw. A walking bot swings its arms, so it is asked over
 * the whole swing, once per model, yaw and arm pose; any other pose is asked as it stands.
 */
function handsHide(p, yaw, walking) {
  const m = p.m;
  if (typeof m.handBehind !== 'function') return false;
  if (!walking) return m.handBehind(0, yaw) || m.handBehind(1, yaw);
  const q = (v) => Math.round(v * 20);
  const key = `${q(yaw)} ${q(m.arms[0].rotation.z)} ${q(m.arms[1].rotation.z)} ${q(m.body.rotation.x)}`;
  const memo = (p._hideMemo?.model === m ? p._hideMemo : (p._hideMemo = { model: m, seen: new Map() })).seen;
  if (memo.has(key)) return memo.get(key);
  const arms = m.arms.map((a) => a.rotation.x);
  let hides = false;
  for (const swing of [-0.6, -0.3, 0, 0.3, 0.6]) {
    m.arms[0].rotation.x = arms[0] - swing;
    m.arms[1].rotation.x = arms[1] + swing;
    if (m.handBehind(0, yaw) || m.handBehind(1, yaw)) { hides = true; break; }
  }
  m.arms.forEach((a, i) => { a.rotation.x = arms[i]; });
  memo.set(key, hides);
  return hides;
}

/** The wobble of a bouncy bot: rises while busy, sinks while still. */
function wobble(p, dt, still, r) {
  const m = p.m;
  if (r === null) { p.wobble = 0; return; }
  const rate = still ? -6 : p.busy || p._walking ? 3 : -0.6;
  p.wobble = clamp((p.wobble ?? 0) + rate * dt, 0, 1);
  p.wobbleW = (p.wobbleW ?? 0) + dt;
  if (!(p.wobble > 0)) return;
  const L = p.wobble * r, w = p.wobbleW;
  up(m, 2.4 * L * abs(sin(6 * w)));
  m.head.rotation.z += 0.07 * L * sin(3 * w);
  m.arms[0].rotation.z += 0.1 * L * abs(sin(6 * w));
  m.arms[1].rotation.z -= 0.1 * L * abs(sin(6 * w));
}

/** One pose of the frame; `walking` when the bot stepped along the floor this frame. */
export function pose(p, dt, t, walking) {
  const m = p.m;
  if (!m) return;
  p._walking = walking;
  let face = basePose(p, dt, t, walking);
  const pf = posture(p, t);
  if (pf) face = pf;

  // Act bookkeeping: per-act memories start fresh with each act.
  if (p.act !== p._actWas || p.actLen !== p._actLenWas) {
    p._actWas = p.act; p._actLenWas = p.actLen;
    p._caughtAt = null; p._hideFrom = 0; p._littleSide = null; p._slideDir = null; p._took = false;
  }

  // 3. The turn: three quarters towards where it walks.
  let want = (p.lookBackT > 0 ? 0.15 : 0.85) * p.facing;
  const a = p.trick ? {} : actPose(p, dt, t);
  if (a.face) face = a.face;
  if (a.yaw !== undefined) want = a.yaw;
  let frozen = !!a.frozen;
  let roll = null, middle = false, onHands = false;
  if (p.trick) {
    const tp = trickPose(p, t);
    face = tp.face;
    want = tp.yaw;
    roll = tp.roll;
    middle = tp.middle;
    onHands = !!tp.onHands;
    frozen = true;
  }

  // 5. After the act: fidgets, the shy hover, the head tilt towards the person.
  const fidgetLook = fidgetPose(p, t);
  const standIdle = p.grounded && !walking && p.mode === 'idle' && !p.act && !p.trick;
  if (standIdle && p.hover > 0.9) {
    const H = m.head.rotation;
    if (p.hover <= 4) {
      H.x += 0.14;
      m.arms[0].rotation.z = 0.35; m.arms[1].rotation.z = -0.35;
      m.arms[0].rotation.x = m.arms[1].rotation.x = -0.35;
    } else {
      m.body.rotation.z += 0.04 * sin(22 * t);
      m.arms[0].rotation.x = m.arms[1].rotation.x = -0.9;
    }
  }
  if (standIdle && p.hover === 0) {
    const leans = m.leans ?? 1;
    if (p.listening) m.head.rotation.z += leans * 0.26;
    else if (p.cursorQuiet >= 1 && p.cursorQuiet <= 12 && p.cursorNear) {
      m.head.rotation.z += leans * (0.15 + 0.06 * p.warm + 0.06 * (p.lean?.talk ?? 0));
    }
  }

  // 4. Hands must not vanish behind the head as it turns.
  const hiding = !!a.hiding;
  if (want !== 'none' && !p.trick && !hiding && abs(want) < 1.2 && abs(want) > 0.45 && handsHide(p, want, walking)) {
    want = clamp(want, -0.45, 0.45);
  }
  // 5. The yaw: a trick sets it directly, else it eases towards the wanted one.
  if (p.trick) { p.yaw = want; m.root.rotation.y = want; }
  else if (want === 'none') p.yaw = 0;
  else { p.yaw += (want - p.yaw) * Math.min(1, 8 * dt); m.root.rotation.y = p.yaw; }

  // 6. Hands in front of the body.
  if (!hiding && !onHands) m.handsInFront?.(p.yaw);
  // 7. A game's last word on the pose.
  if (typeof p.posed === 'function') p.posed(m, dt);

  // 8. Gaze.
  if (p.mode !== 'sleep' && !p.trick) {
    const [dx, dy] = gaze(p, dt, t, walking, { fidgetLook, littleLook: a.look, peeking: a.peeking });
    m.head.rotation.y += clamp(dx / 500, -1, 1) * 0.45;
    m.head.rotation.x += -clamp(dy / 500, -1, 1) * 0.25;
    m.face?.setLook?.(dx / 300, -dy / 300);
  } else m.face?.setLook?.(0, 0);

  // Wobble of a bouncy bot, then the springs.
  const r = bounceR(p.hookValue('blend'));
  const inAir = p.y > 0 && !p.stayPut && p.mode !== 'hang';
  const still = frozen || p.gentle || inAir || ['lockin', 'sleep', 'drag', 'hang'].includes(p.mode) || !!a.still;
  if (p.gentle) p.wobble = 0;
  else wobble(p, dt, still, r);
  const energetic = p.mode === 'lockin' || p.mode === 'chase' || (walking && p.speed > WALK) || !!a.energetic
    || (p.thrown && inAir) || (standIdle && p.hover > 4);
  springs(p, dt, frozen, energetic, !!a.joy && r !== null);
  m.thumbsIn?.(dt);

  // 10. Squash from landings and boops, stretch from speed in the air.
  p.squash = Math.max(0, p.squash - 4 * dt);
  const air = p.y > 0 && !p.trick && p.mode !== 'drag' && !p.gentle;
  const g = Math.max(a.stretch ?? 0, air ? clamp((abs(p.vy) - 500) / 1400, 0, 1) : 0);
  p.stretch = g;
  const k = p.scale;
  const wide = k * (1 + 0.12 * p.squash - 0.08 * g);
  const tall = k * (1 - 0.18 * p.squash + 0.14 * g);

  // 11. Antennas, face.
  const excited = p.mode === 'chase' || p.act === 'dance' || p.act === 'spin' || (p.act === 'feel' && p.feelExpr === 'excited');
  m.tick?.(t, excited ? 1 : 0);
  const f = m.face;
  if (f) {
    f.set?.(face);
    const talk = typeof p.talking === 'function' ? Number(p.talking()) || 0 : 0;
    f.setTalk?.(talk);
    f.update?.(dt);
  }
  p.faceNow = face;

  // 12. Placement: on the floor line plus the floor's own lift; rolls turn about the hook or the middle.
  const root = m.root;
  if (root) {
    let x = p.x, y = p.y + p.lift + 2;
    let rho = null, R = 0;
    if (p.mode === 'hang' && p.hook && !p.hook.ground) { rho = p.hook.roll ?? 0; R = p.hangReach; }
    else if (roll !== null && middle) { rho = roll; R = 0.5 * Math.max(m.reach ?? 0, m.top ?? 0) * k; }
    else if (p.tumble) { rho = p.tumble; R = 0.5 * Math.max(m.reach ?? 0, m.top ?? 0) * k; }
    else if (roll !== null) rho = roll;
    if (rho !== null) {
      root.rotation.z = rho;
      x += R * sin(rho);
      y += R - R * cos(rho);
    }
    root.position.set(x, y, 0);
    root.scale.set(wide, tall, wide);
  }
  const sh = m.shadow;
  if (sh) {
    const size = p.stayPut && p.y > 0 ? 0.001 : clamp(1 - p.y / 400, 0.3, 1);
    sh.position.set(p.x, 3 + p.lift, -60);
    // the shadow faces the camera: its height is its depth on the floor
    sh.scale.set(size * k, 0.22 * size * k, 1);
  }
}
