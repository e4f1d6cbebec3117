// The person's hand on the bot in the real app: pressing and dragging it moves it and it lands
// standing; a click away from it reaches the program below.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { startApp } from './webdriver.mjs';
import { inPage, mainXWindow, pageReady, sleep, until, workArea, x } from './helpers.mjs';

const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs the X session of tests/e2e/session.sh';

// xev, which prints every button press in its window.
async function otherProgram(geom) {
  const name = `quorins-below-${process.pid}-${Date.now()}`;
  const child = spawn('xev', ['-geometry', geom, '-name', name, '-event', 'button'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  await until(() => {
    try {
      return x('xdotool', 'search', '--onlyvisible', '--name', `^${name}$`).trim();
    } catch {
      return null;
    }
  }, 'the other program\'s window');
  return { presses: () => (out.match(/ButtonPress event/g) ?? []).length, stop: () => child.kill() };
}

/** The bot standing still on its floor: {x, rect} once the same over several looks. */
async function standing(s) {
  let same = 0;
  let last = null;
  return until(async () => {
    const now = await inPage(s, `const p = ctx.pet;
      if (!p.grounded || p.y !== 0 || p.vy !== 0 || p.mode !== 'idle' || ctx.botRect.w <= 0) return null;
      return { x: p.x, rect: ctx.botRect };`);
    same = now && last && now.x === last.x ? same + 1 : 0;
    last = now;
    return same >= 6 ? now : null;
  }, 'the bot standing on its floor', 30000);
}

// The page has heard of the pointer at this screen point (so the hit test has seen it too).
async function pointTo(s, win, px, py) {
  x('xdotool', 'mousemove', String(px), String(py));
  await until(() => inPage(s, 'return ctx.pointer.x === args[0] && ctx.pointer.y === args[1];', px - win.x, py - win.y),
    'the page hearing of the pointer');
}

test('a press on the bot drags it 200 px and it lands standing; a click 300 px away reaches the program below', { skip }, async () => {
  const s = await startApp();
  let below = null;
  try {
    await pageReady(s);
    const area = workArea();
    await s.until('return innerWidth === arguments[0] && innerHeight === arguments[1]', 15000, area[2], area[3]);
    // The idle life would walk off between the looks: it waits.
    await inPage(s, 'ctx.pet.timer = 1e9; ctx.pet.sleepAfter = 1e9; return true;');
    const before = await standing(s);
    const win = mainXWindow();
    const r = before.rect;
    const bx = Math.round(win.x + r.x + r.w / 2);
    const by = Math.round(win.y + r.y + r.h * 0.6);

    // A click 300 px to the left of the bot lands in the program there.
    below = await otherProgram(`200x150+${bx - 300 - 100}+${by - 75}`);
    await sleep(300);
    await pointTo(s, win, bx - 300, by);
    x('xdotool', 'click', '1');
    await until(() => below.presses() === 1, 'the press in the program below');

    // Press the bot, move 200 px right in steps (away from the charger pad, which shows towards
    // the middle of the floor), let go.
    await pointTo(s, win, bx, by);
    x('xdotool', 'mousedown', '1');
    await until(() => inPage(s, 'return ctx.pressing;'), 'the press on the bot');
    for (let i = 1; i <= 10; i++) {
      x('xdotool', 'mousemove', String(bx + 20 * i), String(by));
      await sleep(40);
    }
    await until(() => inPage(s, 'return ctx.pet.mode === "drag";'), 'the drag');
    await sleep(200); // still before letting go: a drop, not a throw
    x('xdotool', 'mouseup', '1');
    await until(() => inPage(s, 'return !ctx.dragging;'), 'the drag to end');
    assert.equal(await inPage(s, 'return ctx.charger.state;'), null, 'the charger hides again');
    const after = await standing(s);
    assert.ok(Math.abs(after.x - (before.x + 200)) <= 12, `moved from ${before.x} to ${after.x}`);
    assert.equal(below.presses(), 1, 'the drag stayed in the bot\'s window');
    const sent = await inPage(s, 'return ctx.pointer.collect();');
    assert.equal(sent.interactive, false);
  } finally {
    below?.stop();
    await s.close();
  }
});
