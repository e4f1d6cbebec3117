// A stand-in for the relay server in tests: one port for the WebSocket (any path) and the HTTP
// side (/gift/photo, /gift/photo/{id}, /gift/report, /drop, the family pipe /pipe/fam), on loopback.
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
//   - Friends' messages: one mailbox per pair of friends, numbered by one rising `seq` for the
//     whole relay (so every reader sees its items rise). "msg" {to, cid, box, pub, mine: {box,
//     pub}} is kept and answered {t:"msgok", cid, seq, at} (or {t:"msgno", cid, why}: "unlinked"
//     when they are not friends, "bad message"); the friend's sockets get it as {t:"mbox", seq,
//     k:"m", cid, from, peer: from, pub, box, at}, the sender's other sockets as the own copy
//     (peer: the friend, box: mine.box). "mark" {to, cid, kind "got"|"read", quiet} is kept as
//     {k:"mk", kind}: the friend gets it unless quiet, the marker's own devices get read marks.
//     "since" {after} answers the items above `after` for the caller, `mboxPage` at a time, then
//     {t:"sinced", more}. "typing" {to, on} -> the friend's main line {t:"typing", from, on}.
//     These four are taken on the standby line too.
//   - Device pipes: a socket at /pipe?c=<transfer id> first sends the text {"key": relay key};
//     the second socket of that id with the same key joins the first, both get the text
//     "joined", and from then on every binary frame goes to the other end (and into the log). A third socket, a
//     different key or anything before the key closes the socket; one end closing closes the
//     other. Each frame passed on is logged in `pipes` ({id, end: 0 | 1, type, n, bytes}).
//   - Drops (sealed files for a friend): POST /drop/new?to&size&kind -> {id} (24 hex);
//     PUT /drop/{id}?at=n: only at the drop's `have` (else 409 {have}); a body is kept whole or
//     not at all; -> {have}. GET /drop/{id}/have -> {have} (the uploader). GET /drop/{id} (the
//     friend or the uploader): 425 until whole, 404 once expired (files 7 days, photos 30, on the
//     fake's drop clock), Range: bytes=n- -> 206 from n.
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
//   age      {ms}                      ageDrops(ms)                 moves the drop clock on (expiry)
//   shape    {cut?, extra?, noRange?}  shapeNext({cut, extra, noRange}) the next drop GET (one per
//                                                                     call) stops after `cut` bytes /
//                                                                     sends `extra` bytes more and
//                                                                     never ends / answers 200 whole
//            drops()                                                each drop {id, from, to, size,
//                                                                     kind, have, bytes}
//   cutpipe  {after}                   cutPipe(after)               the next pipe to join is closed at
//                                                                     both ends once it forwarded
//                                                                     `after` piece frames (type 1)
//            GET /__test/pipes         pipes                        the pipes' frame log
//   http: every HTTP call {method, path, range} (not the switches).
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
const MAIL_KINDS = new Set(['msg', 'mark', 'since', 'typing']);
const DAY = 86400000;
const DROP_LIFE = { photo: 30 * DAY, file: 7 * DAY };
const DROP_MAX = 104857600 + 28 * 100; // 100 MiB sealed in 1 MiB pieces

export const idOf = (key) => `f${createHash('sha256').update(String(key)).digest('hex').slice(0, 12)}`;

// ---- the family pipe: a family member's phone and this computer, by relay id ----
// POST /pipe/fam {key, to, op, box}: from a computer (a relay key of the account) to a phone's
// relay id, kept in that phone's inbox; from a phone (its own key) to a computer's family id
// (famIdOf: 16 hex digits of the key's SHA-256), raised on the computer's sockets as
// {t: "self", kind: "fam", from: the phone's id, op, box}. Answers {reached: how many took it}.
// A test phone is a side of its own: famPhone() -> {id, key, inbox, next(op)}; over HTTP,
// POST /__test/fam/phone -> {id, key} and GET /__test/fam/inbox?id= (drains it).
export const famIdOf = (key) => createHash('sha256').update(String(key)).digest('hex').slice(0, 16);

