// Where the bubble stands in the real app, measured from the page in every drawn frame: never under
// the chat panel as it grows with an answer (at the right edge of the screen and in the middle),
// its tail on the bot, never over an open card and never scrolling, on a small screen and at
// scale 2; and a pop-out chat that opens at its newest line and keeps to it as lines come.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startApp } from './webdriver.mjs';
import {
  backdrop, botLines, compositor, holdStill, inPage, mainXWindow, pageReady, painted, pointTo, readyApp, screenshot,
  standing, tell, until, x,
} from './helpers.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';
const LONG = 60000;
const BACK = '#2050A0';

// Lines the Basic brain answers without a network: long and short answers, and lines it does not
// know, which open the ideas under the box and so grow the panel.
const LINES = [
  'what can you do', 'tell me a joke', 'what is the meaning of life', 'how far is the moon', 'what can you do',
  'can you write a poem about rivers', 'tell me a joke', 'what is your favourite colour', 'what can you do', 'who made you',
];

/**
 * Watches every drawn frame from now on, after the frame loop has placed things: while the bubble
 * shows, the rectangles of the bubble and of `other` ("chat": the open chat panel, "card": the open
 * card) must not share area, the bubble's text must not scroll, and with `tail` its tail must
 * point into the bot's rectangle. What goes wrong is kept, with the frames looked at per text.
 */
function watch(s, other, { tail = false } = {}) {
  return inPage(s, (page, other, tail) => {
    const ctx = page.ctx;
    const box = (r) => ({ x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) });
    const w = { frames: 0, seen: {}, bad: [], tails: [] };
    window.__watch = w;
    const look = () => {
      if (window.__watch !== w) return;
      ctx.timers.raf(look);
      const b = ctx.bubble.node;
      const o = other === 'chat' ? (ctx.chat.isOpen() ? ctx.chat.node : null) : ctx.cards.node;
      if (!(ctx.bubble.t > 0) || b.classList.contains('hide') || !o) return;
      const text = b.firstChild.textContent;
      w.frames += 1;
      w.seen[text] = (w.seen[text] ?? 0) + 1;
      const r = b.getBoundingClientRect();
      const q = o.getBoundingClientRect();
      const apart = r.right <= q.left || q.right <= r.left || r.bottom <= q.top || q.bottom <= r.top;
      const t = b.firstChild;
      const inView = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
      if (!apart || t.scrollHeight > t.clientHeight || !inView) {
        if (w.bad.length < 20) w.bad.push({ text, bubble: box(r), [other]: box(q), scroll: [t.scrollHeight, t.clientHeight] });
      }
      if (tail) {
        const at = r.left + parseFloat(getComputedStyle(b, '::after').left);
        const bot = ctx.botRect;
        if (!(at >= bot.x && at <= bot.x + bot.w) && w.tails.length < 20) w.tails.push({ text, at, bot });
      }
    };
    // The frame loop asked for its next frame before this: this look comes after it in each frame.
    ctx.timers.raf(look);
    return true;
  }, other, tail);
}

const watched = (s) => inPage(s, 'return window.__watch;');
const stopWatching = (s) => inPage(s, 'window.__watch = null; return true;');

/** Waits until the frames watched have shown `text` in the bubble at least `n` times. */
async function framesWith(s, text, n = 8) {
  await until(async () => ((await watched(s)).seen[text] ?? 0) >= n, `the bubble showing "${text}" beside the panel`, LONG);
}

/** Puts the bot at x on the floor and waits until it stands there. */
async function standAt(s, at) {
  // The bot's reactions to the lines told before are stopped, as "stop" does: a queue of confused
  // looks, each timed in frames, lasts minutes where a loaded machine draws a few frames a second.
  await inPage(s, 'const p = ctx.pet; p.queue = []; p.endAct(false); p.target = null; p.x = args[0]; return true;', at);
  return standing(s, { at: { x: at, y: 0 } });
}

