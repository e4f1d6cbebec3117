// Little notes, good news and the jar on a fixed clock: what counts as good news and kind words, how
// many notes may show, which notes are made, and what the person's answers to them change.
import test from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { fakeMemory } from './support/memoryFake.mjs';
import {
  allowance, cleanCare, createNews, kindMayShow, localDay, NOTE_DELAY_MS, JAR_DELAY_MS, toYou,
} from '../../web/js/memory/news.js';

const DAY = 24 * 3600e3;
const START = new Date(2026, 2, 2, 10, 0, 0).getTime(); // Mon Mar 2 2026, 10:00 local

/** Sticky notes as plain elements in the page: what toys.note gives the notes code. */
function fakeToys(ctx) {
  const notes = [];
  return {
    notes,
    note(text) {
      const n = ctx.doc.createElement('div');
      n.className = 'sticky';
      const p = ctx.doc.createElement('p');
      p.textContent = text;
      n.append(p);
      ctx.ui.append(n);
      notes.push(n);
      return n;
    },
  };
}

function setup({ items = [], days = 10, toys = true, stored = {}, memory } = {}) {
  const ctx = makeCtx({ start: START });
  for (const [k, v] of Object.entries(stored)) ctx.store.set(k, v);
  const said = [];
  const acts = [];
  ctx.memory = memory ?? fakeMemory(items);
  ctx.cond = { days };
  ctx.bot = { name: 'Pip' };
  ctx.botSay = (line, secs) => said.push([line, secs]);
  ctx.pet = { queueAll: (a) => acts.push(...a) };
  if (toys) ctx.toys = fakeToys(ctx);
  const news = createNews(ctx);
  const flush = () => new Promise((r) => setImmediate(r));
  return { ctx, news, said, acts, mem: ctx.memory, flush };
}

const buttonOf = (note, label) => [...note.querySelectorAll('button')].find((b) => b.textContent === label);

test('good news is cheered and kept as a moment; a no, a question or a loss is not news', () => {
  const cases = [
    ['I got the job!', true],
    ['We just won the final', true],
    ['Great news, the house is ours', true],
    ["I didn't get the job", false],
    ['I didnt get the job', false],
    ['Did you hear I got the job?', false],
    ['I almost finished the marathon', false],
    ['I got the job but my dad died', false], // painful
    ['I like jazz', false],
  ];
  for (const [line, news] of cases) {
    const { news: n, mem } = setup();
    const r = n.heard(line);
    assert.equal(!!r, news, line);
    const moments = mem.calls.filter((c) => c[0] === 'moment');
    assert.equal(moments.length, news ? 1 : 0, line);
    if (!news) continue;
    assert.ok(['That is wonderful news! How does it feel?', 'You did it! I am so happy for you. When did you find out?',
      'Yes! That is big news. What happens next?'].includes(r.reply));
    assert.deepEqual(r.actions, ['cheer', 'excited']);
    assert.match(r.hint, /^They just shared good news\./);
    const [, key, text, opts] = moments[0];
    assert.equal(key, `news:2026-03-02:${line.toLowerCase().slice(0, 30)}`);
    assert.equal(text, `They told you their good news: "${line}"`);
    assert.equal(opts.tags, 'good news, happy');
    assert.equal(opts.imp, 4);
    assert.equal(opts.meta.src, 'chat');
  }
});

test('kind words: the jar is offered once a day, never with a low mood, and keeps the words as text', async () => {
  const { ctx, news, mem, said, acts } = setup();
  news.heard("You're the best but I'm so tired");
  ctx.fake.clock.advance(JAR_DELAY_MS);
  assert.equal(ctx.toys.notes.length, 0);

  news.heard("You're the best <b>bot</b>");
  ctx.fake.clock.advance(JAR_DELAY_MS);
  assert.equal(ctx.toys.notes.length, 1);
  const note = ctx.toys.notes[0];
  assert.ok(note.classList.contains('care'));
  assert.equal(note.querySelector('p').textContent,
    'That was nice of you to say. Can I keep it in my jar?\n"You\'re the best <b>bot</b>"');
  assert.equal(note.querySelector('b'), null);
  buttonOf(note, 'Keep it').click();
  const kept = mem.calls.find((c) => c[0] === 'moment');
  assert.match(kept[1], /^jar:\d+$/);
  assert.equal(kept[2], 'You said: "You\'re the best <b>bot</b>"');
  assert.deepEqual([kept[3].tags, kept[3].imp, kept[3].meta.jar, kept[3].meta.src], ['jar, keepsake', 3, true, 'chat']);
  assert.ok(acts.includes('grateful'));
  assert.deepEqual(said.at(-1), ["It's in my jar. Thank you.", 3]);
  assert.equal(note.isConnected, false);

  news.heard('Thank you so much!');
  ctx.fake.clock.advance(JAR_DELAY_MS);
  assert.equal(ctx.toys.notes.length, 1, 'once a day');
  ctx.fake.clock.advance(DAY);
  news.heard('Thank you so much!');
  ctx.fake.clock.advance(JAR_DELAY_MS);
  assert.equal(ctx.toys.notes.length, 2, 'again the next day');
  assert.equal(localDay(START + DAY), '2026-03-03');
});

