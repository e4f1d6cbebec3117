// The window, the weather and the place: symbol kinds, parts of day, temperatures, the summary
// and the hourly strip, what the bot wears and says, then the room's window against the fake
// maker's site: looking a town up, fetching its weather, failures and bad answers, chat.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx, memoryStorage } from './support/fakes.mjs';
import { inZone } from './support/zones.mjs';
import { createScreens } from '../../web/js/stage/screens.js';
import { createCards } from '../../web/js/ui/cards.js';
import { createRoom, ROOM } from '../../web/js/room/room.js';
import { createWeather } from '../../web/js/room/weather.js';
import {
  WEATHER, WX_TEXTS, cleanPlace, cleanWeather, currentEntry, defaultUnit, degText, guessTown, hoursOf, isWeatherQuestion,
  kindOf, morningLine, outfitOf, partOf, summaryOf,
} from '../../web/js/room/weather-rules.js';
import { startCloud } from '../fakes/cloud.mjs';

const H = 3600000;
const at = (h, m = 0) => Date.UTC(2026, 0, 5, h, m); // local times: these tests run in UTC
const entry = (h, sym, temp, rain = 0) => ({ t: at(h), sym, temp, rain });
const utc = (fn) => inZone('UTC', fn);
/** Runs an async fn with the process in UTC until it settles (tests of a file run one by one). */
async function utcAsync(fn) {
  const was = process.env.TZ;
  process.env.TZ = 'UTC';
  try { return await fn(); } finally { if (was === undefined) delete process.env.TZ; else process.env.TZ = was; }
}

test('symbols: the kind after the day, night or twilight ending; the part of day by ending, else by the hour', () => {
  const kinds = [
    ['partlycloudy_night', 'partly'], ['heavyrainandthunder', 'storm'], ['fair_day', 'partly'], ['lightsleetshowers_day', 'sleet'],
    ['heavysnow', 'snow'], ['rainshowers_polartwilight', 'rain'], ['fog', 'fog'], ['cloudy', 'cloudy'], ['clearsky_day', 'clear'],
    ['fogbank', 'clear'], ['cloudy_day', 'cloudy'], ['', 'clear'],
  ];
  for (const [sym, kind] of kinds) assert.equal(kindOf(sym), kind, sym);
  assert.equal(partOf('partlycloudy_night', 12), 'night');
  assert.equal(partOf('clearsky_polartwilight', 12), 'dusk');
  const byHour = [[5, 'night'], [6, 'dusk'], [7, 'dusk'], [8, 'day'], [17, 'day'], [18, 'dusk'], [20, 'dusk'], [21, 'night'], [0, 'night']];
  for (const [h, part] of byHour) assert.equal(partOf('clearsky_day', h), part, `${h}:00`);
});

test('temperatures: rounded °C, or °F in the unit "f"; no value is no text; the unit follows the language\'s region', () => {
  const cases = [[20, 'f', '68°'], [20, 'c', '20°'], [-40, 'f', '-40°'], [-0.4, 'c', '0°'], [21.5, 'c', '22°'], [undefined, 'c', ''], [Number.NaN, 'f', '']];
  for (const [c, unit, want] of cases) assert.equal(degText(c, unit), want, `${c} ${unit}`);
  const units = [['en-US', 'f'], ['en', 'f'], ['my', 'f'], ['en-GB', 'c'], ['nb-NO', 'c'], ['es', 'c'], ['not a tag', 'c']];
  for (const [tag, want] of units) assert.equal(defaultUnit(tag), want, tag);
});

