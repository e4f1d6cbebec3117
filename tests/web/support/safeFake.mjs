// A safe backend in memory for node tests: item files, part files and staged plain copies as byte
// arrays, the sealed key as a copy of its bytes, and a log of every call ([member, ...args]).
// `fail[member] = text | (args) => text|null` makes that member reject with the text.
// Reads give at most 1 MiB, as the native side does.
const MAX_READ = 1048576;

export function fakeSafeBackend({ clock } = {}) {
  const items = new Map();
  const parts = new Map();
  const out = new Map(); // path -> {bytes, changed, busy}
  const downloads = new Map();
  const calls = [];
  const fail = {};
  let sealedKey = null;
  let idle = 0;
  let seq = 0;
  const nowMs = () => clock?.now() ?? 0;

  // Files being written grow by doubling (a 30 MiB item is written 64 KiB at a time).
  const growing = () => ({ buf: new Uint8Array(0), length: 0 });
  const write = (g, at, bytes) => {
    const end = Math.max(g.length, at + bytes.length);
    if (end > g.buf.length) {
      const b = new Uint8Array(Math.max(end, g.buf.length * 2));
      b.set(g.buf.subarray(0, g.length));
      g.buf = b;
    }
    g.buf.set(bytes, at);
    g.length = end;
  };
  const grow = (u, at, bytes) => {
    const g = { buf: u, length: u.length };
    write(g, at, bytes);
    return g.buf.length === g.length ? g.buf : g.buf.slice(0, g.length);
  };
  const copy = (b) => new Uint8Array(b instanceof ArrayBuffer ? b : b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength));

  const members = {
    items: () => [...items].map(([id, b]) => ({ id, size: b.length })),
    read(id, at, len) {
      const b = items.get(id);
      if (!b) throw new Error('No such file or directory');
      return b.slice(at, at + Math.min(len, MAX_READ));
    },
    partOpen(id) { if (!parts.has(id)) parts.set(id, growing()); return parts.get(id).length; },
    partWrite(id, at, bytes) {
      if (!parts.has(id)) throw new Error('No such file or directory');
      write(parts.get(id), at, copy(bytes));
    },
    partCut(id, len) { const g = parts.get(id); g.buf = g.buf.slice(0, len); g.length = Math.min(g.length, len); },
    partDone(id) { const g = parts.get(id); items.set(id, g.buf.slice(0, g.length)); parts.delete(id); },
    patch(id, at, bytes) { items.set(id, grow(items.get(id), at, copy(bytes))); },
    remove(id) { items.delete(id); parts.delete(id); },
    outNew(name) {
      const path = `/stage/${++seq}/${name}`;
      const g = growing();
      out.set(path, { g, get bytes() { return g.buf.subarray(0, g.length); }, changed: nowMs(), busy: false });
      return path;
    },
    outWrite(path, at, bytes) {
      const f = out.get(path);
      if (!f) throw new Error('not ours');
      write(f.g, at, copy(bytes));
      f.changed = nowMs();
    },
    outRead(path, at, len) { return out.get(path).bytes.slice(at, at + Math.min(len, MAX_READ)); },
    outStat(path) {
      const f = out.get(path);
      if (!f) throw new Error('No such file or directory');
      return { size: f.bytes.length, changed: f.changed, busy: f.busy };
    },
    outLaunch() { return null; },
    outClear(path) { if (path === null) out.clear(); else out.delete(path); return null; },
    takeOut(path) {
      const name = path.split('/').pop();
      const to = `/Downloads/${name}`;
      downloads.set(to, out.get(path).bytes.slice());
      return to;
    },
    share: null,
    lockKind: () => 'plain',
    sealed: () => sealedKey !== null,
    seal(key) { sealedKey = copy(key); },
    unseal() { if (!sealedKey) throw new Error('no key here'); return sealedKey.slice(); },
    idle: () => idle,
  };

  const backend = {};
  for (const [name, fn] of Object.entries(members)) {
    if (typeof fn !== 'function') { backend[name] = fn; continue; }
    backend[name] = async (...args) => {
      calls.push([name, ...args]);
      const f = fail[name];
      const text = typeof f === 'function' ? f(...args) : f;
      if (text) throw new Error(text);
      return fn(...args);
    };
  }
  return {
    backend, items, parts, out, downloads, calls, fail,
    get sealedKey() { return sealedKey; },
    setIdle(s) { idle = s; },
    named: (name) => calls.filter((c) => c[0] === name).map((c) => c.slice(1)),
  };
}
