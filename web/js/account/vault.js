// The cloud copy of the bot (the vault): while the person is signed in, one JSON object per account
// holds the memories (sealed by the note lock, or plain from a window without one), the bond
// record, the bot identity and the extra data sets below. Each device pulls it, merges it into its
// own data and pushes its merged state back. A push names the revision it was built on; a 409
// answers the newer copy, which is merged before the next try.
//
// createVault(o) -> vault, made by the cloud client (cloud.js), which hands it its transport:
//   o = {store, clock {now, mono}, timers, token() -> text, get(have?) / put(data, base) ->
//   {status, ok, out}, sendLink(), offline() -> bool, host, peers: {memory, cond, me, notes, extras},
//   onStatus(), win, doc (their "online" and "visibilitychange" events; optional)}.
//   peers.notes: a function answering the note lock (or nothing: no pass runs); left out, the
//   memories travel plain (v 1). peers.extras: a function answering the extra sets by name, each
//   {exportData(), mergeData(data), onChange(fn)}; asked at every use, so sets made after the
//   client count. Without peers.memory there is no copy at all (a pass answers false).
// vault: sync({have, pull}) -> bool, changed(), look(), again() -> bool, heard(revision),
//   onPushed(fn), signedIn() (a fresh sign-in), signedOut(), and the read-only revision, lastSync,
//   problem, dirty.
//
// vaultPeers(ctx) -> the peers of a bot window (start step 6); botIdentity(ctx) -> me {get, adopt};
// listenCloud(ctx) (start step 20): the Account card redraws on status, the bot link gets the relay
// key and the bot's look, pushes are told to the own devices as {kind: "vaultNew", updated}, whose
// arrival calls heard, and the talk log's writes call changed while memory is on and the person is
// signed in.
import { isBotKey } from '../bot/roster.js';

export const VAULT = Object.freeze({
  max: 230_000, // characters of the JSON text; above it fields are dropped (trimVault)
  pushMin: 5_000, // a change is pushed no sooner than this
  pushGap: 30_000, // …and at most one push in this long
  first: 5_000, // the first pass after the client is made
  every: 15 * 60_000,
  lookGap: 3_000,
  tries: 3, // pushes that meet 409 before the pass gives up (dirty kept)
});

/** The extra data sets by their field name, in the order they are built. */
export const SET_NAMES = Object.freeze(['calendar', 'selfies', 'room', 'album', 'safeKey', 'clayValues']);

export const ODD_ANSWER = 'The cloud sent an odd answer.';

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isSet = (s) => !!s && typeof s.exportData === 'function' && typeof s.mergeData === 'function';
const isRevision = (v) => Number.isSafeInteger(v) && v >= 0;
const text = (v) => (typeof v === 'string' ? v : '');

/** A pulled bot identity {bot, key, at}, or null: only a bot this build knows. */
export function cleanMe(me) {
  if (!isRecord(me) || !isBotKey(me.bot)) return null;
  const at = typeof me.at === 'number' && Number.isFinite(me.at) && me.at > 0 ? me.at : 0;
  return { bot: me.bot, key: typeof me.key === 'string' && me.key ? me.key : null, at };
}

/**
 * The vault data within `max` characters of JSON, dropping in this order while over: `album`;
 * the room's `slim` variant always goes, and stands in for the room when still over; `selfies`;
 * `room`. Answers {data, text}; the text is JSON.stringify(data). Fields are measured one by one,
 * so a drop re-measures nothing else. May still be over: it is pushed as it is.
 */
export function trimVault(data, max = VAULT.max) {
  const out = {};
  const sizes = new Map(); // field -> characters of `"name":value`
  const put = (k, v) => {
    let j;
    try { j = JSON.stringify(v); } catch { j = undefined; }
    if (j === undefined) { delete out[k]; sizes.delete(k); return; }
    out[k] = v;
    sizes.set(k, JSON.stringify(k).length + 1 + j.length);
  };
  for (const [k, v] of Object.entries(data)) put(k, v);
  const size = () => {
    let n = 2 + Math.max(0, sizes.size - 1);
    for (const m of sizes.values()) n += m;
    return n;
  };
  const drop = (k) => { delete out[k]; sizes.delete(k); };
  if ('album' in out && size() > max) drop('album');
  if (isRecord(out.room) && 'slim' in out.room) {
    const { slim, ...rest } = out.room;
    put('room', rest);
    if (size() > max && isRecord(slim)) put('room', slim);
  }
  if ('selfies' in out && size() > max) drop('selfies');
  if ('room' in out && size() > max) drop('room');
  return { data: out, text: JSON.stringify(out) };
}

