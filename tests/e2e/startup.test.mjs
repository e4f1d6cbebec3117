// One app per login, start-up links, the ways the app ends, and where its main window goes, with
// the real executable: a second start, a link, the tray's D-Bus menu, the quit command, signals,
// and monitors made with xrandr.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { APP_BIN, removeDir, shellModule, startApp, tempDir } from './webdriver.mjs';
import { booted, call, inPage, largestWindow, until } from './helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const MEET = 'quorins://meet?c=Ab3-_xYz0123456789';
const CODE = 'Ab3-_xYz0123456789';

// A login of its own: home (agent.json), runtime folder (the single-instance lock), data.
function login() {
  const home = tempDir('quorins-start-');
  const run = path.join(home, '.run');
  fs.mkdirSync(run, { mode: 0o700 });
  const env = {
    HOME: home,
    XDG_RUNTIME_DIR: run,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  };
  return {
    home,
    env,
    agentFile: path.join(home, '.quorins', 'agent.json'),
    lockFile: path.join(run, 'com.tallowmere.quorins.lock'),
    remove: () => removeDir(home),
  };
}

// Starts the executable; `done` resolves with {code, signal, stderr}.
function launch(args, env, opts = {}) {
  const child = spawn(APP_BIN, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'], ...opts });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.said = () => stderr;
  child.done = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal, stderr })));
  return child;
}

async function poll(what, check, ms = 30000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

const readText = (f) => { try { return fs.readFileSync(f, 'utf8'); } catch { return null; } };

// The app is up when its page has opened the agent channel.
const channelOpen = (l) => poll('agent.json', () => readText(l.agentFile));

async function stop(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  await child.done;
}

test('a second start ends with 0 and the running main page hears "opened-again"; links go to it as "meet"', async () => {
  const l = login();
  const s = await startApp({ env: l.env });
  try {
    await booted(s);
    await s.execute(`const m = await import(arguments[0]);
      window.heard = [];
      for (const name of ['opened-again', 'meet', 'link']) await m.listen(name, (e) => window.heard.push([e.event, e.payload]));
      return true;`, shellModule('event'));
    await channelOpen(l);

    assert.equal((await launch([], l.env).done).code, 0);
    assert.equal((await launch(['--startup'], l.env).done).code, 0);
    await s.until('return window.heard.length === 2');

    for (const link of [MEET, 'quorins://friend/Tok.en~_-9']) assert.equal((await launch([link], l.env).done).code, 0);
    await s.until('return window.heard.length === 4');
    assert.deepEqual(await s.execute('return window.heard'), [
      ['opened-again', null], ['opened-again', null], ['meet', CODE], ['link', 'quorins://friend/Tok.en~_-9']]);
    // The running app took the link: nothing was kept for a start of its own.
    assert.deepEqual(await call(s, 'meet_pending'), { ok: null });
  } finally {
    await s.close();
    await l.remove();
  }
});

test('a start while another one is still starting (lock held, no channel yet) ends with 0', async () => {
  const l = login();
  // The other instance: it holds the lock, and an agent.json left by a crash names a closed port.
  const holder = spawn('/usr/bin/python3', ['-c',
    'import fcntl, sys; f = open(sys.argv[1], "a"); fcntl.flock(f, fcntl.LOCK_EX); print("locked", flush=True); sys.stdin.read()',
    l.lockFile], { stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve) => holder.stdout.once('data', resolve));
    fs.mkdirSync(path.dirname(l.agentFile), { recursive: true });
    fs.writeFileSync(l.agentFile, JSON.stringify({ port: 1, key: '0'.repeat(32) }));
    for (const args of [[], [MEET]]) {
      const r = await launch(args, l.env).done;
      assert.equal(r.code, 0, `${args}: ${r.stderr}`);
    }
  } finally {
    holder.stdin.end();
    await l.remove();
  }
});

