// Where cards stand and whether their labels read whole, in the real app on a small screen
// (1366 x 768) and at scale 2, as a new person meets it: the age card at first start beside the
// bot, a question card that keeps its place while the bubble beside it comes and goes, the ring
// menu, its sub-rings, Settings with its size picker and the AI helpers card with every label
// whole at every bot size, and the bot picker at both screen edges clear of itself and the bot.
// Pictures of each go to build/test-results/screens/place-<screen>-*.png.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startApp } from './webdriver.mjs';
import {
  backdrop, compositor, inPage, mcp, pageReady, painted, screenshot, tool, until, x,
} from './helpers.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';

// [name, monitor as [w, h] (null: the whole screen), environment, the view's size in CSS pixels]
const SCREENS = [
  ['1366', [1366, 768], {}, [1366, 768]],
  ['scale2', null, { GDK_SCALE: '2' }, [960, 540]],
];

// In the page: the page rectangle of the elements that `css` finds (shown ones only).
const RECTS = `return [...document.querySelectorAll(args[0])].filter((n) => n.getClientRects().length).map((n) => {
  const r = n.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height };
});`;

// In the page: what is wrong with the labels under the roots `args[0]`: a text cut by its box
// (scrollWidth past clientWidth), and, for the elements `args[1]` finds, a label over two lines.
const LABELS = `
  const out = [];
  const roots = [...document.querySelectorAll(args[0])].filter((n) => n.getClientRects().length);
  if (!roots.length) return ['nothing shows for ' + args[0]];
  const name = (n) => n.tagName.toLowerCase() + '.' + String(n.className || '').trim().replace(/\\s+/g, '.')
    + ' "' + n.textContent.trim().slice(0, 40) + '"';
  const lines = (n) => {
    const range = document.createRange();
    range.selectNodeContents(n);
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
  };
  for (const root of roots) {
    for (const n of [root, ...root.querySelectorAll('*')]) {
      if (!n.getClientRects().length) continue;
      const own = [...n.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim());
      if (!own) continue;
      if (n.scrollWidth > n.clientWidth + 0.5 && n.clientWidth > 0) out.push('cut: ' + name(n) + ' ' + n.scrollWidth + ' > ' + n.clientWidth);
      if (n.matches(args[1]) && lines(n) > 1) out.push('wraps: ' + name(n));
    }
  }
  return out;`;

// Labels that must stay on one line: ring petals and picker tiles, segmented choices (the size
// picker), and the buttons of forms and of the AI helpers card.
const ONE_LINE = '.ring button span, .seg button, form > button, .card.agents .row button';

const apart = (a, b) => a.x + a.w <= b.x + 0.5 || b.x + b.w <= a.x + 0.5 || a.y + a.h <= b.y + 0.5 || b.y + b.h <= a.y + 0.5;

