import { test } from 'node:test';
import assert from 'node:assert/strict';
import { local, routinesPage } from './support/routines.mjs';
import { AI_NOTE, quoteOfDay } from '../../web/js/routines/rules.js';

const daily = (h, m = 0) => ({ h, m, days: null });
const ask = (words, extra = {}) => ({ do: 'ai.ask', app: 'claude', words, tools: 'web', ...extra });

test('set-up: the consent question with the plan, a note made only on yes, and the words kept', async () => {
  const cases = [
    { answer: 'Not now', kept: 0, notes: 0, line: "Okay, I won't set that up." },
    { answer: 'Yes', kept: 1, notes: 1, line: 'Got it. You can see it any time, just say "show my routines".' },
  ];
  for (const c of cases) {
    const p = routinesPage({ answer: () => c.answer });
    const ok = await p.routines.plan({
      every: daily(8),
      steps: [{ do: 'quote.pick' }, { do: 'note.write', mode: 'replace', _make: { kind: 'note', name: 'Work' } }],
    });
    assert.equal(ok, c.kept === 1);
    assert.equal(p.asked[0].text, "Every day at 8:00 am I'll pick a fresh line for the day and put it on your Work note (a new one). OK?");
    assert.deepEqual(p.asked[0].choices, ['Yes', 'Try it first', 'Not now']);
    assert.equal(p.said.at(-1), c.line);
    assert.equal(p.stored().length, c.kept);
    assert.equal(p.desk.notes().length, c.notes);
    if (c.kept) {
      const [r] = p.stored();
      assert.equal(r.steps[1].note, p.desk.notes()[0].id);
      assert.equal(r.steps[1].name, 'Work');
      assert.equal(r.steps[1]._make, undefined);
    }
  }
});

test('set-up: an AI step names the plan and its tools, and needs the person confirmed', async () => {
  for (const [unlock, tools, plan, line] of [
    [true, 'web', ' It uses your Claude plan. It can search the web.', 'Got it. You can see it any time, just say "show my routines".'],
    [true, 'files', " It uses your Claude plan. It can read one folder you pick, and can't change anything.", 'Got it. You can see it any time, just say "show my routines".'],
    [false, 'none', ' It uses your Claude plan.', "Okay, I didn't set that up."],
  ]) {
    const p = routinesPage({ answer: () => 'Yes', unlock });
    await p.routines.plan({ every: daily(9), steps: [ask('the news', { tools, folder: 'C' })] });
    assert.equal(p.asked[0].text, `Every day at 9:00 am I'll ask Claude: the news.${plan} OK?`);
    assert.equal(p.jobs.unlocks, 1);
    assert.equal(p.said.at(-1), line);
    assert.equal(p.stored().length, unlock ? 1 : 0);
  }
});

test('set-up: bad routines are refused with their reason and nothing is asked', async () => {
  const p = routinesPage({ answer: () => 'Yes' });
  const cases = [
    [{ every: daily(8), steps: [] }, 'It has no steps.'],
    [{ every: daily(8), steps: Array(7).fill({ do: 'quote.pick' }) }, 'That has too many steps. Six is the most.'],
    [{ every: daily(8), steps: [{ do: 'fly.away' }] }, 'I don\'t know how to "fly.away".'],
    [{ every: daily(8), steps: [{ do: 'quote.pick' }, { do: 'note.write', mode: 'replace' }] }, 'It needs a note.'],
    [{ every: daily(8), steps: [{ do: 'list.add' }] }, 'It needs a list.'],
    [{ every: daily(8), steps: [{ do: 'object.look', glow: 'red' }] }, 'It needs an object.'],
    [{ every: daily(8), steps: [ask('  ')] }, 'It needs something to ask.'],
    [{ at: p.ctx.clock.now() - 1000, steps: [{ do: 'bot.act', moves: ['wave'] }] }, 'Tell me when, like every morning at 8.'],
    [{ every: { ms: 25 * 60000 }, steps: [{ do: 'bot.act', moves: ['wave'] }] }, 'That would run too often. Every half hour is the most.'],
    [{ every: { ms: 12 * 3600000 }, steps: [ask('the news')] }, "That's too many runs on your plan. I do up to 5 AI runs a day, so try once a day."],
  ];
  for (const [routine, line] of cases) {
    assert.equal(await p.routines.plan(routine), false, line);
    assert.equal(p.said.at(-1), line);
  }
  assert.equal(p.asked.length, 0);
  assert.equal(await p.routines.plan({ every: { ms: 30 * 60000 }, steps: [{ do: 'bot.act', moves: ['wave'] }] }), true);
});

