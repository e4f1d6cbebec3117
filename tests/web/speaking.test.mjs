// Reading aloud: which lines are spoken, sentence feeds and streamed answers, the voices of the
// person's key and of Quorins Voice (on the fake maker's site) and the system voice they fall
// back to, and the mouth level.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { fakeAudio, fakeSynth, makeCtx } from './support/fakes.mjs';
import { createBubble } from '../../web/js/ui/bubble.js';
import { createLogs } from '../../web/js/ui/logs.js';
import { createServices } from '../../web/js/page/services.js';
import { createSay } from '../../web/js/bot/say.js';
import {
  cleanSpeech, createSpeaking, feedOf, levelStep, sentenceFeed, splitSentences, systemTarget,
} from '../../web/js/voice/speaking.js';
import { createTalk } from '../../web/js/voice/talk.js';
import { createOwnKeyVoice } from '../../web/js/voice/ownkey.js';
import { createCloudVoice } from '../../web/js/voice/cloud.js';
import { startCloud } from '../fakes/cloud.mjs';

const flush = async (n = 5) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };
const MIN = 60000;

/** A page with the bubble, the bot's speech, fake audio and a fake synthesiser. */
function setup({ initial = { voice: 'on' }, answers = {}, voice = {}, synth = {} } = {}) {
  const ctx = makeCtx({ answers });
  for (const [k, v] of Object.entries(initial)) ctx.store.set(k, v);
  createServices(ctx);
  createLogs(ctx);
  createBubble(ctx);
  const audio = fakeAudio(ctx.timers);
  const sys = fakeSynth(ctx.timers, synth);
  const page = ctx.fake.window;
  ctx.win = {
    AudioContext: audio.AudioContext, speechSynthesis: sys.speechSynthesis,
    SpeechSynthesisUtterance: sys.SpeechSynthesisUtterance, navigator: { language: 'en-US' },
    Event: page.Event, fetch: (...a) => globalThis.fetch(...a),
  };
  ctx.lastInput = ctx.clock.now();
  createSay(ctx);
  ctx.voice = { ownKeyMode: () => false, cloudVoiceMode: () => false, ...voice };
  const sp = createSpeaking(ctx);
  createTalk(ctx);
  const run = async (ms, step = 50) => {
    for (let t = 0; t < ms; t += step) { await flush(); ctx.fake.clock.advance(step); }
    await flush();
  };
  return { ctx, sp, audio, sys, run };
}

test('sentences: a text splits at . ! ? …, a feed queues, waits and ends', async () => {
  assert.deepEqual(splitSentences('Hi there! How are you?  Fine… thanks'), ['Hi there!', 'How are you?', 'Fine…', 'thanks']);
  assert.deepEqual(splitSentences('  '), []);
  const f = sentenceFeed();
  const first = f.next();
  f.add('  One.  ');
  f.add('');
  f.add('Two.');
  assert.equal(await first, 'One.');
  const rest = f.rest();
  f.end();
  f.add('late');
  assert.deepEqual(await rest, ['Two.']);
  assert.equal(await f.next(), null);
  assert.equal(f.text, 'One. Two.');
  const g = feedOf('A. B!');
  assert.equal(g.ended, true);
  assert.deepEqual([await g.next(), await g.next(), await g.next()], ['A.', 'B!', null]);
});

test('cleaning for speech: marks, curly quotes, emoji, thousands commas, spaces', () => {
  const cases = [
    ['**Bold** _it_ ~x~ `code` #tag', 'Bold it x code tag'],
    ['It\u2019s \u2018ok\u2019', "It's 'ok'"],
    ['Party 🎉🎉 time ❤️ now 👨‍👩‍👧', 'Party time now'],
    ['1,000,000 apples, 2 pears', '1000000 apples, 2 pears'],
    ['  a \n\t b  ', 'a b'],
  ];
  for (const [t, want] of cases) assert.equal(cleanSpeech(t), want, t);
});

