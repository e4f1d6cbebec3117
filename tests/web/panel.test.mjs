import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createLogs } from '../../web/js/ui/logs.js';
import {
  LINE_MAX, MIN_H, MIN_W, basicHint, createChatPanel, fitLine, gripSize, hintCycle, storedPair,
} from '../../web/js/chat/panel.js';
import { createPopOuts } from '../../web/js/chat/popouts.js';

function page(opts = {}) {
  const ctx = makeCtx({ width: 1600, height: 900, ...opts });
  ctx.viewWidth = 1600;
  ctx.viewHeight = 900;
  ctx.onDesktop = true;
  ctx.pet = { listening: false, x: 800, hidden: false };
  createLogs(ctx);
  createCards(ctx);
  createMenus(ctx);
  const lines = [];
  ctx.chatTurn = async (line) => { lines.push(line); };
  const said = [];
  ctx.say = (text, secs) => said.push(text);
  createChatPanel(ctx);
  return { ctx, lines, said };
}

function key(ctx, node, k, extra = {}) {
  const e = new ctx.fake.window.Event('keydown', { bubbles: true, cancelable: true });
  Object.assign(e, { key: k, shiftKey: false, isComposing: false, ...extra });
  node.dispatchEvent(e);
}

test('opening builds one collapsed panel that listens; Enter sends the trimmed line to the turn', async () => {
  const { ctx, lines } = page();
  ctx.chat.open();
  ctx.chat.open();
  const forms = ctx.ui.querySelectorAll('form.chat');
  assert.equal(forms.length, 1);
  const node = forms[0];
  assert.ok(node.classList.contains('mini'));
  assert.equal(ctx.pet.listening, true);
  assert.equal(ctx.store.get('chatOpen'), 'bot');
  assert.equal(node.querySelector('.mind span').textContent, 'Basic');
  const box = node.querySelector('textarea.box');
  assert.equal(box.getAttribute('maxlength'), String(LINE_MAX));
  box.value = '  dance and then jump  ';
  key(ctx, box, 'Enter', { shiftKey: true });
  assert.deepEqual(lines, []);
  key(ctx, box, 'Enter');
  await Promise.resolve();
  assert.deepEqual(lines, ['dance and then jump']);
  assert.equal(box.value, '');
  box.value = '   ';
  key(ctx, box, 'Enter');
  assert.equal(lines.length, 1);
});

test('the box never holds a 161st character, pasted or typed', () => {
  assert.equal(fitLine('x'.repeat(200)).length, LINE_MAX);
  assert.equal([...fitLine('😀'.repeat(170))].length, LINE_MAX);
  const { ctx } = page();
  ctx.chat.open();
  const box = ctx.chat.node.querySelector('.box');
  box.value = 'a'.repeat(161);
  box.dispatchEvent(new ctx.fake.window.Event('input', { bubbles: true }));
  assert.equal(box.value.length, 160);
});

test('the grip stops at 280 × 220 and at the page, keeping the top left corner', () => {
  assert.deepEqual(gripSize({ w: 340, h: 300, dx: -500, dy: -500, pageW: 1600, usableH: 860 }), { w: MIN_W, h: MIN_H });
  assert.deepEqual(gripSize({ w: 340, h: 300, dx: 2000, dy: 2000, pageW: 1600, usableH: 860 }), { w: 960, h: 836 });
  assert.deepEqual(gripSize({ w: 340, h: 300, dx: 2000, dy: 0, pageW: 700, usableH: 860 }), { w: 684, h: 300 });
  assert.equal(storedPair('{"w":1,"h":"x"}', 'w', 'h'), null);
  assert.deepEqual(storedPair('{"x":10,"y":20}', 'x', 'y'), { x: 10, y: 20 });
});

test('on Basic the hint cycles through the ideas every 3.2 s, starting with the second', () => {
  const { ctx } = page();
  ctx.chat.open();
  const box = ctx.chat.node.querySelector('.box');
  assert.equal(box.placeholder, basicHint);
  ctx.fake.clock.advance(3200);
  assert.equal(box.placeholder, 'Try "chase me"');
  ctx.fake.clock.advance(3200 * 3);
  assert.equal(box.placeholder, hintCycle[3]);
  assert.equal(hintCycle[3], 'Try "dance"');
});

