// Selfies: the wall (three newest, the full picture over a square copy, broken entries dropped,
// a storage too full for it), its account copy sealed with the real own-device keys, the framing
// and zoom tables of the camera, and a sitting taken through to the saved file, the received
// record, the wall and the copies for the other devices.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { makeCtx, memoryStorage, stubCanvas } from './support/fakes.mjs';
import { E2e } from '../../web/js/friends/seal.js';
import {
  camBox, focusPoint, shotArea, zoomSteps, COUNT_MS, POSE_MS, CAMERA_TEXTS,
} from '../../web/js/drops/camera.js';
import { cleanEntry, createSelfies, isSelfieLine, mergeWall, SELFIE_TEXTS, selfieName } from '../../web/js/drops/selfies.js';

// The file names carry the local date.
process.env.TZ = 'UTC';

const KEY = 'quorins.';
const MIN = 60000;
const settle = async (n = 10) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };
/** Lets `ms` pass in small steps, the page's promises settling between them. */
async function run(ctx, ms) {
  for (let left = ms; left > 0; left -= 50) { ctx.fake.clock.advance(Math.min(50, left)); await settle(); }
}
const jpeg = (fill = 'A', n = 400) => `data:image/jpeg;base64,${fill.repeat(n)}`;

/** A page with the wall; `sink` records saved files, `received` the records, `sent` the pipe's sends. */
function page({ storage = memoryStorage(), e2e = null, inApp = true, start, devices = [] } = {}) {
  const ctx = makeCtx({ storage, start });
  const said = [];
  const saved = [];
  const received = [];
  const sent = [];
  ctx.inApp = inApp;
  ctx.say = (text, secs) => said.push([text, secs]);
  ctx.botSay = ctx.say;
  ctx.bot = { name: 'Dez' };
  ctx.friends = { e2e };
  ctx.saveBlob = async (blob, name) => { saved.push({ name, type: blob.type, size: blob.size }); return `/home/me/Pictures/Quorins/${name}`; };
  ctx.addReceived = (r) => received.push(r);
  ctx.pipe = {
    devices: async () => devices,
    send: async (file, dev, opts) => { sent.push({ name: file.name, type: file.type, size: file.size, dev: dev.id, ...opts }); },
  };
  createSelfies(ctx);
  return { ctx, said, saved, received, sent, wall: () => JSON.parse(storage.getItem(`${KEY}selfies`) ?? '[]') };
}

test('the wall keeps the three newest: a fourth pushes the oldest out; the count reaches the prompt', () => {
  const { ctx, wall } = page();
  const heard = [];
  const off = ctx.selfies.onChange((list) => heard.push(list.map((e) => e.id)));
  const ids = ['a', 'b', 'c', 'd'].map((fill, i) => {
    ctx.fake.clock.advance(MIN);
    return ctx.selfies.addToWall(jpeg(fill), { from: 'Dez, a selfie', fo: `${i * 10}% 50%` });
  });
  assert.ok(ids.every((id) => /^[0-9a-z]{14}$/.test(id)), 'time in base 36 and six random characters');
  assert.deepEqual(wall().map((e) => e.id), [ids[3], ids[2], ids[1]]);
  assert.deepEqual(heard.at(-1), [ids[3], ids[2], ids[1]]);
  assert.equal(ctx.promptProviders.wall(), 3);
  assert.equal(ctx.store.get('selfiesAt'), String(ctx.clock.now()));
  assert.deepEqual(ctx.store.get('selfieSeen').split(','), ids);
  off();
  ctx.selfies.addToWall(jpeg('e'));
  assert.equal(heard.length, 4, 'a listener that left hears no more');
});

test('a square copy never replaces the full picture; the full one replaces a square copy and keeps its time', () => {
  const full = { id: 'abc123', t: 2000, from: 'Dez, a selfie', pic: jpeg('F'), fo: '40% 60%' };
  const square = { id: 'abc123', t: 5000, from: 'Dez', pic: jpeg('S'), sq: 1 };
  assert.deepEqual(mergeWall([full], [square]).list, [full]);
  assert.deepEqual(mergeWall([full], [square]).taken, []);
  assert.deepEqual(mergeWall([square], [full]).list, [{ ...full, t: 2000 }]);
  assert.deepEqual(mergeWall([{ ...square, t: 1000 }], [full]).list[0].t, 1000, 'the older time stays');
  assert.deepEqual(mergeWall([full], [{ ...full, pic: jpeg('G') }]).list, [full], 'a second full copy changes nothing');

  // The same through the page: a piped square copy after the picture taken here.
  const { ctx, wall } = page();
  const id = ctx.selfies.addToWall(jpeg('F'), { from: 'Dez, a selfie' });
  ctx.selfies.addToWall(jpeg('S'), { id, from: 'your phone', sq: 1 });
  assert.deepEqual(wall().map((e) => [e.id, e.pic, e.sq]), [[id, jpeg('F'), undefined]]);
});

