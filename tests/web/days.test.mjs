// Day papers and day lists: reminders and events per local day in every time zone, how far back
// and ahead the lists reach, badges and titles, the paper's own fields, putting papers out and
// taking them off, the settings pop-up and the day card.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx, memoryStorage } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { createCalendar } from '../../web/js/desk/calendar.js';
import { createDesk } from '../../web/js/desk/desk.js';
import {
  DAY_TEXTS, addDays, badge, besideCard, cleanDayFields, createDays, dayItems, paperSub, paperTitle,
} from '../../web/js/desk/days.js';
import { clockText, nextTime } from '../../web/js/desk/time.js';
import { inZone, local } from './support/zones.mjs';

const KEY = 'quorins.';
const ZONES = ['Europe/London', 'America/New_York', 'Pacific/Auckland'];
const MIN = 60000;
const HOUR = 3600000;

const short = (t, opts) => new Intl.DateTimeFormat(undefined, opts).format(t);

const CALS = [
  { id: 'me', name: 'Mine', account: 'a@example.com', color: '#3A6FE0', own: true },
  { id: 'work', name: 'Work', account: 'b@example.com', color: '#22C55E', own: true },
];

/** A page with the calendar, the desk and its day papers, and reminders (the reminders' list). */
function page({ start, reminders = [], cal = null, papers = [] } = {}) {
  const storage = memoryStorage();
  if (cal) storage.setItem(`${KEY}cal`, JSON.stringify(cal));
  if (papers.length) storage.setItem(`${KEY}desk`, JSON.stringify(papers));
  const ctx = makeCtx({ start, storage });
  const said = [];
  ctx.say = (text, secs) => said.push([text, secs]);
  ctx.botSay = ctx.say;
  ctx.reminders = { list: () => reminders };
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  createCalendar(ctx);
  createDesk(ctx);
  createDays(ctx);
  return { ctx, said };
}

/** A day paper's element as the desk builds it (grip and "×" first), filled by the day papers. */
function drawPaper(ctx, paper) {
  const el = ctx.el('div', 'sticky paper k-day');
  el.append(ctx.el('div', 'grip'), ctx.el('button', 'px'));
  ctx.ui.append(el);
  ctx.days.render(paper, el);
  return { el, body: el };
}

const dayNodes = (ctx) => [...ctx.ui.querySelectorAll('.paper.k-day')];

test('an every-2-hours reminder is one "repeats through the day" item a day; a daily 8:00 one is on every day', () => {
  for (const zone of ZONES) {
    inZone(zone, () => {
      const t = local(2026, 2, 27, 10); // daylight saving starts in London and ends in Auckland this week
      const reminders = [
        { id: 'r1', at: t + 2 * HOUR, what: 'drink water', every: { ms: 2 * HOUR } },
        { id: 'r2', at: local(2026, 2, 28, 8), what: 'stretch', every: { h: 8, m: 0, days: null } },
        { id: 'r3', at: local(2026, 2, 29, 15, 30), what: '' },
      ];
      const { ctx } = page({ start: t, reminders });
      assert.equal(ctx.days.firstOffset(), -1, 'no calendar: from yesterday');
      for (let d = -1; d <= 13; d++) {
        const items = ctx.days.items(d);
        const day = addDays(t, d);
        const water = items.filter((i) => i.title === 'Drink water');
        assert.deepEqual(water.map((i) => i.when), d < 0 ? [] : [DAY_TEXTS.repeats], `${zone} day ${d}`);
        if (d === 0) assert.equal(water[0].at, t + 2 * HOUR);
        else if (d > 0) assert.equal(water[0].at, day);
        const stretch = items.filter((i) => i.title === 'Stretch');
        const eight = local(new Date(day).getFullYear(), new Date(day).getMonth(), new Date(day).getDate(), 8);
        assert.deepEqual(stretch.map((i) => [i.when, i.at, i.color, i.id]), [[`Reminder · ${clockText(eight)}`, eight, '#FFD23F', `r2:${eight}`]], `${zone} day ${d}`);
        assert.equal(stretch[0].past, eight < t);
        assert.deepEqual(items.filter((i) => i.title === 'Timer').map((i) => i.when), d === 2 ? [`Reminder · ${clockText(local(2026, 2, 29, 15, 30))}`] : []);
      }
    });
  }
});

