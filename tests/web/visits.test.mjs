import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FRAME_MS, fakeModel, makeCtx } from './support/fakes.mjs';
import { Pet } from '../../web/js/bot/pet.js';
import { Bonds } from '../../web/js/bot/bonds.js';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { notYetLines } from '../../web/js/chat/turn.js';
import { BOT, YOU, emptyGrid } from '../../web/js/play/four.js';
import { FUN_LINES, PERSONALITY, chooseFun, linesOf, selfieReason, wearKey } from '../../web/js/play/visit-funs.js';
import { MATCH, MATCH_LINES, battlePickOk, fourMoveOk } from '../../web/js/play/visit-games.js';
import { selfieArea, selfieCaption, selfieFileName } from '../../web/js/play/visit-selfie.js';
import { VISIT_LINES, createVisits, visitLineOf } from '../../web/js/play/visits.js';

// A random source that answers the given numbers in turn (the last one ever after).
const draws = (...list) => { let i = 0; return () => list[Math.min(i++, list.length - 1)]; };

test('the first fun is tag at 0.6, and a fun the rules leave out is never chosen', () => {
  assert.equal(chooseFun({}, draws(0.59)), 'tag');
  assert.notEqual(chooseFun({}, draws(0.61, 0.99)), 'tag', 'above 0.6 the first fun is a weighted one');
  const sweep = (state) => new Set(Array.from({ length: 200 }, (_, i) => chooseFun(state, draws(i / 200))));
  const cases = [
    [{ funs: { dance: 1 }, lastFun: 'dance' }, ['dance']],
    [{ funs: { tag: 1 }, lastFun: 'tag', site: true }, ['tag', 'show', 'selfie', 'chat']],
    [{ funs: { selfie: 1, dance: 1 }, lastFun: 'dance', selfie: true }, ['dance', 'selfie']],
    [{ funs: { tag: 2, dance: 1 }, lastFun: 'dance' }, ['tag', 'dance']],
  ];
  for (const [state, never] of cases) {
    const got = sweep(state);
    for (const fun of never) assert.ok(!got.has(fun), `${fun} chosen in ${JSON.stringify(state)}`);
    assert.ok(got.size >= 2, 'the others stay open');
  }
  // Without dance the shares run tag 3, copy 2, outdo 2, show 2, selfie 1, chat 1; new wear makes selfie 4.
  const state = { funs: { dance: 1 }, lastFun: 'dance' };
  assert.equal(chooseFun(state, draws(0.7)), 'show');
  assert.equal(chooseFun({ ...state, newWear: true }, draws(0.7)), 'selfie');
});

test('a selfie is for their new wear, else for ours; a first meeting counts as unchanged', () => {
  const hat = { head: 'cap' };
  const cases = [
    [{ theirWear: hat, seen: null, myWear: {}, mine: null }, null],
    [{ theirWear: hat, seen: wearKey({ head: 'crown' }), myWear: {}, mine: null }, 'theirs'],
    [{ theirWear: hat, seen: wearKey(hat), myWear: hat, mine: null }, 'mine'],
    [{ theirWear: {}, seen: wearKey(hat), myWear: hat, mine: wearKey(hat) }, null],
    [{ theirWear: { b: 1, a: 2 }, seen: wearKey({ a: 2, b: 1 }), myWear: null, mine: null }, null],
  ];
  for (const [given, want] of cases) assert.equal(selfieReason(given), want, JSON.stringify(given));
});

test('the selfie picture: the area around both bots, its caption and a file name that is never a path', () => {
  const a = selfieArea({ x: 500, y: 700, w: 100, h: 150 }, { x: 800, y: 720, w: 90, h: 130 }, 900);
  assert.deepEqual({ x: a.x, y: a.y, w: a.w, h: a.h }, { x: 375, y: 586, w: 640, h: 300 });
  assert.equal(a.scale, 900 / 640);
  assert.equal(a.outH, Math.round(346 * 900 / 640));
  assert.equal(selfieArea({ x: 0, y: 0, w: 100, h: 10 }, { x: 50, y: 0, w: 50, h: 10 }, 900).scale, 2);
  const t = new Date(2026, 0, 5, 10, 0, 0).getTime();
  assert.equal(selfieCaption('Dez', 'Zippy', t), 'Dez & Zippy · Jan 5');
  assert.match(selfieFileName('Dez', '../../etc/Zip:py', t), /^Dez and etcZippy 2026-01-05 \d{5}\.jpg$/);
});

