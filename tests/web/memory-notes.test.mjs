import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeMemory, nativeFake } from './support/memory-fakes.mjs';
import { TIDY_LINE } from '../../web/js/memory/tidy.js';
import { createHabits } from '../../web/js/memory/habits.js';
import { fakeClock, memoryStorage } from './support/fakes.mjs';
import { createRawStore, createStore } from '../../web/js/page/store.js';

const at = (y, m, d, h = 10) => new Date(y, m - 1, d, h).getTime();
const DAY = 86400e3;
const settle = async (n = 50) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };

/** A brain whose remember answers `answer(lines, known)`; every call is kept. */
function brainOf(answer, extra = {}) {
  const calls = [];
  return { calls, tier: { recall: 8, known: 20 }, async remember(lines, known, summary, o) { calls.push({ lines, known, summary, o }); return answer(lines, known); }, ...extra };
}

test('without a brain a line is kept at its word, acknowledged at most twice, an event once', async () => {
  const { mem } = makeMemory({ start: at(2026, 2, 20) });
  await mem.ready;
  assert.equal(await mem.keep("My sister's birthday is on March 5th"), "Your sister's birthday, March 5. I'll remember.");
  assert.equal(await mem.keep("My sister's birthday is on March 5th"), '');
  assert.equal(mem.items.filter((i) => i.kind === 'event').length, 1);
  const ack = await mem.keep("My dad Joe plays chess. I love tea. I'm learning Welsh.");
  assert.equal(ack, "Joe, your dad. Got it. You love tea. Noted.");
  assert.ok(mem.items.some((i) => i.key === 'working:welsh'));
  const ev = mem.items.find((i) => i.kind === 'event');
  assert.deepEqual([ev.meta.src, ev.meta.until, ev.imp], ['told', undefined, 5]);
  await mem.keep('I have a job interview on Friday');
  assert.equal(mem.items.find((i) => i.text === 'Their job interview').meta.until, '2026-03-06');
});

test('never kept and sensitive lines, by word and from a brain', async () => {
  const answer = () => ({
    facts: [
      { text: 'They go to the gym on Mondays', tags: ['fitness'], replaces: [] },
      { text: 'Their password is hunter2', tags: [], replaces: [] },
      { text: 'They pray daily', tags: [], replaces: [], topic: 'faith' },
    ],
    summary: 'They like tea. Mail them at a@b.co. They go to the gym.',
    gist: 'We talked about tea.',
  });
  const brain = brainOf(answer);
  const { mem } = makeMemory({ brain });
  await mem.ready;
  assert.equal(await mem.keep('My password is hunter2 and I love pizza'), '');
  mem.note('them', 'I go to the gym and like tea');
  await mem.wrapUp();
  assert.deepEqual(mem.items.map((i) => i.text), ['We talked about tea.']);
  assert.equal(mem.summary, 'They like tea.');
  await mem.setHealth(true);
  mem.note('them', 'I go to the gym and like tea');
  await mem.wrapUp();
  const gym = mem.items.find((i) => i.text.includes('gym'));
  assert.equal(gym.meta.sens, 'health');
  assert.equal(mem.items.find((i) => i.text === 'They pray daily').meta.sens, 'faith');
  assert.equal(mem.sensitive().length, 2);
  await mem.setHealth(false);
  assert.equal(mem.sensitive().length, 0);
  assert.ok(!/gym/.test(mem.summary));
});

test('condensing: 30 lines at once, 29 a minute after the last; only the bot\'s lines are dropped unasked', async () => {
  const brain = brainOf(() => ({ facts: [], summary: '', gist: '' }));
  const { mem, clock } = makeMemory({ brain });
  await mem.ready;
  for (let i = 0; i < 29; i++) { mem.note('them', `line ${i}`); clock.advance(1000); }
  await settle();
  assert.equal(brain.calls.length, 0);
  clock.advance(59000);
  await settle();
  assert.equal(brain.calls.length, 1);
  assert.equal(brain.calls[0].lines.length, 29);
  for (let i = 0; i < 30; i++) mem.note('them', `again ${i}`);
  await settle();
  assert.equal(brain.calls.length, 2);
  mem.note('bot', 'I said something');
  clock.advance(60000);
  await settle();
  assert.equal(brain.calls.length, 2);
  assert.deepEqual(mem.pending(), []);
});

