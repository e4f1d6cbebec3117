// The bot on the desktop, in the real app: it stands on the bottom of the work area with the
// desktop showing around it (with and without a compositor, every bot of the roster), a person's
// window gets a free bot, the bubble pages back and copies, the talk log keeps its last 80 lines
// over a restart, and on two monitors the bot stands on the bottom of the shorter one.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { removeDir, tempDir } from './webdriver.mjs';
import {
  backdrop, call, compositor, holdStill, inPage, mainXWindow, onDisk, pageReady, painted, pixel, readyApp, screenshot,
  sleep, standing, until, workArea, x,
} from './helpers.mjs';

const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs the X session of tests/e2e/session.sh';
const BACK = '#2050A0';

/** Hides the bubble (a switch of bots says hello) so the screen shows the bot alone. */
async function quiet(s) {
  await inPage(s, 'ctx.bubble.t = 0; return true;');
  await s.until('return document.querySelector(".bubble").classList.contains("hide")');
}

/** Runs `look` (a picture and its checks) until it passes; past the safety net its last failure stands. */
async function lookedAt(look, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await look();
    } catch (e) {
      if (Date.now() > end) throw e;
      await sleep(500);
    }
  }
}

function hsl(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b), min = Math.min(r, g, b), l = (max + min) / 2, d = max - min;
  if (d === 0) return { h: 0, s: 0, l };
  const s = d / (1 - Math.abs(2 * l - 1));
  const h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return { h: (h * 60 + 360) % 360, s, l };
}

/** The backdrop, or within a step or two of it (the faint edge of a glow). */
function backdropLike(c) {
  return [1, 3, 5].every((i) => Math.abs(parseInt(c.slice(i, i + 2), 16) - parseInt(BACK.slice(i, i + 2), 16)) <= 6);
}

/** Whether a screen colour is the body colour as lit (same hue; for a pale body, pale). */
function shellHue(body, seen) {
  const a = hsl(body), b = hsl(seen);
  if (a.s < 0.35) return b.s < 0.35 && b.l > 0.55;
  const dh = Math.min(Math.abs(a.h - b.h), 360 - Math.abs(a.h - b.h));
  return dh < 20 && b.s > 0.3;
}

/**
 * Looks at a screenshot of the bot over the backdrop: the backdrop everywhere outside the rect
 * (grown by 3 px), the bot's own colour inside, its lowest pixels near the work area's bottom.
 */
function checkShot(shot, win, rect, body, floor, margin = 3) {
  const r = { l: Math.floor(win.x + rect.x) - margin, t: Math.floor(win.y + rect.y) - margin,
    r: Math.ceil(win.x + rect.x + rect.w) + margin, b: Math.ceil(win.y + rect.y + rect.h) + margin };
  const stray = [];
  for (let py = 0; py < shot.h; py += 2) {
    for (let px = 0; px < shot.w; px += 2) {
      if (px >= r.l && px < r.r && py >= r.t && py < r.b) continue;
      if (!backdropLike(shot.at(px, py)) && stray.length < 5) stray.push([px, py, shot.at(px, py)]);
    }
  }
  assert.deepEqual(stray, [], `${shot.file}: only the backdrop outside the bot`);
  let shell = 0, lowest = -1;
  for (let py = Math.max(0, r.t); py < Math.min(shot.h, r.b); py++) {
    for (let px = Math.max(0, r.l); px < Math.min(shot.w, r.r); px++) {
      const c = shot.at(px, py);
      if (backdropLike(c)) continue;
      lowest = Math.max(lowest, py);
      if (shellHue(body, c)) shell++;
    }
  }
  assert.ok(shell > 100, `${shot.file}: the bot's shell colour ${body} shows (${shell} pixels)`);
  assert.ok(Math.abs(lowest - floor) <= 6, `${shot.file}: lowest bot pixel ${lowest}, floor ${floor}`);
}

