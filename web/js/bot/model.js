// One bot as a three.js object tree, built from its roster entry: a rounded body on short legs
// with boots, arms with elbows and mitten hands, a neck, a head with a glossy screen face (the
// BotFace texture), ears and a head-top ornament that differ per bot, antennas on springs, a lamp
// that can glow, ear glows and a soft shadow. The Pet poses it every frame; the stage adds `root`
// and `shadow` to its world group.
//
//   new BotModel(entry, key, {zoom, ctx, look, detail})   entry: a roster entry (name may be the
//                  person's name for the bot); zoom: the bot size factor; detail: the share of the
//                  shapes' full segment counts (else chosen by the bot's size on screen, detailAt)
//   grow(days) → stage, setLook(look), dress(), setLight(colour | null), glow(level),
//   earGlow(level), tick(t, excited), bump(strength), rest(), handShape(i, shape), handAt(i),
//   handBehind(i, yaw), handsInFront(yaw), thumbsIn(dt), dispose()
//
// Units are model units (one CSS pixel at scale 1); y up, z towards the viewer. Arm, leg and hand
// index 0 is the bot's right side, on the screen's left.
import {
  CanvasTexture, CapsuleGeometry, CatmullRomCurve3, CircleGeometry, Color, CylinderGeometry,
  EquirectangularReflectionMapping, ExtrudeGeometry, Group, Mesh, MeshBasicMaterial,
  MeshPhysicalMaterial, Path, Quaternion, Shape, SphereGeometry, Sprite, SpriteMaterial,
  SRGBColorSpace, TorusGeometry, TubeGeometry, Vector3, AdditiveBlending, Euler,
} from 'three';
import { clamp, finite } from '../page/helpers.js';
import { botOf, isColour } from './roster.js';
import { canvasMips } from './mips.js';
import { BotFace, FACE_EYE, FACE_H, FACE_W, movingFaces, roundedRect } from './face.js';
import { frontDepth, roundedPolygonShape, roundedRectPoints, superellipsoid, surfacePlate, varTube } from './shapes.js';
import { dress } from './wear.js';

/** Shell finishes: roughness, metalness, clearcoat, clearcoat roughness, iridescence, sheen. */
export const finishes = {
  soft: [0.42, 0, 0.6, 0.14, 0, 0],
  glossy: [0.2, 0.05, 1, 0.04, 0, 0],
  matte: [0.92, 0, 0, 0, 0, 0.5],
  metal: [0.32, 0.55, 0.6, 0.15, 0, 0],
  chrome: [0.1, 0.7, 1, 0.02, 0, 0],
  pearl: [0.28, 0.05, 1, 0.08, 1, 1],
};

const defaultMood = { tilt: 0, splay: 0, droop: 0, wiggle: 0.03, f: 1.6, perk: 1, round: false };
const moods = {
  normal: {},
  happy: { wiggle: 0.1, f: 8, perk: 1.05 },
  excited: { wiggle: 0.16, f: 12, perk: 1.12 },
  cheer: { wiggle: 0.16, f: 12, perk: 1.12 },
  laugh: { wiggle: 0.14, f: 14, perk: 1.06 },
  giggle: { wiggle: 0.12, f: 13, perk: 1.04 },
  proud: { splay: -0.08, wiggle: 0.04, f: 3, perk: 1.1 },
  wink: { tilt: 0.12, wiggle: 0.05, f: 4 },
  cool: { tilt: 0.15, wiggle: 0.02 },
  sly: { tilt: 0.18, wiggle: 0.02 },
  surprised: { splay: 0.28, wiggle: 0.02, f: 20, perk: 1.2 },
  amazed: { splay: 0.22, wiggle: 0.04, f: 10, perk: 1.16 },
  shook: { splay: 0.3, wiggle: 0.08, f: 24, perk: 1.15 },
  idea: { splay: 0.1, wiggle: 0.06, f: 10, perk: 1.18 },
  hopeful: { droop: -0.08, wiggle: 0.04, f: 3, perk: 1.08 },
  curious: { tilt: 0.22, droop: 0.15, wiggle: 0.03, f: 2 },
  confused: { tilt: -0.3, splay: 0.12, wiggle: 0.03, f: 1.5 },
  thinking: { tilt: 0.2, wiggle: 0.05, f: 1.2 },
  focused: { droop: 0.1, wiggle: 0.005, perk: 1.02 },
  determined: { droop: 0.12, splay: -0.06, wiggle: 0.005, perk: 1.04 },
  love: { wiggle: 0.08, f: 3, perk: 1.06 },
  blush: { droop: 0.15, wiggle: 0.05, f: 3 },
  shy: { droop: 0.3, splay: 0.15, wiggle: 0.03, f: 2, perk: 0.92 },
  caring: { droop: 0.1, wiggle: 0.05, f: 2 },
  grateful: { droop: 0.1, wiggle: 0.06, f: 2.5 },
  cozy: { droop: 0.2, splay: 0.1, wiggle: 0.03, f: 1.2, perk: 0.94 },
  relieved: { droop: 0.25, splay: 0.15, wiggle: 0.03, f: 1.2, perk: 0.92 },
  bored: { droop: 0.45, splay: 0.3, wiggle: 0.02, f: 0.8, perk: 0.82 },
  sad: { droop: 0.6, splay: 0.4, wiggle: 0.01, f: 0.8, perk: 0.75 },
  sleepy: { droop: 0.65, splay: 0.4, wiggle: 0.02, f: 0.6, perk: 0.72 },
  yawn: { droop: 0.5, splay: 0.3, wiggle: 0.03, f: 1, perk: 0.8 },
  dizzy: { wiggle: 0, round: true, perk: 0.9 },
};
/** Antenna moods by expression, every field filled; any other expression uses "normal". */
export const antennaMoods = Object.fromEntries(Object.entries(moods).map(([k, v]) => [k, Object.freeze({ ...defaultMood, ...v })]));
export const antennaMood = (expr) => (Object.hasOwn(antennaMoods, expr) ? antennaMoods[expr] : antennaMoods.normal);

