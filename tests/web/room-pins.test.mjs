// Things kept in front of windows: the `front` list and its rules, the synchronisation with the
// pins window, the cut under other windows, a tap handed back, and the pins page itself with the
// cleaning of the markup it is sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx, fakePage, fakeClock, recordingInvoke } from './support/fakes.mjs';
import { createScreens } from '../../web/js/stage/screens.js';
import { createRoom, ROOM } from '../../web/js/room/room.js';
import {
  FRONT, FRONT_LINES, createRoomFront, cutPath, cutRects, readFront,
} from '../../web/js/room/pins.js';
import { cleanMarkup, createPinsPage } from '../../web/js/start/pins-page.js';

const thing = (k, o, more = {}) => ({ k, t: 1, ...(o ? { o } : {}), ...more });
const JPEG = 'data:image/jpeg;base64,/9j/AAAA';
const spot = (x, y) => ({ x, ...(y == null ? {} : { y }), p: 1, m: 1, b: 'y' });

/** A started room in the main window (or another) with its things in front; asks answered by `answer`. */
function start({ things = {}, spots = {}, bk = {}, initial = {}, label = 'main', answer = null, papers = [] } = {}) {
  const room = { v: 1, at: 0, it: things, lay: { desk: spots, phone: {} }, gr: {}, lk: {}, bk, mk: {}, dv: {} };
  const ctx = makeCtx({ label, width: 1600, height: 1000, initial: { 'quorins.room': JSON.stringify(room), ...initial } });
  const said = [];
  const asked = [];
  ctx.botSay = (text, secs) => { said.push([text, secs]); };
  ctx.botAsk = async (text, choices, secs) => { asked.push([text, choices, secs]); return typeof answer === 'function' ? answer(choices) : answer; };
  ctx.botKey = () => 'pip';
  ctx.desk = { fronts: () => papers };
  ctx.pet = { x: 300, y: 0, mode: 'idle', screenBusy: false, poke() {}, feel() {}, queue: [] };
  createScreens(ctx);
  createRoom(ctx);
  createRoomFront(ctx, ctx.room);
  ctx.fake.clock.advance(ROOM.firstDraw + 10);
  return { ctx, room: ctx.room, said, asked };
}

const frontOf = (ctx) => JSON.parse(ctx.fake.storage.getItem('quorins.front') ?? '[]');
const pinsEvents = (ctx) => ctx.fake.events.filter(([label, event]) => label === 'pins' && event === 'pins');
const showCalls = (ctx) => ctx.fake.invoke.named('show_pins').map((a) => a.on);
const settle = () => new Promise((r) => setImmediate(r));

const THINGS = {
  'o:desklamp': thing('obj', 'desklamp'),
  'o:plant': thing('obj', 'plant'),
  'g:four': thing('game', 'four'),
  'o:speaker': thing('obj', 'speaker'),
  p1: thing('pic', null, { pic: JPEG, t: 10 }),
  p2: thing('pic', null, { pic: JPEG, t: 20 }),
  p3: thing('pic', null, { pic: JPEG, t: 30, al: { a: 'trip', m: 1 } }),
};
const SPOTS = {
  'o:desklamp': spot(0.2), 'o:plant': spot(0.4), 'g:four': spot(0.6), 'o:speaker': spot(0.8),
  p1: spot(0.2, 0.3), p2: spot(0.5, 0.3), p3: spot(0.8, 0.3),
};

test('front: stale entries are ignored when read, repeats dropped, at most 3 kept', () => {
  const record = { it: { a1x: thing('obj', 'plant'), p1: thing('pic') }, bk: { trip: { n: 'Trip' }, old: { n: 'Old', gone: 1 } } };
  const cases = [
    ['not JSON', '{', []],
    ['not a list', '{"a":1}', []],
    ['gone thing, removed album, unknown album', JSON.stringify(['zz', 'book:old', 'book:nope', 'a1x']), ['a1x']],
    ['the default album exists unnamed', JSON.stringify(['book:a1', 'book:trip']), ['book:a1', 'book:trip']],
    ['repeats and non-texts', JSON.stringify(['a1x', 'a1x', 5, null, 'p1']), ['a1x', 'p1']],
    ['more than 3', JSON.stringify(['a1x', 'p1', 'book:a1', 'book:trip']), ['a1x', 'p1', 'book:a1']],
  ];
  for (const [what, text, want] of cases) assert.deepEqual(readFront(text, record), want, what);
});

