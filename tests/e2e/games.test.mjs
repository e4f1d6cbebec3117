// Stickers and games in the real app: one app (A), started once for the whole file, its idle life
// held. Everything is waited on through the page's state, never on the bot's frames.
//
// Stickers: the Stickers card, opened by its word, fills in the bot's 26 still stickers (WebP,
// 512 px) and 4 moving ones (animated WebP and a 320 px GIF), each within its size; a hat worn
// from the looks card draws the pack again. A sticker's Copy puts it on the X clipboard as a file
// in the app's private scratch folder and as the PNG itself.
//
// Steering: a click on the bot takes the keys from the program in front, the arrows run it, Ctrl+C
// lets go and keeps the keys, Escape lets go and hands them back. Four in a row: a click on a
// column of the stand drops a yellow piece.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import {
  botLines, botPoint, clickStill, holdStill, inPage, largestWindow, otherProgram, painted, pointTo, pressOn, readyApp,
  screenshot, standing, until, x,
} from './helpers.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';
// A loaded machine draws the 30 stickers slowly; every wait is a safety net, not a measure.
const WAIT = 90000;
const DRAW = 600000;
const STILL = 26;
const MOVING = 4;
const HAT = { id: 'e2e-beanie', kind: 'beanie', slot: 'head' };

let a = null;
let main = null; // A's main X window {id, x, y, w, h}

/** The native calls the page makes from here on, by name (the calls themselves go through). */
const watchCalls = () => inPage(a, `if (!window.__calls) {
    window.__calls = [];
    const own = ctx.invoke;
    ctx.invoke = (cmd, ...rest) => { window.__calls.push(cmd); return own(cmd, ...rest); };
  }
  window.__calls.length = 0;
  return true;`);
const calls = () => inPage(a, 'return window.__calls.slice();');

/** The open Stickers card: its cells, drawn and moving, and its lead line. */
const stickersCard = () => inPage(a, `const c = document.querySelector('.card.stickers');
  if (!c || ctx.cards.node !== c) return null;
  const cells = [...c.querySelectorAll('.sticker-cell')];
  const box = c.getBoundingClientRect();
  const within = (n) => { const r = n.getBoundingClientRect();
    return r.left >= box.left - 1 && r.right <= box.right + 1 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1; };
  return {
    inside: cells.filter(within).length,
    cells: cells.length, drawn: cells.filter((b) => !b.disabled && b.querySelector('img')).length,
    moving: cells.filter((b) => b.querySelector('.play')).length,
    lead: c.querySelector('.note')?.textContent ?? '',
  };`);

/** Waits until the Stickers card shows every sticker drawn and says so. */
async function allDrawn() {
  return until(async () => {
    const c = await stickersCard();
    return c && c.drawn === STILL + MOVING && /Click one to copy it/.test(c.lead) ? c : null;
  }, 'every sticker drawn on the card', DRAW);
}

/** The pack's files as the page holds them: sizes, first bytes, and picture sizes. */
const packFiles = () => inPage(a, `const p = ctx.stickers.pack;
  if (!p) return null;
  const head = async (b, n = 16) => [...new Uint8Array(await b.slice(0, n).arrayBuffer())];
  const dims = async (b) => { const i = await createImageBitmap(b); const d = [i.width, i.height]; i.close(); return d; };
  const one = async (s) => ({
    id: s.id, webp: { size: s.webp.size, type: s.webp.type, head: await head(s.webp), dims: await dims(s.webp) },
    gif: s.gif ? { size: s.gif.size, type: s.gif.type, head: await head(s.gif, 10) } : null,
  });
  const still = []; for (const s of p.still) still.push(await one(s));
  const moving = []; for (const s of p.moving) moving.push(await one(s));
  return { key: p.key, version: p.version, name: p.name, still, moving };`);

const text = (bytes, from, to) => Buffer.from(bytes.slice(from, to)).toString('latin1');

/** Presses the button labelled `label` in the open card once it is there and enabled. */
async function cardButton(css, label) {
  await until(() => inPage(a, `const card = document.querySelector(args[0]);
    const b = card && ctx.cards.node === card && [...card.querySelectorAll('button')].find((e) => e.textContent.trim() === args[1] && !e.disabled);
    if (!b) return false;
    b.click(); return true;`, css, label), `the card ${css} with "${label}"`, WAIT);
}

const activeWindow = () => { try { return x('xdotool', 'getactivewindow').trim(); } catch { return ''; } };
const xclip = (target) => execFileSync('xclip', ['-selection', 'clipboard', '-t', target, '-o'], { maxBuffer: 64 << 20, timeout: 20000 });

before(async () => {
  if (skip) return;
  a = await readyApp({ still: true });
  main = largestWindow(a.appPid());
  assert.ok(main, 'A\'s main window');
});

after(async () => {
  await a?.close();
});