test('which lines are spoken: switch, engagement, gaps between unasked lines and repeats', async () => {
  const { ctx, sp, sys, run } = setup({ initial: { voice: 'off' } });
  ctx.lastInput = 0;
  // Read-aloud off, no conversation, not heard lately: nothing.
  assert.equal(sp.readAloud('Hello there.', 'pip'), false);
  ctx.store.set('voice', 'on');
  // Not engaged: the first unasked line is spoken, a second within 4 minutes is not.
  assert.equal(sp.readAloud('Nice weather today.', 'pip'), true);
  ctx.fake.clock.advance(3 * MIN);
  assert.equal(sp.readAloud('Want to dance?', 'pip'), false);
  // Ten minutes on, the first line again: not for an hour.
  ctx.fake.clock.advance(7 * MIN);
  assert.equal(sp.readAloud('Nice weather today.', 'pip'), false);
  ctx.fake.clock.advance(5 * MIN);
  assert.equal(sp.readAloud('Something new.', 'pip'), true);
  ctx.fake.clock.advance(61 * MIN);
  assert.deepEqual(sp.aloudCheck('Nice weather today.'), { stock: true }, 'a known unasked line is stock');
  ctx.fake.clock.advance(5 * MIN);
  // Engaged (a chat line just now): the same line again, and at once another one.
  ctx.lastTalkAt = ctx.clock.now();
  assert.deepEqual(sp.aloudCheck('Nice weather today.'), { stock: false });
  assert.deepEqual(sp.aloudCheck('Nice weather today.'), { stock: false });
  // Heard by voice 10 s ago counts too, even with read-aloud off.
  ctx.lastTalkAt = 0;
  ctx.fake.clock.advance(5 * MIN);
  ctx.store.set('voice', 'off');
  ctx.lastVoiceAt = ctx.clock.mono() - 10000;
  assert.equal(sp.applies(), true);
  assert.deepEqual(sp.aloudCheck('Nice weather today.'), { stock: false });
  // Stock: not when it holds the person's name, or is long.
  ctx.lastVoiceAt = -Infinity;
  ctx.store.set('theirName', 'Mara');
  ctx.fake.clock.advance(70 * MIN);
  sp.aloudCheck('Hi Mara, good morning.');
  ctx.fake.clock.advance(70 * MIN);
  assert.deepEqual(sp.aloudCheck('Hi MARA, good morning.'), { stock: false });
  const stored = JSON.parse(ctx.store.get('aloudLines'));
  assert.ok(stored.includes('nice weather today') && stored.includes('hi mara good morning'));
  await run(3000);
  assert.ok(sys.spoken.length >= 1);
});

test('system voice: Dez takes "slt", zap a male voice, with the bot\'s pitch and rate; no voices, no speech', async () => {
  const { ctx, sp, sys, run } = setup();
  ctx.lastTalkAt = ctx.clock.now();
  sp.readAloud('Hi from Dez.', 'pip');
  await run(1000);
  sp.readAloud('Hi from Zap.', 'zap');
  await run(1000);
  assert.deepEqual(sys.spoken.map((s) => [s.text, s.voice]), [['Hi from Dez.', 'slt'], ['Hi from Zap.', 'kal']]);
  assert.deepEqual([sys.spoken[1].pitch, sys.spoken[1].rate], [1.3, 1.15]);
  assert.equal(sp.botSpeaking(), false);
  // A session whose locale names no language ("C", as under a bare test session) still picks.
  for (const language of ['C', 'POSIX', '']) {
    ctx.win.navigator.language = language;
    sp.readAloud(`Dez in ${language || 'nothing'}.`, 'pip');
    await run(1000);
    assert.equal(sys.spoken.at(-1).voice, 'slt', language);
  }

  const mute = setup({ synth: { voices: [] } });
  mute.ctx.lastTalkAt = mute.ctx.clock.now();
  let done = false;
  mute.ctx.speakSystem('Nobody hears this.', 'pip', () => { done = true; });
  await mute.run(200);
  assert.equal(done, true);
  assert.deepEqual(mute.sys.spoken, []);
  // The line stays in the bubble.
  mute.ctx.botSay('Still shown.', 3);
  await mute.run(200);
  assert.equal(mute.ctx.bubble.node.firstChild.textContent, 'Still shown.');
  assert.equal(mute.sp.botSpeaking(), false);
});