function createFamPipe({ keys, sendTo, socketsOf }) {
  const phones = new Map(); // id -> {id, key, inbox, waiters}
  const byKey = (key) => [...phones.values()].find((p) => p.key === key) ?? null;
  const api = {
    phone() {
      const ph = { id: randomBytes(8).toString('hex'), key: randomBytes(24).toString('hex'), inbox: [], waiters: [] };
      ph.next = (op) => {
        const at = ph.inbox.findIndex((m) => m.op === op);
        if (at >= 0) return Promise.resolve(ph.inbox.splice(at, 1)[0]);
        return new Promise((resolve) => ph.waiters.push({ op, resolve }));
      };
      phones.set(ph.id, ph);
      return ph;
    },
    /** Answers a family pipe call (status, JSON) or null when the path is not the pipe's. */
    http(path, method, url, body) {
      if (path === '/__test/fam/phone' && method === 'POST') { const ph = api.phone(); return [200, { id: ph.id, key: ph.key }]; }
      if (path === '/__test/fam/inbox' && method === 'GET') {
        const ph = phones.get(url.searchParams.get('id') ?? '');
        return ph ? [200, ph.inbox.splice(0)] : [404, { error: 'No such phone.' }];
      }
      if (path !== '/pipe/fam') return null;
      if (method !== 'POST') return [405, { error: 'Not like that.' }];
      let b = null;
      try { b = JSON.parse(body.toString('utf8')); } catch { b = null; }
      if (!b || typeof b.key !== 'string' || typeof b.to !== 'string' || typeof b.op !== 'string') return [400, { error: 'Bad message.' }];
      const box = typeof b.box === 'string' ? b.box : '';
      const computer = keys().get(b.key);
      if (computer) {
        const ph = phones.get(b.to);
        if (!ph) return [200, { reached: 0 }];
        const m = { from: famIdOf(b.key), op: b.op, box };
        const w = ph.waiters.findIndex((x) => x.op === m.op);
        if (w >= 0) ph.waiters.splice(w, 1)[0].resolve(m); else ph.inbox.push(m);
        return [200, { reached: 1 }];
      }
      const ph = byKey(b.key);
      if (!ph) return [401, { error: 'Who are you?' }];
      const to = [...keys().values()].find((r) => famIdOf(r.key) === b.to);
      const list = to ? socketsOf(to) : [];
      for (const ws of list) sendTo(ws, { t: 'self', kind: 'fam', from: ph.id, op: b.op, box });
      return [200, { reached: list.length }];
    },
    /** The phone sends to a computer, as its app would. */
    send(ph, computerKey, op, box = '') {
      return api.http('/pipe/fam', 'POST', null, Buffer.from(JSON.stringify({ key: ph.key, to: famIdOf(computerKey), op, box })))[1];
    },
    reset() { phones.clear(); },
  };
  return api;
}

