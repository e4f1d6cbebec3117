// Reminders in a page on the fakes: chat lines and brain tasks set, list and cancel them (through
// the real chat turn too), the 5 s check rings each due one, the time's-up and Reminders cards, the
// limit of 50 and stored lists that do not read right. The file runs once more under each of three
// time zones, in a child node with TZ set.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { createLogs } from '../../web/js/ui/logs.js';
import { createTurn, TASK_FAILED } from '../../web/js/chat/turn.js';
import { createChatPanel } from '../../web/js/chat/panel.js';
import { makePromptContext } from '../../web/js/chat/prompt.js';
import { CHECK_MS, LINES, MAX_REMINDERS, createReminders } from '../../web/js/desk/reminders.js';
import { MINUTE } from '../../web/js/desk/time.js';

const ZONES = ['Europe/London', 'America/New_York', 'Pacific/Auckland'];
const ZONE = process.env.QUORINS_TEST_ZONE ?? 'the machine zone';

if (!process.env.QUORINS_TEST_ZONE) {
  for (const zone of ZONES) {
    test(`the reminders hold under TZ=${zone}`, () => {
      const env = { ...process.env, TZ: zone, QUORINS_TEST_ZONE: zone };
      delete env.NODE_TEST_CONTEXT;
      const run = spawnSync(process.execPath, ['--test-reporter=dot', fileURLToPath(import.meta.url)], { env, encoding: 'utf8' });
      assert.equal(run.status, 0, `${zone}\n${run.stdout}\n${run.stderr}`);
    });
  }
}

const START = new Date(2026, 0, 5, 10, 0).getTime(); // Monday 10:00 on this process's clock
const KEY = 'quorins.reminders';

/** A page with the card frame, menus, launcher, chat panel, turn and reminders; what the bot says is kept. */
function page({ stored, brain = null } = {}) {
  const initial = stored === undefined ? {} : { [KEY]: typeof stored === 'string' ? stored : JSON.stringify(stored) };
  const ctx = makeCtx({ width: 1600, height: 900, start: START, initial });
  ctx.viewWidth = 1600;
  ctx.viewHeight = 900;
  ctx.locale = 'en-US';
  createLogs(ctx);
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  const said = [];
  ctx.say = (text, secs, opts) => { said.push({ text, secs, asked: !!opts?.asked }); };
  ctx.setBubble = () => {};
  ctx.bubble = { t: 0 };
  const pet = { queued: [], mode: 'idle', queueAll(a) { this.queued.push(...a); }, has: () => true, poke() {} };
  ctx.pet = pet;
  ctx.brain = brain;
  ctx.memory = { note() {}, moment() {} };
  createTurn(ctx);
  createChatPanel(ctx);
  createReminders(ctx);
  const stored$ = () => JSON.parse(ctx.store.get('reminders') ?? '[]');
  const card = () => (ctx.cards.isOpen() ? { kind: ctx.cards.kind(), node: ctx.cards.node } : null);
  const ring = () => ctx.timers.setInterval(() => ctx.reminders.check(), CHECK_MS);
  return { ctx, said, pet, stored: stored$, card, ring, last: () => said.at(-1) };
}

const settle = async (n = 40) => { for (let i = 0; i < n; i++) await Promise.resolve(); };
const rec = (id, at, what, every) => (every ? { id, at, what, every } : { id, at, what });
const fifty = () => Array.from({ length: MAX_REMINDERS }, (_, i) => rec(`r${String(i).padStart(6, '0')}`, START + (i + 1) * 3600e3, `thing ${i}`));

