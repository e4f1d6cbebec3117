// Live TV: free live video channels in a small window next to the room's TV, played by the
// outside video service's embedded player, and the channel picker inside the room's TV card.
//
// The player runs in its own frame only: the service's player script never runs in this page,
// which can call every native command. What the frame tells (its errors) counts only as a message
// from the service's origin and from that frame, read as data.
//
// createLiveTv(ctx) sets ctx.liveTv = {play(id), close(), step(±1), html(), wire(element, {redraw,
// openLink}), now(), rect(), last(), big()}; the room's TV card shows html() and wires it.
// Store keys: tvFavs, tvLive, tvBroken; it reads wxPlace. It looks up, when called: videoBase,
// botSay, room (the TV's drawing), ui, doc, win, store, clock, timers.
import { esc, parseJson } from '../page/helpers.js';
import { cleanPlace } from '../room/weather-rules.js';

export const LIVE = {
  w: 400, h: 265, gap: 14, right: 24, above: 120, inside: 8,
  nearKm: 250, earthKm: 6371, brokenMs: 12 * 3600e3, saySecs: 3,
};

export const LIVE_LINES = {
  head: 'Live channels',
  empty: 'Nothing here right now.',
  more: 'More free TV',
  moreNote: 'Hundreds more free channels in these apps. They open in your browser.',
  grip: 'Drag to move. Double-click for full screen',
  prev: 'Previous channel',
  next: 'Next channel',
  fav: 'Favourite',
  full: 'Full screen',
  smaller: 'Smaller',
  smallerTip: 'Smaller (Esc)',
  exit: '⤡ Exit full screen',
  off: 'Turn off',
  gone: (name) => `${name} isn't on right now. Trying the next one.`,
};

/** Category chips: key, label ("♥" and "Near you" come first when they have channels). */
export const CATS = [
  ['news', 'News'], ['music', 'Music'], ['nature', 'Animals'], ['ocean', 'Ocean'], ['space', 'Space'], ['places', 'Places'], ['cozy', 'Cozy'],
];

/** The live-TV services that open in the browser (the same addresses open_page accepts). */
export const LIVE_APPS = [
  ['Pluto TV', 'https://pluto.tv/live-tv'],
  ['Tubi', 'https://tubitv.com/live'],
  ['The Roku Channel', 'https://therokuchannel.roku.com/live-tv'],
  ['Plex', 'https://watch.plex.tv/live-tv'],
  ['Samsung TV Plus', 'https://www.samsungtvplus.com/'],
];