test('the app closed from 7:00 to 11:00: the quote runs at 11, the AI routine is offered, and Yes runs it', async () => {
  let answer = null;
  const p = routinesPage({ answer: () => answer });
  const note = p.desk.forRoutines.make('', 'Morning');
  p.put([
    { id: 'aiaiaiai', every: daily(8), at: local(2026, 1, 5, 8), steps: [ask('the news')] },
    { id: 'quoteqqq', every: daily(8), at: local(2026, 1, 5, 8), steps: [{ do: 'quote.pick' }, { do: 'note.write', note: note.id, mode: 'replace' }] },
  ]);
  answer = 'Yes';
  await p.at(local(2026, 1, 5, 11));
  await p.tick();
  assert.equal(p.desk.forRoutines.get(note.id).text, quoteOfDay(local(2026, 1, 5, 11)));
  assert.equal(p.asked[0].text, 'I missed your 8:00 am routine to ask Claude: the news. Want it now?');
  assert.deepEqual(p.asked[0].choices, ['Yes', 'Not now']);
  assert.equal(p.jobs.calls.length, 0);
  assert.equal(p.one('quoteqqq').at, local(2026, 1, 6, 8));
  await p.tick();
  assert.equal(p.jobs.calls.length, 1);
  assert.deepEqual(p.jobs.calls[0], { app: 'claude', prompt: `the news\n\n${AI_NOTE}`, tools: 'web', folder: '' });
  assert.deepEqual(p.jobs.posts, [{ app: 'claude', text: 'the news', answer: 'An answer.' }]);
  const r = p.one('aiaiaiai');
  assert.equal(r.at, local(2026, 1, 6, 8));
  assert.equal(r.nowOk, undefined);
  assert.deepEqual(r.log.map((e) => [e.ok, e.words]), [[true, 'Answered.']]);
});

test('a Mondays-only AI routine first found due on Tuesday is skipped with the sleep line', async () => {
  const p = routinesPage();
  p.put([{ id: 'mondayai', every: { h: 8, m: 0, days: [1] }, at: local(2026, 1, 5, 8), steps: [ask('the week')] }]);
  await p.at(local(2026, 1, 6, 9));
  await p.tick();
  assert.equal(p.said.at(-1), 'I slept through your 8:00 am routine to ask Claude: the week, so I skipped it.');
  const r = p.one('mondayai');
  assert.equal(r.log.at(-1).words, 'Skipped: I was asleep at 8:00 am.');
  assert.equal(r.at, local(2026, 1, 12, 8));
  assert.equal(p.jobs.calls.length, 0);
});

test('an extra step past its lateness is left out alone; on time it runs', async () => {
  for (const [late, moves] of [[15, []], [5, ['wave']]]) {
    const p = routinesPage();
    const note = p.desk.forRoutines.make('', 'Plan');
    p.put([{ id: 'wavewave', every: daily(8), at: local(2026, 1, 5, 8),
      steps: [{ do: 'text.fixed', words: 'Stretch' }, { do: 'note.write', note: note.id, mode: 'replace' }, { do: 'bot.act', moves: ['wave'], say: 'Hi' }] }]);
    await p.at(local(2026, 1, 5, 8, late));
    await p.tick();
    p.ctx.fake.clock.advance(0);
    assert.equal(p.desk.forRoutines.get(note.id).text, 'Stretch');
    assert.deepEqual(p.acts, moves);
    assert.equal(p.said.includes('Hi'), moves.length > 0);
  }
});

test("the plan's limit stops AI routines until midnight", async () => {
  const p = routinesPage({ quiet: () => ({ status: 'failed', text: "You've reached your plan's limit." }) });
  p.put([
    { id: 'firstaia', every: daily(8), at: local(2026, 1, 5, 8), steps: [ask('one')] },
    { id: 'secondai', every: daily(9), at: local(2026, 1, 5, 9), steps: [ask('two')] },
  ]);
  await p.at(local(2026, 1, 5, 8));
  await p.tick();
  assert.equal(p.said.at(-1), "Claude has reached your plan's limit, so I'll stop routines for today.");
  assert.equal(p.ctx.store.get('routineLimit'), new Date(local(2026, 1, 5)).toDateString());
  await p.at(local(2026, 1, 5, 9));
  await p.tick();
  assert.equal(p.jobs.calls.length, 1);
  assert.equal(p.one('secondai').log.at(-1).words, "Skipped: your plan's limit.");
  await p.at(local(2026, 1, 6, 8));
  await p.tick();
  assert.equal(p.jobs.calls.length, 2);
});