const springKinds = {
  spring: { k: 110, d: 3.2, weight: 1, knock: 1 },
  stalk: { k: 180, d: 7, weight: 0.7, knock: 0.6 },
  bolt: { k: 420, d: 18, weight: 0.25, knock: 0.25 },
};

const topHeights = { none: 16, spring: 33, bulb: 30, twin: 18, gear: 22, bolt: 28 };

/** The shell colour of a body colour: a little richer and darker (HSL, in sRGB). */
export function shellColour(hex) {
  const c = new Color(hex);
  const hsl = { h: 0, s: 0, l: 0 };
  c.getHSL(hsl, SRGBColorSpace);
  c.setHSL(hsl.h, Math.min(1, hsl.s * 1.08), Math.max(0, hsl.l - 0.12 * hsl.s), SRGBColorSpace);
  return c;
}

// ---- textures shared by every bot (made once, never freed by dispose) ----

let shared = null;

function newCanvas(ctx, w, h) {
  const c = ctx?.doc?.createElement?.('canvas') ?? { width: w, height: h, getContext: () => null };
  c.width = w;
  c.height = h;
  return c;
}

/**
 * The environment map, the screen mask and the glow texture, made on first use. Their canvases
 * stay in memory: their mipmaps are made from them (mips.js).
 */
export function sharedTextures(ctx) {
  if (shared) return shared;
  const envCanvas = newCanvas(ctx, 512, 256);
  const g = envCanvas.getContext?.('2d', { willReadFrequently: true });
  if (g) {
    const grad = g.createLinearGradient(0, 0, 0, 256);
    grad.addColorStop(0, '#ffffff');
    grad.addColorStop(0.42, '#eef0f5');
    grad.addColorStop(0.52, '#c3c9d6');
    grad.addColorStop(1, '#5d6580');
    g.fillStyle = grad;
    g.fillRect(0, 0, 512, 256);
    for (const [fx, fy, r, h, k] of [[0.86, 0.28, 60, 40, 1], [0.63, 0.36, 40, 30, 0.8], [0.25, 0.18, 70, 30, 0.7]]) {
      g.save();
      g.translate(fx * 512, fy * 256);
      g.scale(1, h / r);
      const rg = g.createRadialGradient(0, 0, 0, 0, 0, r);
      rg.addColorStop(0, `rgba(255,255,255,${k})`);
      rg.addColorStop(1, 'rgba(255,255,255,0)');
      g.fillStyle = rg;
      g.beginPath();
      g.arc(0, 0, r, 0, Math.PI * 2);
      g.fill();
      g.restore();
    }
  }
  const env = new CanvasTexture(envCanvas);
  env.mapping = EquirectangularReflectionMapping;
  env.colorSpace = SRGBColorSpace;
  canvasMips(env, g, true);

  const maskCanvas = newCanvas(ctx, FACE_W, FACE_H);
  const m = maskCanvas.getContext?.('2d', { willReadFrequently: true });
  if (m) {
    m.fillStyle = '#000000';
    m.fillRect(0, 0, FACE_W, FACE_H);
    roundedRect(m, 0, 0, FACE_W, FACE_H, 36);
    m.fillStyle = '#ffffff';
    m.fill();
  }
  const mask = new CanvasTexture(maskCanvas);
  canvasMips(mask, m, false);

  const glowCanvas = newCanvas(ctx, 64, 64);
  const q = glowCanvas.getContext?.('2d', { willReadFrequently: true });
  if (q) {
    const rg = q.createRadialGradient(32, 32, 0, 32, 32, 32);
    rg.addColorStop(0, 'rgba(255,255,255,1)');
    rg.addColorStop(0.35, 'rgba(255,255,255,0.55)');
    rg.addColorStop(1, 'rgba(255,255,255,0)');
    q.fillStyle = rg;
    q.fillRect(0, 0, 64, 64);
  }
  const glow = new CanvasTexture(glowCanvas);
  glow.colorSpace = SRGBColorSpace;
  canvasMips(glow, q, true);
  shared = { env, mask, glow };
  return shared;
}

// ---- the model ----

const num = (v, fallback) => finite(v, fallback);

// ---- detail ----

/**
 * Screen pixels per model unit from which the shapes get their full segment counts. A round
 * outline drawn with n segments strays from the true curve by r (1 − cos(π / n)); with the counts
 * below scaled by the bot's size on screen that stays under a quarter of a pixel.
 */
export const FULL_DETAIL_AT = 1.6;
/** The least share of the full counts (the smallest bots): below it the shading shows facets. */
export const LEAST_DETAIL = 0.5;

/** The share of the full segment counts for a bot drawn at `pixelsPerUnit` screen pixels per unit. */
export function detailAt(pixelsPerUnit) {
  const k = finite(pixelsPerUnit, 1) / FULL_DETAIL_AT;
  return clamp(k, LEAST_DETAIL, 1);
}

/** A segment count: the full count times the detail, never below `floor` (nor above the full count). */
export function segmentsOf(full, detail, floor = 4) {
  return Math.max(Math.min(full, floor), Math.round(full * clamp(finite(detail, 1), 0, 1)));
}
const smooth = (x) => { const k = clamp(x, 0, 1); return k * k * (3 - 2 * k); };

