// The room's life in the real app: one app (A) on the fake site, started once for the whole file
// in London's time zone and an American English locale, with a room that has its window and its TV
// out. Everything is waited on through the page's state, never on the bot's frames.
//
// In front of windows: with main kept behind and the window thing in front, a click on the
// window's copy in the pins window raises main with the window card "Where are you?", which
// offers the town of the time zone ("London?").
//
// Weather on the fake: "Lon" typed in the window card lists places; picking London makes the bot
// say one of its two lines; the fake's rainy day dresses the bot in the rain outfit (what reached
// its model) and the bot says so once that day, even when the rain stops and comes back; the card
// shows the day in °F, as the locale asks.
//
// TV: on "fish" the TV's canvas changes from one read to the next; turned off it is cleared.
//
// Sharing: a snapshot of the room is told to the snapshot export, which seals it for the person's
// other devices; a visiting friend's outline holds the window and the TV, and nothing while
// sharing is off.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { removeDir, tempDir } from './webdriver.mjs';
import {
  botLines, geometry, holdStill, inPage, largestWindow, painted, pointTo, quorinsWindows, readyApp,
  screenshot, storeRoom, until, wmState, x
} from './helpers.mjs';
import { forecastAt, startCloud } from '../fakes/cloud.mjs';
import { WEATHER, WX_TEXTS } from '../../web/js/room/weather-rules.js';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';
const WAIT = 60000;
const WINDOW = 'o:window';
const TV = 'o:tv';
const KIT = 'o:kit';
const ENV = { TZ: 'Europe/London', LANG: 'en_US.UTF-8' };
const LONDON = [
  { name: 'London', area: 'England', country: 'United Kingdom', cc: 'GB', lat: 51.5073, lon: -0.1277 },
  { name: 'London', area: 'Ontario', country: 'Canada', cc: 'CA', lat: 42.9837, lon: -81.2497 },
];
const RAIN = { head: 'rainHat', hand: 'rainUmbrella' };

let cloud = null;
let a = null;
let main = null; // A's main X window {id, x, y, w, h}
const home = tempDir('quorins-e2e-room-life-');

/** A room with the window on the wall and the TV on the floor, both out of the box. */
function fixture(now) {
  const it = {
    [WINDOW]: { k: 'obj', o: 'window', t: now - 2000, bx: { in: 0, m: now } },
    [TV]: { k: 'obj', o: 'tv', t: now - 1000, bx: { in: 0, m: now } },
    [KIT]: { k: 'obj', o: 'kit', t: now - 3000, bx: { in: 0, m: now } },
  };
  const desk = {
    [WINDOW]: { x: 0.3, y: 0.35, p: 1, m: now, b: 'y' },
    [TV]: { x: 0.62, p: 1, m: now, b: 'y' },
    [KIT]: { x: 0.85, p: 0, m: now, b: 'b' },
  };
  // The kit's rocket is built: ten days of pieces.
  const d = Array.from({ length: 10 }, (_, i) => new Date(Date.UTC(2026, 0, i + 1)).toISOString().slice(0, 10));
  return { v: 1, at: now, it, lay: { desk, phone: {} }, gr: { kit: { d } }, lk: {}, bk: {}, mk: {}, dv: {} };
}

/** A thing's rectangle in the page (centre, size) once it stands in the room, drawn. */
const placed = (id) => inPage(a, `const r = ctx.room; const id = args[0];
  const n = r.thingEl(id);
  if (!r.ready() || r.away || !n || !r.isShown(id) || r.waiting.has(id) || n.matches('.waiting, .carrying')) return null;
  return r.rectOf(id);`, id);


/** Presses the button labelled `label` in the open card `css` once it is there and enabled (the page's own click). */
async function cardButton(css, label) {
  await until(() => inPage(a, `const card = document.querySelector(args[0]);
    const b = card && [...card.querySelectorAll('button')].find((e) => e.textContent.trim() === args[1] && !e.disabled);
    if (!b) return false;
    b.click(); return true;`, css, label), `the card ${css} with "${label}"`, WAIT);
}

/** What the open window card shows: title, guess, result buttons, big temperature, unit button. */
const windowCard = () => inPage(a, `const c = document.querySelector('.card.window-card');
  if (!c || ctx.cards.node !== c) return null;
  const t = (sel) => c.querySelector(sel)?.textContent.trim() ?? null;
  return {
    title: t('h3'), guess: t('.wx-guess'), temp: t('.wx-temp'), unit: t('button.unit'), summary: t('.wx-summary'),
    results: [...c.querySelectorAll('.wx-place')].map((b) => b.textContent.trim()),
  };`);

const rainLines = WX_TEXTS.wear['wear-rain'];
const saidRain = async () => (await botLines(a)).filter((l) => rainLines.includes(l));

