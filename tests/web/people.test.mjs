// People on a shared computer, the page side: adding, removing, reopening and the Account card's
// people section, with the native commands answered by the fake invoke.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx, memoryStorage } from './support/fakes.mjs';
import { createPeople, nextPerson, personName } from '../../web/js/account/people.js';
import { createAccount } from '../../web/js/account/account.js';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';

function page({ label = 'main', storage, answers } = {}) {
  const ctx = makeCtx({ label, storage, answers });
  const said = [];
  ctx.botSay = (text, secs) => { said.push([text, secs]); return text; };
  const acts = [];
  ctx.pet = { queueAll(a) { acts.push(...a); } };
  createCards(ctx);
  createMenus(ctx);
  createPeople(ctx);
  createAccount(ctx);
  return { ctx, said, acts, card: () => ctx.ui.querySelector('.card.account') };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

test('a new person takes the first free label, in order', () => {
  assert.equal(nextPerson([]), 'p2');
  assert.equal(nextPerson(['p3']), 'p2');
  assert.equal(nextPerson(['p2']), 'p3');
  assert.equal(nextPerson(['p2', 'p3']), null);
});

test('adding: open_person, then listed after the others; with p3 listed it is p2', async () => {
  const storage = memoryStorage({ 'quorins.people': '["p3"]' });
  const { ctx, said, acts } = page({ storage });
  ctx.openAccount();
  assert.equal(await ctx.addPerson(), 'p2');
  assert.deepEqual(ctx.fake.invoke.named('open_person'), [{ who: 'p2' }]);
  assert.equal(storage.getItem('quorins.people'), '["p3","p2"]');
  assert.equal(ctx.cards.isOpen(), false, 'the card closes');
  assert.deepEqual(acts, ['excited', 'wave']);
  assert.deepEqual(said.at(-1), ['A new bot is here! It says hi and asks who it belongs to.', 4.5]);
  assert.equal(await ctx.addPerson(), null, 'both taken: nothing');
  assert.equal(ctx.fake.invoke.named('open_person').length, 1);
});

test('a failed open changes nothing and says so; two quick taps add one person', async () => {
  const storage = memoryStorage();
  let p = page({ storage, answers: { open_person: () => { throw 'no display'; } } });
  assert.equal(await p.ctx.addPerson(), null);
  assert.equal(storage.getItem('quorins.people'), null);
  assert.deepEqual(p.said.at(-1), ["Couldn't make room for another bot. Try again in a minute?", 3.5]);
  p = page({ storage });
  await Promise.all([p.ctx.addPerson(), p.ctx.addPerson()]);
  assert.equal(storage.getItem('quorins.people'), '["p2"]');
});

test('a person window never adds; the main window never removes', async () => {
  const storage = memoryStorage({ 'quorins.people': '["p2"]', 'quorins.bot': 'pip' });
  const p2 = page({ label: 'p2', storage });
  assert.equal(await p2.ctx.addPerson(), null);
  const main = page({ storage });
  await main.ctx.removePerson();
  assert.equal(main.ctx.fake.invoke.named('close_person').length, 0);
  assert.equal(storage.getItem('quorins.people'), '["p2"]');
});

test('"Remove me" asks once, then erases only this person and closes the window', async () => {
  const storage = memoryStorage({
    'quorins.people': '["p2","p3"]', 'quorins.bot': 'pip', 'quorins.theirName': 'Ann',
    'quorins.p2.bot': 'zap', 'quorins.p2.theirName': 'Bo', 'quorins.p2.said': '[]',
    'quorins.p3.bot': 'juno', 'quorins.p22': 'not p2',
  });
  const { ctx, card } = page({ label: 'p2', storage });
  ctx.openAccount();
  const c = card();
  assert.match(c.textContent, /This is Bo's bot\./);
  assert.match(c.textContent, /Anyone who uses this login can open every bot here\./);
  const rm = [...c.querySelectorAll('button')].find((b) => b.textContent === 'Remove me from this computer');
  rm.click();
  assert.equal(rm.textContent, 'Sure? Tap again');
  assert.equal(ctx.fake.invoke.named('close_person').length, 0);
  rm.click();
  assert.equal(rm.disabled, true);
  await tick();
  assert.deepEqual(ctx.fake.invoke.named('close_person'), [{ who: 'p2' }]);
  assert.deepEqual(storage.dump(), {
    'quorins.people': '["p3"]', 'quorins.bot': 'pip', 'quorins.theirName': 'Ann',
    'quorins.p3.bot': 'juno', 'quorins.p22': 'not p2',
  });
});

test('the start reopens every listed person in the main window only', () => {
  const storage = memoryStorage({ 'quorins.people': '["p3","p2","p2","main","P2"]' });
  const main = page({ storage });
  main.ctx.reopenPeople();
  assert.deepEqual(main.ctx.fake.invoke.named('open_person'), [{ who: 'p3' }, { who: 'p2' }]);
  const p2 = page({ label: 'p2', storage });
  p2.ctx.reopenPeople();
  assert.equal(p2.ctx.fake.invoke.named('open_person').length, 0);
});

test('the main window\'s people section: names as text, a fold without people', () => {
  const storage = memoryStorage({
    'quorins.people': '["p2"]', 'quorins.p2.bot': 'zap', 'quorins.p2.theirName': '<img src=x onerror=alert(1)>',
    'quorins.p2.cloudEmail': 'bo@example.com',
  });
  const { ctx, card } = page({ storage });
  ctx.openAccount();
  const li = card().querySelector('ul.people-list li');
  assert.equal(li.querySelector('b').textContent, '<img src=x onerror=alert(1)>');
  assert.equal(card().querySelector('img'), null);
  assert.equal(li.querySelector('small').textContent, 'Zap · bo@example.com');
  assert.ok([...card().querySelectorAll('button')].some((b) => b.textContent === 'Add someone to this computer'));
  ctx.cards.closeCard();
  storage.setItem('quorins.people', '[]');
  ctx.openAccount();
  assert.equal(card().querySelector('details.fold summary').textContent, 'Someone else uses this computer?');
  assert.equal(personName(ctx.people, 'p3'), 'Person 3');
});

test('a people list that does not read is made again from who left settings or a database; a new person never gets their label', async () => {
  for (const [name, stored, files, reopened] of [
    ['garbled', '{"p2"', ['p3'], ['p2', 'p3']],
    ['not a list', '"p2"', [], ['p2']],
    ['missing', null, ['p2'], ['p2']],
  ]) {
    const storage = memoryStorage({ 'quorins.p2.theirName': 'Bo', 'quorins.p2.bot': 'zap', 'quorins.theirName': 'Ann' });
    if (stored !== null) storage.setItem('quorins.people', stored);
    const { ctx } = page({ storage, answers: { people_files: () => files } });
    await ctx.reopenPeople();
    assert.deepEqual(ctx.fake.invoke.named('open_person').map((a) => a.who), reopened, name);
    assert.equal(storage.getItem('quorins.people'), JSON.stringify(reopened), name);
    assert.equal(await ctx.addPerson(), reopened.length === 1 ? 'p3' : null, name);
    assert.equal(storage.getItem('quorins.p2.theirName'), 'Bo', name);
  }

  // Left behind but not listed (a removal cut short): skipped when adding, never handed on.
  for (const [name, keys, files, added] of [
    ['settings', { 'quorins.p2.ontop': 'front' }, [], 'p3'],
    ['a database', {}, ['p2'], 'p3'],
    ['both taken', { 'quorins.p3.said': '[]' }, ['p2'], null],
  ]) {
    const storage = memoryStorage({ 'quorins.people': '[]', ...keys });
    const { ctx, said } = page({ storage, answers: { people_files: () => files } });
    await ctx.reopenPeople();
    assert.equal(ctx.fake.invoke.named('open_person').length, 0, `${name}: a readable list is the list`);
    assert.equal(await ctx.addPerson(), added, name);
    assert.deepEqual(ctx.fake.invoke.named('open_person'), added ? [{ who: added }] : [], name);
    assert.equal(said.some(([t]) => t === "Couldn't make room for another bot. Try again in a minute?"), !added, name);
  }

  // The native side cannot say who is there: nobody is reopened or added, and the list stays.
  const storage = memoryStorage({ 'quorins.people': 'nope' });
  const { ctx } = page({ storage, answers: { people_files: () => { throw 'disk I/O error'; } } });
  await ctx.reopenPeople();
  assert.equal(await ctx.addPerson(), null);
  assert.equal(ctx.fake.invoke.named('open_person').length, 0);
  assert.equal(storage.getItem('quorins.people'), 'nope');
});
