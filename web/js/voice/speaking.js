// Speaking: whether a line the bot says is read aloud and by which voice (Quorins Voice, the
// person's own key, the natural voice or the system synthesiser), sentence by sentence so the
// first plays while the next is made, and the mouth level of what plays.
//
// createSpeaking(ctx) sets ctx.speaking = {readAloud, readAloudStream, botSpeaking, stopSpeaking,
// speakingLevel, speechStart, aloudCheck, applies, openStream, player, …} and ctx.talkLevel, joins
// the same members to ctx.voice, and adds speak / voiceFor / pickVoice / voiceList to the key
// client (ctx.voice.ownKey) and speak to Quorins Voice (ctx.voice.cloud). It looks up, when
// called: ctx.natural, ctx.talk (inConversation, sayFallback), ctx.voice (modes, clients),
// ctx.speakSystem / stopSystem / systemSpeaking / systemBoundaryAt (the bot's own speech).
import { parseJson } from '../page/helpers.js';
import { CANT_REACH, chunks } from './cloud.js';
import { createNatural } from './natural.js';
import { cleanSpeech, feedOf, isFeed, sentenceFeed, speakPieces, splitSentences } from './sentences.js';

export { cleanSpeech, feedOf, isFeed, sentenceFeed, speakPieces, splitSentences };

export const ENGAGED_MS = 90000; // a chat line (or the voice switch) this recent: engaged
export const HEARD_MS = 20000; // the person heard this recently: engaged, and lines are spoken
export const UNASKED_GAP_MS = 4 * 60000; // between two unasked lines
export const REPEAT_MS = 60 * 60000; // the same unasked line again
export const RECENT_MAX = 200;
export const ALOUD_LINES_MAX = 300;
export const STOCK_MAX = 140;
export const ABOUT_TO_SPEAK_MS = 7000;
export const FEED_SAFETY_MS = 90000;

/** Lower case, letters and digits only: two texts that say the same. */
export const sameWords = (s) => String(s ?? '').toLowerCase().replace(/[^a-z0-9]/g, '');
const withoutActions = (s) => String(s ?? '').replace(/\*[^*\r\n]{1,60}\*/g, ' ');

// ---------------------------------------------------------------------------------------------
// Voices of the person's key and of Quorins Voice.

export const PROVIDER_NAMES = { deepgram: 'Deepgram', elevenlabs: 'ElevenLabs', openai: 'OpenAI' };
const cap = (s) => s.charAt(0).toUpperCase() + s.slice(1);
const DG = ['thalia', 'andromeda', 'helena', 'luna', 'juno', 'minerva', 'theia', 'apollo', 'arcas', 'aries', 'atlas', 'hermes', 'hyperion', 'zeus'];
const OA = ['coral', 'nova', 'shimmer', 'sage', 'ballad', 'alloy', 'echo', 'ash', 'verse', 'onyx'];
export const DEEPGRAM_VOICES = DG.map((n) => ({ id: `aura-2-${n}-en`, name: cap(n) }));
export const OPENAI_VOICES = OA.map((n) => ({ id: n, name: cap(n) }));
const DG_DEFAULT = { pip: 'minerva', zap: 'atlas', juno: 'juno', sprocket: 'hyperion', ziggy: 'andromeda', nori: 'theia' };
const OA_DEFAULT = { pip: 'coral', zap: 'echo', juno: 'nova', sprocket: 'onyx', ziggy: 'shimmer', nori: 'sage' };
const own = (o, k) => (Object.hasOwn(o, k) ? o[k] : o.pip);

/** The stored ElevenLabs voices (JSON list of {id, name}); anything unreadable is none. */
export function storedVoices(raw) {
  const v = parseJson(raw ?? '', null);
  return Array.isArray(v) ? v.filter((x) => x && typeof x.id === 'string').map((x) => ({ id: x.id, name: String(x.name ?? x.id) })) : [];
}

