// The page's one gateway to the person's memory: a copy of every item in the page, written
// through the native memory_* commands (or, without the native side, kept in the settings store
// under "memory"), the embedding vectors of the items, recall for the chat turn, and the
// bookkeeping that lets two copies be merged without bringing back what the person forgot.
//
// createMemory(opts) → the client. opts: {invoke, isDesktop, store, getBrain, talk, clock,
// timers, random}. What gets noted and condensed lives in notes.js, the daily tidy in tidy.js;
// both work on the same internals (`core` below) and their members join the client.
import { cutChars, parseJson } from '../page/helpers.js';
import {
  addDays, allowed, eventDay, importanceOf, localDay, matches, painful, shortDate, topicOf, wordSet,
} from './filters.js';
import { addNoteMembers } from './notes.js';
import { addTidyMembers } from './tidy.js';

export { eventDay, shortDate };

const DAY = 86400e3;
const KINDS = new Set(['fact', 'event', 'moment', 'chat']);
const DATE = /^\d{4}-\d{2}-\d{2}$/;
export const FORGOT_DAYS = 90;
export const KEEP_FACTS = 400;
export const KEEP_CHATS = 200;
export const QUERY_MS = 350;
export const EMBED_BATCH = 32;
export const RETRY_LOAD_MS = 5000;
export const RETRY_MAX_MS = 5 * 60000;
export const RECALL_WAIT_MS = 1000;
const NOT_LOADED = 'The memory is not loaded yet.';
const MEDIUM = { recall: 8, known: 20 };

export const ABOUT_HEAD = 'About them (what they told you; use it naturally when it fits, never list it back, and never add to it):';
export const CHATS_HEAD = 'Your last conversations with them, newest first (true; this is all you remember of them, so never invent more):';
export const HEALTH_LINE = 'They turned on health and faith notes: you may kindly follow up on health, fitness goals or faith they shared, and cheer them on. Never diagnose or suggest treatment; for anything medical, a professional can help.';
const PAST = /\b(?:yesterday|last (?:time|night|week)|the other day|earlier|this morning|we (?:talked|spoke|chatted|said)|did (?:we|i) (?:talk|say|tell)|remember when|what did (?:we|i|you)|talk(?:ed)? about|previous|before)\b/i;

// ---- a memory file in trouble ----

/**
 * What a memory command's failure says about the file: "locked" (another program holds it),
 * "damaged" (not a database, or malformed), "full" (the disk), "readonly" (the folder or file),
 * "unreachable" (it cannot be opened: a folder in its place, no rights), or null for any other
 * failure. The native side answers with SQLite's and the system's own words.
 */
export function troubleOf(err) {
  const t = String(err?.message ?? err ?? '');
  if (/database (?:table )?is locked|database is busy/i.test(t)) return 'locked';
  if (/malformed|not a database|file is encrypted/i.test(t)) return 'damaged';
  if (/database or disk is full|no space left/i.test(t)) return 'full';
  if (/readonly|read-only/i.test(t)) return 'readonly';
  if (/unable to open database|disk i\/o error|permission denied|not a directory|is a directory|file exists/i.test(t)) return 'unreachable';
  return null;
}

/** What the person is told, once, about each kind of trouble; and the event log's words. */
export const TROUBLE = Object.freeze({
  locked: {
    say: "Another program is holding my memory file, so I can't note new things right now. Your old memories are safe.",
    event: 'Another program held the memory file; nothing new could be noted.',
  },
  damaged: {
    say: "My memory file looks damaged, so I can't read it or note new things. I'm leaving it just as it is, so your old memories are safe there.",
    event: 'The memory file could not be read; it was left as it is.',
  },
  full: {
    say: "The disk is full, so I can't note new things right now. Your old memories are safe.",
    event: 'The disk was full; nothing new could be noted.',
  },
  readonly: {
    say: "My memory folder is read-only, so I can't note new things right now. Your old memories are safe.",
    event: 'The memory folder was read-only; nothing new could be noted.',
  },
  unreachable: {
    say: "I can't open my memory file, so I can't note new things right now. Your old memories are safe.",
    event: 'The memory file could not be opened; it was left as it is.',
  },
});

// ---- items ----

