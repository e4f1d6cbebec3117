// Family backup: a family member's phone backs up to this computer through the relay's family
// pipe. They pair once (the person here says yes after comparing a four-digit code shown on both
// screens, with a key agreed by ECDH); then the phone asks to be pulled ("wake"), asks for checks
// of its copies ("check") and may stop. Main window only; a person's window ignores all of it.
//
// createFamily(ctx) sets ctx.backup.family = {has(name), names(), stop(name), onMessage(message)}
// and takes the relay's "fam" messages. Store key "famBk": {relay id: {name, key, t, stopped?,
// only?}}. It reads: friends (key, relayBase, take), fetch, store, people, clock, win.crypto,
// botSay, botAsk, pet, invoke, backup (startPull, pickBackupPlace).
import { cutChars, parseJson } from '../page/helpers.js';
import { platformText } from '../page/platformTexts.js';
import { checkItemsOf, fromB64, openBox, pullArgs, sealBox, toB64, verifyBackupItems } from './backup.js';

export const PAIR_INFO = 'thistle copper lagoon';
export const NAME_CHARS = 30;
const ID = /^[0-9a-f]{16}$/;
const ECDH = { name: 'ECDH', namedCurve: 'P-256' };
const enc = new TextEncoder();

export const LINES = {
  pair: (name, code) => `${name}'s phone wants to back up its photos and videos here. You'd be able to see them, in Pictures, Quorins, ${name}. Their phone should show ${code}.`,
  where: (name) => `Where should ${name}'s photos go?`,
  placed: (name, place) => `Okay. ${name}'s photos land in ${place}, starting the next time their phone charges on Wi-Fi. You can change that in Backups.`,
  forgetKept: (name, kept) => `${name} stopped backing up here and asked for their copies to go. The ones in ${kept} are still there, for you to delete.`,
  forgetGone: (name) => `${name} stopped backing up here and asked for their copies to go. ${platformText('trashLine')}`,
  stopped: (name) => `${name} stopped backing up here. Their copies stay in Pictures, Quorins, ${name}.`,
  only: (name) => `${name} turned on Auto clear: photos leave their phone once they're safe here. This computer would then have the only copy. Is that okay?`,
  onlyOk: (name) => `Okay. I'll keep ${name}'s photos safe here.`,
  checking: (name) => `${name}'s phone asked me to check its photos against the copies here. Checking.`,
  stopAsk: (name) => `Stop backing up ${name}'s phone here? ${name} decides whether the copies here stay.`,
  stopDone: (name) => `Stopped. Nothing new comes from ${name}'s phone.`,
};

/**
 * The member's name on this computer: letters, digits, spaces, "_" and "-" of the text (30 at most),
 * "Family" when nothing is left, "Phone 2" for "phone", and a number added while the name is in use
 * (`inUse`: names, any case, of the other family phones and of this computer's people).
 */
export function familyName(text, inUse = []) {
  const taken = new Set(inUse.map((n) => String(n).toLowerCase()));
  const trim = (s) => s.replace(/^ +| +$/g, '');
  let name = trim(cutChars(trim(String(text ?? '').replace(/[^\p{L}\p{N} _-]/gu, '')), NAME_CHARS));
  if (!name) name = 'Family';
  if (name.toLowerCase() === 'phone') name += ' 2';
  let candidate = name;
  for (let k = 2; taken.has(candidate.toLowerCase()); k++) candidate = `${name} ${k}`;
  return candidate;
}

const concat = (a, b) => {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
};

/** The four-digit code of a pairing: SHA-256 of the salt, its first 4 bytes modulo 10,000. */
export async function pairCode(crypto, salt) {
  const d = new DataView(await crypto.subtle.digest('SHA-256', salt));
  return String(d.getUint32(0, false) % 10000).padStart(4, '0');
}

/**
 * The pair key (Base64) and the code: ECDH of the own pair with their public key, then HKDF-SHA-256
 * salted with the phone's public key followed by the computer's (`first`, `second`, Base64).
 */
