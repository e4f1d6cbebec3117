// Little Legs: a short side-scrolling run along the bottom of the screen to the bot's door. The
// arrows run, Up or Space jumps (once more in the air); things on the way tip over when the bot
// runs into them and slow it down. At the door the bot walks in, and out again, and the run is won.
//
// Store keys: "legsAsked" and "legsMore" ("yes").
//
// The course (the things and the door) and the camera are pure functions below; the run's state
// is in run units: px from the start of the view's left edge, the camera never going back.
//
// createLegs(ctx, {gotGame, pill, news}) answers {start(), stop(line), running(), newsTick()};
// while it runs ctx.game holds the run ({solo, kind, update(dt), floorLift, stop}). news() answers
// the lines about Little Legs the content has. It looks up, when called: pet, botModel, visitor,
// away, steering, moveToEdge, screenBounds, floorLift, viewHeight, invoke, cloud, room, memory,
// store, botSay, botAsk, bot, chat, cards, ui, doc, win.
import { clamp } from '../page/helpers.js';
import { walkTo } from '../room/errands.js';

const STEP = 230;

/** Speeds (px/s), times (s) and sizes (px) of the run. */
export const LEGS = {
  run: 230, slow: 95, slowFor: 0.7, jump: 850, hop: 800, buffer: 0.12, grace: 0.1, door: 38.4 * STEP,
  maxView: 1920, startAt: 0.12, follow: 0.6, leftKeep: 40, doorAuto: 70, fadeEdge: 60, dashes: 36,
  placeSecs: 5, pauseCheckMs: 500, newsFirstMs: 40000, newsEveryMs: 3600e3, doorWidth: 60, doorHeight: 120,
};

/** The door's time line (s). */
export const DOOR = {
  curious: 0.45, open: [0.6, 1.1], walkIn: [1.1, 1.95], close: [1.95, 2.35], reopen: [2.85, 3.25],
  walkOut: [3.25, 3.85], fade: [3.85, 4.2], won: 4.2, shrink: 0.24,
};

/** Things on the way, at multiples of 230 px from the start: [step, [[kind, width], …] from the floor up]. */
export const COURSE = [
  [4, [['plant', 78]]], [8, [['ball', 54]]], [12, [['clock', 62]]], [16, [['ball', 54]]], [18, [['ball', 54]]],
  [21, [['plant', 78]]], [23, [['clock', 62]]], [26, [['camera', 84]]], [28, [['ball', 54]]],
  [33, [['box', 88], ['box', 84], ['camera', 66]]],
];

/** Height over width of each thing's picture. */
const SHAPES = { plant: 1.3, ball: 1, clock: 1.1, camera: 0.75, box: 0.8 };

export const LEGS_LINES = {
  company: "Not while we've got company. After?",
  go: 'Arrows run, Space jumps. Get me to my door!',
  oof: 'Oof! Never mind.',
  paused: 'Paused. Click me to carry on.',
  resumed: 'Off we go!',
  stopped: 'Next time!',
  won: ['We made it!', 'Door reached. Little legs, big day.', 'Again? These legs are ready.'],
  more: "That's the whole run for now. Want to see more of this?",
  yes: 'Yes please',
  no: 'Not now',
  told: "Okay. I'll tell you when there's more.",
  okay: 'Okay.',
};

/** The things of the course laid out: {kind, w, h, x (centre, run px), y (bottom over the floor)}. */
export function courseThings(start) {
  const out = [];
  for (const [step, stack] of COURSE) {
    let y = 0;
    for (const [kind, w] of stack) {
      const h = Math.round(w * SHAPES[kind]);
      out.push({ kind, w, h, x: start + step * STEP, y });
      y += h;
    }
  }
  return out;
}

/** The view under the bot: at most 1,920 px wide, centred in a wider screen. {left, width} in page px. */
export function viewOf(bounds) {
  const w = Math.max(0, bounds.r - bounds.l);
  const width = Math.min(LEGS.maxView, w);
  return { left: bounds.l + (w - width) / 2, width };
}

/** The camera after the bot moved to x: it follows past 0.6 of the view and never goes back. */
export const cameraAfter = (cam, x, width) => Math.max(cam, x - LEGS.follow * width);

/** Whether the bot at run x, y (its height over the floor) bumps into a standing thing. */
export function bumps(thing, x, y, scale = 1) {
  return !thing.down && Math.abs(x - thing.x) <= 0.32 * thing.w + 14 * scale && y < thing.y + 0.82 * thing.h;
}

