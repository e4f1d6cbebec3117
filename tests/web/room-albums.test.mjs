// The albums: which there are and what they hold in which order, new albums, which files a drop
// takes, removing and taking out for good, and in a started page the bookcase, an open album,
// reordering, renaming and albums pinned open.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  COLOURS, NO_ORD, albumByName, albumPictures, albumWithRoom, canRemove, dropPlan, listAlbums, moved, newAlbumId,
  spineWidth, takeOutPicture, tileTilt,
} from '../../web/js/room/album-model.js';
import { bookSize } from '../../web/js/room/catalogue.js';
import { emptyRoom } from '../../web/js/room/record.js';
import { seededRandom } from './support/fakes.mjs';
import { started } from './support/started.mjs';

const SMALL = 'data:image/jpeg;base64,AAAA';
const pics = (n, album, t0 = 1) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`p${album}${i}`, { k: 'pic', t: t0 + i, pic: SMALL, ...(album === 'a1' ? {} : { al: { a: album, m: 1 } }) }]));
const files = (n, name = 'x.jpg', type = 'image/jpeg') => Array.from({ length: n }, (_, i) => ({ name: `${i}${name}`, type }));

test('a drop on an album takes pictures only, at most 10, and only as many as fit', () => {
  const cases = [
    [files(15), 195, 5, "5 pictures, in. 10 didn't fit."],
    [files(1), 0, 1, 'In it goes.'],
    [files(12), 0, 10, "10 pictures, in. 2 didn't fit."],
    [files(3), 199, 1, "1 picture, in. 2 didn't fit."],
    [[...files(2, 'notes.txt', 'text/plain'), ...files(2, 'scan.PNG', '')], 0, 2, '2 pictures, in.'],
    [files(2, 'notes.txt', 'text/plain'), 0, 0, 'Only pictures go in an album.'],
    [[], 0, 0, 'Only pictures go in an album.'],
    [files(2), 200, 0, "That album's full."],
  ];
  for (const [list, count, n, line] of cases) {
    const plan = dropPlan(list, count);
    assert.deepEqual([plan.take.length, plan.line], [n, line], `${list.length} files on ${count}`);
  }
  assert.ok(dropPlan([{ name: 'a.bmp', type: '' }, { name: 'b.webp', type: '' }, { name: 'c.gif', type: '' }, { name: 'd.heic', type: 'image/heic' }], 0).take.length === 4);
});

test("an album's order: newest, oldest, captions without case and accents, the person's own", () => {
  const r = emptyRoom();
  r.it = {
    a: { k: 'pic', t: 10, cap: 'zebra' },
    b: { k: 'pic', t: 20 },
    c: { k: 'pic', t: 30, cap: 'Éclair', ord: { v: 2, m: 1 } },
    d: { k: 'pic', t: 40, cap: 'apple', ord: { v: 0, m: 1 } },
    e: { k: 'pic', t: 50, cap: 'eclair' },
    f: { k: 'pic', t: 5 },
    x: { k: 'pic', t: 60, al: { a: 'other1', m: 1 } },
    gone: { k: 'pic', t: 70, al: { a: '-', m: 1 } },
    'o:plant': { k: 'obj', o: 'plant', t: 1 },
  };
  const cases = [
    ['new', ['e', 'd', 'c', 'b', 'a', 'f']],
    ['old', ['f', 'a', 'b', 'c', 'd', 'e']],
    ['cap', ['d', 'e', 'c', 'a', 'b', 'f']],
    ['mine', ['d', 'c', 'f', 'a', 'b', 'e']],
    ['bogus', ['e', 'd', 'c', 'b', 'a', 'f']],
  ];
  for (const [order, want] of cases) assert.deepEqual(albumPictures(r, 'a1', order), want, order);
  assert.deepEqual(albumPictures(r, 'other1', 'new'), ['x']);
  // A missing place counts as 10,000,000: a picture placed there ties with the unplaced, oldest first.
  r.it.b.ord = { v: NO_ORD, m: 1 };
  assert.deepEqual(albumPictures(r, 'a1', 'mine').slice(2), ['f', 'a', 'b', 'e']);
  assert.deepEqual(moved(['a', 'b', 'c', 'd'], 0, 3), ['b', 'c', 'a', 'd']);
  assert.deepEqual(moved(['a', 'b', 'c', 'd'], 3, 0), ['d', 'a', 'b', 'c']);
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6, 7].map(tileTilt), [-1.5, -0.5, 0.5, 1.5, -1, 0, 1, -1.5]);
});

