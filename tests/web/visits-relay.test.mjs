// Two pages on the fake relay: one bot visits the other and the two play four in a row over the
// relay's "four" kind, each side's moves played by its bot (nobody touches either board).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeModel } from './support/fakes.mjs';
import { pair, until, withRelay } from './support/friendPages.mjs';
import { joinVisits } from './support/visitPages.mjs';
import { Pet } from '../../web/js/bot/pet.js';
import { MATCH_LINES } from '../../web/js/play/visit-games.js';

const join = (ctx, name, kind) => joinVisits(ctx, name, kind, { visit: { showTurn: () => false } });

test('two pages on the relay play four in a row to the end, each board the mirror of the other', async () => {
  await withRelay(async (relay, make) => {
    const { a, b, aid, bid } = await pair(relay, make);
    join(a, 'Dez', 'pip');
    join(b, 'Zippy', 'zap');
    let answered = false;
    a.friends.take('answer', () => { answered = true; });
    a.friends.send({ t: 'visit', to: bid });
    b.friends.send({ t: 'answer', to: aid, yes: true });
    await until(() => answered, 'the answer');
    // a's bot went over; b has it as its visitor.
    a.visitPlay.goVisit(bid);
    const pet = new Pet(fakeModel({ kind: 'pip' }), { x: 800, ctx: b });
    b.visitor = { id: aid, bot: 'pip', name: 'Dez', wear: {}, pet, leaving: false, say: () => {} };

    assert.equal(a.visitPlay.askFour(bid), true);
    await until(() => b.cards.kind?.() === 'ask', "b's invitation card");
    b.cards.node.querySelector('button:not(.no):not(.close)').click();
    await until(() => a.visitPlay.games.state().four, "a's board");
    const board = (ctx) => ctx.visitPlay.games.state().four;
    for (let i = 0; i < 400 && !(board(a)?.over && board(b)?.over); i++) {
      a.fake.clock.advance(200);
      b.fake.clock.advance(200);
      await new Promise((r) => { setTimeout(r, 5); });
    }
    const ga = board(a);
    const gb = board(b);
    assert.ok(ga.over && gb.over, 'both games ended');
    assert.equal(ga.count, gb.count);
    assert.deepEqual(ga.grid, gb.grid.map((col) => col.map((v) => -v)), 'the same board, colours swapped');
    assert.equal(ga.over.who, -gb.over.who, 'one winner for both');
    const lines = (ctx) => [...MATCH_LINES.weWon('Zippy'), ...MATCH_LINES.weWon('Dez'), ...MATCH_LINES.theyWon('Zippy'), ...MATCH_LINES.theyWon('Dez'), MATCH_LINES.fourDraw]
      .filter((l) => ctx.said.includes(l) || ctx.ui.querySelector('.pill.away .line')?.textContent === l);
    assert.equal(lines(b).length, 1, 'the host said how it went');
  });
});
