// The bot's face: a small screen in its head. Two glowing eyes and, at times, a mouth drawn on a
// 256 × 176 canvas that the model shows as a texture. The face blinks by itself and redraws only
// when something changed or the expression moves, so an idle bot costs no texture uploads.
import { CanvasTexture, SRGBColorSpace } from 'three';
import { clamp, finite } from '../page/helpers.js';
import { canvasMips } from './mips.js';

export const FACE_W = 256;
export const FACE_H = 176;
export const FACE_BG = '#0A0D1C';
export const FACE_EYE = '#3EF2E0';
const BLUSH = 'rgba(255,107,107,0.55)';
const HOLD = 0.45;
const TAU = Math.PI * 2;

/** Expressions that animate, so they redraw every frame. */
export const movingFaces = new Set(['shook', 'thinking', 'laugh', 'excited', 'relieved', 'idea', 'giggle', 'amazed', 'hopeful', 'dizzy']);
const blushFaces = new Set(['blush', 'shy', 'love', 'laugh', 'grateful', 'cozy', 'cheer', 'giggle']);
const smileFaces = new Set(['grateful', 'caring', 'cozy', 'hopeful', 'cool', 'idea', 'proud', 'wink']);

/** A rounded-rectangle path (drawn with arcs, so it works without roundRect). */
export function roundedRect(g, x, y, w, h, r) {
  r = Math.max(0, Math.min(r, w / 2, h / 2));
  g.beginPath();
  g.moveTo(x + r, y);
  g.lineTo(x + w - r, y);
  g.arcTo(x + w, y, x + w, y + r, r);
  g.lineTo(x + w, y + h - r);
  g.arcTo(x + w, y + h, x + w - r, y + h, r);
  g.lineTo(x + r, y + h);
  g.arcTo(x, y + h, x, y + h - r, r);
  g.lineTo(x, y + r);
  g.arcTo(x, y, x + r, y, r);
  g.closePath();
}

function makeCanvas(ctx, w, h) {
  const c = ctx?.doc?.createElement?.('canvas') ?? { width: w, height: h, getContext: () => null };
  c.width = w;
  c.height = h;
  return c;
}

export class BotFace {
  /**
   * ctx: the page context (its `random` times the blinks; its `doc` makes the canvas).
   * opts.eye: the eye colour; opts.canvas: a canvas to draw on instead of a new one.
   */
  constructor(ctx, opts = {}) {
    this.random = ctx?.random ?? (() => 0.5);
    this.canvas = opts.canvas ?? makeCanvas(ctx, FACE_W, FACE_H);
    this.canvas.width = FACE_W;
    this.canvas.height = FACE_H;
    // Drawn in memory, not by the GPU: each change is copied into the bot's texture, and from a
    // GPU canvas under software GL that copy took about 100 ms (a blink, every mouth shape).
    this.g = this.canvas.getContext?.('2d', { willReadFrequently: true }) ?? null;
    this.texture = new CanvasTexture(this.canvas);
    this.texture.colorSpace = SRGBColorSpace;
    this.eye = /^#[0-9a-f]{6}$/i.test(opts.eye ?? '') ? opts.eye : FACE_EYE;
    this.expr = 'normal';
    this.look = { x: 0, y: 0 };
    this.blinkT = 0;
    this.nextBlink = 2;
    this.t = 0;
    this.dirty = true;
    this.talk = 0;
    this.talkHold = 0;
    this.drawnTalk = 0;
    this.draws = 0; // how many times the canvas was drawn
    this.mouth = null; // the mouth drawn last ("talk", "smile", … or null)
    this._drawnLook = { x: 0, y: 0 };
    this._drawnBlink = false;
    this._quietBefore = true;
  }

  /** Shows an expression; an unknown name draws plain eyes. */
  set(expr) {
    const e = typeof expr === 'string' && expr ? expr : 'normal';
    if (e !== this.expr) { this.expr = e; this.dirty = true; }
  }

  /** Where the eyes look, each −1..1 (x right, y down); small moves do not redraw. */
  setLook(x, y) {
    this.look = { x: clamp(finite(x, 0), -1, 1), y: clamp(finite(y, 0), -1, 1) };
    if (Math.abs(this.look.x - this._drawnLook.x) > 0.03 || Math.abs(this.look.y - this._drawnLook.y) > 0.03) this.dirty = true;
  }

  /** The speaking level 0..1; above 0.04 it keeps the mouth open until 0.45 s after it drops. */
  setTalk(level) {
    this.talk = clamp(finite(level, 0), 0, 1);
    if (this.talk > 0.04) this.talkHold = HOLD;
  }

