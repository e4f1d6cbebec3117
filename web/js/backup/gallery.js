// The backups gallery inside the Backup card: the overview of one person's backups (tabs for the
// people, where their phone saves, the months with cover mosaics) and one month as a grid of
// thumbnails; a tile opens the picture and video viewer. Names, paths and labels are outside text:
// every one is escaped into the markup.
//
// backupGallery(element, options, ctx) -> {refresh()}. Options: invoke, fileSrc(path) (a local
// file's address for the web view), lastCopy() (text), family {has(name), names(), stop(name)},
// pickPlace(who) (-> path | null), say(text, secs). From ctx: doc, win (IntersectionObserver,
// createImageBitmap, URL), fetch, locale, openViewer.
//
// Thumbnails are made lazily, three at a time, 220 px wide, and kept for the page's lifetime (up to
// 1,500); every gallery of the page shares them.
import { esc, plain } from '../page/helpers.js';

export const THUMB_W = 220;
export const THUMB_QUALITY = 0.75;
export const THUMBS_AT_ONCE = 3;
export const THUMBS_KEPT = 1500;
const PICTURE = /\.(?:jpe?g|png|gif|webp|avif|bmp)$/i;

export const TEXTS = {
  title: 'Backups',
  you: 'You',
  first: 'First person',
  empty: 'Nothing here yet',
  noteMe: "Turn on Backup on your phone and its photos copy here whenever it charges on Wi-Fi while I'm open here.",
  noteOther: 'Nothing has come from this phone yet.',
  change: 'Change folder',
  usePictures: 'Use Pictures again',
  open: 'Open folder',
  stop: 'Stop backing up here',
  all: '‹ All months',
  show: 'Show in folder',
  noFolder: "I couldn't open the folder.",
  moved: (whose, path) => `Done. New photos from ${whose} phone go to ${path}. The ones already copied stay where they are.`,
};

const h = (text) => esc(plain(text));
const DOT = ' · ';
const n0 = (v) => (Number.isFinite(v) && v > 0 ? v : 0);
const grouped = (n, locale) => {
  try { return Number(n).toLocaleString(locale); } catch { return String(n); }
};

/** "No date" for the undated group, else the month and year in the locale ("July 2024"). */
export function monthLabel(ym, locale = undefined) {
  const s = String(ym ?? '');
  if (!s) return 'No date';
  const year = Number(s.slice(0, 4));
  const month = Number(s.slice(5));
  // Folders of other names (a "Trip/Day1") are shown as they are.
  if (!/^\d{4}\/\d{2}$/.test(s) || !(month >= 1 && month <= 12)) return s;
  try {
    return new Date(year, month - 1, 1).toLocaleDateString(locale, { month: 'long', year: 'numeric' });
  } catch { return s; }
}

/** Bytes as "1.2 GB", "340 MB" or "12 KB" (at least 1 KB). */
export function sizeText(bytes) {
  const b = n0(Number(bytes));
  if (b >= 1e9) return `${(b / 1e9).toFixed(1)} GB`;
  if (b >= 1e6) return `${Math.round(b / 1e6)} MB`;
  return `${Math.max(1, Math.round(b / 1e3))} KB`;
}

const tabLabel = (p) => (p.me ? TEXTS.you : p.id === '' ? TEXTS.first : p.id);

/**
 * The overview's markup. a: the backup_list answer; view: {who, me, family (has the name),
 * pick (a place can be picked), lastCopy, locale}.
 */
