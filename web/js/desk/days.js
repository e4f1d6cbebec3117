// Day papers: what is on today and the next days (calendar events and reminders) as one list, on
// desk papers of kind "day", on the day card, in the calendar card and in the day peek.
//
// The pure part (day arithmetic, a day's items, badges, titles, cleaning a day paper's own fields)
// is exported for node. createDays(ctx) sets ctx.days = {items(offset, cals), firstOffset(),
// listOf(start, opts), render(paper, node), papers(), titleOf(paper), addDay(rect), showView(kind,
// obj), hideView(kind, obj), isOut(kind, obj), toggle(id), openDayCard(offset)}; it provides the
// "day" feature word, the "day-card" card and the desk's "day" view, and has the desk redraw its
// day papers when the calendar changes (the desk redraws them every 60 s itself).
//
// The desk owns the paper records and their elements: it builds a day paper's element (grip and
// "×" in it) and calls render(paper, node), which appends the list after them. Made after the desk
// and the calendar. It reads: desk (put, remove, papers, show, hide, freeSpot, flash, provideView,
// refreshViews), calendar (linked, visibleEvents, firstDay, cals, onChange), reminders (list), say,
// cards, menus, provideFeature, size, timers, clock, random.
import { clamp, textMakers } from '../page/helpers.js';
import { clockText, nextTime } from './time.js';

export const DAY_MS = 86400000;
export const REM_COLOR = '#FFD23F';
export const NO_COLOR = '#9AA3C7';
export const REM_ID = '_rem';
export const AHEAD = 13;
export const BACK = 31;
export const BACK_HOME_MS = 60000;
export const SURE_MS = 3000;

export const DAY_TEXTS = {
  tooFar: 'Too far ahead for me to see yet.',
  tooOld: "That's further back than I read.",
  wasNothing: 'Nothing was on.',
  nothing: 'Nothing on. Wide open.',
  firstRead: "That's as far back as I read.",
  lastRead: "That's as far ahead as I read.",
  repeats: 'Reminder · repeats through the day',
  needOne: 'A widget needs at least one calendar.',
  allDone: 'All done for today',
  allDoneShort: 'All done',
};

// ---- days ----

/** Local midnight of the day of `t`. */
export function startOfDay(t) {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** Local midnight `n` days after the day of `t` (calendar days, so daylight saving is no matter). */
export function addDays(t, n) {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n).getTime();
}

/** Calendar days from the day of `a` to the day of `b`. */
export function daysBetween(a, b) {
  return Math.round((startOfDay(b) - startOfDay(a)) / DAY_MS);
}

/** The local midnight of the same year, month and day as the UTC date of `t` (all-day events). */
export function utcDateToLocal(t) {
  const d = new Date(t);
  return new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate()).getTime();
}

/** An event's start and end as local times: all-day dates become local midnights. */
export function spanOf(ev) {
  if (!ev.allDay) return { start: ev.start, end: ev.end };
  const start = utcDateToLocal(ev.start);
  const end = utcDateToLocal(ev.end);
  return { start, end: end > start ? end : addDays(start, 1) };
}

const fmt = (opts) => new Intl.DateTimeFormat(undefined, opts);
export const longWeekday = (t) => fmt({ weekday: 'long' }).format(t);
export const shortWeekday = (t) => fmt({ weekday: 'short' }).format(t);
export const shortMonth = (t) => fmt({ month: 'short' }).format(t);
export const longMonth = (t) => fmt({ month: 'long' }).format(t);

/** Short weekday, day number and short month: "Thu 12 Mar" in the locale's order of words. */
export const shortDate = (t) => `${shortWeekday(t)} ${new Date(t).getDate()} ${shortMonth(t)}`;

/** "Today", "Tomorrow", "Yesterday" or the long weekday. */
export function dayName(start, now) {
  const d = daysBetween(now, start);
  if (d === 0) return 'Today';
  if (d === 1) return 'Tomorrow';
  if (d === -1) return 'Yesterday';
  return longWeekday(start);
}

/** A section label of the day paper. */
export function dayLabel(start, now) {
  const d = daysBetween(now, start);
  const short = `${shortWeekday(start)} ${new Date(start).getDate()}`;
  return Math.abs(d) <= 1 ? `${dayName(start, now)} · ${short}` : short;
}

