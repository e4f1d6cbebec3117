import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeModel, makeCtx } from './support/fakes.mjs';
import { Pet } from '../../web/js/bot/pet.js';
import { createFrame, noRect } from '../../web/js/stage/frame.js';
import {
  addSample, bubbleParts, cleanRects, cornerRadius, createPointer, cursorOf, dragVelocity, isInteractive, STILL_MS, takesMore,
} from '../../web/js/stage/pointer.js';

const W = 1000;
const H = 800;
const settle = () => new Promise((r) => setImmediate(r));

// A page with a real Pet standing at x 500 and the bot's rectangle around it; the window's
// listeners are kept so a test can play the person.
function page({ onDesktop = true } = {}) {
  const ctx = makeCtx({ width: W, height: H });
  ctx.onDesktop = onDesktop;
  ctx.viewWidth = W;
  ctx.viewHeight = H;
  const handlers = {};
  const add = ctx.win.addEventListener.bind(ctx.win);
  ctx.win.addEventListener = (name, fn, opts) => { (handlers[name] ??= []).push(fn); add(name, fn, opts); };
  const pet = new Pet(fakeModel(), { x: 500, ctx });
  pet.width = W;
  pet.timer = 1e9; // the idle life stays out of these tests
  const calls = [];
  for (const m of ['boop', 'grab', 'release', 'rubbed', 'dragTo']) {
    const orig = pet[m].bind(pet);
    pet[m] = (...args) => { calls.push([m, ...args]); return orig(...args); };
  }
  ctx.pet = pet;
  ctx.botRect = { x: 460, y: 600, w: 80, h: 200 };
  ctx.botHitRect = ctx.botRect;
  const seen = [];
  const record = (name) => (...args) => seen.push([name, ...args]);
  ctx.clickHint = { done: record('hint') };
  ctx.steering = { select: record('select'), release: record('release') };
  ctx.cond = { seen: record('seen') };
  const pointer = createPointer(ctx);
  const fire = (name, x, y, more = {}) => {
    const e = { clientX: x, clientY: y, button: 0, pointerId: 1, target: null, movementX: 0, preventDefault() {}, ...more };
    for (const fn of handlers[name] ?? []) fn(e);
    return e;
  };
  const named = (m) => calls.filter((c) => c[0] === m);
  return { ctx, pet, pointer, fire, calls, named, seen, tick: (ms) => ctx.fake.clock.advance(ms) };
}

test('a click that moves 6 px boops the bot; 7 px starts a drag that follows the pointer', () => {
  const p = page();
  p.fire('pointerdown', 500, 700);
  p.fire('pointermove', 506, 700);
  p.fire('pointerup', 506, 700);
  assert.equal(p.named('boop').length, 1);
  assert.equal(p.named('grab').length, 0);
  assert.deepEqual(p.seen.filter((s) => s[0] !== 'seen').map((s) => s[0]), ['hint', 'select']);

  p.fire('pointerdown', 500, 700);
  p.fire('pointermove', 507, 700);
  assert.equal(p.named('grab').length, 1);
  assert.equal(p.pet.mode, 'drag');
  assert.equal(p.ctx.dragging, true);
  p.fire('pointermove', 600, 500);
  // The grip stays where the bot was pressed: 100 px right, 200 px up.
  assert.equal(p.pet.x, 600);
  assert.equal(p.pet.y, 200);
  p.fire('pointerup', 600, 500);
  assert.equal(p.named('release').length, 1);
  assert.equal(p.named('boop').length, 1);
  assert.equal(p.ctx.dragging, false);
  assert.equal(p.pet.mode, 'idle');
});

test('drag speed comes from at most the last 6 samples over at least 16 ms', () => {
  const s = [];
  for (let i = 0; i < 8; i++) addSample(s, i * 100, 0, i * 10);
  assert.equal(s.length, 6);
  assert.equal(s[0].x, 200);
  // 500 px over 50 ms
  assert.deepEqual(dragVelocity(s), { vx: 10000, vy: -0 });
  const cases = [
    [[], { vx: 0, vy: 0 }],
    [[{ x: 0, y: 0, t: 0 }], { vx: 0, vy: 0 }],
    [[{ x: 0, y: 0, t: 0 }, { x: 16, y: 16, t: 5 }], { vx: 1000, vy: -1000 }], // 5 ms counts as 16
    [[{ x: 0, y: 100, t: 0 }, { x: 0, y: 0, t: 100 }], { vx: 0, vy: 1000 }], // upwards is positive
  ];
  for (const [samples, want] of cases) assert.deepEqual(dragVelocity(samples), want);

  // Through the page: a still release after a fast flick gives the flick's speed.
  const p = page();
  p.fire('pointerdown', 500, 700);
  for (let i = 1; i <= 8; i++) { p.tick(10); p.fire('pointermove', 500, 700 - 20 * i); }
  p.fire('pointerup', 500, 540);
  const [, vx, vy] = p.named('release')[0];
  assert.equal(vx, 0);
  assert.equal(vy, 2000); // 100 px over the last 50 ms
});

