// Friend and device codes as QR pictures with the bot's head in the middle, and the camera scanner
// that reads them back. The picture is our own SVG markup built from the encoder's module matrix:
// no caller text goes into it except the label, which is escaped, and colours, which pass only as
// hex colours.
//
// Exports: siteLink(page, code, base), holeSize(n, logo), qrSvg(text, {ink, paper, label, logo}),
// frameSize(w, h), readFrame({data, width, height}) -> text | null (one scanner step on a frame's
// pixels), createScanner(ctx), which sets ctx.scanCode(box, onText | {onCode}) -> a promise of
// {stop()}; it fails with the message "nocamera" or "denied" (name "NotAllowedError", refused
// true). It reads ctx.win.navigator.mediaDevices, ctx.doc, ctx.timers.
import { create } from 'qrcode/lib/core/qrcode.js';
import jsQR from 'jsqr';
import { esc } from '../page/helpers.js';

export const DEFAULT_SITE = 'https://quorins.app';
export const QUIET = 4;
export const INK = '#14182B';
export const PAPER = '#FFFFFF';
export const SCAN_MS = 120;
export const FRAME_MAX_W = 640;
export const BUZZ_MS = 30;
const COLOUR = /^#(?:[0-9A-Fa-f]{3}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$/;
const decode = typeof jsQR === 'function' ? jsQR : jsQR.default;

/** The link a code is shown as: the site, "/", the page, "#", the code without white space, upper-cased. */
export function siteLink(page, code, base = DEFAULT_SITE) {
  const site = String(base || DEFAULT_SITE).replace(/\/+$/, '');
  return `${site}/${page}#${String(code ?? '').replace(/\s+/g, '').toUpperCase()}`;
}

/** The logo hole in modules: the smallest odd number not below ceil(0.18 n); 0 without the logo. */
export function holeSize(n, logo = true) {
  if (!logo) return 0;
  const c = Math.ceil((n * 18) / 100);
  return c % 2 ? c : c + 1;
}

const num = (v) => String(Math.round(v * 1000) / 1000);

// The bot head in a 120 by 120 box.
const LOGO = [
  '<rect x="56.5" y="12" width="7" height="22" rx="3.5" fill="#14182B"/>',
  '<circle cx="60" cy="13" r="10" fill="#FFD23F"/>',
  '<rect x="5" y="50" width="14" height="28" rx="7" fill="#FFD23F"/>',
  '<rect x="101" y="50" width="14" height="28" rx="7" fill="#FFD23F"/>',
  '<path fill="#60A5FA" d="M42 30H78A28 28 0 0 1 106 58V74A28 28 0 0 1 78 102H50L30 116Q27 118 28 114L32 100A28 28 0 0 1 14 74V58A28 28 0 0 1 42 30Z"/>',
  '<rect x="25" y="40" width="70" height="52" rx="19" fill="#14182B"/>',
  '<path fill="none" stroke="#3EF2E0" stroke-width="7" stroke-linecap="round" d="M38 70q8 -13 16 0M66 70q8 -13 16 0"/>',
].join('');

/** Whether module (r, c) lies in one of the three 7 by 7 finder corners of an n-module code. */
const inFinder = (r, c, n) => (r < 7 && c < 7) || (r < 7 && c >= n - 7) || (r >= n - 7 && c < 7);

/** The SVG markup of the QR code of the text: level H, byte mode, the bot's head in a hole. */
export function qrSvg(text, { ink = INK, paper = PAPER, label = 'QR code', logo = true } = {}) {
  const qr = create([{ data: String(text ?? ''), mode: 'byte' }], { errorCorrectionLevel: 'H' });
  const n = qr.modules.size;
  const dark = (r, c) => !!qr.modules.get(r, c);
  const fg = COLOUR.test(ink) ? ink : INK;
  const bg = COLOUR.test(paper) ? paper : PAPER;
  const size = n + 2 * QUIET;
  const c = holeSize(n, logo);
  const u = (n - c) / 2;
  const inHole = (i) => c > 0 && i >= u - 0.5 && i <= u + c + 0.5;
  const out = [
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${size} ${size}" role="img" aria-label="${esc(label)}" shape-rendering="geometricPrecision">`,
    `<rect width="${size}" height="${size}" rx="4" fill="${bg}"/>`,
    `<g fill="${fg}">`,
  ];
  for (let r = 0; r < n; r++) {
    for (let col = 0; col < n; col++) {
      if (!dark(r, col) || inFinder(r, col, n) || (inHole(r) && inHole(col))) continue;
      out.push(`<rect x="${num(col + QUIET + 0.04)}" y="${num(r + QUIET + 0.04)}" width=".92" height=".92" rx=".3"/>`);
    }
  }
  for (const [r, col] of [[0, 0], [0, n - 7], [n - 7, 0]]) {
    out.push(`<rect x="${num(col + QUIET + 0.5)}" y="${num(r + QUIET + 0.5)}" width="6" height="6" rx=".25" fill="none" stroke="${fg}" stroke-width="1"/>`);
    out.push(`<rect x="${col + QUIET + 2}" y="${r + QUIET + 2}" width="3" height="3" rx=".35"/>`);
  }
  out.push('</g>');
  if (c > 0) {
    const g = c + 1;
    const at = u + QUIET - 0.5;
    out.push(`<rect x="${num(at)}" y="${num(at)}" width="${g}" height="${g}" rx="${num(0.28 * g)}" fill="${bg}"/>`);
    const s = (0.84 * g) / 120;
    out.push(`<g transform="translate(${num(at + 0.08 * g)} ${num(at + 0.08 * g)}) scale(${Number(s.toFixed(6))})">${LOGO}</g>`);
  }
  out.push('</svg>');
  return out.join('');
}

