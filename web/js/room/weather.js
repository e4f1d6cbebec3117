// The room's window and the weather where the person lives: the person tells the bot their town
// once, the page looks it up (GET /place) and fetches the weather for its coordinates (GET
// /weather) every few minutes, both plain requests on the maker's API base without the account's
// token. Only the town's name and coordinates leave the device. The same weather gives the window's
// sky, the window card, a morning remark, answers to weather questions in chat and the outfits the
// bot wears in rain, snow and heat.
//
// createWeather(ctx, room = ctx.room) sets room.weather and room.weatherWear() and provides the
// room's "window" seam (tap, own, card, art, about). room.weather is the chat's step: called with a
// chat line it answers (a promise of) whether it took it; it also carries the weather object:
//   place, unit, today (getters), setPlace(record | null), setUnit("f" | "c"), refresh(force),
//   view() → {kind, part, temp, c} | null, key(), summary(short), hours(), search(text), guess(),
//   deg(c), kindOf(symbol), onChange(fn) → stop, credit, preview(outfit key) (the looks card's 6 s
//   try-on), openCard(id)
// Store keys: wxPlace, wxLast, wxUnit, wxSaid, "wxWore:" + outfit key.
// It reads from the room, when called: rec(), isShown, render, box (free), select, actionsOf, now.
// It looks up, when called: cloud (apiBase), fetch (else win.fetch), cards, botSay, bot, looks
// (apply), botModel and cond (dressing while there is no looks card), siteBase, locale, win, doc.
// Names, areas, countries and error texts come from outside: they only ever go in as text.
import { cutChars, finite, plain } from '../page/helpers.js';
import { outfits } from './catalogue.js';
import { drawThing } from './draw.js';
import { dayOf } from './box.js';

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
// The window's drawing knows fewer skies than there are kinds.
const DRAWN = { clear: 'clear', partly: 'cloudy', cloudy: 'cloudy', rain: 'rain', snow: 'snow', sleet: 'snow', storm: 'storm', fog: 'fog' };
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

const text = (v, n) => (typeof v === 'string' ? cutChars(plain(v).replace(/[\r\n\t]+/g, ' ').trim(), n) : '');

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
  const name = text(raw.name, WEATHER.field);
  const lat = finite(raw.lat);
  const lon = finite(raw.lon);
  if (!name || lat === null || lon === null || Math.abs(lat) > 90 || Math.abs(lon) > 180) return null;
  return { name, area: text(raw.area, 80), country: text(raw.country, 80), cc: text(raw.cc, 3), lat, lon };
}

const samePlace = (a, b) => !!a && !!b && a.lat === b.lat && a.lon === b.lon;
const isFresh = (w, now) => !!w && now - w.got < WEATHER.fresh && w.got - now < MIN;

/** The entry for now: the last one not in the future, else the first, else `now`. */
export function currentEntry(w, now) {
  if (!w) return null;
  let cur = null;
  for (const e of w.hours) if (e.t <= now) cur = e;
  return cur ?? w.hours[0] ?? w.now ?? null;
}

const localHour = (ms) => new Date(ms).getHours();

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

const failure = (message) => new Error(message);

/** A response's text, or null once it runs past `cap` bytes (the rest is not read). */
async function readCapped(res, cap) {
  const reader = res.body?.getReader?.();
  if (!reader) { const t = await res.text(); return t.length > cap ? null : t; }
  const dec = new TextDecoder();
  let n = 0;
  let out = '';
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    n += value.byteLength;
    if (n > cap) { reader.cancel().catch(() => {}); return null; }
    out += dec.decode(value, { stream: true });
  }
  return out + dec.decode();
}

// ---- the weather in the room ----

