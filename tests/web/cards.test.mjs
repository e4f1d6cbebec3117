import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { createCards, listenKeys } from '../../web/js/ui/cards.js';
import { createFeatures, findFriend } from '../../web/js/ui/features.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createRing } from '../../web/js/ui/ring.js';
import { icons } from '../../web/js/ui/icons.js';

function page(opts = {}) {
  const ctx = makeCtx({ width: 1600, height: 900, ...opts });
  ctx.viewWidth = 1600;
  ctx.viewHeight = 900;
  createCards(ctx);
  createMenus(ctx);
  createRing(ctx);
  createFeatures(ctx);
  listenKeys(ctx);
  return ctx;
}

// Pointer events as the card sees them (linkedom has no PointerEvent).
function pointer(ctx, node, type, x, y, extra = {}) {
  const e = new ctx.fake.window.Event(type, { bubbles: true });
  Object.assign(e, { clientX: x, clientY: y, button: 0, pointerId: 1, pointerType: 'mouse', ...extra });
  node.dispatchEvent(e);
}

function key(ctx, k) {
  const e = new ctx.fake.window.Event('keydown', { bubbles: true, cancelable: true });
  e.key = k;
  ctx.doc.dispatchEvent(e);
  return e;
}

test('one card at a time; "×" is added once as the first child and closes the card, or clicks its "no"', () => {
  const ctx = page();
  const a = ctx.cards.openCard('settings');
  a.appendChild(ctx.el('p'));
  assert.equal(a.className, 'card settings');
  assert.equal(ctx.ui.lastChild, a);
  const b = ctx.cards.openCard('feedback');
  assert.equal(a.parentNode, null, 'the first card left the page');
  assert.equal(ctx.cards.kind(), 'feedback');

  const x = ctx.cards.addClose();
  assert.equal(ctx.cards.addClose(), x);
  assert.equal(b.querySelectorAll('button.close').length, 1);
  assert.equal(b.firstChild, x);
  assert.equal(x.textContent, '×');
  assert.equal(x.getAttribute('aria-label'), 'Close');
  x.click();
  assert.equal(ctx.cards.isOpen(), false);
  assert.equal(b.parentNode, null);

  // A card with its own "no" button: the "×" clicks it, and that button decides.
  const c = ctx.cards.openCard('update');
  const no = ctx.el('button', 'no ghost');
  let saidLater = 0;
  no.addEventListener('click', () => { saidLater += 1; ctx.cards.closeCard(); });
  c.appendChild(no);
  ctx.cards.addClose().click();
  assert.equal(saidLater, 1);
  assert.equal(ctx.cards.isOpen(), false);

  // A card opened with plainClose: its "×" only closes it, its "no" stays unpressed.
  const d = ctx.cards.openCard('age', { plainClose: true });
  d.appendChild(no);
  ctx.cards.addClose().click();
  assert.equal(saidLater, 1);
  assert.equal(ctx.cards.isOpen(), false);
  const e = ctx.cards.openCard('update');
  e.appendChild(no);
  ctx.cards.addClose().click();
  assert.equal(saidLater, 2, 'the next card\'s "×" clicks its "no" again');
});

test('Escape: the ring first, then an open chat panel that is not busy, then the card', () => {
  const ctx = page();
  let chatOpen = true;
  let busy = true;
  ctx.chat = { isOpen: () => chatOpen, busy: () => busy, close: () => { chatOpen = false; } };
  ctx.cards.openCard('settings');
  ctx.ring.openMenu(800, 600, [{ label: 'A', run() {} }]);
  assert.equal(chatOpen, false, 'the ring closes the chat panel and the card as it opens');
  assert.equal(ctx.cards.isOpen(), false);

  ctx.cards.openCard('settings');
  assert.equal(ctx.ring.isOpen(), false, 'a card closes the ring');
  ctx.ring.openMenu(800, 600, [{ label: 'A', run() {} }]);
  // ring open: Escape is the ring's
  chatOpen = true;
  key(ctx, 'Escape');
  assert.equal(ctx.ring.isOpen(), false);
  assert.equal(chatOpen, true, 'the ring took the key');

  ctx.cards.openCard('settings');
  key(ctx, 'Escape');
  assert.equal(ctx.cards.isOpen(), false, 'a busy chat panel is passed over: the card closes');
  assert.equal(chatOpen, true);
  ctx.cards.openCard('settings');
  busy = false;
  key(ctx, 'Escape');
  assert.equal(chatOpen, false);
  assert.equal(ctx.cards.isOpen(), true);
  key(ctx, 'Escape');
  assert.equal(ctx.cards.isOpen(), false);
});

