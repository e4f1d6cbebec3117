// Reminder times on the person's clock: how lines read, the next run of a rule, the words for a
// time. Expected times are written as local clock text; on daylight-saving days GNU date turns the
// same texts into instants, so the next run is checked against a real time-zone reader. The whole
// file runs once more under each of three zones, in a child node with TZ set.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import {
  DAY, HOUR, MINUTE, REPEAT_ERROR, SPAN_ERROR, clockText, nextTime, parseReminder, repeatWords, validRule, whenText,
} from '../../web/js/desk/time.js';
import { seededRandom } from './support/fakes.mjs';

const ZONES = ['Europe/London', 'America/New_York', 'Pacific/Auckland'];
const ZONE = process.env.QUORINS_TEST_ZONE ?? 'the machine zone';

if (!process.env.QUORINS_TEST_ZONE) {
  for (const zone of ZONES) {
    test(`the tables hold under TZ=${zone}`, () => {
      const env = { ...process.env, TZ: zone, QUORINS_TEST_ZONE: zone };
      delete env.NODE_TEST_CONTEXT;
      const run = spawnSync(process.execPath, ['--test-reporter=dot', fileURLToPath(import.meta.url)], { env, encoding: 'utf8' });
      assert.equal(run.status, 0, `${zone}\n${run.stdout}\n${run.stderr}`);
    });
  }
}

/** "2026-01-05 10:00" on this process's clock. */
function local(text) {
  const [, y, mo, d, h, mi] = /^(\d+)-(\d+)-(\d+) (\d+):(\d+)$/.exec(text).map(Number);
  return new Date(y, mo - 1, d, h, mi).getTime();
}
/** The same texts read by GNU date under this process's TZ, one run for all of them. */
function gnu(texts) {
  const out = execFileSync('date', ['-f', '-', '+%s%3N'], { input: `${texts.join('\n')}\n`, encoding: 'utf8' });
  return out.trim().split('\n').map(Number);
}
/** A calendar date moved by whole days ("2026-03-29", -1 → "2026-03-28"). */
function dayShift(date, days) {
  const [y, m, d] = date.split('-').map(Number);
  return new Date(Date.UTC(y, m - 1, d + days)).toISOString().slice(0, 10);
}

const NOW = '2026-01-05 10:00'; // a Monday
const rule = (h, m, days = null) => ({ h, m, days });

test(`lines read as reminders at ${NOW} (${ZONE})`, () => {
  const now = local(NOW);
  // [line, expected]: `at` as local text, or {in: ms} from now.
  const rows = [
    ['remind me in 3 seconds', { error: SPAN_ERROR }],
    ['remind me in 5 seconds to breathe', { at: { in: 5000 }, what: 'breathe' }],
    ['remind me in 31 days to renew the car tax', { at: { in: 31 * DAY }, what: 'renew the car tax' }],
    ['remind me in 32 days to renew the car tax', { error: SPAN_ERROR }],
    ['remind me every 2 minutes to blink', { error: REPEAT_ERROR }],
    ['remind me every 25 hours', { error: REPEAT_ERROR }],
    ['remind me every half hour to stand up', { at: { in: 30 * MINUTE }, every: { ms: 30 * MINUTE }, what: 'stand up' }],
    ['remind me every 2 hours to drink water', { at: { in: 2 * HOUR }, every: { ms: 2 * HOUR }, what: 'drink water' }],
    ['remind me every 2 days to water the fern', { at: '2026-01-06 09:00', every: rule(9, 0), what: 'water the fern' }],
    ['remind me in an hour and a half to stretch', { at: { in: 90 * MINUTE }, what: 'stretch' }],
    ['remind me in half an hour', { at: { in: 30 * MINUTE }, what: '' }],
    ['set a timer for 10 minutes', { at: { in: 10 * MINUTE }, what: '' }],
    ['Remind me at 3pm to stretch!', { at: '2026-01-05 15:00', what: 'stretch' }],
    ['remind me at 9 to call my mum', { at: '2026-01-05 21:00', what: 'call your mum' }],
    ['remind me at 9 in the morning to call my mum', { at: '2026-01-06 09:00', what: 'call your mum' }],
    ['remind me at 09:00 to call my mum', { at: '2026-01-06 09:00', what: 'call your mum' }],
    ['remind me at 8 to eat', { at: '2026-01-05 20:00', what: 'eat' }],
    ['remind me at 12 to eat', { at: '2026-01-05 12:00', what: 'eat' }],
    ['remind me at 4:30 in the afternoon to leave', { at: '2026-01-05 16:30', what: 'leave' }],
    ['remind me at noon to eat', { at: '2026-01-05 12:00', what: 'eat' }],
    ['remind me tonight to lock up', { at: '2026-01-05 20:00', what: 'lock up' }],
    ['remind me at 5 every day to walk', { at: '2026-01-05 17:00', every: rule(17, 0), what: 'walk' }],
    ['remind me tomorrow to pay rent', { at: '2026-01-06 09:00', what: 'pay rent' }],
    ['remind me tomorrow at 3:05 pm to call Bob’s Mum', { at: '2026-01-06 15:05', what: 'call Bob’s Mum' }],
    ['remind me on friday to buy Milk.', { at: '2026-01-09 09:00', what: 'buy Milk' }],
    ['remind me on weekends to water the plants', { at: '2026-01-10 09:00', every: rule(9, 0, [0, 6]), what: 'water the plants' }],
    ['remind me every weekday at 9 to stand up', { at: '2026-01-06 09:00', every: rule(9, 0, [1, 2, 3, 4, 5]), what: 'stand up' }],
    ['remind me every Monday at 10am to plan the week', { at: '2026-01-12 10:00', every: rule(10, 0, [1]), what: 'plan the week' }],
    ['remind me mondays and fridays at 9 am to run', { at: '2026-01-09 09:00', every: rule(9, 0, [1, 5]), what: 'run' }],
    ['remind me thursdays at 6 to take out the bins', { at: '2026-01-08 18:00', every: rule(18, 0, [4]), what: 'take out the bins' }],
    ['remind me to call Sam', { when: true, what: 'call Sam' }],
    ['set a timer', { when: true, what: '' }],
    ['cancel all my reminders', { cancel: 'all' }],
    ['cancel the reminder', { cancel: '' }],
    ['Cancel my reminder about the oven', { cancel: 'oven' }],
    ['what are my reminders?', { list: true }],
    ['show my reminders', { list: true }],
    ['what time is it', null],
    ['note: call the bank', null],
  ];
  for (const [line, want] of rows) {
    const got = parseReminder(line, now);
    const expect = want && Object.hasOwn(want, 'at')
      ? { ...want, at: typeof want.at === 'string' ? local(want.at) : now + want.at.in } : want;
    assert.deepEqual(got, expect, line);
  }
});

