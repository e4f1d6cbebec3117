// The bot's sticker pack: 26 still and 4 moving stickers of the bot as it looks now, drawn in the
// page (stickerArt.js), kept in the page database "quorins-stickers" until the look changes, and
// shown on the Stickers card, where a click copies one for any chat app (the native
// `sticker_copy` puts it on the clipboard as a file and, for a PNG, as a picture) or saves it to
// the person's pictures. Also the little gift stickers' charms (giftStickers.js).
//
// createStickers(ctx, {draw}) sets ctx.stickers = {open, changed, stills, mine, asks, closed,
// pack, current}, ctx.stickerArt(id, size), ctx.stickerInfo(id) -> {id, name, a, b} and
// ctx.trinketArt(name, size); it provides the card "stickers" and the word "stickers". `draw(bot, report)` draws a pack (default: stickerArt.js with the page's WebP
// encoder); tests give their own.
// It reads, when called: store ("stickerVersion", "stickersUsed", "stickerWorn", "stickerSaid"),
// botKey, bot (its name), cond (look, days), looks (wearing), botModel (stage), botSay, pet,
// cards, menus, provideFeature, invoke ("sticker_copy"), saveBlob, win (indexedDB, URL, navigator.clipboard,
// createImageBitmap, Blob, ClipboardItem), doc, timers, clock, label (the person window).
import { botOf } from '../bot/roster.js';
import { parseJson, textMakers } from '../page/helpers.js';
import { platformText } from '../page/platformTexts.js';
import { FIND_STICKERS, GIFT_STICKERS, stickerById, stickerByName, stickerCharm } from './giftStickers.js';
import { drawPack, MOVING_TEMPLATES, SIZE, STILL_TEMPLATES } from './stickerArt.js';
import { createWebp } from './webp.js';

export { FIND_STICKERS, GIFT_STICKERS };

export const STICKER_DB = { name: 'quorins-stickers', version: 1, table: 'pack' };
export const DRAWING_VERSION = 5; // a pack drawn by another version is drawn again
export const NEW_LOOK_MS = 9000;
export const SAY_NEW_LOOK_EVERY = 2 * 86400000;
export const WORN_KEPT = 60;
export const TEMPLATE_COUNT = STILL_TEMPLATES.length + MOVING_TEMPLATES.length;

export const STICKER_LINES = {
  heading: 'Stickers',
  ready: 'Click one to copy it, then paste it into a chat.',
  drawing: (name) => `Drawing ${name} as it looks now...`,
  lead: (name, how) => `${name} as it looks now. ${how}`,
  noWebp: "This device can't make stickers yet.",
  failed: "I couldn't draw them just now. Try again in a moment.",
  copied: 'Copied! Paste it into a chat.',
  notCopied: "I couldn't copy that one. Try Save instead.",
  saved: (where) => `Saved to ${where}.`,
  notSaved: "I couldn't save that one.",
  newLookUsed: 'Your stickers have my new look.',
  newLook: 'I made stickers of my new look. They are in Looks.',
};

/** The growth stage for the days together (as the bot model grows). */
export const stageOf = (days) => (days >= 100 ? 3 : days >= 30 ? 2 : days >= 7 ? 1 : 0);

/** The pack's key: the drawing version, the bot kind, the look without name and worn things, the
 * worn things as [slot, thing] pairs, the growth stage and the bot's name. */
export function packKey({ kind, look, wear, stage, name }) {
  const rest = { ...(look && typeof look === 'object' ? look : {}) };
  delete rest.name;
  delete rest.wear;
  return JSON.stringify([DRAWING_VERSION, kind, rest, JSON.stringify(wear ?? []), stage ?? 0, name]);
}

/** The file name of a sticker: bot name, space, id, full stop, extension, nothing but letters,
 * digits, underscore, space, full stop and hyphen. */
export function stickerFileName(botName, id, ext) {
  return `${botName} ${id}.${ext}`.replace(/[^\p{L}\p{N}_ .-]/gu, '');
}

const ASK = /^(?:(?:show(?:\s+me)?|open|see|make(?:\s+me)?|get)\s+)?(?:(?:my|your|some)\s+)?(?:own\s+)?stickers?(?:\s+pack)?(?:\s+please)?$/;
const ASK_ANYWHERE = /\bsticker pack\b|\bstickers of (?:you|yourself)\b/;

/** Whether a chat line asks for the sticker card. */
export function asksStickers(line) {
  const t = String(line ?? '').toLowerCase().replace(/[.!?,]+/g, ' ').replace(/\s+/g, ' ').trim();
  return ASK.test(t) || ASK_ANYWHERE.test(t);
}

/** The pack records of "quorins-stickers": get(person) and put(person, pack); both reject on
 * database errors, which the caller treats as "nothing stored". */