/** The speaker of the person's key. `player` plays and meters. */
export function createOwnKeySpeech(ctx, player) {
  let turn = 0;
  let current = null;
  const keyClient = () => ctx.voice?.ownKey ?? null;
  const providerOf = () => String(keyClient()?.provider ?? '');

  async function voiceList(provider = providerOf()) {
    if (provider === 'deepgram') return DEEPGRAM_VOICES;
    if (provider === 'openai') return OPENAI_VOICES;
    if (provider !== 'elevenlabs') return [];
    try {
      const got = await ctx.invoke('voice_voices');
      const list = Array.isArray(got) ? got.filter((x) => x && typeof x.id === 'string').map((x) => ({ id: x.id, name: String(x.name ?? x.id) })) : [];
      ctx.store.set('cloudVoices', JSON.stringify(list));
      return list;
    } catch {
      return storedVoices(ctx.store.get('cloudVoices'));
    }
  }

  function voiceFor(store, bot, provider = providerOf()) {
    const picked = store.get(`cloudVoice:${provider}:${bot}`);
    if (picked) return picked;
    if (provider === 'deepgram') return `aura-2-${own(DG_DEFAULT, bot)}-en`;
    if (provider === 'openai') return own(OA_DEFAULT, bot);
    if (provider === 'elevenlabs') return storedVoices(store.get('cloudVoices'))[0]?.id ?? '';
    return '';
  }

  function pickVoice(store, bot, id, provider = providerOf()) {
    store.set(`cloudVoice:${provider}:${bot}`, String(id ?? ''));
  }

  const fetchAudio = async (text, voice) => {
    const bytes = await ctx.invoke('voice_speak', { text, voice });
    return player.decode(bytes);
  };

  function stop() {
    turn += 1;
    current?.stop();
    current = null;
  }

  async function speak(t, voice, trouble) {
    stop();
    const my = ++turn;
    const r = await speakPieces(feedOf(t), (s) => [s.replace(/\*/g, '')], (piece) => fetchAudio(piece, voice), {
      live: () => my === turn,
      playing: (p) => { current = p; },
      fail: (e) => { try { trouble?.(keyClient()?.trouble?.(e) ?? String(e?.message ?? e)); } catch { /* the caller's */ } },
      player,
    });
    return r;
  }

  return { speak, stop, voiceList, voiceFor, pickVoice };
}

/** The speaker of Quorins Voice: the cloud client's speech requests, played here. */
export function createCloudSpeech(ctx, player) {
  let turn = 0;
  let current = null;
  const client = () => ctx.voice?.cloud ?? null;

  async function audioOf(text, voice, bot, stock) {
    const c = client();
    if (!c?.speakRequest) throw new Error(CANT_REACH);
    return player.decode(await c.speakRequest(text, voice, bot, !!stock));
  }

  function stop() {
    turn += 1;
    current?.stop();
    current = null;
  }

  async function speak(t, voice, bot, trouble, stock = false) {
    stop();
    const my = ++turn;
    return speakPieces(feedOf(t), (s) => chunks(s.replace(/\*/g, '')), (piece) => audioOf(piece, voice, bot, stock), {
      live: () => my === turn,
      playing: (p) => { current = p; },
      fail: (e) => { try { trouble?.(String(e?.message || '') || CANT_REACH); } catch { /* the caller's */ } },
      player,
    });
  }

  const voiceFor = (bot) => client()?.voiceFor?.(bot) ?? 'dg:aura-2-thalia-en';
  return { speak, stop, voiceFor };
}

// ---------------------------------------------------------------------------------------------
// Playing and metering.

