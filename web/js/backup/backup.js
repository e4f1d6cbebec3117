// The computer's side of the phone backup: the own phone's sealed "come" request starts a pull,
// the phone's checks of its copies are answered, the pull's "backup" events become what the bot
// says and remembers, and the Backup card (the gallery) opens from the chat, the menu and the room.
//
// createBackup(ctx) sets on ctx:
//   backup = {state() (the room's drawing: {state, left}), look() (the backup look), takeComeRequest(box),
//     startPull(args), pickBackupPlace(who), showBackup(), onEvent(payload), family (family.js sets it)}
//   backupStatus()   the backup look, refreshed; the frame loop calls it every frame (cheap unless changed)
//   backupAsk(line)  the chat turn's claimant: a backup question opens the Backup card
//   openBackupCard()
// It reads: invoke, listen, store, clock, lock (keyFor "backup"), devices (take "bkCheck"), friends
// (self), theirName, personWindow, locale, botSay, botAsk, pet, cards, room (backupChanged),
// convertFileSrc, openViewer (through the gallery), menus, provideFeature.
import { parseJson } from '../page/helpers.js';
import { b64, openWith, sealWith, unb64 } from '../friends/seal.js';
import { backupGallery } from './gallery.js';

export const MAX_CHECK_ITEMS = 500;

export const LINES = {
  checking: 'Your phone asked me to check its photos against the copies here. Checking.',
  full: "Your phone tried to send photos, but this computer is out of space. Free up some room and I'll carry on next time.",
  away: (to) => `Your phone tried to send photos, but I can't reach ${to} right now. Is the drive on? I'll try again next time.`,
  famAway: (who, to) => `${who}'s phone tried to send photos, but I can't reach ${to} right now. Is the drive on? I'll try again next time.`,
  famFull: (who, place) => `${who}'s phone tried to send photos, but ${place} is out of space.`,
  sent: (who, files, it, to) => `${who} sent ${files}. ${it} in ${to}.`,
  badFolder: "I couldn't use that folder.",
  keepOld: " I'll keep the old one.",
  wasFull: 'This computer was full last time',
};

// ---- pure pieces ----

const isText = (v) => typeof v === 'string';
const asText = (v) => (isText(v) ? v : v == null ? '' : String(v));
const count = (v) => (Number.isInteger(v) && v > 0 ? v : 0);

/** A number with the locale's digit grouping. */
export const grouped = (n, locale) => {
  try { return Number(n).toLocaleString(locale); } catch { return String(n); }
};

/** The words for copied files: "3 photos", "1 video", "2 photos and 1 video". */
export function countText(copied, videos = 0, locale = undefined) {
  const c = count(copied);
  const v = Math.min(count(videos), c);
  const words = (n, word) => `${grouped(n, locale)} ${word}${n === 1 ? '' : 's'}`;
  if (!v) return words(c, 'photo');
  if (v === c) return words(v, 'video');
  return `${words(c - v, 'photo')} and ${words(v, 'video')}`;
}

const MEDIA = '(?:photos?|pictures?|pics|videos?)';
const QUESTION = [
  new RegExp(`\\b(?:backup|back up|backed up)\\b[^.?!]{0,20}?\\b(?:${MEDIA}|phone)\\b`, 'i'),
  new RegExp(`\\b${MEDIA}\\b[^.?!]{0,20}?\\bbacked up\\b`, 'i'),
  /\b(?:my|the|phone) backup\b/i,
  /^\s*backup\s*[?.!]*\s*$/i,
];

/** Whether a chat line asks about the phone backup. */
export function isBackupQuestion(text) {
  const s = asText(text);
  return QUESTION.some((re) => re.test(s));
}

/** The stored outcome of the last own-phone pull, or null when it is not one. */
export function readGot(value) {
  const v = parseJson(value, null);
  if (!v || typeof v !== 'object' || !Number.isFinite(v.at)) return null;
  return v;
}

/** The Backup card's words on the last copy from the own phone ('' when there is none). */
export function lastCopyText(got, locale = undefined) {
  if (!got) return '';
  if (got.why === 'full') return LINES.wasFull;
  if (!(count(got.copied) > 0)) return '';
  let date = '';
  try {
    date = new Date(got.at).toLocaleDateString(locale, { weekday: 'long', month: 'short', day: 'numeric' });
  } catch { date = new Date(got.at).toDateString(); }
  return `Last copy +${grouped(got.copied, locale)}, ${date}`;
}

/** The items of a phone's check request, at most 500: from the compact "p" text, else "items". */
export function checkItemsOf(request) {
  const r = request && typeof request === 'object' ? request : {};
  if (isText(r.p)) {
    const out = [];
    for (const word of r.p.split(' ').filter(Boolean).slice(0, MAX_CHECK_ITEMS)) {
      const at = word.lastIndexOf(':');
      const id = at < 0 ? '' : word.slice(0, at);
      const sha = at < 0 ? '' : word.slice(at + 1);
      if (id && sha) out.push({ id, sha });
    }
    return out;
  }
  if (Array.isArray(r.items)) return r.items.slice(0, MAX_CHECK_ITEMS);
  return [];
}