// The video service's ids change over time: a channel whose player reports an error is left out
// for 12 hours, and the list is configuration to refresh now and then.
const ch = (id, name, cat, src, more = {}) => Object.freeze({ id, name, cat, ...src, ...more });
export const LIVE_CHANNELS = Object.freeze([
  ch('dw', 'DW News', 'news', { c: 'UCknLrEdhRCp1aegoMqRaCZg' }, { cc: 'DE' }),
  ch('france24', 'France 24', 'news', { c: 'UCQfwfsi5VrQ8yKZ-UWmAEFg' }, { cc: 'FR' }),
  ch('aje', 'Al Jazeera English', 'news', { c: 'UCNye-wNBqNL5ZzHSJj3l8Bg' }, { cc: 'QA' }),
  ch('nhk', 'NHK World-Japan', 'news', { c: 'UCSPEjw8F2nQDtmUKPFNF7_A' }, { cc: 'JP' }),
  ch('euronews', 'Euronews', 'news', { c: 'UCSrZ3UV4jOidv8ppoVuvW9Q' }),
  ch('trt', 'TRT World', 'news', { c: 'UC7fWeaHhqgM4Ry-RMpM2YYw' }, { cc: 'TR' }),
  ch('cna', 'CNA', 'news', { c: 'UC83jt4dlz1Gjl58fzQrrKZg' }, { cc: 'SG' }),
  ch('bloomberg', 'Bloomberg', 'news', { c: 'UCIALMKvObZNtJ6AmdCLP7Lg' }, { cc: 'US' }),
  ch('cbs', 'CBS News', 'news', { c: 'UC8p1vwvWtl6T73JiExfWs1g' }, { cc: 'US' }),
  ch('nbcnow', 'NBC News NOW', 'news', { c: 'UCeY0bbntWzzVIaj2z3QigXg' }, { cc: 'US' }),
  ch('abclive', 'ABC News Live', 'news', { c: 'UCBi2mrWuNuyYy4gbM6fU18Q' }, { cc: 'US' }),
  ch('livenow', 'LiveNOW from FOX', 'news', { c: 'UCJg9wBPyKMNA5sRDnvzmkdg' }, { cc: 'US' }),
  ch('sky', 'Sky News', 'news', { c: 'UCoMdktPbSTixAyNGwb-UYkQ' }, { cc: 'GB' }),
  ch('abcau', 'ABC News Australia', 'news', { c: 'UCVgO39Bk5sMo66-6o6Spn6Q' }, { cc: 'AU' }),
  ch('foxwx', 'FOX Weather', 'news', { c: 'UC1FbPiXx59_ltnFVx7IU1jA' }, { cc: 'US' }),
  ch('fox11', 'FOX 11 Los Angeles', 'local', { c: 'UCHfF8wFnipMeDpJf8OmMxDg' }, { cc: 'US', near: [34.05, -118.24] }),
  ch('fox4', 'FOX 4 Dallas-Fort Worth', 'local', { c: 'UCJkCjPL7o9G2y6pzN5bTnOA' }, { cc: 'US', near: [32.78, -96.8] }),
  ch('fox26', 'FOX 26 Houston', 'local', { c: 'UCGDrKOGAXhWVmO8Uz5DS_NQ' }, { cc: 'US', near: [29.76, -95.37] }),
  ch('fox6', 'FOX6 Milwaukee', 'local', { c: 'UCQ2ceQnqDXTFCI0QK58hRvQ' }, { cc: 'US', near: [43.04, -87.91] }),
  ch('6abc', '6abc Philadelphia', 'local', { c: 'UCKBZHYG1vkXvMBcdPmiq3yQ' }, { cc: 'US', near: [39.95, -75.17] }),
  ch('lofi', 'Lofi hip hop', 'music', { v: 'jfKfPfyJRdk' }, { by: 'Lofi Girl' }),
  ch('synthwave', 'Synthwave', 'music', { v: '4xDzrJKXOOY' }, { by: 'Lofi Girl' }),
  ch('jazzlofi', 'Jazz lofi', 'music', { v: 'HuFYqnbVbzY' }, { by: 'Lofi Girl' }),
  ch('lofihouse', 'Lofi house', 'music', { c: 'UCSJ4gkVC6NrvII8umztf0Ow' }, { by: 'Lofi Girl' }),
  ch('classical', 'Classical', 'music', { c: 'UCyOfqgtsQaM3S-VZnsYnHjQ' }),
  ch('chillhop', 'Chillhop', 'music', { c: 'UCOxqgCwgOqC2lMqC5PYz_Dg' }, { by: 'Chillhop Music' }),
  ch('jazzpiano', 'Jazz piano', 'music', { c: 'UCJhjE7wbdYAae1G25m0tHAA' }),
  ch('coffeeshop', 'Coffee shop radio', 'music', { c: 'UCiz8t2Q_bSgnqRsSKmXxsmQ' }),
  ch('pianofire', 'Piano by the fire', 'music', { c: 'UCWzZ5TIGoZ6o-KtbGCyhnhg' }),
  ch('bears', 'Brown bears, Alaska', 'nature', { c: 'UC-2KSeUU5SMCX6XLRD-AEvw' }, { by: 'explore.org' }),
  ch('kenya', 'Waterhole, Kenya', 'nature', { c: 'UC-2KSeUU5SMCX6XLRD-AEvw' }, { by: 'explore.org' }),
  ch('namib', 'Namib Desert waterhole', 'nature', { c: 'UCtFwYhUkH5nFMOvJ2k7S1Eg' }, { by: 'NamibiaCam' }),
  ch('pandas', 'Pandas, Chengdu', 'nature', { c: 'UCE5Fh4kL5LEL3LfOHyVrErg' }, { by: 'iPanda' }),
  ch('polar', 'Polar bears', 'nature', { c: 'UCyVWkhQfx-0-R8B2Nr1Lj0A' }, { by: 'explore.org' }),
  ch('denmark', 'Forest wildlife, Denmark', 'nature', { c: 'UCWsUMp2Qwgzn2sD8WHrlJUA' }, { by: 'Naturstyrelsen' }),
  ch('deer', 'Deer feeder, Canada', 'nature', { c: 'UC-2KSeUU5SMCX6XLRD-AEvw' }, { by: 'explore.org' }),
  ch('jellyfish', 'Jellyfish', 'ocean', { c: 'UCnM5iMGiKsZg-iOlIO2ZkdQ' }, { by: 'Monterey Bay Aquarium' }),
  ch('sharks', 'Sharks', 'ocean', { c: 'UCnM5iMGiKsZg-iOlIO2ZkdQ' }, { by: 'Monterey Bay Aquarium' }),
  ch('kelp', 'Kelp forest', 'ocean', { c: 'UCnM5iMGiKsZg-iOlIO2ZkdQ' }, { by: 'Monterey Bay Aquarium' }),
  ch('reef', 'Tropical reef', 'ocean', { c: 'UC-2KSeUU5SMCX6XLRD-AEvw' }, { by: 'explore.org' }),
  ch('otters', 'Sea otters', 'ocean', { c: 'UCnM5iMGiKsZg-iOlIO2ZkdQ' }, { by: 'Monterey Bay Aquarium' }),
  ch('iss', 'Space station', 'space', { c: 'UCLA_DiR1FfKNvjuUpBHmylQ' }, { by: 'NASA' }),
  ch('earth4k', 'Earth from orbit, 4K', 'space', { c: 'UCakgsb0w7QB0VHdnCc-OVEA' }, { by: 'Sen' }),
  ch('shibuya', 'Shibuya Crossing, Tokyo', 'places', { c: 'UCgdHxnHSXvcAi4PaMIY1Ltg' }, { cc: 'JP' }),
  ch('tokyobay', 'Tokyo Bay at night', 'places', { c: 'UC3lFsTgXH5j5N8aHTBKLspw' }, { cc: 'JP' }),
  ch('nyc', 'New York City', 'places', { c: 'UCaJ7OV3fSh9eYxKEeOOnVdA' }, { cc: 'US', near: [40.71, -74] }),
  ch('venice', 'Venice Beach, LA', 'places', { c: 'UCHkNW7hNmoUJGgx9vPHNBGg' }, { cc: 'US', near: [33.99, -118.47] }),
  ch('dublin', 'Dublin', 'places', { c: 'UC3P3JwV1G3kNeyYCyaNvPoA' }, { cc: 'IE' }),
  ch('lga', 'LaGuardia Airport', 'places', { c: 'UCiIKUk3VQwD6Yn5yq-8tWbg' }, { cc: 'US', near: [40.78, -73.87] }),
  ch('fireplace', 'Fireplace', 'cozy', { c: 'UCxQ7uHs-_KUfmVmm0kUhm7A' }),
  ch('beach', 'Tropical beach', 'cozy', { c: 'UC-2KSeUU5SMCX6XLRD-AEvw' }),
]);
const BY_ID = new Map(LIVE_CHANNELS.map((c) => [c.id, c]));
export const liveChannel = (id) => BY_ID.get(id) ?? null;

