// Fakes for page-module tests under node: memory storage, a fake clock that runs timers and
// animation frames, a seeded random source, a recording invoke, a stub canvas and a small DOM
// (linkedom). makeCtx builds the same context the app's boot builds, on these fakes.
import { parseHTML } from 'linkedom';
import { createContext } from '../../../web/js/page/context.js';

export const FRAME_MS = 1000 / 60;

/** A Storage in memory. `quota` (characters of keys + values) makes setItem throw when full. */
export function memoryStorage(initial = {}, { quota = Infinity, broken = false } = {}) {
  const m = new Map(Object.entries(initial));
  const used = () => [...m].reduce((n, [k, v]) => n + k.length + v.length, 0);
  return {
    get length() { if (broken) throw new Error('storage broken'); return m.size; },
    key(i) { if (broken) throw new Error('storage broken'); return [...m.keys()][i] ?? null; },
    getItem(k) { if (broken) throw new Error('storage broken'); return m.has(k) ? m.get(k) : null; },
    setItem(k, v) {
      if (broken) throw new Error('storage broken');
      const old = m.get(k);
      m.set(k, String(v));
      if (used() > quota) { if (old === undefined) m.delete(k); else m.set(k, old); throw new Error('QuotaExceededError'); }
    },
    removeItem(k) { if (broken) throw new Error('storage broken'); m.delete(k); },
    clear() { m.clear(); },
    dump() { return Object.fromEntries(m); },
  };
}

/**
 * A fake clock: `now()` epoch ms, `mono()` monotonic ms, and timers that run only when the test
 * advances time. Animation frames run every 1/60 s of advanced time, with the monotonic time as
 * their timestamp.
 */
export function fakeClock(startEpoch = Date.UTC(2026, 0, 5, 10, 0, 0), startMono = 1000) {
  let mono = startMono;
  let seq = 0;
  let nextFrame = startMono + FRAME_MS;
  const timers = new Map(); // id -> {at, fn, every, args}
  const frames = new Map(); // id -> fn
  const clock = {
    now: () => startEpoch + (mono - startMono),
    mono: () => mono,
    /** Moves time forward by ms, running timers and frames in time order. */
    advance(ms) {
      const end = mono + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due[1].at || (t.at === due[1].at && id < due[0]))) due = [id, t];
        const frameAt = frames.size ? nextFrame : Infinity;
        if (frameAt <= end && (!due || frameAt <= due[1].at)) {
          mono = Math.max(mono, frameAt);
          nextFrame = frameAt + FRAME_MS;
          const run = [...frames.values()];
          frames.clear();
          for (const fn of run) fn(mono);
          continue;
        }
        if (!due) break;
        const [id, t] = due;
        mono = Math.max(mono, t.at);
        if (t.every != null) t.at += Math.max(1, t.every); else timers.delete(id);
        t.fn(...t.args);
      }
      mono = end;
      if (nextFrame <= mono) nextFrame = mono + FRAME_MS;
    },
    /** Runs n animation frames (1/60 s each). */
    frames(n) { for (let i = 0; i < n; i++) clock.advance(FRAME_MS); },
    pending: () => timers.size,
  };
  const t = {
    setTimeout(fn, ms = 0, ...args) { const id = ++seq; timers.set(id, { at: mono + Math.max(0, +ms || 0), fn, every: null, args }); return id; },
    clearTimeout(id) { timers.delete(id); },
    setInterval(fn, ms = 0, ...args) { const id = ++seq; const every = Math.max(1, +ms || 0); timers.set(id, { at: mono + every, fn, every, args }); return id; },
    clearInterval(id) { timers.delete(id); },
    raf(fn) { const id = ++seq; if (!frames.size && nextFrame <= mono) nextFrame = mono + FRAME_MS; frames.set(id, fn); return id; },
    caf(id) { frames.delete(id); },
  };
  return { clock, timers: t };
}

/** mulberry32: the same numbers for the same seed. */
export function seededRandom(seed = 1) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * invoke that records every call in `calls` ([cmd, args]). `answers[cmd]` is a value, or a
 * function (args) => value | promise; a thrown error or rejected promise is the failure text.
 * Commands without an answer resolve with null.
 */
export function recordingInvoke(answers = {}) {
  const calls = [];
  const invoke = async (cmd, args = {}, opts) => {
    calls.push([cmd, args, opts]);
    const a = answers[cmd];
    if (typeof a === 'function') return a(args, opts);
    return a === undefined ? null : a;
  };
  invoke.calls = calls;
  invoke.answers = answers;
  invoke.named = (cmd) => calls.filter((c) => c[0] === cmd).map((c) => c[1]);
  return invoke;
}

