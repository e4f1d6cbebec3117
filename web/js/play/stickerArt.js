// Drawing the sticker pack: the bot's own 3D model, posed per template, framed by an orthographic
// camera into a 512 px square, rendered, decorated (hearts, stars, z's, a moon, notes, confetti, a
// caption), given a white die-cut border with a soft shadow, and encoded (webp.js, gif.js).
//
// Exports the tables (STILL_TEMPLATES, MOVING_TEMPLATES, DECORATIONS), the pure rules
// (stickerArea, frameCamera, captionSize, borderStamps, poseOf) and
// drawPack(ctx, webp, bot, report, {makeRenderer, makeGif, first}):
//   bot = {kind, look, wear ({slot: thing}), stage (0..3), name}
//   report(sticker) is called for each finished sticker; the answer is {still, moving, tray}:
//   still [{id, emoji, alt, words, webp}], moving [{id, emoji, alt, moving: true, webp, gif, ms}],
//   tray (a 96 px PNG Blob of the "happy" sticker). Fails with "no-webp" when the page cannot
//   encode WebP. webp: the encoder of webp.js. Reads ctx.doc (canvases), ctx.timers (to yield to
//   the page), ctx.bot (the bot's shape values), ctx.win.Blob. makeRenderer(canvas) answers the
//   three.js renderer (default: a WebGL one that keeps its drawing buffer); makeGif(frames, ms,
//   Blob) the moving sticker's GIF (default: gif.js's movingGif).
import { DirectionalLight, HemisphereLight, OrthographicCamera, Scene, Vector3, WebGLRenderer } from 'three';
import { BotModel } from '../bot/model.js';
import { visibleBox } from '../stage/frame.js';
import { movingGif } from './gif.js';

export const SIZE = 512;
export const BORDER = 13;
export const MARGIN = 18;
export const GIF_SIZE = 320;
export const INK = '#14182B';
export const CAPTION_FONT = "Fredoka, Nunito, 'Segoe UI', system-ui, sans-serif";
const STILL_LIMIT = 100_000;
const MOVING_LIMIT = 400_000;
const TRAY = 96;
const STAGE_DAYS = [0, 7, 30, 100];
const FIT = 0.82; // a template is never drawn larger than 1/0.82 of the plain bot's fit

// Pose helpers: arms(a, b, c, d) turns the left arm to z −a and x c, the right one to z b and x d.
const arms = (a, b, c = 0, d = 0) => ({ arms: [a, b, c, d] });
const HANDS_TOGETHER = arms(-0.45, -0.45, -1.1, -1.1);
const SITTING = { sit: true };

