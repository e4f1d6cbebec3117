// The desk in a page on the fakes: what it understands in chat, the papers it draws and where,
// their buttons, dragging and stacking, opening the notes and lists, the pins window's copies,
// the other modules' calls, and the papers going to and coming from the person's other devices.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DESK, DESK_LINES, createDesk } from '../../web/js/desk/desk.js';
import { NOTE_LINES } from '../../web/js/desk/talk.js';
import { placeRect } from '../../web/js/desk/papers.js';
import { SELF_BYTES } from '../../web/js/friends/relay.js';
import { makeCtx } from './support/fakes.mjs';

const W = 1920;
const H = 1040;

/** A desk on a fake page; own devices when `devices` is set. */
function deskPage({ initial = {}, devices = false } = {}) {
  const ctx = makeCtx({ initial });
  const said = [];
  const acts = [];
  const sent = [];
  const takers = new Map();
  ctx.botSay = (line) => { said.push(line); };
  ctx.pet = { queueAll: (list) => acts.push(...list) };
  let focused = null;
  const doc = ctx.doc;
  Object.defineProperty(doc, 'activeElement', { get: () => focused, configurable: true });
  ctx.fake.window.HTMLElement.prototype.focus = function focus() { focused = this; };
  if (devices) {
    ctx.friends = { self: async (v) => { sent.push(JSON.parse(JSON.stringify(v))); return true; } };
    ctx.devices = { take: (kind, fn) => takers.set(kind, fn) };
  }
  const desk = createDesk(ctx);
  const papers = () => [...ctx.ui.querySelectorAll('.desk-layer > .paper')];
  const paper = (id) => ctx.ui.querySelector(`.desk-layer > .paper[data-id="${id}"]`);
  const click = (node) => node.dispatchEvent(new ctx.fake.window.Event('click', { bubbles: true }));
  return { ctx, desk, said, acts, sent, takers, papers, paper, click, blur: () => { focused = null; } };
}

function pointer(ctx, node, type, x, y) {
  const e = new ctx.fake.window.Event(type, { bubbles: true, cancelable: true });
  Object.assign(e, { clientX: x, clientY: y, button: 0 });
  node.dispatchEvent(e);
}

test('chat: the sentences of notes and lists, each with its line; reminder and calendar lines are not taken', () => {
  const { desk, said, acts } = deskPage();
  const rows = [
    // line, taken, what the bot says (a function checks it)
    ['add eggs to dinner', false],
    ['add eggs to my shopping list', true, 'Added eggs to Shopping.'],
    ['make a shopping list with bread and milk', true, 'Added bread and milk to Shopping.'],
    ['tick off eggs', true, 'Ticked off eggs. 2 left on Shopping.'],
    ['Cross the milk off my shopping list', true, 'Ticked off milk. 1 left on Shopping.'],
    ["what's on my shopping list?", true, 'Shopping: bread.'],
    ['tick off apples', true, 'I can\'t find "apples" on your lists.'],
    ['check the weather', false],
    ['I bought the bread from my shopping list', true, "That's everything on Shopping!"],
    ['make a packing list: tent, stove & a map', true, 'Made Packing, with 3 things on it.'],
    ['make a packing list', true, 'You already have Packing. There it is.'],
    ['make a list', true, 'Made a new list: To do. Tell me what goes on it.'],
    ["what's on my holiday list", true, 'You don\'t have a holiday list yet. Say "make a holiday list".'],
    ['Note: call the bank.', true, (l) => NOTE_LINES.includes(l)],
    ['make a note called Dentist: Tuesday 3pm', true, 'Stuck up your Dentist note.'],
    ['make a note called dentist - Wednesday 4pm', true, 'Updated your Dentist note.'],
    ['add bring the card to my dentist note', true, 'Added it to your Dentist note.'],
    ['what does my dentist note say', true, 'Dentist: Wednesday 4pm\nbring the card'],
    ['update my vet note to say Friday', true, 'I can\'t find a vet note. Say "make a note called vet: …" to start one.'],
    ['remind me to add eggs to my shopping list', false],
    ['add lunch to my calendar', false],
    ['put the sticky notes away', false],
  ];
  for (const [line, taken, want] of rows) {
    const before = said.length;
    assert.equal(desk.answer(line), taken, line);
    if (!taken) { assert.equal(said.length, before, `${line}: nothing said`); continue; }
    const got = said.at(-1);
    if (typeof want === 'function') assert.ok(want(got), `${line}: ${got}`);
    else assert.equal(got, want, line);
  }
  assert.deepEqual(desk.lists().map((l) => l.title).sort(), ['Packing', 'Shopping', 'To do']);
  assert.equal(desk.notes().find((n) => n.name === 'Dentist').text, 'Wednesday 4pm\nbring the card');
  assert.ok(acts.includes('wave') && acts.includes('excited'));
});

