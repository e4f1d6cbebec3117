// The job engine on the fakes: chat lines that ask an app, the confirmation window, the busy rule,
// the question before an app may change files, conversations started and resumed, results filed
// into the threads, quiet jobs, and stored values that do not read right.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { HOME, jobPage, settle } from './support/jobs.mjs';
import {
  JOB_TEXTS, asksForJobs, cantWrite, lostConversation, parseJobLine, readThreads, stripAddress, wantsWrite,
} from '../../web/js/jobs/requests.js';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const HOUR = 3600000;
const starts = (p) => p.invoke.named('job_start');
const stored = (p, key) => JSON.parse(p.ctx.fake.storage.getItem(`quorins.${key}`));

test('chat lines that ask an app, and the words they hand over', () => {
  const cases = [
    ['ask claude to write a haiku about tea', 'claude', 'write a haiku about tea', false, 1],
    ['can you have codex fix the typo in main.py', 'chatgpt', 'fix the typo in main.py', true, 3],
    ['draw a fox with chat gpt!', 'chatgpt', 'draw a fox', false, 5],
    ['Please ask ChatGPT: summarise my notes folder', 'chatgpt', 'summarise my notes folder', false, 2],
    ['gemini, explain black holes', 'gemini', 'explain black holes', false, 4],
    ['I would like you to call on Claude and have it to fix the files in /tmp', 'claude', 'fix the files in /tmp', true, 3],
    ["i'd like you to tell chatgpt to\nclean up my notes", 'chatgpt', 'clean up my notes', true, 1],
    ['write a story about a cat in claude.', 'claude', 'write a story about a cat', false, 5],
    ['make a little clock with chatgpt in claude', 'claude', 'make a little clock with chatgpt', false, 5],
  ];
  for (const [line, app, text, write, pattern] of cases) {
    const m = parseJobLine(line);
    assert.deepEqual(m, { app, text, pattern }, line);
    assert.equal(wantsWrite(m.text), write, line);
  }
  for (const line of ['hello there', 'ask claude', 'tell claude to', 'claude is great', 'draw with claude',
    'ask me to write with claude later', 'use claude, then what?', 'make it with claude or chatgpt']) {
    assert.equal(parseJobLine(line), null, line);
  }
});

test('a long line is cut to 4,000 characters and a pathological one does not match', () => {
  const m = parseJobLine(`ask claude to ${'tea '.repeat(1500)}`);
  assert.equal(m.text.length, 4000);
  assert.equal(parseJobLine(`make ${' '.repeat(3990)}x`), null);
  assert.equal(parseJobLine('ask '.repeat(1000)), null);
  assert.equal(parseJobLine(`draw ${'with '.repeat(798)}claude!`)?.app, 'claude');
  assert.equal(wantsWrite(`fix ${'a'.repeat(3990)}`), false);
  assert.equal(cantWrite(`can't ${'x'.repeat(99000)}`), false);
});

test('an address to the bot, the jobs question, and what an answer says', () => {
  assert.equal(stripAddress('hey Dez, ask claude to write a haiku', 'Dez'), 'ask claude to write a haiku');
  assert.equal(stripAddress('Okay, Mister Dez: ask claude', 'Mister Dez!'), 'ask claude');
  assert.equal(stripAddress('Dez ask claude', ''), 'Dez ask claude');
  assert.equal(stripAddress('hey Sam, ask claude', 'Dez'), 'hey Sam, ask claude');
  // A name keeps its "_" and digits; spaces inside it may be any.
  for (const [line, name] of [['hey Dez_Bot, ask claude', 'Dez_Bot'], ['ok R2_D2: ask claude', 'R2_D2'], ['Dez   Bot ask claude', 'Dez Bot']]) {
    assert.equal(stripAddress(line, name), 'ask claude', line);
  }
  for (const [line, yes] of [['is my job done?', true], ['how is the AI job going ?', true], ['my job is boring', false],
    ['show me my jobs', true], ['open the ai job', true], ['show me jobs', false], ['please show my jobs', false]]) {
    assert.equal(asksForJobs(line), yes, line);
  }
  for (const [a, yes] of [["I can't write to that folder.", true], ['I cannot easily edit it', true],
    ["I don't have the ability to modify files", true], ['The sandbox is read-only.', true],
    ['I could not find the file', false], ['Here is your haiku.', false], ['I couldn’t save it', true]]) {
    assert.equal(cantWrite(a), yes, a);
  }
  for (const [a, yes] of [['No conversation found with session ID x', true], ['Error: session abc-1 was not found', true],
    ['no such thread', true], ['Session ID is already in use', true], ['not found', false], ['the conversation went well', false]]) {
    assert.equal(lostConversation(a), yes, a);
  }
});

