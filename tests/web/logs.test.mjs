// The talk log and the event log: caps, the delayed write, merging synced turns, what the brain
// and the prompt get, and stored text that is broken or of the wrong shape.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx, memoryStorage } from './support/fakes.mjs';
import { agoText, createLogs } from '../../web/js/ui/logs.js';

const MIN = 60_000;
const HOUR = 60 * MIN;

function setup(opts = {}) {
  const ctx = makeCtx(opts);
  createLogs(ctx);
  return ctx;
}
const stored = (ctx, key) => JSON.parse(ctx.store.get(key));

test('stored logs that do not parse or have the wrong shape load as empty, bad entries dropped', () => {
  const good = { who: 'bot', text: 'hi', at: 5, on: 'computer' };
  const cases = [
    ['missing', undefined, []],
    ['not JSON', '[{"who":', []],
    ['an object for a list', '{}', []],
    ['a string', '"said"', []],
    ['null', 'null', []],
    ['bad entries among good ones',
      `[null, 7, {"who":"them","text":"x","at":1}, {"who":"me","text":3,"at":1}, {"who":"me","text":"x","at":1e999},
        {"who":"me","text":"x","at":"5"}, ${JSON.stringify(good)}, {"who":"me","text":"p","at":6,"on":"phone"},
        {"who":"me","text":"q","at":7,"on":"tablet"}]`,
      [good, { who: 'me', text: 'p', at: 6, on: 'phone' }, { who: 'me', text: 'q', at: 7, on: 'computer' }]],
  ];
  for (const [name, said, want] of cases) {
    const ctx = setup({ initial: said === undefined ? {} : { 'quorins.said': said, 'quorins.events': said } });
    assert.deepEqual(ctx.talkLog, want, name);
    ctx.noteTalk('me', 'after');
    assert.equal(ctx.talkLog.length, want.length + 1, `${name}: the page keeps working`);
  }
  const ev = setup({ initial: { 'quorins.events': JSON.stringify([
    { at: 1, kind: 'gift', text: 'a', key: 'k' }, { at: 2, kind: 'app', text: 'b', key: 5 }, { at: 3, text: 'c' },
    { at: 4, kind: 'message', text: { t: 1 } }, { at: 5, kind: 'message', text: 'x'.repeat(300) }]) } });
  assert.deepEqual(ev.eventLog, [
    { at: 1, kind: 'gift', text: 'a', key: 'k' }, { at: 2, kind: 'app', text: 'b' },
    { at: 5, kind: 'message', text: 'x'.repeat(200) }]);
});

test('81 lines keep the last 80; "said" is written once, 1.5 s after the last line, and survives a restart', () => {
  const storage = memoryStorage();
  const ctx = setup({ storage });
  let saved = 0;
  ctx.talkSaved = () => saved++;
  for (let i = 1; i <= 81; i++) {
    ctx.noteTalk(i % 2 ? 'bot' : 'me', `line ${i}`);
    ctx.fake.clock.advance(10);
  }
  assert.equal(ctx.talkLog.length, 80);
  assert.equal(ctx.talkLog[0].text, 'line 2');
  ctx.fake.clock.advance(1480);
  assert.equal(ctx.store.get('said'), null, 'not yet: a burst is written once');
  ctx.fake.clock.advance(10);
  const said = stored(ctx, 'said');
  assert.equal(said.length, 80);
  assert.deepEqual([said[0].text, said[79].text], ['line 2', 'line 81']);
  assert.equal(saved, 1);
  assert.equal(ctx.lastTalkAt, ctx.talkLog.findLast((e) => e.who === 'me').at);

  const again = setup({ storage });
  assert.deepEqual(again.talkLog, said);
  assert.equal(again.botLines().length, 40);
});

test('cuts count code points and never split a character', () => {
  const ctx = setup();
  ctx.noteTalk('bot', '🙂'.repeat(2001));
  ctx.noteEvent('gift', 'é'.repeat(150) + '🎁'.repeat(100));
  assert.equal([...ctx.talkLog[0].text].length, 2000);
  assert.equal(ctx.talkLog[0].text, '🙂'.repeat(2000));
  assert.equal(ctx.eventLog[0].text, 'é'.repeat(150) + '🎁'.repeat(50));
  ctx.noteTalk('me', { toString: () => 'as text' });
  assert.equal(ctx.talkLog[1].text, 'as text');
});

test('a full storage loses the write quietly and the page keeps its copy', () => {
  const storage = memoryStorage({}, { quota: 40 });
  const ctx = setup({ storage });
  ctx.noteTalk('bot', 'a line too long for this tiny storage');
  ctx.noteEvent('app', 'also too long for it');
  ctx.fake.clock.advance(1500);
  assert.deepEqual(storage.dump(), {});
  assert.equal(ctx.talkLog.length, 1);
  assert.equal(ctx.eventLog.length, 1);
});

