// The bot's condition as it grows with the person: energy and mood through the day, friendship
// and days together, the tally of what they do together (which drifts its temper and bounciness),
// the look the person gave it, and the shared stickers and trinkets.
//
// Stored records come from this page, but also from backups, device sync and older versions: every
// value is read through a cleaner, so a record of the wrong shape reads as missing and a wrong entry
// is dropped rather than breaking the page.
import { cutChars, finite, parseJson } from '../page/helpers.js';
import { cleanMoveState, mergeMoveState, moveMembers } from './moves.js';
import {
  botKeys, botOf, cleanLook, friendLevels, isBotKey, levelOf, rankTraits, traitKeys, traitWords, traitsOf, trinkets,
} from './roster.js';

const HOUR = 3600e3;
const DAY = 24 * HOUR;

/** Local date text of an epoch ms (compared as a time when merging). */
export const dayText = (ms) => new Date(ms).toDateString();

const dayTime = (text) => {
  const t = typeof text === 'string' && text ? Date.parse(text) : NaN;
  return Number.isFinite(t) ? t : -Infinity;
};

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v, n = 40) => (typeof v === 'string' ? cutChars(v, n) : '');
const round2 = (v) => Math.round(v * 100) / 100;
const clampN = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

export const defaultRecord = () => ({
  energy: 80, mood: 70, friendship: 0, days: 0, day: '', playedDay: '', playedToday: 0, tally: {}, look: null, lookAt: 0,
});

function cleanTally(t) {
  const out = {};
  if (!isRecord(t)) return out;
  for (const k of traitKeys) {
    const v = finite(t[k]);
    if (v !== null && v > 0) out[k] = round2(v);
  }
  return out;
}

/** A stored bot record made safe, or null when it is not a record at all (counts as missing). */
export function cleanRecord(raw) {
  if (!isRecord(raw)) return null;
  const r = defaultRecord();
  r.energy = clampN(finite(raw.energy, 80), 10, 100);
  r.mood = clampN(finite(raw.mood, 70), 25, 100);
  r.friendship = Math.max(0, finite(raw.friendship, 0));
  r.days = Math.max(0, finite(raw.days, 0));
  r.day = text(raw.day);
  r.playedDay = text(raw.playedDay);
  r.playedToday = Math.max(0, finite(raw.playedToday, 0));
  r.tally = cleanTally(raw.tally);
  r.look = cleanLook(raw.look);
  r.lookAt = r.look ? Math.max(0, finite(raw.lookAt, 0)) : 0;
  Object.assign(r, cleanMoveState(raw));
  return r;
}

function cleanTimes(m) {
  const out = {};
  if (!isRecord(m)) return out;
  for (const [id, v] of Object.entries(m)) {
    const t = finite(v);
    if (t !== null && id !== '__proto__' && id.length <= 200) out[id] = t;
  }
  return out;
}

function cleanStickers(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const s of list) {
    if (!isRecord(s) || typeof s.name !== 'string' || !s.name) continue;
    const at = finite(s.at);
    if (at === null) continue;
    out.push({ name: cutChars(s.name, 40), at });
  }
  return out;
}

/** The shared record made safe; defaults for what is missing or of the wrong shape. */
export function cleanShared(raw, now) {
  const s = isRecord(raw) ? raw : {};
  return {
    stickers: cleanStickers(s.stickers),
    giftDay: text(s.giftDay),
    battleDay: text(s.battleDay),
    active: Math.max(0, finite(s.active, 0)),
    seen: finite(s.seen, now),
    visitsTo: cleanTimes(s.visitsTo),
    visitsFrom: cleanTimes(s.visitsFrom),
  };
}

const energyWord = (e) => (e >= 80 ? 'full of energy' : e >= 55 ? 'wide awake' : e >= 35 ? 'a little sleepy' : 'very sleepy');
const moodWord = (m) => (m >= 80 ? 'very happy' : m >= 60 ? 'happy' : m >= 45 ? 'calm' : 'a bit quiet');

const tallyOf = {
  dance: ['play', 1], ball: ['play', 1], flip: ['play', 1], boop: ['play', 0.1],
  chat: ['talk', 1], answered: ['talk', 1], rub: ['care', 1],
  visitOut: ['curious', 1], visitIn: ['curious', 1], game: ['show', 1], battle: ['show', 1],
};

/** Traits drifted by a tally: up to ±0.25 each, weighed in over the first 150 points. */
export function temperOf(base, tally) {
  const T = traitKeys.reduce((n, k) => n + (tally[k] ?? 0), 0);
  if (!(T > 0)) return { ...base };
  const w = Math.min(1, T / 150);
  const out = {};
  for (const k of traitKeys) out[k] = clampN(base[k] + clampN(((tally[k] ?? 0) / T - 1 / 6) * w, -0.25, 0.25), 0, 1);
  return out;
}