test('a start-up link with no app running: the app starts, its page takes the code from meet_pending, and only once', async () => {
  const l = login();
  const s = await startApp({ env: l.env, args: [MEET, '--automation', '--test-commands'] });
  try {
    await booted(s);
    // No relay here: the page keeps the code until it can send it.
    await until(() => inPage(s, 'return ctx.visit?.waitingMeet ?? null;').then((c) => c === CODE, () => false), 'the page holding the meet code', 60000);
    assert.deepEqual(await call(s, 'meet_pending'), { ok: null });
    assert.deepEqual(await call(s, 'link_pending'), { ok: null });
  } finally {
    await s.close();
    await l.remove();
  }
});

test('SIGTERM and SIGINT end the app with 0 and remove its agent.json; one changed by someone else stays', async () => {
  const cases = [
    { signal: 'SIGTERM', change: null },
    { signal: 'SIGINT', change: null },
    // Another instance's port and key, or this one's text with one character changed.
    { signal: 'SIGTERM', change: () => JSON.stringify({ key: 'f'.repeat(32), port: 40000 }) },
    { signal: 'SIGTERM', change: (text) => text.replace(/.$/s, ' ') },
  ];
  for (const c of cases) {
    const l = login();
    const app = launch([], l.env);
    try {
      const mine = await channelOpen(l);
      const other = c.change ? c.change(mine) : null;
      if (other !== null) fs.writeFileSync(l.agentFile, other);
      app.kill(c.signal);
      const r = await app.done;
      assert.equal(r.code, 0, `${c.signal}: ${r.signal} ${r.stderr}`);
      assert.equal(readText(l.agentFile), other, c.signal);
    } finally {
      await stop(app);
      await l.remove();
    }
  }
});

test('a quit before the page opened the channel leaves the file system alone', async () => {
  const l = login();
  const app = launch([], l.env);
  try {
    // Someone else's file: this run never wrote one, so it is not this run's to delete.
    fs.mkdirSync(path.dirname(l.agentFile), { recursive: true });
    fs.writeFileSync(l.agentFile, 'not ours');
    await poll('the lock', () => fs.existsSync(l.lockFile));
    app.kill('SIGTERM');
    assert.equal((await app.done).code, 0);
    assert.equal(readText(l.agentFile), 'not ours');
  } finally {
    await stop(app);
    await l.remove();
  }
});

test('the command quit ends the app with 0 and removes its agent.json', async () => {
  const l = login();
  // The driver starts the app through a wrapper that keeps the app's exit code.
  const exitFile = path.join(l.home, 'exit-code');
  const wrapper = path.join(l.home, 'quorins-wrapper');
  fs.writeFileSync(wrapper, '#!/bin/sh\n"$QUORINS_REAL_BIN" "$@"\necho $? > "$QUORINS_EXIT_FILE"\n', { mode: 0o755 });
  const s = await startApp({ binary: wrapper, env: { ...l.env, QUORINS_REAL_BIN: APP_BIN, QUORINS_EXIT_FILE: exitFile } });
  try {
    await booted(s);
    await channelOpen(l);
    // The app ends at once; its answer may not make it back through the driver.
    await s.execute(`import(arguments[0]).then((m) => setTimeout(() => m.invoke('quit'), 200)); return true;`,
      shellModule('core'));
    assert.equal(await poll('the exit code', () => readText(exitFile)), '0\n');
    assert.equal(readText(l.agentFile), null);
  } finally {
    await s.close();
    await l.remove();
  }
});

