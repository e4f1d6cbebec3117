// Made objects in a room on the fakes: the limit of five, recipes for newer versions, following,
// privacy while the AI helpers are locked, the chat phrases, rules, and the values they show.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createClay } from '../../web/js/room/clay.js';
import { CLAY_TEXTS, parseOkToShow, tapOutcome } from '../../web/js/room/clay-rules.js';
import { createObjectValues, mergeValues, readValues } from '../../web/js/room/clay-values.js';
import { readyObjects } from '../../web/js/objects/recipe.js';
import { memoryStorage } from './support/fakes.mjs';
import { roomOnFakes, settle } from './support/room-errands.mjs';

const START = Date.UTC(2026, 3, 11, 9, 0);
const GROWN = { plant: { d: Array.from({ length: 8 }, (_, i) => `2026-04-0${i + 1}`) } };

function made(mk = {}, things = {}, extra = {}) {
  const record = { v: 1, at: 0, it: { 'o:plant': { k: 'obj', o: 'plant', t: 1 }, ...things }, lay: { desk: {}, phone: {} }, gr: GROWN, lk: {}, bk: {}, mk, dv: {} };
  const s = roomOnFakes({ start: START, initial: { 'quorins.room': JSON.stringify(record), 'quorins.roomBoxIn': 'yes' } });
  const asked = [];
  s.ctx.botAsk = async (text, choices) => { asked.push(text); return s.answer?.(text, choices) ?? null; };
  s.asked = asked;
  if (extra.jobs) s.ctx.jobs = extra.jobs;
  createClay(s.ctx, s.room, extra.opts ?? {});
  s.ready();
  return s;
}

const clayThing = (out = true) => ({ k: 'clay', t: 1, bx: { in: out ? 0 : 1, m: 1 } });
const rec = (r, more = {}) => ({ r, rev: 1, m: 1, t: 1, ...more });

test('a sixth object from the box is refused with the room-for-five text, and the limit counts the box too', async () => {
  const s = made();
  const tiles = () => s.room.boxTiles().filter((t) => t.key.startsWith('clay:'));
  assert.deepEqual(tiles().map((t) => t.label), ['Little clock', 'Weather sign', 'Next up sign', 'Reminder sign', 'Folder board']);
  assert.equal(s.room.boxTiles().at(-1).label, 'Countdown');
  const [clock, weather, ...rest] = tiles();
  clock.tap();
  weather.tap();
  assert.deepEqual(tiles().map((t) => t.label), ['Next up sign', 'Reminder sign', 'Folder board']);
  rest[0].tap();
  rest[1].tap();
  s.room.clayAdd({ ...readyObjects.weather, name: 'Spare sign' }, { by: 'Claude' }); // waiting in the box
  assert.equal(s.room.clayFull(), true);
  rest[2].tap();
  assert.equal(s.said.at(-1), 'I only have room for 5 of these. Tap one and remove it first.');
  assert.equal(Object.keys(s.room.rec().mk).length, 5);
  assert.equal(s.room.clayAdd(readyObjects.weather, { ask: false }), null);
  assert.equal(s.room.clayGift(readyObjects.clock, 'Sam', 'abc'), null);
  s.room.boxTiles().find((t) => t.label === 'Countdown').tap();
  assert.equal(s.said.at(-1), 'Tell me the date, like: make a countdown to February 14.');
  assert.equal(s.room.clayHear('make a countdown to May 1'), true);
  assert.equal(s.said.at(-1), 'I only have room for 5 of these. Tap one and remove it first.');
  s.room.clayRemove(s.room.clayWaiting()[0]);
  assert.equal(s.room.clayFull(), false);
});

test('a recipe made for a newer version is never drawn, and a new one of that version is not taken', () => {
  const future = { v: 5, name: 'Hover board', place: 'floor', body: 'board', fly: true };
  const s = made({ 'm:new1': rec(future) }, { 'm:new1': clayThing() });
  assert.equal(s.room.clayRecipe('m:new1'), null);
  assert.equal(s.room.clayHas('m:new1'), false);
  assert.equal(s.room.clayName('m:new1'), 'it');
  assert.equal(s.room.objectView('m:new1').svg, '');
  assert.equal(s.room.provided('clay').art('m:new1').innerHTML, '');
  assert.equal(s.room.clayAdd(future, { ask: false }), null);
  assert.equal(s.room.clayGift(future, 'Sam', 'abc'), null);
});