test('a drag starts at 5 px, not 4; presses on buttons, fields and floaty cards do not drag', () => {
  const ctx = page();
  const card = ctx.cards.openCard('settings');
  card.style.left = '500px';
  card.style.top = '400px';
  const h3 = ctx.el('h3');
  card.appendChild(h3);

  pointer(ctx, h3, 'pointerdown', 100, 100);
  pointer(ctx, card, 'pointermove', 104, 100);
  assert.equal(ctx.cards.moved, false);
  assert.equal(ctx.cards.pin, null);
  assert.equal(card.classList.contains('held'), false);
  pointer(ctx, card, 'pointermove', 103, 104); // 5 px away (3, 4)
  assert.equal(ctx.cards.moved, true);
  assert.deepEqual(ctx.cards.pin, { x: 503, y: 404 });
  assert.equal(card.classList.contains('held'), true);
  pointer(ctx, card, 'pointermove', 150, 90);
  assert.deepEqual(ctx.cards.pin, { x: 550, y: 390 });
  pointer(ctx, card, 'pointerup', 150, 90);
  assert.equal(card.classList.contains('held'), false);
  pointer(ctx, card, 'pointermove', 300, 300);
  assert.deepEqual(ctx.cards.pin, { x: 550, y: 390 }, 'no drag after the pointer went up');

  for (const tag of ['button', 'input', 'textarea', 'a', 'select', 'label', 'summary']) {
    const c = ctx.cards.openCard('x');
    c.style.left = '500px';
    c.style.top = '400px';
    const inner = ctx.el(tag);
    c.appendChild(inner);
    pointer(ctx, inner, 'pointerdown', 100, 100);
    pointer(ctx, c, 'pointermove', 140, 100);
    assert.equal(ctx.cards.moved, false, tag);
  }
  const f = ctx.cards.openCard('floaty');
  f.classList.add('floaty');
  pointer(ctx, f, 'pointerdown', 100, 100);
  pointer(ctx, f, 'pointermove', 140, 100);
  assert.equal(ctx.cards.moved, false, 'floaty');
  const r = ctx.cards.openCard('x');
  pointer(ctx, r, 'pointerdown', 100, 100, { button: 2 });
  pointer(ctx, r, 'pointermove', 140, 100);
  assert.equal(ctx.cards.moved, false, 'secondary button');
});

test('placing: a card opened within 1.5 s of a dragged one closing stands where it stood; later, mid-screen', () => {
  const ctx = page();
  ctx.panelAnchor = { x: 300, y: 700 };
  ctx.screenAt = () => ({ x: 0, y: 0, w: 1600, h: 900 });
  ctx.screenBounds = () => ({ l: 0, t: 0, r: 1600, b: 900 });
  const a = ctx.cards.openCard('settings');
  ctx.cards.place();
  assert.deepEqual(ctx.cards.pin, { x: 800, y: null }, 'first card: the middle of the bot\'s screen');
  assert.ok(a.querySelector(':scope > button.close'), 'placing gives the card its "×"');
  a.style.left = '800px';
  a.style.top = '450px';
  pointer(ctx, a, 'pointerdown', 100, 100);
  pointer(ctx, a, 'pointermove', 500, 200);
  pointer(ctx, a, 'pointerup', 500, 200);
  ctx.cards.closeCard();
  assert.deepEqual({ ...ctx.cards.lastCardSpot, at: 0 }, { x: 1200, y: 550, at: 0 });

  ctx.fake.clock.advance(1499);
  const b = ctx.cards.openCard('feedback');
  // Its first frame comes late (a slow machine): the time counts from the opening.
  ctx.fake.clock.advance(3000);
  ctx.cards.place();
  assert.deepEqual([b.style.left, b.style.top], ['1200px', '550px']);
  ctx.cards.closeCard();

  ctx.fake.clock.advance(1500);
  ctx.cards.openCard('feedback');
  ctx.cards.place();
  assert.deepEqual(ctx.cards.pin, { x: 800, y: null });

  // The ring closing remembers its middle x: a card opened from it opens there.
  ctx.cards.closeCard();
  ctx.fake.clock.advance(5000);
  ctx.ring.openMenu(1000, 700, [{ label: 'Card', run: () => ctx.cards.openCard('mood') }]);
  ctx.ring.node.querySelector('.petal').click();
  assert.equal(ctx.ring.isOpen(), false);
  ctx.cards.place();
  assert.equal(ctx.cards.pin.x, 1000);
});

