// The chat in the real app: a double-click on the bot opens the panel beside it; typed commands
// are acted out, an unknown line on Basic gets the Basic explanation once; the line takes at most
// 160 characters, the grip stops at 280 × 220, and the narrow header keeps its labels for readers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  botPoint, inPage, mainXWindow, pointTo, readyApp, screenshot, sleep, standing, until, x,
} from './helpers.mjs';

const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs the X session of tests/e2e/session.sh';
const EXPLAINED = "I'm on Basic, so I know commands, not chat. Tap Basic on this box to change my brain.";

const panelRect = (s) => inPage(s, `const b = ctx.chat.node.getBoundingClientRect();
  return { x: b.left, y: b.top, w: b.width, h: b.height };`);

test('double-click opens the chat; commands are acted out, Basic explains itself once; limits and labels hold', { skip }, async () => {
  const s = await readyApp({ still: true });
  try {
    const { rect } = await standing(s);
    const win = mainXWindow();
    const [bx, by] = botPoint(win, rect);

    await pointTo(s, win, bx, by, { press: true });
    x('xdotool', 'click', '--repeat', '2', '--delay', '80', '1');
    await until(() => inPage(s, 'return ctx.chat?.isOpen?.() && document.activeElement?.classList.contains("box");'), 'the chat panel with its box focused');
    // The panel's rectangle is among the regions that take the mouse, once the frame after the
    // opening has placed it (a loaded machine draws that frame late).
    let seen = null;
    await until(async () => {
      const pr = await panelRect(s);
      const sent = await inPage(s, 'return ctx.pointer.collect();');
      seen = { pr, rects: sent.rects };
      return pr.x >= 0 && pr.y >= 0
        && sent.rects.some((q) => Math.abs(q.x - pr.x) <= 1 && Math.abs(q.y - pr.y) <= 1 && Math.abs(q.w - pr.w) <= 1);
    }, 'the placed panel among the regions taking the mouse', 30000).catch((e) => {
      throw new Error(`${e.message}: panel ${JSON.stringify(seen?.pr)} in ${JSON.stringify(seen?.rects)}`);
    });

    // Every act the bot takes up, in order.
    await inPage(s, `window.__acts = []; const pet = ctx.pet; const own = pet.do.bind(pet);
      pet.do = (a) => { window.__acts.push(a); return own(a); };
      return true;`);
    x('xdotool', 'type', '--delay', '20', 'dance and then jump');
    x('xdotool', 'key', 'Return');
    await until(() => inPage(s, 'return window.__acts.includes("jump");'), 'the jump', 90000).catch(async (e) => {
      const seen = await inPage(s, 'return { acts: window.__acts, log: ctx.talkLog, queue: ctx.pet.queue, mode: ctx.pet.mode, act: ctx.pet.act, box: ctx.chat.node.querySelector(".box").value };');
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
    const acts = await inPage(s, 'return window.__acts;');
    const d = acts.indexOf('dance');
    assert.ok(d >= 0 && d < acts.lastIndexOf('jump'), `acts: ${acts.join(', ')}`);
    assert.equal(await inPage(s, 'return ctx.chat.node.querySelector(".box").value;'), '');

    x('xdotool', 'type', '--delay', '20', 'what is the meaning of life');
    x('xdotool', 'key', 'Return');
    await until(() => inPage(s, 'return ctx.bubble.node.firstChild.textContent === args[0];', EXPLAINED), 'the Basic explanation');
    x('xdotool', 'type', '--delay', '20', 'tell me about your favourite planet');
    x('xdotool', 'key', 'Return');
    await until(() => inPage(s, 'return ctx.talkLog.filter((e) => e.who === "bot").length >= 3;'), 'the second answer');
    const bots = await inPage(s, 'return ctx.talkLog.filter((e) => e.who === "bot").map((e) => e.text);');
    assert.equal(bots.filter((t) => t === EXPLAINED).length, 1, bots.join(' | '));

    // No 161st character.
    x('xdotool', 'type', '--delay', '4', 'a'.repeat(170));
    await until(() => inPage(s, 'return ctx.chat.node.querySelector(".box").value.length === 160;'), '160 characters in the box', 30000);
    await sleep(1000); // the last keys have landed: still 160
    assert.equal(await inPage(s, 'return ctx.chat.node.querySelector(".box").value.length;'), 160);
    await inPage(s, 'const b = ctx.chat.node.querySelector(".box"); b.value = ""; b.dispatchEvent(new Event("input")); return true;');

    // The pointer over the panel expands it; at 340 px the header's labels are visually hidden
    // but still there for readers.
    const p1 = await panelRect(s);
    await pointTo(s, win, Math.round(win.x + p1.x + p1.w / 2), Math.round(win.y + p1.y + p1.h / 2));
    await until(() => inPage(s, 'return !ctx.chat.node.classList.contains("mini");'), 'the expanded panel');
    await sleep(400);
    const labels = await inPage(s, `const q = (sel) => ctx.chat.node.querySelector(sel);
      const m = q('.mind span'), v = q('.vox span');
      return { w: ctx.chat.node.getBoundingClientRect().width, mind: m.textContent, mindW: m.getBoundingClientRect().width,
        vox: v.textContent, voxW: v.getBoundingClientRect().width, label: q('.mind').getAttribute('aria-label') };`);
    assert.equal(Math.round(labels.w), 340);
    assert.equal(labels.mind, 'Basic');
    assert.ok(labels.mindW <= 1 && labels.voxW <= 1, JSON.stringify(labels));
    assert.ok(labels.vox.length > 0);
    screenshot('chat-panel');

    // The grip stops at 280 × 220. The press shows the whole chat, as tall as the talk so far
    // (over 600 px): the grip is dragged on far past the smallest size.
    const p2 = await panelRect(s);
    const gx = Math.round(win.x + p2.x + p2.w - 10);
    const gy = Math.round(win.y + p2.y + p2.h - 10);
    await pointTo(s, win, gx, gy, { press: true });
    x('xdotool', 'mousedown', '1');
    for (let i = 1; i <= 20; i++) {
      x('xdotool', 'mousemove', String(Math.max(0, gx - 40 * i)), String(Math.max(0, gy - 40 * i)));
      await sleep(30);
    }
    // The page takes the moves at its own pace on a loaded machine: the button is let go once the
    // panel has followed the pointer, as a person lets go when it looks right.
    let p3 = null;
    await until(async () => { p3 = await panelRect(s); return Math.round(p3.w) === 280 && Math.round(p3.h) === 220; },
      'the panel at 280 × 220', 60000).catch(async (e) => {
      // What holds the panel taller than its style: the rows' heights.
      const rows = await inPage(s, `const n = ctx.chat.node; return { style: n.style.height,
        rows: [...n.children].filter((c) => !c.hidden).map((c) => [c.className, Math.round(c.getBoundingClientRect().height)]) };`);
      throw new Error(`${e.message}: ${JSON.stringify(p3)} ${JSON.stringify(rows)}`);
    });
    x('xdotool', 'mouseup', '1');
    const kept = await until(() => inPage(s, 'return ctx.store.get("chatSize");'), 'the size kept', 60000);
    assert.deepEqual(JSON.parse(kept), { w: 280, h: 220 });
    p3 = await panelRect(s);
    assert.equal(Math.round(p3.w), 280);
    assert.equal(Math.round(p3.h), 220);
    // The header still shows some of the bot's name, and every button within the panel.
    const top = await inPage(s, `const n = ctx.chat.node, r = n.getBoundingClientRect();
      const name = n.querySelector('.chat-top .who-name').getBoundingClientRect();
      const out = [...n.querySelectorAll('.chat-top button')].filter((b) => b.offsetParent)
        .map((b) => b.getBoundingClientRect()).filter((b) => b.left < r.left || b.right > r.right).length;
      return { name: name.width, out };`);
    assert.ok(top.name >= 20 && top.out === 0, JSON.stringify(top));
    screenshot('chat-panel-small');
  } finally {
    await s.close();
  }
});