/**
 * The vault data of this device, before the trim. `notes` is the note lock or null; `pulled` the
 * last pulled data (null or undefined when none). A set whose export fails keeps the pulled value.
 */
export async function buildVault({ memory, cond, me, notes, sets = {}, pulled }) {
  const data = { v: notes ? 2 : 1 };
  const had = isRecord(pulled) ? pulled : {};
  if (cond) data.condition = cond.exportData();
  const mine = me?.get?.() ?? null;
  if (mine) data.me = mine;
  if (notes) {
    data.locked = await notes.exportData();
  } else {
    data.memory = await memory.exportData();
    // Other devices' sealed notes stay in the copy, though this one cannot open them.
    if (had.locked !== undefined) data.locked = had.locked;
  }
  for (const name of SET_NAMES) {
    const set = sets[name];
    if (!isSet(set)) continue;
    let v;
    if (notes?.waiting && Object.hasOwn(had, name)) v = had[name];
    else {
      try { v = await set.exportData(); } catch { v = had[name]; }
    }
    if (v !== undefined && v !== null) data[name] = v;
  }
  return data;
}

export function createVault(o) {
  const { store, clock, timers } = o;
  const peers = o.peers ?? {};
  const d = { ...VAULT, ...(o.delays ?? {}) };
  const now = () => clock.now();
  const mono = () => clock.mono();

  let revision = Number(store.get('cloudBase'));
  if (!isRevision(revision)) revision = 0;
  let lastPulled; // undefined before the first pull, null when the cloud had none
  let lastText = '';
  let lastPush = -Infinity;
  let lastLook = -Infinity;
  let dirty = false;
  let depth = 0;
  let fresh = false;
  let running = null;
  let timer = null;
  let ticking = null; // the timer of the passes every 15 minutes, while signed in
  let lastSync = 0;
  let problem = '';
  let generation = 0; // a sign-in or sign-out ends what a pass before it was doing
  const pushedFns = [];
  const hooked = new WeakSet();
  const STALE = Symbol('stale');

  const notesOf = () => (typeof peers.notes === 'function' ? peers.notes() ?? null : null);
  const allowed = () => !!peers.memory && (typeof peers.notes !== 'function' || !!notesOf());
  const sets = () => {
    let all = {};
    try { all = peers.extras?.() ?? {}; } catch { all = {}; }
    return Object.fromEntries(SET_NAMES.filter((n) => isSet(all[n])).map((n) => [n, all[n]]));
  };
  const status = () => { try { o.onStatus?.(); } catch { /* the listener's own trouble */ } };

  /** Change notices of the sets not heard yet. */
  function hookSets() {
    for (const set of Object.values(sets())) {
      if (hooked.has(set) || typeof set.onChange !== 'function') continue;
      hooked.add(set);
      try { set.onChange(() => changed()); } catch { /* a set that takes no listener */ }
    }
  }

  /** Merges pulled vault data; a set that fails is skipped. */
  async function merge(data) {
    if (!isRecord(data) || (data.v !== 1 && data.v !== 2)) return;
    lastPulled = data;
    depth += 1;
    try {
      const notes = notesOf();
      if (data.memory !== undefined) {
        try { await peers.memory?.merge?.(data.memory); } catch { /* the rest still merges */ }
      }
      if (notes) {
        if (data.locked !== undefined) {
          try { await notes.mergeData(data.locked); } catch { /* kept for the next pull */ }
        }
        // A plain copy, or notes of an older lock merged here: the next push locks them anew.
        if (data.memory !== undefined || notes.needsSend) dirty = true;
      }
      if (data.condition !== undefined) {
        try { await peers.cond?.merge?.(data.condition); } catch { /* as above */ }
      }
      const me = cleanMe(data.me);
      if (me) {
        try { await peers.me?.adopt?.(me, fresh); } catch { /* as above */ }
      }
      const all = sets();
      for (const name of SET_NAMES) {
        if (!all[name] || !Object.hasOwn(data, name)) continue;
        try { await all[name].mergeData(data[name]); } catch { /* as above */ }
      }
    } finally {
      depth -= 1;
    }
  }

  async function built() {
    depth += 1;
    try {
      return trimVault(await buildVault({
        memory: peers.memory, cond: peers.cond, me: peers.me, notes: notesOf(), sets: sets(), pulled: lastPulled,
      }), d.max);
    } finally {
      depth -= 1;
    }
  }

  async function pass({ have = false, pull = false }, gen) {
    const live = () => { if (gen !== generation) throw STALE; };
    const updatedOf = (out) => {
      if (!isRevision(out?.updated)) throw new Error(ODD_ANSWER);
      return out.updated;
    };
    let pushing = false;
    let pushed = false;
    try {
      hookSets();
      const got = await o.get(have && revision !== 0 && lastPulled !== undefined ? revision : undefined);
      live();
      if (!got.ok) throw new Error(text(got.out?.error));
      const out = got.out;
      const updated = updatedOf(out);
      const same = out.same === true;
      const present = out.data !== undefined && out.data !== null;
      if (!same) {
        if (!present) lastPulled = null;
        else await merge(out.data);
        live();
      }
      revision = updated;
      let holds = same || present;
      if (!pull || dirty || !holds) {
        let conflicts = 0;
        for (let i = 0; i < d.tries; i++) {
          dirty = false;
          pushing = true;
          const { data, text: json } = await built();
          live();
          if (json === lastText && holds) break;
          const put = await o.put(data, revision);
          live();
          if (put.status === 409) {
            conflicts += 1;
            const newer = updatedOf(put.out);
            if (put.out.data !== undefined && put.out.data !== null) {
              await merge(put.out.data);
              live();
              holds = true;
            }
            revision = newer;
            continue;
          }
          if (!put.ok) throw new Error(text(put.out?.error));
          revision = updatedOf(put.out);
          lastText = json;
          lastPush = mono();
          pushed = true;
          break;
        }
        pushing = false;
        if (conflicts >= d.tries) dirty = true;
      }
      store.set('cloudBase', String(revision));
      fresh = false;
      lastSync = now();
      problem = '';
      if (pushed) {
        for (const fn of pushedFns) { try { fn(revision); } catch { /* the listener's own trouble */ } }
      }
      return true;
    } catch (e) {
      if (e === STALE) return STALE;
      if (pushing) dirty = true;
      problem = o.offline?.() ? 'offline' : text(e?.message) || `Couldn't reach ${o.host ?? ''}`;
      return false;
    }
  }

  async function sync({ have = false, pull = false } = {}) {
    try { await o.sendLink?.(); } catch { /* sent again next pass */ }
    if (!o.token() || !allowed()) return false;
    if (running) return running;
    const gen = generation;
    const p = pass({ have, pull }, gen).then((ok) => {
      if (running === p) running = null;
      if (ok === STALE) return false;
      status();
      if (ok && dirty) changed();
      return ok;
    });
    running = p;
    return p;
  }

  function changed() {
    if (!o.token() || depth > 0) return;
    dirty = true;
    if (timer !== null) return;
    const wait = Math.max(d.pushMin, d.pushGap - (mono() - lastPush));
    timer = timers.setTimeout(() => {
      timer = null;
      sync({ have: true }).catch(() => {});
    }, wait);
  }

  function cancelTimer() {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  }

  /** The passes every 15 minutes (the first after `first` ms), while signed in. */
  function tick(first) {
    if (ticking !== null) timers.clearTimeout(ticking);
    ticking = timers.setTimeout(() => {
      ticking = null;
      tick(d.every);
      sync({ have: true }).catch(() => {});
    }, first);
  }

  function stopTicking() {
    if (ticking !== null) timers.clearTimeout(ticking);
    ticking = null;
  }

  function look() {
    if (!o.token() || mono() - lastLook < d.lookGap) return Promise.resolve(false);
    lastLook = mono();
    return sync({ have: true, pull: true });
  }

  function again() {
    return running ? running.then(() => sync()) : sync();
  }

  function heard(n) {
    if (!isRevision(n) || n <= revision) return;
    if (running) { running.then(() => heard(n)); return; }
    sync({ have: true, pull: true }).catch(() => {});
  }

  /** Signed in anew: nothing of an earlier account's copy counts, and the first pull is fresh. */
  function reset() {
    generation += 1;
    running = null;
    cancelTimer();
    revision = 0;
    lastPulled = undefined;
    lastText = '';
  }

  // ---- triggers ----

  try { peers.memory?.onChange?.(() => changed()); } catch { /* a memory without notices */ }
  try { peers.cond?.onChange?.(() => changed()); } catch { /* as above */ }
  // The sets are made by later start steps, all in the same turn as this one.
  Promise.resolve().then(hookSets);
  if (o.token()) tick(d.first);
  o.win?.addEventListener?.('online', () => { look(); });
  o.doc?.addEventListener?.('visibilitychange', () => {
    if (o.doc.visibilityState !== 'hidden') { look(); return; }
    if (!dirty) return;
    cancelTimer();
    sync({ have: true }).catch(() => {});
  });

  return {
    sync,
    changed,
    look,
    again,
    heard,
    onPushed(fn) { if (typeof fn === 'function') pushedFns.push(fn); },
    /** Signed in anew (its caller runs a pass at once). */
    signedIn() { reset(); fresh = true; tick(d.every); },
    signedOut() { reset(); fresh = false; stopTicking(); },
    get revision() { return revision; },
    get lastSync() { return lastSync; },
    get problem() { return problem; },
    get dirty() { return dirty; },
  };
}