test('the haiku line starts a fresh Claude conversation; the next request resumes it', async () => {
  const p = await jobPage();
  assert.equal(p.jobs.hear('hey Dez, ask claude to write a haiku about tea'), true);
  await settle();
  assert.deepEqual(p.seen.find((s) => s[0] === 'handedOff'), ['handedOff', 'claude']);
  assert.equal(p.invoke.named('job_check').length, 1);
  const [first] = starts(p);
  assert.equal(first.tool, 'claude');
  assert.equal(first.prompt, 'write a haiku about tea');
  assert.equal(first.write, false);
  assert.equal(first.fresh, true);
  assert.match(first.session, UUID);
  assert.equal(first.folder, HOME);
  assert.equal(p.jobs.busy('claude'), true);

  p.jobs.jobDone({ id: first.id, status: 'done', text: 'Steam curls softly', pictures: [], session: first.session });
  const item = p.jobs.items.get(first.id);
  assert.equal(item.status, 'done');
  assert.equal(item.answer, 'Steam curls softly');
  assert.equal(p.jobs.thread('claude').session, first.session);
  assert.equal(p.jobs.thread('claude').turns.at(-1).answer, 'Steam curls softly');
  assert.equal(p.jobs.busy('claude'), false);

  await p.jobs.request('claude', 'another one');
  const second = starts(p)[1];
  assert.equal(second.session, first.session);
  assert.equal(second.fresh, false);
  assert.equal(p.invoke.named('job_check').length, 1, 'the window stays open');
});

test('a second request to a busy app is refused; a quiet job of that app is stopped first', async () => {
  const p = await jobPage();
  await p.jobs.request('claude', 'first');
  const refused = await p.jobs.request('claude', 'second');
  assert.equal(refused.status, 'refused');
  assert.equal(refused.answer, 'Claude is still on your last message. Stop it or wait for it to finish.');
  assert.equal(refused.lasting, true);
  assert.equal(starts(p).length, 1);
  const other = await p.jobs.request('chatgpt', 'at the same time');
  assert.equal(other.status, 'working');

  const q = await jobPage({ answers: { job_stop: (args) => { queueMicrotask(() => q.jobs.jobDone({ id: args.id, status: 'stopped', text: '' })); return null; } } });
  const quiet = q.jobs.quiet({ app: 'claude', prompt: 'news' });
  await settle();
  const item = await q.jobs.request('claude', 'now me');
  assert.deepEqual(await quiet, { status: 'stopped', text: '' });
  assert.equal(q.invoke.named('job_stop').length, 1);
  assert.equal(item.status, 'working');
  assert.equal(starts(q).at(-1).prompt, 'now me');
});

test('a quiet job that does not stop within 5 s leaves the request refused as busy', async () => {
  const p = await jobPage();
  p.jobs.quiet({ app: 'claude', prompt: 'news' });
  await settle();
  const asked = p.jobs.request('claude', 'now me');
  await settle();
  p.ctx.fake.clock.advance(5000);
  const item = await asked;
  assert.equal(item.status, 'refused');
  assert.match(item.answer, /^Claude is still on your last message/);
});

test('a request that would change files waits for an answer', async () => {
  const cases = [
    ['Not this time', 'working', false],
    ['Allow changes', 'working', true],
  ];
  for (const [pick, status, write] of cases) {
    const p = await jobPage({ initial: { 'quorins.jobFolder': '/home/sam/code' } });
    p.jobs.hear('can you have codex fix the typo in main.py');
    await settle();
    const item = p.jobs.current();
    assert.equal(item.status, 'waiting');
    assert.equal(item.question, 'ChatGPT would change files in /home/sam/code. Allow it?');
    assert.deepEqual(item.choices, ['Allow changes', 'Not this time']);
    assert.equal(starts(p).length, 0);
    assert.equal(p.jobs.answer(item.id, 'Cancel'), false, 'Cancel only comes from a phone');
    assert.equal(p.jobs.answer(item.id, pick), true);
    await settle();
    assert.equal(item.status, status);
    assert.equal(item.answeredBy, 'your computer');
    assert.equal(starts(p)[0].write, write);
    assert.equal(starts(p)[0].folder, '/home/sam/code');
    assert.equal(starts(p)[0].session, '', 'Codex starts without a conversation');
    assert.equal(starts(p)[0].fresh, false);
  }
});

