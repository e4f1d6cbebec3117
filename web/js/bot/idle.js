// What the bot does on its own: the idle decisions (strolls, waves, hops, tricks, climbs, talk,
// gags, grown acts), naps, little games with a passing cursor, fidgets, trying out a new move and
// a clumsy first try at one seen elsewhere. The main window's side (the liveliness setting, the
// gag chooser and the one-time cheeky question) is `createLively`.
import { RUN, jump, stroll, trickIds, walkTo } from './motion.js';

export const levels = ['quiet', 'here', 'playful', 'cheeky'];

export const livelyLevels = {
  quiet: { label: 'Hush', description: 'Stays put and says nothing unless you talk to it' },
  here: { label: 'Just here', description: 'Small movements and the odd walk' },
  playful: { label: 'Playful', description: 'Gets up to things, and something silly now and then' },
  cheeky: { label: 'Cheeky', description: 'Something silly a lot more often' },
};

export const gags = ['oops', 'windup', 'doubletake', 'bop', 'hide'];
export const signatureGags = {
  zap: 'windup', juno: 'doubletake', ziggy: 'bop', nori: 'hide', sprocket: 'oops', pip: 'doubletake',
};

/** Base lengths (s) of the fidgets. */
export const fidgets = { shift: 2.6, hand: 2.4, scratch: 1.8, tap: 1.6, shrug: 1.1, up: 1.8, antenna: 1.2 };

/** Lengths (s) of the cursor plays; "scamper" is a run that ends in a pounce. */
export const cursorPlayLengths = { swat: 0.8, doubleSwat: 1.15, duck: 1.1, dodge: 0.85, reach: 1.7, pounce: 0.95 };

const idleTalk = ['Beep boop.', 'Nice screen.', 'Just vibing.', 'Hi!'];
const rareMoves = ['backslide', 'conductor', 'ceiling'];
const keepLines = ['Good call. That move stays.', "That move's in the act now.", 'I knew that move was good.'];
const tips = new Set(['cartwheel', 'handstand']);

/**
 * How lively the bot is now: quiet while shooed or while the screen is busy (presenting, full
 * screen), else the person's setting; reduced motion keeps it to "here".
 */
export function levelOf(p) {
  if (p.shooT > 0 || p.screenBusy) return 'quiet';
  const set = p.hookValue('liveliness');
  const l = levels.includes(set) ? set : 'playful';
  return p.gentle && l !== 'quiet' ? 'here' : l;
}

const sign = (v) => (v < 0 ? -1 : 1);

function daysOf(p) {
  const d = Number(p.hookValue('days'));
  return Number.isFinite(d) ? d : 0;
}

function nearSights(p) {
  return p.sights().filter((s) => Math.abs(s.x - p.x) <= 700);
}

/** Where a stroll goes: a random spot nearby, or up to a cursor that moved lately. */
export function strollSpot(p) {
  let x = p.x + (p.random() * 2 - 1) * 250;
  if (p.cursorQuiet < 30) {
    const c = p.cursor.x;
    if (p.random() < p.warm * (0.2 + 0.4 * p.lean.talk)) {
      return c + sign(p.x - c) * (90 + 60 * p.random());
    }
    // a shy bot keeps its distance
    if (p.warm < 0.2 && Math.abs(x - c) < 180) x = c + sign(x - c) * 180;
  }
  return x;
}

/** The "oops" gag: a stroll towards the middle that stumbles on the way. */
function oopsStroll(p) {
  const dir = Math.sign(p.width / 2 - p.x) || 1;
  p.stumble = true;
  stroll(p, p.x + dir * (300 + 200 * p.random()));
}

/** Plays a little move directly (rare ones and try-outs need not be known). */
function playLittle(p, move, size = 1) {
  p.events.saw?.(`little:${move}`);
  p.littleMove = move;
  p.setAct('little', (p.littleLengths[move] ?? 1.5) * size);
}

