// Frame time while idle, in the real app beside the bare window's minimal scene
// (bench/bare_window.h), both timed by the same code (`recorder` below): each animation-frame
// callback that issues draw calls counts from its start until gl.finish() returns, so the work in
// the callback and the GL work it submitted (software GL draws on the CPU). Callbacks that draw
// nothing are counted apart. The app's bot stands on its floor, first with its idle life held
// (it only breathes and blinks), then with its idle life running; the bare window draws every
// frame. Also: where the app's frame goes (the Pet's update and the whole stage draw per frame of
// the loop; the renderer's own JS and GL calls and the GL work at finish per drawn frame), and
// draw calls a frame. The web view's clock counts whole milliseconds.
//   bench/frames/run.sh   (QUORINS_BENCH_QUICK=1: short stretches; checks that it runs)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp } from '../../tests/e2e/webdriver.mjs';
import { holdStill, inPage, overWorkArea, pageReady, sleep, standing } from '../../tests/e2e/helpers.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const quick = !!process.env.QUORINS_BENCH_QUICK;
const STRETCH_MS = quick ? 2000 : 20000;
const SETTLE_MS = quick ? 1500 : 4000;
const GOAL_P99 = 1.5;

/**
 * Times a page's frames (runs inside the page; sent as source to both pages). watchGl(gl) counts
 * the draw calls made on gl; wrap(fn, glOf) is fn as an animation-frame callback that, while on,
 * records its time through gl.finish() when it drew, else its time alone.
 */
function recorder(win) {
  const rec = { spent: [], finish: [], at: [], calls: [], idle: [], on: false, since: 0, until: 0 };
  let calls = 0;
  function watchGl(gl) {
    for (const name of ['drawElements', 'drawArrays', 'drawElementsInstanced', 'drawArraysInstanced', 'drawRangeElements']) {
      const own = gl[name];
      if (typeof own === 'function') gl[name] = (...a) => { calls += 1; return own.apply(gl, a); };
    }
  }
  function wrap(fn, glOf) {
    return (t) => {
      const a = win.performance.now();
      const before = calls;
      try {
        return fn(t);
      } finally {
        if (rec.on) {
          if (calls !== before) {
            const b = win.performance.now();
            glOf()?.finish();
            const c = win.performance.now();
            rec.spent.push(c - a);
            rec.finish.push(c - b);
            rec.at.push(t);
            rec.calls.push(calls - before);
          } else {
            rec.idle.push(win.performance.now() - a);
          }
        }
      }
    };
  }
  return {
    rec,
    watchGl,
    wrap,
    start() { Object.assign(rec, { spent: [], finish: [], at: [], calls: [], idle: [], on: true, since: win.performance.now() }); },
    take() { rec.on = false; rec.until = win.performance.now(); return rec; },
  };
}

// The same recorder in the bare window's page, set up before the page's own script: it takes the
// page's WebGL context and animation frames, and posts what it recorded once.
const bareScript = `(() => {
  const R = (${recorder.toString()})(window);
  let gl = null;
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (...a) {
    const c = getContext.apply(this, a);
    if (c && !gl && /^webgl/.test(String(a[0]))) { gl = c; R.watchGl(c); }
    return c;
  };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => raf(R.wrap(fn, () => gl));
  setTimeout(() => {
    R.start();
    setTimeout(() => window.webkit.messageHandlers.bench.postMessage(JSON.stringify(R.take())), ${STRETCH_MS});
  }, ${SETTLE_MS});
})();`;

const pct = (xs, p) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor(p * v.length))] : NaN;
};
const sum = (xs) => xs.reduce((a, b) => a + b, 0);
const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

