// Gifts from friends' bots: what arrives wrapped, the parcels the bot shows, opening them, and the
// gift box of opened things (stickers, photos and made objects for the room); sending the same
// three kinds to a friend, and reporting one gift to the team.
//
// createPhotoGifts(ctx, opts) sets and answers ctx.photoGifts = {arrived(message) -> sender name |
// undefined, drop(), shelf (opened items, newest first), waiting (count), remove(key), forget(id),
// placed(key, place), open(key), loadPhoto(photo) -> blob: address | null, sendSticker(id, sticker,
// note), sendObject(id, recipe) -> false when the look can't go, sendPhoto(id, file) -> gift id
// (throws the sentence to say), report(item) -> bool, events {object(item), opened(item)}}.
// Store keys: "wrapped" (last 30), "shelf" (last 200; at most 20 objects), "giftTried" (last 100).
// Photos are JPEG Blobs in the IndexedDB "quorins-shelf", store "photos", under "p-" + gift id.
//
// It reads, when called: ctx.friends (muted, list, opensWith, e2e.open, openPhoto, dropPhoto,
// giftSticker, giftPhoto, report), ctx.toys (present | gift), ctx.botSay, ctx.cond.gotGift,
// ctx.memory.moment, ctx.gifts.offerObject (an object's default hook), ctx.timers, ctx.clock,
// ctx.win (indexedDB, createImageBitmap, URL, FileReader), ctx.doc. opts.pictures replaces the
// image work {shrink(Blob | bytes) -> JPEG Blob | null, dataUrl(blob), renderObject(recipe)} and opts.idb
// the IndexedDB factory (tests run without a canvas).
import { cutChars, parseJson, plain } from '../page/helpers.js';
import { GIFT_STICKERS } from '../play/giftStickers.js';
import { decodeGiftLook, encodeGiftLook, objectArt, svgDataUrl } from '../objects/recipe.js';
import { friendName as nameIn } from './display.js';
import { openTableDb, tableOp } from '../page/idb.js';

export const GIFTS = {
  wrappedKept: 30, shelfKept: 200, triedKept: 100, objectsKept: 20, atOnce: 3,
  noteChars: 80, photoSide: 1600, quality: 0.86, reportSide: 320, maxBytes: 40_000_000,
  hintMs: 900, openedMs: 600, db: 'quorins-shelf', table: 'photos',
};

export const GIFT_LINES = {
  look: (name) => `Look, ${name} sent you something! Click it.`,
  from: (name) => `From ${name}`,
  cantOpen: (name) => `Hmm, I couldn't open that one. ${name} can send it again.`,
  notKept: "I couldn't put that photo away just now. It's still wrapped, so we can open it later.",
  photo: (name) => `A photo from ${name}! It's on your gift box.`,
  note: (name, note) => `${name} says: "${note}"`,
  sticker: (name, sticker) => `${name} sent you a ${sticker}!`,
  notPhoto: 'That one needs to be a photo.',
  tooBig: 'That photo is too big. Try a smaller one.',
  objectNote: 'A made object, as they saw it.',
};

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';
const stickers = new Map(GIFT_STICKERS.map((s) => [s.id, s]));
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;

/** A gift note as it may be shown: no control characters, trimmed, at most 80 characters. */
export const cleanNote = (v) => cutChars(plain(isText(v) ? v : '').replace(CONTROLS, '').trim(), GIFTS.noteChars).trim();

/** The key of a wrapped gift: its gift id, else sender, time and the box's first IV characters. */
export function giftKey(m) {
  if (isText(m?.gid) && m.gid) return m.gid;
  return `${m?.from}:${m?.at}:${String(m?.box?.iv ?? '').slice(0, 8)}`;
}

/** The shelf with at most `n` objects: the oldest objects go first; other kinds are not counted. */
export function trimObjects(shelf, n = GIFTS.objectsKept) {
  let seen = 0;
  // Newest first: the objects past the n-th are the oldest.
  return shelf.filter((p) => p.kind !== 'object' || ++seen <= n);
}

