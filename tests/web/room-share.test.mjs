// The room beyond this device: the room and its snapshots between two of the person's devices,
// sealed with the real end-to-end pairs; the outline a visiting friend receives; a friend's
// outline read as outside input; and the miniature it is drawn as. Real rooms on the page fakes;
// the canvas work of shrinking snapshots is a stand-in (node has no canvas).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { webcrypto } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { IDBFactory } from 'fake-indexeddb';
import { makeCtx, memoryStorage } from './support/fakes.mjs';
import { createScreens } from '../../web/js/stage/screens.js';
import { E2e } from '../../web/js/friends/seal.js';
import { createRoom, ROOM } from '../../web/js/room/room.js';
import { createRoomPhotos } from '../../web/js/room/photos.js';
import { heightFactor } from '../../web/js/room/catalogue.js';
import { botOf } from '../../web/js/bot/roster.js';
import { createRoomShare, createRoomView } from '../../web/js/room/share.js';
import { miniature, readBots, readOutline, sceneMessage } from '../../web/js/room/share-rules.js';

const T0 = Date.UTC(2026, 0, 5, 10);
const HEAD = 'data:image/jpeg;base64,';
const jpeg = (n, c = 'A') => HEAD + c.repeat(n - HEAD.length);
const settle = async (n = 30) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };
const memoryKeys = () => { const m = new Map(); return { get: (k) => m.get(k) ?? null, set: (k, v) => m.set(k, String(v)), remove: (k) => m.delete(k) }; };

/** The account's pair, and a device's copy of it (own devices settle on the oldest pair). */
async function accountPair() {
  const first = new E2e(memoryKeys(), webcrypto, () => T0 - 1000);
  await first.ready;
  return first.share();
}
async function e2eOf(pair) {
  const e = new E2e(memoryKeys(), webcrypto, () => T0);
  await e.ready;
  if (pair) await e.adopt(pair);
  return e;
}

/** The canvas work: a snapshot shrinks to the copy `shrunk` names for it (else one of 8,000 characters). */
function fakeImages(shrunk = new Map()) {
  return {
    shrunk,
    async openUrl(url) {
      if (url.endsWith('broken')) throw new Error('not a picture');
      return { copy: (w, q) => { assert.deepEqual([w, q], [240, 0.62]); return shrunk.get(url) ?? jpeg(8000, 's'); }, close() {} };
    },
  };
}

/**
 * One device: a started room on the fakes with the record of `room` (things, lay, lk, gr), a real
 * end-to-end pair (the account's when `pair` is given), and optionally the real picture store.
 */
async function device({ room = {}, initial = {}, pair = null, e2e, storage, photos = false, images = fakeImages() } = {}) {
  const record = { v: 1, at: 0, it: {}, lay: { desk: {}, phone: {} }, gr: {}, lk: {}, bk: {}, mk: {}, dv: {}, ...room };
  const store = storage ?? memoryStorage();
  store.setItem('quorins.room', JSON.stringify(record));
  for (const [k, v] of Object.entries(initial)) store.setItem(`quorins.${k}`, v);
  const ctx = makeCtx({ storage: store, start: T0, width: 1600, height: 1000 });
  ctx.botSay = () => {};
  ctx.botKey = () => 'pip';
  // A hidden bot leaves its arrivals waiting: what arrives is what the test reads.
  ctx.pet = { x: 300, y: 0, mode: 'idle', hidden: true, queue: [], poke() {}, feel() {}, queueAll() {} };
  const asked = [];
  ctx.friends = { e2e: e2e === undefined ? await e2eOf(pair) : e2e, self: async () => true };
  ctx.pipe = { me: 'A'.repeat(11), devices: async () => { asked.push('devices'); return []; }, send: async () => {} };
  createScreens(ctx);
  const r = createRoom(ctx);
  if (photos) {
    ctx.win.indexedDB = new IDBFactory();
    createRoomPhotos(ctx, r);
    await r.photos.ready;
  }
  const share = createRoomShare(ctx, r, { images });
  ctx.fake.clock.advance(ROOM.firstDraw + 10);
  const heard = { room: 0, album: 0 };
  share.sync.onChange(() => { heard.room += 1; });
  share.albumSync.onChange(() => { heard.album += 1; });
  return { ctx, room: r, share, heard, asked, store };
}

