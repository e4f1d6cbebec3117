// The overlay taking the pointer: the pointer jumps onto the standing bot (a relative motion through
// the test extension, as a mouse moves: the watch hears it as motion), and the time runs from its
// arrival at the X server until the bot's window takes a click there; then it jumps
// off the bot, beside it over the desktop, until the desktop does. Each measured twice by
// bench_pointer: the window's XShape input region holding the point (what the cursor watch sets),
// and the X server's window under the pointer (where a press would go). The pointer rests a
// while before each jump, as a person's would, so the watch is idle when it comes. The figures
// are set against the cursor watch's tick (read from src/covers/watch.cpp). The bot's idle life
// is held, so it stays on its spot. Beside them, how long the app's GTK main thread takes to
// answer a ping (the watch's change of the input shape is carried out on that thread). Two
// The page's hearing of the new pointer position (the watch's "cursor" event of the same tick,
// on the wall clock, looked at every few ms) tells a late tick from a late region. Two
// rounds, each with an app of its own: without a compositor, then with xcompmgr running.
//   bench/pointer/run.sh [tries each, default 50]   (QUORINS_BENCH_QUICK=1: 5 tries, with xcompmgr only)
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startApp } from '../../tests/e2e/webdriver.mjs';
import {
  botPoint, holdStill, inPage, mainXWindow, movePointer, overWorkArea, pageReady, sleep, standing,
} from '../../tests/e2e/helpers.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const quick = !!process.env.QUORINS_BENCH_QUICK;
const TRIES = quick ? 5 : Number(process.argv[2]) || 50;
const GOAL_TICKS = 2;

/** The cursor watch's tick in ms, as the source sets it (null when it is not found there). */
function watchTick() {
  try {
    const src = readFileSync(join(root, 'src', 'covers', 'watch.cpp'), 'utf8');
    const m = /kTick\s*=\s*std::chrono::milliseconds\((\d+)\)/.exec(src);
    return m ? Number(m[1]) : null;
  } catch {
    return null;
  }
}

/** bench_pointer on the window: try('in' | 'out', x, y) -> {shape, server} in ms (-1: never). */
function watcher(id) {
  const child = spawn(join(root, 'build', 'bench', 'bench_pointer'), [String(id)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (l) => waiting.shift()?.(l));
  const next = () => new Promise((r) => waiting.push(r));
  return {
    async try(want, px, py) {
      const armed = next();
      child.stdin.write(`${want} ${px} ${py}\n`);
      if ((await armed) !== 'armed') throw new Error('the watcher did not arm');
      const answer = next();
      movePointer(px, py);
      const [shape, server, arrival] = (await answer).split(' ').map(Number);
      return { shape, server, arrival };
    },
    async ping() {
      const answer = next();
      child.stdin.write('ping\n');
      return Number(await answer);
    },
    stop() { child.stdin.end(); child.kill(); },
  };
}

const pct = (xs, p) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor(p * v.length))] : NaN;
};
const f = (v, d = 1) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

