// Files between own devices in the real app, in a private network, on the fake relay
// (tests/fakes/relay.mjs) and the fake site (tests/fakes/cloud.mjs). A and B are two computers of
// one account, started once: A signs in, B signs in with A's add code and is taken as the person's
// own, and the bot is called home to A. Then the cases: a selfie taken on A.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { APP_BIN, appHome } from './webdriver.mjs';
import { geometry, inPage, painted, pointTo, readyApp, screenshot, standing, until, x } from './helpers.mjs';
import { privateNet } from './private_net.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { startRelay } from '../fakes/relay.mjs';

if (privateNet(import.meta.url, 'files between own devices')) {
  let relay = null;
  let cloud = null;
  let a = null;
  let b = null;

  const env = () => ({ QUORINS_SITE_BASE: cloud.base, QUORINS_RELAY_URL: relay.url });
  /** The received pictures' folder of the app of `s` (no user-dirs file: the usual names). */
  const pictures = (s) => join(s.home, 'home', 'Pictures', 'Quorins');
  /** Finished files of a folder (a file being written has a hidden name till done). */
  const filesIn = (dir) => (existsSync(dir) ? readdirSync(dir).filter((n) => !n.startsWith('.')) : []);

  /** Hands a link to the app of `s` as a second start of the app does (the agent channel). */
  function handOver(s, link) {
    const r = spawnSync(APP_BIN, [link], { env: { ...process.env, ...appHome(s.home) }, timeout: 30000, encoding: 'utf8' });
    assert.equal(r.status, 0, `the second start handed the link over: ${r.stderr}`);
  }

  /** Waits for the open card `css` with a button labelled `label`, and clicks its yes button. */
  async function answer(s, css, label) {
    await until(() => inPage(s, `const card = document.querySelector(args[0]);
      return !!card && [...card.querySelectorAll('button')].some((b) => b.textContent === args[1]);`, css, label),
    `the card ${css} with "${label}"`, 30000);
    await s.click(await s.find(`${css} button.yes`));
  }

  /** The main window of the app of `s` (two apps share the screen here). */
  function appWindow(s) {
    const ids = x('xdotool', 'search', '--onlyvisible', '--pid', String(s.appPid()), '--name', '^Quorins$').trim().split('\n').filter(Boolean);
    let best = null;
    for (const id of ids) {
      const g = geometry(id);
      if (!best || g.w * g.h > best.w * best.h) best = { id, ...g };
    }
    assert.ok(best, 'the app\'s window');
    return best;
  }

  /** Clicks the element `css` of the app of `s` through the X server, as the person would,
   * once it stands still; the press must reach that app's window (its hit regions). */
  async function clickOnScreen(s, css) {
    let last = null;
    const r = await until(async () => {
      const now = await inPage(s, `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const e = document.querySelector(args[0]); if (!e) return null;
        const b = e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height];`, css);
      const same = now && last && now.every((v, i) => Math.abs(v - last[i]) <= 1);
      last = now;
      return same ? now : null;
    }, `${css} standing still`, 30000);
    const win = appWindow(s);
    await pointTo(s, win, Math.round(win.x + r[0] + r[2] / 2), Math.round(win.y + r[1] + r[3] / 2), { press: true });
    x('xdotool', 'click', '1');
  }

  before(async () => {
    relay = await startRelay();
    cloud = await startCloud();
    a = await readyApp({ still: true, env: env() });
    b = await readyApp({ still: true, env: env() });
    for (const s of [a, b]) await until(() => inPage(s, 'return ctx.friends.ready;'), 'the relay greeting the app', 30000);
    // One account: A signs in, B with A's add code, and A takes B as the person's own.
    await inPage(a, `await ctx.cloud.sendCode('a@example.com', true);
      await ctx.cloud.verify('a@example.com', '123456', true); return true;`);
    const { code } = await inPage(a, 'return await ctx.cloud.addDevice();');
    handOver(b, `quorins://add/${code}`);
    await answer(b, '.card.approve', 'Yes, sign in');
    await until(() => inPage(b, 'return ctx.cloud.signedIn;'), 'B signed in', 30000);
    // The account's relay key reaches a new device with the account's copy; handed over here.
    await inPage(b, 'ctx.friends.useKey(args[0]); return true;', await inPage(a, 'return ctx.friends.key;'));
    await answer(a, '.card.knock', "Yes, it's me");
    await until(async () => {
      const [la, lb] = [await inPage(a, 'return ctx.lock.current?.id ?? null;'), await inPage(b, 'return ctx.lock.current?.id ?? null;')];
      return la && la === lb;
    }, 'one lock on A and B', 30000);
    // The bot hopped to the new computer; it comes home to A.
    await until(() => inPage(a, 'ctx.callBack(); return !ctx.friends.away;'), 'the bot home on A', 30000);
    await until(() => inPage(b, 'return ctx.friends.away;'), 'B away', 30000);
  });

  after(async () => {
    for (const s of [a, b]) await s?.close();
    await relay?.stop();
    await cloud?.close();
  });

  test('a selfie: the mock camera opens over A\'s bot, the shutter clicked on the screen saves it in Pictures/Quorins, B\'s wall gets it', async () => {
    // The bots stand apart: B's window lies over A's.
    await inPage(b, 'ctx.pet.x = ctx.viewWidth * 0.2; return true;');
    await inPage(a, 'ctx.pet.x = ctx.viewWidth * 0.6; return true;');
    await standing(a);
    assert.equal(await inPage(a, 'return await ctx.openCamera();'), true);
    await until(() => inPage(a, 'const v = ctx.cameraView; return !!v && v.videoWidth > 0 && ctx.pet.target == null;'),
      'the camera showing and the bot in front of it', 30000);
    const seen = await inPage(a, `const r = (e) => { const b = e.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height }; };
      return { cam: r(ctx.cameraView), bar: r(document.querySelector('.selfie-bar')), bot: ctx.botRect, stage: ctx.canvas === ctx.cameraView.nextElementSibling };`);
    assert.ok(seen.stage, 'the video just before the stage canvas');
    const inside = (o, i) => i.x >= o.x && i.y >= o.y && i.x + i.w <= o.x + o.w && i.y + i.h <= o.y + o.h;
    assert.ok(inside(seen.cam, { x: seen.bot.x + seen.bot.w / 2, y: seen.bot.y + seen.bot.h / 2, w: 0, h: 0 }), `the bot in the picture: ${JSON.stringify(seen)}`);
    assert.ok(seen.bar.y >= seen.cam.y + seen.cam.h, 'the bar below the picture');
    await painted(a);
    screenshot('selfie-camera');

    const before = filesIn(pictures(a));
    await clickOnScreen(a, '.selfie-bar .shutter');
    const name = await until(() => filesIn(pictures(a)).find((n) => !before.includes(n)), 'the selfie in A\'s Pictures/Quorins', 60000);
    assert.match(name, /^Selfie with Dez \d{4}-\d{2}-\d{2} \d{5}\.jpg$/);
    const [w, h] = x('identify', '-format', '%w %h', join(pictures(a), name)).split(' ').map(Number);
    assert.ok(Math.max(w, h) <= 1600 && Math.min(w, h) > 0, `${w} x ${h}`);
    assert.equal(await inPage(a, 'return !!ctx.cameraView || !!document.querySelector(".selfie-bar:not(.flash)");'), false, 'the camera closed');
    const [entry] = await inPage(a, 'return ctx.selfies.list();');
    assert.equal(entry.from, 'Dez, a selfie');

    // The other computer gets the picture through the device pipe and pins a square copy.
    const there = await until(() => inPage(b, 'return ctx.selfies.list().find((e) => e.id === args[0]) ?? null;', entry.id),
      'the selfie on B\'s wall', 90000);
    assert.equal(there.sq, 1);
  });
}
