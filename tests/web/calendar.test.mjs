// The calendar: what other devices send is cleaned, calendars not marked own count for nothing,
// heads-ups are said once (also after a restart), answers and lines read the local day in every
// time zone, and the copies of two devices converge by their times.
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { test } from 'node:test';
import { makeCtx, memoryStorage } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { E2e } from '../../web/js/friends/seal.js';
import { CAL_TEXTS, cleanData, createCalendar, kindOf, writeLine } from '../../web/js/desk/calendar.js';
import { createDays } from '../../web/js/desk/days.js';
import { createDesk } from '../../web/js/desk/desk.js';
import { clockText } from '../../web/js/desk/time.js';
import { inZone, local } from './support/zones.mjs';

const KEY = 'quorins.'; // the main window's store prefix
const ZONES = ['Europe/London', 'America/New_York', 'Pacific/Auckland'];
const MIN = 60000;
const DAY = 86400000;


const CALS = [
  { id: 'me', name: 'Mine', account: 'sam@example.com', color: '#3A6FE0', own: true },
  { id: 'hol', name: 'Holidays', account: 'sam@example.com', color: '#22C55E' },
];

function data(events, { read = 0, from } = {}) {
  return { read, from: from ?? read - DAY, cals: CALS, events };
}

/**
 * A page with the calendar and day papers on fakes: desk stand-in, recorded lines and sends.
 * opts: start, storage, rec ({at, linked, data}), prefs, e2e.
 */
function page({ start, storage = memoryStorage(), rec = null, prefs = null, e2e = null, away = false } = {}) {
  if (rec) storage.setItem(`${KEY}cal`, JSON.stringify(rec));
  if (prefs) storage.setItem(`${KEY}calPrefs`, JSON.stringify(prefs));
  const ctx = makeCtx({ start, storage });
  const said = [];
  const sent = [];
  const takers = new Map();
  ctx.say = (text, secs) => said.push([text, secs]);
  ctx.pet = { mode: 'idle', acts: [], queueAll(a) { this.acts.push(...a); } };
  ctx.devices = { take: (kind, fn) => takers.set(kind, fn) };
  ctx.friends = { away, e2e, self: async (v) => { sent.push(JSON.parse(JSON.stringify(v))); return true; } };
  ctx.botSay = ctx.say;
  ctx.reminders = { list: () => [] };
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  createCalendar(ctx);
  createDesk(ctx);
  createDays(ctx);
  return { ctx, said, sent, takers, storage };
}

const linkedRec = (events, opts) => ({ at: 5, linked: true, data: data(events, opts) });

test('what other devices send is cleaned field by field', () => {
  const long = 'x'.repeat(500);
  const d = cleanData({
    read: 1000,
    cals: [...Array(70)].map((_, i) => ({ id: `c${i}${long}`, name: `<b>n</b>\u202E${long}`, account: 7, color: i ? 'red' : '#AbCdEf', own: i === 0 ? true : 'yes' })),
    events: [
      { id: 'e1', cal: 'c0', title: '<img src=x onerror=alert(1)>', start: 1, end: 2, allDay: 'yes', where: { x: 1 } },
      { id: 'e2', cal: 'c0', title: 't', start: '1', end: 2 },
      { id: 'e3', cal: 'c0', title: 't', start: 1 },
      ...[...Array(450)].map((_, i) => ({ id: `n${i}`, cal: 'c0', start: i, end: i + 1 })),
    ],
  });
  assert.equal(d.cals.length, 60);
  assert.deepEqual(d.cals.slice(0, 2).map((c) => [c.id.length, c.name.length, c.account, c.color, c.own]),
    [[40, 80, '', '#AbCdEf', true], [40, 80, '', '#9AA3C7', false]]);
  assert.ok(!d.cals[0].name.includes('\u202E'));
  assert.equal(d.from, 1000 - DAY);
  assert.equal(d.events.length, 400);
  assert.deepEqual(d.events[0], { id: 'e1', cal: 'c0', title: '<img src=x onerror=alert(1)>', start: 1, end: 2, allDay: false, where: '' });
  assert.equal(d.events[1].id, 'n0', 'events without finite start and end are dropped');
  for (const bad of [null, {}, { cals: [] }, { events: [] }, { cals: {}, events: [] }]) assert.equal(cleanData(bad), null);
});

