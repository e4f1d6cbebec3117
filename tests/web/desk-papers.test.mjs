// The desk's paper model and its rules, without a page: cleaning what is read, the pad's limits,
// lists and their items, stacks, merging with other devices and tombstones, finding by words,
// placement, free spots and the splitting of the "desk" share into messages that each fit.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  PAD_MAX, SHARE_BYTES, barColor, TOMB_MS, cleanPaper, createPapers, freeSpot, normal, padFullLine, placeRect, shareMessages,
  spotNextTo, spreadSpots, stripped, tiltOf,
} from '../../web/js/desk/papers.js';
import { SELF_BYTES } from '../../web/js/friends/relay.js';
import { seededRandom } from './support/fakes.mjs';

const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);

function model(records = [], start = T0) {
  let t = start;
  const m = createPapers({ now: () => t, random: seededRandom(7), records });
  m.later = (ms) => { t += ms; };
  return m;
}

const bytes = (v) => Buffer.byteLength(JSON.stringify(v), 'utf8');

test('records are cleaned field by field; a bad id or kind drops the record', () => {
  const r = seededRandom(3);
  const cases = [
    ['no id', { k: 'note', text: 'x' }, null],
    ['id too short', { id: 'ab1', k: 'note' }, null],
    ['id with a dash', { id: 'abcd-1', k: 'note' }, null],
    ['unknown kind', { id: 'abcd1234', k: 'memo' }, null],
    ['a note with the defaults',
      { id: 'abcd1234', k: 'note', text: ' a\r\nb\n\n\n\nc ', color: 'purple', name: '  my   bank  ', w: 1000, h: 12.4, x: 'left', py: 3 },
      { id: 'abcd1234', k: 'note', at: 0, text: 'a\nb\n\nc', color: 'yellow', name: 'my bank', w: 520, h: 90, x: 0.7, y: 0.2 }],
    ['a note: text and name cut, an empty name left out',
      { id: 'abcd1234', k: 'note', text: 'é'.repeat(700), name: '   ', color: 'blue', at: 5, out: true, px: 1, py: 2, s: 'stk1', z: 3 },
      { id: 'abcd1234', k: 'note', at: 5, text: 'é'.repeat(600), color: 'blue', out: true, x: 0.7, y: 0.2, px: 1, py: 2, s: 'stk1', z: 3 }],
    ['a list: title "List" when empty, empty items dropped, at most 60',
      { id: 'list0001', k: 'list', title: ' ', items: [{ t: '' }, { id: 'it01', t: ' eggs ', done: 1 }, ...Array.from({ length: 70 }, (_, i) => ({ id: `item${i}`, t: `n${i}` }))] },
      (p) => p.title === 'List' && p.items.length === 60 && p.items[0].t === 'eggs' && p.items[0].done === false && p.items[0].id === 'it01'],
    ['a tombstone keeps id, kind, at and gone', { id: 'abcd1234', k: 'list', at: 9, gone: 8, title: 'x', out: true },
      { id: 'abcd1234', k: 'list', at: 9, gone: 8 }],
    ['a day paper: "week" is 7 days, calendars cut, the clear look, big',
      { id: 'day00001', k: 'day', d: 'week', cals: ['a', 'a', 3, 'x'.repeat(200)], look: 'glass', big: 1 },
      (p) => p.n === 7 && p.cals.length === 2 && p.cals[1].length === 120 && p.look === 'glass' && p.big === 1],
    ['a day paper of one day stores no n', { id: 'day00001', k: 'day', n: 1, look: 'solid' },
      (p) => !('n' in p) && !('look' in p)],
    ['an obj paper: its object id cut to 40', { id: 'obj00001', k: 'obj', o: 'o'.repeat(50), s: 'x', from: 'agent' },
      (p) => p.o.length === 40 && !('s' in p) && p.from === 'agent'],
  ];
  for (const [what, rec, want] of cases) {
    const got = cleanPaper(rec, r);
    if (typeof want === 'function') assert.ok(got && want(got), what);
    else assert.deepEqual(got, want, what);
  }
});

