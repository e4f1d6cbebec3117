// What the memory may keep and what one line of the person tells, without a brain. Pure: the
// clock comes in as `now` (epoch ms) and dates are local calendar dates "YYYY-MM-DD".
//
// Never kept: anything that looks like contact, login, identity or address data. Health, fitness
// and faith only with the person's consent (the caller passes `health`). Painful things are
// marked so the bot does not bring them up lightly.

// A whole word or phrase: no letter or digit right before or after.
const W = (alts, flags = 'i') => new RegExp(`(?<![A-Za-z0-9])(?:${alts})(?![A-Za-z0-9])`, flags);
const STAR = '[A-Za-z0-9\\u00C0-\\u024F]*';

export const PEOPLE = 'mom|mum|dad|mother|father|parents?|brothers?|sisters?|siblings?|sons?|daughters?|kids?|children|partner|wife|husband|girlfriend|boyfriend|fianc' + STAR
  + '|boss|manager|coworkers?|colleagues?|friends?|roommates?|grandma|grandpa|grandmother|grandfather|grandparents?|aunt|uncle|cousins?|niece|nephew|dog|cat|puppy|kitten';
const PEOPLE_RE = W(PEOPLE);
const PEOPLE_EXACT = new RegExp(`^(?:${PEOPLE})$`, 'i');
const NEVER_NAME = new RegExp('^(?:is|was|the|a|an|and|but|so|who|that|this|very|really|just|always|never|too|also|sick|great|nice|mean|here|there|home|away|back|busy|ok|okay|fine|late|coming|going|said|says|loves?|likes?|hates?|lives?|works?)$', 'i');
const EVENTS = "job interview|interview|exam|final|test|presentation|dentist appointment|doctor'?s appointment|appointment|meeting|flight|trip|first day|date|recital|audition|game|match|race|concert|party|wedding|deadline|move|surgery|review|pitch";

const HEALTH_RE = W([
  'sick', 'ill', 'illness', 'health', 'healthy', 'doctors?', 'dentist', 'nurse', 'hospital', 'clinic', `medic${STAR}`, 'meds',
  `diagnos${STAR}`, `therap${STAR}`, 'counsel+ing', `depress${STAR}`, `anxi${STAR}`, 'panic attacks?', 'adhd', `autis${STAR}`,
  'disorders?', 'pills?', 'symptoms?', 'surgery', `injur${STAR}`, 'cancer', `diabet${STAR}`, 'asthma', `allerg${STAR}`,
  `pregnan${STAR}`, 'migraines?', 'blood pressure', 'mental health', 'sober', 'sobriety', 'rehab', 'weight', `weightlift${STAR}`,
  `diet${STAR}`, `calori${STAR}`, 'workouts?', 'gym', 'fitness', `exercis${STAR}`, 'marathon', '\\d+k run', 'steps a day', 'insomnia',
].join('|'));
const FAITH_RE = W([
  'church', 'mosque', 'temple', 'synagogue', 'gurdwara', `religio${STAR}`, `pray${STAR}`, 'god', 'gods', 'bible', 'quran', 'koran',
  'torah', 'jesus', 'christ', 'allah', 'faith', `spiritual${STAR}`, `buddh${STAR}`, `hindu${STAR}`, 'muslim', 'christian', 'jewish',
  `sikh${STAR}`, `atheis${STAR}`, 'ramadan', 'sabbath', `worship${STAR}`,
].join('|'));
const PAINFUL_RE = W([
  'died', 'dies', 'death', 'dead', 'passed away', 'funeral', `grie${STAR}`, `mourn${STAR}`, `miscarr${STAR}`, 'broke up', 'breakup',
  'break up', `divorc${STAR}`, 'split up', 'laid off',
  'lost (?:their|my|his|her) (?:job|mom|mum|dad|mother|father|wife|husband|partner|dog|cat|baby|friend)',
  'fired', 'cancer', 'terminal', 'hospital', 'sick', 'illness', 'accident', `abus${STAR}`, `assault${STAR}`, `suicid${STAR}`,
  'self[- ]?harm',
].join('|'));

const NEVER_KEEP = [
  /@/, /(?<![A-Za-z0-9])https?:/i, /www\./i,
  /\d[\d\s()[\].-]{6,}\d/,
  /pass(?:word|code|phrase)/i, W('pin|login|log in|username|cvv'), /security (?:code|question)/i,
  W("social security|ssn|passport|driver'?s licen[cs]e|national insurance|tax id|id number|bank account|account number|routing number|iban|sort code|credit card|debit card|card number"),
  W('home address|their address|zip ?code|post ?code|lives? at|lives? on'),
  W('\\d+\\s+[A-Za-z]+\\s+(?:street|st|road|rd|avenue|ave|lane|ln|drive|dr|boulevard|blvd|court|ct)'),
];

