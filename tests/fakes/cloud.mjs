// A stand-in for the maker's site in tests: a Node http server on loopback. It serves the update
// document at /version.json (set with `setVersion`: an object is sent as JSON, a string as it is,
// null answers 404), the account API under /api and the cloud brain at /api/brain, and records
// every request (method, url, path, headers, body). /download/<name> serves what `setDownload`
// gave that name (404 otherwise), for the app's updater. /content.json is the seasons' content
// file (set with `setContent` or POST /__test/content {content}, as /version.json; null, the
// default, answers 404).
//
// The API keeps a small account model: e-mail codes (`code`, default "123456"), tokens, linked
// devices, the bot link, the vault. CORS answers the app's origin and loopback pages. POST
// /api/interest (a game the person wants more of) keeps its body in state.interest.
//
// Test switches, over HTTP (POST JSON; for a test in another process) or as methods:
//   POST /__test/fail  {path, method?, status, body?, times?}   fail(path, {...})
//       the next `times` (default every) requests to that API path answer `status` with `body`
//       (an object as JSON, a string as it is)
//   POST /__test/brain {script} or [script, …]                  scriptBrain(script | [scripts])
//       scripts answer /api/brain in turn (the last stays). A script:
//         pieces  ["word", …]       streamed {"say"} lines
//         done    {reply, …}        the {"done"} line (omit it for a stream that just ends)
//         error   {error, code, status}   an error line after the pieces
//         status  n, body           a plain answer (no stream) with this status and body
//         cut     true              the connection is destroyed after the pieces
//         pad     bytes             that many bytes of blank-padded {"say": ""} lines first
//         hold    true              no answer until the request is aborted
//   POST /__test/approve {email} (approveCode) lets the e-mail's pending code wait end signed in
//   POST /__test/allowance {answer} or {hold: true}              setAllowance(answer | {hold: true})
//       what GET /api/brain answers (default {left: 100, plan}); hold: no answer until aborted
//   setVoiceAudio(bytes): /api/voice/speak answers these bytes (audio/mpeg) instead of a silent WAV
//   setListenText(text): what the listening socket /api/voice/listen hears (default "hello there";
//       null: {"t":"no","code":"quiet"}); every socket is recorded in state.listens
//   POST /__test/weather {answer?, at?, places?}                setWeather(answer), setWeatherClock(at),
//       setPlaces(query, list) for each entry of places
//   POST /__test/reset   (reset)   GET /__test/requests   the recorded API requests
//   POST /__test/recovery {email?, until?, passed?, reply?}     setRecovery({...})
//       the time of the account's recovery request (the first account with one when no e-mail):
//       `until` its end time in ms, `passed: true` the 7-day wait over now; `reply` ({eph, box})
//       the answer it gives once the wait is over, instead of the one the fake seals itself
//
// Recovery requests (/api/recovery) wait 7 days from POST /recovery; cancel stops one ("stopped"),
// taken forgets it. When the wait is over: the given reply, or, with `recoveryKey` ({kid, and jwk or
// pkcs8 (base64 DER)}: the deployment's P-256 private key), the share payload of the "rec" box of the account's cloud copy
// (its `locked` export) sealed to the asking device's public key, as the service does; without
// either the request ends "failed".
//
// Weather and places (plain GETs, no token needed): GET /api/weather?lat&lon answers the day of
// weather/forecast.json, its hours counted from the start of the hour of the weather clock
// (`setWeatherClock(ms | fn)`, default the real time), or the answer `setWeather` gave (an object
// as JSON, a string as it is; null goes back to the fixture); coordinates that are not numbers on
// the globe answer 400. GET /api/place?q answers {places} from weather/places.json by the trimmed
// lower-case query (`setPlaces(query, list)` adds or replaces one), else an empty list. The
// coordinates asked for are kept in state.weatherAsks. Both fail through /__test/fail like the rest.
//
// As a program: `node tests/fakes/cloud.mjs [port] [version.json file]` prints its base address.
import { createCipheriv, createDecipheriv, createPrivateKey, createPublicKey, diffieHellman, generateKeyPairSync, randomBytes } from 'node:crypto';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { gunzipSync, gzipSync } from 'node:zlib';
import { WebSocketServer } from 'ws';

