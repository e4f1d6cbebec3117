// Reminders, the desk and the calendar in the real app, one app on a data home, restarted once,
// on the fake relay (tests/fakes/relay.mjs) with the person's phone (tests/fakes/own_device.mjs)
// joined to its account: a reminder rings, snoozes, shows on the Reminders card and, after the
// restart, rings late; notes are made in chat, dragged onto each other by the X server, spread and
// thrown away; papers and the calendar travel between the computer and the phone. Everything is
// waited on through the page's state, never on the bot's walk.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { removeDir, tempDir } from './webdriver.mjs';
import {
  botLines, clickStill, inPage, mainXWindow, onDisk, painted, pointTo, readyApp, screenshot, tell, until, x,
} from './helpers.mjs';
import { startRelay } from '../fakes/relay.mjs';
import { startOwnDevice } from '../fakes/own_device.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';
const MIN = 60000;

let relay = null;
let phone = null;
let s = null;
let home = null;

const env = () => ({ QUORINS_RELAY_URL: relay.url });
const start = () => readyApp({ dataHome: home, still: true, env: env() });

/** Waits until the bot said `line` (a text, or a test of each line) after the first `from` lines. */
const said = (line, from = 0, ms = 30000) => until(async () => (await botLines(s)).slice(from)
  .some((l) => (typeof line === 'function' ? line(l) : l === line)), `the bot saying "${line}"`, ms);
const lineCount = async () => (await botLines(s)).length;
/** Says a line in chat and puts the chat panel away again, once the bot answered. */
async function chat(line, answer) {
  const from = await lineCount();
  await tell(s, line);
  await said(answer, from);
  await inPage(s, 'ctx.chat.close(); document.activeElement?.blur?.(); return true;');
}
const paper = (id) => inPage(s, 'return ctx.desk.get(args[0]);', id);
const noteWith = (text) => inPage(s, 'return ctx.desk.notes().find((p) => p.text === args[0])?.id ?? null;', text);
/** A paper's node rectangle in the page, once it stands (drawn, not held). */
const rectOf = (id) => inPage(s, `const n = document.querySelector('.desk-layer .sticky[data-id="' + args[0] + '"]');
  if (!n || n.matches('.held')) return null;
  const r = n.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height };`, id);

before(async () => {
  if (skip) return;
  relay = await startRelay();
  home = tempDir();
  s = await start();
  await until(() => inPage(s, 'return ctx.friends.ready;'), 'the relay greeting the app', 30000);
  // The phone signs in to the account with its relay key; the computer asks the person.
  phone = await startOwnDevice({ relayUrl: relay.url, key: await inPage(s, 'return ctx.friends.key;') });
  await until(() => inPage(s, 'return document.querySelector(".card.knock")?.textContent ?? "";')
    .then((t) => t.includes('just joined your account. Is this you?')), 'the question on the computer', 30000);
  await clickStill(s, '.card.knock button.yes');
  await until(async () => phone.lockId === await inPage(s, 'return ctx.lock.current?.id ?? null;'), 'one lock on both', 30000);
});

after(async () => {
  phone?.close();
  await s?.close();
  await relay?.stop();
  if (home) await removeDir(home);
});

