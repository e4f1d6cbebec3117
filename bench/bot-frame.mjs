// The bot's cost on an idle desktop, in the real app, each figure beside a baseline from the same
// run: the animation-frame interval (median, p99) and the time spent in the bot's frame over an
// idle stretch, beside an empty animation loop in the same page (the bot's loop stopped); the
// whole app's CPU (every process, from /proc) over an idle stretch, beside the same stretch once
// the page is emptied (loop, timers, canvas gone); and start to the bot's first frame, beside
// start to the load of an almost empty page (pins) of the same app. The idle stretch is the
// living bot (its idle life runs). Also: the time in the bot's frame while xdotool drags it for
// 10 s, beside the same empty loop; the hit-region reports (`set_hit`) sent per minute with the
// pointer still, beside the report ticks in that minute; and the CPU one composite of the whole
// web view takes (software GL pays it for every drawn frame), beside the frames the idle bot draws.
//   QUORINS_BENCH_QUICK=1 node bench/bot-frame.mjs   (short stretches; checks that it runs)
import { startApp } from '../tests/e2e/webdriver.mjs';
import {
  call, cpuOver, inPage, mainXWindow, pageReady, percentile as pct, sleep, x,
} from '../tests/e2e/helpers.mjs';

const quick = !!process.env.QUORINS_BENCH_QUICK;
const FRAMES_MS = quick ? 2000 : 20000;
const CPU_MS = quick ? 3000 : 60000;
const DRAG_MS = quick ? 2000 : 10000;
const HIT_MS = quick ? 5000 : 60000;

const diffs = (xs) => xs.slice(1).map((t, i) => t - xs[i]);
const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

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

  // The bot dragged to and fro by the person's hand.
  await s.until('const p = window.__quorinsPage.ctx.pet; return p.grounded && p.y === 0 && p.mode === "idle"', 30000);
  const win = mainXWindow();
  const r = await inPage(s, 'return ctx.botRect;');
  const bx = Math.round(win.x + r.x + r.w / 2), by = Math.round(win.y + r.y + r.h * 0.6);
  x('xdotool', 'mousemove', String(bx), String(by));
  await sleep(300);
  x('xdotool', 'mousedown', '1');
  await inPage(s, 'page.bench.record(); return true;');
  const dragEnd = Date.now() + DRAG_MS;
  for (let i = 0; Date.now() < dragEnd; i++) {
    x('xdotool', 'mousemove', String(bx - 150 + (i * 15) % 300), String(by - 40));
    await sleep(30);
  }
  const drag = await inPage(s, 'return page.bench.take();');
  const dragged = await inPage(s, 'return ctx.dragging;');
  x('xdotool', 'mouseup', '1');

  // Hit-region reports with the pointer still (it rests away from the bot).
  x('xdotool', 'mousemove', '5', '5');
  await sleep(2000);
  // Counted in the page while this side waits: a minute is longer than the driver lets a script run.
  await inPage(s, `const own = ctx.invoke;
    const count = { n: 0, own };
    window.__hitCount = count;
    ctx.invoke = (cmd, ...rest) => { if (cmd === 'set_hit') count.n++; return own(cmd, ...rest); };
    return true;`);
  await sleep(HIT_MS);
  const hits = await inPage(s, `const count = window.__hitCount;
    ctx.invoke = count.own;
    return count.n;`);

  const empty = await inPage(s, `page.bench.stopBot();
    const at = [];
    await new Promise((done) => {
      const end = performance.now() + arguments[0];
      const tick = (t) => { at.push(t); if (t < end) requestAnimationFrame(tick); else done(); };
      requestAnimationFrame(tick);
    });
    return at;`, FRAMES_MS);
  await inPage(s, 'page.bench.resumeBot(); return true;');

  const drawnBefore = await inPage(s, 'return ctx.drawnFrames;');
  const botCpu = await cpuOver(CPU_MS);
  const drawnPerS = ((await inPage(s, 'return ctx.drawnFrames;')) - drawnBefore) / (CPU_MS / 1000);
  await inPage(s, 'page.bench.empty(); return true;');
  await sleep(500);
  const emptyCpu = await cpuOver(CPU_MS);
  // What the web view's compositor pays for one picture of the whole window, whatever changed in
  // it: the emptied page with a small box moved a pixel ten times a second.
  await inPage(s, `const box = document.createElement('div');
    box.style.cssText = 'position:fixed;left:0;top:0;width:20px;height:20px;background:#f00;will-change:transform';
    document.body.append(box);
    let i = 0;
    setInterval(() => { box.style.transform = \`translateX(\${i++ % 2}px)\`; }, 100);
    return true;`);
  await sleep(500);
  const boxCpu = await cpuOver(CPU_MS);
  const composite = Math.max(0, boxCpu - emptyCpu) / 10; // s of CPU each

  const bi = diffs(bot.at), ei = diffs(empty);
  console.log(`frame interval, bot: median ${f(pct(bi, 0.5))} ms, p99 ${f(pct(bi, 0.99))} ms; empty loop: median ${f(pct(ei, 0.5))} ms, p99 ${f(pct(ei, 0.99))} ms; ratio median ${f(pct(bi, 0.5) / pct(ei, 0.5))}x, p99 ${f(pct(bi, 0.99) / pct(ei, 0.99))}x`);
  console.log(`time in the bot's frame: median ${f(pct(bot.spent, 0.5))} ms, p99 ${f(pct(bot.spent, 0.99))} ms over ${bot.spent.length} frames; share of the empty loop's interval ${f(pct(bot.spent, 0.5) / pct(ei, 0.5) * 100, 1)} %`);
  console.log(`whole-app CPU idle with the bot: ${f(botCpu * 100, 1)} % of a core; page emptied: ${f(emptyCpu * 100, 1)} %; ratio ${f(botCpu / emptyCpu)}x`);
  console.log(`one composite of the whole web view (a 20 px box moved 10 times a second in the emptied page): ${f(composite * 1000, 1)} ms of CPU;`
    + ` the idle bot drew ${f(drawnPerS, 1)} frames a second, at that cost ${f(drawnPerS * composite * 100, 1)} % of a core of its ${f(botCpu * 100, 1)} %`);
  console.log(`time in the bot's frame while dragged${dragged ? '' : ' (the drag did not take)'}: median ${f(pct(drag.spent, 0.5))} ms, p99 ${f(pct(drag.spent, 0.99))} ms over ${drag.spent.length} frames; share of the empty loop's interval ${f(pct(drag.spent, 0.5) / pct(ei, 0.5) * 100, 1)} %; ratio to the idle bot's frame ${f(pct(drag.spent, 0.5) / pct(bot.spent, 0.5))}x`);
  const ticks = HIT_MS / 40;
  console.log(`set_hit with the pointer still: ${f(hits * 60000 / HIT_MS, 1)} per minute; ${f(hits / ticks * 100, 1)} % of the 40 ms report ticks`);
  console.log(`start to first frame: bot ${f(firstBot, 0)} ms; almost empty page (pins, loaded) ${f(firstEmpty, 0)} ms; ratio ${f(firstBot / firstEmpty)}x`);
} finally {
  await s.close();
}
