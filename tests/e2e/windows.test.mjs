// Windows of the shell: the configured main window as the desktop sees it, events to one window
// or all, page-to-page events, shared storage that outlives the app, and which window may
// change itself.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { alive, descendants, removeDir, shellModule, startApp, tempDir } from './webdriver.mjs';
import { booted, call } from './helpers.mjs';

// Waits until the process has ended by itself (a safety net of 20 s, not a check).
async function ended(pid) {
  for (let i = 0; i < 400 && alive(pid); ++i) await new Promise((r) => setTimeout(r, 50));
  assert.ok(!alive(pid), `process ${pid} still running`);
}

// The program name the system keeps for a process ("" when it is gone).
function processName(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
  } catch {
    return '';
  }
}

function x(cmd, ...args) {
  return execFileSync(cmd, args, { encoding: 'utf8' });
}

// The X window of "main": the visible top-level window titled "Quorins" with the largest area.
function mainXWindow() {
  const ids = x('xdotool', 'search', '--onlyvisible', '--name', '^Quorins$').trim().split('\n').filter(Boolean);
  let best = null;
  for (const id of ids) {
    const g = x('xdotool', 'getwindowgeometry', '--shell', id);
    const w = Number(/WIDTH=(\d+)/.exec(g)[1]), h = Number(/HEIGHT=(\d+)/.exec(g)[1]);
    const x0 = Number(/X=(-?\d+)/.exec(g)[1]), y0 = Number(/Y=(-?\d+)/.exec(g)[1]);
    if (!best || w * h > best.w * best.h) best = { id, w, h, x: x0, y: y0 };
  }
  return best;
}

test('main lies over the work area, on top, without taskbar button or decorations', async () => {
  const s = await startApp();
  try {
    await booted(s);
    const area = /= (\d+), (\d+), (\d+), (\d+)/.exec(x('xprop', '-root', '_NET_WORKAREA')).slice(1, 5).map(Number);
    // Placement happens in the start-up hook; wait until the window manager has applied it.
    await s.until(`return window.innerWidth === arguments[0] && window.innerHeight === arguments[1]`, 15000,
      area[2], area[3]);
    const win = mainXWindow();
    assert.deepEqual([win.x, win.y, win.w, win.h], area);
    const props = x('xprop', '-id', win.id);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);
    // The page's background is see-through.
    await s.until('return !!document.documentElement.dataset.bridge');
    assert.deepEqual(await s.execute(`return [getComputedStyle(document.body).backgroundColor,
      document.documentElement.dataset.bridge]`), ['rgba(0, 0, 0, 0)', 'ok']);
  } finally {
    await s.close();
  }
});

test('events: native to one window or all, emitTo between windows', async () => {
  const s = await startApp();
  try {
    await booted(s);
    const ev = shellModule('event');
    const arm = `const m = await import(arguments[0]);
      window.got = [];
      for (const name of ['ping', 'note']) await m.listen(name, (e) => window.got.push([e.event, e.payload]));
      return true;`;
    await s.execute(arm, ev);
    assert.deepEqual(await call(s, 'test_open_window', { label: 'p2' }), { ok: null });
    await s.switchToLabel('p2');
    await booted(s);
    await s.execute(arm, ev);

    // From a worker thread, to "p2" only; then to every window.
    await call(s, 'test_emit', { event: 'ping', payload: { n: 1, text: '</script><b>x</b>' }, to: 'p2' });
    await call(s, 'test_emit', { event: 'note', payload: [1, 'two'] });
    await s.until('return window.got.length === 2');
    assert.deepEqual(await s.execute('return window.got'),
      [['ping', { n: 1, text: '</script><b>x</b>' }], ['note', [1, 'two']]]);

    // Page to page: p2 -> main; a missing window rejects.
    const sent = await s.execute(`const m = await import(arguments[0]);
      await m.emitTo('main', 'ping', { from: 'p2' });
      try { await m.emitTo('nobody', 'ping', {}); return 'delivered?'; } catch (e) { return String(e); }`, ev);
    assert.equal(sent, 'window not found: nobody');

    await s.switchToLabel('main');
    await s.until('return window.got.length === 2');
    // "main" got the broadcast and p2's event, never the native event meant for p2.
    assert.deepEqual(await s.execute('return window.got'), [['note', [1, 'two']], ['ping', { from: 'p2' }]]);
    // Unlisten stops delivery.
    const after = await s.execute(`const m = await import(arguments[0]);
      const seen = []; const off = await m.listen('late', (e) => seen.push(e.payload));
      await m.emit('late', 1); await new Promise((r) => setTimeout(r, 0));
      off();
      await m.emit('late', 2);
      await m.emitTo('main', 'ping', 'last');
      await new Promise((r) => { const t = setInterval(() => { if (window.got.length === 3) { clearInterval(t); r(); } }, 10); });
      return seen;`, ev);
    assert.deepEqual(after, [1]);
  } finally {
    await s.close();
  }
});