test('"remind me in 10 seconds to stretch" rings with the time\'s-up card; Snooze sets it 10 minutes on; the Reminders card lists it', { skip }, async () => {
  const from = await lineCount();
  await tell(s, 'remind me in 10 seconds to stretch');
  await said((l) => l.startsWith('Got it!') && l.includes('stretch'), from);
  await inPage(s, 'ctx.chat.close(); return true;');
  await said('Reminder: time to stretch!', from, 15000);
  await until(() => inPage(s, 'return document.querySelector(".card.due")?.textContent ?? "";').then((t) => t.includes('Stretch')),
    'the time\'s-up card');
  await painted(s);
  screenshot('desk-reminder-due');
  const snoozed = await lineCount();
  await clickStill(s, '.card.due button.snooze');
  await said("Okay, I'll ask again in 10 minutes.", snoozed);
  const [list, now] = await inPage(s, 'return [JSON.parse(ctx.store.get("reminders")), ctx.clock.now()];');
  const again = list.filter((r) => r.what === 'stretch');
  assert.equal(again.length, 1, JSON.stringify(list));
  assert.equal(again[0].every, undefined, 'a one-off');
  assert.ok(again[0].at > now + 9 * MIN && again[0].at <= now + 10 * MIN, JSON.stringify({ at: again[0].at, now }));
  assert.equal(await inPage(s, 'return !!document.querySelector(".card.due");'), false, 'the card put away');
  // A time of day is written in the person's locale (a session without a language too).
  await chat('remind me tomorrow at 9am to call the dentist', "Got it! Tomorrow at 9:00 am, I'll remind you to call the dentist.");
  // Asked for in chat, the Reminders card lists both with their times, title over time 2 px apart.
  await tell(s, 'show my reminders');
  const rows = await until(() => inPage(s, `const rows = [...document.querySelectorAll('.card.reminders ul.rem li .rem-t')];
    return rows.length ? rows.map((col) => [col.querySelector('b').textContent, col.querySelector('.when').textContent, getComputedStyle(col).rowGap]) : null;`),
  'the Reminders card');
  assert.deepEqual(rows.map(([title, , gap]) => [title, gap]), [['Stretch', '2px'], ['Call the dentist', '2px']]);
  assert.match(rows[0][1], /^In \d+ minutes$/);
  assert.equal(rows[1][1], 'Tomorrow at 9:00 am');
  await inPage(s, 'ctx.cards.closeCard(); ctx.chat.close(); return true;');
  // Dropped again, so that neither rings in the middle of the cases below.
  await inPage(s, 'ctx.reminders.save([]); return true;');
});

test('"note: call the bank" sticks a yellow note; dragged onto another they stack, spread, and "×" twice throws one away', { skip }, async () => {
  await chat('note: call the bank', (l) => /note/i.test(l) || /stuck/i.test(l));
  const bank = await until(() => noteWith('call the bank'), 'the note');
  await chat('note: buy stamps', (l) => /note/i.test(l) || /stuck/i.test(l));
  const stamps = await until(() => noteWith('buy stamps'), 'the second note');
  const look = await inPage(s, `const n = document.querySelector('.sticky[data-id="' + args[0] + '"]');
    return { cls: n.className, bg: getComputedStyle(n).backgroundColor, text: n.querySelector('.note-text').textContent };`, bank);
  assert.match(look.cls, /\bc-yellow\b/);
  assert.equal(look.bg, 'rgb(255, 232, 138)');
  assert.equal(look.text, 'call the bank');

  // The bank note dragged by the X server onto the stamps note.
  const win = mainXWindow();
  const a = await until(() => rectOf(bank), 'the bank note standing');
  const b = await until(() => rectOf(stamps), 'the stamps note standing');
  const from = [Math.round(win.x + a.x + a.w / 2), Math.round(win.y + a.y + a.h * 0.7)];
  const to = [Math.round(win.x + b.x + b.w / 2), Math.round(win.y + b.y + b.h / 2)];
  await pointTo(s, { ...win }, from[0], from[1], { press: true });
  x('xdotool', 'mousedown', '1');
  for (let i = 1; i <= 12; i++) {
    x('xdotool', 'mousemove', String(Math.round(from[0] + ((to[0] - from[0]) * i) / 12)), String(Math.round(from[1] + ((to[1] - from[1]) * i) / 12)));
  }
  await until(() => inPage(s, 'return !!document.querySelector(".sticky.drop-here[data-id=\'" + args[0] + "\']");', stamps), 'the stamps note marked to drop on');
  await painted(s);
  screenshot('desk-drag');
  x('xdotool', 'mouseup', '1');
  const nav = await until(() => inPage(s, 'return document.querySelector(".sticky.stacked .stack-nav > span")?.textContent ?? null;'), 'the stack');
  assert.equal(nav, '2 notes');
  const [pa, pb] = [await paper(bank), await paper(stamps)];
  assert.ok(pa.s && pa.s === pb.s, JSON.stringify({ pa, pb }));
  await painted(s);
  screenshot('desk-stack');

  // Spread: each note on its own again.
  await clickStill(s, '.sticky.stacked .stack-nav > button:nth-of-type(3)');
  await until(() => inPage(s, 'return !document.querySelector(".sticky.stacked") && document.querySelectorAll(".desk-layer .sticky.k-note").length === 2;'), 'the notes spread');
  await painted(s);
  screenshot('desk-spread');

  // "×" (shown while the pointer is over the note) once asks, a second time within 3 s throws
  // the note away: two clicks of the X server where the person's would land.
  const asked = await lineCount();
  const cross = `.sticky[data-id="${bank}"] .note-tools .px`;
  await clickStill(s, cross, { x11: true });
  await said('Tap × again to throw that note away.', asked);
  assert.equal(await inPage(s, 'return document.querySelector(args[0])?.classList.contains("sure");', cross), true);
  x('xdotool', 'click', '1');
  await until(async () => !(await paper(bank)) && !(await rectOf(bank)), 'the note thrown away');
  assert.ok(await paper(stamps), 'the other note stays');
  await painted(s);
  screenshot('desk-thrown');
});

