// The moving stickers' files, read back by the real tools: webpmux and webpinfo for the
// animated WebP (encoded by the real WebP encoder the page ships), gifsicle and Pillow for the
// GIF. And the cutting of still WebP files, the palette and the LZW coder at their edges.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { seededRandom } from './support/fakes.mjs';
import {
  buildAnimatedWebp, createWebp, loadWebpEncoder, STILL_LIMIT, webpFrameData,
} from '../../web/js/play/webp.js';
import { buildGif, gifIndices, gifPalette, lzwCodes, movingGif } from '../../web/js/play/gif.js';

const WASM = new URL('../../node_modules/@jsquash/webp/codec/enc/', import.meta.url);
const encoder = loadWebpEncoder((name) => readFileSync(new URL(name, WASM)));
const dir = mkdtempSync(join(tmpdir(), 'quorins-stickers-'));
test.after(() => rmSync(dir, { recursive: true, force: true }));

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });
function save(name, bytes) {
  const p = join(dir, name);
  writeFileSync(p, bytes);
  return p;
}

/** A canvas stand-in holding RGBA pixels drawn by fill(x, y) -> [r, g, b, a]. */
function pixelCanvas(width, height, fill) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) data.set(fill(x, y), (y * width + x) * 4);
  }
  return { width, height, getContext: () => ({ getImageData: () => ({ width, height, data }) }), data };
}

// A round sticker-like frame: a disc whose colour moves with k, see-through around it.
const discFrame = (k, size = 96) => pixelCanvas(size, size, (x, y) => {
  const inside = (x - size / 2) ** 2 + (y - size / 2) ** 2 < (size * 0.4) ** 2;
  return inside ? [(40 + k * 30) % 256, 120 + (x % 50), 200 - k * 10, 255] : [0, 0, 0, 0];
});

const blobBytes = async (b) => new Uint8Array(await b.arrayBuffer());

test('an animated WebP of encoded frames reads back as 70 ms frames, no blend, no dispose, looping, with alpha', async () => {
  const webp = createWebp({ encoder: await encoder });
  const frames = [0, 1, 2, 3].map((k) => discFrame(k));
  const blob = await webp.movingWebp(frames, 70, 400_000);
  assert.equal(blob.type, 'image/webp');
  const file = save('moving.webp', await blobBytes(blob));

  const mux = run('webpmux', ['-info', file]);
  assert.match(mux, /Canvas size: 96 x 96/);
  assert.match(mux, /Features present: animation transparency/);
  assert.match(mux, /Loop Count : 0/);
  assert.match(mux, /Number of frames: 4/);
  const rows = mux.split('\n').filter((l) => /^\s*\d+:/.test(l));
  assert.equal(rows.length, 4);
  for (const row of rows) {
    // No.: width height alpha x_offset y_offset duration dispose blend ...
    const [, w, h, alpha, x, y, ms, dispose, blend] = row.trim().split(/\s+/);
    assert.deepEqual([w, h, alpha, x, y, ms, dispose, blend], ['96', '96', 'yes', '0', '0', '70', 'none', 'no']);
  }
  const info = run('webpinfo', [file]);
  assert.match(info, /No error detected/);
  assert.match(info, /Alpha: 1/);
  assert.match(info, /Animation: 1/);
});

test('frame times: 70 ms stays 70 in the WebP and is 7 in the GIF; 5 ms becomes 8 and 2', async () => {
  const chunkOnly = webpFrameData(await (await encoder)(discFrame(0, 16).getContext().getImageData(), 80));
  for (const [ms, webpMs, gifDelay] of [[70, 70, 7], [90, 90, 9], [5, 8, 2], [14.6, 15, 2]]) {
    const file = save(`t${ms}.webp`, buildAnimatedWebp(16, 16, [chunkOnly, chunkOnly], ms));
    assert.match(run('webpmux', ['-info', file]), new RegExp(`\\s${webpMs}\\s+none\\s+no\\s`), `${ms} ms`);
    const gif = save(`t${ms}.gif`, buildGif(16, 16, [[255, 0, 0]], [new Uint8Array(256).fill(1)], ms));
    assert.match(run('gifsicle', ['-I', gif]), new RegExp(`delay ${(gifDelay / 100).toFixed(2)}s`), `${ms} ms`);
  }
});

test('a GIF of canvases loops forever, 7 hundredths a frame, disposal background, transparent 0', async () => {
  const frames = [0, 1, 2].map((k) => discFrame(k, 64));
  const file = save('moving.gif', await blobBytes(movingGif(frames, 70)));
  const info = run('gifsicle', ['-I', file]);
  assert.match(info, /3 images/);
  assert.match(info, /logical screen 64x64/);
  assert.match(info, /global color table \[256\]/);
  assert.match(info, /loop forever/);
  assert.equal(info.match(/transparent 0/g).length, 3);
  assert.equal(info.match(/disposal background delay 0\.07s/g).length, 3);
});