/** The ids of the items whose copies here match ([] for none asked), or null when checking failed. */
export async function verifyBackupItems(invoke, items, who = undefined) {
  const list = Array.isArray(items) ? items.slice(0, MAX_CHECK_ITEMS) : [];
  if (!list.length) return [];
  try {
    const ok = await invoke('backup_verify', who == null ? { items: list } : { items: list, who });
    return Array.isArray(ok) ? ok : null;
  } catch { return null; }
}

/**
 * What a pull's end event makes the bot say: {text, secs, asked, happy, got} or null.
 * ev: the event's payload; opts: {now, locale, person (theirName in a person's window, else '')}.
 */
export function endLine(ev, { now = 0, locale = undefined, person = '' } = {}) {
  if (!ev || typeof ev !== 'object') return null;
  const op = ev.op;
  if (op !== 'done' && op !== 'failed') return null;
  const away = op === 'failed' && ev.why === 'away';
  const to = isText(ev.to) && ev.to ? ev.to : null;
  const copied = count(ev.copied);
  const files = countText(copied, ev.videos, locale);
  const it = copied === 1 ? "It's" : "They're";
  if (isText(ev.who) && ev.who) {
    const who = ev.who;
    if (away) return { text: LINES.famAway(who, to ?? 'their folder'), secs: 8, asked: true };
    if (op === 'failed' && ev.why === 'full') return { text: LINES.famFull(who, to ? 'that drive' : 'this computer'), secs: 8, asked: true };
    if (op === 'done' && copied > 0) return { text: LINES.sent(`${who}'s phone`, files, it, to ?? `Pictures, Quorins, ${who}`), secs: 6 };
    return null;
  }
  if (away) return { text: LINES.away(to ?? 'your backup folder'), secs: 8, asked: true };
  if (op === 'failed' && ev.why === 'full') {
    return { text: LINES.full, secs: 8, asked: true, got: { at: now, copied: 0, why: 'full' } };
  }
  if (op === 'done' && copied > 0) {
    const left = count(ev.left);
    const place = to ?? `Pictures, Quorins, ${person ? `${person}, ` : ''}Phone`;
    return {
      text: LINES.sent('Your phone', files, it, place) + (left > 0 ? ' More come next time.' : ''),
      secs: 6,
      happy: true,
      got: { at: now, copied, videos: count(ev.videos), left },
    };
  }
  return null;
}

// ---- sealed boxes: base64 of a 12-byte nonce and the AES-GCM sealing of a JSON text (the relay's seal) ----

