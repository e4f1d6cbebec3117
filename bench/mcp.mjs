// A "tools/call" round trip through `quorins mcp` beside the agent-channel round trip alone,
// both against the same stand-in app that answers at once. Prints times per call and the ratio.
//   node bench/mcp.mjs [calls]        (QUORINS_BIN defaults to build/quorins; QUORINS_BENCH_QUICK=1: 20 calls)
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const BIN = process.env.QUORINS_BIN || path.join(root, 'build/quorins');
const QUICK = !!process.env.QUORINS_BENCH_QUICK;
const CALLS = QUICK ? 20 : Number(process.argv[2]) || 500;
const WARMUP = QUICK ? 2 : 20;

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quorins-bench-'));
const key = crypto.randomBytes(16).toString('hex');
const reply = JSON.stringify({ text: 'Pip said it.' }) + '\n';
const server = net.createServer((sock) => {
  let buf = '';
  sock.setEncoding('utf8');
  sock.on('error', () => {});
  sock.on('data', (d) => {
    buf += d;
    if (buf.includes('\n')) sock.end(reply);
  });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const port = server.address().port;
fs.mkdirSync(path.join(home, '.quorins'));
fs.writeFileSync(path.join(home, '.quorins', 'agent.json'), JSON.stringify({ key, port }));

function channelCall() {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    let got = '';
    sock.setEncoding('utf8');
    sock.on('connect', () => sock.write(JSON.stringify({ args: { text: 'hi' }, cmd: 'say', key }) + '\n'));
    sock.on('data', (d) => { got += d; });
    sock.on('end', () => resolve(got));
    sock.on('error', reject);
  });
}

const mcp = spawn(BIN, ['mcp'], { env: { ...process.env, HOME: home }, stdio: ['pipe', 'pipe', 'inherit'] });
let pending = null;
let rest = '';
mcp.stdout.setEncoding('utf8');
mcp.stdout.on('data', (d) => {
  rest += d;
  let nl;
  while ((nl = rest.indexOf('\n')) >= 0) {
    const line = rest.slice(0, nl);
    rest = rest.slice(nl + 1);
    const p = pending;
    pending = null;
    p?.(line);
  }
});
let nextId = 1;
function mcpCall(method, params) {
  return new Promise((resolve) => {
    pending = resolve;
    mcp.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: nextId++, method, params }) + '\n');
  });
}

async function measure(fn) {
  for (let i = 0; i < WARMUP; i++) await fn();
  const times = [];
  for (let i = 0; i < CALLS; i++) {
    const t = process.hrtime.bigint();
    await fn();
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], mean: times.reduce((a, b) => a + b, 0) / times.length };
}

await mcpCall('initialize', { protocolVersion: '2025-06-18', clientInfo: { name: 'bench' }, capabilities: {} });
const channel = await measure(channelCall);
const viaMcp = await measure(() => mcpCall('tools/call', { name: 'say', arguments: { text: 'hi' } }));
mcp.stdin.end();
server.close();
fs.rmSync(home, { recursive: true, force: true });

const f = (x) => x.toFixed(3).padStart(8);
console.log(`calls: ${CALLS}`);
console.log(`agent channel alone        median ${f(channel.median)} ms  mean ${f(channel.mean)} ms`);
console.log(`tools/call via quorins mcp median ${f(viaMcp.median)} ms  mean ${f(viaMcp.mean)} ms`);
console.log(`ratio (mcp / channel)      median ${(viaMcp.median / channel.median).toFixed(2)}  mean ${(viaMcp.mean / channel.mean).toFixed(2)}`);
