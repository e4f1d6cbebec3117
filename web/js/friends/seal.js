// End-to-end sealing. The relay only ever sees sealed boxes:
// - the device lock (`DeviceLock`): one AES-256-GCM key shared by the account's own devices. It
//   seals their messages to each other (lock boxes) and yields per-purpose keys (`keyFor`). A new
//   device gets it from one that has it, in a pair box, after a pairing code, an approval, an
//   earlier trust or the person's yes.
// - friend sealing (`E2e`): one P-256 pair per account; a friend box is sealed under the key agreed
//   with the friend's public key.
// "The key agreed by ECDH" (pair boxes and friend boxes) is Web Crypto's ECDH deriveKey straight to
// AES-256-GCM: the 32-byte shared x-coordinate is the AES key, no KDF in between.
//
// createLock(ctx) sets ctx.lock (a DeviceLock on ctx.store, ctx.win.crypto and ctx.clock). The
// relay sets `lock.send` (own-device message -> bool) and `lock.changed`; the devices page sets
// `lock.ask` (async device name -> bool). Crypto only through the object handed in; the free helpers
// take it as their last argument and default to the page's own.
// Sealing and opening never throw: a failure answers null.
import { deviceKind } from '../page/platformTexts.js';
import { cutChars, parseJson } from '../page/helpers.js';

export const PAIR_MS = 900_000;
const PAST_KEPT = 12;
const TRUSTED_KEPT = 20;
const SALT = 'cobbler 4.2';
const BOTH = ['encrypt', 'decrypt'];
const CURVE = { name: 'ECDH', namedCurve: 'P-256' };
const AES = { name: 'AES-GCM', length: 256 };
/** A friend's public key: raw P-256, base64url. */
export const FRIEND_PUB = /^[A-Za-z0-9_-]{80,100}$/;
const SECRET = /^[A-Za-z0-9_-]{24}$/;
const PRINT = /^[A-Za-z0-9_-]{16}$/;
const B64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
const B64URL = /^[A-Za-z0-9_-]*$/;
const enc = new TextEncoder();
const dec = new TextDecoder('utf-8', { fatal: true });

// ---- encodings ----

export function b64(bytes) {
  const u = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let s = '';
  for (let i = 0; i < u.length; i += 0x8000) s += String.fromCharCode(...u.subarray(i, i + 0x8000));
  return btoa(s);
}
export const b64url = (bytes) => b64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

/** Standard base64 with its = signs, else null. */
export function unb64(text) {
  if (typeof text !== 'string' || !B64.test(text)) return null;
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}
/** base64url without = signs, else null. */
export function unb64url(text) {
  if (typeof text !== 'string' || !B64URL.test(text) || text.length % 4 === 1) return null;
  const std = text.replace(/-/g, '+').replace(/_/g, '/');
  return unb64(std + '='.repeat((4 - (std.length % 4)) % 4));
}

const bytesOf = (v) => (v instanceof Uint8Array ? v : v instanceof ArrayBuffer ? new Uint8Array(v)
  : ArrayBuffer.isView(v) ? new Uint8Array(v.buffer, v.byteOffset, v.byteLength) : null);
/** A raw uncompressed P-256 point, from its base64 text. */
const devicePoint = (pub) => { const u = unb64(pub); return u?.length === 65 && u[0] === 4 ? u : null; };
const friendPoint = (pub) => { const u = FRIEND_PUB.test(pub ?? '') ? unb64url(pub) : null; return u?.length === 65 && u[0] === 4 ? u : null; };
const validLock = (v) => !!v && typeof v === 'object' && unb64(v.k)?.length === 32 && Number.isFinite(v.born);
const lockOf = (v) => ({ k: v.k, born: v.born });
const clean = (name) => cutChars(String(name ?? '').replace(/[^\p{L}\p{N}_ ]/gu, '').trim(), 20).trim();
/** Whether lock (born a, pub a) is older than (born b, pub b). */
const older = (bornA, pubA, bornB, pubB) => bornA < bornB || (bornA === bornB && pubA < pubB);
const readJson = (store, key) => parseJson(store.get(key), null);

