import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createLogs } from '../../web/js/ui/logs.js';
import { createCrisis } from '../../web/js/chat/crisis.js';
import { createGreetings } from '../../web/js/start/greetings.js';
import { createChatPanel } from '../../web/js/chat/panel.js';
import {
  BASIC_EXPLAINED, TURN_LIMIT_MS, createTurn, lostLines, pieceShows, plainCommand, thinkingLines,
} from '../../web/js/chat/turn.js';
import { basicReply, crisisLine } from '../../web/js/chat/basic.js';

// A page with the turn, the crisis card and the panel; what the bot says and shows is recorded.
function page({ brain = null, opts = {} } = {}) {
  const ctx = makeCtx({ width: 1600, height: 900, ...opts });
  ctx.viewWidth = 1600;
  ctx.viewHeight = 900;
  createLogs(ctx);
  createCards(ctx);
  createMenus(ctx);
  const said = [];
  const shown = [];
  ctx.say = (text, secs) => { said.push({ text, secs }); ctx.noteTalk('bot', text); };
  ctx.setBubble = (_b, text, secs) => shown.push({ text, secs });
  ctx.bubble = { t: 0 };
  const pet = {
    queued: [], thinking: false, listening: false, mode: 'idle',
    queueAll(a) { this.queued.push(...a); }, has: () => true, poke() {},
  };
  ctx.pet = pet;
  ctx.brain = brain;
  const memory = { notes: [], note(who, t) { this.notes.push([who, t]); }, moment() {} };
  ctx.memory = memory;
  createCrisis(ctx);
  createTurn(ctx);
  createChatPanel(ctx);
  return { ctx, said, shown, pet, memory };
}

// A brain whose ask runs `fn(args)`; every call is kept.
function brainOf(fn, extra = {}) {
  const calls = [];
  return { calls, app: { id: 'ollama', name: 'Ollama' }, warm() {}, ask(...args) { calls.push(args); return fn(...args); }, ...extra };
}

// Lets pending promise chains run (the turn awaits its claimants one by one).
const settle = async (n = 30) => { for (let i = 0; i < n; i++) await Promise.resolve(); };

test('plain commands are acted out in order and Basic answers without a brain', async () => {
  const { ctx, pet, said } = page();
  await ctx.chatTurn('dance and then jump');
  assert.deepEqual(pet.queued, ['dance', 'jump']);
  assert.equal(said.length, 1);
  assert.equal(ctx.talkLog[0].who, 'me');
  assert.equal(ctx.talkLog[0].text, 'dance and then jump');
  assert.equal(ctx.turns.running, 0);
});

test('with a brain a plain command stays local, a chat line goes to the brain', async () => {
  const brain = brainOf(async () => ({ reply: 'Because it is fun!', actions: ['dance'], do: '', who: '', task: '', crisis: false, risk: '' }), { embedModel: 'x' });
  const { ctx, pet, said } = page({ brain });
  await ctx.chatTurn('dance');
  assert.equal(brain.calls.length, 0);
  assert.deepEqual(pet.queued, ['dance']);
  const p = ctx.chatTurn('why do you dance');
  await settle();
  await p;
  assert.equal(brain.calls.length, 1);
  const [line, bot, , , , onPiece, recent, opts] = brain.calls[0];
  assert.equal(line, 'why do you dance');
  assert.equal(bot.name, ctx.bot?.name ?? 'Dez');
  assert.equal(typeof onPiece, 'function');
  assert.ok(Array.isArray(recent));
  assert.ok(opts.signal);
  assert.equal(said.at(-1).text, 'Because it is fun!');
  assert.equal(pet.thinking, false);
});

test('an unknown line on Basic explains Basic once while the panel is open, then gives Basic replies', async () => {
  const { ctx, said } = page();
  ctx.chat.open();
  await ctx.chatTurn('what is the meaning of life');
  assert.equal(said.at(-1).text, BASIC_EXPLAINED);
  assert.equal(said.at(-1).secs, 6);
  assert.equal(ctx.chat.node.classList.contains('mini'), false, 'held expanded while it explains');
  assert.equal(ctx.chat.node.querySelector('.ideas').hidden, false);
  await ctx.chatTurn('tell me about your day, friend');
  assert.notEqual(said.at(-1).text, BASIC_EXPLAINED);
  assert.equal(said.filter((s) => s.text === BASIC_EXPLAINED).length, 1);
  // The cloud offer follows 4 s later when the cloud brain was never answered.
  let offered = 0;
  ctx.offerCloudBrain = () => { offered += 1; };
  ctx.fake.clock.advance(4000);
  assert.equal(offered, 2);
});