const pic = (t, more = {}) => ({ k: 'pic', t, pic: jpeg(300, 'P'), ...more });
const PLANT = { k: 'obj', o: 'plant', t: 5 };

test("the room goes to another device sealed, merges there once, and the other device's answer ends the exchange", async () => {
  const pair = await accountPair();
  const a = await device({ pair, room: { it: { 'o:plant': PLANT, p1: pic(6, { cap: 'Secret beach' }) } } });
  const b = await device({ pair, room: { it: { 'o:stars': { k: 'obj', o: 'stars', t: 2 } } } });
  assert.equal(await a.share.sync.exportData(), null, 'a room never changed exports nothing');

  a.room.save();
  const out = await a.share.sync.exportData();
  assert.equal(out.at, a.room.rec().at);
  assert.equal(out.pub, pair.pub);
  assert.equal(out.slim.at, out.at);
  assert.ok(!JSON.stringify(out).includes('Secret beach'), 'nothing of the room in the clear');
  assert.deepEqual(await a.share.sync.exportData(), out, 'the boxes are reused while the room stays');

  assert.equal(await b.share.sync.mergeData(out), true);
  assert.equal(b.store.getItem('quorins.roomFrom'), String(out.at));
  const got = b.room.rec().it;
  assert.equal(got['o:plant'].bx.in, 1, "what only the other device had arrives in this room's box");
  assert.equal(got.p1.cap, 'Secret beach');
  assert.equal(b.room.waiting.size, 0, 'nothing in the box is carried');
  assert.equal(b.heard.room, 1, 'the merged room goes back to the cloud copy');
  assert.equal(JSON.parse(b.store.getItem('quorins.room')).it['o:plant'].bx.in, 1, 'saved');

  assert.equal(await b.share.sync.mergeData(out), false, 'an export whose at equals roomFrom is ignored');
  assert.equal(b.heard.room, 1);

  // B's merged room comes back to A once; A's answer to it is B's own at again, and stops there.
  const back = await b.share.sync.exportData();
  assert.equal(back.at, out.at, 'the merge is not a change of its own');
  assert.equal(await a.share.sync.mergeData(back), true);
  assert.ok(a.room.rec().it['o:stars'], 'A has what only B had');
  const again = await a.share.sync.exportData();
  const sent = JSON.parse(await b.ctx.friends.e2e.open(again.box, again.pub));
  assert.ok(sent.it['o:stars'], "A's export after the merge is the merged room, though its at stayed");
  assert.equal(await b.share.sync.mergeData(again), false);
});

test('two merges of one export at once merge it once; a box of another account or a bad export changes nothing', async () => {
  const pair = await accountPair();
  const a = await device({ pair, room: { it: { 'o:plant': PLANT } } });
  a.room.save();
  const out = await a.share.sync.exportData();
  const b = await device({ pair, room: { it: { 'o:stars': { k: 'obj', o: 'stars', t: 2 } } } });
  assert.deepEqual(await Promise.all([b.share.sync.mergeData(out), b.share.sync.mergeData(out)]), [true, false]);
  assert.equal(b.heard.room, 1);

  const stranger = await device({ room: { it: { 'o:stars': { k: 'obj', o: 'stars', t: 2 } } } });
  const before = stranger.store.getItem('quorins.room');
  for (const bad of [out, { ...out, box: null }, { ...out, at: '9e15' }, { ...out, at: Infinity }, null, [out], { ...out, box: { iv: 'x', ct: 'y' } }]) {
    assert.equal(await stranger.share.sync.mergeData(bad), false);
  }
  assert.equal(stranger.store.getItem('quorins.room'), before);
  assert.equal(stranger.store.getItem('quorins.roomFrom'), null, 'a box that does not open does not count as merged');
  assert.equal(stranger.heard.room, 0);

  const unsealed = await device({ e2e: null, room: { it: { 'o:plant': PLANT } } });
  unsealed.room.save();
  assert.equal(await unsealed.share.sync.exportData(), null, 'no own key: nothing');
});