/** Whether the text passes the never-keep patterns. */
export const keepable = (text) => !NEVER_KEEP.some((re) => re.test(String(text ?? '')));

/** "health", "faith" or "". */
export function topicOf(text) {
  const s = String(text ?? '');
  if (HEALTH_RE.test(s)) return 'health';
  if (FAITH_RE.test(s)) return 'faith';
  return '';
}

export const isPainful = (text) => PAINFUL_RE.test(String(text ?? ''));

/** An item is painful when tagged so or when its text is. */
export function painful(item) {
  if (!item) return false;
  const tags = String(item.tags ?? '').split(',').map((t) => t.trim().toLowerCase());
  return tags.includes('painful') || isPainful(item.text);
}

/** The allowed-text rule: never-keep patterns, and a topic only while health notes are allowed. */
export function allowed(text, health, sens = '') {
  if (!keepable(text)) return false;
  const topic = sens || topicOf(text);
  return !topic || !!health;
}

export const hasPeopleWord = (text) => PEOPLE_RE.test(String(text ?? ''));
export const isPeopleWord = (word) => PEOPLE_EXACT.test(String(word ?? ''));

// ---- word sets ----

const STOP = new Set(('the and you your are was were for with that this have has had what when where who how why can could would should will just like about from they them their there here then than but not too very really some any all get got its into out over our ours his her him she he i me my mine a an to of in on at it is be do did does so if or as by up no yes ok okay hey hi hello please thanks thank love loves').split(' '));

export function stem(word) {
  let w = word;
  if (w.endsWith("'s")) w = w.slice(0, -2);
  else if (w.endsWith("'")) w = w.slice(0, -1);
  if (w.endsWith('ies') && w.length > 5) return `${w.slice(0, -3)}y`;
  for (const end of ['ing', 'ed', 'es', 's']) {
    if (w.endsWith(end) && !w.endsWith('ss') && w.length - end.length >= 4) return w.slice(0, -end.length);
  }
  return w;
}

export function wordSet(text) {
  const out = new Set();
  for (const tok of String(text ?? '').toLowerCase().match(/[a-z0-9']+/g) ?? []) {
    if (tok.length < 3 || STOP.has(tok)) continue;
    out.add(stem(tok));
  }
  return out;
}

/** How many words of A the set B holds, or meets by a shared beginning of 5 or more letters. */
export function matches(a, b) {
  let n = 0;
  for (const w of a) {
    if (b.has(w)) { n++; continue; }
    if (w.length < 5) continue;
    for (const x of b) {
      if (x.length >= 5 && (x.startsWith(w) || w.startsWith(x))) { n++; break; }
    }
  }
  return n;
}

export function sameThing(a, b) {
  const A = wordSet(a);
  const B = wordSet(b);
  if (!A.size || !B.size) return false;
  let both = 0;
  for (const w of A) if (B.has(w)) both++;
  return both / (A.size + B.size - both) >= 0.75;
}

const WEIGHTY = W('job|work|career|studying|degree|learning|goal|training|moving|wedding|baby|birthday|anniversary|project|business');

export function importanceOf(text, kind) {
  const s = String(text ?? '');
  if (/^their name is/i.test(s)) return 5;
  let n = kind === 'event' ? 3 : 2;
  if (PEOPLE_RE.test(s)) n++;
  if (WEIGHTY.test(s)) n++;
  return Math.min(5, n);
}

// ---- dates ----

const pad = (n) => String(n).padStart(2, '0');
const fmt = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
/** The local date of epoch ms. */
export const localDay = (ms) => fmt(new Date(ms));
/** A local date n days after the given one. */
export function addDays(day, n) {
  const [y, m, d] = String(day).split('-').map(Number);
  return fmt(new Date(y, m - 1, d + n, 12));
}
/** Epoch ms of noon of a local date (NaN for anything else). */
export function dayNoon(day) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(day ?? ''));
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12).getTime() : NaN;
}

export const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
export const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

/** "Mar 5": a time's month and day. */
export const shortDate = (ms) => { const d = new Date(ms); return `${MONTHS[d.getMonth()].slice(0, 3)} ${d.getDate()}`; };
/** The date an event note is about, from its key ("event:2026-03-05:…"), or null. */
export const eventDay = (it) => /^event:(\d{4}-\d{2}-\d{2}):/.exec(String(it?.key ?? ''))?.[1] ?? null;

