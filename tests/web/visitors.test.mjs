// Friends' visits on a page: knocks and the knock card, celebration visits of new friends, meet
// codes from links and websites' bots, the relay news (answers, acts, cards, gifts, leaving), and
// a knock between two pages on the fake relay. The visit play is a small stand-in here (it has its
// own tests); the visitor's body is a stand-in pet (node has no WebGL).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { withRelay, pair, until } from './support/friendPages.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { Bonds } from '../../web/js/bot/bonds.js';
import { encodeGiftLook } from '../../web/js/objects/recipe.js';
import { createPhotoGifts } from '../../web/js/friends/gifts.js';
import { createVisitors } from '../../web/js/friends/visitors.js';
import { giftedLine, arrival, actOf, cleanWear, VISIT, VISIT_LINES } from '../../web/js/friends/visit-rules.js';

const settle = async (n = 10) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };

function fakePet(x = 0) {
  return {
    x, target: null, speed: 90, onArrive: null, roam: false, mode: 'idle', act: null, hidden: false, queue: [],
    booped: 0,
    queueAll(a) { this.queue.push(...a); },
    walkTo(t) { this.target = t; },
    boop() { this.booped += 1; },
    events: { particle() {} },
  };
}

function fakeFriends(list = []) {
  const takers = new Map();
  return {
    ready: true, sent: [], acts: [], takers,
    list: new Map(list.map((e) => [e.id, e])),
    muted: new Set(),
    take(kind, fn) { takers.set(kind, fn); },
    send(m) { if (!this.ready) return false; this.sent.push(m); return true; },
    act(id, actions, text) { this.acts.push({ id, actions, text }); return true; },
    raise(m) { return this.takers.get(m.t)?.(m); },
  };
}

const ana = { id: 'f-ana', bot: 'pip', look: { name: 'Ana' }, online: true, pub: '' };
const bo = { id: 'f-bo', bot: 'zap', look: { name: 'Bo' }, online: true, pub: '' };

/** A main page with the card frame, bonds, a stand-in visit play and the visitors. */
function visitPage({ friends = [ana, bo], answers = {}, seed } = {}) {
  const ctx = makeCtx({ answers, seed });
  createCards(ctx);
  ctx.said = [];
  ctx.botSay = (line, secs) => { ctx.said.push(line); };
  ctx.asked = [];
  ctx.botAsk = (line, choices) => { ctx.asked.push({ line, choices }); return new Promise((r) => { ctx.answerAsk = r; }); };
  ctx.bot = { name: 'Dez' };
  ctx.viewWidth = 1600;
  ctx.pet = fakePet(1200);
  ctx.bonds = new Bonds(ctx);
  ctx.friends = fakeFriends(friends);
  ctx.supportAddress = 'help@example.org';
  ctx.moveLabels = {};
  ctx.moves = {
    visit: null, did: [],
    startVisit(f) { this.visit = { id: f.id }; },
    endVisit() { this.visit = null; },
    friendDid(m) { this.did.push(m); },
    tellsFriend: (m) => m === 'backflip',
    myCard: () => ({ m: ['dance:bounce', 'backflip'] }),
  };
  ctx.bubbles = [];
  ctx.makeBubble = () => ({ node: { remove() {} }, t: 0, lines: [] });
  ctx.setBubble = (b, text) => { b.lines.push(text); };
  ctx.play = { started: [], went: [], left: [], home: 0, together: [] };
  ctx.visitPlay = {
    start: (v) => ctx.play.started.push(v.id),
    goVisit: (id) => { ctx.play.went.push(id); ctx.visiting = { id }; },
    leaveVisitor: (text) => { ctx.play.left.push(text); ctx.visit.remove(); },
    comeHome: () => { ctx.play.home += 1; ctx.visiting = null; },
    leaveTogether: (sendLeave, text) => {
      ctx.play.together.push(sendLeave);
      if (text) ctx.play.left.push(text);
      ctx.visit.remove();
      ctx.visiting = null;
    },
  };
  ctx.visiting = null;
  createVisitors(ctx, { makeBody: (v, x) => ({ model: null, pet: fakePet(x), drop() { v.dropped = true; } }) });
  ctx.visit.take();
  return ctx;
}

