// The room's window and the weather where the person lives: the person tells the bot their town
// once, the page looks it up (GET /place) and fetches the weather for its coordinates (GET
// /weather) every few minutes, both plain requests on the maker's API base without the account's
// token. Only the town's name and coordinates leave the device. The same weather gives the window's
// sky, the window card, a morning remark, answers to weather questions in chat and the outfits the
// bot wears in rain, snow and heat. The rules apart from the page (kinds, summary, outfits, the
// checks of outside answers) are weather-rules.js's.
//
// createWeather(ctx, room = ctx.room) sets room.weather and room.weatherWear() and provides the
// room's "window" seam (tap, own, card, art, about). room.weather is the chat's step: called with a
// chat line it answers (a promise of) whether it took it; it also carries the weather object:
//   place, unit, today (getters), setPlace(record | null), setUnit("f" | "c"), refresh(force),
//   view() → {kind, part, temp, c} | null, key(), summary(short), hours(), search(text), guess(),
//   deg(c), kindOf(symbol), onChange(fn) → stop, credit, preview(outfit key) (the looks card's 6 s
//   try-on), openCard(id)
// Store keys: wxPlace, wxLast, wxUnit, wxSaid, "wxWore:" + outfit key.
// It reads from the room, when called: rec(), isShown, render, box (free), select, cards (legend), now.
// It looks up, when called: cloud (apiBase), fetch (else win.fetch), cards, botSay, bot, looks
// (apply), botModel and cond (dressing while there is no looks card), siteBase, locale, win, doc.
// Names, areas, countries and error texts come from outside: they only ever go in as text.
import { cutChars, readCapped } from '../page/helpers.js';
import { outfits } from './catalogue.js';
import { drawThing } from './draw.js';
import { dayOf } from './box.js';
import {
  CREDIT, WEATHER, WX_TEXTS, cleanPlace, cleanText, cleanWeather, currentEntry, defaultUnit, degText, guessTown, hoursOf,
  isFresh, isWeatherQuestion, kindOf, localHour, morningLine, outfitOf, partOf, readLast, samePlace, summaryOf, summaryParts,
} from './weather-rules.js';

const MIN = 60000;

// The window's drawing knows fewer skies than there are kinds.
const DRAWN = { clear: 'clear', partly: 'cloudy', cloudy: 'cloudy', rain: 'rain', snow: 'snow', sleet: 'snow', storm: 'storm', fog: 'fog' };

const failure = (message) => new Error(message);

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
  let runningFor = null; // the place it is for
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
    if (!res.ok) throw failure(cleanText(out?.error, 200) || failText);
    return out;
  }

  /** Fetches the weather for the place (reusing a young answer unless forced); null without a place. */
  function refresh(force = false) {
    const p = place();
    if (!p) return Promise.resolve(null);
    const kept = last();
    if (!force && kept && now() - kept.got < WEATHER.reuse && kept.got - now() < MIN) return Promise.resolve(kept);
    // A request for a town no longer set answers nothing of use: the new town asks after it.
    if (running) return samePlace(runningFor, p) ? running : running.catch(() => {}).then(() => refresh(force));
    runningFor = p;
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
    const raw = ctx.siteBase ?? '';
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
        const cell = el('span', `wx-hour ${h.kind}${h.part === 'night' ? ' night' : ''}${h.wet ? ' wet' : ''}`);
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
      if (id) legend(node, id);
    }
    ctx.cards.addClose?.();
  }

  // The room's action legend; the card draws itself again after an action.
  const legend = (node, id) => room.cards?.legend?.(node, id, { after: redrawCard });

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
      form.error = cleanText(e?.message, 200) || WX_TEXTS.placeFail;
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