test('summary: what comes in the next 12 hours, a day name by day, high and low in the long form', () => utc(() => {
  const now = at(11, 20);
  const raining = {
    hours: [entry(10, 'rain', 9), entry(11, 'rain', 10, 2), entry(12, 'lightrain', 10, 0.5), entry(13, 'cloudy', 11, 0.3),
      entry(14, 'cloudy', 11, 0.1), entry(15, 'partlycloudy_day', 12, 0), entry(16, 'clearsky_day', 12, 0)],
    today: { hi: 14.4, lo: 8 },
  };
  const cases = [
    ['rain now, dry from 15:00 (0.1 mm at 14:00 is not dry yet)', raining, 'c', {}, 'Rain and 10°. Drying up around 3 pm. High 14°, low 8°.'],
    ['short form', raining, 'c', { short: true }, 'Rain. Drying up around 3 pm.'],
    ['in °F', raining, 'f', {}, 'Rain and 50°. Drying up around 3 pm. High 58°, low 46°.'],
    ['rain the whole time: nothing comes', { hours: [entry(11, 'rain', 10, 1), entry(12, 'rain', 10, 1)] }, 'c', {}, 'Rain and 10°.'],
    ['sunny by day; a dry kind with 0.2 mm is "Rain"', { hours: [entry(11, 'clearsky_day', 24), entry(13, 'cloudy', 20, 0.2)] }, 'c', {}, 'Sunny and 24°. Rain around 1 pm.'],
    ['fair is partly sunny; thunder later', { hours: [entry(11, 'fair_day', 18), entry(12, 'cloudy', 18, 0.1), entry(17, 'heavyrainandthunder', 15, 3)] }, 'c', {}, 'Partly sunny and 18°. Thunderstorms around 5 pm.'],
    ['the night keeps the plain name', { hours: [entry(11, 'clearsky_night', 3)] }, 'c', {}, 'Clear and 3°.'],
    ['beyond 12 hours is not told', { hours: [entry(11, 'cloudy', 5), ...Array.from({ length: 12 }, (_, i) => entry(12 + i, 'cloudy', 5)), entry(24, 'snow', 0, 1)] }, 'c', {}, 'Cloudy and 5°.'],
    ['no hours: the "now" entry', { hours: [], now: { t: at(11), sym: 'fog', temp: 2, rain: 0 } }, 'c', {}, 'Fog and 2°.'],
  ];
  for (const [what, w, unit, opts, want] of cases) {
    assert.equal(summaryOf({ today: null, now: null, ...w }, now, { unit, locale: 'en-US', ...opts }), want, what);
  }
  assert.equal(summaryOf({ ...raining, now: null }, now, { unit: 'c', locale: 'en-GB', short: true }), 'Rain. Drying up around 15.');
  assert.equal(summaryOf({ hours: [], now: null, today: null }, now, {}), '');
}));

test('the current entry is the last one not in the future, else the first, else "now"; the strip starts an hour back', () => utc(() => {
  const w = { hours: [entry(10, 'cloudy', 1), entry(11, 'rain', 2, 0.2), entry(12, 'clearsky_night', 3, 0.19)], now: entry(9, 'fog', 0) };
  assert.equal(currentEntry(w, at(11, 59)).temp, 2);
  assert.equal(currentEntry(w, at(9)).temp, 1, 'all in the future: the first');
  assert.equal(currentEntry({ hours: [], now: w.now }, at(11)).sym, 'fog');
  const strip = hoursOf(w, at(11, 30), { unit: 'c', locale: 'en-US' });
  assert.deepEqual(strip.map((h) => [h.at, h.temp, h.wet, h.kind, h.part]), [
    ['Now', '2°', true, 'rain', 'day'], ['12 pm', '3°', false, 'clear', 'night'],
  ]);
  assert.equal(strip[1].icon, '☾', 'a clear night shows the moon');
}));

test('what the bot wears: rain, storm and sleet the rain outfit; snow or 1 °C and below the snow one; 24 °C clear by day the sun one', () => {
  const cases = [
    [{ kind: 'clear', part: 'day', c: 0 }, 'wear-snow'],
    [{ kind: 'clear', part: 'night', c: 1 }, 'wear-snow'],
    [{ kind: 'cloudy', part: 'day', c: 1.2 }, null],
    [{ kind: 'rain', part: 'day', c: -3 }, 'wear-rain'],
    [{ kind: 'storm', part: 'night', c: 20 }, 'wear-rain'],
    [{ kind: 'sleet', part: 'day', c: 0 }, 'wear-rain'],
    [{ kind: 'snow', part: 'day', c: 3 }, 'wear-snow'],
    [{ kind: 'clear', part: 'day', c: 24 }, 'wear-sun'],
    [{ kind: 'partly', part: 'day', c: 30 }, 'wear-sun'],
    [{ kind: 'clear', part: 'day', c: 23.9 }, null],
    [{ kind: 'clear', part: 'dusk', c: 28 }, null],
    [{ kind: 'cloudy', part: 'day', c: 30 }, null],
    [null, null],
  ];
  for (const [view, want] of cases) assert.equal(outfitOf(view), want, JSON.stringify(view));
});

