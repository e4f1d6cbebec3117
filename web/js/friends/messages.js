// Friends' messages: every conversation kept on this device in IndexedDB, new messages sealed
// through the relay (one copy for the friend, one for the person's own other devices),
// attachments parked in the relay's drop store, catch-up from the relay's numbered mailbox after
// a time away, and delivery and read marks. The chat panel draws it; this only keeps and moves.
//
// createMessages(ctx) sets ctx.messages (a MessageStore). Its operations: ready, list(peer),
// last(peer), unread(peer), unreadAll(), peers(), send(peer, text, file, reply) -> record | null,
// retry(cid), cancel(cid), forget(cid), forgetAll(peer), react(cid, kind), typing(peer, on),
// isTyping(peer), readUpTo(peer, cid, send), fileOf(record, progress) -> Blob | null (throws a
// DropError, `gone` when expired), fileDel(cid), receipts(on?), online(), relay(message),
// settled(id); listeners onChange(fn(peer)) and onArrived(fn(peer, record)) (each answers a
// function that stops listening); hooks the chat may set: uploading(record) (record.up is the
// fraction sent) and reacted(peer, record, kind).
// It takes the relay kinds "mbox", "msgok", "msgno", "sinced", "typing" and the client's own "line"
// (the catch-up) with ctx.friends.take, and adds its `settled` to ctx.friends.keySettled (after
// whatever was there). It reads ctx.friends (null in a person's window: kept, never sent),
// ctx.store (keys msgSeq, msgHeld, readMarks), ctx.personWindow, ctx.win.indexedDB,
// ctx.win.crypto, ctx.fetch, ctx.clock, ctx.timers.
//
// The fields of what comes in are checked in message-fields.js.
//
// Record: {cid, peer, mine, text, at, state (own: sending, failed, sent, got, read), seen (theirs),
// att, re {cid, text, kind, self}, rx {me, them}, why}; in memory only: up (upload fraction).
import { cutChars, parseJson, plain } from '../page/helpers.js';
import { DropError, DROP_TEXTS, dropDownload, dropUpload, MAX_DROP } from '../drops/sink.js';
import { cleanAtt, cleanRe, CID, ownAtt, REPLY_CHARS } from './message-fields.js';

export const TEXT_MAX = 2000;
export const REACTIONS = ['love', 'laugh', 'amazed', 'caring', 'cheer'];
export const MESSAGE_DELAYS = {
  sendWait: 15000, // a sent message the relay has not taken by then has failed
  typing: 6000, // a friend's typing notice lasts this long
  gotMark: 700, // delivery marks go this long after the last arrival
  resendAge: 86400000, // failed messages older than a day are not sent again on their own
};
export const RELAY_KINDS = ['mbox', 'msgok', 'msgno', 'sinced', 'typing'];
const DB_NAME = 'quorins-messages';
const DB_VERSION = 2;
const CID_LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
const WHY_CHARS = 200;
const RANK = { sending: 0, failed: 0, sent: 1, got: 2, read: 3 };
const KEPT = ['cid', 'peer', 'mine', 'text', 'at', 'state', 'seen', 'att', 're', 'rx', 'why'];

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isWhole = (v) => Number.isInteger(v) && v >= 0;
const wholeOf = (text) => { const n = Number(text); return isWhole(n) ? n : 0; };

/** What is stored of a record: no upload job, progress or the panel's picture flags. */
function stored(rec) {
  const out = {};
  for (const k of KEPT) if (rec[k] !== undefined) out[k] = isRecord(rec[k]) ? { ...rec[k] } : rec[k];
  return out;
}

// ---- IndexedDB, every failure swallowed ----

function openDb(idb, name) {
  return new Promise((resolve) => {
    let req;
    try { req = idb.open(name, DB_VERSION); } catch { resolve(null); return; }
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains('m')) db.createObjectStore('m', { keyPath: 'cid' });
      if (!db.objectStoreNames.contains('f')) db.createObjectStore('f');
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => resolve(null);
  });
}

