// The bytes of the safe: the key id, the sealed record at the head of every item file, the item
// header inside it and the encrypted 64 KiB chunks after it. Pure: the Web Crypto `subtle` and a
// random source (`randomBytes(n)` -> Uint8Array) are handed in, never taken from globals.
//
// Sealed record: "QSAFE1", L (u32 big-endian), a 12-byte nonce, AES-256-GCM of the value's JSON
// under the safe key (tag last); 10 + L bytes in all.
// Item file: the record of the header, then n = max(1, ceil(size / 65536)) chunks; chunk k sits at
// R + k × 65552, sealed under the item's file key with the nonce (item nonce ‖ k) and one byte of
// additional data, 1 on the last chunk, so a file cut at a chunk boundary does not read.
import { b64, b64url, unb64 } from '../friends/seal.js';
import { cutChars } from '../page/helpers.js';

export const MAGIC = 'QSAFE1';
export const CHUNK = 65536;
export const CHUNK_STEP = 65552;
export const TAG = 16;
export const ID_RULE = /^[A-Za-z0-9_-]{16,64}$/;
// A header is a few KiB at most; a longer length field is damage, not a header to read.
export const MAX_RECORD_BODY = 65536;

const enc = new TextEncoder();
const dec = new TextDecoder('utf-8', { fatal: true });
const MAGIC_BYTES = enc.encode(MAGIC);
const NAME_CHARS = 200;
const FOLDERS = 12;
const FOLDER_CHARS = 120;

/** Bytes of an ArrayBuffer or view as a Uint8Array (no copy). */
export function bytesOf(v) {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  return new Uint8Array(0);
}

export function importKey(raw, subtle) {
  return subtle.importKey('raw', bytesOf(raw), { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
}

/** The first 12 base64url characters of the SHA-256 of the key bytes. */
export async function keyId(raw, { subtle }) {
  return b64url(new Uint8Array(await subtle.digest('SHA-256', bytesOf(raw)))).slice(0, 12);
}

export async function sealRecord(key, value, opts) {
  return sealRecordBytes(key, enc.encode(JSON.stringify(value)), opts);
}

/** A record of these exact plain bytes (re-keying keeps a record's length this way). */
export async function sealRecordBytes(key, plain, { subtle, randomBytes }) {
  const nonce = randomBytes(12);
  const ct = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv: nonce }, key, plain));
  const out = new Uint8Array(22 + ct.length);
  out.set(MAGIC_BYTES);
  new DataView(out.buffer).setUint32(6, 12 + ct.length);
  out.set(nonce, 10);
  out.set(ct, 22);
  return out;
}

const hasMagic = (u) => u.length >= 10 && MAGIC_BYTES.every((b, i) => u[i] === b);

/** The exact plain bytes of a sealed record (re-keying seals these same bytes again);
 * Error('not a safe file') without the magic, else the platform's decryption failure. */
export async function openRecordBytes(key, bytes, { subtle }) {
  const u = bytesOf(bytes);
  if (!hasMagic(u)) throw new Error('not a safe file');
  const end = 10 + new DataView(u.buffer, u.byteOffset, u.byteLength).getUint32(6);
  if (u.length < 22 + TAG || end < 22 + TAG) throw new Error('not a safe file');
  return new Uint8Array(await subtle.decrypt({ name: 'AES-GCM', iv: u.subarray(10, 22) }, key, u.subarray(22, end)));
}

/** The value of a sealed record; fails as openRecordBytes does. */
export async function openRecord(key, bytes, opts) {
  return JSON.parse(dec.decode(await openRecordBytes(key, bytes, opts)));
}

/** 10 + L from the first 10 bytes of a record, or null when they are not a record's head. */
export function recordLength(first10) {
  const u = bytesOf(first10);
  if (!hasMagic(u)) return null;
  const L = new DataView(u.buffer, u.byteOffset, u.byteLength).getUint32(6);
  if (L < 12 + TAG || L > MAX_RECORD_BODY) return null;
  return 10 + L;
}

export const chunkCount = (size) => Math.max(1, Math.ceil(size / CHUNK));
/** Plain bytes of chunk k of an item of `size` bytes. */
export const chunkPlain = (size, k) => Math.max(0, Math.min(CHUNK, size - k * CHUNK));
/** Bytes of the whole item file. */
export const itemFileSize = (recordLen, size) => recordLen + size + TAG * chunkCount(size);

export function chunkNonce(nonce8, k) {
  const out = new Uint8Array(12);
  out.set(bytesOf(nonce8).subarray(0, 8));
  new DataView(out.buffer).setUint32(8, k);
  return out;
}

export const lastChunkData = (isLast) => Uint8Array.of(isLast ? 1 : 0);

export function newItemId(randomBytes) {
  return b64url(randomBytes(18));
}

/** Chunk k of n, sealed under the item's file key (a CryptoKey). */
export async function encryptChunk(fileKey, nonce8, k, n, plain, subtle) {
  return new Uint8Array(await subtle.encrypt(
    { name: 'AES-GCM', iv: chunkNonce(nonce8, k), additionalData: lastChunkData(k === n - 1) }, fileKey, bytesOf(plain)));
}

export async function decryptChunk(fileKey, nonce8, k, n, sealed, subtle) {
  return new Uint8Array(await subtle.decrypt(
    { name: 'AES-GCM', iv: chunkNonce(nonce8, k), additionalData: lastChunkData(k === n - 1) }, fileKey, bytesOf(sealed)));
}

/** The item header with its keys in order and its texts cut. `fk` and `nonce` are bytes. */
export function itemHeader({ name, path, size, type, added, fk, nonce, replaces }) {
  const h = {
    v: 1,
    name: cutChars(typeof name === 'string' && name ? name : 'file', NAME_CHARS),
    path: (Array.isArray(path) ? path : []).slice(0, FOLDERS).map((p) => cutChars(String(p), FOLDER_CHARS)),
    size,
    type: typeof type === 'string' ? type : '',
    added,
    fk: b64(fk),
    nonce: b64(nonce),
  };
  if (replaces !== undefined) h.replaces = replaces;
  return h;
}

/** The header as read from a file: null unless every field a reader relies on is sound. */
export function checkHeader(h) {
  if (!h || typeof h !== 'object' || Array.isArray(h)) return null;
  if (!Number.isSafeInteger(h.size) || h.size < 0) return null;
  if (unb64(h.fk)?.length !== 32 || unb64(h.nonce)?.length !== 8) return null;
  return {
    ...h,
    name: typeof h.name === 'string' && h.name ? cutChars(h.name, NAME_CHARS) : 'file',
    path: Array.isArray(h.path) ? h.path.slice(0, FOLDERS).map((p) => cutChars(String(p), FOLDER_CHARS)) : [],
    type: typeof h.type === 'string' ? h.type : '',
    added: Number.isFinite(h.added) ? h.added : 0,
  };
}
