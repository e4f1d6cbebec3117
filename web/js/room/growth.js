// Things that grow with the days the person and the bot spend together: the plant, the person's
// own pot and frame, the star map, the model kit and the shelf. A thing grows at most once per
// local calendar day (room time); its growth record (`gr` of the room record) keeps the dates and
// the reason of each. After a growth the next unlocked thing may come out of the box, and if
// none did the bot may go and water the plant or look at the frame. This module also draws the
// card of a growing thing.
//
// createRoomGrowth(ctx, room = ctx.room) sets room.grow(key, reason) -> bool (new today) and
// room.growth = {grow, heard(what), moment(key, text), photoStory()}; heard takes the bot's
// activity events, moment the memory store's new moments, photoStory a picture's story. It
// provides `card` for plant, stars, kit, pot and frame (joined with what other features put in
// those seams). It reads from the room, when called: rec(), save(), now(), box (unlockTick, free),
// provided, isShown, rectOf, thingEl, select, spotOf, carrying, cards (legend). It looks up,
// when called: pet, particle, botSay, cards, store (`shelfBotDid`, read and emptied at start).
import { el, pick } from '../page/helpers.js';
import { lookName, nameOf, roomObjects, stageWords } from './catalogue.js';
import { drawThing } from './draw.js';
import { dayOf } from './box.js';
import { growthCount, text } from './record.js';
import { joinSeam, pause, walkTo } from './errands.js';

/** Delays in ms, chances and the walking speed (px/s). */
export const GROWTH = {
  lockEvery: 5000, lockAt: 60000, water: 0.6, frame: 0.5, speed: 135, beside: 46, drops: 4, dropsMs: 640,
  waterWait: 1400, frameWait: 1600, say: 3, reasons: 6, keepReasons: 40, reasonMax: 60, kinds: 200,
};

export const GROWTH_TEXTS = {
  together: 'a day together',
  talked: 'a day we talked',
  game: 'a game together',
  answered: 'a question from an AI helper, answered',
  lockin: 'a Lock in session',
  photo: 'a photo you showed me',
  potWater: (name) => [`A little water for ${name}. Look, it grew!`, `There you go, ${name}.`],
  plantWater: ['A little water. Look, it grew!', "There you go. It's getting bigger.", 'Watered. It grew a little today.'],
  frameVisit: (name, stage) => [`I like looking at ${name}. ${stage}`.trim(), `${name} makes me happy. ${stage}`.trim()],
  ownPot: 'You made it. Its pot and colours are yours to change.',
  ownFrame: 'You made it. Its frame, colours and picture are yours to change.',
  pinned: ' Pinned here.',
  done: 'Done',
};

// The bot's activity events (the condition's `did`) and what each grows.
const TOGETHER = ['chat', 'boop', 'rub', 'flip', 'game', 'ball', 'dance', 'battle', 'visitIn', 'visitOut'];
const PLAYED = ['game', 'battle', 'ball'];

/** What an activity grows: [{key, reason, own}], own for the pot and frame (they grow only while in the room). */
export function growthsFor(what) {
  const out = [];
  if (TOGETHER.includes(what)) {
    out.push({ key: 'plant', reason: GROWTH_TEXTS.together });
    out.push({ key: 'pot', reason: GROWTH_TEXTS.together, own: true });
    out.push({ key: 'frame', reason: GROWTH_TEXTS.together, own: true });
  }
  if (what === 'chat') out.push({ key: 'stars', reason: GROWTH_TEXTS.talked });
  if (PLAYED.includes(what)) out.push({ key: 'kit', reason: GROWTH_TEXTS.game });
  if (what === 'answered') out.push({ key: 'kit', reason: GROWTH_TEXTS.answered });
  return out;
}

/**
 * Adds a date to a key's growth record: false when it already has that date. The reason is cut to
 * 60 characters; only the last 40 dates keep theirs.
 */
export function addGrowthDay(record, key, date, reason) {
  const g = record.gr[key] ?? (record.gr[key] = { d: [] });
  if (!Array.isArray(g.d)) g.d = [];
  if (g.d.includes(date)) return false;
  g.d.push(date);
  g.d.sort();
  const w = { ...(g.w ?? {}), [date]: text(String(reason ?? ''), GROWTH.reasonMax) };
  const kept = new Set(g.d.slice(-GROWTH.keepReasons));
  for (const d of Object.keys(w)) if (!kept.has(d)) delete w[d];
  g.w = w;
  return true;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
/** "2026-01-05" as "5 Jan 2026". */
export function dateWords(date) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(date ?? ''));
  if (!m) return '';
  return `${Number(m[3])} ${MONTHS[Number(m[2]) - 1] ?? ''} ${m[1]}`;
}

