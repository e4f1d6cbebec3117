// The Friends conversation of the chat: its rules as tables, the panel's Friends tab and the
// pop-out columns drawn from the messages, the line router, saving attachments into the received
// files, arrivals, and reporting or blocking against the real fake relay and the fake cloud.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { IDBFactory } from 'fake-indexeddb';
import { makeCtx } from './support/fakes.mjs';
import { startRelay } from '../fakes/relay.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { createLock } from '../../web/js/friends/seal.js';
import { createRelay } from '../../web/js/friends/relay.js';
import { createCloud } from '../../web/js/account/cloud.js';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createLogs } from '../../web/js/ui/logs.js';
import { createBubble } from '../../web/js/ui/bubble.js';
import { createChatPanel, LINE_MAX } from '../../web/js/chat/panel.js';
import { createPopOuts } from '../../web/js/chat/popouts.js';
import { createFileSink } from '../../web/js/drops/sink.js';
import { createMessages } from '../../web/js/friends/messages.js';
import { createFriendsChat } from '../../web/js/chat/friends.js';
import {
  extOf, friendLabel, lastLine, LINES, MESSAGE_MAX, photoName, planFiles, quoteText, reportText, swipeOf, timeline,
  withGotFile,
} from '../../web/js/chat/friends-rules.js';

