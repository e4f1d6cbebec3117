// The page's client of the maker's web service ("the cloud"): one per bot window, holding that
// person's account token. It adds the product header and the bearer token to every request,
// turns failed answers into errors with a short text for the person, drops the sign-in on a 401
// and carries the cloud brain's transport. It shows nothing itself.
//
// createCloud(ctx, opts) sets and returns ctx.cloud. The API base is ctx.siteBase + "/api"; the
// fetch is ctx.fetch (main.js gives the browser's). opts: {memory, cond, me, notes, extras,
// onStatus} (the cloud copy's peers, vault.js; onStatus({signedIn, email, lastSync, problem}),
// replaced later with ctx.cloud.onStatus(fn)).
//
// ctx.cloud:
//   signedIn, email, lastSync, problem, brainBy, token, revision   read-only values
//   apiBase, header (the X-Quorins text)
//   sendCode(email, over18) → {num}; waitingCode() → {email, num} | null
//   waitCode() → true (signed in) | false (no code or it ran out) | "waiting"
//   verify(email, code, over18); linkPeek(t) → {device, choices}; linkYes(t, pick)
//   googleClients() → {web, desktop} | {}; google(result, over18)
//   addDevice() → {code}; claim(code); ask() → {code, secret}
//   waitFor({code, secret}) → true | false | "waiting"; peek(code) → device; approve(code) → device
//   devices() → [{id, name, me, seen, created}]; removeDevice(id)
//   feedback(message, screen) → ref
//   signOut(); deleteAccount()
//   sync({have, pull}) → bool: one cloud-copy pass (the bot link first); changed(), look(),
//   again() → bool, heard(revision), onPushed(fn): the cloud copy (vault.js); onStatus(fn)
//   vaultGet(have?) → {status, ok, out}; vaultPut(data, base) → {status, ok, out}
//   linkBot(fn), linkAbout(fn)
//   signInByInvite(t): an e-mail sign-in link opened here, handed to what handleInvites(fn) gave
//       (the Sign in card); nothing before that
//   recovery: {status(), ask(pub, device), cancel(), taken()}
//   brain(body?, signal?, onPiece?) → answer object   (throws Error with code
//       "offline" | "stopped" | "busy" | "off" | the service's code)
// Sign-in operations fail with an Error whose message is for the person (the service's `error`
// text, else the operation's own) and, where the service gave one, its `code`.
import { cutChars, readCapped } from '../page/helpers.js';
import { platformText } from '../page/platformTexts.js';
import { createVault } from './vault.js';

export const APP_VERSION = '0.9.26';
export const BRAIN_BY_KEY = 'quorins-brain-by';
export const MAX_BODY_BYTES = 10 * 1024 * 1024;

export const failTexts = Object.freeze({
  code: "Couldn't send the code. Try again.",
  codeWait: "That didn't work.",
  codePeek: 'That link ran out. Ask for a new email.',
  codeLink: "That didn't work.",
  verify: "That didn't work. Try again.",
  google: "Google didn't sign you in. Try again, or use your email.",
  link: "Couldn't get a code. Try again.",
  linkClaim: "That didn't work. Try again.",
  linkAsk: "Couldn't get a code. Try again.",
  linkWait: "That didn't work.",
  linkPeek: "That didn't work. Try again.",
  linkApprove: "That didn't work. Try again.",
  feedback: "Couldn't send it. Try again.",
  devices: "Couldn't get your devices.",
  removeDevice: "Couldn't sign it out. Try again.",
  deleteAccount: "Couldn't delete it. Try again.",
  recovery: "That didn't work. Try again.",
});

/** The platform word of the X-Quorins header. */
export function platformWord({ userAgent = '', platform = '', inApp = true } = {}) {
  if (/android/i.test(userAgent)) return 'android';
  if (!inApp) return 'web';
  return /Mac/.test(platform) ? 'mac' : 'windows';
}

/** The kind of this device, sent as `device` when signing in. */
export function deviceKindOf({ userAgent = '', platform = '', inApp = true } = {}) {
  if (/android/i.test(userAgent)) return 'Android phone';
  if (/iPhone|iPad/.test(userAgent)) return 'iPhone';
  if (!inApp) return 'Browser';
  return /Mac/.test(platform) ? 'Mac' : platformText('deviceKind');
}

/** An Error with a message for the person and, when given, a code. */
export function failure(message, code) {
  const e = new Error(message);
  if (code !== undefined) e.code = code;
  return e;
}

const text = (v) => (typeof v === 'string' ? v : '');

const parseObject = (t, none = {}) => {
  try {
    const v = JSON.parse(t);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : none;
  } catch { return none; }
};

