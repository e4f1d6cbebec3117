// The jobs view on a stand-in engine: conversations (in the real chat panel and the real pop-outs),
// the announcements, pictures, the job card, the ring and the "Your AI apps" group.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { flush, jobsPage, logTexts } from './support/jobs-view.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createAccount } from '../../web/js/account/account.js';
import { createChatPanel } from '../../web/js/chat/panel.js';
import { createPopOuts } from '../../web/js/chat/popouts.js';

const job = (over = {}) => ({ id: 'j1', type: 'job', app: 'claude', text: 'write a haiku about tea', status: 'working', by: 'your computer', at: 1, ...over });
const png = (name = 'fox.png') => new File([new Uint8Array([137, 80, 78, 71])], name, { type: 'image/png' });

function thread(p, app = 'claude') {
  const log = p.ctx.doc.createElement('div');
  p.jobs.renderThread(log, app, { markRead: true });
  return log;
}

test('a conversation shows its turns; outside text stays text; Stop, choices and Allow reach the engine', async () => {
  const p = jobsPage();
  await flush();
  p.eng.put(job({ answer: '' }));
  let log = thread(p);
  assert.deepEqual(logTexts(log), ['write a haiku about tea', 'Working…', 'Stop']);
  [...log.querySelectorAll('button')].find((b) => b.textContent === 'Stop').click();
  assert.deepEqual(p.eng.calls.at(-1), ['stop', 'j1']);

  p.eng.put(job({ status: 'done', answer: '<img src=x onerror=alert(1)>' }));
  log = thread(p);
  assert.equal(log.querySelectorAll('img').length, 0, 'an answer never becomes markup');
  assert.equal(log.querySelector('.msg.bot p').textContent, '<img src=x onerror=alert(1)>');
  assert.equal(log.querySelector('button.copyit').dataset.copy, '<img src=x onerror=alert(1)>');

  p.eng.put(job({ id: 'j2', app: 'chatgpt', text: 'fix the typo in main.py', status: 'waiting', question: 'ChatGPT would change files in /home/a. Allow it?', choices: ['Allow changes', 'Not this time'] }));
  log = thread(p, 'chatgpt');
  assert.deepEqual(logTexts(log), ['fix the typo in main.py', 'ChatGPT would change files in /home/a. Allow it?', 'Allow changes', 'Not this time']);
  [...log.querySelectorAll('button')].find((b) => b.textContent === 'Not this time').click();
  assert.deepEqual(p.eng.calls.at(-1), ['answer', 'j2', 'Not this time']);

  p.eng.put(job({ id: 'j3', status: 'done', answer: "I can't write files in a read-only sandbox.", blocked: true }));
  log = thread(p);
  const allow = [...log.querySelectorAll('button')].filter((b) => b.textContent === 'Allow changes');
  assert.equal(log.querySelectorAll('p')[log.querySelectorAll('p').length - 1].textContent, 'Claude can only read for now. Let it change files?');
  allow.at(-1).click();
  assert.deepEqual(p.eng.calls.at(-1), ['allowChange', 'claude', 'j3']);
});

test('after a restart: a working turn has stopped, a question ran out, a timeout names its app, an empty thread invites', async () => {
  const p = jobsPage();
  await flush();
  p.eng.stored('claude', { id: 'old1', text: 'summarise my notes', status: 'working' });
  p.eng.stored('claude', { id: 'old2', text: 'tidy my folder', status: 'waiting', question: 'Claude would change files in /x. Allow it?', choices: ['Allow changes'] });
  p.eng.stored('claude', { id: 'old3', text: 'plan my week', status: 'timeout' });
  assert.deepEqual(logTexts(thread(p)), [
    'summarise my notes', 'It stopped when Quorins closed.',
    'tidy my folder', 'That question ran out. Ask again if you still want it.',
    'plan my week', 'Claude ran out of time, after 30 minutes.',
  ]);
  assert.deepEqual(logTexts(thread(p, 'chatgpt')), ['Ask ChatGPT anything.']);
});

