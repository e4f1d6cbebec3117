// The room's TV: choosing a channel by the hour, the bot's place beside the TV, the knobs, the two
// games that play themselves, then the TV in a room: knobs and card, the minute tick, the drawing
// loop, and the bot watching in a started page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx, memoryStorage, seededRandom, stub2d } from './support/fakes.mjs';
import { started } from './support/started.mjs';
import { createScreens } from '../../web/js/stage/screens.js';
import { createCards } from '../../web/js/ui/cards.js';
import { createRoom, ROOM } from '../../web/js/room/room.js';
import { emptyRoom } from '../../web/js/room/record.js';
import { dayOf } from '../../web/js/room/box.js';
import {
  TV, TV_CARD, TV_LINES, chooseChannel, createTv, knobAt, nextChannel, startLines, tvSentence, watchSpot,
} from '../../web/js/room/tv.js';
import { CHANNELS, SNAKE, airsAt, newPaddle, newSnake, paddleStep, snakeStep } from '../../web/js/room/tv-channels.js';
import { settle, until } from './support/room-errands.mjs';

const MIN = 60000;

test('by itself the bot picks a show on the air at that hour, or a game: at 23:30 never the fish tank', () => {
  const picks = (hour, excited = false) => {
    const random = seededRandom(7);
    const seen = new Set();
    for (let i = 0; i < 300; i++) seen.add(chooseChannel({ hour, excited, random }));
    return [...seen].sort();
  };
  assert.deepEqual(picks(23), ['music', 'paddle', 'rain', 'snake', 'space']);
  assert.deepEqual(picks(3), ['music', 'paddle', 'snake'], 'music has no hours: always on the air');
  assert.deepEqual(picks(12), ['fish', 'music', 'paddle', 'rain', 'snake', 'toons']);
  assert.deepEqual(picks(21, true), ['paddle', 'snake'], 'excited: a game');
});

test('hours are [from, to); the knob goes round; the start lines', () => {
  const fish = CHANNELS.find((c) => c.id === 'fish');
  const space = CHANNELS.find((c) => c.id === 'space');
  assert.deepEqual([6, 21, 22, 5].map((h) => airsAt(fish, h)), [true, true, false, false]);
  assert.deepEqual([19, 23, 18].map((h) => airsAt(space, h)), [true, true, false]);
  assert.equal(nextChannel('fish'), 'space');
  assert.equal(nextChannel('snake'), 'fish', 'after the last comes the first');
  assert.deepEqual(startLines(CHANNELS.find((c) => c.id === 'snake'), false), ['Game time!', 'A quick round of snake.']);
  assert.deepEqual(startLines(CHANNELS.find((c) => c.id === 'toons'), true), ['Bot toons! Good pick.', 'Come watch with me.', 'Ooh, I love this one.']);
  assert.deepEqual(startLines(space, false), ['Show time.', 'Just one episode.', 'Space is on!']);
  assert.equal(tvSentence({ watching: true, on: true, channel: 'rain' }), "I'm watching Rainy window on my TV right now.");
  assert.equal(tvSentence({ watching: false, on: true, channel: 'paddle' }), 'My TV is on: Paddle game.');
  assert.equal(tvSentence({ watching: false, on: false, channel: 'paddle' }), TV_LINES.has);
});

test("the bot's place: left of the TV when that is more than 50 px from the screen's edge, else right", () => {
  // Half width 60, 0.42 × 100 = 42, 8 px: 110 px from the TV's centre.
  assert.equal(watchSpot({ tvX: 500, tvW: 120, botH: 100, left: 0 }), 390);
  assert.equal(watchSpot({ tvX: 160, tvW: 120, botH: 100, left: 0 }), 270, '50 px exactly is too close');
  assert.equal(watchSpot({ tvX: 1700, tvW: 120, botH: 100, left: 1600 }), 1810, 'on a second monitor its own edge counts');
});

test('the knobs: channel 26..45 and power 45..60 of 96 in height, right 74..96 % of the width', () => {
  const y = (v) => (v / 96) * 100; // the room gives points in the drawing's 100-unit view
  const cases = [
    [{ x: 85, y: y(36) }, 'channel'], [{ x: 74, y: y(26) }, 'channel'], [{ x: 96, y: y(44.9) }, 'channel'],
    [{ x: 85, y: y(45) }, 'power'], [{ x: 85, y: y(60) }, 'power'], [{ x: 85, y: y(61) }, null], [{ x: 85, y: y(25) }, null],
    [{ x: 73, y: y(36) }, null], [{ x: 97, y: y(52) }, null], [{ x: 40, y: y(50) }, null], [null, null],
  ];
  for (const [p, want] of cases) assert.equal(knobAt(p), want, JSON.stringify(p));
});

