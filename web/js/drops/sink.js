// Where received file bytes go, and the relay's drop store for attachments to friends.
//
// The file sink is the one place received bytes are written: on the desktop into the person's
// Pictures or Documents folder through the drop commands, in a plain browser into memory.
// sink = {max, open(id, {name, type, size}) -> writer {have, write(bytes, at), done() -> where}}.
//
// A drop is a file sealed for a friend and parked on the relay: cut into pieces of 1 MiB, each
// sealed on its own (12-byte IV, AES-256-GCM, additional data "<drop id>:<index>"), so an upload
// resumes at any whole piece and a download decrypts piece by piece as the bytes come in.
//
// Exports: sizeText, risky, shrinkPhoto, fitWithin, sealedSize, attachmentDropId, dropUpload,
// dropDownload, DropError, DROP_TEXTS, withPictureCovers, routeSink, saveBlob, createFileSink(ctx)
// -> sets ctx.fileSink() (the sink of this platform), ctx.pipeSink() (what the device pipe
// receives through: routed, with covers), ctx.saveBlob(blob, name), ctx.pictureDue() (a picture
// is on its way) and ctx.pictureCovers (the cover and preview caches). The sink reads, when
// called: ctx.inApp, ctx.personWindow, ctx.theirName(), ctx.invoke ("person_folder",
// "drop_open", "drop_write", "drop_done"), ctx.win (URL, canvas, createImageBitmap), ctx.clock,
// ctx.random; the router ctx.safe?.sink and ctx.room?.photos?.sink, where those exist.
// The transfers take what they need in their options: fetch, crypto, timers (the page's).
import { cutChars, plain } from '../page/helpers.js';

export const PIECE = 1048576;
export const SEAL_EXTRA = 28; // IV and tag of each piece
export const SEALED_PIECE = PIECE + SEAL_EXTRA;
export const MAX_DROP = 104857600; // largest plain file on the relay
export const DESKTOP_MAX = 64_000_000_000;
export const BROWSER_MAX = 300_000_000;
export const PHOTO_SIDE = 1600;
export const THUMB_SIDE = 24;
const FAILURES = 6; // waits before a transfer gives up
const DROP_ID = /^[0-9a-f]{24}$/;
const FILE_KEY = /^[A-Za-z0-9_-]{43}$/;
const WHY_CHARS = 200;
const SAVE_ID_MIN = 16; // the native side refuses shorter drop ids
const SAVE_ID_MAX = 40;
export const COVER_SIDE = 160;
export const PREVIEW_SIDE = 720;
export const COVER_MAX_BYTES = 30_000_000; // larger pictures get no cover: too slow to decode
export const PICTURE_DUE_MS = 300_000;
export const SAVE_PIECE = 524288;

export const DROP_TEXTS = {
  failed: "That didn't go. Try again.",
  dropped: 'The connection dropped.',
  cantOpen: "That file can't be opened.",
  expired: 'That file has expired.',
  stopped: 'stopped',
};

// What can run programs when opened: the usual suspects, and what runs code on this desktop.
const RISKY = [
  '.exe', '.msi', '.bat', '.cmd', '.ps1', '.js', '.jse', '.vbs', '.vbe', '.scr', '.apk', '.lnk', '.com', '.pif',
  '.hta', '.wsf', '.jar', '.reg', '.cpl', '.msc', '.appx', '.msix', '.dmg', '.pkg', '.sh',
  '.desktop', '.appimage', '.run', '.deb', '.rpm', '.flatpakref',
];

/** Whether a file of that name can run programs when opened. */
export function risky(name) {
  const n = String(name ?? '').toLowerCase();
  return RISKY.some((ext) => n.endsWith(ext));
}

/** A byte count as the person reads it: "512 bytes", "3 KB", "2.5 MB", "12 MB". */
export function sizeText(bytes) {
  const n = Math.max(0, Math.round(Number(bytes) || 0));
  if (n < 1024) return `${n} bytes`;
  if (n < 1048576) return `${Math.round(n / 1024)} KB`;
  const mb = n / 1048576;
  return mb < 10 ? `${mb.toFixed(1)} MB` : `${Math.round(mb)} MB`;
}