test('a fourth thing is refused and `front` stays; taking one back frees a place', async () => {
  const three = ['o:desklamp', 'o:plant', 'g:four'];
  const { ctx, room, said } = start({ things: THINGS, spots: SPOTS, initial: { 'quorins.front': JSON.stringify(three) } });
  assert.equal(await room.front.toggle('o:speaker'), false);
  assert.deepEqual(said.at(-1), [FRONT_LINES.most(3), 3]);
  assert.equal(said.at(-1)[0], '3 things in front is the most. Take one back first.');
  assert.deepEqual(frontOf(ctx), three);

  assert.equal(await room.front.toggle('o:plant'), true);
  assert.deepEqual(said.at(-1), ['Back with the rest of the room.', 2]);
  assert.equal(await room.front.toggle('o:speaker'), true);
  assert.deepEqual(said.at(-1), ['It stays in front of your windows now.', 3]);
  assert.deepEqual(frontOf(ctx), ['o:desklamp', 'g:four', 'o:speaker']);
});

test('pictures: the album question; a "book:" entry puts every picture of it in front, and one of them takes it back with it', async () => {
  const long = 'Our summer by the big lake';
  let pick = 1;
  const { ctx, room, said, asked } = start({ things: THINGS, spots: SPOTS, bk: { a1: { n: long, c: 0, t: 1, m: 1 } }, answer: (c) => c[pick] });
  // Two pictures in the album: asked, the second answer cut to 30 characters.
  assert.equal(await room.front.toggle('p1'), true);
  assert.deepEqual(asked[0], ['Just this picture, or the whole album?', ['Just this one', 'All of Our summer by the big la'.slice(0, 30)], 30]);
  assert.equal(asked[0][1][1].length, 30);
  assert.deepEqual(frontOf(ctx), ['book:a1']);
  assert.equal(room.front.has('p1'), true);
  assert.equal(room.front.has('p2'), true, 'every picture of the album');
  assert.equal(room.front.has('p3'), false, 'another album');

  // Taking back one picture of it takes the album's entry (and the picture's own) out.
  ctx.fake.storage.setItem('quorins.front', JSON.stringify(['p2', 'book:a1', 'o:plant']));
  assert.equal(await room.front.toggle('p2'), true);
  assert.deepEqual(frontOf(ctx), ['o:plant']);
  assert.equal(said.at(-1)[0], FRONT_LINES.back);

  // Just this one; no answer changes nothing; a picture alone in its album is not asked about.
  pick = 0;
  await room.front.toggle('p1');
  assert.deepEqual(frontOf(ctx), ['o:plant', 'p1']);
  pick = 5;
  assert.equal(await room.front.toggle('p2'), false);
  assert.deepEqual(frontOf(ctx), ['o:plant', 'p1']);
  const n = asked.length;
  await room.front.toggle('p3');
  assert.equal(asked.length, n);
  assert.deepEqual(frontOf(ctx), ['o:plant', 'p1', 'p3']);
});

test('the thing menu offers it in the main window only, dimmed for a thing in the box', () => {
  const things = { ...THINGS, 'o:tv': thing('obj', 'tv', { bx: { in: 1, m: 1 } }) };
  const { room } = start({ things, spots: SPOTS, initial: { 'quorins.front': JSON.stringify(['o:plant']) } });
  const front = (id) => room.actionsOf(id).find((a) => a.key === 'front');
  assert.deepEqual(
    [front('o:plant'), front('o:desklamp'), front('o:tv')].map((a) => [a.tag, a.label, a.caption, !!a.on, !!a.dim]),
    [
      ['In front', 'Keep in front of windows', 'Kept in front of your windows', true, false],
      ['Front', 'Keep in front of windows', 'Keep it in front of your windows', false, false],
      ['Front', 'Keep in front of windows', "It's in the box", false, true],
    ],
  );
  const keys = room.actionsOf('o:desklamp').map((a) => a.key);
  assert.deepEqual(keys.slice(keys.indexOf('box')), ['box', 'front', 'info']);
  const p2 = start({ things, spots: SPOTS, label: 'p2' }).room;
  assert.equal(p2.actionsOf('o:plant').some((a) => a.key === 'front'), false);
  assert.equal(p2.syncFront, undefined);
});

