// What the bot can do: the chat's questions about it, the can-you table, the abilities card and the
// launcher words on a whole started page, the brain's right-now lines, the brain's "do" words, and
// the help tips.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { started } from './support/started.mjs';
import { doWords } from '../../web/js/chat/basic.js';
import { brainDo, createTurn } from '../../web/js/chat/turn.js';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { abilityGroups } from '../../web/js/chat/prompt.js';
import { TILES } from '../../web/js/account/settings.js';
import { canYouRow, isCanYouQuestion, isWhatCanYouDo } from '../../web/js/abilities/intents.js';
import { rightNowFacts } from '../../web/js/abilities/facts.js';
import { createTips, tipSpot } from '../../web/js/abilities/tips.js';

const settle = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };

/** A started page whose bot lines are recorded; the start's own cards (the age question) put away. */
function page(label = 'main', initial = {}) {
  const { ctx, fake } = started({ label, initial, standIn: false });
  fake.clock.advance(7000);
  ctx.cards.closeCard();
  const said = [];
  // Every line of the bot goes through say (botSay too).
  const real = ctx.say;
  ctx.say = (text, ...rest) => { said.push(text); return real(text, ...rest); };
  return { ctx, fake, said };
}

const openKind = (ctx) => (ctx.cards.isOpen() ? ctx.cards.kind() : null);

test('"what can you do?" and its kin, whole words, "u" for "you", within the gaps', () => {
  const cases = [
    ['What can you do?', true],
    ['so what else could u help me with', true],
    ['which of these things can you actually do', true],
    ['What do you do', true],
    ["what are you good at?", true],
    ['What are you capable of', true],
    ['tell me your skills', true],
    ['How can you help?', true],
    ['help', true],
    ['  Commands!? ', true],
    ['what can you dooo', false], // not the word "do"
    ['what is the weather. can you do a dance', false], // a sentence lies between
    ['what a lovely day it has been, can you do a dance', false], // more than 20 characters between
    ['what can you remember from last week do', false], // more than 12 characters between
    ['help me with my homework', false],
    ['whatever can you do', false],
    ['can you do a flip', false],
  ];
  for (const [line, want] of cases) assert.equal(isWhatCanYouDo(line), want, line);
});

test('a can-you question', () => {
  const cases = [
    ['can you set a timer', true], ['Could u help', true], ['would you', true], ['are you able to sing', true],
    ['do you know how to dance', true], ['Do you have a safe?', true], ['how do I send a file', true],
    ["can't you hear me", true], ['cannot you', true], ['can not you', true], ['you can', false],
    ['I can do it', false], ['scan your room', false],
  ];
  for (const [line, want] of cases) assert.equal(isCanYouQuestion(line), want, line);
});

test('the can-you table: the first row that matches answers, and only short can-you questions', () => {
  const reminder = 'Yes! Just say something like "remind me at 3pm to stretch."';
  const cases = [
    ['can you set a timer', '', reminder],
    ['Could you give me an alarm for 7?', '', reminder],
    ['can you remind me?', '', reminder],
    ['can you show me my safe and my calendar', 'safe', 'Yes! Here is your safe.'],
    ['can u open the safe', 'safe', 'Yes! Here is your safe.'],
    ["what's on my schedule, can you say", 'calendar', 'Yes! Here is your calendar.'],
    ['can you back up my phone', 'backup', ''],
    ['do you have backups', 'backup', ''],
    ['can you send a sticker', 'stickers', 'Yes! Here they are.'],
    ['can we take selfies, could you', 'selfie', 'Yes! Get ready.'],
    ['can you show me what you know about me', 'memories', 'Yes! Here is what I remember.'],
    ['can you visit my friend', 'friends', 'Yes! Pick a friend who is online.'],
    ['could you send presents', 'gift', 'Yes! Who is it for?'],
    ['can I see your room, can you show me', 'room', 'Yes! Come on in.'],
    ['can you switch to a deeper voice', 'voice', 'Yes! Pick how I sound.'],
  ];
  for (const [line, word, said] of cases) {
    const row = canYouRow(line);
    assert.ok(row, line);
    assert.deepEqual([row.word, row.line], [word, said], line);
  }
  const fourteen = 'can you please please please please please please please please please set a timer';
  assert.equal(fourteen.split(' ').length, 14);
  assert.equal(canYouRow(fourteen)?.line, reminder);
  assert.equal(canYouRow(`${fourteen} now`), null, '15 words');
  for (const line of ['set a timer', 'can you do a safety check', 'can you tell me a joke', 'can you make my roommate laugh']) {
    assert.equal(canYouRow(line), null, line);
  }
});