// The desktop's tray host: a StatusNotifierWatcher on the session bus, found by the app's icon.
function trayHost() {
  const child = spawn('/usr/bin/python3', [path.join(here, 'sni_watcher.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let buf = '';
  child.stdout.on('data', (d) => {
    buf += d;
    for (let nl; (nl = buf.indexOf('\n')) >= 0; buf = buf.slice(nl + 1)) lines.push(buf.slice(0, nl));
  });
  const ask = async (line) => {
    const before = lines.length;
    child.stdin.write(line + '\n');
    await poll(line, () => lines.length > before);
    return JSON.parse(lines[before]);
  };
  const gone = new Promise((r) => child.once('exit', r));
  return { lines, ask, ready: () => poll('the tray host', () => lines.includes('ready')), stop: () => { child.stdin.end(); return gone; } };
}

test('"Quit Quorins" in the tray menu ends the app with 0 and removes its agent.json', async () => {
  const l = login();
  let host = trayHost();
  let app;
  try {
    await host.ready();
    app = launch([], l.env);
    let ended = null;
    app.done.then((r) => { ended = r; });
    const icon = (ms) => poll('the tray icon', () => {
      if (ended) throw new Error(`the app ended first: ${JSON.stringify(ended)}`);
      return host.lines.some((x) => x.startsWith('item '));
    }, ms);
    const seen = [];
    await icon(60000).catch(async () => {
      // A tray host that starts again is asked again; once in a while a loaded machine needs it.
      seen.push(...host.lines);
      await host.stop();
      host = trayHost();
      await host.ready();
      await icon(60000);
      console.log('# the tray icon came only once the host started again');
    }).catch((e) => {
      // What the hosts saw, whether the page came up at all, and what the app said.
      throw new Error(`${e.message}; the hosts saw ${JSON.stringify([...seen, ...host.lines])}; agent.json ${readText(l.agentFile) ? 'written' : 'not written'}; the app said: ${app.said().slice(-2000)}`);
    });
    await channelOpen(l);
    const shown = await host.ask('show');
    assert.deepEqual({ title: shown.title, labels: shown.labels }, { title: 'Quorins', labels: ['Quit Quorins'] });
    // The picture by its full path (a PNG the app wrote), not by a name in an icon theme folder.
    assert.ok(path.isAbsolute(shown.icon), shown.icon);
    assert.deepEqual([...fs.readFileSync(shown.icon).subarray(1, 4)].map((c) => String.fromCharCode(c)).join(''), 'PNG');
    assert.ok('clicked' in (await host.ask('click Quit Quorins')));
    const r = await app.done;
    assert.equal(r.code, 0, r.stderr);
    assert.equal(readText(l.agentFile), null);
  } finally {
    if (app) await stop(app);
    await host.stop();
    await l.remove();
  }
});

test('a start that cannot reach a display ends with 101 and says so', async () => {
  const l = login();
  try {
    const env = { ...process.env, ...l.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const child = spawn(APP_BIN, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const code = await new Promise((resolve) => child.once('exit', resolve));
    assert.equal(code, 101);
    assert.match(stderr, /^Quorins failed to start/m);
  } finally {
    await l.remove();
  }
});

// ----- the agent channel of the running app, from plain TCP clients

// Connects; `lines` gets the reply text, `closed` resolves when the app hangs up.
function client(port) {
  const sock = net.connect(port, '127.0.0.1');
  let text = '';
  sock.setEncoding('utf8');
  sock.on('data', (d) => { text += d; });
  sock.on('error', () => {});
  const connected = new Promise((resolve, reject) => { sock.once('connect', resolve); sock.once('error', reject); });
  const closed = new Promise((resolve) => sock.once('close', () => resolve(text)));
  return { sock, connected, closed };
}

async function ask(port, line) {
  const c = client(port);
  await c.connected;
  c.sock.write(line);
  const text = await c.closed;
  return text.endsWith('\n') ? JSON.parse(text) : text;
}

test('the channel of the running app: key check, line limit, silent and early-leaving clients, many at once', async () => {
  const l = login();
  const app = launch([], l.env);
  try {
    const { port, key } = JSON.parse(await channelOpen(l));
    const here = () => ask(port, JSON.stringify({ key, cmd: 'here', args: {} }) + '\n');
    assert.deepEqual(await here(), { ok: true });

    const notAllowed = { error: 'Not allowed.' };
    assert.deepEqual(await ask(port, JSON.stringify({ key: key.replace(/^./, (c) => (c === 'a' ? 'b' : 'a')), cmd: 'here', args: {} }) + '\n'), notAllowed);
    assert.deepEqual(await ask(port, JSON.stringify({ cmd: 'here', args: {} }) + '\n'), notAllowed);
    // A line past the limit is read to its end and refused for its length, never cut.
    assert.deepEqual(await ask(port, JSON.stringify({ key, cmd: 'here', args: { pad: 'x'.repeat(70000) } }) + '\n'),
      { error: 'That request is too long.' });

    // A client that says nothing is let go (after the read time-out).
    const silent = client(port);
    await silent.connected;
    assert.equal(await silent.closed, '');

    // Clients that leave before their answer: the app writes into closed sockets and goes on.
    for (let i = 0; i < 20; ++i) {
      const c = client(port);
      await c.connected;
      c.sock.end(JSON.stringify({ key, cmd: 'here', args: {} }) + '\n');
      c.sock.destroy();
    }

    // 200 idle connections at once do not keep others out.
    const idle = [];
    for (let i = 0; i < 200; ++i) idle.push(client(port));
    await Promise.all(idle.map((c) => c.connected));
    assert.deepEqual(await here(), { ok: true });
    for (const c of idle) c.sock.destroy();

    assert.deepEqual(await here(), { ok: true });
    assert.equal(app.exitCode, null, 'the app is still running');
  } finally {
    app.kill('SIGTERM');
    await stop(app);
    await l.remove();
  }
});

// ----- where "main" goes

function x(cmd, ...args) {
  return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// The X window of "main" of the process `pid`: its largest visible window.
function mainWindowOf(pid) {
  try {
    return largestWindow(pid);
  } catch {
    return null;
  }
}

function screenSize() {
  const m = /current (\d+) x (\d+)/.exec(x('xrandr', '--current'));
  return [Number(m[1]), Number(m[2])];
}

test('main lies over the primary work area, or over monitors side by side; it starts click-through', async () => {
  const [W, H] = screenSize();
  const half = Math.floor(W / 2), mid = Math.floor(H / 2);
  const mm = (px) => Math.max(1, Math.round(px / 4));
  const geometry = ([w, h, left, top]) => `${w}/${mm(w)}x${h}/${mm(h)}+${left}+${top}`;
  // [name, monitors as [name, w, h, x, y] ('*' marks the primary one), expected rect [x, y, w, h]]
  const cases = [
    ['one monitor', [], [0, 0, W, H]],
    ['two side by side', [['A', half, H, 0, 0], ['B', W - half, H, half, 0]], [0, 0, W, H]],
    ['stacked: the primary one', [['A', W, mid, 0, 0], ['*B', W, H - mid, 0, mid]], [0, mid, W, H - mid]],
    ['299 px of shared height: the primary one', [['A', half, H, 0, 0], ['*B', W - half, 299, half, H - 299]],
      [half, H - 299, W - half, 299]],
  ];
  for (const [name, monitors, want] of cases) {
    const l = login();
    let app;
    try {
      monitors.forEach(([m, ...g], i) => x('xrandr', '--setmonitor', m, geometry(g), i === 0 ? 'screen' : 'none'));
      app = launch([], l.env);
      // Placement is the start-up hook's first window step; wait for the window manager.
      const got = await poll(name, () => {
        const win = mainWindowOf(app.pid);
        return win && [win.x, win.y, win.w, win.h].join() === want.join() ? win : null;
      }, 30000).catch((e) => { throw new Error(`${name}: ${e.message}: ${JSON.stringify(mainWindowOf(app.pid))}`); });
      assert.ok(got, name);
      if (monitors.length === 0) {
        // Click-through: the pointer over the window is over what lies below it.
        x('xdotool', 'mousemove', String(got.x + 5), String(got.y + 5));
        await poll('the pointer', () => /WINDOW=\d+/.test(x('xdotool', 'getmouselocation', '--shell')));
        const under = Number(/WINDOW=(\d+)/.exec(x('xdotool', 'getmouselocation', '--shell'))[1]);
        assert.notEqual(under, Number(got.id), 'the pointer landed on main');
      }
    } finally {
      for (const [m] of monitors) {
        try { x('xrandr', '--delmonitor', m.replace('*', '')); } catch { /* not there */ }
      }
      if (app) await stop(app);
      await l.remove();
    }
  }
});
