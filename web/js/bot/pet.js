// The behaviour engine: one Pet drives one BotModel. It keeps the bot's place on a one-dimensional
// floor, its mode, the act it is doing and the acts waiting, and once per frame it moves the bot
// (motion.js), lets the idle life decide (idle.js) and poses the model (pose.js). Operations only
// set state; all motion happens in `update`.
import { traitKeys, traitsOf } from './roster.js';
import {
  cursorGame, fidgetStep, fumble, fumbleStep, keepTried, levelOf, napStep, stumbleNow, tryOut, tryingStep, wakeFromNap,
  wander,
} from './idle.js';
import {
  clearSpot, dragTo, grab, hangAt, jump, motionStep, moveHook, release, startTrick, stroll, strollGo, trickIds, unhang,
  walkTo,
} from './motion.js';
import { pose } from './pose.js';

export const feelings = [
  'laugh', 'blush', 'excited', 'proud', 'shy', 'curious', 'determined', 'surprised', 'bored', 'happy', 'grateful',
  'caring', 'amazed', 'sly', 'cozy', 'cheer', 'hopeful', 'relieved', 'yawn', 'idea', 'cool', 'giggle',
];

/** The act words other subsystems and the brain may use, in order. */
export const petActions = [
  'wave', 'wink', 'jump', 'flip', 'frontflip', 'cartwheel', 'handstand', 'twist', 'doubleflip', 'tricks', 'dance',
  'spin', 'love', 'sleep', 'wake', 'lockin', 'hang', 'unhang', 'chase', 'come', 'goLeft', 'goRight', 'goMiddle',
  'run', 'stop', 'confused', 'shoo', 'oops', 'windup', 'doubletake', 'bop', 'hide', 'strut', 'huff', ...feelings,
];

const internalWords = ['backflip', 'show', 'guard', 'statue', 'lamp', 'tease'];
export const cursorPlays = ['swat', 'doubleSwat', 'duck', 'dodge', 'reach', 'pounce'];

/** Lengths (s) of the little moves. */
export const littleLengths = {
  bow: 1.7, salute: 1.5, headbob: 1.6, windmill: 1.8, wiggle: 1.5, tiptoe: 2, lean: 2.2, kick: 1.6, shimmy: 1.6,
  flap: 1.5, sway: 2.6, peek: 2, backslide: 3.4, conductor: 4, ceiling: 2.8,
};

// Acts that are the bot's own business: a request from the person ends them at once.
const idleBusiness = new Set([
  'lookGo', 'askAgain', 'caught', 'groove', 'oops', 'windup', 'doubletake', 'bop', 'hide', 'little', 'point',
  'inspect', 'tease', 'guard', 'statue', 'lamp', ...cursorPlays,
]);
const trickPool = ['backflip', 'backflip', 'frontflip', 'cartwheel', 'handstand', 'twist', 'doubleflip'];
const MOVE = /^[A-Za-z][A-Za-z0-9]{0,31}$/;

/** Whether `do` understands the word at all. */
export function isActWord(word) {
  if (typeof word !== 'string') return false;
  if (petActions.includes(word) || internalWords.includes(word)) return true;
  const i = word.indexOf(':');
  if (i < 0) return false;
  const head = word.slice(0, i), rest = word.slice(i + 1);
  if (head === 'dance') return MOVE.test(rest);
  if (head === 'little') return Object.hasOwn(littleLengths, rest);
  if (head === 'ask') return !rest.startsWith('ask:') && isActWord(rest);
  if (head === 'try') return MOVE.test(rest);
  return false;
}

