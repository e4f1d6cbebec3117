// Greetings, idle lines, the AI notice, the goodnight line and the first-run questions, on the
// fake clock in a fixed time zone.
process.env.TZ = 'UTC';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { createGreetings, cleanName, hourLines } from '../../web/js/start/greetings.js';
import { createCards, listenKeys } from '../../web/js/ui/cards.js';
import { bots } from '../../web/js/bot/roster.js';

const HOUR = 3600000;
const at = (d, h, m = 0) => Date.UTC(2026, 0, d, h, m);

function page({ start = at(5, 14), label = 'main', initial = {}, storage, cond = { days: 5, awayFor: 0 }, seed } = {}) {
  const ctx = makeCtx({ start, label, initial, storage, seed });
  ctx.bot = bots.pip;
  const said = [];
  ctx.botSay = (text, secs, flags) => { said.push([text, secs, flags]); return text; };
  const acts = [];
  ctx.pet = { mode: 'idle', hidden: false, queueAll(a) { acts.push(...a); } };
  ctx.cond = cond;
  createCards(ctx);
  const g = createGreetings(ctx);
  const card = (kind) => ctx.ui.querySelector(`.card.${kind}`);
  return { ctx, g, said, acts, card, advance: (ms) => ctx.fake.clock.advance(ms) };
}

test('the age question until yes; "Yes" says the long intro and starts the hint', () => {
  const { ctx, g, said, acts, card, advance } = page();
  g.greet();
  const c = card('age');
  assert.ok(c);
  assert.equal(c.querySelector('h3').textContent, 'Hi! Are you 18 or older?');
  assert.equal(c.querySelector('button.yes').textContent, "Yes, I'm 18 or older");
  assert.deepEqual(acts, ['wave']);
  c.querySelector('button.yes').click();
  assert.equal(card('age'), null);
  assert.equal(ctx.store.get('adult'), 'yes');
  assert.equal(said[0][0], "Great! I'm Dez, a little AI robot. Double-click me to chat.");
  assert.equal(said[0][1], 5.5);
  assert.equal(ctx.store.get('aiSaid'), String(ctx.clock.now()));
  advance(6000);
  assert.equal(said.at(-1)[0], 'Try it: give me a click!');
  assert.ok(ctx.clickHint, 'the hint waits for a boop');
  ctx.clickHint.done();
  assert.equal(ctx.clickHint, null);
  advance(1100);
  assert.ok(card('name'), 'a boop opens the name card 1.1 s later');
});

test('"No": main quits 3.8 s later; a person window removes its person', () => {
  for (const label of ['main', 'p2']) {
    const { ctx, g, said, card, advance } = page({ label });
    let removed = 0;
    ctx.removePerson = () => { removed++; return Promise.reject(new Error('ignored')); };
    g.greet();
    card('age').querySelector('button.no').click();
    assert.deepEqual(said.at(-1).slice(0, 2), ['Sorry, Quorins is just for adults. Bye for now!', 3.5]);
    advance(3799);
    assert.equal(ctx.fake.invoke.named('quit').length + removed, 0);
    advance(1);
    if (label === 'main') assert.equal(ctx.fake.invoke.named('quit').length, 1);
    else assert.deepEqual([removed, ctx.fake.invoke.named('quit').length], [1, 0]);
  }
});

test('"×" and Escape close the age card unanswered: nothing erased, no quit, and it asks again at the next start', () => {
  for (const label of ['main', 'p2']) {
    for (const how of ['×', 'Escape']) {
      const { ctx, g, said, card, advance } = page({ label });
      listenKeys(ctx);
      let removed = 0;
      ctx.removePerson = () => { removed++; };
      g.greet();
      if (how === '×') ctx.cards.addClose().click();
      else {
        const e = new ctx.fake.window.Event('keydown', { bubbles: true, cancelable: true });
        e.key = 'Escape';
        ctx.doc.dispatchEvent(e);
      }
      const where = `${how} in ${label}`;
      assert.equal(card('age'), null, where);
      advance(60000);
      assert.deepEqual([removed, ctx.fake.invoke.named('quit').length, said.length], [0, 0, 0], where);
      assert.equal(ctx.store.get('adult'), null, where);

      const next = page({ label, storage: ctx.fake.storage });
      next.g.greet();
      assert.equal(next.card('age').querySelector('h3').textContent, 'Hi! Are you 18 or older?', where);
      assert.equal(next.card('age').querySelector('button.no').className, 'no ghost', where);
    }
  }
});

