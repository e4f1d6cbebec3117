// A second person's bot window as the desktop sees it, and its removal with its memories.
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { shellModule, startApp } from './webdriver.mjs';
import { booted, call, until, x } from './helpers.mjs';

function quorinsWindows() {
  try {
    return x('xdotool', 'search', '--onlyvisible', '--name', '^Quorins$').trim().split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool fails when nothing matches
  }
}

test('p2 opens once as an overlay like main, and goes with its memory database', async () => {
  const s = await startApp();
  try {
    await booted(s);
    const before = quorinsWindows();
    for (const who of ['main', 'P2']) assert.deepEqual(await call(s, 'open_person', { who }), { err: 'not a person here' });
    assert.deepEqual(await call(s, 'open_person', { who: 'p2' }), { ok: null });
    assert.deepEqual(await call(s, 'open_person', { who: 'p2' }), { ok: null });
    const added = await until(() => {
      const now = quorinsWindows().filter((id) => !before.includes(id));
      return now.length ? now : null;
    }, 'the window of p2');
    assert.equal(added.length, 1);
    const props = x('xprop', '-id', added[0]);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/);

    // p2's own database, with a journal left lying beside it.
    await s.switchToLabel('p2');
    await booted(s);
    assert.ok('ok' in await call(s, 'memory_add', { kind: 'fact', text: 'likes tea', at: 1 }));
    const folder = join(s.home, 'data', 'com.tallowmere.quorins');
    const db = join(folder, 'memory-p2.db');
    assert.ok(existsSync(db));
    writeFileSync(`${db}-journal`, 'x');

    // As the person's own page removes them: the answer goes to a window that is closing.
    await s.execute(`import(arguments[0]).then((m) => m.invoke('close_person', { who: 'p2' })); return true;`,
      shellModule('core'));
    await s.switchToLabel('main');
    await until(() => quorinsWindows().length === before.length, 'p2 to close');
    assert.ok(!existsSync(db) && !existsSync(`${db}-journal`));
    assert.deepEqual(await call(s, 'test_label'), { ok: 'main' });
  } finally {
    await s.close();
  }
});