test('locked: the conversation shows only the unlock prompt, and announcements keep the answer to themselves', async () => {
  const p = jobsPage({ unlocked: false });
  await flush();
  p.eng.put(job({ status: 'done', answer: 'secret haiku' }));
  const log = thread(p);
  assert.deepEqual(logTexts(log), ['Unlock to see this chat.', 'Unlock']);
  await flush();
  assert.deepEqual(p.opened, ['claude'], 'without deliveries the chat opens at once');
  assert.deepEqual(p.events, [['app', 'Claude has something for you. Unlock to see it.', 'app:j1']], 'only "your" turns into "their"');
  log.querySelector('button').click();
  await flush();
  assert.ok(p.eng.unlocked());
  assert.match(logTexts(thread(p)).join('|'), /secret haiku/);
});

test('announcing: once per status, unread when not on screen, said over a card, questions at once, parcels first', async () => {
  const p = jobsPage();
  const bring = [];
  p.ctx.deliveries = { bring: (d) => bring.push(d) };
  await flush();
  p.eng.put(job({ status: 'done', answer: 'Steam rises.' }));
  p.eng.put(job({ status: 'done', answer: 'Steam rises.' }));
  assert.equal(bring.length, 1, 'the same status twice is announced once');
  assert.deepEqual([bring[0].kind, bring[0].evenInChat, bring[0].leaving], ['parcel', true, 'Claude has something. Be right back.']);
  assert.equal(p.jobs.isUnread('claude'), true);
  assert.deepEqual(p.feels, [['happy', 1.8]]);
  bring[0].run();
  assert.deepEqual(p.opened, ['claude']);
  // Reading the conversation marks it read.
  thread(p);
  assert.equal(p.jobs.isUnread('claude'), false);

  // A question opens at once; with a card open the bot says it instead.
  p.eng.put(job({ id: 'q1', app: 'chatgpt', status: 'waiting', question: 'Allow it?', choices: ['Allow changes', 'Not this time'] }));
  assert.deepEqual(p.opened, ['claude', 'chatgpt']);
  p.ctx.cards = { isOpen: () => true, kind: () => 'settings' };
  p.eng.put(job({ id: 'q2', app: 'claude', status: 'failed', answer: 'boom' }));
  bring.at(-1).run();
  assert.equal(p.said.at(-1), "Claude couldn't finish that.");
  // Refused and stopped are only said, and leave no unread mark.
  thread(p);
  p.eng.put(job({ id: 'r1', app: 'claude', status: 'refused', answer: 'Claude is still on your last message. Stop it or wait for it to finish.' }));
  assert.equal(p.said.at(-1), 'Claude is still on your last message. Stop it or wait for it to finish.');
  assert.equal(p.jobs.isUnread('claude'), false);
  assert.deepEqual(p.feels.at(-1), ['surprised', 1.4]);
});

test('the thinking pose and the ring follow working jobs; the ring opens the chat', async () => {
  const p = jobsPage();
  await flush();
  assert.equal(p.ctx.ui.querySelector('.job-ring'), null);
  p.eng.put(job());
  const ring = p.ctx.ui.querySelector('.job-ring');
  assert.equal(p.ctx.pet.thinking, true);
  assert.equal(ring.classList.contains('hide'), false);
  assert.equal(ring.getAttribute('aria-label'), 'Claude is working');
  p.ctx.botRect = { x: 300, y: 400, w: 100, h: 150 };
  p.jobs.placeRing();
  assert.deepEqual([ring.style.left, ring.style.top], ['390px', '410px']);
  // The pointer on the ring holds it while the bot's box moves; off it, the ring follows.
  p.ctx.pointer = { x: 392, y: 405 };
  p.ctx.botRect = { x: 330, y: 400, w: 100, h: 150 };
  p.jobs.placeRing();
  assert.deepEqual([ring.style.left, ring.style.top], ['390px', '410px']);
  p.ctx.pointer = { x: 0, y: 0 };
  p.jobs.placeRing();
  assert.deepEqual([ring.style.left, ring.style.top], ['420px', '410px']);
  ring.click();
  assert.deepEqual(p.opened, ['claude']);
  p.ctx.pet.hidden = true;
  p.jobs.placeRing();
  assert.ok(ring.classList.contains('hide'), 'no clickable ring while the bot is away');
  p.ctx.pet.hidden = false;
  p.eng.put(job({ status: 'stopped' }));
  assert.equal(p.ctx.pet.thinking, false);
  assert.ok(ring.classList.contains('hide'));
});

