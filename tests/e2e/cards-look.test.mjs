// How the cards look in the real app, over a desktop under a compositor: each card in turn (the
// Memories, bot, gift, Voice, download, AI helpers, agent question and show, give and Settings
// cards, and the bot picker ring), a picture of each in build/test-results/screens/look-*.png for
// a person to look at, and what the eye would catch: text running out of its box or out of the
// card, text too faint on what is behind it, a card reaching past the window.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { startApp } from './webdriver.mjs';
import { backdrop, inPage, mainXWindow, pageReady, screenshot, sleep, until, x } from './helpers.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';

// Each: a name for the picture, what opens it in the page, and the root to check.
const CARDS = [
  ['memories', 'ctx.openMemories();', '.card.memories'],
  ['doing', 'ctx.menus.openCard("doing");', '.card'],
  ['gift', 'ctx.gifts.openGift(null);', '.card'],
  ['shelf', 'ctx.gifts.openShelf();', '.card'],
  ['voice', 'await ctx.openVoice();', '.card.voice'],
  ['helpers', 'ctx.agents.open();', '.card.agents'],
  ['ask', `ctx.agents.questions.ask({ question: 'Should I run the tests on the whole project now?',
     choices: ['Run them all', 'Later', 'Only the fast ones'], wait_seconds: 300 });`, '.card.ask'],
  ['show', `ctx.agents.questions.show({ id: 'look', title: 'Building the release', text: 'Step 2 of 3: compiling the pieces.',
     items: ['lint', 'compile', 'package'], progress: 45 });`, '.card.show'],
  ['give', 'ctx.openGiveCard();', '.card.give'],
  ['settings', 'ctx.menus.openCard("settings");', '.card.settings'],
  ['download', `ctx.cards.closeCard();
     const job = ctx.downloadCard.start({ title: 'Getting my voice', size: '62 MB', onStop() {} });
     ctx.timers.setTimeout(() => job.set(0.42, '26 of 62 MB'), 400);`, '.card.getting'],
];

// Runs in the page: the problems of one card root (text overflowing, low contrast, outside window).
const CHECK = `
  const root = [...document.querySelectorAll(args[0])].filter((n) => n.getClientRects().length).pop();
  if (!root) return ['no ' + args[0] + ' shown'];
  const out = [];
  const rgba = (s) => { const m = s.match(/[\\d.]+/g) || []; return m.map(Number).concat(m.length === 3 ? [1] : []); };
  const lum = ([r, g, b]) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const blend = (top, under) => { const a = top[3]; return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat([1]); };
  // What is painted behind an element: its own and its ancestors' backgrounds, the card's navy at the end.
  const behind = (n) => {
    const layers = [];
    for (let e = n; e; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.backgroundImage !== 'none' && e !== n) return null; // a gradient: not judged here
      const c = rgba(cs.backgroundColor);
      if (c[3] > 0) { layers.push(c); if (c[3] >= 1) break; }
      if (e === root) break;
    }
    let c = [20, 24, 43, 1];
    for (const l of layers.reverse()) c = blend(l, c);
    return c;
  };
  const name = (n) => n.tagName.toLowerCase() + (n.className && typeof n.className === 'string' ? '.' + n.className.trim().replace(/\\s+/g, '.') : '')
    + ' "' + (n.textContent || n.value || n.placeholder || '').trim().slice(0, 30) + '"';
  const box = root.getBoundingClientRect();
  if (box.left < 0 || box.top < 0 || box.right > innerWidth || box.bottom > innerHeight) {
    out.push('card outside the window: ' + JSON.stringify([box.left, box.top, box.right, box.bottom]) + ' in ' + innerWidth + 'x' + innerHeight);
  }
  for (const n of root.querySelectorAll('*')) {
    if (!n.getClientRects().length) continue;
    const cs = getComputedStyle(n);
    if (cs.visibility === 'hidden' || +cs.opacity === 0) continue;
    const own = [...n.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim()) || n.matches('input[type=text],input:not([type]),textarea');
    if (!own) continue;
    const r = n.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    if (n.scrollWidth > n.clientWidth + 1 && cs.overflowX !== 'visible' && cs.textOverflow !== 'ellipsis') out.push('clipped: ' + name(n) + ' ' + n.scrollWidth + ' > ' + n.clientWidth);
    if (cs.overflowX === 'visible' && n.scrollWidth > n.clientWidth + 1 && n.clientWidth > 0 && cs.display !== 'inline') out.push('overflows its box: ' + name(n) + ' ' + n.scrollWidth + ' > ' + n.clientWidth);
    // Whatever holds it clipped or not, text must stay inside the card.
    const scrolls = n.closest('ul, .scroll, [class*="list"], [class*="body"]');
    if (!scrolls && (r.left < box.left - 0.5 || r.right > box.right + 0.5)) out.push('out of the card: ' + name(n));
    // Nor past the button or tile that holds it, and a button stays in its row or track.
    const holder = n.parentElement?.closest('button');
    const hb = holder?.getBoundingClientRect();
    if (hb && (r.left < hb.left - 0.5 || r.right > hb.right + 0.5)) out.push('out of its button: ' + name(n));
    const track = n.matches('button') && n.parentElement !== root ? n.parentElement.getBoundingClientRect() : null;
    if (track && (r.left < track.left - 0.5 || r.right > track.right + 0.5)) out.push('out of its row: ' + name(n));
    const bg = behind(n);
    if (!bg) continue;
    const fg = blend(rgba(cs.color), bg);
    const [a, b] = [lum(fg), lum(bg)].sort((p, q) => q - p);
    const ratio = (a + 0.05) / (b + 0.05);
    if (ratio < 3 && !n.closest('[disabled], .off, .dim')) out.push('faint: ' + name(n) + ' ' + cs.color + ' on ' + JSON.stringify(bg.slice(0, 3)) + ' ' + ratio.toFixed(2));
  }
  return out;`;