test('a brain that outlives the 30 s limit is aborted and the turn ends with a lost-thought line', async () => {
  let signal = null;
  const brain = brainOf((...args) => { signal = args[7].signal; return new Promise(() => {}); });
  const { ctx, said, shown, pet } = page({ brain });
  const p = ctx.chatTurn('tell me about the pyramids of giza');
  await settle();
  assert.equal(pet.thinking, true);
  ctx.fake.clock.advance(1200);
  assert.ok(thinkingLines.includes(shown.at(-1).text), 'a thinking line after 1.2 s');
  ctx.fake.clock.advance(TURN_LIMIT_MS - 1200 - 1);
  await settle();
  assert.equal(signal.aborted, false);
  ctx.fake.clock.advance(1);
  await p;
  assert.equal(signal.aborted, true);
  assert.ok(lostLines.includes(said.at(-1).text));
  assert.equal(pet.thinking, false);
  assert.equal(ctx.turns.running, 0);
});

test('on Basic with the cloud brain declined, a free local brain is offered 4 s later only when none was found', async () => {
  for (const [found, want] of [[[], 1], [[{ id: 'ollama', model: 'qwen3:4b' }], 0]]) {
    const { ctx } = page({ opts: { initial: { 'quorins.ai:cloud': 'no' } } });
    ctx.brains = { found };
    let offered = 0;
    ctx.offerGiveBrain = () => { offered += 1; };
    await ctx.chatTurn('what is the meaning of life');
    ctx.fake.clock.advance(3999);
    assert.equal(offered, 0);
    ctx.fake.clock.advance(1);
    assert.equal(offered, want, `${found.length} found`);
  }
});

test('the AI notice follows a brain answer that was shown, never a Basic one or a failed ask', async () => {
  const notice = /^(Just so you know|Friendly reminder): I'm/;
  const noticed = (said) => said.filter((s) => notice.test(s.text)).length;
  let fail = true;
  const brain = brainOf(async () => {
    if (fail) throw Object.assign(new Error('offline'), { code: 'offline' });
    return { reply: 'Clouds are tiny drops of water.', actions: [], do: '', who: '', task: '', crisis: false, risk: '' };
  }, { embedModel: 'x' });
  const { ctx, said } = page({ brain });
  createGreetings(ctx);
  await ctx.chatTurn('dance');
  await ctx.chatTurn('what are clouds made of');
  ctx.fake.clock.advance(10000);
  assert.equal(noticed(said), 0);
  fail = false;
  await ctx.chatTurn('what are clouds made of');
  assert.equal(said.at(-1).text, 'Clouds are tiny drops of water.');
  ctx.fake.clock.advance(7500);
  assert.equal(noticed(said), 1);
});

test('a failing brain falls back to Basic when Basic understood the line', async () => {
  const brain = brainOf(async () => { const e = new Error('offline'); e.code = 'offline'; throw e; });
  const { ctx, pet, said } = page({ brain });
  const line = 'please dance for me now, will you do it';
  assert.equal(basicReply(line).understood, true);
  await ctx.chatTurn(line);
  assert.equal(brain.calls.length, 1);
  assert.ok(pet.queued.includes('dance'));
  assert.ok(!lostLines.includes(said.at(-1).text));
});

test('a crisis phrase mid-line opens the crisis card and nothing else looks at the line', async () => {
  const brain = brainOf(async () => ({ reply: 'hi', actions: [] }));
  const { ctx, said, memory } = page({ brain });
  const line = 'ok so honestly I want to kill myself tonight';
  await ctx.chatTurn(line);
  assert.equal(brain.calls.length, 0);
  assert.deepEqual(memory.notes, []);
  assert.equal(ctx.cards.kind(), 'crisis');
  const card = ctx.cards.node;
  assert.equal(card.querySelector('h3').textContent, 'People who can help, right now');
  assert.equal(card.querySelector('b').textContent, '988');
  assert.deepEqual(said.map((s) => [s.text, s.secs]), [[crisisLine, 16]]);
  // The person's line is the log's only entry besides the bot's crisis line.
  assert.deepEqual(ctx.talkLog.map((e) => e.who), ['me', 'bot']);
  const other = [...card.querySelectorAll('button')].find((b) => b.textContent === 'Other countries');
  other.click();
  await settle();
  assert.deepEqual(ctx.fake.invoke.named('open_page'), [{ page: 'help' }]);
});

