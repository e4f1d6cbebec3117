// Pop-out chats: the owner's table, feeds and actions, and the pop-out page that shows them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseHTML } from 'linkedom';
import { makeCtx } from './support/fakes.mjs';
import { createPopOuts, nextPopNumber, popWindowSize } from '../../web/js/chat/popouts.js';
import { createCrisis } from '../../web/js/chat/crisis.js';
import { createCards } from '../../web/js/ui/cards.js';
import { createPopPage, fittedWidth, ownerOf } from '../../web/js/chat/popchat-page.js';

const flush = async () => { for (let i = 0; i < 20; i++) await Promise.resolve(); };

function owner({ answers = {}, initial = {} } = {}) {
  const ctx = makeCtx({ answers, initial });
  ctx.onDesktop = true;
  ctx.bot = { name: 'Dez', color: '#3EF2E0' };
  ctx.talkLog = [{ who: 'me', text: 'hi', at: ctx.clock.now() }, { who: 'bot', text: '<img src=x onerror=alert(1)>', at: ctx.clock.now() }];
  const turns = [];
  ctx.chatTurn = async (t) => { turns.push(t); };
  const said = [];
  ctx.botSay = (l) => { said.push(l); };
  // A panel open on the bot with "hello" typed.
  const box = ctx.doc.createElement('textarea');
  box.value = 'hello';
  const node = ctx.doc.createElement('form');
  node.append(box);
  let open = true;
  ctx.chat = { isOpen: () => open, tab: null, node, showTab() {}, close() { open = false; }, drawTabs() {}, open() { open = true; } };
  const pops = createPopOuts(ctx);
  return { ctx, pops, turns, said, box };
}

const feeds = (ctx, label) => ctx.fake.events.filter((e) => e[0] === label && e[1] === 'pop-feed').map((e) => JSON.parse(e[2]));

test('numbers, sizes and widths', () => {
  assert.equal(nextPopNumber(['chat-main-1', 'chat-main-3']), 2);
  assert.equal(nextPopNumber([]), 1);
  assert.deepEqual(popWindowSize({ cols: [1, 2], geo: null }), { w: 780, h: 620 });
  assert.deepEqual(popWindowSize({ cols: [1], geo: { x: 0, y: 0, w: 500, h: 300 } }), { w: 500, h: 300 });
  assert.equal(fittedWidth(420, 2, 1), 800);
  assert.equal(fittedWidth(900, 1, 2), 450);
  assert.equal(fittedWidth(700, 1, 2), 420);
  assert.equal(fittedWidth(500, 1, 1), null);
  assert.equal(ownerOf('chat-p2-4'), 'p2');
  assert.equal(ownerOf('chat'), 'main');
});

test('popping out the bot takes the typed line, feeds the log as text, and sends cut to 160', async () => {
  const { ctx, pops, turns, box } = owner();
  await pops.popOutChat('bot');
  assert.equal(box.value, '', 'the panel gives its line away');
  const [, args] = ctx.fake.invoke.calls.find((c) => c[0] === 'chat_window');
  assert.deepEqual(args, { label: 'chat-main-1', title: 'Dez - Quorins', x: null, y: null, w: 420, h: 620, top: false });
  assert.deepEqual(JSON.parse(ctx.store.get('chatPops')), [{ label: 'chat-main-1', convs: ['bot'], top: false, geo: null }]);
  pops.onPopAct(JSON.stringify({ label: 'chat-main-1', op: 'ready' }));
  await flush();
  const f = feeds(ctx, 'chat-main-1').at(-1);
  assert.equal(f.cols[0].draft, 'hello');
  assert.equal(f.cols[0].max, 160);
  assert.match(f.cols[0].html, /&lt;img src=x onerror=alert\(1\)&gt;/);
  const shown = parseHTML(`<div>${f.cols[0].html}</div>`).document;
  assert.equal(shown.querySelectorAll('img').length, 0, 'outside text never becomes an element');
  assert.equal(shown.querySelector('.cp').dataset.copy, '<img src=x onerror=alert(1)>');
  // Popping out the same conversation again only brings its window forward.
  await pops.popOutChat('bot');
  assert.equal(ctx.fake.invoke.named('chat_window').length, 2);
  assert.equal(pops.popOuts.size, 1);
  pops.onPopAct(JSON.stringify({ label: 'chat-main-1', op: 'send', col: f.cols[0].id, text: ` ${'x'.repeat(200)} ` }));
  assert.deepEqual(turns, ['x'.repeat(160)]);
  // A stale click is ignored; an unknown pop-out that says ready is told to close.
  pops.onPopAct(JSON.stringify({ label: 'chat-main-9', op: 'ready' }));
  await flush();
  assert.deepEqual(feeds(ctx, 'chat-main-9'), [{ close: true }]);
  for (const bad of ['{', 'null', '{"label":5}', JSON.stringify({ label: 'chat-main-1', op: 'click', col: f.cols[0].id, k: 1.5, sig: f.cols[0].sig })]) {
    pops.onPopAct(bad);
  }
  // The person closes the window: the entry goes, next turn.
  pops.onPopAct(JSON.stringify({ label: 'chat-main-1', op: 'closed' }));
  ctx.fake.clock.advance(1);
  assert.equal(pops.popOuts.size, 0);
  assert.deepEqual(JSON.parse(ctx.store.get('chatPops')), []);
});

