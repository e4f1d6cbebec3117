// Seasons on the fakes: which season holds a date, the content file that may replace the list
// (and what it may store), the hello once per season and year, and the extra lines by key.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { BUILT_IN_SEASONS, SEASON, cleanMore, cleanSeasons, createSeasons, seasonYear, startSeasons } from '../../web/js/play/seasons.js';
import { makeCtx } from './support/fakes.mjs';

const local = (y, m, d, h = 12) => new Date(y, m - 1, d, h).getTime();

/** A seasons object on the fakes whose content file answers `answer` (an object, a text, a status or a thrown error). */
function seasonsOn({ answer = null, start = local(2026, 12, 16), initial = {} } = {}) {
  const ctx = makeCtx({ start, initial });
  ctx.siteBase = 'https://site.test';
  const asked = [];
  const s = { ctx, asked, answer, dressed: 0 };
  ctx.fetch = async (url, opts) => {
    asked.push([url, opts]);
    const a = s.answer;
    if (a instanceof Error) throw a;
    if (typeof a === 'number') return { ok: false, status: a, text: async () => '' };
    return { ok: true, status: 200, text: async () => (typeof a === 'string' ? a : JSON.stringify(a)) };
  };
  ctx.dressBot = () => { s.dressed += 1; return true; };
  s.seasons = createSeasons(ctx);
  return s;
}

test('the season of a date: the first of the list that holds it, New Year before winter, wrapping ranges over the new year', () => {
  const { seasons } = seasonsOn();
  const cases = [
    [local(2027, 1, 1), 'newyear'],
    [local(2026, 12, 31), 'newyear'],
    [local(2027, 1, 3), 'winter'],
    [local(2026, 12, 1), 'winter'],
    [local(2027, 1, 6), 'winter'],
    [local(2027, 1, 7), null],
    [local(2027, 2, 14), 'valentines'],
    [local(2027, 3, 19), null],
    [local(2027, 4, 20), 'spring'],
    [local(2026, 10, 31), 'halloween'],
    [local(2026, 11, 1), 'halloween'],
    [local(2026, 11, 10), 'harvest'],
    [local(2026, 7, 4), null],
  ];
  for (const [at, id] of cases) assert.equal(seasons.now(new Date(at))?.id ?? null, id, new Date(at).toDateString());
});

test('worn and hello only while season wear is on; the hello once per season and year, January counting to the year before', () => {
  const s = seasonsOn({ start: local(2026, 12, 31) });
  assert.equal(s.seasons.worn(), null);
  assert.equal(s.seasons.hello(), null);
  s.ctx.store.set('seasonWear', 'on');
  assert.deepEqual(s.seasons.worn(), { id: 'newyear', wear: 'party', hello: 'Happy New Year!', lines: BUILT_IN_SEASONS[0].lines });
  assert.equal(s.seasons.hello(), 'Happy New Year!');
  assert.equal(s.seasons.hello(), null, 'said once');
  s.ctx.fake.clock.advance(24 * 3600e3); // 1 January: still the same New Year
  assert.equal(s.seasons.hello(), null);
  assert.equal(s.ctx.store.get('seasonSaid'), 'newyear:2026');
  assert.equal(seasonYear(BUILT_IN_SEASONS[0], new Date(local(2027, 1, 1))), 2026);
  assert.equal(seasonYear(BUILT_IN_SEASONS[2], new Date(local(2027, 2, 10))), 2027, 'a season that does not wrap keeps its year');
});

