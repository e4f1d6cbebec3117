// Rock-paper-scissors with the visit's friend: the remote match on the card "battle", rounds of
// 10 s as in rps.js, this bot's side the person's, the friend's side their bot. Each pick goes to
// the friend as {t: "battle", s: "pick", r, m}; theirs counts for the round running or the next.
//
// createFriendBattle(ctx, kit) -> {askBattle(id), onBattle(m), endBattle(how), choose(move),
// running(), state()}; kit is visit-match.js's. While a match runs ctx.battle holds it. It reads
// ctx: cards, el, bot, cond, random, timers.
import { MOVES, MOVE_NAMES, matchResult, outcome } from './rps.js';
import { MATCH, MATCH_LINES, battlePickOk } from './visit-match.js';

export function createFriendBattle(ctx, kit) {
  const { timers } = ctx;
  const { hooks, pick, botName, send, tell, petDo, myPet, bond, moment, invites, invite, takeInvite, askCard, asked } = kit;
  let bt = null; // the match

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
        if (ctx.battle || bt || asked()) { send({ t: 'battle', s: 'no' }); return; }
        tell(MATCH_LINES.battleOoh, 2.5, MATCH_LINES.battleCard(p.name));
        askCard('battle', p, MATCH_LINES.battleCard(p.name), "Let's go", (yes) => {
          if (yes && hooks.peer()?.id === p.id && !ctx.battle && !bt && send({ t: 'battle', s: 'yes' })) startBattle(p);
          else send({ t: 'battle', s: 'no' });
        }, MATCH.battleCard);
        return;
      case 'yes': {
        if (!takeInvite('battle', p.id)) return;
        if (ctx.battle || bt || ctx.playing?.()) { send({ t: 'battle', s: 'quit' }); return; }
        startBattle(p);
        return;
      }
      case 'no': {
        if (!takeInvite('battle', p.id)) return;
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
    for (const [hand, won] of [[m.handMine, r > 0], [m.handTheirs, r < 0]]) {
      hand.classList.toggle('win', won);
      hand.classList.toggle('lose', r !== 0 && !won);
      hand.classList.toggle('tie', r === 0);
    }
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

  return {
    askBattle, onBattle, endBattle, choose,
    running: () => !!bt,
    state: () => (bt ? { friend: bt.friend, round: bt.round, you: bt.you, them: bt.them, done: bt.done } : null),
  };
}