/** The TV's canvas in main: its size and data URL, and whether every pixel is clear. */
const screen = () => inPage(a, `const c = ctx.room.thingEl(args[0])?.querySelector('canvas.tv-canvas');
  if (!c || !c.isConnected || !(c.width > 1) || !(c.height > 1)) return null;
  const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let clear = true;
  for (let i = 3; i < px.length; i += 4) if (px[i] !== 0) { clear = false; break; }
  return { w: c.width, h: c.height, url: c.toDataURL(), clear };`, TV);

before(async () => {
  if (skip) return;
  cloud = await startCloud();
  for (const q of ['lon', 'london']) cloud.setPlaces(q, LONDON);
  const env = { ...ENV, QUORINS_SITE_BASE: cloud.base };
  // The room written to the store, then read back by a new start as any stored room is.
  a = await readyApp({ env, dataHome: home, room: true });
  await storeRoom(a, home, fixture);
  await a.close();
  a = await readyApp({ env, dataHome: home, still: true, room: true });
  await until(() => placed(WINDOW), 'the window in the room', WAIT);
  await until(() => placed(TV), 'the TV in the room', WAIT);
  await until(() => placed(KIT), 'the kit in the room', WAIT);
  await holdStill(a);
  main = largestWindow(a.appPid());
  assert.ok(main, 'A\'s main window');
});

after(async () => {
  await a?.close();
  await cloud?.close();
  await removeDir(home);
});

test('the locale and the time zone reach the page', { skip }, async () => {
  const seen = await inPage(a, `return { tz: new Intl.DateTimeFormat().resolvedOptions().timeZone, lang: navigator.language,
    locale: ctx.locale, unit: ctx.room.weather.unit };`);
  assert.equal(seen.tz, 'Europe/London');
  assert.match(seen.lang, /^en-US$/i);
  assert.equal(seen.unit, 'f');
});

test('in front of windows: a click on the window\'s copy in the pins window raises main with "Where are you?" and "London?"', { skip }, async (t) => {
  // The cases after this one want main in front, whatever happens here.
  t.after(() => inPage(a, `ctx.cards.closeCard?.(); ctx.agents.place('always'); ctx.store.set('front', '[]');
    ctx.room.syncFront(true); return true;`));
  const win = await until(() => placed(WINDOW), 'the window in the room', WAIT);
  const others = new Set(quorinsWindows());
  await inPage(a, `ctx.store.set('front', JSON.stringify([args[0]])); ctx.agents.place('behind'); ctx.room.syncFront(true);
    return true;`, WINDOW);
  await until(() => /_NET_WM_STATE_BELOW/.test(wmState(main.id)), 'main kept behind', WAIT);
  const pins = await until(() => quorinsWindows().find((id) => !others.has(id)) ?? null, 'the pins window', WAIT);
  assert.deepEqual(geometry(pins), { x: main.x, y: main.y, w: main.w, h: main.h });
  await until(() => inPage(a, 'return ctx.room.front.has(args[0]) && !!ctx.room.thingEl(args[0])?.classList.contains("in-front");', WINDOW),
    'the window in front');

  const [px, py] = [Math.round(main.x + win.x), Math.round(main.y + win.y)];
  await pointTo(a, { ...main, id: pins }, px, py, { press: true });
  x('xdotool', 'click', '1');
  await until(() => /_NET_WM_STATE_ABOVE/.test(wmState(main.id)), 'main raised', WAIT);
  const card = await until(async () => {
    const c = await windowCard();
    return c?.title === WX_TEXTS.where ? c : null;
  }, 'the window card "Where are you?"', WAIT);
  // No town yet and nothing searched: the time zone's town is offered.
  assert.equal(card.guess, 'London?');
  assert.equal(await inPage(a, 'return ctx.room.weather.place;'), null);
});

