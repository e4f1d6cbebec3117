// The signed-in Account card: who is signed in, the device tiles with their groups and old copies,
// signing devices out, adding a device, signing out and deleting the account; against the fake
// maker's site.
import { test, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startCloud } from '../fakes/cloud.mjs';
import { accountPage, until } from './support/account.mjs';
import {
  copiesText, displayName, groupDevices, shortName, syncText, tileIcon, SURE_MS,
} from '../../web/js/account/account.js';
import { siteLink } from '../../web/js/friends/qr.js';

const site = await startCloud();
after(() => site.close());
beforeEach(() => site.reset());

const DAY = 24 * 3600e3;
const T = Date.UTC(2026, 0, 5, 10, 0, 0);

test('names: display, short and icon', () => {
  const cases = [
    ['Win32', 'Windows computer', 'Computer', 'computer'],
    ['Win64', 'Windows computer', 'Computer', 'computer'],
    ['MacIntel', 'Mac', 'Mac', 'computer'],
    ['Linux computer', 'Linux computer', 'Computer', 'computer'],
    ['Android phone', 'Android phone', 'Phone', 'phone'],
    ['iPad', 'iPad', 'iPad', 'phone'],
    ['Phone browser', 'Phone browser', 'Web', 'browser'],
    ['Browser', 'Browser', 'Web', 'browser'],
    ['Mission Control', 'Mission Control', 'Admin site', 'browser'],
    ['Toaster', 'Toaster', 'Toaster', 'browser'],
  ];
  for (const [name, display, short, icon] of cases) {
    assert.deepEqual([displayName(name), shortName(displayName(name)), tileIcon(displayName(name))], [display, short, icon], name);
  }
});

test('groups: one per display name, this installation first, old copies and whether any is live', () => {
  const dev = (id, name, ago, me = false) => ({ id, name, me, seen: ago === null ? 0 : T - ago * DAY, created: T - 100 * DAY });
  const cases = [
    {
      what: 'two "Win64" installations form one group; the older is an old copy',
      list: [dev('me', 'Linux computer', 0, true), dev('w1', 'Win64', 3), dev('w2', 'Win64', 1)],
      want: [['Linux computer', 'me', [], ''], ['Windows computer', 'w2', ['w1'], 'Another copy of the app here is signed in too.']],
    },
    {
      what: 'Win32 and Win64 group; an old copy used 20 days before the lead is not live',
      list: [dev('w1', 'Win32', 25), dev('w2', 'Win64', 5), dev('me', 'Android phone', 9, true)],
      want: [['Android phone', 'me', [], ''], ['Windows computer', 'w2', ['w1'], 'Another copy of the app here is signed in too, none used lately.']],
    },
    {
      what: 'this installation leads its group even when an old copy was used later',
      list: [dev('l1', 'Linux computer', 0), dev('me', 'Linux computer', 2, true), dev('l2', 'Linux computer', 30)],
      want: [['Linux computer', 'me', ['l1', 'l2'], '2 other copies of the app here are signed in too.']],
    },
    {
      what: 'groups without this installation by their lead\'s last use; a record never seen counts from its creation',
      list: [dev('p', 'Android phone', null), dev('m', 'MacIntel', 4), dev('b', 'Browser', 1), dev('me', 'Win64', 50, true)],
      want: [['Windows computer', 'me', [], ''], ['Browser', 'b', [], ''], ['Mac', 'm', [], ''], ['Android phone', 'p', [], '']],
    },
  ];
  for (const { what, list, want } of cases) {
    const got = groupDevices(list).map((g) => [g.name, g.lead.id, g.old.map((d) => d.id), copiesText(g)]);
    assert.deepEqual(got, want, what);
  }
});

test('the sync line', () => {
  const cases = [
    [{ problem: 'offline', lastSync: T }, "Offline. Syncs when you're back."],
    [{ problem: 'The copy is too big.', lastSync: T }, "Couldn't sync: The copy is too big."],
    [{ problem: '', lastSync: new Date(2026, 0, 5, 9, 7).getTime() }, 'Synced at 9:07 AM'],
    [{ problem: '', lastSync: 0 }, 'Syncing…'],
  ];
  // Whatever space the locale puts before "AM".
  for (const [status, want] of cases) assert.equal(syncText(status, 'en-US').replace(/\s/g, ' '), want, want);
});

/** A page signed in as `email` whose account holds these other devices ({name, ago days}). */
async function signedIn(others = [], email = 'ana@example.com') {
  const p = accountPage(site);
  await p.ctx.cloud.verify(email, site.code, true);
  const a = site.state.accounts.get(email);
  for (const [i, d] of others.entries()) {
    const seen = d.ago === null ? 0 : T - d.ago * DAY;
    a.devices.push({ id: `o${i}`, name: d.name, token: `other-${i}`, seen, created: T - 200 * DAY });
  }
  a.devices[0].seen = T;
  return p;
}

