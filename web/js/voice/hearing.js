// Speech to text: how an utterance becomes words. Built-in hearing asks a local speech-to-text
// server on this computer when there is one (found once per page), else the in-page model in the
// model worker (fetched once from the model hub, then cached). The live sockets of the person's
// own speech service (Deepgram, ElevenLabs) are here too; ownkey.js and cloud.js run them.
//
// createHearing(ctx, opts) → {transcribe, earsSetUp, findLocalSTT, earsReady, prepareEars,
// warmEars, onEarsDownload, EARS_SIZE}. opts (tests): job(job, args, progress, transfer) in place
// of the model worker; caches in place of the page's cache storage.
import { wav, pcm16 } from './ears.js';
import { EARS_MODEL, EARS_SIZE, MODEL_CACHE } from './models.js';

export { EARS_SIZE };

export const STT_PORTS = [8000, 8080, 2022, 9000, 10301];
const PORT_NAMES = { 8000: 'Speaches', 8080: 'LocalAI', 2022: 'whisper.cpp', 9000: 'Whisper', 10301: 'Whisper' };
const STT_NAME = /whisper|moonshine|parakeet|canary|stt|transcri|speech/i;
export const FINISH_MS = 2500;

/** The text of a failure: its message, or the failure itself as text. */
export const errText = (e) => (typeof e === 'string' ? e : String(e?.message ?? e ?? ''));

const parseJson = (t) => {
  try { return typeof t === 'string' ? JSON.parse(t) : t; } catch { return undefined; }
};

/** One port's speech-to-text server, or null. `call(port, path)` answers the server's text. */
export async function probeSTT(port, call) {
  for (const path of ['/v1/models', '/api/v1/models']) {
    try {
      const v = parseJson(await call(port, path));
      const list = Array.isArray(v?.data) ? v.data : Array.isArray(v?.models) ? v.models : null;
      const names = (list ?? []).map((e) => e?.id ?? e?.name).filter((n) => typeof n === 'string');
      const model = names.find((n) => STT_NAME.test(n));
      if (model) {
        return {
          port,
          path: path.replace('models', 'audio/transcriptions'),
          model,
          name: path.startsWith('/api') ? 'Lemonade' : PORT_NAMES[port],
        };
      }
    } catch { /* next path */ }
  }
  try {
    const page = await call(port, '/');
    const text = typeof page === 'string' ? page : JSON.stringify(page ?? '');
    if (/whisper/i.test(text)) return { port, path: '/inference', model: null, name: 'whisper.cpp' };
  } catch { /* nothing here */ }
  return null;
}

/** The first of the ports (in their order) with a server, probed all at once. */
export async function findSTT(call, ports = STT_PORTS) {
  const found = await Promise.all(ports.map((p) => probeSTT(p, call).catch(() => null)));
  return found.find(Boolean) ?? null;
}

export function createHearing(ctx, opts = {}) {
  const invoke = (cmd, args) => ctx.invoke(cmd, args);
  const job = opts.job ?? ((...a) => {
    const run = ctx.brains?.workerJob;
    if (!run) return Promise.reject(new Error('no model worker'));
    return run(...a);
  });
  let setUp = null; // promise of the server record or null
  let server = null;
  let loading = null;
  let loaded = false;
  let downloadCb = null;
  let warmed = false;

  async function findLocalSTT() {
    if (!ctx.inApp) return null;
    return findSTT((port, path) => invoke('local_stt', { port, path }));
  }

  function earsSetUp() {
    if (!setUp) {
      setUp = findLocalSTT().catch(() => null).then((s) => { server = s; return s; });
    }
    return setUp.then(() => server);
  }

  function loadEars(progress) {
    if (loaded) return Promise.resolve(true);
    if (!loading) {
      const report = (f) => {
        for (const cb of [progress, downloadCb]) { try { cb?.(f); } catch { /* the caller's */ } }
      };
      loading = job('load', { what: 'ears', model: EARS_MODEL, base: ctx.modelBase }, report)
        .then(() => { loaded = true; return true; })
        .finally(() => { loading = null; });
    } else if (progress) {
      // A second caller hears the shared load's progress too.
      const prev = downloadCb;
      downloadCb = (f) => { try { prev?.(f); } catch { /* theirs */ } try { progress(f); } catch { /* theirs */ } };
      loading.finally(() => { downloadCb = prev; }).catch(() => {});
    }
    return loading;
  }

  async function hearInPage(samples) {
    await loadEars();
    const copy = Float32Array.from(samples ?? []);
    const out = await job('hear', { samples: copy, model: EARS_MODEL, base: ctx.modelBase }, undefined, [copy.buffer]);
    return String(out ?? '').trim();
  }

  async function transcribe(samples) {
    await earsSetUp();
    if (server) {
      const s = server;
      try {
        const args = { port: s.port, path: s.path, wav: Array.from(wav(samples)) };
        if (s.model) args.model = s.model;
        const v = parseJson(await invoke('local_stt', args));
        const t = v?.text;
        return t === undefined || t === null ? '' : String(t).trim();
      } catch {
        if (server === s) server = null; // dropped for the page's life
      }
    }
    return hearInPage(samples);
  }

  async function earsReady() {
    try {
      const caches = opts.caches ?? ctx.win?.caches;
      const cache = await caches.open(MODEL_CACHE);
      const keys = await cache.keys();
      return keys.some((r) => {
        const url = String(r?.url ?? r ?? '');
        return url.includes(EARS_MODEL) && url.includes('decoder');
      });
    } catch {
      return false;
    }
  }

  async function prepareEars(progress) {
    await loadEars(progress);
    return true;
  }

  async function warmEars() {
    if (warmed) return;
    warmed = true;
    try {
      if (await earsSetUp()) return;
      if (!(await earsReady())) return;
      await hearInPage(new Float32Array(8000));
    } catch { /* the first real utterance loads it */ }
  }

  return {
    transcribe,
    earsSetUp,
    findLocalSTT,
    earsReady,
    prepareEars,
    warmEars,
    onEarsDownload(cb) { downloadCb = typeof cb === 'function' ? cb : null; },
    EARS_SIZE,
    get server() { return server; },
    get earsLoaded() { return loaded; },
  };
}

