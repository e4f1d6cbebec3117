// An agent's `say` through `quorins mcp` until the running app's bubble shows it, beside the
// agent channel's own "here" round trip to the same app, in the same run. The page stamps the
// time a line shows with a MutationObserver on the bubble.
//   node bench/agents.mjs [calls]   (inside tests/e2e/session.sh; QUORINS_BENCH_QUICK=1: 5 calls)
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { APP_BIN, startApp } from '../tests/e2e/webdriver.mjs';
import { inPage, pageReady } from '../tests/e2e/helpers.mjs';

const QUICK = !!process.env.QUORINS_BENCH_QUICK;
const CALLS = QUICK ? 5 : Number(process.argv[2]) || 60;
const WARMUP = QUICK ? 1 : 5;

const stats = (list) => {
  const t = [...list].sort((a, b) => a - b);
  return { median: t[Math.floor(t.length / 2)], p95: t[Math.min(t.length - 1, Math.ceil(t.length * 0.95) - 1)] };
};

const s = await startApp();
let client = null;
try {
  await pageReady(s, 60000);
  const home = path.join(s.home, 'home');
  await s.until('return !!window.__quorinsPage.ctx.agents');
  await inPage(s, `window.__shownAt = new Map();
    const t = document.querySelector('.bubble .t');
    new MutationObserver(() => { if (!window.__shownAt.has(t.textContent)) window.__shownAt.set(t.textContent, Date.now()); })
      .observe(t, { childList: true, characterData: true, subtree: true });
    return true;`);

  const { key, port } = JSON.parse(fs.readFileSync(path.join(home, '.quorins', 'agent.json'), 'utf8'));
  const here = () => new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    sock.setEncoding('utf8');
    sock.on('connect', () => sock.write(`${JSON.stringify({ args: {}, cmd: 'here', key })}\n`));
    sock.on('data', () => {});
    sock.on('end', resolve);
    sock.on('error', reject);
  });

  const transport = new StdioClientTransport({ command: APP_BIN, args: ['mcp'], env: { ...process.env, HOME: home }, stderr: 'pipe' });
  client = new Client({ name: 'quorins-bench', title: 'Bench Agent', version: '1.0.0' });
  await client.connect(transport);

  let n = 0;
  const sayShown = async () => {
    const text = `Bench line ${++n}`;
    const start = Date.now();
    await client.callTool({ name: 'say', arguments: { text } });
    const at = await s.until(`return window.__shownAt.get(arguments[0]) ?? null`, 10000, text);
    return at - start;
  };
  const hereTrip = async () => {
    const start = process.hrtime.bigint();
    await here();
    return Number(process.hrtime.bigint() - start) / 1e6;
  };

  for (let i = 0; i < WARMUP; i++) { await sayShown(); await hereTrip(); }
  const says = [];
  const heres = [];
  // Alternating, so both see the same machine load.
  for (let i = 0; i < CALLS; i++) {
    says.push(await sayShown());
    heres.push(await hereTrip());
  }
  const a = stats(says);
  const b = stats(heres);
  const f = (v) => v.toFixed(2);
  console.log(`say until shown: median ${f(a.median)} ms, p95 ${f(a.p95)} ms (${CALLS} calls)`);
  console.log(`channel "here":  median ${f(b.median)} ms, p95 ${f(b.p95)} ms`);
  console.log(`ratio say/here:  median ${f(a.median / b.median)}x, p95 ${f(a.p95 / b.p95)}x`);
} finally {
  await client?.close().catch(() => {});
  await s.close();
}