test('the question names the folder as it is, "$" and all', async () => {
  for (const folder of ["/home/sam/a$'b", '/home/sam/$&', '/home/sam/$$cash', '/home/sam/$`x', '/home/sam/$1']) {
    const p = await jobPage({ initial: { 'quorins.jobFolder': folder } });
    p.jobs.hear('ask codex to fix the typo in main.py');
    await settle();
    assert.equal(p.jobs.current()?.question, `ChatGPT would change files in ${folder}. Allow it?`, folder);
  }
});

test('the confirmation window: no Windows Hello still opens it; a no sends nothing; it ends', async () => {
  const p = await jobPage({ answers: { job_check: false } });
  const t0 = p.ctx.clock.now();
  await p.jobs.request('claude', 'hello');
  assert.equal(p.jobs.unlocked(), true);
  assert.equal(p.jobs.until(), t0 + 8 * HOUR);
  p.ctx.fake.clock.advance(8 * HOUR);
  assert.equal(p.jobs.unlocked(), false);
  p.jobs.jobDone({ id: starts(p)[0].id, status: 'done', text: 'hi', pictures: [], session: starts(p)[0].session });
  await p.jobs.request('claude', 'again');
  assert.equal(p.invoke.named('job_check').length, 2);

  const no = await jobPage({ answers: { job_check: () => Promise.reject('Not now.') } });
  assert.equal(await no.jobs.request('claude', 'hello'), null);
  assert.deepEqual(no.said, ["Okay, I didn't send it."]);
  assert.equal(starts(no).length, 0);
  assert.equal(no.jobs.unlocked(), false);

  // hours: only 1, 8 or 24; an open window is re-based
  const h = await jobPage({ initial: { 'quorins.jobHours': '5' } });
  assert.equal(h.jobs.hours(), 8);
  await h.jobs.unlock();
  assert.equal(h.jobs.setHours(3), false);
  assert.equal(h.jobs.setHours(1), true);
  assert.equal(h.jobs.until(), h.ctx.clock.now() + HOUR);
  h.jobs.lockNow();
  assert.equal(h.jobs.unlocked(), false);
  assert.equal(h.ctx.fake.storage.getItem('quorins.jobUntil'), '0');
});

test('two requests while locked ask for one confirmation', async () => {
  let answer;
  const p = await jobPage({ answers: { job_check: () => new Promise((r) => { answer = r; }) } });
  const a = p.jobs.request('claude', 'one');
  const b = p.jobs.request('chatgpt', 'two');
  await settle();
  answer(true);
  await Promise.all([a, b]);
  assert.equal(p.invoke.named('job_check').length, 1);
  assert.equal(starts(p).length, 2);
});

test('refusals: helpers off, an app that is not here, a failed start', async () => {
  const off = await jobPage({ initial: { 'quorins.agents': 'off' } });
  assert.equal(off.jobs.hear('ask claude to write a haiku'), true);
  await settle();
  assert.deepEqual(off.said, ['AI helpers are turned off.']);
  assert.deepEqual(off.jobs.apps(), []);
  assert.equal(off.invoke.named('job_check').length, 0);

  const p = await jobPage({ answers: { job_apps: [{ id: 'chatgpt', name: 'ChatGPT' }] } });
  assert.equal((await p.jobs.request('gemini', 'hi')).answer, "Gemini's command-line tool isn't on your computer yet.");
  assert.equal((await p.jobs.request('claude', 'hi')).answer, "Claude isn't on your computer.");

  const bad = await jobPage({ answers: { job_start: () => Promise.reject('I can\'t find that folder.') } });
  const item = await bad.jobs.request('claude', 'hi');
  assert.equal(item.status, 'failed');
  assert.equal(item.answer, "I can't find that folder.");
  assert.equal(bad.jobs.busy('claude'), false);

  const none = await jobPage({ answers: { job_apps: () => Promise.reject('boom') } });
  assert.equal((await none.jobs.request('chatgpt', 'hi')).answer, "ChatGPT isn't on your computer.");
});

