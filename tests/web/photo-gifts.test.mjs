// The gift box: wrapped gifts from friends, opening stickers, photos and made objects, the photo
// store (IndexedDB, fake-indexeddb here), and sending. The friends' side is a stand-in that keeps
// photo gifts as bytes by gift id, as the relay does; pictures are not drawn under node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDBFactory } from 'fake-indexeddb';
import { makeCtx, memoryStorage } from './support/fakes.mjs';
import { encodeGiftLook, readyObjects } from '../../web/js/objects/recipe.js';
import { createPhotoGifts, cleanNote, giftKey, GIFT_LINES, GIFTS, trimObjects } from '../../web/js/friends/gifts.js';

const settle = async (n = 20) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };
const enc = new TextEncoder();

function fakeFriends() {
  return {
    list: new Map([['f-ana', { id: 'f-ana', bot: 'pip', look: { name: 'Ana' } }]]),
    muted: new Set(),
    photos: new Map(), // gid -> bytes
    dropped: [],
    reports: [],
    sentPhotos: [],
    opensWith: (id, pub) => (pub === 'good' ? pub : null),
    e2e: { open: async (box, key) => (key ? box.ct : null) },
    async openPhoto(gid) { return this.photos.get(gid) ?? null; },
    async dropPhoto(gid) { this.dropped.push(gid); this.photos.delete(gid); },
    async giftPhoto(id, bytes) { this.sentPhotos.push({ id, bytes }); return 'gid-new'; },
    giftSticker: (id, sticker, note) => ({ id, sticker, note }),
    async report(from, kind, note, image) { this.reports.push({ from, kind, note, image }); return true; },
  };
}

const pictures = {
  shrink: async (b) => (b instanceof Uint8Array && b[0] === 0xff ? new Uint8Array([0xff, 0xd8, b.length]) : null),
  dataUrl: async (v) => `data:image/jpeg;base64,${Buffer.from(v).toString('base64')}`,
  renderObject: async () => 'data:image/jpeg;base64,AA==',
};

function giftPage({ storage = memoryStorage(), idb = new IDBFactory() } = {}) {
  const ctx = makeCtx({ storage });
  ctx.said = [];
  ctx.botSay = (line) => ctx.said.push(line);
  ctx.friends = fakeFriends();
  ctx.shown = [];
  ctx.toys = { gift: (label, { onOpen }) => ctx.shown.push({ label, onOpen }) };
  ctx.moments = [];
  ctx.memory = { moment: (key, text) => ctx.moments.push(text) };
  ctx.gotGifts = [];
  ctx.cond = { gotGift: (from) => ctx.gotGifts.push(from) };
  createPhotoGifts(ctx, { pictures, idb });
  return ctx;
}

const photoGift = (ctx, gid, bytes) => {
  ctx.friends.photos.set(gid, bytes);
  return ctx.photoGifts.arrived({ t: 'gift', from: 'f-ana', kind: 'photo', gid, at: 1000, pub: 'good' });
};
const stickerGift = (ctx, at, content, pub = 'good') => ctx.photoGifts.arrived({
  t: 'gift', from: 'f-ana', at, pub, box: { iv: `iv${at}abcdefgh`, ct: JSON.stringify(content) },
});
const jpeg = (n = 10) => new Uint8Array(n).fill(0xff);

test('a photo that could not be stored stays wrapped with the relay copy kept, and opens later', async () => {
  const storage = memoryStorage();
  const broken = { open() { throw new Error('no database'); } };
  const first = giftPage({ storage, idb: broken });
  assert.equal(photoGift(first, 'g1', jpeg()), 'Ana');
  assert.equal(await first.photoGifts.open('g1'), false);
  assert.deepEqual(first.friends.dropped, []);
  assert.equal(first.photoGifts.waiting, 1);
  assert.deepEqual(first.photoGifts.shelf, []);
  assert.equal(first.said.at(-1), GIFT_LINES.notKept);
  assert.equal(storage.getItem('giftTried'), null);

  // The next page life, with a working store: the same gift opens.
  const next = giftPage({ storage });
  next.friends.photos.set('g1', jpeg());
  assert.equal(next.photoGifts.waiting, 1);
  next.photoGifts.drop();
  assert.deepEqual(next.shown.map((s) => s.label), ['From Ana']);
  next.shown[0].onOpen();
  await settle();
  assert.deepEqual(next.friends.dropped, ['g1']);
  const [item] = next.photoGifts.shelf;
  assert.deepEqual([item.kind, item.photo, item.fromName], ['photo', 'p-g1', 'Ana']);
  next.fake.clock.advance(GIFTS.openedMs);
  assert.equal(next.said.at(-1), GIFT_LINES.photo('Ana'));
  assert.deepEqual(next.moments, ['Got a photo from Ana']);
  // What was stored is what a report sends.
  assert.equal(await next.photoGifts.report(item), true);
  assert.equal(next.friends.reports[0].image, `data:image/jpeg;base64,${Buffer.from([0xff, 0xd8, 10]).toString('base64')}`);
});

