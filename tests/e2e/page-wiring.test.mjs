// The ring's petals, the bot menu's charger, the brain card, the jar card, the first run's brain
// offer, the AI notice and a second person's age card in the real app, with the fake local model
// server (tests/fakes/model_server.py) on Ollama's own port, so in a private network.
// One main app for the ring, the charger, the brain card and the jar; one first run for the offer
// and the notice; one data home started twice for the second person's age card.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, removeDir, tempDir } from './webdriver.mjs';
import {
  answerAge, botLines, botPoint, clickStill, dbRows, holdStill, inPage, mainXWindow, onDisk, overWorkArea,
  pageReady, painted, pixel, pointTo, quorinsWindows, screenshot, sleep, standing, tell, until, x
} from './helpers.mjs';
import { privateNet } from './private_net.mjs';
import { startModelServer } from '../fakes/model_server.mjs';
import { CHARGE_LINES } from '../../web/js/bot/charger.js';
import { GREET_T } from '../../web/js/start/greetings.js';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';

const ESCAPE = '\uE00C';
const press = (s, value) => s.perform([{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }] }]);

const AI_NOTICES = [
  "Just so you know, I'm an AI robot, not a person. Still your buddy though!",
  "Friendly reminder: I'm a little AI, not a person. I like talking with you!",
];
const HINT = 'Try it: give me a click!';
const REPLIES = [
  { match: 'why do you dance', reply: 'Because music makes my feet happy!', actions: [] },
  { match: 'why do you sing', reply: 'Singing keeps my circuits warm.', actions: [] },
  { reply: 'I hear you.', actions: [] },
];

let desk; // the desktop's colour where no window shows

const dataFolder = (home) => join(home, 'data', 'com.tallowmere.quorins');

/** Ends the app and waits for its windows to go, so the next app's window is the only one. */
async function closeApp(s) {
  await s.close();
  await until(() => quorinsWindows().length === 0, 'the app\'s windows to go', 30000).catch(() => {});
}

/** The page point at the middle of `selector` once it stands still (within 2 px) over a few looks. */
function still(s, selector) {
  let last = null;
  let same = 0;
  return until(async () => {
    const now = await inPage(s, `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const n = document.querySelector(args[0]);
      if (!n) return null;
      const b = n.getBoundingClientRect();
      if (!(b.width > 0 && b.height > 0)) return null;
      return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };`, selector);
    same = now && last && Math.abs(now.x - last.x) <= 2 && Math.abs(now.y - last.y) <= 2 ? same + 1 : 0;
    last = now;
    if (same < 2) await sleep(100);
    return same >= 2 ? now : null;
  }, `${selector} standing still`, 30000);
}

/**
 * The screen point at the middle of `selector` once it stands still and the screen shows it:
 * without a compositor the window shows (and takes the mouse) only where the page says it is
 * clickable, a few frames after the page.
 */
async function onScreen(s, selector) {
  const at = await still(s, selector);
  const win = mainXWindow();
  const [px, py] = [win.x + at.x, win.y + at.y];
  // A busy machine's window catches up with its page seconds later: a net, not a check of time.
  await until(() => pixel(px, py) !== desk, `${selector} on the screen`, 60000);
  return { win, px, py };
}

/**
 * Clicks with `button` where the pointer is until the page hears the press: now and then the first
 * press on a window that has just begun to take the mouse is lost on its way (seen in the second
 * app of one X session); a person would click again, and so does this.
 */
async function pressHere(s, button, what) {
  await inPage(s, `window.__presses = 0;
    if (!window.__pressWatch) {
      window.__pressWatch = true;
      document.addEventListener('pointerdown', () => { window.__presses += 1; }, true);
    }
    return true;`);
  for (let i = 1; ; i++) {
    x('xdotool', 'click', String(button));
    if (await until(() => inPage(s, 'return window.__presses > 0;'), `the press on ${what}`, 3000).catch(() => false)) return;
    if (i === 3) throw new Error(`the page heard none of ${i} presses on ${what}`);
  }
}