export function createWeather(ctx, room = ctx.room) {
  if (!room) return null;
  const store = ctx.store;
  const timers = ctx.timers;
  const random = () => ctx.random();
  const pick = (list) => list[Math.floor(random() * list.length)];
  const now = () => ctx.clock.now();
  const say = (line, secs, opts) => (ctx.botSay ?? ctx.say)?.(line, secs, opts);
  const bot = () => String(ctx.bot?.name ?? 'Bot');
  const fetcher = () => ctx.fetch ?? ((...a) => ctx.win.fetch(...a));
  const listeners = new Set();
  const arts = new Map(); // thing id -> the element the room shows as its drawing
  let running = null; // the weather request under way
  let worn = null;
  let trying = null; // {key, until, timer}: the looks card's try-on

  // ---- stored values ----

  const readJson = (key) => { try { return JSON.parse(store.get(key) ?? ''); } catch { return null; } };
  const place = () => cleanPlace(readJson('wxPlace'));
  const unit = () => { const u = store.get('wxUnit'); return u === 'f' || u === 'c' ? u : defaultUnit(ctx.locale); };
  /** The last answer, for the place set now only (a town just changed shows nothing old). */
  const last = () => { const w = readLast(readJson('wxLast')); return w && samePlace(w, place()) ? w : null; };
  const fresh = () => { const w = last(); return isFresh(w, now()) ? w : null; };

  // ---- the outside calls ----

  async function getJson(path, failText) {
    const base = ctx.cloud?.apiBase;
    if (typeof base !== 'string' || !base) throw failure(failText);
    let res;
    try {
      res = await fetcher()(base + path, { method: 'GET', credentials: 'omit', cache: 'no-store' });
    } catch { throw failure(failText); }
    let out = null;
    try {
      const body = await readCapped(res, WEATHER.body);
      out = body === null ? null : JSON.parse(body);
    } catch { out = null; }
    if (!res.ok) throw failure(text(out?.error, 200) || failText);
    return out;
  }

  /** Fetches the weather for the place (reusing a young answer unless forced); null without a place. */
  function refresh(force = false) {
    const p = place();
    if (!p) return Promise.resolve(null);
    const kept = last();
    if (!force && kept && now() - kept.got < WEATHER.reuse && kept.got - now() < MIN) return Promise.resolve(kept);
    if (running) return running;
    running = (async () => {
      try {
        const q = `lat=${encodeURIComponent(p.lat)}&lon=${encodeURIComponent(p.lon)}`;
        const w = cleanWeather(await getJson(`/weather?${q}`, WX_TEXTS.weatherFail));
        if (!w) throw failure(WX_TEXTS.weatherFail);
        const got = now();
        // Hours long past are of no use once the answer is older than it may be.
        w.hours = w.hours.filter((e) => e.t >= got - WEATHER.fresh).slice(0, WEATHER.keepHours);
        const saved = { ...w, got, lat: p.lat, lon: p.lon };
        // The place may have changed while the answer came.
        if (!samePlace(place(), p)) return saved;
        store.set('wxLast', JSON.stringify(saved));
        tell();
        return saved;
      } finally { running = null; }
    })();
    return running;
  }

  /** Places for what the person typed (at most 10), or a failure with its text. */
  async function search(typed) {
    const q = cutChars(String(typed ?? '').trim(), WEATHER.field);
    if (q.length < WEATHER.minFind) return [];
    const out = await getJson(`/place?q=${encodeURIComponent(q)}`, WX_TEXTS.placeFail);
    if (!out || typeof out !== 'object' || !Array.isArray(out.places)) throw failure(WX_TEXTS.placeFail);
    return out.places.map(cleanPlace).filter(Boolean).slice(0, WEATHER.places);
  }

  function setPlace(record) {
    const p = cleanPlace(record);
    if (p) store.set('wxPlace', JSON.stringify(p));
    else { store.set('wxPlace', ''); store.set('wxLast', ''); }
    tell();
    if (p) refresh(true).catch(() => {});
    return p;
  }

  function setUnit(u) {
    if (u !== 'f' && u !== 'c') return;
    store.set('wxUnit', u);
    tell();
  }

  // ---- what the weather shows ----

  function view() {
    const w = fresh();
    const cur = currentEntry(w, now());
    if (!place() || !cur) return null;
    return { kind: kindOf(cur.sym), part: partOf(cur.sym, localHour(now())), temp: degText(cur.temp, unit()), c: cur.temp };
  }
  const key = () => { const v = view(); return v ? `${v.kind}:${v.part}:${v.temp}` : ''; };
  const summary = (short = false) => (place() ? summaryOf(fresh(), now(), { unit: unit(), locale: ctx.locale, short }) : '');
  const hours = () => hoursOf(fresh(), now(), { unit: unit(), locale: ctx.locale });
  const guess = () => {
    let zone = '';
    try { zone = new Intl.DateTimeFormat().resolvedOptions().timeZone; } catch { zone = ''; }
    return guessTown(zone);
  };

  // ---- the window in the room ----

  const windowId = () => {
    const it = room.rec()?.it ?? {};
    return Object.keys(it).find((id) => it[id]?.k === 'obj' && it[id].o === 'window') ?? null;
  };
  const windowShown = () => { const id = windowId(); return !!id && room.isShown(id); };
  const look = () => room.rec()?.lk?.window?.l ?? '';
  const sky = () => { const v = view(); return v ? { kind: DRAWN[v.kind], part: v.part } : null; };
  // Program-made drawing: catalogue values only.
  const drawing = () => drawThing('window', { look: look(), weather: sky() });

  function art(id) {
    let node = arts.get(id);
    if (!node) { node = ctx.el('span', 'wx-art'); arts.set(id, node); }
    node.innerHTML = drawing();
    node.dataset.wx = key();
    return node;
  }

  // ---- whenever the weather changes ----

  function onChange(fn) {
    if (typeof fn !== 'function') return () => {};
    listeners.add(fn);
    return () => listeners.delete(fn);
  }

  let shownKey = '';
  function tell() {
    shownKey = key();
    for (const [id, node] of arts) {
      if (!room.rec()?.it?.[id]) { arts.delete(id); continue; }
      node.innerHTML = drawing();
      node.dataset.wx = key();
    }
    room.render();
    redrawCard();
    for (const fn of [...listeners]) { try { fn(); } catch (e) { ctx.win?.console?.error?.(e); } }
    morning();
    checkOutfit();
  }

  const free = () => (typeof room.box?.free === 'function' ? !!room.box.free() : !!ctx.pet);
  const today = () => dayOf(now());

  function morning() {
    const h = localHour(now());
    if (h < 6 || h > 10 || !windowShown() || store.get('wxSaid') === today() || !free()) return;
    const parts = place() ? summaryParts(fresh() ?? { hours: [] }, now(), { unit: unit(), locale: ctx.locale }) : null;
    if (!parts) return;
    store.set('wxSaid', today());
    const line = morningLine(parts, random);
    timers.setTimeout(() => say(line, WEATHER.morningSecs), WEATHER.morningSay);
  }

  // ---- outfits ----

  function outfitNow() {
    if (trying && ctx.clock.mono() < trying.until) return trying.key;
    if (!windowShown() || !place()) return null;
    return outfitOf(view());
  }
  const wearOf = (k) => outfits.find((o) => o.key === k)?.wear ?? null;
  const weatherWear = () => { const w = wearOf(outfitNow()); return w ? { ...w } : null; };

  function dress() {
    try {
      if (typeof ctx.looks?.apply === 'function') ctx.looks.apply();
      else ctx.botModel?.dress?.(ctx.cond?.look?.wear ?? {}, null, weatherWear());
    } catch (e) { ctx.win?.console?.error?.(e); }
  }

  function checkOutfit() {
    const o = outfitNow();
    if (o === worn) return;
    worn = o;
    dress();
    if (!o || (trying && o === trying.key)) return;
    const k = `wxWore:${o}`;
    if (store.get(k) === today()) return;
    store.set(k, today());
    timers.setTimeout(() => { if (free()) say(pick(WX_TEXTS.wear[o]), WEATHER.wearSecs); }, WEATHER.wearSay);
  }

  /** The looks card's try-on: that outfit on the bot for 6 s. */
  function preview(outfitKey) {
    if (!wearOf(outfitKey)) return;
    if (trying?.timer != null) timers.clearTimeout(trying.timer);
    trying = { key: outfitKey, until: ctx.clock.mono() + WEATHER.preview, timer: null };
    trying.timer = timers.setTimeout(() => { trying = null; checkOutfit(); }, WEATHER.preview);
    checkOutfit();
  }

  // ---- chat ----

  /** A weather question in chat: answered here (true), or not ours (false). */
  async function chat(line) {
    if (!isWeatherQuestion(line)) return false;
    const p = place();
    if (!p) { say(WX_TEXTS.noPlace, WEATHER.chatSecs, { asked: true }); return true; }
    let s = summary(false);
    if (!s) {
      try { await refresh(true); } catch { /* said below */ }
      s = summary(false);
    }
    say(s ? WX_TEXTS.chat(p.name, s) : WX_TEXTS.cannot, WEATHER.chatSecs, { asked: true });
    return true;
  }

  // ---- the window card ----

  let card = null;
  const form = { changing: false, results: null, error: '', typed: '', busy: false };
  const ours = () => !!card && ctx.cards?.node === card;
  function redrawCard() { if (ours()) draw(card.dataset.thing || windowId()); }

  const siteName = () => {
    const raw = ctx.cloud?.siteHost ?? ctx.siteBase ?? '';
    try { return new URL(String(raw)).host || String(raw) || 'our site'; } catch { return String(raw) || 'our site'; }
  };

  function openCard(id = windowId(), { changing = false } = {}) {
    Object.assign(form, { changing, results: null, error: '', busy: false });
    const node = ctx.cards?.openCard?.('room-item');
    if (!node) return null;
    card = node;
    node.classList.add('window-card');
    if (id) node.dataset.thing = id;
    if (id && room.isShown(id) && room.selected?.() !== id) room.select?.(id);
    draw(id);
    refresh(false).catch(() => {});
    return node;
  }

  function draw(id) {
    const node = card;
    node.textContent = '';
    const el = (tag, cls, value) => { const e = ctx.el(tag, cls); if (value !== undefined) e.textContent = value; return e; };
    const button = (cls, label, run) => {
      const b = el('button', cls, label);
      b.type = 'button';
      b.addEventListener('click', () => { try { run(); } catch (e) { ctx.win?.console?.error?.(e); } });
      return b;
    };
    const p = place();
    const pic = el('div', 'wx-window');
    pic.innerHTML = drawing(); // program-made
    if (!p || form.changing) {
      node.append(el('h3', '', p ? WX_TEXTS.change : WX_TEXTS.where), pic, el('p', '', WX_TEXTS.tell(bot())));
      const find = el('form', 'wx-find');
      const field = el('input', 'wx-town');
      field.type = 'text';
      field.placeholder = WX_TEXTS.field;
      field.maxLength = WEATHER.field;
      field.value = form.typed;
      field.setAttribute('aria-label', WX_TEXTS.field);
      field.addEventListener('input', () => { form.typed = field.value; });
      const go = el('button', 'yes', WX_TEXTS.find);
      go.type = 'submit';
      go.disabled = form.busy;
      find.append(field, go);
      find.addEventListener('submit', (e) => { e.preventDefault?.(); lookUp(field.value); });
      node.append(find);
      if (form.error) node.append(el('p', 'error', form.error));
      if (Array.isArray(form.results)) {
        if (!form.results.length) node.append(el('p', 'note', WX_TEXTS.none));
        const list = el('div', 'wx-results');
        for (const r of form.results) {
          const b = button('wx-place', undefined, () => choose(r));
          const where = [r.area, r.country].filter(Boolean).join(', ');
          b.append(el('b', '', r.name));
          if (where) b.append(' ', el('span', '', where));
          list.append(b);
        }
        if (form.results.length) node.append(list);
      } else if (!p) {
        const town = guess();
        if (town) node.append(button('wx-guess', `${town}?`, () => { form.typed = town; lookUp(town); }));
      }
      node.append(el('p', 'note', WX_TEXTS.privacy(siteName())));
      const row = el('div', 'row');
      if (p) row.append(button('ghost', WX_TEXTS.back, () => { Object.assign(form, { changing: false, results: null, error: '' }); draw(id); }));
      row.append(button('no', WX_TEXTS.done, () => ctx.cards.closeCard()));
      node.append(row);
    } else {
      node.append(el('h3', '', WX_TEXTS.today(p.name)));
      const v = view();
      pic.append(el('span', 'wx-temp', v?.temp || '--'));
      const w = fresh();
      if (w?.today) pic.append(el('span', 'wx-hilo', `High ${degText(w.today.hi, unit())}, low ${degText(w.today.lo, unit())}`));
      node.append(pic);
      node.append(el('p', 'wx-summary', summary(true) || WX_TEXTS.getting));
      const strip = el('div', 'wx-hours');
      for (const h of hours()) {
        const cell = el('span', `wx-hour ${h.kind}${h.wet ? ' wet' : ''}`);
        cell.append(el('span', 'at', h.at), el('span', 'icon', h.icon), el('span', 'temp', h.temp));
        strip.append(cell);
      }
      node.append(strip);
      const row = el('div', 'row');
      row.append(
        button('ghost', WX_TEXTS.changeTown, () => { Object.assign(form, { changing: true, results: null, error: '' }); draw(id); }),
        button('ghost unit', unit() === 'f' ? WX_TEXTS.showC : WX_TEXTS.showF, () => setUnit(unit() === 'f' ? 'c' : 'f')),
        button('no', WX_TEXTS.done, () => ctx.cards.closeCard()),
      );
      node.append(row, el('p', 'note', CREDIT + WX_TEXTS.frame));
      if (id) legend(node, id, el, button);
    }
    ctx.cards.addClose?.();
  }

  function legend(node, id, el, button) {
    const acts = (room.actionsOf?.(id) ?? []).filter((a) => a.key !== 'info' && a.key !== 'own');
    if (!acts.length) return;
    const group = el('div', 'room-legend');
    group.setAttribute('role', 'group');
    group.setAttribute('aria-label', 'What you can do with it');
    group.append(el('span', 'label', 'What you can do with it'));
    for (const a of acts) {
      const b = button(`act${a.dim ? ' dim' : ''}`, a.label, () => { if (!a.dim) { a.run?.(); redrawCard(); } });
      b.title = a.caption ?? a.label;
      b.dataset.key = a.key;
      group.append(b);
    }
    node.append(group);
  }

  async function lookUp(typed) {
    const q = String(typed ?? '').trim();
    if (q.length < WEATHER.minFind || form.busy) return;
    form.busy = true;
    form.error = '';
    redrawCard();
    try {
      form.results = await search(q);
    } catch (e) {
      form.results = null;
      form.error = text(e?.message, 200) || WX_TEXTS.placeFail;
    } finally { form.busy = false; }
    redrawCard();
  }

  function choose(r) {
    Object.assign(form, { changing: false, results: null, error: '', typed: '' });
    const p = setPlace(r);
    if (p) say(pick(WX_TEXTS.picked(p.name)), WEATHER.pickSecs, { asked: true });
    redrawCard();
  }

  // ---- the room's seams ----

  const weather = (line) => chat(line);
  Object.defineProperties(weather, {
    place: { get: place, enumerable: true },
    unit: { get: unit, enumerable: true },
    today: { get: () => fresh()?.today ?? null, enumerable: true },
  });
  Object.assign(weather, {
    setPlace, setUnit, refresh, view, key, summary, hours, search, guess, preview, openCard, onChange,
    deg: (c) => degText(c, unit()), kindOf, credit: CREDIT,
  });
  room.weather = weather;
  room.weatherWear = weatherWear;
  room.provide('window', {
    tap: (id) => openCard(id),
    own: (id) => openCard(id, { changing: !!place() }),
    card: (id) => openCard(id),
    art,
    about: () => {
      const p = place();
      const s = p && windowShown() ? summary(false) : '';
      return s ? WX_TEXTS.window(p.name, s) : null;
    },
  });

  timers.setTimeout(() => {
    checkOutfit();
    refresh(false).catch(() => {});
    // Time moves the view too: an answer grows old, the evening comes.
    const moved = () => { if (key() !== shownKey) tell(); };
    timers.setInterval(() => {
      moved();
      refresh(false).catch(() => {}).finally(moved);
    }, WEATHER.every);
  }, WEATHER.first);
  return weather;
}