test('behind other windows: the front things go to the pins window, hidden in the room; nothing in front hides it once and sends nothing', async () => {
  const { ctx, room } = start({
    things: THINGS, spots: SPOTS,
    initial: { 'quorins.ontop': 'behind', 'quorins.front': JSON.stringify(['o:desklamp']) },
    papers: [{ id: 'n1', html: '<div class="sticky paper" data-id="n1">Milk</div>' }],
  });
  room.select('o:desklamp');
  ctx.fake.clock.advance(FRONT.syncMs);
  await settle();
  assert.deepEqual(showCalls(ctx), [true]);
  const sent = pinsEvents(ctx);
  assert.equal(sent.length, 1);
  const p = JSON.parse(sent[0][2]);
  assert.deepEqual(Object.keys(p), ['room', 'items', 'papers']);
  assert.deepEqual(Object.keys(p.room), ['cls', 'x', 'y', 'w', 'h', 'frame']);
  assert.equal(p.room.cls, room.element.className);
  assert.equal(p.room.frame, '112px');
  assert.deepEqual(p.items.map((i) => i.id), ['o:desklamp']);
  assert.match(p.items[0].html, /^<div[^>]* data-id="o:desklamp"/);
  const copy = ctx.fake.document.createElement('div');
  copy.innerHTML = p.items[0].html;
  assert.deepEqual([...copy.firstChild.classList], ['thing', 'obj', 'desklamp', 'pinned'], 'no in-front, no selected');
  assert.deepEqual(p.papers, [{ id: 'n1', html: '<div class="sticky paper" data-id="n1">Milk</div>' }]);
  assert.equal(room.thingEl('o:desklamp').classList.contains('in-front'), true);
  room.render();
  assert.equal(room.thingEl('o:desklamp').classList.contains('in-front'), true, 'kept through a redraw');
  assert.equal(room.thingEl('o:plant').classList.contains('in-front'), false);

  // Unchanged: nothing more is sent; forced (the pins page started again): the same text again.
  ctx.fake.clock.advance(FRONT.syncMs * 2);
  assert.equal(pinsEvents(ctx).length, 1);
  room.syncFront(true);
  await settle();
  assert.equal(pinsEvents(ctx).length, 2);
  assert.equal(pinsEvents(ctx)[1][2], sent[0][2]);

  // Nothing in front any more: hidden once, no "pins" event, the room shows the thing again.
  ctx.desk = { fronts: () => [] };
  await room.front.toggle('o:desklamp');
  ctx.fake.clock.advance(FRONT.syncMs * 4);
  await settle();
  assert.deepEqual(showCalls(ctx), [true, false]);
  assert.equal(pinsEvents(ctx).length, 2);
  assert.equal(room.thingEl('o:desklamp').classList.contains('in-front'), false);
});

