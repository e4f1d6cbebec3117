// The sleep sounds the page makes itself: rain, a storm, the ocean, a fireplace and more, each a
// small Web Audio graph of looping noise, filters, slow wobbles and one-shot bursts, mixable,
// every sound into its own gain and all into one master gain (the volume).
//
// createSounds({AudioContext, random, timers}) answers {start(id, level), stop(id), level(id, v),
// playing(), volume(v), fadeOut(tc), stopAll(), restore()}. The audio context is made on the
// first start (a page's audio starts from a click) and the noise buffers once per context.
// noiseSamples(kind, n, random) is the plain filling of a noise buffer.

/** The sounds: id, name, icon (a glyph). */
export const SOUNDS = [
  ['rain', 'Rain', '🌧'], ['storm', 'Thunderstorm', '⛈'], ['ocean', 'Ocean', '🌊'], ['fire', 'Fireplace', '🔥'],
  ['wind', 'Wind', '🌬'], ['stream', 'Stream', '💧'], ['night', 'Night crickets', '🦗'], ['fan', 'Fan', '🌀'],
  ['white', 'White noise', '⚪'], ['pink', 'Pink noise', '🌸'], ['brown', 'Brown noise', '🟤'],
].map(([id, name, icon]) => Object.freeze({ id, name, icon }));
export const SOUND_IDS = SOUNDS.map((s) => s.id);
export const soundOf = (id) => SOUNDS.find((s) => s.id === id) ?? null;

export const SYNTH = { secs: 6, fade: 0.5, rampIn: 1.2, rampOut: 0.6, free: 800, level: 0.8, offset: 4, loopStart: 2 };

/** n samples of white, pink or brown noise (the last 0.5 s is cross-faded by the caller). */
export function noiseSamples(kind, n, random) {
  const out = new Float32Array(n);
  let b0 = 0; let b1 = 0; let b2 = 0; let b3 = 0; let b4 = 0; let b5 = 0; let b6 = 0; let p = 0;
  for (let i = 0; i < n; i++) {
    const w = random() * 2 - 1;
    if (kind === 'white') out[i] = w * 0.35;
    else if (kind === 'pink') {
      // Paul Kellet's refined filter.
      b0 = 0.99886 * b0 + w * 0.0555179; b1 = 0.99332 * b1 + w * 0.0750759; b2 = 0.969 * b2 + w * 0.153852;
      b3 = 0.8665 * b3 + w * 0.3104856; b4 = 0.55 * b4 + w * 0.5329522; b5 = -0.7616 * b5 - w * 0.016898;
      out[i] = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.09;
      b6 = w * 0.115926;
    } else {
      p = (p + 0.02 * w) / 1.02;
      out[i] = p * 3.2;
    }
  }
  return out;
}

/** The samples with their last `fade` samples blended into the start, so the loop has no seam. */
export function seamless(samples, fade) {
  const n = samples.length;
  const out = samples.slice(0, n - fade);
  for (let i = 0; i < fade; i++) {
    const t = i / fade;
    out[i] = samples[i] * t + samples[n - fade + i] * (1 - t);
  }
  return out;
}