const smooth = (a, b, t) => { const k = clamp((t - a) / (b - a), 0, 1); return k * k * (3 - 2 * k); };

const PICTURES = {
  plant: '<path d="M30 100h40l-6-34H36z" fill="#c9673f"/><path d="M50 66C30 40 22 28 30 10c14 8 22 26 20 56zM50 66c16-26 28-34 44-34-6 18-22 30-44 34z" fill="#5BE37D"/>',
  ball: '<circle cx="50" cy="50" r="46" fill="#FF6B6B"/><path d="M8 40q42 22 84 0v16q-42 22-84 0z" fill="#fff"/>',
  clock: '<circle cx="50" cy="54" r="42" fill="#FFD23F"/><circle cx="50" cy="54" r="33" fill="#fff"/><path d="M50 54V32M50 54h14" stroke="#14182B" stroke-width="5" stroke-linecap="round"/>',
  camera: '<rect x="4" y="22" width="92" height="62" rx="10" fill="#23294a"/><rect x="30" y="10" width="30" height="16" rx="4" fill="#23294a"/><circle cx="50" cy="53" r="20" fill="#3EF2E0"/>',
  box: '<rect x="4" y="8" width="92" height="88" rx="4" fill="#c9965a"/><path d="M4 30h92M50 8v22" stroke="#a8763f" stroke-width="5"/>',
};
const pictureOf = (kind) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" preserveAspectRatio="none">${PICTURES[kind]}</svg>`;

