// Deliveries on the fakes, with the room's made objects and the presents as the real peers: one at
// a time when it is quiet, `run` whatever fails, a friend's present with its question, and a made
// object offered, put in the box or offered once more.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DELIVERY, DELIVERY_LINES, createDeliveries, quietNow } from '../../web/js/play/deliveries.js';
import { createPresents } from '../../web/js/play/presents.js';
import { createClay } from '../../web/js/room/clay.js';
import { CLAY_TEXTS } from '../../web/js/room/clay-rules.js';
import { readyObjects } from '../../web/js/objects/recipe.js';
import { roomOnFakes, settle } from './support/room-errands.mjs';

const GROWN = { plant: { d: Array.from({ length: 8 }, (_, i) => `2026-04-0${i + 1}`) } };

function page() {
  const record = { v: 1, at: 0, it: { 'o:plant': { k: 'obj', o: 'plant', t: 1 } }, lay: { desk: {}, phone: {} }, gr: GROWN, lk: {}, bk: {}, mk: {}, dv: {} };
  const s = roomOnFakes({ start: Date.UTC(2026, 3, 11, 9), initial: { 'quorins.room': JSON.stringify(record), 'quorins.roomBoxIn': 'yes' } });
  const { ctx } = s;
  Object.assign(ctx, { viewWidth: 1600, viewHeight: 1000, botRect: { x: 260, y: 800, w: 80, h: 200 } });
  s.asked = [];
  s.answers = [];
  ctx.botAsk = async (text, choices) => { s.asked.push([text, choices]); return s.answers.length ? s.answers.shift() : null; };
  createClay(ctx, s.room, {});
  s.ready();
  s.toys = createPresents(ctx);
  s.deliveries = createDeliveries(ctx);
  // The pet's track: lowest and highest x.
  s.minX = Infinity;
  s.maxX = -Infinity;
  ctx.timers.setInterval(() => { s.minX = Math.min(s.minX, ctx.pet.x); s.maxX = Math.max(s.maxX, ctx.pet.x); }, 20);
  s.run = async (ms) => { for (let t = 0; t < ms; t += 100) { ctx.fake.clock.advance(100); await settle(); } };
  return s;
}

test('a delivery that arrives while a card is open waits until the card is closed, then the bot fetches it', async () => {
  const s = page();
  const ran = [];
  s.ctx.cards.openCard('update');
  s.deliveries.bring({ kind: 'parcel', leaving: 'Your file came. Be right back.', run: () => ran.push('run') });
  await s.run(20000);
  assert.deepEqual(ran, []);
  assert.equal(s.deliveries.busy, false);
  assert.ok(!s.said.includes('Your file came. Be right back.'));
  s.ctx.cards.closeCard();
  await s.run(1600);
  assert.equal(s.said.at(-1), 'Your file came. Be right back.');
  assert.equal(s.deliveries.busy, true);
  await s.run(8000);
  assert.deepEqual(ran, ['run']);
  const left = s.minX < 0;
  assert.ok(left || s.maxX > 1600, 'walked off the screen');
  assert.equal(s.ctx.pet.x, left ? DELIVERY.backIn : 1600 - DELIVERY.backIn, 'came back 170 px in from that side');
  assert.equal(s.deliveries.busy, false);
  assert.equal(s.ctx.ui.querySelector('.held-thing'), null, 'the thing goes at the end');
});

const classed = (names) => ({ classList: { contains: (c) => names.split(' ').includes(c) } });

test('quiet means no card, ring, game, visit, drag or question waiting, the chat only for a delivery that comes even in chat', () => {
  const s = page();
  const { ctx } = s;
  assert.equal(quietNow(ctx), true);
  const cases = [
    [() => { ctx.chat = { isOpen: () => true }; }, false, true],
    [() => { ctx.ring = { isOpen: () => true }; }, false, false],
    [() => { ctx.visitor = {}; }, false, false],
    [() => { ctx.pointer = { held: true }; }, false, false],
    [() => { ctx.pet.mode = 'sleep'; }, true, true],
    [() => { ctx.pet.mode = 'hang'; }, false, false],
    [() => { ctx.edge = 'left'; }, false, false],
    [() => { ctx.bubble = { node: classed('bubble asking') }; }, false, false],
    [() => { ctx.bubble = { node: classed('bubble asking hide') }; }, true, true],
  ];
  for (const [make, plain, inChat] of cases) {
    const keep = { chat: ctx.chat, ring: ctx.ring, visitor: ctx.visitor, pointer: ctx.pointer, mode: ctx.pet.mode, edge: ctx.edge, bubble: ctx.bubble };
    make();
    assert.deepEqual([quietNow(ctx), quietNow(ctx, true)], [plain, inChat], make.toString());
    Object.assign(ctx, { chat: keep.chat, ring: keep.ring, visitor: keep.visitor, pointer: keep.pointer, edge: keep.edge, bubble: keep.bubble });
    ctx.pet.mode = keep.mode;
  }
});