test('how many notes: "fewer" shows at most 2 in any 7 days and never 2 on one day; "on" 4, later 7', async () => {
  for (const [little, days, cap] of [['fewer', 10, 2], ['on', 10, 4], ['on', 40, 7]]) {
    // An exam every day: a fresh "Today's the day" note is always there to show.
    const items = [];
    for (let d = 0; d < 30; d++) {
      const day = localDay(START + d * DAY);
      items.push({ kind: 'event', key: `event:${day}:exam ${d}`, text: `Their exam number ${d}`, at: START - DAY });
    }
    const { ctx, news, flush } = setup({ items, days });
    news.setLittle(little);
    const shown = [];
    for (let d = 0; d < 28; d++) {
      for (const hour of [0, 5]) {
        if (news.after('ok, thanks')) {
          ctx.fake.clock.advance(NOTE_DELAY_MS);
          const note = ctx.toys.notes.at(-1);
          shown.push(ctx.fake.clock.now());
          buttonOf(note, 'Thanks').click(); // thanked, so the kind is never held back for being ignored
        }
        ctx.fake.clock.advance(5 * 3600e3 - (shown.at(-1) === ctx.fake.clock.now() ? NOTE_DELAY_MS : 0));
        await flush();
      }
      ctx.fake.clock.advance(DAY - 10 * 3600e3);
    }
    const perDay = new Map();
    for (const t of shown) perDay.set(localDay(t), (perDay.get(localDay(t)) ?? 0) + 1);
    assert.ok([...perDay.values()].every((n) => n === 1), `${little}: one a day at most`);
    for (const t of shown) {
      const inWeek = shown.filter((u) => u > t - 7 * DAY && u <= t).length;
      assert.ok(inWeek <= cap, `${little}/${days}: ${inWeek} in 7 days`);
    }
    assert.equal(shown.filter((u) => u < START + 7 * DAY).length, cap, `${little}/${days}: the cap is reached`);
  }
});

test('a goodbye never schedules a note, and a note scheduled just before a goodbye is not shown', () => {
  const items = [{ kind: 'event', key: 'event:2026-03-02:exam', text: 'Their exam', at: START - DAY }];
  const { ctx, news, said } = setup({ items, toys: false });
  assert.equal(news.after('ok, bye!'), undefined);
  assert.equal(news.after("I'm so stressed"), undefined);
  const n = news.after('cool');
  assert.equal(n.line, "Today's the day: your exam. You've got this.");
  news.heard('gotta go, good night');
  ctx.fake.clock.advance(NOTE_DELAY_MS);
  assert.equal(said.length, 0);
  assert.equal(news.state.log.length, 0);
});

