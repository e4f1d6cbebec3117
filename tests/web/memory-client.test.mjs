import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeMemory, nativeFake } from './support/memory-fakes.mjs';
import {
  ABOUT_HEAD, CHATS_HEAD, RECALL_WAIT_MS, RETRY_MAX_MS, TROUBLE, rankItems, troubleOf,
} from '../../web/js/memory/client.js';

const at = (y, m, d, h = 10) => new Date(y, m - 1, d, h).getTime();
const DAY = 86400e3;
const settle = async (n = 50) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };

const tidyText = (s) => s.split('\n');

test('with remembering off nothing is added or recalled, but forgetting still works', async () => {
  const { mem } = makeMemory();
  await mem.ready;
  await mem.fact('likes:tea', 'They like tea');
  await mem.setOn(false);
  await mem.fact('likes:jam', 'They like jam');
  assert.deepEqual(mem.items.map((i) => i.text), ['They like tea']);
  assert.equal(await mem.recall('tea'), '');
  assert.equal(await mem.keep('My sister Ana loves hiking.'), '');
  mem.note('them', 'hello there');
  assert.deepEqual(mem.pending(), []);
  await mem.pin(mem.items[0].id);
  assert.equal(mem.items[0].pin, true);
  await mem.forget(mem.items[0].id);
  assert.equal(mem.items.length, 0);
});

test('recall: the header, the summary, chats by the past, coming events and the follow-up once', async () => {
  const now = at(2026, 2, 20);
  const items = [];
  for (let i = 0; i < 10; i++) items.push({ id: i + 1, kind: 'chat', key: `chat:${i}`, text: `Chat number ${i}`, at: now - (i + 1) * 3600e3 * 5, imp: 1 });
  items.push({ id: 20, kind: 'event', key: 'event:2026-02-23:their exam', text: 'Their exam', at: now - DAY, imp: 3 });
  items.push({ id: 21, kind: 'event', key: 'event:2026-02-20:their recital', text: 'Their recital', at: now - DAY, imp: 3 });
  items.push({ id: 22, kind: 'fact', key: null, text: 'They like chess', at: now - DAY });
  const { mem, store } = makeMemory({ start: now, initial: { 'quorins.memory': JSON.stringify({ items, summary: 'They are a student.' }) } });
  await mem.ready;

  const first = tidyText(await mem.recall('what did we talk about yesterday, the exam?'));
  assert.equal(first[0], ABOUT_HEAD);
  assert.equal(first[1], '- They like chess');
  assert.equal(first[2], 'Past chats: They are a student.');
  assert.equal(first[3], CHATS_HEAD);
  assert.equal(first.filter((l) => l.startsWith('- (')).length, 8);
  assert.match(first[4], /^- \(today, (morning|afternoon|evening)\) Chat number 0$/);
  assert.ok(first.includes('Coming up for them: Their exam (on 2026-02-23)'));
  assert.ok(!first.includes('Related to what they just said:'), 'the coming event is not also related');
  assert.equal(first.at(-1), 'Happening today, so you could wish them luck or cheer them on once if it fits: Their recital');
  assert.deepEqual(JSON.parse(store.get('memAsked')), ['event:2026-02-20:their recital']);

  const second = tidyText(await mem.recall('hello'));
  assert.equal(second.filter((l) => l.startsWith('- (')).length, 3);
  assert.ok(!second.some((l) => l.includes('Happening today')));
});

test('recall with a summary alone gives the header and the summary', async () => {
  const { mem } = makeMemory({ initial: { 'quorins.memory': JSON.stringify({ items: [], summary: 'They like games.' }) } });
  assert.equal(await mem.recall('hi'), `${ABOUT_HEAD}\nPast chats: They like games.`);
});