function listOf(raw, keep) {
  const v = parseJson(raw, null);
  return Array.isArray(v) ? v.filter(keep) : [];
}
const wrappedOk = (w) => isRecord(w) && isText(w.key) && isText(w.from) && (w.kind === 'photo' || w.kind === 'sticker');
const shelfOk = (p) => isRecord(p) && isText(p.key) && ['sticker', 'photo', 'object'].includes(p.kind);

// ---- pictures in the page ----

function canvasBlob(canvas, quality) {
  return new Promise((resolve) => {
    try { canvas.toBlob((b) => resolve(b ?? null), 'image/jpeg', quality); } catch { resolve(null); }
  });
}

function pagePictures(ctx) {
  const draw = async (source, w, h, side) => {
    const k = Math.min(1, side / Math.max(w, h, 1));
    const c = ctx.doc.createElement('canvas');
    c.width = Math.max(1, Math.round(w * k));
    c.height = Math.max(1, Math.round(h * k));
    const g = c.getContext('2d');
    if (!g) return null;
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, c.width, c.height);
    g.drawImage(source, 0, 0, c.width, c.height);
    return canvasBlob(c, GIFTS.quality);
  };
  const dataUrl = (blob) => new Promise((resolve) => {
    try {
      const r = new ctx.win.FileReader();
      r.onload = () => resolve(isText(r.result) ? r.result : null);
      r.onerror = () => resolve(null);
      r.readAsDataURL(blob);
    } catch { resolve(null); }
  });
  return {
    async shrink(given) {
      try {
        const blob = given instanceof Uint8Array ? new ctx.win.Blob([given]) : given;
        const bmp = await ctx.win.createImageBitmap(blob);
        const out = await draw(bmp, bmp.width, bmp.height, GIFTS.photoSide);
        bmp.close?.();
        return out;
      } catch { return null; }
    },
    dataUrl,
    async renderObject(recipe) {
      try {
        const img = new ctx.win.Image();
        img.src = svgDataUrl(objectArt(recipe).svg);
        await img.decode();
        const side = GIFTS.reportSide;
        const blob = await draw(img, side, side, side);
        return blob ? await dataUrl(blob) : null;
      } catch { return null; }
    },
  };
}

