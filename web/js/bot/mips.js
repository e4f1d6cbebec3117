// Mipmap levels of the bot's canvas textures, made here rather than by WebGL: under software GL
// the first generateMipmap of each texture takes about 150 ms, and the bot's first frame paid it
// for every texture it shows. Filtered as a GPU makes them: each texel bilinear at its middle in
// the level above, colour in linear light for an sRGB texture.

const LINEAR = new Float32Array(256);
for (let i = 0; i < 256; i++) {
  const c = i / 255;
  LINEAR[i] = c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}
const STEPS = 4096;
const SRGB = new Uint8Array(STEPS + 1);
for (let i = 0; i <= STEPS; i++) {
  const l = i / STEPS;
  SRGB[i] = Math.round(255 * (l <= 0.0031308 ? 12.92 * l : 1.055 * l ** (1 / 2.4) - 0.055));
}

/**
 * The level below RGBA bytes `src` (w × h): max(1, ⌊w/2⌋) × max(1, ⌊h/2⌋), as {data, width,
 * height}. `into`: bytes of that size to fill instead of new ones.
 */
export function halve(src, w, h, srgb, into = null) {
  const dw = Math.max(1, w >> 1), dh = Math.max(1, h >> 1);
  const out = into ?? new Uint8ClampedArray(dw * dh * 4);
  const sx = w / dw, sy = h / dh;
  for (let y = 0; y < dh; y++) {
    const fy = Math.min(Math.max((y + 0.5) * sy - 0.5, 0), h - 1);
    const y0 = Math.floor(fy), y1 = Math.min(y0 + 1, h - 1), wy = fy - y0;
    for (let x = 0; x < dw; x++) {
      const fx = Math.min(Math.max((x + 0.5) * sx - 0.5, 0), w - 1);
      const x0 = Math.floor(fx), x1 = Math.min(x0 + 1, w - 1), wx = fx - x0;
      const a = (y0 * w + x0) * 4, b = (y0 * w + x1) * 4, c = (y1 * w + x0) * 4, d = (y1 * w + x1) * 4;
      const ka = (1 - wx) * (1 - wy), kb = wx * (1 - wy), kc = (1 - wx) * wy, kd = wx * wy;
      const o = (y * dw + x) * 4;
      for (let k = 0; k < 3; k++) {
        if (srgb) {
          const l = ka * LINEAR[src[a + k]] + kb * LINEAR[src[b + k]] + kc * LINEAR[src[c + k]] + kd * LINEAR[src[d + k]];
          out[o + k] = SRGB[Math.round(l * STEPS)];
        } else {
          out[o + k] = ka * src[a + k] + kb * src[b + k] + kc * src[c + k] + kd * src[d + k];
        }
      }
      out[o + 3] = ka * src[a + 3] + kb * src[b + 3] + kc * src[c + 3] + kd * src[d + 3];
    }
  }
  return { data: out, width: dw, height: dh };
}

/** Every level below a w × h image down to 1 × 1, as halve gives them. */
export function levelsBelow(data, w, h, srgb, into = []) {
  const out = [];
  let level = { data, width: w, height: h };
  while (level.width > 1 || level.height > 1) {
    const n = Math.max(1, level.width >> 1) * Math.max(1, level.height >> 1) * 4;
    const buf = into[out.length]?.length === n ? into[out.length] : null;
    level = halve(level.data, level.width, level.height, srgb, buf);
    out.push(level);
  }
  return out;
}

// Each texture's levels below the top, filled anew at each redraw rather than made again.
const made = new WeakMap();

/**
 * Gives `texture` (a three.js texture of the canvas that 2D context `g` draws on) its mipmaps
 * from the canvas as it is now; called again after each redraw. An sRGB texture's levels are
 * filtered in linear light.
 */
export function canvasMips(texture, g, srgb) {
  const c = g?.canvas;
  if (!c?.width || !c?.height || typeof g.getImageData !== 'function') return;
  const top = g.getImageData(0, 0, c.width, c.height);
  const kept = made.get(texture) ?? [];
  const levels = levelsBelow(top.data, c.width, c.height, srgb, kept.map((im) => im.data));
  const images = levels.map((l, i) => {
    const im = kept[i]?.data === l.data ? kept[i] : g.createImageData(l.width, l.height);
    if (im.data !== l.data) im.data.set(l.data);
    return im;
  });
  made.set(texture, images);
  texture.mipmaps = [c, ...images];
  texture.generateMipmaps = false;
  texture.needsUpdate = true;
}
