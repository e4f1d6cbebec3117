// The Music card and its player: sleep sounds made in the page (sounds.js), internet radio found
// through the public radio directory (radio.js), favourites and recent stations, a sleep timer and
// US weather warnings for the person's town. While a music station plays the bot dances along
// (radio-dance.js).
//
// createMusic(ctx, {audio}) sets ctx.music = {open({done}), play(text), playLast(), playStation(st),
// stop(), sleep(minutes), setVolume(v), volume(), on(), playing(), title(), music(), station(),
// tuning(), alerts(), checkAlerts()} and ctx.radioDance; it provides the ring's "music" slot and
// the launcher word "music". audio() makes the radio's audio element (the page's by default).
// Store keys: musicMix, musicVol, musicLast, musicTab, radioFavs, radioRecent, wxAlertSaid,
// wxAlertsTell; it reads wxPlace. It looks up, when called: cards, menus, provideFeature, botSay,
// room (render), fetch, radioMirrors, alertsBase, locale, win (AudioContext), doc, store, clock,
// timers, random.
import { clamp, parseJson, textMakers } from '../page/helpers.js';
import { cleanPlace } from '../room/weather-rules.js';
import { SOUNDS, SOUND_IDS, createSounds, soundOf, SYNTH } from './sounds.js';
import {
  ALERTS, ALERT_LINES, GENRES, RADIO, RADIO_LINES, alertsPath, cleanAlerts, cleanStation, clickPath, createDirectory,
  getJson, isMusic, radioSearches, saidWith, serious, storedStations, toAnnounce,
} from './radio.js';
import { createRadioDance } from './radio-dance.js';

export const SLEEP = { choices: [15, 30, 60, 90], tc: 5, steps: 20, stepMs: 1000, after: 20000 };

export const MUSIC_LINES = {
  title: 'Music',
  tabs: { sounds: 'Sounds', radio: 'Radio', warn: 'Weather', sleep: 'Sleep' },
  mix: 'Tap a few to mix them.',
  lastTime: 'last time',
  find: 'Find a station',
  findGo: 'Find',
  nearChip: 'Near you',
  favOn: 'Remove from favourites',
  favOff: 'Keep as a favourite',
  source: 'Stations come from the public Radio Browser directory.',
  sourceTown: 'Only your town, rounded, is sent to it.',
  sleepIdle: 'Pick a time and everything fades out by itself.',
  sleepFading: (n) => `Fading out in ${n} min.`,
  off: 'Off',
  done: 'Done',
  sleepSet: 'Sleep timer set. Sweet dreams.',
};

/** What the sleep timer says when set. */
export function sleepLine(n) {
  if (n < 60) return `Okay. Off in ${n} minutes.`;
  const h = n / 60;
  return `Okay. Off in ${h} hour${h === 1 ? '' : 's'}.`;
}

/** A sleep chip's label: "15 min", "1 hr", "1.5 hrs". */
export function sleepChip(n) {
  if (n < 60) return `${n} min`;
  const h = n / 60;
  return `${h} ${h > 1 ? 'hrs' : 'hr'}`;
}

const readJson = (v, fallback) => parseJson(v, fallback) ?? fallback;

/** The stored mix: {sound id: level 0..1}. */
export function readMix(json) {
  const v = readJson(json, {});
  const out = {};
  if (v && typeof v === 'object' && !Array.isArray(v)) {
    for (const id of SOUND_IDS) if (Number.isFinite(v[id])) out[id] = clamp(v[id], 0, 1);
  }
  return out;
}

/** The stored last played: {kind: "sound", ids} or {kind: "radio", st}; rain by default. */
export function readLast(json) {
  const v = readJson(json, null);
  if (v?.kind === 'radio') { const st = cleanStation(v.st); if (st) return { kind: 'radio', st }; }
  if (v?.kind === 'sound' && Array.isArray(v.ids)) {
    const ids = v.ids.filter((id) => SOUND_IDS.includes(id));
    if (ids.length) return { kind: 'sound', ids };
  }
  return { kind: 'sound', ids: ['rain'] };
}