export function overviewHtml(a, { who = '', me = false, family = false, pick = false, lastCopy = '', locale } = {}) {
  const people = Array.isArray(a?.people) ? a.people : [];
  const months = Array.isArray(a?.months) ? a.months : [];
  const path = typeof a?.path === 'string' ? a.path : '';
  let out = `<div class="side-head"><h3>${TEXTS.title}</h3></div>`;
  if (people.length >= 2) {
    out += '<div class="bkg-tabs" role="tablist">';
    for (const p of people) {
      const on = p.id === who;
      out += `<button type="button" role="tab" data-who="${h(p.id)}" aria-selected="${on}"${on ? ' class="on"' : ''}>${h(tabLabel(p))}</button>`;
    }
    out += '</div>';
  }
  if (path && pick && (me || family)) {
    const buttons = `${DOT}<button type="button" class="link chg">${TEXTS.change}</button>`
      + (a.custom ? `${DOT}<button type="button" class="link usepic">${TEXTS.usePictures}</button>` : '');
    out += a.away
      ? `<p class="bkg-place away">I can't reach <b>${h(path)}</b> right now. Is the drive on?${buttons}</p>`
      : `<p class="bkg-place">${me ? 'Your phone saves' : `${h(who)}'s phone saves`} to <b>${h(path)}</b>${buttons}</p>`;
  }
  const total = n0(a?.total);
  let sum = total ? `<b>${grouped(total, locale)}</b> photos and videos${DOT}${sizeText(a?.bytes ?? 0)}` : `<b>${TEXTS.empty}</b>`;
  if (me && lastCopy) sum += `${DOT}${h(lastCopy)}`;
  out += `<p class="bkg-sum">${sum}</p>`;
  if (months.length) {
    out += '<div class="bkg-scroll"><ul class="bkg-months">';
    for (const m of months) {
      const covers = (Array.isArray(m.covers) ? m.covers : []).slice(0, 4);
      const videos = n0(m.videos);
      out += `<li><button type="button" data-ym="${h(m.ym ?? '')}"><span class="bkg-cover n${covers.length}">`
        + covers.map((c) => `<span data-p="${h(c)}"></span>`).join('')
        + `</span><b>${h(monthLabel(m.ym, locale))}</b><small>${grouped(n0(m.n), locale)}`
        + (videos ? `${DOT}${grouped(videos, locale)} ${videos === 1 ? 'video' : 'videos'}` : '')
        + '</small></button></li>';
    }
    out += '</ul></div>';
  } else {
    out += `<p class="note">${me ? TEXTS.noteMe : TEXTS.noteOther}</p>`;
  }
  out += `<div class="row bkg-buttons"><button type="button" class="ghost open">${TEXTS.open}</button>`
    + (family ? `<button type="button" class="ghost stop">${TEXTS.stop}</button>` : '') + '</div>';
  return out;
}

/** One month's markup. a: the backup_list answer for the month. */
export function monthHtml(a, ym, locale = undefined) {
  const files = Array.isArray(a?.files) ? a.files : [];
  let out = `<div class="side-head"><h3>${h(monthLabel(ym, locale))}</h3></div>`;
  out += `<p class="bkg-sum"><button type="button" class="link back">${TEXTS.all}</button>${DOT}`
    + `${grouped(files.length, locale)} ${files.length === 1 ? 'thing' : 'things'}</p>`;
  out += '<div class="bkg-scroll"><ul class="bkg-grid">';
  files.forEach((f, i) => {
    const name = typeof f?.name === 'string' ? f.name : '';
    let inner = '';
    if (f?.video) inner = '<i class="bk-play"></i>';
    else if (PICTURE.test(name)) inner = '';
    else inner = `<em>${h((/\.([^.]*)$/.exec(name)?.[1] ?? '').toUpperCase())}</em>`;
    const pic = !f?.video && PICTURE.test(name);
    out += `<li><button type="button" data-i="${i}" title="${h(name)}"><span class="bkg-tile${f?.video ? ' vid' : ''}"`
      + `${pic ? ` data-p="${h(f.path ?? '')}"` : ''}>${inner}</span></button></li>`;
  });
  out += '</ul></div>';
  out += `<div class="row bkg-buttons"><button type="button" class="ghost open">${TEXTS.open}</button></div>`;
  return out;
}

/**
 * The viewer's items for a month's files. The web view's media player cannot load a local-file
 * address, so a video comes as a Blob (`blobOf(address)`), which the viewer plays from memory.
 */