test('into an empty room the other device\'s things come out and the bot brings the ones that show', async () => {
  const pair = await accountPair();
  const a = await device({ pair, room: { it: { 'o:plant': PLANT, 'o:tv': { k: 'obj', o: 'tv', t: 7, bx: { in: 1, m: 1 } } } } });
  a.room.save();
  const b = await device({ pair });
  await b.share.sync.mergeData(await a.share.sync.exportData());
  assert.deepEqual([...b.room.waiting], ['o:plant'], 'the shown one is brought; the boxed one stays boxed');
});

test('a picture taken out for good on the other device loses its large copy here; missing copies are fetched', async () => {
  const pair = await accountPair();
  const both = { 'o:plant': PLANT, p1: pic(6), p2: pic(7) };
  const b = await device({ pair, photos: true, room: { it: both }, initial: { 'roomBig:p2': jpeg(500, 'L') } });
  await b.room.photos.put('p1', jpeg(900, 'B'));
  assert.equal(b.room.photos.has('p1'), true);

  const a = await device({ pair, room: { it: { ...both, p3: pic(8) } } });
  for (const id of ['p1', 'p2']) a.room.rec().it[id].al = { a: '-', m: T0 + 5 };
  a.room.save();
  assert.equal(await b.share.sync.mergeData(await a.share.sync.exportData()), true);
  await settle();
  assert.equal(b.room.rec().it.p1.al.a, '-');
  assert.equal(b.room.rec().it.p1.pic, undefined, 'no small copy either');
  assert.equal(b.room.photos.has('p1'), false, 'the large copy went from the picture store');
  assert.equal(b.store.getItem('quorins.roomBig:p2'), null, 'and the legacy copy');
  assert.equal(await b.room.photos.get('p1'), '', 'nothing of it is left to show');

  b.asked.length = 0;
  b.ctx.fake.clock.advance(2500);
  await settle();
  assert.deepEqual(b.asked, ['devices'], 'the new picture p3 is asked of the other devices');
});

// ---- the outline ----

function outlineRoom() {
  const it = {
    p1: pic(1, { cap: 'Our secret spot', from: 'Sam' }),
    'o:plant': PLANT,
    'o:window': { k: 'obj', o: 'window', t: 2 },
    'o:shelf': { k: 'obj', o: 'shelf', t: 3 },
    'o:shelf2': { k: 'obj', o: 'shelf', t: 3 },
    'g:four': { k: 'game', o: 'four', t: 4 },
    'sc:four': { k: 'score', o: 'four', t: 4, sc: { b: 3, y: 5, d: 1, m: 1 } },
    't:mug': { k: 'thing', o: 'mug', t: 4 },
    'o:stars': { k: 'obj', o: 'stars', t: 2, hf: { on: 1, m: 1 } },
    'o:calendar': { k: 'obj', o: 'calendar', t: 2 },
    'o:reminders': { k: 'obj', o: 'reminders', t: 2 },
    'b:a1': { k: 'book', o: 'a1', t: 2 },
    'o:kit': { k: 'obj', o: 'kit', t: 2 },
  };
  const spot = (x, y, more = {}) => ({ x, y, p: 0, m: 1, b: 'b', ...more });
  const lay = {
    p1: spot(0.12345, 0.9),
    'o:plant': spot(0.2, 0.5),
    'o:window': spot(0.9, 0.1),
    'o:shelf': spot(0.3, 0.2),
    'o:shelf2': spot(0.6, 0.2),
    'g:four': spot(0.7, 0.5, { s: 2 }),
    'sc:four': spot(1, 0),
    't:mug': spot(0.4, 0.5, { s: 1 }),
  };
  return {
    it, lay: { desk: lay, phone: {} },
    gr: { plant: { d: ['2026-01-01', '2026-01-02', '2026-01-03'] } },
    lk: { plant: { l: 'plant-cactus', m: 1 }, window: { l: 'window-arch', m: 1 } },
    bk: { a1: { n: 'Holidays', c: 0, t: 1, m: 1 } },
  };
}