test('a window that cannot open is withdrawn and the bot says so; the restore brings back at most six', async () => {
  const failing = owner({ answers: { chat_window: () => { throw new Error('no display'); } } });
  await failing.pops.popOutChat('bot');
  assert.equal(failing.pops.popOuts.size, 0);
  assert.deepEqual(failing.said, ["I couldn't open a window for that."]);

  const saved = Array.from({ length: 8 }, (_, i) => ({ label: `chat-main-${i + 3}`, convs: ['bot', 'bot', 'nope'], top: i === 0, geo: { x: 10, y: 20, w: 500, h: 400 } }));
  saved.push({ label: 'chat-main-1a', convs: ['bot'] });
  const { ctx, pops } = owner({ initial: { 'quorins.chatPops': JSON.stringify(saved) } });
  ctx.chat.isOpen = () => false;
  await pops.restorePopOuts();
  // Only one pop-out can show "bot": the first entry gets it, the others have nothing left.
  assert.deepEqual([...pops.popOuts.keys()], ['chat-main-3']);
  assert.deepEqual(ctx.fake.invoke.named('chat_window')[0], { label: 'chat-main-3', title: 'Dez - Quorins', x: 10, y: 20, w: 500, h: 400, top: true });
});

test('the conversations a pop-out can show; a crisis line to an AI app opens the crisis card, then goes on', async () => {
  const { ctx, pops } = owner();
  createCards(ctx);
  createCrisis(ctx);
  const asked = [];
  ctx.jobs = { apps: () => [{ id: 'claude', name: 'Claude' }], ask: (conv, text) => asked.push([conv, text]) };
  assert.deepEqual(['bot', 'claude', 'friends', 'nope'].map((c) => ctx.canShowConv(c)), [true, true, false, false]);
  await pops.popOutChat('claude');
  pops.onPopAct(JSON.stringify({ label: 'chat-main-1', op: 'ready' }));
  await flush();
  const col = feeds(ctx, 'chat-main-1').at(-1).cols[0].id;
  const send = (text) => pops.onPopAct(JSON.stringify({ label: 'chat-main-1', op: 'send', col, text }));
  send('make me a logo');
  assert.equal(ctx.cards.isOpen(), false);
  send('ok so honestly I want to kill myself tonight');
  assert.equal(ctx.cards.kind(), 'crisis');
  assert.deepEqual(asked, [['claude', 'make me a logo'], ['claude', 'ok so honestly I want to kill myself tonight']]);
});

function popPage({ deliver = true } = {}) {
  const { document, window } = parseHTML('<!doctype html><html><body><div id="ui"></div></body></html>');
  const sent = [];
  const ops = [];
  const timers = [];
  let feedHandler = null;
  const page = createPopPage({
    doc: document,
    win: window,
    label: 'chat-main-2',
    emitTo: async (to, event, payload) => {
      if (!deliver) throw new Error('no window main');
      sent.push([to, event, JSON.parse(payload)]);
    },
    listen: async (event, fn) => { if (event === 'pop-feed') feedHandler = fn; },
    timers: { setTimeout: (fn, ms) => { timers.push([fn, ms]); return timers.length; }, clearTimeout: () => {} },
    close: () => ops.push('close'),
    setTitle: (t) => ops.push(['title', t]),
    setAlwaysOnTop: (on) => ops.push(['top', on]),
    setSize: (s) => ops.push(['size', s]),
    scaleFactor: async () => 1,
    innerSize: async () => ({ width: 420, height: 600 }),
    copyText: async (t) => ops.push(['copy', t]),
  });
  return { page, document, sent, ops, feed: (f) => feedHandler({ payload: JSON.stringify(f) }) };
}