test('ranking: vectors that barely differ are left out; nothing scoring 0 is related', () => {
  const now = at(2026, 2, 20);
  const it = (id, text, extra = {}) => ({ id, kind: 'fact', text, tags: '', at: now, imp: 2, used: 0, pin: false, meta: {}, ...extra });
  const pool = [it(1, 'They play chess'), it(2, 'They bake bread'), it(3, 'They swim', { pin: true, imp: 5 })];
  const vecs = new Map([[1, Float32Array.of(1, 0)], [2, Float32Array.of(0.99, 0.01)], [3, Float32Array.of(0.98, 0.02)]]);
  // within 0.04 of their median: words alone
  assert.deepEqual(rankItems('bread please', Float32Array.of(1, 0), pool, vecs, now).map((x) => x.id), [2]);
  // spread vectors: meaning finds chess without a shared word
  const spread = new Map([[1, Float32Array.of(1, 0)], [2, Float32Array.of(0, 1)], [3, Float32Array.of(0, 1)]]);
  assert.deepEqual(rankItems('board games', Float32Array.of(1, 0), pool, spread, now).map((x) => x.id), [1]);
  // vectors of another length or with holes never score
  const odd = new Map([[1, Float32Array.of(1, 0, 0)], [2, Float32Array.of(0, 1)], [3, Float32Array.of(0, 1)]]);
  assert.deepEqual(rankItems('board games', Float32Array.of(1, 0), pool, odd, now), []);
});

test('merge: forgotten and reworded things stay gone, bad items are skipped, future times count as now', async () => {
  const now = at(2026, 2, 20);
  const { mem, clock } = makeMemory({ start: now });
  await mem.ready;
  await mem.fact(null, 'They like green tea');
  const old = await mem.exportData();
  clock.advance(60000);
  await mem.pin(mem.items[0].id); // same words: not a rewording
  const item = mem.items[0];
  clock.advance(60000);
  // reworded through the tidy's update path: pin keeps text; reword via a condensing-like update
  await mem.merge(old);
  assert.deepEqual(mem.items.map((i) => i.text), ['They like green tea']);

  const { mem: b, clock: cb } = makeMemory({ start: now });
  await b.ready;
  await b.fact(null, 'They like tea');
  await b.fact('likes:jam', 'They like jam');
  const before = await b.exportData();
  cb.advance(60000);
  await b.forgetAll();
  cb.advance(60000);
  await b.fact('likes:cake', 'They like cake');
  await b.merge(before);
  assert.deepEqual(b.items.map((i) => i.text), ['They like cake']);

  const next = now + 365 * DAY;
  const { mem: c, clock: cc } = makeMemory({ start: now });
  await c.ready;
  await c.fact(null, 'They like maps');
  const file = {
    items: [
      { kind: 'fact', key: 'likes:future', text: 'They like the future', at: next, meta: '{"said":1,"bogus":2}' },
      { kind: 'fact', text: '', at: now }, { kind: 'fact', text: 'No time', at: 'x' }, { kind: 'weird', text: 'x'.repeat(300), at: now - 5, tags: 't'.repeat(300) },
    ],
    forgot: [], clearedAt: 0, summary: 'From the future.', summaryAt: next,
  };
  await c.merge(file);
  assert.deepEqual(c.items.map((i) => i.text.length).sort(), [14, 20, 200].sort());
  const fut = c.items.find((i) => i.key === 'likes:future');
  assert.equal(fut.at, now);
  assert.deepEqual(fut.meta, { said: 1 });
  const long = c.items.find((i) => i.text.length === 200);
  assert.equal(long.kind, 'fact');
  assert.equal(long.tags.length, 200);
  cc.advance(60000);
  await c.fact(null, 'They like globes');
  await c.fact('likes:future', 'They like the future a lot');
  await c.merge(file);
  assert.ok(['They like maps', 'They like globes'].every((t) => c.items.some((i) => i.text === t)), 'nothing is forgotten');
  assert.ok(c.items.some((i) => i.text === 'They like the future a lot'));
  assert.equal(c.summary, 'From the future.');
});

test('rewording an unkeyed fact keeps its old wording from coming back by merge', async () => {
  const answer = { facts: [{ text: 'They love oolong tea', tags: ['tea'], replaces: [0] }], summary: '', gist: '' };
  const brain = { tier: { recall: 8, known: 20 }, remember: async () => answer };
  const { mem, clock } = makeMemory({ brain });
  await mem.ready;
  await mem.fact(null, 'They like tea');
  const old = await mem.exportData();
  clock.advance(1000);
  mem.note('them', 'I love oolong tea now');
  await mem.wrapUp();
  assert.deepEqual(mem.items.map((i) => i.text), ['They love oolong tea']);
  await mem.merge(old);
  assert.deepEqual(mem.items.map((i) => i.text), ['They love oolong tea']);
});