test('six direction changes over the bot within 450 ms each make one rub; a pause starts the count anew', () => {
  const p = page();
  let x = 500;
  const wiggle = (n, gap, first = 3) => {
    for (let i = 0; i < n; i++) {
      const step = i % 2 ? -first : first;
      x += step;
      p.tick(gap);
      p.fire('pointermove', x, 700, { movementX: step });
    }
  };
  wiggle(6, 100);
  assert.equal(p.named('rubbed').length, 1);
  wiggle(5, 100); // five changes, the last one rightwards
  assert.equal(p.named('rubbed').length, 1);
  p.tick(460); // too slow: this change counts as the first again
  wiggle(5, 0, -3);
  assert.equal(p.named('rubbed').length, 1);
  wiggle(1, 100, 3); // the sixth change
  assert.equal(p.named('rubbed').length, 2);
  // Off the bot nothing counts.
  for (let i = 0; i < 12; i++) { p.tick(50); p.fire('pointermove', 100, 100, { movementX: i % 2 ? -3 : 3 }); }
  assert.equal(p.named('rubbed').length, 2);
});

test('a busy page gets the rub merged, one move a frame: the turns hidden in a merged move count', () => {
  // Each frame's move carries only the last step; the hand went 14 px right and left between.
  const frames = (list) => {
    const p = page();
    for (const [x, movementX] of list) { p.tick(300); p.fire('pointermove', x, 700, { movementX }); }
    return p.named('rubbed').length;
  };
  // Back where it was, the last step right: it went left and came back.
  assert.equal(frames([[514, 14], [486, -28], [514, 28], [514, 28], [486, -28], [486, -28]]), 1);
  // Ending left of where it went: it went right first.
  assert.equal(frames([[514, 14], [486, -28], [530, -28], [470, 28], [530, -28]]), 1);
  // A hand going one way is no rub, whether its moves come merged or not.
  assert.equal(frames([[502, 2], [504, 2], [506, 2], [508, 2], [510, 2], [512, 2], [514, 2]]), 0);
  assert.equal(frames([[510, 2], [530, 3], [560, 4], [590, 3], [620, 2], [650, 2], [680, 2]]), 0);
  // A warped pointer's moves carry no movementX: the way from one move to the next counts.
  assert.equal(frames([[486, 0], [514, 0], [486, 0], [514, 0], [486, 0], [514, 0], [486, 0]]), 1);
  assert.equal(frames([[486, 0], [490, 0], [494, 0], [498, 0], [502, 0], [506, 0], [510, 0]]), 0);
});

test('hit rectangles are whole pixels with halves upwards; empty ones are dropped', () => {
  assert.deepEqual(cleanRects([
    { x: -2.5, y: 2.5, w: 10.5, h: -0.5 },
    { x: 1, y: 1, w: 0, h: 5 },
    { x: 1, y: 1, w: -3, h: 5 },
    { x: NaN, y: 1, w: 3, h: 5 },
    null,
  ]), [{ x: -2, y: 3, w: 11, h: -0 }]);
  // A corner radius goes along, whole, and never past half the box.
  assert.deepEqual(cleanRects([{ x: 0, y: 0, w: 88, h: 88, r: 44.2 }, { x: 0, y: 0, w: 40, h: 10, r: 16 }, { x: 0, y: 0, w: 9, h: 9, r: 0 }]),
    [{ x: 0, y: 0, w: 88, h: 88, r: 44 }, { x: 0, y: 0, w: 40, h: 10, r: 5 }, { x: 0, y: 0, w: 9, h: 9 }]);
});

