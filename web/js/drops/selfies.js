// Selfies with the bot: the camera sitting (camera.js) and what a picture becomes: a JPEG among
// the received files (desktop) or in a new tab (browser), an entry on the small selfie wall that
// the room shows, and a copy for each of the person's devices that answers. The wall is also kept
// in the account's vault copy, sealed with the account's own friend key.
//
// The wall: store key "selfies", a JSON list of at most 3 entries, newest first:
//   {id (1-40 chars), t (ms), from (<= 60 chars), pic ("data:image/jpeg;base64,…", <= 60,000 chars),
//    sq (1: a square copy), fo ("X% Y%": where the square crop sits)}
// "selfiesAt" (last change), "selfieSeen" (ids shown here, the last 80), "selfiesFrom" (the last
// merged account copy). An older key "wall" (a list of pictures) is taken over once.
//
// createSelfies(ctx) sets on ctx: selfies = {addToWall(pic, {id, from, sq, fo}) -> id or null,
// list(), exportData(), mergeData(data), onChange(fn) -> off}, selfieAsk(line), openCamera(),
// sendSelfieToDevices(blob, name, id), cameraView (camera.js), and the prompt's "wall" provider;
// provides the "selfie" feature word and menu slot. It reads, when called: store, clock, random,
// inApp, bot, botSay (or say), pet, cond, memory, saveBlob, addReceived, pipe, cloud, friends
// (e2e), win.
import { cutChars, parseJson, pick, plain } from '../page/helpers.js';
import { createCamera, WALL_PIC_MAX } from './camera.js';

export const WALL_MAX = 3;
export const PIC_MAX = WALL_PIC_MAX;
export const ID_MAX = 40;
export const FROM_MAX = 60;
export const SEEN_MAX = 80;
export const PIC_START = 'data:image/jpeg;base64,';
export const DEVICES_MS = 4000;
const PIC = /^data:image\/jpeg;base64,[A-Za-z0-9+/]+={0,2}$/;
const FOCUS = /^\d{1,3}% \d{1,3}%$/;
const SELFIE_WORD = /\bselfies?\b/i;
const PICTURE_OF_US = /\b(?:take|snap)\b.{0,24}?\b(?:photo|picture|pic)\b.{0,12}?\b(?:of us|together|with me|with you)\b/i;

export const SELFIE_TEXTS = {
  none: "That one didn't come out. Try again?",
  unsaved: "I took it, but couldn't save it. Is there room on this device?",
  savedApp: ["Love it! It's saved with your files.", "That's a keeper! Ask me to show your files to see it."],
  savedTab: ['Love it! Save it from the new tab.', "That's a keeper! It's open in a new tab for you to save."],
};

