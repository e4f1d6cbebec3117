// A pop-out chat's feed in the real app: a forced feed of a 200-message bot column, timed from
// `refreshPopOut(label, true)` in the bot window until the pop-out has drawn it (its log replaced,
// seen by a MutationObserver there, which answers with an event), beside a bare `emitTo` of the
// same payload between the same two windows answered the same way. Both figures are round trips
// through one answering event, so the ratio is the feed's own cost: rendering the column, copying
// it, and the pop-out drawing it. Median and p95 of each, and their ratios; also the bot window's
// part (from refreshPopOut until the feed is handed to emitTo).
//   QUORINS_BENCH_QUICK=1 node bench/popout.mjs   (a few rounds; checks that it runs)
import { startApp, shellModule } from '../tests/e2e/webdriver.mjs';
import { inPage, pageReady, sleep } from '../tests/e2e/helpers.mjs';

const quick = !!process.env.QUORINS_BENCH_QUICK;
const ROUNDS = quick ? 5 : 60;
const MESSAGES = 200;
const LABEL = 'chat-main-1';

const pct = (xs, p) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor(p * v.length))] : NaN;
};
const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

const s = await startApp();
try {
  await pageReady(s, 60000);
  // 200 lines of chat, as a long day with the bot would leave them (the log is filled directly:
  // the page keeps fewer, and only the column's size matters here).
  // Nothing else writes to the log meanwhile (a greeting would trim it to the page's own size).
  await inPage(s, `const base = ctx.clock.now() - 3600000;
    ctx.noteTalk = () => {};
    ctx.talkLog.length = 0;
    for (let i = 0; i < args[0]; i++) {
      ctx.talkLog.push({ who: i % 2 ? 'bot' : 'me', at: base + i * 1000, on: 'computer',
        text: (i % 2 ? 'Sure! Here is what I think about that, in a line or two. ' : 'Tell me something about the day, please. ') + i });
    }
    ctx.chatTurn = async () => {};
    await ctx.popOutChat('bot');
    return true;`, MESSAGES);
  await s.switchToLabel(LABEL, 60000);
  await s.until('return document.querySelectorAll(".pop-cols .msg").length >= arguments[0]', 60000, MESSAGES);
  // The pop-out answers "bench-ack" to the bot window when its log was drawn anew, and when a bare
  // "bench-ping" arrives.
  await s.execute(`const ev = await import(arguments[0]);
    const ack = (what) => ev.emitTo('main', 'bench-ack', what);
    const log = document.querySelector('.pop-cols .log');
    new MutationObserver(() => ack('drawn')).observe(log, { childList: true });
    await ev.listen('bench-ping', () => ack('ping'));
    return true;`, shellModule('event'));
  await s.switchToLabel('main', 60000);
  await inPage(s, `window.__acks = [];
    await ctx.listen('bench-ack', (e) => window.__acks.push([e.payload, performance.now()]));
    // The feed's own text, for the bare send of the same bytes.
    const own = ctx.emitTo;
    ctx.emitTo = (label, event, payload) => { if (event === 'pop-feed') { window.__feed = payload; window.__fedAt = performance.now(); } return own(label, event, payload); };
    return true;`);

  // One round: the time until the answer of `kind` arrives after `start` ran.
  const round = (kind) => inPage(s, `const kind = args[0];
    window.__acks.length = 0;
    let t0;
    if (kind === 'drawn') {
      // A new line changes the column's signature, so the pop-out draws it; the 700 ms feed timer
      // cannot come between these lines.
      const log = ctx.talkLog;
      const last = log[log.length - 1];
      log.shift();
      log.push({ ...last, at: last.at + 1000, text: last.text + '.' });
      t0 = performance.now();
      ctx.refreshPopOut(args[1], true);
    } else {
      t0 = performance.now();
      ctx.emitTo(args[1], 'bench-ping', window.__feed);
    }
    const end = performance.now() + 20000;
    while (performance.now() < end) {
      const a = window.__acks.find((x) => x[0] === kind);
      if (a) return kind === 'drawn' ? [a[1] - t0, window.__fedAt - t0] : [a[1] - t0, 0];
      await new Promise((r) => setTimeout(r, 1));
    }
    return null;`, kind, LABEL);

  await round('drawn');
  const size = await inPage(s, 'return (window.__feed ?? "").length;');
  const feed = [];
  const owner = [];
  const bare = [];
  for (let i = 0; i < ROUNDS; i++) {
    const a = await round('drawn');
    const b = await round('ping');
    if (a !== null) { feed.push(a[0]); owner.push(a[1]); }
    if (b !== null) bare.push(b[0]);
    await sleep(quick ? 20 : 100);
  }
  const fm = pct(feed, 0.5), f95 = pct(feed, 0.95), bm = pct(bare, 0.5), b95 = pct(bare, 0.95);
  console.log(`pop-out feed of a ${MESSAGES}-message bot column (${(size / 1024).toFixed(0)} KiB), ${feed.length} rounds:`);
  console.log(`  forced feed to drawn   median ${f(fm)} ms   p95 ${f(f95)} ms`);
  console.log(`  of it, the bot window  median ${f(pct(owner, 0.5))} ms   p95 ${f(pct(owner, 0.95))} ms   (rendering and copying the column)`);
  console.log(`  bare emitTo, same text median ${f(bm)} ms   p95 ${f(b95)} ms`);
  console.log(`  ratio                  median ${f(fm / bm)}x    p95 ${f(f95 / b95)}x`);
  if (!feed.length || !bare.length) process.exitCode = 1;
} finally {
  await s.close();
}
