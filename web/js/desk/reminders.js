// Reminders: the person's list in the store, set, listed and cancelled by chat lines and brain
// tasks, rung by a check every 5 s (the bot comes over, says it, and a time's-up card offers Snooze
// and Done), and the Reminders card. Nothing leaves the page.
//
// The list is re-read at every use, so the check, the cards and chat always agree. A stored record
// is used only when its time is a number and its rule can run (a broken rule would ring every
// check); one without a usable id gets one and the list is saved, so "×" can find it again.
// Reminders that fall due together are all taken off the list in that check and announced one per
// check, earliest first, so none passes in silence.
//
// createReminders(ctx) sets ctx.reminders = {list(), save(list), add(parsed), check(), open(),
// draw(), onChange(fn)} and ctx.remindFromChat(line) → true when the line was a reminder matter;
// it provides the card and Helpers slot "reminders", the launcher word "reminders" and the prompt's
// `reminders`. The start calls ctx.reminders.check() every 5 s. It looks up, when called: pet,
// botSay (or say), cards, chat, routines, calendar, useFeature, locale.
import { parseJson, plain, textMakers } from '../page/helpers.js';
import { nextTime, parseReminder, repeatWords, validRule, whenText } from './time.js';

export const REMINDERS_KEY = 'reminders';
export const MAX_REMINDERS = 50;
export const CHECK_MS = 5000;
export const SNOOZE_MS = 10 * 60000;
export const LATE_MS = 10 * 60000;
export const DUE_CARD_MS = 60000;

export const LINES = Object.freeze({
  askWhen: 'Sure! When? Like "in 20 minutes" or "at 3pm".',
  full: 'I can keep 50 reminders. Drop one first.',
  notFound: "I couldn't find that one. Here's what I've got.",
  none: "You don't have any reminders.",
  late: ' (a bit late, I was switched off)',
  timer: "Ding! Your time's up.",
  snoozed: "Okay, I'll ask again in 10 minutes.",
  addHint: 'To add one, just tell me in the chat, like "remind me at 3pm to stretch" or "every Monday at 10am to plan the week".',
  noRoutines: 'Things I do by myself, like a morning quote',
});

const ID = /^[0-9a-z]{7}$/;
const CANCEL_SKIP = new Set(['you', 'your', 'the', 'and']);
const COLOUR = /^#[0-9a-f]{6}$/i;
const cap = (s) => (s ? s[0].toUpperCase() + s.slice(1) : s);

/** A stored record as the page uses it ({id, at, what, every?}), or null when it cannot ring. */
export function cleanReminder(r) {
  if (!r || typeof r !== 'object' || typeof r.at !== 'number' || !Number.isFinite(r.at)) return null;
  const what = typeof r.what === 'string' ? r.what : '';
  const id = typeof r.id === 'string' && ID.test(r.id) ? r.id : null;
  if (r.every === undefined || r.every === null) return { id, at: r.at, what };
  if (!validRule(r.every)) return null;
  const every = r.every.ms !== undefined ? { ms: r.every.ms }
    : { h: r.every.h, m: r.every.m, days: r.every.days ? [...new Set(r.every.days)].sort((a, b) => a - b) : null };
  return { id, at: r.at, what, every };
}

