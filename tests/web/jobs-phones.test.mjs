// Jobs from own phones on the fakes, with real device locks on both sides: finding this computer,
// allowing phones, sealed requests (their checks, replays and late ones), answers in parts, kept
// results and their acknowledgements, and agents' questions shown on the phones.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { jobPage, phonePeer, settle } from './support/jobs.mjs';
import { cleanPhoneName, partsOf, readPhones, summaryOf } from '../../web/js/jobs/phones.js';

const starts = (p) => p.invoke.named('job_start');
const phonesOf = (p) => JSON.parse(p.ctx.fake.storage.getItem('quorins.jobPhones') ?? '[]');

/** A page with From my phone turned on now, and a phone. */
async function withPhone(opts = {}) {
  const p = await jobPage(opts);
  const phone = await phonePeer(p);
  return { p, phone };
}

async function allowed(opts) {
  const { p, phone } = await withPhone(opts);
  p.jobs.allow(phone.pub, 'Pixel 8');
  return { p, phone };
}

test('a phone that looks within 15 s of turning it on is let in; a later one is asked about', async () => {
  for (const [after, let_in] of [[10000, true], [20000, false]]) {
    const asked = [];
    const { p, phone } = await withPhone({ view: { askPhone: async (name) => { asked.push(name); return null; } } });
    p.jobs.setPhonesOn(true);
    await settle(20, p);
    assert.deepEqual(p.sentPlain, [{ kind: 'jobwho' }]);
    p.ctx.fake.clock.advance(after);
    assert.equal(p.jobs.on({ kind: 'jobfind', ref: 'r1', pub: phone.pub, device: 'Pixel 8!', autoOk: true }), true);
    await settle(40, p);
    assert.equal(p.jobs.reaches(), let_in);
    assert.deepEqual(asked, let_in ? [] : ['Pixel 8']);
    const host = p.sentPlain.find((v) => v.kind === 'jobhost');
    assert.deepEqual(host, {
      kind: 'jobhost', ref: 'r1', to: phone.pub, pub: p.lock.pub, device: 'Linux computer', on: true,
      allowed: let_in, hours: 8, apps: [{ id: 'chatgpt', name: 'ChatGPT' }, { id: 'claude', name: 'Claude' }],
    });
  }
});

test('the person answers about a phone: yes lets it in, no is not asked again, silence asks again', async () => {
  let answer = true;
  const asked = [];
  const { p, phone } = await withPhone({ view: { askPhone: async (n) => { asked.push(n); return answer; } } });
  p.jobs.on({ kind: 'jobfind', ref: 'a', pub: phone.pub });
  await settle(40, p);
  assert.deepEqual(asked, ['Your phone']);
  assert.deepEqual(phonesOf(p), [{ pub: phone.pub, name: 'Phone' }]);
  assert.deepEqual(p.sentPlain.filter((v) => v.kind === 'jobhost').map((v) => v.allowed), [false, true]);

  const other = await phonePeer(p);
  answer = false;
  p.jobs.on({ kind: 'jobfind', ref: 'b', pub: other.pub, device: 'Tab' });
  await settle(40, p);
  p.jobs.on({ kind: 'jobfind', ref: 'c', pub: other.pub, device: 'Tab' });
  await settle(40, p);
  assert.equal(asked.length, 2, 'no is not asked again');

  const third = await phonePeer(p);
  answer = null;
  p.jobs.on({ kind: 'jobfind', ref: 'd', pub: third.pub });
  await settle(40, p);
  p.jobs.on({ kind: 'jobfind', ref: 'e', pub: third.pub });
  await settle(40, p);
  assert.equal(asked.length, 4, 'no answer: asked again next time');
  // Off: the host says so, with no apps, and nobody is asked.
  p.jobs.setPhonesOn(false);
  p.jobs.on({ kind: 'jobfind', ref: 'f', pub: third.pub });
  await settle(40, p);
  assert.equal(asked.length, 4);
  assert.deepEqual(p.sentPlain.at(-1), { kind: 'jobhost', ref: 'f', to: third.pub, pub: p.lock.pub, device: 'Linux computer', on: false, allowed: false, hours: 8, apps: [] });
  for (const kind of ['jobhost', 'jobwho']) assert.equal(p.jobs.on({ kind }), true);
  assert.equal(p.jobs.on({ kind: 'desk' }), false);
});

