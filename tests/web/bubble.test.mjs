// The speech bubble: how long a line shows, paging back through the bot's lines, the copy button,
// and bot lines shown as text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { createBubble, fitBubble, setBubble } from '../../web/js/ui/bubble.js';
import { createLogs } from '../../web/js/ui/logs.js';

function setup(opts) {
  const ctx = makeCtx(opts);
  createBubble(ctx);
  createLogs(ctx);
  const node = ctx.bubble.node;
  const q = (s) => node.querySelector(s);
  const view = () => ({
    text: q('.t').textContent,
    classes: ['hide', 'nav-on', 'past', 'has-back', 'has-next'].filter((c) => node.classList.contains(c)),
    at: q('.at').textContent,
    title: q('.back').title,
    back: !q('.back').hidden,
    next: !q('.next').hidden,
    index: ctx.bubbleIndex,
  });
  const click = (s) => q(s).dispatchEvent(new ctx.fake.window.Event('click'));
  return { ctx, node, q, view, click };
}
const flush = () => new Promise((r) => setImmediate(r));

test('the main bubble is the first child of the overlay, hidden, with its navigation', () => {
  const ctx = makeCtx();
  ctx.ui.append(ctx.doc.createElement('div'));
  createBubble(ctx);
  const node = ctx.bubble.node;
  const q = (s) => node.querySelector(s);
  assert.equal(ctx.ui.firstChild, node, 'under everything opened later');
  assert.deepEqual([...node.classList], ['bubble', 'hide']);
  assert.equal(node.firstChild.className, 't');
  assert.deepEqual([...q('.nav').children].map((c) => `${c.tagName.toLowerCase()}.${c.className}:${c.getAttribute('aria-label') ?? ''}`),
    ['button.back:Back', 'small.at:', 'button.next:Forward', 'button.copy:Copy']);
  for (const b of node.querySelectorAll('button')) {
    assert.equal(b.type, 'button');
    const svg = b.firstChild;
    assert.deepEqual([svg.getAttribute('viewBox'), svg.getAttribute('aria-hidden')], ['0 0 24 24', 'true']);
  }
  const friend = ctx.makeBubble();
  assert.equal(ctx.ui.lastChild, friend.node);
  assert.equal(friend.node.querySelector('.nav'), null);
  assert.equal(friend.t, 0);
});

test('a line shows for its seconds or longer when long; text counts code points', () => {
  const { ctx } = setup();
  const cases = [
    ['', 3, 3], ['x'.repeat(2000), 3, 132], ['x'.repeat(100), 3, 8.5], ['hi', 10, 10],
    ['🙂'.repeat(100), 3, 8.5], [null, 3, 3],
  ];
  for (const [text, secs, want] of cases) {
    ctx.bubble.node.classList.add('hide', 'nav-on', 'past');
    setBubble(ctx.bubble, text, secs);
    assert.ok(Math.abs(ctx.bubble.t - want) < 1e-9, `${String(text).slice(0, 8)}… ${secs} s: ${ctx.bubble.t}`);
    assert.deepEqual([...ctx.bubble.node.classList], ['bubble']);
  }
});

test('bot lines reach the bubble and the log as text, never markup', () => {
  const { ctx, node } = setup();
  const line = '<img src=x onerror="alert(1)"><b>hi</b> &amp;';
  ctx.say(line);
  assert.equal(node.firstChild.textContent, line);
  assert.equal(node.querySelector('img, b'), null);
  assert.equal(ctx.talkLog.at(-1).text, line);
  ctx.fake.clock.advance(1500);
  assert.equal(JSON.parse(ctx.store.get('said'))[0].text, line);
});

test('paging back and forth through five bot lines', () => {
  const { ctx, view, click } = setup();
  for (let i = 1; i <= 5; i++) {
    ctx.say(`line ${i}`);
    ctx.noteTalk('me', `answer ${i}`);
  }
  assert.deepEqual(view(), { text: 'line 5', classes: ['nav-on', 'has-back'], at: '', title: 'Back', back: true, next: false, index: -1 });

  ctx.bubble.t = 0;
  ctx.bubble.node.classList.add('hide');
  click('.back');
  assert.deepEqual(view(), { text: 'line 4', classes: ['nav-on', 'past', 'has-back', 'has-next'], at: '4 of 5',
    title: 'Back (4 of 5)', back: true, next: true, index: 3 });
  assert.equal(ctx.bubble.t, 12, 'a paged line stays at least 12 s');

  for (let i = 0; i < 5; i++) click('.back');
  assert.deepEqual(view(), { text: 'line 1', classes: ['nav-on', 'past', 'has-next'], at: '1 of 5',
    title: 'Back (1 of 5)', back: false, next: true, index: 0 });

  for (let i = 0; i < 4; i++) click('.next');
  assert.deepEqual(view(), { text: 'line 5', classes: ['nav-on', 'has-back'], at: '', title: 'Back', back: true, next: false, index: -1 });

  ctx.stepBubble(-2);
  ctx.say('a new line');
  assert.deepEqual(view(), { text: 'a new line', classes: ['nav-on', 'has-back'], at: '', title: 'Back', back: true, next: false, index: -1 });

  const long = 'w'.repeat(300);
  ctx.bubble.t = 30;
  ctx.say(long);
  ctx.stepBubble(-1);
  ctx.stepBubble(1);
  assert.equal(ctx.bubble.t, 6 + 0.065 * 300, 'the longer of its time and the paged time');
});

