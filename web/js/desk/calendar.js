// The person's calendar, read-only: the phone reads it and sends a copy to this computer as an
// own-device value. Here it gives a heads-up 10 minutes before a timed event, answers "what's on
// tomorrow?", adds the day to the morning greeting and the brain's context, and shows the calendar
// card (month, chosen day, settings) and the day peek. Only which calendars count, the heads-ups
// and disconnecting can change here.
//
// The pure part (cleaning what other devices send, the visible events, the answers and lines) is
// exported for node. createCalendar(ctx) sets ctx.calendar = {linked(), cals(), firstDay(),
// visibleEvents(), open(day), render(card, {back}), peekDay(day, rect), closePeek(), answer(line),
// morning(), context(line), upcoming(n), busyDays(year, month), day(start), take(rec, prefs),
// wanted(msg), catchUp(), disconnect(), setPrefs(fields), tick(), exportData(), mergeData(data),
// onChange(fn)}; it takes the own-device kinds "cal" and "calWant", provides the "calendar" card,
// menu slot and feature word, and checks for heads-ups every 30 s. It looks up, when called:
// devices, friends (self, e2e, away), say, pet, cards, menus, days, provideFeature, size.
import { cutChars, finite, parseJson, plain, textMakers } from '../page/helpers.js';
import { clockText } from './time.js';
import {
  AHEAD, DAY_MS, NO_COLOR, SURE_MS, addDays, capital, dayName, daysBetween, longMonth, shortDate,
  shortMonth, shortWeekday, spanOf, startOfDay,
} from './days.js';

export const HEADS_MS = 30000;
export const HEADS_AHEAD_MS = 600000;
export const SAID_KEPT = 101;
const HEX = /^#[0-9a-fA-F]{6}$/;
const WEEKDAYS = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'];
const WEEKDAY_NAMES = WEEKDAYS.map(capital);

export const CAL_TEXTS = {
  linkHere: "Link your calendar on your phone: open my menu, then Settings, then Calendar. I'll know it here too.",
  linked: "It's linked. To pick which calendars count, open my menu, then Settings, then Calendar.",
  noNext: 'Nothing coming up in the next two weeks.',
  weekFree: 'Nothing on your calendar this week. Wide open.',
  weekendFree: 'Nothing on for the weekend.',
  let: "Done. I've let go of your calendar on every device.",
  cardLink: 'Link your calendar on your phone (my menu, Settings, Calendar) and it shows here too.',
  settingsLink: "Link it on your phone: open my menu there, then Settings, then Calendar. I'll know it here too, and keep up when it changes.",
  sure: 'Sure? Tap again to disconnect',
};

/** The write line, with see = "see it" or "see it once it's linked". */
export const writeLine = (linked) => `I can only read your calendar, not add to it. Put it in your calendar app and I'll ${linked ? 'see it' : "see it once it's linked"}. Or say "remind me tomorrow at 9 to..." and I'll remind you.`;

// ---- cleaning ----

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v, n) => (typeof v === 'string' ? cutChars(plain(v), n) : '');
export const colorOf = (v) => (typeof v === 'string' && HEX.test(v) ? v : NO_COLOR);

/** Calendar data from another device, cut to its limits; null when it lacks the two lists. */
export function cleanData(d) {
  if (!isObj(d) || !Array.isArray(d.cals) || !Array.isArray(d.events)) return null;
  const read = finite(d.read, 0);
  const cals = d.cals.filter(isObj).slice(0, 60).map((c) => ({
    id: text(c.id, 40), name: text(c.name, 80), account: text(c.account, 120), color: colorOf(c.color), own: c.own === true,
  }));
  const events = d.events.filter((e) => isObj(e) && finite(e.start) !== null && finite(e.end) !== null).slice(0, 400).map((e) => ({
    id: text(e.id, 60), cal: text(e.cal, 40), title: text(e.title, 120), start: e.start, end: e.end,
    allDay: e.allDay === true, where: text(e.where, 120),
  }));
  return { read, from: finite(d.from, read - DAY_MS), cals, events };
}