test('titles, places and names reach the card as text only', () => {
  inZone('Europe/London', () => {
    const t = local(2026, 2, 12, 9);
    const ev = { id: 'x', cal: 'me', title: '<b>Plan</b>', start: t + 3600e3, end: t + 7200e3, where: '<i>Room</i>' };
    const { ctx } = page({ start: t, rec: linkedRec([ev], { read: t }) });
    const card = ctx.calendar.open();
    assert.equal(card.querySelector('b, i[class=""], img'), null);
    assert.match(card.textContent, /<b>Plan<\/b>/);
    assert.match(card.textContent, /<i>Room<\/i>/);
  });
});

test('a calendar not marked own is off until turned on: no heads-up, no answer, no line, no day item', () => {
  for (const zone of ZONES) {
    inZone(zone, () => {
      const t = local(2026, 2, 12, 9);
      const evs = [
        { id: 'h1', cal: 'hol', title: 'Holiday thing', start: t + 5 * MIN, end: t + 65 * MIN },
        { id: 'unknown', cal: 'gone', title: 'Unknown cal', start: t + 6 * MIN, end: t + 65 * MIN },
      ];
      const { ctx, said, sent } = page({ start: t, rec: linkedRec(evs, { read: t }) });
      const cal = ctx.calendar;
      assert.equal(cal.tick(), false);
      assert.equal(cal.answer("what's on today?"), true);
      assert.equal(said.at(-1)[0], 'Nothing on your calendar today. Wide open.', zone);
      assert.deepEqual([cal.upcoming(5), cal.morning(), cal.day(t), cal.busyDays(2026, 2)], [[], '', [], []]);
      assert.equal(cal.context('am i busy today'), ' Their calendar is clear for the next couple of days.');
      assert.deepEqual(ctx.days.items(0), []);
      assert.deepEqual(cal.cals().map((c) => c.id), ['me']);
      // Turned on: it counts (and the choice travels with a newer time).
      cal.setPrefs({ off: [] });
      assert.equal(sent.at(-1).kind, 'cal');
      assert.deepEqual(sent.at(-1).prefs.off, []);
      assert.equal(cal.tick(), true);
      assert.equal(said.at(-1)[0], 'Holiday thing in 5 minutes.');
      assert.equal(cal.upcoming(5).length, 2);
    });
  }
});

test('a heads-up is said once, also after a restart; disconnecting forgets what was said', () => {
  inZone('America/New_York', () => {
    const t = local(2026, 2, 12, 9);
    const evs = [
      { id: 'all', cal: 'me', title: 'Trip', start: Date.UTC(2026, 2, 12), end: Date.UTC(2026, 2, 13), allDay: true },
      { id: 's1', cal: 'me', title: 'Standup', start: t + 9 * MIN + 20000, end: t + 30 * MIN, where: 'Room 4' },
      { id: 's2', cal: 'me', title: '', start: t + 30 * MIN, end: t + 40 * MIN },
    ];
    const first = page({ start: t, rec: linkedRec(evs, { read: t }) });
    first.ctx.fake.clock.advance(30000);
    assert.deepEqual(first.said, [['Standup in 9 minutes, at Room 4.', 8]]);
    assert.deepEqual(first.ctx.pet.acts, ['come', 'wave']);
    first.ctx.fake.clock.advance(60000);
    assert.equal(first.said.length, 1);
    // A restart on the same store: nothing again for Standup; the next one comes in its time.
    const again = page({ start: t + 90000, storage: first.storage });
    assert.equal(again.ctx.calendar.tick(), false);
    again.ctx.fake.clock.advance(20 * MIN);
    assert.deepEqual(again.said.map((s) => s[0]), ['Something on your calendar in 10 minutes.']);
    // Disconnect: unlinked everywhere, the said list emptied, the line said.
    const { ctx, said, sent, storage } = again;
    ctx.calendar.disconnect();
    assert.equal(said.at(-1)[0], CAL_TEXTS.let);
    assert.equal(storage.getItem(`${KEY}calSaid`), '[]');
    assert.equal(sent.at(-1).kind, 'cal');
    assert.equal(sent.at(-1).rec.linked, false);
    assert.ok(sent.at(-1).rec.at > 5);
    assert.equal(ctx.calendar.linked(), false);
    assert.equal(JSON.parse(storage.getItem(`${KEY}cal`)).data, null);
    // Linked again from the phone: what was said is forgotten, so Standup (moved) is said again.
    ctx.calendar.take({ at: sent.at(-1).rec.at + 1, linked: true, data: data([{ ...evs[1], start: ctx.clock.now() + 5 * MIN, end: ctx.clock.now() + 9 * MIN }], { read: ctx.clock.now() }) });
    assert.equal(ctx.calendar.tick(), true);
    assert.equal(said.at(-1)[0], 'Standup in 5 minutes, at Room 4.');
  });
});