export function createCloud(ctx, opts = {}) {
  const { store, rawStore } = ctx;
  const nav = ctx.win?.navigator ?? {};
  const who = { userAgent: text(nav.userAgent), platform: text(nav.platform), inApp: ctx.inApp !== false };
  const word = platformWord(who);
  const device = deviceKindOf(who);
  const apiBase = `${String(ctx.siteBase ?? '').replace(/\/+$/, '')}/api`;
  // The native side's version once it has answered; the build's own until then.
  const appVersion = () => (typeof ctx.appVersion === 'string' && ctx.appVersion ? ctx.appVersion : APP_VERSION);
  const fetcher = () => ctx.fetch ?? ((...a) => ctx.win.fetch(...a));

  let token = text(store.get('cloudToken'));
  let email = text(store.get('cloudEmail'));
  let pending = null; // {email, wait, num}
  let googleIds = null;
  let onStatus = opts.onStatus;
  let brainBy = cutChars(text(rawStore?.get(BRAIN_BY_KEY)), 60);
  let keyOf = null;
  let aboutOf = null;
  let lastLink = null;
  let onInvite = null;

  let did = text(store.get('deviceId'));
  if (!/^[0-9a-f]{24}$/.test(did)) {
    did = Array.from({ length: 12 }, () => Math.floor(ctx.random() * 256).toString(16).padStart(2, '0')).join('');
    store.set('deviceId', did);
  }

  const status = () => {
    try { onStatus?.({ signedIn: !!token, email, lastSync: vault.lastSync, problem: vault.problem }); } catch { /* the caller's */ }
  };

  const headers = (version = appVersion()) => {
    const h = { 'Content-Type': 'application/json', 'X-Quorins': `${version} ${word}` };
    if (token) h.Authorization = `Bearer ${token}`;
    return h;
  };

  /** Signed out here: token gone, the copy's state reset; the e-mail stays. */
  function dropSignIn() {
    token = '';
    vault.signedOut();
    lastLink = null;
    store.set('cloudToken', '');
    store.set('cloudBase', '0');
    status();
  }

  /** One request; {status, ok, out}. A network failure rejects with the platform's error. */
  async function request(method, path, body) {
    const init = { method, headers: headers() };
    if (body !== undefined) init.body = JSON.stringify(body);
    const res = await fetcher()(apiBase + path, init);
    const raw = await readCapped(res, MAX_BODY_BYTES).catch(() => null);
    const out = raw === null ? {} : parseObject(raw);
    if (res.status === 401 && token) dropSignIn();
    return { status: res.status, ok: res.ok, out };
  }

  /** The answer's object, or a failure with its error text (or ours) and its code. */
  async function call(method, path, body, failText) {
    const r = await request(method, path, body);
    if (!r.ok) throw failure(text(r.out.error) || failText, typeof r.out.code === 'string' ? r.out.code : undefined);
    return r.out;
  }

  /** Signed in with the answer's token; an answer without one is the operation's failure. */
  async function signIn(out, failText) {
    const t = out?.token;
    if (typeof t !== 'string' || !t.trim() || /[\r\n]/.test(t)) throw failure(failText);
    token = t;
    email = text(out.email) || email;
    vault.signedIn();
    lastLink = null;
    store.set('cloudToken', token);
    store.set('cloudEmail', email);
    store.set('cloudBase', '0');
    status();
    await vault.sync();
  }

  // The bot link: sent once per token, key and look.
  async function sendLink() {
    if (!token || !keyOf) return;
    let key;
    try { key = await keyOf(); } catch { return; }
    if (!key) return;
    let about = null;
    try { about = aboutOf ? (await aboutOf()) ?? null : null; } catch { about = null; }
    const mark = token + key + JSON.stringify(about);
    if (mark === lastLink) return;
    lastLink = mark;
    try {
      const r = await request('POST', '/bot', about === null ? { key } : { key, about });
      if (!r.ok) lastLink = null;
    } catch {
      lastLink = null;
    }
  }

  const vaultGet = (have) => request('GET', have === undefined || have === null ? '/vault' : `/vault?have=${encodeURIComponent(String(have))}`);
  const vaultPut = (data, base) => request('PUT', '/vault', { data, base });
  let host = '';
  try { host = new URL(String(ctx.siteBase ?? '')).host; } catch { host = String(ctx.siteBase ?? ''); }
  const vault = createVault({
    store,
    clock: ctx.clock,
    timers: ctx.timers,
    token: () => token,
    get: vaultGet,
    put: vaultPut,
    sendLink,
    offline: () => ctx.win?.navigator?.onLine === false,
    host,
    peers: opts,
    onStatus: () => status(),
    win: ctx.win,
    doc: ctx.doc,
  });

  // The cloud brain's transport.
  async function brain(body, signal, onPiece) {
    const init = { method: body === undefined || body === null ? 'GET' : 'POST', headers: headers(appVersion() || 'dev'), signal };
    if (init.method === 'POST') init.body = JSON.stringify(onPiece ? { ...body, stream: true } : body);
    let res;
    try {
      res = await fetcher()(`${apiBase}/brain`, init);
    } catch {
      throw failure('offline', signal?.aborted ? 'stopped' : 'offline');
    }
    let st;
    let out;
    const type = res.headers?.get?.('content-type') ?? '';
    if (onPiece && res.body?.getReader && type.includes('ndjson')) {
      ({ st, out } = await readStream(res, signal, onPiece));
    } else {
      let raw;
      try { raw = await readCapped(res, MAX_BODY_BYTES); } catch { raw = null; if (signal?.aborted) throw failure('offline', 'stopped'); }
      st = res.status;
      out = raw === null ? null : parseObject(raw, null);
      // Anything but an object is no answer: a Wi-Fi sign-in page in the way, say.
      if (out === null) { out = { code: 'off' }; if (st < 400) st = 503; }
    }
    if (st >= 400) {
      const code = typeof out.code === 'string' && out.code ? out.code : st === 429 ? 'busy' : 'off';
      const e = failure(text(out.error) || 'brain', code);
      e.status = st;
      throw e;
    }
    if (typeof out.by === 'string') {
      brainBy = cutChars(out.by, 60);
      try { rawStore?.set(BRAIN_BY_KEY, brainBy); } catch { /* storage full: kept in memory */ }
    }
    return out;
  }

  async function readStream(res, signal, onPiece) {
    const reader = res.body.getReader();
    const dec = new TextDecoder();
    let buf = '';
    let n = 0;
    let outcome = null;
    const line = (l) => {
      const t = l.trim();
      if (!t) return;
      let v;
      try { v = JSON.parse(t); } catch { return; }
      if (!v || typeof v !== 'object' || Array.isArray(v)) return;
      if ('say' in v) {
        if (typeof v.say === 'string' || typeof v.say === 'number') {
          try { onPiece(String(v.say)); } catch { /* the caller's */ }
        }
      } else if ('done' in v) {
        const d = v.done;
        outcome = { st: 200, out: d && typeof d === 'object' && !Array.isArray(d) ? d : {} };
      } else if ('error' in v || 'code' in v) {
        const s = Number(v.status);
        outcome = { st: Number.isInteger(s) && s >= 400 && s <= 599 ? s : 503, out: v };
      }
    };
    try {
      while (!outcome) {
        const { done, value } = await reader.read();
        if (done) { line(buf); buf = ''; break; }
        n += value.byteLength;
        if (n > MAX_BODY_BYTES) break; // as good as broken
        buf += dec.decode(value, { stream: true });
        let i;
        while (!outcome && (i = buf.indexOf('\n')) >= 0) {
          line(buf.slice(0, i));
          buf = buf.slice(i + 1);
        }
      }
    } catch {
      if (signal?.aborted && !outcome) throw failure('offline', 'stopped');
    }
    reader.cancel().catch(() => {});
    return outcome ?? { st: 503, out: { code: 'off' } };
  }

  const cloud = {
    get signedIn() { return !!token; },
    get email() { return email; },
    get lastSync() { return vault.lastSync; },
    get problem() { return vault.problem; },
    get brainBy() { return brainBy; },
    get token() { return token; },
    get revision() { return vault.revision; },
    apiBase,
    get header() { return `${appVersion()} ${word}`; },
    platformWord: word,
    deviceKind: device,
    deviceId: did,
    request,

    async sendCode(address, over18) {
      const wait = Array.from({ length: 16 }, () => Math.floor(ctx.random() * 256).toString(16).padStart(2, '0')).join('');
      const out = await call('POST', '/code', { email: address, wait, device, did, over18: !!over18 }, failTexts.code);
      const num = typeof out.num === 'number' && Number.isFinite(out.num) ? out.num : null;
      pending = { email: address, wait, num };
      return { num };
    },
    waitingCode: () => (pending ? { email: pending.email, num: pending.num } : null),
    async waitCode() {
      if (!pending) return false;
      let out;
      try {
        out = await call('POST', '/code/wait', { email: pending.email, wait: pending.wait }, failTexts.codeWait);
      } catch (e) {
        if (e.code === 'gone') { pending = null; return false; }
        return 'waiting';
      }
      if (out.waiting === true) return 'waiting';
      try { await signIn(out, failTexts.codeWait); } catch { return 'waiting'; }
      pending = null;
      return true;
    },
    async verify(address, code, over18) {
      const out = await call('POST', '/verify', { email: address, code, over18: !!over18, device, did }, failTexts.verify);
      await signIn({ ...out, email: text(out.email) || address }, failTexts.verify);
      pending = null;
    },
    async linkPeek(t) {
      const out = await call('POST', '/code/peek', { t }, failTexts.codePeek);
      return { device: text(out.device), choices: Array.isArray(out.choices) ? out.choices.filter((c) => Number.isFinite(c)) : [] };
    },
    async linkYes(t, pick) {
      await call('POST', '/code/link', { t, pick: pick ?? null, wait: pending?.wait ?? null }, failTexts.codeLink);
    },
    async googleClients() {
      if (googleIds) return googleIds;
      try {
        const r = await request('GET', '/google');
        if (!r.ok) return {};
        googleIds = { web: text(r.out.web), desktop: text(r.out.desktop) };
        return googleIds;
      } catch { return {}; }
    },
    async google(result, over18) {
      const out = await call('POST', '/google', {
        code: result?.code, verifier: result?.verifier, redirect: result?.redirect, over18: !!over18, device, did,
      }, failTexts.google);
      await signIn(out, failTexts.google);
    },
    async addDevice() {
      const out = await call('POST', '/link', {}, failTexts.link);
      if (typeof out.code !== 'string' || !out.code) throw failure(failTexts.link);
      return { code: out.code };
    },
    async claim(code) {
      const out = await call('POST', '/link/claim', { code, device, did }, failTexts.linkClaim);
      await signIn(out, failTexts.linkClaim);
    },
    async ask() {
      const out = await call('POST', '/link/ask', { device, did }, failTexts.linkAsk);
      if (typeof out.code !== 'string' || typeof out.secret !== 'string') throw failure(failTexts.linkAsk);
      return { code: out.code, secret: out.secret };
    },
    async waitFor({ code, secret } = {}) {
      let out;
      try {
        out = await call('POST', '/link/wait', { code, secret }, failTexts.linkWait);
      } catch (e) {
        return e.code === 'gone' ? false : 'waiting';
      }
      if (out.waiting === true) return 'waiting';
      try { await signIn(out, failTexts.linkWait); } catch { return 'waiting'; }
      return true;
    },
    async peek(code) {
      return text((await call('POST', '/link/peek', { code }, failTexts.linkPeek)).device);
    },
    async approve(code) {
      return text((await call('POST', '/link/approve', { code }, failTexts.linkApprove)).device);
    },
    async devices() {
      const out = await call('GET', '/devices', undefined, failTexts.devices);
      return (Array.isArray(out.devices) ? out.devices : [])
        .filter((d) => d && typeof d === 'object')
        .map((d) => ({ id: text(d.id), name: text(d.name), me: d.me === true, seen: Number(d.seen) || 0, created: Number(d.created) || 0 }));
    },
    async removeDevice(id) {
      await call('POST', '/devices/remove', { id }, failTexts.removeDevice);
    },
    async feedback(message, screen) {
      const out = await call('POST', '/feedback', { message, screen: screen ?? null, device }, failTexts.feedback);
      return text(out.ref);
    },
    async signOut() {
      if (token) { try { await request('POST', '/signout', {}); } catch { /* signed out here anyway */ } }
      dropSignIn();
    },
    async deleteAccount() {
      const r = await request('DELETE', '/account');
      if (!r.ok && r.status !== 401) throw failure(text(r.out.error) || failTexts.deleteAccount);
      token = '';
      vault.signedOut();
      lastLink = null;
      email = '';
      store.set('cloudToken', '');
      store.set('cloudBase', '0');
      store.set('cloudEmail', '');
      status();
    },
    sync: vault.sync,
    changed: vault.changed,
    look: vault.look,
    again: vault.again,
    heard: vault.heard,
    onPushed: vault.onPushed,
    onStatus(fn) { onStatus = typeof fn === 'function' ? fn : null; },
    vaultGet,
    vaultPut,
    signInByInvite: async (t) => { if (onInvite) await onInvite(t); },
    handleInvites(fn) { onInvite = typeof fn === 'function' ? fn : null; },
    linkBot(fn) { keyOf = typeof fn === 'function' ? fn : null; return sendLink(); },
    linkAbout(fn) { aboutOf = typeof fn === 'function' ? fn : null; return sendLink(); },
    recovery: {
      status: () => call('GET', '/recovery', undefined, failTexts.recovery),
      async ask(pub, dev) { return (await call('POST', '/recovery', { pub, device: dev }, failTexts.recovery)).request; },
      async cancel() { await call('POST', '/recovery/cancel', {}, failTexts.recovery); },
      async taken() { await call('POST', '/recovery/taken', {}, failTexts.recovery); },
    },
    brain,
  };
  ctx.cloud = cloud;
  return cloud;
}