  /** A new eye colour (#RRGGBB; anything else gives the default). */
  setEye(colour) {
    const c = /^#[0-9a-f]{6}$/i.test(colour ?? '') ? colour : FACE_EYE;
    if (c !== this.eye) { this.eye = c; this.dirty = true; }
  }

  /** Advances the face's clock by dt seconds, blinks, and redraws when needed. */
  update(dt) {
    dt = Math.max(0, finite(dt, 0));
    this.t += dt;
    if (this.blinkT > 0) {
      this.blinkT = Math.max(0, this.blinkT - dt);
    } else {
      this.nextBlink -= dt;
      if (this.nextBlink <= 0) {
        this.blinkT = 0.13;
        this.nextBlink = 2 + 4 * this.random();
      }
    }
    // a blink starting or ending (also one forced by setting blinkT) needs a redraw
    if ((this.blinkT > 0) !== this._drawnBlink) this.dirty = true;

    // The hold counts down only across quiet frames: the frame the level drops is its start.
    const quiet = this.talk <= 0.04;
    if (this.talkHold > 0) {
      if (quiet && this._quietBefore) {
        this.talkHold -= dt;
        if (this.talkHold <= 1e-6) { this.talkHold = 0; this.dirty = true; }
      }
      if (this.talkHold > 0 && Math.abs(this.talk - this.drawnTalk) > 0.03) this.dirty = true;
    }
    this._quietBefore = quiet;

    if (this.dirty || movingFaces.has(this.expr)) this.draw();
  }

  /** Draws the face now. */
  draw() {
    this.draws++;
    this.dirty = false;
    this._drawnLook = { x: this.look.x, y: this.look.y };
    const blinking = this.blinkT > 0;
    this._drawnBlink = blinking;
    const talking = this.talkHold > 0;
    if (talking) this.drawnTalk = this.talk;
    this.mouth = talking ? 'talk' : mouthOf(this.expr);
    const g = this.g;
    if (g) {
      paint(g, this, blinking, talking);
      canvasMips(this.texture, g, true);
    }
    this.texture.needsUpdate = true;
  }

  dispose() {
    this.texture.dispose();
  }
}

function mouthOf(e) {
  if (e === 'laugh' || e === 'cheer') return 'open';
  if (e === 'shook') return 'wave';
  if (e === 'thinking') return 'dots';
  if (e === 'amazed' || e === 'yawn') return 'ring';
  if (e === 'sly') return 'smirk';
  if (e === 'relieved' || e === 'giggle' || smileFaces.has(e)) return 'smile';
  return null;
}

// ---- drawing ----

function paint(g, face, blinking, talking) {
  const W = FACE_W, H = FACE_H;
  const e = face.expr, t = face.t, eye = face.eye;
  g.save();
  g.clearRect(0, 0, W, H);
  g.shadowBlur = 0;
  g.globalAlpha = 1;
  roundedRect(g, 0, 0, W, H, 36);
  g.fillStyle = FACE_BG;
  g.fill();
  const sheen = g.createLinearGradient(0, 0, 0, H * 0.45);
  sheen.addColorStop(0, 'rgba(255,255,255,0.05)');
  sheen.addColorStop(1, 'rgba(255,255,255,0)');
  g.fillStyle = sheen;
  g.fillRect(0, 0, W, H * 0.45);

  if (blushFaces.has(e)) {
    g.fillStyle = BLUSH;
    for (const x of [42, 214]) { g.beginPath(); g.ellipse(x, 122, 22, 11, 0, 0, TAU); g.fill(); }
  }

  // where the eyes look
  let lx = face.look.x, ly = face.look.y;
  if (e === 'thinking') { lx = 0.6; ly = -0.8; }
  if (e === 'shy') { lx = 0.4 * lx; ly = 0.7; }
  let ox = 22 * lx, oy = 14 * ly;
  if (e === 'shook') { ox += 2.5 * Math.sin(60 * t); oy += 1.5 * Math.cos(47 * t); }
  if (e === 'laugh') oy -= 5 * Math.abs(Math.sin(16 * t));
  if (e === 'giggle') oy -= 2.5 * Math.sin(22 * t);
  if (e === 'hopeful') { oy = -10 + 1.5 * Math.sin(2 * t); ox = 22 * 0.3 * face.look.x; }

  const glow = () => { g.fillStyle = eye; g.strokeStyle = eye; g.shadowColor = eye; g.shadowBlur = 18; g.globalAlpha = 1; };
  glow();
  g.lineWidth = 12;
  g.lineCap = 'round';
  g.lineJoin = 'round';

  const eyes = [[-1, 68 + ox, 88 + oy], [1, 188 + ox, 88 + oy]];
  for (const [s, cx, cy] of eyes) drawEye(g, e, s, cx, cy, t, blinking, glow);

  // mouth
  const mx = 128 + ox, my = 134 + oy / 2;
  glow();
  if (talking) {
    const L = face.talk;
    const w = (21 - 5 * L) * 2, h = 5 + 34 * L;
    roundedRect(g, mx - w / 2, my - 6 - h / 2, w, h, Math.min(h / 2, 13));
    g.fill();
  } else {
    drawMouth(g, e, mx, my, t, glow);
  }
  g.restore();
}

