// What a brain is told: the instructions, the date line, and the About me and Today blocks built
// from their providers (missing or failing ones leave their lines out).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { createLogs } from '../../web/js/ui/logs.js';
import { botActions, doWords, HELPLINE_SITE } from '../../web/js/chat/basic.js';
import {
  abilityGroups, abilitiesShort, dateLine, devicesLine, instructions, makePromptContext, nameList, ownVoice,
  recentChat, recentEvents, rightNowLines, timeText, whenText,
} from '../../web/js/chat/prompt.js';

const at = (...a) => new Date(...a).getTime(); // local time, so the tests hold in any time zone
const HOUR = 3600_000;

test('the date line: weekday, month, day, year, 12-hour time and part of day', () => {
  const cases = [
    [at(2025, 2, 4, 15, 5), 'It is Tuesday, March 4, 2025, 3:05 PM, afternoon.'],
    [at(2025, 0, 1, 0, 0), 'It is Wednesday, January 1, 2025, 12:00 AM, night.'],
    [at(2025, 11, 31, 4, 59), 'It is Wednesday, December 31, 2025, 4:59 AM, night.'],
    [at(2025, 5, 9, 5, 0), 'It is Monday, June 9, 2025, 5:00 AM, morning.'],
    [at(2025, 5, 9, 12, 0), 'It is Monday, June 9, 2025, 12:00 PM, afternoon.'],
    [at(2025, 5, 9, 17, 30), 'It is Monday, June 9, 2025, 5:30 PM, evening.'],
    [at(2025, 5, 9, 21, 0), 'It is Monday, June 9, 2025, 9:00 PM, night.'],
  ];
  for (const [ms, line] of cases) assert.equal(dateLine(ms), line);
});

test('small texts: lists, days ago, the bot\'s own voice', () => {
  assert.deepEqual([[], ['a'], ['a', 'b'], ['a', 'b', 'c']].map(nameList), ['', 'a', 'a and b', 'a, b and c']);
  const now = at(2025, 2, 4, 0, 30);
  assert.deepEqual([at(2025, 2, 4, 0, 1), at(2025, 2, 3, 23, 59), at(2025, 2, 1, 12)].map((t) => whenText(t, now)),
    ['today', 'yesterday', '3 days ago']);
  assert.equal(ownVoice('Pip learned its first flip', 'Pip'), 'I learned my first flip');
  assert.equal(ownVoice('Pipsqueak waved', 'Pip'), 'Pipsqueak waved'); // a longer word is not the name
  assert.equal(timeText(at(2025, 2, 4, 9, 7)), '9:07 AM');
});

test('instructions: name, personality, the 56 actions in order, the helpline, the JSON shape last', () => {
  const lines = instructions({ name: 'Zap', vibe: 'hyper and fast.' }).split('\n');
  assert.equal(lines[0], "You are Zap, a tiny cute robot that lives on the user's screen in the app Quorins.");
  assert.equal(lines[1], 'Your personality: hyper and fast.');
  assert.equal(lines[4], botActions.join(', ') + '.');
  assert.ok(lines[4].startsWith('wave, wink, jump,') && lines[4].endsWith('cool, giggle.'));
  assert.ok(lines.some((l) => l.includes('988') && l.includes(HELPLINE_SITE)));
  assert.equal(lines.at(-1), 'Answer only with JSON: {"reply": "...", "actions": [...], "do": "", "who": "", "task": ""}');
  // every do-word is offered to the brain, and the abilities card only opens do-words
  const text = lines.join('\n');
  for (const w of doWords) assert.match(text, new RegExp(`\\b${w}\\b`), w);
  for (const g of abilityGroups) for (const i of g.items) assert.ok(doWords.includes(i.word), i.word);
  assert.ok(abilitiesShort.endsWith('Never say you cannot do these or that you are just a little robot.'));
  assert.doesNotMatch(text, /Windows/); // the safe's unlock is named for this platform
});

