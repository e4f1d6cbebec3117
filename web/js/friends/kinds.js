// The relay's message kinds as the page receives them: the field rules of each kind, and where
// each message the relay client raises goes.
//
// readFrame(data) -> message | null: one text frame of at most 1 MiB holding a JSON object with a
//   text `t`; `at`, where present, a whole number >= 0.
// checkReceived(message) -> message | null: the kind's fields checked and outside text cut; a
//   kind without rules here passes as it came (its taker checks it).
// checkSelf(value) -> value | null: the same for an own-device value (its `kind`).
// cleanEntry(entry) -> friend entry | null.
// createKinds(ctx) -> {take(kind, fn), route(message)}: the relay client's `on`:
//   - its own events ("status", "side", "lock", "line") -> ctx.devices.onRelayEvent(event), then
//     to the handler that took it, if any;
//   - own-device values ({t: "self", ...value}, "nobody" too) -> ctx.devices.onSelfValue(value);
//   - every other kind -> the one handler that took it (ctx.friends.take), else dropped;
//   - "friend", "linked" and "unlinked" also reach ctx.devices.onRelayEvent, before their taker,
//     for what hangs on who is online (the antenna light).
import { cutChars, plain } from '../page/helpers.js';
import { cleanLook } from '../bot/roster.js';
import { FRIEND_PUB } from './seal.js';

export const MAX_FRAME = 1024 * 1024;
export const NAME_CHARS = 40;
export const WHO_CHARS = 24;
export const DEVICE_CHARS = 40;
export const WHY_CHARS = 200;
export const ACT_TEXT_CHARS = 140;
const ID_CHARS = 128;
const ACTIONS_KEPT = 12;
const EVENTS = new Set(['status', 'side', 'lock', 'line']);
const LIST_KINDS = new Set(['friend', 'linked', 'unlinked']);
const enc = new TextEncoder();

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';
const isId = (v) => typeof v === 'string' && v.length > 0 && v.length <= ID_CHARS;
const isWhole = (v) => Number.isInteger(v) && v >= 0;
/** Outside text as the page may show it, cut to n code points. */
export const outsideText = (v, n) => cutChars(plain(typeof v === 'string' ? v : ''), n);
/** A friend box as the relay carries it. */
const isFriendBox = (v) => isRecord(v) && isText(v.iv) && isText(v.ct);

/** The parsed message of a text frame, or null. */
export function readFrame(data) {
  if (typeof data !== 'string' || data.length > MAX_FRAME) return null;
  // Each UTF-16 unit is one to three UTF-8 bytes: count only when it could be over.
  if (data.length * 3 > MAX_FRAME && enc.encode(data).length > MAX_FRAME) return null;
  let m;
  try { m = JSON.parse(data); } catch { return null; }
  if (!isRecord(m) || !isText(m.t)) return null;
  if ('at' in m && !isWhole(m.at)) return null;
  return m;
}

/** A friend entry {id, bot, look, online, pub}: names and colours cleaned, or null. */
export function cleanEntry(e) {
  if (!isRecord(e) || !isId(e.id)) return null;
  let look = null;
  if (isRecord(e.look)) {
    look = cleanLook({ ...e.look, name: outsideText(e.look.name, NAME_CHARS) });
    const who = outsideText(e.look.who, WHO_CHARS).trim();
    if (who) look.who = who;
  }
  return {
    id: e.id,
    bot: isText(e.bot) ? cutChars(e.bot, 40) : '',
    look,
    online: e.online === true,
    pub: isText(e.pub) && FRIEND_PUB.test(e.pub) ? e.pub : '',
  };
}