const pad = (n) => String(n).padStart(2, '0');
/** The local date of a time as YYYY-MM-DD. */
export function dayText(t) {
  const d = new Date(t);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** "Selfie with <bot name> <YYYY-MM-DD> <last 5 digits of the time>.jpg" */
export const selfieName = (botName, t) => `Selfie with ${plain(botName)} ${dayText(t)} ${String(Math.trunc(t)).slice(-5)}.jpg`;

/** A merged entry's file: "<from or Selfie> <YYYY-MM-DD> <last 5 characters of the id>.jpg" */
export const mergedName = (e) => `${plain(e.from) || 'Selfie'} ${dayText(e.t)} ${e.id.slice(-5)}.jpg`;

/** A new wall id: the time in base 36 and 6 random base-36 characters. */
export function newSelfieId(now, random) {
  let tail = '';
  for (let i = 0; i < 6; i++) tail += Math.floor(random() * 36).toString(36);
  return Math.trunc(now).toString(36) + tail;
}

/** Whether a chat line asks for a selfie. */
export const isSelfieLine = (line) => SELFIE_WORD.test(String(line ?? '')) || PICTURE_OF_US.test(String(line ?? ''));

/** A wall entry as it may be kept, or null: the picture a JPEG data URL, the focus point its pattern. */
export function cleanEntry(e) {
  if (!e || typeof e !== 'object') return null;
  const { id, pic } = e;
  if (typeof id !== 'string' || !id || id.length > ID_MAX) return null;
  if (typeof pic !== 'string' || pic.length > PIC_MAX || !PIC.test(pic)) return null;
  const t = typeof e.t === 'number' && Number.isFinite(e.t) ? e.t : 0;
  const out = { id, t, from: cutChars(plain(typeof e.from === 'string' ? e.from : ''), FROM_MAX), pic };
  if (e.sq === 1 || e.sq === true) out.sq = 1;
  if (typeof e.fo === 'string' && FOCUS.test(e.fo)) out.fo = e.fo;
  return out;
}

/**
 * The wall with `incoming` entries taken in: broken ones skipped; an entry whose id is there
 * replaces it only when the one there is a square copy and the new one is not (keeping the older
 * time); newest first, at most 3. Answers {list, taken: ids taken in}.
 */
export function mergeWall(list, incoming) {
  const byId = new Map();
  for (const e of Array.isArray(list) ? list : []) {
    const c = cleanEntry(e);
    if (c && !byId.has(c.id)) byId.set(c.id, c);
  }
  const taken = [];
  for (const e of Array.isArray(incoming) ? incoming : []) {
    const c = cleanEntry(e);
    if (!c) continue;
    const have = byId.get(c.id);
    if (have && !(have.sq && !c.sq)) continue;
    if (have) c.t = Math.min(have.t, c.t);
    byId.set(c.id, c);
    taken.push(c.id);
  }
  const out = [...byId.values()].sort((a, b) => b.t - a.t).slice(0, WALL_MAX);
  return { list: out, taken };
}

/** The older "wall" list (pictures) as wall entries: ids "w" + index + time in base 36, times 0, -1, -2. */
export function wallFromOld(old, now) {
  if (!Array.isArray(old)) return [];
  return old.slice(0, WALL_MAX).map((p, i) => cleanEntry({
    id: `w${i}${Math.trunc(now).toString(36)}`, t: -i, from: '', pic: typeof p === 'string' ? p : p?.pic,
  })).filter(Boolean);
}

/** The picture of a data URL as a Blob. */
function dataBlob(url) {
  const bin = atob(url.slice(url.indexOf(',') + 1));
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type: 'image/jpeg' });
}