/** Clicks `selector` of main through the X server, as the person would. */
async function clickOn(s, selector, button = 1) {
  const { win, px, py } = await onScreen(s, selector);
  await pointTo(s, win, px, py, { press: true });
  await painted(s);
  await pressHere(s, button, selector);
}

/** A picture of the screen into build/test-results/screens/NAME.png once `selector` shows there. */
async function shot(s, selector, name) {
  await onScreen(s, selector);
  await painted(s);
  screenshot(name);
}

/** A right-click on the bot where it is now (standing, or on its charger); waits for the ring. */
async function ringOnBot(s, rect) {
  const win = mainXWindow();
  const [bx, by] = botPoint(win, rect);
  await pointTo(s, win, bx, by, { press: true });
  await painted(s);
  await pressHere(s, 3, 'the bot');
  await until(() => inPage(s, 'return ctx.ring.isOpen();'), 'the ring');
}

const petals = (s, sel) => inPage(s, `return [...ctx.ring.node.querySelectorAll(args[0])]
  .map((b) => ({ label: b.dataset.label, title: b.title }));`, sel);

/** Waits until the page's own clock is `ms` past `from` (for what must not happen meanwhile). */
const pageClockPast = (s, from, ms, what) => until(
  () => inPage(s, 'return ctx.clock.now() - args[0] >= args[1];', from, ms), what, ms + 30000);

