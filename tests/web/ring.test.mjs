import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { createCards, listenKeys } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createRing, petalRadius, ringLayout } from '../../web/js/ui/ring.js';

const W = 1600;
const H = 900;

function page() {
  const ctx = makeCtx({ width: W, height: H });
  ctx.viewWidth = W;
  ctx.viewHeight = H;
  createCards(ctx);
  createMenus(ctx);
  createRing(ctx);
  listenKeys(ctx);
  // linkedom does not move the focus: a focused element is remembered on the document.
  let focused = null;
  ctx.fake.window.HTMLElement.prototype.focus = function focus() { focused = this; };
  Object.defineProperty(ctx.doc, 'activeElement', { get: () => (focused?.isConnected ? focused : ctx.doc.body), configurable: true });
  return ctx;
}

function key(ctx, k) {
  const e = new ctx.fake.window.Event('keydown', { bubbles: true, cancelable: true });
  e.key = k;
  (ctx.doc.activeElement ?? ctx.doc).dispatchEvent(e);
  return e;
}

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 0.05, `${what}: ${a} vs ${b}`);

test('geometry: radius by count, centre clamped, downwards near the top, petals kept 64 px inside', () => {
  near(petalRadius(4), 96, '4 petals');
  near(petalRadius(9), 195.8, '9 petals');
  near(petalRadius(1), 96, '1 petal');
  // neighbours stand at least 68 px apart for every count
  for (let n = 2; n <= 12; n++) {
    const { petals } = ringLayout({ x: 800, y: 600, n, width: 3000, height: H });
    for (let i = 1; i < n; i++) {
      const d = Math.hypot(petals[i].left - petals[i - 1].left, petals[i].top - petals[i - 1].top);
      assert.ok(d >= 68 - 1e-9, `n=${n}: ${d}`);
    }
  }
  const cases = [
    // x, y -> cx, cy, down
    [800, 600, 800, 600, false],
    [20, 600, 180, 600, false],
    [1590, 600, 1420, 600, false],
    [800, 229, 800, 229, true],
    [800, 230, 800, 230, false],
    [800, 10, 800, 60, true],
    [800, 899, 800, 870, false],
  ];
  for (const [x, y, cx, cy, down] of cases) {
    const l = ringLayout({ x, y, n: 4, width: W, height: H });
    assert.deepEqual([l.cx, l.cy, l.down], [cx, cy, down], `${x},${y}`);
    for (const p of l.petals) {
      if (down) assert.ok(p.top > cy, 'below the centre');
      else assert.ok(p.top < cy, 'above the centre');
    }
  }
  // four petals spread over the upper half circle, symmetric about the centre
  const l = ringLayout({ x: 800, y: 600, n: 4, width: W, height: H });
  near(l.petals[0].left + l.petals[3].left, 1600, 'symmetric');
  near(l.petals[0].top, 600 - 96 * Math.sin(Math.PI / 8), 'first petal height');
  // a narrow view: petals stay 64 px inside
  const narrow = ringLayout({ x: 100, y: 600, n: 9, width: 300, height: H });
  for (const p of narrow.petals) assert.ok(p.left >= 64 && p.left <= 236, String(p.left));
  // hub at the bot: its middle, 0.68 down, not above the centre
  const hub = ringLayout({ x: 800, y: 600, n: 4, width: W, height: H, rect: { x: 700, y: 500, w: 100, h: 200 } }).hub;
  assert.deepEqual(hub, { left: 750, top: 636 });
  const gear = ringLayout({ x: 800, y: 600, n: 4, width: W, height: H, rect: { x: 1560, y: 500, w: 40, h: 100 } }).gear;
  assert.deepEqual(gear, { left: 1576, top: 600 });
});

