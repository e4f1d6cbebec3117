// A second person's bot window as the desktop sees it, and its removal with its memories.
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { shellModule, startApp } from './webdriver.mjs';
import { booted, call, clickStill, inPage, pageReady, quorinsWindows, sleep, until, x } from './helpers.mjs';

/** The Quorins windows once the main one shows (a loaded machine maps it after the page is up). */
const mainShown = () => until(() => {
  const w = quorinsWindows();
  return w.length ? w : null;
}, 'the main window');

/** Ends the app and waits for its windows to go, so the next test counts only its own. */
async function closeApp(s) {
  await s.close();
  await until(() => quorinsWindows().length === 0, 'the app\'s windows to go', 30000).catch(() => {});
}

test('p2 opens once as an overlay like main, and goes with its memory database', async () => {
  const s = await startApp();
  try {
    await booted(s);
    const before = await mainShown();
    for (const who of ['main', 'P2']) assert.deepEqual(await call(s, 'open_person', { who }), { err: 'not a person here' });
    assert.deepEqual(await call(s, 'open_person', { who: 'p2' }), { ok: null });
    assert.deepEqual(await call(s, 'open_person', { who: 'p2' }), { ok: null });
    const added = await until(() => {
      const now = quorinsWindows().filter((id) => !before.includes(id));
      return now.length ? now : null;
    }, 'the window of p2', 45000);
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
    await until(() => !quorinsWindows().includes(added[0]), 'p2 to close');
    assert.ok(!existsSync(db) && !existsSync(`${db}-journal`));
    assert.deepEqual(await call(s, 'test_label'), { ok: 'main' });
  } finally {
    await closeApp(s);
  }
});

/** Clicks the element `css` of the current window through the driver (the page's own events). */
async function tap(s, css) {
  const el = await until(() => s.find(css).catch(() => null), css);
  await s.click(el);
}

test('the Account card adds a person: p2 opens with its own bot; "Remove me" there ends it and its memories', async () => {
  const s = await startApp();
  try {
    await pageReady(s);
    const before = await mainShown();
    // Settings, its Account (or Sign in) tile, then the people section's fold.
    // A start-up card (a question, an offer) may take the Settings card's place: open it again.
    for (let i = 0; ; i++) {
      await inPage(s, 'ctx.menus.openCard("settings"); return true;');
      // Clicked once it stands still (the card pops in); a start-up card in its place: tried again.
      await clickStill(s, 'button.go[data-key="account"]', { inCard: true }).catch(() => {});
      const open = await until(() => inPage(s, 'return ctx.cards.kind() === "account";'), 'the Account card', 8000)
        .catch((e) => { if (i >= 3) throw e; return false; });
      if (open) break;
    }
    // The fold, then "Add someone"; a card that came in between is met as above, on the Account card.
    for (let i = 0; (await inPage(s, 'return ctx.people.list().length;')) === 0; i++) {
      assert.ok(i < 5, 'no one added after 5 tries');
      if (i > 0) await inPage(s, 'if (ctx.cards.kind() !== "account") ctx.menus.openCard("account"); return true;');
      if (!(await inPage(s, 'return !!document.querySelector(".card.account details.fold[open]");'))) {
        await tap(s, '.card.account details.fold summary').catch(() => {});
      }
      await tap(s, '.card.account button.add-person').catch(() => {});
      await until(() => inPage(s, 'return ctx.people.list().length > 0;'), 'p2 added', 8000).catch(() => {});
    }
    const added = await until(() => {
      const now = quorinsWindows().filter((id) => !before.includes(id));
      return now.length ? now : null;
    }, 'the window of p2', 45000);
    assert.deepEqual(await inPage(s, 'return ctx.people.list();'), ['p2']);

    await s.switchToLabel('p2');
    await pageReady(s);
    const own = await inPage(s, 'return { prefix: ctx.storePrefix, person: ctx.personWindow, bot: ctx.botKey(), main: ctx.label };');
    assert.deepEqual(own, { prefix: 'quorins.p2.', person: 'p2', bot: own.bot, main: 'p2' });
    assert.ok(own.bot, 'p2 has a bot of its own');
    assert.ok('ok' in await call(s, 'memory_add', { kind: 'fact', text: 'likes tea', at: 1 }));
    const db = join(s.home, 'data', 'com.tallowmere.quorins', 'memory-p2.db');
    assert.ok(existsSync(db));

    // A first-run card of the new person (the name question) may still come and take the card's
    // place, before either tap: the Account card is opened again then, and tapped from the start.
    let said = null;
    for (let i = 0; quorinsWindows().includes(added[0]); i++) {
      assert.ok(i < 10, `p2 still open after ${i} tries (the button said ${said})`);
      said = await inPage(s, `if (ctx.cards.kind() !== 'account') ctx.menus.openCard('account');
        return document.querySelector('.card.account .people button.del')?.textContent ?? null;`).catch(() => 'gone');
      if (said === 'gone') break; // the window closed under the call
      // The second tap closes the window under it: the driver may not hear back from it.
      await tap(s, '.card.account .people button.del').catch(() => {});
      if (said === 'Sure? Tap again') {
        await until(() => !quorinsWindows().includes(added[0]), 'p2 to close', 10000).catch(() => {});
      } else {
        await sleep(1000);
        assert.ok(quorinsWindows().includes(added[0]), 'one tap does not remove them');
      }
    }
    await until(() => !quorinsWindows().includes(added[0]), 'p2 to close');
    await s.switchToLabel('main');
    assert.equal(existsSync(db), false, 'its memory database is gone');
    assert.deepEqual(await inPage(s, 'return [ctx.people.list(), ctx.rawStore.keys("quorins.p2.")];'), [[], []]);
  } finally {
    await closeApp(s);
  }
});
