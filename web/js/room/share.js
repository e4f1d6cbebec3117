// The room beyond this device. The person's other devices get the room and the newest room
// snapshots through the cloud copy, sealed to the person's own key; a visiting friend's bot gets
// a picture-free outline of the room; and a friend's outline is drawn here as a miniature in the
// visit's watch area. The rules (what the outline holds, reading a friend's, where the miniature
// puts things, which snapshots go and come) are share-rules.js's.
//
// createRoomShare(ctx, room = ctx.room, {images}) sets on the room:
//   sync = {onChange(fn) -> off, exportData(), mergeData(export)}: the room export
//     {at, box, pub, slim: {at, box, pub}}; its listeners hear every saved room change and every merge.
//   albumSync = {onChange(fn) -> off, exportData(), mergeData(export), snapshotTaken()}: the snapshot
//     export {at, box, pub}; snapshotTaken() tells its listeners (pictures.js calls it after a snapshot).
//   scene(): the outline for a visiting friend ({off: 1} while `roomShare` is "off").
// createRoomView(ctx) -> {el, show(message, names), clear()}: the friend's room, drawn from their
// scene message; names: {friend, friendBot, bot, botKey} (names and character keys of the friend's
// bot and this one).
// It reads ctx.store ("roomShare", "roomMatch", "roomFrom", "albumFrom", "roomAlbum", "roomBig:" + id),
// ctx.friends (e2e: seal, open, pub), ctx.doc; of the room: rec(), now(), model (replace, saveRoom,
// onChange), arrangement(), shownIds(), isShown(id), carrying, render(), box (arrive), photos (ready,
// has, drop, nudge). `images` (picture-copies.js by default) shrinks snapshots, so node can stand in.
import { el, parseJson } from '../page/helpers.js';
import { botOf } from '../bot/roster.js';
import { drawGame, drawGift, drawThing } from './draw.js';
import { createPictureImages } from './picture-copies.js';
import { PICTURES, readSnapshots } from './picture-rules.js';
import { mergeRooms, readCount, trimForSending } from './record.js';
import {
  SHARE, SHARE_TEXTS, VIEW, freshSnapshots, miniBotLeft, miniBotMood, miniature, outlineOf, readBots, readOutline,
  sentSnapshot, shownName, snapshotsToSend, withSnapshots,
} from './share-rules.js';

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const LEGACY = 'roomBig:';

/** Listeners that never hear each other's trouble. */
function listeners() {
  const set = new Set();
  return {
    add(fn) {
      if (typeof fn !== 'function') return () => {};
      set.add(fn);
      return () => set.delete(fn);
    },
    tell() { for (const fn of [...set]) { try { fn(); } catch { /* the listener's own trouble */ } } },
  };
}

/** One call at a time: two merges of the same export must not both pass the "newer" check. */
function serial(fn) {
  let last = Promise.resolve();
  return (...args) => {
    const run = last.then(() => fn(...args));
    last = run.catch(() => {});
    return run;
  };
}