test('a sealed request from an allowed phone starts one job, however often it comes', async () => {
  const { p, phone } = await allowed();
  const msg = await phone.box({ op: 'send', id: 'ph1', app: 'claude', text: 'write a haiku', write: false });
  p.jobs.on(msg);
  p.jobs.on(msg);
  await settle(60, p);
  assert.equal(starts(p).length, 1);
  assert.equal(starts(p)[0].id, 'ph1');
  assert.equal(p.invoke.named('job_check').length, 0, 'the phone confirms on its side');
  const item = p.jobs.items.get('ph1');
  assert.equal(item.by, 'your phone');
  assert.equal(item.to, phone.pub);
  const ops = await phone.got();
  assert.deepEqual(ops.filter((o) => o.op === 'got').map((o) => o.id), ['ph1']);
  assert.equal(ops.find((o) => o.op === 'item').item.status, 'working');
  // Another box with the same id (a new nonce) is still one job.
  p.jobs.on(await phone.box({ op: 'send', id: 'ph1', app: 'claude', text: 'write a haiku' }));
  await settle(60, p);
  assert.equal(starts(p).length, 1);
});

test('sealed messages that fail a check are dropped without an answer', async () => {
  const { p, phone } = await allowed();
  const stranger = await phonePeer(p);
  const now = p.ctx.clock.now();
  const bad = [
    await stranger.box({ op: 'send', id: 's1', app: 'claude', text: 'hi' }), // opens, but not allowed
    await phone.box({ op: 'send', id: 's2', app: 'claude', text: 'hi' }, { at: now - 300001 }),
    await phone.box({ op: 'send', id: 's3', app: 'claude', text: 'hi' }, { at: now + 300001 }),
    await phone.box({ op: 'send', id: 's4', app: 'claude', text: 'hi' }, { to: stranger.pub }),
    { ...(await phone.box({ op: 'send', id: 's5', app: 'claude', text: 'hi' })), box: 'garbage' },
    await phone.box({ op: 'send', id: 's6', app: 'gemini2', text: 'hi' }),
    await phone.box({ op: 'send', id: 's7', app: 'claude', text: 5 }),
    await phone.box({ op: 'send', id: '../x', app: 'claude', text: 'hi' }),
    await phone.box({ op: 'send', id: 's9', app: 'claude', text: 'hi' }, { nonce: 42 }),
  ];
  for (const m of bad) p.jobs.on(m);
  await settle(80, p);
  assert.equal(starts(p).length, 0);
  assert.equal(p.sentRaw.length, 0);
  p.jobs.on(await phone.box({ op: 'send', id: 'ok1', app: 'claude', text: 'hi' }, { at: now - 300000 }));
  await settle(60, p);
  assert.deepEqual(starts(p).map((s) => s.id), ['ok1']);
});

test('an answer of 8,000 characters goes out as one item and parts of 3,500, 3,500 and 1,000', async () => {
  const { p, phone } = await allowed();
  p.jobs.on(await phone.box({ op: 'send', id: 'long', app: 'chatgpt', text: 'write a lot' }));
  await settle(60, p);
  p.sentRaw.length = 0;
  const answer = 'a'.repeat(3500) + 'b'.repeat(3500) + 'c'.repeat(1000);
  p.jobs.jobDone({ id: 'long', status: 'done', text: answer, pictures: ['/p/x.png'], session: 't1' });
  await settle(60, p);
  const ops = await phone.got();
  assert.deepEqual(ops.map((o) => o.op), ['item', 'part', 'part', 'part']);
  const { item } = ops[0];
  assert.equal(item.hasParts, true);
  assert.equal(item.made, 1);
  for (const k of ['answer', 'full', 'pictures', 'session', 'fresh']) assert.equal(k in item, false, k);
  assert.deepEqual(ops.slice(1).map((o) => [o.i, o.count, o.s.length, o.s[0]]), [[0, 3, 3500, 'a'], [1, 3, 3500, 'b'], [2, 3, 1000, 'c']]);
  assert.deepEqual(p.seen.find((s) => s[0] === 'sendPictures'), ['sendPictures', ['/p/x.png'], 'Pixel 8']);
  assert.deepEqual(partsOf(''), []);
});

