// Talking: the wake phrase for a bot named Dez, listening sessions in the chat panel and without
// it, the push-to-talk key (also let go while the ears are still being fetched), and the
// conversation loop with its chime, barge-in and end. The microphone is the real ears module fed
// with synthetic pieces on the fake clock; only the speech-to-text step is scripted.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeAudio, fakeSynth, makeCtx } from './support/fakes.mjs';
import { createBubble } from '../../web/js/ui/bubble.js';
import { createLogs } from '../../web/js/ui/logs.js';
import { createServices } from '../../web/js/page/services.js';
import { createSay } from '../../web/js/bot/say.js';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createChatPanel } from '../../web/js/chat/panel.js';
import { createEars, PIECE } from '../../web/js/voice/ears.js';
import { createDownloadCard } from '../../web/js/voice/download-card.js';
import { createSpeaking } from '../../web/js/voice/speaking.js';
import { createTalk, hearingTrouble, matchWake, wakeListener } from '../../web/js/voice/talk.js';

const flush = async (n = 6) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };

test('wake phrase for Dez: the first three words, a lead word before a near miss, two-letter names exact or glued', () => {
  const cases = [
    ['hey dez dance', 'Dez', 'dance'],
    ['Hey, Dez!', 'Dez', ''],
    ['hey des', 'Dez', ''],
    ['okay dess what time is it', 'Dez', 'what time is it'],
    ['des', 'Dez', null],
    ['des dance', 'Dez', null],
    ['hey pit', 'Dez', null],
    ['hey dezzzz', 'Dez', null],
    ['so um well dez', 'Dez', null],
    ['um hey dez', 'Dez', ''],
    ["dez's ready", 'Dez', 'ready'],
    ['heydez jump', 'Dez', 'jump'],
    ['adez jump', 'Dez', null],
    ['hey bo', 'Bo', ''],
    ['heybo jump', 'Bo', 'jump'],
    ['hey boo', 'Bo', null],
    ['hey b', 'Bo', null],
    ['', 'Dez', null],
    ['hey dez', '', null],
  ];
  for (const [text, name, want] of cases) assert.equal(matchWake(text, name), want, `${text} / ${name}`);
});