/** The last distinct reasons, newest first, each with the newest date it was given: [{date, why}]. */
export function lastReasons(growth, n = GROWTH.reasons) {
  const w = growth?.w ?? {};
  const seen = new Set();
  const out = [];
  for (const date of [...(growth?.d ?? [])].reverse()) {
    const why = w[date];
    if (typeof why !== 'string' || !why || seen.has(why)) continue;
    seen.add(why);
    out.push({ date, why });
    if (out.length >= n) break;
  }
  return out;
}

/** The frame visit's second sentence for a growth count. */
export function frameStage(n) {
  if (n >= 30) return 'It has a gold star now.';
  if (n >= 17) return 'The lights are glowing.';
  if (n >= 10) return 'It has fairy lights now.';
  if (n >= 6) return 'It got a bow.';
  if (n >= 3) return 'Little stars on the corners.';
  return '';
}

/** The card's growth sentence: "{stage words}. It grows {grows}." and " Since {first date}." once grown. */
export function growthSentence(key, growth) {
  const n = growth?.d?.length ?? 0;
  const grows = roomObjects[key]?.grows;
  let s = `${stageWords(key, n)}.${grows ? ` It grows ${grows}.` : ''}`;
  if (n > 0) s += ` Since ${dateWords(growth.d[0])}.`;
  return s;
}

/**
 * Shelf keepsakes from memory moments: the kinds not counted yet (but "first-chat") count once,
 * on a day the shelf has not grown yet. Answers whether the shelf grew; the kind joins `k` then.
 */
export function countMoment(record, kind, words, date) {
  const k = String(kind ?? '');
  if (!k || k === 'first-chat') return false;
  const g = record.gr.shelf ?? { d: [] };
  if (Array.isArray(g.k) && g.k.includes(k)) return false;
  if (!addGrowthDay(record, 'shelf', date, String(words ?? '') || k)) return false;
  const shelf = record.gr.shelf;
  shelf.k = [...(Array.isArray(shelf.k) ? shelf.k : []), text(k, GROWTH.reasonMax)].slice(-GROWTH.kinds);
  return true;
}

/** Takes the texts the bot put on the first shelf itself off it (`on` and `on2`); answers whether any went. */
export function clearBotShelf(record, texts) {
  const look = record.lk?.shelf;
  if (!look || !Array.isArray(texts) || !texts.length) return false;
  let gone = false;
  for (const f of ['on', 'on2']) {
    if (!Array.isArray(look[f])) continue;
    const kept = look[f].filter((x) => !texts.includes(x));
    if (kept.length !== look[f].length) { look[f] = kept; gone = true; }
  }
  return gone;
}

const CARD_KEYS = ['plant', 'stars', 'kit', 'pot', 'frame'];