test('the issue\'s example: a shopping list made with eggs and milk, then "tick off eggs"', () => {
  const { desk, said, papers } = deskPage();
  assert.equal(desk.answer('make a shopping list with eggs and milk'), true);
  assert.equal(said.at(-1), 'Made Shopping, with 2 things on it.');
  assert.equal(papers().length, 1, 'the list is out on the screen');
  assert.equal(desk.answer('tick off eggs'), true);
  assert.equal(said.at(-1), 'Ticked off eggs. 1 left on Shopping.');
  assert.deepEqual(desk.lists()[0].items.map((i) => [i.t, i.done]), [['milk', false], ['eggs', true]]);
});

test('the 31st note is refused with the pad-full line while a day paper still comes; a full list says so', () => {
  const { desk, said } = deskPage();
  for (let i = 0; i < 29; i++) assert.ok(desk.forRoutines.make(`note ${i}`));
  assert.equal(desk.answer('make a shopping list with eggs'), true);
  assert.equal(desk.answer('note: the 31st'), true);
  assert.equal(said.at(-1), 'Your pad is full: 30 notes and lists. Throw a few away first.');
  assert.equal(desk.notes().length, 29);
  assert.equal(desk.agentNote('from an agent'), null);
  assert.ok(desk.put({ k: 'day', out: true }));
  assert.equal(desk.papers().filter((p) => p.k === 'day').length, 1);
  const list = desk.lists()[0];
  assert.equal(desk.forRoutines.add(list.id, Array.from({ length: 70 }, (_, i) => `item ${i}`)).length, 59);
  assert.equal(desk.answer('add milk to my shopping list'), true);
  assert.equal(said.at(-1), 'Shopping is full.');
});

test('drawing: the layer first in #ui, each paper where the model puts it, stacks with their sheets and bar', () => {
  const { ctx, desk, papers, paper } = deskPage();
  assert.equal(ctx.ui.firstElementChild.className, 'desk-layer');
  const a = desk.put({ k: 'note', text: 'a', out: true, x: 0.99, y: 0.99 });
  const el = paper(a.id);
  const r = placeRect(0.99, 0.99, 200, W, H);
  assert.deepEqual([el.style.left, el.style.top, el.style.width], [`${r.left}px`, `${H - 80}px`, '200px']);
  assert.ok(el.classList.contains('wall') && el.classList.contains('k-note') && el.classList.contains('c-yellow'));
  assert.equal(el.querySelector('.note-text').getAttribute('data-empty'), 'Type a note');
  const b = desk.put({ k: 'note', text: 'b', out: true });
  const c = desk.put({ k: 'list', title: 'c', out: true });
  desk.model.stack(b.id, a.id);
  desk.redraw();
  assert.equal(papers().length, 2);
  const two = paper(b.id);
  assert.ok(two.classList.contains('stacked'));
  assert.equal(two.style.getPropertyValue('--layers'), '1');
  assert.equal(two.querySelector('.stack-nav span').textContent, '2 notes');
  desk.model.stack(c.id, a.id);
  desk.redraw();
  const three = paper(c.id);
  assert.equal(three.style.getPropertyValue('--layers'), '2');
  assert.equal(three.querySelector('.stack-nav span').textContent, '3 papers');
  // Spread from the bar: three papers on their own again.
  const spread = [...three.querySelectorAll('.stack-nav button')].find((x) => x.textContent === 'Spread');
  spread.dispatchEvent(new ctx.fake.window.Event('click', { bubbles: true }));
  assert.equal(papers().length, 3);
  assert.ok(papers().every((p) => !p.classList.contains('stacked')));
});