test('weather on the fake: "Lon" lists places, London is picked, the rain dresses the bot once a day and the card shows °F', { skip }, async () => {
  await inPage(a, 'ctx.room.weather.openCard(); return true;');
  await until(async () => (await windowCard())?.title === WX_TEXTS.where, 'the window card', WAIT);
  const field = await until(async () => {
    try { return await a.find('.card.window-card input.wx-town'); } catch { return null; }
  }, 'the town field', WAIT);
  await a.cmd('POST', `/element/${field}/value`, { text: 'Lon' });
  await until(() => inPage(a, 'return document.querySelector(".card.window-card input.wx-town")?.value === "Lon";'), 'the typed town');
  await cardButton('.card.window-card', WX_TEXTS.find);
  const listed = await until(async () => {
    const c = await windowCard();
    return c?.results.length ? c.results : null;
  }, 'the places found', WAIT);
  assert.deepEqual(listed, ['London England, United Kingdom', 'London Ontario, Canada']);
  // The town as typed, on a plain request without the account's token.
  const asked = cloud.calls('/place');
  assert.ok(asked.some((r) => new URL(r.url, cloud.base).searchParams.get('q') === 'Lon'), 'the search for "Lon"');
  assert.ok(asked.every((r) => !r.headers.authorization), 'no token with the search');

  // Picking the first: the bot says one of its two lines, the weather comes for its coordinates.
  // The outfit's line waits for a free bot: what the room saw of the bot is kept for a failure.
  await inPage(a, `const box = ctx.room.box; const own = box.free; window.__free = [];
    box.free = (...o) => { const r = own(...o); const p = ctx.pet;
      window.__free.push([Math.round(performance.now()), r, p.mode, !!p.busy, p.queue?.length ?? 0, !!p.posing, !!p.carrying, ctx.edge, p.y]);
      return r; };
    return true;`);
  await until(() => inPage(a, 'return ctx.room.box.free();'), 'the bot free', WAIT);
  const before = (await botLines(a)).length;
  await inPage(a, 'document.querySelector(".card.window-card .wx-place").click(); return true;');
  const picked = await until(async () => (await botLines(a)).slice(before).find((l) => WX_TEXTS.picked('London').includes(l)),
    'the bot\'s line for London', WAIT);
  assert.ok(picked);
  assert.deepEqual(await inPage(a, 'return ctx.room.weather.place;'), LONDON[0]);
  await until(() => cloud.state.weatherAsks.some((q) => q.lat === LONDON[0].lat && q.lon === LONDON[0].lon), 'the weather asked for London', WAIT);
  assert.ok(cloud.calls('/weather').every((r) => !r.headers.authorization), 'no token with the weather');

  // The fake's day rains now: the rain outfit reaches the bot's model, and the bot says so.
  await until(() => inPage(a, 'return ctx.room.weather.view()?.kind === "rain";'), 'the rain in view', WAIT);
  assert.deepEqual(await inPage(a, 'return ctx.room.weatherWear();'), RAIN);
  await until(() => inPage(a, `const w = ctx.botModel?.worn ?? {};
    return w.head === args[0].head && w.hand === args[0].hand;`, RAIN), 'the bot in its rain hat and umbrella', WAIT);
  await until(async () => (await saidRain()).length > 0, 'a rain line', WAIT).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await inPage(a, 'return window.__free.slice(-20);'))}`);
  });

  // °F from the locale: the big temperature is the current hour's in °F, the button offers °C.
  const c = await until(() => inPage(a, 'return ctx.room.weather.view()?.c ?? null;'), 'the current temperature');
  // (The fake's hour, or the next when the hour turned since the answer came.)
  const day = forecastAt(Date.now());
  assert.ok([day.now.temp, day.hours[day.hours.indexOf(day.now) + 1].temp].includes(c), `the current hour's ${c} °C`);
  const card = await until(async () => {
    const k = await windowCard();
    return k?.title === WX_TEXTS.today('London') && k.temp !== '--' ? k : null;
  }, 'the card with London\'s weather', WAIT);
  assert.equal(card.temp, `${Math.round((c * 9) / 5 + 32)}°`);
  assert.equal(card.unit, WX_TEXTS.showC);
  assert.match(card.summary, /^Rain\./);
  await painted(a);
  screenshot('room-life-window-card');

  // The rain stops and comes back the same day: off and on again, and not said a second time.
  const dry = forecastAt(Date.now());
  for (const e of [...dry.hours, dry.now]) Object.assign(e, { sym: 'clearsky_day', temp: 15, rain: 0 });
  cloud.setWeather(dry);
  await inPage(a, 'await ctx.room.weather.refresh(true); return true;');
  await until(() => inPage(a, 'const w = ctx.botModel?.worn ?? {}; return !w.head && !w.hand;'), 'the rain things off', WAIT);
  cloud.setWeather(null);
  await inPage(a, 'await ctx.room.weather.refresh(true); return true;');
  await until(() => inPage(a, 'return ctx.botModel?.worn?.head === "rainHat";'), 'the rain hat on again', WAIT);
  // A timer of the page's own, set after the outfit came back and due after its line would be.
  await inPage(a, 'await new Promise((r) => ctx.timers.setTimeout(r, args[0])); return true;', WEATHER.wearSay + 1000);
  assert.equal((await saidRain()).length, 1);
  const today = await inPage(a, `const d = new Date(ctx.clock.now()); const two = (n) => String(n).padStart(2, '0');
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate());`);
  assert.equal(await inPage(a, 'return ctx.store.get("wxWore:wear-rain");'), today);
  await cardButton('.card.window-card', WX_TEXTS.done);
});

