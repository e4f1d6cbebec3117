// The bot dancing to the radio: while a music station plays and the bot is free it listens,
// grooves and dances on the station's beat, and over the hours picks up dance moves it did not
// know "from the radio", one a day at most.
//
// createRadioDance(ctx, {music}) sets ctx.radioDance = {tick(dt), beat(), record()}; the frame
// loop calls tick with the frame time. music: {music() (a music station plays), station()}.
// Store key: "listen:{bot key}" ({secs, n, day}). It looks up, when called: pet, cond (knows,
// learn, temper), botKey, bot (name), memory (moment), botSay, game, battle, visitor, edge, room,
// toys, ui, store, clock, random.
import { danceMoves, localDate, moveName } from '../bot/moves.js';
import { levelOf } from '../bot/idle.js';
import { parseJson } from '../page/helpers.js';

export const DANCE = {
  save: 20, // s between saves and learning checks
  first: [3, 7], // s after the music starts
  next: [20, 55],
  learnSecs: 3,
  danceSecs: [2, 4],
  step: 1.3, // s per dance step of the Pet
  beatHz: 1.8, // the Pet's own beat
};

export const RADIO_MOVE_LINES = [
  (m) => `I picked up a new move from the radio: ${m}!`,
  (m) => `This song taught me ${m}. Watch.`,
  (m) => `New move, straight off the radio: ${m}.`,
];

/** 32-bit FNV-1a of a text (its UTF-16 code units). */
export function fnv1a(s) {
  let h = 0x811c9dc5;
  const t = String(s);
  for (let i = 0; i < t.length; i++) {
    h ^= t.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

/** Minutes of listening the n-th radio move (from 0) needs. */
export function learnMinutes(n) {
  const first = [15, 45, 90, 150, 240, 360];
  return n < first.length ? first[n] : 360 + 150 * (n - first.length + 1);
}

/** The order a bot learns dances from the radio: the music moves first, then the others, each by hash. */
export function radioOrder(key) {
  const ids = Object.keys(danceMoves).filter((id) => id !== 'groove');
  const byHash = (list) => list.map((id) => ({ id, h: fnv1a(`${key}:${id}`) })).sort((a, b) => a.h - b.h).map((e) => e.id);
  return [...byHash(ids.filter((id) => danceMoves[id].music)), ...byHash(ids.filter((id) => !danceMoves[id].music))];
}

/** Beats per second for a station. */
export const beatOf = (stationId) => 1.45 + (fnv1a(stationId) % 60) / 100;

/** A stored listening record, cleaned. */
export function readListen(json) {
  const v = parseJson(json, null);
  const ok = (x) => Number.isFinite(x) && x >= 0;
  return {
    secs: ok(v?.secs) ? v.secs : 0,
    n: Number.isInteger(v?.n) && v.n >= 0 ? v.n : 0,
    day: typeof v?.day === 'string' ? v.day.slice(0, 10) : '',
  };
}

export function createRadioDance(ctx, { music }) {
  const pet = () => ctx.pet;
  const mono = () => ctx.clock.mono() / 1000;
  const between = ([a, b]) => a + ctx.random() * (b - a);
  let key = null;
  let rec = null;
  let sinceSave = 0;
  let nextAt = null; // s (mono) of the next dance; null while no music plays
  let learned = null; // a move learned and not shown yet

  const storeKey = () => `listen:${ctx.botKey()}`;
  function record() {
    const k = ctx.botKey();
    if (rec && key === k) return rec;
    key = k;
    rec = readListen(ctx.store.get(storeKey()));
    return rec;
  }
  const save = () => ctx.store.set(storeKey(), JSON.stringify({ secs: Math.round(rec.secs), n: rec.n, day: rec.day }));

  /** Whether the bot is free to listen: nothing else has it. */
  function free() {
    const p = pet();
    if (!p || p.hidden || p.mode === 'drag' || p.pilot || ctx.game || ctx.battle || ctx.visitor) return false;
    if ((ctx.edge ?? 'bottom') !== 'bottom') return false;
    if (ctx.ui?.querySelector?.('.four-stand')) return false;
    const room = ctx.room;
    if (room && (room.carrying || room.box?.carrying?.())) return false;
    return !ctx.toys?.busy?.();
  }

  function learnOne() {
    const c = ctx.cond;
    const today = localDate(ctx.clock.now());
    if (!c?.learn || rec.day === today || rec.secs < learnMinutes(rec.n) * 60) return;
    const id = radioOrder(ctx.botKey()).find((m) => !c.knows(`dance:${m}`));
    if (!id || !c.learn(`dance:${id}`, 'the radio')) return;
    rec.n += 1;
    rec.day = today;
    learned = id;
    const name = ctx.bot?.name ?? 'Bot';
    try { ctx.memory?.moment?.(`radio:${ctx.botKey()}:dance:${id}`, `${name} picked up ${moveName(`dance:${id}`)} from the radio while we listened`); } catch { /* best effort */ }
  }

  const secsFor = (secs) => Math.max(1, Math.round(secs / DANCE.step));

  function danceNow(p) {
    const level = levelOf(p);
    if (learned) {
      const id = learned;
      learned = null;
      const line = RADIO_MOVE_LINES[Math.floor(ctx.random() * RADIO_MOVE_LINES.length)](moveName(`dance:${id}`));
      (ctx.botSay ?? ctx.say)?.(line, 3.5);
      p.dance(id, secsFor(DANCE.learnSecs));
      return;
    }
    const play = Math.max(0, Math.min(1, Number(ctx.cond?.temper?.play) || 0));
    if (level !== 'here' && ctx.random() < 0.4 + 0.2 * play) {
      const known = Object.keys(danceMoves).filter((id) => danceMoves[id].music && ctx.cond?.knows?.(`dance:${id}`));
      const move = known.length && ctx.random() < 0.5 ? known[Math.floor(ctx.random() * known.length)] : undefined;
      p.dance(move, secsFor(between(DANCE.danceSecs)));
    } else p.do('groove');
  }

  let beatSet = false;
  function tick(dt) {
    const p = pet();
    if (!music.music()) {
      nextAt = null;
      if (beatSet && p) p.beatHz = DANCE.beatHz;
      beatSet = false;
      return;
    }
    const t = mono();
    // The groove follows the station's beat.
    if (p) { p.beatHz = beatOf(music.station()?.stationuuid ?? ''); beatSet = true; }
    if (!free()) return;
    record();
    rec.secs += Math.max(0, Math.min(0.25, dt));
    sinceSave += dt;
    if (sinceSave >= DANCE.save) {
      sinceSave = 0;
      learnOne();
      save();
    }
    if (nextAt === null) { nextAt = t + between(DANCE.first); return; }
    if (t < nextAt) return;
    const level = levelOf(p);
    if (p.mode !== 'idle' || p.busy || p.listening || p.thinking || level === 'quiet') return;
    nextAt = t + between(DANCE.next) * (level === 'here' ? 2 : 1);
    danceNow(p);
  }

  const api = {
    tick,
    record: () => ({ ...record() }),
    beat: () => { const s = music.station(); return s ? beatOf(s.stationuuid) : null; },
  };
  ctx.radioDance = api;
  return api;
}
