// Chat lines that ask for routines: direct commands on AI apps and made room objects ("every day
// at 9 ask Claude for the news", "update the gold sign every morning"), plain requests about notes,
// lists, quotes and the bot ("every morning at 8 put a quote on my Morning note"), stops, and a
// fallback that asks the current brain for a structured answer. Times are read by the reminders'
// parser on "remind me " + the request.
//
// Pure, for node: parseDirect(line, now), parsePlain(line, world, now), brainCandidate(line),
// brainMessages(line, world), brainSchema(world), readBrainAnswer(answer, line, world, now),
// toolsOf(words), findNamed(items, words, key). world = {notes: [{id, name, text}], lists: [{id, title}]}.
//
// The dialogue that carries a parsed line out is hearing.js.
import { cutChars } from '../page/helpers.js';
import { nextTime, parseReminder } from '../desk/time.js';
import { MOVES, appName, stepWords } from './rules.js';

export const LINE_MAX = 4000;
export const HINT = 'Try it like: every morning at 8 put a quote on my Morning note.';
export const HEAR_LINES = Object.freeze({
  elsewhere: 'Routines run on your computer, so set this one up there.',
  noBrain: `I didn't catch that as a routine. ${HINT}`,
  unsure: `I'm not sure what you want me to do there. ${HINT}`,
  few: `That's a few things to sort out. ${HINT}`,
  wont: "Okay, I won't set that up.",
  stopped: 'Okay, I stopped that.',
  notFound: 'I can\'t find that one. Say "show my routines" to see them.',
  noObject: "I don't see that one in the room.",
  selfUpdating: 'That one keeps itself up to date already.',
  whatToShow: 'Tell me what it should show, like: update it every morning at 9 with the price of gold.',
  whichList: "Which list? Say it with the list's name, like: every Monday add milk to my shopping list.",
  onlyClaude: (app) => `${app} can't run by itself yet, only Claude can. Use Claude for this?`,
  noMore: (name) => `Okay. No more updates for ${name}.`,
  wasnt: (name) => `I wasn't updating ${name}.`,
});

const DAYS = '(?:sun|mon|tues|wednes|thurs|fri|satur)day';
const APPS = '(claude|chat ?gpt|codex|gemini)';
const REMINDER_WORD = /\b(?:remind|reminders?|timers?|alarms?)\b/i;
const REPEAT_DIRECT = new RegExp(`\\b(?:every|each) (?:day|morning|evening|night|afternoon|weekday|hour|\\d+ (?:hours?|minutes?|mins?)|${DAYS})\\b|\\bdaily\\b|\\b(?:weekdays|weekends|${DAYS}s)\\b`, 'i');
const REPEAT_PLAIN = new RegExp(`\\b(?:every|each|daily|weekdays|weekends|${DAYS}s)\\b`, 'i');
const TIME_SIGNAL = /\bat \d|\b\d{1,2}(?::\d{2})? ?(?:am|pm)\b|\btomorrow\b|\btonight\b|\bthis (?:morning|afternoon|evening)\b/i;
const PART_OF_DAY = /\b(?:morning|noon|lunchtime|afternoon|evening|tonight|midnight|night)\b/i;
const FILLERS = /^(?:(?:hey|hi|ok|okay|please|can|could|would|will|you|just)\b[,:]?\s*)+/i;
const REF = "(it|this(?: one)?|that(?: one)?|(?:the|my) [a-z0-9' -]{2,30}?)";
const TIME_PART = `((?:every|each|daily|on|weekdays|weekends|at|${DAYS}s)\\b.*)`;
const GLOW = '(red|orange|yellow|green|blue|purple)';
const MOVE = `(${MOVES.join('|')})`;
const BRAIN_VERBS = /\b(?:put|write|add|post|pin|leave|give|make|show|send|wave|dance|say|tell|update|note|list|quote)\b/i;