test('hearing trouble sentences', () => {
  assert.match(hearingTrouble('no-mic-permission'), /^I can't hear you\./);
  assert.equal(hearingTrouble('no-mic'), "I can't find a microphone.");
  assert.equal(hearingTrouble('mic-silent'), "Your microphone isn't sending any sound. Check that it isn't muted.");
  assert.equal(hearingTrouble('boom'), "My ears aren't working right now. You can still type.");
});

/**
 * A page: bubble, the bot's speech, cards, the chat panel, the real ears on a synthetic
 * microphone, the download card, speaking and talk. `heard` scripts what the speech-to-text
 * step answers, in turn.
 */
function page({ ready = true, server = null, heard = [], label = 'main', speechMs = 1500 } = {}) {
  const ctx = makeCtx({ label, answers: { set_talk_key: null } });
  ctx.bot = { name: 'Dez' };
  createServices(ctx);
  createLogs(ctx);
  createBubble(ctx);
  const audio = fakeAudio(ctx.timers);
  const sys = fakeSynth(ctx.timers, { ms: speechMs });
  const win = ctx.fake.window;
  ctx.win = { AudioContext: audio.AudioContext, ...sys, navigator: { language: 'en-US' }, Event: win.Event };
  ctx.lastInput = ctx.clock.now();
  createSay(ctx);
  createCards(ctx);
  createMenus(ctx);
  const lines = [];
  ctx.turns = { running: 0, lastEnd: 0 };
  // The chat turn: answers after 300 ms.
  ctx.chatTurn = async (line) => {
    lines.push(line);
    ctx.noteTalk('me', line);
    ctx.turns.running += 1;
    await new Promise((r) => ctx.timers.setTimeout(r, 300));
    ctx.botSay(`You said ${line}.`, 3);
    ctx.turns.running -= 1;
    ctx.turns.lastEnd = ctx.clock.now();
  };
  createChatPanel(ctx);
  const mic = { take: null, opened: 0, closed: 0 };
  const script = [...heard];
  const stt = [];
  const ears = createEars(ctx, {
    makeWorker: () => null,
    openSource: async (take) => { mic.opened += 1; mic.take = take; return { close() { mic.closed += 1; mic.take = null; } }; },
    hear: async (samples) => { stt.push(samples.length); return script.shift() ?? ''; },
  });
  let prepare = null;
  const prepared = [];
  ctx.voice = {
    ...ears,
    ears,
    transcribe: async (samples) => { stt.push(samples.length); return script.shift() ?? ''; },
    earsSetUp: async () => server,
    earsReady: async () => ready,
    prepareEars: (progress) => {
      prepared.push(progress);
      let resolve;
      const load = new Promise((r) => { resolve = r; }).then(() => { ready = true; return true; });
      prepare = { resolve, load };
      return load;
    },
    EARS_SIZE: '63 MB',
    hearer: () => ears,
    cloudVoiceMode: () => false,
    ownKeyMode: () => false,
  };
  ctx.downloadCard = createDownloadCard(ctx, ctx.ui);
  const sp = createSpeaking(ctx);
  const talk = createTalk(ctx);
  ctx.store.set('voice', 'on');

  const piece = (amp) => Float32Array.from({ length: PIECE }, (_, i) => amp * Math.sin(i / 3));
  /** The microphone hears `secs` of voice (amp > 0) or silence, one piece per 32 ms. */
  async function hear(secs, amp = 0) {
    const n = Math.round(secs / 0.032);
    for (let i = 0; i < n; i++) {
      mic.take?.(piece(amp));
      ctx.fake.clock.advance(32);
      if (i % 4 === 0) await flush(2);
    }
    await flush();
  }
  const strip = () => ctx.chat.node?.querySelector('.hear');
  const chimes = () => audio.state.oscillators.filter((o) => o.frequency.calls.some((c) => c[1] === 740)).length;
  return { ctx, sp, talk, ears, mic, hear, lines, stt, sys, audio, strip, chimes, prepared, get prepare() { return prepare; } };
}

test('wake listener: one utterance per pause, with the half second before it; short or busy sounds are not heard', async () => {
  const p = page({ heard: ['hey dez', 'hello there'] });
  const woke = [];
  let busy = false;
  const handle = await p.ears.openMic();
  const w = wakeListener(handle, { name: () => 'Dez', busy: () => busy, onWake: (rest, secs) => woke.push([rest, secs]), transcribe: p.ctx.voice.transcribe, mono: () => p.ctx.clock.mono() });
  await p.hear(1, 0);
  await p.hear(0.2, 0.1); // a click: under a quarter second of voice
  await p.hear(0.8, 0);
  assert.deepEqual(p.stt, []);
  await p.hear(0.6, 0.1);
  await p.hear(0.7, 0);
  // The utterance starts half a second before the voice: 16 pieces of lead, the voice, the pause.
  assert.equal(p.stt.length, 1);
  assert.ok(p.stt[0] >= (16 + 18 + 17) * PIECE && p.stt[0] <= (16 + 19 + 19) * PIECE, `${p.stt[0] / PIECE} pieces`);
  assert.deepEqual(woke.map((x) => x[0]), ['']);
  // "hello there" does not wake; a busy page forgets what it collected.
  await p.hear(0.6, 0.1);
  await p.hear(0.7, 0);
  assert.equal(woke.length, 1);
  await p.hear(0.4, 0.1);
  busy = true;
  await p.hear(0.7, 0);
  busy = false;
  await p.hear(0.7, 0);
  assert.equal(p.stt.length, 2);
  w.stop();
  await p.hear(0.6, 0.1);
  await p.hear(0.7, 0);
  assert.equal(p.stt.length, 2);
});

test('"hey dez dance" sends "Dance" at once and the bot listens again after its answer, with a chime', async () => {
  const p = page({ heard: ['hey dez dance', ''] });
  await p.talk.setWake(true);
  assert.equal(p.ctx.store.get('wake'), 'on');
  assert.equal(p.talk.wakeOn(), true);
  await p.hear(0.5, 0);
  await p.hear(0.8, 0.1);
  await p.hear(0.8, 0);
  assert.deepEqual(p.lines, ['Dance']);
  assert.equal(p.talk.inConversation(), true);
  // The answer is spoken (1.5 s), then a chime and a follow-up session.
  await p.hear(2.5, 0);
  assert.equal(p.chimes(), 1);
  assert.equal(p.talk.listening(), true);
  // Ten seconds of silence end the follow-up and the conversation.
  await p.hear(10.5, 0);
  assert.equal(p.talk.listening(), false);
  assert.equal(p.talk.inConversation(), false);
  assert.deepEqual(p.lines, ['Dance']);
});

test('"hey dez" alone listens with a lead; the words said meanwhile are heard', async () => {
  const p = page({ heard: ['hey dez', 'what time is it'] });
  p.ctx.chat.open();
  await p.talk.setWake(true);
  await p.hear(0.5, 0);
  await p.hear(0.6, 0.1);
  await p.hear(0.7, 0);
  assert.equal(p.talk.listening(), true, 'listening after the name alone');
  assert.equal(p.strip().hidden, false);
  await p.hear(0.8, 0.1);
  await p.hear(1.3, 0);
  assert.deepEqual(p.lines, ['what time is it']);
  assert.equal(p.strip().hidden, true);
});

test('the mic button: a session in the panel sends what it heard; an empty one says so outside a conversation', async () => {
  const p = page({ heard: ['hello there', ''] });
  p.ctx.chat.open();
  p.talk.listenInChat();
  await p.hear(0.1, 0);
  assert.equal(p.strip().hidden, false);
  assert.equal(p.ctx.chat.node.classList.contains('listening'), true);
  assert.equal(p.strip().querySelector('.what').textContent, 'Listening… pause to send');
  await p.hear(0.8, 0.1);
  const level = Number(p.ctx.chat.node.style.getPropertyValue('--level'));
  assert.ok(level > 0, `level ${level}`);
  await p.hear(1.2, 0);
  assert.deepEqual(p.lines, ['hello there']);
  assert.equal(p.ctx.store.get('talked'), 'yes');
  assert.equal(p.strip().hidden, true);
  // Pressing again while a session runs ends it and sends what was heard.
  p.talk.endConversation();
  await p.hear(3, 0);
  p.talk.listenInChat();
  await p.hear(0.6, 0.1);
  p.talk.listenInChat();
  await p.hear(0.2, 0);
  assert.equal(p.talk.listening(), false);
  assert.equal(p.ctx.bubble.node.firstChild.textContent, "I didn't catch that. Tap the mic to try again.");
});

test('the push-to-talk key: held, heard, sent at release; let go while the ears are fetched, no session after', async () => {
  const p = page({ heard: ['hello key'] });
  await p.talk.setTalkKey(true);
  assert.deepEqual(p.ctx.invoke.named('set_talk_key'), [{ on: true }]);
  assert.equal(p.ctx.store.get('talkKey'), 'on');
  p.talk.onTalkKey({ payload: true });
  await p.hear(0.2, 0);
  await p.hear(1.5, 0.1); // still talking at release
  p.talk.onTalkKey({ payload: false });
  await p.hear(0.3, 0);
  assert.deepEqual(p.lines, ['hello key']);

  const q = page({ ready: false, heard: ['never sent'] });
  q.talk.onTalkKey({ payload: true });
  await q.hear(0.1, 0);
  assert.equal(q.strip().querySelector('.what').textContent, 'One moment…');
  assert.equal(q.prepared.length, 1);
  await q.hear(0.5, 0);
  q.talk.onTalkKey({ payload: false });
  await q.hear(0.1, 0);
  assert.equal(q.strip().hidden, true);
  // The download goes on and ends; no session starts then.
  q.prepare.resolve();
  await q.hear(3, 0.1);
  await q.hear(1.5, 0);
  assert.equal(q.mic.opened, 0);
  assert.equal(q.talk.listening(), false);
  assert.deepEqual(q.lines, []);
  // The next press finds the ears ready.
  q.talk.onTalkKey({ payload: true });
  await q.hear(0.1, 0);
  assert.equal(q.talk.listening(), true);
  assert.equal(q.prepared.length, 1);
});

test('barge-in: talking over the bot stops its speech and the bot listens at once, without a chime', async () => {
  const p = page({ heard: ['tell me a long story', 'stop now'], speechMs: 8000 });
  p.ctx.chat.open();
  p.talk.listenInChat();
  await p.hear(0.1, 0);
  await p.hear(0.8, 0.1);
  await p.hear(1.2, 0);
  assert.deepEqual(p.lines, ['tell me a long story']);
  assert.equal(p.talk.inConversation(), true);
  // The answer starts; the person talks over it (a strict watch: the system voice speaks).
  await p.hear(1.5, 0);
  assert.equal(p.sp.botSpeaking(), true);
  await p.hear(0.6, 0.2);
  assert.equal(p.sp.botSpeaking(), false);
  assert.equal(p.chimes(), 0);
  assert.equal(p.talk.listening(), true);
  await p.hear(0.6, 0.2);
  await p.hear(1.3, 0);
  assert.deepEqual(p.lines, ['tell me a long story', 'stop now']);
});

test('an extra person\'s window has no talk key and does not arm the wake phrase', async () => {
  const p = page({ label: 'p2' });
  p.ctx.store.set('wake', 'on');
  p.ctx.store.set('talkKey', 'on');
  p.talk.armTalkKey();
  p.talk.armWake();
  await p.hear(11, 0);
  assert.deepEqual(p.ctx.invoke.named('set_talk_key'), []);
  assert.equal(p.talk.wakeOn(), false);
  const main = page();
  main.ctx.store.set('wake', 'on');
  main.talk.armWake();
  await main.hear(11, 0);
  assert.equal(main.talk.wakeOn(), true);
});