test('a line during a visit: home lines, known actions with their reply, moves not learnt yet, plain lines', () => {
  const cases = [
    ['come home please', {}, { home: true }],
    ['Go back', {}, { home: true }],
    ['please get back home!', {}, { home: true }],
    ['come here', {}, { home: true }],
    ['jump', {}, { actions: ['jump'] }],
    ['jump', { has: () => false }, { actions: [], notYet: true }],
    ['what a lovely day it is', {}, { actions: [], text: 'what a lovely day it is' }],
  ];
  for (const [line, opts, want] of cases) {
    const got = visitLineOf(line, { name: 'Dez', random: () => 0, ...opts });
    if (want.home) { assert.deepEqual(got, { home: true }, line); continue; }
    assert.deepEqual(got.actions, want.actions, line);
    if (want.notYet) assert.ok(notYetLines.includes(got.text), line);
    else if (want.text) assert.equal(got.text, want.text, line);
    else assert.notEqual(got.text, line, 'a one-word command sends the reply');
  }
});

test('the forged-move mend: a four move counts only from the friend, on their turn, next in order, into an open column', () => {
  const grid = emptyGrid();
  grid[2] = [1, -1, 1, -1, 1, -1];
  grid[4] = [1];
  const game = { friend: 'f1', grid, turn: BOT, count: 7, over: null };
  const good = { from: 'f1', c: 3, n: 8 };
  const cases = [
    [good, true, 'a fair move'],
    [{ ...good, from: 'f2' }, false, 'another friend'],
    [{ ...good, c: 7 }, false, 'past the last column'],
    [{ ...good, c: -1 }, false, 'before the first column'],
    [{ ...good, c: '3' }, false, 'a column as text'],
    [{ ...good, c: 2.5 }, false, 'half a column'],
    [{ ...good, c: 2 }, false, 'a full column'],
    [{ ...good, n: 9 }, false, 'n skips a number'],
    [{ ...good, n: 7 }, false, 'n repeats'],
    [{ ...good, n: '8' }, false, 'n as text'],
  ];
  for (const [m, want, why] of cases) assert.equal(fourMoveOk(game, m), want, why);
  assert.equal(fourMoveOk({ ...game, turn: YOU }, good), false, 'out of turn');
  assert.equal(fourMoveOk({ ...game, over: { who: 0 } }, good), false, 'after the end');
  assert.equal(fourMoveOk(null, good), false, 'no game');

  const match = { friend: 'f1', round: 2, done: null };
  const pick = { from: 'f1', r: 2, m: 'spin' };
  const picks = [
    [pick, true, 'this round'],
    [{ ...pick, r: 3 }, true, 'the next round'],
    [{ ...pick, r: 1 }, false, 'an old round'],
    [{ ...pick, r: 4 }, false, 'two rounds ahead'],
    [{ ...pick, r: '2' }, false, 'a round as text'],
    [{ ...pick, m: 'rock' }, false, 'not a move'],
    [{ ...pick, m: 'toString' }, false, 'a name on every object'],
    [{ ...pick, from: 'f2' }, false, 'another friend'],
  ];
  for (const [m, want, why] of picks) assert.equal(battlePickOk(match, m), want, why);
  assert.equal(battlePickOk({ ...match, done: 'y' }, pick), false, 'after the end');
});

// ---- a page with a visit ----

const flush = () => new Promise((resolve) => { setImmediate(resolve); });

