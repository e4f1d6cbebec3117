// The relay client: the page's one WebSocket line to the relay, through which the bot meets its
// friends' bots and the person's own other devices. It keeps the main line (greeted with "hi"),
// a standby line while the bot is active on another device ("away", after the relay closed the
// main line with 4000), retries, heartbeats, the own-device channel (values sealed with the
// device lock), the pinned keys of friends, and the sealed friend actions with their few HTTP
// calls.
//
// createRelay(ctx) makes the client on ctx.lock (createLock made it) and its own E2e, sets
// lock.send and lock.changed, and sets ctx.friends. It does not connect: the start calls
// ctx.friends.connect() once ctx.devices exists. It reads: ctx.relayUrl (ws:// or wss://),
// ctx.win.WebSocket, ctx.win.crypto, ctx.fetch, ctx.clock, ctx.timers, ctx.store (keys "key",
// "friendPubs", "theirName"), ctx.botKey(), ctx.cond (look and days, for the hello). What it
// raises goes through kinds.js to ctx.devices and to the handlers features took (`take`).
//
// Members read elsewhere: key, ready, away, sideReady, list (Map id -> friend entry), muted (Set),
// beat, connect, comeBack, stillThere, useKey, send, post, self (async -> bool), selfRaw, take,
// keyFor, opensWith, acceptKey, refuseKey, forgetKey, hooks keyChanged(id, key|null) and
// keySettled(id), act, card, giftSticker, giftPhoto, openPhoto, dropPhoto, report, giveThing,
// mute, setBot, setLook, shareKey, takeKey, learnPairKey, expectPairKey, relayBase, and e2e (the
// E2e of seal.js that messages, gift notes and shared rooms seal and open with; a friend's box is
// opened only with a key `opensWith` answered).
import { E2e, FRIEND_PUB } from './seal.js';
import { checkReceived, createKinds, outsideText, readFrame, ACT_TEXT_CHARS, WHY_CHARS } from './kinds.js';
import { cutChars, finite, parseJson } from '../page/helpers.js';

export const FIRST_WAIT_MS = 1000;
export const MAX_WAIT_MS = 30000;
export const PONG_MS = 3000;
export const SELF_BYTES = 11800;
export const HELLO_AGAIN_MS = 10000;
export const AWAY_CODE = 4000;
/** The friend id of a website's bot. */
export const SITE = 'site';
const PINS_KEPT = 4;
const NOTE_CHARS = 80;
const RELAY_KEY = /^[0-9a-f]{48}$/;
const FAM_FROM = /^[0-9a-f]{16}$/;
const OPEN = 1;
const CLOSING = 2;
// Kinds the standby line passes on; everything else on it is the main line's business.
const SIDE_KINDS = new Set(['mbox', 'msgok', 'msgno', 'sinced', 'unlinked', 'linked']);

export const GIFT_TEXTS = {
  newDevice: 'Your friend has a new device. Say if that is right first.',
  update: "Your friend's app needs an update before it can get that.",
  noLock: "I couldn't lock that photo. Try again.",
  offline: "I can't reach the internet right now.",
  notSent: "That didn't send. Try again.",
};

/** The relay's HTTP base: its address with wss -> https, ws -> http. */
export const relayBaseOf = (url) => String(url ?? '').replace(/^wss:/i, 'https:').replace(/^ws:/i, 'http:').replace(/\/+$/, '');

const enc = new TextEncoder();
export const utf8Bytes = (text) => enc.encode(text).length;
const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isOpen = (ws) => !!ws && ws.readyState === OPEN;
const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