/** Meta with only the known keys, each only in its form. */
export function cleanMeta(m) {
  const src = m && typeof m === 'object' && !Array.isArray(m) ? m : {};
  const out = {};
  if (typeof src.said === 'number' && Number.isFinite(src.said)) out.said = src.said;
  if (src.src === 'chat' || src.src === 'told' || src.src === 'app') out.src = src.src;
  if (typeof src.until === 'string' && DATE.test(src.until)) out.until = src.until;
  if (src.sens === 'health' || src.sens === 'faith') out.sens = src.sens;
  if (src.hide === true) out.hide = true;
  if (src.jar === true) out.jar = true;
  return out;
}

/** A stored meta (JSON text or object) as a clean object. */
export function readMeta(meta) {
  if (meta && typeof meta === 'object') return cleanMeta(meta);
  if (typeof meta !== 'string' || !meta) return {};
  return cleanMeta(parseJson(meta, null));
}

const finiteOr = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

export function makeItem(r, id) {
  return {
    id,
    kind: KINDS.has(r?.kind) ? r.kind : 'fact',
    key: typeof r?.key === 'string' ? r.key : null,
    text: String(r?.text ?? ''),
    at: finiteOr(r?.at, 0),
    used: finiteOr(r?.used, 0),
    tags: typeof r?.tags === 'string' ? r.tags : '',
    imp: typeof r?.imp === 'number' && Number.isFinite(r.imp) && r.imp !== 0 ? r.imp : 2,
    pin: r?.pin === true,
    meta: readMeta(r?.meta),
  };
}

/** "k:" + key for a keyed item, else "t:" + its text in lower case. */
export const identity = (it) => (it.key ? `k:${it.key}` : `t:${String(it.text).toLowerCase()}`);

/** A vector as Float32Array, or null when it is not a list of finite numbers. */
export function toVec(v) {
  if (!v || typeof v.length !== 'number' || v.length === 0) return null;
  const out = new Float32Array(v.length);
  for (let i = 0; i < v.length; i++) {
    const x = v[i];
    if (typeof x !== 'number' || !Number.isFinite(x)) return null;
    out[i] = x;
  }
  return out;
}

export function dot(a, b) {
  let s = 0;
  for (let i = 0; i < a.length; i++) s += a[i] * b[i];
  return s;
}

const ageDays = (at, now) => Math.floor((now - at) / DAY);
export function ageText(at, now) {
  const ms = now - at;
  if (ms < DAY) return 'today';
  if (ms < 2 * DAY) return 'yesterday';
  return `${Math.floor(ms / DAY)} days ago`;
}
const partOfDay = (ms) => { const h = new Date(ms).getHours(); return h < 12 ? 'morning' : h < 17 ? 'afternoon' : 'evening'; };

// Word sets are asked for again and again (every recall ranks every item): kept per text.
const wordCache = new Map();
function words(text) {
  const s = String(text ?? '');
  let w = wordCache.get(s);
  if (!w) {
    if (wordCache.size > 20000) wordCache.clear();
    w = wordSet(s);
    wordCache.set(s, w);
  }
  return w;
}

/**
 * Items ranked against a query: words of text (×1.5) and tags, and the vector part when the
 * vectors spread enough to tell anything; then age, use, importance and pin. Only items scoring
 * 1 or more, best first.
 */
export function rankItems(query, qvec, pool, vecs, now) {
  const qw = words(query);
  // The vector part: each item's dot product (NaN without a vector of the query's length).
  let dots = null;
  let median = 0;
  let span = 0;
  if (qvec) {
    dots = new Float64Array(pool.length).fill(NaN);
    let n = 0;
    for (let i = 0; i < pool.length; i++) {
      const v = vecs.get(pool[i].id);
      if (v && v.length === qvec.length) { dots[i] = dot(v, qvec); n++; }
    }
    if (n) {
      const sorted = dots.filter((d) => !Number.isNaN(d)).sort();
      median = sorted[Math.floor(sorted.length / 2)];
      span = sorted[sorted.length - 1] - median;
    }
    if (!(span > 0.04)) dots = null;
  }
  const out = [];
  for (let i = 0; i < pool.length; i++) {
    const it = pool[i];
    const d = dots ? dots[i] : NaN;
    const vs = Number.isNaN(d) ? 0 : Math.max(0, (d - median) / span);
    let score = 1.5 * matches(qw, words(it.text)) + matches(qw, words(it.tags)) + 3 * vs;
    if (!(score > 0)) continue;
    score += 0.3 * Math.exp(-(now - it.at) / DAY / 30) + 0.15 * Math.log2(1 + (it.used || 0))
      + 0.15 * ((it.imp ?? 2) - 2) + (it.pin ? 0.3 : 0);
    if (score >= 1) out.push({ it, score });
  }
  out.sort((a, b) => b.score - a.score || b.it.at - a.it.at);
  return out.map((r) => r.it);
}

