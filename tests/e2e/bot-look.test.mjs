// The bot's look in the real app's WebGL: every bot at every size drawn with the segment counts
// the page chooses for that size looks the same as drawn with the full counts (pixels compared,
// each pair in one frame around the bot), and a deliberately coarse bot does not.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { inPage, readyApp } from './helpers.mjs';

const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs the X session of tests/e2e/session.sh';

const BOTS = ['pip', 'zap', 'juno', 'sprocket', 'ziggy', 'nori'];
const SIZES = [['Mini', 0.5], ['Small', 0.75], ['Medium', 1], ['Large', 1.3], ['Extra large', 1.7]];
/** A share of the full segment counts far below any the page chooses: facets show. */
const COARSE = 0.2;

/** Channel steps by which one pixel may differ on average (edges without multisampling flicker). */
const MEAN_STEPS = 8;
/** Share of the bot's pixels that may differ by more than BIG_STEPS in some channel. */
const BIG_SHARE = 0.03;
const BIG_STEPS = 32;

/** One bot's picture from the page: {w, h, frame, pixels: Buffer (RGBA)}. */
async function picture(s, key, zoom, detail = null, frame = null) {
  const p = await inPage(s, `const [key, zoom, detail, frame] = args;
    const p = page.make.botPicture(key, { zoom, detail: detail ?? undefined, frame: frame ?? undefined });
    let bin = '';
    for (let i = 0; i < p.pixels.length; i += 8192) bin += String.fromCharCode(...p.pixels.subarray(i, i + 8192));
    return { w: p.w, h: p.h, frame: p.frame, b64: btoa(bin) };`, key, zoom, detail, frame);
  return { w: p.w, h: p.h, frame: p.frame, pixels: Buffer.from(p.b64, 'base64') };
}

/**
 * How two pictures of the same frame differ over the pixels either covers: the mean of each
 * pixel's largest channel step, and the share of pixels stepping more than BIG_STEPS.
 */
function difference(a, b) {
  assert.deepEqual([a.w, a.h], [b.w, b.h]);
  let covered = 0, sum = 0, big = 0;
  for (let i = 0; i < a.pixels.length; i += 4) {
    if (a.pixels[i + 3] === 0 && b.pixels[i + 3] === 0) continue;
    covered += 1;
    let d = 0;
    for (let k = 0; k < 4; k++) d = Math.max(d, Math.abs(a.pixels[i + k] - b.pixels[i + k]));
    sum += d;
    if (d > BIG_STEPS) big += 1;
  }
  assert.ok(covered > 500, 'the bot shows in the picture');
  return { mean: sum / covered, big: big / covered };
}

const alike = (d) => d.mean <= MEAN_STEPS && d.big <= BIG_SHARE;
const shown = (d) => `mean ${d.mean.toFixed(2)} steps, ${(d.big * 100).toFixed(2)} % far off`;

test('every bot at every size looks as with full detail, and a coarse bot does not', { skip }, async () => {
  const s = await readyApp({ still: true });
  try {
    for (const key of BOTS) {
      for (const [size, zoom] of SIZES) {
        const full = await picture(s, key, zoom, 1);
        const chosen = await picture(s, key, zoom, null, full.frame);
        const coarse = await picture(s, key, zoom, COARSE, full.frame);
        const same = difference(full, chosen), off = difference(full, coarse);
        assert.ok(alike(same), `${key} ${size} as the page draws it: ${shown(same)}`);
        assert.ok(!alike(off), `${key} ${size} drawn coarse passes for the same: ${shown(off)}`);
      }
    }
  } finally {
    await s.close();
  }
});
