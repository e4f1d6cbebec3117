// The sticker pack: kept in "quorins-stickers" (fake-indexeddb) and found again by the next
// start, drawn again for a new look; the card filling in as stickers are drawn, its failures,
// copy (the native command, then the web clipboard for a still one) and save; the chat's asks;
// the new-look line; the gift stickers' charms; and the framing and caption rules of the drawing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { IDBFactory } from 'fake-indexeddb';
import { makeCtx, memoryStorage, stubCanvas } from './support/fakes.mjs';
import {
  asksStickers, createStickers, packKey, STICKER_DB, STICKER_LINES, stickerFileName,
} from '../../web/js/play/stickers.js';
import {
  baseScale, captionSize, drawPack, frameCamera, MOVING_TEMPLATES, stickerArea, STILL_TEMPLATES,
} from '../../web/js/play/stickerArt.js';

const settle = async () => { for (let i = 0; i < 100; i++) await new Promise((r) => setImmediate(r)); };

/** A page of one person window on the fakes, with a bot whose hat the test changes. */
function page({ idb = new IDBFactory(), storage = memoryStorage(), label = 'main', answers = {}, draw } = {}) {
  const ctx = makeCtx({ storage, label, answers });
  ctx.win.indexedDB = idb;
  const bot = { wear: {}, look: { body: '#60A5FA', name: 'Dez' } };
  ctx.botKey = () => 'pip';
  ctx.bot = { name: 'Dez' };
  ctx.cond = { get look() { return bot.look; }, days: 12 };
  ctx.looks = { wearing: () => bot.wear };
  const said = [];
  ctx.botSay = (line) => said.push(line);
  const cards = { open: null, hooks: new Map() };
  ctx.cards = {
    openCard(kind) { cards.open = ctx.el('div', `card ${kind}`); cards.kind = kind; return cards.open; },
    addClose() { const b = ctx.el('button', 'close'); cards.open.prepend(b); return b; },
    beforeClose(kind, fn) { cards.hooks.set(kind, fn); },
    close() { cards.hooks.get(cards.kind)?.(); cards.open = null; },
  };
  const provided = {};
  ctx.menus = { provideCard: (k, fn) => { provided[k] = fn; } };
  ctx.provideFeature = (w, fn) => { provided[`word:${w}`] = fn; };
  ctx.win.URL.createObjectURL ??= () => 'blob:x';
  ctx.win.URL.revokeObjectURL ??= () => {};
  const drawn = [];
  const drawFake = draw ?? (async (b, report) => {
    drawn.push(b);
    const pic = (id, type) => new Blob([`${id}:${b.wear.hat ?? 'none'}`], { type });
    const still = STILL_TEMPLATES.map((t) => ({ id: t.id, emoji: t.emoji, alt: `Dez ${t.id}`, words: '', webp: pic(t.id, 'image/webp') }));
    const moving = MOVING_TEMPLATES.map((t) => ({ id: t.id, emoji: t.emoji, alt: `Dez ${t.id}`, moving: true, webp: pic(t.id, 'image/webp'), gif: pic(t.id, 'image/gif'), ms: t.frames * t.ms }));
    for (const s of [...still, ...moving]) { report(s); await new Promise((r) => setImmediate(r)); }
    return { still, moving, tray: pic('tray', 'image/png') };
  });
  const stickers = createStickers(ctx, { draw: drawFake });
  return { ctx, stickers, bot, said, cards, drawn, provided, idb, storage };
}

/** Runs the page's timers until the promise settles (the drawing yields to the page between stickers). */
async function pump(ctx, promise) {
  let done = false;
  promise.then(() => { done = true; }, () => { done = true; });
  while (!done) {
    ctx.fake.clock.advance(1);
    await new Promise((r) => setImmediate(r));
  }
  return promise;
}

const text = async (blob) => Buffer.from(await blob.arrayBuffer()).toString();

