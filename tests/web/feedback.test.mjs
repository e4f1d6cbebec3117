// The feedback card against the fake maker's site: what sends, the screen it came from, the thanks
// with the reference, and a failure that keeps the text.
import { test, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud } from '../fakes/cloud.mjs';
import { accountPage, until } from './support/account.mjs';
import { feedbackAsk, THANKS_MS, OFFLINE } from '../../web/js/account/feedback.js';

const site = await startCloud();
after(() => site.close());
beforeEach(() => site.reset());

test('which chat lines ask to give feedback', () => {
  const cases = [
    ['feedback', true], ['  Send feedback: the bubble is slow', true], ["I've got some feedback", true],
    ['I have feedback', true], ['can I report a bug?', true], ['I want to report an issue', true],
    ['i found a bug in the room', true], ['LEAVE FEEDBACK', true],
    ['your feedbacks are great', false], ['what is feedback?', false], ['a bug bit me', false], ['report the weather', false],
  ];
  for (const [line, want] of cases) assert.equal(feedbackAsk(line), want, line);
});

const sent = () => site.state.feedback;

test('the card: pre-filled text, the screen word of the card open before, and the chat panel closed', async () => {
  const p = accountPage(site);
  const closed = [];
  p.ctx.chat = { close: (force) => closed.push(force) };
  const cases = [
    { before: () => p.ctx.cards.openCard('brain'), text: 'the brain card is confusing', screen: 'brain' },
    { before: () => p.ctx.cards.closeCard(), text: '', screen: '' },
    { before: () => p.ctx.openAccount(), text: ' hi ', screen: 'account' },
  ];
  for (const { before, text, screen } of cases) {
    before();
    p.ctx.openFeedback(text);
    const area = p.card().querySelector('textarea');
    assert.deepEqual([p.ctx.cards.kind(), area.value, area.maxLength, area.rows, area.placeholder], ['feedback', text, 5000, 4, 'Type here…']);
    area.value = area.value || 'typed here';
    p.button('Send').click();
    await until(() => sent().length && sent().at(-1).message === area.value.trim(), 'the feedback');
    assert.equal(sent().at(-1).screen, screen, JSON.stringify(text));
  }
  assert.deepEqual(closed, [true, true, true]);
  // The Settings tile opens it through the menus.
  p.ctx.menus.openCard('feedback');
  assert.equal(p.ctx.cards.kind(), 'feedback');
});

test('one character does not send; two do, and the thanks carry the reference in bold', async () => {
  const p = accountPage(site);
  p.ctx.openFeedback(' x ');
  const area = p.card().querySelector('textarea');
  let focused = 0;
  area.focus = () => { focused++; };
  p.button('Send').click();
  assert.deepEqual([sent(), focused, p.button('Send').disabled], [[], 1, false]);

  area.value = 'ok <b>really</b>';
  const send = p.button('Send');
  send.click();
  assert.deepEqual([send.textContent, send.disabled], ['Sending…', true]);
  await until(() => p.card().querySelector('h3').textContent === 'Thank you!', 'the thanks');
  assert.equal(p.card().querySelector('p').textContent, 'It went straight to the team. Your reference is FB-1.');
  assert.equal(p.card().querySelector('p b').textContent, 'FB-1');
  assert.equal(sent()[0].message, 'ok <b>really</b>');
  assert.deepEqual(p.acts, ['happy']);
  p.advance(THANKS_MS - 1);
  assert.equal(p.ctx.cards.kind(), 'feedback');
  p.advance(1);
  assert.equal(p.ctx.cards.isOpen(), false);

  // An answer without a reference, and a card replaced meanwhile stays as it is.
  site.fail('/feedback', { status: 200, body: {}, times: 1 });
  p.ctx.openFeedback('no ref please');
  p.button('Send').click();
  await until(() => p.card().querySelector('h3').textContent === 'Thank you!');
  assert.equal(p.card().querySelector('p').textContent, 'It went straight to the team.');
  p.ctx.openAccount();
  p.advance(THANKS_MS);
  assert.equal(p.ctx.cards.kind(), 'account', 'the timer closes only its own card');
});

test('a failure keeps the text and gives the button back, saying why (or that the computer is offline)', async () => {
  const p = accountPage(site);
  // linkedom makes a fresh navigator at each read: this page's says whether it is online.
  let online = true;
  const win = p.ctx.win;
  p.ctx.win = new Proxy(win, { get: (t, k) => (k === 'navigator' ? { onLine: online } : Reflect.get(t, k)) });
  const cases = [
    { fail: { status: 500, body: { error: '<i>Too many</i> today.' } }, online: true, line: '<i>Too many</i> today.' },
    { fail: { status: 502, body: 'gateway' }, online: true, line: "Couldn't send it. Try again." },
    { fail: { status: 500, body: {} }, online: false, line: OFFLINE },
  ];
  for (const { fail, online: on, line } of cases) {
    online = on;
    site.fail('/feedback', { ...fail, times: 1 });
    p.said.length = 0;
    p.ctx.openFeedback('the ring menu hides behind the dock');
    const send = p.button('Send');
    send.click();
    await until(() => p.said.length, 'the bot line');
    assert.deepEqual(p.said, [[line, 4]]);
    assert.deepEqual([send.textContent, send.disabled, p.card().querySelector('textarea').value, p.card().querySelector('h3').textContent],
      ['Send', false, 'the ring menu hides behind the dock', 'Tell us what you think']);
  }
  assert.deepEqual(sent(), []);
});
