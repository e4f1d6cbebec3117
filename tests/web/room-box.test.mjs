// The box and arrivals: what comes out when, the offers, the chat phrases and the lines, then the
// box in a started page: the first fetch, bringing out and putting away by chat, and an arrival
// while the page is hidden.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  BOX_LINES, arrivalLines, awayLine, boxCount, boxLabel, dayOf, nextUnlock, offerDue, reachFor, readTalk,
} from '../../web/js/room/box.js';
import { emptyRoom } from '../../web/js/room/record.js';
import { LINES } from '../../web/js/room/room.js';
import { started } from './support/started.mjs';
import { settle, until } from './support/room-errands.mjs';

const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);
const DAY = 86400000;
const day = (t) => dayOf(t);
const dates = (n) => Array.from({ length: n }, (_, i) => `2025-12-${String(i + 1).padStart(2, '0')}`);

function roomWith({ plant = 0, stars = 0, it = {} } = {}) {
  const r = emptyRoom();
  if (plant) r.gr.plant = { d: dates(plant) };
  if (stars) r.gr.stars = { d: dates(stars) };
  r.it = it;
  return r;
}

test('things come out in the schedule\'s order: the plant by the room\'s age, one a day, then by growth days', () => {
  const has = (r) => (k) => !!r.it[k === 'game' ? 'g:ball' : `o:${k}`];
  const today = day(T0);
  const cases = [
    // [what, room, age in ms, expected]
    ['a new room, under 5 minutes', roomWith(), 299_000, null],
    ['a new room at 5 minutes', roomWith(), 300_000, 'plant'],
    ['a growth day, at 90 s', roomWith({ plant: 1 }), 90_000, 'plant'],
    ['a growth day, at 89 s: nothing yet, the camera waits for the plant', roomWith({ plant: 1 }), 89_000, null],
    ['the plant came out today: nothing more today', roomWith({ plant: 1, it: { 'o:plant': { k: 'obj', o: 'plant', t: T0 - 1000 } } }), DAY, null],
    ['the plant came yesterday: the camera', roomWith({ plant: 1, it: { 'o:plant': { k: 'obj', o: 'plant', t: T0 - DAY } } }), 2 * DAY, 'camera'],
    ['a game added today counts as the day\'s thing', roomWith({ plant: 3, it: { 'g:four': { k: 'game', o: 'four', t: T0 } } }), DAY, null],
    ['a tool added today does not', roomWith({ plant: 2, it: { 'o:plant': { k: 'obj', o: 'plant', t: T0 - DAY }, 'o:camera': { k: 'obj', o: 'camera', t: T0 - DAY }, 'o:notes': { k: 'obj', o: 'notes', t: T0 } } }), DAY, 'game'],
    ['stars with any growth day, after the game', roomWith({ plant: 2, stars: 1, it: { 'o:plant': { k: 'obj', o: 'plant', t: 0 }, 'o:camera': { k: 'obj', o: 'camera', t: 0 }, 'g:ball': { k: 'game', o: 'ball', t: 0 } } }), DAY, 'stars'],
  ];
  for (const [what, r, age, want] of cases) {
    assert.equal(nextUnlock(r, { age, today, has: has(r) }), want, what);
  }
});

test('offers: the first tool of the order not out; twice offered never again; 14 days between the same; 2 days between any', () => {
  const now = T0;
  const none = () => false;
  assert.equal(offerDue({}, { now, lastAt: 0, isOut: none }), 'send');
  assert.equal(offerDue({}, { now, lastAt: 0, isOut: (k) => k === 'send' }), 'notes');
  assert.equal(offerDue({ send: { n: 2, at: now - 400 * DAY } }, { now, lastAt: 0, isOut: none }), 'notes', 'offered twice');
  assert.equal(offerDue({ send: { n: 1, at: now - 13 * DAY } }, { now, lastAt: now - 13 * DAY, isOut: none }), 'notes', 'within 14 days');
  assert.equal(offerDue({ send: { n: 1, at: now - 15 * DAY } }, { now, lastAt: now - 15 * DAY, isOut: none }), 'send', 'after 14 days');
  assert.equal(offerDue({}, { now, lastAt: now - 2 * DAY + 1, isOut: none }), null, 'under 2 days since the last offer');
  assert.equal(offerDue({}, { now, lastAt: now - 2 * DAY, isOut: none }), 'send');
});

