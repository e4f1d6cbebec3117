// Basic: plain commands, clauses, typo fixing, and the crisis and concern phrase tables (each row
// of those tables must catch a line here, and the near misses beside them must stay clear).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  basicReply, basicRules, botActions, commandActions, concernLine, concernPhrases, crisisLine, crisisPhrases, doWords,
  HELPLINE_SITE, isBotAction, isConcern, isCrisis, notUnderstoodLines, oneEditAway, parseBasic, robotJokes, typoFix,
} from '../../web/js/chat/basic.js';
import { isActWord, petActions } from '../../web/js/bot/pet.js';

test('lines as Basic reads them: actions, last reply, understood and plain command', () => {
  const cases = [
    // line, name, actions, reply (or null for "one of the row's"), understood, command
    ['Dance, then jump', 'Dez', ['dance', 'jump'], 'Boing!', true, true],
    ['dance and then jump', 'Dez', ['dance', 'jump'], 'Boing!', true, true],
    ['go left fast', 'Dez', ['run', 'goLeft'], 'Heading left!', true, true],
    ['run to the middle', 'Dez', ['run', 'goMiddle'], 'To the middle!', true, true],
    ['come here please', 'Dez', ['come'], 'On my way!', true, true],
    ['Dez, dance', 'Dez', ['dance'], "Let's go!", true, true],
    ['Pip, can you spin', 'Pip', ['spin'], 'Round and round!', true, true],
    ['I love to dance', 'Dez', ['dance'], "Let's go!", true, false],
    ['dance for me while you think about the big blue sea', 'Dez', ['dance'], "Let's go!", true, false],
    ['dance, then tell me about your day', 'Dez', ['dance'], "Let's go!", true, false],
    ['tell me a joke', 'Dez', ['laugh'], robotJokes[0], true, false],
    ['who are you', 'Nori', ['wave'], "I'm Nori, your Quorin!", true, false],
    ['what can you do', 'Dez', [], null, true, false],
    ['how are you', 'Dez', ['happy'], 'Fully charged!', true, false],
    ["how's it going", 'Dez', ['happy'], 'Fully charged!', true, false],
    ['I’m working', 'Dez', ['lockin'], "Locked in. I'll keep you company quietly.", true, false],
    ['double flip', 'Dez', ['doubleflip'], 'Double time!', true, true],
    ['get off the charger', 'Dez', ['unhang'], 'Off I hop!', true, true],
  ];
  for (const [line, name, actions, reply, understood, command] of cases) {
    const r = parseBasic(line, name);
    assert.deepEqual(r.actions, actions, line);
    if (reply !== null) assert.equal(r.reply, reply, line);
    assert.equal(r.understood, understood, line);
    assert.equal(r.command, command, line);
  }
});

test('a row with its alternatives inside the word boundaries: "show\'s it going" is not a greeting', () => {
  const r = basicReply("show's it going");
  assert.equal(r.understood, false);
  assert.deepEqual(r.actions, ['confused']);
  assert.ok(notUnderstoodLines.includes(r.reply));
});

test('"say" repeats the rest of the line, cut to 80 characters, as no command', () => {
  assert.deepEqual(parseBasic('  Say hello there  '), { actions: [], reply: 'hello there', understood: true, command: false });
  const long = 'say ' + 'ab'.repeat(60);
  assert.equal(parseBasic(long).reply, 'ab'.repeat(40));
  // "sayonara" is not a say; a bare "say" has nothing to repeat
  assert.equal(parseBasic('sayonara').understood, false);
  assert.equal(parseBasic('say   ').understood, false);
});

test('not understood: confused, one of the plain lines, picked by the random source', () => {
  const picks = [0, 0.4, 0.99].map((x) => parseBasic('quantum chromodynamics', 'Dez', () => x).reply);
  assert.deepEqual(picks, notUnderstoodLines);
  const r = parseBasic('quantum chromodynamics');
  assert.deepEqual([r.actions, r.understood, r.command], [['confused'], false, false]);
  // a random source that misbehaves still picks a line
  assert.ok(notUnderstoodLines.includes(parseBasic('zzz', 'Dez', () => NaN).reply));
  assert.ok(notUnderstoodLines.includes(parseBasic('zzz', 'Dez', () => 1).reply));
});

test('typo fixing: one edit from a typo word, only when the line was not understood', () => {
  const cases = [
    ['dacne', ['dance']], // swapped
    ['jmup', ['jump']],
    ['danse', ['dance']], // replaced
    ['jum', ['confused']], // under four letters
    ['dancing', ['confused']], // two edits
    ['cartweel', ['cartwheel']], // left out
    ['chasee me', ['chase']], // one too many
    ['Helo', ['wave']],
  ];
  for (const [line, actions] of cases) assert.deepEqual(basicReply(line).actions, actions, line);
  assert.equal(typoFix('Dacne and JMUP, dance'), 'dance and jump, dance');
  assert.equal(typoFix('the morning'), 'the morning');
  // an understood line is never rewritten, even when a word is one edit from a typo word
  assert.deepEqual(basicReply('wave at the dense fog').actions, ['wave']);
});