export class BotModel {
  constructor(entry, key, opts = {}) {
    const ctx = opts.ctx ?? null;
    const base = botOf(key);
    const e = entry && typeof entry === 'object' ? entry : base;
    this.ctx = ctx;
    this.random = ctx?.random ?? (() => 0.5);
    this.kind = typeof key === 'string' ? key : 'pip';
    this.entry = e;
    const tex = sharedTextures(ctx);
    this._shared = new Set([tex.env, tex.mask, tex.glow]);

    // shape values: the entry's, else the roster's for the key
    const part = (name) => ({ ...base[name], ...(e[name] && typeof e[name] === 'object' ? e[name] : {}) });
    const head = part('head'), screen = part('screen'), torso = part('torso'), panel = part('panel');
    const shoulder = part('shoulder'), hand = part('hand'), hip = part('hip'), boot = part('boot');
    const headY = num(e.headY, base.headY);
    const armLen = num(e.armLen, 30);
    const top = Object.hasOwn(topHeights, e.top) ? e.top : base.top;
    const ears = ['disc', 'pad', 'fin', 'bolt', 'phones', 'cat'].includes(e.ears) ? e.ears : base.ears;
    const extra = e.extra === 'pads' || e.extra === 'balls' ? e.extra : null;
    const name = typeof e.name === 'string' ? e.name : base.name;
    this.name = name;

    const zoom = num(opts.zoom, null) > 0 ? opts.zoom : num(ctx?.modelZoom, null) > 0 ? ctx.modelZoom : 1;
    this.baseScale = (num(e.scale, null) > 0 ? e.scale : 0.8) * zoom;
    this.scale = this.baseScale;
    this.stage = 0;
    // Segment counts by the bot's size on screen: its scale grown by the most it will grow, and
    // the display's pixels per CSS pixel (as the renderer counts them, at most 2).
    const ratio = Math.min(num(ctx?.win?.devicePixelRatio, 1) || 1, 2);
    this.detail = num(opts.detail, 0) > 0 ? Math.min(1, opts.detail) : detailAt(this.baseScale * 1.06 * ratio);
    const S = (full, floor) => segmentsOf(full, this.detail, floor);
    const blob = (a, b, c, p, pLow = p, w = 48, h = 32) => superellipsoid(a, b, c, p, pLow, S(w), S(h));
    let codes = 0;
    for (const ch of name) codes += ch.codePointAt(0);
    this.leans = codes % 2 === 1 ? 1 : -1;

    // materials
    const envMap = tex.env;
    // Lit only by the stage's lights and environment: the stage may bake their light (stage/shading.js).
    const phys = (o) => Object.assign(new MeshPhysicalMaterial({ envMap, ...o }), { userData: { bake: true } });
    const shell = phys({ color: '#ffffff', envMapIntensity: 0.45 });
    const headShell = phys({ color: '#ffffff', envMapIntensity: 0.45 });
    const joint = phys({ color: '#2a3460', roughness: 0.5, clearcoat: 0.12, envMapIntensity: 0.25 });
    const dark = phys({ color: '#131c44', roughness: 0.3, clearcoat: 0.55, clearcoatRoughness: 0.12, envMapIntensity: 0.22 });
    const accent = phys({ color: '#ffffff', emissive: '#ffffff', emissiveIntensity: 0.06, roughness: 0.55, clearcoat: 0.2, clearcoatRoughness: 0.45, envMapIntensity: 0.3 });
    let lamp = null;
    this._gearLamp = top === 'gear';
    if (top === 'gear') lamp = phys({ color: '#131c44', emissive: '#131c44', emissiveIntensity: 0.2, roughness: 0.3, envMapIntensity: 0.3 });
    else if (top !== 'none') lamp = accent.clone();
    this.mats = { shell, headShell, joint, dark, accent, lamp };
    this.accent = accent;
    this.lamp = lamp;

    const mesh = (geo, mat) => new Mesh(geo, mat);

    // tree
    const root = new Group();
    root.rotation.order = 'ZYX';
    root.name = 'bot';
    const body = new Group();
    root.add(body);
    this.root = root;
    this.body = body;

    // legs and boots
    this.hipY = hip.y;
    const bootH = boot.h;
    const L = hip.y - 0.55 * 1.15 * bootH;
    this.legs = [];
    for (const s of [-1, 1]) {
      const leg = new Group();
      leg.position.set(s * hip.x, hip.y, 0);
      leg.add(at(mesh(new SphereGeometry(6.4, S(20), S(14)), dark), 0, 0, 0));
      leg.add(at(mesh(new CapsuleGeometry(5.2, 0.3 * L, S(6, 2), S(16)), dark), 0, -0.27 * L, 0));
      leg.add(at(mesh(new SphereGeometry(6.1, S(20), S(14)), dark), 0, -0.55 * L, 0));
      leg.add(at(mesh(new CapsuleGeometry(5, 0.3 * L, S(6, 2), S(16)), dark), 0, -0.8 * L, 0));
      leg.add(at(mesh(new SphereGeometry(5.8, S(20), S(14)), dark), 0, 0.86 * 1.15 * bootH - hip.y, 0));
      const by = 0.575 * bootH;
      const bootMesh = mesh(blob(0.46 * boot.w, by, (boot.d + 4) / 2, 2.3, 4), shell);
      leg.add(at(bootMesh, s * (boot.x - hip.x), by - hip.y, 5.5));
      body.add(leg);
      this.legs.push(leg);
    }

    // torso and chest panel
    const tw = torso.w, th = torso.h, td = torso.d;
    const torsoY = torso.base + th / 2;
    body.add(at(mesh(blob(tw / 2, th / 2, td / 2, torso.p), shell), 0, torsoY, 0));
    const panelLines = [
      [0, 0.42, new MeshBasicMaterial({ color: '#000000', transparent: true, opacity: 0.11, depthWrite: false })],
      [0.85, 0.5, new MeshBasicMaterial({ color: '#ffffff', transparent: true, opacity: 0.2, depthWrite: false })],
    ];
    for (const [inset, radius, mat] of panelLines) {
      const pw = panel.w - 2 * inset, ph = panel.h - 2 * inset;
      const pts = roundedRectPoints(pw, ph, 0.6 * Math.min(pw, ph) / 2, 6).map(([x, y]) =>
        new Vector3(x, y + 2, frontDepth(x, y + 2, tw / 2, th / 2, td / 2, torso.p) + 0.3));
      const curve = new CatmullRomCurve3(pts, true, 'centripetal');
      const line = mesh(new TubeGeometry(curve, S(160), radius, S(6), true), mat);
      line.renderOrder = 1;
      body.add(at(line, 0, torsoY, 0));
    }

    // neck
    const headBase = headY + 5;
    const torsoTop = torso.base + th;
    const neckLo = torsoTop - 3, neckHi = headBase + 3;
    body.add(at(mesh(new CylinderGeometry(6.5, 7.5, neckHi - neckLo, S(20)), dark), 0, (neckLo + neckHi) / 2, 0));
    const neckRing = at(mesh(new TorusGeometry(7.2, 1.4, S(10), S(28)), dark), 0, (neckLo + neckHi) / 2, 0);
    neckRing.rotation.x = Math.PI / 2;
    body.add(neckRing);

    // arms
    this.armOut = Math.asin(Math.min(0.9, Math.max(0, (hand.x + 2.5 - shoulder.x) / armLen)));
    this.elbowY = shoulder.y - 14.7;
    this.reach = shoulder.y + armLen + hand.size;
    this.arms = [];
    this.elbows = [];
    this.hands = [];
    this._mittens = [];
    this._fingers = [];
    this._thumbTurn = [0, 0];
    const hs = hand.size;
    for (const s of [-1, 1]) {
      const arm = new Group();
      arm.position.set(s * shoulder.x, shoulder.y, 0);
      if (extra === 'balls') {
        arm.add(at(mesh(new SphereGeometry(10, S(28), S(20)), shell), s * 2, 0, 0));
      } else {
        arm.add(at(mesh(new SphereGeometry(7, S(24), S(16)), dark), 0, 0, 0));
        const cuff = at(mesh(new TorusGeometry(6.6, 1.8, S(10), S(28)), shell), 0, -1, 0);
        cuff.rotation.set(Math.PI / 2, 0, -s * 0.55, 'ZYX');
        arm.add(cuff);
        if (extra === 'pads') {
          const pad = at(mesh(blob(8.5, 6.5, 12, 4), shell), s * 2.5, 3.5, 0);
          pad.rotation.z = -s * 0.4;
          arm.add(pad);
        }
      }
      arm.add(at(mesh(new CapsuleGeometry(4.4, 7.2, S(6, 2), S(16)), dark), 0, -7.35, 0));
      const elbow = new Group();
      elbow.position.set(0, -14.7, 0);
      elbow.add(mesh(new SphereGeometry(5, S(20), S(14)), dark));
      elbow.add(at(mesh(new CapsuleGeometry(4.2, 6, S(6, 2), S(16)), dark), 0, -7.65, 0));
      const hnd = new Group();
      hnd.position.set(0, -(armLen - 14.7), 0);
      const mitten = mesh(blob(0.9 * hs, hs, 0.95 * hs, 2.3, 2.3, 32, 20), shell);
      mitten.position.y = -0.35 * hs;
      hnd.add(mitten);
      const thumb = mesh(blob(0.36 * hs, 0.46 * hs, 0.36 * hs, 2.3, 2.3, 20, 14), shell);
      thumb.position.set(-s * 0.62 * hs, -0.05 * hs, 0.55 * hs);
      thumb.rotation.z = s * 0.35;
      hnd.add(thumb);
      const wrist = mesh(new TorusGeometry(0.55 * hs, 0.2 * hs, S(8), S(24)), shell);
      wrist.rotation.x = Math.PI / 2;
      wrist.position.y = 0.5 * hs;
      hnd.add(wrist);
      const fingers = [];
      for (const f of [-1, 1]) {
        const finger = mesh(new CapsuleGeometry(0.26 * hs, 0.95 * hs, S(4, 2), S(10)), shell);
        finger.position.set(f * 0.28 * hs, -1.35 * hs, 0);
        finger.rotation.z = f * 0.22;
        finger.visible = false;
        hnd.add(finger);
        fingers.push(finger);
      }
      elbow.add(hnd);
      arm.add(elbow);
      body.add(arm);
      this.arms.push(arm);
      this.elbows.push(elbow);
      this.hands.push(hnd);
      this._mittens.push(mitten);
      this._fingers.push(fingers);
    }

    // head
    const hw = head.w, hh = head.h, hd = head.d, hp = head.p;
    const headG = new Group();
    headG.position.set(0, headBase, 0);
    body.add(headG);
    this.head = headG;
    const headMesh = at(mesh(blob(hw / 2, hh / 2, hd / 2, hp), headShell), 0, hh / 2, 0);
    headG.add(headMesh);

    // face screen: bezel, face, glass, each lifted a little further off the surface
    this.face = new BotFace(ctx);
    const sw = screen.w, sh = screen.h, sy = num(screen.y, 0);
    const plate = (w, h, lift) => surfacePlate(w, h, hw / 2, hh / 2, hd / 2, hp, lift, sy, S(56), S(40));
    const bezelMat = phys({ color: '#0a0f26', roughness: 0.3, envMapIntensity: 0.3, alphaMap: tex.mask, transparent: true });
    const faceMat = new MeshBasicMaterial({ map: this.face.texture, alphaMap: tex.mask, transparent: true });
    const glassMat = phys({ color: '#000000', roughness: 0.15, clearcoat: 1, clearcoatRoughness: 0.05, envMapIntensity: 0.07,
      alphaMap: tex.mask, transparent: true, blending: AdditiveBlending, depthWrite: false });
    this.mats.bezel = bezelMat;
    this.mats.face = faceMat;
    this.mats.glass = glassMat;
    const plates = [[plate(sw + 4.8, sh + 4.8, 0.5), bezelMat], [plate(sw, sh, 0.8), faceMat], [plate(sw, sh, 1.05), glassMat]];
    plates.forEach(([geo, mat], i) => {
      const p = at(mesh(geo, mat), 0, hh / 2, 0);
      p.renderOrder = 2 + i;
      headG.add(p);
    });

    // ears
    this.catEars = []; // a hat hides the one on its side
    const cy = hh / 2;
    let earY = cy;
    for (const s of [-1, 1]) {
      const sx = s * hw / 2;
      const side = (m, x, y, z = 0) => headG.add(at(m, x, y, z));
      if (ears === 'disc' || ears === 'pad') {
        earY = ears === 'disc' ? cy - 3 : cy;
        side(mesh(blob(4.6, 10, 10, 2.2), ears === 'disc' ? accent : headShell), sx, earY);
        const ring = mesh(new TorusGeometry(10, 1.25, S(10), S(32)), joint);
        ring.rotation.y = Math.PI / 2;
        side(ring, sx + s * 0.6, earY);
      } else if (ears === 'fin') {
        earY = cy - 2;
        side(mesh(blob(3, 8, 8, 2.6), dark), sx, earY);
        const ring = mesh(new TorusGeometry(7.6, 1.9, S(10), S(30)), accent);
        ring.rotation.y = Math.PI / 2;
        side(ring, sx + s * 1.6, earY);
        const finShape = new Shape();
        [[-2, 9], [16, 24], [11, 9], [24, 5], [9, -7], [-2, -7]].forEach(([x, y], i) => (i ? finShape.lineTo(x, y) : finShape.moveTo(x, y)));
        finShape.closePath();
        const finGeo = new ExtrudeGeometry(finShape, { depth: 2.4, bevelEnabled: true, bevelThickness: 1.2, bevelSize: 1.2, bevelSegments: 3, curveSegments: 6 });
        finGeo.translate(0, 0, -1.2);
        const fin = mesh(finGeo, accent);
        fin.rotation.y = Math.PI / 2 - s * 0.75;
        side(fin, sx + s * 2.5, earY + 1, -1);
      } else if (ears === 'bolt') {
        earY = cy - 2.5;
        const cyl = mesh(new CylinderGeometry(12.2, 12.2, 3.6, S(32)), dark);
        cyl.rotation.z = Math.PI / 2;
        side(cyl, sx + s * 1.2, earY);
        const hex = new Shape();
        for (let i = 0; i < 6; i++) {
          const a = (i / 6) * Math.PI * 2 + Math.PI / 6;
          if (i === 0) hex.moveTo(9.5 * Math.cos(a), 9.5 * Math.sin(a)); else hex.lineTo(9.5 * Math.cos(a), 9.5 * Math.sin(a));
        }
        hex.closePath();
        const hole = new Path();
        hole.absarc(0, 0, 4.2, 0, Math.PI * 2, true);
        hex.holes.push(hole);
        const nutGeo = new ExtrudeGeometry(hex, { depth: 7 - 2.4, bevelEnabled: true, bevelThickness: 1.2, bevelSize: 1.2, bevelSegments: 2, curveSegments: S(16) });
        nutGeo.translate(0, 0, -(7 - 2.4) / 2);
        const metal = this.mats.metal ??= phys({ color: '#5f6577', metalness: 0.6, roughness: 0.32, clearcoat: 0.5, envMapIntensity: 0.9 });
        const nut = mesh(nutGeo, metal);
        nut.rotation.y = Math.PI / 2;
        side(nut, sx + s * (3 + 3.5), earY);
      } else if (ears === 'phones') {
        earY = cy + 2;
        side(mesh(blob(5, 10.5, 10.5, 2.3), accent), sx + s * 2, earY);
        const ring = mesh(new TorusGeometry(10.3, 2, S(10), S(32)), dark);
        ring.rotation.y = Math.PI / 2;
        side(ring, sx + s * 1, earY);
      } else if (ears === 'cat') {
        const ear = new Group();
        ear.position.set(s * 0.27 * hw, hh - 10, -2);
        ear.rotation.z = -s * 0.38;
        const outer = new ExtrudeGeometry(roundedPolygonShape([[-6, 0], [6, 0], [0, 18.5]], 3.2),
          { depth: 4.5 - 1.6, bevelEnabled: true, bevelThickness: 0.8, bevelSize: 0.8, bevelSegments: 3, curveSegments: 6 });
        outer.translate(0, 0, -(4.5 - 1.6) / 2);
        ear.add(mesh(outer, headShell));
        const inner = new ExtrudeGeometry(roundedPolygonShape([[-3.8, 0], [3.8, 0], [0, 11.8]], 2),
          { depth: 1, bevelEnabled: false, curveSegments: 6 });
        ear.add(at(mesh(inner, accent), 0, 2.2, 2.3));
        headG.add(ear);
        this.catEars.push(ear);
        side(mesh(blob(3, 7, 7, 2.2), headShell), sx, cy);
      }
    }
    if (ears === 'phones') {
      const rx = hw / 2 + 4.5, ry = hh / 2 + 12;
      const pts = [];
      for (let i = 0; i <= 24; i++) {
        const a = (i / 24) * Math.PI;
        pts.push(new Vector3(-rx * Math.cos(a), ry * Math.sin(a), 0));
      }
      const band = mesh(varTube(new CatmullRomCurve3(pts), (t) => 2.9 + 1.7 * Math.sin(t * Math.PI) ** 2, S(64), S(12)), dark);
      band.position.set(0, earY, 0);
      band.rotation.x = -0.32;
      headG.add(band);
    }
    // ear glows: shown only while something lights them
    this._earSprites = [];
    for (const s of [-1, 1]) {
      const sp = new Sprite(new SpriteMaterial({ map: tex.glow, color: '#4FDFFF', transparent: true, depthTest: false, depthWrite: false, opacity: 0 }));
      sp.scale.set(36, 36, 1);
      sp.position.set(s * (hw / 2 + 9), earY, 0);
      sp.renderOrder = 10;
      sp.visible = false;
      headG.add(sp);
      this._earSprites.push(sp);
    }

    // head-top ornament and antennas
    this.antennas = [];
    this._gear = null;
    const lampMat = lamp;
    const topG = new Group();
    topG.position.set(0, hh, 0);
    headG.add(topG);
    const antenna = (obj, kind, side, extraParts = {}) => {
      topG.add(obj);
      this.antennas.push({ obj, kind, side, z: 0, x: 0, vz: 0, vx: 0, c: 1, vc: 0, ...extraParts });
    };
    if (top === 'bulb' || top === 'twin') {
      const sides = top === 'bulb' ? [0] : [-1, 1];
      for (const s of sides) {
        const g = new Group();
        const pts = top === 'bulb'
          ? [[0, -4], [0, 0], [-2.5, 14], [4, 22]]
          : [[0, -4], [0, 0], [s * 4, 10], [s * 14.5, 14.5]];
        const curve = new CatmullRomCurve3(pts.map(([x, y]) => new Vector3(x, y, 0)), false, 'centripetal');
        g.add(mesh(new TubeGeometry(curve, S(32), 2.1, S(10), false), dark));
        const end = pts[pts.length - 1];
        g.add(at(mesh(new SphereGeometry(top === 'bulb' ? 7.8 : 5.3, S(28), S(20)), lampMat), end[0], end[1], 0));
        if (top === 'twin') g.position.x = s * 3;
        antenna(g, 'stalk', s);
      }
    } else if (top === 'bolt') {
      const g = new Group();
      const shape = new Shape();
      [[-2, 34], [9, 34], [3, 21], [10, 21], [-6, 0], [-1, 15], [-8, 15]].forEach(([x, y], i) => (i ? shape.lineTo(x, y) : shape.moveTo(x, y)));
      shape.closePath();
      const geo = new ExtrudeGeometry(shape, { depth: 5 - 1.2, bevelEnabled: true, bevelThickness: 0.6, bevelSize: 0.6, bevelSegments: 2 });
      geo.translate(0, -2, -(5 - 1.2) / 2);
      const bolt = mesh(geo, lampMat);
      bolt.rotation.z = -0.22;
      g.add(bolt);
      antenna(g, 'bolt', 0);
    } else if (top === 'gear') {
      const gear = new Shape();
      const teeth = 8, steps = teeth * 4;
      for (let i = 0; i < steps; i++) {
        const a = (i / steps) * Math.PI * 2;
        const r = i % 4 < 2 ? 19.5 : 15;
        const x = r * Math.cos(a), y = r * Math.sin(a);
        if (i === 0) gear.moveTo(x, y); else gear.lineTo(x, y);
      }
      gear.closePath();
      const hole = new Path();
      hole.absarc(0, 0, 6.8, 0, Math.PI * 2, true);
      gear.holes.push(hole);
      const geo = new ExtrudeGeometry(gear, { depth: 6 - 1.6, bevelEnabled: true, bevelThickness: 0.8, bevelSize: 0.8, bevelSegments: 2, curveSegments: S(16) });
      geo.translate(0, 0, -(6 - 1.6) / 2);
      const g = new Group();
      g.position.set(0, 2.5, 0);
      g.add(mesh(geo, dark));
      g.add(mesh(new TorusGeometry(7.6, 1.9, S(12), S(32)), lampMat));
      topG.add(g);
      this._gear = g;
    } else if (top === 'spring') {
      const g = new Group();
      g.position.y = -1;
      const plateMesh = mesh(new CylinderGeometry(7, 8, 2.5, S(24)), dark);
      plateMesh.position.y = 0.4;
      g.add(plateMesh);
      const coil = new Group();
      coil.position.y = 1;
      const helix = [];
      for (let i = 0; i <= 96; i++) {
        const a = (i / 96) * Math.PI * 2 * 3;
        helix.push(new Vector3(5 * Math.sin(a), (i / 96) * 22, 5 * Math.cos(a)));
      }
      coil.add(mesh(new TubeGeometry(new CatmullRomCurve3(helix), S(160), 1.5, S(8), false), dark));
      g.add(coil);
      const ball = mesh(new SphereGeometry(6.4, S(28), S(20)), lampMat);
      ball.position.y = 1 + 22 + 4.6;
      g.add(ball);
      antenna(g, 'spring', 0, { coil, ball });
    }
    const topY = hh + topHeights[top];
    this.top = headBase + topY;

    // slots for worn things (filled by dress, later)
    const slot = (parent, x, y, z) => { const g = new Group(); g.position.set(x, y, z); parent.add(g); return g; };
    this.slots = {
      head: slot(headG, 0, hh, 0),
      face: slot(headG, 0, hh / 2 + sy, hd / 2),
      neck: slot(body, 0, headBase - 3, 0),
      hand: slot(this.hands[0], 0, 0, 0),
      beside: slot(root, -(Math.max(tw, hw) / 2 + 34), 0, 0),
    };

    // shadow: faces the straight-on camera, squashed to a flat ellipse
    const shadow = new Mesh(new CircleGeometry(34, S(48)),
      new MeshBasicMaterial({ color: '#14182B', transparent: true, opacity: 0.18, depthWrite: false }));
    shadow.renderOrder = -1;
    this.shadow = shadow;

    this.dims = {
      hw, hh, hd, tw, th, neckY: headBase - 3, torsoY, front: td / 2 + 0.6, top: this.top,
      ears, topY, eyeY: headBase + hh / 2 + sy, eyeGap: 0.23 * sw,
    };
    this.topKind = top;

    // live state
    this._glow = 0;
    this._earWant = 0;
    this._earLevel = 0;
    this._light = null;
    this._lampBase = '#ffffff';
    this._lastT = null;
    this._lastX = null;
    this._lastV = 0;
    this.colors = {};
    this.setLook(opts.look ?? null);
    this.rest();
    this.grow(0);
  }

