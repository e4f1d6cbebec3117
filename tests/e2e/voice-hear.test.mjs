// Hearing in the real app. The microphone is a spoken fixture ("hello there", made with espeak-ng
// and sox at test time) played by an AudioBufferSourceNode into a MediaStreamDestination that
// stands in for getUserMedia; everything after the microphone is the app's own: the audio
// worklet, the speech-detection worker, the speech-to-text paths and the chat.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { startApp } from './webdriver.mjs';
import { inPage, pageReady, screenshot, sleep, until } from './helpers.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { speechWav, wavSamples } from '../web/support/speech.mjs';

const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs the X session of tests/e2e/session.sh';
const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const KEY = 'sk-test-0123456789abcdefWXYZ';

/** The fixture: samples and where the voice is in them (seconds). */
function fixture(words = 'hello there') {
  const samples = wavSamples(speechWav(words, { pad: 0.6 }));
  let first = -1;
  let last = -1;
  for (let i = 0; i < samples.length; i++) {
    if (Math.abs(samples[i]) > 0.02) { if (first < 0) first = i; last = i; }
  }
  const pcm = Buffer.alloc(samples.length * 2);
  for (let i = 0; i < samples.length; i++) pcm.writeInt16LE(Math.round(Math.max(-1, Math.min(1, samples[i])) * 32767), 2 * i);
  return { b64: pcm.toString('base64'), voice: (last - first) / 16000, start: first / 16000, end: last / 16000 };
}

/**
 * Held by the page, so that what a test puts on it stays: the web view may collect its wrapper of
 * navigator.mediaDevices and make a new one without the test's getUserMedia.
 */
const HOLD_MEDIA = 'window.__mediaDevices = navigator.mediaDevices;';

/** getUserMedia answers the fixture's stream from now on (each opening plays it once). */
function installMic(s, fx) {
  return inPage(s, `${HOLD_MEDIA}
    const b = atob(args[0]);
    const n = b.length / 2;
    const data = new Float32Array(n);
    for (let i = 0; i < n; i++) { const v = b.charCodeAt(2 * i) | (b.charCodeAt(2 * i + 1) << 8); data[i] = (v > 32767 ? v - 65536 : v) / 32768; }
    window.__mic = { opened: 0, streams: [] };
    navigator.mediaDevices.getUserMedia = async () => {
      const ac = new AudioContext({ sampleRate: 16000 });
      await ac.resume();
      const buf = ac.createBuffer(1, n, 16000);
      buf.copyToChannel(data, 0);
      const src = ac.createBufferSource();
      src.buffer = buf;
      const dest = ac.createMediaStreamDestination();
      src.connect(dest);
      src.start();
      window.__mic.opened += 1;
      window.__mic.streams.push(dest.stream);
      return dest.stream;
    };
    return true;`, fx.b64);
}

/** tests/native/voicekey/fake_server.py with these routes; its request records as they come. */
async function fakeProvider(routes) {
  const child = spawn('python3', [join(root, 'tests', 'native', 'voicekey', 'fake_server.py'), JSON.stringify({ routes })], { stdio: ['pipe', 'pipe', 'inherit'] });
  const seen = [];
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve) => {
    lines.on('line', (l) => {
      const m = JSON.parse(l);
      if ('port' in m) resolve(m.port);
      else seen.push(m);
    });
  });
  return { base: `http://127.0.0.1:${port}`, seen, close: () => { child.stdin.end(); child.kill(); } };
}

const chatText = (s) => inPage(s, 'return ctx.chat?.node?.textContent ?? "";');