test('a lost conversation forgets its session; a blocked answer offers changes', async () => {
  const p = await jobPage({ initial: { 'quorins.jobThreads': JSON.stringify({ claude: { turns: [], session: 'abc-123', folder: '/w' } }) } });
  await p.jobs.request('claude', 'go on');
  const [s] = starts(p);
  assert.equal(s.session, 'abc-123');
  assert.equal(s.fresh, false);
  assert.equal(s.folder, '/w');
  p.jobs.jobDone({ id: s.id, status: 'failed', text: 'No conversation found with session ID: abc-123', pictures: [], session: 'abc-123' });
  assert.equal(p.jobs.items.get(s.id).answer, JOB_TEXTS.lost);
  assert.equal(p.jobs.thread('claude').session, '');

  // A fresh conversation that fails keeps the app's words.
  await p.jobs.request('claude', 'again');
  const s2 = starts(p)[1];
  assert.equal(s2.fresh, true);
  p.jobs.jobDone({ id: s2.id, status: 'failed', text: 'No conversation found', pictures: [], session: s2.session });
  assert.equal(p.jobs.items.get(s2.id).answer, 'No conversation found');

  await p.jobs.request('chatgpt', 'fix the typo');
  const s3 = starts(p)[2];
  p.jobs.jobDone({ id: s3.id, status: 'done', text: "I can't edit files in this read-only sandbox.", pictures: [], session: 'thread-9' });
  assert.equal(p.jobs.items.get(s3.id).blocked, true);
  assert.equal(p.jobs.thread('chatgpt').turns.at(-1).blocked, true);
  assert.equal(p.jobs.thread('chatgpt').session, 'thread-9');
  await p.jobs.allowChange('chatgpt', s3.id);
  assert.equal(p.jobs.thread('chatgpt').turns.find((t) => t.id === s3.id).blocked, undefined);
  const s4 = starts(p)[3];
  assert.equal(s4.prompt, 'You may change files now. Go ahead with what I asked.');
  assert.equal(s4.write, true, 'approved: no second question');
  assert.equal(s4.session, 'thread-9');
});

test('results: unknown ids, odd payloads, pictures for a phone, long answers in the thread', async () => {
  const p = await jobPage();
  p.jobs.jobDone({ id: 'nope', status: 'done', text: 'x' });
  p.jobs.jobDone(null);
  p.jobs.jobDone('text');
  assert.equal(p.jobs.items.size, 0);
  const item = await p.jobs.request('chatgpt', 'draw a fox');
  p.jobs.jobDone({ id: item.id, status: 'weird', text: 'x'.repeat(120000), pictures: ['/p/a.png', 7, { x: 1 }, '/p/b.png'], session: 42 });
  assert.equal(item.status, 'failed');
  assert.equal(item.answer.length, 100000);
  assert.deepEqual(item.pictures, ['/p/a.png', '/p/b.png']);
  const turn = p.jobs.thread('chatgpt').turns.at(-1);
  assert.equal(turn.answer.length, 8000);
  assert.equal(p.jobs.thread('chatgpt').session, '');
  assert.equal(p.seen.some((s) => s[0] === 'sendPictures'), false, 'asked here: nothing goes to a phone');

  const routine = p.jobs.post({ app: 'claude', text: 'news', answer: 'Today…' });
  assert.equal(routine.by, 'a routine');
  assert.equal(routine.status, 'done');
  assert.equal(p.jobs.thread('claude').turns.at(-1).text, 'news');
});

test('threads keep 40 turns, and stored values that do not read right read as their defaults', async () => {
  const p = await jobPage({ initial: { 'quorins.jobThreads': '{not json', 'quorins.jobApps': '{"id":"claude"}' } });
  assert.deepEqual(p.jobs.thread('claude'), { turns: [], session: '', folder: '' });
  assert.deepEqual(p.jobs.apps(), []);
  for (let i = 0; i < 42; i++) {
    const it = await p.jobs.request('chatgpt', `n${i}`);
    p.jobs.jobDone({ id: it.id, status: 'done', text: 'ok', pictures: [], session: '' });
  }
  const turns = p.jobs.thread('chatgpt').turns;
  assert.equal(turns.length, 40);
  assert.equal(turns[0].text, 'n2');
  assert.deepEqual(readThreads(JSON.stringify({ claude: { turns: [{ id: 5 }, null, { id: 'a', text: 1, status: 'x' }], session: 'a b', folder: 3 }, evil: {} })),
    { claude: { turns: [{ id: 'a', text: '', status: 'failed', answer: '', at: 0, by: '', write: false }], session: '', folder: '' } });
  assert.deepEqual(readThreads('[1,2]'), {});
  assert.deepEqual(await p.jobs.findApps(), [{ id: 'chatgpt', name: 'ChatGPT' }, { id: 'claude', name: 'Claude' }]);
  assert.deepEqual(stored(p, 'jobApps'), [{ id: 'chatgpt', name: 'ChatGPT' }, { id: 'claude', name: 'Claude' }]);
});

