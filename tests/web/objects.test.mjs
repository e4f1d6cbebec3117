// Made objects: the drawing and recipe checks, values and words, prompts, phrases and offers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  checkDrawing, checkObject, objectBodies, objectArt, bodyOnly, stepSize, followRoot, setDoes,
  mergeRecipe, stopFollow, makeFollow, encodeGiftLook, decodeGiftLook, svgDataUrl, readyObjects,
} from '../../web/js/objects/recipe.js';
import { inspectPixels } from '../../web/js/objects/inspect.js';
import {
  cleanValue, shownValue, valueLine, valueNumber, firedRules, currentLook, offerText, valueSvg, rulesText,
} from '../../web/js/objects/values.js';
import {
  EXAMPLE_DRAWINGS, objectBrief, makePrompt, changePrompt, readJsonAnswer, readValueAnswer,
  parseObjectChange, parseCountdownAsk, isMakeObjectAsk, createObjectOffers,
} from '../../web/js/objects/prompts.js';
import { memoryStorage } from './support/fakes.mjs';
import { createRawStore, createStore } from '../../web/js/page/store.js';

const svg = (inner, attrs = ' viewBox="0 0 100 100"') => `<svg${attrs}>${inner}</svg>`;
const RECT = '<rect x="0" y="0" width="100" height="100" fill="#FFD23F"/>';

function xmllintOk(text) {
  try {
    execFileSync('xmllint', ['--noout', '-'], { input: text, stdio: ['pipe', 'ignore', 'pipe'] });
    return true;
  } catch { return false; }
}

test('drawing check: what passes comes back rebuilt and well-formed; everything else is refused with its reason', () => {
  const ok = checkDrawing(svg('<rect x="1" y="1" width="9" height="9"/>'));
  assert.equal(ok.svg, '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><rect x="1" y="1" width="9" height="9"/></svg>');
  const deep = (n) => svg(`${'<g>'.repeat(n)}${'</g>'.repeat(n)}`);
  const shapes = (n) => svg('<circle cx="5" cy="5" r="2"/>'.repeat(n));
  const cases = [
    [svg(`<!-- hi -->${RECT}`), 'The drawing has something other than plain tags: no text, comments, entities or doctype.'],
    [svg('<text x="1" y="1">hi</text>'), "The drawing can't use <text>."],
    [svg('<image x="1"/>'), "The drawing can't use <image>."],
    [svg('<rect style="fill:red"/>'), '<rect> can\'t have the attribute style.'],
    [svg('<rect onload="alert(1)"/>'), '<rect> can\'t have the attribute onload.'],
    [svg('<rect fill="&#x72;ed"/>'), 'The drawing has something other than plain tags: no text, comments, entities or doctype.'],
    [svg("<rect fill='red'/>"), 'The drawing has something other than plain tags: no text, comments, entities or doctype.'],
    [svg('<path d="M0 0 L10 10 X"/>'), '<path> has a value for d that isn\'t allowed.'],
    [svg('<rect fill="url(#glow)"/>'), "The drawing points to a gradient it doesn't have: glow."],
    [svg('<rect/>', ''), 'The drawing must have viewBox="0 0 100 100".'],
    ['<g></g>', 'The drawing must start with <svg>.'],
    [`${svg(RECT)}<rect/>`, 'The drawing must be one svg with nothing after it.'],
    [svg('<svg viewBox="0 0 100 100"></svg>'), 'The drawing must be one svg, not nested.'],
    [svg('<g><rect/></rect>'), 'The drawing has a tag that is not closed properly.'],
    ['<svg viewBox="0 0 100 100"><rect/>', 'The drawing is not finished: a tag is left open.'],
    [svg(''), 'The drawing is empty.'],
    ['   ', 'There is no drawing.'],
    [svg(`<rect fill="#${'a'.repeat(3)}"/>${' '.repeat(4000)}`), 'The drawing is over 4000 characters.'],
    [shapes(60), 'The drawing has over 60 shapes.'],
    [deep(8), 'The drawing is nested too deeply.'],
  ];
  for (const [input, why] of cases) assert.equal(checkDrawing(input).why, why, input.slice(0, 80));
  // 60 elements in all (the svg included) pass; an element at the eighth level passes.
  for (const good of [shapes(59), deep(7), svg('<defs><linearGradient id="glow"><stop offset="0" stop-color="#fff"/></linearGradient></defs><rect fill="url(#glow)" transform="rotate(5 50 50)"/>')]) {
    const r = checkDrawing(good);
    assert.ok(r.svg, r.why);
    assert.ok(xmllintOk(r.svg), 'rebuilt drawing is well-formed XML');
  }
  // An attribute given twice keeps the first, so the drawing stays well-formed.
  const twice = checkDrawing(svg('<rect fill="red" fill="blue"/>'));
  assert.match(twice.svg, /<rect fill="red"\/>/);
  assert.ok(xmllintOk(twice.svg));
});