  /** Scale and growth stage for the days together (up to 6 % larger over the first 100 days). */
  grow(days) {
    const d = Math.max(0, finite(days, 0));
    this.scale = this.baseScale * (1 + (Math.min(d, 100) / 100) * 0.06);
    this.stage = d >= 100 ? 3 : d >= 30 ? 2 : d >= 7 ? 1 : 0;
    this.root.scale.setScalar(this.scale);
    this.shadow.scale.set(this.scale, 0.22 * this.scale, 1);
    return this.stage;
  }

  /**
   * The person's look: body, two, trim, eye as #RRGGBB and a known finish; anything else (or a
   * missing value) falls back to the roster's colours, the "soft" finish and the default eyes.
   */
  setLook(look) {
    const L = look && typeof look === 'object' && !Array.isArray(look) ? look : {};
    const e = this.entry, base = botOf(this.kind);
    const rosterBody = isColour(e.body) ? e.body : base.body;
    const rosterAccent = isColour(e.accent) ? e.accent : base.accent;
    const body = isColour(L.body) ? L.body : rosterBody;
    const two = isColour(L.two) ? L.two : body;
    const trim = isColour(L.trim) ? L.trim : rosterAccent;
    const eye = isColour(L.eye) ? L.eye : FACE_EYE;
    const finish = typeof L.finish === 'string' && Object.hasOwn(finishes, L.finish) ? L.finish : 'soft';
    const { shell, headShell, accent, lamp } = this.mats;
    shell.color.copy(shellColour(body));
    headShell.color.copy(shellColour(two));
    const [roughness, metalness, clearcoat, clearcoatRoughness, iridescence, sheen] = finishes[finish];
    for (const m of [shell, headShell]) {
      Object.assign(m, { roughness, metalness, clearcoat, clearcoatRoughness, iridescence, sheen });
      m.sheenColor.set(sheen > 0 ? '#ffffff' : '#000000');
      m.iridescenceIOR = 1.6;
    }
    accent.color.set(trim);
    accent.emissive.set(trim);
    if (lamp && !this._gearLamp) {
      this._lampBase = trim;
      if (!this._light) { lamp.color.set(trim); lamp.emissive.set(trim); }
    }
    this.face.setEye(eye);
    this.colors = { body, two, trim, eye, finish, accent: trim };
  }

