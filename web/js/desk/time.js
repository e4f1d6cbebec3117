// Reminder times, pure: reading a line as a reminder request, the next run of a time rule and the
// words for a time. The caller gives "now" and, for the words, the person's locale (undefined: the
// system's); times are local-clock milliseconds, so daylight-saving days follow the local calendar.
//
// Exports:
//   parseReminder(text, now)  → null | {cancel: 'all' | words} | {list: true} | {error} |
//                               {when: true, what} | {at, what} | {at, every, what}
//   nextTime(rule, from)      → the next run strictly after `from`, or null
//   validRule(rule)           → whether a stored time rule can be used
//   whenText(at, now, locale), clockText(time, locale), repeatWords(rule, locale)
// A time rule is {ms} (an interval, 5 minutes to a day) or {h, m, days} (days: weekday numbers,
// 0 = Sunday, or null for every day); routines share them.

export const SECOND = 1000;
export const MINUTE = 60 * SECOND;
export const HOUR = 60 * MINUTE;
export const DAY = 24 * HOUR;
export const MIN_EVERY = 5 * MINUTE;
export const MAX_EVERY = DAY;
export const MIN_SPAN = 5 * SECOND;
export const MAX_SPAN = 31 * DAY;

export const REPEAT_ERROR = 'Repeats can be every 5 minutes up to once a day.';
export const SPAN_ERROR = 'I can do reminders from a few seconds up to a month away.';

const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

const NUMBER_WORDS = {
  a: 1, an: 1, one: 1, two: 2, three: 3, four: 4, five: 5, six: 6, seven: 7, eight: 8, nine: 9, ten: 10,
  eleven: 11, twelve: 12, fifteen: 15, twenty: 20, thirty: 30, 'forty-five': 45, forty: 40, sixty: 60, half: 0.5,
};
const NUM = `(\\d+(?:\\.\\d+)?|${Object.keys(NUMBER_WORDS).join('|')})`;
const EVERY_UNIT = 'seconds?|secs?|minutes?|mins?|hours?|hrs?';
const SPAN_UNIT = `${EVERY_UNIT}|days?|weeks?`;

const PARTS_OF_DAY = {
  morning: [9, 0], noon: [12, 0], lunchtime: [12, 0], afternoon: [14, 0], evening: [18, 0],
  tonight: [20, 0], night: [21, 0], midnight: [0, 0],
};

// Weekday names: the longer spellings first, so "thursday" is thurs + day, not thu + rsday.
const DAY_STEMS = [
  ['wednes', 3], ['satur', 6], ['thurs', 4], ['thur', 4], ['thu', 4], ['tues', 2], ['tue', 2],
  ['sun', 0], ['mon', 1], ['wed', 3], ['fri', 5], ['sat', 6],
];
const DAY_NAME = `(?:${DAY_STEMS.map(([s]) => s).join('|')})(?:day)?s?`;
const DAY_NAME_RE = new RegExp(`\\b(${DAY_STEMS.map(([s]) => s).join('|')})(day)?(s)?\\b`, 'g');
const DAY_PHRASE = new RegExp(`(?:\\b(?:on|every|each) )?\\b${DAY_NAME}\\b(?:(?:,? (?:and|&) |, )\\b${DAY_NAME}\\b)*`, 'g');

const CANCEL_VERB = /\b(?:cancel|delete|remove|clear|stop|forget|drop|turn off)\b/;
const CANCEL_NOUN = /\b(?:remind|reminding|reminder|reminders|timer|timers|alarm|alarms)\b/;
const CANCEL_DROP = /\b(?:cancel|delete|remove|clear|stop|forget|drop|turn off|the|my|a|me|reminder|reminders|reminding|timer|timers|alarm|alarms)\b/g;
const LIST_ASK = /\b(?:what|which|show|list|see|any|check)\b.*\breminders?\b|\bmy reminders $/;
const TIME_AFTER = /\b(?:in|at|every) \d/;
const REMINDER_WORD = /\b(?:remind\w*|reminders?|timers?|alarms?)\b/;

const INTERVAL = new RegExp(`\\bevery (?:${NUM} )?(${EVERY_UNIT})\\b`);
const SPAN = new RegExp(`\\b(?:in|for) (?:(?:a|an) )?(?:${NUM} )?(and a half )?(${SPAN_UNIT})( and a half)?\\b`);
const SPAN_SHORT = /(?:\bin )?\b(half an?|an?) (hour|day|week)\b/;

