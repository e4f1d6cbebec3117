// Routine requests answered by the stand-in model server (tests/fakes/model_server.py): the page's
// own local brain (LocalBrain's JSON mode, the native proxy stood in for by a fetch) asks it with
// the routine prompt and schema, and the answer goes through the page's reader, and through the
// routines' hearing on the desk of a fake page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startModelServer } from '../fakes/model_server.mjs';
import { makeCtx } from './support/fakes.mjs';
import { local, routinesPage } from './support/routines.mjs';
import { LocalBrain, answerSchema, localServers } from '../../web/js/chat/brains.js';
import { brainMessages, brainSchema, readBrainAnswer } from '../../web/js/routines/requests.js';

const START = local(2026, 1, 5, 6, 0);
const UNSURE = "I'm not sure what you want me to do there. Try it like: every morning at 8 put a quote on my Morning note.";
const WEEKDAYS = [1, 2, 3, 4, 5];

let server = null;

/** A local brain of the server row `id` on the stand-in's port. */
function brainOf(id = 'ollama') {
  const ctx = makeCtx({
    start: START,
    answers: {
      // The native side's proxy to the local server.
      local_ai: async ({ port, path, body }) => {
        const r = await fetch(`http://127.0.0.1:${port}${path}`, body === null ? {} : { method: 'POST', body });
        return r.text();
      },
    },
  });
  const row = localServers.find((r) => r.id === id);
  return new LocalBrain(ctx, { ...row, port: server.port, model: 'qwen3:4b', params: '4.0B', context: 40960 });
}

before(async () => { server = await startModelServer({ port: 0 }); });
after(() => server?.stop());

test('a line read by the server becomes the routine the page reads, on the Ollama and the OpenAI-style paths', async () => {
  const world = { notes: [{ id: 'n1', name: 'Morning', text: '' }, { id: 'n2', name: '', text: 'loose' }], lists: [{ id: 'l1', title: 'Shopping' }] };
  const cases = [
    ['every weekday at 7:30 cheer and say \u201cyou\u2019ve got this\u201d',
      { every: { h: 7, m: 30, days: WEEKDAYS }, steps: [{ do: 'bot.act', moves: ['cheer'], say: "you've got this" }], blanks: [] }],
    ['every weekend at 9 am drop a quote onto my Morning note',
      { every: { h: 9, m: 0, days: [0, 6] }, steps: [{ do: 'quote.pick' }, { do: 'note.write', note: 'n1', mode: 'replace' }], blanks: [] }],
    ['on mondays and fridays ask claude for the news and pin it to my morning note',
      { every: { h: 8, m: 0, days: [1, 5] }, steps: [{ do: 'ai.ask', app: 'claude', words: 'the news', tools: 'none', post: false }, { do: 'note.write', note: 'n1', mode: 'replace' }], blanks: [{ kind: 'time' }] }],
    ['every Tuesday at 6 pm add "oat milk" to my shopping list',
      { every: { h: 18, m: 0, days: [2] }, steps: [{ do: 'list.add', items: ['oat milk'], list: 'l1' }], blanks: [] }],
    ['each weekday pin something cheerful for me please', null],
  ];
  for (const id of ['ollama', 'lmstudio']) {
    const brain = brainOf(id);
    for (const [line, want] of cases) {
      const answer = await brain.json(brainMessages(line, world), brainSchema(world), 500, 0.1);
      const got = readBrainAnswer(answer, line, world, START);
      if (want === null) assert.equal(got, null, `${id}: ${line}`);
      else assert.deepEqual({ ...got, at: undefined }, { ...want, at: undefined }, `${id}: ${line}`);
    }
  }
  const asked = (await server.log()).filter((r) => r.json?.messages?.[0]?.content?.startsWith('You turn what a person said'));
  assert.deepEqual([...new Set(asked.map((r) => r.path))], ['/api/chat', '/v1/chat/completions']);
});

test('through hearing: a scripted answer is set up after a yes; one whose words are not in the line is refused', async () => {
  const brain = brainOf();
  const line = 'each weekday pin something cheerful for me please';
  const hear = async (p, text) => { p.routines.hear(text); await p.routines.pending(); };
  const cases = [
    [{ match: 'cheerful', answer: { repeat: 'weekdays', hour: 7, steps: [{ do: 'text.fixed', words: 'Something cheerful' }, { do: 'note.new' }] } },
      [{ every: { h: 7, m: 0, days: WEEKDAYS }, steps: ['text.fixed', 'note.new'] }]],
    [{ match: 'cheerful', answer: { repeat: 'weekdays', hour: 7, steps: [{ do: 'text.fixed', words: 'You are wonderful' }] } }, []],
    [{ match: 'cheerful', raw: 'Sure! Here is your routine.' }, []],
  ];
  for (const [entry, want] of cases) {
    await server.script({ routine: [entry] });
    const p = routinesPage({ brain, answer: (text) => (text.includes('OK?') ? 'Yes' : null) });
    await hear(p, line);
    assert.deepEqual(p.stored().map((r) => ({ every: r.every, steps: r.steps.map((s) => s.do) })), want, JSON.stringify(entry));
    if (!want.length) assert.equal(p.said.at(-1), UNSURE);
  }
  // Unscripted, the server reads the line with the desk's own notes.
  await server.script({});
  const p = routinesPage({ brain, answer: (text) => (text.includes('OK?') ? 'Yes' : null) });
  const note = p.desk.forRoutines.make('', 'Morning');
  await hear(p, 'every weekend at 9 am drop a quote onto my Morning note');
  assert.deepEqual(p.stored().map((r) => [r.every, r.steps]),
    [[{ h: 9, m: 0, days: [0, 6] }, [{ do: 'quote.pick' }, { do: 'note.write', note: note.id, mode: 'replace', name: 'Morning' }]]]);
});

test('a chat request that is not a routine request still gets the usual answer', async () => {
  await server.script({});
  const answer = await brainOf().json(
    [{ role: 'system', content: 'You are a small desktop robot.' }, { role: 'user', content: 'every day at 8 put a quote on my note' }],
    answerSchema, 160, 0.7,
  );
  assert.deepEqual(answer, { reply: 'I hear you.', actions: [] });
});
