// Things the bot holds and wears: the catalogue with slots, tiers and colours, the look options the
// looks card offers, the flat icon of each thing, and `dress`, which builds the 3D things into the
// model's slots and keeps their little animations running (the model's tick calls them).
import {
  CanvasTexture, CatmullRomCurve3, CircleGeometry, ConeGeometry, CylinderGeometry, DoubleSide, ExtrudeGeometry, Group,
  Mesh, MeshBasicMaterial, MeshPhysicalMaterial, Quaternion, RepeatWrapping, Shape, SphereGeometry, SRGBColorSpace, TorusGeometry,
  TubeGeometry, Vector3, AdditiveBlending,
} from 'three';
import { RoundedBoxGeometry } from 'three/addons/geometries/RoundedBoxGeometry.js';
import { esc } from '../page/helpers.js';
import { botOf } from './roster.js';
import { canvasMips } from './mips.js';
import { frontDepth } from './shapes.js';

export const slotNames = ['head', 'face', 'neck', 'hand', 'beside'];
export const slotLabels = { head: 'Head', face: 'Face', neck: 'Neck', hand: 'Hand', beside: 'Beside' };

/** Tiers of things: name and the days together from which they open. */
export const tiers = [
  { name: 'Everyday', days: 0 }, { name: 'Cosy', days: 7 }, { name: 'Special', days: 30 }, { name: 'Rare', days: 100 },
  { name: 'Heirloom', days: 365 },
];

const thing = (tier, slot, name, a, b) => Object.freeze({ tier, slot, name, a, b });
export const thingCatalogue = Object.freeze({
  mug: thing(0, 'hand', 'Mug', '#F7F7F2', '#FFD23F'),
  balloon: thing(0, 'hand', 'Balloon', '#FF6B6B', '#FFB4B4'),
  flower: thing(0, 'head', 'Flower clip', '#FF9EC4', '#FFD23F'),
  badge: thing(0, 'neck', 'Star badge', '#FFD23F', '#FF9F1C'),
  plant: thing(0, 'beside', 'Little plant', '#4ADE80', '#C2410C'),
  beanie: thing(1, 'head', 'Beanie', '#3B82F6', '#F7F7F2'),
  scarf: thing(1, 'neck', 'Scarf', '#3B82F6', '#FFD23F'),
  glasses: thing(1, 'face', 'Round glasses', '#2A3150', '#C7D2FE'),
  bowtie: thing(2, 'neck', 'Bow tie', '#E2463F', '#9F1D17'),
  umbrella: thing(2, 'hand', 'Umbrella', '#A78BFA', '#FFD23F'),
  guitar: thing(2, 'hand', 'Guitar', '#D97706', '#78350F'),
  lantern: thing(3, 'hand', 'Lantern', '#FFE27A', '#2A3150'),
  shades: thing(3, 'face', 'Star shades', '#FF5A9E', '#2A3150'),
  moon: thing(3, 'beside', 'Little moon', '#FFF3B0', '#FFD23F'),
  crown: thing(4, 'head', 'Crown', '#FFD23F', '#3EF2E0'),
  medal: thing(4, 'neck', 'Medal', '#FFD23F', '#6366F1'),
});

/** Season and weather wear outside the catalogue: slot, and colours and build where they have them. */
export const extraWear = Object.freeze({
  witch: { slot: 'head' },
  party: { slot: 'head' },
  flower: { slot: 'head' },
  leaf: { slot: 'head' },
  seasonScarf: { slot: 'neck', a: '#E2463F', b: '#f4f1ea', like: 'scarf' },
  heart: { slot: 'hand' },
  rainHat: { slot: 'head', a: '#FFD23F', b: '#E0A800' },
  rainUmbrella: { slot: 'hand', a: '#FFD23F', b: '#FF9F1C', like: 'umbrella' },
  snowBeanie: { slot: 'head', a: '#E2463F', b: '#F7F7F2', like: 'beanie' },
  snowScarf: { slot: 'neck', a: '#E2463F', b: '#F7F7F2', like: 'scarf' },
  sunHat: { slot: 'head', a: '#E9C98A', b: '#FF6B9E' },
  sunShades: { slot: 'face', a: '#2A3150', b: '#FFD23F', like: 'shades' },
});

/** The slot of any id: its catalogue slot, else its extra slot, else null. */
export function thingSlot(id) {
  if (typeof id !== 'string') return null;
  if (Object.hasOwn(thingCatalogue, id)) return thingCatalogue[id].slot;
  if (Object.hasOwn(extraWear, id)) return extraWear[id].slot;
  return null;
}

/** Whether a catalogue thing is open after `days` together. */
export function thingOpen(id, days) {
  if (!Object.hasOwn(thingCatalogue, id)) return false;
  return (Number(days) || 0) >= tiers[thingCatalogue[id].tier].days;
}

// ---- look options ----

export const bodyColours = ['#60A5FA', '#FF6B6B', '#A78BFA', '#FB923C', '#4ADE80', '#F7F7F2', '#F9A8D4', '#475569'];
export const trimColours = ['#FFD23F', '#3EF2E0', '#60A5FA', '#FF6B6B', '#14182B', '#F7F7F2'];
export const eyeColours = ['#3EF2E0', '#FFD23F', '#FF7AB6', '#7CFF6B', '#FFFFFF', '#A78BFA'];
/** The days together from which the eye colour and the second head colour open. */
export const lookOpens = { eye: 30, two: 100 };

/** Finishes the looks card offers, with the day each opens (the material values live on the model). */
export const finishOptions = [
  { id: 'soft', name: 'Soft', day: 0 },
  { id: 'glossy', name: 'Glossy', day: 7 },
  { id: 'matte', name: 'Matte', day: 7 },
  { id: 'metal', name: 'Metallic', day: 7 },
  { id: 'chrome', name: 'Chrome', day: 365 },
  { id: 'pearl', name: 'Pearl', day: 365 },
];

export function finishOpen(id, days) {
  const f = finishOptions.find((o) => o.id === id);
  return !!f && (Number(days) || 0) >= f.day;
}