export function packStore(idb) {
  let opened = null;
  const db = () => (opened ??= new Promise((resolve, reject) => {
    if (!idb) { reject(new Error('no database')); return; }
    const req = idb.open(STICKER_DB.name, STICKER_DB.version);
    req.onupgradeneeded = () => { if (!req.result.objectStoreNames.contains(STICKER_DB.table)) req.result.createObjectStore(STICKER_DB.table); };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  }).catch((e) => { opened = null; throw e; }));
  const run = async (mode, fn) => {
    const d = await db();
    return new Promise((resolve, reject) => {
      const tx = d.transaction(STICKER_DB.table, mode);
      const req = fn(tx.objectStore(STICKER_DB.table));
      tx.oncomplete = () => resolve(req.result);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error);
    });
  };
  return {
    get: (person) => run('readonly', (s) => s.get(person)),
    put: (person, pack) => run('readwrite', (s) => s.put(pack, person)),
  };
}

const isBlob = (b) => !!b && typeof b.arrayBuffer === 'function' && typeof b.size === 'number';

/** A stored record is a pack only with the templates' stickers in their order, every one with its
 * pictures as blobs (the card finds each sticker's cell by its id). */
function packOf(rec) {
  if (!rec || typeof rec !== 'object' || typeof rec.key !== 'string') return null;
  if (!Array.isArray(rec.still) || !Array.isArray(rec.moving)) return null;
  if (rec.still.length !== STILL_TEMPLATES.length || rec.moving.length !== MOVING_TEMPLATES.length) return null;
  const stillOk = (st, i) => st?.id === STILL_TEMPLATES[i].id && !st.moving && isBlob(st.webp);
  const movingOk = (m, i) => m?.id === MOVING_TEMPLATES[i].id && m.moving === true && isBlob(m.webp) && isBlob(m.gif);
  if (!rec.still.every(stillOk) || !rec.moving.every(movingOk)) return null;
  return rec;
}

