// The room object: drawing, holding to select, the thing menu, dragging, sizing and turning,
// settling after a resize, tidying, the busy screen and the members the page reads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { createScreens } from '../../web/js/stage/screens.js';
import { createRoom, ROOM, LINES } from '../../web/js/room/room.js';
import { TOO_BIG } from '../../web/js/room/geometry.js';
import { BOX_LINES } from '../../web/js/room/box.js';
import { tools } from '../../web/js/room/catalogue.js';

const DAY0 = Date.UTC(2026, 0, 5, 10, 0, 0);
const thing = (k, o, more = {}) => ({ k, t: 1, ...(o ? { o } : {}), ...more });

/** A started room on fakes; `things` and `spots` are the stored record's; answers for invoke. */
function start({ things = {}, spots = {}, answers = {}, width = 1600, height = 1000, initial = {}, seams = {}, prepare } = {}) {
  const room = { v: 1, at: 0, it: things, lay: { desk: spots, phone: {} }, gr: {}, lk: {}, bk: {}, mk: {}, dv: {} };
  const ctx = makeCtx({ width, height, answers, initial: { 'quorins.room': JSON.stringify(room), ...initial } });
  const said = [];
  ctx.botSay = (text) => { said.push(text); };
  ctx.botKey = () => 'pip';
  ctx.pet = { x: 300, y: 0, mode: 'idle', screenBusy: false, poke() {}, feel() {}, queue: [] };
  createScreens(ctx);
  prepare?.(ctx);
  createRoom(ctx);
  for (const [key, parts] of Object.entries(seams)) ctx.room.provide(key, parts);
  ctx.fake.clock.advance(ROOM.firstDraw + 10);
  return { ctx, room: ctx.room, said, el: (id) => ctx.room.thingEl(id) };
}

const stored = (ctx) => JSON.parse(ctx.fake.storage.getItem('quorins.room'));

function pointer(ctx, type, target, x, y) {
  const e = new ctx.fake.window.Event(type, { bubbles: true });
  Object.assign(e, { clientX: x, clientY: y, button: 0, pointerId: 1, timeStamp: ctx.fake.clock.mono() });
  (target ?? ctx.fake.window).dispatchEvent(e);
}

/** The page's canvas: what a real press meets, the room lying behind it. */
const stage = (ctx) => ctx.fake.document.querySelector('#stage');

function centre(room, id) {
  const r = room.rectOf(id);
  return { x: r.x, y: r.y };
}

/** Holds a thing until it is selected. */
function hold(ctx, room, id) {
  const c = centre(room, id);
  pointer(ctx, 'pointerdown', stage(ctx), c.x, c.y);
  ctx.fake.clock.advance(ROOM.hold + 5);
  return c;
}

test('holding a thing selects it and shows its menu; moving before it is armed cancels', () => {
  const { ctx, room } = start({
    things: { 'o:desklamp': thing('obj', 'desklamp'), 'o:plant': thing('obj', 'plant') },
    spots: { 'o:desklamp': { x: 0.5, y: 0.5, p: 0, m: 1, b: 'b' }, 'o:plant': { x: 0.1, p: 0, m: 1, b: 'b' } },
  });
  const lamp = room.thingEl('o:desklamp');
  assert.deepEqual([...lamp.classList], ['thing', 'obj', 'desklamp']);
  assert.equal(lamp.getAttribute('aria-label'), 'Desk lamp');

  const c = centre(room, 'o:plant');
  pointer(ctx, 'pointerdown', stage(ctx), c.x, c.y);
  pointer(ctx, 'pointermove', null, c.x + 8, c.y);
  ctx.fake.clock.advance(ROOM.hold + 5);
  assert.equal(room.selected(), null, 'moved before it was armed');
  pointer(ctx, 'pointerup', null, c.x + 8, c.y);

  hold(ctx, room, 'o:desklamp');
  pointer(ctx, 'pointerup', null, 0, 0);
  assert.equal(room.selected(), 'o:desklamp');
  const acts = ctx.fake.document.querySelector('.room-acts');
  assert.equal(acts.hidden, false);
  const buttons = [...acts.querySelectorAll('button')].map((b) => [b.dataset.key, b.getAttribute('aria-label'), b.title, b.classList.contains('dim')]);
  assert.deepEqual(buttons, [
    ['own', 'Lock in together', 'Lock in together', false],
    ['pin', 'Pin it here', 'Pin it here, so it stays', false],
    ['eye', 'Hide from friends', 'Friends never see this', true],
    ['box', 'Put it in the box', 'Put it in the box', false],
    ['info', 'About it', 'About it', false],
  ]);
  // the plant grows by itself, and can be hidden from friends
  const plant = room.actionsOf('o:plant');
  assert.deepEqual(plant.map((a) => [a.key, !!a.dim]), [['own', true], ['pin', false], ['eye', false], ['box', false], ['info', false]]);
  assert.equal(plant[0].caption, 'It grows by itself');

  pointer(ctx, 'pointerdown', ctx.fake.document.body, 5, 5);
  assert.equal(room.selected(), null, 'a click outside clears the selection');
});

