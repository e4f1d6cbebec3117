// Friends and own devices in the real app, on the fake relay (tests/fakes/relay.mjs) and the fake
// site (tests/fakes/cloud.mjs). A and B are two people's apps: A's friend link, handed to B by a
// second process, makes them friends. Then B quits and C, a fresh app, signs in to A's account
// with A's add code: the bot hops to C, A asks whether the new computer is the person's own, a
// click on A's bot brings it back, and an AI helper's `say` through C shows on A.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { APP_BIN, appHome } from './webdriver.mjs';
import {
  botPoint, clickStill, holdStill, inPage, mcp, pointTo, readyApp, screenshot as screenshotOf,
  largestWindow, tool, until, x,
} from './helpers.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { startRelay } from '../fakes/relay.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';

let relay = null;
let cloud = null;
let a = null;
let b = null;
let c = null;
const clients = [];

const env = () => ({ QUORINS_SITE_BASE: cloud.base, QUORINS_RELAY_URL: relay.url });

/** Every line the bot of `s` said, in order (kept by the page from here on). */
const keepLines = (s) => inPage(s, `window.__lines = [];
  const own = ctx.say;
  ctx.say = (t, secs) => { window.__lines.push(String(t)); return own(t, secs); };
  return true;`);
/** Waits until the bot of `s` said `line` (or one of several lines). */
const said = (s, line, what, ms = 30000) =>
  until(() => inPage(s, 'return (window.__lines ?? []).some((l) => args[0].includes(l));', [line].flat()), what ?? `"${line}"`, ms);

/** Hands a link to the app of `s` as a second start of the app does (the agent channel). */
function handOver(s, link) {
  const r = spawnSync(APP_BIN, [link], { env: { ...process.env, ...appHome(s.home) }, timeout: 30000, encoding: 'utf8' });
  assert.equal(r.status, 0, `the second start handed the link over: ${r.stderr}`);
}

/** Clicks the button labelled `label` of the open card `css` once the card stands still. */
async function answer(s, css, label) {
  await until(() => inPage(s, `const card = document.querySelector(args[0]);
    return !!card && [...card.querySelectorAll('button')].some((b) => b.textContent === args[1]);`, css, label),
  `the card ${css} with "${label}"`, 30000);
  await clickStill(s, `${css} button.yes`);
}

/** The main window of the app of `s` (two apps share the screen here). */
function appWindow(s) {
  const best = largestWindow(s.appPid());
  assert.ok(best, 'the app\'s window');
  return best;
}

const friendIds = (s) => inPage(s, 'return [...ctx.friends.list.keys()];');
const relayKey = (s) => inPage(s, 'return ctx.friends.key;');

before(async () => {
  if (skip) return;
  relay = await startRelay();
  cloud = await startCloud();
  a = await readyApp({ still: true, env: env() });
  b = await readyApp({ still: true, env: env() });
  await keepLines(a);
  await keepLines(b);
  for (const s of [a, b]) await until(() => inPage(s, 'return ctx.friends.ready;'), 'the relay greeting the app', 30000);
});

after(async () => {
  for (const m of clients) await m.close().catch(() => {});
  for (const s of [a, b, c]) await s?.close();
  await relay?.stop();
  await cloud?.close();
});

test('a friend link handed to a second start: "Add a friend?", "Yes, add them", each knows the other', { skip }, async () => {
  const code = await relay.codeOf(await relayKey(a));
  handOver(b, `quorins://friend/${code}`);
  await until(() => inPage(b, 'return document.querySelector(".card.approve h3")?.textContent ?? null;')
    .then((t) => t === 'Add a friend?'), 'the friend card on B', 30000);
  await answer(b, '.card.approve', 'Yes, add them');
  // A friend's id is the relay's name for them, never their key.
  const [ia, ib] = [relay.idOf(await relayKey(a)), relay.idOf(await relayKey(b))];
  await until(async () => (await friendIds(a)).includes(ib) && (await friendIds(b)).includes(ia), 'A and B in each other\'s lists', 30000);
});

