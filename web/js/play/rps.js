// Rock-paper-scissors against the bot in the card "battle": rounds of 10 s, a match won with 2
// rounds and over after round 5 at the latest. The moves are the bot's own acts: boop (Rock),
// dodge (Paper) and spin (Scissors). The bot also plays a little solo match, hand against hand,
// when it offers to play by itself.
//
// createRps(ctx, {countScore, countPlayed, gotGame}) answers {start(), solo(), running(), stop(),
// state()}; while a match runs ctx.battle holds it (null otherwise). It looks up, when called:
// pet, bot, botKey, botSay, cards, cond, memory, store, away, visitPeer, game, chat. The card's
// builders (openBattleCard, showRound, showPump, showThrows, showEnd), the sleepy check
// (tooSleepy, openSleepyCard) and anyMove serve the match with a visit's friend too.

export const MOVES = ['boop', 'dodge', 'spin'];
export const MOVE_NAMES = { boop: 'Rock', dodge: 'Paper', spin: 'Scissors' };
/** What each move beats. */
export const BEATS = { boop: 'spin', spin: 'dodge', dodge: 'boop' };
/** Each bot kind's favourite move. */
export const FAVOURITE_MOVE = { pip: 'boop', zap: 'spin', juno: 'dodge', sprocket: 'boop', ziggy: 'spin', nori: 'dodge' };

/** Every delay of a match, in ms, and its limits. */
export const RPS = {
  round: 10000, tick: 1000, reveal: 950, react: 1800, next: 3300, wins: 2, rounds: 5, sleepy: 25,
  soloPumps: [1200, 4000], soloEnd: 6400,
};

export const RPS_LINES = {
  start: ["Let's see what you've got.", 'Rock, paper, scissors. Ready?', "I'm warmed up!"],
  sleepyTitle: (name) => `${name} is sleepy.`,
  nap: 'Maybe after a nap?',
  won: ['Got you!', 'Ha!', 'Yes!'],
  endYou: ['Good one! Rematch?', "You read me! How'd you do that?"],
  endBot: ['I win! Again?', 'Ha! Rematch?'],
  endDraw: 'So close!',
  solo: ['Rock, paper, scissors... with myself.', 'Left hand against right hand. Go!'],
  soloTie: (a, b) => `${a} and ${b}. A tie! Of course.`,
  soloWin: (a, b, hand) => `${a} and ${b}. ${hand} wins!`,
};

/** 1 when a beats b, −1 when b beats a, 0 for a tie. */
export function outcome(a, b) {
  if (a === b) return 0;
  return BEATS[a] === b ? 1 : -1;
}

/** The bot's throw: its kind's favourite half the time, else any move. */
export function botMove(kind, random) {
  if (random() < 0.5 && FAVOURITE_MOVE[kind]) return FAVOURITE_MOVE[kind];
  return MOVES[Math.floor(random() * MOVES.length) % MOVES.length];
}

/** After a round: null while the match goes on, else 'y', 'b' or 'd'. */
export function matchResult({ you, bot, round }) {
  if (you < RPS.wins && bot < RPS.wins && round < RPS.rounds) return null;
  return you > bot ? 'y' : bot > you ? 'b' : 'd';
}

// Program-made pictures of the three throws.
const PICTURES = {
  boop: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><circle cx="32" cy="34" r="20" fill="#9aa3c7"/><circle cx="25" cy="28" r="5" fill="#c9cfe8"/></svg>',
  dodge: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect x="14" y="10" width="36" height="44" rx="4" fill="#f7f7f2"/><path d="M20 22h24M20 30h24M20 38h16" stroke="#9aa3c7" stroke-width="3"/></svg>',
  spin: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><circle cx="18" cy="46" r="8" fill="none" stroke="#ff6b6b" stroke-width="4"/><circle cx="46" cy="46" r="8" fill="none" stroke="#ff6b6b" stroke-width="4"/><path d="M23 40L46 10M41 40L18 10" stroke="#c9cfe8" stroke-width="5" stroke-linecap="round"/></svg>',
};
const pictureSrc = (move) => `data:image/svg+xml,${encodeURIComponent(PICTURES[move])}`;

/** Any move, each with the same chance. */
export const anyMove = (random) => MOVES[Math.floor(random() * MOVES.length) % MOVES.length];

/** Whether the bot's energy is too low to play without asking. */
export const tooSleepy = (ctx) => Number(ctx.cond?.state?.energy ?? 100) < RPS.sleepy;

