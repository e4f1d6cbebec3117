// The bot moving and living in the real app, with xdotool as the person's hand: a click boops it,
// quick rubs give love, a flick throws it; a question's buttons take the click; the charger holds
// it over a restart; a drag carries it onto a monitor that forms no row with the first; and
// screenshots of its acts and of the move figures, kept for a person to look at.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { removeDir, startApp, tempDir } from './webdriver.mjs';
import {
  answerAge, botPoint, clickStill, compositor, geometry, holdStill, inPage, mainXWindow, onDisk, pageReady, pointTo, readyApp,
  screenshot, sleep, standing, until, x,
} from './helpers.mjs';

const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs the X session of tests/e2e/session.sh';

/** The app with its page ready, sized to the work area, the idle life held still. */
async function calmApp(opts) {
  const s = await readyApp(opts);
  await calm(s);
  return s;
}

// The idle life would walk off between the looks; the first start's age card, greeting and
// brain offers would take the clicks: the app starts as for a person who answered them before.
async function calm(s) {
  await answerAge(s, { earlier: true });
  await holdStill(s);
}

/** Every act the Pet starts from now on, in order (ctx.pet.seen). */
const recordActs = (s) => inPage(s, `const p = ctx.pet; p.seen = [];
  if (!p.ownSetAct) { p.ownSetAct = p.setAct; p.setAct = function (a, secs) { this.seen.push(a); return this.ownSetAct(a, secs); }; }
  return true;`);
const acts = (s) => inPage(s, 'return ctx.pet.seen;');

test('a click boops the bot, quick rubs give love, a fast upward flick throws it and it lands bumped or dizzy', { skip }, async () => {
  const s = await calmApp();
  try {
    const win = mainXWindow();
    const { rect } = await standing(s);
    const [bx, by] = botPoint(win, rect);

    await recordActs(s);
    await pointTo(s, win, bx, by, { press: true });
    x('xdotool', 'click', '1');
    await until(async () => (await acts(s)).includes('boop'), 'the boop');
    await standing(s);

    // Left and right over the bot, without pressing: each turn is a change of direction.
    await recordActs(s);
    // The moves the page got, [ms, movementX, clientX], shown if no love comes.
    await inPage(s, `window.__mv = []; addEventListener('mousemove', (e) => { window.__mv.push([Math.round(performance.now()), e.movementX, e.clientX]); if (window.__mv.length > 400) window.__mv.splice(0, 100); }); return true;`);
    await pointTo(s, win, bx, by);
    // One xdotool run per try, so a loaded machine does not stretch the turns apart (a busy page
    // gets them merged, a move a frame).
    const rubs = [];
    for (let i = 0; i < 16; i++) rubs.push('mousemove', String(bx + (i % 2 ? -14 : 14)), String(by), 'sleep', '0.12');
    await until(async () => {
      x('xdotool', ...rubs);
      return (await acts(s)).includes('love');
    }, 'love after the rubs', 60000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await inPage(s, 'return { mv: window.__mv.slice(-60), acts: ctx.pet.seen, mode: ctx.pet.mode, trying: !!ctx.pet.trying };'))}`);
    });
    await standing(s);

    // Press, go up fast in a few big steps and let go while still moving.
    const again = await standing(s);
    const [tx, ty] = botPoint(win, again.rect);
    await recordActs(s);
    await pointTo(s, win, tx, ty, { press: true });
    // Press, and once the page holds the bot, flick and let go in one xdotool run: the release
    // comes while the hand still moves. (Sent in one run with the press, a starved page could get
    // press, moves and release in one go and take them for a tap.)
    x('xdotool', 'mousedown', '1');
    await until(() => inPage(s, 'return ctx.pressing;'), 'the page holding the bot', 10000);
    const flick = [];
    for (let i = 1; i <= 6; i++) flick.push('mousemove', String(tx + 4 * i), String(Math.max(5, ty - 60 * i)), 'sleep', '0.04');
    x('xdotool', ...flick, 'mouseup', '1');
    await until(async () => (await acts(s)).some((a) => a === 'bump' || a === 'dizzy'), 'the landing after the throw', 30000)
      .catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await inPage(s, `const p = ctx.pet;
          return { acts: p.seen, mode: p.mode, y: p.y, vy: p.vy, thrown: !!p.thrown, dragging: !!ctx.dragging, pressing: !!ctx.pressing };`))}`);
      });
    await standing(s);
  } finally {
    await s.close();
  }
});