test('the bot stands on the work area with the desktop around it; every bot after a switch', { skip }, async () => {
  const back = await backdrop(BACK);
  const comp = compositor();
  // Idle life waits, so that no act starts between the look and the picture.
  const s = await readyApp({ still: true });
  try {
    const win = mainXWindow();
    const area = workArea();
    for (const key of ['pip', 'zap', 'juno', 'sprocket', 'ziggy', 'nori']) {
      if (key !== 'pip') {
        await inPage(s, (page, k) => { page.ctx.switchBot(k); page.ctx.pet.y = 200; }, key);
        await holdStill(s);
      }
      // A switched bot says hello and may show off its trick: the picture is taken again until
      // the bubble is gone and the screen has caught up with the page.
      await lookedAt(async () => {
        await quiet(s);
        const { rect, vh, key: shown, body } = await standing(s);
        await painted(s);
        const shot = screenshot(`bot-${key}`);
        assert.equal(shown, key);
        // The rectangle measures the visible parts: it ends 4 px under the view (6 px margin,
        // the feet 2 px into the floor).
        assert.ok(Math.abs(rect.y + rect.h - (vh + 4)) <= 2, `${key}: botRect ends at ${rect.y + rect.h}, view ${vh}`);
        checkShot(shot, win, rect, body, area[1] + area[3]);
      });
    }
  } finally {
    await s.close();
    comp.stop();
    back.stop();
  }
});

test('without a compositor the bot still shows, and only where it stands', { skip }, async () => {
  const back = await backdrop(BACK);
  const s = await readyApp({ still: true });
  try {
    const win = mainXWindow();
    const area = workArea();
    const { body } = await standing(s);
    // The window shows only the hit regions: wait for the report of the landed bot.
    const rect = await s.until(`const c = window.__quorinsPage.ctx, r = c.botHitRect;
      return r.w > 0 && Math.abs(r.y + r.h - c.viewHeight - 4) <= 2 ? r : null;`, 15000);
    await until(() => pixel(Math.round(win.x + rect.x + rect.w / 2), Math.round(win.y + rect.y + rect.h / 2)) !== BACK,
      'the bot drawn through its hit region');
    // The window shows its last reported region (black where the page is see-through), which
    // may lag the rectangle read here by a report: a few pixels more room than with a compositor,
    // and the picture taken again until the region has caught up.
    await lookedAt(async () => {
      const now = await inPage(s, 'return ctx.botHitRect;');
      checkShot(screenshot('bot-no-compositor'), win, now, body, area[1] + area[3], 8);
    });

    // A plain speech bubble shows as well, though it takes no click: its box, rounded, and its
    // tail, with the desktop around its corners. (One with earlier lines to page back to takes
    // clicks; it is looked for plain here, so that the shown list is what draws it.)
    await inPage(s, 'ctx.talkLog.length = 0; ctx.say("A line for the bubble.", 60); return true;');
    // Where the bubble is now: it may still settle beside the bot after it shows, so each look
    // below takes its place again.
    let b = null;
    const bubbleNow = async () => {
      b = await inPage(s, `const n = document.querySelector('.bubble:not(.hide)');
        if (!n || getComputedStyle(n).opacity !== '1' || n.classList.contains('nav-on')) return null;
        const r = n.getBoundingClientRect();
        return { l: r.left, t: r.top, w: r.width, h: r.height, tail: parseFloat(n.style.getPropertyValue('--tail')) || 0 };`);
      return b;
    };
    const at = (dx, dy) => pixel(Math.round(win.x + b.l + dx), Math.round(win.y + b.t + dy));
    await until(async () => (await bubbleNow()) && at(6, b.h / 2) === '#FFFFFF', 'the bubble drawn');
    await until(async () => (await bubbleNow()) && at(b.w / 2 + b.tail, b.h + 2) === '#FFFFFF', "the bubble's tail drawn");
    // The region follows the page's report, which may lag a shift of the bubble as it came.
    const corners = () => [at(1, 1), at(b.w - 2, 1), at(1, b.h - 2), at(b.w - 2, b.h - 2), at(b.w / 2 + b.tail - 12, b.h + 2)];
    await until(async () => (await bubbleNow()) && corners().every(backdropLike), "the desktop beside the bubble's corners and tail")
      .catch((e) => { throw new Error(`${e.message}: ${b ? corners() : 'no bubble'}`); });
    screenshot('bot-no-compositor-bubble');

    // Round things that take the mouse are drawn round: the ring's buttons, not black squares.
    await inPage(s, 'ctx.talkLog.length = 0; ctx.bubble.t = 0; const r = ctx.botRect; ctx.ring.openMenu(r.x + r.w / 2, r.y + r.h * 0.5); return true;');
    const p = await s.until(`const bs = [...document.querySelectorAll('.ring > button.petal')];
      if (!bs.length || !bs.every((b) => b.getAnimations().every((a) => a.playState === 'finished'))) return null;
      const r = bs[0].getBoundingClientRect();
      return { l: r.left, t: r.top, w: r.width, h: r.height };`, 20000);
    const on = (dx, dy) => pixel(Math.round(win.x + p.l + dx), Math.round(win.y + p.t + dy));
    await until(() => !backdropLike(on(p.w / 2, p.h / 2)), 'the ring button drawn');
    const petalCorners = () => [on(2, 2), on(p.w - 3, 2), on(2, p.h - 3), on(p.w - 3, p.h - 3)];
    await until(() => petalCorners().every(backdropLike), "the desktop in the ring button's corners")
      .catch((e) => { throw new Error(`${e.message}: ${petalCorners()}`); });
    screenshot('bot-no-compositor-ring');
  } finally {
    await s.close();
    back.stop();
  }
});

