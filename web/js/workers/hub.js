// The on-device model library (transformers) for the model worker, set up once: models from the
// model hub at the page's model base, kept in the page's cache; the ONNX runtime's single-thread
// WebAssembly files from the app's own "/ort/".
let lib = null;
let libBase = null;

/** The library, pointed at the model hub `base` (no trailing slash). */
export async function loadLib(base) {
  if (!lib) lib = import('@huggingface/transformers');
  const T = await lib;
  const b = String(base || 'https://huggingface.co').replace(/\/+$/, '');
  if (libBase !== b) {
    libBase = b;
    T.env.allowLocalModels = false;
    T.env.allowRemoteModels = true;
    T.env.remoteHost = `${b}/`;
    T.env.useBrowserCache = typeof caches !== 'undefined';
    T.env.useWasmCache = false;
    const wasm = T.env.backends?.onnx?.wasm;
    if (wasm) {
      // Only the WebAssembly file is fetched; the runtime's script part is bundled in.
      wasm.wasmPaths = { wasm: '/ort/ort-wasm-simd-threaded.wasm' };
      wasm.numThreads = 1;
      wasm.proxy = false;
    }
  }
  return T;
}