test('on a started page: "can you set a timer" answers the reminder line and opens nothing', async () => {
  const { ctx, fake, said } = page();
  await ctx.chatTurn('can you set a timer?');
  fake.clock.advance(1000);
  await settle();
  assert.deepEqual(said, ['Yes! Just say something like "remind me at 3pm to stretch."']);
  assert.equal(openKind(ctx), null);
  assert.deepEqual(ctx.reminders.list(), []);
});

test('on a started page: a can-you row plays happy, says its line and runs its word', async () => {
  const { ctx, said } = page();
  const played = [];
  const queue = ctx.pet.queueAll.bind(ctx.pet);
  ctx.pet.queueAll = (acts) => { played.push(...acts); return queue(acts); };
  assert.equal(ctx.canYouAsk('can u pick a different voice?'), true);
  assert.deepEqual(said, ['Yes! Pick how I sound.']);
  assert.ok(played.includes('happy'));
  assert.equal(openKind(ctx), 'voice');
});

test('on a started page: "what can you do?" opens the abilities card, whose chips close it and run their word', async () => {
  const { ctx, said } = page();
  await ctx.chatTurn('What can you do?');
  assert.deepEqual(said, ["Lots! Here's everything. Tap one or just ask."]);
  const card = ctx.cards.node;
  assert.equal(openKind(ctx), 'abilities');
  assert.equal(card.querySelector('h3').textContent, `What ${ctx.bot.name} can do`);
  const sections = [...card.querySelectorAll('section')];
  assert.deepEqual(sections.map((s) => s.querySelector('b').textContent), abilityGroups.map((g) => g.group));
  assert.deepEqual(sections.map((s) => s.querySelector('.note')?.textContent ?? ''), abilityGroups.map((g) => g.note));
  assert.deepEqual([...sections[0].querySelectorAll('.chips button')].map((b) => b.textContent),
    ['Keep the ball up', 'Four in a row', 'Rock, paper, scissors']);
  card.querySelector('button[data-word="stickers"]').click();
  assert.equal(openKind(ctx), 'stickers');
});

test('after a whole start every brain word has a provider, and the Settings card shows every tile', () => {
  for (const label of ['main', 'p2']) {
    const { ctx } = page(label);
    assert.deepEqual(doWords.filter((w) => !ctx.hasFeature(w)), [], label);
    for (const w of ['voice', 'chat', 'jar', 'giftbox', 'mood', 'looks', 'music', 'games', 'legs']) assert.ok(ctx.hasFeature(w), `${label} ${w}`);
    ctx.menus.openCard('settings');
    const tiles = [...ctx.cards.node.querySelectorAll('.list button')].map((b) => b.dataset.key);
    const want = TILES.filter((t) => label === 'main' || t.where !== 'main').map((t) => t.key);
    assert.deepEqual(tiles, want, label);
  }
});

test('the frame\'s own words open their cards and the chat', () => {
  const { ctx } = page();
  ctx.useFeature('voice');
  assert.equal(openKind(ctx), 'voice');
  ctx.useFeature('jar');
  assert.equal(openKind(ctx), 'jar');
  ctx.cards.closeCard();
  ctx.useFeature('chat');
  assert.equal(ctx.chat.isOpen(), true);
});

test('"visit" with an offline friend opens the Friends card; with an online one it knocks', () => {
  const { ctx } = page();
  const knocked = [];
  ctx.visit.visitFriend = (id) => { knocked.push(id); return true; };
  ctx.friends.list.set('f1', { id: 'f1', bot: 'juno', look: { name: 'Moon' }, online: false });
  ctx.useFeature('visit', 'moon');
  assert.equal(openKind(ctx), 'friends');
  assert.deepEqual(knocked, []);
  ctx.cards.closeCard();
  ctx.friends.list.get('f1').online = true;
  ctx.useFeature('visit', 'Moon');
  assert.deepEqual(knocked, ['f1']);
});