export function createRoomGrowth(ctx, room = ctx.room) {
  const store = ctx.store;
  const random = () => ctx.random();
  const say = (line, secs = GROWTH.say) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const rec = () => room.rec();
  const today = () => dayOf(room.now());
  const has = (key) => !!rec().it[`o:${key}`];
  let lockMs = 0;
  let visiting = false;

  function ownName(key) {
    return rec().lk[key]?.n || (key === 'pot' ? 'your plant' : 'your frame');
  }

  // ---- growing ----

  /** Adds today to one record; saves and draws. Answers whether it was new today. */
  function add(key, reason) {
    if (!addGrowthDay(rec(), key, today(), reason)) return false;
    room.save();
    return true;
  }

  function grow(key, reason) {
    if (!add(key, reason)) return false;
    after([key]);
    return true;
  }

  /** After growing: the next unlocked thing may come out; if none came, the bot may visit. */
  function after(keys) {
    let came = false;
    try { came = !!room.box?.unlockTick?.(); } catch (e) { ctx.win?.console?.error?.(e); }
    if (came) return;
    const watered = keys.filter((k) => (k === 'plant' || k === 'pot') && room.isShown(`o:${k}`));
    if (watered.length && random() < GROWTH.water) {
      Promise.resolve(water(pick(watered, random))).catch((e) => ctx.win?.console?.error?.(e));
      return;
    }
    if (keys.includes('frame') && room.isShown('o:frame') && random() < GROWTH.frame) {
      Promise.resolve(frameVisit()).catch((e) => ctx.win?.console?.error?.(e));
    }
  }

  /** The bot's activity events. */
  function heard(what) {
    const grown = [];
    for (const g of growthsFor(what)) {
      if (g.own && !has(g.key)) continue;
      if (add(g.key, g.reason)) grown.push(g.key);
    }
    if (grown.length) after(grown);
    return grown;
  }

  /** A new memory moment: a keepsake on the shelf for a kind it has not counted. */
  function moment(kind, words) {
    if (!countMoment(rec(), kind, words, today())) return false;
    room.save();
    after(['shelf']);
    return true;
  }

  const photoStory = () => grow('plant', GROWTH_TEXTS.photo);

  // Lock in: the time in the "lockin" mode adds up while it lasts; one minute of it adds a piece.
  function lockTick() {
    if (ctx.pet?.mode !== 'lockin') { lockMs = 0; return; }
    lockMs += GROWTH.lockEvery;
    if (lockMs === GROWTH.lockAt) grow('kit', GROWTH_TEXTS.lockin);
  }

  // ---- visits ----

  function freeToVisit(id) {
    const p = ctx.pet;
    if (!p || visiting || p.carrying || room.carrying || !room.isShown(id)) return false;
    if (room.provided('tv')?.watching?.()) return false;
    return room.box?.free ? room.box.free() : p.mode === 'idle' && !p.busy;
  }

  async function water(key) {
    const id = `o:${key}`;
    if (!freeToVisit(id)) return false;
    visiting = true;
    try {
      const at = room.rectOf(id);
      if (!at || !(await walkTo(ctx, at.x + GROWTH.beside, GROWTH.speed))) return false;
      ctx.pet?.feel?.('caring', 2);
      for (let i = 0; i < GROWTH.drops; i++) {
        ctx.timers.setTimeout(() => {
          const r = room.rectOf(id);
          if (r) ctx.particle?.('•', r.x + (i - 1.5) * 6, ctx.size().h - (r.y - r.h / 2), '#60A5FA');
        }, (i * GROWTH.dropsMs) / GROWTH.drops);
      }
      await pause(ctx, GROWTH.waterWait);
      say(pick(key === 'pot' ? GROWTH_TEXTS.potWater(ownName('pot')) : GROWTH_TEXTS.plantWater, random), GROWTH.say);
      return true;
    } finally { visiting = false; }
  }

  async function frameVisit() {
    const id = 'o:frame';
    if (!freeToVisit(id)) return false;
    visiting = true;
    try {
      const at = room.rectOf(id);
      if (!at || !(await walkTo(ctx, at.x, GROWTH.speed))) return false;
      ctx.pet?.feel?.('happy', 2);
      await pause(ctx, GROWTH.frameWait);
      say(pick(GROWTH_TEXTS.frameVisit(ownName('frame'), frameStage(growthCount(rec(), 'frame'))), random), GROWTH.say);
      return true;
    } finally { visiting = false; }
  }

  // ---- the card ----

  const words = (tag, cls, value) => { const e = el(ctx.doc, tag, cls); e.textContent = value; return e; };

  function artOf(id, key) {
    const shown = room.thingEl(id)?.querySelector?.('.art');
    if (shown) return shown.cloneNode(true);
    const art = el(ctx.doc, 'span', 'art');
    // Program-made drawing: catalogue values and numbers only.
    art.innerHTML = drawThing(key, { growth: growthCount(rec(), key), look: rec().lk[key]?.l ?? '' });
    return art;
  }

  function card(id) {
    const t = rec().it[id];
    if (!t) return null;
    const key = t.o;
    const node = ctx.cards?.openCard?.('room-item');
    if (!node) return null;
    room.select?.(id);
    const own = key === 'pot' || key === 'frame';
    node.append(words('h3', '', own ? rec().lk[key]?.n || nameOf(key) : nameOf(key)));
    node.append(artOf(id, key));
    const g = rec().gr[key];
    node.append(words('p', 'note', growthSentence(key, g)));
    const reasons = lastReasons(g);
    if (reasons.length) {
      const list = el(ctx.doc, 'ul', 'room-grew');
      for (const r of reasons) {
        const li = el(ctx.doc, 'li');
        li.append(words('span', 'why', r.why), words('span', 'when', dateWords(r.date)));
        list.append(li);
      }
      node.append(list);
    }
    const pinned = room.spotOf?.(id)?.p === 1 ? GROWTH_TEXTS.pinned : '';
    const look = key === 'pot' ? GROWTH_TEXTS.ownPot : key === 'frame' ? GROWTH_TEXTS.ownFrame
      : `Look: ${lookName(key, rec().lk[key]?.l ?? '')}`;
    node.append(words('p', 'note look', look + pinned));
    room.cards?.legend?.(node, id);
    const done = words('button', 'no', GROWTH_TEXTS.done);
    done.type = 'button';
    done.addEventListener('click', () => ctx.cards.closeCard());
    node.append(done);
    ctx.cards.addClose?.();
    return node;
  }

  // ---- start ----

  // What the bot once put on the first shelf by itself comes off it again.
  const botDid = (() => { try { return JSON.parse(store.get('shelfBotDid') ?? '[]'); } catch { return []; } })();
  if (Array.isArray(botDid) && botDid.length) {
    if (clearBotShelf(rec(), botDid.filter((x) => typeof x === 'string'))) room.save();
  }
  if (store.get('shelfBotDid') !== null) store.set('shelfBotDid', '[]');

  for (const key of CARD_KEYS) joinSeam(room, key, { card });
  ctx.timers.setInterval(lockTick, GROWTH.lockEvery);

  const api = { grow, heard, moment, photoStory, water, frameVisit, card };
  room.grow = grow;
  room.growth = api;
  return api;
}