function cardButton(ctx, cls, text, onClick) {
  const b = ctx.el('button', cls);
  b.type = 'button';
  b.textContent = text;
  b.addEventListener('click', onClick);
  return b;
}

/** The card "sleepy": "Play anyway" runs play(), "Nap first" nap(); either closes the card first. */
export function openSleepyCard(ctx, name, { play, nap }) {
  const node = ctx.cards.openCard('sleepy');
  const h = ctx.el('h3');
  h.textContent = RPS_LINES.sleepyTitle(name);
  const row = ctx.el('div', 'row');
  row.append(
    cardButton(ctx, undefined, 'Play anyway', () => { ctx.cards.closeCard(); play(); }),
    cardButton(ctx, 'ghost no', 'Nap first', () => { ctx.cards.closeCard(); nap(); }),
  );
  node.append(h, row);
}

/** A move's picture; without a move an empty one. */
export function moveImg(ctx, move, cls) {
  const i = ctx.el('img', cls);
  i.alt = MOVE_NAMES[move] ?? '';
  i.draggable = false;
  if (move) i.src = pictureSrc(move);
  return i;
}

/** A player's disc: the person ({you: true}) or a bot in its colour. */
function disc(ctx, { you = false, colour } = {}) {
  const d = ctx.el('span', you ? 'who you' : 'who');
  if (!you) d.style.setProperty('--bot', colour ?? '#3EF2E0');
  d.append(ctx.svg?.(you ? 'account' : 'bot') ?? ctx.el('b'));
  return d;
}

function pips(ctx, cls) {
  const p = ctx.el('span', cls);
  for (let i = 0; i < RPS.wins; i++) p.append(ctx.el('i'));
  return p;
}

/**
 * Opens the card "battle": the title, both players ([mine, theirs], each {you} or {colour}) with
 * their win pips, the arena of the two hands, the three move buttons (choose(move)) and the timer
 * bar. Answers {node, mine, theirs, arena, handMine, handTheirs, moves, buttons, timer, bar}.
 */
export function openBattleCard(ctx, { title, sides, choose }) {
  const node = ctx.cards.openCard('battle');
  const h = ctx.el('h3');
  h.textContent = title;
  const top = ctx.el('div', 'rps-top');
  const mine = pips(ctx, 'pips mine');
  const theirs = pips(ctx, 'pips');
  top.append(disc(ctx, sides[0]), mine, theirs, disc(ctx, sides[1]));
  const arena = ctx.el('div', 'arena');
  arena.hidden = true;
  const handMine = ctx.el('span', 'hand mine');
  const handTheirs = ctx.el('span', 'hand theirs');
  arena.append(handMine, handTheirs);
  const moves = ctx.el('div', 'moves');
  const buttons = MOVES.map((m) => {
    const b = ctx.el('button');
    b.type = 'button';
    b.dataset.move = m;
    b.setAttribute('aria-label', MOVE_NAMES[m]);
    b.title = MOVE_NAMES[m];
    b.append(moveImg(ctx, m));
    b.addEventListener('click', () => choose(m));
    moves.append(b);
    return b;
  });
  const timer = ctx.el('p', 'timer');
  const bar = ctx.el('i');
  timer.append(bar);
  node.append(h, top, arena, moves, timer);
  ctx.cards.addClose?.();
  return { node, mine, theirs, arena, handMine, handTheirs, moves, buttons, timer, bar };
}

/** A new round on the card: the move buttons and a full timer bar, the arena hidden. */
export function showRound(parts) {
  parts.arena.hidden = true;
  parts.arena.className = 'arena';
  parts.moves.hidden = false;
  parts.timer.hidden = false;
  parts.bar.style.width = '100%';
}

/** The timer bar with `left` of `whole` ms to go. */
export function showTimeLeft(parts, left, whole) {
  parts.bar.style.width = `${Math.max(0, (100 * left) / whole)}%`;
}

/** Both picked: empty fists pump in the arena. */
export function showPump(parts) {
  parts.moves.hidden = true;
  parts.timer.hidden = true;
  parts.arena.hidden = false;
  parts.arena.classList.add('pump');
  parts.handMine.textContent = '';
  parts.handTheirs.textContent = '';
}

/**
 * The throws: both pictures, the hands marked win, lose or tie, and the winner's next pip lit
 * (`wins` is [mine, theirs] after the round). Answers outcome(mine, theirs).
 */