test('a newer version waiting in the box is neither offered nor brought in', () => {
  const future = { v: 5, name: 'Hover board', place: 'floor', drawing: '<svg viewBox="0 0 10 10"><foo/></svg>' };
  const s = made({ 'm:new2': rec(future, { ask: 1, by: 'an AI helper' }) }, { 'm:new2': clayThing(false) });
  s.ctx.deliveries = { bring: () => { throw new Error('brought'); } };
  assert.deepEqual(s.room.clayWaiting(), ['m:new2']);
  assert.equal(s.room.clayOffer('m:new2'), null);
  assert.equal(s.room.clayDeliver('m:new2'), false);
});

test('two objects cannot follow each other', async () => {
  const s = made({ 'm:a1': rec(readyObjects.clock), 'm:b1': rec(readyObjects.weather) }, { 'm:a1': clayThing(), 'm:b1': clayThing() });
  assert.equal(s.room.clayHear('make the little clock follow the weather sign'), true);
  await settle();
  assert.equal(s.said.at(-1), 'Okay. Little clock follows Weather sign now.');
  assert.deepEqual(s.room.clayRecipe('m:a1').shows, { source: 'follow', of: 'm:b1' });
  assert.equal(s.room.clayHear('make the weather sign follow the little clock'), true);
  await settle();
  assert.equal(s.said.at(-1), 'Little clock already follows this one, so it can\'t follow back.');
  assert.equal(s.room.clayRecipe('m:b1').shows.source, 'weather');
  assert.equal(s.room.clayHear('make the little clock stop following'), true);
  await settle();
  assert.equal(s.said.at(-1), 'Okay. Little clock is on its own again.');
  assert.deepEqual(s.room.clayRecipe('m:a1').shows, { source: 'clock' });
});

test('locked, a private weather sign asks to unlock; once shown when locked it tells its value', async () => {
  const unlocks = [];
  const jobs = { unlocked: () => false, unlock: async () => { unlocks.push(1); return false; } };
  const s = made({ 'm:w1': rec(readyObjects.weather) }, { 'm:w1': clayThing() }, { jobs });
  s.room.provided('clay').tap('m:w1');
  await settle();
  assert.deepEqual(s.said.slice(-2), ["That one's private. Let me check it's you.", 'Okay. It stays private.']);
  assert.equal(unlocks.length, 1);
  assert.equal(s.room.objectView('m:w1').value, '');
  assert.equal(s.room.clayHear('okay to show my weather sign when locked'), true);
  assert.equal(s.said.at(-1), 'Okay. Weather sign stays showing, even locked.');
  s.room.provided('clay').tap('m:w1');
  await settle();
  assert.equal(s.said.at(-1), "I can't see the weather right now.");
  assert.equal(unlocks.length, 1);
  assert.equal(s.room.objectView('m:w1').value, '--');

  // Without any unlock at hand it only says so.
  const t = made({ 'm:w1': rec(readyObjects.weather) }, { 'm:w1': clayThing() }, { opts: { unlocked: () => false } });
  t.room.provided('clay').tap('m:w1');
  assert.equal(t.said.at(-1), "That one's private until you unlock.");
});

test('the change phrases answer as the room does', async () => {
  const big = { ...readyObjects.clock, name: 'Big clock', size: 'large' };
  const s = made({ 'm:c1': rec(big) }, { 'm:c1': clayThing() });
  const cases = [
    ['make the big clock bigger', "It's as big as it goes."],
    ['make the big clock smaller', 'There you go.'],
    ['put the big clock back', 'There. Back to how it was.'],
    ['put the big clock back', "I don't have an older one to go back to."],
    ['make the big clock wiggle', 'Ooh, look at it go.'],
    ['make the big clock stay still', 'Okay. Nice and still.'],
    ['make the big clock stop opening', "It doesn't do that now."],
    ['make the big clock open my calendar', 'Okay. Tap it twice to open your calendar.'],
    ['make the big clock open my bank account', 'An object can only open your own tools, like your calendar, reminders or friends.'],
    ['make the big clock stop opening anything', 'Okay. Big clock is just itself again.'],
    ['turn the big clock red when it goes over 50', "That one doesn't have a number to watch yet."],
    ['make the big clock look like a rocket', "I'd need an AI app like ChatGPT or Claude to change how it looks."],
    ['make a countdown', 'Sure! Tell me the date, like: make a countdown to February 14.'],
  ];
  for (const [line, want] of cases) {
    assert.equal(s.room.clayHear(line), true, line);
    await settle();
    assert.equal(s.said.at(-1), want, line);
  }
  assert.equal(s.room.clayRecipe('m:c1').size, 'large');
  // Lines that are not about the objects stay with the rest of the turn.
  for (const line of ['make it snappy', 'what time is it', 'make the lamp bigger', 'okay to show my diary']) {
    assert.equal(s.room.clayHear(line), false, line);
  }
});