test('the menu\'s pin and eye store and say; the pins view counts the pinned things', () => {
  const { ctx, room, said } = start({
    things: { 'o:plant': thing('obj', 'plant'), 'o:stars': thing('obj', 'stars') },
    spots: { 'o:plant': { x: 0.1, p: 0, m: 1, b: 'b' }, 'o:stars': { x: 0.5, y: 0.5, p: 0, m: 1, b: 'b' } },
  });
  const run = (id, key) => room.actionsOf(id).find((a) => a.key === key).run();
  run('o:plant', 'pin');
  assert.deepEqual([stored(ctx).lay.desk['o:plant'].p, stored(ctx).lay.desk['o:plant'].b], [1, 'y']);
  assert.ok(room.thingEl('o:plant').classList.contains('pinned'));
  run('o:stars', 'eye');
  assert.equal(stored(ctx).it['o:stars'].hf.on, 1);
  assert.equal(said.at(-1), LINES.hidden);
  room.showPins(true);
  assert.equal(said.at(-1), LINES.pinsOne);
  assert.ok(room.element.classList.contains('showpins'));
  run('o:plant', 'pin');
  assert.equal(stored(ctx).lay.desk['o:plant'].p, 0);
  assert.ok(LINES.unpin.includes(said.at(-1)));
  room.showPins(true);
  assert.equal(said.at(-1), LINES.pinsNone);
});

test('dragging stores the person\'s spot; a thing too wide for the shelf goes to the floor with a word', () => {
  const { ctx, room, said } = start({
    things: { 'o:desklamp': thing('obj', 'desklamp'), 'o:tv': thing('obj', 'tv'), 'o:shelf': thing('obj', 'shelf') },
    spots: {
      'o:desklamp': { x: 0.2, p: 1, m: 1, b: 'b' }, 'o:tv': { x: 0.8, p: 0, m: 1, b: 'b' }, 'o:shelf': { x: 0.5, y: 0.5, p: 0, m: 1, b: 'b' },
    },
  });
  const c = hold(ctx, room, 'o:desklamp');
  pointer(ctx, 'pointermove', null, c.x + 100, c.y);
  pointer(ctx, 'pointermove', null, c.x + 200, c.y);
  assert.deepEqual(room.frontRects(), [{ x: 0, y: 0, w: 1600, h: 1000 }], 'a drag holds the whole window');
  pointer(ctx, 'pointerup', null, c.x + 200, c.y);
  const lamp = stored(ctx).lay.desk['o:desklamp'];
  assert.deepEqual([lamp.b, lamp.p], ['y', 1], 'the person\'s spot keeps its pin');
  assert.ok(Math.abs(centre(room, 'o:desklamp').x - (c.x + 200)) < 2);

  const shelf = room.rectOf('o:shelf');
  const t = hold(ctx, room, 'o:tv');
  pointer(ctx, 'pointermove', null, shelf.x, shelf.y - 40);
  assert.ok(room.thingEl('o:shelf').classList.contains('nofit'));
  pointer(ctx, 'pointerup', null, shelf.x, shelf.y - 40);
  assert.equal(said.at(-1), TOO_BIG);
  assert.equal(stored(ctx).lay.desk['o:tv'].s, undefined);
  assert.ok(t);
});