test('pictures: read once, shown with their actions, a deleted one says so, and the signature moves when they arrive', async () => {
  const p = jobsPage({ pictures: { '/w/fox.png': png() } });
  await flush();
  let kept = [];
  p.ctx.room = { addPhoto: async (b) => kept.push(b) };
  const saved = [];
  p.ctx.saveBlob = async (blob, name) => { saved.push(name); };
  p.ctx.win.URL.createObjectURL ??= () => 'blob:x';
  p.ctx.win.URL.revokeObjectURL ??= () => {};
  p.jobs.markUp = () => {};
  p.eng.stored('chatgpt', { id: 'd1', text: 'draw a fox', status: 'done', pictures: ['/w/fox.png', '/w/gone.png'] });
  const before = JSON.stringify(p.jobs.threadSignature('chatgpt'));
  thread(p, 'chatgpt');
  await flush();
  assert.notEqual(JSON.stringify(p.jobs.threadSignature('chatgpt')), before, 'a pop-out draws the pictures once read');
  const log = thread(p, 'chatgpt');
  assert.equal(log.querySelectorAll('img.made').length, 1);
  assert.equal(log.querySelector('img.made').alt, 'draw a fox');
  assert.equal(log.querySelector('img.made').dataset.path, '/w/fox.png');
  assert.deepEqual(logTexts(log), ['draw a fox', 'Put it in my room', 'Save', "I can't find that picture any more."]);
  const put = [...log.querySelectorAll('button')].find((b) => b.textContent === 'Put it in my room');
  put.click();
  await flush();
  assert.equal(put.disabled, true);
  assert.equal(kept.length, 1);
  assert.deepEqual(p.eng.calls.find((c) => c[0] === 'markUp'), ['markUp', 'chatgpt', 'd1']);
  [...log.querySelectorAll('button')].find((b) => b.textContent === 'Save').click();
  await flush();
  assert.deepEqual(saved, ['Quorins fox.png']);
  assert.equal(p.said.at(-1), 'Saved in Pictures/Quorins.');
  p.ctx.saveBlob = async () => { throw new Error('disk full'); };
  [...log.querySelectorAll('button')].find((b) => b.textContent === 'Save').click();
  await flush();
  assert.equal(p.said.at(-1), "I couldn't save that.");
  // Once up, the turn offers only Save.
  assert.deepEqual(logTexts(thread(p, 'chatgpt')).filter((t) => t === 'Put it in my room'), []);
});

test('a finished picture job comes into the room while unlocked; full albums are said once', async () => {
  const p = jobsPage({ pictures: { '/a.png': png(), '/b.png': png() } });
  await flush();
  const keeps = [];
  p.ctx.room = { keepSent: async (b, o) => { keeps.push(o); return keeps.length === 1; } };
  p.eng.put(job({ id: 'pic', app: 'chatgpt', status: 'done', pictures: ['/a.png', '/missing.png', '/b.png'] }));
  await flush();
  assert.deepEqual(p.eng.calls.find((c) => c[0] === 'markUp'), ['markUp', 'chatgpt', 'pic']);
  assert.deepEqual(keeps, [{ from: 'ChatGPT', why: 'made' }, { from: 'ChatGPT', why: 'made' }]);
  assert.deepEqual(p.said, ["My albums are full, so it's in our chat with ChatGPT."]);
  assert.deepEqual(p.opened, [], 'the pictures are the announcement');
  const none = jobsPage();
  await flush();
  none.eng.put(job({ id: 'pic2', app: 'chatgpt', status: 'done', pictures: ['/missing.png'] }));
  await flush();
  assert.deepEqual(none.said, ["ChatGPT made a picture, but I can't find it."]);
});