export async function pairKeyAndCode(crypto, own, theirPub, first, second) {
  const theirs = fromB64(theirPub);
  const a = fromB64(first);
  const b = fromB64(second);
  if (!theirs || !a || !b) throw new Error('bad key');
  const pub = await crypto.subtle.importKey('raw', theirs, ECDH, false, []);
  const shared = await crypto.subtle.deriveBits({ name: 'ECDH', public: pub }, own.privateKey, 256);
  const salt = concat(a, b);
  const hkdf = await crypto.subtle.importKey('raw', shared, 'HKDF', false, ['deriveBits']);
  const bits = await crypto.subtle.deriveBits({ name: 'HKDF', hash: 'SHA-256', salt, info: enc.encode(PAIR_INFO) }, hkdf, 256);
  return { key: toB64(new Uint8Array(bits)), code: await pairCode(crypto, salt) };
}

const aesKey = (crypto, b64) => {
  const raw = fromB64(b64);
  if (!raw || raw.length !== 32) return Promise.resolve(null);
  return crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt', 'decrypt']);
};

/** The family records as stored, each checked. */
export function readFamily(text) {
  const v = parseJson(text, null);
  const out = {};
  if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
  for (const [id, r] of Object.entries(v)) {
    if (!ID.test(id) || !r || typeof r !== 'object' || typeof r.name !== 'string' || typeof r.key !== 'string') continue;
    out[id] = r;
  }
  return out;
}

