// Files between devices and the phone backup's gallery, each figure beside its bare floor in the
// same run, as a ratio:
//   - a file sent from one pipe to another (createPipe on real timers, Web Crypto from node)
//     through the fake relay's pipe line (tests/fakes/relay.mjs, real sockets on loopback): the
//     offer and answer, every 64 KiB piece sealed, windowed and written into a sink, beside the
//     same bytes streamed in 64 KiB frames from one bare socket to another on a pipe line of the
//     same relay.
//   - the backups gallery: a month of 300 photos opened, until every tile in view shows its
//     thumbnail, beside fetching, decoding and drawing the same files with nothing around it.
//   QUORINS_BENCH_QUICK=1 node bench/pipe.mjs   (small sizes, one round; checks that it runs)
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { WebSocket } from 'ws';
import { startRelay } from '../tests/fakes/relay.mjs';
import { createPipe, PIECE } from '../web/js/friends/pipe.js';
import { b64, deriveKey } from '../web/js/friends/seal.js';
import { removeDir, startApp, tempDir } from '../tests/e2e/webdriver.mjs';
import { inPage, pageReady, until } from '../tests/e2e/helpers.mjs';

const quick = !!process.env.QUORINS_BENCH_QUICK;

const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const now = () => performance.now();
const timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id),
};

/** A store in memory with the page store's get and set. */
function memoryStore() {
  const m = new Map();
  return { get: (k) => m.get(k) ?? null, set: (k, v) => { m.set(k, String(v)); } };
}

/** A sink that checks each piece lands where the last ended and keeps only the count. */
function countingSink() {
  const sink = {
    max: 64_000_000_000,
    got: 0,
    open() {
      sink.got = 0;
      return {
        have: 0,
        async write(bytes, at) {
          if (at !== sink.got) throw new Error(`a piece at ${at}, ${sink.got} expected`);
          sink.got += bytes.length;
        },
        async done() { return 'counted'; },
      };
    },
  };
  return sink;
}

/** Two pipes of one account on the relay, their own-device values passed straight across. */
function pipePair(relay) {
  const lock = b64(randomBytes(32));
  const key = randomBytes(24).toString('hex');
  const ends = {};
  const make = (other, sink) => createPipe({
    store: memoryStore(),
    name: 'Linux computer',
    post: async (v) => { const copy = JSON.parse(JSON.stringify(v)); setImmediate(() => ends[other].on(copy)); return true; },
    keyFor: (purpose) => deriveKey(lock, purpose),
    subtle: globalThis.crypto.subtle,
    randomBytes: (n) => globalThis.crypto.getRandomValues(new Uint8Array(n)),
    clock: { now: () => Date.now() },
    timers,
    openSocket: (url) => new WebSocket(url),
    relayUrl: relay.url,
    relayKey: () => key,
    sink: () => sink,
    status: () => {},
  });
  const sink = countingSink();
  ends.a = make('b', countingSink());
  ends.b = make('a', sink);
  return { a: ends.a, b: ends.b, sink, key };
}

/** The same bytes in 64 KiB frames from one bare socket to the other on a relay pipe line. */
async function bareStream(relay, key, bytes) {
  const id = randomBytes(18).toString('base64url');
  const open = async () => {
    const ws = new WebSocket(`${relay.url}/pipe?c=${id}`);
    const joined = new Promise((resolve) => ws.on('message', (d, binary) => { if (!binary && String(d).includes('joined')) resolve(); }));
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    ws.send(JSON.stringify({ key }));
    return { ws, joined };
  };
  const x = await open();
  const y = await open();
  await Promise.all([x.joined, y.joined]);
  let got = 0;
  const all = new Promise((resolve) => y.ws.on('message', (d, binary) => { if (binary && (got += d.length) >= bytes.length) resolve(); }));
  const t0 = now();
  for (let at = 0; at < bytes.length; at += PIECE) x.ws.send(bytes.subarray(at, at + PIECE));
  await all;
  const t = now() - t0;
  x.ws.close();
  y.ws.close();
  return t;
}