const knockCard = (ctx) => ctx.ui.querySelector('.card.knock');
const button = (ctx, label) => [...knockCard(ctx).querySelectorAll('button')].find((b) => b.textContent === label);
const answers = (ctx) => ctx.friends.sent.filter((m) => m.t === 'answer');

test('two knocks in a row: the first is let in, the second is answered no at once while the visitor is here', async () => {
  const ctx = visitPage();
  ctx.friends.raise({ t: 'knock', from: ana });
  assert.match(knockCard(ctx).textContent, /Ana wants to visit!/);
  assert.ok(ctx.said.includes(VISIT_LINES.knock));
  button(ctx, 'Let in').click();
  await settle();
  assert.deepEqual(answers(ctx), [{ t: 'answer', to: 'f-ana', yes: true }]);
  assert.equal(ctx.visitor.id, 'f-ana');

  ctx.friends.raise({ t: 'knock', from: bo });
  await settle();
  assert.equal(knockCard(ctx), null);
  assert.deepEqual(answers(ctx)[1], { t: 'answer', to: 'f-bo', yes: false });
  assert.equal(ctx.visitor.id, 'f-ana');
});

test('a knock nobody answers counts as no after 28 s; "Block" answers no and opens the report card', async () => {
  const ctx = visitPage();
  const reported = [];
  ctx.openReport = (id) => reported.push(id);
  ctx.friends.raise({ t: 'knock', from: ana });
  ctx.fake.clock.advance(VISIT.knockMs - 1);
  await settle();
  assert.equal(answers(ctx).length, 0);
  ctx.fake.clock.advance(1);
  await settle();
  assert.deepEqual(answers(ctx), [{ t: 'answer', to: 'f-ana', yes: false }]);
  assert.equal(knockCard(ctx), null);

  ctx.friends.raise({ t: 'knock', from: bo });
  button(ctx, 'Block Bo').click();
  await settle();
  assert.deepEqual(answers(ctx)[1], { t: 'answer', to: 'f-bo', yes: false });
  assert.deepEqual(reported, ['f-bo']);
  assert.equal(ctx.visitor, null);
});

test('the visitor walks in from the side away from the bot, waves, and its play starts 3.5 s after it arrived', async () => {
  const ctx = visitPage();
  ctx.pet.x = 300; // left half: in from the right
  const v = ctx.visit.welcome(ana);
  assert.equal(v.pet.x, 1600 + 80);
  assert.equal(v.pet.target, 470);
  assert.equal(v.pet.speed, 200);
  ctx.friends.raise({ t: 'act', from: 'f-ana', actions: ['jump'] });
  v.pet.onArrive();
  assert.deepEqual(v.pet.queue.slice(0, 2), ['wave', 'jump']);
  ctx.fake.clock.advance(VISIT.restMs - 1);
  assert.deepEqual(ctx.play.started, []);
  ctx.fake.clock.advance(1);
  assert.deepEqual(ctx.play.started, ['f-ana']);
  // A friend on the first visit since linking gets a party; the next visit is a plain one.
  assert.ok(ctx.said.includes(VISIT_LINES.party('Ana')));
  ctx.visit.remove();
  ctx.said.length = 0;
  ctx.visit.welcome(ana).pet.onArrive();
  assert.deepEqual(ctx.said, [VISIT_LINES.isHere('Ana')]);
});

test('a walk in the frames have not finished by the walk time ends beside the bot, and the visitor arrives there', () => {
  const ctx = visitPage();
  ctx.pet.x = 300;
  const v = ctx.visit.welcome(ana);
  v.pet.x = 1500; // a few slow frames in
  ctx.fake.clock.advance(VISIT.walkMs);
  assert.equal(v.arrived, true);
  assert.equal(v.pet.x, 470);
  assert.equal(v.pet.target, null);
  assert.equal(v.pet.queue[0], 'wave');
});