test('menus: unprovided slots are hidden, empty sub-menus too; provided ones keep their order', () => {
  const ctx = page();
  ctx.bot = { name: 'Dez' };
  const labels = (items) => items.map((i) => (typeof i.label === 'function' ? i.label() : i.label));
  assert.deepEqual(labels(ctx.menus.main()), ['Dez']);
  const bot = ctx.menus.main()[0];
  assert.deepEqual(labels(bot.items), ['Dance', 'Lock in', 'Hush']);
  ctx.menus.provideCard('settings', () => ctx.cards.openCard('settings'));
  ctx.menus.provideMenuItem('mood', { run() {} });
  ctx.menus.provideMenuItem('chat', { run() {} });
  ctx.menus.provideMenuItem('friends', { run() {} });
  ctx.menus.provideMenuItem('ball', { run() {}, shown: () => false });
  ctx.menus.provideMenuItem('four', { run() {} });
  assert.deepEqual(labels(ctx.menus.main()), ['Chat', 'Play', 'Dez', 'Friends']);
  assert.deepEqual(labels(ctx.menus.main()[2].items), ['Mood', 'Dance', 'Lock in', 'Hush', 'Settings']);
  assert.throws(() => ctx.menus.provideMenuItem('nonsense', { run() {} }));

  // Hush, then Perk up back to the level before
  ctx.store.set('lively', 'cheeky');
  const hush = () => ctx.menus.main()[2].items.find((i) => i.key === 'hush');
  hush().run();
  assert.equal(ctx.store.get('lively'), 'quiet');
  assert.equal(hush().label(), 'Perk up');
  hush().run();
  assert.equal(ctx.store.get('lively'), 'cheeky');
  assert.equal(hush().label(), 'Hush');
});

test('petals: a sub-menu opens and goes back; a run item closes the ring and runs; "keep" keeps it', () => {
  const ctx = page();
  const ran = [];
  ctx.ring.openMenu(800, 600, [
    { label: 'One', icon: 'chat', run: () => ran.push('one') },
    { label: 'Two', icon: 'bot', items: [{ label: 'A', run: () => ran.push('a'), keep: true }, { label: 'B', dot: 'red', run: () => ran.push('b') }] },
  ]);
  const ring = ctx.ring.node;
  assert.equal(ctx.ui.querySelectorAll('.ring.menu').length, 1);
  const petals = ring.querySelectorAll('.petal');
  assert.equal(petals.length, 2);
  assert.equal(petals[0].style.animationDelay, '', 'the first shows at once');
  assert.equal(petals[1].style.animationDelay, '30ms');
  assert.equal(petals[1].getAttribute('aria-keyshortcuts'), '2');
  const hub = ring.querySelector('.hub');
  assert.equal(hub.getAttribute('aria-label'), 'Close');

  petals[1].click();
  assert.ok(ring.classList.contains('split'));
  assert.equal(hub.getAttribute('aria-label'), 'Back');
  let items = ring.querySelectorAll('.petal.item');
  assert.equal(items.length, 2);
  assert.equal(items[1].style.animationDelay, '25ms');
  items[0].click();
  assert.deepEqual(ran, ['a']);
  assert.ok(ctx.ring.isOpen(), 'a keep item leaves the ring open');
  hub.click();
  assert.equal(ring.classList.contains('split'), false);
  assert.equal(ring.querySelectorAll('.petal.item').length, 0);
  assert.equal(hub.getAttribute('aria-label'), 'Close');
  petals[1].click();
  petals[1].click();
  assert.equal(ring.classList.contains('split'), false, 'the open petal goes back');
  petals[0].click();
  assert.deepEqual(ran, ['a', 'one']);
  assert.equal(ctx.ring.isOpen(), false);
  assert.equal(ring.parentNode, null);
  items = null;
});