test('paddle: the bot\'s hit makes the ball 4 % faster; a point either way; the score starts again at 7', () => {
  const never = () => 0.99; // the right side never returns; the bot never misses on purpose
  const s = newPaddle(seededRandom(1));
  Object.assign(s, { left: 0.5, ball: { x: 0.081, y: 0.5, vx: -0.5, vy: 0.1 } });
  assert.equal(paddleStep(s, 0.01, never), null);
  assert.ok(Math.abs(s.ball.vx - 0.52) < 1e-9, `vx ${s.ball.vx}`);
  Object.assign(s, { left: 0.1, ball: { x: 0.081, y: 0.9, vx: -0.5, vy: 0 } });
  assert.equal(paddleStep(s, 0.01, never), 'lose');
  assert.deepEqual(s.score, { b: 0, y: 1 });
  s.score = { b: 6, y: 3 };
  Object.assign(s, { ball: { x: 0.92, y: 0.5, vx: 0.5, vy: 0 } });
  assert.equal(paddleStep(s, 0.01, never), 'win');
  assert.deepEqual(s.score, { b: 0, y: 0 }, 'seven: a new game');
  Object.assign(s, { ball: { x: 0.92, y: 0.5, vx: 0.5, vy: 0 } });
  assert.equal(paddleStep(s, 0.01, () => 0.5), null, 'returned');
  assert.ok(s.ball.vx < 0);
});

test('snake: steps every third frame, wins at every fourth length, loses boxed in, starts again past 40', () => {
  const r = () => 0.5;
  const s = newSnake(r);
  Object.assign(s, { body: [{ x: 5, y: 6 }, { x: 4, y: 6 }, { x: 3, y: 6 }], food: { x: 6, y: 6 }, frame: 0 });
  assert.equal(snakeStep(s, r), null);
  assert.equal(snakeStep(s, r), null);
  assert.equal(s.body[0].x, 5, 'not yet');
  assert.equal(snakeStep(s, r), 'win', 'ate: length 4');
  assert.deepEqual([s.body.length, s.body[0]], [4, { x: 6, y: 6 }]);

  // The head in the corner with its own body on both sides.
  Object.assign(s, { body: [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 1, y: 1 }, { x: 0, y: 1 }, { x: 0, y: 2 }], frame: 2 });
  assert.equal(snakeStep(s, r), 'lose');
  assert.equal(s.body.length, 3, 'started again');

  const long = Array.from({ length: 40 }, (_, i) => ({ x: i % SNAKE.w, y: Math.floor(i / SNAKE.w) * 2 + 5 }));
  Object.assign(s, { body: long.reverse(), frame: 2 });
  s.food = { ...s.body[0], x: s.body[0].x + (s.body[0].x < SNAKE.w - 1 ? 1 : -1) };
  snakeStep(s, r);
  assert.equal(s.body.length, 3, 'longer than 40: started again');
});

// ---- the TV in a room ----

const T0 = Date.UTC(2026, 0, 5, 20, 0);
/** Runs the fake clock in 100 ms steps, letting promises go on between them. */
async function run(ctx, ms) {
  for (let t = 0; t < ms; t += 100) {
    ctx.fake.clock.advance(Math.min(100, ms - t));
    for (let i = 0; i < 5; i++) await Promise.resolve();
  }
}
const stored = (ctx) => ctx.fake.storage.dump();
const buttonIn = (node, label) => [...(node?.querySelectorAll('button') ?? [])].find((b) => b.textContent === label);

/** A stand-in bot that walks where it is sent in half a second. */
function walkingPet(timers) {
  const p = {
    x: 300, y: 0, vy: 0, mode: 'idle', hidden: false, carrying: false, busy: false, queue: [], watch: 0, target: null, onArrive: null,
    did: [], feel(f) { p.did.push(f); }, do(a) { p.did.push(a); }, queueAll(a) { p.did.push(...a); }, poke() {},
    walkTo(x) {
      p.target = x;
      timers.setTimeout(() => { p.x = x; p.target = null; const f = p.onArrive; p.onArrive = null; f?.(); }, 500);
    },
  };
  return p;
}