/** A file of `mib` MiB from one own device to the other, beside the bare stream; prints the ratio. */
export async function pipeRatio(relay, { mib = quick ? 2 : 64, rounds = quick ? 1 : 3 } = {}) {
  const bytes = randomBytes(mib << 20);
  const file = new Blob([bytes]);
  const { a, b, sink, key } = pipePair(relay);
  const to = { id: b.me, name: 'Linux computer' };
  const piped = async () => {
    const t0 = now();
    await a.send(file, to);
    const t = now() - t0;
    if (sink.got !== bytes.length) throw new Error('the file did not arrive whole');
    relay.pipes.length = 0;
    return t;
  };
  const bare = () => bareStream(relay, key, bytes).then((t) => { relay.pipes.length = 0; return t; });
  const sent = [];
  const floor = [];
  // Interleaved, each in turn first, so that a busy moment weighs on both alike.
  for (let i = 0; i < rounds; i++) {
    if (i % 2) { sent.push(await piped()); floor.push(await bare()); } else { floor.push(await bare()); sent.push(await piped()); }
  }
  const rate = (ms) => `${f(mib / (ms / 1000), 0)} MiB/s`;
  const ms = median(sent);
  const mf = median(floor);
  console.log(`${mib} MiB through the device pipe (offer, ${Math.ceil(bytes.length / PIECE)} sealed pieces, window, sink): median ${f(ms, 0)} ms (${rate(ms)}) over ${sent.length}; `
    + `bare stream of the same bytes socket to socket on a pipe line: median ${f(mf, 0)} ms (${rate(mf)}); ratio (time) ${f(ms / mf)}x`);
}


/**
 * The gallery's month of photos: from the click on the month to every tile in view showing its
 * thumbnail, beside a bare fetch, decode and draw of the same files (all at once) in the same page.
 */
async function galleryRatio() {
  const count = quick ? 40 : 300;
  const [w, h] = quick ? [800, 600] : [4000, 3000];
  const home = tempDir('quorins-bench-gallery-');
  const month = join(home, 'home', 'Pictures', 'Quorins', 'Phone', '2024', '07');
  mkdirSync(month, { recursive: true });
  // A few different pictures, each copied many times: every path is a file of its own to decode.
  const kinds = ['#3EF2E0', '#FFD23F', '#FF6B6B', '#8B5CF6'].map((c, i) => {
    const file = join(home, `src${i}.jpg`);
    execFileSync('convert', ['-size', `${w}x${h}`, `gradient:${c}-#14182B`, '-quality', '90', file]);
    return file;
  });
  for (let i = 0; i < count; i++) copyFileSync(kinds[i % kinds.length], join(month, `IMG_202407${String(i).padStart(4, '0')}.jpg`));

  const s = await startApp({ dataHome: home });
  try {
    await pageReady(s);
    await inPage(s, 'ctx.openBackupCard(); return true;');
    await until(() => inPage(s, 'return !!document.querySelector(\'.card.backups [data-ym="2024/07"]\');'), 'the month on the card', 30000);
    // In view: the tiles whose box meets the scroller's once the grid is drawn.
    const tiles = await inPage(s, `const a = performance.now();
      document.querySelector('.card.backups [data-ym="2024/07"]').click();
      const inView = () => {
        const scroll = document.querySelector('.card.backups .bkg-grid')?.closest('.bkg-scroll');
        if (!scroll) return null;
        const box = scroll.getBoundingClientRect();
        return [...scroll.querySelectorAll('.bkg-tile')].filter((t) => {
          const r = t.getBoundingClientRect();
          return r.bottom > box.top && r.top < box.bottom;
        });
      };
      for (;;) {
        const list = inView();
        if (list && list.length && list.every((t) => t.querySelector('img')?.complete)) {
          return { ms: performance.now() - a, paths: list.map((t) => t.dataset.p) };
        }
        await new Promise((r) => requestAnimationFrame(r));
      }`);
    const bare = await inPage(s, `const paths = args[0];
      const a = performance.now();
      await Promise.all(paths.map(async (p) => {
        const blob = await (await fetch(ctx.convertFileSrc(p))).blob();
        const bmp = await createImageBitmap(blob);
        const c = document.createElement('canvas');
        c.width = bmp.width; c.height = bmp.height;
        c.getContext('2d').drawImage(bmp, 0, 0);
        bmp.close();
      }));
      return performance.now() - a;`, tiles.paths);
    console.log(`a month of ${count} photos (${w}×${h}) opened to its ${tiles.paths.length} tiles in view showing: ${f(tiles.ms, 0)} ms; `
      + `a bare fetch, decode and draw of the same files: ${f(bare, 0)} ms; ratio ${f(tiles.ms / bare)}x`);
  } finally {
    await s.close();
    await removeDir(home);
  }
}

const relay = await startRelay();
try {
  await pipeRatio(relay);
} finally {
  await relay.stop();
}
await galleryRatio();
