// The spare key and the locked copy. The spare key is a 25-letter code; PBKDF2 (SHA-256,
// 600,000 rounds) of its normalised form wraps the safe key in the spare record (store
// "safeSpare"). The locked copy is one file: "QSAFEPACK1", H (u32 big-endian), H bytes of header
// JSON {v, spare, key, made, items: [{id, size}]}, then the item files byte for byte in that order.
// Nothing in it opens without the code.
//
// spareOps(core, {onSpare}) -> {makeSpare(), lockedCopy(), restore(file, code), hasSpare()} on the
// safe's core (safe.js); `onSpare(code)` hears every new code. normalizeSpare and spareCode are
// also the note lock's.
import { b64, unb64 } from '../friends/seal.js';
import { parseJson } from '../page/helpers.js';
import { bytesOf, ID_RULE, keyId } from './format.js';

export const SPARE_LETTERS = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
export const SPARE_ROUNDS = 600000;
export const PACK_MAGIC = 'QSAFEPACK1';
// A copy could name any count; more than this is not ours and would only hang the page.
const MAX_ROUNDS = 10_000_000;
const PIECE = 1048576;

export const SPARE_TEXTS = {
  needSpare: 'Make a spare key first, so the locked copy can be opened.',
  notCopy: "That isn't a locked copy of a safe.",
  wrongCode: "That spare key doesn't open this safe. Check the letters and try again.",
  copyBroke: "I couldn't finish the locked copy. Try again.",
};

const enc = new TextEncoder();
const dec = new TextDecoder('utf-8', { fatal: true });
const PACK_BYTES = enc.encode(PACK_MAGIC);

/** Upper case, O→0, I and L→1, U→V, then only 0-9 and A-Z. */
export function normalizeSpare(code) {
  return String(code ?? '').toUpperCase().replace(/O/g, '0').replace(/[IL]/g, '1').replace(/U/g, 'V')
    .replace(/[^0-9A-Z]/g, '');
}

/** A new code: 25 letters from 25 random bytes, in five groups joined by "-". */
export function spareCode(randomBytes) {
  const letters = Array.from(randomBytes(25), (b) => SPARE_LETTERS[b & 31]).join('');
  return letters.match(/.{5}/g).join('-');
}

/** The AES-GCM key PBKDF2 makes of the code (normalised here). */
export async function spareWrapKey(code, salt, rounds, subtle) {
  const base = await subtle.importKey('raw', enc.encode(normalizeSpare(code)), 'PBKDF2', false, ['deriveKey']);
  return subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: bytesOf(salt), iterations: rounds },
    base, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
}

/** The record's fields when each has its length, else null. */
export function checkSpare(rec) {
  if (!rec || typeof rec !== 'object' || Array.isArray(rec)) return null;
  const salt = unb64(rec.salt);
  const iv = unb64(rec.iv);
  const ct = unb64(rec.ct);
  if (salt?.length !== 16 || iv?.length !== 12 || ct?.length !== 48) return null;
  if (!Number.isSafeInteger(rec.rounds) || rec.rounds < 1 || rec.rounds > MAX_ROUNDS) return null;
  const out = { salt: rec.salt, rounds: rec.rounds, iv: rec.iv, ct: rec.ct };
  if (Number.isFinite(rec.born)) out.born = rec.born;
  if (Number.isFinite(rec.made)) out.made = rec.made;
  return { rec: out, salt, iv, ct };
}

/** The 32 key bytes a spare record holds for this code, else null. */
export async function openSpare(rec, code, subtle) {
  const ok = checkSpare(rec);
  if (!ok) return null;
  try {
    const key = await spareWrapKey(code, ok.salt, ok.rec.rounds, subtle);
    const raw = new Uint8Array(await subtle.decrypt({ name: 'AES-GCM', iv: ok.iv }, key, ok.ct));
    return raw.length === 32 ? raw : null;
  } catch { return null; }
}

/** The spare record of the key bytes for this code. */
export async function wrapSpare(raw, code, { born, made }, { subtle, randomBytes }) {
  const salt = randomBytes(16);
  const iv = randomBytes(12);
  const key = await spareWrapKey(code, salt, SPARE_ROUNDS, subtle);
  const ct = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, key, bytesOf(raw)));
  return { salt: b64(salt), rounds: SPARE_ROUNDS, iv: b64(iv), ct: b64(ct), born, made };
}

const utcDate = (ms) => new Date(ms).toISOString().slice(0, 10);
const fail = (text) => new Error(text);

async function sliceOf(file, from, to) {
  return bytesOf(await file.slice(from, to).arrayBuffer());
}