test('TV on "fish": its canvas changes from one read to the next; turned off it is cleared', { skip }, async () => {
  await until(() => placed(TV), 'the TV in the room', WAIT);
  await inPage(a, 'ctx.room.tv.openCard(); return true;');
  await until(() => inPage(a, 'return !!document.querySelector(".card.tv-card");'), 'the TV card', WAIT);
  await cardButton('.card.tv-card', 'Turn it on');
  await until(() => inPage(a, 'return ctx.room.tv.on() && ctx.room.tv.channel() === "fish";'), 'the TV on, on the fish tank', WAIT);
  assert.equal(await inPage(a, 'return ctx.store.get("tvOn");'), 'yes');
  const first = await until(async () => {
    const s = await screen();
    return s && !s.clear ? s : null;
  }, 'a picture on the TV', WAIT);
  await until(async () => {
    const s = await screen();
    return s && !s.clear && s.url !== first.url;
  }, 'the fish moving', WAIT);
  await until(() => inPage(a, 'return document.querySelector(".card.tv-card")?.textContent.includes("On now: Fish tank");'),
    'the card saying the fish tank is on', WAIT);
  await painted(a);
  screenshot('room-life-tv-card');

  await cardButton('.card.tv-card', 'Turn it off');
  await until(() => inPage(a, 'return !ctx.room.tv.on();'), 'the TV off', WAIT);
  assert.equal(await inPage(a, 'return ctx.store.get("tvOn");'), 'no');
  const off = await until(screen, 'the TV\'s canvas', WAIT);
  assert.equal(off.clear, true);
  await cardButton('.card.tv-card', 'Done');
});

test('the rocket: asked, the bot takes it from the kit, it flies, and it is back on its stand with a line', { skip }, async () => {
  await until(() => placed(KIT), 'the kit in the room', WAIT);
  // The launch walks the bot on its own: the bot is free for it once no act or walk is left. The
  // rocket also goes up by itself now and then (at most once in three hours): back on its stand first.
  await until(() => inPage(a, 'return ctx.room.box.free() && !ctx.room.rocket.flying();'), 'the bot free, the rocket on its stand', 2 * WAIT);
  assert.equal(await inPage(a, 'return ctx.room.launch();'), '');
  await until(() => inPage(a, 'return ctx.room.rocket.flying();'), 'the rocket taken from the kit', WAIT);
  const log = await until(async () => {
    const l = JSON.parse(await inPage(a, 'return ctx.store.get("roomRocketLog") ?? "[]";'));
    return l.length ? l : null;
  }, 'the launch stored', 2 * WAIT).catch(async (e) => {
    throw new Error(`${e.message}; the bot said ${JSON.stringify(await botLines(a))}`);
  });
  assert.ok(['dud', 'low', 'high', 'wander'].includes(log[0].k), JSON.stringify(log));
  await until(() => inPage(a, 'return !ctx.room.rocket.flying() && !document.querySelector(".room-rocket-out");'),
    'the rocket back on its stand', 2 * WAIT);
});

test('sharing: a snapshot reaches the sealed snapshot export; the outline holds the window and the TV, and nothing while off', { skip }, async () => {
  const out = await inPage(a, `const room = ctx.room;
    let told = 0;
    const off = room.albumSync.onChange(() => { told += 1; });
    const entry = await room.snapshot(false);
    off();
    if (!entry) return { entry: null, told };
    const sent = await room.albumSync.exportData();
    const list = sent ? JSON.parse(await ctx.friends.e2e.open(sent.box, sent.pub)) : null;
    return { entry: { t: entry.t }, told, at: sent?.at ?? null, own: sent?.pub === ctx.friends.e2e.pub, list };`);
  assert.ok(out.entry, 'a snapshot taken');
  assert.equal(out.told, 1);
  assert.equal(out.at, out.entry.t);
  assert.equal(out.own, true);
  assert.equal(out.list[0].t, out.entry.t);
  assert.match(out.list[0].pic, /^data:image\/jpeg;base64,[A-Za-z0-9+/]+=*$/);
  assert.ok(out.list[0].pic.length <= 16000, 'a small copy');

  const scene = await inPage(a, 'return ctx.room.scene();');
  const objs = scene.it.filter((e) => e.k === 'obj').map((e) => e.o);
  assert.ok(objs.includes('window') && objs.includes('tv'), JSON.stringify(scene));
  assert.ok(scene.it.every((e) => !('pic' in e) && !('what' in e)), 'no picture or caption');
  const was = await inPage(a, 'return ctx.store.get("roomShare");');
  try {
    await inPage(a, 'ctx.store.set("roomShare", "off"); return true;');
    assert.deepEqual(await inPage(a, 'return ctx.room.scene();'), { off: 1 });
  } finally {
    await inPage(a, 'if (args[0] === null) ctx.store.remove("roomShare"); else ctx.store.set("roomShare", args[0]); return true;', was);
  }
});
