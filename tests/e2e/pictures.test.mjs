// Pictures in the real app. A and B are one person's two computers on the fake site and relay,
// both started once for the whole file; A shows its room. Everything is waited on through the
// pages' state, never on the bot's frames.
//
// Coming in: an 800 × 600 PNG chosen in the room card's Photo tile keeps a small copy in the room
// record, a 480 px copy in the picture store (IndexedDB) and the full-size photo in
// Pictures/Quorins; the device camera (WebKit's mock camera) counts 3, 2, 1 and "Keep it" adds a
// picture; a picture an AI helper sends (the official MCP client) goes into an album.
//
// In front of windows: with the main window behind, the picture and the window thing kept in
// front show in the pins window (above, off the task bar, the size of main); a click on the
// picture's copy raises main and opens its card, and main goes back once the card is closed; a
// click beside the copies reaches the program below. With main in front, another program's
// window over the room cuts the room away there, but not the front thing.
//
// Other device: B joins A's account and takes A's room record; its album shows the pictures as
// "On your other device" until opening it fetches their large copies from A over the device pipe.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { removeDir, tempDir } from './webdriver.mjs';
import {
  backdrop, botLines, clickStill, compositor, geometry, holdStill, inPage, joinAccount, largestWindow, mcp,
  otherProgram, painted, pointTo, quorinsWindows, readyApp, screenshot, tool, until, wmState, x
} from './helpers.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { startRelay } from '../fakes/relay.mjs';
import { mergeRooms, trimForSending } from '../../web/js/room/record.js';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';
const DESK = '#6D8FBF';
const WINDOW = 'o:window';

let relay = null;
let cloud = null;
let a = null;
let b = null;
let agent = null;
const aHome = tempDir('quorins-e2e-pics-a-');
const bHome = tempDir('quorins-e2e-pics-b-');
const work = tempDir('quorins-e2e-pics-files-');
const PNG = join(work, 'harbour.png');
const SENT = join(work, 'from-the-helper.png');
// What the first case added, for the cases after it.
const added = { photo: null, camera: null, sent: null };

const env = () => ({ QUORINS_SITE_BASE: cloud.base, QUORINS_RELAY_URL: relay.url });
const picturesOf = (home) => join(home, 'home', 'Pictures', 'Quorins');
const filesIn = (dir) => (existsSync(dir) ? readdirSync(dir).filter((n) => !n.startsWith('.')) : []);
const record = (s) => inPage(s, 'return ctx.room.rec();');
const picIds = async (s) => Object.entries((await record(s)).it).filter(([, t]) => t.k === 'pic').map(([id]) => id);

/** The pixel size of an image data URL, decoded in the page of `s`. */
const sizeOf = (s, src) => inPage(s, `const img = new Image(); img.src = args[0]; await img.decode();
  return [img.naturalWidth, img.naturalHeight];`, src);

/** The copy stored under `id` in the page's picture database, read as another reader would. */
const stored = (s, id) => inPage(s, `const db = await new Promise((ok, no) => {
    const r = indexedDB.open('quorins-room-photos'); r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error);
  });
  try {
    if (!db.objectStoreNames.contains('big')) return { stores: [...db.objectStoreNames] };
    return await new Promise((ok, no) => {
      const r = db.transaction('big', 'readonly').objectStore('big').get(args[0]);
      r.onsuccess = () => ok({ copy: r.result ?? null }); r.onerror = () => no(r.error);
    });
  } finally { db.close(); }`, id);

/**
 * Presses the button labelled `label` in the card `css` of `s` once it is there, through the
 * page's own click (a bubble said meanwhile may lie over it on the screen).
 */
async function cardButton(s, css, label) {
  await until(() => inPage(s, `const card = document.querySelector(args[0]);
    const b = card && [...card.querySelectorAll('button')].find((e) => e.textContent.trim() === args[1] && !e.disabled);
    if (!b) return false;
    b.click(); return true;`, css, label), `the card ${css} with "${label}"`, 30000);
}

/** A thing's rectangle in the main page (centre, size) once it stands in the room, drawn and brought. */
const placed = (s, id) => inPage(s, `const r = ctx.room; const id = args[0];
  const n = r.thingEl(id);
  if (!n || !r.rec().it[id] || !r.isShown(id) || r.waiting.has(id) || r.box.carrying() || n.matches('.waiting, .carrying')) return null;
  return r.rectOf(id);`, id);

