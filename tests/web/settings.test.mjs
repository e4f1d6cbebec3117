// The Settings card: which tiles and switches show, what they do, size and liveliness, the room's
// block, the two-tap quit and the version line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { createSettings } from '../../web/js/account/settings.js';
import { createAccount } from '../../web/js/account/account.js';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';

function page({ label = 'main', initial = {} } = {}) {
  const ctx = makeCtx({ label, initial });
  ctx.appVersion = '0.9.26';
  const said = [];
  ctx.botSay = (text, secs) => { said.push([text, secs]); return text; };
  createCards(ctx);
  createMenus(ctx);
  createAccount(ctx);
  const settings = createSettings(ctx);
  const open = () => { ctx.menus.openCard('settings'); return ctx.ui.querySelector('.card.settings'); };
  const buttons = (c, sel) => [...c.querySelectorAll(sel)];
  return { ctx, said, settings, open, buttons };
}

const labels = (list) => list.map((b) => b.querySelector('.label')?.textContent ?? b.textContent);

test('tiles: only provided cards, in order; "Sign in" until signed in; AI helpers in the main window', () => {
  const { ctx, open, buttons } = page();
  assert.deepEqual(labels(buttons(open(), 'button.go')), ['Sign in']);
  for (const k of ['feedback', 'voice', 'helpers', 'switch']) ctx.menus.provideCard(k, () => ctx.cards.openCard(k));
  ctx.cloud = { signedIn: true };
  const c = open();
  assert.deepEqual(labels(buttons(c, 'button.go')), ['Account', 'Switch bot', 'Voice', 'AI helpers', 'Feedback']);
  buttons(c, 'button.go')[1].click();
  assert.equal(ctx.cards.kind(), 'switch');
  buttons(open(), 'button.go')[0].click();
  assert.equal(ctx.cards.kind(), 'account');

  const p2 = page({ label: 'p2' });
  p2.ctx.menus.provideCard('helpers', () => {});
  assert.deepEqual(labels(p2.buttons(p2.open(), 'button.go')), ['Sign in']);
});

test('switches: front by the agents\' placement, chatty, start at login in the main window', () => {
  const { ctx, said, open, buttons } = page({ initial: {} });
  let c = open();
  assert.deepEqual(buttons(c, 'button.switch').map((b) => b.dataset.key), ['own', 'boot'], 'no agents: no front switch');
  let place = 'always';
  ctx.agents = { place: () => place, setPlace: (v) => { place = v; } };
  c = open();
  const [front, own, boot] = buttons(c, 'button.switch');
  assert.deepEqual(labels([front, own, boot]), ['In front', 'Quiet', 'Starts with PC']);
  assert.equal(boot.title, 'Start Quorins when you log in. Phone Backup needs me running here.');
  front.click();
  assert.equal(place, 'behind');
  assert.equal(labels([front])[0], 'Behind');
  own.click();
  assert.equal(ctx.store.get('ownTalk'), 'on');
  assert.deepEqual(said.at(-1), ["Okay, I'll chat now and then on my own.", 4]);
  boot.click();
  assert.equal(ctx.store.get('startWin'), 'off');
  assert.deepEqual(ctx.fake.invoke.named('start_with_windows'), [{ on: false }]);
  assert.deepEqual(said.at(-1), ["Okay. Open me yourself after you log in. Phone backups only happen while I'm running here.", 4.5]);
  boot.click();
  assert.deepEqual(ctx.fake.invoke.named('start_with_windows').at(-1), { on: true });
  assert.deepEqual(said.at(-1), ["I'll start when you log in.", 4.5]);

  const p2 = page({ label: 'p2' });
  assert.deepEqual(p2.buttons(p2.open(), 'button.switch').map((b) => b.dataset.key), ['own']);
});

test('size and liveliness mark the current choice and set the new one', () => {
  const { ctx, open, buttons } = page({ initial: { 'quorins.deskSize': 'l', 'quorins.lively': 'weird' } });
  const sizes = [];
  ctx.setBotSize = (k) => sizes.push(k);
  const levels = [];
  ctx.setLively = (k) => levels.push(k);
  const c = open();
  const size = buttons(c, '.bot-size .seg button');
  assert.deepEqual(size.map((b) => b.textContent), ['Mini', 'Small', 'Medium', 'Large', 'Extra large']);
  assert.deepEqual(size.filter((b) => b.classList.contains('on')).map((b) => b.dataset.key), ['l']);
  size[0].click();
  assert.deepEqual(sizes, ['xs']);
  assert.deepEqual(size.filter((b) => b.classList.contains('on')).map((b) => b.dataset.key), ['xs']);
  const lively = buttons(c, '.lively .seg button');
  assert.deepEqual(lively.map((b) => b.textContent), ['Hush', 'Just here', 'Playful', 'Cheeky']);
  assert.equal(lively.find((b) => b.classList.contains('on')).dataset.key, 'playful', 'unreadable: playful');
  lively[3].click();
  assert.deepEqual(levels, ['cheeky']);
});

test('the room\'s block, the quit link and the version line', () => {
  const { ctx, settings, open } = page();
  settings.provideBlock('room', (box) => { box.append(ctx.el('div', 'room-size')); });
  const c = open();
  assert.ok(c.querySelector('.room-block .room-size'));
  assert.equal(c.querySelector('small.ver').textContent, 'Quorins 0.9.26');
  assert.equal(c.firstElementChild.getAttribute('aria-label'), 'Close');
  const quit = c.querySelector('button.quit');
  assert.equal(quit.textContent, 'Quit Quorins');
  quit.click();
  assert.equal(quit.textContent, 'Sure? Tap again to quit');
  assert.ok(quit.classList.contains('sure'));
  ctx.fake.clock.advance(3000);
  assert.equal(quit.textContent, 'Quit Quorins', 'the question goes after 3 s');
  quit.click();
  assert.equal(ctx.fake.invoke.named('quit').length, 0, 'a tap after 3 s asks again');
  ctx.fake.clock.advance(2999);
  quit.click();
  assert.equal(ctx.fake.invoke.named('quit').length, 1);
});