test('local storage is shared by the windows and kept after a restart', async () => {
  const home = tempDir();
  try {
    let s = await startApp({ dataHome: home });
    try {
      await booted(s);
      await s.execute(`localStorage.setItem('quorins.test', 'kept \u2713')`);
      await call(s, 'test_open_window', { label: 'pins', page: 'pins.html' });
      await s.switchToLabel('pins');
      assert.equal(await s.execute(`return localStorage.getItem('quorins.test')`), 'kept \u2713');
      await s.switchToLabel('main');
      // The app ends at once; its answer may not make it back through the driver.
      const app = s.appPid();
      await s.execute(`import(arguments[0]).then((m) => setTimeout(() => m.invoke('quit'), 200)); return true;`, shellModule('core'));
      await ended(app);
    } finally {
      await s.close();
    }
    s = await startApp({ dataHome: home });
    try {
      await booted(s);
      assert.equal(await s.execute(`return localStorage.getItem('quorins.test')`), 'kept \u2713');
    } finally {
      await s.close();
    }
  } finally {
    await removeDir(home);
  }
});

// Quitting by command or by signal right after a page wrote: the app ends only once WebKit's
// storage writer has put the write on disk and ended.
test('quitting right after a write loses nothing, cycle after cycle', async () => {
  const cycles = Number(process.env.QUORINS_QUIT_CYCLES ?? 4);
  const ways = ['quit', 'SIGTERM', 'SIGINT', 'SIGHUP'];
  const home = tempDir();
  try {
    for (let i = 0; i <= cycles; ++i) {
      const s = await startApp({ dataHome: home });
      try {
        await booted(s);
        if (i > 0) {
          const got = await s.execute(`return localStorage.getItem('quorins.cycle')`);
          assert.equal(got, `write ${i - 1}`, `after quitting by ${ways[(i - 1) % ways.length]}`);
        }
        if (i === cycles) break;
        const app = s.appPid();
        const writers = descendants(app).filter((p) => processName(p).startsWith('WebKitNetwork'));
        assert.ok(writers.length > 0, 'the app has a storage writer');
        const way = ways[i % ways.length];
        await s.execute(`localStorage.setItem('quorins.cycle', arguments[0]);
          if (arguments[1]) import(arguments[2]).then((m) => m.invoke('quit'));
          return true;`, `write ${i}`, way === 'quit', shellModule('core'))
          .catch((e) => { if (way !== 'quit') throw e; });  // the app may end before the driver answers
        if (way !== 'quit') process.kill(app, way);
        await ended(app);
        assert.deepEqual(writers.filter(alive), [], `storage writer left after quitting by ${way}`);
      } finally {
        await s.close();
      }
    }
  } finally {
    await removeDir(home);
  }
});

test('only pop-out chats change their own window; no window registers shortcuts', async () => {
  const s = await startApp();
  try {
    await booted(s);
    const win = shellModule('webviewWindow'), dpi = shellModule('dpi');
    const attempt = `const w = (await import(arguments[0])).getCurrentWebviewWindow();
      const { LogicalSize } = await import(arguments[1]);
      const core = await import(arguments[2]);
      const out = { label: w.label };
      for (const [name, f] of [['title', () => w.setTitle('Chat with Pip')], ['size', () => w.setSize(new LogicalSize(420, 360))],
                               ['top', () => w.setAlwaysOnTop(false)], ['shortcut', () => core.shellOp('global_shortcut.register', {})]]) {
        try { await f(); out[name] = 'ok'; } catch (e) { out[name] = String(e); }
      }
      out.scale = await w.scaleFactor();
      return JSON.stringify(out);`;
    const args = [win, dpi, shellModule('core')];
    assert.deepEqual(JSON.parse(await s.execute(attempt, ...args)), {
      label: 'main',
      title: 'window.set_title not allowed in window main',
      size: 'window.set_size not allowed in window main',
      top: 'window.set_always_on_top not allowed in window main',
      shortcut: 'global_shortcut.register not allowed in window main',
      scale: 1,
    });
    // A pop-out whose owner window is not there: an owner that does not know a pop-out tells it
    // to close, and this test is about what the pop-out itself may do.
    await call(s, 'test_open_window', { label: 'chat-p3-1', page: 'popchat.html' });
    await s.switchToLabel('chat-p3-1');
    await booted(s);
    assert.deepEqual(JSON.parse(await s.execute(attempt, ...args)), {
      label: 'chat-p3-1', title: 'ok', size: 'ok', top: 'ok',
      shortcut: 'global_shortcut.register not allowed in window chat-p3-1', scale: 1,
    });
    await s.until(`return window.innerWidth === 420 && document.title !== ''`);
    assert.equal(x('xdotool', 'search', '--name', '^Chat with Pip$').trim().split('\n').length, 1);
    // It can close itself; "main" stays.
    // Closed after this script has answered the driver.
    await s.execute(`import(arguments[0]).then((m) => setTimeout(() => m.getCurrentWebviewWindow().close(), 100));
      return true;`, win);
    await s.switchToLabel('main');
    for (let i = 0; i < 300; ++i) {
      if ((await call(s, 'test_window_info', {})).ok.labels.length === 1) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.deepEqual((await call(s, 'test_window_info', {})).ok.labels, ['main']);
  } finally {
    await s.close();
  }
});