test('own OpenAI key: pasted in the card; the fixture is uploaded after the pause, reaches the chat, and the answer is read by the key\'s voice', { skip }, async () => {
  const mp3 = (() => {
    const wav = speechWav('okay', { pad: 0.1 });
    const out = wav.replace(/\.wav$/, '.mp3');
    execFileSync('lame', ['--quiet', wav, out]);
    return readFileSync(out).toString('base64');
  })();
  const provider = await fakeProvider({
    '/v1/models': { status: 200, body: '{"data":[]}' },
    '/v1/audio/transcriptions': { status: 200, body: '{"text":"hello there"}' },
    '/v1/audio/speech': { status: 200, body_b64: mp3, type: 'audio/mpeg' },
  });
  const s = await startApp({ env: { QUORINS_OPENAI_BASE: provider.base } });
  try {
    await pageReady(s);
    const fx = fixture();
    // The card: "My own key", OpenAI, the key pasted and tested.
    await inPage(s, `ctx.voice.ownKey.clearKey().catch(() => {}); ctx.openVoice(); return true;`);
    const click = (sel) => inPage(s, 'const b = document.querySelector(args[0]); if (!b) return false; b.click(); return true;', sel);
    await until(() => click('.card.voice .pick3.mode [data-mode="own"]'), 'the mode picker');
    await until(() => click('.card.voice [data-provider="openai"]'), 'the provider row');
    await until(() => inPage(s, `const f = document.querySelector('.card.voice input.keyfield');
      if (!f) return false; f.value = args[0]; f.form.requestSubmit(); return true;`, KEY), 'the key field');
    await until(() => inPage(s, 'return ctx.voice.ownKeyMode() && ctx.voice.ownKey.provider === "openai";'), 'own-key mode');
    assert.equal(await inPage(s, 'return ctx.voice.ownKey.last4;'), 'WXYZ');
    assert.ok(provider.seen.some((r) => r.path === '/v1/models'));

    await installMic(s, fx);
    await inPage(s, 'ctx.cards?.close?.(); ctx.talk.listenInChat(); return true;');
    await until(async () => (await chatText(s)).includes('Listening… pause to send'), 'the listening strip');
    const upload = await until(() => provider.seen.find((r) => r.path === '/v1/audio/transcriptions'), 'the upload', 30000);
    const wav = Buffer.from(upload.parts.find((p) => p.filename === 'talk.wav').b64, 'base64');
    const secs = (wav.length - 44) / 32000;
    // The stretches of sound in it (s). A loaded machine may leave a gap in the played voice.
    const spans = [];
    for (let i = 0; i < (wav.length - 44) / 2; i++) {
      if (Math.abs(wav.readInt16LE(44 + 2 * i)) <= 655) continue;
      const t = i / 16000;
      const last = spans.at(-1);
      if (last && t - last[1] < 0.2) last[1] = t; else spans.push([t, t]);
    }
    const sound = spans.reduce((a, [from, to]) => a + to - from, 0);
    const around = spans.length ? spans[0][0] + secs - spans.at(-1)[1] : secs;
    // The voice, once (short gaps count as sound), with at most 0.3 s (and the detector's
    // hangover) on each side.
    if (!(sound >= fx.voice - 0.1 && sound <= fx.voice + 0.45 && around <= 0.8)) {
      const opened = await inPage(s, 'return window.__mic.opened;');
      assert.fail(`talk.wav ${secs} s, voice ${fx.voice} s; sound at ${JSON.stringify(spans.map((a) => a.map((t) => t.toFixed(2))))}; microphone opened ${opened} times`);
    }
    await until(() => inPage(s, 'return ctx.talkLog.some((l) => /hello there/i.test(l.text ?? l.t ?? JSON.stringify(l)));'), 'the line in the chat', 20000);
    const speech = await until(() => provider.seen.find((r) => r.path === '/v1/audio/speech'), 'the answer read aloud', 30000);
    const body = JSON.parse(Buffer.from(speech.body_b64, 'base64').toString('utf8'));
    assert.equal(body.voice, 'coral');
    assert.equal(provider.seen.filter((r) => r.path === '/v1/audio/transcriptions').length, 1);
  } finally {
    await s.close();
    provider.close();
  }
});