test('the Stickers card draws 26 still WebP stickers and 4 moving ones with their GIFs, each within its size', { skip }, async () => {
  await inPage(a, 'ctx.useFeature("stickers"); return true;');
  const first = await until(stickersCard, 'the Stickers card', WAIT);
  assert.equal(first.cells, STILL + MOVING);
  const card = await allDrawn();
  assert.equal(card.moving, MOVING);
  // Every sticker shows whole, inside the card.
  assert.equal(card.inside, STILL + MOVING);
  assert.equal(await inPage(a, 'return ctx.store.get("stickersUsed");'), 'yes');
  await painted(a);
  screenshot('games-stickers-card');

  const pack = await packFiles();
  assert.equal(pack.still.length, STILL);
  assert.equal(pack.moving.length, MOVING);
  for (const s of pack.still) {
    assert.equal(text(s.webp.head, 0, 4), 'RIFF', s.id);
    assert.equal(text(s.webp.head, 8, 12), 'WEBP', s.id);
    assert.ok(s.webp.size > 0 && s.webp.size <= 100000, `${s.id}: ${s.webp.size} bytes`);
    assert.deepEqual(s.webp.dims, [512, 512], s.id);
  }
  for (const m of pack.moving) {
    assert.equal(text(m.webp.head, 0, 4), 'RIFF', m.id);
    assert.equal(text(m.webp.head, 8, 12), 'WEBP', m.id);
    assert.ok(m.webp.size > 0 && m.webp.size <= 400000, `${m.id}: ${m.webp.size} bytes`);
    assert.deepEqual(m.webp.dims, [512, 512], m.id);
    assert.equal(text(m.gif.head, 0, 6), 'GIF89a', m.id);
    // The logical screen's width and height, little-endian.
    assert.deepEqual([m.gif.head[6] | (m.gif.head[7] << 8), m.gif.head[8] | (m.gif.head[9] << 8)], [320, 320], m.id);
  }
  // No sticker twice among the still ones or the moving ones (a still and a moving one may share a name).
  for (const list of [pack.still, pack.moving]) assert.equal(new Set(list.map((s) => s.id)).size, list.length);
});

test('Copy puts a still sticker on the clipboard as a file in the private scratch folder and as its PNG', { skip }, async () => {
  if (!(await stickersCard())) await inPage(a, 'ctx.useFeature("stickers"); return true;');
  await allDrawn();
  await clickStill(a, '.sticker-cell:not(:disabled)', { inCard: true, x11: true });
  await until(() => inPage(a, 'return !!document.querySelector(".card.stickers img.sticker-big");'), 'the sticker shown large', WAIT);
  const seen = (await botLines(a)).length;
  await clickStill(a, '.row button:not(.ghost)', { inCard: true, x11: true });
  await until(async () => (await botLines(a)).slice(seen).includes('Copied! Paste it into a chat.'), 'the bot saying it is copied', WAIT);
  await painted(a);
  screenshot('games-sticker-copied');

  // The first sticker of the pack, as the page made its PNG for the copy.
  const page = await inPage(a, `const p = ctx.stickers.pack;
    const png = await (await ctx.stickers.stills())[0].png();
    const b = new Uint8Array(await png.arrayBuffer());
    let s = ''; for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
    return { png: btoa(s), name: p.name, id: p.still[0].id };`);
  const png = Buffer.from(page.png, 'base64');
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');

  const targets = xclip('TARGETS').toString('utf8').split('\n').map((t) => t.trim()).filter(Boolean);
  for (const t of ['text/uri-list', 'x-special/gnome-copied-files', 'image/png']) assert.ok(targets.includes(t), `${t} in ${targets}`);
  assert.ok(xclip('image/png').equals(png), 'the clipboard\'s PNG is the sticker\'s');

  const uris = xclip('text/uri-list').toString('utf8').split(/\r?\n/).filter(Boolean);
  assert.equal(uris.length, 1, JSON.stringify(uris));
  const file = fileURLToPath(uris[0]);
  const folder = join(a.home, 'run', 'com.tallowmere.quorins', 'tmp', 'Quorins stickers');
  assert.equal(file, join(folder, `${page.name} ${page.id}.png`));
  assert.ok(readFileSync(file).equals(png), 'the file is the sticker\'s PNG');
  const gnome = xclip('x-special/gnome-copied-files').toString('utf8').split('\n');
  assert.deepEqual(gnome, ['copy', uris[0]]);
  await cardButton('.card.stickers', 'Back');
});

test('a hat worn from the looks card draws the sticker pack again', { skip }, async () => {
  if (!(await inPage(a, 'return !!ctx.stickers.pack;'))) {
    await inPage(a, 'ctx.useFeature("stickers"); return true;');
    await allDrawn();
  }
  const before = await inPage(a, 'return { key: ctx.stickers.pack?.key ?? null, version: Number(ctx.store.get("stickerVersion")) };');
  assert.ok(before.key, 'a pack drawn before');
  // The relay's answer about the person's things: the beanie is theirs.
  await inPage(a, `ctx.looks.onRelay({ t: 'bag', mine: [{ id: args[0].id, kind: args[0].kind, opened: true }] }); return true;`, HAT);
  await inPage(a, 'ctx.looks.openLooks("things"); return true;');
  await clickStill(a, '.things-grid button', { inCard: true, x11: true });
  await cardButton('.card.looks', 'Wear it');
  await until(() => inPage(a, 'return ctx.looks.wearing()[args[0].slot] === args[0].kind;', HAT), 'the beanie worn', WAIT);
  await painted(a);
  screenshot('games-looks-hat');
  await inPage(a, 'ctx.cards.closeCard(); return true;');

  // The new look is drawn in the background once the look has stayed a moment.
  const now = await until(async () => {
    const p = await inPage(a, 'return { key: ctx.stickers.pack?.key ?? null, version: Number(ctx.store.get("stickerVersion")) };');
    return p.key && p.key !== before.key ? p : null;
  }, 'the pack drawn again', DRAW);
  assert.ok(now.key.includes('beanie'), now.key);
  assert.equal(now.version, before.version + 1);
  await inPage(a, 'ctx.useFeature("stickers"); return true;');
  await allDrawn();
  await painted(a);
  screenshot('games-stickers-hat');
  await inPage(a, 'ctx.cards.closeCard(); return true;');
});

