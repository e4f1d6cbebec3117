// Pop-out chats in the real app: a conversation of the chat panel moves into a framed window of its
// own, fed by the bot window; its box, its numbering, its width with two columns, its return after
// a restart, chat lines as text, and the person closing it with the window frame.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startApp, tempDir, removeDir } from './webdriver.mjs';
import { inPage, pageReady, pixel, pressOn, screenshot, sleep, until, x } from './helpers.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';
const LONG = 60000;

// A stand-in for the AI apps' module: what the pop-outs look up on ctx.jobs.
const FAKE_JOBS = `
  const names = args[0];
  const asked = [];
  const turns = {};
  ctx.jobs = {
    apps: () => Object.entries(names).map(([id, name]) => ({ id, name })),
    threadSignature: (id) => [id, (turns[id] ?? []).length],
    renderThread(log, id) {
      log.replaceChildren();
      for (const t of turns[id] ?? []) {
        const m = document.createElement('div');
        m.className = 'msg me';
        const p = document.createElement('p');
        p.textContent = t;
        m.append(p);
        log.append(m);
      }
    },
    busyWith: () => false,
    isUnread: () => false,
    placeRing() {},
    leaveThread() {},
    ask(id, text) { asked.push([id, text]); (turns[id] ??= []).push(text); },
    newChat(id) { turns[id] = []; },
    asked,
  };
  return true;`;