test('where visitors walk in, and the acts the scene tells', () => {
  for (const [hostX, width, from, to] of [
    [300, 1600, 1680, 470], [1200, 1600, -80, 1030], [1500, 1600, -80, 1330], [100, 1600, 1680, 270], [20, 200, 280, 120],
  ]) assert.deepEqual(arrival(hostX, width), { from, to }, `host at ${hostX} of ${width}`);
  assert.equal(actOf({ act: 'doubleflipping-around', mode: 'idle' }), 'doubleflippi');
  assert.equal(actOf({ act: null, mode: 'sleep' }), 'sleep');
  assert.equal(actOf({ act: null, mode: 'idle', target: 40 }), 'walk');
  assert.equal(actOf({ act: null, mode: 'idle', target: null }), '');
});

test('the scene goes to the visiting friend every 2.5 s with both bots as shares of the width', () => {
  const ctx = visitPage();
  ctx.pet.x = 400;
  const v = ctx.visit.welcome(ana);
  v.pet.onArrive();
  Object.assign(v.pet, { x: 800, target: null });
  ctx.fake.clock.advance(VISIT.sceneMs);
  const scene = ctx.friends.sent.filter((m) => m.t === 'scene');
  assert.deepEqual(scene, [{ t: 'scene', off: 1, bots: { host: { x: 0.25, d: '' }, guest: { x: 0.5, d: '' } }, to: 'f-ana' }]);
  ctx.visit.remove();
  ctx.fake.clock.advance(VISIT.sceneMs * 3);
  assert.equal(ctx.friends.sent.filter((m) => m.t === 'scene').length, 1);
});

test('a new friend linked within 120 s of this side\'s join is visited 3.2 s later; otherwise invited to come over', async () => {
  const ctx = visitPage();
  ctx.friendJoinAt = ctx.clock.now();
  ctx.fake.clock.advance(60_000);
  ctx.friends.raise({ t: 'linked', friend: ana });
  assert.ok(ctx.said.includes(VISIT_LINES.linkedGo('Ana')));
  ctx.fake.clock.advance(VISIT.celebrateMs);
  assert.deepEqual(ctx.friends.sent.filter((m) => m.t === 'visit'), [{ t: 'visit', to: 'f-ana' }]);

  const other = visitPage();
  other.friends.raise({ t: 'linked', friend: bo });
  assert.ok(other.said.includes(VISIT_LINES.linkedCome('Bo')));
  other.fake.clock.advance(VISIT.inviteMs - 1000);
  other.friends.raise({ t: 'knock', from: bo });
  await settle();
  // The invite lets them in without asking.
  assert.equal(knockCard(other), null);
  assert.deepEqual(answers(other), [{ t: 'answer', to: 'f-bo', yes: true }]);
  assert.equal(other.visitor.id, 'f-bo');

  const late = visitPage();
  late.friends.raise({ t: 'linked', friend: bo });
  late.fake.clock.advance(VISIT.inviteMs + 1);
  late.friends.raise({ t: 'knock', from: bo });
  assert.ok(knockCard(late));
});

test('an answer only settles the visit this side asked for: yes goes over, no is said', () => {
  const ctx = visitPage();
  ctx.friends.raise({ t: 'answer', from: 'f-ana', yes: true });
  assert.deepEqual(ctx.play.went, []);
  assert.equal(ctx.visit.visitFriend('f-ana'), true);
  assert.ok(ctx.said.includes(VISIT_LINES.knocking('Ana')));
  assert.equal(ctx.visit.visitFriend('f-bo'), false);
  assert.ok(ctx.said.includes(VISIT_LINES.oneAtATime));
  ctx.friends.raise({ t: 'answer', from: 'f-bo', yes: true });
  assert.deepEqual(ctx.play.went, []);
  ctx.friends.raise({ t: 'answer', from: 'f-ana', yes: true });
  assert.deepEqual(ctx.play.went, ['f-ana']);

  const no = visitPage();
  no.visit.visitFriend('f-bo');
  no.friends.raise({ t: 'answer', from: 'f-bo', yes: false });
  assert.ok(no.said.includes(VISIT_LINES.cantPlay('Bo')));
  assert.equal(no.visit.pending, null);
  no.friends.ready = false;
  assert.equal(no.visit.visitFriend('f-bo'), false);
  assert.ok(no.said.includes(VISIT_LINES.offline));
});