test('a person\'s window gets the first free bot and keeps it under its own prefix', { skip }, async () => {
  const s = await readyApp();
  try {
    await inPage(s, 'ctx.rawStore.set("quorins.people", JSON.stringify(["p2"])); return true;');
    assert.deepEqual(await call(s, 'test_open_window', { label: 'p2' }), { ok: null });
    await s.switchToLabel('p2');
    await pageReady(s);
    const p2 = await inPage(s, `return { prefix: ctx.storePrefix, key: ctx.botKey(), stored: ctx.rawStore.get('quorins.p2.bot'),
      main: ctx.rawStore.get('quorins.bot'), share: ctx.pet.x / ctx.viewWidth, name: ctx.theirName(),
      shared: ctx.sharedComputer() }`);
    assert.deepEqual({ ...p2, share: undefined },
      { prefix: 'quorins.p2.', key: 'zap', stored: 'zap', main: null, share: undefined, name: 'Person 2', shared: true });
    assert.ok(Math.abs(p2.share - 0.65) < 1e-9, `starts at ${p2.share} of the width`);
  } finally {
    await s.close();
  }
});

test('the bubble pages back and copies; the talk log keeps its last 80 lines over a restart', { skip }, async () => {
  const home = tempDir();
  let s = await readyApp({ dataHome: home });
  try {
    await standing(s);
    // The greeting was said at start; the test's lines come alone.
    await inPage(s, 'ctx.talkLog.length = 0; for (let i = 1; i <= 5; i++) ctx.say(`Line ${i} of the bot.`, 3); return true;');
    const back = await s.find('.bubble .back');
    await s.click(back);
    assert.deepEqual(await inPage(s, `const n = ctx.bubble.node;
      return [n.classList.contains('past'), n.querySelector('.back').title, n.firstChild.textContent]`),
    [true, 'Back (4 of 5)', 'Line 4 of the bot.']);
    const copy = await s.find('.bubble .copy');
    await s.click(copy);
    await s.until('return document.querySelector(".bubble .copy").classList.contains("done")', 5000);
    await s.until('return !document.querySelector(".bubble .copy").classList.contains("done")', 5000);

    // 81 lines: the log keeps 80, written once the lines stop for 1.5 s.
    await inPage(s, 'for (let i = 6; i <= 81; i++) ctx.say(`Line ${i} of the bot.`, 3); return true;');
    const said = await s.until(`const v = JSON.parse(window.__quorinsPage.ctx.store.get('said') || '[]');
      return v.length === 80 && v.at(-1).text === 'Line 81 of the bot.' ? v : null;`, 10000);
    assert.equal(said[0].text, 'Line 2 of the bot.');
    // The web view writes its storage out a while later; the restart starts from that file.
    await until(() => onDisk(home, 'quorins.said')?.includes('Line 81 of the bot.'), 'the talk log on disk', 20000);
    await s.close();
    s = await readyApp({ dataHome: home });
    // The 80 kept lines are back; the new start's greeting may already follow them.
    const kept = await inPage(s, `const lines = ctx.talkLog.filter((l) => l.text.startsWith('Line '));
      return [ctx.talkLog.length, lines.length, lines[0].text, lines.at(-1).text]`);
    assert.equal(kept[0], 80);
    assert.ok(kept[1] >= 79, `${kept[1]} of the kept lines are back`);
    assert.deepEqual(kept.slice(2), [`Line ${82 - kept[1]} of the bot.`, 'Line 81 of the bot.']);
  } finally {
    await s.close();
    await removeDir(home);
  }
});