function request(db, name, mode, make) {
  return new Promise((resolve) => {
    if (!db) { resolve(null); return; }
    try {
      const tx = db.transaction(name, mode);
      const req = make(tx.objectStore(name));
      let out = null;
      req.onsuccess = () => { out = req.result; };
      tx.oncomplete = () => resolve(out ?? null);
      tx.onerror = () => resolve(null);
      tx.onabort = () => resolve(null);
    } catch { resolve(null); }
  });
}

export class MessageStore {
  /**
   * opts: friends (the relay client, or null), store (the page's settings store), person (the
   * window's person label, or null), changed(peer), arrived(peer, record), idb (an IDBFactory),
   * crypto, clock, timers, fetch; upload and download (the drop transfers) and delays for tests.
   */
  constructor(opts) {
    this.friends = opts.friends ?? null;
    this.store = opts.store;
    this.crypto = opts.crypto;
    this.clock = opts.clock;
    this.timers = opts.timers;
    this.fetch = opts.fetch;
    this.d = { ...MESSAGE_DELAYS, ...opts.delays };
    this.up = opts.upload ?? dropUpload;
    this.down = opts.download ?? dropDownload;
    this.hooks = { changed: opts.changed, arrived: opts.arrived };
    this.uploading = null;
    this.reacted = null;
    this.listeners = { change: new Set(), arrive: new Set() };
    this.recs = new Map(); // cid -> record
    this.byPeer = new Map(); // peer -> records, oldest first
    this.jobs = new Map(); // cid -> AbortController of its upload
    this.sendTimers = new Map(); // cid -> timer
    this.downloads = new Map(); // cid -> promise of the Blob
    this.typingUntil = new Map(); // peer -> {until, timer}
    this.gotMarks = new Map(); // peer -> {cid, timer}
    this.seq = wholeOf(this.store.get('msgSeq'));
    this.held = wholeOf(this.store.get('msgHeld'));
    this.catching = false;
    this.top = 0; // the highest number seen while catching up
    this.lastSeq = 0; // the number of the last mailbox item handled
    this.settleDue = false;
    this.inbox = Promise.resolve();
    this.outbox = Promise.resolve();
    const name = opts.person ? `${DB_NAME}-${opts.person}` : DB_NAME;
    this.db = opts.idb ? openDb(opts.idb, name) : Promise.resolve(null);
    this.ready = this.load();
  }

  async load() {
    const db = await this.db;
    const all = await request(db, 'm', 'readonly', (s) => s.getAll());
    for (const r of Array.isArray(all) ? all : []) {
      if (!isRecord(r) || typeof r.cid !== 'string' || typeof r.peer !== 'string' || this.recs.has(r.cid)) continue;
      this.keep(r, false);
    }
    for (const peer of this.byPeer.keys()) this.sortPeer(peer);
  }

  // ---- listening ----

  onChange(fn) { this.listeners.change.add(fn); return () => this.listeners.change.delete(fn); }
  onArrived(fn) { this.listeners.arrive.add(fn); return () => this.listeners.arrive.delete(fn); }

  changed(peer) {
    this.call(this.hooks.changed, peer);
    for (const fn of this.listeners.change) this.call(fn, peer);
  }

  call(fn, ...args) {
    if (typeof fn !== 'function') return;
    try { fn(...args); } catch { /* a listener's own trouble */ }
  }

  // ---- reading ----

  list(peer) { return [...(this.byPeer.get(peer) ?? [])]; }
  last(peer) { return this.byPeer.get(peer)?.at(-1) ?? null; }
  unread(peer) { return (this.byPeer.get(peer) ?? []).filter((r) => !r.mine && !r.seen).length; }
  peers() { return [...this.byPeer.keys()].filter((p) => this.byPeer.get(p).length); }
  unreadAll() {
    const list = this.friends?.list;
    let n = 0;
    for (const p of this.peers()) if (list instanceof Map && list.has(p)) n += this.unread(p);
    return n;
  }

  isTyping(peer) { return (this.typingUntil.get(peer)?.until ?? 0) > this.clock.now(); }

  /** Read marks on or off (store key readMarks); with an argument, sets them. */
  receipts(on) {
    if (on !== undefined) this.store.set('readMarks', on ? 'on' : 'off');
    return this.store.get('readMarks') !== 'off';
  }