test(`a "when?" answer, and lines and tasks of any shape read without throwing (${ZONE})`, () => {
  const now = local(NOW);
  assert.deepEqual(parseReminder('remind me in 20 minutes to call Sam', now), { at: now + 20 * MINUTE, what: 'call Sam' });
  const random = seededRandom(33);
  const words = ['remind', 'me', 'at', 'in', 'every', '3', '12:30', 'pm', 'a.m.', 'half', 'an', 'hour', 'days', 'weekends',
    'mondays', 'tomorrow', 'tonight', 'cancel', 'all', 'to', 'my', 'Sam', '<b>', '‘', '’', '!', '?', '.', '@', '99:99', '0', 'for'];
  const lines = [null, undefined, '', 42, '   ', 'remind me at 99:99', 'remind me at 13pm', 'remind me every 0 minutes', '\u202eremind me at 3pm'];
  for (let i = 0; i < 300; i++) {
    let s = '';
    while (s.length < 200) s += `${words[Math.floor(random() * words.length)]} `;
    lines.push(s.slice(0, 200));
  }
  for (const line of lines) {
    const got = parseReminder(line, now);
    if (got?.at !== undefined) {
      assert.ok(Number.isFinite(got.at) && got.at > now, String(line));
      assert.equal(typeof got.what, 'string');
    }
  }
});

test(`the next run on daylight-saving days equals GNU date's reading of the same clock (${ZONE})`, () => {
  // Sundays on which London, New York or Auckland change their clocks in 2026.
  const changes = ['2026-03-08', '2026-03-29', '2026-04-05', '2026-09-27', '2026-10-25', '2026-11-01'];
  const cases = changes.flatMap((day) => {
    const before = dayShift(day, -1);
    return [
      [rule(9, 0), `${before} 10:00`, `${day} 09:00`],
      [rule(0, 15), `${before} 23:00`, `${day} 00:15`],
      [rule(23, 30), `${day} 00:10`, `${day} 23:30`],
      [rule(3, 30, [0]), `${dayShift(day, -6)} 12:00`, `${day} 03:30`],
      [rule(9, 0, [1]), `${day} 10:00`, `${dayShift(day, 1)} 09:00`],
      [rule(9, 0, [1, 2, 3, 4, 5]), `${before} 08:00`, `${dayShift(day, 1)} 09:00`],
      [{ ms: 2 * HOUR }, `${day} 00:30`, `${day} 00:30 2 hour`],
      [{ ms: DAY }, `${before} 12:00`, `${before} 12:00 24 hour`],
    ];
  });
  const read = gnu(cases.flatMap(([, from, want]) => [from, want]));
  cases.forEach(([r, from], i) => {
    assert.equal(nextTime(r, read[2 * i]), read[2 * i + 1], `${JSON.stringify(r)} after ${from}`);
  });
  // Each day's first case: 9:00 on the day the clocks change, seen at 10:00 the day before.
  const perDay = cases.length / changes.length;
  changes.forEach((day, k) => {
    const i = k * perDay;
    assert.equal(whenText(read[2 * i + 1], read[2 * i], 'en-US'), 'tomorrow at 9:00 am', day);
  });
});