// A small seeded source for a Pet made without a context (never Math.random: runs stay repeatable).
function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), a | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export class Pet {
  /**
   * new Pet(model, {x, events, ctx}): `ctx` (else the model's own ctx) gives random(), the clock
   * and the reduced-motion query (ctx.win.matchMedia); `gentle` may be given directly.
   */
  constructor(model, { x = 0, events = {}, ctx: given = null, gentle } = {}) {
    const ctx = given ?? model?.ctx ?? null;
    this.ctx = ctx;
    this.random = ctx?.random ?? seeded(Math.round(x * 1000) + 1);
    this.m = model;
    this.events = events ?? {};
    // place
    this.x = x; this.y = 0; this.lift = 0; this.vx = 0; this.vy = 0;
    this.width = 800; this.facing = 0; this.yaw = 0;
    // mode and acts
    this.mode = 'idle'; this.hook = null;
    this.act = null; this.actT = 0; this.actLen = 0;
    this.queue = [];
    this.askAfter = null; this.askWhat = null; this.big = 1; this.againN = 0;
    this.trick = null;
    // walking
    this.target = null; this.speed = 90; this.onArrive = null; this.roam = false; this.keepOut = null;
    this.pauseT = 0; this.pauseAt = null; this.stumble = false; this.strollTo = null; this.plannedPause = null;
    // timers
    this.timer = 3; this.idleFor = 0; this.sleepAfter = 90; this.napLeft = null; this.shooT = 0;
    this.lookBackT = 0; this.jaunty = 0; this.chaseT = 0;
    // cursor
    this.cursor = { x, y: 200 }; this.lastCursor = { x, y: 200 };
    this.cursorQuiet = 99; this.cursorNear = false; this.cursorV = 0; this.cursorVX = 0; this.hover = 0;
    // flags
    this.listening = false; this.thinking = false; this.posing = false; this.carrying = false;
    this.fetch = null; this.fetchDir = 0; this.fetchAt = null; this.watch = 0; this.hidden = false;
    this.stayPut = false; this.pilot = null; this.softLand = false; this.screenBusy = false; this.canClimb = false;
    this.beatHz = 1.8;
    // other
    this.gentle = gentle ?? !!ctx?.win?.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches;
    this.seed = this.random() * 100;
    // motion and pose state
    this.bounces = 0; this.squash = 0; this.stretch = 0; this.tumble = 0; this.tumbleV = 0;
    this.shakes = 0; this.thrown = false; this.proudHop = false; this.offCharger = false;
    this.walkPhase = 0; this.glanceNow = false; this.faceNow = 'normal';
    this.feelExpr = null; this.winking = false; this.afterRub = false; this.boopSide = 1;
    this.boops = []; this.danceSteps = null; this.danceStep = -1; this.littleMove = null;
    this.ownGlow = 0; this.bopAt = 0; this.t = 0;
    this.dragT = 0; this.dragDir = 0; this.dragVX = 0; this.dragVY = 0;
    // idle life: try-outs, clumsy tries, cursor games, fidgets, grown acts
    this.trying = null; this.tryMark = false; this.fumbling = null;
    this.playIn = 6; this.plays = []; this.lastPlay = null; this.playSide = 1;
    this.fidget = null; this.lastFidget = null; this.fidgetIn = 6 + 10 * this.random();
    this.inspectAt = null; this.pointAt = null;
    this.pending = []; // particles waiting for their moment: {at, fn}
  }

  // ---- hooks and derived values ----

  /** A hook's value: hooks may be given as values or as functions of nothing. */
  hookValue(name) {
    const h = this[name];
    return typeof h === 'function' ? h.call(this) : h;
  }

  get scale() { return this.m?.scale ?? 1; }
  get level() { return levelOf(this); }

  // lean and gait are read several times a frame: worked out once per frame time.
  get lean() {
    if (this._leanAt === this.t && this._lean) return this._lean;
    const base = traitsOf(this.m?.kind);
    const t = this.hookValue('temper');
    if (t && typeof t === 'object') for (const k of traitKeys) if (Number.isFinite(t[k])) base[k] = t[k];
    this._leanAt = this.t;
    this._lean = base;
    return base;
  }

  get gait() {
    if (this._gaitAt === this.t && this._gait) return this._gait;
    const l = this.lean;
    const b = this.hookValue('blend');
    let g = l;
    if (Number.isFinite(b)) {
      const d = (Math.max(0, Math.min(1, (b - 0.3) / 0.7)) - 0.5) * 0.6;
      g = { ...l, play: Math.max(0, Math.min(1, l.play + d)), calm: Math.max(0, Math.min(1, l.calm - d)) };
    }
    this._gaitAt = this.t;
    this._gait = g;
    return g;
  }

  get warm() { const w = this.hookValue('warmth'); return Number.isFinite(w) ? w : 0.5; }
  get playing() { return cursorPlays.includes(this.act); }
  get grounded() { return (this.y <= 0 || this.stayPut) && this.vy === 0 && this.mode !== 'drag'; }
  get busy() { return !!this.act || !!this.trick || this.target != null || !this.grounded || this.mode === 'chase'; }
  get hangReach() { return (this.m?.dims?.neckY ?? 100) * this.scale; }
  get actElapsed() { return this.actLen - this.actT; }
  get littleLengths() { return littleLengths; }

  has(act) { return typeof this.knows === 'function' ? !!this.knows(act) : true; }
  likes(act) { return this.has(act) && (typeof this.wants === 'function' ? !!this.wants(act) : true); }

  say(text, secs) { this.events.say?.(text, secs); }
  pick(list) { return list[Math.floor(this.random() * list.length)]; }

  // ---- acts ----

  setAct(act, secs) {
    this.act = act;
    this.actT = secs;
    this.actLen = secs;
    if (act === 'spin') this.spinAngle = 0;
  }

  /** Ends the current act; with `effects` its after-effect runs. */
  endAct(effects = true) {
    const a = this.act;
    this.act = null;
    this.actT = 0;
    if (effects && a) this.afterAct(a);
  }

  feel(expression, secs = 1.8) {
    this.feelExpr = expression;
    this.setAct('feel', secs);
  }

  poke() {
    this.idleFor = 0;
    this.sleepAfter = 90;
    this.shooT = 0;
    if (this.mode === 'sleep') {
      this.mode = 'idle';
      this.napLeft = null;
      this.setAct('surprised', 0.8);
    }
  }

  hearts(n) {
    for (let i = 0; i < n; i++) {
      this.pending.push({
        at: this.t + i * 0.18,
        fn: () => this.events.particle?.('♥', this.x + (this.random() * 40 - 20), this.y + this.lift + 150 * this.scale, '#FF6B6B'),
      });
    }
  }

  do(act) {
    if (!isActWord(act) || !this.has(act)) return;
    this.events.saw?.(act);
    const big = this.big;
    if (act.startsWith('dance:')) { this.dance(act.slice(6)); return; }
    if (act.startsWith('little:')) {
      this.littleMove = act.slice(7);
      this.setAct('little', littleLengths[this.littleMove] * big);
      return;
    }
    if (act.startsWith('ask:')) { this.askAfter = act.slice(4); return; }
    if (act.startsWith('try:')) { fumble(this, act.slice(4)); return; }
    if (trickIds.includes(act)) { startTrick(this, act); return; }
    if (feelings.includes(act)) { this.feel(act, 1.8); return; }
    switch (act) {
      case 'wave':
        this.winking = this.random() < 0.25;
        this.setAct('wave', 1.8);
        if (this.warm > 0.7) this.m?.bump?.(0.4);
        break;
      case 'wink': this.winking = true; this.setAct('wave', 1.4); break;
      case 'jump': this.setAct('crouch', 0.24); break;
      case 'flip': startTrick(this, 'backflip'); break;
      case 'tricks': {
        let list = trickPool.filter((t) => this.likes(t));
        if (big > 1 && list.some((t) => t === 'twist' || t === 'doubleflip')) list = list.filter((t) => t === 'twist' || t === 'doubleflip');
        if (!list.length) list = trickPool.filter((t) => this.has(t));
        if (list.length) startTrick(this, this.pick(list));
        break;
      }
      case 'dance': this.dance(); this.events.did?.('dance'); break;
      case 'spin': this.setAct('spin', 1.1 * big); break;
      case 'love': this.afterRub = false; this.setAct('love', 1.8); this.hearts(3); break;
      case 'sleep': this.target = null; this.mode = 'sleep'; this.napLeft = null; this.feel('yawn', 1.8); break;
      case 'wake': this.mode = 'idle'; this.napLeft = null; this.setAct('happy', 1); break;
      case 'lockin': this.target = null; this.mode = 'lockin'; break;
      case 'hang': this.events.hang?.(); break;
      case 'unhang': this.unhang(); break;
      case 'chase': this.mode = 'chase'; this.chaseT = 15; break;
      case 'come': walkTo(this, this.cursor.x); break;
      case 'goLeft': walkTo(this, 70); break;
      case 'goRight': walkTo(this, this.width - 70); break;
      case 'goMiddle': walkTo(this, this.width / 2); break;
      case 'run': this.speed = 230; break;
      case 'stop':
        this.queue = []; this.target = null; this.act = null; this.actT = 0; this.mode = 'idle';
        break;
      case 'confused': this.setAct('confused', 1.8); break;
      case 'shoo':
        this.shooT = 1200;
        walkTo(this, this.cursor.x > this.width / 2 ? 70 : this.width - 70);
        this.speed = 230;
        this.jaunty = 3;
        break;
      case 'oops': this.setAct('oops', 2.2); break;
      case 'windup': this.setAct('windup', 1.6 * big); this.askAfter = 'windup'; break;
      case 'doubletake': {
        this.takeSide = this.random() < 0.5 ? -1 : 1;
        const near = this.sights().filter((s) => Math.abs(s.x - this.x) <= 700);
        if (near.length) this.takeSide = Math.sign(this.pick(near).x - this.x) || this.takeSide;
        this.setAct('doubletake', 1.9);
        this.askAfter = 'doubletake';
        break;
      }
      case 'bop': this.setAct('bop', 3 + 2 * this.random()); break;
      case 'hide': this.peeks = 0; this.setAct('hide', 5 * big); this.askAfter = 'hide'; break;
      case 'strut': this.strutDir = Math.sign(this.width / 2 - this.x) || 1; this.setAct('strut', 2.2); break;
      case 'huff': this.huffSide = this.random() < 0.5 ? -1 : 1; this.setAct('huff', 1.7); break;
      case 'show': {
        const favs = this.favList().slice();
        for (let i = favs.length - 1; i > 0; i--) {
          const j = Math.floor(this.random() * (i + 1));
          [favs[i], favs[j]] = [favs[j], favs[i]];
        }
        const first = favs.length ? favs.slice(0, 2).map((f) => `little:${f}`) : ['jump'];
        this.queue.unshift(...first, 'spin', 'little:bow', 'ask:show');
        break;
      }
      case 'guard': case 'statue': case 'lamp': this.setAct(act, 4.5); this.askAfter = act; break;
      case 'tease': this.setAct('tease', 2.4); break;
      default: break;
    }
  }

  favList() {
    const f = this.hookValue('favs');
    return Array.isArray(f) ? f.filter((x) => typeof x === 'string') : [];
  }

  sights() {
    const s = this.events.sights?.();
    return Array.isArray(s) ? s.filter((p) => p && Number.isFinite(p.x) && Number.isFinite(p.y)) : [];
  }

  /** Dances `steps` moves, the given one first, then the other known moves in random order. */
  dance(move, steps = 3) {
    const hook = this.hookValue('moves');
    const known = Array.isArray(hook) && hook.length ? hook.filter((x) => typeof x === 'string') : ['groove'];
    const rest = known.filter((x) => x !== move);
    for (let i = rest.length - 1; i > 0; i--) {
      const j = Math.floor(this.random() * (i + 1));
      [rest[i], rest[j]] = [rest[j], rest[i]];
    }
    const seq = (move ? [move, ...rest] : rest).slice(0, steps);
    while (seq.length < steps) seq.push(seq[seq.length - 2] ?? seq[0] ?? 'groove');
    this.danceSteps = seq;
    this.danceStep = 0;
    this.events.saw?.(`dance:${seq[0]}`);
    this.setAct('dance', 1.3 * steps);
  }

  queueAll(acts) {
    const words = (Array.isArray(acts) ? acts : [acts]).filter((a) => typeof a === 'string');
    if (this.mode === 'hang') {
      if (words.includes('unhang')) { this.unhang(); return; }
      const w = words.find((a) => feelings.includes(a) || a === 'wave' || a === 'wink' || a === 'love');
      if (w && !this.act) this.do(w);
      return;
    }
    this.poke();
    if (this.mode === 'sleep' || this.mode === 'lockin') this.mode = 'idle';
    if (this.act && idleBusiness.has(this.act)) this.endAct(false);
    this.inspectAt = null;
    this.trying = null;
    this.fumbling = null;
    this.askAfter = null;
    this.stumble = false;
    this.big = 1;
    this.againN = 0;
    this.target = null;
    this.strollTo = null;
    this.speed = 90;
    this.queue.push(...words);
  }

  boop() {
    if (this.mode === 'hang') {
      if (this.hook) {
        this.hook.swing = Math.min(0.22, (this.hook.swing ?? 0) + 0.1);
        this.hook.t = Math.min(this.hook.t ?? 0, 20);
      }
      this.squash = 0.5;
      if (this.random() < 0.35) this.feel(this.pick(['giggle', 'happy', 'laugh']), 1);
      return;
    }
    if (this.trying) { keepTried(this); return; }
    if (this.act === 'askAgain') { this.again(); return; }
    this.poke();
    if (this.act === 'bop') { this.events.did?.('boop'); this.caught(); return; }
    this.squash = 1;
    this.boopSide = Math.sign(this.x - this.cursor.x) || 1;
    this.m?.bump?.(0.5);
    const now = this.clockSecs();
    this.boops = this.boops.filter((b) => now - b < 2.5);
    this.boops.push(now);
    const n = this.boops.length;
    this.events.did?.(n >= 7 ? 'boopOverload' : 'boop');
    if (n >= 7) {
      this.boops = [];
      this.feel('determined', 1.2);
      this.say(this.pick(['Okay okay!', 'You cannot catch me!', 'Boop overload!']), 2);
      this.queueAll(['run', this.x > this.width / 2 ? 'goLeft' : 'goRight']);
    } else if (n >= 4) {
      this.feel('laugh', 1.2);
      if (n === 4) this.say(this.pick(['Hehe!', 'That tickles!']), 1.6);
    } else {
      this.setAct('boop', 0.9);
      this.hearts(1);
    }
  }

  /** Asked again: the offered act once more, bigger, up to the third time. */
  again() {
    this.poke();
    this.squash = 1;
    this.m?.bump?.(0.5);
    this.events.did?.('boop');
    this.endAct(false);
    this.againN += 1;
    if (this.againN >= 3) {
      this.big = 1;
      this.againN = 0;
      this.setAct('happy', 1);
      this.hearts(1);
      return;
    }
    this.big = 1 + 0.3 * this.againN;
    const w = this.askWhat;
    if (w) { this.do(w); this.askAfter = w; }
  }

  caught() {
    this.m?.bump?.(0.4);
    this.setAct('caught', 2);
  }

  /** Page time in seconds for operations that run between frames. */
  clockSecs() {
    const mono = this.ctx?.clock?.mono?.();
    return Number.isFinite(mono) ? mono / 1000 : this.t;
  }

  // ---- movement operations ----

  walkTo(x) { walkTo(this, x); }
  jump(speed) { jump(this, speed); }
  startTrick(name) { startTrick(this, name); }
  stroll(x) { stroll(this, x); }
  grab() { grab(this); }
  dragTo(x, y, vx, vy) { dragTo(this, x, y, vx, vy); }
  release(vx, vy) { release(this, vx, vy); }
  hangAt(x, y, instant = false, ground = false) { hangAt(this, x, y, instant, ground); }
  moveHook(x, y, ground) { moveHook(this, x, y, ground); }
  unhang(quiet = false) { unhang(this, quiet); }

  /** The pointer rubbed the bot: keeps a move being tried out, else love and a blush after. */
  rubbed() {
    if (this.mode === 'drag') return;
    if (this.trying) { keepTried(this); return; }
    this.poke();
    this.events.did?.('rub');
    this.setAct('love', 1.6);
    this.afterRub = true;
    this.hearts(2);
  }

  tryOut(move) { tryOut(this, move); }
  fumble(move) { fumble(this, move); }
  wakeFromNap(byCursor) { wakeFromNap(this, byCursor); }
  stumbleNow() { stumbleNow(this); }

  rpsReady() { this.queue = []; this.setAct('rpsReady', 30); }
  rpsPump() { this.setAct('rpsPump', 0.9); }
  rpsThrow(move) { this.rpsMove = move; this.setAct('rpsThrow', 1.8); }

  // ---- one frame ----

  afterAct(a) {
    switch (a) {
      case 'crouch': jump(this, 850); break;
      case 'spin': if (this.random() < 0.4) this.setAct('dizzy', 1.2); break;
      case 'love': if (this.afterRub) { this.afterRub = false; this.feel('blush', 1.5); } break;
      case 'bump':
        if (this.random() < 0.6) {
          this.feel('excited', 1.4);
          this.say(this.pick(['Again!', 'Wheee!', 'Do it again!']), 1.8);
        } else this.setAct('happy', 1);
        break;
      case 'lookGo': strollGo(this); break;
      case 'oops': this.pauseT = 0; this.lookBackT = 1.3; break;
      case 'windup': jump(this, 230); this.proudHop = true; break;
      case 'hide': this.setAct('happy', 0.8); break;
      case 'huff': this.winking = false; this.setAct('wave', 1.2); break;
      case 'askAgain':
        this.big = 1;
        this.againN = 0;
        if (this.level !== 'quiet') {
          this.jaunty = 4;
          const dir = Math.sign(this.width / 2 - this.x) || 1;
          stroll(this, this.x + dir * (150 + this.random() * 250));
        }
        break;
      case 'little': this.tryMark = false; if (!this.askAfter) this.big = 1; break;
      case 'fumble': stumbleNow(this); break;
      case 'pounce':
        if (this.random() < 0.25) this.say(this.pick(['Almost!', 'So close.', 'Next time.']), 1.4);
        break;
      default: break;
    }
  }

  update(dt, now) {
    dt = Number.isFinite(dt) ? Math.max(0, Math.min(0.05, dt)) : 0;
    this.t = Number.isFinite(now) ? now : this.t + dt;
    this._leanAt = this._gaitAt = null;
    // 1. Timers.
    this.shooT = Math.max(0, this.shooT - dt);
    this.lookBackT = Math.max(0, this.lookBackT - dt);
    this.jaunty = Math.max(0, this.jaunty - dt);
    if (this.pending.length) {
      const due = this.pending.filter((e) => e.at <= now);
      if (due.length) {
        this.pending = this.pending.filter((e) => e.at > now);
        for (const e of due) e.fn();
      }
    }
    // 2. Own glow.
    const glow = this.act === 'lamp' && this.actElapsed >= 0.9 ? 1 : this.trying?.waiting ? 0.7 : 0;
    if (glow !== this.ownGlow) {
      this.ownGlow = glow;
      this.m?.glow?.(glow);
      this.m?.earGlow?.(0.6 * glow);
    }
    // 3. The cursor.
    const c = this.cursor;
    const moved = c.x !== this.lastCursor.x || c.y !== this.lastCursor.y;
    if (dt > 0) {
      const vx = (c.x - this.lastCursor.x) / dt, vy = (c.y - this.lastCursor.y) / dt;
      const w = Math.min(1, 8 * dt);
      this.cursorV += (Math.hypot(vx, vy) - this.cursorV) * w;
      this.cursorVX += (vx - this.cursorVX) * w;
    }
    this.lastCursor.x = c.x;
    this.lastCursor.y = c.y;
    this.cursorQuiet = moved ? 0 : this.cursorQuiet + dt;
    this.cursorNear = Math.hypot(c.x - this.x, c.y - (this.y + 70 * this.scale)) < 300;
    if (moved && this.cursorNear && this.mode === 'idle') { this.idleFor = 0; this.sleepAfter = 90; }
    napStep(this, dt, moved);
    tryingStep(this, dt);
    fumbleStep(this);
    // 4. Motion.
    const walking = motionStep(this, dt);
    // 5. A bop is caught when the cursor comes near.
    if (this.act === 'bop' && moved && this.cursorNear && this.actElapsed >= 1.2) this.caught();
    // 6. Cursor games and fidgets.
    cursorGame(this, dt, moved);
    fidgetStep(this, dt);
    // 7. The act clock.
    if (this.act) {
      this.actT -= dt;
      if (this.act === 'dance' && this.danceSteps) {
        const i = Math.max(0, Math.min(this.danceSteps.length - 1, Math.floor(this.danceSteps.length - this.actT / 1.3)));
        if (i !== this.danceStep) { this.danceStep = i; this.events.saw?.(`dance:${this.danceSteps[i]}`); }
      }
      if (this.actT <= 0) this.endAct(true);
    }
    // 8. The next thing.
    if (!this.busy && this.mode === 'idle') {
      if (this.queue.length) {
        this.askAfter = null;
        this.do(this.queue.shift());
      } else if (this.askAfter) {
        this.askWhat = this.askAfter;
        this.askAfter = null;
        this.m?.bump?.(0.4);
        this.setAct('askAgain', 3.5);
      } else {
        wander(this, dt);
      }
    }
    // 9. The pose.
    pose(this, dt, now, walking);
  }
}

/** The Pet of a page: ctx gives its random source and reduced-motion query. */
export function createPet(ctx, model, opts = {}) {
  return new Pet(model, { ...opts, ctx });
}

export { clearSpot };