test('a relay error ends the pending request and is said, unless it is one of the looks\'', () => {
  const ctx = visitPage();
  ctx.looks = { onRelay: (m) => m.about === 'name' };
  ctx.visit.visitFriend('f-ana');
  ctx.friends.raise({ t: 'error', why: 'A name of theirs', about: 'name' });
  assert.ok(ctx.visit.pending);
  ctx.friends.raise({ t: 'error', why: "They aren't online right now." });
  assert.equal(ctx.visit.pending, null);
  assert.equal(ctx.said.at(-1), "They aren't online right now.");
});

test('acts from the visitor: unknown ones are ignored, a dance is joined, the text shows in its bubble', () => {
  const ctx = visitPage();
  ctx.spoken = [];
  ctx.voice = { readAloud: (text, bot) => ctx.spoken.push([text, bot]) };
  const v = ctx.visit.welcome(ana);
  v.pet.onArrive();
  v.pet.queue.length = 0;
  ctx.pet.queue.length = 0;
  ctx.friends.raise({ t: 'act', from: 'f-ana', actions: ['dance', 'selfdestruct', 'hang', 'backflip'], text: 'Look!' });
  assert.deepEqual(v.pet.queue, ['dance', 'backflip']);
  assert.deepEqual(ctx.pet.queue, ['dance']);
  assert.deepEqual(v.bubble.lines.at(-1), 'Look!');
  assert.deepEqual(ctx.spoken, [['Look!', 'pip']]);
  assert.deepEqual(ctx.moves.did, ['backflip']);
  // Someone else's acts are not the visitor's.
  ctx.friends.raise({ t: 'act', from: 'f-bo', actions: ['wave'], text: 'Me too' });
  assert.deepEqual(v.pet.queue, ['dance', 'backflip']);
});

test("while this bot is away, the host's moves and lines go to the away bar, watching noted at most 12 times", () => {
  const ctx = visitPage();
  const bar = [];
  ctx.pillSay = (t) => bar.push(t);
  ctx.visiting = { id: 'f-ana' };
  for (let i = 0; i < 14; i++) ctx.friends.raise({ t: 'act', from: 'f-ana', actions: ['backflip'] });
  ctx.friends.raise({ t: 'act', from: 'f-ana', actions: [], text: 'Hello there' });
  ctx.friends.raise({ t: 'boop', from: 'f-ana' });
  assert.equal(bar.filter((l) => l === VISIT_LINES.watching('Dez', 'Ana', 'backflip')).length, VISIT.watchedMax);
  assert.ok(bar.includes('Ana: Hello there'));
  assert.ok(bar.includes(VISIT_LINES.booped('Ana', 'Dez')));
});

test("the visitor's moves card is cleaned, taken once, and its moves shown newest first when taking turns", () => {
  const ctx = visitPage({ seed: 3 });
  const v = ctx.visit.welcome(ana);
  v.pet.onArrive();
  ctx.friends.raise({ t: 'card', from: 'f-ana', card: { m: ['dance:robot', 'nosuchmove', 'backflip', 'cartwheel', 'twist'], l: { play: 7, calm: -1 }, d: 1e9, b: 9 } });
  assert.deepEqual(v.card, { m: ['dance:robot', 'backflip', 'cartwheel'], l: { play: 1, calm: 0 }, d: 36500, b: 1 });
  ctx.friends.raise({ t: 'card', from: 'f-ana', card: { m: ['twist'] } });
  assert.deepEqual(v.moves, ['cartwheel', 'backflip', 'dance:robot']);
  v.pet.queue.length = 0;
  assert.equal(ctx.visit.showTurn(0), true);
  assert.deepEqual(v.pet.queue, ['cartwheel']);
  assert.equal(v.bubble.lines.at(-1), VISIT_LINES.watchThis);
  // Only with this visitor's move record.
  ctx.moves.visit = { id: 'f-bo' };
  assert.equal(ctx.visit.showTurn(0), false);
});

