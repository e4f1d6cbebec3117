// The friendly score of the games the bot plays with the person, which game the person likes, the
// bot's own offers to play (asked in its bubble, or a game it plays by itself), and the chat's
// game requests.
//
// Store keys: "gameScore" ({four|rps|ball: {b, y, d}}), "gameLikes" ({game: {p, yes, no}}),
// "favGame", "gamesDay" ({d, ask, solo}: another day's record counts as zero), "gameNo" (ms of
// the last "Not now").
//
// createScores(ctx, {play}) answers {countScore(game, who), countPlayed(game), favouriteGame(),
// scoreOf(game), offerTick(), gameAsk(line)}; play() answers the games' controls {start(game),
// solo(game), fourStored(), board(), busy()}, looked up at each call. It looks up, when called:
// store, room (rec, isShown, rectOf, box.scored, box.carrying, provided('tv')), pet, edge, bot,
// botKey, botSay, botAsk, memory, cards, chat, ring, visitor, dragging, doc.
import { walkTo } from '../room/errands.js';

export const GAMES = ['four', 'rps', 'ball'];
export const GAME_NAMES = { four: 'four in a row', rps: 'rock, paper, scissors', ball: 'ball' };
/** The bot's own favourite game by kind. */
export const BOT_FAVOURITE = { pip: 'four', zap: 'rps', juno: 'ball', sprocket: 'four', ziggy: 'ball', nori: 'rps' };

const HOUR = 3600e3;

/** Every delay, chance and limit of the scores and offers (ms). */
export const OFFERS = {
  every: 60000, chance: 0.08, asksPerDay: 2, soloPerDay: 3, afterNo: 3 * HOUR, idleSecs: 20, walk: 8000,
  askSecs: 30, startAfter: 200, lineAfter: 4200, lineChance: 0.35, favPoints: 4, favRatio: 1.5,
};

export const SCORE_LINES = {
  youLead: (y, b) => [`You just took the lead! ${y} to ${b}.`, `${y} to ${b}. You're ahead now!`],
  botLead: (y, b) => [`I'm in the lead! ${b} to ${y}.`, `${b} to ${y}, me. I'm ahead now!`],
  youAhead: (y, b) => [`That's ${y} to ${b} for you now.`, `You're up ${y} to ${b}. I'll catch up.`],
  botAhead: (y, b) => [`That makes it ${b} to ${y}, me.`, `${b} to ${y}. Just saying.`],
  tied: (b) => [`All square, ${b} each.`, `Tied at ${b}. Of course we are.`],
};

export const ASK_LINES = {
  stored: ['Want to finish our four in a row?', 'Our game is still out. Finish it?'],
  youUp: (y, b, name) => [`You're up ${y} to ${b} at ${name}. I want a rematch.`, `${y} to ${b} for you at ${name}. Let me catch up?`],
  botUp: (y, b, name) => [`I'm up ${b} to ${y} at ${name}. Want to catch up?`, `${b} to ${y}, me, at ${name}. Rematch?`],
  tied: (y, b, name) => [`We're tied ${b} to ${y} at ${name}. Decider?`, `${b} all at ${name}. Want to break the tie?`],
  favourite: (name) => [`Your favourite! ${cap(name)}?`, `${cap(name)}? I know you like this one.`],
  four: ['Want to play four in a row?', "Four in a row? I'll let you go first."],
  rps: ['Rock, paper, scissors? Best of three.', 'Quick game of rock, paper, scissors?'],
  ball: ['Want to play ball with me?', 'Catch? Well, keep the ball up with me?'],
  yes: "Let's play",
  no: 'Not now',
  declined: ['Okay! Maybe later.', "No problem. It'll be right here."],
};

export const REQUEST_LINES = {
  ball: ['Ball time!', 'Okay, catch!', "Let's play!"],
  four: ['Four in a row it is!', "You're on!"],
  rps: ['Rock, paper, scissors. Ready?', "You're on!"],
};

const cap = (s) => (s ? s[0].toUpperCase() + s.slice(1) : s);
const count = (v) => (Number.isFinite(Number(v)) && Number(v) > 0 ? Math.floor(Number(v)) : 0);

function readJson(text) {
  if (typeof text !== 'string' || !text) return {};
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch { return {}; }
}

