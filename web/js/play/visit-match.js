// The games with the visit's friend (rock-paper-scissors and four in a row over the relay's
// "battle" and "four" kinds), what they share: their delays and lines, which received messages
// count, and the invitations. Only the visit's friend's messages count; a four move only on their
// turn, next in order and into an open column; a battle pick only for the round running or the
// next one. Anything else is dropped.
//
// createMatchKit(ctx, hooks) -> the kit visit-battle.js and visit-four.js play on: hooks (as given:
// peer(), away(), pillSay(text), visitorSay(text, secs), visitorPet()), pick, botName, away, send,
// tell(line, secs, awayLine), petDo, myPet, bond, moment, invites, invite(kind, peer, byBot),
// takeInvite(kind, id), dropInvites(), askCard(kind, peer, title, yes, onAnswer(true|false|null),
// ms), asked(), invited(), battleInvited(); gameOn() and busy() are set by visit-games.js.
import { MOVES } from './rps.js';
import { BOT, COLS, isOpen } from './four.js';

/** Every delay of the games with a friend, in ms. */
export const MATCH = {
  noAnswer: 30000, battleCard: 25000, fourCard: 15000, round: 10000, tick: 1000, gone: 20000,
  reveal: 950, next: 3300, autoMin: 1500, autoMax: 3300, idle: 25000, endClose: 8000,
  quitClose: 2500, visitorAnswer: 900, place: 1000,
};

export const MATCH_LINES = {
  offline: "I can't reach the internet right now.",
  noAnswer: (name) => `${name} didn't answer. Maybe later!`,
  battleAsk: (name) => `Rock, paper, scissors, ${name}?`,
  battleAskAway: (name) => `Asking ${name} to battle…`,
  battleCard: (name) => `${name} wants to battle!`,
  battleOoh: 'A battle? Ooh!',
  battleNo: (name) => `${name} doesn't want to battle right now.`,
  gone: (name) => `${name} stopped answering. Game's off!`,
  quit: (name) => `${name} had to stop. Good game!`,
  botWins: (bot) => `${bot} wins!`,
  friendWins: (name) => `${name} wins!`,
  draw: "It's a draw!",
  fourAsk: (name) => `Four in a row, ${name}?`,
  fourAskSelf: (name) => [`${name}, four in a row? I'll go first!`, `Hey ${name}, want to play four in a row?`],
  fourAskAway: (name) => `Asking ${name} to play four in a row…`,
  fourCard: (name) => `${name} wants to play four in a row!`,
  fourOoh: 'Four in a row? Ooh!',
  fourNo: (name) => `${name} doesn't want to play right now.`,
  saidYes: ['I said yes for us! Drop a yellow any time.', "We're playing! I'll take our turns till you jump in."],
  saidYesAway: (bot) => `${bot} is playing four in a row. Drop a yellow to join in.`,
  joined: ["You're in! We're yellow.", 'Your move. I believe in us.'],
  joinedAway: "You're playing! Your turn whenever you're ready.",
  weWon: (name) => [`We won! Good game, ${name}.`, 'Four in a row! We did it.'],
  theyWon: (name) => [`${name} got us! Good game.`, `Nice one, ${name}. Rematch soon!`],
  fourDraw: 'A draw! Nobody wins, everybody wins.',
  visitorWon: ['I win!', 'Ha! Got you.'],
  visitorLost: ['Good game!', 'You got me!'],
};

/**
 * Whether a received four move counts: the game's friend sent it, `c` is a whole column 0–6 that
 * is not full, it is their turn and `n` is the next move's number.
 */
export function fourMoveOk(game, m) {
  if (!game || game.over || !m || m.from !== game.friend) return false;
  if (!Number.isInteger(m.c) || m.c < 0 || m.c >= COLS || !isOpen(game.grid, m.c)) return false;
  return game.turn === BOT && m.n === game.count + 1;
}