  /** Worn things into `slots` (wear.js): the person's {slot: id}, the season's id, the weather's {slot: id}. */
  dress(wear = {}, season = null, weather = null) { return dress(this, wear, season, weather); }

  /** Turns the lamp to a colour (#RRGGBB), or back to its own colour with null. */
  setLight(colour) {
    const lamp = this.lamp;
    if (!lamp) return;
    this._light = isColour(colour) ? colour : null;
    const c = this._light ?? (this._gearLamp ? '#131c44' : this._lampBase);
    lamp.color.set(c);
    lamp.emissive.set(c);
  }

  /** Lamp brightness boost 0..1. */
  glow(level) { this._glow = clamp(finite(level, 0), 0, 1); }

  /** Wanted ear-glow level 0..1. */
  earGlow(level) { this._earWant = clamp(finite(level, 0), 0, 1); }

  /**
   * Seconds until the face's next blink starts or ends while nothing else on the bot moves faster
   * than its breathing; 0 while something does: a spinning gear, a worn thing's animation, a busy
   * face, glowing ears, antennas swaying quickly or still bouncing from a knock.
   */
  calmFor() {
    const f = this.face;
    if (!f || this._gear || this.wornAnims?.length || movingFaces.has(f.expr)) return 0;
    if (this._earWant > 0 || this._earLevel > 0) return 0; // the glows pulse
    const m = antennaMood(f.expr);
    if (m.round || m.wiggle * m.f > 0.1) return 0;
    const still = (v) => Math.abs(v ?? 0) < 0.2;
    if (!this.antennas.every((an) => still(an.vz) && still(an.vx) && still(an.vc))) return 0;
    return Math.max(0, f.blinkT > 0 ? f.blinkT : f.nextBlink);
  }