test('kept results wait for each phone until it acknowledges them; a phone that comes back gets them', async () => {
  const { p, phone } = await allowed();
  const second = await phonePeer(p);
  p.jobs.allow(second.pub, 'Tab');
  const item = await p.jobs.request('claude', 'hello');
  p.jobs.jobDone({ id: item.id, status: 'done', text: 'Hi there', pictures: [], session: item.session });
  await settle(60, p);
  let kept = JSON.parse(p.ctx.fake.storage.getItem('quorins.jobKept'));
  assert.equal(kept.length, 1);
  assert.deepEqual(kept[0].waiting, [phone.pub, second.pub]);
  assert.equal(kept[0].answer, 'Hi there');

  p.sentRaw.length = 0;
  p.jobs.on({ kind: 'jobfind', ref: 'x', pub: second.pub });
  await settle(60, p);
  const ops = await second.got();
  assert.deepEqual(ops.map((o) => o.op), ['item', 'part']);
  assert.equal(ops[1].s, 'Hi there');

  p.jobs.on(await phone.box({ op: 'ack', id: item.id }));
  await settle(40, p);
  kept = JSON.parse(p.ctx.fake.storage.getItem('quorins.jobKept'));
  assert.deepEqual(kept[0].waiting, [second.pub]);
  p.jobs.on(await second.box({ op: 'ack', id: item.id }));
  await settle(40, p);
  assert.deepEqual(JSON.parse(p.ctx.fake.storage.getItem('quorins.jobKept')), []);
});

test('kept results: ten at most, none older than three days', async () => {
  const { p } = await allowed();
  for (let i = 0; i < 12; i++) p.jobs.post({ app: 'claude', text: `r${i}`, answer: 'x' });
  let kept = JSON.parse(p.ctx.fake.storage.getItem('quorins.jobKept'));
  assert.deepEqual(kept.map((k) => k.text), ['r2', 'r3', 'r4', 'r5', 'r6', 'r7', 'r8', 'r9', 'r10', 'r11']);
  p.ctx.fake.clock.advance(259200001);
  p.jobs.post({ app: 'claude', text: 'new', answer: 'y' });
  kept = JSON.parse(p.ctx.fake.storage.getItem('quorins.jobKept'));
  assert.deepEqual(kept.map((k) => k.text), ['new']);
});

test('phones: off then on forgets them, a ninth pushes out the oldest, names are cleaned', async () => {
  const p = await jobPage();
  for (let i = 1; i <= 9; i++) p.jobs.allow(`key${i}`, `Phone <b>${i}</b>`);
  assert.deepEqual(p.jobs.phones().map((x) => x.pub), ['key2', 'key3', 'key4', 'key5', 'key6', 'key7', 'key8', 'key9']);
  assert.equal(p.jobs.phones()[0].name, 'Phone b2b');
  assert.equal(p.jobs.allow('key5', 'again'), false);
  assert.equal(p.jobs.removePhone('key5'), true);
  assert.equal(p.jobs.phones().length, 7);
  p.jobs.setPhonesOn(false);
  assert.equal(p.jobs.reaches(), false);
  p.jobs.setPhonesOn(true);
  assert.deepEqual(p.jobs.phones(), []);
  assert.equal(cleanPhoneName('   '), 'Phone');
  assert.equal(cleanPhoneName('A very long phone name indeed'), 'A very long phone na');
  assert.deepEqual(readPhones('{"pub":1}'), []);
  assert.deepEqual(readPhones(JSON.stringify([{ pub: 'a', name: 'x' }, { pub: 3 }, { pub: 'a', name: 'y' }])), [{ pub: 'a', name: 'y' }]);
});

test('answers, stops, cancels, new chats and hours from a phone', async () => {
  const { p, phone } = await allowed({ initial: { 'quorins.jobFolder': '/w' } });
  p.jobs.on(await phone.box({ op: 'send', id: 'w1', app: 'chatgpt', text: 'fix main.py', write: true }));
  await settle(60, p);
  assert.equal(p.jobs.items.get('w1').status, 'waiting');
  p.jobs.on(await phone.box({ op: 'answer', id: 'w1', pick: 'Sure', by: 'me' }));
  await settle(40, p);
  assert.equal(p.jobs.items.get('w1').status, 'waiting', 'not one of the choices');
  p.jobs.on(await phone.box({ op: 'answer', id: 'w1', pick: 'Allow changes', by: 'Sam\u202E phone with a long name' }));
  await settle(40, p);
  assert.equal(p.jobs.items.get('w1').answeredBy, 'Sam phone with a long name'.slice(0, 30));
  assert.equal(starts(p)[0].write, true);

  p.jobs.on(await phone.box({ op: 'stop', id: 'w1' }));
  await settle(40, p);
  assert.deepEqual(p.invoke.named('job_stop'), [{ id: 'w1' }]);

  p.jobs.on(await phone.box({ op: 'send', id: 'w2', app: 'claude', text: 'edit the notes file', write: true }));
  await settle(60, p);
  p.jobs.on(await phone.box({ op: 'cancel', id: 'w2' }));
  await settle(40, p);
  const w2 = p.jobs.items.get('w2');
  assert.equal(w2.status, 'stopped');
  assert.equal(w2.lasting, true);

  p.jobs.post({ app: 'claude', text: 'x', answer: 'y' });
  p.jobs.on(await phone.box({ op: 'newchat', app: 'chatgpt' }));
  p.jobs.on(await phone.box({ op: 'newchat', app: 'claude' }));
  await settle(40, p);
  assert.equal(p.jobs.thread('chatgpt').turns.length, 1, 'busy: kept');
  assert.equal(p.jobs.thread('claude').turns.length, 0);

  for (const h of [5, '24', 24]) p.jobs.on(await phone.box({ op: 'hours', hours: h }));
  await settle(40, p);
  assert.equal(p.jobs.hours(), 24);
  p.sentRaw.length = 0;
  p.jobs.setHours(1);
  p.jobs.newChat('claude');
  await settle(40, p);
  assert.deepEqual((await phone.got()).map((o) => [o.op, o.hours ?? o.app]), [['hours', 1], ['newchat', 'claude']]);
});