test('chat: weather questions of at most 12 words', () => {
  const cases = [
    ["what's the weather like?", true], ['Is it RAINING outside', true], ['will it snow later', true], ['cold out?', true],
    ['do I need an umbrella', true], ['the forecast please', true],
    ['I love the rain', false], ['is it hot in here', false], ['warm outside the box thinking', true],
    ['could you please tell me what the weather will be like this weekend', false], // 13 words
    ['please tell me what the weather will be like this weekend', true], // 11 words
  ];
  for (const [line, want] of cases) assert.equal(isWeatherQuestion(line), want, line);
});

test('the morning remark: the first two sentences, a jacket when they speak of rain, thunder, snow or sleet', () => {
  const zero = () => 0;
  assert.equal(morningLine({ head: 'Rain and 10°', coming: 'Drying up around 3 pm', hilo: 'High 14°, low 8°' }, zero),
    'Morning! Rain and 10°. Drying up around 3 pm. Maybe take a jacket.');
  assert.equal(morningLine({ head: 'Sunny and 20°', coming: '', hilo: 'High 22°, low 9°' }, zero), 'Morning! Sunny and 20°. High 22°, low 9°.');
  assert.equal(morningLine({ head: 'Cloudy and 5°', coming: 'Thunderstorms around 4 pm', hilo: '' }, () => 0.99),
    'Look outside: Cloudy and 5°. Thunderstorms around 4 pm. Stay dry out there.');
});

test('outside answers: weather hours and places need finite numbers and plain symbols; else they are left out', () => {
  const bad = [null, 'rain', [], 7, {}, { hours: 'x' }, { hours: [{ t: '1', sym: 'rain', temp: 1 }] },
    { hours: [{ t: 1, sym: 'rain', temp: null }] }, { hours: [{ t: 1, sym: '<b>rain</b>', temp: 1 }] },
    { hours: [{ t: 1, sym: 'rain', temp: 1, rain: -1 }] }, { hours: [{ t: 1, sym: 'rain', temp: 1, rain: '2' }] }, { now: { t: 1e300, sym: 'rain', temp: 1 } }];
  for (const raw of bad) assert.equal(cleanWeather(raw), null, JSON.stringify(raw));
  const mixed = cleanWeather({ hours: [{ t: 2, sym: 'fog', temp: 1 }, { t: 1, sym: 'rain', temp: 'warm' }, { t: 0, sym: 'snow', temp: -1, rain: 0.4 }], today: { hi: 3, lo: 'cold' } });
  assert.deepEqual(mixed, { hours: [{ t: 0, sym: 'snow', temp: -1, rain: 0.4 }, { t: 2, sym: 'fog', temp: 1, rain: 0 }], now: null, today: null });

  assert.equal(cleanPlace({ name: 'Oslo', lat: '59.9', lon: 10.7 }), null);
  assert.equal(cleanPlace({ name: 'Oslo', lat: 95, lon: 10.7 }), null);
  assert.equal(cleanPlace({ name: '  ', lat: 59.9, lon: 10.7 }), null);
  assert.deepEqual(cleanPlace({ name: ' Tromsø\u202E ', lat: 69.6, lon: 18.9, area: 5 }), { name: 'Tromsø', area: '', country: '', cc: '', lat: 69.6, lon: 18.9 });
});