export function createSounds({ AudioContext, random, timers }) {
  let ac = null;
  let master = null;
  let volume = 0.7;
  const buffers = {};
  const live = new Map(); // id -> {gain, nodes, timers, level}

  function audio() {
    if (ac) return ac;
    if (typeof AudioContext !== 'function') return null;
    ac = new AudioContext();
    master = ac.createGain();
    master.gain.value = volume;
    master.connect(ac.destination);
    return ac;
  }

  function buffer(kind) {
    if (buffers[kind]) return buffers[kind];
    const rate = ac.sampleRate || 48000;
    const n = Math.round(SYNTH.secs * rate);
    const fade = Math.round(SYNTH.fade * rate);
    const b = ac.createBuffer(2, n - fade, rate);
    for (let c = 0; c < 2; c++) b.copyToChannel(seamless(noiseSamples(kind, n, random), fade), c);
    buffers[kind] = b;
    return b;
  }

  const between = (a, b) => a + random() * (b - a);

  function filter(type, freq, q) {
    const f = ac.createBiquadFilter();
    f.type = type;
    f.frequency.value = freq;
    if (q !== undefined) f.Q.value = q;
    return f;
  }

  function gainOf(v) { const g = ac.createGain(); g.gain.value = v; return g; }

  /** A chain of nodes, each into the next; answers the first. */
  function chain(s, ...nodes) {
    for (let i = 0; i < nodes.length - 1; i++) nodes[i].connect(nodes[i + 1]);
    s.nodes.push(...nodes);
    return nodes[0];
  }

  function loop(s, kind, rate = 1) {
    const src = ac.createBufferSource();
    src.buffer = buffer(kind);
    src.loop = true;
    src.loopStart = random() * SYNTH.loopStart;
    src.loopEnd = src.buffer.duration;
    src.playbackRate.value = rate;
    src.start(ac.currentTime, random() * SYNTH.offset);
    s.nodes.push(src);
    return src;
  }

  /** A slow wobble: an oscillator through a gain added to `param` around its base value. */
  function wobble(s, param, depth, hz) {
    const o = ac.createOscillator();
    o.frequency.value = hz;
    const g = gainOf(depth);
    o.connect(g);
    g.connect(param);
    o.start();
    s.nodes.push(o, g);
  }

  /** A one-shot burst of noise through a filter into `out`. */
  function burst(out, { type, freq, q, len, peak }) {
    const t = ac.currentTime;
    const src = ac.createBufferSource();
    src.buffer = buffer(type === 'lowpass' ? 'brown' : 'white');
    const f = filter(type, freq, q);
    const g = gainOf(0);
    const rise = Math.min(0.01, len / 4) + (type === 'lowpass' ? 0.15 * len : 0);
    g.gain.setValueAtTime(0, t);
    g.gain.linearRampToValueAtTime(peak, t + rise);
    g.gain.exponentialRampToValueAtTime(0.0001, t + len);
    src.connect(f); f.connect(g); g.connect(out);
    src.start(t, random() * SYNTH.offset);
    src.stop(t + len + 0.05);
    src.onended = () => { for (const n of [src, f, g]) n.disconnect(); };
  }

  /** Calls `fn` again and again, `min` to `max` ms apart, while the sound plays. */
  function every(s, min, max, fn) {
    const next = () => {
      s.timer = timers.setTimeout(() => { if (live.get(s.id) === s) { fn(); next(); } }, between(min, max));
    };
    next();
  }

  function cricket(out) {
    const t = ac.currentTime;
    const o = ac.createOscillator();
    o.frequency.value = between(4300, 4800);
    const g = gainOf(0);
    const pan = ac.createStereoPanner ? ac.createStereoPanner() : null;
    if (pan) pan.pan.value = between(-0.8, 0.8);
    const peak = between(0.03, 0.06);
    for (let i = 0; i < 3; i++) {
      const at = t + i * 0.07;
      g.gain.setValueAtTime(0, at);
      g.gain.linearRampToValueAtTime(peak, at + 0.01);
      g.gain.linearRampToValueAtTime(0, at + 0.045);
    }
    o.connect(g);
    if (pan) { g.connect(pan); pan.connect(out); } else g.connect(out);
    o.start(t);
    o.stop(t + 0.3);
    o.onended = () => { for (const n of [o, g, pan]) n?.disconnect(); };
  }

  const rain = (s, out, level = 0.9) => {
    chain(s, loop(s, 'pink'), filter('highpass', 500), filter('lowpass', 7000), gainOf(level), out);
    every(s, 20, 140, () => burst(out, { type: 'bandpass', freq: between(2500, 5500), q: 3, len: between(0.03, 0.06), peak: between(0.08, 0.2) }));
  };

  /** Each sound's graph into `out`. */
  const GRAPHS = {
    white: (s, out) => chain(s, loop(s, 'white'), out),
    pink: (s, out) => chain(s, loop(s, 'pink'), out),
    brown: (s, out) => chain(s, loop(s, 'brown'), gainOf(0.8), out),
    rain,
    storm(s, out) {
      rain(s, out, 1.0);
      const thunder = () => burst(out, { type: 'lowpass', freq: between(90, 170), len: between(3, 7), peak: 1.4 });
      const next = () => { s.thunder = timers.setTimeout(() => { if (live.get(s.id) === s) { thunder(); next(); } }, between(14000, 40000)); };
      next();
    },
    ocean(s, out) {
      const a = gainOf(0.6);
      chain(s, loop(s, 'pink', 0.9), filter('lowpass', 900), a, out);
      wobble(s, a.gain, 0.55, 0.09);
      const b = gainOf(0.15);
      chain(s, loop(s, 'white'), filter('highpass', 2500), b, out);
      wobble(s, b.gain, 0.14, 0.09);
    },
    fire(s, out) {
      chain(s, loop(s, 'brown'), filter('lowpass', 500), gainOf(0.8), out);
      every(s, 40, 400, () => burst(out, { type: 'bandpass', freq: between(1500, 5500), q: 4, len: between(0.01, 0.05), peak: between(0.2, 0.7) }));
    },
    wind(s, out) {
      const bp = filter('bandpass', 500, 1.2);
      chain(s, loop(s, 'pink'), bp, gainOf(1.6), out);
      wobble(s, bp.frequency, 300, 0.05);
      const g = gainOf(0.6);
      chain(s, loop(s, 'brown'), filter('lowpass', 300), g, out);
      wobble(s, g.gain, 0.4, 0.07);
    },
    stream(s, out) {
      for (const hz of [900, 1600, 2600]) {
        const bp = filter('bandpass', hz, 2);
        chain(s, loop(s, 'white'), bp, gainOf(0.5), out);
        wobble(s, bp.frequency, hz * 0.25, between(0.6, 1.6));
      }
      chain(s, loop(s, 'brown'), filter('lowpass', 400), gainOf(0.4), out);
    },
    night(s, out) {
      chain(s, loop(s, 'brown'), filter('lowpass', 300), gainOf(0.25), out);
      every(s, 700, 2600, () => cricket(out));
    },
    fan(s, out) {
      chain(s, loop(s, 'brown'), filter('lowpass', 350), gainOf(1), out);
      const o = ac.createOscillator();
      o.frequency.value = 120;
      chain(s, o, gainOf(0.015), out);
      o.start();
    },
  };

  function start(id, level = SYNTH.level) {
    if (!GRAPHS[id] || live.has(id) || !audio()) return false;
    Promise.resolve(ac.resume?.()).catch(() => {});
    const gain = ac.createGain();
    gain.gain.value = 0;
    gain.connect(master);
    const s = { id, gain, nodes: [], timer: null, thunder: null, level };
    live.set(id, s);
    GRAPHS[id](s, gain);
    const t = ac.currentTime;
    gain.gain.setValueAtTime(0, t);
    gain.gain.linearRampToValueAtTime(level, t + SYNTH.rampIn);
    return true;
  }

  function stop(id) {
    const s = live.get(id);
    if (!s) return;
    live.delete(id);
    timers.clearTimeout(s.timer);
    timers.clearTimeout(s.thunder);
    const t = ac.currentTime;
    s.gain.gain.cancelScheduledValues?.(t);
    s.gain.gain.setValueAtTime(s.gain.gain.value, t);
    s.gain.gain.linearRampToValueAtTime(0, t + SYNTH.rampOut);
    timers.setTimeout(() => {
      for (const n of s.nodes) { try { n.stop?.(); } catch { /* never started */ } n.disconnect?.(); }
      s.gain.disconnect();
    }, SYNTH.free);
  }

  function level(id, v) {
    const s = live.get(id);
    if (!s) return;
    s.level = v;
    const t = ac.currentTime;
    s.gain.gain.cancelScheduledValues?.(t);
    s.gain.gain.setValueAtTime(v, t);
  }

  function setVolume(v) {
    volume = v;
    if (master) { master.gain.cancelScheduledValues?.(ac.currentTime); master.gain.setValueAtTime(v, ac.currentTime); }
  }

  /** The sleep timer's fade: the master falls toward silence with time constant `tc` seconds. */
  function fadeOut(tc) {
    if (master) master.gain.setTargetAtTime?.(0, ac.currentTime, tc);
  }

  function stopAll() { for (const id of [...live.keys()]) stop(id); }

  return {
    start, stop, level, fadeOut, stopAll,
    volume: setVolume,
    restore: () => setVolume(volume),
    playing: () => [...live.keys()],
  };
}