test('broken entries are dropped, stored or arriving; a storage too full for the wall keeps the newest', () => {
  const good = { id: 'ok1', t: 10, from: 'Dez', pic: jpeg() };
  const cases = [
    ['no id', { ...good, id: undefined }],
    ['an id that is not text', { ...good, id: 7 }],
    ['an id over 40 characters', { ...good, id: 'x'.repeat(41) }],
    ['a PNG', { ...good, pic: `data:image/png;base64,${'A'.repeat(40)}` }],
    ['a link', { ...good, pic: 'https://example.com/a.jpg' }],
    ['markup after the prefix', { ...good, pic: 'data:image/jpeg;base64,AAAA"><img src=x onerror=alert(1)>' }],
    ['a picture over 60,000 characters', { ...good, pic: jpeg('A', 60000) }],
    ['not an object', 'data:image/jpeg;base64,AAAA'],
  ];
  for (const [what, e] of cases) assert.equal(cleanEntry(e), null, what);
  assert.equal(cleanEntry({ ...good, pic: jpeg('A', 60000 - 23) }).pic.length, 60000, 'exactly 60,000 is kept');
  assert.deepEqual(cleanEntry({ ...good, fo: '50% 50%; background:url(x)' }), good, 'a focus point not of its pattern is left out');
  assert.deepEqual(cleanEntry({ ...good, fo: '7% 100%', sq: 1, from: 'x'.repeat(80) }),
    { ...good, fo: '7% 100%', sq: 1, from: 'x'.repeat(60) });

  const storage = memoryStorage({ [`${KEY}selfies`]: JSON.stringify([good, ...cases.map(([, e]) => e)]) });
  const { ctx } = page({ storage });
  assert.deepEqual(ctx.selfies.list(), [good]);
  assert.equal(ctx.selfies.addToWall('data:image/gif;base64,AAAA'), null);
  const many = [1, 4, 2, 3].map((t) => ({ ...good, id: `e${t}`, t }));
  const crowded = page({ storage: memoryStorage({ [`${KEY}selfies`]: JSON.stringify(many) }) });
  assert.deepEqual(crowded.ctx.selfies.list().map((e) => e.id), ['e4', 'e3', 'e2'], 'a stored list read newest first, three at most');
  assert.equal(crowded.ctx.promptProviders.wall(), 3);

  const tight = memoryStorage({}, { quota: 30000 });
  const small = page({ storage: tight });
  for (const fill of ['a', 'b', 'c']) {
    small.ctx.fake.clock.advance(MIN);
    small.ctx.selfies.addToWall(jpeg(fill, 14000));
  }
  assert.deepEqual(small.wall().map((e) => e.pic[30]), ['c'], 'only the newest fits');
});

test('the focus point frames the bot in the square crop', () => {
  const cases = [
    // picture w × h, the bot's rectangle, focus point
    ['bot in the middle of a wide picture', 880, 686, { x: 390, y: 300, w: 100, h: 200 }, '50% 50%'],
    ['bot at the left edge: the crop cannot go further', 880, 686, { x: 10, y: 300, w: 100, h: 200 }, '0% 50%'],
    ['bot right of middle', 880, 686, { x: 440, y: 300, w: 100, h: 200 }, '76% 50%'],
    ['bot far right', 880, 686, { x: 600, y: 300, w: 100, h: 200 }, '100% 50%'],
    ['tall picture, bot low: its centre at 58%', 600, 1000, { x: 250, y: 700, w: 100, h: 200 }, '50% 100%'],
    ['tall picture, bot high', 600, 1000, { x: 250, y: 100, w: 100, h: 200 }, '50% 0%'],
    ['tall picture, bot tall: moved up so its feet stay 8 px inside', 600, 1000, { x: 250, y: 340, w: 100, h: 500 }, '50% 62%'],
    ['square picture', 700, 700, { x: 0, y: 0, w: 50, h: 50 }, '50% 50%'],
    ['no bot', 880, 686, null, '50% 50%'],
    ['bot bigger than the crop: only its centre counts', 880, 686, { x: 100, y: 0, w: 700, h: 686 }, '55% 50%'],
  ];
  for (const [what, w, h, bot, want] of cases) assert.equal(focusPoint(w, h, bot), want, what);
});