/** The words for an opening day ("" below a week). */
export function openWords(day) {
  const d = Number(day) || 0;
  if (d >= 365) return 'At 1 year';
  if (d >= 100) return 'At 100 days';
  if (d >= 30) return 'At 1 month';
  if (d >= 7) return 'At 1 week';
  return '';
}

// ---- icons ----

// Flat drawings on a 48 × 48 view box; `--a` and `--b` colour them. Fixed text only.
const A = 'var(--a)', B = 'var(--b)', INK = '#2A3150';
const star = (cx, cy, R, r, n = 5, turn = -Math.PI / 2) => {
  const pts = [];
  for (let i = 0; i < 2 * n; i++) {
    const a = turn + (i * Math.PI) / n, k = i % 2 ? r : R;
    pts.push(`${(cx + k * Math.cos(a)).toFixed(1)},${(cy + k * Math.sin(a)).toFixed(1)}`);
  }
  return pts.join(' ');
};
const petals = () => {
  let out = '';
  for (let i = 0; i < 5; i++) {
    const a = -Math.PI / 2 + (i * 2 * Math.PI) / 5;
    out += `<ellipse cx="${(24 + 9 * Math.cos(a)).toFixed(1)}" cy="${(24 + 9 * Math.sin(a)).toFixed(1)}" rx="7" ry="7" fill="${A}"/>`;
  }
  return out;
};
const drawings = {
  mug: `<rect x="10" y="14" width="22" height="26" rx="4" fill="${A}"/><rect x="10" y="22" width="22" height="6" fill="${B}"/>`
    + `<path d="M32 19 h4 a6 6 0 0 1 0 12 h-4" fill="none" stroke="${A}" stroke-width="4"/>`
    + `<path d="M16 10 q-2 -3 0 -6 M22 10 q-2 -3 0 -6 M28 10 q-2 -3 0 -6" fill="none" stroke="#cfd4e0" stroke-width="2" stroke-linecap="round"/>`,
  balloon: `<ellipse cx="24" cy="18" rx="13" ry="15" fill="${A}"/><ellipse cx="19" cy="12" rx="3.5" ry="5" fill="${B}"/>`
    + `<path d="M22 33 l2 3 l2 -3 z" fill="${A}"/><path d="M24 36 q-4 4 0 7 q4 3 0 5" fill="none" stroke="${INK}" stroke-width="1.5"/>`,
  flower: `${petals()}<circle cx="24" cy="24" r="6" fill="${B}"/>`,
  badge: `<polygon points="${star(24, 25, 19, 8.5)}" fill="${A}" stroke="${B}" stroke-width="2.5" stroke-linejoin="round"/>`,
  plant: `<path d="M24 26 q-14 -4 -14 -16 q12 2 14 16 M24 26 q14 -4 14 -16 q-12 2 -14 16 M24 26 q-2 -14 0 -22 q2 8 0 22" fill="${A}"/>`
    + `<path d="M12 26 h24 l-3 18 h-18 z" fill="${B}"/><rect x="10" y="24" width="28" height="5" rx="2" fill="${B}"/>`,
  beanie: `<path d="M8 34 a16 18 0 0 1 32 0 z" fill="${A}"/><rect x="6" y="32" width="36" height="8" rx="3" fill="${B}"/>`
    + `<circle cx="24" cy="11" r="5" fill="${B}"/>`,
  scarf: `<path d="M8 16 q16 10 32 0 v9 q-16 10 -32 0 z" fill="${A}"/><rect x="26" y="22" width="8" height="20" rx="2" fill="${A}"/>`
    + `<path d="M14 19 v9 M22 21 v9 M30 21 v9 M26 34 h8" stroke="${B}" stroke-width="3"/>`,
  glasses: `<circle cx="14" cy="26" r="8" fill="${B}" fill-opacity="0.5" stroke="${A}" stroke-width="3"/>`
    + `<circle cx="34" cy="26" r="8" fill="${B}" fill-opacity="0.5" stroke="${A}" stroke-width="3"/>`
    + `<path d="M22 25 q2 -3 4 0" fill="none" stroke="${A}" stroke-width="3"/>`,
  bowtie: `<path d="M24 24 L6 12 v24 z M24 24 L42 12 v24 z" fill="${A}" stroke-linejoin="round"/><rect x="19" y="18" width="10" height="12" rx="3" fill="${B}"/>`,
  umbrella: `<path d="M4 24 a20 18 0 0 1 40 0 q-5 -4 -10 0 q-5 -4 -10 0 q-5 -4 -10 0 q-5 -4 -10 0 z" fill="${A}"/>`
    + `<path d="M24 6 a8 18 0 0 1 0 18 a8 18 0 0 1 0 -18" fill="${B}"/>`
    + `<path d="M24 24 v16 a4 4 0 0 1 -8 0" fill="none" stroke="#6B3F1D" stroke-width="2.5" stroke-linecap="round"/>`,
  guitar: `<path d="M31 4 l5 5 l-14 16 l-3 -3 z" fill="${B}"/><circle cx="17" cy="31" r="9" fill="${A}"/><circle cx="24" cy="24" r="6.5" fill="${A}"/>`
    + `<circle cx="19" cy="29" r="2.6" fill="#3a1d08"/><path d="M14 36 l20 -28" stroke="#f3e3c0" stroke-width="0.8"/>`,
  lantern: `<path d="M18 8 a6 6 0 0 1 12 0" fill="none" stroke="${B}" stroke-width="2.5"/><rect x="14" y="9" width="20" height="5" rx="2" fill="${B}"/>`
    + `<rect x="15" y="14" width="18" height="22" rx="4" fill="${A}"/><rect x="14" y="36" width="20" height="5" rx="2" fill="${B}"/>`
    + `<circle cx="24" cy="25" r="5" fill="#ffffff" fill-opacity="0.7"/>`,
  shades: `<polygon points="${star(14, 26, 11, 5.2)}" fill="${A}" fill-opacity="0.9"/><polygon points="${star(34, 26, 11, 5.2)}" fill="${A}" fill-opacity="0.9"/>`
    + `<path d="M21 24 q3 -3 6 0" fill="none" stroke="${B}" stroke-width="2.5"/>`,
  moon: `<path d="M30 6 a18 18 0 1 0 12 30 a14 14 0 1 1 -12 -30 z" fill="${A}" stroke="${B}" stroke-width="2"/>`,
  crown: `<path d="M8 36 l-2 -20 l10 9 l8 -14 l8 14 l10 -9 l-2 20 z" fill="${A}"/><rect x="8" y="34" width="32" height="6" rx="1.5" fill="${A}"/>`
    + `<circle cx="24" cy="30" r="3" fill="${B}"/><circle cx="6" cy="15" r="2.2" fill="${A}"/><circle cx="24" cy="10" r="2.2" fill="${A}"/><circle cx="42" cy="15" r="2.2" fill="${A}"/>`,
  medal: `<path d="M14 4 l10 16 l-5 3 l-10 -16 z M34 4 l-10 16 l5 3 l10 -16 z" fill="${B}"/><circle cx="24" cy="32" r="11" fill="${A}"/>`
    + `<polygon points="${star(24, 32, 6.5, 2.8)}" fill="#ffffff"/>`,
};