test('× on a note with text asks first; a second press within 3 s throws it away, later it asks again', () => {
  const { ctx, desk, said, paper, click } = deskPage();
  const n = desk.put({ k: 'note', text: 'keep me', out: true });
  const x = () => paper(n.id).querySelector('.px');
  click(x());
  assert.equal(said.at(-1), DESK_LINES.sureNote);
  assert.ok(x().classList.contains('sure'));
  ctx.fake.clock.advance(DESK.sure + 1);
  assert.ok(!x().classList.contains('sure'));
  click(x());
  ctx.fake.clock.advance(DESK.sure - 500);
  click(x());
  assert.equal(paper(n.id), null);
  assert.equal(desk.get(n.id), null);
  // An empty one goes at once, and so does a new list never named.
  const e = desk.put({ k: 'list', title: 'New list', out: true });
  click(paper(e.id).querySelector('.px'));
  assert.equal(desk.get(e.id), null);
});

test('dragging: a paper stops 80 px above the bottom and 8 px inside; dropped on another it joins its stack', () => {
  const { ctx, desk, paper } = deskPage();
  const a = desk.put({ k: 'note', text: 'a', out: true, x: 0.1, y: 0.1 });
  const b = desk.put({ k: 'list', title: 'b', out: true, x: 0.5, y: 0.5 });
  const doc = ctx.doc;
  const na = paper(a.id);
  pointer(ctx, na, 'pointerdown', 200, 110);
  pointer(ctx, doc, 'pointermove', 202, 111);
  assert.ok(!na.classList.contains('held'), 'under 4 px it is still a click');
  pointer(ctx, doc, 'pointermove', 5000, 5000);
  assert.ok(na.classList.contains('held'));
  assert.equal(na.style.top, `${H - 80}px`);
  assert.equal(na.style.left, `${W - 200 - 8}px`);
  pointer(ctx, doc, 'pointerup', 5000, 5000);
  const moved = desk.get(a.id);
  assert.deepEqual([Math.round(moved.x * W), Math.round(moved.y * H)], [W - 208, H - 80]);
  // Onto the list: its rectangle holds the pointer, the list shows "drop-here", the note goes on top.
  const nb = paper(b.id);
  nb.getBoundingClientRect = () => ({ left: 960, top: 520, right: 1200, bottom: 700 });
  pointer(ctx, paper(a.id), 'pointerdown', 1800, 1000);
  pointer(ctx, doc, 'pointermove', 1000, 600);
  assert.ok(paper(b.id).classList.contains('drop-here'));
  pointer(ctx, doc, 'pointerup', 1000, 600);
  const [pa, pb] = [desk.get(a.id), desk.get(b.id)];
  assert.ok(pa.s && pa.s === pb.s && pa.z > pb.z);
  assert.deepEqual([pa.x, pa.y], [0.5, 0.5]);
  assert.equal(paper(a.id).querySelector('.stack-nav span').textContent, '2 papers');
});

test('ticking the last open item by hand: the bot is excited and says so', () => {
  const { desk, said, acts, paper, click } = deskPage();
  const l = desk.put({ k: 'list', title: 'Chores', items: [{ t: 'dishes', done: true }, { t: 'bins' }], out: true });
  const check = () => paper(l.id).querySelector('li:not(.done) .check');
  assert.equal(check().getAttribute('role'), 'checkbox');
  click(check());
  assert.equal(said.at(-1), "That's everything on Chores!");
  assert.ok(acts.includes('excited'));
  assert.equal(paper(l.id).querySelector('.list-clear').textContent, 'Clear 2 ticked');
});