// Still templates, in the pack's order. face [name, time]; turn 0.22 and time 0.4 unless given.
// A captioned sticker's alt quotes its caption and names the caption's language.
export const STILL_TEMPLATES = [
  { id: 'hi', face: 'happy', pose: arms(0.15, 2.3, 0, -0.2), emoji: '👋', alt: '{n} waving hello' },
  { id: 'happy', face: 'happy', pose: arms(0.4, 0.4), emoji: '😊', alt: '{n} smiling' },
  { id: 'love', face: 'love', pose: arms(0.7, 0.7), deco: 'hearts', emoji: '❤️', alt: '{n} with heart eyes and hearts around' },
  { id: 'laugh', face: 'laugh', time: 0.1, pose: { body: { x: 0.14 }, ...arms(0.5, 0.5, -0.9, -0.9) }, emoji: '😂', alt: '{n} laughing' },
  { id: 'thanks', face: 'grateful', pose: { ...HANDS_TOGETHER, head: { x: 0.12 } }, caption: 'Thanks', emoji: '🙏', alt: '{n} with hands together, "Thanks", English' },
  { id: 'sleepy', face: 'sleepy', pose: { ...SITTING, head: { x: 0.25, z: 0.12 } }, deco: 'zzz', emoji: '😴', alt: '{n} sitting, sleepy' },
  { id: 'wow', face: 'amazed', pose: { body: { x: -0.1 }, ...arms(1.5, 1.5) }, deco: 'sparkles', emoji: '😮', alt: '{n} amazed' },
  { id: 'sorry', face: 'shy', pose: { head: { x: 0.18, z: 0.12 }, ...arms(-0.35, -0.35, -0.35, -0.35) }, caption: 'Sorry', emoji: '🥺', alt: '{n} looking shy, "Sorry", English' },
  { id: 'thinking', face: 'thinking', pose: { ...arms(0.15, -0.5, 0, -2), head: { z: -0.1 } }, deco: 'dots', emoji: '🤔', alt: '{n} thinking' },
  { id: 'dance', face: 'excited', time: 0.3, turn: 0.55, pose: { up: 6, ...arms(2.3, 1.3), legs: [0.4, -0.3] }, deco: 'notes', emoji: '💃', alt: '{n} dancing' },
  { id: 'highfive', face: 'cheer', pose: { ...arms(0.3, 2.15, 0, -0.2), body: { z: -0.06 } }, deco: 'burst', caption: 'High five', emoji: '🙌', alt: '{n} with a hand up, "High five", English' },
  { id: 'morning', face: 'yawn', pose: { head: { x: -0.25 }, ...arms(2.2, 2.2) }, caption: 'Good morning', emoji: '☀️', alt: '{n} stretching, "Good morning", English' },
  { id: 'night', face: 'cozy', pose: { ...SITTING, head: { z: 0.14, x: 0.15 } }, deco: 'moon', caption: 'Goodnight', emoji: '🌙', alt: '{n} sitting with a moon, "Goodnight", English' },
  { id: 'cool', face: 'cool', pose: { head: { z: 0.1 }, ...arms(0.3, 0.3, 0.4, 0.4) }, emoji: '😎', alt: '{n} looking cool' },
  { id: 'idea', face: 'idea', lamp: true, pose: { ...arms(0.2, 2.25), head: { x: -0.1 } }, deco: 'sparkles', emoji: '💡', alt: '{n} with an idea' },
  { id: 'hug', face: 'caring', pose: { ...arms(1.1, 1.1, -0.6, -0.6), head: { z: 0.16 } }, deco: 'heart', emoji: '🤗', alt: '{n} with arms open for a hug' },
  { id: 'yay', face: 'cheer', pose: { up: 6, ...arms(2.25, 2.25) }, deco: 'confetti', emoji: '🎉', alt: '{n} cheering' },
  { id: 'wink', face: 'wink', pose: { ...arms(0.15, 0.5, 0, 0.6), head: { z: -0.12 } }, emoji: '😉', alt: '{n} winking' },
  { id: 'huh', face: 'confused', pose: { head: { z: 0.2 }, ...arms(0.35, 0.35) }, deco: 'question', emoji: '😕', alt: '{n} confused' },
  { id: 'excited', face: 'excited', time: 0.2, pose: { up: 6, ...arms(2.1, 2.1, -0.3, -0.3) }, deco: 'sparkles', emoji: '🤩', alt: '{n} excited' },
  { id: 'cozy', face: 'cozy', pose: { head: { z: 0.1 }, ...arms(-0.2, -0.2) }, emoji: '☺️', alt: '{n} cozy and content' },
  { id: 'okay', face: 'proud', pose: { head: { x: -0.2 }, ...arms(0.55, 0.55, 0.5, 0.5) }, caption: 'OK', emoji: '👍', alt: '{n} looking proud, "OK", English' },
  { id: 'phew', face: 'relieved', pose: { head: { x: 0.2 }, up: -3, ...arms(0.15, 0.15) }, caption: 'Phew', emoji: '😌', alt: '{n} relieved, "Phew", English' },
  { id: 'onit', face: 'determined', pose: { ...arms(0.3, 0.3, -1.4, -1.4), body: { x: 0.1 } }, caption: 'On it', emoji: '💪', alt: '{n} determined, "On it", English' },
  { id: 'miss', face: 'hopeful', pose: { ...HANDS_TOGETHER, head: { x: -0.18 } }, deco: 'heart', caption: 'Miss you', emoji: '🥰', alt: '{n} hopeful with a heart, "Miss you", English' },
  { id: 'congrats', face: 'proud', pose: { head: { x: -0.15 }, ...arms(2.5, 0.6) }, deco: 'confetti', caption: 'Congrats', emoji: '🥳', alt: '{n} celebrating, "Congrats", English' },
];