function room({ initial = {}, tv = true, start = T0, tick = true } = {}) {
  const storage = memoryStorage();
  const rec = emptyRoom();
  if (tv) rec.it['o:tv'] = { k: 'obj', o: 'tv', t: start - 86400000 };
  storage.setItem('quorins.room', JSON.stringify(rec));
  for (const [k, v] of Object.entries(initial)) storage.setItem(`quorins.${k}`, v);
  const ctx = makeCtx({ storage, start });
  const said = [];
  ctx.botSay = (line) => { said.push(line); };
  ctx.bot = { name: 'Dez' };
  createScreens(ctx);
  createCards(ctx);
  const r = createRoom(ctx);
  // The box keeps its own arrivals while the stand-in bot is away; the TV asks it whether the bot is free.
  ctx.pet = { hidden: true, queue: [] };
  let free = true;
  r.box.free = () => free;
  const tvApi = createTv(ctx, r, { tick });
  ctx.fake.clock.advance(ROOM.firstDraw + 10);
  ctx.pet = walkingPet(ctx.timers);
  return { ctx, room: r, tv: tvApi, said, setFree: (v) => { free = v; } };
}

test('the knobs: the channel knob puts on the next channel and turns the TV on; the power knob switches it', () => {
  const { ctx, room: r, tv } = room({ initial: { tvCh: 'sunset' } });
  const node = () => r.thingEl('o:tv');
  assert.equal(tv.channel(), 'sunset');
  assert.equal(node().classList.contains('on'), false);
  const seam = r.provided('tv');
  seam.tap('o:tv', { x: 85, y: 38 });
  assert.deepEqual([tv.channel(), tv.on()], ['paddle', true]);
  const s = stored(ctx);
  assert.deepEqual([s['quorins.tvCh'], s['quorins.tvOn'], s['quorins.tvOnAt']], ['paddle', 'yes', String(T0 + ROOM.firstDraw + 10)]);
  assert.equal(node().classList.contains('on'), true);
  assert.equal(node().querySelector('.tv-art').style.getPropertyValue('--tv-ch'), `${6 * 45}deg`, 'turned 45° per change from the channel it started on');
  seam.tap('o:tv', { x: 85, y: 54 });
  assert.equal(tv.on(), false);
  assert.equal(stored(ctx)['quorins.tvOn'], 'no');
  seam.tap('o:tv', { x: 30, y: 50 });
  assert.equal(tv.on(), false, 'the screen is no knob');

  seam.own('o:tv');
  assert.deepEqual([tv.channel(), tv.on()], ['snake', true], 'the menu\'s "Next channel"');
  assert.equal(ctx.cards.node.querySelector('h3').textContent, 'TV');
});

test('the TV card: what is on, the channel chips, power, and asking the bot to watch when it cannot', () => {
  const { ctx, tv, said, setFree } = room();
  const c = () => ctx.cards.node;
  tv.openCard();
  assert.equal(c().querySelector('.now').textContent, TV_CARD.off);
  assert.deepEqual([...c().querySelectorAll('.chip')].map((b) => b.textContent), CHANNELS.map((x) => x.name));
  assert.ok(c().textContent.includes('Games Dez plays'));
  assert.ok(c().textContent.includes(TV_CARD.note('Dez')));
  [...c().querySelectorAll('.chip')].find((b) => b.textContent === 'Snake').click();
  assert.deepEqual([tv.channel(), tv.on()], ['snake', true]);
  assert.equal(c().querySelector('.now').textContent, 'On now: Snake');
  assert.equal(c().querySelector('.now b').textContent, 'Snake');
  assert.equal(c().querySelector('.chip.on').textContent, 'Snake');
  buttonIn(c(), TV_CARD.turnOff).click();
  assert.equal(tv.on(), false);
  assert.equal(c().querySelector('.chip.on'), null);
  setFree(false);
  buttonIn(c(), 'Watch with Dez').click();
  return Promise.resolve().then(() => Promise.resolve()).then(() => {
    assert.equal(ctx.cards.node, null, 'the card closed');
    assert.equal(said.at(-1), TV_LINES.later);
  });
});