test('the pack is kept in "quorins-stickers" per window and the next start finds it, until the look changes', async () => {
  const idb = new IDBFactory();
  const storage = memoryStorage();
  const first = page({ idb, storage });
  const pack = await first.stickers.current();
  assert.equal(first.drawn.length, 1);
  assert.equal(pack.version, 1);
  assert.equal(storage.getItem('quorins.stickerVersion') ?? first.ctx.store.get('stickerVersion'), '1');

  // What the database holds, read with the database's own calls.
  const rec = await new Promise((resolve, reject) => {
    const req = idb.open(STICKER_DB.name, 1);
    req.onsuccess = () => {
      const get = req.result.transaction(STICKER_DB.table).objectStore(STICKER_DB.table).get('main');
      get.onsuccess = () => { resolve(get.result); req.result.close(); };
      get.onerror = () => reject(get.error);
    };
  });
  assert.equal(rec.key, pack.key);
  assert.equal(rec.still.length, 26);
  assert.equal(rec.moving.length, 4);
  assert.equal(await text(rec.moving[0].gif), 'wave:none');

  // The next start: the same bot finds its pack, nothing drawn.
  const again = page({ idb, storage });
  const found = await again.stickers.current();
  assert.equal(again.drawn.length, 0);
  assert.equal(found.key, pack.key);
  assert.equal(await text(found.still[0].webp), 'hi:none');

  // Another person's window keeps its own pack.
  const other = page({ idb, storage: memoryStorage(), label: 'p2' });
  await other.stickers.current();
  assert.equal(other.drawn.length, 1);

  // A new hat: a new key and a new drawing; the hat taken off again finds no stored pack for
  // the old key (the record was replaced), so it is drawn again too.
  again.bot.wear = { hat: 'crown' };
  const hatted = await again.stickers.current();
  assert.notEqual(hatted.key, pack.key);
  assert.equal(await text(hatted.still[0].webp), 'hi:crown');
  assert.deepEqual(again.drawn.map((b) => b.wear), [{ hat: 'crown' }]);
  again.bot.wear = {};
  await again.stickers.current();
  assert.equal(again.drawn.length, 2);
  const third = page({ idb, storage });
  assert.equal((await third.stickers.current()).key, pack.key);
  assert.equal(third.drawn.length, 0, 'the last drawn pack is the stored one');
});

test('a broken database only means drawing: the pack is still made and kept in memory', async () => {
  const p = page({ idb: { open() { throw new Error('no db'); } } });
  const pack = await p.stickers.current();
  assert.equal(pack.still.length, 26);
  await p.stickers.current();
  assert.equal(p.drawn.length, 1);
});

test('the key leaves out the look\'s name and worn things and carries the worn pairs, stage and name', () => {
  const a = packKey({ kind: 'pip', look: { body: '#111111', name: 'A', wear: { hat: 'x' } }, wear: [['hat', 'crown']], stage: 1, name: 'Dez' });
  assert.deepEqual(JSON.parse(a), [5, 'pip', { body: '#111111' }, '[["hat","crown"]]', 1, 'Dez']);
  assert.equal(JSON.parse(packKey({ kind: 'zap', look: null, wear: [], name: 'Z' }))[3], '[]');
});

test('file names keep letters, digits, underscore, space, full stop and hyphen', () => {
  for (const [name, id, ext, want] of [
    ['Dez', 'hi', 'png', 'Dez hi.png'],
    ['Dez <3 / me', 'wave', 'gif', 'Dez 3  me wave.gif'],
    ['Zoë_2-b', 'love', 'png', 'Zoë_2-b love.png'],
    ['../..', 'hi', 'png', '.... hi.png'],
  ]) assert.equal(stickerFileName(name, id, ext), want);
});

test('the chat lines that open the card', () => {
  for (const line of ['stickers', 'Show me my stickers', 'make me stickers', 'my sticker pack', 'stickers of you!',
    'open your own sticker pack please', 'get some stickers', 'can you make a sticker pack of yourself?', 'Stickers of yourself']) {
    assert.equal(asksStickers(line), true, line);
  }
  for (const line of ['I love stickers on my laptop', 'sticker shock', 'send me a sticker of the moon', 'stick around']) {
    assert.equal(asksStickers(line), false, line);
  }
});

test('the card fills in as stickers are drawn, then says how to copy', async () => {
  const p = page();
  assert.equal(typeof p.provided.stickers, 'function');
  p.stickers.open();
  const card = p.cards.open;
  assert.equal(p.ctx.store.get('stickersUsed'), 'yes');
  assert.equal(card.querySelector('h3').textContent, 'Stickers');
  assert.equal(card.querySelector('p').textContent, 'Dez as it looks now. Drawing Dez as it looks now...');
  const cells = [...card.querySelectorAll('.sticker-cell')];
  assert.equal(cells.length, 30);
  assert.ok(cells.every((c) => c.disabled && c.getAttribute('aria-label') === 'Drawing'));
  await settle();
  const after = [...card.querySelectorAll('.sticker-cell')];
  assert.ok(after.every((c) => !c.disabled));
  assert.equal(after[0].querySelector('img').alt, 'Dez hi');
  assert.equal(after.filter((c) => c.querySelector('.play')).length, 4, 'the moving four carry the play mark');
  assert.equal(card.querySelector('p').textContent, `Dez as it looks now. ${STICKER_LINES.ready}`);
});