test('no heads-up while turned off, while unlinked or while the bot is on another device', () => {
  inZone('Europe/London', () => {
    const t = local(2026, 5, 1, 9);
    const rec = linkedRec([{ id: 'a', cal: 'me', title: 'A', start: t + 2 * MIN, end: t + 9 * MIN }], { read: t });
    for (const [why, opts] of [['heads off', { prefs: { at: 1, off: null, heads: false } }], ['away', { away: true }], ['unlinked', { rec: { at: 1, linked: false } }]]) {
      const { ctx } = page({ start: t, rec, ...opts });
      assert.equal(ctx.calendar.tick(), false, why);
    }
  });
});

test('an all-day event of 12 March UTC is on 12 March in every zone', () => {
  for (const zone of [...ZONES, 'America/Los_Angeles']) {
    inZone(zone, () => {
      const t = local(2026, 2, 10, 12);
      const ev = { id: 'd', cal: 'me', title: 'Moving day', start: Date.UTC(2026, 2, 12), end: Date.UTC(2026, 2, 13), allDay: true };
      const { ctx, said } = page({ start: t, rec: linkedRec([ev], { read: t }) });
      const cal = ctx.calendar;
      assert.deepEqual(cal.busyDays(2026, 2), [12], zone);
      assert.deepEqual([11, 12, 13].map((d) => cal.day(local(2026, 2, d)).length), [0, 1, 0], zone);
      assert.deepEqual([1, 2, 3].map((d) => ctx.days.items(d).map((i) => i.when)), [[], ['All day'], []], zone);
      cal.answer("what's on thursday?");
      assert.equal(said.at(-1)[0], 'Thursday: Moving day all day.', zone);
    });
  }
});

test('answers read the line and the local days', () => {
  const cases = [
    // [line, kind]
    ['Link my Google calendar', 'connect'],
    ['can you sync up your calendars', 'connect'],
    ['calendar link', 'connect'],
    ['add lunch to my calendar', 'write'],
    ['please put the dentist into the calendar', 'write'],
    ["what's my next meeting", 'next'],
    ["When's my next thing?", 'next'],
    ["what's on this week?", 'week'],
    ['anything on the weekend', 'weekend'],
    ['do i have anything tomorrow', 'tomorrow'],
    ["What’s on Friday?", { weekday: 5 }],
    ['am i free tonight', 'today'],
    ["what's the weather tomorrow", null],
    ['what is the forecast this week', null],
    ['remind me what is on tomorrow', null],
    ['tomorrow', null],
    ['what is love', null],
    ["what's on?", 'today'],
    ["what's on your mind?", null],
    ['anything on my plate I should know about', null],
  ];
  for (const [line, kind] of cases) assert.deepEqual(kindOf(line), kind, line);
});

