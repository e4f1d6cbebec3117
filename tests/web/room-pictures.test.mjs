// The room's pictures: a photo's story and caption, the colour comment, pictures that arrive from
// elsewhere, the selfie list, the picture card, the room snapshots of "roomAlbum" and the camera.
// The canvas work is a stand-in (node has no canvas); everything around it is the room's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx, memoryStorage, stubCanvas } from './support/fakes.mjs';
import { createScreens } from '../../web/js/stage/screens.js';
import { createCards } from '../../web/js/ui/cards.js';
import { createRoom, ROOM } from '../../web/js/room/room.js';
import { createRoomPictures } from '../../web/js/room/pictures.js';
import { createRoomCamera, CAMERA, CAMERA_CARD_TEXTS } from '../../web/js/room/camera.js';
import { createRoomGrowth } from '../../web/js/room/growth.js';
import {
  COLOUR_LINES, PICTURES, PICTURE_TEXTS, addSnapshot, captionFrom, cleanCaption, colourComment, readSnapshots,
} from '../../web/js/room/picture-rules.js';

const jpeg = (n, c = 'A') => `data:image/jpeg;base64,${c.repeat(n)}`;
const flush = async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); };

/** 24 × 24 RGBA pixels of one colour. */
function pixels([r, g, b]) {
  const d = new Uint8ClampedArray(24 * 24 * 4);
  for (let i = 0; i < 24 * 24; i++) d.set([r, g, b, 255], 4 * i);
  return d;
}

/** The canvas work: each copy a JPEG data URL as long as its width (times `grow`). */
function fakeImages({ w = 800, h = 600, colour = [200, 30, 30], grow = 1 } = {}) {
  const made = { scenes: [], opened: 0 };
  const picture = () => ({
    w, h,
    copy: (width) => jpeg(width * grow, width === PICTURES.bigW ? 'B' : 'A'),
    pixels: () => pixels(colour),
    jpeg: async () => new Blob(['full'], { type: 'image/jpeg' }),
    close() {},
  });
  return {
    made,
    async open(file) { made.opened += 1; if (file?.broken) throw new Error('not a picture'); return picture(); },
    async openUrl() { return picture(); },
    async drawRoom(scene) { made.scenes.push(scene); return jpeg(400, 'S'); },
  };
}

/** A started room with pictures and the camera on fakes. */
function start({ things = {}, storage, images = fakeImages(), albums, initial = {} } = {}) {
  const record = { v: 1, at: 0, it: things, lay: { desk: {}, phone: {} }, gr: {}, lk: {}, bk: {}, mk: {}, dv: {} };
  const store = storage ?? memoryStorage();
  store.setItem('quorins.room', JSON.stringify(record));
  for (const [k, v] of Object.entries(initial)) store.setItem(`quorins.${k}`, v);
  const ctx = makeCtx({ storage: store });
  const said = [];
  const asked = [];
  const kept = [];
  const noted = [];
  ctx.botSay = (line) => { said.push(line); };
  ctx.botAsk = (line, choices) => { asked.push([line, choices]); return Promise.resolve(asked.answer ?? null); };
  ctx.bot = { name: 'Dez', body: '#60A5FA' };
  ctx.botKey = () => 'pip';
  // A hidden bot leaves arrivals for later: the queue is the box's, not this file's.
  ctx.pet = { x: 300, y: 0, mode: 'idle', hidden: true, queue: [], feelings: [], poke() {}, feel(f) { this.feelings.push(f); }, queueAll() {} };
  ctx.keepPhoto = async (blob, id) => { kept.push([blob, id]); return '/home/me/Pictures/x.jpg'; };
  ctx.memory = { note: (who, text) => noted.push(['note', who, text]), moment: (key, text) => noted.push(['moment', key, text]) };
  createScreens(ctx);
  createCards(ctx);
  const room = createRoom(ctx);
  const arrived = [];
  const arrive = room.box.arrive;
  room.box.arrive = (id, why, soon) => { arrived.push([id, why, !!soon]); return arrive(id, why, soon); };
  if (albums) room.albums = albums;
  const opened = [];
  room.openAlbum = (id) => opened.push(id);
  room.photos = { put: (id, copy) => { room.photos.kept.set(id, copy); }, kept: new Map(), peek: (id) => room.photos.kept.get(id) };
  createRoomPictures(ctx, room, { images });
  createRoomCamera(ctx, room);
  ctx.fake.clock.advance(ROOM.firstDraw + 10);
  return { ctx, room, said, asked, kept, noted, arrived, opened, images, store };
}

