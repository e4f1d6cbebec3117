import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseHTML } from 'linkedom';
import { makeCtx } from './support/fakes.mjs';
import { BotModel } from '../../web/js/bot/model.js';
import { bots } from '../../web/js/bot/roster.js';
import {
  extraWear, finishOpen, openWords, thingCatalogue, thingIcon, thingOpen, thingSlot, wornList,
} from '../../web/js/bot/wear.js';

const model = (key = 'pip') => new BotModel(bots[key], key, { ctx: makeCtx() });
const held = (m, slot) => m.slots[slot].children.map((c) => c.name);

test('what is worn: wrong slots and unknown ids are dropped; the person beats the weather, which beats the season', () => {
  assert.deepEqual(wornList({ head: 'mug' }), []);
  assert.deepEqual(wornList({ hand: 'nothing', tail: 'mug', face: 42 }), []);
  assert.deepEqual(wornList({ head: 'beanie' }, 'party', { head: 'snowBeanie', neck: 'snowScarf' }),
    [['head', 'beanie'], ['neck', 'snowScarf']]);
  assert.deepEqual(wornList({}, 'party', { head: 'snowBeanie' }), [['head', 'snowBeanie']]);
  assert.deepEqual(wornList({}, 'scarf', null), [['neck', 'seasonScarf']]);
  assert.deepEqual(wornList({}, 'party', null), [['head', 'party']]);
  assert.deepEqual(wornList(['mug'], 7, 'x'), []);
  assert.equal(thingSlot('sunShades'), 'face');
  assert.equal(thingSlot('toString'), null);
});

test('dress: wrong slot ignored, reordered set rebuilds nothing, a change frees the old things', () => {
  const m = model();
  assert.equal(m.dress({ head: 'mug' }), false); // nothing worn, nothing to change
  assert.deepEqual(held(m, 'head'), []);
  assert.equal(m.dress({ hand: 'mug', head: 'beanie' }), true);
  const mug = m.slots.hand.children[0];
  assert.deepEqual([held(m, 'hand'), held(m, 'head')], [['worn-mug'], ['worn-beanie']]);
  assert.equal(m.dress({ head: 'beanie', hand: 'mug' }), false);
  assert.equal(m.slots.hand.children[0], mug);
  let freed = 0;
  mug.traverse((o) => o.geometry?.addEventListener('dispose', () => { freed += 1; }));
  assert.equal(m.dress({ head: 'beanie' }, 'party', { head: 'snowBeanie', neck: 'snowScarf' }), true);
  assert.ok(freed > 0);
  assert.deepEqual([held(m, 'hand'), held(m, 'head'), held(m, 'neck')], [[], ['worn-beanie'], ['worn-snowScarf']]);
  m.dispose();
});

test('every wearable builds on every bot and its animation runs; unknown ids build nothing', () => {
  const ids = [...Object.keys(thingCatalogue), ...Object.keys(extraWear)];
  for (const key of ['pip', 'juno', 'nori']) {
    const m = model(key);
    for (const id of ids) {
      m.dress({ [thingSlot(id)]: id });
      assert.deepEqual(held(m, thingSlot(id)), [`worn-${id}`], `${key} ${id}`);
      m.tick(1.3);
    }
    m.dress({ hand: 'balloon' });
    const ball = m.slots.hand.children[0].children[0].children[0];
    m.tick(0.2);
    const x = ball.position.x;
    m.tick(1.4);
    assert.notEqual(ball.position.x, x);
    m.dress({});
    for (const s of Object.values(m.slots)) assert.equal(s.children.length, 0);
    m.dispose();
  }
});

test('hats: nori shows only the cat ear away from the hat; juno wears it centred and upright', () => {
  const nori = model('nori');
  assert.equal(nori.catEars.length, 2);
  nori.dress({ head: 'crown' });
  const hat = nori.slots.head.children[0];
  assert.ok(hat.position.x > 0 && hat.rotation.z < 0);
  assert.deepEqual(nori.catEars.map((e) => e.visible), [true, false]);
  nori.dress({ head: 'flower' }); // a clip, not a hat
  assert.deepEqual(nori.catEars.map((e) => e.visible), [true, true]);
  nori.dispose();
  const juno = model('juno');
  juno.dress({}, null, { head: 'rainHat' });
  const rain = juno.slots.head.children[0];
  assert.deepEqual([rain.position.x, rain.rotation.z], [0, 0]);
  juno.dispose();
});

test('opening days: tier 3 at 100 days, "pearl" at 365; their words', () => {
  assert.deepEqual([thingOpen('lantern', 99), thingOpen('lantern', 100), thingOpen('mug', 0), thingOpen('crown', 364)],
    [false, true, true, false]);
  assert.deepEqual([finishOpen('pearl', 364), finishOpen('pearl', 365), finishOpen('soft', 0), finishOpen('gold', 999)],
    [false, true, true, false]);
  assert.deepEqual([365, 100, 30, 7, 6].map(openWords), ['At 1 year', 'At 100 days', 'At 1 month', 'At 1 week', '']);
});

test('icons: catalogue values only, a size in px, nothing for an unknown id', () => {
  const { document } = parseHTML('<div id="x"></div>');
  const box = document.getElementById('x');
  box.innerHTML = thingIcon('lantern', 40);
  const span = box.firstElementChild;
  assert.equal(span.className, 'thing-art tier-3');
  assert.equal(span.getAttribute('role'), 'img');
  assert.equal(span.getAttribute('aria-label'), 'Lantern');
  assert.match(span.getAttribute('style'), /^--a:#FFE27A;--b:#2A3150;width:40px;height:40px$/);
  assert.equal(span.querySelector('svg').getAttribute('viewBox'), '0 0 48 48');
  assert.equal(thingIcon('<img src=x>'), '');
  assert.equal(thingIcon('witch'), '');
  assert.match(thingIcon('mug', '"><b>'), /width:56px/);
  for (const id of Object.keys(thingCatalogue)) {
    box.innerHTML = thingIcon(id);
    assert.ok(box.querySelector('svg').children.length > 0, id);
    assert.equal(box.querySelectorAll('script,[onload],[onerror]').length, 0);
  }
});