/** The acts the bot grows into over the days, each with its chance; only those open now. */
function grownActs(p) {
  const days = daysOf(p);
  const favs = p.favList();
  const sights = days >= 7 ? nearSights(p) : [];
  const out = [];
  if (favs.length) out.push([0.03, () => p.do(`little:${p.pick(favs)}`)]);
  if (days >= 7 && sights.length && p.likes('point')) {
    out.push([0.03, () => { p.pointAt = p.pick(sights); p.setAct('point', 2.2); }]);
  }
  if (days >= 21 && sights.length && p.likes('inspect')) {
    out.push([0.02, () => {
      const s = p.pick(sights);
      const at = Math.max(70, Math.min(p.width - 70, s.x + sign(p.x - s.x) * 70));
      p.inspectAt = s;
      stroll(p, at);
      p.onArrive = () => {
        if (p.inspectAt !== s || p.mode !== 'idle') return;
        p.inspectAt = null;
        p.pointAt = s;
        p.setAct('inspect', 2.6);
      };
    }]);
  }
  if (days >= 21 && p.likes('tease')) out.push([0.01, () => p.do('tease')]);
  if (days >= 60) {
    const liked = ['guard', 'statue', 'lamp'].filter((a) => p.likes(a));
    if (liked.length) out.push([0.005, () => p.do(p.pick(liked))]);
  }
  if (days >= 120) out.push([0.002, () => p.do('show')]);
  if (days >= 240 && favs.length) {
    out.push([0.002, () => { p.do(`little:${favs[0]}`); p.askAfter = `little:${favs[0]}`; }]);
  }
  return out;
}

/** The weighted draw of an ordinary idle decision; returns the row it chose (for tests). */
function draw(p) {
  const l = p.lean;
  const grown = grownActs(p);
  const grownSum = grown.reduce((s, g) => s + g[0], 0);
  const r = p.random();
  let sum = 0;
  const row = (share) => { sum += share; return r < sum; };
  if (row(Math.max(0.1, 0.24 + 0.2 * (1 - l.calm) - grownSum))) {
    stroll(p, strollSpot(p));
    if (daysOf(p) >= 120 && p.random() < 0.25) p.jaunty = 4;
    return 'stroll';
  }
  if (row(0.03 + 0.03 * l.care)) { p.do(p.random() < 0.3 ? 'wink' : 'wave'); return 'wave'; }
  if (row(0.015 + 0.04 * l.play)) { p.do('jump'); return 'hop'; }
  if (row(0.005 + 0.025 * l.play)) { p.do('spin'); p.askAfter = 'spin'; return 'spin'; }
  if (row(0.005 + 0.03 * l.show)) {
    if (trickIds.some((t) => p.likes(t))) { p.do('tricks'); p.askAfter = 'tricks'; }
    return 'trick';
  }
  // a bot that may not climb now leaves this share to the next row
  sum += 0.03;
  if (p.canClimb && r < sum) { p.events.climb?.(); return 'climb'; }
  if (row(0.01 + 0.04 * l.talk)) { p.say(p.pick(idleTalk), 2.5); return 'talk'; }
  for (const [chance, run] of grown) if (row(chance)) { run(); return 'grown'; }
  return null;
}

/** The idle decision, once per frame while the bot is idle and free. Returns what it did. */
export function wander(p, dt) {
  if (p.posing) { p.idleFor = 0; return null; }
  const before = p.idleFor;
  p.idleFor += dt;
  if (p.idleFor > p.sleepAfter) {
    p.mode = 'sleep';
    p.target = null;
    p.napLeft = 60 + 120 * p.random();
    p.feel('yawn', 1.8);
    return 'nap';
  }
  const level = p.level;
  if (before < 50 && p.idleFor >= 50 && level !== 'quiet') {
    let line = null;
    if (level !== 'here') {
      line = p.events.idleLine ? p.events.idleLine() : p.pick(['La la la...', 'I like it here.', null, null]);
    }
    if (typeof line === 'string' && line) {
      p.feel('bored', 3);
      p.say(line, 2.5);
    } else {
      p.feel(p.random() < 0.5 ? 'happy' : 'cozy', 2);
    }
    return 'line';
  }
  p.timer -= dt;
  if (p.timer > 0) return null;
  p.timer = 5 + 8 * p.random();
  if (level === 'quiet') return null;
  if (level === 'here') {
    if (p.random() < 0.12) { stroll(p, p.x + (p.random() * 2 - 1) * 250); return 'stroll'; }
    return null;
  }
  if (p.random() < 0.00001 && p.events.watched?.() !== false) {
    playLittle(p, p.pick(rareMoves));
    return 'rare';
  }
  if (p.events.grow?.() === true) return 'grow';
  const offered = [...gags, signatureGags[p.m?.kind] ?? signatureGags.pip];
  const gag = p.events.gag?.(level, offered);
  if (gags.includes(gag)) {
    if (gag === 'oops') oopsStroll(p);
    else p.do(gag);
    return 'gag';
  }
  const move = p.events.offer?.();
  if (typeof move === 'string' && Object.hasOwn(p.littleLengths, move)) { tryOut(p, move); return 'offer'; }
  return draw(p);
}

