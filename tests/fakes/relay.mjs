// A stand-in for the relay server in tests: one port for the WebSocket (any path) and the HTTP
// side (/gift/photo, /gift/photo/{id}, /gift/report), on loopback.
//
// What it does, kept small:
//   - Sockets greet with {t:"hello", key, bot, pub, look, days} (the main line) or
//     {t:"hello", key, standby: true}; both get {t:"hi", friends, muted, beat}. Nothing is
//     answered before a hello.
//   - A relay key is one account's bot: a second main socket of the same key closes the older one
//     with code 4000 (that device is then away and comes back as a standby line).
//   - "ping" -> "pong". "self" goes to every other socket of the same key, or, when the sender is
//     alone, {t:"self", kind:"nobody", ref} comes back.
//   - "code" -> {t:"code", code} (six characters); "join" {code} links two keys: both get
//     {t:"linked", friend: the other's entry}; "unlink" {id} -> {t:"unlinked", id} on both sides;
//     "block" {id} also keeps them from linking again; "mute" {id, on}.
//   - A main socket coming or going, and "pub", "bot" and "look", send {t:"friend", friend} to
//     the friends.
//   - "visit" {to} -> the friend gets {t:"knock", from: entry}; "answer" {to, yes} -> {t:"answer",
//     from, yes} (yes pairs the two for the visit); other kinds with a friend's id in `to`, or
//     else to the visit peer, are passed on with `from` (and without `to`); "gift" {to} also
//     answers the sender {t:"gifted", to, how: "sent" | "waiting"}.
//   - A friend entry: {id, bot, look, online, pub}; a key's id is "f" + 12 hex digits of its
//     SHA-256, so own devices (one key) are one friend to others.
//   - HTTP (header X-Quorins-Key names the caller): POST /gift/photo?to=id (bytes; header
//     X-Quorins-Pub) -> {id}, and the friend gets {t:"gift", from, kind:"photo", gid, at, pub};
//     GET /gift/photo/{id} -> the bytes (only for the friend it went to); DELETE the same;
//     POST /gift/report (JSON) -> {}.
//
// Test switches, as methods or over HTTP (POST JSON under /__test/, for a test in another
// process; GET /__test/log and /__test/state):
//   close    {key, code?, side?}       closeKey(key, code, {side})  close a key's main (or standby)
//                                                                     sockets with that code
//   pongs    {on, key?}                swallowPongs(on, key)        pings get no answer
//   inject   {key, frame, side?, all?} inject(key, frame, {side, all}) send a frame (an object as
//                                                                     JSON, a text as it is)
//   fail     {status, body?, times?}   failNext(status, {body, times}) the next HTTP calls answer
//                                                                     this status (once by default)
//   accept   {on}                      accepting(on)                new sockets refused while off
//   reset                              reset()
//   code     {key}                     codeOf(key)                  the key's friend code, as "code"
//                                                                     answers it (null: unknown key)
//   log: every received frame {key, side, t, frame (parsed, or the text when it did not parse), text};
//   next(pred): a promise of the first logged frame from now on that pred accepts.
//
// As a program: `node tests/fakes/relay.mjs [port]` prints its WebSocket address
// (ws://127.0.0.1:port); its HTTP base is the same with http://.
import http from 'node:http';
import { createHash, randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';

const APP_ORIGIN = 'qapp://quorins';
const LOOPBACK_ORIGIN = /^https?:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/;
const CODE_LETTERS = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

export const idOf = (key) => `f${createHash('sha256').update(String(key)).digest('hex').slice(0, 12)}`;

export async function startRelay({ port = 0, host = '127.0.0.1', beat = true } = {}) {
  let state;
  const log = [];
  const waiters = [];
  const reset = () => {
    state = {
      keys: new Map(), // key -> {key, id, main, sides: Set, bot, pub, look, days, friends: Set<key>, blocked: Set<key>, muted: Set<id>, code, peer}
      codes: new Map(), // code -> key
      gifts: new Map(), // gid -> {from, to, bytes, pub}
      reports: [],
      fails: [], // {status, body, times}
      noPongs: false,
      noPongsFor: new Set(),
      accepting: true,
      seq: 0,
    };
    log.length = 0;
  };
  reset();

  const record = (key) => {
    if (!state.keys.has(key)) {
      state.keys.set(key, {
        key, id: idOf(key), main: null, sides: new Set(), bot: '', pub: '', look: null, days: 0,
        friends: new Set(), blocked: new Set(), muted: new Set(), code: null, peer: null,
      });
    }
    return state.keys.get(key);
  };
  const byId = (id) => [...state.keys.values()].find((r) => r.id === id) ?? null;
  const online = (r) => !!r.main;
  const entry = (r) => ({ id: r.id, bot: r.bot, look: r.look, online: online(r), pub: r.pub });
  const open = (ws) => ws && ws.readyState === ws.OPEN;
  const sendTo = (ws, frame) => { if (open(ws)) ws.send(typeof frame === 'string' ? frame : JSON.stringify(frame)); };
  const socketsOf = (r) => [r.main, ...r.sides].filter(open);
  const toAll = (r, frame) => { for (const ws of socketsOf(r)) sendTo(ws, frame); };
  const tellFriends = (r) => {
    for (const k of r.friends) {
      const f = state.keys.get(k);
      if (f) sendTo(f.main, { t: 'friend', friend: entry(r) });
    }
  };
  const hi = (r) => ({
    t: 'hi',
    friends: [...r.friends].map((k) => state.keys.get(k)).filter(Boolean).map(entry),
    muted: [...r.muted],
    beat,
  });
  const codeOf = (r) => {
    if (!r.code) {
      let c;
      do c = [...randomBytes(6)].map((b) => CODE_LETTERS[b % CODE_LETTERS.length]).join('');
      while (state.codes.has(c));
      r.code = c;
      state.codes.set(c, r.key);
    }
    return r.code;
  };
  const unlink = (a, b) => {
    a.friends.delete(b.key);
    b.friends.delete(a.key);
    if (a.peer === b.key) a.peer = null;
    if (b.peer === a.key) b.peer = null;
    toAll(a, { t: 'unlinked', id: b.id });
    toAll(b, { t: 'unlinked', id: a.id });
  };

  function onFrame(ws, conn, text) {
    let m = null;
    try { m = JSON.parse(text); } catch { m = null; }
    const frame = m && typeof m === 'object' && !Array.isArray(m) ? m : null;
    const item = { key: conn.key, side: conn.side, t: frame?.t ?? null, frame: frame ?? text, text };
    log.push(item);
    for (const w of [...waiters]) if (w.pred(item)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(item); }
    if (!frame || typeof frame.t !== 'string') return;
    if (!conn.key) {
      if (frame.t !== 'hello' || typeof frame.key !== 'string' || !frame.key) return;
      conn.key = frame.key;
      item.key = frame.key;
      const r = record(frame.key);
      if (frame.standby === true) {
        conn.side = true;
        item.side = true;
        r.sides.add(ws);
        sendTo(ws, hi(r));
        return;
      }
      const older = r.main;
      const wasOnline = online(r);
      r.main = ws;
      if (typeof frame.bot === 'string') r.bot = frame.bot;
      if (typeof frame.pub === 'string') r.pub = frame.pub;
      if (frame.look && typeof frame.look === 'object') r.look = frame.look;
      if (typeof frame.days === 'number') r.days = frame.days;
      if (older && older !== ws) older.close(4000, 'active elsewhere');
      sendTo(ws, hi(r));
      if (!wasOnline) tellFriends(r);
      return;
    }
    const r = record(conn.key);
    const t = frame.t;
    if (t === 'ping') {
      if (!state.noPongs && !state.noPongsFor.has(r.key)) sendTo(ws, { t: 'pong' });
      return;
    }
    if (t === 'self') {
      const others = socketsOf(r).filter((s) => s !== ws);
      if (!others.length) { sendTo(ws, { t: 'self', kind: 'nobody', ref: frame.ref ?? null }); return; }
      for (const s of others) sendTo(s, text);
      return;
    }
    if (conn.side) return; // a standby line only listens and carries own-device messages
    switch (t) {
      case 'code': sendTo(ws, { t: 'code', code: codeOf(r) }); return;
      case 'share': return;
      case 'join': {
        const k = state.codes.get(String(frame.code ?? '').toUpperCase());
        const other = k ? state.keys.get(k) : null;
        if (!other) { sendTo(ws, { t: 'error', why: "That code didn't work. Check it and try again." }); return; }
        if (other === r) { sendTo(ws, { t: 'error', why: "That's your own code." }); return; }
        if (other.blocked.has(r.key) || r.blocked.has(other.key)) { sendTo(ws, { t: 'error', why: "That code didn't work. Check it and try again." }); return; }
        r.friends.add(other.key);
        other.friends.add(r.key);
        toAll(r, { t: 'linked', friend: entry(other) });
        toAll(other, { t: 'linked', friend: entry(r) });
        return;
      }
      case 'unlink': { const o = byId(frame.id); if (o && r.friends.has(o.key)) unlink(r, o); return; }
      case 'block': {
        const o = byId(frame.id);
        if (!o) return;
        r.blocked.add(o.key);
        if (r.friends.has(o.key)) unlink(r, o);
        return;
      }
      case 'mute': if (typeof frame.id === 'string') { if (frame.on) r.muted.add(frame.id); else r.muted.delete(frame.id); } return;
      case 'pub': if (typeof frame.pub === 'string') { r.pub = frame.pub; tellFriends(r); } return;
      case 'bot': if (typeof frame.bot === 'string') { r.bot = frame.bot; tellFriends(r); } return;
      case 'look': if (frame.look && typeof frame.look === 'object') { r.look = frame.look; tellFriends(r); } return;
      case 'visit': {
        const o = byId(frame.to);
        if (!o || !r.friends.has(o.key) || !online(o)) { sendTo(ws, { t: 'error', why: "They aren't online right now." }); return; }
        sendTo(o.main, { t: 'knock', from: entry(r) });
        return;
      }
      case 'answer': {
        const o = byId(frame.to);
        if (!o || !r.friends.has(o.key)) return;
        if (frame.yes === true) { r.peer = o.key; o.peer = r.key; }
        sendTo(o.main, { t: 'answer', from: r.id, yes: frame.yes === true });
        return;
      }
      case 'leave': {
        const o = r.peer ? state.keys.get(r.peer) : null;
        r.peer = null;
        if (o) { o.peer = null; sendTo(o.main, { t: 'leave', from: r.id }); }
        return;
      }
      default: {
        const o = typeof frame.to === 'string' ? byId(frame.to) : r.peer ? state.keys.get(r.peer) : null;
        if (!o || !r.friends.has(o.key)) return;
        const { to, ...rest } = frame;
        if (online(o)) sendTo(o.main, { ...rest, from: r.id });
        if (t === 'gift') sendTo(ws, { t: 'gifted', to: o.id, how: online(o) ? 'sent' : 'waiting' });
      }
    }
  }

  const sockets = new WebSocketServer({ noServer: true, maxPayload: 4 * 1024 * 1024 });
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    const url = new URL(req.url, 'http://x');
    const path = url.pathname;
    const origin = req.headers.origin;
    const cors = { 'cache-control': 'no-store', vary: 'Origin' };
    if (origin && (origin === APP_ORIGIN || LOOPBACK_ORIGIN.test(origin))) cors['access-control-allow-origin'] = origin;
    const send = (status, out, type = 'application/json') => {
      res.writeHead(status, { ...cors, 'content-type': type });
      res.end(Buffer.isBuffer(out) || typeof out === 'string' ? out : JSON.stringify(out));
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        ...cors,
        'access-control-allow-headers': 'Content-Type, X-Quorins-Key, X-Quorins-Pub',
        'access-control-allow-methods': 'GET, POST, DELETE',
        'access-control-max-age': '600',
      });
      res.end();
      return;
    }
    if (path.startsWith('/__test/')) { testSwitch(path, req.method, body, send); return; }
    const f = state.fails[0];
    if (f) {
      if (--f.times <= 0) state.fails.shift();
      send(f.status, f.body ?? { error: f.status === 429 ? 'Slow down a little.' : 'The relay had a problem.' });
      return;
    }
    const me = state.keys.get(String(req.headers['x-quorins-key'] ?? '')) ?? null;
    if (!me) { send(401, { error: 'Who are you?' }); return; }
    if (path === '/gift/photo' && req.method === 'POST') {
      const to = byId(url.searchParams.get('to') ?? '');
      if (!to || !me.friends.has(to.key)) { send(403, { error: "You aren't friends with them." }); return; }
      const gid = `g${++state.seq}`;
      const pub = String(req.headers['x-quorins-pub'] ?? '');
      state.gifts.set(gid, { from: me.key, to: to.key, bytes: body, pub });
      sendTo(to.main, { t: 'gift', from: me.id, kind: 'photo', gid, at: Date.now(), pub });
      send(200, { id: gid });
      return;
    }
    const g = /^\/gift\/photo\/([A-Za-z0-9_-]+)$/.exec(path);
    if (g) {
      const gift = state.gifts.get(g[1]);
      if (!gift || gift.to !== me.key) { send(404, { error: 'No such gift.' }); return; }
      if (req.method === 'GET') { send(200, gift.bytes, 'application/octet-stream'); return; }
      if (req.method === 'DELETE') { state.gifts.delete(g[1]); send(200, {}); return; }
    }
    if (path === '/gift/report' && req.method === 'POST') {
      let b = null;
      try { b = JSON.parse(body.toString('utf8')); } catch { b = null; }
      state.reports.push({ key: me.key, body: b });
      send(200, {});
      return;
    }
    send(404, { error: 'No such thing.' });
  });

  function testSwitch(path, method, raw, send) {
    if (method === 'GET' && path === '/__test/log') { send(200, log); return; }
    if (method === 'GET' && path === '/__test/state') { send(200, api.snapshot()); return; }
    if (method !== 'POST') { send(405, {}); return; }
    let b = {};
    try { b = raw.length ? JSON.parse(raw.toString('utf8')) ?? {} : {}; } catch { b = {}; }
    switch (path) {
      case '/__test/close': send(200, { closed: api.closeKey(b.key, b.code, { side: b.side === true }) }); return;
      case '/__test/pongs': api.swallowPongs(b.on !== false, b.key ?? null); send(200, {}); return;
      case '/__test/inject': send(200, { sent: api.inject(b.key, b.frame, { side: b.side === true, all: b.all === true }) }); return;
      case '/__test/fail': api.failNext(b.status ?? 500, { body: b.body, times: b.times }); send(200, {}); return;
      case '/__test/accept': api.accepting(b.on !== false); send(200, {}); return;
      case '/__test/code': send(200, { code: api.codeOf(b.key) }); return;
      case '/__test/reset': api.reset(); send(200, {}); return;
      default: send(404, {});
    }
  }

  server.on('upgrade', (req, socket, head) => {
    if (!state.accepting) { socket.destroy(); return; }
    sockets.handleUpgrade(req, socket, head, (ws) => {
      const conn = { key: null, side: false };
      ws.on('message', (data, binary) => { if (!binary) onFrame(ws, conn, data.toString('utf8')); });
      ws.on('close', () => {
        const r = conn.key ? state.keys.get(conn.key) : null;
        if (!r) return;
        r.sides.delete(ws);
        if (r.main === ws) { r.main = null; tellFriends(r); }
      });
    });
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const bound = server.address().port;

  const api = {
    url: `ws://${host}:${bound}`,
    base: `http://${host}:${bound}`,
    port: bound,
    log,
    idOf,
    get state() { return state; },
    /** Each key's id, friends (ids), muted, online and socket counts. */
    snapshot() {
      return [...state.keys.values()].map((r) => ({
        key: r.key, id: r.id, online: online(r), sides: socketsOf(r).length - (open(r.main) ? 1 : 0),
        friends: [...r.friends].map(idOf), muted: [...r.muted], code: r.code,
      }));
    },
    /** The friend code of a known key (made when it has none), else null. */
    codeOf(key) { return state.keys.has(key) ? codeOf(state.keys.get(key)) : null; },
    /** Closes the key's main socket (or its standby sockets) with the code; answers how many. */
    closeKey(key, code = 1000, { side = false } = {}) {
      const r = state.keys.get(key);
      if (!r) return 0;
      const list = side ? [...r.sides] : [r.main];
      let n = 0;
      for (const ws of list) if (open(ws)) { ws.close(code); n += 1; }
      return n;
    },
    swallowPongs(on = true, key = null) {
      if (key) { if (on) state.noPongsFor.add(key); else state.noPongsFor.delete(key); } else state.noPongs = on;
    },
    /** Sends the frame to the key's main socket (side: its standby sockets; all: every socket). */
    inject(key, frame, { side = false, all = false } = {}) {
      const r = state.keys.get(key);
      if (!r) return 0;
      const list = all ? socketsOf(r) : side ? [...r.sides].filter(open) : [r.main].filter(open);
      for (const ws of list) sendTo(ws, frame);
      return list.length;
    },
    failNext(status = 500, { body, times = 1 } = {}) { state.fails.push({ status, body, times: Math.max(1, times ?? 1) }); },
    accepting(on = true) { state.accepting = on; },
    /** The first frame logged from now on that pred ({key, side, t, frame, text}) accepts. */
    next(pred) { return new Promise((resolve) => waiters.push({ pred, resolve })); },
    reset() { for (const ws of sockets.clients) ws.terminate(); reset(); },
    stop: () => new Promise((resolve) => {
      for (const ws of sockets.clients) ws.terminate();
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
  return api;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const relay = await startRelay({ port: Number(process.argv[2] ?? 0) });
  console.log(relay.url);
  const stop = () => relay.stop().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
