// The natural voice: phonemes from the real espeak phonemizer, the style row per sentence, the
// worker's jobs on a stand-in library, and the page side: style files fetched once, a short
// style file or a model never loaded hands the line to the system voice.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { phonemize } from 'phonemizer';
import { fakeAudio, fakeSynth, makeCtx } from './support/fakes.mjs';
import { createBubble } from '../../web/js/ui/bubble.js';
import { createLogs } from '../../web/js/ui/logs.js';
import { createServices } from '../../web/js/page/services.js';
import { createSay } from '../../web/js/bot/say.js';
import { createSpeaking } from '../../web/js/voice/speaking.js';
import {
  naturalRow, phonemes, STYLE_DIM, STYLE_ROWS, styleIndex, styleRow,
} from '../../web/js/voice/natural.js';
import { createSpeechJobs } from '../../web/js/workers/speech.js';
import { HD_MODEL } from '../../web/js/voice/models.js';

const flush = async (n = 5) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };

test('phonemes: stress on content words, ligatures, the short vowels, marks spaced', async () => {
  const cases = [
    ['The bird heard a word.', false, 'ðə bˈɜːd hˈɜːd ɐ wˈɜːd.'],
    ['Go home , now!Really', false, 'ɡˌO hˈOm, nˈW! ɹˈiəli'],
    ['Go home', true, 'ɡˌQ hˈQm'],
    ['Church judge', false, 'ʧˈɜːʧ ʤˈʌʤ'],
    ['I like toys', false, 'I lˈIk tˈYz'],
    ['It costs 1,000.', false, 'ɪt kˈɔsts wˈʌn θˈWzənd.'],
  ];
  for (const [text, british, want] of cases) assert.equal(await phonemes(text, british, phonemize), want, text);
  // A word without any stress of its own gets one in front, moved behind its first consonants.
  const fake = async (t) => [t.trim().split(/\s+/).map((w) => (w === 'the' ? 'ðə' : `st${w}`)).join(' ')];
  assert.equal(await phonemes('the cat', false, fake), 'ðə stcˈat');
  // When the counts differ no stress is added.
  const joined = async () => ['xyz'];
  assert.equal(await phonemes('two words', false, joined), 'xyz');
  // The r-coloured vowel: stressed it becomes ɜɹ, else ɚ (American) or ɜː (British).
  const rhotic = async () => ['bˈɝd ðɝ'];
  assert.equal(await phonemes('bird the', false, rhotic), 'bˈɜɹd ðɚ');
  assert.equal(await phonemes('bird the', true, rhotic), 'bˈɜɹd ðɜː');
  // Quotes and brackets are kept as they are.
  assert.equal(await phonemes('"Hi" (me)', false, async (t) => [t.trim() === 'Hi' ? 'hˈaɪ' : 'mˈiː']), '"hˈI" (mˈiː)');
});

test('the style row: min(max(n − 2, 0), 509) rows of 256 floats; a short file is refused', () => {
  const cases = [[0, 0], [1, 0], [2, 0], [3, 1], [100, 98], [511, 509], [512, 509], [5000, 509]];
  for (const [n, row] of cases) assert.equal(styleIndex(n), row, `n=${n}`);
  const style = new Float32Array(STYLE_ROWS * STYLE_DIM).map((_, i) => Math.floor(i / STYLE_DIM));
  assert.deepEqual([...styleRow(style, 12)], new Array(256).fill(10));
  assert.equal(styleRow(style, 12).length, 256);
  assert.throws(() => styleRow(style.slice(0, STYLE_ROWS * STYLE_DIM - 1), 12), /too short/);
  assert.deepEqual(naturalRow('nobody'), naturalRow('pip'));
  assert.equal(naturalRow('sprocket').voice, 'bm_george');
});

test('the worker: loads the voice model and tokenizer once, speaks with the sentence\'s style row and speed', async () => {
  const seen = [];
  class Tensor { constructor(type, data, dims) { this.type = type; this.data = data; this.dims = dims; } }
  let loads = 0;
  const T = {
    Tensor,
    AutoTokenizer: { from_pretrained: async (id, o) => { loads += 1; seen.push(['tok', id]); o.progress_callback({ status: 'progress', file: 'tokenizer.json', loaded: 10, total: 20 }); return (text) => ({ input_ids: new Tensor('int64', [], [1, text.length]) }); } },
    StyleTextToSpeech2Model: {
      from_pretrained: async (id, o) => {
        seen.push(['model', id, o.dtype, o.device]);
        o.progress_callback({ status: 'progress', file: 'onnx/model_quantized.onnx', loaded: 46e6, total: 92e6 });
        return async (inputs) => { seen.push(['run', inputs.style.data[0], inputs.style.dims, [...inputs.speed.data]]); return { waveform: { data: new Float32Array(2400) } }; };
      },
    },
  };
  const bases = [];
  const jobs = createSpeechJobs({ lib: async (base) => { bases.push(base); return T; }, phonemize });
  const style = new Float32Array(STYLE_ROWS * STYLE_DIM).map((_, i) => Math.floor(i / STYLE_DIM));
  const progress = [];
  assert.equal(await jobs.load.hd({ what: 'hd', base: 'http://hub' }, (f) => progress.push(f)), true);
  const out = await jobs.speak({ sentence: 'Hi there.', voice: style, speed: 1.05, british: false, base: 'http://hub' });
  assert.equal(out.length, 2400);
  const text = await phonemes('Hi there.', false, phonemize);
  assert.equal(loads, 1);
  assert.deepEqual(seen, [['tok', HD_MODEL], ['model', HD_MODEL, 'q8', 'wasm'], ['run', text.length - 2, [1, 256], [Math.fround(1.05)]]]);
  assert.deepEqual(progress, [0.5], 'only files of a megabyte or more count');
  assert.deepEqual(bases, ['http://hub']);
  await assert.rejects(jobs.speak({ sentence: 'Hi.', voice: style.slice(0, 1000), speed: 1 }), /too short/);
});