test('a countdown with a date goes up at once, and a redesign goes to the AI apps with the object', async () => {
  const asked = [];
  const s = made({}, {}, { jobs: { makeThing: async (words, id) => asked.push([words, id]) } });
  assert.equal(s.room.clayHear('make a countdown to May 1'), true);
  const [id] = Object.keys(s.room.rec().mk);
  assert.deepEqual(s.room.clayRecipe(id).shows, { source: 'countdown', to: '2026-05-01' });
  assert.equal(s.room.rec().it[id].bx.in, 0);
  assert.equal(s.room.clayHear('make the countdown look like a rocket'), true);
  await settle();
  assert.deepEqual(asked, [['make the countdown look like a rocket', id]]);
});

test('an added object waits in the box for a yes, is offered, and comes out or leaves', () => {
  const s = made();
  const id = s.room.clayAdd({ ...readyObjects.weather, name: 'Rain sign' }, { by: 'an AI helper', said: 'a sign for rain' });
  assert.match(id, /^m:[0-9a-z]+$/);
  assert.deepEqual(s.room.clayWaiting(), [id]);
  const offer = s.room.clayOffer(id);
  assert.equal(offer.by, 'an AI helper');
  assert.equal(offer.r.name, 'Rain sign');
  assert.match(offer.thumb, /^data:image\/svg\+xml;base64,/);
  assert.equal(s.room.clayOut(id), false);
  s.room.clayLater(id);
  assert.deepEqual(s.room.clayWaiting(), []);
  assert.equal(s.room.clayOffer(id), null);
  s.room.clayUp(id);
  assert.equal(s.room.clayOut(id), true);
  s.room.clayValues.set(id, { text: 'Rain' });
  s.room.clayRemove(id);
  assert.deepEqual(s.room.rec().mk[id], { gone: 1, m: s.room.now(), t: s.room.rec().mk[id].t });
  assert.equal(s.room.rec().it[id], undefined);
  assert.equal(s.room.clayValues.get(id), null);
  assert.equal(s.room.clayName(id), 'it');
});

test('a fed number fires its rule once, speaks its line and glows', async () => {
  const gauge = { v: 2, name: 'Gold gauge', place: 'wall', body: 'gauge', shows: { source: 'fixed', n: 10 }, when: [{ over: 50, glow: 'red', say: 'Gold is up!' }] };
  const s = made({ 'm:g1': rec(gauge) }, { 'm:g1': clayThing() });
  assert.equal(s.room.clayFeed('m:g1', { n: 60, unit: '$' }), true);
  for (let i = 0; i < 40; i++) { s.ctx.fake.clock.advance(250); await settle(); }
  assert.deepEqual(s.room.clayValues.get('m:g1').st, [0]);
  assert.ok(s.said.includes('Gold is up!'));
  const node = s.room.provided('clay').art('m:g1');
  assert.ok(node.classList.contains('glow'));
  assert.equal(node.style.getPropertyValue('--glow'), '#E2574C');
  assert.match(node.innerHTML, />60\$</);
  const n = s.said.length;
  s.room.clayFeed('m:g1', { n: 61 });
  for (let i = 0; i < 40; i++) { s.ctx.fake.clock.advance(250); await settle(); }
  assert.equal(s.said.filter((l) => l === 'Gold is up!').length, 1, 'a rule that stays on does not fire again');
  assert.ok(s.said.length >= n);
});

test('outside text on an object is drawn as text', () => {
  const s = made({ 'm:t1': rec({ v: 2, name: 'Note sign', place: 'wall', body: 'sign', shows: { source: 'fixed', text: 'hi' } }) }, { 'm:t1': clayThing() });
  s.room.clayFeed('m:t1', { text: '<img src=x>' });
  const node = s.room.provided('clay').art('m:t1');
  assert.equal(node.querySelector('img'), null);
  assert.match(node.textContent, /<img src=x>/);
});

