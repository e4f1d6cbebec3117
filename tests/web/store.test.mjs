// The settings store under trouble: a full local storage is told once, and the settings whose
// loss hurts are handed to the native side with their time and taken back at start when newer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeEnv, memoryStorage } from './support/fakes.mjs';
import { createContext } from '../../web/js/page/context.js';
import { createRawStore, isKeptKey, mergeKept } from '../../web/js/page/store.js';
import { createLogs } from '../../web/js/ui/logs.js';
import { noticeFullStore, STORE_FULL_EVENT, STORE_FULL_LINE } from '../../web/js/start/start.js';

/** A page context over `storage`, with the native side's `keep` recorded and `kept` given at start. */
function page({ label = 'main', storage = memoryStorage(), kept = null } = {}) {
  const { env, fake } = fakeEnv({ label, storage });
  const handed = [];
  const ctx = createContext({ ...env, keep: async (key, value, at) => { handed.push([key, value, at]); }, kept });
  return { ctx, handed, clock: fake.clock, storage };
}

test('a full store is told once, by an event line and a bot line; a kept setting still reaches the native side', () => {
  const storage = memoryStorage({}, { quota: 400 });
  const { ctx, handed, clock } = page({ storage });
  createLogs(ctx);
  const said = [];
  ctx.botSay = (text, secs, o) => { said.push([text, secs, o]); return text; };
  noticeFullStore(ctx);
  ctx.store.set('small', 'fits');
  assert.deepEqual(said, []);
  for (let i = 0; i < 50; i++) ctx.store.set(`big${i}`, 'x'.repeat(120));
  assert.deepEqual(said, [[STORE_FULL_LINE, 6, { asked: true }]]);
  assert.deepEqual(ctx.eventLog.map((e) => [e.kind, e.text, e.key]), [['storage', STORE_FULL_EVENT, 'store-full']]);

  ctx.store.set('ontop', 'behind');
  assert.deepEqual(handed, [['quorins.ontop', 'behind', clock.now()]]);
  assert.equal(said.length, 1);

  // Told to a listener that comes after the first refused write, and only once.
  const late = createRawStore(memoryStorage({}, { broken: true }));
  late.set('a', 1);
  late.set('b', 2);
  const heard = [];
  late.whenFull((e) => heard.push(e.message));
  late.set('c', 3);
  assert.deepEqual(heard, ['storage broken']);
});

test('kept settings: handed over with their time, stamped beside the value; others never', () => {
  const { ctx, handed, clock, storage } = page({ label: 'p2', storage: memoryStorage({ 'quorins.people': '["p2"]' }) });
  const t0 = clock.now();
  ctx.store.set('adult', 'yes');
  clock.advance(10);
  ctx.store.set('theirName', 'Bo');
  ctx.store.put('agents', 'on');
  ctx.people.save([]);
  ctx.store.remove('adult');
  assert.deepEqual(handed, [
    ['quorins.p2.adult', 'yes', t0],
    ['quorins.p2.agents', 'on', t0 + 10],
    ['quorins.people', '[]', t0 + 10],
    ['quorins.p2.adult', null, t0 + 10],
  ]);
  assert.deepEqual(storage.dump(), {
    'quorins.people': '[]', 'quorins.people.at': String(t0 + 10),
    'quorins.p2.theirName': 'Bo', 'quorins.p2.agents': 'on', 'quorins.p2.agents.at': String(t0 + 10),
  }, 'a removed setting leaves no stamp behind');

  for (const [key, want] of [
    ['quorins.people', true], ['quorins.adult', true], ['quorins.p3.ontop', true], ['quorins.p2.agents', true],
    ['quorins.p4.ontop', false], ['quorins.ontop.at', false], ['quorins.theirName', false], ['xquorins.adult', false],
  ]) assert.equal(isKeptKey(key), want, key);
});

test('at start the newer copy of each kept setting wins; local ones newer are handed back by their own window', () => {
  const local = () => memoryStorage({
    'quorins.ontop': 'front', 'quorins.ontop.at': '500', // newer here
    'quorins.adult': 'no', 'quorins.adult.at': '100', // older here
    'quorins.agents': 'on', // never stamped (kept before this copy existed)
    'quorins.people': '["p2"]', 'quorins.people.at': '300', // never reached the native side
    'quorins.p2.ontop': 'behind', 'quorins.p2.ontop.at': '900',
    'quorins.theirName': 'Ann',
  });
  const kept = {
    'quorins.ontop': { v: 'behind', at: 400 },
    'quorins.adult': { v: 'yes', at: 200 },
    'quorins.agents': { v: null, at: 50 },
    'quorins.p2.ontop': { v: 'front', at: 800 },
    'quorins.p3.adult': { v: 'yes', at: 10 },
    'quorins.theirName': { v: 'Mallory', at: 9e12 },
    'quorins.bot': { v: 'zap', at: 9e12 },
    'quorins.p2.agents': { v: 7, at: 9e12 },
    'quorins.p2.adult': { v: 'yes' },
  };
  const main = page({ storage: local(), kept });
  assert.equal(main.ctx.store.get('ontop'), 'front');
  assert.equal(main.ctx.store.get('adult'), 'yes');
  assert.equal(main.storage.getItem('quorins.adult.at'), '200');
  assert.equal(main.ctx.store.get('agents'), null, 'a removal kept later wins over an unstamped value');
  assert.equal(main.storage.getItem('quorins.agents.at'), null);
  assert.equal(main.ctx.rawStore.get('quorins.p3.adult'), 'yes');
  assert.equal(main.ctx.store.get('theirName'), 'Ann', 'only kept settings are taken');
  assert.equal(main.ctx.store.get('bot'), null);
  assert.equal(main.ctx.rawStore.get('quorins.p2.agents'), null);
  assert.equal(main.ctx.rawStore.get('quorins.p2.adult'), null);
  assert.deepEqual(main.ctx.people.list(), ['p2']);
  assert.deepEqual(main.handed.sort(), [['quorins.ontop', 'front', 500], ['quorins.people', '["p2"]', 300]]);

  const p2 = page({ label: 'p2', storage: local(), kept });
  assert.equal(p2.ctx.store.get('ontop'), 'behind');
  assert.deepEqual(p2.handed, [['quorins.p2.ontop', 'behind', 900]]);

  // No copy, or one of the wrong shape: local storage as it was.
  for (const bad of [null, [], 'x', { 'quorins.ontop': 'behind' }]) {
    const s = local();
    const before = s.dump();
    mergeKept(s, bad);
    assert.deepEqual(s.dump(), before, JSON.stringify(bad));
  }
});
