// The Voice card: the mode shown, how the bot hears now, the tiles per window, the key form and a
// stored key with its voices, removing it, the talk key's failure, and outside text kept as text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeAudio, fakeSynth, makeCtx } from './support/fakes.mjs';
import { createBubble } from '../../web/js/ui/bubble.js';
import { createLogs } from '../../web/js/ui/logs.js';
import { createServices } from '../../web/js/page/services.js';
import { createSay } from '../../web/js/bot/say.js';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createOwnKeyVoice } from '../../web/js/voice/ownkey.js';
import { createSpeaking } from '../../web/js/voice/speaking.js';
import { createTalk } from '../../web/js/voice/talk.js';
import { createVoiceCard, hearsNow, shownMode } from '../../web/js/voice/voice-card.js';

const flush = async (n = 8) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };

async function page({ label = 'main', answers = {}, server = null, ready = false, signedIn = false, initial = {} } = {}) {
  const ctx = makeCtx({ label, answers: { voice_key_status: null, ...answers } });
  for (const [k, v] of Object.entries(initial)) ctx.store.set(k, v);
  ctx.bot = { name: 'Dez' };
  ctx.siteBase = 'https://quorins.example';
  ctx.cloud = { signedIn };
  createServices(ctx);
  createLogs(ctx);
  createBubble(ctx);
  const audio = fakeAudio(ctx.timers);
  const sys = fakeSynth(ctx.timers);
  ctx.win = { AudioContext: audio.AudioContext, ...sys, navigator: { language: 'en-US' }, Event: ctx.fake.window.Event };
  ctx.lastInput = ctx.clock.now();
  createSay(ctx);
  createCards(ctx);
  createMenus(ctx);
  const ownKey = createOwnKeyVoice(ctx);
  ctx.voice = {
    ownKey,
    earsSetUp: async () => server,
    earsReady: async () => ready,
    ownKeyMode: () => ownKey.hasKey && ctx.store.get('voiceMode') === 'own',
    cloudVoiceMode: () => signedIn && ['quo', '', null].includes(ctx.store.get('voiceMode')),
  };
  createSpeaking(ctx);
  createTalk(ctx);
  createVoiceCard(ctx);
  const open = async () => { ctx.menus.openCard('voice'); await flush(); return ctx.cards.node; };
  const click = async (el) => { el.dispatchEvent(new ctx.fake.window.Event('click')); await flush(); };
  return { ctx, open, click, audio };
}

test('the mode shown and how the bot hears now', () => {
  assert.equal(shownMode(null, false), 'built');
  assert.equal(shownMode('', true), 'quo');
  assert.equal(shownMode('own', true), 'own');
  assert.equal(shownMode('weird', false), 'built');
  const base = { bot: 'Dez', site: 'quorins.example', device: 'this computer' };
  const cases = [
    [{ cloudMode: true, ownMode: true }, 'Live, with Quorins Voice', /goes through quorins\.example/],
    [{ ownMode: true, provider: 'elevenlabs' }, 'With your ElevenLabs key', /only sent to ElevenLabs/],
    [{ server: { name: 'Speaches' }, ready: true }, 'With Speaches', /^Speaches on this computer/],
    [{ ready: true }, 'Right here, private', /^Dez hears you right here\. Nothing leaves this computer\./],
    [{}, 'Gets its ears the first time', /\(63 MB, once\)/],
  ];
  for (const [o, small, fine] of cases) {
    const h = hearsNow({ ...base, ...o });
    assert.equal(h.small, small);
    assert.match(h.fine, fine);
    assert.ok(h.fine.endsWith(' Natural voice is a 92 MB download, once, then it works offline too.'));
  }
});

test('not signed in, never chosen: Built-in is marked; a local server on 8000 shows as "With Speaches"', async () => {
  const { ctx, open } = await page({ server: { port: 8000, name: 'Speaches' } });
  const card = await open();
  assert.equal(card.querySelector('h3').textContent, 'Voice');
  assert.equal(card.querySelector('.pick3.mode .on').dataset.mode, 'built');
  assert.equal(card.querySelector('.talkbig .ears').textContent, 'With Speaches');
  assert.match(card.querySelector('.talkbig').textContent, /Talk to Dez/);
  const tiles = [...card.querySelectorAll('.tiles > button')].map((b) => b.className);
  assert.deepEqual(tiles, ['tile aloud', 'tile wake-btn', 'tile hd', 'tile key']);
  assert.equal(card.querySelector('.tile.hd').title, 'Sounds like a real voice. 92 MB, once, then it works offline.');
  assert.equal(card.querySelector('.tile.key').title, 'Hold it anywhere, talk, let go');
  assert.equal(card.querySelector('.err').hidden, true);
  assert.equal(ctx.cards.kind(), 'voice');
});

test('an extra person\'s window has no wake or key tile', async () => {
  const { open } = await page({ label: 'p2' });
  const card = await open();
  assert.equal(card.querySelector('.wake-btn'), null);
  assert.equal(card.querySelector('.tile.key'), null);
  assert.ok(card.querySelector('.tile.aloud') && card.querySelector('.tile.hd'));
});

test('Quorins Voice signed in: its own section, the picker folded, no natural voice tile', async () => {
  const { open } = await page({ signedIn: true });
  const card = await open();
  assert.equal(card.querySelector('.own .label').textContent, 'Quorins Voice');
  assert.equal(card.querySelector('.own details.other summary').textContent, 'Use a different voice');
  assert.equal(card.querySelector('.tile.hd'), null);
  assert.equal(card.querySelector('.talkbig .ears').textContent, 'Live, with Quorins Voice');
});