test('microphones: none at all is "I can\'t find a microphone."; a real one closes 2.5 s after its last user', { skip }, async () => {
  const s = await startApp();
  try {
    await pageReady(s);
    // The mock device: its tracks end a while after the last release, not at once.
    const open = await inPage(s, `${HOLD_MEDIA}
      const own = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
      window.__tracks = [];
      navigator.mediaDevices.getUserMedia = async (c) => { const st = await own(c); window.__tracks.push(...st.getAudioTracks()); return st; };
      const h = await ctx.voice.openMic();
      const got = await new Promise((r) => { const off = h.listen((p) => { off(); r(p.data.length); }); });
      h.release();
      await new Promise((r) => setTimeout(r, 1500));
      const mid = window.__tracks.map((t) => t.readyState);
      return { got, label: window.__tracks[0]?.label, mid };`);
    assert.equal(open.got, 512);
    assert.deepEqual(open.mid, ['live']);
    await until(() => inPage(s, 'return window.__tracks.every((t) => t.readyState === "ended");'), 'the tracks ended', 5000);

    await inPage(s, `navigator.mediaDevices.getUserMedia = async () => { throw new DOMException('Requested device not found', 'NotFoundError'); };
      ctx.talk.listenHandsFree(); return true;`);
    await until(() => inPage(s, 'return ctx.bubble.node.textContent.includes(args[0]);', "I can't find a microphone."), 'the no-microphone line');
  } finally {
    await s.close();
  }
});

test('Quorins Voice: the listen socket opens with the token and app, pieces follow "ready", the final words reach the chat', { skip }, async () => {
  const cloud = await startCloud();
  const s = await startApp({ env: { QUORINS_SITE_BASE: cloud.base } });
  try {
    await pageReady(s);
    const fx = fixture();
    await inPage(s, `await ctx.cloud.sendCode('me@example.com', true); await ctx.cloud.verify('me@example.com', '123456', true); return true;`);
    assert.equal(await inPage(s, 'return ctx.voice.cloudVoiceMode();'), true);
    await installMic(s, fx);
    await inPage(s, 'ctx.talk.listenInChat(); return true;');
    await until(() => inPage(s, 'return ctx.talkLog.some((l) => /hello there/i.test(JSON.stringify(l)));'), 'the line in the chat', 30000);
    const l = cloud.state.listens;
    assert.ok(l.length >= 1); // after the answer the conversation listens again on a new socket
    assert.equal(l[0].hello.token, await inPage(s, 'return ctx.cloud.token;'));
    assert.match(l[0].hello.app, /^\S+ \S+$/);
    assert.equal(l[0].beforeReady, 0);
    assert.ok(l[0].frames > 20 && l[0].sizes.every((n) => n === 1024), JSON.stringify(l[0].sizes.slice(0, 5)));
    assert.equal(l[0].ended, true);
    assert.equal(await inPage(s, 'return ctx.bubble.node.textContent.includes("Quorins Voice");'), false);
  } finally {
    await s.close();
    await cloud.close();
  }
});

