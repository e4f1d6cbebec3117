// The microphone, shared by everything that listens: it is opened once for all its users, cut into
// pieces of 512 samples at 16 kHz, and every piece gets a speech probability (from the
// speech-detection worker, or from a cheap energy detector when the worker is missing or behind).
// On that stream: one utterance (`startListening`), a watch for the person starting to talk
// (`watchForVoice`), how long a pause ends an utterance (`pauseFor`) and the WAV files the
// speech-to-text paths upload (`wav`).
//
// createEars(ctx, opts) → {openMic, startListening, watchForVoice, pauseFor, wav, …}.
// opts (tests): openSource(onSamples) → {close()} replaces the browser's microphone and audio
// graph; makeWorker() → a Worker-like object (null: none); hear: the default hearing.

export const RATE = 16000;
export const PIECE = 512;
export const PIECE_SECS = PIECE / RATE; // 0.032
export const RECENT_PIECES = Math.ceil(1.6 * RATE / PIECE); // 50
export const CLOSE_MS = 2500;
export const BACKLOG = 40;
export const FLOOR0 = 0.003;
export const RESUME_MS = 800;
export const TAP_URL = '/ears/tap.js';
export const TAP_NAME = 'quo-tap';
export const VAD_WORKER_URL = '/assets/vad.worker.js';

const SILENT_RMS = 0.0006;
const TRIM_PIECES = Math.ceil(0.3 * RATE / PIECE); // 10

/** Pieces covering that many seconds. */
export const piecesFor = (secs) => Math.ceil((secs * RATE) / PIECE);

export function rmsOf(data) {
  let s = 0;
  for (let i = 0; i < data.length; i++) s += data[i] * data[i];
  return data.length ? Math.sqrt(s / data.length) : 0;
}

/** The energy detector: feed it RMS values, it answers 1 (voice) or 0. */
export function energyDetector(floor = FLOOR0) {
  let f = floor;
  const d = (r) => {
    if (r < f) f = 0.8 * f + 0.2 * r;
    else f *= 1.004;
    return r > Math.max(0.009, 3 * f) ? 1 : 0;
  };
  d.reset = () => { f = FLOOR0; };
  d.floor = () => f;
  return d;
}

const PAUSE_WORDS = 'and|but|so|or|because|cause|um+|uh+|er+|hm{2,}|like|the|a|an|to|of|for|with|if|then|my|your|i|i[\'’]m|is|was|that|which|when|what|about';
const TRAILING = new RegExp(`(?:,|\\.\\.\\.|…|-|(?:^|[^\\p{L}\\p{N}'’])(?:${PAUSE_WORDS}))$`, 'iu');

/** Seconds of silence that end an utterance, judged from the words so far. */
export function pauseFor(text, final) {
  const t = String(text ?? '').trim();
  if (t && TRAILING.test(t)) return 2.6;
  return final ? 0.6 : 1;
}

/** 16-bit mono 16 kHz WAV bytes of float samples. */
export function wav(samples) {
  const n = samples?.length ?? 0;
  const buf = new ArrayBuffer(44 + 2 * n);
  const v = new DataView(buf);
  const str = (o, s) => { for (let i = 0; i < s.length; i++) v.setUint8(o + i, s.charCodeAt(i)); };
  str(0, 'RIFF');
  v.setUint32(4, 36 + 2 * n, true);
  str(8, 'WAVE');
  str(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, RATE, true);
  v.setUint32(28, RATE * 2, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  str(36, 'data');
  v.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) v.setInt16(44 + 2 * i, pcmOf(samples[i]), true);
  return new Uint8Array(buf);
}

/** One sample as a 16-bit value: clamped, scaled, truncated toward zero. */
export function pcmOf(x) {
  const c = Number.isFinite(x) ? Math.max(-1, Math.min(1, x)) : 0;
  return Math.trunc(c * 32767) || 0;
}

/** 16-bit little-endian PCM of float samples, as an ArrayBuffer. */
export function pcm16(samples) {
  const v = new DataView(new ArrayBuffer(2 * samples.length));
  for (let i = 0; i < samples.length; i++) v.setInt16(2 * i, pcmOf(samples[i]), true);
  return v.buffer;
}

