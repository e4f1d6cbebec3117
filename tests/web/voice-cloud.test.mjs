// Quorins Voice: the listening socket against a real WebSocket server (npm ws), the chunks of
// long sentences, and the speech request's retries when the service is busy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket, WebSocketServer } from 'ws';
import { makeCtx } from './support/fakes.mjs';
import { createEars, PIECE } from '../../web/js/voice/ears.js';
import { chunks, createCloudVoice, CANT_REACH } from '../../web/js/voice/cloud.js';

const tick = () => new Promise((r) => setImmediate(r));

function rig(apiBase, fetch) {
  const ctx = makeCtx();
  ctx.win.WebSocket = WebSocket;
  ctx.fetch = fetch;
  ctx.cloud = { apiBase, token: 'sign-in-token', header: '0.9.26 linux', signedIn: true };
  const src = {};
  const ears = createEars(ctx, { openSource: async (take) => { src.take = take; return { close() {} }; }, makeWorker: () => null });
  const fallback = [];
  const v = createCloudVoice(ctx, { ears, hearing: { transcribe: async () => { fallback.push(1); return 'in page'; } } });
  const feed = (n, amp) => { for (let i = 0; i < n; i++) src.take(new Float32Array(PIECE).fill(amp)); };
  return { ctx, v, feed, fallback };
}

async function server(onConn) {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => wss.on('listening', r));
  wss.on('connection', onConn);
  return { wss, base: `http://127.0.0.1:${wss.address().port}/api` };
}

test('the listening socket: opens with token and app, pieces only after "ready", words while talking, "end" and the final words', async () => {
  const seen = { first: null, frames: 0, beforeReady: 0, texts: [] };
  const { wss, base } = await server((ws, req) => {
    seen.path = req.url;
    let ready = false;
    ws.on('message', (data, binary) => {
      if (binary) { seen.frames += 1; if (!ready) seen.beforeReady += 1; assert.equal(data.length, 1024); return; }
      const m = JSON.parse(String(data));
      if (!seen.first) {
        seen.first = m;
        setTimeout(() => { ready = true; ws.send(JSON.stringify({ t: 'ready' })); ws.send('{oops'); ws.send(JSON.stringify({ t: 'words', text: 'hello', final: false })); }, 60);
        ws.send(JSON.stringify({ t: 'no', code: 'quiet', error: 'Say something' }));
        return;
      }
      seen.texts.push(m);
      ws.send(JSON.stringify({ t: 'words', text: 'hello there', final: true, done: true }));
      ws.close();
    });
  });
  const r = rig(base);
  const partials = [];
  const trouble = [];
  const s = r.v.startListening({ onPartial: (w) => partials.push(w), onTrouble: (t) => trouble.push(t) });
  await tick(); await tick();
  r.feed(20, 0.2);
  await new Promise((res) => setTimeout(res, 200));
  r.feed(40, 0.0005);
  assert.equal(await s.result, 'hello there');
  assert.equal(seen.path, '/api/voice/listen');
  assert.deepEqual(seen.first, { token: 'sign-in-token', app: '0.9.26 linux' });
  assert.equal(seen.beforeReady, 0);
  assert.equal(seen.frames, 20 + 32);
  assert.deepEqual(seen.texts, [{ t: 'end' }]);
  assert.deepEqual(partials, ['hello', 'hello there']);
  assert.deepEqual(trouble, []);
  assert.equal(r.fallback.length, 0);
  wss.close();
});

test('a refusal is told with its own words; an unreachable service with ours; the page hears instead', async () => {
  const { wss, base } = await server((ws) => {
    ws.on('message', () => ws.send(JSON.stringify({ t: 'stop', code: 'credit', error: 'Quorins Voice is out of minutes.' })));
  });
  for (const [b, told] of [[base, 'Quorins Voice is out of minutes.'], ['http://127.0.0.1:9/api', CANT_REACH]]) {
    const r = rig(b);
    const trouble = [];
    const s = r.v.startListening({ onTrouble: (t) => trouble.push(t) });
    await tick(); await tick();
    r.feed(20, 0.2);
    await new Promise((res) => setTimeout(res, 150));
    r.feed(40, 0.0005);
    assert.equal(await s.result, 'in page');
    assert.deepEqual(trouble, [told]);
  }
  wss.close();
});

test('chunks: at most 450 characters, cut after a comma or at a space past the middle', () => {
  const clause = 'the quick brown fox jumps over the lazy dog, '; // 45 characters
  const long = clause.repeat(22).trim(); // 989 characters
  const parts = chunks(long);
  assert.equal(parts.length, 3);
  assert.ok(parts.every((p) => p.length <= 450));
  assert.ok(parts.slice(0, 2).every((p) => p.endsWith(',')));
  assert.equal(parts.join(' '), long);
  const words = 'word '.repeat(200).trim();
  assert.ok(chunks(words).every((p) => p.length <= 450 && !p.startsWith(' ') && p.startsWith('word')));
  const solid = 'x'.repeat(1000);
  assert.deepEqual(chunks(solid).map((p) => p.length), [450, 450, 100]);
  assert.deepEqual(chunks('  short  '), ['short']);
});

test('speech requests: the headers and body, "many" retried 6 times 400 ms apart, other failures with the service\'s words', async () => {
  let busy = 7;
  const calls = [];
  const fetch = async (url, init) => {
    calls.push({ url, init, at: r.ctx.clock.mono() });
    if (busy-- > 0) return new Response(JSON.stringify({ code: 'many', error: 'busy' }), { status: 429 });
    return new Response(new Uint8Array([1, 2, 3]));
  };
  const r = rig('https://quorins.test/api', fetch);
  const p = r.v.speakRequest('Hi there.', 'dg:aura-2-thalia-en', 'pip', false);
  p.catch(() => {});
  for (let i = 0; i < 8; i++) { await tick(); r.ctx.fake.clock.advance(400); }
  await assert.rejects(p, { message: 'busy' });
  assert.equal(calls.length, 7);
  assert.deepEqual(calls.slice(1).map((c, i) => c.at - calls[i].at), [400, 400, 400, 400, 400, 400]);
  const c = calls[0];
  assert.equal(c.url, 'https://quorins.test/api/voice/speak');
  assert.equal(c.init.headers.Authorization, 'Bearer sign-in-token');
  assert.equal(c.init.headers['X-Quorins'], '0.9.26 linux');
  assert.deepEqual(JSON.parse(c.init.body), { text: 'Hi there.', voice: 'dg:aura-2-thalia-en', bot: 'pip', stock: false });
  busy = 1;
  calls.length = 0;
  const q = r.v.speakRequest('Hello!', 'v', 'pip', true);
  await tick(); r.ctx.fake.clock.advance(400);
  assert.deepEqual([...new Uint8Array(await q)], [1, 2, 3]);
  assert.deepEqual([...new Uint8Array(await r.v.speakRequest('Hello!', 'v', 'pip', true))], [1, 2, 3]);
  assert.equal(calls.length, 2); // the stock line came from the cache the second time
  const down = rig('https://quorins.test/api', async () => { throw new TypeError('network'); });
  await assert.rejects(down.v.speakRequest('x', 'v', 'pip'), { message: CANT_REACH });
});