test('typed lines, new chats and talking to an app', async () => {
  const p = jobsPage();
  await flush();
  await p.jobs.ask('chatgpt', `  fix the typo in main.py${' '.repeat(3)}`);
  await p.jobs.ask('claude', 'x'.repeat(5000));
  await p.jobs.ask('claude', '   ');
  const requests = p.eng.calls.filter((c) => c[0] === 'request');
  assert.deepEqual(requests[0], ['request', 'chatgpt', 'fix the typo in main.py', true]);
  assert.equal(requests[1][2].length, 4000);
  assert.equal(requests.length, 2);
  p.eng.put(job());
  assert.equal(p.jobs.newChat('claude'), false, 'not while it works');
  p.eng.put(job({ status: 'done', answer: 'ok' }));
  assert.equal(p.jobs.newChat('claude'), true);
  assert.deepEqual(logTexts(thread(p)), ['Ask Claude anything.']);

  assert.equal(await p.jobs.talk('claude'), true);
  assert.deepEqual(p.opened.at(-1), 'claude');
  assert.equal(await p.jobs.talk(), true);
  assert.deepEqual(p.opened.at(-1), 'chatgpt');
  assert.equal(await p.jobs.talk('gemini'), false);
  assert.equal(p.said.at(-1), "Gemini isn't set up on your computer for me yet.");
  const bare = jobsPage({ answers: { job_apps: [] } });
  await flush();
  assert.equal(await bare.jobs.talk(), false);
  assert.equal(bare.said.at(-1), "I can't find ChatGPT or Claude on this computer.");
  // Helpers off: no tabs.
  bare.ctx.store.set('agents', 'off');
  assert.deepEqual(bare.jobs.apps(), []);
});

test('the engine\'s other callbacks: handed off, asking about a phone, pictures to a phone, tell and ask items', async () => {
  const p = jobsPage();
  await flush();
  p.eng.view.handedOff('claude');
  assert.equal(p.said.at(-1), 'I passed that to Claude.');
  p.ctx.chat = { isOpen: () => true, tab: 'claude', node: null, drawTabs() {} };
  p.eng.view.handedOff('claude');
  assert.equal(p.said.length, 1, 'nothing when its conversation is on screen');

  p.asks.answer = 'Yes';
  assert.equal(await p.eng.view.askPhone('Pixel'), true);
  assert.deepEqual(p.asks[0], ['Pixel wants to use your AI apps on this computer, like ChatGPT and Claude. Let it?', ['Yes', 'No'], 60]);
  p.asks.answer = null;
  let heard;
  assert.equal(await p.eng.view.askPhone('Pixel', (r) => { heard = r; }), null);
  assert.equal(heard, null);

  const tries = [];
  p.ctx.fileAccess.sendPath = async (path, dev) => { tries.push([path, dev]); if (dev === 'Tablet') return 'ok'; throw new Error('no'); };
  p.ctx.fileAccess.devices = async () => [{ name: 'Pixel' }, { name: 'Tablet' }];
  await p.eng.view.sendPictures(['/a.png'], 'Pixel');
  assert.deepEqual(tries, [['/a.png', 'Pixel'], ['/a.png', 'Pixel'], ['/a.png', 'Tablet']]);
  p.ctx.fileAccess.devices = async () => [];
  await p.eng.view.sendPictures(['/a.png', 7], 'Pixel');
  assert.equal(p.said.at(-1), "The picture is on your computer. I couldn't reach your phone with it.");

  p.eng.put({ id: 't1', type: 'tell', app: 'Claude Code', text: 'Build passed', status: 'told' });
  assert.equal(p.said.at(-1), 'Claude Code: Build passed');
  p.eng.put({ id: 'a1', type: 'ask', app: 'Claude Code', question: 'Deploy?', choices: ['Yes', 'No'], status: 'answered', answeredBy: 'Pixel' });
  assert.equal(p.said.at(-1), 'Answered on Pixel.');
});