test('the outline holds what a friend may see, and nothing of pictures, names, albums, tools or the calendar', async () => {
  const d = await device({ room: outlineRoom() });
  d.room.carrying = 'o:kit';
  const s = d.share.scene();
  assert.deepEqual(s, {
    it: [
      { k: 'pic', x: 0.123, y: 0.9, wall: 1 },
      { k: 'obj', o: 'plant', x: 0.2, y: 0.5, n: 3, l: 'plant-cactus' },
      { k: 'obj', o: 'window', x: 0.9, y: 0.1, wall: 1, n: 0, l: 'window-arch' },
      { k: 'obj', o: 'shelf', x: 0.3, y: 0.2, wall: 1, n: 0, l: '' },
      { k: 'obj', o: 'shelf', x: 0.6, y: 0.2, wall: 1, n: 0, l: '', two: 1 },
      { k: 'game', o: 'four', x: 0.7, y: 0.5, s: 2 },
      { k: 'score', o: 'four', x: 1, y: 0, wall: 1, sc: { b: 3, y: 5 } },
      { k: 'thing', o: 'mug', x: 0.4, y: 0.5, s: 1 },
    ],
  });
  assert.doesNotMatch(JSON.stringify(s), /secret|Sam|Holidays|data:/i);

  d.store.setItem('quorins.roomShare', 'off');
  assert.deepEqual(d.share.scene(), { off: 1 });
  assert.deepEqual(sceneMessage(d.share.scene(), { host: { x: 0.25, d: 'dance' }, guest: {} }),
    { t: 'scene', off: 1, bots: { host: { x: 0.25, d: 'dance' }, guest: { x: 0.5, d: '' } } });
});

test('the outline stops at 30 things, the first 30 in the room', async () => {
  const many = {};
  for (let i = 0; i < 40; i++) many[`t:x${i}`] = { k: 'thing', o: ['mug', 'guitar', 'lantern'][i % 3], t: i + 1 };
  const e = await device({ room: { it: many } });
  assert.deepEqual(e.share.scene().it.map((x) => x.o), Object.values(many).slice(0, 30).map((t) => t.o));
});

// ---- a friend's outline, as outside input ----

test("a friend's outline keeps known kinds and looks, clamps spots, whole counts and at most 30 entries", () => {
  const cases = [
    [{ k: 'pic', x: 2, y: -1, cap: '<b>hi</b>', pic: 'data:x' }, { k: 'pic', x: 1, y: 0, wall: 1 }],
    [{ k: 'obj', o: 'plant', x: 'left', y: null, n: 4.7, l: 'plant-bonsai' }, { k: 'obj', o: 'plant', x: 0.5, y: 0.5, n: 4, l: 'plant-bonsai' }],
    [{ k: 'obj', o: 'plant', n: -3, l: '"><script>' }, { k: 'obj', o: 'plant', x: 0.5, y: 0.5, n: 0, l: '' }],
    [{ k: 'obj', o: 'pot', n: 1e300, l: 'bowl.3B82F6.FBBF24.FF6B9E.letters.a<b' }, { k: 'obj', o: 'pot', x: 0.5, y: 0.5, n: 100000, l: 'bowl.3B82F6.FBBF24.FF6B9E.letters.AB' }],
    [{ k: 'obj', o: 'shelf', two: 1, wall: 0 }, { k: 'obj', o: 'shelf', x: 0.5, y: 0.5, wall: 1, n: 0, l: '', two: 1 }],
    [{ k: 'score', o: 'four', sc: { b: '7', y: 2.9 } }, { k: 'score', o: 'four', x: 0.5, y: 0.5, wall: 1, sc: { b: 0, y: 2 } }],
    [{ k: 'game', o: 'ball', s: 3, wall: 1 }, { k: 'game', o: 'ball', x: 0.5, y: 0.5 }],
    [{ k: 'thing', o: 'mug', s: 2 }, { k: 'thing', o: 'mug', x: 0.5, y: 0.5, s: 2 }],
    [{ k: 'obj', o: 'calendar' }, null],
    [{ k: 'obj', o: 'reminders' }, null],
    [{ k: 'obj', o: 'toString' }, null],
    [{ k: 'thing', o: '__proto__' }, null],
    [{ k: 'game', o: 'chess' }, null],
    [{ k: 'clay', o: 'x' }, null],
    [{ k: 'book', o: 'a1' }, null],
    ['pic', null],
  ];
  for (const [entry, want] of cases) {
    assert.deepEqual(readOutline({ it: [entry] }), { it: want ? [want] : [] }, JSON.stringify(entry));
  }
  const long = readOutline({ it: Array.from({ length: 50 }, (_, i) => ({ k: 'game', o: 'ball', x: i / 100 })) });
  assert.equal(long.it.length, 30);
  assert.equal(long.it.at(-1).x, 0.29);
  for (const none of [null, 'x', { off: 1, it: [] }, { it: 'x' }, {}]) assert.equal(readOutline(none), null);
  assert.deepEqual(readBots({ bots: { host: { x: 7, d: 'a-very-long-act-name' }, guest: { x: 'x', d: { no: 1 } } } }),
    { host: { x: 1, d: 'a-very-long-' }, guest: { x: 0.5, d: '' } });
});