/** The drop id a saved attachment is written under: "msg-" + cid, at most 40 characters, and
 * padded with "_" to the 16 the native side needs (a friend's cid may be as short as 8). */
export function attachmentDropId(cid) {
  return cutChars(`msg-${cid}`, SAVE_ID_MAX).padEnd(SAVE_ID_MIN, '_');
}

/** The size of a file of `size` bytes once sealed in pieces. */
export const sealedSize = (size) => size + SEAL_EXTRA * Math.ceil(size / PIECE);

/** Width and height scaled down (never up) so the long side is at most `side`; at least 1 each. */
export function fitWithin(w, h, side) {
  const s = Math.min(1, side / Math.max(w, h, 1));
  return [Math.max(1, Math.round(w * s)), Math.max(1, Math.round(h * s))];
}

/** A failed transfer: the sentence, the relay's HTTP status when it answered, the placement a
 * retry can resume, `gone` when the drop expired, `name` "AbortError" when it was stopped. */
export class DropError extends Error {
  constructor(text, { status = 0, place = null, gone = false, aborted = false } = {}) {
    super(text);
    this.status = status;
    this.place = place;
    this.gone = gone;
    if (aborted) this.name = 'AbortError';
  }
}

const stopped = (place = null) => new DropError(DROP_TEXTS.stopped, { aborted: true, place });
const isAbort = (e, signal) => !!signal?.aborted || e?.name === 'AbortError';

/** A wait on the page's timers that an abort ends at once. */
function sleep(ms, timers, signal) {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) { reject(stopped()); return; }
    const onAbort = () => { timers.clearTimeout(id); reject(stopped()); };
    const id = timers.setTimeout(() => { signal?.removeEventListener?.('abort', onAbort); resolve(); }, ms);
    signal?.addEventListener?.('abort', onAbort, { once: true });
  });
}

const backoff = (failures) => 1000 * 2 ** Math.min(failures, 4);

async function readJson(res) {
  try { return await res.json(); } catch { return null; }
}

/** The error of a relay answer that refused. */
async function refused(res, place = null) {
  const body = await readJson(res);
  const why = cutChars(plain(typeof body?.error === 'string' ? body.error : ''), WHY_CHARS).trim();
  return new DropError(why || DROP_TEXTS.failed, { status: res.status, place });
}