  // ---- keeping ----

  keep(rec, sort = true) {
    this.recs.set(rec.cid, rec);
    if (!this.byPeer.has(rec.peer)) this.byPeer.set(rec.peer, []);
    this.byPeer.get(rec.peer).push(rec);
    if (sort) this.sortPeer(rec.peer);
  }

  sortPeer(peer) {
    const list = this.byPeer.get(peer);
    if (list) list.sort((a, b) => (a.at ?? 0) - (b.at ?? 0));
  }

  drop(rec) {
    this.recs.delete(rec.cid);
    const list = this.byPeer.get(rec.peer);
    if (list) {
      const i = list.indexOf(rec);
      if (i >= 0) list.splice(i, 1);
      if (!list.length) this.byPeer.delete(rec.peer);
    }
  }

  async save(rec) {
    const db = await this.db;
    if (this.recs.get(rec.cid) !== rec) return;
    await request(db, 'm', 'readwrite', (s) => s.put(stored(rec)));
  }

  async putFile(cid, blob) { await request(await this.db, 'f', 'readwrite', (s) => s.put(blob, cid)); }
  async getFile(cid) {
    const b = await request(await this.db, 'f', 'readonly', (s) => s.get(cid));
    return b instanceof Blob ? b : null;
  }
  async fileDel(cid) { await request(await this.db, 'f', 'readwrite', (s) => s.delete(cid)); }

  /** Moves a state on; never back unless forced (failed ranks lowest, so anything leaves it). */
  setState(rec, state, force = false) {
    if (rec.state === state) return false;
    if (!force && rec.state !== 'failed' && RANK[state] <= (RANK[rec.state] ?? 0)) return false;
    rec.state = state;
    if (state !== 'sending') this.stopTimer(rec.cid);
    return true;
  }

  newCid() {
    let out = '';
    while (out.length < 16) {
      for (const b of this.crypto.getRandomValues(new Uint8Array(24))) {
        if (b < 248 && out.length < 16) out += CID_LETTERS[b % 62];
      }
    }
    return out;
  }

  // ---- sending ----

  /** Keeps and sends a message; answers the record, or null when there is nothing to send. */
  send(peer, text, file = null, reply = null) {
    if (typeof peer !== 'string' || !peer) return null;
    const words = cutChars(String(text ?? '').trim(), TEXT_MAX);
    const blob = file?.blob instanceof Blob && file.blob.size > 0 && file.blob.size <= MAX_DROP ? file.blob : null;
    if (!words && !blob) return null;
    const rec = { cid: this.newCid(), peer, mine: true, text: words, at: this.clock.now(), state: 'sending' };
    if (isRecord(reply) && typeof reply.cid === 'string') {
      rec.re = { cid: reply.cid, text: cutChars(String(reply.text ?? ''), REPLY_CHARS), self: reply.mine === true };
      if (reply.att?.kind === 'photo' || reply.att?.kind === 'file') rec.re.kind = reply.att.kind;
    }
    if (blob) rec.att = ownAtt(file, blob);
    this.keep(rec);
    this.changed(peer);
    // In the outbox, so messages leave in the order they were written.
    this.enqueue(async () => {
      await this.ready;
      if (blob) await this.putFile(rec.cid, blob);
      await this.save(rec);
      if (blob) this.upload(rec, blob); else await this.postNow(rec);
    });
    return rec;
  }

  payloadOf(rec) {
    const p = { v: 1, text: rec.text };
    if (rec.att) { const { sent, ...att } = rec.att; p.att = att; }
    if (rec.re) {
      p.re = { cid: rec.re.cid, t: rec.re.text, w: rec.re.self ? 'me' : 'you' };
      if (rec.re.kind) p.re.a = rec.re.kind;
    }
    return p;
  }

  /** Runs fn after everything that went out before it; answers its result. */
  enqueue(fn) {
    const run = this.outbox.then(fn);
    this.outbox = run.catch(() => {});
    return run;
  }

