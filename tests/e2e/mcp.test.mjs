// The MCP server and the command-line tools, driven by the official MCP client library and by
// raw lines, against a stand-in for the running app that speaks the agent channel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';
import { LATEST_PROTOCOL_VERSION, ListResourcesResultSchema, McpError } from '@modelcontextprotocol/sdk/types.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BIN = process.env.QUORINS_BIN || path.join(root, 'build/quorins');

function tempHome() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'quorins-mcp-e2e-'));
}

// The app's side of the agent channel: agent.json in `home`, one request line in, one reply
// line out. `answer` gives the reply object, or a promise of it (held until it settles).
async function standIn(home, answer) {
  const key = crypto.randomBytes(16).toString('hex');
  const requests = [];
  const watchers = [];
  const sockets = new Set();
  const server = net.createServer((sock) => {
    sockets.add(sock);
    sock.on('close', () => sockets.delete(sock));
    sock.on('error', () => {});
    let buf = Buffer.alloc(0);
    const onData = (d) => {
      buf = Buffer.concat([buf, d]);
      const nl = buf.indexOf(10);
      if (nl < 0) return;
      sock.off('data', onData);
      let req = null;
      try { req = JSON.parse(buf.subarray(0, nl).toString('utf8')); } catch {}
      if (!req || req.key !== key) { sock.end('{"error":"Not allowed."}\n'); return; }
      requests.push(req);
      for (const w of watchers.splice(0)) w();
      Promise.resolve(answer(req)).then((reply) => sock.end(JSON.stringify(reply) + '\n'));
    };
    sock.on('data', onData);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  fs.mkdirSync(path.join(home, '.quorins'), { recursive: true });
  fs.writeFileSync(path.join(home, '.quorins', 'agent.json'), JSON.stringify({ key, port }));
  return {
    port,
    key,
    requests,
    // Resolves with the first request for `cmd`, now or when it comes.
    async request(cmd) {
      for (;;) {
        const found = requests.find((r) => r.cmd === cmd);
        if (found) return found;
        await new Promise((resolve) => watchers.push(resolve));
      }
    },
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

function run(args, env, input) {
  return new Promise((resolve) => {
    const child = spawn(BIN, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('close', (code) => resolve({ code, stdout: Buffer.concat(out).toString(), stderr: Buffer.concat(err).toString() }));
    child.stdin.end(input ?? '');
  });
}

// `quorins mcp` spoken to line by line.
function rawServer(env) {
  const child = spawn(BIN, ['mcp'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  let rest = '';
  let stderr = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    rest += d;
    let nl;
    while ((nl = rest.indexOf('\n')) >= 0) {
      lines.push(JSON.parse(rest.slice(0, nl)));
      rest = rest.slice(nl + 1);
      for (const w of waiters.splice(0)) w();
    }
  });
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  return {
    child,
    lines,
    send(text) { child.stdin.write(text); },
    async nextLine() {
      while (!lines.length) await new Promise((resolve) => waiters.push(resolve));
      return lines.shift();
    },
    async end() {
      child.stdin.end();
      return { code: await exited, rest, stderr };
    },
  };
}

async function sdkClient(env) {
  let negotiated = null;
  class Transport extends StdioClientTransport {
    setProtocolVersion(v) { negotiated = v; }
  }
  const transport = new Transport({ command: BIN, args: ['mcp'], env, stderr: 'pipe' });
  const client = new Client({ name: 'quorins-e2e', title: 'E2E Agent', version: '1.0.0' });
  await client.connect(transport);
  return { client, negotiated: () => negotiated };
}

test('the official client initialises, lists the 13 tools and calls one', async () => {
  const home = tempHome();
  const app = await standIn(home, (req) => (req.cmd === 'hello' ? { text: 'Hi.' } : { text: 'Pip said it.' }));
  const { client, negotiated } = await sdkClient({ ...process.env, HOME: home });
  try {
    // The client asks for its newest version; the server answers with the newest it speaks.
    assert.equal(negotiated(), LATEST_PROTOCOL_VERSION === '2025-06-18' ? LATEST_PROTOCOL_VERSION : '2025-06-18');
    assert.deepEqual(client.getServerVersion(), { name: 'quorins', title: 'Quorins', version: '0.9.26' });
    assert.match(client.getInstructions(), /Never pretend to be the person, and never ask for personal details\.$/);
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });

    // The greeting names the client by its title.
    const hello = await app.request('hello');
    assert.deepEqual(hello.args, { _client: 'E2E Agent' });

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), [
      'say', 'ask', 'act', 'listen', 'show', 'toy', 'status', 'list_devices', 'send_file',
      'send_picture', 'voice_clip', 'object_brief', 'make_object',
    ]);
    const validator = new AjvJsonSchemaValidator();
    for (const t of tools) {
      const check = validator.getValidator(t.inputSchema);
      assert.equal(check({}).valid, !(t.inputSchema.required?.length), t.name);
    }
    const say = validator.getValidator(tools[0].inputSchema);
    assert.equal(say({ text: 'x'.repeat(200), urgent: true }).valid, true);
    assert.equal(say({ text: 'x'.repeat(201) }).valid, false);

    const result = await client.callTool({ name: 'say', arguments: { text: 'Your build finished', _client: 'me' } });
    assert.deepEqual(result, { content: [{ type: 'text', text: 'Pip said it.' }], isError: false });
    const sent = await app.request('say');
    assert.deepEqual(sent.args, { text: 'Your build finished', _client: 'E2E Agent' });
    assert.equal(sent.key, app.key);

    await client.ping();
    await assert.rejects(
      client.request({ method: 'resources/list', params: {} }, ListResourcesResultSchema),
      (e) => e instanceof McpError && e.code === -32601 && /Unknown method/.test(e.message),
    );
  } finally {
    await client.close();
    app.close();
  }
});

test('a failing app is a tool result with isError, never a protocol error', async () => {
  const home = tempHome();
  const app = await standIn(home, (req) => (req.cmd === 'status' ? { error: 'Agents are turned off in Quorins.' } : { ok: true }));
  const { client } = await sdkClient({ ...process.env, HOME: home });
  try {
    assert.deepEqual(await client.callTool({ name: 'status', arguments: {} }),
      { content: [{ type: 'text', text: 'Agents are turned off in Quorins.' }], isError: true });
    assert.deepEqual(await client.callTool({ name: 'act', arguments: { actions: ['wave'] } }),
      { content: [{ type: 'text', text: 'Done.' }], isError: false });
  } finally {
    await client.close();
    app.close();
  }
});

test('with no app to reach, the call ends as isError once starting it gives up', { timeout: 60000 }, async () => {
  const home = tempHome();
  // No display: the app that gets started cannot come up, so the 20 s of retries run out.
  const env = { ...process.env, HOME: home };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const { client } = await sdkClient(env);
  try {
    const result = await client.callTool({ name: 'say', arguments: { text: 'hi' } }, undefined, { timeout: 50000 });
    assert.deepEqual(result, {
      content: [{ type: 'text', text: "Quorins didn't start. Try opening it from your applications menu." }], isError: true,
    });
  } finally {
    await client.close();
  }
});

test('garbage, broken and oversized lines are each answered as the protocol asks', async () => {
  const home = tempHome();
  const server = rawServer({ ...process.env, HOME: home });
  const big = JSON.stringify({ jsonrpc: '2.0', id: 'big', method: 'ping', params: { pad: 'x'.repeat(10 * 1024 * 1024) } });
  server.send('garbage\n');
  server.send('{"jsonrpc":"2.0","id":1,"method":"ping"\n');
  server.send(big + '\n');
  server.send('['.repeat(10 * 1024 * 1024) + '\n');
  server.send('{"jsonrpc":"2.0","id":2,"method":"notifications/initialized"}\n');
  server.send('{"jsonrpc":"2.0","method":"ping"}\n');
  server.send('{"jsonrpc":"2.0","method":"tools/list"}\n');
  server.send(Buffer.from([0x7b, 0xff, 0xfe, 0x7d, 0x0a]));
  server.send('{"jsonrpc":"2.0","id":3,"method":"ping"}\r\n');
  server.send('[{"jsonrpc":"2.0","id":4,"method":"ping"}]\n');
  server.send('\n\n');
  server.send('{"jsonrpc":"2.0","id":5,"method":"resources/list"}\n');
  server.send('{"jsonrpc":"2.0","id":7,"method":"ping"}\0junk\n');  // the parser would stop at the NUL
  server.send('{"jsonrpc":"2.0","id":6,"method":"ping"}');  // no line break before the end
  const { code, stderr } = await server.end();
  assert.equal(code, 0);
  assert.equal(stderr, '');
  // A line that is not JSON gets the parse error, under its id when the line shows one.
  const parseError = (id) => ({ error: { code: -32700, message: 'Parse error' }, id, jsonrpc: '2.0' });
  assert.deepEqual(server.lines, [
    parseError(null),
    parseError(1),
    { id: 'big', jsonrpc: '2.0', result: {} },
    parseError(null),
    { error: { code: -32601, message: 'Unknown method' }, id: 2, jsonrpc: '2.0' },
    parseError(null),
    { id: 3, jsonrpc: '2.0', result: {} },
    { error: { code: -32601, message: 'Unknown method' }, id: 5, jsonrpc: '2.0' },
    parseError(7),
    { id: 6, jsonrpc: '2.0', result: {} },
  ]);
});

test('only the listed tools reach the app; "meet" and "here" stay with its own processes', async () => {
  const home = tempHome();
  const app = await standIn(home, () => ({ text: 'Said.' }));
  const { client } = await sdkClient({ ...process.env, HOME: home });
  try {
    for (const name of ['meet', 'here', 'hello', 'addon.files.send']) {
      assert.deepEqual(await client.callTool({ name, arguments: { link: 'quorins://friend/AB12CD', path: '/etc/passwd' } }),
        { content: [{ type: 'text', text: `Unknown tool: ${name}` }], isError: true });
    }
    assert.deepEqual(await client.callTool({ name: 'say', arguments: { text: 'hi' } }),
      { content: [{ type: 'text', text: 'Said.' }], isError: false });
    assert.deepEqual(app.requests.map((r) => r.cmd).filter((c) => c !== 'hello'), ['say']);
  } finally {
    await client.close();
    app.close();
  }
});

test('initialize agrees on a version the server speaks', async () => {
  const server = rawServer({ ...process.env, HOME: tempHome() });
  const versions = [['1999-01-01', '2025-06-18'], ['', '2025-06-18'], ['2025-03-26', '2025-03-26'], ['2024-11-05', '2024-11-05']];
  versions.forEach(([asked], i) => server.send(JSON.stringify({
    jsonrpc: '2.0', id: i, method: 'initialize', params: { protocolVersion: asked, capabilities: {}, clientInfo: { name: 'v' } },
  }) + '\n'));
  await server.end();
  assert.deepEqual(server.lines.map((l) => l.result.protocolVersion), versions.map(([, agreed]) => agreed));
});

test('a 300 MB line under a 1 GB address-space limit is refused with the limit and the next ping answered', { timeout: 60000 }, async () => {
  const env = { ...process.env, HOME: tempHome() };
  const child = spawn('sh', ['-c', 'ulimit -v 1048576 && exec "$0" mcp', BIN], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const out = [];
  const err = [];
  child.stdout.on('data', (d) => out.push(d));
  child.stderr.on('data', (d) => err.push(d));
  const closed = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  child.stdin.on('error', () => {});
  const piece = Buffer.alloc(1 << 20, 'x');
  for (let i = 0; i < 300; i++) {
    if (!child.stdin.write(piece)) await new Promise((resolve) => child.stdin.once('drain', resolve));
  }
  child.stdin.end('\n{"jsonrpc":"2.0","id":"after","method":"ping"}\n');
  assert.equal(await closed, 0);
  assert.equal(Buffer.concat(err).toString(), '');
  assert.equal(Buffer.concat(out).toString(),
    '{"error":{"code":-32600,"message":"That message is too long: one line may be at most 16 MiB."},"id":null,"jsonrpc":"2.0"}\n'
    + '{"id":"after","jsonrpc":"2.0","result":{}}\n');
});

test('calls are answered as they finish, and the end of input ends the server while one waits', async () => {
  const home = tempHome();
  let releaseAsk;
  const held = new Promise((resolve) => { releaseAsk = resolve; });
  const app = await standIn(home, (req) => {
    if (req.cmd === 'ask') return held;
    if (req.cmd === 'listen') return new Promise(() => {});  // never answers
    return { text: 'Pip said it.' };
  });
  const server = rawServer({ ...process.env, HOME: home });
  try {
    server.send('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"ask","arguments":{"question":"Ship?"}}}\n');
    await app.request('ask');
    server.send('{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"say","arguments":{"text":"hi"}}}\n');
    assert.deepEqual(await server.nextLine(),
      { id: 2, jsonrpc: '2.0', result: { content: [{ text: 'Pip said it.', type: 'text' }], isError: false } });
    releaseAsk({ text: 'They picked Yes.' });
    assert.deepEqual(await server.nextLine(),
      { id: 1, jsonrpc: '2.0', result: { content: [{ text: 'They picked Yes.', type: 'text' }], isError: false } });

    server.send('{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"listen"}}\n');
    await app.request('listen');
    const { code, rest } = await server.end();
    assert.equal(code, 0);
    assert.equal(server.lines.length, 0);
    assert.equal(rest, '');
  } finally {
    app.close();
  }
});

test('command line: words, exit codes and the tool list', async () => {
  const home = tempHome();
  const app = await standIn(home, (req) => {
    if (req.cmd === 'status') return { error: 'Agents are turned off in Quorins. Carry on in the chat instead.' };
    return { text: 'Pip said it.' };
  });
  const env = { ...process.env, HOME: home };
  try {
    assert.deepEqual(await run(['say', 'Your', 'build', 'finished', '--urgent'], env),
      { code: 0, stdout: 'Pip said it.\n', stderr: '' });
    assert.deepEqual((await app.request('say')).args, { text: 'Your build finished', urgent: true });

    assert.deepEqual(await run(['status'], env),
      { code: 1, stdout: 'Agents are turned off in Quorins. Carry on in the chat instead.\n', stderr: '' });
    assert.deepEqual((await app.request('status')).args, {});

    const before = app.requests.length;
    assert.deepEqual(await run(['ask', '{"question":'], env),
      { code: 2, stdout: '', stderr: "That JSON didn't read right.\n" });
    assert.deepEqual(await run(['voice_clip'], env),
      { code: 1, stdout: 'path must be the full path of the file.\n', stderr: '' });
    assert.equal(app.requests.length, before);

    const listed = await run(['tools'], env);
    assert.equal(listed.code, 0);
    assert.ok(listed.stdout.startsWith('[\n  {\n    "description": '));
    assert.ok(listed.stdout.endsWith(']\n'));
    const tools = JSON.parse(listed.stdout);
    assert.equal(tools.length, 13);
    assert.equal(app.requests.length, before);
  } finally {
    app.close();
  }
});

function pipeInodes(pid) {
  const out = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      const target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
      if (/^(pipe|socket):/.test(target)) out.add(target);
    } catch {}
  }
  return out;
}