/** One round: an app started (with `compositor` running), TRIES jumps onto the bot and off it. */
async function round() {
  const s = await startApp();
  const r = { in: { shape: [], server: [] }, out: { shape: [], server: [] }, pings: [], heard: [], moved: 0 };
  let w = null;
  try {
    await pageReady(s);
    await overWorkArea(s);
    await holdStill(s);
    const first = await standing(s);
    const win = mainXWindow();
    // The bot's point and one beside it at the same height, clear of it by at least its width;
    // read again before each jump, in case the bot shifted (it reacts to the pointer).
    const spots = async () => {
      const now = await inPage(s, 'return { rect: ctx.botRect, x: ctx.pet.x };');
      if (now.x !== first.x) r.moved += 1;
      const [onX, onY] = botPoint(win, now.rect);
      return { onX, onY, offX: Math.max(10, Math.round(win.x + now.rect.x - Math.max(150, now.rect.w))) };
    };
    // When the page hears of each pointer position (the watch's "cursor" event, sent in the same
    // tick as its change of the input shape), looked at every few ms, on the wall clock.
    await inPage(s, `const heard = [];
      let lx = ctx.pointer.x, ly = ctx.pointer.y;
      window.__heard = heard;
      window.setInterval(() => {
        const p = ctx.pointer;
        if (p.x !== lx || p.y !== ly) { lx = p.x; ly = p.y; heard.push([Date.now(), lx, ly]); }
      }, 2);
      return true;`);
    const heardAfter = async (t, px, py) => {
      const list = await inPage(s, 'const h = window.__heard.splice(0); return h;');
      const hit = list.find(([at, hx, hy]) => hx === px - win.x && hy === py - win.y && at >= t.arrival - 2);
      return hit && t.arrival > 0 ? Math.max(0, hit[0] - t.arrival) : -1;
    };
    w = watcher(win.id);
    let at = await spots();
    movePointer(at.offX, at.onY);
    await sleep(1500);
    for (let i = 0; i < TRIES; i++) {
      // A rest of 0.2–0.7 s before each jump (a fixed spread, the same in every run).
      await sleep(200 + ((i * 137) % 500));
      at = await spots();
      const on = await w.try('in', at.onX, at.onY);
      r.pings.push(await w.ping());
      r.heard.push(await heardAfter(on, at.onX, at.onY));
      await sleep(200 + ((i * 211 + 250) % 500));
      const off = await w.try('out', at.offX, at.onY);
      r.pings.push(await w.ping());
      r.heard.push(await heardAfter(off, at.offX, at.onY));
      for (const [want, t] of [['in', on], ['out', off]]) {
        r[want].shape.push(t.shape);
        r[want].server.push(t.server);
      }
    }
  } finally {
    w?.stop();
    await s.close();
  }
  return r;
}

function report(name, r, tick) {
  const T = tick ?? 30;
  console.log(`  ${name}${r.moved ? ` (the bot stood elsewhere than at first before ${r.moved} of the jumps; each jump aims at where it stands)` : ''}`);
  console.log(`    ${''.padEnd(46)} ${'p50 ms'.padStart(8)} ${'p99 ms'.padStart(8)} ${'p50 tk'.padStart(7)} ${'p99 tk'.padStart(7)} ${'never'.padStart(6)}`);
  const rows = [
    ['onto the bot: input shape holds the point', r.in.shape],
    ['onto the bot: the X server gives it the click', r.in.server],
    ['off the bot: input shape lets the point go', r.out.shape],
    ['off the bot: the X server gives the desktop it', r.out.server],
    ['the page hears of the pointer (watch tick)', r.heard],
    ["app's GTK main thread answers a ping", r.pings],
  ];
  for (const [row, v] of rows) {
    const ok = v.filter((t) => t >= 0);
    const p50 = pct(ok, 0.5), p99 = pct(ok, 0.99);
    console.log(`    ${row.padEnd(46)} ${f(p50).padStart(8)} ${f(p99).padStart(8)} ${f(p50 / T, 2).padStart(7)} ${f(p99 / T, 2).padStart(7)}`
      + ` ${String(v.length - ok.length).padStart(6)}`);
  }
  for (const want of ['in', 'out']) {
    const v = r[want].server;
    const never = v.filter((t) => t < 0).length;
    const p99 = never ? Infinity : pct(v, 0.99);
    console.log(`    ${want === 'in' ? 'onto' : 'off'} the bot, where a press goes: p99 ${never ? `over 5 s (${never} never)` : `${f(p99 / T, 2)} ticks`}`
      + ` (goal <= ${GOAL_TICKS} ticks: ${p99 / T <= GOAL_TICKS ? 'met' : 'missed'})`);
  }
}

const tick = watchTick();
// Without a compositor the window's drawn shape is the bot's regions, which bounds the input
// shape as well; with one, the window is drawn whole and the input shape alone decides.
// The quick mode only checks that it runs: the round with the compositor, which most desktops have.
const bare = quick ? null : await round();
const compositor = spawn('/usr/bin/xcompmgr', [], { stdio: 'ignore' });
let composited;
try {
  await sleep(1000);
  composited = await round();
} finally {
  compositor.kill();
}
console.log(`pointer onto the standing bot and off it, ${TRIES} tries each; ms from the pointer's arrival at the X server;`
  + ` cursor watch tick ${tick ?? '30 (not found in src/covers/watch.cpp)'} ms (tk: ticks)`);
if (bare) report('no compositor', bare, tick);
report('xcompmgr running', composited, tick);