function page({ seed = 3, picture = () => null } = {}) {
  const ctx = makeCtx({ width: 1600, height: 900, seed });
  ctx.viewWidth = 1600;
  ctx.viewHeight = 900;
  ctx.bot = { name: 'Dez', body: '#60A5FA' };
  ctx.botKey = () => 'pip';
  createCards(ctx);
  createMenus(ctx);
  const log = [];
  ctx.botSay = (line) => { log.push(['me', line]); };
  const sent = [];
  const acts = [];
  const takers = new Map();
  ctx.friends = {
    list: new Map([['f1', { id: 'f1', bot: 'zap', look: { name: 'Zippy' }, online: true }], ['f2', { id: 'f2', bot: 'nori', online: true }]]),
    send: (m) => { sent.push(m); return true; },
    act: async (id, actions, text) => { acts.push({ id, actions, text }); return true; },
    card: async () => true,
    take: (kind, fn) => takers.set(kind, fn),
  };
  ctx.bonds = new Bonds(ctx);
  ctx.bonds.know('f1', 'zap');
  const bonds = [];
  const did = ctx.bonds.did.bind(ctx.bonds);
  ctx.bonds.did = (id, what, bot) => { bonds.push([id, what]); return did(id, what, bot); };
  const moments = [];
  ctx.memory = { moment: (key, text) => moments.push([key, text]) };
  ctx.cond = { did() {}, state: { energy: 80 } };
  ctx.pet = new Pet(fakeModel(), { x: 500, ctx });
  ctx.pet.width = 1600;
  ctx.visitor = null;
  ctx.visit = { showTurn: () => false, remove(v) { if (ctx.visitor === v) ctx.visitor = null; } };
  createVisits(ctx, { picture });
  let t = 0;
  ctx.timers.setInterval(() => {
    t += FRAME_MS / 1000;
    if (!ctx.pet.hidden) ctx.pet.update(FRAME_MS / 1000, t);
    const v = ctx.visitor;
    if (v) { ctx.visitorStep(); v.pet.update(FRAME_MS / 1000, t); }
  }, FRAME_MS);
  async function run(ms) {
    for (let done = 0; done < ms; done += 50) {
      ctx.fake.clock.advance(50);
      await flush();
    }
  }
  function arrive({ id = 'f1', bot = 'zap', name = 'Zippy', x = 800 } = {}) {
    const pet = new Pet(fakeModel({ kind: bot }), { x, ctx });
    pet.width = 1600;
    const v = { id, bot, name, wear: {}, pet, rect: { x: x - 40, y: 700, w: 80, h: 150 }, leaving: false, say: (line) => log.push(['them', line]) };
    ctx.visitor = v;
    ctx.visitPlay.start(v);
    return v;
  }
  const relay = (kind, m) => takers.get(kind)?.({ t: kind, ...m });
  return { ctx, log, sent, acts, bonds, moments, run, arrive, relay };
}

test("a tag game: the openers, roles that swap every round, the winner's moves and the bond", async () => {
  const { ctx, log, bonds, run, arrive } = page();
  const v = arrive();
  ctx.visitPlay.runFun('tag');
  for (let i = 0; i < 120 && v.doing; i++) await run(1000);
  assert.equal(v.doing, null, 'the tag game ended');
  const who = (line) => log.find(([, l]) => l === line)?.[0];
  const open = log.find(([, l]) => FUN_LINES.tagOpen.includes(l));
  assert.ok(open, 'a tag game opens');
  const [first] = open;
  const second = first === 'me' ? 'them' : 'me';
  const kindOf = (side) => (side === 'me' ? 'pip' : 'zap');
  assert.ok(linesOf(kindOf(second)).yes.includes(log[log.indexOf(open) + 1][1]), 'the other one says yes');
  assert.equal(who(FUN_LINES.tagGo), first, '"it" says it is it');
  const tags = log.filter(([side, l]) => linesOf(kindOf(side)).tag.includes(l));
  assert.ok(tags.length === 3 || tags.length === 4, `three or four rounds, got ${tags.length}`);
  tags.forEach(([side], i) => assert.equal(side, i % 2 === 0 ? first : second, `round ${i + 1}'s tagger`));
  const loser = tags.length % 2 === 1 ? second : first;
  const lost = log.filter(([side, l]) => side === loser && linesOf(kindOf(side)).lose.lines.includes(l));
  assert.equal(lost.length, 1, 'the last one tagged says its lose line');
  assert.deepEqual(bonds.filter(([, what]) => what === 'tag'), [['f1', 'tag']]);
  assert.equal(ctx.pet.speed, 90);
  assert.equal(v.pet.speed, 90);
});