// The app a tool process started: this executable with no arguments, under the test's home.
function findStartedApp(home, exe) {
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== exe) continue;
      const argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter((s) => s !== '');
      if (argv.length !== 1) continue;
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${home}`)) return Number(pid);
    } catch {}
  }
  return null;
}

test('command line: with no app running, it is started on its own and the call delivered', { timeout: 60000 }, async () => {
  const home = tempHome();
  const exe = fs.realpathSync(BIN);
  // An extra pipe on fd 3 shows whether anything of the caller leaks into the app.
  const tool = spawn(BIN, ['say', 'hello', 'there'], { env: { ...process.env, HOME: home }, stdio: ['pipe', 'pipe', 'pipe', 'pipe'] });
  const out = [];
  tool.stdout.on('data', (d) => out.push(d));
  const closed = new Promise((resolve) => tool.on('close', (code) => resolve(code)));
  const callerPipes = pipeInodes(tool.pid);

  let appPid = null;
  let app = null;
  try {
    while (!(appPid = findStartedApp(home, exe)) && tool.exitCode === null) await new Promise((r) => setTimeout(r, 20));
    assert.ok(appPid, 'the app was started');
    const stat = fs.readFileSync(`/proc/${appPid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    assert.equal(Number(fields[3]), appPid, 'the app leads a session of its own');
    assert.equal(Number(fields[4]), 0, 'the app has no controlling terminal');
    for (const fd of ['0', '1', '2']) assert.equal(fs.readlinkSync(`/proc/${appPid}/fd/${fd}`), '/dev/null');
    for (const p of pipeInodes(appPid)) assert.ok(!callerPipes.has(p), `the app holds the caller's ${p}`);

    app = await standIn(home, () => ({ text: 'Pip said it.' }));
    assert.equal(await closed, 0);
    assert.equal(Buffer.concat(out).toString(), 'Pip said it.\n');
    assert.deepEqual((await app.request('say')).args, { text: 'hello there' });
    // The started app itself asks "here" of whatever agent.json names; only the call counts.
    assert.equal(app.requests.filter((r) => r.cmd !== 'here').length, 1);
  } finally {
    if (appPid) try { process.kill(appPid, 'SIGKILL'); } catch {}
    if (tool.exitCode === null) tool.kill('SIGKILL');
    app?.close();
  }
});