test('boops: the person booping the visitor tells its page; a website bot\'s boop boops this bot', () => {
  const ctx = visitPage();
  ctx.visit.welcome(ana);
  assert.equal(ctx.tellVisitor({ type: 'boop' }), true);
  assert.deepEqual(ctx.friends.sent.at(-1), { t: 'boop', to: 'f-ana' });
  assert.equal(ctx.tellVisitor({ type: 'poke' }), false);
  assert.equal(ctx.tellVisitorSaw('backflip'), true);
  assert.equal(ctx.tellVisitorSaw('wave'), false);
  assert.deepEqual(ctx.friends.acts, [{ id: 'f-ana', actions: ['backflip'], text: undefined }]);
  ctx.visit.remove();
  ctx.visit.welcome({ site: { domain: 'example.com', bot: 'pip' } });
  ctx.friends.raise({ t: 'boop', from: 'site' });
  assert.equal(ctx.pet.booped, 1);
});

test('"leave" and "unlinked" end the visit with that friend only', () => {
  const ctx = visitPage();
  const v = ctx.visit.welcome(ana);
  ctx.friends.raise({ t: 'leave', from: 'f-bo' });
  assert.equal(ctx.visitor, v);
  ctx.friends.raise({ t: 'leave', from: 'f-ana' });
  assert.deepEqual(ctx.play.left, [VISIT_LINES.goHome]);
  assert.equal(ctx.visitor, null);
  assert.equal(v.dropped, true);

  ctx.visiting = { id: 'f-bo' };
  ctx.friends.raise({ t: 'unlinked', id: 'f-ana' });
  assert.deepEqual(ctx.play.together, [false], 'a friend who left is not told to leave');
  ctx.friends.raise({ t: 'unlinked', id: 'f-bo' });
  assert.deepEqual(ctx.play.together, [false, true]);
  assert.equal(ctx.visit.active, false);
});

test('"gifted" lines; "paused" names the support address', () => {
  for (const [how, line] of [
    ['sent', 'Delivered! Ana has it now.'],
    ['waiting', "Ana is away. It'll be waiting for them."],
    ['enough', "That's plenty of stickers for them today. More tomorrow!"],
    ['full', 'Their gift box is full right now. Try again later.'],
    ['paused', "Your gifts are paused for now. Email help@example.org and we'll look."],
    ['<b>odd</b>', "Ana can't get gifts right now."],
  ]) assert.equal(giftedLine(how, 'Ana', 'help@example.org'), line);
  const ctx = visitPage();
  ctx.friends.raise({ t: 'gifted', to: 'f-ana', how: 'paused' });
  assert.equal(ctx.said.at(-1), "Your gifts are paused for now. Email help@example.org and we'll look.");
});

test("a muted friend's gift is never shown; others are presented and noted once", async () => {
  const ctx = visitPage();
  const shown = [];
  ctx.toys = { gift: (label) => shown.push(label) };
  const noted = [];
  ctx.noteEvent = (kind, text, key) => noted.push([kind, text, key]);
  createPhotoGifts(ctx, { pictures: {} });
  ctx.friends.muted.add('f-bo');
  ctx.friends.raise({ t: 'gift', from: 'f-bo', kind: 'photo', gid: 'g1', at: 5, pub: '' });
  ctx.fake.clock.advance(2000);
  assert.deepEqual(shown, []);
  assert.equal(ctx.photoGifts.waiting, 0);
  ctx.friends.raise({ t: 'gift', from: 'f-ana', kind: 'photo', gid: 'g2', at: 5, pub: '' });
  assert.deepEqual(shown, ['From Ana']);
  assert.deepEqual(noted, [['gift', 'Ana sent a gift', 'gift:f-ana']]);
});