test('unreadable stored values give the defaults', async () => {
  const { mem } = makeMemory({ initial: { 'quorins.memory': '{nope', 'quorins.memForgot': '[{', 'quorins.memHeard': 'x', 'quorins.memAsked': '5' } });
  await mem.ready;
  assert.deepEqual([mem.items.length, mem.summary, mem.on, mem.health], [0, '', true, false]);
  assert.deepEqual(mem.pending(), []);
  assert.deepEqual((await mem.exportData()).forgot, []);
});

test('a failed first load is tried again; until one works nothing can be exported', async () => {
  const native = nativeFake({ failAll: 2 });
  native.rows.push({ id: 7, kind: 'fact', key: null, text: 'They like owls', at: at(2026, 2, 1), used: 0, tags: '', imp: 2, pin: false, meta: '' });
  native.rows.push({ id: 8, kind: 'fact', key: null, text: 'They like newts', at: at(2026, 2, 2), used: 0, tags: '', imp: 2, pin: false, meta: '', vec: [0.5, null] });
  native.rows.push({ id: 9, kind: 'fact', key: null, text: 'They like frogs', at: at(2026, 2, 3), used: 0, tags: '', imp: 2, pin: false, meta: '{', vec: [0.6, 0.8] });
  const { mem, clock } = makeMemory({ desktop: native });
  await mem.ready;
  assert.equal(mem.items.length, 0);
  await assert.rejects(mem.exportData()); // before the next try is due: not asked again
  const loads = () => native.calls.filter(([c]) => c === 'memory_all').length;
  assert.equal(loads(), 1);
  clock.advance(5000);
  await settle();
  assert.equal(loads(), 2, 'tried again 5 s later');
  assert.equal(mem.items.length, 0);
  clock.advance(9999);
  await settle();
  assert.equal(loads(), 2, 'the wait doubles');
  clock.advance(1);
  await settle();
  assert.equal(mem.items.length, 3);
  assert.deepEqual([...mem.vecs.keys()], [9], 'a stored vector with a hole never scores');
  assert.deepEqual(mem.items.find((i) => i.id === 9).meta, {});
  assert.equal((await mem.exportData()).items.at(-1).text, 'They like owls');
});

test('embedding: batches go to the store per model; a new model starts over; the query finds by meaning', async () => {
  const native = nativeFake();
  const embedOf = (model) => async (texts) => texts.map((t) => (/chess|board/.test(t) ? [1, 0] : /^x/.test(model) ? [0, 1] : [0.6, 0.8]));
  const brain = { embedModel: 'ollama:a', embed: embedOf('a'), tier: { recall: 8, known: 20 } };
  const { mem, setBrain, clock } = makeMemory({ desktop: native, brain });
  await mem.ready;
  for (const t of ['play chess', 'bake bread', 'swim laps', 'sing a lot', 'paint a lot', 'read a lot', 'knit a lot']) {
    clock.advance(1000);
    await mem.fact(null, `They ${t}`);
  }
  await mem.embedNotes();
  assert.equal(native.meta.vecModel, 'ollama:a');
  assert.equal(native.rows.filter((r) => r.vec).length, 7);
  const got = await mem.recall('board games tonight');
  assert.match(got, /Related to what they just said:\n- They play chess/);
  await settle();
  setBrain({ ...brain, embedModel: 'xmodel', embed: embedOf('xmodel') });
  const job = mem.embedNotes();
  assert.equal(mem.vecs.size, 0);
  await job;
  assert.equal(native.meta.vecModel, 'xmodel');
  assert.deepEqual(Array.from(mem.vecs.values()).map((v) => Array.from(v).map((x) => Math.round(x * 10))).filter((v) => v[1] === 10).length, 6);
});