test('chat phrases: bring out and put away name a tool, the calendar or a shelf; a line naming nothing is not handled', () => {
  const out = new Set(['o:shelf']);
  const isOut = (id) => out.has(id);
  const cases = [
    ['bring out the desk lamp', { dir: 'out', id: 'o:desklamp' }],
    ['Could you GET the sticky notes out?', { dir: 'out', id: 'o:notes' }],
    ['take the calendar out of your box', { dir: 'out', id: 'o:calendar' }],
    ['put the lamp back in your box', { dir: 'away', id: 'o:desklamp' }],
    ['put the cuckoo clock away', { dir: 'away', id: 'o:routines' }],
    ['bring out another shelf', { dir: 'out', id: 'o:shelf2' }],
    ['put the shelf away', { dir: 'away', id: 'o:shelf' }],
    ['bring out something nice', null],
    ['the lamp is pretty', null],
    ['I put my keys in the box', null],
  ];
  for (const [line, want] of cases) assert.deepEqual(readTalk(line, { isOut }), want, line);
});

test('lines: arrivals by kind and reason, putting away by kind, and the box\'s count and label', () => {
  assert.deepEqual(arrivalLines({ k: 'obj', o: 'desklamp' }, 'new', { name: 'Desk lamp' }), ['Desk lamp. Tap it twice when you want it.']);
  assert.deepEqual(arrivalLines({ k: 'obj', o: 'plant' }, 'first', { name: 'Plant' }), ['A little plant. It grows on every day we spend together.']);
  assert.deepEqual(arrivalLines({ k: 'obj', o: 'calendar' }, 'new', { linked: false }), ['My calendar. Tap it twice to link yours.']);
  assert.deepEqual(arrivalLines({ k: 'game', o: 'four' }, 'first', { name: 'Four in a row' }), ['Four in a row! Tap it when you want to play.']);
  assert.ok(arrivalLines({ k: 'obj', o: 'tv' }, 'new', { name: 'TV', where: 'on the left' }).includes('My TV. It goes on the left.'), 'two capitals stay');
  assert.ok(arrivalLines({ k: 'pic' }, 'new', { title: '"Beach"', where: 'up high' }).includes('"Beach". Up high.'));
  assert.deepEqual(arrivalLines({ k: 'obj', o: 'window' }, 'first', { town: false }), ['A window! Tap it and tell me your town, and it shows your real weather.']);

  const away = [
    [{ k: 'book', o: 'a1' }, { album: 'Summer' }, 'Summer is in my box, safe and sound.'],
    [{ k: 'book', o: 'a1' }, {}, 'That album is in my box, safe and sound.'],
    [{ k: 'pic' }, { album: '' }, "It's back in its album."],
    [{ k: 'score', o: 'four' }, {}, "It's in my box on the floor. I'm still keeping score."],
    [{ k: 'obj', o: 'desklamp' }, { name: 'Desk lamp' }, "It's in my box. Ask me for it any time."],
    [{ k: 'obj', o: 'shelf' }, { name: 'Small shelf' }, "It's in my box. Ask me for it any time."],
    [{ k: 'obj', o: 'plant' }, { name: 'Plant' }, 'My plant is in my box. It keeps growing in there.'],
    [{ k: 'game', o: 'ball' }, { name: 'Ball' }, 'My ball is in my box, safe and sound.'],
  ];
  for (const [t, about, want] of away) assert.equal(awayLine(t, about), want);

  assert.deepEqual([boxCount(0), boxCount(1), boxCount(99), boxCount(100)], ['–', '1', '99', '99+']);
  assert.deepEqual([boxLabel(0), boxLabel(1), boxLabel(3)], ['The box, empty', 'The box, 1 thing in it', 'The box, 3 things in it']);
});