test('a streamed answer is spoken sentence by sentence and not again when the same text comes as the line', async () => {
  const { ctx, sp, sys, run } = setup();
  ctx.lastTalkAt = ctx.clock.now();
  const stream = sp.openStream('pip');
  stream.feed('*waves* Hello');
  stream.feed('there.');
  await run(100);
  assert.deepEqual(sys.spoken.map((s) => s.text), [], 'a sentence waits for what follows its mark');
  stream.feed('How are you?');
  stream.feed('Good');
  await run(100);
  assert.deepEqual(sys.spoken.map((s) => s.text), ['Hello there.']);
  // The final line arrives (the chat turn's botSay) before the stream ends.
  ctx.botSay('*waves* Hello there. How are you? Good', 4);
  stream.end();
  await run(3000);
  assert.deepEqual(sys.spoken.map((s) => s.text), ['Hello there.', 'How are you?', 'Good']);
  // Another line is spoken as usual.
  ctx.botSay('Something else.', 3);
  await run(1000);
  assert.equal(sys.spoken.at(-1).text, 'Something else.');
});

test('stopSpeaking ends a stream feed and the synthesiser; the mouth follows the system voice', async () => {
  const { ctx, sp, sys, run } = setup({ synth: { ms: 5000 } });
  ctx.lastTalkAt = ctx.clock.now();
  const feed = sp.readAloudStream('pip');
  feed.add('One long sentence.');
  feed.add('Another one.');
  await run(300);
  assert.equal(sp.botSpeaking(), true);
  let top = 0;
  for (let i = 0; i < 20; i++) { ctx.fake.clock.advance(16); top = Math.max(top, sp.speakingLevel()); }
  assert.ok(top >= 0.12 && top <= 0.27, `hum level ${top}`);
  sp.stopSpeaking();
  await run(6000);
  assert.deepEqual(sys.spoken.map((s) => s.text), ['One long sentence.']);
  assert.equal(sp.botSpeaking(), false);
  for (let i = 0; i < 30; i++) { ctx.fake.clock.advance(16); sp.speakingLevel(); }
  assert.equal(sp.speakingLevel(), 0);
});

test('mouth level: rises fast, falls slower, snaps to 0; the system target pulses after a word', () => {
  assert.equal(levelStep(0, 1, 0.1), 1);
  assert.ok(Math.abs(levelStep(1, 0, 0.05) - 0.3) < 1e-9);
  assert.equal(levelStep(0.011, 0, 0.01), 0);
  assert.ok(systemTarget(1000, 1000) >= 0.75 - 1e-9);
  assert.ok(systemTarget(1000, 0) <= 0.26);
});