const DIRECT = {
  list: /^(?:show|open|see|list|check|what|what's|what are)\b.*\broutines?\b|^my routines$/i,
  stopFeed: new RegExp(`^stop updating ${REF}$`, 'i'),
  stopWords: /^(?:stop|cancel|delete|remove|drop) (?:(?:my|the) )?(.{2,60}) routines?$/i,
  stopAsking: new RegExp(`^stop asking ${APPS} (.{2,80})$`, 'i'),
  ask: new RegExp(`^(ask|tell|have|get) ${APPS}\\b(?: to)? (.{2,})$`, 'i'),
  feed: new RegExp(`^(?:update|refresh) ${REF}(?: (?:with|to show) (.{2,200}?))? ${TIME_PART}$`, 'i'),
  keep: new RegExp(`^keep ${REF} updated(?: (?:with|and) (.{2,200}?))? ${TIME_PART}$`, 'i'),
  look: new RegExp(`^(?:turn|make) ${REF} ${GLOW} (.+)$`, 'i'),
  say: new RegExp(`^(?:have|make|let) ${REF} say (.{2,120}?) ((?:every|each|daily|on|weekdays|weekends|at|tomorrow|tonight|${DAYS}s)\\b.*)$`, 'i'),
};
const NO_TO = /^(?:for|about|what|how|why|if|whether|when|where|who|which)\b/i;

// ---- small text helpers (linear: no open-ended repeats inside repeats) ----

const straighten = (s) => String(s ?? '').replace(/[\u2018\u2019]/g, "'").replace(/[\u201C\u201D]/g, '"');
const squeeze = (s) => s.replace(/\s+/g, ' ').trim();

/** The text without trailing characters of `set`. */
function dropTail(s, set) {
  let end = s.length;
  while (end > 0 && set.includes(s[end - 1])) end -= 1;
  return s.slice(0, end);
}

/** A chat line as the parsers read it: quotes straightened, spaces squeezed, at most 4,000 characters. */
const cleanLine = (line) => squeeze(straighten(cutChars(line, LINE_MAX)));

const which = (ref) => {
  const r = ref.toLowerCase();
  return /^(?:it|this(?: one)?|that(?: one)?)$/.test(r) ? null : ref.replace(/^(?:the|my) /i, '').trim();
};

const appOf = (word) => {
  const w = word.toLowerCase();
  return w === 'claude' || w === 'gemini' ? w : 'chatgpt';
};

const firstPerson = (s) => s.replace(/\byour\b/gi, 'my').replace(/\byou\b/gi, 'me');

/** The tools an AI request needs, from its words. */
export function toolsOf(words) {
  const w = ` ${String(words ?? '').toLowerCase()} `;
  if (/\bmy (?:files?|folders?|notes|documents|docs|downloads|desktop|spreadsheets?|pdfs?)\b/.test(w)
    || /\bin (?:the|my|this) folder\b/.test(w) || /\ba folder\b|\bfolder\b/.test(w)
    || /\.[a-z]{2,4}\b/.test(w.replace(/\.\s/g, ' '))) return 'files';
  if (/\b(?:news|headlines|weather|forecast|prices?|stocks?|shares?|scores?|latest|today's|tonight's|current|currently|web|online|internet|search|look up|exchange rate|rates?|traffic|bitcoin|crypto)\b/.test(w)) return 'web';
  return 'none';
}

/** A time part read as a reminder: {every, at} | {at, once} | null. */
function timeOf(text, now) {
  let p = null;
  try { p = parseReminder(`remind me ${text}`, now); } catch { p = null; }
  if (!p || !Number.isFinite(p.at)) return null;
  return p.every ? { every: p.every, at: p.at, what: p.what ?? '' } : { at: p.at, once: true, what: p.what ?? '' };
}

// ---- direct commands ----

/** A direct command in a line, or null (see the data model of the header). */
export function parseDirect(line, now) {
  let s = cleanLine(line).replace(FILLERS, '');
  s = dropTail(s, '.!?').trim();
  if (!s) return null;
  if (DIRECT.list.test(s)) return { list: true };
  let m = DIRECT.stopFeed.exec(s);
  if (m) return { stop: true, feed: true, which: which(m[1]) };
  m = DIRECT.stopWords.exec(s);
  if (m) return { stop: true, words: m[1] };
  m = DIRECT.stopAsking.exec(s);
  if (m) return { stop: true, words: `${m[1]} ${m[2]}` };
  const repeat = REPEAT_DIRECT.test(s);
  if (REMINDER_WORD.test(s) || !(repeat || TIME_SIGNAL.test(s))) return null;

  if (repeat && new RegExp(`\\b(?:ask|tell|have|get) ${APPS}\\b`, 'i').test(s)) {
    const t = timeOf(s, now);
    const a = t ? DIRECT.ask.exec(t.what) : null;
    if (a) {
      const verb = a[1].toLowerCase();
      const app = appOf(a[2]);
      const rest = a[3].trim();
      const to = verb === 'ask' && NO_TO.test(rest) ? '' : ' to';
      const words = firstPerson(rest);
      const { what: _w, ...when } = t;
      return { what: 'ask', which: null, app, words, spoken: `${verb} ${appName(app)}${to} ${rest}`, tools: toolsOf(words), ...when };
    }
  }
  m = DIRECT.feed.exec(s) ?? DIRECT.keep.exec(s);
  if (m) {
    const t = timeOf(m[3], now);
    if (!t) return null;
    let words = (m[2] ?? '').trim();
    if (!words) {
      const tail = /^(?:with|to show) (.{2,200})$/i.exec(t.what);
      if (tail) words = tail[1];
    }
    const { what: _w, ...when } = t;
    return { what: 'feed', which: which(m[1]), app: 'claude', words, tools: words ? toolsOf(words) : 'none', ...when };
  }
  m = DIRECT.look.exec(s);
  if (m && (REPEAT_DIRECT.test(m[3]) || TIME_SIGNAL.test(m[3]))) {
    const t = timeOf(m[3], now);
    if (!t) return null;
    const { what: _w, ...when } = t;
    return { what: 'look', which: which(m[1]), glow: m[2].toLowerCase(), ...when };
  }
  m = DIRECT.say.exec(s);
  if (m) {
    const t = timeOf(m[3], now);
    if (!t) return null;
    const { what: _w, ...when } = t;
    return { what: 'say', which: which(m[1]), words: m[2].trim(), ...when };
  }
  return null;
}

// ---- plain requests ----

const QUOTE = /^(?:(?:a|an|some|the|today's|a fresh|a new|one) )?(?:(?:inspiring|inspirational|motivational|positive|nice|good|happy|uplifting|encouraging|little|daily|fresh|new|short) )*(?:quote|line|message|thought|saying|word|words|affirmation|pep talk)(?: (?:of|for) the day)?(?: on it)?$/i;
const SOURCE_LEAD = /^(?:put|write|leave|stick|post|pin|add|give you|give me|show you|show me|make) /i;
const ASK_SOURCE = new RegExp(`^(?:ask ${APPS}(?: (?:for|to|about))? (.{2,})|an answer from ${APPS}(?: (?:to|about|on))? (.{2,}))$`, 'i');
const NEW_NOTE = /^(?:a (?:new|fresh) (?:sticky )?note|the desk|your desk|(?:the|your) desktop|(?:the|your) screen|screen)$/i;
const NAMED = /^(?:(?:the|your|a|my) )?(.{1,40}?) (note|list)$/i;
const TARGET = "((?:(?:the|your|a|my) )?.{1,40}? (?:note|list)|a (?:new|fresh) (?:sticky )?note|the desk|your desk|(?:the|your) desktop|(?:the|your) screen|screen)";
const PUT_IT = new RegExp(`^(.+?),? and (?:then )?(?:put|write|add|stick|post|pin|leave) it (?:on|to|in|into|onto) ${TARGET}$`, 'i');
const PUT_ON = new RegExp(`^(put|write|add|append|stick|post|pin|leave|give you|give me|show you|show me) (.+?) (?:on|to|in|into|onto) ${TARGET}$`, 'i');
const NOTE_WITH = /^(?:give you|give me|make|write|leave|put up|show you|show me) (?:a )?(?:(?:new|fresh) )?(?:sticky )?note (?:with|saying|that says) (.+)$/i;
const BOT_ACT = new RegExp(`(?:^|\\s(?:and then|and|then)\\s)(?:${MOVE}(?:\\s(?:and|while)\\s(?:say|saying)\\s(.+))?|(?:say|saying)\\s(.+))$`, 'i');
const ACTION_LEAD = /^(?:[,.;:!?-]+\s*|(?:every|each|on|at|in the|can you|could you|would you|will you|please|(?:i|you) want you to|i'd like you to|you'd like you to)\s+)/i;

const stripQuotes = (t) => t.replace(/^["']+/, '').replace(/["']+$/, '').trim();

/** The words as the person typed them, when they can be found in the line. */
function typed(fragment, line) {
  const f = fragment.toLowerCase();
  const o = line.toLowerCase();
  for (const want of [f, firstPerson(f), f.replace(/\byou\b/g, 'i')]) {
    const at = o.indexOf(want);
    if (at >= 0) return line.slice(at, at + want.length);
  }
  return fragment;
}

const normalName = (v) => squeeze(String(v ?? '').toLowerCase().replace(/["'.,!?]/g, ' ')).replace(/^(?:(?:the|my|your|our) )+/, '').trim();

/** The items whose name (key) the words mean: exact, else prefix either way, else contained as a word. */
export function findNamed(items, words, key) {
  const w = normalName(words);
  if (!w) return [];
  const named = items.filter((i) => normalName(i[key]));
  const exact = named.filter((i) => normalName(i[key]) === w);
  if (exact.length) return exact;
  const prefix = named.filter((i) => { const n = normalName(i[key]); return n.startsWith(w) || w.startsWith(n); });
  if (prefix.length) return prefix;
  return named.filter((i) => ` ${normalName(i[key])} `.includes(` ${w} `));
}

function sourceStep(text, line) {
  const t = text.replace(SOURCE_LEAD, '').trim();
  if (!t || /^(?:it|that|this)$/i.test(t)) return null;
  if (QUOTE.test(t)) return { do: 'quote.pick' };
  const a = ASK_SOURCE.exec(t);
  if (a) {
    const app = appOf(a[1] ?? a[3]);
    return { do: 'ai.ask', app, words: cutChars(firstPerson(typed(a[2] ?? a[4], line)), 280), tools: 'none', post: false };
  }
  const words = stripQuotes(typed(t, line));
  return words.length >= 2 ? { do: 'text.fixed', words: cutChars(words, 280) } : null;
}

/** A target step and its blank: {step, blank?}. */
function targetStep(target, verb, world) {
  if (NEW_NOTE.test(target)) return { step: { do: 'note.new' } };
  const m = NAMED.exec(target);
  if (!m) return null;
  const name = m[1].trim();
  if (m[2].toLowerCase() === 'note') {
    const hits = findNamed(world.notes, name, 'name');
    const step = { do: 'note.write', mode: /^(?:add|append|tack)/i.test(verb) ? 'add' : 'replace' };
    if (hits.length === 1) return { step: { ...step, note: hits[0].id } };
    return { step, blank: { kind: 'note', name, choices: hits.slice(0, 3).map((n) => ({ id: n.id, name: n.name })) } };
  }
  const hits = findNamed(world.lists, name, 'title');
  const step = { do: 'list.add' };
  if (hits.length === 1) return { step: { ...step, list: hits[0].id } };
  return { step, blank: { kind: 'list', name, choices: hits.slice(0, 3).map((l) => ({ id: l.id, name: l.title })) } };
}

const splitItems = (text) => text.split(/\s*,\s*(?:and\s+)?|\s+and\s+/i).map((t) => stripQuotes(t.trim())).filter(Boolean).slice(0, 10);

/** What the action text asks for: {steps, blanks} or null. */
function sourceAndTarget(action, line, world) {
  let m = PUT_IT.exec(action);
  if (m) {
    const src = sourceStep(m[1], line);
    const tgt = targetStep(m[2], 'put', world);
    if (src && tgt) return { steps: [src, tgt.step], blanks: tgt.blank ? [tgt.blank] : [] };
  }
  m = PUT_ON.exec(action);
  if (m) {
    const tgt = targetStep(m[3], m[1], world);
    if (tgt?.step.do === 'list.add') {
      const items = splitItems(typed(m[2], line)).map((i) => cutChars(i, 120));
      if (items.length) return { steps: [{ ...tgt.step, items }], blanks: tgt.blank ? [tgt.blank] : [] };
    } else if (tgt) {
      const src = sourceStep(m[2], line);
      if (src) return { steps: [src, tgt.step], blanks: tgt.blank ? [tgt.blank] : [] };
    }
  }
  m = NOTE_WITH.exec(action);
  if (m) {
    const src = sourceStep(m[1], line);
    if (src) return { steps: [src, { do: 'note.new' }], blanks: [] };
  }
  if (QUOTE.test(action.replace(SOURCE_LEAD, ''))) {
    const notes = world.notes.filter((n) => n.name).slice(0, 2).map((n) => ({ id: n.id, name: n.name }));
    return { steps: [{ do: 'quote.pick' }], blanks: [{ kind: 'where', choices: notes }] };
  }
  return null;
}

/** A plain request: {every | at+once, steps, blanks} or null. */
export function parsePlain(line, world, now) {
  let s = dropTail(cleanLine(line), '.!?').trim().replace(/\btoday's\b/gi, 'the');
  if (!s || REMINDER_WORD.test(s) || !(REPEAT_PLAIN.test(s) || TIME_SIGNAL.test(s))) return null;
  let t = timeOf(s, now);
  if (!t) {
    const said = /\b(?:say|saying) (.+)$/i.exec(s);
    if (said) {
      const back = timeOf(`${s.slice(0, said.index)}${said[0].slice(0, said[0].length - said[1].length)}zqsaidzq`, now);
      if (back) t = { ...back, what: back.what.replace(/zqsaidzq/i, () => said[1]) };
    }
  }
  if (!t) return null;
  if (!/\d ?(?:am|pm)\b/i.test(s)) {
    const h = t.every?.h ?? new Date(t.at).getHours();
    let shift = 0;
    if (/\bmorning\b/i.test(s) && h >= 12) shift = -12;
    else if (/\b(?:afternoon|evening|night|tonight)\b/i.test(s) && h >= 1 && h <= 11) shift = 12;
    if (shift && (t.every ? t.every.h !== undefined : true)) {
      if (t.every) t.every = { ...t.every, h: t.every.h + shift };
      t.at += shift * 3600000;
    }
  }
  const blanks = [];
  if (!/\d/.test(s) && !PART_OF_DAY.test(s)) blanks.push({ kind: 'time' });

  let action = t.what;
  for (let i = 0; i < 8; i++) {
    const next = action.replace(ACTION_LEAD, '');
    if (next === action) break;
    action = next;
  }
  action = dropTail(action, ',. ').trim();
  if (!action) return null;

  let act = null;
  const b = BOT_ACT.exec(action);
  if (b) {
    const said = b[2] ?? b[3];
    act = { do: 'bot.act', moves: b[1] ? [b[1].toLowerCase()] : [] };
    if (said) act.say = cutChars(stripQuotes(typed(said, s)), 80);
    action = action.slice(0, b.index).trim();
  }
  const found = action ? sourceAndTarget(action, s, world) : null;
  const steps = [...(found?.steps ?? []), ...(act ? [act] : [])];
  if (!steps.length) return null;
  const when = t.every ? { every: t.every, at: t.at } : { at: t.at, once: true };
  return { ...when, steps, blanks: [...blanks, ...(found?.blanks ?? [])] };
}

/** Whether the brain should have a look at a line that neither parser took. */
export function brainCandidate(line) {
  const s = cleanLine(line);
  return !REMINDER_WORD.test(s) && REPEAT_PLAIN.test(s) && BRAIN_VERBS.test(s);
}

// ---- the brain path ----

const BRAIN_KINDS = ['quote.pick', 'text.fixed', 'ai.ask', 'note.write', 'note.new', 'list.add', 'bot.act'];
const SAMPLE_STEPS = [
  { do: 'quote.pick' }, { do: 'text.fixed', words: '...' }, { do: 'ai.ask', app: 'claude', words: '...' },
  { do: 'note.write', mode: 'replace' }, { do: 'note.new' }, { do: 'list.add', items: ['...'] },
  { do: 'bot.act', moves: ['wave'], say: '...' },
];

export function brainSchema(world) {
  const noteIds = world.notes.filter((n) => n.name).slice(0, 30).map((n) => n.id);
  const listIds = world.lists.slice(0, 30).map((l) => l.id);
  const obj = (properties) => ({ type: 'object', properties, required: Object.keys(properties), additionalProperties: false });
  const step = obj({
    do: { type: 'string', enum: BRAIN_KINDS },
    note: { type: 'string', enum: ['none', ...noteIds] },
    list: { type: 'string', enum: ['none', ...listIds] },
    mode: { type: 'string', enum: ['replace', 'add'] },
    words: { type: 'string' },
    items: { type: 'array', items: { type: 'string' } },
    app: { type: 'string', enum: ['claude', 'chatgpt', 'gemini'] },
    moves: { type: 'array', items: { type: 'string', enum: [...MOVES] } },
    say: { type: 'string' },
  });
  return obj({
    routine: { type: 'boolean' },
    repeat: { type: 'string', enum: ['daily', 'weekdays', 'weekends', 'days', 'once'] },
    days: { type: 'array', items: { type: 'integer', minimum: 0, maximum: 6 } },
    hour: { type: 'integer', minimum: -1, maximum: 23 },
    minute: { type: 'integer', minimum: 0, maximum: 59 },
    steps: { type: 'array', maxItems: 4, items: step },
  });
}

export function brainMessages(line, world) {
  const pairs = (list, key) => (list.length ? list.map((x) => `${x.id} = ${JSON.stringify(String(x[key]))}`).join(', ') : 'none');
  const system = [
    'You turn what a person said into a routine for their desktop robot, or say it isn\'t one.',
    'A routine is a time and up to 4 steps, done in order, each step\'s result going to the next.',
    'The only steps there are:',
    ...SAMPLE_STEPS.map((s) => `- ${s.do}: ${stepWords(s, {})}`),
    'quote.pick gives a built-in inspiring line. text.fixed gives the person\'s own exact words (in "words"). ai.ask asks an AI app ("app", question in "words"). note.write puts the result on one of their notes ("note", "mode"). note.new puts it on a new note. list.add adds "items" (or the result) to one of their lists ("list"). bot.act makes the robot move ("moves") and say a short line ("say").',
    `Their notes: ${pairs(world.notes.filter((n) => n.name).slice(0, 30), 'name')}.`,
    `Their lists: ${pairs(world.lists.slice(0, 30), 'title')}.`,
    'Use only those ids. If they named a note or list that isn\'t there, or you can\'t tell which, use "none". Never guess one.',
    'hour is 0 to 23, or -1 if they gave no time. days are 0 (Sunday) to 6, for repeat "days".',
    'If it isn\'t a request for something to happen by itself at a time, set routine to false.',
    'Fill every field; use "" or [] for ones a step doesn\'t use.',
  ].join('\n');
  return [{ role: 'system', content: system }, { role: 'user', content: cutChars(straighten(line), 400) }];
}

const textIn = (v, n) => (typeof v === 'string' ? cutChars(v, n) : '');

/** The brain's answer read by the rules (a request like parsePlain's), or null. */
export function readBrainAnswer(a, line, world, now) {
  if (!a || typeof a !== 'object' || a.routine !== true || !Array.isArray(a.steps) || !a.steps.length) return null;
  const low = straighten(cutChars(line, LINE_MAX)).toLowerCase();
  const blanks = [];
  const hourOk = Number.isInteger(a.hour) && a.hour >= 0 && a.hour <= 23;
  const minute = Number.isInteger(a.minute) && a.minute >= 0 && a.minute <= 59 ? a.minute : 0;
  let when;
  if (a.repeat === 'once') {
    const t = timeOf(line, now);
    if (!t) return null;
    when = { at: t.at, once: true };
  } else {
    let days = null;
    if (a.repeat === 'weekdays') days = [1, 2, 3, 4, 5];
    else if (a.repeat === 'weekends') days = [0, 6];
    else if (a.repeat === 'days') {
      days = [...new Set((Array.isArray(a.days) ? a.days : []).filter((d) => Number.isInteger(d) && d >= 0 && d <= 6))].sort((x, y) => x - y);
      if (!days.length) return null;
    }
    if (!hourOk) blanks.push({ kind: 'time' });
    const every = { h: hourOk ? a.hour : 8, m: minute, days };
    when = { every, at: nextTime(every, now) };
  }
  const named = world.notes.filter((n) => n.name);
  const steps = [];
  for (const raw of a.steps.slice(0, 4)) {
    if (!raw || typeof raw !== 'object' || !BRAIN_KINDS.includes(raw.do)) return null;
    const words = textIn(raw.words, 280);
    switch (raw.do) {
      case 'quote.pick': case 'note.new': steps.push({ do: raw.do }); break;
      case 'text.fixed':
        if (!words.trim() || !low.includes(words.trim().toLowerCase())) return null;
        steps.push({ do: 'text.fixed', words: words.trim() });
        break;
      case 'ai.ask':
        if (!words.trim()) return null;
        steps.push({ do: 'ai.ask', app: ['claude', 'chatgpt', 'gemini'].includes(raw.app) ? raw.app : 'claude', words: words.trim(), tools: 'none', post: false });
        break;
      case 'note.write': {
        const mode = raw.mode === 'add' ? 'add' : 'replace';
        const hit = named.find((n) => n.id === raw.note);
        if (hit) steps.push({ do: 'note.write', note: hit.id, mode });
        else {
          steps.push({ do: 'note.write', mode });
          blanks.push({ kind: 'note', name: '', choices: named.slice(0, 3).map((n) => ({ id: n.id, name: n.name })) });
        }
        break;
      }
      case 'list.add': {
        const items = (Array.isArray(raw.items) ? raw.items : []).map((i) => textIn(i, 120).trim())
          .filter((i) => i && low.includes(i.toLowerCase())).slice(0, 10);
        const hit = world.lists.find((l) => l.id === raw.list);
        const step = { do: 'list.add', ...(items.length ? { items } : {}) };
        if (hit) steps.push({ ...step, list: hit.id });
        else {
          steps.push(step);
          blanks.push({ kind: 'list', name: '', choices: world.lists.slice(0, 3).map((l) => ({ id: l.id, name: l.title })) });
        }
        break;
      }
      case 'bot.act': {
        const moves = [...new Set((Array.isArray(raw.moves) ? raw.moves : []).filter((m) => MOVES.includes(m)))].slice(0, 2);
        const say = textIn(raw.say, 80).trim();
        steps.push({ do: 'bot.act', moves, ...(say ? { say } : {}) });
        break;
      }
      default: return null;
    }
  }
  const first = steps[0];
  if (first.do === 'note.write' || first.do === 'note.new' || (first.do === 'list.add' && !first.items)) return null;
  return { ...when, steps, blanks };
}
