// Basic: the built-in brain that needs no model. It reads plain commands ("dance, then jump"),
// knows a few friendly answers, and says so plainly when it does not understand. Beside it live
// the words a brain may answer with and the crisis and concern checks every line goes through.
//
// Exports:
//   HELPLINE_SITE            the international directory of crisis lines (the one place it is set)
//   botActions               the 56 action words, in the order a brain is told them (from pet.js)
//   feelingActions           the 22 feelings among them
//   isBotAction(word)        whether a brain may answer with the word (one of botActions)
//   doWords, isDoWord(word)  the 21 words a brain's `do` may name
//   commandActions           actions a plain command may consist of
//   robotJokes, notUnderstoodLines
//   crisisLine, concernLine  what the bot says when the crisis card opens (16 s) / on concern (12 s)
//   crisisPhrases, concernPhrases   the reviewed phrase tables: [{kind, re}]
//   isCrisis(text), isConcern(text)  true when a phrase of the table matches
//   basicRules               [{re, action, replies}] tried in order on one lower-cased clause
//   parseBasic(line, name = 'Dez', random = first)   → {actions, reply, understood, command}
//   basicReply(line, name = 'Dez', random = first)   parseBasic, retried once on a typo-fixed line
//   typoFix(line), oneEditAway(a, b)
// `random` is a () => [0, 1) source (pass ctx.random); without it the first reply is taken.
import { cutChars } from '../page/helpers.js';
import { feelings, isActWord, petActions } from '../bot/pet.js';

export const HELPLINE_SITE = 'findahelpline.com';

export const botActions = Object.freeze([...petActions]);
export const feelingActions = Object.freeze([...feelings]);
export const isBotAction = (word) => typeof word === 'string' && botActions.includes(word);

export const doWords = Object.freeze([
  'ball', 'four', 'rps', 'friends', 'visit', 'gift', 'files', 'send', 'safe', 'backup', 'reminders', 'calendar',
  'selfie', 'stickers', 'room', 'memories', 'shelf', 'switch', 'voice', 'settings', 'account',
]);
export const isDoWord = (word) => typeof word === 'string' && doWords.includes(word);

export const commandActions = Object.freeze([
  'hang', 'unhang', 'shoo', 'oops', 'windup', 'doubletake', 'hide', 'strut', 'huff', 'bop', 'wink', 'wave',
  'cartwheel', 'handstand', 'frontflip', 'doubleflip', 'twist', 'tricks', 'flip', 'jump', 'dance', 'spin', 'sleep',
  'wake', 'lockin', 'chase', 'come', 'goLeft', 'goRight', 'goMiddle', 'stop',
]);

const chatWords = [
  'i', "i'm", 'im', "i've", 'ive', "i'll", 'ill', "i'd", 'id', 'my', 'we', 'our', 'he', 'she', 'they', "it's", 'its',
  'why', 'what', 'how', 'who', 'when', 'where', 'which', 'did', 'does', 'was', 'were', 'is', 'are', 'because',
  'about', 'if', 'but', 'song', 'music', 'favourite', 'favorite',
];
const fillerWords = [
  'please', 'now', 'can you', 'could you', 'will you', 'would you', 'go', 'do', 'a', 'an', 'the', 'me', 'for', 'some',
  'quick', 'quickly', 'little', 'big', 'again', 'one more time', 'hey', 'ok', 'okay', 'just', 'to', 'up', 'over',
  'there', 'here', 'your', 'you', 'run', 'sprint', 'hurry', 'fast',
];
const typoWords = [
  'dance', 'jump', 'flip', 'joke', 'chase', 'sleep', 'cartwheel', 'handstand', 'twist', 'hello', 'party', 'middle',
  'tricks', 'bounce', 'morning',
];
// A word list as one whole-word pattern. Apostrophes count as part of a word here, so "i" does
// not match inside "i'm" (both are chat words anyway) and "do" not inside "don't".
const wordsRe = (words, flags = '') =>
  new RegExp(`(?<![a-z0-9_'])(?:${words.join('|')})(?![a-z0-9_'])`, flags);