// ---- naps ----

/** Ends a nap: a moving cursor wakes it curious; a nap that runs out ends in a yawn. */
export function wakeFromNap(p, byCursor) {
  p.mode = 'idle';
  p.napLeft = null;
  p.timer = 2;
  if (byCursor) {
    p.poke();
    p.feel('curious', 1.2);
  } else {
    // Past the 50-second line, so it does not come again; the next nap still waits 81 to 141 s.
    p.idleFor = 51;
    p.sleepAfter = p.idleFor + 81 + 60 * p.random();
    p.feel('yawn', 1.8);
  }
}

/** Each frame of sleep: a nap counts down; a bot sent to sleep sleeps until woken. */
export function napStep(p, dt, moved) {
  if (p.mode !== 'sleep' || p.napLeft == null) return;
  p.napLeft -= dt;
  if (moved && p.cursorNear) wakeFromNap(p, true);
  else if (p.napLeft <= 0) wakeFromNap(p, false);
}

// ---- cursor games ----

function cursorCandidates(p) {
  const k = p.scale;
  const dx = p.cursor.x - p.x;
  const dy = p.cursor.y - (p.y + 110 * k);
  const d = Math.hypot(dx, dy);
  const v = p.cursorV;
  const out = [];
  if (v > 1300 && Math.abs(dx) < 260 * k && dy < 60 * k && dx !== 0 && Math.sign(p.cursorVX) === Math.sign(dx)) {
    out.push('scamper');
  }
  if (d < 150 * k && v > 450) {
    if (dy > 10 * k && Math.abs(dx) < 70 * k) out.push('duck', 'dodge');
    else out.push('swat', 'doubleSwat', 'dodge');
  }
  if (v > 40 && v < 320 && dy > 30 * k && dy < 200 * k && Math.abs(dx) < 120 * k) out.push('reach');
  return out.filter((c) => c !== p.lastPlay);
}

function mayPlay(p, moved) {
  if (p.playIn > 0 || !moved) return false;
  const allowed = p.cursorPlay === undefined ? true : !!p.hookValue('cursorPlay');
  return allowed && p.mode === 'idle' && !p.busy && !p.queue.length && !p.posing && !p.carrying && !p.fetch
    && !p.listening && !p.thinking && p.hover === 0 && !p.gentle && !p.trying
    && (p.level === 'playful' || p.level === 'cheeky');
}

/** Every frame: maybe a little game with a cursor that passes by. Returns the play it started. */
export function cursorGame(p, dt, moved) {
  p.playIn = Math.max(0, p.playIn - dt);
  if (!mayPlay(p, moved)) return null;
  const cands = cursorCandidates(p);
  if (!cands.length) return null;
  const play = p.gait.play;
  if (p.random() >= 0.45 + 0.2 * play) { p.playIn = 1.2; return null; }
  const pick = p.pick(cands);
  p.poke();
  p.playSide = sign(p.cursor.x - p.x);
  p.lastPlay = pick;
  p.events.did?.('cursorPlay');
  const now = p.t;
  p.plays = p.plays.filter((t) => now - t < 60);
  p.plays.push(now);
  p.playIn = p.plays.length >= 4 ? 30 + 30 * p.random() : (6 + 10 * p.random()) * (1.2 - 0.4 * play);
  if (pick === 'scamper') {
    const dir = Math.sign(p.cursorVX) || p.playSide;
    const until = now + 3;
    walkTo(p, p.cursor.x + dir * 30 * p.scale);
    p.speed = RUN;
    p.onArrive = () => {
      if (p.t > until || p.mode !== 'idle' || p.act || p.trick || p.queue.length) return;
      p.setAct('pounce', cursorPlayLengths.pounce);
      jump(p, 380);
    };
  } else {
    p.setAct(pick, cursorPlayLengths[pick]);
  }
  return pick;
}