// ---- helpers ----

/** HKDF-SHA-256 of the lock key for one purpose: an extractable AES-256-GCM key, else null. */
export async function deriveKey(lockKeyB64, purpose, uses = BOTH, crypto = globalThis.crypto) {
  try {
    const raw = unb64(lockKeyB64);
    if (raw?.length !== 32 || typeof purpose !== 'string') return null;
    const base = await crypto.subtle.importKey('raw', raw, 'HKDF', false, ['deriveKey']);
    return await crypto.subtle.deriveKey({ name: 'HKDF', hash: 'SHA-256', salt: enc.encode(SALT), info: enc.encode(purpose) },
      base, AES, true, uses);
  } catch { return null; }
}

/** HMAC-SHA-256 keyed with the secret's UTF-8: the first 32 base64url characters, else null. */
export async function hmac(secret, message, crypto = globalThis.crypto) {
  try {
    const key = await crypto.subtle.importKey('raw', enc.encode(String(secret)), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
    return b64url(await crypto.subtle.sign('HMAC', key, enc.encode(String(message)))).slice(0, 32);
  } catch { return null; }
}

/** base64 of (12-byte IV, AES-GCM ciphertext and tag) of the value's JSON, else null. */
export async function sealWith(key, value, crypto = globalThis.crypto) {
  try {
    const text = JSON.stringify(value);
    if (typeof text !== 'string') return null;
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const ct = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, enc.encode(text)));
    const out = new Uint8Array(12 + ct.length);
    out.set(iv);
    out.set(ct, 12);
    return b64(out);
  } catch { return null; }
}

/** The value sealed by sealWith, else null. */
export async function openWith(key, box, crypto = globalThis.crypto) {
  try {
    const u = unb64(box);
    if (!u || u.length < 28) return null;
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: u.subarray(0, 12) }, key, u.subarray(12));
    return JSON.parse(dec.decode(plain));
  } catch { return null; }
}

/** The first 16 base64url characters of the SHA-256 of a public key's raw bytes, else null. */
export async function fingerprint(pubB64, crypto = globalThis.crypto) {
  try {
    const raw = unb64(pubB64) ?? unb64url(pubB64);
    if (!raw?.length) return null;
    return b64url(await crypto.subtle.digest('SHA-256', raw)).slice(0, 16);
  } catch { return null; }
}

/** The lock's id: the first 12 base64 characters of the SHA-256 of its raw key. */
export async function lockId(lockKeyB64, crypto = globalThis.crypto) {
  const raw = unb64(lockKeyB64);
  return raw ? b64(await crypto.subtle.digest('SHA-256', raw)).slice(0, 12) : null;
}

/** ECDH between our private key and a peer's raw point, straight to AES-256-GCM; null on failure. */
async function agreed(crypto, priv, point) {
  try {
    const peer = await crypto.subtle.importKey('raw', point, CURVE, true, []);
    return await crypto.subtle.deriveKey({ name: 'ECDH', public: peer }, priv, AES, false, BOTH);
  } catch { return null; }
}

/** A cache of agreed keys per peer key; junk keys from outside cannot grow it without bound. */
function keyCache() {
  const m = new Map();
  return {
    get(pub, make) {
      if (!m.has(pub)) { if (m.size >= 256) m.clear(); m.set(pub, make()); }
      return m.get(pub);
    },
    clear: () => m.clear(),
  };
}

/** A stored pair {pub, priv} whose JWK imports and matches the raw pub; else null. */
async function importPair(crypto, pair, point) {
  const priv = pair?.priv;
  if (!priv || typeof priv !== 'object' || !point) return null;
  try {
    const x = unb64url(priv.x);
    const y = unb64url(priv.y);
    if (x?.length !== 32 || y?.length !== 32) return null;
    for (let i = 0; i < 32; i++) if (x[i] !== point[1 + i] || y[i] !== point[33 + i]) return null;
    return await crypto.subtle.importKey('jwk', priv, CURVE, false, ['deriveKey']);
  } catch { return null; }
}

