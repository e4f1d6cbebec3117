// The room record: reading it back (ids, kinds, clamps, small picture copies that are whole JPEG
// data URLs only), merging two devices' rooms, trimming for sending, the hung pictures, saving
// with a full store and a picture store that holds the large copies, and the room's store numbers.
import test from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx, memoryStorage } from './support/fakes.mjs';
import { readyObjects } from '../../web/js/objects/recipe.js';
import {
  TOO_FULL, createRoomRecord, decodeRoom, emptyRoom, mergeGrowth, mergeRooms, readClock, readLater, readOffers,
  readSpot, roomNow, trimForSending, wallPictures,
} from '../../web/js/room/record.js';

const JPEG = 'data:image/jpeg;base64,';
/** A valid small copy of exactly `n` characters. */
const copy = (n, fill = 'A') => JPEG + fill.repeat(n - JPEG.length);
const room = (over) => ({ ...emptyRoom(), ...over });
const thing = (k, o, more = {}) => ({ k, ...(o === undefined ? {} : { o }), t: 1000, ...more });

test('reading back keeps only valid things and fields, clamped', () => {
  const long = `p${'a'.repeat(48)}`;
  const r = decodeRoom({
    at: -5,
    it: {
      x: thing('obj', 'plant'), // one character
      [long]: thing('pic'), // 49 characters
      [long.slice(0, 48)]: thing('pic', undefined, { pic: copy(100) }),
      'o:plant': thing('obj', 'plant', { sz: { v: 9, m: 1 }, rot: { v: -400, m: 1 }, bx: { in: 7, m: 'x' } }),
      'o:nothing': thing('obj', 'nothing'),
      'b:Bad!': thing('book', 'Bad!'),
      'b:a1': thing('book', 'a1', { al: { a: 'a2', m: 1 }, sc: { b: 1 } }),
      'g:ball': thing('game', 'ball', { sz: { v: 'big' } }),
      'g:chess': thing('game', 'chess'),
      'sc:four': thing('score', 'four', { sc: { b: 5, y: 1e9, d: -2, m: 3 } }),
      't:mug': thing('thing', 'mug', { from: 'Dez\u0000\u001f', cap: 'line\nbreak' }),
      't:Mug': thing('thing', 'Mug'),
      pzz1: thing('pic', undefined, { pic: copy(24_001), ord: { v: 2e6, m: 4 }, al: { a: '-', m: 4 } }),
      pzz2: thing('pic', undefined, { pic: 'data:image/png;base64,AAAA' }),
      pzz3: thing('what'),
    },
    lay: { desk: { 'o:plant': { x: 2, y: 'a', p: 1, b: 'x', s: 3, j: 'b:a1', jr: 1 }, x: { x: 0.1 } }, phone: null },
    lk: {
      plant: { l: 'window-arch', m: 1 }, pot: { l: 'zz.000000.F4F1EA.FF6B9E.plain.', n: 'Fern' }, nope: { l: '' },
      shelf: { l: 'shelf-gold', s: 'shelfsize-huge', on: ['a', 2, 'b'] },
    },
    bk: { a1: { n: 'Trips', c: 9, s: 'random' }, 'A!': { n: 'x' } },
  });
  assert.deepEqual(Object.keys(r.it).sort(),
    ['b:a1', 'g:ball', 'o:plant', `p${'a'.repeat(47)}`, 'pzz1', 'pzz2', 'sc:four', 't:mug'].sort());
  assert.equal(r.at, 0);
  assert.deepEqual(r.it['o:plant'], { k: 'obj', t: 1000, o: 'plant', bx: { in: 0, m: 0 }, sz: { v: 3, m: 1 }, rot: { v: -180, m: 1 } });
  assert.deepEqual(r.it['b:a1'], { k: 'book', t: 1000, o: 'a1' }, 'albums and scores only on their kinds');
  assert.deepEqual(r.it['g:ball'].sz, { v: 1, m: 0 });
  assert.deepEqual(r.it['sc:four'].sc, { b: 5, y: 99_999, d: 0, m: 3 });
  assert.equal(r.it['t:mug'].from, 'Dez  ');
  assert.equal(r.it['t:mug'].cap, 'line break');
  assert.equal(r.it.pzz1.pic, undefined, 'a copy over 24,000 characters');
  assert.deepEqual([r.it.pzz1.ord, r.it.pzz1.al], [{ v: 1_000_000, m: 4 }, { a: '-', m: 4 }]);
  assert.equal(r.it.pzz2.pic, undefined, 'only JPEG copies');
  assert.deepEqual(r.lay.desk, { 'o:plant': { x: 1, y: 0.5, p: 1, m: 0, b: 'b', s: 1, j: 'b:a1', jr: 1 } });
  assert.deepEqual(r.lay.phone, {});
  assert.deepEqual(r.lk.plant, { l: '', m: 1 }, 'a window look on the plant is the standard look');
  assert.equal(r.lk.pot.l, 'classic.C2410C.F4F1EA.FF6B9E.plain.');
  assert.equal(r.lk.nope, undefined);
  assert.deepEqual(r.lk.shelf, { l: 'shelf-gold', m: 0, on: ['a', 'b'] });
  assert.deepEqual(r.bk, { a1: { n: 'Trips', c: 5, t: 0, m: 0 } });
});

