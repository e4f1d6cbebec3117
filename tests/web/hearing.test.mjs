// Speech-to-text paths of Built-in hearing: the search for a local server (on a stub of
// local_stt), the upload to it, the in-page model's load and the cache check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { createHearing, findSTT } from '../../web/js/voice/hearing.js';
import { EARS_MODEL } from '../../web/js/voice/models.js';

/** local_stt answering per "port path": text, or a failure for anything not listed. */
const stub = (table) => async ({ port, path }) => {
  const a = table[`${port} ${path}`];
  if (a === undefined) throw 'offline';
  return typeof a === 'string' ? a : JSON.stringify(a);
};

test('findLocalSTT: which servers count, their paths and names, and 8000 first', async () => {
  const whisper = { data: [{ id: 'gpt-4o' }, { id: 'Systran/faster-whisper-small' }] };
  for (const [table, want] of [
    [{ '8000 /v1/models': { data: [{ id: 'whisper-1' }] } }, { port: 8000, path: '/v1/audio/transcriptions', model: 'whisper-1', name: 'Speaches' }],
    [{ '8080 /v1/models': 'not json', '8080 /api/v1/models': { models: [{ name: 'Whisper-Base' }] } },
      { port: 8080, path: '/api/v1/audio/transcriptions', model: 'Whisper-Base', name: 'Lemonade' }],
    [{ '8080 /v1/models': { data: [{ id: 'llama3' }, { id: 'qwen' }] }, '8080 /': '<h1>LocalAI</h1>' }, null],
    [{ '2022 /': '<title>Whisper.cpp server</title>' }, { port: 2022, path: '/inference', model: null, name: 'whisper.cpp' }],
    [{ '8000 /v1/models': whisper, '8080 /v1/models': whisper }, { port: 8000, path: '/v1/audio/transcriptions', model: 'Systran/faster-whisper-small', name: 'Speaches' }],
    [{ '10301 /v1/models': { data: [{ id: 'parakeet-tdt' }] } }, { port: 10301, path: '/v1/audio/transcriptions', model: 'parakeet-tdt', name: 'Whisper' }],
    [{ '9000 /v1/models': { data: [{ id: 42 }, { name: 'kokoro-tts-speech' }] } }, { port: 9000, path: '/v1/audio/transcriptions', model: 'kokoro-tts-speech', name: 'Whisper' }],
  ]) {
    const call = stub(table);
    assert.deepEqual(await findSTT((port, path) => call({ port, path })), want, JSON.stringify(table));
  }
});

test('the search runs once per page, only in the app, through local_stt without a WAV', async () => {
  const ctx = makeCtx({ answers: { local_stt: stub({ '8000 /v1/models': { data: [{ id: 'whisper-1' }] } }) } });
  const h = createHearing(ctx, { job: async () => { throw new Error('no'); } });
  const [a, b] = await Promise.all([h.earsSetUp(), h.earsSetUp()]);
  assert.equal(a.name, 'Speaches');
  assert.equal(b, a);
  const calls = ctx.fake.invoke.named('local_stt');
  assert.ok(calls.every((c) => !('wav' in c)));
  assert.equal(calls.filter((c) => c.port === 8000 && c.path === '/v1/models').length, 1);
  const outside = makeCtx({ answers: { local_stt: stub({}) } });
  outside.inApp = false;
  assert.equal(await createHearing(outside).findLocalSTT(), null);
  assert.equal(outside.fake.invoke.named('local_stt').length, 0);
});

test('transcribe: the local server hears a WAV; once it fails it is dropped and the in-page model hears', async () => {
  let up = true;
  const ctx = makeCtx({
    answers: {
      local_stt: async (a) => {
        if (!a.wav) return JSON.stringify(a.path === '/v1/models' && a.port === 8000 ? { data: [{ id: 'whisper-1' }] } : {});
        if (!up) throw 'offline';
        assert.equal(a.model, 'whisper-1');
        assert.deepEqual(a.wav.slice(0, 4), [82, 73, 70, 70]); // "RIFF"
        assert.equal(a.wav.length, 44 + 2 * 1600);
        return JSON.stringify({ text: '  hello there ' });
      },
    },
  });
  const jobs = [];
  const h = createHearing(ctx, {
    job: async (job, args) => { jobs.push([job, args]); return job === 'hear' ? ' in page ' : true; },
  });
  const s = new Float32Array(1600);
  assert.equal(await h.transcribe(s), 'hello there');
  assert.equal(jobs.length, 0);
  up = false;
  assert.equal(await h.transcribe(s), 'in page');
  const wavCalls = () => ctx.fake.invoke.named('local_stt').filter((c) => c.wav).length;
  const before = wavCalls();
  up = true;
  assert.equal(await h.transcribe(s), 'in page');
  assert.equal(wavCalls(), before);
  assert.deepEqual(jobs.map((j) => j[0]), ['load', 'hear', 'hear']);
  assert.equal(jobs[0][1].what, 'ears');
  assert.equal(jobs[0][1].base, ctx.modelBase);
});

test('the in-page model loads once for concurrent callers; a failed load is forgotten; progress reaches the download callback', async () => {
  const ctx = makeCtx({ answers: { local_stt: async () => { throw 'offline'; } } });
  let loads = 0;
  let fail = true;
  const h = createHearing(ctx, {
    job: async (job, args, progress) => {
      if (job === 'load') {
        loads += 1;
        progress?.(0.25);
        await new Promise((r) => setImmediate(r));
        progress?.(0.75);
        if (fail) throw new Error('model 404');
        return true;
      }
      return 'ok';
    },
  });
  const seen = [];
  h.onEarsDownload((f) => seen.push(f));
  const a = h.prepareEars();
  const b = h.transcribe(new Float32Array(10));
  await assert.rejects(a, /model 404/);
  await assert.rejects(b, /model 404/);
  assert.equal(loads, 1);
  assert.deepEqual(seen, [0.25, 0.75]);
  fail = false;
  const mine = [];
  assert.equal(await h.prepareEars((f) => mine.push(f)), true);
  assert.equal(loads, 2);
  assert.deepEqual(mine, [0.25, 0.75]);
  assert.equal(await h.transcribe(new Float32Array(10)), 'ok');
  assert.equal(loads, 2);
});

test('earsReady looks for the model\'s decoder in the pipeline cache; warmEars hears half a second of silence once', async () => {
  const cacheOf = (urls) => ({ open: async (name) => { assert.equal(name, 'transformers-cache'); return { keys: async () => urls.map((url) => ({ url })) }; } });
  const base = `https://huggingface.co/${EARS_MODEL}/resolve/main/onnx`;
  for (const [caches, want] of [
    [cacheOf([`${base}/decoder_model_merged_quantized.onnx`]), true],
    [cacheOf([`${base}/encoder_model_quantized.onnx`, 'https://huggingface.co/other/decoder.onnx']), false],
    [{ open: async () => { throw new Error('no cache storage'); } }, false],
  ]) {
    const ctx = makeCtx({ answers: { local_stt: async () => { throw 'offline'; } } });
    const jobs = [];
    const h = createHearing(ctx, { caches, job: async (job, args) => { jobs.push([job, args.samples?.length]); return ''; } });
    assert.equal(await h.earsReady(), want);
    await h.warmEars();
    await h.warmEars();
    assert.deepEqual(jobs, want ? [['load', undefined], ['hear', 8000]] : []);
  }
});