test('the job card: working, ended with its answer as typed, a waiting question, locked', async () => {
  const p = jobsPage();
  createCards(p.ctx);
  await flush();
  const card = () => p.ctx.cards.node;
  const texts = () => [...card().querySelectorAll('h3, p, .answer, button:not(.close)')].map((n) => n.textContent);
  const item = p.eng.put(job({ by: 'your phone', write: false }));
  p.jobs.openItem(item);
  assert.deepEqual(texts(), ['Claude is working', 'write a haiku about tea', 'From your phone, can read, not change.', 'Stop']);
  p.eng.put(job({ status: 'done', answer: 'line one\n  line two' }));
  assert.deepEqual(texts(), ['Claude finished', 'write a haiku about tea', 'line one\n  line two', 'Copy'], 'the open card follows its item');
  p.eng.put(job({ status: 'timeout' }));
  assert.deepEqual(texts().slice(0, 2), ['Claude ran out of time, after 30 minutes.', 'write a haiku about tea']);
  const ask = p.eng.put(job({ id: 'w', app: 'chatgpt', text: 'rename my files', status: 'waiting', question: 'ChatGPT would change files in Work. Allow it?', choices: ['Allow changes', 'Not this time'] }));
  p.jobs.openItem(ask);
  assert.deepEqual(texts(), ['ChatGPT wants to change files', 'ChatGPT would change files in Work. Allow it?', 'rename my files', 'Allow changes', 'Not this time']);
  [...card().querySelectorAll('button')].find((b) => b.textContent === 'Allow changes').click();
  assert.deepEqual(p.eng.calls.at(-1), ['answer', 'w', 'Allow changes']);
  p.eng.state.until = 0;
  p.jobs.openItem(p.eng.put(job({ id: 'k', status: 'working' })));
  assert.deepEqual(texts(), ['Claude is working', 'Unlock to see it.', 'Unlock', 'Stop']);
  // An agent's question answered on a phone closes its card.
  p.eng.state.until = Infinity;
  const q = p.eng.put({ id: 'aq', type: 'ask', app: 'Codex', question: 'Ship?', choices: ['Yes'], status: 'waiting' });
  p.jobs.openItem(q);
  assert.deepEqual(texts(), ['Codex', 'Ship?', 'Yes']);
  p.eng.put({ id: 'aq', status: 'answered', answeredBy: 'Pixel' });
  assert.equal(card(), null);
});

test('reopen: the current item, else the newest that is not a tell or own', async () => {
  const p = jobsPage();
  createCards(p.ctx);
  await flush();
  assert.equal(p.jobs.reopen(), false);
  p.eng.put(job({ status: 'done', at: 5 }));
  p.eng.put({ id: 'ask', type: 'ask', app: 'Codex', question: 'Q', choices: ['Yes'], status: 'expired', at: 9 });
  p.eng.put({ id: 'own', type: 'ask', own: true, app: 'Codex', question: 'Q', status: 'expired', at: 10 });
  p.eng.put({ id: 'tell', type: 'tell', app: 'Codex', text: 'x', status: 'told', at: 11 });
  p.jobs.reopen();
  assert.equal(p.ctx.cards.kind(), 'jobs', 'the newest is an ask item: its card');
  p.eng.put(job({ id: 'run', app: 'chatgpt', status: 'working', at: 1 }));
  p.jobs.reopen();
  assert.equal(p.opened.at(-1), 'chatgpt', 'a working job is current: its chat');
});