test('the pad holds 30 notes and lists; the 31st is refused while day and object papers still come', () => {
  const m = model();
  for (let i = 0; i < 20; i++) assert.ok(m.addNote(`n${i}`));
  for (let i = 0; i < 10; i++) assert.ok(m.addList(`l${i}`));
  assert.equal(m.full(), true);
  assert.equal(m.addNote('one more'), null);
  assert.equal(m.addList('one more'), null);
  assert.ok(m.add({ k: 'day' }));
  assert.ok(m.add({ k: 'obj', o: 'plant' }));
  assert.equal(padFullLine(PAD_MAX), 'Your pad is full: 30 notes and lists. Throw a few away first.');
  // Throwing one away makes room. A note another device made meanwhile still comes in.
  m.drop(m.notes()[0].id);
  assert.ok(m.addNote('now it fits'));
  assert.equal(m.merge([{ id: 'fromphone', k: 'note', at: T0 + 1, text: 'x' }]), true);
  assert.equal(m.addNote('over'), null);
  // New notes take the colours in turn.
  const fresh = model();
  assert.deepEqual(['a', 'b', 'c', 'd', 'e'].map((t) => fresh.addNote(t).color), ['yellow', 'pink', 'blue', 'green', 'yellow']);
});

test('lists: the 61st item is refused, new items go above the ticked ones, ticking keeps both groups in order', () => {
  const m = model();
  const l = m.addList('Shopping', ['a', 'b', 'c', 'd']);
  const id = (t) => m.get(l.id).items.find((i) => i.t === t).id;
  m.tick(l.id, id('b'));
  m.tick(l.id, id('a'), true);
  assert.deepEqual(m.get(l.id).items.map((i) => `${i.t}${i.done ? '+' : ''}`), ['c', 'd', 'b+', 'a+']);
  m.addItem(l.id, 'e');
  assert.deepEqual(m.get(l.id).items.map((i) => i.t), ['c', 'd', 'e', 'b', 'a']);
  m.tick(l.id, id('b'));
  assert.deepEqual(m.get(l.id).items.map((i) => i.t), ['c', 'd', 'e', 'b', 'a'], 'unticked, it comes back among the open ones');
  assert.equal(m.addItem(l.id, '   '), null);
  assert.equal(m.editItem(l.id, id('c'), ''), null);
  assert.deepEqual(m.get(l.id).items.map((i) => i.t), ['d', 'e', 'b', 'a'], 'an emptied item goes');
  assert.equal(m.clearDone(l.id), 1);
  while (m.get(l.id).items.length < 60) assert.ok(m.addItem(l.id, `x${m.get(l.id).items.length}`));
  assert.equal(m.addItem(l.id, 'the 61st'), null);
  assert.equal(m.get(l.id).items.length, 60);
});

test('colours from data reach --c only as six-digit #RRGGBB', () => {
  const cases = [['#12aBcD', '#12aBcD'], ['#123', '#9AA3C7'], ['red', '#9AA3C7'], ['#123456;background:url(x)', '#9AA3C7'],
    [' #123456', '#9AA3C7'], [0x123456, '#9AA3C7'], [null, '#9AA3C7']];
  for (const [v, want] of cases) assert.equal(barColor(v), want, String(v));
});

test('every change moves `at` on, also within one millisecond', () => {
  const m = model();
  const n = m.addNote('a');
  const a1 = m.get(n.id).at;
  m.edit(n.id, { text: 'b' });
  m.edit(n.id, { text: 'c' });
  assert.equal(m.get(n.id).at, a1 + 2);
});

test('stacks: papers stacked go on top at the target\'s spot; one taken out of two leaves no stack; spread and turn', () => {
  const m = model();
  const a = m.addNote('a', { out: true, x: 0.2, y: 0.3 });
  const b = m.addNote('b', { out: true, x: 0.6, y: 0.1 });
  const c = m.addNote('c', { out: true, x: 0.9, y: 0.9 });
  m.stack(b.id, a.id);
  const [pa, pb] = [m.get(a.id), m.get(b.id)];
  assert.ok(pa.s && pa.s === pb.s && pb.z > pa.z);
  assert.deepEqual([pb.x, pb.y], [0.2, 0.3]);
  m.unstack(b.id);
  assert.equal(m.get(a.id).s, undefined, 'the other one is on its own');
  assert.equal(m.get(b.id).s, undefined);
  // Three on one stack, paged through and spread.
  m.stack(b.id, a.id);
  m.stack(c.id, a.id);
  assert.deepEqual(m.stackOf(a.id).map((p) => p.text), ['a', 'b', 'c']);
  assert.equal(m.turn(a.id, 1), b.id);
  assert.deepEqual(m.stackOf(a.id).map((p) => p.text), ['c', 'a', 'b']);
  assert.equal(m.turn(a.id, -1), c.id);
  m.moveTo(a.id, 0.5, 0.4);
  assert.ok(m.stackOf(a.id).every((p) => p.x === 0.5 && p.y === 0.4), 'the whole stack moves');
  m.spread(a.id);
  const spots = spreadSpots(3, 0.5, 0.4);
  assert.deepEqual(spots.map((s) => [s.x, s.y].map((v) => +v.toFixed(4))), [[0.37, 0.4], [0.5, 0.42], [0.63, 0.44]]);
  assert.deepEqual([a, b, c].map((p) => m.get(p.id)).map((p) => [p.s, +p.x.toFixed(4), +p.y.toFixed(4)]),
    [[undefined, 0.37, 0.4], [undefined, 0.5, 0.42], [undefined, 0.63, 0.44]]);
  assert.deepEqual(spreadSpots(2, 0.5, 0.5, true), [{ x: 0.35, y: 0.5 }, { x: 0.65, y: 0.62 }]);
  // Putting one away takes it out of its stack.
  m.stack(b.id, a.id);
  m.hide(a.id);
  assert.equal(m.get(b.id).s, undefined);
});