test('zoom steps: the camera\'s own range clamps min, 1, 1.5 and 2; without one a picture zoom', () => {
  const cases = [
    [null, [1, 1.5, 2], false],
    [{}, [1, 1.5, 2], false],
    [{ min: 'a', max: 4 }, [1, 1.5, 2], false],
    [{ min: 1, max: 10 }, [1, 1.5, 2], true],
    [{ min: 0.5, max: 10 }, [0.5, 1, 1.5, 2], true],
    [{ min: 1, max: 1.2 }, [1, 1.2], true],
    [{ min: 1, max: 1 }, [1], true],
    [{ min: 2, max: 8 }, [2], true],
  ];
  for (const [range, steps, camera] of cases) assert.deepEqual(zoomSteps(range), { steps, camera }, JSON.stringify(range));
});

test('the camera box stands above the bot\'s head, inside the screen; the picture covers it at most 1600 px', () => {
  const screen = { l: 0, t: 0, r: 1920, b: 1040 };
  assert.deepEqual(camBox(screen, { x: 900, y: 880, w: 100, h: 160 }, true), { x: 730, y: 531, w: 440, h: 343 });
  assert.deepEqual(camBox(screen, { x: 1850, y: 880, w: 60, h: 160 }, true).x, 1920 - 12 - 440, 'kept 12 px inside');
  assert.deepEqual(camBox(screen, { x: 100, y: 500, w: 100, h: 160 }, false), { x: 740, y: 601, w: 440, h: 343 }, 'off the floor: the screen middle');
  assert.deepEqual(camBox({ l: 1920, t: 0, r: 2220, b: 700 }, null, true), { x: 1932, y: 389, w: 276, h: 215 }, 'a narrow screen');
  const a = shotArea({ w: 440, h: 343 }, 1280, 720, 1);
  assert.deepEqual([a.outW, a.outH, a.k], [880, 686, 2]);
  assert.ok(Math.abs(a.src.w / a.src.h - 440 / 343) < 1e-9 && a.src.h === 720, 'the box covered, as the page shows it');
  const z = shotArea({ w: 440, h: 343 }, 1280, 720, 2);
  assert.deepEqual([z.src.w, z.src.h], [a.src.w / 2, 360]);
  assert.equal(shotArea({ w: 1900, h: 1400 }, 1280, 1280).outW, 1600, 'the long side at most 1600 px');
});

test('the account copy is sealed to the own key, opens on another device, and an older copy is ignored', async () => {
  const t = Date.UTC(2026, 2, 12, 9);
  const keys = () => { const m = new Map(); return { get: (k) => m.get(k) ?? null, set: (k, v) => m.set(k, String(v)), remove: (k) => m.delete(k) }; };
  const mine = new E2e(keys(), webcrypto, () => t - 1000);
  await mine.ready;
  const other = new E2e(keys(), webcrypto, () => t);
  await other.ready;
  await other.adopt(await mine.share());

  const a = page({ start: t, e2e: mine });
  assert.equal(await a.ctx.selfies.exportData(), null, 'nothing before the first picture');
  const id = a.ctx.selfies.addToWall(jpeg('Q'), { from: 'Dez, a selfie', fo: '30% 40%' });
  const out = await a.ctx.selfies.exportData();
  assert.equal(out.pub, mine.pub);
  assert.ok(!JSON.stringify(out).includes('QQQQ'), 'sealed');
  assert.equal((await a.ctx.selfies.exportData()).box, out.box, 'sealed again only after a change');

  const b = page({ start: t + MIN, e2e: other });
  assert.equal(await b.ctx.selfies.mergeData(out), true);
  await settle();
  assert.deepEqual(b.wall().map((e) => [e.id, e.fo]), [[id, '30% 40%']]);
  const name = `Dez, a selfie 2026-03-12 ${id.slice(-5)}.jpg`;
  assert.deepEqual(b.saved.map((s) => s.name), [name], 'kept as a file on the desktop');
  assert.deepEqual(b.received.map((r) => [r.name, r.from, r.type]), [[name, 'Dez, a selfie', 'image/jpeg']]);

  // The same copy again, or an older one, is ignored; a newer one with a new picture is taken.
  assert.equal(await b.ctx.selfies.mergeData(out), false);
  assert.equal(await b.ctx.selfies.mergeData({ ...out, at: out.at - 1 }), false);
  assert.equal(await b.ctx.selfies.mergeData({ at: out.at + 5 }), false, 'no box');
  a.ctx.fake.clock.advance(MIN);
  a.ctx.selfies.addToWall(jpeg('R'));
  assert.equal(await b.ctx.selfies.mergeData(await a.ctx.selfies.exportData()), true);
  await settle();
  assert.equal(b.wall().length, 2);
  assert.equal(b.saved.length, 2, 'the first one is not saved twice');

  const stranger = page({ start: t, e2e: new E2e(keys(), webcrypto, () => t) });
  assert.equal(await stranger.ctx.selfies.mergeData(out), false, 'a box that does not open');
  assert.equal(stranger.ctx.store.get('selfiesFrom'), null);
});