const s = Math.sin;
const TAU = Math.PI * 2;

// Moving templates: pose(p) for the phase p (0..1 over the frames).
export const MOVING_TEMPLATES = [
  {
    id: 'wave', face: 'happy', frames: 14, ms: 70, emoji: '👋', alt: '{n} waving hello',
    pose: (p) => ({ ...arms(0.15, 2.15 + 0.35 * s(2 * TAU * p), 0, -0.2), head: { z: 0.06 * s(TAU * p) } }),
  },
  {
    id: 'dance', face: 'excited', frames: 16, ms: 90, deco: 'notes', emoji: '💃', alt: '{n} dancing',
    pose: (p) => {
      const w = s(2 * TAU * p);
      return { up: 8 * Math.abs(w), ...arms(1.8 + 0.6 * w, 1.8 + 0.6 * s(2 * TAU * p + 1)), legs: [0.4 * w, -0.4 * w], turn: 0.2 + 0.55 * s(TAU * p) };
    },
  },
  {
    id: 'giggle', face: 'giggle', faceTime: (p) => (6 * Math.PI * p) / 22, frames: 12, ms: 70, emoji: '🤭', alt: '{n} giggling',
    pose: (p) => ({ body: { z: 0.05 * s(6 * Math.PI * p) }, up: 2 * Math.abs(s(6 * Math.PI * p)), ...arms(0.15, -0.25, 0, -1.6) }),
  },
  {
    id: 'heart', face: 'love', frames: 15, ms: 90, deco: 'rising', emoji: '💕', alt: '{n} sending hearts',
    pose: (p) => ({ ...arms(0.7 + 0.1 * s(TAU * p), 0.7 - 0.1 * s(TAU * p)), head: { z: 0.07 * s(TAU * p) } }),
  },
];

/** The alt text of a template for the bot's name. */
export const altOf = (t, name) => t.alt.replace('{n}', name);

/** The area (512 px canvas) the bot stands in: inset by margin and border, less what the
 * decoration (sides and top) and the caption (bottom) take. */
export function stickerArea(t) {
  const inset = MARGIN + BORDER;
  const a = { left: inset, top: inset, right: SIZE - inset, bottom: SIZE - inset };
  if (t.deco) { a.left += 40; a.right -= 40; a.top += 64; }
  if (t.caption) a.bottom -= 88;
  return a;
}

/** The orthographic camera's sides for camera-space bounds {minX, maxX, minY, maxY} in the
 * area: never larger than base allows, centred across, standing on the area's bottom. */
export function frameCamera(bounds, area, base) {
  const bw = bounds.maxX - bounds.minX;
  const bh = bounds.maxY - bounds.minY;
  const aw = area.right - area.left;
  const ah = area.bottom - area.top;
  const q = Math.max(bw / aw, bh / ah, base);
  const cx = (bounds.minX + bounds.maxX) / 2;
  const cy = (bounds.minY + bounds.maxY) / 2;
  const ax = (area.left + area.right) / 2;
  const ay = area.bottom - bh / q / 2;
  return { q, left: cx - ax * q, right: cx + (SIZE - ax) * q, top: cy + ay * q, bottom: cy - (SIZE - ay) * q };
}

/** The plain bot's fit in the area, times 0.82: the smallest units-per-pixel a template gets. */
export function baseScale(plainBounds, area) {
  const w = plainBounds.maxX - plainBounds.minX;
  const h = plainBounds.maxY - plainBounds.minY;
  return Math.max(w / (area.right - area.left), h / (area.bottom - area.top)) * FIT;
}