test('what a tap says', () => {
  const clock = readyObjects.clock;
  const cases = [
    [{ recipe: { ...clock, shows: { source: 'follow', of: 'm:x' } }, follow: { found: false } }, { say: 'Little clock was following something that\'s gone.', secs: 4 }],
    [{ recipe: { ...clock, shows: { source: 'follow', of: 'm:x' } }, follow: { found: true, name: 'Gold gauge', line: '60$' } }, { say: 'Gold gauge says 60$.', secs: 4 }],
    [{ recipe: { ...clock, shows: { source: 'follow', of: 'm:x' } }, follow: { found: true, name: 'Gold gauge', line: '', private: true } }, { unlock: true }],
    [{ recipe: { ...clock, shows: { source: 'follow', of: 'm:x' } }, follow: { found: true, name: 'Gold gauge', line: '' } }, { say: 'It follows Gold gauge, which has nothing to show yet.', secs: 4 }],
    [{ recipe: readyObjects.folder, computer: false }, { folder: true }],
    [{ recipe: { v: 2, name: 'Lamp', place: 'floor', body: 'lamp', say: 'Glowing!' }, private: true }, { say: 'Glowing!', secs: 3.5 }],
    [{ recipe: { v: 2, name: 'Photo frame', place: 'wall', body: 'screen', takes: 'picture' }, private: true, picture: true }, { unlock: true }],
    [{ recipe: { v: 2, name: 'Lamp', place: 'floor', body: 'lamp' }, value: { say: 'Fed line' } }, { say: 'Fed line', secs: 4 }],
    [{ recipe: { v: 2, name: 'A tiny lamp', place: 'floor', body: 'lamp' } }, { say: 'This is a tiny lamp.', secs: 4 }],
    [{ recipe: { v: 2, name: 'Lamp', place: 'floor', body: 'lamp' }, hint: 'Tap it twice to open your calendar.' }, { say: 'Tap it twice to open your calendar.', secs: 4 }],
  ];
  for (const [o, want] of cases) assert.deepEqual(tapOutcome({ now: START, ...o }), want, JSON.stringify(o));
});

test('"okay to show" finds the words in lines of any length without a slow search', () => {
  const cases = [
    ['okay to show my weather sign when locked', 'weather sign'],
    ['Always show the gold gauge!!', 'gold gauge'],
    ['fine to show Next up sign while I am away.', 'Next up sign'],
    ['show my weather sign', null],
  ];
  for (const [line, want] of cases) assert.equal(parseOkToShow(line), want, line);
  const long = `ok to show ${'!'.repeat(3990)}x`;
  assert.equal(parseOkToShow(long), `${'!'.repeat(3990)}x`);
  assert.equal(CLAY_TEXTS.full(), 'I only have room for 5 of these. Tap one and remove it first.');
});

test('stored values: a broken record reads empty, bad entries drop, and the newer change wins a merge', async () => {
  for (const raw of ['{oops', '[]', '{"list":[1]}', null]) assert.deepEqual(readValues(raw), { at: 0, list: {} });
  const kept = readValues(JSON.stringify({ at: 5, list: { 'm:a': { n: 3, unit: '%', at: 1, m: 2 }, 'bad id!': { n: 1 }, 'm:b': 'no', 'm:c': { text: 'x'.repeat(2000), more: Array(9).fill('y'.repeat(200)) } } }));
  assert.deepEqual(Object.keys(kept.list), ['m:a', 'm:c']);
  assert.equal(kept.list['m:c'].text.length, 14);
  const { record, took } = mergeValues({ at: 5, list: { 'm:a': { n: 1, m: 10 }, 'm:b': { n: 2, m: 10 } } }, { at: 9, list: { 'm:a': { n: 9, m: 10 }, 'm:b': { n: 8, m: 11 } } });
  assert.equal(took, true);
  assert.deepEqual([record.at, record.list['m:a'].n, record.list['m:b'].n], [9, 1, 8]);

  let t = 100;
  const store = { m: memoryStorage(), get(k) { return this.m.getItem(k); }, set(k, v) { this.m.setItem(k, v); } };
  const lock = { pub: 'me', sealFor: async (pub, v) => ({ sealed: JSON.stringify(v), pub }), openFrom: async (pub, box) => JSON.parse(box.sealed) };
  const v = createObjectValues({ store, now: () => t, lock });
  const seen = [];
  v.onChange((id, value) => seen.push([id, value?.n ?? null]));
  assert.equal(v.set('m:a', { n: 4 }), true);
  assert.equal(v.set('m:a', { text: 'z'.repeat(2000), say: 's'.repeat(900), more: Array(8).fill('m'.repeat(80)), by: 'b'.repeat(30) }), true);
  assert.equal(v.set('bad id!', { n: 1 }), false);
  const out = await v.exportData();
  assert.equal(await v.exportData(), out, 'sealed again only after a change');
  t = 200;
  const arrived = [];
  v.onArrive(() => arrived.push(1));
  assert.equal(await v.mergeData({ at: 300, pub: 'other', box: { sealed: JSON.stringify({ at: 300, list: { 'm:z': { n: 7, m: 250 } } }) } }), true);
  assert.equal(v.get('m:z').n, 7);
  assert.equal(arrived.length, 1);
  assert.equal(await v.mergeData({ at: 100, box: {} }), false);
  assert.deepEqual(seen[0], ['m:a', 4]);
});