test('a repeating reminder gives its runs within the day, at most six', () => {
  inZone('America/New_York', () => {
    const t = local(2026, 2, 8, 0, 30); // the night the clocks go forward
    const rule = { h: 2, m: 30, days: [0] };
    const items = dayItems({ reminders: [{ id: 'x', at: nextTime(rule, t), what: 'odd hour', every: rule }] }, local(2026, 2, 8), t);
    assert.equal(items.length, 1);
    assert.equal(items[0].at, nextTime(rule, local(2026, 2, 8) - 1));
    const none = dayItems({ reminders: [{ id: 'y', at: 1, what: 'x', every: { h: 9, m: 0, days: [1] } }] }, local(2026, 2, 8), t);
    assert.deepEqual(none, [], 'not on a Sunday');
  });
});

test('lists reach from the first day read to 13 days ahead', () => {
  for (const zone of ZONES) {
    inZone(zone, () => {
      const t = local(2026, 4, 20, 12);
      const rec = (from) => ({ at: 2, linked: true, data: { read: t, from, cals: CALS, events: [] } });
      const cases = [
        // [calendar record, first offset]
        [null, -1],
        [{ at: 1, linked: false }, -1],
        [rec(addDays(t, -4)), -3],
        [rec(addDays(t, -90)), -31],
        [rec(t - HOUR), 0],
      ];
      for (const [cal, first] of cases) {
        const { ctx } = page({ start: t, cal });
        assert.equal(ctx.days.firstOffset(), first, `${zone} ${JSON.stringify(cal)?.slice(0, 40)}`);
        const { body } = drawPaper(ctx, { id: 'd1', k: 'day', out: true });
        const secs = [...body.querySelectorAll('.dw-d')];
        assert.equal(secs.length, 13 - first + 1);
        assert.equal(secs.filter((s) => s.classList.contains('gone')).length, Math.abs(first));
        const ends = [...body.querySelectorAll('.dw-end')].map((e) => e.textContent);
        assert.deepEqual(ends, [DAY_TEXTS.firstRead, DAY_TEXTS.lastRead]);
        const list = (d) => ctx.days.listOf(addDays(t, d)).textContent;
        assert.equal(list(14), DAY_TEXTS.tooFar);
        assert.equal(list(first - 1), "That's further back than I read.");
        assert.equal(list(first), first < 0 ? DAY_TEXTS.wasNothing : DAY_TEXTS.nothing);
      }
      const { ctx } = page({ start: t });
      const { body } = drawPaper(ctx, { id: 'd1', k: 'day', out: true });
      const labels = [...body.querySelectorAll('.dw-day')].slice(0, 4).map((l) => l.textContent);
      const lab = (d) => `${short(addDays(t, d), { weekday: 'short' })} ${new Date(addDays(t, d)).getDate()}`;
      assert.deepEqual(labels, [`Yesterday · ${lab(-1)} · Nothing on`, `Today · ${lab(0)} · Nothing on`, `Tomorrow · ${lab(1)} · Nothing on`, `${lab(2)} · Nothing on`]);
    });
  }
});

