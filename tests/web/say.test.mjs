// Saying and asking: stage directions acted by the Pet, the gate on unasked lines, read-aloud,
// questions with buttons, and the system voice per bot.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeModel, makeCtx } from './support/fakes.mjs';
import { createBubble } from '../../web/js/ui/bubble.js';
import { createLogs } from '../../web/js/ui/logs.js';
import { createServices } from '../../web/js/page/services.js';
import { Pet } from '../../web/js/bot/pet.js';
import { botInk, createSay, directionOf, pickVoice, splitLine } from '../../web/js/bot/say.js';
import { bots } from '../../web/js/bot/roster.js';

const flush = () => new Promise((r) => setImmediate(r));

function setup({ initial = {}, days = 0, away = false, synth = null } = {}) {
  const ctx = makeCtx({ initial });
  createServices(ctx);
  createLogs(ctx);
  createBubble(ctx);
  ctx.cond = { days };
  ctx.pet = new Pet(fakeModel(), { x: 500, ctx });
  if (away) ctx.lastInput = ctx.clock.now() - 10 * 60e3;
  else ctx.lastInput = ctx.clock.now();
  // The page's own window stands in (linkedom's window writes through to node's globals).
  if (synth) ctx.win = { ...synth, navigator: { language: 'en-US' } };
  // The frame loop's part: the bubble's time runs down and it hides.
  ctx.timers.setInterval(() => {
    const b = ctx.bubble;
    b.t -= 0.1;
    if (b.t <= 0) b.node.classList.add('hide');
  }, 100);
  const say = createSay(ctx);
  const shown = () => (ctx.bubble.node.classList.contains('hide') ? null : ctx.bubble.node.firstChild.textContent);
  const press = (text) => {
    const b = [...ctx.bubble.node.querySelectorAll('.picks button')].find((x) => x.textContent === text);
    b.dispatchEvent(new ctx.fake.window.Event('click'));
  };
  return { ctx, say, shown, press, advance: (ms) => ctx.fake.clock.advance(ms) };
}

test('stage directions: the first that occurs decides, unknown acts fall back to a feeling', () => {
  const knowsAll = () => true, knowsNone = () => false;
  const cases = [
    ['stumbles over a heart', knowsAll, { does: 'oops' }],
    ['trips', knowsAll, { does: 'oops' }],
    ['does the wind-up', knowsAll, { does: 'windup' }],
    ['windup', knowsNone, { feel: ['determined', 1.6] }],
    ['winds up', knowsAll, { does: 'windup' }],
    ['double-take', knowsAll, { does: 'doubletake' }],
    ['doubletake', knowsNone, { feel: ['surprised', 1.6] }],
    ['hides behind the covers', knowsNone, { feel: ['shy', 1.6] }],
    ['hiding', knowsAll, { does: 'hide' }],
    ['struts', knowsAll, { does: 'strut' }],
    ['pouts', knowsAll, { does: 'huff' }],
    ['YAAAWNS', knowsAll, { feel: ['yawn', 2] }],
    ['curls up', knowsAll, { feel: ['yawn', 2] }],
    ['hugs you', knowsAll, { does: 'love' }],
    ['hops', knowsAll, { jump: 420 }],
    ['taps to the beat', knowsAll, { does: 'dance' }],
    ['twirls', knowsAll, { does: 'spin' }],
    ['waves', knowsAll, { does: 'wave' }],
    ['winks', knowsAll, { does: 'wink' }],
    ['flips', knowsAll, { does: 'flip' }],
    ['flips', knowsNone, { jump: 420 }],
    ['peeks out', knowsAll, { feel: ['curious', 2] }],
    ['giggles', knowsAll, { feel: ['giggle', 1.6] }],
    ['blushes', knowsAll, { feel: ['blush', 1.6] }],
    ['whispers', knowsAll, { feel: ['shy', 1.6] }],
    ['sips coffee', knowsAll, { feel: ['cozy', 2] }],
    ['beeps', knowsAll, { feel: ['happy', 1.8] }],
    ['sighs', knowsAll, { feel: ['happy', 1.6] }],
  ];
  for (const [d, knows, want] of cases) assert.deepEqual(directionOf(d, knows), want, d);
});

test('a line is cut at its directions: blanks collapse, none before punctuation', () => {
  assert.deepEqual(splitLine('*waves* Hi there !'), { directions: ['waves'], text: 'Hi there!' });
  assert.deepEqual(splitLine('So *spins*  fast , right ?  *bows*'), { directions: ['spins', 'bows'], text: 'So fast, right?' });
  // Too long or across a line break: not a direction.
  assert.equal(splitLine(`*${'a'.repeat(61)}* x`).directions.length, 0);
  assert.equal(splitLine('*a\nb* x').directions.length, 0);
});