test('notes about events, look-backs and milestones; each key once; followed-up events get none', () => {
  const items = [
    { kind: 'event', key: 'event:2026-03-03:ana birthday', text: "Their sister Ana's birthday", at: START - 9 * DAY },
    { kind: 'event', key: 'event:2026-03-02:talk', text: 'Their talk at the library', at: START - DAY },
    { kind: 'event', key: 'event:2026-03-02:done', text: 'Their driving test', at: START - DAY },
    { kind: 'event', key: 'event:2026-03-01:exam', text: 'Their maths exam', at: START - DAY, meta: { said: START - 5 * DAY } },
    { kind: 'event', key: 'event:2026-03-03:gym', text: 'Their gym birthday', at: START, meta: { sens: 'health' } },
  ];
  const { ctx, news, mem } = setup({ items, days: 30, stored: { memAsked: JSON.stringify(['event:2026-03-02:done']) } });
  mem.lookBack = () => ({ m: { id: 7, key: 'first-chat', text: 'They had their first chat with Pip', at: START - 365 * DAY }, ago: 'A year ago today' });
  const lines = news.candidates(START).map((c) => [c.kind, c.line, c.source]);
  assert.deepEqual(lines, [
    ['dates', "Heads-up for tomorrow: your sister Ana's birthday.", 'Because you told me on Feb 21'],
    ['encourage', "Today's the day: your talk at the library. You've got this.", 'Because you told me on Mar 1'],
    ['praise', 'You had this yesterday: your maths exam. However it went, you put the work in.', 'Because you told me on Feb 25'],
    ['back', 'A year ago today, you had your first chat with me.', 'From Mar 2, 2025'],
    ['milestone', 'A little note from Pip: a month of hanging out. Thank you for the company.', 'Because we have been together 30 days'],
  ]);
  // Shown once: the milestone never again; the encourage note marks its event as followed up.
  for (const c of news.candidates(START)) news.show(c);
  assert.deepEqual(news.candidates(START + 1000), []);
  assert.ok(JSON.parse(ctx.store.get('memAsked')).includes('event:2026-03-02:talk'));
});

test('"Not that" stops a kind until the level is set again; twice ignored waits twice as long', () => {
  const { ctx, news, said } = setup();
  const note = { kind: 'back', key: 'back:1:2026', line: 'A year ago today, you sang.', source: 'From Mar 2, 2025' };
  news.show(note);
  buttonOf(ctx.toys.notes[0], 'Not that').click();
  assert.deepEqual(said.at(-1), ["Got it. I'll skip those. You can turn them back on under Memories.", 4]);
  assert.equal(kindMayShow(news.state, 'back', START + 400 * DAY), false);
  news.setLittle('fewer');
  assert.equal(kindMayShow(news.state, 'back', START + 400 * DAY), true);

  const s = cleanCare({ log: [{ kind: 'praise', at: 0 }, { kind: 'praise', at: DAY }] });
  assert.equal(kindMayShow(s, 'praise', 2 * DAY), false, 'ignored twice: 2 days, not 1');
  assert.equal(kindMayShow(s, 'praise', 3 * DAY), true);
  s.log[1].reacted = true;
  assert.equal(kindMayShow(s, 'praise', 2 * DAY), true);
  const zero = cleanCare({ log: [{ kind: 'dates', at: 0 }, { kind: 'dates', at: 1 }] });
  assert.equal(kindMayShow(zero, 'dates', 100 * DAY), false, 'a kind with no spacing stops when ignored twice');
  assert.equal(allowance(cleanCare({ little: 'off' }), 0), 0);
});

test('stored state that cannot be read gives the defaults', () => {
  for (const raw of ['{not json', '[1,2]', 'null', JSON.stringify({ little: 'lots', back: 'no', log: 'x', off: [], done: {}, lastNote: 'y' })]) {
    const { news } = setup({ stored: { care: raw } });
    const s = news.state;
    assert.equal(s.little, 'on', raw);
    assert.equal(s.back, true);
    assert.deepEqual([s.log, s.off, s.done, s.jarDay, s.lastNote], [[], {}, [], '', 0], raw);
  }
});

test('stored notes are reworded for the person', () => {
  const cases = [
    ['They love hiking in the Alps.', 'you love hiking in the Alps'],
    ["They're learning Spanish with Pip!", "you're learning Spanish with me"],
    ['Pip learned its first flip', 'I learned my first flip'],
    ['Their sister gave them a book about Pip', 'your sister gave you a book about me'],
    ['They taught themselves to knit', 'you taught yourself to knit'],
  ];
  for (const [from, to] of cases) assert.equal(toYou(from, 'Pip'), to);
});

test('the daily tidy runs 20 s after start and then every hour, its failures ignored', () => {
  const mem = fakeMemory();
  let n = 0;
  mem.tidy = async () => { n += 1; throw new Error('disk'); };
  const { ctx } = setup({ memory: mem });
  ctx.fake.clock.advance(19999);
  assert.equal(n, 0);
  ctx.fake.clock.advance(1);
  assert.equal(n, 1);
  ctx.fake.clock.advance(3600e3);
  assert.equal(n, 2);
});
