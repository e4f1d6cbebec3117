// The cloud copy of the bot: devices with real memory clients, bond records and note locks,
// signed in to the fake maker's site (a real http server), each on its own fake clock; the trim
// and the bot identity as tables.
import { test, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { until } from './support/account.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { createCloud } from '../../web/js/account/cloud.js';
import {
  ODD_ANSWER, VAULT, botIdentity, buildVault, cleanMe, listenCloud, trimVault,
} from '../../web/js/account/vault.js';
import { createMemory } from '../../web/js/memory/client.js';
import { createCond } from '../../web/js/bot/cond.js';
import { DeviceLock, E2e } from '../../web/js/friends/seal.js';
import { createNoteLock } from '../../web/js/safe/notes.js';
import { createDevices } from '../../web/js/friends/devices.js';
import { createCards } from '../../web/js/ui/cards.js';

const site = await startCloud();
after(() => site.close());
beforeEach(() => site.reset());

const { crypto } = globalThis;
const randomBytes = (n) => crypto.getRandomValues(new Uint8Array(n));
const settle = async (n = 20) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };
const EMAIL = 'ana@example.com';
const vaultOf = (email = EMAIL) => site.state.accounts.get(email)?.vault ?? null;
const puts = () => site.calls('/vault').filter((r) => r.method === 'PUT');
const gets = () => site.calls('/vault').filter((r) => r.method === 'GET');

/**
 * A bot window on the fake site: {ctx, cloud, memory, cond, notes, lock, sets, texts()}. With
 * `notes` its memories travel sealed by a real note lock (v 2), on `lock` when given (devices of
 * one account share it); without, plain (v 1). `sets`: the extra data sets by name.
 */
async function device({ notes = true, lock: shared = null, items = [], sets = {}, me = undefined, fetcher = fetch, start } = {}) {
  const ctx = makeCtx({ start });
  ctx.siteBase = site.base;
  ctx.fetch = fetcher;
  const { store, clock, timers, random } = ctx;
  const memory = createMemory({ store, isDesktop: false, getBrain: () => null, clock, timers, random });
  await memory.ready;
  if (items.length) await memory.merge({ items: items.map((text, i) => ({ kind: 'fact', text, at: clock.now() - 1000 + i })) });
  ctx.memory = memory;
  const cond = createCond(ctx, { botKey: () => 'pip' });
  let noteLock = null;
  let lock = null;
  if (notes) {
    if (shared) store.set('lock', JSON.stringify(shared));
    lock = new DeviceLock(store, crypto, clock.now);
    const e2e = new E2e(store, crypto, clock.now);
    await Promise.all([lock.ready, e2e.ready]);
    noteLock = createNoteLock({
      memory, lock, e2e, takeKey: (p) => e2e.adopt(p), store, clock, subtle: crypto.subtle, randomBytes,
      streams: { CompressionStream, DecompressionStream },
    });
  }
  const cloud = createCloud(ctx, {
    memory, cond, me, notes: notes ? () => noteLock : undefined, extras: () => sets,
  });
  await settle(1);
  return {
    ctx, cloud, memory, cond, notes: noteLock, lock, sets,
    texts: () => memory.items.map((it) => it.text).sort(),
    advance: async (ms) => { ctx.fake.clock.advance(ms); await settle(); },
  };
}

const signIn = (d, email = EMAIL) => d.cloud.verify(email, site.code, true);
const lockOf = (d) => ({ k: d.lock.current.k, born: d.lock.current.born });

/** A set that keeps what it is given; `fail` makes its merge throw. */
function memorySet(value, { fail = false } = {}) {
  const set = {
    value, merged: [], listeners: [],
    exportData: async () => set.value,
    async mergeData(v) { if (fail) throw new Error('broken'); set.merged.push(v); },
    onChange(fn) { set.listeners.push(fn); return () => {}; },
    tell() { for (const fn of set.listeners) fn(); },
  };
  return set;
}