test('merging: new ids come in, a newer record wins whole, a tombstone beats an older copy and goes after 30 days', () => {
  const m = model();
  const n = m.addNote('mine');
  const atMine = m.get(n.id).at;
  assert.equal(m.merge([{ id: n.id, k: 'note', at: atMine - 1, text: 'older' }]), false);
  assert.equal(m.merge([{ id: n.id, k: 'note', at: atMine, text: 'same time' }]), false);
  assert.equal(m.merge([{ id: n.id, k: 'note', at: atMine + 5, text: 'newer', color: 'pink' }]), true);
  assert.equal(m.get(n.id).text, 'newer');
  assert.equal(m.merge([{ id: 'phone001', k: 'list', at: 3, title: 'Trip', items: [{ t: 'tent' }] }]), true);
  assert.equal(m.lists()[0].title, 'Trip');

  m.later(1000);
  m.drop(n.id);
  const tomb = m.all().find((p) => p.id === n.id);
  assert.deepEqual(Object.keys(tomb).sort(), ['at', 'gone', 'id', 'k']);
  assert.equal(m.merge([{ id: n.id, k: 'note', at: atMine + 6, text: 'a copy from before' }]), false);
  assert.equal(m.get(n.id), null, 'the copy does not bring it back');
  // A tombstone from another device removes the paper here.
  assert.equal(m.merge([{ id: 'phone001', k: 'list', at: 4, gone: T0 }]), true);
  assert.equal(m.lists().length, 0);
  // Written after 30 days, the tombstones are gone.
  assert.equal(m.forStore().length, 2);
  m.later(TOMB_MS + 1);
  assert.equal(m.forStore().filter((p) => p.id === n.id).length, 0);
});

test('finding by words: normal forms, plurals, containment, and a note by its text', () => {
  assert.equal(normal('My  To-Do LIST!'), '');
  assert.equal(normal("The kids' Shopping-list"), "kids' shopping");
  assert.equal(stripped('groceries bakery things'), 'grocer baker thing');
  const m = model();
  const g = m.addList('Groceries');
  const w = m.addList('Work tasks');
  const bank = m.addNote('call them at 9', { name: 'Bank' });
  const loose = m.addNote('buy stamps at the post office');
  const cases = [
    [m.findList('grocery'), g.id],
    [m.findList('my groceries list'), g.id],
    [m.findList('work'), w.id],
    [m.findList('holiday'), null],
    [m.findNote('bank note'), bank.id],
    [m.findNote('banks'), bank.id],
    [m.findNote('post office'), loose.id],
    [m.findNote('dentist'), null],
  ];
  for (const [got, want] of cases) assert.equal(got?.id ?? null, want);
  m.addItem(g.id, 'free range eggs');
  m.addItem(w.id, 'eggs');
  assert.equal(m.findItem('eggs').list.id, w.id, 'equal text wins over containment');
  assert.equal(m.findItem('eggs', g.id).item.t, 'free range eggs');
});

test('placement: clamped inside the window, 80 px above its bottom; notes turn by their id', () => {
  const cases = [
    // x, y, width, W, H → left, top, width
    [0.5, 0.5, 200, 1000, 800, { left: 500, top: 400, width: 200 }],
    [1, 1, 200, 1000, 800, { left: 792, top: 720, width: 200 }],
    [0, 0, 200, 1000, 800, { left: 8, top: 8, width: 200 }],
    [0.5, 0.5, 520, 400, 800, { left: 8, top: 400, width: 384 }],
  ];
  for (const [x, y, w, W, H, want] of cases) assert.deepEqual(placeRect(x, y, w, W, H), want);
  // (the first four characters in base 36, mod 9, less 4) × 0.45: "000z" is 35, "zz00" 1678320.
  const tilts = [['000zabcd', 1.8], ['0005abcd', 0.45], ['zz00abcd', -1.8], ['0004xyz1', 0]];
  for (const [id, want] of tilts) assert.equal(+tiltOf({ id, k: 'note' }).toFixed(4), want, id);
  assert.equal(tiltOf({ id: '000zabcd', k: 'list' }), 0);
});