test("a tag the friend's side interrupts with its own actions stops, and no bond is noted", async () => {
  const { ctx, bonds, run, arrive } = page();
  const v = arrive();
  ctx.visitPlay.runFun('tag');
  await run(3000);
  assert.equal(v.doing, 'tag');
  v.cut = ctx.clock.now();
  await run(300);
  assert.equal(v.doing, null);
  assert.ok(!bonds.some(([, what]) => what === 'tag'));
  assert.equal(ctx.pet.speed, 90);
});

test('a four invitation left unanswered 15 s is accepted by the bot, which plays our moves until the person drops one', async () => {
  const { ctx, log, sent, run, arrive, relay } = page();
  arrive();
  relay('four', { from: 'f1', s: 'ask' });
  assert.equal(ctx.cards.kind(), 'ask');
  assert.ok(ctx.cards.node.textContent.includes(MATCH_LINES.fourCard('Zippy')));
  assert.ok(log.some(([, l]) => l === MATCH_LINES.fourOoh));
  await run(MATCH.fourCard - 100);
  assert.ok(!sent.some((m) => m.t === 'four' && m.s === 'yes'));
  await run(200);
  assert.ok(sent.some((m) => m.t === 'four' && m.s === 'yes'), 'the bot said yes');
  assert.ok(log.some(([, l]) => MATCH_LINES.saidYes.includes(l)));
  assert.equal(ctx.cards.isOpen(), false);
  const games = ctx.visitPlay.games;
  assert.equal(games.state().four.turn, BOT, 'the inviter moves first');
  relay('four', { from: 'f1', s: 'move', c: 3, n: 1 });
  assert.equal(games.state().four.count, 1);
  await run(MATCH.autoMax + 100);
  const ours = sent.filter((m) => m.t === 'four' && m.s === 'move');
  assert.equal(ours.length, 1, 'the bot played our move');
  assert.equal(ours[0].n, 2);
  relay('four', { from: 'f1', s: 'move', c: 3, n: 3 });
  const free = games.state().four.grid.findIndex((col) => col.length < 6);
  const stand = ctx.ui.querySelector('.four-stand');
  stand.querySelectorAll('.col')[free].click();
  assert.ok(log.some(([, l]) => MATCH_LINES.joined.includes(l)), 'the first own move is welcomed');
  assert.equal(sent.filter((m) => m.s === 'move').length, 2);
  relay('four', { from: 'f1', s: 'move', c: 0, n: 5 });
  await run(MATCH.autoMax + 100);
  assert.equal(sent.filter((m) => m.s === 'move').length, 2, 'after the first touch the bot waits for the person');
});

test('forged four moves from the wire leave the board as it was', async () => {
  const { ctx, run, arrive, relay } = page();
  arrive();
  relay('four', { from: 'f1', s: 'ask' });
  ctx.cards.node.querySelector('button:not(.no):not(.close)').click();
  const games = ctx.visitPlay.games;
  const before = JSON.stringify(games.state().four);
  for (const m of [
    { from: 'f2', s: 'move', c: 3, n: 1 },
    { from: 'f1', s: 'move', c: 9, n: 1 },
    { from: 'f1', s: 'move', c: 3, n: 2 },
    { from: 'f1', s: 'move', c: '3', n: 1 },
    { from: 'f1', s: 'move', c: null, n: 1 },
  ]) relay('four', m);
  assert.equal(JSON.stringify(games.state().four), before);
  relay('four', { from: 'f1', s: 'move', c: 3, n: 1 });
  const after = JSON.stringify(games.state().four);
  assert.notEqual(after, before, 'a fair move counts');
  relay('four', { from: 'f1', s: 'move', c: 4, n: 2 });
  assert.equal(JSON.stringify(games.state().four), after, 'a second move out of turn does not');
  relay('four', { from: 'f2', s: 'quit' });
  assert.ok(games.state().four, "a stranger's quit ends nothing");
  await run(10);
});