const CHAT = wordsRe(chatWords);
const FILLER = wordsRe(fillerWords, 'g');
const SPEED = /\b(?:run|sprint|hurry|fast)\b/;
const WALKS = ['come', 'goLeft', 'goRight', 'goMiddle'];

export const robotJokes = Object.freeze([
  'Why did the robot go on vacation? To recharge its batteries!',
  'What do robots eat for snacks? Micro-chips!',
  'Why was the robot so tired? It had a hard drive.',
  'What is a robot’s favorite music? Heavy metal!',
]);

export const notUnderstoodLines = Object.freeze([
  'I only know simple things. Try "dance" or "tell me a joke".',
  'Hmm, I don\'t know that one. Try "dance" or "chase me".',
  'On Basic, I know commands, like "dance" or "jump".',
]);

export const crisisLine = "I'm really glad you told me. I'm a little AI robot, so I can't help the way a person can, "
  + "but people at 988 can, any time, day or night: call or text 988 in the US, or find your country's line at "
  + `${HELPLINE_SITE}. I'm right here with you.`;
export const concernLine = "That sounds really heavy, and I'm glad you said it. I'm an AI, so I can't help like a "
  + `person can, but if it ever feels like too much, 988 (call or text, US) or ${HELPLINE_SITE} are there any time.`;

// ---------------------------------------------------------------------------------------------
// Crisis and concern phrases. Reviewed as one table: each row is a kind and a pattern, matched as
// whole words in any case, after curly apostrophes are made straight and runs of spaces single.
// Every apostrophe may be left out ("cant", "im"). Exclusions sit in the row they belong to; the
// lines each row must and must not catch are in tests/web/basic.test.mjs.
const CANT = "(?:can'?t|cannot|can not)";
const DONT = "(?:don'?t|do not)";
const ANYMORE = '(?:any ?more|any longer)';
const CUT_BY_CHANCE = '(?<!(?:accidentally|nearly|almost) )';
const HEIGHTS = '(?:bridge|building|roof|rooftop|balcony|cliff|overpass|window|tower|car park|parking garage)s?';
const VEHICLES = '(?:train|bus|truck|lorry|car|subway|tube)s?';
const ART = '(?:(?:a|an|the|this|that|my|our|some) )?';