test('failures: the first is told, three in a row pause, a success in between resets the count', async () => {
  const results = ['fail', 'fail', 'ok', 'fail', 'fail', 'fail'];
  const p = routinesPage({ quiet: () => (results.shift() === 'ok' ? { status: 'done', text: 'Fine.' } : { status: 'failed', text: 'Broke.' }) });
  p.put([{ id: 'flakyaia', every: daily(8), at: local(2026, 1, 5, 8), steps: [ask('x')] }]);
  const seen = [];
  for (let day = 5; day <= 10; day++) {
    await p.at(local(2026, 1, day, 8));
    await p.tick();
    const r = p.one('flakyaia');
    seen.push([r.fails, !!r.paused]);
  }
  assert.deepEqual(seen, [[1, false], [2, false], [0, false], [1, false], [2, false], [3, true]]);
  assert.equal(p.one('flakyaia').why, "It didn't work 3 times in a row.");
  assert.equal(p.said.filter((l) => l === "Claude couldn't do your routine this time. I'll try again next time.").length, 2);
  assert.equal(p.said.at(-1), "Claude couldn't do your routine 3 times in a row, so I paused it.");
});

test('run results: stops are logged without counting, and each failure has its words', async () => {
  const cases = [
    [{ status: 'stopped', text: '' }, 'Stopped for something of yours.', 0, null],
    [{ status: 'timeout', text: '' }, 'It ran out of time.', 1, "Claude couldn't do your routine this time. I'll try again next time."],
    [{ status: 'done', text: '   ' }, 'It came back empty.', 1, "Claude couldn't do your routine this time. I'll try again next time."],
    [{ status: 'failed', text: 'Please log in first.' }, 'Please log in first.', 1, "Claude isn't signed in, so it couldn't do your routine."],
  ];
  for (const [res, words, fails, told] of cases) {
    const p = routinesPage({ quiet: () => res });
    p.put([{ id: 'resultai', every: daily(8), at: local(2026, 1, 5, 8), steps: [ask('x')] }]);
    await p.at(local(2026, 1, 5, 8));
    await p.tick();
    const r = p.one('resultai');
    assert.deepEqual([r.log.at(-1).words, r.fails], [words, fails]);
    assert.equal(p.said.at(-1) ?? null, told);
  }
});

test('a stored step edited outside the engine pauses the routine at its next run', async () => {
  const p = routinesPage();
  p.put([{ id: 'editedaa', every: daily(8), at: local(2026, 1, 5, 8), steps: [{ do: 'text.fixed', words: 'hi' }, { do: 'bot.act', moves: ['wave'] }] }]);
  const list = p.stored();
  list[0].steps[0].words = 'something else';
  p.ctx.store.set('routines', JSON.stringify(list));
  await p.at(local(2026, 1, 5, 8));
  await p.tick();
  p.ctx.fake.clock.advance(0);
  const r = p.one('editedaa');
  assert.deepEqual([r.paused, r.why], [true, "It isn't what you said yes to."]);
  assert.equal(p.said.at(-1), 'One of your routines changed from what you said yes to, so I paused it. Say "show my routines" to look.');
  assert.deepEqual(p.acts, []);
});

test('a note the person edited 2 minutes before the run: the run waits 5 minutes, then writes', async () => {
  for (const once of [false, true]) {
    const p = routinesPage();
    const note = p.desk.forRoutines.make('', 'Plan');
    const when = once ? { at: local(2026, 1, 5, 8), once: true } : { every: daily(8), at: local(2026, 1, 5, 8) };
    p.put([{ id: 'waitnote', ...when, steps: [{ do: 'text.fixed', words: 'Stretch' }, { do: 'note.write', note: note.id, mode: 'replace' }] }]);
    await p.at(local(2026, 1, 5, 7, 58));
    p.desk.put({ id: note.id, text: 'mine' });
    await p.at(local(2026, 1, 5, 8));
    await p.tick();
    assert.equal(p.desk.forRoutines.get(note.id).text, 'mine');
    assert.equal(p.one('waitnote').at, local(2026, 1, 5, 8, 5));
    await p.at(local(2026, 1, 5, 8, 5));
    await p.tick();
    // A one-off moved by the engine keeps its yes: it runs instead of pausing as changed.
    assert.equal(p.desk.forRoutines.get(note.id).text, 'Stretch', once ? 'one-off' : 'repeating');
    assert.equal(p.said.length, 0);
  }
});

