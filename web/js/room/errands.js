// The bot's errands in the room for the features that send it somewhere by themselves (watering
// the plant, launching the rocket): a walk to an x that gives up when the bot is taken away, a
// pause on the page's timers, and the seam join that lets two features each fill part of one
// thing's seam (the growth card and the rocket's launch both belong to the kit).
//
// Reads, when called: ctx.pet (walkTo, onArrive, speed, x, mode, hidden, climbing), ctx.edge,
// ctx.doc (visibility), ctx.timers.

/** Walk checks every 100 ms; no headway for 10 s ends a walk; within 12 px counts as there. */
export const ERRAND = { check: 100, stall: 10000, near: 12 };

const pageHidden = (ctx) => ctx.doc?.visibilityState === 'hidden' || ctx.doc?.hidden === true;

/** Whether the bot was taken off its errand: dragged, hidden, on its dock, off the floor edge or the page hidden. */
export function takenAway(ctx) {
  const p = ctx.pet;
  return !p || p.mode === 'drag' || p.hidden || p.mode === 'hang' || pageHidden(ctx) || (ctx.edge ?? 'bottom') !== 'bottom';
}

/** Waits ms on the page's timers. */
export const pause = (ctx, ms) => new Promise((resolve) => ctx.timers.setTimeout(resolve, ms));

/**
 * Walks the bot to page x at a speed: true on arrival, false when the walk was cut short. `stop()`
 * may end it early too (the caller's own reasons: something is dragged, the bot got busy).
 */
export function walkTo(ctx, x, speed, stop = () => false) {
  const p = ctx.pet;
  if (!p || takenAway(ctx) || stop() || !Number.isFinite(x)) return Promise.resolve(false);
  return new Promise((resolve) => {
    let done = false;
    let best = Math.abs(p.x - x);
    let stalled = 0;
    const end = (ok) => {
      if (done) return;
      done = true;
      ctx.timers.clearInterval(watch);
      if (p.onArrive === arrived) p.onArrive = null;
      if (!ok && p.target != null) p.target = null;
      resolve(ok);
    };
    const arrived = () => end(true);
    p.walkTo(x);
    p.speed = speed;
    p.onArrive = arrived;
    const watch = ctx.timers.setInterval(() => {
      if (takenAway(ctx) || stop()) { end(false); return; }
      const d = Math.abs(p.x - x);
      // Another walk took the bot over: it counts as there only when it stands at x.
      if (p.onArrive !== arrived) { end(d < ERRAND.near); return; }
      if (d < best - 1) { best = d; stalled = 0; } else if ((stalled += ERRAND.check) >= ERRAND.stall) end(d < ERRAND.near);
    }, ERRAND.check);
  });
}

/** Adds parts to a thing's seam, keeping what another feature put there. */
export function joinSeam(room, key, parts) {
  room.provide(key, { ...(room.provided(key) ?? {}), ...parts });
}

/** Whether the person asked for less motion. */
export const reducedMotion = (ctx) => !!ctx.win?.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches;
