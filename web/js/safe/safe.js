// The safe of a bot window ("main", "p2", "p3"): finds or makes the safe key and opens the safe,
// keeps it open while the person works and locks it again, puts files in, opens, shows and takes
// items out, marks them removed and back, and lists what is inside. Everything is encrypted here
// (format.js) before the native store sees it; the native side is reached only through `backend`.
//
// createSafe({backend, store, clock, timers, random, subtle, randomBytes, talk, friends, pipe,
//   lock, device, isPhone, makeSync}) -> safe:
//   ready, isOpen(), open(), shut(), touch(), put(files, {onProgress}), openItem(id),
//   takeOut(id, mode), peek(id, {whole}), remove(id), putBack(id), list(), removed(), count(),
//   used(), hasKey(), hasSpare(), elsewhere(), keyCopy, on(msg), sink, settleKeys(),
//   fact() ({count, open} for the brain's "right now" lines, or null while there is no safe yet),
//   makeSpare(), lockedCopy(), restore(file, code), onSpare (set by the page), stop().
//   talk = {say(text, secs), ask(text, choices) -> choice|null, sync(), changed()}.
//   Every failure is an Error; its message is for the person (native texts pass through as is).
// The own-device side (sync.js) and the spare key (spare.js) work on `core`, the one object that
// holds the key and the item tables; its members are listed where it is built below.
//
// startSafe(ctx) makes it in a bot window and sets ctx.safe. It reads ctx.invoke, ctx.store,
// ctx.clock, ctx.timers, ctx.random, ctx.win.crypto, ctx.friends, ctx.pipe, ctx.lock, ctx.devices;
// when called: ctx.botSay, ctx.botAsk, ctx.cloud.again, ctx.onSafeChanged, ctx.noteLock.
import { parseJson } from '../page/helpers.js';
import { deviceKind } from '../page/platformTexts.js';
import { safeBackend } from './backend.js';
import {
  CHUNK, CHUNK_STEP, ID_RULE, bytesOf, checkHeader, chunkCount, chunkPlain, decryptChunk,
  encryptChunk, importKey, itemFileSize, itemHeader, keyId, newItemId, openRecord, recordLength, sealRecord,
} from './format.js';
import { unb64 } from '../friends/seal.js';
import { spareOps } from './spare.js';
import { createSafeSync } from './sync.js';

export const SAFE_LIMITS = {
  file: 500_000_000,
  safe: 2_000_000_000,
  idleMs: 300_000,
  idleSecs: 300,
  purgeMs: 2_592_000_000,
  forgetMs: 10_368_000_000,
  checkMs: 10_000,
  sleepGapMs: 60_000,
  busyMs: 5_000,
  keyWaitMs: 120_000,
  thumb: 26_214_400,
  view: 314_572_800,
};

export const SAFE_TEXTS = {
  tooBig: (name) => `${name} is too big for the safe. I can send it to your other device instead.`,
  full: 'Your safe is full. Take something out, or send this to your other device instead.',
  noKey: "I couldn't get your safe's key. Open your safe on your other device one time, and after that it opens here by itself.",
  noHeader: "I can't open that one here yet.",
  busy: (name) => `I'll lock ${name} once you close it.`,
  changed: (name) => `You changed ${name}. Keep the new version in your safe?`,
  keepNew: 'Keep the new one',
  keepOld: 'Keep the old one',
  keepFailed: (name) => `I couldn't keep the new ${name}. The old one is still in your safe.`,
  shortRead: (name) => `I couldn't read ${name}.`,
};

const WINDOWS = new Set(['main', 'p2', 'p3']);
const errorOf = (e) => (e instanceof Error ? e : new Error(String(e)));

/** Item notes from the store: id -> {t, gone}, only well-formed entries. */
function cleanNotes(value) {
  const out = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const [id, n] of Object.entries(value)) {
    if (ID_RULE.test(id) && n && Number.isFinite(n.t)) out[id] = { t: n.t, gone: n.gone === true };
  }
  return out;
}