/** The main window of the app of `s` (two apps share the screen here): its largest "Quorins" window. */
function appWindow(s) {
  const best = largestWindow(s.appPid());
  assert.ok(best, 'the app\'s window');
  return best;
}


/** A picture of the screen once it shows what `ok` wants (the page painted, the screen caught up). */
const shotOnce = (s, name, ok) => until(async () => {
  await painted(s);
  const shot = screenshot(name);
  return ok(shot) ? shot : null;
}, `the screen showing ${name}`, 30000);

/** Colour distance of two "#RRGGBB" values (the largest channel difference). */
const apart = (p, q) => Math.max(...[1, 3, 5].map((i) => Math.abs(parseInt(p.slice(i, i + 2), 16) - parseInt(q.slice(i, i + 2), 16))));

before(async () => {
  if (skip) return;
  mkdirSync(work, { recursive: true });
  execFileSync('convert', ['-size', '800x600', 'gradient:#E8553A-#2F6F8F', PNG]);
  execFileSync('convert', ['-size', '640x480', 'gradient:#3E7D5A-#FFD23F', SENT]);
  relay = await startRelay();
  cloud = await startCloud();
  a = await readyApp({ still: true, room: true, env: env(), dataHome: aHome });
  b = await readyApp({ still: true, env: env(), dataHome: bHome });
  for (const s of [a, b]) await until(() => inPage(s, 'return ctx.friends.ready;'), 'the relay greeting the app', 30000);
  // B's bot stands at the far left, away from A's room and its things.
  await inPage(b, 'ctx.pet.x = ctx.viewWidth * 0.06; return true;');
});

after(async () => {
  await agent?.close().catch(() => {});
  for (const s of [a, b]) await s?.close();
  await relay?.stop();
  await cloud?.close();
  for (const d of [aHome, bHome, work]) await removeDir(d);
});

