// The last step of every Pet frame: the bot's state becomes the model's joint angles, its face,
// its squash and stretch, and where the model and its shadow stand.
import { WALK, strideOf } from './motion.js';

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

// Faces of the acts that set one of their own.
const actFaces = {
  wave: (p) => (p.winking ? 'wink' : 'happy'),
  spin: 'happy', happy: 'happy', love: 'love', dizzy: 'dizzy', surprised: 'surprised', confused: 'confused',
  crouch: 'determined', feel: (p) => p.feelExpr || null,
  boop: (p, e) => (e < 0.3 ? 'surprised' : 'giggle'),
  bump: (p, e) => (e < 0.3 ? 'surprised' : 'curious'),
  askAgain: (p) => (p.actElapsed < 1.3 ? 'curious' : 'happy'),
};

/** 1. Rest, then walking or breathing, and the face the situation gives. */
function basePose(p, dt, t, walking) {
  const m = p.m;
  m.rest?.();
  const { arms, legs, body, head, root } = m;
  const g = p.gait;
  let face = p.hookValue('restingFace') || 'normal';
  if (walking) {
    p.walkPhase += dt * (p.speed / WALK) * 9 * strideOf(p);
    const s = Math.sin(p.walkPhase);
    if (legs) { legs[0].rotation.x += 0.7 * s; legs[1].rotation.x -= 0.7 * s; }
    if (arms) { arms[0].rotation.x -= 0.6 * s; arms[1].rotation.x += 0.6 * s; }
    const bob = Math.abs(Math.cos(p.walkPhase)) * (p.gentle ? 3 : 3 + 2.5 * g.play);
    if (body) body.position.y += bob;
    if (p.speed === WALK && !p.gentle) {
      const w = (0.05 + 0.06 * (1 - g.calm)) * s;
      if (root) root.rotation.z += 0.6 * w;
      if (body) body.rotation.z += w;
      if (head) head.rotation.z -= 0.7 * w;
    }
    if (p.jaunty > 0) {
      face = 'happy';
      if (p.hookValue('days') >= 120 && body) body.position.y += Math.abs(Math.sin(p.walkPhase)) * 5;
    }
    if (p.lookBackT > 0) face = 'cool';
  } else {
    const ph = 1.7 * t + p.seed;
    if (body) {
      body.position.y += 1.1 * Math.sin(ph);
      body.rotation.z += 0.012 * Math.sin(0.37 * t + p.seed);
    }
    if (head) head.rotation.x += 0.012 * Math.sin(ph - 0.6);
    if (arms) {
      arms[0].rotation.z -= 0.02 * Math.sin(ph - 0.4);
      arms[1].rotation.z += 0.02 * Math.sin(ph - 0.4);
    }
  }
  const standing = p.grounded && !walking;
  if (p.listening) face = 'curious';
  if (p.thinking) face = 'thinking';
  if (standing && p.hover > 0.9) face = p.hover > 4 ? 'giggle' : 'blush';
  if (p.mode === 'chase') face = 'excited';
  return face;
}

/** One pose of the frame; `walking` when the bot stepped along the floor this frame. */
export function pose(p, dt, t, walking) {
  const m = p.m;
  if (!m) return;
  let face = basePose(p, dt, t, walking);
  const af = p.act ? actFaces[p.act] : null;
  if (af) face = (typeof af === 'function' ? af(p, p.actLen > 0 ? p.actElapsed / p.actLen : 1) : af) || face;

  // The turn: three quarters towards where it walks.
  const want = (p.lookBackT > 0 ? 0.15 : 0.85) * p.facing;
  p.yaw += (want - p.yaw) * Math.min(1, 8 * dt);

  // Squash from landings and boops, stretch from speed in the air.
  p.squash = Math.max(0, p.squash - 4 * dt);
  const air = p.y > 0 && !p.trick && p.mode !== 'drag' && !p.gentle;
  const g = air ? clamp((Math.abs(p.vy) - 500) / 1400, 0, 1) : 0;
  p.stretch = g;
  const k = p.scale;
  const wide = k * (1 + 0.12 * p.squash - 0.08 * g);
  const tall = k * (1 - 0.18 * p.squash + 0.14 * g);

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

  // Placement: the model stands on the floor line plus the floor's own lift.
  const root = m.root;
  if (root) {
    root.position.set(p.x, p.y + p.lift + 2, 0);
    root.rotation.y = p.yaw;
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
