// The weather's rules, apart from the page: MET Norway symbol codes as kinds, parts of day, the
// temperature in the person's unit, the summary and the hourly strip, what the bot wears, the chat
// question and the morning remark, and the checks that outside answers (weather, places) pass
// before anything shows them. The window in the room is weather.js.
import { cutChars, finite, plain } from '../page/helpers.js';

const MIN = 60000;
const HOUR = 3600000;

/** Every delay and limit of the weather (ms, characters). */
export const WEATHER = {
  fresh: 6 * HOUR, reuse: 30 * MIN, first: 4000, every: 5 * MIN, preview: 6000, wearSay: 1500, wearSecs: 4,
  morningSay: 2500, morningSecs: 5, pickSecs: 3.5, chatSecs: 6, field: 80, minFind: 2, body: 512 * 1024,
  places: 10, keepHours: 96, chatWords: 12,
};

export const CREDIT = 'Weather from MET Norway. Places from OpenStreetMap.';
export const KIND_NAMES = Object.freeze({
  clear: 'Clear', partly: 'Partly cloudy', cloudy: 'Cloudy', rain: 'Rain', snow: 'Snow', sleet: 'Sleet', storm: 'Thunderstorms', fog: 'Fog',
});
export const DAY_NAMES = Object.freeze({ clear: 'Sunny', partly: 'Partly sunny' });
export const WET = new Set(['rain', 'snow', 'sleet', 'storm']);
/** Regions whose language asks for °F. */
export const F_REGIONS = new Set(['US', 'LR', 'MM', 'BS', 'BZ', 'KY', 'PW', 'FM', 'MH']);

export const WX_TEXTS = {
  weatherFail: "Couldn't get the weather right now.",
  placeFail: "Couldn't look that up right now.",
  noPlace: "Tap my window and tell me your town, and I'll keep an eye on the sky for you.",
  cannot: "I can't see the weather right now. Try again in a bit.",
  picked: (name) => [`${name}! Now I can see your sky.`, `Got it, ${name}. Look out my window.`],
  morning: ['Morning! ', 'Good morning. ', 'Look outside: '],
  jacket: [' Maybe take a jacket.', ' Stay dry out there.'],
  wear: {
    'wear-rain': ['Rain out there. Hat and umbrella on.', "It's raining, so I'm ready."],
    'wear-snow': ['Snow day! Hat and scarf on.', 'Brr. Bundling up.'],
    'wear-sun': ['Sunny out. Hat and shades on.', 'Hot one today. Shades on.'],
  },
  where: 'Where are you?',
  change: 'Change your town',
  tell: (bot) => `Tell ${bot} your town, and the window shows your real weather and what today brings.`,
  field: 'Your town or city',
  find: 'Find',
  none: 'No town by that name. Try another spelling, or a bigger town nearby.',
  privacy: (site) => `Only your town goes to ${site}, to get the weather there. Never who you are.`,
  back: 'Back',
  done: 'Done',
  today: (name) => `Today in ${name}`,
  getting: 'Getting the weather...',
  changeTown: 'Change town',
  showC: 'Show °C',
  showF: 'Show °F',
  frame: ' Change the frame under Looks, Room.',
  window: (name, summary) => `Out my window in ${name}: ${summary}`,
  chat: (name, summary) => `In ${name}: ${summary}`,
};

const QUESTION = /\b(weather|forecast|temperature|umbrella|(rain|snow)(ing)?\b.{0,12}\b(today|later|tonight|outside)|(cold|hot|warm) (out|outside))\b/i;
const ICONS = { clear: '☀', partly: '⛅', cloudy: '☁', rain: '🌧', snow: '❄', sleet: '🌨', storm: '⛈', fog: '🌫' };
const SYMBOL = /^[a-z_]{1,40}$/;
const TIME_MAX = 100_000_000_000_000;

// ---- kinds, parts of day and texts ----

/** The kind of a MET Norway symbol code. */
export function kindOf(symbol) {
  const s = String(symbol ?? '').replace(/_(day|night|polartwilight)$/, '');
  if (s.includes('thunder')) return 'storm';
  if (s.includes('sleet')) return 'sleet';
  if (s.includes('snow')) return 'snow';
  if (s.includes('rain')) return 'rain';
  if (s === 'fog') return 'fog';
  if (s === 'cloudy') return 'cloudy';
  if (s === 'fair' || s === 'partlycloudy') return 'partly';
  return 'clear';
}

