// The live values of made room objects (what routines feed them and the room shows): one record
// under the store key "clayValues", {at, list: {object id: value}}. Every value is kept only as the
// value cleaning of objects/values.js gives it back, so an entry of the wrong shape is dropped on
// reading and never reaches a drawing.
//
// createObjectValues({store, now, lock}) answers {get, set, drop, ids, onChange, onArrive, exportData,
// mergeData}. `lock` (the device lock: pub, sealFor, openFrom) seals the cloud copy to this device.
import { parseJson } from '../page/helpers.js';
import { cleanValue } from '../objects/values.js';

export const VALUES_KEY = 'clayValues';
const ID = /^[A-Za-z0-9:_-]{2,48}$/;
const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const finite = (n) => typeof n === 'number' && Number.isFinite(n);

/** A values record from any stored value: unreadable or of the wrong shape reads as empty. */
export function readValues(raw) {
  const v = typeof raw === 'string' ? parseJson(raw, null) : raw;
  const out = { at: 0, list: {} };
  if (!isObj(v)) return out;
  out.at = finite(v.at) && v.at >= 0 ? v.at : 0;
  if (!isObj(v.list)) return out;
  for (const [id, value] of Object.entries(v.list)) {
    if (!ID.test(id) || !isObj(value)) continue;
    const clean = cleanValue(value);
    if (clean) out.list[id] = clean;
  }
  return out;
}

/** Two values records merged per object: the later change time wins, the local one on a tie. */
export function mergeValues(local, incoming) {
  const a = readValues(local);
  const b = readValues(incoming);
  let took = false;
  const list = { ...a.list };
  for (const [id, value] of Object.entries(b.list)) {
    if (list[id] && (list[id].m ?? 0) >= (value.m ?? 0)) continue;
    list[id] = value;
    took = true;
  }
  return { record: { at: Math.max(a.at, b.at), list }, took };
}

export function createObjectValues({ store, now, lock = null }) {
  const clock = now;
  const changed = new Set();
  const arrived = new Set();
  let sealed = null; // {at, box, pub} of the last export

  const read = () => readValues(store.get(VALUES_KEY));
  const write = (rec) => store.set(VALUES_KEY, JSON.stringify(rec));
  const tell = (set, ...args) => { for (const fn of set) { try { fn(...args); } catch { /* one listener's fault stays its own */ } } };

  const get = (id) => read().list[id] ?? null;

  /** Merges the fields into the object's value (m = now); false when the result does not clean. */
  function set(id, fields) {
    if (!ID.test(String(id ?? '')) || !isObj(fields)) return false;
    const rec = read();
    const t = clock();
    const value = cleanValue({ ...(rec.list[id] ?? {}), ...fields, m: t });
    if (!value) return false;
    rec.list[id] = value;
    rec.at = t;
    write(rec);
    tell(changed, id, value);
    return true;
  }

  function drop(id) {
    const rec = read();
    if (!rec.list[id]) return false;
    delete rec.list[id];
    rec.at = clock();
    write(rec);
    tell(changed, id, null);
    return true;
  }

  async function exportData() {
    const rec = read();
    if (sealed && sealed.at === rec.at) return sealed;
    const pub = lock?.pub;
    if (!pub || typeof lock.sealFor !== 'function') return null;
    let box = null;
    try { box = await lock.sealFor(pub, rec); } catch { box = null; }
    if (!box) return null;
    sealed = { at: rec.at, box, pub };
    return sealed;
  }

  async function mergeData(data) {
    if (!isObj(data) || !data.box || !finite(data.at)) return false;
    const mine = read();
    if (data.at <= mine.at) return false;
    let incoming = null;
    try { incoming = await lock?.openFrom?.(typeof data.pub === 'string' ? data.pub : lock.pub, data.box); } catch { incoming = null; }
    if (!incoming) return false;
    const { record, took } = mergeValues(read(), incoming);
    write(record);
    if (took) tell(arrived);
    return took;
  }

  return {
    get, set, drop,
    ids: () => Object.keys(read().list),
    onChange(fn) { changed.add(fn); return () => changed.delete(fn); },
    onArrive(fn) { arrived.add(fn); return () => arrived.delete(fn); },
    exportData, mergeData,
  };
}
