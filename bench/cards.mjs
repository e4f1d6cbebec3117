// The ring menu and the cards in the real app, each beside one bare animation frame asked for in
// the same page at the same time: a right-click on the bot (xdotool) to its petals painted (the
// second animation frame after the click reached the page), and openCard('settings') to the card
// painted (the second frame after the call).
//   QUORINS_BENCH_QUICK=1 node bench/cards.mjs   (a few rounds; checks that it runs)
import { startApp } from '../tests/e2e/webdriver.mjs';
import { holdStill, inPage, mainXWindow, pageReady, sleep, until, x } from '../tests/e2e/helpers.mjs';

const quick = !!process.env.QUORINS_BENCH_QUICK;
const ROUNDS = quick ? 3 : 30;

const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : NaN;
};
const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

// In the page: waits for n animation frames and answers the time of the last.
const FRAMES = `window.__frames = (n) => new Promise((done) => {
  const step = (t) => (--n > 0 ? requestAnimationFrame(step) : done(performance.now()));
  requestAnimationFrame(step);
}); return true;`;

/** One bare animation frame: from asking for it to its callback. */
const bareFrame = (s) => inPage(s, 'const a = performance.now(); return (await window.__frames(1)) - a;');

const s = await startApp();
try {
  await pageReady(s);
  await s.until('const p = window.__quorinsPage.ctx.pet; return p.grounded && p.y === 0', 30000);
  await holdStill(s);
  await inPage(s, FRAMES);
  await sleep(quick ? 500 : 3000);

  // The right-click's time in the page: from the contextmenu event reaching the page (its own
  // time stamp is not always on the page's clock) to the ring's petals painted two frames after
  // the handler opened them.
  // Heard after the pointer code's own listener (added at start), so the ring is open by then.
  await inPage(s, `window.__ringTimes = [];
    addEventListener('contextmenu', (e) => {
      const at = Math.min(e.timeStamp, performance.now());
      const now = performance.now();
      const start = at > now - 1000 ? at : now;
      if (ctx.ring.isOpen()) window.__frames(2).then((t) => window.__ringTimes.push(t - start));
    });
    return true;`);
  const win = mainXWindow();
  const ring = [];
  const ringBare = [];
  for (let i = 0; i < ROUNDS; i++) {
    await s.until('const c = window.__quorinsPage.ctx; return c.pet.grounded && c.pet.vy === 0 && c.botRect.w > 0;', 30000);
    const r = await inPage(s, 'return ctx.botRect;');
    const px = Math.round(win.x + r.x + r.w / 2);
    const py = Math.round(win.y + r.y + r.h * 0.6);
    x('xdotool', 'mousemove', String(px), String(py));
    // The page hears of the pointer before the click (the window lets clicks through elsewhere).
    await until(() => inPage(s, 'return ctx.pointer.x === args[0] && ctx.pointer.y === args[1];', px - win.x, py - win.y),
      'the page hearing of the pointer');
    await sleep(100);
    ringBare.push(await bareFrame(s));
    // A press the window manager takes for itself (focus after another app's windows went)
    // opens nothing: pressed again. The time runs from the press that opened the ring.
    for (let tries = 1; ; tries++) {
      x('xdotool', 'click', '3');
      try {
        await until(() => inPage(s, 'return window.__ringTimes.length === args[0];', i + 1), 'the ring painted', 5000);
        break;
      } catch (e) {
        if (tries >= 6) throw e;
      }
    }
    await inPage(s, 'ctx.ring.close(); return true;');
    await sleep(300);
  }
  const ringTimes = await inPage(s, 'return window.__ringTimes;');
  ring.push(...ringTimes);

  const card = [];
  const cardBare = [];
  for (let i = 0; i < ROUNDS; i++) {
    cardBare.push(await bareFrame(s));
    card.push(await inPage(s, `const a = performance.now();
      ctx.menus.openCard('settings');
      if (!document.querySelector('.card.settings')) throw new Error('no settings card');
      return (await window.__frames(2)) - a;`));
    await inPage(s, 'ctx.cards.closeCard(); return true;');
    await sleep(200);
  }

  console.log(`right-click to the ring's petals painted: median ${f(median(ring))} ms over ${ring.length}; one bare animation frame: median ${f(median(ringBare))} ms; ratio ${f(median(ring) / median(ringBare))}x`);
  console.log(`openCard('settings') to the card painted: median ${f(median(card))} ms over ${card.length}; one bare animation frame: median ${f(median(cardBare))} ms; ratio ${f(median(card) / median(cardBare))}x`);
} finally {
  await s.close();
}
