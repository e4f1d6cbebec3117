// Sounds and radio: the directory's mirrors on the fake radio (failover, the last good one first,
// the failure line for every kind of bad answer), the station lists, the searches' fallbacks,
// weather warnings (announced once, listed with announcing off, bad answers), the sleep timer and
// the card's outside text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx, seededRandom, fakeClock } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { startRadio } from '../fakes/radio.mjs';
import {
  RADIO_LINES, ALERT_LINES, cleanStation, clickPath, createDirectory, radioSearches, stationList, webAddress,
} from '../../web/js/play/radio.js';
import { SLEEP, createMusic, readLast, sleepChip, sleepLine, soundNamed } from '../../web/js/play/music.js';
import { playBasesOf, DEFAULT_RADIO_MIRRORS } from '../../web/js/start/boot.js';

let radio;
before(async () => { radio = await startRadio(); });
after(async () => { await radio.close(); });

const settle = async () => { for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r)); };

/** Runs `p` while the fake clock moves on in `step` ms pieces (the requests' time limits run on it). */
async function withClock(timersClock, p, step = 1000, max = 60000) {
  let done = false;
  const out = p.then((v) => ({ v }), (e) => ({ e })).finally(() => { done = true; });
  for (let t = 0; t < max && !done; t += step) {
    await new Promise((r) => setTimeout(r, 5));
    timersClock.advance(step);
  }
  const { v, e } = await out;
  if (e) throw e;
  return v;
}

function directory(seed = 3) {
  const { clock, timers } = fakeClock();
  return { clock, dir: createDirectory({ mirrors: radio.bases, fetch: (...a) => fetch(...a), timers, random: seededRandom(seed) }) };
}

test('a failing mirror: the next one answers, and it is tried first the next time', async () => {
  radio.reset();
  const first = directory();
  await first.dir.get('/json/stations/search?name=fake');
  const usual = radio.state.requests[0].mirror;

  radio.reset();
  radio.fail(usual, 'down');
  const { dir } = directory();
  const got = await dir.get('/json/stations/search?name=fake');
  assert.ok(Array.isArray(got) && got.length > 0);
  const tried = radio.state.requests.map((r) => r.mirror);
  assert.equal(tried[0], usual);
  const good = tried[1];
  assert.notEqual(good, usual);

  radio.state.requests.length = 0;
  await dir.get('/json/stations/search?name=jazz');
  assert.equal(radio.state.requests[0].mirror, good, 'the mirror that answered goes first');
});

test('every kind of bad answer from every mirror gives the failure line', async () => {
  for (const how of ['down', 'status', 'text', 'large', 'late']) {
    radio.reset();
    for (let i = 0; i < 5; i++) radio.fail(i, how);
    const { clock, dir } = directory();
    await assert.rejects(withClock(clock, dir.get('/json/stations/search?name=fake')), (e) => e.line === RADIO_LINES.unreachable, how);
    assert.equal(radio.state.requests.length, 5, `${how}: each mirror once`);
  }
  radio.reset();
});

test('station lists: playable stations only, a repeated name once, outside text kept as text', () => {
  const st = (over) => ({ stationuuid: `u${Math.random()}`, name: 'X', url_resolved: 'https://s.example/a', ...over });
  const list = stationList([
    st({ name: 'Radio One' }),
    st({ name: 'radio one ' }),
    st({ name: 'No URL', url_resolved: '' }),
    st({ name: 'Script', url_resolved: 'javascript:alert(1)' }),
    st({ name: 'Data', url_resolved: 'data:audio/ogg;base64,AAAA' }),
    st({ name: 'Plain http', url_resolved: 'http://s.example/b', favicon: 'javascript:x' }),
    st({ name: '<b>Bold</b>\u202Eevil', tags: 'a,b,c,d' }),
  ]);
  assert.deepEqual(list.map((s) => s.name), ['Radio One', 'Plain http', '<b>Bold</b>evil']);
  assert.equal(list[1].favicon, '', 'favicons only http/https');
  assert.equal(list[2].tags, 'a, b', 'the first two tags');
  assert.equal(stationList(Array.from({ length: 70 }, (_, i) => st({ name: `S${i}` }))).length, 40);
  assert.equal(cleanStation({ name: 'x', url_resolved: 'https://a/b' }), null, 'no id: cannot be counted or kept');
  assert.equal(webAddress('  https://a.example/x '), 'https://a.example/x');
  assert.equal(clickPath({ stationuuid: 'a/../b?c=1#d' }), '/json/url/a%2F..%2Fb%3Fc%3D1%23d');
});