test('the albums: the default first, the own ones by creation, "Our room" while snapshots exist; room and names', () => {
  const r = emptyRoom();
  r.bk = {
    b2: { n: 'Trips', c: 1, t: 200, m: 1 },
    b1: { n: 'Cats', c: 4, t: 100, m: 1, s: 'cap' },
    b3: { n: 'Old', c: 2, t: 50, m: 1, gone: 1 },
  };
  r.it = { ...pics(200, 'b1'), ...pics(3, 'a1') };
  const list = listAlbums(r, { snapshots: 2 });
  assert.deepEqual(list.map((a) => [a.id, a.name, a.colour, a.count, a.s]), [
    ['a1', 'Photos', COLOURS[0], 3, 'new'],
    ['b1', 'Cats', COLOURS[4], 200, 'cap'],
    ['b2', 'Trips', COLOURS[1], 0, 'new'],
    ['snaps', 'Our room', '#1E8C86', 2, 'new'],
  ]);
  assert.deepEqual(listAlbums(r).map((a) => a.id), ['a1', 'b1', 'b2']);
  assert.deepEqual([albumWithRoom(list), albumWithRoom(list, 'b1'), albumWithRoom(list, 'b2'), albumWithRoom(list, 'snaps'), albumWithRoom(list, 'zz')], ['a1', null, 'b2', null, null]);
  assert.deepEqual([albumByName(list, 'trips'), albumByName(list, 'CATS'), albumByName(list, 'photos'), albumByName(list, 'our room'), albumByName(list, '')], ['b2', null, 'a1', null, null]);
  const full = listAlbums({ ...r, it: { ...pics(200, 'b1'), ...pics(200, 'a1'), ...pics(200, 'b2') } });
  assert.equal(albumWithRoom(full), null);
  assert.equal(canRemove(r, 'a1'), false, 'the default album stays');
  assert.equal(canRemove(r, 'b1'), false, 'an album with pictures stays');
  assert.equal(canRemove(r, 'b2'), true);
  assert.equal(canRemove(r, 'snaps'), false);
  assert.deepEqual([spineWidth(0), spineWidth(10), spineWidth(200)], [38, 41, 54]);
  // The book in the room grows with its pictures and keeps a height of its own.
  assert.ok(bookSize('b1', 200).w > bookSize('b1', 0).w);
  assert.equal(bookSize('b1', 0).h, bookSize('b1', 200).h);
});

test('a new album id is "a" and 8 letters or digits, lower-case, never one taken', () => {
  const random = seededRandom(3);
  const ids = new Set();
  for (let i = 0; i < 30; i++) {
    const id = newAlbumId(1_765_000_000_000, random, Object.fromEntries([...ids].map((x) => [x, {}])));
    assert.match(id, /^a[a-z0-9]{8}$/);
    assert.ok(!ids.has(id));
    ids.add(id);
  }
});

test('taking a picture out for good drops its copy, sets its album to "-", boxes it and lets go of its spots', () => {
  const r = emptyRoom();
  r.it = { p1: { k: 'pic', t: 1, pic: SMALL, al: { a: 'b1', m: 1 }, bx: { in: 0, m: 1 } }, 'o:plant': { k: 'obj', o: 'plant', t: 1 } };
  r.lay.desk.p1 = { x: 0.2, y: 0.5, p: 1, m: 1, b: 'y' };
  r.lay.phone.p1 = { x: 0.3, y: 0.5, p: 0, m: 1, b: 'b' };
  r.lk.frame = { l: '', m: 1, p: 'p1' };
  assert.equal(takeOutPicture(r, 'p1', 99), true);
  assert.deepEqual(r.it.p1, { k: 'pic', t: 1, al: { a: '-', m: 99 }, bx: { in: 1, m: 99 } });
  assert.deepEqual([r.lay.desk.p1, r.lay.phone.p1, r.lk.frame.p], [undefined, undefined, undefined]);
  assert.equal(takeOutPicture(r, 'o:plant', 99), false);
  assert.equal(listAlbums(r)[0].count, 0);
});

