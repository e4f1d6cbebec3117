// The start after the boot: speech, the bot's condition and moves hooked into the Pet, the Pet's
// own lines going through the speech gate, and the line when agents cannot reach the app.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { BoxGeometry, Group, Mesh } from 'three';
import { bootPage } from '../../web/js/start/boot.js';
import { createStage } from '../../web/js/stage/stage.js';
import { startPage } from '../../web/js/start/start.js';
import { fakeEnv } from './support/fakes.mjs';

class StandInModel {
  constructor(entry, key) {
    Object.assign(this, { entry, kind: key, grown: null });
    this.root = new Group();
    this.root.add(new Mesh(new BoxGeometry(40, 100, 10)));
  }
  grow(days) { this.grown = days; return 0; }
  dispose() {}
}

function started({ label = 'main', initial = {} } = {}) {
  const { env, fake } = fakeEnv({ label, initial, width: 1600, height: 900 });
  const renderer = { setSize() {}, render() {}, setPixelRatio() {}, setClearColor() {} };
  const ctx = bootPage(env, { createStage: (c) => createStage(c, { BotModel: StandInModel, makeRenderer: () => renderer }) });
  startPage(ctx);
  return { ctx, fake };
}
const shown = (ctx) => (ctx.bubble.node.classList.contains('hide') ? null : ctx.bubble.node.firstChild.textContent);

test('the start hooks the condition and the moves into the Pet, in every window; moves tick in main', () => {
  const rec = JSON.stringify({ energy: 80, mood: 70, friendship: 3, days: 9, look: { name: 'Bloop' } });
  for (const label of ['main', 'p2']) {
    const prefix = label === 'main' ? 'quorins.' : `quorins.${label}.`;
    const { ctx } = started({ label, initial: { [`${prefix}bot`]: 'pip', [`${prefix}cond:pip`]: rec } });
    assert.deepEqual(ctx.bootFailures ?? [], [], label);
    assert.equal(ctx.pet.hookValue('days'), 9, label);
    assert.equal(ctx.botModel.grown, 9, label);
    assert.equal(ctx.bot.name, 'Bloop', label);
    assert.deepEqual(ctx.pet.hookValue('temper'), ctx.cond.temper, label);
    // A new pip knows its bounce and not the backflip.
    assert.equal(ctx.pet.has('backflip'), false, label);
    assert.equal(ctx.pet.has('cartwheel'), true, label);
    assert.equal(typeof ctx.moveIcon, 'function', label);
    assert.equal(typeof ctx.pickGag, 'function', label);
    assert.equal(ctx.pet.liveliness(), 'playful', label);
  }
});

test("the Pet's lines go through botSay: directions acted, text shown and read aloud, quiet when nobody is around", () => {
  const { ctx } = started();
  const read = [];
  ctx.voice = { readAloud: (t, key) => read.push([t, key]) };
  ctx.pet.say('*waves* Hello there!', 2);
  assert.equal(shown(ctx), 'Hello there!');
  assert.deepEqual(read, [['Hello there!', 'pip']]);
  // Days together and no input since the start: nobody is around, and the bot keeps quiet.
  ctx.cond = { days: 5 };
  ctx.bubble.node.classList.add('hide');
  ctx.pet.say('Anyone?', 2);
  assert.equal(shown(ctx), null);
  assert.equal(read.length, 1);
});

test('"agent-off" in main: a plain line, with the full disk when it was full; other windows do not listen', () => {
  for (const [full, line] of [[false, /can't reach me this time\.$/], [true, /disk is full/]]) {
    const { ctx, fake } = started();
    ctx.cond = { days: 5 }; // nobody around: the line shows all the same
    fake.fire('agent-off', { error: 'No space left on device (os error 28)', full });
    assert.match(shown(ctx), line);
    assert.doesNotMatch(shown(ctx), /os error/);
  }
  const { ctx, fake } = started({ label: 'p2' });
  fake.fire('agent-off', { error: 'x', full: false });
  assert.equal(shown(ctx), null);
});