  /** Seals a payload for the friend and for the own devices and posts it as "msg". */
  async postSealed(peer, cid, payload, extra = {}) {
    const f = this.friends;
    const key = f?.keyFor(peer);
    const own = f?.e2e?.pub;
    if (!key || !own) return false;
    const text = JSON.stringify(payload);
    const [box, mine] = await Promise.all([f.e2e.seal(text, key), f.e2e.seal(text, own)]);
    if (!box || !mine) return false;
    return f.post({ t: 'msg', to: peer, cid, box, pub: own, mine: { box: mine, pub: own }, ...extra });
  }

  /** Posts an own record, in the outbox's order. */
  post(rec) { return this.enqueue(() => this.postNow(rec)); }

  /** Its attachment goes up first (the post follows it); without keys it stays as it is. */
  async postNow(rec) {
    const f = this.friends;
    if (!f || this.recs.get(rec.cid) !== rec) return false;
    if (!f.keyFor(rec.peer) || !f.e2e?.pub) return false;
    if (rec.att && !rec.att.sent) { this.upload(rec); return false; }
    if (this.recs.get(rec.cid) !== rec) return false;
    const sent = await this.postSealed(rec.peer, rec.cid, this.payloadOf(rec));
    if (sent) this.startTimer(rec);
    return sent;
  }

  startTimer(rec) {
    this.stopTimer(rec.cid);
    this.sendTimers.set(rec.cid, this.timers.setTimeout(() => {
      this.sendTimers.delete(rec.cid);
      if (rec.state !== 'sending' || this.recs.get(rec.cid) !== rec) return;
      this.setState(rec, 'failed', true);
      this.save(rec);
      this.changed(rec.peer);
    }, this.d.sendWait));
  }

  stopTimer(cid) {
    const t = this.sendTimers.get(cid);
    if (t !== undefined) this.timers.clearTimeout(t);
    this.sendTimers.delete(cid);
  }

  async upload(rec, given = null) {
    const f = this.friends;
    if (!f || !rec.att || this.jobs.has(rec.cid) || this.recs.get(rec.cid) !== rec) return;
    const job = new AbortController();
    this.jobs.set(rec.cid, job);
    const here = () => this.recs.get(rec.cid) === rec && !job.signal.aborted;
    try {
      const blob = given ?? await this.getFile(rec.cid);
      if (!here()) return;
      if (!blob) {
        this.setState(rec, 'failed', true);
        this.save(rec);
        this.changed(rec.peer);
        return;
      }
      const on = rec.att.id && rec.att.k ? { id: rec.att.id, k: rec.att.k } : null;
      const place = await this.up({
        base: f.relayBase, key: f.key, to: rec.peer, blob, kind: rec.att.kind, signal: job.signal, on,
        fetch: this.fetch, crypto: this.crypto, timers: this.timers,
        onPlace: (p) => { if (!here()) return; rec.att.id = p.id; rec.att.k = p.k; this.save(rec); },
        onProgress: (x) => { if (!here()) return; rec.up = x; this.call(this.uploading, rec); },
      });
      if (!here()) return;
      Object.assign(rec.att, { id: place.id, k: place.k, sent: true });
      delete rec.up;
      await this.save(rec);
      this.changed(rec.peer);
      this.jobs.delete(rec.cid);
      await this.post(rec);
    } catch (e) {
      if (e?.name === 'AbortError' || !here()) return;
      if (e?.place) { rec.att.id = e.place.id; rec.att.k = e.place.k; }
      rec.why = e?.status ? String(e.message ?? '') : '';
      delete rec.up;
      this.setState(rec, 'failed', true);
      this.save(rec);
      this.changed(rec.peer);
    } finally {
      if (this.jobs.get(rec.cid) === job) this.jobs.delete(rec.cid);
    }
  }

  /** A failed own message is sent again. */
  retry(cid) {
    const rec = this.recs.get(cid);
    if (!rec?.mine || rec.state !== 'failed') return false;
    delete rec.why;
    this.setState(rec, 'sending', true);
    this.save(rec);
    this.changed(rec.peer);
    this.post(rec).catch(() => {});
    return true;
  }