async function newPair(crypto) {
  const p = await crypto.subtle.generateKey(CURVE, true, ['deriveKey', 'deriveBits']);
  const raw = new Uint8Array(await crypto.subtle.exportKey('raw', p.publicKey));
  return { raw, priv: await crypto.subtle.exportKey('jwk', p.privateKey), key: p.privateKey };
}

// ---- the device lock ----

export class DeviceLock {
  /** opts: name (this device's name), send (own-device message -> bool), changed (). */
  constructor(store, crypto, now, opts = {}) {
    this.store = store;
    this.crypto = crypto;
    this.now = now;
    this.name = opts.name ?? deviceKind();
    this.send = opts.send ?? (() => false);
    this.changed = opts.changed ?? (() => {});
    this.ask = opts.ask ?? null;
    this.pub = null;
    this.current = null; // {k, born, id, key}
    this.priv = null;
    this.pairKeys = keyCache();
    this.answers = new Map(); // pub -> Promise<bool>: asked before handing the lock over
    this.asking = new Map(); // pub -> Promise<bool>: asked before taking a lock
    this.names = new Map(); // pub -> the name it announced
    this.queue = Promise.resolve();
    // Without working crypto the lock stays empty: keys and boxes answer null, hellos are not sent.
    this.ready = this.load().catch(() => {});
  }

  async load() {
    const c = this.crypto;
    const dev = readJson(this.store, 'device');
    const point = devicePoint(dev?.pub);
    this.priv = await importPair(c, dev, point);
    if (this.priv) this.pub = dev.pub;
    else {
      const p = await newPair(c);
      this.priv = p.key;
      this.pub = b64(p.raw);
      this.store.set('device', JSON.stringify({ pub: this.pub, priv: p.priv }));
    }
    this.print = await fingerprint(this.pub, c);
    const stored = readJson(this.store, 'lock');
    const k = validLock(stored) ? lockOf(stored)
      : { k: b64(c.getRandomValues(new Uint8Array(32))), born: this.now() };
    await this.use(k);
  }

  /** Makes a lock the current one; the one it replaces joins the past locks. */
  async use(lock) {
    const key = await this.crypto.subtle.importKey('raw', unb64(lock.k), AES, false, BOTH);
    const id = await lockId(lock.k, this.crypto);
    const was = this.current;
    if (was && was.k !== lock.k) this.remember(was, lock.k);
    this.store.set('lock', JSON.stringify(lockOf(lock)));
    this.current = { ...lockOf(lock), id, key };
  }

  /** Adds a lock to the past ones (not `current`, the key about to be current). */
  remember(lock, current = this.current.k) {
    const past = this.readPast().filter((p) => p.k !== lock.k && p.k !== current);
    past.push(lockOf(lock));
    this.store.set('pastLocks', JSON.stringify(past.slice(-PAST_KEPT)));
  }

  readPast() {
    const v = readJson(this.store, 'pastLocks');
    return Array.isArray(v) ? v.filter(validLock).map(lockOf) : [];
  }

  readTrusted() {
    const v = readJson(this.store, 'trusted');
    return Array.isArray(v) ? v.filter((p) => typeof p === 'string' && devicePoint(p)) : [];
  }

  trust(pub) {
    const list = this.readTrusted().filter((p) => p !== pub);
    list.push(pub);
    this.store.set('trusted', JSON.stringify(list.slice(-TRUSTED_KEPT)));
  }

  /** A pairing record ({secret, until, ...}) while it is valid, else null. */
  valid(key, field) {
    const v = readJson(this.store, key);
    return v && typeof v === 'object' && typeof v[field] === 'string' && Number.isFinite(v.until) && this.now() < v.until ? v : null;
  }

  hmac(secret, message) { return hmac(secret, message, this.crypto); }

  async keyFor(purpose, uses = BOTH) {
    await this.ready;
    return deriveKey(this.current?.k, purpose, uses, this.crypto);
  }