export function createRoomShare(ctx, room = ctx.room, { images = createPictureImages(ctx) } = {}) {
  const store = ctx.store;
  const e2e = () => ctx.friends?.e2e ?? null;

  async function seal(text, pub) {
    try { return (await e2e()?.seal(text, pub)) ?? null; } catch { return null; }
  }
  async function open(box, pub) {
    const e = e2e();
    const key = typeof pub === 'string' ? pub : e?.pub;
    if (!e || !key || !box) return null;
    try { return await e.open(box, key); } catch { return null; }
  }
  /** The newer-than check of an export against its store key ("roomFrom", "albumFrom"). */
  const newer = (data, key) => isObj(data) && !!data.box && typeof data.at === 'number' && Number.isFinite(data.at)
    && data.at > readCount(store, key);

  // ---- the room to the other devices ----

  const roomListeners = listeners();
  room.model.onChange(() => roomListeners.tell());
  let sealed = null; // {at, pub, box, slim}

  async function exportRoom() {
    const r = room.rec();
    const at = r.at;
    const pub = e2e()?.pub;
    if (!(at > 0) || typeof pub !== 'string' || !pub) return null;
    if (sealed?.at !== at || sealed.pub !== pub) {
      const full = JSON.stringify(trimForSending(r));
      const slim = JSON.stringify(trimForSending(r, { slim: true }));
      const [box, slimBox] = await Promise.all([seal(full, pub), seal(slim, pub)]);
      sealed = box && slimBox ? { at, pub, box, slim: slimBox } : null;
      if (!sealed) return null;
    }
    return { at: sealed.at, box: sealed.box, pub: sealed.pub, slim: { at: sealed.at, box: sealed.slim, pub: sealed.pub } };
  }

  /** The large copies of pictures taken out for good go from this device too. */
  async function dropTakenOut() {
    const photos = room.photos;
    try { await photos?.ready; } catch { /* the store never opened: only legacy copies */ }
    for (const [id, t] of Object.entries(room.rec().it)) {
      if (t.k !== 'pic' || t.al?.a !== '-') continue;
      const legacy = store.get(LEGACY + id) !== null;
      if (!legacy && !photos?.has?.(id)) continue;
      if (typeof photos?.drop === 'function') {
        try { await photos.drop(id); } catch { /* tried again at the next merge */ }
      } else store.remove(LEGACY + id);
    }
  }

  async function mergeRoom(data) {
    if (!newer(data, 'roomFrom')) return false;
    const incoming = parseJson(await open(data.box, data.pub), null);
    if (!isObj(incoming)) return false;
    store.set('roomFrom', String(data.at));
    const before = new Set(Object.keys(room.rec().it));
    const merged = mergeRooms(room.rec(), incoming, { kind: 'desk', match: store.get('roomMatch') === 'on', now: room.now() });
    room.model.replace(merged);
    room.model.saveRoom(false);
    // A merge need not raise `at`, yet the room is another now: the next export seals it afresh.
    sealed = null;
    // The merged room goes back to the cloud copy, so the other devices get what only this one had.
    roomListeners.tell();
    room.render();
    for (const id of Object.keys(room.rec().it)) {
      if (!before.has(id) && room.isShown(id)) room.box.arrive(id, 'new');
    }
    room.photos?.nudge?.();
    await dropTakenOut();
    return true;
  }

  const sync = { onChange: (fn) => roomListeners.add(fn), exportData: exportRoom, mergeData: serial(mergeRoom) };

  // ---- snapshots to the other devices ----

  const albumListeners = listeners();
  let album = null; // {newest, pub, value}

  async function shrink(entry) {
    let img = null;
    try {
      img = await images.openUrl(entry.pic);
      return sentSnapshot(entry, img.copy(SHARE.snapW, SHARE.snapQ));
    } catch {
      return null;
    } finally {
      try { img?.close?.(); } catch { /* closed already */ }
    }
  }

  async function exportAlbum() {
    const list = snapshotsToSend(readSnapshots(store));
    const pub = e2e()?.pub;
    if (!list.length || typeof pub !== 'string' || !pub) return null;
    const newest = list[0].t;
    if (album?.newest !== newest || album.pub !== pub) {
      const sent = [];
      for (const entry of list) {
        const s = await shrink(entry);
        if (s) sent.push(s);
      }
      if (!sent.length) {
        album = { newest, pub, value: null };
      } else {
        const box = await seal(JSON.stringify(sent), pub);
        if (!box) return null;
        album = { newest, pub, value: { at: sent[0].t, box, pub } };
      }
    }
    return album.value ? { ...album.value } : null;
  }

  function keepSnapshots(list) {
    for (const keep of [list, list.slice(0, PICTURES.snapsFull)]) {
      try { store.put('roomAlbum', JSON.stringify(keep)); return true; } catch { /* fewer next */ }
    }
    return false;
  }

  async function mergeAlbum(data) {
    if (!newer(data, 'albumFrom')) return false;
    const list = parseJson(await open(data.box, data.pub), null);
    if (!Array.isArray(list)) return false;
    store.set('albumFrom', String(data.at));
    const local = readSnapshots(store);
    const fresh = freshSnapshots(list, local);
    if (!fresh.length) return true;
    keepSnapshots(withSnapshots(local, fresh));
    room.render();
    return true;
  }

  const albumSync = {
    onChange: (fn) => albumListeners.add(fn),
    exportData: exportAlbum,
    mergeData: serial(mergeAlbum),
    snapshotTaken: () => albumListeners.tell(),
  };

  // ---- the outline for a visiting friend ----

  const scene = () => outlineOf(room.rec(), {
    share: store.get('roomShare'), arrangement: room.arrangement(), shown: room.shownIds(), carrying: room.carrying,
  });

  room.sync = sync;
  room.albumSync = albumSync;
  room.scene = scene;
  return { sync, albumSync, scene };
}

// ---- the friend's room ----