export function createLegs(ctx, hooks = {}) {
  const { store, timers } = ctx;
  const pick = (list) => list[Math.floor(ctx.random() * list.length) % list.length];
  const say = (line, secs) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const botName = () => String(ctx.bot?.name ?? 'Bot');
  const away = () => !!(typeof ctx.away === 'function' ? ctx.away() : ctx.away);
  const viewH = () => ctx.viewHeight ?? ctx.size?.().h ?? 0;
  const invoke = (cmd) => { Promise.resolve().then(() => ctx.invoke?.(cmd)).catch(() => {}); };
  let run = null;
  const said = new Set();

  // ---- drawing ----

  function build(r) {
    const layer = ctx.el('div', 'legs-run');
    Object.assign(layer.style, {
      position: 'absolute', left: `${r.view.left}px`, width: `${r.view.width}px`, top: '0', bottom: `${r.lift}px`,
      overflow: 'hidden', pointerEvents: 'none',
    });
    const ground = ctx.el('div', 'legs-ground');
    Object.assign(ground.style, { position: 'absolute', left: '0', right: '0', bottom: '0', height: '3px', background: '#FFD23F', opacity: '0.85' });
    layer.append(ground);
    r.dashes = Array.from({ length: LEGS.dashes }, () => {
      const d = ctx.el('i', 'legs-dash');
      Object.assign(d.style, { position: 'absolute', bottom: '-8px', width: '14px', height: '3px', background: '#FFD23F', opacity: '0.6' });
      layer.append(d);
      return d;
    });
    for (const t of r.things) {
      const n = ctx.el('div', `legs-thing ${t.kind}`);
      Object.assign(n.style, { position: 'absolute', width: `${t.w}px`, height: `${t.h}px`, bottom: `${t.y}px`, transformOrigin: '50% 100%', transition: 'transform .35s, opacity .6s' });
      n.innerHTML = pictureOf(t.kind); // program-made drawing, no outside text
      layer.append(n);
      t.node = n;
    }
    const door = ctx.el('div', 'legs-door');
    Object.assign(door.style, { position: 'absolute', bottom: '0', width: `${LEGS.doorWidth}px`, height: `${LEGS.doorHeight}px`, background: '#FFD23F', borderRadius: '6px 6px 0 0' });
    const panel = ctx.el('div', 'legs-panel');
    Object.assign(panel.style, { position: 'absolute', inset: '8px 8px 0 8px', background: '#14182B', transformOrigin: '0 50%' });
    const knob = ctx.el('i', 'legs-knob');
    Object.assign(knob.style, { position: 'absolute', right: '12px', width: '9px', height: '9px', borderRadius: '50%', background: '#FFD23F' });
    door.append(panel, knob);
    layer.append(door);
    r.doorNode = door;
    r.panel = panel;
    r.knob = knob;
    // The run is drawn behind the bot, as the room is; only the closing door comes in front of it.
    const canvas = ctx.canvas;
    if (canvas?.parentNode) canvas.parentNode.insertBefore(layer, canvas); else ctx.ui?.append(layer);
    r.layer = layer;
    const front = ctx.el('div', 'legs-front');
    Object.assign(front.style, {
      position: 'absolute', left: `${r.view.left}px`, width: `${r.view.width}px`, top: '0', bottom: `${r.lift}px`,
      overflow: 'hidden', pointerEvents: 'none',
    });
    const shut = ctx.el('div', 'legs-panel');
    Object.assign(shut.style, {
      position: 'absolute', bottom: '0', width: `${LEGS.doorWidth - 16}px`, height: `${LEGS.doorHeight - 8}px`, background: '#14182B',
      transformOrigin: '0 50%', display: 'none',
    });
    front.append(shut);
    ctx.ui?.append(front);
    r.front = front;
    r.shut = shut;
  }

  function draw(r) {
    const cam = r.cam;
    const fade = (x) => clamp(Math.min(x - cam, r.view.width - (x - cam)) / LEGS.fadeEdge, 0, 1);
    for (const t of r.things) {
      const left = t.x - cam - t.w / 2;
      t.node.style.left = `${Math.round(left)}px`;
      if (!t.down) t.node.style.opacity = fade(t.x).toFixed(2);
    }
    const gap = r.view.width / LEGS.dashes;
    r.dashes.forEach((d, i) => { d.style.left = `${Math.round((((i * gap - cam) % r.view.width) + r.view.width) % r.view.width)}px`; });
    r.doorNode.style.left = `${Math.round(r.door - cam)}px`;
    const knobY = clamp(r.hand, 30, 170);
    r.knob.style.bottom = `${Math.round(Math.min(knobY, LEGS.doorHeight - 14))}px`;
  }

  // ---- the run ----

  const botScale = () => Number(ctx.botModel?.scale) || 1;
  function setSize(k) {
    const m = ctx.botModel;
    try { m?.root?.scale?.setScalar?.((Number(m.scale) || 1) * k); } catch { /* looks only */ }
  }

  function keyDown(e) {
    const r = run;
    if (!r || r.paused) return;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      r.held = r.held.filter((k) => k !== e.key);
      r.held.push(e.key);
      e.preventDefault?.();
    } else if (e.key === 'ArrowUp' || e.key === ' ' || e.code === 'Space') {
      if (!e.repeat) r.jumpAsk = LEGS.buffer;
      e.preventDefault?.();
    }
  }
  function keyUp(e) {
    if (!run) return;
    run.held = run.held.filter((k) => k !== e.key);
  }
  function blur() { if (run && !run.paused && run.stage !== 'door') pause(run); }
  function focus() { if (run?.paused) { run.paused = false; say(LEGS_LINES.resumed, 1.6); } }

  function pause(r) {
    r.paused = true;
    r.held = [];
    say(LEGS_LINES.paused, 4);
  }

  function runStep(r, dt, pet) {
    const dir = r.x >= r.door - r.doorStop - LEGS.doorAuto ? 1
      : r.held.length ? (r.held.at(-1) === 'ArrowLeft' ? -1 : 1) : 0;
    r.slowT = Math.max(0, r.slowT - dt);
    const speed = r.slowT > 0 ? LEGS.slow : LEGS.run;
    r.x = Math.max(r.cam + LEGS.leftKeep, r.x + dir * speed * dt);
    // Jumps: from the floor (or just after leaving it), else one hop in the air.
    const grounded = pet.grounded !== false;
    r.airT = grounded ? 0 : r.airT + dt;
    if (grounded) r.hopped = false;
    if (r.jumpAsk > 0) {
      if (grounded || r.airT < LEGS.grace) {
        if (grounded) pet.jump?.(LEGS.jump); else pet.vy = LEGS.jump;
        r.jumpAsk = 0;
      } else if (!r.hopped) {
        pet.vy = LEGS.hop;
        r.hopped = true;
        r.jumpAsk = 0;
      }
    }
    r.jumpAsk = Math.max(0, r.jumpAsk - dt);
    for (const t of r.things) {
      if (!bumps(t, r.x, Number(pet.y) || 0, botScale())) continue;
      t.down = true;
      t.node.style.transform = `rotate(${r.x < t.x ? 80 : -80}deg)`;
      t.node.style.opacity = '0';
      r.slowT = LEGS.slowFor;
      try { pet.feel?.('surprised', 1.2); ctx.pet?.events?.particle?.('✦', pet.x, 150 * botScale(), '#FFD23F'); } catch { /* looks only */ }
      if (!r.oof) { r.oof = true; say(LEGS_LINES.oof, 1.4); }
    }
    r.cam = cameraAfter(r.cam, r.x, r.view.width);
    pet.pilot = { dir, speed: 0 };
    if (r.x >= r.door - r.doorStop) {
      r.x = r.door - r.doorStop;
      r.stage = 'door';
      r.doorT = 0;
      pet.pilot = { dir: 0, speed: 0 };
    }
  }

  function doorStep(r, dt, pet) {
    r.doorT += dt;
    const t = r.doorT;
    if (t >= DOOR.curious && !r.curious) { r.curious = true; try { pet.feel?.('curious', 1.2); } catch { /* looks only */ } }
    const open = smooth(...DOOR.open, t) * (1 - smooth(...DOOR.close, t)) + smooth(...DOOR.reopen, t);
    const scale = `scaleX(${(1 - 0.85 * clamp(open, 0, 1)).toFixed(3)})`;
    r.panel.style.transform = scale;
    // From the closing to the opening again the panel is in front of the bot inside.
    const inFront = t >= DOOR.close[0] && t < DOOR.reopen[1];
    r.shut.style.display = inFront ? 'block' : 'none';
    r.shut.style.left = `${Math.round(r.door - r.cam + 8)}px`;
    r.shut.style.transform = scale;
    const inside = smooth(...DOOR.walkIn, t) - smooth(...DOOR.walkOut, t);
    r.x = r.door - r.doorStop + (r.doorStop + LEGS.doorWidth / 2) * inside;
    setSize(1 - DOOR.shrink * inside);
    pet.pilot = { dir: t > DOOR.walkIn[0] && t < DOOR.walkIn[1] ? 1 : t > DOOR.walkOut[0] && t < DOOR.walkOut[1] ? -1 : 0, speed: 0 };
    if (t >= DOOR.walkOut[1] && !r.sparkled) {
      r.sparkled = true;
      for (let i = 0; i < 6; i++) { try { ctx.pet?.events?.particle?.('✦', pet.x + (i - 2.5) * 14, 120, '#FFD23F'); } catch { /* looks only */ } }
    }
    r.doorNode.style.opacity = (1 - smooth(...DOOR.fade, t)).toFixed(2);
    if (t >= DOOR.won) end(true);
  }

  function update(dt) {
    const r = run;
    const pet = ctx.pet;
    if (!r || !pet) return;
    if (r.stage === 'place') { r.placeT += dt; return; }
    r.t += r.paused ? 0 : dt;
    if (!r.paused) {
      if (r.stage === 'run') runStep(r, dt, pet);
      else if (r.stage === 'door') doorStep(r, dt, pet);
    } else {
      pet.pilot = { dir: 0, speed: 0 };
    }
    if (!run) return;
    pet.x = r.view.left + r.x - r.cam;
    draw(r);
    const pct = Math.round(clamp((r.x - r.start) / (r.door - r.doorStop - r.start), 0, 1) * 100);
    const text = `${pct}% of the way`;
    if (r.pill && r.pill.count.textContent !== text) r.pill.count.textContent = text;
  }

  async function start() {
    const pet = ctx.pet;
    if (ctx.visitor || away()) { say(LEGS_LINES.company, 3); return false; }
    if (ctx.game || ctx.battle || !pet || pet.hidden) return false;
    ctx.chat?.close?.();
    ctx.cards?.closeCard?.();
    ctx.steering?.release?.(false);
    ctx.moveToEdge?.('bottom');
    hooks.gotGame?.('legs');
    const bounds = ctx.screenBounds?.(pet.x) ?? { l: 0, t: 0, r: ctx.viewWidth ?? 0, b: viewH() };
    const view = viewOf(bounds);
    const startX = LEGS.startAt * view.width;
    const lift = Number(ctx.floorLift?.(view.left + view.width / 2)) || 0;
    const r = {
      view, lift, start: startX, x: startX, cam: 0, door: startX + LEGS.door, doorStop: 26 * botScale(), hand: 75 * botScale(),
      things: courseThings(startX), held: [], jumpAsk: 0, airT: 0, hopped: false, slowT: 0, oof: false, paused: false,
      stage: 'place', placeT: 0, t: 0, doorT: 0, startedAt: ctx.clock.mono(),
    };
    run = r;
    ctx.game = { solo: true, kind: 'legs', floorLift: lift, update: (dt) => { if (run === r) update(dt); }, stop: () => stop(LEGS_LINES.stopped) };
    invoke('take_keys');
    ctx.doc?.body?.classList?.add('running');
    build(r);
    draw(r);
    r.pill = hooks.pill?.('Little Legs', '0% of the way', () => stop(LEGS_LINES.stopped)) ?? null;
    ctx.win?.addEventListener?.('keydown', keyDown);
    ctx.win?.addEventListener?.('keyup', keyUp);
    ctx.win?.addEventListener?.('blur', blur);
    ctx.win?.addEventListener?.('focus', focus);
    // The bot walks into place first.
    const began = ctx.clock.mono();
    await walkTo(ctx, view.left + startX, LEGS.run, () => run !== r || ctx.clock.mono() - began >= LEGS.placeSecs * 1000);
    if (run !== r) return true;
    r.stage = 'run';
    say(LEGS_LINES.go, 4);
    timers.setTimeout(() => {
      if (run === r && !r.paused && ctx.doc?.hasFocus && !ctx.doc.hasFocus()) pause(r);
    }, LEGS.pauseCheckMs);
    return true;
  }

  function cleanUp(r) {
    ctx.win?.removeEventListener?.('keydown', keyDown);
    ctx.win?.removeEventListener?.('keyup', keyUp);
    ctx.win?.removeEventListener?.('blur', blur);
    ctx.win?.removeEventListener?.('focus', focus);
    r.layer?.remove();
    r.front?.remove();
    r.pill?.remove();
    ctx.doc?.body?.classList?.remove('running');
    const pet = ctx.pet;
    setSize(1);
    if (pet) { pet.pilot = null; pet.speed = 90; pet.facing = 0; }
    if (ctx.game?.kind === 'legs') ctx.game = null;
    invoke('give_keys_back');
    try { ctx.room?.floorMoved?.(); } catch { /* the room redraws later */ }
  }

  function stop(line) {
    const r = run;
    if (!r) return;
    run = null;
    cleanUp(r);
    if (line) say(line, 2.5);
  }

  async function end(won) {
    const r = run;
    if (!r) return;
    run = null;
    cleanUp(r);
    if (!won) return;
    const secs = Math.round(r.t);
    try { ctx.memory?.moment?.('first-legs', `We got to the door in Little Legs together in ${secs} seconds`); } catch { /* best effort */ }
    try { ctx.pet?.feel?.('proud', 2); } catch { /* best effort */ }
    if (store.get('legsAsked') === 'yes') { say(pick(LEGS_LINES.won), 3); return; }
    let answer = null;
    try { answer = await ctx.botAsk?.(LEGS_LINES.more, [LEGS_LINES.yes, LEGS_LINES.no], 60); } catch { answer = null; }
    if (answer == null) return;
    store.set('legsAsked', 'yes');
    if (answer !== LEGS_LINES.yes) { say(LEGS_LINES.okay, 2); return; }
    store.set('legsMore', 'yes');
    say(LEGS_LINES.told, 3);
    const cloud = ctx.cloud;
    if (cloud?.request) {
      Promise.resolve()
        .then(() => cloud.request('POST', '/interest', { game: 'little-legs', device: cloud.platformWord ?? 'windows' }))
        .catch(() => {});
    }
  }

  /** While "legsMore" is "yes": a new line about Little Legs, when nothing else goes on. */
  function newsTick() {
    if (store.get('legsMore') !== 'yes') return false;
    const pet = ctx.pet;
    if (!pet || pet.hidden || ctx.game || ctx.battle || ctx.visitor || ctx.cards?.isOpen?.() || ctx.chat?.isOpen?.()) return false;
    if ((ctx.bubble?.t ?? 0) > 0) return false;
    const lines = (hooks.news?.() ?? []).filter((l) => typeof l === 'string' && l && !said.has(l));
    if (!lines.length) return false;
    const line = lines[0];
    said.add(line);
    say(line, 6);
    try { pet.feel?.('excited', 1.8); } catch { /* best effort */ }
    return true;
  }

  return {
    start, stop, newsTick, running: () => !!run,
    state: () => (run ? { stage: run.stage, x: run.x, cam: run.cam, door: run.door, paused: run.paused, slowT: run.slowT } : null),
  };
}