test('a click on the bot takes the keys, the arrows run it, Ctrl+C lets go keeping them, Escape hands them back', { skip }, async () => {
  await inPage(a, 'ctx.cards.closeCard(); ctx.chat?.close?.(); return true;');
  await holdStill(a);
  const other = await otherProgram('240x160+40+40');
  try {
    await watchCalls();
    /** Clicks the bot with the other program in front, and waits until it is selected with the keys. */
    const select = async () => {
      x('xdotool', 'windowactivate', '--sync', other.id);
      await until(() => activeWindow() === other.id, 'the other program in front', WAIT);
      const bot = await standing(a);
      const [bx, by] = botPoint(main, bot.rect);
      await pointTo(a, main, bx, by, { press: true });
      x('xdotool', 'click', '1');
      await until(() => inPage(a, 'return ctx.steering.selected;'), 'the bot selected', WAIT);
      await until(() => activeWindow() === main.id, 'the keys on the bot\'s window', WAIT);
    };
    await select();
    assert.ok((await calls()).includes('take_keys'));

    // The first arrow takes over; held, the arrows run the bot one way and the other.
    await pressOn(main.id, 'Right');
    await until(() => inPage(a, 'return ctx.steering.on;'), 'the bot steered', WAIT);
    for (const [key, way] of [['Right', 1], ['Left', -1]]) {
      const from = await inPage(a, 'return ctx.pet.x;');
      x('xdotool', 'keydown', key);
      try {
        await until(async () => (await inPage(a, 'return ctx.pet.x;') - from) * way > 40, `the bot running ${key}`, WAIT);
      } finally {
        x('xdotool', 'keyup', key);
      }
    }
    assert.equal(await inPage(a, 'return ctx.steering.selected;'), true);

    // Ctrl+C lets go; the keys stay with the bot's window.
    await pressOn(main.id, 'ctrl+c');
    await until(() => inPage(a, 'return !ctx.steering.selected && !ctx.steering.on;'), 'the bot let go', WAIT);
    assert.ok(!(await calls()).includes('give_keys_back'), JSON.stringify(await calls()));
    assert.equal(activeWindow(), main.id);

    // Escape lets go and hands the keys back to the program that had them.
    await watchCalls();
    await select();
    await pressOn(main.id, 'Escape');
    await until(() => inPage(a, 'return !ctx.steering.selected;'), 'the bot let go', WAIT);
    assert.ok((await calls()).includes('give_keys_back'), JSON.stringify(await calls()));
    await until(() => activeWindow() === other.id, 'the keys back with the other program', WAIT);
  } finally {
    other.stop();
  }
});

test('four in a row: a click on a column of the stand drops a yellow piece', { skip }, async () => {
  await inPage(a, 'ctx.steering.release(false); ctx.store.set("fourGame", ""); return true;');
  await inPage(a, 'ctx.useFeature("four"); return true;');
  await until(() => inPage(a, 'const n = document.querySelector(".four-stand"); return !!n && !!n.style.left;'), 'the stand beside the bot', WAIT);
  await clickStill(a, '.four-stand .col:nth-child(4)', { x11: true });
  const grid = await until(async () => {
    const g = JSON.parse((await inPage(a, 'return ctx.store.get("fourGame");')) || 'null');
    return g?.grid?.[3]?.[0] === 1 ? g.grid : null;
  }, 'the yellow piece in the stored game', WAIT);
  assert.equal(grid.flat().filter((v) => v === 1).length, 1, JSON.stringify(grid));
  assert.deepEqual(await inPage(a, `const cells = [...document.querySelectorAll('.four-stand .col:nth-child(4) i')];
    return cells.map((c) => c.classList.contains('you'));`), [false, false, false, false, false, true]);
  // The bot answers with a piece of its own.
  await until(async () => {
    const g = JSON.parse((await inPage(a, 'return ctx.store.get("fourGame");')) || 'null');
    return g?.grid?.flat().includes(-1);
  }, 'the bot\'s piece', WAIT);
  await painted(a);
  screenshot('games-four-stand');
  await clickStill(a, '.four-stand .x', { x11: true });
  await until(() => inPage(a, 'return !document.querySelector(".four-stand");'), 'the stand put away', WAIT);
});
