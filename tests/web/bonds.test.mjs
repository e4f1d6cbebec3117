import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { Bonds, friendTalk } from '../../web/js/bot/bonds.js';

const HOUR = 3600e3;

function setup(initial = {}, seed = 1) {
  const ctx = makeCtx({ initial, seed });
  return { ctx, bonds: new Bonds(ctx), advance: (ms) => ctx.fake.clock.advance(ms) };
}

test('a second "visit" with the same friend within 12 hours counts the visit but adds no xp', () => {
  const { bonds, advance } = setup();
  bonds.did('f1', 'visit', 'zap');
  assert.deepEqual([bonds.get('f1').xp, bonds.get('f1').visits], [3, 1]); // met 1 + visit 2
  advance(11 * HOUR);
  bonds.did('f1', 'visit');
  assert.deepEqual([bonds.get('f1').xp, bonds.get('f1').visits], [3, 2]);
  advance(12 * HOUR); // the window runs from the last recorded visit
  bonds.did('f1', 'visit');
  assert.equal(bonds.get('f1').xp, 5);
  assert.equal(bonds.get('f1').bot, 'zap');
});

test('levels rise with xp and did() names the new level once', () => {
  const { bonds, advance } = setup();
  assert.equal(bonds.level('nobody'), 'new friends');
  const rises = [];
  for (const w of ['visit', 'selfie', 'tag', 'battle', 'four', 'celebrate', 'gift', 'dance', 'juggle']) {
    const r = bonds.did('f1', w, 'pip');
    if (r) rises.push(r);
    advance(HOUR);
  }
  assert.deepEqual(rises, ['pals', 'good friends']);
  const b = bonds.get('f1');
  assert.equal(b.xp, 1 + 2 + 2 + 2 + 2 + 2 + 2 + 1 + 1 + 1);
  assert.equal(b.did.length, 8);
  assert.equal(b.did[0].what, 'juggle');
  assert.equal(new Set(b.did.map((d) => d.what)).size, 8);
});

test('fresh, lastDid, about, askDue and asked', () => {
  const { bonds, advance } = setup();
  assert.equal(bonds.about('f1'), undefined);
  bonds.meet('f1', 'juno');
  assert.equal(bonds.meet('f1', 'zap').bot, 'juno');
  assert.equal(bonds.fresh('f1'), true);
  assert.equal(bonds.about('f1'), ' (new friends)');
  bonds.did('f1', 'dance');
  bonds.did('f1', 'visit');
  assert.equal(bonds.lastDid('f1'), 'we danced');
  assert.equal(bonds.about('f1'), ' (pals; last time we danced)');
  assert.equal(bonds.fresh('f1'), false);
  assert.equal(bonds.askDue('f1'), true);
  bonds.asked('f1');
  advance(18 * HOUR);
  assert.equal(bonds.askDue('f1'), false);
  advance(1000);
  assert.equal(bonds.askDue('f1'), true);
  bonds.know('f2', 'nori');
  assert.deepEqual([bonds.get('f2').xp, bonds.get('f2').visits], [1, 1]);
  bonds.meet('f3', 'pip');
  advance(7 * 24 * HOUR);
  assert.equal(bonds.fresh('f3'), false);
});

test('stored bonds of the wrong shape load as empty; bad records and entries are dropped', () => {
  for (const text of ['[]', '1e999', '"x"', '{']) {
    assert.deepEqual(setup({ 'quorins.bonds': text }).bonds.all, {}, text);
  }
  const { bonds, ctx } = setup({
    'quorins.bonds': JSON.stringify({
      a: 5,
      b: { bot: 'zap', xp: '7', did: {}, since: 1 },
      c: { bot: 'nori', xp: 14, did: [{ what: 'tag', at: 1 }, { what: 'tag', at: 2 }, 'x', { what: 'gift' }] },
    }).replace('"xp":14', '"xp":1e999'),
  });
  assert.deepEqual(Object.keys(bonds.all), ['b', 'c']);
  assert.equal(bonds.get('b').xp, 0);
  assert.deepEqual(bonds.get('b').did, []);
  assert.equal(bonds.get('c').xp, 0);
  assert.deepEqual(bonds.get('c').did, [{ what: 'tag', at: 1 }]);
  assert.equal(bonds.get('__proto__'), null);
  assert.equal(bonds.did('__proto__', 'visit'), undefined);
  assert.equal(Object.getPrototypeOf(bonds.all), Object.prototype);
  assert.equal(ctx.fake.storage.getItem('quorins.bonds').includes('__proto__'), false);
});

test('small talk draws on the bond and both bots\' traits', () => {
  const { bonds } = setup();
  assert.deepEqual(friendTalk(bonds, 'f1', { bot: 'nori', l: { care: 0.1, calm: 0.1 } }, 'juno', 'Nori', 'Juno'), ['Hi friend!', 'Hi!']);
  const seen = new Set();
  for (let i = 0; i < 60; i++) seen.add(friendTalk(bonds, 'f1', 'zap', 'zap', 'Zap', 'Bolt')[1]);
  assert.deepEqual([...seen].sort(), ["Let's dance!", 'Something fast!', "You're on!"].sort());
  for (let i = 0; i < 20; i++) bonds.did('f1', ['visit', 'selfie', 'tag', 'battle', 'four', 'celebrate'][i % 6]);
  bonds.all.f1.xp = 40;
  const lines = new Set();
  for (let i = 0; i < 80; i++) lines.add(friendTalk(bonds, 'f1', 'nori', 'nori', 'Nori', 'Mo')[0]);
  assert.ok(lines.has("You're my best friend, Mo."));
  assert.ok(lines.has('Remember when we took a selfie?'));
});