test('pictures come in: a photo chosen in the room card, the device camera\'s "Keep it", and one an AI helper sends into an album', { skip }, async () => {
  // ---- the Photo tile: the picker takes the PNG ----
  const before = new Set(await picIds(a));
  const days = [new Date().toISOString().slice(0, 10)];
  await inPage(a, 'ctx.room.open("front"); return true;');
  const tile = '.card.room-menu .room-tiles.actions button.tile[title="Photo"]';
  await until(() => inPage(a, 'return !!document.querySelector(args[0]);', tile), 'the Photo tile', 30000);
  // Clicked by the page's own script: a picker opened so waits for its input to be set.
  await inPage(a, 'document.querySelector(args[0]).click(); return true;', tile);
  const input = await until(async () => {
    try { return await a.find('input[type=file]'); } catch { return null; }
  }, 'the photo picker', 30000);
  await a.cmd('POST', `/element/${input}/value`, { text: PNG });
  const id = await until(async () => (await picIds(a)).find((p) => !before.has(p)), 'the new picture in the room', 30000);
  days.push(new Date().toISOString().slice(0, 10));
  added.photo = id;
  const t = (await record(a)).it[id];
  assert.equal(t.from, 'you');
  assert.ok(t.pic.length <= 24000, `a small copy of ${t.pic.length} characters`);
  assert.match(t.pic, /^data:image\/jpeg;base64,/);
  const [sw, sh] = await sizeOf(a, t.pic);
  assert.ok(sw === 150 && Math.abs(sh - 112.5) < 1, `a small copy of ${sw} × ${sh}`);
  // The large copy in the picture database, 480 px wide.
  const big = await until(async () => (await stored(a, id)).copy, 'the large copy in IndexedDB', 30000);
  assert.match(big, /^data:image\/jpeg;base64,/);
  assert.deepEqual(await sizeOf(a, big), [480, 360]);
  // The full-size photo in Pictures/Quorins, listed among the received files.
  const names = days.map((d) => `Photo ${d} ${id.slice(-5)}.jpg`);
  const name = await until(() => filesIn(picturesOf(aHome)).find((n) => names.includes(n)), 'the photo in Pictures/Quorins', 30000)
    .catch((e) => { throw new Error(`${e.message}: ${filesIn(picturesOf(aHome))} (wanted ${names})`); });
  const file = join(picturesOf(aHome), name);
  assert.deepEqual(execFileSync('identify', ['-format', '%m %w %h', file], { encoding: 'utf8' }).trim(), 'JPEG 800 600');
  const got = await until(() => inPage(a, 'return JSON.parse(ctx.store.get("gotFiles") || "[]").find((r) => r.name === args[0]) ?? null;', name),
    'the photo among the received files', 30000);
  assert.equal(got.where, file);

  // The bot asks about it: "Skip" puts it up anyway.
  await cardButton(a, '.card.room-story', 'Skip');
  await until(() => botLines(a).then((l) => l.includes("I'll put it up anyway. It's a good one.")), 'the bot putting it up', 30000);

  // ---- the device camera (the Camera tile): "Take it" counts 3, 2, 1, "Keep it" adds the picture ----
  const beforeCam = new Set(await picIds(a));
  await inPage(a, 'ctx.cards.closeCard(); ctx.room.open("front"); return true;');
  await clickStill(a, '.card.room-menu .room-tiles.actions button.tile[title="Camera"]');
  await until(() => inPage(a, 'const v = document.querySelector(".card video"); return !!v && v.videoWidth > 0;'), 'the live picture', 30000)
    .catch(async (e) => { throw new Error(`${e.message}; said: ${JSON.stringify((await botLines(a)).slice(-3))}`); });
  await painted(a);
  screenshot('pictures-camera-live');
  // Every count the card shows from now on, in order, and the camera's tracks.
  await inPage(a, `window.__counts = [];
    const card = document.querySelector('.card');
    window.__camTracks = card.querySelector('video').srcObject.getTracks();
    const note = () => { const t = card.querySelector('.count')?.textContent ?? ''; if (t && window.__counts.at(-1) !== t) window.__counts.push(t); };
    window.__camWatch = new MutationObserver(note);
    window.__camWatch.observe(card, { subtree: true, childList: true, characterData: true }); return true;`);
  await cardButton(a, '.card', 'Take it');
  await until(() => inPage(a, 'return [...document.querySelectorAll(".card button")].some((b) => b.textContent.trim() === "Keep it");'),
    'the photo taken', 30000);
  assert.deepEqual(await inPage(a, 'window.__camWatch.disconnect(); return window.__counts;'), ['3', '2', '1']);
  assert.deepEqual(await inPage(a, 'return window.__camTracks.map((t) => t.readyState);'), ['ended'], 'the camera stopped');
  await cardButton(a, '.card', 'Keep it');
  added.camera = await until(async () => (await picIds(a)).find((p) => !beforeCam.has(p)), 'the camera\'s picture in the room', 30000);
  assert.equal((await record(a)).it[added.camera].from, 'you');
  await until(async () => (await stored(a, added.camera)).copy, 'the camera picture\'s large copy', 30000);
  // Asked about too: skipped, it goes up as well.
  await cardButton(a, '.card.room-story', 'Skip');

  // ---- an AI helper sends a picture for an album ----
  agent = await mcp(a, 'Album Helper');
  const beforeSent = new Set(await picIds(a));
  const pending = tool(agent, 'send_picture', { path: SENT, caption: 'The garden', where: 'album' });
  await until(() => inPage(a, 'return !!document.querySelector(".card.sent-picture img");'), 'the sent picture\'s card', 30000);
  await painted(a);
  screenshot('pictures-sent-card');
  await cardButton(a, '.card.sent-picture', 'Put it in an album');
  assert.deepEqual(await pending, { text: 'They put it in an album.', error: false });
  added.sent = await until(async () => (await picIds(a)).find((p) => !beforeSent.has(p)), 'the sent picture', 30000);
  const sent = (await record(a)).it[added.sent];
  assert.deepEqual([sent.from, sent.cap, sent.bx?.in], ['Album Helper', 'The garden', 1]);
  const album = await inPage(a, `const al = ctx.room.albums;
    const id = al.list().find((x) => al.pictures(x.id).includes(args[0]))?.id ?? null;
    return id && { id, pictures: al.pictures(id) };`, added.sent);
  assert.ok(album, 'the sent picture in an album');
  assert.ok(album.pictures.includes(added.photo), JSON.stringify(album));
  await until(async () => (await stored(a, added.sent)).copy, 'the sent picture\'s large copy', 30000);
});