test('the miniature places pictures, wall things, shelf things and floor things as the room does', () => {
  const size = (w, h) => [w * 40, h * 40];
  const [shelfW, shelfH] = size(0.8, 0.387);
  const [mugW, mugH] = size(0.38, 0.46);
  const [tvW, tvH] = size(1.12, 1.07);
  const plantH = 1.05 * 40 * heightFactor('plant', 3, '');
  const shelfAt = { x: 8 + 0.5 * (224 - shelfW), y: 8 + 0 * (52 - shelfH) };
  const outline = readOutline({
    it: [
      { k: 'pic', x: 0.5, y: 1 },
      { k: 'score', o: 'four', x: 0, y: 0.5, sc: { b: 1, y: 2 } },
      { k: 'obj', o: 'shelf', x: 0.5, y: 0 },
      { k: 'thing', o: 'mug', x: 1, y: 0.5, s: 1 },
      { k: 'obj', o: 'tv', x: 0.25, s: 1 },
      { k: 'thing', o: 'lantern', x: 0, s: 2 },
      { k: 'obj', o: 'plant', x: 0.5, n: 3 },
      { k: 'thing', o: 'balloon', x: 1, y: 1 },
    ],
  });
  const at = miniature(outline).map(({ x, y, w, h }) => [x, y, w, h]);
  const r = (v) => Math.round(v * 10) / 10;
  const want = [
    [110, 36, 20, 24],
    [8, 22, 18, 23],
    [r(shelfAt.x), r(shelfAt.y), r(shelfW), r(shelfH)],
    [r(shelfAt.x + shelfW - mugW), r(shelfAt.y + shelfH * 17 / 26 - mugH), r(mugW), r(mugH)], // on the shelf
    [r(4 + 0.25 * (240 - tvW - 8)), r(108 - tvH), r(tvW), r(tvH)], // too wide for it: on the floor
    [4, r(108 - 0.48 * 40), r(0.3 * 40), r(0.48 * 40)], // no second shelf: the floor
    [r(4 + 0.5 * (240 - 0.78 * 40 - 8)), r(108 - plantH), r(0.78 * 40), r(plantH)],
    [r(8 + 224 - 0.3 * 40), r(8 + 52 - 0.62 * 40), r(0.3 * 40), r(0.62 * 40)],
  ];
  assert.deepEqual(at, want);
});

