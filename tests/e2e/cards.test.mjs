// The ring menu and the card frame in the real app: a right-click on the bot opens the ring, keys
// work it, and a card closes by Escape or its "×" and is dragged only once the pointer moved 5 px.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { alive, APP_BIN, descendants, removeDir, startApp, tempDir } from './webdriver.mjs';
import {
  botPoint, inPage, mainXWindow, painted, pageReady, pointTo, readyApp, screenshot, sleep, standing, until, x,
} from './helpers.mjs';

const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs the X session of tests/e2e/session.sh';

const ESCAPE = '\uE00C';

const press = (s, value) => s.perform([{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }] }]);

/** Points at a screen point; the window's clickable region follows the page a frame or two later. */
async function pointAndPaint(s, win, px, py) {
  await pointTo(s, win, px, py, { press: true });
  await painted(s);
}

// The open card's box on the screen and its placed spot.
const cardBox = (s) => inPage(s, `const c = ctx.cards.node; if (!c) return null;
  const r = c.getBoundingClientRect(); const h = c.querySelector('h3').getBoundingClientRect();
  const x = c.querySelector(':scope > button.close'); const xr = x && x.getBoundingClientRect();
  return { left: c.style.left, top: c.style.top, moved: ctx.cards.moved, w: r.width,
    head: { x: h.left + 40, y: h.top + h.height / 2 }, close: xr && { x: xr.left + xr.width / 2, y: xr.top + xr.height / 2 } };`);

test('ring: right-click opens it with Chat first, the bot\'s number key opens its petal, Escape backs out and then closes', { skip }, async () => {
  const s = await readyApp({ still: true });
  try {
    const { rect } = await standing(s);
    const win = mainXWindow();
    const [bx, by] = botPoint(win, rect);
    await pointAndPaint(s, win, bx, by);
    x('xdotool', 'click', '3');
    await until(() => inPage(s, 'return ctx.ring.isOpen();'), 'the ring');
    const ring = await inPage(s, `return [...ctx.ring.node.querySelectorAll('.petal')].map((b) => b.textContent);`);
    // Features add main-menu petals as they land (the room's among them); Chat stays first.
    const botName = await inPage(s, 'return ctx.bot.name;');
    assert.equal(ring[0], 'Chat');
    assert.ok(ring.includes('Room') && ring.includes(botName), `petals: ${ring.join(', ')}`);
    await painted(s); // the petals pop in
    screenshot('ring-open');

    await press(s, String(ring.indexOf(botName) + 1));
    await until(() => inPage(s, `return ctx.ring.node?.classList.contains('split');`), 'the bot\'s sub-menu');
    const items = await inPage(s, `return [...ctx.ring.node.querySelectorAll('.petal.item')].map((b) => b.textContent);`);
    // Others fill more of its slots as they land; these are the card frame's own, in order.
    assert.deepEqual(items.filter((t) => ['Dance', 'Lock in', 'Hush'].includes(t)), ['Dance', 'Lock in', 'Hush']);
    assert.equal(await inPage(s, 'return document.activeElement.textContent;'), items[0], 'the first item has the focus');
    await painted(s);
    screenshot('ring-sub-menu');
    await press(s, ESCAPE);
    assert.deepEqual(await inPage(s, `return [ctx.ring.isOpen(), ctx.ring.node.classList.contains('split')];`), [true, false]);
    await press(s, ESCAPE);
    assert.equal(await inPage(s, 'return ctx.ring.isOpen();'), false);
  } finally {
    await s.close();
  }
});