test('a wall thing is reached, jumped for with the speed that reaches it, or shaken down', () => {
  assert.deepEqual(reachFor(6), { how: 'reach' });
  const j = reachFor(100);
  assert.equal(j.how, 'jump');
  assert.ok(Math.abs(j.speed - Math.sqrt(2 * 2200 * 114)) < 1e-9);
  assert.equal(reachFor(290.5).how, 'jump');
  assert.equal(reachFor(291).how, 'shake');
});

// ---- in a started page ----

function hear(ctx) {
  const said = [];
  const say = ctx.botSay;
  ctx.botSay = (line, ...rest) => { said.push(line); return say(line, ...rest); };
  return said;
}
const setHidden = (ctx, hidden) => {
  Object.defineProperty(ctx.doc, 'visibilityState', { value: hidden ? 'hidden' : 'visible', configurable: true });
  ctx.doc.dispatchEvent(new ctx.win.Event('visibilitychange'));
};
const page = (initial = {}) => started({ standIn: false, initial: { 'quorins.adult': 'yes', ...initial } });

test('the first fetch: once the person is 18 or older the bot goes for its box and brings it', async () => {
  const { ctx, fake } = started({ standIn: false });
  const said = hear(ctx);
  fake.clock.advance(30000);
  await settle();
  assert.deepEqual([ctx.room.boxReady, said.some((l) => BOX_LINES.fetch.includes(l))], [false, false], 'not before the age answer');
  ctx.store.set('adult', 'yes');
  ctx.cards.closeCard(); // the age question, answered
  // A question in the bubble (a brain offer) is answered before the bot walks off.
  let answered = null;
  ctx.botAsk('Want me to use it as my brain?', ['Use it', 'Not now']).then((a) => { answered = a; });
  fake.clock.advance(20000);
  await settle();
  assert.equal(said.some((l) => BOX_LINES.fetch.includes(l)), false, 'not while a question waits');
  ctx.bubble.node.querySelector('.picks button').click();
  await settle();
  assert.equal(answered, 'Use it');
  await until(fake, () => said.some((l) => BOX_LINES.fetch.includes(l)), 20000, 'the bot says it forgot its things');
  await until(fake, () => ctx.store.get('roomBoxIn') === 'yes', 60000, 'the box is in');
  assert.equal(ctx.room.boxReady, true);
  await until(fake, () => said.some((l) => BOX_LINES.fetched.includes(l)), 5000, 'set down, with its line');
});

test('"bring out the desk lamp", then "put the lamp back in your box" twice: carried, boxed, then already in the box', async () => {
  const { ctx, fake } = page({ 'quorins.roomBoxIn': 'yes' });
  const said = hear(ctx);
  fake.clock.advance(2000);
  assert.equal(ctx.room.toolTalk('bring out the desk lamp'), true);
  await until(fake, () => said.includes('Desk lamp. Tap it twice when you want it.'), 60000, 'the lamp line');
  const lamp = ctx.room.rec().it['o:desklamp'];
  const spot = ctx.room.rec().lay.desk['o:desklamp'];
  assert.deepEqual([lamp.bx.in, spot.p, spot.b, ctx.room.isShown('o:desklamp')], [0, 1, 'y', true]);
  assert.equal(ctx.room.toolTalk('bring the lamp out please'), true);
  assert.equal(said.at(-1), BOX_LINES.alreadyOut);
  assert.equal(ctx.room.toolTalk('put the lamp back in your box'), true);
  await until(fake, () => said.includes("It's in my box. Ask me for it any time."), 60000, 'put away');
  assert.equal(JSON.parse(ctx.store.get('room')).it['o:desklamp'].bx.in, 1, 'saved in the box');
  assert.equal(ctx.room.isShown('o:desklamp'), false);
  assert.equal(ctx.room.toolTalk('put the lamp back in your box'), true);
  assert.equal(said.at(-1), "It's already in my box.");
});

