// The four screen edges the bot can stand on, and its walks around them.
//
// The world group that holds the bot model stands on one edge; inside it the Pet's x runs along
// the edge from the edge's origin and its y points into the screen. Changing edges keeps the bot's
// place and motion on the screen (it falls when the new edge lies below it).
//
// createEdges(ctx) sets on ctx: edge, steerBox, climbState (state that the pointer code and the
// steering also write), and placeWorld, moveToEdge, startClimb, climbStep, climbFor, climbDown,
// handsPoint, isFree, edgeStep. It reads ctx.pet, ctx.world, ctx.botModel, ctx.botRect,
// ctx.viewWidth and ctx.viewHeight when called.
import { Vector3 } from 'three';
import { clamp } from '../page/helpers.js';

export const edgeOrder = ['bottom', 'left', 'top', 'right'];

/** The edge after `edge` when walking in direction dir (-1 towards the edge's origin, +1 away). */
export function nextEdge(edge, dir) {
  const i = edgeOrder.indexOf(edge);
  return edgeOrder[(((i - dir + 4) % 4) + 4) % 4];
}

/** The whole view as a box, when no steer box holds the bot on one screen. */
export function viewBox(viewWidth, viewHeight, steerBox) {
  return steerBox ?? { x: 0, w: viewWidth, yb: 0, yt: viewHeight };
}

/** {angle, ox, oy, ax, ay}: the edge's rotation, origin and along vector, laid on the box. */
export function edgeFrame(edge, box) {
  switch (edge) {
    case 'left': return { angle: -Math.PI / 2, ox: box.x, oy: box.yt, ax: 0, ay: -1 };
    case 'right': return { angle: Math.PI / 2, ox: box.x + box.w, oy: box.yb, ax: 0, ay: 1 };
    case 'top': return { angle: Math.PI, ox: box.x + box.w, oy: box.yt, ax: -1, ay: 0 };
    default: return { angle: 0, ox: 0, oy: 0, ax: 1, ay: 0 };
  }
}

/** World point of (u along the edge, v into the screen). */
export function edgeToWorld(frame, u, v) {
  return { x: frame.ox + u * frame.ax - v * frame.ay, y: frame.oy + u * frame.ay + v * frame.ax };
}

/** Edge coordinates {u, v} of a world point. */
export function worldToEdge(frame, x, y) {
  const dx = x - frame.ox;
  const dy = y - frame.oy;
  return { u: dx * frame.ax + dy * frame.ay, v: -dx * frame.ay + dy * frame.ax };
}

export function edgeLength(edge, viewWidth, box) {
  if (edge === 'bottom') return viewWidth;
  if (edge === 'top') return box.w;
  return box.yt - box.yb;
}

const END_ZONE = 60;
const FETCH_MS = 15000;
const DOWN_MS = 4000;

