// Talking in the real app, Built-in, with a fake speech-to-text server on port 8000 (so in a
// private network): the Voice card; answers read by the system synthesiser in each bot's voice;
// the wake phrase sends "Dance", the bot listens again after its answer (with a chime) and stops
// after 10 s of silence; talking over the bot stops it without a chime; the push-to-talk key held
// with xdotool sends at release; a release while the ears are still being fetched leaves no
// session. The microphone is a stream the test plays speech fixtures into (made with espeak-ng
// and sox); everything after it is the app's own, the speech-to-text server's answers excepted.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startApp } from './webdriver.mjs';
import { backdrop, inPage, pageReady, screenshot, sleep, until, x } from './helpers.mjs';
import { privateNet } from './private_net.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';
const STT_PORT = 8000;

/** A 16 kHz mono WAV of `text` spoken by espeak-ng, with silence before and after, in base64. */
function fixture(dir, name, text) {
  const raw = join(dir, `${name}-raw.wav`);
  const out = join(dir, `${name}.wav`);
  execFileSync('espeak-ng', ['-s', '150', '-w', raw, text]);
  execFileSync('sox', [raw, '-r', '16000', '-c', '1', '-b', '16', out, 'pad', '0.3', '0.3']);
  return readFileSync(out).toString('base64');
}

/**
 * The fake server: a Speaches-like model list and transcriptions answered from `heard`, in turn.
 * An entry may be { text, secs }: only an upload at least that long hears it (a shorter one, such
 * as an early look at the first half of a phrase that a loaded machine played with a gap, hears
 * nothing and leaves it for the whole phrase).
 */
function startSTT(port) {
  const stt = { heard: [], uploads: 0, secs: [], server: null };
  stt.server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const send = (o) => { res.writeHead(200, { 'content-type': 'application/json' }); res.end(JSON.stringify(o)); };
      if (req.method === 'GET' && req.url === '/v1/models') return send({ data: [{ id: 'Systran/faster-whisper-small' }] });
      if (req.method === 'POST' && req.url.startsWith('/v1/audio/transcriptions')) {
        stt.uploads += 1;
        // The length of the uploaded talk.wav (16-bit mono 16 kHz, its data size after "RIFF").
        const body = Buffer.concat(chunks);
        const at = body.indexOf('RIFF');
        stt.secs.push(at < 0 ? null : body.readUInt32LE(at + 40) / 32000);
        const next = stt.heard[0];
        if (next?.secs && !(stt.secs.at(-1) >= next.secs)) return send({ text: '' });
        const got = stt.heard.shift();
        return send({ text: got?.text ?? got ?? '' });
      }
      res.writeHead(404);
      res.end('not here');
    });
  });
  return new Promise((resolve) => stt.server.listen(port, '127.0.0.1', () => resolve(stt)));
}

/**
 * The page's microphone becomes a stream the test plays into: every getUserMedia call gets a new
 * destination (the ears stop the tracks when they close); `play` sends a fixture to all of them.
 * The synthesiser's utterances and the chimes are recorded.
 */
const FAKE_MIC = `
  // Held, so that what is put on them stays: the web view may collect its wrappers of these and
  // make new ones without the stand-ins.
  window.__held = [navigator.mediaDevices, speechSynthesis];
  const ac = new AudioContext({ sampleRate: 16000 });
  window.__mic = { ac, dests: [], opened: 0 };
  navigator.mediaDevices.getUserMedia = async () => {
    await ac.resume();
    const d = ac.createMediaStreamDestination();
    window.__mic.dests.push(d);
    window.__mic.opened += 1;
    return d.stream;
  };
  window.__play = async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const buf = await ac.decodeAudioData(bytes.buffer);
    const src = ac.createBufferSource();
    src.buffer = buf;
    for (const d of window.__mic.dests) if (d.stream.getAudioTracks().some((t) => t.readyState === 'live')) src.connect(d);
    src.start();
    (window.__played ??= []).push([Math.round(performance.now()), Math.round(buf.duration * 1000)]);
    return buf.duration;
  };
  window.__spoken = [];
  const synth = speechSynthesis;
  const speak = synth.speak.bind(synth);
  synth.speak = (u) => { window.__spoken.push({ text: u.text, voice: u.voice ? u.voice.name : null }); return speak(u); };
  // Without a sound server WebKitGTK's synthesiser ends each utterance at once; for talking over
  // the bot, an utterance lasts \`ms\` unless cancelled (the page's own calls are unchanged).
  window.__slowSpeech = (ms) => {
    let cur = null;
    synth.speak = (u) => {
      window.__spoken.push({ text: u.text, voice: u.voice ? u.voice.name : null });
      const me = { u, t: setTimeout(() => { if (cur === me) { cur = null; u.onend?.({}); } }, ms) };
      cur = me;
      setTimeout(() => { if (cur === me) u.onstart?.({}); }, 50);
    };
    synth.cancel = () => { const c = cur; cur = null; if (c) { clearTimeout(c.t); c.u.onerror?.({ error: 'interrupted' }); } };
  };
  return true;`;