/** The caption's font size: from 66 px down by 4 while wider than 440 px and above 30 px. */
export function captionSize(measure, text) {
  let size = 66;
  while (size > 30 && measure(text, size) > 440) size -= 4;
  return size;
}

/** Where the white silhouette is stamped for the border: rings of 13, 9.1, 5.2 and 0 px. */
export function borderStamps(scale = 1) {
  const out = [];
  for (const [r, n] of [[13, 32], [9.1, 24], [5.2, 16], [0, 1]]) {
    for (let k = 0; k < n; k++) out.push([r * scale * Math.cos((TAU * k) / n), r * scale * Math.sin((TAU * k) / n)]);
  }
  return out;
}

// ---- decorations: offsets from the head's top in units of u, sizes in u, rotations in radians ----

export const DECORATIONS = {
  hearts: (p) => [
    { shape: 'heart', at: [0.95, 0.05], size: 0.42, fill: '#FF5A7A', rot: 0.25 },
    { shape: 'heart', at: [-1, 0.25], size: 0.32, fill: '#FF8FB1', rot: -0.3 },
    { shape: 'heart', at: [0.45, -0.45], size: 0.26, fill: '#FF8FB1', rot: 0.1 },
  ],
  heart: () => [{ shape: 'heart', at: [0.9, 0.1], size: 0.4, fill: '#FF5A7A', rot: 0.2 }],
  zzz: () => [
    { shape: 'text', text: 'z', at: [0.7, 0.05], size: 0.38, fill: '#3EF2E0', rot: -0.2 },
    { shape: 'text', text: 'z', at: [1, -0.3], size: 0.5, fill: '#3EF2E0', rot: -0.2 },
  ],
  moon: () => [
    { shape: 'moon', at: [0.95, -0.1], size: 0.36 },
    { shape: 'text', text: 'z', at: [-0.85, 0.05], size: 0.36, fill: '#3EF2E0', rot: -0.2 },
  ],
  sparkles: () => [
    { shape: 'star', at: [1, 0.05], size: 0.42, fill: '#ffffff' },
    { shape: 'star', at: [-1, 0.25], size: 0.32, fill: '#ffffff' },
    { shape: 'star', at: [0.55, -0.45], size: 0.24, fill: '#ffffff' },
  ],
  dots: () => [
    { shape: 'dot', at: [0.75, 0.1], size: 0.09 },
    { shape: 'dot', at: [0.95, -0.15], size: 0.13 },
    { shape: 'dot', at: [1.15, -0.45], size: 0.18 },
  ],
  notes: (p) => {
    const bob = 0.06 * s(2 * TAU * p);
    return [
      { shape: 'note', at: [1, 0.25 + bob], size: 0.5, fill: '#FFD23F' },
      { shape: 'note', at: [-1.05, 0.05 - bob], size: 0.4, fill: '#3EF2E0' },
    ];
  },
  burst: () => [{ shape: 'burst' }],
  confetti: () => [
    ['#FF6B6B', -1.1, 0.1, 0.4], ['#FFD23F', -0.75, -0.4, -0.6], ['#3EF2E0', 0.8, -0.35, 0.7],
    ['#A78BFA', 1.15, 0.15, -0.3], ['#4ADE80', -0.25, -0.65, 0.2], ['#FF8FB1', 0.35, -0.7, -0.9],
  ].map(([fill, x, y, rot]) => ({ shape: 'rect', at: [x, y], size: 0.18, fill, rot })),
  question: () => [{ shape: 'text', text: '?', at: [0.9, 0], size: 0.7, fill: '#FFD23F', rot: 0.15 }],
  rising: (p) => [0, 1 / 3, 2 / 3].map((d, i) => {
    const r = (p + d) % 1;
    const opacity = r < 0.15 ? r / 0.15 : r > 0.8 ? (1 - r) / 0.2 : 1;
    return {
      shape: 'heart', at: [[0.95, -1, 0.35][i] + 0.08 * s(TAU * r), 0.5 - 1.1 * r], size: [0.4, 0.32, 0.28][i],
      fill: i === 0 ? '#FF5A7A' : '#FF8FB1', rot: 0.2 * s(TAU * r), opacity,
    };
  }),
};

