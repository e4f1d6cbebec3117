// Jobs for the AI apps in the real app: the fake apps of tests/fakes/ai_app.sh first on PATH, the
// presence gate answered through the test's own PAM service by a person at the screen (xdotool).
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { removeDir, tempDir } from './webdriver.mjs';
import { confirmingPresence, inPage, readyApp, tell, testPamService, until } from './helpers.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';
const LONG = 90000;
const FAKE_APP = fileURLToPath(new URL('../fakes/ai_app.sh', import.meta.url));
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let s = null;
let pam = null;
let dir = null;
const fake = (app, file) => join(dir, 'fake', app, file);
const argv = (app) => (existsSync(fake(app, 'argv')) ? readFileSync(fake(app, 'argv'), 'utf8').split('\0').slice(0, -1) : null);
/** Forgets what the fake app recorded of its last run and sets what it answers next. */
function nextRun(app, out) {
  for (const f of ['argv', 'stdin', 'cwd', 'env']) rmSync(fake(app, f), { force: true });
  writeFileSync(fake(app, 'out'), out);
}

before(async () => {
  if (skip) return;
  pam = testPamService();
  dir = tempDir('quorins-e2e-apps-');
  for (const app of ['claude', 'codex']) {
    mkdirSync(join(dir, 'fake', app), { recursive: true });
    mkdirSync(join(dir, 'bin'), { recursive: true });
    copyFileSync(FAKE_APP, join(dir, 'bin', app));
    chmodSync(join(dir, 'bin', app), 0o755);
  }
  s = await readyApp({ env: { ...pam.env, PATH: `${join(dir, 'bin')}:${process.env.PATH}`, QT_FAKE_DIR: join(dir, 'fake') } });
  await until(() => inPage(s, 'return ctx.jobs.findApps().then((a) => a.some((x) => x.id === "claude"));'), 'Claude among the AI apps', LONG);
});

after(async () => {
  await s?.close().catch(() => {});
  pam?.remove();
  if (dir) await removeDir(dir);
});

test('the haiku line: confirmed at the screen, Claude gets it in a fresh conversation, its answer in Claude\'s tab, then resumed', { skip }, async () => {
  nextRun('claude', 'Steam over green leaves\n');
  await confirmingPresence(async (person) => {
    await tell(s, 'Ask Claude to write a haiku about tea');
    await until(() => argv('claude'), "fake claude's run", LONG);
    assert.equal(person.seen, true, 'the presence dialog showed');
  });
  const first = argv('claude');
  const at = first.indexOf('--session-id');
  assert.ok(at >= 0, first.join(' '));
  assert.match(first[at + 1], UUID);
  await until(() => existsSync(fake('claude', 'stdin')), 'its input', LONG);
  assert.equal(readFileSync(fake('claude', 'stdin'), 'utf8'), 'write a haiku about tea');
  await until(() => inPage(s, 'return ctx.jobs.thread("claude").turns.at(-1)?.status === "done";'), 'the job done', LONG);
  await inPage(s, 'ctx.talkTo("claude"); return true;');
  await until(() => inPage(s, `return ctx.chat.tab === "claude"
    && [...ctx.chat.node.querySelectorAll(".app-log")].some((l) => !l.hidden && l.textContent.includes("Steam over green leaves"));`),
  "the answer in Claude's tab", LONG);

  // The next request goes on in the same conversation, and needs no confirmation within the hours.
  nextRun('claude', 'Dark roast at dawn\n');
  await tell(s, 'Ask Claude to write a haiku about coffee');
  await until(() => argv('claude'), "fake claude's second run", LONG);
  const second = argv('claude');
  const r = second.indexOf('--resume');
  assert.ok(r >= 0, second.join(' '));
  assert.equal(second[r + 1], first[at + 1]);
  await until(() => inPage(s, 'return ctx.jobs.thread("claude").turns.at(-1)?.answer?.includes("Dark roast");'), 'the second answer', LONG);
});

test('an answer written as markup shows as text', { skip }, async () => {
  const markup = '<img src=x onerror=alert(1)>';
  nextRun('claude', `${markup}\n`);
  await inPage(s, 'ctx.jobs.ask("claude", "show me some markup"); return true;');
  await until(() => inPage(s, 'return ctx.jobs.thread("claude").turns.at(-1)?.text === "show me some markup" && ctx.jobs.thread("claude").turns.at(-1)?.status === "done";'),
    'the markup job done', LONG).catch(async (e) => {
    const seen = await inPage(s, 'return { turns: ctx.jobs.thread("claude").turns.slice(-3), items: [...ctx.jobs.items.values()].slice(-3) };');
    throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
  });
  await inPage(s, 'ctx.talkTo("claude"); return true;');
  const log = await until(() => inPage(s, `const l = [...ctx.chat.node.querySelectorAll(".app-log")].find((n) => !n.hidden);
    return l && l.textContent.includes(${JSON.stringify(markup)}) ? { imgs: l.querySelectorAll("img").length } : null;`), 'the markup as text', LONG);
  assert.equal(log.imgs, 0);
});

test('cancelling the confirmation sends nothing', { skip }, async () => {
  nextRun('claude', 'Rain on the window\n');
  await inPage(s, `ctx.jobs.lockNow(); window.__said = []; const own = ctx.botSay;
    ctx.botSay = (t, ...r) => { window.__said.push(t); return own(t, ...r); }; return true;`);
  await confirmingPresence(async (person) => {
    await inPage(s, 'ctx.jobs.ask("claude", "write a haiku about rain"); return true;');
    await until(() => inPage(s, 'return window.__said.includes("Okay, I didn\'t send it.");'), 'the line that nothing went', LONG);
    assert.equal(person.seen, true, 'the presence dialog showed');
  }, [['key', 'Escape']]);
  assert.equal(argv('claude'), null);
});

test('a recipe from Codex becomes a made object waiting in the box', { skip }, async () => {
  const recipe = { v: 1, name: 'Tea clock', place: 'floor', size: 'small', body: 'clock', shows: { source: 'clock' } };
  nextRun('codex', '');
  writeFileSync(fake('codex', 'last'), JSON.stringify(recipe));
  await confirmingPresence(async () => {
    await inPage(s, 'return ctx.jobs.hear("make me a little clock");');
    await until(() => argv('codex'), "fake codex's run", LONG);
  });
  const made = await until(() => inPage(s, `const r = ctx.room;
    const id = r.clayWaiting().find((x) => r.clayName(x) === "Tea clock");
    return id ? { id, by: r.clayOffer(id)?.by ?? null, out: r.clayOut(id) } : null;`), 'the made object in the box', LONG)
    .catch(async (e) => {
      const seen = await inPage(s, 'return [...ctx.jobs.items.values()].slice(-2);');
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
  assert.equal(made.by, 'ChatGPT');
  assert.equal(made.out, false, 'it waits for a yes before it goes up');
  assert.ok(argv('codex').includes('--output-last-message'));
});