test('papers travel: a note made here reaches the phone, its newer copy and its tombstone come back, 30 full notes go whole', { skip }, async () => {
  await chat('note: pick up the parcel', (l) => /note/i.test(l) || /stuck/i.test(l));
  const id = await until(() => noteWith('pick up the parcel'), 'the note');
  const sent = await phone.waitFor('desk', (v) => v.papers.some((p) => p.id === id));
  const mine = sent.papers.find((p) => p.id === id);
  assert.equal(mine.text, 'pick up the parcel');

  // The phone's newer copy replaces this one, on the screen too.
  assert.equal(await phone.sendDesk([{ ...mine, text: 'pick up the parcel at 5', at: mine.at + 1000 }]), true);
  await until(() => inPage(s, 'return document.querySelector(".sticky[data-id=\'" + args[0] + "\'] .note-text")?.textContent ?? null;', id)
    .then((t) => t === 'pick up the parcel at 5'), 'the phone\'s text');
  // Its tombstone removes the paper.
  await phone.sendDesk([{ id, k: 'note', at: mine.at + 2000, gone: mine.at + 2000 }]);
  await until(async () => !(await paper(id)) && !(await rectOf(id)), 'the paper gone');
  assert.equal(await inPage(s, 'return ctx.desk.all().find((p) => p.id === args[0])?.text ?? null;', id), null);

  // A full pad of full notes: every one reaches the phone whole.
  const texts = Array.from({ length: 30 }, (_, i) => `${i} ${'Crème brûlée, ünïcödé & "quotes" <b>not markup</b> '.repeat(20)}`.slice(0, 600).trim());
  const ids = await inPage(s, `for (const p of ctx.desk.notes()) ctx.desk.remove(p.id);
    for (const p of ctx.desk.lists()) ctx.desk.remove(p.id);
    return args[0].map((text) => ctx.desk.put({ k: 'note', text, color: 'blue' })?.id ?? null);`, texts);
  assert.ok(ids.every(Boolean), JSON.stringify(ids));
  // (An own-device message over the relay's limit is never sent: all 30 arriving is the check.)
  await until(() => ids.every((i, n) => phone.desk().get(i)?.text === texts[n]), 'all 30 notes on the phone', 30000);
});

