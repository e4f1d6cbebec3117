// WebP files of the sticker pack: still stickers within a size limit, and moving stickers
// assembled from still frames into one animated file that loops forever.
//
// The page's canvas gives PNG when asked for WebP here, so the pixels go through the WebP
// encoder of @jsquash/webp (its WebAssembly is served under /webp/). An animated file is built by
// hand: each frame is encoded as a still WebP and its image chunks are copied into an "ANMF"
// chunk. Every number in the file is little-endian.
//
// Exports: STILL_LIMIT, MOVING_LIMIT, STILL_QUALITIES, MOVING_QUALITIES, webpFrameData(bytes),
// buildAnimatedWebp(width, height, frameDatas, frameMs), loadWebpEncoder(readWasm),
// createWebp({win, encoder}) -> {ready(), stillWebp(canvas, limit), movingWebp(frames, frameMs,
// limit)}. stillWebp and movingWebp answer a Blob of type "image/webp", or null when there is no
// encoder. The encoder is loaded with win.fetch unless one is given (tests give the real one).
import encodeWebp, { init as initWasm } from '@jsquash/webp/encode.js';
import { simd } from 'wasm-feature-detect';

export const STILL_LIMIT = 100_000;
export const MOVING_LIMIT = 500_000;
// Tried in turn; the first file within the limit is taken, else the last one.
export const STILL_QUALITIES = [0.86, 0.78, 0.68, 0.56, 0.44];
export const MOVING_QUALITIES = [0.8, 0.7, 0.6, 0.5, 0.4];
const IMAGE_CHUNKS = new Set(['ALPH', 'VP8 ', 'VP8L']);
const ANIM_FLAGS = 0x12; // alpha and animation
const FRAME_FLAGS = 0x02; // no blending with the frame before, no disposal
const MIN_FRAME_MS = 8;

const ascii = (bytes, at) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
const u32 = (bytes, at) => (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) + bytes[at + 3] * 0x1000000;

/** The image chunks ("ALPH", "VP8 ", "VP8L") of a still WebP, whole and in order, padding kept. */
export function webpFrameData(input) {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  if (bytes.length < 12 || ascii(bytes, 0) !== 'RIFF' || ascii(bytes, 8) !== 'WEBP') throw new Error('not webp');
  const parts = [];
  let at = 12;
  while (at + 8 <= bytes.length) {
    const name = ascii(bytes, at);
    const len = u32(bytes, at + 4);
    const end = Math.min(bytes.length, at + 8 + len + (len & 1));
    if (IMAGE_CHUNKS.has(name)) parts.push(bytes.subarray(at, end));
    at = end;
  }
  if (!parts.length) throw new Error('no picture');
  return concat(parts);
}

function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function chunk(name, payload) {
  const pad = payload.length & 1;
  const out = new Uint8Array(8 + payload.length + pad);
  for (let i = 0; i < 4; i++) out[i] = name.charCodeAt(i);
  new DataView(out.buffer).setUint32(4, payload.length, true);
  out.set(payload, 8);
  return out;
}

function put24(bytes, at, v) {
  bytes[at] = v & 0xff;
  bytes[at + 1] = (v >> 8) & 0xff;
  bytes[at + 2] = (v >> 16) & 0xff;
}

/** An animated WebP that loops forever, of frames given as their image chunks. */
export function buildAnimatedWebp(width, height, frameDatas, frameMs) {
  const vp8x = new Uint8Array(10);
  vp8x[0] = ANIM_FLAGS;
  put24(vp8x, 4, width - 1);
  put24(vp8x, 7, height - 1);
  const duration = Math.max(MIN_FRAME_MS, Math.round(frameMs));
  const chunks = [chunk('VP8X', vp8x), chunk('ANIM', new Uint8Array(6))];
  for (const data of frameDatas) {
    const head = new Uint8Array(16);
    put24(head, 6, width - 1);
    put24(head, 9, height - 1);
    put24(head, 12, duration);
    head[15] = FRAME_FLAGS;
    chunks.push(chunk('ANMF', concat([head, data])));
  }
  const body = concat(chunks);
  const out = new Uint8Array(12 + body.length);
  out.set([0x52, 0x49, 0x46, 0x46], 0); // RIFF
  new DataView(out.buffer).setUint32(4, 4 + body.length, true);
  out.set([0x57, 0x45, 0x42, 0x50], 8); // WEBP
  out.set(body, 12);
  return out;
}

/** The encoder: (imageData, quality 0..100) -> the bytes of a still WebP with its alpha.
 * readWasm(name) answers the bytes of the named WebAssembly file. */
export async function loadWebpEncoder(readWasm) {
  const name = (await simd()) ? 'webp_enc_simd.wasm' : 'webp_enc.wasm';
  const module = await WebAssembly.compile(await readWasm(name));
  await initWasm(module);
  return async (image, quality) => new Uint8Array(await encodeWebp(image, { quality }));
}

export function createWebp({ win = null, encoder: given = null } = {}) {
  let encoder = null;
  const Blob_ = win?.Blob ?? globalThis.Blob;

  /** The encoder, or null when this page has none. */
  function ready() {
    encoder ??= Promise.resolve()
      .then(() => given ?? loadWebpEncoder(async (name) => {
        const r = await win.fetch(`/webp/${name}`);
        if (!r.ok) throw new Error('no-webp');
        return r.arrayBuffer();
      }))
      .catch(() => null);
    return encoder;
  }

  const pixels = (canvas) => canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);

  async function stillWebp(canvas, limit = STILL_LIMIT) {
    const encode = await ready();
    if (!encode) return null;
    const image = pixels(canvas);
    let bytes = null;
    for (const q of STILL_QUALITIES) {
      bytes = await encode(image, Math.round(q * 100));
      if (bytes.length <= limit) break;
    }
    return new Blob_([bytes], { type: 'image/webp' });
  }

  async function movingWebp(frames, frameMs, limit = MOVING_LIMIT) {
    const encode = await ready();
    if (!encode || !frames.length) return null;
    const { width, height } = frames[0];
    const images = frames.map(pixels);
    let file = null;
    for (const q of MOVING_QUALITIES) {
      const datas = [];
      for (const image of images) datas.push(webpFrameData(await encode(image, Math.round(q * 100))));
      file = buildAnimatedWebp(width, height, datas, frameMs);
      if (file.length <= limit) break;
    }
    return new Blob_([file], { type: 'image/webp' });
  }

  return { ready, stillWebp, movingWebp };
}