test("the friend's room view: the private line as text, things drawn again only when they change, the bots every time", () => {
  const ctx = makeCtx();
  const view = createRoomView(ctx);
  const names = { friend: '<img src=x onerror=alert(1)>Sam', friendBot: 'zap', bot: 'Dez', botKey: 'no-such-bot' };
  assert.equal(view.show({ t: 'scene', off: 1 }, names), false);
  const note = view.el.querySelector('p');
  assert.equal(note.textContent, "<img src=x onerror=alert(1)>Sam's room is private, but Dez is there having fun.");
  assert.equal(view.el.querySelector('img'), null, 'never markup');
  assert.equal(view.show(null, names), false, 'no outline at all: private too');

  const msg = (host, d = 'dance') => ({
    t: 'scene',
    it: [{ k: 'obj', o: 'plant', x: 0.5, n: 2 }, { k: 'pic', x: 0.1, y: 0.1, cap: '<b>x</b>' }, { k: 'score', o: 'ball', sc: { b: 4, y: '<i>' } }],
    bots: { host: { x: host, d }, guest: { x: 0.5, d: 'sleep' } },
  });
  assert.equal(view.show(msg(0.02), names), true);
  assert.equal(note.hidden, true);
  const things = [...view.el.querySelectorAll('.w-thing')];
  assert.deepEqual(things.map((n) => n.className), ['w-thing obj', 'w-thing pic', 'w-thing w-score']);
  assert.ok(things[0].querySelector('svg'), 'the plant in its catalogue drawing');
  assert.equal(things[2].textContent, '40', 'wins as whole numbers, else 0');
  assert.equal(view.el.querySelector('b.b').parentNode, things[2]);
  const host = view.el.querySelector('.w-bot.host');
  const guest = view.el.querySelector('.w-bot.guest');
  assert.deepEqual([host.className, host.style.left, host.style.top], ['w-bot host hop', '0px', '66px']);
  assert.equal(host.getAttribute('aria-label'), '<img src=x onerror=alert(1)>Sam');
  assert.match(host.innerHTML, new RegExp(botOf('zap').body));
  assert.deepEqual([guest.className, guest.style.left], ['w-bot guest sleep', '100px']);
  assert.match(guest.innerHTML, new RegExp(botOf('pip').body), 'an unknown character is drawn as pip');

  view.show(msg(0.99, 'walk'), names);
  assert.equal(view.el.querySelector('.w-thing'), things[0], 'the same things are not drawn again');
  assert.deepEqual([host.className, host.style.left], ['w-bot host', '200px']);
  view.show({ ...msg(0.5), it: [{ k: 'game', o: 'ball' }] }, names);
  assert.deepEqual([...view.el.querySelectorAll('.w-thing')].map((n) => n.className), ['w-thing game']);
});

test("the friend's room view draws with the away bar's peek classes and leaves its colours to the style sheet", async () => {
  const css = await readFile(new URL('../../web/css/main/cards.css', import.meta.url), 'utf8');
  const view = createRoomView(makeCtx());
  view.show({
    t: 'scene',
    it: [{ k: 'obj', o: 'plant', x: 0.5, n: 2 }, { k: 'pic', x: 0.1, y: 0.1 }, { k: 'score', o: 'ball', sc: { b: 1, y: 2 } }],
    bots: { host: { x: 0.2, d: 'dance' }, guest: { x: 0.6, d: 'sleep' } },
  }, { friend: 'Sam', friendBot: 'zap', bot: 'Dez', botKey: 'pip' });
  // The drawings inside things and bots are the catalogue's own; the miniature's boxes are these.
  const boxes = [view.el, ...view.el.querySelectorAll('*')].filter((n) => !n.closest('svg'));
  const used = new Set(boxes.flatMap((n) => [...n.classList]).filter((c) => c.startsWith('w-')));
  assert.deepEqual([...used].sort(), ['w-bot', 'w-floor', 'w-room', 'w-score', 'w-thing']);
  for (const rule of [...used, 'w-thing.pic', 'w-bot.hop', 'w-bot.sleep']) {
    assert.ok(css.includes(`.pill .watch .${rule} `), `a rule for .${rule}`);
  }
  for (const n of boxes) assert.doesNotMatch(n.getAttribute('style') ?? '', /background|color|border/, n.className);
});