test('an older wall is taken over once', () => {
  const t = Date.UTC(2026, 2, 12, 9);
  const storage = memoryStorage({ [`${KEY}wall`]: JSON.stringify([jpeg('a'), jpeg('b'), 'not a picture']) });
  const { ctx, wall } = page({ storage, start: t });
  const b36 = t.toString(36);
  assert.deepEqual(wall().map((e) => [e.id, e.t]), [[`w0${b36}`, 0], [`w1${b36}`, -1]]);
  assert.equal(storage.getItem(`${KEY}wall`), null);
  assert.equal(ctx.selfies.list().length, 2);
});

test('the chat\'s selfie question', () => {
  const cases = [
    ['selfie!', true], ['take a selfie with me', true], ['Selfies?', true],
    ['take a photo of us', true], ['snap a pic together', true], ['can you take a picture with me', true],
    ['take a photo of the cat', false], ['self-driving cars', false], ['show me a picture', false],
  ];
  for (const [line, want] of cases) assert.equal(isSelfieLine(line), want, line);
});

/** A page whose camera, canvases and pictures are stand-ins: the sitting runs, the pictures are bytes. */
function sitting(opts = {}) {
  const p = page(opts);
  const { ctx } = p;
  p.asked = [];
  const tracks = [];
  const media = {
    getUserMedia: async (c) => {
      if (opts.refuse) throw Object.assign(new Error('no'), { name: opts.refuse });
      p.asked.push(c);
      const track = { stopped: false, stop() { this.stopped = true; }, getCapabilities: () => ({}) };
      tracks.push(track);
      return { getTracks: () => [track], getVideoTracks: () => [track] };
    },
  };
  const opened = [];
  const URLs = { createObjectURL: () => 'blob:test/1', revokeObjectURL() {} };
  const win = ctx.win;
  ctx.win = new Proxy(win, {
    get: (t, k) => (k === 'navigator' ? { mediaDevices: opts.noCamera ? undefined : media } : k === 'URL' ? URLs
      : k === 'open' ? (...a) => opened.push(a) : Reflect.get(t, k)),
  });
  const create = ctx.doc.createElement.bind(ctx.doc);
  ctx.doc.createElement = (tag) => {
    if (tag !== 'canvas') return create(tag);
    const c = stubCanvas(0, 0);
    c.toBlob = (cb, type) => cb(new Blob([new Uint8Array(c.width * 10)], { type }));
    c.toDataURL = () => jpeg('P', 100);
    return c;
  };
  ctx.screenBounds = () => ({ l: 0, t: 0, r: 1920, b: 1040 });
  ctx.viewHeight = 1040;
  ctx.edge = 'bottom';
  ctx.botRect = { x: 900, y: 880, w: 100, h: 160 };
  ctx.stageRegion = { x: 800, y: 500, w: 400, h: 540 };
  ctx.canvas = ctx.doc.getElementById('stage');
  ctx.canvas.width = 400;
  ctx.canvas.getContext = () => null;
  const model = { scale: 0.8 };
  ctx.botModel = model;
  ctx.pet = {
    x: 950, y: 0, lift: 0, listening: false, posing: false, stayPut: false, target: null, acts: [],
    queueAll(a) { this.acts.push(...a); }, walkTo(x) { this.target = x; },
  };
  return { ...p, tracks, opened, model };
}

