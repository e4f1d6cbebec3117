// Object jobs against a stand-in of the job engine: the running table, posted items and the
// "job-done" dispatch, with the real recipe check, prompts and a recording invoke.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createObjectJobs, OBJECT_JOB_TEXTS } from '../../web/js/jobs/objects.js';
import { recordingInvoke } from './support/fakes.mjs';

const NOW = Date.UTC(2026, 3, 11, 9, 0);
const DRAWING = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><rect x="5" y="5" width="90" height="90" fill="#E2574C"/><rect x="20" y="20" width="60" height="30" fill="#2A3150"/></svg>';
const LAMP = { v: 2, name: 'Tea lamp', place: 'floor', size: 'small', drawing: DRAWING };
const answerOf = (o) => `Here it is:\n${JSON.stringify(o)}\nEnjoy!`;

/** The engine's part of the path: a running table, posted items, and requests that start at once. */
function standIn({ apps = ['claude'], full = () => false, recipes = {}, look = async () => ({ why: [], ink: 'light' }), startFails = false } = {}) {
  const running = new Map();
  const posted = [];
  const said = [];
  const made = [];
  const changed = [];
  let n = 0;
  const invoke = recordingInvoke({
    job_apps: () => apps.map((id) => ({ id, name: id })),
    job_start: () => { if (startFails) throw new Error('no'); return null; },
  });
  const post = (item) => posted.push(structuredClone(item));
  const engine = {
    async request(app, text, write, approved, change) {
      const req = { id: `j${++n}`, app, text, by: 'your computer', at: NOW, change };
      if (!(await jobs.startObject(req))) throw new Error('not an object job');
      return true;
    },
    async launchJob(item, write) {
      item.status = 'working';
      item.write = write;
      running.set(item.id, item);
      post(item);
      await invoke('job_start', { id: item.id, tool: item.app, prompt: item.full, write, folder: item.folder, session: item.session, fresh: false, clay: true });
    },
    refuse(req, text) { post({ ...req, status: 'refused', answer: text, lasting: true }); },
    finish(item, status, answer) {
      running.delete(item.id);
      Object.assign(item, { status, answer, lasting: true });
      post(item);
    },
  };
  const view = {
    say: (t) => said.push(t),
    handedOff: () => {},
    clayFull: full,
    clayRecipe: (id) => recipes[id] ?? null,
    clayMade: (app, recipe, text) => made.push({ app, recipe, text }),
    clayChanged: (id, recipe) => changed.push({ id, recipe }),
  };
  const jobs = createObjectJobs({ invoke, now: () => NOW, look, view, engine });
  const done = (id, status, text) => jobs.finishObjectJob(running.get(id), status, text);
  return { jobs, invoke, running, posted, said, made, changed, done, last: () => posted[posted.length - 1] };
}

test('a first answer that is not JSON is retried once under the same id, naming the reason', async () => {
  const s = standIn();
  await s.jobs.makeThing('make me a little lamp');
  const [first] = s.invoke.named('job_start');
  assert.equal(first.clay, true);
  assert.equal(first.folder, '');
  assert.equal(first.session, '');
  await s.done(first.id, 'done', 'Sure! I would draw a lamp.');
  const starts = s.invoke.named('job_start');
  assert.equal(starts.length, 2);
  assert.equal(starts[1].id, first.id);
  assert.equal(starts[1].write, false);
  assert.match(starts[1].prompt, /The answer must be one JSON object\./);
  assert.ok(s.running.get(first.id).retried);
  await s.done(first.id, 'done', answerOf(LAMP));
  assert.equal(s.last().status, 'done');
  assert.equal(s.last().answer, 'Claude made Tea lamp.');
  assert.equal(s.made.length, 1);
  assert.equal(s.made[0].recipe.name, 'Tea lamp');
  assert.equal(s.running.size, 0);
});

test('a second bad answer without a recipe fails with the plain text', async () => {
  const s = standIn({ apps: ['chatgpt', 'claude'] });
  await s.jobs.makeThing('make me a little lamp');
  const id = s.invoke.named('job_start')[0].id;
  assert.equal(s.invoke.named('job_start')[0].tool, 'chatgpt');
  await s.done(id, 'done', 'no json here');
  await s.done(id, 'done', 'still {not json');
  assert.equal(s.last().status, 'failed');
  assert.equal(s.last().answer, "ChatGPT couldn't make it this time.");
  assert.equal(s.made.length, 0);
  assert.equal(s.invoke.named('job_start').length, 2);
});

