// Growing things: what grows from which activity, one growth day per local day, the shelf's
// keepsakes from memory moments, a minute of Lock in, the visits after a growth and the card;
// then the looks picker and the designer of the person's own pot and frame.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  GROWTH, GROWTH_TEXTS, addGrowthDay, clearBotShelf, countMoment, createRoomGrowth, dateWords, frameStage, growthSentence,
  growthsFor, lastReasons,
} from '../../web/js/room/growth.js';
import {
  cleanLetters, cleanOwnName, createRoomMaker, designLook, shownGrowth, withLook, withShelfSize,
} from '../../web/js/room/maker.js';
import { emptyRoom } from '../../web/js/room/record.js';
import { local } from './support/zones.mjs';
import { roomOnFakes, until } from './support/room-errands.mjs';

const obj = (o) => ({ k: 'obj', o, t: 1 });
const spot = (x, y = 0.5) => ({ x, y, p: 0, m: 1, b: 'b' });
const DAY = 86400000;

function grown({ random, ...opts } = {}) {
  const r = roomOnFakes(opts);
  if (random) r.ctx.random = random;
  const growth = createRoomGrowth(r.ctx, r.room);
  r.ready();
  const stored = () => JSON.parse(r.ctx.fake.storage.getItem('quorins.room'));
  return { ...r, growth, stored, count: (key) => r.room.rec().gr[key]?.d?.length ?? 0 };
}

test('each activity grows its things: together the plant (pot and frame too), a chat the stars, play and answers the kit', () => {
  const keys = (what) => growthsFor(what).map((g) => `${g.key}${g.own ? '*' : ''}:${g.reason}`);
  const together = ['plant:a day together', 'pot*:a day together', 'frame*:a day together'];
  assert.deepEqual(keys('chat'), [...together, 'stars:a day we talked']);
  for (const what of ['game', 'battle', 'ball']) assert.deepEqual(keys(what), [...together, 'kit:a game together'], what);
  for (const what of ['boop', 'rub', 'flip', 'dance', 'visitIn', 'visitOut']) assert.deepEqual(keys(what), together, what);
  assert.deepEqual(keys('answered'), ['kit:a question from an AI helper, answered']);
  for (const what of ['dizzy', 'boopOverload', 'selfie', 'cursorPlay']) assert.deepEqual(keys(what), [], what);
});

test('a growth record: one date a day, sorted, reasons cut to 60 and kept for the last 40 dates only', () => {
  const r = emptyRoom();
  assert.equal(addGrowthDay(r, 'plant', '2026-01-05', 'x'.repeat(80)), true);
  assert.equal(addGrowthDay(r, 'plant', '2026-01-05', 'again'), false);
  assert.equal(r.gr.plant.w['2026-01-05'].length, 60);
  assert.equal(addGrowthDay(r, 'plant', '2026-01-03', 'a\u0007bell'), true);
  assert.deepEqual(r.gr.plant.d, ['2026-01-03', '2026-01-05']);
  assert.equal(r.gr.plant.w['2026-01-03'], 'a bell', 'control characters become spaces');
  for (let i = 45; i >= 1; i--) addGrowthDay(r, 'stars', new Date(Date.UTC(2025, 10, i)).toISOString().slice(0, 10), `day ${i}`);
  const g = r.gr.stars;
  assert.equal(g.d.length, 45);
  assert.deepEqual(Object.keys(g.w).sort(), g.d.slice(-40), 'only the last 40 dates keep their reasons');
});

test('the card\'s words: distinct reasons newest first, the first date, frame visit stages, plain dates', () => {
  const g = { d: ['2026-01-01', '2026-01-02', '2026-01-03', '2026-01-04'], w: { '2026-01-01': 'a day together', '2026-01-02': 'a photo you showed me', '2026-01-03': 'a day together' } };
  assert.deepEqual(lastReasons(g), [{ date: '2026-01-03', why: 'a day together' }, { date: '2026-01-02', why: 'a photo you showed me' }]);
  assert.equal(growthSentence('plant', g), 'Leafing out. It grows a little on each day we spend together. Since 1 Jan 2026.');
  assert.equal(growthSentence('stars', undefined), 'A dark sky, waiting. It grows a star on each day we talk.');
  assert.equal(growthSentence('kit', { d: Array.from({ length: 9 }, (_, i) => `2026-02-0${i + 1}`) }),
    '9 of 10 pieces built. It grows a piece each time we lock in or play a game together. Since 1 Feb 2026.');
  assert.deepEqual([dateWords('2026-12-25'), dateWords('nope')], ['25 Dec 2026', '']);
  const stages = [[0, ''], [3, 'Little stars on the corners.'], [6, 'It got a bow.'], [10, 'It has fairy lights now.'], [17, 'The lights are glowing.'], [29, 'The lights are glowing.'], [30, 'It has a gold star now.']];
  for (const [n, want] of stages) assert.equal(frameStage(n), want, `count ${n}`);
});