test('own key: sentences in order, the next asked before the first ends; a limit falls back to the system voice, told once', async () => {
  const asked = [];
  let fail = new Set();
  const answers = {
    voice_key_status: { provider: 'deepgram', last4: 'wxyz' },
    voice_speak: (a) => {
      asked.push(a.text);
      if (fail.has(a.text)) return Promise.reject('limit');
      return new TextEncoder().encode(a.text).buffer;
    },
  };
  const ctx0 = makeCtx({ answers });
  const ownKey = createOwnKeyVoice(ctx0);
  const { ctx, sp, audio, sys, run } = setup({ answers, voice: { ownKey, ownKeyMode: () => true } });
  ownKey.keyStatus = ownKey.keyStatus.bind(ownKey);
  await ownKey.keyStatus();
  ctx.lastTalkAt = ctx.clock.now();

  sp.readAloud('First one. Second one! Third one?', 'pip');
  await run(4000);
  assert.deepEqual(asked, ['First one.', 'Second one!', 'Third one?']);
  const events = audio.log.map((e) => e.join(' '));
  assert.deepEqual(events, ['play First one.', 'play Second one!', 'play Third one?']);
  // The second was asked for while the first played.
  const seq = [];
  fail = new Set(['Beta two.']);
  asked.length = 0;
  audio.log.length = 0;
  ctx.invoke.calls.length = 0;
  sp.readAloud('Alpha one. Beta two. Gamma three.', 'pip');
  await flush(10);
  seq.push(['asked', [...asked]], ['played', audio.log.map((e) => e.join(' '))]);
  assert.deepEqual(seq, [['asked', ['Alpha one.', 'Beta two.']], ['played', ['play Alpha one.']]]);
  await run(3000);
  assert.deepEqual(audio.log.map((e) => e[1]), ['Alpha one.']);
  assert.deepEqual(sys.spoken.map((s) => [s.text, s.voice]), [['Beta two. Gamma three.', 'slt']]);
  assert.equal(ctx.bubble.node.firstChild.textContent,
    "Deepgram says the key is out of credit or at its limit. I'm using my own voice for now.");
  // Within the minute: no second word about it; the line goes to the system voice.
  fail = new Set(['Again here.']);
  ctx.botSay('Quiet now.', 2);
  await run(3000);
  sp.readAloud('Again here.', 'pip');
  await run(3000);
  assert.equal(sys.spoken.at(-1).text, 'Again here.');
  const told = ctx.talkLog.filter((e) => /credit/.test(e.text));
  assert.equal(told.length, 1);
  // The voice asked for is the bot's default, or the person's choice.
  assert.ok(ctx.invoke.named('voice_speak').every((a) => a.voice === 'aura-2-minerva-en'));
  ownKey.pickVoice(ctx.store, 'pip', 'aura-2-zeus-en');
  assert.equal(ownKey.voiceFor(ctx.store, 'pip'), 'aura-2-zeus-en');
});

test('voices of a key: Deepgram and OpenAI lists, ElevenLabs from the service or its last list', async () => {
  let fails = false;
  const answers = {
    voice_key_status: { provider: 'elevenlabs', last4: 'abcd' },
    voice_voices: () => (fails ? Promise.reject('offline') : [{ id: 'v1', name: '<b>Rachel</b>' }, { id: 'v2', name: 'Adam' }]),
  };
  const ctx0 = makeCtx({ answers });
  const ownKey = createOwnKeyVoice(ctx0);
  const { ctx } = setup({ answers, voice: { ownKey } });
  await ownKey.keyStatus();
  assert.equal((await ownKey.voiceList('deepgram')).length, 14);
  assert.deepEqual((await ownKey.voiceList('deepgram'))[0], { id: 'aura-2-thalia-en', name: 'Thalia' });
  assert.deepEqual((await ownKey.voiceList('openai')).map((v) => v.id).slice(0, 3), ['coral', 'nova', 'shimmer']);
  assert.deepEqual(await ownKey.voiceList(), [{ id: 'v1', name: '<b>Rachel</b>' }, { id: 'v2', name: 'Adam' }]);
  assert.equal(ownKey.voiceFor(ctx.store, 'zap'), 'v1');
  fails = true;
  assert.deepEqual((await ownKey.voiceList()).map((v) => v.id), ['v1', 'v2']);
  ctx.store.set('cloudVoices', '{not json');
  assert.deepEqual(await ownKey.voiceList(), []);
  assert.equal(ownKey.voiceFor(ctx.store, 'zap'), '');
});

let site;
before(async () => { site = await startCloud(); });
after(async () => { await site.close(); });

