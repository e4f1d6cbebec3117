// Seasons: what the bot wears and says around New Year, winter, Valentine's, spring, harvest and
// Halloween. The list is built in; the maker's content file ("content.json" at the root of the
// site) may replace it, and brings extra lines by key (`more`, e.g. "little-legs").
//
// createSeasons(ctx) sets ctx.seasons = {refresh(), now(date), worn(), hello(), more(key), list()}.
// refresh() fetches the content file at most every 20 hours and then dresses the bot again;
// worn() and hello() answer only while "seasonWear" is "on".
// Store keys: seasons, seasonsAt, moreLines, moreSaid:{key}, seasonWear, seasonSaid.
// It looks up, when called: dressBot, siteBase (the boot's, already checked), fetch (else win.fetch),
// store, clock, timers.
import { cutChars, parseJson, plain, readCapped } from '../page/helpers.js';

export const SEASON = {
  entries: 30, id: 30, text: 120, lines: 10,
  moreKeys: 50, moreKey: 40, moreText: 120,
  fetchEveryMs: 20 * 3600e3, refreshEveryMs: 3600e3,
  fileBytes: 64 * 1024, fetchWaitMs: 10000,
};

export const SEASON_WEARS = ['witch', 'scarf', 'party', 'flower', 'heart', 'leaf'];

// In order: the first season whose dates hold today wins (New Year before winter on 1 January).
export const BUILT_IN_SEASONS = [
  { id: 'newyear', from: '12-31', to: '01-02', wear: 'party', hello: 'Happy New Year!',
    lines: ['New year, same me. But shinier.', '*blows a tiny party horn*'] },
  { id: 'winter', from: '12-01', to: '01-06', wear: 'scarf', hello: 'It feels wintery! I found my scarf.',
    lines: ['*snuggles into scarf*', 'Is it snowing where you are?', 'Cozy season is the best season.'] },
  { id: 'valentines', from: '02-07', to: '02-14', wear: 'heart', hello: "Happy Valentine's week! I made you a heart.",
    lines: ['*holds the heart up proudly*', 'Robots have hearts too. Mine is shiny.'] },
  { id: 'spring', from: '03-20', to: '04-20', wear: 'flower', hello: 'Spring! I found a flower.',
    lines: ['*sniffs flower* Smells like... flower.', 'Everything is growing. Me too!'] },
  { id: 'harvest', from: '11-10', to: '11-30', wear: 'leaf', hello: 'Leaf season! One landed on my head.',
    lines: ['*crunch* Was that a leaf?', 'Cozy sweater weather.'] },
  { id: 'halloween', from: '10-24', to: '11-01', wear: 'witch', hello: 'Happy Halloween! Do you like my hat?',
    lines: ['*adjusts witch hat*', 'Boo! Did I get you?', 'I would be a very friendly ghost.'] },
];

const MONTH_DAY = /^(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])$/;
const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const lineOf = (v, n) => (typeof v === 'string' ? cutChars(plain(v).trim(), n) : '');

/** One season as the page keeps it, or null when it has no id or no valid dates. */
export function cleanSeason(s) {
  if (!isObj(s)) return null;
  const id = typeof s.id === 'string' ? cutChars(plain(s.id).replace(/\s+/g, ' ').trim(), SEASON.id) : '';
  if (!id || !MONTH_DAY.test(String(s.from)) || !MONTH_DAY.test(String(s.to))) return null;
  const lines = (Array.isArray(s.lines) ? s.lines : []).map((l) => lineOf(l, SEASON.text)).filter(Boolean).slice(0, SEASON.lines);
  return {
    id, from: s.from, to: s.to,
    wear: SEASON_WEARS.includes(s.wear) ? s.wear : 'none',
    hello: lineOf(s.hello, SEASON.text),
    lines,
  };
}

/** A list of seasons cleaned: at most 30, the ones that do not clean dropped (maybe none left). */
export function cleanSeasons(list) {
  if (!Array.isArray(list)) return [];
  return list.slice(0, SEASON.entries).map(cleanSeason).filter(Boolean);
}

/** The content file's extra lines: at most 50 keys, each a text of at most 120 characters. */
export function cleanMore(more) {
  const out = {};
  if (!isObj(more)) return out;
  let n = 0;
  for (const [k, v] of Object.entries(more)) {
    if (n >= SEASON.moreKeys) break;
    const key = cutChars(plain(k).trim(), SEASON.moreKey);
    const line = lineOf(v, SEASON.moreText);
    if (!key || !line || Object.hasOwn(out, key)) continue;
    out[key] = line;
    n += 1;
  }
  return out;
}