test('the town guessed from the time zone', () => {
  const cases = [['Europe/Oslo', 'Oslo'], ['America/Argentina/Buenos_Aires', 'Buenos Aires'], ['America/Port-au-Prince', 'Port-au-Prince'],
    ['UTC', ''], ['Etc/GMT+2', ''], ['GMT', ''], ['Asia/Ho_Chi_Minh', 'Ho Chi Minh'], ['Pacific/Fiji', 'Fiji'], ['Europe/Rome2', ''], [undefined, '']];
  for (const [zone, want] of cases) assert.equal(guessTown(zone), want, String(zone));
});

// ---- the window in the room, against the fake site ----

const site = await startCloud();
after(() => site.close());

const T0 = at(10, 20);
const OSLO = { name: 'Oslo', area: 'Oslo', country: 'Norway', cc: 'NO', lat: 59.9133, lon: 10.739 };
/** Lets real network answers in: real time passes, fake time does not. */
const settle = async (ms = 30) => { await new Promise((r) => setTimeout(r, ms)); for (let i = 0; i < 5; i++) await Promise.resolve(); };
async function until(done, what, ms = 3000) {
  for (let t = 0; t < ms; t += 20) { if (done()) return; await settle(20); }
  assert.fail(`not within ${ms} ms: ${what}`);
}
const buttonIn = (node, label) => [...(node?.querySelectorAll('button') ?? [])].find((b) => b.textContent === label);

function start({ initial = {}, window = true, start: startAt = T0 } = {}) {
  site.reset();
  const storage = memoryStorage();
  const record = { v: 1, at: 0, it: {}, lay: { desk: {}, phone: {} }, gr: {}, lk: {}, bk: {}, mk: {}, dv: {} };
  if (window) record.it['o:window'] = { k: 'obj', o: 'window', t: startAt - 86400000 };
  storage.setItem('quorins.room', JSON.stringify(record));
  storage.setItem('quorins.wxUnit', 'c');
  for (const [k, v] of Object.entries(initial)) storage.setItem(`quorins.${k}`, v);
  const ctx = makeCtx({ storage, start: startAt });
  const said = [];
  ctx.botSay = (line, secs, opts) => { said.push(line); };
  ctx.bot = { name: 'Dez' };
  ctx.locale = 'en-US';
  // A hidden bot keeps the box's own arrivals away; the weather asks the box whether the bot is free.
  ctx.pet = { x: 300, y: 0, mode: 'idle', hidden: true, queue: [], poke() {}, feel() {}, queueAll() {} };
  const dressed = [];
  ctx.botModel = { dress: (wear, season, weather) => dressed.push(weather) };
  ctx.fetch = fetch;
  ctx.cloud = { apiBase: `${site.base}/api` };
  ctx.siteBase = 'https://quorins.example';
  site.setWeatherClock(() => ctx.clock.now());
  createScreens(ctx);
  createCards(ctx);
  const room = createRoom(ctx);
  let free = true;
  room.box.free = () => free;
  const weather = createWeather(ctx, room);
  ctx.fake.clock.advance(ROOM.firstDraw + 10);
  return { ctx, room, weather, said, dressed, setFree: (v) => { free = v; } };
}

const card = (ctx) => ctx.cards.node;

