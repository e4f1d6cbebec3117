// The note lock: what the bot remembers, sealed per device lock for the cloud copy, so the maker's
// service keeps it without reading it. It merges the notes other devices sealed, keeps entries of
// locks this device lacks (sent back unchanged, never dropped), and holds two ways back for a
// person who lost every device: a spare box opened by the 25-letter spare key, and a team box
// sealed to the maker's recovery key (recovery-key.js), which the service opens after a 7-day wait.
//
// createNoteLock({memory, lock, e2e, takeKey, store, clock, subtle, randomBytes, streams,
// recoveryKey}) answers the note lock: exportData(), mergeData(locked), restore(payload),
// useSpare(code), setSpare(code), onChange(fn), openAnswer(reply) and the read-only needsSend,
// hasSpare, waiting, spareCouldOpen, teamCouldOpen, recoverable. The cloud copy takes it as its
// `notes`; the safe's onSpare hands it each new safe spare code.
//
// startNoteLock(ctx) sets ctx.noteLock in the main window (null in a window without the device
// lock). It reads ctx.lock, ctx.friends (e2e, takeKey), ctx.memory, ctx.store, ctx.clock and
// ctx.win (crypto, CompressionStream, DecompressionStream). The cards around it: spare-cards.js.
//
// Store key "noteSpare": {salt, rounds, at, wrap} of the spare key.
import { parseJson } from '../page/helpers.js';
import { b64, deriveKey, lockId, unb64 } from '../friends/seal.js';
import { RECOVERY } from './recovery-key.js';
import { normalizeSpare } from './spare.js';

export const DAY_MS = 86_400_000;
export const SPARE_ROUNDS = 600_000;
/** More rounds than this in a stored or received spare is junk, not a spare: it would stall the page. */
export const MAX_ROUNDS = 2_000_000;
/** The most a text box may open to: a box from outside cannot fill the page's memory. */
export const MAX_TEXT_BYTES = 16 << 20;

const BOTH = ['encrypt', 'decrypt'];
const AES = { name: 'AES-GCM', length: 256 };
const CURVE = { name: 'ECDH', namedCurve: 'P-256' };
const enc = new TextEncoder();
const dec = new TextDecoder('utf-8', { fatal: true });
const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const roundsOk = (n) => Number.isInteger(n) && n > 0 && n <= MAX_ROUNDS;

// ---- the spare code ----

/** The 32 bytes of PBKDF2-HMAC-SHA-256 over the normalised code. */
export async function spareBytes(code, salt, rounds, subtle) {
  const base = await subtle.importKey('raw', enc.encode(normalizeSpare(code)), 'PBKDF2', false, ['deriveBits']);
  return new Uint8Array(await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: rounds }, base, 256));
}

// ---- text boxes ----

async function through(stream, bytes, cap = Infinity) {
  const writer = stream.writable.getWriter();
  writer.write(bytes).catch(() => {});
  writer.close().catch(() => {});
  const reader = stream.readable.getReader();
  const parts = [];
  let n = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    n += value.byteLength;
    if (n > cap) {
      reader.cancel().catch(() => {});
      throw new Error('too long');
    }
    parts.push(value);
  }
  const out = new Uint8Array(n);
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.byteLength; }
  return out;
}

/**
 * "z." (gzip, whenever the page can compress) or "p." (plain), then standard base64 of a 12-byte
 * nonce and the AES-GCM ciphertext with its tag, of the text's UTF-8. env: {subtle, randomBytes,
 * streams: {CompressionStream}}. Answers null on failure.
 */
export async function sealText(key, text, env) {
  try {
    let data = enc.encode(String(text));
    let kind = 'p';
    const Zip = env.streams?.CompressionStream;
    if (typeof Zip === 'function') {
      data = await through(new Zip('gzip'), data);
      kind = 'z';
    }
    const iv = env.randomBytes(12);
    const ct = new Uint8Array(await env.subtle.encrypt({ name: 'AES-GCM', iv }, key, data));
    const out = new Uint8Array(12 + ct.length);
    out.set(iv);
    out.set(ct, 12);
    return `${kind}.${b64(out)}`;
  } catch { return null; }
}