  /** Stops a sending or failed own message (its upload too) and forgets it. */
  cancel(cid) {
    const rec = this.recs.get(cid);
    if (!rec?.mine || (rec.state !== 'sending' && rec.state !== 'failed')) return false;
    return this.forget(cid);
  }

  forget(cid) {
    const rec = this.recs.get(cid);
    if (!rec) return false;
    this.jobs.get(cid)?.abort();
    this.jobs.delete(cid);
    this.stopTimer(cid);
    this.drop(rec);
    (async () => {
      const db = await this.db;
      await request(db, 'm', 'readwrite', (s) => s.delete(cid));
      await request(db, 'f', 'readwrite', (s) => s.delete(cid));
    })().catch(() => {});
    this.changed(rec.peer);
    return true;
  }

  forgetAll(peer) {
    const list = this.list(peer);
    for (const r of list) this.forget(r.cid);
    return list.length > 0;
  }

  /** Sets this side's reaction; the same kind again takes it back. */
  react(cid, kind) {
    const rec = this.recs.get(cid);
    if (!rec || !REACTIONS.includes(kind)) return false;
    const k = rec.rx?.me === kind ? '' : kind;
    rec.rx = { ...rec.rx };
    if (k) rec.rx.me = k; else delete rec.rx.me;
    this.save(rec);
    this.changed(rec.peer);
    const rcid = this.newCid();
    this.enqueue(() => this.postSealed(rec.peer, rcid, { v: 1, react: { to: cid, k } }, { nopush: true }));
    return true;
  }

  typing(peer, on) {
    if (!this.receipts()) return false;
    return !!this.friends?.post({ t: 'typing', to: peer, on: !!on });
  }

  /** Marks the friend's messages seen up to cid (or the last); a read mark goes when asked. */
  readUpTo(peer, cid, send = true) {
    const list = this.byPeer.get(peer) ?? [];
    const end = cid ? list.findIndex((r) => r.cid === cid) : list.length - 1;
    let last = null;
    for (let i = 0; i <= end; i++) {
      const r = list[i];
      if (r.mine || r.seen) continue;
      r.seen = true;
      this.save(r);
      last = r;
    }
    if (!last) return false;
    this.changed(peer);
    if (send) {
      const mark = { t: 'mark', to: peer, cid: last.cid, kind: 'read' };
      if (!this.receipts()) mark.quiet = true;
      this.friends?.post(mark);
    }
    return true;
  }

  /** The attachment as a Blob: kept here, else fetched from the relay and kept. */
  async fileOf(record, progress) {
    const rec = (record && this.recs.get(record.cid)) ?? record;
    if (!rec?.att) return null;
    await this.ready;
    const kept = await this.getFile(rec.cid);
    if (kept) return kept;
    if (this.downloads.has(rec.cid)) return this.downloads.get(rec.cid);
    const f = this.friends;
    if (!f) throw new DropError(DROP_TEXTS.dropped);
    const p = this.down({
      base: f.relayBase, key: f.key, att: rec.att, onProgress: progress,
      fetch: this.fetch, crypto: this.crypto, timers: this.timers,
    }).then(async (blob) => {
      if (this.recs.get(rec.cid) === rec) await this.putFile(rec.cid, blob);
      return blob;
    }).finally(() => this.downloads.delete(rec.cid));
    this.downloads.set(rec.cid, p);
    return p;
  }

  // ---- the mailbox ----

  /** Starts the catch-up: everything after msgSeq, and own messages not yet taken sent again. */
  async online() {
    await this.ready;
    const f = this.friends;
    if (!f) return false;
    this.catching = true;
    this.top = 0;
    if (!f.post({ t: 'since', after: this.seq })) { this.catching = false; return false; }
    const oldest = this.clock.now() - this.d.resendAge;
    const again = [...this.recs.values()].filter((r) => r.mine
      && (r.state === 'sending' || (r.state === 'failed' && (r.at ?? 0) >= oldest))).sort((a, b) => a.at - b.at);
    for (const r of again) this.post(r).catch(() => {});
    return true;
  }

  /** Takes one relay message of the store's kinds; answers whether it was one. */
  relay(m) {
    if (!isRecord(m) || !RELAY_KINDS.includes(m.t)) return false;
    this.queue(() => this.handle(m));
    return true;
  }