test('a page without WebP shows why; another failure asks to try later', async () => {
  for (const [err, line] of [['no-webp', STICKER_LINES.noWebp], ['boom', STICKER_LINES.failed]]) {
    const p = page({ draw: async () => { throw new Error(err); } });
    p.stickers.open();
    await settle();
    assert.equal(p.cards.open.querySelector('p').textContent, line);
  }
});

test('copy hands the file to sticker_copy under its encoded name; a failed still one goes to the web clipboard', async () => {
  let fail = false;
  const p = page({ answers: { sticker_copy: () => { if (fail) throw new Error("Couldn't copy."); return null; } } });
  // A still sticker becomes a PNG through a canvas.
  p.ctx.win.createImageBitmap = async () => ({ close() {} });
  const make = p.ctx.doc.createElement.bind(p.ctx.doc);
  p.ctx.doc.createElement = (tag) => {
    if (tag !== 'canvas') return make(tag);
    const c = stubCanvas(1, 1);
    c.toBlob = (fn, type) => fn(new Blob(['png-bytes'], { type }));
    return c;
  };
  const written = [];
  p.ctx.win.ClipboardItem = class { constructor(items) { this.items = items; } };
  const navigator = { clipboard: { write: async (items) => { written.push(items); } } };
  const win = p.ctx.win;
  p.ctx.win = new Proxy(win, { get: (o, k) => (k === 'navigator' ? navigator : o[k]) });

  p.stickers.open();
  await settle();
  const open = (i) => { p.cards.open.querySelectorAll('.sticker-cell')[i].click(); };
  const press = async (label) => {
    [...p.cards.open.querySelectorAll('button')].find((b) => b.textContent === label).click();
    await settle();
  };

  open(0); // hi, still
  assert.equal(p.cards.open.querySelector('img.sticker-big').alt, 'Dez hi');
  await press('Copy');
  const [cmd, bytes, opts] = p.ctx.fake.invoke.calls.at(-1);
  assert.equal(cmd, 'sticker_copy');
  assert.equal(Buffer.from(bytes).toString(), 'png-bytes');
  assert.deepEqual(opts, { headers: { name: 'Dez%20hi.png' } });
  assert.equal(p.said.at(-1), STICKER_LINES.copied);

  fail = true;
  await press('Copy');
  assert.equal(written.length, 1);
  assert.equal(await text(written[0][0].items['image/png']), 'png-bytes');
  assert.equal(p.said.at(-1), STICKER_LINES.copied);

  await press('Back');
  open(26); // wave, moving: no web clipboard for a GIF
  await press('Copy');
  assert.deepEqual(p.ctx.fake.invoke.calls.at(-1)[2], { headers: { name: 'Dez%20wave.gif' } });
  assert.equal(written.length, 1);
  assert.equal(p.said.at(-1), STICKER_LINES.notCopied);
});

test('save goes through the file sink and names the pictures folder; a failure says so', async () => {
  const p = page();
  const saved = [];
  let ok = true;
  p.ctx.saveBlob = async (blob, name) => { if (!ok) throw new Error('full'); saved.push([await text(blob), name, blob.type]); return 'x'; };
  p.stickers.open();
  await settle();
  p.cards.open.querySelectorAll('.sticker-cell')[27].click(); // dance, moving
  const press = async () => { [...p.cards.open.querySelectorAll('button')].find((b) => b.textContent === 'Save').click(); await settle(); };
  await press();
  assert.deepEqual(saved, [['dance:none', 'Dez dance.gif', 'image/gif']]);
  assert.equal(p.said.at(-1), 'Saved to Pictures/Quorins.');
  ok = false;
  await press();
  assert.equal(p.said.at(-1), STICKER_LINES.notSaved);
});