test('a small picture copy is kept only when the whole value is a JPEG data URL', () => {
  const cases = [
    [copy(200), true],
    [`${JPEG}AAAA==`, true],
    [`${JPEG}AAAA" onerror="x`, false],
    [`${JPEG}AAAA\n`, false],
    [`${JPEG}`, false],
    [`x${JPEG}AAAA`, false],
    [`${JPEG}AA=A`, false],
  ];
  for (const [pic, kept] of cases) {
    const r = decodeRoom({ it: { p1: { k: 'pic', t: 1, pic } } });
    assert.equal(r.it.p1.pic === pic, kept, pic);
    // A merge never lets an unchecked copy in from the other side.
    const m = mergeRooms({ it: { p1: { k: 'pic', t: 1 } } }, { it: { p1: { k: 'pic', t: 1, pic } } });
    assert.equal(m.it.p1.pic === pic, kept, `merged ${pic}`);
  }
});

test('values that are not a room give the empty record', () => {
  for (const v of [null, 7, 'not json', '[1,2]', [], JSON.stringify({ it: 5, lay: 'x', mk: [] })]) {
    assert.deepEqual(decodeRoom(v), emptyRoom(), String(v));
  }
  assert.deepEqual(decodeRoom(JSON.stringify({ it: { 'o:tv': { k: 'obj', o: 'tv', t: 3 } } })).it['o:tv'], { k: 'obj', o: 'tv', t: 3 });
});

test('made objects: recipes are checked, gone ones take their thing and spots', () => {
  const clock = readyObjects.clock;
  const r = decodeRoom({
    it: { 'm:a': { k: 'clay', t: 1 }, 'm:b': { k: 'clay', t: 1 }, 'm:c': { k: 'clay', t: 1 } },
    lay: { desk: { 'm:a': { x: 0.2 }, 'm:b': { x: 0.3 } }, phone: { 'm:a': { x: 0.2 } } },
    mk: {
      'm:a': { gone: 1, m: 5, t: 1, r: clock, said: 'hi' },
      'm:b': { m: 5, t: 1, r: { name: '' }, old: [clock, 'x', clock, clock, clock], from: 'Dez Two', said: 'a'.repeat(600) },
      'm:c': { m: 5, t: 1, r: { ...clock, v: 9 }, from: 'dez_2' },
    },
  });
  assert.deepEqual(Object.keys(r.it).sort(), ['m:b', 'm:c']);
  assert.equal(r.lay.desk['m:a'], undefined);
  assert.equal(r.lay.phone['m:a'], undefined);
  assert.deepEqual(r.mk['m:a'], { gone: 1, m: 5, t: 1 });
  assert.equal(r.mk['m:b'].r, undefined, 'a recipe that fails its check');
  assert.equal(r.mk['m:b'].old.length, 3);
  assert.equal(r.mk['m:b'].from, undefined);
  assert.equal(r.mk['m:b'].said.length, 500);
  assert.equal(r.mk['m:c'].r.v, 9, 'a recipe for a newer version is kept as it came');
  assert.equal(r.mk['m:c'].from, 'dez_2');
});