async function signedIn() {
  const res = await fetch(`${site.base}/api/verify`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: `t${Math.random()}@example.com`, code: site.code, over18: true }),
  });
  return (await res.json()).token;
}

function cloudPage(token) {
  const cloud = { signedIn: true, token, apiBase: `${site.base}/api`, header: '0.1.0 linux' };
  const page = setup({ voice: { cloudVoiceMode: () => true } });
  page.ctx.cloud = cloud;
  page.ctx.fetch = (...a) => globalThis.fetch(...a);
  page.ctx.voice.cloud = createCloudVoice(page.ctx);
  // Join the speaking side to the cloud client made after it.
  page.ctx.voice.cloud.speak = page.sp.cloudSpeech.speak;
  page.ctx.lastTalkAt = page.ctx.clock.now();
  return page;
}

/** Runs the fake clock in small steps while real requests go out. */
async function settle(page, ms) {
  const { ctx } = page;
  for (let t = 0; t < ms; t += 50) {
    await new Promise((r) => setTimeout(r, 2));
    ctx.fake.clock.advance(50);
  }
}

test('Quorins Voice: a 1000-character sentence goes as three requests of at most 450, cut at commas or spaces', async () => {
  site.reset();
  const page = cloudPage(await signedIn());
  const words = [];
  while (words.join(' ').length < 1000) words.push(words.length % 9 === 8 ? 'word,' : 'word');
  const long = words.join(' ').slice(0, 999).trim() + '.';
  assert.equal(long.length >= 990, true);
  page.sp.readAloud(long, 'zap');
  await settle(page, 6000);
  const asked = site.calls('/voice/speak').map((r) => JSON.parse(r.body));
  assert.equal(asked.length, 3);
  for (const a of asked) {
    assert.ok(a.text.length <= 450, `${a.text.length}`);
    assert.equal(a.voice, 'dg:aura-2-thalia-en');
    assert.equal(a.bot, 'zap');
    assert.equal(a.stock, false);
  }
  assert.ok(asked[0].text.endsWith(',') || !asked[0].text.endsWith('wor'));
  assert.equal(asked.map((a) => a.text).join(' ').replace(/\s+/g, ' '), long);
  const req = site.calls('/voice/speak')[0];
  assert.match(req.headers.authorization, /^Bearer tok-/);
  assert.equal(req.headers['x-quorins'], '0.1.0 linux');
  assert.deepEqual(page.audio.log.map((e) => e[0]), ['play', 'play', 'play']);
});

test('Quorins Voice: "many" is asked again 400 ms apart, at most six more times, then the system voice speaks', async () => {
  site.reset();
  const page = cloudPage(await signedIn());
  const at = [];
  const real = page.ctx.fetch;
  page.ctx.fetch = (...a) => { at.push(page.ctx.clock.mono()); return real(...a); };
  site.fail('/voice/speak', { status: 429, body: { code: 'many', error: 'Busy.' }, times: 2 });
  page.sp.readAloud('Busy line here.', 'pip');
  await settle(page, 3000);
  assert.equal(at.length, 3);
  for (let i = 1; i < at.length; i++) assert.ok(at[i] - at[i - 1] >= 400 && at[i] - at[i - 1] < 1000, `${at[i] - at[i - 1]}`);
  assert.deepEqual(page.audio.log.map((e) => e[0]), ['play']);
  assert.deepEqual(page.sys.spoken, []);

  at.length = 0;
  site.fail('/voice/speak', { status: 429, body: { code: 'many' } });
  page.sp.readAloud('Never gets through. Second part.', 'pip');
  await settle(page, 6000);
  assert.equal(at.length, 7);
  assert.deepEqual(page.sys.spoken.map((s) => s.text), ['Never gets through. Second part.']);
  assert.equal(page.ctx.bubble.node.firstChild.textContent, "I can't reach Quorins Voice right now. I'm using my own voice for now.");
});
