// A phone of the person asks the AI apps on this computer over the relay, as a real one does: the
// job engine on the page's own relay client and device lock, the phone (tests/fakes/own_device.mjs)
// on the standby line of the same account, both on the fake relay (tests/fakes/relay.mjs) over
// real sockets. The phone finds the computer, sends sealed requests and picks, and puts the
// answers together from their parts; the native side is the recording invoke and "job-done" is
// handed in as the app's thread would emit it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { WebSocket } from 'ws';
import { startRelay } from '../fakes/relay.mjs';
import { startOwnDevice } from '../fakes/own_device.mjs';
import { makeCtx } from './support/fakes.mjs';
import { until } from './support/friendPages.mjs';
import { BOTH_APPS, HOME } from './support/jobs.mjs';
import { createLock } from '../../web/js/friends/seal.js';
import { createRelay } from '../../web/js/friends/relay.js';
import { createJobEngine } from '../../web/js/jobs/engine.js';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let relay = null;
let computer = null; // {ctx, jobs, asked}
const phones = [];

/** The main window's side: lock, relay client and job engine, own-device kinds routed as at start. */
async function startComputer() {
  const ctx = makeCtx({
    start: Date.now(),
    answers: { job_apps: BOTH_APPS, job_check: true, job_home_folder: HOME, job_start: null, job_stop: null },
  });
  ctx.win.WebSocket = WebSocket;
  ctx.relayUrl = relay.url;
  ctx.fetch = (...a) => fetch(...a);
  ctx.cond = { look: null, days: 0 };
  const takers = new Map();
  ctx.devices = {
    take: (kind, fn) => takers.set(kind, fn),
    onRelayEvent() {},
    onSelfValue: (v) => takers.get(v.kind)?.(v),
  };
  createLock(ctx);
  // The person says "Yes, it's me" when a phone joins the account.
  ctx.lock.ask = async () => true;
  createRelay(ctx);
  const asked = [];
  const view = {
    say() {},
    // The person lets in a phone named Pixel, and no other.
    askPhone: async (name) => { asked.push(name); return name.startsWith('Pixel'); },
  };
  const jobs = createJobEngine(ctx, { view, botName: () => 'Dez' });
  for (const kind of jobs.takes) ctx.devices.take(kind, (v) => jobs.on(v));
  ctx.friends.connect();
  await until(() => ctx.friends.ready, 'the relay greeting the computer');
  return { ctx, jobs, asked };
}

/** A phone joined to the computer's account, holding the same device lock. */
async function joinPhone(name) {
  const phone = await startOwnDevice({ relayUrl: relay.url, key: computer.ctx.friends.key, name });
  phones.push(phone);
  await until(() => phone.lockId && phone.lockId === computer.ctx.lock.current?.id, 'one lock on both');
  return phone;
}

const starts = () => computer.ctx.fake.invoke.named('job_start');
const startOf = (id) => starts().filter((a) => a.id === id);
const kept = () => JSON.parse(computer.ctx.store.get('jobKept') ?? '[]');

before(async () => {
  relay = await startRelay();
  computer = await startComputer();
});

after(async () => {
  for (const p of phones) p.close();
  computer?.ctx.friends.stop();
  await relay?.stop();
});

test('a phone finds the computer, asks Claude, and puts the 8,000-character answer together from its parts', async () => {
  const phone = await joinPhone('Pixel 8');
  // Turning From my phone on asks every own device; the phone answers at once and is let in.
  computer.jobs.setPhonesOn(true);
  const host = await phone.waitFor('jobhost', (v) => v.to === phone.ctx.lock.pub && v.allowed === true);
  assert.deepEqual(
    { pub: host.pub, device: host.device, on: host.on, hours: host.hours, apps: host.apps },
    { pub: computer.ctx.lock.pub, device: 'Linux computer', on: true, hours: 8, apps: BOTH_APPS },
  );
  assert.deepEqual(computer.asked, []);
  assert.deepEqual(computer.jobs.phones(), [{ pub: phone.ctx.lock.pub, name: 'Pixel 8' }]);

  const id = await phone.ask('claude', 'write a haiku about tea');
  await phone.waitJob('got', (v) => v.id === id);
  await until(() => startOf(id).length === 1, 'the job started');
  const [start] = startOf(id);
  assert.equal(start.tool, 'claude');
  assert.equal(start.prompt, 'write a haiku about tea');
  assert.equal(start.write, false);
  assert.equal(start.fresh, true);
  assert.match(start.session, UUID);
  const working = await phone.waitJob('item', (v) => v.item.id === id && v.item.status === 'working');
  assert.equal(working.item.by, 'your phone');

  // Every line different, so a part out of place or lost shows.
  const answer = Array.from({ length: 100 }, (_, i) => `Line ${String(i).padStart(3, '0')} of the tea answer. `.padEnd(80, '~')).join('');
  assert.equal(answer.length, 8000);
  computer.jobs.jobDone({ id, status: 'done', text: answer, session: start.session });
  const got = await phone.result(id);
  assert.equal(got.answer, answer);
  assert.equal(got.item.status, 'done');
  assert.equal(got.item.hasParts, true);
  for (const secret of ['answer', 'session', 'full', 'fresh', 'pictures']) assert.equal(secret in got.item, false, secret);
  assert.deepEqual(phone.jobOps('part').filter((p) => p.id === id).map((p) => [p.i, p.count, p.s.length]),
    [[0, 3, 3500], [1, 3, 3500], [2, 3, 1000]]);
  // The phone acknowledged it, so nothing is kept for it any more.
  await until(() => !kept().some((k) => k.id === id), 'the kept result let go');
  assert.equal(computer.jobs.thread('claude').turns.at(-1).by, 'your phone');
});