const xid = (title) => until(() => {
  try { return x('xdotool', 'search', '--onlyvisible', '--name', `^${title}$`).trim().split('\n')[0] || null; } catch { return null; }
}, `the window "${title}"`, LONG);
const geometry = (id) => Object.fromEntries(x('xdotool', 'getwindowgeometry', '--shell', id).trim().split('\n')
  .map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
const labels = (s) => inPage(s, 'return [...ctx.popOuts.keys()].sort();');

async function popOutsShow(s, want) {
  await until(async () => JSON.stringify(await labels(s)) === JSON.stringify([...want].sort()), `pop-outs ${want}`, LONG);
}

test('pop-outs: the draft moves, numbers fill gaps, sends are cut, lines stay text, two columns are wide, the frame closes one, a restart brings them back', { skip }, async () => {
  const home = tempDir();
  let s = await startApp({ dataHome: home });
  try {
    await pageReady(s, LONG);
    await inPage(s, `ctx.turnsHeard = [];
      ctx.chatTurn = async (line) => { ctx.turnsHeard.push(line); };
      ctx.chat.open();
      return true;`);
    await s.until('return !!window.__quorinsPage.ctx.chat.node?.querySelector(".x.pop")', LONG);
    // The person typed "hello" and pops the bot's chat out.
    await inPage(s, `const box = ctx.chat.node.querySelector('textarea, input');
      box.value = 'hello';
      ctx.chat.node.querySelector('.x.pop').click();
      return true;`);
    await popOutsShow(s, ['chat-main-1']);
    // With nothing else to show, the panel closed.
    await until(() => inPage(s, 'return !ctx.chat.isOpen();'), 'the panel closed', LONG);
    await s.switchToLabel('chat-main-1', LONG);
    await s.until('return document.querySelector(".pop-cols .box")?.value === "hello"', LONG);

    // A line of 200 characters sent from the pop-out reaches the chat turn cut to 160.
    const long = 'abcdefghij'.repeat(20);
    await s.execute(`const box = document.querySelector('.pop-cols .box');
      box.value = arguments[0];
      document.querySelector('.pop-cols .go').click();
      return true;`, long);
    await s.until('return document.querySelector(".pop-cols .box").value === ""', LONG);
    await s.switchToLabel('main', LONG);
    await until(() => inPage(s, 'return ctx.turnsHeard.length > 0;'), 'the chat turn', LONG);
    assert.deepEqual(await inPage(s, 'return ctx.turnsHeard;'), [long.slice(0, 160)]);

    // A chat line that looks like markup shows as text.
    const markup = '<img src=x onerror=alert(1)>';
    await inPage(s, 'ctx.noteTalk("me", args[0]); return true;', markup);
    await s.switchToLabel('chat-main-1', LONG);
    await s.until(`return [...document.querySelectorAll('.pop-cols .msg p')].some((p) => p.textContent === arguments[0])`, LONG, markup);
    assert.equal(await s.execute('return document.querySelectorAll(".pop-cols img").length'), 0);
    await sleep(500);
    screenshot('popout-one-column');

    // Fake AI apps: 2 and 3 open, 2 closes through its frame; the next one is 2 again.
    await s.switchToLabel('main', LONG);
    await inPage(s, FAKE_JOBS, { claude: 'Claude', gemini: 'Gemini', chatgpt: 'ChatGPT' });
    await inPage(s, 'await ctx.popOutChat("claude"); await ctx.popOutChat("gemini"); return true;');
    await popOutsShow(s, ['chat-main-1', 'chat-main-2', 'chat-main-3']);
    const claude = await xid('Claude - Quorins');
    await pressOn(claude, 'alt+F4');
    await popOutsShow(s, ['chat-main-1', 'chat-main-3']);
    assert.deepEqual(JSON.parse(await inPage(s, 'return ctx.store.get("chatPops");')).map((e) => e.label).sort(),
      ['chat-main-1', 'chat-main-3'], 'the closed one is gone from the stored table too');
    await inPage(s, 'await ctx.popOutChat("chatgpt"); return true;');
    await popOutsShow(s, ['chat-main-1', 'chat-main-2', 'chat-main-3']);
    assert.deepEqual(await inPage(s, 'return ctx.popOuts.get("chat-main-2").cols.map((c) => c.conv);'), ['chatgpt']);

    // Put Claude beside the bot, through the pop-out's own menu: the window widens to two columns.
    await s.switchToLabel('chat-main-1', LONG);
    await s.until('return !document.querySelector(".pop-cols .beside").hidden', LONG);
    await s.execute('document.querySelector(".pop-cols .beside").click(); return true;');
    // The open menu follows the owner's feed; on a timeout, say what the menu showed.
    let shown = null;
    await until(async () => {
      shown = await s.execute(`return { menu: [...document.querySelectorAll('.pop-pick button')].map((b) => b.textContent),
        open: !!document.querySelector('.pop-pick') }`);
      return shown.menu.some((n) => n.includes('Claude'));
    }, 'Claude in the beside menu', LONG).catch((e) => {
      throw new Error(`${e.message}; the menu showed ${JSON.stringify(shown)}`);
    });
    await s.execute('[...document.querySelectorAll(".pop-pick button")].find((b) => b.textContent.includes("Claude")).click(); return true;');
    await s.until('return document.querySelectorAll(".pop-cols .chat.pop").length === 2 && innerWidth >= 800', LONG);
    await s.execute(`const box = document.querySelectorAll('.pop-cols .box')[1];
      box.value = 'Write me a short poem about <b>rain</b>';
      document.querySelectorAll('.pop-cols .go')[1].click();
      return true;`);
    await s.until(`return [...document.querySelectorAll('.pop-cols .chat.pop')[1].querySelectorAll('.msg p')].length === 1`, LONG);
    assert.equal(await s.execute('return document.querySelectorAll(".pop-cols b, .pop-cols img").length'), 0);
    const one = await xid('.* and Claude - Quorins');
    x('xdotool', 'windowactivate', '--sync', one);
    // The picture once the screen shows the second column where the page has it: the colour of its
    // send button there (on a busy machine the widened window is repainted late).
    const go = await s.execute(`const b = document.querySelectorAll('.pop-cols .go')[1], r = b.getBoundingClientRect();
      return { x: r.left + 6, y: r.top + r.height / 2, c: getComputedStyle(b).backgroundColor.match(/\\d+/g).slice(0, 3).map(Number) };`);
    // Where the page's corner is on the screen (xdotool counts the frame's title bar in).
    const corner = () => ['X', 'Y'].map((a) => Number(new RegExp(`Absolute upper-left ${a}:\\s*(-?\\d+)`).exec(x('xwininfo', '-id', one))[1]));
    let seen = '';
    const shows = () => {
      const [cx, cy] = corner();
      seen = pixel(Math.round(cx + go.x), Math.round(cy + go.y));
      return [1, 3, 5].every((i, k) => Math.abs(parseInt(seen.slice(i, i + 2), 16) - go.c[k]) <= 8);
    };
    await until(shows, 'the second column drawn at its place', LONG)
      .catch((e) => { throw new Error(`${e.message}: ${seen} where the page has ${go.c}`); });
    screenshot('popout-two-columns');

    // Move the bot's window; its place is kept for the next start.
    x('xdotool', 'windowmove', '--sync', one, '230', '140');
    await sleep(300);
    const before = geometry(one);
    await s.switchToLabel('main', LONG);
    await until(async () => {
      const g = await inPage(s, 'return ctx.popOuts.get("chat-main-1").geo;');
      return g && Math.abs(g.x - before.X) <= 40 && Math.abs(g.y - before.Y) <= 40;
    }, 'the moved place reported', LONG);
    await sleep(1500); // the page store writes behind
    await s.close();
    s = null;

    // The next start brings the bot's pop-out back at its place (the fake AI apps are not there).
    s = await startApp({ dataHome: home });
    await pageReady(s, LONG);
    await popOutsShow(s, ['chat-main-1']);
    const back = geometry(await xid('.* - Quorins'));
    assert.ok(Math.abs(back.X - before.X) <= 4 && Math.abs(back.Y - before.Y) <= 4,
      `back at ${back.X},${back.Y}, was ${before.X},${before.Y}`);

    // With eight stored and eight apps known, six come back.
    const apps = Object.fromEntries([...'abcdefgh'].map((c) => [`app${c}`, `App ${c}`]));
    await inPage(s, FAKE_JOBS, apps);
    await inPage(s, `const list = Object.keys(args[0]).map((id, i) => ({ label: 'chat-main-' + (11 + i), convs: [id], top: false, geo: null }));
      ctx.store.set('chatPops', JSON.stringify(list));
      await ctx.restorePopOuts();
      return true;`, apps);
    await popOutsShow(s, ['chat-main-1', 'chat-main-11', 'chat-main-12', 'chat-main-13', 'chat-main-14', 'chat-main-15', 'chat-main-16']);
  } finally {
    if (s) await s.close();
    await removeDir(home);
  }
});