test('the native side\'s words for a memory file in trouble, and for other failures', () => {
  for (const [text, kind] of [
    ['database is locked', 'locked'],
    ['database disk image is malformed', 'damaged'],
    ['file is not a database', 'damaged'],
    ['database or disk is full', 'full'],
    ['attempt to write a readonly database', 'readonly'],
    ['unable to open database file', 'unreachable'],
    ['disk I/O error', 'unreachable'],
    ['File exists', 'unreachable'],
    ['This window has no memory.', null],
    ['not allowed', null],
    ['invalid type: string "x", expected i64', null],
    ['The memory is not loaded yet.', null],
  ]) {
    assert.equal(troubleOf(text), kind, text);
    assert.equal(troubleOf(new Error(text)), kind, text);
  }
  for (const kind of Object.keys(TROUBLE)) assert.match(TROUBLE[kind].say, /old memories are safe/, kind);
});

test('a locked file is told once, rests with doubling waits and is asked again after each', async () => {
  const native = nativeFake();
  const told = [];
  const { mem, clock } = makeMemory({ desktop: native, onTrouble: (kind, words) => told.push([kind, words.say]) });
  await mem.ready;
  const asked = () => native.calls.filter(([c]) => c !== 'memory_all').length;
  native.fault = 'database is locked';
  await mem.fact('tea', 'They like tea');
  assert.equal(mem.trouble, 'locked');
  assert.deepEqual(told, [['locked', TROUBLE.locked.say]]);
  assert.equal(asked(), 1);
  // Resting: failing at once, without asking the file.
  await mem.fact('owls', 'They like owls');
  await assert.rejects(mem.forget(1));
  assert.equal(asked(), 1);
  for (const [n, wait] of [5000, 10000, 20000, 40000].entries()) {
    clock.advance(wait - 1);
    await mem.fact('owls', 'They like owls');
    assert.equal(asked(), n + 1, `still resting before ${wait} ms`);
    clock.advance(1);
    await mem.fact('owls', 'They like owls');
    assert.equal(asked(), n + 2, `asked again after ${wait} ms`);
  }
  assert.equal(told.length, 1, 'told once');
  // The waits stop growing at five minutes.
  for (let i = 0; i < 8; i++) { clock.advance(RETRY_MAX_MS); await mem.fact('owls', 'They like owls'); }
  assert.equal(asked(), 13);
  native.fault = null;
  clock.advance(RETRY_MAX_MS);
  await mem.fact('owls', 'They like owls');
  assert.equal(mem.trouble, null);
  assert.deepEqual(mem.items.map((i) => i.text), ['They like owls']);
  assert.equal(told.length, 1);
});

test('a file that cannot be read is never written, and recall does not wait for its load', async () => {
  // A damaged file, and a load that failed for another reason (no rest then).
  for (const fault of ['file is not a database', 'bad answer']) {
    const native = nativeFake();
    native.fault = fault;
    const told = [];
    const { mem, clock } = makeMemory({ desktop: native, onTrouble: (kind) => told.push(kind) });
    await mem.ready;
    for (let i = 0; i < 3; i++) {
      await mem.moment('first-chat', 'They had their first chat');
      await mem.fact('tea', 'They like tea');
      await assert.rejects(mem.forget(1));
      await assert.rejects(mem.forgetAll());
      clock.advance(RETRY_MAX_MS);
      await settle();
    }
    assert.deepEqual(native.calls.map(([c]) => c).filter((c) => c !== 'memory_all'), [], `no write reached the file: ${fault}`);
    assert.equal(native.calls.length, 4, `the load was tried again: ${fault}`);
    assert.deepEqual(told, fault === 'bad answer' ? [] : ['damaged']);
  }

  // A load that hangs: the chat's recall answers after a moment all the same.
  const hung = nativeFake();
  hung.hold = true;
  const { mem: slow, clock: c2 } = makeMemory({ desktop: hung });
  let got = null;
  slow.recall('what did we talk about').then((v) => { got = v; });
  await settle();
  assert.equal(got, null);
  c2.advance(RECALL_WAIT_MS);
  await settle();
  assert.equal(got, '');
});
