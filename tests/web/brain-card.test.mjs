// The brain card on the real brain list (a recording `local_ai`), the real cloud client against
// the fake site's allowance answers, and the real offers: its rows and notes, the wait for the
// allowance, switching brains with "Use", and the way to a free local brain.
import { test, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createCloud } from '../../web/js/account/cloud.js';
import { createSettings } from '../../web/js/account/settings.js';
import { createBrains, CloudBrain, LocalBrain } from '../../web/js/chat/brains.js';
import { createOffers } from '../../web/js/chat/offers.js';
import { createDownloadCard } from '../../web/js/voice/download-card.js';
import { createBrainCard, cloudNote } from '../../web/js/chat/brain-card.js';

const site = await startCloud();
after(() => site.close());
beforeEach(() => site.reset());

const flush = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };

const QWEN = { name: 'qwen3:4b', details: { parameter_size: '4.0B' }, capabilities: ['completion'] };
const ollama = (path) => {
  if (path === '/api/tags') return { models: [QWEN] };
  return { message: { content: '{"reply":"hi","actions":[]}' } };
};
const lmstudio = (ids) => (path) => (path === '/v1/models' ? { data: ids.map((id) => ({ id })) } : { choices: [] });

/** A page with the brain list over these model servers ({port: (path) => answer}). */
function setup({ servers = {}, onDesktop = true, giveBrain } = {}) {
  const answers = {
    foundry_port: null,
    local_ai: ({ port, path }) => {
      const s = servers[port];
      if (!s) throw 'error sending request';
      return JSON.stringify(s(path));
    },
  };
  if (giveBrain) answers.give_brain = giveBrain;
  const ctx = makeCtx({ answers });
  ctx.onDesktop = onDesktop;
  ctx.siteBase = site.base;
  ctx.fetch = fetch;
  ctx.bot = { name: 'Pip' };
  const said = [];
  ctx.botSay = (line, secs) => { said.push(line); return line; };
  createCards(ctx);
  createMenus(ctx);
  createCloud(ctx);
  createBrains(ctx);
  ctx.downloadCard = createDownloadCard(ctx);
  createOffers(ctx);
  createBrainCard(ctx);
  const node = () => ctx.ui.querySelector('.card.brain');
  const rows = () => [...(node()?.querySelectorAll('ul.brains li') ?? [])].map((li) => ({
    id: li.dataset.id,
    name: li.querySelector('b').textContent,
    where: li.querySelector('small').textContent,
    on: li.classList.contains('on'),
    mark: li.querySelector('em')?.textContent ?? li.querySelector('button').textContent,
  }));
  const useOn = (id) => node().querySelector(`li[data-id="${id}"] button`).click();
  const add = () => node()?.querySelector('.brain-add button') ?? null;
  return { ctx, said, node, rows, useOn, add };
}

test('rows: cloud, found brains, Basic, with where they run and which one is in use; names stay text', async () => {
  const t = setup({ servers: { 11434: ollama, 1234: lmstudio(['<img src=x onerror=alert(1)>']) } });
  t.ctx.agentAnswering = () => true;
  await t.ctx.openBrainCard();
  const card = t.node();
  assert.equal(card.querySelector('h3').textContent, 'Brain');
  assert.equal(card.querySelector('h3 + p.note').textContent, 'An AI helper on your computer is answering for Pip right now.');
  assert.deepEqual(t.rows(), [
    { id: 'cloud', name: 'Cloud brain', where: 'Online', on: false, mark: 'Use' },
    { id: 'ollama', name: 'qwen3:4b', where: 'In Ollama, on this computer', on: false, mark: 'Use' },
    { id: 'lmstudio', name: '<img src=x onerror=alert(1)>', where: 'In LM Studio, on this computer', on: false, mark: 'Use' },
    { id: 'basic', name: 'Basic', where: 'Simple commands, offline', on: true, mark: 'In use' },
  ]);
  assert.equal(card.querySelector('img'), null, 'a server\'s model name is shown as text');
  const notes = [...card.querySelectorAll('p.note.small')].map((p) => p.textContent);
  assert.deepEqual(notes, [
    'AI Every brain here is an AI, not a person.',
    "Quorins doesn't keep what you say; the cloud brain's AI service keeps it only briefly for safety, never for training.",
  ]);
  assert.equal(card.querySelector('.ai-tag').textContent, 'AI');
  assert.equal(t.add(), null, 'a brain of its own was found: no install button');
  assert.deepEqual(site.calls('/brain').map((r) => r.method), ['GET']);
});