test('merging spots: the person beats the bot when pinned or not older', () => {
  const spot = (b, m, p = 0) => ({ x: 0.1, y: 0.2, p, m, b });
  const cases = [
    // [local, incoming, winner]
    [spot('y', 10, 1), spot('b', 50), 'local'],
    [spot('b', 50), spot('y', 10, 1), 'incoming'],
    [spot('y', 50), spot('b', 50), 'local'],
    [spot('y', 10), spot('b', 50), 'incoming'],
    [spot('b', 10), spot('y', 50), 'incoming'],
    [spot('b', 10), spot('b', 50), 'incoming'],
    [spot('y', 50), spot('y', 50), 'local'],
    [spot('b', 60), spot('b', 50), 'local'],
    [undefined, spot('b', 1), 'incoming'],
  ];
  for (const [a, b, winner] of cases) {
    const local = { lay: { desk: a ? { 'o:tv': { ...a, x: 0.3 } } : {} } };
    const incoming = { lay: { desk: { 'o:tv': { ...b, x: 0.7 } } } };
    const m = mergeRooms(local, incoming);
    assert.equal(m.lay.desk['o:tv'].x, winner === 'local' ? 0.3 : 0.7, JSON.stringify([a, b]));
  }
});

test('merging a thing both rooms have, field by field', () => {
  const local = { at: 5, it: { p1: { k: 'pic', t: 300, pic: copy(50, 'L'), cap: 'ours', ct: 9, bx: { in: 0, m: 4 }, hf: { on: 1, m: 9 }, al: { a: 'a2', m: 2 } },
    'sc:four': { k: 'score', o: 'four', t: 0, sc: { b: 5, y: 1, d: 0, m: 10 } } } };
  const incoming = { at: 9, it: { p1: { k: 'pic', t: 200, pic: copy(50, 'I'), cap: 'theirs', ct: 9, bx: { in: 1, m: 8 }, hf: { on: 0, m: 3 }, sad: 1 },
    'sc:four': { k: 'score', o: 'four', t: 40, sc: { b: 2, y: 3, d: 2, m: 7 } } } };
  const m = mergeRooms(local, incoming);
  assert.equal(m.at, 9);
  assert.deepEqual(m.it.p1, { k: 'pic', t: 200, pic: copy(50, 'L'), cap: 'ours', ct: 9, bx: { in: 1, m: 8 }, hf: { on: 1, m: 9 }, al: { a: 'a2', m: 2 }, sad: 1 });
  assert.deepEqual(m.it['sc:four'], { k: 'score', o: 'four', t: 40, sc: { b: 5, y: 3, d: 2, m: 10 } });
  // A later caption wins, an emptied one too; a picture taken out for good loses its copy.
  const later = mergeRooms(local, { it: { p1: { k: 'pic', t: 1, ct: 20, al: { a: '-', m: 3 } } } });
  assert.equal(later.it.p1.cap, undefined);
  assert.equal(later.it.p1.ct, 20);
  assert.equal(later.it.p1.pic, undefined);
});

test('a thing only the other device had lands in the box, unless this room was empty', () => {
  const other = {
    at: 50,
    it: { 'o:tv': { k: 'obj', o: 'tv', t: 5, bx: { in: 0, m: 5 }, sz: { v: 2, m: 5 }, rot: { v: 10, m: 5 } },
      'o:plant': { k: 'obj', o: 'plant', t: 4, sz: { v: 1.5, m: 99 } } },
    lk: { plant: { l: 'plant-cactus', m: 90 } },
    dv: { phone: { m: 40, it: { 'o:tv': { bx: { in: 0, m: 5 }, sz: { v: 2, m: 5 } }, 'o:plant': { sz: { v: 1.2, m: 3 } } },
      lk: { plant: { l: 'plant-bonsai', m: 30 } } } },
  };
  const mine = { at: 10, it: { 'o:plant': { k: 'obj', o: 'plant', t: 2, bx: { in: 0, m: 1 } } }, lk: { plant: { l: '', m: 1 } } };
  const m = mergeRooms(mine, other, { kind: 'desk', now: 777 });
  assert.deepEqual(m.it['o:tv'], { k: 'obj', o: 'tv', t: 5, bx: { in: 1, m: 0 } });
  assert.deepEqual(m.it['o:plant'], { k: 'obj', o: 'plant', t: 2, bx: { in: 0, m: 1 } }, 'this device keeps its own view');
  assert.equal(m.lk.plant.l, '', 'and its own looks');

  const fresh = mergeRooms(emptyRoom(), other, { kind: 'desk', now: 777 });
  assert.deepEqual(fresh.it['o:tv'], { k: 'obj', o: 'tv', t: 5, bx: { in: 0, m: 777 }, sz: { v: 2, m: 777 } });
  assert.deepEqual(fresh.it['o:plant'], { k: 'obj', o: 'plant', t: 4, sz: { v: 1.2, m: 777 } });
  assert.deepEqual(fresh.lk.plant, { l: 'plant-bonsai', m: 777 }, "the other device's view is copied");

  const noView = mergeRooms(emptyRoom(), { ...other, dv: {} }, { kind: 'desk', now: 777 });
  assert.deepEqual(noView.it['o:tv'].bx, { in: 0, m: 5 }, 'into an empty room things come as they are');

  const matched = mergeRooms(mine, other, { kind: 'desk', match: true, now: 800 });
  assert.equal(matched.it['o:tv'].bx.in, 0, '"Match my other device" copies its view');
  assert.equal(matched.it['o:plant'].sz.v, 1.2);
});