/** Seconds of sound in a fixture. */
const secsOf = (b64) => (Buffer.from(b64, 'base64').length - 44) / 32000;

const play = async (s, b64) => {
  const secs = await inPage(s, 'return window.__play(args[0]);', b64);
  await sleep(secs * 1000 + 200);
};
const lines = (s) => inPage(s, 'return ctx.talkLog.filter((e) => e.who === "me").map((e) => e.text);');

if (privateNet(import.meta.url, 'talking to the bot')) {
  let dir;
  let fx;
  let stt;
  before(async () => {
    if (skip) return;
    dir = mkdtempSync(join(tmpdir(), 'quorins-voice-'));
    fx = {
      hello: fixture(dir, 'hello', 'hello there'),
      wake: fixture(dir, 'wake', 'hey dez dance'),
      long: fixture(dir, 'long', 'stop talking please, I want to say something else now'),
    };
    stt = await startSTT(STT_PORT);
  });
  after(() => {
    stt?.server.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('Built-in with a local server: the Voice card and the system voice of each bot', { skip }, async () => {
    const s = await startApp();
    const back = await backdrop('#C9D6E8');
    // A compositor, so the card's picture shows what a person sees.
    const comp = spawn('xcompmgr', [], { stdio: 'ignore' });
    try {
      await pageReady(s);
      await inPage(s, FAKE_MIC);
      // No brain offer in between (it would be read aloud too).
      await inPage(s, 'ctx.pet.timer = 1e9; ctx.pet.sleepAfter = 1e9; ctx.store.set("ai:cloud", "no"); ctx.store.set("voice", "on"); return true;');

      // The Voice card, with the server found on 8000.
      await inPage(s, 'ctx.menus.openCard("voice"); return true;');
      await until(() => inPage(s, 'const c = ctx.cards.node; return !!c && !c.classList.contains("loading") && !!c.querySelector(".talkbig");'), 'the Voice card drawn');
      const card = await inPage(s, `const c = ctx.cards.node; return {
        ears: c.querySelector('.talkbig .ears').textContent,
        mode: c.querySelector('.pick3.mode .on').dataset.mode,
        tiles: [...c.querySelectorAll('.tiles > button')].map((b) => b.className),
        fine: c.querySelector('.fine').textContent };`);
      assert.equal(card.ears, 'With Speaches');
      assert.equal(card.mode, 'built');
      assert.deepEqual(card.tiles, ['tile aloud on', 'tile wake-btn', 'tile hd', 'tile key']);
      assert.match(card.fine, /^Speaches on this computer turns what you say into words\./);
      await sleep(400);
      screenshot('voice-card');
      await inPage(s, 'ctx.cards.close(); return true;');

      // The system voice per bot: Dez (pip) a woman's voice, zap a man's.
      await inPage(s, 'ctx.lastTalkAt = ctx.clock.now(); ctx.voice.readAloud("Hello from Dez.", "pip"); return true;');
      const said = (text) => inPage(s, 'return window.__spoken.find((u) => u.text === args[0]) ?? null;', text);
      await until(() => said('Hello from Dez.'), 'the first line spoken');
      await until(() => inPage(s, 'return !ctx.voice.botSpeaking();'), 'the first line done', 20000);
      await inPage(s, 'ctx.voice.readAloud("Hello from Zap.", "zap"); return true;');
      await until(() => said('Hello from Zap.'), 'the second line spoken');
      const spoken = [await said('Hello from Dez.'), await said('Hello from Zap.')];
      const voices = await inPage(s, 'return speechSynthesis.getVoices().map((v) => [v.name, v.lang, v.localService, v.voiceURI]);');
      assert.equal(spoken[0].voice, 'slt', JSON.stringify(voices));
      assert.ok(['kal', 'rms', 'awb'].includes(spoken[1].voice), spoken[1].voice);
      await until(() => inPage(s, 'return !ctx.voice.botSpeaking();'), 'quiet', 20000);

    } finally {
      comp.kill();
      back.stop();
      await s.close();
    }
  });

  test('Built-in with a local server: the wake phrase, the loop and barge-in, the talk key', { skip }, async () => {
    const s = await startApp();
    try {
      await pageReady(s);
      await inPage(s, FAKE_MIC);
      await inPage(s, 'ctx.pet.timer = 1e9; ctx.pet.sleepAfter = 1e9; ctx.store.set("ai:cloud", "no"); ctx.store.set("voice", "on"); return true;');
      // The wake phrase: "hey dez dance" sends "Dance"; after the answer a chime and listening.
      await inPage(s, `window.__sessions = []; const ears = ctx.voice.ears; const own = ears.startListening;
        ears.startListening = (o) => { const rec = { at: Math.round(performance.now()), giveUp: o.giveUp, lead: o.lead, top: 0, states: [] };
          window.__sessions.push(rec);
          const ses = own({ ...o, onLevel: (v) => { rec.top = Math.max(rec.top, v); if (v > 0.05 && (rec.loud ??= []).length < 40) rec.loud.push([Math.round(performance.now()) - rec.at, Math.round(v * 100) / 100]); o.onLevel?.(v); }, onState: (st) => { rec.states.push([st, Math.round(performance.now()) - rec.at]); o.onState?.(st); } });
          ses.result.then((t) => { rec.end = Math.round(performance.now()) - rec.at; rec.text = t; rec.cancelled = ses.cancelled; });
          return ses; };
        await ctx.talk.setWake(true); return ctx.talk.wakeOn();`);
      assert.equal(await inPage(s, 'return ctx.talk.wakeOn();'), true);
      stt.heard.push('hey dez dance');
      const up0 = stt.secs.length;
      await sleep(500);
      await play(s, fx.wake);
      await until(async () => (await lines(s)).includes('Dance'), 'the line "Dance" sent', 20000).catch(async (e) => {
        const seen = await inPage(s, `return { wake: ctx.talk.wakeOn(), busy: ctx.voice.botSpeaking(), talk: ctx.talkLog.slice(-4),
          mic: window.__mic.opened, dests: window.__mic.dests.length, state: window.__mic.ac.state };`);
        throw new Error(`${e.message}: uploads ${stt.uploads}, left ${JSON.stringify(stt.heard)}, ${JSON.stringify(seen)}`);
      });
      assert.equal(await inPage(s, 'return ctx.talk.inConversation();'), true);
      // What was heard is the fixture played into the page's microphone (a steady tone from a
      // mock capture device would never end an utterance): the ears opened the test's stream and
      // the upload is about as long as the phrase.
      assert.ok(await inPage(s, 'return window.__mic.opened;') >= 1, 'the ears opened the fixture microphone');
      const heard = stt.secs[up0];
      assert.ok(heard > secsOf(fx.wake) - 0.8 && heard < secsOf(fx.wake) + 1.5, `wake upload ${heard} s, fixture ${secsOf(fx.wake)} s`);
      await until(() => inPage(s, 'return ctx.talk.listening() && !!ctx.chimedAt;'), 'a chime and listening after the answer', 30000);
      // Ten seconds of silence end it.
      const t0 = Date.now();
      await until(() => inPage(s, 'return !ctx.talk.listening() && !ctx.talk.inConversation();'), 'the conversation over after silence', 25000).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await inPage(s, 'return { s: window.__sessions, mic: window.__mic.opened, played: window.__played };'))}`);
      });
      assert.ok(Date.now() - t0 >= 8000, 'listened for about ten seconds');

      // Barge-in: the person talks over a long answer; the speech stops, no chime, it listens.
      await inPage(s, 'await ctx.talk.setWake(false); window.__slowSpeech(15000); return true;');
      await inPage(s, `ctx.talk.startConversation(); window.__chime = ctx.chimedAt;
        ctx.talk.conversationLoop(ctx.clock.now());
        ctx.botSay("Once upon a time there was a very small robot who lived on a desk. Every day it watched the clouds go by and wondered where they went. One day it decided to follow them.", 20);
        return true;`);
      await until(() => inPage(s, 'return ctx.voice.botSpeaking();'), 'the bot speaking');
      // Sampled in the page: the chime as it stood from the speech's stop until the bot speaks its
      // next answer, after which a chime is due. (A check from here can come after that answer on
      // a busy machine.)
      await inPage(s, `const sp = window.__sp = { at: performance.now(), end: null, sys: [], chime: window.__chime, again: false };
        const t = setInterval(() => { const speaking = ctx.voice.botSpeaking();
          sp.sys.push([Math.round(performance.now() - sp.at), speechSynthesis.speaking, speaking, ctx.talk.listening()]);
          if (!speaking && sp.end === null) sp.end = performance.now() - sp.at;
          if (sp.end !== null && !sp.again) { if (speaking) sp.again = true; else sp.chime = ctx.chimedAt; }
          if (sp.sys.length > 200) clearInterval(t); }, 100);
        return true;`);
      await sleep(1500);
      stt.heard.push('stop talking please');
      await inPage(s, 'return window.__play(args[0]);', fx.long);
      await until(() => inPage(s, 'return window.__sp.end !== null;'), 'the speech stopped by the person\'s voice', 15000);
      await until(async () => (await lines(s)).includes('stop talking please'), 'what the person said over it sent', 20000).catch(async (e) => {
        throw new Error(`${e.message}: uploads ${stt.uploads}, left ${JSON.stringify(stt.heard)}, ${JSON.stringify(await inPage(s, 'return { s: window.__sessions, log: ctx.talkLog.slice(-5) };'))}`);
      });
      assert.equal(await inPage(s, 'return window.__sp.chime === window.__chime;'), true,
        `no chime after a barge-in: ${JSON.stringify(await inPage(s, 'return window.__sp;'))}`);
      // The bot's answer to that line would still be read for 15 s by the slow synthesiser: short
      // utterances from here on, and the conversation over and everything quiet before the key.
      await inPage(s, 'window.__slowSpeech(300); ctx.talk.endConversation(); ctx.voice.stopSpeaking(); return true;');
      const quiet = 'return !ctx.voice.botSpeaking() && !ctx.talk.listening() && !ctx.talk.starting() && !ctx.talk.inConversation();';
      for (let i = 0; i < 2; i++) {
        await until(() => inPage(s, quiet), 'the bot quiet after the barge-in', 30000);
        await sleep(3000);
      }

      // The push-to-talk key, held with xdotool: what is heard is sent, at release or at the
      // pause after it (both end the utterance).
      await inPage(s, 'await ctx.talk.setTalkKey(true); return true;');
      // Heard only from an upload about as long as the phrase: nothing may cut it short while the
      // key is held.
      stt.heard.push({ text: 'hello there', secs: secsOf(fx.hello) - 0.8 });
      const before = stt.uploads;
      x('xdotool', 'keydown', 'ctrl+shift+space');
      try {
        await until(() => inPage(s, 'return ctx.talk.listening();'), 'listening while the key is held');
        await inPage(s, 'return window.__play(args[0]);', fx.hello);
        // The key is let go once the voice has played and the ears have heard it: a slow machine
        // takes the sound in late, and a release before that sends nothing.
        await until(() => inPage(s, `const [at, ms] = window.__played.at(-1); const ses = window.__sessions.at(-1);
          return performance.now() > at + ms + 300 && (ses?.loud?.length ?? 0) > 0;`), 'the voice heard while the key is held', 20000);
      } finally {
        x('xdotool', 'keyup', 'ctrl+shift+space');
      }
      await until(async () => (await lines(s)).includes('hello there'), '"hello there" sent at release', 20000).catch(async (e) => {
        throw new Error(`${e.message}: uploads ${stt.uploads} (${before} before, ${JSON.stringify(stt.secs.slice(before))} s), left ${JSON.stringify(stt.heard)}, ${JSON.stringify(await inPage(s,
          'return { s: window.__sessions.slice(-2), log: ctx.talkLog.slice(-5), busy: ctx.voice.botSpeaking(), spoken: window.__spoken.slice(-3) };'))}`);
      });
    } finally {
      await s.close();
    }
  });

  test('a release while the ears are being fetched leaves no session; the download goes on', { skip }, async () => {
    // No server this time, and a model hub that answers slowly: "Getting my ears" stays up.
    stt.server.close();
    const hub = http.createServer((req, res) => {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': '5000000', 'access-control-allow-origin': '*' });
      const t = setInterval(() => res.write(Buffer.alloc(20000)), 200);
      req.on('close', () => clearInterval(t));
    });
    await new Promise((r) => hub.listen(0, '127.0.0.1', r));
    const s = await startApp({ env: { QUORINS_MODEL_BASE: `http://127.0.0.1:${hub.address().port}` } });
    try {
      await pageReady(s);
      await inPage(s, FAKE_MIC);
      await inPage(s, 'await ctx.talk.setTalkKey(true); return true;');
      x('xdotool', 'keydown', 'ctrl+shift+space');
      try {
        await until(() => inPage(s, 'const w = ctx.chat.node?.querySelector(".hear .what"); return w?.textContent === "One moment…";'), '"One moment…" in the strip', 20000);
        await until(() => inPage(s, 'return [...document.querySelectorAll(".card.getting h3, .card.getting h4")].some((h) => h.textContent === "Getting my ears");'), 'the download card', 10000);
      } finally {
        x('xdotool', 'keyup', 'ctrl+shift+space');
      }
      await until(() => inPage(s, 'return ctx.chat.node.querySelector(".hear").hidden;'), 'the strip put away at release');
      await sleep(3000);
      const after = await inPage(s, `return { listening: ctx.talk.listening(), starting: ctx.talk.starting(),
        card: [...document.querySelectorAll('.card.getting')].length };`);
      assert.deepEqual(after, { listening: false, starting: false, card: 1 });
    } finally {
      await s.close();
      hub.closeAllConnections?.();
      hub.close();
    }
  });
}
