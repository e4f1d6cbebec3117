// The room's catalogue and its drawings: design codes of the own pot and frame, looks, growth
// stages with their words and height factors, book sizes, sizes and places of every kind of
// thing, the chat words, and drawings that are well-formed SVG showing each state.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  bookSize, catalogueKeys, frameCode, heightFactor, keysNamedIn, lookName, maxSize, nameOf, placeOf, potCode,
  readPot, stageOf, stageWords, thingSize, toolKeys,
} from '../../web/js/room/catalogue.js';
import { drawGame, drawGift, drawOutfit, drawThing, pictureTilt } from '../../web/js/room/draw.js';

test('pot and frame design codes keep only known choices', () => {
  const pots = [
    ['zz.000000.F4F1EA.FF6B9E.plain.', 'classic.C2410C.F4F1EA.FF6B9E.plain.'],
    ['bowl.3B82F6.FBBF24.FF6B9E.dots.', 'bowl.3B82F6.FBBF24.FF6B9E.dots.'],
    ['tall.bfdbfe.f4f1ea.ff5a5a.snow.', 'tall.BFDBFE.F4F1EA.FF5A5A.snow.'],
    ['classic.C2410C.F4F1EA.FF6B9E.letters.a1!', 'classic.C2410C.F4F1EA.FF6B9E.letters.A1'],
    ['classic.C2410C.F4F1EA.FF6B9E.letters.abcd', 'classic.C2410C.F4F1EA.FF6B9E.letters.ABC'],
    ['classic.C2410C.F4F1EA.FF6B9E.dots.a1', 'classic.C2410C.F4F1EA.FF6B9E.dots.'],
    ['classic.C2410C.F4F1EA.FF6B9E.letters.<b>', 'classic.C2410C.F4F1EA.FF6B9E.letters.B'],
    ['', 'classic.C2410C.F4F1EA.FF6B9E.plain.'],
    [null, 'classic.C2410C.F4F1EA.FF6B9E.plain.'],
  ];
  for (const [code, clean] of pots) assert.equal(potCode(code), clean, String(code));
  const frames = [
    ['round.14182B.DDE7F5.rainbow.aurora', 'round.14182B.DDE7F5.rainbow.aurora'],
    ['oval.C99A4B.FFE1EC.RAINBOW.moon', 'square.C99A4B.FFE1EC.FFD23F.hills'],
    ['arch.8a5a2b.14182b.3ef2e0.photo', 'arch.8A5A2B.14182B.3EF2E0.photo'],
  ];
  for (const [code, clean] of frames) assert.equal(frameCode(code), clean, code);
});

test('growth stages, their words and height factors', () => {
  const words = [
    ['plant', 0, 'A seed, just planted'], ['pot', 2, 'A sprout'], ['plant', 5, 'Leafing out'], ['plant', 9, 'A bud on the way'],
    ['plant', 16, 'In flower'], ['pot', 17, 'Full of flowers'],
    ['frame', 2, 'A new frame, just hung'], ['frame', 3, 'Little stars on its corners'], ['frame', 6, 'A bow on top'],
    ['frame', 10, 'Fairy lights around it'], ['frame', 29, 'Glowing fairy lights'], ['frame', 30, 'Glowing lights and a gold star'],
    ['stars', 0, 'A dark sky, waiting'], ['stars', 1, '1 star'], ['stars', 6, '6 stars'], ['stars', 7, '7 stars and a first constellation'],
    ['stars', 14, '14 stars, the Dipper and Orion'], ['stars', 30, '30 stars, a sky full of shapes'], ['stars', 100, '100 stars and a moon'],
    ['shelf', 0, 'An empty shelf'], ['shelf', 1, '1 keepsake'], ['shelf', 4, '4 keepsakes'],
    ['kit', 0, 'A box of parts'], ['kit', 9, '9 of 10 pieces built'], ['kit', 10, 'A finished rocket'],
    ['kit', 14, 'A painted rocket on its stand'], ['kit', 20, 'A rocket, and a little car on the way'],
    ['tv', 50, 'A little TV with its own channels'], ['camera', 0, 'For selfies together'], ['desklamp', 3, ''],
  ];
  for (const [key, n, text] of words) assert.equal(stageWords(key, n), text, `${key} ${n}`);
  assert.deepEqual([0, 1, 2, 3, 9, 10, 17, 400].map((n) => stageOf('plant', n)), [0, 1, 1, 2, 3, 4, 5, 5]);
  assert.deepEqual([0, 1, 4, 5, 10, 99].map((n) => stageOf('shelf', n)), [0, 1, 1, 2, 3, 3]);

  const factors = [
    ['plant', 0, '', 44], ['plant', 1, '', 38], ['pot', 6, '', 17], ['plant', 10, '', 1], ['plant', 30, '', -2],
    ['plant', 10, 'plant-cactus', 8], ['plant', 2, 'plant-cactus', 37], ['plant', 5, 'plant-bonsai', 30], ['plant', 6, 'plant-bonsai', 16],
    ['plant', 6, 'window-arch', 17], ['pot', 6, 'plant-bonsai', 17],
    ['kit', 0, '', 50], ['kit', 1, '', 50], ['kit', 3, '', 48], ['kit', 6, '', 30], ['kit', 7, '', 16], ['kit', 40, '', 16],
  ];
  for (const [key, n, look, g] of factors) assert.equal(heightFactor(key, n, look), 1 - g / 80, `${key} ${n} ${look}`);
  assert.equal(heightFactor('stars', 9), 1);
});

