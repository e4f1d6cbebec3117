// The natural voice: an on-device speech model run in the model worker, one sentence at a time,
// played with a little robot edge. Also the text-to-phonemes step the worker runs before the
// model (pure, so node tests it with the real phonemizer).
//
// createNatural(ctx, {player}) sets ctx.natural = {loadNaturalVoice, speakNatural, stop, started,
// styleOf} (the speaking side creates it) and, when the natural voice was chosen, loads it 4 s
// after the start. It looks up, when called: ctx.brains.workerJob (the model worker client),
// ctx.modelBase, ctx.win.caches / fetch.
import { HD_MODEL, HD_SIZE, hdVoicePath } from './models.js';
import { cleanSpeech, feedOf, isFeed, speakPieces } from './sentences.js';

export const NATURAL_RATE = 24000;
export const STYLE_ROWS = 510;
export const STYLE_DIM = 256;
export const FIRST_WAIT_MS = 8000;
export const VOICE_CACHE = 'quorins-voices';
export const NATURAL_SIZE = HD_SIZE;
export const LOAD_AFTER_MS = 4000;

/** Voice, speed and pitch per bot; unknown bots use pip's. */
export const NATURAL_VOICES = {
  pip: { voice: 'af_heart', speed: 1.05, pitch: 1.12 },
  zap: { voice: 'am_puck', speed: 1.15, pitch: 1.18 },
  juno: { voice: 'af_bella', speed: 1, pitch: 1.06 },
  sprocket: { voice: 'bm_george', speed: 0.95, pitch: 1 },
  ziggy: { voice: 'af_nicole', speed: 1.1, pitch: 1.15 },
  nori: { voice: 'af_sky', speed: 1, pitch: 1.2 },
};
export const naturalRow = (bot) => (Object.hasOwn(NATURAL_VOICES, bot) ? NATURAL_VOICES[bot] : NATURAL_VOICES.pip);
export const isBritish = (voice) => String(voice ?? '').startsWith('b');

/** The style row for a sentence of n tokens. */
export const styleIndex = (n) => Math.min(Math.max(n - 2, 0), STYLE_ROWS - 1);

/** A style file's floats, checked: a short file is no voice. */
export function checkStyle(floats) {
  if (!floats || floats.length < STYLE_ROWS * STYLE_DIM) throw new Error('voice file too short');
  return floats;
}

/** The 256 style floats for a sentence of n tokens. */
export function styleRow(floats, n) {
  const c = styleIndex(n) * STYLE_DIM;
  return checkStyle(floats).slice(c, c + STYLE_DIM);
}

// Words that keep no stress of their own.
const LIGHT = new Set(('a an the and or but if of to in on at by for from with as is am are was were be been it its '
  + 'i me my we us our you your he him his she her they them their this that these those there here do does did has '
  + 'have had can could will would shall should may might must not no so than then too very just what when where '
  + 'who how why which up out off').split(' '));