test('a box\'s corner radius is the smallest of its four, percentages taken of its sides', () => {
  const style = (...c) => ({
    borderTopLeftRadius: c[0], borderTopRightRadius: c[1] ?? c[0], borderBottomRightRadius: c[2] ?? c[0], borderBottomLeftRadius: c[3] ?? c[0],
  });
  const cases = [
    ['a round button', style('50%'), 88, 88, 44],
    ['a pill, wider than high', style('50%'), 120, 30, 15],
    ['a panel', style('18px'), 340, 200, 18],
    ['one corner less round', style('18px', '18px', '6px'), 340, 200, 6],
    ['an elliptic corner', style('10px 20px'), 100, 100, 10],
    ['square', style('0px'), 100, 100, 0],
    ['no style', null, 100, 100, 0],
    ['a value it cannot read', style('auto'), 100, 100, 0],
  ];
  for (const [what, st, w, h, want] of cases) assert.equal(cornerRadius(st, w, h), want, what);
});

test('the window takes the mouse for a press, menus, panels and real cards, not for a knock card', () => {
  const cases = [
    [{}, false],
    [{ pressed: true }, true],
    [{ ring: true }, true],
    [{ chat: true }, true],
    [{ chat: true, chatKept: true }, false],
    [{ chat: true, chatKept: true, chatHeld: true }, true],
    [{ viewer: true }, true],
    [{ card: 'knock' }, false],
    [{ card: 'show' }, false],
    [{ card: 'settings' }, true],
    [{ card: '' }, true],
  ];
  for (const [s, want] of cases) assert.equal(isInteractive(s), want, JSON.stringify(s));
});

test('with nothing changing set_hit is sent once; a change or a failed call sends again', async () => {
  const p = page();
  const sent = () => p.ctx.fake.invoke.named('set_hit');
  for (let i = 0; i < 50; i++) { p.tick(40); await settle(); }
  assert.equal(sent().length, 1);
  assert.deepEqual(sent()[0], { rects: [{ x: 460, y: 600, w: 80, h: 200 }], back: [], shown: [], interactive: false });

  p.ctx.cards = { isOpen: () => true, kind: () => 'knock' };
  p.tick(300); await settle();
  assert.equal(sent().length, 1, 'a knock card changes nothing');
  p.ctx.cards = { isOpen: () => true, kind: () => 'settings' };
  p.tick(300); await settle();
  assert.equal(sent().length, 2);
  assert.equal(sent()[1].interactive, true);

  p.ctx.fake.invoke.answers.set_hit = () => Promise.reject(new Error('busy'));
  p.ctx.botHitRect = { x: 10, y: 10, w: 20, h: 20 };
  p.tick(300); await settle();
  delete p.ctx.fake.invoke.answers.set_hit;
  p.tick(300); await settle();
  assert.equal(sent().length, 4);
  assert.deepEqual(sent()[2], sent()[3]);
  for (let i = 0; i < 50; i++) { p.tick(40); await settle(); }
  assert.equal(sent().length, 4);
});

test('with the pointer still, what newly takes the mouse is reported on the next tick; small shifts wait', async () => {
  const p = page();
  const sent = () => p.ctx.fake.invoke.named('set_hit');
  for (let i = 0; i < 10; i++) { p.tick(40); await settle(); }
  assert.equal(sent().length, 1);
  // The bot breathes a pixel taller: that waits for the still pointer's slower round.
  p.ctx.botHitRect = { x: 460, y: 599, w: 80, h: 201 };
  p.tick(40); await settle();
  assert.equal(sent().length, 1, 'a pixel of breathing');
  for (let i = 0; i * 40 < STILL_MS; i++) { p.tick(40); await settle(); }
  assert.equal(sent().length, 2, 'sent once the still round comes');
  // A question's bubble shows: the next tick reports it.
  const n = p.ctx.el('div', 'bubble asking');
  n.getBoundingClientRect = () => ({ left: 420, top: 520, width: 160, height: 60 });
  p.ctx.ui.append(n);
  p.tick(40); await settle();
  assert.equal(sent().length, 3);
  assert.deepEqual(sent()[2].rects.at(-1), { x: 420, y: 520, w: 160, h: 60 });

  // [what, report, last, takes more]
  const bot = { x: 460, y: 600, w: 80, h: 200 };
  const report = (rects, more = {}) => ({ rects, back: [], interactive: false, ...more });
  const cases = [
    ['nothing sent yet', report([bot]), null, true],
    ['the same', report([bot]), report([bot]), false],
    ['two pixels taller', report([{ ...bot, y: 598, h: 202 }]), report([bot]), false],
    ['three pixels to the left', report([{ ...bot, x: 457 }]), report([bot]), true],
    ['a region less', report([]), report([bot]), false],
    ['a new region', report([bot, { x: 0, y: 0, w: 5, h: 5 }]), report([bot]), true],
    ['a new region at the back', report([bot], { back: [{ x: 0, y: 0, w: 5, h: 5 }] }), report([bot]), true],
    ['the whole window', report([bot], { interactive: true }), report([bot]), true],
    ['the whole window no more', report([bot]), report([bot], { interactive: true }), false],
  ];
  for (const [what, r, last, want] of cases) assert.equal(takesMore(r, last), want, what);
});