  async rawKeyFor(purpose) {
    try {
      const key = await this.keyFor(purpose);
      return key ? b64(await this.crypto.subtle.exportKey('raw', key)) : null;
    } catch { return null; }
  }

  /** A lock box of the value; boxes come out in call order. */
  seal(value) {
    const run = this.queue.then(async () => {
      await this.ready;
      const { id, key } = this.current;
      const box = await sealWith(key, value, this.crypto);
      return box ? `${id}.${box}` : null;
    }).catch(() => null);
    this.queue = run;
    return run;
  }

  /** The value of a lock box of the current lock, else null. */
  async open(text) {
    try {
      await this.ready;
      if (typeof text !== 'string') return null;
      const dot = text.indexOf('.');
      if (dot < 0 || text.slice(0, dot) !== this.current.id) return null;
      return await openWith(this.current.key, text.slice(dot + 1), this.crypto);
    } catch { return null; }
  }

  /** Shows a pairing code: the secret, a dot and this device's fingerprint. */
  async pairCode() {
    await this.ready;
    if (!this.current) return null;
    const secret = b64url(this.crypto.getRandomValues(new Uint8Array(18)));
    this.store.set('pairing', JSON.stringify({ secret, until: this.now() + PAIR_MS }));
    return `${secret}.${this.print}`;
  }

  /** Keeps a pairing code shown by another device; false when it is not one. */
  async joinedWith(code) {
    await this.ready;
    const [secret, from, ...rest] = typeof code === 'string' ? code.split('.') : [];
    if (rest.length || !SECRET.test(secret ?? '') || !PRINT.test(from ?? '')) return false;
    this.store.set('joined', JSON.stringify({ secret, from, until: this.now() + PAIR_MS }));
    return true;
  }

  /** The person approved the device of this fingerprint here (a whole pairing code also does). */
  async expect(fp) {
    await this.ready;
    const print = typeof fp === 'string' ? fp.slice(fp.lastIndexOf('.') + 1) : '';
    if (!PRINT.test(print)) return false;
    this.store.set('expecting', JSON.stringify({ fp: print, until: this.now() + PAIR_MS }));
    return true;
  }

  async myPrint() {
    await this.ready;
    return this.print;
  }

  /** Announces this device and its lock to the account's other devices. */
  async hello(reply = false) {
    await this.ready;
    if (!this.current) return false;
    const { k, born, id } = this.current;
    const msg = { kind: 'dev', pub: this.pub, born, id, reply: !!reply };
    const name = String(this.name ?? '').trim();
    if (name) msg.name = name;
    const joined = this.valid('joined', 'secret');
    if (joined) msg.proof = await this.hmac(joined.secret, this.pub);
    msg.has = await this.hmac(k, this.pub);
    try { return !!this.send(msg); } catch { return false; }
  }

  /** An own-device message: true when it was the lock's ("dev", "lock"). */
  async take(msg) {
    if (msg?.kind !== 'dev' && msg?.kind !== 'lock') return false;
    try {
      await this.ready;
      if (typeof msg.pub !== 'string' || msg.pub === this.pub || !Number.isFinite(msg.born) || !devicePoint(msg.pub)) return true;
      if (msg.kind === 'dev') await this.takeDev(msg);
      else await this.takeLock(msg);
    } catch { /* a message that breaks is dropped */ }
    return true;
  }

  async takeDev(msg) {
    const cur = this.current;
    if (typeof msg.name === 'string') this.names.set(msg.pub, clean(msg.name));
    if (msg.id === cur.id) {
      if (!this.readTrusted().includes(msg.pub) && typeof msg.has === 'string' && msg.has === await this.hmac(cur.k, msg.pub)) this.trust(msg.pub);
      return;
    }
    if (older(msg.born, msg.pub, cur.born, this.pub)) {
      if (msg.reply !== true) await this.hello(true);
      return;
    }
    if (!await this.accepts(msg)) return;
    this.trust(msg.pub);
    const { k, born } = this.current;
    const box = await this.sealFor(msg.pub, { k, born });
    if (!box) return;
    try { this.send({ kind: 'lock', to: msg.pub, pub: this.pub, born, box }); } catch { /* the relay's trouble */ }
  }