/** A file to put in: {file, path} from an entry that is a file or {file, path}. */
function entryOf(e) {
  const file = e && typeof e === 'object' && 'file' in e ? e.file : e;
  const path = Array.isArray(e?.path) ? e.path : [];
  return { file, path, name: String(file?.name || 'file'), size: Number(file?.size) || 0, type: String(file?.type ?? '') };
}

export function createSafe(opts) {
  const { store, clock, timers, subtle } = opts;
  const backend = opts.backend ?? safeBackend(opts.invoke);
  const randomBytes = opts.randomBytes;
  const talk = opts.talk ?? {};
  const say = (text, secs) => { try { talk.say?.(text, secs); } catch { /* speech is best effort */ } };
  const changed = () => { try { talk.changed?.(); } catch { /* the listener's own trouble */ } };

  let raw = null; // the open key's 32 bytes
  let key = null; // its AES-GCM CryptoKey
  let lastActive = clock.now();
  let lastCheck = clock.now();
  let locking = false;
  let opening = null;
  let opened = []; // {id, name, path, size, changed}
  const sizes = new Map(); // id -> item file size
  const headers = new Map(); // id -> header (only while open)
  const records = new Map(); // id -> record length of its header

  const now = () => clock.now();
  const touch = () => { lastActive = now(); };
  const keyInfo = () => {
    const v = parseJson(store.get('safeKey'), null);
    return v && typeof v.id === 'string' && Number.isFinite(v.born) ? { id: v.id, born: v.born } : null;
  };
  const setKeyInfo = (v) => store.set('safeKey', JSON.stringify(v ? { id: v.id, born: v.born } : null));
  const notes = () => cleanNotes(parseJson(store.get('safeNotes'), null));
  const saveNotes = (obj) => store.set('safeNotes', JSON.stringify(cleanNotes(obj)));
  const hasBox = () => parseJson(store.get('safeBox'), null) !== null;
  const wait = (ms) => new Promise((resolve) => timers.setTimeout(resolve, ms));

  async function refresh() {
    let list = [];
    try { list = await backend.items(); } catch { list = []; }
    sizes.clear();
    for (const e of Array.isArray(list) ? list : []) {
      if (e && ID_RULE.test(e.id) && Number.isSafeInteger(e.size) && e.size >= 0) sizes.set(e.id, e.size);
    }
    for (const id of [...headers.keys()]) if (!sizes.has(id)) { headers.delete(id); records.delete(id); }
    if (keyInfo() && !raw && sizes.size === 0) {
      let sealed = true;
      try { sealed = !!(await backend.sealed()); } catch { sealed = true; }
      if (!sealed) setKeyInfo(null);
    }
    const n = notes();
    const t = now();
    for (const [id, note] of Object.entries(n)) {
      if (!note.gone) continue;
      if (t - note.t > SAFE_LIMITS.purgeMs && sizes.has(id)) {
        try { await backend.remove(id); } catch { /* tried again at the next refresh */ }
        sizes.delete(id);
        headers.delete(id);
        records.delete(id);
      }
      if (t - note.t > SAFE_LIMITS.forgetMs) delete n[id];
    }
    saveNotes(n);
  }

  async function readRecordBytes(id) {
    try {
      const R = recordLength(await backend.read(id, 0, 10));
      if (R === null) return null;
      const rec = await backend.read(id, 0, R);
      return rec.length === R ? rec : null;
    } catch { return null; }
  }

  /** The item's header under the open key ({header, recordLength}), also kept; else null. */
  async function readHeader(id) {
    if (!key) return null;
    const rec = await readRecordBytes(id);
    if (!rec) return null;
    let header = null;
    try { header = checkHeader(await openRecord(key, rec, { subtle })); } catch { header = null; }
    if (!header) return null;
    headers.set(id, header);
    records.set(id, rec.length);
    return { header, recordLength: rec.length };
  }

  async function readHeaders() {
    for (const id of sizes.keys()) if (!(await readHeader(id))) { headers.delete(id); records.delete(id); }
  }

  /** Holds the key (bytes); with a born, also stores it as this safe's key. Answers its id. */
  async function hold(bytes, born) {
    const k = await importKey(bytes, subtle);
    raw = new Uint8Array(bytesOf(bytes));
    key = k;
    const id = await keyId(raw, { subtle });
    if (Number.isFinite(born)) setKeyInfo({ id, born });
    return id;
  }

  const core = {
    backend, store, clock, timers, subtle, randomBytes,
    random: opts.random,
    lock: opts.lock ?? null,
    friends: opts.friends ?? null,
    pipe: opts.pipe ?? null,
    device: opts.device ?? '',
    talk,
    isOpen: () => key !== null,
    rawKey: () => (raw ? raw.slice() : null),
    cryptoKey: () => key,
    keyInfo,
    setKeyInfo,
    hold,
    seal: (bytes) => backend.seal(bytes),
    refresh,
    sizes,
    headers,
    notes,
    saveNotes,
    readHeaders,
    readHeader,
    readRecordBytes,
    open: () => open(),
    touch,
    changed,
    announce: () => announce(),
    updateKeyCopy: () => { try { Promise.resolve(sync?.updateKeyCopy?.()).catch(() => {}); } catch { /* next opening */ } },
  };

  const sync = (opts.makeSync ?? createSafeSync)(core) ?? null;
  const spare = spareOps(core, { onSpare: (code) => safe.onSpare?.(code) });

  function announce() {
    try { return Promise.resolve(sync?.announce?.()).catch(() => {}); } catch { return Promise.resolve(); }
  }

  function settleInBackground() {
    Promise.resolve()
      .then(() => sync?.settleKeys?.())
      .then((moved) => { if (moved) return announce(); return null; })
      .catch(() => {});
  }

  async function findKey() {
    // A failing `sealed` goes to the caller: taking it as "nothing sealed" would make a new key
    // and seal it over the old one.
    if (await backend.sealed()) return { bytes: await backend.unseal(), fresh: false };
    await refresh();
    const announced = !!sync?.anyKeyAnnounced?.();
    if (!hasBox() && (announced || sizes.size > 0)) {
      try { await talk.sync?.(); } catch { /* the devices may still have it */ }
    }
    let boxed = null;
    try { boxed = await sync?.openKeyBox?.(); } catch { boxed = null; }
    if (boxed?.raw) {
      setKeyInfo({ id: await keyId(boxed.raw, { subtle }), born: boxed.born });
      return { bytes: boxed.raw, fresh: true };
    }
    if (announced || sizes.size > 0) {
      let got = null;
      try { got = await sync?.askKey?.(undefined, SAFE_LIMITS.keyWaitMs); } catch { got = null; }
      if (!got?.raw) return null;
      setKeyInfo({ id: await keyId(got.raw, { subtle }), born: Number.isFinite(got.born) ? got.born : now() });
      return { bytes: got.raw, fresh: true };
    }
    return { bytes: randomBytes(32), fresh: true };
  }

  async function doOpen() {
    const found = await findKey();
    if (!found) {
      say(SAFE_TEXTS.noKey, 8);
      return false;
    }
    const bytes = bytesOf(found.bytes);
    if (bytes.length !== 32) throw new Error('bad key');
    const id = await keyId(bytes, { subtle });
    if (found.fresh) {
      await backend.seal(bytes);
      if (keyInfo()?.id !== id) setKeyInfo({ id, born: sync?.bornOf?.(id) ?? now() });
    }
    if (!keyInfo()) setKeyInfo({ id, born: now() });
    await hold(bytes);
    touch();
    lastCheck = now();
    await refresh();
    await readHeaders();
    announce();
    changed();
    core.updateKeyCopy();
    settleInBackground();
    return true;
  }

  /** Opens the safe: true, false when no key could be had, or a failure (such as "Not now."). */
  async function open() {
    if (key) { touch(); return true; }
    // One opening at a time: a second ask waits for the first instead of asking the person twice.
    opening ??= doOpen().finally(() => { opening = null; });
    return opening;
  }

  async function writeItem(source, meta, onChunk) {
    const id = newItemId(randomBytes);
    const fk = randomBytes(32);
    const nonce = randomBytes(8);
    const size = meta.size;
    const header = itemHeader({ ...meta, added: meta.added ?? now(), fk, nonce });
    const record = await sealRecord(key, header, { subtle, randomBytes });
    const fileKey = await subtle.importKey('raw', fk, { name: 'AES-GCM' }, false, ['encrypt']);
    await backend.partOpen(id);
    try {
      await backend.partCut(id, 0);
      await backend.partWrite(id, 0, record);
      const n = chunkCount(size);
      for (let k = 0; k < n; k++) {
        const len = chunkPlain(size, k);
        const plain = len ? bytesOf(await source(k * CHUNK, len)) : new Uint8Array(0);
        if (plain.length !== len) throw new Error(SAFE_TEXTS.shortRead(header.name));
        await backend.partWrite(id, record.length + k * CHUNK_STEP, await encryptChunk(fileKey, nonce, k, n, plain, subtle));
        onChunk?.(len);
      }
      await backend.partDone(id);
    } catch (e) {
      try { await backend.remove(id); } catch { /* a stray part is cleared with the item id */ }
      throw e;
    }
    sizes.set(id, itemFileSize(record.length, size));
    headers.set(id, header);
    records.set(id, record.length);
    const n = notes();
    n[id] = { t: now(), gone: false };
    saveNotes(n);
    return id;
  }

  async function put(files, { onProgress } = {}) {
    const entries = (Array.isArray(files) ? files : [...(files ?? [])]).map(entryOf);
    const big = entries.find((e) => e.size > SAFE_LIMITS.file);
    if (big) throw new Error(SAFE_TEXTS.tooBig(big.name));
    await refresh();
    const total = entries.reduce((s, e) => s + e.size, 0);
    if (used() + total > SAFE_LIMITS.safe) throw new Error(SAFE_TEXTS.full);
    if (!(await open())) return 0;
    let done = 0;
    const whole = Math.max(1, total);
    const tell = (n) => { done += n; try { onProgress?.(done / whole); } catch { /* progress is advice */ } };
    for (const e of entries) {
      const source = async (at, len) => e.file.slice(at, at + len).arrayBuffer();
      await writeItem(source, { name: e.name, path: e.path, size: e.size, type: e.type }, tell);
    }
    touch();
    announce();
    changed();
    return entries.length;
  }

  /** Decrypts an item chunk by chunk, in order, handing each chunk's plain bytes to `each(k, bytes)`. */
  async function decryptItem(id, each) {
    const header = headers.get(id);
    const R = records.get(id);
    if (!header || !R) throw new Error(SAFE_TEXTS.noHeader);
    const fileKey = await subtle.importKey('raw', unb64(header.fk), { name: 'AES-GCM' }, false, ['decrypt']);
    const nonce = unb64(header.nonce);
    const n = chunkCount(header.size);
    for (let k = 0; k < n; k++) {
      const sealed = await backend.read(id, R + k * CHUNK_STEP, chunkPlain(header.size, k) + 16);
      await each(k, await decryptChunk(fileKey, nonce, k, n, sealed, subtle));
    }
  }

  /** A plain copy of the item in the staging folder: its path. */
  async function exportItem(id) {
    const header = headers.get(id);
    if (!header) throw new Error(SAFE_TEXTS.noHeader);
    const path = await backend.outNew(header.name);
    try {
      await decryptItem(id, (k, plain) => backend.outWrite(path, k * CHUNK, plain));
    } catch (e) {
      try { await backend.outClear(path); } catch { /* the lock clears the folder */ }
      throw errorOf(e);
    }
    return { path, header };
  }

  async function openItem(id) {
    if (!(await open())) return false;
    touch();
    const { path, header } = await exportItem(id);
    let st = null;
    try { st = await backend.outStat(path); } catch { st = null; }
    opened.push({ id, name: header.name, path, size: st?.size ?? header.size, changed: st?.changed ?? 0 });
    await backend.outLaunch(path);
    return true;
  }

  async function takeOut(id, mode = 'save') {
    if (!(await open())) return null;
    touch();
    const { path } = await exportItem(id);
    try {
      return mode === 'share' && backend.share ? await backend.share(path) : await backend.takeOut(path);
    } finally {
      try { await backend.outClear(path); } catch { /* the lock clears the folder */ }
    }
  }

  async function peek(id, { whole = false } = {}) {
    if (!key) return null;
    const h = headers.get(id);
    if (!h) return null;
    const image = h.type.startsWith('image/');
    const ok = whole ? (image || h.type.startsWith('video/')) && h.size <= SAFE_LIMITS.view
      : image && h.size <= SAFE_LIMITS.thumb;
    if (!ok) return null;
    touch();
    const parts = [];
    await decryptItem(id, (k, plain) => { parts.push(plain); });
    return new Blob(parts, { type: h.type });
  }

  /** Puts a changed plain copy back in as a new item that replaces the old one. */
  async function reimport(item, st) {
    const old = headers.get(item.id);
    if (!old) throw new Error(SAFE_TEXTS.noHeader);
    if (!Number.isSafeInteger(st.size) || st.size < 0 || st.size > SAFE_LIMITS.file) throw new Error(SAFE_TEXTS.tooBig(old.name));
    const source = (at, len) => backend.outRead(item.path, at, len);
    await writeItem(source, { name: old.name, path: old.path, size: st.size, type: old.type, added: now(), replaces: item.id });
    const n = notes();
    n[item.id] = { t: now(), gone: true };
    saveNotes(n);
    announce();
  }

  async function stat(path) {
    try { return await backend.outStat(path); } catch { return null; }
  }

  async function shut() {
    if (!key || locking) return;
    locking = true;
    try {
      for (const item of [...opened]) {
        let st = await stat(item.path);
        let told = false;
        while (st?.busy) {
          if (!told) { say(SAFE_TEXTS.busy(item.name), 4); told = true; }
          await wait(SAFE_LIMITS.busyMs);
          st = await stat(item.path);
        }
        if (st && (st.size !== item.size || st.changed !== item.changed)) {
          let answer = null;
          try { answer = await talk.ask?.(SAFE_TEXTS.changed(item.name), [SAFE_TEXTS.keepNew, SAFE_TEXTS.keepOld]); } catch { answer = null; }
          if (answer === SAFE_TEXTS.keepNew) {
            try { await reimport(item, st); } catch { say(SAFE_TEXTS.keepFailed(item.name), 5); }
          }
        }
        try { await backend.outClear(item.path); } catch { /* the whole folder goes below */ }
        opened = opened.filter((o) => o !== item);
      }
      try { await backend.outClear(null); } catch { /* cleared again at the next start */ }
    } finally {
      raw = null;
      key = null;
      headers.clear();
      records.clear();
      opened = [];
      locking = false;
      changed();
    }
  }

  async function idleCheck() {
    const t = now();
    const slept = t - lastCheck > SAFE_LIMITS.sleepGapMs;
    lastCheck = t;
    if (!key || locking) return;
    let idle = 0;
    if (!slept && t - lastActive <= SAFE_LIMITS.idleMs) {
      try { idle = Number(await backend.idle()) || 0; } catch { idle = 0; }
    }
    if (slept || t - lastActive > SAFE_LIMITS.idleMs || idle > SAFE_LIMITS.idleSecs) await shut();
  }
  const ticker = timers.setInterval(() => { idleCheck().catch(() => {}); }, SAFE_LIMITS.checkMs);

  const live = () => { const n = notes(); return [...sizes.keys()].filter((id) => !n[id]?.gone); };
  const shown = (h) => { const { fk, nonce, ...rest } = h; return rest; };
  function used() { return live().reduce((s, id) => s + sizes.get(id), 0); }

  function list() {
    return live().filter((id) => headers.has(id))
      .map((id) => ({ id, ...shown(headers.get(id)), bytes: sizes.get(id) }))
      .sort((a, b) => b.added - a.added);
  }

  function removed() {
    const n = notes();
    return Object.entries(n).filter(([id, note]) => note.gone && sizes.has(id) && headers.has(id))
      .map(([id, note]) => ({ id, ...shown(headers.get(id)), removedAt: note.t }))
      .sort((a, b) => b.removedAt - a.removedAt);
  }

  function remove(id) {
    if (!ID_RULE.test(String(id))) return;
    const n = notes();
    n[id] = { t: now(), gone: true };
    saveNotes(n);
    announce();
    changed();
  }

  function putBack(id) {
    const n = notes();
    if (!n[id]?.gone || !sizes.has(id)) return;
    n[id] = { t: now(), gone: false };
    saveNotes(n);
    announce();
    changed();
  }

  const safe = {
    ready: null,
    isOpen: () => key !== null,
    open,
    shut,
    touch,
    put,
    openItem,
    takeOut,
    peek,
    remove,
    putBack,
    list,
    removed,
    count: () => live().length,
    // A safe is the person's once it has a key or items; before that the brain hears of none.
    fact: () => (keyInfo() !== null || live().length > 0 ? { count: live().length, open: key !== null } : null),
    used,
    hasKey: () => keyInfo() !== null,
    hasSpare: spare.hasSpare,
    elsewhere: () => sync?.elsewhere?.() ?? [],
    get keyCopy() { return sync?.keyCopy ?? null; },
    get sink() { return sync?.sink ?? null; },
    on: (msg) => sync?.on?.(msg),
    settleKeys: async () => !!(await sync?.settleKeys?.()),
    makeSpare: spare.makeSpare,
    lockedCopy: spare.lockedCopy,
    restore: spare.restore,
    onSpare: null,
    stop() { timers.clearInterval(ticker); try { sync?.stop?.(); } catch { /* stopping anyway */ } },
  };

  safe.ready = (async () => {
    try { await backend.outClear(null); } catch { /* nothing staged */ }
    await refresh();
    await announce();
    changed();
  })().catch(() => {});

  return safe;
}

/** The safe of this bot window: ctx.safe. Other windows have none. */
export function startSafe(ctx) {
  if (!WINDOWS.has(ctx.label)) return null;
  const crypto = ctx.win.crypto;
  const safe = createSafe({
    backend: safeBackend(ctx.invoke),
    store: ctx.store,
    clock: ctx.clock,
    timers: ctx.timers,
    random: ctx.random,
    subtle: crypto.subtle,
    randomBytes: (n) => crypto.getRandomValues(new Uint8Array(n)),
    friends: ctx.friends ?? null,
    pipe: ctx.pipe ?? null,
    lock: ctx.lock ?? null,
    device: deviceKind(),
    isPhone: false,
    talk: {
      say: (text, secs) => ctx.botSay?.(text, secs, { asked: true }),
      ask: (text, choices) => (ctx.botAsk ? ctx.botAsk(text, choices, 45) : Promise.resolve(null)),
      sync: () => ctx.cloud?.again?.(),
      changed: () => ctx.onSafeChanged?.(),
    },
  });
  safe.onSpare = (code) => ctx.noteLock?.setSpare(code);
  ctx.safe = safe;
  ctx.devices?.take('safe', (m) => safe.on(m));
  return safe;
}