export function createPhotoGifts(ctx, opts = {}) {
  const store = ctx.store;
  const pictures = opts.pictures ?? pagePictures(ctx);
  const say = (line, secs) => { try { ctx.botSay(line, secs); } catch { /* a line not said is no harm */ } };
  const later = (ms, fn) => ctx.timers.setTimeout(fn, ms);
  const friends = () => ctx.friends ?? null;
  const nameOf = (id) => nameIn(friends()?.list, id);

  let wrapped = listOf(store.get('wrapped'), wrappedOk).slice(-GIFTS.wrappedKept);
  let shelf = listOf(store.get('shelf'), shelfOk).slice(0, GIFTS.shelfKept);
  let tried = listOf(store.get('giftTried'), isText).slice(-GIFTS.triedKept);
  const shown = new Set(); // keys of parcels on the screen
  const opening = new Set();
  const saveWrapped = () => store.set('wrapped', JSON.stringify(wrapped));
  const saveShelf = () => store.set('shelf', JSON.stringify(shelf));
  const saveTried = () => store.set('giftTried', JSON.stringify(tried));

  let dbp = null;
  const db = () => {
    const idb = opts.idb ?? ctx.win?.indexedDB ?? null;
    if (!idb) return Promise.resolve(null);
    dbp ??= openTableDb(idb, GIFTS.db, 1, GIFTS.table);
    return dbp;
  };
  const photoOp = async (mode, make) => tableOp(await db(), GIFTS.table, mode, make);

  const events = { object: null, opened: null };
  const hook = (name, item) => {
    try {
      if (typeof events[name] === 'function') events[name](item);
      else if (name === 'object') ctx.gifts?.offerObject?.(item);
    } catch { /* the hook's own trouble */ }
  };

  // ---- arriving and presenting ----

  function arrived(m) {
    if (!isRecord(m) || !isText(m.from)) return undefined;
    const f = friends();
    if (f?.muted?.has?.(m.from)) return undefined;
    const key = giftKey(m);
    if (wrapped.some((w) => w.key === key) || shelf.some((p) => p.key === key) || tried.includes(key)) return undefined;
    const w = {
      key, from: m.from, at: Number.isFinite(m.at) ? m.at : ctx.clock.now(),
      kind: m.kind === 'photo' ? 'photo' : 'sticker',
      box: isRecord(m.box) ? m.box : null, pub: isText(m.pub) ? m.pub : '', gid: isText(m.gid) ? m.gid : '',
    };
    wrapped.push(w);
    wrapped = wrapped.slice(-GIFTS.wrappedKept);
    saveWrapped();
    drop();
    return nameOf(m.from);
  }

  function drop() {
    for (const w of wrapped) {
      if (shown.size >= GIFTS.atOnce) return;
      if (shown.has(w.key)) continue;
      if (presentOne(w)) shown.add(w.key);
    }
  }

  function presentOne(w) {
    const toys = ctx.toys;
    const name = nameOf(w.from);
    const onOpen = () => open(w.key).catch(() => {});
    try {
      if (typeof toys?.present === 'function') { toys.present(name, onOpen, GIFT_LINES.look(name)); return true; }
      if (typeof toys?.gift === 'function') {
        toys.gift(GIFT_LINES.from(name), { onOpen });
        later(GIFTS.hintMs, () => say(GIFT_LINES.look(name), 4.5));
        return true;
      }
    } catch { /* shown again at the next drop */ }
    return false;
  }

  // ---- opening ----

  function unwrap(key) {
    wrapped = wrapped.filter((w) => w.key !== key);
    shown.delete(key);
    saveWrapped();
  }

  function cannotOpen(w, name) {
    unwrap(w.key);
    tried = [...tried.filter((k) => k !== w.key), w.key].slice(-GIFTS.triedKept);
    saveTried();
    say(GIFT_LINES.cantOpen(name), 4);
    drop();
  }

  async function openSticker(w) {
    const f = friends();
    const key = f?.opensWith?.(w.from, w.pub) ?? null;
    const text = key && w.box ? await f.e2e.open(w.box, key).catch(() => null) : null;
    const v = parseJson(text, null);
    if (!isRecord(v) || !isText(v.sticker) || !stickers.has(v.sticker)) return null;
    return { kind: 'sticker', sticker: v.sticker, note: cleanNote(v.note) };
  }

  /** The opened photo gift: an item, null when it can't be opened, 'later' when it could not be kept. */
  async function openPhotoGift(w, name) {
    const f = friends();
    if (!w.gid || !f?.openPhoto) return null;
    const bytes = await f.openPhoto(w.gid, f.opensWith?.(w.from, w.pub) ?? null);
    if (!bytes || !bytes.length) return null;
    const look = decodeGiftLook(bytes, name);
    if (look) {
      if (!look.recipe) return null;
      await f.dropPhoto(w.gid);
      return { kind: 'object', recipe: look.recipe };
    }
    const jpeg = await pictures.shrink(bytes);
    if (!jpeg) return null;
    const photo = `p-${w.gid}`;
    const put = await photoOp('readwrite', (s) => s.put(jpeg, photo));
    // The relay's copy goes only once ours is kept: until then the gift stays wrapped.
    if (!put.ok) return 'later';
    await f.dropPhoto(w.gid);
    return { kind: 'photo', photo };
  }

  async function open(key) {
    const w = wrapped.find((x) => x.key === key);
    if (!w || opening.has(key)) return false;
    opening.add(key);
    try {
      const name = nameOf(w.from);
      let got = null;
      try { got = w.kind === 'photo' ? await openPhotoGift(w, name) : await openSticker(w); } catch { got = null; }
      if (got === 'later') {
        shown.delete(key);
        say(GIFT_LINES.notKept, 4);
        return false;
      }
      if (!got) { cannotOpen(w, name); return false; }
      unwrap(key);
      const item = { key, from: w.from, fromName: name, at: w.at, ...got };
      shelf = trimObjects([item, ...shelf.filter((p) => p.key !== key)]).slice(0, GIFTS.shelfKept);
      saveShelf();
      opened(item);
      drop();
      return true;
    } finally {
      opening.delete(key);
    }
  }

  function opened(item) {
    const name = item.fromName;
    const sticker = item.kind === 'sticker' ? stickers.get(item.sticker) : null;
    const what = item.kind === 'photo' ? 'photo' : item.kind === 'object' ? 'little thing for the room' : sticker.name;
    try { ctx.cond?.gotGift?.(name, true); } catch { /* counted next time */ }
    try { ctx.memory?.moment?.(`gift:${item.key}`, `Got a ${what} from ${name}`); } catch { /* best effort */ }
    later(GIFTS.openedMs, () => {
      if (item.kind === 'object') hook('object', item);
      else if (item.kind === 'photo') say(GIFT_LINES.photo(name), 4.5);
      else say(item.note ? GIFT_LINES.note(name, item.note) : GIFT_LINES.sticker(name, sticker.name), 5);
      hook('opened', item);
    });
  }

  // ---- the box ----

  async function remove(key) {
    const p = shelf.find((x) => x.key === key);
    shelf = shelf.filter((x) => x.key !== key);
    saveShelf();
    if (p?.kind === 'photo') await photoOp('readwrite', (s) => s.delete(p.photo));
  }

  function forget(id) {
    const gone = wrapped.filter((w) => w.from === id);
    if (!gone.length) return;
    for (const w of gone) shown.delete(w.key);
    wrapped = wrapped.filter((w) => w.from !== id);
    saveWrapped();
  }

  function placed(key, place) {
    const p = shelf.find((x) => x.key === key);
    if (!p) return false;
    p.up = place;
    saveShelf();
    return true;
  }

  async function photoBlob(photo) {
    if (!isText(photo) || !photo.startsWith('p-')) return null;
    const got = await photoOp('readonly', (s) => s.get(photo));
    return got.ok && got.value ? got.value : null;
  }

  async function loadPhoto(photo) {
    const blob = await photoBlob(photo);
    try { return blob ? ctx.win.URL.createObjectURL(blob) : null; } catch { return null; }
  }

  // ---- sending ----

  function sendSticker(id, sticker, note) {
    if (!stickers.has(sticker)) return false;
    return friends()?.giftSticker?.(id, sticker, cleanNote(note)) ?? false;
  }

  async function sendObject(id, recipe) {
    const bytes = encodeGiftLook(recipe);
    if (!bytes) return false;
    await friends().giftPhoto(id, bytes);
    return true;
  }

  async function sendPhoto(id, file) {
    const type = isText(file?.type) ? file.type : '';
    if (!type.startsWith('image/')) throw new Error(GIFT_LINES.notPhoto);
    if (!(file.size <= GIFTS.maxBytes)) throw new Error(GIFT_LINES.tooBig);
    const jpeg = await pictures.shrink(file);
    if (!jpeg) throw new Error(GIFT_LINES.notPhoto);
    return friends().giftPhoto(id, new Uint8Array(await jpeg.arrayBuffer()));
  }

  async function report(item) {
    if (!isRecord(item) || !isText(item.from)) return false;
    let image = null;
    if (item.kind === 'photo') {
      const blob = await photoBlob(item.photo);
      image = blob ? await pictures.dataUrl(blob) : null;
    } else if (item.kind === 'object' && item.recipe) {
      image = await pictures.renderObject(item.recipe);
    }
    const note = item.kind === 'object' ? GIFT_LINES.objectNote : cleanNote(item.note);
    return (await friends()?.report?.(item.from, item.kind, note, image)) === true;
  }

  const api = {
    arrived, drop, open, remove, forget, placed, loadPhoto, sendSticker, sendObject, sendPhoto, report, events,
    get shelf() { return shelf.slice(); },
    get waiting() { return wrapped.length; },
    get wrapped() { return wrapped.map((w) => ({ ...w })); },
  };
  ctx.photoGifts = api;
  return api;
}
