// Presents, balloons and screen notes around the bot: 3D presents that drop beside it and open
// with sparkles, a balloon it holds while it says something, and paper notes it sticks on the
// screen. Presents and balloons are three.js meshes in the stage's scene (world units are page
// px, y up from the view's bottom); notes are ".sticky" elements in the #ui layer.
//
// createPresents(ctx) sets ctx.toys = {gift(text, {set, onOpen}) → present, open(present),
// balloon(text), note(text) → element, update(dt) (every frame), click(x, y) → whether a closed
// present was opened, rects() (closed presents' page rectangles), busy (a value: presents or
// balloons are out), present(from, onOpen, question) (a friend's present, through the deliveries)}.
// The placing rules are pure functions below.
// It looks up, when called: scene, pet, botRect, viewWidth, viewHeight, floorLift, particle,
// botSay, deliveries (present), doc, ui, timers, random.
import {
  BoxGeometry, BufferGeometry, ConeGeometry, Float32BufferAttribute, Group, Line, LineBasicMaterial, Mesh,
  MeshLambertMaterial, SphereGeometry, TorusGeometry,
} from 'three';
import { clamp, cutChars, el, plain } from '../page/helpers.js';

/** Sizes (px), speeds (px/s), times (s) of the presents, balloons and notes. */
export const TOYS = {
  colours: ['#FF6B6B', '#3EF2E0', '#FFD23F', '#9B7BFF', '#5BE37D'],
  away: 95, awaySet: 70, apart: 58, edge: 40, gravity: 1800, bounceOver: 300, bounceKeep: 0.3,
  turn: 0.5, tilt: 0.18, hint: 0.7, hintSecs: 3,
  sparkles: 14, sparkleMs: 40, glyphs: ['✦', '•', '★'],
  lidFrom: 36, lidRise: 140, lidSpin: 3, shrinkAt: 0.8, shrinkFor: 0.6, ownOpen: 0.45, sayOpen: 0.5, openSecs: 6,
  // the closed present's page rectangle: body, lid and bow, plus 6 px all round
  boxW: 56, boxH: 52, margin: 6,
  balloonUp: 260, handX: 34, handY: 70, bob: 6, holdBase: 9, holdPer: 12, holdMore: 8, sayAfter: 0.6,
  floatMax: 220, floatGain: 160, radius: 22, stretch: 1.18, stringColour: '#6b7290',
  notes: 3, noteAway: 170, noteEdge: 110, noteUp: 330, noteStep: 30, noteTop: 20, noteLow: 220, noteTilt: 3, noteChars: 600,
};

export const TOY_LINES = {
  clickIt: 'A present! Click it!',
  forYou: 'A present for you!',
};

/** The side (+1 right, -1 left) of the bot that faces the middle of the view. */
export const towardsMiddle = (botX, viewW) => (botX <= viewW / 2 ? 1 : -1);

/** Where a new present stands: beside the bot towards the middle, 58 px further for each present there, 40 px inside. */
export function presentX(botX, viewW, count, set = false) {
  const dir = towardsMiddle(botX, viewW);
  const x = botX + dir * ((set ? TOYS.awaySet : TOYS.away) + TOYS.apart * count);
  return clamp(x, TOYS.edge, Math.max(TOYS.edge, viewW - TOYS.edge));
}

/**
 * One step of a falling present {y, vy, bounced} (y up from the floor): gravity, one bounce at 0.3
 * of the speed when it lands faster than 300 px/s, then it rests.
 */
export function fallStep(p, dt) {
  if (p.y <= 0 && p.vy === 0) return p;
  p.vy -= TOYS.gravity * dt;
  p.y += p.vy * dt;
  if (p.y <= 0) {
    p.y = 0;
    if (!p.bounced && -p.vy > TOYS.bounceOver) { p.vy = -p.vy * TOYS.bounceKeep; p.bounced = true; } else p.vy = 0;
  }
  return p;
}