test('in front of windows ("always"): nothing goes to the pins window; the room is cut under covers, except around the front things', async () => {
  const { ctx, room } = start({
    things: THINGS, spots: SPOTS,
    initial: { 'quorins.ontop': 'always', 'quorins.front': JSON.stringify(['o:desklamp']) },
    papers: [{ id: 'n1', html: '<div class="sticky paper" data-id="n1"></div>' }],
  });
  // Every write of the cut, seen through the element's style.
  const style = room.element.style;
  const writes = [];
  const seen = new Proxy(style, {
    get(o, k) {
      if (k === 'setProperty') return (a, v) => { if (a === 'clip-path') writes.push(v); return o.setProperty(a, v); };
      const v = o[k];
      return typeof v === 'function' ? v.bind(o) : v;
    },
    set(o, k, v) { o[k] = v; return true; },
  });
  Object.defineProperty(room.element, 'style', { get: () => seen, configurable: true });
  ctx.fake.clock.advance(FRONT.syncMs * 2);
  await settle();
  assert.deepEqual(showCalls(ctx), []);
  assert.equal(pinsEvents(ctx).length, 0);
  assert.equal(room.thingEl('o:desklamp').classList.contains('in-front'), false);

  // A window over the whole floor: cut away, with a hole around the lamp (grown by 2 px).
  const lamp = room.rectOf('o:desklamp');
  const box = { x: parseFloat(style.left), y: parseFloat(style.top) };
  const cover = [box.x - 50, lamp.y - 200, box.x + 3000, 1000];
  room.setCovers([cover]);
  assert.equal(writes.length, 1, 'at once');
  const hole = { l: lamp.x - lamp.w / 2 - 2, t: lamp.y - lamp.h / 2 - 2, r: lamp.x + lamp.w / 2 + 2, b: lamp.y + lamp.h / 2 + 2 };
  const want = cutPath(cutRects([{ l: cover[0], t: cover[1], r: cover[2], b: cover[3] }], [hole]), box);
  assert.equal(writes[0], `path(evenodd, "${want}")`);
  assert.equal(style.getPropertyValue('clip-path'), writes[0]);
  assert.deepEqual(room.frontRects().at(-1), { x: lamp.x - lamp.w / 2, y: lamp.y - lamp.h / 2, w: lamp.w, h: lamp.h });

  // The same covers again, and the 250 ms timer: never written again.
  room.setCovers([cover]);
  ctx.fake.clock.advance(FRONT.cutMs * 8);
  assert.equal(writes.length, 1);
  // A cover far from the room counts for nothing, and a value that is not a list as empty: cut removed.
  room.setCovers([[-5000, -5000, -4000, -4000]]);
  assert.equal(style.getPropertyValue('clip-path'), '');
  room.setCovers([cover]);
  assert.equal(writes.length, 2);
  room.setCovers('nope');
  assert.equal(style.getPropertyValue('clip-path'), '');
  // Behind other windows: never cut.
  room.setCovers([cover]);
  ctx.store.set('ontop', 'needed');
  ctx.fake.clock.advance(FRONT.cutMs);
  assert.equal(style.getPropertyValue('clip-path'), '');
});

test('the cut: cells of the cover and hole grid, joined along each row', () => {
  const cases = [
    ['a hole in a cover',
      [{ l: 0, t: 0, r: 100, b: 100 }], [{ l: 40, t: 40, r: 60, b: 60 }],
      [{ l: 0, t: 0, r: 100, b: 40 }, { l: 0, t: 40, r: 40, b: 60 }, { l: 60, t: 40, r: 100, b: 60 }, { l: 0, t: 60, r: 100, b: 100 }]],
    ['two covers with a gap stay two',
      [{ l: 0, t: 0, r: 50, b: 50 }, { l: 70, t: 0, r: 120, b: 50 }], [],
      [{ l: 0, t: 0, r: 50, b: 50 }, { l: 70, t: 0, r: 120, b: 50 }]],
    ['overlapping covers join in a row; a hole past the covers changes nothing',
      [{ l: 0, t: 0, r: 60, b: 20 }, { l: 40, t: 0, r: 100, b: 20 }], [{ l: 200, t: 0, r: 220, b: 20 }],
      [{ l: 0, t: 0, r: 100, b: 20 }]],
    ['a hole covering the cover leaves nothing', [{ l: 10, t: 10, r: 20, b: 20 }], [{ l: 0, t: 0, r: 30, b: 30 }], []],
  ];
  for (const [what, covers, holes, want] of cases) assert.deepEqual(cutRects(covers, holes), want, what);
  assert.equal(
    cutPath([{ l: 100.4, t: 20.6, r: 150, b: 40 }], { x: 100, y: 10 }),
    'M-20000 -20000H20000V20000H-20000ZM0 11H50V30H0Z',
  );
});