test('the window card finds a town, shows names as text, and the picked town\'s weather comes without the account\'s token', () => utcAsync(async () => {
  const { ctx, room, weather, said } = start();
  assert.equal(weather.place, null);
  assert.equal(weather.view(), null);
  room.tapThing('o:window');
  const c = card(ctx);
  assert.equal(c.querySelector('h3').textContent, WX_TEXTS.where);
  assert.ok(c.textContent.includes('Only your town goes to quorins.example, to get the weather there. Never who you are.'));
  const field = c.querySelector('input.wx-town');
  assert.equal(field.maxLength, 80);

  field.value = 'mark up';
  c.querySelector('form').dispatchEvent(new ctx.win.Event('submit'));
  await until(() => card(ctx).querySelector('.wx-place'), 'the results');
  const found = card(ctx).querySelector('.wx-place');
  assert.equal(found.querySelector('b').textContent, '<img src=x onerror=alert(1)>Town');
  assert.equal(card(ctx).querySelector('img'), null, 'a name never becomes markup');

  field.value = 'x';
  card(ctx).querySelector('form').dispatchEvent(new ctx.win.Event('submit'));
  await settle();
  assert.equal(site.calls('/place').length, 1, 'one letter is not looked up');

  card(ctx).querySelector('input.wx-town').value = 'Springfield';
  card(ctx).querySelector('form').dispatchEvent(new ctx.win.Event('submit'));
  await until(() => card(ctx).querySelectorAll('.wx-place').length === 2, 'two Springfields (the one without a number is left out)');
  card(ctx).querySelector('input.wx-town').value = 'Atlantis';
  card(ctx).querySelector('form').dispatchEvent(new ctx.win.Event('submit'));
  await until(() => card(ctx).textContent.includes(WX_TEXTS.none), 'nothing found');

  card(ctx).querySelector('input.wx-town').value = ' Oslo ';
  card(ctx).querySelector('form').dispatchEvent(new ctx.win.Event('submit'));
  await until(() => card(ctx).querySelector('.wx-place'), 'Oslo');
  card(ctx).querySelector('.wx-place').click();
  assert.deepEqual(weather.place, OSLO);
  assert.ok(WX_TEXTS.picked('Oslo').includes(said.at(-1)));
  await until(() => weather.view() !== null, 'the weather came');

  const asked = site.calls('/weather');
  assert.equal(asked.length, 1);
  assert.equal(asked[0].url, '/api/weather?lat=59.9133&lon=10.739');
  assert.equal(asked[0].headers.authorization, undefined);
  assert.equal(site.calls('/place')[0].url, '/api/place?q=mark%20up');
  assert.deepEqual(weather.view(), { kind: 'rain', part: 'day', temp: '11°', c: 10.6 });
  assert.equal(weather.key(), 'rain:day:11°');
  assert.equal(room.thingEl('o:window').querySelector('.wx-art').dataset.wx, 'rain:day:11°', 'the window shows the new sky');
  assert.equal(card(ctx).querySelector('h3').textContent, 'Today in Oslo');
  assert.equal(card(ctx).querySelector('.wx-temp').textContent, '11°');
  assert.equal(card(ctx).querySelector('.wx-summary').textContent, 'Rain. Drying up around 2 pm.');
  assert.equal(card(ctx).querySelectorAll('.wx-hour').length, 12);
  assert.equal(room.provided('window').about(), 'Out my window in Oslo: Rain and 11°. Drying up around 2 pm. High 14°, low 8°.');

  buttonIn(card(ctx), 'Show °F').click();
  assert.equal(weather.unit, 'f');
  assert.equal(card(ctx).querySelector('.wx-temp').textContent, '51°');
  assert.ok(buttonIn(card(ctx), 'Show °C'));
}));

test('looking up fails with the site\'s error text or our own, as text; a failed weather keeps the last answer until it is 6 hours old', () => utcAsync(async () => {
  const { ctx, room, weather } = start({ initial: { wxPlace: JSON.stringify(OSLO) } });
  weather.openCard('o:window', { changing: true });
  const find = async (q) => {
    card(ctx).querySelector('input.wx-town').value = q;
    card(ctx).querySelector('form').dispatchEvent(new ctx.win.Event('submit'));
    await until(() => card(ctx).querySelector('.error'), `the error for ${q}`);
    return card(ctx).querySelector('.error');
  };
  site.fail('/place', { status: 503, body: { error: '<i>Busy</i>, try later' }, times: 1 });
  const e1 = await find('Oslo');
  assert.equal(e1.textContent, '<i>Busy</i>, try later');
  assert.equal(e1.querySelector('i'), null);
  site.fail('/place', { status: 500, body: 'oops', times: 1 });
  assert.equal((await find('Oslo')).textContent, WX_TEXTS.placeFail);
  site.fail('/place', { status: 200, body: { places: 'none' }, times: 1 });
  assert.equal((await find('Oslo')).textContent, WX_TEXTS.placeFail);
  assert.equal(card(ctx).querySelector('h3').textContent, WX_TEXTS.change);
  buttonIn(card(ctx), 'Back').click();
  assert.equal(card(ctx).querySelector('h3').textContent, 'Today in Oslo');

  await weather.refresh(true);
  assert.equal(weather.view()?.kind, 'rain');
  site.fail('/weather', { status: 502, body: { error: 'Upstream down' } });
  await assert.rejects(weather.refresh(true), { message: 'Upstream down' });
  ctx.fake.clock.advance(6 * H - 60000);
  await settle();
  assert.equal(weather.view()?.kind, 'clear', 'the last answer still shows, at its hour for now');
  ctx.fake.clock.advance(2 * 60000);
  await settle();
  assert.equal(weather.view(), null, 'six hours old: no view');
  assert.equal(room.thingEl('o:window').querySelector('.wx-art').dataset.wx, '', 'the window goes back to a plain sky');
  assert.equal(weather.summary(), '');
}));

