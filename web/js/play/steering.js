// Steering the bot with the keyboard: a click on the bot selects it and the window takes the keys;
// the arrows then run it along the screen edge it stands on (round the corners too) and Space
// jumps, once more in the air. Clicking elsewhere, Escape or the window losing focus lets go.
//
// createSteering(ctx) sets ctx.steering = {select(), release(handBack), update(dt), selected, on}
// and returns it. It sets ctx.steerBox (the screen the bot is steered on) while steering. It
// looks up, when called: pet, edge, moveToEdge, screenBounds, viewWidth, viewHeight, botRect,
// bubble, botSay, chat, cards, ring, room, game, battle, visitor, dragging, invoke, store, ui, win.
import { edgeFrame, nextEdge, viewBox } from '../stage/edges.js';

/** Speeds (px/s), times (s) and distances (px) of steering. */
export const STEER = {
  run: 230, walk: 90, jump: 850, second: 620, corner: 60, idleSelected: 6, idleSteering: 30, buffer: 0.12, grace: 0.1,
  tipMs: 400, tipSecs: 5, tumble: 0.3,
};

export const STEER_TIP = "Arrows move me. Space jumps. Click away and I'm on my own again.";

const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
const LONE_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'CapsLock', 'NumLock', 'AltGraph', 'Fn']);
const isSpace = (e) => e.key === ' ' || e.code === 'Space' || e.key === 'Spacebar';

/** The run direction (−1, 0, 1) an arrow gives along an edge; null when the arrow lies across it. */
export function arrowDir(key, edge) {
  const a = ARROWS[key];
  if (!a) return null;
  const f = edgeFrame(edge, { x: 0, w: 1, yb: 0, yt: 1 });
  const d = a[0] * f.ax + a[1] * f.ay;
  return d === 0 ? null : Math.sign(d);
}

/** Whether a key event comes from a field the person types into. */
export function inField(target) {
  const tag = String(target?.tagName ?? '').toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || !!target?.isContentEditable;
}

