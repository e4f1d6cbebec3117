// The person's own key on the page: its status, the trouble sentences, and hearing with it —
// uploads (OpenAI) and Deepgram's live socket against a real WebSocket server (npm ws).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket, WebSocketServer } from 'ws';
import { makeCtx } from './support/fakes.mjs';
import { createEars, PIECE } from '../../web/js/voice/ears.js';
import { createOwnKeyVoice, trouble } from '../../web/js/voice/ownkey.js';
import { DEEPGRAM_QUERY } from '../../web/js/voice/hearing.js';

const tick = () => new Promise((r) => setImmediate(r));

test('trouble: one sentence per failure code and provider', () => {
  for (const [err, provider, want] of [
    ['key-refused', 'deepgram', "Deepgram turned the key down. Check it's copied in full and still on."],
    [new Error('limit'), 'elevenlabs', 'ElevenLabs says the key is out of credit or at its limit.'],
    ['offline', 'openai', "Couldn't reach OpenAI. Check the internet."],
    ['bad-key', 'deepgram', "That doesn't look like a key. Copy the whole key and paste it again."],
    ['no-key', 'openai', 'No key is set.'],
    ['provider-503', 'openai', 'OpenAI had a problem (503).'],
    ['weird', undefined, 'The provider had a problem (weird).'],
  ]) assert.equal(trouble(err, provider), want);
});

test('key status: remembered from the native side, a failure counts as no key', async () => {
  let status = { provider: 'openai', last4: 'WXYZ' };
  const ctx = makeCtx({
    answers: {
      voice_key_status: async () => { if (!status) throw 'broken store'; return status; },
      voice_key_set: async ({ provider, key }) => ({ provider, last4: key.slice(-4) }),
      voice_key_clear: async () => null,
    },
  });
  const v = createOwnKeyVoice(ctx, {});
  assert.deepEqual(await v.keyStatus(), status);
  assert.equal(v.hasKey, true);
  assert.equal(v.provider, 'openai');
  assert.equal(v.last4, 'WXYZ');
  assert.equal(v.trouble('limit'), 'OpenAI says the key is out of credit or at its limit.');
  assert.deepEqual(await v.setKey('deepgram', 'abcdefghijklmnop1234'), { provider: 'deepgram', last4: '1234' });
  assert.equal(v.provider, 'deepgram');
  await v.clearKey();
  assert.equal(v.hasKey, false);
  assert.equal(v.last4, '');
  status = null;
  assert.equal(await v.keyStatus(), null);
});

/** Own-key hearing on fake microphone pieces. */
function rig(answers, win = {}) {
  const ctx = makeCtx({ answers });
  Object.assign(ctx.win, win);
  const src = {};
  const ears = createEars(ctx, {
    openSource: async (take) => { src.take = take; return { close() {} }; },
    makeWorker: () => null,
  });
  const fallback = [];
  const hearing = { transcribe: async (s) => { fallback.push(s.length); return 'in page'; } };
  const v = createOwnKeyVoice(ctx, { ears, hearing });
  const feed = (n, amp) => { for (let i = 0; i < n; i++) src.take(new Float32Array(PIECE).fill(amp)); };
  const utter = () => { feed(20, 0.2); feed(40, 0.0005); };
  return { ctx, v, feed, utter, fallback };
}

test('OpenAI: no token, the utterance is uploaded when it ends; no-key is silent, other failures are told', async () => {
  for (const [upload, want, told] of [
    [async ({ wav }) => { assert.equal(wav.slice(0, 4).join(), '82,73,70,70'); return 'hello there'; }, 'hello there', []],
    [async () => { throw 'no-key'; }, 'in page', []],
    [async () => { throw 'limit'; }, 'in page', ['OpenAI says the key is out of credit or at its limit.']],
  ]) {
    const r = rig({ voice_key_status: { provider: 'openai', last4: 'abcd' }, voice_transcribe: upload });
    await r.v.keyStatus();
    const trouble = [];
    const s = r.v.startListening({ onTrouble: (t) => trouble.push(t) });
    await tick(); await tick();
    r.utter();
    assert.equal(await s.result, want);
    assert.deepEqual(trouble, told);
    assert.equal(r.ctx.fake.invoke.named('voice_token').length, 0);
    assert.equal(r.ctx.fake.invoke.named('voice_transcribe').length, 1);
  }
});

test('Deepgram live: bearer sub-protocol, the query, 1024-byte frames, CloseStream; interim words as text; the final words answer', async () => {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, handleProtocols: (p) => [...p][0] });
  await new Promise((r) => wss.on('listening', r));
  const seen = { frames: [], texts: [] };
  wss.on('connection', (ws, req) => {
    seen.url = req.url;
    seen.protocols = req.headers['sec-websocket-protocol'];
    ws.send('not json');
    ws.send(JSON.stringify({ type: 'Results', is_final: false, channel: { alternatives: [{ transcript: '<b>x</b>' }] } }));
    ws.on('message', (data, binary) => {
      if (binary) { seen.frames.push(data.length); return; }
      seen.texts.push(String(data));
      ws.send(JSON.stringify({ type: 'Results', is_final: true, speech_final: true, channel: { alternatives: [{ transcript: 'hello there' }] } }));
      ws.close();
    });
  });
  const url = `ws://127.0.0.1:${wss.address().port}/v1/listen`;
  const r = rig({
    voice_key_status: { provider: 'deepgram', last4: 'abcd' },
    voice_token: async () => ({ provider: 'deepgram', token: 'tok-123', url }),
  }, { WebSocket });
  await r.v.keyStatus();
  const partials = [];
  const s = r.v.startListening({ onPartial: (w) => partials.push(w) });
  await tick(); await tick();
  r.feed(20, 0.2);
  await new Promise((res) => setTimeout(res, 150)); // the socket opens meanwhile
  r.feed(40, 0.0005);
  assert.equal(await s.result, 'hello there');
  assert.equal(seen.url, `/v1/listen?${DEEPGRAM_QUERY}`);
  assert.deepEqual(seen.protocols.split(',').map((p) => p.trim()), ['bearer', 'tok-123']);
  assert.ok(seen.frames.length === 20 + 32 && seen.frames.every((n) => n === 1024), String(seen.frames));
  assert.deepEqual(seen.texts, ['{"type":"CloseStream"}']);
  assert.deepEqual(partials, ['<b>x</b>', 'hello there']);
  assert.equal(r.ctx.fake.invoke.named('voice_transcribe').length, 0);
  wss.close();
});

test('a refused token is told once and the utterance is uploaded; offline is silent', async () => {
  for (const [code, told] of [['key-refused', ["Deepgram turned the key down. Check it's copied in full and still on."]], ['offline', []]]) {
    const r = rig({
      voice_key_status: { provider: 'deepgram', last4: 'abcd' },
      voice_token: async () => { throw code; },
      voice_transcribe: async () => 'uploaded',
    }, { WebSocket });
    await r.v.keyStatus();
    const trouble = [];
    const s = r.v.startListening({ onTrouble: (t) => trouble.push(t) });
    await tick(); await tick();
    r.utter();
    assert.equal(await s.result, 'uploaded');
    assert.deepEqual(trouble, told);
  }
});