test('built-in bodies, the prompt examples and ready-made recipes pass the checks', () => {
  for (const [name, body] of Object.entries(objectBodies)) {
    assert.equal(checkDrawing(body.svg).svg, body.svg, name);
    assert.ok(xmllintOk(body.svg), name);
  }
  for (const s of Object.values(EXAMPLE_DRAWINGS)) assert.ok(checkDrawing(s).svg);
  for (const r of Object.values(readyObjects)) assert.equal(checkObject(r).ok, true, r.name);
});

test('object check: versions, limits, members and strictness', () => {
  const base = { name: 'Lamp', place: 'floor', drawing: svg(RECT) };
  const cases = [
    [{ ...base, v: 5 }, { ok: false, why: ['It was made for a newer Quorins.'], later: true }],
    [[], { ok: false, why: ['The answer must be one JSON object.'] }],
    [{ ...base, say: 'x'.repeat(6000) }, { ok: false, why: ['The recipe is over 6000 characters.'] }],
    [{ place: 'roof', drawing: svg(RECT) }, { ok: false, why: ['It needs a name.', 'place must be wall or floor.'] }],
    [{ name: 'X', place: 'wall' }, { ok: false, why: ['It needs a drawing or a body.'] }],
    [{ ...base, shows: { source: 'countdown', to: '2026-02-30' }, display: { x: 10, y: 10, w: 50, h: 30 } }, { ok: false, why: ['A countdown needs to: a date as YYYY-MM-DD.'] }],
    [{ ...base, shows: { source: 'follow', of: 'm:abc' } }, { ok: false, why: ["shows can't use the source follow."] }],
    [{ ...base, shows: { source: 'clock' } }, { ok: false, why: ['It shows a value, so it needs a display area.'] }],
    [{ ...base, when: [{ over: 3 }, { under: 1, glow: 'red' }] }, { ok: false, why: ['A rule has to do something: say, glow, alt or motion.'] }],
    [{ ...base, display: { x: 10, y: 10, w: 33, h: 30 } }, { ok: false, why: ['display is too small for a number to read. Make it at least 34 wide and 18 tall.'] }],
    [{ ...base, display: { x: 80, y: 10, w: 30, h: 30 } }, { ok: false, why: ['display must be an area inside the 100 by 100 canvas.'] }],
    [{ ...base, takes: 'picture' }, { ok: false, why: ['It takes a picture, so it needs a display area for it.'] }],
    [{ ...base, alt: '<svg/>' }, { ok: false, why: ['alt: The drawing must have viewBox="0 0 100 100".'] }],
  ];
  for (const [input, want] of cases) {
    const got = checkObject(input, { strict: true });
    assert.equal(got.ok, want.ok, JSON.stringify(want.why));
    assert.deepEqual(got.why, want.why);
    if (want.later) assert.equal(got.later, true);
  }
  // The relaxed check takes a small display and a follow.
  const relaxed = checkObject({ ...base, display: { x: 10, y: 10, w: 33, h: 30 }, shows: { source: 'follow', of: 'm:abc1' } });
  assert.equal(relaxed.ok, true);
  assert.equal(relaxed.recipe.v, 3);
  // No v counts as 1; opens and takes together keep takes; unit cut to six; more to eight.
  const r = checkObject({
    name: '  Big\u0007  sign ', place: 'wall', body: 'sign', size: 'huge', opens: 'files', takes: 'file',
    shows: { source: 'fixed', n: 72, unit: 'percent' }, more: ['', ...Array.from({ length: 9 }, (_, i) => `line ${i}`)],
  }, { strict: true });
  assert.equal(r.ok, true, r.why.join());
  assert.deepEqual(
    { name: r.recipe.name, size: r.recipe.size, v: r.recipe.v, opens: r.recipe.opens, takes: r.recipe.takes, shows: r.recipe.shows, more: r.recipe.more.length },
    { name: 'Big sign', size: 'medium', v: 4, opens: undefined, takes: 'file', shows: { source: 'fixed', n: 72, unit: 'percen' }, more: 8 },
  );
});