test('bad weather answers give no view and are not kept', () => utcAsync(async () => {
  const { weather, ctx } = start({ initial: { wxPlace: JSON.stringify(OSLO) } });
  const answers = ['not json', '[1, 2]', { hours: [{ t: 'soon', sym: 'rain', temp: 5 }] }, { hours: [{ t: T0, sym: 'rain', temp: 'hot' }] },
    { hours: [{ t: T0, sym: '<script>', temp: 5 }] }, { error: 'all fine' }, { hours: [] }];
  for (const a of answers) {
    site.setWeather(a);
    await assert.rejects(weather.refresh(true), { message: WX_TEXTS.weatherFail }, JSON.stringify(a));
    assert.equal(weather.view(), null);
    assert.equal(ctx.store.get('wxLast'), null);
  }
}));

test('a new town never shows the old town\'s sky', () => utcAsync(async () => {
  const { weather, ctx } = start({ initial: { wxPlace: JSON.stringify(OSLO) } });
  await weather.refresh(true);
  assert.ok(weather.view());
  site.fail('/weather', { status: 500 });
  weather.setPlace({ name: 'Tromsø', lat: 69.6492, lon: 18.9553 });
  await settle();
  assert.equal(weather.view(), null);
  assert.equal(weather.summary(), '');
  weather.setPlace(null);
  assert.equal(ctx.store.get('wxLast'), '', 'no place: the last weather goes too');
}));

test('a town picked while the old town\'s weather is on its way gets its own weather at once', () => utcAsync(async () => {
  const { weather } = start({ initial: { wxPlace: JSON.stringify(OSLO) } });
  const old = weather.refresh(true);
  weather.setPlace({ name: 'Tromsø', lat: 69.6492, lon: 18.9553 });
  await old;
  await until(() => weather.view() !== null, 'Tromsø\'s weather');
  assert.deepEqual(site.state.weatherAsks.at(-1), { lat: 69.6492, lon: 18.9553 });
}));

test('chat: no town asks for one, a town tells its weather, no weather says so; other lines are not taken', () => utcAsync(async () => {
  const { weather, said } = start();
  assert.equal(await weather('how is the weather today'), true);
  assert.equal(said.at(-1), WX_TEXTS.noPlace);
  assert.equal(await weather('could you please tell me what the weather will be like this weekend'), false);
  assert.equal(await weather('tell me a joke'), false);
  weather.setPlace(OSLO);
  await until(() => weather.view(), 'the weather');
  assert.equal(await weather('Is it raining outside?'), true);
  assert.equal(said.at(-1), 'In Oslo: Rain and 11°. Drying up around 2 pm. High 14°, low 8°.');
  site.fail('/weather', { status: 500 });
  weather.setPlace({ ...OSLO, lat: 59.91 });
  await settle();
  assert.equal(await weather('forecast?'), true);
  assert.equal(said.at(-1), WX_TEXTS.cannot);
}));