/** Fields with rules, per received kind: each answers the cleaned message or null. */
const RECEIVED = {
  hi: (m) => ({
    ...m,
    friends: Array.isArray(m.friends) ? m.friends.map(cleanEntry).filter(Boolean) : null,
    muted: Array.isArray(m.muted) ? m.muted.filter(isId) : [],
    beat: m.beat === true,
  }),
  pong: (m) => m,
  self: (m) => (isText(m.kind) || isText(m.box) ? m : null),
  friend: (m) => { const f = cleanEntry(m.friend); return f && { ...m, friend: f }; },
  linked: (m) => { const f = cleanEntry(m.friend); return f && { ...m, friend: f }; },
  knock: (m) => { const f = cleanEntry(m.from); return f && { ...m, from: f }; },
  unlinked: (m) => (isId(m.id) ? m : null),
  code: (m) => (isText(m.code) && Array.from(m.code).length === 6 && /^\S+$/u.test(m.code) ? m : null),
  error: (m) => ({ ...m, why: outsideText(m.why, WHY_CHARS) }),
  answer: (m) => (isId(m.from) ? { ...m, yes: m.yes === true } : null),
  act: (m) => {
    if (!isId(m.from)) return null;
    if ('box' in m && !(isFriendBox(m.box) && isText(m.pub))) return null;
    const actions = Array.isArray(m.actions) ? m.actions.filter(isText).slice(0, ACTIONS_KEPT).map((a) => cutChars(a, 40)) : [];
    const out = { ...m, actions };
    if ('text' in m) out.text = outsideText(m.text, ACT_TEXT_CHARS);
    return out;
  },
  card: (m) => (isId(m.from) && isFriendBox(m.box) && isText(m.pub) ? m : null),
  scene: (m) => (isId(m.from) ? m : null),
  boop: (m) => (isId(m.from) ? m : null),
  leave: (m) => (isId(m.from) ? m : null),
  meet: (m) => (isRecord(m.site)
    ? { ...m, site: { domain: outsideText(m.site.domain, 253), bot: isText(m.site.bot) ? cutChars(m.site.bot, 40) : '' } } : null),
  gift: (m) => {
    if (!isId(m.from)) return null;
    if ('box' in m) return isFriendBox(m.box) && isText(m.pub) ? m : null;
    if (m.kind === 'photo') return isId(m.gid) && isWhole(m.at) ? m : null;
    return m;
  },
  gifted: (m) => (isId(m.to) ? { ...m, how: isText(m.how) ? cutChars(m.how, 20) : '' } : null),
  battle: (m) => (isId(m.from) && isText(m.s) ? m : null),
  four: (m) => (isId(m.from) && isText(m.s) ? m : null),
  mbox: (m) => (isWhole(m.seq) && (m.k === 'm' || m.k === 'mk') && isText(m.cid) && isId(m.from) && isWhole(m.at)
    && (m.peer === undefined || isId(m.peer)) ? m : null),
  msgok: (m) => (isText(m.cid) && isWhole(m.seq) && isWhole(m.at) ? m : null),
  msgno: (m) => (isText(m.cid) ? { ...m, why: outsideText(m.why, WHY_CHARS) } : null),
  sinced: (m) => ({ ...m, more: m.more === true }),
  typing: (m) => (isId(m.from) ? { ...m, on: m.on === true } : null),
};

/** The message with its kind's fields checked, or null. */
export function checkReceived(m) {
  if (!isRecord(m) || !isText(m.t)) return null;
  const rule = Object.hasOwn(RECEIVED, m.t) ? RECEIVED[m.t] : null;
  return rule ? rule(m) : m;
}

const device = (v) => ({ ...v, device: outsideText(v.device, DEVICE_CHARS) });
const hasRef = (v) => isText(v.ref) && v.ref.length > 0 && v.ref.length <= 64;

/** Fields with rules, per own-device value kind. */
const OWN = {
  call: (v) => (hasRef(v) && isText(v.cmd) ? { ...v, args: isRecord(v.args) ? v.args : {} } : null),
  reply: (v) => (hasRef(v) ? v : null),
  nobody: (v) => ({ kind: 'nobody', ref: isText(v.ref) ? v.ref : null }),
  who: (v) => v,
  here: (v) => ({ ...device(v), fresh: v.fresh === true }),
  met: (v) => device(v),
  roll: (v) => (hasRef(v) ? v : null),
  present: (v) => (hasRef(v) ? { ...device(v), has: v.has === true } : null),
  pipe: (v) => (isText(v.from) && isText(v.op) ? v : null),
  bkOk: (v) => (hasRef(v) ? v : null),
  job: (v) => (isText(v.to) && isText(v.pub) && isText(v.box) ? v : null),
};

/** An own-device value with its kind's fields checked, or null. */
export function checkSelf(v) {
  if (!isRecord(v) || !isText(v.kind)) return null;
  if ('at' in v && !isWhole(v.at)) return null;
  const rule = Object.hasOwn(OWN, v.kind) ? OWN[v.kind] : null;
  return rule ? rule(v) : v;
}

/** The relay client's `on`, with the handlers features took. */
export function createKinds(ctx) {
  const takers = new Map();
  const call = (fn, arg) => {
    try { Promise.resolve(fn(arg)).catch(() => {}); } catch { /* the handler's own trouble */ }
  };
  return {
    /** The one handler of a relay kind; a later take replaces it. */
    take(kind, fn) {
      if (typeof kind === 'string' && typeof fn === 'function') takers.set(kind, fn);
    },
    route(m) {
      if (!isRecord(m) || !isText(m.t)) return;
      if (EVENTS.has(m.t)) {
        call((ev) => ctx.devices.onRelayEvent(ev), m);
        // The client's own events may have a taker too (the message store's catch-up on "line").
        const fn = takers.get(m.t);
        if (fn) call(fn, m);
        return;
      }
      if (m.t === 'self') {
        const { t, ...rest } = m;
        const value = checkSelf(rest);
        if (value) call((v) => ctx.devices.onSelfValue(v), value);
        return;
      }
      if (LIST_KINDS.has(m.t)) call((ev) => ctx.devices.onRelayEvent(ev), m);
      const fn = takers.get(m.t);
      if (fn) call(fn, m);
    },
  };
}