export async function startRelay({ port = 0, host = '127.0.0.1', beat = true, mboxPage = 50 } = {}) {
  let state;
  const log = [];
  const httpLog = [];
  const pipeLog = [];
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
      mseq: 0, // the mailboxes' one rising number
      mail: [], // {seq, k, cid, from: key, to: key, pub, box, mine, at, kind, quiet}
      drops: new Map(), // id -> {id, from, to, size, kind, parts: Buffer[], have, born}
      dropShift: 0,
      shape: [], // how the next drop downloads go wrong, one each
      pipes: new Map(), // transfer id -> {id, key, ends: [ws], cut: pieces left before the cut, or null}
      pipeCuts: [], // cuts for the next pipes to join, one each
    };
    pipeLog.length = 0;
    log.length = 0;
    httpLog.length = 0;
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

  // ---- friends' mailboxes ----

  /** One mailbox item as the key `to` reads it: the friend's copy, or the own devices' one. */
  const itemFor = (item, key) => {
    const own = key === item.from;
    const out = {
      t: 'mbox', seq: item.seq, k: item.k, cid: item.cid, from: idOf(item.from),
      peer: idOf(own ? item.to : item.from), at: item.at,
    };
    if (item.k === 'm') { out.pub = own ? item.mine.pub : item.pub; out.box = own ? item.mine.box : item.box; } else out.kind = item.kind;
    return out;
  };
  /** Whether the key reads the item at all: marks go to the friend unless quiet, and only read
   * marks to the marker's own devices. */
  const reads = (item, key) => {
    if (item.k === 'm') return key === item.to || key === item.from;
    if (key === item.to) return !item.quiet;
    return key === item.from && item.kind === 'read';
  };
  const keep = (item) => {
    item.seq = ++state.mseq;
    item.at = Date.now();
    state.mail.push(item);
    return item;
  };
  const deliver = (item, except) => {
    for (const key of [item.to, item.from]) {
      const who = state.keys.get(key);
      if (!who || !reads(item, key)) continue;
      for (const s of socketsOf(who)) if (s !== except) sendTo(s, itemFor(item, key));
    }
  };
  const CID = /^[A-Za-z0-9_-]{8,40}$/;
  const isBox = (b) => !!b && typeof b === 'object' && typeof b.iv === 'string' && typeof b.ct === 'string';

  function mailFrame(ws, r, frame) {
    const t = frame.t;
    if (t === 'since') {
      const after = Number.isInteger(frame.after) && frame.after >= 0 ? frame.after : 0;
      const due = state.mail.filter((m) => m.seq > after && reads(m, r.key));
      for (const m of due.slice(0, mboxPage)) sendTo(ws, itemFor(m, r.key));
      sendTo(ws, { t: 'sinced', more: due.length > mboxPage });
      return;
    }
    const o = typeof frame.to === 'string' ? byId(frame.to) : null;
    const friends = !!o && r.friends.has(o.key);
    if (t === 'typing') { if (friends) sendTo(o.main, { t: 'typing', from: r.id, on: frame.on === true }); return; }
    if (t === 'mark') {
      if (!friends || typeof frame.cid !== 'string' || !CID.test(frame.cid) || !['got', 'read'].includes(frame.kind)) return;
      deliver(keep({ k: 'mk', cid: frame.cid, from: r.key, to: o.key, kind: frame.kind, quiet: frame.quiet === true }), ws);
      return;
    }
    // "msg"
    const cid = typeof frame.cid === 'string' ? frame.cid : '';
    if (!friends) { sendTo(ws, { t: 'msgno', cid, why: 'unlinked' }); return; }
    if (!CID.test(cid) || !isBox(frame.box) || typeof frame.pub !== 'string' || !isBox(frame.mine?.box) || typeof frame.mine?.pub !== 'string') {
      sendTo(ws, { t: 'msgno', cid, why: 'bad message' });
      return;
    }
    const item = keep({
      k: 'm', cid, from: r.key, to: o.key, pub: frame.pub, box: frame.box, mine: { box: frame.mine.box, pub: frame.mine.pub },
    });
    sendTo(ws, { t: 'msgok', cid, seq: item.seq, at: item.at });
    deliver(item, ws);
  }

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
    if (MAIL_KINDS.has(t)) { mailFrame(ws, r, frame); return; }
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

  const corsOf = (req) => {
    const origin = req.headers.origin;
    const cors = { 'cache-control': 'no-store', vary: 'Origin' };
    if (origin && (origin === APP_ORIGIN || LOOPBACK_ORIGIN.test(origin))) cors['access-control-allow-origin'] = origin;
    return cors;
  };
  const fam = createFamPipe({ keys: () => state.keys, sendTo: (ws, f) => sendTo(ws, f), socketsOf: (r) => socketsOf(r).filter((ws) => ws === r.main) });
  const sockets = new WebSocketServer({ noServer: true, maxPayload: 4 * 1024 * 1024 });
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    const url = new URL(req.url, 'http://x');
    const path = url.pathname;
    const cors = corsOf(req);
    const send = (status, out, type = 'application/json') => {
      res.writeHead(status, { ...cors, 'content-type': type });
      res.end(Buffer.isBuffer(out) || typeof out === 'string' ? out : JSON.stringify(out));
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        ...cors,
        'access-control-allow-headers': 'Content-Type, X-Quorins-Key, X-Quorins-Pub, Range',
        'access-control-allow-methods': 'GET, POST, PUT, DELETE',
        'access-control-max-age': '600',
      });
      res.end();
      return;
    }
    const famAnswer = fam.http(path, req.method, url, body);
    if (famAnswer) { send(...famAnswer); return; }
    if (path.startsWith('/__test/')) { testSwitch(path, req.method, body, send); return; }
    httpLog.push({ method: req.method, path, range: req.headers.range ?? null });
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
    if (path.startsWith('/drop/')) { dropCall(req, res, url, me, body, send); return; }
    if (path === '/gift/report' && req.method === 'POST') {
      let b = null;
      try { b = JSON.parse(body.toString('utf8')); } catch { b = null; }
      state.reports.push({ key: me.key, body: b });
      send(200, {});
      return;
    }
    send(404, { error: 'No such thing.' });
  });

  const dropNow = () => Date.now() + state.dropShift;
  const expired = (d) => dropNow() - d.born >= DROP_LIFE[d.kind];

  function dropCall(req, res, url, me, body, send) {
    const path = url.pathname;
    if (path === '/drop/new' && req.method === 'POST') {
      const to = byId(url.searchParams.get('to') ?? '');
      if (!to || !me.friends.has(to.key)) { send(403, { error: "You aren't friends with them." }); return; }
      const size = Number(url.searchParams.get('size'));
      const kind = url.searchParams.get('kind');
      if (!Number.isInteger(size) || size < 0) { send(400, { error: 'Bad size.' }); return; }
      if (size > DROP_MAX) { send(413, { error: 'That file is too big.' }); return; }
      if (kind !== 'photo' && kind !== 'file') { send(400, { error: 'Bad kind.' }); return; }
      const id = randomBytes(12).toString('hex');
      state.drops.set(id, { id, from: me.key, to: to.key, size, kind, parts: [], have: 0, born: dropNow() });
      send(200, { id });
      return;
    }
    const m = /^\/drop\/([0-9a-f]{24})(\/have)?$/.exec(path);
    const d = m ? state.drops.get(m[1]) : null;
    if (!d || expired(d)) { send(404, { error: 'That file has expired.' }); return; }
    const mine = d.from === me.key;
    if (m[2] && req.method === 'GET') { if (mine) send(200, { have: d.have }); else send(403, { error: "That isn't yours." }); return; }
    if (req.method === 'PUT' && !m[2]) {
      if (!mine) { send(403, { error: "That isn't yours." }); return; }
      const at = Number(url.searchParams.get('at'));
      if (at !== d.have) { send(409, { error: 'Not from there.', have: d.have }); return; }
      if (d.have + body.length > d.size) { send(400, { error: 'More than the drop holds.' }); return; }
      d.parts.push(body);
      d.have += body.length;
      send(200, { have: d.have });
      return;
    }
    if (req.method === 'GET' && !m[2]) {
      if (!mine && d.to !== me.key) { send(403, { error: "That isn't yours." }); return; }
      if (d.have < d.size) { send(425, { error: 'Not there yet.' }); return; }
      const all = Buffer.concat(d.parts);
      const range = /^bytes=(\d+)-$/.exec(String(req.headers.range ?? ''));
      const from = range ? Number(range[1]) : 0;
      if (from > all.length) { send(416, { error: 'Past the end.' }); return; }
      const shape = state.shape.shift() ?? {};
      const ranged = range && !shape.noRange;
      let out = all.subarray(ranged ? from : 0);
      if (shape.extra) out = Buffer.concat([out, randomBytes(shape.extra)]);
      res.writeHead(ranged ? 206 : 200, { ...corsOf(req), 'content-type': 'application/octet-stream' });
      if (shape.cut != null) {
        // Cut off mid-stream: what was sent arrives, then the connection breaks.
        res.write(out.subarray(0, shape.cut), () => res.destroy());
        return;
      }
      // Sent but never ended: only a reader that stops at the size it knows is done.
      if (shape.extra) { res.write(out); return; }
      res.end(out);
      return;
    }
    send(405, { error: 'Not like that.' });
  }

  function testSwitch(path, method, raw, send) {
    if (method === 'GET' && path === '/__test/log') { send(200, log); return; }
    if (method === 'GET' && path === '/__test/state') { send(200, api.snapshot()); return; }
    if (method === 'GET' && path === '/__test/pipes') { send(200, pipeLog); return; }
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
      case '/__test/age': api.ageDrops(Number(b.ms) || 0); send(200, {}); return;
      case '/__test/shape': api.shapeNext(b); send(200, {}); return;
      case '/__test/cutpipe': api.cutPipe(Number(b.after) || 0); send(200, {}); return;
      case '/__test/reset': api.reset(); send(200, {}); return;
      default: send(404, {});
    }
  }

  // ---- device pipes (/pipe?c=<transfer id>) ----

  const PIPE_ID = /^[A-Za-z0-9_-]{16,64}$/;
  const PIPE_PIECE = 1;

  function pipeSocket(ws, id) {
    let pipe = null;
    let end = -1;
    const shut = () => {
      pipe.shut = true;
      for (const w of pipe.ends) if (w.readyState <= w.OPEN) w.close();
    };
    ws.on('message', (data, binary) => {
      if (!binary) {
        if (pipe) return;
        let m = null;
        try { m = JSON.parse(data.toString('utf8')); } catch { m = null; }
        const key = typeof m?.key === 'string' ? m.key : '';
        const was = state.pipes.get(id);
        if (!key || (was && (was.key !== key || was.ends.length >= 2))) { ws.close(); return; }
        pipe = was ?? { id, key, ends: [], cut: null };
        state.pipes.set(id, pipe);
        end = pipe.ends.push(ws) - 1;
        if (pipe.ends.length === 2) {
          pipe.cut = state.pipeCuts.length ? state.pipeCuts.shift() : null;
          for (const w of pipe.ends) sendTo(w, 'joined');
        }
        return;
      }
      if (!pipe || pipe.ends.length < 2) { ws.close(); return; }
      const other = pipe.ends[1 - end];
      // What comes in after a cut, or while the other end goes, is lost like on a broken line.
      if (pipe.shut || !open(other)) return;
      const bytes = Buffer.from(data);
      pipeLog.push({
        id, end, type: bytes[0], n: bytes.length >= 5 ? bytes.readUInt32BE(1) : null, bytes: bytes.length,
      });
      other.send(bytes, { binary: true });
      if (bytes[0] === PIPE_PIECE && pipe.cut !== null && --pipe.cut <= 0) shut();
    });
    ws.on('close', () => {
      if (!pipe) return;
      if (state.pipes.get(id) === pipe) state.pipes.delete(id);
      for (const w of pipe.ends) if (w !== ws && w.readyState <= w.OPEN) w.close();
    });
  }

  /** Takes a socket at /pipe?c=<id>; false for every other address. */
  function pipeUpgrade(req, socket, head) {
    const url = new URL(req.url, 'http://x');
    if (url.pathname !== '/pipe') return false;
    const id = url.searchParams.get('c') ?? '';
    if (!PIPE_ID.test(id)) { socket.destroy(); return true; }
    sockets.handleUpgrade(req, socket, head, (ws) => pipeSocket(ws, id));
    return true;
  }

  server.on('upgrade', (req, socket, head) => {
    if (!state.accepting) { socket.destroy(); return; }
    if (pipeUpgrade(req, socket, head)) return;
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
    /** Every HTTP call so far (not the switches): {method, path, range}. */
    http: httpLog,
    /** Each drop as the relay holds it. */
    drops() {
      return [...state.drops.values()].map((d) => ({
        id: d.id, from: d.from, to: d.to, size: d.size, kind: d.kind, have: d.have, bytes: Buffer.concat(d.parts),
      }));
    },
    /** Moves the drops' clock on by ms: drops past their life answer 404. */
    ageDrops(ms) { state.dropShift += ms; },
    /** How the next drop download goes wrong (each call one more download): it stops after `cut`
     * bytes, sends `extra` bytes past its end and never ends, or ignores the range (`noRange`). */
    shapeNext({ cut = null, extra = 0, noRange = false } = {}) { state.shape.push({ cut, extra, noRange }); },
    failNext(status = 500, { body, times = 1 } = {}) { state.fails.push({ status, body, times: Math.max(1, times ?? 1) }); },
    accepting(on = true) { state.accepting = on; },
    /** The first frame logged from now on that pred ({key, side, t, frame, text}) accepts. */
    next(pred) { return new Promise((resolve) => waiters.push({ pred, resolve })); },
    /** Every frame through a pipe: {id, end (0: the first to come, 1: the second), type, n, bytes}. */
    pipes: pipeLog,
    /** The next pipe to join is closed at both ends after it forwarded `after` piece frames. */
    cutPipe(after) { state.pipeCuts.push(Math.max(1, after)); },
    reset() { for (const ws of sockets.clients) ws.terminate(); reset(); fam.reset(); },
    /** A family member's phone on the family pipe (see createFamPipe). */
    famPhone: () => fam.phone(),
    famSend: (ph, computerKey, op, box) => fam.send(ph, computerKey, op, box),
    famIdOf,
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
