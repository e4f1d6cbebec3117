// The settings store: the web view's local storage, one storage shared by every window of the
// app. Every failure reads as absent; `set` loses a failed write (the first one is told to
// `whenFull`'s listener), `put` raises it.
//
// The settings whose loss hurts ("adult", "agents" and "ontop" of each window, and the people
// list) are also handed to `keep`, with
// the time of the write, which is stored next to the value under "<key>.at": web storage reaches
// the disk on its own schedule, so the native side keeps a copy through an fsync, and at start
// `mergeKept` takes whichever copy is newer.

export const MAIN_PREFIX = 'quorins.';
const PEOPLE_KEY = 'quorins.people';

/** The window's person ("p2"/"p3" exactly), else null for the main window. */
export function personOf(label) {
  return label === 'p2' || label === 'p3' ? label : null;
}

export function prefixOf(person) {
  return person ? `${MAIN_PREFIX}${person}.` : MAIN_PREFIX;
}

const KEPT_KEY = /^quorins\.(?:p[23]\.)?(?:adult|agents|ontop)$/;
export const isKeptKey = (key) => key === PEOPLE_KEY || KEPT_KEY.test(key);
const stampOf = (key) => `${key}.at`;

/**
 * opts: `keep(key, value or null, at)` hands a kept setting to the native side (absent outside the
 * app); `clock` stamps it.
 */
export function createRawStore(storage, opts = {}) {
  const keep = typeof opts.keep === 'function' ? opts.keep : null;
  let full = null; // the first failed write, until someone is told
  let onFull = null;
  let told = false;
  function failed(e) {
    if (told || full) return;
    full = e;
    tell();
  }
  function tell() {
    if (told || !full || !onFull) return;
    told = true;
    try { onFull(full); } catch { /* the listener's own trouble */ }
  }
  function kept(key, value) {
    if (!keep || !isKeptKey(key)) return;
    const at = opts.clock?.now?.() ?? 0;
    // A removed setting keeps no stamp, so a removed person leaves no key behind.
    try {
      if (value === null) storage.removeItem(stampOf(key)); else storage.setItem(stampOf(key), String(at));
    } catch (e) { failed(e); }
    try { Promise.resolve(keep(key, value, at)).catch(() => {}); } catch { /* local storage still has it */ }
  }
  return {
    get(key) {
      try { const v = storage.getItem(key); return v === undefined ? null : v; } catch { return null; }
    },
    set(key, value) {
      try { storage.setItem(key, String(value)); } catch (e) { failed(e); }
      kept(key, String(value));
    },
    remove(key) {
      try { storage.removeItem(key); } catch { /* nothing to do */ }
      kept(key, null);
    },
    /** Every key that begins with `prefix` (only ever a person's prefix for removal). */
    keys(prefix) {
      const out = [];
      try {
        for (let i = 0; i < storage.length; i++) {
          const k = storage.key(i);
          if (k !== null && k.startsWith(prefix)) out.push(k);
        }
      } catch { /* unreadable: none */ }
      return out;
    },
    put(key, value) {
      storage.setItem(key, String(value));
      kept(key, String(value));
    },
    /** `fn(error)` is called once, at the first write the storage refuses (full or broken). */
    whenFull(fn) {
      onFull = fn;
      tell();
    },
  };
}

/**
 * Takes the native side's copies (`kept`: {key: {v: text or null, at}}) where they are newer than
 * what local storage has, and hands back to `keep` the kept settings local storage has newer (a
 * native write that failed). Only kept keys are touched.
 */
export function mergeKept(storage, kept, keep = null, prefix = MAIN_PREFIX) {
  // Only this window's own settings (and, in the main window, the list) are handed back.
  const mine = (key) => (prefix === MAIN_PREFIX ? key === PEOPLE_KEY || !/^quorins\.p[23]\./.test(key) : key.startsWith(prefix));
  const hand = (key, value, at) => {
    if (!keep || !mine(key)) return;
    try { Promise.resolve(keep(key, value, at)).catch(() => {}); } catch { /* tried at the next start */ }
  };
  const entries = kept && typeof kept === 'object' && !Array.isArray(kept) ? Object.entries(kept) : [];
  const stampIn = (key) => {
    try { return Number(storage.getItem(stampOf(key))) || 0; } catch { return 0; }
  };
  const seen = new Set();
  for (const [key, e] of entries) {
    if (!isKeptKey(key) || !e || typeof e !== 'object') continue;
    const at = Number(e.at);
    if (!Number.isFinite(at) || (typeof e.v !== 'string' && e.v !== null)) continue;
    seen.add(key);
    const here = stampIn(key);
    try {
      if (at > here) {
        if (e.v === null) {
          storage.removeItem(key);
          storage.removeItem(stampOf(key));
        } else {
          storage.setItem(key, e.v);
          storage.setItem(stampOf(key), String(at));
        }
      } else if (here > at) {
        hand(key, storage.getItem(key), here);
      }
    } catch { /* storage unusable: the page reads what it can */ }
  }
  if (!keep) return;
  // Stamped here but never reached the native side.
  try {
    for (let i = 0; i < storage.length; i++) {
      const k = storage.key(i);
      if (!k?.endsWith('.at')) continue;
      const key = k.slice(0, -3);
      if (isKeptKey(key) && !seen.has(key)) hand(key, storage.getItem(key), stampIn(key));
    }
  } catch { /* unreadable: nothing to hand back */ }
}

export function createStore(rawStore, prefix) {
  return {
    prefix,
    get: (key) => rawStore.get(prefix + key),
    set: (key, value) => rawStore.set(prefix + key, value),
    put: (key, value) => rawStore.put(prefix + key, value),
    remove: (key) => rawStore.remove(prefix + key),
  };
}

/**
 * The people list: labels of the extra people on this computer, only "p2"/"p3", each once.
 * `readable()` is false when the stored value is missing or not a list; `hasKeys(label)` tells
 * whether any setting of that person is stored, listed or not.
 */
export function createPeople(rawStore) {
  const parsed = () => {
    try { const v = JSON.parse(rawStore.get(PEOPLE_KEY)); return Array.isArray(v) ? v : null; } catch { return null; }
  };
  return {
    list() {
      const out = [];
      for (const p of parsed() ?? []) if ((p === 'p2' || p === 'p3') && !out.includes(p)) out.push(p);
      return out;
    },
    readable: () => parsed() !== null,
    save(list) { rawStore.set(PEOPLE_KEY, JSON.stringify(list)); },
    get(person, key) { return rawStore.get(prefixOf(personOf(person)) + key); },
    hasKeys: (person) => !!personOf(person) && rawStore.keys(prefixOf(person)).length > 0,
  };
}