/** A thing's icon as HTML, built from the catalogue's own values only ("" for an unknown id). */
export function thingIcon(id, size = 56) {
  if (typeof id !== 'string' || !Object.hasOwn(thingCatalogue, id)) return '';
  const t = thingCatalogue[id];
  const n = Number.isFinite(Number(size)) && Number(size) > 0 ? Math.min(512, Math.round(Number(size))) : 56;
  return `<span class="thing-art tier-${t.tier}" style="--a:${t.a};--b:${t.b};width:${n}px;height:${n}px" role="img" aria-label="${esc(t.name)}">`
    + `<svg viewBox="0 0 48 48" width="100%" height="100%" aria-hidden="true">${drawings[id]}</svg></span>`;
}

// ---- what is worn ----

const plain = (v) => v && typeof v === 'object' && !Array.isArray(v);

/** The things to wear, as sorted [slot, id] pairs: the person's, then the weather's, then the season's. */
export function wornList(wear = {}, season = null, weather = null) {
  const taken = new Map();
  const take = (slot, id) => {
    if (!slotNames.includes(slot) || taken.has(slot) || thingSlot(id) !== slot) return;
    taken.set(slot, id);
  };
  if (plain(wear)) for (const [slot, id] of Object.entries(wear)) take(slot, id);
  if (plain(weather)) for (const [slot, id] of Object.entries(weather)) take(slot, id);
  if (typeof season === 'string') {
    const id = season === 'scarf' ? 'seasonScarf' : season;
    take(thingSlot(id), id);
  }
  return [...taken.entries()].sort((x, y) => (x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : 0));
}

const hats = new Set(['beanie', 'crown', 'witch', 'party', 'rainHat', 'sunHat', 'snowBeanie']);

/** Frees what a slot holds (the model's shared textures stay). */
function emptySlot(model, slot) {
  const keep = model._shared ?? new Set();
  const seen = new Set();
  const free = (o) => { if (o && !seen.has(o) && !keep.has(o)) { seen.add(o); o.dispose(); } };
  for (const child of [...slot.children]) {
    child.traverse((o) => {
      if (o.geometry) free(o.geometry);
      const mats = Array.isArray(o.material) ? o.material : o.material ? [o.material] : [];
      for (const m of mats) {
        for (const v of Object.values(m)) if (v && v.isTexture) free(v);
        free(m);
      }
    });
    slot.remove(child);
  }
}

/**
 * Dresses the model: wear {slot: id} from the person, season the season's thing id ("scarf" for
 * its scarf), weather {slot: id}. The same things in any order rebuild nothing. Returns whether
 * the worn things changed.
 */
export function dress(model, wear = {}, season = null, weather = null) {
  const list = wornList(wear, season, weather);
  const key = JSON.stringify(list);
  if (key === (model.wornKey ?? '[]')) return false;
  const slots = model.slots ?? {};
  for (const name of slotNames) if (slots[name]) emptySlot(model, slots[name]);
  model.wornAnims = [];
  model.wornKey = key;
  model.worn = Object.fromEntries(list);
  let hatSide = 0;
  for (const [slot, id] of list) {
    if (!slots[slot]) continue;
    const built = buildThing(model, id);
    if (!built) continue;
    slots[slot].add(built.obj);
    if (built.anim) model.wornAnims.push(built.anim);
    if (slot === 'head' && hats.has(id)) hatSide = model.topKind === 'twin' ? 0 : 1;
  }
  // A hat sits on one side of the head: the cat ear there would poke through it.
  (model.catEars ?? []).forEach((ear, i) => { ear.visible = !(hatSide && (i === 0 ? -1 : 1) === hatSide); });
  return true;
}

// ---- building the things ----

const physical = (o) => new MeshPhysicalMaterial({ roughness: 0.5, clearcoat: 0.4, clearcoatRoughness: 0.3, ...o });
const gold = () => physical({ color: '#FFD23F', emissive: '#FFB020', emissiveIntensity: 0.2, metalness: 0.85, roughness: 0.22, clearcoat: 1, clearcoatRoughness: 0.08 });
const at = (obj, x, y, z) => { obj.position.set(x, y, z); return obj; };

const turn = new Quaternion();
/** Keeps a held thing's own up the world's up whatever the arm does (a balloon floats, a lantern hangs). */
function keepUpright(obj) {
  if (!obj.parent) return;
  obj.parent.getWorldQuaternion(turn);
  obj.quaternion.copy(turn.invert());
}

function canvasOf(model, w, h) {
  const c = model.ctx?.doc?.createElement?.('canvas');
  if (!c) return null;
  c.width = w;
  c.height = h;
  const g = c.getContext?.('2d', { willReadFrequently: true });
  return g ? { c, g } : null;
}