test('a missed one-off stays listed until the answer: Yes runs it at once, Not now or no answer skips it', async () => {
  for (const [answer, runs] of [['Yes', 1], ['Not now', 0], [null, 0]]) {
    const p = routinesPage({ answer: () => answer });
    p.put([{ id: 'oneoffai', at: local(2026, 1, 5, 8), once: true, steps: [ask('the news')] }]);
    await p.at(local(2026, 1, 5, 11));
    await p.tick();
    assert.equal(p.asked[0].text, 'I missed your 8:00 am routine to ask Claude: the news. Want it now?');
    await p.tick();
    assert.equal(p.jobs.calls.length, runs, String(answer));
    assert.equal(p.asked.length, 1);
    assert.equal(p.stored().length, 0);
    assert.equal(p.said.some((l) => /paused/.test(l)), false);
  }
});

test('a one-off switched back on after its time runs a minute later with its yes intact', async () => {
  const p = routinesPage();
  p.put([{ id: 'oneoffon', at: local(2026, 1, 5, 8), once: true, paused: true, why: 'You turned it off.', steps: [{ do: 'bot.act', moves: ['wave'] }] }]);
  await p.at(local(2026, 1, 5, 9));
  p.routines.setPaused('oneoffon', false);
  assert.equal(p.one('oneoffon').at, local(2026, 1, 5, 9, 1));
  await p.at(local(2026, 1, 5, 9, 1));
  await p.tick();
  p.ctx.fake.clock.advance(0);
  assert.deepEqual(p.acts, ['wave']);
  assert.equal(p.stored().length, 0);
});

test('a busy app: the run waits, then after 10 minutes it is skipped', async () => {
  const p = routinesPage({ busy: new Set(['claude']) });
  p.put([{ id: 'busyaiai', every: daily(8), at: local(2026, 1, 5, 8), steps: [ask('x')] }]);
  await p.at(local(2026, 1, 5, 8));
  await p.tick();
  assert.equal(p.one('busyaiai').waiting, local(2026, 1, 5, 8));
  await p.at(local(2026, 1, 5, 8, 11));
  await p.tick();
  const r = p.one('busyaiai');
  assert.equal(r.log.at(-1).words, 'Skipped: Claude was busy.');
  assert.equal(r.at, local(2026, 1, 6, 8));
  assert.equal(p.jobs.calls.length, 0);
});

test('not opened for two weeks: AI routines pause, others go on', async () => {
  const p = routinesPage({ initial: { 'quorins.routineSeen': String(local(2026, 1, 1)) } });
  p.put([
    { id: 'staleaia', every: daily(8), at: local(2026, 1, 20, 8), steps: [ask('x')] },
    { id: 'stalebot', every: daily(8), at: local(2026, 1, 20, 8), steps: [{ do: 'bot.act', moves: ['wave'] }] },
  ]);
  await p.at(local(2026, 1, 16));
  await p.tick();
  assert.deepEqual([p.one('staleaia').paused, p.one('staleaia').why], [true, "You hadn't opened me in two weeks."]);
  assert.equal(p.one('stalebot').paused, undefined);
});

test('a made object: its value is fed, a gone object pauses with a fix, a packed one rests', async () => {
  const objects = { 'm:gold': { name: 'Gold sign', recipe: { name: 'Gold sign', shows: { source: 'fixed' } }, out: true } };
  const p = routinesPage({ objects, quiet: () => ({ status: 'done', text: 'Here: {"n": 72, "unit": "$"}' }) });
  p.put([{ id: 'feedgold', every: daily(9), at: local(2026, 1, 5, 9), steps: [{ do: 'object.update', obj: 'm:gold', app: 'claude', words: 'the price of gold', tools: 'web' }] }]);
  await p.at(local(2026, 1, 5, 9));
  await p.tick();
  assert.match(p.jobs.calls[0].prompt, /the price of gold/);
  assert.equal(p.room.fed[0][0], 'm:gold');
  assert.deepEqual([p.room.fed[0][1].n, p.room.fed[0][1].by], [72, 'Claude']);
  assert.equal(p.one('feedgold').log.at(-1).words, 'Updated Gold sign.');

  objects['m:gold'].out = false;
  await p.at(local(2026, 1, 6, 9));
  await p.tick();
  assert.equal(p.jobs.calls.length, 1);
  assert.equal(p.one('feedgold').at, local(2026, 1, 7, 9));

  delete objects['m:gold'];
  await p.at(local(2026, 1, 7, 9));
  await p.tick();
  const r = p.one('feedgold');
  assert.deepEqual([r.paused, r.why, r.fix], [true, 'Its object is gone from the room.', 'object']);
  assert.equal(p.said.at(-1), 'I paused your routine to update it. Its object is gone from the room.');
});