test('a brain\'s "do" opens only launcher words, and names only known friends', async () => {
  const friends = new Map([['f1', { id: 'f1', bot: 'juno', look: { name: 'Moon' }, online: true }]]);
  const cases = [
    [{ do: 'gift', who: 'Moon' }, { word: 'gift', who: 'Moon' }],
    [{ do: 'gift', who: ' Mallory ' }, { word: 'gift', who: '' }],
    [{ do: 'visit', who: 42 }, { word: 'visit', who: '' }],
    [{ do: 'format', who: 'Moon' }, null],
    [{ do: 'constructor' }, null],
    [{ do: '' }, null],
    [null, null],
  ];
  for (const [ans, want] of cases) assert.deepEqual(brainDo(ans, friends), want, JSON.stringify(ans));

  const ctx = makeCtx();
  createCards(ctx);
  createMenus(ctx);
  ctx.pet = { queueAll() {}, has: () => true, poke() {} };
  ctx.friends = { list: friends };
  createTurn(ctx);
  const used = [];
  ctx.useFeature = (word, who) => used.push([word, who]);
  ctx.brain = {
    app: { id: 'ollama' }, embedModel: 'x', warm() {},
    ask: async () => ({ reply: 'Sure!', actions: [], do: 'visit', who: 'Mallory', task: '', crisis: false, risk: '' }),
  };
  await ctx.chatTurn('please go see mallory over there for me');
  ctx.fake.clock.advance(700);
  assert.deepEqual(used, [['visit', '']]);
});

test('the right-now lines, in their order', () => {
  const ctx = makeCtx();
  const friend = (n, online) => ({ id: `f${n}`, bot: 'pip', look: { name: `Bot${n}` }, online });
  ctx.friends = { list: new Map([1, 2, 3, 4, 5, 6, 7].map((n) => [`f${n}`, friend(n, n !== 2)])) };
  ctx.visiting = { id: 'f1', name: 'Bot1', kind: 'pip' };
  ctx.cloud = { signedIn: false };
  ctx.safe = { fact: () => ({ count: 1, open: false }) };
  const at = new Date(2026, 0, 7, 9, 30).getTime(); // a Wednesday
  ctx.store.set('backupGot', JSON.stringify({ at, copied: 12, videos: 1, left: 0 }));
  ctx.reminders = { list: () => [{ at: 1, what: 'x' }] };
  assert.deepEqual(rightNowFacts(ctx), [
    'I am on their Linux computer right now.',
    'Friends online now: Bot1, Bot3, Bot4, Bot5 and Bot6.',
    "A friend's bot is visiting or we are visiting: Bot1.",
    'They are not signed in, so sending files, the safe on other devices and Phone Backup wait until they sign in under Account.',
    'Their safe holds 1 thing and is locked.',
    'Their phone last backed up 12 photos here on Wednesday.',
    'They have 1 reminder set.',
  ]);

  // Signed in, no one online, an empty safe, a full disk last time, a broken reminders list.
  ctx.friends.list = new Map([['f2', friend(2, false)]]);
  ctx.visiting = null;
  ctx.cloud.signedIn = true;
  ctx.safe.fact = () => ({ count: 0, open: true });
  ctx.store.set('backupGot', JSON.stringify({ at, copied: 0, why: 'full' }));
  ctx.reminders.list = () => { throw new Error('broken'); };
  assert.deepEqual(rightNowFacts(ctx), [
    'I am on their Linux computer right now.',
    'None of their friends are online right now.',
    'Their safe is empty.',
  ]);

  // No relay, no safe yet, a visitor from a website, outside the desktop app.
  Object.assign(ctx, { friends: null, safe: { fact: () => null }, visitor: { site: 'example.org', name: 'Web' }, onDesktop: false });
  ctx.store.set('backupGot', JSON.stringify({ at, copied: 3 }));
  assert.deepEqual(rightNowFacts(ctx), [
    'I am on their computer right now.',
    'They have no friends linked yet; they can add one under Friends by swapping a code.',
  ]);
});