const CLOCK_AMPM = /(?:(?:\bat|\bby|@) ?)?(?<![\d:.])\b(\d{1,2})(?:[:.](\d{2}))? ?(a\.m\.?|p\.m\.?|am|pm)(?![a-z])/;
const CLOCK_AT = /(?:\bat|\bby|@) ?(?<![\d:.])(\d{1,2})(?:[:.](\d{2}))?(?!\d)(?! ?(?:seconds?|secs?|minutes?|mins?|hours?|hrs?|days?)\b)/;
const CLOCK_ANY = /(?<![\d:.])\b(\d{1,2})[:.](\d{2})\b(?![:.]?\d)/;
const GUESS_HINT = /^ (?:in the )?(afternoon|evening|tonight|at night|morning)\b/;
const PART_OF_DAY = /(?:\b(?:at|in the|this|tomorrow|every|each) )?\b(morning|noon|lunchtime|afternoon|evening|tonight|night|midnight)\b/;

const ASKS_WHEN = /^(?:(?:please|hey|can you|could you) )*(?:remind me\b|set an? \b.*\b(?:reminder|timer|alarm)\b)/;

// What a cleaned `what` loses, in order.
const DROP_PHRASES = [
  /(?:\b(?:on|every|each) )?(?:\bthe )?\b(?:weekdays?|workdays?|work days?|weekends?)\b/g,
  // "every 2 days" repeats daily; its words go with the other day words.
  new RegExp(`\\b(?:every|each) (?:${NUM} )?(?:day|night|morning|evening|afternoon)s?\\b`, 'g'),
  /\bdaily\b/g,
  /\btomorrow(?: (?:morning|noon|lunchtime|afternoon|evening|night))?\b/g,
  /\btoday\b/g,
  /\btonight\b/g,
  /\bthis (?:morning|afternoon|evening)\b/g,
];
const DROP_WORDS = /\b(?:please|can you|could you|would you|hey|set an|set a|set|remind me|reminders?|timers?|alarms?|for me)\b/g;
const LEAD = /^(?:to|that|about|of|for) /;
const TRAIL = / (?:to|that|about|of|for|at|on|in)$/;
const ALONE = /^(?:to|that|about|of|for|at|on|in)$/;

const squeeze = (s) => s.replace(/\s+/g, ' ').trim();
const numberOf = (word) => (word === undefined ? 1 : NUMBER_WORDS[word] ?? Number(word));
const unitMs = (unit) => {
  const c = unit[0];
  return c === 'w' ? 7 * DAY : c === 'd' ? DAY : c === 'h' ? HOUR : c === 's' ? SECOND : MINUTE;
};

/** Each capitalised word as typed, keyed by its lower-case form (also without trailing . , ! ?). */
function typedCapitals(text) {
  const out = new Map();
  for (const word of String(text).split(/\s+/)) {
    if (!/\p{Lu}/u.test(word)) continue;
    const key = word.replace(/[‘’]/g, "'").toLowerCase();
    out.set(key, word);
    const bare = word.replace(/[.,!?]+$/, '');
    if (bare) out.set(key.replace(/[.,!?]+$/, ''), bare);
  }
  return out;
}

/** The what left of the line: time words and request words out, turned to the second person. */
function cleanWhat(s, cut, capitals) {
  let t = ` ${s} `;
  for (const part of cut) if (part) t = t.replace(part, ' ');
  t = t.replace(DAY_PHRASE, ' ');
  for (const re of DROP_PHRASES) t = t.replace(re, ' ');
  t = squeeze(t.replace(DROP_WORDS, ' '));
  t = t.replace(LEAD, '').replace(TRAIL, '');
  if (ALONE.test(t)) t = '';
  t = t.split(' ').map((w) => (w === 'my' ? 'your' : w === 'i' || w === 'me' ? 'you' : w)).join(' ');
  return t.split(' ').map((w) => capitals.get(w) ?? w).join(' ').trim();
}