/** A 2D context that records calls and draws nothing. */
export function stub2d(canvas) {
  const calls = [];
  const target = {
    canvas, calls,
    measureText: (s) => ({ width: String(s).length * 6, actualBoundingBoxAscent: 8, actualBoundingBoxDescent: 2 }),
    createLinearGradient: () => ({ addColorStop() {} }),
    createRadialGradient: () => ({ addColorStop() {} }),
    createPattern: () => ({}),
    getImageData: (x, y, w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
    createImageData: (w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
    getTransform: () => ({ a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 }),
    isPointInPath: () => false,
  };
  return new Proxy(target, {
    get(o, k) {
      if (k in o) return o[k];
      return (...args) => { calls.push([k, args]); };
    },
    set(o, k, v) { o[k] = v; calls.push(['set ' + String(k), [v]]); return true; },
  });
}

/** A canvas element stand-in whose getContext('2d') is a recording stub. */
export function stubCanvas(width = 256, height = 256) {
  const c = { width, height, style: {}, getContext: (kind) => (kind === '2d' ? (c.ctx2d ??= stub2d(c)) : null),
    addEventListener() {}, removeEventListener() {}, getBoundingClientRect: () => ({ left: 0, top: 0, width: c.width, height: c.height }) };
  return c;
}

/** A small DOM with the page's #stage canvas and #ui overlay. */
export function fakePage({ width = 1920, height = 1040 } = {}) {
  const { window, document } = parseHTML('<!doctype html><html><body><canvas id="stage"></canvas><div id="ui"></div></body></html>');
  Object.defineProperty(window, 'innerWidth', { value: width, writable: true, configurable: true });
  Object.defineProperty(window, 'innerHeight', { value: height, writable: true, configurable: true });
  window.matchMedia ??= () => ({ matches: false, addEventListener() {}, removeEventListener() {} });
  return { window, document };
}

/**
 * A page context on fakes. Options: label, storage (or initial: {key: value}), answers (for
 * invoke), seed, width, height, start (epoch ms). Returns ctx with extra test handles:
 * ctx.fake = { clock, storage, invoke, events: [[label, event, payload]], fire(event, payload) }.
 */
export function makeCtx(opts = {}) {
  const { clock, timers } = fakeClock(opts.start);
  const storage = opts.storage ?? memoryStorage(opts.initial ?? {});
  const invoke = recordingInvoke(opts.answers ?? {});
  const { window, document } = fakePage(opts);
  const listeners = new Map();
  const events = [];
  const listen = async (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event).delete(handler);
  };
  const emitTo = async (label, event, payload = null) => { events.push([label, event, payload]); };
  const ctx = createContext({
    invoke, listen, emitTo,
    label: opts.label ?? 'main',
    storage, clock, timers,
    random: seededRandom(opts.seed ?? 1),
    doc: document, win: window,
    canvas: opts.canvas ?? stubCanvas(),
    ui: document.getElementById('ui'),
    test: true,
  });
  ctx.fake = {
    clock, storage, invoke, events, window, document,
    fire(event, payload) { for (const h of listeners.get(event) ?? []) h({ event, payload }); },
  };
  return ctx;
}

/**
 * What main.js hands the boot (bootPage), on the same fakes as makeCtx: options as makeCtx.
 * Returns {env, fake} with fake = {clock, storage, invoke, window, document, fire(event, payload)}.
 */
export function fakeEnv(opts = {}) {
  const { clock, timers } = fakeClock(opts.start);
  const storage = opts.storage ?? memoryStorage(opts.initial ?? {});
  const invoke = recordingInvoke(opts.answers ?? {});
  const { window, document } = fakePage(opts);
  const listeners = new Map();
  const listen = async (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event).delete(handler);
  };
  const env = {
    invoke, listen, emitTo: async () => {},
    label: opts.label ?? 'main',
    storage, clock, timers,
    random: seededRandom(opts.seed ?? 1),
    doc: document, win: window,
    canvas: opts.canvas ?? stubCanvas(),
    ui: document.getElementById('ui'),
    test: true,
    appVersion: Promise.resolve('0.1.0'),
  };
  const fake = {
    clock, storage, invoke, window, document,
    fire(event, payload) { for (const h of listeners.get(event) ?? []) h({ event, payload }); },
  };
  return { env, fake };
}

/**
 * A stand-in for the bot model that the Pet drives: joints with position/rotation/scale, a face
 * that records what it is told, and records of bumps, glows and ticks. `rest` puts the joints back
 * to a neutral pose as the real model does.
 */
export function fakeModel({ kind = 'pip', scale = 0.8, leans = 1, neckY = 82.5 } = {}) {
  const vec = (x = 0, y = 0, z = 0) => ({
    x, y, z,
    set(a, b, c) { this.x = a; this.y = b; this.z = c; return this; },
    setScalar(s) { this.x = s; this.y = s; this.z = s; return this; },
  });
  const joint = () => ({ position: vec(), rotation: vec(), scale: vec(1, 1, 1) });
  const face = {
    expr: 'normal', talk: 0, look: { x: 0, y: 0 }, updates: 0, history: [],
    set(e) { if (e !== this.expr) this.history.push(e); this.expr = e; },
    setTalk(level) { this.talk = level; },
    setLook(x, y) { this.look = { x, y }; },
    update() { this.updates += 1; },
  };
  const m = {
    kind, scale, baseScale: scale, stage: 0, leans, hipY: 36, reach: 110, top: 110,
    dims: { neckY, hw: 35, hh: 30.5 },
    root: joint(), body: joint(), head: joint(), shadow: joint(),
    legs: [joint(), joint()], arms: [joint(), joint()], elbows: [joint(), joint()], hands: [joint(), joint()],
    face, bumps: [], glows: [], earGlows: [], ticks: 0, excited: 0, disposed: false,
    rest() {
      for (const j of [m.body, m.head, ...m.legs, ...m.arms, ...m.elbows]) { j.rotation.set(0, 0, 0); j.position.set(0, 0, 0); }
      m.arms[0].rotation.z = -0.2;
      m.arms[1].rotation.z = 0.2;
    },
    tick(t, excited) { m.ticks += 1; m.excited = excited; },
    bump(s = 1) { m.bumps.push(s); },
    glow(level) { m.glows.push(level); },
    earGlow(level) { m.earGlows.push(level); },
    handBehind: () => false,
    handsInFront() {},
    thumbsIn() {},
    grow(days) { m.scale = m.baseScale * (1 + Math.min(days, 100) / 100 * 0.06); return m.stage; },
    dispose() { m.disposed = true; },
  };
  return m;
}