const tiles = (p) => [...p.card().querySelectorAll('.tiles.devices .tile')];
const tileNamed = (p, label) => tiles(p).find((t) => t.getAttribute('aria-label') === label);
const serverIds = (email = 'ana@example.com') => site.state.accounts.get(email).devices.map((d) => d.id);

async function openWithTiles(p) {
  p.ctx.openAccount();
  await until(() => tiles(p).length > 0, 'the tiles');
}

test('the signed-in card: the e-mail, the sync line, one tile per group with "This one" first', async () => {
  const p = await signedIn([{ name: 'Win64', ago: 2 }, { name: 'Win64', ago: 30 }, { name: '<img src=x onerror=alert(1)>', ago: 1 }], '<b>ana</b>@example.com');
  await openWithTiles(p);
  assert.equal(p.card().querySelector('h3').textContent, 'Account');
  const mail = p.card().querySelector('.mail');
  assert.equal(mail.textContent, '<b>ana</b>@example.com');
  assert.equal(mail.title, '<b>ana</b>@example.com');
  assert.equal(p.card().querySelector('img'), null, 'outside text stays text');
  assert.deepEqual(p.texts('.sync'), ['Syncing…']);
  assert.deepEqual(tiles(p).map((t) => [t.textContent, t.getAttribute('aria-label')]), [
    ['This one', 'Linux computer'], ['<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'], ['Computer', 'Windows computer'],
  ]);
  assert.deepEqual(p.texts('.foot button'), ['Privacy', 'Delete account']);
  p.button('Privacy').click();
  await until(() => p.ctx.fake.invoke.named('open_page').length === 1);
  assert.deepEqual(p.ctx.fake.invoke.named('open_page'), [{ page: 'privacy' }]);
});

