// The TV's cost in the real app: the whole app's CPU (every process, from /proc) over an idle
// stretch with the room's TV on the fish tank, beside the same stretch of the same page with the
// TV off, as a ratio. The TV stands in a room of its own (nothing else out), shown, with the bot's
// idle life held, so the two stretches differ by the TV's drawing only.
//   QUORINS_BENCH_QUICK=1 node bench/room-life.mjs   (short stretches; checks that it runs)
import { removeDir, tempDir } from '../tests/e2e/webdriver.mjs';
import { cpuOver, inPage, readyApp, sleep, storeRoom, until } from '../tests/e2e/helpers.mjs';

const quick = !!process.env.QUORINS_BENCH_QUICK;
const CPU_MS = quick ? 3000 : 60000;
const SETTLE_MS = quick ? 500 : 3000;
const TV = 'o:tv';

const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

/** A room with only the TV out, standing on the floor. */
function fixture(now) {
  return {
    v: 1, at: now, it: { [TV]: { k: 'obj', o: 'tv', t: now, bx: { in: 0, m: now } } },
    lay: { desk: { [TV]: { x: 0.5, p: 1, m: now, b: 'y' } }, phone: {} }, gr: {}, lk: {}, bk: {}, mk: {}, dv: {},
  };
}

/** Whether the TV's canvas in the room holds a picture (any pixel drawn). */
const drawn = (s) => inPage(s, `const c = ctx.room.thingEl(args[0])?.querySelector('canvas.tv-canvas');
  if (!c || !(c.width > 1) || !(c.height > 1)) return false;
  const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  for (let i = 3; i < px.length; i += 4) if (px[i] !== 0) return true;
  return false;`, TV);

const home = tempDir();
let s = null;
try {
  // The room written to the store, then read back by a new start as any stored room is; the TV off.
  s = await readyApp({ dataHome: home });
  await storeRoom(s, home, fixture, { tvOn: 'no', tvCh: 'fish' });
  await s.close();
  s = await readyApp({ dataHome: home, still: true, room: true });
  await until(() => inPage(s, `const r = ctx.room; const n = r.thingEl(args[0]);
    return r.ready() && !r.away && r.isShown(args[0]) && !!n && !n.matches('.waiting, .carrying');`, TV), 'the TV in the room', 60000);

  // The bot never turns it on by itself meanwhile: its watches for the day are used up.
  await inPage(s, `const d = new Date(ctx.clock.now()); const two = (n) => String(n).padStart(2, '0');
    ctx.store.set('tvDay', d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate())); ctx.store.set('tvN', '99');
    ctx.room.tv.setTv(true, 'fish'); return true;`);
  await until(() => drawn(s), 'the fish on the TV', 30000);
  await sleep(SETTLE_MS);
  const onCpu = await cpuOver(CPU_MS);

  await inPage(s, 'ctx.room.tv.setTv(false); return true;');
  await until(async () => !(await drawn(s)) && !(await inPage(s, 'return ctx.room.tv.on();')), 'the TV off and cleared', 30000);
  await sleep(SETTLE_MS);
  const offCpu = await cpuOver(CPU_MS);

  console.log(`whole-app CPU with the TV on (fish tank): ${f(onCpu * 100, 1)} % of a core; TV off: ${f(offCpu * 100, 1)} %; ratio ${f(onCpu / offCpu)}x over ${f(CPU_MS / 1000, 0)} s each`);
} finally {
  await s?.close();
  await removeDir(home);
}
