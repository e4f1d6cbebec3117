// The radio's outside services as plain logic: the public radio directory (five mirrors, tried
// the last good one first), its station records and searches, and the US weather service's
// warnings. Nothing here touches the page: the music card (music.js) draws what these answer.
//
// Everything that comes from these services is outside text: names, tags and warnings are kept
// as text (the card sets textContent), cut, and only http/https addresses are kept.
import { cutChars, parseJson, plain, readCapped } from '../page/helpers.js';

/** Every limit of the radio and the warnings (ms, counts, characters, bytes). */
export const RADIO = {
  limit: 8000, // one directory request
  body: 2_000_000, // a directory answer larger than this is a failure
  shown: 40, // stations in a list
  asked: 60, // the search's own limit
  nearMetres: 120000,
  nearFew: 8, // fewer near results: the country's stations join
  genreFew: 6, // fewer genre results in the country: asked again worldwide
  findMin: 2,
  findMax: 60,
  recent: 6,
  name: 80,
  tags: 60,
};

export const ALERTS = {
  limit: 10000,
  body: 1_000_000,
  first: 20000, // after the start
  every: 30 * 60000,
  said: 30, // warning ids remembered as announced
  text: 1400,
  act: 600,
  sayFor: 6,
};

export const RADIO_LINES = {
  unreachable: "I can't reach the radio list right now. Try again in a minute.",
  none: 'No stations found. Try another word.',
  looking: 'Looking…',
  near: (town) => `Near ${town}`,
  country: 'Popular in your country',
  countryHint: 'Tell me your town in my window, and I can find stations near you.',
  everywhere: 'Popular everywhere',
  found: (text) => `"${text}"`,
  favs: '♥ Favourites',
  recent: 'Recent',
  tuning: 'tuning in…',
  broken: (name) => `${name} isn't playing right now. Try another one.`,
};

export const ALERT_LINES = {
  heads: (event, town) => `Heads up: the weather service has a ${event} for ${town}. My speaker has the details.`,
  unreachable: "I can't reach the weather service right now.",
  noTown: "Tell me your town in my window first, and I'll check for weather warnings there.",
  notUs: "Weather warnings come from the US weather service, so for now they're only for towns in the US.",
  checking: 'Checking…',
  none: (town) => `No weather warnings for ${town} right now.`,
  until: (when) => `Until ${when}`,
  whatToDo: 'What to do:',
  from: (sender) => `From ${sender}.`,
  nws: 'the National Weather Service',
  tell: 'Tell me when a serious one comes up',
  note: "These warnings are information only, from the US weather service. In an emergency, local officials and your phone's own alerts come first.",
};

/** Genres: tag, label. */
export const GENRES = [
  ['news', 'News'], ['talk', 'Talk'], ['sports', 'Sports'], ['country', 'Country'], ['pop', 'Pop'],
  ['rock', 'Rock'], ['hip hop', 'Hip hop'], ['jazz', 'Jazz'], ['classical', 'Classical'], ['chillout', 'Chill'],
  ['oldies', 'Oldies'], ['dance', 'Dance'], ['latin', 'Latin'], ['christian', 'Christian'], ['80s', '80s'],
];

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v, n) => (typeof v === 'string' ? cutChars(plain(v).replace(/\s+/g, ' ').trim(), n) : '');

/** An http(s) address as given, or '' (no other scheme reaches an audio element or an image). */
export function webAddress(v) {
  if (typeof v !== 'string' || v.length > 2000) return '';
  const s = v.trim();
  try {
    const u = new URL(s);
    return u.protocol === 'https:' || u.protocol === 'http:' ? u.href : '';
  } catch { return ''; }
}

