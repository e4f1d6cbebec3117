// An outside agent's note ("toy" of kind "note") on a page with the real desk: it goes on the desk
// as an agent paper out on the screen, and only a full pad gets the presents' screen note.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createDesk } from '../../web/js/desk/desk.js';
import { PAD_MAX } from '../../web/js/desk/papers.js';
import { agentOptions, createAgents } from '../../web/js/agents/agents.js';

const NOTED = { text: 'A sticky note is on their screen until they close it.' };

/** A page with the desk (its pad holding `notes` notes already) and presents that record notes. */
function page({ notes = 0 } = {}) {
  const kept = Array.from({ length: notes }, (_, i) => ({ id: `pad${String(i).padStart(4, '0')}`, k: 'note', at: 1, text: `note ${i}` }));
  const ctx = makeCtx({ initial: notes ? { 'quorins.desk': JSON.stringify(kept) } : {} });
  createCards(ctx);
  ctx.botSay = () => {};
  ctx.pet = { queueAll() {} };
  createDesk(ctx);
  const screen = [];
  ctx.toys = { note: (text) => screen.push(text) };
  const agents = createAgents(agentOptions(ctx));
  const note = (text) => agents.serve({ id: 1, cmd: 'toy', args: { kind: 'note', text } });
  const agentPapers = () => ctx.desk.notes().filter((p) => p.from === 'agent');
  return { ctx, screen, note, agentPapers };
}

test("an agent's note goes on the desk, out on the screen, and not on the screen note", async () => {
  const { ctx, screen, note, agentPapers } = page();
  assert.deepEqual(await note('  Build passed: 214 tests  '), NOTED);
  assert.deepEqual(agentPapers().map((p) => [p.text, p.out]), [['Build passed: 214 tests', true]]);
  assert.ok(ctx.ui.querySelector('.desk-layer > .paper'), 'drawn on the desk layer');
  assert.deepEqual(screen, []);
  assert.ok(JSON.parse(ctx.store.get('desk')).some((p) => p.from === 'agent'), 'kept with the papers');
});

test('a full pad refuses it and the screen note shows it; an empty note goes nowhere', async () => {
  const full = page({ notes: PAD_MAX });
  assert.deepEqual(await full.note('Deploy finished'), NOTED);
  assert.deepEqual(full.screen, ['Deploy finished']);
  assert.deepEqual(full.agentPapers(), []);

  const empty = page();
  assert.deepEqual(await empty.note('   '), { error: 'A note needs text.' });
  assert.deepEqual([empty.screen, empty.agentPapers()], [[], []]);
});