// ---- fidgets ----

/** How strongly a fidget shows: fades in and out over its length. */
export function fidgetStrength(f) {
  const s = (x) => x * x * (3 - 2 * x);
  const a = Math.max(0, Math.min(1, f.t / f.len));
  return s(Math.min(1, 4 * a)) * s(Math.min(1, 4 * (1 - a)));
}

function standsIdle(p) {
  return p.mode === 'idle' && p.grounded && p.target == null && !p.act && !p.trick && !p.carrying
    && !p.sliding && !p.listening && !p.thinking && !p.posing && !p.queue.length && p.hover <= 0.9
    && !p.gentle && p.level !== 'quiet';
}

/** Every frame: while the bot stands idle it fidgets now and then; anything else stops it. */
export function fidgetStep(p, dt) {
  if (!standsIdle(p)) { p.fidget = null; return; }
  if (p.fidget) {
    p.fidget.t += dt;
    if (p.fidget.t >= p.fidget.len) p.fidget = null;
    return;
  }
  p.fidgetIn -= dt;
  if (p.fidgetIn > 0) return;
  p.fidgetIn = 8 + 22 * p.random();
  const pool = Object.keys(fidgets).filter((f) => f !== p.lastFidget && p.likes(`fidget:${f}`));
  if (!pool.length) return;
  const name = p.pick(pool);
  p.lastFidget = name;
  p.fidget = { name, t: 0, len: fidgets[name] * (0.85 + 0.3 * p.random()), side: p.random() < 0.5 ? -1 : 1 };
  if (name === 'antenna') p.m?.bump?.(0.6);
}

// ---- trying out a move, and a clumsy first try ----

/** Shows a made-up little move and waits for the person's boop or rub to keep it. */
export function tryOut(p, move) {
  if (typeof move !== 'string' || !Object.hasOwn(p.littleLengths, move) || p.mode !== 'idle') return;
  const len = p.littleLengths[move];
  p.tryMark = true; // played smaller, with a wobble
  playLittle(p, move);
  p.trying = { move, left: len + 6, waiting: true };
  p.timer = Math.max(p.timer, 6);
}

/** The person kept the move being tried out. */
export function keepTried(p) {
  const move = p.trying?.move;
  if (!move) return;
  p.trying = null;
  p.tryMark = false;
  p.poke();
  p.squash = 1;
  p.m?.bump?.(0.8);
  p.events.did?.('boop');
  p.events.taught?.(move);
  p.say(p.pick(keepLines), 3);
  p.hearts(3);
  p.endAct(false);
  p.big = 1.3;
  playLittle(p, move, 1.3);
  p.queue.unshift('excited');
}

/** Each frame: the wait for the person's answer to a try-out runs out quietly. */
export function tryingStep(p, dt) {
  if (!p.trying) return;
  p.trying.left -= dt;
  if (p.trying.left <= 0) p.trying = null;
}

/** A clumsy first try at a move seen on a friend's bot. */
export function fumble(p, move) {
  if (typeof move !== 'string' || p.mode !== 'idle') return;
  const next = p.hookValue('tryNext');
  const prog = Number.isFinite(next?.p) ? Math.max(0, Math.min(0.9, next.p)) : 0;
  const line = typeof next?.line === 'string' && next.line ? next.line : 'Not yet!';
  const trick = trickIds.includes(move);
  const way = tips.has(move) ? 'tip' : trick ? 'flip' : 'muddle';
  const topple = (0.5 + 1.1 * prog) * (p.gentle ? 0.4 : 1);
  p.fumbling = { move, way, side: p.random() < 0.5 ? -1 : 1, p: prog, line, topple, jumped: false };
  p.setAct('fumble', trick ? 3 : 1.5);
}

/** Each frame of a clumsy try: a tip or flip crouches 0.45 s, then jumps. */
export function fumbleStep(p) {
  const f = p.fumbling;
  if (!f || p.act !== 'fumble' || f.way === 'muddle' || f.jumped || p.actElapsed < 0.45) return;
  f.jumped = true;
  jump(p, (f.way === 'tip' ? 440 : 500) + 300 * f.p);
}