test('chat during a visit: "come home please" ends it together; a plain line is sent with its text', async () => {
  const { ctx, log, sent, acts, run, arrive } = page();
  const v = arrive();
  assert.equal(ctx.visitBusy(), true);
  assert.equal(ctx.visitPeer.botName, 'Zippy');
  ctx.visitChat('jump');
  await run(10);
  assert.deepEqual(acts.at(-1).actions, ['jump']);
  assert.equal(acts.at(-1).id, 'f1');
  assert.ok(log.some(([side, l]) => side === 'me' && l === acts.at(-1).text));
  ctx.visitLine('come home please');
  assert.deepEqual(sent.at(-1), { t: 'leave' });
  assert.equal(v.leaving, true);
  assert.ok(log.some(([side, l]) => side === 'them' && l === VISIT_LINES.bye));
  assert.equal(ctx.visitBusy(), false, 'a leaving visitor is no visit');
  await run(12000);
  assert.equal(ctx.visitor, null, 'the visitor walked off and was removed');
});

test('going to a friend: away with the bar, lines there as "Name: text", and home again', async () => {
  const { ctx, log, acts, moments, bonds, run } = page();
  ctx.moves = {
    visit: null,
    startVisit(f, { here }) { this.visit = { id: f.id, here, tried: false, boost: null }; },
    endVisit() { this.visit = null; },
    myCard: () => ({ m: [], l: {}, d: 0 }),
  };
  const queued = [];
  const queueAll = ctx.pet.queueAll.bind(ctx.pet);
  ctx.pet.queueAll = (acts) => { queued.push(...acts); return queueAll(acts); };
  assert.equal(ctx.visitPlay.goVisit('f1'), true);
  assert.deepEqual(ctx.moves.visit, { id: 'f1', here: false, tried: false, boost: null }, "the visit's move record");
  assert.deepEqual(ctx.visiting, { id: 'f1', name: 'Zippy', kind: 'zap' });
  assert.equal(ctx.visitPlay.goVisit('f2'), false, 'one visit at a time');
  assert.ok(log.some(([, l]) => l === VISIT_LINES.off('Zippy')));
  assert.deepEqual(moments[0], ['visited:zap', 'Dez went to visit Zippy']);
  assert.ok(bonds.some(([id, what]) => id === 'f1' && what === 'visit'));
  await run(9100);
  assert.equal(ctx.pet.hidden, true);
  const bar = ctx.ui.querySelector('.pill.away');
  assert.ok(bar && ctx.away, 'the away bar shows');
  assert.equal(bar.querySelector('.where').textContent, "Dez is at Zippy's");
  ctx.visitChat('what a lovely day it is');
  await run(10);
  assert.equal(acts.at(-1).id, 'f1');
  assert.equal(bar.querySelector('.line').textContent, 'Dez: what a lovely day it is');
  ctx.pillSay('Zippy booped Dez!');
  assert.equal(bar.querySelector('.line').textContent, 'Zippy booped Dez!');
  assert.equal(ctx.visitPeer.botName, 'Zippy');
  // While there it tried one of the friend's moves.
  Object.assign(ctx.moves.visit, { tried: true, boost: { move: 'dance:robot' } });
  ctx.visitPlay.comeHome();
  assert.equal(ctx.moves.visit, null);
  assert.equal(ctx.ui.querySelector('.pill.away'), null);
  assert.equal(ctx.away, null);
  assert.equal(ctx.visiting, null);
  assert.equal(ctx.pet.hidden, false);
  const back = () => log.some(([, l]) => l === VISIT_LINES.back('Zippy'));
  for (let i = 0; i < 50 && !back(); i++) await run(100);
  assert.ok(back(), 'it says it is back');
  assert.ok(!queued.includes('try:dance:robot'));
  await run(3700);
  assert.ok(queued.includes('try:dance:robot'), 'the move it tried there is shown at home');
  assert.ok(ctx.pet.x > 0 && ctx.pet.x < 1600, 'back on the screen');
  assert.equal(ctx.visitBusy(), false);
});

test('every kind in the table has its lines, and an unknown kind speaks as pip', () => {
  for (const [kind, l] of Object.entries(PERSONALITY)) {
    for (const key of ['yes', 'tag', 'flee', 'win']) assert.ok(l[key].length, `${kind}.${key}`);
    for (const key of ['tagged', 'lose', 'wow']) assert.ok(l[key].moves.length && l[key].lines.length, `${kind}.${key}`);
  }
  assert.equal(linesOf('robot'), PERSONALITY.pip);
  assert.equal(linesOf('__proto__'), PERSONALITY.pip);
});

