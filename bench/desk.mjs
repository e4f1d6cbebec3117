// The desk's cost in the real app: a stack of three notes dragged back and forth over 30 papers
// out on the screen (27 notes and the stack) and three day papers, one pointer move per animation
// frame through the desk's own handlers, the frame interval (median, p99) beside the page's bare
// animation-frame loop over as many frames at the same time, as a ratio.
//   QUORINS_BENCH_QUICK=1 node bench/desk.mjs   (a short drag; checks that it runs)
import { removeDir, tempDir } from '../tests/e2e/webdriver.mjs';
import { inPage, percentile as pct, readyApp, sleep, until } from '../tests/e2e/helpers.mjs';

const quick = !!process.env.QUORINS_BENCH_QUICK;
const FRAMES = quick ? 60 : 600;
const ROUNDS = quick ? 1 : 3;

const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

// In the page: n frame intervals of the animation-frame loop; with `drag`, the stack's paper is
// pressed first and each frame moves the pointer on (back and forth over the screen), then let go.
const LOOP = `window.__deskLoop = (n, drag) => new Promise((done) => {
  const out = [];
  let last = null;
  let i = 0;
  const node = drag ? document.querySelector('.desk-layer .sticky.stacked') : null;
  const r = node?.getBoundingClientRect();
  const at = r ? { x: r.left + r.width / 2, y: r.top + 30 } : null;
  const ev = (type, x, y) => new PointerEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true });
  if (node) node.querySelector('.note-text').dispatchEvent(ev('pointerdown', at.x, at.y));
  const step = (t) => {
    if (last !== null) out.push(t - last);
    last = t;
    if (node) {
      const k = (i % 240) / 240;
      const to = k < 0.5 ? k * 2 : 2 - k * 2;
      document.dispatchEvent(ev('pointermove', 40 + to * (innerWidth - 280), 60 + to * (innerHeight - 200)));
    }
    if (++i <= n) { requestAnimationFrame(step); return; }
    if (node) document.dispatchEvent(ev('pointerup', at.x, at.y));
    done(out);
  };
  requestAnimationFrame(step);
}); return true;`;

const home = tempDir();
let s = null;
try {
  s = await readyApp({ dataHome: home, still: true });
  // 27 notes and a stack of three out on the screen, three day papers.
  const made = await inPage(s, `const d = ctx.desk;
    for (const p of d.papers()) d.remove(p.id);
    const ids = [];
    for (let i = 0; i < 30; i++) {
      const p = d.put({ k: 'note', text: 'Note ' + i + ': ' + 'a few words on it '.repeat(6), color: ['yellow', 'pink', 'blue', 'green'][i % 4],
        out: true, x: 0.03 + (i % 6) * 0.15, y: 0.05 + Math.floor(i / 6) * 0.17 });
      ids.push(p.id);
    }
    d.model.stack(ids[28], ids[27]);
    d.model.stack(ids[29], ids[27]);
    d.redraw();
    for (let i = 0; i < 3; i++) ctx.days.addDay();
    return { papers: document.querySelectorAll('.desk-layer .sticky').length, days: document.querySelectorAll('.desk-layer .sticky.k-day').length };`);
  await until(() => inPage(s, 'return !!document.querySelector(".desk-layer .sticky.stacked");'), 'the stack drawn', 10000);
  await inPage(s, LOOP);
  await sleep(quick ? 500 : 3000);

  const dragged = [];
  const bare = [];
  // Started in the page and collected when done: a long loop outlasts one script call.
  const loop = async (drag) => {
    await inPage(s, 'window.__deskRun = null; window.__deskLoop(args[0], args[1]).then((out) => { window.__deskRun = out; }); return true;', FRAMES, drag);
    return until(() => inPage(s, 'return window.__deskRun;'), 'the frames', 600000);
  };
  for (let i = 0; i < ROUNDS; i++) {
    bare.push(...await loop(false));
    dragged.push(...await loop(true));
  }
  const held = await inPage(s, 'return !!document.querySelector(".desk-layer .sticky.held");');
  if (held) throw new Error('the stack was not let go');

  console.log(`dragging a stack of three over ${made.papers - 1} papers (${made.days} of them day papers): frame interval median ${f(pct(dragged, 0.5))} ms, p99 ${f(pct(dragged, 0.99))} ms over ${dragged.length}; bare animation-frame loop: median ${f(pct(bare, 0.5))} ms, p99 ${f(pct(bare, 0.99))} ms; ratio median ${f(pct(dragged, 0.5) / pct(bare, 0.5))}x, p99 ${f(pct(dragged, 0.99) / pct(bare, 0.99))}x`);
} finally {
  await s?.close();
  await removeDir(home);
}
