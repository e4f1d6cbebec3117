import { test } from 'node:test';
import assert from 'node:assert/strict';
import { canvasMips, halve, levelsBelow } from '../../web/js/bot/mips.js';
import { BotFace } from '../../web/js/bot/face.js';
import { makeCtx, stubCanvas } from './support/fakes.mjs';

const px = (...rgba) => Uint8ClampedArray.from(rgba.flat());

test('a level below: each texel filtered from the one above, sRGB colour in linear light', () => {
  const black = [0, 0, 0, 255], white = [255, 255, 255, 255], clear = [255, 255, 255, 0];
  // [what, RGBA rows, w, h, sRGB, expected level]
  const cases = [
    ['2 × 2 to one, straight', px(black, white, white, black), 2, 2, false, { width: 1, height: 1, data: [128, 128, 128, 255] }],
    ['2 × 2 to one, sRGB: half the light, not half the value', px(black, white, white, black), 2, 2, true, { width: 1, height: 1, data: [188, 188, 188, 255] }],
    ['alpha averaged as it is in sRGB too', px(white, clear, white, clear), 2, 2, true, { width: 1, height: 1, data: [255, 255, 255, 128] }],
    ['4 × 2: pairs side by side', px(black, black, white, white, black, black, white, white), 4, 2, false,
      { width: 2, height: 1, data: [0, 0, 0, 255, 255, 255, 255, 255] }],
    ['3 × 3 to one: the middle texel', px(white, white, white, white, black, white, white, white, white), 3, 3, false,
      { width: 1, height: 1, data: [0, 0, 0, 255] }],
    ['one column stays one wide', px(black, white, black, white), 1, 4, false, { width: 1, height: 2, data: [128, 128, 128, 255, 128, 128, 128, 255] }],
  ];
  for (const [what, src, w, h, srgb, want] of cases) {
    const got = halve(src, w, h, srgb);
    assert.deepEqual({ width: got.width, height: got.height, data: [...got.data] }, want, what);
  }
});

test('levels go down to 1 × 1 in the sizes WebGL gives a texture, so the chain is complete', () => {
  const sizes = levelsBelow(new Uint8ClampedArray(256 * 176 * 4), 256, 176, true).map((l) => `${l.width}x${l.height}`);
  assert.deepEqual(sizes, ['128x88', '64x44', '32x22', '16x11', '8x5', '4x2', '2x1', '1x1']);
  assert.deepEqual(levelsBelow(new Uint8ClampedArray(4), 1, 1, false), []);
});

test('a canvas texture takes its levels from the canvas, and a redraw refills the same ones', () => {
  const canvas = stubCanvas(8, 4);
  const g = canvas.getContext('2d');
  let fill = 40;
  g.getImageData = (x, y, w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4).fill(fill) });
  const texture = { mipmaps: [], generateMipmaps: true, needsUpdate: false };
  canvasMips(texture, g, false);
  assert.equal(texture.mipmaps[0], canvas);
  assert.deepEqual(texture.mipmaps.slice(1).map((m) => [m.width, m.height]), [[4, 2], [2, 1], [1, 1]]);
  assert.equal(texture.generateMipmaps, false);
  assert.equal(texture.needsUpdate, true);
  const before = texture.mipmaps.slice(1);
  fill = 200;
  canvasMips(texture, g, false);
  assert.deepEqual(texture.mipmaps.slice(1), before);
  assert.ok(texture.mipmaps.slice(1).every((m, i) => m === before[i] && m.data.every((v) => v === 200)));
});

test('the face has its levels after each draw', () => {
  const face = new BotFace(makeCtx(), { canvas: stubCanvas(256, 176) });
  face.update(1 / 60);
  assert.equal(face.texture.mipmaps.length, 9);
  assert.equal(face.texture.mipmaps[0], face.canvas);
  const level = face.texture.mipmaps[1];
  face.set('happy');
  face.update(1 / 60);
  assert.equal(face.texture.mipmaps[1], level);
});