test('sizes, places and names of every kind of thing', () => {
  const u = (w, h) => ({ w, h });
  const cases = [
    ['desklamp', u(0.3, 0.3), 'floor', 'Desk lamp'],
    ['idbadge', u(0.3, 0.3), 'wall', 'ID badge'],
    ['routines', u(0.46, 0.6), 'wall', 'Cuckoo clock'],
    ['chargedock', u(0.4, 0.22), 'floor', 'Charging dock'],
    ['tv', u(1.12, 1.07), 'floor', 'TV'],
    ['frame', u(0.72, 0.83), 'wall', 'Your picture frame'],
    [{ k: 'game', o: 'rps' }, u(0.62, 0.38), 'floor', 'Rock, paper, scissors'],
    [{ k: 'thing', o: 'balloon' }, u(0.3, 0.62), 'wall', 'Balloon'],
    [{ k: 'thing', o: 'guitar' }, u(0.46, 0.84), 'floor', 'Guitar'],
    [{ k: 'score', o: 'four' }, { w: 0.9, h: 1.2, frames: true }, 'wall', 'Four in a row score card'],
    [{ k: 'pic' }, { w: 1, h: 1.18, frames: true }, 'wall', ''],
    [{ k: 'clay', r: { size: 'large', place: 'wall' } }, u(1, 1), 'wall', ''],
    [{ k: 'clay', r: { size: 'huge' } }, u(0.75, 0.75), 'floor', ''],
    ['nothing', u(1, 0.7), 'floor', ''],
  ];
  for (const [x, size, place, name] of cases) {
    assert.deepEqual(thingSize(x), size, JSON.stringify(x));
    assert.equal(placeOf(x), place, JSON.stringify(x));
    assert.equal(nameOf(x), name, JSON.stringify(x));
  }
  assert.deepEqual(thingSize('shelf', { shelf: 'shelfsize-tall' }), u(1.15, 0.77));
  assert.deepEqual(thingSize({ k: 'obj', o: 'shelf' }, { shelf: 'shelfsize-nope' }), u(0.8, 0.387));
  assert.deepEqual([maxSize('calendar'), maxSize('tv'), maxSize({ k: 'pic' }), maxSize({ k: 'book', o: 'a1' }), maxSize('plant')], [3, 2.2, 2.5, 2.5, 1.8]);
  assert.equal(lookName('plant', 'window-arch'), 'Leafy');
  assert.equal(lookName('kit', 'kit-candy'), 'Candy rocket');
});