test('opening: the notes not out come as one pile; with all out a new note, explained the first time only', () => {
  const { ctx, desk, said, papers } = deskPage();
  desk.put({ k: 'note', text: 'one' });
  desk.put({ k: 'note', text: 'two' });
  desk.open('notes');
  assert.equal(said.at(-1), DESK_LINES.pileNotes);
  assert.equal(papers().length, 1);
  assert.equal(papers()[0].querySelector('.stack-nav span').textContent, '2 notes');
  desk.open('notes');
  assert.equal(said.at(-1), DESK_LINES.noteHow);
  assert.equal(ctx.store.get('noteHow'), '1');
  desk.open('notes');
  assert.equal(said.filter((l) => l === DESK_LINES.noteHow).length, 1);
  assert.equal(desk.notes().length, 4);
  // Lists: one away comes out by its title; none at all gives a new list, explained.
  desk.open('lists');
  assert.equal(said.at(-1), DESK_LINES.listHow);
  assert.equal(desk.lists()[0].title, 'New list');
  desk.hide(desk.lists()[0].id);
  desk.open('lists');
  assert.equal(said.at(-1), "Here's New list.");
});

test('start: empty notes and untouched new lists are thrown away; an unreadable store is an empty desk', () => {
  const stored = [
    { id: 'keep0001', k: 'note', text: 'kept', at: 1 },
    { id: 'name0001', k: 'note', name: 'only a name', at: 1 },
    { id: 'empty001', k: 'note', text: '  ', at: 1 },
    { id: 'newl0001', k: 'list', title: 'New list', at: 1 },
    { id: 'list0001', k: 'list', title: 'New list', items: [{ t: 'x' }], at: 1 },
    { id: 'bad', k: 'note', text: 'no' },
  ];
  const { desk, ctx } = deskPage({ initial: { 'quorins.desk': JSON.stringify(stored) } });
  assert.deepEqual(desk.papers().map((p) => p.id).sort(), ['keep0001', 'list0001', 'name0001']);
  assert.equal(JSON.parse(ctx.store.get('desk')).filter((p) => p.gone).length, 2, 'the thrown ones stay as tombstones');
  for (const v of ['{', '{"a":1}', '7']) assert.deepEqual(deskPage({ initial: { 'quorins.desk': v } }).desk.all(), []);
});

test('the pins window\'s copies carry no editing or drag marks; a tap there flashes the paper', () => {
  const { ctx, desk, paper } = deskPage();
  const n = desk.put({ k: 'note', text: 'pin me', name: 'Top', out: true });
  desk.put({ k: 'note', text: 'away' });
  paper(n.id).classList.add('drop-here');
  const fronts = desk.fronts();
  assert.equal(fronts.length, 1);
  assert.equal(fronts[0].id, n.id);
  assert.ok(!/contenteditable|drop-here|dragging/.test(fronts[0].html));
  assert.match(fronts[0].html, new RegExp(`data-id="${n.id}"`));
  assert.match(fronts[0].html, /left:\d+px;top:\d+px/);
  paper(n.id).classList.remove('drop-here');
  assert.equal(desk.focusPaper(n.id), true);
  assert.ok(paper(n.id).classList.contains('drop-here'));
  ctx.fake.clock.advance(DESK.flash + 1);
  assert.ok(!paper(n.id).classList.contains('drop-here'));
  assert.equal(desk.focusPaper('nothere1'), false);
});

test('object papers show the room\'s drawing, value and name as text, or that the thing is gone', () => {
  const { ctx, desk, paper } = deskPage();
  const o = desk.put({ k: 'obj', o: 'o:plant', out: true });
  assert.equal(paper(o.id).querySelector('.obj-name').textContent, "This one isn't in the room any more.");
  const used = [];
  const art = ctx.doc.createElement('svg');
  ctx.room = {
    objectView: (id) => (id === 'o:plant' ? { art, value: '<b>3</b> days', name: 'Plant' } : null),
    useObject: (id) => used.push(id),
  };
  desk.refreshViews();
  const el = paper(o.id);
  assert.equal(el.querySelector('.obj-val').textContent, '<b>3</b> days');
  assert.equal(el.querySelector('b'), null);
  assert.equal(el.querySelector('.obj-name').textContent, 'Plant');
  assert.ok(el.querySelector('.obj-art svg'));
  el.dispatchEvent(new ctx.fake.window.Event('dblclick', { bubbles: true }));
  assert.deepEqual(used, ['o:plant']);
  // A day paper's body comes from the view its owner provides, after the grip and ×.
  const d = desk.put({ k: 'day', out: true });
  desk.provideView('day', (p, node) => { node.append(ctx.el('div', 'dw-head')); });
  assert.deepEqual([...paper(d.id).children].map((c) => c.className), ['grip', 'px', 'dw-head']);
});

