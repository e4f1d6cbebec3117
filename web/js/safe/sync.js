// The safe between the person's own devices: they announce the items and the key they hold over
// the relay (own-device values of kind "safe"), send each other the item files they lack over the
// device pipe, hand the key to a device that asks, keep a copy of the key sealed with the device
// lock for the cloud copy, and settle on the older key when two devices made different safes.
//
// createSafeSync(core) -> {announce(to?, reply?), on(msg), sink, keyCopy, settleKeys(),
//   askKey(devId?, ms), elsewhere(), anyKeyAnnounced(), bornOf(keyId), openKeyBox(),
//   updateKeyCopy(), stop()}.
// core is the safe's inside (safe.js): backend, store, clock, timers, random, randomBytes(n),
// subtle, lock (the device lock or null), friends (`self(value)`), pipe (`me`, `send`), device,
// talk {say, ask}, isOpen(), rawKey(), cryptoKey(), keyInfo(), setKeyInfo(info), hold(raw, born),
// seal(raw), refresh(), sizes, headers, notes(), saveNotes(obj), readHeaders(), readHeader(id),
// open(), changed().
//
// Messages ("kind": "safe", "from" = this device's pipe id, "to" only when meant for one device):
//   {op: "ids", reply, device, key, born, set, part, parts, live: [≤ 60 ids], notes: {≤ 60}}
//   {op: "keyWant", device}   {op: "key", box}
// Store "safeBox": the key copy {id, born, lock, box}; box = sealWith(keyFor("safe-key"),
// {k: base64 of the key, born}).
import { b64, openWith, sealWith, unb64 } from '../friends/seal.js';
import { outsideText, DEVICE_CHARS } from '../friends/kinds.js';
import { parseJson } from '../page/helpers.js';
import { ID_RULE, bytesOf, importKey, keyId, openRecordBytes, sealRecordBytes } from './format.js';

export const SYNC = {
  perPart: 60,
  maxParts: 200,
  groupMs: 60_000, // an unfinished announcement is forgotten after this
  maxGroups: 64,
  openWaitMs: 120_000, // key wait when opening
  settleWaitMs: 60_000, // key wait when settling
  noteMs: 10_368_000_000, // notes older than 120 days are not announced
  elsewhereMs: 604_800_000,
};

export const SYNC_TEXTS = {
  want: (device) => (device ? `Your ${device} wants your safe. Open it here to send it?` : 'Your other device wants your safe. Open it here to send it?'),
  openMine: 'Open my safe',
  notNow: 'Not now',
  sent: 'Sent. Your safe is on its way.',
};

const DEV_ID = /^[A-Za-z0-9_-]{11}$/;
const KEY_ID = /^[A-Za-z0-9_-]{12}$/;
const SET_ID = /^[0-9a-z]{1,40}$/;
const STEP = 65_536;

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';
const isWhole = (v) => Number.isSafeInteger(v) && v >= 0;

/** The device's name as the question says it: no platform word in front, lower case. */
export function askedDeviceName(name) {
  const s = outsideText(name, DEVICE_CHARS).trim().replace(/^(Android|Windows|Linux) /, '').trim();
  return s.toLowerCase();
}

/** Announcement parts of at most 60 live ids and 60 notes each; at least one. */
export function splitParts(live, noteEntries, per = SYNC.perPart) {
  const parts = Math.max(1, Math.ceil(Math.max(live.length, noteEntries.length) / per));
  const out = [];
  for (let i = 0; i < parts; i++) {
    out.push({ live: live.slice(i * per, i * per + per), notes: Object.fromEntries(noteEntries.slice(i * per, i * per + per)) });
  }
  return out;
}

/** Valid ids of a received live list. */
const cleanLive = (v) => (Array.isArray(v) ? v.filter((id) => isText(id) && ID_RULE.test(id)) : []);