test('a paper counts only its calendars: Reminders only shows no events; a vanished calendar shows nothing of it', () => {
  inZone('Pacific/Auckland', () => {
    const t = local(2026, 6, 1, 9);
    const events = [
      { id: 'e1', cal: 'me', title: '', start: t + HOUR, end: t + 2 * HOUR, where: 'Cafe' },
      { id: 'e2', cal: 'work', title: 'Review', start: t + 3 * HOUR, end: t + 4 * HOUR },
    ];
    const cal = { at: 2, linked: true, data: { read: t, cals: CALS, events } };
    const reminders = [{ id: 'r', at: t + 30 * MIN, what: 'tea' }];
    const { ctx } = page({ start: t, cal, reminders });
    const titles = (paper) => [...drawPaper(ctx, paper).body.querySelectorAll('section[data-day="0"] li .t')].map((n) => n.textContent);
    assert.deepEqual(titles({ id: 'a', k: 'day' }), ['Tea', 'Busy', 'Review']);
    assert.deepEqual(titles({ id: 'b', k: 'day', cals: ['_rem'] }), ['Tea']);
    assert.deepEqual(titles({ id: 'c', k: 'day', cals: ['gone-cal'] }), []);
    assert.deepEqual(titles({ id: 'd', k: 'day', cals: ['work', 'gone-cal'] }), ['Review']);
    const items = ctx.days.items(0);
    assert.equal(items[1].when, `${clockText(t + HOUR)} · Cafe`);
    assert.equal(items[1].color, '#3A6FE0');
    // The head: "3 to go"; the next item has its badge.
    const { body } = drawPaper(ctx, { id: 'e', k: 'day' });
    assert.equal(body.querySelector('.dw-left').textContent, '3 to go');
    assert.equal(body.querySelector('li.next .badge').textContent, 'in 30 min');
  });
});

test('badges, titles and subtitles', () => {
  inZone('Europe/London', () => {
    const now = local(2026, 0, 5, 10);
    const cases = [
      // [item, badge]
      [{ at: now - MIN, end: now + MIN }, 'Now'],
      [{ at: now + 50000, end: now + HOUR }, 'Now'],
      [{ at: now + 12 * MIN }, 'in 12 min'],
      [{ at: now + 59 * MIN + 50000 }, 'in 60 min'],
      [{ at: now + 3 * HOUR + 10 * MIN }, 'in 3 h'],
      [{ at: now + 2 * HOUR + 30 * MIN }, 'in 3 h'],
      [{ at: now + 2 * HOUR + 25 * MIN }, 'in 2 h'],
      [{ at: now + 13 * HOUR }, ''],
      [{ at: now - 1, end: now + HOUR, allDay: true }, ''],
    ];
    for (const [item, want] of cases) assert.equal(badge(item, now), want, JSON.stringify(item));
    assert.deepEqual([1, 2, 3, 7].map(paperTitle), ['Today', 'Today and tomorrow', 'Next 3 days', 'Next 7 days']);
    assert.equal(paperSub(1, now), `${short(now, { weekday: 'short' })} 5 ${short(now, { month: 'short' })}`);
    assert.equal(paperSub(3, now), `Today → ${short(local(2026, 0, 7), { weekday: 'short' })} 7`);
  });
});

test("a day paper's own fields are cleaned", () => {
  const cases = [
    [{ n: 3 }, { n: 3 }],
    [{ n: 1 }, {}],
    [{ n: 12 }, { n: 7 }],
    [{ n: 'x' }, {}],
    [{ d: 'week' }, { n: 7 }],
    [{ d: 'tomorrow', n: 5 }, { n: 2 }],
    [{ cals: ['a', 'a', 3, '', 'x'.repeat(121), ...[...Array(40)].map((_, i) => `c${i}`)] }, { cals: ['a', ...[...Array(29)].map((_, i) => `c${i}`)] }],
    [{ cals: [] }, {}],
    [{ look: 'glass', big: 1 }, { look: 'glass', big: 1 }],
    [{ look: 'neon', big: 2 }, {}],
  ];
  for (const [raw, want] of cases) assert.deepEqual(cleanDayFields(raw), want, JSON.stringify(raw));
});

