// The bot's window over the desktop: clicks pass through to the program below except inside
// the page's hit regions; the page hears the cursor and the other windows; monitors, keeping
// below, and handing the keyboard back; and without a compositor the desktop stays visible.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { shellModule, startApp } from './webdriver.mjs';
import {
  booted, call, geometry, inPage, mainXWindow, movePointer, otherProgram, overWorkArea, pageReady, pixel, until, x,
} from './helpers.mjs';

const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs the X session of tests/e2e/session.sh';

// Starts the app and waits until main lies over the work area.
async function startOverlay() {
  const s = await startApp();
  await booted(s);
  // The tests set the hit regions themselves: the bot's own report stops.
  await pageReady(s);
  await inPage(s, 'ctx.frameLoop?.stopHits(); ctx.pointer?.stop?.(); return true;');
  await overWorkArea(s);
  // The page records its clicks and what the native side tells it.
  await s.execute(`const m = await import(arguments[0]);
    window.downs = 0;
    addEventListener('mousedown', () => { window.downs++; }, true);
    window.cursor = null; window.covers = null;
    await m.listen('cursor', (e) => { window.cursor = e.payload; });
    await m.listen('covers', (e) => { window.covers = e.payload; });
    return true;`, shellModule('event'));
  return s;
}

// While focus moves the window manager may briefly have no active window (the property is
// gone and xdotool fails): that reads as none yet.
function activeWindow() {
  try { return x('xdotool', 'getactivewindow').trim(); } catch { return ''; }
}

// Moves the pointer and waits for the page to hear of it: the watch's tick that saw the new
// position has also switched click-through for it.
async function pointTo(s, win, px, py) {
  movePointer(px, py);
  await s.until(`const c = window.cursor; return !!c && c[0] === arguments[0] && c[1] === arguments[1]`, 15000,
    px - win.x, py - win.y);
}

test('clicks pass to the program below except inside the hit regions', { skip }, async () => {
  const s = await startOverlay();
  const below = await otherProgram('400x300+200+200');
  try {
    const win = mainXWindow();
    // The other program's window reaches the page as a cover, in page pixels.
    await s.until(`return (window.covers || []).some(([l, t, r, b]) => l <= 300 - arguments[0] && 300 - arguments[0] < r
      && t <= 300 - arguments[1] && 300 - arguments[1] < b)`, 15000, win.x, win.y);

    // No region: the click lands in the program below.
    await pointTo(s, win, 300, 300);
    x('xdotool', 'click', '1');
    await until(() => below.presses() === 1, 'the press in the program below');

    // A solid region under the cursor: the page gets the click.
    assert.deepEqual(await call(s, 'set_hit', { rects: [{ x: 280 - win.x, y: 280 - win.y, w: 40, h: 40 }], interactive: false }), { ok: null });
    await pointTo(s, win, 301, 301);
    x('xdotool', 'click', '1');
    await s.until('return window.downs === 1');

    // Off the region: the program below again.
    await pointTo(s, win, 400, 400);
    x('xdotool', 'click', '1');
    await until(() => below.presses() === 2, 'the second press in the program below');

    // The press itself is heard too, with the button down, also over another program.
    x('xdotool', 'mousedown', '1');
    await s.until('return window.cursor[2] === true');
    x('xdotool', 'mouseup', '1');
    await s.until('return window.cursor[2] === false');
  } finally {
    below.stop();
    await s.close();
  }
});

// Draws a red block where the page says it wants the mouse.
async function drawBot(s, win, rect) {
  await s.execute(`const d = document.createElement('div');
    Object.assign(d.style, { position: 'fixed', left: arguments[0] + 'px', top: arguments[1] + 'px',
      width: arguments[2] + 'px', height: arguments[3] + 'px', background: '#ff0000', zIndex: 99 });
    document.body.append(d); return true;`, rect.x, rect.y, rect.w, rect.h);
  assert.deepEqual(await call(s, 'set_hit', { rects: [rect], interactive: false }), { ok: null });
}

test('without a compositor the desktop shows around the bot, not black', { skip }, async () => {
  x('xsetroot', '-solid', '#2050a0');
  const s = await startOverlay();
  try {
    const win = mainXWindow();
    await drawBot(s, win, { x: 100, y: 100, w: 200, h: 150 });
    await until(() => pixel(win.x + 150, win.y + 150) === '#FF0000', 'the bot drawn');
    await until(() => pixel(win.x + 50, win.y + 50) === '#2050A0', 'the desktop beside the bot');
    assert.equal(pixel(win.x + 900, win.y + 700), '#2050A0');
  } finally {
    await s.close();
    x('xsetroot', '-solid', '#000000');
  }
});