/** Waits until the card stands still, then a little for the compositor, and takes its picture. */
async function shoot(s, name, css) {
  let last = null;
  const rect = await until(async () => {
    const now = await inPage(s, `const n = [...document.querySelectorAll(args[0])].filter((e) => e.getClientRects().length).pop();
      if (!n || !n.style.left && !n.closest('.ring')) return null;
      // A ring has no size of its own: the union of its buttons.
      const bs = [n, ...n.children].map((e) => e.getBoundingClientRect()).filter((b) => b.width);
      const l = Math.min(...bs.map((b) => b.left)), t = Math.min(...bs.map((b) => b.top));
      return { x: l, y: t, w: Math.max(...bs.map((b) => b.right)) - l, h: Math.max(...bs.map((b) => b.bottom)) - t };`, css);
    const same = now && last && JSON.stringify(now) === JSON.stringify(last);
    last = now;
    if (!same) await sleep(300);
    return same ? now : null;
  }, `${css} standing`, 30000);
  await sleep(2500);
  const shot = screenshot(`look-${name}`);
  const win = mainXWindow();
  x('convert', shot.file, '-crop', `${Math.round(rect.w + 60)}x${Math.round(rect.h + 60)}+${Math.max(0, Math.round(win.x + rect.x - 30))}+${Math.max(0, Math.round(win.y + rect.y - 30))}`,
    '+repage', shot.file.replace(/\.png$/, '-card.png'));
  return shot;
}

test('every new card: inside the window, no text clipped or out of its card, no faint text; pictures of each', { skip }, async () => {
  const comp = spawn('xcompmgr', [], { stdio: 'ignore' });
  const desk = await backdrop('#7a7f88');
  const problems = [];
  let s = null;
  try {
    s = await startApp();
    await pageReady(s, 60000);
    x('xdotool', 'mousemove', '2', '2'); // no pointer over a card: no tooltips, no hover
    await inPage(s, 'ctx.pet.timer = 1e9; ctx.pet.sleepAfter = 1e9; ctx.say = () => {}; return true;');
    await inPage(s, `const m = ctx.memory; await m?.ready;
      await m?.fact?.('person:sister:ana', 'Their sister is Ana');
      await m?.fact?.('likes', 'They like long walks by the river on Sunday mornings');
      return true;`);
    for (const [name, open, css] of CARDS) {
      await inPage(s, `ctx.cards.closeCard?.(); ${open} return true;`);
      try {
        // A card the app opens by itself (an offer at start) closes ours: open it once more then.
        await shoot(s, name, css).catch(async () => {
          await inPage(s, `ctx.cards.closeCard?.(); ${open} return true;`);
          return shoot(s, name, css);
        });
      } catch (e) {
        const seen = await inPage(s, 'return { kind: ctx.cards.kind?.(), cls: ctx.cards.node?.className, left: ctx.cards.node?.style.left };');
        problems.push(`${name}: ${e.message}; open: ${JSON.stringify(seen)}`);
        continue;
      }
      const found = await inPage(s, CHECK, css);
      problems.push(...found.map((p) => `${name}: ${p}`));
      if (name === 'ask') await inPage(s, 'document.querySelector(".card.ask button.close")?.click(); return true;');
    }
    await inPage(s, 'ctx.cards.closeCard?.(); for (const c of document.querySelectorAll(".card.getting button.close")) c.click(); ctx.menus.openCard("switch"); return true;');
    await shoot(s, 'bot-picker', '.ring.picker');
    problems.push(...(await inPage(s, CHECK, '.ring.picker')).filter((p) => !/^(card outside|out of the card)/.test(p)).map((p) => `picker: ${p}`));
  } finally {
    await s?.close();
    desk.stop();
    comp.kill();
  }
  assert.deepEqual(problems, []);
});