test('each answer with its words, in every zone', () => {
  for (const zone of ZONES) {
    inZone(zone, () => {
      const sat = local(2026, 2, 14, 10); // a Saturday
      const ev = (id, d, h, title, extra = {}) => ({ id, cal: 'me', title, start: local(2026, 2, d, h), end: local(2026, 2, d, h + 1), ...extra });
      const evs = [
        ev('a', 14, 8, 'Run'), // over by 10:00
        ev('b', 14, 15, 'Lunch'),
        ev('c', 15, 9, ''),
        ev('d', 21, 11, 'Next Saturday'),
        { id: 'e', cal: 'me', title: 'Fair', start: Date.UTC(2026, 2, 17), end: Date.UTC(2026, 2, 18), allDay: true },
      ];
      const { ctx, said } = page({ start: sat, rec: linkedRec(evs, { read: sat }) });
      const ask = (line) => { assert.equal(ctx.calendar.answer(line), true, line); return said.at(-1); };
      const c = (d, h) => clockText(local(2026, 2, d, h));
      assert.deepEqual(ask("what's on saturday?"), [`Today: Lunch at ${c(14, 15)}.`, 5.5]);
      assert.deepEqual(ask('anything tomorrow?'), [`Tomorrow: something at ${c(15, 9)}.`, 5.5]);
      assert.deepEqual(ask("what's on monday"), ['Nothing on your calendar Monday. Wide open.', 4]);
      assert.deepEqual(ask('my week?'), [`3 things this week, today, tomorrow and Tuesday. First up: Lunch, today at ${c(14, 15)}.`, 7]);
      assert.deepEqual(ask("what's on this weekend"), [`3 things this weekend, today and tomorrow. First up: Run, today at ${c(14, 8)}.`, 7]);
      assert.deepEqual(ask("what's next"), [`Next up: Lunch, today at ${c(14, 15)}.`, 5]);
      assert.deepEqual(ask('add lunch to my calendar'), [writeLine(true), 7]);
      assert.deepEqual(ask('connect my calendar'), [CAL_TEXTS.linked, 5]);
      assert.equal(ctx.calendar.answer('what is love'), false);
      assert.equal(ctx.calendar.morning(), ` One thing today. First up, Lunch at ${c(14, 15)}.`);
      assert.equal(ctx.calendar.context('am i busy tomorrow?'),
        ` Their calendar: Lunch today at ${c(14, 15)}; busy tomorrow at ${c(15, 9)}.`);
      assert.equal(ctx.calendar.context('tell me a joke'), '');
      assert.deepEqual(ctx.calendar.upcoming(2), [
        { title: 'Lunch', when: `today at ${c(14, 15)}`, color: '#3A6FE0' },
        { title: 'Busy', when: `tomorrow at ${c(15, 9)}`, color: '#3A6FE0' },
      ]);
    });
  }
});

test('many things on a day: four named, the rest counted; unlinked lines point to the phone', () => {
  inZone('Pacific/Auckland', () => {
    const t = local(2026, 3, 6, 7);
    const evs = [...Array(6)].map((_, i) => ({ id: `e${i}`, cal: 'me', title: `T${i}`, start: local(2026, 3, 6, 9 + i), end: local(2026, 3, 6, 10 + i) }));
    const { ctx, said } = page({ start: t, rec: linkedRec(evs, { read: t }) });
    ctx.calendar.answer('whats on today');
    const c = (h) => clockText(local(2026, 3, 6, h));
    assert.deepEqual(said.at(-1), [`Today: T0 at ${c(9)}, T1 at ${c(10)}, T2 at ${c(11)} and T3 at ${c(12)}, and 2 more.`, 10]);
    assert.equal(ctx.calendar.morning(), ` 6 things today. First up, T0 at ${c(9)}.`);
    const off = page({ start: t });
    for (const [line, text] of [['add lunch to my calendar', writeLine(false)], ["what's on tomorrow", CAL_TEXTS.linkHere], ['link my calendar', CAL_TEXTS.linkHere]]) {
      off.ctx.calendar.answer(line);
      assert.equal(off.said.at(-1)[0], text, line);
    }
    assert.equal(writeLine(false), 'I can only read your calendar, not add to it. Put it in your calendar app and I\'ll see it once it\'s linked. Or say "remind me tomorrow at 9 to..." and I\'ll remind you.');
    assert.deepEqual([off.ctx.calendar.morning(), off.ctx.calendar.context('today?'), off.ctx.calendar.upcoming(3)], ['', '', []]);
  });
});

