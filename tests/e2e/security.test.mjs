// What only the app's own pages may do: call commands, stay on the app origin, run script;
// and which local files the pages may load.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, symlinkSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { APP_ORIGIN, removeDir, shellModule, startApp, tempDir } from './webdriver.mjs';
import { booted, call } from './helpers.mjs';

let s, server, port, dir;
const seen = [];

const FRAME = `<!doctype html><script>
(async () => {
  const out = { handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorins),
                hub: typeof window.__quorins };
  try {
    out.msg = await window.webkit.messageHandlers.quorins.postMessage({ t: 'guess', c: 'test_count', a: {} });
  } catch (e) { out.msg = 'threw'; }
  for (const headers of [{}, { 'x-quorins-token': 'guess' }]) {
    try {
      const r = await fetch('${APP_ORIGIN}/__invoke/test_count', { method: 'POST', body: 'x', headers });
      out['fetch' + Object.keys(headers).length] = r.status;
    } catch (e) { out['fetch' + Object.keys(headers).length] = 'threw'; }
  }
  parent.postMessage(JSON.stringify(out), '*');
})();
</script>`;

before(async () => {
  server = createServer((req, res) => {
    seen.push(req.url);
    if (req.url === '/frame.html') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(FRAME);
    } else if (req.url === '/away.html') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<p>away</p>');
    } else {
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('outside');
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  port = server.address().port;

  dir = tempDir();
  // The person's browser: a stand-in that notes what it was asked to open.
  mkdirSync(join(dir, 'bin'));
  writeFileSync(join(dir, 'bin', 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${join(dir, 'opened.txt')}'\n`);
  chmodSync(join(dir, 'bin', 'xdg-open'), 0o755);
  mkdirSync(join(dir, 'home', 'Pictures', 'Quorins'), { recursive: true });
  writeFileSync(join(dir, 'home', 'Pictures', 'Quorins', 'bot.txt'), 'picture folder');
  mkdirSync(join(dir, 'allowed', 'sub'), { recursive: true });
  mkdirSync(join(dir, 'outside'));
  writeFileSync(join(dir, 'allowed', 'clip.txt'), '0123456789');
  writeFileSync(join(dir, 'outside', 'secret.txt'), 'secret');
  symlinkSync(join(dir, 'outside', 'secret.txt'), join(dir, 'allowed', 'link.txt'));
  symlinkSync(join(dir, 'outside'), join(dir, 'allowed', 'dirlink'));

  s = await startApp({ env: { PATH: `${join(dir, 'bin')}:${process.env.PATH}`, HOME: join(dir, 'home'),
                              XDG_CONFIG_HOME: join(dir, 'home', '.config') } });
  await booted(s);
});

after(async () => {
  await s?.close();
  server?.close();
  if (dir) await removeDir(dir);
});

test('a frame of another origin inside an app window cannot call commands', async () => {
  const frame = await s.execute(`return new Promise((ok) => {
      addEventListener('message', (e) => ok(e.data), { once: true });
      const f = document.createElement('iframe');
      f.src = arguments[0];
      document.body.append(f);
    });`, `http://127.0.0.1:${port}/frame.html`);
  const out = JSON.parse(frame);
  assert.equal(out.hub, 'undefined');
  assert.ok(out.msg === 'threw' || out.msg?.err === 'Not from this window.', JSON.stringify(out.msg));
  assert.notEqual(out.fetch0, 200);
  assert.notEqual(out.fetch1, 200);
  // Not one of those reached the command: this is its first run.
  assert.deepEqual(await call(s, 'test_count'), { ok: 1 });
});

test('pages run only scripts of the app origin', async () => {
  const r = await s.execute(`const out = {};
    const el = document.createElement('script');
    el.textContent = 'window.inlineRan = true';
    document.head.append(el);
    out.inline = window.inlineRan === true;
    try { eval('1'); out.eval = 'ran'; } catch (e) { out.eval = e.name; }
    out.wasm = typeof WebAssembly.compile;
    return JSON.stringify(out);`);
  assert.deepEqual(JSON.parse(r), { inline: false, eval: 'EvalError', wasm: 'function' });
});

test('the top frame stays on the app origin; followed links open in the browser', async () => {
  await s.execute(`window.marker = 'same page'; location.href = arguments[0]; return true;`,
    `http://127.0.0.1:${port}/away.html`);
  // Cancelled before it could commit: the same document (marker kept) on the app origin.
  await waitFor(async () => (await s.url()) === `${APP_ORIGIN}/index.html`);
  assert.equal(await s.execute('return window.marker'), 'same page');

  await s.execute(`for (const [id, target] of [['plain', ''], ['blank', '_blank']]) {
      const a = document.createElement('a');
      a.id = id; a.href = arguments[0] + id; a.textContent = 'link ' + id;
      if (target) a.target = target;
      a.style.cssText = 'position:fixed;left:40px;top:' + (id === 'plain' ? 40 : 100) + 'px;z-index:9;font-size:30px';
      document.body.append(a);
    } return true;`, `http://127.0.0.1:${port}/out-`);
  await s.click(await s.find('#plain'));
  await s.click(await s.find('#blank'));
  const opened = join(dir, 'opened.txt');
  await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8').split('\n').filter(Boolean).length === 2);
  assert.deepEqual(readFileSync(opened, 'utf8').trim().split('\n').sort(),
    [`http://127.0.0.1:${port}/out-blank`, `http://127.0.0.1:${port}/out-plain`]);
  assert.equal(await s.url(), `${APP_ORIGIN}/index.html`);
  assert.equal(seen.filter((u) => u.startsWith('/out-')).length, 0);
});

test('convertFileSrc loads files inside the allowed folders only', async () => {
  assert.deepEqual(await call(s, 'test_allow_folder', { folder: join(dir, 'allowed') }), { ok: true });
  const load = (path, headers = {}) => s.execute(`const m = await import(arguments[0]);
      const r = await fetch(m.convertFileSrc(arguments[1]), { headers: arguments[2] });
      return [r.status, r.status < 300 ? await r.text() : ''];`, shellModule('core'), path, headers);
  const cases = [
    [join(dir, 'allowed', 'clip.txt'), {}, [200, '0123456789']],
    [join(dir, 'allowed', 'clip.txt'), { Range: 'bytes=2-5' }, [206, '2345']],
    [join(dir, 'allowed', 'clip.txt'), { Range: 'bytes=7-' }, [206, '789']],
    [join(dir, 'home', 'Pictures', 'Quorins', 'bot.txt'), {}, [200, 'picture folder']],
    [join(dir, 'outside', 'secret.txt'), {}, [403, '']],
    [`${join(dir, 'allowed', 'sub')}/../../outside/secret.txt`, {}, [403, '']],
    [join(dir, 'allowed', 'link.txt'), {}, [403, '']],
    [join(dir, 'allowed', 'dirlink', 'secret.txt'), {}, [403, '']],
    [join(dir, 'allowed', 'missing.txt'), {}, [403, '']],
    ['allowed/clip.txt', {}, [403, '']],
  ];
  for (const [path, headers, want] of cases) assert.deepEqual(await load(path, headers), want, path);
});

async function waitFor(cond, ms = 15000) {
  const end = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Plain http: to loopback is for the test fakes only; the hub says whether the app runs for tests.
test('loopback http is open to the pages only with --test-commands, which marks the hub', async () => {
  const probe = `let reached;
    try { await fetch(arguments[0], { mode: 'no-cors' }); reached = true; } catch { reached = false; }
    return JSON.stringify({ test: window.__quorins.test, reached });`;
  const url = `http://127.0.0.1:${port}/probe-`;
  assert.deepEqual(JSON.parse(await s.execute(probe, `${url}tests`)), { test: true, reached: true });
  // A second instance beside the first: its own runtime folder, so the single-instance lock is its own.
  const runtime = tempDir();
  chmodSync(runtime, 0o700);
  const plain = await startApp({ args: ['--automation'], env: { XDG_RUNTIME_DIR: runtime } });
  try {
    await booted(plain);
    assert.deepEqual(JSON.parse(await plain.execute(probe, `${url}product`)), { test: false, reached: false });
  } finally {
    await plain.close();
    await removeDir(runtime);
  }
  assert.ok(seen.includes('/probe-tests'));
  assert.ok(!seen.includes('/probe-product'));
});