test('botSay acts the direction and shows, logs and reads the rest', () => {
  const { ctx, say, shown } = setup();
  const heard = [];
  const read = [];
  ctx.sayListener = (t) => heard.push(t);
  ctx.voice = { readAloud: (t, k) => read.push([t, k]) };
  assert.equal(say.botSay('*waves* Hi there !'), 'Hi there!');
  assert.deepEqual(ctx.pet.queue, ['wave']);
  assert.equal(shown(), 'Hi there!');
  assert.deepEqual(ctx.botLines().map((e) => e.text), ['Hi there!']);
  assert.deepEqual(heard, ['Hi there!']);
  assert.deepEqual(read, [['Hi there!', 'pip']]);
  say.botSay('quietly', 3, { silent: true });
  assert.equal(read.length, 1, 'a silent line is not read');
});

test('only a direction: acted, nothing shown, logged or passed on', () => {
  const { ctx, say, shown } = setup();
  const heard = [];
  ctx.sayListener = (t) => heard.push(t);
  assert.equal(say.botSay('*spins*'), null);
  assert.equal(say.botSay('*spins* ... !'), null);
  assert.deepEqual(ctx.pet.queue, ['spin', 'spin']);
  assert.equal(shown(), null);
  assert.deepEqual(ctx.botLines(), []);
  assert.deepEqual(heard, []);
});

test('unasked lines while the person is away need ownTalk on and a bot that is not quiet', () => {
  const off = setup({ days: 3, away: true });
  assert.equal(off.say.botSay('*giggles* Hello?'), null);
  assert.equal(off.ctx.pet.feelExpr, 'giggle', 'the direction is still acted');
  assert.equal(off.shown(), null);
  assert.deepEqual(off.ctx.botLines(), []);
  assert.equal(off.say.botSay('You asked.', 3, { asked: true }), 'You asked.');

  const on = setup({ days: 3, away: true, initial: { 'quorins.ownTalk': 'on' } });
  assert.equal(on.say.botSay('Hello?'), 'Hello?');
  on.ctx.pet.shooT = 100; // shooed: quiet
  assert.equal(on.say.botSay('Again?'), null);

  const firstDay = setup({ days: 0, away: true });
  assert.equal(firstDay.say.botSay('Hello?'), 'Hello?', 'the first day counts as around');
});

test('without the voice subsystem, the system synthesiser reads only while "voice" is on', async () => {
  const spoken = [];
  const synth = fakeSynth(spoken);
  const on = setup({ initial: { 'quorins.voice': 'on' }, synth });
  on.say.botSay('*waves* Hi *there*!');
  await flush();
  assert.deepEqual(spoken.map((u) => u.text), ['Hi!']);
  const off = setup({ synth: fakeSynth(spoken) });
  off.say.botSay('Not read.');
  await flush();
  assert.equal(spoken.length, 1);
});

test('botAsk: null when its 45 s run out, the choice when pressed (the bubble then fades)', async () => {
  const a = setup();
  let got = 'pending';
  a.say.botAsk('Ready?', ['Yes', 'No']).then((v) => { got = v; });
  const node = a.ctx.bubble.node;
  const buttons = [...node.querySelectorAll('.picks button')];
  assert.deepEqual(buttons.map((b) => [b.textContent, b.className]), [['Yes', ''], ['No', 'ghost']]);
  assert.equal(node.querySelector('.picks').nextElementSibling, node.querySelector('.nav'));
  assert.ok(node.classList.contains('asking'));
  a.advance(44_500);
  await flush();
  assert.equal(got, 'pending');
  a.advance(1000);
  await flush();
  assert.equal(got, null);
  assert.equal(node.querySelector('.picks'), null);
  assert.ok(!node.classList.contains('asking'));

  const b = setup();
  const answer = b.say.botAsk('Tea or coffee?', ['Tea', 'Coffee']);
  b.advance(2000);
  b.press('Coffee');
  assert.equal(await answer, 'Coffee');
  assert.ok(b.ctx.bubble.t <= 0.4);
  assert.ok(!b.ctx.bubble.node.classList.contains('asking'));

  // Another line over the question drops it.
  const c = setup();
  const dropped = c.say.botAsk('Ready?', ['Yes']);
  c.say.botSay('Something else.', 3, { asked: true });
  c.advance(300);
  assert.equal(await dropped, null);
});

test('two questions in a row: the first ends at once, the second keeps its buttons and mark', async () => {
  const { ctx, say, press, advance } = setup();
  const node = ctx.bubble.node;
  let first = 'pending';
  say.botAsk('Ready?', ['Yes', 'No']).then((v) => { first = v; });
  const second = say.botAsk('Sure?', ['Sure', 'Wait']);
  await flush();
  assert.equal(first, null);
  assert.deepEqual([...node.querySelectorAll('.picks button')].map((b) => b.textContent), ['Sure', 'Wait']);
  advance(1000);
  assert.ok(node.classList.contains('asking'));
  press('Sure');
  assert.equal(await second, 'Sure');
  assert.ok(!node.classList.contains('asking'));
  assert.equal(node.querySelectorAll('.picks').length, 0);
});