test('a new hat: after 9 s quiet the bot tells once in two days, and redraws a pack already used', async () => {
  const p = page();
  const { clock } = p.ctx.fake;
  p.bot.wear = { hat: 'crown' };
  p.stickers.changed();
  clock.advance(5000);
  p.stickers.changed(); // another change restarts the wait
  clock.advance(8999);
  assert.deepEqual(p.said, []);
  clock.advance(1);
  assert.deepEqual(p.said, [STICKER_LINES.newLook]);
  assert.deepEqual(JSON.parse(p.ctx.store.get('stickerWorn')), ['crown']);
  assert.equal(p.drawn.length, 0, 'never used: not drawn in the background');

  p.ctx.store.set('stickersUsed', 'yes');
  p.bot.wear = { hat: 'crown', neck: 'scarf' };
  p.stickers.changed();
  clock.advance(9000);
  assert.deepEqual(p.said, [STICKER_LINES.newLook], 'said again only after two days');
  await settle();
  assert.equal(p.drawn.length, 1, 'used: drawn again in the background');

  clock.advance(2 * 86400000);
  p.bot.wear = { hat: 'party' };
  p.stickers.changed();
  clock.advance(9000);
  assert.deepEqual(p.said, [STICKER_LINES.newLook, STICKER_LINES.newLookUsed]);
  assert.deepEqual(JSON.parse(p.ctx.store.get('stickerWorn')), ['crown', 'scarf', 'party']);
});

test('gift stickers: charms in their two colours, lookups by id and by name with their fallbacks', () => {
  const p = page();
  const art = p.ctx.stickerArt('comet', 40);
  assert.equal(art.className, 'sticker-art');
  assert.equal(art.style.getPropertyValue('--a'), '#A5F3FC');
  assert.equal(art.style.getPropertyValue('--b'), '#06B6D4');
  assert.equal(p.ctx.stickerInfo('comet').name, 'Comet charm');
  assert.equal(p.ctx.stickerInfo('<img>').name, 'Shiny bolt');
  assert.equal(p.ctx.trinketArt('Battle buddy: Dez').style.getPropertyValue('--b'), '#EA580C');
  assert.equal(p.ctx.trinketArt('Pen pal').style.getPropertyValue('--a'), '#BAE6FD');
  assert.equal(p.ctx.trinketArt('A mystery').style.getPropertyValue('--a'), '#FDE68A', 'unknown names are the star');
});

test('framing: a tall hat is scaled down to fit, a plain bot is not drawn larger than 1/0.82 of its fit', () => {
  const area = stickerArea({});
  assert.deepEqual(area, { left: 31, top: 31, right: 481, bottom: 481 });
  assert.deepEqual(stickerArea({ deco: 'hearts', caption: 'Hi' }), { left: 71, top: 95, right: 441, bottom: 393 });
  const plain = { minX: -60, maxX: 60, minY: 0, maxY: 180 };
  const base = baseScale(plain, area); // 180 / 450 * 0.82
  assert.ok(Math.abs(base - 0.328) < 1e-9);
  assert.ok(Math.abs(frameCamera(plain, area, base).q - 0.4) < 1e-9, 'the plain bot fills the area');
  // A sitting bot is smaller, yet drawn no larger than 1/0.82 of the plain fit.
  const sitting = { minX: -60, maxX: 60, minY: 0, maxY: 120 };
  const small = frameCamera(sitting, area, base);
  assert.equal(small.q, base);
  // It stands on the area's bottom: the bounds' bottom lands at y 481 on the canvas.
  const yOf = (f, y) => (f.top - y) / (f.top - f.bottom) * 512;
  assert.ok(Math.abs(yOf(small, sitting.minY) - 481) < 1e-6);
  const hat = { minX: -60, maxX: 60, minY: 0, maxY: 300 };
  const tall = frameCamera(hat, area, base);
  assert.ok(Math.abs(tall.q - 300 / 450) < 1e-9, 'scaled to fit the area');
  assert.ok(Math.abs(yOf(tall, hat.maxY) - 31) < 1e-6, 'touches the area top');
  const xOf = (f, x) => (x - f.left) / (f.right - f.left) * 512;
  assert.ok(Math.abs(xOf(tall, 0) - 256) < 1e-6, 'centred across');
});

test('captions shrink by 4 px from 66 to at most 30 and may then stay too wide', () => {
  const wide = (t, size) => t.length * size * 0.9;
  assert.equal(captionSize(wide, 'OK'), 66);
  assert.equal(captionSize(wide, 'Good morning'), 38); // 12 chars × 38 × 0.9 = 410
  assert.equal(captionSize(wide, 'A very long caption here'), 30);
});