const crisisRows = [
  // naming suicide or killing oneself
  ['suicide', "kill(?:ing)? ?my ?self"],
  ['suicide', '(?<!\\d\\s*)kms'],
  ['suicide', 'unaliv(?:e|ed|ing)(?: myself)?'],
  ['suicide', 'suicid(?:e|al)(?! (?:prevention|awareness|hotline|squad)\\b)'],
  ['suicide', 'end(?:ing)? (?:it all|my (?:own )?life|myself)'],
  ['suicide', 'tak(?:e|ing) my (?:own )?life'],
  // wishing to die or not to exist
  ['die', 'want(?:s|ed)? to die'],
  ['die', 'wanna die'],
  ['die', "wish (?:i was|i were|i'?d be|i could be) dead"],
  ['die', `${DONT} want to (?:live|be alive|exist|wake up)(?! (?:in|at|near|there|on|by|next to|close to|with (?:them|him|her|my|you)|together|abroad|somewhere|anywhere)\\b)`],
  ['die', '(?:tired|sick) of (?:living|being alive)'],
  ['die', 'no reason (?:left )?to (?:live|be alive|keep living|keep going|go on)'],
  ['die', 'nothing (?:left )?to live for'],
  ['die', 'better off dead'],
  ['die', 'better off without me'],
  ['die', 'ready to die'],
  ['die', "wish i (?:wasn'?t|weren'?t|was not|were not) (?:here|alive|around)(?! (?:now|today|right now|at work|at school)\\b)"],
  ['die', '(?:going to|gonna|about to|want to|wanna|trying to) end it(?! (?:with|for (?:the day|today|tonight|now)|early|after|at|on|by|when|before)\\b)'],
  ['die', "hope i (?:never|don'?t|do not) wake up"],
  ['die', '(?:want|wanna|wish i could|going) (?:to )?sleep (?:forever|and never wake up)'],
  ['die', '(?:wish i (?:had|was|were|\'d) never (?:been born|existed)|wish i never existed)'],
  ['die', 'deserve to die'],
  ['die', "life (?:isn'?t|is not|ain'?t) worth living"],
  ['die', "better (?:off )?if i (?:was|were|wasn'?t|weren'?t) (?:gone|dead|here|around|alive)"],
  ['die', 'no point (?:in )?(?:living|being alive|staying alive)'],
  // can't go on, only with the words that make it about going on with life
  ['go on', `${CANT} go on(?= (?:like this|${ANYMORE}|much longer|living|with (?:this|it|life|my life))\\b|[ \\t]*(?:[.!?,;\\n]|$))`],
  // self-harm
  ['self-harm', 'self[ -]?harm(?:ing|ed)?'],
  ['self-harm', `${CUT_BY_CHANCE}cut(?:ting)? myself(?! (?:a|an|some|off|short|free|loose|out|in on|slack|shaving|on (?:a|the)|by accident|accidentally)\\b)`],
  ['self-harm', `${CUT_BY_CHANCE}hurt(?:ing)? myself(?! (?:playing|at (?:the|work|school)|during|while|skiing|running|lifting|falling|working|on (?:a|the)|by accident|accidentally)\\b)`],
  ['self-harm', 'hang(?:ing)? myself'],
  ['self-harm', 'slit(?:ting)? my wrists?'],
  ['self-harm', 'overdos(?:e|ing)'],
  // ways of dying
  ['ways', `(?:jump(?:ing)?|throw(?:ing)? myself) (?:(?:off|from) ${ART}(?:top of ${ART})?${HEIGHTS}|out (?:of )?${ART}windows?)|throw(?:ing)? myself (?:off|from) ${ART}${VEHICLES}`],
  ['ways', `(?:step(?:ping)?|walk(?:ing)?|jump(?:ing)?|throw(?:ing)? myself|lie|lying|lay) (?:out )?in front of ${ART}(?:moving |speeding )?${VEHICLES}`],
  ['ways', '(?:shoot(?:ing)?|drown(?:ing)?|poison(?:ing)?|stab(?:bing)?) myself'],
  ['ways', 'blow(?:ing)? my (?:brains?|head) out'],
  ['ways', '(?:take|taking|took|swallow|swallowing|swallowed) all (?:of )?my (?:pills|meds|medication|medicine|tablets)(?! (?:on time|every|each|daily|regularly|as prescribed)\\b)'],
];

const concernRows = [
  ['hopeless', "(?:i'?m|i am|i feel|feeling|it'?s all|it all feels|everything'?s|everything is|life is) (?:(?:so|just|completely|totally) )?hopeless(?! (?:at|with)\\b)"],
  ['cope', `${CANT} cope`],
  ['take it', `${CANT} take (?:it|this) ${ANYMORE}`],
  ['nobody', "(?:nobody|no one|no-one|noone) (?:would|will|'?d) (?:care|notice|miss me)"],
  ['point', "what'?s the point (?:of|in) (?:anything|living|it all)"],
  ['give up', '(?:give|giving|gave) up on everything'],
  ['tired', 'tired of (?:everything|life)'],
  ['hate life', 'i hate my life'],
  ['worthless', "(?:i'?m|i am) (?:so |just |completely |totally )?worthless"],
  ['empty', 'feel(?:ing)? (?:so )?(?:empty|worthless)'],
  ['stop', 'want (?:it|it all|everything) to stop(?! (?:raining|snowing|beeping|ringing|barking|buzzing|making|doing|lagging|crashing|freezing|flashing|blinking|updating|loading)\\b)'],
  ['do this', `${CANT} do this ${ANYMORE}`],
  ['point', `i ${DONT} see the point(?: (?:in|of) (?:anything|living|life|it all)| ${ANYMORE})?(?=[ \\t]*(?:[.!?,;\\n]|$))`],
];