test('the shelf counts each new moment kind once, never "first-chat", and not twice on one day', () => {
  const r = emptyRoom();
  assert.equal(countMoment(r, 'first-chat', 'We talked', '2026-01-05'), false);
  assert.equal(countMoment(r, 'first-flip', 'Pip landed its first flip', '2026-01-05'), true);
  assert.equal(countMoment(r, 'first-photo', 'A first photo', '2026-01-05'), false, 'the shelf grew today already');
  assert.deepEqual(r.gr.shelf.k, ['first-flip'], 'a kind that came on a grown day is not counted');
  assert.equal(countMoment(r, 'first-photo', '', '2026-01-06'), true, 'it counts another day');
  assert.equal(r.gr.shelf.w['2026-01-06'], 'first-photo', 'without words the kind is the reason');
  assert.equal(countMoment(r, 'first-flip', 'again', '2026-01-07'), false, 'a counted kind never counts again');
  assert.equal(r.gr.shelf.d.length, 2);
});

test('what the bot put on the first shelf itself comes off at start, and the list is emptied', () => {
  const r = emptyRoom();
  r.lk.shelf = { l: 'shelf-gold', m: 1, on: ['a shell', 'a key', 'a shell'], on2: ['a key', 'a leaf'] };
  assert.equal(clearBotShelf(r, ['a shell', 'a key']), true);
  assert.deepEqual([r.lk.shelf.on, r.lk.shelf.on2, r.lk.shelf.l], [[], ['a leaf'], 'shelf-gold']);
  assert.equal(clearBotShelf(r, ['a shell']), false);

  const { room, ctx } = grown({
    lk: { shelf: { l: '', m: 1, on: ['a shell', 'a coin'] } },
    initial: { 'quorins.shelfBotDid': JSON.stringify(['a shell']) },
  });
  assert.deepEqual(room.rec().lk.shelf.on, ['a coin']);
  assert.equal(ctx.store.get('shelfBotDid'), '[]');
});

test('two chats on one day grow the star map once; a chat just after midnight grows it again', () => {
  const { growth, count, ctx, stored } = grown({ start: local(2026, 0, 5, 23, 57) });
  assert.deepEqual(growth.heard('chat'), ['plant', 'stars']);
  assert.deepEqual(growth.heard('chat'), [], 'the same day');
  assert.equal(count('stars'), 1);
  ctx.fake.clock.advance(4 * 60000);
  assert.deepEqual(growth.heard('chat'), ['plant', 'stars'], 'after midnight');
  assert.equal(count('stars'), 2);
  assert.deepEqual(stored().gr.stars.w, { '2026-01-05': 'a day we talked', '2026-01-06': 'a day we talked' }, 'saved');
  assert.equal(count('pot'), 0, 'no pot in the room: it does not grow');
});

test('the pot and the frame grow while they are in the room, even in the box; a game grows the kit over the days', () => {
  const { growth, count, ctx, room } = grown({
    things: { 'o:pot': { ...obj('pot'), bx: { in: 1, m: 1 } }, 'o:frame': obj('frame') },
    lk: { pot: { l: '', m: 1, n: 'Fern' } },
  });
  for (let d = 0; d < 10; d++) {
    ctx.store.set('roomClock', String(d * DAY));
    growth.heard('game');
    growth.heard('ball');
  }
  assert.deepEqual([count('kit'), count('pot'), count('frame'), count('plant')], [10, 10, 10, 10]);
  assert.equal(room.rec().gr.kit.w[room.rec().gr.kit.d[0]], 'a game together');
});