// ---- the bot window's side ----

/**
 * What a bot identity from elsewhere changes here: {bot, at} to switch to, or null. The bot must
 * be a known one other than the current; without `fresh` only an identity chosen later than this
 * device's (`botAt`) wins. A time ahead of now counts as now, so a made-up copy cannot hold off
 * every later choice.
 */
export function identityChoice(me, { current, botAt, fresh = false, now }) {
  if (!me || typeof me !== 'object' || !isBotKey(me.bot) || me.bot === current) return null;
  const at = Number.isFinite(me.at) && me.at > 0 ? me.at : 0;
  if (!fresh && !(at > botAt)) return null;
  return { bot: me.bot, at: at ? Math.min(at, now) : now };
}

/** The bot identity of this window: {bot, key (the relay key), at (store "botAt")}, and taking one. */
export function botIdentity(ctx) {
  const botAt = () => {
    const v = Number(ctx.store.get('botAt'));
    return Number.isFinite(v) && v > 0 ? v : 0;
  };
  return {
    get() {
      const bot = ctx.botKey?.();
      if (!isBotKey(bot)) return null;
      const key = ctx.friends?.key;
      return { bot, key: typeof key === 'string' && key ? key : null, at: botAt() };
    },
    /** Answers whether the bot switched. */
    adopt(me, fresh = false) {
      // A device just signed in speaks to friends as the account's bot.
      if (fresh && typeof me?.key === 'string' && me.key) ctx.friends?.useKey?.(me.key);
      const pick = identityChoice(me, { current: ctx.botKey?.(), botAt: botAt(), fresh, now: ctx.clock.now() });
      if (!pick || typeof ctx.switchBot !== 'function') return false;
      ctx.switchBot(pick.bot);
      if (ctx.botKey() !== pick.bot) return false;
      ctx.store.set('botAt', String(pick.at));
      return true;
    },
  };
}

