// Four in a row with the visit's friend: the remote board on four.js's stand, the inviter
// first, our pieces yellow and theirs in their bot's colour. Until the person touches the board
// the bot plays our moves; the friend's moves count only as fourMoveOk allows.
//
// createFriendFour(ctx, kit) -> {askFour(id, {byBot}), onFour(m), endFour(how), personMove(c),
// running(), state()}; kit is visit-match.js's. It reads ctx: el, ui, chat, pet, cond, botRect,
// viewWidth, viewHeight, primaryCentre, random, timers.
import { BOT, YOU, buildStand, chooseColumn, drawPiece, emptyGrid, enableColumns, isOpen, markWin, placeStand, playInto } from './four.js';
import { MATCH, MATCH_LINES, fourMoveOk } from './visit-match.js';

export function createFriendFour(ctx, kit) {
  const { timers } = ctx;
  const { hooks, pick, botName, away, send, tell, bond, moment, invite, takeInvite, askCard, busy, gameOn } = kit;
  let fg = null; // the game

  function askFour(id, { byBot = false } = {}) {
    const p = hooks.peer();
    if (!p || p.id !== id || p.site) return false;
    if (busy()) return false;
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
        if (busy()) { send({ t: 'four', s: 'no' }); return; }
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
        if (!takeInvite('four', p.id)) return;
        if (gameOn()) { send({ t: 'four', s: 'quit' }); return; }
        startFour(p, true);
        return;
      }
      case 'no': {
        if (!takeInvite('four', p.id)) return;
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

  function startFour(p, usFirst) {
    if (fg) return;
    ctx.chat?.close?.();
    const stand = buildStand(ctx, { colour: p.colour, remote: true, onColumn: personMove, onClose: () => closeFour(true) });
    fg = {
      ...stand, friend: p.id, name: p.name, kind: p.kind, grid: emptyGrid(), turn: usFirst ? YOU : BOT, count: 0,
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
    enableColumns(g.cols, g.grid, !g.over && g.turn === YOU);
  }

  function placeFour() {
    if (fg) placeStand(ctx, fg.node, away());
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
    const done = playInto(g.grid, c, who);
    if (!done) return;
    g.count += 1;
    drawPiece(g.cols, c, done.r, who, true);
    if (who === YOU) send({ t: 'four', s: 'move', c, n: g.count });
    if (done.over) finishFour(done.over);
    else g.turn = -who;
    drawTurn();
    placeFour();
    planAuto();
  }

  function finishFour(over) {
    const g = fg;
    g.over = over;
    markWin(g.cols, over.cells);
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
    askFour, onFour, endFour, personMove,
    running: () => !!fg,
    state: () => (fg ? { friend: fg.friend, grid: fg.grid.map((col) => col.slice()), turn: fg.turn, count: fg.count, over: fg.over, touched: fg.touched } : null),
  };
}
