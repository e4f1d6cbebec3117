// The last stretch of the bot window's start, after the boot: the start order below, one entry
// per step that has something to start. Steps of subsystems not built yet are left out of the
// table (their numbers stay, so later additions slot in where they belong).
//
// Each step runs once, in order, and a failing step does not stop the ones after it: the agent
// channel at the end must open whatever else went wrong.
import { step } from './boot.js';
import { createCharger } from '../bot/charger.js';
import { createPointer } from '../bot/pointer.js';
import { createCards, listenKeys } from '../account/cards.js';
import { createFeatures } from '../account/features.js';
import { createMenus } from '../account/menus.js';
import { createRing } from '../account/ring.js';

export const START_STEPS = [
  // 1: the boot (bootPage).
  {
    n: 1,
    what: 'card frame, ring menu and feature launcher',
    // Before the features: each fills its menu slot, card and launcher word as it starts.
    run(ctx) {
      createCards(ctx);
      createMenus(ctx);
      createRing(ctx);
      createFeatures(ctx);
    },
  },
  {
    n: 17,
    what: 'keys of the card frame and the ring menu',
    run: listenKeys,
  },
  {
    n: 19,
    what: 'pointer, charger and hit regions',
    run(ctx) {
      createPointer(ctx);
      if (ctx.onDesktop) createCharger(ctx);
    },
  },
  {
    n: 22,
    what: 'first view size and first frame',
    run(ctx) {
      ctx.resizeView?.();
      ctx.startFrames?.();
      // Asked after the loop's first frame, so it runs right behind it: when the bot first showed.
      ctx.timers.raf(() => { ctx.firstFrameAt = ctx.clock.mono(); });
    },
  },
  {
    n: 25,
    what: 'agent channel',
    // Last: second processes (a second start, a link, the command-line tools) reach the app.
    run(ctx) {
      if (ctx.label === 'main') Promise.resolve(ctx.invoke('agent_ready')).catch(() => {});
    },
  },
];

export function startPage(ctx, steps = START_STEPS) {
  for (const s of steps) step(ctx, `start ${s.n} (${s.what})`, () => s.run(ctx));
  return ctx;
}