test('wear of a visitor: catalogue things in their own slots only', () => {
  assert.deepEqual(cleanWear({ head: 'beanie', hand: 'beanie', face: 'glasses', neck: '<img>', x: 'mug' }), { head: 'beanie', face: 'glasses' });
  assert.deepEqual(cleanWear('scarf'), {});
});

test('two meet codes while the relay is down: only the later is sent once it is ready', async () => {
  const code1 = 'AAAAbbbbCCCCdddd';
  const code2 = 'meet_code-2_is-longer';
  const ctx = visitPage({ answers: { meet_pending: code1 } });
  ctx.friends.ready = false;
  await settle();
  ctx.fake.fire('meet', code2);
  ctx.fake.fire('meet', 'short');
  ctx.fake.clock.advance(2000);
  assert.deepEqual(ctx.friends.sent, []);
  ctx.friends.ready = true;
  ctx.fake.clock.advance(VISIT.meetPollMs);
  assert.deepEqual(ctx.friends.sent, [{ t: 'meet', code: code2 }]);
  ctx.fake.clock.advance(5000);
  assert.equal(ctx.friends.sent.length, 1);
});

test("a website's bot: the lasting answers, \"Never\", and no while a visit is under way", async () => {
  const ctx = visitPage({ answers: {} });
  ctx.store.set('sites', JSON.stringify({ 'nope.example': 'no', 'yes.example': 'yes' }));
  const meetoks = () => ctx.friends.sent.filter((m) => m.t === 'meetok');
  await ctx.friends.raise({ t: 'meet', site: { domain: 'nope.example', bot: 'pip' } });
  assert.deepEqual(meetoks(), [{ t: 'meetok', yes: false }]);
  assert.equal(knockCard(ctx), null);

  const asked = ctx.friends.raise({ t: 'meet', site: { domain: 'new.example', bot: 'zap' } });
  assert.match(knockCard(ctx).textContent, /from new\.example wants to say hi!/);
  button(ctx, 'Never').click();
  assert.equal(await asked, false);
  assert.deepEqual(JSON.parse(ctx.store.get('sites'))['new.example'], 'no');

  await ctx.friends.raise({ t: 'meet', site: { domain: 'yes.example', bot: 'zap' } });
  assert.deepEqual(meetoks().at(-1), { t: 'meetok', yes: true });
  assert.equal(ctx.visitor.id, 'site');
  assert.equal(ctx.visitor.site, 'yes.example');
  ctx.visitor.pet.onArrive();
  assert.deepEqual(ctx.friends.acts.at(-1), { id: 'site', actions: ['wave'], text: "Hi! I'm Dez." });

  await ctx.friends.raise({ t: 'meet', site: { domain: 'yes.example', bot: 'zap' } });
  assert.deepEqual(meetoks().at(-1), { t: 'meetok', yes: false });
  // Not now stores nothing.
  ctx.visit.remove();
  const later = ctx.friends.raise({ t: 'meet', site: { domain: 'other.example', bot: 'pip' } });
  button(ctx, 'Not now').click();
  assert.equal(await later, false);
  assert.equal(Object.hasOwn(JSON.parse(ctx.store.get('sites')), 'other.example'), false);
});