test('the minute tick: three watches a day and no fourth by itself (asking still works); left on 46 minutes it goes off', async () => {
  const today = dayOf(T0);
  const { ctx, tv, room: r } = room({ initial: { tvDay: today, tvN: '3' } });
  ctx.random = () => 0; // every chance holds
  r.provided('tv').minute(false);
  await Promise.resolve();
  assert.equal(tv.watching(), false, 'three today already');
  const asked = tv.watchTv({ asked: true });
  await run(ctx, 1000);
  assert.equal(await asked, true);
  assert.equal(ctx.fake.storage.getItem('quorins.tvN'), '4');
  tv.stopWatching();

  // On for 46 minutes with nobody watching.
  tv.setTv(true);
  ctx.fake.storage.setItem('quorins.tvOnAt', String(ctx.clock.now() - 46 * MIN));
  ctx.fake.storage.setItem('quorins.tvN', '3');
  r.provided('tv').minute(true); // the room tidied on this tick: nothing starts
  assert.equal(tv.on(), false);
  assert.equal(tv.watching(), false);
});

test('by itself: with the cursor still for 20 s and fewer than 3 watches today the bot watches 1.5 to 3.5 minutes, then turns its TV off', async () => {
  const { ctx, tv, room: r, said } = room();
  ctx.random = () => 0.01; // every chance holds: it watches, and picks a game
  r.provided('tv').minute(false);
  await run(ctx, 1000);
  assert.equal(tv.watching(), true);
  assert.equal(tv.on(), true);
  assert.ok(['paddle', 'snake'].includes(tv.channel()));
  assert.ok(TV_LINES.game(CHANNELS.find((c) => c.id === tv.channel()).name).includes(said.at(-1)));
  assert.equal(ctx.pet.watch, Math.sign(r.rectOf('o:tv').x - ctx.pet.x), 'it faces the TV');
  assert.notEqual(ctx.pet.watch, 0);
  assert.equal(ctx.fake.storage.getItem('quorins.tvN'), '1');
  await run(ctx, 1.5 * MIN + 0.01 * 2 * MIN);
  assert.equal(tv.watching(), false);
  assert.equal(tv.on(), false, 'it turned the TV on, so it turns it off');
  assert.equal(ctx.pet.watch, 0);
});

test('the picture: drawn every frame while on, the page showing and the room shown; cleared when off', () => {
  const { ctx, tv } = room();
  const canvas = ctx.room.thingEl('o:tv').querySelector('canvas');
  const g = stub2d(canvas);
  canvas.getContext = () => g;
  canvas.getBoundingClientRect = () => ({ left: 0, top: 0, width: 120, height: 94 });
  ctx.win.devicePixelRatio = 3;
  const draws = () => g.calls.filter(([k]) => k === 'fillRect').length;
  tv.setTv(true, 'fish');
  ctx.fake.clock.advance(TV.frame * 3);
  assert.ok(draws() > 0);
  assert.deepEqual([canvas.width, canvas.height], [240, 188], 'device pixels, at most twice');
  Object.defineProperty(ctx.doc, 'visibilityState', { value: 'hidden', configurable: true });
  const before = draws();
  ctx.fake.clock.advance(TV.frame * 3);
  assert.equal(draws(), before, 'not while the page is hidden');
  Object.defineProperty(ctx.doc, 'visibilityState', { value: 'visible', configurable: true });
  tv.setTv(false);
  assert.ok(g.calls.some(([k]) => k === 'clearRect'));
  const off = draws();
  ctx.fake.clock.advance(TV.frame * 3);
  assert.equal(draws(), off);
});

test('put in the box, the TV stops being watched and goes off', async () => {
  const { ctx, tv, room: r } = room();
  const w = tv.watchTv({ channel: 'music', asked: true });
  await run(ctx, 1000);
  assert.equal(await w, true);
  assert.equal(tv.channel(), 'music');
  await run(ctx, TV.danceAfter);
  assert.ok(ctx.pet.did.includes('dance'), 'Music: it dances');
  r.provided('tv').off('o:tv');
  assert.deepEqual([tv.watching(), tv.on()], [false, false]);
});

