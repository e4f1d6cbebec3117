// Rock-paper-scissors with the visit's friend: the remote match on rps.js's card "battle", rounds of
// 10 s as there, this bot's side the person's, the friend's side their bot. Each pick goes to
// the friend as {t: "battle", s: "pick", r, m}; theirs counts for the round running or the next.
//
// createFriendBattle(ctx, kit) -> {askBattle(id), onBattle(m), endBattle(how), choose(move),
// running(), state()}; kit is visit-match.js's. While a match runs ctx.battle holds it. It reads
// ctx: cards, el, svg, bot, cond, random, timers.
import {
  MOVES, RPS_LINES, anyMove, matchResult, openBattleCard, openSleepyCard, outcome, showEnd, showPump, showRound,
  showThrows, showTimeLeft, tooSleepy,
} from './rps.js';
import { MATCH, MATCH_LINES, battlePickOk } from './visit-match.js';

export function createFriendBattle(ctx, kit) {
  const { timers } = ctx;
  const { hooks, pick, botName, send, tell, petDo, myPet, bond, moment, invites, invite, takeInvite, askCard, asked } = kit;
  let bt = null; // the match

  function askBattle(id) {
    const p = hooks.peer();
    if (!p || p.id !== id || p.site || ctx.battle || bt || invites.battle) return false;
    if (tooSleepy(ctx)) {
      openSleepyCard(ctx, botName(), { play: () => sendBattleAsk(p), nap: () => petDo(myPet(), (pet) => pet.do('sleep')) });
      tell(RPS_LINES.nap, 3);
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
        bt.theirPicks[m.r] = m.m;
        if (m.r === bt.round && bt.myPicks[bt.round]) revealSoon();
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

  // This bot plays the person's side, in its colour; the friend's bot the other.
  const sides = (m) => [{ colour: ctx.bot?.body }, { colour: m.colour }];

  function startBattle(p) {
    if (bt) return;
    const parts = openBattleCard(ctx, { title: `${botName()} vs ${p.name}`, sides: sides(p), choose });
    bt = { ...parts, friend: p.id, name: p.name, kind: p.kind, colour: p.colour, round: 0, you: 0, them: 0, myPicks: {}, theirPicks: {}, done: null, timers: new Set() };
    ctx.battle = bt;
    const mine = bt;
    ctx.cards.beforeClose?.('battle', () => { if (bt === mine) endBattle('here', false); });
    round();
  }

  function round() {
    const m = bt;
    m.round += 1;
    m.left = MATCH.round;
    showRound(m);
    petDo(myPet(), (pet) => pet.rpsReady?.());
    petDo(hooks.visitorPet(), (pet) => pet.rpsReady?.());
    m.tick = timers.setInterval(() => {
      if (bt !== m) return;
      m.left -= MATCH.tick;
      showTimeLeft(m, m.left, MATCH.round);
      if (m.left <= 0 && !m.myPicks[m.round]) choose(anyMove(ctx.random));
      // The friend's pick should have come long ago: 10 s past the end of the round they are gone.
      if (m.left <= MATCH.round - MATCH.gone && !m.theirPicks[m.round]) endBattle('gone');
    }, MATCH.tick);
    m.timers.add(m.tick);
  }

  function choose(move) {
    const m = bt;
    if (!m || m.done || m.myPicks[m.round] || !MOVES.includes(move)) return;
    m.myPicks[m.round] = move;
    m.moves.hidden = true;
    send({ t: 'battle', s: 'pick', r: m.round, m: move });
    petDo(myPet(), (pet) => pet.rpsPump?.());
    if (m.theirPicks[m.round]) revealSoon();
  }

  function revealSoon() {
    const m = bt;
    if (!m || m.revealing === m.round) return;
    m.revealing = m.round;
    timers.clearInterval(m.tick);
    m.timers.delete(m.tick);
    showPump(m);
    later(m, MATCH.reveal, () => reveal(m));
  }

  function reveal(m) {
    const mineMove = m.myPicks[m.round];
    const theirMove = m.theirPicks[m.round];
    const r = outcome(mineMove, theirMove);
    if (r > 0) m.you += 1;
    if (r < 0) m.them += 1;
    showThrows(ctx, m, mineMove, theirMove, [m.you, m.them]);
    petDo(myPet(), (pet) => pet.rpsThrow?.(mineMove));
    petDo(hooks.visitorPet(), (pet) => pet.rpsThrow?.(theirMove));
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
    showEnd(ctx, m, {
      sides: sides(m), result,
      line: result === 'y' ? MATCH_LINES.botWins(botName()) : result === 'b' ? MATCH_LINES.friendWins(m.name) : MATCH_LINES.draw,
      rematch: () => { const id = m.friend; stopBattle(); askBattle(id); },
      done: () => stopBattle(),
    });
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
