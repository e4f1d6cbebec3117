// The pins window's cost in the real app: one synchronisation with three room things kept in front
// while the main window stays behind (the copies built, sent as "pins", cleaned and put in by the
// pins page, to its next animation frame), beside a bare emitTo of the same text from the same
// page to the same window (to its next animation frame there), as a ratio. Both times are read
// on the one wall clock the two pages share (performance.timeOrigin + performance.now()). A second
// row does the same with the room's TV on (its fish tank playing) as one of the three front things,
// so every synchronisation carries its screen's latest picture.
//   QUORINS_BENCH_QUICK=1 node bench/pins.mjs   (a few rounds; checks that it runs)
import { removeDir, shellModule, tempDir } from '../tests/e2e/webdriver.mjs';
import { booted, inPage, percentile as pct, readyApp, sleep, storeRoom, until } from '../tests/e2e/helpers.mjs';

const quick = !!process.env.QUORINS_BENCH_QUICK;
const ROUNDS = quick ? 5 : 80;
const FRONT = ['o:desklamp', 'o:plant', 'g:four'];
const FRONT_TV = ['o:desklamp', 'o:plant', 'o:tv'];

const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

/** A room with the four things out and pinned where they stand. */
function fixture(now) {
  const it = {
    'o:desklamp': { k: 'obj', o: 'desklamp' }, 'o:plant': { k: 'obj', o: 'plant' }, 'g:four': { k: 'game', o: 'four' },
    'o:tv': { k: 'obj', o: 'tv' },
  };
  const desk = {};
  Object.keys(it).forEach((id, i) => {
    it[id] = { ...it[id], t: now - i * 1000, bx: { in: 0, m: now } };
    desk[id] = { x: 0.2 + i * 0.2, p: 1, m: now, b: 'y' };
  });
  return { v: 1, at: now, it, lay: { desk, phone: {} }, gr: {}, lk: {}, bk: {}, mk: {}, dv: {} };
}

// In the pins page: after each change of its room's copies, and after each bare "pins-bench-bare"
// event, the time of its next animation frame goes back to main as "pins-bench". The bare event
// changes one tiny dot's opacity, so that a frame is due there too (a page that shows no change
// gets its frames late).
const WATCH = `const ev = await import(arguments[0]);
  const now = () => performance.timeOrigin + performance.now();
  const back = (kind) => requestAnimationFrame(() => { ev.emitTo('main', 'pins-bench', JSON.stringify({ kind, t: now() })); });
  const room = document.querySelector('#ui').firstElementChild;
  const dot = document.createElement('i');
  dot.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; background: #000; opacity: .01';
  document.body.append(dot);
  new MutationObserver(() => back('sync')).observe(room, { childList: true });
  await ev.listen('pins-bench-bare', () => { dot.style.opacity = dot.style.opacity === '0.01' ? '0.02' : '0.01'; back('bare'); });
  return true;`;

// In main: rounds of a bare emitTo of the last payload's text and a forced synchronisation, each
// timed from its start to the pins page's frame.
const ROUNDS_JS = `const now = () => performance.timeOrigin + performance.now();
  let waiting = null;
  const off = await ctx.listen('pins-bench', (e) => { const m = JSON.parse(e.payload); if (waiting && m.kind === waiting.kind) waiting.ok(m.t); });
  const next = (kind) => new Promise((ok, no) => {
    const timer = setTimeout(() => no(new Error('no ' + kind + ' frame from the pins window')), 5000);
    waiting = { kind, ok: (t) => { clearTimeout(timer); waiting = null; ok(t); } };
  });
  const out = { sync: [], bare: [], build: [], size: 0 };
  const text = ctx.room.syncFront(true);
  out.size = text.length;
  await new Promise((r) => setTimeout(r, 300));
  for (let i = 0; i < args[0]; i++) {
    let p = next('bare');
    let a = now();
    await ctx.emitTo('pins', 'pins-bench-bare', text);
    out.bare.push((await p) - a);
    p = next('sync');
    a = now();
    ctx.room.syncFront(true);
    out.build.push(now() - a);
    out.sync.push((await p) - a);
  }
  if (typeof off === 'function') off();
  return out;`;

const home = tempDir();
let s = null;
try {
  s = await readyApp({ dataHome: home });
  await storeRoom(s, home, fixture, { front: JSON.stringify(FRONT), ontop: 'behind', tvOn: 'no', tvCh: 'fish' });
  await s.close();
  s = await readyApp({ dataHome: home, still: true, room: true });
  await inPage(s, `ctx.store.set('ontop', 'behind'); return true;`);
  await until(() => inPage(s, `const r = ctx.room;
    return r.ready() && !r.away && r.element.querySelectorAll('.thing.in-front').length === 3;`), 'the three things in front', 60000);

  const main = await s.handle();
  await s.switchToLabel('pins', 30000);
  await booted(s);
  await s.until(`return document.querySelectorAll('#ui .thing').length === 3`, 30000);
  await s.execute(WATCH, shellModule('event'));
  await s.switchTo(main);
  await sleep(quick ? 300 : 2000);

  const row = (what, r) => {
    const [sm, bm] = [pct(r.sync, 0.5), pct(r.bare, 0.5)];
    console.log(`pins sync of ${what} (${r.size} characters), build to the pins page's next frame: median ${f(sm)} ms, p90 ${f(pct(r.sync, 0.9))} ms (building ${f(pct(r.build, 0.5))} ms) over ${r.sync.length}; a bare emitTo of the same text to the next frame there: median ${f(bm)} ms, p90 ${f(pct(r.bare, 0.9))} ms; ratio median ${f(sm / bm)}x`);
  };
  row(`${FRONT.length} things`, await inPage(s, ROUNDS_JS, ROUNDS));

  // The TV on and among the three: its copy carries a picture of its screen.
  await inPage(s, `ctx.room.tv.setTv(true, 'fish'); ctx.store.set('front', args[0]); ctx.room.syncFront(true); return true;`,
    JSON.stringify(FRONT_TV));
  await until(() => inPage(s, `const r = ctx.room;
    return r.tv.on() && args[0].every((id) => r.thingEl(id)?.classList.contains('in-front'));`, FRONT_TV), 'the TV on, in front', 30000);
  await s.switchToLabel('pins', 30000);
  await s.until(`return document.querySelectorAll('#ui .thing').length === 3
    && !!document.querySelector('#ui .thing img.tv-canvas[src^="data:image/jpeg"]')`, 30000);
  await s.switchTo(main);
  await sleep(quick ? 300 : 2000);
  row(`${FRONT_TV.length} things, one a running TV`, await inPage(s, ROUNDS_JS, ROUNDS));
} finally {
  await s?.close();
  await removeDir(home);
}