test('an album book is thicker with more pictures and as tall as its id says', () => {
  // h folds "a1" to 810, and 810 mod 9 is 0; "a2" folds to 811.
  assert.deepEqual(bookSize('a1', 0), { w: 9 * 1.25 / 70, h: 26 * 1.25 / 70 });
  assert.deepEqual(bookSize('a2', 15), { w: 12 * 1.25 / 70, h: 27 * 1.25 / 70 });
  assert.equal(bookSize('a1', 500).w, 16 * 1.25 / 70);
  assert.deepEqual(thingSize({ k: 'book', o: 'a2' }, { pictures: 15 }), bookSize('a2', 15));
});

test('chat words name tools, the calendar and the shelf', () => {
  const cases = [
    ['put the lamp back in your box', ['desklamp']],
    ['bring out the cuckoo clock', ['routines']],
    ['get the alarm clock out', ['reminders']],
    ['take out the clock', ['reminders']],
    ['bring out ChatGPT', ['askchatgpt']],
    ['take the calendar out', ['calendar']],
    ['another shelf please', ['shelf']],
    ['bring it out', []],
  ];
  for (const [line, keys] of cases) assert.deepEqual(keysNamedIn(line), keys, line);
});

/** Tags of an SVG text balance, and the text holds nothing but tags (no stray text, scripts or handlers). */
function wellFormed(svg) {
  const stack = [];
  const rest = svg.replace(/<(\/?)([a-zA-Z]+)([^<>]*?)(\/?)>/g, (_, close, name, attrs, self) => {
    assert.ok(!/\bon\w+=|javascript:|href=/i.test(attrs), `${name} ${attrs}`);
    if (close) assert.equal(stack.pop(), name, svg);
    else if (!self) stack.push(name);
    return '';
  });
  assert.deepEqual(stack, [], svg);
  assert.match(rest, /^[A-Z0-9]*$/, 'only the program\'s own letters and numbers between tags');
  assert.ok(svg.startsWith('<svg xmlns="http://www.w3.org/2000/svg" viewBox='));
}