test('a made object removed on one device leaves both rooms, with its spots', () => {
  const made = { k: 'clay', t: 1 };
  const a = { it: { 'm:x': made }, lay: { desk: { 'm:x': { x: 0.1 } }, phone: { 'm:x': { x: 0.1 } } },
    mk: { 'm:x': { m: 5, t: 1, r: readyObjects.clock } } };
  const b = { it: { 'm:x': made }, lay: { desk: { 'm:x': { x: 0.4 } }, phone: {} }, mk: { 'm:x': { gone: 1, m: 9, t: 1 } } };
  for (const [l, i] of [[a, b], [b, a]]) {
    const m = mergeRooms(l, i, { kind: 'desk' });
    assert.equal(m.it['m:x'], undefined);
    assert.equal(m.lay.desk['m:x'], undefined);
    assert.equal(m.lay.phone['m:x'], undefined);
    assert.deepEqual(m.mk['m:x'], { gone: 1, m: 9, t: 1 });
  }
});

test('growth merges as the union of valid dates, local reasons first, the last 40 kept', () => {
  const dates = Array.from({ length: 45 }, (_, i) => new Date(Date.UTC(2026, 0, 1 + i)).toISOString().slice(0, 10));
  const g = mergeGrowth(
    { d: ['2026-03-02', '2026-03-01', 'yesterday'], w: { '2026-03-01': 'a day together', '2026-03-02': 5 }, k: ['chat'] },
    { d: ['2026-03-03', '2026-03-01', 3], w: { '2026-03-01': 'theirs', '2026-03-03': 'x'.repeat(90) }, k: ['chat', 'game'] },
  );
  assert.deepEqual(g, { d: ['2026-03-01', '2026-03-02', '2026-03-03'], w: { '2026-03-01': 'a day together', '2026-03-03': 'x'.repeat(60) }, k: ['chat', 'game'] });
  const many = mergeGrowth({ d: dates, w: Object.fromEntries(dates.map((d) => [d, d])) }, null);
  assert.equal(Object.keys(many.w).length, 40);
  assert.equal(many.w[many.d[4]], undefined);
});

test('trimming for sending keeps the newest pictures and recipes within their budgets', () => {
  const clock = readyObjects.clock;
  const oldLen = JSON.stringify(clock).length;
  const r = decodeRoom({
    it: { p1: { k: 'pic', t: 1, pic: copy(400) }, p2: { k: 'pic', t: 2, pic: copy(400) }, p3: { k: 'pic', t: 3, pic: copy(400) },
      's:1': { k: 'pic', t: 4, fo: '50% 20%' } },
    mk: { 'm:a': { m: 2, t: 1, r: clock, old: [clock, clock, clock] }, 'm:b': { m: 3, t: 1, r: clock, old: [clock, clock] } },
  });
  const t = trimForSending(r, { budget: 800, oldBudget: oldLen * 3 });
  assert.deepEqual(Object.keys(t.it).filter((id) => t.it[id].pic), ['p2', 'p3']);
  assert.equal(t.mk['m:b'].old.length, 2, 'newest made object first');
  assert.equal(t.mk['m:a'].old.length, 1);
  assert.equal(t.it['s:1'].fo, undefined, 'focus points stay on this device');
  // The newest earlier recipe that does not fit stops the walk: older ones never jump the queue.
  const big = { ...clock, say: 'x'.repeat(150) };
  const stop = trimForSending(decodeRoom({ mk: { 'm:a': { m: 2, t: 1, r: clock, old: [clock, big] } } }), { oldBudget: oldLen + 10 });
  assert.equal(stop.mk['m:a'].old, undefined);
  const slim = trimForSending(r, { slim: true });
  assert.ok(Object.values(slim.it).every((x) => !x.pic));
  assert.ok(Object.values(slim.mk).every((x) => !x.old));
  assert.ok(r.it.p1.pic && r.mk['m:a'].old.length === 3, 'the record itself is untouched');
});

