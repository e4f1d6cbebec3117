// The chat's answers in the real app, each beside a bare round trip to the same fake from the same
// page: Enter in the chat box to the cloud brain's first streamed word on screen (the fake site,
// tests/fakes/cloud.mjs, answering at once), beside a bare fetch of an answer from it; and Enter to
// a local model server's answer on screen (tests/fakes/model_server.py on Ollama's port), beside a
// bare `local_ai` round trip to it. "On screen" is the second animation frame after the bubble
// took the text. Runs in a private network (the local server's port is fixed).
//   QUORINS_BENCH_QUICK=1 node bench/chat.mjs   (a few rounds; checks that it runs)
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startApp } from '../tests/e2e/webdriver.mjs';
import { holdStill, inPage, pageReady, sleep } from '../tests/e2e/helpers.mjs';
import { startCloud } from '../tests/fakes/cloud.mjs';
import { startModelServer } from '../tests/fakes/model_server.mjs';

if (process.env.QUORINS_TEST_NETNS !== '1') {
  if (spawnSync('unshare', ['-rn', 'true']).status !== 0) {
    console.error('unshare -rn is not permitted here; the bench needs a private network namespace');
    process.exit(2);
  }
  const r = spawnSync('unshare', ['-rn', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh', process.execPath, fileURLToPath(import.meta.url)],
    { stdio: 'inherit', env: { ...process.env, QUORINS_TEST_NETNS: '1' } });
  process.exit(r.status ?? 1);
}

const quick = !!process.env.QUORINS_BENCH_QUICK;
const ROUNDS = quick ? 3 : 25;
const LINE = 'what do you think about rainy days';

const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : NaN;
};
const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

// In the page: `window.__enter(shown)` puts the line in the chat box and presses Enter, and answers
// the ms from the Enter to the second frame after `shown(who, text)` first held (checked at each
// text the bubble takes: streamed pieces through ctx.setBubble, lines through ctx.noteTalk).
const SETUP = `const frames = (n) => new Promise((done) => {
    const step = (t) => (--n > 0 ? requestAnimationFrame(step) : done(performance.now()));
    requestAnimationFrame(step);
  });
  let waiting = null;
  const check = (who, text) => {
    if (!waiting || !waiting.shown(who, String(text))) return;
    const w = waiting; waiting = null;
    frames(2).then((t) => w.done(t - w.at));
  };
  const ownBubble = ctx.setBubble;
  ctx.setBubble = (b, text, secs) => { const r = ownBubble(b, text, secs); check('piece', text); return r; };
  const ownNote = ctx.noteTalk;
  ctx.noteTalk = (who, text) => { const r = ownNote(who, text); check(who, text); return r; };
  window.__enter = (shown) => new Promise((done) => {
    ctx.chat.open();
    const box = ctx.chat.node.querySelector('.box');
    box.value = args[0];
    box.dispatchEvent(new Event('input'));
    waiting = { shown, done, at: performance.now() };
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  });
  return true;`;

const idle = (s) => s.until('const c = window.__quorinsPage.ctx; return c.turns.running === 0 && !c.pet.thinking;', 30000);

const server = await startModelServer();
const cloud = await startCloud();
const s = await startApp({ env: { QUORINS_SITE_BASE: cloud.base } });
try {
  await pageReady(s);
  await s.until('const p = window.__quorinsPage.ctx.pet; return p.grounded && p.y === 0', 30000);
  await holdStill(s);
  await inPage(s, SETUP, LINE);
  await sleep(quick ? 500 : 3000);

  // The cloud brain: the first streamed word.
  const picked = await inPage(s, `ctx.store.set('ai:cloud', 'yes'); return (await ctx.brains.pickBrain(false))?.app.id;`);
  if (picked !== 'cloud') throw new Error(`the cloud brain was not chosen (${picked})`);
  const cloudTurn = [];
  const fetchTrip = [];
  for (let i = 0; i < ROUNDS; i++) {
    await idle(s);
    fetchTrip.push(await inPage(s, `const a = performance.now();
      const r = await fetch(args[0] + '/api/brain', { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ text: args[1] }) });
      await r.text();
      return performance.now() - a;`, cloud.base, LINE));
    cloudTurn.push(await inPage(s, 'return window.__enter((who, text) => who === "piece" && text.startsWith("You"));'));
  }

  // A local model server: the whole answer.
  await server.script({ replies: [{ reply: 'Rainy days are cosy days.', actions: [] }] });
  const local = await inPage(s, `ctx.store.set('ai:cloud', 'no'); ctx.store.set('ai:ollama', 'yes');
    return (await ctx.brains.pickBrain(false))?.app.id;`);
  if (local !== 'ollama') throw new Error(`the local server was not chosen (${local})`);
  const localTurn = [];
  const localTrip = [];
  const body = JSON.stringify({ model: 'qwen3:4b', messages: [{ role: 'user', content: LINE }], stream: false });
  for (let i = 0; i < ROUNDS; i++) {
    await idle(s);
    localTrip.push(await inPage(s, `const a = performance.now();
      await ctx.invoke('local_ai', { port: 11434, path: '/api/chat', body: args[0] });
      return performance.now() - a;`, body));
    localTurn.push(await inPage(s, 'return window.__enter((who, text) => who === "bot" && text === "Rainy days are cosy days.");'));
  }

  console.log(`Enter to the cloud brain's first word on screen: median ${f(median(cloudTurn))} ms over ${cloudTurn.length}; a bare fetch round trip to the same site: median ${f(median(fetchTrip))} ms; ratio ${f(median(cloudTurn) / median(fetchTrip))}x`);
  console.log(`Enter to a local model server's answer on screen: median ${f(median(localTurn))} ms over ${localTurn.length}; a bare local_ai round trip to it: median ${f(median(localTrip))} ms; ratio ${f(median(localTurn) / median(localTrip))}x`);
} finally {
  await s.close();
  await cloud.close();
  server.stop();
}
