// The room in the real app, one app started on a data home and restarted once: with the room
// six minutes old, the bot fetches its box and brings out the plant (followed through the store,
// never through the bot's frames), and stands in front of it; "bring out the desk lamp" in chat
// brings the lamp, which a held press selects and a drag moves; a double click opens the plant's
// card; a click through another program's window never reaches the room; a full-screen program
// sends the room away.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { removeDir, tempDir } from './webdriver.mjs';
import {
  backdrop, botLines, compositor, holdStill, inPage, mainXWindow, onDisk, otherProgram,
  painted, pointTo, readyApp, screenshot, standing, tell, until, x,
} from './helpers.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';
const LAMP = 'o:desklamp';
const DESK = '#6D8FBF';

let s = null;
let home = null;

/** The room record as stored. */
const stored = () => inPage(s, 'const v = ctx.store.get("room"); return v ? JSON.parse(v) : null;');
/** A thing's rectangle in the page (centre and size), once it stands in the room, drawn. */
const placed = (id) => inPage(s, `const r = ctx.room; const id = args[0];
  const n = r.thingEl(id);
  if (!n || !r.rec().it[id] || !r.spotOf(id) || r.box.carrying() || n.matches('.waiting, .carrying')) return null;
  return r.rectOf(id);`, id);

/**
 * Points to a screen point of main `win` and waits until the window takes the mouse there: a
 * pointer event of the page's own arrives (the window manager follows the window's input region
 * a moment after the page asked for it, so a press at once could still go to the desktop).
 */
async function pointOver(win, px, py) {
  await pointTo(s, win, px, py);
  await inPage(s, `window.roomMoves ??= (addEventListener('pointermove', (e) => { window.roomMoves.push([e.clientX, e.clientY]); }), []);
    window.roomMoves.length = 0; return true;`);
  let d = 1;
  await until(async () => {
    d = -d;
    x('xdotool', 'mousemove', String(px + d), String(py));
    x('xdotool', 'mousemove', String(px), String(py));
    return inPage(s, 'return window.roomMoves.some(([a, b]) => a === args[0] && b === args[1]);', px - win.x, py - win.y);
  }, 'the window taking the mouse there', 60000);
}

/** Colour distance of two "#RRGGBB" values (the largest channel difference). */
const apart = (a, b) => Math.max(...[1, 3, 5].map((i) => Math.abs(parseInt(a.slice(i, i + 2), 16) - parseInt(b.slice(i, i + 2), 16))));

before(async () => {
  if (skip) return;
  home = tempDir();
  s = await readyApp({ dataHome: home, room: true });
  // The room counts its age from its first start; set six minutes back, the plant is due at once.
  const start = await inPage(s, `const v = String(ctx.room.now() - 6 * 60000);
    ctx.store.set('roomStart', v); return v;`);
  await until(() => onDisk(home, 'quorins.roomStart') === start, 'the room\'s start on disk', 30000);
  await s.close();
  s = await readyApp({ dataHome: home, room: true });
});

after(async () => {
  await s?.close();
  if (home) await removeDir(home);
});