test('the hung pictures: pinned first, then the newest that are not sad, boxed or taken out', () => {
  const pic = (t, more = {}) => ({ k: 'pic', t, ...more });
  const r = decodeRoom({
    it: { p1: pic(1), p2: pic(2), p3: pic(3, { sad: 1 }), p4: pic(4, { bx: { in: 1, m: 1 } }), p5: pic(5),
      p6: pic(6, { al: { a: '-', m: 1 } }), p7: pic(7), 'o:tv': { k: 'obj', o: 'tv', t: 9 } },
    lay: { desk: { p1: { p: 1 }, p3: { p: 1 } }, phone: {} },
  });
  assert.deepEqual(wallPictures(r, 'desk', 4), ['p3', 'p1', 'p7', 'p5']);
  assert.deepEqual(wallPictures(r, 'phone', 2), ['p7', 'p5']);
  assert.deepEqual(wallPictures(r, 'desk', 1), ['p3', 'p1']);
});

/** A picture store stub: `ready` switches loading on; holds the ids given. */
function photoStore(ids, ready = true) {
  const held = new Set(ids);
  return { isReady: () => ready, has: (id) => held.has(id), peek: () => '' };
}
const picRoom = (n, len) => {
  const it = {};
  for (let i = 0; i < n; i++) it[`p${String(i).padStart(4, '0')}`] = { k: 'pic', t: 1000 + i, pic: copy(len) };
  return room({ it });
};
const picChars = (data) => Object.values(data.it).reduce((s, t) => s + (t.pic?.length ?? 0), 0);

test('saving keeps about 400,000 characters of small copies once the picture store holds the large ones', () => {
  const ids = Object.keys(picRoom(500, 1000).it);
  for (const [ready, held, kept] of [[true, ids, 400_000], [false, ids, 500_000], [true, ids.slice(0, 50), 450_000]]) {
    const ctx = makeCtx({ initial: { 'quorins.room': JSON.stringify(picRoom(500, 1000)) } });
    const model = createRoomRecord(ctx, { photos: () => photoStore(held, ready), say: () => {} });
    assert.equal(model.saveRoom(), true);
    assert.equal(picChars(model.data), kept, `ready ${ready}, ${held.length} held`);
    assert.equal(picChars(decodeRoom(ctx.store.get('room'))), kept);
  }
  // Hung pictures and the framed one keep theirs.
  const ctx = makeCtx({ initial: { 'quorins.room': JSON.stringify({ ...picRoom(500, 1000), lay: { desk: { p0001: { p: 1 } }, phone: {} }, lk: { frame: { l: '', p: 'p0002' } } }) } });
  const model = createRoomRecord(ctx, { photos: () => photoStore(ids), say: () => {} });
  model.saveRoom();
  assert.ok(model.data.it.p0001.pic && model.data.it.p0002.pic && !model.data.it.p0003.pic);
});

test('a store filled to its quota drops the oldest third of the small copies, and the room loads again', () => {
  const storage = memoryStorage({}, { quota: 9000 });
  const ctx = makeCtx({ storage });
  const said = [];
  const model = createRoomRecord(ctx, { photos: () => null, say: (t) => said.push(t) });
  Object.assign(model.data.it, picRoom(9, 1000).it);
  assert.equal(model.saveRoom(), true);
  assert.deepEqual(Object.keys(model.data.it).filter((id) => !model.data.it[id].pic), ['p0000', 'p0001', 'p0002']);
  assert.deepEqual(said, []);
  const again = createRoomRecord(makeCtx({ storage }), { say: () => {} });
  assert.equal(Object.keys(again.data.it).length, 9);
  assert.equal(picChars(again.data), 6000);
  assert.ok(again.data.at > 0);
});

