// The sticker pack's cost in the real app: the whole pack drawn as the Stickers card draws it (26
// still stickers encoded as WebP within their limit, 4 moving ones as an animated WebP and a GIF)
// beside the same stickers and frames rendered, decorated and bordered the same way but each
// picture encoded as a PNG by the canvas, as a ratio; the still and the moving stickers also
// apart. Both drawings run the page's own drawPack in the main window, one after the other in
// each round, with the bot's idle life held.
//   QUORINS_BENCH_QUICK=1 node bench/stickers.mjs   (one round of 4 still and 1 moving sticker; checks that it runs)
import { startApp } from '../tests/e2e/webdriver.mjs';
import { holdStill, inPage, inPageJob, pageReady, until } from '../tests/e2e/helpers.mjs';

const quick = !!process.env.QUORINS_BENCH_QUICK;
const ROUNDS = quick ? 1 : 3;
const SIZE = quick ? { still: 4, moving: 1 } : { still: 26, moving: 4 };

const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : NaN;
};
const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

// In the page: one pack drawn with the page's WebP encoder ("webp") or with PNG only ("png");
// answers the time of the whole pack, of its still and of its moving stickers (from the end of the
// sticker before), and the bytes made.
const DRAW = `const [how, first] = args;
  const { drawPack, createWebp } = page.make;
  const now = () => performance.now();
  const png = (c) => new Promise((ok, no) => c.toBlob((b) => (b ? ok(b) : no(new Error('no png'))), 'image/png'));
  const pngs = async (frames) => new Blob(await Promise.all(frames.map(png)), { type: 'image/png' });
  const encoder = how === 'webp' ? window.__stickerWebp : {
    ready: async () => true,
    stillWebp: (canvas) => png(canvas),
    movingWebp: (frames) => pngs(frames),
  };
  const extra = how === 'webp' ? { first } : { first, makeGif: (frames) => pngs(frames) };
  const worn = ctx.looks?.wearing?.() ?? {};
  const bot = {
    kind: ctx.botKey(), look: ctx.cond?.look ?? {}, wear: worn && typeof worn === 'object' ? worn : {},
    stage: Number.isInteger(ctx.botModel?.stage) ? ctx.botModel.stage : 0, name: ctx.bot?.name || 'Bot',
  };
  const out = { still: 0, moving: 0, stills: 0, movings: 0, bytes: 0 };
  const start = now();
  let last = start;
  const pack = await drawPack(ctx, encoder, bot, (s) => {
    const t = now();
    if (s.moving) { out.moving += t - last; out.movings++; out.bytes += s.webp.size + s.gif.size; }
    else { out.still += t - last; out.stills++; out.bytes += s.webp.size; }
    last = t;
  }, extra);
  out.total = now() - start;
  out.tray = pack.tray?.size ?? 0;
  return out;`;

const s = await startApp();
try {
  await pageReady(s);
  await until(() => inPage(s, 'return !!ctx.stickers && !!page.make.drawPack && !!ctx.botKey;'), 'the stickers', 60000);
  await holdStill(s);
  // The WebP encoder is loaded once, as the page keeps it for every pack after the first.
  const ready = await inPageJob(s, `window.__stickerWebp = page.make.createWebp({ win: ctx.win });
    return !!(await window.__stickerWebp.ready());`, { what: 'the WebP encoder', ms: 120000 });
  if (!ready) throw new Error('the page has no WebP encoder');

  const runs = { webp: [], png: [] };
  for (let r = 0; r < ROUNDS; r++) {
    // The order turns each round, so neither side always runs on a warmer page.
    for (const how of r % 2 ? ['png', 'webp'] : ['webp', 'png']) {
      const got = await inPageJob(s, DRAW, { what: `a pack drawn with ${how}`, ms: 1800000 }, how, SIZE);
      if (got.stills !== SIZE.still || got.movings !== SIZE.moving) throw new Error(`a ${how} pack of ${got.stills} still and ${got.movings} moving stickers`);
      runs[how].push(got);
    }
  }
  await inPage(s, 'delete window.__stickerWebp; return true;');

  const m = (how, k) => median(runs[how].map((r) => r[k]));
  const line = (what, k) => `${what}: ${f(m('webp', k) / m('png', k))}x (${f(m('webp', k) / 1000, 1)} s vs ${f(m('png', k) / 1000, 1)} s)`;
  console.log(`the whole sticker pack drawn and encoded (WebP, GIF) beside the same stickers and frames with PNG only: `
    + `${line('pack', 'total')}; ${line(`${SIZE.still} still`, 'still')}; ${line(`${SIZE.moving} moving`, 'moving')}; `
    + `${f(m('webp', 'bytes') / 1e6)} MB vs ${f(m('png', 'bytes') / 1e6)} MB; medians of ${ROUNDS}`);
} finally {
  await s.close();
}