/** Valid notes of a received note object: id -> {t, gone}. */
function cleanNotes(v) {
  const out = {};
  if (!isRecord(v)) return out;
  for (const [id, n] of Object.entries(v)) {
    if (ID_RULE.test(id) && isRecord(n) && Number.isFinite(n.t)) out[id] = { t: n.t, gone: n.gone === true };
  }
  return out;
}

export function createSafeSync(core) {
  const { backend, store, clock, timers, subtle } = core;
  const now = () => clock.now();
  const me = () => core.pipe?.me ?? null;
  const crypto = { subtle, getRandomValues: (u) => { u.set(core.randomBytes(u.length)); return u; } };
  const table = new Map(); // device id -> {key, born, device, seen}
  const groups = new Map(); // "from set" -> {at, parts, got: Map(part -> message)}
  const sending = new Set(); // "id dev" queued or running
  const listeners = new Set();
  let queue = Promise.resolve();
  let wait = null; // {from, resolve, timer}
  let settling = false;
  let stopped = false;

  async function post(value) {
    const f = core.friends;
    if (stopped || typeof f?.self !== 'function' || !me()) return false;
    try { return (await f.self({ kind: 'safe', from: me(), ...value })) === true; } catch { return false; }
  }

  function setId() {
    let tail = '';
    for (let i = 0; i < 6; i++) tail += Math.floor(core.random() * 36).toString(36);
    return Math.floor(now()).toString(36) + tail;
  }

  const notesNow = () => { const n = core.notes(); return isRecord(n) ? n : {}; };

  /** Ids of items here that are not marked removed. */
  function liveIds() {
    const notes = notesNow();
    return [...core.sizes.keys()].filter((id) => ID_RULE.test(id) && notes[id]?.gone !== true);
  }

  // ---- announcing ----

  async function announce(to = null, reply = false) {
    if (!me() || !core.friends) return false;
    const info = core.keyInfo();
    const recent = Object.entries(notesNow()).filter(([id, n]) => ID_RULE.test(id) && isRecord(n)
      && Number.isFinite(n.t) && now() - n.t <= SYNC.noteMs);
    const parts = splitParts(liveIds(), recent);
    const set = setId();
    let all = true;
    for (let i = 0; i < parts.length; i++) {
      const m = {
        op: 'ids', reply: reply === true, device: String(core.device ?? ''), key: info?.id ?? null, born: info?.born ?? 0,
        set, part: i, parts: parts.length, live: parts[i].live, notes: parts[i].notes,
      };
      if (to) m.to = to;
      if (!await post(m)) all = false;
    }
    return all;
  }

  /** The whole announcement once its last part came, else null. Bad parts are dropped. */
  function joined(m) {
    const parts = m.parts === undefined ? 1 : m.parts;
    const part = m.part === undefined ? 0 : m.part;
    if (!isWhole(parts) || parts < 1 || parts > SYNC.maxParts || !isWhole(part) || part >= parts) return null;
    const one = { live: cleanLive(m.live).slice(0, SYNC.perPart), notes: cleanNotes(m.notes) };
    if (parts === 1) return one;
    if (!isText(m.set) || !SET_ID.test(m.set)) return null;
    for (const [k, g] of groups) if (now() - g.at > SYNC.groupMs) groups.delete(k);
    const k = `${m.from} ${m.set}`;
    let g = groups.get(k);
    if (!g) {
      if (groups.size >= SYNC.maxGroups) groups.delete(groups.keys().next().value);
      g = { at: now(), parts, got: new Map() };
      groups.set(k, g);
    }
    if (g.parts !== parts) return null;
    g.got.set(part, one);
    if (g.got.size < parts) return null;
    groups.delete(k);
    const out = { live: [], notes: {} };
    for (let i = 0; i < parts; i++) {
      const p = g.got.get(i);
      out.live.push(...p.live);
      for (const [id, n] of Object.entries(p.notes)) if (!out.notes[id] || n.t > out.notes[id].t) out.notes[id] = n;
    }
    return out;
  }

  /** Takes every note newer than the one here; answers whether any changed. */
  function mergeNotes(incoming) {
    const notes = { ...notesNow() };
    let changed = false;
    for (const [id, n] of Object.entries(incoming)) {
      const mine = notes[id];
      if (!isRecord(mine) || !Number.isFinite(mine.t) || n.t > mine.t) { notes[id] = n; changed = true; }
    }
    if (changed) core.saveNotes(notes);
    return changed;
  }

  async function onIds(m) {
    const whole = joined(m);
    if (!whole) return;
    const key = isText(m.key) && KEY_ID.test(m.key) ? m.key : null;
    const born = Number.isFinite(m.born) ? m.born : 0;
    table.set(m.from, { key, born, device: outsideText(m.device, DEVICE_CHARS).trim(), seen: now() });
    if (mergeNotes(whole.notes)) core.changed();
    try { await core.refresh(); } catch { /* the sizes stay as they were */ }
    const reply = m.reply === true;
    const mine = core.keyInfo();
    if (key && mine?.id && key !== mine.id) {
      if (core.isOpen() && born < mine.born) {
        settleKeys().then((changed) => { if (changed) announce(); }, () => {});
      }
      if (!reply) await announce(m.from, true);
      return;
    }
    const theirs = new Set(whole.live);
    for (const id of liveIds()) if (!theirs.has(id)) queueSend(id, m.from);
    if (!reply) await announce(m.from, true);
  }

  // ---- sending items ----

  /** The item file as a source the pipe reads in the pieces it wants. */
  function itemSource(id, size) {
    return {
      name: `${id}.qs`,
      type: 'application/octet-stream',
      size,
      slice: (a, b) => ({
        async arrayBuffer() {
          const u = bytesOf(await backend.read(id, a, b - a));
          if (!u || u.length !== b - a) throw new Error('short read');
          // A copy of just these bytes: an answer may be a view into a larger buffer.
          return u.buffer.slice(u.byteOffset, u.byteOffset + u.byteLength);
        },
      }),
    };
  }

  function queueSend(id, dev) {
    const k = `${id} ${dev}`;
    if (sending.has(k) || stopped) return;
    sending.add(k);
    queue = queue.then(async () => {
      try {
        const size = core.sizes.get(id);
        if (stopped || !isWhole(size) || notesNow()[id]?.gone === true || typeof core.pipe?.send !== 'function') return;
        await core.pipe.send(itemSource(id, size), { id: dev }, { kind: 'safe', sid: id });
      } catch { /* the next announcement tries again */ } finally {
        sending.delete(k);
      }
    });
  }

  // ---- receiving items ----

  const sink = {
    /** (transfer id, file description with `sid`) as the pipe's router calls it. */
    async open(_transfer, meta) {
      const id = meta?.sid;
      if (!isText(id) || !ID_RULE.test(id)) throw new Error('bad id');
      const size = meta?.size;
      if (!isWhole(size)) throw new Error('bad size');
      const length = Number(await backend.partOpen(id)) || 0;
      // A staging file longer than this transfer is not this transfer's start.
      const have = Math.floor(Math.min(Math.max(0, length), size) / STEP) * STEP;
      if (have !== length) await backend.partCut(id, have);
      let end = have; // the staging file's length as written here
      return {
        have,
        async write(bytes, at) {
          const u = bytesOf(bytes);
          if (at !== end) throw new Error('out of order');
          await backend.partWrite(id, at, u);
          end = at + u.length;
        },
        async done() {
          // A transfer that came short stays in staging for the next one to resume.
          if (end !== size) throw new Error('short');
          await backend.partDone(id);
          core.sizes.set(id, size);
          const notes = notesNow();
          if (!notes[id]) core.saveNotes({ ...notes, [id]: { t: now(), gone: false } });
          if (core.isOpen()) {
            try {
              const h = await core.readHeader(id);
              if (h?.header) core.headers.set(id, h.header);
            } catch { /* left without a header */ }
          }
          core.changed();
          return { where: 'safe' };
        },
      };
    },
  };

  // ---- the key between devices ----

  async function boxOf(raw, born) {
    const key = core.lock ? await core.lock.keyFor('safe-key') : null;
    return key ? sealWith(key, { k: b64(raw), born }, crypto) : null;
  }

  /** {raw, born} out of a key box, else null (another lock, damage). */
  async function openBox(box) {
    if (!isText(box) || !core.lock) return null;
    try {
      const key = await core.lock.keyFor('safe-key');
      const v = key ? await openWith(key, box, crypto) : null;
      const raw = isRecord(v) ? unb64(v.k) : null;
      if (raw?.length !== 32) return null;
      return { raw, born: Number.isFinite(v.born) ? v.born : null };
    } catch { return null; }
  }

  /** Asks own devices (or one) for the key; {raw, born} or null after ms. One wait at a time. */
  function askKey(devId = null, ms = SYNC.openWaitMs) {
    if (wait) { const w = wait; wait = null; timers.clearTimeout(w.timer); w.resolve(null); }
    return new Promise((resolve) => {
      const w = { from: devId, resolve, timer: null };
      w.timer = timers.setTimeout(() => { if (wait === w) wait = null; resolve(null); }, ms);
      wait = w;
      const m = { op: 'keyWant', device: String(core.device ?? '') };
      if (devId) m.to = devId;
      post(m);
    });
  }

  const asking = new Set(); // devices whose keyWant waits on the person here

  async function onKeyWant(m) {
    if (!core.keyInfo()?.id || asking.has(m.from)) return;
    asking.add(m.from);
    try {
      if (!core.isOpen()) {
        const answer = await core.talk?.ask?.(SYNC_TEXTS.want(askedDeviceName(m.device)), [SYNC_TEXTS.openMine, SYNC_TEXTS.notNow]);
        if (answer !== SYNC_TEXTS.openMine) return;
        let opened = false;
        try { opened = await core.open(); } catch { opened = false; }
        if (!opened || !core.isOpen()) return;
      }
      const raw = core.rawKey();
      const info = core.keyInfo();
      if (!raw || !info) return;
      const box = await boxOf(raw, info.born);
      if (box && await post({ op: 'key', to: m.from, box })) core.talk?.say?.(SYNC_TEXTS.sent, 4);
    } catch { /* nothing sent */ } finally {
      asking.delete(m.from);
    }
  }

  async function onKey(m) {
    const w = wait;
    if (!w || !isText(m.box) || (w.from && w.from !== m.from)) return;
    const got = await openBox(m.box);
    if (!got || wait !== w) return;
    wait = null;
    timers.clearTimeout(w.timer);
    w.resolve({ raw: got.raw, born: got.born ?? now() });
  }

  // ---- the key copy for the cloud ----

  function readCopy() {
    const v = parseJson(store.get('safeBox'), null);
    return isRecord(v) && isText(v.id) && isText(v.box) && Number.isFinite(v.born) ? { id: v.id, born: v.born, lock: String(v.lock ?? ''), box: v.box } : null;
  }

  function writeCopy(rec) {
    store.set('safeBox', JSON.stringify(rec));
  }

  async function lockId() {
    if (!core.lock) return null;
    await core.lock.ready;
    return core.lock.current?.id ?? null;
  }

  async function updateKeyCopy() {
    try {
      const info = core.keyInfo();
      const raw = core.rawKey();
      if (!core.isOpen() || !info?.id || !raw) return false;
      const lock = await lockId();
      if (!lock) return false;
      const had = readCopy();
      if (had && had.id === info.id && had.lock === lock) return false;
      const box = await boxOf(raw, info.born);
      if (!box) return false;
      writeCopy({ id: info.id, born: info.born, lock, box });
      for (const fn of [...listeners]) { try { fn(); } catch { /* the listener's own trouble */ } }
      return true;
    } catch { return false; }
  }

  /** The stored key copy's key when it opens here and is the key it says; else null. */
  async function openKeyBox() {
    const rec = readCopy();
    const got = rec ? await openBox(rec.box) : null;
    if (!got) return null;
    try {
      if (await keyId(got.raw, { subtle }) !== rec.id) return null;
    } catch { return null; }
    return { raw: got.raw, born: got.born ?? rec.born };
  }

  const keyCopy = {
    exportData() { return readCopy(); },
    onChange(fn) {
      if (typeof fn !== 'function') return () => {};
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    async mergeData(rec) {
      if (!isRecord(rec) || !isText(rec.id) || !isText(rec.box) || !Number.isFinite(rec.born)) return false;
      const incoming = { id: rec.id, born: rec.born, lock: String(rec.lock ?? ''), box: rec.box };
      const current = await lockId();
      const had = readCopy();
      if (had) {
        if (had.id === incoming.id && had.lock === incoming.lock) return false;
        const inHere = incoming.lock === current;
        const hadHere = had.lock === current;
        const take = (inHere && !hadHere) || (inHere === hadHere && incoming.born < had.born);
        if (!take) return false;
      }
      writeCopy(incoming);
      return true;
    },
  };

  // ---- settling on the older key ----

  /** Seals an item's header record again under `to`, keeping its exact bytes and length. */
  async function rekeyItem(id, from, to) {
    const rec = await core.readRecordBytes(id);
    if (!rec) return;
    let plain;
    try { plain = await openRecordBytes(from, rec, { subtle }); } catch { return; } // under another key already, or damaged: left as it is
    const fresh = await sealRecordBytes(to, plain, { subtle, randomBytes: core.randomBytes });
    if (fresh.length !== rec.length) return;
    await backend.patch(id, 0, fresh);
  }

  async function settleKeys() {
    const info = core.keyInfo();
    if (!core.isOpen() || !info?.id || settling || wait) return false;
    let older = null;
    for (const [dev, d] of table) {
      if (d.key && d.key !== info.id && d.born > 0 && d.born < info.born && (!older || d.born < older.born)) older = { dev, ...d };
    }
    if (!older) return false;
    settling = true;
    try {
      const got = await askKey(older.dev, SYNC.settleWaitMs);
      if (!got || !core.isOpen()) return false;
      const id = await keyId(got.raw, { subtle });
      if (id === info.id) return false;
      const from = core.cryptoKey();
      const to = await importKey(got.raw, subtle);
      // A failed patch stops here, before the key changes; the items already done wait under
      // the new key for the next settling, which skips them.
      for (const item of [...core.headers.keys()]) await rekeyItem(item, from, to);
      await core.seal(got.raw);
      await core.hold(got.raw, got.born);
      core.setKeyInfo({ id, born: got.born });
      await core.readHeaders();
      await updateKeyCopy();
      return true;
    } catch {
      return false;
    } finally {
      settling = false;
    }
  }

  // ---- incoming ----

  async function on(m) {
    if (stopped || !isRecord(m) || m.kind !== 'safe' || !isText(m.from) || !DEV_ID.test(m.from) || m.from === me()) return;
    if (m.to !== undefined && m.to !== me()) return;
    try {
      if (m.op === 'ids') await onIds(m);
      else if (m.op === 'keyWant') await onKeyWant(m);
      else if (m.op === 'key') await onKey(m);
    } catch { /* repaired by the next announcement */ }
  }

  function elsewhere() {
    const names = [];
    for (const d of table.values()) {
      if (d.key && now() - d.seen <= SYNC.elsewhereMs) names.push(d.device || 'other device');
    }
    return names;
  }

  const anyKeyAnnounced = () => [...table.values()].some((d) => !!d.key);

  function bornOf(keyId) {
    let born = null;
    for (const d of table.values()) if (d.key === keyId && d.born > 0 && (born === null || d.born < born)) born = d.born;
    return born;
  }

  function stop() {
    stopped = true;
    if (wait) { const w = wait; wait = null; timers.clearTimeout(w.timer); w.resolve(null); }
  }

  return {
    announce, on, sink, keyCopy, settleKeys, askKey, elsewhere, anyKeyAnnounced, bornOf, openKeyBox, updateKeyCopy, stop,
  };
}