function fullProviders(now) {
  const items = [
    { kind: 'moment', key: 'move:pip:flip', text: 'Pip learned a flip because I kept asking', at: now - 3 * 24 * HOUR },
    { kind: 'moment', key: 'move:pip:spin', text: 'Pip learned to spin', at: now - 1 * HOUR },
    { kind: 'moment', key: 'move:zap:twist', text: 'Zap learned a twist', at: now - HOUR },
    { kind: 'moment', key: 'visited:f1', text: 'Pip visited Nori and they danced.', at: now - 2 * 24 * HOUR },
    { kind: 'moment', key: 'visit-from:f2', text: 'Juno came over', at: now - 30 * 24 * HOUR },
    { kind: 'moment', key: 'first-selfie', text: 'Our first selfie', at: now - 40 * 24 * HOUR },
    { kind: 'moment', key: 'ball-best:pip', text: 'Pip kept the ball up 12 times', at: now - 2 * HOUR },
    { kind: 'moment', key: 'move:pip:sad', text: 'Pip fell during a sad day', at: now, tags: 'painful' },
  ];
  return {
    bot: { name: 'Pip', vibe: 'cheerful' },
    botKey: () => 'pip',
    cond: { days: 1, level: 'Good Friends', profile: 'Mostly bouncy, with a steady streak.', words: 'full of energy, happy', stickers: [{}, {}] },
    notYet: ['doubleflip', 'handstand'],
    looks: [
      { name: 'Rain hat', worn: true }, { name: 'Scarf', maker: 'Nori', worn: true },
      { name: 'Lamp', beside: true }, { name: 'Ball' },
    ],
    room: { about: ['My room has a blue rug.', 'A plant sits by the window.', 'The lamp is on.', 'A fourth line.'] },
    wall: 1,
    friends: [{ name: 'Nori', about: ' (good friends; last time we danced)' }, { name: 'Zap', about: ' (just met)' }],
    memory: {
      items, on: true,
      today: () => [{ kind: 'moment', text: 'We played ball' }, { kind: 'fact', text: 'they have a test' }],
    },
    reminders: [
      { at: now + HOUR, what: 'stretch' }, { at: now + 2 * HOUR, what: '' }, { at: now - HOUR, what: 'gone' },
      { at: now + 12 * HOUR, what: 'tomorrow' },
    ],
    calendar: { linked: true, upcoming: () => [{ title: 'Dentist', when: 'tomorrow at 9 AM' }], context: () => 'Calendar note.' },
    habits: { line: () => "They're usually around 3pm to 5pm." },
    rightNow: () => rightNowLines({ friendsLinked: 2, friendsOnline: ['Nori'], signedIn: false, safe: { count: 1, open: false }, reminders: 2 }),
  };
}

test('About me and Today with every provider', () => {
  const now = at(2025, 2, 4, 15, 5);
  const ctx = makeCtx({ start: now });
  const { me, now: today } = makePromptContext(ctx, fullProviders(now)).build('hi', 'They just shared good news.');
  assert.equal(me, [
    'About me (true, from the app; mention only these, never invent others):',
    '- I am Pip. We have been together 1 day, and we are good friends.',
    "- What I'm like by now: Mostly bouncy, with a steady streak.",
    '- Moves I am still learning: doubleflip and handstand. Never do these on my own. If asked for one, put it in actions anyway: I will have a go and flop, and asking on different days teaches me.',
    '- I am wearing: Rain hat and Scarf from Nori.',
    '- In my room beside me: Lamp.',
    '- My other things: Ball.',
    '- My room has a blue rug.',
    '- A plant sits by the window.',
    '- The lamp is on.',
    '- On my wall: 1 selfie we took together.',
    '- My bot friends: Nori (good friends; last time we danced) and Zap (just met).',
    '- I learned to spin.',
    '- I learned a flip because I kept asking.',
    '- Last visit: I visited Nori and they danced (2 days ago).',
    '- Latest selfie: Our first selfie (40 days ago).',
    '- I kept the ball up 12 times.',
    '- I have found 2 stickers while they work.',
  ].join('\n'));
  assert.equal(today, [
    'Today:',
    '- It is Tuesday, March 4, 2025, 3:05 PM, afternoon.',
    '- I feel full of energy, happy.',
    '- Their reminders later today: stretch at 4:05 PM and a reminder at 5:05 PM.',
    '- On their calendar: Dentist tomorrow at 9 AM.',
    '- Earlier today: We played ball; they told you: they have a test.',
    '- They just shared good news.',
    "- They're usually around 3pm to 5pm.",
    'Right now:',
    '- I am on their computer right now.',
    '- Friends online now: Nori.',
    '- They are not signed in, so sending files, the safe on other devices and Phone Backup wait until they sign in under Account.',
    '- Their safe holds 1 thing and is locked.',
    '- They have 2 reminders set.',
    'Calendar note.',
  ].join('\n'));
});