test(`chat lines set reminders and the bot confirms them (${ZONE})`, () => {
  const rows = [
    ['Remind me at 3pm to stretch', "Got it! Today at 3:00 pm, I'll remind you to stretch.", 4.5],
    ['remind me in 20 minutes to check the oven', "Got it! In 20 minutes, I'll remind you to check the oven.", 4.5],
    ['set a timer for 10 minutes', "Got it! I'll give you a shout in 10 minutes.", 4.5],
    ['remind me every 2 hours to drink water', "Got it! Every 2 hours, I'll remind you to drink water.", 4.5],
    ['remind me mondays and fridays at 9 am to run', "Got it! Mondays, Fridays at 9:00 am, I'll remind you to run.", 4.5],
    ['remind me tomorrow at 3:05 pm to call Bob', "Got it! Tomorrow at 3:05 pm, I'll remind you to call Bob.", 4.5],
    ['remind me in 3 seconds', 'I can do reminders from a few seconds up to a month away.', 4],
    ['remind me every 25 hours to stand', 'Repeats can be every 5 minutes up to once a day.', 4],
  ];
  for (const [line, text, secs] of rows) {
    const { ctx, last, pet, stored } = page();
    assert.equal(ctx.remindFromChat(line), true, line);
    assert.deepEqual(last(), { text, secs, asked: false }, line);
    assert.equal(stored().length, secs === 4.5 ? 1 : 0, line);
    assert.deepEqual(pet.queued, secs === 4.5 ? ['wink'] : [], line);
  }
  const { ctx, said, stored } = page();
  assert.equal(ctx.remindFromChat('tell me a joke'), false);
  assert.deepEqual(said, []);
  ctx.remindFromChat('remind me every Monday at 10am to plan the week');
  const [r] = stored();
  assert.deepEqual(Object.keys(r), ['id', 'at', 'what', 'every']);
  assert.match(r.id, /^[0-9a-z]{7}$/);
  assert.deepEqual(r.every, { h: 10, m: 0, days: [1] });
  assert.equal(r.at, new Date(2026, 0, 12, 10, 0).getTime());
});

test(`a request without a time asks when, and the next line answers it once (${ZONE})`, () => {
  const { ctx, last, stored } = page();
  assert.equal(ctx.remindFromChat('remind me to call Sam'), true);
  assert.deepEqual(last(), { text: 'Sure! When should I remind you to call Sam?', secs: 5, asked: false });
  assert.equal(ctx.remindFromChat('in 20 minutes'), true);
  assert.equal(last().text, "Got it! In 20 minutes, I'll remind you to call Sam.");
  assert.deepEqual(stored().map((r) => [r.at, r.what]), [[START + 20 * MINUTE, 'call Sam']]);
  assert.equal(ctx.remindFromChat('in 20 minutes'), false, 'the question was answered');

  ctx.remindFromChat('Remind me to call mum');
  assert.equal(ctx.remindFromChat('pizza'), false);
  assert.equal(ctx.remindFromChat('at 6pm'), false, 'a line that was no time cleared the question');

  ctx.remindFromChat('set a timer');
  assert.equal(last().text, LINES.askWhen);
  ctx.remindFromChat('for 10 minutes');
  assert.equal(last().text, "Got it! I'll give you a shout in 10 minutes.");
});

test(`cancelling by words, all, or nothing that matches (${ZONE})`, () => {
  const three = [rec('aaaaaaa', START + MINUTE, 'check the oven'), rec('bbbbbbb', START + 2 * MINUTE, 'call your mum'),
    rec('ccccccc', START + 3 * MINUTE, 'call your dad')];
  const rows = [
    [[], 'cancel all my reminders', LINES.none, 0, null],
    [three, 'cancel the reminder', LINES.notFound, 3, 'reminders'],
    [three, 'Cancel my reminder about the oven', 'Done. No more reminders to check the oven.', 2, null],
    [three, 'stop reminding me to call my', 'Done. I dropped 2 reminders.', 1, null],
    [three, 'cancel all reminders', 'Done. I dropped 3 reminders.', 0, null],
    [[rec('ddddddd', START + MINUTE, '')], 'delete all my timers', 'Done. No more reminders to go off.', 0, null],
  ];
  for (const [stored, line, text, left, opened] of rows) {
    const p = page({ stored });
    assert.equal(p.ctx.remindFromChat(line), true, line);
    assert.deepEqual(p.last(), { text, secs: 4, asked: false }, line);
    assert.equal(p.stored().length, left, line);
    assert.equal(p.card()?.kind ?? null, opened, line);
  }
});

