// Add-ons on a fake store, lock, files and consent question; and the consent card itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { createAddons, tokenOf } from '../../web/js/agents/addons.js';
import { createQuestions } from '../../web/js/agents/questions.js';

const flush = async (n = 10) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };

function setup({ answer = true, files } = {}) {
  const ctx = makeCtx();
  const asked = [];
  let seed = 0;
  const hub = createAddons({
    store: ctx.store,
    lock: { rawKeyFor: (label) => `key(${label})` },
    files: files ?? {
      devices: async () => [{ name: 'Phone' }, { name: 'Laptop' }],
      sendPath: async (p, d) => `Sent ${p} to ${d || 'your other device'}.`,
    },
    ask: (text) => { asked.push(text); return typeof answer === 'function' ? answer(text) : answer; },
    clock: ctx.clock,
    randomBytes: (n) => new Uint8Array(n).fill(++seed),
  });
  return { ctx, hub, asked };
}

test('hello: names, titles and wants read strictly; one question for new abilities; tokens and keys', async () => {
  const { hub, asked } = setup();
  for (const name of ['Ab', 'a', 'x'.repeat(41), '-ab', 'a_b', undefined]) {
    assert.deepEqual(await hub.call('addon.hello', { name, wants: ['devices.list'] }),
      { error: 'name: 2 to 40 letters, numbers or dashes, lowercase.' }, String(name));
  }
  assert.deepEqual(await hub.call('addon.hello', { name: 'ab', wants: ['photos'] }), { error: 'wants: one or more of files.send, devices.list.' });
  const first = await hub.call('addon.hello', { name: 'ab', title: '<script>Sync</script>', wants: ['devices.list', 'devices.list', 'photos'] });
  assert.deepEqual(asked, ['scriptSyncscript would like to see which of your devices are on. Allow it?']);
  assert.equal(first.text, 'scriptSyncscript is on.');
  assert.equal(first.token.length, 24);
  assert.deepEqual(first.can, ['devices.list']);
  // Nothing new asked: the same token, no question.
  const again = await hub.call('addon.hello', { name: 'ab', wants: ['devices.list'] });
  assert.equal(again.token, first.token);
  assert.equal(asked.length, 1);
  // Both abilities: asked again for both, a new token, the same key.
  const more = await hub.call('addon.hello', { name: 'ab', wants: ['files.send', 'devices.list'] });
  assert.equal(asked[1], 'ab would like to send files from this computer to your other devices and see which of your devices are on. Allow it?');
  assert.notEqual(more.token, first.token);
  assert.equal(more.key, first.key);
  assert.deepEqual(more.can, ['files.send', 'devices.list']);
  assert.deepEqual(await hub.call('addon.devices.list', { token: first.token }),
    { error: 'Not allowed. Say addon.hello first, or the person turned this add-on off.' });
  assert.deepEqual(await hub.call('addon.devices.list', { token: more.token }),
    { text: 'On now: Phone, Laptop.', devices: ['Phone', 'Laptop'] });
  assert.deepEqual(await hub.call('addon.files.send', { token: more.token, path: 'C:\\docs\\a.txt' }),
    { text: 'Sent C:\\docs\\a.txt to your other device.' });
  assert.equal(hub.list().ab.used.at(-1).what, 'Sent a.txt');
  // Turned off: the token stops, a later hello asks again and gets a new grant.
  hub.off('ab');
  assert.match((await hub.call('addon.files.send', { token: more.token, path: '/a' })).error, /^Not allowed/);
  const back = await hub.call('addon.hello', { name: 'ab', wants: ['devices.list'] });
  assert.notEqual(back.key, first.key);
  assert.deepEqual(await hub.call('addon.frob', {}), { error: 'Unknown add-on call: addon.frob' });
  assert.deepEqual(await hub.call('addon.devices.list', { token: 5 }),
    { error: 'Not allowed. Say addon.hello first, or the person turned this add-on off.' });
});

