// The person's hand on the bot in the real app: pressing and dragging it moves it and it lands
// standing; a click away from it reaches the program below.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  botPoint, inPage, mainXWindow, otherProgram, pointTo, readyApp, sleep, standing, until, x,
} from './helpers.mjs';

const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs the X session of tests/e2e/session.sh';

test('a press on the bot drags it 200 px and it lands standing; a click 300 px away reaches the program below', { skip }, async () => {
  // The idle life would walk off between the looks: it waits.
  const s = await readyApp({ still: true });
  let below = null;
  try {
    const before = await standing(s);
    const win = mainXWindow();
    const [bx, by] = botPoint(win, before.rect);

    // A click 300 px to the left of the bot lands in the program there.
    below = await otherProgram(`200x150+${bx - 300 - 100}+${by - 75}`);
    await sleep(300);
    await pointTo(s, win, bx - 300, by, { through: true });
    x('xdotool', 'click', '1');
    await until(() => below.presses() === 1, 'the press in the program below');

    // Press the bot, move 200 px right in steps (away from the charger pad, which shows towards
    // the middle of the floor), let go.
    await pointTo(s, win, bx, by, { press: true });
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