test('a failing or missing brain costs four tries a minute apart, then the lines go', async () => {
  const brain = brainOf(() => { throw new Error('no'); });
  const { mem, clock, store } = makeMemory({ brain });
  await mem.ready;
  mem.note('them', 'I like owls');
  for (let i = 0; i < 6; i++) { clock.advance(60000); await settle(); }
  assert.equal(brain.calls.length, 4);
  assert.deepEqual(mem.pending(), []);
  assert.equal(store.get('memHeard'), '[]');
});

test('a brain\'s rewording replaces only a known note that shares a word', async () => {
  let answer = null;
  const brain = brainOf((lines, known) => answer(known));
  const { mem, clock } = makeMemory({ brain });
  await mem.ready;
  await mem.fact(null, 'They like chess', { imp: 4 });
  clock.advance(1000);
  answer = () => ({ facts: [{ text: 'They love green tea', tags: ['drinks'], replaces: [0] }], summary: '', gist: '' });
  mem.note('them', 'tea!');
  await mem.wrapUp();
  assert.deepEqual(mem.items.map((i) => i.text).sort(), ['They like chess', 'They love green tea']);
  answer = (known) => ({ facts: [{ text: 'They play chess every day', tags: ['games'], replaces: [known.indexOf('They like chess')], importance: 2 }], summary: '', gist: '' });
  mem.note('them', 'chess daily');
  await mem.wrapUp();
  const chess = mem.items.find((i) => /chess/.test(i.text));
  assert.equal(chess.text, 'They play chess every day');
  assert.equal(chess.imp, 4);
  assert.equal(chess.meta.said, at(2026, 2, 20));
});

test('habits: usual hours, unusual hours, time away, fading and the favourite feature', () => {
  const { clock, timers } = fakeClock(at(2026, 3, 2, 9));
  const store = createStore(createRawStore(memoryStorage({ 'quorins.habits': '{bad' })), 'quorins.');
  const h = createHabits({ store, clock, timers });
  assert.equal(h.line(at(2026, 3, 2, 9)), '');
  h.talked(at(2026, 3, 2, 9));
  assert.equal(h.line(at(2026, 3, 2, 9)), '', 'fewer than 6 talks');
  for (const day of [2, 3, 4, 5, 6, 7]) for (const hour of [9, 10, 11, 20]) h.talked(at(2026, 3, day, hour));
  h.talked(new Date(2026, 2, 7, 20, 10).getTime()); // within half an hour: counted once
  assert.equal(h.line(at(2026, 3, 7, 20)), "They're usually around 9am to 12pm, at 8pm.");
  assert.equal(h.isUsualHour(15), false);
  for (let i = 0; i < 4; i++) h.used('ball', at(2026, 3, 7, 21));
  h.used('nope', at(2026, 3, 7, 21));
  h.talked(at(2026, 3, 12, 15));
  assert.equal(h.line(at(2026, 3, 12, 15)),
    "They're usually around 9am to 12pm, at 8pm; this is an unusual hour for them; they were away 5 days before today; they like playing ball most.");
  const before = h.data.hours[9];
  h.talked(at(2026, 4, 11, 9)); // 30 days on
  assert.ok(Math.abs(h.data.hours[9] - 1 - before * 0.97 ** 30) < 0.01);
  h.forget();
  assert.equal(store.get('habits'), '');
  assert.equal(h.line(at(2026, 4, 11, 9)), '');
});

