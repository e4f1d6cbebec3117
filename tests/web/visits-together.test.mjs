// The whole visit between two pages on the fake relay, with the real visitors and the real visit
// play on both sides: A knocks, B lets in, A's bot goes away and B's visitor arrives, rests and
// starts playing; B's room scene reaches A's away bar; "come home" typed on A ends the visit on
// both sides. The visitor's body is the real second bot (three in node, no drawing).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Group } from 'three';
import { pair, until, withRelay } from './support/friendPages.mjs';
import { joinVisits } from './support/visitPages.mjs';
import { createVisitors } from '../../web/js/friends/visitors.js';

function join(ctx, name, kind) {
  joinVisits(ctx, name, kind, {
    world: new Group(), visiting: null, makeBubble: () => ({ node: { remove() {} }, t: 0 }), setBubble: () => {},
  });
  createVisitors(ctx);
  ctx.visit.take();
}

/** Moves both pages' clocks and bots on by ms, in frames, giving the sockets a turn now and then. */
async function run(pages, ms) {
  for (let t = 0; t < ms; t += 100) {
    for (const c of pages) {
      c.fake.clock.advance(100);
      for (const pet of [c.pet, c.visitor?.pet]) pet?.update?.(0.1, c.clock.now() / 1000);
      c.visitorStep?.();
    }
    if (t % 500 === 0) await new Promise((r) => { setTimeout(r, 2); });
  }
}

test('a whole visit over the relay: knock, let in, play, the scene away, "come home" on both sides', async () => {
  await withRelay(async (relay, make) => {
    const { a, b, aid, bid } = await pair(relay, make);
    join(a, 'Dez', 'pip');
    join(b, 'Zippy', 'zap');

    assert.equal(a.visit.visitFriend(bid), true);
    await until(() => b.ui.querySelector('.card.knock'), "B's knock card");
    [...b.ui.querySelectorAll('.card.knock button')].find((n) => n.textContent === 'Let in').click();
    await until(() => a.visiting?.id === bid, "A's bot going over");
    assert.equal(b.visitor?.id, aid);
    assert.equal(a.visit.active, true);
    assert.equal(b.visit.active, true);

    // B's visitor walks in, rests and starts its play loop; A's bot walks off and the away bar shows.
    await run([a, b], 12000);
    assert.equal(b.visitor?.arrived, true, 'the visitor arrived');
    await until(async () => {
      await run([a, b], 1000);
      return Object.keys(b.visitor?.funs ?? {}).length > 0;
    }, 'a first fun');
    await until(async () => { await run([a, b], 500); return a.ui.querySelector('.pill.away'); }, "A's away bar");
    // B sends its room scene every 2.5 s; A's bar shows the friend's room.
    await until(async () => { await run([a, b], 500); return a.ui.querySelector('.pill.away .watch')?.hidden === false; }, "the friend's room in A's bar");

    // "come home" on A's side sends "leave": B's visitor says goodbye and walks off, A comes home.
    a.visitChat('come home please');
    await until(async () => { await run([a, b], 500); return !b.visitor; }, "B's visitor gone");
    await run([a, b], 5000);
    assert.equal(a.visiting, null);
    assert.equal(a.ui.querySelector('.pill.away'), null);
    assert.equal(a.visit.active, false);
    assert.equal(b.visit.active, false);
  });
});