test('a minute of Lock in adds one piece to the kit; leaving starts the count again', () => {
  const { ctx, count, room } = grown();
  const pet = ctx.pet;
  pet.mode = 'lockin';
  ctx.fake.clock.advance(55000);
  assert.equal(count('kit'), 0, 'under a minute');
  ctx.fake.clock.advance(5000);
  assert.equal(count('kit'), 1);
  assert.equal(room.rec().gr.kit.w[room.rec().gr.kit.d[0]], GROWTH_TEXTS.lockin);
  ctx.fake.clock.advance(60000);
  ctx.store.set('roomClock', String(DAY));
  ctx.fake.clock.advance(60000);
  assert.equal(count('kit'), 1, 'one long session counts once, also past midnight');
  pet.mode = 'idle';
  ctx.fake.clock.advance(5000);
  pet.mode = 'lockin';
  ctx.fake.clock.advance(55000);
  assert.equal(count('kit'), 1);
  ctx.fake.clock.advance(5000);
  assert.equal(count('kit'), 2, 'a new session on a new day');
});

test('after the plant grows the bot may water it; something new out of the box comes first', async () => {
  const lucky = () => 0.1;
  const plant = { things: { 'o:plant': obj('plant'), 'o:camera': obj('camera') }, spots: { 'o:plant': spot(0.5) } };
  const { growth, ctx, said } = grown({ ...plant, random: lucky });
  assert.equal(growth.photoStory(), true);
  await until(ctx.fake, () => said.length > 0, 20000, 'the watering line');
  assert.ok(GROWTH_TEXTS.plantWater.includes(said[0]), said[0]);
  assert.ok(ctx.pet.felt.includes('caring'));
  assert.ok(Math.abs(ctx.pet.x - (ctx.room.rectOf('o:plant').x + GROWTH.beside)) <= 10, 'beside the plant');
  assert.equal(ctx.room.rec().gr.plant.w[ctx.room.rec().gr.plant.d[0]], GROWTH_TEXTS.photo);

  // The camera is due (the plant has grown, the box is in): it comes out instead of a visit.
  const due = grown({ things: { 'o:plant': obj('plant') }, spots: plant.spots, random: lucky });
  due.room.rec().it['o:plant'].t = due.room.now() - 2 * DAY;
  due.growth.heard('boop');
  assert.ok(due.room.rec().it['o:camera'], 'the camera came out');
  due.ctx.fake.clock.advance(1000);
  assert.ok(!due.said.some((l) => GROWTH_TEXTS.plantWater.includes(l)), 'no watering visit');

  // Unlucky: no visit at all; and a busy bot is not sent.
  const { growth: g2, said: s2, ctx: c2 } = grown({ ...plant, random: () => 0.9 });
  g2.heard('rub');
  c2.fake.clock.advance(10000);
  assert.deepEqual(s2, []);
  const { growth: g3, said: s3, ctx: c3 } = grown({ ...plant, random: lucky });
  c3.pet.trick = 'spin';
  g3.heard('rub');
  c3.fake.clock.advance(10000);
  assert.deepEqual(s3, []);
});

test('the frame visit names the frame and its stage; the pot\'s watering names the pot', async () => {
  const days = (n) => Array.from({ length: n }, (_, i) => `2025-11-${String(i + 1).padStart(2, '0')}`);
  const { growth, ctx, said } = grown({
    things: { 'o:frame': obj('frame') }, spots: { 'o:frame': spot(0.3, 0.4) },
    gr: { frame: { d: days(9) } }, lk: { frame: { l: '', m: 1, n: 'Our summer' } },
    random: () => 0.1,
  });
  growth.heard('dance');
  await until(ctx.fake, () => said.length > 0, 20000, 'the frame line');
  assert.ok(['I like looking at Our summer. It has fairy lights now.', 'Our summer makes me happy. It has fairy lights now.'].includes(said[0]), said[0]);

  const pot = grown({ things: { 'o:pot': obj('pot') }, spots: { 'o:pot': spot(0.6) }, lk: { pot: { l: '', m: 1, n: 'Fern' } }, random: () => 0.1 });
  pot.growth.heard('boop');
  await until(pot.ctx.fake, () => pot.said.length > 0, 20000, 'the pot line');
  assert.ok(GROWTH_TEXTS.potWater('Fern').includes(pot.said[0]), pot.said[0]);
});