// ---------------------------------------------------------------------------------------------
// Live sockets of the person's own speech service.

/** Base64 of bytes. */
export function base64(buf) {
  const b = new Uint8Array(buf);
  const A = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  let s = '';
  for (let i = 0; i < b.length; i += 3) {
    const n = (b[i] << 16) | ((b[i + 1] ?? 0) << 8) | (b[i + 2] ?? 0);
    s += A[(n >> 18) & 63] + A[(n >> 12) & 63] + (i + 1 < b.length ? A[(n >> 6) & 63] : '=') + (i + 2 < b.length ? A[n & 63] : '=');
  }
  return s;
}

export const DEEPGRAM_QUERY = 'model=nova-3&encoding=linear16&sample_rate=16000&channels=1&interim_results=true&smart_format=true&endpointing=400';

/**
 * A live socket: `kind` "deepgram" or "elevenlabs"; `answer` the token answer ({token, url});
 * `onWords(words, final)`. → {send(samples), finish() → words or null, close(), failed}.
 * `wsCtor` is the WebSocket constructor; `timers` the page's.
 */
export function liveSocket(kind, answer, onWords, { WebSocket: WS, timers }) {
  const token = String(answer?.token ?? '');
  const base = String(answer?.url ?? '');
  const deepgram = kind === 'deepgram';
  const url = deepgram
    ? `${base}?${DEEPGRAM_QUERY}`
    : `${base}?model_id=scribe_v2_realtime&token=${encodeURIComponent(token)}&audio_format=pcm_16000&commit_strategy=vad`;
  let ws;
  let failed = false;
  let open = false;
  let closed = false;
  const queue = [];
  const finals = [];
  let partial = '';
  let wake = null;
  const words = () => [...finals, partial].filter(Boolean).join(' ').trim();

  const frame = (samples) => {
    const pcm = pcm16(samples);
    if (deepgram) return pcm;
    return JSON.stringify({ message_type: 'input_audio_chunk', audio_base_64: base64(pcm), commit: false, sample_rate: 16000 });
  };
  const report = (fin) => { try { onWords(words(), fin && finals.length > 0); } catch { /* the caller's */ } };

  try {
    ws = deepgram ? new WS(url, ['bearer', token]) : new WS(url);
    ws.binaryType = 'arraybuffer';
  } catch {
    failed = true;
    closed = true;
  }
  if (ws) {
    ws.onopen = () => {
      open = true;
      for (const f of queue.splice(0)) { try { ws.send(f); } catch { /* closing */ } }
    };
    ws.onmessage = (ev) => {
      if (typeof ev.data !== 'string') return;
      let m;
      try { m = JSON.parse(ev.data); } catch { return; }
      if (!m || typeof m !== 'object') return;
      if (deepgram) {
        if (m.type !== 'Results') return;
        const t = String(m.channel?.alternatives?.[0]?.transcript ?? '').trim();
        if (m.is_final) {
          if (t) finals.push(t);
          partial = '';
        } else partial = t;
        report(!!m.speech_final);
        return;
      }
      const type = String(m.message_type ?? '');
      if (type === 'partial_transcript') {
        partial = String(m.text ?? '').trim();
        report(false);
      } else if (type === 'committed_transcript' || type === 'committed_transcript_with_timestamps') {
        const t = String(m.text ?? '').trim();
        if (t) finals.push(t);
        partial = '';
        report(true);
        wake?.();
      } else if (/error|exceeded|limited|invalid|unaccepted|expired/i.test(type)) {
        failed = true;
        try { ws.close(); } catch { /* closing */ }
      }
    };
    ws.onerror = () => { failed = true; };
    ws.onclose = () => { closed = true; open = false; wake?.(); };
  }

  return {
    send(samples) {
      if (closed || failed) return;
      const f = frame(samples);
      if (open) { try { ws.send(f); } catch { /* closing */ } } else queue.push(f);
    },
    async finish() {
      if (open && !closed) {
        try {
          ws.send(deepgram
            ? JSON.stringify({ type: 'CloseStream' })
            : JSON.stringify({ message_type: 'input_audio_chunk', audio_base_64: '', commit: true, sample_rate: 16000 }));
        } catch { /* closing */ }
        await new Promise((resolve) => {
          const t = timers.setTimeout(() => { wake = null; resolve(); }, FINISH_MS);
          wake = () => { wake = null; timers.clearTimeout(t); resolve(); };
        });
        try { ws.close(); } catch { /* closed */ }
      }
      return words() || null;
    },
    close() { closed = true; try { ws?.close(); } catch { /* closed */ } },
    get failed() { return failed; },
    get words() { return words(); },
  };
}
