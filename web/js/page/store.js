// The settings store: the web view's local storage, one storage shared by every window of the
// app. Every failure reads as absent; `set` loses a failed write quietly, `put` raises it.

export const MAIN_PREFIX = 'quorins.';

/** The window's person ("p2"/"p3" exactly), else null for the main window. */
export function personOf(label) {
  return label === 'p2' || label === 'p3' ? label : null;
}

export function prefixOf(person) {
  return person ? `${MAIN_PREFIX}${person}.` : MAIN_PREFIX;
}

export function createRawStore(storage) {
  return {
    get(key) {
      try { const v = storage.getItem(key); return v === undefined ? null : v; } catch { return null; }
    },
    set(key, value) {
      try { storage.setItem(key, String(value)); } catch { /* full or unavailable: lost */ }
    },
    remove(key) {
      try { storage.removeItem(key); } catch { /* nothing to do */ }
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
    put(key, value) { storage.setItem(key, String(value)); },
  };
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

const PEOPLE_KEY = 'quorins.people';

/** The people list: labels of the extra people on this computer, only "p2"/"p3", each once. */
export function createPeople(rawStore) {
  return {
    list() {
      let v;
      try { v = JSON.parse(rawStore.get(PEOPLE_KEY)); } catch { return []; }
      if (!Array.isArray(v)) return [];
      const out = [];
      for (const p of v) if ((p === 'p2' || p === 'p3') && !out.includes(p)) out.push(p);
      return out;
    },
    save(list) { rawStore.set(PEOPLE_KEY, JSON.stringify(list)); },
    get(person, key) { return rawStore.get(prefixOf(personOf(person)) + key); },
  };
}