test('the card of a growing thing: its stage and since when, the last reasons, its look and pin', () => {
  const { room, ctx, growth } = grown({
    things: { 'o:plant': obj('plant'), 'o:frame': obj('frame') },
    spots: { 'o:plant': { ...spot(0.5), p: 1 }, 'o:frame': spot(0.2, 0.4) },
    gr: { plant: { d: ['2026-01-01', '2026-01-02'], w: { '2026-01-01': 'a day together', '2026-01-02': 'a <b>photo</b> you showed me' } } },
    lk: { plant: { l: 'plant-cactus', m: 1 }, frame: { l: '', m: 1, n: '' } },
  });
  const card = growth.card('o:plant');
  const texts = [...card.querySelectorAll('h3, p, li')].map((n) => n.textContent);
  assert.deepEqual(texts, [
    'Plant',
    'A sprout. It grows a little on each day we spend together. Since 1 Jan 2026.',
    'a <b>photo</b> you showed me2 Jan 2026',
    'a day together1 Jan 2026',
    'Look: Cactus Pinned here.',
  ]);
  assert.equal(card.querySelector('b'), null, 'a reason stays text');
  assert.equal(room.selected(), 'o:plant');
  assert.equal(room.provided('plant').card, growth.card);

  const frame = growth.card('o:frame');
  assert.deepEqual([...frame.querySelectorAll('h3, p')].map((n) => n.textContent), [
    'Your picture frame', 'A new frame, just hung. It grows a little on each day we spend together.', GROWTH_TEXTS.ownFrame,
  ]);
  frame.querySelector('button.no').click();
  assert.equal(ctx.cards.node, null, 'Done closes it');
});

test('a new memory moment grows the shelf with its words and saves', () => {
  const { growth, stored } = grown();
  assert.equal(growth.moment('first-chat', 'We talked'), false);
  assert.equal(growth.moment('level:pip:Pals', 'Became Pals with Pip'), true);
  assert.equal(growth.moment('first-flip', 'Pip landed its first flip'), false, 'once a day');
  assert.deepEqual(stored().gr.shelf.k, ['level:pip:Pals']);
  assert.equal(Object.values(stored().gr.shelf.w)[0], 'Became Pals with Pip');
});

// ---- looks and the own pot and frame ----

function made(opts = {}) {
  const r = roomOnFakes(opts);
  const maker = createRoomMaker(r.ctx, r.room);
  r.ready();
  const labels = (node, sel) => [...node.querySelectorAll(sel)].map((b) => b.textContent);
  const press = (node, sel, label) => [...node.querySelectorAll(sel)].find((b) => b.textContent.startsWith(label)).click();
  return { ...r, maker, labels, press };
}
const pic = (t) => ({ k: 'pic', t, pic: `data:image/jpeg;base64,${'A'.repeat(8)}` });

test('own names and initials are cleaned; a look keeps the record\'s other fields; grown-up stages for the drawings', () => {
  const names = [
    ['', 'frame', 'Our picture'], ['   ', 'pot', 'Sprout'], ['  My\u0007  little\n fern ', 'pot', 'My little fern'],
    ['A'.repeat(25), 'frame', 'A'.repeat(20)], ['Ten chars  and then some', 'pot', 'Ten chars and then s'],
  ];
  for (const [value, kind, want] of names) assert.equal(cleanOwnName(value, kind), want, JSON.stringify(value));
  assert.deepEqual([cleanLetters('ab-1z9'), cleanLetters('é!'), cleanLetters(null)], ['AB1', '', '']);
  assert.deepEqual(withLook({ l: '', m: 1, s: 'shelfsize-tall', on: ['a'] }, 'shelf-gold', 9), { l: 'shelf-gold', m: 9, s: 'shelfsize-tall', on: ['a'] });
  assert.deepEqual(withShelfSize({ l: 'shelf-gold', m: 1, s: 'shelfsize-tall' }, '', 9), { l: 'shelf-gold', m: 9 });
  assert.deepEqual([shownGrowth('frame', 3), shownGrowth('kit', 0), shownGrowth('plant', 40), shownGrowth('stars', 2)], [30, 17, 40, 12]);
  assert.deepEqual(designLook('frame', 'round.14182B.DDE7F5.rainbow.photo', '', 'p1', 5), { l: 'round.14182B.DDE7F5.rainbow.photo', m: 5, n: 'Our picture', p: 'p1' });
  assert.deepEqual(designLook('frame', 'bogus', 'Us', 'p1', 5), { l: 'square.C99A4B.F4F1EA.FFD23F.hills', m: 5, n: 'Us' }, 'no picture without the photo scene');
});

