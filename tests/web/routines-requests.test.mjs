import { test } from 'node:test';
import assert from 'node:assert/strict';
import { local, routinesPage } from './support/routines.mjs';
import { brainCandidate, parseDirect, parsePlain, readBrainAnswer, toolsOf } from '../../web/js/routines/requests.js';

const START = local(2026, 1, 5, 6, 0);
const GOT = 'Got it. You can see it any time, just say "show my routines".';

/** A page whose bot answers each question by the first entry of `picks` whose key its text holds. */
function page(picks = {}, opts = {}) {
  const p = routinesPage({
    ...opts,
    answer: (text) => {
      for (const [key, pick] of Object.entries(picks)) if (text.includes(key)) return pick;
      return null;
    },
  });
  return p;
}

async function hear(p, line) {
  const taken = p.routines.hear(line);
  await p.routines.pending();
  return taken;
}

test('every morning at 8 put a quote on my Morning note: a quote, then that note, every day at 8', async () => {
  const p = page({ 'OK?': 'Yes' });
  const note = p.desk.forRoutines.make('', 'Morning');
  assert.equal(await hear(p, 'every morning at 8 put a quote on my Morning note'), true);
  const [r] = p.stored();
  assert.deepEqual(r.every, { h: 8, m: 0, days: null });
  assert.deepEqual(r.steps, [{ do: 'quote.pick' }, { do: 'note.write', mode: 'replace', note: note.id, name: 'Morning' }]);
  assert.equal(p.said.at(-1), GOT);
});

test('every morning put a quote on my Work note, no Work note: no time question, the note made only on yes', async () => {
  for (const [consent, kept] of [['Yes', 1], ['Not now', 0]]) {
    const p = page({ 'Make one?': 'Make it', 'OK?': consent });
    p.desk.forRoutines.make('', 'Morning');
    await hear(p, 'every morning put a quote on my Work note');
    assert.deepEqual(p.asked.map((a) => a.text), [
      "I don't see a Work note. Make one?",
      "Every day at 9:00 am I'll pick a fresh line for the day and put it on your Work note (a new one). OK?",
    ]);
    assert.deepEqual(p.asked[0].choices, ['Make it', 'Not now']);
    assert.equal(p.stored().length, kept);
    assert.deepEqual(p.desk.notes().map((n) => n.name).sort(), kept ? ['Morning', 'Work'] : ['Morning']);
  }
});

test('every Monday add milk, eggs and bread to my shopping list: the time asked first, one step of three items', async () => {
  const p = page({ 'What time?': '6 pm', 'OK?': 'Yes' });
  const list = p.desk.forRoutines.makeList('Shopping');
  await hear(p, 'every Monday add milk, eggs and bread to my shopping list');
  assert.equal(p.asked[0].text, 'What time?');
  assert.deepEqual(p.asked[0].choices, ['8 am', 'Noon', '6 pm']);
  const [r] = p.stored();
  assert.deepEqual(r.every, { h: 18, m: 0, days: [1] });
  assert.equal(r.at, local(2026, 1, 5, 18));
  assert.deepEqual(r.steps, [{ do: 'list.add', list: list.id, items: ['milk', 'eggs', 'bread'], name: 'Shopping' }]);
});

test('every day at 5 wave and say time to stretch: one bot step at 17:00', async () => {
  const p = page({ 'OK?': 'Yes' });
  await hear(p, 'every day at 5 wave and say Time to stretch!');
  const [r] = p.stored();
  assert.deepEqual(r.every, { h: 17, m: 0, days: null });
  assert.deepEqual(r.steps, [{ do: 'bot.act', moves: ['wave'], say: 'Time to stretch' }]);
});

test('ask gemini for the weather every morning at 7: offered as Claude, with the web', async () => {
  for (const [pick, kept] of [['Use Claude', 1], ['Not now', 0]]) {
    const p = page({ 'only Claude can': pick, 'OK?': 'Yes' });
    await hear(p, 'ask gemini for the weather every morning at 7');
    assert.equal(p.asked[0].text, "Gemini can't run by itself yet, only Claude can. Use Claude for this?");
    assert.deepEqual(p.asked[0].choices, ['Use Claude', 'Not now']);
    assert.equal(p.stored().length, kept);
    if (!kept) { assert.equal(p.said.at(-1), "Okay, I won't set that up."); continue; }
    assert.equal(p.asked[1].text, "Every day at 7:00 am I'll ask Claude for the weather. It uses your Claude plan. It can search the web. OK?");
    assert.deepEqual(p.asked[1].choices, ['Yes', 'Not now']);
    assert.deepEqual(p.stored()[0].steps, [{ do: 'ai.ask', app: 'claude', words: 'for the weather', spoken: 'ask Claude for the weather', tools: 'web' }]);
    assert.equal(p.said.at(-1), GOT);
  }
});

