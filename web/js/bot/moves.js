// The bot's repertoire: dance moves, little moves and tricks, which of them a bot knows, and how it
// learns more: earned over the days together, practised when the person keeps asking, picked up
// from friends' bots during visits, and little moves the person keeps with a boop.
//
// The learning state lives in the bot's cond record (cond.js cleans, merges and stores it through
// `cleanMoveState`, `mergeMoveState` and `moveMembers`). createMoves(ctx) is the main window's
// side: the Pet's hooks, the new-move show, the daily earn check, the visit flow and the cards.
import { cutChars, finite } from '../page/helpers.js';
import { botOf, rankTraits, traitKeys } from './roster.js';
import { trickIds } from './motion.js';

const DAY = 24 * 3600e3;
const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v, n) => (typeof v === 'string' ? cutChars(v, n) : '');
const round1 = (v) => Math.round(v * 10) / 10;
const round2 = (v) => Math.round(v * 100) / 100;
const clampN = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

/** Local date as YYYY-MM-DD (learning days compare as text). */
export function localDate(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export const danceMoves = {
  groove: { name: 'the Groove' },
  bounce: { name: 'the Bounce' },
  robot: { name: 'the Robot' },
  spinMove: { name: 'the Spin Move' },
  floss: { name: 'the Floss' },
  moonwalk: { name: 'the Moonwalk' },
  sway: { name: 'the Sway' },
  headBob: { name: 'the Head Bob' },
  raiseRoof: { name: 'Raise the Roof' },
  disco: { name: 'the Disco Point' },
  sprinkler: { name: 'the Sprinkler' },
  shuffle: { name: 'the Shuffle' },
  clapAlong: { name: 'the Clap Along', music: true },
  fistPump: { name: 'the Fist Pump', music: true },
  stepTouch: { name: 'the Step Touch', music: true },
};
export const DANCE_STEP = 1.3;

export const signatureDances = { pip: 'bounce', sprocket: 'robot', zap: 'spinMove', juno: 'floss', ziggy: 'moonwalk', nori: 'sway' };
export const signatureTricks = { zap: 'backflip', ziggy: 'twist', juno: 'handstand', sprocket: 'frontflip', pip: 'cartwheel', nori: 'hide' };
export const sigDance = (key) => signatureDances[key] ?? 'bounce';
export const sigTrick = (key) => signatureTricks[key] ?? 'cartwheel';

export const littleMoves = {
  bow: { len: 1.7, label: 'A little bow', face: 'happy' },
  salute: { len: 1.5, label: 'A very stiff salute', face: 'determined' },
  headbob: { len: 1.6, label: 'A little nod along', face: 'happy' },
  windmill: { len: 1.8, label: 'Arm circles', face: 'excited' },
  wiggle: { len: 1.5, label: 'A wiggle', face: 'giggle' },
  tiptoe: { len: 2, label: 'Standing very tall', face: 'proud' },
  lean: { len: 2.2, label: 'Leaning on nothing', face: 'cool' },
  kick: { len: 1.6, label: 'Little kicks', face: 'excited' },
  shimmy: { len: 1.6, label: 'A shoulder shimmy', face: 'happy' },
  flap: { len: 1.5, label: 'A flap', face: 'happy' },
  sway: { len: 2.6, label: 'Rocking slowly', face: 'cozy' },
  peek: { len: 2, label: 'A sideways peek', face: 'curious' },
  backslide: { len: 3.4, face: 'cool', rare: true },
  conductor: { len: 4, face: 'focused', rare: true },
  ceiling: { len: 2.8, face: 'happy', rare: true },
};
export const plainLittle = Object.keys(littleMoves).filter((m) => !littleMoves[m].rare);

/** The learnable moves and the names the bot uses for them. */
export const moveNames = {
  backflip: 'a backflip', frontflip: 'a front flip', twist: 'a twisting flip', doubleflip: 'a double flip',
  cartwheel: 'a cartwheel', handstand: 'a handstand', doubletake: 'a double take', windup: 'the big wind-up',
  bop: 'a secret dance', hide: 'hiding', point: 'pointing things out', inspect: 'inspecting things',
  tease: 'here, have this, no wait', guard: 'standing guard', statue: 'being a statue', lamp: 'being a lamp',
  'fidget:hand': 'looking at its hand', 'fidget:scratch': 'scratching its head', 'fidget:shrug': 'a shrug',
};
for (const [id, d] of Object.entries(danceMoves)) if (id !== 'groove') moveNames[`dance:${id}`] = d.name;
for (const id of plainLittle) {
  const l = littleMoves[id].label;
  moveNames[`little:${id}`] = l[0].toLowerCase() + l.slice(1);
}
Object.freeze(moveNames);

export const isLearnable = (move) => typeof move === 'string' && Object.hasOwn(moveNames, move);
/** Moves learned without a word: the bot never announces or tries them. */
export const isSilent = (move) => typeof move === 'string' && (move.startsWith('fidget:') || move === 'point' || move === 'inspect');

/** The name of a move as the bot says it; `title` starts it with a capital. */
export function moveName(move, title = false) {
  const n = move === 'dance:groove' ? danceMoves.groove.name : isLearnable(move) ? moveNames[move] : String(move ?? '');
  return title && n ? n[0].toUpperCase() + n.slice(1) : n;
}

const gags = ['doubletake', 'windup', 'bop', 'hide'];
export function moveWeight(move) {
  if (trickIds.includes(move)) return 60;
  if (move === 'dance:sway') return 30;
  if (String(move).startsWith('dance:')) return 45;
  if (gags.includes(move)) return 40;
  if (String(move).startsWith('little:')) return 25;
  return 30;
}

const traitMoves = {
  calm: ['dance:sway', 'little:sway', 'little:tiptoe', 'little:lean', 'statue', 'lamp'],
  care: ['little:bow', 'little:salute', 'guard', 'little:flap'],
  curious: ['little:peek', 'hide', 'point', 'inspect'],
  talk: ['tease', 'doubletake', 'windup', 'bop', 'little:shimmy'],
};
export function traitOfMove(move) {
  for (const [t, list] of Object.entries(traitMoves)) if (list.includes(move)) return t;
  return trickIds.includes(move) ? 'show' : 'play';
}

/** How well a move fits a bot of this temper: 1, 0.6 or 0.15 by the rank of its trait. */
export function fitOf(move, temper) {
  const i = rankTraits(temper).indexOf(traitOfMove(move));
  return i < 3 ? 1 : i < 5 ? 0.6 : 0.15;
}

// ---- the seeded order ----

export const SEED_MAX = 2147483000;
export function lehmer(seed) {
  let s = Number.isInteger(seed) && seed > 0 ? seed : 1;
  return () => { s = (s * 48271) % 2147483647; return s; };
}
export function seededOrder(list, next) {
  return list.map((item) => ({ item, n: next() })).sort((a, b) => a.n - b.n).map((e) => e.item);
}

export const earnTiers = [
  ['dance:headBob', 'doubletake', 'dance:raiseRoof', 'windup', 'cartwheel', 'frontflip'],
  ['dance:disco', 'backflip', 'handstand', 'twist', 'bop', 'hide', 'point', 'dance:sprinkler', 'fidget:hand',
    'fidget:scratch', 'fidget:shrug'],
  ['dance:shuffle', 'inspect', 'tease', 'guard', 'statue', 'lamp', 'doubleflip'],
];

const ownMoves = (key) => [sigTrick(key), `dance:${sigDance(key)}`];

/** The order a bot of this kind and seed earns its moves in (its own moves left out). */
export function earnSequence(key, seed) {
  const next = lehmer(seed);
  const own = ownMoves(key);
  return earnTiers.flatMap((tier) => seededOrder(tier.filter((m) => !own.includes(m)), next));
}

/** How many moves a bot may have earned after d days together. */
export function earnCount(d, seed) {
  let n = [2, 7, 14, 21, 28].filter((day) => d >= day).length;
  const next = lehmer(seed);
  for (let day = 42 + (next() % 15); day <= d; day += 14 + (next() % 15)) n += 1;
  return n;
}

/** Days-together factor of a friend's impression. */
export function daysFactor(d) {
  const pts = [[0, 1.1], [30, 1.08], [100, 1.02], [240, 0.9], [365, 0.8]];
  if (!(d > 0)) return 1.1;
  for (let i = 1; i < pts.length; i++) {
    const [x1, y1] = pts[i], [x0, y0] = pts[i - 1];
    if (d <= x1) return y0 + (y1 - y0) * (d - x0) / (x1 - x0);
  }
  return 0.8;
}

const bondBonus = { 'new friends': 10, pals: 20, 'good friends': 30, 'best friends': 40 };
/** Points for one sighting of a friend's move. */
export function impressPoints(move, bondLevel, temper, days) {
  return round1((moveWeight(move) + (bondBonus[bondLevel] ?? 10)) * fitOf(move, temper) * daysFactor(days));
}
export const passMark = (seed) => 40 + ((Number.isInteger(seed) && seed > 0 ? seed : 1) % 61);
const ripeDays = (move) => (move === 'doubleflip' ? 100 : ['tease', 'guard', 'statue', 'lamp'].includes(move) ? 30 : 0);
export const practiceNeed = (move) => (move === 'doubleflip' ? 6 : 3);

// ---- the learning state in a cond record ----

const goodKey = (id) => id !== '__proto__';
const WISHES = ['less', 'stop', ''];

/** The moves part of a stored record, cleaned: what does not fit is dropped. */
export function cleanMoveState(raw) {
  const out = { known: {}, quiet: {}, tries: {}, seen: {}, impress: {} };
  if (!isRecord(raw)) return out;
  const each = (m, fn) => { if (isRecord(m)) for (const [id, v] of Object.entries(m)) if (goodKey(id)) fn(id, v); };
  each(raw.known, (id, v) => {
    const at = isRecord(v) ? finite(v.at) : null;
    if (!isLearnable(id) || at === null) return;
    out.known[id] = typeof v.from === 'string' && v.from ? { at, from: cutChars(v.from, 40) } : { at };
  });
  each(raw.quiet, (id, v) => {
    const at = isRecord(v) ? finite(v.at) : null;
    if (at !== null && WISHES.includes(v.w)) out.quiet[id] = { w: v.w, at };
  });
  each(raw.tries, (id, v) => {
    const n = isRecord(v) ? finite(v.n) : null;
    if (isLearnable(id) && n !== null && n >= 0) out.tries[id] = { n: Math.floor(n), day: text(v.day, 10) };
  });
  each(raw.seen, (id, v) => {
    const t = finite(v);
    if (t !== null && (isLearnable(id) || id === 'dance:groove')) out.seen[id] = t;
  });
  each(raw.impress, (id, v) => {
    const p = isRecord(v) ? finite(v.p) : null;
    if (isLearnable(id) && p !== null && p >= 0) out.impress[id] = { p, day: text(v.day, 10), from: text(v.from, 40) };
  });
  const seed = finite(raw.seed);
  if (Number.isInteger(seed) && seed >= 1 && seed <= SEED_MAX) out.seed = seed;
  if (raw.shownOff === true) out.shownOff = true;
  const offers = finite(raw.offers);
  if (offers !== null && offers >= 0) out.offers = Math.floor(offers);
  const offerAt = finite(raw.offerAt);
  if (offerAt !== null) out.offerAt = offerAt;
  if (typeof raw.earnDay === 'string' && raw.earnDay) out.earnDay = text(raw.earnDay, 10);
  return out;
}

/** Two cleaned records' moves parts joined (see cond's merge for the rest of the record). */
export function mergeMoveState(mine, other) {
  const a = cleanMoveState(mine), b = cleanMoveState(other);
  const pick = (field, better) => {
    const out = { ...a[field] };
    for (const [id, v] of Object.entries(b[field])) if (!Object.hasOwn(out, id) || better(v, out[id])) out[id] = v;
    return out;
  };
  const m = {
    known: pick('known', (o, x) => o.at < x.at),
    quiet: pick('quiet', (o, x) => o.at > x.at),
    tries: pick('tries', (o, x) => o.n > x.n),
    seen: pick('seen', (o, x) => o > x),
    impress: pick('impress', (o, x) => o.p > x.p),
  };
  if (a.shownOff || b.shownOff) m.shownOff = true;
  if (a.seed != null || b.seed != null) m.seed = Math.min(a.seed ?? Infinity, b.seed ?? Infinity);
  for (const k of ['offers', 'offerAt']) if (a[k] != null || b[k] != null) m[k] = Math.max(a[k] ?? -Infinity, b[k] ?? -Infinity);
  const days = [a.earnDay, b.earnDay].filter(Boolean).sort();
  if (days.length) m.earnDay = days[days.length - 1];
  return m;
}

/**
 * The cond members for moves. `host` gives the live record and its owner's facts:
 * {rec(), save(), saveQuiet(), key(), now(), random(), temper(), days()}.
 */
export function moveMembers(host) {
  const rec = () => {
    const r = host.rec();
    for (const k of ['known', 'quiet', 'tries', 'seen', 'impress']) if (!isRecord(r[k])) r[k] = {};
    return r;
  };
  const today = () => localDate(host.now());
  function seed() {
    const r = rec();
    if (!(Number.isInteger(r.seed) && r.seed >= 1 && r.seed <= SEED_MAX)) {
      r.seed = 1 + Math.floor(host.random() * SEED_MAX);
      host.saveQuiet();
    }
    return r.seed;
  }
  const own = () => ownMoves(host.key());
  const has = (id) => Object.hasOwn(rec().known, id);

  function knows(move) {
    if (move === 'flip') move = 'backflip';
    // Tricks means tricks picked up beyond the bot's own.
    if (move === 'tricks') return trickIds.some(has);
    if (!isLearnable(move)) return true;
    return own().includes(move) || has(move);
  }

  function wants(move) {
    const w = rec().quiet[move]?.w;
    if (w === 'stop') return false;
    if (w === 'less') return host.random() < 0.25;
    return true;
  }

  function learn(move, from) {
    if (!isLearnable(move) || knows(move)) return false;
    const entry = { at: host.now() };
    if (typeof from === 'string' && from) entry.from = cutChars(from, 40);
    rec().known[move] = entry;
    host.save();
    return true;
  }

  function earnNext() {
    const r = rec();
    const d = today();
    if (r.earnDay === d) return undefined;
    const seq = earnSequence(host.key(), seed());
    const mine = seq.filter((m) => has(m) && (!r.known[m].from || r.known[m].from === 'you')).length;
    if (mine >= earnCount(host.days(), seed())) return undefined;
    const move = seq.find((m) => !knows(m));
    if (!move) return undefined;
    r.earnDay = d;
    learn(move);
    return move;
  }

  function practise(asked) {
    let id = asked === 'flip' ? 'backflip' : asked;
    if (asked === 'tricks') id = earnSequence(host.key(), seed()).find((m) => trickIds.includes(m) && !knows(m));
    if (!isLearnable(id) || knows(id)) return undefined;
    const r = rec();
    const t = r.tries[id] ?? { n: 0, day: '' };
    const fresh = t.day !== today();
    if (fresh) r.tries[id] = { n: t.n + 1, day: today() };
    const n = r.tries[id]?.n ?? t.n;
    const need = practiceNeed(id);
    const got = n >= need ? learn(id, 'you') : false;
    if (!got) host.save();
    return { id, n, need, fresh, got };
  }

  function impress(move, points, friend) {
    const r = rec();
    if (!isLearnable(move) || knows(move) || !(points >= 0)) return undefined;
    const had = r.impress[move];
    if (had?.day === today()) return undefined;
    const p = round1((had?.p ?? 0) + points);
    r.impress[move] = { p, day: today(), from: text(friend, 40) || had?.from || '' };
    host.save();
    return { p, pass: passMark(seed()) };
  }

  function boost(move, points) {
    const had = rec().impress[move];
    if (!had || !(points > 0)) return;
    had.p = round1(had.p + points);
    host.save();
  }

  function ripe() {
    const pass = passMark(seed());
    const d = host.days();
    return Object.entries(rec().impress)
      .filter(([id, v]) => v.p >= pass && isLearnable(id) && !knows(id) && d >= ripeDays(id))
      .sort((a, b) => b[1].p - a[1].p)
      .map(([id, v]) => ({ id, from: v.from }));
  }

  function firstShow() {
    const r = rec();
    if (r.shownOff) return false;
    r.shownOff = true;
    host.save();
    return true;
  }

  function picked() {
    const r = rec();
    return Object.entries(r.known).sort((a, b) => a[1].at - b[1].at)
      .map(([id, v]) => ({ id, at: v.at, from: v.from, quiet: r.quiet[id]?.w ?? '' }));
  }

  function quiet(move, wish) {
    if (typeof move !== 'string' || !goodKey(move) || !WISHES.includes(wish)) return;
    rec().quiet[move] = { w: wish, at: host.now() };
    host.save();
  }

  function dances() {
    const out = ['groove', sigDance(host.key())];
    for (const { id } of picked()) {
      if (!id.startsWith('dance:')) continue;
      const d = id.slice(6);
      if (!out.includes(d) && wants(id)) out.push(d);
    }
    return out;
  }

  const favs = () => picked().filter((m) => m.id.startsWith('little:')).map((m) => m.id.slice(7));

  function offer() {
    const r = rec();
    const t = host.now();
    if (!Number.isFinite(r.offerAt)) {
      // The first offer becomes possible a day from now.
      r.offerAt = t - 3 * DAY;
      r.offers = r.offers ?? 0;
      host.saveQuiet();
      return undefined;
    }
    if (t - r.offerAt < 4 * DAY || host.random() >= 0.06) return undefined;
    const kept = new Set(favs());
    const open = seededOrder(plainLittle, lehmer(seed())).filter((m) => !kept.has(m));
    if (!open.length) return undefined;
    const move = open[(r.offers ?? 0) % open.length];
    r.offers = (r.offers ?? 0) + 1;
    r.offerAt = t;
    host.save();
    return move;
  }

  function saw(move) {
    if (!(isLearnable(move) || move === 'dance:groove')) return;
    rec().seen[move] = host.now();
    host.saveQuiet();
  }
  const sawLately = () => Object.entries(rec().seen).sort((a, b) => b[1] - a[1]).map(([id]) => id);

  return {
    knows, wants, learn, earnNext, practise, impress, boost, ripe, firstShow, picked, quiet, dances, favs, offer,
    saw, sawLately, passMark: () => passMark(seed()),
  };
}

// ---- the bot card for friends ----

/** The card this bot shows a friend: {m, l, d, b}. */
export function friendCard(cond, key) {
  const days = cond.days ?? 0;
  const sig = sigTrick(key);
  const shown = cond.picked()
    .filter((m) => m.id !== sig && m.id !== 'dance:groove' && !isSilent(m.id) && m.quiet !== 'less' && m.quiet !== 'stop');
  const rest = [{ id: sig, at: -Infinity }, ...shown]
    .sort((a, b) => moveWeight(b.id) - moveWeight(a.id) || b.at - a.at)
    .map((m) => m.id);
  const m = [`dance:${sigDance(key)}`, ...rest].slice(0, days < 30 ? 1 : days < 100 ? 2 : 3);
  const temper = cond.temper ?? {};
  const l = {};
  for (const k of traitKeys) if (Number.isFinite(temper[k])) l[k] = round2(temper[k]);
  const card = { m, l, d: days };
  if (Number.isFinite(cond.blend)) card.b = round2(cond.blend);
  return card;
}

/** A friend's card as received, cleaned: moves, temper, days and bounciness only as they may be. */
export function cleanFriendCard(card) {
  const c = isRecord(card) ? card : {};
  const m = Array.isArray(c.m) ? c.m.filter((x) => isLearnable(x) && !isSilent(x)).slice(0, 3) : [];
  const l = {};
  if (isRecord(c.l)) for (const k of traitKeys) if (typeof c.l[k] === 'number' && Number.isFinite(c.l[k])) l[k] = clampN(c.l[k], 0, 1);
  const d = typeof c.d === 'number' && Number.isFinite(c.d) ? clampN(Math.round(c.d), 0, 36500) : 0;
  const out = { m, l, d };
  if (typeof c.b === 'number' && Number.isFinite(c.b)) out.b = clampN(c.b, 0.3, 1);
  return out;
}

// ---- move icons ----

/** Motion tokens per move; tokens starting "prop-" add a prop. Others hop small. */
export const moveTokens = {
  wave: ['wave'], jump: ['hop'], dance: ['hop', 'armsup', 'prop-note'], spin: ['spin'], sleep: ['doze', 'prop-sleep'],
  love: ['hop-small', 'armsout', 'prop-love'],
  'dance:groove': ['hop-small', 'swing', 'prop-note'], 'dance:bounce': ['hop', 'armsout'], 'dance:robot': ['robot'],
  'dance:spinMove': ['spin', 'armsout'], 'dance:floss': ['floss', 'sway-small'], 'dance:moonwalk': ['glide', 'legs'],
  'dance:sway': ['sway'], 'dance:headBob': ['nod'], 'dance:raiseRoof': ['armsup', 'hop-small'], 'dance:disco': ['disco'],
  'dance:sprinkler': ['sprinkler'], 'dance:shuffle': ['slide', 'legs'], 'dance:clapAlong': ['hop-small', 'armsout', 'prop-note'],
  'dance:fistPump': ['salute', 'hop-small'], 'dance:stepTouch': ['sway', 'legs', 'prop-note'],
  backflip: ['flip-back'], frontflip: ['flip-front'], twist: ['flip-twist'], doubleflip: ['flip-double'],
  cartwheel: ['cartwheel'], handstand: ['handstand'], doubletake: ['take'], windup: ['windmill'],
  bop: ['sway-small', 'nod', 'prop-note'], hide: ['peekup', 'prop-hide'], point: ['point'],
  inspect: ['point', 'nod', 'prop-inspect'], tease: ['offer', 'prop-tease'], guard: ['stand', 'prop-guard'],
  statue: ['still', 'prop-statue'], lamp: ['still', 'armsdown', 'prop-lamp'],
  'fidget:hand': ['lookhand'], 'fidget:scratch': ['scratch'], 'fidget:shrug': ['shrug'],
  'little:bow': ['bow'], 'little:salute': ['salute'], 'little:headbob': ['nod'], 'little:windmill': ['windmill'],
  'little:wiggle': ['wiggle'], 'little:tiptoe': ['tall'], 'little:lean': ['lean'], 'little:kick': ['kick'],
  'little:shimmy': ['shimmy'], 'little:flap': ['flap', 'armsout'], 'little:sway': ['sway'], 'little:peek': ['peek'],
};
export const tokensOf = (move) => (Object.hasOwn(moveTokens, move) ? moveTokens[move] : ['hop-small']);

const SVG = 'http://www.w3.org/2000/svg';
// The props in view-box units: [tag, attributes, extra classes].
const props = {
  note: [['path', { d: 'M52 4v11.5a3 3 0 1 1-2-2.8V7l7-2v8.5a3 3 0 1 1-2-2.8V6.2z' }, 'ma-prop ma-float']],
  hide: [['rect', { x: 10, y: 34, width: 44, height: 24, rx: 2 }, 'ma-prop-box'], ['path', { d: 'M10 42h44' }, 'ma-prop-line']],
  lamp: [['path', { d: 'M20 8h24l6 14H14z' }, 'ma-prop']],
  guard: [['path', { d: 'M46 28h11v13c0 7-5.5 11-5.5 13C51.5 52 46 48 46 41z' }, 'ma-prop']],
  statue: [['rect', { x: 14, y: 56, width: 36, height: 6, rx: 1 }, 'ma-prop']],
  inspect: [['circle', { cx: 53, cy: 22, r: 7 }, 'ma-prop-ring'], ['path', { d: 'M48 27l-4 5' }, 'ma-prop-line']],
  tease: [['rect', { x: 50, y: 27, width: 11, height: 11, rx: 1.5 }, 'ma-prop'], ['path', { d: 'M55.5 27v11M50 32.5h11' }, 'ma-prop-line ma-prop-ribbon']],
  sleep: [['text', { x: 52, y: 12 }, 'ma-prop ma-float ma-z', 'z']],
  love: [['path', { d: 'M54 16c-4-3-7-5-7-8a3.2 3.2 0 0 1 7-1 3.2 3.2 0 0 1 7 1c0 3-3 5-7 8z' }, 'ma-prop-heart ma-float']],
};

/**
 * A move's animated figure: svg.ma with its motion classes, coloured by --bot. `locked` draws a
 * move still to learn (grey, a "?" on its face). Built only from fixed parts: no outside text.
 */
export function buildMoveIcon(doc, move, { locked = false, colour = '#60A5FA' } = {}) {
  const mk = (tag, attrs = {}, cls = '') => {
    const e = doc.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
    if (cls) e.setAttribute('class', cls);
    return e;
  };
  const tokens = tokensOf(move);
  const motions = tokens.filter((t) => !t.startsWith('prop-'));
  const svg = mk('svg', { viewBox: '0 0 64 64', 'aria-hidden': 'true' },
    ['ma', ...(locked ? ['ma-locked'] : motions.map((t) => `ma-${t}`))].join(' '));
  svg.style?.setProperty?.('--bot', locked ? '#39406f' : colour);
  if (!svg.style?.setProperty) svg.setAttribute('style', `--bot: ${locked ? '#39406f' : colour}`);
  const root = mk('g', {}, 'ma-root');
  root.append(
    mk('rect', { x: 24, y: 44, width: 6, height: 13, rx: 3 }, 'ma-leg ma-leg-l'),
    mk('rect', { x: 34, y: 44, width: 6, height: 13, rx: 3 }, 'ma-leg ma-leg-r'),
    mk('rect', { x: 13, y: 30, width: 6, height: 15, rx: 3 }, 'ma-arm ma-arm-l'),
    mk('rect', { x: 45, y: 30, width: 6, height: 15, rx: 3 }, 'ma-arm ma-arm-r'),
    mk('rect', { x: 20, y: 28, width: 24, height: 19, rx: 7 }, 'ma-body'),
  );
  const head = mk('g', {}, 'ma-head');
  head.append(
    mk('rect', { x: 18, y: 9, width: 28, height: 21, rx: 8 }, 'ma-body'),
    mk('rect', { x: 22, y: 13, width: 20, height: 13, rx: 5 }, 'ma-face'),
    mk('circle', { cx: 27.5, cy: 19.5, r: 2.4 }, 'ma-eye'),
    mk('circle', { cx: 36.5, cy: 19.5, r: 2.4 }, 'ma-eye'),
  );
  root.append(head);
  svg.append(root);
  if (locked) {
    const q = mk('text', { x: 32, y: 26, 'text-anchor': 'middle' }, 'ma-q');
    q.textContent = '?';
    svg.append(q);
    return svg;
  }
  for (const t of tokens) {
    if (!t.startsWith('prop-')) continue;
    for (const [tag, attrs, cls, body] of props[t.slice(5)] ?? []) {
      const e = mk(tag, attrs, cls);
      if (body) e.textContent = body;
      svg.append(e);
    }
  }
  return svg;
}

// ---- the main window's side ----

const EARNED = (days, name) => `${days} days together, and I made up a new move: ${name}!`;
const SHOW_OFF = "That's my best move. I'm working on more.";
export const PRACTISED = 'There! You kept asking, so I kept practising.';

/** The Pet's hooks from cond's moves members. */
export function hookPet(pet, cond) {
  if (!pet || !cond) return;
  pet.knows = (m) => cond.knows(m);
  pet.wants = (m) => cond.wants(m);
  pet.moves = () => cond.dances();
  pet.favs = () => cond.favs().filter((f) => cond.wants(`little:${f}`));
}

/**
 * createMoves(ctx): the Pet's hooks, the move names the Pet's events read (isKnownMove,
 * moveLabels), moveIcon, the new-move show (every 500 ms) and the earn check (every 60 s), and
 * the visit flow (startVisit, friendDid, endVisit) the friends code calls. Sets ctx.moves.
 */
export function createMoves(ctx) {
  const cond = () => ctx.cond;
  const pet = () => ctx.pet;
  const val = (v) => (typeof v === 'function' ? v() : v);
  const mono = () => ctx.clock.mono();
  const say = (line, secs, opts) => (ctx.botSay ?? ((t, s) => ctx.say?.(t, s)))(line, secs, opts);
  const list = [];
  let showing = null;
  let visit = null;

  ctx.isKnownMove = (m) => isLearnable(m) || m === 'dance:groove';
  ctx.moveLabels = moveNames;
  ctx.moveIcon = (move, opts = {}) => buildMoveIcon(ctx.doc, move, { colour: ctx.cond?.look?.body ?? ctx.bot?.body, ...opts });
  hookPet(pet(), cond());

  function announce(move, line, { first = false } = {}) {
    const e = { move, line, bot: ctx.botKey() };
    if (first) list.unshift(e); else list.push(e);
  }

  const bubbleEmpty = () => {
    const b = ctx.bubble;
    return !b || !(b.t > 0) || b.node?.classList?.contains('hide');
  };
  const watched = () => (ctx.isWatched ? !!ctx.isWatched() : true);

  function showTick() {
    const key = ctx.botKey();
    while (list.length && list[0].bot !== key) list.shift();
    const p = pet();
    if (showing) {
      if (p) p.askAfter = null;
      const t = mono() - showing.at;
      if ((t >= 1500 && !p?.busy) || t >= 12000) {
        if (showing.bot === ctx.botKey()) say(showing.line, 4, { asked: true });
        showing = null;
      }
      return;
    }
    if (!list.length || visit || ctx.visitor || val(ctx.away) || !watched() || !p) return;
    if (p.mode !== 'idle' || p.busy || p.queue?.length || !bubbleEmpty()) return;
    showing = { ...list.shift(), at: mono() };
    p.poke?.();
    p.queue.push(showing.move);
  }

  function earnTick() {
    const c = cond();
    if (!c?.earnNext) return;
    const move = c.earnNext();
    if (move && !isSilent(move)) announce(move, EARNED(c.days, moveName(move)));
    if (c.firstShow?.()) announce(sigTrick(ctx.botKey()), SHOW_OFF);
  }

  // ---- visits ----

  function checkRipe() {
    const c = cond();
    if (!visit || visit.picked || !c) return false;
    const r = c.ripe()[0];
    if (!r || !c.learn(r.id, r.from || visit.name)) return false;
    visit.picked = true;
    const friend = r.from || visit.name;
    const name = ctx.bot?.name ?? botOf(ctx.botKey()).name;
    try { ctx.memory?.moment?.(`move:${ctx.botKey()}:${r.id}`, `${name} picked up ${moveName(r.id)} from ${friend}`); } catch { /* best effort */ }
    announce(r.id, `New: ${moveName(r.id)}. Got it from ${friend}.`);
    return true;
  }

  /** A visit starts (either way): friend {id, name, level} with the bond level's name. */
  function startVisit(friend, { here = false } = {}) {
    visit = {
      id: String(friend?.id ?? ''), name: text(friend?.name, 40) || 'a friend', level: friend?.level ?? 'new friends',
      here, picked: false, tried: false, boost: null,
    };
    checkRipe();
    return visit;
  }

  function endVisit() { visit = null; }

  /** The friend's bot did a move where ours could see it. */
  function friendDid(move) {
    const c = cond();
    if (!visit || !c) return;
    const temper = c.temper ?? botOf(ctx.botKey()).traits;
    const points = impressPoints(move, visit.level, temper, c.days ?? 0);
    const r = c.impress(move, points, visit.name);
    if (!r) return;
    if (checkRipe() || visit.tried || isSilent(move)) return;
    const low = points < r.pass / 2;
    if (low && fitOf(move, temper) >= 0.5) return;
    visit.tried = true;
    const p = Math.min(0.9, points / r.pass);
    const line = low ? 'Not really my thing. Nice, though.' : `${visit.name} makes that look easy.`;
    if (!val(ctx.away) && pet()) {
      pet().tryNext = { p, line };
      pet().queue.push(`try:${move}`);
    }
    visit.boost = { move, until: mono() + 12000 };
  }

  /** A boop or rub: during a try it helps the bot over the mark. */
  function rewardTrial(act) {
    if ((act !== 'boop' && act !== 'rub') || !visit?.boost || mono() > visit.boost.until) return;
    cond()?.boost(visit.boost.move, 40);
    visit.boost = null;
    checkRipe();
  }
  const prevReward = ctx.rewardTrial;
  ctx.rewardTrial = (act) => { prevReward?.(act); rewardTrial(act); };

  /** Whether a move this bot did should be told to the friend's page (a visitor is here). */
  const tellsFriend = (move) => !!visit?.here && isLearnable(move);

  let timers = [];
  function start() {
    if (timers.length) return;
    timers = [ctx.timers.setInterval(showTick, 500), ctx.timers.setInterval(earnTick, 60e3)];
  }
  function stop() { for (const t of timers) ctx.timers.clearInterval(t); timers = []; }

  const api = {
    announce, showTick, earnTick, start, stop, startVisit, endVisit, friendDid, rewardTrial, tellsFriend,
    checkRipe, myCard: () => friendCard(cond(), ctx.botKey()), cleanCard: cleanFriendCard,
    hookPet: () => hookPet(pet(), cond()),
    get visit() { return visit; },
    get waiting() { return list.map((e) => ({ ...e })); },
    get showing() { return showing; },
  };
  ctx.moves = api;
  return api;
}