/** A stand-in for Deepgram: the key check, the token grant and the live socket. */
async function fakeDeepgram({ refuse = false } = {}) {
  const { WebSocketServer } = await import('ws');
  const http = await import('node:http');
  const seen = { grants: 0, sockets: [] };
  const server = http.createServer((req, res) => {
    const path = req.url.split('?')[0];
    if (path === '/v1/projects') { res.writeHead(200, { 'content-type': 'application/json' }); res.end('{"projects":[]}'); return; }
    if (path === '/v1/auth/grant') {
      seen.grants += 1;
      if (refuse) { res.writeHead(401, { 'content-type': 'application/json' }); res.end('{"err_msg":"Invalid credentials."}'); return; }
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"access_token":"dg-temp-token","expires_in":60}');
      return;
    }
    res.writeHead(404);
    res.end();
  });
  const wss = new WebSocketServer({ noServer: true, handleProtocols: (p) => [...p][0] });
  server.on('upgrade', (req, socket, head) => {
    wss.handleUpgrade(req, socket, head, (ws) => {
      const rec = { url: req.url, protocols: req.headers['sec-websocket-protocol'], sizes: [], texts: [] };
      seen.sockets.push(rec);
      ws.on('message', (data, binary) => {
        if (binary) {
          rec.sizes.push(data.length);
          if (rec.sizes.length === 15) {
            ws.send('not json');
            ws.send(JSON.stringify({ type: 'Results', is_final: false, channel: { alternatives: [{ transcript: '<b>x</b>' }] } }));
          }
          return;
        }
        rec.texts.push(String(data));
        ws.send(JSON.stringify({ type: 'Results', is_final: true, speech_final: true, channel: { alternatives: [{ transcript: 'hello there' }] } }));
        ws.close();
      });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    seen,
    close: () => new Promise((r) => { for (const c of wss.clients) c.terminate(); server.closeAllConnections?.(); server.close(() => r()); }),
  };
}

test('Deepgram live: bearer token, the query, 1024-byte frames, CloseStream; interim words show as text; a refused token is told once', { skip }, async () => {
  for (const refuse of [false, true]) {
    const dg = await fakeDeepgram({ refuse });
    const s = await startApp({ env: { QUORINS_DEEPGRAM_BASE: dg.base } });
    try {
      await pageReady(s);
      const fx = fixture();
      await inPage(s, 'await ctx.voice.ownKey.setKey("deepgram", args[0]); ctx.store.set("voiceMode", "own"); return true;', KEY);
      assert.equal(await inPage(s, 'return ctx.voice.ownKeyMode();'), true);
      await installMic(s, fx);
      await inPage(s, `window.__strip = []; ctx.talk.listenInChat();
        const watch = () => { const t = ctx.chat?.node?.textContent ?? ''; if (!window.__strip.includes(t)) window.__strip.push(t); window.__b = !!ctx.chat?.node?.querySelector('b'); };
        window.__watch = setInterval(watch, 20); return true;`);
      if (!refuse) {
        await until(() => inPage(s, 'return window.__strip.some((t) => t.includes("<b>x</b>"));'), 'the interim words, as text', 30000);
        assert.equal(await inPage(s, 'return window.__b;'), false);
        await until(() => inPage(s, 'return ctx.talkLog.some((l) => /hello there/i.test(JSON.stringify(l)));'), 'the line in the chat', 30000);
        const rec = dg.seen.sockets[0];
        const [path, query] = rec.url.split('?');
        assert.equal(path, '/v1/listen');
        assert.equal(query, 'model=nova-3&encoding=linear16&sample_rate=16000&channels=1&interim_results=true&smart_format=true&endpointing=400');
        assert.deepEqual(rec.protocols.split(',').map((p) => p.trim()), ['bearer', 'dg-temp-token']);
        assert.ok(rec.sizes.length > 20 && rec.sizes.every((n) => n === 1024));
        assert.deepEqual(rec.texts, ['{"type":"CloseStream"}']);
      } else {
        await until(() => inPage(s, 'return ctx.bubble.node.textContent.includes(args[0]);', 'Deepgram turned the key down.'), 'the trouble sentence', 30000);
        assert.equal(dg.seen.sockets.length, 0);
      }
    } finally {
      await inPage(s, 'clearInterval(window.__watch); return true;').catch(() => {});
      await s.close();
      await dg.close();
    }
  }
});

/** A model hub whose speech model files are 1,200,000 bytes each, sent slowly (or 404). */
async function fakeHub({ missing = false } = {}) {
  const http = await import('node:http');
  const seen = [];
  const server = http.createServer(async (req, res) => {
    seen.push(req.url);
    const cors = { 'access-control-allow-origin': '*' };
    if (req.url.endsWith('/config.json')) { res.writeHead(200, { ...cors, 'content-type': 'application/json' }); res.end('{"model_type":"moonshine"}'); return; }
    if (req.url.endsWith('.onnx') && !missing) {
      res.writeHead(200, { ...cors, 'content-type': 'application/octet-stream', 'content-length': '1200000' });
      for (let i = 0; i < 12 && !res.destroyed; i++) { res.write(Buffer.alloc(100000, 7)); await sleep(200); }
      res.end();
      return;
    }
    res.writeHead(404, cors);
    res.end('Entry not found');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    seen,
    onnx: () => seen.filter((u) => u.endsWith('.onnx')).length,
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
  };
}

const EARS_BROKEN = "My ears aren't working right now. You can still type.";

test('getting the ears: the download card rises to "Almost ready…"; unloadable files are dropped from the cache; a 404 fails and the next try fetches again', { skip }, async () => {
  const hub = await fakeHub();
  const s = await startApp({ env: { QUORINS_MODEL_BASE: hub.base } });
  try {
    await pageReady(s);
    await installMic(s, fixture());
    await inPage(s, `window.__cards = [];
      window.__watch = setInterval(() => {
        for (const c of document.querySelectorAll('.card.getting')) {
          if (c.hidden) continue;
          const seen = { title: c.querySelector('h3')?.textContent, line: c.querySelector('.how .line')?.textContent, pct: c.querySelector('.pct')?.textContent };
          const last = window.__cards[window.__cards.length - 1];
          if (!last || JSON.stringify(last) !== JSON.stringify(seen)) window.__cards.push(seen);
        }
      }, 20);
      ctx.talk.listenInChat(); return true;`);
    await until(() => inPage(s, 'return window.__cards.some((c) => /^[1-9]/.test(c.pct ?? ""));'), 'the card with its progress', 30000);
    await sleep(400); // painted
    screenshot('voice-download-card');
    await until(() => inPage(s, 'return ctx.bubble.node.textContent.includes(args[0]);', EARS_BROKEN), 'the failure sentence', 60000);
    const cards = await inPage(s, 'clearInterval(window.__watch); return window.__cards;');
    assert.ok(cards.length > 3, JSON.stringify(cards));
    assert.ok(cards.every((c) => c.title === 'Getting my ears'));
    assert.ok(cards.some((c) => c.line === '63 MB'));
    assert.ok(cards.some((c) => c.line === 'Almost ready…'));
    const pcts = cards.map((c) => parseInt(c.pct, 10)).filter(Number.isFinite);
    assert.ok(pcts.length > 2 && pcts.every((p, i) => i === 0 || p >= pcts[i - 1]), `percent only rises: ${pcts}`);
    assert.equal(await inPage(s, 'return document.querySelectorAll(".card.getting").length;'), 0);
    const fetched = hub.onnx();
    assert.ok(fetched >= 2);
    // These files downloaded whole but cannot be loaded: they leave the page's cache, so the
    // next try fetches them again instead of failing on the same bytes for good.
    await until(() => inPage(s, 'return ctx.voice.earsReady().then((r) => !r);'), 'the unloadable files dropped from the cache', 30000);
    await inPage(s, 'ctx.bubble.hide?.(); ctx.talk.listenInChat(); return true;');
    await until(() => hub.onnx() > fetched, 'the files fetched again', 60000);
  } finally {
    await s.close();
    await hub.close();
  }

  const gone = await fakeHub({ missing: true });
  const s2 = await startApp({ env: { QUORINS_MODEL_BASE: gone.base } });
  try {
    await pageReady(s2);
    await installMic(s2, fixture());
    await inPage(s2, 'ctx.talk.listenInChat(); return true;');
    await until(() => inPage(s2, 'return ctx.bubble.node.textContent.includes(args[0]);', EARS_BROKEN), 'the 404 sentence', 60000);
    const first = gone.onnx();
    assert.ok(first >= 1);
    assert.equal(await inPage(s2, 'return ctx.voice.earsReady();'), false);
    await inPage(s2, 'ctx.talk.listenInChat(); return true;');
    await until(() => gone.onnx() > first, 'the files asked for again', 60000);
  } finally {
    await s2.close();
    await gone.close();
  }
});