test('an app tab in the real chat panel: its log, hint, line length and New chat; leaving gives the panel back', async () => {
  const p = jobsPage();
  const { ctx } = p;
  ctx.onDesktop = true;
  ctx.viewWidth = 1600;
  ctx.viewHeight = 900;
  ctx.bot = { name: 'Dez' };
  ctx.brain = {};
  createCards(ctx);
  createMenus(ctx);
  ctx.showConversation = (conv, panel) => ctx.jobs.showThread(conv, panel);
  ctx.leaveConversation = (conv, panel) => ctx.jobs.leaveThread(conv, panel);
  ctx.talkTo = (conv, text) => (text == null ? ctx.showChatTab(conv) : ctx.jobs.ask(conv, text));
  createChatPanel(ctx);
  await flush();
  p.eng.put(job());
  ctx.chat.open();
  ctx.chat.showTab('claude');
  await flush();
  const node = ctx.chat.node;
  const box = node.querySelector('textarea');
  assert.ok(node.classList.contains('agent'));
  assert.equal(box.placeholder, 'Message Claude');
  assert.equal(box.maxLength, 4000);
  assert.equal(node.querySelector('.who-name').textContent, 'Claude');
  assert.deepEqual(logTexts(node.querySelector('.app-log')), ['write a haiku about tea', 'Working…', 'Stop']);
  assert.equal(node.querySelector('.app-new').disabled, true, 'no new chat while it works');
  // The result redraws the open tab, and being on screen it is not marked unread.
  p.eng.put(job({ status: 'done', answer: 'Leaves unfurl.' }));
  assert.match(logTexts(node.querySelector('.app-log')).join('|'), /Leaves unfurl\./);
  assert.equal(p.jobs.isUnread('claude'), false);
  assert.equal(node.querySelector('.app-new').disabled, false);
  // A typed line goes to the engine with its write wish.
  box.value = 'can you fix main.py';
  node.dispatchEvent(new ctx.fake.window.Event('submit', { cancelable: true }));
  await flush();
  assert.deepEqual(p.eng.calls.filter((c) => c[0] === 'request').at(-1), ['request', 'claude', 'can you fix main.py', true]);
  node.querySelector('.app-new').click();
  assert.deepEqual(p.eng.calls.at(-1), ['newChat', 'claude']);
  ctx.chat.showTab(null);
  assert.equal(node.classList.contains('agent'), false);
  assert.equal(node.querySelector('.app-log').hidden, true);
  assert.equal(node.querySelector('.who-name').textContent, 'Dez');
  assert.equal(box.maxLength, 160);
});

test('a pop-out column of an app: drawn by the view, its buttons act through the feed', async () => {
  const p = jobsPage();
  const { ctx } = p;
  ctx.onDesktop = true;
  ctx.bot = { name: 'Dez' };
  ctx.chat = { isOpen: () => false, tab: null, node: null, showTab() {}, close() {}, drawTabs() {}, open() {} };
  const pops = createPopOuts(ctx);
  await flush();
  p.eng.put(job());
  await pops.popOutChat('claude');
  const label = 'chat-main-1';
  pops.onPopAct(JSON.stringify({ label, op: 'ready' }));
  await flush();
  const feeds = () => ctx.fake.events.filter((e) => e[0] === label && e[1] === 'pop-feed').map((e) => JSON.parse(e[2]));
  const col = feeds().at(-1).cols[0];
  assert.equal(col.busy, true);
  assert.match(col.html, /Working…/);
  assert.equal(p.jobs.shown('claude'), true, 'a seen pop-out shows it');
  const k = Number(/data-k="(\d+)"[^>]*>Stop</.exec(col.html)[1]);
  pops.onPopAct(JSON.stringify({ label, op: 'click', col: col.id, k, sig: col.sig }));
  assert.deepEqual(p.eng.calls.at(-1), ['stop', 'j1']);
  pops.onPopAct(JSON.stringify({ label, op: 'send', col: col.id, text: 'and a second one' }));
  await flush();
  assert.deepEqual(p.eng.calls.filter((c) => c[0] === 'request').at(-1), ['request', 'claude', 'and a second one', false]);
});