test('a question and its answers are shown as text', async () => {
  const { ctx, say } = setup();
  say.botAsk('<b>hi</b>', ['<img src=x onerror=alert(1)>']);
  const node = ctx.bubble.node;
  assert.equal(node.querySelector('img'), null);
  assert.equal(node.querySelector('.picks button').textContent, '<img src=x onerror=alert(1)>');
  assert.equal(node.firstChild.textContent, '<b>hi</b>');
});

const voice = (name, lang = 'en-US', localService = true) => ({ name, lang, localService });

test('system voices: zap prefers David over Zira, pip the reverse; quality and language count', () => {
  const two = [voice('Microsoft Zira Desktop'), voice('Microsoft David Desktop')];
  assert.equal(pickVoice(two, 'zap').name, 'Microsoft David Desktop');
  assert.equal(pickVoice(two, 'pip').name, 'Microsoft Zira Desktop');
  assert.equal(pickVoice([...two].reverse(), 'pip').name, 'Microsoft Zira Desktop');
  // A female voice is not counted as male for its name's ending.
  assert.equal(pickVoice([voice('English Male'), voice('English Female')], 'nori').name, 'English Female');
  assert.equal(pickVoice([voice('English Male'), voice('English Female')], 'sprocket').name, 'English Male');
  // Good quality beats the kind; other languages never count; a tie keeps the first.
  assert.equal(pickVoice([voice('David'), voice('Aria Online (Natural)')], 'zap').name, 'Aria Online (Natural)');
  assert.equal(pickVoice([voice('Amélie', 'fr-FR')], 'pip'), null);
  assert.equal(pickVoice([voice('kal', 'en_US'), voice('awb', 'en-GB')], 'pip').name, 'kal');
  assert.equal(pickVoice([voice('a', 'en-GB'), voice('b', 'en-GB')], 'x', 'en-GB').name, 'a');
});

function fakeSynth(spoken, { fail = false } = {}) {
  class Utterance { constructor(text) { this.text = text; } }
  const synth = {
    speaking: null,
    getVoices: () => [voice('Microsoft Zira Desktop'), voice('Microsoft David Desktop')],
    speak(u) {
      spoken.push(u);
      queueMicrotask(() => { u.onstart?.(); synth.speaking = u; });
    },
    end() { const u = synth.speaking; synth.speaking = null; if (fail) u.onerror?.(); else u.onend?.(); },
    cancel() { synth.cancelled = true; },
  };
  return { speechSynthesis: synth, SpeechSynthesisUtterance: Utterance };
}

test('speakSystem: per-bot voice, pitch and rate; a stream reads sentence by sentence; done at the end', async () => {
  const spoken = [];
  const s = fakeSynth(spoken);
  const { say } = setup({ synth: s });
  let done = 0;
  const feed = (() => {
    const q = ['One.', 'Two.'];
    return { next: async () => q.shift() ?? null };
  })();
  say.speakSystem(feed, 'zap', () => { done += 1; });
  await flush();
  assert.deepEqual(spoken.map((u) => u.text), ['One.'], 'the second waits for the first');
  assert.equal(spoken[0].voice.name, 'Microsoft David Desktop');
  assert.deepEqual([spoken[0].pitch, spoken[0].rate], [1.3, 1.15]);
  assert.ok(say.systemSpeaking);
  s.speechSynthesis.end();
  await flush();
  assert.deepEqual(spoken.map((u) => u.text), ['One.', 'Two.']);
  s.speechSynthesis.end();
  await flush();
  assert.equal(done, 1);
  assert.ok(!say.systemSpeaking);

  // An error ends the reading quietly; without a synthesiser done comes at once.
  const failing = fakeSynth([], { fail: true });
  const f = setup({ synth: failing });
  let fdone = 0;
  f.say.speakSystem('*beeps* Oops.', 'pip', () => { fdone += 1; });
  await flush();
  failing.speechSynthesis.end();
  await flush();
  assert.equal(fdone, 1);
  const none = setup();
  let ndone = 0;
  none.say.speakSystem('Hello.', 'pip', () => { ndone += 1; });
  assert.equal(ndone, 1);
});

test('turning the voice off stores it, stops speech and says so', async () => {
  const spoken = [];
  const s = fakeSynth(spoken);
  const { ctx, say, shown } = setup({ synth: s });
  const seen = [];
  say.onVoiceChange((on) => seen.push(on));
  say.setVoiceOn(true);
  assert.equal(ctx.fake.storage.getItem('quorins.voice'), 'on');
  assert.equal(shown(), 'Now you can hear me!');
  await flush();
  say.setVoiceOn(false);
  assert.equal(ctx.fake.storage.getItem('quorins.voice'), 'off');
  assert.ok(s.speechSynthesis.cancelled);
  assert.equal(shown(), "Okay, I'll only talk out loud when you do.");
  assert.deepEqual(seen, [true, false]);
});

test('botInk: the body colour, or the accent on a light body', () => {
  assert.equal(botInk(bots.pip), '#60A5FA');
  assert.equal(botInk(bots.nori), '#60A5FA');
  assert.equal(botInk(bots.zap), '#FF6B6B');
});