test('recipes in use: art, body-only, sizes, follows, merges and gift looks', () => {
  const drawn = checkObject({ name: 'L', place: 'floor', drawing: svg(RECT), alt: svg('<circle cx="5" cy="5" r="5"/>'), display: { x: 10, y: 10, w: 50, h: 30 }, shows: { source: 'clock' }, when: [{ over: 5, alt: true, glow: 'red' }, { under: 1, alt: true }] }).recipe;
  assert.match(objectArt(drawn, { alt: true }).svg, /circle/);
  assert.equal(objectArt({ body: 'nope' }).svg, objectBodies.board.svg);
  const body = bodyOnly({ body: 'lamp' }, drawn);
  assert.equal(body.body, 'sign', 'a lamp has no display, so a recipe showing a value becomes a sign');
  assert.equal(body.drawing, undefined);
  assert.deepEqual(body.when, [{ over: 5, glow: 'red' }], 'alt is dropped, and a rule left with only its trigger goes');
  assert.equal(stepSize('large', true), 'large');
  assert.equal(stepSize('tiny', false), 'small');
  const objects = { a: { shows: { source: 'follow', of: 'b' } }, b: { shows: { source: 'follow', of: 'a' } }, c: { shows: { source: 'follow', of: 'd' } }, d: { shows: { source: 'clock' } } };
  assert.equal(followRoot('a', (id) => objects[id]), null);
  assert.equal(followRoot('c', (id) => objects[id]), 'd');
  assert.equal(followRoot('x', (id) => objects[id]), null);
  const followed = makeFollow(drawn, 'm:zz');
  assert.equal(followed.v, 3);
  assert.deepEqual(stopFollow(followed, [{ shows: { source: 'weather' } }, { shows: { source: 'follow', of: 'm:q' } }]).shows, { source: 'weather' });
  assert.equal(setDoes(drawn, { opens: 'files' }).v, 4);
  const merged = mergeRecipe({ name: 'New', place: 'wall', body: 'jar' }, { ...drawn, takes: 'safe' });
  assert.deepEqual([merged.shows, merged.takes, merged.v], [drawn.shows, 'safe', 4]);
  // Gift looks: round trip, then the refusals.
  const gift = decodeGiftLook(encodeGiftLook(drawn), '<b>Ana</b>\n');
  assert.equal(gift.recipe.name, 'A gift from <b>Ana</b>');
  assert.equal(gift.recipe.shows, undefined, 'a look carries no value');
  assert.equal(decodeGiftLook(new TextEncoder().encode('[1]'), 'x'), null);
  assert.equal(decodeGiftLook(new TextEncoder().encode('{"look":{}}'), 'x'), null);
  assert.equal(decodeGiftLook(new Uint8Array(6201).fill(123), 'x'), null);
  assert.deepEqual(decodeGiftLook(new TextEncoder().encode('{"quorins-object":1,"look":{"place":"wall"}}'), '').why, ['It needs a drawing or a body.']);
  assert.equal(encodeGiftLook({ place: 'roof', body: 'jar' }), null);
  assert.ok(svgDataUrl('<svg>é</svg>').endsWith(Buffer.from('<svg>é</svg>').toString('base64')));
});

test('pixel inspection: blank, tiny, pale, busy display and ink', () => {
  const px = (fill) => {
    const d = new Uint8ClampedArray(100 * 100 * 4);
    for (let y = 0; y < 100; y++) for (let x = 0; x < 100; x++) { const c = fill(x, y); if (c) d.set(c, (y * 100 + x) * 4); }
    return d;
  };
  const dark = [42, 49, 80, 255];
  assert.deepEqual(inspectPixels(px(() => null), null), { why: ['The drawing is almost blank.'], ink: 'dark' });
  assert.deepEqual(inspectPixels(px((x, y) => (x < 40 && y < 40 ? dark : null)), null).why, ['The object is too small on its canvas. Make it fill the canvas.']);
  assert.deepEqual(inspectPixels(px(() => [240, 240, 240, 255]), null).why, ['The drawing is too pale to see on a light wall. Use stronger colors.']);
  const busy = inspectPixels(px((x) => (x % 2 ? dark : [255, 255, 255, 255])), { x: 10, y: 10, w: 40, h: 20 });
  assert.match(busy.why[0], /not one plain color/);
  assert.deepEqual(inspectPixels(px(() => dark), { x: 10, y: 10, w: 40, h: 20 }), { why: [], ink: 'light' });
});

