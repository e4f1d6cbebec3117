// The games with the bot, started together: ball, Little Legs, four in a row, rock-paper-scissors,
// the keyboard steering, the scores with the bot's own offers, and the chat's game requests. Each
// game is started from the ring menu's Play items, the launcher words, the room's game things and
// score cards, the chat and the offers.
//
// createGames(ctx) sets on ctx: game (the running solo game: ball or Little Legs; null when none),
// battle (the running rock-paper-scissors match, or null), playing() (whether any game runs),
// startBall() → true when the ball game started, placeFourStand() (the frame loop places the
// four-in-a-row stand), gameAsk(line) → {word, line} or null, steering (steering.js). It provides
// the ring slots "ball", "legs", "rps", "four" and the launcher words "ball", "legs", "four", "rps"
// and "games"; it arms the offer loop (every 60 s) and the Little Legs news (the seasons' line
// "little-legs"). joinGamesRoom(ctx, room) provides the room's "game" ("Play") and "score" ("Play
// a game") seams once the room is there. It looks up, when called: room, menus, ring, botRect,
// cloud, seasons, visitPeer and visitPlay (the games with a visit's friend) and what each game
// reads.
import { createBall } from './ball.js';
import { createFour } from './four.js';
import { LEGS, createLegs } from './legs.js';
import { createRps } from './rps.js';
import { OFFERS, createScores } from './scores.js';
import { createSteering } from './steering.js';
import { joinSeam } from '../room/errands.js';

export const GAME_WORDS = ['ball', 'legs', 'four', 'rps'];

/** The game pill at the top of the screen: title, a line that counts, and "Stop". */
export function gamePill(ctx, title, text, onStop) {
  const node = ctx.el('div', 'pill game');
  const b = ctx.el('b');
  b.textContent = title;
  const count = ctx.el('span', 'count');
  count.textContent = text;
  const stop = ctx.el('button');
  stop.type = 'button';
  stop.textContent = 'Stop';
  stop.addEventListener('click', () => onStop?.());
  node.append(b, count, stop);
  ctx.ui?.appendChild(node);
  return { node, count, remove: () => node.remove() };
}

export function createGames(ctx) {
  ctx.game = null;
  ctx.battle = null;

  let controls = null;
  const scores = createScores(ctx, { play: () => controls ?? {} });
  const hooks = {
    countScore: scores.countScore,
    countPlayed: scores.countPlayed,
    gotGame: (key) => { try { ctx.room?.box?.gotGame?.(key); } catch { /* the room catches up */ } },
    pill: (title, text, onStop) => gamePill(ctx, title, text, onStop),
  };
  const four = createFour(ctx, hooks);
  const rps = createRps(ctx, hooks);
  const ball = createBall(ctx, hooks);
  // The content file's line about Little Legs; the seasons hand each text out once.
  const news = () => { const l = ctx.seasons?.more?.('little-legs'); return l ? [l] : []; };
  const legs = createLegs(ctx, { ...hooks, news });
  const steering = createSteering(ctx);

  // With a friend's bot visiting, or this bot at a friend's, RPS and Four ask that friend; a
  // website's bot has no games, so those start as they would without it. Null: no friend to ask.
  const askFriend = (ask) => {
    const p = ctx.visitPeer;
    return p && !p.site && ctx.visitPlay ? ask(ctx.visitPlay, p.id) : null;
  };
  const starts = {
    ball: () => ball.start(),
    legs: () => legs.start(),
    four: () => askFriend((play, id) => play.askFour(id)) ?? four.start(),
    rps: () => askFriend((play, id) => play.askBattle(id)) ?? rps.start(),
  };
  controls = {
    start: (game) => starts[game]?.(),
    solo: (game) => (game === 'four' ? four.start({ solo: true }) : game === 'rps' ? rps.solo() : false),
    fourStored: () => four.stored(),
    board: () => four.running(),
    busy: () => rps.soloRunning(),
  };

  /** The play items of the ring, opened at the bot. */
  function gamesMenu() {
    const play = ctx.menus?.main?.()?.find((item) => item.key === 'play');
    if (!play?.items?.length || !ctx.ring) return;
    const r = ctx.botRect;
    const x = r && r.w > 0 ? r.x + r.w / 2 : (ctx.viewWidth ?? 0) / 2;
    const y = r && r.h > 0 ? r.y + r.h / 2 : (ctx.viewHeight ?? 0) - 120;
    ctx.ring.openMenu(x, y, play.items, r, { main: false });
  }

  for (const word of GAME_WORDS) {
    ctx.menus.provideMenuItem(word, { run: starts[word] });
    ctx.provideFeature(word, starts[word]);
  }
  ctx.provideFeature('games', gamesMenu);

  Object.assign(ctx, {
    startBall: () => ball.start(),
    placeFourStand: () => four.place(),
    playing: () => !!(ctx.game || ctx.battle || four.running() || rps.soloRunning()),
    gameAsk: (line) => scores.gameAsk(line),
  });

  ctx.timers.setInterval(() => { Promise.resolve(scores.offerTick()).catch((e) => ctx.win?.console?.error?.(e)); }, OFFERS.every);
  ctx.timers.setTimeout(() => {
    legs.newsTick();
    ctx.timers.setInterval(() => legs.newsTick(), LEGS.newsEveryMs);
  }, LEGS.newsFirstMs);

  return { scores, four, rps, ball, legs, steering, starts, gamesMenu };
}

/** The room's game things play their game; a score card plays its game too. */
export function joinGamesRoom(ctx, room = ctx.room) {
  if (!room) return;
  const play = (id) => {
    const key = room.rec?.()?.it?.[id]?.o;
    if (GAME_WORDS.includes(key)) ctx.useFeature?.(key);
  };
  joinSeam(room, 'game', { own: play });
  joinSeam(room, 'score', { own: play });
}
