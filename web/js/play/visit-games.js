// Rock-paper-scissors and four in a row with the friend of the current visit, over the relay's
// "battle" and "four" kinds. The rules are the games' own (rps.js, four.js); here are the
// invitations, the remote match and board, and which messages count: only the visit's friend's,
// a four move only on their turn, next in order and into an open column, a battle pick only for
// the round running or the next one. Anything else is dropped.
//
// createVisitGames(ctx, hooks) -> {askBattle(id), askFour(id, {byBot}), onBattle(m), onFour(m),
// endBattle(how), endFour(how), dropInvites(), busy(), board(), invited(), battleInvited(), state()}.
// hooks: peer() -> {id, name, kind, site} of the visit (null without one), away(), pillSay(text),
// visitorSay(text, secs), visitorPet(). It reads ctx: friends (send), cards, el, ui, bot, botKey,
// botSay, pet, cond, memory, bonds, store, random, clock, timers, playing, game, doc, botRect,
// viewWidth, viewHeight, primaryCentre.
import { MOVES, MOVE_NAMES, matchResult, outcome } from './rps.js';
import { BOT, COLS, ROWS, YOU, chooseColumn, drop, emptyGrid, isFull, isOpen, standSpot, winCells } from './four.js';

/** Every delay of the games with a friend, in ms. */
export const MATCH = {
  noAnswer: 30000, battleCard: 25000, fourCard: 15000, round: 10000, tick: 1000, gone: 20000,
  reveal: 950, next: 3300, sleepy: 25, autoMin: 1500, autoMax: 3300, idle: 25000, endClose: 8000,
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
  sleepy: (bot) => `${bot} is sleepy.`,
  nap: 'Maybe after a nap?',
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

export function createVisitGames(ctx, hooks) {
  const { timers } = ctx;
  const now = () => ctx.clock.now();
  const pick = (list) => (Array.isArray(list) ? list[Math.floor(ctx.random() * list.length) % list.length] : list);
  const botName = () => String(ctx.bot?.name ?? 'Bot');
  const away = () => !!hooks.away();
  const send = (msg) => { try { return ctx.friends?.send?.(msg) === true; } catch { return false; } };
  // A line for the person: the bar's line while away, else the bot's bubble.
  const tell = (line, secs = 3, awayLine = line) => {
    if (away()) hooks.pillSay(awayLine);
    else (ctx.botSay ?? ctx.say)?.(line, secs);
  };
  const petDo = (p, fn) => { try { if (p) fn(p); } catch { /* the game goes on */ } };
  const myPet = () => (away() ? null : ctx.pet);
  const bond = (id, what, kind) => { try { if (id !== 'site') ctx.bonds?.did?.(id, what, kind); } catch { /* best effort */ } };
  const moment = (key, text) => { try { ctx.memory?.moment?.(key, text); } catch { /* best effort */ } };

  const invites = { battle: null, four: null }; // {id, name, timer, byBot}
  let asked = null; // an invitation card of theirs: {kind, id, timer, node}
  let bt = null; // the battle
  let fg = null; // the four game

  const board = () => !!fg;
  const invited = () => !!(invites.battle || invites.four || asked);
  const battleInvited = () => !!(invites.battle || asked?.kind === 'battle');
  const busy = () => !!(bt || fg || invited() || ctx.battle || ctx.playing?.());

  // ---- invitations ----

  function invite(kind, p, byBot) {
    const inv = { id: p.id, name: p.name, byBot };
    inv.timer = timers.setTimeout(() => {
      if (invites[kind] !== inv) return;
      invites[kind] = null;
      if (!byBot) tell(MATCH_LINES.noAnswer(p.name), 3);
    }, MATCH.noAnswer);
    invites[kind] = inv;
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

  // ---- rock-paper-scissors ----

  function askBattle(id) {
    const p = hooks.peer();
    if (!p || p.id !== id || p.site || ctx.battle || bt || invites.battle) return false;
    const energy = Number(ctx.cond?.state?.energy ?? 100);
    if (energy < MATCH.sleepy) {
      const node = ctx.cards.openCard('sleepy');
      const h = ctx.el('h3');
      h.textContent = MATCH_LINES.sleepy(botName());
      const row = ctx.el('div', 'row');
      const yes = ctx.el('button');
      yes.type = 'button';
      yes.textContent = 'Play anyway';
      yes.addEventListener('click', () => { ctx.cards.closeCard(); sendBattleAsk(p); });
      const nap = ctx.el('button', 'ghost no');
      nap.type = 'button';
      nap.textContent = 'Nap first';
      nap.addEventListener('click', () => { ctx.cards.closeCard(); petDo(myPet(), (pet) => pet.do('sleep')); });
      row.append(yes, nap);
      node.append(h, row);
      tell(MATCH_LINES.nap, 3);
      return true;
    }
    return sendBattleAsk(p);
  }

  function sendBattleAsk(p) {
    if (ctx.battle || bt || invites.battle) return false;
    if (!send({ t: 'battle', s: 'ask' })) { tell(MATCH_LINES.offline, 3); return false; }
    tell(MATCH_LINES.battleAsk(p.name), 3, MATCH_LINES.battleAskAway(p.name));
    invite('battle', p, false);
    return true;
  }

  function onBattle(m) {
    const p = hooks.peer();
    if (!p || !m || m.from !== p.id) return;
    switch (m.s) {
      case 'ask':
        if (ctx.battle || bt || asked) { send({ t: 'battle', s: 'no' }); return; }
        tell(MATCH_LINES.battleOoh, 2.5, MATCH_LINES.battleCard(p.name));
        askCard('battle', p, MATCH_LINES.battleCard(p.name), "Let's go", (yes) => {
          if (yes && hooks.peer()?.id === p.id && !ctx.battle && !bt && send({ t: 'battle', s: 'yes' })) startBattle(p);
          else send({ t: 'battle', s: 'no' });
        }, MATCH.battleCard);
        return;
      case 'yes': {
        const inv = invites.battle;
        if (!inv || inv.id !== p.id) return;
        timers.clearTimeout(inv.timer);
        invites.battle = null;
        if (ctx.battle || bt || ctx.playing?.()) { send({ t: 'battle', s: 'quit' }); return; }
        startBattle(p);
        return;
      }
      case 'no': {
        const inv = invites.battle;
        if (!inv || inv.id !== p.id) return;
        timers.clearTimeout(inv.timer);
        invites.battle = null;
        tell(MATCH_LINES.battleNo(p.name), 3);
        return;
      }
      case 'pick':
        if (!battlePickOk(bt, m)) return;
        bt.theirs[m.r] = m.m;
        if (m.r === bt.round && bt.mine[bt.round]) revealSoon();
        return;
      case 'quit':
        if (bt && !bt.done) endBattle('quit');
        return;
      default:
    }
  }

  function later(match, ms, fn) {
    const id = timers.setTimeout(() => { match.timers.delete(id); if (bt === match) fn(); }, ms);
    match.timers.add(id);
  }

  function battleCard(p) {
    const node = ctx.cards.openCard('battle');
    const h = ctx.el('h3');
    h.textContent = `${botName()} vs ${p.name}`;
    const score = ctx.el('p', 'rps-line');
    const arena = ctx.el('div', 'arena');
    arena.hidden = true;
    const handMine = ctx.el('span', 'hand mine');
    const handTheirs = ctx.el('span', 'hand theirs');
    arena.append(handMine, handTheirs);
    const moves = ctx.el('div', 'moves');
    for (const mv of MOVES) {
      const b = ctx.el('button');
      b.type = 'button';
      b.dataset.move = mv;
      b.textContent = MOVE_NAMES[mv];
      b.addEventListener('click', () => choose(mv));
      moves.append(b);
    }
    const timer = ctx.el('p', 'timer');
    const bar = ctx.el('i');
    timer.append(bar);
    node.append(h, score, arena, moves, timer);
    ctx.cards.addClose?.();
    return { node, score, arena, handMine, handTheirs, moves, timer, bar };
  }

  function startBattle(p) {
    if (bt) return;
    const parts = battleCard(p);
    bt = { ...parts, friend: p.id, name: p.name, kind: p.kind, round: 0, you: 0, them: 0, mine: {}, theirs: {}, done: null, timers: new Set() };
    ctx.battle = bt;
    const mine = bt;
    ctx.cards.beforeClose?.('battle', () => { if (bt === mine) endBattle('here', false); });
    round();
  }

  function round() {
    const m = bt;
    m.round += 1;
    m.left = MATCH.round;
    m.arena.hidden = true;
    m.moves.hidden = false;
    m.timer.hidden = false;
    m.bar.style.width = '100%';
    m.score.textContent = `${m.you} – ${m.them}`;
    petDo(myPet(), (pet) => pet.rpsReady?.());
    petDo(hooks.visitorPet(), (pet) => pet.rpsReady?.());
    m.tick = timers.setInterval(() => {
      if (bt !== m) return;
      m.left -= MATCH.tick;
      m.bar.style.width = `${Math.max(0, (100 * m.left) / MATCH.round)}%`;
      if (m.left <= 0 && !m.mine[m.round]) choose(MOVES[Math.floor(ctx.random() * MOVES.length) % MOVES.length]);
      // The friend's pick should have come long ago: 10 s past the end of the round they are gone.
      if (m.left <= MATCH.round - MATCH.gone && !m.theirs[m.round]) endBattle('gone');
    }, MATCH.tick);
    m.timers.add(m.tick);
  }

  function choose(move) {
    const m = bt;
    if (!m || m.done || m.mine[m.round] || !MOVES.includes(move)) return;
    m.mine[m.round] = move;
    m.moves.hidden = true;
    send({ t: 'battle', s: 'pick', r: m.round, m: move });
    petDo(myPet(), (pet) => pet.rpsPump?.());
    if (m.theirs[m.round]) revealSoon();
  }

  function revealSoon() {
    const m = bt;
    if (!m || m.revealing === m.round) return;
    m.revealing = m.round;
    timers.clearInterval(m.tick);
    m.timers.delete(m.tick);
    m.timer.hidden = true;
    later(m, MATCH.reveal, () => reveal(m));
  }

  function reveal(m) {
    const mineMove = m.mine[m.round];
    const theirMove = m.theirs[m.round];
    const r = outcome(mineMove, theirMove);
    m.arena.hidden = false;
    m.handMine.textContent = MOVE_NAMES[mineMove];
    m.handTheirs.textContent = MOVE_NAMES[theirMove];
    petDo(myPet(), (pet) => pet.rpsThrow?.(mineMove));
    petDo(hooks.visitorPet(), (pet) => pet.rpsThrow?.(theirMove));
    if (r > 0) m.you += 1;
    if (r < 0) m.them += 1;
    m.score.textContent = `${m.you} – ${m.them}`;
    later(m, MATCH.next - MATCH.reveal, () => {
      const result = matchResult({ you: m.you, bot: m.them, round: m.round });
      if (result) finishBattle(result);
      else round();
    });
  }

  function finishBattle(result) {
    const m = bt;
    m.done = result;
    try { ctx.cond?.did?.('battle', { id: m.friend, name: m.name }); } catch { /* best effort */ }
    moment(`battle:${m.kind}`, `${botName()} had a battle with ${m.name}`);
    bond(m.friend, 'battle', m.kind);
    petDo(myPet(), (pet) => pet.do(result === 'y' ? 'strut' : ctx.random() < 0.5 ? 'huff' : 'laugh'));
    m.moves.hidden = true;
    m.timer.hidden = true;
    const line = ctx.el('p', 'rps-line');
    line.textContent = result === 'y' ? MATCH_LINES.botWins(botName()) : result === 'b' ? MATCH_LINES.friendWins(m.name) : MATCH_LINES.draw;
    const row = ctx.el('div', 'row');
    const again = ctx.el('button');
    again.type = 'button';
    again.textContent = 'Rematch';
    again.addEventListener('click', () => { const id = m.friend; stopBattle(); askBattle(id); });
    const done = ctx.el('button', 'ghost no');
    done.type = 'button';
    done.textContent = 'Done';
    done.addEventListener('click', () => stopBattle());
    row.append(again, done);
    m.node.append(line, row);
  }

  function stopBattle(closeCard = true) {
    const m = bt;
    if (!m) return;
    for (const id of m.timers) { timers.clearTimeout(id); timers.clearInterval(id); }
    bt = null;
    if (ctx.battle === m) ctx.battle = null;
    for (const pet of [myPet(), hooks.visitorPet()]) petDo(pet, (p) => { if (String(p.act ?? '').startsWith('rps')) p.endAct?.(false); });
    if (closeCard && ctx.cards?.node === m.node) ctx.cards.closeCard();
  }

  /** Ends the battle: "quit" (by them), "gone" (they stopped answering) or "here" (closed here). */
  function endBattle(how, closeCard = true) {
    const m = bt;
    if (!m) return;
    const done = !!m.done;
    if (how === 'here' && !done) send({ t: 'battle', s: 'quit' });
    stopBattle(closeCard);
    if (done) return;
    if (how === 'quit') tell(MATCH_LINES.quit(m.name), 3);
    if (how === 'gone') tell(MATCH_LINES.gone(m.name), 3);
  }

  // ---- four in a row ----

  function askFour(id, { byBot = false } = {}) {
    const p = hooks.peer();
    if (!p || p.id !== id || p.site) return false;
    if (ctx.playing?.() || ctx.battle || bt || fg || invited()) return false;
    if (!send({ t: 'four', s: 'ask' })) {
      if (!byBot) tell(MATCH_LINES.offline, 3);
      return false;
    }
    const line = byBot ? pick(MATCH_LINES.fourAskSelf(p.name)) : MATCH_LINES.fourAsk(p.name);
    tell(line, 3, MATCH_LINES.fourAskAway(p.name));
    invite('four', p, byBot);
    return true;
  }

  function onFour(m) {
    const p = hooks.peer();
    if (!p || !m || m.from !== p.id) return;
    switch (m.s) {
      case 'ask':
        if (ctx.playing?.() || ctx.battle || bt || fg || invited()) { send({ t: 'four', s: 'no' }); return; }
        tell(MATCH_LINES.fourOoh, 2.5, MATCH_LINES.fourCard(p.name));
        askCard('four', p, MATCH_LINES.fourCard(p.name), "Let's play", (yes) => {
          if (yes === false || hooks.peer()?.id !== p.id) { send({ t: 'four', s: 'no' }); return; }
          if (!send({ t: 'four', s: 'yes' })) return;
          // Unanswered: the bot says yes for the person and plays their moves until they join in.
          if (yes === null) tell(pick(MATCH_LINES.saidYes), 4, MATCH_LINES.saidYesAway(botName()));
          startFour(p, false);
        }, MATCH.fourCard);
        return;
      case 'yes': {
        const inv = invites.four;
        if (!inv || inv.id !== p.id) return;
        timers.clearTimeout(inv.timer);
        invites.four = null;
        if (ctx.playing?.() || ctx.battle || bt || fg) { send({ t: 'four', s: 'quit' }); return; }
        startFour(p, true);
        return;
      }
      case 'no': {
        const inv = invites.four;
        if (!inv || inv.id !== p.id) return;
        timers.clearTimeout(inv.timer);
        invites.four = null;
        tell(MATCH_LINES.fourNo(p.name), 3);
        return;
      }
      case 'move':
        if (!fourMoveOk(fg, m)) return;
        play(m.c, BOT);
        return;
      case 'quit':
        if (!fg || fg.over) return;
        tell(MATCH_LINES.quit(fg.name), 3);
        fg.over = { who: 0, cells: [], quit: true };
        drawTurn();
        fourLater(MATCH.quitClose, () => closeFour(false));
        return;
      default:
    }
  }

  function fourLater(ms, fn) {
    const g = fg;
    const id = timers.setTimeout(() => { g.timers.delete(id); if (fg === g) fn(); }, ms);
    g.timers.add(id);
    return id;
  }

  function stand(p) {
    const node = ctx.el('div', 'four-stand friend');
    node.style.setProperty('--them', p.colour ?? '#60A5FA');
    const top = ctx.el('div', 'four-top');
    const whose = ctx.el('span', 'whose');
    const turnLine = ctx.el('span', 'turn');
    turnLine.setAttribute('aria-live', 'polite');
    const x = ctx.el('button', 'x');
    x.type = 'button';
    x.textContent = '×';
    x.title = 'Put it away';
    x.setAttribute('aria-label', 'Put it away');
    x.addEventListener('click', () => closeFour(true));
    top.append(whose, turnLine, x);
    const grid = ctx.el('div', 'four');
    grid.setAttribute('role', 'grid');
    const cols = [];
    for (let c = 0; c < COLS; c++) {
      const b = ctx.el('button', 'col');
      b.type = 'button';
      b.setAttribute('aria-label', `Column ${c + 1}`);
      for (let r = 0; r < ROWS; r++) b.append(ctx.el('i'));
      b.addEventListener('click', () => personMove(c));
      grid.append(b);
      cols.push(b);
    }
    node.append(top, grid, ctx.el('div', 'feet'));
    ctx.ui?.appendChild(node);
    return { node, cols, whose, turnLine };
  }

  function startFour(p, usFirst) {
    if (fg) return;
    ctx.chat?.close?.();
    fg = {
      ...stand(p), friend: p.id, name: p.name, kind: p.kind, grid: emptyGrid(), turn: usFirst ? YOU : BOT, count: 0,
      over: null, touched: false, auto: null, timers: new Set(),
    };
    const g = fg;
    g.place = timers.setInterval(() => placeFour(), MATCH.place);
    g.timers.add(g.place);
    drawTurn();
    placeFour();
    planAuto();
  }

  function drawTurn() {
    const g = fg;
    if (!g) return;
    g.whose.className = `whose ${g.over ? 'done' : g.turn === YOU ? 'you' : 'them'}`;
    g.turnLine.textContent = g.over
      ? (g.over.who === YOU ? 'We win' : g.over.who === BOT ? `${g.name} wins` : g.over.quit ? 'Game over' : 'A draw')
      : g.turn === YOU ? 'Our turn' : `${g.name}'s turn`;
    for (let c = 0; c < COLS; c++) g.cols[c].disabled = !!g.over || g.turn !== YOU || !isOpen(g.grid, c);
  }

  function placeFour() {
    const g = fg;
    if (!g) return;
    const spot = standSpot({
      bot: ctx.botRect, w: g.node.offsetWidth || 270, h: g.node.offsetHeight || 260,
      viewWidth: ctx.viewWidth ?? 0, viewHeight: ctx.viewHeight ?? 0,
      mid: ctx.primaryCentre?.() ?? (ctx.viewWidth ?? 0) / 2, away: away() || !!ctx.pet?.hidden,
    });
    g.node.style.left = `${Math.round(spot.left)}px`;
    g.node.style.top = `${Math.round(spot.top)}px`;
  }

  // Until the person touches the board the bot plays our moves; after that only when they idle.
  function planAuto() {
    const g = fg;
    if (!g || g.over || g.turn !== YOU) return;
    if (g.auto) { timers.clearTimeout(g.auto); g.timers.delete(g.auto); }
    const wait = g.touched ? MATCH.idle : MATCH.autoMin + ctx.random() * (MATCH.autoMax - MATCH.autoMin);
    g.auto = fourLater(wait, () => {
      g.auto = null;
      if (g.over || g.turn !== YOU) return;
      const c = chooseColumn(g.grid, YOU, ctx.random);
      if (c >= 0) play(c, YOU);
    });
  }

  function personMove(c) {
    const g = fg;
    if (!g || g.over || g.turn !== YOU || !isOpen(g.grid, c)) return;
    if (!g.touched) {
      g.touched = true;
      tell(pick(MATCH_LINES.joined), 3, MATCH_LINES.joinedAway);
    }
    play(c, YOU);
  }

  function play(c, who) {
    const g = fg;
    const r = drop(g.grid, c, who);
    if (r < 0) return;
    g.count += 1;
    const cell = g.cols[c].children[ROWS - 1 - r];
    cell.className = `${who === YOU ? 'you' : 'them'} drop`;
    cell.style.setProperty('--fall', `${(6 - r) * -54}px`);
    if (who === YOU) send({ t: 'four', s: 'move', c, n: g.count });
    const cells = winCells(g.grid, c, r);
    if (cells) finishFour({ who, cells });
    else if (isFull(g.grid)) finishFour({ who: 0, cells: [] });
    else g.turn = -who;
    drawTurn();
    placeFour();
    planAuto();
  }

  function finishFour(over) {
    const g = fg;
    g.over = over;
    for (const [c, r] of over.cells) g.cols[c].children[ROWS - 1 - r]?.classList.add('win');
    try { ctx.cond?.did?.('game', { id: g.friend, name: g.name }); } catch { /* best effort */ }
    moment(`four:${g.kind}`, `${botName()} played four in a row with ${g.name}`);
    bond(g.friend, 'four', g.kind);
    const line = over.who === YOU ? pick(MATCH_LINES.weWon(g.name)) : over.who === BOT ? pick(MATCH_LINES.theyWon(g.name)) : MATCH_LINES.fourDraw;
    tell(line, 3.5);
    if (hooks.visitorPet()) {
      const answer = pick(over.who === BOT ? MATCH_LINES.visitorWon : MATCH_LINES.visitorLost);
      fourLater(MATCH.visitorAnswer, () => hooks.visitorSay(answer, 3));
    }
    fourLater(MATCH.endClose, () => closeFour(false));
  }

  function closeFour(sendQuit) {
    const g = fg;
    if (!g) return;
    if (sendQuit && !g.over) send({ t: 'four', s: 'quit' });
    for (const id of g.timers) { timers.clearTimeout(id); timers.clearInterval(id); }
    g.node.remove();
    fg = null;
  }

  /** Ends the four game: "gone" (the friend went) closes it without a word; "here" tells them. */
  function endFour(how = 'gone') {
    closeFour(how === 'here');
  }

  return {
    askBattle, askFour, onBattle, onFour, endBattle, endFour, dropInvites, busy, board, invited, battleInvited,
    choose, personMove,
    state: () => ({
      battle: bt ? { friend: bt.friend, round: bt.round, you: bt.you, them: bt.them, done: bt.done } : null,
      four: fg ? { friend: fg.friend, grid: fg.grid.map((col) => col.slice()), turn: fg.turn, count: fg.count, over: fg.over, touched: fg.touched } : null,
      invites: { battle: invites.battle?.id ?? null, four: invites.four?.id ?? null, asked: asked ? { kind: asked.kind, id: asked.id } : null },
    }),
  };
}