test('keys: digits tap and focus the first sub-item, arrows wrap, Escape backs out then closes', () => {
  const ctx = page();
  const ran = [];
  ctx.ring.openMenu(800, 600, [
    { label: 'One', run: () => ran.push('one') },
    { label: 'Two', items: [{ label: 'A', run: () => ran.push('a') }, { label: 'B', run: () => ran.push('b') }, { label: 'C', run: () => ran.push('c') }] },
    { label: 'Three', run: () => ran.push('three') },
  ]);
  const ring = ctx.ring.node;
  const petals = ring.querySelectorAll('.petal');
  key(ctx, '2');
  assert.ok(ring.classList.contains('split'));
  const items = ring.querySelectorAll('.petal.item');
  assert.equal(ctx.doc.activeElement, items[0]);
  key(ctx, 'ArrowLeft');
  assert.equal(ctx.doc.activeElement, items[2], 'left from the first wraps to the last');
  key(ctx, 'ArrowDown');
  assert.equal(ctx.doc.activeElement, items[0]);
  key(ctx, 'ArrowRight');
  assert.equal(ctx.doc.activeElement, items[1]);
  const other = key(ctx, 'x');
  assert.equal(other.defaultPrevented, false, 'other keys pass');
  key(ctx, 'Escape');
  assert.equal(ring.classList.contains('split'), false);
  assert.equal(ctx.doc.activeElement, petals[1], 'back on the sub-menu\'s petal');
  assert.ok(ctx.ring.isOpen());
  key(ctx, '9');
  assert.ok(ctx.ring.isOpen(), 'no ninth item');
  key(ctx, 'Escape');
  assert.equal(ctx.ring.isOpen(), false);
  assert.deepEqual(ran, []);

  ctx.ring.openMenu(800, 600, [{ label: 'One', run: () => ran.push('one') }]);
  key(ctx, '1');
  assert.deepEqual(ran, ['one']);
  assert.equal(ctx.ring.isOpen(), false);
});

test('a confirming item asks first ("sure" for 3 s); a tap in time runs it, after 3 s it asks again', () => {
  const ctx = page();
  const ran = [];
  ctx.ring.openMenu(800, 600, [{ label: 'Menu', items: [{ label: 'Quit', confirm: 'Sure?', run: () => ran.push('quit') }] }]);
  ctx.ring.node.querySelector('.petal').click();
  const quit = () => ctx.ring.node.querySelector('.petal.item');
  quit().click();
  assert.ok(quit().classList.contains('sure'));
  assert.equal(quit().querySelector('span').textContent, 'Sure?');
  assert.deepEqual(ran, []);
  ctx.fake.clock.advance(3000);
  assert.equal(quit().classList.contains('sure'), false);
  assert.equal(quit().querySelector('span').textContent, 'Quit');
  quit().click();
  assert.deepEqual(ran, [], 'asks again after 3 s');
  ctx.fake.clock.advance(2999);
  quit().click();
  assert.deepEqual(ran, ['quit']);
  assert.equal(ctx.ring.isOpen(), false);
});

test('the main menu: gear only with a settings card, the bot\'s name on its sub-menu; closing remembers the middle', () => {
  const ctx = page();
  ctx.bot = { name: 'Dez' };
  ctx.botRect = { x: 760, y: 560, w: 80, h: 120 };
  ctx.pet = { mode: 'idle', shooT: 0, acts: [], do(a) { this.acts.push(a); } };
  ctx.ring.open(800, 620);
  assert.equal(ctx.ring.node.querySelector('.gear'), null);
  const petal = ctx.ring.node.querySelector('.petal');
  assert.equal(petal.querySelector('span').textContent, 'Dez');
  assert.ok(petal.querySelector('svg'));
  ctx.ring.close();
  assert.equal(ctx.cards.lastCardSpot.x, 800);

  let opened = 0;
  ctx.menus.provideCard('settings', () => { opened += 1; });
  ctx.pet.mode = 'hang';
  ctx.ring.open(800, 620);
  const gear = ctx.ring.node.querySelector('.gear');
  assert.equal(gear.getAttribute('aria-label'), 'Settings');
  assert.equal(gear.style.left, `${800 + 54}px`);
  gear.click();
  assert.equal(opened, 1);
  assert.equal(ctx.ring.isOpen(), false);

  ctx.ring.open(800, 620);
  key(ctx, '1');
  key(ctx, '1'); // Dance
  assert.deepEqual(ctx.pet.acts, ['unhang', 'dance'], 'down from the charger first');
});