test('card: Escape and "×" close it; a 4 px drag leaves it, 5 px moves it; the next card opens where it was', { skip }, async () => {
  const s = await readyApp({ still: true });
  try {
    const open = () => inPage(s, `const c = ctx.cards.openCard('feedback');
      const h = ctx.el('h3'); h.textContent = 'Tell us what you think'; c.append(h);
      const p = ctx.el('p'); p.textContent = 'A card to drag about.'; c.append(p);
      const t = ctx.el('textarea'); t.placeholder = 'What works, what does not?'; c.append(t);
      return true;`);
    // Placed, and standing still: a card rises in, and a busy machine may measure it mid-way.
    const placed = () => {
      let last = null;
      let same = 0;
      return until(async () => {
        await s.execute('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
        const b = await cardBox(s);
        const ok = b?.close && b.left;
        same = ok && last && JSON.stringify(b) === JSON.stringify(last) ? same + 1 : 0;
        last = ok ? b : null;
        if (same < 3) await sleep(100);
        return same >= 3 ? b : null;
      }, 'the card placed with its close button, standing still', 30000);
    };

    await open();
    const first = await placed();
    assert.equal(first.w, 300);
    await painted(s);
    screenshot('card-open');
    await press(s, ESCAPE);
    assert.equal(await inPage(s, 'return ctx.cards.isOpen();'), false, 'Escape closed it');

    await open();
    const b = await placed();
    const win = mainXWindow();
    await pointAndPaint(s, win, Math.round(win.x + b.close.x), Math.round(win.y + b.close.y));
    x('xdotool', 'click', '1');
    await until(() => inPage(s, 'return !ctx.cards.isOpen();'), 'the "×" closing the card');

    await sleep(1600); // past the remembered spot: the new card opens mid-screen
    await open();
    const c = await placed();
    const hx = Math.round(win.x + c.head.x);
    const hy = Math.round(win.y + c.head.y);
    await pointAndPaint(s, win, hx, hy);
    x('xdotool', 'mousedown', '1');
    x('xdotool', 'mousemove', String(hx + 4), String(hy));
    await sleep(100);
    x('xdotool', 'mouseup', '1');
    await sleep(100);
    const still = await cardBox(s);
    assert.deepEqual([still.left, still.top, still.moved], [c.left, c.top, false], 'a 4 px drag does not move it');

    await pointAndPaint(s, win, hx, hy);
    x('xdotool', 'mousedown', '1');
    x('xdotool', 'mousemove', String(hx + 5), String(hy));
    await sleep(100);
    x('xdotool', 'mousemove', String(hx + 65), String(hy - 40));
    await sleep(100);
    x('xdotool', 'mouseup', '1');
    const moved = await until(async () => {
      const m = await cardBox(s);
      return m.moved && m.left !== c.left ? m : null;
    }, 'the card moved');
    assert.equal(parseFloat(moved.left) - parseFloat(c.left), 65);
    assert.equal(parseFloat(moved.top) - parseFloat(c.top), -40);

    await press(s, ESCAPE);
    await open();
    const again = await placed();
    assert.deepEqual([again.left, again.top], [moved.left, moved.top], 'opened within 1.5 s: where the last one was');
  } finally {
    await s.close();
  }
});

/**
 * The app started through a small script that writes the app's exit status to `status` when it
 * ends (the driver starts the app, so this side cannot wait for it).
 */
function exitRecorder(dir) {
  const status = join(dir, 'exit-status');
  const wrapper = join(dir, 'quorins-exit');
  writeFileSync(wrapper, '#!/bin/sh\n"$QUORINS_REAL_BIN" "$@"\necho $? >"$QUORINS_EXIT_FILE"\n');
  chmodSync(wrapper, 0o755);
  return { binary: wrapper, env: { QUORINS_REAL_BIN: APP_BIN, QUORINS_EXIT_FILE: status }, status };
}

test('start at login is written some 20 s after start, not when switched off; "Quit Quorins" quits on the second tap', { skip }, async () => {
  const dir = tempDir();
  const data = join(dir, 'app');
  const entry = join(data, 'home', '.config', 'autostart', 'quorins.desktop');
  const rec = exitRecorder(dir);
  try {
    const s = await startApp({ dataHome: data, binary: rec.binary, env: rec.env });
    try {
      await pageReady(s);
      // A fresh home: whatever is there was written by this start (its timer, some 20 s in).
      await until(() => existsSync(entry), 'the autostart entry', 90000);
      assert.match(readFileSync(entry, 'utf8'), /^Exec=.*quorins.* --startup$/m);

      await inPage(s, 'ctx.store.set("startWin", "off"); return true;');
      await inPage(s, 'ctx.menus.openCard("settings"); return true;');
      // The card fills in its rows as they are known (the link moves): it is clicked once it stands still.
      const quitAt = () => inPage(s, `const q = document.querySelector('.card.settings button.quit');
        if (!q || !ctx.cards.node.style.left) return null;
        const r = q.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2, text: q.textContent };`);
      let seen = null;
      const quit = await until(async () => {
        const was = seen;
        seen = await quitAt();
        await sleep(400);
        return seen && was && seen.x === was.x && seen.y === was.y ? seen : null;
      }, 'the settings card with its quit link, standing still');
      assert.equal(quit.text, 'Quit Quorins');
      await painted(s);
      screenshot('settings-card');
      const win = mainXWindow();
      // The app itself, below the script that started it.
      const app = realpathSync(APP_BIN);
      const pid = await until(() => descendants(process.pid).find((p) => {
        try { return readlinkSync(`/proc/${p}/exe`) === app; } catch { return false; }
      }), 'the app process');
      const armed = () => inPage(s, 'return document.querySelector(".card.settings button.quit").textContent === "Sure? Tap again to quit";');
      // A row filled in late can still move the link: each try points at where it is now.
      for (let i = 0, at = quit; ; i++) {
        assert.ok(i < 5, 'the quit link armed by a tap');
        await pointAndPaint(s, win, Math.round(win.x + at.x), Math.round(win.y + at.y));
        x('xdotool', 'click', '1');
        if (await until(armed, 'the quit link armed', 10000).then(() => true, () => false)) break;
        at = await until(quitAt, 'the quit link');
      }
      await sleep(1000);
      assert.ok(alive(pid) && !existsSync(rec.status), 'one tap does not quit');
      // The second tap counts within 3 s of the first: on a slow machine the link may have calmed
      // down meanwhile (or a late second tap only armed it again), so each round arms it first.
      const ended = () => existsSync(rec.status) && !alive(pid);
      const pageGone = async () => !(await armed().then(() => true, () => false));
      for (let i = 0; ; i++) {
        assert.ok(i < 6, 'the app ending on a second tap');
        if (!(await armed().catch(() => false))) {
          if (await pageGone()) { await until(ended, 'the app ending', 60000); break; }
          x('xdotool', 'click', '1');
          await until(armed, 'the quit link armed again');
        }
        x('xdotool', 'click', '1');
        if (await until(ended, 'the app ending', 10000).then(() => true, () => false)) break;
      }
      assert.equal(readFileSync(rec.status, 'utf8').trim(), '0');
    } finally {
      await s.close();
    }

    // The next start keeps "off": no entry is written.
    rmSync(entry, { force: true });
    const again = await startApp({ dataHome: data });
    try {
      await pageReady(again);
      assert.equal(await inPage(again, 'return ctx.store.get("startWin");'), 'off');
      await sleep(30000);
      assert.equal(existsSync(entry), false, 'no entry with start at login off');
    } finally {
      await again.close();
    }
  } finally {
    await removeDir(dir);
  }
});