test('six minutes in, the bot fetches its box and brings out the plant; it stands in front of it', { skip }, async () => {
  // The errand walks the bot off the screen and back: a long safety net, watched in the store.
  // Idle life is held so that its acts do not keep the bot from the errand on a slow machine.
  await holdStill(s);
  await until(() => inPage(s, 'return ctx.store.get("roomBoxIn") === "yes";'), 'the box in the room', 180000);
  const room = await until(async () => {
    const r = await stored();
    return r?.it?.['o:plant'] && r.lay?.desk?.['o:plant'] ? r : null;
  }, 'the plant with a spot on the computer', 180000);
  assert.equal(room.it['o:plant'].k, 'obj');
  const plant = await until(() => placed('o:plant'), 'the plant set down', 120000).catch(async (e) => {
    throw new Error(`${e.message}; page: ${JSON.stringify(await inPage(s, `const r = ctx.room, n = r.thingEl('o:plant');
      return { carrying: r.box.carrying(), cls: n?.className ?? null, spot: r.spotOf('o:plant'), mode: ctx.pet.mode,
        x: Math.round(ctx.pet.x), act: ctx.pet.act, hidden: document.hidden, shown: r.shown(), away: r.away };`))}`);
  });
  // Its line ends the errand: the bot is free to be put elsewhere.
  await until(async () => (await botLines(s)).includes('A little plant. It grows on every day we spend together.'),
    'the plant\'s arrival line', 60000);

  // The bot put over the plant, held there.
  await holdStill(s);
  const bot = await standing(s, { at: { x: plant.x, y: 0 } });
  assert.ok(Math.abs(bot.rect.x + bot.rect.w / 2 - plant.x) < plant.w / 2 + bot.rect.w / 2,
    JSON.stringify({ bot: bot.rect, plant }));
  const win = mainXWindow();
  // Where the two rectangles meet, every 3 px: the points looked at in the pictures.
  const left = Math.max(bot.rect.x, plant.x - plant.w / 2);
  const right = Math.min(bot.rect.x + bot.rect.w, plant.x + plant.w / 2);
  const top = Math.max(bot.rect.y, plant.y - plant.h / 2);
  const bottom = Math.min(bot.rect.y + bot.rect.h, plant.y + plant.h / 2);
  assert.ok(right - left > 10 && bottom - top > 10, JSON.stringify({ bot: bot.rect, plant }));
  const grid = [];
  for (let gy = Math.ceil(top); gy < bottom; gy += 3) {
    for (let gx = Math.ceil(left); gx < right; gx += 3) grid.push([Math.round(win.x + gx), Math.round(win.y + gy)]);
  }

  // Two marks of what the screen shows: the bot's head (high above the plant) and the box.
  const head = [Math.round(win.x + bot.rect.x + bot.rect.w / 2), Math.round(win.y + bot.rect.y + bot.rect.h * 0.2)];
  const b = await inPage(s, 'return ctx.room.box.boxRect();');
  const box = [Math.round(win.x + b.x + b.w / 2), Math.round(win.y + b.y + b.h / 2)];
  const bare = (shot, [a, c]) => apart(shot.at(a, c), DESK) <= 40;
  /** A picture once the screen has caught up with the page: `ok` holds for it. */
  const shotOnce = (name, ok) => until(() => { const shot = screenshot(name); return ok(shot) ? shot : null; },
    `the screen showing ${name}`, 60000);

  const desk = await backdrop(DESK);
  const comp = compositor();
  try {
    await painted(s);
    const both = await shotOnce('room-bot-over-plant', (shot) => !bare(shot, head) && !bare(shot, box));
    // The room hidden: the bot alone.
    await inPage(s, 'ctx.room.element.style.visibility = "hidden"; return true;');
    const roomless = await shotOnce('room-bot-alone', (shot) => !bare(shot, head) && bare(shot, box));
    // The bot hidden: the plant alone.
    await inPage(s, 'ctx.room.element.style.visibility = ""; ctx.canvas.style.visibility = "hidden"; return true;');
    const botless = await shotOnce('room-plant-alone', (shot) => bare(shot, head) && !bare(shot, box));
    await inPage(s, 'ctx.canvas.style.visibility = ""; return true;');
    // Where the bot and the plant are both drawn (neither shows the desk alone there), the two
    // together never look as the plant alone: the bot stands in front (it breathes between the
    // pictures, so its own colours there may shift). Between its legs the plant shows.
    // (Inside each drawing, 2 px from its outline: the outline's pixels are part see-through.)
    const near = [-2, 0, 2].flatMap((dx) => [-2, 0, 2].map((dy) => [dx, dy]));
    const shown = (shot, [a, b]) => near.every(([dx, dy]) => apart(shot.at(a + dx, b + dy), DESK) > 40);
    const points = grid.filter((p) => shown(roomless, p) && shown(botless, p));
    assert.ok(points.length > 0, `no point where both are drawn: ${JSON.stringify({ bot: bot.rect, plant })}`);
    const over = points.filter(([a, b]) => apart(both.at(a, b), botless.at(a, b)) <= 40);
    assert.deepEqual(over.map(([a, b]) => [a, b, both.at(a, b), roomless.at(a, b), botless.at(a, b)]), [], 'the plant over the bot');
  } finally {
    comp.stop();
    desk.stop();
  }
});