/** A station record from the directory or the store, or null when it cannot play. */
export function cleanStation(raw) {
  if (!isRecord(raw)) return null;
  const stationuuid = typeof raw.stationuuid === 'string' ? raw.stationuuid.trim().slice(0, 80) : '';
  const url = webAddress(raw.url_resolved);
  const name = text(raw.name, RADIO.name);
  if (!stationuuid || !url || !name) return null;
  const cc = typeof raw.countrycode === 'string' && /^[A-Za-z]{2}$/.test(raw.countrycode) ? raw.countrycode.toUpperCase() : '';
  const tags = typeof raw.tags === 'string'
    ? raw.tags.split(',').map((t) => text(t, 30)).filter(Boolean).slice(0, 2).join(', ')
    : '';
  return { stationuuid, name, url_resolved: url, favicon: webAddress(raw.favicon), countrycode: cc, tags: cutChars(tags, RADIO.tags) };
}

/** The stations to show: playable ones, a repeated name (trimmed, any case) once, at most 40. */
export function stationList(raw) {
  const out = [];
  const seen = new Set();
  for (const r of Array.isArray(raw) ? raw : []) {
    const s = cleanStation(r);
    if (!s) continue;
    const key = s.name.trim().toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(s);
    if (out.length >= RADIO.shown) break;
  }
  return out;
}

/** A stored list of stations (favourites, recent). */
export function storedStations(json, max = Infinity) {
  const v = parseJson(json, null);
  return (Array.isArray(v) ? v : []).map(cleanStation).filter(Boolean).slice(0, max);
}

/** Whether a station plays music: its tags mention none of news, talk, sports, podcasts or comedy. */
export const isMusic = (s) => !!s && !/news|talk|sport|podcast|comedy/i.test(`${s.tags ?? ''}`);

/** The directory's search path with the fixed parameters. */
export function searchPath(params) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== '') q.set(k, String(v));
  q.set('hidebroken', 'true');
  q.set('order', 'clickcount');
  q.set('reverse', 'true');
  q.set('limit', String(RADIO.asked));
  return `/json/stations/search?${q}`;
}

/** The path that counts a click on a station. */
export const clickPath = (s) => `/json/url/${encodeURIComponent(s.stationuuid)}`;

/** The country of a browser language ("en-US" → "US"), or ''. */
export function regionOf(locale) {
  const m = /^[a-z]{2,3}[-_](?:[A-Za-z]{4}[-_])?([A-Za-z]{2})\b/.exec(String(locale ?? ''));
  return m ? m[1].toUpperCase() : '';
}

const failure = (line) => Object.assign(new Error(line), { line });

/**
 * The radio directory: get(path) answers the first JSON answer of the mirrors, the last mirror
 * that answered tried first, else the mirrors in random order; each try has 8 s. When all fail it
 * throws an error whose `line` is the card's failure line.
 * deps: {mirrors: [base], fetch(url, init), timers, random}.
 */
export function createDirectory({ mirrors, fetch, timers, random }) {
  const list = [...new Set((mirrors ?? []).filter((m) => typeof m === 'string' && m))];
  let last = null;

  function order() {
    const rest = list.filter((m) => m !== last);
    for (let i = rest.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      [rest[i], rest[j]] = [rest[j], rest[i]];
    }
    return last && list.includes(last) ? [last, ...rest] : rest;
  }

  async function get(path) {
    for (const base of order()) {
      const v = await getJson(`${base}${path}`, { fetch, timers, limit: RADIO.limit, cap: RADIO.body });
      if (v !== undefined) { last = base; return v; }
    }
    throw failure(RADIO_LINES.unreachable);
  }

  return { get, get last() { return last; } };
}

/**
 * One GET with a time limit and a size cap: the parsed JSON answer, or undefined on any failure
 * (no answer, a non-2xx status, too large, not JSON, late).
 */
export async function getJson(url, { fetch, timers, limit, cap, headers }) {
  const stop = typeof AbortController === 'function' ? new AbortController() : null;
  let timer = null;
  const late = new Promise((resolve) => {
    timer = timers.setTimeout(() => { stop?.abort(); resolve(undefined); }, limit);
  });
  const ask = (async () => {
    try {
      const res = await fetch(url, { method: 'GET', credentials: 'omit', cache: 'no-store', headers, signal: stop?.signal });
      if (!res?.ok) return undefined;
      const body = await readCapped(res, cap);
      if (body === null) return undefined;
      return JSON.parse(body);
    } catch { return undefined; }
  })();
  try { return await Promise.race([ask, late]); } finally { timers.clearTimeout(timer); }
}

