// The jobs view's rules: what a turn shows, the summary lines, when and how an item is announced,
// and the group's small texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  appLabel, chipTime, folderLabel, planAnnounce, readUnread, statusText, summaryLine, theirLine, turnParts, viewerTitle,
} from '../../web/js/jobs/view-rules.js';

const kinds = (parts) => parts.map((p) => (p.text !== undefined ? `${p.kind}:${p.text}` : p.kind));

test('a turn shows by its status, and whether its item still lives', () => {
  const cases = [
    [{ text: 'go', status: 'working' }, { status: 'working' }, ['me:go', 'busy:Working…']],
    [{ text: 'go', status: 'sending' }, { status: 'sending' }, ['me:go', 'busy:Sending…']],
    [{ text: 'go', status: 'working' }, null, ['me:go', 'note:It stopped when Quorins closed.']],
    [{ text: 'go', status: 'waiting', question: 'Q?', choices: ['A', 'B'] }, null, ['me:go', 'note:That question ran out. Ask again if you still want it.']],
    [{ text: 'go', status: 'waiting' }, { status: 'waiting', question: 'Claude would change files in /w. Allow it?', choices: ['Allow changes', 'Not this time'] },
      ['me:go', 'ask:Claude would change files in /w. Allow it?']],
    [{ text: 'go', status: 'timeout' }, null, ['me:go', 'note:Claude ran out of time, after 30 minutes.']],
    [{ text: 'go', status: 'stopped' }, null, ['me:go', 'note:Claude stopped.']],
    [{ text: 'go', status: 'refused', answer: 'Claude is still on your last message. Stop it or wait for it to finish.' }, null,
      ['me:go', 'note:Claude is still on your last message. Stop it or wait for it to finish.', 'copy:Claude is still on your last message. Stop it or wait for it to finish.']],
    [{ text: 'go', status: 'done' }, null, ['me:go', 'note:It finished without saying anything.']],
    [{ text: 'go', status: 'done', answer: 'Tea.' }, null, ['me:go', 'bot:Tea.', 'copy:Tea.']],
    [{ text: 'go', status: 'done', pictures: ['/a.png', 5, '/b.png', '/c.png', '/d.png', '/e.png'] }, null, ['me:go', 'pictures']],
    [{ text: 'go', status: 'done', answer: 'No.', blocked: true }, null, ['me:go', 'bot:No.', 'copy:No.', 'blocked:Claude can only read for now. Let it change files?']],
  ];
  for (const [turn, item, want] of cases) assert.deepEqual(kinds(turnParts(turn, item, 'Claude')), want, JSON.stringify(turn));
  // Stop is offered while working, never while sending; pictures are texts, the first four.
  assert.equal(turnParts({ status: 'working' }, {}, 'Claude')[1].stop, true);
  assert.equal(turnParts({ status: 'sending' }, {}, 'Claude')[1].stop, false);
  assert.deepEqual(turnParts({ status: 'done', pictures: ['/a.png', 5, '/b.png', '/c.png', '/d.png', '/e.png'] }, null, 'C')[1].paths, ['/a.png', '/b.png', '/c.png', '/d.png']);
});

test('an agent\'s own app label goes into the status texts as it is, "$" and all', () => {
  for (const label of ['Fin$&', "Fin$'x", 'Fin$$', 'Fin$`']) {
    assert.equal(statusText('stopped', label), `${label} stopped.`, label);
    assert.equal(statusText('timeout', appLabel({ app: label })), `${label} ran out of time, after 30 minutes.`, label);
  }
});

test('summary lines, locked and unlocked, and the event log tells them about the person', () => {
  const cases = [
    [{ app: 'claude', status: 'done' }, false, 'Claude has something for you. Unlock to see it.'],
    [{ app: 'claude', status: 'waiting' }, true, 'Claude wants to change files. Is that okay?'],
    [{ app: 'chatgpt', status: 'done', clay: true, answer: 'ChatGPT made Little clock.' }, true, 'ChatGPT made Little clock.'],
    [{ app: 'chatgpt', status: 'done', pictures: ['/p.png'] }, true, 'ChatGPT made your picture.'],
    [{ app: 'claude', status: 'done', answer: 'x' }, true, 'Claude answered.'],
    [{ app: 'claude', status: 'refused' }, true, "That didn't start."],
    [{ app: 'gemini', status: 'refused', answer: "Gemini's command-line tool isn't on your computer yet." }, true, "Gemini's command-line tool isn't on your computer yet."],
    [{ app: 'claude', status: 'stopped' }, true, 'Claude stopped.'],
    [{ app: 'claude', status: 'failed' }, true, "Claude couldn't finish that."],
    [{ app: 'Claude Code', status: 'expired' }, true, 'Claude Code has something for you.'],
    [{ status: 'told' }, true, 'Your AI app has something for you.'],
  ];
  for (const [item, unlocked, want] of cases) assert.equal(summaryLine(item, unlocked), want);
  assert.equal(theirLine('ChatGPT made your picture.'), 'ChatGPT made their picture.');
  assert.equal(theirLine('Your AI app answered.'), 'Their AI app answered.');
  assert.equal(appLabel({ app: '\u202Eevil' }), 'evil', 'outside labels are plain text');
});

