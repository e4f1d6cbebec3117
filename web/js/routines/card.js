// The Routines card (kind "routines"): every routine as a row with its when and words, its last
// runs, an on/off switch and a "…" menu (Run now, Remove), a mend button for a paused one, the
// "Start one" shortcuts and the small routine maker. The maker's form rules are pure (makerRoutine)
// so node can test what a form makes.
//
// createRoutinesCard(ctx) returns {open, draw}; it provides the card and the launcher word
// "routines" (chat's "show my routines" and the Reminders card's Routines button open it). It keeps the open
// Reminders and Routines cards and the room's cuckoo clock in step with the routines. It reads
// ctx.routines, and when called: cards, menus, provideFeature, desk (notes, lists), reminders.draw,
// room.routinesChanged, timers, locale.
import { cutChars, textMakers } from '../page/helpers.js';
import { clockText } from '../desk/time.js';
import { cap, shortDay } from './rules.js';

export const CARD_LINES = Object.freeze({
  title: 'Routines',
  none: 'None yet. Tell me one, like "every morning at 8 put a quote on my Morning note", or start one here.',
  start: 'Start one',
  pick: 'Pick where it goes.',
  off: 'You turned it off.',
  sure: 'Remove it?',
});

const MEND = { note: 'Make a new note', list: 'Make a new list', desk: 'Try again' };
const ICONS = { list: 'memories', note: 'files', object: 'room', ai: 'helpers', bot: 'bot' };
export const WHEN_CHIPS = Object.freeze([
  ['Every day', null], ['Weekdays', [1, 2, 3, 4, 5]], ['Weekends', [0, 6]], ['Mondays', [1]], ['Fridays', [5]],
]);
export const GET_CHIPS = Object.freeze(['A line for the day', 'My own words', 'A wave']);

/**
 * What the maker's form makes: a routine {every, steps} or null. form: {days, time ("HH:MM", empty
 * for 08:00), get, words, put: {kind: "new" | "note" | "list" | "say", id}}.
 */
export function makerRoutine(form) {
  const m = /^(\d{1,2}):(\d{2})$/.exec(String(form.time ?? '').trim() || '08:00');
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  const every = { h: Number(m[1]), m: Number(m[2]), days: form.days ?? null };
  if (form.get === 'A wave') return { every, steps: [{ do: 'bot.act', moves: ['wave'] }] };
  const words = String(form.words ?? '').trim();
  const own = form.get === 'My own words';
  if (own && !words) return null;
  const put = form.put ?? { kind: 'new' };
  if (put.kind === 'say') return own ? { every, steps: [{ do: 'bot.act', moves: ['wave'], say: cutChars(words, 80) }] } : null;
  if (put.kind === 'list') {
    if (!own) return null;
    const items = words.split(',').map((t) => t.trim()).filter(Boolean).slice(0, 10);
    return items.length ? { every, steps: [{ do: 'list.add', list: put.id, items }] } : null;
  }
  const source = own ? { do: 'text.fixed', words: cutChars(words, 280) } : { do: 'quote.pick' };
  if (put.kind === 'note') return { every, steps: [source, { do: 'note.write', note: put.id, mode: 'replace' }] };
  return { every, steps: [source, { do: 'note.new' }] };
}