test('routines write and add to papers, make notes and lists, and flash the ones out', () => {
  const { desk } = deskPage();
  const r = desk.forRoutines;
  const n = r.make('first', 'Log');
  assert.equal(n.name, 'Log');
  assert.equal(r.write(n.id, 'second', 'add').text, 'first\nsecond');
  assert.equal(r.write(n.id, 'only', 'replace').text, 'only');
  const l = r.makeList('x'.repeat(60));
  assert.equal(l.title.length, 40);
  assert.equal(r.makeList('').title, 'List');
  assert.equal(r.write(l.id, 'no'), null);
  assert.deepEqual(r.add(l.id, ['a', 'b']).map((i) => i.t), ['a', 'b']);
  assert.equal(r.add(n.id, ['a']), null);
  assert.equal(r.mostItems, 60);
  assert.equal(r.drop(n.id), true);
  assert.equal(r.get(n.id), null);
});

test('own devices: each change goes out in messages under the limit, "deskWant" after 8 s, received papers merge without going back', async () => {
  const { ctx, desk, sent, takers, papers } = deskPage({ devices: true });
  ctx.fake.clock.advance(DESK.want - 1);
  assert.equal(sent.length, 0);
  ctx.fake.clock.advance(1);
  assert.deepEqual(sent, [{ kind: 'deskWant' }]);
  sent.length = 0;
  for (let i = 0; i < 30; i++) desk.forRoutines.make('ü'.repeat(600), 'N'.repeat(40));
  sent.length = 0;
  desk.forRoutines.write(desk.notes()[0].id, 'changed');
  assert.ok(sent.length >= 2);
  for (const m of sent) {
    assert.equal(m.kind, 'desk');
    assert.ok(Buffer.byteLength(JSON.stringify(m)) < SELF_BYTES);
  }
  assert.equal(new Set(sent.flatMap((m) => m.papers.map((p) => p.id))).size, 30);
  // Asked by another device: the same, again.
  sent.length = 0;
  takers.get('deskWant')({ kind: 'deskWant', t: 'self' });
  assert.equal(sent.flatMap((m) => m.papers).length, 30);

  // Received: a newer record replaces ours, a tombstone removes the paper, text stays text.
  sent.length = 0;
  const mine = desk.notes()[0];
  const onScreen = () => papers().length;
  const shown = onScreen();
  takers.get('desk')({ kind: 'desk', t: 'self', papers: [
    { ...mine, at: mine.at + 10, text: '<img src=x onerror=alert(1)>' },
    { id: 'phone123', k: 'note', at: 5, text: 'from the phone', out: true, color: '#123456' },
  ] });
  assert.equal(desk.get(mine.id).text, '<img src=x onerror=alert(1)>');
  assert.equal(ctx.ui.querySelector('img'), null);
  assert.equal(desk.get('phone123').color, 'yellow');
  assert.equal(onScreen(), shown + 1);
  takers.get('desk')({ kind: 'desk', papers: [{ id: 'phone123', k: 'note', at: 6, gone: ctx.clock.now() }] });
  assert.equal(desk.get('phone123'), null);
  assert.equal(onScreen(), shown);
  assert.equal(sent.length, 0, 'a merge is not shared back');
  takers.get('desk')({ kind: 'desk', papers: 'nonsense' });
  assert.equal(desk.notes().length, 30);
});