test("a battle with the visit's friend: picks for this round or the next count, a silent friend is gone after 20 s", async () => {
  const { ctx, log, sent, run, arrive, relay } = page();
  arrive();
  const games = ctx.visitPlay.games;
  assert.equal(ctx.visitPlay.askBattle('f2'), false, 'only with the friend of the visit');
  assert.equal(ctx.visitPlay.askBattle('f1'), true);
  assert.deepEqual(sent.at(-1), { t: 'battle', s: 'ask' });
  assert.ok(log.some(([, l]) => l === MATCH_LINES.battleAsk('Zippy')));
  relay('battle', { from: 'f2', s: 'yes' });
  assert.ok(!ctx.battle, "a stranger's yes starts nothing");
  relay('battle', { from: 'f1', s: 'yes' });
  assert.equal(games.state().battle.round, 1);
  relay('battle', { from: 'f1', s: 'pick', r: 2, m: 'boop' });
  relay('battle', { from: 'f1', s: 'pick', r: 1, m: 'dodge' });
  ctx.cards.node.querySelector('[data-move="spin"]').click();
  assert.deepEqual(sent.at(-1), { t: 'battle', s: 'pick', r: 1, m: 'spin' });
  await run(MATCH.next + 100);
  assert.deepEqual(games.state().battle, { friend: 'f1', round: 2, you: 1, them: 0, done: null }, 'spin beat dodge');
  // Round 2's pick came early and counts: boop beats spin.
  ctx.cards.node.querySelector('[data-move="spin"]').click();
  await run(MATCH.next + 100);
  assert.deepEqual(games.state().battle, { friend: 'f1', round: 3, you: 1, them: 1, done: null });
  relay('battle', { from: 'f1', s: 'pick', r: 1, m: 'boop' });
  relay('battle', { from: 'f1', s: 'pick', r: 5, m: 'boop' });
  await run(MATCH.gone - 200);
  assert.ok(games.state().battle, 'not gone yet');
  await run(400);
  assert.equal(games.state().battle, null);
  assert.equal(ctx.battle, null);
  assert.ok(log.some(([, l]) => l === MATCH_LINES.gone('Zippy')));
});

test('a selfie together: the flash, both wear records, the moment and bond, the file kept with its name', async () => {
  const picture = { width: 900, height: 400, toBlob: (cb) => cb({ size: 10, type: 'image/jpeg' }) };
  const { ctx, log, bonds, moments, run, arrive } = page({ picture: () => picture });
  const saved = [];
  const listed = [];
  ctx.saveBlob = async (blob, name) => { saved.push(name); return `/home/me/Quorins/${name}`; };
  ctx.addReceived = (rec) => listed.push(rec);
  ctx.looks = { wearing: () => ({ head: 'cap' }) };
  const v = arrive();
  v.wear = { body: 'scarf' };
  ctx.visitPlay.runFun('selfie');
  assert.ok(log.some(([side, l]) => side === 'me' && l === FUN_LINES.selfieMine), 'our new look is the reason');
  for (let i = 0; i < 20 && v.doing; i++) await run(500);
  assert.equal(v.doing, null);
  assert.ok(log.some(([side, l]) => side === 'them' && FUN_LINES.cheese.includes(l)));
  assert.equal(ctx.store.get('seenWear:f1'), wearKey({ body: 'scarf' }));
  assert.equal(ctx.store.get('selfieWear'), wearKey({ head: 'cap' }));
  assert.deepEqual(moments.at(-1), ['selfie-with:zap', 'Took a selfie with Zippy']);
  assert.ok(bonds.some(([id, what]) => id === 'f1' && what === 'selfie'));
  assert.equal(saved.length, 1);
  assert.match(saved[0], /^Dez and Zippy \d{4}-\d{2}-\d{2} \d{5}\.jpg$/);
  assert.equal(listed[0].name, saved[0]);
  assert.ok(log.some(([, l]) => FUN_LINES.snapped.includes(l)));
  assert.equal(v.selfie, true);
  assert.equal(ctx.ui.querySelector('.bot-flash'), null, 'the flash is gone after 0.6 s');
});