test('reminder lines and plain chat are not routines', async () => {
  const p = page();
  for (const line of ['remind me every day to stretch', 'set a timer every hour', 'how are you', 'what time is it']) {
    assert.equal(p.routines.hear(line), false, line);
  }
  assert.equal(p.asked.length + p.said.length, 0);
});

test('show my routines opens the card; outside the desktop app a request is answered, not set up', async () => {
  const p = page();
  let opened = 0;
  p.ctx.provideFeature('routines', () => { opened += 1; });
  for (const line of ['show my routines', 'What are my routines?', 'my routines']) assert.equal(p.routines.hear(line), true);
  assert.equal(opened, 3);
  const away = page({ 'OK?': 'Yes' }, { desktop: false });
  assert.equal(await hear(away, 'every day at 5 wave'), true);
  assert.deepEqual([away.said, away.asked, away.stored()], [['Routines run on your computer, so set this one up there.'], [], []]);
});

test('stop by words: only significant words find routines; none at all finds nothing', async () => {
  const setUp = (p) => p.put([
    { id: 'newsnews', every: { h: 9, m: 0, days: null }, at: START + 3600e3, steps: [{ do: 'ai.ask', app: 'claude', words: 'the news', spoken: 'ask Claude for the news', tools: 'web' }] },
    { id: 'quotequo', every: { h: 8, m: 0, days: null }, at: START + 3600e3, steps: [{ do: 'quote.pick' }, { do: 'note.new' }] },
  ]);
  const cases = [
    ['delete my AI routine', ['newsnews', 'quotequo'], 'I can\'t find that one. Say "show my routines" to see them.'],
    ['remove the my routine', ['newsnews', 'quotequo'], 'I can\'t find that one. Say "show my routines" to see them.'],
    ['stop my news routine', ['quotequo'], 'Okay, I stopped that.'],
    ['stop asking claude for the news', ['quotequo'], 'Okay, I stopped that.'],
    ['cancel the fresh line routine', ['newsnews'], 'Okay, I stopped that.'],
  ];
  for (const [line, left, answer] of cases) {
    const p = page();
    setUp(p);
    assert.equal(await hear(p, line), true, line);
    assert.deepEqual(p.stored().map((r) => r.id), left, line);
    assert.equal(p.said.at(-1), answer);
  }
});

test('made objects: update, stop updating, a self-updating one, a missing one', async () => {
  const objects = {
    'm:gold': { name: 'Gold sign', recipe: { name: 'Gold sign', shows: { source: 'fixed' } }, said: 'the price of gold' },
    'm:wthr': { name: 'Weather', recipe: { name: 'Weather', shows: { source: 'weather' } } },
  };
  const p = page({ 'OK?': 'Yes' }, { objects });
  await hear(p, 'update the gold sign every morning at 9');
  assert.equal(p.asked[0].text, "Every day at 9:00 am I'll update Gold sign. It uses your Claude plan. It can search the web. OK?");
  assert.deepEqual(p.stored()[0].steps, [{ do: 'object.update', obj: 'm:gold', app: 'claude', words: 'the price of gold', tools: 'web' }]);
  await hear(p, 'update the weather every morning at 9');
  assert.equal(p.said.at(-1), 'That one keeps itself up to date already.');
  await hear(p, 'have the robot sign say hello every day at 9');
  assert.equal(p.said.at(-1), "I don't see that one in the room.");
  await hear(p, 'make the gold sign red every day at 6pm');
  assert.equal(p.said.at(-1), 'Got it.');
  await hear(p, 'stop updating the gold sign');
  assert.equal(p.said.at(-1), 'Okay. No more updates for Gold sign.');
  assert.deepEqual(p.stored().map((r) => r.steps[0].do), ['object.look']);
  await hear(p, 'stop updating the gold sign');
  assert.equal(p.said.at(-1), "I wasn't updating Gold sign.");
});