/** Flat-earth distance in km between [lat, lon] points. */
export function distanceKm([lat1, lon1], [lat2, lon2]) {
  const rad = Math.PI / 180;
  const x = (lon2 - lon1) * rad * Math.cos(((lat1 + lat2) / 2) * rad);
  const y = (lat2 - lat1) * rad;
  return Math.hypot(x, y) * LIVE.earthKm;
}

/** The channel ids marked broken within the last 12 hours. */
export function brokenSet(raw, now) {
  const out = new Set();
  if (raw && typeof raw === 'object' && !Array.isArray(raw)) {
    for (const [id, ms] of Object.entries(raw)) if (Number.isFinite(ms) && now - ms < LIVE.brokenMs && now >= ms - 60000) out.add(id);
  }
  return out;
}

/** The broken marks still young, with one more. */
export function markBroken(raw, id, now) {
  const out = {};
  if (raw && typeof raw === 'object' && !Array.isArray(raw)) {
    for (const [k, ms] of Object.entries(raw)) if (BY_ID.has(k) && Number.isFinite(ms) && now - ms < LIVE.brokenMs) out[k] = ms;
  }
  out[id] = now;
  return out;
}

/**
 * The channels of a tab: "near" (local ones within 250 km of the town, nearest first, then the
 * other channels of its country), "favs" or a category; broken ones left out.
 */