/** The size a camera frame is read at: at most 640 pixels wide, the aspect kept. */
export function frameSize(w, h) {
  if (!(w > 0 && h > 0)) return { w: 0, h: 0 };
  const k = Math.min(1, FRAME_MAX_W / w);
  return { w: Math.max(1, Math.round(w * k)), h: Math.max(1, Math.round(h * k)) };
}

/** One scanner step: the text of a QR code in the frame's RGBA pixels, or null. Inverted
 * pictures are not tried: codes here are dark on light, and trying both halves the frame rate. */
export function readFrame({ data, width, height } = {}) {
  if (!data || !(width > 0) || !(height > 0) || data.length < width * height * 4) return null;
  const px = data instanceof Uint8ClampedArray ? data : new Uint8ClampedArray(data.buffer ?? data, data.byteOffset ?? 0, width * height * 4);
  let found = null;
  try { found = decode(px, width, height, { inversionAttempts: 'dontInvert' }); } catch { return null; }
  return typeof found?.data === 'string' && found.data ? found.data : null;
}

function cameraError(kind) {
  const e = new Error(kind);
  if (kind === 'denied') { e.name = 'NotAllowedError'; e.refused = true; }
  return e;
}

export function createScanner(ctx) {
  /** Starts the camera in `box` and calls back with the first code read. */
  async function scanCode(box, handler) {
    const onText = typeof handler === 'function' ? handler : handler?.onCode;
    const media = ctx.win?.navigator?.mediaDevices;
    if (typeof media?.getUserMedia !== 'function') throw cameraError('nocamera');
    let stream;
    try {
      stream = await media.getUserMedia({
        video: { facingMode: 'environment', width: { ideal: 1280 }, height: { ideal: 720 } },
        audio: false,
      });
    } catch (e) {
      throw cameraError(e?.name === 'NotAllowedError' || e?.name === 'SecurityError' ? 'denied' : 'nocamera');
    }
    const video = ctx.doc.createElement('video');
    video.muted = true;
    video.autoplay = true;
    video.playsInline = true;
    video.setAttribute('playsinline', '');
    video.setAttribute('muted', '');
    const track = stream.getVideoTracks?.()[0];
    const facing = track?.getSettings?.().facingMode;
    // A camera that faces the person reads like a mirror; the environment camera does not.
    if (facing !== 'environment') video.style.transform = 'scaleX(-1)';
    video.srcObject = stream;
    box.append(video);
    Promise.resolve(video.play?.()).catch(() => {});

    const canvas = ctx.doc.createElement('canvas');
    let g = null;
    let timer = null;
    let stopped = false;
    function stop() {
      if (stopped) return;
      stopped = true;
      if (timer !== null) ctx.timers.clearInterval(timer);
      timer = null;
      for (const t of stream.getTracks?.() ?? []) { try { t.stop(); } catch { /* already off */ } }
      try { video.srcObject = null; } catch { /* gone with the page */ }
    }
    function step() {
      if (stopped) return;
      if (!box.isConnected) { stop(); return; }
      const { w, h } = frameSize(video.videoWidth, video.videoHeight);
      if (!w || !h) return;
      if (canvas.width !== w) canvas.width = w;
      if (canvas.height !== h) canvas.height = h;
      g ??= canvas.getContext('2d', { willReadFrequently: true });
      if (!g) return;
      let text = null;
      try {
        g.drawImage(video, 0, 0, w, h);
        text = readFrame(g.getImageData(0, 0, w, h));
      } catch { return; }
      if (!text) return;
      stop();
      try { ctx.win.navigator.vibrate?.(BUZZ_MS); } catch { /* no vibration here */ }
      onText?.(text);
    }
    timer = ctx.timers.setInterval(step, SCAN_MS);
    return { stop };
  }

  ctx.scanCode = scanCode;
  return { scanCode };
}