test('in front of windows: the pins window shows the front things above everything; a click on a copy raises main, beside them goes below; with main in front the room is cut under other windows', { skip }, async (t) => {
  // The case after this one wants main in front, whatever happens here.
  t.after(() => inPage(a, 'ctx.agents.place("always"); ctx.store.set("front", "[]"); ctx.room.syncFront(true); return true;'));
  assert.ok(added.photo, 'the photo of the first case');
  // The window thing out of the box and the photo hung: both brought by the bot.
  await inPage(a, 'ctx.room.box.bringOut("window"); return true;');
  const pic = await until(() => placed(a, added.photo), 'the photo hung', 180000);
  const win = await until(() => placed(a, WINDOW), 'the window thing out', 180000);
  await until(() => placed(a, added.camera), 'the camera\'s picture hung', 180000);
  await holdStill(a);

  const main = appWindow(a);
  const others = new Set(quorinsWindows());
  await inPage(a, `ctx.store.set('front', JSON.stringify([args[0], args[1]]));
    ctx.agents.place('behind'); ctx.room.syncFront(true); return true;`, added.photo, WINDOW);
  await until(() => /_NET_WM_STATE_BELOW/.test(wmState(main.id)), 'main kept behind', 30000);

  // The pins window: a new "Quorins" window, above, off the task bar, laid over the screen as main is.
  const pins = await until(() => quorinsWindows().find((id) => !others.has(id)) ?? null, 'the pins window', 60000);
  const state = wmState(pins);
  assert.match(state, /_NET_WM_STATE_ABOVE/);
  assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
  const pg = geometry(pins);
  assert.deepEqual(pg, { x: main.x, y: main.y, w: main.w, h: main.h });
  // The things hidden in main's room, copied there.
  assert.deepEqual(await until(() => inPage(a, `const ids = args;
    const on = ids.filter((id) => ctx.room.thingEl(id)?.classList.contains('in-front'));
    return on.length === ids.length ? on : null;`, added.photo, WINDOW), 'the front things marked in main'), [added.photo, WINDOW]);
  await until(() => inPage(a, 'return ctx.room.front.has(args[0]) && ctx.room.front.has(args[1]);', added.photo, WINDOW), 'both in front');

  // Seen on a desktop: the copies show over a plain backdrop, as the room would.
  const desk = await backdrop(DESK);
  const comp = compositor();
  const at = (r) => [Math.round(main.x + r.x), Math.round(main.y + r.y)];
  try {
    // (The desk in a corner: the compositor blends the windows by then.)
    await shotOnce(a, 'pictures-pins-window', (shot) => apart(shot.at(main.x + 40, main.y + 40), DESK) <= 12
      && [pic, win].every((r) => apart(shot.at(...at(r)), DESK) > 40));
  } finally {
    comp.stop();
    desk.stop();
  }

  // The picture's copy tapped twice (a single tap on a picture does nothing, in the room too):
  // main comes in front with the picture's card.
  const [px, py] = at(pic);
  await pointTo(a, { ...main, id: pins }, px, py, { press: true });
  // Main measures the double tap by when the taps arrive; on a loaded machine two clicks 120 ms
  // apart may arrive further apart than a double tap, as a person's would: they click twice again.
  await inPage(a, `window.__taps = []; const own = ctx.room.tapFront;
    ctx.room.tapFront = (id) => { window.__taps.push([id, Math.round(performance.now())]); return own(id); }; return true;`);
  const cardPic = 'return ctx.cards.node?.matches(".room-pic") ? ctx.cards.node.querySelector(".room-photo img")?.src : null;';
  let shown = null;
  for (let i = 0; i < 3 && !shown; i++) {
    const before = await inPage(a, 'return window.__taps.length;');
    x('xdotool', 'click', '--repeat', '2', '--delay', '120', '1');
    if (i === 0) await until(() => /_NET_WM_STATE_ABOVE/.test(wmState(main.id)), 'main raised', 30000);
    const taps = await until(async () => {
      const t = await inPage(a, 'return window.__taps;');
      return t.length >= before + 2 ? t.slice(before) : null;
    }, 'both taps heard in main', 30000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await inPage(a, 'return window.__taps;'))}`);
    });
    const apartMs = taps[1][1] - taps[0][1];
    shown = await until(() => inPage(a, cardPic), 'the picture\'s card', apartMs <= 450 ? 30000 : 3000).catch((e) => {
      if (apartMs <= 450) throw new Error(`${e.message}: taps ${JSON.stringify(taps)}`);
      return null;
    });
  }
  assert.ok(shown, 'the picture\'s card after a double tap');
  assert.equal(shown, await inPage(a, 'return ctx.room.model.pictureOf(args[0]);', added.photo));
  await painted(a);
  screenshot('pictures-pins-tapped');
  // Escape closes the card; the 700 ms check then puts main behind again.
  await a.perform([{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }]);
  await until(() => inPage(a, 'return !ctx.cards.isOpen();'), 'the card closed', 10000);
  await until(() => !/_NET_WM_STATE_ABOVE/.test(wmState(main.id)), 'main behind again', 30000);

  // Beside the copies the pins window lets a click through to the program below.
  const free = await inPage(a, `const rects = [...args[0]].map((r) => ({ x: r.x - r.w / 2, y: r.y - r.h / 2, w: r.w, h: r.h }));
    const inside = (x, y) => rects.some((r) => x > r.x - 80 && x < r.x + r.w + 80 && y > r.y - 80 && y < r.y + r.h + 80);
    for (let y = 150; y < innerHeight - 150; y += 40) {
      for (let x = 300; x < innerWidth - 150; x += 40) if (!inside(x, y)) return { x, y };
    }
    return null;`, [pic, win]);
  assert.ok(free, 'a point beside the copies');
  const below = await otherProgram(`200x150+${Math.round(main.x + free.x - 100)}+${Math.round(main.y + free.y - 75)}`);
  try {
    await pointTo(a, { ...main, id: pins }, Math.round(main.x + free.x), Math.round(main.y + free.y), { through: true });
    x('xdotool', 'click', '1');
    await until(() => below.presses() === 1, 'the click beside the copies reaching the program below', 10000);

    // Main in front: nothing goes to the pins window. The other program laid over the window thing
    // (in front) and the camera's picture (not) cuts the room away there, but not the front thing.
    await inPage(a, 'ctx.agents.place("always"); ctx.room.syncFront(true); return true;');
    await until(() => /_NET_WM_STATE_ABOVE/.test(wmState(main.id)), 'main in front', 30000);
    await until(() => !quorinsWindows().includes(pins), 'the pins window hidden', 30000);
    await until(() => inPage(a, 'return !document.querySelector(".room .thing.in-front");'), 'the things back in main\'s room', 10000);
    const [w, c] = [await placed(a, WINDOW), await placed(a, added.camera)];
    const box = {
      l: Math.round(Math.min(w.x - w.w / 2, c.x - c.w / 2) - 40), t: Math.round(Math.min(w.y - w.h / 2, c.y - c.h / 2) - 40),
      r: Math.round(Math.max(w.x + w.w / 2, c.x + c.w / 2) + 40), b: Math.round(Math.max(w.y + w.h / 2, c.y + c.h / 2) + 40),
    };
    x('xdotool', 'windowsize', '--sync', below.id, String(box.r - box.l), String(box.b - box.t));
    x('xdotool', 'windowmove', '--sync', below.id, String(main.x + box.l), String(main.y + box.t));
    const cut = await until(() => inPage(a, `const covered = (x, y) => ctx.room.covers().some(([l, t, r, b]) => l <= x && x < r && t <= y && y < b);
      if (!args.every(([x, y]) => covered(x, y))) return null;
      return ctx.room.element.style.clipPath || null;`, [w.x, w.y], [c.x, c.y]), 'the room cut under the other program', 20000);
    assert.match(cut, /evenodd/);
    // A point of the other program's own (plain) window: off every thing, the bot and xev's corner.
    const plain = await inPage(a, `const [box] = args; const r = ctx.room;
      const rects = [...r.shownIds().map((id) => r.rectOf(id)).map((q) => ({ x: q.x - q.w / 2, y: q.y - q.h / 2, w: q.w, h: q.h })), ctx.botRect];
      const off = (x, y) => !rects.some((q) => x > q.x - 12 && x < q.x + q.w + 12 && y > q.y - 12 && y < q.y + q.h + 12);
      for (let y = box.b - 20; y > box.t + 100; y -= 8) for (let x = box.r - 20; x > box.l + 100; x -= 8) if (off(x, y)) return [x, y];
      return null;`, box);
    assert.ok(plain, `a plain point of the other program: ${JSON.stringify(box)}`);
    const comp2 = compositor();
    try {
      const [ox, oy] = at({ x: plain[0], y: plain[1] });
      // The window thing's sky, frame and sill; the camera's picture is gone there.
      const thing = [[0, 0], [-0.42, 0], [0, 0.42]].map(([dx, dy]) => at({ x: w.x + dx * w.w, y: w.y + dy * w.h }));
      // (xev's window is white: seen there, the compositor blends the windows by then.)
      await shotOnce(a, 'pictures-room-cut', (shot) => apart(shot.at(ox, oy), '#FFFFFF') <= 12
        && apart(shot.at(...at(c)), shot.at(ox, oy)) <= 12
        && thing.some((p) => apart(shot.at(...p), shot.at(ox, oy)) > 40));
    } finally {
      comp2.stop();
    }
  } finally {
    below.stop();
  }
});

test('another device: B takes A\'s room; its album shows "On your other device" until opening it fetches the copies from A', { skip }, async () => {
  assert.ok(added.photo && added.sent, 'the pictures of the first case');
  await joinAccount(a, b, 'pictures@example.com', cardButton);
  for (const [s, other] of [[a, 'B'], [b, 'A']]) {
    await until(async () => (await inPage(s, 'return (await ctx.pipe.devices()).length;')) === 1, `${other} answering the pipe`, 60000);
  }
  const ids = [added.photo, added.camera, added.sent];
  const copies = {};
  for (const id of ids) copies[id] = await inPage(a, 'return await ctx.room.photos.get(args[0]);', id);
  assert.ok(ids.every((id) => /^data:image\/jpeg;base64,/.test(copies[id])), 'A holds every large copy');

  // A's record as sent to own devices once past its budget for small copies (slim: none),
  // merged into B's room. B's own sync with A may have brought these pictures (with small copies)
  // already: B starts here from its room without them and none of their large copies.
  const mine = await record(b);
  for (const id of ids) delete mine.it?.[id];
  const merged = mergeRooms(mine, trimForSending(await record(a), { slim: true }),
    { kind: 'desk', now: await inPage(b, 'return ctx.room.model.now();') });
  const album = await inPage(a, 'return ctx.room.albums.list().find((x) => ctx.room.albums.pictures(x.id).includes(args[0])).id;', added.sent);
  // B's own sync may be fetching their copies from A: it ends first, so that none lands between
  // the drops below and the look at what is missing.
  await until(() => inPage(b, 'return !ctx.room.photos.missing().some((id) => args[0].includes(id));', ids),
    'B fetching none of the copies', 60000);
  // Merged and opened in one go: nothing could have come over yet.
  const first = await inPage(b, `const r = ctx.room;
    for (const id of args[2]) await r.photos.drop(id);
    r.model.replace(args[0]); r.save(); r.render();
    const missing = r.photos.missing();
    r.openAlbum(args[1]);
    const card = ctx.cards.node;
    return { missing, text: card?.textContent ?? '',
      away: [...(card?.querySelectorAll('.ph') ?? [])].filter((t) => t.textContent.includes('On your other device')).map((t) => t.dataset.id) };`,
  merged, album, ids);
  assert.deepEqual(first.missing.filter((id) => ids.includes(id)).sort(), [...ids].sort());
  assert.deepEqual(first.away.sort(), [...ids].sort(), first.text);
  assert.match(first.text, /3 pictures are on your other device\. They come over when that device is on\./);
  await painted(b);
  screenshot('pictures-album-other-device');

  // Opening it asked A: the copies arrive, the same as A's, and the tiles show them.
  for (const id of ids) {
    const copy = await until(async () => (await stored(b, id)).copy, `B's copy of ${id}`, 120000);
    assert.equal(copy, copies[id]);
  }
  await until(() => inPage(b, `const card = ctx.cards.node; if (!card?.matches('.room-book')) return false;
    const tiles = args[0].map((id) => card.querySelector('.ph[data-id="' + id + '"] img')?.getAttribute('src'));
    return tiles.every((src, i) => src === args[1][i]);`, ids, ids.map((id) => copies[id])),
  'the album\'s tiles with their pictures', 30000);
  assert.deepEqual(await inPage(b, 'return ctx.room.photos.missing();'), []);
  await painted(b);
  screenshot('pictures-album-fetched');
});
