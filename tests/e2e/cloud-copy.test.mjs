// The cloud copy, the bot file, Our story and the abilities card in the real app, on the fake site
// (tests/fakes/cloud.mjs) and the fake relay, in a private network. A and B are one person's two
// computers, started once for the whole file and signed in to one account (B with A's add code,
// then A's device lock), so A's sealed memories open on B.
//
// The cloud copy: a memory added on A reaches B after each one's "Sync" in the Account card, and
// the cloud holds it sealed (version 2, no plain memories). The bot file: "Save to file" in the
// Memories card writes quorins-dez-<date>.json (one-space JSON) into the Download folder, a second
// save another name beside it, and "Load file" adds back a reminder dropped since, replacing nothing.
// Our story and the abilities card: their content, as text, and pictures of both over a desktop.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { removeDir, tempDir } from './webdriver.mjs';
import {
  backdrop, botLines, cardShot, clickStill, compositor, inPage, joinAccount, readyApp, tell, until,
} from './helpers.mjs';
import { privateNet } from './private_net.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { startRelay } from '../fakes/relay.mjs';

const WAIT = 60000;
// Two apps share the screen: clicks go to the app's own page.
const IN_CARD = { inCard: true };

if (privateNet(import.meta.url, 'the cloud copy, the bot file, Our story and the abilities card')) {
  let relay = null;
  let cloud = null;
  let a = null;
  let b = null;
  let comp = null;
  let desk = null;
  const aHome = tempDir('quorins-e2e-cloud-a-');
  const bHome = tempDir('quorins-e2e-cloud-b-');
  const downloads = join(aHome, 'home', 'Downloads');
  const env = () => ({ QUORINS_SITE_BASE: cloud.base, QUORINS_RELAY_URL: relay.url });
  const filesIn = (dir) => { try { return readdirSync(dir).sort(); } catch { return []; } };
  // A download under way is a hidden part file beside them.
  const savedIn = (dir) => filesIn(dir).filter((f) => !f.startsWith('.'));
  const texts = (s) => inPage(s, 'await ctx.memory.ready; return ctx.memory.items.map((i) => i.text);');

  /** Clicks the button `label` of the open card `css` on `s`, as a person would. */
  async function cardButton(s, css, label) {
    const at = await until(() => inPage(s, `const card = document.querySelector(args[0]);
      const list = card ? [...card.querySelectorAll('button')] : [];
      const i = list.findIndex((e) => e.textContent === args[1]); return i >= 0 ? list[i].className || 'yes' : null;`, css, label),
    `the card ${css} with "${label}"`, 30000);
    await clickStill(s, `${css} button.${at.trim().split(/\s+/).join('.')}`);
  }

  /** Opens the Account card on `s` and clicks its "Sync"; answers once the pass is over and fine. */
  async function syncByHand(s) {
    const before = await inPage(s, 'return ctx.cloud.lastSync;');
    await inPage(s, 'ctx.chat?.close?.(true); ctx.useFeature("account"); return true;');
    await until(() => inPage(s, 'return ctx.cards.kind() === "account" && !!ctx.cards.node.querySelector(".dhead button");'), 'the Account card with its devices', 30000);
    const sync = await inPage(s, `return [...ctx.cards.node.querySelectorAll('.dhead button')].findIndex((e) => e.textContent === 'Sync') + 1;`);
    assert.ok(sync > 0, 'a Sync button');
    await clickStill(s, `.dhead button:nth-of-type(${sync})`, IN_CARD);
    await until(() => inPage(s, 'return ctx.cloud.lastSync > args[0] && !ctx.cloud.problem;', before), 'the pass after "Sync"', WAIT)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await inPage(s, 'return ctx.cloud.problem;'))}`); });
    await inPage(s, 'ctx.cards.close(); return true;');
  }

  before(async () => {
    relay = await startRelay();
    cloud = await startCloud();
    comp = compositor();
    desk = await backdrop('#6d8fbf');
    a = await readyApp({ still: true, env: env(), dataHome: aHome });
    b = await readyApp({ still: true, env: env(), dataHome: bHome });
    for (const s of [a, b]) await until(() => inPage(s, 'return ctx.friends.ready;'), 'the relay greeting the app', 30000);
    await joinAccount(a, b, 'cloud@example.com', cardButton);
  });

  after(async () => {
    for (const s of [a, b]) await s?.close();
    desk?.stop();
    comp?.stop();
    await relay?.stop();
    await cloud?.close();
    for (const d of [aHome, bHome]) await removeDir(d);
  });

  test('one account: a memory added on A shows on B after each one\'s "Sync"; the cloud keeps it sealed', async () => {
    const tea = 'They drink green tea with <b>honey</b>';
    assert.ok(!(await texts(b)).includes(tea));
    await inPage(a, 'await ctx.memory.fact("likes:tea", args[0]); return true;', tea);
    await syncByHand(a);
    const vault = cloud.state.accounts.get('cloud@example.com').vault;
    assert.equal(vault?.v, 2, 'the memories travel sealed');
    assert.equal(vault.memory, undefined);
    assert.ok(!JSON.stringify(vault).includes('green tea'), 'no memory in the clear in the cloud');
    await syncByHand(b);
    await until(async () => (await texts(b)).includes(tea), 'A\'s memory on B', WAIT)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await texts(b))}`); });
  });

  test('"Save to file" twice: quorins-dez-<date>.json and another name beside it; "Load file" adds back a dropped reminder, replacing nothing', async () => {
    const fig = 'They keep a fig tree on the balcony';
    await inPage(a, `await ctx.memory.fact("fig", args[0]);
      ctx.reminders.add({ at: ctx.clock.now() + 2 * 3600000, what: 'water the fig' }); return true;`, fig);
    const reminder = await inPage(a, 'return ctx.reminders.list().find((r) => r.what === "water the fig");');
    assert.ok(reminder, 'the reminder is set');
    const day = await inPage(a, `const d = new Date(ctx.clock.now());
      return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');`);
    const name = `quorins-dez-${day}.json`;

    await inPage(a, 'ctx.cards.close(); ctx.openMemories(); return true;');
    await clickStill(a, 'button.corner.info', IN_CARD);
    await until(() => inPage(a, 'return ctx.cards.node?.querySelectorAll(".mem-file .tile").length >= 2;'), 'the file tiles');
    const from = (await botLines(a)).length;
    for (const n of [1, 2]) {
      await clickStill(a, '.mem-file .tile:nth-child(1)', IN_CARD);
      await until(() => savedIn(downloads).length === n, `save ${n} in the Download folder`, WAIT)
        .catch((e) => { throw new Error(`${e.message}: ${filesIn(downloads)}`); });
    }
    const saved = savedIn(downloads);
    assert.ok(saved.includes(name), JSON.stringify(saved));
    const other = saved.find((f) => f !== name);
    assert.match(other, /^quorins-dez-\d{4}-\d\d-\d\d.*\.json$/, 'the second save keeps the first');
    const text = readFileSync(join(downloads, name), 'utf8');
    assert.match(text, /^\{\n "quorins": "backup",\n "v": 1,\n "at": "/, 'one-space JSON');
    const file = JSON.parse(text);
    assert.equal(file.me.bot, await inPage(a, 'return ctx.botKey();'));
    assert.ok(file.memory.items.some((i) => i.text === fig), 'the memory is in the file');
    assert.ok(file.extra.reminders.some((r) => r.id === reminder.id), 'the reminder is in the file');
    assert.deepEqual(JSON.parse(readFileSync(join(downloads, other), 'utf8')).memory.items.length, file.memory.items.length);
    await until(async () => (await botLines(a)).slice(from).includes('Saved. Keep it somewhere safe.'), 'the saved line');
    await until(() => inPage(a, 'return ctx.cards.node?.textContent.includes("saved ");'), 'the card telling when it was saved');
    await until(() => filesIn(downloads).length === 2, 'no part file left', WAIT);

    // The reminder dropped here comes back from the file, under its own id, and nothing doubles.
    await inPage(a, 'ctx.reminders.save(ctx.reminders.list().filter((r) => r.id !== args[0])); return true;', reminder.id);
    const memories = (await texts(a)).length;
    const others = await inPage(a, 'return ctx.reminders.list().length;');
    // Clicked by the page's own script: a picker opened so waits for its input to be set.
    await inPage(a, 'document.querySelectorAll(".mem-file .tile")[1].click(); return true;');
    const input = await until(async () => { try { return await a.find('input.pick-file'); } catch { return null; } }, 'the file picker', 30000);
    const said = (await botLines(a)).length;
    await a.cmd('POST', `/element/${input}/value`, { text: join(downloads, name) });
    await until(async () => (await botLines(a)).slice(said).includes('Added back. Nothing here was replaced.'), 'the added line', WAIT);
    const back = await inPage(a, 'return ctx.reminders.list();');
    assert.deepEqual(back.find((r) => r.id === reminder.id), reminder);
    assert.equal(back.length, others + 1);
    assert.equal((await texts(a)).length, memories, 'no memory doubled');
  });

  test('Our story and the abilities card: moments as text, what the bot can do, a chip opening its card', async () => {
    await inPage(a, `const m = ctx.memory; await m.ready;
      await m.moment('story:first', 'Our first chat, about <i>tea</i>');
      await m.moment('story:visit', 'We went to see a friend together');
      ctx.cards.close(); ctx.openStory(); return true;`);
    await until(() => inPage(a, 'return ctx.cards.kind() === "story";'), 'the story card');
    const story = await inPage(a, `const c = ctx.cards.node;
      return { head: c.querySelector('.storyhead')?.textContent ?? '', rows: [...c.querySelectorAll('ol.timeline li')].map((l) => l.textContent),
        marks: c.querySelectorAll('ol.timeline i').length };`);
    assert.match(story.head, /^\d+\s*days? together/); // the number and the caption sit side by side
    assert.ok(story.rows[0].includes('We went to see a friend together'), JSON.stringify(story.rows));
    assert.ok(story.rows.some((r) => r.includes('Our first chat, about <i>tea</i>')), 'markup shows as its characters');
    assert.equal(story.marks, 0);
    await cardShot(a, 'cloud-copy-story');

    await inPage(a, 'ctx.cards.close(); return true;');
    const from = (await botLines(a)).length;
    await tell(a, 'what can you do?');
    await until(() => inPage(a, 'return ctx.cards.kind() === "abilities";'), 'the abilities card', WAIT);
    const card = await inPage(a, `const c = ctx.cards.node;
      return { title: c.querySelector('h3')?.textContent, groups: [...c.querySelectorAll('section b')].map((n) => n.textContent),
        chips: c.querySelectorAll('button[data-word]').length };`);
    assert.equal(card.title, 'What Dez can do');
    assert.deepEqual(card.groups.slice(0, 3), ['Play', 'Friends', 'Your files']);
    assert.ok(card.chips >= 20, `${card.chips} chips`);
    await until(async () => (await botLines(a)).slice(from).includes("Lots! Here's everything. Tap one or just ask."), 'the answer');
    await inPage(a, 'ctx.chat.close(true); return true;');
    await cardShot(a, 'cloud-copy-abilities');
    // On a slow machine another card (a check-in, an offer) may have taken the frame meanwhile:
    // the person asks for this one again.
    if (await inPage(a, 'return ctx.cards.kind();') !== 'abilities') await inPage(a, 'ctx.openAbilities(); return true;');
    await clickStill(a, 'button[data-word="stickers"]', IN_CARD).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await inPage(a, 'return { card: ctx.cards.kind(), placed: ctx.cards.node?.style.left ?? null };'))}`);
    });
    await until(() => inPage(a, 'return ctx.cards.kind() === "stickers";'), 'the Stickers card from its chip', WAIT);
    await inPage(a, 'ctx.cards.close(); return true;');
  });
}
