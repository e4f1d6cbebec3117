// The bot's look in the real app's WebGL: every bot at every size drawn as the page draws it (the
// segment counts it chooses for that size, its materials' light baked) looks the same as drawn
// with the full counts and every material's full shading (pixels compared, each pair in one frame
// around the bot), and a deliberately coarse bot does not. So does every finish a look can have,
// and the textures' mipmaps as the page makes them.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { inPage, readyApp, until } from './helpers.mjs';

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

// In the page: pixels (bytes) as base64 text, the way they come back through WebDriver.
const BASE64 = `const base64 = (px) => {
  let bin = '';
  for (let i = 0; i < px.length; i += 8192) bin += String.fromCharCode(...px.subarray(i, i + 8192));
  return btoa(bin);
};`;

/**
 * One bot's picture from the page: {w, h, frame, pixels: Buffer (RGBA)}. opts: detail (else the
 * page's choice), frame, baked (false: full shading), look.
 */
async function picture(s, key, zoom, opts = {}) {
  const p = await inPage(s, `${BASE64} const [key, zoom, opts] = args;
    const p = page.make.botPicture(key, { zoom, ...opts });
    return { w: p.w, h: p.h, frame: p.frame, b64: base64(p.pixels) };`, key, zoom, opts);
  return { w: p.w, h: p.h, frame: p.frame, pixels: Buffer.from(p.b64, 'base64') };
}

/**
 * How two pictures of the same frame differ over the pixels either covers: the mean of each
 * pixel's largest channel step, the share of pixels stepping more than BIG_STEPS, and the largest.
 */
function difference(a, b) {
  assert.deepEqual([a.w, a.h], [b.w, b.h]);
  let covered = 0, sum = 0, big = 0, max = 0;
  for (let i = 0; i < a.pixels.length; i += 4) {
    if (a.pixels[i + 3] === 0 && b.pixels[i + 3] === 0) continue;
    covered += 1;
    let d = 0;
    for (let k = 0; k < 4; k++) d = Math.max(d, Math.abs(a.pixels[i + k] - b.pixels[i + k]));
    sum += d;
    max = Math.max(max, d);
    if (d > BIG_STEPS) big += 1;
  }
  assert.ok(covered > 500, 'the bot shows in the picture');
  return { mean: sum / covered, big: big / covered, max };
}

// One app for every check here, its bot held still.
let s = null;
before(async () => { if (!skip) s = await readyApp({ still: true }); });
after(async () => { await s?.close(); });

const alike = (d) => d.mean <= MEAN_STEPS && d.big <= BIG_SHARE;
const shown = (d) => `mean ${d.mean.toFixed(2)} steps, ${(d.big * 100).toFixed(2)} % far off`;

test('every bot at every size looks as with full detail, and a coarse bot does not', { skip }, async () => {
  for (const key of BOTS) {
    for (const [size, zoom] of SIZES) {
      const full = await picture(s, key, zoom, { detail: 1, baked: false });
      const chosen = await picture(s, key, zoom, { frame: full.frame });
      const coarse = await picture(s, key, zoom, { detail: COARSE, frame: full.frame });
      const same = difference(full, chosen), off = difference(full, coarse);
      assert.ok(alike(same), `${key} ${size} as the page draws it: ${shown(same)}`);
      assert.ok(!alike(off), `${key} ${size} drawn coarse passes for the same: ${shown(off)}`);
    }
  }
});

// Baked light against full shading where it differs most: the largest size, each finish (the
// glossy ones' highlights are small and sharp), a bot of each ornament with glowing parts.
const LOOKS = [
  ['pip', { finish: 'glossy' }], ['zap', { finish: 'chrome' }], ['juno', { finish: 'pearl', body: '#F2C14E' }],
  ['sprocket', { finish: 'metal' }], ['ziggy', { finish: 'matte', trim: '#FF4FA3' }], ['nori', { finish: 'soft', two: '#3A3F58' }],
];
/** The baked light strays from full shading only by its texture's steps: far below the detail's. */
const BAKED_MEAN_STEPS = 1.5;
const BAKED_BIG_SHARE = 0.005;