test('refusals, a shared question, abilities not allowed, uses kept to 20', async () => {
  let release;
  const { hub, asked } = setup({ answer: () => new Promise((r) => { release = r; }) });
  const a = hub.call('addon.hello', { name: 'lister', wants: ['devices.list'] });
  const b = hub.call('addon.hello', { name: 'lister', wants: ['devices.list'] });
  await flush();
  assert.equal(asked.length, 1);
  release(true);
  const [ra, rb] = await Promise.all([a, b]);
  assert.equal(ra.token, rb.token);
  assert.deepEqual(await hub.call('addon.files.send', { token: ra.token, path: '/x' }),
    { error: "This add-on wasn't allowed to send files from this computer to your other devices." });
  for (let i = 0; i < 25; i++) await hub.call('addon.devices.list', { token: ra.token });
  assert.equal(hub.list().lister.used.length, 20);
  const no = setup({ answer: false });
  assert.deepEqual(await no.hub.call('addon.hello', { name: 'nope', wants: ['files.send'] }), { error: 'The person said no.' });
  assert.deepEqual(no.hub.list(), {});
  const broken = setup({ files: { devices: async () => { throw new Error('No relay.'); }, sendPath: async () => { throw new Error('No device called Tab is on. On now: Phone.'); } } });
  const t = (await broken.hub.call('addon.hello', { name: 'ff', wants: ['files.send', 'devices.list'] })).token;
  assert.deepEqual(await broken.hub.call('addon.files.send', { token: t, path: '/a', device: 'Tab' }), { error: 'No device called Tab is on. On now: Phone.' });
  assert.deepEqual(await broken.hub.call('addon.devices.list', { token: t }), { error: 'No relay.' });
});

test('the card list: titles as text, last use, turning off', async () => {
  const { ctx, hub } = setup();
  const el = (tag, cls, text) => { const e = ctx.el(tag, cls); if (text !== undefined) e.textContent = String(text); return e; };
  const box = ctx.el('div');
  hub.panel(box, el);
  assert.equal(box.hidden, true);
  const r = await hub.call('addon.hello', { name: 'sync', title: "Bob's <b>Sync</b>", wants: ['files.send'] });
  await hub.call('addon.files.send', { token: r.token, path: '/home/me/report.pdf' });
  hub.panel(box, el);
  assert.equal(box.hidden, false);
  assert.equal(box.querySelector('li b').textContent, "Bob's bSyncb");
  assert.match(box.querySelector('li small').textContent, /^Sent report\.pdf, /);
  box.querySelector('li button').click();
  assert.deepEqual(hub.list(), {});
  assert.equal(box.hidden, true);
  assert.equal(tokenOf(new Uint8Array([251, 255, 191])), '-_-_');
});

test('the consent card waits behind an open question; Allow, No and closing answer', async () => {
  const ctx = makeCtx();
  let card = null;
  let kind = null;
  const q = createQuestions({
    timers: ctx.timers,
    doc: ctx.doc,
    el: (tag, cls, text) => { const e = ctx.el(tag, cls); if (text !== undefined) e.textContent = String(text); return e; },
    openCard: (k) => { card?.remove(); card = ctx.el('div', `card ${k}`); kind = k; ctx.ui.append(card); return card; },
    closeCard: () => { card?.remove(); card = null; kind = null; },
    cardKind: () => (card?.isConnected ? kind : null),
  });
  const step = async (ms) => { ctx.fake.clock.advance(ms); await flush(); };
  const blocker = q.ask({ question: 'First?' });
  await flush();
  const consent = q.consent('<i>Tool</i> would like to see which of your devices are on. Allow it?');
  await step(3000);
  assert.equal(card.querySelector('p.q').textContent, 'First?');
  card.querySelector('button').click();
  await blocker;
  await step(3000);
  assert.equal(card.querySelector('p.q b').textContent, '<i>Tool</i> would like to see which of your devices are on. Allow it?');
  assert.equal(card.querySelector('i'), null);
  card.querySelector('button').click();
  assert.equal(await consent, true);
  const no = q.consent('Again?');
  await flush();
  card.querySelectorAll('button')[1].click();
  assert.equal(await no, false);
  const closed = q.consent('Closed?');
  await flush();
  card.remove();
  await step(500);
  assert.equal(await closed, false);
});
