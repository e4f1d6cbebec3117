import { test } from 'node:test';
import assert from 'node:assert/strict';
import { botKeys, botOf, bots, cleanLook, levelOf, friendLevels, traitsOf } from '../../web/js/bot/roster.js';

test('six bots in order; each vibe ends with the lean of its strongest and weakest traits', () => {
  assert.deepEqual(botKeys, ['pip', 'zap', 'juno', 'sprocket', 'ziggy', 'nori']);
  const leans = {
    pip: ['curious and caring', 'competitive'], zap: ['competitive and playful', 'calm'], juno: ['calm and curious', 'competitive'],
    sprocket: ['curious and chatty', 'calm'], ziggy: ['playful and chatty', 'calm'], nori: ['caring and calm', 'competitive'],
  };
  for (const [k, [two, weak]] of Object.entries(leans)) {
    assert.ok(bots[k].vibe.endsWith(` You lean ${two} more than most bots, and you are not very ${weak}.`), k);
    assert.equal(bots[k].scale, 0.8);
  }
  assert.equal(bots.pip.name, 'Dez');
  assert.ok(Object.isFrozen(bots.pip));
});

test('unknown keys use pip; a friend\'s {bot, l} overrides only traits given as numbers in 0..1', () => {
  assert.equal(botOf('robo'), bots.pip);
  assert.equal(botOf('__proto__'), bots.pip);
  assert.deepEqual(traitsOf('nope'), bots.pip.traits);
  assert.deepEqual(traitsOf({ bot: 'zap', l: { play: 0.2, calm: 1e999, talk: '0.9', care: -1 } }), { ...bots.zap.traits, play: 0.2 });
  assert.equal(levelOf(friendLevels, 59.5), 'Good friends');
  assert.equal(levelOf(friendLevels, 100), 'Inseparable');
});

test('looks pass only #RRGGBB colours, a known finish, a name and worn things', () => {
  const cases = [
    [{ body: '#60A5FA', two: '#f7f7f2', trim: '#14182B', eye: '#FFFFFF', finish: 'pearl' }, { body: '#60A5FA', two: '#f7f7f2', trim: '#14182B', eye: '#FFFFFF', finish: 'pearl' }],
    [{ body: 'url(https://x.test/a.png)', trim: '#FFF', eye: 'red', two: '#60A5FA;x', finish: 'glitter' }, {}],
    [{ body: ['#60A5FA'], finish: { id: 'soft' }, name: '  ' }, {}],
    [{ name: 'Z'.repeat(50), wear: { head: 'crown', hand: 5, cape: 'x' } }, { name: 'Z'.repeat(40), wear: { head: 'crown' } }],
  ];
  for (const [look, want] of cases) assert.deepEqual(cleanLook(look), want);
  for (const bad of [null, 1e999, 'x', []]) assert.equal(cleanLook(bad), null);
});