test('a bare start: a new bot, nothing owned, no providers; a failing provider drops only its line', () => {
  const now = at(2025, 2, 4, 8, 0);
  const ctx = makeCtx({ start: now });
  const bare = makePromptContext(ctx, { bot: { name: 'Dez' }, cond: { days: 0 }, looks: [], wall: 0, friends: [] }).build('hi');
  assert.equal(bare.me, [
    'About me (true, from the app; mention only these, never invent others):',
    '- I am Dez. We met recently.',
    '- I do not own any things yet; things only come from friends.',
    '- My wall has no pictures yet.',
    '- I have no bot friends yet.',
  ].join('\n'));
  assert.equal(bare.now, 'Today:\n- It is Tuesday, March 4, 2025, 8:00 AM, morning.');

  const broken = makePromptContext(ctx, {
    bot: { name: 'Dez' }, friends: () => { throw new Error('relay down'); },
    memory: { items: 'not a list', on: true, today: () => { throw new Error('x'); } },
    habits: { line: () => 'They like reminders most.' },
    calendar: { linked: true, upcoming: () => null, context: () => { throw new Error('x'); } },
  }).build('hi');
  assert.match(broken.me, /^About me.*\n- I am Dez\. We met recently\.$/);
  assert.equal(broken.now, 'Today:\n- It is Tuesday, March 4, 2025, 8:00 AM, morning.\n- They like reminders most.');

  // habits only while remembering is on; the clock is the context's
  const off = makePromptContext(ctx, { memory: { items: [], on: false }, habits: { line: () => 'They like ball most.' } });
  ctx.fake.clock.advance(2 * HOUR);
  assert.equal(off.build('hi').now, 'Today:\n- It is Tuesday, March 4, 2025, 10:00 AM, morning.');
});

test('the devices line: only when signed in and asked about devices; down relay; who answered', async () => {
  const devices = async (wait) => (wait === 1000 ? [{ name: 'Pixel' }, { name: 'iPad' }] : []);
  assert.equal(await devicesLine('is my phone on?', { signedIn: false, connected: true, devices }), '');
  assert.equal(await devicesLine('dance', { signedIn: true, connected: true, devices }), '');
  assert.match(await devicesLine('is my phone on?', { signedIn: true, connected: false, devices }), /^My connection is down/);
  assert.equal(await devicesLine('send a photo', { signedIn: true, connected: true, devices }),
    'Their other devices that are on right now: Pixel and iPad.');
  for (const d of [async () => [], async () => { throw new Error('x'); }, async () => 'junk']) {
    assert.equal(await devicesLine('my laptop', { signedIn: true, connected: true, devices: d }),
      'None of their other devices answered just now; they may be closed or asleep.');
  }
});

test('right-now lines for the other states', () => {
  assert.deepEqual(rightNowLines({ friendsLinked: 0, visiting: 'Nori', safe: { count: 0 }, backup: { photos: 12, at: at(2025, 2, 3, 2) } }), [
    'I am on their computer right now.',
    'They have no friends linked yet; they can add one under Friends by swapping a code.',
    "A friend's bot is visiting or we are visiting: Nori.",
    'Their safe is empty.',
    'Their phone last backed up 12 photos here on Monday.',
  ]);
  assert.equal(rightNowLines({ friendsLinked: 3, friendsOnline: [] })[1], 'None of their friends are online right now.');
});

test('recent chat and events come from the logs: the line being answered is never repeated', () => {
  const ctx = makeCtx({ start: at(2025, 2, 4, 12, 0) });
  createLogs(ctx);
  assert.equal(recentEvents(ctx, 'anything new?'), '');
  ctx.noteEvent('gift', 'Nori sent a sticker');
  ctx.fake.clock.advance(5 * HOUR);
  assert.equal(recentEvents(ctx, 'hello'), '');
  assert.match(recentEvents(ctx, 'anything new?'), /\n- 5 hours ago: Nori sent a sticker$/);
  ctx.noteTalk('bot', 'Hi!');
  ctx.noteTalk('me', 'why do you dance');
  assert.deepEqual(recentChat(ctx, 'why do you dance'), [{ who: 'bot', text: 'Hi!' }]);
  assert.deepEqual(recentChat({}, 'x'), []);
});
