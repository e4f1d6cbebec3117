// The readers of chat lines for routines and AI-app jobs, and an AI app's conversation drawn, in
// the real app's main window, each beside a baseline from the same page in the same run:
//   - ctx.routines.hear and ctx.jobs.hear on 4,000-character lines made to tempt a reader into
//     backtracking (long runs of one word, of spaces, of punctuation, of fillers, and near-misses
//     of the request patterns), beside one plain regular-expression test of the same lines;
//   - a 40-turn Claude conversation of 8,000-character answers drawn by ctx.jobs.renderThread and
//     laid out, beside the same text set into one element and laid out.
// The bot's lines and questions are held back while the readers run (a line they take starts a
// dialogue), and given back after.
//   node bench/jobs.mjs   (inside tests/e2e/session.sh; QUORINS_BENCH_QUICK=1: short runs)
import { startApp } from '../tests/e2e/webdriver.mjs';
import { inPage, pageReady, until } from '../tests/e2e/helpers.mjs';

const QUICK = !!process.env.QUORINS_BENCH_QUICK;
const LINE = 4000;
const SPELL_MS = QUICK ? 5 : 150; // each line is read over and over for at least this long
const ROUNDS = QUICK ? 3 : 21;
const TURNS = 40;
const ANSWER = 8000;

/** `head`, then `unit` over and over, then `tail`: 4,000 characters in all. */
function run(head, unit, tail = '') {
  let body = head;
  while (body.length + unit.length + tail.length <= LINE) body += unit;
  return (body + ' '.repeat(LINE)).slice(0, LINE - tail.length) + tail;
}

const LINES = [
  ['one word', run('', 'every ')],
  ['spaces', run('ask', ' ', 'x')],
  ['punctuation', run('', '.,;:!?-')],
  ['fillers', run('', 'hey, ')],
  ['tell and and', run('tell claude and ', 'and ')],
  ['with chat', run('draw a fox ', 'with chat ')],
  ['can you have', run('', 'can you have ')],
  ['put a a', run('every day at 8 put ', 'a ', ' on my')],
  ['and say', run('every ', 'and say ')],
  ['times', run('every ', 'at 1 pm ')],
  ['stop asking', run('stop asking claude ', 'x')],
  ['make me', run('make me ', 'a little ')],
  ['quotes', run('every morning put ', '"a quote" ')],
  ['mixed', run('', "ask a'b, x. ")],
];

const f = (v, d = 3) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