if (privateNet(import.meta.url, 'the page wiring in the real app, with the fake model server')) {
  let server;
  before(async () => {
    if (process.env.DISPLAY) desk = pixel(0, 0); // before any window shows
    server = await startModelServer();
    await server.script({ replies: REPLIES });
  });
  after(() => server?.stop());

  test('main: the ring\'s Chat, the bot menu\'s charger, the brain card and the jar', { skip }, async (t) => {
    const s = await startApp();
    try {
      await pageReady(s, 60000, { askAge: true });
      // A person who said "Not now" to the found brain at an earlier start (before the start's own
      // brain choice, 6 s in): no offer covers the bot.
      await inPage(s, 'ctx.store.set("ai:ollama", "no"); return true;');
      await answerAge(s, { earlier: true });
      await overWorkArea(s);
      await holdStill(s);
      const name = await inPage(s, 'return ctx.bot.name;');
      await t.test('a right-click on the bot shows the ring with "Chat" first; a click on it opens the chat panel', async () => {
        const { rect } = await standing(s);
        await ringOnBot(s, rect);
        const main = await petals(s, ':scope > .petal');
        assert.equal(main[0].label, 'Chat');
        assert.ok(main.some((p) => p.label === name), JSON.stringify(main));
        await shot(s, '.ring > .petal[data-label="Chat"]', 'page-wiring-ring-chat');
        await clickOn(s, '.ring > .petal[data-label="Chat"]');
        await until(() => inPage(s, 'return ctx.chat.isOpen() && !ctx.ring.isOpen() && !!document.querySelector("form.chat");'), 'the chat panel');
      });

      await t.test('the bot menu\'s "Charge" docks the bot; then "Get off" lets it down', async () => {
        await inPage(s, 'ctx.chat.close(true); return true;');
        const { rect } = await standing(s);
        await ringOnBot(s, rect);
        await clickOn(s, `.ring > .petal[data-label="${name}"]`);
        await until(() => inPage(s, 'return ctx.ring.node?.classList.contains("split");'), 'the bot menu');
        const items = await petals(s, '.petal.item');
        assert.deepEqual(items.find((i) => i.label === 'Charge'), { label: 'Charge', title: 'Onto its charger, where it stays still' });
        await shot(s, '.ring .petal.item[data-label="Charge"]', 'page-wiring-bot-menu-charge');

        const before = (await botLines(s)).length;
        await clickOn(s, '.ring .petal.item[data-label="Charge"]');
        await until(() => inPage(s, 'return ctx.pet.mode === "hang" && !!ctx.pet.hook && ctx.store.get("docked") === "1";'), 'the bot on its charger');
        await until(async () => (await botLines(s)).slice(before).find((l) => CHARGE_LINES.includes(l)), 'a charge line', 60000);

        // On the charger the bot stands still where its charger is: right-click it there.
        let last = null;
        let same = 0;
        const docked = await until(async () => {
          const now = await inPage(s, `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            const p = ctx.pet;
            return p.mode === 'hang' && p.hook && ctx.botRect.w > 0 ? { x: p.x, y: p.y, rect: ctx.botRect } : null;`);
          same = now && last && now.x === last.x && now.y === last.y ? same + 1 : 0;
          last = now;
          return same >= 4 ? now : null;
        }, 'the bot still on its charger', 30000);
        await ringOnBot(s, docked.rect);
        await clickOn(s, `.ring > .petal[data-label="${name}"]`);
        await until(() => inPage(s, 'return ctx.ring.node?.classList.contains("split");'), 'the bot menu again');
        const again = await petals(s, '.petal.item');
        assert.equal(again.some((i) => i.label === 'Charge'), false);
        assert.deepEqual(again.find((i) => i.label === 'Get off'), { label: 'Get off', title: 'Off the charger, and back to its day' });
        await clickOn(s, '.ring .petal.item[data-label="Get off"]');
        await until(() => inPage(s, 'return ctx.pet.mode !== "hang" && !ctx.pet.hook && ctx.store.get("docked") === "";'), 'the bot off its charger');
        await standing(s); // down on its floor again
      });

      await t.test('"Basic" on the chat panel opens the brain card; "Use" on the local brain sends the next line to it', async () => {
        await inPage(s, 'ctx.openChat(); return true;');
        // The panel opens small; pointed at, it shows its top with the brain button.
        const box = await still(s, 'form.chat');
        const win = mainXWindow();
        await pointTo(s, win, win.x + box.x, win.y + box.y);
        await until(() => inPage(s, 'return ctx.chat.node && !ctx.chat.node.classList.contains("mini");'), 'the panel opened up');
        assert.equal(await inPage(s, 'return ctx.chat.node.querySelector("button.mind").textContent;'), 'Basic');
        await clickOn(s, 'form.chat button.mind');
        await until(() => inPage(s, 'return ctx.cards.kind() === "brain" && !!ctx.cards.node.querySelector("li[data-id=ollama] button");'), 'the brain card with its rows', 60000);
        const rows = await inPage(s, `return [...ctx.cards.node.querySelectorAll('ul.brains li')].map((li) => ({
          id: li.dataset.id, name: li.querySelector('b').textContent, state: li.querySelector('em, button').textContent }));`);
        assert.deepEqual(rows, [
          { id: 'cloud', name: 'Cloud brain', state: 'Use' },
          { id: 'ollama', name: 'qwen3:4b', state: 'Use' },
          { id: 'basic', name: 'Basic', state: 'In use' },
        ]);
        await shot(s, '.card.brain', 'page-wiring-brain-card');

        await clickOn(s, '.card.brain li[data-id="ollama"] button');
        await until(() => inPage(s, 'return ctx.brain?.app?.id === "ollama" && !ctx.cards.isOpen();'), 'the local brain in use');
        assert.equal(await inPage(s, 'return ctx.store.get("ai:ollama");'), 'yes');
        const before = (await botLines(s)).length;
        await tell(s, 'why do you dance');
        await until(async () => (await botLines(s)).slice(before).includes('Because music makes my feet happy!'), 'the brain\'s answer', 40000);
        assert.equal((await server.asked('why do you dance')).length, 1);
      });

      await t.test('a jar of 20 kind words draws 18 slips and lists 20; "×" takes one out of memory.db', async () => {
        const db = join(dataFolder(s.home), 'memory.db');
        const words = Array.from({ length: 20 }, (_, i) => `You are a lovely little robot, thank you (${i + 1})`);
        // As the bot keeps them when the person says "Keep it".
        await inPage(s, `const m = ctx.memory; await m.ready;
          const t = ctx.clock.now();
          for (const [i, w] of args[0].entries()) {
            const at = t - (args[0].length - i) * 60000;
            await m.moment('jar:' + at, 'You said: "' + w + '"', { tags: 'jar, keepsake', imp: 3, meta: { src: 'chat', jar: true, said: at } });
          }
          return true;`, words);
        assert.equal(dbRows(db, "select count(*) as n from memories where json_extract(meta, '$.jar') = 1")[0].n, 20);
        await inPage(s, 'ctx.chat.close(true); ctx.openMemories(); return true;');
        await clickOn(s, '.card .tile[data-kind="jar"]');
        await until(() => inPage(s, 'return ctx.cards.kind() === "jar";'), 'the jar card');
        const jar = await inPage(s, `const c = ctx.cards.node;
          return { slips: c.querySelectorAll('svg.jar-draw g[clip-path] rect').length, rows: c.querySelectorAll('li.mem-row').length,
            line: c.querySelector('.jar-art p').textContent, first: c.querySelector('li.mem-row .mem-text').textContent };`);
        assert.deepEqual(jar, { slips: 18, rows: 20, line: '20 kind things you said to me.', first: `You said: "${words[19]}"` });
        await shot(s, '.card.jar', 'page-wiring-jar-card');

        const id = await inPage(s, 'return Number(ctx.cards.node.querySelector("li.mem-row").dataset.id);');
        assert.equal(dbRows(db, `select count(*) as n from memories where id = ${id}`)[0].n, 1);
        await clickOn(s, `.card.jar li[data-id="${id}"] button.forget`);
        await until(() => dbRows(db, `select count(*) as n from memories where id = ${id}`)[0].n === 0, 'the slip gone from memory.db');
        await until(() => inPage(s, 'return ctx.cards.kind() === "jar" && ctx.cards.node.querySelectorAll("li.mem-row").length === 19;'), 'the jar card drawn again with 19');
        assert.equal(dbRows(db, "select count(*) as n from memories where json_extract(meta, '$.jar') = 1")[0].n, 19);
      });
    } finally {
      await closeApp(s);
    }
  });

  test('a first run: the found brain offered after the click hint; the AI notice once after brain answers', { skip }, async (t) => {
    const s = await startApp();
    try {
      await t.test('no boop on the click hint: the hint ends and the bot offers the local brain', async () => {
        await pageReady(s, 60000, { askAge: true });
        await s.until('return !!document.querySelector(".card.age")', 30000);
        // The start's own brain choice (6 s in) lists the brains while the card is up, offering nothing.
        await until(() => inPage(s, 'return ctx.brains.found.some((o) => o.id === "ollama");'), 'the start\'s brain choice', 60000);
        // The cloud brain is offered first while never answered; this person turned it down.
        await inPage(s, 'ctx.store.set("ai:cloud", "no"); return true;');
        await answerAge(s, { yes: true });
        await holdStill(s); // no idle lines take the bubble from the offer
        await until(async () => (await botLines(s)).includes(HINT), 'the click hint', 60000);
        assert.equal(await inPage(s, 'return !!ctx.clickHint;'), true, 'the hint waits for a boop');
        const offer = await until(() => inPage(s, `const b = ctx.bubble.node;
          const picks = b.querySelector('.picks');
          return picks && { line: b.firstChild.textContent, buttons: [...picks.querySelectorAll('button')].map((n) => n.textContent) };`),
        'the brain offer', 90000).catch(async (e) => {
          // What can hold the offer back: a card, the panel or the ring open, the bot away, no brain found.
          const state = await inPage(s, `return { card: ctx.cards.kind(), chat: !!ctx.chat?.isOpen?.(), ring: !!ctx.ring?.isOpen?.(),
            found: ctx.brains.found.map((o) => o.id), asked: ctx.store.get('ai:ollama'), brain: ctx.brain?.app?.id ?? null,
            hint: !!ctx.clickHint };`).catch((err) => String(err));
          throw new Error(`${e.message} ${JSON.stringify(state)}; the bot said ${JSON.stringify((await botLines(s)).slice(-5))}`);
        });
        // The question stays up while its bubble does (45 s): a loaded machine takes longer than
        // that to look, take the picture and click, so the bubble is held as a person reading it.
        await inPage(s, 'ctx.bubble.t = 600; return true;');
        assert.match(offer.line, /^I found Ollama! Want me to use it as my brain\?/);
        assert.deepEqual(offer.buttons, ['Use it', 'Not now']);
        const lines = await botLines(s);
        assert.ok(lines.lastIndexOf(offer.line) > lines.indexOf(HINT), 'the offer comes after the hint');
        assert.deepEqual(await inPage(s, 'return [ctx.clickHint, ctx.cards.kind()];'), [null, null], 'the hint is over and no name card came');
        await shot(s, '.bubble .picks button', 'page-wiring-first-run-offer');
      });

      await t.test('the AI notice comes once after the first answer\'s quiet, not after a second answer within 3 hours', async () => {
        // The offer's bubble follows the bot: a stroll of its own would keep the button moving.
        await holdStill(s);
        await clickOn(s, '.bubble .picks button');
        await until(() => inPage(s, 'return ctx.brain?.app?.id === "ollama";'), 'the local brain in use');
        // The yes to the age question counted as the notice; make it due.
        await inPage(s, 'ctx.store.remove("aiSaid"); return true;');
        const from = (await botLines(s)).length;
        await tell(s, 'why do you dance');
        await until(async () => (await botLines(s)).slice(from).includes('Because music makes my feet happy!'), 'the first answer', 40000);
        const said = await until(async () => {
          const l = (await botLines(s)).slice(from);
          const i = l.findIndex((t) => AI_NOTICES.includes(t));
          return i >= 0 ? { lines: l, at: i } : null;
        }, 'the AI notice', 60000);
        assert.ok(said.at > said.lines.indexOf('Because music makes my feet happy!'), 'after the answer');
        const saidAt = await inPage(s, 'return ctx.store.get("aiSaid");');
        assert.ok(saidAt, 'the notice is remembered');

        await tell(s, 'why do you sing');
        await until(async () => (await botLines(s)).slice(from).includes('Singing keeps my circuits warm.'), 'the second answer', 40000);
        assert.equal(await inPage(s, 'return ctx.store.get("aiSaid");'), saidAt, 'no second notice planned');
        const t0 = await inPage(s, 'return ctx.clock.now();');
        await pageClockPast(s, t0, GREET_T.aiFirst + GREET_T.aiQuiet + 1500, 'the time a notice would take');
        const notices = (await botLines(s)).slice(from).filter((l) => AI_NOTICES.includes(l));
        assert.equal(notices.length, 1, JSON.stringify(notices));
      });
    } finally {
      await closeApp(s);
    }
  });

  test('a second person\'s age card: Escape and "×" close it unanswered, and it comes back at the next start', { skip }, async (t) => {
    const home = tempDir();
    const db = join(dataFolder(home), 'memory-p2.db');
    const talk = [
      { who: 'me', text: 'hello there' },
      { who: 'bot', text: 'Hi! Nice to see you.' },
    ];
    let keys = [];
    // After the "No" a person's window erases them 3.8 s later: the page's clock passes that
    // and everything of p2 is still there.
    const p2Kept = async (s) => {
      const t0 = await inPage(s, 'return ctx.clock.now();');
      await pageClockPast(s, t0, GREET_T.quitAfterNo + 1500, 'the time an erasure would take');
      const now = await inPage(s, `return { label: ctx.label, adult: ctx.store.get('adult'), name: ctx.store.get('theirName'),
        keys: ctx.rawStore.keys('quorins.p2.'), people: ctx.people.list(), card: !!document.querySelector('.card.age') };`);
      assert.deepEqual([now.label, now.adult, now.name, now.people, now.card], ['p2', null, 'Sam', ['p2'], false]);
      for (const k of keys) assert.ok(now.keys.includes(k), `${k} is kept`);
      assert.ok(existsSync(db), 'memory-p2.db is kept');
      assert.ok(!(await botLines(s)).includes('Sorry, Quorins is just for adults. Bye for now!'));
    };
    const onDiskKept = () => {
      assert.equal(onDisk(home, 'quorins.p2.theirName'), 'Sam');
      for (const k of keys) assert.notEqual(onDisk(home, k), null, `${k} on disk`);
      assert.deepEqual(JSON.parse(onDisk(home, 'quorins.people')), ['p2']);
      assert.ok(existsSync(db));
      assert.equal(dbRows(db, "select count(*) as n from memories where text = 'They have a cat called Tom'")[0].n, 1);
    };
    try {
      await t.test('Escape closes it; every key of p2 and memory-p2.db stay', async () => {
        const s = await startApp({ dataHome: home });
        try {
          await pageReady(s);
          // What the Account card's "Add someone to this computer" runs.
          assert.equal(await inPage(s, 'return await ctx.addPerson();'), 'p2');
          await s.switchToLabel('p2', 60000);
          await pageReady(s, 60000, { askAge: true });
          await s.until('return !!document.querySelector(".card.age button.no")', 30000);
          // What the person did before the question was answered: their name, a talk.
          await inPage(s, `ctx.store.set('theirName', 'Sam');
            for (const e of args[0]) ctx.noteTalk(e.who, e.text); return true;`, talk);
          await inPage(s, 'await ctx.memory.ready; await ctx.memory.fact("pet", "They have a cat called Tom"); return true;');
          assert.ok(existsSync(db));
          assert.deepEqual(await inPage(s, 'return [ctx.store.get("theirName"), ctx.talkLog.map((e) => e.text).slice(-2)];'),
            ['Sam', ['hello there', 'Hi! Nice to see you.']]);
          await until(() => inPage(s, 'return ctx.rawStore.keys("quorins.p2.").includes("quorins.p2.said");'), 'the talk saved');
          keys = await inPage(s, 'return ctx.rawStore.keys("quorins.p2.");');
          assert.ok(keys.includes('quorins.p2.theirName') && keys.includes('quorins.p2.said'), JSON.stringify(keys));

          await press(s, ESCAPE);
          await until(() => inPage(s, 'return !document.querySelector(".card.age");'), 'the age card closed');
          await p2Kept(s);
        } finally {
          await closeApp(s);
        }
        onDiskKept();
      });

      await t.test('the card comes back at the next start; "×" closes it unanswered', async () => {
        const s = await startApp({ dataHome: home });
        try {
          await pageReady(s);
          await s.switchToLabel('p2', 60000); // the main window opens its people again
          await pageReady(s, 60000, { askAge: true });
          await s.until('return !!document.querySelector(".card.age > button.close")', 30000);
          assert.equal(await inPage(s, 'return document.querySelector(".card.age h3").textContent;'), 'Hi! Are you 18 or older?');
          // The card rides with the bot while it drops in: clicked once it stands still.
          await clickStill(s, '.card.age > button.close');
          await until(() => inPage(s, 'return !document.querySelector(".card.age");'), 'the age card closed');
          await p2Kept(s);
        } finally {
          await closeApp(s);
        }
        onDiskKept();
      });
    } finally {
      await removeDir(home);
    }
  });
}