test('adding papers next to the card, showing, hiding and telling whether one is out', () => {
  inZone('Europe/London', () => {
    assert.deepEqual(besideCard({ x: 100, y: 200, w: 300, h: 400 }, { w: 1920, h: 1040 }, 0), { x: 418, y: 200 });
    assert.deepEqual(besideCard({ x: 1500, y: 200, w: 300, h: 400 }, { w: 1920, h: 1040 }, 2), { x: 1212, y: 268 });
    assert.equal(besideCard({ x: 100, y: 0, w: 1700, h: 400 }, { w: 1920, h: 1040 }, 0), null);
    assert.equal(besideCard({ x: 100, y: 900, w: 300, h: 40 }, { w: 1920, h: 1040 }, 4).y, 728);
    const t = local(2026, 0, 5, 10);
    const { ctx } = page({ start: t });
    const held = () => ctx.desk.papers();
    assert.equal(ctx.days.isOut('day'), false);
    const id = ctx.days.showView('day');
    assert.deepEqual(held().map((p) => [p.id, p.k, p.out]), [[id, 'day', true]]);
    assert.equal(dayNodes(ctx).length, 1);
    assert.match(dayNodes(ctx)[0].textContent, /Today/);
    assert.ok(dayNodes(ctx)[0].querySelector('.grip'), "the desk's grip stays");
    assert.equal(ctx.days.isOut('day'), true);
    ctx.days.hideView('day');
    assert.equal(ctx.days.isOut('day'), false);
    assert.equal(dayNodes(ctx).length, 0);
    assert.equal(ctx.days.showView('day'), id, 'the first paper comes back');
    const added = ctx.days.addDay({ x: 100, y: 200, w: 300, h: 400 });
    assert.equal(held().length, 2);
    const rec = held().find((p) => p.id === added);
    assert.equal(rec.x, 418 / 1920);
    assert.ok(dayNodes(ctx).some((n) => n.classList.contains('drop-here')), 'the new one flashes');
    ctx.days.toggle(added);
    assert.equal(held().find((p) => p.id === added).out, undefined);
    // obj papers of one object
    assert.equal(ctx.days.isOut('obj', 'o1'), false);
    ctx.days.showView('obj', 'o1');
    assert.equal(ctx.days.isOut('obj', 'o1'), true);
    assert.equal(ctx.days.isOut('obj', 'o2'), false);
    ctx.days.hideView('obj', 'o1');
    assert.equal(ctx.days.isOut('obj', 'o1'), false);
  });
});

test('the settings pop-up: live changes, at least one calendar, Cancel drops, Save stores, Remove asks first', () => {
  inZone('America/New_York', () => {
    const t = local(2026, 0, 5, 10);
    const cal = { at: 2, linked: true, data: { read: t, cals: CALS, events: [] } };
    const { ctx, said } = page({ start: t, cal, papers: [{ id: 'pap1', k: 'day', out: true, at: 1 }] });
    const held = () => ctx.desk.papers();
    const el = dayNodes(ctx)[0];
    const body = el;
    const gear = () => body.querySelector('.dw-gear');
    gear().click();
    const pop = () => ctx.ui.querySelector('.dw-pop');
    assert.equal(pop().getAttribute('aria-label'), 'Widget settings');
    const btn = (label) => [...pop().querySelectorAll('button')].find((b) => b.textContent === label || b.getAttribute('aria-label') === label);
    btn('More days').click();
    btn('More days').click();
    assert.match(pop().textContent, /Today → /);
    assert.equal(dayNodes(ctx)[0].querySelector('.dw-title').textContent, 'Next 3 days', 'shown at once');
    btn('Clear').click();
    assert.ok(dayNodes(ctx)[0].classList.contains('glass'));
    btn('Cancel').click();
    assert.equal(pop(), null);
    assert.equal(dayNodes(ctx)[0].querySelector('.dw-title').textContent, 'Today');
    assert.ok(!dayNodes(ctx)[0].classList.contains('glass'));
    // Untick everything: the last one is refused.
    dayNodes(ctx)[0].querySelector('.dw-gear').click();
    const boxes = () => [...pop().querySelectorAll('.dp-cal:not(.dp-all) input')];
    assert.equal(boxes().length, 3);
    for (let i = 0; i < 3; i++) {
      const b = boxes().find((x) => x.checked);
      b.checked = false;
      b.dispatchEvent(new ctx.fake.window.Event('change'));
    }
    assert.deepEqual(said.at(-1), [DAY_TEXTS.needOne, 3]);
    assert.equal(boxes().filter((b) => b.checked).length, 1);
    btn('L').click();
    btn('Save').click();
    assert.deepEqual([held()[0].cals, held()[0].big, held()[0].n], [['_rem'], 1, undefined]);
    assert.ok(dayNodes(ctx)[0].classList.contains('big'));
    // Back to all calendars and the small size: the stored fields go.
    dayNodes(ctx)[0].querySelector('.dw-gear').click();
    const all = pop().querySelector('.dp-all input');
    all.checked = true;
    all.dispatchEvent(new ctx.fake.window.Event('change'));
    btn('S').click();
    btn('Save').click();
    assert.deepEqual([held()[0].cals, held()[0].big], [undefined, undefined]);
    // Remove asks, then a second press within 3 s deletes.
    dayNodes(ctx)[0].querySelector('.dw-gear').click();
    btn('Remove').click();
    assert.equal(btn('Sure? Tap again').textContent, 'Sure? Tap again');
    ctx.fake.clock.advance(3100);
    btn('Remove').click();
    btn('Sure? Tap again').click();
    assert.deepEqual(held(), []);
    assert.equal(dayNodes(ctx).length, 0);
  });
});