test('a crisis phrase split across two streamed pieces is never shown, and the answer opens the card', async () => {
  const brain = brainOf(async (line, bot, memo, now, me, onPiece) => {
    onPiece('Well, I want to end');
    onPiece('my life');
    onPiece('is what you said');
    return { reply: 'Well, I want to end my life is what you said', actions: [], crisis: false };
  });
  const { ctx, shown, said } = page({ brain });
  const p = ctx.chatTurn('what did I tell you earlier about the weekend');
  await settle();
  await p;
  assert.ok(shown.length > 0);
  for (const s of shown) assert.ok(!/end my life/.test(s.text), s.text);
  assert.equal(ctx.cards.kind(), 'crisis');
  assert.ok(!said.some((s) => /end my life/.test(s.text)));
});

test('a stream cut mid-answer ends with a lost-thought line', async () => {
  const brain = brainOf(async (line, bot, memo, now, me, onPiece) => {
    onPiece('Let me tell you about');
    const e = new Error('cut');
    e.code = 'offline';
    throw e;
  });
  const { ctx, said, shown, pet } = page({ brain });
  const p = ctx.chatTurn('tell me a long story about pirates and robots please');
  await settle();
  await p;
  assert.equal(shown[0].text, 'Let me tell you about');
  assert.ok(lostLines.includes(said.at(-1).text));
  assert.ok(pet.queued.includes('confused'));
});

test('a task goes to the reminder and desk hooks; when neither takes it the bot says so', async () => {
  const brain = brainOf(async () => ({ reply: 'Sure!', actions: ['wave'], task: 'remind me at 3pm to stretch' }));
  const { ctx, said } = page({ brain });
  let asked = null;
  ctx.remindFromChat = (t) => { asked = t; return false; };
  const p = ctx.chatTurn('could you remind me about stretching later on');
  await settle();
  await p;
  assert.equal(asked, 'remind me at 3pm to stretch');
  assert.match(said.at(-1).text, /^I couldn't set that one/);
  assert.equal(await ctx.doTask('   '), false);
  ctx.desk = { answer: () => true };
  assert.equal(await ctx.doTask('note: milk'), true);
});

test('claimants take lines in order; a missing or failing one is "not mine"', async () => {
  const { ctx, pet } = page();
  const seen = [];
  ctx.routines = { hear: () => { seen.push('routines'); throw new Error('broken'); } };
  ctx.agents = { hear: () => { seen.push('agents'); return false; } };
  ctx.calendar = { answer: () => { seen.push('calendar'); return true; } };
  ctx.desk = { answer: () => { seen.push('desk'); return true; } };
  await ctx.chatTurn('dance');
  assert.deepEqual(seen, ['routines', 'agents', 'calendar']);
  assert.deepEqual(pet.queued, []);
});

test('a concern line is said at most once in 4 hours', async () => {
  const { ctx, said } = page();
  const line = "I feel so hopeless about everything lately";
  await ctx.chatTurn(line);
  assert.ok(ctx.store.get('concernSaid'));
  await ctx.chatTurn(line);
  assert.equal(said.filter((s) => s.secs === 12).length, 1);
  ctx.fake.clock.advance(4 * 3600e3 + 1);
  await ctx.chatTurn(line);
  assert.equal(said.filter((s) => s.secs === 12).length, 2);
});

test('pure rules: plain commands and streamed pieces', () => {
  const understood = { understood: true, actions: ['dance'], command: false };
  assert.equal(plainCommand({ basic: understood, news: null, brain: null, line: 'dance' }), true);
  assert.equal(plainCommand({ basic: understood, news: null, brain: {}, line: 'dance' }), false);
  assert.equal(plainCommand({ basic: { ...understood, command: true }, news: null, brain: {}, line: 'dance' }), true);
  assert.equal(plainCommand({ basic: understood, news: null, brain: null, line: 'a b c d e f g' }), false);
  assert.equal(plainCommand({ basic: understood, news: { reply: 'x' }, brain: null, line: 'dance' }), false);
  assert.equal(pieceShows('I want to end', 'my life'), false);
  assert.equal(pieceShows('', 'kill myself'), false);
  assert.equal(pieceShows('I want to', 'go home'), true);
});

test("a person's chat line counts as talking together with the bot's condition, and the room hears it", async () => {
  const { createCond } = await import('../../web/js/bot/cond.js');
  const { ctx } = page();
  const heard = [];
  ctx.cond = createCond(ctx, { botKey: 'pip', onDid: (what) => heard.push(what) });
  const days = ctx.cond.days;
  await ctx.chatTurn('hello there');
  assert.deepEqual(heard, ['chat']);
  assert.equal(ctx.cond.days, days + 1, 'a day played together');
  await ctx.chatTurn('hello there', true);
  assert.deepEqual(heard, ['chat'], 'the same line asked again is not a second chat');
});