  /** Incoming work runs one at a time, in order: opening a box must not let a later item pass. */
  queue(fn) {
    this.inbox = this.inbox.then(() => this.ready).then(fn).catch(() => {});
    return this.inbox;
  }

  /** The relay client's keySettled: a friend's new key was accepted or refused. */
  settled() {
    this.queue(() => {
      if (this.catching) { this.settleDue = true; return; }
      if (this.held > 0) {
        this.setSeq(Math.min(this.seq, this.held - 1));
        this.held = 0;
        this.store.set('msgHeld', '0');
      }
      const f = this.friends;
      if (f && (f.ready || f.sideReady)) this.online();
    });
  }

  setSeq(n) {
    this.seq = n;
    this.store.set('msgSeq', String(n));
  }

  saw(seq) {
    this.lastSeq = seq;
    if (this.catching) this.top = Math.max(this.top, seq);
    else if (seq > this.seq) this.setSeq(seq);
  }

  hold(seq) {
    this.lastSeq = seq;
    if (!this.held || seq < this.held) {
      this.held = seq;
      this.store.set('msgHeld', String(seq));
    }
  }

  async handle(m) {
    switch (m.t) {
      case 'mbox': if (isWhole(m.seq)) await this.mbox(m); return;
      case 'msgok': {
        const rec = this.recs.get(m.cid);
        if (rec?.mine) {
          if (isWhole(m.at)) { rec.at = m.at; this.sortPeer(rec.peer); }
          this.setState(rec, 'sent');
          this.stopTimer(rec.cid);
          this.save(rec);
          this.changed(rec.peer);
        }
        if (!this.catching && isWhole(m.seq) && m.seq > this.seq) this.setSeq(m.seq);
        return;
      }
      case 'msgno': {
        const rec = this.recs.get(m.cid);
        if (!rec?.mine) return;
        rec.why = cutChars(plain(typeof m.why === 'string' ? m.why : ''), WHY_CHARS);
        this.setState(rec, 'failed', true);
        this.save(rec);
        this.changed(rec.peer);
        return;
      }
      case 'sinced': {
        if (!this.catching) return;
        if (m.more === true) {
          // The next page goes on from the last item of this one: a live item that came in
          // between may be numbered past pages still to come.
          const next = Math.max(this.seq, this.lastSeq);
          if (next > this.seq) this.setSeq(next);
          if (this.friends?.post({ t: 'since', after: next })) return;
        }
        if (this.top > this.seq) this.setSeq(this.top);
        this.top = 0;
        this.catching = false;
        if (this.settleDue) { this.settleDue = false; this.settled(); }
        return;
      }
      case 'typing': {
        const peer = m.from;
        if (typeof peer !== 'string') return;
        this.endTyping(peer);
        if (m.on === true) {
          const timer = this.timers.setTimeout(() => { this.typingUntil.delete(peer); this.changed(peer); }, this.d.typing);
          this.typingUntil.set(peer, { until: this.clock.now() + this.d.typing, timer });
        }
        this.changed(peer);
        return;
      }
      default:
    }
  }

  endTyping(peer) {
    const t = this.typingUntil.get(peer);
    if (!t) return false;
    this.timers.clearTimeout(t.timer);
    this.typingUntil.delete(peer);
    return true;
  }

  /** Own records of the friend up to cid take the friend's mark (a read counts as got while read
   * marks are off here); never lower. */
  markOwn(peer, cid, kind) {
    const list = this.byPeer.get(peer) ?? [];
    const end = list.findIndex((r) => r.cid === cid);
    const state = kind === 'read' && this.receipts() ? 'read' : 'got';
    let any = false;
    for (let i = 0; i <= end; i++) {
      const r = list[i];
      if (r.mine && this.setState(r, state)) { this.save(r); any = true; }
    }
    if (any) this.changed(peer);
  }