function line(g, x1, y1, x2, y2) {
  g.beginPath(); g.moveTo(x1, y1); g.lineTo(x2, y2); g.stroke();
}

function ellipse(g, cx, cy, rx, ry, fill = true) {
  g.beginPath(); g.ellipse(cx, cy, rx, ry, 0, 0, TAU);
  if (fill) g.fill(); else g.stroke();
}

function plainEye(g, cx, cy, rx, ry, blinking, glow) {
  if (blinking) { line(g, cx - rx, cy, cx + rx, cy); return; }
  ellipse(g, cx, cy, rx, ry);
  // soft highlight, no glow
  g.shadowBlur = 0;
  g.fillStyle = 'rgba(255,255,255,0.35)';
  ellipse(g, cx - 0.12 * 2 * rx, cy - 0.1 * 2 * ry, rx / 2, 0.55 * ry);
  glow();
}

function arc(g, cx, cy, r, a0, a1) {
  g.beginPath(); g.arc(cx, cy, r, a0, a1); g.stroke();
}

function happyArc(g, cx, cy) { arc(g, cx, cy + 12, 20, 1.12 * Math.PI, 1.88 * Math.PI); }

function sparkle(g, x, y, r) {
  const k = 0.28 * r;
  g.beginPath();
  g.moveTo(x, y - r);
  g.quadraticCurveTo(x + k * 0.3, y - k * 0.3, x + r, y);
  g.quadraticCurveTo(x + k * 0.3, y + k * 0.3, x, y + r);
  g.quadraticCurveTo(x - k * 0.3, y + k * 0.3, x - r, y);
  g.quadraticCurveTo(x - k * 0.3, y - k * 0.3, x, y - r);
  g.closePath();
  g.fill();
}

function star(g, cx, cy, outer, inner, turn) {
  g.beginPath();
  for (let i = 0; i < 10; i++) {
    const r = i % 2 ? inner : outer;
    const a = turn - Math.PI / 2 + (i * Math.PI) / 5;
    const x = cx + r * Math.cos(a), y = cy + r * Math.sin(a);
    if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
  }
  g.closePath();
  g.fill();
}

function heart(g, cx, cy, size) {
  const s = size / 26;
  g.beginPath();
  g.moveTo(cx, cy + 22 * s);
  g.bezierCurveTo(cx - 10 * s, cy + 14 * s, cx - 26 * s, cy + 4 * s, cx - 26 * s, cy - 8 * s);
  g.bezierCurveTo(cx - 26 * s, cy - 18 * s, cx - 18 * s, cy - 24 * s, cx - 12 * s, cy - 24 * s);
  g.bezierCurveTo(cx - 6 * s, cy - 24 * s, cx - 2 * s, cy - 21 * s, cx, cy - 15 * s);
  g.bezierCurveTo(cx + 2 * s, cy - 21 * s, cx + 6 * s, cy - 24 * s, cx + 12 * s, cy - 24 * s);
  g.bezierCurveTo(cx + 18 * s, cy - 24 * s, cx + 26 * s, cy - 18 * s, cx + 26 * s, cy - 8 * s);
  g.bezierCurveTo(cx + 26 * s, cy + 4 * s, cx + 10 * s, cy + 14 * s, cx, cy + 22 * s);
  g.closePath();
  g.fill();
}

/**
 * Draws an eye under a lid: everything above the lid's edge is cut away, glow included. The edge
 * runs from `inner` px above the centre on the nose side to `outer` px above on the other, 30 px
 * each way, and carries on a little past that so the cut ends where the glow has faded.
 */
