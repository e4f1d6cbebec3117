// What the page shows the tests when the app runs with its test commands: the context and the
// bot's builders, so a test can look at (and drive) the same objects the page uses, and what the
// frame benchmark needs to measure the loop and to empty the page.
import { BotFace } from '../bot/face.js';
import { BotModel } from '../bot/model.js';
import { createPointer } from '../stage/pointer.js';
import { createInspect } from '../objects/inspect.js';

export function installTestHook(ctx) {
  const win = ctx.win;
  const rafOf = ctx.timers.raf;
  let record = null; // {spent: [ms in each callback], at: [callback timestamps]}

  // Every animation-frame callback the page asks for goes through ctx.timers.raf.
  ctx.timers.raf = (fn) => rafOf((t) => {
    if (!record) return fn(t);
    const a = win.performance.now();
    try {
      return fn(t);
    } finally {
      record.spent.push(win.performance.now() - a);
      record.at.push(t);
    }
  });

  const bench = {
    /** Starts recording the page's frames (time in each callback and their timestamps). */
    record() { record = { spent: [], at: [] }; },
    /** Stops recording and returns what was recorded. */
    take() { const r = record; record = null; return r; },
    /** Stops the bot's loop (frames and the hit-region report). */
    stopBot() { ctx.frameLoop?.stop(); ctx.pointer?.stop?.(); },
    /** Starts what stopBot stopped again. */
    resumeBot() { ctx.frameLoop?.start(); if (ctx.pointer) createPointer(ctx); },
    /** Empties the page: the loop, every timer, the renderer, the canvas and the overlay. */
    empty() {
      ctx.frameLoop?.stop();
      ctx.pointer?.stop?.();
      const top = win.setTimeout(() => {}, 0);
      for (let id = 0; id <= top; id++) {
        win.clearTimeout(id);
        win.clearInterval(id);
      }
      try {
        ctx.renderer?.dispose?.();
        ctx.renderer?.forceContextLoss?.();
      } catch { /* gone anyway */ }
      ctx.canvas?.remove();
      ctx.ui?.replaceChildren();
    },
  };

  const hook = { ctx, make: { BotFace, BotModel, createInspect }, bench };
  win.__quorinsPage = hook;
  return hook;
}