test('a card that follows the bot stays above it until the person drags it', () => {
  const ctx = page();
  ctx.panelAnchor = { x: 300, y: 700 };
  const c = ctx.cards.openCard('knock');
  ctx.cards.place();
  assert.deepEqual([c.style.left, c.style.top], ['300px', '700px']);
  ctx.panelAnchor = { x: 420, y: 690 };
  ctx.cards.place();
  assert.deepEqual([c.style.left, c.style.top], ['420px', '690px']);
  pointer(ctx, c, 'pointerdown', 100, 100);
  pointer(ctx, c, 'pointermove', 100, 50);
  ctx.panelAnchor = { x: 900, y: 690 };
  ctx.cards.place();
  assert.deepEqual([c.style.left, c.style.top], ['420px', '640px']);
});

test('beforeClose runs first for its kind (once, even when it closes the card itself)', () => {
  const ctx = page();
  const seen = [];
  ctx.cards.beforeClose('battle', (node) => { seen.push(node.className); ctx.cards.closeCard(); });
  ctx.cards.openCard('settings');
  ctx.cards.closeCard();
  assert.deepEqual(seen, []);
  ctx.cards.openCard('battle');
  ctx.cards.openCard('settings'); // opening another closes the battle card through its hook
  assert.deepEqual(seen, ['card battle']);
  assert.equal(ctx.cards.kind(), 'settings');
});

test('useFeature: provided words run with the named friend; unknown words and important cards do nothing', () => {
  const ctx = page();
  // The relay's list: id -> entry; a friend's bot is named by its look, else by its kind.
  ctx.friends = { list: new Map([
    ['f1', { id: 'f1', bot: 'zap', look: { name: 'Sam' } }],
    ['f2', { id: 'f2', bot: 'pip', look: { name: 'Samantha' } }],
    ['f3', { id: 'f3', bot: 'juno', look: null }],
  ]) };
  const ran = [];
  const nameOf = (f) => f?.look?.name ?? f?.bot ?? null;
  ctx.provideFeature('visit', (friend, name) => { ran.push([nameOf(friend), name]); });
  ctx.provideFeature('boom', () => { throw new Error('broken'); });
  ctx.useFeature('visit', 'sam');
  ctx.useFeature('visit', 'UNO');
  ctx.useFeature('visit', 'zap');
  ctx.useFeature('visit', 'nobody');
  ctx.useFeature('nothing-here');
  ctx.useFeature('boom');
  assert.deepEqual(ran, [['Sam', 'sam'], ['juno', 'UNO'], ['Sam', 'zap'], [null, 'nobody']]);
  ctx.cards.openCard('ask');
  ctx.useFeature('visit', 'sam');
  assert.equal(ran.length, 4, 'an important card is left alone');
  assert.equal(findFriend([{ name: 'Samantha' }, { name: 'Sam' }], 'SAM').name, 'Sam', 'an exact name wins');

  let opened = 0;
  ctx.cards.closeCard();
  ctx.useFeature('settings');
  ctx.menus.provideCard('settings', () => { opened += 1; ctx.cards.openCard('settings'); });
  ctx.useFeature('settings');
  assert.equal(opened, 1);
  assert.equal(ctx.cards.kind(), 'settings');
});

test('icons are built as svg elements with paths, hidden from assistive technology', () => {
  const ctx = page();
  for (const name of ['plus', 'settings', 'close', 'lockin', 'dance', 'friends']) {
    const s = ctx.svg(name);
    assert.equal(s.getAttribute('viewBox'), '0 0 24 24');
    assert.equal(s.getAttribute('aria-hidden'), 'true');
    assert.equal(s.querySelectorAll('path').length, icons[name].length);
  }
  const s = ctx.svg(['M0 0"/><script>alert(1)</script>']);
  assert.equal(s.querySelectorAll('script').length, 0, 'path data is an attribute, not markup');
});