/**
 * The searches of the card, each answering {title, hint, stations}: near(place, locale),
 * genre(tag, place, locale), find(text). `dir` is a createDirectory.
 */
export function radioSearches(dir) {
  const ask = async (params) => stationList(await dir.get(searchPath(params)));
  const merge = (a, b) => stationList([...a, ...b]);
  const countryOf = (place, locale) => (/^[A-Za-z]{2}$/.test(place?.cc ?? '') ? place.cc.toUpperCase() : regionOf(locale));

  async function near(place, locale) {
    if (place && Number.isFinite(place.lat) && Number.isFinite(place.lon)) {
      let stations = await ask({
        geo_lat: (Math.round(place.lat * 10) / 10).toFixed(1),
        geo_long: (Math.round(place.lon * 10) / 10).toFixed(1),
        geo_distance: RADIO.nearMetres,
      });
      const cc = countryOf(place, '');
      if (stations.length < RADIO.nearFew && cc) stations = merge(stations, await ask({ countrycode: cc }));
      return { title: RADIO_LINES.near(place.name), hint: '', stations };
    }
    const cc = countryOf(place, locale);
    if (cc) return { title: RADIO_LINES.country, hint: RADIO_LINES.countryHint, stations: await ask({ countrycode: cc }) };
    return { title: RADIO_LINES.everywhere, hint: '', stations: await ask({}) };
  }

  async function genre(tag, label, place, locale) {
    const cc = countryOf(place, locale);
    let stations = await ask({ tag, tagExact: 'false', countrycode: cc });
    if (cc && stations.length < RADIO.genreFew) stations = await ask({ tag, tagExact: 'false' });
    return { title: label, hint: '', stations };
  }

  async function find(typed) {
    const t = cutChars(String(typed ?? '').trim(), RADIO.findMax);
    if (t.length < RADIO.findMin) return null;
    return { title: RADIO_LINES.found(t), hint: '', stations: await ask({ name: t }) };
  }

  return { near, genre, find };
}

// ---- weather warnings ----

/** The alerts path for a town: its position to three decimals. */
export const alertsPath = (p) => `/alerts/active?point=${Number(p.lat).toFixed(3)},${Number(p.lon).toFixed(3)}`;

/** The warnings of an alerts answer (geo+json): the features whose status is "Actual", as text. */
export function cleanAlerts(json) {
  if (!isRecord(json) || !Array.isArray(json.features)) return null;
  const out = [];
  for (const f of json.features) {
    const p = isRecord(f?.properties) ? f.properties : null;
    if (!p || p.status !== 'Actual') continue;
    const id = text(p.id ?? f.id, 200);
    const event = text(p.event, 80);
    if (!id || !event) continue;
    const sev = ['Extreme', 'Severe', 'Moderate', 'Minor', 'Unknown'].includes(p.severity) ? p.severity : 'Unknown';
    const when = (v) => (typeof v === 'string' && Number.isFinite(Date.parse(v)) ? v : '');
    out.push({
      id, event, headline: text(p.headline, 300), severity: sev, ends: when(p.ends) || when(p.expires),
      area: text(p.areaDesc, 300),
      // Long texts keep their line breaks (the card shows them as they come).
      text: cutChars(plain(typeof p.description === 'string' ? p.description : '').trim(), ALERTS.text),
      act: cutChars(plain(typeof p.instruction === 'string' ? p.instruction : '').trim(), ALERTS.act),
      sender: text(p.senderName, 120),
    });
    if (out.length >= 50) break;
  }
  return out;
}

export const serious = (a) => a.severity === 'Extreme' || a.severity === 'Severe';

/** The warning to announce: the first Extreme or Severe one not announced before, or null. */
export const toAnnounce = (alerts, said) => (alerts ?? []).find((a) => serious(a) && !said.includes(a.id)) ?? null;

/** The ids announced, with one more, the last 30. */
export const saidWith = (said, id) => [...said.filter((x) => x !== id), id].slice(-ALERTS.said);