const stored = (ctx) => JSON.parse(ctx.fake.storage.getItem('quorins.room'));
const card = (ctx) => ctx.cards.node;
const buttonIn = (node, label) => [...node.querySelectorAll('button')].find((b) => b.textContent === label);
const photo = (more = {}) => Object.assign(new Blob(['png'], { type: 'image/png' }), more);

test('a story about a loss keeps the picture in the box and asks before it goes up', async () => {
  const { ctx, room, said, asked, noted, arrived } = start();
  asked.answer = PICTURE_TEXTS.inBox;
  assert.equal(await room.addPhoto(photo()), true);
  const id = Object.keys(room.rec().it).find((k) => k.startsWith('p'));
  assert.ok(room.waiting.has(id), 'it waits to be brought');
  ctx.fake.clock.advance(PICTURES.askAfter);
  assert.match(said.at(-1), /^Those warm reds! (Where was this\?|What's the story here\?|When was this\?|What was happening here\?|What do you like most about this one\?)$/);
  const field = card(ctx).querySelector('input.story');
  assert.equal(field.placeholder, 'Tell Dez about it');
  assert.equal(field.maxLength, 200);

  field.value = 'We lost my dog last spring. He was 14.';
  buttonIn(card(ctx), 'Tell').click();
  await flush();
  const t = stored(ctx).it[id];
  assert.deepEqual([t.cap, t.sad, t.bx.in], ['We lost my dog last spring', 1, 1]);
  assert.equal(room.isShown(id), false);
  assert.equal(ctx.cards.node, null, 'the story card closed');
  assert.deepEqual([...asked], [[PICTURE_TEXTS.sadAsk, ['On the wall', 'In my box']]]);
  assert.equal(said.at(-1), "It's in my box. I'll look after it.");
  assert.deepEqual(arrived, [], 'never brought');
  assert.ok(ctx.pet.feelings.includes('caring'));
  assert.deepEqual(noted, [['note', 'them', 'We lost my dog last spring. He was 14.'], ['moment', 'first-photo', 'They showed Dez their first photo']]);
  assert.equal(room.answer('another line'), false, 'no story is awaited now');
});

test('a happy story from the chat captions the picture and brings it 1.8 s later; "On the wall" takes a sad one out', async () => {
  const { ctx, room, said, asked, arrived } = start();
  await room.addPhoto(photo());
  const id = Object.keys(room.rec().it)[0];
  assert.equal(room.answer("It's our trip to the lake! So cold."), true);
  assert.equal(room.rec().it[id].cap, 'Our trip to the lake');
  assert.ok([`"Our trip to the lake". I love that. Up it goes!`, `Oh, I like that. "Our trip to the lake" it is.`].includes(said.at(-1)), said.at(-1));
  ctx.fake.clock.advance(PICTURES.bringAfter - 10);
  assert.deepEqual(arrived, []);
  ctx.fake.clock.advance(10);
  assert.deepEqual(arrived, [[id, 'new', false]]);
  ctx.fake.clock.advance(PICTURES.askAfter);
  assert.equal(ctx.cards.node, null, 'the question came too late to be asked');

  // Skipping says so and brings it.
  await room.addPhoto(photo());
  const id2 = Object.keys(room.rec().it).find((k) => k !== id);
  ctx.fake.clock.advance(PICTURES.askAfter);
  buttonIn(card(ctx), 'Skip').click();
  assert.equal(said.at(-1), "I'll put it up anyway. It's a good one.");
  assert.deepEqual(arrived.at(-1), [id2, 'new', false]);

  asked.answer = 'On the wall';
  await room.addPhoto(photo());
  const id3 = Object.keys(room.rec().it).find((k) => k !== id && k !== id2);
  room.answer('At the funeral');
  await flush();
  assert.equal(room.rec().it[id3].bx.in, 0, 'taken out of the box');
  assert.equal(room.spotOf(id3).p, 1, 'pinned where the bot chose');
  assert.ok(room.isShown(id3));

  // Only the newest picture is asked about: one still waiting for its story goes up as it is.
  await room.addPhoto(photo());
  const id4 = Object.keys(room.rec().it).at(-1);
  await room.addPhoto(photo());
  assert.deepEqual(arrived.at(-1), [id4, 'new', false]);
  assert.equal(room.answer('Picnic'), true);
  assert.equal(room.rec().it[id4].cap, undefined, 'the story is the newest one\'s');
});

test('a story becomes a caption: lead-ins off, the first sentence, at most 47 characters ending "…"', () => {
  const long = 'We walked along the old harbour wall all afternoon while the fishing boats came in and the gulls kept circling the nets.';
  assert.equal(long.length, 120);
  const cap = captionFrom(long);
  assert.ok([...cap].length <= 47 && cap.endsWith('…'), cap);
  assert.equal(cap, 'We walked along the old harbour wall all…');
  const cases = [
    ["it's   the beach!!", 'The beach'],
    ['This was our first flat. Tiny kitchen.', 'Our first flat'],
    ['Oh, grandma at ninety', 'Grandma at ninety'],
    ['THAT IS Rome at night.', 'Rome at night'],
    ['i was so tired here', 'So tired here'],
    ['Who took this? No idea.', 'Who took this?'],
    ['itsy bitsy spider', 'Itsy bitsy spider'],
    ['Supercalifragilisticexpialidociousandmoreandmorewords here', 'Supercalifragilisticexpialidociousandmoreandmo…'],
  ];
  for (const [story, want] of cases) assert.equal(captionFrom(story), want, story);
  assert.equal(cleanCaption(`  two\n\nlines\t here  ${'x'.repeat(100)}`).length, 80);
  assert.equal(cleanCaption('  a\n b  '), 'a b');
});

test('a changed caption is stored and said; an emptied one is removed; the same one does nothing', () => {
  const { room, said, ctx } = start({ things: { p1: { k: 'pic', t: 5, pic: jpeg(10), from: 'you' } } });
  assert.equal(room.setCaption('p1', '  Our   summer  '), true);
  assert.deepEqual([stored(ctx).it.p1.cap, said.at(-1)], ['Our summer', '"Our summer". Love it.']);
  assert.equal(room.setCaption('p1', 'Our summer'), false);
  assert.equal(room.setCaption('p1', '   '), true);
  assert.equal(stored(ctx).it.p1.cap, undefined);
  assert.ok(stored(ctx).it.p1.ct > 0);
  assert.equal(said.at(-1), 'No caption. It speaks for itself.');
  assert.equal(room.captionOf('p1'), '');
});

test('the colour comment reads brightness, then softness, then light, then the fullest hue', () => {
  const first = () => 0; // the first of two lines; never the tall one
  const cases = [
    [[0, 0, 0], COLOUR_LINES.dark[0]],
    [[128, 128, 128], COLOUR_LINES.soft[0]],
    [[255, 255, 255], COLOUR_LINES.soft[0]], // white has no colour at all
    [[255, 0, 0], 'Those warm reds!'],
    [[250, 235, 215], COLOUR_LINES.bright[0]],
    [[0, 160, 0], COLOUR_LINES.dark[0]], // green, but too dark to say so
    [[0, 200, 0], 'All that green!'],
    [[40, 90, 200], 'That sky blue!'],
    [[60, 30, 200], 'So much blue in this one!'],
    [[230, 80, 160], 'Those purples!'],
    [[240, 60, 110], 'Those pinks!'],
  ];
  const lines = (random) => cases.map(([c]) => colourComment(pixels(c), { w: 4, h: 3 }, random));
  assert.deepEqual(lines(first), cases.map(([, want]) => want));
  assert.equal(colourComment(pixels([0, 0, 0]), { w: 4, h: 3 }, () => 0.9), COLOUR_LINES.dark[1]);
  // A tall picture is "a tall one" with probability 0.3.
  assert.equal(colourComment(pixels([255, 0, 0]), { w: 100, h: 116 }, () => 0.29), COLOUR_LINES.tall);
  assert.equal(colourComment(pixels([255, 0, 0]), { w: 100, h: 116 }, () => 0.3), 'Those warm reds!');
  assert.equal(colourComment(pixels([255, 0, 0]), { w: 100, h: 115 }, () => 0), 'Those warm reds!');
});

test('a photo added into an album goes into it quietly; a broken file says which kinds work', async () => {
  const { room, said, ctx, kept, arrived } = start();
  assert.equal(await room.addPhoto(photo(), 'a1'), true);
  const [id, t] = Object.entries(stored(ctx).it)[0];
  assert.match(id, /^p[0-9a-z]+[0-9a-z]{4}$/);
  assert.deepEqual([t.from, t.bx.in, t.al, t.pic.length], ['you', 1, undefined, 'data:image/jpeg;base64,'.length + 150]);
  assert.equal(room.photos.kept.get(id), jpeg(480, 'B'));
  await flush();
  assert.deepEqual(kept.map(([b, k]) => [b.type, k]), [['image/jpeg', id]]);
  assert.deepEqual([said, arrived], [[], []]);
  assert.equal(await room.addPhoto(photo({ broken: true })), false);
  assert.equal(said.at(-1), "I can't open that kind of picture. A JPEG or PNG works.");
});

test('a small copy over 24,000 characters is made again at 110 px', async () => {
  const { room, ctx } = start({ images: fakeImages({ grow: 161 }) });
  await room.addPhoto(photo(), 'a1');
  const t = Object.values(stored(ctx).it)[0];
  assert.equal(t.pic.length, 'data:image/jpeg;base64,'.length + 110 * 161);
});

test('a full album keeps the file anyway, says so and opens the album; keepSent is false when every album is full', async () => {
  const albums = { withRoom: () => null, byName: () => null };
  const { room, said, kept, opened, images, ctx } = start({ albums });
  const file = new Blob(['jpeg'], { type: 'image/jpeg' });
  assert.equal(await room.addPhoto(file, 'a7'), false);
  await flush();
  assert.equal(said.at(-1), "That album's full.");
  assert.deepEqual(opened, ['a7']);
  assert.equal(kept.length, 1);
  assert.equal(kept[0][0], file, 'a JPEG is kept as it came');
  assert.equal(images.made.opened, 0);
  assert.equal(await room.keepSent(photo(), { from: 'Helper', where: 'room' }), false);
  assert.deepEqual(stored(ctx).it, {});
});

test('a picture from elsewhere: the named album with room, its sender and caption as text, boxed for an album', async () => {
  const albums = { withRoom: () => 'a1', byName: (n) => (n.toLowerCase() === 'trips' ? 'trip' : null) };
  const { room, arrived, ctx, kept } = start({ albums });
  const from = `<img src=x onerror=alert(1)> ${'a'.repeat(80)}`;
  assert.equal(await room.keepSent(photo(), { from, cap: `  Lake\n${'b'.repeat(60)}`, where: 'album', album: 'TRIPS', why: 'new' }), true);
  const [id, t] = Object.entries(stored(ctx).it)[0];
  assert.deepEqual([t.al.a, t.bx.in, t.from.length, t.cap.length], ['trip', 1, 60, 48]);
  assert.deepEqual(arrived, []);
  assert.equal(await room.keepSent(photo(), { from: 'Sam', where: 'room', why: 'first' }), true);
  const id2 = Object.keys(stored(ctx).it).find((k) => k !== id);
  assert.equal(stored(ctx).it[id2].al, undefined);
  assert.deepEqual(arrived, [[id2, 'first', true]]);
  await flush();
  assert.equal(kept.length, 2);
  assert.equal(await room.previewPicture(photo()), jpeg(480, 'B'));
  assert.equal(await room.previewPicture(photo({ broken: true })), null);

  // The picture card shows the sender as text.
  room.openPicture(id);
  const node = card(ctx);
  assert.equal(node.querySelector('img[src="x"]'), null);
  assert.ok(node.querySelector('p.note').textContent.startsWith(`From <img src=x onerror=alert(1)> `));
  assert.ok(buttonIn(node, 'Hang it'), 'it is not in the room');
  assert.ok(buttonIn(node, 'Done'));
});

test('selfies become pictures: small enough ones keep their copy, larger ones are made again, the focus is kept', async () => {
  const { room, ctx, arrived } = start();
  const list = [
    { id: 'abc123', t: 1000, from: 'Dez, a selfie', pic: jpeg(100), fo: '50% 40%' },
    { id: 'big', t: 2000, from: '', pic: jpeg(30000) },
    { id: 'bad', t: 3000, pic: 'javascript:alert(1)' },
  ];
  room.fromSelfies(list, true);
  await flush();
  const it = room.rec().it;
  assert.deepEqual(Object.keys(it).sort(), ['s:abc123', 's:big']);
  assert.deepEqual([it['s:abc123'].pic, it['s:abc123'].fo, it['s:abc123'].t], [jpeg(100), '50% 40%', 1000]);
  assert.equal(it['s:big'].pic, jpeg(150), 'made again at 150 px');
  assert.equal(room.photos.kept.get('s:big'), jpeg(30000));
  assert.deepEqual(arrived, [['s:big', 'new', false]]);
  delete it['s:big'].fo;
  room.photos.kept.clear();
  room.fromSelfies([{ ...list[1], fo: '10% 20%' }], true);
  assert.equal(it['s:big'].fo, '10% 20%');
  assert.equal(room.photos.kept.get('s:big'), jpeg(30000), 'stored again');
  assert.equal(arrived.length, 1, 'nothing new to bring');
  assert.equal(stored(ctx).it['s:big'].fo, undefined, 'the focus is never stored');
});

test('putting a picture in the frame sets the photo scene and says the frame\'s name', () => {
  const { room, said, ctx } = start({ things: { p1: { k: 'pic', t: 5, pic: jpeg(10) }, 'o:frame': { k: 'obj', o: 'frame', t: 1 } } });
  room.rec().lk.frame = { l: 'round.14182B.DDE7F5.rainbow.aurora', m: 1, n: 'Our summer' };
  room.openPicture('p1');
  buttonIn(card(ctx), 'Put it in my frame').click();
  assert.deepEqual(stored(ctx).lk.frame, { ...stored(ctx).lk.frame, l: 'round.14182B.DDE7F5.rainbow.photo', p: 'p1', n: 'Our summer' });
  assert.equal(said.at(-1), "Now it's in Our summer. Perfect.");
  room.openPicture('p1');
  assert.equal(buttonIn(card(ctx), 'Put it in my frame'), undefined, 'it is in there already');
});

test('snapshots: the newest first, at most 24; a full store keeps the newest 8; broken entries are dropped on read', () => {
  const storeOf = (storage) => ({ get: (k) => storage.getItem(k), put: (k, v) => storage.setItem(k, v) });
  const s = memoryStorage();
  const store = storeOf(s);
  for (let i = 1; i <= 24; i++) addSnapshot(store, { t: i, pic: jpeg(8), what: 'My room' });
  assert.deepEqual(readSnapshots(store).map((e) => e.t), Array.from({ length: 24 }, (_, i) => 24 - i));
  addSnapshot(store, { t: 25, pic: jpeg(8), what: 'My room' });
  const list = readSnapshots(store);
  assert.equal(list.length, 24);
  assert.deepEqual([list[0].t, list.at(-1).t], [25, 2], 'the oldest went');

  // A store with room for about ten snapshots of 1,000 characters.
  const small = memoryStorage({}, { quota: 11_000 });
  const tight = storeOf(small);
  for (let i = 1; i <= 10; i++) assert.ok(addSnapshot(tight, { t: i, pic: jpeg(1000), what: 'My room' }));
  assert.equal(readSnapshots(tight).length, 10);
  assert.ok(addSnapshot(tight, { t: 11, pic: jpeg(1000), what: 'My room' }));
  assert.deepEqual(readSnapshots(tight).map((e) => e.t), [11, 10, 9, 8, 7, 6, 5, 4]);

  // The mend: only a whole JPEG data URL stays a picture.
  s.setItem('roomAlbum', JSON.stringify([
    { t: 3, pic: jpeg(8), what: '<b>x</b>', from: 'other' },
    { t: 2, pic: `${jpeg(8)}" onerror="alert(1)` },
    { t: 1, pic: 'data:image/svg+xml;base64,PHN2Zz4=' },
    { t: 4, pic: `${jpeg(8)}\n` },
    'junk', null,
  ]));
  assert.deepEqual(readSnapshots(store), [{ t: 3, pic: jpeg(8), what: '<b>x</b>', from: 'other' }]);
});

test('a snapshot draws the room at 320 px and heads "Our room"; automatic ones follow arrivals, at most 3 a day', async () => {
  const { room, ctx, said, images } = start({ things: { p1: { k: 'pic', t: 5, pic: jpeg(10) }, 'o:plant': { k: 'obj', o: 'plant', t: 1 } } });
  room.render();
  const entry = await room.snapshot(true);
  assert.equal(entry.pic, jpeg(400, 'S'));
  assert.ok(PICTURE_TEXTS.snapWhat.includes(entry.what));
  assert.deepEqual(room.snapshots(), [entry]);
  assert.ok(PICTURE_TEXTS.snapAsked.includes(said.at(-1)));
  const scene = images.made.scenes[0];
  assert.deepEqual([scene.w, scene.floor, scene.quality], [320, 10, 0.78]);
  const pic = scene.items.find((i) => i.pic);
  assert.equal(pic.src, jpeg(10));
  assert.ok(pic.x > 0 && pic.x < 320 && pic.w > 0);

  const auto = room.provided('snapshot').auto;
  ctx.random = () => 0.6;
  assert.equal(auto(), false, 'half the time');
  ctx.random = () => 0.1;
  const taken = [auto(), auto(), auto(), auto()];
  assert.deepEqual(taken, [true, true, true, false]);
  ctx.fake.clock.advance(PICTURES.autoAfter);
  await flush();
  assert.equal(room.snapshots().length, 4);
  assert.equal(ctx.store.get('roomSnaps'), '3');
  ctx.fake.clock.advance(24 * 3600 * 1000);
  assert.equal(auto(), true, 'a new day');
});

/** A camera stream whose tracks record being stopped. */
function fakeStream() {
  const track = { stopped: false, stop() { this.stopped = true; } };
  return { track, getTracks: () => [track], getVideoTracks: () => [track] };
}

function withMedia(ctx, getUserMedia) {
  const media = getUserMedia ? { getUserMedia } : {};
  ctx.win = new Proxy(ctx.fake.window, { get: (t, k) => (k === 'navigator' ? { mediaDevices: media } : Reflect.get(t, k)) });
}

test('the device camera says why it cannot open, and asks for the rear camera without sound', async () => {
  const { ctx, room, said } = start();
  const tap = room.provided('camera').tap;
  withMedia(ctx, null);
  tap();
  await flush();
  assert.equal(said.at(-1), "I can't reach a camera here.");
  const fail = (name) => async () => { const e = new Error(name); e.name = name; throw e; };
  for (const [name, line] of [['NotAllowedError', CAMERA_CARD_TEXTS.refused], ['NotReadableError', CAMERA_CARD_TEXTS.failed]]) {
    withMedia(ctx, fail(name));
    tap();
    await flush();
    assert.equal(said.at(-1), line);
  }
  const asked = [];
  withMedia(ctx, async (c) => { asked.push(c); return fakeStream(); });
  tap();
  await flush();
  assert.deepEqual(asked, [{ video: { facingMode: { ideal: 'environment' }, width: { ideal: 1280 } }, audio: false }]);
  assert.equal(ctx.cards.kind(), 'room-cam');
});

test('"Take it" counts 3, 2, 1, takes the frame at 640 × 480, stops the camera and keeps the photo; closing stops it too', async () => {
  const { ctx, room } = start();
  const streams = [];
  withMedia(ctx, async () => { const s = fakeStream(); streams.push(s); return s; });
  const canvases = [];
  const make = ctx.doc.createElement.bind(ctx.doc);
  ctx.doc.createElement = (tag) => {
    if (tag !== 'canvas') return make(tag);
    const c = stubCanvas(1, 1);
    c.toDataURL = () => jpeg(20, 'C');
    c.toBlob = (fn) => fn(new Blob(['shot'], { type: 'image/jpeg' }));
    canvases.push(c);
    return c;
  };
  const added = [];
  room.addPhoto = async (file) => { added.push(file); return true; };
  await room.takePhoto();
  const node = card(ctx);
  buttonIn(node, 'Take it').click();
  const count = node.querySelector('.count');
  const seen = [count.textContent];
  for (let i = 0; i < 3; i++) { ctx.fake.clock.advance(CAMERA.count); seen.push(count.textContent); }
  assert.deepEqual(seen, ['3', '2', '1', '']);
  assert.deepEqual([canvases[0].width, canvases[0].height], [640, 480]);
  assert.equal(streams[0].track.stopped, true);
  assert.equal(card(ctx).querySelector('img').getAttribute('src'), jpeg(20, 'C'));
  assert.ok(buttonIn(card(ctx), 'Try again'));
  buttonIn(card(ctx), 'Keep it').click();
  await flush();
  assert.deepEqual(added.map((b) => b.type), ['image/jpeg']);
  assert.equal(ctx.cards.node, null);

  await room.takePhoto();
  ctx.cards.closeCard();
  assert.equal(streams[1].track.stopped, true, 'closing the card stops the camera');
});

test('the camera thing\'s card: a selfie, a picture of the room, the albums', async () => {
  const { ctx, room } = start({ things: { 'o:camera': { k: 'obj', o: 'camera', t: 1 } } });
  let selfies = 0;
  ctx.openCamera = async () => { selfies += 1; return true; };
  const tabs = [];
  room.open = (tab) => tabs.push(tab);
  const open = () => room.provided('camera').card('o:camera');
  open();
  const labels = [...card(ctx).querySelectorAll('.list button')].map((b) => b.textContent);
  assert.deepEqual(labels, ['Take a selfie with Dez', 'A picture of the room', 'See your albums']);
  buttonIn(card(ctx), 'Take a selfie with Dez').click();
  await flush();
  assert.equal(selfies, 1);
  open();
  buttonIn(card(ctx), 'See your albums').click();
  assert.deepEqual(tabs, ['albums']);
  room.provided('camera').own('o:camera');
  await flush();
  assert.equal(selfies, 2);
});

test("a photo's story grows the plant once that day, with the photo as its reason", async () => {
  const { ctx, room } = start();
  createRoomGrowth(ctx, room);
  for (const story of ["It's our trip to the lake!", 'My cat on the sofa']) {
    await room.addPhoto(photo());
    assert.equal(room.answer(story), true);
  }
  const plant = stored(ctx).gr.plant;
  assert.equal(plant.d.length, 1);
  assert.deepEqual(Object.values(plant.w), ['a photo you showed me']);
});