export const toB64 = (bytes) => b64(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
export const fromB64 = (text) => unb64(text);
/** The value sealed in a box, or null when it does not open or parse. */
export const openBox = (crypto, key, box) => (key ? openWith(key, box, crypto) : Promise.resolve(null));
/** A box of the value under the key. */
export const sealBox = (crypto, key, value) => sealWith(key, value, crypto);

/** The connection values of a "come" request, as backup_pull takes them. */
export function pullArgs(v, who = undefined) {
  const args = { host: asText(v.host), port: Number(v.port), token: asText(v.token), sk: asText(v.sk) };
  if (who !== undefined) args.who = who;
  return args;
}

// ---- the page's side ----

export function createBackup(ctx) {
  const crypto = () => ctx.win?.crypto ?? globalThis.crypto;
  const say = (text, secs, opts) => (ctx.botSay ?? ctx.say)?.(text, secs, opts);
  const look = { on: true, err: false, copying: false, making: false, left: 1 };
  let inflight = 0;
  const asking = new Map(); // pull key -> backup_pull calls waiting for their answer
  const running = new Set(); // pull keys whose thread runs: from its answer (or a progress) to its end
  const endedEarly = new Set(); // keys whose end came before their call's answer
  let dirty = true;
  let notified = null;
  const keyOf = (who) => (isText(who) ? who : '');

  /** The look with copying brought up to date; the room hears of a change once. */
  function backupStatus() {
    if (!dirty) return look;
    dirty = false;
    look.copying = inflight > 0 || running.size > 0;
    const json = JSON.stringify(look);
    if (json !== notified) {
      notified = json;
      try { ctx.room?.backupChanged?.(); } catch (e) { ctx.win?.console?.error?.(e); }
    }
    return look;
  }

  const refresh = () => { dirty = true; backupStatus(); };

  /** The room's drawing of the backup drive. */
  function state() {
    const l = backupStatus();
    const s = l.copying ? 'copying' : l.err ? 'error' : l.making ? 'making' : l.on ? 'ok' : 'off';
    return { state: s, left: l.left };
  }

  /** Calls backup_pull; the look shows copying until that pull's end event. */
  async function startPull(args) {
    const key = keyOf(args?.who);
    inflight += 1;
    asking.set(key, (asking.get(key) ?? 0) + 1);
    refresh();
    try {
      const answer = await ctx.invoke('backup_pull', args);
      // The pull's thread may have ended (and said so) before this answer came.
      if (!endedEarly.delete(key)) running.add(key);
      return answer;
    } finally {
      inflight -= 1;
      const n = (asking.get(key) ?? 1) - 1;
      if (n > 0) asking.set(key, n); else { asking.delete(key); endedEarly.delete(key); }
      refresh();
    }
  }

  /** A "wake" from the own phone: opened with the device lock's "backup" key, then pulled. */
  async function takeComeRequest(box) {
    try {
      const key = await ctx.lock?.keyFor?.('backup');
      const v = key ? await openBox(crypto(), key, box) : null;
      if (!v || typeof v !== 'object' || v.op !== 'come') return false;
      // A person's window pulls into that person's folder.
      if (ctx.personWindow) await ctx.invoke('person_folder', { name: ctx.theirName() });
      await startPull(pullArgs(v));
      return true;
    } catch { return false; }
  }

  /** A pull's "backup" event: progress keeps the look copying, the end is told. */
  function onEvent(ev) {
    if (!ev || typeof ev !== 'object') return;
    const key = keyOf(ev.who);
    if (ev.op === 'progress') {
      if (!running.has(key)) { running.add(key); refresh(); }
      return;
    }
    if (ev.op !== 'done' && ev.op !== 'failed') return;
    running.delete(key);
    if (asking.has(key)) endedEarly.add(key);
    look.err = ev.op === 'failed';
    refresh();
    const line = endLine(ev, { now: ctx.clock.now(), locale: ctx.locale, person: ctx.personWindow ? ctx.theirName() : '' });
    if (!line) return;
    if (line.got) ctx.store.set('backupGot', JSON.stringify(line.got));
    if (line.happy) { try { ctx.pet?.queueAll?.(['happy']); } catch { /* no pet */ } }
    say(line.text, line.secs, line.asked ? { asked: true } : undefined);
  }

  /** The own phone's check of its copies: answered with the ids whose copies here match. */
  async function onCheck(v) {
    if (!v || typeof v !== 'object' || !isText(v.ref) || !v.ref || v.ref.length > 64 || !(Array.isArray(v.items) || isText(v.p))) return;
    if (v.first === true && v.auto !== true) say(LINES.checking, 4);
    const ok = await verifyBackupItems(ctx.invoke, checkItemsOf(v));
    await ctx.friends?.self?.({ kind: 'bkOk', ref: v.ref, ok, v: 2 });
  }

  /** Lets the person pick a folder for who's backups; the new receiving folder, or null. */
  async function pickBackupPlace(who) {
    let picked = null;
    try { picked = await ctx.invoke('job_pick_folder'); } catch { return null; }
    if (!isText(picked) || !picked) return null;
    try {
      const r = await ctx.invoke('backup_place_set', { who: who ?? '', path: picked });
      return isText(r?.path) ? r.path : null;
    } catch (e) {
      say((isText(e) && e ? e : LINES.badFolder) + LINES.keepOld, 6, { asked: true });
      return null;
    }
  }

  function lastCopy() {
    return lastCopyText(readGot(ctx.store.get('backupGot')), ctx.locale);
  }

  function openBackupCard() {
    const card = ctx.cards?.openCard?.('backups');
    if (!card) return null;
    card.classList.add('backup');
    const div = ctx.el('div', 'bkg');
    card.append(div);
    const fam = api.family;
    const gallery = backupGallery(div, {
      invoke: ctx.invoke,
      fileSrc: (p) => ctx.convertFileSrc?.(p) ?? '',
      lastCopy,
      family: {
        has: (name) => !!fam?.has?.(name),
        names: () => fam?.names?.() ?? [],
        stop: async (name) => (fam?.stop ? fam.stop(name) : false),
      },
      pickPlace: pickBackupPlace,
      say: (text, secs) => say(text, secs, { asked: true }),
    }, ctx);
    ctx.cards.addClose?.();
    return gallery;
  }

  function showBackup() {
    if (ctx.onDesktop) openBackupCard();
  }

  async function backupAsk(line) {
    if (!isBackupQuestion(line)) return false;
    showBackup();
    return true;
  }

  const api = { state, look: backupStatus, takeComeRequest, startPull, pickBackupPlace, showBackup, onEvent, onCheck, family: null };
  ctx.backup = api;
  ctx.backupStatus = backupStatus;
  ctx.backupAsk = backupAsk;
  ctx.openBackupCard = openBackupCard;
  ctx.menus?.provideMenuItem?.('backup', { run: () => openBackupCard(), shown: () => !!ctx.onDesktop });
  ctx.provideFeature?.('backup', () => showBackup());
  return api;
}

/** The backup's listeners (start step 15): its own "backup" events, the own phone's "wake" and "bkCheck". */
export function listenBackup(ctx) {
  const api = ctx.backup;
  if (!api) return;
  Promise.resolve(ctx.listen?.('backup', (e) => api.onEvent(e?.payload))).catch(() => {});
  ctx.friends?.take?.('wake', (m) => api.takeComeRequest(m?.box));
  ctx.devices?.take?.('bkCheck', (v) => api.onCheck(v));
}