test('the regions list the asking bubble, the open panels, the selfie bar and the docked charger; a page off the desktop sends none', async () => {
  const p = page();
  const ui = p.ctx.ui;
  const box = (cls, r) => {
    const n = p.ctx.el('div', cls);
    n.getBoundingClientRect = () => ({ left: r[0], top: r[1], width: r[2], height: r[3] });
    ui.append(n);
    return n;
  };
  box('bubble asking', [100, 100, 200, 60]);
  box('bubble asking hide', [900, 900, 10, 10]);
  box('card', [300, 50, 340, 200]);
  box('ring', [0, 0, 50, 50]); // the ring itself is not solid, its buttons are
  box('selfie-bar', [380, 560, 240, 74]);
  box('selfie-bar flash', [0, 0, W, H]); // the flash as the camera goes covers the screen, taking nothing
  p.ctx.room = { frontRects: () => [{ x: 1, y: 2, w: 3, h: 4 }], backRects: () => [{ x: 5, y: 6, w: 7, h: 8 }] };
  p.ctx.charger = { takesMouse: () => true, rect: () => ({ x: 700.5, y: 760, w: 90, h: 28 }) };
  // The card's corners are round: its rectangle says so.
  p.ctx.win.getComputedStyle = (n) => (n.classList.contains('card') ? { borderTopLeftRadius: '18px', borderTopRightRadius: '18px',
    borderBottomRightRadius: '18px', borderBottomLeftRadius: '18px' } : {});
  const r = p.pointer.collect();
  assert.deepEqual(r.rects, [
    { x: 460, y: 600, w: 80, h: 200 },
    { x: 1, y: 2, w: 3, h: 4 },
    { x: 100, y: 100, w: 200, h: 60 },
    { x: 300, y: 50, w: 340, h: 200, r: 18 },
    { x: 380, y: 560, w: 240, h: 74 },
    { x: 701, y: 760, w: 90, h: 28 },
  ]);
  assert.deepEqual(r.back, [{ x: 5, y: 6, w: 7, h: 8 }]);
  // Drawn without a compositor: the bubble that shows (asking or not), not the hidden one.
  assert.deepEqual(r.shown, cleanRects(bubbleParts({ x: 100, y: 100, w: 200, h: 60 })));

  const off = page({ onDesktop: false });
  off.tick(1000); await settle();
  assert.equal(off.ctx.fake.invoke.named('set_hit').length, 0);
});

test("the away bar's peek at the friend's room is a region of its own while it shows", () => {
  const p = page();
  const rect = (n, r) => { n.getBoundingClientRect = () => ({ left: r[0], top: r[1], width: r[2], height: r[3] }); return n; };
  const bar = rect(p.ctx.el('div', 'pill away'), [330, 740, 340, 44]);
  // Above the bar, outside its box.
  const watch = rect(p.ctx.el('div', 'watch'), [374, 596, 252, 136]);
  watch.hidden = true;
  bar.append(watch);
  p.ctx.ui.append(bar);
  const bot = { x: 460, y: 600, w: 80, h: 200 };
  assert.deepEqual(p.pointer.collect().rects, [bot, { x: 330, y: 740, w: 340, h: 44 }], 'no peek before a scene came');
  watch.hidden = false;
  assert.deepEqual(p.pointer.collect().rects, [bot, { x: 330, y: 740, w: 340, h: 44 }, { x: 374, y: 596, w: 252, h: 136 }]);
});