// ---- in a started page ----

function page({ room = emptyRoom(), initial = {}, width = 1600 } = {}) {
  const { ctx, fake } = started({ standIn: false, width, initial: { 'quorins.adult': 'yes', 'quorins.roomBoxIn': 'yes', 'quorins.room': JSON.stringify(room), ...initial } });
  const said = [];
  const say = ctx.botSay;
  ctx.botSay = (line, ...rest) => { said.push(line); return say(line, ...rest); };
  const added = [];
  ctx.room.addPhoto = (file, album) => { added.push([file.name, album]); };
  const dropped = [];
  ctx.room.photos = { isReady: () => true, has: () => false, peek: () => '', drop: (id) => dropped.push(id), nudge: (o) => dropped.push(['nudge', o]) };
  return { ctx, fake, said, added, dropped, room: ctx.room };
}

test('in a page: the bookcase, a new album, a drop of 15 on an album of 195, and the books in the room', () => {
  const r = emptyRoom();
  r.bk = { b1: { n: '<b>Cats</b>', c: 4, t: 100, m: 1 } };
  r.it = { ...pics(195, 'b1'), ...pics(2, 'a1', 500), 'o:plant': { k: 'obj', o: 'plant', t: 1 } };
  const { ctx, fake, said, added, room } = page({ room: r });
  fake.clock.advance(2000);
  assert.equal(room.rec().it['b:b1']?.bx?.in, 0, 'every album gets its book once the room draws');
  assert.equal(room.rec().it['b:a1']?.bx?.in, 0, 'the default album has pictures, so it has a book');

  room.open('albums');
  const card = ctx.cards.node;
  assert.ok([...card.querySelectorAll('.tabs button')].some((b) => b.textContent === 'Albums'));
  const spines = [...card.querySelectorAll('.bookcase .spine')];
  assert.deepEqual(spines.map((s) => s.textContent), ['Photos', '<b>Cats</b>', 'New album']);
  assert.equal(card.querySelector('.bookcase b'), null, 'a name is text, never markup');
  assert.equal(spines[1].style.getPropertyValue('--thick'), `${spineWidth(195)}px`);

  spines[2].click();
  const made = room.albums.list().at(-1);
  assert.match(made.id, /^a[a-z0-9]{8}$/);
  assert.deepEqual([made.name, made.colour], ['New album', COLOURS[2]]);
  assert.ok(ctx.cards.node.querySelector('.book-rename input'), 'a new album opens with its name field');
  assert.equal(room.rec().it[`b:${made.id}`]?.k, 'book');

  room.albums.dropFiles('b1', files(15));
  assert.equal(said.at(-1), "5 pictures, in. 10 didn't fit.");
  assert.deepEqual(added.map((x) => x[1]), Array(5).fill('b1'));
  room.albums.dropFiles('b1', files(2, 'a.txt', 'text/plain'));
  assert.equal(said.at(-1), 'Only pictures go in an album.');
  assert.equal(added.length, 5);
});