const MARKS = ';:,.!?—…';
const SPLIT = /([;:,.!?—…"“”()]+)/;

/**
 * A sentence as the phonemes the natural voice reads. `phonemize(text, language)` → list of
 * texts (the espeak phonemizer).
 */
export async function phonemes(text, british, phonemize) {
  const lang = british ? 'en-gb' : 'en-us';
  const parts = cleanSpeech(text).split(SPLIT);
  let out = '';
  for (let i = 0; i < parts.length; i++) {
    const piece = parts[i];
    if (i % 2 === 1) { out += piece; continue; }
    if (!piece.trim()) { out += piece; continue; }
    const got = await phonemize(piece, lang);
    const said = (Array.isArray(got) ? got.join(' ') : String(got ?? ''))
      .replace(/tʃ/g, 'ʧ').replace(/dʒ/g, 'ʤ');
    let words = said.trim().split(/\s+/).filter(Boolean);
    const source = piece.trim().split(/\s+/);
    if (words.length === source.length) {
      words = words.map((w, k) => {
        if (/[ˈˌ]/.test(w)) return w;
        const src = source[k].toLowerCase().replace(/['’].*$/, '');
        return LIGHT.has(src) ? w : `ˈ${w}`;
      });
    }
    out += (/^\s/.test(piece) ? ' ' : '') + words.join(' ');
  }
  out = out
    .replace(/ɫ/g, 'l')
    .replace(/([ˈˌ])([^aeiouæɑɒɔəɛɜɪʊʌɚɝAIOWYˈˌ\s]+)/g, '$2$1')
    .replace(/([ˈˌ])ɝ/g, '$1ɜɹ')
    .replace(/ɝ/g, british ? 'ɜː' : 'ɚ')
    .replace(/eɪ/g, 'A')
    .replace(/aɪ/g, 'I');
  out = british ? out.replace(/əʊ|oʊ/g, 'Q') : out.replace(/oʊ/g, 'O');
  out = out.replace(/aʊ/g, 'W').replace(/ɔɪ/g, 'Y');
  return out
    .replace(/\s+([;:,.!?—…])/g, '$1')
    .replace(new RegExp(`([${MARKS}])(?=[^\\s${MARKS}"”)])`, 'g'), '$1 ')
    .trim();
}

export function createNatural(ctx, { player = ctx.speaking?.player } = {}) {
  let loading = null; // the load of the model, once started
  let turn = 0;
  let current = null;
  const styles = new Map(); // voice -> promise of its floats

  const job = (name, args, progress, transfer) => {
    const run = ctx.brains?.workerJob;
    if (typeof run !== 'function') return Promise.reject(new Error('no model worker'));
    return run(name, args, progress, transfer);
  };

  /** Loads the natural voice model in the worker, once; a failed load is forgotten. */
  function loadNaturalVoice(progress) {
    if (!loading) {
      loading = job('load', { what: 'hd', base: ctx.modelBase }, progress);
      loading.catch(() => { loading = null; });
    }
    return loading;
  }

  const styleUrl = (voice) => `${String(ctx.modelBase ?? '').replace(/\/+$/, '')}/${HD_MODEL}/resolve/main/${hdVoicePath(voice)}`;

  async function fetchStyle(voice) {
    const url = styleUrl(voice);
    const fetcher = ctx.fetch ?? ((...a) => ctx.win.fetch(...a));
    let cache = null;
    try { cache = await ctx.win?.caches?.open?.(VOICE_CACHE); } catch { cache = null; }
    let res = null;
    try { res = cache ? await cache.match(url) : null; } catch { res = null; }
    if (!res) {
      res = await fetcher(url);
      if (!res.ok) throw new Error(`voice ${res.status}`);
      const bytes = await res.arrayBuffer();
      const floats = checkStyle(new Float32Array(bytes.slice(0, bytes.byteLength - (bytes.byteLength % 4))));
      try { await cache?.put(url, new ctx.win.Response(bytes)); } catch { /* kept for this page only */ }
      return floats;
    }
    const bytes = await res.arrayBuffer();
    return checkStyle(new Float32Array(bytes.slice(0, bytes.byteLength - (bytes.byteLength % 4))));
  }

  /** A voice's style floats, fetched once per page (a failed fetch is forgotten). */
  function styleOf(voice) {
    if (!styles.has(voice)) {
      const p = fetchStyle(voice);
      styles.set(voice, p);
      p.catch(() => { if (styles.get(voice) === p) styles.delete(voice); });
    }
    return styles.get(voice);
  }

  async function make(sentence, row) {
    const style = await styleOf(row.voice);
    const out = await job('speak', { sentence, voice: style, speed: row.speed, british: isBritish(row.voice), base: ctx.modelBase });
    const samples = out instanceof Float32Array ? out : new Float32Array(out ?? []);
    if (!samples.length) throw new Error('no sound');
    return player.buffer(samples, NATURAL_RATE);
  }

  function stop() {
    turn += 1;
    current?.stop();
    current = null;
  }

  /** true when spoken; a text to speak otherwise; false when the model was never loaded. */
  async function speakNatural(t, bot = ctx.botKey()) {
    if (!loading) {
      if (!isFeed(t)) return false;
      const rest = (await t.rest()).join(' ');
      return rest || true;
    }
    stop();
    const my = ++turn;
    const row = naturalRow(bot);
    const rest = await speakPieces(feedOf(t), (s) => [s], (s) => make(s, row), {
      live: () => my === turn,
      playing: (p) => { current = p; },
      fail: () => {},
      player,
      play: (buf) => player.play(buf, { rate: row.pitch, ring: true }),
      firstWait: FIRST_WAIT_MS,
      timers: ctx.timers,
    });
    return rest ? rest : true;
  }

  const api = { loadNaturalVoice, speakNatural, stop, styleOf, started: () => !!loading, size: NATURAL_SIZE };
  ctx.natural = api;
  // Chosen before: loaded a little after the page starts, so the first line can use it.
  if (ctx.store.get('hd') === 'on') {
    ctx.timers.setTimeout(() => { loadNaturalVoice().catch(() => {}); }, LOAD_AFTER_MS);
  }
  return api;
}