test('the handles turn and size a thing, snapping 87 degrees to 90 and 1.03 to 1', () => {
  const { ctx, room } = start({ things: { 'o:stars': thing('obj', 'stars') }, spots: { 'o:stars': { x: 0.5, y: 0.5, p: 0, m: 1, b: 'b' } } });
  hold(ctx, room, 'o:stars');
  pointer(ctx, 'pointerup', null, 0, 0);
  const handle = (r) => ({ x: r.x + r.w / 2 + ROOM.handleOut, y: r.y + r.h / 2 + ROOM.handleOut });
  const drag = (fn) => {
    const r = room.rectOf('o:stars');
    const h = handle(r);
    const to = fn(r, h);
    pointer(ctx, 'pointerdown', stage(ctx), h.x, h.y);
    pointer(ctx, 'pointermove', null, to.x, to.y);
    pointer(ctx, 'pointerup', null, to.x, to.y);
    return stored(ctx).it['o:stars'];
  };
  const turned = drag((r, h) => {
    const a = Math.atan2(h.y - r.y, h.x - r.x) + (87 * Math.PI) / 180;
    const d = Math.hypot(h.x - r.x, h.y - r.y);
    return { x: r.x + d * Math.cos(a), y: r.y + d * Math.sin(a) };
  });
  assert.deepEqual([turned.rot.v, turned.sz.v], [90, 1]);
  const sized = drag((r, h) => ({ x: r.x + (h.x - r.x) * 1.6, y: r.y + (h.y - r.y) * 1.6 }));
  assert.equal(sized.sz.v, 1.6);
  const back = drag((r, h) => ({ x: r.x + (h.x - r.x) * (1.03 / 1.6), y: r.y + (h.y - r.y) * (1.03 / 1.6) }));
  assert.equal(back.sz.v, 1);
});

test('settling: a 10 % resize moves nothing, 25 % moves only unpinned things that overlap', () => {
  const spots = {
    'o:plant': { x: 0.5, y: 0.5, p: 1, m: 1, b: 'y' }, 'o:kit': { x: 0.5, y: 0.5, p: 0, m: 1, b: 'b' },
    'o:tv': { x: 0.51, y: 0.5, p: 0, m: 1, b: 'b' }, 'o:camera': { x: 0.02, y: 0.5, p: 0, m: 1, b: 'b' }, 'o:stars': { x: 0.9, y: 0.1, p: 0, m: 1, b: 'b' },
  };
  const things = Object.fromEntries(Object.keys(spots).map((id) => [id, thing('obj', id.slice(2))]));
  const { ctx, room } = start({ things, spots: structuredClone(spots), width: 2000 });
  const resize = (w) => {
    ctx.fake.window.innerWidth = w;
    ctx.fake.window.dispatchEvent(new ctx.fake.window.Event('resize'));
    ctx.fake.clock.advance(ROOM.settle + 10);
  };
  resize(1800);
  assert.deepEqual(room.rec().lay.desk, spots);
  resize(1350);
  const now = room.rec().lay.desk;
  for (const id of ['o:plant', 'o:camera', 'o:stars']) assert.deepEqual(now[id], spots[id], `${id} stays`);
  for (const id of ['o:kit', 'o:tv']) assert.notDeepEqual(now[id], spots[id], `${id} moves`);
  assert.equal(ctx.fake.storage.getItem('quorins.roomSettleW:desk'), '1350');
});

test('tidying never moves a pinned thing, an album or a thing moved today', () => {
  const today = DAY0 - 60000;
  const spots = {
    'o:plant': { x: 0.3, y: 0.5, p: 1, m: 1, b: 'y' },
    'b:trip': { x: 0.5, y: 0.5, p: 0, m: 1, b: 'b' },
    'o:kit': { x: 0.7, y: 0.5, p: 0, m: today, b: 'y' },
  };
  const things = { 'o:plant': thing('obj', 'plant'), 'b:trip': thing('book', 'trip'), 'o:kit': thing('obj', 'kit') };
  const { ctx, room, said } = start({ things, spots: structuredClone(spots) });
  room.rec().bk.trip = { n: 'Trip', c: 1, t: 1, m: 1 };
  room.tidyUp();
  assert.equal(said.at(-1), LINES.tidyNone);
  assert.equal(room.tidy(true), false);
  assert.deepEqual(room.rec().lay.desk, spots);

  room.rec().it['o:camera'] = thing('obj', 'camera');
  room.rec().lay.desk['o:camera'] = { x: 0.9, p: 0, m: 1, b: 'b' };
  const before = room.rectOf('o:camera');
  room.tidyUp();
  assert.equal(said.at(-1), LINES.tidyOn);
  ctx.fake.clock.advance(ROOM.tidyWait + 5);
  const after = room.rectOf('o:camera');
  assert.ok(Math.hypot(after.x - before.x, after.y - before.y) > 60);
  assert.deepEqual([room.rec().lay.desk['o:camera'].b, room.rec().lay.desk['o:camera'].p], ['b', 0]);
  for (const id of Object.keys(spots)) assert.deepEqual(room.rec().lay.desk[id], spots[id]);
  assert.equal(ctx.fake.storage.getItem('quorins.roomTidy'), '2026-01-05');
  assert.equal(room.tidy(false), false, 'once a day');
  assert.match(room.tidyLine('o:camera'), /camera|this one/i);
});