export const capital = (s) => (s ? s[0].toUpperCase() + s.slice(1) : s);

// ---- items ----

const reminderTitle = (r) => capital(typeof r.what === 'string' ? r.what.trim() : '') || 'Timer';

/**
 * The items of the local day starting at `start`: events (visible ones with their `color`, only
 * when linked) overlapping it, and reminders' runs within it, sorted by `at`. `cals`: the ids that
 * count ("_rem" for reminders), or null for all.
 */
export function dayItems({ events = [], reminders = [], linked = false, cals = null }, start, now) {
  const end = addDays(start, 1);
  const counts = (id) => !cals || cals.includes(id);
  const out = [];
  if (linked) {
    for (const ev of events) {
      const s = spanOf(ev);
      if (!(s.start < end && s.end > start) || !counts(ev.cal)) continue;
      out.push({
        k: 'event',
        title: ev.title || 'Busy',
        when: ev.allDay ? 'All day' : clockText(s.start) + (ev.where ? ` · ${ev.where}` : ''),
        color: ev.color || NO_COLOR,
        past: s.end <= now,
        at: ev.allDay ? start - 1 : s.start,
        end: s.end,
        id: ev.id,
        cal: ev.cal,
        allDay: !!ev.allDay,
      });
    }
  }
  if (counts(REM_ID)) {
    for (const r of reminders) {
      if (!r || !Number.isFinite(r.at)) continue;
      const item = (at, when) => ({
        k: 'reminder', title: reminderTitle(r), when, color: REM_COLOR, past: at < now, at, id: `${r.id}:${at}`,
      });
      if (r.every && Number.isFinite(r.every.ms)) {
        if (r.at < end) out.push(item(Math.max(start, r.at), DAY_TEXTS.repeats));
      } else if (r.every) {
        let t = nextTime(r.every, start - 1);
        for (let i = 0; i < 6 && t != null && t < end; i++) {
          out.push(item(t, `Reminder · ${clockText(t)}`));
          t = nextTime(r.every, t);
        }
      } else if (r.at >= start && r.at < end) {
        out.push(item(r.at, `Reminder · ${clockText(r.at)}`));
      }
    }
  }
  return out.sort((a, b) => a.at - b.at);
}

/** The badge of today's next item: "Now", "in 12 min", "in 3 h", or "" (all-day or far). */
export function badge(item, now) {
  if (!item || item.allDay) return '';
  const end = Number.isFinite(item.end) ? item.end : item.at;
  if ((item.at <= now && end > now) || (item.at > now && item.at - now <= 60000)) return 'Now';
  const ms = item.at - now;
  if (ms <= 0) return '';
  if (ms < 3600000) return `in ${Math.round(ms / 60000)} min`;
  if (ms < 12 * 3600000) return `in ${Math.round(Math.round(ms / 360000) / 10)} h`;
  return '';
}

/** The first item of a list not past (the one a badge goes on). */
export const nextItem = (items) => items.find((i) => !i.past) ?? null;

// ---- the paper's own fields ----

/** A day paper's `n`, `cals`, `look` and `big` from any record (others' devices included). */
export function cleanDayFields(raw) {
  const out = {};
  let n = raw?.d === 'week' ? 7 : raw?.d === 'tomorrow' ? 2 : Number(raw?.n);
  n = Number.isFinite(n) ? clamp(Math.round(n), 1, 7) : 1;
  if (n > 1) out.n = n;
  if (Array.isArray(raw?.cals)) {
    const cals = [...new Set(raw.cals.filter((c) => typeof c === 'string' && c && c.length <= 120))].slice(0, 30);
    if (cals.length) out.cals = cals;
  }
  if (raw?.look === 'glass') out.look = 'glass';
  if (raw?.big === 1 || raw?.big === true) out.big = 1;
  return out;
}

export const daysOf = (paper) => cleanDayFields(paper).n ?? 1;

/** The paper's title for n days. */
export function paperTitle(n) {
  if (n <= 1) return 'Today';
  if (n === 2) return 'Today and tomorrow';
  return `Next ${n} days`;
}

/** The paper's subtitle: "Today → Fri 14" for the last day shown, or today's short date. */
export function paperSub(n, now) {
  if (n <= 1) return shortDate(now);
  const last = addDays(now, n - 1);
  return `Today → ${shortWeekday(last)} ${new Date(last).getDate()}`;
}