test('a question in the bubble: clicking "Yes" answers "Yes"', { skip }, async () => {
  const s = await calmApp();
  try {
    await standing(s);
    // The presses the page saw, and where: a missed click says whether it reached the page at all.
    await inPage(s, `window.__answer = undefined; window.__presses = [];
      for (const t of ['pointerdown', 'pointerup', 'click']) {
        addEventListener(t, (e) => __presses.push([t, e.clientX, e.clientY, e.target?.className || e.target?.tagName]), true);
      }
      ctx.botAsk('Ready?', ['Yes', 'No']).then((a) => { window.__answer = a; });
      return true;`);
    // The row of buttons joins the bubble after its text, and the bubble grows and settles: click
    // where "Yes" stands once it stands still, as a person would.
    await clickStill(s, '.bubble.asking:not(.hide):not(.past) .picks button', { x11: true });
    let seen = null;
    // What the bubble held meanwhile tells a missed click from a question ended by another line, and
    // where the button stood against the pointer a click that missed it.
    const answer = await until(() => inPage(s, `const b = ctx.bubble.node; const r = b.querySelector('.picks button')?.getBoundingClientRect();
      return window.__answer || { answer: String(window.__answer), bubble: b.className + ': ' + b.textContent,
        yes: r && [r.left, r.top, r.width, r.height], pointer: [ctx.pointer.x, ctx.pointer.y], presses: __presses };`)
      .then((a) => (typeof a === 'string' ? a : (seen = a, null))), 'the answer').catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(seen)}`); });
    assert.equal(answer, 'Yes');
  } finally {
    await s.close();
  }
});

test('dropped on the charger pad the bot hangs and stays docked over a restart', { skip }, async () => {
  const home = tempDir();
  try {
    let s = await calmApp({ dataHome: home });
    try {
      const win = mainXWindow();
      const { rect } = await standing(s);
      const [bx, by] = botPoint(win, rect);
      await pointTo(s, win, bx, by, { press: true });
      x('xdotool', 'mousedown', '1');
      await until(() => inPage(s, 'return ctx.pressing;'), 'the press on the bot');
      x('xdotool', 'mousemove', String(bx + (bx - win.x > win.w / 2 ? -10 : 10)), String(by));
      // The pad shows with the drag; the bot goes over its middle, still, and is let go.
      const pad = await until(() => inPage(s, 'return ctx.dragging && ctx.charger.state ? ctx.charger.dockRecord() : null;'), 'the pad');
      const dx = Math.round(win.x + pad.x);
      for (let i = 1; i <= 8; i++) {
        x('xdotool', 'mousemove', String(Math.round(bx + ((dx - bx) * i) / 8)), String(by));
        await sleep(30);
      }
      await until(() => inPage(s, 'return ctx.charger.closeEnough();'), 'the bot over the pad');
      await sleep(200); // still before letting go: a drop, not a throw
      x('xdotool', 'mouseup', '1');
      await until(() => inPage(s, 'return ctx.charger.hanging() && ctx.store.get("docked") === "1";'), 'the bot docked');
      // The web view writes its storage out a while later; the restart starts from that file.
      await until(() => onDisk(home, 'quorins.docked') === '1' && onDisk(home, 'quorins.dock'), 'the dock on disk', 30000);
    } finally {
      await s.close();
    }

    s = await calmApp({ dataHome: home });
    try {
      const back = await until(() => inPage(s, 'return ctx.charger.hanging() ? { x: ctx.pet.x, dock: ctx.charger.dockRecord() } : null;'),
        'the bot back on its charger', 30000).catch(async (e) => {
        const st = await inPage(s, 'return { mode: ctx.pet.mode, docked: ctx.store.get("docked"), dock: ctx.store.get("dock") };');
        throw new Error(`${e.message}; page: ${JSON.stringify(st)}`);
      });
      assert.ok(Math.abs(back.x - back.dock.x) <= 2, `on the pad: ${JSON.stringify(back)}`);
      assert.equal(await inPage(s, 'return ctx.store.get("docked");'), '1');
    } finally {
      await s.close();
    }
  } finally {
    await removeDir(home);
  }
});

test('two monitors in no row: dragging off the right edge moves the window there and the drag goes on', { skip }, async () => {
  const drop = () => {
    for (const m of ['left', 'right']) {
      try { x('xrandr', '--delmonitor', m); } catch { /* not there */ }
    }
  };
  // Corner to corner: no shared height, so the window covers one monitor at a time.
  x('xrandr', '--setmonitor', '*left', '960/254x540/143+0+0', 'screen');
  x('xrandr', '--setmonitor', 'right', '960/254x540/143+960+540', 'none');
  let s;
  try {
    s = await startApp();
    await pageReady(s);
    await calm(s);
    const win0 = mainXWindow();
    await until(() => {
      const g = geometry(win0.id);
      return g.x === 0 && g.y === 0 && g.w === 960 ? g : null;
    }, 'the window on the left monitor', 20000);
    await inPage(s, 'ctx.pet.x = 700; return true;');
    const { rect } = await standing(s);
    const win = { ...geometry(win0.id), id: win0.id };
    const [bx, by] = botPoint(win, rect);
    await pointTo(s, win, bx, by, { press: true });
    x('xdotool', 'mousedown', '1');
    await until(() => inPage(s, 'return ctx.pressing;'), 'the press on the bot');
    // Right, then down onto the other monitor, in small steps.
    const path = [];
    for (let i = 1; i <= 12; i++) path.push([bx + Math.round(((1300 - bx) * i) / 12), by + Math.round(((800 - by) * i) / 12)]);
    for (const [px, py] of path) {
      x('xdotool', 'mousemove', String(px), String(py));
      await sleep(40);
    }
    await until(() => {
      const g = geometry(win0.id);
      return g.x === 960 && g.y === 540 ? g : null;
    }, 'the window on the right monitor', 20000);
    // The drag goes on there: the bot follows the pointer in the moved window. Slow steps at the
    // end, so the release is a drop rather than a throw.
    for (let px = 1340; px <= 1400; px += 5) {
      x('xdotool', 'mousemove', String(px), '850');
      await sleep(40);
    }
    await until(() => inPage(s, 'return ctx.dragging && ctx.pet.mode === "drag" && Math.abs(ctx.pet.x - 440) < 40;'),
      'the bot under the pointer on the right monitor', 20000).catch(async (e) => {
      throw new Error(`${e.message}; page: ${JSON.stringify(await inPage(s, 'return { x: ctx.pet.x, mode: ctx.pet.mode, dragging: ctx.dragging, w: innerWidth };'))}`);
    });
    await sleep(200);
    x('xdotool', 'mouseup', '1');
    const after = await standing(s);
    assert.ok(Math.abs(after.x - (1400 - 960)) <= 80, `stands at ${after.x}`);
    assert.deepEqual([geometry(win0.id).x, geometry(win0.id).y], [960, 540]);
  } finally {
    await s?.close();
    drop();
  }
});

// The acts shot for each bot; "trick" is the bot's own trick. The frame loop stops halfway
// through, so the last frame stays on screen for the shot.
const ACTS = ['wave', 'love', 'spin', 'dance', 'happy', 'trick'];
const TRICK = { pip: 'cartwheel', juno: 'handstand' };

test('screenshots: pip and juno mid-act, and every move figure', { skip }, async () => {
  const comp = compositor();
  const s = await calmApp();
  try {
    await inPage(s, 'ctx.pet.x = 500; return true;');
    for (const bot of ['pip', 'juno']) {
      if (bot !== 'pip') {
        await inPage(s, 'ctx.switchBot(args[0]); ctx.bubble.t = 0; return true;', bot);
        await calm(s);
      }
      await standing(s);
      for (const act of ACTS) {
        await inPage(s, 'ctx.bubble.t = 0; ctx.pet.do(args[0]); return true;', act === 'trick' ? TRICK[bot] : act);
        const at = await until(() => inPage(s, `const p = ctx.pet;
          const mid = p.trick ? p.trick.t > 0.35 : p.act && p.act !== 'crouch' && p.actT <= p.actLen * 0.55;
          if (!mid) return null;
          ctx.frameLoop.stop();
          return { act: p.act, trick: p.trick?.name ?? null };`), `${bot} in the middle of ${act}`, 30000);
        await sleep(150); // the compositor's own frames: nothing of the page changes meanwhile
        screenshot(`lively-${bot}-${act}`);
        await inPage(s, 'ctx.frameLoop.start(); return true;');
        assert.ok(at, act);
        await standing(s);
      }
    }

    // Every move figure (and an unknown move, which hops small), in a grid over the page.
    const n = await inPage(s, `const moves = [...Object.keys(ctx.moveLabels), 'dance:groove', 'nosuchmove'];
      const grid = ctx.el('div', 'figures');
      // Small enough to lie wholly inside the window: the web view only draws what it shows.
      Object.assign(grid.style, { position: 'fixed', left: '20px', top: '20px', display: 'grid',
        gridTemplateColumns: 'repeat(10, 110px)', gap: '6px', background: '#fff', padding: '8px' });
      for (const m of moves) {
        const cell = ctx.el('div');
        cell.style.padding = '10px 4px 0';
        const fig = ctx.moveIcon(m);
        Object.assign(fig.style, { width: '72px', height: '72px', display: 'block', margin: '0 auto' });
        cell.append(fig);
        const label = ctx.el('div');
        label.textContent = m;
        label.style.font = '11px sans-serif';
        cell.append(label);
        grid.append(cell);
      }
      ctx.ui.append(grid);
      return moves.length;`);
    assert.ok(n > 10);
    const box = await inPage(s, `const r = document.querySelector('.figures').getBoundingClientRect();
      return { left: r.left, top: r.top, bottom: r.bottom, right: r.right, w: innerWidth, h: innerHeight };`);
    assert.ok(box.bottom < box.h && box.right < box.w, `the grid inside the window: ${JSON.stringify(box)}`);
    // The screen as a person sees it, once the compositor shows the grid's white corners.
    const win = mainXWindow();
    await until(() => {
      const shot = screenshot('lively-move-figures');
      const corners = [[box.left + 2, box.top + 2], [box.right - 3, box.bottom - 3]];
      return corners.every(([cx, cy]) => shot.at(win.x + Math.round(cx), win.y + Math.round(cy)) === '#FFFFFF');
    }, 'the figures on the screen', 20000);
  } finally {
    await s.close();
    comp.stop();
  }
});