test('a tap handed back does what a tap in the room does, for a thing that exists', () => {
  const tapped = [];
  const { ctx, room } = start({ things: THINGS, spots: SPOTS });
  ctx.room.provide('desklamp', { tap: (id, at) => tapped.push([id, at]) });
  assert.equal(room.tapFront('o:desklamp'), true);
  assert.deepEqual(tapped, [['o:desklamp', null]]);
  assert.equal(room.tapFront('o:gone'), false);
  assert.equal(room.tapFront('paper:n1'), false);
  assert.equal(tapped.length, 1);
});

// ---- the pins page ----

const ORIGIN = 'qapp://quorins';

test('the pins page\'s markup keeps the copies and drops what could run, load or lead away', () => {
  const { window } = fakePage();
  const clean = (html) => cleanMarkup(window, html, ORIGIN);
  const gone = [
    ['script', '<div class="thing"><script>alert(1)</script></div>', /script|alert/],
    ['event attribute', '<img src="data:image/jpeg;base64,AA" onerror="alert(1)">', /onerror|alert/],
    ['svg event and script', '<svg onload="x()"><script>x()</script><path d="M0 0"/></svg>', /onload|script/],
    ['javascript: link', '<a href="javascript:alert(1)">go</a>', /href|javascript|go/],
    ['svg link target', '<svg><image href="javascript:x"/><use xlink:href="http://evil.example/s.svg#a"/></svg>', /javascript|evil/],
    ['iframe', '<iframe src="qapp://quorins/index.html"></iframe><frame src="x"><object data="x"></object><embed src="x">', /iframe|frame|object|embed/],
    ['meta refresh', '<meta http-equiv="refresh" content="0;url=http://evil.example">', /meta|evil/],
    ['base', '<base href="http://evil.example/">', /base|evil/],
    ['link and style sheet', '<link rel="stylesheet" href="qapp://quorins/x.css"><style>*{background:url(http://evil.example/x)}</style>', /link|style|evil/],
    ['external image', '<img src="http://evil.example/p.png">', /evil/],
    ['srcset', '<img src="data:image/jpeg;base64,AA" srcset="http://evil.example/a.png 1x, data:image/jpeg;base64,AA 2x">', /srcset|evil/],
    ['style url', '<div style="left: 3px; background: url(http://evil.example/x.png)"></div>', /evil/],
    ['style url in quotes', `<div style='background-image: url("https://evil.example/x.png")'></div>`, /evil/],
    ['style escapes and image-set', '<div style="background: u\\72l(http://evil.example/a)"></div><i style="background: image-set(\'http://evil.example/b\' 1x)"></i>', /evil/],
    ['svg paint from elsewhere', '<svg><path fill="url(http://evil.example/p.svg#g)" d="M0 0"/></svg>', /evil/],
    ['svg animation setting a link', '<svg><a><animate attributeName="href" values="javascript:x"/></a><set attributeName="onclick" to="x()"/></svg>', /animate|set|javascript/],
    ['svg data picture (may carry script)', '<img src="data:image/svg+xml;base64,PHN2Zz4=">', /svg\+xml/],
    ['another scheme', '<img src="qfile://localhost/home/me/x.png"><img src="file:///etc/passwd">', /qfile|file:/],
  ];
  for (const [what, html, bad] of gone) assert.doesNotMatch(clean(html), bad, what);

  const kept = [
    ['a thing with its position and picture',
      '<div class="thing pic" data-id="p1" role="button" tabindex="0" style="left: 10px; top: 20px; width: 80px; height: 60px; --tilt: 2deg;"><div class="art"><img alt="" src="data:image/jpeg;base64,/9j/AA=="></div><i class="pin"></i></div>'],
    ['the app\'s own picture', '<img src="/img/bot.png"><img src="qapp://quorins/img/a.png">'],
    ['a paper', '<div class="sticky paper k-note c-yellow" data-id="n1" style="left: 300px; top: 40px; width: 180px; --tilt: -1deg;"><div class="note-text">Call the bank</div></div>'],
  ];
  for (const [what, html] of kept) assert.equal(clean(html).replace(/ \/>/g, '>'), html, what);
  // A drawing keeps its own gradients (the small DOM writes SVG its own way: only the parts are checked).
  const drawing = clean('<svg viewBox="0 0 100 100"><defs><linearGradient id="g"><stop offset="0"/></linearGradient></defs><path fill="url(#g)" d="M0 0h10v10z"/></svg>');
  for (const part of ['viewBox="0 0 100 100"', 'id="g"', 'offset="0"', 'fill="url(#g)"', 'd="M0 0h10v10z"']) assert.ok(drawing.includes(part), part);
  // An image's style keeps its position but not a stranger's picture.
  assert.equal(clean('<img src="data:image/jpeg;base64,AA" style="left: 4px; background: url(http://evil.example/x)">'),
    '<img src="data:image/jpeg;base64,AA" style="left: 4px; background: none">');
});