test('a waiting object is brought in and asked about; each answer puts it up, away or in the box', async () => {
  const cases = [
    ['Claude', ['Put it up'], (s, id) => assert.equal(s.room.clayOut(id), true)],
    ['an AI helper', ['No thanks'], (s, id) => { assert.equal(s.room.clayHas(id), false); assert.equal(s.said.at(-1), "Okay. I'll leave that one."); }],
    ['Claude', ['Not now'], (s, id) => { assert.deepEqual(s.room.clayWaiting(), []); assert.equal(s.room.clayOut(id), false); assert.equal(s.said.at(-1), "Okay. It's in my box when you want it."); }],
    ['Claude', [null, null], (s, id) => { assert.deepEqual(s.room.clayWaiting(), []); assert.equal(s.room.clayHas(id), true); }],
  ];
  for (const [by, answers, check] of cases) {
    const s = made();
    const brought = [];
    s.ctx.deliveries = { bring: (d) => { brought.push(d.kind); Promise.resolve().then(d.run); } };
    s.answer = () => answers.shift() ?? null;
    const id = s.room.clayAdd({ ...readyObjects.weather, name: 'Rain sign' }, { by });
    assert.equal(s.room.clayDeliver(id), true);
    assert.equal(s.room.clayDeliver(id), false, 'already on its way');
    await settle();
    if (answers.length) { s.ctx.fake.clock.advance(600000); await settle(); }
    assert.match(s.asked[0], new RegExp(`^${by[0].toUpperCase()}${by.slice(1)} made this: Rain sign\\. It shows the weather\\. Put it up\\?$`));
    check(s, id);
    assert.ok(brought.every((k) => k === 'clay'));
  }
  const none = made();
  const id = none.room.clayAdd(readyObjects.weather, { by: 'Claude' });
  assert.equal(none.room.clayDeliver(id), false, 'without deliveries it waits in the box');
  assert.deepEqual(none.room.clayWaiting(), [id]);
});

test('the card: made by whom, the lock toggle for what is private, and remove after a yes; a double tap opens its tool', async () => {
  const jobs = { unlocked: () => false, unlock: async () => false };
  const cal = { ...readyObjects.event, name: 'Cal sign', opens: 'calendar' };
  const s = made({ 'm:w1': rec(readyObjects.weather, { by: 'Claude', t: START }), 'm:c2': rec(cal) }, { 'm:w1': clayThing(), 'm:c2': clayThing() }, { jobs });
  const given = [];
  s.ctx.gifts = { giveObject: (id) => given.push(id) };
  const seam = s.room.provided('clay');
  const card = seam.card('m:w1');
  assert.equal(card.querySelector('h3').textContent, 'Weather sign');
  const notes = [...card.querySelectorAll('.note')].map((n) => n.textContent);
  assert.ok(notes.includes('Unlock to see what it says.'));
  assert.ok(notes.some((n) => /^Made by Claude, April 11\.$/.test(n)), notes.join(' | '));
  const buttons = () => [...s.ctx.cards.node.querySelectorAll('button')].map((b) => b.textContent);
  assert.deepEqual(buttons(), ['Done', 'Give a copy', 'Show it when locked', 'Remove']);
  s.ctx.cards.node.querySelectorAll('button')[2].click();
  assert.equal(s.said.at(-1), 'Okay. Weather sign stays showing, even locked.');
  assert.deepEqual(buttons(), ['Done', 'Give a copy', 'Hide it when locked', 'Remove']);
  s.answer = (text) => (text === "Remove Weather sign? I can't bring it back." ? 'Remove' : null);
  s.ctx.cards.node.querySelectorAll('button')[3].click();
  await settle();
  assert.equal(s.room.clayHas('m:w1'), false);

  const used = [];
  s.ctx.useFeature = (w) => used.push(w);
  seam.twice('m:c2');
  assert.deepEqual(used, ['calendar']);
});