/** Bounciness 0.3..1: bots calm down slowly with the days together and the calm things done. */
export function blendOf(o, tally, d) {
  const bouncy = 200 * o + (tally.play ?? 0) + (tally.show ?? 0);
  const steady = 200 * (1 - o) + (tally.care ?? 0) + Math.min(tally.calm ?? 0, 0.25 * d) + 0.1 * d;
  return Math.max(0.3, bouncy / (bouncy + steady));
}

/**
 * createCond(ctx, {store, pet, say, memory, botName, botKey, away, onDid}): pet, say, memory
 * default to ctx.pet, ctx.say, ctx.memory and are looked up when used; botName, botKey and away
 * may be values or functions. onDid(what, detail) hears every activity event after the condition
 * took it in (the room's growing things count them).
 */
export function createCond(ctx, opts = {}) {
  const store = opts.store ?? ctx.store;
  const val = (v) => (typeof v === 'function' ? v() : v);
  const pet = () => val(opts.pet) ?? ctx.pet;
  const say = (line, secs) => (opts.say ?? ctx.say)?.(line, secs);
  const memory = () => opts.memory ?? ctx.memory;
  const moment = (k, t) => { try { memory()?.moment?.(k, t); } catch { /* memory is best effort */ } };
  const away = () => !!val(opts.away);
  const now = () => ctx.clock.now();
  const today = () => dayText(now());
  const later = (ms, fn) => ctx.timers.setTimeout(fn, ms);
  const pickOf = (list) => list[Math.floor(ctx.random() * list.length)];

  let key = isBotKey(val(opts.botKey)) ? val(opts.botKey) : 'pip';
  const botName = () => val(opts.botName) || rec.look?.name || botOf(key).name;
  const listeners = [];
  let lastOverload = -Infinity;
  let activeNow = false;
  let temperCache = null;

  const load = (k) => cleanRecord(parseJson(store.get('cond:' + k)));
  const loadShared = () => cleanShared(parseJson(store.get('shared')), now());

  let rec = load(key) ?? defaultRecord();
  const shared = loadShared();
  const awayFor = Math.max(0, now() - shared.seen);

  function saveQuiet() {
    store.set('cond:' + key, JSON.stringify(rec));
    store.set('shared', JSON.stringify(shared));
  }
  function save() {
    saveQuiet();
    for (const fn of listeners) { try { fn(); } catch { /* a listener's fault stays its own */ } }
  }

  function refresh() {
    const d = today();
    if (rec.day !== d) { rec.day = d; rec.energy = Math.max(rec.energy, 70); }
  }
  const addEnergy = (n) => { rec.energy = clampN(rec.energy + n, 10, 100); };
  const addMood = (n) => { rec.mood = clampN(rec.mood + n, 25, 100); };

  function addFriendship(n) {
    const before = levelOf(friendLevels, rec.friendship);
    rec.friendship += n;
    const after = levelOf(friendLevels, rec.friendship);
    if (after === before) return;
    const k = key, name = botName();
    later(800, () => {
      pet()?.queueAll?.(['love']);
      say(`We're ${after} now!`, 3.5);
      moment(`level:${k}:${after}`, `Became ${after} with ${name}`);
    });
  }

  function played() {
    refresh();
    const d = today();
    if (rec.playedDay !== d) { rec.playedDay = d; rec.playedToday = 0; rec.days += 1; }
    if (rec.playedToday < 6) { rec.playedToday += 1; addFriendship(1); }
  }

  function addSticker(name, how) {
    shared.stickers.push({ name: cutChars(name, 40), at: now() });
    moment(`sticker:${shared.stickers.length}`, `${botName()} ${how} a ${name}`);
  }
  const hasSticker = (name) => shared.stickers.some((s) => s.name === name);
  function pickTrinket() {
    const fresh = trinkets.filter((t) => !hasSticker(t));
    return pickOf(fresh.length ? fresh : trinkets);
  }

  function noteVisit(dir, friend) {
    const id = typeof friend?.id === 'string' ? friend.id : null;
    if (!id || id === '__proto__') return;
    const name = text(friend.name) || 'a friend';
    const mine = dir === 'out' ? shared.visitsTo : shared.visitsFrom;
    const other = dir === 'out' ? shared.visitsFrom : shared.visitsTo;
    mine[id] = now();
    const sticker = `Pen pal: ${name}`;
    if (other[id] != null && now() - other[id] <= 7 * DAY && !hasSticker(sticker)) {
      addSticker(sticker, 'earned');
      later(2500, () => say(`Pen pals with ${name}! I got a sticker.`, 3.5));
    }
  }

  function did(what, detail) {
    const t = tallyOf[what];
    if (t) { rec.tally[t[0]] = round2((rec.tally[t[0]] ?? 0) + t[1]); temperCache = null; }
    const friend = detail?.friend ?? (detail && typeof detail.id === 'string' ? detail : null);
    switch (what) {
      case 'dance': case 'ball':
        if (rec.energy < 25) say(pickOf(["I'm a bit sleepy... okay, one more!", 'Yawn. Okay, just one!']), 2.5);
        addEnergy(-8); addMood(2); break;
      case 'flip': addMood(4); played(); break;
      case 'rub': addMood(6); played(); break;
      case 'boop': played(); break;
      case 'boopOverload':
        if (now() - lastOverload >= 10e3) addMood(-5);
        lastOverload = now(); break;
      case 'dizzy': addMood(-3); break;
      case 'chat': addMood(2); played(); break;
      case 'answered': addFriendship(1); break;
      case 'visitOut': addEnergy(-10); addMood(8); addFriendship(3); noteVisit('out', friend); break;
      case 'visitIn': addMood(8); addFriendship(3); noteVisit('in', friend); break;
      case 'game': addMood(4); played(); break;
      case 'battle':
        addEnergy(-15); addMood(6);
        if (friend && typeof friend.id === 'string') {
          addFriendship(3);
          const name = text(friend.name) || 'a friend';
          const sticker = `Battle buddy: ${name}`;
          if (!hasSticker(sticker)) {
            addSticker(sticker, 'won');
            later(2500, () => say(`Battle buddies with ${name}! I got a sticker.`, 3.5));
          }
        } else {
          played();
          if (shared.battleDay !== today()) {
            shared.battleDay = today();
            const tr = pickTrinket();
            addSticker(tr, 'won');
            later(2500, () => say(`Good battle! I found a ${tr}.`, 3.5));
          }
        }
        break;
      default: break;
    }
    save();
    try { opts.onDid?.(what, detail); } catch { /* a listener's fault stays its own */ }
  }

  function minute() {
    if (away()) return;
    refresh();
    const p = pet();
    const resting = p?.mode === 'sleep' || p?.mode === 'lockin';
    if (resting || (p?.idleFor ?? 0) > 120) addEnergy(1);
    if (resting) { rec.tally.calm = round2((rec.tally.calm ?? 0) + 0.05); temperCache = null; }
    rec.mood += (60 - rec.mood) * 0.02;
    if (rec.energy < 30 && p && p.mode === 'idle' && !p.busy && ctx.random() < 0.15) say('*yawn*', 1.5);
    if (activeNow) {
      shared.active += 1;
      if (shared.active % 45 === 0) {
        const tr = pickTrinket();
        addSticker(tr, 'found');
        p?.queueAll?.(['excited']);
        say(`Look what I found! A ${tr}.`, 4);
      }
    }
    activeNow = false;
    shared.seen = now();
    saveQuiet();
  }

  // Coming back after a long time away: a present, once the page has settled.
  if (now() - shared.seen > 8 * HOUR) {
    later(6000, () => {
      const tr = pickTrinket();
      addSticker(tr, 'made');
      pet()?.queueAll?.(['excited', 'wave']);
      say(`You're back! I made you something: a ${tr}.`, 4.5);
      saveQuiet();
    });
  }
  shared.seen = now();
  refresh();
  saveQuiet();
  const minuteTimer = ctx.timers.setInterval(minute, 60e3);

  const base = () => traitsOf(key);
  function temper() {
    const sig = JSON.stringify(rec.tally);
    if (temperCache?.sig !== sig || temperCache.key !== key) temperCache = { sig, key, value: temperOf(base(), rec.tally) };
    return { ...temperCache.value };
  }
  function turningOut() {
    const b = base(), t = temper();
    let best = null, rise = 0.03;
    for (const k of traitKeys) if (t[k] - b[k] > rise) { rise = t[k] - b[k]; best = k; }
    return traitWords[best ?? rankTraits(b)[0]];
  }
  const blend = () => blendOf(botOf(key).bounce, rec.tally, rec.days);

  function mergeRecord(mine, other) {
    const m = { ...mine, tally: { ...mine.tally } };
    m.friendship = Math.max(mine.friendship, other.friendship);
    m.days = Math.max(mine.days, other.days);
    if (dayTime(other.playedDay) > dayTime(mine.playedDay)) { m.playedDay = other.playedDay; m.playedToday = other.playedToday; }
    if (dayTime(other.day) > dayTime(mine.day)) { m.day = other.day; m.energy = other.energy; m.mood = other.mood; }
    if (other.look && other.lookAt > (mine.look ? mine.lookAt : -1)) { m.look = other.look; m.lookAt = other.lookAt; }
    for (const k of traitKeys) {
      const v = Math.max(mine.tally[k] ?? 0, other.tally[k] ?? 0);
      if (v > 0) m.tally[k] = v;
    }
    Object.assign(m, mergeMoveState(mine, other));
    return m;
  }

  function merge(data) {
    if (!isRecord(data)) return;
    if (isRecord(data.bots)) {
      for (const k of botKeys) {
        if (!Object.hasOwn(data.bots, k)) continue;
        const other = cleanRecord(data.bots[k]);
        if (!other) continue;
        const mine = k === key ? rec : load(k) ?? defaultRecord();
        const m = mergeRecord(mine, other);
        if (k === key) { rec = m; temperCache = null; } else store.set('cond:' + k, JSON.stringify(m));
      }
    }
    if (isRecord(data.shared)) {
      const o = cleanShared(data.shared, now());
      const seenPairs = new Set(shared.stickers.map((s) => `${s.at}\u0000${s.name}`));
      for (const s of o.stickers) {
        const id = `${s.at}\u0000${s.name}`;
        if (!seenPairs.has(id)) { seenPairs.add(id); shared.stickers.push(s); }
      }
      shared.stickers.sort((a, b) => a.at - b.at);
      for (const k of ['giftDay', 'battleDay']) if (dayTime(o[k]) > dayTime(shared[k])) shared[k] = o[k];
      for (const k of ['visitsTo', 'visitsFrom']) {
        for (const [id, t] of Object.entries(o[k])) if (!(shared[k][id] >= t)) shared[k][id] = t;
      }
      shared.active = Math.max(shared.active, o.active);
    }
    save();
  }

  // The moves learning state (moves.js) works on the live record.
  const moves = moveMembers({
    rec: () => rec, save, saveQuiet, key: () => key, now, random: () => ctx.random(), temper, days: () => rec.days,
  });

  return {
    ...moves,
    did,
    seen() { activeNow = true; },
    get level() { return levelOf(friendLevels, rec.friendship); },
    get days() { return rec.days; },
    get friendship() { return rec.friendship; },
    get temper() { return temper(); },
    get turningOut() { return turningOut(); },
    get blend() { return blend(); },
    get profile() {
      const b = blend();
      const head = b >= 0.875 ? 'Bouncy through and through'
        : b >= 0.75 ? 'Very bouncy, with a touch of steady'
          : b >= 0.55 ? 'Mostly bouncy, with a steady streak'
            : b >= 0.45 ? 'Half bouncy, half steady' : 'Mostly steady, with a bouncy streak';
      return head + (rec.days >= 7 ? `, and turning out ${turningOut()}` : '') + '.';
    },
    get words() { return `${energyWord(rec.energy)}, ${moodWord(rec.mood)}`; },
    awayFor,
    get canGift() { return shared.giftDay !== today(); },
    gave() { shared.giftDay = today(); save(); },
    gotGift(from, quiet = false) {
      addEnergy(10); addMood(5); addFriendship(1);
      save();
      pet()?.queueAll?.(['excited', 'love']);
      if (!quiet) say(`${text(from, 60) || 'A friend'} sent me a gift! I feel all charged up.`, 4);
    },
    exportData() {
      saveQuiet();
      const bots = {};
      for (const k of botKeys) {
        const r = k === key ? rec : load(k);
        if (r && (k === key || store.get('cond:' + k) !== null)) bots[k] = JSON.parse(JSON.stringify(r));
      }
      const { seen: _seen, ...rest } = shared;
      return { bots, shared: JSON.parse(JSON.stringify(rest)) };
    },
    merge,
    onChange(fn) { if (typeof fn === 'function') listeners.push(fn); },
    get look() { return rec.look; },
    setLook(look) { rec.look = cleanLook(look); rec.lookAt = rec.look ? now() : 0; save(); },
    lookOf(k) { return k === key ? rec.look : load(k)?.look ?? null; },
    get stickers() { return shared.stickers.map((s) => ({ ...s })); },
    get state() { return JSON.parse(JSON.stringify(rec)); },
    switchTo(k) {
      saveQuiet();
      key = isBotKey(k) ? k : 'pip';
      rec = load(key) ?? defaultRecord();
      temperCache = null;
      refresh();
      saveQuiet();
    },
    get maxDays() {
      let m = rec.days;
      for (const k of botKeys) if (k !== key) m = Math.max(m, load(k)?.days ?? 0);
      return m;
    },
    get key() { return key; },
    /** Stops the minute timer (the page is going away). */
    stop() { ctx.timers.clearInterval(minuteTimer); },
  };
}
