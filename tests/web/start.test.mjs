// The start after the boot: speech, the bot's condition and moves hooked into the Pet, the Pet's
// own lines going through the speech gate, and the line when agents cannot reach the app.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { started } from './support/started.mjs';
import { START_STEPS } from '../../web/js/start/start.js';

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

test('before the agent channel: the relay, own devices, codes and the prompt\'s providers in main; a person\'s window has no relay', () => {
  const beforeAgents = START_STEPS.slice(0, START_STEPS.findIndex((s) => s.n === 25));
  const { ctx } = started({ steps: beforeAgents });
  assert.deepEqual(ctx.bootFailures ?? [], []);
  assert.equal(ctx.agents, undefined);
  for (const name of ['connect', 'self', 'send', 'take', 'keyFor', 'learnPairKey', 'expectPairKey']) assert.equal(typeof ctx.friends[name], 'function', name);
  assert.ok(ctx.friends.list instanceof Map);
  assert.equal(typeof ctx.lock.ask, 'function', 'the lock asks through the devices');
  assert.equal(typeof ctx.devices.onSelfValue, 'function');
  for (const name of ['whereAreYou', 'callBack', 'forwardToAway', 'friendLight', 'handleLink']) assert.equal(typeof ctx[name], 'function', name);
  assert.equal(typeof ctx.bonds.about, 'function');
  // The brain hears of friends once the relay lists them, with what the bonds say.
  ctx.friends.ready = true;
  ctx.friends.list.set('f1', { id: 'f1', bot: 'zap', look: { name: 'Sparky' }, online: true });
  ctx.bonds.meet('f1', 'zap');
  assert.match(ctx.promptContext.build('hi', '').me, /My bot friends: Sparky \(/);
  // A switch of bots hands the relay the new bot's look (the client keeps it; nothing assigns to it).
  ctx.switchBot('zap');
  assert.equal(ctx.friends.look, ctx.cond.look);

  const p2 = started({ label: 'p2', steps: beforeAgents }).ctx;
  assert.deepEqual(p2.bootFailures ?? [], []);
  assert.deepEqual(['friends', 'lock', 'devices', 'whereAreYou', 'callBack', 'forwardToAway'].map((k) => p2[k]), [null, null, null, null, null, null]);
  assert.equal(typeof p2.handleLink, 'function');
});

test('links: a fired "link" and the one the app started with open "Add a friend?" on the card frame; "opened-again" answers', async () => {
  const { ctx, fake } = started({ standIn: false });
  fake.fire('link', 'quorins://friend/AB12CD');
  await new Promise((r) => setImmediate(r));
  assert.equal(ctx.cards.kind(), 'approve');
  assert.equal(ctx.cards.node.querySelector('h3').textContent, 'Add a friend?');

  const kept = started({ standIn: false, answers: { link_pending: 'quorins://friend/ZZ99YY' } });
  kept.fake.clock.advance(2499);
  await new Promise((r) => setImmediate(r));
  assert.notEqual(kept.ctx.cards.kind(), 'approve');
  kept.fake.clock.advance(1);
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
  assert.equal(kept.ctx.cards.node?.querySelector('h3')?.textContent, 'Add a friend?');
  assert.equal(started({ label: 'p2' }).fake.invoke.named('link_pending').length, 0);

  fake.fire('opened-again');
  assert.equal(shown(ctx), "I'm already here!");
});

test("friends' messages from the start: a pop-out's friend line reaches the store; the ring's Friends and ctx.openFriends open the Friends card", async () => {
  const { ctx } = started();
  assert.deepEqual(ctx.bootFailures ?? [], []);
  ctx.friends.list.set('f1', { id: 'f1', bot: 'zap', look: { name: 'Sparky' }, online: true });
  const sent = [];
  const send = ctx.messages.send;
  ctx.messages.send = (...a) => { sent.push(a); return send.apply(ctx.messages, a); };
  await ctx.popOutChat('friends', 'f1');
  const label = ctx.popOutOf('friends');
  const col = ctx.popOuts.get(label).cols[0];
  ctx.onPopAct(JSON.stringify({ label, op: 'send', col: col.id, text: 'hi there' }));
  assert.deepEqual(sent, [['f1', 'hi there', null, null]]);

  const friends = ctx.menus.main().find((item) => item.key === 'friends');
  assert.ok(friends, 'the ring has Friends');
  friends.run();
  assert.ok(ctx.cards.node?.classList.contains('friends'), 'the ring opened the Friends card');
  ctx.cards.closeCard();
  ctx.openFriends();
  assert.ok(ctx.cards.node?.classList.contains('friends'), 'ctx.openFriends opened it');
});