export class RelayClient {
  /** opts: lock (DeviceLock), e2e (E2e), on (raised message), kinds ({take}), url. */
  constructor(ctx, { lock, e2e, on, kinds, url } = {}) {
    this.ctx = ctx;
    this.store = ctx.store;
    this.lock = lock;
    this.e2e = e2e;
    this.on = on ?? (() => {});
    this.kinds = kinds ?? null;
    this.url = url ?? ctx.relayUrl;
    this.relayBase = relayBaseOf(this.url);
    this.key = this.loadKey();
    this.list = new Map();
    this.muted = new Set();
    this.pins = this.loadPins();
    this.newKeys = new Map(); // id -> a key that waits for the person's answer
    this.noKeys = new Map(); // id -> Set of refused keys
    this.keyChanged = () => {};
    this.keySettled = () => {};
    this.ws = null;
    this.ready = false;
    this.wait = FIRST_WAIT_MS;
    this.beat = false;
    this.away = false;
    this.side = null;
    this.sideReady = false;
    this.sideWait = FIRST_WAIT_MS;
    this.retryTimer = null;
    this.sideTimer = null;
    this.pongTimer = null;
    this.pinged = null;
    this.bot = ctx.botKey();
    this.ownLook = undefined; // set by setLook; until then the bot's condition has it
    this.lastHello = -Infinity;
    this.inbox = Promise.resolve();
    e2e.trust = (pub, receiving) => this.trusts(pub, receiving);
    lock.send = (msg) => this.selfRaw(msg);
    lock.changed = () => this.lockChanged();
  }

  get look() { return this.ownLook !== undefined ? this.ownLook : this.ctx.cond.look ?? null; }
  get days() { return Math.max(0, Math.floor(finite(this.ctx.cond.days, 0))); }

  loadKey() {
    const v = this.store.get('key');
    if (typeof v === 'string' && RELAY_KEY.test(v)) return v;
    const key = hex(this.ctx.win.crypto.getRandomValues(new Uint8Array(24)));
    this.store.set('key', key);
    return key;
  }

  loadPins() {
    const out = new Map();
    const v = parseJson(this.store.get('friendPubs'), null);
    if (!isRecord(v)) return out;
    for (const [id, keys] of Object.entries(v)) {
      if (!Array.isArray(keys) || id === SITE) continue;
      const good = [...new Set(keys.filter((k) => typeof k === 'string' && FRIEND_PUB.test(k)))].slice(0, PINS_KEPT);
      if (good.length) out.set(id, good);
    }
    return out;
  }

  savePins() { this.store.set('friendPubs', JSON.stringify(Object.fromEntries(this.pins))); }

  raise(msg) {
    try { this.on(msg); } catch { /* a listener's own trouble */ }
  }

  /** The one handler of a relay kind (visits, messages, gifts… own theirs). */
  take(kind, fn) { this.kinds?.take(kind, fn); }

  // ---- the main line ----

  connect() {
    if (this.away || this.stopped) return false;
    this.clearRetry();
    if (this.ws && this.ws.readyState <= OPEN) return true;
    let ws;
    try { ws = new this.ctx.win.WebSocket(this.url); } catch { this.ws = null; this.retry(); return false; }
    this.ws = ws;
    ws.onopen = () => { this.sayHello(ws); };
    ws.onmessage = (ev) => { if (this.ws === ws) this.frame(ev.data, false); };
    ws.onclose = (ev) => this.mainClosed(ws, ev?.code);
    ws.onerror = () => {};
    return true;
  }

  async sayHello(ws) {
    try { await this.e2e.ready; } catch { /* greeted without a friend key */ }
    if (this.ws !== ws || !isOpen(ws)) return;
    const hello = { t: 'hello', key: this.key, bot: this.bot, pub: this.e2e.pub };
    const look = this.lookToSend();
    if (look) hello.look = look;
    hello.days = this.days;
    this.put(ws, hello);
  }

  lookToSend() {
    const look = this.look;
    if (!isRecord(look)) return null;
    const who = this.store.get('theirName');
    return typeof who === 'string' && who ? { ...look, who } : { ...look };
  }

  mainClosed(ws, code) {
    if (this.ws !== ws) return;
    const was = this.ready;
    this.ready = false;
    if (this.pinged === ws) this.stopPong();
    if (code === AWAY_CODE) {
      this.away = true;
      this.raise({ t: 'status' });
      this.openSide();
      return;
    }
    if (was) this.raise({ t: 'status' });
    this.retry();
  }

