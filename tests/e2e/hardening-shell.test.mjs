// The shell under bad state, with the real executable: a first start on a full disk, and pages
// whose web process keeps dying. The file runs in mount namespaces of its own, so the full disk
// (a small tmpfs) is seen by nothing else.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, statfsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import net from 'node:net';
import { join } from 'node:path';
import { test } from 'node:test';
import { alive, APP_BIN, appHome, descendants, removeDir, startApp, tempDir } from './webdriver.mjs';
import { pageReady, pressOn, standing, until, x } from './helpers.mjs';
import { privateMounts } from './private_net.mjs';

const TOLD = '^Quorins keeps closing$';

/** The web processes below `pid` now (the page of "main" is the only page at start). */
function webProcesses(pid) {
  return descendants(pid).filter((p) => {
    try { return readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces') && alive(p); } catch { return false; }
  });
}

/** The message window, when it shows. */
function toldWindow() {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', TOLD], { encoding: 'utf8' });
  return r.stdout.trim().split('\n').filter(Boolean)[0] ?? null;
}

/** Ends the page's web process as a crash would, and waits until it is gone. */
async function crash(pid) {
  const [web] = webProcesses(pid);
  assert.ok(web, 'the page has a web process');
  process.kill(web, 'SIGKILL');
  await until(() => !alive(web), 'the web process gone');
  return web;
}

/**
 * The app started on its own, without a driver: a WebDriver session ends with the first web
 * process that dies. The page is reached through the agent channel.
 */
function launch() {
  const home = tempDir('quorins-dying-');
  const env = appHome(home);
  const child = spawn(APP_BIN, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.said = () => stderr;
  child.done = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  child.agentFile = join(env.HOME, '.quorins', 'agent.json');
  child.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await child.done;
    await removeDir(home);
  };
  return child;
}

/** Whether the page answers a request sent through the channel; a page that is down does not. */
function pageAnswers(app) {
  let where;
  try { where = JSON.parse(readFileSync(app.agentFile, 'utf8')); } catch { return false; }
  return new Promise((resolve) => {
    const sock = net.connect(where.port, '127.0.0.1');
    let text = '';
    sock.setEncoding('utf8');
    sock.on('data', (d) => { text += d; });
    sock.on('error', () => resolve(false));
    sock.on('close', () => {
      try { resolve(text.endsWith('\n') && typeof JSON.parse(text) === 'object'); } catch { resolve(false); }
    });
    // A request the page never sees is let go; the next try asks again.
    sock.setTimeout(2000, () => sock.destroy());
    sock.write(`${JSON.stringify({ key: where.key, cmd: 'say', args: { text: 'Still here?' } })}\n`);
  });
}

if (privateMounts(import.meta.url, 'the shell under bad state')) {
  test('a first start with HOME on a full disk shows the bot, its page never dying', async () => {
    const home = mkdtempSync(join(tmpdir(), 'quorins-full-'));
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=2m', 'tmpfs', home]);
    let s = null;
    try {
      const env = appHome(home);
      // Every block taken.
      spawnSync('dd', ['if=/dev/zero', `of=${join(home, 'fill')}`, 'bs=4k']);
      assert.equal(statfsSync(home).bavail, 0, 'the disk is full');
      s = await startApp({ dataHome: home });
      await pageReady(s);
      const first = webProcesses(s.appPid());
      assert.equal(first.length, 1);
      // Drawn and standing: the GL library has compiled its shaders by now.
      await standing(s);
      assert.deepEqual(webProcesses(s.appPid()), first, 'the same page all along');
      assert.equal(toldWindow(), null);
      assert.equal(existsSync(join(env.XDG_CACHE_HOME, 'mesa_shader_cache')), false, 'no shader cache on the full disk');
    } finally {
      await s?.close();
      spawnSync('umount', ['-l', home]);
      await removeDir(home);
    }
  });

  test('a page that keeps dying comes back twice, then the person is told; Try again and Quit', async () => {
    const app = launch();
    // The page back after a death: a new web process, and the page answers the channel again.
    const back = async (gone) => {
      await until(() => webProcesses(app.pid).some((p) => p !== gone), 'the page loaded again');
      await until(() => pageAnswers(app), 'the page answering', 60000);
    };
    try {
      await until(() => pageAnswers(app), 'the page answering', 60000);
      // Two deaths: the page comes back each time.
      await back(await crash(app.pid));
      await back(await crash(app.pid));
      // The third within a minute: the message, and the page stays down.
      await crash(app.pid);
      const told = await until(toldWindow, 'the message window');
      assert.deepEqual(webProcesses(app.pid), [], 'not loaded again');
      assert.equal(app.exitCode, null, 'the app waits for the person');
      // Try again (the default button): the page comes back, and the count starts anew.
      await pressOn(told, 'Return');
      await back(0);
      assert.equal(toldWindow(), null);
      await back(await crash(app.pid));
      assert.equal(toldWindow(), null);
      // Two more within the minute: told again; closing the message quits.
      await back(await crash(app.pid));
      await crash(app.pid);
      const again = await until(toldWindow, 'the message window again');
      await pressOn(again, 'Escape');
      assert.deepEqual(await app.done, { code: 0, signal: null });
      assert.match(app.said(), /Quorins: the page of window main ended \(crashed\)/);
    } finally {
      await app.stop();
    }
  });
}