/** The page's audio out: one context, one analyser, the sources that play now. */
export function createPlayer(ctx) {
  let ac = null;
  let analyser = null;
  let samples = null;
  const playing = new Set();

  function context() {
    if (ac) return ac;
    const AC = ctx.win?.AudioContext ?? ctx.win?.webkitAudioContext;
    if (!AC) throw new Error('no audio');
    ac = new AC();
    analyser = ac.createAnalyser();
    analyser.fftSize = 512;
    const mute = ac.createGain();
    mute.gain.value = 0;
    analyser.connect(mute);
    mute.connect(ac.destination);
    samples = new Float32Array(512);
    return ac;
  }

  /** The context, resumed (a context that never resumes is waited for 800 ms at most). */
  async function ready() {
    const a = context();
    if (a.state !== 'running' && typeof a.resume === 'function') {
      await Promise.race([Promise.resolve(a.resume()).catch(() => {}), new Promise((r) => ctx.timers.setTimeout(r, 800))]);
    }
    return a;
  }

  async function decode(bytes) {
    const a = context();
    const buf = bytes instanceof ArrayBuffer ? bytes : bytes?.buffer ?? bytes;
    return a.decodeAudioData(buf.slice ? buf.slice(0) : buf);
  }

  /** A buffer of float samples at `rate`. */
  function buffer(floats, rate) {
    const a = context();
    const b = a.createBuffer(1, Math.max(1, floats.length), rate);
    if (b.copyToChannel) b.copyToChannel(floats, 0);
    else b.getChannelData(0).set(floats);
    return b;
  }

  /**
   * Plays a decoded buffer (metered); {done, stop}. `rate` is the playback rate; `ring` adds the
   * natural voice's robot edge (a 55 Hz ring modulator beside the plain voice).
   */
  function play(buf, { rate = 1, ring = false } = {}) {
    const a = context();
    const src = a.createBufferSource();
    src.buffer = buf;
    if (src.playbackRate) src.playbackRate.value = rate;
    const extra = [];
    if (ring) {
      const dry = a.createGain();
      dry.gain.value = 0.85;
      src.connect(dry);
      dry.connect(a.destination);
      const mod = a.createGain();
      mod.gain.value = 0;
      const osc = a.createOscillator();
      osc.frequency.value = 55;
      osc.connect(mod.gain);
      const wet = a.createGain();
      wet.gain.value = 0.22;
      src.connect(mod);
      mod.connect(wet);
      wet.connect(a.destination);
      osc.start();
      extra.push(osc);
    } else {
      src.connect(a.destination);
    }
    src.connect(analyser);
    playing.add(src);
    let finish;
    const done = new Promise((r) => { finish = r; });
    let over = false;
    const end = () => {
      if (over) return;
      over = true;
      playing.delete(src);
      for (const o of extra) { try { o.stop(); } catch { /* stopped */ } }
      finish();
    };
    src.onended = end;
    try { src.start(); } catch { end(); }
    return {
      done,
      stop() {
        try { src.stop(); } catch { /* not started or ended */ }
        end();
      },
    };
  }

  /** The largest RMS of what plays now (0 when nothing plays). */
  function rms() {
    if (!playing.size || !analyser) return 0;
    analyser.getFloatTimeDomainData(samples);
    let s = 0;
    for (let i = 0; i < samples.length; i++) s += samples[i] * samples[i];
    return Math.sqrt(s / samples.length);
  }

  return { context, ready, decode, buffer, play, rms, get playing() { return playing.size; }, get audio() { return ac; } };
}

/** One step of the mouth level toward its target: rising fast, falling slower, 0 below 0.01. */
export function levelStep(level, target, dt) {
  const k = target > level ? Math.min(1, dt * 30) : Math.min(1, dt * 14);
  const v = level + (target - level) * k;
  return v < 0.01 ? 0 : v;
}

/** The mouth's target while nothing metered plays but the system synthesiser speaks. */
export function systemTarget(ms, boundaryAt) {
  return Math.max(0.12 + 0.07 * (1 + Math.sin(ms / 70)), 0.75 * Math.exp(-(ms - boundaryAt) / 150));
}

// ---------------------------------------------------------------------------------------------
// Reading aloud.