/** "Today" or "Today → Fri 14": the settings' Days line. */
export const stepperLine = (n, now) => (n <= 1 ? 'Today' : paperSub(n, now));

/** The title while scrolled away: the days in view. */
export function rangeTitle(a, b) {
  const one = (t) => `${shortWeekday(t)} ${new Date(t).getDate()}`;
  return a === b ? one(a) : `${one(a)} – ${one(b)}`;
}

/**
 * Where a new day paper goes next to a card (rect in px, view w × h, `out` papers already out):
 * {x, y} in px, or null when neither side fits.
 */
export function besideCard(rect, view, out) {
  const w = 270;
  let x = null;
  if (rect.x + rect.w + 18 + w <= view.w) x = rect.x + rect.w + 18;
  else if (rect.x - 18 - w >= 0) x = rect.x - 18 - w;
  if (x === null) return null;
  const y = Math.min(rect.y + 34 * (out % 5), view.h * 0.7);
  return { x, y: Math.max(8, y) };
}

// ---- the module ----

export function createDays(ctx) {
  const { el, button } = textMakers(ctx);
  const now = () => ctx.clock.now();
  const drawn = new Map(); // paper id -> {paper, node, away: {day, top} | null, back: timer}
  let pop = null; // the settings pop-up {id, node, close()}
  let cardDay = 0;

  const cal = () => ctx.calendar;
  const reminders = () => {
    try { const list = ctx.reminders.list(); return Array.isArray(list) ? list : []; } catch { return []; }
  };

  /** First day offset read: the day after the phone's `from` (31 days back at most), else yesterday. */
  function firstOffset() {
    const c = cal();
    const first = c.linked() ? c.firstDay() : null;
    return Number.isFinite(first) ? Math.max(-BACK, Math.min(0, daysBetween(now(), first))) : -1;
  }

  function items(offset, cals = null) {
    const c = cal();
    const linked = c.linked();
    return dayItems({ events: linked ? c.visibleEvents() : [], reminders: reminders(), linked, cals },
      addDays(now(), offset), now());
  }

  // ---- a day's list (calendar card, day peek, day card) ----

  /** A `.day-list` (or the line saying why there is none) for the day of `start`. */
  function listOf(start, { cls = 'day-list' } = {}) {
    const off = daysBetween(now(), start);
    if (off > AHEAD) return el('p', 'day-empty', DAY_TEXTS.tooFar);
    if (off < firstOffset()) return el('p', 'day-empty', DAY_TEXTS.tooOld);
    const list = items(off);
    if (!list.length) return el('p', 'day-empty', off < 0 ? DAY_TEXTS.wasNothing : DAY_TEXTS.nothing);
    const next = off === 0 ? nextItem(list) : null;
    const ul = el('ul', cls);
    for (const it of list) ul.append(itemRow(it, it === next));
    return ul;
  }

  function itemRow(it, isNext) {
    const li = el('li', it.k);
    li.style.setProperty('--c', it.color);
    if (it.past) li.classList.add('past');
    if (isNext) li.classList.add('next');
    li.append(el('span', 't', it.title), el('span', 'when', it.when));
    const b = isNext ? badge(it, now()) : '';
    if (b) li.append(el('em', 'badge', b));
    return li;
  }

  // ---- the day paper ----

  const livePapers = () => {
    try { return (ctx.desk.papers() ?? []).filter((p) => p && p.k === 'day' && !p.gone); } catch { return []; }
  };

  function render(paper, node) {
    if (!paper || !node) return;
    const f = cleanDayFields(paper);
    const n = f.n ?? 1;
    const cals = f.cals ?? null;
    const host = node.closest?.('.paper') ?? node;
    host.classList.toggle('glass', f.look === 'glass');
    host.classList.toggle('big', f.big === 1);
    host.classList.add('k-day');
    const t = now();
    const first = firstOffset();
    for (const c of [...node.children]) if (c.dataset?.dw) c.remove();
    const head = el('div', 'dw-head');
    const title = el('div', 'dw-title', paperTitle(n));
    const sub = el('div', 'dw-date', paperSub(n, t));
    const names = el('div', 'dw-names');
    names.append(title, sub);
    const reset = button('dw-reset', '↺ Today');
    reset.hidden = true;
    const today = items(0, cals);
    const left = today.filter((i) => !i.past).length;
    const leftPill = el('span', 'dw-left', left ? `${left} to go` : DAY_TEXTS.allDoneShort);
    leftPill.hidden = !today.length;
    head.append(names, reset, leftPill);
    const gear = button('dw-gear', '⚙');
    gear.setAttribute('aria-label', 'Widget settings');
    gear.title = 'Widget settings';
    if (pop?.id === paper.id) gear.classList.add('on');
    gear.addEventListener('click', (e) => { e.stopPropagation(); if (pop?.id === paper.id) pop.cancel(); else openSettings(paper.id, gear); });
    const scroll = el('div', 'dw-scroll');
    scroll.append(el('p', 'dw-end', DAY_TEXTS.firstRead));
    const sections = [];
    for (let d = first; d <= AHEAD; d++) {
      const start = addDays(t, d);
      const list = d === 0 ? today : items(d, cals);
      const sec = el('section', 'dw-d');
      sec.dataset.day = String(d);
      if (d < 0) sec.classList.add('gone');
      const label = el('div', 'dw-day', dayLabel(start, t));
      sec.append(label);
      if (!list.length) label.append(el('span', 'dw-none', ' · Nothing on'));
      else {
        const ul = el('ul', 'dw-list');
        const next = d === 0 ? nextItem(list) : null;
        for (const it of list) ul.append(itemRow(it, it === next));
        sec.append(ul);
      }
      scroll.append(sec);
      sections.push(sec);
    }
    scroll.append(el('p', 'dw-end', DAY_TEXTS.lastRead));
    for (const c of [head, gear, scroll]) c.dataset.dw = '1';
    node.append(head, gear, scroll);

    // The list shows today to the end of the last day shown, and starts at today.
    // Offsets within the paper; the list's own top is where it scrolls from.
    const top = (d) => (sections[d - first]?.offsetTop ?? 0) - (scroll.offsetTop ?? 0);
    const entry = drawn.get(paper.id) ?? { away: null, back: null };
    const day = startOfDay(t);
    const home = (smooth) => {
      const e = drawn.get(paper.id);
      if (e) e.away = null;
      const reduce = !!ctx.win?.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches;
      if (smooth && !reduce && typeof scroll.scrollTo === 'function') scroll.scrollTo({ top: top(0), behavior: 'smooth' });
      else scroll.scrollTop = top(0);
      title.textContent = paperTitle(n);
      title.classList.remove('away');
      reset.hidden = true;
      leftPill.hidden = !today.length;
    };
    drawn.set(paper.id, { ...entry, paper, node, home });
    // Measured once the desk has put the paper on the page: today to the end of the last day shown.
    ctx.timers.raf(() => {
      const height = top(n) - top(0);
      scroll.style.maxHeight = `${clamp(height || 0, 64, f.big ? 460 : 360)}px`;
      const kept = entry.away && entry.away.day === day ? entry.away.top : null;
      if (kept === null) home(false);
      else scroll.scrollTop = kept;
    });
    scroll.addEventListener('scroll', () => {
      const y = scroll.scrollTop;
      const h = scroll.clientHeight || 1;
      const shown = sections.filter((sec) => {
        const at = sec.offsetTop - (scroll.offsetTop ?? 0);
        return at + sec.offsetHeight > y && at < y + h;
      }).map((sec) => Number(sec.dataset.day));
      const e = drawn.get(paper.id);
      if (Math.abs(y - top(0)) <= 4) { if (e?.away) home(false); return; }
      if (e) e.away = { day, top: y };
      if (shown.length) title.textContent = rangeTitle(addDays(t, shown[0]), addDays(t, shown[shown.length - 1]));
      title.classList.add('away');
      reset.hidden = false;
      leftPill.hidden = true;
    });
    reset.addEventListener('click', () => home(true));
    if (!host.dataset.dwHooked) {
      // Once per element: the desk may draw the same element again.
      host.dataset.dwHooked = '1';
      host.addEventListener('keydown', (ev) => {
        if (ev.key !== 'Home') return;
        ev.preventDefault?.();
        drawn.get(paper.id)?.home(true);
      });
      host.addEventListener('pointerenter', () => {
        const e = drawn.get(paper.id);
        if (e?.back) ctx.timers.clearTimeout(e.back);
        if (e) e.back = null;
      });
      host.addEventListener('pointerleave', () => {
        const e = drawn.get(paper.id);
        if (!e) return;
        if (e.back) ctx.timers.clearTimeout(e.back);
        e.back = null;
        e.back = ctx.timers.setTimeout(() => {
          const cur = drawn.get(paper.id); // the paper may have been drawn again meanwhile
          if (!cur) return;
          cur.back = null;
          if (cur.away) cur.home(true);
        }, BACK_HOME_MS);
      });
    }
  }

  const put = (fields) => ctx.desk.put(fields);

  /** A new day paper next to the card at `rect` (px), out on the screen and flashing. */
  function addDay(rect = null) {
    const { w, h } = ctx.size();
    const out = livePapers().filter((p) => p.out).length;
    const spot = rect ? besideCard(rect, { w, h }, out) : null;
    const at = spot ? { x: spot.x / (w || 1), y: spot.y / (h || 1) } : ctx.desk.freeSpot();
    const rec = put({ k: 'day', out: true, x: at.x, y: at.y });
    if (rec) ctx.desk.flash(rec.id);
    return rec?.id ?? null;
  }

  const ofKind = (kind, obj) => (kind === 'obj'
    ? (ctx.desk.papers() ?? []).filter((p) => p && p.k === 'obj' && !p.gone && (obj == null || p.o === String(obj)))
    : livePapers());

  /** Shows the first paper of the kind, making one at a free spot when there is none. */
  function showView(kind = 'day', obj = null) {
    const list = ofKind(kind, obj);
    if (list.length) {
      if (!list[0].out) ctx.desk.show(list[0].id);
      return list[0].id;
    }
    if (kind === 'obj' && obj == null) return null;
    const at = ctx.desk.freeSpot();
    const rec = put(kind === 'obj' ? { k: 'obj', o: String(obj), out: true, ...at } : { k: 'day', out: true, ...at });
    return rec?.id ?? null;
  }

  function hideView(kind = 'day', obj = null) {
    for (const p of ofKind(kind, obj)) if (p.out) ctx.desk.hide(p.id);
  }

  const isOut = (kind = 'day', obj = null) => ofKind(kind, obj).some((p) => p.out);

  /** Puts one day paper on the screen or takes it off. */
  function toggle(id) {
    const p = livePapers().find((x) => x.id === id);
    if (!p) return;
    if (p.out) ctx.desk.hide(id);
    else ctx.desk.show(id);
  }

  // ---- settings pop-up ----

  function openSettings(id, gear) {
    pop?.cancel();
    const paper = livePapers().find((p) => p.id === id);
    if (!paper) return;
    const saved = cleanDayFields(paper);
    const draft = { n: saved.n ?? 1, cals: saved.cals ?? null, look: saved.look ?? null, big: saved.big ?? null };
    let changed = false;
    const node = el('div', 'cal-pop dw-pop');
    node.setAttribute('role', 'dialog');
    node.setAttribute('aria-label', 'Widget settings');
    const mid = el('div', 'dp-mid');
    const foot = el('div', 'dp-foot');
    node.append(mid, foot);
    const preview = () => {
      const e = drawn.get(id);
      if (e) render({ ...e.paper, ...fieldsOf(draft) }, e.node);
    };
    const fieldsOf = (d) => {
      const f = cleanDayFields(d);
      return { n: f.n, cals: f.cals, look: f.look, big: f.big };
    };
    const change = (fn) => { fn(); changed = true; preview(); draw(); };
    const knownCals = () => cal().cals();

    function draw() {
      mid.replaceChildren();
      // Days
      const days = el('div', 'dp-row');
      const step = el('div', 'dp-step');
      const fewer = button('', '−');
      fewer.setAttribute('aria-label', 'Fewer days');
      fewer.disabled = draft.n <= 1;
      const more = button('', '+');
      more.setAttribute('aria-label', 'More days');
      more.disabled = draft.n >= 7;
      fewer.addEventListener('click', () => change(() => { draft.n = Math.max(1, draft.n - 1); }));
      more.addEventListener('click', () => change(() => { draft.n = Math.min(7, draft.n + 1); }));
      step.append(fewer, el('b', '', String(draft.n)), more);
      days.append(el('div', 'dp-h', 'Days'), step, el('div', 'dp-note', stepperLine(draft.n, now())));
      // Calendars
      const cals = el('div', 'dp-row');
      cals.append(el('div', 'dp-h', 'Calendars'));
      const known = knownCals();
      const allIds = [...known.map((c) => c.id), REM_ID];
      const ticked = (cid) => !draft.cals || draft.cals.includes(cid);
      const set = (cid, on) => {
        const on2 = new Set(draft.cals ?? allIds);
        if (on) on2.add(cid); else on2.delete(cid);
        const kept = allIds.filter((x) => on2.has(x));
        if (!kept.length) { ctx.say(DAY_TEXTS.needOne, 3); draw(); return; }
        change(() => { draft.cals = allIds.every((x) => on2.has(x)) ? null : kept; });
      };
      const box = (label, color, on, onChange, cls = 'dp-cal') => {
        const row = el('label', cls);
        const input = ctx.el('input');
        input.type = 'checkbox';
        input.checked = on;
        input.addEventListener('change', () => onChange(input.checked));
        const sq = el('i', 'sq');
        if (color) sq.style.setProperty('--c', color);
        row.append(input, sq, el('span', '', label));
        return row;
      };
      cals.append(box('All', null, !draft.cals, (on) => { if (on) change(() => { draft.cals = null; }); else draw(); }, 'dp-cal dp-all'));
      const groups = new Map();
      for (const c of known) {
        const key = c.account || '';
        if (!groups.has(key)) groups.set(key, []);
        groups.get(key).push(c);
      }
      for (const [account, list] of groups) {
        const g = el('div', 'dp-group dp-acct');
        if (groups.size === 1) g.classList.add('open');
        const k = list.filter((c) => ticked(c.id)).length;
        const headB = button('dp-gh', `${account || 'This phone'} · ${k} of ${list.length}`);
        headB.addEventListener('click', () => g.classList.toggle('open'));
        const inner = el('div', 'dp-cals');
        for (const c of list) inner.append(box(c.name || 'Calendar', c.color, ticked(c.id), (on) => set(c.id, on)));
        g.append(headB, inner);
        cals.append(g);
      }
      cals.append(box('Reminders', REM_COLOR, ticked(REM_ID), (on) => set(REM_ID, on)));
      // Look
      const look = el('div', 'dp-row');
      const seg = (pairs, value, pickFn) => {
        const s = el('div', 'dw-seg');
        for (const [v, label] of pairs) {
          const b = button(value === v ? 'on' : '', label);
          b.addEventListener('click', () => change(() => pickFn(v)));
          s.append(b);
        }
        return s;
      };
      look.append(el('div', 'dp-h', 'Look'),
        seg([[null, 'Solid'], ['glass', 'Clear']], draft.look, (v) => { draft.look = v; }),
        seg([[null, 'S'], [1, 'L']], draft.big, (v) => { draft.big = v; }));
      mid.append(days, cals, look);
    }

    const remove = button('dp-remove', 'Remove');
    let sure = null;
    remove.addEventListener('click', () => {
      if (sure) {
        ctx.timers.clearTimeout(sure);
        close();
        ctx.desk.remove(id);
        drawn.delete(id);
        return;
      }
      remove.textContent = 'Sure? Tap again';
      remove.classList.add('sure');
      sure = ctx.timers.setTimeout(() => { sure = null; remove.textContent = 'Remove'; remove.classList.remove('sure'); }, SURE_MS);
    });
    const cancelB = button('dp-cancel', 'Cancel');
    const save = button('dp-save', 'Save');
    foot.append(remove, cancelB, save);

    const onDown = (e) => {
      if (node.contains(e.target) || gear.contains?.(e.target)) return;
      if (!changed) { cancel(); return; }
      save.classList.remove('pulse');
      void save.offsetWidth;
      save.classList.add('pulse');
    };
    const onKey = (e) => { if (e.key === 'Escape') cancel(); };
    function close() {
      if (sure) ctx.timers.clearTimeout(sure);
      ctx.doc.removeEventListener('pointerdown', onDown, true);
      ctx.doc.removeEventListener('keydown', onKey);
      node.remove();
      gear.classList.remove('on');
      if (pop?.node === node) pop = null;
    }
    function cancel() {
      close();
      const e = drawn.get(id);
      if (e && changed) {
        const p = livePapers().find((x) => x.id === id) ?? e.paper;
        e.node.classList.toggle('glass', p.look === 'glass');
        e.node.classList.toggle('big', !!p.big);
        render(p, e.node);
      }
    }
    cancelB.addEventListener('click', cancel);
    save.addEventListener('click', () => {
      close();
      const f = cleanDayFields(draft);
      // Every field named, so a value set back to its default replaces the stored one.
      put({ id, n: f.n ?? 1, cals: f.cals ?? null, look: f.look ?? null, big: f.big ?? null });
    });

    draw();
    ctx.ui.append(node);
    placePop(node, gear);
    gear.classList.add('on');
    ctx.doc.addEventListener('pointerdown', onDown, true);
    ctx.doc.addEventListener('keydown', onKey);
    pop = { id, node, cancel };
  }

  /** Under the gear, or above it without room; 8 px inside the window, 16 px from top and bottom. */
  function placePop(node, anchor) {
    const { w, h } = ctx.size();
    const r = anchor.getBoundingClientRect?.() ?? { left: 0, top: 0, bottom: 0, width: 0 };
    const pw = node.offsetWidth || 276;
    const ph = node.offsetHeight || 0;
    let top = r.bottom + 6;
    if (top + ph > h - 16) top = r.top - 6 - ph;
    top = clamp(top, 16, Math.max(16, h - 16 - ph));
    const left = clamp(r.left + r.width / 2 - pw / 2, 8, Math.max(8, w - 8 - pw));
    node.style.left = `${left}px`;
    node.style.top = `${top}px`;
  }

  // ---- the day card ----

  function openDayCard(offset = 0) {
    cardDay = clamp(Math.round(Number(offset) || 0), -1, AHEAD);
    const card = ctx.cards.openCard('day-card');
    ctx.cards.addClose();
    const view = el('div', 'dayview');
    card.append(view);
    const draw = () => {
      const t = now();
      const start = addDays(t, cardDay);
      view.replaceChildren();
      const head = el('div', 'day-head');
      const back = button('day-arrow', '‹');
      back.setAttribute('aria-label', 'Day before');
      back.disabled = cardDay <= -1;
      const fwd = button('day-arrow', '›');
      fwd.setAttribute('aria-label', 'Day after');
      fwd.disabled = cardDay >= AHEAD;
      back.addEventListener('click', () => { cardDay = Math.max(-1, cardDay - 1); draw(); });
      fwd.addEventListener('click', () => { cardDay = Math.min(AHEAD, cardDay + 1); draw(); });
      const name = el('div', 'day-title', dayName(start, t));
      name.append(el('small', 'day-sub', ` ${shortDate(start)}`));
      head.append(back, name, fwd);
      view.append(head);
      const list = items(cardDay);
      if (cardDay === 0 && list.length) {
        const left = list.filter((i) => !i.past).length;
        view.append(el('p', 'day-left', left ? `${left} still to come` : DAY_TEXTS.allDone));
      }
      view.append(listOf(start));
      const out = isOut('day');
      const b = button('day-link', out ? 'Take off screen' : 'Put on screen');
      b.addEventListener('click', () => { if (isOut('day')) hideView('day'); else showView('day'); draw(); });
      view.append(b);
    };
    card.addEventListener('keydown', (e) => {
      if (e.target?.matches?.('input, textarea, [contenteditable]')) return;
      if (e.key === 'ArrowLeft' && cardDay > -1) { cardDay -= 1; draw(); }
      if (e.key === 'ArrowRight' && cardDay < AHEAD) { cardDay += 1; draw(); }
    });
    draw();
    return card;
  }

  ctx.menus.provideCard('day-card', openDayCard);
  ctx.provideFeature('day', () => openDayCard(0));
  ctx.calendar.onChange(() => ctx.desk.refreshViews());
  ctx.desk.provideView('day', render);

  ctx.days = {
    items, firstOffset, listOf, render, papers: livePapers, titleOf: (p) => paperTitle(daysOf(p)), addDay, showView,
    hideView, isOut, toggle, openDayCard,
  };
  return ctx.days;
}