test('with a compositor the window is drawn whole and an interactive page takes every click', { skip }, async () => {
  const s = await startOverlay();
  const below = await otherProgram('400x300+200+200');
  let compositor = null;
  try {
    const win = mainXWindow();
    assert.deepEqual(await call(s, 'set_hit', { rects: [{ x: 0, y: 0, w: 10, h: 10 }], interactive: false }), { ok: null });
    compositor = spawn('xcompmgr', [], { stdio: 'ignore' });
    await until(() => /No window shape defined/.test(x('xwininfo', '-shape', '-id', win.id)), 'the window drawn whole');
    assert.deepEqual(await call(s, 'set_hit', { rects: [], interactive: true }), { ok: null });
    // The window takes the mouse a moment after the call: the press waits for that.
    await pointTo(s, win, 350, 350, { press: true });
    x('xdotool', 'click', '1');
    await s.until('return window.downs === 1');
    assert.equal(below.presses(), 0);
  } finally {
    compositor?.kill();
    below.stop();
    await s.close();
  }
});

test('kept below on request, and the keyboard handed back to the program that had it', { skip }, async () => {
  const s = await startOverlay();
  const other = await otherProgram('300x200+600+300');
  try {
    const win = mainXWindow();
    assert.deepEqual(await call(s, 'set_on_top', { on: false }), { ok: null });
    await until(() => /_NET_WM_STATE_BELOW/.test(x('xprop', '-id', win.id, '_NET_WM_STATE')), 'the window kept below');
    assert.doesNotMatch(x('xprop', '-id', win.id, '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/);
    assert.deepEqual(await call(s, 'set_on_top', { on: true }), { ok: null });
    await until(() => /_NET_WM_STATE_ABOVE/.test(x('xprop', '-id', win.id, '_NET_WM_STATE')), 'the window on top again');

    x('xdotool', 'windowactivate', '--sync', other.id);
    // One tick of the watch with the other program in front.
    await pointTo(s, win, 650, 350);
    assert.deepEqual(await call(s, 'take_keys'), { ok: null });
    await until(() => activeWindow() === win.id, 'the keyboard on the bot\'s window');
    assert.deepEqual(await call(s, 'give_keys_back'), { ok: null });
    await until(() => activeWindow() === other.id, 'the keyboard back with the other program');
    assert.deepEqual(await call(s, 'screen_busy'), { ok: false });
  } finally {
    other.stop();
    await s.close();
  }
});

test('two monitors: listed side by side, and the window moves to the one under the cursor', { skip }, async () => {
  const s = await startOverlay();
  const monitors = ['left', 'right', 'top', 'bottom'];
  const drop = () => {
    for (const m of monitors) {
      try { x('xrandr', '--delmonitor', m); } catch { /* not there */ }
    }
  };
  try {
    const win = mainXWindow();
    // Side by side with a gap: the watch lays the window over both.
    x('xrandr', '--setmonitor', '*left', '900/238x1080/286+0+0', 'screen');
    x('xrandr', '--setmonitor', 'right', '900/238x1080/286+1000+0', 'none');
    await until(() => JSON.stringify(geometry(win.id)) === JSON.stringify({ x: 0, y: 0, w: 1900, h: 1080 }),
      'the window over the row');
    assert.deepEqual(await call(s, 'screens'), { ok: [
      { x: 0, w: 900, top: 0, bottom: 1080, primary: true },
      { x: 1000, w: 900, top: 0, bottom: 1080, primary: false },
    ] });
    assert.deepEqual(await call(s, 'cursor_screen'), { ok: { here: true, dir: 1, screens: 2 } });

    // Stacked: no row. The window goes to the monitor under the cursor (which is also the
    // primary one, where the watch lays it when it sees the row break up).
    drop();
    x('xrandr', '--setmonitor', 'top', '1920/508x540/143+0+0', 'screen');
    x('xrandr', '--setmonitor', '*bottom', '1920/508x540/143+0+540', 'none');
    assert.deepEqual(await call(s, 'screens'), { ok: [] });
    x('xdotool', 'mousemove', '100', '800');
    assert.deepEqual(await call(s, 'move_to_cursor_screen'), { ok: null });
    await until(() => JSON.stringify(geometry(win.id)) === JSON.stringify({ x: 0, y: 540, w: 1920, h: 540 }),
      'the window on the monitor under the cursor');
    assert.deepEqual(await call(s, 'cursor_screen'), { ok: { here: true, dir: 1, x: 100, screens: 2 } });
    x('xdotool', 'mousemove', '100', '100');
    assert.deepEqual(await call(s, 'cursor_screen'), { ok: { here: false, dir: 1, x: 100, screens: 2 } });
  } finally {
    drop();
    await s.close();
  }
});
