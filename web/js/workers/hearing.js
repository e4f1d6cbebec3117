// The model worker's hearing jobs: `load` of "ears" (the in-page speech-to-text model) and `hear`
// (float samples at 16 kHz → the text). The library is handed in, so node can run them on a
// stand-in.
import { EARS_MODEL, MODEL_CACHE } from '../voice/models.js';

/** Progress over the big files of a download: the sum loaded over the sum of their totals. */
export function bigFileProgress(report, big = 1000000) {
  const files = new Map();
  return (p) => {
    if (!p || p.status !== 'progress' || !(Number(p.total) >= big)) return;
    files.set(String(p.file ?? ''), { loaded: Number(p.loaded) || 0, total: Number(p.total) });
    let loaded = 0;
    let total = 0;
    for (const f of files.values()) { loaded += f.loaded; total += f.total; }
    if (total > 0) { try { report(Math.min(1, loaded / total)); } catch { /* the caller's */ } }
  };
}

/** Drops the cached files of a model, so a file that downloaded whole but cannot be loaded (a
 * proxy's page, a damaged file) is fetched again next time instead of failing for good. */
export async function forgetCachedModel(model, cacheStore = globalThis.caches) {
  try {
    const cache = await cacheStore.open(MODEL_CACHE);
    for (const r of await cache.keys()) {
      if (String(r?.url ?? r ?? '').includes(model)) await cache.delete(r);
    }
  } catch { /* no cache: nothing kept */ }
}

/** lib(base) → the transformers library set up for the model hub at `base`. */
export function createHearingJobs({ lib, caches = globalThis.caches }) {
  let ears = null; // promise of the pipeline; forgotten when it fails

  function loadEars(args, progress) {
    if (!ears) {
      ears = (async () => {
        const T = await lib(args?.base);
        return T.pipeline('automatic-speech-recognition', args?.model || EARS_MODEL, {
          dtype: 'q8',
          device: 'wasm',
          progress_callback: bigFileProgress((f) => progress?.(f)),
        });
      })();
      ears.catch(() => {
        ears = null;
        forgetCachedModel(args?.model || EARS_MODEL, caches);
      });
    }
    return ears;
  }

  return {
    load: { ears: async (args, progress) => { await loadEars(args, progress); return true; } },
    async hear(args, progress) {
      const run = await loadEars(args, progress);
      const samples = args?.samples instanceof Float32Array ? args.samples : Float32Array.from(args?.samples ?? []);
      const out = await run(samples);
      const text = Array.isArray(out) ? out[0]?.text : out?.text;
      return text === undefined || text === null ? '' : String(text).trim();
    },
  };
}
