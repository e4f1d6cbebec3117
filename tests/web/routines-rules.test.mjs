import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  QUOTES, convertOld, describe, fingerprint, fnv1a, limitProblem, oldFingerprint, quoteOfDay, readRoutines, stepWords,
  validRoutine,
} from '../../web/js/routines/rules.js';

/** FNV-1a written from its definition with big integers, byte by byte of each code point's value. */
function fnvBig(text) {
  let h = 2166136261n;
  for (const ch of text) {
    h ^= BigInt(ch.codePointAt(0));
    h = (h * 16777619n) % 4294967296n;
  }
  return h.toString(36);
}

test('FNV-1a over code points agrees with an independent computation', () => {
  for (const text of ['', 'a', 'foobar', '["x",[[["do","quote.pick"]]]]', 'emoji 🙂 and ünïcode', 'x'.repeat(5000)]) {
    assert.equal(fnv1a(text), fnvBig(text), text.slice(0, 20));
  }
  // The known 32-bit FNV-1a of "a" is 0xe40c292c.
  assert.equal(fnv1a('a'), (0xe40c292c).toString(36));
});

test('the consent fingerprint covers the rule and every step field, not the order of keys', () => {
  const r = { every: { h: 8, m: 0, days: null }, at: 1, steps: [{ do: 'note.write', note: 'n1', mode: 'replace', name: 'Morning' }] };
  const same = { ...r, at: 999, log: [{ ok: true }], steps: [{ name: 'Morning', mode: 'replace', note: 'n1', do: 'note.write' }] };
  assert.equal(fingerprint(same), fingerprint(r));
  assert.equal(fingerprint(r), fnvBig(JSON.stringify([r.every, [[['do', 'note.write'], ['mode', 'replace'], ['name', 'Morning'], ['note', 'n1']]]])));
  for (const changed of [
    { ...r, every: { h: 9, m: 0, days: null } },
    { ...r, steps: [{ ...r.steps[0], mode: 'add' }] },
    { ...r, steps: [{ ...r.steps[0], name: 'Work' }] },
  ]) assert.notEqual(fingerprint(changed), fingerprint(r));
  // A one-off's time is part of what was agreed to.
  const once = { at: 5, once: true, steps: r.steps };
  assert.notEqual(fingerprint({ ...once, at: 6 }), fingerprint(once));
});

test('the quote of the day: 2026-01-01 and 2026-04-11 are both the first line', () => {
  assert.equal(QUOTES.length, 100);
  assert.equal(quoteOfDay(new Date(2026, 0, 1, 23, 59).getTime()), 'Start small. Small still counts.');
  assert.equal(quoteOfDay(new Date(2026, 3, 11, 0, 1).getTime()), 'Start small. Small still counts.');
  assert.equal(quoteOfDay(new Date(2026, 0, 2, 12).getTime()), 'You only have to do the next thing.');
  assert.equal(quoteOfDay(new Date(2025, 11, 31, 12).getTime()), 'Be proud of yourself today. Really.');
  assert.equal(quoteOfDay(new Date(2026, 3, 10, 12).getTime()), 'Be proud of yourself today. Really.');
});

test('limits: runs a day, AI routines switched on and the day\'s AI runs', () => {
  const ai = (id, every) => ({ id, every, at: 1, steps: [{ do: 'ai.ask', app: 'claude', words: 'x', tools: 'none' }] });
  const bot = (every) => ({ every, at: 1, steps: [{ do: 'bot.act', moves: ['wave'] }] });
  const day = { h: 8, m: 0, days: null };
  const four = ['a', 'b', 'c', 'd'].map((id) => ai(id, day));
  const cases = [
    [bot({ ms: 30 * 60000 }), [], null],
    [bot({ ms: 25 * 60000 }), [], 'That would run too often. Every half hour is the most.'],
    [ai('e', day), four, null],
    [ai('f', day), [...four, ai('e', day)], 'I can only keep 5 AI routines going. Say "show my routines" and drop one first.'],
    [ai('f', day), [...four, { ...ai('e', day), paused: true }], null],
    [ai('e', { ms: 12 * 3600000 }), [], "That's too many runs on your plan. I do up to 5 AI runs a day, so try once a day."],
    [ai('e', day), [ai('a', { ms: 4 * 3600000 })], "That's too many runs on your plan. I do up to 5 AI runs a day, so try once a day."],
    [bot(day), Array.from({ length: 20 }, () => bot(day)), 'I can keep 20 routines. Say "show my routines" and drop one first.'],
  ];
  for (const [r, list, want] of cases) assert.equal(limitProblem(r, list), want, JSON.stringify([r.every, list.length]));
});