export function showThrows(ctx, parts, mine, theirs, wins) {
  const r = outcome(mine, theirs);
  parts.arena.hidden = false;
  parts.arena.classList.remove('pump');
  parts.handMine.replaceChildren(moveImg(ctx, mine));
  parts.handTheirs.replaceChildren(moveImg(ctx, theirs));
  for (const [hand, won] of [[parts.handMine, r > 0], [parts.handTheirs, r < 0]]) {
    hand.classList.toggle('win', won);
    hand.classList.toggle('lose', r !== 0 && !won);
    hand.classList.toggle('tie', r === 0);
  }
  if (r > 0) parts.mine.children[wins[0] - 1]?.classList.add('on');
  if (r < 0) parts.theirs.children[wins[1] - 1]?.classList.add('on');
  return r;
}

/**
 * The end of a match ('y' mine won, 'b' theirs, 'd' a draw): a crown over the winner (both for a
 * draw), the line, "Rematch" (rematch()) and "Done" (done()).
 */
export function showEnd(ctx, parts, { sides, result, line, rematch, done }) {
  parts.arena.hidden = true;
  parts.moves.hidden = true;
  parts.timer.hidden = true;
  const out = ctx.el('div', 'rps-end');
  const discs = sides.map((side) => disc(ctx, side));
  for (const [d, won] of [[discs[0], result !== 'b'], [discs[1], result !== 'y']]) {
    if (won) { d.classList.add('winner'); d.append(ctx.el('span', 'crown')); }
  }
  out.append(...discs);
  const text = ctx.el('p', 'rps-line');
  text.textContent = line;
  const row = ctx.el('div', 'row');
  row.append(cardButton(ctx, undefined, 'Rematch', rematch), cardButton(ctx, 'ghost no', 'Done', done));
  parts.node.append(out, text, row);
}