  /** Whether a device that announced itself may have the lock. */
  async accepts(msg) {
    if (this.readTrusted().includes(msg.pub)) return true;
    const pairing = this.valid('pairing', 'secret');
    if (pairing && typeof msg.proof === 'string' && msg.proof === await this.hmac(pairing.secret, msg.pub)) return true;
    const expecting = this.valid('expecting', 'fp');
    if (expecting && expecting.fp === await fingerprint(msg.pub, this.crypto)) return true;
    if (typeof this.ask !== 'function') return false;
    // Asked once per device; the answer holds until the page reloads.
    if (!this.answers.has(msg.pub)) this.answers.set(msg.pub, this.askPerson(clean(msg.name)));
    return this.answers.get(msg.pub);
  }

  async askPerson(name) {
    try { return (await this.ask(name)) === true; } catch { return false; }
  }

  async takeLock(msg) {
    if (msg.to !== this.pub || !older(msg.born, msg.pub, this.current.born, this.pub)) return;
    const joined = this.valid('joined', 'from');
    if (joined) {
      if (await fingerprint(msg.pub, this.crypto) !== joined.from) return;
    } else {
      const trusted = this.readTrusted();
      if (!trusted.includes(msg.pub) && trusted.length) {
        if (typeof this.ask !== 'function') return;
        // One question per sender at a time.
        if (!this.asking.has(msg.pub)) {
          this.asking.set(msg.pub, this.askPerson(this.names.get(msg.pub) ?? '').finally(() => this.asking.delete(msg.pub)));
        }
        if (!await this.asking.get(msg.pub)) return;
      }
    }
    const lock = await this.openFrom(msg.pub, msg.box);
    if (!validLock(lock) || lock.born !== msg.born) return;
    // Another lock may have arrived while the person was asked.
    if (lock.k === this.current.k || !older(lock.born, msg.pub, this.current.born, this.pub)) return;
    await this.use(lock);
    this.trust(msg.pub);
    this.store.set('joined', 'null');
    this.tellChanged();
  }

  tellChanged() {
    try { this.changed(); } catch { /* the listener's own trouble */ }
  }

  async trusted() {
    await this.ready;
    return this.readTrusted();
  }

  async pastLocks() {
    await this.ready;
    return this.readPast();
  }

  /** Every lock this device knows, the current one first, then the past ones newest first. */
  async allLocks() {
    await this.ready;
    if (!this.current) return this.readPast().reverse();
    return [lockOf(this.current), ...this.readPast().reverse().filter((p) => p.k !== this.current.k)];
  }

  /** Restores earlier locks (the safe's spare key): the oldest becomes current. */
  async bringBack(locks) {
    await this.ready;
    if (!this.current) return false;
    const good = (Array.isArray(locks) ? locks : []).filter((l) => typeof l?.k === 'string' && validLock(l)).map(lockOf);
    for (const l of good) if (l.k !== this.current.k) this.remember(l);
    const oldest = good.reduce((a, l) => (l.born < a.born ? l : a), this.current);
    const moved = oldest.k !== this.current.k;
    if (moved) await this.use(oldest);
    this.tellChanged();
    return moved;
  }

  pairKey(pub) {
    const point = devicePoint(pub);
    return point ? this.pairKeys.get(pub, () => agreed(this.crypto, this.priv, point)) : Promise.resolve(null);
  }

  /** A pair box of the value for the device of this public key, else null. */
  async sealFor(pub, value) {
    await this.ready;
    const key = await this.pairKey(pub);
    return key ? sealWith(key, value, this.crypto) : null;
  }

  async openFrom(pub, box) {
    await this.ready;
    const key = await this.pairKey(pub);
    return key ? openWith(key, box, this.crypto) : null;
  }
}

/** Makes this device's lock and sets ctx.lock. */
export function createLock(ctx) {
  const lock = new DeviceLock(ctx.store, ctx.win.crypto, () => ctx.clock.now(), { name: deviceKind() });
  ctx.lock = lock;
  return lock;
}