function heartPath(g, size) {
  const h = size / 2;
  g.beginPath();
  g.moveTo(0, h * 0.8);
  g.bezierCurveTo(-h * 1.2, -h * 0.1, -h * 0.7, -h * 1.1, 0, -h * 0.45);
  g.bezierCurveTo(h * 0.7, -h * 1.1, h * 1.2, -h * 0.1, 0, h * 0.8);
  g.closePath();
}

function starPath(g, size) {
  g.beginPath();
  for (let k = 0; k < 16; k++) {
    const r = (k % 2 ? 0.22 : 0.5) * size;
    const a = (k / 16) * TAU - Math.PI / 2;
    g[k ? 'lineTo' : 'moveTo'](r * Math.cos(a), r * Math.sin(a));
  }
  g.closePath();
}

function outlined(g, width, fill) {
  g.lineJoin = 'round';
  g.lineWidth = width;
  g.strokeStyle = INK;
  g.stroke();
  g.fillStyle = fill;
  g.fill();
}

/** Draws one decoration piece at the head's top (x, y) with the unit u; hand: the hand's point. */
function drawPiece(g, d, top, u, hand) {
  g.save();
  g.globalAlpha = d.opacity ?? 1;
  if (d.shape === 'burst') {
    g.lineCap = 'round';
    for (const [w, colour] of [[0.12, INK], [0.06, '#FFD23F']]) {
      g.strokeStyle = colour;
      g.lineWidth = w * u;
      g.beginPath();
      for (let k = 0; k < 5; k++) {
        const a = -Math.PI / 2 + (k - 2) * 0.45;
        g.moveTo(hand.x + 0.38 * u * Math.cos(a), hand.y + 0.38 * u * Math.sin(a));
        g.lineTo(hand.x + 0.62 * u * Math.cos(a), hand.y + 0.62 * u * Math.sin(a));
      }
      g.stroke();
    }
    g.restore();
    return;
  }
  const size = d.size * u;
  g.translate(top.x + d.at[0] * u, top.y + d.at[1] * u);
  g.rotate(d.rot ?? 0);
  if (d.shape === 'heart') {
    heartPath(g, size);
    outlined(g, Math.max(2, 0.08 * size), d.fill);
  } else if (d.shape === 'star') {
    starPath(g, size);
    outlined(g, Math.max(2, 0.07 * size), d.fill ?? '#FFD23F');
  } else if (d.shape === 'text') {
    g.font = `bold ${size}px ${CAPTION_FONT}`;
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    g.lineJoin = 'round';
    g.lineWidth = Math.max(3, 0.12 * size);
    g.strokeStyle = INK;
    g.strokeText(d.text, 0, 0);
    g.fillStyle = d.fill;
    g.fillText(d.text, 0, 0);
  } else if (d.shape === 'dot') {
    g.beginPath();
    g.arc(0, 0, size, 0, TAU);
    outlined(g, Math.max(2, 0.04 * u), '#ffffff');
  } else if (d.shape === 'note') {
    g.beginPath();
    g.ellipse(0, 0, size * 0.22, size * 0.16, -0.4, 0, TAU);
    outlined(g, Math.max(2, 0.07 * size), d.fill);
    g.beginPath();
    g.moveTo(size * 0.2, 0);
    g.lineTo(size * 0.2, -0.75 * size);
    g.quadraticCurveTo(size * 0.45, -0.6 * size, size * 0.42, -0.4 * size);
    g.lineCap = 'round';
    g.lineWidth = Math.max(2, 0.08 * size);
    g.strokeStyle = INK;
    g.stroke();
  } else if (d.shape === 'rect') {
    g.beginPath();
    g.rect(-size / 2, -0.05 * u, size, 0.1 * u);
    outlined(g, Math.max(2, 0.035 * u), d.fill);
  } else if (d.shape === 'moon') {
    const r = Math.round(size);
    g.beginPath();
    g.arc(0, 0, r, 0, TAU);
    g.fillStyle = INK;
    g.fill();
    g.beginPath();
    g.arc(0, 0, r - 3, 0, TAU);
    g.fillStyle = '#FFE27A';
    g.fill();
    g.globalCompositeOperation = 'destination-out';
    g.beginPath();
    g.arc(0.55 * r, -0.35 * r, 0.82 * r, 0, TAU);
    g.fill();
  }
  g.restore();
}