function b64url(bytes) {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function unb64url(text) {
  const std = text.replace(/-/g, '+').replace(/_/g, '/');
  const s = atob(std + '='.repeat((4 - (std.length % 4)) % 4));
  return Uint8Array.from(s, (c) => c.charCodeAt(0));
}

const enc = new TextEncoder();
const pieceData = (id, i) => enc.encode(`${id}:${i}`);
const importKey = (crypto, k) => crypto.subtle.importKey('raw', unb64url(k), 'AES-GCM', false, ['encrypt', 'decrypt']);
/** Whether `have` is where a whole piece starts (or the end): only there can an upload go on. */
const onBoundary = (have, total) => Number.isInteger(have) && have >= 0 && have <= total
  && (have === total || have % SEALED_PIECE === 0);
const validPlace = (p) => !!p && DROP_ID.test(p.id) && FILE_KEY.test(p.k);

/**
 * Uploads a file sealed for a friend; answers the placement {id, k}. Options: base (the relay's
 * HTTP base), key (this device's relay key), to (the friend's id), blob, kind ("photo" or "file"),
 * onProgress(fraction), onPlace({id, k}), signal, on (an earlier placement to resume, or null),
 * fetch, crypto, timers.
 */
export async function dropUpload(opts) {
  const { base, key, to, blob, kind, onProgress, onPlace, signal, on, timers } = opts;
  const fetch = opts.fetch ?? globalThis.fetch;
  const crypto = opts.crypto ?? globalThis.crypto;
  const size = blob.size;
  const total = sealedSize(size);
  const auth = { 'X-Quorins-Key': key };
  let place = null;
  let have = 0;
  let failures = 0;
  const call = async (url, init) => {
    if (signal?.aborted) throw stopped(place);
    try { return await fetch(url, { ...init, signal }); } catch (e) {
      if (isAbort(e, signal)) throw stopped(place);
      return null;
    }
  };
  const fail = async () => {
    failures += 1;
    if (failures > FAILURES) throw new DropError(DROP_TEXTS.dropped, { place });
    await sleep(backoff(failures), timers, signal).catch(() => { throw stopped(place); });
  };

  if (validPlace(on)) {
    const res = await call(`${base}/drop/${on.id}/have`, { headers: auth });
    const h = res?.ok ? (await readJson(res))?.have : null;
    // A relay that has part of a piece cannot be resumed: that drop is left behind.
    if (onBoundary(h, total)) { place = { id: on.id, k: on.k }; have = h; }
  }
  for (;;) {
    if (!place) {
      const k = b64url(crypto.getRandomValues(new Uint8Array(32)));
      const q = `to=${encodeURIComponent(to)}&size=${total}&kind=${kind === 'photo' ? 'photo' : 'file'}`;
      const res = await call(`${base}/drop/new?${q}`, { method: 'POST', headers: auth });
      if (!res) throw new DropError(DROP_TEXTS.dropped);
      if (!res.ok) throw await refused(res);
      const id = (await readJson(res))?.id;
      if (typeof id !== 'string' || !DROP_ID.test(id)) throw new DropError(DROP_TEXTS.failed, { status: res.status });
      place = { id, k };
      have = 0;
    }
    onPlace?.({ ...place });
    const aes = await importKey(crypto, place.k);
    let restart = false;
    while (have < total && !restart) {
      const i = Math.floor(have / SEALED_PIECE);
      const plainPiece = new Uint8Array(await blob.slice(i * PIECE, Math.min(size, (i + 1) * PIECE)).arrayBuffer());
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const ct = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: pieceData(place.id, i) }, aes, plainPiece));
      const body = new Uint8Array(12 + ct.length);
      body.set(iv);
      body.set(ct, 12);
      const res = await call(`${base}/drop/${place.id}?at=${have}`, {
        method: 'PUT', headers: { ...auth, 'Content-Type': 'application/octet-stream' }, body,
      });
      if (res && (res.ok || res.status === 409)) {
        const h = (await readJson(res))?.have;
        if (onBoundary(h, total)) {
          have = h;
          failures = 0;
          onProgress?.(total ? have / total : 1);
          continue;
        }
        // Part of a piece on the relay: a piece sent from there could never be opened, so the
        // file starts over under a new key in a new drop.
        restart = true;
        place = null;
      } else if (res && res.status < 500 && res.status !== 429) {
        throw await refused(res, place);
      }
      await fail();
    }
    if (!restart) break;
  }
  onProgress?.(1);
  return place;
}

/** Pieces of a byte stream, `need` bytes at a time. */
class Pieces {
  constructor() { this.parts = []; this.length = 0; }
  push(u) { this.parts.push(u); this.length += u.length; }
  take(n) {
    const out = new Uint8Array(n);
    let at = 0;
    while (at < n) {
      const p = this.parts[0];
      const k = Math.min(p.length, n - at);
      out.set(p.subarray(0, k), at);
      at += k;
      if (k === p.length) this.parts.shift(); else this.parts[0] = p.subarray(k);
    }
    this.length -= n;
    return out;
  }
}

/**
 * Downloads and opens an attachment's drop; answers a Blob of its type. Options: base, key,
 * att ({id, k, size, type}), onProgress(fraction), signal, fetch, crypto, timers.
 */