test("a friend coming online is asked about after 4 to 10 s, when the bot is free", async () => {
  const ctx = visitPage({ friends: [{ ...ana, online: false }] });
  ctx.bonds.meet('f-ana', 'pip');
  ctx.bonds.did('f-ana', 'tag', 'pip');
  ctx.friends.raise({ t: 'friend', friend: { ...ana, online: false } });
  ctx.friends.list.set('f-ana', ana);
  ctx.friends.raise({ t: 'friend', friend: ana });
  ctx.fake.clock.advance(VISIT.onlineMin + VISIT.onlineSpread);
  assert.deepEqual(ctx.asked.map((a) => a.line), ['Ana is online! Last time we played tag. Can I go play?']);
  ctx.answerAsk('Go play');
  await settle();
  assert.deepEqual(ctx.friends.sent.filter((m) => m.t === 'visit'), [{ t: 'visit', to: 'f-ana' }]);
});

test('a knock between two pages on the fake relay: B lets A in, A goes over', async () => {
  await withRelay(async (relay, make) => {
    const { a, b, aid, bid } = await pair(relay, make);
    for (const c of [a, b]) {
      createCards(c);
      c.said = [];
      c.botSay = (line) => c.said.push(line);
      c.pet = fakePet(400);
      c.viewWidth = 1600;
      c.bonds = new Bonds(c);
      c.went = [];
      c.visitPlay = { goVisit: (id) => c.went.push(id), start() {} };
      c.visiting = null;
      createVisitors(c, { makeBody: (v, x) => ({ model: null, pet: fakePet(x), drop() {} }) });
      c.visit.take();
    }
    assert.equal(a.visit.visitFriend(bid), true);
    await until(() => b.ui.querySelector('.card.knock'), "B's knock card");
    const letIn = [...b.ui.querySelectorAll('.card.knock button')].find((n) => n.textContent === 'Let in');
    letIn.click();
    await until(() => a.went.length, 'A going over');
    assert.deepEqual(a.went, [bid]);
    assert.equal(b.visitor.id, aid);
  });
});

test('the real visitor body: a second bot model and Pet walk in, take the moves card, and leave the world', async () => {
  const { Group } = await import('three');
  const ctx = makeCtx();
  createCards(ctx);
  ctx.botSay = () => {};
  ctx.viewWidth = 1600;
  ctx.world = new Group();
  ctx.pet = fakePet(1200);
  ctx.bonds = new Bonds(ctx);
  ctx.friends = fakeFriends([ana]);
  ctx.makeBubble = () => ({ node: { remove() {} }, t: 0 });
  ctx.setBubble = () => {};
  ctx.visitPlay = { start() {} };
  createVisitors(ctx);
  ctx.visit.take();
  const v = ctx.visit.welcome({ ...bo, look: { name: 'Bo', body: '#ff0000', wear: { head: 'beanie', hand: 'nope' } } });
  assert.ok(ctx.world.children.includes(v.model.root));
  assert.deepEqual(v.wear, { head: 'beanie' });
  for (let i = 0; i < 600 && !v.arrived; i++) v.pet.update(1 / 30, i / 30);
  assert.equal(v.arrived, true);
  assert.ok(Math.abs(v.pet.x - 1030) <= 4);
  ctx.friends.raise({ t: 'card', from: 'f-bo', card: { m: ['backflip'], l: { play: 0.1 }, d: 40, b: 0.5 } });
  v.pet.update(1 / 30, 30);
  assert.equal(v.pet.lean.play, 0.1);
  ctx.visit.remove();
  assert.equal(ctx.world.children.includes(v.model.root), false);
  assert.equal(ctx.visitor, null);
});

test('the support address: a plain e-mail address as given, else help@ the site\'s host', async () => {
  const { supportAddressOf } = await import('../../web/js/start/boot.js');
  for (const [given, site, want] of [
    [undefined, 'https://quorins.app', 'help@quorins.app'],
    ['care@example.org', 'https://quorins.app', 'care@example.org'],
    ['<b>x</b>@evil', 'https://www.example.com/base', 'help@example.com'],
    ['a@b.co\nBcc: c@d.co', 'http://127.0.0.1:8080', 'help@127.0.0.1'],
    [null, 'not a url', 'help@quorins.app'],
  ]) assert.equal(supportAddressOf(given, site), want, `${given} / ${site}`);
});