// ---- the client ----

export function createMemory(opts) {
  const { store, getBrain = () => null, talk = null, clock, timers } = opts;
  const isDesktop = !!opts.isDesktop;
  const random = opts.random ?? (() => 0.5);
  const now = () => clock.now();
  const mono = () => clock.mono();
  const onTrouble = typeof opts.onTrouble === 'function' ? opts.onTrouble : () => {};

  // A file in trouble rests: its commands fail at once until the wait is over, and each new
  // failure doubles the wait (up to RETRY_MAX_MS), so a locked or broken file is not asked again
  // and again. Each kind of trouble is told once per page.
  const fileState = { kind: null, error: null, until: -Infinity, fails: 0, told: new Set() };
  const nextWait = () => Math.min(RETRY_MAX_MS, RETRY_LOAD_MS * 2 ** Math.min(fileState.fails, 20));
  function troubled(kind, e) {
    if (mono() < fileState.until) return;
    fileState.until = mono() + nextWait();
    fileState.fails += 1;
    fileState.kind = kind;
    fileState.error = e;
    if (fileState.told.has(kind)) return;
    fileState.told.add(kind);
    try { onTrouble(kind, TROUBLE[kind]); } catch (err) { console.error(err); }
  }
  async function invoke(cmd, args) {
    // Nothing is written to a file that could not be read: a broken one stays as it is.
    if (cmd !== 'memory_all' && !core.loaded) throw new Error(NOT_LOADED);
    if (fileState.kind && mono() < fileState.until) throw fileState.error;
    try {
      const v = await opts.invoke(cmd, args);
      fileState.kind = null;
      fileState.fails = 0;
      fileState.until = -Infinity;
      return v;
    } catch (e) {
      const kind = troubleOf(e);
      if (kind) troubled(kind, e);
      throw e;
    }
  }

  const core = {
    items: [], summary: '', on: true, health: false,
    vecs: new Map(), vecModel: '',
    changeCb: null, loaded: false, vecsLoaded: false,
    isDesktop, store, invoke, getBrain, clock, timers, now,
  };

  const readList = (key) => { const v = parseJson(store.get(key), []); return Array.isArray(v) ? v : []; };
  const readNum = (key) => { const n = Number(store.get(key)); return Number.isFinite(n) ? n : 0; };

  function readForgot() {
    return readList('memForgot').filter((e) => e && typeof e.k === 'string' && typeof e.at === 'number' && Number.isFinite(e.at));
  }
  function saveForgot(list) {
    const cut = now() - FORGOT_DAYS * DAY;
    const kept = list.filter((e) => e.at >= cut);
    store.set('memForgot', JSON.stringify(kept));
    return kept;
  }
  function noteForgot(it) {
    const list = readForgot().filter((e) => e.k !== identity(it));
    list.push({ k: identity(it), at: now() });
    saveForgot(list);
  }
  const changed = () => { try { core.changeCb?.(); } catch (e) { console.error(e); } };
  core.changed = changed;

  // ---- load and save ----

  async function loadDesktop(withVecs) {
    const ans = await invoke('memory_all', { withVecs });
    const list = Array.isArray(ans?.items) ? ans.items : [];
    core.summary = typeof ans?.summary === 'string' ? ans.summary : '';
    core.on = ans?.on !== false;
    core.health = typeof ans?.health === 'boolean' ? ans.health : store.get('memHealth') === 'on';
    const items = list.filter((r) => r && Number.isSafeInteger(r.id)).map((r) => makeItem(r, r.id));
    if (withVecs) {
      core.vecModel = typeof ans?.vecModel === 'string' ? ans.vecModel : '';
      core.vecs.clear();
      for (const r of list) {
        const v = r && Number.isSafeInteger(r.id) ? toVec(r.vec) : null;
        if (v) core.vecs.set(r.id, v);
      }
      core.vecsLoaded = true;
    }
    const ids = new Set(items.map((i) => i.id));
    for (const id of [...core.vecs.keys()]) if (!ids.has(id)) core.vecs.delete(id);
    core.items = items;
  }

  function loadLocal() {
    const v = parseJson(store.get('memory'), null);
    const d = v && typeof v === 'object' ? v : {};
    const list = Array.isArray(d.items) ? d.items : [];
    core.items = list.filter((r) => r && typeof r === 'object' && typeof r.text === 'string')
      .map((r) => makeItem(r, typeof r.id === 'number' && Number.isFinite(r.id) ? r.id : finiteOr(r.at, 0) + random()));
    core.summary = typeof d.summary === 'string' ? d.summary : '';
    core.on = d.on !== false;
    core.health = d.health === true;
    core.vecsLoaded = true;
  }

  async function load(withVecs = !core.vecsLoaded) {
    if (isDesktop) await loadDesktop(withVecs);
    else loadLocal();
    core.loaded = true;
  }
  core.load = load;

  function prune() {
    const keep = core.items.filter((it) => it.kind === 'moment' || it.kind === 'chat' || it.pin || String(it.key ?? '').startsWith('first-'));
    const rest = core.items.filter((it) => !keep.includes(it))
      .sort((a, b) => (b.imp ?? 2) - (a.imp ?? 2) || (b.used ?? 0) - (a.used ?? 0) || b.at - a.at);
    const drop = new Set(rest.slice(KEEP_FACTS));
    if (drop.size) core.items = core.items.filter((it) => !drop.has(it));
  }

  function localSave() {
    prune();
    store.set('memory', JSON.stringify({ items: core.items, summary: core.summary, on: core.on, health: core.health }));
  }
  core.localSave = localSave;

  // The first load (with vectors). A failed one settles `ready` all the same and is tried again
  // later, each time after twice the wait (5 s, 10 s, … up to 5 minutes), by a timer or by a call
  // that waits for it once that time has come; so an empty copy does not stand in for the real
  // one for long, and a file that cannot be read is not asked at every chat line.
  let loading = null;
  let loadFails = 0;
  let retryAt = -Infinity;
  let retryTimer = null;
  function firstLoad() {
    if (core.loaded) return Promise.resolve();
    if (!loading) {
      if (retryTimer !== null) { timers.clearTimeout(retryTimer); retryTimer = null; }
      loading = load(true).then(() => { loadFails = 0; }, (e) => {
        console.error('memory: load failed', e);
        if (core.loaded) return;
        const wait = Math.max(Math.min(RETRY_MAX_MS, RETRY_LOAD_MS * 2 ** Math.min(loadFails, 20)), fileState.until - mono());
        loadFails += 1;
        retryAt = mono() + wait;
        retryTimer = timers.setTimeout(() => { retryTimer = null; firstLoad().catch(() => {}); }, wait);
      }).finally(() => { loading = null; });
    }
    return loading;
  }
  const ready = firstLoad();
  /** Waits for the first load, trying it again when it failed and its next try is due. */
  const whenReady = () => ready.then(() => (core.loaded || (mono() < retryAt && !loading) ? undefined : firstLoad()));
  core.whenReady = whenReady;

  // ---- writes ----

  /** Adds an item; the new id, or null when nothing was added. `force` adds while paused. */
  async function add(kind, text, key = null, time = now(), quiet = false, o = {}) {
    const meta = cleanMeta({ said: time, ...(o.meta ?? {}) });
    if (!meta.sens && meta.src !== 'app') {
      const t = topicOf(text);
      if (t) meta.sens = t;
    }
    if ((!core.on && !o.force) || !allowed(text, core.health, meta.sens ?? '')) return null;
    const tags = o.tags || '';
    const imp = Math.min(5, Math.max(1, Math.round(o.imp ?? importanceOf(text, kind)))) || 2;
    let pin = !!o.pin;
    if (key) {
      const old = core.items.find((i) => i.key === key);
      if (old) {
        if (old.meta.hide) meta.hide = true;
        pin = pin || old.pin;
      }
    }
    let id;
    if (isDesktop) {
      id = await invoke('memory_add', { kind, key: key ?? null, text, at: time, tags, imp, pin, meta: JSON.stringify(meta) });
      core.vecs.delete(id);
      await load(false);
    } else {
      id = time + random();
      if (key) core.items = core.items.filter((i) => i.key !== key);
      core.items.unshift(makeItem({ kind, key, text: cutChars(text, 200), at: time, tags: cutChars(tags, 200), imp, pin, meta }, id));
      localSave();
    }
    if (!quiet) changed();
    return id ?? null;
  }
  core.add = add;

  async function update(item, text, tags, o = {}) {
    const meta = cleanMeta({ ...item.meta, ...(o.meta ?? {}) });
    if (!allowed(text, core.health, meta.sens ?? '')) return false;
    const isNew = String(text).toLowerCase() !== String(item.text).toLowerCase();
    if (isNew && !item.key) noteForgot(item);
    const at = isNew ? now() : item.at;
    const imp = o.imp ?? item.imp;
    const pin = o.pin ?? item.pin;
    if (isNew) core.vecs.delete(item.id);
    if (isDesktop) {
      await invoke('memory_update', { id: item.id, text, tags: tags ?? '', at, imp, pin, meta: JSON.stringify(meta) });
      await load(false);
    } else {
      const it = core.items.find((i) => i.id === item.id);
      if (it) Object.assign(it, { text: cutChars(text, 200), tags: cutChars(tags ?? '', 200), at, imp, pin, meta });
      localSave();
    }
    changed();
    return true;
  }
  core.update = update;

  /** Sentences that pass the allowed-text rule, at most 1200 characters. */
  const cleanSummary = (text) => cutChars(String(text ?? '').trim().split(/(?<=[.!?])\s+/)
    .filter((s) => s && allowed(s, core.health)).join(' '), 1200);

  async function setSummary(text, time = now(), quiet = false) {
    const s = cleanSummary(text);
    if (isDesktop) await invoke('memory_set', { k: 'summary', v: s });
    core.summary = s;
    store.set('memSummaryAt', String(time));
    if (!isDesktop) localSave();
    if (!quiet) changed();
  }
  core.setSummary = setSummary;

  async function forget(id, quiet = false) {
    if (id === 'summary') return setSummary('', now(), quiet);
    const it = core.items.find((i) => i.id === id);
    if (!quiet && it) noteForgot(it);
    core.vecs.delete(id);
    if (isDesktop) {
      await invoke('memory_forget', { id });
      await load(false);
    } else {
      core.items = core.items.filter((i) => i.id !== id);
      localSave();
    }
    if (!quiet) changed();
    return undefined;
  }
  core.forget = forget;

  async function forgetAll() {
    core.dropPending?.();
    store.set('memCleared', String(now()));
    store.set('memSummaryAt', String(now()));
    core.vecs.clear();
    if (isDesktop) {
      await invoke('memory_forget_all', {});
      await load(false);
    } else {
      core.items = [];
      core.summary = '';
      localSave();
    }
    changed();
  }

  async function pin(id, on = true) {
    const it = core.items.find((i) => i.id === id);
    if (it) await update(it, it.text, it.tags, { pin: !!on });
  }

  async function hide(id, on = true) {
    const it = core.items.find((i) => i.id === id);
    if (it) await update(it, it.text, it.tags, { meta: { hide: on ? true : undefined } });
  }

  async function setOn(on) {
    core.on = !!on;
    if (!core.on) core.dropPending?.();
    if (isDesktop) await invoke('memory_set', { k: 'on', v: core.on ? '1' : '0' });
    else localSave();
  }

  const sensitive = () => core.items.filter((it) => it.meta.sens || (it.kind !== 'moment' && topicOf(it.text)));

  async function setHealth(on) {
    await whenReady();
    core.health = !!on;
    store.set('memHealth', core.health ? 'on' : 'off');
    store.set('memHealthYes', core.health ? new Date(now()).toISOString() : '');
    if (isDesktop) await Promise.resolve(invoke('memory_set', { k: 'health', v: core.health ? '1' : '0' })).catch(() => {});
    else localSave();
    if (core.health) return;
    for (const it of sensitive()) await forget(it.id);
    const sentences = core.summary.split(/(?<=[.!?])\s+/);
    if (core.summary && sentences.some((s) => topicOf(s))) await setSummary(core.summary);
  }

  // ---- vectors ----

  let embedJob = null;
  const textOf = (it) => (it.tags ? `${it.text} (${it.tags})` : it.text);

  function embedNotes() {
    if (embedJob) return embedJob;
    const brain = getBrain();
    const model = brain?.embedModel;
    if (!model || typeof brain.embed !== 'function') return null;
    if (model !== core.vecModel) { core.vecs.clear(); core.vecModel = ''; }
    embedJob = (async () => {
      await null; // the job is in place before anything below can end it
      try {
        for (let round = 0; round <= core.items.length / EMBED_BATCH + 1; round++) {
          const todo = core.items.filter((it) => !core.vecs.has(it.id)).slice(0, EMBED_BATCH);
          if (!todo.length) break;
          const out = await brain.embed(todo.map(textOf));
          if (!Array.isArray(out) || out.length !== todo.length) break;
          const pairs = [];
          todo.forEach((it, i) => {
            const v = toVec(out[i]);
            if (v) { core.vecs.set(it.id, v); pairs.push([it.id, Array.from(v)]); }
          });
          core.vecModel = model;
          if (!pairs.length) break;
          if (isDesktop) await invoke('memory_vecs', { model, items: pairs });
        }
      } catch { /* the next call starts again from the items still without a vector */ }
      finally { embedJob = null; }
    })();
    return embedJob;
  }
  core.embedNotes = embedNotes;

  /** The query vector of a text, or null (no embedder, no stored vectors, slow or failing). */
  async function queryVec(text) {
    const brain = getBrain();
    if (!brain?.embedModel || core.vecs.size === 0 || typeof brain.embed !== 'function') return null;
    let timer = null;
    const late = new Promise((resolve) => { timer = timers.setTimeout(() => resolve(null), QUERY_MS); });
    try {
      const out = await Promise.race([Promise.resolve().then(() => brain.embed([text])), late]);
      return Array.isArray(out) ? toVec(out[0]) : null;
    } catch {
      return null;
    } finally {
      timers.clearTimeout(timer);
    }
  }
  core.queryVec = queryVec;
  core.rank = (query, qvec, pool = core.items) => rankItems(query, qvec, pool, core.vecs, now());

  // ---- recall ----

  const tierOf = () => getBrain()?.tier ?? MEDIUM;
  core.tierOf = tierOf;

  function itemLine(it, t) {
    let s = `- ${it.text}`;
    if (it.kind === 'moment' || it.kind === 'chat') s += ` (${ageText(it.at, t)})`;
    const day = it.kind === 'event' ? eventDay(it) : null;
    if (day) s += ` (on ${day})`;
    return s;
  }

  async function recall(line) {
    // The chat turn waits for this: a load still under way gets a moment, not its whole time.
    let timer = null;
    await Promise.race([whenReady(), new Promise((resolve) => { timer = timers.setTimeout(resolve, RECALL_WAIT_MS); })]);
    timers.clearTimeout(timer);
    if (!core.on || (!core.items.length && !core.summary)) return '';
    embedNotes();
    const t = now();
    const tier = tierOf();
    const today = localDay(t);
    const byCore = (a, b) => (b.pin - a.pin) || (b.imp - a.imp) || ((b.used ?? 0) - (a.used ?? 0)) || (b.at - a.at);
    const coreFacts = core.items.filter((it) => it.kind === 'fact' && !painful(it)).sort(byCore)
      .slice(0, Math.max(2, Math.min(5, tier.recall - 2)));
    const qv = await queryVec(String(line ?? ''));
    let related = core.rank(String(line ?? ''), qv).filter((it) => !coreFacts.includes(it)).slice(0, tier.recall);
    const gists = core.items.filter((it) => it.kind === 'chat' && !painful(it)).sort((a, b) => b.at - a.at);
    const chats = gists.slice(0, PAST.test(String(line ?? '')) ? 8 : 3);
    const week = addDays(today, 7);
    const coming = core.items.filter((it) => {
      const d = it.kind === 'event' && !painful(it) ? eventDay(it) : null;
      return d && d > today && d <= week;
    }).sort((a, b) => (eventDay(a) < eventDay(b) ? -1 : eventDay(a) > eventDay(b) ? 1 : 0)).slice(0, 3);
    related = related.filter((it) => !chats.includes(it) && !coming.includes(it));

    const usedIds = [...coreFacts, ...related].map((it) => it.id);
    if (usedIds.length) {
      if (isDesktop) Promise.resolve(invoke('memory_used', { ids: usedIds })).catch(() => {});
      for (const it of [...coreFacts, ...related]) it.used = (it.used ?? 0) + 1;
    }

    const asked = readList('memAsked').filter((k) => typeof k === 'string');
    const back3 = addDays(today, -3);
    const follow = core.items.find((it) => {
      const d = it.kind === 'event' && !painful(it) ? eventDay(it) : null;
      return d && d <= today && d >= back3 && !asked.includes(it.key);
    }) ?? null;
    if (follow) {
      asked.push(follow.key);
      store.set('memAsked', JSON.stringify(asked.slice(-100)));
      related = related.filter((it) => it !== follow);
    }

    const out = [ABOUT_HEAD, ...coreFacts.map((it) => itemLine(it, t))];
    if (core.summary) out.push(`Past chats: ${core.summary}`);
    if (chats.length) {
      out.push(CHATS_HEAD);
      for (const c of chats) {
        let when = ageText(c.at, t);
        if (t - c.at > 6 * DAY) when += `, ${shortDate(c.at)}`;
        out.push(`- (${when}, ${partOfDay(c.at)}) ${c.text}`);
      }
    }
    if (coming.length) out.push(`Coming up for them: ${coming.map((it) => `${it.text} (on ${eventDay(it)})`).join('; ')}`);
    if (related.length) out.push('Related to what they just said:', ...related.map((it) => itemLine(it, t)));
    if (core.health) out.push(HEALTH_LINE);
    if (follow) {
      const d = eventDay(follow);
      if (d === today) out.push(`Happening today, so you could wish them luck or cheer them on once if it fits: ${follow.text}`);
      else {
        const ago = d === addDays(today, -1) ? 'yesterday' : 'a few days ago';
        out.push(`Something to follow up on, lightly and only if it fits: ${follow.text} (that was ${ago}). Ask how it went, and praise the effort they put in, not your help.`);
      }
    }
    return out.filter(Boolean).join('\n');
  }

  // ---- export and merge ----

  async function exportData(withTalk = false) {
    await whenReady();
    // Never a copy of an empty memory while the real one could not be read.
    if (!core.loaded) throw new Error(NOT_LOADED);
    const forgot = saveForgot(readForgot());
    const clearedAt = readNum('memCleared');
    const out = {};
    if (withTalk && core.on && talk?.get) {
      const list = talk.get();
      out.talk = (Array.isArray(list) ? list : []).filter((e) => finiteOr(e?.at, 0) > clearedAt);
    }
    Object.assign(out, {
      items: core.items.map((it) => ({
        kind: it.kind, key: it.key ?? null, text: it.text, at: it.at, tags: it.tags || '', imp: it.imp, pin: it.pin, meta: { ...it.meta },
      })),
      summary: core.summary,
      summaryAt: readNum('memSummaryAt'),
      forgot,
      clearedAt,
    });
    return out;
  }

  async function merge(data) {
    await whenReady();
    if (!data || typeof data !== 'object') return;
    const t = now();
    // A time later than now (a made-up file, a clock running ahead) counts as now.
    const time = (v) => Math.min(finiteOr(v, 0), t);
    const clearedAt = Math.max(readNum('memCleared'), time(data.clearedAt));
    const forgot = new Map();
    const theirs = Array.isArray(data.forgot) ? data.forgot : [];
    for (const e of [...readForgot(), ...theirs]) {
      if (!e || typeof e.k !== 'string' || typeof e.at !== 'number' || !Number.isFinite(e.at)) continue;
      const at = Math.min(e.at, t);
      if (!forgot.has(e.k) || forgot.get(e.k) < at) forgot.set(e.k, at);
    }
    const gone = (it) => it.at <= clearedAt || (forgot.has(identity(it)) && forgot.get(identity(it)) >= it.at);
    for (const it of [...core.items]) if (gone(it)) await forget(it.id, true);
    for (const r of Array.isArray(data.items) ? data.items : []) {
      if (!r || typeof r !== 'object' || typeof r.text !== 'string' || !r.text || typeof r.at !== 'number' || !Number.isFinite(r.at)) continue;
      const inc = {
        kind: r.kind === 'moment' || r.kind === 'event' || r.kind === 'chat' ? r.kind : 'fact',
        key: typeof r.key === 'string' && r.key ? cutChars(r.key, 200) : null,
        text: cutChars(r.text, 200),
        at: time(r.at),
      };
      if (gone(inc)) continue;
      const own = core.items.find((i) => identity(i) === identity(inc));
      if (own && (own.at >= inc.at || !inc.key)) continue;
      await add(inc.kind, inc.text, inc.key, inc.at, true, {
        tags: typeof r.tags === 'string' ? cutChars(r.tags, 200) : '',
        imp: typeof r.imp === 'number' && Number.isFinite(r.imp) && r.imp !== 0 ? r.imp : undefined,
        pin: r.pin === true,
        meta: readMeta(r.meta),
      });
    }
    if (core.on && Array.isArray(data.talk) && talk?.merge) {
      talk.merge(data.talk.filter((e) => e && typeof e === 'object' && finiteOr(e.at, 0) > clearedAt));
    }
    const theirAt = time(data.summaryAt);
    if (theirAt > readNum('memSummaryAt') && typeof data.summary === 'string') await setSummary(data.summary, theirAt, true);
    if (readNum('memSummaryAt') <= clearedAt && core.summary) await setSummary('', t, true);
    store.set('memCleared', String(clearedAt));
    saveForgot([...forgot].map(([k, at]) => ({ k, at })));
    embedNotes();
  }

  const momentFns = [];
  core.momentStored = (key, text) => {
    for (const fn of momentFns) { try { fn(key, text); } catch (e) { console.error('memory: a moment listener', e); } }
  };

  const client = {
    ready,
    get items() { return core.items; },
    get summary() { return core.summary; },
    get on() { return core.on; },
    get health() { return core.health; },
    get loaded() { return core.loaded; },
    /** The kind of trouble the file is in now ("locked", "damaged", …), or null. */
    get trouble() { return fileState.kind; },
    get vecs() { return core.vecs; },
    painful,
    eventDay,
    recall, forget, forgetAll, setOn, setHealth, sensitive, pin, hide, exportData, merge, embedNotes,
    rank: core.rank,
    onChange(cb) { core.changeCb = typeof cb === 'function' ? cb : null; },
    /** fn(key, text) hears each moment stored under a key the memory did not hold yet. */
    onMoment(fn) { if (typeof fn === 'function') momentFns.push(fn); },
  };
  core.client = client;
  addNoteMembers(core, client);
  addTidyMembers(core, client);
  return client;
}