test('the brain path: its answer is read by the rules, and words not in the line are refused', async () => {
  const line = 'each weekday pin something cheerful for me please';
  assert.equal(parsePlain(line, { notes: [], lists: [] }, START), null);
  assert.equal(brainCandidate(line), true);
  const world = { notes: [{ id: 'n1', name: 'Desk', text: '' }], lists: [{ id: 'l1', title: 'Shopping' }] };
  const base = { routine: true, repeat: 'weekdays', days: [], hour: 7, minute: 30 };
  const step = (fields) => ({ do: 'quote.pick', note: 'none', list: 'none', mode: 'replace', words: '', items: [], app: 'claude', moves: [], say: '', ...fields });
  const cases = [
    [{ steps: [step({}), step({ do: 'note.write', note: 'n1' })] }, { every: { h: 7, m: 30, days: [1, 2, 3, 4, 5] }, steps: [{ do: 'quote.pick' }, { do: 'note.write', note: 'n1', mode: 'replace' }], blanks: [] }],
    [{ steps: [step({ do: 'text.fixed', words: 'you are great' })] }, null],
    [{ steps: [step({ do: 'text.fixed', words: 'Something cheerful' })] }, { every: { h: 7, m: 30, days: [1, 2, 3, 4, 5] }, steps: [{ do: 'text.fixed', words: 'Something cheerful' }], blanks: [] }],
    [{ hour: -1, steps: [step({}), step({ do: 'note.write', note: 'n9' })] }, { every: { h: 8, m: 30, days: [1, 2, 3, 4, 5] }, steps: [{ do: 'quote.pick' }, { do: 'note.write', mode: 'replace' }], blanks: [{ kind: 'time' }, { kind: 'note', name: '', choices: [{ id: 'n1', name: 'Desk' }] }] }],
    [{ steps: [step({ do: 'note.new' })] }, null],
    [{ steps: [step({ do: 'list.add', items: ['caviar'] })] }, null],
    [{ steps: [step({ do: 'self.destruct' })] }, null],
    [{ routine: false, steps: [step({})] }, null],
    [{ repeat: 'days', days: [9], steps: [step({})] }, null],
  ];
  for (const [answer, want] of cases) {
    const got = readBrainAnswer({ ...base, ...answer }, line, world, START);
    if (want === null) assert.equal(got, null, JSON.stringify(answer));
    else assert.deepEqual({ ...got, at: undefined }, { ...want, at: undefined }, JSON.stringify(answer));
  }
  // Through hear: the brain's JSON mode with its limits, then the set-up.
  const calls = [];
  const brain = { json: async (...args) => { calls.push(args); return { ...base, steps: [step({}), step({ do: 'note.write', note: 'n1' })] }; } };
  const p = page({ 'OK?': 'Yes' }, { brain });
  const desk = p.desk.forRoutines.make('', 'Desk');
  brain.json = async (...args) => { calls.push(args); return { ...base, steps: [step({}), step({ do: 'note.write', note: desk.id })] }; };
  await hear(p, line);
  assert.deepEqual(calls[0].slice(2), [500, 0.1]);
  assert.equal(calls[0][0][1].content, line);
  assert.match(calls[0][0][0].content, new RegExp(`Their notes: ${desk.id} = "Desk"\\.`));
  assert.equal(calls[0][1].properties.steps.maxItems, 4);
  assert.equal(p.stored()[0].steps[1].note, desk.id);
  // No brain with a JSON mode (a cloud brain without a local fallback): the hint.
  const q = page({}, { brain: { fallback: null, json: async () => ({}) } });
  await hear(q, line);
  assert.equal(q.said.at(-1), "I didn't catch that as a routine. Try it like: every morning at 8 put a quote on my Morning note.");
});

test('the parsers: direct commands, tools and one-off times', () => {
  const now = START;
  const cases = [
    ['every day at 9 ask claude for the news', { what: 'ask', app: 'claude', words: 'for the news', spoken: 'ask Claude for the news', tools: 'web' }],
    ['every weekday at 8 tell codex to tidy my downloads folder', { what: 'ask', app: 'chatgpt', words: 'tidy my downloads folder', spoken: 'tell ChatGPT to tidy your downloads folder', tools: 'files' }],
    ['keep the gold sign updated with the bitcoin price every morning', { what: 'feed', which: 'gold sign', words: 'the bitcoin price', tools: 'web' }],
    ['turn it purple every evening at 6', { what: 'look', which: null, glow: 'purple' }],
    ['have the clock say good night tonight at 10', { what: 'say', which: 'clock', words: 'good night', once: true }],
    ['ask claude for the news', null],
  ];
  for (const [line, want] of cases) {
    const got = parseDirect(line, now);
    if (!want) { assert.equal(got, null, line); continue; }
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${line}: ${k}`);
  }
  for (const [words, tools] of [['summarise report.pdf', 'files'], ['the latest scores', 'web'], ['a poem about tea', 'none']]) {
    assert.equal(toolsOf(words), tools, words);
  }
});

test('a said text that confuses the time is set aside and comes back as typed', () => {
  const world = { notes: [], lists: [] };
  for (const said of ['every 3 seconds', 'every 3 seconds $&', "every 0 hours $' now", 'every 3 seconds $$ and $1']) {
    const got = parsePlain(`every day at 5 wave and say ${said}`, world, START);
    assert.deepEqual(got?.steps, [{ do: 'bot.act', moves: ['wave'], say: said }], said);
    assert.equal(got.every.h, 17, said);
  }
});

test('long and odd lines are read without trouble', () => {
  const world = { notes: [], lists: [] };
  const lines = [
    `every day at 8 ${'put '.repeat(990)}`,
    `every ${'and say '.repeat(480)}`,
    `${'.'.repeat(3990)}every`,
    `every morning at 8 put ${'a '.repeat(1990)} on my note`,
  ];
  for (const line of lines) {
    assert.doesNotThrow(() => { parseDirect(line, START); parsePlain(line, world, START); brainCandidate(line); });
  }
});