test('a tile\'s information: used when, the old copies, and its buttons; a second tap hides it', async () => {
  const p = await signedIn([{ name: 'Win64', ago: 2 }, { name: 'Win32', ago: 25 }, { name: 'Android phone', ago: null }]);
  await openWithTiles(p);
  const info = () => p.card().querySelector('.dinfo');
  const buttons = () => [...info().querySelectorAll('button')].map((b) => b.textContent);
  tileNamed(p, 'Windows computer').click();
  assert.equal(info().hidden, false);
  assert.equal(info().querySelector('b').textContent, 'Windows computer');
  assert.match(info().textContent, /Last used /);
  assert.deepEqual(p.texts('.copies'), ['Another copy of the app here is signed in too, none used lately.']);
  assert.deepEqual(buttons(), ['Sign out', 'Clean up']);
  assert.deepEqual(tiles(p).map((t) => t.classList.contains('on')), [false, true, false]);

  tileNamed(p, 'Android phone').click();
  assert.match(info().textContent, /^Android phoneAdded /);
  assert.deepEqual(buttons(), ['Sign out']);
  tileNamed(p, 'Linux computer').click();
  assert.match(info().textContent, /You're using this one/);
  assert.deepEqual(buttons(), [], 'this installation has no "Sign out"');
  tileNamed(p, 'Linux computer').click();
  assert.equal(info().hidden, true);
  assert.deepEqual(tiles(p).map((t) => t.classList.contains('on')), [false, false, false]);
});

test('signing a group out removes its lead and every old copy; "Clean up" only the old copies', async () => {
  const p = await signedIn([{ name: 'Win64', ago: 2 }, { name: 'Win64', ago: 9 }, { name: 'Android phone', ago: 1 }, { name: 'Linux computer', ago: 40 }]);
  await openWithTiles(p);
  const info = () => p.card().querySelector('.dinfo');
  const btn = (label) => [...info().querySelectorAll('button')].find((b) => b.textContent === label);

  tileNamed(p, 'Linux computer').click();
  assert.deepEqual([...info().querySelectorAll('button')].map((b) => b.textContent), ['Clean up']);
  const before = serverIds();
  btn('Clean up').click();
  assert.equal(info().querySelector('.sure').textContent, 'Sign them out?');
  assert.deepEqual(serverIds(), before, 'one tap removes nothing');
  info().querySelector('.sure').click();
  await until(() => p.said.length > 0);
  assert.deepEqual(p.said, [['Done. Just this one there now.', 3]]);
  assert.ok(!serverIds().includes('o3'));

  await until(() => tileNamed(p, 'Windows computer'));
  tileNamed(p, 'Windows computer').click();
  btn('Sign out').click();
  info().querySelector('.sure').click();
  await until(() => p.said.length > 1);
  assert.deepEqual(p.said[1], ['Done. That computer is signed out.', 3]);
  assert.deepEqual(site.calls('/devices/remove').map((r) => JSON.parse(r.body).id), ['o3', 'o0', 'o1']);
  await until(() => tiles(p).length === 2 && !p.card().querySelector('.dinfo:not([hidden])'));
  assert.deepEqual(tiles(p).map((t) => t.textContent), ['This one', 'Phone']);
});

test('two taps: the question goes back after 4 s, and a tap then asks again', async () => {
  const p = await signedIn([{ name: 'Android phone', ago: 1 }]);
  await openWithTiles(p);
  tileNamed(p, 'Android phone').click();
  const out = p.card().querySelector('.dinfo button');
  out.click();
  assert.deepEqual([out.textContent, out.classList.contains('sure')], ['Sign out?', true]);
  p.advance(SURE_MS);
  assert.deepEqual([out.textContent, out.classList.contains('sure')], ['Sign out', false]);
  out.click();
  assert.deepEqual([out.textContent, out.disabled], ['Sign out?', false]);
  assert.deepEqual(site.calls('/devices/remove'), []);
});

test('a failed removal says why and gives the button back; a device list that does not come shows its failure', async () => {
  const p = await signedIn([{ name: 'Android phone', ago: 1 }]);
  await openWithTiles(p);
  tileNamed(p, 'Android phone').click();
  const out = p.card().querySelector('.dinfo button');
  site.fail('/devices/remove', { status: 500, body: { error: '<i>Busy</i>, try later.' }, times: 1 });
  out.click();
  out.click();
  await until(() => p.said.length > 0);
  assert.deepEqual(p.said, [['<i>Busy</i>, try later.', 3]]);
  assert.equal(out.disabled, false);
  assert.ok(serverIds().includes('o0'));

  site.fail('/devices', { status: 503, body: { error: 'Devices are resting.' } });
  p.ctx.openAccount();
  await until(() => p.texts('.tiles.devices p')[0] === 'Devices are resting.');
  assert.ok(p.button('Add device') && p.button('Sign out'), 'the rest of the card works');
});

test('"Add device": a QR card whose code reads as the "add" link with the pairing code; a failure gives the button back', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'quorins-add-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const p = await signedIn();
  await openWithTiles(p);
  site.fail('/link', { status: 500, body: { error: 'No codes now.' }, times: 1 });
  const add = p.button('Add device');
  add.click();
  await until(() => p.said.length > 0);
  assert.deepEqual([p.said[0], add.disabled, p.ctx.cards.kind()], [['No codes now.', 3.5], false, 'account']);

  add.click();
  await until(() => p.ctx.cards.kind() === 'adddevice');
  const [code] = site.state.links.keys();
  assert.equal(p.card().querySelector('h3').textContent, 'Add a device');
  assert.equal(p.card().querySelector('strong.typed').textContent, `${code.slice(0, 3)} ${code.slice(3)}`);
  assert.deepEqual(p.texts('small'), ['Works for 10 minutes']);
  const svg = join(dir, 'qr.svg');
  const png = join(dir, 'qr.png');
  writeFileSync(svg, p.card().querySelector('.qr').innerHTML);
  execFileSync('rsvg-convert', ['-w', '400', '-o', png, svg]);
  const read = execFileSync('zbarimg', ['-q', '--raw', png], { stdio: ['ignore', 'pipe', 'ignore'] }).toString('utf8').trim();
  const pairing = JSON.parse(p.ctx.store.get('pairing'));
  assert.equal(read, `${siteLink('add', code, site.base)}~${pairing.secret}.${await p.ctx.lock.myPrint()}`);
  p.button('Done').click();
  assert.equal(p.ctx.cards.kind(), 'account');
});

test('signing out asks first, then the card turns into the Sign in card; deleting asks, and a failure shows in the link', async () => {
  const p = await signedIn();
  await openWithTiles(p);
  const out = p.card().querySelector('.who button');
  out.click();
  assert.equal(out.textContent, 'Sign out?');
  out.click();
  await until(() => !p.ctx.cloud.signedIn && p.said.length);
  assert.deepEqual(p.said, [['Signed out. I still remember everything on this computer.', 3.5]]);
  assert.deepEqual([p.ctx.cards.kind(), p.card().querySelector('h3').textContent], ['account', 'Sign in']);

  const q = await signedIn([], 'bo@example.com');
  await openWithTiles(q);
  const del = q.button('Delete account');
  site.fail('/account', { method: 'DELETE', status: 500, body: { error: 'Not today.' }, times: 1 });
  del.click();
  assert.equal(del.textContent, 'Sure? Tap again');
  del.click();
  await until(() => del.textContent === 'Not today.');
  assert.equal(q.ctx.cloud.signedIn, true);
  del.click();
  await until(() => q.said.length);
  assert.deepEqual(q.said, [['Account deleted. What I remember on this computer stays.', 4]]);
  assert.deepEqual([q.ctx.cards.isOpen(), q.ctx.cloud.signedIn, site.state.accounts.has('bo@example.com')], [false, false, false]);
});