test('values: records, shown texts, lines, numbers, rules with a dead band, looks and offers', () => {
  const now = new Date(2026, 4, 10, 15, 7).getTime();
  const countdown = (to) => ({ shows: { source: 'countdown', to } });
  assert.deepEqual(['2026-05-11', '2026-05-10', '2026-05-09'].map((d) => [shownValue(countdown(d), now), valueLine(countdown(d), now)]),
    [['1', 'Just one more day!'], ['Today', "It's today!"], ['Done', "That day's come and gone."]]);
  assert.match(shownValue({ shows: { source: 'clock' } }, now), /^3:07$|^15:07$/);
  assert.equal(valueLine({ shows: { source: 'reminder' } }, now, { reminder: { what: '', when: 'at 5' } }), 'Next reminder: a timer, at 5.');
  assert.equal(valueLine({ shows: { source: 'folder' } }, now, { folder: ['a', 'b', 'c', 'd'] }), 'Newest in there: a, b, c.');
  assert.equal(valueNumber({ shows: { source: 'weather' } }, {}, now, { weather: '-3°C' }), -3);
  assert.equal(valueNumber({ shows: { source: 'weather' } }, {}, now, { weather: 'sunny' }), null);
  const more = cleanValue({ n: 5, more: Array.from({ length: 9 }, (_, i) => `m${i}`), st: [0, 7, 'x', 2], alt: true });
  assert.deepEqual([more.more.length, more.st, more.alt, more.at], [8, [0, 2], 1, 0]);
  const long = { say: 'x'.repeat(200), more: Array.from({ length: 8 }, () => 'y'.repeat(80)), by: 'b'.repeat(30), text: 't'.repeat(14) };
  assert.ok(cleanValue(long));
  assert.equal(cleanValue({ ...long, unit: 'u'.repeat(6), n: 1.2345678901234567, at: 1.7e12 + 0.123456789, m: 1.7e12 + 0.98765432, st: [0, 1, 2, 3], glow: 'purple', motion: 'breathe', alt: 1 }), null);
  const rules = [{ over: 90, glow: 'red' }, { under: 0, say: 'cold' }, { tapped: true, say: 'hi' }];
  let st = [];
  const seen = [];
  for (const n of [90.5, 89, 88, -0.5, 0.9, 1]) {
    const r = firedRules(rules, n, st);
    seen.push([n, r.st, r.fired.length]);
    st = r.st;
  }
  assert.deepEqual(seen, [[90.5, [0], 1], [89, [0], 0], [88, [], 0], [-0.5, [1], 1], [0.9, [1], 0], [1, [], 0]]);
  assert.deepEqual(firedRules(rules, NaN, [1]), { st: [1], fired: null });
  assert.deepEqual(currentLook({ motion: 'bob', when: rules }, { st: [0], motion: 'fly' }), { motion: 'fly', glow: 'red' });
  assert.equal(offerText({ name: 'Box', takes: 'file' }, 'an AI helper'),
    "An AI helper made this: Box. Drop a file on it, and I'll ask where it goes. Put it up?");
  assert.equal(rulesText({ when: rules }), ' It glows red over 90. It tells you under 0.');
  assert.match(valueSvg('<b>', { x: 10, y: 10, w: 40, h: 20, ink: 'dark' }), /fill="#2A3150">&#60;b&#62;<\/text>/);
  assert.equal(valueSvg('', { x: 0, y: 0, w: 1, h: 1 }), '');
});

test('prompts and answers', () => {
  const now = new Date(2026, 4, 10).getTime();
  const brief = objectBrief(now);
  assert.match(brief, /CALLING make_object\nPass these as its arguments:/);
  assert.doesNotMatch(brief, /WHAT THE PERSON ASKED FOR|Don't use any tools/);
  assert.match(brief, /Today is 2026-05-10\./);
  const again = makePrompt('a lamp\nthat glows', now, ['The drawing is empty.']);
  assert.match(again, /WHAT THE PERSON ASKED FOR\na lamp that glows\n\nYOUR LAST ANSWER COULDN'T BE USED, FOR THESE REASONS\. FIX THEM AND ANSWER AGAIN WITH THE WHOLE OBJECT:\n- The drawing is empty\.$/);
  const change = changePrompt({ v: 4, name: 'J', opens: 'files', shows: { source: 'follow', of: 'm:a' } }, 'bluer', now);
  assert.match(change, /THE OBJECT NOW: \{"name":"J"\} WHAT THEY WANT CHANGED: bluer$/);
  assert.deepEqual(readJsonAnswer('Here: {"a": 1} thanks'), { x: { a: 1 } });
  assert.deepEqual(readJsonAnswer('{"a": "say "hi""}').why, ["The answer isn't valid JSON. Remember to escape the quotes inside the drawing."]);
  assert.deepEqual(readJsonAnswer('x'.repeat(8001)).why, ['The answer is over 8000 characters.']);
  assert.deepEqual(readValueAnswer('{"none":true}', now), { why: "It couldn't find that." });
  assert.deepEqual(readValueAnswer('{"say":"x"}', now), { why: 'It answered with no value.' });
  assert.deepEqual(readValueAnswer('{"n":3,"unit":"kg"}', now).value, { n: 3, unit: 'kg', at: now, m: now });
});

test('phrases: changes, countdowns and asks for objects', () => {
  const changes = [
    ['can you make the lamp glow', { which: 'lamp', sure: true, kind: 'motion', motion: 'breathe' }],
    ['turn it red when it goes over 90%', { which: null, sure: true, kind: 'rule', rule: { over: 90, glow: 'red' } }],
    ['make the jar open my bank', { which: 'jar', sure: true, kind: 'does', nope: true }],
    ['make the board open my reminders', { which: 'board', sure: true, kind: 'does', opens: 'reminders' }],
    ['Make my big clock stop following!', { which: 'big clock', sure: true, kind: 'unfollow' }],
    ['let it take pictures, please', { which: null, sure: true, kind: 'does', takes: 'picture' }],
    ['give the lamp to Ana', { which: 'lamp', sure: false, kind: 'give', to: 'Ana' }],
    ['make the jar look like a teapot', { which: 'jar', sure: true, kind: 'redesign', words: 'make the jar look like a teapot' }],
    ['what time is it', null],
  ];
  for (const [text, want] of changes) assert.deepEqual(parseObjectChange(text), want, text);
  const dec26 = new Date(2026, 11, 26, 9).getTime();
  assert.deepEqual(parseCountdownAsk('make a countdown to dec 25', dec26).recipe,
    { v: 1, name: 'Countdown', place: 'wall', size: 'small', body: 'sign', shows: { source: 'countdown', to: '2027-12-25' } });
  assert.deepEqual(parseCountdownAsk('make a countdown', dec26), { asked: true });
  assert.deepEqual(parseCountdownAsk('make a countdown to feb 30', dec26), { asked: true });
  assert.equal(parseCountdownAsk("I'd like a countdown to my trip on 2027-03-01!", dec26).recipe.name, 'Trip countdown');
  assert.equal(parseCountdownAsk('what is a countdown', dec26), null);
  for (const [text, want] of [['draw me a little lighthouse', true], ['make me a python script', false], ['make a list', false], ['make a countdown to dec 25', false], ['could you build a trophy for my shelf', true]]) {
    assert.equal(isMakeObjectAsk(text, dec26), want, text);
  }
});

test('agents\' offers: limits, checks, the pixel look and the daily count', async () => {
  let day = new Date(2026, 4, 10, 23, 0).getTime();
  const store = createStore(createRawStore(memoryStorage()), 'quorins.');
  const offered = [];
  let full = false;
  let waiting = false;
  let look = async () => ({ why: [], ink: 'light' });
  const offers = createObjectOffers({ store, full: () => full, waiting: () => waiting, offer: (r) => offered.push(r), now: () => day, look: (...a) => look(...a) });
  const good = { name: 'Jar', place: 'floor', drawing: svg(RECT), display: { x: 10, y: 10, w: 50, h: 30 }, shows: { source: 'fixed', n: 3 } };
  assert.match((await offers.make(good)).text, /^Offered\./);
  assert.equal(offered[0].display.ink, 'light');
  look = async () => ({ why: ['The drawing is too pale to see on a light wall. Use stronger colors.'], ink: 'dark' });
  assert.equal((await offers.make(good)).error,
    "It couldn't be used:\n- The drawing is too pale to see on a light wall. Use stronger colors.\nFix these and call make_object again. object_brief has the rules.");
  look = async () => { throw new Error('no canvas'); };
  assert.match((await offers.make(good)).error, /The drawing couldn't be drawn\./);
  look = async () => ({ why: [], ink: 'dark' });
  assert.match((await offers.make({ ...good, drawing: svg('<circle cx="1" cy="1" r="1"/>'.repeat(60)) })).error, /- The drawing has over 60 shapes\./);
  await offers.make(good);
  await offers.make(good);
  assert.equal((await offers.make(good)).error, "That's 3 offers today, which is the most. Try again tomorrow.");
  day += 2 * 3600000; // past midnight
  assert.match((await offers.make(good)).text, /^Offered\./);
  waiting = true;
  assert.match((await offers.make(good)).error, /one waiting/);
  full = true;
  assert.equal((await offers.make(good)).error, "They already have 5 made objects, which is all there's room for.");
  store.set('clayOffers', '{oops');
  full = false; waiting = false;
  assert.match((await offers.make(good)).text, /^Offered\./, 'an unreadable count is 0');
  assert.match(offers.brief().text, /^You are making one little object/);
});
