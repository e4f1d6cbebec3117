// The safe's command adapter on the desktop: one thin call per native safe command, through the
// `invoke` the page hands in (raw bodies go as bytes with small text headers). Byte answers come
// back as Uint8Array. A failure rejects with an Error whose message is the native text, unchanged.
import { b64, b64url, unb64 } from '../friends/seal.js';
import { bytesOf } from './format.js';

const enc = new TextEncoder();

export function safeBackend(invoke) {
  const call = async (cmd, args, opts) => {
    try {
      return await invoke(cmd, args, opts);
    } catch (e) {
      throw e instanceof Error ? e : new Error(String(e));
    }
  };
  const bytes = async (cmd, args) => bytesOf(await call(cmd, args));
  const raw = (cmd, body, headers) => call(cmd, bytesOf(body), { headers });
  return {
    items: () => call('safe_items', {}),
    read: (id, at, len) => bytes('safe_read', { id, at, len }),
    partOpen: (id) => call('safe_part_open', { id }),
    partWrite: (id, at, body) => raw('safe_part_write', body, { id, at: String(at) }),
    partCut: (id, len) => call('safe_part_cut', { id, len }),
    partDone: (id) => call('safe_part_done', { id }),
    patch: (id, at, body) => raw('safe_patch', body, { id, at: String(at) }),
    remove: (id) => call('safe_remove', { id }),
    outNew: (name) => call('safe_out_new', { name }),
    outWrite: (path, at, body) => raw('safe_out_write', body, { path: b64url(enc.encode(path)), at: String(at) }),
    outRead: (path, at, len) => bytes('safe_out_read', { path, at, len }),
    outStat: (path) => call('safe_out_stat', { path }),
    outLaunch: (path) => call('safe_out_launch', { path }),
    outClear: (path) => call('safe_out_clear', { path: path ?? null }),
    takeOut: (path) => call('safe_take_out', { path }),
    share: null,
    lockKind: () => call('safe_lock_kind', {}),
    sealed: () => call('safe_sealed', {}),
    seal: (key) => call('safe_seal', { key: b64(key) }),
    async unseal() {
      const key = unb64(await call('safe_unseal', {}));
      if (!key) throw new Error('bad key file');
      return key;
    },
    idle: () => call('safe_idle_secs', {}),
  };
}