test('two monitors, the right one 280 px shorter: over it the bot stands on its bottom', { skip }, async () => {
  const drop = () => {
    for (const m of ['left', 'right']) {
      try { x('xrandr', '--delmonitor', m); } catch { /* not there */ }
    }
  };
  x('xrandr', '--setmonitor', '*left', '960/254x1080/286+0+0', 'screen');
  x('xrandr', '--setmonitor', 'right', '960/254x800/212+960+0', 'none');
  const back = await backdrop(BACK);
  const comp = compositor();
  let s;
  try {
    s = await readyApp();
    const win = mainXWindow();
    await s.until('return window.__quorinsPage.ctx.screenList.length === 2', 20000);
    await inPage(s, 'ctx.pet.x = 1440; ctx.pet.y = 300; return true;');
    // As the other looks: taken again while a gesture started after the bot was measured.
    await lookedAt(async () => {
      await quiet(s);
      const { rect, vh, body } = await standing(s, { at: { x: 1440, y: 300 } });
      assert.equal(vh, 1080);
      assert.ok(Math.abs(rect.y + rect.h - (800 + 4)) <= 2, `botRect ends at ${rect.y + rect.h}`);
      await painted(s);
      const shot = screenshot('bot-two-monitors');
      checkShot(shot, win, rect, body, win.y + 800);
    });
  } finally {
    await s?.close();
    comp.stop();
    back.stop();
    drop();
  }
});

test('the face draws in the real web view: eyes, the talking mouth and its hold, a happy face', { skip }, async () => {
  const s = await readyApp();
  try {
    const px = await inPage(s, (page) => {
      const face = new page.make.BotFace(page.ctx);
      face.nextBlink = 1e9; // no blink in the middle of the look
      const at = (x, y) => {
        const [r, g, b] = face.g.getImageData(x, y, 1, 1).data;
        return '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('').toUpperCase();
      };
      const out = {};
      face.update(0);
      out.normal = [at(68, 110), at(128, 128)];
      face.setTalk(0.5);
      face.update(1 / 60);
      out.talk = at(128, 128);
      face.setTalk(0);
      let t = 0;
      while (t < 0.4) { face.update(1 / 60); t += 1 / 60; }
      out.held = at(128, 128);
      while (t < 0.47) { face.update(1 / 60); t += 1 / 60; }
      out.closed = at(128, 128);
      face.set('happy');
      face.update(0);
      out.happy = [at(68, 110), at(128, 128)];
      return out;
    });
    const dark = (c) => [1, 3, 5].every((i) => parseInt(c.slice(i, i + 2), 16) < 0x30);
    assert.deepEqual(px.normal, ['#3EF2E0', '#0A0D1C']);
    assert.ok(!dark(px.talk) && !dark(px.held), `mouth lit while talking and held: ${px.talk} ${px.held}`);
    assert.equal(px.closed, '#0A0D1C');
    assert.ok(px.happy.every(dark), `happy leaves both dark: ${px.happy}`);
  } finally {
    await s.close();
  }
});