test(`a daily rule in the small hours runs once a day across the clock changes (${ZONE})`, () => {
  const changes = ['2026-03-08', '2026-03-29', '2026-04-05', '2026-09-27', '2026-10-25', '2026-11-01'];
  const dateOf = (ms) => { const d = new Date(ms); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`; };
  for (const day of changes) {
    for (const [h, m] of [[0, 30], [1, 0], [1, 30], [2, 0], [2, 30], [3, 0], [3, 30]]) {
      let t = local(`${dayShift(day, -1)} 12:00`);
      const runs = [];
      for (let k = 0; k < 3; k++) runs.push((t = nextTime(rule(h, m), t)));
      const name = `${h}:${m} around ${day}`;
      assert.deepEqual(runs.map(dateOf), [day, dayShift(day, 1), dayShift(day, 2)], name);
      // A skipped time runs when the clock shows it moved on, never before.
      for (const at of runs) assert.ok(new Date(at).getHours() * 60 + new Date(at).getMinutes() >= h * 60 + m, name);
    }
  }
});

test(`next runs and rules that cannot run (${ZONE})`, () => {
  const from = local(NOW);
  assert.equal(nextTime(rule(10, 0), from), local('2026-01-06 10:00'), 'strictly after');
  assert.equal(nextTime(rule(10, 0, [1]), from), local('2026-01-12 10:00'), 'a week on, the same weekday');
  assert.equal(nextTime(rule(9, 0, []), from), null);
  assert.equal(nextTime({ ms: 5 * MINUTE }, from), from + 5 * MINUTE);
  const rows = [
    [{ ms: 300000 }, true], [{ ms: 86400000 }, true], [{ ms: 299999 }, false], [{ ms: 86400001 }, false], [{ ms: 1 }, false],
    [{ ms: '600000' }, false], [rule(0, 0), true], [rule(23, 59, [0, 6]), true], [rule(24, 0), false], [rule(9, 60), false],
    [rule(9.5, 0), false], [rule(9, 0, []), false], [rule(9, 0, [7]), false], [rule(9, 0, [-1]), false], [{ h: 9, m: 0 }, false],
    [null, false], [[], false], ['daily', false],
  ];
  for (const [r, ok] of rows) assert.equal(validRule(r), ok, JSON.stringify(r));
});

test(`words for times and rules (${ZONE})`, () => {
  const now = local(NOW);
  const rows = [
    [now + 30 * 1000, 'in under a minute'],
    [now + 59999, 'in under a minute'],
    [now + MINUTE, 'in 1 minute'],
    [now + 90 * 1000, 'in 2 minutes'],
    [now + 20 * MINUTE, 'in 20 minutes'],
    [local('2026-01-05 15:00'), 'today at 3:00 pm'],
    [local('2026-01-06 00:05'), 'tomorrow at 12:05 am'],
    [local('2026-01-06 15:05'), 'tomorrow at 3:05 pm'],
    [local('2026-01-11 09:00'), 'Sunday at 9:00 am'],
    [local('2026-01-12 09:00'), 'Mon, Jan 12 at 9:00 am'],
  ];
  for (const [at, want] of rows) assert.equal(whenText(at, now, 'en-US'), want, want);
  assert.equal(clockText(local('2026-01-05 15:05'), 'en-US'), '3:05 pm');
  assert.equal(clockText(new Date(local('2026-01-05 15:05')), 'en-GB'), '15:05');
  const rules = [
    [{ ms: HOUR }, 'every hour'], [{ ms: 2 * HOUR }, 'every 2 hours'], [{ ms: 90 * MINUTE }, 'every 90 minutes'],
    [rule(9, 0), 'every day at 9:00 am'], [rule(9, 0, [0, 1, 2, 3, 4, 5, 6]), 'every day at 9:00 am'],
    [rule(7, 30, [1, 2, 3, 4, 5]), 'weekdays at 7:30 am'], [rule(9, 0, [6, 0]), 'weekends at 9:00 am'],
    [rule(9, 0, [5, 1]), 'Mondays, Fridays at 9:00 am'], [rule(18, 30, [3]), 'Wednesdays at 6:30 pm'],
  ];
  for (const [r, want] of rules) assert.equal(repeatWords(r, 'en-US'), want);
});