test("the visitor's ring: chat, dance and bye; report once the report card is there", () => {
  const { ctx, sent, arrive } = page();
  const v = arrive();
  assert.deepEqual(ctx.menus.visit(v).map((i) => i.key), ['visit.chat', 'visit.dance', 'visit.bye']);
  const reported = [];
  ctx.openReport = (id) => reported.push(id);
  const items = ctx.menus.visit(v);
  assert.deepEqual(items.map((i) => i.key), ['visit.chat', 'visit.dance', 'visit.bye', 'visit.report']);
  items[3].run();
  assert.deepEqual(reported, ['f1']);
  items[2].run();
  assert.deepEqual(sent.at(-1), { t: 'leave' });
  assert.equal(v.leaving, true);
});

test("a website's bot plays by itself, never a selfie, shows or chats, and leaves no bond", async () => {
  const { ctx, bonds, run, arrive } = page({ seed: 7 });
  const v = arrive({ id: 'site', bot: 'juno', name: 'Juno from example.org' });
  v.site = 'example.org';
  assert.equal(ctx.visitPlay.goVisit('f1'), false, 'not while a visitor is here');
  const started = [];
  for (let i = 0; i < 180; i++) {
    await run(1000);
    if (v.doing && started.at(-1) !== v.doing) started.push(v.doing);
  }
  assert.ok(started.length >= 2, `the bots played: ${started}`);
  for (const fun of ['show', 'selfie', 'chat']) assert.ok(!(fun in v.funs), `${fun} with a website's bot`);
  assert.ok((v.funs.tag ?? 0) <= 2, 'never a third tag');
  assert.deepEqual(bonds.filter(([id]) => id === 'site'), []);
});

test("showing moves: the one who watched is wowed; with no turn to take they dance instead", async () => {
  const { ctx, log, bonds, run, arrive } = page();
  const v = arrive();
  const turns = [];
  ctx.moves = { visit: { id: 'f1' } };
  ctx.visit.showTurn = (turn) => { turns.push(turn); return turn === 0; };
  ctx.visitPlay.runFun('show');
  for (let i = 0; i < 200 && v.doing; i++) await run(100);
  assert.deepEqual(turns, [0, 1]);
  assert.ok(log.some(([side, l]) => side === 'me' && PERSONALITY.pip.wow.lines.includes(l)), 'this bot watched the visitor');
  ctx.moves = { visit: { id: 'someone else' } };
  turns.length = 0;
  assert.ok(ctx.visitPlay.runFun('show'));
  for (let i = 0; i < 60 && v.doing; i++) await run(500);
  assert.deepEqual(turns, [], "another visit's move record takes no turns");
  assert.ok(bonds.some(([, what]) => what === 'dance'), 'they danced instead');
});

test('a friend who quits four in a row: the line, the stand gone 2.5 s later; coming home ends a game and the invitations', async () => {
  const { ctx, log, sent, run, arrive, relay } = page();
  arrive();
  const games = ctx.visitPlay.games;
  assert.equal(ctx.visitPlay.askFour('f1'), true);
  assert.equal(ctx.visitPlay.askFour('f1'), false, 'one invitation at a time');
  relay('four', { from: 'f1', s: 'yes' });
  assert.equal(games.state().four.turn, YOU, 'the inviter moves first');
  relay('four', { from: 'f1', s: 'quit' });
  assert.ok(log.some(([, l]) => l === MATCH_LINES.quit('Zippy')));
  await run(MATCH.quitClose - 100);
  assert.ok(ctx.ui.querySelector('.four-stand'));
  await run(200);
  assert.equal(ctx.ui.querySelector('.four-stand'), null);
  assert.equal(games.state().four, null);

  assert.equal(ctx.visitPlay.askFour('f1'), true);
  relay('four', { from: 'f1', s: 'yes' });
  ctx.visitPlay.askBattle('f1');
  ctx.visitPlay.leaveTogether();
  assert.deepEqual(sent.at(-1), { t: 'leave' });
  assert.deepEqual(games.state(), { battle: null, four: null, invites: { battle: null, four: null, asked: null } });
  assert.ok(!sent.some((m) => m.t === 'four' && m.s === 'quit'), 'a game ended as gone sends no quit');
});