export function createStickers(ctx, { draw = null } = {}) {
  const { el, button } = textMakers(ctx);
  const store = ctx.store;
  const person = () => (typeof ctx.label === 'string' ? ctx.label : 'main');
  const say = (line, secs = 3) => { try { ctx.botSay?.(line, secs); } catch { /* unsaid is no harm */ } };
  const db = packStore(ctx.win?.indexedDB ?? null);
  const webp = createWebp({ win: ctx.win });
  const drawWith = draw ?? ((bot, report) => drawPack(ctx, webp, bot, report));

  let pack = null;
  let drawing = null; // {key, promise, seen: stickers finished so far, listeners}
  const urls = new Map(); // blob -> object URL, freed when the card closes
  const pngs = new WeakMap(); // still sticker -> PNG blob promise
  const kept = new WeakMap(); // still sticker -> the object URL other features hold (never freed)
  let view = null; // the open card's parts
  let lookTimer = null;

  // ---- the pack ----

  function botNow() {
    const kind = ctx.botKey();
    const look = ctx.cond?.look ?? null;
    const worn = ctx.looks?.wearing?.() ?? {};
    const wear = Object.entries(worn && typeof worn === 'object' ? worn : {});
    const stage = Number.isInteger(ctx.botModel?.stage) ? ctx.botModel.stage : stageOf(Number(ctx.cond?.days) || 0);
    const name = String(ctx.bot?.name || botOf(kind).name);
    const rest = { ...(look && typeof look === 'object' ? look : {}) };
    delete rest.name;
    delete rest.wear;
    return { kind, look: rest, wear, wearMap: Object.fromEntries(wear), stage, name };
  }

  /** The pack for the bot as it looks now: in memory, stored, or drawn. report(sticker) is told
   * of every sticker as it is ready (already drawn ones of a running drawing first). */
  function current(report = null) {
    const bot = botNow();
    const key = packKey(bot);
    if (pack?.key === key) {
      if (report) for (const s of [...pack.still, ...pack.moving]) report(s);
      return Promise.resolve(pack);
    }
    if (drawing?.key === key) {
      if (report) { for (const s of drawing.seen) report(s); drawing.listeners.add(report); }
      return drawing.promise;
    }
    const job = { key, seen: [], listeners: new Set(report ? [report] : []) };
    const tell = (s) => { job.seen.push(s); for (const fn of job.listeners) { try { fn(s); } catch { /* a card gone */ } } };
    job.promise = (async () => {
      let stored = null;
      try { stored = packOf(await db.get(person())); } catch { stored = null; }
      if (stored?.key === key) {
        pack = stored;
        for (const s of [...stored.still, ...stored.moving]) tell(s);
        return stored;
      }
      const parts = await drawWith({ kind: bot.kind, look: bot.look, wear: bot.wearMap, stage: bot.stage, name: bot.name }, tell);
      const version = (Number(store.get('stickerVersion')) || 0) + 1;
      store.set('stickerVersion', String(version));
      const made = { key, version, name: bot.name, still: parts.still, moving: parts.moving, tray: parts.tray ?? null };
      pack = made;
      try { await db.put(person(), made); } catch { /* drawn again next start */ }
      return made;
    })().finally(() => { if (drawing === job) drawing = null; });
    drawing = job;
    return job.promise;
  }

  // ---- files ----

  const urlOf = (blob) => {
    if (!urls.has(blob)) urls.set(blob, ctx.win.URL.createObjectURL(blob));
    return urls.get(blob);
  };

  /** A still sticker's WebP decoded onto a 512 px canvas and encoded as PNG. */
  function pngOf(sticker) {
    if (!pngs.has(sticker)) {
      const p = (async () => {
        const bitmap = await ctx.win.createImageBitmap(sticker.webp);
        const c = ctx.doc.createElement('canvas');
        c.width = SIZE;
        c.height = SIZE;
        c.getContext('2d').drawImage(bitmap, 0, 0, SIZE, SIZE);
        bitmap.close?.();
        return new Promise((resolve, reject) => c.toBlob((b) => (b ? resolve(b) : reject(new Error('no png'))), 'image/png'));
      })();
      p.catch(() => pngs.delete(sticker));
      pngs.set(sticker, p);
    }
    return pngs.get(sticker);
  }

  /** The file of a sticker for copy and save: a moving one's GIF, a still one's PNG. */
  async function fileOf(sticker) {
    const name = pack?.name ?? botNow().name;
    if (sticker.moving) return { blob: sticker.gif, type: 'image/gif', name: stickerFileName(name, sticker.id, 'gif') };
    return { blob: await pngOf(sticker), type: 'image/png', name: stickerFileName(name, sticker.id, 'png') };
  }

  async function copy(sticker) {
    let file = null;
    try {
      file = await fileOf(sticker);
      const bytes = new Uint8Array(await file.blob.arrayBuffer());
      await ctx.invoke('sticker_copy', bytes, { headers: { name: encodeURIComponent(file.name) } });
      return true;
    } catch { /* the web clipboard next, for a still one */ }
    if (sticker.moving || !file) return false;
    try {
      const Item = ctx.win.ClipboardItem;
      await ctx.win.navigator.clipboard.write([new Item({ 'image/png': file.blob })]);
      return true;
    } catch {
      return false;
    }
  }

  async function save(sticker) {
    try {
      const file = await fileOf(sticker);
      await ctx.saveBlob(file.blob, file.name);
      return true;
    } catch {
      return false;
    }
  }

  // ---- the card ----

  function heading(card, text) {
    card.append(el('h3', '', text));
  }

  /** Everything of the card but its close button. */
  function clear(card) {
    for (const n of [...card.children]) if (!(n.tagName === 'BUTTON' && n.classList.contains('close'))) n.remove();
  }

  function fillCell(cell, sticker) {
    cell.disabled = false;
    cell.classList.remove('drawing');
    cell.setAttribute('aria-label', sticker.alt);
    const img = el('img');
    img.alt = sticker.alt;
    img.src = urlOf(sticker.webp);
    cell.replaceChildren(img);
    if (sticker.moving) {
      const mark = el('span', 'play');
      mark.setAttribute('aria-label', 'Moving');
      cell.append(mark);
    }
    cell.onclick = () => showOne(sticker);
  }

  function showGrid() {
    if (!view) return;
    const { card } = view;
    clear(card);
    heading(card, STICKER_LINES.heading);
    const name = view.name;
    view.lead = el('p', 'note', STICKER_LINES.lead(name, view.ready ? STICKER_LINES.ready : STICKER_LINES.drawing(name)));
    const grid = el('div', 'sticker-grid');
    view.cells = new Map();
    for (const t of [...STILL_TEMPLATES, ...MOVING_TEMPLATES.map((m) => ({ ...m, moving: true }))]) {
      const cell = button('sticker-cell drawing');
      cell.disabled = true;
      cell.setAttribute('aria-label', 'Drawing');
      view.cells.set(`${t.moving ? 'm' : 's'}:${t.id}`, cell);
      grid.append(cell);
    }
    card.append(view.lead, grid);
    for (const s of view.got) fillCell(view.cells.get(`${s.moving ? 'm' : 's'}:${s.id}`), s);
  }

  function showOne(sticker) {
    if (!view) return;
    const { card } = view;
    clear(card);
    heading(card, STICKER_LINES.heading);
    const big = el('img', 'sticker-big');
    big.alt = sticker.alt;
    big.src = urlOf(sticker.webp);
    const row = el('div', 'row');
    const copyB = button('', 'Copy');
    const saveB = button('ghost', 'Save');
    const back = button('ghost', 'Back');
    copyB.addEventListener('click', async () => {
      copyB.disabled = true;
      const ok = await copy(sticker);
      copyB.disabled = false;
      if (ok) {
        try { ctx.pet?.queueAll?.(['happy']); } catch { /* busy */ }
        say(STICKER_LINES.copied, 3);
      } else {
        say(STICKER_LINES.notCopied, 3.5);
      }
    });
    saveB.addEventListener('click', async () => {
      saveB.disabled = true;
      const ok = await save(sticker);
      saveB.disabled = false;
      say(ok ? STICKER_LINES.saved(platformText('picturesFolder')) : STICKER_LINES.notSaved, 3.5);
    });
    back.addEventListener('click', () => showGrid());
    row.append(copyB, saveB, back);
    card.append(big, row);
  }

  function showFailure(e) {
    if (!view) return;
    const { card } = view;
    clear(card);
    heading(card, STICKER_LINES.heading);
    card.append(el('p', 'note', e?.message === 'no-webp' ? STICKER_LINES.noWebp : STICKER_LINES.failed));
  }

  function open() {
    store.set('stickersUsed', 'yes');
    const card = ctx.cards.openCard('stickers');
    if (!card) return null;
    ctx.cards.addClose();
    const mine = { card, name: botNow().name, ready: false, got: [], cells: new Map(), lead: null };
    view = mine;
    showGrid();
    current((s) => {
      if (view !== mine) return;
      mine.got.push(s);
      const cell = mine.cells.get(`${s.moving ? 'm' : 's'}:${s.id}`);
      if (cell) fillCell(cell, s);
    }).then((p) => {
      if (view !== mine) return;
      mine.ready = true;
      mine.name = p.name;
      if (mine.lead) mine.lead.textContent = STICKER_LINES.lead(p.name, STICKER_LINES.ready);
    }, (e) => { if (view === mine) showFailure(e); });
    return card;
  }

  /** The card closed: the pictures' object URLs go. */
  function closed() {
    view = null;
    for (const u of urls.values()) { try { ctx.win.URL.revokeObjectURL(u); } catch { /* gone */ } }
    urls.clear();
  }

  // ---- the bot's look changed ----

  function changed() {
    if (lookTimer !== null) ctx.timers.clearTimeout(lookTimer);
    lookTimer = ctx.timers.setTimeout(() => {
      lookTimer = null;
      const worn = botNow().wear.map(([, thing]) => String(thing));
      const seen = parseJson(store.get('stickerWorn'), []);
      const known = Array.isArray(seen) ? seen.filter((x) => typeof x === 'string') : [];
      const fresh = worn.filter((t) => !known.includes(t));
      const used = store.get('stickersUsed') === 'yes';
      if (fresh.length) {
        store.set('stickerWorn', JSON.stringify([...known, ...fresh].slice(-WORN_KEPT)));
        const saidAt = Number(store.get('stickerSaid')) || 0;
        if (ctx.clock.now() - saidAt > SAY_NEW_LOOK_EVERY) {
          say(used ? STICKER_LINES.newLookUsed : STICKER_LINES.newLook, 4);
          store.set('stickerSaid', String(ctx.clock.now()));
        }
      }
      if (used && !view) current().catch(() => {});
    }, NEW_LOOK_MS);
  }

  // ---- the still stickers for other features ----

  async function stills() {
    const p = await current();
    return p.still.map((s) => {
      if (!kept.has(s)) kept.set(s, ctx.win.URL.createObjectURL(s.webp));
      return { url: kept.get(s), png: () => pngOf(s) };
    });
  }

  /** The first n still stickers as PNG files, for the friends' chat. */
  async function mine(n = 16) {
    const p = await current();
    const out = [];
    for (const s of p.still.slice(0, n)) out.push({ blob: await pngOf(s), w: SIZE, h: SIZE });
    return out;
  }

  const api = {
    open, changed, stills, mine, asks: asksStickers, closed, current,
    get pack() { return pack; },
  };
  ctx.stickers = api;
  ctx.stickerArt = (id, size = 48) => stickerCharm(ctx.doc, stickerById(id), size);
  ctx.stickerInfo = (id) => ({ ...stickerById(id) });
  ctx.trinketArt = (name, size = 48) => stickerCharm(ctx.doc, stickerByName(name), size);
  ctx.cards.beforeClose('stickers', closed);
  ctx.menus.provideCard('stickers', open);
  ctx.provideFeature('stickers', () => open());
  return api;
}
