import { test } from 'node:test';
import assert from 'node:assert/strict';
import { local, routinesPage } from './support/routines.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { createReminders } from '../../web/js/desk/reminders.js';
import { createRoutinesCard, makerRoutine } from '../../web/js/routines/card.js';

function cardPage(opts = {}) {
  const p = routinesPage({ answer: () => 'Yes', ...opts });
  const { ctx } = p;
  ctx.viewWidth = 1600;
  ctx.viewHeight = 900;
  ctx.locale = 'en-US';
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  ctx.chat = { close() {}, open() {} };
  createReminders(ctx);
  createRoutinesCard(ctx);
  const click = (node) => node.dispatchEvent(new ctx.fake.window.Event('click', { bubbles: true }));
  const card = () => ctx.cards.node;
  const buttons = (label) => [...card().querySelectorAll('button')].filter((b) => b.textContent === label);
  return { ...p, click, card, buttons };
}

test('the maker: what each form makes', () => {
  const every = (h, m, days = null) => ({ h, m, days });
  const cases = [
    [{ days: null, time: '', get: 'A line for the day', put: { kind: 'new' } }, { every: every(8, 0), steps: [{ do: 'quote.pick' }, { do: 'note.new' }] }],
    [{ days: [1], time: '09:00', get: 'My own words', words: 'Plan the week', put: { kind: 'note', id: 'n1' } },
      { every: every(9, 0, [1]), steps: [{ do: 'text.fixed', words: 'Plan the week' }, { do: 'note.write', note: 'n1', mode: 'replace' }] }],
    [{ days: [0, 6], time: '18:30', get: 'My own words', words: 'milk, eggs, , bread', put: { kind: 'list', id: 'l1' } },
      { every: every(18, 30, [0, 6]), steps: [{ do: 'list.add', list: 'l1', items: ['milk', 'eggs', 'bread'] }] }],
    [{ days: null, time: '07:00', get: 'My own words', words: 'Drink water', put: { kind: 'say' } },
      { every: every(7, 0), steps: [{ do: 'bot.act', moves: ['wave'], say: 'Drink water' }] }],
    [{ days: [5], time: '12:00', get: 'A wave', put: { kind: 'note', id: 'n1' } }, { every: every(12, 0, [5]), steps: [{ do: 'bot.act', moves: ['wave'] }] }],
    [{ days: null, time: '08:00', get: 'My own words', words: '  ', put: { kind: 'new' } }, null],
    [{ days: null, time: '08:00', get: 'A line for the day', put: { kind: 'list', id: 'l1' } }, null],
    [{ days: null, time: '25:00', get: 'A wave', put: { kind: 'new' } }, null],
  ];
  for (const [form, want] of cases) assert.deepEqual(makerRoutine(form), want, JSON.stringify(form));
});

test('the Reminders card shows the routines and opens their card', () => {
  const p = cardPage();
  p.put([
    { id: 'cardrow1', every: { h: 8, m: 0, days: null }, at: local(2026, 1, 5, 8), steps: [{ do: 'bot.act', moves: ['wave'] }] },
    { id: 'cardrow2', every: { h: 9, m: 0, days: null }, at: local(2026, 1, 5, 9), paused: true, why: 'You turned it off.', steps: [{ do: 'bot.act', moves: ['jump'] }] },
  ]);
  p.ctx.reminders.open();
  const link = p.card().querySelector('button.rt-link');
  assert.equal(link.textContent, '2 routines, paused');
  p.click(link);
  assert.equal(p.ctx.cards.kind(), 'routines');
  assert.equal(p.card().querySelector('h3').textContent, 'Routines');
});

test('the Routines card: rows, the switch, run now, and remove after asking once more', async () => {
  const p = cardPage();
  p.put([{ id: 'cardrow1', every: { h: 8, m: 0, days: null }, at: local(2026, 1, 5, 8),
    log: [{ at: local(2026, 1, 4, 8), ok: true, words: 'Done.' }], steps: [{ do: 'bot.act', moves: ['wave'], say: 'Hi' }] }]);
  p.ctx.useFeature('routines');
  const row = () => p.card().querySelector('li[data-id="cardrow1"]');
  assert.equal(row().querySelector('.rt-what').textContent, 'Every day at 8:00 am: wave, saying "Hi"');
  assert.equal(row().querySelector('.next').textContent, 'Next: Mon 8:00 am');
  assert.equal(row().querySelector('.rt-runs .ok').title, 'Sun 8:00 am: Done.');
  p.click(row().querySelector('button.switch'));
  assert.deepEqual([p.one('cardrow1').paused, p.one('cardrow1').why], [true, 'You turned it off.']);
  assert.equal(row().className, 'off');
  assert.equal(row().querySelector('.why').textContent, 'Paused. You turned it off.');
  p.click(row().querySelector('button.switch'));
  assert.equal(p.one('cardrow1').paused, false);

  p.click(row().querySelector('button.rt-more'));
  p.click(p.buttons('Run now')[0]);
  await p.settle();
  assert.equal(p.said.includes('Hi'), true);
  p.click(row().querySelector('button.rt-more'));
  p.click(p.buttons('Remove')[0]);
  assert.equal(p.stored().length, 1);
  p.click(p.buttons('Remove it?')[0]);
  assert.equal(p.stored().length, 0);
  assert.equal(p.card().querySelector('p.note').textContent, 'None yet. Tell me one, like "every morning at 8 put a quote on my Morning note", or start one here.');
});

test('start one: New routine shows what it makes and sets it up with a yes', async () => {
  const p = cardPage();
  p.desk.forRoutines.make('', 'Morning');
  p.ctx.useFeature('routines');
  p.click(p.buttons('New routine')[0]);
  assert.equal(p.card().querySelector('.rt-line').textContent, "Every day at 8:00 am, I'll pick a fresh line for the day and put it on a new note.");
  p.click(p.buttons('Morning note')[0]);
  assert.equal(p.card().querySelector('.rt-line').textContent, "Every day at 8:00 am, I'll pick a fresh line for the day and put it on your Morning note.");
  p.click(p.buttons('Set it up')[0]);
  await p.settle();
  assert.equal(p.asked[0].text, "Every day at 8:00 am I'll pick a fresh line for the day and put it on your Morning note. OK?");
  assert.equal(p.stored().length, 1);
  assert.equal(p.card().querySelector('.rt-maker'), null);
});

test('start one: Morning quote makes the Morning note on yes when there is none', async () => {
  const p = cardPage();
  p.ctx.useFeature('routines');
  p.click(p.buttons('Morning quote')[0]);
  await p.settle();
  const [r] = p.stored();
  assert.deepEqual(r.steps.map((s) => s.do), ['quote.pick', 'note.write']);
  assert.equal(p.desk.forRoutines.get(r.steps[1].note).name, 'Morning');
});