/** A calendar record from the store or another device. */
export function cleanRec(r) {
  if (!isObj(r)) return { at: 0, linked: false, data: null };
  const linked = r.linked === true;
  return { at: Math.max(0, finite(r.at, 0)), linked, data: linked ? cleanData(r.data) : null };
}

/** Calendar preferences from the store or another device. */
export function cleanPrefs(p) {
  if (!isObj(p)) return { at: 0, off: null, heads: true };
  const off = Array.isArray(p.off) ? [...new Set(p.off.filter((x) => typeof x === 'string').map((x) => text(x, 40)))] : null;
  return { at: Math.max(0, finite(p.at, 0)), off, heads: p.heads !== false };
}

/** The ids that do not count: the list chosen, or every calendar not marked own. */
export const offList = (rec, prefs) => prefs.off ?? (rec.data?.cals ?? []).filter((c) => !c.own).map((c) => c.id);

/** The events that count, in the phone's order, each with its calendar's colour. */
export function visible(rec, prefs) {
  if (!rec.linked || !rec.data) return [];
  const colors = new Map(rec.data.cals.map((c) => [c.id, c.color]));
  const on = prefs.off ? null : new Set(rec.data.cals.filter((c) => c.own).map((c) => c.id));
  const off = new Set(prefs.off ?? []);
  return rec.data.events
    .filter((e) => (on ? on.has(e.cal) : !off.has(e.cal)))
    .map((e) => ({ ...e, color: colors.get(e.cal) ?? NO_COLOR }));
}

// ---- words ----

/** "today", "tomorrow" or the long weekday name. */
export function dayWord(t, now) {
  const d = daysBetween(now, t);
  if (d === 0) return 'today';
  if (d === 1) return 'tomorrow';
  return WEEKDAY_NAMES[new Date(t).getDay()];
}

/** "all day" or "at 3:00 pm". */
export const whenOf = (ev) => (ev.allDay ? 'all day' : `at ${clockText(spanOf(ev).start)}`);

/** "a", "a and b", "a, b and c". */
export function joinAnd(list) {
  if (list.length < 2) return list.join('');
  return `${list.slice(0, -1).join(', ')} and ${list[list.length - 1]}`;
}

const overlaps = (ev, a, b) => {
  const s = spanOf(ev);
  return s.start < b && s.end > a;
};

// ---- reading a line ----