test('the power knob or button while the bot watches a TV it turned on itself turns the TV off', async () => {
  for (const how of ['knob', 'card']) {
    const { ctx, tv, room: r } = room();
    const w = tv.watchTv({});
    await run(ctx, 1000);
    assert.equal(await w, true);
    assert.deepEqual([tv.watching(), tv.on()], [true, true], how);
    if (how === 'knob') r.provided('tv').tap('o:tv', { x: 85, y: 55 });
    else buttonIn(tv.openCard(), 'Turn it off').click();
    assert.deepEqual([tv.watching(), tv.on()], [false, false], how);
    assert.equal(ctx.store.get('tvOn'), 'no', how);
  }
});

// ---- with the bot itself ----


/** Runs an async fn with the process in UTC until it settles: 20:00 there is an evening, the bot awake. */
async function utcAsync(fn) {
  const was = process.env.TZ;
  process.env.TZ = 'UTC';
  try { return await fn(); } finally { if (was === undefined) delete process.env.TZ; else process.env.TZ = was; }
}

test('the bot walks to its TV, turns it on, and keeps watching through a channel change until the time is up', () => utcAsync(async () => {
  const rec = emptyRoom();
  rec.it['o:tv'] = { k: 'obj', o: 'tv', t: T0 - 86400000 };
  rec.lay.desk['o:tv'] = { x: 0.7, p: 1, m: T0 - 86400000, b: 'y' };
  const { ctx, fake } = started({ standIn: false, start: T0, initial: { 'quorins.adult': 'yes', 'quorins.roomBoxIn': 'yes', 'quorins.room': JSON.stringify(rec) } });
  const said = [];
  const say = ctx.botSay;
  ctx.botSay = (line, ...rest) => { said.push(line); return say(line, ...rest); };
  const tv = createTv(ctx);
  fake.clock.advance(3000);
  await settle();
  let started_ = null;
  await until(fake, () => {
    if (started_ === null && ctx.room.box.free()) { started_ = tv.watchTv({ asked: true }); started_.then((v) => { started_ = v; }); }
    return started_ === true;
  }, 30000, 'watching');
  const r = ctx.room.rectOf('o:tv');
  assert.ok(Math.abs(Math.abs(ctx.pet.x - r.x) - (r.w / 2 + 0.42 * ctx.botRect.h + 8)) < 14, 'beside the TV');
  assert.equal(tv.on(), true);
  assert.equal(ctx.pet.watch, Math.sign(r.x - ctx.pet.x));
  assert.ok(startLines(CHANNELS.find((c) => c.id === tv.channel()), true).includes(said.at(-1)));
  tv.setTv(true, nextChannel(tv.channel()));
  fake.clock.advance(20000);
  await settle();
  assert.equal(tv.watching(), true, 'a new channel keeps it watching');
  await until(fake, () => !tv.watching(), 3 * MIN, 'the watch ends');
  assert.equal(tv.on(), false);
  assert.equal(ctx.room.provided('tv').about(), TV_LINES.has);
}));

test('the bot cheers at the game it watches, at most once every 8 s', async () => {
  const { ctx, tv } = room();
  const canvas = ctx.room.thingEl('o:tv').querySelector('canvas');
  const g = stub2d(canvas);
  canvas.getContext = () => g;
  canvas.getBoundingClientRect = () => ({ left: 0, top: 0, width: 120, height: 94 });
  ctx.random = () => 0.99; // the right paddle never returns: every point is the bot's; no line, no jump
  const w = tv.watchTv({ channel: 'paddle', asked: true });
  await run(ctx, 1000);
  assert.equal(await w, true);
  const at = [];
  ctx.pet.feel = (f) => { if (f === 'excited') at.push(ctx.clock.mono()); };
  await run(ctx, 30000);
  assert.ok(at.length >= 2, 'points are cheered');
  for (let i = 1; i < at.length; i++) assert.ok(at[i] - at[i - 1] >= TV.react, `cheers ${at[i] - at[i - 1]} ms apart`);
  assert.equal(tv.watching(), true);
});

test("with the room's own minute, a TV left on more than 45 minutes goes off on the room's next tick", () => {
  const { ctx, tv } = room({ tick: false });
  ctx.random = () => 0.5; // no tidying, no watching by itself
  tv.setTv(true);
  ctx.fake.storage.setItem('quorins.tvOnAt', String(ctx.clock.now() - 44 * MIN));
  ctx.fake.clock.advance(ROOM.tick);
  assert.equal(tv.on(), true, 'not yet 45 minutes at the first tick');
  ctx.fake.clock.advance(ROOM.tick);
  assert.equal(tv.on(), false);
});