const MONTH = 'jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:tember|t)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?';
const WEEKDAY = '(?:sun|mon|tues?|wed(?:nes)?|thu(?:rs?)?|fri|sat(?:ur)?)(?:day)?';
const NTH = '\\d{1,2}(?:st|nd|rd|th)?';
const COUNT = '\\d{1,2}|a|one|two|three';
const DAY_WORDS = ['sun', 'mon', 'tue', 'wed', 'thu', 'fri', 'sat'];
const COUNTS = { a: 1, one: 1, two: 2, three: 3 };

/** Date phrase of a line (used inside the patterns below). */
const DATE_PHRASE = `(?:today|tonight|tomorrow|(?:(?:on|this|next) )?${WEEKDAY}|(?:on )?(?:${MONTH})\\.? ${NTH}|(?:on )?(?:the )?${NTH} (?:of )?(?:${MONTH})\\.?|in (?:${COUNT}) (?:days?|weeks?))(?![A-Za-z0-9])`;

function validDate(y, m, d) {
  const t = new Date(y, m, d, 12);
  return t.getMonth() === m && t.getDate() === d ? t : null;
}

export function dayFromWords(words, now) {
  const s = String(words ?? '').toLowerCase().trim().replace(/\s+/g, ' ').replace(/^(?:on|this) /, '');
  const t = new Date(now);
  const today = new Date(t.getFullYear(), t.getMonth(), t.getDate(), 12);
  const plus = (n) => fmt(new Date(today.getFullYear(), today.getMonth(), today.getDate() + n, 12));
  if (s === 'today' || s === 'tonight') return plus(0);
  if (s === 'tomorrow') return plus(1);
  let m = new RegExp(`^(?:next )?(${WEEKDAY})$`).exec(s);
  if (m) {
    const want = DAY_WORDS.indexOf(m[1].slice(0, 3));
    const ahead = ((want - today.getDay() + 7) % 7) || 7;
    return plus(ahead);
  }
  m = new RegExp(`^in (${COUNT}) (days?|weeks?)$`).exec(s);
  if (m) {
    const n = COUNTS[m[1]] ?? Number(m[1]);
    return plus(m[2].startsWith('week') ? 7 * n : n);
  }
  let mon = null;
  let day = null;
  m = new RegExp(`^(${MONTH})\\.? (\\d{1,2})(?:st|nd|rd|th)?$`).exec(s);
  if (m) { mon = m[1]; day = Number(m[2]); }
  m = m ? null : new RegExp(`^(?:the )?(\\d{1,2})(?:st|nd|rd|th)? (?:of )?(${MONTH})\\.?$`).exec(s);
  if (m) { mon = m[2]; day = Number(m[1]); }
  if (mon === null) return null;
  const mi = MONTHS.findIndex((n) => n.toLowerCase().startsWith(mon.slice(0, 3)));
  let d = validDate(today.getFullYear(), mi, day);
  if (!d) return null;
  if (d < today) d = validDate(today.getFullYear() + 1, mi, day);
  return d ? fmt(d) : null;
}

/** "Friday, Mar 7" style, or today / tomorrow. */
function whenWords(day, now) {
  if (day === localDay(now)) return 'today';
  if (day === addDays(localDay(now), 1)) return 'tomorrow';
  const d = new Date(dayNoon(day));
  return `${WEEKDAYS[d.getDay()]}, ${MONTHS[d.getMonth()].slice(0, 3)} ${d.getDate()}`;
}

const cap = (s) => s.charAt(0).toUpperCase() + s.slice(1);
const eventKey = (day, text) => `event:${day}:${text.toLowerCase().slice(0, 40)}`;
const OBJECT = "([A-Za-z][A-Za-z' -]{2,30}?)(?=[.!,]|$| and | but )";
const NOT_AN_OBJECT = /^(?:you|it|that|this|them|him|her|when|how|to|the way|your)(?![A-Za-z0-9])/i;