test('navigation shows for more than one bot line or a line over 60 characters', () => {
  const cases = [
    [['x'.repeat(60)], false], [['x'.repeat(61)], true], [['🙂'.repeat(60)], false], [['a', 'b'], true], [['a'], false],
  ];
  for (const [lines, want] of cases) {
    const { ctx, view } = setup();
    for (const l of lines) ctx.say(l);
    assert.equal(view().classes.includes('nav-on'), want, `${lines.length} × ${lines[0].length}`);
    assert.equal(view().back, lines.length > 1);
  }
  const { ctx, view } = setup();
  ctx.stepBubble(-1);
  ctx.stepBubble(1);
  assert.deepEqual(view().classes, ['hide'], 'no bot lines: paging does nothing');
  assert.equal(ctx.bubble.t, 0);
});

test('copy uses the page service when there is one, else the clipboard; "done" shows 1.4 s', async () => {
  const got = [];
  const a = setup();
  a.ctx.copyText = (text, button) => { got.push([text, button.className]); return Promise.reject(new Error('no')); };
  a.ctx.say('copy me');
  a.click('.copy');
  await flush();
  assert.deepEqual(got, [['copy me', 'copy']]);

  const { ctx, q, click } = setup();
  const clip = [];
  let refuse = false;
  // linkedom's window answers its own navigator: give the page one with a clipboard.
  ctx.win = { navigator: { clipboard: { writeText: async (t) => { if (refuse) throw new Error('denied'); clip.push(t); } } } };
  ctx.doc.execCommand = (cmd) => { clip.push(`${cmd}:${ctx.doc.querySelector('textarea').value}`); return true; };
  ctx.say('first 🙂');
  click('.copy');
  await flush();
  assert.deepEqual(clip, ['first 🙂']);
  assert.ok(q('.copy').classList.contains('done'));
  ctx.fake.clock.advance(1399);
  assert.ok(q('.copy').classList.contains('done'));
  ctx.fake.clock.advance(1);
  assert.ok(!q('.copy').classList.contains('done'));

  refuse = true;
  ctx.stepBubble(-1);
  click('.copy');
  await flush();
  assert.deepEqual(clip, ['first 🙂', 'copy:first 🙂']);
  assert.equal(ctx.doc.querySelector('textarea'), null, 'the helper field is gone again');
  assert.ok(q('.copy').classList.contains('done'));
});

test('a press on the navigation does not reach the page', () => {
  const { ctx, q } = setup();
  const seen = [];
  ctx.fake.window.addEventListener('pointerdown', () => seen.push('window'));
  ctx.ui.addEventListener('pointerdown', () => seen.push('ui'));
  q('.back').dispatchEvent(new ctx.fake.window.Event('pointerdown', { bubbles: true }));
  assert.deepEqual(seen, []);
  ctx.bubble.node.firstChild.dispatchEvent(new ctx.fake.window.Event('pointerdown', { bubbles: true }));
  assert.deepEqual(seen, ['ui', 'window']);
});

test('a long line never scrolls: wider past 60 % of the window, cut to the lines that fit past the window', () => {
  // A bubble whose height follows its text: `chars` characters, 40 to a 19.5 px line at the
  // normal width and 75 when wide, with 18 px of padding. The window is 540 px tall (scale 2).
  const VIEW = 540;
  const sized = (chars) => {
    const { node } = setup();
    const t = node.firstChild;
    const lines = () => {
      const all = Math.ceil(chars / (node.classList.contains('wide') ? 75 : 40));
      return node.classList.contains('clamp') ? Math.min(all, Number(node.style.getPropertyValue('--lines'))) : all;
    };
    Object.defineProperty(t, 'offsetHeight', { get: () => lines() * 19.5 });
    Object.defineProperty(node, 'offsetHeight', { get: () => lines() * 19.5 + 18 });
    return node;
  };
  // [characters, wide, lines it is cut to (none: all)]
  const cases = [
    [330, false, ''], // the cloud offer: 9 lines, 193 px
    [700, true, ''], // 18 lines (369 px) at 300 px; 10 lines when wide
    [2000, true, '22'], // 27 lines even when wide: the 442 px that fit of 540 less 80
  ];
  for (const [chars, wide, lines] of cases) {
    const node = sized(chars);
    node.classList.add('clamp', 'wide'); // left from an earlier line
    fitBubble(node, VIEW);
    assert.deepEqual([node.classList.contains('wide'), node.classList.contains('clamp'), node.style.getPropertyValue('--lines')],
      [wide, !!lines, lines], String(chars));
    assert.ok(node.offsetHeight <= VIEW - 80 + 18, String(chars));
  }
});