test('a content file with an invalid date in every entry leaves the list as it was; a valid one replaces it and re-dresses the bot', async () => {
  const mine = { id: '  my   hats ', from: '07-01', to: '07-31', wear: 'crown', hello: 'Summer!', lines: ['Hot!', '', 7, 'x'.repeat(200)] };
  const s = seasonsOn({ answer: { seasons: [mine] }, start: local(2026, 7, 4) });
  await s.seasons.refresh();
  assert.deepEqual(s.asked.map(([url, o]) => [url, o.cache]), [['https://site.test/content.json', 'no-store']]);
  assert.equal(s.dressed, 1);
  const july = s.seasons.now();
  assert.deepEqual(july, { id: 'my hats', from: '07-01', to: '07-31', wear: 'none', hello: 'Summer!', lines: ['Hot!', 'x'.repeat(120)] });
  s.ctx.store.set('seasonWear', 'on');
  assert.equal(s.seasons.worn().wear, null, 'a wear outside the six is none');

  s.answer = { seasons: [{ id: 'bad', from: '13-01', to: '12-31' }, { id: 'worse', from: '02-30x', to: '03-01' }, { from: '01-01', to: '02-01' }] };
  s.ctx.fake.clock.advance(SEASON.fetchEveryMs + 1);
  await s.seasons.refresh();
  assert.equal(s.asked.length, 2);
  assert.equal(s.seasons.now(new Date(local(2026, 7, 4)))?.id, 'my hats', 'the list stays');
  assert.equal(s.dressed, 2);
});

test('the content file is fetched at most every 20 hours; a failed, late, too large or non-JSON answer changes nothing', async () => {
  const s = seasonsOn({ answer: 'not json', start: local(2026, 7, 4) });
  for (const bad of ['not json', 500, new Error('offline'), JSON.stringify({ seasons: [{ id: 'big', from: '07-01', to: '07-31', hello: 'x'.repeat(SEASON.fileBytes) }] })]) {
    s.answer = bad;
    await s.seasons.refresh();
    assert.equal(s.seasons.now(), null, String(bad).slice(0, 30));
    assert.equal(s.ctx.store.get('seasonsAt'), null, 'a failure is tried again at the next hour');
  }
  s.answer = { seasons: [{ id: 'summer', from: '07-01', to: '07-31' }] };
  await s.seasons.refresh();
  assert.equal(s.seasons.now()?.id, 'summer');
  const n = s.asked.length;
  s.ctx.fake.clock.advance(19 * 3600e3);
  await s.seasons.refresh();
  assert.equal(s.asked.length, n, 'not again within 20 hours');

  // An answer that never comes gives up after 10 s.
  const late = seasonsOn();
  late.ctx.fetch = () => new Promise(() => {});
  const done = late.seasons.refresh();
  late.ctx.fake.clock.advance(SEASON.fetchWaitMs);
  await done;
  assert.equal(late.dressed, 1);
});

test("the content file's extra lines keep at most 50 keys of text up to 120 characters; each text is said once", async () => {
  const more = Object.fromEntries(Array.from({ length: 80 }, (_, i) => [`k${i}`, `line ${i} ${'y'.repeat(500)}`]));
  more.obj = { nested: 'no' };
  const s = seasonsOn({ answer: { more: { 'little-legs': 'The door has a new colour.', ...more } } });
  await s.seasons.refresh();
  const kept = JSON.parse(s.ctx.store.get('moreLines'));
  assert.equal(Object.keys(kept).length, 50);
  assert.ok(Object.values(kept).every((t) => typeof t === 'string' && [...t].length <= 120));
  assert.equal(s.seasons.more('little-legs'), 'The door has a new colour.');
  assert.equal(s.seasons.more('little-legs'), null, 'once per text');
  assert.equal(s.seasons.more('nothing'), null);
  assert.deepEqual(cleanMore({ a: '<b>x</b>', b: ['list'], '': 'no key' }), { a: '<b>x</b>' }, 'text kept as text, never anything else');
  assert.deepEqual(cleanSeasons('nope'), []);
});

test('the start refreshes now and every hour', async () => {
  const ctx = makeCtx({ start: local(2026, 12, 16) });
  let fetched = 0;
  ctx.fetch = async () => { fetched += 1; return { ok: false, status: 404, text: async () => '' }; };
  ctx.dressBot = () => true;
  startSeasons(ctx);
  await new Promise((r) => setImmediate(r));
  assert.equal(fetched, 1);
  ctx.fake.clock.advance(3600e3);
  await new Promise((r) => setImmediate(r));
  assert.equal(fetched, 2);
});