/** Tells the bot each line and waits for its answer to show in the bubble for a few frames. */
async function talk(s, lines, win) {
  for (const line of lines) {
    const before = (await botLines(s)).length;
    await tell(s, line);
    const answer = await until(async () => {
      const all = await botLines(s);
      return all.length > before ? all.at(-1) : null;
    }, `an answer to "${line}"`, LONG);
    // Held up, so that a slow machine draws it beside the panel a few times before it goes.
    await inPage(s, 'if (ctx.bubble.node.firstChild.textContent === args[0]) ctx.bubble.t = Math.max(ctx.bubble.t, 60); return true;', answer);
    await framesWith(s, answer, 3);
    if (win) {
      // The pointer over the panel opens it up (header and all): it grows upwards.
      const r = await inPage(s, 'const b = ctx.chat.node.getBoundingClientRect(); return [b.left + b.width / 2, b.bottom - 20];');
      await pointTo(s, win, Math.round(win.x + r[0]), Math.round(win.y + r[1]));
    }
  }
}

/** The app at another screen: `size` [w, h] of its view, once its page is ready and the view that big. */
async function readyAt(size, opts) {
  const s = await startApp(opts);
  await pageReady(s, LONG);
  await s.until('return innerWidth === arguments[0] && innerHeight === arguments[1]', LONG, ...size);
  await holdStill(s);
  return s;
}

/**
 * The cloud brain's offer (a long question with two buttons) asked with the bot in the middle of
 * the screen, then the settings card opened over it: the bubble keeps clear of the card and shows
 * its whole text. Answers the frames looked at.
 */
async function offerOverCard(s, shot) {
  const { vw } = await standing(s);
  await standAt(s, Math.round(vw / 2));
  await inPage(s, 'ctx.offerCloudBrain(); return true;');
  await until(() => inPage(s, 'return ctx.bubble.node.classList.contains("asking");'), 'the offer in the bubble', LONG);
  await inPage(s, 'ctx.openSettings(); return true;');
  await until(() => inPage(s, 'return !!ctx.cards.node?.style.left;'), 'the settings card placed', LONG);
  await watch(s, 'card');
  const text = await inPage(s, 'return ctx.bubble.node.firstChild.textContent;');
  await framesWith(s, text, 20);
  const w = await watched(s);
  await stopWatching(s);
  assert.deepEqual(w.bad, [], 'the bubble clear of the card, its text whole');
  const sizes = await inPage(s, `const b = ctx.bubble.node.getBoundingClientRect(), c = ctx.cards.node.getBoundingClientRect();
    return { bubble: [b.width, b.height], card: [c.width, c.height], asking: ctx.bubble.node.classList.contains('asking') };`);
  assert.ok(sizes.asking, 'the question still stands');
  if (shot) {
    await painted(s);
    screenshot(shot);
  }
  return w.frames;
}