test('the cloud row\'s note follows the allowance answer; no answer in 2.5 s shows the rows without one', async () => {
  const cases = [
    { answer: { on: false, daily: 50, left: 3 }, note: ' · not available right now' },
    { answer: { daily: 50, left: 12 }, note: ' · 12 of 50 left today' },
    { answer: { daily: 50 }, note: ' · 0 of 50 left today' },
    { answer: { left: 100, plan: 'free' }, note: '' },
    { answer: { hold: true }, note: '' },
  ];
  for (const c of cases) {
    site.setAllowance(c.answer);
    const t = setup();
    const open = t.ctx.openBrainCard();
    if (c.answer.hold) {
      await flush();
      t.ctx.fake.clock.advance(2499);
      await flush();
      assert.equal(t.node().querySelector('ul.brains'), null, 'still waiting');
      t.ctx.fake.clock.advance(1);
    }
    await flush();
    assert.equal(t.rows()[0]?.where, `Online${c.note}`, JSON.stringify(c.answer));
    assert.equal(await Promise.race([open, 'still waiting']), t.node());
  }
  assert.equal(cloudNote({ resting: true, helper: 'qwen3:4b', allowance: { daily: 50, left: 0 } }),
    ' · resting till tomorrow, qwen3:4b answers');
});

test('a card that was replaced or closed while the allowance was awaited is left alone', async () => {
  site.setAllowance({ hold: true });
  for (const then of ['replace', 'close']) {
    const t = setup();
    const open = t.ctx.openBrainCard();
    await flush();
    if (then === 'replace') t.ctx.cards.openCard('settings');
    else t.ctx.cards.closeCard();
    t.ctx.fake.clock.advance(2500);
    await flush();
    assert.equal(await Promise.race([open, 'still waiting']), null, 'the wait ended at 2.5 s');
    assert.equal(t.ctx.ui.querySelector('ul.brains'), null, then);
    assert.equal(t.ctx.cards.kind(), then === 'replace' ? 'settings' : null);
  }
});

test('"Use" switches through the brain module and keeps each choice in the store', async () => {
  const t = setup({ servers: { 11434: ollama, 1234: lmstudio(['qwen3-8b']) } });
  const { ctx } = t;
  const store = (...ids) => ids.map((id) => ctx.store.get(`ai:${id}`));
  ctx.store.set('ai:lmstudio', 'yes');

  // Opening lets the brain list refresh: the stored choice answers.
  await ctx.openBrainCard();
  assert.ok(ctx.brain instanceof LocalBrain);
  assert.deepEqual(t.rows().map((r) => r.on), [false, false, true, false]);

  t.useOn('cloud');
  assert.equal(ctx.cards.isOpen(), false);
  assert.ok(ctx.brain instanceof CloudBrain);
  assert.equal(ctx.brain.fallback.model, 'qwen3-8b', 'the remembered local brain is the fallback');
  assert.deepEqual(store('cloud', 'lmstudio'), ['yes', 'yes']);

  await ctx.openBrainCard();
  assert.deepEqual(t.rows().map((r) => r.on), [true, false, false, false]);
  t.useOn('ollama');
  assert.equal(ctx.cards.isOpen(), false);
  assert.ok(ctx.brain instanceof LocalBrain);
  assert.equal(ctx.brain.app.id, 'ollama');
  assert.deepEqual(store('cloud', 'lmstudio', 'ollama'), ['no', 'no', 'yes'], 'the cloud brain and its fallback were turned away from');
  ctx.fake.clock.advance(1400);
  assert.equal(t.said.at(-1), 'Brain on! Ask me anything.');

  await ctx.openBrainCard();
  assert.deepEqual(t.rows().map((r) => r.on), [false, true, false, false]);
  t.useOn('basic');
  assert.equal(ctx.cards.isOpen(), false);
  assert.equal(ctx.brain, null);
  assert.deepEqual(store('cloud', 'lmstudio', 'ollama'), ['no', 'no', 'no']);
  assert.equal(t.said.at(-1), 'Okay, back to Basic.');

  await ctx.openBrainCard();
  assert.equal(ctx.brain, null, 'Basic stays after the refresh');
  assert.deepEqual(t.rows().map((r) => r.on), [false, false, false, true]);
});

test('the way to a free local brain: only in the desktop app, only with no brain found; "See progress" while it installs', async () => {
  const cases = [
    { servers: {}, onDesktop: true, button: 'Add a free AI to this computer' },
    { servers: { 11434: ollama }, onDesktop: true, button: null },
    { servers: {}, onDesktop: false, button: null },
  ];
  for (const c of cases) {
    const t = setup(c);
    await t.ctx.openBrainCard();
    assert.equal(t.add()?.textContent ?? null, c.button, JSON.stringify(c));
    if (c.button) {
      assert.equal(t.node().querySelector('.brain-add small').textContent, 'About 4 GB, stays on this computer.');
      t.add().click();
      assert.equal(t.ctx.cards.kind(), 'give');
    }
  }

  const t = setup({ giveBrain: () => new Promise(() => {}) });
  t.ctx.startBrainInstall();
  await t.ctx.openBrainCard();
  assert.equal(t.add().textContent, 'See progress');
});

test('the Settings card\'s "Brain" row opens the brain card', async () => {
  const t = setup();
  createSettings(t.ctx);
  t.ctx.openSettings();
  t.ctx.cards.node.querySelector('button.go[data-key="brain"]').click();
  await flush();
  assert.equal(t.ctx.cards.kind(), 'brain');
  assert.ok(t.node().querySelector('ul.brains'));
});
