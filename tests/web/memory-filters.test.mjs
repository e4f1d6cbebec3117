import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  allowed, dayFromWords, extractNotes, importanceOf, isPainful, keepable, sameThing, topicOf, wordSet,
} from '../../web/js/memory/filters.js';

const at = (y, m, d, h = 10) => new Date(y, m - 1, d, h).getTime();
const FRI = at(2026, 2, 20); // a Friday

test('what one line tells without a brain', () => {
  const cases = [
    [at(2026, 2, 20), "My sister's birthday is on March 5th",
      [{ key: "event:2026-03-05:their sister's birthday", text: "Their sister's birthday", when: '2026-03-05', heard: "Your sister's birthday, March 5. I'll remember." }]],
    [at(2026, 3, 9), "My sister's birthday is on March 5th", [{ when: '2027-03-05', text: "Their sister's birthday" }]],
    [FRI, "Tom's birthday is tomorrow", [{ text: "Tom's birthday", when: '2026-02-21' }]],
    [FRI, "Really's birthday is tomorrow", []],
    [FRI, 'I have a job interview on Friday', [{ text: 'Their job interview', when: '2026-02-27', heard: "Your job interview, Friday, Feb 27. I'll remember." }]],
    [FRI, 'When is my exam tomorrow?  ', []],
    [FRI, 'My sister Ana loves hiking.', [{ kind: 'fact', key: 'person:sister:ana', text: 'Their sister Ana loves hiking', heard: 'Ana, your sister. Got it.' }]],
    [FRI, "my sister's name is Ana", [{ key: 'person:sister:ana', text: 'Their sister is Ana' }]],
    [FRI, 'My boss is Really', []],
    [FRI, 'I love you', []],
    [FRI, 'I like it when you dance', []],
    [FRI, 'I really enjoy jazz and blues', [{ key: 'likes:jazz', text: 'They enjoy jazz', heard: 'You enjoy jazz. Noted.' }]],
    [FRI, "I'm learning Spanish!", [{ key: 'working:spanish', text: 'Learning Spanish', heard: "Learning Spanish. I'll cheer you on." }]],
    [FRI, 'I work as a nurse. I work at Acme.', [{ key: 'work', text: 'They work as a nurse' }]],
    [FRI, 'big exam in 2 weeks', [{ text: 'Their exam', when: '2026-03-06' }]],
    [FRI, 'My birthday is on the 31st of feb', []],
    [FRI, `${'x'.repeat(230)} I love tea`, []],
  ];
  for (const [now, line, want] of cases) {
    const got = extractNotes(line, now);
    assert.equal(got.length, want.length, `${line}: ${JSON.stringify(got)}`);
    want.forEach((w, i) => { for (const [k, v] of Object.entries(w)) assert.equal(got[i][k], v, `${line} ${k}`); });
  }
});

test('a line that gives notes in several ways keeps the order and one note per key', () => {
  const got = extractNotes("My mom's birthday is tomorrow and my mom's birthday is tomorrow. My dad Joe plays chess.", FRI);
  assert.deepEqual(got.map((n) => n.key), ["event:2026-02-21:their mom's birthday", 'person:dad:joe']);
  assert.equal(got[1].text, 'Their dad Joe plays chess');
});

test('dates from words', () => {
  const cases = [
    ['today', '2026-02-20'], ['tonight', '2026-02-20'], ['tomorrow', '2026-02-21'], ['on friday', '2026-02-27'],
    ['next mon', '2026-02-23'], ['this Thurs', '2026-02-26'], ['in a week', '2026-02-27'], ['in 3 days', '2026-02-23'],
    ['mar. 5th', '2026-03-05'], ['the 5th of march', '2026-03-05'], ['Feb 19', '2027-02-19'], ['feb 30', null],
    ['someday', null], ['in four days', null],
  ];
  for (const [words, want] of cases) assert.equal(dayFromWords(words, FRI), want, words);
});

test('never kept, topics, pain and importance', () => {
  for (const s of ['my password is hunter2', 'mail a@b.co', 'see https://x.y', 'call 555 123-4567', 'my PIN is 1234',
    'my credit card', 'I live at 12 Baker Street', 'my zipcode', "my drivers license", 'the security question']) {
    assert.equal(keepable(s), false, s);
  }
  for (const s of ['I spin a top', 'my 2 cats', 'they love pinball', 'We rode 3 big horses']) assert.equal(keepable(s), true, s);
  assert.equal(topicOf('They go to the gym on Mondays'), 'health');
  assert.equal(topicOf('They ran a 5k run'), 'health');
  assert.equal(topicOf('They pray before dinner'), 'faith');
  assert.equal(topicOf('They like pineapples'), '');
  assert.equal(allowed('They go to the gym', false), false);
  assert.equal(allowed('They go to the gym', true), true);
  assert.equal(allowed('They like chess', false, 'faith'), false);
  assert.equal(isPainful('Their dog died last week'), true);
  assert.equal(isPainful('They lost my dog'), true);
  assert.equal(isPainful('They lost the game'), false);
  assert.equal(importanceOf('Their name is Sam', 'fact'), 5);
  assert.equal(importanceOf('Their sister starts a new job', 'event'), 5);
  assert.equal(importanceOf('They like tea', 'fact'), 2);
});

test('word sets stem and leave out stop words; near-same texts are the same thing', () => {
  assert.deepEqual([...wordSet("They're hiking the Alps' classes, glass studies likes danced I")].sort(),
    ['alps', 'class', 'danc', 'glass', 'hiking', 'like', 'study', "they're"].sort());
  assert.equal(sameThing('They love hiking in the Alps', 'They love hiking in the alps!'), true);
  assert.equal(sameThing('They love hiking in the Alps', 'They love skiing in the Alps'), false);
  assert.equal(sameThing('the and', 'the and'), false);
});