export function spareOps(core, { onSpare } = {}) {
  const { backend, store, clock } = core;
  const stored = () => checkSpare(parseJson(store.get('safeSpare'), null))?.rec ?? null;
  const hasSpare = () => stored() !== null;

  async function makeSpare() {
    if (!(await core.open())) return null;
    const code = spareCode(core.randomBytes);
    const born = core.keyInfo()?.born ?? clock.now();
    const rec = await wrapSpare(core.rawKey(), code, { born, made: clock.now() }, core);
    store.set('safeSpare', JSON.stringify(rec));
    try { onSpare?.(code); } catch { /* the listener's own trouble */ }
    return code;
  }

  async function lockedCopy() {
    if (!(await core.open())) return null;
    const spare = stored();
    if (!spare) throw fail(SPARE_TEXTS.needSpare);
    await core.refresh();
    const notes = core.notes();
    const items = [...core.sizes].filter(([id]) => !notes[id]?.gone).map(([id, size]) => ({ id, size }));
    const info = core.keyInfo();
    const header = enc.encode(JSON.stringify({
      v: 1, spare, key: info ? { id: info.id, born: info.born } : null, made: clock.now(), items,
    }));
    const head = new Uint8Array(14);
    head.set(PACK_BYTES);
    new DataView(head.buffer).setUint32(10, header.length);
    const path = await backend.outNew(`Quorins safe ${utcDate(clock.now())}.quosafe`);
    try {
      await backend.outWrite(path, 0, head);
      await backend.outWrite(path, 14, header);
      let at = 14 + header.length;
      for (const it of items) {
        for (let done = 0; done < it.size;) {
          const want = Math.min(PIECE, it.size - done);
          const piece = await backend.read(it.id, done, want);
          // The file ended before its listed size (it changed under us): the copy would not restore.
          if (piece.length < want) throw fail(SPARE_TEXTS.copyBroke);
          await backend.outWrite(path, at, piece);
          at += piece.length;
          done += piece.length;
        }
      }
      return await backend.takeOut(path);
    } finally {
      try { await backend.outClear(path); } catch { /* the next lock clears the folder */ }
    }
  }

  async function restore(file, code) {
    const size = Number(file?.size);
    const head = size >= 14 ? await sliceOf(file, 0, 14) : new Uint8Array(0);
    if (head.length < 14 || !PACK_BYTES.every((b, i) => head[i] === b)) throw fail(SPARE_TEXTS.notCopy);
    const H = new DataView(head.buffer, head.byteOffset, 14).getUint32(10);
    if (14 + H > size) throw fail(SPARE_TEXTS.notCopy);
    let header = null;
    try { header = JSON.parse(dec.decode(await sliceOf(file, 14, 14 + H))); } catch { header = null; }
    if (!header || typeof header !== 'object') throw fail(SPARE_TEXTS.wrongCode);
    const raw = await openSpare(header.spare, code, core.subtle);
    if (!raw) throw fail(SPARE_TEXTS.wrongCode);

    await core.seal(raw);
    const now = clock.now();
    const born = Number.isFinite(header.key?.born) ? header.key.born
      : Number.isFinite(header.spare.born) ? header.spare.born : now;
    core.setKeyInfo({ id: await keyId(raw, core), born });
    store.set('safeSpare', JSON.stringify(checkSpare(header.spare).rec));

    let at = 14 + H;
    const items = Array.isArray(header.items) ? header.items : [];
    for (const it of items) {
      if (!it || typeof it !== 'object' || !ID_RULE.test(it.id) || !Number.isSafeInteger(it.size) || it.size < 0) break;
      // An entry that runs past the end of the file was cut off: no half item.
      if (at + it.size > size) break;
      await backend.partOpen(it.id);
      await backend.partCut(it.id, 0);
      for (let done = 0; done < it.size;) {
        const piece = await sliceOf(file, at + done, at + Math.min(it.size, done + PIECE));
        if (!piece.length) throw fail(SPARE_TEXTS.notCopy);
        await backend.partWrite(it.id, done, piece);
        done += piece.length;
      }
      await backend.partDone(it.id);
      const notes = core.notes();
      notes[it.id] = { t: clock.now(), gone: false };
      core.saveNotes(notes);
      at += it.size;
    }

    await core.hold(raw, born);
    core.touch();
    await core.refresh();
    await core.readHeaders();
    core.announce();
    core.updateKeyCopy();
    core.changed();
    const notes = core.notes();
    return [...core.sizes.keys()].filter((id) => !notes[id]?.gone).length;
  }

  return { makeSpare, lockedCopy, restore, hasSpare };
}
