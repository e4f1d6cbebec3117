// The on-device models the page fetches once from the model hub (ctx.modelBase) and keeps in the
// page's cache. No npm package carries them, so their hub ids and download sizes live here.

/** Speech to text: an automatic-speech-recognition model the pipeline runner loads at 8-bit. */
export const EARS_MODEL = 'onnx-community/moonshine-base-ONNX';
/** Shown as the size of its download. */
export const EARS_SIZE = '63 MB';

/** The natural voice: a style-conditioned text-to-speech model with 256-value style rows. */
export const HD_MODEL = 'onnx-community/Kokoro-82M-v1.0-ONNX';
export const HD_SIZE = '92 MB';
/** A voice's style rows: "voices/{voice}.bin" of the voice model. */
export const hdVoicePath = (voice) => `voices/${voice}.bin`;

/** Model id per kind of the model worker's `load`. */
export const MODELS = Object.freeze({ ears: EARS_MODEL, hd: HD_MODEL });

/** The pipeline runner keeps fetched model files in this cache of the page's cache storage. */
export const MODEL_CACHE = 'transformers-cache';

/** Only files at least this big count for a download's progress. */
export const BIG_FILE = 1000000;