test('a genre with 3 stations in the country asks again worldwide; near with few adds the country', async () => {
  radio.reset();
  const base = radio.bases[0];
  const mk = (i, cc, extra = {}) => ({ stationuuid: `j${cc}${i}`, name: `Jazz ${cc} ${i}`, url_resolved: `${base}/station.ogg`, countrycode: cc, tags: 'jazz', clickcount: i, ...extra });
  radio.setStations([...[1, 2, 3].map((i) => mk(i, 'US')), ...[1, 2, 3, 4, 5, 6, 7].map((i) => mk(i, 'FR'))]);
  const { dir } = directory();
  const s = radioSearches(dir);
  const got = await s.genre('jazz', 'Jazz', { name: 'Austin', cc: 'US' }, 'en-US');
  const asked = radio.state.requests.map((r) => new URL(r.path, 'http://x').searchParams);
  assert.deepEqual(asked.map((q) => q.get('countrycode')), ['US', null]);
  assert.ok(asked.every((q) => q.get('hidebroken') === 'true' && q.get('order') === 'clickcount' && q.get('reverse') === 'true' && q.get('limit') === '60'));
  assert.equal(got.stations.length, 10);

  radio.state.requests.length = 0;
  radio.setStations([mk(1, 'US', { geo_lat: 30.3, geo_long: -97.7 }), ...[2, 3, 4].map((i) => mk(i, 'US'))]);
  const near = await s.near({ name: 'Austin', cc: 'US', lat: 30.2672, lon: -97.7431 }, 'en-US');
  assert.equal(near.title, 'Near Austin');
  const q = radio.state.requests.map((r) => new URL(r.path, 'http://x').searchParams);
  assert.deepEqual([q[0].get('geo_lat'), q[0].get('geo_long'), q[0].get('geo_distance')], ['30.3', '-97.7', '120000']);
  assert.equal(q[1].get('countrycode'), 'US');
  assert.equal(near.stations.length, 4);

  const noTown = await s.near(null, 'de-DE');
  assert.deepEqual([noTown.title, noTown.hint], [RADIO_LINES.country, RADIO_LINES.countryHint]);
  assert.equal((await s.near(null, 'en')).title, RADIO_LINES.everywhere);
  assert.equal(await s.find('a'), null, 'at least 2 characters');
  radio.reset();
});

// ---- the player on a page context ----

class FakeAudioElement {
  constructor() { this.volume = 1; this.src = ''; this.handlers = {}; this.paused = true; }
  addEventListener(ev, fn) { (this.handlers[ev] ??= []).push(fn); }
  fire(ev) { for (const fn of this.handlers[ev] ?? []) fn(); }
  play() { this.paused = false; return Promise.resolve(); }
  pause() { this.paused = true; }
  removeAttribute(a) { if (a === 'src') this.src = ''; }
  load() {}
}

function musicPage({ initial = {}, fetch: f } = {}) {
  const ctx = makeCtx({ initial });
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  ctx.radioMirrors = radio.bases;
  ctx.alertsBase = radio.alertsBase;
  ctx.fetch = f ?? ((...a) => fetch(...a));
  const said = [];
  ctx.botSay = (line) => { said.push(line); };
  ctx.botKey = () => 'pip';
  const els = [];
  const music = createMusic(ctx, { audio: () => { const e = new FakeAudioElement(); els.push(e); return e; } });
  return { ctx, music, said, els };
}