test('run is done whatever fails on the way: a failing run, the bot dragged off its walk; the next one follows', async () => {
  const s = page();
  const order = [];
  const errors = [];
  Object.defineProperty(s.ctx.win, 'console', { value: { error: (e) => errors.push(e.message) }, configurable: true });
  s.deliveries.bring({ kind: 'parcel', run: () => { order.push('first'); throw new Error('broken'); } });
  s.deliveries.bring({ kind: 'present', run: () => order.push('second') });
  assert.equal(s.deliveries.queued(), 1, 'one at a time');
  await s.run(20000);
  assert.deepEqual(order, ['first', 'second']);
  assert.deepEqual(errors, ['broken'], 'the failure is logged, not lost');
  assert.equal(s.said.filter((l) => DELIVERY_LINES.leaving.includes(l)).length, 2);

  s.deliveries.bring({ kind: 'parcel', run: () => order.push('dragged') });
  await s.run(1000);
  s.ctx.pet.mode = 'drag';
  await s.run(500);
  assert.deepEqual(order.at(-1), 'dragged');
  assert.equal(s.ctx.pet.carrying, false);
  assert.equal(s.deliveries.busy, false);
});

test("a friend's present: set down beside the bot and asked about; Later leaves it there, Open it opens it", async () => {
  for (const [answer, question] of [['Later', null], ['Open it', 'Ana left you a hat. Open it?']]) {
    const s = page();
    const opened = [];
    s.answers.push(answer);
    s.toys.present('Ana', () => opened.push(1), question);
    await s.run(12000);
    assert.deepEqual(s.asked, [[question ?? 'Ana sent you something! Want me to open it?', ['Open it', 'Later']]]);
    const left = s.toys.list();
    assert.equal(left.length, 1);
    if (answer === 'Later') {
      assert.equal(s.said.at(-1), "Okay. It's right here when you want it.");
      assert.equal(left[0].opening, 0);
      assert.deepEqual(opened, []);
    } else {
      assert.ok(left[0].opening > 0);
      assert.deepEqual(opened, [1], 'its own opening');
    }
  }
});

test('a made object is brought wrapped and held up while asked; Not now puts it in the box, no answer offers it once more 10 minutes later', async () => {
  const s = page();
  const id = s.room.clayAdd({ ...readyObjects.weather, name: 'Rain sign' }, { by: 'an AI helper' });
  let held = null;
  s.ctx.botAsk = async (text, choices) => {
    held = s.ctx.ui.querySelector('.held-thing');
    s.asked.push([text, choices]);
    return s.answers.length ? s.answers.shift() : null;
  };
  s.answers.push(null, null);
  assert.equal(s.deliveries.offerMade(id), true);
  assert.equal(s.deliveries.offerMade(id), false, 'already on its way');
  await s.run(12000);
  assert.equal(s.said[0], 'An AI helper made you something. Be right back.');
  assert.ok(held?.classList.contains('shown') && held.classList.contains('clay'), 'held beside the bot, unwrapped');
  assert.equal(held.querySelector('img')?.getAttribute('src')?.startsWith('data:image/svg+xml'), true);
  assert.equal(s.asked.length, 1);
  assert.deepEqual(s.room.clayWaiting(), [id], 'still waiting');
  await s.run(10 * 60000);
  assert.equal(s.asked.length, 2, 'offered once more');
  assert.deepEqual(s.room.clayWaiting(), [], 'then put in the box');
  assert.equal(s.room.clayHas(id), true);
  await s.run(20 * 60000);
  assert.equal(s.asked.length, 2, 'not again');

  const t = page();
  const other = t.room.clayAdd({ ...readyObjects.weather, name: 'Sun sign' }, { by: 'claude' });
  t.answers.push('Not now');
  t.deliveries.offerMade(other);
  await t.run(12000);
  assert.equal(t.said[0], 'Claude made you something. Be right back.');
  assert.deepEqual(t.asked[0][1], ['Put it up', 'Not now']);
  assert.equal(t.said.at(-1), CLAY_TEXTS.inBox);
  assert.deepEqual(t.room.clayWaiting(), []);
  assert.equal(t.room.clayOut(other), false);
  assert.equal(t.deliveries.offerMade('m:none'), false);
});

test('show holds a picture beside the bot while the work runs and answers what the work answers', async () => {
  const s = page();
  let during = null;
  const answer = await s.deliveries.show('data:image/png;base64,AAAA', async () => {
    during = s.ctx.ui.querySelector('.held-thing.shown img')?.getAttribute('src');
    return 'Put it up';
  });
  assert.equal(answer, 'Put it up');
  assert.equal(during, 'data:image/png;base64,AAAA');
  assert.equal(s.ctx.ui.querySelector('.held-thing'), null);
  await s.deliveries.show('javascript:alert(1)', async () => {
    assert.equal(s.ctx.ui.querySelector('.held-thing img'), null, 'only pictures');
  });
});