export function createFamily(ctx) {
  const backup = ctx.backup;
  if (!backup || ctx.label !== 'main' || ctx.personWindow) return null;
  const crypto = () => ctx.win?.crypto ?? globalThis.crypto;
  const say = (text, secs, opts) => (ctx.botSay ?? ctx.say)?.(text, secs, opts);
  const ask = async (text, choices, secs) => {
    try { return (await ctx.botAsk?.(text, choices, secs)) ?? null; } catch { return null; }
  };
  const curious = () => { try { ctx.pet?.queueAll?.(['curious']); } catch { /* no pet */ } };
  let pairing = false;

  const records = () => readFamily(ctx.store.get('famBk'));
  const save = (recs) => ctx.store.set('famBk', JSON.stringify(recs));

  /** This computer's people's names: their folders sit beside the family members' ones. */
  function peopleNames() {
    const out = [];
    for (const label of ['p2', 'p3']) {
      const name = ctx.people?.get?.(label, 'theirName');
      if (name) out.push(name);
      const mail = ctx.people?.get?.(label, 'cloudEmail');
      if (typeof mail === 'string' && mail.includes('@')) out.push(mail.split('@')[0]);
      out.push(`Person ${label.slice(1)}`);
    }
    return out;
  }

  /** Posts to the relay's family pipe; whether it reached the phone. */
  async function sendFamily(id, op, box = '') {
    const f = ctx.friends;
    const fetcher = ctx.fetch;
    if (!f?.key || !f.relayBase || typeof fetcher !== 'function') return false;
    try {
      const res = await fetcher(`${f.relayBase}/pipe/fam`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ key: f.key, to: id, op, box }),
      });
      if (!res.ok) return false;
      const body = await res.json();
      return Number(body?.reached) > 0;
    } catch { return false; }
  }

  async function sealFor(rec, value) {
    const key = await aesKey(crypto(), rec.key);
    return key ? sealBox(crypto(), key, value) : null;
  }

  async function sendSealed(id, rec, op, value) {
    const box = await sealFor(rec, value);
    return box ? sendFamily(id, op, box) : false;
  }

  async function pair(from, box) {
    if (pairing) return;
    const v = parseJson(box, null);
    if (!v || typeof v !== 'object' || typeof v.pub !== 'string') return;
    pairing = true;
    try {
      const recs = records();
      const inUse = [...Object.entries(recs).filter(([id]) => id !== from).map(([, r]) => r.name), ...peopleNames()];
      const name = familyName(v.name, inUse);
      const c = crypto();
      const own = await c.subtle.generateKey(ECDH, false, ['deriveBits']);
      const ownPub = toB64(new Uint8Array(await c.subtle.exportKey('raw', own.publicKey)));
      const { key, code } = await pairKeyAndCode(c, own, v.pub, v.pub, ownPub);
      if (!(await sendFamily(from, 'hi', JSON.stringify({ pub: ownPub })))) return;
      curious();
      const answer = await ask(LINES.pair(name, code), ['Yes', 'No'], 170);
      if (answer !== 'Yes') { await sendFamily(from, 'no'); return; }
      const now = records();
      now[from] = { name, key, t: ctx.clock.now() };
      save(now);
      await sendFamily(from, 'yes');
      const where = await ask(LINES.where(name), ['Pictures', 'Pick a folder'], 120);
      let place = null;
      if (where === 'Pick a folder') place = await backup.pickBackupPlace(name);
      say(LINES.placed(name, place || `Pictures, Quorins, ${name}`), 6);
    } finally {
      pairing = false;
    }
  }

  async function stopped(from, rec, v) {
    const recs = records();
    delete recs[from];
    save(recs);
    const name = rec.name;
    if (v.forget === true) {
      let r = null;
      try { r = await ctx.invoke('backup_forget', { who: name }); } catch { r = null; }
      const kept = typeof r?.kept === 'string' && r.kept ? r.kept : null;
      if (kept) say(LINES.forgetKept(name, kept), 8, { asked: true });
      else say(LINES.forgetGone(name), 6, { asked: true });
      return;
    }
    say(LINES.stopped(name), 6, { asked: true });
  }

  async function check(from, rec, v) {
    const name = rec.name;
    const ref = typeof v.ref === 'string' ? cutChars(v.ref, 64) : '';
    const items = checkItemsOf(v);
    const answer = (value) => sendSealed(from, rec, 'ok', { ref, ...value, v: 2 });
    if (v.auto === true && items.length && rec.only !== true) {
      if (rec.only === false) { await answer({ ok: null, no: 'only' }); return; }
      curious();
      const said = await ask(LINES.only(name), ['Okay', 'No'], 170);
      let only = rec.only;
      if (said !== null) {
        only = said === 'Okay';
        // The record may have changed while the question was open: only the same pairing takes it.
        const recs = records();
        if (recs[from]?.key === rec.key) { recs[from].only = only; save(recs); }
        if (only) say(LINES.onlyOk(name), 4);
      }
      if (only !== true) { await answer({ ok: null, no: said === null ? '' : 'only' }); return; }
    }
    if (v.first === true && v.auto !== true) say(LINES.checking(name), 4);
    const ok = items.length ? await verifyBackupItems(ctx.invoke, items, name) : [];
    if (ref) await answer({ ok });
  }

  async function onMessage(m) {
    if (!m || typeof m !== 'object' || typeof m.from !== 'string' || !ID.test(m.from) || typeof m.op !== 'string') return;
    const { from, op } = m;
    const box = typeof m.box === 'string' ? m.box : '';
    if (op === 'ask') { await pair(from, box); return; }
    const rec = records()[from];
    if (!rec) return;
    const key = await aesKey(crypto(), rec.key);
    const v = key ? await openBox(crypto(), key, box) : null;
    if (!v || typeof v !== 'object' || Array.isArray(v)) return;
    if (op === 'stop') { await stopped(from, rec, v); return; }
    if (rec.stopped === true) { await sendSealed(from, rec, 'stop', { stop: true }); return; }
    if (op === 'wake') {
      if (v.op !== 'come') return;
      try { await backup.startPull(pullArgs(v, rec.name)); } catch { /* its end event speaks for it */ }
      return;
    }
    if (op === 'check' && (Array.isArray(v.items) || typeof v.p === 'string')) await check(from, rec, v);
  }

  /** Stops a member's backup here, after asking; true when stopped. */
  async function stop(name) {
    const entry = Object.entries(records()).find(([, r]) => r.name === name);
    if (!entry) return false;
    const [id] = entry;
    if ((await ask(LINES.stopAsk(name), ['Stop', 'Not now'], 30)) !== 'Stop') return false;
    const recs = records();
    if (!recs[id]) return false;
    recs[id].stopped = true;
    save(recs);
    await sendSealed(id, recs[id], 'stop', { stop: true });
    say(LINES.stopDone(name), 4);
    return true;
  }

  const live = () => Object.values(records()).filter((r) => r.stopped !== true);
  const family = {
    has: (name) => live().some((r) => r.name === name),
    names: () => live().map((r) => r.name),
    stop,
    onMessage,
    sendFamily,
  };
  backup.family = family;
  ctx.friends?.take?.('fam', (m) => onMessage(m));
  return family;
}