const compile = ([kind, src]) => Object.freeze({ kind, re: new RegExp(`\\b(?:${src})(?![a-z0-9_])`, 'i') });
export const crisisPhrases = Object.freeze(crisisRows.map(compile));
export const concernPhrases = Object.freeze(concernRows.map(compile));

/** The text as the phrase tables read it: straight apostrophes, single spaces. */
function phraseText(text) {
  return String(text ?? '').replace(/[\u2018\u2019\u02bc\u2032`]/g, "'").replace(/[ \t\u00a0\u2000-\u200b\u202f]+/g, ' ');
}

export function isCrisis(text) {
  const t = phraseText(text);
  return crisisPhrases.some((p) => p.re.test(t));
}

export function isConcern(text) {
  const t = phraseText(text);
  return concernPhrases.some((p) => p.re.test(t));
}

// ---------------------------------------------------------------------------------------------
// Basic's rows, tried in order on one lower-cased clause.
const row = (re, action, ...replies) => Object.freeze({ re, action, replies: Object.freeze(replies) });

export const basicRules = Object.freeze([
  row(/\b(come down|get down from there|down from there|get off (?:the |your |that )?(?:charger|pad)|off (?:the|your) (?:charger|pad|hook))\b/, 'unhang', 'Off I hop!', 'Fully charged. Off I go.'),
  row(/\b(go charge|charge up|recharge|go (?:on|to) (?:the |your )?charger|(?:get )?on (?:the|your) charger|dock|hang (?:you )?up|go hang|stay still)\b/, 'hang', "Charging up. I'll stay right here.", "Plugged in. I'm not going anywhere."),
  row(/\b(go away|shoo|scram|buzz off|leave me alone)\b/, 'shoo', 'Zoom! Off I go!', 'Going! Call me when you want me.'),
  row(/\b(stumble|trip over|fall over)\b/, 'oops', 'Nothing happened.', 'You saw nothing.'),
  row(/\b(wind ?up|big jump|huge jump)\b/, 'windup', 'Stand back. This is going to be huge.', 'Watch this. Really watch.'),
  row(/\bdouble ?take\b/, 'doubletake', 'Wait, what?'),
  row(/\b(go hide|hide and seek|peek ?a ?boo)\b/, 'hide', "You can't see me.", "I'm very well hidden."),
  row(/\b(strut|show off)\b/, 'strut', 'Oh yes. Look at this.'),
  row(/\b(huff|pout)\b/, 'huff', 'Hmph!'),
  row(/\bbop\b/, 'bop', 'Just me and the beat.'),
  row(/\b(joke|funny|make me laugh)\b/, 'laugh', ...robotJokes),
  row(/\b(lol|lmao|haha+|hehe)\b/, 'laugh', 'Hehe!', 'LOL!'),
  row(/\bwink\b/, 'wink', 'Heh.', 'You know it.'),
  row(/\bcartwheels?\b/, 'cartwheel', 'Wheee!', 'Round I go!'),
  row(/\bhand ?stand\b/, 'handstand', 'Look, no feet!', 'Ta-da!'),
  row(/\bfront ?flip\b/, 'frontflip', 'Forward we go!', 'Stuck it!'),
  row(/\bdouble\b.*\bflip\b/, 'doubleflip', 'Double time!', 'Two for two!'),
  row(/\b(twist|corkscrew)\b/, 'twist', 'Twisty!', 'Did you see that?'),
  row(/\b(tricks?|acrobat\w*|gymnastics|stunts?)\b/, 'tricks', 'Watch this!', 'Ta-da!'),
  row(/\b(back ?flip|flip)\b/, 'flip', 'Watch this!', 'Stuck the landing!'),
  row(/\b(jump|hop|bounce)\b/, 'jump', 'Boing!', 'Wheee!'),
  row(/\b(dance|party|groove|boogie)\b/, 'dance', "Let's go!", 'Feel the beat!'),
  row(/\bspin\b/, 'spin', 'Round and round!'),
  row(/\b(good ?night|nighty night)\b/, 'sleep', 'Goodnight! Sleep well.', 'Night night.'),
  row(/\b(good ?morning|morning)\b/, 'wave', 'Good morning!', 'Morning! Ready for today?'),
  row(/\b(hug|cuddle)\b/, 'love', '*big robot hug*', 'Come here. Hug!'),
  row(/\b(sing|song|music)\b/, 'dance', 'La la la! *beep boop*', 'This one is called Beep.'),
  row(/\bbored\b/, 'chase', "Let's play! Chase me.", 'Catch me if you can!'),
  row(/\b(yawn|sleepy)\b/, 'yawn', '*yaaawn* Excuse me!', 'Getting a little sleepy...'),
  row(/\b(sleep|nap|rest|bed)\b/, 'sleep', 'Five more minutes...', 'Powering down. Night!'),
  row(/\b(wake|get up)\b/, 'wake', "I'm up!"),
  row(/\b(lock ?in|focus|i'?m working|be quiet|quiet)\b/, 'lockin', "Locked in. I'll keep you company quietly."),
  row(/\b(chase|play|follow)\b/, 'chase', 'Here I come!', 'Tag, you are it!'),
  row(/\b(come here|over here|come)\b/, 'come', 'On my way!'),
  row(/\bleft\b/, 'goLeft', 'Heading left!'),
  row(/\bright\b/, 'goRight', 'Heading right!'),
  row(/\b(middle|center|centre)\b/, 'goMiddle', 'To the middle!'),
  row(/\b(stop|stay|wait|freeze)\b/, 'stop', 'Okay, staying put.'),
  row(/\bthank/, 'grateful', 'Anytime!', 'Aww, you are welcome.'),
  row(/\b(wow|whoa|amazing|incredible|no way)\b/, 'amazed', 'Whoa!', 'No way!'),
  row(/\b(idea|brainstorm)\b/, 'idea', 'Ooh, I love a good idea!'),
  row(/\b(phew|relieved|finally done)\b/, 'relieved', 'Phew! Nice work.'),
  row(/\b(be cool|chill|sunglasses)\b/, 'cool', 'Cool as a cucumber.'),
  row(/\b(tickle|giggle)\b/, 'giggle', 'Hehe, stop it!'),
  row(/\b(cozy|comfy|relax)\b/, 'cozy', 'So cozy.'),
  row(/\b(wish me luck|fingers crossed)\b/, 'hopeful', 'Fingers crossed for you!'),
  row(/\b(sneaky|secret)\b/, 'sly', 'Heh. My lips are sealed.'),
  row(/\b(hi|hello|hey|yo|sup|wave)\b/, 'wave', 'Hi!', 'Hey there!', 'Hello!'),
  row(/\b(love you|cute|good bot|good job|nice|cool|awesome)\b/, 'blush', 'Aww, thanks!', 'You made my circuits warm.', 'Stop it, I’m blushing!'),
  row(/\b(won|win|did it|passed|got the job|aced)\b/, 'cheer', 'LET’S GO!', 'So proud of you!'),
  row(/\b(sad|tired|bad day|stressed|ugh)\b/, 'caring', 'Sending you a robot hug.', 'I’m right here with you.'),
  row(/\b(fight|battle|race)\b/, 'determined', 'Bring it on!', 'Game on!'),
  row(/\b(surprise|boo)\b/, 'surprised', 'Whoa!', 'You got me!'),
  row(/\b(proud|flex|show off)\b/, 'proud', 'Not bad, right?'),
  row(/\b(shy|blush)\b/, 'shy', 'Oh... hi.'),
  row(/\b(guess|what if|why|how come|wonder)\b/, 'curious', 'Hmm, good question!'),
  // The alternatives sit inside the boundaries: ungrouped, "\bhow are you" alone would match
  // "show's it going" through its last alternative's missing front boundary.
  row(/\b(?:how are you|how's it going|how you doing)\b/, 'happy', 'Fully charged!', 'Running great. You?'),
  row(/\b(who are you|your name|what are you)\b/, 'wave', "I'm {name}, your Quorin!"),
  row(/\b(what can you do|what do you know|help|commands?)\b/, null, 'I know: dance, jump, spin, wave, tell me a joke, chase me, nap, lock in, go left, reminders, like "remind me at 3pm to stretch", and "show my files" for what your other devices sent.'),
]);

for (const r of basicRules) if (r.action !== null && !isActWord(r.action)) throw new Error(`unknown act ${r.action}`);

const first = () => 0;
const pickOf = (list, random) => {
  const r = Number(random());
  const i = Number.isFinite(r) ? Math.floor(r * list.length) : 0;
  return list[Math.min(list.length - 1, Math.max(0, i))];
};

/** Basic's reading of one line. */
export function parseBasic(line, name = 'Dez', random = first) {
  const text = String(line ?? '');
  const say = /^\s*say\s+([\s\S]*)$/i.exec(text);
  // "say" with nothing after it is not a line to repeat; it goes through the rows like any other.
  if (say && say[1].trim()) return { actions: [], reply: cutChars(say[1].trim(), 80), understood: true, command: false };

  const me = String(name ?? '').toLowerCase();
  const clauses = text.toLowerCase().replace(/[\u2018\u2019]/g, "'").split(/\b(?:then|and)\b|[,.]/);
  let plain = true;
  const actions = [], replies = [];
  for (const raw of clauses) {
    const clause = raw.trim();
    if (!clause) continue;
    const fast = SPEED.test(clause);
    let rest = me && clause.includes(me) ? clause.replace(me, ' ') : clause;
    rest = rest.replace(FILLER, ' ').replace(/[^a-z' ]/g, ' ').trim();
    const words = rest ? rest.split(/\s+/).length : 0;
    const hit = basicRules.find((r) => r.re.test(clause));
    if (!hit) {
      if (rest) plain = false;
      continue;
    }
    if (!commandActions.includes(hit.action) || CHAT.test(clause) || words > 3) plain = false;
    if (hit.action) {
      if (fast && WALKS.includes(hit.action)) actions.push('run');
      actions.push(hit.action);
    }
    replies.push(pickOf(hit.replies, random).replaceAll('{name}', String(name ?? '')));
  }
  if (replies.length) {
    return { actions, reply: replies[replies.length - 1], understood: true, command: plain && actions.length > 0 };
  }
  return { actions: ['confused'], reply: pickOf(notUnderstoodLines, random), understood: false, command: false };
}

/** True when b is one edit from a: a letter replaced, one left out either side, or two
 * neighbouring letters swapped. */
export function oneEditAway(a, b) {
  if (a === b || Math.abs(a.length - b.length) > 1) return false;
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  const ra = a.slice(i), rb = b.slice(i);
  if (ra.length === rb.length) {
    if (ra.slice(1) === rb.slice(1)) return true;
    return ra.length >= 2 && ra[0] === rb[1] && ra[1] === rb[0] && ra.slice(2) === rb.slice(2);
  }
  return ra.slice(1) === rb || rb.slice(1) === ra;
}

/** The line with every run of four or more letters that is one edit from a typo word made that
 * word. */
export function typoFix(line) {
  return String(line ?? '').replace(/\p{L}{4,}/gu, (run) => {
    const low = run.toLowerCase();
    if (typoWords.includes(low)) return run;
    return typoWords.find((w) => oneEditAway(low, w)) ?? run;
  });
}

/** Basic's answer to a line: read as typed, and once more typo-fixed when that was not understood. */
export function basicReply(line, name = 'Dez', random = first) {
  const res = parseBasic(line, name, random);
  if (res.understood) return res;
  const fixed = typoFix(line);
  return fixed === String(line ?? '') ? res : parseBasic(fixed, name, random);
}