test('a value the room does not take is no update: the run fails with why', async () => {
  const cases = [
    // [the object is still there, what the run logs]
    [false, 'Its object is gone from the room.'],
    [true, "It didn't come back with something to show."],
  ];
  for (const [stays, words] of cases) {
    const objects = { 'm:gold': { name: 'Gold sign', recipe: { name: 'Gold sign', shows: { source: 'fixed' } }, out: true } };
    const p = routinesPage({
      objects,
      quiet: () => {
        if (!stays) delete objects['m:gold']; // removed while the app worked
        return { status: 'done', text: '{"n": 72}' };
      },
    });
    p.room.clayFeed = () => false; // the room takes no value: the object is gone, or the value would not clean
    p.put([{ id: 'feedgold', every: daily(9), at: local(2026, 1, 5, 9), steps: [{ do: 'object.update', obj: 'm:gold', app: 'claude', words: 'the price of gold', tools: 'web' }] }]);
    await p.at(local(2026, 1, 5, 9));
    await p.tick();
    const r = p.one('feedgold');
    assert.deepEqual([r.log.at(-1).ok, r.log.at(-1).words, r.fails], [false, words, 1], words);
  }
});

test('stored values of the wrong shape read as empty, and a routine with a broken rule never runs', async () => {
  for (const raw of ['nope', '{}', '[1, null, {"id": "x"}]']) {
    const p = routinesPage({ initial: { 'quorins.routines': raw, 'quorins.routineRuns': '{"day": 3}' } });
    assert.deepEqual(p.routines.list(), []);
    assert.deepEqual(p.routines.status(), { n: 0, next: null, dot: false });
  }
  const p = routinesPage();
  p.put([
    { id: 'brokenru', every: { h: 99, m: 0, days: null }, at: local(2026, 1, 5, 7), steps: [{ do: 'bot.act', moves: ['wave'] }] },
    { id: 'brokenst', every: daily(7), at: local(2026, 1, 5, 7), steps: [{ do: 'bot.act', moves: 'wave' }] },
  ]);
  for (let i = 0; i < 4; i++) { await p.at(local(2026, 1, 5, 7, i)); await p.tick(); }
  p.ctx.fake.clock.advance(0);
  assert.deepEqual(p.acts, []);
  assert.equal(p.routines.describe(p.one('brokenru')), '');
  assert.equal(p.said.length, 0);
});

test('a stored routine whose steps are not a list of steps is shown and removable, and breaks nothing else', async () => {
  for (const steps of [5, 'wave', { do: 'bot.act' }, [null], [7, { do: 'bot.act', moves: ['wave'] }]]) {
    const p = routinesPage({ answer: () => 'Yes' });
    p.ctx.store.set('routines', JSON.stringify([
      { id: 'brokenst', every: daily(7), at: local(2026, 1, 5, 7), steps, paused: true, fix: 'note' },
    ]));
    const label = JSON.stringify(steps);
    assert.deepEqual(p.routines.rows().map((r) => [r.id, r.valid]), [['brokenst', false]], label);
    assert.deepEqual(p.routines.forObject('m:abc'), [], label);
    assert.equal(p.routines.fix('brokenst'), true, label);
    await p.at(local(2026, 1, 5, 7, 1));
    await p.tick();
    assert.deepEqual(p.acts, [], label);
    assert.equal(await p.routines.plan({ every: daily(9), steps: [ask('the news')] }), true, label);
    p.routines.hear('delete my morning news routine');
    assert.equal(await p.routines.pending(), false, label);
    assert.equal(p.said.at(-1), 'I can\'t find that one. Say "show my routines" to see them.', label);
    p.routines.hear('delete my news routine');
    assert.equal(await p.routines.pending(), true, label);
    assert.deepEqual(p.stored().map((r) => r.id), ['brokenst'], label);
  }
});

