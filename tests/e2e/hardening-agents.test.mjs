// Careless and hostile agents against the real app: names of any length, agents that hang up in
// the middle of a question, text cut inside an emoji, lines past every limit. The official MCP
// client spawns `quorins mcp` with the app's own HOME; raw lines go to the agent channel with the
// port and key of agent.json, as any local program could send them.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { readFileSync, readdirSync, readlinkSync, realpathSync } from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { APP_BIN } from './webdriver.mjs';
import { inPage, mcp, onDisk, readyApp, tool, until } from './helpers.mjs';
import { AI_ON_MAX } from '../../web/js/agents/agents.js';

const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs the X session of tests/e2e/session.sh';
const LONG = { timeout: 300000 };

let s = null;
let bot = 'The bot';
const clients = new Set();
const appHome = () => join(s.home, 'home');

/** An AI app connected through the official MCP client, closed after the tests. */
async function connect(title) {
  const client = await mcp(s, title, 'quorins-hardening');
  clients.add(client);
  return client;
}

async function closeClient(client) {
  clients.delete(client);
  await client.close();
}

/** One request line on the agent channel; the reply parsed, or null when it closed without one. */
function channel(cmd, args) {
  const { port, key } = JSON.parse(readFileSync(join(appHome(), '.quorins', 'agent.json'), 'utf8'));
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1', () => sock.write(`${JSON.stringify({ key, cmd, args })}\n`));
    let got = '';
    sock.setEncoding('utf8');
    sock.on('data', (d) => { got += d; });
    sock.on('end', () => resolve(got ? JSON.parse(got) : null));
    sock.on('error', reject);
  });
}

/** The app's processes on this HOME (the desktop app, not the MCP servers). */
function appProcesses() {
  const exe = realpathSync(APP_BIN);
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== exe) continue;
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (args[1] !== 'mcp' && env.includes(`HOME=${appHome()}`)) found.push(Number(pid));
    } catch { /* gone, or not ours to read */ }
  }
  return found;
}

const bubbleText = () => inPage(s, 'return document.querySelector(".bubble .t")?.textContent ?? "";');

before(async () => {
  if (skip) return;
  s = await readyApp();
  bot = await inPage(s, 'return ctx.bot.name;');
});

after(async () => {
  for (const c of clients) await c.close().catch(() => {});
  await s?.close();
});

test('210 agents named with 60,000 characters: names kept to 60, the latest apps kept, later settings land', { skip }, async () => {
  const names = Array.from({ length: 210 }, (_, i) => `agent ${String(i).padStart(3, '0')} ${'x'.repeat(60000)}`);
  for (const name of names) assert.deepEqual(await channel('hello', { _client: name }), { text: 'Hi.' });
  const on = JSON.parse(await inPage(s, 'return ctx.store.get("aiOn");'));
  assert.deepEqual(Object.values(on).map((v) => v.name), names.slice(-AI_ON_MAX).map((n) => n.slice(0, 60)));
  // The page's own writes still reach the disk after all of that.
  await inPage(s, 'ctx.store.set("hardeningLater", "kept"); return true;');
  await until(() => onDisk(s.home, 'quorins.hardeningLater') === 'kept', 'the later setting on disk', 30000);
  assert.ok(onDisk(s.home, 'quorins.aiOn').length < 5000);
});

test('ten asks whose agents hang up leave no card, and a live agent\'s ask is answered at once', { skip }, async () => {
  await inPage(s, `window.__asked = 0; const q = ctx.agents.questions; const own = q.ask;
    q.ask = (...a) => { window.__asked += 1; return own(...a); }; return true;`);
  const gone = await Promise.all(Array.from({ length: 10 }, () => connect('Gone Agent')));
  const waits = gone.map((c, i) => tool(c, 'ask', { question: `Gone ${i}?` }).catch((e) => ({ gone: String(e) })));
  await s.until('return window.__asked === 10 && !!document.querySelector(".card.ask .row button")', 60000);
  await Promise.all(gone.map(closeClient));
  await Promise.all(waits);
  const live = await connect('Live Agent');
  const answer = tool(live, 'ask', { question: 'Live?' });
  await s.until('return document.querySelector(".card.ask p.q")?.textContent === "Live?"', 20000);
  await inPage(s, 'document.querySelector(".card.ask .row button").click(); return true;');
  assert.deepEqual(await answer, { text: 'They picked: Yes', error: false });
  await s.until('return !document.querySelector(".card.ask")', 20000);
  assert.equal(await inPage(s, 'return window.__asked;'), 11);
});

test('text cut inside an emoji is said with U+FFFD; a 17 MiB line is answered with the limit', { skip }, async () => {
  const agent = await connect('Emoji Agent');
  assert.deepEqual(await tool(agent, 'say', { text: 'cut \ud83d' }), { text: `${bot} said it.`, error: false });
  await until(async () => (await bubbleText()) === 'cut \ufffd', 'the mended line in the bubble', 20000);
  await assert.rejects(agent.callTool({ name: 'say', arguments: { text: 'x'.repeat(17 << 20) } }, undefined, LONG),
    (e) => e instanceof McpError && e.code === -32600 && /at most 16 MiB/.test(e.message));
  assert.deepEqual(await tool(agent, 'say', { text: 'Still here' }), { text: `${bot} said it.`, error: false });
});

test('a 4 MB say is refused in words by the MCP server and the channel; no second app starts', { skip }, async () => {
  const app = appProcesses();
  assert.equal(app.length, 1);
  const agent = await connect('Long Agent');
  assert.deepEqual(await tool(agent, 'say', { text: 'x'.repeat(4 << 20) }), { text: 'That request is too long.', error: true });
  assert.deepEqual(await channel('say', { text: 'x'.repeat(4 << 20) }), { error: 'That request is too long.' });
  assert.deepEqual(appProcesses(), app);
  assert.deepEqual(await tool(agent, 'say', { text: 'Short again' }), { text: `${bot} said it.`, error: false });
});