test('the 21st object gift drops the oldest object; photos and stickers are not counted', async () => {
  const ctx = giftPage();
  const look = encodeGiftLook(readyObjects.clock);
  stickerGift(ctx, 1, { sticker: 'heart', note: 'hi' });
  await ctx.photoGifts.open(giftKey({ from: 'f-ana', at: 1, box: { iv: 'iv1abcdefgh' } }));
  photoGift(ctx, 'photo', jpeg());
  await ctx.photoGifts.open('photo');
  for (let i = 1; i <= 21; i++) {
    photoGift(ctx, `o${i}`, look);
    assert.equal(await ctx.photoGifts.open(`o${i}`), true);
  }
  const keys = ctx.photoGifts.shelf.map((p) => p.key);
  assert.equal(keys.includes('o1'), false);
  assert.ok(keys.includes('o2') && keys.includes('o21') && keys.includes('photo'));
  assert.ok(ctx.photoGifts.shelf.some((p) => p.kind === 'sticker'));
  assert.equal(ctx.photoGifts.shelf.find((p) => p.key === 'o21').recipe.name, 'A gift from Ana');
  assert.deepEqual(trimObjects([{ kind: 'object', key: 'b' }, { kind: 'photo', key: 'p' }, { kind: 'object', key: 'a' }], 1).map((p) => p.key), ['b', 'p']);
});

test('opening stickers: catalogue stickers only, notes cleaned; what cannot open is not tried again', async () => {
  const ctx = giftPage();
  const objects = [];
  ctx.photoGifts.events.object = (item) => objects.push(item.key);
  stickerGift(ctx, 1, { sticker: 'heart', note: '  \u0007Thank\u0000 you! <b>x</b>' + 'y'.repeat(100) });
  const key1 = giftKey({ from: 'f-ana', at: 1, box: { iv: 'iv1abcdefgh' } });
  assert.equal(await ctx.photoGifts.open(key1), true);
  const [item] = ctx.photoGifts.shelf;
  assert.equal(item.note, cleanNote('Thank you! <b>x</b>' + 'y'.repeat(100)));
  assert.equal([...item.note].length, 80);
  ctx.fake.clock.advance(GIFTS.openedMs);
  assert.equal(ctx.said.at(-1), `Ana says: "${item.note}"`);
  assert.deepEqual(ctx.moments, ['Got a Pixel heart from Ana']);

  for (const [at, content, pub] of [
    [2, { sticker: 'antenna' }, 'good'], // a find, not a gift sticker
    [3, { sticker: 'heart' }, 'unpinned'], // not a key this friend's gifts open with
    [4, 'not json', 'good'],
  ]) {
    const key = giftKey({ from: 'f-ana', at, box: { iv: `iv${at}abcdefgh` } });
    ctx.friends.photos.clear();
    stickerGift(ctx, at, content, pub);
    assert.equal(await ctx.photoGifts.open(key), false, `gift at ${at}`);
    assert.equal(ctx.said.at(-1), GIFT_LINES.cantOpen('Ana'));
    assert.equal(stickerGift(ctx, at, content, pub), undefined, 'tried gifts are not wrapped again');
  }
  assert.equal(ctx.photoGifts.waiting, 0);
  assert.deepEqual(objects, []);
});

test('an object whose drawing fails the check cannot be opened and its relay copy stays', async () => {
  const ctx = giftPage();
  photoGift(ctx, 'bad', enc.encode('{"quorins-object":1,"look":{"place":"wall"}}'));
  assert.equal(await ctx.photoGifts.open('bad'), false);
  assert.deepEqual(ctx.friends.dropped, []);
  assert.ok(JSON.parse(ctx.store.get('giftTried')).includes('bad'));
  photoGift(ctx, 'unreadable', new Uint8Array([1, 2, 3]));
  assert.equal(await ctx.photoGifts.open('unreadable'), false);
});