  retry() {
    if (this.away || this.stopped) return;
    this.clearRetry();
    const ms = this.wait;
    this.wait = Math.min(this.wait * 2, MAX_WAIT_MS);
    this.retryTimer = this.ctx.timers.setTimeout(() => { this.retryTimer = null; this.connect(); }, ms);
  }

  clearRetry() {
    if (this.retryTimer !== null) this.ctx.timers.clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  /** Frames are handled one after another: opening a box must not let a later frame pass it. */
  frame(data, side) {
    this.inbox = this.inbox.then(() => this.handle(data, side)).catch(() => {});
  }

  async handle(data, side) {
    const read = readFrame(data);
    const m = read && checkReceived(read);
    if (!m) return;
    if (side) { await this.sideMessage(m); return; }
    switch (m.t) {
      case 'pong': this.stopPong(); return;
      case 'hi': this.greeted(m); return;
      case 'self': await this.own(m); return;
      case 'act': await this.gotAct(m); return;
      case 'card': await this.gotCard(m); return;
      default:
        this.upkeep(m);
        this.raise(m);
    }
  }

  greeted(m) {
    this.ready = true;
    this.beat = m.beat;
    this.wait = FIRST_WAIT_MS;
    this.fillList(m.friends ?? []);
    this.muted.clear();
    for (const id of m.muted) this.muted.add(id);
    this.raise({ t: 'status' });
    this.helloLock();
    this.shareKey();
    this.raise({ t: 'line' });
  }

  /** Friend list upkeep of "friend", "linked", "unlinked"; other keys of pinned friends are seen. */
  upkeep(m) {
    if (m.t === 'friend' || m.t === 'linked') this.enter(m.friend);
    else if (m.t === 'unlinked') this.list.delete(m.id);
    else if (typeof m.pub === 'string' && typeof m.from === 'string' && this.pins.has(m.from)) this.see(m.from, m.pub, false);
  }

  fillList(entries) {
    this.list.clear();
    for (const e of entries) this.enter(e);
  }

  enter(e) {
    this.see(e.id, e.pub, true);
    const first = this.pins.get(e.id)?.[0];
    this.list.set(e.id, first ? { ...e, pub: first } : e);
  }

  async gotAct(m) {
    if (m.box !== undefined) {
      this.see(m.from, m.pub, false);
      const key = this.opensWith(m.from, m.pub);
      const text = key ? await this.e2e.open(m.box, key) : null;
      if (typeof text !== 'string') return;
      const { box, ...rest } = m;
      this.raise({ ...rest, text: outsideText(text, ACT_TEXT_CHARS), locked: true });
      return;
    }
    // A friend whose key is pinned seals its lines: a plain one is not theirs to show.
    if (typeof m.text === 'string' && this.pins.get(m.from)?.length) { this.raise({ ...m, text: '' }); return; }
    this.raise(m);
  }

  async gotCard(m) {
    this.see(m.from, m.pub, false);
    const key = this.opensWith(m.from, m.pub);
    const text = key ? await this.e2e.open(m.box, key) : null;
    const card = parseJson(text, undefined);
    if (card === undefined) return;
    this.raise({ t: 'card', from: m.from, card });
  }

  // ---- heartbeat ----

  /** Called when the browser is online again and when the page becomes visible. */
  stillThere() {
    const main = this.ready && isOpen(this.ws);
    const ws = main ? this.ws : this.sideReady && isOpen(this.side) ? this.side : null;
    if (!ws) {
      if (!this.away && this.ws && this.ws.readyState >= CLOSING) {
        this.wait = FIRST_WAIT_MS;
        this.connect();
      }
      return;
    }
    if (!this.beat || this.pongTimer !== null) return;
    if (!this.put(ws, '{"t":"ping"}')) return;
    this.pinged = ws;
    this.pongTimer = this.ctx.timers.setTimeout(() => {
      this.pongTimer = null;
      this.pinged = null;
      this.reopen(ws, main);
    }, PONG_MS);
  }

  stopPong() {
    if (this.pongTimer !== null) this.ctx.timers.clearTimeout(this.pongTimer);
    this.pongTimer = null;
    this.pinged = null;
  }

  /** A line that did not answer its ping is closed and opened again at once. */
  reopen(ws, main) {
    if (main) {
      if (this.ws !== ws) return;
      drop(ws);
      this.ws = null;
      if (this.ready) { this.ready = false; this.raise({ t: 'status' }); }
      this.wait = FIRST_WAIT_MS;
      this.connect();
      return;
    }
    if (this.side !== ws) return;
    drop(ws);
    this.side = null;
    this.sideReady = false;
    this.sideWait = FIRST_WAIT_MS;
    this.openSide();
  }

  // ---- the standby line, while away ----

  openSide() {
    if (!this.away || this.stopped) return;
    this.clearSide();
    if (this.side && this.side.readyState <= OPEN) return;
    let ws;
    try { ws = new this.ctx.win.WebSocket(this.url); } catch { this.side = null; this.sideRetry(); return; }
    this.side = ws;
    ws.onopen = () => { if (this.side === ws) this.put(ws, { t: 'hello', key: this.key, standby: true }); };
    ws.onmessage = (ev) => { if (this.side === ws) this.frame(ev.data, true); };
    ws.onclose = () => {
      if (this.side !== ws) return;
      this.sideReady = false;
      if (this.pinged === ws) this.stopPong();
      this.sideRetry();
    };
    ws.onerror = () => {};
  }

  sideRetry() {
    if (!this.away || this.stopped) return;
    this.clearSide();
    this.sideWait = Math.min(this.sideWait * 2, MAX_WAIT_MS);
    this.sideTimer = this.ctx.timers.setTimeout(() => { this.sideTimer = null; this.openSide(); }, this.sideWait);
  }

  clearSide() {
    if (this.sideTimer !== null) this.ctx.timers.clearTimeout(this.sideTimer);
    this.sideTimer = null;
  }

  async sideMessage(m) {
    if (m.t === 'pong') { this.stopPong(); return; }
    if (m.t === 'hi') {
      this.sideReady = true;
      this.beat = m.beat;
      this.sideWait = FIRST_WAIT_MS;
      this.helloLock();
      this.shareKey();
      if (m.friends) this.fillList(m.friends);
      this.raise({ t: 'side' });
      this.raise({ t: 'line' });
      return;
    }
    if (m.t === 'self') { await this.own(m); return; }
    if (!SIDE_KINDS.has(m.t)) return;
    this.upkeep(m);
    this.raise(m);
  }

  /** Leaves the away state: the standby line closes and the main line connects again. */
  comeBack() {
    this.away = false;
    this.clearSide();
    if (this.side) {
      if (this.pinged === this.side) this.stopPong();
      drop(this.side);
    }
    this.side = null;
    this.sideReady = false;
    this.sideWait = FIRST_WAIT_MS;
    this.wait = FIRST_WAIT_MS;
    return this.connect();
  }

  /** Takes another own device's relay key (48 lower-case hex digits): a fresh list, a new line. */
  useKey(key) {
    if (typeof key !== 'string' || !RELAY_KEY.test(key) || key === this.key) return false;
    this.key = key;
    this.store.set('key', key);
    this.list.clear();
    const was = this.ready;
    this.closeLines();
    this.away = false;
    if (was) this.raise({ t: 'status' });
    this.wait = FIRST_WAIT_MS;
    this.sideWait = FIRST_WAIT_MS;
    this.connect();
    return true;
  }

  /** Closes both lines for good (a page going away; tests). */
  stop() {
    this.stopped = true;
    this.closeLines();
  }

  /** Drops both lines and their timers. */
  closeLines() {
    this.stopPong();
    this.clearRetry();
    this.clearSide();
    for (const ws of [this.ws, this.side]) if (ws) drop(ws);
    this.ws = null;
    this.side = null;
    this.ready = false;
    this.sideReady = false;
  }

  // ---- sending ----

  put(ws, msg) {
    try {
      ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg));
      return true;
    } catch { return false; }
  }

  /** The greeted line own-device messages use: main first, else standby. */
  greetedLine() {
    if (this.ready && isOpen(this.ws)) return this.ws;
    if (this.sideReady && isOpen(this.side)) return this.side;
    return null;
  }

  /** One message on the greeted main line; whether it went. */
  send(msg) {
    if (!this.ready || !isOpen(this.ws) || !isRecord(msg)) return false;
    return this.put(this.ws, msg);
  }

  /** One message on the main line, else on the standby line; whether it went. */
  post(msg) {
    const ws = this.greetedLine();
    return !!ws && isRecord(msg) && this.put(ws, msg);
  }

  /** An own-device value sealed with the device lock; false (nothing sent) when no line is
   * greeted or its JSON is over 11,800 bytes. */
  async self(value) {
    if (!this.greetedLine()) return false;
    let json;
    try { json = JSON.stringify(value); } catch { return false; }
    if (typeof json !== 'string' || utf8Bytes(json) > SELF_BYTES) return false;
    const box = await this.lock.seal(value);
    const ws = box ? this.greetedLine() : null;
    return !!ws && this.put(ws, { t: 'self', ref: value?.ref, box });
  }

  /** An own-device message as it is (the lock's own and the jobs' pair-sealed traffic). */
  selfRaw(msg) {
    const ws = this.greetedLine();
    return !!ws && isRecord(msg) && this.put(ws, { ...msg, t: 'self' });
  }

  // ---- the own-device channel ----

  async own(m) {
    const kind = m.kind;
    if (kind === 'nobody') { this.raise(m); return; }
    if (kind === 'wake' && typeof m.box === 'string') { this.raise({ t: 'wake', box: m.box }); return; }
    if (kind === 'fam' && typeof m.from === 'string' && FAM_FROM.test(m.from) && typeof m.op === 'string') {
      this.raise({ t: 'fam', from: m.from, op: m.op, box: typeof m.box === 'string' ? m.box : String(m.box ?? '') });
      return;
    }
    if (kind === 'job') { this.raise({ ...m, t: 'self' }); return; }
    if (kind === 'dev' || kind === 'lock') {
      // Not awaited: taking a lock may wait on the person's answer.
      Promise.resolve(this.lock.take(m)).catch(() => {});
      return;
    }
    if (typeof m.box !== 'string') return;
    const value = await this.lock.open(m.box);
    if (isRecord(value)) {
      if (value.kind === 'e2e') { await this.takeKey(value.k); return; }
      this.raise({ ...value, t: 'self' });
      return;
    }
    // The sender may hold a lock this device does not have yet.
    if (value === null && this.ctx.clock.now() - this.lastHello > HELLO_AGAIN_MS) this.helloLock();
  }

  helloLock() {
    this.lastHello = this.ctx.clock.now();
    try { Promise.resolve(this.lock.hello(false)).catch(() => {}); } catch { /* sent at the next greeting */ }
  }

  lockChanged() {
    this.shareKey();
    this.raise({ t: 'lock' });
    if (this.away) this.raise({ t: 'side' });
  }

  /** Shares the account's friend key pair with the own devices. */
  async shareKey() {
    let k = null;
    try { k = await this.e2e.share(); } catch { k = null; }
    return isRecord(k) && isRecord(k.priv) ? this.self({ kind: 'e2e', k }) : false;
  }

  /** A friend key pair from another own device: the older pair wins on every device. */
  async takeKey(pair) {
    let took = false;
    try { took = await this.e2e.adopt(pair); } catch { took = false; }
    if (took) {
      this.send({ t: 'pub', pub: this.e2e.pub });
      this.raise({ t: 'lock' });
      return true;
    }
    const mine = await this.e2e.share().catch(() => null);
    const younger = isRecord(pair) && isRecord(mine) && typeof pair.pub === 'string' && pair.pub !== mine.pub
      && Number.isFinite(pair.born) && (pair.born > mine.born || (pair.born === mine.born && pair.pub > mine.pub));
    if (younger) await this.shareKey();
    return false;
  }

  learnPairKey(hint) { return this.lock.joinedWith(hint); }

  expectPairKey(hint) {
    const s = typeof hint === 'string' ? hint : '';
    return this.lock.expect(s.slice(s.lastIndexOf('.') + 1));
  }

  // ---- friends' keys ----

  /** The pinning rule: a friend's first key from the friends list is pinned; a different key
   * waits for the person. */
  see(id, key, fromList) {
    if (typeof id !== 'string' || id === SITE || typeof key !== 'string' || !FRIEND_PUB.test(key)) return;
    const pins = this.pins.get(id);
    if (!pins?.length) {
      if (fromList) { this.pins.set(id, [key]); this.savePins(); }
      return;
    }
    if (key === pins[0]) {
      if (fromList && this.newKeys.has(id)) {
        this.newKeys.delete(id);
        this.hook('keyChanged', id, null);
        this.hook('keySettled', id);
      }
      return;
    }
    if ((!fromList && pins.includes(key)) || this.newKeys.get(id) === key || this.noKeys.get(id)?.has(key)) return;
    this.newKeys.set(id, key);
    this.hook('keyChanged', id, key);
  }

  hook(name, ...args) {
    try { this[name](...args); } catch { /* the hook's own trouble */ }
  }

  /** The key to seal to a friend: the first pinned one, none while a new key waits. */
  keyFor(id) {
    if (this.newKeys.has(id)) return null;
    return this.pins.get(id)?.[0] ?? null;
  }

  /** The key when it is pinned for that friend, else null. */
  opensWith(id, key) {
    return typeof key === 'string' && this.pins.get(id)?.includes(key) ? key : null;
  }

  trusts(pub, receiving) {
    for (const [id, keys] of this.pins) if (receiving ? keys.includes(pub) : this.keyFor(id) === pub) return true;
    return false;
  }

  acceptKey(id) {
    const key = this.newKeys.get(id);
    if (!key) return false;
    this.newKeys.delete(id);
    this.pins.set(id, [key, ...(this.pins.get(id) ?? []).filter((k) => k !== key)].slice(0, PINS_KEPT));
    this.savePins();
    const e = this.list.get(id);
    if (e) this.list.set(id, { ...e, pub: key });
    this.hook('keySettled', id);
    return true;
  }

  refuseKey(id) {
    const key = this.newKeys.get(id);
    if (!key) return false;
    this.newKeys.delete(id);
    if (!this.noKeys.has(id)) this.noKeys.set(id, new Set());
    this.noKeys.get(id).add(key);
    this.hook('keySettled', id);
    return true;
  }

  forgetKey(id) {
    const waited = this.newKeys.delete(id);
    this.noKeys.delete(id);
    if (this.pins.delete(id)) this.savePins();
    if (waited) this.hook('keyChanged', id, null);
  }

  // ---- sealed friend actions ----

  /** Moves and a line for the visit peer. Answers false when a text could not be sealed (it
   * was dropped) or nothing went. */
  async act(id, actions, text) {
    const list = Array.isArray(actions) ? actions : [];
    if (id === SITE) return this.send({ t: 'act', actions: list, text: typeof text === 'string' ? text : '' });
    const key = this.keyFor(id);
    const box = text && key ? await this.e2e.seal(String(text), key) : null;
    if (box) return this.send({ t: 'act', actions: list, box, pub: this.e2e.pub });
    const sent = list.length || !text ? this.send({ t: 'act', actions: list }) : false;
    return sent && !text;
  }

  async card(id, card) {
    const key = this.keyFor(id);
    if (!key) return false;
    const box = await this.e2e.seal(JSON.stringify(card), key);
    return !!box && this.send({ t: 'card', box, pub: this.e2e.pub });
  }

  async giftSticker(id, sticker, note) {
    const key = this.keyFor(id);
    if (!key || !this.ready) return false;
    const box = await this.e2e.seal(JSON.stringify({ sticker, note: cutChars(note ?? '', NOTE_CHARS) }), key);
    return !!box && this.send({ t: 'gift', to: id, box, pub: this.e2e.pub, for: key });
  }

  /** Gives a room thing ("pass" when one is handed on); a note that cannot be sealed cancels it. */
  async giveThing(id, { kind, thing, note } = {}) {
    const text = cutChars(String(note ?? '').trim(), NOTE_CHARS);
    const key = this.keyFor(id);
    const msg = { t: thing != null ? 'pass' : 'give', to: id, kind, thing };
    if (text && key) {
      const box = await this.e2e.seal(text, key);
      if (!box) return false;
      msg.box = box;
      msg.pub = this.e2e.pub;
    }
    return this.send(msg);
  }

  /** Uploads a sealed photo for a friend; answers the gift id or throws the sentence to say. */
  async giftPhoto(id, bytes) {
    const key = this.keyFor(id);
    if (!key) throw new Error(this.newKeys.has(id) ? GIFT_TEXTS.newDevice : GIFT_TEXTS.update);
    const sealed = await this.e2e.sealBytes(bytes, key);
    if (!sealed) throw new Error(GIFT_TEXTS.noLock);
    let res;
    try {
      res = await this.ctx.fetch(`${this.relayBase}/gift/photo?to=${encodeURIComponent(id)}`, {
        method: 'POST',
        headers: { 'X-Quorins-Key': this.key, 'X-Quorins-Pub': this.e2e.pub, 'Content-Type': 'application/octet-stream' },
        body: sealed,
      });
    } catch { throw new Error(GIFT_TEXTS.offline); }
    const body = await res.json().catch(() => null);
    if (!res.ok) {
      const why = outsideText(body?.error, WHY_CHARS).trim();
      throw new Error(why || GIFT_TEXTS.notSent);
    }
    if (typeof body?.id !== 'string' || !body.id) throw new Error(GIFT_TEXTS.notSent);
    return body.id;
  }

  /** The bytes of a received photo gift, opened with the sender's key; null on any failure. */
  async openPhoto(gid, senderKey) {
    try {
      const res = await this.ctx.fetch(`${this.relayBase}/gift/photo/${encodeURIComponent(gid)}`, { headers: { 'X-Quorins-Key': this.key } });
      if (!res.ok) return null;
      return await this.e2e.openBytes(new Uint8Array(await res.arrayBuffer()), senderKey);
    } catch { return null; }
  }

  async dropPhoto(gid) {
    try {
      await this.ctx.fetch(`${this.relayBase}/gift/photo/${encodeURIComponent(gid)}`, { method: 'DELETE', headers: { 'X-Quorins-Key': this.key } });
    } catch { /* the relay forgets it on its own */ }
  }

  async report(from, kind, note, image) {
    try {
      const res = await this.ctx.fetch(`${this.relayBase}/gift/report`, {
        method: 'POST',
        headers: { 'X-Quorins-Key': this.key, 'Content-Type': 'application/json' },
        body: JSON.stringify({ from, kind, note, image }),
      });
      return !!res.ok;
    } catch { return false; }
  }

  mute(id, on) {
    if (on) this.muted.add(id); else this.muted.delete(id);
    return this.send({ t: 'mute', id, on: !!on });
  }

  setBot(bot) {
    this.bot = bot;
    return this.send({ t: 'bot', bot });
  }

  setLook(look) {
    this.ownLook = isRecord(look) ? look : null;
    return this.send({ t: 'look', look: this.lookToSend() });
  }
}

/** Forgets a line: its late events must not reach the client. */
function drop(ws) {
  ws.onopen = null;
  ws.onmessage = null;
  ws.onclose = null;
  ws.onerror = () => {};
  try { ws.close(); } catch { /* already gone */ }
}

/** Makes the relay client on ctx.lock and sets ctx.friends; the start connects it later. */
export function createRelay(ctx) {
  const e2e = new E2e(ctx.store, ctx.win.crypto, () => ctx.clock.now());
  e2e.ready.catch(() => {});
  const kinds = createKinds(ctx);
  const client = new RelayClient(ctx, { lock: ctx.lock, e2e, on: (m) => kinds.route(m), kinds });
  ctx.friends = client;
  return client;
}