  /** Once per frame: t the page time in seconds, excited 0 or 1. */
  tick(t, excited = 0) {
    t = finite(t, null);
    if (t === null) return;
    const ex = excited ? 1 : 0;
    const h = this._lastT === null ? 1 / 60 : clamp(t - this._lastT, 0.001, 0.05);
    this._lastT = t;

    this.accent.emissiveIntensity = 0.06 + 0.03 * Math.sin(3 * t);
    if (this.lamp) this.lamp.emissiveIntensity = (this._light ? 0.75 : 0.35) + 0.15 * Math.sin(3 * t) + 0.9 * this._glow;
    if (this._gear) this._gear.rotation.z -= (1 + 4 * ex) * h;
    if (this.wornAnims) for (const anim of this.wornAnims) anim(t);

    // ear glows ease towards the wanted level
    this._earLevel += (this._earWant - this._earLevel) * 0.12;
    if (this._earWant === 0 && this._earLevel < 0.01) this._earLevel = 0;
    const op = Math.min(1, this._earLevel * (0.7 + 0.12 * Math.sin(2.4 * t) + 0.3 * this._glow));
    for (const sp of this._earSprites) {
      sp.visible = this._earLevel > 0;
      sp.material.opacity = op;
    }

    // antennas: springs pulled by the mood and shaken by the bot's sideways acceleration
    const x = this.root.position.x;
    let a = 0;
    if (this._lastX !== null) {
      const v = (x - this._lastX) / h;
      a = clamp((v - this._lastV) / h, -4000, 4000);
      this._lastV = v;
    }
    this._lastX = x;
    const m = antennaMood(this.face.expr);
    const w = m.wiggle + 0.08 * ex;
    for (const an of this.antennas) {
      const k = springKinds[an.kind];
      const s = an.side;
      let tz = (m.tilt - s * m.splay - (s || 1) * 0.6 * m.droop) * k.weight + Math.sin(m.f * t + s) * w * k.weight;
      let tx = m.droop * k.weight;
      if (m.round) { tz += 0.3 * k.weight * Math.sin(9 * t); tx += 0.3 * k.weight * Math.cos(9 * t); }
      an.vz += (k.k * (tz - an.z) - k.d * an.vz + a * 0.0006 * k.weight) * h;
      an.vx += (k.k * (tx - an.x) - k.d * an.vx) * h;
      an.z += an.vz * h;
      an.x += an.vx * h;
      an.obj.rotation.z = an.z;
      an.obj.rotation.x = an.x;
      if (an.kind === 'spring') {
        an.vc += (140 * (m.perk - an.c) - 3 * an.vc) * h;
        an.c += an.vc * h;
        const c = Math.max(0.45, an.c);
        an.coil.scale.y = c;
        an.ball.position.y = 1 + 22 * c + 4.6;
      }
    }
  }