test('at 0 °C under a clear sky the bot wears the snow outfit, told once a day; the looks card\'s try-on lasts 6 s', () => utcAsync(async () => {
  const { weather, room, said, dressed, ctx } = start({ initial: { wxPlace: JSON.stringify(OSLO) } });
  site.setWeather({ hours: [{ t: T0 - 60000, sym: 'clearsky_day', temp: 0, rain: 0 }] });
  await weather.refresh(true);
  assert.deepEqual(room.weatherWear(), { head: 'snowBeanie', neck: 'snowScarf' });
  assert.deepEqual(dressed.at(-1), { head: 'snowBeanie', neck: 'snowScarf' });
  ctx.fake.clock.advance(WEATHER.wearSay);
  const wearLines = () => said.filter((l) => Object.values(WX_TEXTS.wear).flat().includes(l));
  assert.equal(wearLines().length, 1);
  assert.ok(WX_TEXTS.wear['wear-snow'].includes(wearLines()[0]));

  weather.preview('wear-sun');
  assert.deepEqual(room.weatherWear(), { head: 'sunHat', face: 'sunShades' });
  ctx.fake.clock.advance(WEATHER.preview);
  assert.deepEqual(room.weatherWear(), { head: 'snowBeanie', neck: 'snowScarf' }, 'back after the try-on');

  site.setWeather({ hours: [{ t: T0, sym: 'cloudy', temp: 6, rain: 0 }] });
  await weather.refresh(true);
  assert.equal(room.weatherWear(), null);
  site.setWeather({ hours: [{ t: T0, sym: 'snow', temp: -2, rain: 1 }] });
  await weather.refresh(true);
  ctx.fake.clock.advance(WEATHER.wearSay);
  assert.equal(wearLines().length, 1, 'the snow outfit was told today already, and a try-on is never told');
  assert.deepEqual(dressed.at(-1), { head: 'snowBeanie', neck: 'snowScarf' });
}));

test('the morning remark: once a day between 6 and 11 with the window in the room and the bot free', () => utcAsync(async () => {
  const morning = start({ initial: { wxPlace: JSON.stringify(OSLO) }, start: at(7, 30) });
  morning.setFree(false);
  await morning.weather.refresh(true);
  morning.ctx.fake.clock.advance(WEATHER.morningSay);
  assert.equal(morning.said.some((l) => l.includes('Rain and')), false, 'not while the bot is busy');
  morning.setFree(true);
  await morning.weather.refresh(true);
  morning.ctx.fake.clock.advance(WEATHER.morningSay);
  const line = morning.said.find((l) => l.includes('Rain and 11°'));
  assert.match(line, /^(Morning! |Good morning\. |Look outside: )Rain and 11°\. Drying up around 11 am\. (Maybe take a jacket\.|Stay dry out there\.)$/);
  await morning.weather.refresh(true);
  morning.ctx.fake.clock.advance(WEATHER.morningSay);
  assert.equal(morning.said.filter((l) => l.includes('Rain and')).length, 1, 'once a day');

  const noon = start({ initial: { wxPlace: JSON.stringify(OSLO) }, start: at(11, 0) });
  await noon.weather.refresh(true);
  noon.ctx.fake.clock.advance(WEATHER.morningSay);
  assert.equal(noon.said.some((l) => l.includes('Rain and')), false, 'not at 11:00');

  const bare = start({ initial: { wxPlace: JSON.stringify(OSLO) }, start: at(8, 0), window: false });
  await bare.weather.refresh(true);
  bare.ctx.fake.clock.advance(WEATHER.morningSay);
  assert.equal(bare.said.some((l) => l.includes('Rain and')), false, 'not without the window');
  assert.equal(bare.room.weatherWear(), null, 'no window: no outfit');
}));

test('an answer past half a megabyte is not read to its end, and gives no view', async () => utcAsync(async () => {
  const { weather } = start({ initial: { wxPlace: JSON.stringify(OSLO) } });
  const hours = Array.from({ length: 7000 }, (_, i) => ({ t: T0 + i * H, sym: 'clearsky_day', temp: 20, rain: 0, pad: 'x'.repeat(60) }));
  site.setWeather({ hours });
  await assert.rejects(weather.refresh(true), { message: WX_TEXTS.weatherFail });
  assert.equal(weather.view(), null);
}));