/** A page with the bot's speech, the speaking side and the natural voice on a stand-in worker. */
function page({ styleBytes = STYLE_ROWS * STYLE_DIM * 4, failSpeak = false } = {}) {
  const ctx = makeCtx();
  ctx.store.set('voice', 'on');
  ctx.store.set('hd', 'on');
  createServices(ctx);
  createLogs(ctx);
  createBubble(ctx);
  const audio = fakeAudio(ctx.timers);
  const sys = fakeSynth(ctx.timers);
  const fetched = [];
  ctx.win = { AudioContext: audio.AudioContext, ...sys, navigator: { language: 'en-US' }, caches: undefined };
  ctx.fetch = async (url) => {
    fetched.push(url);
    if (styleBytes === 404) return { ok: false, status: 404, arrayBuffer: async () => new ArrayBuffer(0) };
    return { ok: true, status: 200, arrayBuffer: async () => new ArrayBuffer(styleBytes) };
  };
  ctx.modelBase = 'http://hub.test';
  const jobs = [];
  ctx.brains = {
    workerJob: async (job, args) => {
      jobs.push([job, args.what ?? args.sentence]);
      if (job === 'load') return true;
      if (failSpeak) throw new Error('model broke');
      return new Float32Array(24000);
    },
  };
  createSay(ctx);
  ctx.voice = { ownKeyMode: () => false, cloudVoiceMode: () => false };
  const sp = createSpeaking(ctx);
  const natural = ctx.natural;
  ctx.lastTalkAt = ctx.clock.now();
  const run = async (ms) => { for (let t = 0; t < ms; t += 50) { await flush(); ctx.fake.clock.advance(50); } await flush(); };
  return { ctx, sp, natural, audio, sys, fetched, jobs, run };
}

test('natural voice: chosen but never loaded, the system voice speaks; loaded, sentences play at the bot\'s pitch', async () => {
  const p = page();
  p.sp.readAloud('Hello you. Second bit.', 'zap');
  await p.run(2000);
  assert.deepEqual(p.sys.spoken.map((s) => s.text), ['Hello you. Second bit.']);
  assert.deepEqual(p.jobs, []);

  await p.natural.loadNaturalVoice();
  p.sp.readAloud('Third one. Fourth one.', 'zap');
  await p.run(3000);
  assert.deepEqual(p.jobs, [['load', 'hd'], ['speak', 'Third one.'], ['speak', 'Fourth one.']]);
  assert.deepEqual(p.audio.log.map((e) => e[1]), ['samples:24000@24000', 'samples:24000@24000']);
  assert.equal(p.sys.spoken.length, 1);
  assert.deepEqual(p.fetched, [`http://hub.test/${HD_MODEL}/resolve/main/voices/am_puck.bin`], 'the style file is fetched once');
  // The robot edge: a 55 Hz oscillator per sentence, stopped when it ends.
  assert.ok(p.audio.state.oscillators.length === 2 && p.audio.state.oscillators.every((o) => o.frequency.value === 55 && o.stopped !== null));
});

test('natural voice: a short style file, a 404 or a failing model hands the line to the system voice', async () => {
  for (const opts of [{ styleBytes: (STYLE_ROWS * STYLE_DIM - 1) * 4 }, { styleBytes: 404 }, { failSpeak: true }]) {
    const p = page(opts);
    await p.natural.loadNaturalVoice();
    p.sp.readAloud('Only line here. And more.', 'pip');
    await p.run(3000);
    assert.deepEqual(p.sys.spoken.map((s) => [s.text, s.voice]), [['Only line here. And more.', 'slt']], JSON.stringify(opts));
    assert.deepEqual(p.audio.log, []);
    // A failed fetch is forgotten: the next line asks again.
    p.sp.readAloud('Again now.', 'pip');
    await p.run(2000);
    assert.equal(p.fetched.length, opts.failSpeak ? 1 : 2);
  }
});

test('natural voice chosen before: loaded 4 s after the start, once', async () => {
  const p = page();
  await p.run(3900);
  assert.deepEqual(p.jobs, []);
  await p.run(200);
  assert.deepEqual(p.jobs, [['load', 'hd']]);
  assert.equal(p.natural.started(), true);
});
