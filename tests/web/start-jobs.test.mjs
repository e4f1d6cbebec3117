// The start's jobs, routines and made objects: built in the main window with their hooks (job-done,
// own-device job messages, the look for made objects left waiting), none of them in a person's
// window, the pop-out restore waiting for the AI apps, and the object offers there before the agents.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { started } from './support/started.mjs';
import { checkObject, readyObjects } from '../../web/js/objects/recipe.js';

const settle = async () => { for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r)); };

test('main has jobs, routines and made objects with their hooks; a person\'s window has the room\'s side only', async () => {
  const { ctx, fake } = started();
  assert.deepEqual(ctx.bootFailures ?? [], []);
  for (const name of ['hear', 'jobDone', 'talk', 'findApps', 'placeRing']) assert.equal(typeof ctx.jobs[name], 'function', name);
  for (const name of ['hear', 'tick', 'touch', 'status']) assert.equal(typeof ctx.routines[name], 'function', name);
  assert.equal(ctx.account.redraw !== undefined, true);

  // "job-done" and the own phones' job messages reach the engine as they come.
  const got = [];
  ctx.jobs.jobDone = (p) => got.push(['done', p]);
  ctx.jobs.on = (v) => got.push(['on', v.kind]);
  fake.fire('job-done', { id: 'j1', status: 'done', text: 'hi' });
  for (const kind of ['job', 'jobfind', 'jobhost', 'jobwho']) ctx.devices.onSelfValue({ kind, op: 'x' });
  await settle();
  assert.deepEqual(got, [['done', { id: 'j1', status: 'done', text: 'hi' }], ['on', 'job'], ['on', 'jobfind'], ['on', 'jobhost'], ['on', 'jobwho']]);

  // The gift cards draw a made object as an element; the room's side answers.
  const art = ctx.objectArt(checkObject(readyObjects.clock).recipe, 64);
  assert.equal(art.classList.contains('clay-art'), true);
  assert.equal(typeof ctx.deliverMadeObject, 'function');
  assert.equal(typeof ctx.room.cuckoo, 'function');

  const p2 = started({ label: 'p2' }).ctx;
  assert.deepEqual(p2.bootFailures ?? [], []);
  assert.deepEqual([p2.jobs, p2.routines], [null, null]);
  assert.equal(typeof p2.objectOffers.make, 'function', 'offers come with a room in every window');
  assert.equal(typeof p2.objectArt, 'function');
});

test('a made object left waiting is brought once, 20 s after the start and then each minute', async () => {
  const { ctx, fake } = started({ standIn: false });
  const r = checkObject(readyObjects.clock).recipe;
  const id = ctx.room.clayAdd(r, { by: 'Claude' });
  const brought = [];
  ctx.deliverMadeObject = (x) => brought.push(x);
  fake.clock.advance(19999);
  assert.deepEqual(brought, []);
  fake.clock.advance(1);
  assert.deepEqual(brought, [id]);
  const later = ctx.room.clayAdd({ ...r, name: 'Second clock' }, { by: 'Claude' });
  fake.clock.advance(60000);
  fake.clock.advance(60000);
  assert.deepEqual(brought, [id, later]);
});

test('a kept pop-out with an app column comes back: the restore waits for the apps', async () => {
  let t0 = null;
  const pops = [{ label: 'chat-main-3', convs: ['claude'], top: false, geo: null }];
  const { ctx, fake } = started({
    standIn: false,
    initial: { 'quorins.chatPops': JSON.stringify(pops) },
    // The apps are found only by the restore's own look, not by the one at creation.
    answers: { job_apps: () => (t0 !== null && fake.clock.mono() - t0 >= 2500 ? [{ id: 'claude', name: 'Claude' }] : []) },
  });
  t0 = fake.clock.mono();
  await settle();
  assert.deepEqual(ctx.jobs.apps(), []);
  fake.clock.advance(2500);
  await settle();
  assert.deepEqual(ctx.jobs.apps().map((a) => a.id), ['claude']);
  const opened = fake.invoke.named('chat_window');
  assert.equal(opened.length, 1);
  assert.equal(opened[0].label, 'chat-main-3');
  assert.equal(ctx.popOutOf('claude'), 'chat-main-3');
});

test('the agents find the object offers: object_brief answers with the rules, not that the room is missing', async () => {
  const { ctx, fake } = started();
  fake.fire('agent', { id: 9, cmd: 'object_brief', args: { _client: 'E2E Agent' } });
  await settle();
  const [reply] = fake.invoke.named('agent_reply').filter((r) => r.id === 9);
  assert.equal(reply.result.error, undefined);
  assert.equal(typeof reply.result.text, 'string');
  assert.doesNotMatch(reply.result.text, /need the room/);
});