/** The text of a text box, else null (not a box, not this key, not UTF-8, too long). */
export async function openText(key, box, env) {
  try {
    if (typeof box !== 'string' || box[1] !== '.' || (box[0] !== 'z' && box[0] !== 'p')) return null;
    const u = unb64(box.slice(2));
    if (!u || u.length < 28 || !key) return null;
    let data = new Uint8Array(await env.subtle.decrypt({ name: 'AES-GCM', iv: u.subarray(0, 12) }, key, u.subarray(12)));
    if (box[0] === 'z') {
      const Unzip = env.streams?.DecompressionStream;
      if (typeof Unzip !== 'function') return null;
      data = await through(new Unzip('gzip'), data, MAX_TEXT_BYTES);
    } else if (data.byteLength > MAX_TEXT_BYTES) return null;
    return dec.decode(data);
  } catch { return null; }
}

/** A configured recovery key {pub, kid} whose pub is a raw P-256 point, else null. */
function recoveryOf(v) {
  if (!isObj(v) || typeof v.kid !== 'string' || v.kid.length !== 12) return null;
  const raw = unb64(v.pub);
  return raw?.length === 65 && raw[0] === 4 ? { pub: v.pub, kid: v.kid, raw } : null;
}

/** A stored or received spare record, checked: {salt, rounds, at, wrap}, else null. */
function spareRecord(v) {
  if (!isObj(v) || unb64(v.salt)?.length !== 16 || !roundsOk(v.rounds) || !Number.isFinite(v.at) || unb64(v.wrap)?.length !== 32) return null;
  return { salt: v.salt, rounds: v.rounds, at: v.at, wrap: v.wrap };
}

// ---- the note lock ----