/** Day, dusk or night: by the code's ending, else by the local hour. */
export function partOf(symbol, hour) {
  const s = String(symbol ?? '');
  if (s.endsWith('_night')) return 'night';
  if (s.endsWith('_polartwilight')) return 'dusk';
  if (hour >= 21 || hour < 6) return 'night';
  if (hour < 8 || hour >= 18) return 'dusk';
  return 'day';
}

/** °C as the display text in the unit ("f": °F), rounded, with "°"; no value gives "". */
export function degText(c, unit) {
  if (typeof c !== 'number' || !Number.isFinite(c)) return '';
  const v = unit === 'f' ? (c * 9) / 5 + 32 : c;
  // -0.4 rounds to -0: shown as 0.
  return `${Math.round(v) || 0}°`;
}

/** The unit by the region of the language (maximised): °F for the regions that use it. */
export function defaultUnit(locale) {
  try {
    const tag = locale ?? new Intl.DateTimeFormat().resolvedOptions().locale;
    return F_REGIONS.has(new Intl.Locale(tag).maximize().region) ? 'f' : 'c';
  } catch { return 'c'; }
}

/** The local hour alone, lower case, plain spaces: "3 pm" (en-US), "15" (en-GB). */
export function hourText(ms, locale) {
  let s;
  try { s = new Date(ms).toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' }); } catch {
    s = new Date(ms).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  }
  // Newer ICU puts a narrow no-break space before "PM".
  return s.replace(':00', '').replace(/[\s\u00a0\u202f]+/g, ' ').trim().toLowerCase();
}