test('a drawing that keeps failing its look is repaired as a body recipe, and one that cannot be is not used', async () => {
  const pale = async () => ({ why: ['The drawing is too pale to see on a light wall. Use stronger colors.'], ink: 'dark' });
  const s = standIn({ look: pale });
  await s.jobs.makeThing('make me a little lamp');
  const id = s.invoke.named('job_start')[0].id;
  await s.done(id, 'done', answerOf(LAMP));
  assert.match(s.invoke.named('job_start')[1].prompt, /too pale/);
  await s.done(id, 'done', answerOf({ ...LAMP, body: 'lamp' }));
  assert.equal(s.last().status, 'done');
  assert.equal(s.made[0].recipe.body, 'lamp');
  assert.equal(s.made[0].recipe.drawing, undefined);

  const t = standIn({ look: async () => { throw new Error('no canvas'); } });
  await t.jobs.makeThing('make me a little lamp');
  const id2 = t.invoke.named('job_start')[0].id;
  await t.done(id2, 'done', answerOf(LAMP));
  assert.match(t.invoke.named('job_start')[1].prompt, /The drawing couldn't be drawn\./);
  await t.done(id2, 'done', answerOf({ ...LAMP, v: 5 }));
  assert.equal(t.last().status, 'failed');
  assert.equal(t.made.length, 0);
});

test('refusals: a full room starts no job, a removed object cannot change, no app says so', async () => {
  const full = standIn({ full: () => true });
  await full.jobs.makeThing('make me a little lamp');
  assert.equal(full.invoke.named('job_start').length, 0);
  assert.equal(full.last().status, 'refused');
  assert.equal(full.last().answer, 'I only have room for 5 of these. Tap one and remove it first.');

  const gone = standIn();
  await gone.jobs.makeThing('make it blue', 'm:gone1');
  assert.equal(gone.invoke.named('job_start').length, 0);
  assert.equal(gone.last().answer, "I can't find that one any more.");

  for (const [change, text] of [['', OBJECT_JOB_TEXTS.noApp], ['m:x', OBJECT_JOB_TEXTS.noAppLook]]) {
    const none = standIn({ apps: [] });
    await none.jobs.makeThing('make me a lamp', change);
    assert.deepEqual(none.said, [text]);
    assert.equal(none.posted.length, 0);
  }
});

test('endings from the native side keep their status with the texts of object jobs', async () => {
  const cases = [
    ['timeout', undefined, "Claude couldn't make it this time."],
    ['failed', 'Not signed in. Run claude login first, then try again.', "Claude couldn't make it. Not signed in. Run claude login first, then try again."],
    ['failed', '', "Claude couldn't make it this time."],
    ['stopped', 'ignored', ''],
  ];
  for (const [status, text, answer] of cases) {
    const s = standIn();
    await s.jobs.makeThing('make me a little lamp');
    await s.done(s.invoke.named('job_start')[0].id, status, text);
    assert.equal(s.last().status, status);
    assert.equal(s.last().answer, answer, status);
    assert.equal(s.made.length, 0);
  }
  const long = standIn();
  await long.jobs.makeThing('make me a little lamp');
  await long.done(long.invoke.named('job_start')[0].id, 'failed', 'x'.repeat(500));
  assert.equal(long.last().answer, `Claude couldn't make it. ${'x'.repeat(160)}`);
});

test('a room that filled while the app worked ends the job failed, with no sixth object', async () => {
  let count = 4;
  const s = standIn({ full: () => count >= 5 });
  await s.jobs.makeThing('make me a little lamp');
  count = 5; // a friend's gift went up meanwhile
  await s.done(s.invoke.named('job_start')[0].id, 'done', answerOf(LAMP));
  assert.equal(s.last().status, 'failed');
  assert.equal(s.last().answer, 'I only have room for 5 of these. Tap one and remove it first.');
  assert.equal(s.made.length, 0);
});

test('a change keeps the old recipe in its prompt and gives the object its new look', async () => {
  const s = standIn({ recipes: { 'm:abc': LAMP } });
  await s.jobs.makeThing('make it green', 'm:abc');
  const [start] = s.invoke.named('job_start');
  assert.match(start.prompt, /THE OBJECT NOW: .*Tea lamp/);
  assert.match(start.prompt, /make it green/);
  await s.done(start.id, 'done', answerOf({ ...LAMP, name: 'Green lamp' }));
  assert.deepEqual(s.changed.map((c) => [c.id, c.recipe.name]), [['m:abc', 'Green lamp']]);
  assert.equal(s.last().answer, 'Claude changed Green lamp.');
});

test('a failing retry start ends the job failed', async () => {
  const s = standIn();
  await s.jobs.makeThing('make me a little lamp');
  const id = s.invoke.named('job_start')[0].id;
  s.invoke.answers.job_start = () => { throw new Error('busy'); };
  await s.done(id, 'done', 'nope');
  assert.equal(s.last().status, 'failed');
  assert.equal(s.last().answer, "Claude couldn't make it this time.");
});

test('a request that does not ask for an object is left to the normal job', async () => {
  const s = standIn();
  assert.equal(await s.jobs.startObject({ id: 'a', app: 'claude', text: 'write a haiku about tea' }), false);
  assert.equal(s.posted.length, 0);
  assert.equal(s.jobs.isObjectJob({ text: 'make me a little clock' }), true);
});

test('on the job engine: a chat line asks an app for an object, its bad answer is retried, the room gets one', async () => {
  const { makeCtx } = await import('./support/fakes.mjs');
  const { createJobEngine } = await import('../../web/js/jobs/engine.js');
  const { objectJobsFor } = await import('../../web/js/jobs/objects.js');
  const ctx = makeCtx({ answers: { job_apps: [{ id: 'claude', name: 'Claude' }], job_check: true, job_home_folder: '/home/me/Documents' } });
  const made = [];
  let count = 0;
  const jobs = createJobEngine(ctx, { objects: (core) => objectJobsFor(core, { look: async () => ({ why: [], ink: 'light' }) }) });
  jobs.view = {
    say() {}, changed() {}, threadChanged() {}, handedOff() {},
    clayFull: () => count >= 5,
    clayMade: (app, recipe) => { made.push([app, recipe.name]); count++; return 'm:x'; },
    clayRecipe: () => null,
  };
  const settle = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };
  assert.equal(jobs.hear('please make me a little lamp'), true);
  await settle();
  const starts = () => ctx.fake.invoke.named('job_start');
  assert.equal(starts().length, 1);
  assert.equal(starts()[0].clay, true);
  assert.equal(starts()[0].fresh, false);
  assert.equal(starts()[0].session, '');
  const id = starts()[0].id;
  await jobs.jobDone({ id, status: 'done', text: 'A lamp, coming up!' });
  await settle();
  assert.equal(starts().length, 2);
  assert.equal(starts()[1].id, id);
  assert.match(starts()[1].prompt, /The answer must be one JSON object\./);
  await jobs.jobDone({ id, status: 'done', text: answerOf(LAMP) });
  await settle();
  assert.deepEqual(made, [['claude', 'Tea lamp']]);
  assert.equal(jobs.items.get(id).status, 'done');
  assert.equal(jobs.items.get(id).answer, 'Claude made Tea lamp.');
  assert.equal(jobs.busy('claude'), false);

  count = 5;
  await jobs.makeThing('make me a little clock');
  await settle();
  assert.equal(starts().length, 2, 'a full room starts no job');
  assert.equal([...jobs.items.values()].at(-1).answer, 'I only have room for 5 of these. Tap one and remove it first.');
});

test('which chat lines ask an app for an object, and the request it gets', async () => {
  const { objectLine } = await import('../../web/js/jobs/objects.js');
  const cases = [
    ['please make me a little clock', 'make me a little clock'],
    ['can you draw me a lamp for my room', 'make me a lamp for my room'],
    ['make a countdown to May 1', null],
    ['write a haiku about tea', null],
    ['make me a python script that sorts files', null],
    [`make me a ${'very '.repeat(790)}lamp`, null],
  ];
  for (const [line, want] of cases) assert.equal(objectLine(line, NOW), want, line.slice(0, 40));
});
