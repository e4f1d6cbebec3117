// The first-run questions and the update card in the real app: the age question comes at start,
// "Yes" introduces the bot, "No" in the main window ends the app; the update card shows for a
// newer version on the (fake) maker's site and not for one without this platform's digest.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { startApp } from './webdriver.mjs';
import { answerAge, inPage, pageReady, painted, screenshot, until } from './helpers.mjs';
import { startCloud } from '../fakes/cloud.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';

/** The app's own process (started by the driver) for the session's home. */
function appPids(s) {
  const home = `HOME=${join(s.home, 'home')}\0`;
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (readFileSync(`/proc/${d}/comm`, 'utf8').trim() !== 'quorins') continue;
      if (readFileSync(`/proc/${d}/environ`, 'latin1').includes(home)) out.push(Number(d));
    } catch { /* gone or not ours */ }
  }
  return out;
}

test('the age question at start; "Yes" introduces the bot and is not asked again', { skip }, async () => {
  const s = await startApp();
  try {
    await pageReady(s, 60000, { askAge: true });
    await s.until(`return !!document.querySelector('.card.age')`, 20000);
    const card = await inPage(s, () => {
      const c = document.querySelector('.card.age');
      const r = c.getBoundingClientRect();
      return { head: c.querySelector('h3').textContent, buttons: [...c.querySelectorAll('button')].map((b) => b.textContent), w: r.width, h: r.height };
    });
    assert.equal(card.head, 'Hi! Are you 18 or older?');
    assert.ok(card.buttons.includes("Yes, I'm 18 or older") && card.buttons.includes('No'));
    assert.ok(card.w > 200 && card.h > 80, `the card has its size (${card.w} x ${card.h})`);
    await s.until(`return !!document.querySelector('.card.age').style.left`);
    await painted(s);
    screenshot('age-question');
    const line = await answerAge(s, { keepLine: true });
    assert.equal(line, "Great! I'm Dez, a little AI robot. Double-click me to chat.");
    await s.until('const p = window.__quorinsPage.ctx.pet; return p.grounded && p.vy === 0;', 30000);
    // Under software GL the fall can outlast the line: the same line again for the picture.
    await inPage(s, (page, l) => { page.ctx.say(l, 8); return true; }, line);
    await painted(s);
    screenshot('age-yes');
    assert.equal(await inPage(s, 'return ctx.store.get("adult");'), 'yes');
    assert.equal(await inPage(s, 'return !!document.querySelector(".card.age");'), false);
  } finally {
    await s.close();
  }
});

test('"No" in the main window ends the app about 3.8 s later', { skip }, async () => {
  const s = await startApp();
  try {
    await pageReady(s, 60000, { askAge: true });
    const pids = await until(() => (appPids(s).length ? appPids(s) : null), 'the app process');
    await answerAge(s, { yes: false });
    const line = await inPage(s, 'return ctx.bubble.node.firstChild.textContent;');
    assert.equal(line, 'Sorry, Quorins is just for adults. Bye for now!');
    await new Promise((r) => setTimeout(r, 2500));
    assert.ok(pids.some((p) => { try { process.kill(p, 0); return true; } catch { return false; } }), 'still running before 3.8 s');
    await until(() => pids.every((p) => { try { process.kill(p, 0); return false; } catch { return true; } }), 'the app gone', 10000);
  } finally {
    await s.close().catch(() => {});
  }
});

test('the fake site\'s version.json shows the update card; without this platform\'s digest none', { skip }, async () => {
  const cloud = await startCloud({ version: { version: '0.10.0', note: 'Faster <b>hops</b>', linux: { sha256: 'c0'.repeat(32) } } });
  // The app learns the fake site's address from its environment.
  const s = await startApp({ env: { QUORINS_SITE_BASE: cloud.base } });
  try {
    await pageReady(s, 60000, { askAge: true });
    await answerAge(s);
    assert.equal(await inPage(s, 'return ctx.siteBase;'), cloud.base);
    const shown = await inPage(s, async (page) => {
      const ctx = page.ctx;
      ctx.store.remove('updateAsked');
      await ctx.checkUpdate();
      const c = document.querySelector('.card.update');
      return c && { text: c.querySelector('p').textContent, note: c.querySelector('p.note').textContent, bold: !!c.querySelector('b'), version: ctx.appVersion };
    });
    assert.deepEqual(shown, { text: "There's a new me! Want to update now?", note: 'Faster <b>hops</b>', bold: false, version: '0.9.26' });
    assert.equal(cloud.requests.filter((r) => r.url === '/version.json').length, 1);
    await s.until(`return !!document.querySelector('.card.update').style.left`);
    await painted(s);
    screenshot('update-card');
    await inPage(s, 'document.querySelector(".card.update button.no").click(); return true;');

    cloud.setVersion({ version: '0.10.0', windows: { sha256: 'c0'.repeat(32) } });
    const none = await inPage(s, async (page) => {
      page.ctx.store.remove('updateAsked');
      await page.ctx.checkUpdate();
      return { card: !!document.querySelector('.card.update'), asked: page.ctx.store.get('updateAsked') };
    });
    assert.deepEqual(none, { card: false, asked: null });
    assert.equal(cloud.requests.filter((r) => r.url === '/version.json').length, 2);
  } finally {
    await s.close();
    await cloud.close();
  }
});
