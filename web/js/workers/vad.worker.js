// The speech-detection worker: the page posts pieces of the microphone, the worker answers each
// with the voice-activity model's probability, in order.
import * as ort from 'onnxruntime-web/wasm';
import { createVad, createVadHandler } from './vad.js';

// Only the WebAssembly file is fetched; the runtime's script part is bundled in.
ort.env.wasm.wasmPaths = { wasm: '/ort/ort-wasm-simd-threaded.wasm' };
ort.env.wasm.numThreads = 1;
ort.env.wasm.proxy = false;

async function load() {
  const res = await fetch('/ears/vad.onnx');
  if (!res.ok) throw new Error(`vad model ${res.status}`);
  return createVad(ort, new Uint8Array(await res.arrayBuffer()));
}

const handle = createVadHandler((m) => self.postMessage(m), load);
self.onmessage = (ev) => { handle(ev.data); };