test('two devices of one account: a memory added on one reaches the other, sealed on the way', async () => {
  const a = await device({ items: ['They like tea.'] });
  const pushed = [];
  a.cloud.onPushed((n) => pushed.push(n));
  await signIn(a);
  assert.equal(vaultOf().v, 2);
  assert.equal(vaultOf().memory, undefined);
  assert.doesNotMatch(JSON.stringify(vaultOf()), /tea/);
  assert.deepEqual(pushed, [1]);
  assert.deepEqual([a.cloud.revision, a.ctx.store.get('cloudBase'), a.cloud.problem], [1, '1', '']);
  assert.equal(a.cloud.lastSync, a.ctx.clock.now());

  const b = await device({ lock: lockOf(a), items: ['They play chess.'] });
  await signIn(b);
  assert.deepEqual(b.texts(), ['They like tea.', 'They play chess.']);
  // Unchanged since its own push, with the cloud holding a copy: nothing more goes.
  const before = puts().length;
  assert.equal(await b.cloud.sync(), true);
  assert.equal(puts().length, before);

  // Its own push was just now: the change waits out the 30 s.
  await b.memory.fact(null, 'They have a cat.');
  await b.advance(VAULT.pushGap);
  await until(() => vaultOf() && site.state.accounts.get(EMAIL).updated === 3, 'the push of the cat');
  a.cloud.heard(3);
  await until(() => a.texts().includes('They have a cat.'), 'the cat on the first device');
  assert.deepEqual(a.texts(), ['They have a cat.', 'They like tea.', 'They play chess.']);
});

test('a device with a lock of its own keeps the sealed notes it cannot open, and opens them once the lock comes', async () => {
  const a = await device({ items: ['They like tea.'] });
  await signIn(a);
  const b = await device({ items: ['They play chess.'], start: a.ctx.clock.now() + 86_400_000 });
  await signIn(b);
  assert.deepEqual(b.texts(), ['They play chess.']);
  assert.equal(b.notes.waiting, true, "the older device's notes wait for its lock");
  assert.deepEqual(Object.keys(vaultOf().locked).sort(), [a.lock.current.id, b.lock.current.id].sort());
  // The older lock handed over (the relay does it once the older device says yes).
  await b.lock.bringBack([lockOf(a)]);
  assert.equal(await b.cloud.sync(), true);
  assert.deepEqual(b.texts(), ['They like tea.', 'They play chess.']);
  assert.deepEqual(Object.keys(vaultOf().locked), [a.lock.current.id]);
  assert.equal(await a.cloud.sync(), true);
  assert.deepEqual(a.texts(), ['They like tea.', 'They play chess.']);
});

test('one pass at a time: a second sync shares the running pass', async () => {
  const a = await device({ notes: false, items: ['x'] });
  await signIn(a);
  const n = gets().length;
  const [one, two] = await Promise.all([a.cloud.sync(), a.cloud.sync()]);
  assert.deepEqual([one, two], [true, true]);
  assert.equal(gets().length, n + 1);
});

test('a pull that answers "same" merges nothing but takes the revision; a newer one merges', async () => {
  const a = await device({ notes: false, items: ['They like tea.'] });
  const b = await device({ notes: false, items: ['They play chess.'] });
  await signIn(a);
  await signIn(b);
  let merges = 0;
  const merge = a.memory.merge;
  a.memory.merge = (...args) => { merges += 1; return merge(...args); };
  await a.cloud.look();
  assert.equal(gets().at(-1).url, '/api/vault?have=1');
  assert.equal(merges, 1, 'revision 2 was newer');
  await a.advance(VAULT.lookGap);
  await a.cloud.look();
  assert.equal(gets().at(-1).url, '/api/vault?have=2');
  assert.equal(merges, 1);
  assert.equal(a.cloud.revision, 2);
  // At most one look in 3 s.
  const n = gets().length;
  await a.advance(VAULT.lookGap - 1);
  await a.cloud.look();
  assert.equal(gets().length, n);
});

test('a push that meets 409 merges the newer copy and tries again; three in a row leave it to a later push', async () => {
  let before = null;
  const a = await device({
    notes: false,
    items: ['They like tea.'],
    fetcher: async (url, init) => {
      if (init?.method === 'PUT' && before) { const f = before; before = null; await f(); }
      return fetch(url, init);
    },
  });
  const b = await device({ notes: false, items: ['They play chess.'] });
  await signIn(a);
  await signIn(b);
  await a.memory.fact(null, 'They have a cat.');
  // Between this pass's pull and its push, the other device pushes.
  before = async () => { await b.memory.fact(null, 'They sing.'); await b.cloud.sync(); };
  assert.equal(await a.cloud.sync(), true);
  const kept = vaultOf().memory.items.map((it) => it.text).sort();
  assert.deepEqual(kept, ['They have a cat.', 'They like tea.', 'They play chess.', 'They sing.']);
  assert.deepEqual(a.texts(), kept);
  assert.deepEqual(puts().slice(-2).map((r) => JSON.parse(r.body).base), [2, 3]);

  const now = site.state.accounts.get(EMAIL).updated;
  site.fail('/vault', { method: 'PUT', status: 409, body: { error: 'changed', data: null, updated: now }, times: 3 });
  await a.memory.fact(null, 'They run.');
  const n = puts().length;
  assert.equal(await a.cloud.sync(), true);
  assert.equal(puts().length, n + 3);
  assert.equal(vaultOf().memory.items.some((it) => it.text === 'They run.'), false);
  await a.advance(VAULT.pushGap);
  await until(() => vaultOf().memory.items.some((it) => it.text === 'They run.'), 'the later push');
});

