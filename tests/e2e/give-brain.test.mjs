// "Give me a brain" in the real app, in a private network (the local model server's port is
// fixed): the fake release site (tests/fakes/brain_site.py) over HTTPS with the test's own CA
// serves an archive whose bin/ollama runs tests/fakes/model_server.py. The give card starts the
// install; its progress card shows the download in GB, then each stage; the bot ends on the
// "ollama" brain. Stopping during the download says so and opens no card.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { freePort, startApp } from './webdriver.mjs';
import { inPage, pageReady, screenshot, until } from './helpers.mjs';
import { privateNet } from './private_net.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';
const FAKES = join(dirname(fileURLToPath(import.meta.url)), '..', 'fakes');
const LONG = 120000;
const sh = (cmd, cwd) => execFileSync('sh', ['-c', cmd], { cwd, stdio: 'ignore' });

/** Certificates, the staged release and its archive, under one throw-away folder. */
function makeWorld() {
  const root = mkdtempSync(join(tmpdir(), 'quorins-give-'));
  const ec = ' -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 ';
  sh(`openssl req -x509${ec}-keyout ca.key -out ca.pem -subj /CN=quorins-test-ca`
    + ` && openssl req -x509${ec}-CA ca.pem -CAkey ca.key -keyout site.key -out site.pem -subj /CN=127.0.0.1`
    + ' -addext subjectAltName=IP:127.0.0.1', root);
  mkdirSync(join(root, 'stage', 'bin'), { recursive: true });
  mkdirSync(join(root, 'stage', 'lib'), { recursive: true });
  writeFileSync(join(root, 'pull.json'), JSON.stringify({ style: 'ollama' }));
  writeFileSync(join(root, 'stage', 'bin', 'ollama'), `#!/bin/sh
echo $$ > '${root}/server.pid'
exec /usr/bin/python3 '${FAKES}/model_server.py' --port 11434 --script @'${root}/pull.json'
`);
  chmodSync(join(root, 'stage', 'bin', 'ollama'), 0o755);
  // Enough bytes for the download to report progress, and for a stall to leave it mid-way.
  sh('head -c 24M /dev/urandom > stage/lib/bulk.bin && tar -czf release.tgz -C stage .', root);
  return root;
}

/** The fake release site on `port` in `mode`; stop() ends it. */
async function startSite(root, port, mode) {
  const child = spawn('/usr/bin/python3', [join(FAKES, 'brain_site.py'), '--watch-stdin', '--port', String(port),
    '--cert', join(root, 'site.pem'), '--key', join(root, 'site.key'), '--archive', join(root, 'release.tgz'), '--mode', mode],
  { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => { out += d; if (out.includes('\n')) resolve(); });
    child.once('exit', () => reject(new Error('the fake site ended')));
  });
  return {
    stop: () => new Promise((r) => { if (child.exitCode !== null) r(); else { child.once('exit', r); child.kill('SIGTERM'); } }),
  };
}

function endServer(root) {
  try {
    const pid = Number(readFileSync(join(root, 'server.pid'), 'utf8'));
    if (pid > 0) process.kill(pid, 'SIGTERM');
  } catch { /* it never started */ }
}

// Every line the progress card shows, and every text of the bubble, as the page draws them.
const WATCH = `window.__lines = []; window.__said = [];
  new MutationObserver((records) => {
    for (const r of records) {
      const line = r.target.nodeType === 1 && r.target.matches('.card.getting .line') ? r.target : null;
      if (line) for (const n of r.addedNodes) window.__lines.push(n.textContent);
    }
  }).observe(document.body, { subtree: true, childList: true });
  const own = ctx.botSay;
  ctx.botSay = (text, ...rest) => { window.__said.push(String(text)); return own(text, ...rest); };
  return true;`;
const lines = (s) => inPage(s, 'return window.__lines;');
const said = (s) => inPage(s, 'return window.__said;');

