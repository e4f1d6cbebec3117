// GIF files of the moving stickers: one 255-colour palette for all frames by median cut, index 0
// transparent, an LZW coder of our own, looping forever. Chat apps that take no WebP take these.
//
// Exports: gifPalette(frames), gifIndices(pixels, palette, cache), lzwCodes(indices),
// packCodes(codes), buildGif(width, height, palette, indexFrames, frameMs), movingGif(frames,
// frameMs, Blob) -> Blob "image/gif". Frames given to gifPalette and gifIndices are RGBA pixel
// arrays (ImageData.data); movingGif takes canvases.

export const PALETTE_SIZE = 255; // entry 0 of the table is the transparent one
const CLEAR = 256;
const END = 257;
const FIRST_FREE = 258;
const MAX_CODES = 4096;
const SUB_BLOCK = 255;
const OPAQUE = 128;

const key15 = (r, g, b) => ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
const channelOf = (key, c) => (c === 0 ? key >> 10 : c === 1 ? (key >> 5) & 31 : key & 31);

/** The palette (at most 255 [r, g, b]) of the opaque pixels of every frame, by median cut. */
export function gifPalette(frames) {
  const count = new Float64Array(32768);
  const sums = new Float64Array(32768 * 3);
  for (const px of frames) {
    for (let i = 0; i < px.length; i += 4) {
      if (px[i + 3] < OPAQUE) continue;
      const k = key15(px[i], px[i + 1], px[i + 2]);
      count[k] += 1;
      sums[k * 3] += px[i];
      sums[k * 3 + 1] += px[i + 1];
      sums[k * 3 + 2] += px[i + 2];
    }
  }
  const present = [];
  for (let k = 0; k < 32768; k++) if (count[k]) present.push(k);
  if (!present.length) return [];

  const box = (keys) => {
    let n = 0;
    let best = { channel: 0, span: -1 };
    for (let c = 0; c < 3; c++) {
      let lo = 31;
      let hi = 0;
      for (const k of keys) {
        const v = channelOf(k, c);
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      if (hi - lo > best.span) best = { channel: c, span: hi - lo };
    }
    for (const k of keys) n += count[k];
    return { keys, n, channel: best.channel, span: best.span, score: best.span * Math.sqrt(n) };
  };

  const boxes = [box(present)];
  while (boxes.length < PALETTE_SIZE) {
    let pick = -1;
    for (let i = 0; i < boxes.length; i++) {
      if (boxes[i].span > 0 && (pick < 0 || boxes[i].score > boxes[pick].score)) pick = i;
    }
    if (pick < 0) break;
    const b = boxes[pick];
    const sorted = [...b.keys].sort((x, y) => channelOf(x, b.channel) - channelOf(y, b.channel));
    let sum = 0;
    let cut = 0;
    while (cut < sorted.length && sum + count[sorted[cut]] <= b.n / 2) sum += count[sorted[cut++]];
    cut = Math.max(1, cut);
    boxes.splice(pick, 1, box(sorted.slice(0, cut)), box(sorted.slice(cut)));
  }
  return boxes.map(({ keys, n }) => {
    let r = 0;
    let g = 0;
    let bl = 0;
    for (const k of keys) {
      r += sums[k * 3];
      g += sums[k * 3 + 1];
      bl += sums[k * 3 + 2];
    }
    return [Math.round(r / n), Math.round(g / n), Math.round(bl / n)];
  });
}

/** One frame's palette indices: 0 for a see-through pixel, else the nearest colour's place + 1
 * (the same answer for every pixel of one 15-bit colour, kept in `cache`). */
export function gifIndices(px, palette, cache = new Map()) {
  const out = new Uint8Array(px.length / 4);
  for (let i = 0, p = 0; i < px.length; i += 4, p++) {
    if (px[i + 3] < OPAQUE) continue;
    const k = key15(px[i], px[i + 1], px[i + 2]);
    let index = cache.get(k);
    if (index === undefined) {
      let best = Infinity;
      for (let j = 0; j < palette.length; j++) {
        const [r, g, b] = palette[j];
        const d = 2 * (px[i] - r) ** 2 + 4 * (px[i + 1] - g) ** 2 + 3 * (px[i + 2] - b) ** 2;
        if (d < best) {
          best = d;
          index = j + 1;
        }
      }
      cache.set(k, index);
    }
    out[p] = index;
  }
  return out;
}

/** The LZW codes of one frame, each {code, bits}, from the clear code to the end code. */
export function lzwCodes(indices) {
  const codes = [];
  let bits = 9;
  let next = FIRST_FREE;
  let table = new Map();
  codes.push({ code: CLEAR, bits });
  if (!indices.length) {
    codes.push({ code: END, bits });
    return codes;
  }
  let current = indices[0];
  for (let i = 1; i < indices.length; i++) {
    const pixel = indices[i];
    const pair = current * 256 + pixel;
    const known = table.get(pair);
    if (known !== undefined) {
      current = known;
      continue;
    }
    codes.push({ code: current, bits });
    if (next === MAX_CODES) {
      codes.push({ code: CLEAR, bits });
      table = new Map();
      next = FIRST_FREE;
      bits = 9;
    } else {
      if (next >= 1 << bits) bits += 1;
      table.set(pair, next++);
    }
    current = pixel;
  }
  codes.push({ code: current, bits });
  codes.push({ code: END, bits });
  return codes;
}

/** The codes packed least significant bit first; the last partial byte is kept. */
export function packCodes(codes) {
  const out = [];
  let acc = 0;
  let have = 0;
  for (const { code, bits } of codes) {
    acc |= code << have;
    have += bits;
    while (have >= 8) {
      out.push(acc & 0xff);
      acc >>>= 8;
      have -= 8;
    }
  }
  if (have > 0) out.push(acc & 0xff);
  return Uint8Array.from(out);
}

/** A looping GIF89a of index frames over one global table (entry 0 transparent black). */
export function buildGif(width, height, palette, indexFrames, frameMs) {
  const out = [];
  const u16 = (v) => out.push(v & 0xff, (v >> 8) & 0xff);
  const text = (s) => { for (const ch of s) out.push(ch.charCodeAt(0)); };
  text('GIF89a');
  u16(width);
  u16(height);
  out.push(0xf7, 0, 0);
  for (let i = 0; i < 256; i++) {
    const c = i >= 1 && palette[i - 1] ? palette[i - 1] : [0, 0, 0];
    out.push(c[0], c[1], c[2]);
  }
  out.push(0x21, 0xff, 11);
  text('NETSCAPE2.0');
  out.push(3, 1);
  u16(0);
  out.push(0);
  const delay = Math.max(2, Math.round(frameMs / 10));
  for (const indices of indexFrames) {
    out.push(0x21, 0xf9, 4, 0x09);
    u16(delay);
    out.push(0, 0);
    out.push(0x2c);
    u16(0);
    u16(0);
    u16(width);
    u16(height);
    out.push(0, 8);
    const data = packCodes(lzwCodes(indices));
    for (let at = 0; at < data.length; at += SUB_BLOCK) {
      const piece = data.subarray(at, at + SUB_BLOCK);
      out.push(piece.length);
      for (const b of piece) out.push(b);
    }
    out.push(0);
  }
  out.push(0x3b);
  return Uint8Array.from(out);
}

/** A GIF Blob of canvases of equal size (the first one's). */
export function movingGif(frames, frameMs, Blob_ = globalThis.Blob) {
  const { width, height } = frames[0];
  const pixels = frames.map((c) => c.getContext('2d').getImageData(0, 0, width, height).data);
  const palette = gifPalette(pixels);
  const cache = new Map();
  const indexFrames = pixels.map((px) => gifIndices(px, palette, cache));
  return new Blob_([buildGif(width, height, palette, indexFrames, frameMs)], { type: 'image/gif' });
}