// ---- the scene ----

/** Applies a pose to the model (after rest): arms, legs, body, head and sitting. */
export function poseOf(m, pose) {
  const [a, b, c, d] = pose.arms ?? [null, null, 0, 0];
  if (a !== null && m.arms[0]) {
    m.arms[0].rotation.z = -a;
    m.arms[1].rotation.z = b;
    m.arms[0].rotation.x = c;
    m.arms[1].rotation.x = d;
  }
  if (pose.sit) {
    for (const leg of m.legs) leg.rotation.x = -1.45;
    m.body.position.y -= 15;
  }
  if (pose.legs) pose.legs.forEach((x, i) => { if (m.legs[i]) m.legs[i].rotation.x = x; });
  if (pose.up) m.body.position.y += pose.up;
  for (const [part, turn] of [['body', pose.body], ['head', pose.head]]) {
    if (!turn) continue;
    if (turn.x !== undefined) m[part].rotation.x = turn.x;
    if (turn.z !== undefined) m[part].rotation.z = turn.z;
  }
}

function makeCanvas(ctx, w, h) {
  const c = ctx.doc.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}

/**
 * A canvas for 2D work kept in memory. Each picture is read back to be encoded, and under
 * software GL a canvas drawn on the GPU costs several times more at that read (the border's
 * many stamps are only then drawn) than the same work done in memory.
 */
function paperOf(ctx, w, h) {
  const c = makeCanvas(ctx, w, h);
  c.getContext('2d', { willReadFrequently: true });
  return c;
}

const nextTurn = (ctx) => new Promise((resolve) => ctx.timers.setTimeout(resolve, 0));

/** Draws the whole pack. */
const webglRenderer = (canvas) => new WebGLRenderer({ canvas, alpha: true, antialias: true, preserveDrawingBuffer: true });

