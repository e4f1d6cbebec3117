// Outside text (agents, brains, servers) cannot turn itself around or hide in zero-width runs:
// the page's shared helper, and the shared paths that show such text (agent requests, the
// bubble and the talk log, card text, question buttons).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { plain, plainAll, textMakers } from '../../web/js/page/helpers.js';
import { createServices } from '../../web/js/page/services.js';
import { createBubble } from '../../web/js/ui/bubble.js';
import { createCards } from '../../web/js/ui/cards.js';
import { createLogs } from '../../web/js/ui/logs.js';
import { createSay } from '../../web/js/bot/say.js';
import { agentOptions, createAgents } from '../../web/js/agents/agents.js';

const flush = async (n = 20) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };
const CONTROLS = /[\u202A-\u202E\u2066-\u2069]|[\u200B-\u200F\u2060-\u2064\uFEFF]{2,}/;

test('plain drops bidi controls and zero-width runs, keeps single joiners and marks', () => {
  const cases = [
    ['\u202Eevil\u202C', 'evil'],
    ['a\u202Ab\u202Bc\u202Dd\u202C', 'abcd'],
    ['\u2066x\u2067y\u2068z\u2069', 'xyz'],
    ['pay\u200B\u200C\u200D\u2060\uFEFFpal', 'paypal'],
    // A control between two zero-width characters leaves a run, which goes too.
    ['a\u200B\u202E\u200Bb', 'ab'],
    ['👩\u200D💻 works', '👩\u200D💻 works'],
    ['می\u200Cخواهم', 'می\u200Cخواهم'],
    ['\uFEFFstart', '\uFEFFstart'],
    ['שלום\u200F!', 'שלום\u200F!'],
    ['plain text', 'plain text'],
    [null, ''],
    [undefined, ''],
    [42, '42'],
  ];
  for (const [given, want] of cases) assert.equal(plain(given), want, JSON.stringify(given));
  for (const [given] of cases) assert.equal(plain(plain(given)), plain(given), 'twice is once');
});

test('plainAll cleans every text of a value and leaves the rest and the original alone', () => {
  const given = { question: '\u202Eevil', choices: ['\u202Eyes', 'no'], n: 3, on: true, none: null,
    deep: { list: [{ t: 'a\u2066b' }] }, 'k\u202E': 'v' };
  const copy = JSON.parse(JSON.stringify(given));
  assert.deepEqual(plainAll(given), { question: 'evil', choices: ['yes', 'no'], n: 3, on: true, none: null,
    deep: { list: [{ t: 'ab' }] }, 'k\u202E': 'v' });
  assert.deepEqual(given, copy);
  assert.equal(plainAll('\u202Ex'), 'x');
  assert.equal(plainAll(7), 7);
});

function page() {
  const ctx = makeCtx();
  createServices(ctx);
  createLogs(ctx);
  createBubble(ctx);
  createCards(ctx);
  ctx.lastInput = ctx.clock.now();
  createSay(ctx);
  return ctx;
}

test('an agent question reversed with \\u202E shows as written, on the card and its buttons', async () => {
  const ctx = page();
  const agents = createAgents(agentOptions(ctx));
  const asked = agents.serve({ id: 1, cmd: 'ask', args: {
    question: 'Delete \u202Eevil\u202C?', choices: ['\u202Eevil\u202C', '\u2066ok\u2069'], allow_text: true,
    _client: '\u202Eedoc\u202C agent' } });
  await flush();
  const card = ctx.doc.querySelector('.card.ask');
  assert.ok(card, 'the question card is open');
  assert.equal(card.querySelector('p.q').textContent, 'Delete evil?');
  const buttons = [...card.querySelectorAll('.row button')];
  assert.deepEqual(buttons.map((b) => b.textContent), ['evil', 'ok']);
  assert.doesNotMatch(ctx.doc.body.innerHTML, CONTROLS);
  buttons[0].dispatchEvent(new ctx.fake.window.Event('click'));
  assert.deepEqual(await asked, { text: 'They picked: evil' });
  // The app's name as the helpers card and the greeting show it.
  assert.doesNotMatch(ctx.store.get('aiOn'), CONTROLS);
  assert.doesNotMatch(ctx.doc.body.innerHTML, CONTROLS);
});

test('agent lines, a show card and requests forwarded from another device come clean', async () => {
  const ctx = page();
  const agents = createAgents(agentOptions(ctx));
  await agents.serve({ id: 1, cmd: 'say', args: { text: 'I am \u202Eevil\u202C' } });
  assert.equal(ctx.bubble.node.firstChild.textContent, 'I am evil');
  agents.serve({ id: 2, cmd: 'show', args: { title: '\u202Etitle', text: 'body\u200B\u200B', items: ['\u2067i'] } });
  await flush();
  assert.ok(ctx.doc.querySelector('.card'), 'the show card is open');
  await agents.call('say', { text: 'from the phone \u202Eevil' }, 'attention');
  assert.equal(ctx.bubble.node.firstChild.textContent, 'from the phone evil');
  assert.doesNotMatch(ctx.doc.body.innerHTML, CONTROLS);
});

test('bot lines, the talk log, question buttons and card text are plain whatever their source', async () => {
  const stored = JSON.stringify([{ who: 'bot', text: 'old \u202Eline', at: Date.UTC(2026, 0, 5, 9) }]);
  const ctx = makeCtx({ initial: { 'quorins.said': stored } });
  createServices(ctx);
  createLogs(ctx);
  createBubble(ctx);
  ctx.lastInput = ctx.clock.now();
  createSay(ctx);
  assert.equal(ctx.talkLog[0].text, 'old line');
  // A brain's answer goes through botSay, the bubble and the log.
  assert.equal(ctx.botSay('Sure \u202Eevil\u202C *waves*', 5), 'Sure evil');
  assert.equal(ctx.bubble.node.firstChild.textContent, 'Sure evil');
  assert.equal(ctx.talkLog.at(-1).text, 'Sure evil');
  const picked = ctx.botAsk('Which\u2066?', ['\u202Eone', 'two\u200B\u200B']);
  assert.deepEqual([...ctx.bubble.node.querySelectorAll('.picks button')].map((b) => b.textContent), ['one', 'two']);
  ctx.bubble.node.querySelector('.picks button').dispatchEvent(new ctx.fake.window.Event('click'));
  assert.equal(await picked, 'one');
  ctx.mergeTalk([{ who: 'bot', text: 'synced \u202Eline', at: ctx.clock.now() - 1000 }]);
  assert.ok(ctx.talkLog.some((e) => e.text === 'synced line'));
  const { el } = textMakers(ctx);
  assert.equal(el('p', 'note', 'A \u202Enote').textContent, 'A note');
  assert.doesNotMatch(ctx.doc.body.innerHTML, CONTROLS);
});
