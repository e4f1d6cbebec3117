// Shared pieces of the real-app tests: calls from inside the app's pages, as the pages make them
// (through the shell's modules), the X session's tools, the app started and its bot standing,
// pointed at and talked to, its elements clicked, its files read back, and AI apps connected to it.
import { execFile, execFileSync, spawn, spawnSync } from 'node:child_process';
import { accessSync, constants as fsConstants, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { APP_BIN, appHome, descendants, shellModule, startApp } from './webdriver.mjs';

/** invoke(cmd, args) in the current window: {ok: value} or {err: text}. */
export async function call(s, cmd, args = {}) {
  return s.execute(
    `const m = await import(arguments[0]);
     try { return { ok: await m.invoke(arguments[1], arguments[2]) }; } catch (e) { return { err: String(e) }; }`,
    shellModule('core'), cmd, args);
}

/**
 * call() for a command that may wait on the person (the password dialog): the page's job is
 * asked after rather than held in one WebDriver script, which may last 30 s at most.
 */
export function callAsking(s, cmd, args = {}) {
  return inPageJob(s, 'try { return { ok: await ctx.invoke(args[0], args[1]) }; } catch (e) { return { err: String(e?.message ?? e) }; }',
    { what: `the answer to ${cmd}`, ms: 120000 }, cmd, args);
}

/** invoke(cmd, bytes, {headers}) with the given bytes (a list of numbers). */
export async function callBytes(s, cmd, bytes, headers = {}) {
  return s.execute(
    `const m = await import(arguments[0]);
     try {
       const r = await m.invoke(arguments[1], new Uint8Array(arguments[2]), { headers: arguments[3] });
       return { ok: r instanceof ArrayBuffer ? Array.from(new Uint8Array(r)) : r };
     } catch (e) { return { err: String(e) }; }`,
    shellModule('core'), cmd, bytes, headers);
}

/** Waits until the current window's page has booted and reached the native side. */
export function booted(s) {
  return s.until(`return document.readyState === 'complete' && !!window.__quorins`, 60000);
}

/** Waits until the bot window's page has run its whole start and shows its test hook. */
export async function pageReady(s, ms = 60000, { askAge = false, room = false } = {}) {
  await s.until(`return document.readyState === 'complete' && !!window.__quorinsPage
    && !!document.documentElement.dataset.bridge`, ms);
  // The age question comes at every start until answered; tests about anything else start as
  // if it had been answered yes at an earlier start.
  if (!askAge) await answerAge(s, { earlier: true, room });
}

/**
 * Runs `body` in the current window's page with (page, ...args), page being its test hook
 * ({ctx, make}); a returned promise is awaited. `body` is a function (its source is sent) or a
 * function body text that sees `page`, `ctx` and `args`.
 */
export function inPage(s, body, ...args) {
  const fn = typeof body === 'function' ? `(${body})` : `(async (page, ...args) => { const ctx = page.ctx; ${body} })`;
  return s.execute(`const page = window.__quorinsPage;
    if (!page) throw new Error('the page shows no test hook');
    return await ${fn}(page, ...arguments);`, ...args);
}

/**
 * Like inPage for a step that may outlast one WebDriver script (30 s at most), such as opening the
 * safe through the password dialog on a busy machine: the page runs it as a job of its own and is
 * asked for the outcome until it ends (`ms` at most). The body must be text.
 */
export async function inPageJob(s, body, { what = 'the step in the page', ms = 600000 } = {}, ...args) {
  const key = `__quorinsJob${Math.random().toString(36).slice(2)}`;
  await inPage(s, `const key = args.shift();
    window[key] = { done: false };
    (async () => { ${body} })().then((v) => { window[key] = { done: true, v }; },
      (e) => { window[key] = { done: true, err: String(e?.message ?? e) }; });
    return true;`, key, ...args);
  const r = await until(() => inPage(s, 'const j = window[args[0]]; if (!j?.done) return null; delete window[args[0]]; return j;', key), what, ms);
  if (r.err) throw new Error(r.err);
  return r.v;
}

export function x(cmd, ...args) {
  return execFileSync(cmd, args, { encoding: 'utf8' });
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

/** Polls `fn` until it returns something truthy (a safety net, not a check of time). */
export async function until(fn, what, ms = 15000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

/**
 * Presses `key` on the X window `id` as a person would: activates it and waits until the window
 * manager reports it active (on a loaded machine activation can lag or fail, and the key would go
 * to whichever window had focus), then presses.
 */
export async function pressOn(id, key, ms = 60000) {
  const active = () => { try { return x('xdotool', 'getactivewindow').trim(); } catch { return ''; } };
  await until(() => {
    if (active() === String(id)) return true;
    try { x('xdotool', 'windowactivate', '--sync', String(id)); } catch { /* looked at again next round */ }
    return active() === String(id);
  }, `window ${id} active to press ${key}`, ms);
  x('xdotool', 'key', '--clearmodifiers', key);
}

export function geometry(id) {
  const g = x('xdotool', 'getwindowgeometry', '--shell', id);
  return {
    x: Number(/X=(-?\d+)/.exec(g)[1]), y: Number(/Y=(-?\d+)/.exec(g)[1]),
    w: Number(/WIDTH=(\d+)/.exec(g)[1]), h: Number(/HEIGHT=(\d+)/.exec(g)[1]),
  };
}

/**
 * The X windows `xdotool search` finds with these arguments. A window that goes away while
 * xdotool looks at it (a closing menu, tooltip) fails the whole search with BadWindow: look again.
 */
export function searchWindows(...args) {
  for (let tries = 1; ; tries++) {
    try {
      return x('xdotool', 'search', ...args).trim().split('\n').filter(Boolean);
    } catch (e) {
      if (tries >= 10 || !/BadWindow/.test(String(e.stderr ?? e.message))) throw e;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
    }
  }
}

/** The visible X windows titled "Quorins" (none when nothing matches). */
export function quorinsWindows() {
  try {
    return searchWindows('--onlyvisible', '--name', '^Quorins$');
  } catch {
    return []; // xdotool fails when nothing matches
  }
}

/** The window manager's state atoms of an X window, as xprop prints them. */
export const wmState = (id) => x('xprop', '-id', String(id), '_NET_WM_STATE');

/**
 * The visible top-level window titled "Quorins" with the largest area ({id, x, y, w, h}), of the
 * process `pid` when given (several apps may share a screen); null when there is none.
 */
export function largestWindow(pid = null) {
  const byPid = pid == null ? [] : ['--pid', String(pid)];
  let best = null;
  for (const id of searchWindows('--onlyvisible', ...byPid, '--name', '^Quorins$')) {
    let g;
    try { g = geometry(id); } catch { continue; } // gone since the search
    if (!best || g.w * g.h > best.w * best.h) best = { id, ...g };
  }
  return best;
}

/** The X window of "main": the app's largest window. */
export const mainXWindow = () => largestWindow();

/** The work area of the screen: [x, y, w, h]. */
export function workArea() {
  // The window manager sets it shortly after it starts; a busy machine may need a while.
  const end = Date.now() + 90000;
  for (;;) {
    let text = '';
    try { text = x('xprop', '-root', '_NET_WORKAREA'); } catch { /* not there yet */ }
    const m = /= (\d+), (\d+), (\d+), (\d+)/.exec(text);
    if (m) return m.slice(1, 5).map(Number);
    if (Date.now() > end) {
      // What the screen says of its window manager, to tell one that never came from one that died;
      // the openbox processes are the whole machine's (every session runs one).
      let wm = '';
      try { wm = x('xprop', '-root', '_NET_SUPPORTING_WM_CHECK', '_NET_ACTIVE_WINDOW').trim(); } catch (e) { wm = String(e.message ?? e); }
      let procs = '';
      try { procs = `openbox on this machine: ${execFileSync('pgrep', ['-c', 'openbox'], { encoding: 'utf8' }).trim()}`; } catch { procs = 'no openbox on this machine'; }
      let log = '';
      try { log = readFileSync(process.env.QUORINS_WM_LOG, 'utf8').trim().split('\n').slice(-15).join('\n'); } catch { log = 'no window-manager log'; }
      throw new Error(`the window manager set no work area (${text.trim() || 'no _NET_WORKAREA'}; ${wm}; ${procs}); its log:\n${log}`);
    }
    execFileSync('sleep', ['0.2']);
  }
}

/** The colour of one pixel of the screen, as "#RRGGBB". */
export function pixel(px, py) {
  const out = x('import', '-window', 'root', '-crop', `1x1+${px}+${py}`, '+repage', '-depth', '8', 'txt:-');
  return /#([0-9A-F]{6})/i.exec(out)[0].toUpperCase();
}

export const SCREENS = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'test-results', 'screens');

/**
 * Takes a screenshot of the whole screen into build/test-results/screens/NAME.png (kept for a
 * person to look at) and returns it as {file, w, h, at(x, y) -> "#RRGGBB"}.
 */
export function screenshot(name) {
  mkdirSync(SCREENS, { recursive: true });
  const file = join(SCREENS, `${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
  const rgb = execFileSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 });
  const [w, h] = x('identify', '-format', '%w %h', file).split(' ').map(Number);
  const hex = (v) => v.toString(16).padStart(2, '0');
  return {
    file, w, h,
    at(px, py) {
      const i = (py * w + px) * 3;
      return `#${hex(rgb[i])}${hex(rgb[i + 1])}${hex(rgb[i + 2])}`.toUpperCase();
    },
  };
}

/**
 * A plain window of one colour (tests/e2e/backdrop.py) at x, y with size w x h, to look through
 * the bot's window at; with `full`, a full-screen window in front that has the focus instead.
 * Resolves when it shows; stop() closes it.
 */
export async function backdrop(colour, { x: bx = 0, y: by = 0, w = 1920, h = 1080, full = false } = {}) {
  const name = `quorins-backdrop-${process.pid}-${Date.now()}`;
  const child = spawn('/usr/bin/python3', [join(dirname(fileURLToPath(import.meta.url)), 'backdrop.py'),
    name, colour, String(bx), String(by), String(w), String(h), ...(full ? ['full'] : [])], { stdio: 'ignore' });
  const id = await shown(child, name, 'the backdrop window');
  return { id, stop: () => child.kill() };
}

/**
 * Answers the age question a bot window asks at start until it is answered yes: waits for the
 * card and presses "Yes, I'm 18 or older" (or "No"); then hides the bubble's intro line unless
 * `keepLine`. Answers the bubble's text right after the press. With `earlier`, the card is put
 * away as for a person who said yes at an earlier start (stored "yes", no intro, no click hint,
 * the brain offers answered), for tests that want the bot alone on the screen.
 */
export async function answerAge(s, { yes = true, keepLine = false, earlier = false, room = false } = {}) {
  if (earlier) {
    // The brain offers were answered then too ("Not now"), so no question of them covers the
    // screen in a test about something else, and the bot showed off its best move then (else it
    // does so a minute in, wherever the test has put it). The room is hidden unless the test is
    // about it: once the answer is yes the bot would walk off for its box in the middle of the test.
    const asked = await inPage(s, `ctx.store.set("adult", "yes");
      if (!args[0] && ctx.store.get("roomOff") === null) ctx.store.set("roomOff", "yes");
      if (ctx.store.get("ai:cloud") === null) ctx.store.set("ai:cloud", "no");
      if (ctx.store.get("giveBrain") === null) ctx.store.set("giveBrain", "asked");
      ctx.cond?.firstShow?.();
      const open = !!document.querySelector('.card.age');
      if (open) ctx.cards.closeCard();
      return open;`, room);
    // Not asked yet: the greeting comes instead; let it be said and put away, so the test's own
    // lines and questions are not replaced by it.
    if (!asked) {
      await s.until(`return (window.__quorinsPage.ctx.talkLog || []).some((l) => l.who === 'bot')`, 20000)
        .catch(() => {});
    }
    await inPage(s, 'if (ctx.bubble) ctx.bubble.t = 0; return true;');
    return null;
  }
  await s.until(`return !!document.querySelector('.card.age button.yes')`, 20000);
  const line = await inPage(s, (page, y, room) => {
    document.querySelector(`.card.age button.${y ? 'yes' : 'no'}`).click();
    // As above: no walk for the box in a test about something else.
    if (y && !room && page.ctx.store.get('roomOff') === null) page.ctx.store.set('roomOff', 'yes');
    return page.ctx.bubble?.node?.firstChild?.textContent ?? null;
  }, yes, room);
  if (yes && !keepLine) await inPage(s, 'if (ctx.bubble) ctx.bubble.t = 0; return true;');
  return line;
}

/** Waits until main lies over the work area (the window manager places it a moment after start). */
export async function overWorkArea(s) {
  const area = workArea();
  await s.until('return innerWidth === arguments[0] && innerHeight === arguments[1]', 30000, area[2], area[3]);
}

/**
 * Holds the bot's idle life (no walks, acts, naps or games with a passing pointer of its own), so
 * it stays where it stands: a check's pointer moving onto the bot can start a game that runs
 * the bot after it.
 */
export function holdStill(s) {
  // A climb the idle life began before goes on for minutes at a few frames a second (each frame
  // moves the bot at most a twentieth of a second's walk): it ends here, and the bot drops home.
  return inPage(s, `const p = ctx.pet; p.timer = 1e9; p.sleepAfter = 1e9; p.playIn = 1e9;
    if (ctx.climbState && !ctx.climbState.fetch) { ctx.climbState = null; p.target = null; }
    return true;`);
}

/**
 * Writes the room `fixture(now)` (now on the room's clock) with the box in the room, and the
 * store's `keys`, then waits until the room is on disk: the next start reads it as any stored room.
 */
export async function storeRoom(s, home, fixture, keys = {}) {
  const value = JSON.stringify(fixture(await inPage(s, 'return ctx.room.now();')));
  await inPage(s, `ctx.store.set('room', args[0]); ctx.store.set('roomBoxIn', 'yes'); ctx.store.set('roomOff', '');
    for (const [k, v] of Object.entries(args[1])) ctx.store.set(k, v);
    return true;`, value, keys);
  await until(() => onDisk(home, 'quorins.room') === value, 'the room on disk', 60000);
  return value;
}

/**
 * Starts the app (startApp's options) and waits until its page is ready and main lies over the
 * work area; with `still`, the idle life is held (holdStill); with `room`, the room shows (tests
 * about anything else hide it, see answerAge).
 */
export async function readyApp({ still = false, room = false, ...opts } = {}) {
  const s = await startApp(opts);
  try {
    await pageReady(s, 60000, { room });
    await overWorkArea(s);
    if (still) await holdStill(s);
  } catch (e) {
    // Nobody else holds the app yet: left running, it would keep the check's process alive.
    await s.close().catch(() => {});
    throw e;
  }
  return s;
}

/**
 * Waits until the bot stands still on its floor, idle and doing nothing, the same over several
 * looks (so not between two hops); answers {x, rect, vw, vh, key, body}: its place, rectangle,
 * the view's size, the bot and its body colour. Idle life waits while the bot is measured, as
 * it does while a panel is open. With `at` ({x, y}), a bot that walked or climbed off before
 * that (a greeting, idle life on a slow machine) is put there again, back on the bottom edge.
 */
export async function standing(s, { at = null } = {}) {
  let same = 0, last = null;
  return until(async () => {
    const now = await inPage(s, `const p = ctx.pet;
      p.idleFor = 0; p.timer = Math.max(p.timer, 5);
      const at = args[0];
      if (at && (ctx.climbState || ctx.edge !== 'bottom' || Math.abs(p.x - at.x) > 150)) {
        ctx.climbState = null; ctx.moveToEdge('bottom');
        p.target = null; p.x = at.x; p.y = at.y; return null;
      }
      if (!p.grounded || p.busy || p.mode !== 'idle' || p.y !== 0 || p.vy !== 0 || ctx.botRect.w <= 0) return null;
      return { x: p.x, rect: ctx.botRect, vh: ctx.viewHeight, vw: ctx.viewWidth, key: ctx.botKey(), body: ctx.bot.body };`, at);
    same = now && last && now.x === last.x && now.key === last.key ? same + 1 : 0;
    last = now;
    return same >= 6 ? now : null;
  }, 'the bot standing on its floor', 60000).catch(async (e) => {
    const state = await inPage(s, `const p = ctx.pet;
      return { x: p.x, y: p.y, vy: p.vy, grounded: p.grounded, busy: p.busy, mode: p.mode, act: p.act,
        rect: ctx.botRect, vw: ctx.viewWidth, vh: ctx.viewHeight, screens: ctx.screenList, edge: ctx.edge,
        lift: ctx.floorLift?.(p.x), size: [innerWidth, innerHeight] };`).catch((err) => String(err));
    throw new Error(`${e.message} ${JSON.stringify(state)}`);
  });
}

/** The screen point over the bot's middle (`share` of its height down), in main `win`. */
export function botPoint(win, rect, share = 0.6) {
  return [Math.round(win.x + rect.x + rect.w / 2), Math.round(win.y + rect.y + rect.h * share)];
}

/** The window manager's frame around an X window (its parent), or the window itself. */
function frameOf(id) {
  const m = /Parent window id: (0x[0-9a-f]+)/.exec(x('xwininfo', '-tree', '-id', String(id)));
  return m ? String(parseInt(m[1], 16)) : String(id);
}

/** Where the pointer is on the screen: [x, y]. */
export function pointerAt() {
  const m = /X=(-?\d+)\s+Y=(-?\d+)/.exec(x('xdotool', 'getmouselocation', '--shell'));
  return [Number(m[1]), Number(m[2])];
}

/**
 * Moves the pointer to a screen point as a mouse does: by a relative motion through the test
 * extension, which the app hears as motion at once. (`xdotool mousemove` warps the pointer,
 * which sends no motion: the app sees a warp only at its next idle look, up to a second later.)
 * A motion that lands elsewhere (a screen edge on the way) ends with a warp.
 */
export function movePointer(px, py) {
  const [cx, cy] = pointerAt();
  if (cx === px && cy === py) return;
  x('xdotool', 'mousemove_relative', '--', String(px - cx), String(py - cy));
  const [ax, ay] = pointerAt();
  if (ax !== px || ay !== py) x('xdotool', 'mousemove', String(px), String(py));
}

/** The X window a press at the pointer would go to (the input shapes on the way honoured). */
const pressTarget = () => /WINDOW=(\d+)/.exec(x('xdotool', 'getmouselocation', '--shell'))?.[1];

/**
 * Moves the pointer to a screen point and waits until the page has heard of it. With
 * `{ press: true }` also until the window takes a press there: the input region follows the
 * page's report a tick or more later, and a click sent before that goes to the desktop. With
 * `{ through: true }` until a press there goes past the window, to what lies beneath.
 */
export async function pointTo(s, win, px, py, { press = false, through = false } = {}) {
  movePointer(px, py);
  await until(() => inPage(s, 'return ctx.pointer.x === args[0] && ctx.pointer.y === args[1];', px - win.x, py - win.y),
    'the page hearing of the pointer');
  if (press || through) {
    // Without an id xwininfo would wait for a window to be clicked.
    if (!win.id) throw new Error('pointTo(..., { press | through }) needs the window with its X id');
    const ours = new Set([String(win.id), frameOf(win.id)]);
    await until(() => ours.has(pressTarget()) === press,
      press ? 'the window taking a press at the pointer' : 'a press at the pointer going past the window', 30000);
  }
}

/** Lets the page paint what it just changed (two frames), and the screen catch up, before a picture. */
export async function painted(s) {
  await s.execute('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  await sleep(600);
}

/**
 * Clicks the middle of the element `css` once it stands still: the same rectangle, within a
 * pixel, over three looks two frames apart (cards pop in, and a card asking something rides along
 * with the bot, so an early click lands where the element was). With `inCard` the element is
 * looked up in the open card, once the card is placed, and scrolled into view. With `x11` the
 * click goes through the X server as the person's would (the pointer moved there first: the hit
 * regions follow it), else through WebDriver.
 */
export async function clickStill(s, css, { inCard = false, x11 = false } = {}) {
  const rectOf = () => inPage(s, `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const [css, inCard] = args;
    const root = inCard ? ctx.cards.node : document;
    if (!root || (inCard && !root.style.left)) return null;
    const e = root.querySelector(css);
    if (!e) return null;
    if (inCard) e.scrollIntoView({ block: 'nearest' });
    const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];`, css, inCard);
  const near = (a, b) => a && b && a.every((v, i) => Math.abs(v - b[i]) <= 1);
  let last = null;
  let same = 0;
  let looks = 0;
  const r = await until(async () => {
    const now = await rectOf();
    looks += 1;
    same = near(now, last) ? same + 1 : 0;
    last = now;
    if (same < 3) await sleep(100);
    return same >= 3 ? now : null;
  }, `${css} standing still`, 30000).catch((e) => {
    // Missing, moving or a page too busy to answer: the last rectangle and the looks taken tell which.
    throw new Error(`${e.message}; ${looks} looks, the last at ${JSON.stringify(last)}`);
  });
  if (!x11) {
    // A card that redraws (the Account card on a device's news) replaces the button between the
    // look and the click: the new one is clicked, as a person would.
    for (let tries = 1; ; ++tries) {
      try {
        return await s.click(await s.find(inCard ? `.card ${css}` : css));
      } catch (e) {
        if (tries >= 3 || !/stale element/i.test(e.message)) throw e;
      }
    }
  }
  const win = mainXWindow();
  await pointTo(s, win, Math.round(win.x + r[0] + r[2] / 2), Math.round(win.y + r[1] + r[3] / 2), { press: true });
  x('xdotool', 'click', '1');
  return null;
}

const ENTER = '\uE007';

/** Types `line` into the chat box and presses Enter, through the page's own key path. */
export async function tell(s, line) {
  await inPage(s, 'ctx.chat.open(); ctx.chat.node.querySelector(".box").focus(); return true;');
  const keys = [...line].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]);
  await s.perform([{ type: 'key', id: 'keys', actions: [...keys, { type: 'keyDown', value: ENTER }, { type: 'keyUp', value: ENTER }] }]);
}

