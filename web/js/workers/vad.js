// The voice-activity model: one probability per piece of 512 samples at 16 kHz, carried across
// pieces by the model's recurrent state and a 64-sample context. Runs wherever an ONNX runtime
// is handed in (the speech-detection worker, node for tests).

export const CONTEXT = 64;
export const PIECE = 512;

/** `ort` is the runtime module; `model` the model file's bytes. */
export async function createVad(ort, model) {
  const session = await ort.InferenceSession.create(model instanceof Uint8Array ? model : new Uint8Array(model), {
    executionProviders: ['wasm'],
  });
  const sr = new ort.Tensor('int64', BigInt64Array.from([16000n]), []);
  let state;
  let context;
  const fresh = () => {
    state = new ort.Tensor('float32', new Float32Array(2 * 1 * 128), [2, 1, 128]);
    context = new Float32Array(CONTEXT);
  };
  fresh();
  return {
    fresh,
    /** The speech probability of the next piece. */
    async run(piece) {
      const input = new Float32Array(CONTEXT + PIECE);
      input.set(context, 0);
      input.set(piece.subarray ? piece.subarray(0, PIECE) : piece.slice(0, PIECE), CONTEXT);
      context = input.slice(input.length - CONTEXT);
      const out = await session.run({
        input: new ort.Tensor('float32', input, [1, CONTEXT + PIECE]),
        state,
        sr,
      });
      state = out.stateN;
      return Number(out.output.data[0]);
    },
    release: () => session.release?.(),
  };
}

/**
 * The worker's message handling: `load()` answers a ready model (createVad's); `post` sends to
 * the page. Messages are handled one after another; after a failure all later ones are ignored.
 */
export function createVadHandler(post, load) {
  let vad = null;
  let failed = false;
  let chain = Promise.resolve().then(async () => {
    try {
      vad = await load();
      post({ ready: true });
    } catch (e) {
      failed = true;
      post({ failed: String(e?.message ?? e ?? 'load failed') });
    }
  });
  async function handle(m) {
    if (failed || !vad) return;
    if (m?.fresh) { vad.fresh(); return; }
    if (!m?.bit) return;
    try {
      post({ prob: await vad.run(m.bit instanceof Float32Array ? m.bit : Float32Array.from(m.bit)) });
    } catch (e) {
      failed = true;
      post({ failed: String(e?.message ?? e ?? 'run failed') });
    }
  }
  return (m) => { chain = chain.then(() => handle(m)); return chain; };
}