test('changes 10 s after a push go 20 s later; 40 s after, 5 s later; a burst goes once', async () => {
  const a = await device({ notes: false, items: ['x'] });
  await signIn(a);
  const count = () => puts().length;
  for (const [since, wait] of [[10_000, 20_000], [40_000, 5_000]]) {
    const n = count();
    await a.advance(since);
    await a.memory.fact(null, `after ${since}`);
    await a.memory.fact(null, `again after ${since}`);
    await a.advance(wait - 1);
    assert.equal(count(), n, `nothing before ${wait} ms`);
    await a.advance(1);
    await until(() => count() === n + 1, `the push ${wait} ms later`);
    await a.advance(VAULT.pushGap);
    assert.equal(count(), n + 1, 'one push for the burst');
  }
});

test('hiding the page with unpushed changes pushes at once; a visible page looks', async () => {
  const a = await device({ notes: false, items: ['x'] });
  await signIn(a);
  const doc = a.ctx.doc;
  let state = 'hidden';
  Object.defineProperty(doc, 'visibilityState', { get: () => state, configurable: true });
  const n = puts().length;
  await a.memory.fact(null, 'They sing.');
  doc.dispatchEvent(new a.ctx.fake.window.Event('visibilitychange'));
  await until(() => puts().length === n + 1, 'the push on hiding');
  // Its timer went with it.
  await a.advance(VAULT.pushGap);
  assert.equal(puts().length, n + 1);
  state = 'visible';
  const g = gets().length;
  doc.dispatchEvent(new a.ctx.fake.window.Event('visibilitychange'));
  await until(() => gets().length === g + 1, 'the look');
  assert.equal(gets().at(-1).url, `/api/vault?have=${a.cloud.revision}`);
});

test('a plain copy from a device without a note lock comes back locked; the plain device keeps the locked notes', async () => {
  const plain = await device({ notes: false, items: ['They like tea.'] });
  await signIn(plain);
  assert.equal(vaultOf().v, 1);
  assert.deepEqual(vaultOf().memory.items.map((it) => it.text), ['They like tea.']);

  const locked = await device({ items: ['They play chess.'] });
  await signIn(locked);
  assert.deepEqual(locked.texts(), ['They like tea.', 'They play chess.']);
  assert.equal(vaultOf().v, 2);
  assert.equal(vaultOf().memory, undefined);
  assert.deepEqual(Object.keys(vaultOf().locked), [locked.lock.current.id]);

  await plain.memory.fact(null, 'They sing.');
  assert.equal(await plain.cloud.sync(), true);
  assert.equal(vaultOf().v, 1);
  assert.deepEqual(Object.keys(vaultOf().locked), [locked.lock.current.id]);
  assert.equal(await locked.cloud.sync({ have: true, pull: true }), true);
  assert.equal(vaultOf().v, 2);
  assert.ok(locked.texts().includes('They sing.'));
});

test('merges do not count as local changes: a pull of the bond record pushes nothing back', async () => {
  const a = await device({ notes: false, items: ['x'] });
  const b = await device({ notes: false, items: ['y'] });
  await signIn(a);
  await signIn(b);
  a.cond.did('boop');
  await a.advance(VAULT.pushGap);
  await until(() => site.state.accounts.get(EMAIL).updated === 3, "the boop's push");
  const n = puts().length;
  await b.advance(VAULT.lookGap);
  assert.equal(await b.cloud.look(), true);
  assert.equal(b.cond.friendship, a.cond.friendship);
  await b.advance(VAULT.pushGap * 2);
  assert.equal(puts().length, n);
  // A change of an extra set is one, once the set is there.
  const set = memorySet({ at: 1 });
  b.sets.calendar = set;
  await b.cloud.look();
  set.value = { at: 2 };
  set.tell();
  await b.advance(VAULT.pushMin);
  await until(() => vaultOf().calendar?.at === 2, 'the calendar pushed');
});