test('two devices converge: newer wins, a linked record without data never replaces, calWant asks back', async () => {
  const t = Date.UTC(2026, 2, 12, 9);
  const { ctx, sent, takers } = page({ start: t, rec: linkedRec([], { read: t }) });
  const cal = ctx.calendar;
  const listened = [];
  cal.onChange(() => listened.push('x'));
  await takers.get('cal')({ kind: 'cal', rec: { at: 9, linked: true }, prefs: { at: 0 } });
  assert.deepEqual(listened, [], 'linked without data is not taken');
  await takers.get('cal')({ kind: 'cal', rec: { at: 4, linked: false }, prefs: null });
  assert.equal(cal.linked(), true, 'an older record is not taken');
  await takers.get('cal')({ kind: 'cal', rec: { at: 9, linked: true, data: data([{ id: 'n', cal: 'me', start: t + DAY, end: t + DAY + 1 }], { read: t }) }, prefs: { at: 3, off: ['me', 5], heads: 0 } });
  assert.equal(listened.length, 1);
  assert.deepEqual(JSON.parse(ctx.fake.storage.getItem(`${KEY}calPrefs`)), { at: 3, off: ['me'], heads: true });
  assert.equal(JSON.parse(ctx.fake.storage.getItem(`${KEY}cal`)).at, 9);
  // calWant: the newer side sends its copy; the older asks back.
  sent.length = 0;
  await takers.get('calWant')({ kind: 'calWant', at: 1, prefsAt: 3 });
  assert.deepEqual(sent.map((m) => m.kind), ['cal']);
  await takers.get('calWant')({ kind: 'calWant', at: 20, prefsAt: 3 });
  assert.deepEqual(sent.at(-1), { kind: 'calWant', at: 9, prefsAt: 3 });
  await takers.get('calWant')({ kind: 'calWant', at: 9, prefsAt: 3 });
  assert.equal(sent.length, 2, 'equal times: nothing to say');
  await cal.catchUp();
  assert.deepEqual(sent.at(-1), { kind: 'calWant', at: 9, prefsAt: 3 });
  // A restart reads what was taken; an unreadable store is the default.
  const bad = memoryStorage();
  bad.setItem(`${KEY}cal`, '{nope');
  bad.setItem(`${KEY}calPrefs`, '[1]');
  bad.setItem(`${KEY}calSaid`, '"x"');
  const fresh = page({ start: t, storage: bad });
  assert.equal(fresh.ctx.calendar.linked(), false);
  assert.equal(fresh.ctx.calendar.tick(), false);
});

test('the account copy is sealed to the own key and opens on another device of the account', async () => {
  const t = Date.UTC(2026, 2, 12, 9);
  const now = () => t;
  const keys = () => { const m = new Map(); return { get: (k) => m.get(k) ?? null, set: (k, v) => m.set(k, String(v)), remove: (k) => m.delete(k) }; };
  const mine = new E2e(keys(), webcrypto, () => t - 1000); // the older pair: the account settles on it
  await mine.ready;
  const other = new E2e(keys(), webcrypto, now);
  await other.ready;
  await other.adopt(await mine.share());
  const ev = { id: 'e', cal: 'me', title: 'Dentist', start: t + DAY, end: t + DAY + 3600e3 };
  const a = page({ start: t, rec: linkedRec([ev], { read: t }), e2e: mine });
  const out = await a.ctx.calendar.exportData();
  assert.equal(out.rec.linked, true);
  assert.equal(out.rec.pub, mine.pub);
  assert.ok(!JSON.stringify(out).includes('Dentist'));
  assert.equal((await a.ctx.calendar.exportData()).rec.box, out.rec.box, 'the box is reused while at stays');
  const b = page({ start: t, e2e: other });
  assert.equal(await b.ctx.calendar.mergeData(out), true);
  assert.equal(b.ctx.calendar.visibleEvents()[0].title, 'Dentist');
  const c = page({ start: t, e2e: new E2e(keys(), webcrypto, now) });
  assert.equal(await c.ctx.calendar.mergeData(out), false, 'a box that does not open leaves the record');
  assert.equal(await b.ctx.calendar.mergeData({ rec: { at: 2, linked: false } }), false, 'older');
  const unsealed = page({ start: t, rec: linkedRec([ev], { read: t }), e2e: null });
  assert.deepEqual(Object.keys(await unsealed.ctx.calendar.exportData()), ['prefs']);
});