async function giveFromCard(s, how = null) {
  await inPage(s, 'ctx.cards.closeCard?.(); ctx.openGiveCard(); return true;');
  await until(() => inPage(s, 'return ctx.cards.kind() === "give" && !!ctx.cards.node.querySelector("button");'), 'the give card', LONG);
  if (how) {
    // "How?" names the folder the brain goes into (the data folder's brain/, home as "~").
    await inPage(s, `[...ctx.cards.node.querySelectorAll('button')].find((b) => b.textContent === 'How?').click(); return true;`);
    await until(() => inPage(s, 'const n = ctx.cards.node.querySelector(".note"); return n && !n.hidden && n.textContent.includes(args[0]);', how),
      'the folder in the "How?" note', LONG);
  }
  await inPage(s, `[...ctx.cards.node.querySelectorAll('button')].find((b) => b.textContent === 'Give me a brain').click();
    return true;`);
  await until(() => inPage(s, 'return !!document.querySelector(".card.getting");'), 'the progress card', LONG);
}

if (privateNet(import.meta.url, 'giving the bot a brain from a fake release site')) {
  test('the give card installs the brain with its progress lines; Stop during the download stops it', { skip }, async (t) => {
    const root = makeWorld();
    const port = await freePort();
    let site = await startSite(root, port, 'stall');
    const s = await startApp({ env: { QUORINS_BRAIN_BASE: `https://127.0.0.1:${port}`, QUORINS_TEST_CA: join(root, 'ca.pem') } });
    try {
      await pageReady(s, LONG);
      await inPage(s, WATCH);

      await t.test('"How?" names the brain folder; Stop during the download: "Okay, I stopped. Maybe later!" and no card', async () => {
        await giveFromCard(s, `Remove it any time by deleting ${join(s.home, 'data', 'com.tallowmere.quorins', 'brain')}.`);
        await until(async () => (await lines(s)).some((l) => /^Getting Ollama… \d+\.\d of \d+\.\d GB$/.test(l)), 'a download line', LONG);
        // The first report is the download's start; a second one means bytes are being written.
        await until(async () => (await lines(s)).filter((l) => l.startsWith('Getting Ollama… ')).length >= 2,
          'the download under way', LONG);
        // The card shows itself after a moment, placed by the bot's frame loop.
        await until(() => inPage(s, `const c = document.querySelector('.card.getting');
          const r = c.getBoundingClientRect();
          return !c.hidden && r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight
            && getComputedStyle(c).opacity === '1';`), 'the progress card shown', LONG);
        await new Promise((r) => setTimeout(r, 800));
        screenshot('give-brain-downloading');
        await inPage(s, 'document.querySelector(".card.getting .stop").click(); return true;');
        await until(async () => (await said(s)).includes('Okay, I stopped. Maybe later!'), 'the stop said', LONG)
          .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await said(s))} ${JSON.stringify(await lines(s))}`); });
        assert.equal(await inPage(s, 'return ctx.cards.isOpen?.() ?? false;'), false, 'no card opens');
        assert.equal(await inPage(s, 'const c = document.querySelector(".card.getting"); return !!c && !c.hidden && c.isConnected;'), false, 'the progress card is gone');
        assert.equal(await inPage(s, 'return ctx.brainInstall;'), null);
      });

      await t.test('from scratch: download in GB, then check, setup, start, model; the bot ends on the "ollama" brain', async () => {
        await site.stop();
        site = await startSite(root, port, 'ok');
        await inPage(s, 'window.__lines = []; return true;');
        await giveFromCard(s);
        await until(() => inPage(s, 'return ctx.brain?.app?.id === "ollama";'), 'the bot on the "ollama" brain', 5 * LONG);
        const seen = await lines(s);
        const at = (re) => seen.findIndex((l) => re.test(l));
        const order = [/^Getting Ollama… \d+\.\d of \d+\.\d GB$/, /^Checking it…$/, /^Installing…$/, /^Starting up…$/,
          /^Getting the brain…/].map(at);
        assert.ok(order.every((i, k) => i >= 0 && (k === 0 || i > order[k - 1])), JSON.stringify(seen));
        assert.ok(seen.includes('Getting the brain… 0.9 of 1.9 GB'), JSON.stringify(seen));
        assert.ok((await said(s)).includes('Here I go! This takes a little while.'));
        assert.equal(await inPage(s, 'return ctx.brainInstall;'), null);
      });
    } finally {
      await s.close();
      await site.stop();
      endServer(root);
      rmSync(root, { recursive: true, force: true });
    }
  });
}