export function createReminders(ctx) {
  const now = () => ctx.clock.now();
  const say = (text, secs, opts) => (ctx.botSay ?? ctx.say)?.(text, secs, opts);
  const { el: text, button } = textMakers(ctx);
  const listeners = new Set();
  const waiting = []; // due reminders not announced yet: {what, late}
  let pending = null; // the what of a request whose time was asked for
  let listCard = null;
  let heardCalendar = false;

  function play(acts) {
    const pet = ctx.pet;
    if (!pet) return;
    const known = acts.filter((a) => (typeof pet.has === 'function' ? pet.has(a) : true));
    if (known.length) pet.queueAll?.(known);
  }

  function newId(taken) {
    // Random ids; a random source that keeps repeating itself falls back to counting.
    for (let i = 0; ; i++) {
      const n = i < 100 ? Math.floor(ctx.random() * 36 ** 7) : i;
      const id = n.toString(36).padStart(7, '0').slice(-7);
      if (!taken.has(id)) return id;
    }
  }

  // ---- the list ----

  function save(list) {
    const kept = [...list].sort((a, b) => a.at - b.at).slice(0, MAX_REMINDERS)
      .map((r) => (r.every ? { id: r.id, at: r.at, what: r.what, every: r.every } : { id: r.id, at: r.at, what: r.what }));
    ctx.store.set(REMINDERS_KEY, JSON.stringify(kept));
    for (const fn of listeners) { try { fn(); } catch (e) { console.error(e); } }
  }

  function load() {
    const raw = parseJson(ctx.store.get(REMINDERS_KEY), null);
    if (!Array.isArray(raw)) return [];
    const list = raw.map(cleanReminder).filter(Boolean).sort((a, b) => a.at - b.at);
    const taken = new Set();
    let mended = list.length !== raw.length;
    for (const r of list) {
      if (!r.id || taken.has(r.id)) { r.id = null; mended = true; } else taken.add(r.id);
    }
    for (const r of list) if (!r.id) { r.id = newId(taken); taken.add(r.id); }
    if (mended) save(list);
    return list;
  }

  /** Adds a record unless the list is full; answers the record, or null after saying why not. */
  function put(at, what, every) {
    const list = load();
    if (list.length >= MAX_REMINDERS) { say(LINES.full, 4); return null; }
    const id = newId(new Set(list.map((r) => r.id)));
    const rec = every ? { id, at, what, every } : { id, at, what };
    save([...list, rec]);
    return rec;
  }

  function add(parsed) {
    if (!Number.isFinite(parsed?.at) || (parsed.every != null && !validRule(parsed.every))) return false;
    const rec = put(parsed.at, typeof parsed.what === 'string' ? parsed.what : '', parsed.every ?? null);
    if (!rec) return false;
    const when = rec.every ? repeatWords(rec.every, ctx.locale) : whenText(rec.at, now(), ctx.locale);
    play(['wink']);
    say(rec.what ? `Got it! ${cap(when)}, I'll remind you to ${rec.what}.` : `Got it! I'll give you a shout ${when}.`, 4.5);
    draw();
    return true;
  }

  function cancel(words) {
    const list = load();
    let gone = [];
    if (words === 'all') gone = list;
    else {
      const want = String(words).toLowerCase().split(/\s+/).filter((w) => w.length > 2 && !CANCEL_SKIP.has(w));
      if (want.length) gone = list.filter((r) => want.every((w) => r.what.toLowerCase().includes(w)));
    }
    if (!gone.length) {
      if (list.length) { say(LINES.notFound, 4); open(); } else say(LINES.none, 4);
      return;
    }
    save(list.filter((r) => !gone.includes(r)));
    say(gone.length > 1 ? `Done. I dropped ${gone.length} reminders.` : `Done. No more reminders to ${gone[0].what || 'go off'}.`, 4);
    draw();
  }

  // ---- chat ----

  function parse(line) {
    try { return parseReminder(line, now()); } catch (e) { console.error(e); return null; }
  }

  function remindFromChat(line) {
    const said = String(line ?? '');
    let p = parse(said);
    const asked = pending;
    pending = null;
    if (!p && asked !== null) {
      const again = parse(`remind me ${said} to ${asked}`);
      if (Number.isFinite(again?.at)) p = again;
    }
    if (!p) return false;
    if (p.list) open();
    else if (p.error) say(p.error, 4);
    else if (p.when) {
      pending = p.what;
      say(p.what ? `Sure! When should I remind you to ${p.what}?` : LINES.askWhen, 5);
    } else if (p.cancel !== undefined) cancel(p.cancel);
    else add(p);
    return true;
  }

  // ---- ringing ----

  function check() {
    const t = now();
    const list = load();
    const due = list.filter((r) => r.at <= t).sort((a, b) => a.at - b.at);
    if (due.length) {
      const kept = list.filter((r) => r.at > t);
      for (const r of due) {
        const next = r.every ? nextTime(r.every, t) : null;
        if (next !== null) kept.push({ ...r, at: next });
      }
      save(kept);
      for (const r of due) waiting.push({ what: r.what, late: t - r.at > LATE_MS });
      draw();
    }
    const first = waiting.shift();
    if (first) announce(first);
  }

  function announce({ what, late }) {
    const pet = ctx.pet;
    if (pet?.mode === 'sleep') play(['wake']);
    play(pet && pet.mode !== 'hang' && !pet.hidden ? ['come', 'wave'] : ['wave']);
    say(`${what ? `Reminder: time to ${what}!` : LINES.timer}${late ? LINES.late : ''}`, 8, { asked: true });
    if (!ctx.cards.isOpen()) openDue(what);
  }

  function openDue(what) {
    const card = ctx.cards.openCard('due');
    if (!card) return null;
    ctx.cards.addClose();
    const p = ctx.el('p');
    p.append(text('b', '', what ? cap(what) : "Time's up"));
    const row = ctx.el('div', 'row');
    const snooze = button('ghost snooze', 'Snooze');
    snooze.title = 'Again in 10 minutes';
    const done = button('done', 'Done');
    snooze.addEventListener('click', () => {
      if (ctx.cards.node === card) ctx.cards.closeCard();
      if (put(now() + SNOOZE_MS, what, null)) say(LINES.snoozed, 3);
    });
    done.addEventListener('click', () => {
      if (ctx.cards.node === card) ctx.cards.closeCard();
      play(['happy']);
    });
    row.append(snooze, done);
    card.append(p, row);
    ctx.timers.setTimeout(() => { if (ctx.cards.node === card) ctx.cards.closeCard(); }, DUE_CARD_MS);
    return card;
  }

  // ---- the Reminders card ----

  function routinesButton() {
    const r = ctx.routines;
    const status = r.status?.() ?? {};
    const rows = r.rows?.() ?? [];
    const n = Number(status.n ?? rows.length) || 0;
    const label = n ? `${n} ${n === 1 ? 'routine' : 'routines'}${rows.some((x) => x?.paused) ? ', paused' : ''}` : LINES.noRoutines;
    const b = button('toggle rt-link', label);
    b.addEventListener('click', () => ctx.useFeature('routines'));
    return b;
  }

  function comingUp() {
    let items = [];
    try { items = ctx.calendar?.upcoming?.(3) ?? []; } catch { items = []; }
    items = (Array.isArray(items) ? items : []).filter((e) => e && typeof e.title === 'string').slice(0, 3);
    if (!items.length) return [];
    const ul = ctx.el('ul', 'rem cal');
    for (const e of items) {
      const li = ctx.el('li');
      const col = ctx.el('div', 'rem-t');
      const title = ctx.el('b');
      const dot = ctx.el('i');
      dot.style.setProperty('--bot', COLOUR.test(e.color ?? '') ? e.color : '#9AA3C7');
      title.append(dot, plain(e.title));
      col.append(title, text('span', 'when', cap(String(e.when ?? ''))));
      li.append(col);
      ul.append(li);
    }
    return [text('div', 'part', 'Coming up'), ul];
  }

  function typeInChat() {
    ctx.cards.closeCard();
    ctx.chat.open();
    const box = ctx.chat.node?.querySelector?.('textarea.box');
    if (!box) return;
    box.value = 'Remind me ';
    box.focus?.();
    box.setSelectionRange?.(box.value.length, box.value.length);
    const Ev = ctx.win?.Event ?? globalThis.Event;
    box.dispatchEvent(new Ev('input', { bubbles: true }));
  }

  function draw() {
    const card = listCard;
    if (!card || ctx.cards.node !== card) return;
    card.replaceChildren();
    card.append(text('h3', '', 'Reminders'));
    const list = load();
    const t = now();
    if (list.length) {
      const ul = ctx.el('ul', 'rem');
      for (const r of list) {
        const li = ctx.el('li');
        li.dataset.id = r.id;
        const col = ctx.el('div', 'rem-t');
        const when = r.every ? `${cap(repeatWords(r.every, ctx.locale))}. Next ${whenText(r.at, t, ctx.locale)}` : cap(whenText(r.at, t, ctx.locale));
        col.append(text('b', '', r.what ? cap(r.what) : 'Timer'), text('span', 'when', when));
        const x = button('x', '×');
        x.setAttribute('aria-label', 'Drop this reminder');
        x.title = 'Drop this reminder';
        x.addEventListener('click', () => {
          save(load().filter((o) => o.id !== r.id));
          draw();
        });
        li.append(col, x);
        ul.append(li);
      }
      card.append(ul);
    } else {
      card.append(text('p', 'note', 'None yet.'));
    }
    if (ctx.routines) card.append(text('div', 'part', 'Routines'), routinesButton());
    card.append(...comingUp());
    const row = ctx.el('div', 'row');
    const addOne = button('', 'Add a reminder');
    addOne.addEventListener('click', typeInChat);
    row.append(addOne);
    card.append(text('p', 'note', LINES.addHint), row);
    ctx.cards.addClose();
  }

  function open() {
    ctx.chat.close(true);
    const card = ctx.cards.openCard('reminders');
    if (!card) return null;
    listCard = card;
    // The calendar starts after the reminders; its changes redraw the open card.
    if (!heardCalendar && typeof ctx.calendar?.onChange === 'function') {
      heardCalendar = true;
      ctx.calendar.onChange(() => draw());
    }
    draw();
    return card;
  }

  function onChange(fn) {
    listeners.add(fn);
    return () => listeners.delete(fn);
  }

  ctx.menus.provideCard('reminders', open);
  ctx.menus.provideMenuItem('reminders', { run: () => open() });
  ctx.provideFeature('reminders', () => open());
  ctx.promptProviders.reminders = () => load().map((r) => ({ at: r.at, what: r.what }));

  const api = { list: load, save, add, check, open, draw, onChange };
  ctx.reminders = api;
  ctx.remindFromChat = remindFromChat;
  return api;
}