test(`reminders due together are each announced, earliest first, one per check (${ZONE})`, () => {
  const { ctx, said, card, ring, stored, pet } = page({
    stored: [
      rec('late000', START - 20 * MINUTE, 'call Sam'),
      rec('stretch', START - 1000, 'stretch'),
      rec('water00', START - 500, 'drink water', { ms: 2 * 3600e3 }),
      rec('later00', START + 3600e3, 'cook'),
    ],
  });
  ring();
  ctx.fake.clock.advance(CHECK_MS);
  const t = START + CHECK_MS;
  assert.deepEqual(stored().map((r) => [r.id, r.at]), [['later00', START + 3600e3], ['water00', t + 2 * 3600e3]], 'consumed at once');
  assert.deepEqual(said.at(-1), { text: 'Reminder: time to call Sam! (a bit late, I was switched off)', secs: 8, asked: true });
  assert.deepEqual(pet.queued, ['come', 'wave']);
  assert.equal(card().kind, 'due');
  assert.equal(card().node.querySelector('b').textContent, 'Call Sam');

  ctx.fake.clock.advance(CHECK_MS);
  assert.equal(said.at(-1).text, 'Reminder: time to stretch!');
  assert.equal(card().node.querySelector('b').textContent, 'Call Sam', 'an open card stays');
  card().node.querySelector('button.done').click();
  assert.equal(card(), null);
  assert.equal(pet.queued.at(-1), 'happy');

  ctx.fake.clock.advance(CHECK_MS);
  assert.equal(said.at(-1).text, 'Reminder: time to drink water!');
  assert.equal(card().node.querySelector('b').textContent, 'Drink water', 'with no card open, its own card');
  ctx.fake.clock.advance(3 * CHECK_MS);
  assert.equal(said.filter((s) => s.secs === 8).length, 3);
});

test(`the late note, the timer's words and a sleeping bot (${ZONE})`, () => {
  const rows = [
    [10 * MINUTE, 'stretch', 'Reminder: time to stretch!'],
    [10 * MINUTE + 1, 'stretch', 'Reminder: time to stretch! (a bit late, I was switched off)'],
    [0, '', "Ding! Your time's up."],
    [11 * MINUTE, '', "Ding! Your time's up. (a bit late, I was switched off)"],
  ];
  for (const [late, what, text] of rows) {
    const { ctx, last, card, pet } = page({ stored: [rec('aaaaaaa', START - late, what)] });
    pet.mode = 'sleep';
    ctx.reminders.check();
    assert.equal(last().text, text);
    assert.deepEqual(pet.queued, ['wake', 'come', 'wave']);
    assert.equal(card().node.querySelector('b').textContent, what ? 'Stretch' : "Time's up");
  }
});

test(`the time's-up card: Snooze adds a one-off in 10 minutes, and it closes itself after 60 s (${ZONE})`, () => {
  const { ctx, card, last, stored, ring } = page({ stored: [rec('aaaaaaa', START, 'drink water', { ms: 3600e3 })] });
  ctx.reminders.check();
  ring();
  const snooze = card().node.querySelector('button.snooze');
  assert.equal(snooze.textContent, 'Snooze');
  assert.equal(snooze.title, 'Again in 10 minutes');
  snooze.click();
  assert.equal(card(), null);
  assert.deepEqual(last(), { text: LINES.snoozed, secs: 3, asked: false });
  const [next, snoozed] = [stored().find((r) => r.every), stored().find((r) => !r.every)];
  assert.deepEqual([snoozed.at, snoozed.what], [START + 10 * MINUTE, 'drink water']);
  assert.equal(next.at, START + 3600e3);

  ctx.fake.clock.advance(10 * MINUTE); // the snoozed one rings
  assert.equal(card().kind, 'due');
  const due = card().node;
  ctx.fake.clock.advance(60000 - 1);
  assert.equal(card()?.node, due);
  ctx.fake.clock.advance(1);
  assert.equal(card(), null);
});

test(`the 51st reminder is refused from chat, a brain task and Snooze, and nothing is dropped (${ZONE})`, async () => {
  const ways = {
    chat: async (p) => p.ctx.remindFromChat('remind me in 20 minutes to stretch'),
    task: async (p) => p.ctx.doTask('remind me at 3pm to stretch'),
    snooze: async (p) => {
      p.ctx.reminders.check();
      p.card().node.querySelector('button.snooze').click();
    },
  };
  for (const [way, run] of Object.entries(ways)) {
    const full = fifty();
    full[0] = rec('daily00', START, 'stretch', { h: 10, m: 0, days: null }); // due now, and it stays
    const p = page({ stored: full });
    const ids = () => p.stored().map((r) => r.id).sort();
    const before = ids();
    await run(p);
    assert.equal(p.last().text, LINES.full, way);
    assert.deepEqual(ids(), before, way);
  }
});