test('the key form: a blank field only takes the focus; a refused key shows why; a good key redraws with its voices', async () => {
  let refuse = true;
  let stored = null;
  const answers = {
    voice_key_status: () => stored,
    voice_key_set: (a) => (refuse ? Promise.reject('key-refused') : (stored = { provider: a.provider, last4: a.key.slice(-4) })),
    voice_voices: [{ id: 'x1', name: '<img src=x onerror=alert(1)>' }],
  };
  const { ctx, open, click } = await page({ answers, initial: { voiceMode: 'own' } });
  let card = await open();
  const pick = [...card.querySelectorAll('.providers button')];
  assert.deepEqual(pick.map((b) => b.textContent), ['Deepgram', 'ElevenLabs', 'OpenAI']);
  await click(pick[1]);
  card = ctx.cards.node;
  const form = card.querySelector('form.keyrow');
  const field = form.querySelector('input');
  assert.equal(field.type, 'password');
  assert.equal(field.placeholder, 'Paste your ElevenLabs key');
  assert.match(card.querySelector('.keyform .note').textContent, /^Words show up while you talk\. Your key stays on this computer and is only sent to ElevenLabs\./);
  const submit = async () => { form.dispatchEvent(new ctx.fake.window.Event('submit')); await flush(); };
  field.value = '   ';
  await submit();
  assert.deepEqual(ctx.invoke.named('voice_key_set'), []);
  field.value = 'sk_0123456789abcdef';
  await submit();
  assert.equal(card.querySelector('.err').textContent, "ElevenLabs turned the key down. Check it's copied in full and still on.");
  assert.equal(card.querySelector('.err').hidden, false);
  assert.equal(form.querySelector('.test').textContent, 'Test');
  refuse = false;
  await submit();
  await flush();
  assert.equal(ctx.bubble.node.firstChild.textContent, "Got it! Now I'll hear you live.");
  card = ctx.cards.node;
  assert.match(card.querySelector('.keyuse .note').textContent, /^Using your ElevenLabs key ····cdef\. What we say goes to ElevenLabs\.$/);
  const options = [...card.querySelectorAll('select.own-voice option')];
  assert.equal(options.length, 1);
  assert.equal(options[0].textContent, '<img src=x onerror=alert(1)>');
  assert.equal(options[0].querySelector('img'), null);
  assert.equal(card.querySelector('.talkbig .ears').textContent, 'With your ElevenLabs key');
});

test('removing the key goes back to Built-in even when the removal fails', async () => {
  const answers = {
    voice_key_status: { provider: 'deepgram', last4: 'wxyz' },
    voice_key_clear: () => Promise.reject('store locked'),
  };
  const { ctx, open, click } = await page({ answers, initial: { voiceMode: 'own' } });
  await ctx.voice.ownKey.keyStatus();
  let card = await open();
  const sel = card.querySelector('select.own-voice');
  assert.equal(sel.querySelector('option[selected]')?.value ?? sel.value, 'aura-2-minerva-en');
  await click(card.querySelector('button.remove'));
  await flush();
  card = ctx.cards.node;
  assert.equal(ctx.store.get('voiceMode'), 'built');
  assert.equal(card.querySelector('.pick3.mode .on').dataset.mode, 'built');
  assert.equal(ctx.bubble.node.firstChild.textContent, 'Key removed. Back to my own voice.');
});

test('the talk key tile: on with a line from the bot; taken by another app, the error shows and the tile stays off', async () => {
  let taken = false;
  const { ctx, open, click } = await page({ answers: { set_talk_key: () => (taken ? Promise.reject('Another app is using Ctrl+Shift+Space.') : null) } });
  let card = await open();
  await click(card.querySelector('.tile.key'));
  assert.equal(card.querySelector('.tile.key').classList.contains('on'), true);
  assert.equal(ctx.bubble.node.firstChild.textContent, 'Hold Ctrl+Shift+Space from anywhere and talk to me!');
  await click(card.querySelector('.tile.key'));
  assert.equal(card.querySelector('.tile.key').classList.contains('on'), false);
  taken = true;
  await click(card.querySelector('.tile.key'));
  assert.equal(card.querySelector('.tile.key').classList.contains('on'), false);
  assert.equal(card.querySelector('.err').textContent, 'Another app is using Ctrl+Shift+Space.');
  assert.equal(ctx.store.get('talkKey'), 'off');
});

test('out loud and the natural voice: turning it on the first time fetches the natural voice; off says so', async () => {
  const { ctx, open, click } = await page();
  let loaded = 0;
  ctx.natural = { loadNaturalVoice: async (progress) => { loaded += 1; progress?.(0.5); return true; } };
  const card = await open();
  await click(card.querySelector('.tile.aloud'));
  await flush();
  assert.equal(ctx.store.get('voice'), 'on');
  assert.equal(loaded, 1);
  assert.equal(ctx.store.get('hd'), 'on');
  assert.equal(card.querySelector('.tile.hd').classList.contains('on'), true);
  assert.equal(ctx.bubble.node.firstChild.textContent, 'How do I sound now?');
  await click(card.querySelector('.tile.hd'));
  assert.equal(ctx.store.get('hd'), 'off');
  assert.equal(ctx.bubble.node.firstChild.textContent, 'Back to my old voice.');
  // Turned off and on again: the stored choice stands, no second download.
  await click(card.querySelector('.tile.aloud'));
  await click(card.querySelector('.tile.aloud'));
  assert.equal(loaded, 1);
  ctx.natural.loadNaturalVoice = async () => { throw new Error('404'); };
  await click(card.querySelector('.tile.hd'));
  assert.equal(ctx.bubble.node.firstChild.textContent, "Couldn't get my natural voice. Try later?");
  assert.equal(card.querySelector('.tile.hd').disabled, false);
});