/** A little bot in its character's colours (table values only). */
function littleBot(key) {
  const b = botOf(key);
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 44"><rect x="6" y="4" width="28" height="22" rx="7" fill="${b.body}"/>`
    + `<rect x="10" y="9" width="20" height="12" rx="4" fill="#14182B"/><circle cx="16" cy="15" r="2" fill="${b.accent}"/>`
    + `<circle cx="24" cy="15" r="2" fill="${b.accent}"/><rect x="12" y="27" width="16" height="11" rx="4" fill="${b.body}"/>`
    + `<rect x="12" y="38" width="6" height="5" rx="2" fill="${b.body}"/><rect x="22" y="38" width="6" height="5" rx="2" fill="${b.body}"/></svg>`;
}

function drawingOf(e) {
  if (e.k === 'obj') return drawThing(e.o, { growth: e.n, look: e.l });
  if (e.k === 'game') return drawGame(e.o);
  if (e.k === 'thing') return drawGift(e.o);
  return '';
}

export function createRoomView(ctx) {
  const doc = ctx.doc;
  const px = (v) => `${v}px`;
  // Where things stand is the miniature's geometry, so it is set here; the look is the style sheet's.
  const place = (node, x, y, w, h) => Object.assign(node.style, { position: 'absolute', left: px(x), top: px(y), width: px(w), height: px(h) });

  const root = el(doc, 'div');
  const stage = el(doc, 'div', 'w-room');
  Object.assign(stage.style, { position: 'relative', width: px(VIEW.w), height: px(VIEW.h) });
  const floor = el(doc, 'div', 'w-floor');
  place(floor, 0, VIEW.floor, VIEW.w, VIEW.h - VIEW.floor);
  const things = el(doc, 'div');
  place(things, 0, 0, VIEW.w, VIEW.h);
  const bots = { host: el(doc, 'div', 'w-bot host'), guest: el(doc, 'div', 'w-bot guest') };
  stage.append(floor, things, bots.host, bots.guest);
  const note = el(doc, 'p');
  note.hidden = true;
  root.append(stage, note);

  let drawn = null; // the things last drawn, as JSON
  let keys = { host: '', guest: '' };

  function drawThings(outline) {
    things.textContent = '';
    for (const { e, x, y, w, h } of miniature(outline)) {
      const node = el(doc, 'div', e.k === 'score' ? 'w-thing w-score' : `w-thing ${e.k}`);
      place(node, x, y, w, h);
      if (e.k === 'score') {
        for (const [cls, v] of [['b', e.sc.b], ['y', e.sc.y]]) {
          const n = el(doc, 'b', cls);
          n.textContent = String(v);
          node.append(n);
        }
      } else if (e.k !== 'pic') {
        // Catalogue drawings from cleaned keys, counts and looks only: nothing of the message's text.
        node.innerHTML = drawingOf(e);
      }
      things.append(node);
    }
  }

  function drawBot(which, character, name, part) {
    const node = bots[which];
    const key = typeof character === 'string' ? character : '';
    if (keys[which] !== key) {
      node.innerHTML = littleBot(key);
      keys[which] = key;
    }
    const mood = miniBotMood(part.d);
    node.className = `w-bot ${which}${mood ? ` ${mood}` : ''}`;
    node.title = name;
    node.setAttribute('aria-label', name);
    place(node, miniBotLeft(part.x), VIEW.floor - VIEW.bot.h + 2, VIEW.bot.w, VIEW.bot.h);
  }

  /** Draws a friend's scene message (or shows the private line without a room to draw). */
  function show(message, { friend = '', friendBot = 'pip', bot = '', botKey = 'pip' } = {}) {
    const outline = readOutline(message);
    const friendName = shownName(friend);
    const botName = shownName(bot);
    if (!outline) {
      stage.hidden = true;
      note.hidden = false;
      note.textContent = SHARE_TEXTS.private(friendName, botName);
      drawn = null;
      return false;
    }
    stage.hidden = false;
    note.hidden = true;
    note.textContent = '';
    const key = JSON.stringify(outline.it);
    if (key !== drawn) {
      drawThings(outline);
      drawn = key;
    }
    const parts = readBots(message);
    drawBot('host', friendBot, friendName, parts.host);
    drawBot('guest', botKey, botName, parts.guest);
    return true;
  }

  function clear() {
    things.textContent = '';
    note.textContent = '';
    drawn = null;
    keys = { host: '', guest: '' };
    for (const b of Object.values(bots)) b.textContent = '';
  }

  return { el: root, show, clear };
}