const BIRTHDAY_RE = new RegExp(`(?<![A-Za-z0-9])(?:my ([A-Za-z]+)['’]s|([A-Za-z]+)['’]s|(my)) (birthday|anniversary)(?: is)?(?: on)? (${DATE_PHRASE})`, 'gi');
const EVENT_RE = new RegExp(`(?<![A-Za-z0-9])(?:i have|i've got|i got|i'm having|we have|my|our|a|an|big) (?:(?:big|job|final|first) )?(${EVENTS})(?![A-Za-z0-9])[^.!?]{0,30}?(?<![A-Za-z0-9])(${DATE_PHRASE})`, 'i');
const EVENT_RE2 = new RegExp(`(?<![A-Za-z0-9])(${EVENTS})(?![A-Za-z0-9])[^.!?]{0,20}?(?<![A-Za-z0-9])(?:is |are )?(${DATE_PHRASE})`, 'i');
const PERSON_RE = /(?<![A-Za-z0-9])[Mm]y ([A-Za-z]+)(?:['’]s name is|,? (?:named|called)| is called| is named| is| was|,)?\s+([A-Z][a-z]{1,15})(?![A-Za-z0-9])/g;
const PERSON_MORE = /^\s+(loves|likes|lives in|works at|works as|is learning|plays|just started)\s+([^.!?,]{2,40})/i;
const LIKE_RE = new RegExp(`(?<![A-Za-z0-9])i (?:really )?(love|like|enjoy|adore) ${OBJECT}`, 'i');
const LEARN_RE = new RegExp(`(?<![A-Za-z0-9])i(?:'m| am) (learning|studying|training for|saving for|working on) ${OBJECT}`, 'i');
const WORK_RE = /(?<![A-Za-z0-9])i work (as an?|at|in) ([A-Za-z'&-][A-Za-z'& -]{1,30}?)(?=[.!,]|$| and | but )/i;

/** The notes one line of the person gives without a brain: [{kind, key, text, when?, heard}]. */
export function extractNotes(line, now) {
  const s = String(line ?? '').replace(/\s+/g, ' ').trim();
  if (!s || s.length > 240 || /\?\s*$/.test(s)) return [];
  const out = [];

  for (const m of s.matchAll(BIRTHDAY_RE)) {
    const day = dayFromWords(m[5], now);
    if (!day) continue;
    const word = m[1] ?? m[2];
    let owner;
    if (word && isPeopleWord(word)) owner = `Their ${word.toLowerCase()}'s`;
    else if (word && !NEVER_NAME.test(word)) owner = `${cap(word)}'s`;
    else if (!word && m[3]) owner = 'Their';
    else continue;
    const what = m[4].toLowerCase();
    const text = `${owner} ${what}`;
    const d = new Date(dayNoon(day));
    const heard = `${owner.replace(/^Their/, 'Your')} ${what}, ${MONTHS[d.getMonth()]} ${d.getDate()}. I'll remember.`;
    out.push({ kind: 'event', key: eventKey(day, text), text, when: day, heard });
  }

  const ev = EVENT_RE.exec(s) ?? EVENT_RE2.exec(s);
  if (ev && !/birthday|anniversary/i.test(ev[0])) {
    const day = dayFromWords(ev[2], now);
    if (day) {
      const what = /job interview/i.test(ev[0]) ? 'job interview' : ev[1].toLowerCase();
      const text = `Their ${what}`;
      out.push({ kind: 'event', key: eventKey(day, text), text, when: day, heard: `Your ${what}, ${whenWords(day, now)}. I'll remember.` });
    }
  }

  for (const m of s.matchAll(PERSON_RE)) {
    const role = m[1].toLowerCase();
    const name = m[2];
    if (!isPeopleWord(role) || NEVER_NAME.test(name)) continue;
    const more = PERSON_MORE.exec(s.slice(m.index + m[0].length));
    const text = more
      ? `Their ${role} ${name} ${more[1].toLowerCase()} ${more[2].trim()}`
      : `Their ${role} is ${name}`;
    out.push({ kind: 'fact', key: `person:${role}:${name.toLowerCase()}`, text, heard: `${name}, your ${role}. Got it.` });
  }

  const like = LIKE_RE.exec(s);
  if (like && !NOT_AN_OBJECT.test(like[2])) {
    const verb = like[1].toLowerCase();
    const obj = like[2].trim();
    out.push({ kind: 'fact', key: `likes:${obj.toLowerCase().slice(0, 30)}`, text: `They ${verb} ${obj}`, heard: `You ${verb} ${obj}. Noted.` });
  }

  const learn = LEARN_RE.exec(s);
  if (learn && !NOT_AN_OBJECT.test(learn[2])) {
    const obj = learn[2].trim();
    const text = `${cap(learn[1].toLowerCase())} ${obj}`;
    out.push({ kind: 'fact', key: `working:${obj.toLowerCase().slice(0, 30)}`, text, heard: `${text}. I'll cheer you on.` });
  }

  const work = WORK_RE.exec(s);
  if (work) {
    out.push({ kind: 'fact', key: 'work', text: `They work ${work[1].toLowerCase()} ${work[2].trim()}`, heard: "Got it. I'll remember where you work." });
  }

  const seen = new Set();
  return out.filter((n) => !seen.has(n.key) && seen.add(n.key));
}
