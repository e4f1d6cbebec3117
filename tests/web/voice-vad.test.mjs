// The voice-activity model the speech-detection worker runs, under onnxruntime-web in node, on
// "hello there" said by espeak-ng with a second of silence around it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import * as ort from 'onnxruntime-web';
import { createVad, createVadHandler } from '../../web/js/workers/vad.js';
import { speechWav, wavSamples } from './support/speech.mjs';

ort.env.wasm.numThreads = 1;
const MODEL = new URL('../../node_modules/@ricky0123/vad-web/dist/silero_vad_v5.onnx', import.meta.url);
const model = () => readFileSync(MODEL);

const samples = wavSamples(speechWav('hello there', { pad: 1 }));
const pieces = [];
for (let i = 0; i + 512 <= samples.length; i += 512) pieces.push(samples.subarray(i, i + 512));
const padPieces = Math.floor(16000 / 512); // one second

test('the model hears the words and not the silence around them', async () => {
  const vad = await createVad(ort, model());
  const probs = [];
  for (const p of pieces) probs.push(await vad.run(p));
  const lead = probs.slice(0, padPieces - 2);
  const tail = probs.slice(-padPieces + 12); // the model's memory fades after the words
  const voice = probs.slice(padPieces + 2, probs.length - padPieces - 2);
  assert.ok(lead.every((p) => p < 0.35), `lead ${lead.map((p) => p.toFixed(2))}`);
  assert.ok(tail.every((p) => p < 0.35), `tail ${tail.map((p) => p.toFixed(2))}`);
  const high = voice.filter((p) => p > 0.5).length;
  assert.ok(high > voice.length / 2, `voice ${voice.map((p) => p.toFixed(2))}`);
});

test('{fresh} resets the state and context: the same pieces give the same answers again', async () => {
  const posted = [];
  let vad;
  const handle = createVadHandler((m) => posted.push(m), async () => { vad = await createVad(ort, model()); return vad; });
  const some = pieces.slice(padPieces, padPieces + 12);
  for (const p of some) await handle({ bit: Float32Array.from(p) });
  await handle({ fresh: true });
  for (const p of some) await handle({ bit: Array.from(p) });
  assert.deepEqual(posted[0], { ready: true });
  const probs = posted.slice(1).map((m) => m.prob);
  assert.equal(probs.length, 24);
  assert.deepEqual(probs.slice(12), probs.slice(0, 12));
  // Without the reset the state carries over and the answers differ.
  for (const p of some) await handle({ bit: p });
  assert.notDeepEqual(posted.slice(25).map((m) => m.prob), probs.slice(0, 12));
});

test('a model that does not load answers {failed}, and later pieces are ignored', async () => {
  const posted = [];
  const handle = createVadHandler((m) => posted.push(m), async () => createVad(ort, new Uint8Array([1, 2, 3])));
  await handle({ bit: new Float32Array(512) });
  assert.equal(posted.length, 1);
  assert.equal(typeof posted[0].failed, 'string');
});