// ---- snapshots ----

const snap = (t, more = {}) => ({ t, pic: jpeg(2000, String.fromCharCode(65 + (t % 20))), what: 'My room', ...more });
const snapsOf = (d) => JSON.parse(d.store.getItem('quorins.roomAlbum') ?? '[]');

test('the newest own snapshots go shrunk and sealed; one still too long after shrinking stays home', async () => {
  const pair = await accountPair();
  const list = [snap(10), snap(9, { what: 'x'.repeat(60) }), snap(8, { from: 'other' }), snap(7), snap(6), snap(5)];
  const images = fakeImages(new Map([[list[3].pic, jpeg(20_000)], [list[1].pic, jpeg(16_000, 'Q')]]));
  const a = await device({ pair, images, initial: { roomAlbum: JSON.stringify(list) } });
  assert.equal(await (await device({ pair })).share.albumSync.exportData(), null, 'no snapshots: nothing');
  const out = await a.share.albumSync.exportData();
  assert.equal(out.at, 10);
  assert.equal(out.pub, pair.pub);

  const b = await device({ pair, initial: { roomAlbum: JSON.stringify([snap(9, { what: 'Mine' })]) } });
  assert.equal(await b.share.albumSync.mergeData(out), true);
  assert.deepEqual(snapsOf(b).map((e) => [e.t, e.pic.length, e.what, e.from]), [
    [10, 8000, 'My room', 'other'],
    [9, 2000, 'Mine', undefined], // the same time is already here
    [6, 8000, 'My room', 'other'],
  ], 'the snapshot of 20,000 characters did not go; the one from another device is not sent on');
  assert.equal(b.store.getItem('quorins.albumFrom'), '10');
  assert.equal(await b.share.albumSync.mergeData(out), false, 'not newer than albumFrom');
  assert.equal(b.heard.album, 0, 'merged snapshots are not new ones of this device');
  a.share.albumSync.snapshotTaken();
  assert.equal(a.heard.album, 1);
});

test('snapshots from another device keep only whole JPEG data URLs and at most 24, the newest 8 when the store is full', async () => {
  const pair = await accountPair();
  const sender = await e2eOf(pair);
  const sealed = async (list, at = 100) => ({ at, box: await sender.seal(JSON.stringify(list), pair.pub), pub: pair.pub });
  const b = await device({ pair, initial: { roomAlbum: JSON.stringify([snap(1), snap(2)]) } });
  const bad = [
    { t: 50, pic: `${HEAD}AAAA" onerror="alert(1)`, what: 'quote' },
    { t: 51, pic: 'data:image/png;base64,AAAA', what: 'png' },
    { t: 52, pic: jpeg(16_001), what: 'long' },
    { t: '53', pic: jpeg(100), what: 'time as text' },
    { t: 54, pic: jpeg(100), what: '\u0000new\nline'.padEnd(50, 'z') },
    { t: 54, pic: jpeg(100), what: 'twice' },
    'junk',
  ];
  assert.equal(await b.share.albumSync.mergeData(await sealed(bad)), true);
  assert.deepEqual(snapsOf(b).map((e) => [e.t, e.what]), [[54, ' new line'.padEnd(40, 'z')], [2, 'My room'], [1, 'My room']]);

  const many = Array.from({ length: 30 }, (_, i) => snap(200 + i));
  await b.share.albumSync.mergeData(await sealed(many, 300));
  assert.deepEqual(snapsOf(b).map((e) => e.t), Array.from({ length: 24 }, (_, i) => 229 - i));

  // A store with room for about 10 snapshots keeps the newest 8.
  const tight = memoryStorage({}, { quota: 20_000 });
  const c = await device({ pair, storage: tight });
  await c.share.albumSync.mergeData(await sealed(many.slice(0, 12), 400));
  assert.deepEqual(snapsOf(c).map((e) => e.t), [211, 210, 209, 208, 207, 206, 205, 204]);
});