test('which one: by name, else the only one, else the person picks among the names', async () => {
  const s = made({ 'm:a1': rec(readyObjects.clock), 'm:b1': rec(readyObjects.weather) }, { 'm:a1': clayThing(), 'm:b1': clayThing() });
  assert.equal(await s.room.clayWhich('weather'), 'm:b1');
  assert.equal(await s.room.clayWhich('the little clock'), 'm:a1');
  s.answer = (text, choices) => { assert.deepEqual(choices, ['Little clock', 'Weather sign']); return 'Weather sign'; };
  assert.equal(await s.room.clayWhich(null), 'm:b1');
  assert.deepEqual(s.asked, ['Which one?']);
  s.room.provided('clay').tap('m:a1');
  assert.equal(await s.room.clayWhich(null), 'm:a1', 'the one tapped a moment ago');
});

test('a picture for an object that holds one: only images, kept small on this device', async () => {
  const frame = { v: 4, name: 'Photo frame', place: 'wall', body: 'screen', takes: 'picture' };
  const jpeg = 'data:image/jpeg;base64,/9j/4AAQSkZJRg==';
  let shrunk = jpeg;
  const s = made({ 'm:f1': rec(frame), 'm:c1': rec(readyObjects.clock) }, { 'm:f1': clayThing(), 'm:c1': clayThing() }, { opts: { shrink: async () => shrunk } });
  s.ctx.store.set('clayPics', '{oops'); // unreadable: no pictures
  assert.equal(s.room.provided('clay').art('m:f1').querySelector('img'), null);
  assert.equal(await s.room.clayTakePicture('m:f1', { type: 'text/plain' }), false);
  assert.equal(s.said.at(-1), 'That one only holds pictures.');
  assert.equal(await s.room.clayTakePicture('m:c1', { type: 'image/png' }), false, 'a clock takes no pictures');
  shrunk = 'javascript:alert(1)';
  assert.equal(await s.room.clayTakePicture('m:f1', { type: 'image/png' }), false);
  assert.equal(s.said.at(-1), "I couldn't read that picture.");
  shrunk = jpeg;
  assert.equal(await s.room.clayTakePicture('m:f1', { type: 'image/png' }), true);
  assert.equal(s.said.at(-1), 'There. Photo frame has it now. It stays on this device.');
  assert.deepEqual(JSON.parse(s.ctx.store.get('clayPics')), { 'm:f1': jpeg });
  assert.equal(s.room.provided('clay').art('m:f1').querySelector('img.clay-pic').getAttribute('src'), jpeg);
  s.room.clayRemove('m:f1');
  assert.deepEqual(JSON.parse(s.ctx.store.get('clayPics')), {});
});

test('a folder board shows the newest names as text, picks its folder on the computer only', async () => {
  const asks = [];
  const opts = {
    folderNames: async (path) => { asks.push(path); return ['<b>plan</b>.txt', 'notes.md', 42]; },
    pickFolder: async () => '/home/me/Work',
  };
  const s = made({ 'm:f1': rec(readyObjects.folder) }, { 'm:f1': clayThing() }, { opts });
  const seam = s.room.provided('clay');
  seam.tap('m:f1');
  await settle();
  assert.equal(s.said.at(-1), "Okay. I'll show what's newest in Work.");
  assert.deepEqual(asks, ['/home/me/Work']);
  seam.tap('m:f1');
  assert.equal(s.said.at(-1), 'Newest in there: <b>plan</b>.txt, notes.md.');
  const node = seam.art('m:f1');
  assert.equal(node.querySelector('b'), null);
  assert.match(node.textContent, /<b>plan<\/b>/);
  s.ctx.fake.clock.advance(30000);
  await settle();
  assert.equal(asks.length, 1, 'asked at most once a minute');
  s.ctx.fake.clock.advance(60000);
  await settle();
  assert.equal(asks.length, 2);

  const phone = made({ 'm:f1': rec(readyObjects.folder) }, { 'm:f1': clayThing() }, { opts });
  phone.ctx.onDesktop = false;
  phone.room.provided('clay').tap('m:f1');
  await settle();
  assert.equal(phone.said.at(-1), 'This one shows a folder on your computer, so it only fills in there.');
});