export async function dropDownload(opts) {
  const { base, key, att, onProgress, signal, timers } = opts;
  const fetch = opts.fetch ?? globalThis.fetch;
  const crypto = opts.crypto ?? globalThis.crypto;
  const size = att?.size;
  if (!DROP_ID.test(att?.id ?? '') || !FILE_KEY.test(att?.k ?? '') || !Number.isInteger(size) || size < 0 || size > MAX_DROP) {
    throw new DropError(DROP_TEXTS.cantOpen);
  }
  const total = sealedSize(size);
  const aes = await importKey(crypto, att.k);
  let plainParts = [];
  let buf = new Pieces();
  let done = 0; // sealed bytes of whole pieces opened
  let failures = 0;
  const got = () => done + buf.length;
  const pieceLen = () => Math.min(SEALED_PIECE, total - done);
  const openPieces = async () => {
    while (done < total && buf.length >= pieceLen()) {
      const n = pieceLen();
      const i = done / SEALED_PIECE;
      const sealed = buf.take(n);
      let out;
      try {
        out = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: sealed.subarray(0, 12), additionalData: pieceData(att.id, i) }, aes, sealed.subarray(12));
      } catch { throw new DropError(DROP_TEXTS.cantOpen); }
      plainParts.push(new Uint8Array(out));
      done += n;
      onProgress?.(done / total);
    }
  };
  while (done < total) {
    if (signal?.aborted) throw stopped();
    const headers = { 'X-Quorins-Key': key };
    if (got() > 0) headers.Range = `bytes=${got()}-`;
    let res = null;
    try { res = await fetch(`${base}/drop/${att.id}`, { headers, signal }); } catch (e) {
      if (isAbort(e, signal)) throw stopped();
    }
    if (res?.status === 404) throw new DropError(DROP_TEXTS.expired, { status: 404, gone: true });
    if (res && !res.ok && res.status < 500 && res.status !== 425 && res.status !== 429) throw await refused(res);
    if (res?.ok && res.body) {
      // A relay that ignored the range sends the drop from its start.
      if (got() > 0 && res.status !== 206) { plainParts = []; buf = new Pieces(); done = 0; }
      const reader = res.body.getReader();
      try {
        while (got() < total) {
          const { value, done: ended } = await reader.read();
          if (ended) break;
          const u = value instanceof Uint8Array ? value : new Uint8Array(value);
          // Never past the sealed size, whatever the relay sends.
          buf.push(u.subarray(0, Math.min(u.length, total - got())));
          await openPieces();
        }
      } catch (e) {
        if (e instanceof DropError) throw e;
        if (isAbort(e, signal)) throw stopped();
      } finally {
        reader.cancel().catch(() => {});
      }
      await openPieces();
    }
    if (done >= total) break;
    failures += 1;
    if (failures > FAILURES) throw new DropError(DROP_TEXTS.dropped);
    await sleep(backoff(failures), timers, signal);
  }
  onProgress?.(1);
  return new Blob(plainParts, { type: att.type || 'application/octet-stream' });
}

/**
 * A photo made ready to send: a JPEG of at most 1600 px on the long side (quality 0.86, on
 * white, so no location or other tags survive), its size, and a 24 px JPEG data URL to show
 * blurred until the photo is there. `win` is the page's window (ctx.win).
 */
export async function shrinkPhoto(blob, win = globalThis) {
  const bitmap = await win.createImageBitmap(blob);
  try {
    const draw = (side) => {
      const [w, h] = fitWithin(bitmap.width, bitmap.height, side);
      const canvas = win.document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext('2d');
      g.fillStyle = '#ffffff';
      g.fillRect(0, 0, w, h);
      g.drawImage(bitmap, 0, 0, w, h);
      return { canvas, w, h };
    };
    const big = draw(PHOTO_SIDE);
    const jpeg = await new Promise((resolve, reject) => {
      big.canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('no picture'))), 'image/jpeg', 0.86);
    });
    const small = draw(THUMB_SIDE).canvas.toDataURL('image/jpeg', 0.5);
    const thumb = /^data:image\/jpeg;base64,[A-Za-z0-9+/=]{20,3000}$/.test(small) ? small : '';
    return { blob: jpeg, w: big.w, h: big.h, thumb };
  } finally {
    bitmap.close?.();
  }
}