test('a request that would change files waits for a pick on the phone; a pick not offered is ignored', async () => {
  const phone = phones[0];
  const id = await phone.ask('chatgpt', 'fix the typo in main.py', { write: true });
  const waiting = await phone.waitJob('item', (v) => v.item.id === id && v.item.status === 'waiting');
  assert.equal(waiting.item.question, `ChatGPT would change files in ${HOME}. Allow it?`);
  assert.deepEqual(waiting.item.choices, ['Allow changes', 'Not this time']);
  assert.deepEqual(startOf(id), []);

  await phone.pick(id, 'Delete everything');
  await phone.pick(id, 'Allow changes', 'Sam');
  await until(() => startOf(id).length > 0, 'the job started');
  const working = await phone.waitJob('item', (v) => v.item.id === id && v.item.status === 'working');
  assert.equal(working.item.answeredBy, 'Sam');
  assert.deepEqual(startOf(id).map((a) => [a.tool, a.write, a.folder]), [['chatgpt', true, HOME]]);

  await phone.stop(id);
  await until(() => computer.ctx.fake.invoke.named('job_stop').some((a) => a.id === id), 'the stop');
  computer.jobs.jobDone({ id, status: 'stopped', text: '' });
  const { item, answer } = await phone.result(id);
  assert.equal(item.status, 'stopped');
  assert.equal(answer, '');
});

test('a box delivered twice starts one job; a phone the person turns down is answered and nothing more', async () => {
  const phone = phones[0];
  const id = 'a1b2c3d4e5f6a1b2c3d4e5f6';
  const sent = await phone.sendJob({ op: 'send', id, app: 'claude', text: 'name three green teas', write: false, approved: false });
  assert.ok(sent);
  assert.equal(phone.resend(sent), true);

  const tablet = await joinPhone('Tablet');
  const host = await tablet.findHost();
  assert.equal(host.allowed, false);
  await until(() => computer.asked.includes('Tablet'), 'the person asked about the tablet');
  // After the person's no the computer answers once more, still without letting it in.
  await tablet.waitFor('jobhost', (v) => v.to === tablet.ctx.lock.pub && v !== host);
  assert.deepEqual(tablet.of('jobhost').filter((v) => v.to === tablet.ctx.lock.pub).map((v) => v.allowed), [false, false]);
  const refusedId = await tablet.ask('chatgpt', 'delete my files', { approved: true, write: true });

  // Something the allowed phone asks afterwards shows that the messages before it were taken in.
  const job = phone.job('chatgpt', 'explain green tea');
  await until(() => starts().some((a) => a.prompt === 'explain green tea'), 'the later job started');
  assert.equal(startOf(id).length, 1);
  assert.equal(phone.jobOps('got').filter((v) => v.id === id).length, 1);
  assert.deepEqual(startOf(refusedId), []);
  assert.deepEqual(tablet.jobs, []);
  assert.deepEqual(computer.jobs.phones().map((p) => p.name), ['Pixel 8']);
  computer.jobs.jobDone({ id, status: 'done', text: 'Sencha, gyokuro and matcha.' });
  computer.jobs.jobDone({ id: starts().find((a) => a.prompt === 'explain green tea').id, status: 'done', text: 'It is tea.' });
  assert.equal((await phone.result(id)).answer, 'Sencha, gyokuro and matcha.');
  assert.deepEqual(await job.then(({ item, answer }) => [item.status, answer]), ['done', 'It is tea.']);
});