export function channelsFor(tab, { place = null, favs = [], broken = new Set() } = {}) {
  let list;
  if (tab === 'near') {
    list = [];
    if (place && Number.isFinite(place.lat) && Number.isFinite(place.lon)) {
      const here = [place.lat, place.lon];
      list = LIVE_CHANNELS.filter((c) => c.near)
        .map((c) => ({ c, d: distanceKm(here, c.near) }))
        .filter((e) => e.d <= LIVE.nearKm)
        .sort((a, b) => a.d - b.d)
        .map((e) => e.c);
    }
    const cc = String(place?.cc ?? '').toUpperCase();
    if (cc) list = [...list, ...LIVE_CHANNELS.filter((c) => c.cat !== 'local' && c.cc === cc && !list.includes(c))];
  } else if (tab === 'favs') {
    list = favs.map(liveChannel).filter(Boolean);
  } else list = LIVE_CHANNELS.filter((c) => c.cat === tab);
  return list.filter((c) => !broken.has(c.id));
}

const group = (c) => (c.cat === 'local' ? 'news' : c.cat);

/** The channel `dir` (±1) steps from `id` within its category (local counts as news), broken ones skipped; null when none is left. */
export function stepChannel(id, dir, broken = new Set()) {
  const c = liveChannel(id);
  if (!c) return null;
  const list = LIVE_CHANNELS.filter((x) => group(x) === group(c));
  const i = list.indexOf(c);
  for (let k = 1; k <= list.length; k++) {
    const next = list[(((i + dir * k) % list.length) + list.length) % list.length];
    if (!broken.has(next.id)) return next.id === id ? null : next.id;
  }
  return null;
}

/** Where the window stands: beside the TV (right, else left), bottoms level; without a TV near the bottom right. */
export function placeWindow(tv, view) {
  const { w, h, gap, right, above, inside } = LIVE;
  let x;
  let y;
  if (tv) {
    x = tv.x + tv.w + gap;
    if (x + w > view.w - inside) x = tv.x - gap - w;
    y = tv.y + tv.h - h;
  } else {
    x = view.w - right - w;
    y = view.h - above - h;
  }
  const keep = (v, size, max) => Math.max(inside, Math.min(max - size - inside, v));
  return { x: keep(x, w, view.w), y: keep(y, h, view.h) };
}

/** The embed address of a channel on the video service. */
export function embedUrl(base, c, origin) {
  const q = new URLSearchParams({
    autoplay: '1', playsinline: '1', enablejsapi: '1', rel: '0', fs: '0', origin: String(origin ?? ''),
  });
  if (c.v) return `${base}/embed/${encodeURIComponent(c.v)}?${q}`;
  q.set('channel', c.c);
  return `${base}/embed/live_stream?${q}`;
}

/** Whether a message from the player frame reports an error: JSON text {event: "onError"}. */
export function playerError(data) {
  const v = typeof data === 'string' && data.length < 20000 ? parseJson(data) : null;
  return !!v && typeof v === 'object' && v.event === 'onError';
}