test('a sitting: the bot poses in the picture, the shutter counts down, the picture is saved, pinned and sent', async () => {
  {
    const s = sitting({ start: Date.UTC(2026, 0, 5, 10, 0, 0), devices: [{ id: 'phone1', name: 'your phone' }] });
    const { ctx } = s;
    ctx.cloud = { signedIn: true };
    assert.equal(await ctx.openCamera(), true);
    assert.deepEqual(s.asked[0], { video: { facingMode: 'user', width: { ideal: 1280 }, height: { ideal: 1280 } }, audio: false });
    const video = ctx.cameraView;
    assert.equal(video.className, 'selfie-cam');
    assert.equal(video.nextSibling, ctx.canvas, 'just before the stage canvas');
    assert.ok(ctx.doc.body.classList.contains('selfie'));
    const bar = ctx.ui.querySelector('.selfie-bar');
    assert.deepEqual([...bar.querySelectorAll('.chips button')].map((b) => b.textContent), ['1x', '1.5x', '2x', 'S', 'M', 'L']);
    assert.equal(bar.querySelector('.shutter').getAttribute('aria-label'), CAMERA_TEXTS.shutter);
    assert.ok(CAMERA_TEXTS.hello.includes(s.said[0][0]));
    const pet = ctx.pet;
    assert.deepEqual([pet.listening, pet.posing, pet.stayPut], [true, true, true]);
    assert.equal(pet.y, 1040 - (531 + 343 * 0.94) - 2, 'the feet in the picture, above its bottom');
    assert.equal(pet.target, null, 'in front of the camera already');
    [...bar.querySelectorAll('.chips button')][5].click();
    assert.ok(Math.abs(s.model.scale - 0.8 * 2.1) < 1e-9, 'size L');
    Object.defineProperty(video, 'videoWidth', { value: 1280 });
    Object.defineProperty(video, 'videoHeight', { value: 720 });

    bar.querySelector('.shutter').click();
    const counts = [];
    for (let i = 0; i < 3; i++) { counts.push(bar.querySelector('.count').textContent); await run(ctx, COUNT_MS); }
    assert.deepEqual(counts, ['3', '2', '1']);
    await run(ctx, POSE_MS);
    assert.equal(ctx.cameraView, null);
    assert.ok(bar.classList.contains('flash'), 'the bar flashes as the camera goes');
    await run(ctx, 500);
    assert.equal(ctx.ui.querySelector('.selfie-bar'), null);
    assert.equal(s.tracks[0].stopped, true);
    assert.equal(s.model.scale, 0.8, 'the bot\'s own size again');
    assert.deepEqual([pet.listening, pet.posing, pet.stayPut], [false, false, false]);

    const at = ctx.clock.now() - 500;
    const name = `Selfie with Dez 2026-01-05 ${String(at).slice(-5)}.jpg`;
    assert.equal(selfieName('Dez', at), name);
    assert.deepEqual(s.saved, [{ name, type: 'image/jpeg', size: 880 * 10 }], 'the picture 880 px wide: twice the box');
    assert.deepEqual(s.received.map((r) => [r.name, r.from, r.where, r.thumb.slice(0, 23)]),
      [[name, 'Dez, a selfie', `/home/me/Pictures/Quorins/${name}`, 'data:image/jpeg;base64,']]);
    const [entry] = s.wall();
    assert.equal(entry.from, 'Dez, a selfie');
    assert.match(entry.fo, /^\d{1,3}% \d{1,3}%$/);
    assert.deepEqual(s.sent, [{ name, type: 'image/jpeg', size: 8800, dev: 'phone1', kind: 'selfie', sid: entry.id }]);
    assert.ok(SELFIE_TEXTS.savedApp.includes(s.said.at(-1)[0]));
  }
});

test('the camera\'s refusals and failures say so; a failed save says so and pins nothing', async () => {
  const cases = [
    [{ noCamera: true }, [CAMERA_TEXTS.none, 3]],
    [{ refuse: 'NotAllowedError' }, [CAMERA_TEXTS.refused, 4]],
    [{ refuse: 'NotReadableError' }, [CAMERA_TEXTS.failed, 4]],
  ];
  for (const [opts, line] of cases) {
    const s = sitting(opts);
    assert.equal(await s.ctx.openCamera(), false);
    assert.deepEqual(s.said, [line]);
    assert.equal(s.ctx.ui.querySelector('.selfie-bar'), null);
  }

  const s = sitting();
  s.ctx.saveBlob = async () => { throw new Error('disk full'); };
  assert.equal(s.ctx.selfieAsk('selfie time'), true);
  await settle();
  const video = s.ctx.cameraView;
  Object.defineProperty(video, 'videoWidth', { value: 640 });
  Object.defineProperty(video, 'videoHeight', { value: 480 });
  s.ctx.ui.querySelector('.selfie-bar .shutter').click();
  await run(s.ctx, 3 * COUNT_MS + POSE_MS);
  assert.deepEqual(s.said.at(-1), [SELFIE_TEXTS.unsaved, 4]);
  assert.deepEqual([s.wall(), s.received, s.sent], [[], [], []]);

  // No picture from the camera: nothing saved, and the bot says so.
  const dark = sitting();
  await dark.ctx.openCamera();
  dark.ctx.ui.querySelector('.selfie-bar .shutter').click();
  await run(dark.ctx, 3 * COUNT_MS + POSE_MS);
  assert.deepEqual(dark.said.at(-1), [SELFIE_TEXTS.none, 3]);
  assert.deepEqual(dark.saved, []);
});
