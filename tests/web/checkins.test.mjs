// The start's timers: the sign-in suggestion, the backup check-in after a sleep, starting at
// login, the pins window's taps; armed by the start's steps with their delays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { START_STEPS, START_DELAYS } from '../../web/js/start/start.js';
import { syncPins, signInNudge } from '../../web/js/start/checkins.js';
import { createCards } from '../../web/js/ui/cards.js';

const stepOf = (n) => START_STEPS.find((s) => s.n === n);
const MIN = 60000;

function page({ label = 'main', initial = {} } = {}) {
  const ctx = makeCtx({ label, initial });
  ctx.appVersion = '0.9.26';
  ctx.fetch = async () => { throw new Error('offline'); };
  createCards(ctx);
  return ctx;
}

test('start at login 20 s after start unless "off"; main window only', () => {
  for (const [label, v, calls] of [['main', null, 1], ['main', 'on', 1], ['main', 'off', 0], ['p2', null, 0]]) {
    const ctx = page({ label, initial: v ? { [label === 'main' ? 'quorins.startWin' : 'quorins.p2.startWin']: v } : {} });
    stepOf(26).run(ctx);
    ctx.fake.clock.advance(START_DELAYS.startAtLogin - 1);
    assert.equal(ctx.fake.invoke.named('start_with_windows').length, 0);
    ctx.fake.clock.advance(1);
    assert.deepEqual(ctx.fake.invoke.named('start_with_windows'), Array(calls).fill({ on: true }), `${label} ${v}`);
  }
});

test('backup check-in at 60 s; a 6-minute sleep checks in once more, a 4-minute one does not', () => {
  const ctx = page();
  const sent = [];
  ctx.friends = { ready: true, self: (m) => { sent.push(m); } };
  stepOf(26).run(ctx);
  ctx.fake.clock.advance(60000);
  assert.deepEqual(sent, [{ kind: 'bkAsk' }]);
  // a sleep: the wall clock jumps while the timers stand still
  const sleep = (ms) => { const now = ctx.clock.now; ctx.clock.now = () => now() + ms; };
  sleep(4 * MIN);
  ctx.fake.clock.advance(60000 + 30000);
  assert.equal(sent.length, 1, 'after 4 minutes: none');
  sleep(6 * MIN);
  ctx.fake.clock.advance(30000); // the next tick sees the gap
  ctx.fake.clock.advance(29999);
  assert.equal(sent.length, 1);
  ctx.fake.clock.advance(1);
  assert.equal(sent.length, 2, 'after 6 minutes: one, 30 s after waking');
  ctx.fake.clock.advance(5 * MIN);
  assert.equal(sent.length, 2);
  ctx.friends.ready = false;
  sleep(10 * MIN);
  ctx.fake.clock.advance(2 * MIN);
  assert.equal(sent.length, 2, 'relay not ready: skipped');
});

test('sign-in suggestion: once from day 3, never at day 2, later while busy', () => {
  let ctx = page();
  ctx.cond = { days: 2 };
  stepOf(26).run(ctx);
  ctx.fake.clock.advance(START_DELAYS.nudge);
  ctx.cond.days = 3;
  ctx.fake.clock.advance(2 * START_DELAYS.nudge);
  assert.equal(ctx.ui.querySelector('.card.nudge'), null, 'day 2 at 20 minutes: not this page\'s life');

  ctx = page();
  ctx.cond = { days: 3 };
  ctx.cards.openCard('settings');
  stepOf(26).run(ctx);
  ctx.fake.clock.advance(START_DELAYS.nudge);
  assert.equal(ctx.cards.kind(), 'settings');
  ctx.cards.closeCard();
  ctx.fake.clock.advance(START_DELAYS.nudgeBusy);
  const c = ctx.ui.querySelector('.card.nudge');
  assert.match(c.textContent, /We've had 3 days together!/);
  assert.equal(ctx.store.get('nudged'), 'yes');
  ctx.cards.closeCard();
  assert.equal(signInNudge(ctx, { retry: 1 }), 'stop', 'never again');
  ctx.store.remove('nudged');
  ctx.cloud = { signedIn: true };
  assert.equal(signInNudge(ctx, { retry: 1 }), 'stop');
});

test('pin tap with ontop "behind": raised, the tap goes through, lowered once nothing holds it', async () => {
  const ctx = page({ initial: { 'quorins.ontop': 'behind' } });
  const taps = [];
  ctx.room = { tapFront: (id) => { taps.push(['room', id]); ctx.cards.openCard('photo'); }, syncFront: (f) => taps.push(['sync', f]) };
  ctx.desk = { focusPaper: (id) => taps.push(['paper', id]) };
  syncPins(ctx);
  await new Promise((r) => setTimeout(r, 0));
  ctx.fake.fire('pins-ready');
  ctx.fake.fire('pin-tap', 'lamp-1');
  assert.deepEqual(ctx.fake.invoke.named('set_on_top'), [{ on: true }]);
  ctx.fake.clock.advance(2100);
  assert.equal(ctx.fake.invoke.named('set_on_top').length, 1, 'stays in front while the card is open');
  ctx.cards.closeCard();
  ctx.fake.clock.advance(700);
  assert.deepEqual(ctx.fake.invoke.named('set_on_top').at(-1), { on: false });
  ctx.fake.fire('pin-tap', 'paper:n7');
  ctx.fake.fire('pin-tap', { id: 5 });
  assert.deepEqual(taps, [['sync', true], ['room', 'lamp-1'], ['paper', 'n7'], ['room', '']]);
  // changed to "always" meanwhile: raised, not lowered
  ctx.cards.closeCard();
  ctx.store.set('ontop', 'always');
  const n = ctx.fake.invoke.named('set_on_top').length;
  ctx.fake.clock.advance(5000);
  assert.equal(ctx.fake.invoke.named('set_on_top').length, n);
});

test('pin tap with ontop absent never calls set_on_top', async () => {
  const ctx = page();
  ctx.room = { tapFront() {} };
  syncPins(ctx);
  await new Promise((r) => setTimeout(r, 0));
  ctx.fake.fire('pin-tap', 'x');
  ctx.fake.clock.advance(5000);
  assert.equal(ctx.fake.invoke.named('set_on_top').length, 0);
});

test('a person window arms no update check, backup check-in or start at login', () => {
  const ctx = page({ label: 'p3' });
  ctx.friends = { ready: true, self: () => { throw new Error('not here'); } };
  stepOf(26).run(ctx);
  ctx.fake.clock.advance(7 * 3600000);
  assert.equal(ctx.checkUpdate, undefined);
  assert.equal(ctx.fake.invoke.calls.length, 0);
});