test('in a page: an album whose large copies are elsewhere asks for them on opening, and shows them as they come', () => {
  const r = emptyRoom();
  r.it = pics(3, 'a1');
  delete r.it.pa12.pic; // no copy at all here
  const { ctx, fake, room, dropped } = page({ room: r });
  const big = new Map();
  const heard = new Set();
  room.photos = {
    isReady: () => true, has: (id) => big.has(id), peek: (id) => big.get(id) ?? '', drop: () => {},
    missing: () => Object.keys(r.it).filter((id) => !big.has(id)),
    nudge: (o) => dropped.push(['nudge', o]), onChange: (fn) => { heard.add(fn); return () => heard.delete(fn); },
  };
  fake.clock.advance(2000);
  const tiles = () => Object.fromEntries([...ctx.cards.node.querySelectorAll('.ph[data-id]')]
    .map((t) => [t.dataset.id, t.querySelector('img')?.getAttribute('src') ?? t.textContent]));

  // Small copies stand in for two of them; all three are asked for.
  room.openAlbum('a1');
  assert.deepEqual(tiles(), { pa12: 'On your other device', pa11: SMALL, pa10: SMALL });
  fake.clock.advance(250);
  assert.deepEqual(dropped.filter((d) => d[0] === 'nudge'), [['nudge', { opened: true }]]);
  big.set('pa12', 'data:image/jpeg;base64,BIG2');
  big.set('pa10', 'data:image/jpeg;base64,BIG0');
  dropped.length = 0;
  for (const fn of heard) fn();
  assert.deepEqual(tiles(), { pa12: 'data:image/jpeg;base64,BIG2', pa11: SMALL, pa10: 'data:image/jpeg;base64,BIG0' });

  // Every large copy here: opening again asks for nothing.
  big.set('pa11', 'data:image/jpeg;base64,BIG1');
  ctx.cards.closeCard();
  room.openAlbum('a1');
  fake.clock.advance(250);
  assert.deepEqual(dropped, []);
});

test('in a page: an open album shows its pages, fill, and turns; a drag puts it in the person\'s own order', () => {
  const r = emptyRoom();
  r.bk = { b1: { n: 'Trips', c: 1, t: 100, m: 1 } };
  r.it = { ...pics(170, 'b1'), 'o:plant': { k: 'obj', o: 'plant', t: 1 } };
  r.it.pb10.cap = 'Beach <i>day</i>';
  delete r.it.pb11.pic;
  const { ctx, fake, room, dropped } = page({ room: r });
  fake.clock.advance(2000);
  room.openAlbum('b1');
  const card = ctx.cards.node;
  assert.ok(card.classList.contains('room-book'));
  assert.equal(card.querySelector('.book-head h3').textContent, 'Trips');
  assert.equal(card.querySelector('.book-head .fill').textContent, '170 of 200');
  assert.equal(card.querySelector('.ph.add').getAttribute('aria-label'), 'Add a photo');
  // Two pages of 4 side by side: the add tile and the 7 newest.
  assert.equal(card.querySelectorAll('.page').length, 2);
  assert.equal(card.querySelectorAll('.ph[data-id]').length, 7);
  assert.equal(card.querySelector('.pager .at').textContent, '1 of 22');
  assert.equal(card.querySelector('.note.away').textContent, 'One picture is on your other device. It comes over when that device is on.');
  fake.clock.advance(250);
  assert.deepEqual(dropped.at(-1), ['nudge', { opened: true }]);
  card.querySelector('.pager .next').click();
  assert.equal(ctx.cards.node.querySelector('.pager .at').textContent, '2 of 22');
  const tiles = [...ctx.cards.node.querySelectorAll('.ph[data-id]')];
  assert.deepEqual(tiles.map((t) => t.style.getPropertyValue('--tip')), [0, 1, 2, 3, 4, 5, 6, 7].map((i) => `${tileTilt(i + 7)}deg`));

  // The newest picture moves behind the third one: the album keeps the person's own order.
  const before = room.albums.pictures('b1');
  ctx.cards.node.querySelector('.pager .prev').click();
  const t0 = ctx.cards.node.querySelector('.ph[data-id]');
  const third = ctx.cards.node.querySelectorAll('.ph[data-id]')[2];
  third.getBoundingClientRect = () => ({ left: 300, top: 100, width: 100, height: 100, right: 400, bottom: 200 });
  t0.dispatchEvent(Object.assign(new ctx.win.Event('pointerdown'), { button: 0, pointerType: 'mouse', clientX: 10, clientY: 10 }));
  ctx.win.dispatchEvent(Object.assign(new ctx.win.Event('pointermove'), { clientX: 380, clientY: 150 }));
  ctx.win.dispatchEvent(Object.assign(new ctx.win.Event('pointerup'), { clientX: 380, clientY: 150 }));
  const after = room.albums.pictures('b1');
  assert.deepEqual(after.slice(0, 3), [before[1], before[2], before[0]]);
  assert.equal(room.rec().bk.b1.s, 'mine');
  assert.deepEqual(after.slice(0, 4).map((id) => room.rec().it[id].ord.v), [0, 1, 2, 3]);
  assert.equal(room.rec().it[after[169]].ord.v, 169);
});