export function createLiveTv(ctx) {
  const store = ctx.store;
  const now = () => ctx.clock.now();
  const say = (line, secs, opts) => (ctx.botSay ?? ctx.say)?.(line, secs, opts);
  const readJson = (k, fb) => { const v = parseJson(store.get(k) ?? '', fb); return v ?? fb; };
  const favs = () => { const v = readJson('tvFavs', []); return Array.isArray(v) ? v.filter((id) => BY_ID.has(id)) : []; };
  const broken = () => brokenSet(readJson('tvBroken', {}), now());
  const place = () => cleanPlace(readJson('wxPlace', null));
  const base = () => String(ctx.videoBase ?? '').replace(/\/+$/, '');
  const origin = () => { try { return new URL(base()).origin; } catch { return ''; } };

  let win = null; // {node, frame, id, moved, x, y}
  let big = false;
  let pickTab = null;
  let stopMessages = null;

  const view = () => ({ w: Number(ctx.win?.innerWidth) || 1280, h: Number(ctx.win?.innerHeight) || 720 });
  function tvRect() {
    const n = ctx.doc?.querySelector?.('.thing.tv');
    const b = n?.getBoundingClientRect?.();
    return b && b.width > 0 ? { x: b.left, y: b.top, w: b.width, h: b.height } : null;
  }

  function setAt(x, y) {
    const v = view();
    win.x = Math.max(LIVE.inside, Math.min(v.w - LIVE.w - LIVE.inside, x));
    win.y = Math.max(LIVE.inside, Math.min(v.h - LIVE.h - LIVE.inside, y));
    win.node.style.left = `${win.x}px`;
    win.node.style.top = `${win.y}px`;
  }

  function button(cls, label, title, run) {
    const b = ctx.el('button', cls);
    b.type = 'button';
    b.textContent = label;
    if (title) { b.title = title; b.setAttribute('aria-label', title); }
    b.addEventListener('click', (e) => { e.stopPropagation?.(); run(); });
    return b;
  }

  function build() {
    const node = ctx.el('div', 'livetv');
    const grip = ctx.el('div', 'lt-grip');
    grip.title = LIVE_LINES.grip;
    const video = ctx.el('div', 'lt-video');
    const bar = ctx.el('div', 'lt-bar');
    const name = ctx.el('div', 'lt-name');
    const fav = button('lt-fav', '♡', LIVE_LINES.fav, () => toggleFav());
    const full = button('lt-big', '⤢', LIVE_LINES.full, () => setBig(!big));
    bar.append(
      button('lt-prev', '‹', LIVE_LINES.prev, () => step(-1)), name, button('lt-next', '›', LIVE_LINES.next, () => step(1)),
      fav, full, button('lt-off', '×', LIVE_LINES.off, () => close()),
    );
    node.append(grip, video, bar);
    for (const handle of [grip, bar]) {
      handle.addEventListener('pointerdown', (e) => drag(e));
      handle.addEventListener('dblclick', (e) => { if (!e.target?.closest?.('button')) setBig(!big); });
    }
    ctx.ui.append(node);
    win = { node, video, name, fav, full, frame: null, id: null, moved: false, x: 0, y: 0 };
    const at = placeWindow(tvRect(), view());
    setAt(at.x, at.y);
    const onMessage = (e) => {
      const from = win?.frame?.contentWindow;
      if (!from || e.source !== from || e.origin !== origin()) return;
      if (playerError(e.data)) gone(win.id);
    };
    const onKey = (e) => { if (e.key === 'Escape' && big) setBig(false); };
    // A full-screen request from inside the video becomes the window's own big view.
    const onFull = () => { if (ctx.doc.fullscreenElement) { ctx.doc.exitFullscreen?.()?.catch?.(() => {}); setBig(true); } };
    ctx.win?.addEventListener?.('message', onMessage);
    ctx.doc?.addEventListener?.('keydown', onKey);
    ctx.doc?.addEventListener?.('fullscreenchange', onFull);
    stopMessages = () => {
      ctx.win?.removeEventListener?.('message', onMessage);
      ctx.doc?.removeEventListener?.('keydown', onKey);
      ctx.doc?.removeEventListener?.('fullscreenchange', onFull);
    };
  }

  function drag(e) {
    if (big || e.button > 0 || e.target?.closest?.('button')) return;
    const sx = e.clientX - win.x;
    const sy = e.clientY - win.y;
    win.node.classList.add('dragging');
    const move = (m) => { win.moved = true; setAt(m.clientX - sx, m.clientY - sy); };
    const up = () => {
      win?.node.classList.remove('dragging');
      ctx.doc.removeEventListener('pointermove', move);
      ctx.doc.removeEventListener('pointerup', up);
    };
    ctx.doc.addEventListener('pointermove', move);
    ctx.doc.addEventListener('pointerup', up);
  }

  function setBig(on) {
    if (!win) return;
    big = !!on;
    win.node.classList.toggle('big', big);
    win.full.textContent = big ? LIVE_LINES.exit : '⤢';
    win.full.title = big ? LIVE_LINES.smallerTip : LIVE_LINES.full;
    win.full.setAttribute('aria-label', big ? LIVE_LINES.smaller : LIVE_LINES.full);
  }

  function showName(c) {
    win.name.replaceChildren();
    const b = ctx.el('b');
    b.textContent = c.name;
    win.name.append(b);
    if (c.by) { const s = ctx.el('small'); s.textContent = ` ${c.by}`; win.name.append(s); }
    const f = favs().includes(c.id);
    win.fav.textContent = f ? '♥' : '♡';
  }

  function play(id) {
    const c = liveChannel(id);
    const b = base();
    if (!c || !b) return false;
    if (!win) build();
    win.id = c.id;
    store.set('tvLive', c.id);
    win.frame?.remove();
    const f = ctx.el('iframe');
    f.setAttribute('allow', 'autoplay; encrypted-media; picture-in-picture');
    // Its own origin's scripts only: no top navigation, no pop-ups, no forms into this page.
    f.setAttribute('sandbox', 'allow-scripts allow-same-origin allow-presentation');
    f.setAttribute('referrerpolicy', 'strict-origin-when-cross-origin');
    f.title = c.name;
    f.addEventListener('load', () => {
      // The player tells its events only to a page that said it listens.
      try { f.contentWindow?.postMessage(JSON.stringify({ event: 'listening', id: c.id, channel: 'widget' }), origin()); } catch { /* gone */ }
    });
    f.src = embedUrl(b, c, ctx.win?.location?.origin ?? '');
    win.frame = f;
    win.video.append(f);
    showName(c);
    if (!win.moved && !big) { const at = placeWindow(tvRect(), view()); setAt(at.x, at.y); }
    return true;
  }

  function gone(id) {
    const c = liveChannel(id);
    if (!c || win?.id !== id) return;
    store.set('tvBroken', JSON.stringify(markBroken(readJson('tvBroken', {}), id, now())));
    say(LIVE_LINES.gone(c.name), LIVE.saySecs);
    step(1);
  }

  function step(dir) {
    if (!win?.id) return;
    const next = stepChannel(win.id, dir < 0 ? -1 : 1, broken());
    if (next) play(next); else close();
  }

  function toggleFav() {
    if (!win?.id) return;
    const list = favs();
    store.set('tvFavs', JSON.stringify(list.includes(win.id) ? list.filter((x) => x !== win.id) : [...list, win.id]));
    showName(liveChannel(win.id));
  }

  function close() {
    if (!win) return;
    stopMessages?.();
    stopMessages = null;
    win.frame?.remove();
    win.node.remove();
    win = null;
    big = false;
  }

  // ---- the picker in the TV card ----

  function tabs() {
    const opts = { place: place(), favs: favs(), broken: broken() };
    const out = [];
    if (opts.favs.length) out.push(['favs', '♥']);
    if (channelsFor('near', opts).length) out.push(['near', 'Near you']);
    return { opts, list: [...out, ...CATS] };
  }

  function html() {
    const { opts, list } = tabs();
    if (!list.some(([k]) => k === pickTab)) pickTab = list[0][0];
    const chans = channelsFor(pickTab, opts);
    const playing = win?.id ?? null;
    const chips = list.map(([k, label]) => `<button type="button" class="chip${k === pickTab ? ' on' : ''}" data-cat="${esc(k)}">${esc(label)}</button>`).join('');
    const rows = chans.length
      ? `<div class="lt-list">${chans.map((c) => `<button type="button" class="lt-ch${c.id === playing ? ' on' : ''}" data-id="${esc(c.id)}">${esc(c.name)}${c.by ? `<small>${esc(c.by)}</small>` : ''}</button>`).join('')}</div>`
      : `<p class="hint">${esc(LIVE_LINES.empty)}</p>`;
    const apps = LIVE_APPS.map(([name, url]) => `<button type="button" class="chip" data-page="${esc(url)}">${esc(name)}</button>`).join('');
    return `<span class="label">${esc(LIVE_LINES.head)}</span><div class="lt-cats chips">${chips}</div>${rows}`
      + `<details class="lt-apps"><summary>${esc(LIVE_LINES.more)}</summary><p class="note">${esc(LIVE_LINES.moreNote)}</p><div class="chips">${apps}</div></details>`;
  }

  function wire(element, { redraw, openLink } = {}) {
    for (const b of element.querySelectorAll('[data-cat]')) b.addEventListener('click', () => { pickTab = b.dataset.cat; redraw?.(); });
    for (const b of element.querySelectorAll('[data-id]')) b.addEventListener('click', () => { play(b.dataset.id); redraw?.(); });
    for (const b of element.querySelectorAll('[data-page]')) {
      b.addEventListener('click', () => { const url = LIVE_APPS.find(([, u]) => u === b.dataset.page)?.[1]; if (url) openLink?.(url); });
    }
  }

  const api = {
    play, close, step, html, wire, gone,
    now: () => win?.id ?? null,
    rect: () => (win ? { x: win.x, y: win.y, w: LIVE.w, h: LIVE.h } : null),
    last: () => (BY_ID.has(store.get('tvLive')) ? store.get('tvLive') : null),
    big: () => big,
  };
  ctx.liveTv = api;
  return api;
}