function withLid(g, s, cx, cy, top, inner, outer, drawEyeFn) {
  const xi = cx - s * 30, xo = cx + s * 30;
  const yAt = (x) => cy - inner + ((x - xi) * (inner - outer)) / (xi - xo);
  const xi2 = xi - s * 16, xo2 = xo + s * 16;
  g.save();
  g.beginPath();
  g.rect(0, 0, FACE_W, FACE_H);
  g.moveTo(xo2, cy - top - 30);
  g.lineTo(xi2, cy - top - 30);
  g.lineTo(xi2, yAt(xi2));
  g.lineTo(xo2, yAt(xo2));
  g.closePath();
  g.clip('evenodd');
  drawEyeFn();
  g.restore();
}

function drawEye(g, e, s, cx, cy, t, blinking, glow) {
  switch (e) {
    case 'happy': case 'cheer': case 'giggle':
      happyArc(g, cx, cy); return;
    case 'grateful':
      happyArc(g, cx, cy); sparkle(g, cx + s * 34, cy - 24, 7); return;
    case 'sleepy': case 'cozy': case 'relieved':
      arc(g, cx, cy - 6, 18, 0.15 * Math.PI, 0.85 * Math.PI); return;
    case 'surprised':
      if (blinking) { line(g, cx - 20, cy, cx + 20, cy); return; }
      ellipse(g, cx, cy, 22, 30, false); ellipse(g, cx, cy, 7, 7); return;
    case 'shook':
      ellipse(g, cx, cy, 22, 28, false); ellipse(g, cx, cy, 5, 5); return;
    case 'love':
      heart(g, cx, cy, 26); return;
    case 'dizzy': {
      g.save();
      g.lineWidth = 7;
      g.beginPath();
      const spin = s * 8 * t;
      for (let a = 0; a <= 5 * Math.PI + 1e-9; a += 0.12) {
        const r = 2.2 * a, ang = s * a + spin;
        const x = cx + r * Math.cos(ang), y = cy + r * Math.sin(ang);
        if (a === 0) g.moveTo(x, y); else g.lineTo(x, y);
      }
      g.stroke();
      g.restore();
      return;
    }
    case 'focused':
      if (blinking) { line(g, cx - 18, cy + 4, cx + 18, cy + 4); return; }
      g.beginPath(); g.ellipse(cx, cy + 6, 17, 18, 0, Math.PI, TAU); g.closePath(); g.fill(); return;
    case 'bored':
      if (blinking) { line(g, cx - 18, cy + 6, cx + 18, cy + 6); return; }
      g.beginPath(); g.ellipse(cx, cy + 2, 18, 17, 0, 0, Math.PI); g.closePath(); g.fill(); return;
    case 'confused':
      if (s < 0) line(g, cx - 18, cy, cx + 18, cy); else plainEye(g, cx, cy, 22, 34, blinking, glow);
      return;
    case 'wink':
      if (s < 0) happyArc(g, cx, cy); else plainEye(g, cx, cy, 22, 34, blinking, glow);
      return;
    case 'excited': {
      const R = 28 + 3 * Math.sin(10 * t);
      star(g, cx, cy, R, 0.45 * R, s * 2 * t); return;
    }
    case 'laugh':
      g.beginPath();
      g.moveTo(cx + s * 16, cy - 16); g.lineTo(cx - s * 14, cy); g.lineTo(cx + s * 16, cy + 16);
      g.stroke(); return;
    case 'blush': plainEye(g, cx, cy, 16, 22, blinking, glow); return;
    case 'shy': plainEye(g, cx, cy, 13, 18, blinking, glow); return;
    case 'thinking': plainEye(g, cx, cy, 15, 22, blinking, glow); return;
    case 'proud': arc(g, cx, cy - 2, 18, 1.1 * Math.PI, 1.9 * Math.PI); return;
    case 'determined':
      if (blinking) plainEye(g, cx, cy, 18, 24, true, glow);
      else withLid(g, s, cx, cy, 34, 2, 16, () => plainEye(g, cx, cy, 18, 24, false, glow));
      return;
    case 'caring':
      if (blinking) plainEye(g, cx, cy, 16, 22, true, glow);
      else withLid(g, s, cx, cy, 36, 20, 6, () => plainEye(g, cx, cy, 16, 22, false, glow));
      return;
    case 'sly':
      if (blinking) plainEye(g, cx, cy, 17, 22, true, glow);
      else withLid(g, s, cx, cy, 36, 6, 2, () => plainEye(g, cx, cy, 17, 22, false, glow));
      return;
    case 'curious':
      if (s > 0) plainEye(g, cx, cy, 21, 31, blinking, glow); else plainEye(g, cx, cy, 15, 15, blinking, glow);
      return;
    case 'amazed': case 'hopeful': {
      const k = e === 'amazed' ? 1 + 0.15 * Math.sin(6 * t) : 1;
      if (blinking) { line(g, cx - 21 * k, cy, cx + 21 * k, cy); return; }
      ellipse(g, cx, cy, 21 * k, 29 * k);
      g.shadowBlur = 0;
      g.fillStyle = FACE_BG;
      ellipse(g, cx + 7 * k, cy - 10 * k, 7 * k, 7 * k);
      ellipse(g, cx - 6 * k, cy + 9 * k, 3.5 * k, 3.5 * k);
      glow();
      return;
    }
    case 'yawn':
      g.save(); g.lineWidth = 6;
      line(g, cx - 18, cy - 3, cx + 18, cy + 3);
      line(g, cx - 18, cy + 3, cx + 18, cy - 3);
      g.restore(); return;
    case 'idea':
      plainEye(g, cx, cy, 18, 27, blinking, glow);
      if (s > 0) sparkle(g, cx + 30, cy - 46, 12 * (0.75 + 0.4 * Math.abs(Math.sin(5 * t))));
      return;
    case 'cool': {
      roundedRect(g, cx - 30, cy - 17, 60, 34, 12);
      g.fill();
      g.save();
      g.shadowBlur = 0;
      g.globalAlpha = 0.5;
      g.strokeStyle = FACE_BG;
      g.lineWidth = 5;
      line(g, cx - 14, cy + 8, cx + 2, cy - 10);
      g.restore();
      glow();
      if (s < 0) {
        // the bridge, centred between the lenses
        g.save(); g.lineWidth = 6;
        line(g, cx + 60 - 24, cy - 6, cx + 60 + 24, cy - 6);
        g.restore();
      }
      return;
    }
    default:
      plainEye(g, cx, cy, 22, 34, blinking, glow);
  }
}