test('the card: month grid, chosen day, settings and disconnect on the second press', () => {
  inZone('Europe/London', () => {
    const t = local(2026, 2, 12, 9);
    const evs = [{ id: 'a', cal: 'me', title: 'Dentist', start: local(2026, 2, 20, 10), end: local(2026, 2, 20, 11) }];
    const { ctx, said } = page({ start: t, rec: linkedRec(evs, { read: t - 5 * MIN }) });
    let card = ctx.calendar.open();
    const days = [...card.querySelectorAll('.cal-day')];
    assert.equal(days.length, 31);
    assert.deepEqual(['today', 'busy', 'sel', 'far'].map((c) => days.filter((d) => d.classList.contains(c)).map((d) => d.textContent)),
      [['12'], ['20'], ['12'], ['26', '27', '28', '29', '30', '31']]);
    assert.equal(card.querySelector('.cal-chosen').textContent, `Today · ${new Intl.DateTimeFormat(undefined, { weekday: 'short' }).format(t)} 12 ${new Intl.DateTimeFormat(undefined, { month: 'short' }).format(t)}`);
    days[19].click();
    card = ctx.cards.node;
    assert.match(card.querySelector('.day-list').textContent, /Dentist/);
    days[27].click();
    assert.equal(ctx.cards.node.querySelector('.day-empty').textContent, 'Too far ahead for me to see yet.');
    // Put on my screen, then the chip toggles it.
    ctx.cards.node.querySelector('.cal-put').click();
    assert.equal(ctx.days.papers().length, 1);
    const chip = ctx.cards.node.querySelector('.cal-chips .pill');
    assert.deepEqual([chip.textContent, chip.getAttribute('aria-pressed'), chip.title], ['Today', 'true', 'Showing. Click to hide']);
    chip.click();
    assert.equal(ctx.days.isOut('day'), false);
    // Settings
    ctx.cards.node.querySelector('.cal-gear').click();
    card = ctx.cards.node;
    assert.match(card.textContent, /From your phone, checked 5 min ago\./);
    assert.match(card.textContent, /sam@example\.com · 1 of 2/);
    const dis = [...card.querySelectorAll('button')].find((b) => b.textContent === 'Disconnect');
    dis.click();
    assert.equal(dis.textContent, CAL_TEXTS.sure);
    ctx.fake.clock.advance(3100);
    assert.equal(dis.textContent, 'Disconnect');
    dis.click();
    dis.click();
    assert.equal(said.at(-1)[0], CAL_TEXTS.let);
    assert.match(ctx.cards.node.textContent, /Link it on your phone/);
  });
});

test('the day peek opens beside the rectangle, toggles on the same day and closes on Escape', () => {
  inZone('Europe/London', () => {
    const t = local(2026, 2, 12, 9);
    const { ctx } = page({ start: t });
    const day = local(2026, 2, 12);
    const node = ctx.calendar.peekDay(day, { x: 100, y: 200, w: 40, h: 40 });
    assert.ok(node.classList.contains('cal-pop'));
    assert.equal(node.style.left, '148px');
    assert.match(node.textContent, /Nothing on\. Wide open\./);
    assert.equal(ctx.calendar.peekDay(day, { x: 100, y: 200, w: 40, h: 40 }), null);
    assert.equal(ctx.ui.querySelector('.cal-pop'), null);
    const right = ctx.calendar.peekDay(day, { x: 1800, y: 200, w: 40, h: 40 });
    assert.ok(right.classList.contains('left'));
    const ev = new ctx.fake.window.Event('keydown');
    ev.key = 'Escape';
    ctx.doc.dispatchEvent(ev);
    assert.equal(ctx.ui.querySelector('.cal-pop'), null);
  });
});