const failText = (e) => new Error(typeof e === 'string' ? e : String(e?.message ?? e));

/** The desktop's sink: the person's folders, through the drop commands. */
function desktopSink(ctx) {
  return {
    max: DESKTOP_MAX,
    async open(id, file) {
      try {
        // An extra person's files go into their own sub-folder, named after them.
        if (ctx.personWindow) await ctx.invoke('person_folder', { name: ctx.theirName() });
        const have = await ctx.invoke('drop_open', { id, name: String(file?.name ?? ''), kind: String(file?.type ?? '') });
        return {
          have: Number.isInteger(have) && have >= 0 ? have : 0,
          write: (bytes, at) => ctx.invoke('drop_write', bytes, { headers: { id, at: String(at) } }).catch((e) => { throw failText(e); }),
          done: () => ctx.invoke('drop_done', { id }).catch((e) => { throw failText(e); }),
        };
      } catch (e) { throw failText(e); }
    },
  };
}

/** A plain browser's sink: pieces in memory, answered as an object URL. */
function browserSink(ctx) {
  return {
    max: BROWSER_MAX,
    async open(id, file) {
      const parts = [];
      return {
        have: 0,
        write: async (bytes) => { parts.push(bytes instanceof Blob ? bytes : new Uint8Array(bytes.buffer ?? bytes, bytes.byteOffset ?? 0, bytes.byteLength)); },
        done: async () => ctx.win.URL.createObjectURL(new Blob(parts, { type: file?.type ?? '' })),
      };
    },
  };
}

const coverKey = (name, size) => `${name}:${size}`;

/** A picture drawn on a fresh canvas: scaled to cover side x side (cover) or to fit within side on
 * white (fit), as a JPEG data URL; '' when it cannot be drawn. */
async function drawPicture(win, blob, side, { cover = false, quality = 0.8 } = {}) {
  let bitmap = null;
  try {
    bitmap = await win.createImageBitmap(blob);
    const canvas = win.document.createElement('canvas');
    const g = canvas.getContext('2d');
    if (cover) {
      canvas.width = side;
      canvas.height = side;
      const s = Math.max(side / bitmap.width, side / bitmap.height);
      const w = bitmap.width * s;
      const h = bitmap.height * s;
      g.drawImage(bitmap, (side - w) / 2, (side - h) / 2, w, h);
    } else {
      const [w, h] = fitWithin(bitmap.width, bitmap.height, side);
      canvas.width = w;
      canvas.height = h;
      g.fillStyle = '#ffffff';
      g.fillRect(0, 0, w, h);
      g.drawImage(bitmap, 0, 0, w, h);
    }
    const url = canvas.toDataURL('image/jpeg', quality);
    return url.startsWith('data:image/jpeg;base64,') ? url : '';
  } catch {
    return '';
  } finally {
    bitmap?.close?.();
  }
}

/** A picture's 160 px square cover (cropped to fill) as a JPEG data URL, or ''. */
export const pictureCover = (win, blob) => drawPicture(win, blob, COVER_SIDE, { cover: true, quality: 0.72 });

/**
 * The cover and preview caches of received pictures, keyed by name and size, and the time a
 * picture was last said to be on its way (0 once used).
 */