export function createSteering(ctx) {
  let selected = false;
  let on = false;
  let dir = 0;
  let held = []; // arrow keys held, the latest last
  let jumpAsk = 0; // seconds left of a jump asked for
  let airT = 0; // seconds since the bot left the floor
  let second = false; // the mid-air jump is used
  let idle = 0; // seconds without a key
  let glow = null;
  let glowT = 0;
  let tipTimer = null;
  let tumble = null; // {t, dir}: the quarter turn at a corner, unwinding

  const pet = () => ctx.pet;
  const edge = () => ctx.edge ?? 'bottom';
  const invoke = (cmd) => { Promise.resolve().then(() => ctx.invoke?.(cmd)).catch(() => {}); };

  const blocked = () => {
    const p = pet();
    return !p || p.hidden || p.mode === 'drag' || p.mode === 'hang' || p.mode === 'sleep'
      || !!ctx.game || !!ctx.battle || !!ctx.visitor;
  };

  function busy() {
    const r = ctx.room;
    return !!(ctx.chat?.isOpen?.() || ctx.cards?.isOpen?.() || ctx.ring?.isOpen?.() || ctx.dragging || pet()?.posing
      || r?.carrying || r?.dragging?.() || r?.box?.carrying?.());
  }

  function select() {
    if (selected || busy() || blocked()) return false;
    selected = true;
    idle = 0;
    invoke('take_keys');
    showGlow(true);
    if (ctx.store.get('steerTold') !== 'yes') {
      ctx.store.set('steerTold', 'yes');
      tipTimer = ctx.timers.setTimeout(() => {
        tipTimer = null;
        if (!((ctx.bubble?.t ?? 0) > 0)) (ctx.botSay ?? ctx.say)?.(STEER_TIP, STEER.tipSecs);
      }, STEER.tipMs);
    }
    return true;
  }

  function release(handBack = false) {
    if (!selected) return;
    selected = false;
    held = [];
    jumpAsk = 0;
    showGlow(false);
    if (tumble && pet()) pet().tumble = 0;
    tumble = null;
    if (on) {
      on = false;
      const p = pet();
      if (p) {
        p.pilot = null;
        p.speed = STEER.walk;
        p.softLand = true;
      }
      ctx.steerBox = null;
      if (edge() !== 'bottom') ctx.moveToEdge?.('bottom');
    }
    if (handBack) invoke('give_keys_back');
  }

  // The screen the bot runs on, as the edges' box (world y up).
  function screenBox() {
    const p = pet();
    const b = ctx.screenBounds?.(p?.x ?? 0);
    const vh = ctx.viewHeight ?? 0;
    if (!b) return null;
    return { x: b.l, w: b.r - b.l, yb: vh - b.b, yt: vh - b.t };
  }

  function takeOver() {
    if (on) return;
    const p = pet();
    if (!p) return;
    on = true;
    p.queue = [];
    p.target = null;
    if (p.act) p.endAct?.(false);
    p.trick = null;
    if (p.mode !== 'idle') p.mode = 'idle';
    p.speed = STEER.run;
    if (edge() === 'bottom') ctx.steerBox = screenBox();
  }

  function newDir(key) {
    const d = arrowDir(key, edge());
    if (d !== null) dir = d;
  }

  function onKeyDown(e) {
    if (!selected) return;
    if (LONE_KEYS.has(e.key)) return;
    if (e.ctrlKey || e.altKey || e.metaKey) { release(false); return; }
    if (inField(e.target)) return;
    const arrow = Object.hasOwn(ARROWS, e.key);
    if (!arrow && !isSpace(e)) { release(true); return; }
    e.preventDefault?.();
    if (blocked()) return;
    takeOver();
    idle = 0;
    if (arrow) {
      held = held.filter((k) => k !== e.key);
      held.push(e.key);
      newDir(e.key);
    } else if (!e.repeat) {
      jumpAsk = STEER.buffer;
    }
  }

  function onKeyUp(e) {
    if (!selected || !Object.hasOwn(ARROWS, e.key)) return;
    const top = held.at(-1) === e.key;
    held = held.filter((k) => k !== e.key);
    if (!top) return;
    if (held.length) newDir(held.at(-1));
    else dir = 0;
  }

  function showGlow(show) {
    if (!show) { glow?.remove(); glow = null; return; }
    if (glow || !ctx.ui) return;
    glow = ctx.el('div', 'steer-glow');
    Object.assign(glow.style, {
      position: 'absolute', width: '120px', height: '34px', pointerEvents: 'none', transform: 'translate(-50%, -50%)',
      background: 'radial-gradient(closest-side, rgba(62,242,224,0.55), rgba(62,242,224,0))',
    });
    ctx.ui.appendChild(glow);
  }

  function placeGlow(dt) {
    if (!glow) return;
    glowT += dt;
    const r = ctx.botRect;
    if (!r || !(r.w > 0)) { glow.style.opacity = '0'; return; }
    glow.style.left = `${Math.round(r.x + r.w / 2)}px`;
    glow.style.top = `${Math.round(r.y + r.h - 6)}px`;
    glow.style.opacity = (0.8 + 0.15 * Math.sin(glowT * 4)).toFixed(2);
  }

  function jumpStep(p) {
    if (jumpAsk <= 0) return;
    if (p.grounded || airT < STEER.grace) {
      if (p.grounded) p.jump?.(STEER.jump);
      else p.vy = STEER.jump;
      jumpAsk = 0;
      second = false;
    } else if (!second) {
      second = true;
      jumpAsk = 0;
      if (edge() === 'bottom') p.vy += STEER.second;
      else ctx.moveToEdge?.('bottom');
    }
  }

  // Near an end of the edge while running towards it: round the corner onto the next edge.
  function cornerStep(p) {
    if (!p.grounded || !dir) return;
    const vw = ctx.viewWidth ?? 0;
    let lo = 0;
    let hi = p.width;
    if (edge() === 'bottom') {
      const box = ctx.steerBox ?? viewBox(vw, ctx.viewHeight ?? 0, null);
      lo = box.x;
      hi = box.x + box.w;
    }
    const near = dir < 0 ? p.x - lo < STEER.corner : hi - p.x < STEER.corner;
    if (!near) return;
    const to = nextEdge(edge(), dir);
    ctx.moveToEdge?.(to);
    tumble = { t: STEER.tumble, dir };
    // Along the new edge the same arrow may point the other way round.
    if (held.length) newDir(held.at(-1));
  }

  function update(dt) {
    if (!selected) return;
    placeGlow(dt);
    if (blocked()) { release(false); return; }
    idle += dt;
    if (!on) {
      if (idle >= STEER.idleSelected) release(true);
      return;
    }
    if (idle >= STEER.idleSteering) { release(true); return; }
    const p = pet();
    airT = p.grounded ? 0 : airT + dt;
    if (p.grounded) second = false;
    jumpStep(p);
    jumpAsk = Math.max(0, jumpAsk - dt);
    p.pilot = { dir: held.length ? dir : 0, speed: STEER.run };
    if (tumble) {
      tumble.t = Math.max(0, tumble.t - dt);
      p.tumble = tumble.dir * (Math.PI / 2) * (tumble.t / STEER.tumble);
      if (!tumble.t) tumble = null;
    } else if (held.length) {
      cornerStep(p);
    }
  }

  ctx.win?.addEventListener?.('keydown', onKeyDown);
  ctx.win?.addEventListener?.('keyup', onKeyUp);
  ctx.win?.addEventListener?.('blur', () => release(false));

  const api = {
    select,
    release,
    update,
    get selected() { return selected; },
    get on() { return on; },
    /** Stops the tip that waits to be said (the page is going away). */
    stop() { if (tipTimer != null) ctx.timers.clearTimeout(tipTimer); release(false); },
  };
  ctx.steering = api;
  return api;
}