/** The lid's height over the body and its turn, and the present's scale, `t` s after opening began. */
export function openingPose(t) {
  const shrink = t <= TOYS.shrinkAt ? 1 : Math.max(0, 1 - (t - TOYS.shrinkAt) / TOYS.shrinkFor);
  return { lid: TOYS.lidFrom + TOYS.lidRise * t, spin: TOYS.lidSpin * t, scale: shrink, gone: t >= TOYS.shrinkAt + TOYS.shrinkFor };
}

/** A note's spot {left, top} (page px; left is its middle): 170 px from the bot towards the middle, 30 px higher per note shown. */
export function noteSpot(botX, viewW, viewH, shown) {
  const left = clamp(botX + towardsMiddle(botX, viewW) * TOYS.noteAway, TOYS.noteEdge, Math.max(TOYS.noteEdge, viewW - TOYS.noteEdge));
  const top = clamp(viewH - TOYS.noteUp - TOYS.noteStep * shown, TOYS.noteTop, Math.max(TOYS.noteTop, viewH - TOYS.noteLow));
  return { left, top };
}

/** How long a balloon is held: 9 s plus 1 s per 12 characters of its text, at most 8 more. */
export const holdSecs = (text) => TOYS.holdBase + Math.min(TOYS.holdMore, Math.floor([...String(text ?? '')].length / TOYS.holdPer));

function presentMesh(colour) {
  const body = new MeshLambertMaterial({ color: colour });
  const white = new MeshLambertMaterial({ color: '#ffffff' });
  const g = new Group();
  const box = new Mesh(new BoxGeometry(40, 32, 40), body);
  box.position.y = 16;
  const ribbon = new Mesh(new BoxGeometry(8, 32.4, 40.6), white);
  ribbon.position.y = 16;
  const lid = new Group();
  lid.add(new Mesh(new BoxGeometry(44, 9, 44), body));
  lid.add(new Mesh(new BoxGeometry(8, 9.4, 44.6), white));
  for (const side of [-1, 1]) {
    const loop = new Mesh(new TorusGeometry(6, 2, 6, 14), white);
    loop.position.set(side * 6, 9, 0);
    loop.rotation.z = side * 0.5;
    lid.add(loop);
  }
  lid.position.y = 32 + 4.5;
  g.add(box, ribbon, lid);
  g.rotation.set(TOYS.tilt, TOYS.turn, 0);
  return { group: g, lid, materials: [body, white] };
}

function balloonMesh(colour) {
  const skin = new MeshLambertMaterial({ color: colour });
  const g = new Group();
  const ball = new Mesh(new SphereGeometry(TOYS.radius, 18, 14), skin);
  ball.scale.y = TOYS.stretch;
  ball.position.y = TOYS.radius * TOYS.stretch;
  const knot = new Mesh(new ConeGeometry(3.5, 6, 8), skin);
  knot.position.y = 1;
  g.add(ball, knot);
  const geo = new BufferGeometry();
  geo.setAttribute('position', new Float32BufferAttribute([0, 0, 0, 0, -60, 0], 3));
  const stringMat = new LineBasicMaterial({ color: TOYS.stringColour, transparent: true, opacity: 0.9 });
  const string = new Line(geo, stringMat);
  g.add(string);
  return { group: g, string, materials: [skin, stringMat] };
}

function dispose(group, materials) {
  group.removeFromParent?.();
  group.traverse?.((o) => o.geometry?.dispose?.());
  for (const m of materials) m.dispose?.();
}

