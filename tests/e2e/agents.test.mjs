// AI helpers drive the bot in the real app: the official MCP client spawns `quorins mcp` with the
// app's own HOME, so every call goes through the agent channel into the page and back. The site
// is tests/fakes/cloud.mjs (for voice clips).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from './webdriver.mjs';
import {
  clickStill, inPage, mainXWindow, mcp, overWorkArea, pageReady, screenshot, sleep, tool, until, x,
} from './helpers.mjs';
import { startCloud } from '../fakes/cloud.mjs';

const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs the X session of tests/e2e/session.sh';
const CONNECTED = (name) => `We're connected! ${name} can talk to you through me now.`;

let s = null;
let cloud = null;
let bot = 'Dez';
const clients = [];

/** An AI app connected through the official MCP client, closed after the tests. */
async function connect(title) {
  const client = await mcp(s, title);
  clients.push(client);
  return client;
}

const bubbleText = () => inPage(s, 'return document.querySelector(".bubble .t")?.textContent ?? "";');
const untilBubble = (text, ms = 20000) => until(async () => (await bubbleText()) === text, `the bubble saying ${text}`, ms);
// A picture of the screen once it shows the card (cards pop in; a loaded machine paints late).
async function shotOf(name, css) {
  const win = mainXWindow();
  let shot = null;
  for (let i = 0; i < 20; i++) {
    await s.execute('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
    await sleep(500);
    const r = await inPage(s, 'const b = document.querySelector(args[0]).getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height };', css);
    shot = screenshot(name);
    const corners = [[r.x + 12, r.y + 12], [r.x + r.w - 12, r.y + 12], [r.x + 12, r.y + r.h - 12], [r.x + r.w - 12, r.y + r.h - 12]];
    if (corners.every(([px, py]) => shot.at(Math.round(win.x + px), Math.round(win.y + py)) !== '#000000')) return shot;
  }
  return shot;
}

before(async () => {
  if (skip) return;
  cloud = await startCloud();
  s = await startApp({ env: { QUORINS_SITE_BASE: cloud.base } });
  await pageReady(s, 60000);
  await overWorkArea(s);
  // Every line said in the bubble, in order.
  bot = await inPage(s, `window.__lines = [];
    const own = ctx.say;
    ctx.say = (t, secs) => { window.__lines.push(String(t)); return own(t, secs); };
    return ctx.bot.name;`);
});

after(async () => {
  for (const c of clients) await c.close().catch(() => {});
  await s?.close();
  await cloud?.close();
});

test('connecting greets once by name, as text; say, act and unknown tools', { skip }, async () => {
  const agent = await connect('E2E Agent');
  await untilBubble(CONNECTED('E2E Agent'));
  const again = await connect('E2E Agent');
  assert.deepEqual(await tool(again, 'say', { text: 'Hello from the agent' }), { text: `${bot} said it.`, error: false });
  await untilBubble('Hello from the agent');
  const lines = await inPage(s, 'return window.__lines;');
  assert.equal(lines.filter((l) => l === CONNECTED('E2E Agent')).length, 1);

  const evil = '<img src=x onerror="window.__pwned=1">';
  await connect(evil);
  await untilBubble(CONNECTED(evil));
  assert.equal(await inPage(s, 'return !!document.querySelector(".bubble img") || !!window.__pwned;'), false);

  assert.deepEqual(await tool(agent, 'say', { text: '' }), { text: 'Nothing to say: text was empty.', error: true });
  await inPage(s, `window.__acts = []; const pet = ctx.pet; const own = pet.queueAll.bind(pet);
    pet.queueAll = (a) => { window.__acts.push(...a); return own(a); }; return true;`);
  const acted = await tool(agent, 'act', { actions: ['dance', 'wave', 'fly'] });
  assert.equal(acted.error, false);
  assert.match(acted.text, /^Done/);
  const queued = await inPage(s, 'return window.__acts;');
  const learned = await inPage(s, 'return ["dance", "wave"].filter((a) => ctx.pet.has(a));');
  assert.deepEqual(queued, learned);
  const unknown = await tool(agent, 'act', { actions: ['fly'] });
  assert.equal(unknown.error, true);
  assert.match(unknown.text, /^Unknown actions\. Use some of: wave, wink, jump, /);
  assert.deepEqual(await tool(agent, 'fly_away'), { text: 'Unknown tool: fly_away', error: true });
  // A picture for the person: its card asks where it goes; "No thanks" keeps nothing.
  const picture = tool(agent, 'send_picture', { path: '/usr/share/pixmaps/debian-logo.png' });
  await s.until('return !!document.querySelector(".card.ask.sent-picture .room-photo img")', 20000);
  assert.deepEqual(await inPage(s, 'return [...document.querySelectorAll(".card.sent-picture .row button")].map((b) => b.textContent);'),
    ['Put it in the room', 'Put it in an album', 'No thanks']);
  await clickStill(s, '.card.sent-picture .row button:nth-child(3)');
  assert.deepEqual(await picture, { text: 'They said no thanks, so the picture was not kept.', error: false });

  // Off on the card: agents get the off words, the greeting still answers.
  await inPage(s, 'ctx.agents.open(); return true;');
  await s.until('return !!document.querySelector(".card.agents")');
  await clickStill(s, '.card.agents .switch-agents button[data-key="off"]');
  assert.deepEqual(await tool(agent, 'say', { text: 'hi' }),
    { text: 'Agents are turned off in Quorins. Carry on in the chat instead.', error: true });
  await clickStill(s, '.card.agents .switch-agents button[data-key="attention"]');
  assert.equal(await inPage(s, 'return ctx.store.get("agents");'), 'attention');
  await inPage(s, 'ctx.cards.closeCard(); return true;');
});

test('ask: four buttons of six; picked, typed, closed and timed-out answers', { skip }, async () => {
  const agent = await connect('E2E Agent');
  let pending = tool(agent, 'ask', { question: 'Which one?', choices: ['Now', 'Later', 'Never', 'Maybe', 'Five', 'Six'] });
  await s.until('return document.querySelectorAll(".card.ask .row button").length > 0', 20000);
  assert.deepEqual(await inPage(s, 'return [...document.querySelectorAll(".card.ask .row button")].map((b) => b.textContent);'),
    ['Now', 'Later', 'Never', 'Maybe']);
  await inPage(s, 'ctx.bubble.t = 0; return true;');
  await shotOf('agents-question-card', '.card.ask');
  await clickStill(s, '.card.ask .row button:nth-child(2)');
  assert.deepEqual(await pending, { text: 'They picked: Later', error: false });

  pending = tool(agent, 'ask', { question: 'Say something', allow_text: true });
  await s.until('return !!document.querySelector(".card.ask form input")', 20000);
  const input = await s.find('.card.ask form input');
  await s.cmd('POST', `/element/${input}/value`, { text: 'typed by the person' });
  await clickStill(s, '.card.ask form button');
  assert.deepEqual(await pending, { text: 'They typed: typed by the person', error: false });

  pending = tool(agent, 'ask', { question: 'Close me?' });
  await s.until('return !!document.querySelector(".card.ask button.close")', 20000);
  await clickStill(s, '.card.ask button.close');
  assert.deepEqual(await pending, { text: 'They closed the question without answering.', error: false });

  pending = tool(agent, 'ask', { question: 'Anyone?', wait_seconds: 10 });
  assert.deepEqual(await pending, { text: 'No answer after 10 seconds. They may be away.', error: false });
  assert.equal(await inPage(s, 'return !!document.querySelector(".card.ask");'), false);
});

test('an agent gone mid-question: its card goes by itself and the next say works', { skip }, async () => {
  const gone = await connect('E2E Agent');
  const pending = tool(gone, 'ask', { question: 'Still there?' }).catch((e) => ({ gone: String(e) }));
  await s.until('return !!document.querySelector(".card.ask .row button")', 20000);
  await gone.close();
  await pending;
  await s.until('return !document.querySelector(".card.ask")', 20000);
  const next = await connect('E2E Agent');
  assert.deepEqual(await tool(next, 'say', { text: 'Still here' }), { text: `${bot} said it.`, error: false });
  await untilBubble('Still here');
});

test('ask with wait_seconds 0 waits 120 s: a click 20 s later still reaches the client', { skip }, async () => {
  const agent = await connect('E2E Agent');
  const pending = tool(agent, 'ask', { question: 'Take your time?', wait_seconds: 0 });
  await s.until('return !!document.querySelector(".card.ask .row button")', 20000);
  await sleep(20000);
  await clickStill(s, '.card.ask .row button');
  assert.deepEqual(await pending, { text: 'They picked: Yes', error: false });
});

test('show: one id updates the same card; 99.6 shows Done and a full bar; during a question it goes to the bubble', { skip }, async () => {
  const agent = await connect('E2E Agent');
  const first = await tool(agent, 'show', { id: 'build', title: 'Building', text: 'Step 1 of 3', items: ['lint', 'compile'], progress: 30 });
  assert.deepEqual(first, { text: `Showing the card next to ${bot}. Call show again with the same id to update it.`, error: false });
  await inPage(s, 'window.__showCard = document.querySelector(".card.show"); return true;');
  assert.deepEqual(await tool(agent, 'show', { id: 'build', title: 'Built', progress: 99.6, tone: 'done' }),
    { text: 'Updated the card.', error: false });
  // The bar widens over its transition.
  await s.until(`const c = document.querySelector(".card.show");
    return c && c.querySelector(".bar i").getBoundingClientRect().width === c.querySelector(".bar").getBoundingClientRect().width`);
  assert.deepEqual(await inPage(s, `const c = document.querySelector('.card.show');
    return { same: c === window.__showCard, pct: c.querySelector('.pct').textContent, h: c.querySelector('h3').textContent,
      full: c.querySelector('.bar i').getBoundingClientRect().width === c.querySelector('.bar').getBoundingClientRect().width };`),
  { same: true, pct: 'Done', h: 'Built', full: true });

  const pending = tool(agent, 'ask', { question: 'Busy?' });
  await s.until('return !!document.querySelector(".card.ask .row button")', 20000);
  assert.deepEqual(await tool(agent, 'show', { title: 'Heads up' }),
    { text: `A question is open, so ${bot} said the title in its speech bubble instead.`, error: false });
  await untilBubble('Heads up');
  await clickStill(s, '.card.ask .row button');
  assert.equal((await pending).text, 'They picked: Yes');
});

test('listen: two lines typed to the bot come in order', { skip }, async () => {
  const agent = await connect('E2E Agent');
  await tool(agent, 'listen', { wait_seconds: 10 });
  assert.equal(await inPage(s, 'return ctx.agents.driving();'), true);
  await inPage(s, 'await ctx.chatTurn("first line"); await ctx.chatTurn("second line"); return true;');
  assert.deepEqual(await tool(agent, 'listen', {}), {
    text: `They said to ${bot}: "first line", then "second line". Answer with say, and act if it fits.`, error: false,
  });
});

test('voice clips: 500 characters made and saved as served, 501 refused, the default voice asked for', { skip }, async () => {
  const agent = await connect('E2E Agent');
  const served = Buffer.from([0x49, 0x44, 0x33, 4, 0, 0, 0, 0, 0, 0, 0xff, 0xfb, 0x90, 0x64, 1, 2, 3, 250]);
  cloud.setVoiceAudio(served);
  const signIn = await fetch(`${cloud.base}/api/verify`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email: 'voice@example.com', code: cloud.code, over18: true, device: 'e2e' }),
  }).then((r) => r.json());
  await inPage(s, `ctx.store.set('cloudToken', args[0]); return true;`, signIn.token);
  const dir = mkdtempSync(join(tmpdir(), 'quorins-clip-'));
  try {
    const file = join(dir, 'line.mp3');
    const made = await tool(agent, 'voice_clip', { text: 'a'.repeat(500), bot: 'pip', path: file });
    assert.equal(made.error, false, made.text);
    assert.match(made.text, /500 characters in pip's voice\.$/);
    assert.deepEqual(readFileSync(file), served);
    const asked = cloud.calls('/voice/speak').at(-1);
    assert.deepEqual(JSON.parse(asked.body), { text: 'a'.repeat(500), bot: 'pip', voice: 'dg:aura-2-minerva-en' });
    assert.equal(asked.headers['x-quorins'], await inPage(s, 'return ctx.cloud.header;'));
    assert.deepEqual(await tool(agent, 'voice_clip', { text: 'a'.repeat(501), bot: 'pip', path: join(dir, 'long.mp3') }),
      { text: 'Too long: one clip is at most 500 characters.', error: true });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the AI helpers card shows its parts with names as text', { skip }, async () => {
  // The Settings card's tile opens it.
  await inPage(s, `ctx.store.set('aiSeen', JSON.stringify({ chatgpt: { name: 'ChatGPT', t: 1 } }));
    const on = JSON.parse(ctx.store.get('aiOn') || '{}');
    on.evil = { name: '<img src=x onerror="window.__pwned=1">', t: 1 };
    ctx.store.set('aiOn', JSON.stringify(on));
    ctx.bubble.t = 0; ctx.openSettings(); return true;`);
  // Clicked once the frame loop has placed the card in view.
  await s.until(`const r = document.querySelector('.card.settings button.go[data-key="helpers"]')?.getBoundingClientRect();
    return r && r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth`);
  await sleep(300);
  await clickStill(s, '.card.settings button.go[data-key="helpers"]');
  await s.until('return !!document.querySelector(".card.agents")');
  await shotOf('agents-helpers-card', '.card.agents');
  const seen = await inPage(s, `const c = document.querySelector('.card.agents');
    return { h: c.querySelector('h3').textContent, img: !!c.querySelector('img'), text: c.textContent,
      marks: [...c.querySelectorAll('.seg button.on')].map((b) => b.dataset.key) };`);
  assert.equal(seen.h, 'AI helpers');
  assert.equal(seen.img, false);
  assert.match(seen.text, /Connected: .*<img src=x onerror="window.__pwned=1">/);
  assert.match(seen.text, /ChatGPT: I can't join that yet\./);
  assert.deepEqual(seen.marks, ['attention', 'always', 'on']);
  // Copy setup puts the server entry on the clipboard and says so in the result line.
  await clickStill(s, '.card.agents .row.wrap button.ghost');
  await s.until(`return document.querySelector('.card.agents .result').textContent === "Copied. Paste it into your agent's MCP settings."`, 20000);
  const setup = JSON.parse(x('xclip', '-o', '-selection', 'clipboard'));
  assert.deepEqual(setup.mcpServers.quorins.args, ['mcp']);
  await inPage(s, 'ctx.cards.closeCard(); return true;');
});