/** The kept pieces near the voice (within 10 pieces of a voiced one), joined. */
export function trimToVoice(pieces, voiced) {
  const keep = [];
  for (let i = 0; i < pieces.length; i++) {
    let near = false;
    for (let j = Math.max(0, i - TRIM_PIECES); j <= Math.min(pieces.length - 1, i + TRIM_PIECES); j++) {
      if (voiced[j]) { near = true; break; }
    }
    if (near) keep.push(pieces[i]);
  }
  const out = new Float32Array(keep.reduce((s, p) => s + p.length, 0));
  let o = 0;
  for (const p of keep) { out.set(p, o); o += p.length; }
  return out;
}

/** A heard text counts when it holds a letter or a digit (any script). */
export const meaningful = (t) => {
  const s = String(t ?? '').trim();
  return /[\p{L}\p{N}]/u.test(s) ? s : '';
};

const micError = (e) => new Error(e?.name === 'NotAllowedError' ? 'no-mic-permission' : 'no-mic');

export function createEars(ctx, opts = {}) {
  const energy = energyDetector();
  const recent = [];
  const listeners = new Set();
  let session = null; // {close()}
  let opening = null;
  let users = 0;
  let closeTimer = null;
  let worker = null;
  let workerReady = false;
  let workerFailed = false;
  let queue = []; // pieces waiting for the worker: {data, rms, e}

  const ears = {};

  function deliver(data, rms, prob) {
    recent.push({ data, rms, prob });
    if (recent.length > RECENT_PIECES) recent.splice(0, recent.length - RECENT_PIECES);
    const piece = { data, rms, prob };
    for (const fn of [...listeners]) {
      try { fn(piece); } catch { /* one listener's fault stays its own */ }
    }
  }

  function giveWorkerUp() {
    workerFailed = true;
    workerReady = false;
    const w = worker;
    worker = null;
    try { w?.terminate(); } catch { /* gone already */ }
    const waiting = queue;
    queue = [];
    for (const q of waiting) deliver(q.data, q.rms, q.e);
  }

  function startWorker() {
    if (worker || workerFailed) return;
    let w;
    try {
      w = opts.makeWorker ? opts.makeWorker() : new ctx.win.Worker(VAD_WORKER_URL, { type: 'module' });
    } catch { w = null; }
    if (!w) { workerFailed = true; return; }
    worker = w;
    w.onmessage = (ev) => {
      if (worker !== w) return;
      const m = ev.data ?? {};
      if (m.ready) workerReady = true;
      else if (typeof m.failed === 'string' || m.failed) giveWorkerUp();
      else if (typeof m.prob === 'number') {
        const q = queue.shift();
        if (q) deliver(q.data, q.rms, m.prob);
      }
    };
    w.onerror = () => { if (worker === w) giveWorkerUp(); };
  }

  function onSamples(data) {
    if (!session && !opening) return;
    const rms = rmsOf(data);
    const e = energy(rms);
    if (!worker || !workerReady) { deliver(data, rms, e); return; }
    if (queue.length >= BACKLOG) {
      giveWorkerUp();
      deliver(data, rms, e);
      return;
    }
    queue.push({ data, rms, e });
    try { worker.postMessage({ bit: Float32Array.from(data) }); } catch { giveWorkerUp(); }
  }

  function afterConnect() {
    recent.length = 0;
    energy.reset();
    queue = [];
    try { worker?.postMessage({ fresh: true }); } catch { /* a broken worker shows itself on the next piece */ }
  }

  async function openBrowserSource(take) {
    const win = ctx.win;
    const md = win?.navigator?.mediaDevices;
    if (!md?.getUserMedia) throw Object.assign(new Error('no microphone'), { name: 'NotFoundError' });
    const stream = await md.getUserMedia({
      audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
    });
    const stopTracks = () => { for (const t of stream.getTracks?.() ?? []) { try { t.stop(); } catch { /* stopped */ } } };
    let ac;
    try {
      const AC = win.AudioContext ?? win.webkitAudioContext;
      ac = new AC({ sampleRate: RATE });
      await Promise.race([
        Promise.resolve(ac.resume?.()).catch(() => {}),
        new Promise((r) => ctx.timers.setTimeout(r, RESUME_MS)),
      ]);
      const src = ac.createMediaStreamSource(stream);
      let tap;
      try {
        await ac.audioWorklet.addModule(TAP_URL);
        tap = new win.AudioWorkletNode(ac, TAP_NAME);
        tap.port.onmessage = (ev) => take(ev.data instanceof Float32Array ? ev.data : new Float32Array(ev.data));
      } catch {
        tap = ac.createScriptProcessor(PIECE, 1, 1);
        tap.onaudioprocess = (ev) => take(Float32Array.from(ev.inputBuffer.getChannelData(0)));
      }
      const hush = ac.createGain();
      hush.gain.value = 0;
      src.connect(tap);
      tap.connect(hush);
      hush.connect(ac.destination);
      return {
        close() {
          stopTracks();
          for (const n of [src, tap, hush]) { try { n.disconnect(); } catch { /* not connected */ } }
          if (tap.port) tap.port.onmessage = null;
          Promise.resolve(ac.close?.()).catch(() => {});
        },
      };
    } catch (e) {
      stopTracks();
      Promise.resolve(ac?.close?.()).catch(() => {});
      throw e;
    }
  }

  async function openSession() {
    startWorker();
    const s = await (opts.openSource ?? openBrowserSource)(onSamples);
    afterConnect();
    return s;
  }

  function closeSession() {
    const s = session;
    session = null;
    try { s?.close(); } catch { /* closing anyway */ }
    recent.length = 0;
    queue = [];
    const w = worker;
    worker = null;
    workerReady = false;
    try { w?.terminate(); } catch { /* gone already */ }
  }

  async function openMic() {
    users += 1;
    if (closeTimer !== null) { ctx.timers.clearTimeout(closeTimer); closeTimer = null; }
    try {
      if (!session) {
        if (!opening) {
          opening = openSession().then((s) => { session = s; return s; }).finally(() => { opening = null; });
        }
        await opening;
      }
    } catch (e) {
      users -= 1;
      throw e;
    }
    const mine = new Set();
    let released = false;
    return {
      listen(fn) {
        if (released) return () => {};
        mine.add(fn);
        listeners.add(fn);
        return () => { mine.delete(fn); listeners.delete(fn); };
      },
      recent(secs) {
        const n = piecesFor(secs);
        return n > 0 ? recent.slice(-n) : [];
      },
      release() {
        if (released) return;
        released = true;
        for (const fn of mine) listeners.delete(fn);
        mine.clear();
        users -= 1;
        if (users > 0) return;
        users = 0;
        closeTimer = ctx.timers.setTimeout(() => {
          closeTimer = null;
          if (users === 0) closeSession();
        }, CLOSE_MS);
      },
    };
  }

  const defaultHear = (samples) => {
    const t = opts.hear ?? ctx.voice?.transcribe;
    if (!t) return Promise.reject(new Error('no hearing'));
    return t(samples);
  };

  /**
   * One utterance. The session answers at once; `stop` and `cancel` also act while the microphone
   * is still opening (the session then ends as soon as it opened, with nothing heard).
   */
  function startListening(o = {}) {
    const giveUp = Number.isFinite(o.giveUp) ? o.giveUp : 8;
    const pause = typeof o.pause === 'function' ? o.pause : () => 1;
    const lead = Number.isFinite(o.lead) && o.lead > 0 ? o.lead : 0;
    const muted = typeof o.muted === 'function' ? o.muted : () => false;
    const near = Number.isFinite(o.near) ? o.near : 0;
    const hear = typeof o.hear === 'function' ? o.hear : defaultHear;
    const early = hear === defaultHear || hear === ctx.voice?.transcribe || hear === opts.hear;
    const call = (fn, ...a) => { try { fn?.(...a); } catch { /* the caller's */ } };

    let state = 'opening';
    let cancelled = false;
    let ended = false;
    let endNow = null;
    const finish = () => { ended = true; endNow?.(); };

    const result = (async () => {
      let mic;
      try { mic = await openMic(); } catch (e) { state = 'ended'; throw micError(e); }
      try {
        const kept = [];
        const flags = [];
        let voicedN = 0;
        const leadVoiced = lead ? 0.3 : 0;
        let silenceN = 0;
        let totalN = 0;
        let loudest = 0;
        let loudestVoiced = 0;
        let on = false;
        let pre = null; // early transcription: promise of {text} or null
        const voiced = () => leadVoiced + voicedN * PIECE_SECS;
        for (const p of mic.recent(lead || 0.3)) {
          kept.push(p.data);
          flags.push(!!lead);
          call(o.onChunk, p);
        }
        if (!ended) {
          state = 'listening';
          call(o.onState, 'listening');
          await new Promise((resolve) => {
            endNow = resolve;
            const off = mic.listen((p) => {
              if (ended) return;
              if (voiced() <= 0 && muted()) {
                kept.length = 0;
                flags.length = 0;
                totalN = 0;
                return;
              }
              kept.push(p.data);
              call(o.onChunk, p);
              totalN += 1;
              if (p.rms > loudest) loudest = p.rms;
              call(o.onLevel, Math.min(1, p.rms * 12));
              on = on ? p.prob > 0.35 : p.prob > 0.5;
              flags.push(on);
              if (on) {
                voicedN += 1;
                silenceN = 0;
                pre = null;
                if (p.rms > loudestVoiced) loudestVoiced = p.rms;
              } else {
                silenceN += 1;
              }
              const v = voiced();
              const sil = silenceN * PIECE_SECS;
              const total = totalN * PIECE_SECS;
              if (early && !pre && v > 0.25 && sil > 0.45) {
                pre = Promise.resolve().then(() => hear(trimToVoice(kept, flags))).then((t) => ({ text: t }), () => null);
              }
              if ((v > 0.25 && sil > pause())
                || (v > 0 && v + sil > 25)
                || total > 25 + giveUp
                || (v <= 0 && total > giveUp)) finish();
            });
            endNow = () => { off(); resolve(); };
            if (ended) endNow();
          });
        }
        ended = true;
        state = 'ended';
        if (cancelled) return '';
        if (voiced() < 0.2) {
          if (totalN * PIECE_SECS > giveUp && loudest < SILENT_RMS) throw new Error('mic-silent');
          return '';
        }
        if (near > 0 && !lead && loudestVoiced < 0.35 * near) return '';
        call(o.onLoud, loudestVoiced);
        const samples = trimToVoice(kept, flags);
        state = 'thinking';
        call(o.onState, 'thinking');
        const got = pre ? await pre : null;
        const text = got ? got.text : await hear(samples);
        return meaningful(text);
      } finally {
        state = 'ended';
        mic.release();
      }
    })();

    return {
      result,
      stop() { if (!ended) finish(); },
      cancel() { if (ended) return; cancelled = true; finish(); },
      get cancelled() { return cancelled; },
      /** "opening", "listening", "ended", "thinking". */
      get state() { return state; },
    };
  }

  /** Calls `fn` once when the person starts talking; answers a stop function. */
  function watchForVoice(fn, { strict = false } = {}) {
    let stopped = false;
    let mic = null;
    const stop = () => {
      if (stopped) return;
      stopped = true;
      mic?.release();
    };
    openMic().then((m) => {
      if (stopped) { m.release(); return; }
      mic = m;
      let noise = 0.006;
      let elapsed = 0;
      let voiced = 0;
      const calm = strict ? 0.9 : 0.5;
      m.listen((p) => {
        if (stopped) return;
        elapsed += PIECE_SECS;
        if (elapsed <= calm) { noise = Math.max(noise, p.rms * 1.3); return; }
        const floor = Math.max(strict ? 0.05 : 0.03, noise * (strict ? 3.5 : 2.5));
        if (p.prob > 0.6 && p.rms > floor) voiced += PIECE_SECS;
        else voiced = Math.max(0, voiced - PIECE_SECS / 2);
        if (voiced > (strict ? 0.45 : 0.3)) {
          stop();
          try { fn(); } catch { /* the caller's */ }
        }
      });
    }, () => { stopped = true; });
    return stop;
  }

  Object.assign(ears, { openMic, startListening, watchForVoice, pauseFor, wav });
  // Users holding the microphone, whether it is open, and the worker's state (tests, the card).
  Object.defineProperties(ears, {
    users: { get: () => users, enumerable: true },
    open: { get: () => !!session, enumerable: true },
    workerState: {
      get: () => (workerFailed ? 'failed' : workerReady ? 'ready' : worker ? 'loading' : 'none'),
      enumerable: true,
    },
  });
  return ears;
}