test('the frame loop\'s stand-in report stops once the pointer code reports', async () => {
  const ctx = makeCtx({ width: W, height: H });
  ctx.viewWidth = W;
  ctx.viewHeight = H;
  const loop = createFrame(ctx);
  createPointer(ctx);
  loop.start(); // the first frame comes after the pointer code started
  ctx.fake.clock.advance(500);
  await settle();
  const sent = ctx.fake.invoke.named('set_hit');
  assert.equal(sent.length, 1);
  assert.ok('back' in sent[0]);
  loop.stop();
  ctx.pointer.stop();
});

test('a "cursor" payload of the wrong shape is ignored; a good one moves the bot\'s cursor', () => {
  const p = page();
  const before = { ...p.pet.cursor };
  for (const bad of [null, 'x', [], [1, 2], [1, 2, 'true'], [NaN, 2, true], [1, null, false], [1, Infinity, true], { 0: 1, 1: 2, 2: true }, [1, 2, true, 4]]) {
    assert.equal(cursorOf(bad), null, JSON.stringify(bad));
    p.pointer.onCursor(bad);
  }
  assert.deepEqual(p.pet.cursor, before);
  assert.equal(p.seen.filter((s) => s[0] === 'seen').length, 0);
  p.pointer.onCursor([300, 700, false]);
  assert.deepEqual(p.pet.cursor, { x: 300, y: 100 });
  assert.equal(p.seen.filter((s) => s[0] === 'seen').length, 1);
  // On the right edge the cursor is measured along that edge.
  p.ctx.edge = 'right';
  p.pointer.onCursor([900, 300, false]);
  assert.deepEqual(p.pet.cursor, { x: 500, y: 100 });
});

test('a drag goes on through "cursor" events, ends when the button is up, and moves the window at most every 300 ms', async () => {
  const p = page();
  let moves = 0;
  p.ctx.fake.invoke.answers.move_to_cursor_screen = () => { moves += 1; return null; };
  p.fire('pointerdown', 500, 700);
  p.fire('pointermove', 520, 700);
  assert.equal(p.pet.mode, 'drag');
  p.pointer.onCursor([-5, 700, true]);
  p.pointer.onCursor([-8, 700, true]);
  await settle();
  assert.equal(moves, 1);
  assert.equal(p.pointer.samples.length, 0, 'the jump empties the samples');
  p.tick(299);
  p.pointer.onCursor([-9, 700, true]);
  await settle();
  assert.equal(moves, 1);
  p.tick(2);
  p.pointer.onCursor([-10, 700, true]);
  await settle();
  assert.equal(moves, 2);
  assert.equal(p.pet.x, -10); // the grip stays where the bot was pressed
  p.pointer.onCursor([-10, 700, false]);
  assert.equal(p.named('release').length, 1);
  assert.equal(p.ctx.dragging, false);
  assert.equal(p.named('boop').length, 0);
});

test('"covers" go to the room; a payload that is not a list is an empty list', () => {
  const p = page();
  p.pointer.onCovers([[0, 0, 10, 10]]); // no room: nothing happens
  const got = [];
  p.ctx.room = { setCovers: (l) => got.push(l) };
  for (const v of [[[0, 0, 10, 10]], null, 'x', { a: 1 }]) p.pointer.onCovers(v);
  assert.deepEqual(got, [[[0, 0, 10, 10]], [], [], []]);
});

test('double-click chats, right-click opens the ring on the bot, a press elsewhere closes panels but not a knock or a game', () => {
  const p = page();
  const log = [];
  let ring = false;
  let kind = 'settings';
  p.ctx.chat = { open: () => log.push('chat'), close: () => log.push('chat closed'), kept: () => false, isOpen: () => true };
  p.ctx.ring = { open: (x, y) => { ring = true; log.push(`ring ${x},${y}`); }, close: () => { ring = false; log.push('ring closed'); }, isOpen: () => ring };
  p.ctx.cards = { isOpen: () => true, kind: () => kind, close: () => log.push(`${kind} closed`) };
  p.fire('dblclick', 100, 100);
  p.fire('dblclick', 500, 700);
  assert.deepEqual(log.splice(0), ['chat']);
  p.fire('contextmenu', 100, 100);
  assert.deepEqual(log.splice(0), []);
  p.fire('contextmenu', 500, 700);
  p.fire('contextmenu', 100, 100);
  assert.deepEqual(log.splice(0), ['ring 500,700', 'ring closed']);
  for (const k of ['settings', 'knock', 'fourgame', 'battle', 'ask']) {
    kind = k;
    p.fire('pointerdown', 100, 100);
  }
  assert.deepEqual(log.filter((l) => l.endsWith(' closed') && !l.startsWith('chat') && !l.startsWith('ring')), ['settings closed']);
  // A press on a panel of its own, or with another button, is not the page's.
  log.length = 0;
  p.fire('pointerdown', 100, 100, { target: { closest: (sel) => sel.includes('.card') } });
  p.fire('pointerdown', 500, 700, { button: 2 });
  p.fire('pointerup', 500, 700, { button: 2 });
  assert.deepEqual(log, []);
  assert.equal(p.named('boop').length, 0);
});