export function createEdges(ctx) {
  ctx.edge = 'bottom';
  ctx.steerBox = null;
  ctx.climbState = null;

  const box = () => viewBox(ctx.viewWidth ?? 0, ctx.viewHeight ?? 0, ctx.steerBox);
  const frameOf = (edge) => edgeFrame(edge, box());

  function placeWorld() {
    const f = frameOf(ctx.edge);
    if (ctx.world) {
      ctx.world.position.set(f.ox, f.oy, 0);
      ctx.world.rotation.z = f.angle;
    }
    if (ctx.pet) ctx.pet.width = edgeLength(ctx.edge, ctx.viewWidth ?? 0, box());
  }

  function moveToEdge(target) {
    if (target === ctx.edge || !edgeOrder.includes(target)) return;
    const pet = ctx.pet;
    const r = ctx.botRect;
    const m = r ? Math.min(r.w, r.h) : 0;
    const half = m > 0 ? m / 2 : 40;
    const from = frameOf(ctx.edge);
    const c = edgeToWorld(from, pet.x, pet.y + half);
    const v = edgeToWorld(from, pet.vx, pet.vy);
    const vx = v.x - from.ox;
    const vy = v.y - from.oy;
    ctx.edge = target;
    const to = frameOf(target);
    const p = worldToEdge(to, c.x, c.y);
    const pv = worldToEdge(to, vx + to.ox, vy + to.oy);
    placeWorld();
    pet.x = clamp(p.u, 40, pet.width - 40);
    pet.y = Math.max(0, p.v - half);
    pet.vx = pv.u;
    pet.vy = pet.y > 0 ? pv.v : Math.max(0, pv.v);
    pet.target = null;
  }

  // Nothing else has the bot: no visitor, game, battle, busy toys, roaming, away or hidden.
  function isFree() {
    const pet = ctx.pet;
    return !ctx.visitor && !ctx.game && !ctx.battle && !ctx.toys?.busy
      && !pet?.roam && !pet?.hidden && !ctx.visiting;
  }

  const endOf = (dir) => (dir < 0 ? 0 : ctx.pet.width);
  const nearEnd = (dir) => (dir < 0 ? ctx.pet.x < END_ZONE : ctx.pet.x > ctx.pet.width - END_ZONE);

  function startClimb() {
    if (ctx.edge !== 'bottom' || !isFree()) return;
    const pet = ctx.pet;
    const dir = pet.x < pet.width / 2 ? -1 : 1;
    ctx.climbState = { dir, legs: 1 + Math.floor(ctx.random() * 3), drop: false, wait: 0 };
    pet.walkTo(endOf(dir));
  }

  function climbStep(dt) {
    const cs = ctx.climbState;
    if (!cs || cs.fetch) return;
    const pet = ctx.pet;
    if (pet.mode === 'drag' || pet.mode === 'sleep' || !isFree()) { ctx.climbState = null; return; }
    if (cs.drop) {
      if (pet.target == null && pet.grounded && !pet.busy) {
        cs.wait += dt;
        if (cs.wait > 1.2) {
          ctx.climbState = null;
          pet.feel('excited', 1);
          moveToEdge('bottom');
        }
      }
      return;
    }
    if (nearEnd(cs.dir) && pet.grounded && !pet.trick) {
      const next = nextEdge(ctx.edge, cs.dir);
      moveToEdge(next);
      if (next === 'bottom') { ctx.climbState = null; return; }
      cs.legs -= 1;
      if (cs.legs <= 0) {
        cs.drop = true;
        pet.walkTo(pet.width * (0.3 + ctx.random() * 0.4));
      } else {
        pet.walkTo(endOf(cs.dir));
      }
      return;
    }
    if (pet.target == null && !pet.busy) pet.walkTo(endOf(cs.dir));
  }

  // Each animation frame until check() answers; check returns undefined to keep waiting.
  function everyFrame(check) {
    return new Promise((resolve) => {
      const tick = () => {
        const r = check();
        if (r === undefined) ctx.timers.raf(tick); else resolve(r);
      };
      ctx.timers.raf(tick);
    });
  }

  // The room sends the bot up a side to fetch a thing y px below the window's top.
  function climbFor(dir, y) {
    const pet = ctx.pet;
    if (ctx.edge !== 'bottom' || ctx.steerBox || !isFree() || ctx.steering?.on) return Promise.resolve(false);
    const cs = { fetch: true };
    ctx.climbState = cs;
    pet.speed = 230;
    const d = dir < 0 ? -1 : 1;
    pet.walkTo(endOf(d));
    const start = ctx.clock.mono();
    let onSide = false;
    return everyFrame(() => {
      if (ctx.climbState !== cs || pet.mode === 'drag' || ctx.clock.mono() - start >= FETCH_MS) {
        pet.speed = 90;
        if (!onSide && ctx.climbState === cs) ctx.climbState = null;
        return false;
      }
      if (!onSide) {
        if (nearEnd(d) && pet.grounded && !pet.trick) {
          moveToEdge(d < 0 ? 'left' : 'right');
          onSide = true;
          pet.walkTo(ctx.edge === 'left' ? y : (ctx.viewHeight ?? 0) - y);
        } else if (pet.target == null) {
          pet.walkTo(endOf(d));
        }
        return undefined;
      }
      if (pet.target == null && pet.grounded) {
        pet.speed = 90;
        return true;
      }
      return undefined;
    });
  }

  function climbDown() {
    if (!ctx.climbState?.fetch) return Promise.resolve();
    const pet = ctx.pet;
    ctx.climbState = null;
    if (ctx.edge !== 'bottom') {
      moveToEdge('bottom');
      pet.softLand = true;
    }
    const start = ctx.clock.mono();
    return everyFrame(() => (pet.grounded || ctx.clock.mono() - start >= DOWN_MS ? null : undefined))
      .then(() => undefined);
  }

  // Mean of the hands' world positions as a page point; no hands count as one at the origin.
  function handsPoint() {
    const hands = ctx.botModel?.hands ?? [];
    const v = new Vector3();
    let x = 0;
    let y = 0;
    for (const h of hands) {
      h.getWorldPosition(v);
      x += v.x;
      y += v.y;
    }
    const n = hands.length || 1;
    return { x: x / n, y: (ctx.viewHeight ?? 0) - y / n };
  }

  function edgeStep(dt) {
    const pet = ctx.pet;
    pet.canClimb = ctx.edge === 'bottom' && isFree() && !ctx.steering?.selected;
    if (ctx.edge !== 'bottom' && !isFree()) {
      ctx.climbState = null;
      moveToEdge('bottom');
    }
    pet.tilt = 0;
    climbStep(dt);
    if (ctx.edge !== 'bottom' && !ctx.climbState && !ctx.steering?.on && !ctx.dragging) moveToEdge('bottom');
  }

  Object.assign(ctx, { placeWorld, moveToEdge, startClimb, climbStep, climbFor, climbDown, handsPoint, isFree, edgeStep });
  return ctx;
}