test('quiet jobs: run without the window, never shown, refused when busy', async () => {
  const p = await jobPage();
  const q = p.jobs.quiet({ app: 'claude', prompt: 'the news', tools: 'web' });
  await settle();
  const [s] = starts(p);
  assert.deepEqual({ ...s, id: undefined }, { id: undefined, tool: 'claude', prompt: 'the news', write: false, folder: '', session: '', fresh: false, tools: 'web' });
  assert.equal(p.invoke.named('job_check').length, 0);
  assert.deepEqual(await p.jobs.quiet({ app: 'claude', prompt: 'more' }), { status: 'failed', text: 'Claude was busy.' });
  p.jobs.jobDone({ id: s.id, status: 'done', text: 'Sunny', pictures: [], session: '' });
  assert.deepEqual(await q, { status: 'done', text: 'Sunny' });
  assert.equal(p.seen.filter((x) => x[0] === 'changed').length, 0);
  assert.equal(p.jobs.thread('claude').turns.length, 0);

  const failing = await jobPage({ answers: { job_start: () => Promise.reject('That app is already on something.') } });
  assert.deepEqual(await failing.jobs.quiet({ app: 'chatgpt', prompt: 'x' }), { status: 'failed', text: 'That app is already on something.' });
  assert.equal(failing.jobs.busy('chatgpt'), false);
  const off = await jobPage({ initial: { 'quorins.agents': 'off' } });
  assert.deepEqual(await off.jobs.quiet({ app: 'claude', prompt: 'x' }), { status: 'failed', text: 'AI helpers are turned off.' });
});

test('stop, new chat, and asking to see the jobs', async () => {
  const p = await jobPage();
  assert.equal(p.jobs.hear('show me my jobs'), false, 'no items yet');
  const item = await p.jobs.request('claude', 'long task');
  assert.equal(p.jobs.newChat('claude'), false, 'not while busy');
  assert.equal(p.jobs.stop('other'), false);
  assert.equal(p.jobs.stop(item.id), true);
  await settle();
  assert.deepEqual(p.invoke.named('job_stop'), [{ id: item.id }]);
  p.jobs.jobDone({ id: item.id, status: 'stopped', text: '', pictures: [], session: '' });
  assert.equal(p.jobs.hear('is my job done?'), true);
  assert.deepEqual(p.seen.at(-1), ['reopen', null]);
  assert.equal(p.jobs.newChat('claude'), true);
  assert.deepEqual(p.jobs.thread('claude').turns, []);
});

test('object jobs plug in: the line, the request, the launch and the result go through them', async () => {
  const calls = [];
  let core = null;
  const objects = (c) => {
    core = c;
    return {
      hearLine: (line) => (/^make me (.+)$/i.exec(line)?.[1] ?? null),
      isObjectRequest: (text) => /little clock/.test(text),
      makeThing: async (text, change = '') => { calls.push(['make', text, change]); return core.request('chatgpt', text, false, false, change); },
      async start(item) {
        calls.push(['start', item.text, item.change ?? '']);
        if (item.change === 'gone') { core.refuse(item, "I can't find that one any more."); return; }
        Object.assign(item, { clay: true, full: `PROMPT ${item.text}` });
        await core.launchJob(item, false);
      },
      finish(item, payload) { calls.push(['finish', payload.status, payload.text]); core.finish(item, 'done', 'ChatGPT made Clock.'); },
    };
  };
  const p = await jobPage({ objects });
  assert.equal(p.jobs.hear('hey Dez, make me a little clock'), true);
  await settle();
  assert.deepEqual(calls.slice(0, 2), [['make', 'a little clock', ''], ['start', 'a little clock', '']]);
  const [s] = starts(p);
  assert.deepEqual({ ...s, id: undefined }, { id: undefined, tool: 'chatgpt', prompt: 'PROMPT a little clock', write: false, folder: '', session: '', fresh: false, clay: true });
  p.jobs.jobDone({ id: s.id, status: 'done', text: '{"v":2}', pictures: ['/x.png'], session: 't' });
  assert.deepEqual(calls[2], ['finish', 'done', '{"v":2}']);
  const item = p.jobs.items.get(s.id);
  assert.deepEqual([item.status, item.answer, item.lasting, p.jobs.busy('chatgpt')], ['done', 'ChatGPT made Clock.', true, false]);
  assert.equal(p.jobs.thread('chatgpt').session, '', 'an object job leaves the conversation alone');

  const gone = await p.jobs.makeThing('a new look', 'gone');
  assert.equal(gone.status, 'refused');
  assert.equal(gone.answer, "I can't find that one any more.");
  const claude = await p.jobs.request('claude', 'a little clock please');
  assert.equal(starts(p).at(-1).fresh, false, 'no conversation for an object job');
  assert.equal(claude.clay, true);
  const none = await jobPage();
  assert.equal(await none.jobs.makeThing('a lamp'), false);
  assert.equal(none.jobs.hear('make me a lamp'), false);
});