export function createRps(ctx, hooks = {}) {
  const { timers } = ctx;
  const pick = (list) => (Array.isArray(list) ? list[Math.floor(ctx.random() * list.length)] : list);
  const say = (line, secs) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const botName = () => String(ctx.bot?.name ?? 'Bot');
  const away = () => !!(typeof ctx.away === 'function' ? ctx.away() : ctx.away);
  const pet = () => ctx.pet;
  const petDo = (fn) => { try { fn(pet()); } catch { /* the match goes on */ } };

  ctx.battle = null;
  let match = null; // {node, you, bot, round, mine, theirs, timers: Set, ...parts}
  let soloRun = null;

  function later(ms, fn) {
    const m = match;
    const id = timers.setTimeout(() => { m?.timers.delete(id); if (match === m) fn(); }, ms);
    m?.timers.add(id);
    return id;
  }

  const sides = () => [{ you: true }, { colour: ctx.bot?.body }];

  function build() {
    return openBattleCard(ctx, { title: `You vs ${botName()}`, sides: sides(), choose });
  }

  // ---- rounds ----

  function round() {
    const m = match;
    m.round += 1;
    m.pickBot = botMove(ctx.botKey?.() ?? 'pip', ctx.random);
    m.pickYou = null;
    m.left = RPS.round;
    showRound(m);
    petDo((p) => p?.rpsReady?.());
    m.tick = timers.setInterval(() => {
      if (match !== m) return;
      m.left -= RPS.tick;
      showTimeLeft(m, m.left, RPS.round);
      if (m.left <= 0) choose(anyMove(ctx.random));
    }, RPS.tick);
    m.timers.add(m.tick);
  }

  function choose(move) {
    const m = match;
    if (!m || m.pickYou || m.done || !MOVES.includes(move)) return;
    m.pickYou = move;
    timers.clearInterval(m.tick);
    m.timers.delete(m.tick);
    showPump(m);
    petDo((p) => p?.rpsPump?.());
    later(RPS.reveal, () => reveal(m));
  }

  function reveal(m) {
    const r = outcome(m.pickYou, m.pickBot);
    if (r > 0) m.you += 1;
    if (r < 0) m.bot += 1;
    showThrows(ctx, m, m.pickYou, m.pickBot, [m.you, m.bot]);
    petDo((p) => p?.rpsThrow?.(m.pickBot));
    later(RPS.react - RPS.reveal, () => {
      if (r < 0) {
        petDo((p) => p?.do?.(ctx.random() < 0.5 ? 'strut' : 'cheer'));
        say(pick(RPS_LINES.won), 1.4);
      } else if (r > 0) {
        petDo((p) => p?.do?.('huff'));
      } else {
        petDo((p) => p?.do?.('surprised'));
      }
    });
    later(RPS.next - RPS.reveal, () => {
      const result = matchResult(m);
      if (result) end(result);
      else round();
    });
  }

  function end(result) {
    const m = match;
    m.done = result;
    hooks.countScore?.('rps', result);
    try { ctx.cond?.did?.('battle'); } catch { /* best effort */ }
    try { ctx.memory?.moment?.('first-battle', `They had their first battle with ${botName()}`); } catch { /* best effort */ }
    if (result === 'y') {
      petDo((p) => p?.do?.(ctx.random() < 0.5 ? 'huff' : 'laugh'));
      say(pick(RPS_LINES.endYou), 3);
    } else if (result === 'b') {
      petDo((p) => p?.do?.('strut'));
      say(pick(RPS_LINES.endBot), 3);
    } else {
      petDo((p) => p?.do?.('surprised'));
      say(RPS_LINES.endDraw, 3);
    }
    showEnd(ctx, m, {
      sides: sides(), result,
      line: result === 'y' ? 'You win!' : result === 'b' ? `${botName()} wins!` : "It's a draw!",
      rematch: () => { stop(); begin(); },
      done: () => stop(),
    });
  }

  // ---- start and stop ----

  function begin() {
    if (match) return false;
    say(pick(RPS_LINES.start), 2.5);
    hooks.gotGame?.('rps');
    hooks.countPlayed?.('rps');
    const parts = build();
    match = { ...parts, you: 0, bot: 0, round: 0, pickYou: null, pickBot: null, done: null, timers: new Set() };
    ctx.battle = match;
    const mine = match;
    ctx.cards.beforeClose?.('battle', () => { if (match === mine) stop(false); });
    round();
    return true;
  }

  function start() {
    if (ctx.battle || match || ctx.visitPeer || away()) return false;
    if (tooSleepy(ctx)) {
      openSleepyCard(ctx, botName(), { play: begin, nap: () => petDo((p) => p?.do?.('sleep')) });
      say(RPS_LINES.nap, 3);
      return true;
    }
    return begin();
  }

  /** Ends the match (closing its card unless the card is closing already). */
  function stop(closeCard = true) {
    const m = match;
    if (!m) return;
    for (const id of m.timers) { timers.clearTimeout(id); timers.clearInterval(id); }
    match = null;
    if (ctx.battle === m) ctx.battle = null;
    petDo((p) => { if (p?.act === 'rpsReady') p.endAct?.(false); });
    if (closeCard && ctx.cards?.node === m.node) ctx.cards.closeCard();
  }

  /** The bot's own little match, hand against hand. */
  function solo() {
    if (soloRun || match || ctx.battle || ctx.game) return false;
    const run = { timers: [] };
    soloRun = run;
    const a = anyMove(ctx.random);
    const b = anyMove(ctx.random);
    say(pick(RPS_LINES.solo), 2.5);
    petDo((p) => p?.rpsReady?.());
    const busy = () => soloRun !== run || !!(match || ctx.battle || ctx.game || ctx.cards?.isOpen?.() || ctx.chat?.isOpen?.());
    const at = (ms, fn) => run.timers.push(timers.setTimeout(() => { if (!busy()) fn(); }, ms));
    RPS.soloPumps.forEach((t, i) => {
      at(t, () => petDo((p) => p?.rpsPump?.()));
      at(t + RPS.reveal, () => petDo((p) => p?.rpsThrow?.(i ? b : a)));
    });
    at(RPS.soloEnd, () => {
      const r = outcome(a, b);
      const [na, nb] = [MOVE_NAMES[a], MOVE_NAMES[b]];
      if (r === 0) { say(RPS_LINES.soloTie(na, nb), 3); petDo((p) => p?.feel?.('giggle', 2)); } else {
        say(RPS_LINES.soloWin(na, nb, r > 0 ? 'First hand' : 'Second hand'), 3);
        petDo((p) => p?.feel?.('laugh', 2));
      }
    });
    run.timers.push(timers.setTimeout(() => { if (soloRun === run) soloRun = null; }, RPS.soloEnd + 10));
    return true;
  }

  return {
    start,
    begin,
    solo,
    stop,
    choose,
    running: () => !!match,
    soloRunning: () => !!soloRun,
    state: () => (match ? { round: match.round, you: match.you, bot: match.bot, pickYou: match.pickYou, pickBot: match.pickBot, done: match.done } : null),
  };
}