/** Whether a received battle pick counts: the match's friend, a real move, the round running or the next. */
export function battlePickOk(match, m) {
  if (!match || match.done || !m || m.from !== match.friend) return false;
  if (typeof m.m !== 'string' || !MOVES.includes(m.m) || !Number.isInteger(m.r)) return false;
  return m.r === match.round || m.r === match.round + 1;
}

export function createMatchKit(ctx, hooks) {
  const { timers } = ctx;
  const away = () => !!hooks.away();
  // A line for the person: the bar's line while away, else the bot's bubble.
  const tell = (line, secs = 3, awayLine = line) => {
    if (away()) hooks.pillSay(awayLine);
    else (ctx.botSay ?? ctx.say)?.(line, secs);
  };
  const invites = { battle: null, four: null }; // {id, name, timer, byBot}
  let asked = null; // an invitation card of theirs: {kind, id, timer, node}

  function invite(kind, p, byBot) {
    const inv = { id: p.id, name: p.name, byBot };
    inv.timer = timers.setTimeout(() => {
      if (invites[kind] !== inv) return;
      invites[kind] = null;
      if (!byBot) tell(MATCH_LINES.noAnswer(p.name), 3);
    }, MATCH.noAnswer);
    invites[kind] = inv;
  }

  /** The friend answered our invitation: it is settled (false when there was none from them). */
  function takeInvite(kind, id) {
    const inv = invites[kind];
    if (!inv || inv.id !== id) return false;
    timers.clearTimeout(inv.timer);
    invites[kind] = null;
    return true;
  }

  function dropInvites() {
    for (const kind of ['battle', 'four']) {
      if (invites[kind]) timers.clearTimeout(invites[kind].timer);
      invites[kind] = null;
    }
    if (asked) {
      timers.clearTimeout(asked.timer);
      if (ctx.cards?.node === asked.node) ctx.cards.closeCard();
      asked = null;
    }
  }

  /** Their invitation as a card; onAnswer gets true, false, or null when nobody answered in time. */
  function askCard(kind, p, title, yesLabel, onAnswer, waitMs) {
    const node = ctx.cards.openCard('ask');
    const q = ctx.el('p', 'q');
    q.textContent = title;
    const row = ctx.el('div', 'row');
    const yes = ctx.el('button');
    yes.type = 'button';
    yes.textContent = yesLabel;
    const no = ctx.el('button', 'ghost no');
    no.type = 'button';
    no.textContent = 'Not now';
    row.append(yes, no);
    node.append(q, row);
    ctx.cards.addClose?.();
    const mine = { kind, id: p.id, node };
    const settle = (answer) => {
      if (asked !== mine) return;
      asked = null;
      timers.clearTimeout(mine.timer);
      if (ctx.cards?.node === node) ctx.cards.closeCard();
      onAnswer(answer);
    };
    yes.addEventListener('click', () => settle(true));
    no.addEventListener('click', () => settle(false));
    mine.timer = timers.setTimeout(() => settle(null), waitMs);
    asked = mine;
    return mine;
  }

  return {
    hooks,
    away,
    tell,
    pick: (list) => (Array.isArray(list) ? list[Math.floor(ctx.random() * list.length) % list.length] : list),
    botName: () => String(ctx.bot?.name ?? 'Bot'),
    send: (msg) => { try { return ctx.friends?.send?.(msg) === true; } catch { return false; } },
    petDo: (p, fn) => { try { if (p) fn(p); } catch { /* the game goes on */ } },
    myPet: () => (away() ? null : ctx.pet),
    bond: (id, what, kind) => { try { if (id !== 'site') ctx.bonds?.did?.(id, what, kind); } catch { /* best effort */ } },
    moment: (key, text) => { try { ctx.memory?.moment?.(key, text); } catch { /* best effort */ } },
    invites,
    invite,
    takeInvite,
    dropInvites,
    askCard,
    asked: () => asked,
    invited: () => !!(invites.battle || invites.four || asked),
    battleInvited: () => !!(invites.battle || asked?.kind === 'battle'),
    gameOn: () => false,
    busy: () => false,
  };
}