test('the looks picker: the things out with looks, outfits with the window, the makers; choosing a look brings the thing anew', () => {
  const { ctx, room, maker, labels, press } = made({
    things: { 'o:plant': obj('plant'), 'o:shelf': obj('shelf'), 'o:window': obj('window'), 'o:tv': obj('tv') },
    spots: { 'o:plant': spot(0.2), 'o:shelf': spot(0.5, 0.3), 'o:window': spot(0.8, 0.3), 'o:tv': spot(0.6) },
    lk: { shelf: { l: '', m: 1, s: 'shelfsize-tall' } },
  });
  const host = ctx.doc.createElement('div');
  maker.renderLooks(host);
  assert.deepEqual(labels(host, '.room-looks .tile'), ['Plant', 'Shelves', 'Window', 'Weather outfits', 'Make a plant', 'Make a frame']);
  assert.equal(host.lastChild.textContent, 'Looks never change how a thing grows.');
  press(host, '.room-looks .tile', 'Shelves');
  assert.deepEqual(labels(host, '.room-looks-detail .choice'), ['Oak shelfOn', 'Crystal shelf', 'Gold shelf', 'Small shelf', 'Long shelf', 'BookcaseOn']);
  press(host, '.room-looks .tile', 'Shelves');
  assert.equal(host.querySelector('.room-looks-detail'), null, 'a second tap closes it');

  ctx.cards.openCard('room-place');
  press(host, '.room-looks .tile', 'Shelves');
  const before = JSON.stringify(room.rec().lk.shelf);
  press(host, '.room-looks-detail .choice', 'Oak shelf');
  assert.equal(JSON.stringify(room.rec().lk.shelf), before, 'the current look changes nothing');
  press(host, '.room-looks-detail .choice', 'Gold shelf');
  const stored = JSON.parse(ctx.fake.storage.getItem('quorins.room')).lk.shelf;
  assert.deepEqual([stored.l, stored.s], ['shelf-gold', 'shelfsize-tall'], 'the bookcase stays a bookcase');
  assert.equal(ctx.cards.node, null, 'the card closed');
  assert.ok(ctx.pet.felt.includes('excited'));
  assert.ok(room.waiting.has('o:shelf'), 'the bot brings it anew');
  assert.equal(room.tabs().find((t) => t.key === 'looks')?.draw?.label, 'Looks');

  const bare = made();
  const h2 = bare.ctx.doc.createElement('div');
  bare.maker.renderLooks(h2);
  assert.equal(h2.firstChild.textContent, 'Things you put in your room show up here, with their looks.');
  assert.deepEqual(bare.labels(h2, '.room-looks .tile'), ['Make a plant', 'Make a frame']);
});

test('a weather outfit is tried on through the window\'s weather; without a town the picker says to set one', () => {
  const { ctx, room, maker, press } = made({ things: { 'o:window': obj('window') }, spots: { 'o:window': spot(0.5, 0.3) } });
  const tried = [];
  room.weather = { preview: (key) => tried.push(key) };
  const host = ctx.doc.createElement('div');
  maker.renderLooks(host);
  press(host, '.room-looks .tile', 'Weather outfits');
  assert.match(host.querySelector('.room-looks-detail .note').textContent, /when the weather at your window matches\. Set your town in the window first\.$/);
  press(host, '.room-looks-detail .choice', 'Snow day');
  assert.deepEqual(tried, ['wear-snow']);
  ctx.store.set('wxPlace', '{"name":"Oslo"}');
  maker.renderLooks(host);
  assert.match(host.querySelector('.room-looks-detail .note').textContent, /matches\.$/);
});