export function viewerItems(files, fileSrc, blobOf = null) {
  return (Array.isArray(files) ? files : []).map((f) => {
    const name = typeof f?.name === 'string' ? f.name : '';
    const video = f?.video === true;
    const path = typeof f?.path === 'string' ? f.path : '';
    const src = path && (video || PICTURE.test(name)) ? fileSrc(path) : '';
    const item = { kind: video ? 'video' : 'image', src, cap: name, when: sizeText(f?.size ?? 0), path };
    if (video && src && blobOf) item.load = () => blobOf(src);
    return item;
  });
}

// ---- thumbnails, shared by every gallery of the page ----

let thumbs = null;

/**
 * The thumbnail maker: get(path, fileSrc) -> promise of an object URL, '' (failed) or null
 * (cancelled); cancel() drops the requests still waiting. env: {fetch, createImageBitmap,
 * makeCanvas(w, h), URL}.
 */
export function createThumbs(env, { width = THUMB_W, atOnce = THUMBS_AT_ONCE, kept = THUMBS_KEPT } = {}) {
  const cache = new Map(); // path -> URL or ''
  const waiting = []; // {path, src, resolve}
  let busy = 0;

  function remember(path, url) {
    cache.set(path, url);
    if (cache.size <= kept) return;
    const [oldPath, oldUrl] = cache.entries().next().value;
    cache.delete(oldPath);
    if (oldUrl) { try { env.URL.revokeObjectURL(oldUrl); } catch { /* already gone */ } }
  }

  async function make(src) {
    const res = await env.fetch(src);
    if (!res.ok) throw new Error(`status ${res.status}`);
    const bitmap = await env.createImageBitmap(await res.blob(), { resizeWidth: width, resizeQuality: 'medium' });
    const canvas = env.makeCanvas(bitmap.width, bitmap.height);
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    bitmap.close?.();
    const blob = await new Promise((resolve, reject) => {
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('no jpeg'))), 'image/jpeg', THUMB_QUALITY);
    });
    return env.URL.createObjectURL(blob);
  }

  function pump() {
    while (busy < atOnce && waiting.length) {
      const job = waiting.shift();
      if (cache.has(job.path)) { job.resolve(cache.get(job.path)); continue; }
      busy += 1;
      make(job.src).then((url) => url, () => '').then((url) => {
        busy -= 1;
        remember(job.path, url);
        job.resolve(url);
        pump();
      });
    }
  }

  return {
    get(path, fileSrc) {
      if (cache.has(path)) return Promise.resolve(cache.get(path));
      return new Promise((resolve) => {
        waiting.push({ path, src: fileSrc(path), resolve });
        pump();
      });
    },
    cancel() {
      for (const job of waiting.splice(0)) job.resolve(null);
    },
    size: () => cache.size,
  };
}

function thumbsOf(ctx) {
  if (thumbs) return thumbs;
  const win = ctx.win;
  thumbs = createThumbs({
    fetch: (...a) => (ctx.fetch ?? win.fetch)(...a),
    createImageBitmap: (...a) => win.createImageBitmap(...a),
    makeCanvas: (w, hh) => {
      const c = ctx.doc.createElement('canvas');
      c.width = w;
      c.height = hh;
      return c;
    },
    URL: win.URL,
  });
  return thumbs;
}

// ---- the gallery ----