export async function drawPack(ctx, webp, bot, report = () => {}, { makeRenderer = webglRenderer, makeGif = movingGif, first = null } = {}) {
  if (!(await webp.ready())) throw new Error('no-webp');
  const Blob_ = ctx.win?.Blob ?? globalThis.Blob;
  const canvas = makeCanvas(ctx, SIZE, SIZE);
  const renderer = makeRenderer(canvas);
  renderer.setPixelRatio(1);
  renderer.setSize(SIZE, SIZE, false);
  renderer.setClearColor(0x000000, 0);
  const scene = new Scene();
  scene.add(new HemisphereLight('#ffffff', '#3a4170', 1.7));
  const sun = new DirectionalLight('#ffffff', 1.5);
  sun.position.set(0.5, 1, 1.2);
  scene.add(sun);
  const camera = new OrthographicCamera(-1, 1, 1, -1, -4000, 4000);
  camera.position.set(0, 220, 1000);
  camera.lookAt(0, 20, 0);
  camera.updateMatrixWorld(true);

  const model = new BotModel(ctx.bot ?? null, bot.kind, { ctx, zoom: 1, detail: 1 });
  model.grow(STAGE_DAYS[bot.stage] ?? 0);
  model.setLook(bot.look ?? {});
  try { model.dress(bot.wear ?? {}); } catch { /* drawn undressed */ }
  scene.add(model.root);

  const box = visibleBox(model.root);
  const corner = new Vector3();
  function cameraBounds() {
    visibleBox(model.root, box);
    const b = { minX: Infinity, maxX: -Infinity, minY: Infinity, maxY: -Infinity };
    for (let i = 0; i < 8; i++) {
      corner.set(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z)
        .applyMatrix4(camera.matrixWorldInverse);
      b.minX = Math.min(b.minX, corner.x); b.maxX = Math.max(b.maxX, corner.x);
      b.minY = Math.min(b.minY, corner.y); b.maxY = Math.max(b.maxY, corner.y);
    }
    return b;
  }
  const union = (a, b) => ({
    minX: Math.min(a.minX, b.minX), maxX: Math.max(a.maxX, b.maxX), minY: Math.min(a.minY, b.minY), maxY: Math.max(a.maxY, b.maxY),
  });

  function pose(t, p) {
    model.rest();
    const pz = typeof t.pose === 'function' ? t.pose(p) : t.pose;
    model.root.rotation.y = pz.turn ?? t.turn ?? 0.22;
    poseOf(model, pz);
    model.handsInFront(model.root.rotation.y);
    model.thumbsIn(1);
    model.setLight(t.lamp ? '#FFD23F' : null);
    model.tick(2 * p);
    const face = model.face;
    face.setLook(0, 0);
    face.blinkT = 0;
    face.nextBlink = Infinity;
    face.set(t.face);
    face.t = t.faceTime ? t.faceTime(p) : t.time ?? 0.4;
    face.draw();
    model.root.updateMatrixWorld(true);
  }

  function plainPose() {
    model.rest();
    model.root.rotation.y = 0.22;
    model.setLight(null);
    model.tick(0);
    model.face.set('normal');
    model.root.updateMatrixWorld(true);
  }

  function aim(frame) {
    Object.assign(camera, { left: frame.left, right: frame.right, top: frame.top, bottom: frame.bottom });
    camera.updateProjectionMatrix();
  }

  const toScreen = (v) => {
    const p = v.clone().project(camera);
    return { x: (p.x + 1) / 2 * SIZE, y: (1 - p.y) / 2 * SIZE };
  };
  function anchors() {
    const head = model.head;
    const { hw, hh } = model.dims;
    const l = toScreen(new Vector3(-hw / 2, hh, 0).applyMatrix4(head.matrixWorld));
    const r = toScreen(new Vector3(hw / 2, hh, 0).applyMatrix4(head.matrixWorld));
    const u = Math.min(120, Math.max(24, 0.8 * Math.hypot(r.x - l.x, r.y - l.y)));
    const headBox = visibleBox(head);
    const top = toScreen(new Vector3((headBox.min.x + headBox.max.x) / 2, headBox.max.y, (headBox.min.z + headBox.max.z) / 2));
    const handObj = model.hands[1];
    const hand = handObj ? toScreen(handObj.getWorldPosition(new Vector3())) : { x: top.x + 27, y: top.y };
    return { top, u, hand };
  }

  /** The rendered, decorated and captioned image. */
  function renderArt(t, p) {
    renderer.render(scene, camera);
    const art = paperOf(ctx, SIZE, SIZE);
    const g = art.getContext('2d');
    g.drawImage(canvas, 0, 0);
    if (t.deco) {
      const { top, u, hand } = anchors();
      for (const d of DECORATIONS[t.deco](p)) drawPiece(g, d, top, u, hand);
    }
    if (t.caption) {
      const measure = (text, size) => { g.font = `bold ${size}px ${CAPTION_FONT}`; return g.measureText(text).width; };
      const size = captionSize(measure, t.caption);
      g.font = `bold ${size}px ${CAPTION_FONT}`;
      g.textAlign = 'center';
      g.textBaseline = 'alphabetic';
      g.fillStyle = INK;
      g.fillText(t.caption, 256, 457);
    }
    return art;
  }

  /** The image on its white die-cut border; the border's shadow is left out for GIF frames. */
  function bordered(art, shadow) {
    const white = paperOf(ctx, SIZE, SIZE);
    const w = white.getContext('2d');
    w.drawImage(art, 0, 0);
    w.globalCompositeOperation = 'source-in';
    w.fillStyle = '#ffffff';
    w.fillRect(0, 0, SIZE, SIZE);
    const rim = paperOf(ctx, SIZE, SIZE);
    const rg = rim.getContext('2d');
    for (const [dx, dy] of borderStamps()) rg.drawImage(white, dx, dy);
    const out = paperOf(ctx, SIZE, SIZE);
    const o = out.getContext('2d');
    if (shadow) {
      o.save();
      o.shadowColor = 'rgba(20,24,43,0.28)';
      o.shadowBlur = 8;
      o.shadowOffsetY = 3;
      o.drawImage(rim, 0, 0);
      o.restore();
    } else {
      o.drawImage(rim, 0, 0);
    }
    o.drawImage(art, 0, 0);
    return out;
  }

  const scaled = (from, size) => {
    const c = paperOf(ctx, size, size);
    c.getContext('2d').drawImage(from, 0, 0, size, size);
    return c;
  };
  const pngOf = (c) => new Promise((resolve, reject) => c.toBlob((b) => (b ? resolve(b) : reject(new Error('no png'))), 'image/png'));

  const name = bot.name;
  const pack = { still: [], moving: [], tray: null };
  try {
    const baseFor = new Map();
    const base = (area) => {
      const k = `${area.left},${area.top},${area.right},${area.bottom}`;
      if (!baseFor.has(k)) {
        plainPose();
        baseFor.set(k, baseScale(cameraBounds(), area));
      }
      return baseFor.get(k);
    };

    // `first` ({still, moving}) draws only the first few of each, for a quick look at the cost.
    for (const t of STILL_TEMPLATES.slice(0, first?.still ?? STILL_TEMPLATES.length)) {
      const area = stickerArea(t);
      const b = base(area);
      pose(t, 0);
      aim(frameCamera(cameraBounds(), area, b));
      const art = bordered(renderArt(t, 0), true);
      const still = await webp.stillWebp(art, STILL_LIMIT);
      if (!still) throw new Error('no-webp');
      const sticker = { id: t.id, emoji: t.emoji, alt: altOf(t, name), words: t.caption ?? '', webp: still };
      pack.still.push(sticker);
      if (t.id === 'happy') pack.tray = await pngOf(scaled(art, TRAY));
      report(sticker);
      await nextTurn(ctx);
    }

    for (const t of MOVING_TEMPLATES.slice(0, first?.moving ?? MOVING_TEMPLATES.length)) {
      const area = stickerArea(t);
      const b = base(area);
      let bounds = null;
      for (let k = 0; k < t.frames; k++) {
        pose(t, k / t.frames);
        const fb = cameraBounds();
        bounds = bounds ? union(bounds, fb) : fb;
      }
      aim(frameCamera(bounds, area, b));
      const big = [];
      const small = [];
      for (let k = 0; k < t.frames; k++) {
        const p = k / t.frames;
        pose(t, p);
        const art = renderArt(t, p);
        big.push(bordered(art, true));
        small.push(scaled(bordered(art, false), GIF_SIZE));
        if (k % 4 === 3) await nextTurn(ctx);
      }
      const moving = await webp.movingWebp(big, t.ms, MOVING_LIMIT);
      if (!moving) throw new Error('no-webp');
      const gif = await makeGif(small, t.ms, Blob_);
      const sticker = { id: t.id, emoji: t.emoji, alt: altOf(t, name), moving: true, webp: moving, gif, ms: t.frames * t.ms };
      pack.moving.push(sticker);
      report(sticker);
      await nextTurn(ctx);
    }
  } finally {
    scene.remove(model.root);
    model.dispose();
    renderer.dispose();
    renderer.forceContextLoss?.();
  }
  return pack;
}