test('a new frame with an empty title is "Our picture"; with photos it starts with the newest one in it', () => {
  const { ctx, room, maker, labels, press, said } = made();
  const card = maker.openMaker('frame');
  assert.equal(card.querySelector('h3').textContent, 'Make your own picture frame');
  assert.ok(!labels(card, '.chip').includes('A photo of ours'), 'no photo scene without pictures');
  assert.ok(labels(card, '.note').includes('Put a photo in the room to frame it.'));
  press(card, 'button', 'Put it in the room');
  assert.deepEqual(room.rec().lk.frame, { l: 'square.C99A4B.F4F1EA.FFD23F.hills', m: room.rec().lk.frame.m, n: 'Our picture' });
  assert.equal(room.rec().it['o:frame'].k, 'obj');
  assert.ok(room.waiting.has('o:frame'));
  ctx.fake.clock.advance(2300);
  assert.ok(['Our picture. I\'ll hang it where I can see it.', 'A frame you made. Our picture is perfect.'].includes(said.at(-1)), said.at(-1));

  const withPics = made({ things: { p1: pic(10), p2: pic(30), p3: pic(20) } });
  const c2 = withPics.maker.openMaker('frame');
  assert.equal(c2.querySelector('.chip[data-key="photo"]').getAttribute('aria-pressed'), 'true', 'the photo scene first');
  assert.deepEqual([...c2.querySelectorAll('.maker-photos button')].map((b) => b.dataset.id), ['p2', 'p3', 'p1'], 'newest first');
  assert.ok(c2.querySelector('.preview image.room-photo')?.getAttribute('href')?.startsWith('data:image/jpeg'), 'the preview shows it');
  withPics.press(c2, '.maker-photos button', '');
  const input = c2.querySelector('label.name input');
  input.value = '  Beach\tday ';
  input.dispatchEvent(new withPics.ctx.win.Event('input'));
  withPics.press(c2, 'button', 'Put it in the room');
  assert.deepEqual([withPics.room.rec().lk.frame.n, withPics.room.rec().lk.frame.p], ['Beach day', 'p2']);
  const hung = withPics.room.thingEl('o:frame').querySelector('.art > svg image.room-photo');
  assert.ok(hung?.getAttribute('href')?.startsWith('data:image/jpeg'), 'the frame in the room shows the photo');
});

test('redesigning the pot: its own name in the title, initials only with that pattern, upper-cased', () => {
  const { ctx, room, maker, press, said } = made({
    things: { 'o:pot': obj('pot') }, spots: { 'o:pot': spot(0.4) },
    lk: { pot: { l: 'bowl.3B82F6.FBBF24.FF6B9E.dots.', m: 1, n: 'Fern' } },
  });
  assert.equal(room.actionsOf('o:pot').find((a) => a.key === 'own').label, 'Redesign it');
  const card = maker.openMaker('pot');
  assert.equal(card.querySelector('h3').textContent, 'Redesign Fern');
  assert.equal(card.querySelector('label.letters'), null);
  press(card, '.chip', 'Initials');
  const letters = card.querySelector('label.letters input');
  letters.value = 'ab!c';
  letters.dispatchEvent(new ctx.win.Event('input'));
  assert.equal(letters.value, 'ABC');
  press(card, '.swatch[data-key="16A34A"]', '');
  press(card, 'button', 'Save');
  assert.equal(room.rec().lk.pot.l, 'bowl.16A34A.FBBF24.FF6B9E.letters.ABC');
  assert.equal(room.rec().lk.pot.n, 'Fern');
  ctx.fake.clock.advance(2300);
  assert.ok(['Fern looks great.', 'Ooh, Fern has a new look.'].includes(said.at(-1)), said.at(-1));
});

test('in a started page: a chat grows the plant and the star map, a new memory moment the shelf, once a day each', async () => {
  const { started } = await import('./support/started.mjs');
  const { nativeFake } = await import('./support/memory-fakes.mjs');
  const native = nativeFake();
  const answers = Object.fromEntries(['memory_all', 'memory_add', 'memory_update', 'memory_set', 'memory_used', 'memory_vecs']
    .map((cmd) => [cmd, (args) => native.invoke(cmd, args)]));
  const { ctx, fake } = started({ standIn: false, answers, initial: { 'quorins.adult': 'yes' } });
  fake.clock.advance(2000);
  await ctx.memory.ready;
  ctx.cond.did('chat');
  ctx.cond.did('chat');
  await ctx.memory.moment('thing:a1', 'Got a mug from Ada');
  await ctx.memory.moment('first-chat', 'They had their first chat');
  const gr = JSON.parse(ctx.store.get('room')).gr;
  assert.deepEqual([gr.plant?.d.length, gr.stars?.d.length, gr.shelf?.d.length], [1, 1, 1]);
  assert.deepEqual(Object.values(gr.shelf.w), ['Got a mug from Ada']);
});