test('own devices: C signs in with A\'s add code, the bot hops there and back, a helper reaches it through C', { skip }, async () => {
  await b.close();
  b = null;
  // A signs in through the app's own account client.
  await inPage(a, `await ctx.cloud.sendCode('a@example.com', true);
    await ctx.cloud.verify('a@example.com', '123456', true); return true;`);
  const { code } = await inPage(a, 'return await ctx.cloud.addDevice();');

  c = await readyApp({ still: true, env: env() });
  await keepLines(c);
  handOver(c, `quorins://add/${code}`);
  await until(() => inPage(c, 'return document.querySelector(".card.approve h3")?.textContent ?? null;')
    .then((t) => t === 'Sign this device in?'), 'the sign-in card on C', 30000);
  await answer(c, '.card.approve', 'Yes, sign in');
  await until(() => inPage(c, 'return ctx.cloud.signedIn;'), 'C signed in', 30000);
  // The account's relay key reaches a new device with the account's copy; handed over here.
  await inPage(c, 'ctx.friends.useKey(args[0]); return true;', await relayKey(a));

  // The new computer answers A's roll call only once it holds the lock; before, A says it plainly.
  await said(a, ["I'm on your other device now. Click me to bring me back.",
    'Your Linux computer is connected! I hopped over there. Click me to bring me back.'], 'A telling the bot hopped over');
  await until(() => inPage(a, 'return document.querySelector(".card.knock")?.textContent ?? "";')
    .then((t) => t.includes('Your Linux computer just joined your account. Is this you?')), 'the question on A', 30000);
  await answer(a, '.card.knock', "Yes, it's me");
  await until(async () => {
    const [la, lc] = [await inPage(a, 'return ctx.lock.current?.id ?? null;'), await inPage(c, 'return ctx.lock.current?.id ?? null;')];
    return la && la === lc;
  }, 'one lock on A and C', 30000);

  // A click on A's bot brings it back (the two bots stand apart: C's window lies over A's).
  await holdStill(a);
  await inPage(a, 'ctx.pet.x = ctx.viewWidth * 0.25; return true;');
  await inPage(c, 'ctx.pet.x = ctx.viewWidth * 0.75; return true;');
  // Away, the bot sleeps where it stands: its rectangle, once drawn where it was put (a sleeping
  // bot is drawn only every few frames) and the same over two looks.
  let last = null;
  const rect = await until(async () => {
    const now = await inPage(a, `const p = ctx.pet; const r = ctx.botRect;
      return p.grounded && p.vy === 0 && r.w > 0 && Math.abs(r.x + r.w / 2 - p.x) < r.w / 2 ? r : null;`);
    const same = now && last && ['x', 'y', 'w', 'h'].every((k) => Math.abs(now[k] - last[k]) < 1);
    last = now;
    return same ? now : null;
  }, 'A\'s bot resting', 30000);
  const win = appWindow(a);
  const [px, py] = botPoint(win, rect);
  try {
    await pointTo(a, win, px, py, { press: true });
  } catch (e) {
    // What stood where: both bots' regions, what might walk them, and the pointer's window.
    const seen = await Promise.all([a, c].map((s) => inPage(s, `return { hit: ctx.botHitRect, away: ctx.friends.away,
      mode: ctx.pet.mode, x: ctx.pet.x, target: ctx.pet.target, keepOut: ctx.pet.keepOut, chat: ctx.chat.isOpen() };`)));
    screenshotOf('relay-press');
    throw new Error(`${e.message}: ${JSON.stringify({ win, px, py, a: seen[0], c: seen[1], at: x('xdotool', 'getmouselocation', '--shell') })}`);
  }
  x('xdotool', 'click', '1');
  await said(a, "I'm here!", 'the bot back on A');
  await until(() => inPage(c, 'return ctx.friends.away;'), 'C away now', 30000);

  // An AI helper connected to C reaches the bot on A.
  const m = await mcp(c, 'Relay test');
  clients.push(m);
  const r = await tool(m, 'say', { text: 'Hello from the other computer' });
  assert.equal(r.error, false, r.text);
  await said(a, 'Hello from the other computer', 'the helper\'s line on A');
});