  /** Knocks the antennas (landings, boops, double takes…). */
  bump(strength = 1) {
    const n = Math.min(1.6, Math.max(0, finite(strength, 1)));
    const side = this.random() < 0.5 ? -1 : 1;
    for (const an of this.antennas) {
      const k = springKinds[an.kind].knock;
      an.vz += side * 9 * n * k;
      an.vx += 6 * n * k;
      if (an.kind === 'spring') an.vc -= 5 * n;
    }
  }

  /** The neutral pose. */
  rest() {
    for (const leg of this.legs) leg.rotation.set(0, 0, 0);
    for (const el of this.elbows) el.rotation.set(0, 0, 0);
    this.arms.forEach((arm, i) => arm.rotation.set(0, 0, i === 0 ? -this.armOut : this.armOut));
    this.hands.forEach((hand, i) => { hand.rotation.set(0, 0, 0); hand.scale.setScalar(1); this.handShape(i, 'rock'); });
    this.body.position.set(0, 0, 0);
    this.body.rotation.set(0, 0, 0);
    this.head.rotation.set(0, 0, 0);
    this.root.rotation.z = 0;
  }

  /** "rock" (the mitten), "paper" (flat) or "scissors" (two fingers out). */
  handShape(i, shape) {
    const mitten = this._mittens[i];
    if (!mitten) return;
    const s = shape === 'paper' ? [1.15, 1.3, 0.5] : shape === 'scissors' ? [0.85, 0.8, 0.85] : [1, 1, 1];
    mitten.scale.set(...s);
    for (const f of this._fingers[i]) f.visible = shape === 'scissors';
  }