test('a station: "tuning in…" until it plays, counted with its id encoded, recent first; an error stops it', async () => {
  radio.reset();
  const { ctx, music, said, els } = musicPage();
  const st = { stationuuid: 'id/with?odd#chars', name: 'Fake FM', url_resolved: radio.station, tags: 'pop' };
  music.open();
  music.playStation(st);
  const what = () => ctx.ui.querySelector('.card.music .mu-what').textContent;
  assert.equal(what(), `Fake FM${RADIO_LINES.tuning}`);
  assert.equal(music.tuning(), true);
  els[0].fire('playing');
  assert.equal(what(), 'Fake FM');
  assert.equal(els[0].crossOrigin, 'anonymous');
  assert.equal(music.music(), true);
  await settle();
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(radio.state.clicks, ['id/with?odd#chars']);
  assert.match(radio.state.requests.at(-1).path, /^\/json\/url\/id%2Fwith%3Fodd%23chars$/);
  assert.equal(JSON.parse(ctx.store.get('radioRecent'))[0].stationuuid, st.stationuuid);
  assert.deepEqual(readLast(ctx.store.get('musicLast')), { kind: 'radio', st: cleanStation(st) });

  els[0].fire('error');
  assert.equal(music.on(), false);
  assert.deepEqual(said, [RADIO_LINES.broken('Fake FM')]);
});

test('the play word: a sound named, the radio from favourites, else the last played (rain at first)', () => {
  assert.deepEqual(['play some rain', 'thunderstorm please', 'brown noise', 'the ocean', 'radio'].map(soundNamed), ['rain', 'storm', 'brown', 'ocean', null]);
  const fav = { stationuuid: 'f1', name: 'Fav', url_resolved: 'https://a.example/s' };
  const { music } = musicPage({ initial: { 'quorins.radioFavs': JSON.stringify([fav]) } });
  music.play('put the radio on');
  assert.equal(music.station().stationuuid, 'f1');
  assert.equal(music.title(), 'Fav');
  assert.equal(readLast(null).ids[0], 'rain');
});

test('the sleep timer: its line, the radio falls to 0 in 20 steps, everything stops 20 s later at the old volume', async () => {
  assert.deepEqual([15, 30, 60, 90].map(sleepLine), ['Okay. Off in 15 minutes.', 'Okay. Off in 30 minutes.', 'Okay. Off in 1 hour.', 'Okay. Off in 1.5 hours.']);
  assert.deepEqual([15, 30, 60, 90].map(sleepChip), ['15 min', '30 min', '1 hr', '1.5 hrs']);
  const { ctx, music, said, els } = musicPage();
  music.playStation({ stationuuid: 's', name: 'Night FM', url_resolved: 'https://a.example/s' });
  els[0].fire('playing');
  music.setVolume(0.8);
  music.sleep(15);
  assert.ok([sleepLine(15), 'Sleep timer set. Sweet dreams.'].includes(said.at(-1)));
  assert.equal(music.sleepLeft(), 15);
  ctx.fake.clock.advance(15 * 60000 - 1);
  assert.equal(els[0].volume, 0.8);
  ctx.fake.clock.advance(1 + 10 * SLEEP.stepMs);
  assert.ok(Math.abs(els[0].volume - 0.4) < 1e-9, 'half way down after 10 steps');
  ctx.fake.clock.advance(10 * SLEEP.stepMs);
  assert.equal(els[0].volume, 0);
  assert.equal(music.on(), true, 'silent, not yet stopped');
  ctx.fake.clock.advance(SLEEP.after);
  assert.equal(music.on(), false);
  assert.equal(music.volume(), 0.8);
  assert.equal(music.sleepLeft(), null);
});