test('hover grows while the pointer rests on the bot and there is no press; the picture is null without a bot', () => {
  const p = page();
  p.fire('pointermove', 500, 700);
  p.ctx.hoverStep(p.ctx.pointer.x, p.ctx.pointer.y, 0.1);
  p.ctx.hoverStep(p.ctx.pointer.x, p.ctx.pointer.y, 0.1);
  assert.ok(Math.abs(p.pet.hover - 0.2) < 1e-12);
  p.fire('pointerdown', 500, 700);
  p.ctx.hoverStep(p.ctx.pointer.x, p.ctx.pointer.y, 0.1);
  assert.equal(p.pet.hover, 0);
  p.ctx.botRect = noRect;
  assert.equal(p.ctx.botShot(), null);
});

test('watched: the cursor moved within 180 s, the bot shows and no game or battle holds it', async () => {
  const p = page();
  await settle();
  assert.equal(p.ctx.isWatched(), false, 'no move yet');
  p.ctx.fake.fire('cursor', [300, 400, false]);
  assert.equal(p.ctx.isWatched(), true);
  p.tick(179999);
  p.fire('pointermove', 300, 400); // the same spot: no move
  assert.equal(p.ctx.isWatched(), true);
  p.tick(1);
  assert.equal(p.ctx.isWatched(), false);
  p.fire('pointermove', 310, 400);
  assert.equal(p.ctx.isWatched(), true);
  for (const [what, on, off] of [
    ['hidden', () => { p.pet.hidden = true; }, () => { p.pet.hidden = false; }],
    ['a game', () => { p.ctx.game = { solo: true }; }, () => { p.ctx.game = null; }],
    ['a battle', () => { p.ctx.battle = {}; }, () => { p.ctx.battle = null; }],
  ]) {
    on();
    assert.equal(p.ctx.isWatched(), false, what);
    off();
    assert.equal(p.ctx.isWatched(), true, what);
  }
});

test('a bubble drawn without a compositor: its box with its rounded corners and its tail, nothing around them', () => {
  const cases = [
    // box, tail offset, the corners' radius as sent
    [{ x: 100, y: 50, w: 200, h: 60 }, 0, 16],
    [{ x: 100, y: 50, w: 200, h: 60 }, -77, 16],
    [{ x: 10, y: 20, w: 40, h: 24 }, 5, 12], // smaller than two radii high
  ];
  for (const [b, tail, r] of cases) {
    const [box, ...rows] = bubbleParts(b, tail);
    assert.deepEqual(box, { ...b, r });
    const covered = (px, py) => rows.some((q) => q.x <= px && px + 1 <= q.x + q.w && q.y <= py && py + 1 <= q.y + q.h);
    const mid = b.x + b.w / 2 + tail;
    const inTail = (x, y) => y >= b.y + b.h && Math.abs(x - mid) <= 7 - (y - b.y - b.h);
    for (let py = b.y + b.h; py < b.y + b.h + 10; py++) {
      for (let px = b.x - 2; px < b.x + b.w + 2; px++) {
        const what = `${JSON.stringify(b)} tail ${tail}: pixel ${px},${py}`;
        // A pixel of the tail is drawn; one wholly beside it is not.
        if (inTail(px + 0.5, py) && inTail(px + 0.5, py + 1)) assert.ok(covered(px, py), what);
        if (!inTail(px, py) && !inTail(px + 1, py) && !inTail(px + 0.5, py)) assert.ok(!covered(px, py), what);
      }
    }
  }
  assert.deepEqual(bubbleParts({ x: 0, y: 0, w: 0, h: 10 }), []);
});