/** The local date text of an epoch ms. */
export function dayText(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** "gameScore" read back: every game with whole counts. */
export function readScores(text) {
  const raw = readJson(text);
  return Object.fromEntries(GAMES.map((g) => [g, { b: count(raw[g]?.b), y: count(raw[g]?.y), d: count(raw[g]?.d) }]));
}

/** "gameLikes" read back. */
export function readLikes(text) {
  const raw = readJson(text);
  return Object.fromEntries(GAMES.map((g) => [g, { p: count(raw[g]?.p), yes: count(raw[g]?.yes), no: count(raw[g]?.no) }]));
}

/** "gamesDay" for today: another day's record counts as zero. */
export function readDay(text, today) {
  const raw = readJson(text);
  if (raw.d !== today) return { d: today, ask: 0, solo: 0 };
  return { d: today, ask: count(raw.ask), solo: count(raw.solo) };
}

/** The favourite among the likes: at least 4 points and 1.5 times the second's; else ''. */
export function favouriteOf(likes) {
  const points = GAMES.map((g) => [g, (likes[g]?.p ?? 0) + (likes[g]?.yes ?? 0) - (likes[g]?.no ?? 0)])
    .sort((a, b) => b[1] - a[1]);
  const [first, second] = points;
  if (first[1] < OFFERS.favPoints || first[1] < OFFERS.favRatio * second[1]) return '';
  return first[0];
}

/** A game's weight in a choice: its plays and answers, plus the bot's own favourite. */
export function weightOf(game, likes, kind, solo = false) {
  const l = likes[game] ?? { p: 0, yes: 0, no: 0 };
  const w = Math.max(0.25, 1 + 0.3 * Math.min(l.p, 10) + 0.6 * l.yes - 0.6 * l.no);
  return w + (BOT_FAVOURITE[kind] === game ? (solo ? 2 : 1) : 0);
}

export function weightedChoice(list, likes, kind, random, solo = false) {
  if (!list.length) return null;
  const ws = list.map((g) => weightOf(g, likes, kind, solo));
  let r = random() * ws.reduce((a, b) => a + b, 0);
  for (let i = 0; i < list.length; i++) { r -= ws[i]; if (r < 0) return list[i]; }
  return list[list.length - 1];
}

/** The memory text of a score. */
export function scoreMoment(game, sc, bot) {
  const draws = sc.d ? `, ${sc.d} draws` : '';
  return `Their ${GAME_NAMES[game]} score with ${bot}: they've won ${sc.y}, ${bot} has won ${sc.b}${draws}`;
}

/**
 * The line after a counted result, or '' for none: games other than ball, once at least 2 were
 * scored, when the winner just took the lead (a lead line) or the chance holds (where it stands).
 */
export function scoreLine(game, before, after, who, random) {
  if (game === 'ball' || after.b + after.y + after.d < 2) return '';
  const pickOf = (list) => list[Math.floor(random() * list.length) % list.length];
  const took = (who === 'y' && after.y > after.b && before.y <= before.b) || (who === 'b' && after.b > after.y && before.b <= before.y);
  if (!took && !(random() < OFFERS.lineChance)) return '';
  const { y, b } = after;
  if (took) return pickOf(who === 'y' ? SCORE_LINES.youLead(y, b) : SCORE_LINES.botLead(y, b));
  if (y > b) return pickOf(SCORE_LINES.youAhead(y, b));
  if (b > y) return pickOf(SCORE_LINES.botAhead(y, b));
  return pickOf(SCORE_LINES.tied(b));
}

const WORDS = /\b(?:play|game|lets|let[’']s|wanna|want to|up for)\b/i;
const FOUR_WORDS = /\b(?:four in a row|connect four)\b/i;
const RPS_WORDS = /\brock,?\s+paper,?\s+(?:and\s+)?scissors\b/i;
const BALL_WORDS = /\bplay(?:ing)?\b[^.?!]{0,16}?\b(?:ball|catch)\b|\bball game\b|\bkeep the ball up\b/i;

/** The game a chat line asks for: 'four', 'rps', 'ball' or ''. */
export function gameRequest(line) {
  const text = String(line ?? '');
  if (text.trim().split(/\s+/).filter(Boolean).length > 12) return '';
  if (FOUR_WORDS.test(text) && WORDS.test(text)) return 'four';
  if (RPS_WORDS.test(text) && WORDS.test(text)) return 'rps';
  if (BALL_WORDS.test(text)) return 'ball';
  return '';
}

export function createScores(ctx, { play = () => ({}) } = {}) {
  const { store, timers } = ctx;
  const now = () => ctx.clock.now();
  const pickOf = (list) => list[Math.floor(ctx.random() * list.length) % list.length];
  const say = (line, secs) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const botName = () => String(ctx.bot?.name ?? 'Bot');
  const kind = () => ctx.botKey?.() ?? 'pip';
  const moment = (key, text) => { try { ctx.memory?.moment?.(key, text); } catch { /* best effort */ } };

  // ---- the room's side ----

  const room = () => ctx.room ?? null;
  const roomThing = (id) => room()?.rec?.()?.it?.[id] ?? null;
  /** The score card's numbers, or zeros. */
  function cardScore(game) {
    const sc = roomThing(`sc:${game}`)?.sc;
    return { b: count(sc?.b), y: count(sc?.y), d: count(sc?.d) };
  }
  /** Games whose thing stands in the room. */
  function roomGames() {
    const r = room();
    return GAMES.filter((g) => roomThing(`g:${g}`) && (r.isShown ? r.isShown(`g:${g}`) : true));
  }

  // ---- scores and likes ----

  /** The score shown: per field the larger of the record and the room's score card. */
  function scoreOf(game) {
    const mine = readScores(store.get('gameScore'))[game] ?? { b: 0, y: 0, d: 0 };
    const card = cardScore(game);
    return { b: Math.max(mine.b, card.b), y: Math.max(mine.y, card.y), d: Math.max(mine.d, card.d) };
  }

  function countPlayed(game) {
    if (!GAMES.includes(game)) return;
    const likes = readLikes(store.get('gameLikes'));
    likes[game].p += 1;
    store.set('gameLikes', JSON.stringify(likes));
    favouriteGame();
  }

  function answered(game, yes) {
    const likes = readLikes(store.get('gameLikes'));
    likes[game][yes ? 'yes' : 'no'] += 1;
    store.set('gameLikes', JSON.stringify(likes));
    favouriteGame();
  }

  /** The favourite game now ('' for none); a new one is stored and remembered. */
  function favouriteGame() {
    const fav = favouriteOf(readLikes(store.get('gameLikes')));
    if (fav && fav !== store.get('favGame')) {
      store.set('favGame', fav);
      moment('fav-game', `Their favourite game with ${botName()} is ${GAME_NAMES[fav]}`);
    }
    return fav || (GAMES.includes(store.get('favGame')) ? store.get('favGame') : '');
  }

  /** One result: who is 'y' (the person won), 'b' (the bot) or 'd' (a draw). */
  function countScore(game, who) {
    if (!GAMES.includes(game) || !['y', 'b', 'd'].includes(who)) return null;
    const before = scoreOf(game);
    const after = { ...before, [who]: before[who] + 1 };
    const all = readScores(store.get('gameScore'));
    all[game] = after;
    store.set('gameScore', JSON.stringify(all));
    try { room()?.box?.scored?.(game, after); } catch { /* the card catches up next time */ }
    countPlayed(game);
    moment(`score:${game}`, scoreMoment(game, after, botName()));
    const line = scoreLine(game, before, after, who, ctx.random);
    if (line) {
      timers.setTimeout(() => {
        if (ctx.chat?.isOpen?.() || ctx.pet?.hidden) return;
        say(line, 3.5);
      }, OFFERS.lineAfter);
    }
    return after;
  }

  // ---- offers ----

  const today = () => dayText(now());
  const dayRec = () => readDay(store.get('gamesDay'), today());
  const saveDay = (d) => store.set('gamesDay', JSON.stringify(d));

  /** Whether nothing else goes on: no panel, game, visitor or drag, the bot idle and in sight. */
  function quiet() {
    const p = ctx.pet;
    const g = play();
    if (!p || p.hidden || p.posing || p.act || p.mode !== 'idle' || !((p.idleFor ?? 0) > OFFERS.idleSecs)) return false;
    if ((ctx.edge ?? 'bottom') !== 'bottom') return false;
    if (ctx.cards?.isOpen?.() || ctx.chat?.isOpen?.() || ctx.ring?.isOpen?.()) return false;
    if (ctx.game || ctx.battle || g.board?.() || g.busy?.() || ctx.visitor || ctx.dragging) return false;
    const r = room();
    if (r?.carrying || r?.box?.carrying?.() || r?.provided?.('tv')?.watching?.()) return false;
    return ctx.doc?.visibilityState !== 'hidden';
  }

  function question(game, stored) {
    if (stored) return pickOf(ASK_LINES.stored);
    const name = GAME_NAMES[game];
    const sc = scoreOf(game);
    if (game !== 'ball' && sc.b + sc.y + sc.d >= 2 && ctx.random() < 0.5) {
      if (sc.y > sc.b) return pickOf(ASK_LINES.youUp(sc.y, sc.b, name));
      if (sc.b > sc.y) return pickOf(ASK_LINES.botUp(sc.y, sc.b, name));
      return pickOf(ASK_LINES.tied(sc.y, sc.b, name));
    }
    if (favouriteGame() === game && ctx.random() < 0.5) return pickOf(ASK_LINES.favourite(name));
    return pickOf(ASK_LINES[game]);
  }

  // Walks to the game's thing (at most 8 s); false when the bot was taken off the way.
  async function walkThere(game) {
    const rect = room()?.rectOf?.(`g:${game}`);
    if (!rect) return true;
    const start = ctx.clock.mono();
    await walkTo(ctx, rect.x + rect.w / 2, 117, () => ctx.clock.mono() - start >= OFFERS.walk);
    return !!ctx.pet && !ctx.pet.hidden && ctx.pet.mode !== 'drag';
  }

  let offering = false;

  // A day's count, once the bot got there to ask or play: a walk cut short uses none.
  function countToday(field) {
    const d = dayRec();
    d[field] += 1;
    saveDay(d);
  }

  async function ask(game, stored) {
    if (!(await walkThere(game))) return;
    countToday('ask');
    try { ctx.pet?.feel?.('hopeful', 2); } catch { /* best effort */ }
    let answer = null;
    try { answer = await ctx.botAsk?.(question(game, stored), [ASK_LINES.yes, ASK_LINES.no], OFFERS.askSecs); } catch { answer = null; }
    if (answer === ASK_LINES.yes) {
      answered(game, true);
      timers.setTimeout(() => play().start?.(game), OFFERS.startAfter);
    } else if (answer === ASK_LINES.no) {
      answered(game, false);
      store.set('gameNo', String(now()));
      say(pickOf(ASK_LINES.declined), 2.5);
    }
  }

  async function solo(game) {
    if (!(await walkThere(game)) || !quietEnough()) return;
    countToday('solo');
    play().solo?.(game);
  }

  // After the walk: only the panels and games could have started meanwhile.
  const quietEnough = () => !(ctx.cards?.isOpen?.() || ctx.chat?.isOpen?.() || ctx.game || ctx.battle || play().board?.());

  /** The offer loop's minute: maybe ask to play, maybe play alone. */
  async function offerTick() {
    if (offering || !room()) return false;
    const games = roomGames();
    if (!games.length || !quiet() || !(ctx.random() < OFFERS.chance)) return false;
    const d = dayRec();
    const stored = !!play().fourStored?.();
    const lastNo = Number(store.get('gameNo')) || 0;
    const mayAsk = d.ask < OFFERS.asksPerDay && now() - lastNo > OFFERS.afterNo;
    const soloGames = games.filter((g) => g !== 'ball' && !(g === 'four' && stored));
    const maySolo = d.solo < OFFERS.soloPerDay && soloGames.length > 0;
    if (!mayAsk && !maySolo) return false;
    offering = true;
    try {
      if (mayAsk && (stored || !maySolo || ctx.random() < 0.5)) {
        const game = stored && games.includes('four') ? 'four' : weightedChoice(games, readLikes(store.get('gameLikes')), kind(), ctx.random);
        await ask(game, stored && game === 'four');
      } else {
        await solo(weightedChoice(soloGames, readLikes(store.get('gameLikes')), kind(), ctx.random, true));
      }
    } finally {
      offering = false;
    }
    return true;
  }

  /** The chat's game request: {word, line} for the launcher, or null when the line is not one. */
  function gameAsk(line) {
    const word = gameRequest(line);
    return word ? { word, line: pickOf(REQUEST_LINES[word]) } : null;
  }

  return { countScore, countPlayed, favouriteGame, scoreOf, offerTick, gameAsk, roomGames };
}