test('the ready-made tiles wait for the made objects\' turn; the schedule\'s little clock comes once', () => {
  const record = { v: 1, at: 0, it: { 'o:plant': { k: 'obj', o: 'plant', t: 1 } }, lay: { desk: {}, phone: {} }, gr: { plant: { d: ['2026-04-01', '2026-04-02'] } }, lk: {}, bk: {}, mk: {}, dv: {} };
  const s = roomOnFakes({ start: START, initial: { 'quorins.room': JSON.stringify(record), 'quorins.roomBoxIn': 'yes' } });
  createClay(s.ctx, s.room);
  s.ready();
  assert.deepEqual(s.room.boxTiles(), []);
  const seam = s.room.provided('clay');
  assert.equal(seam.hasClock(), false);
  assert.equal(seam.makeClock(), 'm:clock');
  assert.equal(seam.makeClock(), null);
  assert.equal(seam.hasClock(), true);
  assert.equal(s.room.clayName('m:clock'), 'Little clock');
  assert.ok(s.room.boxTiles().some((t) => t.label === 'Countdown'));
  assert.ok(!s.room.boxTiles().some((t) => t.label === 'Little clock'));
});

test('in a started page: the turn hands object phrases to the room first, and the box tab shows the ready-made tiles', async () => {
  const { started } = await import('./support/started.mjs');
  const record = { v: 1, at: 0, it: { 'o:plant': { k: 'obj', o: 'plant', t: 1 } }, lay: { desk: {}, phone: {} }, gr: GROWN, lk: {}, bk: {}, mk: {}, dv: {} };
  const { ctx, fake } = started({ standIn: false, start: START, initial: { 'quorins.room': JSON.stringify(record), 'quorins.roomBoxIn': 'yes', 'quorins.adult': 'yes' } });
  createClay(ctx, ctx.room);
  fake.clock.advance(2000);
  const said = [];
  const botSay = ctx.botSay;
  ctx.botSay = (line, ...rest) => { said.push(line); return botSay(line, ...rest); };
  ctx.room.clayGift({ ...readyObjects.clock, name: 'Tiny clock', size: 'small' }, 'Sam', 'sam-1');
  await ctx.chatTurn('make the tiny clock smaller');
  await settle();
  assert.ok(said.includes("It's as small as it goes."), said.join(' | '));
  ctx.room.open('box');
  const labels = [...ctx.ui.querySelectorAll('.card .room-tiles .tile .name')].map((n) => n.textContent);
  for (const l of ['Little clock', 'Weather sign', 'Countdown']) assert.ok(labels.includes(l), labels.join(', '));
  const card = ctx.room.provided('clay').card(Object.keys(ctx.room.rec().mk)[0]);
  assert.ok([...card.querySelectorAll('.note')].some((n) => n.textContent.startsWith('From Sam, ')));
  assert.ok(card.querySelector('.room-legend'), 'the room\'s action legend follows');
});

test('a reminder sign shows the next reminder\'s time and says what it is', () => {
  const s = made({ 'm:r1': rec(readyObjects.reminder) }, { 'm:r1': clayThing() });
  const t = s.ctx.clock.now();
  s.ctx.reminders = { list: () => [{ at: t - 60000, what: 'gone by' }, { at: t + 30 * 60000, what: 'stretch' }, { at: t + 90 * 60000, what: 'later' }] };
  s.room.provided('clay').tap('m:r1');
  assert.equal(s.said.at(-1), 'Next reminder: stretch, in 30 minutes.');
  const shown = s.room.objectView('m:r1').value;
  assert.match(shown, /^\d{1,2}:\d{2}$/);
  s.ctx.reminders = { list: () => { throw new Error('broken'); } };
  assert.equal(s.room.objectView('m:r1').value, 'None');
});