  async mbox(m) {
    const peer = typeof m.peer === 'string' ? m.peer : m.from;
    const fromFriend = m.from === peer;
    if (m.k === 'mk') {
      if (!fromFriend) {
        // Read on one of the own devices: seen here too, without a mark of its own.
        if (m.kind === 'read') this.readUpTo(peer, m.cid, false);
      } else if (m.kind === 'got' || m.kind === 'read') this.markOwn(peer, m.cid, m.kind);
      this.saw(m.seq);
      return;
    }
    if (m.k !== 'm' || typeof m.cid !== 'string' || !CID.test(m.cid)) { this.saw(m.seq); return; }
    const known = this.recs.get(m.cid);
    if (known) {
      if (known.mine && known.state === 'sending' && this.setState(known, 'sent')) { this.save(known); this.changed(known.peer); }
      this.saw(m.seq);
      return;
    }
    const f = this.friends;
    if (!f) return;
    let key = null;
    if (fromFriend) {
      f.see?.(m.from, m.pub, false);
      key = f.opensWith(m.from, m.pub);
    } else if (typeof m.pub === 'string' && m.pub === f.e2e?.pub) key = m.pub;
    // Sealed with a key not settled here yet: kept aside until the person answers.
    if (!key) { this.hold(m.seq); return; }
    const payload = parseJson(await f.e2e.open(m.box, key), null);
    this.saw(m.seq);
    if (!isRecord(payload)) return;
    if (isRecord(payload.react)) { this.tookReaction(peer, fromFriend, payload.react); return; }
    if (typeof payload.text !== 'string') return;
    const text = cutChars(plain(payload.text), TEXT_MAX);
    const att = cleanAtt(payload.att);
    if (!text && !att) return;
    if (this.recs.has(m.cid)) return;
    const rec = { cid: m.cid, peer, mine: !fromFriend, text, at: isWhole(m.at) ? m.at : this.clock.now(), seen: !fromFriend };
    if (!fromFriend) rec.state = 'sent';
    if (att) rec.att = att;
    const re = cleanRe(payload.re, !fromFriend);
    if (re) rec.re = re;
    this.keep(rec);
    this.save(rec);
    if (fromFriend) {
      this.endTyping(peer);
      this.markGot(peer, rec.cid);
      this.call(this.hooks.arrived, peer, rec);
      for (const fn of this.listeners.arrive) this.call(fn, peer, rec);
    }
    this.changed(peer);
  }

  tookReaction(peer, fromFriend, r) {
    const target = typeof r.to === 'string' ? this.recs.get(r.to) : null;
    if (!target || target.peer !== peer) return;
    const k = r.k === '' || r.k === undefined ? '' : REACTIONS.includes(r.k) ? r.k : null;
    if (k === null) return;
    const side = fromFriend ? 'them' : 'me';
    target.rx = { ...target.rx };
    if (k) target.rx[side] = k; else delete target.rx[side];
    this.save(target);
    this.changed(peer);
    if (fromFriend && target.mine && k) this.call(this.reacted, peer, target, k);
  }

  /** A delivery mark for the friend's last arrival, once arrivals pause. */
  markGot(peer, cid) {
    const was = this.gotMarks.get(peer);
    if (was) this.timers.clearTimeout(was.timer);
    const timer = this.timers.setTimeout(() => {
      this.gotMarks.delete(peer);
      this.friends?.post({ t: 'mark', to: peer, cid, kind: 'got' });
    }, this.d.gotMark);
    this.gotMarks.set(peer, { cid, timer });
  }
}

/** Sets ctx.messages and hands it the relay's message kinds. */
export function createMessages(ctx) {
  const f = ctx.friends ?? null;
  const messages = new MessageStore({
    friends: f,
    store: ctx.store,
    person: ctx.personWindow,
    idb: ctx.win?.indexedDB ?? null,
    crypto: ctx.win.crypto,
    clock: ctx.clock,
    timers: ctx.timers,
    fetch: ctx.fetch,
  });
  if (f) {
    for (const kind of RELAY_KINDS) f.take(kind, (m) => messages.relay(m));
    f.take('line', () => messages.online());
    // The own devices' key question keeps its part; held messages come after it.
    const before = f.keySettled;
    f.keySettled = (id) => {
      try { before?.call(f, id); } finally { messages.settled(id); }
    };
  }
  ctx.messages = messages;
  return messages;
}