const alert = (id, severity, event = 'Tornado Warning') => ({
  id, properties: { id, status: 'Actual', event, severity, headline: `${event} <script>`, description: 'Take cover.\nNow.', instruction: 'x'.repeat(900), senderName: '' },
});

test('weather warnings: a serious one announced once; with announcing off still listed; bad answers fail', async () => {
  const initial = { 'quorins.wxPlace': JSON.stringify({ name: 'Austin', cc: 'US', lat: 30.26721, lon: -97.74306 }) };
  radio.reset();
  radio.setAlerts([alert('a1', 'Severe'), { id: 'x', properties: { id: 'x', status: 'Test', event: 'Test', severity: 'Extreme' } }]);
  const { ctx, music, said } = musicPage({ initial });
  const got = await music.checkAlerts();
  assert.deepEqual(got.map((a) => a.id), ['a1'], 'only actual warnings');
  assert.equal(got[0].act.length, 600);
  assert.equal(radio.state.requests.at(-1).path, '/alerts/active?point=30.267,-97.743');
  await music.checkAlerts();
  assert.deepEqual(said, [ALERT_LINES.heads('Tornado Warning', 'Austin')]);

  ctx.store.set('wxAlertsTell', 'no');
  radio.setAlerts([alert('a1', 'Severe'), alert('a2', 'Extreme', 'Flood Warning')]);
  await music.checkAlerts();
  assert.equal(said.length, 1);
  assert.deepEqual(music.alerts().map((a) => a.event), ['Tornado Warning', 'Flood Warning']);
  ctx.store.set('musicTab', 'warn');
  music.open();
  const rows = ctx.ui.querySelectorAll('.card.music .wx-alert');
  assert.equal(rows.length, 2);
  assert.equal(ctx.ui.querySelectorAll('.card.music script').length, 0);
  assert.match(rows[0].textContent, /Tornado Warning <script>/);
  assert.match(rows[0].textContent, /From the National Weather Service\./);

  for (const how of ['text', 'large', 'late', 'status']) {
    radio.setAlerts([], how);
    const { clock } = { clock: ctx.fake.clock };
    await withClock(clock, music.checkAlerts());
    assert.equal(music.alertsError(), ALERT_LINES.unreachable, how);
  }
  radio.reset();
});

test('station names and tags are text in the card, favicons only http(s)', async () => {
  radio.reset();
  radio.setStations([{ stationuuid: 'evil', name: '<img src=x onerror=alert(1)>', url_resolved: radio.station, favicon: 'javascript:alert(1)', tags: '<i>t</i>', countrycode: 'US' }]);
  const { ctx, music } = musicPage();
  ctx.store.set('musicTab', 'radio');
  music.open();
  for (let i = 0; i < 50 && !ctx.ui.querySelector('.rd-list .st'); i++) await new Promise((r) => setTimeout(r, 10));
  const row = ctx.ui.querySelector('.rd-list .st');
  assert.equal(row.querySelector('b').textContent, '<img src=x onerror=alert(1)>');
  assert.equal(row.querySelectorAll('img[src]').length, 0);
  assert.equal(row.querySelectorAll('i').length, 0);
  radio.reset();
});

test('page facts: the play services are https, or loopback http in a test run; else the defaults', () => {
  const given = { radioMirrors: 'http://127.0.0.1:1,https://m.example,javascript:x', alertsBase: 'http://127.0.0.1:2', videoBase: 'https://v.example/' };
  assert.deepEqual(playBasesOf(given, true), { radioMirrors: ['http://127.0.0.1:1', 'https://m.example'], alertsBase: 'http://127.0.0.1:2', videoBase: 'https://v.example' });
  const product = playBasesOf(given, false);
  assert.deepEqual(product.radioMirrors, ['https://m.example']);
  assert.equal(product.alertsBase, 'https://api.weather.gov');
  assert.deepEqual(playBasesOf({}, false).radioMirrors, [...DEFAULT_RADIO_MIRRORS]);
});