const s = await startApp();
try {
  await pageReady(s, 60000);
  await until(() => inPage(s, 'return !!ctx.jobs?.renderThread && !!ctx.routines?.hear;'), 'the jobs and routines', 60000);
  await inPage(s, `window.__held = { botSay: ctx.botSay, botAsk: ctx.botAsk };
    ctx.botSay = () => {};
    ctx.botAsk = async () => null;
    return true;`);

  // ---- the readers ----
  // Per line: the time of one reading, from as many readings as fit in SPELL_MS (the page's clock
  // is coarse); the plain test is the same for every reader.
  const READ = `const [lines, spell, who] = args;
    const re = /\\b(?:claude|chat ?gpt|codex|gemini)\\b/i;
    const fns = { routines: (l) => ctx.routines.hear(l), jobs: (l) => ctx.jobs.hear(l), plain: (l) => re.test(l) };
    const fn = fns[who];
    const out = [];
    let sink = 0;
    for (const [, line] of lines) {
      const took = !!fn(line); // warm-up, and whether the reader takes the line
      let n = 0;
      const a = performance.now();
      let t;
      do { if (fn(line)) sink++; n++; t = performance.now() - a; } while (t < spell);
      out.push({ ms: t / n, took });
    }
    return { out, sink };`;
  const read = async (who) => (await inPage(s, READ, LINES, SPELL_MS, who)).out;
  const plain = await read('plain');
  for (const who of ['routines', 'jobs']) {
    const got = await read(who);
    const total = got.reduce((a, r) => a + r.ms, 0);
    const base = plain.reduce((a, r) => a + r.ms, 0);
    const worst = got.map((r, i) => ({ name: LINES[i][0], ratio: r.ms / Math.max(plain[i].ms, 1e-6), ms: r.ms }))
      .reduce((a, b) => (b.ratio > a.ratio ? b : a));
    const taken = got.flatMap((r, i) => (r.took ? [LINES[i][0]] : []));
    console.log(`${who}.hear on ${LINES.length} lines of ${LINE} characters: ${f(total / Math.max(base, 1e-6), 1)}x one plain`
      + ` regular-expression test of them (${f(total)} ms vs ${f(base, 4)} ms for all the lines);`
      + ` worst line "${worst.name}": ${f(worst.ratio, 1)}x (${f(worst.ms)} ms)`
      + (taken.length ? `; taken: ${taken.join(', ')}` : ''));
  }

  // ---- the conversation drawn ----
  // Set up once; then one round per script (a round may take a second or more on a slow machine).
  await inPage(s, `const [turns, size] = args;
    const words = ['tea', 'leaves', 'water', 'steep', 'green', 'black', 'cup', 'warm', 'morning', 'pot', 'slowly', 'and'];
    const answer = (i) => {
      let t = '';
      for (let k = 0; t.length < size; k++) t += (k % 9 === 8 ? '\\n\\n' : '') + words[(i + k * 7) % words.length] + (k % 13 === 12 ? '. ' : ' ');
      return 'Answer ' + i + ': ' + t.slice(0, size - 9 - String(i).length);
    };
    const now = ctx.clock.now();
    const list = [];
    for (let i = 0; i < turns; i++) {
      list.push({ id: 'b' + i.toString(16).padStart(23, '0'), text: 'Tell me about tea, part ' + i + '.', status: 'done',
        answer: answer(i), at: now - (turns - i) * 60000, by: 'your computer', write: false });
    }
    const kept = [ctx.store.get('jobThreads'), ctx.store.get('jobUntil')];
    ctx.store.set('jobThreads', JSON.stringify({ claude: { turns: list, session: '', folder: '' } }));
    // Inside the confirmation window, as after the person's yes: the conversation itself shows.
    ctx.store.set('jobUntil', String(now + 3600000));
    // Both in a chat panel's frame, out of sight: the conversation in its log as the chat draws it,
    // the text in one paragraph styled as a bubble's, in a log of its own.
    const box = document.createElement('div');
    box.className = 'chat';
    box.style.cssText = 'position:fixed;left:0;top:0;transform:none;animation:none;opacity:0;pointer-events:none;z-index:-1';
    const log = document.createElement('div');
    log.className = 'log';
    const bareLog = document.createElement('div');
    bareLog.className = 'log';
    const one = document.createElement('p');
    one.style.cssText = 'margin:0;padding:7px 11px;font-size:14px;line-height:1.35;white-space:pre-wrap;overflow-wrap:anywhere';
    bareLog.append(one);
    box.append(log, bareLog);
    document.body.append(box);
    const text = list.map((t) => t.text + '\\n' + t.answer).join('\\n');
    window.__jb = { list, kept, box, log, one, text };
    return true;`, TURNS, ANSWER);
  const ROUND = `const { list, box, log, one, text } = window.__jb;
    log.replaceChildren(); one.textContent = ''; void box.offsetHeight;
    let a = performance.now();
    ctx.jobs.renderThread(log, 'claude');
    void log.offsetHeight;
    const draw = performance.now() - a;
    const seen = list.filter((t) => log.textContent.includes(t.answer.slice(0, 40))).length;
    a = performance.now();
    one.textContent = text;
    void one.offsetHeight;
    return { draw, bare: performance.now() - a, seen, chars: text.length };`;
  const rounds = [];
  for (let r = 0; r < ROUNDS; r++) rounds.push(await inPage(s, ROUND));
  await inPage(s, `const { box, kept } = window.__jb;
    box.remove();
    ['jobThreads', 'jobUntil'].forEach((k, i) => { if (typeof kept[i] === 'string') ctx.store.set(k, kept[i]); else ctx.store.remove(k); });
    delete window.__jb;
    return true;`);
  const med = (l) => { const v = [...l].sort((a, b) => a - b); return v[Math.floor(v.length / 2)]; };
  const seen = Math.min(...rounds.map((r) => r.seen));
  if (seen !== TURNS) throw new Error(`the conversation showed ${seen} of ${TURNS} answers`);
  const draw = med(rounds.map((r) => r.draw));
  const bare = med(rounds.map((r) => r.bare));
  console.log(`a ${TURNS}-turn conversation of ${ANSWER}-character answers drawn and laid out: ${f(draw / Math.max(bare, 1e-3), 1)}x`
    + ` the same ${rounds[0].chars} characters set into one element (${f(draw, 1)} ms vs ${f(bare, 1)} ms, medians of ${ROUNDS})`);
  await inPage(s, 'Object.assign(ctx, window.__held); return true;');
} finally {
  await s.close();
}