test('with the page hidden a new thing joins roomLater; when the page shows again the bot visits it and says its line', async () => {
  const { ctx, fake } = page({ 'quorins.roomBoxIn': 'yes' });
  const said = hear(ctx);
  fake.clock.advance(2000);
  setHidden(ctx, true);
  ctx.room.box.bringOut('notes');
  await until(fake, () => JSON.parse(ctx.store.get('roomLater') ?? '[]').includes('o:notes'), 5000, 'deferred');
  assert.ok(!said.includes('Sticky pad. Tap it twice when you want it.'));
  assert.equal(ctx.room.box.isWaiting('o:notes'), false, 'no longer waits');
  setHidden(ctx, false);
  await until(fake, () => said.includes('Sticky pad. Tap it twice when you want it.'), 90000, 'the visit');
  assert.deepEqual(JSON.parse(ctx.store.get('roomLater') ?? '[]'), []);
});

test('the plant comes out at 5 minutes without a growth day, and at 90 s with one', async () => {
  for (const [grown, early, late] of [[false, 280000, 330000], [true, 80000, 130000]]) {
    const room = emptyRoom();
    if (grown) room.gr.plant = { d: ['2026-01-04'] };
    const { ctx, fake } = page({ 'quorins.roomBoxIn': 'yes', 'quorins.room': JSON.stringify(room) });
    fake.clock.advance(early);
    await settle();
    assert.equal(ctx.room.rec().it['o:plant'], undefined, `not yet at ${early} ms`);
    fake.clock.advance(late - early);
    await settle();
    assert.equal(ctx.room.rec().it['o:plant']?.k, 'obj', `out by ${late} ms`);
  }
});

test('on a busy machine (frames three times slower than the clock) the lamp still comes with its line', async () => {
  const { ctx, fake } = page({ 'quorins.roomBoxIn': 'yes' });
  const said = hear(ctx);
  // The bot walks in frame time: 150 ms between frames moves it a third as far per second.
  ctx.timers.raf = (fn) => ctx.timers.setTimeout(() => fn(fake.clock.mono()), 150);
  fake.clock.advance(2000);
  assert.equal(ctx.room.toolTalk('bring out the desk lamp'), true);
  await until(fake, () => said.includes('Desk lamp. Tap it twice when you want it.'), 180000, 'the lamp line');
});

test('a tidy: the bot carries the thing to its new spot and says a tidy line there; a new look\'s spot is stored', async () => {
  const room = emptyRoom();
  room.it['o:plant'] = { k: 'obj', o: 'plant', t: T0 - 5 * DAY };
  room.lay.desk['o:plant'] = { x: 0.15, p: 0, m: T0 - 5 * DAY, b: 'b' };
  const { ctx, fake } = page({ 'quorins.roomBoxIn': 'yes', 'quorins.room': JSON.stringify(room) });
  const said = hear(ctx);
  fake.clock.advance(3000);
  await settle();
  const before = ctx.room.rectOf('o:plant');
  assert.equal(ctx.room.tidy(true), true);
  const lines = () => LINES.tidy.map((f) => f('my plant', 'My plant', ctx.room.whereOf('o:plant')));
  await until(fake, () => said.some((l) => lines().includes(l)), 60000, 'a tidy line');
  assert.ok(Math.abs(ctx.room.rectOf('o:plant').x - before.x) > 1, 'moved');
  assert.equal(ctx.room.box.carrying(), null);

  // A new look: the bot chooses the spot again, and the store keeps it.
  ctx.room.box.arrive('o:plant', 'look');
  assert.deepEqual(JSON.parse(ctx.store.get('room')).lay.desk['o:plant'], ctx.room.spotOf('o:plant'));
});