test('arrivals: muted friends and known keys are ignored; at most 3 parcels show at once', () => {
  const ctx = giftPage();
  ctx.friends.muted.add('f-bo');
  assert.equal(ctx.photoGifts.arrived({ t: 'gift', from: 'f-bo', kind: 'photo', gid: 'm1', at: 1 }), undefined);
  for (let i = 1; i <= 5; i++) photoGift(ctx, `g${i}`, jpeg());
  assert.equal(photoGift(ctx, 'g1', jpeg()), undefined);
  assert.equal(ctx.photoGifts.waiting, 5);
  assert.equal(ctx.shown.length, GIFTS.atOnce);
  ctx.photoGifts.forget('f-ana');
  assert.equal(ctx.photoGifts.waiting, 0);
});

test('sending: photos only and not too big; catalogue stickers; an object look that passes', async () => {
  const ctx = giftPage();
  const gifts = ctx.photoGifts;
  await assert.rejects(gifts.sendPhoto('f-ana', { type: 'text/plain', size: 10 }), { message: GIFT_LINES.notPhoto });
  await assert.rejects(gifts.sendPhoto('f-ana', { type: 'image/png', size: GIFTS.maxBytes + 1 }), { message: GIFT_LINES.tooBig });
  const file = { type: 'image/jpeg', size: 4, arrayBuffer: async () => jpeg(4).buffer };
  const shrunk = { ...pictures, shrink: async () => ({ arrayBuffer: async () => new Uint8Array([9, 9]).buffer }) };
  createPhotoGifts(ctx, { pictures: shrunk, idb: new IDBFactory() });
  assert.equal(await ctx.photoGifts.sendPhoto('f-ana', file), 'gid-new');
  assert.deepEqual([...ctx.friends.sentPhotos[0].bytes], [9, 9]);
  assert.equal(ctx.photoGifts.sendSticker('f-ana', 'antenna', 'x'), false);
  assert.deepEqual(ctx.photoGifts.sendSticker('f-ana', 'heart', ' hi\u0007 '), { id: 'f-ana', sticker: 'heart', note: 'hi' });
  assert.equal(await ctx.photoGifts.sendObject('f-ana', { place: 'roof', body: 'jar' }), false);
  assert.equal(await ctx.photoGifts.sendObject('f-ana', readyObjects.clock), true);
  assert.equal(await ctx.photoGifts.report({ kind: 'object', from: 'f-ana', recipe: readyObjects.clock }), true);
  assert.deepEqual(ctx.friends.reports.at(-1), { from: 'f-ana', kind: 'object', note: GIFT_LINES.objectNote, image: 'data:image/jpeg;base64,AA==' });
});

test('a photo gift between two pages on the fake relay: its copy there goes only once this side stored it', async () => {
  const { withRelay, pair, until } = await import('./support/friendPages.mjs');
  const { createVisitors } = await import('../../web/js/friends/visitors.js');
  await withRelay(async (relay, make) => {
    const { a, b, aid, bid } = await pair(relay, make);
    for (const c of [a, b]) {
      c.said = [];
      c.botSay = (line) => c.said.push(line);
      c.visitPlay = {};
      createVisitors(c, { makeBody: () => { throw new Error('no visitor here'); } });
      c.visit.take();
    }
    createPhotoGifts(a, { pictures: { shrink: async () => ({ arrayBuffer: async () => jpeg(64).buffer }) }, idb: new IDBFactory() });
    createPhotoGifts(b, { pictures, idb: { open() { throw new Error('no database'); } } });
    const gid = await a.photoGifts.sendPhoto(bid, { type: 'image/png', size: 1000 });
    await until(() => b.photoGifts.waiting === 1, "B's wrapped gift");
    const deletes = () => relay.http.filter((h) => h.method === 'DELETE' && h.path.includes(gid));
    assert.equal(await b.photoGifts.open(gid), false);
    assert.deepEqual(deletes(), []);
    assert.equal(b.photoGifts.waiting, 1);

    createPhotoGifts(b, { pictures, idb: new IDBFactory() });
    assert.equal(await b.photoGifts.open(gid), true);
    assert.equal(deletes().length, 1);
    const [item] = b.photoGifts.shelf;
    assert.deepEqual([item.from, item.kind, item.photo], [aid, 'photo', `p-${gid}`]);
  });
});