function pinsPage() {
  const { window, document } = fakePage({ width: 1600, height: 1000 });
  const { clock, timers } = fakeClock();
  const invoke = recordingInvoke();
  const events = [];
  const handlers = new Map();
  const page = createPinsPage({
    doc: document, win: window, invoke, timers, origin: ORIGIN,
    emitTo: async (label, event, payload) => { events.push([label, event, payload]); },
    listen: async (event, fn) => { handlers.set(event, fn); return () => {}; },
  });
  const send = (payload) => handlers.get('pins')?.({ event: 'pins', payload });
  return { page, document, clock, invoke, events, send };
}

test('the pins page: ready after it listens; each payload replaces what it shows; taps name the thing or the paper; not JSON changes nothing', async () => {
  const { page, document, clock, invoke, events, send } = pinsPage();
  await settle();
  assert.deepEqual(events, [['main', 'pins-ready', null]]);
  const ui = document.getElementById('ui');
  assert.deepEqual([...ui.children].map((n) => n.className), ['', 'desk-layer']);

  const payload = {
    room: { cls: 'room desk size-m', x: -40, y: 0, w: 1680, h: 1000, frame: '112px' },
    items: [{ id: 'o:desklamp', html: '<div class="thing obj desklamp" data-id="o:desklamp" style="left: 100px; top: 700px; width: 90px; height: 120px;"><img onerror="x()" src="data:image/jpeg;base64,AA"></div>' }],
    papers: [{ id: 'n1', html: '<div class="sticky paper" data-id="n1" style="left: 300px; top: 40px;">Milk</div>' }],
  };
  send(JSON.stringify(payload));
  const r = page.room;
  assert.equal(r.className, 'room desk size-m');
  assert.deepEqual(['position', 'left', 'top', 'width', 'height', 'transform'].map((k) => r.style[k]), ['fixed', '-40px', '0px', '1680px', '1000px', 'none']);
  assert.equal(r.style.getPropertyValue('--frame'), '112px');
  assert.equal(r.querySelectorAll('.thing').length, 1);
  assert.equal(r.innerHTML.includes('onerror'), false);
  r.querySelector('.thing').dispatchEvent(new document.defaultView.Event('click'));
  page.layer.querySelector('.paper').dispatchEvent(new document.defaultView.Event('click'));
  assert.deepEqual(events.slice(1), [['main', 'pin-tap', 'o:desklamp'], ['main', 'pin-tap', 'paper:n1']]);

  // Every 500 ms the copies' rectangles go to set_hit, never interactive.
  clock.advance(1000);
  const hits = invoke.named('set_hit');
  assert.equal(hits.length, 2);
  assert.deepEqual(hits[0], { rects: [{ x: 0, y: 0, w: 0, h: 0 }, { x: 0, y: 0, w: 0, h: 0 }], interactive: false });

  for (const bad of ['{', 'null', '"text"', JSON.stringify({ items: [] }), 42]) send(bad);
  assert.equal(r.querySelectorAll('.thing').length, 1, 'kept what it showed');
  send(JSON.stringify({ room: { cls: 'room', x: 0, y: 0, w: 1, h: 1, frame: 'url(http://evil.example)' } }));
  assert.equal(r.querySelectorAll('.thing').length, 0);
  assert.equal(page.layer.children.length, 0, 'no papers: an empty layer');
  assert.equal(r.style.getPropertyValue('--frame'), '');
});
