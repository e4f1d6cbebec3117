// Room geometry: sizes and positions on the wall, the floor and the shelves, the bot's own spot,
// dropping by hand and the snaps of sizing and turning.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  makeLayout, sizeOf, positionOf, chooseSpot, dropSpot, snapTurn, snapSize, whereWords, TOO_BIG, SHELF_FULL,
} from '../../web/js/room/geometry.js';

const thing = (k, o, more = {}) => ({ k, t: 1, ...(o ? { o } : {}), ...more });
function record(things, spots = {}) {
  return { v: 1, at: 0, it: things, lay: { desk: spots, phone: {} }, gr: {}, lk: {}, bk: {}, mk: {}, dv: {} };
}
const box = (L, rec, id) => { const c = positionOf(L, rec, id); const s = sizeOf(L, rec, id); return { l: c.x - s.w / 2, r: c.x + s.w / 2, t: c.y - s.h / 2, b: c.y + s.h / 2 }; };

test('a wall thing stays below its monitor\'s top and above the floor line, even when as tall as the monitor', () => {
  const two = [
    { x: 0, w: 1000, top: 0, bottom: 900, primary: true },
    { x: 1000, w: 1000, top: 200, bottom: 1040 },
  ];
  const floorAt = (x) => (x < 1000 ? 900 : 1040);
  const cases = [
    // one monitor 500 px high, the window at its largest: scaled down to the room's height less 14
    { L: makeLayout({ width: 1600, height: 500, botHeight: 340 }), spots: [0, 0.5, 1], x: 0.5, top: 0, floor: 500 },
    { L: makeLayout({ width: 2000, height: 1040, screens: two, floorAt, botHeight: 200 }), spots: [0, 1], x: 0.9, top: 200, floor: 1040 },
    { L: makeLayout({ width: 2000, height: 1040, screens: two, floorAt, botHeight: 200 }), spots: [0, 1], x: 0.1, top: 0, floor: 900 },
  ];
  for (const { L, spots, x, top, floor } of cases) {
    const rec = record({ 'o:window': thing('obj', 'window', { sz: { v: 1.8, m: 1 } }) });
    for (const y of spots) {
      rec.lay.desk['o:window'] = { x, y };
      const r = box(L, rec, 'o:window');
      assert.ok(r.t >= top, `top ${r.t} below ${top} at y ${y}`);
      assert.ok(r.b <= floor, `bottom ${r.b} above ${floor} at y ${y}`);
      assert.ok(r.b - r.t <= L.room.h - 14);
    }
  }
});

test('sizes: pictures by the frame unit, things by the bot\'s unit and their factor, growth on the plant\'s height', () => {
  const L = makeLayout({ width: 1600, height: 1000, botHeight: 100 });
  const rec = record({
    p1: thing('pic', null, { sz: { v: 2, m: 1 } }),
    'o:tv': thing('obj', 'tv', { sz: { v: 9, m: 1 } }),
    'o:shelf': thing('obj', 'shelf', { sz: { v: 2, m: 1 } }),
    'o:plant': thing('obj', 'plant'),
    'o:camera': thing('obj', 'camera', { sz: { v: 0.1, m: 1 } }),
  });
  assert.deepEqual(sizeOf(L, rec, 'p1'), { w: 224, h: 264 });
  assert.deepEqual(sizeOf(L, rec, 'o:tv'), { w: Math.round(112 * 2.2), h: Math.round(107 * 2.2) }, 'the TV at most 2.2');
  assert.deepEqual(sizeOf(L, rec, 'o:shelf'), { w: 80, h: 39 }, 'a shelf is never sized');
  assert.deepEqual(sizeOf(L, rec, 'o:camera'), { w: 21, h: 16 }, 'at least half size');
  const seed = sizeOf(L, rec, 'o:plant').h;
  rec.gr.plant = { d: ['2026-01-01', '2026-01-02', '2026-01-03', '2026-01-04', '2026-01-05', '2026-01-06', '2026-01-07'], w: {} };
  assert.ok(sizeOf(L, rec, 'o:plant').h > seed, 'the plant grows taller');
});