/** The town the time zone suggests: its last part, when it reads like a town. */
export function guessTown(zone) {
  if (typeof zone !== 'string' || /^(UTC|GMT|Etc)/.test(zone)) return '';
  const last = zone.split('/').pop().replace(/_/g, ' ');
  return /^[\p{L} .'-]{3,30}$/u.test(last) ? last : '';
}

/** A weather question of at most 12 words. */
export function isWeatherQuestion(text) {
  const t = String(text ?? '').trim();
  if (!t || t.split(/\s+/).length > WEATHER.chatWords) return false;
  return QUESTION.test(t);
}

// ---- outside answers, checked ----

/** Outside text as one plain line of at most n characters ('' for anything else). */
export const cleanText = (v, n) => (typeof v === 'string' ? cutChars(plain(v).replace(/[\r\n\t]+/g, ' ').trim(), n) : '');

function cleanHour(e) {
  if (!e || typeof e !== 'object' || Array.isArray(e)) return null;
  const t = finite(e.t);
  const temp = finite(e.temp);
  const rain = e.rain === undefined ? 0 : finite(e.rain);
  if (t === null || Math.abs(t) > TIME_MAX || temp === null || rain === null || rain < 0) return null;
  if (typeof e.sym !== 'string' || !SYMBOL.test(e.sym)) return null;
  return { t, sym: e.sym, temp, rain };
}

/** A weather answer as the page keeps it ({hours, now, today}), or null when it holds no usable hour. */
export function cleanWeather(raw) {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const hours = (Array.isArray(raw.hours) ? raw.hours.slice(0, 1000) : []).map(cleanHour).filter(Boolean).sort((a, b) => a.t - b.t);
  const now = cleanHour(raw.now);
  const hi = finite(raw.today?.hi);
  const lo = finite(raw.today?.lo);
  if (!hours.length && !now) return null;
  return { hours, now, today: hi !== null && lo !== null ? { hi, lo } : null };
}

/** The kept last weather: a clean answer with finite got, lat and lon, or null. */
export function readLast(raw) {
  const w = cleanWeather(raw);
  const got = finite(raw?.got);
  const lat = finite(raw?.lat);
  const lon = finite(raw?.lon);
  if (!w || got === null || lat === null || lon === null) return null;
  return { ...w, got, lat, lon };
}

/** A place record, or null: a name and finite coordinates on the globe. */
export function cleanPlace(raw) {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const name = cleanText(raw.name, WEATHER.field);
  const lat = finite(raw.lat);
  const lon = finite(raw.lon);
  if (!name || lat === null || lon === null || Math.abs(lat) > 90 || Math.abs(lon) > 180) return null;
  return { name, area: cleanText(raw.area, 80), country: cleanText(raw.country, 80), cc: cleanText(raw.cc, 3), lat, lon };
}

export const samePlace = (a, b) => !!a && !!b && a.lat === b.lat && a.lon === b.lon;
/** Fresh for 6 hours (an answer from the future, after the clock went back, is not). */
export const isFresh = (w, now) => !!w && now - w.got < WEATHER.fresh && w.got - now < MIN;

/** The entry for now: the last one not in the future, else the first, else `now`. */
export function currentEntry(w, now) {
  if (!w) return null;
  let cur = null;
  for (const e of w.hours) if (e.t <= now) cur = e;
  return cur ?? w.hours[0] ?? w.now ?? null;
}

export const localHour = (ms) => new Date(ms).getHours();

/** The summary's sentences without their full stops: headline, what comes, high and low. */
export function summaryParts(w, now, { unit = 'c', locale } = {}) {
  const cur = currentEntry(w, now);
  if (!cur) return null;
  const kind = kindOf(cur.sym);
  const part = partOf(cur.sym, localHour(now));
  const name = (part === 'day' && DAY_NAMES[kind]) || KIND_NAMES[kind];
  const next = w.hours.filter((e) => e.t > now).slice(0, 12);
  let coming = '';
  if (WET.has(kind)) {
    const dry = next.find((e) => !WET.has(kindOf(e.sym)) && e.rain < 0.1);
    if (dry) coming = `Drying up around ${hourText(dry.t, locale)}`;
  } else {
    const wet = next.find((e) => e.rain >= 0.2 || WET.has(kindOf(e.sym)));
    if (wet) {
      const k = kindOf(wet.sym);
      coming = `${WET.has(k) ? KIND_NAMES[k] : 'Rain'} around ${hourText(wet.t, locale)}`;
    }
  }
  const hilo = w.today ? `High ${degText(w.today.hi, unit)}, low ${degText(w.today.lo, unit)}` : '';
  return { name, head: `${name} and ${degText(cur.temp, unit)}`, coming, hilo };
}

/** The short ("Sunny. Rain around 3 pm.") or long summary, or "". */
export function summaryOf(w, now, { unit = 'c', locale, short = false } = {}) {
  const p = summaryParts(w, now, { unit, locale });
  if (!p) return '';
  const coming = p.coming ? ` ${p.coming}.` : '';
  if (short) return `${p.name}.${coming}`;
  return `${p.head}.${coming}${p.hilo ? ` ${p.hilo}.` : ''}`;
}

/** The hourly strip: the first 12 entries later than an hour ago. */
export function hoursOf(w, now, { unit = 'c', locale } = {}) {
  if (!w) return [];
  return w.hours.filter((e) => e.t > now - HOUR).slice(0, 12).map((e, i) => {
    const kind = kindOf(e.sym);
    const part = partOf(e.sym, localHour(e.t));
    return {
      at: i === 0 ? 'Now' : hourText(e.t, locale), kind, part, icon: kind === 'clear' && part === 'night' ? '☾' : ICONS[kind],
      temp: degText(e.temp, unit), wet: e.rain >= 0.2,
    };
  });
}

/** The outfit a view asks for: "wear-rain", "wear-snow", "wear-sun" or null. */
export function outfitOf(view) {
  if (!view) return null;
  if (view.kind === 'rain' || view.kind === 'storm' || view.kind === 'sleet') return 'wear-rain';
  if (view.kind === 'snow' || view.c <= 1) return 'wear-snow';
  if ((view.kind === 'clear' || view.kind === 'partly') && view.part === 'day' && view.c >= 24) return 'wear-sun';
  return null;
}

/** The morning remark from the summary's parts: a greeting and its first two sentences. */
export function morningLine(parts, random) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  const two = [parts.head, parts.coming, parts.hilo].filter(Boolean).slice(0, 2).join('. ');
  let line = `${pick(WX_TEXTS.morning)}${two}.`;
  if (/Rain|Thunder|Snow|Sleet/.test(two)) line += pick(WX_TEXTS.jacket);
  return line;
}