function bareFrames() {
  const dir = mkdtempSync(join(tmpdir(), 'quorins-bench-frames-'));
  try {
    const file = join(dir, 'record.js');
    writeFileSync(file, bareScript);
    const out = execFileSync(join(root, 'build', 'bench', 'bench_frames'), [file], {
      encoding: 'utf8', timeout: SETTLE_MS + STRETCH_MS + 60000, stdio: ['ignore', 'pipe', 'ignore'],
    });
    return JSON.parse(out.trim().split('\n').pop());
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** The app's frames over one stretch, with where each drawn frame's time went. */
async function appFrames(s) {
  await inPage(s, 'window.__frames.start(); window.__parts.on = true; return true;');
  await sleep(STRETCH_MS);
  return inPage(s, `const rec = window.__frames.take();
    const parts = window.__parts; parts.on = false;
    const out = { ...rec, update: parts.update, stage: parts.stage, render: parts.render };
    parts.update = []; parts.stage = []; parts.render = [];
    return out;`);
}

function line(name, r) {
  const secs = (r.until - r.since) / 1000;
  return `  ${name.padEnd(26)} ${f(pct(r.spent, 0.5)).padStart(8)} ${f(pct(r.spent, 0.99)).padStart(8)}`
    + ` ${f(pct(r.finish, 0.5)).padStart(8)} ${f(r.spent.length / secs, 1).padStart(8)}`
    + ` ${f(pct(r.calls, 0.5), 0).padStart(6)} ${f((sum(r.spent) + sum(r.idle)) / secs, 1).padStart(9)}`
    + ` ${String(r.idle.length).padStart(7)}`;
}

const s = await startApp();
let held, living;
try {
  await pageReady(s);
  await overWorkArea(s);
  await standing(s);
  const life = await inPage(s, 'return { timer: ctx.pet.timer, sleepAfter: ctx.pet.sleepAfter };');
  await holdStill(s);
  const ok = await inPage(s, `if (!ctx.renderer || ctx.renderer.none) return false;
    const R = (${recorder.toString()})(window);
    const gl = ctx.renderer.getContext();
    R.watchGl(gl);
    const raf = ctx.timers.raf;
    ctx.timers.raf = (fn) => raf(R.wrap(fn, () => gl));
    window.__frames = R;
    // Where a drawn frame goes: the Pet's update, the whole stage draw and the renderer's call.
    const parts = { on: false, update: [], stage: [], render: [] };
    const timed = (obj, name, into) => {
      const own = obj[name].bind(obj);
      obj[name] = (...a) => {
        if (!parts.on) return own(...a);
        const t = performance.now();
        try { return own(...a); } finally { parts[into].push(performance.now() - t); }
      };
    };
    timed(ctx.pet, 'update', 'update');
    timed(ctx, 'drawStage', 'stage');
    timed(ctx.renderer, 'render', 'render');
    window.__parts = parts;
    return true;`);
  if (!ok) throw new Error('the app draws no WebGL');
  await sleep(SETTLE_MS);
  await standing(s);
  held = await appFrames(s);
  await inPage(s, 'ctx.pet.timer = Math.min(ctx.pet.timer, 2); ctx.pet.sleepAfter = args[0].sleepAfter; return true;', life);
  living = await appFrames(s);
} finally {
  await s.close();
}
const bare = bareFrames();

console.log(`frame time while idle: callbacks that draw, from their start through gl.finish() (ms); ${STRETCH_MS / 1000} s each`);
console.log(`  ${''.padEnd(26)} ${'p50'.padStart(8)} ${'p99'.padStart(8)} ${'finish50'.padStart(8)} ${'drawn/s'.padStart(8)} ${'calls'.padStart(6)} ${'busy ms/s'.padStart(9)} ${'no-draw'.padStart(7)}`);
console.log(line('app, idle life held', held));
console.log(line('app, idle life running', living));
console.log(line('bare window', bare));
for (const [name, r] of [['idle life held', held], ['idle life running', living]]) {
  const p50 = pct(r.spent, 0.5) / pct(bare.spent, 0.5), p99 = pct(r.spent, 0.99) / pct(bare.spent, 0.99);
  console.log(`  ratio app (${name}) / bare: p50 ${f(p50)}x, p99 ${f(p99)}x (goal p99 <= ${GOAL_P99}x: ${p99 <= GOAL_P99 ? 'met' : 'missed'})`);
}
for (const [name, r] of [['idle life held', held], ['idle life running', living]]) {
  console.log(`  where the app's frame goes, ${name} (p50 ms): Pet update ${f(pct(r.update, 0.5))} and stage draw`
    + ` ${f(pct(r.stage, 0.5))} per frame of the loop, renderer ${f(pct(r.render, 0.5))} and GL work at finish`
    + ` ${f(pct(r.finish, 0.5))} per drawn frame`);
}