test("an agent's question shows on the phones; the first answer wins", async () => {
  const { p, phone } = await allowed();
  const m = p.jobs.mirror({ question: 'Deploy now?', choices: ['Yes', 'No', 'Later', 'Maybe', 'Never'], app: 'Claude Code' });
  await settle(40, p);
  const shown = (await phone.got()).find((o) => o.op === 'item').item;
  assert.deepEqual([shown.type, shown.app, shown.status, shown.own, shown.choices], ['ask', 'Claude Code', 'waiting', true, ['Yes', 'No', 'Later', 'Maybe']]);
  assert.equal(p.jobs.current(), null, 'own questions are not the current item here');
  p.jobs.on(await phone.box({ op: 'answer', id: shown.id, pick: 'Later' }));
  assert.equal(await m.answer, 'Later');
  const item = p.jobs.items.get(shown.id);
  assert.deepEqual([item.status, item.picked, item.answeredBy], ['answered', 'Later', 'your phone']);
  m.done('Yes');
  assert.equal(item.picked, 'Later');

  const late = p.jobs.mirror({ question: 'x'.repeat(400), choices: ['A'] });
  late.done(null);
  assert.equal(await late.answer, null);
  const it = [...p.jobs.items.values()].at(-1);
  assert.equal(it.status, 'expired');
  assert.equal(it.app, 'Your AI app');
  assert.equal(it.question.length, 300);

  const told = p.jobs.tell('Build finished', null);
  assert.deepEqual([told.type, told.status, told.lasting, told.text], ['tell', 'told', true, 'Build finished']);
  assert.equal(summaryOf({ id: 'a', text: 'y'.repeat(2000), answer: 'z', pictures: [] }).text.length, 1500);
});

test('stored phones and kept results that do not read right count as none', async () => {
  for (const bad of ['{oops', '{"a":1}', '[1,"x",null]', JSON.stringify([{ id: 'a', at: 'soon', waiting: [] }, { id: 3, at: 1, waiting: [] }])]) {
    const p = await jobPage({ initial: { 'quorins.jobPhones': bad, 'quorins.jobKept': bad } });
    assert.deepEqual(p.jobs.phones(), [], bad);
    assert.equal(p.jobs.reaches(), false);
    p.jobs.allow('k1', 'Pixel');
    const item = p.jobs.post({ app: 'claude', text: 'x', answer: 'y' });
    assert.deepEqual(JSON.parse(p.ctx.fake.storage.getItem('quorins.jobKept')).map((k) => k.id), [item.id], bad);
  }
  const p = await jobPage();
  for (const m of [null, 'job', { kind: 'job' }, { kind: 'job', to: 1, pub: [], box: {} }, { kind: 'jobfind' }, { kind: 'jobfind', pub: 7 }]) {
    assert.equal(p.jobs.on(m), !!m?.kind, JSON.stringify(m));
  }
  await settle(20, p);
  assert.deepEqual([p.sentPlain, p.sentRaw], [[], []]);
});

test('with helpers off a phone request is refused, and the phone hears why', async () => {
  const { p, phone } = await allowed({ initial: { 'quorins.agents': 'off' } });
  p.jobs.on(await phone.box({ op: 'send', id: 'off1', app: 'claude', text: 'hi' }));
  await settle(40, p);
  assert.equal(starts(p).length, 0);
  const ops = await phone.got();
  assert.deepEqual(ops.map((o) => o.op), ['got', 'item', 'part']);
  assert.deepEqual([ops[1].item.status, ops[2].s], ['refused', 'AI helpers are turned off on your computer.']);
});