function drawMouth(g, e, mx, my, t, glow) {
  switch (e) {
    case 'laugh': case 'cheer': {
      const r = e === 'laugh' ? 16 : 18, up = e === 'laugh' ? 6 : 8;
      g.beginPath(); g.arc(mx, my - up, r, 0, Math.PI); g.closePath(); g.fill(); return;
    }
    case 'shook': {
      g.save(); g.lineWidth = 6; g.beginPath();
      for (let d = -20; d <= 20; d += 2) {
        const y = my + 4 * Math.sin(0.6 * d + 30 * t);
        if (d === -20) g.moveTo(mx + d, y); else g.lineTo(mx + d, y);
      }
      g.stroke(); g.restore(); return;
    }
    case 'thinking': {
      const lit = Math.floor(t * 3) % 3;
      for (let i = 0; i < 3; i++) {
        g.globalAlpha = i === lit ? 1 : 0.35;
        ellipse(g, mx + (i - 1) * 18, my, 5, 5);
      }
      g.globalAlpha = 1; return;
    }
    case 'amazed': case 'yawn': {
      g.save(); g.lineWidth = 6;
      const [rx, ry] = e === 'amazed' ? [8, 9] : [13, 15];
      ellipse(g, mx, my - 2, rx, ry, false);
      g.restore(); return;
    }
    case 'sly':
      g.save(); g.lineWidth = 7; g.beginPath();
      g.moveTo(mx - 16, my - 4); g.quadraticCurveTo(mx + 4, my - 2, mx + 18, my - 10); g.stroke();
      g.restore(); return;
    case 'relieved':
      smile(g, mx, my, 13);
      for (let i = 0; i < 3; i++) {
        const p = ((t / 1.43) + i / 3) % 1;
        const r = [6, 4.5, 3][i];
        g.save();
        g.globalAlpha = 1 - p;
        g.lineWidth = 2.5;
        ellipse(g, mx + 30 + 9 * i + 22 * p, my - 6 - 9 * i - 10 * p, r, r, false);
        g.restore();
      }
      glow(); return;
    case 'giggle': smile(g, mx, my, 10); return;
    default:
      if (smileFaces.has(e)) smile(g, mx, my, 13);
  }
}

function smile(g, mx, my, r) {
  g.save(); g.lineWidth = 7;
  arc(g, mx, my - 1 - r, r, 0.2 * Math.PI, 0.8 * Math.PI);
  g.restore();
}