test('a busy screen hides the room within 3 s and empties the hit lists', async () => {
  const answers = { screen_busy: false };
  const { ctx, room } = start({ things: { 'o:plant': thing('obj', 'plant') }, spots: { 'o:plant': { x: 0.5, p: 0, m: 1, b: 'b' } }, answers });
  assert.equal(room.backRects().length, 1);
  answers.screen_busy = true;
  ctx.fake.clock.advance(ROOM.busyEvery);
  await new Promise((r) => setImmediate(r));
  assert.equal(ctx.pet.screenBusy, true);
  assert.ok(room.element.classList.contains('away'));
  assert.deepEqual([room.frontRects(), room.backRects()], [[], []]);
  answers.screen_busy = false;
  ctx.fake.clock.advance(ROOM.busyEvery);
  await new Promise((r) => setImmediate(r));
  assert.equal(ctx.pet.screenBusy, false);
  assert.equal(room.backRects().length, 1);
});

test('the members the page reads answer', () => {
  const { ctx, room } = start({ things: { 'o:plant': thing('obj', 'plant') }, spots: { 'o:plant': { x: 0.5, p: 0, m: 1, b: 'b' } } });
  const [r] = room.backRects();
  assert.ok(r.w > 0 && r.h > 0);
  const c = room.rectOf('o:plant');
  assert.deepEqual(ctx.botSights(), [{ x: c.x, y: c.y }]);
  ctx.visitor = { rect: { x: 100, y: 800, w: 40, h: 100 } };
  assert.deepEqual(ctx.botSights().at(-1), { x: 120, y: 850 });
  assert.equal(room.shown(), true);
  room.toggle();
  assert.equal(room.shown(), false);
  assert.deepEqual(room.backRects(), []);
  room.toggle();
  room.setCovers('nope');
  assert.deepEqual(room.covers(), []);
  assert.equal(room.toolTalk('hello there'), false);
  assert.equal(typeof room.boxReady, 'boolean');
  assert.ok(Array.isArray(room.about()));
  room.gamesChanged();
  room.backupChanged();
  assert.equal(room.photos, null);
  room.provideTab('albums', () => {});
  assert.deepEqual(room.tabs().map((t) => t.key), ['albums']);
  room.provideBoxTiles(() => [{ key: 'safe', label: 'Safe' }]);
  const errors = [];
  Object.defineProperty(ctx.fake.window, 'console', { value: { error: (e) => errors.push(e) }, configurable: true });
  room.provideBoxTiles(() => { throw new Error('x'); });
  assert.deepEqual(room.boxTiles().map((t) => t.key), ['safe']);
  assert.equal(errors.length, 1);
  const pic = { own() {} };
  room.provide('pic', pic);
  assert.equal(room.provided('pic'), pic);
  assert.equal(room.provided('tv'), null);
  const piece = { el: ctx.fake.document.createElement('div'), rect: () => ({ x: 1, y: 2, w: 3, h: 4 }), front: true };
  const remove = room.addPiece(piece);
  assert.deepEqual(room.frontRects().at(-1), { x: 1, y: 2, w: 3, h: 4 });
  remove();
  assert.ok(!room.frontRects().some((x) => x.x === 1 && x.y === 2));
});