test('bad pulled data: odd revisions fail the pass; other versions are ignored; a failing set is skipped; only known bots', async () => {
  const adopted = [];
  const me = { get: () => ({ bot: 'pip', key: null, at: 0 }), adopt: (m, fresh) => { adopted.push([m, fresh]); } };
  const cases = [
    { out: { data: null, updated: 1.5 }, ok: false, problem: ODD_ANSWER },
    { out: { data: null, updated: '2' }, ok: false, problem: ODD_ANSWER },
    { out: { data: null, updated: -1 }, ok: false, problem: ODD_ANSWER },
    { out: { same: true }, ok: false, problem: ODD_ANSWER },
    { out: { data: { v: 3, memory: { items: [{ kind: 'fact', text: 'From v3.', at: 5 }] } }, updated: 4 }, ok: true, texts: [] },
    { out: { data: { v: '1', memory: { items: [{ kind: 'fact', text: 'From "1".', at: 5 }] } }, updated: 4 }, ok: true, texts: [] },
    {
      out: { data: { v: 1, memory: { items: [{ kind: 'fact', text: 'Kept.', at: 5 }] }, calendar: { at: 1 }, selfies: { at: 2 }, me: { bot: 'hal', key: 'k', at: 9 } }, updated: 4 },
      ok: true, texts: ['Kept.'], selfies: [{ at: 2 }], adopted: [],
    },
    { out: { data: { v: 2, me: { bot: 'zap', key: 7, at: 'x' } }, updated: 4 }, ok: true, texts: [], adopted: [[{ bot: 'zap', key: null, at: 0 }, false]] },
  ];
  for (const c of cases) {
    site.reset();
    adopted.length = 0;
    const selfies = memorySet(null);
    const a = await device({ notes: false, me, sets: { calendar: memorySet(null, { fail: true }), selfies } });
    await signIn(a);
    site.fail('/vault', { method: 'GET', status: 200, body: c.out, times: 1 });
    const what = JSON.stringify(c.out);
    assert.equal(await a.cloud.sync({ pull: true }), c.ok, what);
    if (c.problem) assert.equal(a.cloud.problem, c.problem, what);
    if (c.texts) assert.deepEqual(a.texts(), c.texts, what);
    if (c.selfies) assert.deepEqual(selfies.merged, c.selfies, what);
    if (c.adopted) assert.deepEqual(adopted, c.adopted, what);
  }
});

test('a failed pass says why and keeps unpushed changes for the next one', async () => {
  const a = await device({ notes: false, items: ['x'] });
  await signIn(a);
  const host = new URL(site.base).host;
  for (const [fail, problem] of [
    [{ method: 'GET', status: 500, body: {} }, `Couldn't reach ${host}`],
    [{ method: 'GET', status: 503, body: { error: 'Down for a moment.' } }, 'Down for a moment.'],
    [{ method: 'PUT', status: 500, body: { error: 'Full.' } }, 'Full.'],
  ]) {
    site.fail('/vault', { ...fail, times: 1 });
    await a.memory.fact(null, `before ${problem}`);
    assert.equal(await a.cloud.sync(), false, problem);
    assert.equal(a.cloud.problem, problem);
  }
  // The failed push stays to push: a look pushes it.
  await a.advance(VAULT.lookGap);
  assert.equal(await a.cloud.look(), true);
  assert.equal(a.cloud.problem, '');
  assert.ok(vaultOf().memory.items.some((it) => it.text === 'before Full.'));

  a.ctx.win = { navigator: { onLine: false } };
  site.fail('/vault', { method: 'GET', status: 500, body: { error: 'x' }, times: 1 });
  assert.equal(await a.cloud.sync(), false);
  assert.equal(a.cloud.problem, 'offline');
});

test('signed out: no pass runs; a 401 forgets the revision; signing in again pulls in full, fresh', async () => {
  const adopted = [];
  const me = { get: () => null, adopt: (m, fresh) => { adopted.push(fresh); } };
  const a = await device({ notes: false, items: ['x'], me });
  assert.equal(await a.cloud.sync(), false);
  a.cloud.changed();
  await a.advance(VAULT.pushGap);
  assert.equal(site.calls('/vault').length, 0);

  await signIn(a);
  await a.memory.fact(null, 'They sing.');
  site.fail('/vault', { method: 'GET', status: 401, body: { error: 'Signed out.' }, times: 1 });
  assert.equal(await a.cloud.sync({ have: true }), false);
  assert.deepEqual([a.cloud.signedIn, a.cloud.revision, a.ctx.store.get('cloudBase')], [false, 0, '0']);
  await a.advance(VAULT.every);
  const n = site.calls('/vault').length;
  await a.advance(VAULT.every);
  assert.equal(site.calls('/vault').length, n);

  const b = await device({ notes: false, items: ['y'], me: { get: () => ({ bot: 'pip', key: null, at: 0 }), adopt() {} } });
  await signIn(b);
  await signIn(a);
  assert.equal(gets().at(-1).url, '/api/vault');
  assert.deepEqual(adopted, [true]);
  await a.cloud.sync({ have: true, pull: true });
  assert.deepEqual(adopted, [true], 'the same copy again: nothing merged');
  assert.ok(a.texts().includes('y'));
});