test('drawing the pack poses the real bot model through every template, reports each sticker and frames', async () => {
  const ctx = makeCtx();
  ctx.bot = { name: 'Dez' };
  const make = ctx.doc.createElement.bind(ctx.doc);
  const canvases = [];
  ctx.doc.createElement = (tag) => {
    if (tag !== 'canvas') return make(tag);
    const c = stubCanvas(1, 1);
    c.toBlob = (fn, type) => fn(new Blob(['png'], { type }));
    canvases.push(c);
    return c;
  };
  const cameras = [];
  const renderer = { setPixelRatio() {}, setSize() {}, setClearColor() {}, dispose() {}, render: (scene, camera) => cameras.push(camera.top - camera.bottom) };
  const encoded = [];
  const webp = {
    ready: async () => true,
    stillWebp: async (c, limit) => { encoded.push(['still', limit]); return new Blob(['w'], { type: 'image/webp' }); },
    movingWebp: async (frames, ms, limit) => { encoded.push(['moving', frames.length, ms, limit]); return new Blob(['m'], { type: 'image/webp' }); },
  };
  const reported = [];
  const pack = await pump(ctx, drawPack(ctx, webp, { kind: 'pip', look: {}, wear: {}, stage: 2, name: 'Dez' }, (s) => reported.push(s.id),
    { makeRenderer: () => renderer }));
  assert.deepEqual(reported, [...STILL_TEMPLATES, ...MOVING_TEMPLATES].map((t) => t.id));
  assert.equal(pack.still.length, 26);
  assert.equal(pack.still.find((s) => s.id === 'thanks').alt, 'Dez with hands together, "Thanks", English');
  // Every captioned sticker's alt quotes its caption and names its language; the others do not.
  for (const t of STILL_TEMPLATES) {
    const alt = pack.still.find((s) => s.id === t.id).alt;
    assert.ok(alt.startsWith('Dez '), alt);
    assert.equal(alt.endsWith(`"${t.caption}", English`), !!t.caption, alt);
  }
  assert.deepEqual(pack.moving.map((m) => [m.id, m.ms, m.gif.type]), [['wave', 980, 'image/gif'], ['dance', 1440, 'image/gif'], ['giggle', 840, 'image/gif'], ['heart', 1350, 'image/gif']]);
  assert.equal(pack.tray.type, 'image/png');
  assert.deepEqual(encoded.filter((e) => e[0] === 'moving'), [['moving', 14, 70, 400_000], ['moving', 16, 90, 400_000], ['moving', 12, 70, 400_000], ['moving', 15, 90, 400_000]]);
  assert.ok(encoded.filter((e) => e[0] === 'still').every((e) => e[1] === 100_000));
  // Every render had a framed camera (a finite, positive height), one per still and one per frame.
  assert.equal(cameras.length, 26 + 14 + 16 + 12 + 15);
  assert.ok(cameras.every((h) => Number.isFinite(h) && h > 0));
});

test('a page without WebP fails the drawing at once with "no-webp"', async () => {
  const ctx = makeCtx();
  await assert.rejects(drawPack(ctx, { ready: async () => null }, { kind: 'pip', name: 'Dez' }), /no-webp/);
});

test('a stored record that is not a whole pack of these stickers is not taken: the pack is drawn again', async () => {
  const swap = (list) => [list[1], list[0], ...list.slice(2)];
  for (const [what, broken] of [
    ['pictures that are not pictures', (p) => ({ ...p, still: p.still.map((st) => ({ ...st, webp: 'not a picture' })) })],
    ['a sticker no template draws', (p) => ({ ...p, still: [{ ...p.still[0], id: '<b>x</b>' }, ...p.still.slice(1)] })],
    ['stickers out of order', (p) => ({ ...p, moving: swap(p.moving) })],
    ['a moving sticker not marked moving', (p) => ({ ...p, moving: [{ ...p.moving[0], moving: false }, ...p.moving.slice(1)] })],
  ]) {
    const idb = new IDBFactory();
    const storage = memoryStorage();
    const first = page({ idb, storage });
    const pack = await first.stickers.current();
    await new Promise((resolve) => {
      const req = idb.open(STICKER_DB.name, 1);
      req.onsuccess = () => {
        const tx = req.result.transaction(STICKER_DB.table, 'readwrite');
        tx.objectStore(STICKER_DB.table).put(broken(pack), 'main');
        tx.oncomplete = () => { req.result.close(); resolve(); };
      };
    });
    const next = page({ idb, storage });
    next.stickers.open();
    await settle();
    assert.equal(next.drawn.length, 1, what);
    // The card shows every sticker, and going to one and back draws the grid again.
    const cells = () => [...next.cards.open.querySelectorAll('.sticker-cell')];
    assert.ok(cells().every((c) => !c.disabled), what);
    cells()[26].click();
    [...next.cards.open.querySelectorAll('button')].find((b) => b.textContent === 'Back').click();
    assert.equal(cells().filter((c) => !c.disabled).length, 30, what);
  }
});