describe('on a 1920 x 1080 screen', { skip }, () => {
  let s, back, comp;
  before(async () => {
    back = await backdrop(BACK);
    comp = compositor();
    s = await readyApp({ still: true });
  });
  after(async () => {
    await s?.close();
    comp?.stop();
    back?.stop();
  });

  test('the bubble stays clear of the growing chat panel, at the right edge and in the middle; its tail points at the bot', async () => {
    const win = mainXWindow();
    const { vw } = await standing(s);
    // The right edge: where "go right" takes the bot; the panel opens on the bot's left.
    await standAt(s, vw - 70);
    await inPage(s, 'ctx.chat.open(); return true;');
    await watch(s, 'chat', { tail: true });
    await talk(s, LINES, win);
    let w = await watched(s);
    const side = await inPage(s, 'const c = ctx.chat.node.getBoundingClientRect(); return [c.right, ctx.botRect.x];');
    assert.ok(side[0] <= side[1], `the panel on the bot's left: ${side}`);
    assert.deepEqual(w.bad, [], 'at the right edge: bubble and panel apart');
    assert.deepEqual(w.tails, [], 'at the right edge: the tail on the bot');
    await painted(s);
    screenshot('placement-chat-right-edge');

    // The middle of the screen: the panel opens on the bot's right.
    await inPage(s, 'ctx.chat.close(true); return true;');
    await standAt(s, Math.round(vw / 2));
    await inPage(s, 'ctx.chat.open(); return true;');
    await watch(s, 'chat', { tail: true });
    await talk(s, LINES, win);
    w = await watched(s);
    await stopWatching(s);
    assert.deepEqual(w.bad, [], 'in the middle: bubble and panel apart');
    assert.deepEqual(w.tails, [], 'in the middle: the tail on the bot');
    await painted(s);
    screenshot('placement-chat-middle');
    x('xdotool', 'mousemove', '5', '5');
    await inPage(s, 'ctx.chat.close(true); ctx.bubble.t = 0; return true;');
  });

  test('a pop-out chat opens at its newest line and keeps to it as lines come', async () => {
    const lines = (n, from = 0) => Array.from({ length: n }, (_, i) => `Line ${from + i + 1} of the talk`);
    await inPage(s, 'for (const [i, t] of args[0].entries()) ctx.noteTalk(i % 2 ? "bot" : "me", t); return true;', lines(30));
    await inPage(s, 'await ctx.popOutChat("bot"); return true;');
    await s.switchToLabel('chat-main-1', LONG);
    // The newest line inside the log's visible box, and the log at its end.
    let seen = null;
    const atEnd = async (want) => {
      seen = await s.execute(`const log = document.querySelector('.pop-cols .log');
        const msgs = log ? [...log.querySelectorAll('.msg')] : [];
        const last = msgs.at(-1);
        const l = log?.getBoundingClientRect(), m = last?.getBoundingClientRect();
        return { msgs: msgs.length, last: last?.textContent.trim(), view: [innerWidth, innerHeight],
          log: log && [log.scrollTop, log.scrollHeight, log.clientHeight, l.top, l.bottom], line: m && [m.top, m.bottom] };`);
      const { msgs, last, log, line } = seen;
      return msgs >= want && last === lines(want).at(-1) && log[2] >= 100 && line[1] <= log[4] + 1 && line[0] >= log[3]
        && log[1] - log[0] - log[2] <= 1 ? seen : null;
    };
    const shown = (want, what) => until(() => atEnd(want), what, LONG).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
    const first = await shown(30, 'the 30th line showing in the opened pop-out');
    assert.ok(first.log[0] > 0, JSON.stringify(first));
    await painted(s);
    screenshot('placement-popout-30');
    await s.switchToLabel('main', LONG);
    for (const [i, t] of lines(3, 30).entries()) {
      await inPage(s, 'ctx.noteTalk(args[1], args[0]); return true;', t, i % 2 ? 'me' : 'bot');
      await s.switchToLabel('chat-main-1', LONG);
      await shown(31 + i, `line ${31 + i} showing`);
      await s.switchToLabel('main', LONG);
    }
    await inPage(s, 'ctx.dropPopOut("chat-main-1"); return true;');
  });
});

describe('on a 1366 x 768 screen', { skip }, () => {
  let s, back, comp;
  before(async () => {
    x('xrandr', '--setmonitor', '*small', '1366/361x768/203+0+0', 'screen');
    back = await backdrop(BACK);
    comp = compositor();
    s = await readyAt([1366, 768]);
  });
  after(async () => {
    await s?.close();
    comp?.stop();
    back?.stop();
    try { x('xrandr', '--delmonitor', 'small'); } catch { /* not there */ }
  });

  test('a long offer stays clear of the open settings card and shows all of its text', async () => {
    assert.ok(await offerOverCard(s, 'placement-offer-card-1366') >= 20);
  });
});

describe('at scale 2', { skip }, () => {
  let s, back, comp;
  before(async () => {
    back = await backdrop(BACK);
    comp = compositor();
    s = await readyAt([960, 540], { env: { GDK_SCALE: '2' } });
  });
  after(async () => {
    await s?.close();
    comp?.stop();
    back?.stop();
  });

  test('a long offer stays clear of the open settings card and shows all of its text', async () => {
    assert.ok(await offerOverCard(s, 'placement-offer-card-scale2') >= 20);
  });
});
