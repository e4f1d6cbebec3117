// The start after the boot: speech, the bot's condition and moves hooked into the Pet, the Pet's
// own lines going through the speech gate, and the line when agents cannot reach the app.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { started } from './support/started.mjs';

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

test('the room starts in main and p2; the members the page reads answer, with its slot, card, word and settings block', () => {
  for (const label of ['main', 'p2']) {
    const { ctx, fake } = started({ label, standIn: false });
    assert.deepEqual(ctx.bootFailures ?? [], [], label);
    const room = ctx.room;
    fake.clock.advance(2000); // drawn 1.5 s after its start
    assert.ok(Array.isArray(room.frontRects()) && Array.isArray(room.backRects()), label);
    room.setCovers([]);
    assert.ok(Array.isArray(ctx.botSights()), label);
    assert.equal(room.shown(), true, label);
    room.toggle();
    assert.deepEqual([room.shown(), ctx.store.get('roomOff')], [false, 'yes'], label);
    room.toggle();
    assert.equal(typeof room.boxReady, 'boolean', label);
    assert.ok(Array.isArray(room.about()), label);
    room.gamesChanged();
    assert.equal(room.toolTalk('the weather is nice'), false, label);
    assert.equal(room.toolTalk('bring out the desk lamp'), true, label);
    assert.equal(ctx.room.rec().it['o:desklamp']?.bx?.in, 0, label);

    assert.ok(ctx.menus.main().some((i) => i.key === 'room'), label);
    ctx.useFeature('room');
    assert.equal(ctx.cards.kind(), 'room-place', label);
    room.open('back');
    assert.equal(ctx.cards.kind(), 'room-menu', label);
    assert.ok(ctx.cards.node.textContent.includes('All normal size'), label);
  }
});