/**
 * The bot window's memory: ctx.memory, over the native store inside the app and the settings
 * store outside it. Also isOn() and usedFeature(word) for the chat turn and the launcher.
 */
export function startMemory(ctx) {
  const mem = createMemory({
    invoke: ctx.invoke,
    isDesktop: ctx.inApp !== false && typeof ctx.invoke === 'function',
    store: ctx.store,
    getBrain: () => ctx.brain ?? null,
    talk: {
      get: () => (Array.isArray(ctx.talkLog) ? ctx.talkLog.slice(-40) : []),
      merge: (list) => ctx.mergeTalk?.(list),
    },
    clock: ctx.clock,
    timers: ctx.timers,
    random: ctx.random,
    onTrouble: (kind, words) => {
      try { ctx.noteEvent('memory', words.event, `memory-${kind}`); } catch { /* the log is best effort */ }
      const say = ctx.botSay ? (t, s) => ctx.botSay(t, s, { asked: true }) : ctx.say;
      say?.(words.say, 6);
    },
  });
  mem.isOn = () => mem.on;
  mem.usedFeature = (word) => ctx.habits?.used?.(String(word), ctx.clock.now());
  ctx.memory = mem;
  try {
    ctx.doc?.addEventListener?.('visibilitychange', () => { if (ctx.doc.visibilityState === 'hidden') mem.hidden(); });
  } catch { /* no document */ }
  return mem;
}