const col = (id, over = {}) => ({ id, title: 'Dez', tint: '#3EF2E0', mine: '', ai: true, cls: '', hint: 'Message Dez', max: 160, canNew: false, busy: false, back: false, noLine: false, sig: 's1', draft: '', html: '<div class="msg bot"><p>hi</p><button class="cp" data-copy="hi" data-k="0"></button></div>', ...over });

test('the pop-out page: ready and seen at start, feeds drawn, sends kept until delivered', async () => {
  const t = popPage();
  await flush();
  assert.deepEqual(t.sent.map((s) => s[2].op), ['ready', 'seen']);
  assert.deepEqual(t.sent[0].slice(0, 2), ['main', 'pop-act']);
  t.feed({ cols: [col('a', { draft: 'hello' })], top: false, picks: [{ id: 'claude', name: 'Claude', tint: '#E58A68' }] });
  const sec = t.document.querySelector('section.chat.pop');
  assert.equal(sec.querySelector('.who-name').textContent, 'Dez');
  assert.equal(sec.querySelector('.box').value, 'hello');
  assert.equal(sec.querySelector('.box').maxLength, 160);
  assert.equal(sec.querySelector('.close').hidden, true, 'one column: no close-this-side');
  assert.equal(sec.querySelector('.beside').hidden, false);
  assert.deepEqual(t.ops.find((o) => o[0] === 'title'), ['title', 'Dez - Quorins']);
  sec.querySelector('.log .cp').click();
  await flush();
  assert.deepEqual(t.ops.find((o) => o[0] === 'copy'), ['copy', 'hi']);
  sec.querySelector('.go').click();
  await flush();
  assert.deepEqual(t.sent.at(-1)[2], { label: 'chat-main-2', op: 'send', col: 'a', text: 'hello' });
  assert.equal(sec.querySelector('.box').value, '');
  // An open "beside" menu follows the feed: a chat freed meanwhile shows, a second column closes it.
  sec.querySelector('.beside').click();
  const names = () => [...t.document.querySelectorAll('.pop-pick button')].map((b) => b.textContent);
  assert.deepEqual(names(), ['Claude']);
  t.feed({ cols: [col('a')], top: false, picks: [{ id: 'claude', name: 'Claude' }, { id: 'gemini', name: 'Gemini' }] });
  assert.deepEqual(names(), ['Claude', 'Gemini']);
  t.document.querySelectorAll('.pop-pick button')[1].click();
  await flush();
  assert.deepEqual(t.sent.at(-1)[2], { label: 'chat-main-2', op: 'add', conv: 'gemini' });
  assert.equal(t.document.querySelector('.pop-pick'), null, 'a pick closes the menu');
  sec.querySelector('.beside').click();
  // A second column: the window widens, both get a close button; the first keeps on-top.
  t.feed({ cols: [col('a'), col('b', { title: 'Claude', ai: true, cls: 'agent', canNew: true, busy: true })], top: true, picks: [] });
  await flush();
  const secs = t.document.querySelectorAll('section.chat.pop');
  assert.equal(secs.length, 2);
  assert.equal(t.document.querySelector('.pop-pick'), null, 'two columns: no beside menu left open');
  assert.equal(secs[1].querySelector('.new').disabled, true);
  assert.equal(secs[0].querySelector('.keep').getAttribute('aria-pressed'), 'true');
  assert.equal(secs[1].querySelector('.keep').hidden, true);
  assert.deepEqual(t.ops.find((o) => o[0] === 'size'), ['size', { width: 800, height: 600 }]);
  // Close order and junk.
  t.feed({ close: true });
  assert.ok(t.ops.includes('close'));
});

test('with the owner gone, a sent line stays in the box', async () => {
  const t = popPage({ deliver: false });
  t.feed({ cols: [col('a')], top: false, picks: [] });
  const box = t.document.querySelector('.box');
  box.value = 'keep me';
  t.document.querySelector('.go').click();
  await flush();
  assert.equal(box.value, 'keep me');
});
