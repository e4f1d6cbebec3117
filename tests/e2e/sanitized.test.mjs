// The whole app built with AddressSanitizer and UndefinedBehaviorSanitizer starts (tray, page,
// agent channel) and quits from its tray menu without a report. Run by `tools/test.sh asan`,
// which builds build-asan/quorins and names it in QUORINS_ASAN_BIN.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { removeDir, tempDir } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const BIN = process.env.QUORINS_ASAN_BIN;
const skip = !BIN ? 'run by tools/test.sh asan (QUORINS_ASAN_BIN)' : !process.env.DISPLAY ? 'needs a display' : false;

async function poll(what, check, ms = 90000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('the sanitized app starts and quits from the tray without a report', { skip }, async () => {
  const home = tempDir('quorins-asan-');
  const run = path.join(home, '.run');
  fs.mkdirSync(run, { mode: 0o700 });
  const env = {
    ...process.env, HOME: home, XDG_RUNTIME_DIR: run, XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'), XDG_CACHE_HOME: path.join(home, '.cache'),
    ASAN_OPTIONS: 'detect_leaks=0', UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1',
  };
  const host = spawn('/usr/bin/python3', [path.join(here, 'sni_watcher.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let buf = '';
  host.stdout.on('data', (d) => {
    buf += d;
    for (let nl; (nl = buf.indexOf('\n')) >= 0; buf = buf.slice(nl + 1)) lines.push(buf.slice(0, nl));
  });
  let app;
  try {
    await poll('the tray host', () => lines.includes('ready'));
    app = spawn(BIN, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    app.stderr.on('data', (d) => { stderr += d; });
    const done = new Promise((resolve) => app.once('exit', (code, signal) => resolve({ code, signal })));
    let ended = null;
    done.then((r) => { ended = r; });
    const started = () => {
      if (ended) throw new Error(`the app ended: ${JSON.stringify(ended)}\n${stderr}`);
      return fs.existsSync(path.join(home, '.quorins', 'agent.json')) && lines.some((x) => x.startsWith('item '));
    };
    // The page is up (it opened the agent channel) and the tray icon is there.
    await poll('the started app', started);
    host.stdin.write('click Quit Quorins\n');
    const r = await done;
    assert.doesNotMatch(stderr, /Sanitizer|runtime error/, stderr);
    assert.deepEqual(r, { code: 0, signal: null }, stderr);
  } finally {
    if (app && app.exitCode === null && app.signalCode === null) app.kill('SIGKILL');
    host.stdin.end();
    await removeDir(home);
  }
});