test('the speaker: its strip sets the volume in steps of 0.05, its play area plays the last music', () => {
  const { ctx, room } = start({ things: { 'o:speaker': thing('obj', 'speaker') }, spots: { 'o:speaker': { x: 0.5, y: 0.5, p: 0, m: 1, b: 'b' } } });
  const heard = [];
  ctx.music = { setVolume: (v) => heard.push(v), playLast: () => heard.push('play'), volume: () => 0.5, playing: () => true };
  const r = room.rectOf('o:speaker');
  const at = (u, v) => ({ x: r.x - r.w / 2 + (u / 100) * r.w, y: r.y - r.h / 2 + (v / 100) * r.h });
  const a = at(90, 28);
  const b = at(90, 57);
  pointer(ctx, 'pointerdown', stage(ctx), a.x, a.y);
  pointer(ctx, 'pointermove', null, b.x, b.y);
  pointer(ctx, 'pointerup', null, b.x, b.y);
  assert.deepEqual(heard, [1, 0.5], 'pressed at (84 - 28) / 56, moved to (84 - 57) / 56 ≈ 0.48');
  ctx.fake.clock.advance(1000);
  const p = at(50, 66);
  pointer(ctx, 'pointerdown', stage(ctx), p.x, p.y);
  pointer(ctx, 'pointerup', null, p.x, p.y);
  assert.equal(heard.at(-1), 'play');
  assert.ok(room.thingEl('o:speaker').classList.contains('playing'));
  assert.equal(room.thingEl('o:speaker').style.getPropertyValue('--vol'), '0.5');
});

