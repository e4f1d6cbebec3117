// The update check against the fake maker's site (a real http server), on the fake clock.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { createUpdate, newerVersion, readVersionDoc, siteBaseOf, dayText, BUSY_RETRY_MS } from '../../web/js/account/update.js';
import { createCards } from '../../web/js/ui/cards.js';

const SHA = 'ab'.repeat(32);
const cloud = await startCloud();
after(() => cloud.close());

test('newerVersion compares three numbered parts', () => {
  for (const [a, b, want] of [
    ['0.10.0', '0.9.26', true], // numbers, not text
    ['0.9.26.1', '0.9.26', false], // three parts only
    ['1.0', '0.9.26', true],
    ['0.9.26', '0.9.26', false],
    ['1.0', '1.0.0', false],
    ['0.9.x', '0.9.0', false], // a non-numeric part counts as 0
    ['0.9.25', '0.9.26', false],
  ]) assert.equal(newerVersion(a, b), want, `${a} vs ${b}`);
});

test('a version document of the wrong shape is no update', () => {
  const ok = { version: '0.10.0', linux: { sha256: SHA } };
  assert.deepEqual(readVersionDoc(ok), { version: '0.10.0', note: '', sha256: SHA });
  for (const bad of [
    null, 'text', [ok], { ...ok, version: 10 }, { ...ok, version: '0.10.0<b>' }, { ...ok, note: 5 },
    { version: '0.10.0' }, { version: '0.10.0', windows: { sha256: SHA } }, // no digest for this platform
    { ...ok, linux: { sha256: SHA.slice(1) } }, { ...ok, linux: { sha256: `${SHA.slice(1)}g` } }, { ...ok, linux: SHA },
  ]) assert.equal(readVersionDoc(bad), null, JSON.stringify(bad));
});

test('the site base: what the native side gives when it is an address, else the maker\'s site', () => {
  assert.equal(siteBaseOf(undefined), 'https://quorins.app');
  assert.equal(siteBaseOf('http://127.0.0.1:5000/'), 'http://127.0.0.1:5000');
  assert.equal(siteBaseOf('javascript:alert(1)'), 'https://quorins.app');
  assert.equal(siteBaseOf('https://evil.example/path'), 'https://quorins.app');
});

function page(opts = {}) {
  const ctx = makeCtx({ start: new Date(2026, 0, 5, 10, 0, 0).getTime(), ...opts });
  ctx.appVersion = '0.9.26';
  ctx.siteBase = cloud.base;
  ctx.fetch = (...a) => fetch(...a);
  const said = [];
  ctx.botSay = (text, secs) => { said.push([text, secs]); return text; };
  const acts = [];
  ctx.pet = { poke() { acts.push('poke'); }, queueAll(a) { acts.push(...a); } };
  createCards(ctx);
  const api = createUpdate(ctx);
  return { ctx, said, acts, api, card: () => ctx.ui.querySelector('.card.update') };
}

test('a newer version shows the card once a day; "Later" waits for tomorrow', async () => {
  cloud.setVersion({ version: '0.10.0', note: '<b>Faster</b> & nicer', linux: { sha256: SHA } });
  const { ctx, said, acts, api, card } = page();
  const before = cloud.requests.length;
  await api.checkUpdate();
  const c = card();
  assert.ok(c, 'the update card shows');
  assert.equal(cloud.requests.length, before + 1);
  assert.equal(cloud.requests.at(-1).url, '/version.json');
  assert.equal(c.querySelector('p.note').textContent, '<b>Faster</b> & nicer');
  assert.equal(c.querySelector('p.note b'), null, 'the note is text, never markup');
  assert.equal(ctx.store.get('updateAsked'), dayText(ctx.clock.now()));
  assert.deepEqual(acts, ['poke', 'jump', 'wave']);
  c.querySelector('button.no').click();
  assert.equal(card(), null);
  assert.deepEqual(said.at(-1), ["Okay! I'll ask again tomorrow.", 3]);

  await api.checkUpdate();
  assert.equal(card(), null, 'not again that day');
  assert.equal(cloud.requests.length, before + 1, 'not even asked');
  ctx.fake.clock.advance(24 * 3600000);
  await api.checkUpdate();
  assert.ok(card(), 'asked again the next day');
});