test('mergeTalk adds only new, well-formed turns up to a minute ahead, sorted, written at once', () => {
  const ctx = setup();
  const now = ctx.clock.now();
  const long = 'x'.repeat(40);
  ctx.noteTalk('me', long + ' and then some');
  ctx.fake.clock.advance(1500);
  let renders = 0;
  let saved = 0;
  ctx.renderChatLog = () => renders++;
  ctx.talkSaved = () => saved++;
  const before = ctx.store.get('said');

  // Same at, who and first 40 characters: the same turn.
  assert.equal(ctx.mergeTalk([{ who: 'me', text: long + ' but different after', at: now }]), 0);
  assert.equal(ctx.store.get('said'), before, 'nothing written');
  assert.equal(renders, 0);

  const added = ctx.mergeTalk([
    { who: 'bot', text: 'from two minutes ahead', at: now + 1500 + 2 * MIN },
    { who: 'bot', text: 'from 30 s ahead', at: now + 1500 + 30_000, on: 'phone' },
    { who: 'bot', text: 'earlier', at: now - 1000 },
    { who: 'bot', text: 'earlier', at: now - 1000 },
    null, { who: 'them', text: 'x', at: now }, { who: 'me', text: 5, at: now }, { who: 'me', text: 'x', at: Infinity },
  ]);
  assert.equal(added, 2);
  assert.deepEqual(ctx.talkLog.map((e) => [e.text.slice(0, 9), e.on]),
    [['earlier', 'computer'], ['xxxxxxxxx', 'computer'], ['from 30 s', 'phone']]);
  assert.deepEqual(stored(ctx, 'said'), ctx.talkLog);
  assert.equal(renders, 1);
  assert.equal(saved, 0, 'merged turns came from the sync: no change to send back');
  assert.equal(ctx.mergeTalk({}), 0);
});

test('recentChat leaves out the line being answered and anything older than 12 hours', () => {
  const ctx = setup();
  ctx.noteTalk('bot', 'too old');
  ctx.fake.clock.advance(12 * HOUR);
  for (let i = 1; i <= 20; i++) ctx.noteTalk(i % 2 ? 'me' : 'bot', `turn ${i}`);
  ctx.noteTalk('me', 'what now?');
  const got = ctx.recentChat('what now?');
  assert.equal(got.length, 16);
  assert.deepEqual(got.at(-1), { who: 'bot', text: 'turn 20' });
  assert.deepEqual(got[0], { who: 'them', text: 'turn 5' });
  assert.ok(!got.some((e) => e.text === 'too old' || e.text === 'what now?'));

  assert.equal(ctx.recentChat('something else', 3).at(-1).text, 'what now?', 'only the line being answered is left out');
  ctx.noteTalk('bot', 'y'.repeat(500));
  assert.equal(ctx.recentChat('', 1)[0].text.length, 400);
});

test('noteEvent drops a repeat of the same key within 10 minutes', () => {
  for (const [gap, want] of [[10 * MIN - 1, 1], [10 * MIN, 2], [0, 1]]) {
    const ctx = setup();
    ctx.noteEvent('message', 'Nori wrote', 'msg:nori');
    ctx.fake.clock.advance(gap);
    ctx.noteEvent('message', 'Nori wrote again', 'msg:nori');
    ctx.noteEvent('app', 'no key', '');
    ctx.noteEvent('app', 'no key', '');
    assert.equal(ctx.eventLog.filter((e) => e.key === 'msg:nori').length, want, `gap ${gap}`);
    assert.equal(ctx.eventLog.filter((e) => !('key' in e)).length, 2, 'without a key every call logs');
    assert.deepEqual(stored(ctx, 'events'), ctx.eventLog, 'written at once');
  }
  const ctx = setup();
  for (let i = 0; i < 61; i++) ctx.noteEvent('app', `e${i}`);
  assert.equal(stored(ctx, 'events').length, 60);
  assert.equal(ctx.eventLog[0].text, 'e1');
});

test('agoText rounds a half upwards', () => {
  const now = 1_000_000_000_000;
  const cases = [
    [0, 'just now'], [89_000, 'just now'], [90_000, '2 minutes ago'], [59 * MIN, '59 minutes ago'],
    [60 * MIN, '1 hour ago'], [89 * MIN, '1 hour ago'], [90 * MIN, '2 hours ago'], [23 * HOUR, '23 hours ago'],
    [24 * HOUR, 'yesterday'], [30 * HOUR, 'yesterday'], [48 * HOUR, '2 days ago'], [60 * HOUR, '3 days ago'],
    [-5 * MIN, 'just now'],
  ];
  for (const [age, want] of cases) assert.equal(agoText(now - age, now), want, `${age} ms`);
  const ctx = setup();
  assert.equal(ctx.agoText(ctx.clock.now() - 5 * MIN), '5 minutes ago');
});

test('eventsPrompt looks back 72 h at 12 entries when the line asks, else 3 h at 4', () => {
  const ctx = setup();
  assert.equal(ctx.eventsPrompt('any news?'), '');
  // One event every 2 hours for 4 days, the newest now.
  for (let i = 0; i < 48; i++) {
    ctx.noteEvent('message', `event ${i}`);
    if (i < 47) ctx.fake.clock.advance(2 * HOUR);
  }
  const count = (text) => (text ? text.split('\n').length - 1 : 0);
  const cases = [
    ['anything new?', 12], ['Any NEWS', 12], ['while   I was out', 12], ['what are you up to', 12],
    ['did the ai apps finish?', 12], ['the newest one', 2], ['hello there', 2], ['renewed', 2], ['news_feed', 2],
  ];
  for (const [line, want] of cases) assert.equal(count(ctx.eventsPrompt(line)), want, line);
  assert.equal(ctx.eventsPrompt('hello'),
    'What happened around you lately (true; mention only when it fits or they ask):\n- 2 hours ago: event 46\n- just now: event 47');
  for (let i = 0; i < 3; i++) ctx.noteEvent('app', `late ${i}`);
  assert.equal(count(ctx.eventsPrompt('hello')), 4, 'five in the last 3 hours: the last four');
  ctx.fake.clock.advance(72 * HOUR);
  assert.equal(ctx.eventsPrompt('anything new?'), '');
});