test('presses come through the page: the front-most thing takes them; the bot, panels and the box come first; a double tap opens, also on a page too busy to hear a release in time', () => {
  const { ctx, room, said } = start({
    things: { 'o:plant': thing('obj', 'plant'), 'o:desklamp': thing('obj', 'desklamp'), 'o:kit': thing('obj', 'kit') },
    spots: {
      'o:plant': { x: 0.2, p: 1, m: 1, b: 'y' }, 'o:desklamp': { x: 0.6, p: 0, m: 1, b: 'b' }, 'o:kit': { x: 0.6, p: 0, m: 1, b: 'b' },
    },
    initial: { 'quorins.roomBoxIn': 'yes' },
  });
  const tap = (x, y, target = stage(ctx)) => {
    pointer(ctx, 'pointerdown', target, x, y);
    pointer(ctx, 'pointerup', null, x, y);
  };
  const held = (x, y, target = stage(ctx)) => {
    pointer(ctx, 'pointerdown', target, x, y);
    ctx.fake.clock.advance(ROOM.hold + 5);
    pointer(ctx, 'pointerup', null, x, y);
    const id = room.selected();
    room.select(null);
    return id;
  };

  // Two floor things on one spot: the smaller one stands in front and takes the press.
  const lamp = room.rectOf('o:desklamp');
  const kit = room.rectOf('o:kit');
  const small = lamp.h < kit.h ? 'o:desklamp' : 'o:kit';
  const both = { x: (lamp.x + kit.x) / 2, y: Math.max(lamp.y + lamp.h / 2, kit.y + kit.h / 2) - 4 };
  const inside = (r, p) => Math.abs(p.x - r.x) <= r.w / 2 && Math.abs(p.y - r.y) <= r.h / 2;
  assert.ok(inside(lamp, both) && inside(kit, both), JSON.stringify({ lamp, kit, both }));
  assert.equal(held(both.x, both.y), small);

  // In front of the room: the bot, and a panel of the overlay.
  const plant = centre(room, 'o:plant');
  ctx.botHitRect = { x: plant.x - 20, y: plant.y - 20, w: 40, h: 40 };
  assert.equal(held(plant.x, plant.y), null, 'the bot over the plant');
  ctx.botHitRect = null;
  const card = ctx.fake.document.createElement('div');
  card.className = 'card';
  ctx.ui.appendChild(card);
  assert.equal(held(plant.x, plant.y, card), null, 'a card over the plant');
  card.remove();
  assert.equal(held(plant.x, plant.y), 'o:plant');
  assert.equal(held(5, 5), null, 'beside the things');

  // A double tap: the plant's card, the lamp's own use.
  const opened = [];
  room.cards = { openThingCard: (id) => opened.push(id) };
  ctx.useFeature = (key) => opened.push(key);
  ctx.fake.clock.advance(1000);
  tap(plant.x, plant.y);
  assert.deepEqual(opened, [], 'one tap');
  ctx.fake.clock.advance(ROOM.twice - 100);
  tap(plant.x, plant.y);
  assert.deepEqual(opened, ['o:plant']);
  ctx.fake.clock.advance(1000);
  room.setSpot('o:kit', { x: 0.9, p: 0, m: 1, b: 'b' });
  room.render();
  const lampAt = centre(room, 'o:desklamp');
  tap(lampAt.x, lampAt.y);
  ctx.fake.clock.advance(200);
  tap(lampAt.x, lampAt.y);
  assert.deepEqual(opened, ['o:plant', tools.desklamp.opens]);

  // A page too busy to hear the release before the hold time: the events' own times tell two taps.
  ctx.fake.clock.advance(1000);
  const late = (type, x, y, when) => {
    const e = new ctx.fake.window.Event(type, { bubbles: true });
    Object.assign(e, { clientX: x, clientY: y, button: 0, pointerId: 1, timeStamp: when });
    stage(ctx).dispatchEvent(e);
  };
  const t0 = ctx.fake.clock.mono();
  late('pointerdown', plant.x, plant.y, t0);
  ctx.fake.clock.advance(ROOM.hold + 200);
  late('pointerup', plant.x, plant.y, t0 + 40);
  assert.equal(room.selected(), null, 'a tap, not a hold');
  late('pointerdown', plant.x, plant.y, t0 + 160);
  late('pointerup', plant.x, plant.y, t0 + 200);
  assert.deepEqual(opened.at(-1), 'o:plant');
  assert.equal(opened.length, 3);

  // The pins shown: a pinned thing's pin dot lets it go.
  room.showPins(true);
  const pr = room.rectOf('o:plant');
  tap(pr.x + pr.w / 2 - 1, pr.y - pr.h / 2 - 1);
  assert.equal(room.rec().lay.desk['o:plant'].p, 0);
  assert.ok(LINES.unpin.includes(said.at(-1)));
  room.showPins(false);

  // The box takes its own presses: a tap answers, a drag moves it along the floor.
  const box = room.box.boxRect();
  assert.ok(box, 'the box stands in the room');
  tap(box.x + box.w / 2, box.y + box.h / 2);
  assert.ok(BOX_LINES.notYet.includes(said.at(-1)), 'nothing in it to open yet');
  pointer(ctx, 'pointerdown', stage(ctx), box.x + box.w / 2, box.y + box.h / 2);
  pointer(ctx, 'pointermove', null, box.x + box.w / 2 + 200, box.y + box.h / 2);
  pointer(ctx, 'pointerup', null, box.x + box.w / 2 + 200, box.y + box.h / 2);
  assert.ok(Math.abs(room.box.boxRect().x - (box.x + 200)) < 2, JSON.stringify([box, room.box.boxRect()]));
  assert.ok(ctx.fake.storage.getItem('quorins.roomBox'));
});

test('a drawing that fails leaves that thing bare and every other thing drawn; the next render draws it', () => {
  let broken = true;
  let doc = null;
  const errors = [];
  const things = Object.fromEntries(['plant', 'kit', 'stars', 'camera', 'tv'].map((k) => [`o:${k}`, thing('obj', k)]));
  const { room } = start({
    things,
    prepare: (c) => {
      doc = c.fake.document;
      Object.defineProperty(c.fake.window, 'console', { value: { error: (e) => errors.push(e.message) }, configurable: true });
    },
    seams: {
      kit: {
        art() {
          if (broken) throw new Error('broken');
          return doc.createElement('canvas');
        },
      },
    },
  });
  const drawn = () => Object.keys(things).filter((id) => room.thingEl(id)?.matches('.thing') && room.thingEl(id).querySelector('.art > *'));
  assert.deepEqual(drawn(), ['o:plant', 'o:stars', 'o:camera', 'o:tv'], 'the rest, after the kit');
  assert.ok(room.thingEl('o:kit').classList.contains('thing'), 'placed, though bare');
  assert.ok(errors.length > 0 && errors.every((m) => m === 'broken'), JSON.stringify(errors));
  broken = false;
  room.render();
  assert.deepEqual(drawn(), Object.keys(things));
});