test(`stored reminders are checked when read; one without an id gets one, saved once (${ZONE})`, () => {
  const stored = [
    { at: START + 1000, what: 'no id yet' },
    rec('dupe000', START + 2000, 'first'),
    rec('dupe000', START + 3000, 'second'),
    rec('tiny000', START - 1, 'every ms', { ms: 1 }),
    rec('nodays0', START - 1, 'no days', { h: 9, m: 0, days: [] }),
    rec('hour250', START - 1, 'hour 25', { h: 25, m: 0, days: null }),
    rec('textat0', '1767607200000', 'text time'),
    rec('nullat0', null, 'no time'),
    rec('goodone', START + 48 * 3600e3, 'weekly', { h: 9, m: 0, days: [3, 1, 3] }),
    'junk', null, 7,
  ];
  const { ctx, said, stored: read } = page({ stored });
  const first = ctx.reminders.list();
  assert.deepEqual(first.map((r) => r.what), ['no id yet', 'first', 'second', 'weekly']);
  assert.deepEqual(first[3].every, { h: 9, m: 0, days: [1, 3] });
  const ids = first.map((r) => r.id);
  assert.equal(new Set(ids).size, 4);
  for (const id of ids) assert.match(id, /^[0-9a-z]{7}$/);
  assert.deepEqual(read().map((r) => r.id), ids, 'saved with their ids');
  const text = ctx.store.get('reminders');
  assert.deepEqual(ctx.reminders.list().map((r) => r.id), ids);
  assert.equal(ctx.store.get('reminders'), text, 'a second read writes nothing');

  ctx.timers.setInterval(() => ctx.reminders.check(), CHECK_MS);
  ctx.fake.clock.advance(CHECK_MS * 4);
  assert.deepEqual(said.map((s) => s.text), ['Reminder: time to no id yet!', 'Reminder: time to first!', 'Reminder: time to second!']);

  for (const bad of ['{not json', '{"at":1}', '']) {
    const p = page({ stored: bad });
    assert.deepEqual(p.ctx.reminders.list(), []);
    p.ctx.reminders.check();
    assert.equal(p.ctx.remindFromChat('remind me in 5 minutes to stretch'), true);
    assert.equal(p.stored().length, 1);
  }
});

test(`the Reminders card lists, drops and adds; outside text stays text (${ZONE})`, () => {
  const { ctx, card, stored } = page({
    stored: [
      rec('aaaaaaa', START + 5 * 3600e3, 'stretch'),
      rec('bbbbbbb', START + 2 * 3600e3, 'drink water', { ms: 2 * 3600e3 }),
      rec('ccccccc', START + 25 * MINUTE, ''),
      rec('ddddddd', START + 3 * 3600e3, '<img src=x onerror=alert(1)>'),
    ],
  });
  ctx.chat.open();
  ctx.useFeature('reminders');
  assert.equal(ctx.chat.isOpen(), false, 'the chat panel makes way');
  const node = card().node;
  assert.equal(card().kind, 'reminders');
  assert.equal(node.querySelector('h3').textContent, 'Reminders');
  const rows = [...node.querySelectorAll('ul.rem li')].map((li) => [li.querySelector('b').textContent, li.querySelector('span').textContent]);
  assert.deepEqual(rows, [
    ['Timer', 'In 25 minutes'],
    ['Drink water', 'Every 2 hours. Next today at 12:00 pm'],
    ['<img src=x onerror=alert(1)>', 'Today at 1:00 pm'],
    ['Stretch', 'Today at 3:00 pm'],
  ]);
  assert.equal(node.querySelector('img'), null);
  assert.equal(node.querySelector('.part'), null, 'no routines or calendar yet');
  assert.equal(node.querySelector('p.note').textContent, LINES.addHint);

  const x = node.querySelector('li[data-id="ccccccc"] button.x');
  assert.equal(x.getAttribute('aria-label'), 'Drop this reminder');
  x.click();
  assert.deepEqual(stored().map((r) => r.id), ['bbbbbbb', 'ddddddd', 'aaaaaaa']);
  assert.equal(card().node.querySelectorAll('ul.rem li').length, 3, 'drawn again');

  ctx.remindFromChat('remind me in 5 minutes to blink');
  assert.equal(card().node.querySelector('ul.rem li b').textContent, 'Blink', 'an add redraws the open card');

  [...card().node.querySelectorAll('button')].find((b) => b.textContent === 'Add a reminder').click();
  assert.equal(card(), null);
  assert.equal(ctx.chat.isOpen(), true);
  assert.equal(ctx.chat.node.querySelector('textarea.box').value, 'Remind me ');

  const empty = page();
  empty.ctx.menus.openCard('reminders');
  assert.equal(empty.card().node.querySelector('p.note').textContent, 'None yet.');
});