test('news from own devices: a push is told as "vaultNew", whose arrival pulls when newer; talk log writes count', async () => {
  const a = await device({ notes: false, items: ['x'] });
  const sent = [];
  const takers = new Map();
  let redraws = 0;
  a.ctx.friends = { key: 'k'.repeat(48), self: async (v) => { sent.push(v); return true; } };
  a.ctx.devices = { take: (kind, fn) => takers.set(kind, fn) };
  a.ctx.account = { redraw: () => { redraws += 1; } };
  a.ctx.cond = a.cond;
  a.cond.setLook({ name: 'Dez', body: '#112233', finish: 'glossy' });
  listenCloud(a.ctx);
  await signIn(a);
  assert.deepEqual(sent, [{ kind: 'vaultNew', updated: 1 }]);
  assert.ok(redraws > 0);
  // The bot link went with the sign-in's pass: the relay key and the look.
  assert.deepEqual(site.calls('/bot').map((r) => JSON.parse(r.body)),
    [{ key: 'k'.repeat(48), about: { kind: 'pip', name: 'Dez', body: '#112233', finish: 'glossy' } }]);

  const g = gets().length;
  for (const updated of [1, 0, '2', 1.5, null]) takers.get('vaultNew')({ kind: 'vaultNew', updated });
  await settle();
  assert.equal(gets().length, g);
  takers.get('vaultNew')({ kind: 'vaultNew', updated: 2 });
  await until(() => gets().length === g + 1, 'the pull');

  const n = puts().length;
  a.memory.setOn(false);
  a.ctx.talkSaved();
  await a.advance(VAULT.pushGap);
  assert.equal(puts().length, n);
  a.memory.setOn(true);
  a.ctx.talkSaved();
  await a.advance(VAULT.pushGap);
  await until(() => puts().length === n + 1, 'the push after the talk');
});

test('relay events: its status and side lines look (once in 3 s), its lock runs a pass after the running one', async () => {
  const a = await device({ notes: false, items: ['x'] });
  await signIn(a);
  createCards(a.ctx);
  a.ctx.botSay = () => {};
  a.ctx.friends = { ready: true, away: false, list: new Map(), self: async () => true };
  a.ctx.lock = { name: 'Linux computer', ask: null };
  const devices = createDevices(a.ctx);
  const g = gets().length;
  devices.onRelayEvent({ t: 'status' });
  await until(() => gets().length === g + 1, 'the look on status');
  assert.equal(gets().at(-1).url, `/api/vault?have=${a.cloud.revision}`);
  devices.onRelayEvent({ t: 'side' });
  await settle();
  assert.equal(gets().length, g + 1);
  await a.advance(VAULT.lookGap);
  devices.onRelayEvent({ t: 'side' });
  await until(() => gets().length === g + 2, 'the look on side');
  devices.onRelayEvent({ t: 'lock' });
  await until(() => gets().length === g + 3, 'the pass on lock');
  assert.equal(gets().at(-1).url, '/api/vault');
});

