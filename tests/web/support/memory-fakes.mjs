// The memory client on fakes: a fixed clock, the settings store in memory and, for the desktop
// path, the memory_* commands over an array (the real store has its own native tests).
import { fakeClock, memoryStorage, seededRandom } from './fakes.mjs';
import { createRawStore, createStore } from '../../../web/js/page/store.js';
import { createMemory } from '../../../web/js/memory/client.js';

const at = (y, m, d, h = 10) => new Date(y, m - 1, d, h).getTime();

/** The memory_* commands over an array, enough for the client (the real store has its own tests). */
export function nativeFake({ failAll = 0 } = {}) {
  const rows = [];
  const meta = { summary: '', on: '1', health: '0', vecModel: '' };
  let seq = 0;
  const calls = [];
  const answers = {
    memory_all: () => {
      if (failAll > 0) { failAll--; throw new Error('disk I/O error'); }
      return { items: rows.map((r) => ({ ...r, vec: r.vec ?? null })).sort((a, b) => b.at - a.at), summary: meta.summary, on: meta.on !== '0', health: meta.health === '1', vecModel: meta.vecModel };
    },
    memory_add: (a) => {
      if (fake.failAdd) throw new Error('disk full');
      const old = a.key ? rows.find((r) => r.key === a.key) : null;
      if (old) { Object.assign(old, { text: a.text, at: a.at, tags: a.tags, imp: a.imp, pin: old.pin || a.pin, meta: a.meta, vec: null }); return old.id; }
      rows.push({ id: ++seq, kind: a.kind, key: a.key, text: a.text, at: a.at, used: 0, tags: a.tags, imp: a.imp, pin: a.pin, meta: a.meta, vec: null });
      return seq;
    },
    memory_update: (a) => { const r = rows.find((x) => x.id === a.id); if (r) Object.assign(r, { text: a.text, tags: a.tags, at: a.at, imp: a.imp, pin: a.pin, meta: a.meta }); return null; },
    memory_forget: (a) => { const i = rows.findIndex((x) => x.id === a.id); if (i >= 0) rows.splice(i, 1); return null; },
    memory_forget_all: () => { rows.length = 0; meta.summary = ''; return null; },
    memory_set: (a) => { meta[a.k] = a.v; return null; },
    memory_used: () => null,
    memory_vecs: (a) => {
      if (a.model !== meta.vecModel) { for (const r of rows) r.vec = null; meta.vecModel = a.model; }
      for (const [id, v] of a.items) { const r = rows.find((x) => x.id === id); if (r) r.vec = v; }
      return null;
    },
  };
  // `fault`: every command fails with this text (the native side's words); `hold`: none answers.
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    if (fake.hold) return new Promise(() => {});
    if (fake.fault) throw fake.fault;
    return answers[cmd](args);
  };
  const fake = { invoke, rows, meta, calls, failAdd: false, fault: null, hold: false };
  return fake;
}

export function makeMemory({ start = at(2026, 2, 20), brain = null, initial = {}, desktop = null, onTrouble } = {}) {
  const { clock, timers } = fakeClock(start);
  const storage = memoryStorage(initial);
  const store = createStore(createRawStore(storage), 'quorins.');
  let cur = brain;
  const talk = { log: [], get() { return this.log.slice(-40); }, merge(l) { this.log.push(...l); } };
  const mem = createMemory({
    invoke: desktop?.invoke, isDesktop: !!desktop, store, getBrain: () => cur, talk, clock, timers, random: seededRandom(3), onTrouble,
  });
  return { mem, clock, timers, store, storage, talk, setBrain: (b) => { cur = b; } };
}