/** The bot's lines of the talk log, oldest first. */
export const botLines = (s) => inPage(s, 'return ctx.talkLog.filter((e) => e.who === "bot").map((e) => e.text);');

/** Waits for a bot line after the first `before` ones and answers the newest. */
export async function nextBotLine(s, before, what) {
  return until(async () => {
    const lines = await botLines(s);
    return lines.length > before ? lines.at(-1) : null;
  }, what, 40000);
}

/**
 * A value of the web view's local storage as written to its file under the data home `home`
 * (null before the file is there, or while it is being written).
 */
export function onDisk(home, key) {
  const file = execFileSync('find', [join(home, 'data'), '-name', '*.localstorage'], { encoding: 'utf8' }).trim().split('\n')[0];
  if (!file) return null;
  try {
    const hex = execFileSync('sqlite3', ['-readonly', file,
      `select hex(value) from ItemTable where key = '${key.replaceAll("'", "''")}'`], { encoding: 'utf8' }).trim();
    return Buffer.from(hex, 'hex').toString('utf16le');
  } catch {
    return null; // being written
  }
}

/** The rows `sql` answers from the SQLite file `db`, read with sqlite3 (waiting out the app's writes). */
export function dbRows(db, sql) {
  const r = spawnSync('sqlite3', ['-init', '/dev/null', '-cmd', '.timeout 3000', '-json', db, sql], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sqlite3 ${db}: ${r.stderr}`);
  return r.stdout.trim() ? JSON.parse(r.stdout) : [];
}

/**
 * The official MCP client connected to `quorins mcp`, started with the app's own HOME as an AI
 * app starts it, so every call goes through the agent channel into the page and back.
 */
export async function mcp(s, title, name = 'quorins-e2e') {
  const transport = new StdioClientTransport({
    command: APP_BIN, args: ['mcp'], env: { ...process.env, HOME: join(s.home, 'home') }, stderr: 'pipe',
  });
  const client = new Client({ name, title, version: '1.0.0' });
  await client.connect(transport);
  return client;
}

/** A tool call through an MCP client: {text, error}. A question may wait minutes for its answer. */
export async function tool(client, name, args = {}) {
  const r = await client.callTool({ name, arguments: args }, undefined, { timeout: 300000 });
  return { text: r.content?.map((c) => c.text).join('') ?? '', error: !!r.isError };
}

/** The value at share `p` (0..1) of `xs` in order; NaN for none. */
export function percentile(xs, p) {
  const v = [...xs].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor(p * v.length))] : NaN;
}

/** CPU seconds used so far by every process under this one (the driver, the app, its helpers). */
function cpuNow() {
  const TICK = 100; // clock ticks per second of /proc times on Linux
  let ticks = 0;
  for (const pid of descendants(process.pid)) {
    try {
      const st = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = st.slice(st.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
    } catch { /* ended */ }
  }
  return ticks / TICK;
}

/** The CPU used by every process under this one over `ms`, in cores (1 = one core busy). */
export async function cpuOver(ms) {
  const a = cpuNow(), t = Date.now();
  await sleep(ms);
  return (cpuNow() - a) / ((Date.now() - t) / 1000);
}

/** A compositor (xcompmgr) on the display until stop(). */
export function compositor() {
  const child = spawn('xcompmgr', [], { stdio: 'ignore' });
  return { stop: () => child.kill() };
}

/**
 * Another program at X geometry `geom`: xev, which prints every button press in its window.
 * Resolves when it shows: {id, presses() -> count, stop()}.
 */
export async function otherProgram(geom) {
  const name = `quorins-below-${process.pid}-${Date.now()}`;
  const child = spawn('xev', ['-geometry', geom, '-name', name, '-event', 'button'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const id = await shown(child, name, 'the other program\'s window');
  return {
    id,
    presses: () => (out.match(/ButtonPress event/g) ?? []).length,
    stop: () => child.kill(),
  };
}

/** The window of a helper program once it shows; a program whose window never shows is ended
 * (left running, it would keep the test file's process alive after its tests). */
async function shown(child, name, what) {
  try {
    return await windowNamed(name, what);
  } catch (e) {
    child.kill();
    throw e;
  }
}

/** Waits until a visible window of this exact name shows and answers its X id. */
function windowNamed(name, what) {
  return until(() => {
    try {
      return x('xdotool', 'search', '--onlyvisible', '--name', `^${name}$`).trim().split('\n')[0];
    } catch {
      return null;
    }
  }, what, 60000);
}

/**
 * The typeface the last shown element matching `css` is drawn in: the first family of its
 * computed stack, the face of that family the weight picks ({family, weight, status}, status
 * "loaded" once its file came) and the address the face is loaded from (src).
 */
export function usedFace(s, css) {
  return inPage(s, `await document.fonts.ready;
    const n = [...document.querySelectorAll(args[0])].filter((e) => e.getClientRects().length).pop();
    if (!n) return null;
    const cs = getComputedStyle(n);
    const family = cs.fontFamily.split(',')[0].trim().replace(/^["']|["']$/g, '');
    const want = Number(cs.fontWeight);
    const faces = [...document.fonts].filter((f) => f.family.replace(/["']/g, '') === family);
    const weights = faces.map((f) => Number(f.weight)).sort((a, b) => a - b);
    // The same weight, else the nearest lighter one, else the nearest heavier (enough for 400 to 800).
    const weight = weights.includes(want) ? want : weights.filter((w) => w < want).pop() ?? weights.find((w) => w > want);
    const face = faces.find((f) => Number(f.weight) === weight);
    const rules = (sheet) => { try { return [...sheet.cssRules]; } catch { return []; } };
    const all = (sheet) => rules(sheet).flatMap((r) => (r.styleSheet ? all(r.styleSheet) : [[r, sheet]]));
    const [rule, sheet] = [...document.styleSheets].flatMap(all).find(([r]) => r instanceof CSSFontFaceRule
      && r.style.getPropertyValue('font-family').replace(/["']/g, '') === family
      && Number(r.style.getPropertyValue('font-weight')) === weight) ?? [];
    const url = rule && /url\\(\\s*["']?([^"')]+)/.exec(rule.style.getPropertyValue('src'))?.[1];
    return { family, weight, status: face?.status ?? 'none', src: url ? String(new URL(url, sheet.href ?? location.href)) : '' };`, css);
}

/** The folder PAM reads its services from. */
export const PAM_DIR = '/etc/pam.d';

/**
 * A PAM service of the test's own that lets every password in (`permit`) or none, for the apps
 * started with its `env` (QUORINS_PAM_SERVICE): {name, env, remove()}. It is a file in
 * /etc/pam.d, so that folder must be writable (as root, or in a container where it is); when
 * it is not, this throws and says so: the app's password dialog cannot be got through without.
 */
export function testPamService({ permit = true } = {}) {
  const name = `quorins-e2e-${process.pid}-${permit ? 'permit' : 'deny'}`;
  const file = join(PAM_DIR, name);
  const text = permit ? 'auth required pam_permit.so\naccount required pam_permit.so\n'
    : 'auth required pam_deny.so\naccount required pam_deny.so\n';
  let remove;
  try {
    accessSync(PAM_DIR, fsConstants.W_OK);
    writeFileSync(file, text, { mode: 0o644 });
    remove = () => rmSync(file, { force: true });
  } catch (e) {
    // Not root: sudo without a password will do too (as tools/deps.sh installs with it).
    const put = spawnSync('sudo', ['-n', 'tee', file], { input: text, stdio: ['pipe', 'ignore', 'pipe'], encoding: 'utf8' });
    if (put.status !== 0) {
      throw new Error(`These tests need a PAM service of their own that lets the test's password in, and ${PAM_DIR} `
        + `is not writable here (${e.code ?? e.message}; sudo -n: ${put.error?.code ?? (put.stderr.trim() || `exit ${put.status}`)}). `
        + `Run them as root, with sudo that asks no password, or where ${PAM_DIR} is writable.`);
    }
    remove = () => spawnSync('sudo', ['-n', 'rm', '-f', file], { stdio: 'ignore' });
  }
  // A run that ends on an error leaves no service behind either.
  process.once('exit', remove);
  return { name, file, env: { QUORINS_PAM_SERVICE: name }, remove };
}

/** The app's own password dialog ("Making sure it's you"). */
export const PRESENCE_TITLE = "Making sure it's you";

const xdotool = (...args) => new Promise((resolve) => {
  execFile('xdotool', args, { encoding: 'utf8', timeout: 10000 }, (err, out) => resolve(err ? null : out));
});

/**
 * A person at the screen who answers the window titled exactly `title` whenever it shows: each
 * round activates it and runs `steps` (xdotool commands, each a list of arguments), then looks
 * again after a moment, until stop(). `rounds` counts the rounds; `seen` whether it ever showed.
 */
export function dialogDriver(title = PRESENCE_TITLE, steps = [['type', '--delay', '5', 'pw'], ['key', 'Return']]) {
  let stopped = false;
  const out = { rounds: 0, seen: false };
  const find = async () => {
    const ids = await xdotool('search', '--onlyvisible', '--name', `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
    return ids?.trim().split('\n').filter(Boolean)[0] ?? null;
  };
  const running = (async () => {
    while (!stopped) {
      const id = await find();
      if (!id) { await sleep(250); continue; }
      out.seen = true;
      await xdotool('windowactivate', '--sync', id);
      // Keys go only to the dialog: one closing meanwhile would hand them to the app's window.
      if ((await xdotool('getactivewindow'))?.trim() !== id) { await sleep(250); continue; }
      for (const step of steps) await xdotool(...step);
      out.rounds += 1;
      // A dialog that took the answer is still on screen while it closes: not answered twice.
      for (let i = 0; i < 12 && (await find()) === id; i++) await sleep(250);
    }
  })();
  out.stop = async () => { stopped = true; await running; };
  return out;
}

/** Runs `fn` while a dialogDriver answers the password dialog with any password. */
export async function confirmingPresence(fn, steps) {
  const person = dialogDriver(PRESENCE_TITLE, steps);
  try {
    return await fn(person);
  } finally {
    await person.stop();
  }
}

/**
 * One account on two apps: A signs in as `email` and makes an add code, B takes it as a second
 * start of the app would and approves, takes A's relay key, and A says yes to B as the person's
 * own computer, which gives B the device lock. `cardButton(s, css, label)` presses a card's button.
 */
export async function joinAccount(a, b, email, cardButton) {
  await inPage(a, `await ctx.cloud.sendCode(args[0], true);
    await ctx.cloud.verify(args[0], '123456', true); return true;`, email);
  const { code } = await inPage(a, 'return await ctx.cloud.addDevice();');
  const handed = spawnSync(APP_BIN, [`quorins://add/${code}`], { env: { ...process.env, ...appHome(b.home) }, timeout: 30000, encoding: 'utf8' });
  if (handed.status !== 0) throw new Error(`the second start did not hand the link over: ${handed.stderr}`);
  await cardButton(b, '.card.approve', 'Yes, sign in');
  await until(() => inPage(b, 'return ctx.cloud.signedIn;'), 'B signed in', 30000);
  await inPage(b, 'ctx.friends.useKey(args[0]); return true;', await inPage(a, 'return ctx.friends.key;'));
  await until(() => inPage(a, 'return document.querySelector(".card.knock")?.textContent ?? "";')
    .then((t) => t.includes('Your Linux computer just joined your account. Is this you?')), 'the question on A', 60000);
  await cardButton(a, '.card.knock', "Yes, it's me");
  await until(async () => {
    const [la, lb] = [await inPage(a, 'return ctx.lock.current?.id ?? null;'), await inPage(b, 'return ctx.lock.current?.id ?? null;')];
    return la && la === lb;
  }, 'one lock on A and B', 30000);
}

/**
 * A picture of the screen and, beside it ("-card.png"), of the open card alone with 20 px around
 * it, once the card stands placed and what the page animates has come to rest (the compositor's
 * copy lags the page a little). The card is found in the app's own window: several apps may share
 * the screen.
 */
export async function cardShot(s, name) {
  await until(() => inPage(s, 'return !!ctx.cards.node?.style.left;'), 'the card placed');
  await inPage(s, 'await Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))); return true;');
  await sleep(2500);
  const r = await inPage(s, 'const b = ctx.cards.node.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height };');
  const shot = screenshot(name);
  const win = largestWindow(s.appPid());
  x('convert', shot.file, '-crop', `${Math.round(r.w + 40)}x${Math.round(r.h + 40)}+${Math.round(win.x + r.x - 20)}+${Math.round(win.y + r.y - 20)}`,
    '+repage', shot.file.replace(/\.png$/, '-card.png'));
  return shot;
}