test('an item is announced once per status, and only its ends', () => {
  const seen = new Set();
  const done = { id: 'j1', app: 'claude', status: 'done', answer: 'hi' };
  const plan = planAnnounce(done, { seen, unlocked: true, shown: false });
  assert.deepEqual(plan.announce, { text: 'Claude answered.', lasting: true, status: 'done' });
  assert.equal(plan.event, 'Claude answered.');
  assert.deepEqual(plan.feel, ['happy', 1.8]);
  assert.equal(plan.unread, true);
  seen.add(plan.key);
  assert.equal(planAnnounce(done, { seen, unlocked: true, shown: false }), null, 'the same status again says nothing');
  for (const status of ['working', 'sending', 'answered']) assert.equal(planAnnounce({ id: 'j2', status }, { seen, unlocked: true, shown: false }), null);
  // Refused and stopped are said, not kept; other ends make the bot surprised; a question is not.
  const refused = planAnnounce({ id: 'j3', app: 'claude', status: 'refused' }, { seen, unlocked: true, shown: false });
  assert.deepEqual([refused.unread, refused.announce.lasting, refused.feel], [false, false, ['surprised', 1.4]]);
  assert.equal(planAnnounce({ id: 'j4', app: 'claude', status: 'waiting' }, { seen, unlocked: true, shown: false }).feel, null);
  // On screen: nothing more than the feeling; a made object shows in the room instead.
  assert.deepEqual(planAnnounce({ id: 'j5', app: 'claude', status: 'done' }, { seen, unlocked: true, shown: true }).announce, null);
  const clay = planAnnounce({ id: 'j6', app: 'claude', status: 'done', clay: true, answer: 'Claude made Clock.' }, { seen, unlocked: true, shown: false });
  assert.deepEqual([clay.event, clay.announce, clay.unread], [null, null, false]);
  // Pictures come into the room while unlocked, instead of the announcement; locked they wait.
  const pics = { id: 'j7', app: 'chatgpt', status: 'done', pictures: ['/p.png'] };
  assert.deepEqual([planAnnounce(pics, { seen, unlocked: true, shown: false }).bring, planAnnounce(pics, { seen, unlocked: true, shown: false }).announce], [true, null]);
  const locked = planAnnounce(pics, { seen, unlocked: false, shown: false });
  assert.deepEqual([locked.bring, locked.announce.text], [false, 'ChatGPT has something for you. Unlock to see it.']);
});

test('the group\'s texts, the viewer title and stored marks', () => {
  const now = new Date(2026, 0, 5, 10, 0).getTime();
  assert.equal(chipTime(new Date(2026, 0, 5, 18, 30).getTime(), now, 'en-US'), '6:30 PM');
  assert.equal(chipTime(new Date(2026, 0, 6, 2, 5).getTime(), now, 'en-US'), 'Tue 2:05 AM');
  for (const [path, want] of [['', 'Documents'], [null, 'Documents'], ['/home/ann/Work/', 'Work'], ['C:\\Users\\ann\\Notes', 'Notes']]) {
    assert.equal(folderLabel(path), want);
  }
  assert.equal(viewerTitle(''), 'Picture');
  assert.equal(viewerTitle('x'.repeat(60)), 'x'.repeat(60));
  assert.equal(viewerTitle('x'.repeat(61)), `${'x'.repeat(57)}…`);
  for (const bad of [null, '{', '[1]', '"x"', '{"claude":"yes"}']) assert.deepEqual(readUnread(bad), {});
  assert.deepEqual(readUnread('{"claude":1,"chatgpt":0}'), { claude: 1 });
});
