// Rock-paper-scissors and four in a row with the friend of the current visit, over the relay's
// "battle" and "four" kinds: the match (visit-battle.js) and the board (visit-four.js) on the
// shared invitations and rules of visit-match.js.
//
// createVisitGames(ctx, hooks) -> {askBattle(id), askFour(id, {byBot}), onBattle(m), onFour(m),
// endBattle(how), endFour(how), dropInvites(), busy(), board(), invited(), battleInvited(),
// choose(move), personMove(c), state()}. hooks: peer() -> {id, name, kind, site, colour} of the
// visit (null without one), away(), pillSay(text), visitorSay(text, secs), visitorPet().
import { createFriendBattle } from './visit-battle.js';
import { createFriendFour } from './visit-four.js';
import { createMatchKit } from './visit-match.js';

export { MATCH, MATCH_LINES, battlePickOk, fourMoveOk } from './visit-match.js';

export function createVisitGames(ctx, hooks) {
  const kit = createMatchKit(ctx, hooks);
  // Filled below: each game asks whether the other runs.
  let battle = null;
  let four = null;
  kit.gameOn = () => !!(battle?.running() || four?.running() || ctx.battle || ctx.playing?.());
  kit.busy = () => kit.gameOn() || kit.invited();
  battle = createFriendBattle(ctx, kit);
  four = createFriendFour(ctx, kit);
  return {
    askBattle: battle.askBattle,
    askFour: four.askFour,
    onBattle: battle.onBattle,
    onFour: four.onFour,
    endBattle: battle.endBattle,
    endFour: four.endFour,
    dropInvites: kit.dropInvites,
    busy: kit.busy,
    board: four.running,
    invited: kit.invited,
    battleInvited: kit.battleInvited,
    choose: battle.choose,
    personMove: four.personMove,
    state: () => ({
      battle: battle.state(),
      four: four.state(),
      invites: { battle: kit.invites.battle?.id ?? null, four: kit.invites.four?.id ?? null, asked: kit.asked() ? { kind: kit.asked().kind, id: kit.asked().id } : null },
    }),
  };
}