/** The phone's calendar: a standup 9 minutes ahead and a dentist's appointment on another day. */
function calendarFixture(now) {
  const today = new Date(now);
  const d = today.getDate();
  const other = new Date(today.getFullYear(), today.getMonth(), d <= 20 ? d + 5 : d - 5, 12, 0).getTime();
  const standup = now + 9 * MIN + 25000;
  const events = [
    { id: 'e1', cal: 'work', title: 'Standup', start: standup, end: standup + 15 * MIN, where: 'Room 4' },
    { id: 'e2', cal: 'home', title: 'Dentist', start: other, end: other + 60 * MIN, where: '' },
  ];
  const data = {
    read: now, from: now - 86400000,
    cals: [
      { id: 'work', name: 'Work', account: 'sam@example.com', color: '#3366CC', own: true },
      { id: 'home', name: 'Home', account: 'sam@example.com', color: '#CC6633', own: true },
    ],
    events,
  };
  const busy = [...new Set(events.map((e) => new Date(e.start)).filter((t) => t.getMonth() === today.getMonth()).map((t) => t.getDate()))]
    .sort((p, q) => p - q);
  return { rec: { at: now, linked: true, data }, prefs: { at: now, off: null, heads: true }, busy };
}

test('the phone\'s calendar: busy days in the month, one heads-up 9 minutes ahead, a calendar switched off goes back', { skip }, async () => {
  const cal = calendarFixture(Date.now());
  assert.equal(await phone.sendCal(cal.rec, cal.prefs), true);
  await until(() => inPage(s, 'return ctx.calendar.linked();'), 'the calendar linked');

  await inPage(s, 'ctx.calendar.open(); return true;');
  const busy = await until(() => inPage(s, 'const n = [...document.querySelectorAll(".card.calendar .cal-day.busy")]; return n.length ? n.map((b) => Number(b.textContent)) : null;'), 'the month');
  assert.deepEqual(busy, cal.busy);
  await painted(s);
  screenshot('desk-calendar');

  // The 30 s check gives the heads-up once.
  await said('Standup in 9 minutes, at Room 4.', 0, 60000);
  assert.equal(await inPage(s, 'return ctx.calendar.tick();'), false, 'nothing more to say');
  assert.equal((await botLines(s)).filter((l) => l.startsWith('Standup in')).length, 1);

  // Home switched off in the settings: the phone gets the preferences with a newer `at`.
  await inPage(s, 'ctx.calendar.open(); return true;');
  await clickStill(s, '.card.calendar .cal-gear');
  const back = phone.next('cal', (v) => v.prefs?.at > cal.prefs.at);
  await clickStill(s, '.card.calendar .dp-cals .dp-cal:nth-of-type(2) input');
  const got = await back;
  assert.deepEqual(got.prefs.off, ['home']);
  assert.equal(got.rec.at, cal.rec.at);
  await until(() => inPage(s, 'return ctx.calendar.cals().map((c) => c.id).join();').then((v) => v === 'work'), 'only Work counting');
  await inPage(s, 'ctx.cards.closeCard(); return true;');
});

test('after a restart: a reminder 20 minutes overdue rings late; the phone is asked for the desk and the calendar', { skip }, async () => {
  // Stored with the 5 s check held, so that it waits for the next start.
  const list = await inPage(s, `ctx.reminders.check = () => {};
    const v = JSON.stringify([{ id: 'wateraa', at: ctx.clock.now() - 20 * 60000, what: 'water the plants' }]);
    ctx.store.set('reminders', v); return v;`);
  await until(() => onDisk(home, 'quorins.reminders') === list, 'the reminder on disk', 30000);
  const wantDesk = phone.next('deskWant', undefined, 180000);
  const wantCal = phone.next('calWant', undefined, 180000);
  await s.close();
  s = null;
  s = await start();
  await said('Reminder: time to water the plants! (a bit late, I was switched off)', 0, 60000);
  const [, calWant] = await Promise.all([wantDesk, wantCal]);
  // The calendar asks for anything newer than the copy it kept (switched preferences included).
  assert.ok(calWant.at > 0 && calWant.prefsAt > calWant.at, JSON.stringify(calWant));
  // The heads-up was given before the restart: not again.
  assert.equal(await inPage(s, 'return ctx.calendar.tick();'), false);
});