/**
 * Web Audio on the fake clock: an AudioContext class whose buffer sources play for the buffer's
 * duration of fake time. `log` records ['play', buffer.tag] and ['stop', buffer.tag];
 * decodeAudioData gives a one-second buffer tagged with the bytes' text; `level` is what the
 * analyser reads.
 */
export function fakeAudio(timers, { seconds = 1 } = {}) {
  const log = [];
  const state = { level: 0, contexts: 0, oscillators: [] };
  const param = (value = 1) => ({
    value, calls: [],
    setValueAtTime(v, t) { this.calls.push(['set', v, t]); },
    linearRampToValueAtTime(v, t) { this.calls.push(['linear', v, t]); },
    exponentialRampToValueAtTime(v, t) { this.calls.push(['exp', v, t]); },
  });
  const nodeOf = (extra = {}) => ({ connect() {}, disconnect() {}, ...extra });
  class AudioContext {
    constructor() { state.contexts += 1; this.state = 'running'; this.destination = nodeOf(); this.currentTime = 0; }
    resume() { this.state = 'running'; return Promise.resolve(); }
    close() { this.state = 'closed'; return Promise.resolve(); }
    createAnalyser() { return nodeOf({ fftSize: 2048, getFloatTimeDomainData(a) { a.fill(state.level); } }); }
    createGain() { return nodeOf({ gain: param(1) }); }
    createOscillator() {
      const o = nodeOf({ frequency: param(440), type: 'sine', started: null, stopped: null, start(t = 0) { o.started = t; }, stop(t = 0) { o.stopped = t; } });
      state.oscillators.push(o);
      return o;
    }
    createBuffer(channels, length, rate) {
      return { duration: length / rate, length, sampleRate: rate, tag: `samples:${length}@${rate}`, copyToChannel() {}, getChannelData: () => new Float32Array(length) };
    }
    decodeAudioData(bytes) {
      const tag = new TextDecoder().decode(new Uint8Array(bytes));
      return Promise.resolve({ duration: seconds, length: seconds * 48000, sampleRate: 48000, tag });
    }
    createBufferSource() {
      let t = null;
      const src = nodeOf({
        buffer: null, playbackRate: param(1), onended: null,
        start() {
          log.push(['play', src.buffer?.tag]);
          t = timers.setTimeout(() => { t = null; src.onended?.(); }, (src.buffer?.duration ?? 0) * 1000);
        },
        stop() {
          if (t === null) return;
          timers.clearTimeout(t);
          t = null;
          log.push(['stop', src.buffer?.tag]);
          src.onended?.();
        },
      });
      return src;
    }
  }
  return { AudioContext, log, state };
}

/**
 * The system speech synthesiser on the fake clock: `voices` by name, each utterance speaks for
 * `ms` of fake time. `spoken` records {text, voice, pitch, rate}.
 */
export function fakeSynth(timers, { voices = ['kal', 'slt', 'rms', 'awb'], ms = 500 } = {}) {
  const spoken = [];
  let current = null;
  const list = voices.map((name) => ({ name, lang: 'en-US', localService: true }));
  const speechSynthesis = {
    speaking: false,
    getVoices: () => list,
    speak(u) {
      spoken.push({ text: u.text, voice: u.voice?.name ?? null, pitch: u.pitch, rate: u.rate });
      current = { u, t: null };
      const me = current;
      timers.setTimeout(() => {
        if (current !== me) return;
        speechSynthesis.speaking = true;
        u.onstart?.();
        me.t = timers.setTimeout(() => {
          if (current !== me) return;
          current = null;
          speechSynthesis.speaking = false;
          u.onend?.();
        }, ms);
      }, 0);
    },
    cancel() {
      const c = current;
      current = null;
      speechSynthesis.speaking = false;
      if (c) { if (c.t) timers.clearTimeout(c.t); c.u.onerror?.({ error: 'interrupted' }); }
    },
  };
  class SpeechSynthesisUtterance {
    constructor(text) { this.text = text; this.pitch = 1; this.rate = 1; this.voice = null; this.lang = ''; }
  }
  return { speechSynthesis, SpeechSynthesisUtterance, spoken };
}