test('the trim drops the album, then the room\'s detail, then selfies, then the room', () => {
  const pad = (n) => 'x'.repeat(n);
  const base = { v: 2, condition: {}, locked: { a: pad(100) } };
  const room = { at: 1, box: pad(400), slim: { at: 1, box: pad(100) } };
  const size = (d) => JSON.stringify(d).length;
  const cases = [
    // [fields, max, fields kept, room as kept]
    [{ album: pad(300), selfies: pad(300), room }, 5000, ['album', 'selfies', 'room'], 'full'],
    [{ album: pad(300), selfies: pad(300), room }, size({ ...base, selfies: pad(300), room: { at: 1, box: pad(400) } }), ['selfies', 'room'], 'full'],
    [{ album: pad(300), selfies: pad(300), room }, size({ ...base, selfies: pad(300), room: room.slim }), ['selfies', 'room'], 'slim'],
    [{ album: pad(300), selfies: pad(300), room }, size({ ...base, room: room.slim }), ['room'], 'slim'],
    [{ album: pad(300), selfies: pad(300), room }, size(base), [], null],
    [{ album: pad(300), selfies: pad(300), room }, 10, [], null],
    [{ selfies: pad(300), room: { at: 1, box: pad(400) } }, size({ ...base, room: { at: 1, box: pad(400) } }), ['room'], 'full'],
  ];
  for (const [fields, max, kept, roomAs] of cases) {
    const { data, text } = trimVault({ ...base, ...fields }, max);
    const what = `${max}: ${kept}`;
    assert.equal(text, JSON.stringify(data), what);
    assert.deepEqual(Object.keys(data).filter((k) => !(k in base)), kept, what);
    if (roomAs === 'full') assert.deepEqual(data.room, { at: 1, box: room.box.slice(0, 400) }, what);
    if (roomAs === 'slim') assert.deepEqual(data.room, room.slim, what);
  }
  // What JSON has no text for is left out.
  assert.equal(trimVault({ v: 1, a: undefined, b: () => 1, c: 1n }).text, '{"v":1}');
});

test('building: the pulled value stands in while the notes wait, or when a set fails to export', async () => {
  const memory = { exportData: async () => ({ items: [] }) };
  const cond = { exportData: () => ({ bots: {} }) };
  const pulled = { v: 2, calendar: 'pulled cal', selfies: 'pulled selfies', album: 'pulled album' };
  const sets = {
    calendar: memorySet('mine'),
    selfies: { ...memorySet(null), exportData: async () => { throw new Error('no'); } },
    room: memorySet(null),
    album: memorySet('my album'),
    clayValues: { exportData: () => 'no merge' },
  };
  const notes = { waiting: false, exportData: async () => ({ L: {} }) };
  assert.deepEqual(await buildVault({ memory, cond, notes, sets, pulled }),
    { v: 2, condition: { bots: {} }, locked: { L: {} }, calendar: 'mine', selfies: 'pulled selfies', album: 'my album' });
  assert.deepEqual(await buildVault({ memory, cond, notes: { ...notes, waiting: true }, sets, pulled }),
    { v: 2, condition: { bots: {} }, locked: { L: {} }, calendar: 'pulled cal', selfies: 'pulled selfies', album: 'pulled album' });
  assert.deepEqual(await buildVault({ memory, cond, notes: null, sets: {}, pulled: { v: 2, locked: { L: 1 } } }),
    { v: 1, condition: { bots: {} }, memory: { items: [] }, locked: { L: 1 } });
});

test('the bot identity: known bots only; a fresh sign-in takes the relay key; a newer or fresh identity switches the bot', () => {
  assert.equal(cleanMe({ bot: 'nobody', key: 'k', at: 1 }), null);
  assert.equal(cleanMe('pip'), null);
  assert.deepEqual(cleanMe({ bot: 'zap', key: 'k', at: 5 }), { bot: 'zap', key: 'k', at: 5 });
  const cases = [
    // [remote, fresh, local botAt, switched to, botAt after, key taken]
    [{ bot: 'zap', key: 'k1', at: 500 }, false, 100, 'zap', '500', null],
    [{ bot: 'zap', key: 'k1', at: 50 }, false, 100, null, '100', null],
    [{ bot: 'zap', key: 'k1', at: 50 }, true, 100, 'zap', '50', 'k1'],
    [{ bot: 'zap', key: null, at: 0 }, true, 100, 'zap', 'now', null],
    [{ bot: 'pip', key: 'k2', at: 900 }, true, 100, null, '100', 'k2'],
  ];
  for (const [remote, fresh, at, switched, after, key] of cases) {
    const ctx = makeCtx({});
    ctx.store.set('botAt', String(at));
    const did = { switched: null, key: null };
    ctx.friends = { key: 'my-key', useKey: (k) => { did.key = k; return true; } };
    ctx.switchBot = (k) => { did.switched = k; ctx.state.botKey = k; };
    const me = botIdentity(ctx);
    assert.deepEqual(me.get(), { bot: 'pip', key: 'my-key', at });
    me.adopt(remote, fresh);
    const what = JSON.stringify([remote, fresh]);
    assert.deepEqual([did.switched, did.key], [switched, key], what);
    assert.equal(ctx.store.get('botAt'), after === 'now' ? String(ctx.clock.now()) : after, what);
  }
});