export function createPresents(ctx) {
  const presents = [];
  const balloons = [];
  const notes = [];
  const pick = (list) => list[Math.floor(ctx.random() * list.length) % list.length];
  const viewW = () => ctx.viewWidth ?? ctx.size?.().w ?? 0;
  const viewH = () => ctx.viewHeight ?? ctx.size?.().h ?? 0;
  const floorAt = (x) => Number(ctx.floorLift?.(x)) || 0;
  const say = (line, secs) => { try { (ctx.botSay ?? ctx.say)?.(line, secs); } catch { /* a line not said is no harm */ } };
  const play = (acts) => { try { ctx.pet?.queueAll?.(acts); } catch { /* the bot may be busy elsewhere */ } };
  const botX = () => {
    const r = ctx.botRect;
    if (r && r.w > 0 && (ctx.edge ?? 'bottom') !== 'bottom') return r.x + r.w / 2;
    return Number.isFinite(ctx.pet?.x) ? ctx.pet.x : viewW() / 2;
  };
  const later = (secs, fn) => ctx.timers.setTimeout(() => { try { fn(); } catch (e) { ctx.win?.console?.error?.(e); } }, secs * 1000);

  // ---- presents ----

  function gift(text = '', { set = false, onOpen = null } = {}) {
    const x = presentX(botX(), viewW(), presents.length, set);
    const mesh = presentMesh(pick(TOYS.colours));
    const p = {
      x, y: set ? 0 : Math.max(0, viewH() - floorAt(x)), vy: 0, bounced: false,
      text: cutChars(plain(text ?? ''), 200), opening: 0, rect: null, onOpen: typeof onOpen === 'function' ? onOpen : null,
      mesh,
    };
    p.rect = rectOf(p);
    presents.push(p);
    ctx.scene?.add?.(mesh.group);
    place(p);
    try { ctx.pet?.poke?.(); } catch { /* no bot */ }
    if (!set) play(['surprised', 'excited']);
    if (!set && !p.onOpen) later(TOYS.hint, () => { if (presents.includes(p) && !p.opening) say(TOY_LINES.clickIt, TOYS.hintSecs); });
    return p;
  }

  function rectOf(p) {
    const top = viewH() - floorAt(p.x) - p.y - TOYS.boxH;
    return { x: p.x - TOYS.boxW / 2 - TOYS.margin, y: top - TOYS.margin, w: TOYS.boxW + 2 * TOYS.margin, h: TOYS.boxH + 2 * TOYS.margin };
  }

  function place(p) {
    const g = p.mesh.group;
    g.position.set(p.x, floorAt(p.x) + p.y, 0);
    if (p.opening > 0) {
      const o = openingPose(p.opening);
      p.mesh.lid.position.y = 32 + 4.5 + o.lid - TOYS.lidFrom;
      p.mesh.lid.rotation.y = o.spin;
      g.scale.setScalar(Math.max(0.001, o.scale));
    }
  }

  function open(p) {
    if (!p || !presents.includes(p) || p.opening > 0) return false;
    p.opening = 1e-6;
    play(['excited', 'love']);
    for (let i = 0; i < TOYS.sparkles; i++) {
      ctx.timers.setTimeout(() => {
        const x = p.x + (ctx.random() * 2 - 1) * 50;
        const y = floorAt(p.x) + 20 + ctx.random() * 90;
        try { ctx.particle?.(pick(TOYS.glyphs), x, y, pick(TOYS.colours)); } catch { /* sparkles are decoration */ }
      }, i * TOYS.sparkleMs);
    }
    if (p.onOpen) later(TOYS.ownOpen, p.onOpen);
    else later(TOYS.sayOpen, () => say(p.text || TOY_LINES.forYou, TOYS.openSecs));
    return true;
  }

  function click(x, y) {
    for (let i = presents.length - 1; i >= 0; i--) {
      const p = presents[i];
      if (p.opening > 0) continue;
      const r = p.rect;
      if (x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h) return open(p);
    }
    return false;
  }

  const rects = () => presents.filter((p) => !(p.opening > 0)).map((p) => ({ ...p.rect }));

  // ---- balloons ----

  function balloon(text = '') {
    const line = cutChars(plain(text ?? ''), 200).trim();
    const b = { x: botX(), y: 0, t: 0, hold: holdSecs(line), free: false, vy: 0, mesh: balloonMesh(pick(TOYS.colours)) };
    balloons.push(b);
    const { hx, hy } = hand();
    b.x = hx;
    b.y = hy + 60 + TOYS.balloonUp;
    ctx.scene?.add?.(b.mesh.group);
    if (line) later(TOYS.sayAfter, () => { if (!b.free) say(line, Math.max(1, b.hold - 2)); });
    return b;
  }

  // The bot's hand as a world point: 34 px out towards the middle and 70 px up, by the bot's size;
  // the balloon's knot hangs 60 px over it on its string.
  function hand() {
    const pet = ctx.pet;
    const k = Number(pet?.scale) || 1;
    const x = botX();
    const hx = x + towardsMiddle(x, viewW()) * TOYS.handX * k;
    const hy = floorAt(x) + (Number(pet?.y) || 0) + TOYS.handY * k;
    return { hx, hy };
  }

  function letGo(b) {
    b.free = true;
    play(['wave']);
  }

  function stepBalloon(b, dt) {
    b.t += dt;
    const g = b.mesh.group;
    if (!b.free) {
      if (b.t >= b.hold || ctx.pet?.hidden) letGo(b);
      const { hx, hy } = hand();
      const target = hy + 60 + TOYS.bob * Math.sin(b.t * 2.4);
      // From 260 px up it settles at the hand within about a second.
      b.x = hx;
      b.y = target + (b.y - target) * Math.exp(-4 * dt);
      b.mesh.string.visible = true;
    } else {
      b.vy = Math.min(TOYS.floatMax, b.vy + TOYS.floatGain * dt);
      b.y += b.vy * dt;
      b.x += Math.sin(b.t * 1.7) * 18 * dt;
    }
    g.position.set(b.x, b.y, 0);
    g.rotation.z = Math.sin(b.t * 1.3) * 0.08;
    return !(b.free && b.y > viewH() + 80);
  }

  // ---- notes ----

  function note(text) {
    const doc = ctx.doc;
    while (notes.length >= TOYS.notes) { const old = notes.shift(); old.remove(); }
    const n = el(doc, 'div', 'sticky');
    const x = el(doc, 'button', 'x');
    x.type = 'button';
    x.textContent = '×';
    x.setAttribute('aria-label', 'Close note');
    x.addEventListener('click', (e) => { e.stopPropagation?.(); drop(n); });
    const body = el(doc, 'span', 'note-text');
    body.textContent = cutChars(plain(text ?? ''), TOYS.noteChars);
    n.append(x, body);
    const spot = noteSpot(botX(), viewW(), viewH(), notes.length);
    n.style.left = `${Math.round(spot.left)}px`;
    n.style.top = `${Math.round(spot.top)}px`;
    n.style.setProperty('--tilt', `${((ctx.random() * 2 - 1) * TOYS.noteTilt).toFixed(2)}deg`);
    ctx.ui.append(n);
    notes.push(n);
    play(['wave']);
    return n;
  }

  function drop(n) {
    const i = notes.indexOf(n);
    if (i >= 0) notes.splice(i, 1);
    n.remove();
  }

  // ---- every frame ----

  function update(dt) {
    for (let i = presents.length - 1; i >= 0; i--) {
      const p = presents[i];
      if (p.opening > 0) {
        p.opening += dt;
        if (openingPose(p.opening).gone) {
          presents.splice(i, 1);
          dispose(p.mesh.group, p.mesh.materials);
          continue;
        }
      } else {
        fallStep(p, dt);
        p.rect = rectOf(p);
      }
      place(p);
    }
    for (let i = balloons.length - 1; i >= 0; i--) {
      const b = balloons[i];
      if (!stepBalloon(b, dt)) {
        balloons.splice(i, 1);
        dispose(b.mesh.group, b.mesh.materials);
      }
    }
    // A note the person closed some other way (a care note's own buttons) leaves the count.
    for (let i = notes.length - 1; i >= 0; i--) if (!notes[i].isConnected) notes.splice(i, 1);
  }

  /** A friend's present: the bot brings it, sets it down and asks (the deliveries do the asking). */
  function present(from, onOpen, question) {
    const d = ctx.deliveries;
    if (typeof d?.present === 'function') return d.present(from, onOpen, question);
    gift(`From ${plain(from ?? '')}`, { onOpen });
    return null;
  }

  const toys = {
    gift, open, balloon, note, update, click, rects, present,
    get busy() { return presents.length > 0 || balloons.length > 0; },
    /** The presents on the screen (tests and the test hook). */
    list: () => presents.map((p) => ({ x: p.x, y: p.y, opening: p.opening, text: p.text })),
  };
  ctx.toys = toys;
  return toys;
}