const monthDay = (date) => `${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;

/** Whether the season's dates hold the month-day; a season whose start comes after its end wraps over the new year. */
export function holds(season, md) {
  return season.from <= season.to ? md >= season.from && md <= season.to : md >= season.from || md <= season.to;
}

/** The first season of the list that holds the date, or null. */
export function seasonOn(list, date) {
  const md = monthDay(date);
  return list.find((s) => holds(s, md)) ?? null;
}

/** The year a season's hello counts to: a wrapping season's January and February belong to the year before. */
export function seasonYear(season, date) {
  const y = date.getFullYear();
  return season.from > season.to && date.getMonth() < 2 ? y - 1 : y;
}

export function createSeasons(ctx) {
  const store = ctx.store;
  const fetcher = () => ctx.fetch ?? ((...a) => ctx.win.fetch(...a));
  const today = () => new Date(ctx.clock.now());
  const wearing = () => store.get('seasonWear') === 'on';

  function list() {
    const stored = cleanSeasons(parseJson(store.get('seasons')));
    return stored.length ? stored : BUILT_IN_SEASONS;
  }

  const now = (date = today()) => seasonOn(list(), date instanceof Date ? date : new Date(date));

  function worn() {
    if (!wearing()) return null;
    const s = now();
    if (!s) return null;
    return { id: s.id, wear: s.wear === 'none' ? null : s.wear, hello: s.hello, lines: s.lines.slice(0, SEASON.lines) };
  }

  function hello() {
    if (!wearing()) return null;
    const date = today();
    const s = now(date);
    if (!s?.hello) return null;
    const mark = `${s.id}:${seasonYear(s, date)}`;
    if (store.get('seasonSaid') === mark) return null;
    store.set('seasonSaid', mark);
    return s.hello;
  }

  function more(key) {
    const k = String(key ?? '');
    const lines = parseJson(store.get('moreLines'));
    const line = isObj(lines) ? lineOf(lines[k], SEASON.moreText) : '';
    if (!line || store.get(`moreSaid:${k}`) === line) return null;
    store.set(`moreSaid:${k}`, line);
    return line;
  }

  // The content file's answer, or null: not JSON, too large, late or failed.
  async function fetchContent() {
    let late = null;
    const waited = new Promise((resolve) => { late = ctx.timers.setTimeout(() => resolve(null), SEASON.fetchWaitMs); });
    const got = (async () => {
      const res = await fetcher()(`${String(ctx.siteBase ?? '').replace(/\/+$/, '')}/content.json`, { cache: 'no-store' });
      if (!res?.ok) return null;
      return parseJson(await readCapped(res, SEASON.fileBytes));
    })().catch(() => null);
    try { return await Promise.race([got, waited]); } finally { ctx.timers.clearTimeout(late); }
  }

  let fetching = null;

  /** Fetches the content file when due (at most every 20 hours), then dresses the bot again. */
  async function refresh() {
    const at = Number(store.get('seasonsAt')) || 0;
    const t = ctx.clock.now();
    if (!fetching && !(t - at < SEASON.fetchEveryMs && t >= at)) {
      fetching = fetchContent();
      try {
        const doc = await fetching;
        if (isObj(doc)) {
          const seasons = cleanSeasons(doc.seasons);
          if (seasons.length) store.set('seasons', JSON.stringify(seasons));
          if (isObj(doc.more)) store.set('moreLines', JSON.stringify(cleanMore(doc.more)));
          store.set('seasonsAt', String(ctx.clock.now()));
        }
      } catch { /* the list stays as it was */ } finally { fetching = null; }
    }
    // The first refresh runs before the dressing exists; the stage dresses the first model itself.
    try { ctx.dressBot?.(); } catch { /* the bot keeps what it wears */ }
  }

  const seasons = { refresh, now, worn, hello, more, list };
  ctx.seasons = seasons;
  return seasons;
}

/** The seasons with their first refresh now and one every hour. */
export function startSeasons(ctx) {
  const s = createSeasons(ctx);
  s.refresh().catch(() => {});
  ctx.timers.setInterval(() => { s.refresh().catch(() => {}); }, SEASON.refreshEveryMs);
  return s;
}