test('the hint waits while the starter box is not unpacked, at most 39 s; no boop finishes it', () => {
  const { ctx, g, said, advance } = page({ initial: { 'quorins.adult': 'yes' } });
  ctx.room = { boxReady: false };
  let offered = 0;
  ctx.brains = { pickBrain: (first) => { if (first) offered++; } };
  g.tapHint();
  advance(38999);
  assert.equal(said.length, 0);
  advance(1);
  assert.equal(said.at(-1)[0], 'Try it: give me a click!');
  advance(30000 + 2500);
  assert.equal(ctx.clickHint, null);
  assert.equal(offered, 1);
});

test('names: letters, numbers, space, apostrophe, point, hyphen; 24 at most', () => {
  assert.equal(cleanName("Zoë-Anne O'Neil!!"), "Zoë-Anne O'Neil");
  assert.equal(cleanName('a'.repeat(30)), 'a'.repeat(24));
  assert.equal(cleanName('<b>Al</b>'), 'bAlb');
  assert.equal(cleanName('!!! ###'), '');
  assert.equal(cleanName('😀'.repeat(3) + 'Jo'), 'Jo');
});

test('the name card keeps a clean name, says no worries for none, skip says hi', () => {
  for (const [typed, stored, line] of [
    ["Zoë-Anne O'Neil!!", "Zoë-Anne O'Neil", /Zoë-Anne O'Neil/],
    ['%%%', null, /^No worries!$/],
  ]) {
    const { ctx, g, said, card } = page();
    let facts = [];
    ctx.memory = { fact: (k, t) => { facts.push([k, t]); } };
    let done = 0;
    g.askName(() => done++);
    const c = card('name');
    c.querySelector('input.field').value = typed;
    c.querySelector('form').dispatchEvent(new ctx.win.Event('submit'));
    assert.equal(ctx.store.get('theirName'), stored);
    assert.match(said.at(-1)[0], line);
    assert.equal(done, 1);
    if (stored) assert.deepEqual(facts, [['name', `Their name is ${stored}`]]);
  }
  const { g, said, card } = page();
  g.askName();
  card('name').querySelector('button.no').click();
  assert.deepEqual(said.at(-1).slice(0, 2), ['No worries! I can just say hi.', 3]);
});

test('idle lines by the hour; none again within five picks unless all were', () => {
  assert.deepEqual(hourLines(2), ['So quiet this late.', '*whispers* still here.']);
  const { g } = page({ start: at(5, 2) });
  const seen = [];
  for (let i = 0; i < 60; i++) {
    const l = g.pickIdleLine();
    assert.ok(!seen.slice(-5).includes(l), `${l} came again too soon`);
    seen.push(l);
  }
  assert.ok(seen.includes('So quiet this late.') || seen.includes('*whispers* still here.'));
});

test('greeting and the "while you were out" line by time away', () => {
  const adult = { 'quorins.adult': 'yes' };
  // away 4 hours in the afternoon: welcome back, then the line after 6.5 s
  let p = page({ initial: adult, cond: { days: 5, awayFor: 4 * HOUR } });
  p.g.greet();
  assert.match(p.said[0][0], /welcome back|you're back/i);
  p.advance(6499);
  assert.equal(p.said.length, 1);
  p.advance(1);
  assert.equal(p.said.length, 2);
  assert.ok(p.acts.includes('excited'));
  // away 9 hours: no welcome back; the line after 12 s
  p = page({ initial: adult, cond: { days: 5, awayFor: 9 * HOUR } });
  p.g.greet();
  assert.doesNotMatch(p.said[0][0], /welcome back|you're back/i);
  p.advance(11999);
  assert.equal(p.said.length, 1);
  p.advance(1);
  assert.equal(p.said.length, 2);
  // a morning without a morning greeting yet beats the welcome back
  p = page({ start: at(5, 8), initial: adult, cond: { days: 5, awayFor: 4 * HOUR } });
  p.g.greet();
  assert.match(p.said[0][0], /morning/i);
  assert.equal(p.ctx.store.get('mornDay'), '2026-01-05');
  // busy at the second line: nothing
  p = page({ initial: adult, cond: { days: 5, awayFor: 4 * HOUR } });
  p.g.greet();
  p.ctx.cards.openCard('settings');
  p.advance(7000);
  assert.equal(p.said.length, 1);
  // new bot friends: the intro
  p = page({ initial: adult, cond: { days: 1, awayFor: 0 } });
  p.g.greet();
  assert.equal(p.said[0][0], "Hi! I'm Dez. Double-click me to chat.");
});

test('with no friends the "while you were out" bot is from next door, never the bot itself', () => {
  for (let seed = 1; seed < 40; seed++) {
    const { g } = page({ seed });
    const l = g.whileOutLine();
    assert.doesNotMatch(l, /Dez|your friend's bot/);
  }
  const { ctx, g } = page({ seed: 3 });
  // The relay's list: id -> entry.
  ctx.friends = { list: new Map([['a', { id: 'a', bot: 'zap' }], ['b', { id: 'b', bot: 'pip' }], ['c', { id: 'c', bot: 'nope' }]]) };
  const lines = new Set();
  for (let i = 0; i < 80; i++) lines.add(g.whileOutLine());
  assert.ok([...lines].some((l) => l.includes("Zap, your friend's bot,")));
  assert.ok(![...lines].some((l) => l.includes('Dez')));
});

test('goodnight: once a night from 23:00 to 01:59, never at 02:00', () => {
  const { ctx, g, said, advance } = page({ start: at(5, 22, 55), initial: { 'quorins.adult': 'yes' } });
  const nights = [];
  for (let i = 0; i < 20; i++) { if (g.nightCheck()) nights.push(new Date(ctx.clock.now()).getUTCHours()); advance(10 * 60000); }
  assert.deepEqual(nights, [23]);
  assert.equal(ctx.store.get('nightDay'), '2026-01-05');
  assert.match(said[0][0], /late|Goodnight/);
  const late = page({ start: at(6, 2, 0), initial: { 'quorins.adult': 'yes' } });
  assert.equal(late.g.nightCheck(), false);
  const notAdult = page({ start: at(5, 23, 30) });
  assert.equal(notAdult.g.nightCheck(), false);
});

test('AI notice: yesterday 23:30 comes again at 00:10; today 09:00 not before 12:00; after 3.5 s of quiet, 123 s at the latest', () => {
  let p = page({ start: at(6, 0, 10), initial: { 'quorins.aiSaid': String(at(5, 23, 30)) } });
  assert.equal(p.g.aiDisclosure(), true);
  p.advance(7249); // the tick at 4 s is the first quiet one
  assert.equal(p.said.length, 0);
  p.advance(1);
  assert.deepEqual(p.said[0][2], { asked: true, silent: true });
  assert.match(p.said[0][0], /AI/);
  p = page({ start: at(5, 11, 59), initial: { 'quorins.aiSaid': String(at(5, 9)) } });
  assert.equal(p.g.aiDisclosure(), false);
  p.advance(60000);
  assert.equal(p.g.aiDisclosure(), true);
  // unreadable: counts as 0, so it comes
  p = page({ initial: { 'quorins.aiSaid': 'soon' } });
  assert.equal(p.g.aiDisclosure(), true);
  // speaking out loud holds it off, at most 120 s
  p = page({ initial: {} });
  p.ctx.voice = { speaking: () => true };
  p.g.aiDisclosure();
  p.advance(123249);
  assert.equal(p.said.length, 0);
  p.advance(1);
  assert.equal(p.said.length, 1);
});