test('run now: a problem pauses; an AI run waits its turn; otherwise it runs at once', async () => {
  const p = routinesPage();
  const note = p.desk.forRoutines.make('', 'Plan');
  p.put([
    { id: 'runnowai', every: daily(9), at: local(2026, 1, 6, 9), steps: [ask('x')] },
    { id: 'runnownt', every: daily(9), at: local(2026, 1, 6, 9), steps: [{ do: 'quote.pick' }, { do: 'note.write', note: note.id, mode: 'add', name: 'Plan' }] },
  ]);
  assert.equal(await p.routines.runNow('runnowai'), true);
  assert.equal(p.jobs.calls.length, 1);
  p.ctx.store.set('routineRuns', JSON.stringify({ day: new Date(p.ctx.clock.now()).toDateString(), n: 5 }));
  assert.equal(await p.routines.runNow('runnowai'), false);
  assert.equal(p.said.at(-1), "That uses your Claude plan, and it's busy or done for today. Try it later.");
  p.desk.remove(note.id);
  assert.equal(await p.routines.runNow('runnownt'), false);
  assert.deepEqual([p.one('runnownt').paused, p.one('runnownt').fix], [true, 'note']);
  assert.equal(p.routines.status().dot, true);
  // Mending makes a new note named as before and switches it on again.
  assert.equal(p.routines.fix('runnownt'), true);
  const fixed = p.one('runnownt');
  assert.equal(fixed.paused, false);
  assert.equal(p.desk.forRoutines.get(fixed.steps[1].note).name, 'Plan');
  assert.equal(await p.routines.runNow('runnownt'), true);
  assert.equal(p.desk.forRoutines.get(fixed.steps[1].note).text, quoteOfDay(p.ctx.clock.now()));
});

test('try it first: one trial run, then kept only on "Keep it"', async () => {
  for (const [keep, kept] of [['Keep it', 1], ['Not now', 0]]) {
    const p = routinesPage({ answer: (text) => (text.endsWith('OK?') ? 'Try it first' : keep) });
    const note = p.desk.forRoutines.make('', 'Plan');
    await p.routines.plan({ every: daily(8), steps: [{ do: 'text.fixed', words: 'Water the plants' }, { do: 'note.write', note: note.id, mode: 'replace' }] });
    assert.equal(p.desk.forRoutines.get(note.id).text, 'Water the plants');
    assert.deepEqual(p.asked.map((a) => a.text).slice(1), ['That was it. Keep it?']);
    assert.deepEqual(p.asked[1].choices, ['Keep it', 'Not now']);
    assert.equal(p.stored().length, kept);
  }
  const p = routinesPage({ answer: (text) => (text.endsWith('OK?') ? 'Try it first' : 'Keep it') });
  await p.routines.plan({ every: daily(8), steps: [{ do: 'list.add', list: 'gone0000', items: ['x'] }] });
  assert.equal(p.said.at(-1), 'Its list was thrown away.');
  assert.equal(p.asked.length, 0);
});

test('the person seen: a press is noted at most once a minute; the dot clears when switched on again', async () => {
  const p = routinesPage();
  const seen = () => Number(p.ctx.store.get('routineSeen'));
  const first = seen();
  await p.at(p.ctx.clock.now() + 30000);
  p.ctx.fake.window.dispatchEvent(new p.ctx.fake.window.Event('pointerdown'));
  assert.equal(seen(), first);
  await p.at(p.ctx.clock.now() + 31000);
  p.ctx.fake.window.dispatchEvent(new p.ctx.fake.window.Event('pointerdown'));
  assert.equal(seen(), p.ctx.clock.now());

  p.put([{ id: 'dotdotdo', every: daily(8), at: local(2026, 1, 5, 8), steps: [{ do: 'note.write', note: 'gone0000', mode: 'replace' }] }]);
  await p.at(local(2026, 1, 5, 8));
  await p.tick();
  assert.deepEqual([p.one('dotdotdo').paused, p.one('dotdotdo').fix], [true, 'note']);
  assert.equal(p.routines.status().dot, true);
  await p.at(local(2026, 1, 5, 8, 1));
  p.routines.setPaused('dotdotdo', false);
  assert.deepEqual(p.routines.status(), { n: 1, next: local(2026, 1, 6, 8), dot: false });
});