/** The clock time of a line: {h, m, guess, text} or null. */
function clockOf(s) {
  let hit = CLOCK_AMPM.exec(s);
  let ampm = null;
  if (hit) ampm = hit[3][0];
  else hit = CLOCK_AT.exec(s) ?? CLOCK_ANY.exec(s);
  if (hit) {
    let h = Number(hit[1]);
    const m = hit[2] === undefined ? 0 : Number(hit[2]);
    if (h > 23 || m > 59 || (ampm && (h < 1 || h > 12))) return null;
    if (ampm === 'p' && h < 12) h += 12;
    if (ampm === 'a' && h === 12) h = 0;
    let guess = !ampm && h >= 1 && h <= 12 && !hit[1].startsWith('0');
    let text = hit[0];
    if (guess) {
      const hint = GUESS_HINT.exec(s.slice(hit.index + hit[0].length));
      if (hint) {
        if (hint[1] === 'morning') { if (h === 12) h = 0; } else if (h < 12) h += 12;
        guess = false;
        text += hint[0];
      }
    }
    return { h, m, guess, text };
  }
  const part = PART_OF_DAY.exec(s);
  if (!part) return null;
  const [h, m] = PARTS_OF_DAY[part[1]];
  return { h, m, guess: false, text: part[0] };
}

/** The weekdays a line names: {days: [numbers], plural} */
function namedDays(s) {
  const days = [];
  let plural = false;
  for (const m of s.matchAll(DAY_NAME_RE)) {
    const n = DAY_STEMS.find(([stem]) => stem === m[1])[1];
    if (!days.includes(n)) days.push(n);
    if (m[3]) plural = true;
  }
  return { days: days.sort((a, b) => a - b), plural };
}

const startOfDay = (ms) => { const d = new Date(ms); return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(); };
const localAt = (base, plusDays, h, m) => {
  const d = new Date(base);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + plusDays, h, m, 0, 0).getTime();
};

/**
 * A line read as a reminder request (see the exports above). `what` is already in the second
 * person ("call your mum") and keeps the capitals the person typed.
 */
export function parseReminder(text, now) {
  const raw = String(text ?? '');
  const capitals = typedCapitals(raw);
  let line = raw.toLowerCase().replace(/[‘’]/g, "'").replace(/\s+/g, ' ').trim();
  line = line.replace(/[!?]+$/, '').replace(/\.$/, '').trim();
  const s = ` ${line} `;

  if (CANCEL_VERB.test(s) && CANCEL_NOUN.test(s)) {
    if (/\b(?:all|every|everything)\b/.test(s)) return { cancel: 'all' };
    return { cancel: cleanWhat(s.replace(CANCEL_DROP, ' '), [], capitals) };
  }
  if (LIST_ASK.test(s) && !TIME_AFTER.test(s)) return { list: true };
  if (!REMINDER_WORD.test(s)) return null;

  const every = INTERVAL.exec(s);
  if (every) {
    const ms = numberOf(every[1]) * unitMs(every[2]);
    if (!(ms >= MIN_EVERY && ms <= MAX_EVERY)) return { error: REPEAT_ERROR };
    return { at: now + ms, every: { ms }, what: cleanWhat(s, [every[0]], capitals) };
  }

  const hasEvery = /\bevery\b/.test(s);
  if (!hasEvery) {
    const span = SPAN.exec(s);
    const short = span ? null : SPAN_SHORT.exec(s);
    if (span || short) {
      const amount = span
        ? numberOf(span[1]) + (span[2] || span[4] ? 0.5 : 0)
        : short[1].startsWith('half') ? 0.5 : 1;
      const ms = amount * unitMs(span ? span[3] : short[2]);
      if (!(ms >= MIN_SPAN && ms <= MAX_SPAN)) return { error: SPAN_ERROR };
      return { at: now + ms, what: cleanWhat(s, [(span ?? short)[0]], capitals) };
    }
  }

  const clock = clockOf(s);
  const repeatWord = /\b(?:every|each|daily)\b/.test(s);
  const weekdays = /\b(?:weekdays?|workdays?|work days?)\b/.test(s);
  const weekends = /\bweekends?\b/.test(s);
  const named = namedDays(s);
  const tomorrow = /\btomorrow\b/.test(s);

  if (!clock && !repeatWord && !named.days.length && !tomorrow && !weekdays && !weekends) {
    return ASKS_WHEN.test(line) ? { when: true, what: cleanWhat(s, [], capitals) } : null;
  }
  const what = cleanWhat(s, [clock?.text], capitals);

  if (repeatWord || weekdays || weekends || named.plural) {
    const days = weekdays ? [1, 2, 3, 4, 5] : weekends ? [0, 6] : named.days.length ? named.days : null;
    let h = clock ? clock.h : 9;
    if (clock?.guess && h < 7) h += 12;
    const rule = { h, m: clock ? clock.m : 0, days };
    const at = nextTime(rule, now);
    return at === null ? null : { at, every: rule, what };
  }

  const start = tomorrow ? startOfDay(localAt(now, 1, 12, 0)) - 1 : now;
  let hours = [clock ? clock.h : 9];
  if (clock?.guess) hours = clock.h < 7 ? [clock.h + 12] : clock.h === 12 ? [12] : [clock.h, clock.h + 12];
  for (let i = 0; i <= 7; i++) {
    for (const h of hours) {
      const at = localAt(start, i, h, clock ? clock.m : 0);
      if (named.days.length && !named.days.includes(new Date(at).getDay())) continue;
      if (at > start) return { at, what };
    }
  }
  return null;
}