const norm = (line) => String(line ?? '').toLowerCase().replace(/[’‘]/g, "'");
const CONNECT = /\b(?:connect|link|add|hook up|sync)(?: up)?(?: (?:my|your|the|a))?(?: (?:google|outlook|phone's|phones|phone|work))? calendars?\b|\bcalendar (?:link|sync)\b/;
const WRITE = /\b(?:add|put|schedule|book|create|make)\b.*\b(?:to|on|in|into)(?: (?:my|the))? calendar\b/;
const NEXT = /\bnext (?:meeting|event|appointment|thing)\b|\bwhat's next\b|\bwhen's my next\b/;
const QUESTION = /(?:^|\W)(?:what's|what is|whats|what do i have|anything|do i have|am i free|am i busy|my (?:schedule|agenda|calendar|day|week)|plans?)\b/;
const TIME_WORD = new RegExp(`\\b(?:planned|happening|scheduled|coming up|today|tonight|tomorrow|this week|week|weekend|schedule|agenda|calendar|free|busy|${WEEKDAYS.join('|')})\\b`);
// "on" only as in "what's on?" or "anything on this week": "what's on your mind?" is not a day.
const ON_TIME = /\bon(?:\s+(?:for|this|next|at|in)\b|\s*[?.!]*$)/;
const NOT_OURS = /remind|\b(?:weather|forecast|rain|raining|rainy|snow|snowing|snowy|temperature|degrees|sunny|cloudy|windy|humid|cold|hot|warm)\b/;
const WEEKDAY_IN = new RegExp(`\\b(${WEEKDAYS.join('|')})s?\\b`);

/** What a line asks: connect, write, next, week, weekend, tomorrow, today, {weekday}, or null. */
export function kindOf(line) {
  const s = norm(line);
  if (CONNECT.test(s)) return 'connect';
  if (WRITE.test(s)) return 'write';
  if (NEXT.test(s)) return 'next';
  if (!QUESTION.test(s) || !(TIME_WORD.test(s) || ON_TIME.test(s)) || NOT_OURS.test(s)) return null;
  if (/\bweek\b/.test(s) && !/\bweekends?\b/.test(s)) return 'week';
  if (/\bweekends?\b/.test(s)) return 'weekend';
  if (/\btomorrow\b/.test(s)) return 'tomorrow';
  const m = WEEKDAY_IN.exec(s);
  if (m) return { weekday: WEEKDAYS.indexOf(m[1]) };
  return 'today';
}

/**
 * The answer to a line as {text, secs}, or null when the line is not about the calendar.
 * state: {linked, events (visible, in the phone's order)}.
 */
export function answerFor(line, { linked, events }, now) {
  const kind = kindOf(line);
  if (!kind) return null;
  if (kind === 'write') return { text: writeLine(linked), secs: 7 };
  if (kind === 'connect' && linked) return { text: CAL_TEXTS.linked, secs: 5 };
  if (!linked || kind === 'connect') return { text: CAL_TEXTS.linkHere, secs: 6 };
  if (kind === 'next') {
    const ev = events.find((e) => !e.allDay && e.start > now);
    if (!ev) return { text: CAL_TEXTS.noNext, secs: 5 };
    return { text: `Next up: ${ev.title || 'something'}, ${dayWord(ev.start, now)} at ${clockText(ev.start)}.`, secs: 5 };
  }
  const today = startOfDay(now);
  if (kind === 'week' || kind === 'weekend') {
    const sat = addDays(today, (6 - new Date(now).getDay() + 7) % 7);
    const [a, b] = kind === 'week' ? [now, addDays(today, 7)] : [sat, addDays(sat, 2)];
    const list = events.filter((e) => overlaps(e, a, b));
    if (!list.length) return { text: kind === 'week' ? CAL_TEXTS.weekFree : CAL_TEXTS.weekendFree, secs: 4 };
    const at = (e) => Math.max(spanOf(e).start, a);
    const days = [...new Set(list.map((e) => dayWord(at(e), now)))].slice(0, 4);
    const first = list[0];
    const n = list.length;
    return {
      text: `${n} ${n === 1 ? 'thing' : 'things'} ${kind === 'week' ? 'this week' : 'this weekend'}, ${joinAnd(days)}. First up: ${first.title || 'something'}, ${dayWord(at(first), now)} ${whenOf(first)}.`,
      secs: 7,
    };
  }
  const offset = kind === 'today' ? 0 : kind === 'tomorrow' ? 1 : (kind.weekday - new Date(now).getDay() + 7) % 7;
  const start = addDays(today, offset);
  const list = events.filter((e) => overlaps(e, start, addDays(start, 1)) && (offset > 0 || spanOf(e).end > now));
  const word = dayWord(start, now);
  if (!list.length) return { text: `Nothing on your calendar ${word}. Wide open.`, secs: 4 };
  const shown = list.slice(0, 4).map((e) => `${e.title || 'something'} ${whenOf(e)}`);
  const more = list.length > 4 ? `, and ${list.length - 4} more` : '';
  return { text: `${capital(word)}: ${joinAnd(shown)}${more}.`, secs: 4 + 1.5 * shown.length };
}

const COUNT_WORDS = ['', 'One thing', 'Two things', 'Three things', 'Four things', 'Five things'];

/** What the morning greeting adds, or "". */
export function morningLine(events, now) {
  const end = addDays(now, 1);
  const list = events.filter((e) => overlaps(e, startOfDay(now), end) && spanOf(e).end > now);
  if (!list.length) return '';
  const first = list.find((e) => !e.allDay) ?? list[0];
  const n = list.length;
  return ` ${COUNT_WORDS[n] ?? `${n} things`} today. First up, ${first.title || 'something'} ${whenOf(first)}.`;
}

const CONTEXT_WORDS = new RegExp(`\\b(?:today|tonight|tomorrow|week|weekend|schedule|calendar|meeting|appointment|free|busy|plans?|${WEEKDAYS.join('|')})\\b`);

/** The brain's context line for a line, or "". */
export function contextLine(line, events, now) {
  if (!CONTEXT_WORDS.test(norm(line))) return '';
  const until = addDays(now, 3);
  const list = events.filter((e) => spanOf(e).end > now && spanOf(e).start < until).slice(0, 12);
  if (!list.length) return ' Their calendar is clear for the next couple of days.';
  const day = startOfDay(now);
  return ` Their calendar: ${list.map((e) => `${e.title || 'busy'} ${dayWord(Math.max(spanOf(e).start, day), now)} ${whenOf(e)}`).join('; ')}.`;
}

/** The heads-up due now ({ev, line}) or null. */
export function headsUp(events, said, now) {
  const ev = events.find((e) => !e.allDay && e.start > now && e.start - now <= HEADS_AHEAD_MS && !said.includes(e.id));
  if (!ev) return null;
  const n = Math.max(1, Math.round((ev.start - now) / 60000));
  const where = ev.where ? `, at ${ev.where}` : '';
  return { ev, line: `${ev.title || 'Something on your calendar'} in ${n} ${n === 1 ? 'minute' : 'minutes'}${where}.` };
}

/** "just now", "12 min ago", "3 h ago". */
export function ageText(read, now) {
  const m = Math.floor((now - read) / 60000);
  if (m < 1) return 'just now';
  if (m < 60) return `${m} min ago`;
  return `${Math.floor(m / 60)} h ago`;
}

/** The locale's first weekday (0 Sunday .. 6 Saturday); Sunday when it does not tell. */
export function firstWeekday(lang) {
  try {
    const loc = new Intl.Locale(lang || 'en-US');
    const info = loc.getWeekInfo?.() ?? loc.weekInfo;
    const d = Number(info?.firstDay);
    return Number.isInteger(d) && d >= 1 && d <= 7 ? d % 7 : 0;
  } catch { return 0; }
}

// ---- the module ----

export function createCalendar(ctx) {
  const { el, button } = textMakers(ctx);
  const store = ctx.store;
  const now = () => ctx.clock.now();
  const listeners = new Set();
  let rec = cleanRec(parseJson(store.get('cal')));
  let prefs = cleanPrefs(parseJson(store.get('calPrefs')));
  let sealed = null; // {at, box, pub}: the account copy's box while `at` stays
  let chosen = null; // the card's chosen day (local midnight)
  let month = null; // the card's month {y, m}
  let peek = null; // {day, node, close}
  let settingsOpen = false; // the card shows its settings view

  const readSaid = () => {
    const v = parseJson(store.get('calSaid'), []);
    return Array.isArray(v) ? v.filter((x) => typeof x === 'string') : [];
  };

  function save() {
    store.set('cal', JSON.stringify(rec));
    store.set('calPrefs', JSON.stringify(prefs));
  }

  function changed() {
    for (const fn of [...listeners]) {
      try { fn(); } catch (e) { console.error(e); }
    }
    if (ctx.cards.isOpen() && ctx.cards.kind() === 'calendar') render(ctx.cards.node, { back: settingsOpen });
  }

  async function send(value) {
    const f = ctx.friends;
    if (!f || typeof f.self !== 'function') return false; // a person's window has no relay
    try { return (await f.self(value)) === true; } catch { return false; }
  }
  const sendCal = () => send({ kind: 'cal', rec, prefs });

  const events = () => visible(rec, prefs);
  const linked = () => rec.linked && !!rec.data;

  // ---- between devices ----

  function take(r, p) {
    let any = false;
    if (isObj(p) && finite(p.at, 0) > prefs.at) { prefs = cleanPrefs(p); any = true; }
    if (isObj(r) && finite(r.at, 0) > rec.at) {
      const next = cleanRec(r);
      if (!next.linked || next.data) { rec = next; any = true; }
    }
    if (any) { save(); changed(); }
    return any;
  }

  function wanted(msg) {
    const at = finite(msg?.at, 0);
    const prefsAt = finite(msg?.prefsAt, 0);
    if ((rec.at > at && (rec.data || !rec.linked)) || prefs.at > prefsAt) return sendCal();
    if (at > rec.at || prefsAt > prefs.at) return catchUp();
    return Promise.resolve(false);
  }

  const catchUp = () => send({ kind: 'calWant', at: rec.at, prefsAt: prefs.at });

  function disconnect() {
    rec = { at: Math.max(now(), rec.at + 1), linked: false, data: null };
    store.set('calSaid', '[]');
    save();
    changed();
    sendCal();
    ctx.say(CAL_TEXTS.let, 4);
  }

  /** Changes `off` (the full list) and/or `heads`, with a new `at`, and sends them. */
  function setPrefs(fields = {}) {
    const off = Array.isArray(fields.off) ? fields.off : offList(rec, prefs);
    prefs = cleanPrefs({ at: Math.max(now(), prefs.at + 1), off, heads: 'heads' in fields ? fields.heads !== false : prefs.heads });
    save();
    changed();
    sendCal();
  }

  // ---- heads-up ----

  function alert(line) {
    const pet = ctx.pet;
    try { pet.queueAll(pet.mode === 'sleep' ? ['wake', 'come', 'wave'] : ['come', 'wave']); } catch { /* busy elsewhere */ }
    ctx.say(line, 8);
  }

  function tick() {
    if (!linked() || !prefs.heads || ctx.friends?.away) return false;
    const said = readSaid();
    const due = headsUp(events().filter((e) => !e.allDay), said, now());
    if (!due) return false;
    store.set('calSaid', JSON.stringify([...said, due.ev.id].slice(-SAID_KEPT)));
    alert(due.line);
    return true;
  }

  // ---- what others read ----

  function answer(line) {
    const a = answerFor(line, { linked: linked(), events: events() }, now());
    if (!a) return false;
    ctx.say(a.text, a.secs);
    return true;
  }

  const morning = () => (linked() ? morningLine(events(), now()) : '');
  const context = (line) => (linked() ? contextLine(line, events(), now()) : '');

  function upcoming(n = 3) {
    if (!linked()) return [];
    const t = now();
    return events().filter((e) => spanOf(e).start >= t && spanOf(e).start <= t + 2 * DAY_MS).slice(0, Math.max(0, n))
      .map((e) => ({ title: e.title || 'Busy', when: `${dayWord(spanOf(e).start, t)} ${whenOf(e)}`, color: e.color }));
  }

  function day(start) {
    const a = startOfDay(start);
    const b = addDays(a, 1);
    return events().filter((e) => overlaps(e, a, b))
      .sort((x, y) => (y.allDay - x.allDay) || (spanOf(x).start - spanOf(y).start));
  }

  function busyDays(year, m) {
    const out = [];
    const n = new Date(year, m + 1, 0).getDate();
    for (let d = 1; d <= n; d++) if (day(new Date(year, m, d).getTime()).length) out.push(d);
    return out;
  }

  const cals = () => (linked() ? rec.data.cals.filter((c) => !offList(rec, prefs).includes(c.id))
    .map(({ id, name, color, account }) => ({ id, name, color, account })) : []);
  const firstDay = () => (linked() ? addDays(rec.data.from, 1) : null);

  // ---- the account copy ----

  async function exportData() {
    const p = { ...prefs };
    if (!rec.linked || !rec.data) return { rec: { at: rec.at, linked: false }, prefs: p };
    if (sealed?.at !== rec.at) {
      const e2e = ctx.friends?.e2e;
      const pub = e2e?.pub;
      const box = pub ? await e2e.seal(JSON.stringify(rec.data), pub).catch(() => null) : null;
      sealed = box ? { at: rec.at, box, pub } : null;
    }
    return sealed ? { rec: { at: rec.at, linked: true, box: sealed.box, pub: sealed.pub }, prefs: p } : { prefs: p };
  }

  async function mergeData(data) {
    if (!isObj(data)) return false;
    let r = null;
    if (isObj(data.rec) && finite(data.rec.at, 0) > rec.at) {
      if (data.rec.linked !== true) r = { at: data.rec.at, linked: false };
      else {
        const e2e = ctx.friends?.e2e;
        const pub = typeof data.rec.pub === 'string' ? data.rec.pub : e2e?.pub;
        const opened = e2e && pub ? await e2e.open(data.rec.box, pub).catch(() => null) : null;
        const d = parseJson(opened);
        if (d) r = { at: data.rec.at, linked: true, data: d };
      }
    }
    return take(r, data.prefs);
  }

  function onChange(fn) {
    if (typeof fn !== 'function') return () => {};
    listeners.add(fn);
    return () => listeners.delete(fn);
  }

  // ---- the calendar card ----

  // The session's locale (undefined falls back to the page's own language).
  const lang = () => ctx.locale ?? ctx.win?.navigator?.language;

  /** The chosen day's name: "Today · Thu 12 Mar" near today, else "Saturday 21 March". */
  function chosenName(start) {
    const t = now();
    const d = daysBetween(t, start);
    if (Math.abs(d) <= 1) return `${dayName(start, t)} · ${shortDate(start)}`;
    return `${dayName(start, t)} ${new Date(start).getDate()} ${longMonth(start)}`;
  }

  function open(dayStart = null) {
    closePeek();
    chosen = startOfDay(Number.isFinite(dayStart) ? dayStart : now());
    const d = new Date(chosen);
    month = { y: d.getFullYear(), m: d.getMonth() };
    const card = ctx.cards.openCard('calendar');
    render(card, {});
    return card;
  }

  function render(card, { back = false } = {}) {
    if (!card) return;
    if (chosen === null) {
      chosen = startOfDay(now());
      month = { y: new Date(chosen).getFullYear(), m: new Date(chosen).getMonth() };
    }
    card.replaceChildren();
    ctx.cards.addClose();
    settingsOpen = !!back;
    if (back) { settingsView(card); return; }
    homeView(card);
  }

  function homeView(card) {
    const t = now();
    const head = el('div', 'cal-head');
    const prev = button('cal-nav', '‹');
    prev.title = 'Month before';
    const next = button('cal-nav', '›');
    next.title = 'Month after';
    const gear = button('cal-gear', '⚙');
    gear.title = 'Calendar settings';
    gear.setAttribute('aria-label', 'Calendar settings');
    const first = new Date(month.y, month.m, 1).getTime();
    head.append(prev, el('h3', 'cal-month', `${longMonth(first)} ${month.y}`), next, gear);
    prev.addEventListener('click', () => { month = shift(month, -1); render(card, {}); });
    next.addEventListener('click', () => { month = shift(month, 1); render(card, {}); });
    gear.addEventListener('click', () => render(card, { back: true }));

    const grid = el('div', 'cal-grid');
    grid.setAttribute('role', 'grid');
    grid.tabIndex = 0;
    const start = firstWeekday(lang());
    const narrow = new Intl.DateTimeFormat(undefined, { weekday: 'narrow' });
    for (let i = 0; i < 7; i++) grid.append(el('span', 'cal-wd', narrow.format(new Date(2024, 0, 7 + ((start + i) % 7)))));
    const lead = (new Date(first).getDay() - start + 7) % 7;
    for (let i = 0; i < lead; i++) grid.append(el('span', 'cal-blank'));
    const busy = new Set(busyDays(month.y, month.m));
    const n = new Date(month.y, month.m + 1, 0).getDate();
    for (let d = 1; d <= n; d++) {
      const at = new Date(month.y, month.m, d).getTime();
      const b = button('cal-day', String(d));
      const off = daysBetween(t, at);
      if (off === 0) b.classList.add('today');
      if (busy.has(d)) b.classList.add('busy');
      if (at === chosen) b.classList.add('sel');
      if (off > AHEAD) b.classList.add('far');
      b.addEventListener('click', () => { chosen = at; render(card, {}); });
      grid.append(b);
    }
    grid.addEventListener('keydown', (e) => {
      const step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 }[e.key];
      if (!step) return;
      e.preventDefault?.();
      chosen = addDays(chosen, step);
      const c = new Date(chosen);
      month = { y: c.getFullYear(), m: c.getMonth() };
      render(card, {});
      card.querySelector('.cal-grid')?.focus?.();
    });
    card.append(head, grid, el('div', 'cal-chosen', chosenName(chosen)), ctx.days.listOf(chosen));
    if (!linked()) card.append(el('p', 'note', CAL_TEXTS.cardLink));

    const papers = ctx.days.papers();
    if (!papers.length) {
      const put = button('cal-put', 'Put on my screen');
      put.addEventListener('click', () => { ctx.days.addDay(cardRect(card)); render(card, {}); });
      card.append(put);
    } else {
      const chips = el('div', 'cal-chips');
      for (const p of papers) {
        const chip = button('pill', ctx.days.titleOf(p));
        chip.setAttribute('aria-pressed', p.out ? 'true' : 'false');
        chip.title = p.out ? 'Showing. Click to hide' : 'Hidden. Click to show';
        chip.addEventListener('click', () => { ctx.days.toggle(p.id); render(card, {}); });
        chips.append(chip);
      }
      const plus = button('pill', '+');
      plus.title = 'Another day paper';
      plus.addEventListener('click', () => { ctx.days.addDay(cardRect(card)); render(card, {}); });
      chips.append(plus);
      card.append(chips);
    }
  }

  const shift = ({ y, m }, by) => {
    const d = new Date(y, m + by, 1);
    return { y: d.getFullYear(), m: d.getMonth() };
  };

  const cardRect = (card) => {
    const r = card.getBoundingClientRect?.();
    return r ? { x: r.left, y: r.top, w: r.width, h: r.height } : null;
  };

  function settingsView(card) {
    const backB = button('cal-nav', '‹');
    backB.title = 'Back';
    backB.addEventListener('click', () => render(card, {}));
    const head = el('div', 'cal-head');
    head.append(backB, el('h3', '', 'Settings'));
    card.append(head);
    if (!linked()) { card.append(el('p', 'note', CAL_TEXTS.settingsLink)); return; }
    card.append(el('div', 'dp-h', 'Calendars I see'));
    const off = offList(rec, prefs);
    const groups = new Map();
    for (const c of rec.data.cals) {
      if (!groups.has(c.account)) groups.set(c.account, []);
      groups.get(c.account).push(c);
    }
    for (const [account, list] of groups) {
      const g = el('div', 'dp-group');
      if (groups.size === 1) g.classList.add('open');
      const k = list.filter((c) => !off.includes(c.id)).length;
      const gh = button('dp-gh', `${account || 'This phone'} · ${k} of ${list.length}`);
      gh.addEventListener('click', () => g.classList.toggle('open'));
      const inner = el('div', 'dp-cals');
      for (const c of list) {
        const row = el('label', 'dp-cal');
        const input = ctx.el('input');
        input.type = 'checkbox';
        input.checked = !off.includes(c.id);
        input.addEventListener('change', () => {
          const now2 = offList(rec, prefs).filter((x) => x !== c.id);
          setPrefs({ off: input.checked ? now2 : [...now2, c.id] });
        });
        const sq = el('i', 'sq');
        sq.style.setProperty('--c', c.color);
        row.append(input, sq, el('span', '', c.name || 'Calendar'));
        inner.append(row);
      }
      g.append(gh, inner);
      card.append(g);
    }
    const heads = el('label', 'dp-cal');
    const hi = ctx.el('input');
    hi.type = 'checkbox';
    hi.checked = prefs.heads;
    hi.addEventListener('change', () => setPrefs({ heads: hi.checked }));
    heads.append(hi, el('span', '', 'Heads-up 10 min before'));
    card.append(heads, el('p', 'note', `From your phone, checked ${ageText(rec.data.read, now())}.`));
    const dis = button('sure-able', 'Disconnect');
    let sure = null;
    dis.addEventListener('click', () => {
      if (sure) { ctx.timers.clearTimeout(sure); sure = null; disconnect(); return; }
      dis.textContent = CAL_TEXTS.sure;
      dis.classList.add('sure');
      sure = ctx.timers.setTimeout(() => { sure = null; dis.textContent = 'Disconnect'; dis.classList.remove('sure'); }, SURE_MS);
    });
    card.append(dis);
  }

  // ---- the day peek ----

  function closePeek() {
    peek?.close();
  }

  /** A small pop-up beside `rect` (px) with the day's list; the same day again closes it. */
  function peekDay(dayStart, rect) {
    const dayAt = startOfDay(dayStart);
    if (peek && peek.day === dayAt) { closePeek(); return null; }
    closePeek();
    const node = el('div', 'cal-pop day-peek');
    const draw = (at) => {
      node.replaceChildren();
      const head = el('div', 'day-head');
      const b = button('day-arrow', '‹');
      b.setAttribute('aria-label', 'Day before');
      const f = button('day-arrow', '›');
      f.setAttribute('aria-label', 'Day after');
      b.addEventListener('click', () => { peek.day = addDays(at, -1); draw(peek.day); });
      f.addEventListener('click', () => { peek.day = addDays(at, 1); draw(peek.day); });
      const title = el('div', 'day-title', dayName(at, now()));
      title.append(el('small', 'day-sub', ` ${shortWeekday(at)} ${new Date(at).getDate()} ${shortMonth(at)}`));
      head.append(b, title, f);
      const openB = button('pk-open', 'Open calendar');
      openB.addEventListener('click', () => { const d = peek.day; closePeek(); open(d); });
      node.append(head, ctx.days.listOf(at, { cls: 'day-list dl-list' }), openB);
      for (const p of node.querySelectorAll('.day-empty')) p.classList.add('dl-empty');
    };
    const onDown = (e) => {
      const x = e.clientX;
      const y = e.clientY;
      const inRect = rect && x >= rect.x && x <= rect.x + rect.w && y >= rect.y && y <= rect.y + rect.h;
      if (!node.contains(e.target) && !inRect) closePeek();
    };
    const onKey = (e) => { if (e.key === 'Escape') closePeek(); };
    const close = () => {
      ctx.doc.removeEventListener('pointerdown', onDown, true);
      ctx.doc.removeEventListener('keydown', onKey);
      node.remove();
      if (peek?.node === node) peek = null;
    };
    peek = { day: dayAt, node, close };
    draw(dayAt);
    ctx.ui.append(node);
    placePeek(node, rect);
    ctx.doc.addEventListener('pointerdown', onDown, true);
    ctx.doc.addEventListener('keydown', onKey);
    return node;
  }

  function placePeek(node, rect) {
    const r = rect ?? { x: 0, y: 0, w: 0, h: 0 };
    const { w, h } = ctx.size();
    const pw = node.offsetWidth || 260;
    const ph = node.offsetHeight || 0;
    const right = r.x + r.w + 8 + pw <= w - 8;
    node.classList.toggle('left', !right);
    const left = right ? r.x + r.w + 8 : Math.max(8, r.x - 8 - pw);
    const mid = r.y + r.h / 2;
    const top = Math.min(Math.max(8, mid - ph / 2), Math.max(8, h - 8 - ph));
    node.style.left = `${left}px`;
    node.style.top = `${top}px`;
    const ay = Math.min(Math.max(18, mid - top), Math.max(18, ph - 18));
    node.style.setProperty('--ay', `${ay}px`);
  }

  // ---- wiring ----

  ctx.devices?.take('cal', (v) => take(v.rec, v.prefs));
  ctx.devices?.take('calWant', (v) => wanted(v));
  ctx.menus.provideCard('calendar', open);
  ctx.menus.provideMenuItem('calendar', { run: () => open() });
  ctx.provideFeature('calendar', () => open());
  ctx.timers.setInterval(tick, HEADS_MS);

  ctx.calendar = {
    linked, cals, firstDay, visibleEvents: events, open, render, peekDay, closePeek, answer, morning, context, upcoming,
    busyDays, day, take, wanted, catchUp, disconnect, setPrefs, tick, exportData, mergeData, onChange,
  };
  return ctx.calendar;
}