/** The sound a text names (its name or its id as a word), or null. */
export function soundNamed(text) {
  const t = String(text ?? '').toLowerCase();
  for (const s of SOUNDS) {
    if (t.includes(s.name.toLowerCase()) || new RegExp(`\\b${s.id}\\b`).test(t)) return s.id;
  }
  if (/\bthunder/.test(t)) return 'storm';
  return null;
}

const TABS = ['sounds', 'radio', 'warn', 'sleep'];
const WEEKDAY = { weekday: 'long', hour: 'numeric', minute: '2-digit' };

export function createMusic(ctx, { audio } = {}) {
  const store = ctx.store;
  const timers = ctx.timers;
  const now = () => ctx.clock.now();
  const say = (line, secs, opts) => (ctx.botSay ?? ctx.say)?.(line, secs, opts);
  const fetcher = () => ctx.fetch ?? ((...a) => ctx.win.fetch(...a));
  const makeAudio = audio ?? (() => ctx.doc.createElement('audio'));
  const sounds = createSounds({ AudioContext: ctx.win?.AudioContext ?? ctx.win?.webkitAudioContext, random: () => ctx.random(), timers });
  const dir = createDirectory({ mirrors: ctx.radioMirrors ?? [], fetch: (...a) => fetcher()(...a), timers, random: () => ctx.random() });
  const searches = radioSearches(dir);

  let vol = (() => { const v = Number.parseFloat(store.get('musicVol')); return Number.isFinite(v) ? clamp(v, 0, 1) : 0.7; })();
  let radio = null; // {st, el, loading}
  let stationError = '';
  let sleepAt = null; // ms when the sleep timer runs out
  let sleepTimers = [];
  let card = null;
  let list = null; // {title, hint, stations, error, looking, key}
  let listKey = null;
  let alertState = { alerts: null, checking: false, error: '' };

  const place = () => cleanPlace(readJson(store.get('wxPlace'), null));
  const favs = () => storedStations(store.get('radioFavs'));
  const recent = () => storedStations(store.get('radioRecent'), RADIO.recent);
  const mix = () => readMix(store.get('musicMix'));
  const isFav = (st) => favs().some((f) => f.stationuuid === st.stationuuid);

  function changed() {
    try { ctx.room?.render?.(); } catch (e) { ctx.win?.console?.error?.(e); }
    redraw();
  }

  // ---- the player ----

  const playingSounds = () => sounds.playing();
  const on = () => !!radio || playingSounds().length > 0;

  function remember(last) { store.set('musicLast', JSON.stringify(last)); }

  function stopRadio() {
    const r = radio;
    radio = null;
    if (!r) return;
    try { r.el.pause?.(); r.el.removeAttribute?.('src'); r.el.load?.(); } catch { /* already gone */ }
  }

  function startSound(id) {
    if (!soundOf(id)) return false;
    stopRadio();
    stationError = '';
    if (!sounds.start(id, mix()[id] ?? SYNTH.level)) return false;
    sounds.volume(vol);
    remember({ kind: 'sound', ids: playingSounds() });
    changed();
    return true;
  }

  function stopSound(id) {
    sounds.stop(id);
    if (playingSounds().length) remember({ kind: 'sound', ids: playingSounds() });
    changed();
  }

  function setLevel(id, v) {
    const m = mix();
    m[id] = clamp(Math.round(v * 20) / 20, 0, 1);
    store.set('musicMix', JSON.stringify(m));
    sounds.level(id, m[id]);
  }

  function playStation(raw) {
    const st = cleanStation(raw);
    if (!st) return false;
    sounds.stopAll();
    stopRadio();
    stationError = '';
    const el = makeAudio();
    const r = { st, el, loading: true };
    radio = r;
    el.crossOrigin = 'anonymous';
    el.preload = 'none';
    el.volume = vol;
    el.addEventListener?.('playing', () => { if (radio === r) { r.loading = false; changed(); } });
    el.addEventListener?.('error', () => broke(r));
    el.src = st.url_resolved;
    Promise.resolve().then(() => el.play?.()).catch(() => broke(r));
    const rest = recent().filter((s) => s.stationuuid !== st.stationuuid);
    store.set('radioRecent', JSON.stringify([st, ...rest].slice(0, RADIO.recent)));
    remember({ kind: 'radio', st });
    // The directory counts the click; a failed count changes nothing here.
    dir.get(clickPath(st)).catch(() => {});
    changed();
    return true;
  }

  function broke(r) {
    if (radio !== r) return;
    stopRadio();
    stationError = RADIO_LINES.broken(r.st.name);
    say(stationError, 4, { asked: true });
    changed();
  }

  function playLast() {
    const last = readLast(store.get('musicLast'));
    if (last.kind === 'radio') return playStation(last.st);
    stopRadio();
    for (const id of last.ids) if (!playingSounds().includes(id)) sounds.start(id, mix()[id] ?? SYNTH.level);
    sounds.volume(vol);
    changed();
    return true;
  }

  function stop() {
    stopRadio();
    sounds.stopAll();
    changed();
  }

  /** Plays what a text asks: a sound it names, the radio (a favourite, else a recent station), else the last played. */
  function play(text) {
    const id = soundNamed(text);
    if (id) return startSound(id);
    if (/\b(radio|station)\b/i.test(String(text ?? ''))) {
      const st = favs()[0] ?? recent()[0];
      if (st) return playStation(st);
    }
    return playLast();
  }

  function setVolume(v) {
    const n = Number(v);
    if (!Number.isFinite(n)) return;
    vol = clamp(n, 0, 1);
    store.set('musicVol', String(vol));
    sounds.volume(vol);
    if (radio) radio.el.volume = vol;
    try { ctx.room?.render?.(); } catch { /* the room redraws later */ }
  }

  function title() {
    if (radio) return radio.st.name;
    return playingSounds().map((id) => soundOf(id).name).join(' + ');
  }

  // ---- the sleep timer ----

  function clearSleep() {
    for (const t of sleepTimers) timers.clearTimeout(t);
    sleepTimers = [];
    sleepAt = null;
  }

  function sleep(minutes) {
    clearSleep();
    const n = Number(minutes);
    if (!SLEEP.choices.includes(n)) { changed(); return; }
    sleepAt = now() + n * 60000;
    sleepTimers.push(timers.setTimeout(fadeAway, n * 60000));
    say(ctx.random() < 0.5 ? sleepLine(n) : MUSIC_LINES.sleepSet, 2.5, { asked: true });
    changed();
  }

  function fadeAway() {
    sleepTimers = [];
    sounds.fadeOut(SLEEP.tc);
    const r = radio;
    const from = r ? r.el.volume : 0;
    for (let i = 1; i <= SLEEP.steps; i++) {
      sleepTimers.push(timers.setTimeout(() => {
        if (radio === r && r) r.el.volume = clamp(from * (1 - i / SLEEP.steps), 0, 1);
      }, i * SLEEP.stepMs));
    }
    sleepTimers.push(timers.setTimeout(() => {
      sleepTimers = [];
      sleepAt = null;
      stop();
      sounds.restore();
      changed();
    }, SLEEP.steps * SLEEP.stepMs + SLEEP.after));
  }

  const sleepLeft = () => (sleepAt === null ? null : Math.max(0, Math.ceil((sleepAt - now()) / 60000)));

  // ---- weather warnings ----

  const tells = () => store.get('wxAlertsTell') !== 'no';
  const usTown = () => { const p = place(); return p && p.cc.toUpperCase() === 'US' ? p : null; };

  async function checkAlerts() {
    const p = usTown();
    if (!p) { alertState = { alerts: null, checking: false, error: '' }; redraw(); return null; }
    if (alertState.checking) return alertState.alerts;
    alertState = { ...alertState, checking: true };
    redraw();
    const base = String(ctx.alertsBase ?? '');
    const got = base
      ? await getJson(base + alertsPath(p), {
        fetch: (...a) => fetcher()(...a), timers, limit: ALERTS.limit, cap: ALERTS.body, headers: { Accept: 'application/geo+json' },
      })
      : undefined;
    const alerts = got === undefined ? null : cleanAlerts(got);
    if (!alerts) {
      alertState = { alerts: alertState.alerts, checking: false, error: ALERT_LINES.unreachable };
      redraw();
      return null;
    }
    alertState = { alerts, checking: false, error: '' };
    if (tells()) {
      const said = readJson(store.get('wxAlertSaid'), []);
      const list = Array.isArray(said) ? said.filter((x) => typeof x === 'string') : [];
      const a = toAnnounce(alerts, list);
      if (a) {
        store.set('wxAlertSaid', JSON.stringify(saidWith(list, a.id)));
        say(ALERT_LINES.heads(a.event, p.name), ALERTS.sayFor);
      }
    }
    redraw();
    return alerts;
  }

  // ---- the card ----

  const tab = () => (TABS.includes(store.get('musicTab')) ? store.get('musicTab') : 'sounds');
  const ours = () => !!card && ctx.cards?.node === card;
  function redraw() { if (ours()) draw(); }

  let done = null;
  function open({ done: after } = {}) {
    done = typeof after === 'function' ? after : null;
    card = ctx.cards?.openCard?.('music');
    if (!card) return null;
    draw();
    if (tab() === 'warn') checkAlerts().catch(() => {});
    if (tab() === 'radio' && !list) loadList('near');
    return card;
  }

  function close() {
    ctx.cards.closeCard();
    const after = done;
    done = null;
    after?.();
  }

  function draw() {
    const node = card;
    const { el, button } = textMakers(ctx);
    node.replaceChildren();
    node.append(el('h3', '', MUSIC_LINES.title));
    node.append(nowPanel(el, button));
    const tabs = el('div', 'mu-tabs');
    for (const t of TABS) {
      const b = button(`mu-tab${tab() === t ? ' on' : ''}`, MUSIC_LINES.tabs[t]);
      b.dataset.tab = t;
      const n = t === 'warn' ? (alertState.alerts?.length ?? 0) : 0;
      if (n) b.append(el('i', '', String(n)));
      b.addEventListener('click', () => {
        store.set('musicTab', t);
        if (t === 'radio' && !list) loadList('near');
        if (t === 'warn') checkAlerts().catch(() => {});
        draw();
      });
      tabs.append(b);
    }
    node.append(tabs);
    const body = el('div', `mu-body mu-${tab()}`);
    ({ sounds: soundsTab, radio: radioTab, warn: warnTab, sleep: sleepTab })[tab()](body, el, button);
    node.append(body);
    const row = el('div', 'row');
    const d = button('no', MUSIC_LINES.done);
    d.addEventListener('click', close);
    row.append(d);
    node.append(row);
    ctx.cards.addClose?.();
  }

  function nowPanel(el, button) {
    const p = el('div', 'mu-now');
    const big = button(`mu-big${on() ? ' on' : ''}`);
    big.setAttribute('aria-label', on() ? 'Stop' : 'Play');
    big.append(ctx.svg ? ctx.svg(on() ? 'M7 7h10v10H7z' : 'play') : '');
    big.addEventListener('click', () => { if (on()) stop(); else playLast(); });
    const what = el('div', 'mu-what');
    if (radio) {
      what.append(el('b', '', radio.st.name));
      if (radio.loading) what.append(el('small', '', RADIO_LINES.tuning));
    } else if (playingSounds().length) {
      what.append(el('b', '', title()));
    } else {
      const last = readLast(store.get('musicLast'));
      what.append(el('b', '', last.kind === 'radio' ? last.st.name : last.ids.map((id) => soundOf(id).name).join(' + ')));
      what.append(el('small', '', stationError || MUSIC_LINES.lastTime));
    }
    const slider = el('input', 'mu-vol');
    Object.assign(slider, { type: 'range', min: '0', max: '1', step: '0.05', value: String(vol) });
    slider.setAttribute('aria-label', 'Volume');
    slider.addEventListener('input', () => setVolume(slider.value));
    p.append(big, what, slider);
    const left = sleepLeft();
    if (left !== null) p.append(el('span', 'mu-zz', `${left}m`));
    return p;
  }

  function soundsTab(body, el, button) {
    const grid = el('div', 'snd-grid');
    const lit = playingSounds();
    for (const s of SOUNDS) {
      const b = button(`snd${lit.includes(s.id) ? ' on' : ''}`);
      b.dataset.id = s.id;
      b.append(el('span', 'ic', s.icon), el('span', 'nm', s.name));
      b.addEventListener('click', () => { if (playingSounds().includes(s.id)) stopSound(s.id); else startSound(s.id); });
      grid.append(b);
    }
    body.append(grid);
    const m = mix();
    for (const id of lit) {
      const row = el('label', 'snd-mix');
      const r = el('input');
      Object.assign(r, { type: 'range', min: '0', max: '1', step: '0.05', value: String(m[id] ?? SYNTH.level) });
      r.addEventListener('input', () => setLevel(id, Number(r.value)));
      row.append(el('span', '', soundOf(id).name), r);
      body.append(row);
    }
    body.append(el('p', 'hint', MUSIC_LINES.mix));
  }

  async function loadList(key, arg) {
    listKey = key;
    list = { looking: true, stations: [], title: '', hint: '', error: '', key };
    redraw();
    let got = null;
    try {
      if (key === 'near') got = await searches.near(place(), ctx.locale);
      else if (key === 'find') got = await searches.find(arg);
      else got = await searches.genre(key, GENRES.find(([t]) => t === key)?.[1] ?? key, place(), ctx.locale);
      if (!got) { list = null; redraw(); return; }
    } catch (e) {
      if (listKey !== key) return;
      list = { looking: false, stations: [], title: '', hint: '', error: e?.line ?? RADIO_LINES.unreachable, key };
      redraw();
      return;
    }
    if (listKey !== key) return;
    list = { ...got, looking: false, error: '', key };
    redraw();
  }

  function showStored(key) {
    listKey = key;
    list = { looking: false, error: '', hint: '', key, title: key === 'favs' ? RADIO_LINES.favs : RADIO_LINES.recent, stations: key === 'favs' ? favs() : recent() };
    redraw();
  }

  function radioTab(body, el, button) {
    const find = el('form', 'rd-find');
    const input = el('input');
    Object.assign(input, { type: 'search', maxLength: RADIO.findMax, placeholder: MUSIC_LINES.find });
    const go = button('', MUSIC_LINES.findGo);
    go.type = 'submit';
    find.append(input, go);
    find.addEventListener('submit', (e) => { e.preventDefault(); if (input.value.trim().length >= RADIO.findMin) loadList('find', input.value); });
    body.append(find);
    const kinds = el('div', 'rd-kinds chips');
    const chip = (key, label, run) => {
      const b = button(`chip${list?.key === key ? ' on' : ''}`, label);
      b.dataset.key = key;
      b.addEventListener('click', run);
      kinds.append(b);
    };
    chip('near', MUSIC_LINES.nearChip, () => loadList('near'));
    if (favs().length) chip('favs', RADIO_LINES.favs, () => showStored('favs'));
    if (recent().length) chip('recent', RADIO_LINES.recent, () => showStored('recent'));
    for (const [tag, label] of GENRES) chip(tag, label, () => loadList(tag));
    body.append(kinds);
    if (list?.title) body.append(el('h4', 'rd-title', list.title));
    if (list?.looking) body.append(el('p', 'hint', RADIO_LINES.looking));
    else if (list?.error) body.append(el('p', 'hint err', list.error));
    else if (list && !list.stations.length) body.append(el('p', 'hint', RADIO_LINES.none));
    const rows = el('div', 'rd-list');
    for (const st of list?.stations ?? []) rows.append(stationRow(st, el, button));
    body.append(rows);
    if (list?.hint) body.append(el('p', 'hint', list.hint));
    body.append(el('p', 'note', place() ? `${MUSIC_LINES.source} ${MUSIC_LINES.sourceTown}` : MUSIC_LINES.source));
  }

  function stationRow(st, el, button) {
    const row = el('div', `st${radio?.st.stationuuid === st.stationuuid ? ' on' : ''}`);
    const b = button('st-play');
    const logo = el('img');
    logo.alt = '';
    if (st.favicon) logo.src = st.favicon;
    logo.referrerPolicy = 'no-referrer';
    logo.addEventListener?.('error', () => logo.remove());
    const state = radio?.st.stationuuid === st.stationuuid ? (radio.loading ? RADIO_LINES.tuning : '▶') : '';
    const words = el('span', 'st-words');
    words.append(el('b', '', st.name), el('small', '', [state, st.tags].filter(Boolean).join(' · ')));
    b.append(logo, words);
    b.addEventListener('click', () => playStation(st));
    const fav = isFav(st);
    const heart = button('st-fav', fav ? '♥' : '♡');
    heart.title = fav ? MUSIC_LINES.favOn : MUSIC_LINES.favOff;
    heart.setAttribute('aria-label', heart.title);
    heart.addEventListener('click', () => {
      const now = favs().filter((f) => f.stationuuid !== st.stationuuid);
      store.set('radioFavs', JSON.stringify(isFav(st) ? now : [st, ...now]));
      redraw();
    });
    row.append(b, heart);
    return row;
  }

  function warnTab(body, el) {
    const p = place();
    if (!p) { body.append(el('p', 'hint', ALERT_LINES.noTown)); return; }
    if (p.cc.toUpperCase() !== 'US') { body.append(el('p', 'hint', ALERT_LINES.notUs)); return; }
    if (alertState.checking && !alertState.alerts) body.append(el('p', 'hint', ALERT_LINES.checking));
    else if (alertState.error) body.append(el('p', 'hint err', alertState.error));
    const alerts = alertState.alerts ?? [];
    if (alertState.alerts && !alerts.length) body.append(el('p', 'hint', ALERT_LINES.none(p.name)));
    for (const a of alerts) {
      const d = el('details', `wx-alert${serious(a) ? ' big' : ''}`);
      const s = el('summary');
      s.append(el('b', '', a.event));
      const ends = Date.parse(a.ends);
      if (Number.isFinite(ends)) {
        let when = '';
        try { when = new Date(ends).toLocaleString(ctx.locale, WEEKDAY); } catch { when = new Date(ends).toLocaleString(); }
        s.append(el('small', '', ALERT_LINES.until(when)));
      }
      d.append(s);
      if (a.headline) d.append(el('p', '', a.headline));
      if (a.text) d.append(el('p', 'pre', a.text));
      if (a.act) d.append(el('p', 'pre', `${ALERT_LINES.whatToDo} ${a.act}`));
      d.append(el('p', 'note', ALERT_LINES.from(a.sender || ALERT_LINES.nws)));
      body.append(d);
    }
    const label = el('label', 'check');
    const box = el('input');
    box.type = 'checkbox';
    box.checked = tells();
    box.addEventListener('change', () => store.set('wxAlertsTell', box.checked ? 'yes' : 'no'));
    label.append(box, el('span', '', ALERT_LINES.tell));
    body.append(label, el('p', 'note', ALERT_LINES.note));
  }

  function sleepTab(body, el, button) {
    const chips = el('div', 'chips');
    for (const n of SLEEP.choices) {
      const b = button('chip', sleepChip(n));
      b.dataset.min = String(n);
      b.addEventListener('click', () => sleep(n));
      chips.append(b);
    }
    const off = button(`chip${sleepAt === null ? ' on' : ''}`, MUSIC_LINES.off);
    off.addEventListener('click', () => sleep(0));
    chips.append(off);
    body.append(chips);
    const left = sleepLeft();
    body.append(el('p', 'hint', left === null ? MUSIC_LINES.sleepIdle : MUSIC_LINES.sleepFading(left)));
  }

  // ---- the page's side ----

  const api = {
    open, play, playLast, playStation, stop, sleep, setVolume,
    volume: () => vol,
    on, playing: on,
    title,
    music: () => !!radio && isMusic(radio.st),
    station: () => radio?.st ?? null,
    tuning: () => !!radio?.loading,
    error: () => stationError,
    sleepLeft,
    alerts: () => alertState.alerts ?? [],
    alertsError: () => alertState.error,
    checkAlerts,
  };
  ctx.music = api;
  createRadioDance(ctx, { music: api });
  ctx.menus?.provideMenuItem?.('music', { run: () => open() });
  ctx.provideFeature?.('music', () => open());
  // Warnings: soon after the start, then every half hour.
  timers.setTimeout(() => {
    checkAlerts().catch(() => {});
    timers.setInterval(() => { checkAlerts().catch(() => {}); }, ALERTS.every);
  }, ALERTS.first);
  // The card's sleep minutes count down while it is open.
  timers.setInterval(() => { if (sleepAt !== null) redraw(); }, 30000);
  return api;
}