test('when every write fails: three tries, the large-copy pictures lose their copies, the bot says so once', () => {
  const inner = memoryStorage();
  let tries = 0;
  const storage = { ...inner, getItem: inner.getItem, key: inner.key, removeItem: inner.removeItem,
    get length() { return inner.length; },
    setItem(k, v) { if (k === 'quorins.room') { tries++; throw new Error('QuotaExceededError'); } inner.setItem(k, v); } };
  const ctx = makeCtx({ storage });
  const said = [];
  const model = createRoomRecord(ctx, { photos: () => photoStore(['p0007', 'p0008']), say: (t) => said.push(t) });
  Object.assign(model.data.it, picRoom(9, 100).it);
  assert.equal(model.saveRoom(), false);
  assert.equal(tries, 3);
  assert.deepEqual(Object.keys(model.data.it).filter((id) => model.data.it[id].pic), ['p0003', 'p0004', 'p0005', 'p0006']);
  model.saveRoom();
  assert.equal(tries, 6);
  assert.deepEqual(said, [TOO_FULL]);
});

test('saving stamps the change, keeps the device view, writes roomLater and tells the listeners', () => {
  const ctx = makeCtx({ initial: { 'quorins.roomClock': '5000' } });
  const model = createRoomRecord(ctx, { say: () => {} });
  let told = 0;
  model.onChange(() => told++);
  model.data.it['o:tv'] = { k: 'obj', o: 'tv', t: 1, sz: { v: 2, m: 3 } };
  model.data.it['s:1'] = { k: 'pic', t: 1, fo: '10% 90%' };
  model.later.add('o:tv');
  model.later.add('bad id!');
  model.saveRoom(false);
  assert.equal(model.data.at, 0);
  assert.equal(told, 0);
  model.saveRoom();
  assert.equal(model.data.at, ctx.clock.now() + 5000);
  assert.equal(told, 1);
  const stored = JSON.parse(ctx.store.get('room'));
  assert.deepEqual(stored.dv.desk.it['o:tv'], { sz: { v: 2, m: 3 } });
  assert.equal(stored.it['s:1'].fo, undefined);
  assert.equal(ctx.store.get('roomLater'), '["o:tv"]');
  assert.equal(model.start, ctx.clock.now() + 5000);
  assert.equal(ctx.store.get('roomStart'), String(model.start));
});

test('the best copy of a picture: picture store, legacy store value, small copy', () => {
  const big = `data:image/png;base64,${'B'.repeat(40)}`;
  const ctx = makeCtx({ initial: {
    'quorins.room': JSON.stringify({ it: { p1: { k: 'pic', t: 1, pic: copy(60) }, p2: { k: 'pic', t: 1, pic: copy(60) }, p3: { k: 'pic', t: 1 } } }),
    'quorins.roomBig:p2': big, 'quorins.roomBig:p3': 'javascript:alert(1)',
  } });
  const photos = { isReady: () => true, has: (id) => id === 'p1', peek: (id) => (id === 'p1' ? big : '') };
  const model = createRoomRecord(ctx, { photos: () => photos, say: () => {} });
  assert.deepEqual(['p1', 'p2', 'p3', 'p9'].map(model.pictureOf), [big, big, '', '']);
});

test('store numbers of the wrong shape count as their defaults, one bad entry never drops the rest', () => {
  const ctx = makeCtx({ initial: {
    'quorins.roomClock': 'soon',
    'quorins.roomOffers': JSON.stringify({ send: { n: 2, at: 100 }, notes: { n: 'x', at: 1e999 }, nope: { n: 1 }, lists: 5 }),
    'quorins.roomBox': JSON.stringify({ x: 'left', y: 0.5 }),
    'quorins.roomSafe': JSON.stringify({ x: 2, y: -1 }),
    'quorins.roomLater': JSON.stringify(['o:tv', 5, 'x', 'o:tv', 'p123']),
  } });
  assert.equal(readClock(ctx.store), 0);
  assert.equal(roomNow(ctx), ctx.clock.now());
  assert.deepEqual(readOffers(ctx.store), { send: { n: 2, at: 100 }, notes: { n: 0, at: 0 } });
  assert.equal(readSpot(ctx.store, 'roomBox'), null);
  assert.deepEqual(readSpot(ctx.store, 'roomSafe'), { x: 1, y: 0 });
  assert.deepEqual(readLater(ctx.store), ['o:tv', 'p123']);
  ctx.store.set('roomOffers', '{');
  ctx.store.set('roomLater', '{"a":1}');
  assert.deepEqual([readOffers(ctx.store), readLater(ctx.store)], [{}, []]);
});