export function createSpeaking(ctx, { player: givenPlayer } = {}) {
  const store = ctx.store;
  const now = () => ctx.clock.now();
  const mono = () => ctx.clock.mono();
  const player = givenPlayer ?? createPlayer(ctx);
  // The natural voice plays through the same output and meter.
  createNatural(ctx, { player });
  const ownKey = createOwnKeySpeech(ctx, player);
  const cloud = createCloudSpeech(ctx, player);

  let speakingNow = false;
  let turn = 0;
  let startedAt = -Infinity; // mono ms of the last line's start
  let lastUnasked = -Infinity;
  const recent = new Map(); // key -> epoch ms
  let stream = null; // {feed, bot}
  let safety = null;
  let switchedAt = -Infinity; // the read-aloud switch, counted as a chat line
  let level = 0;
  let levelAt = null;

  ctx.onVoiceChange?.(() => { switchedAt = now(); });

  const voiceOn = () => store.get('voice') === 'on';
  const heardRecently = () => mono() - (ctx.lastVoiceAt ?? -Infinity) < HEARD_MS;
  const inConversation = () => { try { return !!ctx.talk?.inConversation?.(); } catch { return false; } };
  /** Step 1: anything is spoken at all. */
  const applies = () => voiceOn() || inConversation() || heardRecently();

  function engaged() {
    const t = now();
    return t - (ctx.lastTalkAt || 0) < ENGAGED_MS || t - switchedAt < ENGAGED_MS || heardRecently();
  }

  function aloudLines() {
    const v = parseJson(store.get('aloudLines') ?? '', []);
    return Array.isArray(v) ? v.filter((x) => typeof x === 'string') : [];
  }

  /** Whether a plain line may be spoken now: null (no), or {stock}. */
  function aloudCheck(text) {
    const s = String(text ?? '');
    const key = s.toLowerCase().replace(/[^a-z0-9 ]/g, '').trim();
    const t = now();
    const eng = engaged();
    if (!eng) {
      if (t - lastUnasked < UNASKED_GAP_MS) return null;
      const prev = recent.get(key);
      if (prev !== undefined && t - prev < REPEAT_MS) return null;
      lastUnasked = t;
    }
    recent.delete(key);
    recent.set(key, t);
    while (recent.size > RECENT_MAX) recent.delete(recent.keys().next().value);
    const lines = aloudLines();
    const known = lines.includes(key);
    let name = '';
    try { name = String(ctx.theirName?.() ?? '').trim().toLowerCase(); } catch { name = ''; }
    const stock = !eng && known && s.length <= STOCK_MAX && !(name && s.toLowerCase().includes(name));
    if (!eng && !known) {
      lines.push(key);
      store.set('aloudLines', JSON.stringify(lines.slice(-ALOUD_LINES_MAX)));
    }
    return { stock };
  }

  const cloudMode = () => {
    try {
      const f = ctx.voice?.cloudVoiceMode;
      if (typeof f === 'function') return !!f();
      const m = store.get('voiceMode');
      return !!ctx.cloud?.signedIn && (m === 'quo' || !m);
    } catch { return false; }
  };
  const ownMode = () => {
    try {
      const f = ctx.voice?.ownKeyMode;
      if (typeof f === 'function') return !!f();
      return store.get('voiceMode') === 'own' && !!ctx.voice?.ownKey?.hasKey;
    } catch { return false; }
  };
  const naturalOn = () => store.get('hd') === 'on';
  const sayFallback = (sentence) => {
    const f = ctx.talk?.sayFallback ?? ctx.voice?.sayFallback;
    try { f?.(sentence, 'voice'); } catch { /* best effort */ }
  };

  function systemSay(t, bot, done) {
    const speak = ctx.speakSystem;
    if (typeof speak !== 'function') { done(); return; }
    try { speak(t, bot, done); } catch { done(); }
  }

  /** The natural voice when chosen (its rest, or all of it, to the system synthesiser), else the system synthesiser. */
  async function speakLocally(t, bot, done) {
    if (naturalOn() && ctx.natural?.speakNatural) {
      let r = false;
      try { r = await ctx.natural.speakNatural(t, bot); } catch { r = false; }
      if (r === true) { done(); return; }
      if (typeof r === 'string') {
        if (r.trim()) systemSay(r, bot, done); else done();
        return;
      }
    }
    systemSay(t, bot, done);
  }

  function stopVoices() {
    try { ctx.natural?.stop?.(); } catch { /* best effort */ }
    ownKey.stop();
    cloud.stop();
    try { ctx.stopSystem?.(); } catch { /* best effort */ }
  }

  function readAloud(t, bot = ctx.botKey()) {
    if (!applies()) return false;
    const feed = isFeed(t);
    if (!feed && stream) {
      const { feed: f, flush } = stream;
      stream = null;
      // What the stream still holds belongs to the answer too.
      try { flush?.(); } catch { /* nothing held */ }
      f.end();
      if (sameWords(f.text) === sameWords(withoutActions(t))) return false;
    }
    let stock = false;
    if (!feed) {
      const c = aloudCheck(t);
      if (!c) return false;
      stock = c.stock;
    }
    startedAt = mono();
    stopVoices();
    const my = ++turn;
    speakingNow = true;
    if (safety !== null) ctx.timers.clearTimeout(safety);
    const len = feed ? 0 : String(t ?? '').length;
    safety = ctx.timers.setTimeout(() => { safety = null; if (my === turn) speakingNow = false; }, feed ? FEED_SAFETY_MS : 15000 + 120 * len);
    const done = () => { if (my === turn) speakingNow = false; };
    const after = (rest) => {
      if (typeof rest === 'string' && rest.trim() && my === turn) speakLocally(rest, bot, done);
      else done();
    };
    const failed = () => { if (my === turn) speakLocally(t, bot, done); else done(); };
    if (cloudMode()) {
      cloud.speak(t, cloud.voiceFor(bot), bot, sayFallback, stock).then(after, failed);
    } else if (ownMode()) {
      ownKey.speak(t, ownKey.voiceFor(store, bot), sayFallback).then(after, failed);
    } else {
      speakLocally(t, bot, done);
    }
    return true;
  }

  function readAloudStream(bot = ctx.botKey()) {
    if (!applies()) return null;
    const feed = sentenceFeed();
    readAloud(feed, bot);
    stream = { feed, bot };
    return feed;
  }

  /**
   * The chat turn's stream: pieces of an answer as they arrive, spoken sentence by sentence.
   * {feed(piece), end()}, or null when nothing would be spoken.
   */
  function openStream(bot = ctx.botKey()) {
    const feed = readAloudStream(bot);
    if (!feed) return null;
    let buf = '';
    if (stream?.feed === feed) stream.flush = () => flush(true);
    const flush = (all) => {
      const parts = buf.match(/[^.!?…]*[.!?…]+(\s+|$)/g) ?? [];
      let used = 0;
      for (const p of parts) {
        // A sentence is complete once something follows its mark (or the answer ended).
        if (!all && used + p.length === buf.length && !/\s$/.test(p)) break;
        feed.add(p);
        used += p.length;
      }
      buf = buf.slice(used);
      if (all) { feed.add(buf); buf = ''; }
    };
    return {
      feed(piece) {
        const p = withoutActions(piece).replace(/\s+/g, ' ').trim();
        if (!p) return;
        buf = buf ? `${buf} ${p}` : p;
        flush(false);
      },
      end() { flush(true); feed.end(); },
    };
  }

  const systemSpeaking = () => { try { return !!ctx.systemSpeaking?.(); } catch { return false; } };
  const botSpeaking = () => speakingNow || player.playing > 0 || systemSpeaking();

  function stopSpeaking() {
    turn += 1;
    speakingNow = false;
    if (stream) { stream.feed.end(); stream = null; }
    stopVoices();
  }

  /** 0..1 for the mouth, once a frame. */
  function speakingLevel() {
    const ms = mono();
    const dt = levelAt === null ? 0 : Math.min(0.1, (ms - levelAt) / 1000);
    levelAt = ms;
    let target = 0;
    if (player.playing > 0) {
      target = Math.min(1, Math.max(0, (player.rms() - 0.015) / 0.16));
    } else if (systemSpeaking()) {
      target = systemTarget(ms, Number(ctx.systemBoundaryAt?.() ?? -Infinity));
    }
    level = levelStep(level, target, dt);
    return level;
  }

  const api = {
    readAloud, readAloudStream, openStream, applies, aloudCheck, botSpeaking, stopSpeaking, speakingLevel,
    speakLocally, player, ownKeySpeech: ownKey, cloudSpeech: cloud,
    /** Until when the bot counts as about to speak (mono ms). */
    speechStart: () => startedAt + ABOUT_TO_SPEAK_MS,
    speaking: () => botSpeaking(),
    playing: () => player.playing > 0,
    get speakingNow() { return speakingNow; },
  };
  ctx.speaking = api;
  ctx.talkLevel = speakingLevel;
  joinVoice(ctx, api);
  return api;
}

/** The speaking side's members on ctx.voice and on its key and cloud clients. */
export function joinVoice(ctx, api = ctx.speaking) {
  if (!api) return;
  const v = (ctx.voice ??= {});
  Object.assign(v, {
    readAloud: api.readAloud, readAloudStream: api.readAloudStream, openStream: api.openStream,
    applies: api.applies, botSpeaking: api.botSpeaking, stopSpeaking: api.stopSpeaking,
    speakingLevel: api.speakingLevel, speaking: api.speaking, playing: api.playing,
  });
  const o = api.ownKeySpeech;
  if (v.ownKey && !v.ownKey.speak) {
    Object.assign(v.ownKey, {
      speak: o.speak, voiceList: o.voiceList,
      voiceFor: (store, bot) => o.voiceFor(store, bot), pickVoice: (store, bot, id) => o.pickVoice(store, bot, id),
    });
  }
  if (v.cloud && !v.cloud.speak) v.cloud.speak = api.cloudSpeech.speak;
}