test('in a page: renaming keeps an empty name, colours, "Remove this album" only for an empty own album', () => {
  const r = emptyRoom();
  r.bk = { b1: { n: 'Trips', c: 1, t: 100, m: 1 }, b2: { n: 'Empty', c: 2, t: 200, m: 1 } };
  r.it = { ...pics(2, 'b1'), 'o:plant': { k: 'obj', o: 'plant', t: 1 } };
  const { ctx, fake, room } = page({ room: r });
  fake.clock.advance(2000);
  for (const [id, removable] of [['a1', false], ['b1', false], ['b2', true]]) {
    room.openAlbum(id, 0, true);
    const has = [...ctx.cards.node.querySelectorAll('button')].some((b) => b.textContent === 'Remove this album');
    assert.equal(has, removable, id);
  }
  const input = ctx.cards.node.querySelector('.book-rename input');
  input.value = '   ';
  ctx.cards.node.querySelector('.book-rename .yes').click();
  assert.equal(room.albums.get('b2').name, 'Empty');
  room.openAlbum('b2', 0, true);
  ctx.cards.node.querySelector('.book-rename input').value = 'A very long album name that goes on';
  ctx.cards.node.querySelectorAll('.book-rename .dot')[5].click();
  assert.deepEqual([room.albums.get('b2').name, room.albums.get('b2').colour], ['A very long album name t', COLOURS[5]]);
  [...ctx.cards.node.querySelectorAll('button')].find((b) => b.textContent === 'Remove this album').click();
  assert.equal(room.rec().bk.b2.gone, 1);
  assert.equal(room.albums.get('b2'), null);
  assert.equal(room.albums.remove('a1'), false);
  assert.equal(room.albums.remove('b1'), false);
});

test('in a page: a leaf moves a picture and takes it out for good after asking', () => {
  const r = emptyRoom();
  r.bk = { b1: { n: 'Trips', c: 1, t: 100, m: 1 } };
  r.it = { ...pics(3, 'a1'), 'o:plant': { k: 'obj', o: 'plant', t: 1 } };
  r.it.pa10.from = 'you';
  const { ctx, fake, room, dropped, said } = page({ room: r });
  fake.clock.advance(2000);
  ctx.safe = {};
  room.openAlbum('a1');
  const oldest = [...ctx.cards.node.querySelectorAll('.ph[data-id]')].find((t) => t.dataset.id === 'pa10');
  oldest.click();
  const leaf = ctx.cards.node;
  assert.ok(leaf.classList.contains('leaf'));
  assert.equal(leaf.querySelector('.book-keys .at').textContent, '3 of 3');
  const byText = (node, s) => [...node.querySelectorAll('button')].find((b) => b.textContent === s);
  const out = byText(leaf, 'Take it out');
  out.click();
  assert.equal(out.textContent, 'Sure? It stays in Your files');
  out.click();
  assert.deepEqual(room.rec().it.pa10.al.a, '-');
  assert.equal(room.rec().it.pa10.pic, undefined);
  assert.equal(room.rec().it.pa10.bx.in, 1);
  assert.ok(dropped.includes('pa10'));

  room.openAlbum('a1');
  ctx.cards.node.querySelector('.ph[data-id]').click();
  byText(ctx.cards.node, 'Trips').click();
  assert.equal(said.at(-1), "It's in Trips now.");
  assert.equal(room.albums.count('b1'), 1);
  // Someone else's picture leaves for good.
  room.openAlbum('b1');
  ctx.cards.node.querySelector('.ph[data-id]').click();
  const out2 = byText(ctx.cards.node, 'Take it out');
  out2.click();
  assert.equal(out2.textContent, 'Sure? It leaves for good');
});