for (const [screen, monitor, env, [vw, vh]] of SCREENS) {
  describe(`on a ${screen} screen`, { skip }, () => {
    let s = null;
    let comp = null;
    let desk = null;
    let agent = null;
    // A picture once the page has painted and the screen caught up.
    const shot = async (name) => { await painted(s); return screenshot(`place-${screen}-${name}`); };
    const page = (body, ...args) => inPage(s, body, ...args);
    // The open card's rectangle once it stands in the same place over several looks.
    // On a timeout it says what it saw last: another card, one not placed or animating, or a move.
    const standingCard = async (css) => {
      let last = null;
      let same = 0;
      let seen = null;
      return until(async () => {
        const now = await page(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const n = ctx.cards.node;
          const moving = n ? n.getAnimations().filter((a) => a.playState === 'running').map((a) => a.animationName ?? a.constructor.name) : [];
          if (!n || !n.matches(args[0]) || !n.style.left || moving.length) {
            return { not: true, card: n ? n.className : null, inPage: !!n?.isConnected, left: n?.style.left ?? null, moving, open: ctx.cards.isOpen?.() ?? null };
          }
          const r = n.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height };`, css);
        if (now.not) { seen = now; same = 0; last = null; return null; }
        // Within a pixel counts as standing: a card that rides with the breathing bot may ease by
        // a fraction of one from look to look on a 2x screen.
        same = last && ['x', 'y', 'w', 'h'].every((k) => Math.abs(now[k] - last[k]) <= 1) ? same + 1 : 0;
        if (!same && last) seen = { from: last, to: now };
        if (!same) last = now;
        return same >= 3 ? now : null;
      }, `${css} standing`, 30000).catch((e) => { throw new Error(`${e.message}; last seen ${JSON.stringify(seen)}`); });
    };
    // Waits until the ring's (or picker's) buttons have popped in.
    const ringShows = (css) => until(() => page(`const bs = [...document.querySelectorAll(args[0])];
      return bs.length > 0 && bs.every((b) => b.getAnimations().every((a) => a.playState === 'finished'));`, css),
    `${css} shown`, 20000);
    const openRing = () => page(`ctx.cards.closeCard(); ctx.ring.close?.();
      const r = ctx.botRect; ctx.ring.openMenu(r.x + r.w / 2, r.y + r.h * 0.5); return true;`);
    const tapPetal = (label) => page(`const b = [...document.querySelectorAll('.ring > button.petal')].find((n) => n.dataset.label === args[0]);
      if (!b) return false; b.click(); return true;`, label);
    const botSizes = () => page('return ctx.botSizes.map((o) => o.key);');
    const setSize = (k) => page('ctx.setBotSize(args[0]); return true;', k);
    // The bot back on its floor at x, still, with its idle life held.
    const putBot = async (at) => {
      const still = `const p = ctx.pet; p.timer = 1e9; p.sleepAfter = 1e9;
        if (Array.isArray(p.queue)) p.queue.length = 0;
        p.endAct?.(false); p.trick = null; p.target = null; p.onArrive = null;`;
      await page(`${still}
        if (ctx.edge !== 'bottom') { ctx.climbState = null; ctx.moveToEdge('bottom'); }
        if (p.mode === 'hang') p.unhang(true);
        p.x = args[0]; p.y = 0; p.vy = 0; return true;`, at);
      let seen = null;
      await until(async () => {
        seen = await page(`const p = ctx.pet, r = ctx.botRect;
          const ok = p.grounded && !p.act && !p.trick && p.target == null && p.y === 0 && r.w > 0
            && Math.abs(r.x + r.w / 2 - p.x) < r.w;
          if (!ok) { ${still} }
          return ok || { act: p.act, trick: p.trick?.name, target: p.target, mode: p.mode, y: p.y, grounded: p.grounded, x: p.x, r };`);
        return seen === true;
      }, 'the bot standing', 30000).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(seen)}`); });
    };

    before(async () => {
      comp = compositor();
      if (monitor) {
        const [w, h] = monitor;
        x('xrandr', '--setmonitor', '*small', `${w}/${Math.round(w / 4)}x${h}/${Math.round(h / 4)}+0+0`, 'screen');
      }
      desk = await backdrop('#7a7f88');
      s = await startApp({ env });
      await pageReady(s, 60000, { askAge: true });
      await s.until('return innerWidth === arguments[0] && innerHeight === arguments[1]', 30000, vw, vh);
      x('xdotool', 'mousemove', '2', '2'); // no pointer over the bot or a card: no hover looks
    });

    after(async () => {
      await agent?.close().catch(() => {});
      await s?.close();
      desk?.stop();
      comp?.stop();
      if (monitor) {
        try { x('xrandr', '--delmonitor', 'small'); } catch { /* not there */ }
      }
    });

    test('first start: the age card opens beside the bot, not over it and not far from it', async () => {
      await s.until('return !!document.querySelector(".card.age button.yes")', 30000);
      const card = await standingCard('.card.age');
      const bot = await page('return ctx.botRect;');
      await shot('age');
      assert.ok(apart(card, bot), `the age card ${JSON.stringify(card)} covers the bot ${JSON.stringify(bot)}`);
      const gap = Math.max(bot.x - (card.x + card.w), card.x - (bot.x + bot.w));
      assert.ok(gap <= 40, `the age card stands ${gap} px from the bot`);
      assert.ok(card.y < bot.y + bot.h && card.y + card.h > bot.y, 'the age card stands beside the bot, at its height');
      // Answered as at an earlier start: no click hint, no brain offer and no show-off of its best
      // move (a minute in) come to wave the bot about or to open a card of their own in the middle
      // of the next tests.
      await page(`ctx.store.set('adult', 'yes'); ctx.store.set('roomOff', 'yes');
        ctx.store.set('ai:cloud', 'no'); ctx.store.set('giveBrain', 'asked'); ctx.cond.firstShow();
        ctx.cards.closeCard(); ctx.bubble.t = 0; return true;`);
      await putBot(Math.round(vw / 2));
    });

    test('the ring, its sub-rings, Settings with the size picker and the AI helpers card: every label whole', async () => {
      const problems = [];
      for (const size of await botSizes()) {
        await setSize(size);
        await putBot(Math.round(vw / 2));
        await openRing();
        await ringShows('.ring.menu > button');
        problems.push(...(await page(LABELS, '.ring.menu', ONE_LINE)).map((p) => `${size} ring: ${p}`));
        if (size === 'm') await shot('ring');
        // Every petal that opens a sub-ring (the others would run: the room, the chat).
        const subs = await page(`return ctx.menus.main().filter((i) => i.items)
          .map((i) => String(typeof i.label === 'function' ? i.label() : i.label));`);
        assert.ok(subs.length >= 2, `sub-rings: ${subs}`);
        for (const [i, sub] of subs.entries()) {
          await openRing();
          await ringShows('.ring.menu > button');
          assert.ok(await tapPetal(sub), `no petal ${sub}`);
          await until(() => page('return !!document.querySelector(".ring.menu.split");'), `the ${sub} sub-ring`, 10000);
          await ringShows('.ring.menu > button.item');
          problems.push(...(await page(LABELS, '.ring.menu', ONE_LINE)).map((p) => `${size} ${sub}: ${p}`));
          if (size === 'm') await shot(`ring-sub-${i}`);
        }
        await page('ctx.ring.close(); ctx.menus.openCard("settings"); return true;');
        await standingCard('.card.settings');
        problems.push(...(await page(LABELS, '.card.settings', ONE_LINE)).map((p) => `${size} Settings: ${p}`));
        if (size === 'm' || size === 'xl') await shot(`settings-${size}`);
      }
      await setSize('m');
      await putBot(Math.round(vw / 2));
      // The first-start cards: the age question and the name card with "That's me".
      for (const [kind, open] of [['age', 'ctx.askAdult();'], ['name', 'ctx.askName();']]) {
        await page(`ctx.cards.closeCard(); ${open} return true;`);
        await standingCard(`.card.${kind}`);
        problems.push(...(await page(LABELS, `.card.${kind}`, `${ONE_LINE}, .card.${kind} .row button`)).map((p) => `${kind} card: ${p}`));
        await shot(`${kind}-card`);
      }
      await page('ctx.cards.closeCard(); ctx.agents.open(); return true;');
      await standingCard('.card.agents');
      problems.push(...(await page(LABELS, '.card.agents', ONE_LINE)).map((p) => `AI helpers: ${p}`));
      await shot('helpers');
      await page('ctx.cards.closeCard(); return true;');
      assert.deepEqual(problems, []);
    });

    test('each card the ring opens, beside the bot (pictures)', async () => {
      await putBot(Math.round(vw / 3));
      const bot = await page('return ctx.bot.name;');
      // [sub-ring, item]
      const items = [['Helpers', 'Reminders'], ['Helpers', 'Calendar'], ['Helpers', 'Music'], ['Helpers', 'Backup'],
        ['Helpers', 'Files'], [bot, 'Mood'], [bot, 'Looks'], [bot, 'Memories'], [bot, 'AI helpers'], [bot, 'Settings'],
        [null, 'Friends']];
      const over = [];
      const absent = [];
      for (const [sub, item] of items) {
        await page('ctx.cards.closeCard(); return true;');
        await putBot(Math.round(vw / 3));
        await openRing();
        await ringShows('.ring.menu > button');
        if (sub) {
          assert.ok(await tapPetal(sub), `no petal ${sub}`);
          await ringShows('.ring.menu > button.item');
        }
        // Where the bot stands as the card opens: the card takes its place beside it. (Some cards
        // start a move, and a cartwheel can end under the card that already stands.)
        const r = await page('return ctx.botRect;');
        // Features this build leaves out of the ring (no music, no backup here) have no petal.
        if (!(await tapPetal(item))) { absent.push(item); continue; }
        const card = await standingCard('.card');
        if (!apart(card, r)) over.push(`${item} ${JSON.stringify(card)} over ${JSON.stringify(r)}`);
        await shot(`card-${item.toLowerCase().replace(/\W+/g, '-')}`);
      }
      await page('ctx.cards.closeCard(); return true;');
      assert.deepEqual(over, [], 'cards over the bot');
      assert.ok(absent.length < items.length / 2, `most cards have no petal: ${absent}`);
    });

    test('an agent\'s question card keeps its place while the bubble beside it expires', async () => {
      await putBot(Math.round(vw / 2));
      agent = await mcp(s, 'Placement Agent');
      // Its greeting said and put away: the line below is the only one beside the card.
      await until(() => page('return ctx.talkLog.some((l) => l.who === "bot" && /Placement Agent/.test(l.text));'), 'the greeting', 20000);
      await page('ctx.bubble.t = 0; return true;');
      const answer = tool(agent, 'ask', { question: 'Ship the build now?', choices: ['Ship it', 'Wait'], wait_seconds: 300 });
      // Should the card go early, what the agent heard says why.
      let heard = null;
      answer.then((r) => { heard = r; }, (e) => { heard = String(e); });
      await s.until('return !!document.querySelector(".card.ask .row button")', 30000);
      // The bot done with its "curious" look, so its own height stays as it is: the card rides
      // with the bot until then. (Acts run on the frames' time, which a busy machine slows: a few
      // seconds' look can take half a minute.)
      await until(() => page('return (!ctx.pet.act && !ctx.pet.queue?.length) || null;'), 'the bot calm', 90000)
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await page('return { act: ctx.pet.act, queue: ctx.pet.queue };'))}`); });
      await standingCard('.card.ask');
      // A line beside the card, shown for a short while.
      await page('ctx.botSay("Someone is asking you something!", 2.5, { asked: true }); return true;');
      await until(() => page('return ctx.bubble.t > 1 && !ctx.bubble.node.classList.contains("hide");'), 'the bubble showing', 10000);
      const before = await standingCard('.card.ask');
      await shot('ask-bubble');
      // The bubble's time also runs on the frames' time (see above).
      await until(() => page('return ctx.bubble.t <= 0 && ctx.bubble.node.classList.contains("hide");'), 'the bubble gone', 90000);
      const afterwards = await standingCard('.card.ask')
        .catch((e) => { throw new Error(`${e.message}; the agent heard ${JSON.stringify(heard)}`); });
      await shot('ask-after');
      // The bot's own breathing may ease the card by a pixel or two; a card hung above the bubble
      // would drop by the bubble's height. (Sideways it rides with the bot, should the bot step.)
      assert.ok(Math.abs(afterwards.y - before.y) <= 6,
        `the question card moved from ${JSON.stringify(before)} to ${JSON.stringify(afterwards)}`);
      await page('document.querySelector(".card.ask .row button").click(); return true;');
      assert.deepEqual(await answer, { text: 'They picked: Ship it', error: false });
    });

    test('the bot picker at both screen edges: no tile over another, over the bot or off the view; labels whole', async () => {
      const problems = [];
      for (const size of ['m', 'xl']) {
        await setSize(size);
        for (const [edge, at] of [['left', 50], ['right', vw - 50]]) {
          await putBot(at);
          await page('ctx.cards.closeCard(); ctx.openBotPicker(); return true;');
          await ringShows('.ring.picker > button');
          const tiles = await page(RECTS, '.ring.picker > button');
          const bot = await page('return ctx.botRect;');
          await shot(`picker-${edge}-${size}`);
          tiles.forEach((t, i) => {
            if (!apart(t, bot)) problems.push(`${size} ${edge}: tile ${i} over the bot`);
            if (t.x < 0 || t.y < 0 || t.x + t.w > vw || t.y + t.h > vh) problems.push(`${size} ${edge}: tile ${i} off the view`);
            tiles.slice(i + 1).forEach((u, j) => { if (!apart(t, u)) problems.push(`${size} ${edge}: tiles ${i} and ${i + 1 + j}`); });
          });
          problems.push(...(await page(LABELS, '.ring.picker', ONE_LINE)).map((p) => `${size} ${edge}: ${p}`));
          await page('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })); return true;');
          await until(() => page('return !document.querySelector(".ring.picker");'), 'the picker closed', 10000);
        }
      }
      await setSize('m');
      assert.deepEqual(problems, []);
    });
  });
}