export function createRoutinesCard(ctx) {
  const { el, button } = textMakers(ctx);
  let card = null;
  let maker = null; // the form while the maker is open
  let menuFor = null; // the row whose "…" menu is open
  let sure = null; // {id, timer} while "Remove it?" waits for its second tap

  const routines = () => ctx.routines;
  const notes = () => (ctx.desk?.notes?.() ?? []).filter((n) => n?.name);
  const lists = () => ctx.desk?.lists?.() ?? [];
  const isOpen = () => !!card && ctx.cards?.node === card;

  function row(r) {
    const li = el('li', r.paused ? 'off' : '');
    li.dataset.id = r.id;
    const icon = el('span', `rt-ico rt-${r.icon}`);
    if (ctx.svg) icon.append(ctx.svg(ICONS[r.icon] ?? 'bot'));
    const body = el('div', 'rt-body');
    const head = el('div', 'rt-what');
    head.append(el('b', '', `${r.when || 'Broken'}:`), textNode(' '), el('span', '', r.words || "I can't read this one."));
    body.append(head);
    const state = el('div', 'rt-state');
    if (r.paused) {
      state.append(el('span', 'why', `Paused. ${r.why}`.trim()));
      if (MEND[r.fix]) {
        const mend = button('rt-mend', MEND[r.fix]);
        mend.addEventListener('click', () => { routines().fix(r.id); draw(); });
        state.append(mend);
      }
    } else if (Number.isFinite(r.next)) {
      state.append(el('span', 'next', `Next: ${shortDay(r.next)} ${clockText(r.next, ctx.locale)}`));
    }
    body.append(state);
    if (r.log.length) {
      const runs = el('div', 'rt-runs');
      for (const e of r.log) {
        const mark = el('span', e.ok ? 'ok' : 'bad', e.ok ? '✓' : '✗');
        mark.title = `${shortDay(e.at)} ${clockText(e.at, ctx.locale)}: ${e.words}`;
        runs.append(mark);
      }
      runs.append(el('span', 'last', r.lastWords));
      body.append(runs);
    }
    const side = el('div', 'rt-side');
    const sw = button(`switch${r.paused ? '' : ' on'}`, r.paused ? 'Off' : 'On');
    sw.setAttribute('aria-pressed', r.paused ? 'false' : 'true');
    sw.addEventListener('click', () => { routines().setPaused(r.id, !r.paused, CARD_LINES.off); draw(); });
    const more = button('rt-more', '…');
    more.setAttribute('aria-label', 'More');
    more.addEventListener('click', () => { menuFor = menuFor === r.id ? null : r.id; draw(); });
    side.append(sw, more);
    li.append(icon, body, side);
    if (menuFor === r.id) li.append(menu(r));
    return li;
  }

  function textNode(text) { return ctx.doc.createTextNode(text); }

  function menu(r) {
    const box = el('div', 'rt-menu');
    const run = button('', 'Run now');
    run.addEventListener('click', () => { menuFor = null; Promise.resolve(routines().runNow(r.id)).finally(draw); draw(); });
    const asking = sure?.id === r.id;
    const remove = button(asking ? 'no sure' : 'no', asking ? CARD_LINES.sure : 'Remove');
    remove.addEventListener('click', () => {
      if (sure?.id === r.id) {
        ctx.timers.clearTimeout(sure.timer);
        sure = null;
        menuFor = null;
        routines().drop(r.id);
        draw();
        return;
      }
      if (sure) ctx.timers.clearTimeout(sure.timer);
      sure = { id: r.id, timer: ctx.timers.setTimeout(() => { sure = null; draw(); }, 3000) };
      draw();
    });
    box.append(run, remove);
    return box;
  }

  // ---- the maker ----

  function newForm(kind) {
    if (kind === 'weekly') {
      const first = lists()[0];
      return { days: [1], time: '09:00', get: 'My own words', words: '', put: first ? { kind: 'list', id: first.id } : { kind: 'new' } };
    }
    return { days: null, time: '08:00', get: 'A line for the day', words: '', put: { kind: 'new' } };
  }

  function chip(label, on, fn) {
    const b = button(`chip${on ? ' on' : ''}`, label);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
    b.addEventListener('click', fn);
    return b;
  }

  function makerNode() {
    const f = maker;
    const box = el('div', 'rt-maker');
    const sameDays = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    const whenRow = el('div', 'chips');
    for (const [label, days] of WHEN_CHIPS) whenRow.append(chip(label, sameDays(f.days, days), () => { f.days = days; draw(); }));
    const time = el('input', 'rt-time');
    time.type = 'time';
    time.value = f.time;
    time.addEventListener('input', () => { f.time = time.value; drawLine(); });
    whenRow.append(time);
    box.append(el('div', 'part', 'When'), whenRow);

    const getRow = el('div', 'chips');
    for (const g of GET_CHIPS) {
      getRow.append(chip(g, f.get === g, () => {
        f.get = g;
        if (g !== 'My own words' && (f.put.kind === 'say' || f.put.kind === 'list')) f.put = { kind: 'new' };
        draw();
      }));
    }
    box.append(el('div', 'part', 'Get'), getRow);
    if (f.get === 'My own words') {
      const words = el('input', 'rt-words');
      words.type = 'text';
      words.maxLength = 280;
      words.placeholder = f.put.kind === 'list' ? 'milk, eggs, bread' : 'Plan the week';
      words.value = f.words;
      words.addEventListener('input', () => { f.words = cutChars(words.value, 280); drawLine(); });
      box.append(words);
    }
    if (f.get !== 'A wave') {
      const putRow = el('div', 'chips');
      const put = (p, label) => putRow.append(chip(label, f.put.kind === p.kind && f.put.id === p.id, () => { f.put = p; draw(); }));
      put({ kind: 'new' }, 'A new note');
      for (const n of notes().slice(0, 4)) put({ kind: 'note', id: n.id }, `${n.name} note`);
      if (f.get === 'My own words') {
        for (const l of lists().slice(0, 3)) put({ kind: 'list', id: l.id }, `${l.title} list`);
        put({ kind: 'say' }, 'I say it');
      }
      box.append(el('div', 'part', 'Put it'), putRow);
    }
    const line = el('p', 'note rt-line');
    const row = el('div', 'row');
    const go = button('yes', 'Set it up');
    const cancel = button('ghost no', 'Cancel');
    go.addEventListener('click', async () => {
      const r = makerRoutine(f);
      if (!r) return;
      if (await routines().plan(r)) { maker = null; }
      draw();
    });
    cancel.addEventListener('click', () => { maker = null; draw(); });
    row.append(go, cancel);
    box.append(line, row);
    box.drawLine = () => {
      const r = makerRoutine(f);
      const words = r ? routines().describe({ id: 'draft000', ...r, at: 0 }) : '';
      line.textContent = words || CARD_LINES.pick;
      go.disabled = !r;
    };
    return box;
  }

  let makerBox = null;
  const drawLine = () => makerBox?.drawLine();

  /** "Morning quote": every day at 8 a quote on the note named Morning, or a new one made on yes. */
  function morningQuote() {
    const morning = notes().find((n) => n.name.toLowerCase() === 'morning');
    const target = morning ? { do: 'note.write', note: morning.id, mode: 'replace' }
      : { do: 'note.write', mode: 'replace', _make: { kind: 'note', name: 'Morning' } };
    return routines().plan({ every: { h: 8, m: 0, days: null }, steps: [{ do: 'quote.pick' }, target] });
  }

  function draw() {
    if (!isOpen()) return;
    const r = routines();
    card.replaceChildren();
    card.append(el('h3', '', CARD_LINES.title));
    const rows = r?.rows?.() ?? [];
    if (rows.length) {
      const ul = el('ul', 'rtn');
      for (const x of rows) ul.append(row(x));
      card.append(ul);
    } else {
      card.append(el('p', 'note', CARD_LINES.none));
    }
    makerBox = null;
    if (maker) {
      makerBox = makerNode();
      card.append(makerBox);
      drawLine();
    } else {
      const starts = el('div', 'chips rt-start');
      const quote = button('', 'Morning quote');
      quote.addEventListener('click', () => { Promise.resolve(morningQuote()).finally(draw); });
      const weekly = button('', 'Weekly list');
      weekly.addEventListener('click', () => { maker = newForm('weekly'); draw(); });
      const fresh = button('', 'New routine');
      fresh.addEventListener('click', () => { maker = newForm('new'); draw(); });
      starts.append(quote, weekly, fresh);
      card.append(el('div', 'part', CARD_LINES.start), starts);
    }
    ctx.cards.addClose();
  }

  function open() {
    ctx.chat?.close?.(true);
    const c = ctx.cards.openCard('routines');
    if (!c) return null;
    card = c;
    maker = null;
    menuFor = null;
    draw();
    return c;
  }

  routines()?.onChanged?.(() => {
    try { ctx.reminders?.draw?.(); } catch (e) { console.error(e); }
    // A save from the check keeps the maker's typing where it is.
    const typing = ctx.doc.activeElement;
    if (!(maker && typing?.tagName === 'INPUT' && card?.contains(typing))) draw();
    try { ctx.room?.routinesChanged(); } catch (e) { console.error(e); }
  });
  ctx.menus?.provideCard?.('routines', open);
  ctx.provideFeature?.('routines', () => open());
  return { open, draw };
}