test('a noisy 320 x 320 frame runs the table full, clears, and Pillow decodes the same indices', () => {
  const random = seededRandom(41);
  const px = new Uint8ClampedArray(320 * 320 * 4);
  for (let i = 0; i < px.length; i += 4) {
    px.set([random() * 256, random() * 256, random() * 256, random() < 0.1 ? 0 : 255], i);
  }
  const palette = gifPalette([px]);
  assert.equal(palette.length, 255);
  const indices = gifIndices(px, palette);
  const codes = lzwCodes(indices);
  const clears = codes.filter((c) => c.code === 256);
  assert.ok(clears.length > 1, 'the table filled and was cleared');
  // After each clear after the first, codes are 9 bits again.
  const afterClear = codes.findIndex((c, i) => i > 0 && c.code === 256);
  assert.equal(codes[afterClear].bits, 12);
  assert.equal(codes[afterClear + 1].bits, 9);

  const gif = save('noisy.gif', buildGif(320, 320, palette, [indices], 70));
  const idx = save('noisy.idx', indices);
  const same = run('/usr/bin/python3', ['-c', `
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.mode, bytes(im.getdata()) == open(sys.argv[2], 'rb').read())
`, gif, idx]);
  assert.equal(same.trim(), 'P True');
});

test('palette edges: no opaque pixel gives an all-zero stream; one colour gives one entry', () => {
  const clear = pixelCanvas(8, 8, () => [200, 10, 10, 100]).data;
  assert.deepEqual(gifPalette([clear]), []);
  assert.ok(gifIndices(clear, []).every((i) => i === 0));

  const one = pixelCanvas(8, 8, (x) => (x < 4 ? [18, 52, 86, 255] : [0, 0, 0, 0])).data;
  const palette = gifPalette([one]);
  assert.deepEqual(palette, [[18, 52, 86]]);
  const indices = gifIndices(one, palette);
  assert.deepEqual([...indices.slice(0, 8)], [1, 1, 1, 1, 0, 0, 0, 0]);
  const table = buildGif(8, 8, palette, [indices], 70).subarray(13, 13 + 9);
  assert.deepEqual([...table], [0, 0, 0, 18, 52, 86, 0, 0, 0], 'entry 0 black, then the colour, then black');
});

test('the median cut splits the widest channel at half the pixels and colours a box by its pixels\' mean', () => {
  // Reds 100..103 share one 15-bit colour (4 pixels), 104 and 105 another (2), two blues a third (2).
  // Blue spans widest: the first cut keeps the 4 reds (half of 8), the second parts red from blue.
  const px = pixelCanvas(8, 1, (x) => (x < 6 ? [100 + x, 0, 0, 255] : [0, 0, 244 + x, 255])).data;
  const palette = gifPalette([px]);
  assert.deepEqual(palette, [[102, 0, 0], [105, 0, 0], [0, 0, 251]]);
  assert.deepEqual([...gifIndices(px, palette)], [1, 1, 1, 1, 2, 2, 3, 3]);
});

test('cutting a still WebP: padding of odd chunks kept, other chunks left out, bad files refused', () => {
  const riff = (chunks) => {
    const body = chunks.flatMap(([name, payload]) => {
      const len = payload.length;
      return [...name].map((c) => c.charCodeAt(0)).concat([len & 255, len >> 8 & 255, 0, 0], payload, len & 1 ? [0] : []);
    });
    const n = body.length + 4;
    return Uint8Array.from([82, 73, 70, 70, n & 255, n >> 8 & 255, 0, 0, 87, 69, 66, 80, ...body]);
  };
  const file = riff([['VP8X', Array(10).fill(0)], ['ALPH', [1, 2, 3]], ['EXIF', [9, 9]], ['VP8 ', [4, 5, 6, 7, 8]]]);
  assert.deepEqual([...webpFrameData(file)], [
    65, 76, 80, 72, 3, 0, 0, 0, 1, 2, 3, 0, // ALPH, length 3, padding byte
    86, 80, 56, 32, 5, 0, 0, 0, 4, 5, 6, 7, 8, 0, // "VP8 ", length 5, padding byte
  ]);
  // A chunk cut short at the end of the data is copied as far as it goes.
  assert.deepEqual([...webpFrameData(file.subarray(0, file.length - 3))].slice(-6), [0, 0, 0, 4, 5, 6]);
  assert.throws(() => webpFrameData(new Uint8Array(40)), /not webp/);
  assert.throws(() => webpFrameData(riff([['VP8X', Array(10).fill(0)]])), /no picture/);
});

test('a still sticker takes the first quality within the limit, else the last one', async () => {
  const real = await encoder;
  const asked = [];
  const webp = createWebp({ encoder: async (image, q) => { asked.push(q); return real(image, q); } });
  const noisy = pixelCanvas(128, 128, (x, y) => [(x * 7919 + y * 104729) % 256, (x * y) % 256, (x ^ y) * 2 % 256, 255]);
  const fits = await webp.stillWebp(noisy);
  assert.deepEqual(asked, [86], 'the first quality fits');
  assert.ok(fits.size <= STILL_LIMIT);
  asked.length = 0;
  const last = await webp.stillWebp(noisy, 10);
  assert.deepEqual(asked, [86, 78, 68, 56, 44]);
  assert.ok(last.size > 10, 'the last try is kept over the limit');
  const info = run('webpinfo', [save('still.webp', await blobBytes(last))]);
  assert.match(info, /No error detected/);
});

test('without an encoder there is no WebP', async () => {
  const webp = createWebp({ win: { fetch: async () => ({ ok: false }) } });
  assert.equal(await webp.stillWebp(discFrame(0, 8)), null);
  assert.equal(await webp.movingWebp([discFrame(0, 8)], 70), null);
});