test('no card and nothing stored for a bad or old version file', async () => {
  for (const v of ['{not json', JSON.stringify({ version: '0.10.0' }), JSON.stringify({ version: '0.9.26', linux: { sha256: SHA } }), null]) {
    cloud.setVersion(v);
    const { ctx, api, card } = page();
    await api.checkUpdate();
    assert.equal(card(), null, String(v));
    assert.equal(ctx.store.get('updateAsked'), null);
  }
});

test('only the main window of the desktop app, knowing its version, checks', async () => {
  cloud.setVersion({ version: '0.10.0', linux: { sha256: SHA } });
  for (const setup of [{ label: 'p2' }, { version: null }, { inApp: false }]) {
    const { ctx, api, card } = page({ label: setup.label ?? 'main' });
    if ('version' in setup) ctx.appVersion = setup.version;
    if ('inApp' in setup) ctx.inApp = setup.inApp;
    const n = cloud.requests.length;
    await api.checkUpdate();
    assert.equal(card(), null);
    assert.equal(cloud.requests.length, n, JSON.stringify(setup));
  }
});

test('busy: one retry 5 minutes later, never more than one pending, card when free', async () => {
  cloud.setVersion({ version: '0.10.0', linux: { sha256: SHA } });
  const { ctx, api, card } = page();
  ctx.cards.openCard('settings');
  await api.checkUpdate();
  await api.checkUpdate(); // the 6-hourly timer while still busy
  assert.equal(api.retryPending, true);
  assert.equal(ctx.store.get('updateAsked'), null, 'nothing stored while busy');
  const n = cloud.requests.length;
  ctx.fake.clock.advance(BUSY_RETRY_MS); // still busy: the retry asks again and waits again
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(cloud.requests.length, n + 1, 'one retry, not two');
  ctx.cards.closeCard();
  ctx.fake.clock.advance(BUSY_RETRY_MS);
  await new Promise((r) => setTimeout(r, 50));
  assert.ok(card(), 'the card comes at the first free retry');
  assert.equal(cloud.requests.length, n + 2);
});

test('one check at a time', async () => {
  cloud.setVersion({ version: '0.10.0', linux: { sha256: SHA } });
  const { api } = page();
  const n = cloud.requests.length;
  await Promise.all([api.checkUpdate(), api.checkUpdate(), api.checkUpdate()]);
  assert.equal(cloud.requests.length, n + 1);
});

test('"Update now" runs the update with the digest; a failure is said', async () => {
  cloud.setVersion({ version: '0.10.0', linux: { sha256: SHA } });
  const { ctx, said, api, card } = page();
  let seen = [];
  ctx.downloadCard = { start: () => ({ progress: (f) => seen.push(f), remove: () => seen.push('gone') }) };
  ctx.fake.invoke.answers.run_update = () => { throw 'The download stopped. Are you online?'; };
  await api.checkUpdate();
  card().querySelector('button.yes').click();
  await new Promise((r) => setTimeout(r, 10));
  ctx.fake.fire('update', [50, 100]);
  assert.deepEqual(ctx.fake.invoke.named('run_update'), [{ sha256: SHA }]);
  assert.deepEqual(said.at(-1), ['The download stopped. Are you online?', 4]);
  assert.ok(seen.includes('gone'));
  ctx.fake.invoke.answers.run_update = () => { throw ''; };
  ctx.store.remove('updateAsked');
  await api.checkUpdate();
  card().querySelector('button.yes').click();
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(said.at(-1), ["Couldn't update. I'll try again tomorrow.", 4]);
});

test('progress: [done, total] with a total; anything else is ignored', async () => {
  cloud.setVersion({ version: '0.10.0', linux: { sha256: SHA } });
  const { ctx, api, card } = page();
  const seen = [];
  ctx.downloadCard = { start: () => ({ progress: (f) => seen.push(f), remove() {} }) };
  let finish;
  ctx.fake.invoke.answers.run_update = () => new Promise((r) => { finish = r; });
  await api.checkUpdate();
  card().querySelector('button.yes').click();
  await new Promise((r) => setTimeout(r, 10));
  for (const p of [[25, 100], [5, 0], ['1', '2'], [1], null, 'x', [50, 100]]) ctx.fake.fire('update', p);
  assert.deepEqual(seen, [0.25, 0.5]);
  finish(null);
});