test('each finish drawn with baked light looks as with full shading', { skip }, async () => {
  for (const [key, look] of LOOKS) {
    const full = await picture(s, key, 1.7, { detail: 1, baked: false, look });
    const baked = await picture(s, key, 1.7, { detail: 1, frame: full.frame, look });
    const d = difference(full, baked);
    assert.ok(d.mean <= BAKED_MEAN_STEPS && d.big <= BAKED_BIG_SHARE, `${key} ${look.finish}: ${shown(d)}`);
  }
});

// The textures' mipmaps are made by the page, not by WebGL (whose first one for each texture is
// slow under software GL): the bot looks as with WebGL's own, most minified at the smallest size,
// and a bot whose textures have no mipmaps at all does not.
/** Channel steps by which a pixel may differ, on average and at most. */
const MIPS_MEAN_STEPS = 0.5;
const MIPS_MAX_STEPS = 8;

test("the textures' own mipmaps look as WebGL's, and none do not", { skip }, async () => {
  for (const key of BOTS) {
    for (const [size, zoom] of [SIZES[0], SIZES[SIZES.length - 1]]) {
      const gpu = await picture(s, key, zoom, { mips: 'gpu' });
      const own = await picture(s, key, zoom, { frame: gpu.frame });
      const d = difference(gpu, own);
      assert.ok(d.mean <= MIPS_MEAN_STEPS && d.max <= MIPS_MAX_STEPS, `${key} ${size}: mean ${d.mean.toFixed(2)} steps, at most ${d.max}`);
      if (size !== SIZES[0][0]) continue;
      const none = difference(gpu, await picture(s, key, zoom, { frame: gpu.frame, mips: 'none' }));
      assert.ok(none.big > 0, `${key} ${size} without mipmaps passes for the same: ${shown(none)}`);
    }
  }
});

// The stage's own bot: after a new look its meshes draw with light baked for that look (a material
// still to bake keeps its full shading meanwhile), the same as with every material's full shading.
// Both drawn by the stage's renderer in one task, the bot held still.
test('the stage draws its bot after a new look as with full shading', { skip }, async () => {
  const allBaked = (since) => until(() => inPage(s, `let all = ctx.drawnFrames > args[0];
    ctx.botModel.root.traverse((o) => { if (o.userData.bakedFrom && o.material === o.userData.bakedFrom) all = false; });
    return all;`, since), 'every marked mesh drawn with its baked light');
  await allBaked(0);
  // A new colour alone, then a new finish too.
  for (const look of [{ body: '#E0533D' }, { body: '#E0533D', finish: 'glossy' }]) {
    await allBaked(await inPage(s, 'ctx.botModel.setLook(args[0]); return ctx.drawnFrames;', look));
    const [baked, full] = await inPage(s, `${BASE64} const r = ctx.renderer, gl = r.getContext();
      const meshes = [];
      ctx.botModel.root.traverse((o) => { if (o.userData.bakedFrom) meshes.push(o); });
      const twins = meshes.map((o) => o.material);
      const read = () => {
        r.render(ctx.scene, ctx.camera);
        const w = gl.drawingBufferWidth, h = gl.drawingBufferHeight, px = new Uint8Array(w * h * 4);
        gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
        return { w, h, b64: base64(px) };
      };
      const baked = read();
      meshes.forEach((o) => { o.material = o.userData.bakedFrom; });
      const full = read();
      meshes.forEach((o, i) => { o.material = twins[i]; });
      return [baked, full];`);
    const pic = (p) => ({ w: p.w, h: p.h, pixels: Buffer.from(p.b64, 'base64') });
    const d = difference(pic(full), pic(baked));
    assert.ok(d.mean <= BAKED_MEAN_STEPS && d.big <= BAKED_BIG_SHARE, `the stage's bot in ${JSON.stringify(look)}: ${shown(d)}`);
  }
});