export function backupGallery(element, options = {}, ctx = {}) {
  const { invoke, fileSrc = () => '', lastCopy = () => '', family = null, pickPlace = null, say = () => {} } = options;
  const doc = element.ownerDocument;
  const win = ctx.win ?? doc.defaultView;
  let person = null;
  let monthOpen = null;
  let observer = null;
  let shown = null; // the answer shown: {kind: "overview" | "month", a}

  const gone = () => !element.isConnected;
  const fam = {
    has: (name) => { try { return !!family?.has?.(name); } catch { return false; } },
    names: () => { try { const n = family?.names?.(); return Array.isArray(n) ? n : []; } catch { return []; } },
  };

  function beginView() {
    thumbsOf(ctx).cancel();
    observer?.disconnect?.();
    observer = null;
  }

  async function showPath(path) {
    if (!path) return;
    try { await invoke('backup_show', { path }); } catch { say(TEXTS.noFolder, 3); }
  }

  function thumbInto(node) {
    const path = node.dataset.p;
    thumbsOf(ctx).get(path, fileSrc).then((url) => {
      if (!url || !node.isConnected) return;
      const img = doc.createElement('img');
      img.alt = '';
      img.draggable = false;
      img.src = url;
      node.replaceChildren(img);
    });
  }

  function watchThumbs() {
    const nodes = [...element.querySelectorAll('[data-p]')];
    if (!nodes.length) return;
    const IO = win?.IntersectionObserver;
    if (typeof IO !== 'function') { nodes.forEach(thumbInto); return; }
    const root = element.querySelector('.bkg-scroll');
    observer = new IO((entries, obs) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        obs.unobserve(e.target);
        thumbInto(e.target);
      }
    }, { root, rootMargin: '200px' });
    nodes.forEach((n) => observer.observe(n));
  }

  async function overview() {
    beginView();
    monthOpen = null;
    let a;
    try { a = await invoke('backup_list', { who: person, also: fam.names() }); } catch { a = null; }
    if (!a || typeof a !== 'object') a = { people: [], months: [] };
    if (gone() || monthOpen !== null) return;
    person = typeof a.who === 'string' ? a.who : '';
    const me = !!(Array.isArray(a.people) ? a.people : []).find((p) => p.id === person)?.me;
    const isFamily = !me && person !== '' && fam.has(person);
    let last = '';
    try { last = me ? String(lastCopy() ?? '') : ''; } catch { last = ''; }
    element.innerHTML = overviewHtml(a, {
      who: person, me, family: isFamily, pick: typeof pickPlace === 'function', lastCopy: last, locale: ctx.locale,
    });
    shown = { kind: 'overview', a, me };
    watchThumbs();
  }

  async function month(ym) {
    beginView();
    monthOpen = ym;
    let a;
    try { a = await invoke('backup_list', { who: person, month: ym }); } catch { a = null; }
    if (!a || typeof a !== 'object' || !Array.isArray(a.files)) a = { ...(a ?? {}), files: [] };
    if (gone() || monthOpen !== ym) return;
    element.innerHTML = monthHtml(a, ym, ctx.locale);
    shown = { kind: 'month', a, ym };
    watchThumbs();
  }

  async function changeFolder() {
    const me = shown?.me;
    let path = null;
    try { path = await pickPlace(person); } catch { path = null; }
    if (!path) return;
    say(TEXTS.moved(me ? 'your' : `${person}'s`, path), 6);
    await overview();
  }

  async function usePictures() {
    try { await invoke('backup_place_set', { who: person, path: null }); } catch { /* the overview shows what is set */ }
    await overview();
  }

  async function stop() {
    let stopped = false;
    try { stopped = (await family?.stop?.(person)) === true; } catch { stopped = false; }
    if (stopped) await overview();
  }

  function openItem(i) {
    if (shown?.kind !== 'month') return;
    ctx.openViewer?.({
      items: viewerItems(shown.a.files, fileSrc, async (src) => {
        const res = await (ctx.fetch ?? win.fetch)(src);
        return res.ok ? res.blob() : null;
      }),
      index: i,
      title: monthLabel(shown.ym, ctx.locale),
      actions: [{ label: TEXTS.show, run: (item) => showPath(item?.path ?? '') }],
    });
  }

  element.addEventListener('click', (e) => {
    const b = e.target?.closest?.('button');
    if (!b || !element.contains(b)) return;
    if (b.dataset.who !== undefined && b.getAttribute('role') === 'tab') { person = b.dataset.who; overview(); return; }
    if (b.dataset.ym !== undefined) { month(b.dataset.ym); return; }
    if (b.dataset.i !== undefined) { openItem(Number(b.dataset.i)); return; }
    const c = b.classList;
    if (c.contains('back')) overview();
    else if (c.contains('open')) showPath(shown?.a?.path ?? '');
    else if (c.contains('chg')) changeFolder();
    else if (c.contains('usepic')) usePictures();
    else if (c.contains('stop')) stop();
  });

  const ready = overview();
  return {
    ready,
    refresh: () => (monthOpen !== null ? month(monthOpen) : overview()),
  };
}
