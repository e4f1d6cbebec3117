// A small WebDriver client: starts /usr/bin/WebKitWebDriver on a free loopback port, which
// starts the real executable (with --automation) and drives its web views over the standard
// WebDriver HTTP protocol.
import { spawn } from 'node:child_process';
import {
  chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const APP_BIN = process.env.QUORINS_BIN ?? join(root, 'build', 'quorins');
export const WEB_DIST = process.env.QUORINS_WEB_DIST ?? join(root, 'build', 'web-dist');
export const APP_ORIGIN = 'qapp://quorins';

const DRIVER = '/usr/bin/WebKitWebDriver';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** A port that was free a moment ago on 127.0.0.1. */
export function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => ok(port));
    });
  });
}

/** The served path of a shell module ("core", "event", "webviewWindow", "dpi"). */
export function shellModule(name) {
  const f = readdirSync(join(WEB_DIST, 'assets')).find((n) => n.startsWith(name + '-') && n.endsWith('.js'));
  if (!f) throw new Error(`no built module ${name}`);
  return `/assets/${f}`;
}

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return -1;
  }
}

/** Every process below `pid` now. */
export function descendants(pid) {
  const all = readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number);
  const out = [];
  let layer = [pid];
  while (layer.length) {
    const next = all.filter((p) => layer.includes(parentOf(p)));
    out.push(...next);
    layer = next;
  }
  return out;
}

/** Whether the process runs (not gone, not a zombie). */
export function alive(pid) {
  try {
    process.kill(pid, 0);
    return parentOf(pid) !== -1 && !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return false;
  }
}

/** Removes a folder of the app's data; its helper processes may still write caches a moment. */
export async function removeDir(dir) {
  for (let i = 0; i < 100; ++i) {
    try {
      rmSync(dir, { recursive: true, force: true });
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

/** A throw-away folder. */
export function tempDir(prefix = 'quorins-e2e-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${status}: ${value?.error ?? ''} ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.value = value;
  }
}

export class Session {
  constructor(base, id, driver) {
    this.base = base;
    this.id = id;
    this.driver = driver;
  }

  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) {
      const err = new WebDriverError(res.status, json.value);
      // The app (or its page) went away: what it last printed says why.
      if (res.status === 404 && this.stderr) err.message += `\n--- the app's last output:\n${this.stderr().slice(-3000)}`;
      throw err;
    }
    return json.value;
  }

  /** Runs `script` (a function body) in the current window; a returned promise is awaited. */
  execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  navigate(url) { return this.cmd('POST', '/url', { url }); }
  url() { return this.cmd('GET', '/url'); }
  title() { return this.cmd('GET', '/title'); }
  handles() { return this.cmd('GET', '/window/handles'); }
  handle() { return this.cmd('GET', '/window'); }
  switchTo(handle) { return this.cmd('POST', '/window', { handle }); }
  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return v[ELEMENT];
  }
  click(element) { return this.cmd('POST', `/element/${element}/click`, {}); }

  /**
   * Input through the page's own event path (W3C actions: a list of input sources, each
   * {type: 'key' | 'pointer', id, actions}); everything pressed is let go afterwards.
   */
  async perform(actions) {
    await this.cmd('POST', '/actions', { actions });
    await this.cmd('DELETE', '/actions');
  }

  /** Waits until `script` returns something truthy, for at most `ms` (a safety net, not a check). */
  async until(script, ms = 15000, ...args) {
    const end = Date.now() + ms;
    let last;
    while (Date.now() < end) {
      try {
        last = await this.execute(script, ...args);
        if (last) return last;
      } catch (e) {
        last = e;
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`timed out waiting for: ${script} (last: ${last})`);
  }

  /** Switches to the window whose page reports `label`, waiting for it to appear. */
  async switchToLabel(label, ms = 15000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      for (const h of await this.handles()) {
        // A window may close between the listing and the switch.
        try { await this.switchTo(h); } catch { continue; }
        const l = await this.execute('return window.__quorins ? window.__quorins.label : null').catch(() => null);
        if (l === label) return h;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`no window ${label}`);
  }

  async close() {
    await this.driver.stop(this);
  }
}

/**
 * The environment of an app started on `home`: its own data and cache homes, and its own HOME,
 * configuration home and runtime folder, so two apps run side by side and no test shares
 * settings or autostart files with another. `files` (paths under HOME -> text) are written first.
 */
export function appHome(home, files = {}) {
  const env = {
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    HOME: join(home, 'home'),
    XDG_CONFIG_HOME: join(home, 'home', '.config'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
  for (const d of Object.values(env)) mkdirSync(d, { recursive: true });
  chmodSync(env.XDG_RUNTIME_DIR, 0o700);
  for (const [path, text] of Object.entries(files)) {
    const f = join(env.HOME, path);
    mkdirSync(dirname(f), { recursive: true });
    writeFileSync(f, text);
  }
  return env;
}

/**
 * Starts the driver and the app. `dataHome` keeps the app's data between starts (one is made
 * when not given); `env` adds to the environment of the app; `homeFiles` are written under its
 * HOME before it starts (see appHome).
 */
export async function startApp({ args = ['--automation', '--test-commands'], env = {}, dataHome, binary = APP_BIN, homeFiles } = {}) {
  const home = dataHome ?? tempDir();
  const port = await freePort();
  const child = spawn(DRIVER, [`--port=${port}`, '--host=local'], {
    env: { ...process.env, ...appHome(home, homeFiles), ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const base = `http://127.0.0.1:${port}`;
  const stop = async (session) => {
    // The driver's app and the app's helper processes: all of them end before the data goes.
    const family = descendants(child.pid);
    if (session) {
      await fetch(`${base}/session/${session.id}`, { method: 'DELETE' }).catch(() => {});
    }
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    for (const pid of family) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* gone already */ }
    }
    for (let i = 0; i < 100 && family.some(alive); ++i) await new Promise((r) => setTimeout(r, 50));
    for (const pid of family.filter(alive)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone already */ }
    }
    if (!dataHome) await removeDir(home);
  };
  try {
    for (let i = 0; ; ++i) {
      const ok = await fetch(`${base}/status`).then((r) => r.ok, () => false);
      if (ok) break;
      if (child.exitCode !== null || i > 200) throw new Error(`WebKitWebDriver did not start: ${stderr}`);
      await new Promise((r) => setTimeout(r, 50));
    }
    const res = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
      }),
    });
    const json = await res.json();
    if (!res.ok) throw new WebDriverError(res.status, json.value);
    const session = new Session(base, json.value.sessionId, { stop });
    session.home = home;
    // The app is started by the driver: the process below it running the app's binary.
    session.appPid = () => descendants(child.pid).find((p) => {
      try { return readlinkSync(`/proc/${p}/exe`) === realpathSync(binary); } catch { return false; }
    });
    session.stderr = () => stderr;
    return session;
  } catch (e) {
    await stop(null);
    throw e;
  }
}