test('a kept panel stays on a click away, closes with its close button, and comes back at start', () => {
  const { ctx, said } = page();
  ctx.chat.open();
  ctx.chat.node.querySelector('.keep').click();
  assert.equal(ctx.store.get('chatKeep'), 'on');
  assert.equal(said.at(-1), "I'll keep the chat open until you close it.");
  assert.equal(ctx.chat.close(), false);
  assert.equal(ctx.chat.isOpen(), true);
  ctx.chat.node.querySelector('.close').click();
  assert.equal(ctx.chat.isOpen(), false);
  assert.equal(ctx.pet.listening, false);
  assert.equal(ctx.store.get('chatOpen'), '');

  ctx.store.set('chatOpen', 'bot');
  assert.equal(ctx.chat.reopen(), true);
  assert.equal(ctx.chat.isOpen(), true);
  ctx.chat.close(true);
  ctx.store.set('chatKeep', '');
  ctx.store.set('chatOpen', 'bot');
  assert.equal(ctx.chat.reopen(), false);
});

test('a kept panel comes back only on a conversation that can be shown now', () => {
  // [stored conversation, back, the tab it shows]
  for (const [conv, back, tab] of [['bot', true, null], ['claude', true, 'claude'], ['friends', false, null], ['gone-app', false, null]]) {
    const { ctx } = page({ initial: { 'quorins.chatKeep': 'on', 'quorins.chatOpen': conv } });
    ctx.jobs = { apps: () => [{ id: 'claude', name: 'Claude' }], busyWith: () => false, isUnread: () => false };
    createPopOuts(ctx);
    assert.deepEqual([ctx.chat.reopen(), ctx.chat.isOpen(), ctx.chat.tab], [back, back, tab], conv);
  }
});

test("an AI app's tab: busy while it works, a dot and its label while something new waits unseen", () => {
  const { ctx } = page();
  const busy = new Set(['claude']);
  const unread = new Set(['claude', 'chatgpt']);
  ctx.jobs = {
    apps: () => [{ id: 'claude', name: 'Claude' }, { id: 'chatgpt', name: 'ChatGPT' }],
    busyWith: (app) => busy.has(app),
    isUnread: (app) => unread.has(app),
  };
  ctx.chat.open();
  ctx.chat.showTab('chatgpt');
  const tabs = () => [...ctx.chat.node.querySelectorAll('.talk-tab')].map((b) => [
    b.textContent, b.classList.contains('busy'), !!b.querySelector('.dot'), b.getAttribute('aria-label'),
  ]);
  // The tab on screen gets no dot: what it has is being seen.
  assert.deepEqual(tabs().slice(1), [['Claude', true, true, 'Claude, something new'], ['ChatGPT', false, false, null]]);
  busy.clear();
  unread.clear();
  ctx.chat.drawTabs();
  assert.deepEqual(tabs().slice(1), [['Claude', false, false, null], ['ChatGPT', false, false, null]]);
});

test('thinking shows on the brain button and the whole chat lists the log as text', () => {
  const { ctx } = page();
  ctx.bot = { name: 'Pip' };
  ctx.chat.open();
  ctx.chat.thinking(true);
  assert.equal(ctx.chat.node.querySelector('.mind').textContent, 'Pip is thinking…');
  ctx.chat.thinking(false);
  ctx.noteTalk('me', 'hi');
  ctx.noteTalk('bot', '<b>not markup</b>');
  ctx.chat.full(true);
  const msgs = [...ctx.chat.node.querySelectorAll('.log .msg p')].map((p) => p.textContent);
  assert.deepEqual(msgs, ['hi', '<b>not markup</b>']);
  assert.equal(ctx.chat.node.querySelector('.log b'), null);
});

test('beside the bot the panel stays while the pointer is on it, and follows once it is off or the bot is carried', () => {
  const { ctx } = page();
  ctx.edge = 'bottom';
  ctx.openChat();
  const node = ctx.chat.node;
  Object.defineProperty(node, 'offsetWidth', { value: 340 });
  Object.defineProperty(node, 'offsetHeight', { value: 120 });
  const at = () => [parseFloat(node.style.left), parseFloat(node.style.top)];
  ctx.botRect = { x: 700, y: 700, w: 100, h: 150 };
  ctx.chat.place();
  assert.deepEqual(at(), [980, 850]);
  // The bot turns to the pointer on the panel: its box widens, the panel stays.
  ctx.pointer = { x: 900, y: 800 };
  ctx.botRect = { x: 700, y: 700, w: 130, h: 150 };
  ctx.chat.place();
  assert.deepEqual(at(), [980, 850]);
  ctx.pressing = true;
  ctx.chat.place();
  assert.deepEqual(at(), [1010, 850], 'the bot carried: the panel comes along');
  ctx.pressing = false;
  ctx.botRect = { x: 740, y: 700, w: 130, h: 150 };
  ctx.pointer = { x: 100, y: 100 };
  ctx.chat.place();
  assert.deepEqual(at(), [1050, 850], 'the pointer off it: it follows');
});