export function createNoteLock({
  memory, lock, e2e, takeKey, store, clock, subtle, randomBytes, streams, recoveryKey = RECOVERY,
}) {
  const env = { subtle, randomBytes, streams };
  const crypto = { subtle };
  const rec = recoveryOf(recoveryKey);
  let kept = new Map(); // lock id -> entry this device could not open, as it came
  let lacking = new Set(); // ids of kept entries whose lock this device does not have
  let last = null; // {json, lockId, box}: the notes box made last
  let made = { sig: null, rec: null, spare: null }; // the share boxes of a signature
  let needsSend = false;
  let listener = null;
  let queue = Promise.resolve();

  const readSpare = () => spareRecord(parseJson(store.get('noteSpare'), null));
  const tell = () => { try { listener?.(); } catch { /* the listener's own trouble */ } };
  /** One operation at a time: an export never sees a merge half done. */
  const serial = (fn) => (...args) => {
    const run = queue.then(() => fn(...args));
    queue = run.catch(() => {});
    return run;
  };
  const aesOf = (raw) => subtle.importKey('raw', raw, AES, false, BOTH);

  async function known() {
    await lock.ready;
    const ids = new Map();
    for (const l of await lock.allLocks()) ids.set(await lockId(l.k, crypto), l);
    return ids;
  }

  async function shareBoxes(sig, pair, spare) {
    const payload = JSON.stringify({ locks: [{ k: lock.current.k, born: lock.current.born }, ...await lock.pastLocks()], e2e: pair });
    const out = { sig, rec: null, spare: null };
    if (rec) {
      const peer = await subtle.importKey('raw', rec.raw, CURVE, false, []);
      const eph = await subtle.generateKey(CURVE, true, ['deriveKey']);
      const key = await subtle.deriveKey({ name: 'ECDH', public: peer }, eph.privateKey, AES, false, BOTH);
      const box = await sealText(key, payload, env);
      if (box) out.rec = { kid: rec.kid, eph: b64(new Uint8Array(await subtle.exportKey('raw', eph.publicKey))), box };
    }
    if (spare) {
      const box = await sealText(await aesOf(unb64(spare.wrap)), payload, env);
      const wrap = await sealText(await lock.keyFor('spare-wrap'), spare.wrap, env);
      if (box && wrap) out.spare = { salt: spare.salt, rounds: spare.rounds, at: spare.at, box, wrap };
    }
    return out;
  }

  async function exportData() {
    await lock.ready;
    const cur = lock.current;
    if (!cur) throw new Error('No device lock.');
    await retryKept();
    let json;
    try {
      json = JSON.stringify(await memory.exportData(true));
    } catch (e) {
      // The memory did not read: the last box of this lock still holds the notes.
      if (last?.lockId !== cur.id) throw e;
      json = last.json;
    }
    if (!last || last.json !== json || last.lockId !== cur.id) {
      const box = await sealText(await lock.keyFor('notes'), json, env);
      if (!box) throw new Error("Couldn't lock the notes.");
      last = { json, lockId: cur.id, box };
    }
    const spare = readSpare();
    const pair = await e2e.share();
    const sig = [cur.id, pair?.pub ?? '', (await lock.pastLocks()).length, rec?.kid ?? '', spare?.at ?? ''].join('|');
    if (made.sig !== sig) made = await shareBoxes(sig, pair, spare);
    const own = { born: cur.born, notes: last.box };
    if (made.rec) own.rec = made.rec;
    if (made.spare) own.spare = made.spare;
    needsSend = false;
    return Object.fromEntries([...[...kept].filter(([id]) => id !== cur.id), [cur.id, own]]);
  }

  /** Opens and takes one entry of a lock this device has; false when it does not open. */
  async function takeEntry(l, entry) {
    if (!isObj(entry)) return false;
    try {
      if (typeof entry.notes === 'string' && entry.notes !== last?.box) {
        const data = parseJson(await openText(await deriveKey(l.k, 'notes', BOTH, crypto), entry.notes, env), null);
        if (!isObj(data)) return false;
        await memory.merge(data);
      }
      const s = entry.spare;
      if (isObj(s) && typeof s.wrap === 'string' && Number.isFinite(s.at) && s.at > (readSpare()?.at ?? -Infinity)) {
        const wrap = await openText(await deriveKey(l.k, 'spare-wrap', BOTH, crypto), s.wrap, env);
        const spare = spareRecord({ salt: s.salt, rounds: s.rounds, at: s.at, wrap });
        if (!spare) return false;
        store.set('noteSpare', JSON.stringify(spare));
      }
      return true;
    } catch { return false; }
  }

  async function mergeData(locked) {
    if (!isObj(locked)) return;
    const ids = await known();
    const cur = lock.current?.id;
    const next = new Map();
    const lacks = new Set();
    for (const [id, entry] of Object.entries(locked)) {
      const l = ids.get(id);
      if (l && await takeEntry(l, entry)) {
        // An older lock's entry is merged here now: the next export leaves it out.
        if (id !== cur) needsSend = true;
        continue;
      }
      next.set(id, entry);
      if (!l) lacks.add(id);
    }
    kept = next;
    lacking = lacks;
    if (needsSend) tell();
  }

  /** Entries kept before this device got their lock open now (after a restore or a handed-over lock). */
  async function retryKept() {
    if (!kept.size) return;
    const ids = await known();
    for (const [id, entry] of [...kept]) {
      const l = ids.get(id);
      if (!l) continue;
      lacking.delete(id);
      if (await takeEntry(l, entry)) {
        kept.delete(id);
        needsSend = true;
      }
    }
  }

  async function restore(payload) {
    if (!isObj(payload)) return false;
    let did = false;
    if (Array.isArray(payload.locks) && payload.locks.some((l) => typeof l?.k === 'string' && Number.isFinite(l.born))) {
      await lock.bringBack(payload.locks);
      did = true;
    }
    if (payload.e2e !== undefined && payload.e2e !== null) {
      await takeKey?.(payload.e2e);
      did = true;
    }
    if (!did) return false;
    await retryKept();
    needsSend = true;
    tell();
    return true;
  }

  async function useSpare(code) {
    if (normalizeSpare(code).length !== 25) return false;
    for (const entry of entries()) {
      const s = entry?.spare;
      const salt = isObj(s) ? unb64(s.salt) : null;
      if (salt?.length !== 16 || !roundsOk(s.rounds) || typeof s.box !== 'string') continue;
      try {
        const text = await openText(await aesOf(await spareBytes(code, salt, s.rounds, subtle)), s.box, env);
        if (text !== null && await restore(parseJson(text, null))) return true;
      } catch { /* the next one */ }
    }
    return false;
  }

  async function setSpare(code) {
    if (normalizeSpare(code).length !== 25) return false;
    const salt = randomBytes(16);
    const wrap = await spareBytes(code, salt, SPARE_ROUNDS, subtle);
    store.set('noteSpare', JSON.stringify({ salt: b64(salt), rounds: SPARE_ROUNDS, at: clock.now(), wrap: b64(wrap) }));
    tell();
    return true;
  }

  async function openAnswer(reply) {
    if (!isObj(reply) || typeof reply.box !== 'string') return false;
    await lock.ready;
    const key = await lock.pairKey(reply.eph);
    const text = key ? await openText(key, reply.box, env) : null;
    return text !== null && restore(parseJson(text, null));
  }

  /** Kept entries of locks this device lacks: what a spare or the team could bring back. An entry of
   * a lock it has that did not open is sent back too, but brings nothing new. */
  const entries = () => [...kept].filter(([id, e]) => lacking.has(id) && isObj(e)).map(([, e]) => e);
  const spareCouldOpen = () => entries().some((e) => isObj(e.spare) && typeof e.spare.box === 'string');
  const teamCouldOpen = () => entries().some((e) => isObj(e.rec) && typeof e.rec.box === 'string');

  return {
    exportData: serial(exportData),
    mergeData: serial(mergeData),
    restore: serial(restore),
    useSpare: serial(useSpare),
    setSpare: serial(setSpare),
    openAnswer: serial(openAnswer),
    onChange(fn) { listener = typeof fn === 'function' ? fn : null; },
    get needsSend() { return needsSend; },
    get hasSpare() { return !!readSpare(); },
    /** The person's older notes are under a lock this device lacks. */
    get waiting() {
      const born = lock.current?.born;
      return Number.isFinite(born) && entries().some((e) => typeof e.notes === 'string' && Number.isFinite(e.born) && e.born < born);
    },
    get spareCouldOpen() { return spareCouldOpen(); },
    get teamCouldOpen() { return teamCouldOpen(); },
    get recoverable() { return spareCouldOpen() || teamCouldOpen(); },
  };
}

// ---- start ----

/** The note lock of the main window: ctx.noteLock, null in a window without the device lock. */
export function startNoteLock(ctx) {
  ctx.noteLock = null;
  if (!ctx.lock || !ctx.friends?.e2e || !ctx.memory) return null;
  const { crypto } = ctx.win;
  ctx.noteLock = createNoteLock({
    memory: ctx.memory,
    lock: ctx.lock,
    e2e: ctx.friends.e2e,
    takeKey: (pair) => ctx.friends.takeKey(pair),
    store: ctx.store,
    clock: ctx.clock,
    subtle: crypto.subtle,
    randomBytes: (n) => crypto.getRandomValues(new Uint8Array(n)),
    streams: { CompressionStream: ctx.win.CompressionStream, DecompressionStream: ctx.win.DecompressionStream },
  });
  return ctx.noteLock;
}