test('every catalogue thing draws as well-formed SVG in every state', () => {
  const states = [{}, { growth: 1 }, { growth: 6 }, { growth: 12, look: 'plant-cactus' }, { growth: 40, rocketOut: true },
    { growth: 120, look: 'stars-aurora' }, { look: 'window-round', weather: { kind: 'storm', part: 'night' } },
    { look: 'round.14182B.DDE7F5.rainbow.photo', growth: 30, picture: true }, { look: 'tall.C2410C.F4F1EA.FF6B9E.letters.QB7' },
    { spots: 8, keepsakes: ['a', 'b', 'c'] }, { now: Date.UTC(2026, 1, 10), busyDays: [1, 10, 28], dots: 9 },
    { next: { h: 15, m: 30, due: true } }, { backup: { state: 'copying', left: 0.3 } }, { backup: null, next: null, weather: null }];
  for (const key of catalogueKeys) for (const s of states) wellFormed(drawThing(key, s));
  for (const key of ['four', 'ball', 'rps', 'legs']) wellFormed(drawGame(key));
  for (const kind of ['guitar', 'umbrella', 'lantern', 'mug', 'balloon', 'moon']) wellFormed(drawGift(kind));
  for (const key of ['wear-rain', 'wear-snow', 'wear-sun']) wellFormed(drawOutfit(key));
  // The three AI radios are one radio in their app's colour; other tools differ from each other.
  const tools = toolKeys.map((k) => drawThing(k));
  assert.equal(new Set(tools).size, tools.length);
  assert.equal(drawThing('askclaude').replace(/#[0-9A-F]{6}/g, ''), drawThing('askgemini').replace(/#[0-9A-F]{6}/g, ''));
});

test('drawings show their state: growth, looks, design codes, the rocket out', () => {
  const plant = (growth, look = '') => drawThing('plant', { growth, look });
  const stages = [0, 1, 3, 6, 10, 17].map((n) => plant(n));
  assert.equal(new Set(stages).size, 6, 'each plant stage draws differently');
  assert.equal(plant(12, 'window-arch'), plant(12), 'a window look on the plant draws Leafy');
  assert.notEqual(plant(12, 'plant-cactus'), plant(12));
  assert.equal(drawThing('pot', { growth: 4, look: 'zz.000000.F4F1EA.FF6B9E.plain.' }),
    drawThing('pot', { growth: 4, look: 'classic.C2410C.F4F1EA.FF6B9E.plain.' }));
  assert.match(drawThing('pot', { look: 'classic.C2410C.F4F1EA.FF6B9E.letters.a1!' }), />A1</);
  assert.doesNotMatch(drawThing('pot', { look: 'classic.C2410C.F4F1EA.FF6B9E.dots.a1' }), /<text/);
  const stars = (growth) => (drawThing('stars', { growth }).match(/<circle/g) ?? []).length;
  assert.deepEqual([0, 1, 5].map(stars), [0, 1, 5]);
  assert.ok(drawThing('stars', { growth: 5 }).startsWith(drawThing('stars', { growth: 4 }).slice(0, -40)), 'old stars stay in place');
  assert.equal(drawThing('kit', { growth: 9, rocketOut: true }), drawThing('kit', { growth: 9 }), 'no rocket to fly before it is built');
  assert.doesNotMatch(drawThing('kit', { growth: 12, rocketOut: true }), /room-rocket/, 'an empty stand while it flies');
  assert.match(drawThing('frame', { look: 'square.C99A4B.F4F1EA.FFD23F.photo', picture: true }), /<image class="room-photo"/);
  assert.doesNotMatch(drawThing('frame', { look: 'square.C99A4B.F4F1EA.FFD23F.photo' }), /<image/, 'hills without a picture');
  assert.match(drawThing('shelf', { spots: 8 }), /height="38"/);
  assert.match(drawThing('routines', {}), /ck-pend still/);
  assert.doesNotMatch(drawThing('routines', { next: { h: 7, m: 0 } }), /still/);
  assert.equal((drawThing('today', { now: Date.UTC(2026, 1, 10, 12), dots: 9 }).match(/fill="#E2463F"/g) ?? []).length, 5);
});

test('a growing plant draws taller with its days, in every look and in the own pot', () => {
  // The highest point drawn (the smallest y in the 100 × 100 view): stem, leaves, bud or flowers.
  const topOf = (svg) => Math.min(...[...svg.matchAll(/\s(?:cy|y)="(-?[\d.]+)"|V(-?[\d.]+)/g)].map((m) => Number(m[1] ?? m[2])));
  const cases = [['plant', ''], ['plant', 'plant-cactus'], ['plant', 'plant-sunflower'], ['plant', 'plant-bonsai'],
    ['pot', 'classic.C2410C.F4F1EA.FF6B9E.plain.'], ['pot', 'tall.C2410C.F4F1EA.FF6B9E.plain.']];
  for (const [key, look] of cases) {
    const tops = [0, 1, 3, 6, 10, 17, 40].map((growth) => topOf(drawThing(key, { growth, look })));
    for (let i = 1; i < tops.length; i++) assert.ok(tops[i] <= tops[i - 1], `${key} ${look}: ${tops}`);
    assert.ok(tops[6] < tops[1] - 15, `${key} ${look}: grown well above its sprout (${tops})`);
    assert.ok(tops[6] >= 0, 'inside the view');
  }
  // The leafy plant gains height at every new stage.
  const leafy = [1, 3, 6, 10].map((growth) => topOf(drawThing('plant', { growth })));
  assert.deepEqual([...leafy].sort((a, b) => b - a), leafy);
  assert.equal(new Set(leafy).size, leafy.length);
  // A tall place keeps the plant standing on its floor.
  assert.match(drawThing('plant', { growth: 17 }), /preserveAspectRatio="xMidYMax meet"/);
});

test('a picture tilts the same for the same id, a little either way', () => {
  const ids = ['p1', 'p2', 's:abc', 'pmz3k2abcd', 'p1'];
  const tilts = ids.map(pictureTilt);
  assert.equal(tilts[0], tilts[4]);
  assert.ok(tilts.every((t) => Math.abs(t) <= 3));
  assert.ok(new Set(tilts).size > 1);
  assert.equal(readPot('bowl.3B82F6.FBBF24.FF6B9E.dots.').shape, 'bowl');
});