test('the day card walks from yesterday to 13 days ahead and puts the paper out', () => {
  for (const zone of ZONES) {
    inZone(zone, () => {
      const t = local(2026, 9, 24, 18);
      const reminders = [{ id: 'r', at: local(2026, 9, 24, 9), what: 'walk' }];
      const { ctx } = page({ start: t, reminders });
      ctx.useFeature('day');
      const card = () => ctx.cards.node;
      assert.equal(ctx.cards.kind(), 'day-card');
      assert.match(card().textContent, /All done for today/);
      const arrow = (label) => [...card().querySelectorAll('.day-arrow')].find((b) => b.getAttribute('aria-label') === label);
      arrow('Day before').click();
      assert.match(card().textContent, /Yesterday/);
      assert.match(card().textContent, /Nothing was on\./);
      assert.equal(arrow('Day before').disabled, true);
      for (let i = 0; i < 14; i++) arrow('Day after').click();
      assert.equal(arrow('Day after').disabled, true);
      assert.match(card().textContent, /Nothing on\. Wide open\./);
      const put = card().querySelector('.day-link');
      assert.equal(put.textContent, 'Put on screen');
      put.click();
      assert.equal(ctx.days.isOut('day'), true);
      assert.equal(card().querySelector('.day-link').textContent, 'Take off screen');
    });
  }
});

test('a paper scrolled away shows it, comes back to today 60 s after the pointer leaves, and keeps its place when redrawn', () => {
  inZone('Europe/London', () => {
    const t = local(2026, 0, 5, 10);
    const { ctx } = page({ start: t, papers: [{ id: 'pap1', k: 'day', out: true, at: 1 }] });
    ctx.fake.clock.frames(1);
    const paper = () => dayNodes(ctx)[0];
    const scroll = () => paper().querySelector('.dw-scroll');
    const Event = ctx.fake.window.Event;
    scroll().scrollTop = 500;
    scroll().dispatchEvent(new Event('scroll'));
    assert.ok(paper().querySelector('.dw-title').classList.contains('away'));
    assert.equal(paper().querySelector('.dw-reset').hidden, false);
    ctx.desk.refreshViews();
    ctx.fake.clock.frames(1);
    assert.equal(scroll().scrollTop, 500, 'the place is kept for the rest of the day');
    paper().dispatchEvent(new Event('pointerleave'));
    ctx.fake.clock.advance(59000);
    assert.equal(scroll().scrollTop, 500);
    ctx.fake.clock.advance(1000);
    assert.equal(scroll().scrollTop, 0);
    assert.equal(paper().querySelector('.dw-title').textContent, 'Today');
    assert.equal(paper().querySelector('.dw-reset').hidden, true);
    // The Home key does it at once.
    scroll().scrollTop = 300;
    scroll().dispatchEvent(new Event('scroll'));
    const home = new Event('keydown');
    home.key = 'Home';
    paper().dispatchEvent(home);
    assert.equal(scroll().scrollTop, 0);
  });
});