/** A knitted look: vertical stripes with small V stitches, repeating. */
function knitTexture(model, a, b, beanie = false) {
  const cv = canvasOf(model, beanie ? 64 : 128, 32);
  if (!cv) return null;
  const { c, g } = cv;
  const n = beanie ? 2 : 8, w = c.width / n;
  for (let i = 0; i < n; i++) {
    g.fillStyle = beanie || i % 2 === 0 ? a : b;
    g.fillRect(i * w, 0, w, 32);
  }
  g.strokeStyle = 'rgba(0,0,0,0.12)';
  g.lineWidth = 1;
  for (let x = 0; x < c.width; x += 4) {
    for (let y = 0; y < 32; y += 4) {
      g.beginPath();
      g.moveTo(x, y);
      g.lineTo(x + 2, y + 3);
      g.lineTo(x + 4, y);
      g.stroke();
    }
  }
  const t = new CanvasTexture(c);
  t.colorSpace = SRGBColorSpace;
  t.wrapS = t.wrapT = RepeatWrapping;
  canvasMips(t, g, true);
  return t;
}

/** Criss-cross straw lines over colour a. */
function strawTexture(model, a) {
  const cv = canvasOf(model, 64, 64);
  if (!cv) return null;
  const { c, g } = cv;
  g.fillStyle = a;
  g.fillRect(0, 0, 64, 64);
  g.strokeStyle = '#C9A35E';
  g.lineWidth = 1.5;
  for (let i = -64; i < 64; i += 8) {
    g.beginPath(); g.moveTo(i, 0); g.lineTo(i + 64, 64); g.stroke();
    g.beginPath(); g.moveTo(i + 64, 0); g.lineTo(i, 64); g.stroke();
  }
  const t = new CanvasTexture(c);
  t.colorSpace = SRGBColorSpace;
  t.wrapS = t.wrapT = RepeatWrapping;
  t.repeat.set(3, 1);
  canvasMips(t, g, true);
  return t;
}

/** A soft round glow for halos. */
function haloMesh(model, colour, size, opacity) {
  const cv = canvasOf(model, 64, 64);
  let map = null;
  if (cv) {
    const rg = cv.g.createRadialGradient(32, 32, 0, 32, 32, 32);
    rg.addColorStop(0, 'rgba(255,255,255,1)');
    rg.addColorStop(1, 'rgba(255,255,255,0)');
    cv.g.fillStyle = rg;
    cv.g.fillRect(0, 0, 64, 64);
    map = new CanvasTexture(cv.c);
    canvasMips(map, cv.g, false);
  }
  const m = new MeshBasicMaterial({ color: colour, map, transparent: true, opacity, depthWrite: false, blending: AdditiveBlending });
  const halo = new Mesh(new CircleGeometry(size, 32), m);
  halo.position.z = -2;
  return halo;
}

function starShape(R, r, n = 5) {
  const s = new Shape();
  for (let i = 0; i < 2 * n; i++) {
    const a = Math.PI / 2 + (i * Math.PI) / n, k = i % 2 ? r : R;
    if (i === 0) s.moveTo(k * Math.cos(a), k * Math.sin(a)); else s.lineTo(k * Math.cos(a), k * Math.sin(a));
  }
  s.closePath();
  return s;
}

const extrude = (shape, depth, bevel = 0.6) => {
  const g = new ExtrudeGeometry(shape, { depth, bevelEnabled: bevel > 0, bevelThickness: bevel, bevelSize: bevel, bevelSegments: 2, curveSegments: 12 });
  g.translate(0, 0, -depth / 2);
  return g;
};

function heartShape(k) {
  const s = new Shape();
  s.moveTo(0, -k);
  s.bezierCurveTo(-1.2 * k, -0.2 * k, -1.1 * k, 0.9 * k, -0.5 * k, 0.9 * k);
  s.bezierCurveTo(-0.2 * k, 0.9 * k, 0, 0.6 * k, 0, 0.45 * k);
  s.bezierCurveTo(0, 0.6 * k, 0.2 * k, 0.9 * k, 0.5 * k, 0.9 * k);
  s.bezierCurveTo(1.1 * k, 0.9 * k, 1.2 * k, -0.2 * k, 0, -k);
  return s;
}

/**
 * How far the torso's front stands out at x, at a height given from the neck slot: things on the
 * chest sit on it, not inside it.
 */
function chestDepth(model, x, fromNeck) {
  const d = model.dims ?? {};
  const t = { ...botOf(model.kind).torso, ...(model.entry?.torso ?? {}) };
  const y = (d.neckY ?? 80) + fromNeck - (d.torsoY ?? 55);
  return frontDepth(x, y, (d.tw ?? 40) / 2, (d.th ?? 45) / 2, t.d / 2, t.p);
}

/** The colours of an id: its own, else the catalogue's of the thing it is built like. */
function coloursOf(id) {
  if (Object.hasOwn(thingCatalogue, id)) return thingCatalogue[id];
  const x = extraWear[id];
  return x?.a ? x : (x?.like ? thingCatalogue[x.like] : { a: '#ffffff', b: '#ffffff' });
}