test(`the card's Routines and Coming up sections (${ZONE})`, () => {
  const rows = [
    [{ status: () => ({ n: 2 }), rows: () => [{ paused: true }, {}] }, '2 routines, paused'],
    [{ status: () => ({ n: 1 }), rows: () => [{}] }, '1 routine'],
    [{ status: () => ({ n: 0 }), rows: () => [] }, LINES.noRoutines],
  ];
  for (const [routines, label] of rows) {
    const { ctx, card } = page();
    const used = [];
    ctx.provideFeature('routines', () => used.push('routines'));
    ctx.routines = routines;
    ctx.reminders.open();
    const b = card().node.querySelector('button.rt-link');
    assert.equal(b.textContent, label);
    b.click();
    assert.deepEqual(used, ['routines']);
  }

  const { ctx, card } = page();
  let changed = null;
  let events = [{ title: '<b>Standup</b>', when: 'today at 9:30 am', color: 'red' }, { title: 'Lunch', when: 'tomorrow at 12:00 pm', color: '#3EF2E0' }];
  ctx.calendar = { upcoming: (n) => events.slice(0, n), onChange: (fn) => { changed = fn; } };
  ctx.reminders.open();
  const items = () => [...card().node.querySelectorAll('ul.rem.cal li')];
  assert.equal(card().node.querySelector('.part').textContent, 'Coming up');
  assert.deepEqual(items().map((li) => [li.querySelector('b').textContent, li.querySelector('span').textContent]), [
    ['<b>Standup</b>', 'Today at 9:30 am'], ['Lunch', 'Tomorrow at 12:00 pm'],
  ]);
  assert.equal(card().node.querySelector('ul.cal b b'), null);
  assert.deepEqual(items().map((li) => li.querySelector('i').style.getPropertyValue('--bot')), ['#9AA3C7', '#3EF2E0']);
  events = [];
  changed();
  assert.equal(card().node.querySelector('ul.rem.cal'), null, 'a calendar change redraws the card');
});

test(`the prompt is told today's reminders (${ZONE})`, () => {
  const { ctx } = page({ stored: [rec('aaaaaaa', START + 5 * 3600e3, 'stretch'), rec('bbbbbbb', START + 30 * 3600e3, 'tomorrow thing')] });
  assert.deepEqual(ctx.promptProviders.reminders(), [{ at: START + 5 * 3600e3, what: 'stretch' }, { at: START + 30 * 3600e3, what: 'tomorrow thing' }]);
  const { now } = makePromptContext(ctx, ctx.promptProviders).build('hello');
  assert.match(now, /Their reminders later today: stretch at 3:00 PM\./);
  assert.doesNotMatch(now, /tomorrow thing/);
});

test(`through the chat turn: a line reaches remindFromChat, a brain task reaches it and then the desk (${ZONE})`, async () => {
  const answers = [];
  const brain = {
    app: { id: 'ollama', name: 'Ollama' }, warm() {},
    ask: async () => answers.shift(),
  };
  const { ctx, said, stored } = page({ brain });
  const seen = [];
  const hear = ctx.remindFromChat;
  ctx.remindFromChat = (line) => { const took = hear(line); seen.push(['remind', line, took]); return took; };
  ctx.desk = { answer: (line) => { const took = /^note:/.test(line); seen.push(['desk', line, took]); return took; } };

  await ctx.chatTurn('remind me in 20 minutes to check the oven');
  assert.deepEqual(seen, [['desk', 'remind me in 20 minutes to check the oven', false], ['remind', 'remind me in 20 minutes to check the oven', true]]);
  assert.equal(said.at(-1).text, "Got it! In 20 minutes, I'll remind you to check the oven.");

  const asks = [
    ['remind me at 3pm to stretch', [['remind', true]], "Got it! Today at 3:00 pm, I'll remind you to stretch."],
    ['note: call the bank', [['remind', false], ['desk', true]], null],
    ['fly me to the moon', [['remind', false], ['desk', false]], TASK_FAILED],
  ];
  for (const [task, path, line] of asks) {
    answers.push({ reply: 'On it.', actions: [], do: '', who: '', task, crisis: false, risk: '' });
    seen.length = 0;
    const before = said.length;
    const p = ctx.chatTurn('I should stretch my legs around three this afternoon, would you nudge me');
    await settle();
    await p;
    assert.deepEqual(seen.filter(([, l]) => l === task).map(([who, , took]) => [who, took]), path, task);
    assert.deepEqual(said.slice(before).map((x) => x.text), line ? [line] : [], task);
  }
  assert.deepEqual(stored().map((r) => r.what), ['check the oven', 'stretch']);
});