test('the words of steps and routines', () => {
  const look = { note: (id) => (id === 'n1' ? { name: 'Morning' } : null), list: () => ({ title: 'Shopping' }), object: () => 'Gold sign' };
  const cases = [
    [{ do: 'quote.pick' }, 'pick a fresh line for the day'],
    [{ do: 'text.fixed', words: 'Plan' }, 'take "Plan"'],
    [{ do: 'ai.ask', app: 'gemini', words: 'the news' }, 'ask Gemini: the news'],
    [{ do: 'ai.ask', app: 'claude', words: 'x', spoken: 'tell Claude to write a haiku' }, 'tell Claude to write a haiku'],
    [{ do: 'ai.ask', app: 'other', words: 'x' }, 'ask Claude: x'],
    [{ do: 'note.write', note: 'n1', mode: 'replace' }, 'put it on your Morning note'],
    [{ do: 'note.write', note: 'gone', mode: 'add', name: 'Old' }, 'add it to your Old note'],
    [{ do: 'note.write', mode: 'replace', _make: { kind: 'note', name: 'Work' } }, 'put it on your Work note (a new one)'],
    [{ do: 'note.new' }, 'put it on a new note'],
    [{ do: 'list.add', list: 'l1', items: ['milk', 'eggs', 'bread'] }, 'add "milk", "eggs" and "bread" to your Shopping list'],
    [{ do: 'list.add', list: 'l1' }, 'add it to your Shopping list'],
    [{ do: 'object.update', obj: 'm:1' }, 'update Gold sign'],
    [{ do: 'object.look', obj: 'm:1', glow: 'red' }, 'turn Gold sign red'],
    [{ do: 'object.say', obj: 'm:1', words: 'hi' }, 'have Gold sign say "hi"'],
    [{ do: 'object.say', obj: 'm:1' }, 'have Gold sign say it'],
    [{ do: 'bot.act', moves: [] }, 'wave'],
    [{ do: 'bot.act', moves: ['dance', 'spin'], say: 'Go!' }, 'dance and spin, saying "Go!"'],
  ];
  for (const [step, words] of cases) assert.equal(stepWords(step, look), words);
  const r = { id: 'abcdefgh', every: { h: 8, m: 0, days: [1, 2, 3, 4, 5] }, at: 1, steps: [{ do: 'quote.pick' }, { do: 'note.new' }, { do: 'bot.act', moves: [] }] };
  assert.equal(describe(r, look, 'en-US'), "Weekdays at 8:00 am, I'll pick a fresh line for the day, put it on a new note and wave.");
  const once = { id: 'abcdefgh', at: new Date(2026, 0, 6, 17, 30).getTime(), once: true, steps: [{ do: 'bot.act', moves: [] }] };
  assert.equal(describe(once, look, 'en-US'), "Once, Tue at 5:30 pm, I'll wave.");
});

test('stored records: only sound ones run; older records are converted, keeping a consent that matched', () => {
  const good = { id: 'abcdefgh', every: { h: 8, m: 0, days: null }, at: 1, steps: [{ do: 'quote.pick' }] };
  const cases = [
    [good, true],
    [{ ...good, every: { h: 24, m: 0, days: null } }, false],
    [{ ...good, every: { ms: 60000 } }, false],
    [{ ...good, steps: [] }, false],
    [{ ...good, steps: [{ do: 'eval' }] }, false],
    [{ ...good, steps: [{ do: 'bot.act', moves: 'wave' }] }, false],
    [{ ...good, steps: [{ do: 'object.look', obj: '../x', glow: 'red' }] }, false],
    [{ ...good, at: '1' }, false],
    [{ id: 'abcdefgh', at: 1, once: true, steps: [{ do: 'quote.pick' }] }, true],
  ];
  for (const [r, ok] of cases) assert.equal(validRoutine(r), ok, JSON.stringify(r));
  assert.deepEqual(readRoutines([null, 3, 'x', { id: 'BAD' }, good]), [good]);
  assert.deepEqual(readRoutines({ 0: good }), []);

  const old = { id: 'oldoldol', what: 'ask', app: 'claude', words: 'the news', every: { h: 9, m: 0, days: null }, at: 1, tools: 'web' };
  const withYes = convertOld({ ...old, yes: oldFingerprint(old) });
  assert.deepEqual(withYes.steps, [{ do: 'ai.ask', app: 'claude', words: 'the news', tools: 'web' }]);
  assert.equal(withYes.yes, fingerprint(withYes));
  assert.equal(withYes.what, undefined);
  assert.equal(convertOld({ ...old, yes: 'stale' }).yes, undefined);
});