/** The extra data sets of a bot window, as they are now. */
export function vaultSets(ctx) {
  return {
    calendar: ctx.calendar,
    selfies: ctx.selfies,
    room: ctx.room?.sync,
    album: ctx.room?.albumSync,
    safeKey: ctx.safe?.keyCopy,
    clayValues: ctx.clayValues,
  };
}

/**
 * The cloud copy's peers of a bot window (start step 6: memory and condition are there; the rest
 * are looked up when used). The main window's memories travel sealed by its note lock (step 9),
 * so its copy waits for the lock; a person's window has none and sends them plain.
 */
export function vaultPeers(ctx) {
  const locked = ctx.label === 'main' && !ctx.personWindow;
  return {
    memory: ctx.memory ?? null,
    cond: ctx.cond ?? null,
    me: botIdentity(ctx),
    notes: locked ? () => ctx.noteLock ?? null : undefined,
    extras: () => vaultSets(ctx),
  };
}

/** What the bot link tells the service of the bot's look. */
export function botAbout(ctx) {
  const look = ctx.cond?.look ?? {};
  return { kind: ctx.botKey(), name: look.name ?? ctx.bot?.name ?? '', body: look.body, trim: look.trim, two: look.two, finish: look.finish };
}

/** Start step 20: the account's listeners, and the bot link (the relay key, main window only). */
export function listenCloud(ctx) {
  const cloud = ctx.cloud;
  if (!cloud) return;
  cloud.onStatus(() => ctx.account?.redraw());
  // The look first: the key's setter sends at once, with it.
  Promise.resolve(cloud.linkAbout(() => botAbout(ctx))).catch(() => {});
  Promise.resolve(cloud.linkBot(() => ctx.friends?.key ?? null)).catch(() => {});
  ctx.talkSaved = () => {
    if (ctx.memory?.on && cloud.signedIn) cloud.changed();
  };
  if (!ctx.devices) return;
  cloud.onPushed((updated) => { Promise.resolve(ctx.friends?.self?.({ kind: 'vaultNew', updated })).catch(() => {}); });
  ctx.devices.take('vaultNew', (v) => cloud.heard(v?.updated));
}