test('in a page: pinning open keeps the place, restores it after start, lets go of gone albums', () => {
  const r = emptyRoom();
  r.bk = { b1: { n: 'Trips', c: 1, t: 100, m: 1 } };
  r.it = { ...pics(2, 'b1'), 'o:plant': { k: 'obj', o: 'plant', t: 1 } };
  const pins = { b1: { x: 400, y: 600, at: 0 }, zz: { x: 1, y: 2, at: 0 } };
  const { ctx, fake, room, said } = page({ room: r, initial: { 'quorins.bookPins': JSON.stringify(pins) } });
  ctx.onDesktop = true;
  fake.clock.advance(1300);
  const free = ctx.ui.querySelector('.card.room-book.pinned');
  assert.ok(free, 'the pinned album is back');
  assert.equal(free.style.left, '400px');
  assert.deepEqual(Object.keys(JSON.parse(fake.storage.getItem('quorins.bookPins'))), ['b1']);
  // Opening it again only nudges it.
  room.openAlbum('b1');
  assert.equal(ctx.ui.querySelectorAll('.card.room-book').length, 1);
  // Unpinned, it opens as an ordinary card; pinned again, it says so.
  free.querySelector('.pin').click();
  assert.equal(ctx.ui.querySelector('.card.room-book.pinned'), null);
  assert.equal(ctx.cards.node.dataset.album, 'b1');
  assert.deepEqual(JSON.parse(fake.storage.getItem('quorins.bookPins')), {});
  ctx.cards.node.querySelector('.pin').click();
  assert.equal(said.at(-1), 'Pinned open. It stays out until you close it.');
  assert.ok(JSON.parse(fake.storage.getItem('quorins.bookPins')).b1);
  assert.ok(ctx.ui.querySelector('.card.room-book.pinned'));
});

test('in a page: "Our room" holds the snapshots while there are any, starts in the box, and takes one on asking', () => {
  const r = emptyRoom();
  r.it = { 'o:plant': { k: 'obj', o: 'plant', t: 1 } };
  const { ctx, fake, room } = page({ room: r });
  const snaps = [{ t: 2000, pic: SMALL, what: 'My room <today>' }, { t: 1000, pic: SMALL, what: 'My room' }];
  let asked = 0;
  room.snapshots = () => snaps;
  room.snapshot = (yes) => { asked += yes ? 1 : 0; };
  fake.clock.advance(2000);
  assert.deepEqual(room.albums.list().map((a) => [a.id, a.name, a.count]), [['a1', 'Photos', 0], ['snaps', 'Our room', 2]]);
  assert.equal(room.rec().it['b:snaps'].bx.in, 1);
  assert.equal(room.rec().it['b:a1'], undefined, 'the default album has no book while it is empty');
  assert.deepEqual([room.albums.withRoom(), room.albums.byName('our room'), room.albums.pictures('snaps')], ['a1', null, ['snap:0', 'snap:1']]);
  room.openAlbum('snaps');
  const card = ctx.cards.node;
  assert.equal(card.querySelector('.ph.add').getAttribute('aria-label'), 'Take one now');
  assert.ok([...card.querySelectorAll('.note')].some((n) => n.textContent.endsWith(' takes these of the room now and then.')));
  assert.equal(card.querySelector('.rename'), null);
  assert.equal(card.querySelector('.ph i').textContent, 'My room <today>');
  card.querySelector('.ph.add').click();
  assert.equal(asked, 1);
  // The default album's book waits in the box while snapshots exist; its tile takes it out.
  room.open('box');
  const tile = ctx.cards.node.querySelector('[aria-label="Album"]');
  assert.ok(tile, 'the Album tile');
  tile.click();
  assert.equal(room.rec().it['b:a1'].bx.in, 0);
  assert.equal(room.isShown('b:a1'), true);
  snaps.length = 0;
  assert.deepEqual(room.albums.list().map((a) => a.id), ['a1']);
});