test('free spots: away from the bot\'s side, the first free column and row, else the fallback; next to a paper', () => {
  const W = 1920;
  const H = 1080;
  const r = (s) => ({ x: Math.round(s.x * W), y: Math.round(s.y * H) });
  const cases = [
    ['bot unknown (0.8 W): to its left, less 270', { botX: null, tops: [] }, { x: 1536 - 140 - 270, y: Math.round(0.07 * H) }],
    ['bot on the left: to its right', { botX: 300, tops: [] }, { x: 440, y: 76 }],
    ['the first spot taken: the next row', { botX: 300, tops: [{ left: 450, top: 80 }] }, { x: 440, y: 346 }],
    ['a paper 200 px across is far enough', { botX: 300, tops: [{ left: 640, top: 76 }] }, { x: 440, y: 76 }],
    ['near the screen edge: kept 276 px inside', { botX: 1800, tops: [] }, { x: 1390, y: 76 }],
  ];
  for (const [what, o, want] of cases) assert.deepEqual(r(freeSpot({ W, H, ...o })), want, what);
  // Every column and row taken: the fallback by the number of papers out.
  const small = { W: 320, H: 300 };
  const tops = [{ left: 16, top: 21 }, { left: 44, top: 21 }];
  assert.deepEqual(freeSpot({ ...small, botX: 10, tops }), { x: 0.1 + 2 * 0.02, y: 0.08 + 2 * 0.035 });
  // Next to a paper: right of it when it fits, else below it (150 px when its height is unknown), at most 0.85 down.
  assert.deepEqual(spotNextTo({ left: 100, top: 100, width: 200, height: 120 }, 200, 1000, 1000), { x: 0.316, y: 0.1 });
  assert.deepEqual(spotNextTo({ left: 700, top: 100, width: 200 }, 200, 1000, 1000), { x: 0.7, y: 0.27 });
  assert.deepEqual(spotNextTo({ left: 700, top: 900, width: 200 }, 200, 1000, 1000), { x: 0.7, y: 0.85 });
});

test('sharing: a desk of 30 full notes goes out in messages each under 11,800 bytes, every record once', () => {
  assert.equal(SHARE_BYTES, SELF_BYTES, 'the relay\'s own limit');
  const m = model();
  const texts = ['x'.repeat(600), 'é'.repeat(600), '😀'.repeat(600), '"\\'.repeat(300)];
  for (let i = 0; i < 30; i++) {
    assert.ok(m.addNote(texts[i % texts.length], { name: 'N'.repeat(40), w: 520, h: 560, out: true, x: 0.123456789, y: 0.987654321 }));
  }
  for (let i = 0; i < 40; i++) m.add({ k: 'day', n: 7, cals: Array.from({ length: 30 }, (_, j) => `cal${j}`.repeat(10)) });
  const all = m.all();
  assert.ok(bytes({ kind: 'desk', papers: all }) > 3 * SHARE_BYTES);
  const { messages, left } = shareMessages(all);
  assert.equal(left, 0);
  for (const msg of messages) {
    assert.equal(msg.kind, 'desk');
    assert.ok(bytes(msg) < SHARE_BYTES, `${bytes(msg)} bytes`);
  }
  const sent = messages.flatMap((msg) => msg.papers);
  assert.deepEqual(sent.map((p) => p.id).sort(), all.map((p) => p.id).sort());
  // Merged one message at a time, another device ends with the same papers.
  const other = model();
  for (const msg of messages) other.merge(msg.papers);
  assert.deepEqual(other.all().sort((a, b) => a.id.localeCompare(b.id)), all.sort((a, b) => a.id.localeCompare(b.id)));
  // An empty desk still answers with one (empty) message; a record that cannot fit alone is left out.
  assert.deepEqual(shareMessages([]).messages, [{ kind: 'desk', papers: [] }]);
  assert.equal(shareMessages([{ id: 'big00001', k: 'note', text: 'x'.repeat(20000) }]).left, 1);
});
