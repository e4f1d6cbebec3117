// The room's cost in the real app, each figure beside a baseline from the same run: the
// animation-frame interval (median, p99) and the whole app's CPU (every process, from /proc) over
// an idle stretch with a room of 40 things out, beside the same stretch of the same page with the
// room switched off (store "roomOff" "yes"); and a drag's render (a thing's spot moved and the
// room drawn again, to the next frame painted) beside one bare animation frame asked for in the
// same page at the same time.
//   QUORINS_BENCH_QUICK=1 node bench/room.mjs   (short stretches; checks that it runs)
import { removeDir, tempDir } from '../tests/e2e/webdriver.mjs';
import { cpuOver, inPage, percentile as pct, readyApp, sleep, storeRoom, until } from '../tests/e2e/helpers.mjs';
import { games, roomObjects, toolKeys } from '../web/js/room/catalogue.js';

const quick = !!process.env.QUORINS_BENCH_QUICK;
const FRAMES_MS = quick ? 2000 : 20000;
const CPU_MS = quick ? 3000 : 60000;
const ROUNDS = quick ? 5 : 60;
const THINGS = 40;

const diffs = (xs) => xs.slice(1).map((t, i) => t - xs[i]);
const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

/** A room of 40 things out of the box (tools, the room's objects, games), placed by the room. */
function fixture(now) {
  const ids = [
    ...Object.keys(roomObjects).map((k) => [`o:${k}`, { k: 'obj', o: k }]),
    ...Object.keys(games).map((k) => [`g:${k}`, { k: 'game', o: k }]),
    ...toolKeys.map((k) => [`o:${k}`, { k: 'obj', o: k }]),
  ].slice(0, THINGS);
  const it = Object.fromEntries(ids.map(([id, t], i) => [id, { ...t, t: now - i * 1000, bx: { in: 0, m: now } }]));
  return { v: 1, at: now, it, lay: { desk: {}, phone: {} }, gr: {}, lk: {}, bk: {}, mk: {}, dv: {} };
}

/** The frame intervals of the page's loop over FRAMES_MS. */
async function frames(s) {
  await inPage(s, 'page.bench.record(); return true;');
  await sleep(FRAMES_MS);
  return diffs((await inPage(s, 'return page.bench.take();')).at);
}

// In the page: waits for n animation frames and answers the time of the last.
const FRAMES = `window.__frames = (n) => new Promise((done) => {
  const step = (t) => (--n > 0 ? requestAnimationFrame(step) : done(performance.now()));
  requestAnimationFrame(step);
}); return true;`;

const home = tempDir();
let s = null;
try {
  // The room written to the store, then read back by a new start as any stored room is.
  s = await readyApp({ dataHome: home });
  await storeRoom(s, home, fixture);
  await s.close();
  s = await readyApp({ dataHome: home, still: true });
  const shown = await until(() => inPage(s, `const r = ctx.room;
    if (!r.ready() || r.away) return 0;
    const n = r.element.querySelectorAll('.thing:not(.waiting):not(.carrying)').length;
    return n >= args[0] ? n : 0;`, THINGS), 'the room drawn', 60000);
  await inPage(s, FRAMES);
  await sleep(quick ? 500 : 3000);

  const withRoom = await frames(s);
  const roomCpu = await cpuOver(CPU_MS);
  await inPage(s, 'ctx.room.show(false); return true;');
  await until(() => inPage(s, 'return ctx.room.away && ctx.room.backRects().length === 0;'), 'the room off', 10000);
  await sleep(quick ? 500 : 3000);
  const without = await frames(s);
  const offCpu = await cpuOver(CPU_MS);
  await inPage(s, 'ctx.room.show(true); return true;');
  await until(() => inPage(s, 'return !ctx.room.away;'), 'the room back', 10000);

  // A drag's render: a floor thing selected, its spot moved along the floor, drawn again.
  const drag = await inPage(s, `const r = ctx.room;
    const id = r.shownIds().find((k) => !r.rectOf(k).wall);
    r.select(id);
    const out = { render: [], painted: [], bare: [] };
    for (let i = 0; i < args[0]; i++) {
      let a = performance.now();
      out.bare.push((await window.__frames(1)) - a);
      r.setSpot(id, { ...r.spotOf(id), x: (i % 10) / 10 });
      a = performance.now();
      r.render();
      out.render.push(performance.now() - a);
      out.painted.push((await window.__frames(1)) - a);
    }
    r.select(null);
    return out;`, ROUNDS);

  const [wi, oi] = [withRoom, without];
  console.log(`frame interval with ${shown} things in the room: median ${f(pct(wi, 0.5))} ms, p99 ${f(pct(wi, 0.99))} ms; room off: median ${f(pct(oi, 0.5))} ms, p99 ${f(pct(oi, 0.99))} ms; ratio median ${f(pct(wi, 0.5) / pct(oi, 0.5))}x, p99 ${f(pct(wi, 0.99) / pct(oi, 0.99))}x`);
  console.log(`whole-app CPU idle with the room: ${f(roomCpu * 100, 1)} % of a core; room off: ${f(offCpu * 100, 1)} %; ratio ${f(roomCpu / offCpu)}x`);
  console.log(`a drag's render: ${f(pct(drag.render, 0.5))} ms of script, median ${f(pct(drag.painted, 0.5))} ms to the next frame over ${drag.painted.length}; one bare animation frame: median ${f(pct(drag.bare, 0.5))} ms; ratio ${f(pct(drag.painted, 0.5) / pct(drag.bare, 0.5))}x`);
} finally {
  await s?.close();
  await removeDir(home);
}
