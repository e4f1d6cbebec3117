// The brain offers, the "give" card and the local install as the page runs it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createDownloadCard } from '../../web/js/voice/download-card.js';
import { createOffers, installProgress, howNote } from '../../web/js/chat/offers.js';

function setup({ answers = {}, asked = [], onDesktop = true, brains = [] } = {}) {
  const ctx = makeCtx({ answers });
  ctx.onDesktop = onDesktop;
  ctx.thisDevice = 'this computer';
  createCards(ctx);
  ctx.downloadCard = createDownloadCard(ctx);
  const said = [];
  const questions = [];
  ctx.botSay = (line, secs) => { said.push([line, secs]); return line; };
  ctx.botAsk = async (q, choices) => { questions.push([q, choices]); return asked.shift() ?? null; };
  const used = [];
  ctx.brains = { listBrains: async () => brains, useBrain: (o, announce, fb) => { used.push([o.id, announce, fb?.id ?? null]); } };
  const offers = createOffers(ctx);
  return { ctx, offers, said, questions, used };
}

const flush = async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); };

test('install progress lines', () => {
  assert.deepEqual(installProgress({ stage: 'check', done: 5, total: 0 }), { fraction: null, line: 'Checking it…' });
  assert.deepEqual(installProgress({ stage: 'download', done: 536870912, total: 1288490189 }),
    { fraction: 536870912 / 1288490189, line: 'Getting Ollama… 0.5 of 1.2 GB' });
  assert.equal(installProgress({ stage: 'later', done: 1, total: 2 }).line, 'Getting ready… 0.0 of 0.0 GB');
  assert.equal(howNote('/home/ana/.local/share/quorins/brain', '/home/ana'),
    'I install Ollama (a free AI app) and a small brain in my own folder. About 10 minutes. Remove it any time by deleting ~/.local/share/quorins/brain.');
});

test('offers wait for a free moment, and each answer does what it says', async () => {
  const found = { id: 'lmstudio', name: 'LM Studio', model: 'qwen' };
  const t = setup({ asked: ['Yes please', 'Not now', 'Use it'], brains: [{ id: 'ollama', name: 'Ollama' }] });
  t.ctx.store.set('ai:ollama', 'yes');
  t.ctx.cards.openCard('settings');
  await t.ctx.offerCloudBrain();
  assert.equal(t.questions.length, 0, 'no offer while a card is open');
  t.ctx.cards.closeCard();
  await t.ctx.offerBrain({ id: 'cloud', cloud: true });
  assert.equal(t.ctx.store.get('ai:cloud'), 'yes');
  assert.deepEqual(t.used.at(-1), ['cloud', true, 'ollama'], 'the brain answered yes before is the fallback');
  await t.ctx.offerBrain(found);
  assert.equal(t.ctx.store.get('ai:lmstudio'), 'no');
  assert.deepEqual(t.said.at(-1), ["Okay! It's under Brain if you change your mind.", 3.5]);
  assert.match(t.questions.at(-1)[0], /^I found LM Studio! Want me to use it as my brain\?.*stays on this computer\.$/);
  await t.ctx.offerFoundBrain(found);
  assert.deepEqual(t.used.at(-1), ['lmstudio', true, null]);
});

test('the memory helper is offered once, with two facts, and a failed download leaves it asked', async () => {
  const t = setup({ asked: ['Yes, please'] });
  t.ctx.brain = { embedModel: null, onDevice: false };
  t.ctx.memory = { items: [{ kind: 'fact' }] };
  await t.ctx.offerMemoryHelper();
  assert.equal(t.questions.length, 0, 'one fact is not enough');
  t.ctx.memory.items.push({ kind: 'fact' });
  t.ctx.getMemoryHelper = async () => { throw new Error('404'); };
  await t.ctx.offerMemoryHelper();
  assert.match(t.questions[0][0], /small memory helper, 23 MB\. It works right here on this computer/);
  assert.equal(t.ctx.store.get('meaning'), 'asked');
  assert.deepEqual(t.said.at(-1), ["Couldn't get it. It's under Memories to try later.", 3.5]);
  await t.ctx.offerMemoryHelper();
  assert.equal(t.questions.length, 1, 'asked once');
});

test('the install: progress, stop, failure onto the give card, success onto the new brain', async () => {
  let finish;
  const t = setup({
    asked: ['Give me a brain'],
    answers: { give_brain: () => new Promise((resolve, reject) => { finish = { resolve, reject }; }) },
    brains: [{ id: 'ollama', name: 'Ollama', model: 'qwen3:4b' }],
  });
  await t.ctx.offerGiveBrain();
  assert.equal(t.ctx.store.get('giveBrain'), 'asked');
  await flush();
  assert.deepEqual(t.ctx.fake.invoke.named('give_brain'), [{}]);
  t.ctx.fake.clock.advance(300);
  const card = t.ctx.downloadCard.cards[0].node;
  assert.equal(card.querySelector('h3').textContent, 'Getting my new brain');
  t.ctx.fake.fire('brain-install', { stage: 'download', done: 536870912, total: 1288490189 });
  assert.equal(card.querySelector('.line').textContent, 'Getting Ollama… 0.5 of 1.2 GB');
  t.ctx.fake.fire('brain-install', { stage: 'check', done: 0, total: 0 });
  assert.equal(card.querySelector('.line').textContent, 'Checking it…');
  assert.ok(card.querySelector('.bar').classList.contains('waiting'));
  // The give offer is never made while an install runs; a give card shows the progress instead.
  await t.ctx.offerGiveBrain();
  assert.equal(t.questions.length, 1);
  card.querySelector('.close').click();
  t.ctx.cards.openCard('give');
  t.ctx.drawGiveCard();
  assert.equal(t.ctx.cards.isOpen(), false);
  assert.equal(card.hidden, false);
  card.querySelector('.stop').click();
  await flush();
  assert.deepEqual(t.ctx.fake.invoke.named('stop_brain_install'), [{}]);
  finish.reject(new Error('Stopped.'));
  await flush();
  assert.deepEqual(t.said.at(-1), ['Okay, I stopped. Maybe later!', 4]);
  assert.equal(t.ctx.cards.isOpen(), false);
  assert.equal(card.isConnected, false);

  // A failure opens the give card with its text; "Give me a brain" there tries again, and wins.
  t.ctx.startBrainInstall();
  await flush();
  finish.reject(new Error("The download didn't look right, so I didn't install it."));
  await flush();
  assert.equal(t.ctx.cards.kind(), 'give');
  const give = t.ctx.cards.node;
  assert.equal(give.querySelector('.error').textContent, "The download didn't look right, so I didn't install it.");
  const how = [...give.querySelectorAll('button')].find((b) => b.textContent === 'How?');
  how.click();
  assert.equal(give.querySelector('.note').hidden, false);
  [...give.querySelectorAll('button')].find((b) => b.textContent === 'Give me a brain').click();
  await flush();
  assert.equal(t.ctx.cards.isOpen(), false);
  finish.resolve(null);
  await flush();
  assert.deepEqual(t.used.at(-1), ['ollama', true, null]);
  assert.equal(t.ctx.brainInstall, null);
});