test('dropping on a shelf: a thing too wide goes to the floor, a full shelf too, a small one stands on it', () => {
  const L = makeLayout({ width: 1600, height: 1000, botHeight: 130 });
  const things = {
    'o:shelf': thing('obj', 'shelf'), 'o:tv': thing('obj', 'tv'), 'o:camera': thing('obj', 'camera'),
    'o:desklamp': thing('obj', 'desklamp'), 'o:mirror': thing('obj', 'mirror'), 'o:notes': thing('obj', 'notes'),
  };
  const rec = record(things, { 'o:shelf': { x: 0.5, y: 0.5 } });
  const shown = Object.keys(things);
  const shelf = box(L, rec, 'o:shelf');
  const line = shelf.t + (17 / 26) * (shelf.b - shelf.t);
  const over = (id) => ({ x: (shelf.l + shelf.r) / 2, y: line - sizeOf(L, rec, id).h / 2 });

  const tv = dropSpot(L, rec, 'o:tv', over('o:tv'), shown);
  assert.equal(tv.said, TOO_BIG);
  assert.equal(tv.spot.s, undefined);

  // dropped at the shelf's left end it stands there, on the board
  const cam = dropSpot(L, rec, 'o:camera', { x: shelf.l + 20, y: line - 40 }, shown);
  assert.deepEqual(cam, { spot: { x: 0, s: 1 }, said: '' });
  rec.lay.desk['o:camera'] = cam.spot;
  assert.ok(Math.abs(box(L, rec, 'o:camera').b - line) < 1);

  // the lamp takes the nearest free place, 4 px beside the camera
  const lamp = dropSpot(L, rec, 'o:desklamp', over('o:desklamp'), shown);
  assert.equal(lamp.spot.s, 1);
  rec.lay.desk['o:desklamp'] = lamp.spot;
  const gap = box(L, rec, 'o:desklamp').l - box(L, rec, 'o:camera').r;
  assert.ok(gap >= 4 - 0.01 && gap < 5, `gap ${gap}`);

  const full = dropSpot(L, rec, 'o:mirror', over('o:mirror'), shown);
  assert.deepEqual([full.said, full.spot.s], [SHELF_FULL, undefined]);
  // too far below the board: the floor, without a word
  const low = dropSpot(L, rec, 'o:mirror', { x: (shelf.l + shelf.r) / 2, y: line + 20 }, shown);
  assert.deepEqual([low.said, low.spot.s], ['', undefined]);
});

test('turns and sizes snap', () => {
  const turns = [[87, 90], [6, 0], [-8, 0], [-93, -90], [176, 180], [-177, 180], [190, -170], [20, 20], [95, 90], [95.6, 96]];
  for (const [deg, want] of turns) assert.equal(snapTurn(deg), want, `turn ${deg}`);
  const sizes = [[1.03, 1], [0.97, 1], [1.05, 1.05], [0.3, 0.5], [2.4, 1.8], [1.234, 1.23]];
  for (const [v, want] of sizes) assert.equal(snapSize(v, 1.8), want, `size ${v}`);
  assert.equal(snapSize(2.4, 2.5), 2.4);
});

test('the bot\'s own spot: the plant\'s corner in an empty room, then no overlap while there is room', () => {
  const L = makeLayout({ width: 1600, height: 1000, botHeight: 130 });
  const rec = record({ 'o:plant': thing('obj', 'plant'), 'o:tv': thing('obj', 'tv'), 'o:kit': thing('obj', 'kit'), 'o:stars': thing('obj', 'stars'), 'o:window': thing('obj', 'window') });
  assert.deepEqual(chooseSpot(L, rec, 'o:plant', { shown: ['o:plant'] }), { x: 0.08 });
  assert.deepEqual(chooseSpot({ ...L, style: 'cosy' }, rec, 'o:plant', { shown: ['o:plant'] }), { x: 0.3 });
  const shown = [];
  for (const id of ['o:plant', 'o:tv', 'o:kit', 'o:stars', 'o:window']) {
    shown.push(id);
    rec.lay.desk[id] = chooseSpot(L, rec, id, { shown, box: { x: 1000, y: 950, w: 55, h: 42 }, random: () => 0.5 });
  }
  const rs = shown.map((id) => box(L, rec, id));
  for (let i = 0; i < rs.length; i++) {
    for (let j = i + 1; j < rs.length; j++) {
      const a = rs[i]; const b = rs[j];
      assert.ok(a.r <= b.l || b.r <= a.l || a.b <= b.t || b.b <= a.t, `${shown[i]} overlaps ${shown[j]}`);
    }
  }
  // a wall thing hangs around 0.72 of the wall's height in the curious style
  assert.equal(rec.lay.desk['o:stars'].y, 0.75);
  assert.equal(whereWords(L, rec, 'o:stars'), 'down low in the middle');
});

test('with several monitors the plant and the TV stand by the primary monitor', () => {
  const screens = [{ x: 0, w: 1000, top: 0, bottom: 1000 }, { x: 1000, w: 1600, top: 0, bottom: 1000, primary: true }];
  const L = makeLayout({ width: 2600, height: 1000, screens, botHeight: 130 });
  const rec = record({ 'o:plant': thing('obj', 'plant'), 'o:tv': thing('obj', 'tv') });
  rec.lay.desk['o:plant'] = chooseSpot(L, rec, 'o:plant', { shown: ['o:plant'] });
  assert.ok(Math.abs(positionOf(L, rec, 'o:plant').x - (1000 + 0.08 * 1600)) < 2);
  rec.lay.desk['o:tv'] = chooseSpot(L, rec, 'o:tv', { shown: ['o:plant', 'o:tv'] });
  assert.ok(Math.abs(positionOf(L, rec, 'o:tv').x - (1000 + 0.62 * 1600)) < 2);
  // the phone arrangement spans the primary monitor only
  const P = makeLayout({ width: 2600, height: 1000, screens, arrangement: 'phone', botHeight: 130 });
  assert.deepEqual([P.room.l, P.room.w], [1000, 1600]);
});