test('the tip placement: below and centred, kept inside the window, above when there is no room', () => {
  const view = { w: 1000, h: 600 };
  const btn = (left, top) => ({ left, top, width: 20, bottom: top + 20 });
  const cases = [
    [btn(490, 100), { w: 200, h: 50 }, { left: 400, top: 128 }],
    [btn(490, 100), { w: 0, h: 0 }, { left: 380, top: 128 }], // not measured yet: 240 by 40
    [btn(2, 100), { w: 200, h: 50 }, { left: 8, top: 128 }],
    [btn(975, 100), { w: 200, h: 50 }, { left: 792, top: 128 }],
    [btn(490, 530), { w: 200, h: 50 }, { left: 400, top: 472 }], // 558 + 50 > 592: above
    [btn(490, 20), { w: 200, h: 580 }, { left: 400, top: 8 }], // fits neither way: at the top
    [btn(490, 100), { w: 1200, h: 50 }, { left: 8, top: 128 }], // wider than the window
  ];
  for (const [b, size, want] of cases) assert.deepEqual(tipSpot(b, size, view), want, JSON.stringify([b, size]));
});

test('tips: a fold becomes an info button beside its heading or on a line of its own; the pop-up shows, pins and hides', async () => {
  const ctx = makeCtx({ width: 1000, height: 600 });
  const { document: doc, window: win } = ctx.fake;
  const card = ctx.el('div', 'card');
  card.innerHTML = '<h3>Backup</h3><p class="fold">Your phone sends\n   its photos   here.</p><div class="row"></div><p class="fold">Only on Wi-Fi.</p>';
  ctx.ui.append(card);
  const tips = createTips(ctx);
  assert.equal(createTips(ctx), tips, 'once per page');
  assert.equal(doc.querySelectorAll('.tip-pop').length, 1);
  const [first, second] = card.querySelectorAll('.tip-i');
  assert.equal(first.parentElement.tagName, 'H3');
  assert.equal(first.dataset.info, 'Your phone sends its photos here.');
  assert.equal(first.getAttribute('aria-label'), 'More: Your phone sends its photos here.');
  assert.equal(second.parentElement.className, 'tip-line');
  assert.equal(card.querySelectorAll('.fold').length, 0);

  // Added later: watched for the page's lifetime.
  const later = ctx.el('label');
  later.textContent = 'Name';
  const fold = ctx.el('p', 'fold');
  fold.textContent = 'What friends see.';
  card.append(later, fold);
  await settle();
  assert.equal(later.querySelector('.tip-i')?.dataset.info, 'What friends see.');

  const pop = tips.pop;
  first.getBoundingClientRect = () => ({ left: 490, top: 100, width: 20, bottom: 120 });
  const fire = (node, type, init = {}) => node.dispatchEvent(Object.assign(new win.Event(type, { bubbles: true }), init));
  fire(first, 'pointerenter');
  assert.equal(pop.hidden, false);
  assert.equal(pop.textContent, 'Your phone sends its photos here.');
  assert.deepEqual([pop.style.left, pop.style.top], ['380px', '128px']);
  // It follows its button every frame.
  first.getBoundingClientRect = () => ({ left: 490, top: 200, width: 20, bottom: 220 });
  ctx.fake.clock.frames(1);
  assert.equal(pop.style.top, '228px');
  fire(first, 'pointerleave');
  assert.equal(pop.hidden, true);

  fire(first, 'pointerenter', { pointerType: 'touch' });
  assert.equal(pop.hidden, true, 'no hover on touch');
  first.click();
  fire(first, 'pointerleave');
  assert.equal(pop.hidden, false, 'pinned by a click');
  first.click();
  assert.equal(pop.hidden, true, 'the same button again');
  for (const close of [
    () => card.querySelector('h3').click(),
    () => fire(doc, 'keydown', { key: 'Escape' }),
    () => fire(card, 'scroll'),
  ]) {
    second.click();
    assert.equal(pop.hidden, false);
    close();
    assert.equal(pop.hidden, true, String(close));
  }
  second.click();
  second.parentElement.remove();
  ctx.fake.clock.frames(1);
  assert.equal(pop.hidden, true, 'its button left the page');
});