/** Whether a stored time rule can run: an interval of 5 minutes to a day, or a clock rule. */
export function validRule(rule) {
  if (!rule || typeof rule !== 'object' || Array.isArray(rule)) return false;
  if (rule.ms !== undefined) return typeof rule.ms === 'number' && rule.ms >= MIN_EVERY && rule.ms <= MAX_EVERY;
  const int = (v, lo, hi) => Number.isInteger(v) && v >= lo && v <= hi;
  if (!int(rule.h, 0, 23) || !int(rule.m, 0, 59)) return false;
  return rule.days === null || (Array.isArray(rule.days) && rule.days.length > 0 && rule.days.every((d) => int(d, 0, 6)));
}

/**
 * The next run of a rule strictly after `from`: from + ms, or the first h:m on from's day or the
 * 7 days after it that falls on one of `days`. A local time the clock skips (spring forward) runs
 * at the time the clock shows then; one it shows twice (fall back) runs at the first.
 */
export function nextTime(rule, from) {
  if (!rule || !Number.isFinite(from)) return null;
  if (rule.ms !== undefined) return Number.isFinite(rule.ms) ? from + rule.ms : null;
  const days = Array.isArray(rule.days) ? rule.days : null;
  for (let i = 0; i <= 7; i++) {
    const at = localAt(from, i, rule.h, rule.m);
    if (at > from && (!days || days.includes(new Date(at).getDay()))) return at;
  }
  return null;
}

/** The local time as "3:05 pm" in the locale (lower case, plain spaces). */
export function clockText(time, locale) {
  const d = time instanceof Date ? time : new Date(time);
  return d.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' }).toLowerCase().replace(/\s/g, ' ');
}

/** Words for a coming time: "in 5 minutes", "today at 3:00 pm", "Friday at 9:00 am", "Mon, Jan 12 at …". */
export function whenText(at, now, locale) {
  const ahead = at - now;
  if (ahead < MINUTE) return 'in under a minute';
  if (ahead < HOUR) {
    const n = Math.max(1, Math.round(ahead / MINUTE));
    return `in ${n} ${n === 1 ? 'minute' : 'minutes'}`;
  }
  const days = Math.round((startOfDay(at) - startOfDay(now)) / DAY);
  const d = new Date(at);
  const day = days === 0 ? 'today' : days === 1 ? 'tomorrow' : days < 7 ? WEEKDAYS[d.getDay()]
    : d.toLocaleDateString(locale, { weekday: 'short', month: 'short', day: 'numeric' });
  return `${day} at ${clockText(d, locale)}`;
}

/** Words for a rule: "every 2 hours", "every day at 9:00 am", "weekdays at …", "Mondays, Fridays at …". */
export function repeatWords(rule, locale) {
  if (rule?.ms !== undefined) {
    if (rule.ms % HOUR === 0) return rule.ms === HOUR ? 'every hour' : `every ${rule.ms / HOUR} hours`;
    return `every ${Math.round(rule.ms / MINUTE)} minutes`;
  }
  const t = clockText(new Date(2001, 0, 1, rule.h, rule.m), locale);
  const days = [...new Set(Array.isArray(rule.days) ? rule.days : [])].sort((a, b) => a - b);
  const is = (list) => days.length === list.length && list.every((d, i) => days[i] === d);
  if (!days.length || days.length === 7) return `every day at ${t}`;
  if (is([1, 2, 3, 4, 5])) return `weekdays at ${t}`;
  if (is([0, 6])) return `weekends at ${t}`;
  return `${days.map((d) => `${WEEKDAYS[d]}s`).join(', ')} at ${t}`;
}
