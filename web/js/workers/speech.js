// The model worker's natural-voice jobs: `load` of "hd" (the voice model and its tokenizer) and
// `speak` (a sentence → float samples at 24 kHz). The library and the phonemizer are handed in,
// so node can run the jobs on stand-ins.
import { HD_MODEL } from '../voice/models.js';
import { phonemes, styleRow } from '../voice/natural.js';
import { bigFileProgress } from './hearing.js';

/**
 * lib(base) → the transformers library set up for the model hub at `base` (AutoTokenizer,
 * StyleTextToSpeech2Model, Tensor); phonemize(text, language) → list of texts.
 */
export function createSpeechJobs({ lib, phonemize }) {
  let hd = null; // promise of {tokenizer, model}

  function loadHd(args, progress) {
    if (!hd) {
      hd = (async () => {
        const T = await lib(args?.base);
        const onProgress = bigFileProgress((f) => progress?.(f));
        const tokenizer = await T.AutoTokenizer.from_pretrained(HD_MODEL, { progress_callback: onProgress });
        const model = await T.StyleTextToSpeech2Model.from_pretrained(HD_MODEL, { dtype: 'q8', device: 'wasm', progress_callback: onProgress });
        return { T, tokenizer, model };
      })();
      hd.catch(() => { hd = null; });
    }
    return hd;
  }

  async function speak(args, progress) {
    const sentence = String(args?.sentence ?? '');
    const voice = args?.voice instanceof Float32Array ? args.voice : new Float32Array(args?.voice ?? []);
    const speed = Number.isFinite(Number(args?.speed)) ? Number(args.speed) : 1;
    const { T, tokenizer, model } = await loadHd(args, progress);
    const text = await phonemes(sentence, !!args?.british, phonemize);
    const { input_ids: ids } = tokenizer(text, { truncation: true });
    const n = ids.dims[ids.dims.length - 1];
    const style = new T.Tensor('float32', styleRow(voice, n), [1, 256]);
    const out = await model({ input_ids: ids, style, speed: new T.Tensor('float32', Float32Array.of(speed), [1]) });
    const data = out?.waveform?.data;
    return data instanceof Float32Array ? data : new Float32Array(data ?? []);
  }

  return {
    load: { hd: async (args, progress) => { await loadHd(args, progress); return true; } },
    speak,
  };
}