/** Builds the 3D thing for an id: {obj, anim(t)} or null for an id that builds nothing. */
export function buildThing(model, id) {
  if (typeof id !== 'string' || !thingSlot(id)) return null;
  const d = model.dims ?? {};
  const hw = d.hw ?? 70, hh = d.hh ?? 55, hd = d.hd ?? 58, tw = d.tw ?? 70;
  const { a, b } = coloursOf(id);
  const kind = extraWear[id]?.like ?? id;
  const g = new Group();
  g.name = `worn-${id}`;
  let anim = null;
  const hand = model._handSize?.() ?? 9;
  switch (kind) {
    case 'mug': {
      const cup = new Group();
      cup.add(new Mesh(new CylinderGeometry(5.5, 5, 11, 28), physical({ color: a })));
      cup.add(new Mesh(new CylinderGeometry(5.62, 5.32, 3.2, 28), physical({ color: b })));
      const handle = at(new Mesh(new TorusGeometry(3, 1, 10, 20), physical({ color: a })), 5.8, 0.5, 0);
      cup.add(handle);
      const coffee = at(new Mesh(new CircleGeometry(4.9, 24), physical({ color: '#6b3f1d', roughness: 0.3 })), 0, 5.2, 0);
      coffee.rotation.x = -Math.PI / 2;
      cup.add(coffee);
      const puffs = [0, 1, 2].map(() => {
        const p = new Mesh(new SphereGeometry(2, 12, 8), new MeshBasicMaterial({ color: '#ffffff', transparent: true, opacity: 0.45, depthWrite: false }));
        cup.add(p);
        return p;
      });
      cup.scale.setScalar(1.25);
      g.add(at(cup, 0, -0.6 * hand, 10));
      anim = (t) => puffs.forEach((p, i) => {
        const f = ((t / 2) + i / 3) % 1;
        p.position.set(1.5 * Math.sin(3 * t + 2 * i), 7 + 10 * f, 0);
        p.scale.setScalar(0.6 + f);
        p.material.opacity = 0.45 * (1 - f);
      });
      break;
    }
    case 'balloon': {
      const top = 76;
      // out to the side far enough that the balloon clears the head
      const handX = Math.abs(model.handAt?.(0)?.x ?? 28);
      const out = -Math.max(0, hw / 2 + 15 - handX);
      const float = new Group();
      const ball = new Group();
      const skin = physical({ color: a, roughness: 0.15, clearcoat: 1, clearcoatRoughness: 0.05 });
      const s = new Mesh(new SphereGeometry(13, 32, 24), skin);
      s.scale.y = 1.18;
      ball.add(s);
      const shine = at(new Mesh(new SphereGeometry(3.2, 12, 8), physical({ color: b, emissive: b, emissiveIntensity: 0.4 })), -5, 6, 10.5);
      shine.scale.set(0.8, 1.3, 0.5);
      ball.add(shine);
      const knot = at(new Mesh(new ConeGeometry(2.2, 3, 12), skin), 0, -16.2, 0);
      knot.rotation.x = Math.PI;
      ball.add(knot);
      float.add(at(ball, out, top, 0));
      const pts = [];
      for (let i = 0; i <= 10; i++) pts.push(new Vector3(out * (i / 10) ** 1.5 + 1.6 * Math.sin(i * 1.3), (i / 10) * (top - 17.5), 0));
      float.add(new Mesh(new TubeGeometry(new CatmullRomCurve3(pts), 40, 0.35, 6, false), physical({ color: '#2a3150' })));
      g.add(float);
      anim = (t) => {
        keepUpright(float);
        ball.position.x = out + 3 * Math.sin(1.3 * t);
        ball.rotation.z = 0.08 * Math.sin(1.3 * t);
      };
      break;
    }
    case 'flower': {
      const f = new Group();
      const petal = physical({ color: a });
      for (let i = 0; i < 6; i++) {
        const ang = (i / 6) * Math.PI * 2;
        const p = at(new Mesh(new SphereGeometry(4.2, 16, 10), petal), 5 * Math.cos(ang), 5 * Math.sin(ang), 0);
        p.scale.set(1, 1, 0.4);
        f.add(p);
      }
      f.add(at(new Mesh(new SphereGeometry(3, 16, 10), physical({ color: b, emissive: b, emissiveIntensity: 0.5 })), 0, 0, 1.2));
      f.rotation.set(-0.25, 0.3, 0.9);
      g.add(at(f, -0.36 * hw, -4, 0.22 * hd));
      break;
    }
    case 'leaf': {
      const s = new Shape();
      s.moveTo(0, 0);
      s.quadraticCurveTo(8, 6, 0, 18);
      s.quadraticCurveTo(-8, 6, 0, 0);
      const l = new Group();
      l.add(new Mesh(extrude(s, 0.8, 0.4), physical({ color: '#E8792B' })));
      l.add(at(new Mesh(new CylinderGeometry(0.6, 0.6, 6, 8), physical({ color: '#7a3d12' })), 0, -2.5, 0));
      l.rotation.z = 0.7;
      g.add(at(l, -0.34 * hw, -2, 0.22 * hd));
      break;
    }
    case 'badge': {
      const s = new Mesh(extrude(starShape(7, 3.2), 1.6, 0.6), physical({ color: a, emissive: b, emissiveIntensity: 0.35, metalness: 0.6, roughness: 0.3, clearcoat: 1 }));
      const y = (d.torsoY ?? 50) + 0.12 * (d.th ?? 50) - (d.neckY ?? 80);
      g.add(at(s, 0.22 * tw, y, chestDepth(model, 0.22 * tw, y) + 0.4));
      break;
    }
    case 'plant': {
      const pot = physical({ color: b });
      g.add(at(new Mesh(new CylinderGeometry(14, 10.5, 20, 28), pot), 0, 10, 0));
      const rim = at(new Mesh(new TorusGeometry(14, 2, 10, 28), pot), 0, 20, 0);
      rim.rotation.x = Math.PI / 2;
      g.add(rim);
      const soil = at(new Mesh(new CircleGeometry(13, 28), physical({ color: '#4a2c17', roughness: 0.9, clearcoat: 0 })), 0, 19.5, 0);
      soil.rotation.x = -Math.PI / 2;
      g.add(soil);
      const leaves = new Group();
      leaves.position.y = 20;
      const mats = [physical({ color: a }), physical({ color: '#22A35A' })];
      for (let i = 0; i < 9; i++) {
        const ang = -1.1 + (i / 8) * 2.2;
        const leaf = new Mesh(new SphereGeometry(4.5, 14, 10), mats[i % 2]);
        leaf.scale.set(0.7, 2.4, 0.35);
        const len = 10 + 4 * Math.cos(ang * 2);
        leaf.position.set(Math.sin(ang) * len, Math.cos(ang) * len, ((i % 3) - 1) * 3);
        leaf.rotation.z = -ang;
        leaves.add(leaf);
      }
      g.add(leaves);
      anim = (t) => { leaves.rotation.z = 0.03 * Math.sin(0.9 * t); };
      break;
    }
    case 'beanie': {
      const knit = knitTexture(model, a, b, true);
      if (knit) knit.repeat.set(6, 2);
      const cap = new Mesh(new SphereGeometry(17, 32, 14, 0, Math.PI * 2, 0, Math.PI / 2), physical({ color: knit ? '#ffffff' : a, map: knit, roughness: 0.9, clearcoat: 0, sheen: 0.6, sheenColor: '#ffffff' }));
      g.add(cap);
      const brimKnit = knitTexture(model, b, b, true);
      if (brimKnit) brimKnit.repeat.set(8, 1);
      const brim = new Mesh(new TorusGeometry(16.6, 3.2, 10, 36), physical({ color: brimKnit ? '#ffffff' : b, map: brimKnit, roughness: 0.9, clearcoat: 0 }));
      brim.rotation.x = Math.PI / 2;
      brim.position.y = 1;
      g.add(brim);
      g.add(at(new Mesh(new SphereGeometry(5, 16, 12), physical({ color: b, roughness: 0.95, clearcoat: 0, sheen: 1, sheenColor: '#ffffff' })), 0, 18.5, 0));
      break;
    }
    case 'scarf': {
      const [sa, sb] = id === 'seasonScarf' ? ['#E2463F', '#f4f1ea'] : [a, b];
      const knit = knitTexture(model, sa, sb);
      if (knit) knit.repeat.set(3, 1);
      const mat = physical({ color: knit ? '#ffffff' : sa, map: knit, roughness: 0.9, clearcoat: 0, sheen: 0.5, sheenColor: '#ffffff' });
      const R = Math.max(13, 0.3 * tw);
      const ring = new Mesh(new TorusGeometry(R, 4.6, 12, 40), mat);
      ring.rotation.x = Math.PI / 2;
      ring.scale.set(1, 0.8, 1);
      g.add(ring);
      const end = at(new Mesh(new RoundedBoxGeometry(8, 22, 3, 2, 1.2), mat), 0.35 * R, -12, Math.max(0.8 * R, chestDepth(model, 0.35 * R, -12)) + 2);
      end.rotation.z = 0.12;
      g.add(end);
      break;
    }
    case 'glasses': {
      const gap = d.eyeGap ?? 13;
      const frame = physical({ color: a, metalness: 0.5, roughness: 0.25, clearcoat: 1 });
      const lens = new MeshPhysicalMaterial({ color: b, transparent: true, opacity: 0.35, roughness: 0.1, clearcoat: 1, depthWrite: false });
      for (const sd of [-1, 1]) {
        g.add(at(new Mesh(new TorusGeometry(8, 1.3, 10, 32), frame), sd * gap, 0, 0));
        const l = at(new Mesh(new CircleGeometry(8, 32), lens), sd * gap, 0, -0.2);
        l.renderOrder = 6; // after the face screen's see-through plates
        g.add(l);
      }
      const bridge = at(new Mesh(new CylinderGeometry(0.8, 0.8, Math.max(1, 2 * gap - 16), 8), frame), 0, 1, 0);
      bridge.rotation.z = Math.PI / 2;
      g.add(bridge);
      g.position.z = 2;
      break;
    }
    case 'shades': {
      const gap = d.eyeGap ?? 13;
      const lens = physical({ color: a, transparent: true, opacity: 0.85, roughness: 0.15, clearcoat: 1 });
      for (const sd of [-1, 1]) {
        const s = at(new Mesh(extrude(starShape(10, 4.8), 1.2, 0.4), lens), sd * (gap + 1), 1, 0);
        s.renderOrder = 6;
        s.rotation.z = -sd * 0.15;
        g.add(s);
      }
      const bridge = at(new Mesh(new CylinderGeometry(0.9, 0.9, Math.max(2, 2 * gap - 10), 8), physical({ color: b, metalness: 0.5 })), 0, 2, 0);
      bridge.rotation.z = Math.PI / 2;
      g.add(bridge);
      g.position.z = 2.5;
      break;
    }
    case 'bowtie': {
      const wing = physical({ color: a, sheen: 0.8, sheenColor: '#ffffff', roughness: 0.6 });
      for (const sd of [-1, 1]) {
        const c = at(new Mesh(new ConeGeometry(5.5, 10, 20), wing), sd * 5, 0, 0);
        c.rotation.z = sd * Math.PI / 2;
        c.scale.set(1, 1, 0.6);
        g.add(c);
      }
      g.add(new Mesh(new RoundedBoxGeometry(4.5, 5.5, 4, 2, 1.4), physical({ color: b })));
      g.position.set(0, -4, Math.max(17, chestDepth(model, 0, -4) + 3));
      break;
    }
    case 'umbrella': {
      const H = (d.topY ?? 70) + 50;
      const u = new Group();
      const hook = [];
      for (let i = 0; i <= 12; i++) {
        const ang = Math.PI * (i / 12);
        hook.push(new Vector3(-3.5 + 3.5 * Math.cos(ang), -3.5 * Math.sin(ang) - 2, 0));
      }
      hook.reverse();
      hook.push(new Vector3(0, 8, 0));
      u.add(new Mesh(new TubeGeometry(new CatmullRomCurve3(hook), 30, 1.3, 8, false), physical({ color: '#6B3F1D', roughness: 0.6 })));
      u.add(at(new Mesh(new CylinderGeometry(0.8, 0.8, H - 8, 10), physical({ color: '#C9CED8', metalness: 0.8, roughness: 0.25 })), 0, 8 + (H - 8) / 2, 0));
      const canopy = new Group();
      canopy.position.y = H;
      const mats = [physical({ color: a, side: DoubleSide }), physical({ color: b, side: DoubleSide })];
      for (let i = 0; i < 8; i++) {
        const panel = new Mesh(new ConeGeometry(44, 16, 6, 1, true, (i * Math.PI) / 4, Math.PI / 4), mats[i % 2]);
        panel.position.y = -2;
        canopy.add(panel);
        // the scallop: a rounded lip at the panel's edge
        const mid = (i + 0.5) * (Math.PI / 4);
        const lip = at(new Mesh(new SphereGeometry(7, 12, 8), mats[i % 2]), 40 * Math.sin(mid), -9.5, 40 * Math.cos(mid));
        lip.scale.set(1.3, 0.35, 1.3);
        canopy.add(lip);
      }
      canopy.add(at(new Mesh(new SphereGeometry(2, 10, 8), mats[1]), 0, 7, 0));
      u.add(canopy);
      u.rotation.z = Math.atan((0.36 * Math.max(tw, hw)) / H);
      g.add(at(u, 0, -0.4 * hand, 0));
      anim = (t) => { canopy.rotation.y = 0.25 * t; canopy.rotation.x = 0.1 * Math.sin(1.7 * t); };
      break;
    }
    case 'guitar': {
      const gt = new Group();
      const wood = physical({ color: a, roughness: 0.35, clearcoat: 0.8 });
      const side = physical({ color: '#7A3E10' });
      for (const [r, y] of [[11, 0], [8.5, 13]]) {
        const c = at(new Mesh(new CylinderGeometry(r, r, 5, 32), [side, wood, wood]), 0, y, 0);
        c.rotation.x = Math.PI / 2;
        gt.add(c);
      }
      gt.add(at(new Mesh(new CircleGeometry(3.2, 24), new MeshBasicMaterial({ color: '#2a1406' })), 0, 6.5, 2.55));
      gt.add(at(new Mesh(new TorusGeometry(4.1, 0.5, 6, 28), physical({ color: '#f3e3c0' })), 0, 6.5, 2.55));
      gt.add(at(new Mesh(new RoundedBoxGeometry(4.4, 30, 2.6, 2, 0.8), physical({ color: b })), 0, 34, 0));
      gt.add(at(new Mesh(new RoundedBoxGeometry(3.6, 29, 0.8, 1, 0.3), physical({ color: '#241209' })), 0, 34, 1.6));
      const fret = physical({ color: '#C9CED8', metalness: 0.9, roughness: 0.2 });
      for (let i = 0; i < 9; i++) gt.add(at(new Mesh(new RoundedBoxGeometry(3.8, 0.4, 0.5, 1, 0.15), fret), 0, 22 + i * 3, 2.1));
      gt.add(at(new Mesh(new RoundedBoxGeometry(6, 8, 2.2, 2, 0.8), physical({ color: b })), 0, 53, 0));
      for (let i = 0; i < 6; i++) {
        const peg = at(new Mesh(new CylinderGeometry(0.6, 0.6, 2.4, 8), fret), (i < 3 ? -1 : 1) * 3.8, 50.5 + (i % 3) * 2.5, 0);
        peg.rotation.z = Math.PI / 2;
        gt.add(peg);
      }
      for (let i = 0; i < 6; i++) {
        const sx = -1.25 + i * 0.5;
        gt.add(at(new Mesh(new CylinderGeometry(0.12, 0.12, 48, 4), fret), sx, 26, 2.3));
      }
      gt.rotation.z = -0.45;
      g.add(at(gt, 10, -4, 12));
      break;
    }
    case 'lantern': {
      const lt = new Group();
      const glass = physical({ color: a, emissive: a, emissiveIntensity: 0.9, transparent: true, opacity: 0.9 });
      const metal = physical({ color: b, metalness: 0.7, roughness: 0.3 });
      lt.add(new Mesh(new RoundedBoxGeometry(9, 12, 9, 3, 2), glass));
      lt.add(at(new Mesh(new RoundedBoxGeometry(11, 2.4, 11, 2, 0.8), metal), 0, 7, 0));
      lt.add(at(new Mesh(new RoundedBoxGeometry(11, 2.4, 11, 2, 0.8), metal), 0, -7, 0));
      lt.add(at(new Mesh(new TorusGeometry(3.6, 0.6, 8, 20, Math.PI), metal), 0, 8.2, 0));
      const halo = haloMesh(model, a, 22, 0.35);
      lt.add(halo);
      lt.scale.setScalar(1.4);
      const down = at(new Group(), 0, -0.5 * hand, 0);
      const hang = new Group();
      hang.add(at(lt, 0, -20, 4));
      down.add(hang);
      g.add(down);
      anim = (t) => {
        keepUpright(down);
        halo.scale.setScalar(1 + 0.08 * Math.sin(3 * t));
        hang.rotation.z = 0.12 * Math.sin(1.6 * t);
      };
      break;
    }
    case 'moon': {
      const s = new Shape();
      s.absarc(0, 0, 14, Math.PI * 0.35, Math.PI * 1.65, false);
      s.absarc(6, 0, 11, Math.PI * 1.45, Math.PI * 0.55, true);
      const mo = new Group();
      mo.add(new Mesh(extrude(s, 4, 1), physical({ color: a, emissive: b, emissiveIntensity: 0.45 })));
      mo.add(haloMesh(model, b, 30, 0.25));
      g.add(at(mo, 0, 72, 0));
      anim = (t) => { mo.position.y = 72 + 4 * Math.sin(1.2 * t); mo.rotation.y = 0.5 * Math.sin(0.6 * t); };
      break;
    }
    case 'crown': {
      const band = new Mesh(new CylinderGeometry(14, 14, 6, 36, 1, true), Object.assign(gold(), { side: DoubleSide }));
      band.position.y = 3;
      g.add(band);
      for (let i = 0; i < 6; i++) {
        const ang = (i / 6) * Math.PI * 2;
        const x = 13.2 * Math.sin(ang), z = 13.2 * Math.cos(ang);
        g.add(at(new Mesh(new ConeGeometry(2.6, 8, 12), gold()), x, 10, z));
        g.add(at(new Mesh(new SphereGeometry(1.5, 12, 8), gold()), x, 14.5, z));
      }
      const gem = at(new Mesh(new SphereGeometry(2.4, 16, 10), physical({ color: b, emissive: b, emissiveIntensity: 0.6, roughness: 0.1, clearcoat: 1 })), 0, 3, 14.4);
      gem.scale.z = 0.6;
      g.add(gem);
      break;
    }
    case 'medal': {
      const ribbon = physical({ color: b, sheen: 0.6, sheenColor: '#ffffff' });
      const x = -0.2 * tw, z = chestDepth(model, x, -14) + 1;
      for (const sd of [-1, 1]) {
        const r = at(new Mesh(new RoundedBoxGeometry(4.5, 20, 1, 1, 0.4), ribbon), x + sd * 3, -12, z);
        r.rotation.z = sd * 0.3;
        g.add(r);
      }
      const disc = at(new Group(), x, -25, chestDepth(model, x, -25) + 2);
      const coin = new Mesh(new CylinderGeometry(6.5, 6.5, 1.6, 28), gold());
      coin.rotation.x = Math.PI / 2;
      disc.add(coin);
      disc.add(at(new Mesh(extrude(starShape(3.8, 1.6), 0.4, 0.2), physical({ color: '#ffffff' })), 0, 0, 1));
      g.add(disc);
      anim = (t) => { disc.rotation.y = 0.3 * Math.sin(1.4 * t); };
      break;
    }
    case 'witch': {
      const felt = physical({ color: '#2b2350', sheen: 1, sheenColor: '#8b5cf6', roughness: 0.8, clearcoat: 0 });
      g.add(at(new Mesh(new CylinderGeometry(26, 26, 1.4, 40), felt), 0, 0.7, 0));
      const cone = new Group();
      let y = 1, r = 13, x = 0;
      const parts = [[13, 10, 10, 0], [10, 6.5, 10, 0.12], [6.5, 0.3, 12, 0.3]];
      for (const [r0, r1, h, lean] of parts) {
        const seg = at(new Mesh(new CylinderGeometry(r1, r0, h, 24), felt), x + Math.sin(lean) * h / 2, y + h / 2, 0);
        seg.rotation.z = -lean;
        cone.add(seg);
        x += Math.sin(lean) * h;
        y += Math.cos(lean) * h;
        r = r1;
      }
      g.add(cone);
      g.add(at(new Mesh(new CylinderGeometry(12.6, 13.1, 3, 28), physical({ color: '#FB923C' })), 0, 3, 0));
      g.add(at(new Mesh(new RoundedBoxGeometry(4, 3.6, 1, 1, 0.4), gold()), 0, 3, 13));
      void r;
      break;
    }
    case 'party': {
      const cols = ['#FF6B6B', '#FFD23F', '#3EF2E0', '#A78BFA'];
      const H = 26, R = 10;
      for (let i = 0; i < 4; i++) {
        const y0 = (i / 4) * H, y1 = ((i + 1) / 4) * H;
        const r0 = R * (1 - i / 4), r1 = R * (1 - (i + 1) / 4);
        g.add(at(new Mesh(new CylinderGeometry(Math.max(0.01, r1), r0, y1 - y0, 24), physical({ color: cols[i] })), 0, (y0 + y1) / 2, 0));
      }
      g.add(at(new Mesh(new SphereGeometry(3.2, 14, 10), physical({ color: '#FFD23F', roughness: 0.9, clearcoat: 0 })), 0, H + 1.5, 0));
      break;
    }
    case 'heart': {
      const h = new Mesh(extrude(heartShape(7), 3, 1), physical({ color: '#FF5A7A', emissive: '#FF2D55', emissiveIntensity: 0.5 }));
      const holder = at(new Group(), 0, -0.6 * hand, 10);
      holder.add(h);
      g.add(holder);
      anim = (t) => holder.scale.setScalar(1 + 0.12 * Math.max(0, Math.sin(6 * t)));
      break;
    }
    case 'rainHat': {
      const gloss = physical({ color: a, roughness: 0.15, clearcoat: 1, clearcoatRoughness: 0.05 });
      g.add(new Mesh(new SphereGeometry(15, 32, 14, 0, Math.PI * 2, 0, Math.PI / 2), gloss));
      const brim = new Mesh(new CylinderGeometry(17, 24, 3, 36, 1, true), Object.assign(gloss.clone(), { side: DoubleSide }));
      brim.position.set(0, -0.5, -1.5);
      brim.rotation.x = -0.22;
      g.add(brim);
      g.add(at(new Mesh(new CylinderGeometry(15.2, 15.2, 3, 32, 1, true), physical({ color: b, side: DoubleSide })), 0, 2, 0));
      break;
    }
    case 'sunHat': {
      const straw = strawTexture(model, a);
      const mat = physical({ color: straw ? '#ffffff' : a, map: straw, roughness: 0.85, clearcoat: 0, side: DoubleSide });
      g.add(new Mesh(new SphereGeometry(15, 32, 14, 0, Math.PI * 2, 0, Math.PI / 2), mat));
      g.add(at(new Mesh(new CylinderGeometry(30, 30, 1.2, 44), mat), 0, 0.6, 0));
      const ribbon = physical({ color: b });
      g.add(at(new Mesh(new CylinderGeometry(15.3, 15.3, 3.5, 32, 1, true), Object.assign(ribbon, { side: DoubleSide })), 0, 2.5, 0));
      for (const sd of [-1, 1]) {
        const loop = at(new Mesh(new ConeGeometry(3, 6, 14), ribbon), 15.5, 3, sd * 3);
        loop.rotation.x = sd * Math.PI / 2;
        g.add(loop);
      }
      g.add(at(new Mesh(new SphereGeometry(1.8, 10, 8), ribbon), 15.6, 3, 0));
      break;
    }
    default:
      return null;
  }
  if (hats.has(id)) placeHat(model, g, id, hw, hd);
  return { obj: g, anim };
}

/** Hats sit tilted on one side of the head top; between twin antennas they sit centred and upright. */
function placeHat(model, g, id, hw, hd) {
  const lift = id === 'crown' ? 2 : ['witch', 'rainHat', 'sunHat'].includes(id) ? 1 : 0;
  const twin = model.topKind === 'twin';
  const back = twin ? 0.2 * hd : model.dims?.ears === 'cat' ? 6 : 0;
  g.position.set(twin ? 0 : 0.24 * hw, -2 + lift, -back);
  g.rotation.z = twin ? 0 : -0.32;
}