test('"bring out the desk lamp": brought; held, it shows its actions; dragged, it stays; the plant tapped twice opens its card; clicks through another program pass', { skip }, async () => {
  const before = (await botLines(s)).length;
  await tell(s, 'bring out the desk lamp');
  // Taken out of the box at once; the open chat would keep the bot from carrying it.
  await until(async () => (await stored())?.it?.[LAMP]?.bx?.in === 0, 'the lamp out of the box', 60000);
  await inPage(s, 'ctx.chat.close(true); return true;');
  await until(async () => (await botLines(s)).slice(before).includes('Desk lamp. Tap it twice when you want it.'),
    'the lamp\'s arrival line', 180000);
  const lamp = await until(() => placed(LAMP), 'the lamp set down', 60000);

  // The bot well away from it, so the lamp is what the pointer meets.
  await holdStill(s);
  const far = lamp.x > 900 ? lamp.x - 600 : lamp.x + 600;
  await standing(s, { at: { x: far, y: 0 } });
  const win = mainXWindow();
  const lx = Math.round(win.x + lamp.x), ly = Math.round(win.y + lamp.y);

  // Held: selected once the press has lasted, then the actions show.
  await pointOver(win, lx, ly);
  x('xdotool', 'mousedown', '1');
  await until(() => inPage(s, 'return ctx.room.selected() === args[0];', LAMP), 'the lamp selected', 60000);
  x('xdotool', 'mouseup', '1');
  const acts = await until(() => inPage(s, `const bar = document.querySelector('.room-acts');
    if (!bar || bar.hidden) return null;
    return [...bar.querySelectorAll('.act')].map((b) => ({ key: b.dataset.key, caption: b.title, dim: b.classList.contains('dim') }));`),
  'the lamp\'s actions', 60000);
  assert.deepEqual(acts.map((a) => a.key), ['own', 'pin', 'eye', 'box', 'front', 'info']);
  assert.deepEqual(acts[0], { key: 'own', caption: 'Lock in together', dim: false });
  assert.deepEqual(acts[2], { key: 'eye', caption: 'Friends never see this', dim: true });
  await painted(s);
  screenshot('room-lamp-actions');

  // Dragged 200 px to the right while selected: stored as placed by the person.
  const spotBefore = (await stored()).lay.desk[LAMP];
  x('xdotool', 'mousedown', '1');
  for (let d = 20; d <= 200; d += 20) await pointTo(s, win, lx + d, ly);
  x('xdotool', 'mouseup', '1');
  const moved = await until(async () => {
    const spot = (await stored()).lay.desk[LAMP];
    return spot.m !== spotBefore.m ? spot : null;
  }, 'the dragged lamp stored', 60000);
  assert.equal(moved.b, 'y');
  const after = await placed(LAMP);
  assert.ok(Math.abs(after.x - lamp.x - 200) <= 12, JSON.stringify({ lamp, after }));

  // Tapped twice: the plant's card, with the bot away from the plant and the lamp.
  await inPage(s, 'ctx.room.select(null); return true;');
  const plant = await placed('o:plant');
  const free = await inPage(s, `const [a, b] = args;
    for (let x = 120; x < innerWidth - 120; x += 40) if (Math.abs(x - a) > 320 && Math.abs(x - b) > 320) return x;
    return null;`, plant.x, after.x);
  assert.ok(free, JSON.stringify({ plant, after }));
  await standing(s, { at: { x: free, y: 0 } });
  await pointOver(win, Math.round(win.x + plant.x), Math.round(win.y + plant.y));
  x('xdotool', 'click', '--repeat', '2', '--delay', '120', '1');
  const title = await until(() => inPage(s, `return ctx.cards.isOpen() && ctx.cards.kind() === 'room-item'
    ? ctx.cards.node.querySelector('h3')?.textContent : null;`), 'the plant\'s card', 60000);
  assert.equal(title, 'Plant');
  await inPage(s, 'ctx.cards.closeCard(); ctx.room.select(null); return true;');

  // Beside the things: a point of the room no rectangle of the page takes.
  const beside = await inPage(s, `const rects = [...ctx.room.frontRects(), ...ctx.room.backRects(), ctx.botRect];
    const inside = (x, y) => rects.some((r) => x > r.x - 60 && x < r.x + r.w + 60 && y > r.y - 60 && y < r.y + r.h + 60);
    for (let y = 150; y < innerHeight - 150; y += 40) {
      for (let x = 150; x < innerWidth - 150; x += 40) if (!inside(x, y)) return { x, y };
    }
    return null;`);
  assert.ok(beside, 'a free point in the room');
  const other = await otherProgram(`200x150+${Math.round(win.x + beside.x - 100)}+${Math.round(win.y + beside.y - 75)}`);
  try {
    await pointTo(s, win, Math.round(win.x + beside.x), Math.round(win.y + beside.y), { through: true });
    x('xdotool', 'click', '1');
    await until(() => other.presses() === 1, 'the click beside the things reaching the other program', 60000);

    // The other program's window under the lamp: the lamp lets that click through too.
    const now = await placed(LAMP);
    x('xdotool', 'windowmove', '--sync', other.id, String(Math.round(win.x + now.x - 100)), String(Math.round(win.y + now.y - 75)));
    // The page hears of the other window there (the window watch sees the move a moment later).
    await until(() => inPage(s, `const [x, y] = args;
      return ctx.room.covers().some(([l, t, r, b]) => l <= x && x < r && t <= y && y < b);`, now.x, now.y),
    'the other program\'s window known under the lamp', 60000);
    await pointTo(s, win, Math.round(win.x + now.x), Math.round(win.y + now.y), { through: true });
    x('xdotool', 'click', '1');
    await until(() => other.presses() === 2, 'the click on the lamp reaching the other program', 60000);
    assert.equal(await inPage(s, 'return ctx.room.selected();'), null);
  } finally {
    other.stop();
  }
});

test('a program full screen in front sends the room away, and it comes back after', { skip }, async () => {
  const full = await backdrop('#203040', { full: true });
  try {
    const away = await until(() => inPage(s, `const r = ctx.room;
      return r.element.classList.contains('away') && ctx.pet.screenBusy
        ? { front: r.frontRects(), back: r.backRects() } : null;`), 'the room away', 60000);
    assert.deepEqual(away, { front: [], back: [] });
  } finally {
    full.stop();
  }
  await until(() => inPage(s, 'return !ctx.room.element.classList.contains("away") && ctx.room.backRects().length > 0;'),
    'the room back', 60000);
});
