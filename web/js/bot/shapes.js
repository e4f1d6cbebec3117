// The bot's own shapes as three BufferGeometries: the rounded-box "superellipsoid" its head,
// torso, boots and hands are made of, plates that hug its front surface (screen, chest lines),
// and a tube whose thickness varies along its curve (the headphone band).
import { BufferGeometry, Float32BufferAttribute, PlaneGeometry, Shape, SphereGeometry, Vector3 } from 'three';

const spow = (v, p) => Math.sign(v) * Math.abs(v) ** p;

/**
 * A superellipsoid with radii (a, b, c) and power p (pLow for the lower half): every point of a
 * 48 × 32 sphere divided by its p-norm, then scaled. Power 2 is an ellipsoid, higher is boxier.
 * Normals come from the surface's gradient, so the flat sides stay flat-lit.
 */
export function superellipsoid(a, b, c, p = 2, pLow = p, widthSegments = 48, heightSegments = 32) {
  const g = new SphereGeometry(1, widthSegments, heightSegments);
  const pos = g.attributes.position;
  const nor = g.attributes.normal;
  const n = new Vector3();
  for (let i = 0; i < pos.count; i++) {
    const x = pos.getX(i), y = pos.getY(i), z = pos.getZ(i);
    const q = y < 0 ? pLow : p;
    const norm = (Math.abs(x) ** q + Math.abs(y) ** q + Math.abs(z) ** q) ** (1 / q) || 1;
    const ux = x / norm, uy = y / norm, uz = z / norm;
    pos.setXYZ(i, ux * a, uy * b, uz * c);
    // gradient of |x/a|^q + |y/b|^q + |z/c|^q at the point (unit-space coordinates u)
    n.set(spow(ux, q - 1) / a, spow(uy, q - 1) / b, spow(uz, q - 1) / c);
    if (n.lengthSq() < 1e-12) n.set(x, y, z);
    n.normalize();
    nor.setXYZ(i, n.x, n.y, n.z);
  }
  g.computeBoundingSphere();
  return g;
}

/** The depth of a superellipsoid's front surface at (x, y): c (1 − |x/a|^p − |y/b|^p)^(1/p). */
export function frontDepth(x, y, a, b, c, p) {
  const inner = 1 - Math.abs(x / a) ** p - Math.abs(y / b) ** p;
  return inner > 0 ? c * inner ** (1 / p) : 0;
}

/**
 * A w × h plate (56 × 40 segments) whose depth follows the front of the superellipsoid
 * (a, b, c, p) centred at the origin, lifted by `lift`; `y0` is the plate centre's height.
 */
export function surfacePlate(w, h, a, b, c, p, lift = 0.5, y0 = 0, segX = 56, segY = 40) {
  const g = new PlaneGeometry(w, h, segX, segY);
  const pos = g.attributes.position;
  for (let i = 0; i < pos.count; i++) {
    const x = pos.getX(i), y = pos.getY(i) + y0;
    pos.setXYZ(i, x, y, frontDepth(x, y, a, b, c, p) + lift);
  }
  g.computeVertexNormals();
  g.computeBoundingSphere();
  return g;
}

/** Points round a rounded rectangle (centre 0, w × h, corner radius r), `perCorner` per arc. */
export function roundedRectPoints(w, h, r, perCorner = 8) {
  const hw = w / 2, hh = h / 2;
  r = Math.min(r, hw, hh);
  const pts = [];
  const corners = [[hw - r, hh - r, 0], [-hw + r, hh - r, Math.PI / 2], [-hw + r, -hh + r, Math.PI], [hw - r, -hh + r, Math.PI * 1.5]];
  for (const [cx, cy, a0] of corners) {
    for (let i = 0; i <= perCorner; i++) {
      const a = a0 + (i / perCorner) * (Math.PI / 2);
      pts.push([cx + r * Math.cos(a), cy + r * Math.sin(a)]);
    }
  }
  return pts;
}

/** A flat 2D shape with rounded corners through the polygon's points (radius r at each). */
export function roundedPolygonShape(points, r) {
  const s = new Shape();
  const n = points.length;
  for (let i = 0; i < n; i++) {
    const p = points[i], prev = points[(i + n - 1) % n], next = points[(i + 1) % n];
    const d1 = Math.hypot(prev[0] - p[0], prev[1] - p[1]), d2 = Math.hypot(next[0] - p[0], next[1] - p[1]);
    const k = Math.min(r, d1 / 2, d2 / 2);
    const a = [p[0] + ((prev[0] - p[0]) / d1) * k, p[1] + ((prev[1] - p[1]) / d1) * k];
    const b = [p[0] + ((next[0] - p[0]) / d2) * k, p[1] + ((next[1] - p[1]) / d2) * k];
    if (i === 0) s.moveTo(a[0], a[1]); else s.lineTo(a[0], a[1]);
    s.quadraticCurveTo(p[0], p[1], b[0], b[1]);
  }
  s.closePath();
  return s;
}

/**
 * A tube along `curve` whose radius at t (0..1) is radius(t); caps are closed with a point so
 * the ends look round from the side.
 */
export function varTube(curve, radius, tubular = 48, radial = 12) {
  const frames = curve.computeFrenetFrames(tubular, false);
  const verts = [], norms = [], uvs = [], index = [];
  const p = new Vector3(), n = new Vector3();
  for (let i = 0; i <= tubular; i++) {
    const t = i / tubular;
    curve.getPointAt(t, p);
    const r = radius(t);
    const N = frames.normals[i], B = frames.binormals[i];
    for (let j = 0; j <= radial; j++) {
      const v = (j / radial) * Math.PI * 2;
      const sin = Math.sin(v), cos = -Math.cos(v);
      n.set(cos * N.x + sin * B.x, cos * N.y + sin * B.y, cos * N.z + sin * B.z).normalize();
      verts.push(p.x + r * n.x, p.y + r * n.y, p.z + r * n.z);
      norms.push(n.x, n.y, n.z);
      uvs.push(t, j / radial);
    }
  }
  for (let i = 1; i <= tubular; i++) {
    for (let j = 1; j <= radial; j++) {
      const a = (radial + 1) * (i - 1) + (j - 1), b = (radial + 1) * i + (j - 1);
      const c = (radial + 1) * i + j, d = (radial + 1) * (i - 1) + j;
      index.push(a, b, d, b, c, d);
    }
  }
  // end caps: a fan to each end point
  for (const [ring, t, flip] of [[0, 0, true], [tubular, 1, false]]) {
    curve.getPointAt(t, p);
    const tan = curve.getTangentAt(t).multiplyScalar(flip ? -1 : 1);
    const centre = verts.length / 3;
    verts.push(p.x, p.y, p.z);
    norms.push(tan.x, tan.y, tan.z);
    uvs.push(t, 0.5);
    for (let j = 0; j < radial; j++) {
      const a = ring * (radial + 1) + j, b = a + 1;
      if (flip) index.push(centre, b, a); else index.push(centre, a, b);
    }
  }
  const g = new BufferGeometry();
  g.setIndex(index);
  g.setAttribute('position', new Float32BufferAttribute(verts, 3));
  g.setAttribute('normal', new Float32BufferAttribute(norms, 3));
  g.setAttribute('uv', new Float32BufferAttribute(uvs, 2));
  g.computeBoundingSphere();
  return g;
}