export const APP_ORIGIN = 'qapp://quorins';
const LOOPBACK_ORIGIN = /^https?:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/;

export const RECOVERY_WAIT_MS = 7 * 86_400_000;

const fixture = (name) => JSON.parse(readFileSync(new URL(`./weather/${name}`, import.meta.url), 'utf8'));
const FORECAST = fixture('forecast.json');
const PLACES = fixture('places.json');

/** The fixture's day of weather with its hours counted from the start of the hour of `at`. */
export function forecastAt(at) {
  const hour = Math.floor(at / 3600000) * 3600000;
  const hours = FORECAST.hours.map(({ in: n, ...e }) => ({ t: hour + n * 3600000, ...e }));
  return { hours, now: hours.find((e) => e.t === hour) ?? hours[0], today: { ...FORECAST.today } };
}

export async function startCloud({ port = 0, host = '127.0.0.1', version = null, content = null, code = '123456', recoveryKey = null } = {}) {
  let doc = version;
  let contentDoc = content;
  const downloads = new Map(); // name -> bytes
  const requests = [];
  let state;
  const reset = () => {
    state = {
      seq: 0,
      tokens: new Map(), // token -> email
      accounts: new Map(), // email -> {devices: [], vault: null, updated: 0}
      waits: new Map(), // wait secret -> {email, approved}
      links: new Map(), // code -> {email | null, secret, approved, device}
      fails: [], // {path, method, status, body, times}
      scripts: [],
      bots: [],
      interest: [], // POST /interest bodies: {game, device}, signed in or not
      feedback: [],
      voiceAudio: null,
      listenText: 'hello there',
      listens: [], // {hello, frames, sizes, beforeReady, ended}
      allowance: null, // GET /brain's answer; null: the default
      recovery: new Map(), // email -> {id, pub, device, state, until, reply, given}
      weather: null, // GET /weather's fixed answer; null: the fixture
      weatherClock: () => Date.now(),
      weatherAsks: [], // {lat, lon}
      places: new Map(Object.entries(PLACES).filter(([q]) => q !== 'about')),
    };
  };
  reset();

  const account = (email) => {
    if (!state.accounts.has(email)) state.accounts.set(email, { devices: [], vault: null, updated: 0 });
    return state.accounts.get(email);
  };
  const issue = (email, device = 'Linux computer') => {
    const token = `tok-${++state.seq}`;
    state.tokens.set(token, email);
    account(email).devices.push({ id: `d${state.seq}`, name: device, token, seen: 1, created: 1 });
    return { token, email };
  };

  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const bodyText = Buffer.concat(chunks).toString('utf8');
    let body = null;
    try { body = bodyText ? JSON.parse(bodyText) : null; } catch { body = null; }
    const url = new URL(req.url, 'http://x');
    const path = url.pathname;
    const origin = req.headers.origin;
    const cors = { 'cache-control': 'no-store', vary: 'Origin' };
    if (origin && (origin === APP_ORIGIN || LOOPBACK_ORIGIN.test(origin))) cors['access-control-allow-origin'] = origin;
    else if (!path.startsWith('/api/')) cors['access-control-allow-origin'] = '*';
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        ...cors,
        'access-control-allow-headers': 'Content-Type, Authorization, X-Quorins',
        'access-control-allow-methods': 'GET, POST, PUT, DELETE',
        'access-control-max-age': '600',
      });
      res.end();
      return;
    }
    if (!path.startsWith('/__test/')) requests.push({ method: req.method, url: req.url, path, headers: req.headers, body: bodyText });
    const send = (status, out, type = 'application/json') => {
      res.writeHead(status, { ...cors, 'content-type': type });
      res.end(typeof out === 'string' ? out : JSON.stringify(out));
    };

    if (path === '/version.json' && req.method === 'GET') {
      if (doc === null) { send(404, 'not here', 'text/plain'); return; }
      send(200, typeof doc === 'string' ? doc : JSON.stringify(doc));
      return;
    }
    if (path === '/content.json' && req.method === 'GET') {
      if (contentDoc === null) { send(404, 'not here', 'text/plain'); return; }
      send(200, typeof contentDoc === 'string' ? contentDoc : JSON.stringify(contentDoc));
      return;
    }
    if (path.startsWith('/download/') && req.method === 'GET') {
      const bytes = downloads.get(path.slice('/download/'.length));
      if (!bytes) { send(404, 'not here', 'text/plain'); return; }
      res.writeHead(200, { ...cors, 'content-type': 'application/octet-stream', 'content-length': bytes.length });
      res.end(bytes);
      return;
    }
    if (path.startsWith('/__test/')) {
      testSwitch(path, req.method, body, send);
      return;
    }
    if (!path.startsWith('/api/')) { send(404, 'not here', 'text/plain'); return; }
    const api = path.slice(4);
    const f = state.fails.find((x) => x.path === api && (!x.method || x.method === req.method));
    if (f) {
      if (f.times !== undefined && --f.times <= 0) state.fails.splice(state.fails.indexOf(f), 1);
      send(f.status, f.body ?? {}, typeof f.body === 'string' ? 'text/plain' : 'application/json');
      return;
    }
    const auth = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
    const who = auth ? state.tokens.get(auth[1]) ?? null : null;
    if (auth && !who) { send(401, { error: 'Signed out.' }); return; }
    const needs = () => { if (!who) { send(401, { error: 'Signed out.' }); return false; } return true; };
    const b = body && typeof body === 'object' ? body : {};
    const key = `${req.method} ${api}`;
    switch (key) {
      case 'POST /code':
        state.waits.set(String(b.wait), { email: String(b.email), approved: false });
        send(200, { num: 42 });
        return;
      case 'POST /code/wait': {
        const w = state.waits.get(String(b.wait));
        if (!w || w.email !== b.email) { send(410, { code: 'gone' }); return; }
        if (!w.approved) { send(200, { waiting: true }); return; }
        state.waits.delete(String(b.wait));
        send(200, issue(w.email));
        return;
      }
      case 'POST /code/peek':
        if (!state.waits.has(String(b.t))) { send(404, {}); return; }
        send(200, { device: 'Android phone', choices: [17, 42, 88] });
        return;
      case 'POST /code/link': {
        const w = state.waits.get(String(b.t));
        if (!w || (b.pick !== null && b.pick !== undefined && b.pick !== 42)) { send(400, {}); return; }
        w.approved = true;
        send(200, {});
        return;
      }
      case 'POST /verify':
        if (String(b.code) !== code) { send(400, { error: "That code didn't work.", code: 'bad' }); return; }
        if (!state.accounts.has(String(b.email)) && b.over18 !== true) { send(403, { code: 'age' }); return; }
        send(200, issue(String(b.email), String(b.device ?? '')));
        return;
      case 'GET /google':
        send(200, { web: 'web-client', desktop: 'desktop-client' });
        return;
      case 'POST /google':
        if (!b.code) { send(400, {}); return; }
        send(200, issue('google@example.com', String(b.device ?? '')));
        return;
      case 'POST /link': {
        if (!needs()) return;
        // Six letters, as a person types it from the other device.
        const c = letterCode(++state.seq);
        state.links.set(c, { email: who, secret: null, approved: true, device: '' });
        send(200, { code: c });
        return;
      }
      case 'POST /link/claim': {
        // Typed as read: "abc def" is the code ABCDEF.
        const typed = String(b.code ?? '').replace(/\s+/g, '').toUpperCase();
        const l = state.links.get(typed);
        if (!l || !l.email) { send(400, {}); return; }
        state.links.delete(typed);
        send(200, issue(l.email, String(b.device ?? '')));
        return;
      }
      case 'POST /link/ask': {
        const c = `A${++state.seq}`;
        const secret = `s${state.seq}`;
        state.links.set(c, { email: null, secret, approved: false, device: String(b.device ?? '') });
        send(200, { code: c, secret });
        return;
      }
      case 'POST /link/wait': {
        const l = state.links.get(String(b.code));
        if (!l || l.secret !== b.secret) { send(410, { code: 'gone' }); return; }
        if (!l.approved) { send(200, { waiting: true }); return; }
        state.links.delete(String(b.code));
        send(200, issue(l.email, l.device));
        return;
      }
      case 'POST /link/peek': {
        if (!needs()) return;
        const l = state.links.get(String(b.code));
        if (!l) { send(404, {}); return; }
        send(200, { device: l.device });
        return;
      }
      case 'POST /link/approve': {
        if (!needs()) return;
        const l = state.links.get(String(b.code));
        if (!l) { send(404, {}); return; }
        l.approved = true;
        l.email = who;
        send(200, { device: l.device });
        return;
      }
      case 'POST /feedback':
        state.feedback.push(b);
        send(200, { ref: `FB-${state.feedback.length}` });
        return;
      case 'GET /devices':
        if (!needs()) return;
        send(200, { devices: account(who).devices.map((d) => ({ id: d.id, name: d.name, me: d.token === auth[1], seen: d.seen, created: d.created })) });
        return;
      case 'POST /devices/remove': {
        if (!needs()) return;
        const a = account(who);
        const d = a.devices.find((x) => x.id === b.id);
        if (!d) { send(404, {}); return; }
        a.devices.splice(a.devices.indexOf(d), 1);
        state.tokens.delete(d.token);
        send(200, {});
        return;
      }
      case 'POST /signout':
        if (!needs()) return;
        state.tokens.delete(auth[1]);
        send(200, {});
        return;
      case 'DELETE /account':
        if (!needs()) return;
        for (const [t, e] of state.tokens) if (e === who) state.tokens.delete(t);
        state.accounts.delete(who);
        send(200, {});
        return;
      case 'POST /bot':
        if (!needs()) return;
        state.bots.push(b);
        send(200, {});
        return;
      case 'POST /interest':
        state.interest.push(b);
        send(200, {});
        return;
      case 'GET /vault': {
        if (!needs()) return;
        const a = account(who);
        if (url.searchParams.get('have') === String(a.updated)) { send(200, { same: true, updated: a.updated }); return; }
        send(200, { data: a.vault, updated: a.updated });
        return;
      }
      case 'PUT /vault': {
        if (!needs()) return;
        const a = account(who);
        if (Number(b.base) !== a.updated) { send(409, { error: 'changed', data: a.vault, updated: a.updated }); return; }
        a.vault = b.data ?? null;
        a.updated += 1;
        send(200, { updated: a.updated });
        return;
      }
      case 'GET /recovery':
        if (!needs()) return;
        send(200, { request: recoveryView(who) });
        return;
      case 'POST /recovery': {
        if (!needs()) return;
        if (typeof b.pub !== 'string' || !b.pub) { send(400, { error: 'No key.' }); return; }
        const device = typeof b.device === 'string' ? b.device.slice(0, 100) : '';
        state.recovery.set(who, { id: `r${++state.seq}`, pub: b.pub, device, state: 'waiting', until: Date.now() + RECOVERY_WAIT_MS, reply: null, given: null });
        send(200, { request: recoveryView(who) });
        return;
      }
      case 'POST /recovery/cancel': {
        if (!needs()) return;
        const r = state.recovery.get(who);
        if (r?.state === 'waiting') r.state = 'stopped';
        send(200, {});
        return;
      }
      case 'POST /recovery/taken':
        if (!needs()) return;
        state.recovery.delete(who);
        send(200, {});
        return;
      case 'GET /brain':
        if (state.allowance?.hold === true) { req.on('close', () => res.destroy()); return; }
        send(200, state.allowance ?? { left: 100, plan: who ? 'account' : 'free' });
        return;
      case 'POST /brain':
        brain(req, res, b, cors);
        return;
      case 'GET /weather': {
        const q = url.searchParams;
        const lat = Number(q.get('lat'));
        const lon = Number(q.get('lon'));
        if (!q.get('lat') || !q.get('lon') || !Number.isFinite(lat) || !Number.isFinite(lon) || Math.abs(lat) > 90 || Math.abs(lon) > 180) {
          send(400, { error: 'No weather for that place.' });
          return;
        }
        state.weatherAsks.push({ lat, lon });
        send(200, state.weather ?? forecastAt(state.weatherClock()));
        return;
      }
      case 'GET /place':
        send(200, { places: state.places.get((url.searchParams.get('q') ?? '').trim().toLowerCase()) ?? [] });
        return;
      case 'POST /voice/speak': {
        // Speech of Quorins Voice: a short silent WAV per request (one is recorded per chunk).
        if (!needs()) return;
        // With set bytes (setVoiceAudio), those, as an MP3 clip.
        res.writeHead(200, { ...cors, 'content-type': state.voiceAudio ? 'audio/mpeg' : 'audio/wav' });
        res.end(state.voiceAudio ?? silentWav(0.2));
        return;
      }
      default:
        send(404, { error: 'No such thing.' });
    }
  });

  function testSwitch(path, method, body, send) {
    if (path === '/__test/requests' && method === 'GET') { send(200, requests); return; }
    if (method !== 'POST') { send(405, {}); return; }
    if (path === '/__test/fail') { api.fail(body?.path, body ?? {}); send(200, {}); return; }
    if (path === '/__test/brain') { api.scriptBrain(body); send(200, {}); return; }
    if (path === '/__test/approve') { api.approveCode(body?.email); send(200, {}); return; }
    if (path === '/__test/allowance') { api.setAllowance(body?.hold === true ? body : body?.answer ?? null); send(200, {}); return; }
    if (path === '/__test/weather') {
      if (body && 'answer' in body) api.setWeather(body.answer);
      if (body && 'at' in body) api.setWeatherClock(body.at);
      for (const [q, list] of Object.entries(body?.places ?? {})) api.setPlaces(q, list);
      send(200, {});
      return;
    }
    if (path === '/__test/content') { api.setContent(body?.content ?? null); send(200, {}); return; }
    if (path === '/__test/reset') { api.reset(); send(200, {}); return; }
    if (path === '/__test/recovery') { send(api.setRecovery(body ?? {}) ? 200 : 404, {}); return; }
    send(404, {});
  }

  // The request of `email` as the API answers it; a wait that is over settles first.
  function recoveryView(email) {
    const r = state.recovery.get(email);
    if (!r) return null;
    if (r.state === 'waiting' && Date.now() >= r.until) {
      const reply = r.given ?? sealedRecovery(account(email).vault, r.pub);
      r.state = reply ? 'done' : 'failed';
      r.reply = reply;
    }
    const out = { id: r.id, pub: r.pub, device: r.device, state: r.state, until: r.until };
    if (r.state === 'done') out.reply = r.reply;
    return out;
  }

  // What the service answers once the wait is over: the "rec" box of the cloud copy opened with
  // the recovery key, its payload sealed to the asking device's key. Null when it cannot.
  function sealedRecovery(vault, pub) {
    if (!recoveryKey) return null;
    let copy = vault;
    try { if (typeof copy === 'string') copy = JSON.parse(copy); } catch { return null; }
    const locked = copy?.locked;
    if (!locked || typeof locked !== 'object') return null;
    const priv = recoveryKey.jwk ? createPrivateKey({ key: recoveryKey.jwk, format: 'jwk' })
      : createPrivateKey({ key: Buffer.from(recoveryKey.pkcs8, 'base64'), format: 'der', type: 'pkcs8' });
    for (const entry of Object.values(locked)) {
      const rec = entry?.rec;
      if (!rec || rec.kid !== recoveryKey.kid) continue;
      try {
        const payload = openTextBox(agree(priv, rec.eph), rec.box);
        const eph = generateKeyPairSync('ec', { namedCurve: 'P-256' });
        return { eph: rawPublic(eph.publicKey).toString('base64'), box: sealTextBox(agree(eph.privateKey, pub), payload) };
      } catch { /* not this one */ }
    }
    return null;
  }

  function brain(req, res, b, cors) {
    const script = state.scripts.length > 1 ? state.scripts.shift() : state.scripts[0] ?? null;
    const text = typeof b.text === 'string' ? b.text : '';
    const reply = `You said: ${text}`.slice(0, 200);
    const s = script ?? { pieces: reply.split(' '), done: { reply, actions: ['wave'], by: 'fake brain' } };
    if (s.hold) { req.on('close', () => res.destroy()); return; }
    if (s.status !== undefined || !b.stream) {
      const status = s.status ?? 200;
      const out = s.body ?? s.done ?? { reply, actions: ['wave'], by: 'fake brain' };
      res.writeHead(status, { ...cors, 'content-type': typeof out === 'string' ? 'text/plain' : 'application/json' });
      res.end(typeof out === 'string' ? out : JSON.stringify(out));
      return;
    }
    res.writeHead(200, { ...cors, 'content-type': 'application/x-ndjson' });
    if (s.pad) {
      const line = `{"say": ""}${' '.repeat(1000)}\n`;
      for (let n = 0; n < s.pad; n += line.length) res.write(line);
    }
    for (const p of s.pieces ?? []) res.write(`${JSON.stringify({ say: p })}\n`);
    if (s.cut) { res.flushHeaders?.(); setTimeout(() => res.destroy(), 20); return; }
    if (s.error) res.write(`${JSON.stringify(s.error)}\n`);
    if (s.done) res.write(`${JSON.stringify({ done: s.done })}\n`);
    res.end();
  }

  // Quorins Voice's listening socket: {token, app} first; "ready" for a known token; partial words
  // after ten pieces; the final words (or "quiet") after {"t":"end"}.
  const sockets = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    if (new URL(req.url, 'http://x').pathname !== '/api/voice/listen') { socket.destroy(); return; }
    sockets.handleUpgrade(req, socket, head, (ws) => {
      const rec = { hello: null, frames: 0, sizes: [], beforeReady: 0, ended: false };
      state.listens.push(rec);
      let ready = false;
      ws.on('message', (data, binary) => {
        if (binary) {
          rec.frames += 1;
          rec.sizes.push(data.length);
          if (!ready) rec.beforeReady += 1;
          if (rec.frames === 10) ws.send(JSON.stringify({ t: 'words', text: 'hello', final: false }));
          return;
        }
        let m = null;
        try { m = JSON.parse(String(data)); } catch { return; }
        if (!rec.hello) {
          rec.hello = m;
          if (!state.tokens.has(m?.token)) { ws.send(JSON.stringify({ t: 'no', code: 'auth', error: 'Sign in again to use Quorins Voice.' })); ws.close(); return; }
          ready = true;
          ws.send(JSON.stringify({ t: 'ready' }));
          return;
        }
        if (m?.t === 'end') {
          rec.ended = true;
          if (state.listenText === null) ws.send(JSON.stringify({ t: 'no', code: 'quiet' }));
          else ws.send(JSON.stringify({ t: 'words', text: state.listenText, final: true, done: true }));
          ws.close();
        }
      });
    });
  });

  // A test that blocks its own loop for a while (a QR code read back by a child process run in
  // step) must not find its kept-alive connection closed under it when it goes on.
  server.keepAliveTimeout = 60000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const { port: bound } = server.address();
  const api = {
    base: `http://${host}:${bound}`,
    requests,
    code,
    get state() { return state; },
    setVersion(v) { doc = v; },
    /** What GET /content.json answers (an object as JSON, a string as it is); null: 404. */
    setContent(v) { contentDoc = v ?? null; },
    /** What GET /download/<name> answers (bytes); null: 404. */
    setDownload(name, bytes) { if (bytes === null) downloads.delete(name); else downloads.set(name, Buffer.from(bytes)); },
    /** API requests to that path (e.g. "/brain"). */
    calls: (p) => requests.filter((r) => r.path === `/api${p}`),
    fail(path, { method, status = 500, body, times } = {}) { state.fails.push({ path, method, status, body, times }); },
    setVoiceAudio(bytes) { state.voiceAudio = Buffer.from(bytes); },
    setListenText(t) { state.listenText = t; },
    setAllowance(a) { state.allowance = a && typeof a === 'object' ? a : null; },
    /** What GET /weather answers (object or text); null: the fixture's day. */
    setWeather(answer) { state.weather = answer ?? null; },
    /** The time the fixture's day is counted from: ms, or a function giving ms; null: the real time. */
    setWeatherClock(at) {
      state.weatherClock = typeof at === 'function' ? at : Number.isFinite(at) ? () => at : () => Date.now();
    },
    setPlaces(query, list) { state.places.set(String(query).trim().toLowerCase(), Array.isArray(list) ? list : []); },
    scriptBrain(s) { state.scripts = Array.isArray(s) ? [...s] : s ? [s] : []; },
    approveCode(email) { for (const w of state.waits.values()) if (w.email === email) w.approved = true; },
    reset() { reset(); requests.length = 0; },
    /** Moves the recovery request's time (see /__test/recovery); false when there is none. */
    setRecovery({ email, until, passed, reply } = {}) {
      const r = email ? state.recovery.get(email) : state.recovery.values().next().value;
      if (!r) return false;
      if (Number.isFinite(until)) r.until = until;
      if (passed) r.until = Math.min(r.until, Date.now());
      if (reply && typeof reply === 'object') r.given = reply;
      return true;
    },
    close: () => new Promise((resolve) => {
      for (const c of sockets.clients) c.terminate();
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
  return api;
}

/** The raw (65-byte) form of a P-256 public key object. */
function rawPublic(key) {
  const jwk = key.export({ format: 'jwk' });
  return Buffer.concat([Buffer.from([4]), Buffer.from(jwk.x, 'base64url'), Buffer.from(jwk.y, 'base64url')]);
}

/** The AES-256-GCM key agreed by ECDH between a private key and a raw public key in base64. */
function agree(priv, pubText) {
  const raw = Buffer.from(String(pubText), 'base64');
  if (raw.length !== 65 || raw[0] !== 4) throw new Error('not a P-256 point');
  const pub = createPublicKey({ format: 'jwk', key: { kty: 'EC', crv: 'P-256',
    x: raw.subarray(1, 33).toString('base64url'), y: raw.subarray(33).toString('base64url') } });
  return diffieHellman({ privateKey: priv, publicKey: pub });
}

/** A text box: "z." or "p.", then base64 of nonce, ciphertext and tag. */
function openTextBox(key, box) {
  const m = /^([zp])\.(.+)$/s.exec(String(box));
  if (!m) throw new Error('not a box');
  const bytes = Buffer.from(m[2], 'base64');
  const d = createDecipheriv('aes-256-gcm', key, bytes.subarray(0, 12));
  d.setAuthTag(bytes.subarray(bytes.length - 16));
  const plain = Buffer.concat([d.update(bytes.subarray(12, bytes.length - 16)), d.final()]);
  return (m[1] === 'z' ? gunzipSync(plain) : plain).toString('utf8');
}

function sealTextBox(key, text) {
  const nonce = randomBytes(12);
  const c = createCipheriv('aes-256-gcm', key, nonce);
  const ct = Buffer.concat([c.update(gzipSync(Buffer.from(text, 'utf8'))), c.final()]);
  return `z.${Buffer.concat([nonce, ct, c.getAuthTag()]).toString('base64')}`;
}

/** Six capital letters for the number n ("LNKAAB"), so device codes are typed letters only. */
function letterCode(n) {
  let out = '';
  for (let i = 0, v = n; i < 3; i += 1, v = Math.floor(v / 26)) out = String.fromCharCode(65 + (v % 26)) + out;
  return `LNK${out}`;
}

/** A mono 16-bit WAV of that many seconds of silence at 16 kHz. */
function silentWav(secs) {
  const n = Math.round(secs * 16000);
  const b = Buffer.alloc(44 + 2 * n);
  b.write('RIFF', 0); b.writeUInt32LE(36 + 2 * n, 4); b.write('WAVE', 8); b.write('fmt ', 12);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(16000, 24);
  b.writeUInt32LE(32000, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(2 * n, 40);
  return b;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const port = Number(process.argv[2] ?? 0);
  const file = process.argv[3];
  const cloud = await startCloud({ port, version: file ? readFileSync(file, 'utf8') : null });
  console.log(cloud.base);
  const stop = () => cloud.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