// ---- friend sealing ----

export class E2e {
  constructor(store, crypto, now) {
    this.store = store;
    this.crypto = crypto;
    this.now = now;
    this.pair = null; // {priv: JWK, pub, born}
    this.key = null;
    this.keys = keyCache();
    // The relay's test of pinned friend keys: (pub, receiving) -> bool.
    this.trust = () => false;
    this.ready = this.load();
  }

  get pub() { return this.pair?.pub ?? null; }
  get born() { return this.pair?.born ?? null; }

  async load() {
    const v = readJson(this.store, 'e2e');
    const key = await importPair(this.crypto, v, friendPoint(v?.pub));
    if (key) {
      this.pair = { priv: v.priv, pub: v.pub, born: Number.isFinite(v.born) ? v.born : this.now() };
      this.key = key;
    } else {
      const p = await newPair(this.crypto);
      this.pair = { priv: p.priv, pub: b64url(p.raw), born: this.now() };
      this.key = p.key;
    }
    this.store.set('e2e', JSON.stringify(this.pair));
  }

  async share() {
    await this.ready;
    return { ...this.pair };
  }

  /** Takes another own device's pair when it is older; all devices settle on the oldest. */
  async adopt(pair) {
    await this.ready;
    if (!pair || typeof pair !== 'object' || !Number.isFinite(pair.born) || pair.pub === this.pair.pub) return false;
    if (!older(pair.born, pair.pub, this.pair.born, this.pair.pub)) return false;
    const key = await importPair(this.crypto, pair, friendPoint(pair.pub));
    if (!key) return false;
    this.pair = { priv: pair.priv, pub: pair.pub, born: pair.born };
    this.key = key;
    this.keys.clear();
    this.store.set('e2e', JSON.stringify(this.pair));
    return true;
  }

  ok(pub, receiving) {
    if (typeof pub !== 'string' || !FRIEND_PUB.test(pub)) return false;
    if (pub === this.pair?.pub) return true;
    try { return this.trust(pub, !!receiving) === true; } catch { return false; }
  }

  async agreedWith(pub, receiving) {
    await this.ready;
    if (!this.ok(pub, receiving)) return null;
    const point = friendPoint(pub);
    return point ? this.keys.get(pub, () => agreed(this.crypto, this.key, point)) : null;
  }

  /** {iv, ct} (base64url) of a text for a friend's key, else null. */
  async seal(text, pub) {
    try {
      const key = typeof text === 'string' ? await this.agreedWith(pub, false) : null;
      if (!key) return null;
      const iv = this.crypto.getRandomValues(new Uint8Array(12));
      const ct = await this.crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, enc.encode(text));
      return { iv: b64url(iv), ct: b64url(ct) };
    } catch { return null; }
  }

  async open(box, pub) {
    try {
      const iv = unb64url(box?.iv);
      const ct = unb64url(box?.ct);
      if (iv?.length !== 12 || !ct) return null;
      const key = await this.agreedWith(pub, true);
      if (!key) return null;
      return dec.decode(await this.crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, ct));
    } catch { return null; }
  }

  /** IV (12 bytes) then ciphertext, as raw bytes; null on failure. */
  async sealBytes(bytes, pub) {
    try {
      const data = bytesOf(bytes);
      const key = data ? await this.agreedWith(pub, false) : null;
      if (!key) return null;
      const iv = this.crypto.getRandomValues(new Uint8Array(12));
      const ct = new Uint8Array(await this.crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, data));
      const out = new Uint8Array(12 + ct.length);
      out.set(iv);
      out.set(ct, 12);
      return out;
    } catch { return null; }
  }

  async openBytes(bytes, pub) {
    try {
      const data = bytesOf(bytes);
      if (!data || data.length < 28) return null;
      const key = await this.agreedWith(pub, true);
      if (!key) return null;
      return new Uint8Array(await this.crypto.subtle.decrypt({ name: 'AES-GCM', iv: data.subarray(0, 12) }, key, data.subarray(12)));
    } catch { return null; }
  }
}