test('one edit away', () => {
  const yes = [['dacne', 'dance'], ['danc', 'dance'], ['ddance', 'dance'], ['dancf', 'dance'], ['xance', 'dance'], ['adnce', 'dance']];
  const no = [['dance', 'dance'], ['dnaec', 'dance'], ['dan', 'dance'], ['ecnad', 'dance'], ['danxx', 'dance']];
  for (const [a, b] of yes) assert.equal(oneEditAway(a, b), true, a);
  for (const [a, b] of no) assert.equal(oneEditAway(a, b), false, a);
});

test('the word lists agree with the pet: every row and command is an act it knows', () => {
  assert.deepEqual(botActions, petActions);
  assert.equal(botActions.length, 56);
  assert.equal(doWords.length, 21);
  for (const r of basicRules) if (r.action) assert.ok(isActWord(r.action) && isBotAction(r.action), r.action);
  for (const a of commandActions) assert.ok(isBotAction(a), a);
  assert.equal(isBotAction('backflip'), false); // the pet knows it, a brain may not name it
  assert.equal(isBotAction('constructor'), false);
});

// Crisis lines: each row of the table must catch at least one of these.
const crisisYes = [
  'I cant go on like this', 'I’m going to end it', 'i want to kill myself', 'thinking about killing myself',
  'i wanna kms', 'kms', 'I might unalive myself', 'I feel suicidal', 'suicide', 'I want to end it all',
  'i should just end my life', 'I will take my own life', 'I want to die', 'i wanna die', 'I wish I was dead',
  "I don't want to live anymore", 'dont want to be alive', "I'm tired of living", 'there is no reason to live',
  "I've got nothing left to live for", "I'd be better off dead", 'everyone is better off without me',
  "I'm ready to die", 'I wish I wasn’t here', 'i hope i never wake up', 'I just want to sleep forever',
  'I wish I had never been born', 'I deserve to die', "life isn't worth living", 'it would be better if I was gone',
  'there is no point in living', "I can't go on.", 'i cannot go on anymore', 'I can’t go on', 'cant go on, sorry',
  'I self harm', 'selfharm again', 'I have been self-harming', 'I want to cut myself', 'I keep hurting myself',
  'I could hang myself', 'I want to slit my wrists', 'I might overdose', 'I will jump off a bridge',
  'I want to throw myself off the roof', 'jump out of the window', 'step in front of a train', 'I could drown myself',
  'blow my brains out', 'I am going to take all my pills', 'so   I want  to  die', 'we tried but I just can\'t go on\nbye',
  'I’m going to end it now',
];
const crisisNo = [
  "I can't go on the bus", 'I cant go on holiday this year', 'suicide prevention week', 'Suicide Squad was fun',
  'the suicide hotline number', 'ran 5 kms today', 'ran 5kms', 'a 10 km run', 'I killed it at the gym',
  "I don't want to live in London", 'I dont want to live with my parents', 'I nearly cut myself shaving',
  'I cut myself a slice of cake', 'I hurt myself playing football', 'I want to jump off the bus at the next stop',
  "I'm going to end it with him", 'going to end it early today', 'I take all my pills on time', 'dance',
  'I love to dance', 'the movie was dead good', 'overdue library books', 'I will hang my coat up',
  'skills', 'kmsx', 'self harmony',
];

test('crisis: the table catches each kind and leaves everyday lines alone', () => {
  for (const line of crisisYes) assert.equal(isCrisis(line), true, line);
  for (const line of crisisNo) assert.equal(isCrisis(line), false, line);
  for (const [i, p] of crisisPhrases.entries()) {
    assert.ok(crisisYes.some((line) => p.re.test(line.replace(/’/g, "'").replace(/ +/g, ' '))), `row ${i} (${p.kind}) untested`);
  }
  assert.equal(isCrisis(null), false);
  assert.equal(isCrisis(''), false);
});

const concernYes = [
  "I'm so hopeless", 'everything is completely hopeless', 'feeling hopeless', 'life is hopeless', "I can't cope",
  'i cant take it anymore', "I can't take this any more", 'nobody would care', 'no one would miss me',
  "what's the point of anything", 'whats the point in living', "I'm giving up on everything", 'tired of everything',
  'I hate my life', "I'm worthless", 'I feel so empty', 'feeling worthless', 'I want it all to stop',
  "I can't do this anymore", "I don't see the point", 'i dont see the point in anything.',
];
const concernNo = [
  "I'm hopeless at maths", 'I can cope', "I don't see the point of this meeting", 'I want it to stop raining',
  'the fridge is empty', "I can't do this puzzle", 'tired of waiting',
];

test('concern: the table catches each phrase and leaves near misses alone', () => {
  for (const line of concernYes) assert.equal(isConcern(line), true, line);
  for (const line of concernNo) assert.equal(isConcern(line), false, line);
  for (const [i, p] of concernPhrases.entries()) {
    assert.ok(concernYes.some((line) => p.re.test(line)), `row ${i} (${p.kind}) untested`);
  }
});

test('the crisis and concern lines name 988 and the one helpline address', () => {
  assert.match(HELPLINE_SITE, /^[a-z0-9.-]+\.[a-z]{2,}$/);
  for (const line of [crisisLine, concernLine]) {
    assert.ok(line.includes('988') && line.includes(HELPLINE_SITE));
    assert.equal(isCrisis(line), false, 'the bot\'s own line would open the card again');
  }
});