export function createSelfies(ctx) {
  const store = ctx.store;
  const now = () => ctx.clock.now();
  const say = (text, secs) => (ctx.botSay ?? ctx.say)?.(text, secs);
  const botName = () => plain(ctx.bot?.name ?? '') || 'me';
  const listeners = new Set();
  let sealed = null; // {at, box, pub}: the last sealed copy

  function read() {
    // Cleaned, newest first and at most three, whatever the storage holds.
    return mergeWall(parseJson(store.get('selfies'), null), []).list;
  }

  function seen() {
    const v = store.get('selfieSeen');
    return typeof v === 'string' && v ? v.split(',') : [];
  }

  function markSeen(ids) {
    const have = seen().filter((id) => !ids.includes(id));
    store.set('selfieSeen', [...have, ...ids].slice(-SEEN_MAX).join(','));
  }

  /** Stores the wall; a storage too full for it keeps the newest entry only. */
  function write(list) {
    try { store.put('selfies', JSON.stringify(list)); } catch { store.set('selfies', JSON.stringify(list.slice(0, 1))); }
    store.set('selfiesAt', String(now()));
    for (const fn of listeners) { try { fn(list); } catch { /* a listener's own trouble */ } }
  }

  function take(entries) {
    const { list, taken } = mergeWall(read(), entries);
    if (taken.length) markSeen(taken);
    if (taken.length) write(list);
    return taken;
  }

  // The older key is taken over once.
  if (store.get('selfies') === null && store.get('wall') !== null) {
    const old = wallFromOld(parseJson(store.get('wall'), null), now());
    store.remove('wall');
    if (old.length) take(old);
  }

  function addToWall(pic, { id, from = '', sq, fo } = {}) {
    const t = now();
    const wallId = typeof id === 'string' && id ? id : newSelfieId(t, ctx.random);
    const entry = { id: wallId, t, from, pic };
    if (sq) entry.sq = 1;
    if (fo) entry.fo = fo;
    if (!cleanEntry(entry)) return null;
    take([entry]);
    return wallId;
  }

  function onChange(fn) {
    if (typeof fn !== 'function') return () => {};
    listeners.add(fn);
    return () => listeners.delete(fn);
  }

  // ---- the account copy ----

  async function exportData() {
    const at = Number(store.get('selfiesAt'));
    const text = store.get('selfies');
    if (!(at > 0) || !text) return null;
    if (sealed?.at !== at) {
      const e2e = ctx.friends?.e2e;
      const pub = e2e?.pub;
      const box = pub ? await e2e.seal(text, pub).catch(() => null) : null;
      sealed = box ? { at, box, pub } : null;
    }
    return sealed ? { ...sealed } : null;
  }

  async function mergeData(data) {
    if (!data || typeof data !== 'object' || !data.box) return false;
    const at = Number(data.at);
    if (!(at > (Number(store.get('selfiesFrom')) || 0))) return false;
    const e2e = ctx.friends?.e2e;
    const pub = typeof data.pub === 'string' ? data.pub : e2e?.pub;
    const opened = e2e && pub ? await e2e.open(data.box, pub).catch(() => null) : null;
    const list = parseJson(opened, null);
    if (!Array.isArray(list)) return false;
    store.set('selfiesFrom', String(at));
    const before = new Set(seen());
    const fresh = list.map(cleanEntry).filter((e) => e && !before.has(e.id));
    take(list);
    // On the desktop a selfie first seen here is kept as a file too.
    if (ctx.inApp) {
      for (const e of fresh) {
        const name = mergedName(e);
        Promise.resolve().then(() => ctx.saveBlob(dataBlob(e.pic), name)).then((where) => {
          ctx.addReceived({ t: now(), name, type: 'image/jpeg', from: e.from || 'Selfie', where, uri: '', thumb: e.pic });
        }, () => {});
      }
      markSeen(fresh.map((e) => e.id));
    }
    return true;
  }

  // ---- pictures ----

  async function sendSelfieToDevices(blob, name, id) {
    const pipe = ctx.pipe;
    if (!pipe || !blob) return;
    let devices = [];
    try { devices = await pipe.devices(DEVICES_MS); } catch { devices = []; }
    const file = { name, size: blob.size, type: blob.type || 'image/jpeg', slice: (a, b) => blob.slice(a, b) };
    for (const dev of Array.isArray(devices) ? devices : []) {
      Promise.resolve().then(() => pipe.send(file, dev, { kind: 'selfie', sid: id })).catch(() => {});
    }
  }

  async function onShot(shot) {
    if (!shot) { say(SELFIE_TEXTS.none, 3); return; }
    const t = now();
    const name = selfieName(botName(), t);
    const from = `${botName()}, a selfie`;
    ctx.cond?.did?.('selfie');
    ctx.memory?.moment?.('first-selfie', `They took their first selfie with ${botName()}`);
    if (ctx.inApp) {
      let where;
      try { where = await ctx.saveBlob(shot.blob, name); } catch { where = null; }
      if (typeof where !== 'string' || !where) { say(SELFIE_TEXTS.unsaved, 4); return; }
      ctx.addReceived({ t, name, type: 'image/jpeg', from, where, uri: '', thumb: shot.cover });
    } else {
      const url = ctx.win.URL.createObjectURL(shot.blob);
      ctx.win.open?.(url, '_blank');
    }
    const id = addToWall(shot.small, { from, fo: shot.fo });
    if (id && ctx.cloud?.signedIn) sendSelfieToDevices(shot.blob, name, id).catch(() => {});
    ctx.pet?.queueAll?.(['happy']);
    say(pick(ctx.inApp ? SELFIE_TEXTS.savedApp : SELFIE_TEXTS.savedTab, ctx.random), 4);
  }

  const camera = createCamera(ctx, { onShot });
  const openCamera = () => camera.open();

  /** The chat's claim: a line that asks for a selfie opens the camera. */
  function selfieAsk(line) {
    if (!isSelfieLine(line)) return false;
    openCamera().catch(() => {});
    return true;
  }

  ctx.selfies = { addToWall, list: read, exportData, mergeData, onChange, camera };
  ctx.selfieAsk = selfieAsk;
  ctx.openCamera = openCamera;
  ctx.sendSelfieToDevices = sendSelfieToDevices;
  ctx.promptProviders.wall = () => read().length;
  ctx.provideFeature?.('selfie', () => openCamera());
  ctx.menus?.provideMenuItem?.('selfie', { run: () => { openCamera().catch(() => {}); } });
  return ctx.selfies;
}