  /** The hand's point in the body's frame: shoulder → elbow 14.7 down → hand. */
  handAt(i) {
    const arm = this.arms[i], elbow = this.elbows[i], hand = this.hands[i];
    if (!arm) return new Vector3();
    arm.updateMatrix();
    elbow.updateMatrix();
    return hand.position.clone().applyMatrix4(elbow.matrix).applyMatrix4(arm.matrix);
  }

  /** Whether hand i would be hidden by the head with the bot turned by yaw. */
  handBehind(i, yaw) {
    const p = this.handAt(i);
    const view = new Vector3(0, 0, 1).applyQuaternion(
      new Quaternion().setFromEuler(new Euler(this.body.rotation.x, finite(yaw, 0), 0, 'YXZ')).invert());
    const u = new Vector3().crossVectors(view, new Vector3(0, 1, 0));
    if (u.lengthSq() < 1e-9) u.set(1, 0, 0);
    u.normalize();
    const v = new Vector3().crossVectors(view, u).normalize();
    const { hw, hh, hd } = this.dims;
    const a = hw / 2, b = hh / 2, c = hd / 2, pw = this._headPower();
    const cy = this.head.position.y + hh / 2;
    const size = this._handSize();
    const q = new Vector3();
    for (let k = 0; k < 9; k++) {
      const ang = (k / 8) * Math.PI * 2;
      const r = k === 8 ? 0 : size;
      const base = p.clone().addScaledVector(u, r * Math.cos(ang)).addScaledVector(v, r * Math.sin(ang));
      for (let d = -3; d <= 77; d += 5) {
        q.copy(base).addScaledVector(view, d);
        const f = Math.abs(q.x / a) ** pw + Math.abs((q.y - cy) / b) ** pw + Math.abs(q.z / c) ** pw;
        if (f < 1) return true;
      }
    }
    return false;
  }

  /** Swings arms forward (or lowers raised ones) until no hand hides behind the head. */
  handsInFront(yaw) {
    yaw = finite(yaw, 0);
    if (Math.cos(yaw) < 0.4) return;
    this.arms.forEach((arm, i) => {
      const side = i === 0 ? -1 : 1;
      for (let n = 0; n < 40 && this.handBehind(i, yaw); n++) {
        const up = this.handAt(i).y > arm.position.y ? 1 : -1;
        if (up * arm.rotation.x < 0.9) arm.rotation.x += up * 0.05;
        else if (Math.abs(arm.rotation.z) > Math.PI / 2) arm.rotation.z -= side * 0.05;
        else break;
      }
    });
  }

  /** Turns the hands about the forearms so raised thumbs face inwards and to the viewer. */
  thumbsIn(dt) {
    const rate = Math.min(1, 18 * Math.max(0, finite(dt, 0)));
    const down = new Vector3();
    this.hands.forEach((hand, i) => {
      down.set(0, -1, 0).applyQuaternion(this.elbows[i].quaternion).applyQuaternion(this.arms[i].quaternion);
      const w = smooth((down.y + 1) / 1.5);
      const want = w * (i === 0 ? -Math.PI / 2 : Math.PI / 2);
      this._thumbTurn[i] += (want - this._thumbTurn[i]) * rate;
      hand.rotation.y = this._thumbTurn[i];
    });
  }

  /** Frees every geometry, material and texture of this bot but the shared textures. */
  dispose() {
    const seen = new Set();
    const free = (o) => { if (o && !seen.has(o) && !this._shared.has(o)) { seen.add(o); o.dispose(); } };
    const visit = (obj) => obj.traverse((o) => {
      if (o.geometry && !o.isSprite) free(o.geometry);
      const mats = Array.isArray(o.material) ? o.material : o.material ? [o.material] : [];
      for (const m of mats) {
        for (const v of Object.values(m)) if (v && v.isTexture) free(v);
        free(m);
      }
    });
    visit(this.root);
    visit(this.shadow);
    for (const m of Object.values(this.mats)) if (m) free(m);
    free(this.face.texture);
  }

  _headPower() { return num(this.entry.head?.p, botOf(this.kind).head.p); }
  _handSize() { return num(this.entry.hand?.size, botOf(this.kind).hand.size); }
}

function at(obj, x, y, z) {
  obj.position.set(x, y, z);
  return obj;
}