const MB = 1024 * 1024;
const flush = async () => { for (let i = 0; i < 30; i++) await Promise.resolve(); };
async function until(pred, what) {
  for (let i = 0; i < 1000; i++) {
    if (await pred()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`gave up waiting for ${what}`);
}

const site = await startCloud();
after(() => site.close());

// ---- the rules ----

test('files waiting to go: ten at most, big files refused by name, photos by how they came', () => {
  const photo = (i) => ({ name: `p${i}.png`, size: 1000, type: 'image/png' });
  const cases = [
    ['eleven photos picked', 0, Array.from({ length: 11 }, (_, i) => photo(i)), 'photo', 10, [LINES.tookFirst(10, 10), 3.5]],
    ['ten already waiting', 10, [photo(1)], 'photo', 0, ['Up to 10 at a time.', 3]],
    ['room for two of three', 8, [photo(1), photo(2), photo(3)], 'file', 2, ['Up to 10 at a time. I took the first 2.', 3.5]],
    ['a 120 MB video', 0, [{ name: 'trip.mp4', size: 120 * MB, type: 'video/mp4' }], 'file', 0, ['trip.mp4 is over 100 MB. Send a smaller file.', 4]],
    ['a 120 MB photo goes on to be shrunk', 0, [{ name: 'big.jpg', size: 120 * MB, type: 'image/jpeg' }], 'photo', 1, null],
    ['an empty file', 0, [{ name: 'e.txt', size: 0, type: 'text/plain' }], 'file', 0, null],
    ['exactly 100 MB', 0, [{ name: 'f.bin', size: 100 * MB, type: '' }], 'drop', 1, null],
  ];
  for (const [what, waiting, files, how, n, said] of cases) {
    const plan = planFiles(waiting, files, how);
    assert.equal(plan.take.length, n, what);
    assert.deepEqual(plan.say, said, what);
  }
  const mixed = planFiles(0, [
    { name: 'a.png', size: 5, type: 'image/png' }, { name: 'b.heic', size: 5, type: 'image/heic' },
    { name: 'c.gif', size: 5, type: 'image/gif' }, { name: 'd.pdf', size: 5, type: 'application/pdf' },
  ], 'drop');
  assert.deepEqual(mixed.take.map((t) => t.photo), [true, true, false, false]);
  assert.deepEqual(planFiles(0, [{ name: 'x.gif', size: 5, type: 'image/gif' }], 'photo').take.map((t) => t.photo), [true]);
});

test('swiping to reply: past 56 px only, and only a mostly sideways move', () => {
  for (const [dx, dy, want] of [
    [10, 0, null], [50, 0, { x: 50, reply: false }], [60, 0, { x: 60, reply: true }], [120, 10, { x: 80, reply: true }],
    [60, 45, null], [-70, 0, null], [13, 8, { x: 13, reply: false }],
  ]) assert.deepEqual(swipeOf(dx, dy), want, `${dx},${dy}`);
});

test('names, last lines, quotes, file labels and ids', () => {
  const list = new Map([
    ['f1', { id: 'f1', bot: 'juno', look: { name: 'Moon', who: 'Ana\u202E' } }],
    ['f2', { id: 'f2', bot: 'zap' }],
    ['f3', { id: 'f3', bot: 'nobody', look: { name: '<b>Dot</b>' } }],
  ]);
  assert.equal(friendLabel(list, 'f1'), 'Ana (Moon)');
  assert.equal(friendLabel(list, 'f2'), 'Zap');
  assert.equal(friendLabel(list, 'f3'), '<b>Dot</b>');
  assert.equal(friendLabel(list, 'gone'), 'Old friend');
  for (const [rec, want] of [
    [null, 'Say hi'], [{ mine: true, text: 'yo' }, 'You: yo'], [{ mine: false, text: '', att: { kind: 'photo' } }, 'Photo'],
    [{ mine: true, text: '', att: { kind: 'file', name: 'a.pdf' } }, 'You: a.pdf'], [{ text: 'see', att: { kind: 'photo' } }, 'see'],
  ]) assert.equal(lastLine(rec), want, JSON.stringify(rec));
  for (const [re, want] of [
    [{ kind: 'photo', text: 'sunset' }, 'Photo · sunset'], [{ kind: 'photo', text: '' }, 'Photo'],
    [{ kind: 'file', text: '' }, 'File'], [{ text: '' }, 'Message'], [{ text: 'hey' }, 'hey'],
  ]) assert.equal(quoteText(re), want);
  for (const [name, want] of [['a.tar.gz', 'GZ'], ['noext', 'FILE'], ['x.jpeg', 'JPEG'], ['x.toolong', 'FILE'], ['.desktop', 'FILE']]) {
    assert.equal(extOf(name), want, name);
  }
  assert.equal(photoName('IMG_1.HEIC'), 'IMG_1.jpg');
  assert.equal(photoName(''), 'Photo.jpg');
});

test('the timeline: day lines, a time line after half an hour, runs of one sender within 3 minutes', () => {
  const t0 = Date.UTC(2026, 0, 5, 9, 0);
  const rec = (min, mine, day = 0) => ({ at: t0 + day * 86400000 + min * 60000, mine });
  const items = timeline([rec(0, false, -1), rec(0, false), rec(2, false), rec(4, false), rec(5, true), rec(40, true)], t0 + 3600000);
  const shape = items.map((x) => (x.line ? `line` : `${x.rec.mine ? 'me' : 'them'}${x.cont ? '+cont' : ''}${x.more ? '+more' : ''}`));
  assert.deepEqual(shape, ['line', 'them', 'line', 'them+more', 'them+cont+more', 'them+cont', 'me', 'line', 'me']);
  assert.equal(items[2].line, 'Today');
});

test('the report text carries the friend\'s last five messages; the received list keeps sixty', () => {
  const at = Date.UTC(2026, 0, 5, 9, 0);
  const theirs = Array.from({ length: 6 }, (_, i) => ({ at: at + i * 1000, text: `m${i}` }));
  theirs[4].att = { kind: 'photo' };
  theirs[5].att = { kind: 'file', name: 'x.zip', size: 2_000_000 };
  const text = reportText('fabc', 'rude', theirs);
  assert.match(text, /^Report about a friend's messages \(friend id fabc\): rude\n\nTheir last messages:\n\[2026-01-05T09:00:01.000Z\] m1\n/);
  assert.match(text, /m4 \[a photo\]\n/);
  assert.match(text, /m5 \[a file: x\.zip, .+\]$/);
  assert.doesNotMatch(text, /\] m0\b/);
  assert.equal(reportText('f', '', []), "Report about a friend's messages (friend id f): \n\nTheir last messages:\n(none)");
  const full = Array.from({ length: 60 }, (_, i) => ({ name: `n${i}` }));
  const next = withGotFile(full, { name: 'new' });
  assert.equal(next[0].name, 'new');
  assert.equal(next.at(-1).name, 'n58');
  assert.equal(next.length, 60);
});

// ---- the view on a page ----

/**
 * The messages as the chat reads them, in memory: records per friend, what was sent, read and
 * typed. The store itself (sealing, the relay) is tested on its own; here only its answers matter.
 */
function messagesOf(ctx, byPeer = {}) {
  const recs = new Map(Object.entries(byPeer));
  const changed = [];
  const arrived = [];
  let n = 0;
  const m = {
    sent: [], typed: [], forgot: [], deleted: [], files: new Map(),
    marks: true,
    receipts(on) { if (on !== undefined) m.marks = on; return m.marks; },
    list: (p) => recs.get(p) ?? [],
    last: (p) => (recs.get(p) ?? []).at(-1) ?? null,
    unread: (p) => (recs.get(p) ?? []).filter((r) => !r.mine && !r.seen).length,
    peers: () => [...recs.keys()],
    isTyping: () => false,
    typing(p, on) { m.typed.push([p, on]); },
    readUpTo(p) { for (const r of recs.get(p) ?? []) if (!r.mine) r.seen = true; },
    send(peer, text, file, reply) {
      m.sent.push({ peer, text, file: file ? file.name : null, reply: reply?.cid ?? null });
      const rec = { cid: `own${++n}`, peer, mine: true, text, at: ctx.clock.now(), state: 'sending' };
      recs.set(peer, [...(recs.get(peer) ?? []), rec]);
      for (const fn of changed) fn(peer);
      return rec;
    },
    forget(cid) { m.forgot.push(cid); },
    async fileOf(rec, progress) {
      const f = m.files.get(rec.cid);
      if (f instanceof Error) throw f;
      progress?.(0.5);
      return f ?? null;
    },
    fileDel(cid) { m.deleted.push(cid); },
    onChange(fn) { changed.push(fn); },
    onArrived(fn) { arrived.push(fn); },
    arrive(peer, rec) {
      recs.set(peer, [...(recs.get(peer) ?? []), rec]);
      for (const fn of changed) fn(peer);
      for (const fn of arrived) fn(peer, rec);
    },
  };
  return m;
}

const ANA = { id: 'fa11', bot: 'juno', look: { name: 'Moon', who: 'Ana' }, online: true };
const BO = { id: 'fb22', bot: 'zap', online: false };

/** A bot window with the real panel, pop-outs, cards, relay client (not connected unless a
 * relay is given), the messages (in memory, or with `real` the store itself on IndexedDB) and the
 * Friends chat; the bot's lines and questions are recorded. */
function page({ relay = null, friends = [ANA, BO], byPeer = {}, initial = {}, answers = {}, real = false } = {}) {
  const ctx = makeCtx({ width: 1600, height: 900, initial, answers });
  Object.assign(ctx, { viewWidth: 1600, viewHeight: 900, onDesktop: true, inApp: true, siteBase: site.base, fetch });
  ctx.pet = { listening: false, x: 800, hidden: false };
  ctx.bot = { name: 'Dez', color: '#3EF2E0' };
  ctx.botInk = () => '#3EF2E0';
  ctx.cond = { look: null, days: 0 };
  ctx.devices = { onRelayEvent() {}, onSelfValue() {} };
  ctx.win.WebSocket = WebSocket;
  ctx.relayUrl = relay?.url ?? 'ws://127.0.0.1:9';
  const said = [];
  const asked = [];
  const crises = [];
  ctx.botSay = (text, secs) => { said.push([text, secs]); return text; };
  ctx.botAsk = (text, choices, secs) => new Promise((resolve) => asked.push({ text, choices, secs, resolve }));
  ctx.chatTurn = async () => {};
  ctx.openCrisis = () => { crises.push(true); };
  ctx.copyText = async () => true;
  createLogs(ctx);
  createBubble(ctx);
  createCards(ctx);
  createMenus(ctx);
  createCloud(ctx);
  createLock(ctx);
  createRelay(ctx);
  ctx.friends.fillList(friends);
  if (real) {
    ctx.win.indexedDB = new IDBFactory();
    createMessages(ctx);
  } else ctx.messages = messagesOf(ctx, byPeer);
  createChatPanel(ctx);
  createPopOuts(ctx);
  createFileSink(ctx);
  const chat = createFriendsChat(ctx);
  return { ctx, chat, said, asked, crises, m: ctx.messages };
}

const panelNode = (ctx) => ctx.chat.node;
const logOf = (ctx) => panelNode(ctx).querySelector('.pal-log');
const rowsOf = (ctx) => [...logOf(ctx).querySelectorAll('.pal-row')];
const rowNames = (ctx) => rowsOf(ctx).map((r) => r.querySelector('.pal-mid > b').textContent);
function input(ctx, box, value) {
  box.value = value;
  box.dispatchEvent(new ctx.fake.window.Event('input', { bubbles: true }));
}

test('the Friends tab: the list, a conversation shown as text, drafts per friend, back to the list and to the bot', async () => {
  const t = Date.UTC(2026, 0, 5, 9, 59);
  const { ctx, m } = page({
    byPeer: {
      fa11: [{ cid: 'c1', peer: 'fa11', mine: false, text: '<b>hi</b>', at: t, seen: false }],
      f0ld: [{ cid: 'c0', peer: 'f0ld', mine: true, text: 'bye', at: t - 86400000, state: 'read' }],
    },
  });
  ctx.chat.open();
  ctx.chat.showTab('friends');
  await flush();
  const node = panelNode(ctx);
  assert.ok(node.classList.contains('pals') && node.classList.contains('pal-list'));
  assert.equal(node.querySelector('.who-name').textContent, 'Friends');
  assert.deepEqual(rowNames(ctx), ['Ana (Moon)', 'Old friend', 'Zap']);
  const [ana, old, zap] = rowsOf(ctx);
  assert.ok(ana.classList.contains('new') && ana.classList.contains('awake'));
  assert.equal(ana.querySelector('.pal-mid > span').textContent, '<b>hi</b>');
  assert.equal(ana.querySelector('.pal-dot').textContent, '');
  assert.equal(old.querySelector('.pal-mid > span').textContent, 'You: bye');
  assert.equal(zap.querySelector('.pal-mid > span').textContent, 'Say hi');
  assert.equal(zap.querySelector('.pal-dot'), null);
  assert.equal(logOf(ctx).querySelector('.pal-marks-switch').textContent, 'Read marks: on');

  ana.click();
  assert.ok(!node.classList.contains('pal-list'));
  assert.equal(node.querySelector('.who-name').textContent, 'Ana (Moon)');
  assert.equal(node.querySelector('.who-sub').textContent, 'Online');
  const msg = logOf(ctx).querySelector('.msg.bot');
  assert.equal(msg.querySelector('p').textContent, '<b>hi</b>');
  assert.equal(msg.querySelector('b'), null);
  assert.equal(m.unread('fa11'), 0);
  assert.equal(logOf(ctx).querySelector('.pal-note').textContent, 'Messages with Ana (Moon) are sealed. Report or block');
  const box = node.querySelector('textarea.box');
  assert.equal(box.placeholder, 'Message Ana (Moon)');
  assert.equal(box.getAttribute('maxlength'), String(MESSAGE_MAX));
  const mind = node.querySelector('.mind');
  assert.equal(mind.textContent, 'All friends');
  assert.equal(mind.hidden, false);

  input(ctx, box, 'half a tho');
  input(ctx, box, 'half a thought');
  assert.deepEqual(m.typed, [['fa11', true]]);
  mind.click();
  assert.ok(node.classList.contains('pal-list'));
  assert.deepEqual(m.typed, [['fa11', true], ['fa11', false]]);
  assert.equal(box.value, '');
  rowsOf(ctx)[2].click();
  assert.equal(node.querySelector('.who-name').textContent, 'Zap');
  assert.equal(box.value, '');
  assert.equal(logOf(ctx).querySelector('.day').textContent, 'Nothing yet. Say hi!');
  mind.click();
  rowsOf(ctx)[0].click();
  assert.equal(box.value, 'half a thought');
  mind.click();
  rowsOf(ctx)[1].click();
  // No longer a friend: the conversation stays readable, with no line to write in.
  assert.equal(logOf(ctx).querySelector('.pal-note:last-child').textContent, "You aren't friends any more.");
  assert.equal(node.querySelector('.line').hidden, true);

  ctx.chat.showTab(null);
  await flush();
  assert.ok(!node.classList.contains('pals'));
  assert.equal(logOf(ctx).hidden, true);
  assert.equal(node.querySelector('.who-name').textContent, 'Dez');
  assert.equal(box.getAttribute('maxlength'), String(LINE_MAX));
  assert.equal(node.querySelector('.line').hidden, false);
  assert.equal(node.querySelector('.att-add').hidden, true);
  assert.notEqual(node.querySelector('.mind').textContent, 'All friends');
});

const click = (node) => node.click();
const textFile = (name, text = 'x') => new Blob([text], { type: 'text/plain' });
const named = (blob, name) => Object.assign(blob, { name });

test('sending: the line with its reply, each waiting file its own message, a crisis line still sent', async () => {
  const { ctx, chat, m, crises, said } = page({
    byPeer: { fa11: [{ cid: 'c1', peer: 'fa11', mine: false, text: 'how was it?', at: Date.UTC(2026, 0, 5, 9, 59) }] },
  });
  ctx.talkTo('friends');
  assert.equal(ctx.chat.isOpen(), true);
  assert.equal(ctx.chat.tab, 'friends');
  rowsOf(ctx)[0].click();
  const node = panelNode(ctx);
  const box = node.querySelector('textarea.box');
  click(logOf(ctx).querySelector('.msg-more'));
  const menu = node.querySelector('.msg-menu');
  assert.deepEqual([...menu.querySelectorAll('.rx-acts button')].map((b) => b.textContent), ['Reply', 'Copy', 'Delete for me', 'Report']);
  assert.deepEqual([...menu.querySelectorAll('.rx-pick')].map((b) => b.getAttribute('aria-label')), ['Love', 'Ha ha', 'Wow', 'Hug', 'Yay']);
  click([...menu.querySelectorAll('.rx-acts button')].find((b) => b.textContent === 'Reply'));
  const bar = node.querySelector('.re-bar');
  assert.equal(bar.hidden, false);
  assert.equal(bar.querySelector('b').textContent, 'Replying to Ana (Moon)');
  await chat.addFiles([named(textFile(), 'a.txt'), named(textFile(), 'b.txt')], 'drop');
  assert.equal(node.querySelectorAll('.att-tray .att-chip').length, 2);
  ctx.talkTo('friends', 'look at these');
  assert.deepEqual(m.sent, [
    { peer: 'fa11', text: 'look at these', file: 'a.txt', reply: 'c1' },
    { peer: 'fa11', text: '', file: 'b.txt', reply: null },
  ]);
  assert.equal(bar.hidden, true);
  assert.equal(node.querySelector('.att-tray').hidden, true);

  // A file alone goes with the send button and an empty box.
  await chat.addFiles([named(textFile(), 'c.txt')], 'drop');
  box.value = '';
  click(node.querySelector('.go'));
  assert.deepEqual(m.sent.at(-1), { peer: 'fa11', text: '', file: 'c.txt', reply: null });

  ctx.talkTo('friends', 'i want to kill myself');
  assert.equal(crises.length, 1);
  assert.deepEqual(m.sent.at(-1), { peer: 'fa11', text: 'i want to kill myself', file: null, reply: null });
  ctx.talkTo('friends', 'x'.repeat(2500));
  assert.equal(m.sent.at(-1).text.length, MESSAGE_MAX);

  // The newest own message shows how far it got; the store's states are drawn as they are.
  const own = m.list('fa11').filter((r) => r.mine);
  own.at(-1).state = 'got';
  own.at(-2).state = 'read';
  chat.messagesChanged('fa11');
  assert.equal(logOf(ctx).querySelector('.pal-mark').textContent, 'Delivered');
  assert.equal(logOf(ctx).querySelector('.pal-read').getAttribute('aria-label'), 'Read');
  own.at(-1).state = 'failed';
  own.at(-1).why = 'unlinked';
  chat.messagesChanged('fa11');
  assert.equal(logOf(ctx).querySelector('.pal-retry').textContent, "Not sent. You aren't friends now");

  // Eleven photos: ten wait, and the bot says so.
  const photos = Array.from({ length: 11 }, (_, i) => named(new Blob(['p'], { type: 'image/png' }), `p${i}.png`));
  chat.view.pending = [];
  await chat.addFiles(photos, 'photo');
  assert.equal(node.querySelectorAll('.att-tray .att-chip').length, 10);
  assert.deepEqual(said.at(-1), ['Up to 10 at a time. I took the first 10.', 3.5]);

  ctx.chat.close(true);
  ctx.visitBusy = () => true;
  assert.equal(ctx.talkTo('friends'), false);
  assert.deepEqual(said.at(-1), ["I can't do that while we're visiting.", 3]);
  assert.equal(ctx.chat.isOpen(), false);
});

test('a pop-out "friends" column: the list, a friend opened by its row, and a line that reaches the messages', async () => {
  const { ctx, m } = page({
    byPeer: { fa11: [{ cid: 'c1', peer: 'fa11', mine: false, text: '<i>yo</i>', at: Date.UTC(2026, 0, 5, 9, 59) }] },
  });
  assert.equal(ctx.canShowConv('friends'), true);
  await ctx.popOutChat('friends');
  const label = ctx.popOutOf('friends');
  ctx.onPopAct(JSON.stringify({ label, op: 'ready' }));
  await flush();
  const feeds = () => ctx.fake.events.filter((e) => e[0] === label && e[1] === 'pop-feed').map((e) => JSON.parse(e[2]));
  let col = feeds().at(-1).cols[0];
  assert.equal(col.cls, 'agent pals pal-list');
  assert.equal(col.noLine, true);
  assert.match(col.html, /&lt;i&gt;yo&lt;\/i&gt;/);
  const k = Number(ctx.popOuts.get(label).cols[0].log.querySelector('.pal-row').dataset.k);
  ctx.onPopAct(JSON.stringify({ label, op: 'click', col: col.id, k, sig: col.sig }));
  ctx.fake.clock.advance(100);
  await flush();
  col = feeds().at(-1).cols[0];
  assert.equal(col.title, 'Ana (Moon)');
  assert.equal(col.back, true);
  assert.equal(col.cls, 'agent pals');
  assert.match(col.html, /class="msg bot"/);
  assert.equal(m.unread('fa11'), 0);
  ctx.onPopAct(JSON.stringify({ label, op: 'send', col: col.id, text: '  see you soon  ' }));
  assert.deepEqual(m.sent, [{ peer: 'fa11', text: 'see you soon', file: null, reply: null }]);
  ctx.fake.clock.advance(100);
  await flush();
  assert.match(feeds().at(-1).cols[0].html, /see you soon/);
  // Hidden or minimised, the column marks nothing read; seen again, it does.
  ctx.onPopAct(JSON.stringify({ label, op: 'seen', on: false }));
  m.arrive('fa11', { cid: 'c2', peer: 'fa11', mine: false, text: 'still there?', at: ctx.clock.now() });
  ctx.fake.clock.advance(800);
  await flush();
  assert.match(feeds().at(-1).cols[0].html, /still there\?/);
  assert.equal(m.unread('fa11'), 1);
  ctx.onPopAct(JSON.stringify({ label, op: 'seen', on: true }));
  await flush();
  assert.equal(m.unread('fa11'), 0);
});

test('arrivals: noted for the prompt, asked once in two minutes, said while the panel is open, opened on "See it"', async () => {
  const { ctx, m, said, asked } = page();
  const at = () => ctx.clock.now();
  m.arrive('fa11', { cid: 'a1', peer: 'fa11', mine: false, text: '', att: { kind: 'photo', name: 'x.jpg', size: 9 }, at: at() });
  assert.deepEqual(ctx.eventLog.at(-1), { at: at(), kind: 'message', text: 'Ana (Moon) sent them a photo (in Friends)', key: 'msg:fa11' });
  assert.deepEqual(asked.map((a) => [a.text, a.choices, a.secs]), [['Ana (Moon) sent you a photo.', ['See it', 'Later'], 20]]);
  ctx.fake.clock.advance(60000);
  m.arrive('fa11', { cid: 'a2', peer: 'fa11', mine: false, text: 'and', at: at() });
  assert.equal(asked.length, 1);
  m.arrive('fb22', { cid: 'b1', peer: 'fb22', mine: false, text: 'hey', at: at() });
  assert.deepEqual(asked.at(-1).choices, ['Read it', 'Later']);
  // The notice still showing is cut short once the conversation shows.
  ctx.say('Ana (Moon) sent you a photo.', 5);
  asked[0].resolve('See it');
  await flush();
  assert.equal(ctx.bubble.t, 0.4);
  assert.equal(ctx.chat.tab, 'friends');
  assert.equal(panelNode(ctx).querySelector('.who-name').textContent, 'Ana (Moon)');
  // Shown now: nothing more is said. Another friend while the panel is open: a line, no question.
  ctx.fake.clock.advance(180000);
  m.arrive('fa11', { cid: 'a3', peer: 'fa11', mine: false, text: 'there?', at: at() });
  m.arrive('fb22', { cid: 'b2', peer: 'fb22', mine: false, text: 'hey', at: at() });
  assert.equal(asked.length, 2);
  assert.deepEqual(said.at(-1), ['Zap sent you a message.', 5]);
  assert.equal(said.filter(([t]) => t.startsWith('Ana')).length, 0);
});

test('saving an attachment: pieces into the sink, the received files list, and what the bot says', async () => {
  const written = [];
  const answers = {
    drop_open: () => 0,
    drop_write: (bytes, opts) => { written.push([opts.headers.id, Number(opts.headers.at), bytes.length]); return null; },
    drop_done: ({ id }) => `/home/ana/Documents/Quorins Drop/${id}`,
  };
  const size = 2.5 * MB;
  const file = { cid: 'abcdefgh', peer: 'fa11', mine: false, text: '', at: Date.UTC(2026, 0, 5, 9, 0),
    att: { kind: 'file', name: 'tool.desktop', size, type: 'application/x-desktop' } };
  const photo = { cid: 'pic0000000000001', peer: 'fa11', mine: false, text: '', at: Date.UTC(2026, 0, 5, 9, 1),
    att: { kind: 'photo', name: 'Photo.jpg', size: 3, type: 'image/jpeg' } };
  const old = { cid: 'oldoldold', peer: 'fa11', mine: false, text: '', at: Date.UTC(2026, 0, 5, 9, 2),
    att: { kind: 'file', name: 'a.pdf', size: 3, type: 'application/pdf' } };
  const { ctx, chat, m, said } = page({ answers, byPeer: { fa11: [file, photo, old] } });
  m.files.set(file.cid, new Blob([new Uint8Array(size)], { type: file.att.type }));
  m.files.set(photo.cid, new Blob([new Uint8Array(3)], { type: 'image/jpeg' }));
  const gone = Object.assign(new Error('That file has expired.'), { status: 404, gone: true });
  m.files.set(old.cid, gone);
  ctx.talkTo('friends');
  rowsOf(ctx)[0].click();
  const fileBox = logOf(ctx).querySelector('.att-file');
  assert.ok(fileBox.classList.contains('risky'));
  assert.match(fileBox.querySelector('small').textContent, / · Can run programs$/);
  const save = fileBox.querySelector('.att-save');
  save.click();
  await until(() => save.textContent === 'Saved', 'the save');
  assert.deepEqual(written, [['msg-abcdefgh____', 0, MB], ['msg-abcdefgh____', MB, MB], ['msg-abcdefgh____', 2 * MB, MB / 2]]);
  assert.deepEqual(m.deleted, ['abcdefgh']);
  assert.deepEqual(JSON.parse(ctx.store.get('gotFiles'))[0], {
    name: 'tool.desktop', type: 'application/x-desktop', size, from: 'Ana (Moon)', where: '/home/ana/Documents/Quorins Drop/msg-abcdefgh____', at: ctx.clock.now(),
  });
  assert.deepEqual(said.at(-1), [LINES.savedRisky('Ana (Moon)'), 4.5]);
  assert.equal(save.disabled, true);
  ctx.fake.clock.advance(2500);
  assert.equal(save.disabled, false);

  await chat.saveAttachment(photo, 'fa11', null);
  assert.deepEqual(said.at(-1), ['Saved to your Pictures, in Quorins.', 4.5]);
  assert.deepEqual(m.deleted, ['abcdefgh']);
  assert.equal(JSON.parse(ctx.store.get('gotFiles'))[0].type, 'image/jpeg');
  await chat.saveAttachment(old, 'fa11', null);
  assert.deepEqual(said.at(-1), ['That one has expired. Files stay 7 days, photos 30.', 4]);
  answers.drop_open = () => { throw new Error('bad id'); };
  ctx.fake.clock.advance(2500);
  await chat.saveAttachment(photo, 'fa11', null);
  assert.deepEqual(said.at(-1), ["I couldn't save it just now. Try again in a moment.", 4]);
});

test('report or block says what happened: blocked and reported over the relay, neither with the relay out of reach', async () => {
  site.reset();
  const relay = await startRelay();
  const made = [];
  const open = (opts) => { const p = page({ relay, friends: [], ...opts }); made.push(p); return p; };
  try {
    const a = open();
    const b = open();
    const c = open();
    const d = open();
    for (const p of [a, b, c, d]) p.ctx.friends.connect();
    await until(() => [a, b, c, d].every((p) => p.ctx.friends.ready), 'the greetings');
    const codes = [];
    a.ctx.friends.take('code', (m) => codes.push(m.code));
    for (const p of [b, c, d]) {
      a.ctx.friends.send({ t: 'code' });
      await until(() => codes.length, 'a friend code');
      p.ctx.friends.send({ t: 'join', code: codes.shift() });
    }
    const idB = relay.idOf(b.ctx.friends.key);
    const idC = relay.idOf(c.ctx.friends.key);
    const idD = relay.idOf(d.ctx.friends.key);
    await until(() => [idB, idC, idD].every((id) => a.ctx.friends.list.has(id)), 'the links');
    const at = a.ctx.clock.now();
    a.m.arrive(idB, { cid: 'r1', peer: idB, mine: false, text: 'rude words', at });
    a.m.arrive(idB, { cid: 'r2', peer: idB, mine: false, text: '', at, att: { kind: 'photo', name: 'x.jpg', size: 5 } });

    const reportFrom = (pal) => {
      a.ctx.chat.close(true);
      a.ctx.friends.openChat(pal);
      [...logOf(a.ctx).querySelectorAll('.pal-note button')].find((x) => x.textContent === 'Report or block').click();
      return a.ctx.cards.node;
    };
    const buttonOf = (card, text) => [...card.querySelectorAll('button')].find((x) => x.textContent === text);
    const heading = (card) => card.querySelector('h3').textContent;

    // Blocking without words: unlinked, no report.
    let card = reportFrom(idC);
    const nameC = friendLabel(a.ctx.friends.list, idC);
    assert.equal(heading(card), `Report or block ${nameC}`);
    buttonOf(card, 'Block').click();
    await until(() => heading(card) === 'Blocked', 'the block');
    assert.equal(card.querySelector('p').textContent, `${nameC} can't message you any more.`);
    await until(() => !a.ctx.friends.list.has(idC) && !c.ctx.friends.list.has(relay.idOf(a.ctx.friends.key)), 'the unlink');
    assert.deepEqual(site.state.feedback, []);

    // A report needs two characters; then it goes with their last messages, and they are blocked.
    card = reportFrom(idB);
    const area = card.querySelector('textarea');
    area.value = 'x';
    buttonOf(card, 'Report and block').click();
    await flush();
    assert.equal(heading(card), `Report or block ${friendLabel(a.ctx.friends.list, idB)}`);
    area.value = 'they were rude';
    buttonOf(card, 'Report and block').click();
    await until(() => heading(card) === 'Thanks for telling us', 'the report');
    assert.match(card.querySelector('p').textContent, / The team will look at it within 48 hours\.$/);
    const sent = site.state.feedback.map((f) => [f.screen, f.message]);
    assert.equal(sent.length, 1);
    assert.equal(sent[0][0], 'report');
    assert.match(sent[0][1], new RegExp(`^Report about a friend's messages \\(friend id ${idB}\\): they were rude\\n\\nTheir last messages:\\n\\[[^\\]]+\\] rude words\\n\\[[^\\]]+\\]  \\[a photo\\]$`));
    await until(() => !a.ctx.friends.list.has(idB), 'the second unlink');
    const fromA = relay.log.filter((f) => f.key === a.ctx.friends.key && (f.t === 'block' || f.t === 'unlink')).map((f) => [f.t, f.frame.id]);
    assert.deepEqual(fromA, [['block', idC], ['unlink', idC], ['block', idB], ['unlink', idB]]);

    // The relay out of reach: the card stays and says so, nothing says "Blocked", though the
    // report reached the team; tried again once the relay is back, the report is not sent twice.
    relay.accepting(false);
    relay.closeKey(a.ctx.friends.key);
    await until(() => !a.ctx.friends.ready, 'the line gone');
    card = reportFrom(idD);
    card.querySelector('textarea').value = 'spam, again';
    buttonOf(card, 'Report and block').click();
    await until(() => card.querySelector('.note') && !card.querySelector('.note').hidden, 'the answer');
    assert.equal(card.querySelector('.note').textContent, LINES.offline);
    assert.equal(heading(card), `Report or block ${friendLabel(a.ctx.friends.list, idD)}`);
    assert.equal(a.ctx.friends.list.has(idD), true);
    assert.equal(site.state.feedback.length, 2);
    relay.accepting(true);
    a.ctx.fake.clock.advance(1000);
    await until(() => a.ctx.friends.ready, 'the line back');
    buttonOf(card, 'Report and block').click();
    await until(() => heading(card) === 'Thanks for telling us', 'the block after all');
    assert.equal(site.state.feedback.length, 2);
  } finally {
    for (const p of made) p.ctx.friends.stop();
    await relay.stop();
  }
});

test('two bots on the fake relay: a line typed in the panel shows as text on the other side, read back as Read; a file saved arrives whole', async () => {
  const relay = await startRelay();
  const made = [];
  try {
    const written = [];
    const answers = {
      drop_open: () => 0,
      drop_write: (bytes, opts) => { written.push([Number(opts.headers.at), Buffer.from(bytes)]); return null; },
      drop_done: ({ id }) => `/home/bo/Documents/Quorins Drop/${id}`,
    };
    const a = page({ relay, friends: [], real: true });
    const b = page({ relay, friends: [], real: true, answers });
    made.push(a, b);
    for (const p of [a, b]) p.ctx.friends.connect();
    await until(() => a.ctx.friends.ready && b.ctx.friends.ready, 'both greetings');
    b.ctx.friends.send({ t: 'join', code: relay.codeOf(a.ctx.friends.key) });
    const idA = relay.idOf(a.ctx.friends.key);
    const idB = relay.idOf(b.ctx.friends.key);
    await until(() => a.ctx.friends.keyFor(idB) && b.ctx.friends.keyFor(idA), 'the link and its keys');

    a.ctx.talkTo('friends');
    rowsOf(a.ctx)[0].click();
    const box = panelNode(a.ctx).querySelector('textarea.box');
    box.value = '<b>hi</b>';
    const enter = new a.ctx.fake.window.Event('keydown', { bubbles: true, cancelable: true });
    Object.assign(enter, { key: 'Enter', shiftKey: false, isComposing: false });
    box.dispatchEvent(enter);
    await until(() => logOf(a.ctx).querySelector('.pal-mark')?.textContent === 'Sent', 'Sent');

    b.ctx.talkTo('friends');
    await until(() => rowsOf(b.ctx)[0]?.querySelector('.pal-mid > span').textContent === '<b>hi</b>', "the line in B's list");
    assert.ok(rowsOf(b.ctx)[0].classList.contains('new'));
    rowsOf(b.ctx)[0].click();
    const shown = logOf(b.ctx).querySelector('.msg.bot p');
    assert.equal(shown.textContent, '<b>hi</b>');
    assert.equal(shown.querySelector('b'), null);
    await until(() => logOf(a.ctx).querySelector('.pal-read'), 'Read on A');

    const bytes = new Uint8Array(1536 * 1024);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + 3) & 255;
    await a.chat.addFiles([named(new Blob([bytes], { type: 'application/pdf' }), 'plan.pdf')], 'drop');
    a.ctx.talkTo('friends', 'the plan');
    await until(() => logOf(b.ctx).querySelector('.att-file .att-save'), "the file on B's side");
    assert.equal(logOf(b.ctx).querySelector('.att-about b').textContent, 'plan.pdf');
    logOf(b.ctx).querySelector('.att-save').click();
    await until(() => b.said.some(([t]) => /^Saved|^I couldn't|expired/.test(t)), 'the save');
    assert.deepEqual(b.said.at(-1), ['Saved to your Documents, in Quorins.', 4.5]);
    assert.deepEqual(Buffer.concat(written.map(([, x]) => x)), Buffer.from(bytes));
    assert.deepEqual(written.map(([at]) => at), [0, 1048576]);
    const got = JSON.parse(b.ctx.store.get('gotFiles'))[0];
    assert.deepEqual([got.name, got.from, got.size], ['plan.pdf', friendLabel(b.ctx.friends.list, idA), bytes.length]);
  } finally {
    for (const p of made) p.ctx.friends.stop();
    await relay.stop();
  }
});

test('photos: veiled only when they are a friend\'s, not a sticker, blur is on and not yet tapped; a quote of a deleted message; delete for me', async () => {
  const at = Date.UTC(2026, 0, 5, 9, 0);
  const thumb = `data:image/jpeg;base64,${'A'.repeat(40)}`;
  const photo = (cid, mine, extra = {}) => ({ cid, peer: 'fa11', mine, text: '', at, state: 'read',
    att: { kind: 'photo', name: 'p.jpg', size: 5, type: 'image/jpeg', w: 4000, h: 1000, thumb, ...extra } });
  const recs = [
    photo('theirs01', false), photo('sticker1', false, { sticker: true, type: 'image/png' }), photo('mine0001', true),
    { cid: 'answer01', peer: 'fa11', mine: false, text: 'about that', at, re: { cid: 'gone0001', text: 'old', self: true } },
    photo('badthumb', false, { thumb: 'javascript:alert(1)', w: 0 }),
  ];
  const { ctx, m, said, asked, chat } = page({ initial: { 'quorins.palBlur': 'on' }, byPeer: { fa11: recs } });
  ctx.talkTo('friends');
  rowsOf(ctx)[0].click();
  const pic = (cid) => logOf(ctx).querySelector(`.msg[data-cid="${cid}"] .att-pic`);
  for (const [cid, veiled] of [['theirs01', true], ['sticker1', false], ['mine0001', false], ['badthumb', true]]) {
    assert.equal(pic(cid).classList.contains('veiled'), veiled, cid);
    assert.equal(pic(cid).getAttribute('aria-label'), veiled ? 'A photo. Tap to see it' : 'Open the photo', cid);
  }
  assert.equal(pic('theirs01').style.aspectRatio, '2');
  assert.equal(pic('badthumb').style.aspectRatio, '1');
  assert.equal(pic('theirs01').querySelector('.att-blur').src, thumb);
  assert.equal(pic('sticker1').querySelector('.att-blur'), null);
  assert.equal(pic('badthumb').querySelector('.att-blur'), null);
  pic('theirs01').click();
  assert.equal(pic('theirs01').classList.contains('veiled'), false);
  // Once loaded, the photo lies over its preview (the look sharpens it from there).
  await flush();
  m.files.set('theirs01', new Blob([Uint8Array.of(0xff, 0xd8, 0xff)], { type: 'image/jpeg' }));
  chat.messagesChanged('fa11');
  await flush();
  assert.deepEqual([...pic('theirs01').querySelectorAll('img')].map((i) => i.className), ['att-blur', 'att-full']);

  logOf(ctx).querySelector('.msg[data-cid="answer01"] .msg-re').click();
  assert.deepEqual(said.at(-1), ["That one isn't on this device any more.", 3]);

  logOf(ctx).querySelector('.msg[data-cid="answer01"] .msg-more').click();
  [...panelNode(ctx).querySelectorAll('.msg-menu .rx-acts button')].find((x) => x.textContent === 'Delete for me').click();
  assert.deepEqual([asked[0].text, asked[0].choices], ['Delete this message from this device? Your friend still has it.', ['Delete', 'Keep it']]);
  asked[0].resolve('Keep it');
  await flush();
  assert.deepEqual(m.forgot, []);
  logOf(ctx).querySelector('.msg[data-cid="answer01"] .msg-more').click();
  [...panelNode(ctx).querySelectorAll('.msg-menu .rx-acts button')].find((x) => x.textContent === 'Delete for me').click();
  asked[1].resolve('Delete');
  await flush();
  assert.deepEqual(m.forgot, ['answer01']);
});

test('touch: a swipe past 56 px starts a reply, 50 px does not; a held press opens the menu unless it moved; a face reacts', () => {
  const { ctx, m } = page({
    byPeer: { fa11: [{ cid: 'c1', peer: 'fa11', mine: false, text: 'swipe me', at: Date.UTC(2026, 0, 5, 9, 0) }] },
  });
  const reacted = [];
  m.react = (cid, k) => reacted.push([cid, k]);
  ctx.talkTo('friends');
  rowsOf(ctx)[0].click();
  const pointer = (node, type, x, y) => {
    const e = new ctx.fake.window.Event(type, { bubbles: true, cancelable: true });
    Object.assign(e, { pointerType: 'touch', clientX: x, clientY: y, pointerId: 1, button: 0 });
    node.dispatchEvent(e);
  };
  const msg = () => logOf(ctx).querySelector('.msg.bot');
  const bar = () => panelNode(ctx).querySelector('.re-bar');
  const menu = () => panelNode(ctx).querySelector('.msg-menu');
  for (const [dx, reply] of [[50, false], [60, true]]) {
    const node = msg();
    pointer(node, 'pointerdown', 100, 100);
    pointer(node, 'pointermove', 100 + dx / 2, 101);
    pointer(node, 'pointermove', 100 + dx, 102);
    assert.equal(node.classList.contains('will-reply'), reply, `${dx} px`);
    pointer(node, 'pointerup', 100 + dx, 102);
    assert.equal(bar().hidden, !reply, `${dx} px`);
    assert.equal(node.style.transform, '');
  }
  pointer(msg(), 'pointerdown', 100, 100);
  pointer(msg(), 'pointermove', 100, 110);
  ctx.fake.clock.advance(500);
  assert.equal(menu(), null);
  pointer(msg(), 'pointerup', 100, 110);
  pointer(msg(), 'pointerdown', 100, 100);
  ctx.fake.clock.advance(449);
  assert.equal(menu(), null);
  ctx.fake.clock.advance(1);
  assert.ok(menu());
  menu().querySelector('.rx-pick[aria-label="Wow"]').click();
  assert.deepEqual(reacted, [['c1', 'amazed']]);
  assert.equal(menu(), null);
});