test('the "Your AI apps" group in the Account card', async () => {
  const p = jobsPage({ answers: { job_pick_folder: null } });
  const { ctx } = p;
  ctx.onDesktop = true;
  createCards(ctx);
  createMenus(ctx);
  createAccount(ctx);
  // The group joins a card made after the jobs, as the start builds them.
  ctx.account.provideSection('apps', (box) => ctx.jobs.panel(box));
  p.eng.state.until = 0;
  p.eng.state.phones = [{ pub: 'k1', name: 'Pixel' }];
  ctx.openAccount();
  await flush();
  const card = () => ctx.cards.node;
  const row = () => card().querySelector('.airow');
  assert.equal(row().querySelector('b').textContent, 'Your AI apps');
  assert.equal(row().querySelector('small').textContent, 'ChatGPT, Claude', 'the names the computer found');
  assert.equal(row().querySelector('.aichip').textContent, 'Locked');
  row().click();
  const labels = () => [...card().querySelectorAll('.aimore .ailabel, .aimore button, .aiflow small')].map((n) => n.textContent);
  assert.deepEqual(labels(), [
    'You ask', 'Your computer', 'Your AI app does it', 'Ask an AI app', 'Locked', 'Unlock', 'Stay unlocked', '1 hr', '8 hr', '24 hr',
    'From my phone', 'On', 'Off', 'Pixel', 'Remove', 'Works in Documents', 'Change',
  ]);
  assert.equal(card().querySelector('.aiseg button.on').textContent, '8 hr');
  const press = (text) => [...card().querySelectorAll('.aimore button')].find((b) => b.textContent === text).click();
  press('Unlock');
  await flush();
  assert.match(labels()[4], /^Unlocked until /);
  assert.ok(row().querySelector('.aichip').classList.contains('on'));
  press('24 hr');
  assert.deepEqual(p.eng.calls.filter((c) => c[0] === 'setHours'), [['setHours', 24]]);
  press('Remove');
  assert.deepEqual(p.eng.calls.at(-1), ['removePhone', 'k1']);
  assert.equal(labels().includes('Pixel'), false);
  // Cancelling the folder picker changes nothing; a picked folder names its last part.
  press('Change');
  await flush();
  assert.equal(ctx.store.get('jobFolder'), null);
  ctx.fake.invoke.answers.job_pick_folder = '/home/ann/Projects';
  press('Change');
  await flush();
  assert.equal(ctx.store.get('jobFolder'), '/home/ann/Projects');
  assert.ok(labels().includes('Works in Projects'));
  press('Off');
  assert.deepEqual(p.eng.calls.at(-1), ['setPhonesOn', false]);
  press('Lock now');
  assert.equal(row().querySelector('.aichip').textContent, 'Locked');
  // A changed item redraws the open card, which keeps the group open.
  p.eng.put(job());
  assert.ok(card().querySelector('.aimore'));
});

test('with the real engine: the haiku line goes to Claude, and its answer comes back into Claude\'s chat', async () => {
  const { makeCtx } = await import('./support/fakes.mjs');
  const { createJobs } = await import('../../web/js/jobs/view.js');
  const { createJobEngine } = await import('../../web/js/jobs/engine.js');
  const ctx = makeCtx({ answers: { job_apps: [{ id: 'chatgpt', name: 'ChatGPT' }, { id: 'claude', name: 'Claude' }], job_check: true, job_home_folder: '/home/ann/Documents' } });
  const said = [];
  const opened = [];
  ctx.bot = { name: 'Dez' };
  ctx.botSay = (text) => { said.push(text); return text; };
  ctx.talkTo = (app) => opened.push(app);
  ctx.pet = { thinking: false, feel() {}, poke() {} };
  const jobs = createJobs(ctx, { engine: createJobEngine });
  await flush();
  assert.equal(ctx.jobs, jobs);
  assert.deepEqual(jobs.apps(), [{ id: 'chatgpt', name: 'ChatGPT' }, { id: 'claude', name: 'Claude' }]);
  assert.equal(await jobs.hear('hey Dez, ask claude to write a haiku about tea'), true);
  await flush();
  assert.deepEqual(said, ['I passed that to Claude.']);
  const [start] = ctx.fake.invoke.named('job_start');
  assert.deepEqual([start.tool, start.prompt, start.write, start.fresh], ['claude', 'write a haiku about tea', false, true]);
  const log = ctx.doc.createElement('div');
  jobs.renderThread(log, 'claude');
  assert.deepEqual(logTexts(log), ['write a haiku about tea', 'Working…', 'Stop']);
  assert.equal(ctx.pet.thinking, true);
  assert.equal(jobs.busyWith('claude'), true);
  jobs.jobDone({ id: start.id, status: 'done', text: 'Steam curls from the cup', pictures: [], session: start.session });
  await flush();
  jobs.renderThread(log, 'claude', { markRead: true });
  assert.deepEqual(logTexts(log), ['write a haiku about tea', 'Steam curls from the cup', 'Copy']);
  assert.deepEqual(opened, ['claude'], 'the answer opens Claude\'s chat');
  assert.equal(ctx.pet.thinking, false);
  assert.equal(jobs.isUnread('claude'), false);
});