/** The end of a clumsy try: it stumbles and says its line. */
export function stumbleNow(p) {
  const f = p.fumbling;
  if (!f) return;
  p.fumbling = null;
  p.setAct('oops', 2.2);
  p.say(f.line, 4);
}

// ---- the main window's side: the setting, the gag chooser, the cheeky question ----

const parseList = (text) => {
  try { const v = JSON.parse(text); return Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []; } catch { return []; }
};

/**
 * The liveliness setting, the gag chooser and the cheeky question of the main window. Sets
 * `ctx.setLively`, `ctx.pickGag` and `ctx.askCheeky` (the Pet's `gag` and `grow` events call the
 * last two), and gives the Pet (when there) its `liveliness` hook.
 */
export function createLively(ctx) {
  const store = ctx.store;
  const setting = () => {
    const v = store.get('lively');
    return levels.includes(v) ? v : 'playful';
  };
  const watched = () => (ctx.isWatched ? !!ctx.isWatched() : true);
  const pet = () => ctx.pet;

  function setLively(level) {
    if (!levels.includes(level)) return;
    const p = pet();
    const before = setting();
    const shooed = (p?.shooT ?? 0) > 0;
    if (level === before && !shooed) return;
    const lines = {
      quiet: 'Okay. Just breathing over here.',
      here: "Okay, I'll just be here.",
      playful: 'Back to my usual self.',
      cheeky: "Oh, you'll regret this.",
    };
    p?.say(lines[level], 3);
    if (level === 'quiet' && before !== 'quiet') store.set('livelyBefore', before);
    if (level === 'cheeky' && before !== 'cheeky') store.set('gagLast', '0');
    store.set('lively', level);
    if (p) {
      p.shooT = 0;
      if (level === 'quiet' && p.mode === 'idle') p.do('stop');
    }
  }

  /** "Perk up": back to the level before going quiet. */
  function perkUp() {
    const b = store.get('livelyBefore');
    setLively(levels.includes(b) && b !== 'quiet' ? b : 'playful');
  }

  function pickGag(level, offered) {
    if (!watched()) return null;
    const now = ctx.clock.now();
    const last = Number(store.get('gagLast'));
    if (store.get('gagLast') == null || !Number.isFinite(last)) {
      store.set('gagLast', String(now));
      return null;
    }
    const wait = (level === 'cheeky' ? 45 : 360) * 60000;
    if (now - last < wait) return null;
    if (ctx.random() >= 0.06) return null;
    const p = pet();
    const list = (Array.isArray(offered) ? offered : []).filter((g) => gags.includes(g) && (g === 'oops' || !p || p.likes(g)));
    if (!list.length) return null;
    const log = parseList(store.get('gagLog'));
    const fresh = list.filter((g) => !log.includes(g));
    const pool = fresh.length ? fresh : list;
    const pick = pool[Math.floor(ctx.random() * pool.length)];
    store.set('gagLast', String(now));
    store.set('gagLog', JSON.stringify([pick, ...log].slice(0, 3)));
    return pick;
  }

  function askCheeky() {
    const p = pet();
    if (!p || store.get('askedCheeky') === '1') return false;
    const days = Number(p.hookValue('days'));
    if (!(days >= 60) || setting() !== 'playful' || !watched()) return false;
    if (ctx.bubble?.t > 0 || p.shooT > 0) return false;
    if (!(ctx.ownTalkOn?.() || ctx.userAround?.())) return false;
    store.set('askedCheeky', '1');
    p.feel('curious', 2);
    const asked = ctx.botAsk?.('I have some sillier ideas. Want to see more of them?', ['Yes please', 'Not now'], 30);
    Promise.resolve(asked).then((answer) => {
      if (answer === 'Yes please') setLively('cheeky');
      else if (answer === 'Not now') p.say('Okay. Same amount of silly.', 2.5);
    }, () => {});
    return true;
  }

  if (ctx.pet && ctx.pet.liveliness === undefined) ctx.pet.liveliness = setting;
  const api = { setLively, perkUp, pickGag, askCheeky, lively: setting };
  Object.assign(ctx, { setLively, perkUp, pickGag, askCheeky });
  return api;
}
