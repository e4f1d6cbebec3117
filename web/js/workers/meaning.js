// The model worker's on-device embedder, the memory helper: `load` of "meaning" (a sentence
// embedding model, 8-bit, on the single-thread WebAssembly runtime) and `embed` (texts → one unit
// vector per text, mean-pooled). The library is handed in, so node can run the jobs on a stand-in.
import { bigFileProgress } from './hearing.js';

export const MEANING_MODEL = 'Xenova/all-MiniLM-L6-v2';

/** lib(base) → the transformers library set up for the model hub at `base`. */
export function createMeaningJobs({ lib }) {
  let pipe = null; // promise of the pipeline; forgotten when it fails

  function loadPipe(args, progress) {
    if (!pipe) {
      pipe = (async () => {
        const T = await lib(args?.base);
        return T.pipeline('feature-extraction', MEANING_MODEL, {
          dtype: 'q8',
          device: 'wasm',
          progress_callback: bigFileProgress((f) => progress?.(f)),
        });
      })();
      pipe.catch(() => { pipe = null; });
    }
    return pipe;
  }

  return {
    load: { meaning: async (args, progress) => { await loadPipe(args, progress); return true; } },
    // Loads again when the worker was ended in between (the files come from the cache then).
    async embed(args) {
      const texts = Array.isArray(args?.texts) ? args.texts.map((t) => String(t ?? '')) : [];
      if (!texts.length) return [];
      const run = await loadPipe(args);
      const out = await run(texts, { pooling: 'mean', normalize: true });
      return typeof out?.tolist === 'function' ? out.tolist() : out;
    },
  };
}