function pictureCovers(ctx) {
  const covers = new Map();
  const previews = new Map();
  let dueAt = 0;
  return {
    cover: (name, size) => covers.get(coverKey(name, size)) ?? '',
    preview: (name, size) => previews.get(coverKey(name, size)) ?? '',
    forget(name, size) {
      covers.delete(coverKey(name, size));
      previews.delete(coverKey(name, size));
    },
    due() { dueAt = ctx.clock.now(); },
    dueAt: () => dueAt,
    clearDue() { dueAt = 0; },
    /** Whether a picture arriving now is the one said to be on its way. */
    isDue: () => dueAt > 0 && ctx.clock.now() - dueAt < PICTURE_DUE_MS,
    set(name, size, cover, preview) {
      covers.set(coverKey(name, size), cover);
      if (preview !== undefined) previews.set(coverKey(name, size), preview);
    },
  };
}

/**
 * A sink like `sink` whose writers also draw a fresh picture's cover (160 px square) and, while a
 * picture is due, its preview (720 px) into ctx.pictureCovers. A resumed file (have > 0) or one
 * over 30 MB passes through: its first bytes are gone, or decoding it would stall the page.
 */
export function withPictureCovers(ctx, sink) {
  return {
    max: sink.max,
    async open(id, file) {
      const inner = await sink.open(id, file);
      const type = String(file?.type ?? '');
      const size = Number(file?.size);
      if (inner.have !== 0 || !type.startsWith('image/') || !(size >= 0 && size <= COVER_MAX_BYTES)) return inner;
      const parts = [];
      return {
        have: 0,
        async write(bytes, at) {
          await inner.write(bytes, at);
          parts.push(bytes instanceof Blob ? bytes : new Uint8Array(bytes.buffer ?? bytes, bytes.byteOffset ?? 0, bytes.byteLength));
        },
        async done() {
          const where = await inner.done();
          const blob = new Blob(parts, { type });
          parts.length = 0;
          const covers = ctx.pictureCovers;
          const cover = await pictureCover(ctx.win, blob);
          const preview = covers.isDue() ? await drawPicture(ctx.win, blob, PREVIEW_SIDE, { quality: 0.8 }) : undefined;
          covers.set(String(file.name ?? ''), size, cover, preview);
          return where;
        },
      };
    },
  };
}

/**
 * A sink that hands the safe's transfers ("safe") to the safe's sink and the room's ("pics") to
 * its picture store, where those exist, and every other file to `sink`.
 */
export function routeSink(ctx, sink) {
  const ownerOf = (kind) => {
    if (kind === 'safe') return ctx.safe?.sink ?? null;
    if (kind === 'pics') return ctx.room?.photos?.sink ?? null;
    return null;
  };
  return {
    max: sink.max,
    open(id, file) {
      return (ownerOf(file?.kind) ?? sink).open(id, file);
    },
  };
}

/** Stores a whole in-memory file through the file sink under a fresh id; answers where it went. */
export async function saveBlob(ctx, blob, name) {
  let tail = '';
  for (let i = 0; i < 6; i++) tail += Math.floor(ctx.random() * 36).toString(36);
  const id = `selfie-${Math.floor(ctx.clock.now()).toString(36)}${tail}`;
  const writer = await ctx.fileSink().open(id, { name: String(name ?? ''), type: blob.type ?? '', size: blob.size });
  for (let at = writer.have; at < blob.size; at += SAVE_PIECE) {
    const bytes = new Uint8Array(await blob.slice(at, Math.min(blob.size, at + SAVE_PIECE)).arrayBuffer());
    await writer.write(bytes, at);
  }
  return writer.done();
}

/** Sets ctx.fileSink() (the sink of this platform), ctx.pipeSink(), ctx.saveBlob, the picture
 * covers and the picture-due hook. */
export function createFileSink(ctx) {
  let sink = null;
  let piped = null;
  ctx.fileSink = () => (sink ??= ctx.inApp ? desktopSink(ctx) : browserSink(ctx));
  ctx.pipeSink = () => (piped ??= routeSink(ctx, withPictureCovers(ctx, ctx.fileSink())));
  ctx.pictureCovers = pictureCovers(ctx);
  ctx.pictureDue = () => ctx.pictureCovers.due();
  ctx.saveBlob = (blob, name) => saveBlob(ctx, blob, name);
  return ctx.fileSink;
}