test('tidy: a birthday moves on a year (also while paused), a past until goes, near-same facts merge, once a day', async () => {
  const now = at(2026, 3, 8);
  const { mem, clock } = makeMemory({ start: at(2026, 2, 1) });
  await mem.ready;
  await mem.keep("My sister's birthday is on March 5th");
  await mem.fact(null, 'They love hiking in the Alps');
  clock.advance(DAY);
  await mem.fact(null, 'They love hiking in the alps!');
  await mem.moment('m1', 'A moment', { meta: { until: '2026-02-10' } });
  await mem.fact('k1', 'They collect stamps', { meta: { until: '2026-03-08' } });
  clock.advance(now - clock.now());
  await mem.tidy(clock.now());
  const bday = mem.items.find((i) => i.text === "Their sister's birthday");
  assert.equal(mem.eventDay(bday), '2026-03-05');
  assert.match(await mem.recall('hi'), /./);
  assert.equal(mem.items.filter((i) => /alps/i.test(i.text)).length, 1);
  const alps = mem.items.find((i) => /alps/i.test(i.text));
  assert.equal(alps.text, 'They love hiking in the alps!');
  assert.equal(alps.meta.said, at(2026, 2, 1));
  await mem.setOn(false);
  clock.advance(DAY);
  assert.deepEqual(await mem.tidy(clock.now()), { merged: 0, dropped: 1 });
  assert.deepEqual(await mem.tidy(clock.now()), { merged: 0, dropped: 0 });
  const moved = mem.items.find((i) => i.text === "Their sister's birthday");
  assert.equal(mem.eventDay(moved), '2027-03-05');
  assert.equal(moved.imp, bday.imp);
  assert.ok(mem.items.some((i) => i.key === 'm1'), 'a moment outlives its until');
});

test('tidy: a failing add never loses the birthday', async () => {
  const native = nativeFake();
  const { mem, clock } = makeMemory({ start: at(2026, 3, 1), desktop: native });
  await mem.ready;
  await mem.keep('My birthday is on March 5th');
  clock.advance(at(2026, 3, 9) - clock.now());
  native.failAdd = true;
  await assert.rejects(mem.tidy(clock.now()));
  assert.deepEqual(native.rows.map((r) => r.key), ['event:2026-03-05:their birthday']);
});

test('the brain tidy merges similar notes at most once a week', async () => {
  const brain = brainOf((lines, known) => {
    assert.equal(lines[0].text, TIDY_LINE);
    return { facts: [{ text: 'They love board games', replaces: [0, 1] }], summary: '', gist: '' };
  });
  const { mem, clock } = makeMemory({ brain });
  await mem.ready;
  await mem.fact(null, 'They like chess', { tags: 'games, board' });
  clock.advance(1000);
  await mem.fact(null, 'They play Go', { tags: 'board, games, asia' });
  await mem.fact(null, 'They like tea', { tags: 'drinks' });
  assert.deepEqual(await mem.tidy(clock.now()), { merged: 1, dropped: 0 });
  assert.deepEqual(mem.items.map((i) => i.text).sort(), ['They like tea', 'They love board games']);
  assert.equal(mem.items.find((i) => i.text === 'They love board games').tags, 'board, games, asia');
  clock.advance(DAY);
  await mem.tidy(clock.now());
  assert.equal(brain.calls.length, 1);
});

test('look-backs: a moment years ago today, a first a month ago', async () => {
  const now = at(2026, 3, 5);
  const { mem, clock } = makeMemory({ start: at(2024, 3, 5) });
  await mem.ready;
  await mem.moment('m-old', 'They showed me their garden');
  clock.advance(at(2026, 2, 5) - clock.now());
  await mem.moment('first-chat', 'They had their first chat');
  assert.deepEqual(mem.lookBack(now), { m: mem.items.find((i) => i.key === 'm-old'), ago: '2 years ago today' });
  await mem.hide(mem.items.find((i) => i.key === 'm-old').id);
  assert.equal(mem.lookBack(now).ago, 'A month ago today');
  assert.equal(mem.toldOn(mem.items.find((i) => i.key === 'first-chat')), 'Feb 5');
});

test('a moment stored under a new key is told to the listeners once; a known key, or memory off, tells nobody', async () => {
  for (const desktop of [null, nativeFake()]) {
    const { mem } = makeMemory({ desktop });
    await mem.ready;
    const told = [];
    mem.onMoment((key, text) => told.push([key, text]));
    mem.onMoment(() => { throw new Error('a broken listener'); });
    await mem.moment('thing:a1', 'Got a mug from Ada');
    await mem.moment('thing:a1', 'Got a mug from Ada');
    await mem.moment('first-chat', 'They had their first chat');
    await mem.moment('first-chat', 'They had their first chat');
    await mem.setOn(false);
    await mem.moment('sticker:2', 'Pip found a shell');
    assert.deepEqual(told, [['thing:a1', 'Got a mug from Ada'], ['first-chat', 'They had their first chat']], desktop ? 'desktop' : 'local');
  }
});
