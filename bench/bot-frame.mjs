// The bot's cost on an idle desktop, in the real app, each figure beside a baseline from the same
// run: the animation-frame interval (median, p99) and the time spent in the bot's frame over an
// idle stretch, beside an empty animation loop in the same page (the bot's loop stopped); the
// whole app's CPU (every process, from /proc) over an idle stretch, beside the same stretch once
// the page is emptied (loop, timers, canvas gone); and start to the bot's first frame, beside
// start to the load of an almost empty page (pins) of the same app.
//   QUORINS_BENCH_QUICK=1 node bench/bot-frame.mjs   (short stretches; checks that it runs)
import { readFileSync } from 'node:fs';
import { descendants, startApp } from '../tests/e2e/webdriver.mjs';
import { call, inPage, pageReady, sleep } from '../tests/e2e/helpers.mjs';

const quick = !!process.env.QUORINS_BENCH_QUICK;
const FRAMES_MS = quick ? 2000 : 20000;
const CPU_MS = quick ? 3000 : 60000;

const pct = (xs, p) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor(p * v.length))] : NaN;
};
const diffs = (xs) => xs.slice(1).map((t, i) => t - xs[i]);
const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');
const TICK = 100; // clock ticks per second of /proc times on Linux

/** CPU seconds used so far by every process under this one (the driver, the app, its helpers). */
function cpuNow() {
  let ticks = 0;
  for (const pid of descendants(process.pid)) {
    try {
      const st = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = st.slice(st.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
    } catch { /* ended */ }
  }
  return ticks / TICK;
}

async function cpuOver(ms) {
  const a = cpuNow(), t = Date.now();
  await sleep(ms);
  return (cpuNow() - a) / ((Date.now() - t) / 1000);
}

const s = await startApp();
try {
  await pageReady(s);
  // Let the bot land and the start settle.
  await s.until('const p = window.__quorinsPage.ctx.pet; return p.grounded && p.y === 0', 30000);
  await sleep(quick ? 500 : 3000);

  const firstBot = await inPage(s, 'return ctx.firstFrameAt ?? null');
  await call(s, 'test_open_window', { label: 'pins', page: 'pins.html' });
  await s.switchToLabel('pins');
  // The web view keeps no paint timings: an animation frame asked for in the page's first script
  // would come too late through the driver, so the empty page's figure is its load end.
  const firstEmpty = await s.execute(`const n = performance.getEntriesByType('navigation')[0];
    return n ? n.loadEventEnd : null;`);
  await s.switchToLabel('main');

  await inPage(s, 'page.bench.record(); return true;');
  await sleep(FRAMES_MS);
  const bot = await inPage(s, 'return page.bench.take();');
  const empty = await inPage(s, `page.bench.stopBot();
    const at = [];
    await new Promise((done) => {
      const end = performance.now() + arguments[0];
      const tick = (t) => { at.push(t); if (t < end) requestAnimationFrame(tick); else done(); };
      requestAnimationFrame(tick);
    });
    return at;`, FRAMES_MS);
  await inPage(s, 'page.ctx.frameLoop.start(); return true;');

  const botCpu = await cpuOver(CPU_MS);
  await inPage(s, 'page.bench.empty(); return true;');
  await sleep(500);
  const emptyCpu = await cpuOver(CPU_MS);

  const bi = diffs(bot.at), ei = diffs(empty);
  console.log(`frame interval, bot: median ${f(pct(bi, 0.5))} ms, p99 ${f(pct(bi, 0.99))} ms; empty loop: median ${f(pct(ei, 0.5))} ms, p99 ${f(pct(ei, 0.99))} ms; ratio median ${f(pct(bi, 0.5) / pct(ei, 0.5))}x, p99 ${f(pct(bi, 0.99) / pct(ei, 0.99))}x`);
  console.log(`time in the bot's frame: median ${f(pct(bot.spent, 0.5))} ms, p99 ${f(pct(bot.spent, 0.99))} ms over ${bot.spent.length} frames; share of the empty loop's interval ${f(pct(bot.spent, 0.5) / pct(ei, 0.5) * 100, 1)} %`);
  console.log(`whole-app CPU idle with the bot: ${f(botCpu * 100, 1)} % of a core; page emptied: ${f(emptyCpu * 100, 1)} %; ratio ${f(botCpu / emptyCpu)}x`);
  console.log(`start to first frame: bot ${f(firstBot, 0)} ms; almost empty page (pins, loaded) ${f(firstEmpty, 0)} ms; ratio ${f(firstBot / firstEmpty)}x`);
} finally {
  await s.close();
}
