// Files between own devices and the phone backup in the real app, on the fake relay
// (tests/fakes/relay.mjs) and the fake site (tests/fakes/cloud.mjs), in a private network. A and
// B are one person's two computers, started once for the whole file: A signs in, B signs in to the
// same account with A's add code, takes the account's relay key and A's device lock, so the two
// reach each other over the device pipe. B opens files with a recording `xdg-open` on its PATH.
//
// Files: a PDF dropped on A's bot goes to "My phone" (B, the one other device on), B offers it and
// "Open it" opens B's copy; a transfer cut part way resumes at the first piece B lacks; a photo
// shows its cover in B's Files card.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { APP_BIN, appHome, removeDir, tempDir } from './webdriver.mjs';
import { botLines, clickStill, inPage, painted, readyApp, screenshot, until } from './helpers.mjs';
import { privateNet } from './private_net.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { startRelay } from '../fakes/relay.mjs';

if (privateNet(import.meta.url, 'files and the phone backup between own devices and phones')) {
  let relay = null;
  let cloud = null;
  let a = null;
  let b = null;
  const aHome = tempDir('quorins-e2e-files-a-');
  const bHome = tempDir('quorins-e2e-files-b-');
  const tools = tempDir('quorins-e2e-files-tools-');
  const opened = join(tools, 'opened.txt');

  // B's PATH starts with the folder of the recording xdg-open.
  const env = (s = '') => ({
    QUORINS_SITE_BASE: cloud.base, QUORINS_RELAY_URL: relay.url,
    ...(s === 'b' ? { PATH: `${tools}:${process.env.PATH}` } : {}),
  });
  const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
  const documentsOf = (home) => join(home, 'home', 'Documents', 'Quorins Drop');
  const openedPaths = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

  /** The bytes of a test PDF of `size` bytes, the same here and in the page (`pdfInPage`). */
  function pdfBytes(size) {
    const out = Buffer.alloc(size);
    for (let i = 0; i < size; i++) out[i] = (i * 7 + (i >> 9)) & 255;
    out.write('%PDF-1.4\n', 0, 'latin1');
    return out;
  }
  const pdfInPage = `const pdf = (size) => { const out = new Uint8Array(size);
    for (let i = 0; i < size; i++) out[i] = (i * 7 + (i >> 9)) & 255;
    out.set([...'%PDF-1.4\\n'].map((c) => c.charCodeAt(0)), 0); return out; };`;

  /** A picture of the screen once what the page animates has come to rest. */
  async function picture(s, name) {
    await inPage(s, 'await Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))); return true;');
    await painted(s);
    return screenshot(name);
  }

  /** Waits for a bot line of `s` that `pred` accepts, said after the first `from` lines. */
  const lineOn = (s, from, pred, what) => until(async () => (await botLines(s)).slice(from).find(pred), what, 90000);

  /** Clicks the asking bubble's answer `label` on `s` once it stands still. */
  async function answer(s, label) {
    const at = await until(() => inPage(s, `const list = [...document.querySelectorAll('.bubble .picks button')];
      const i = list.findIndex((b) => b.textContent === args[0]); return i >= 0 ? i + 1 : null;`, label), `the answer ${label}`, 30000);
    await clickStill(s, `.bubble .picks button:nth-child(${at})`);
  }

  /** Clicks the button `label` of the open card `css` on `s` once the card stands still. */
  async function cardButton(s, css, label) {
    const at = await until(() => inPage(s, `const card = document.querySelector(args[0]);
      const list = card ? [...card.querySelectorAll('button')] : [];
      const i = list.findIndex((b) => b.textContent === args[1]); return i >= 0 ? list[i].className || 'yes' : null;`, css, label),
    `the card ${css} with "${label}"`, 30000);
    await clickStill(s, `${css} button.${at.trim().split(/\s+/).join('.')}`);
  }

  /** Hands a link to the app of `s` as a second start of the app does. */
  function handOver(s, link) {
    const r = spawnSync(APP_BIN, [link], { env: { ...process.env, ...appHome(s.home) }, timeout: 30000, encoding: 'utf8' });
    assert.equal(r.status, 0, `the second start handed the link over: ${r.stderr}`);
  }

  before(async () => {
    mkdirSync(tools, { recursive: true });
    writeFileSync(join(tools, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(join(tools, 'xdg-open'), 0o755);
    relay = await startRelay();
    cloud = await startCloud();
    a = await readyApp({ still: true, env: env('a'), dataHome: aHome });
    b = await readyApp({ still: true, env: env('b'), dataHome: bHome });
    for (const s of [a, b]) await until(() => inPage(s, 'return ctx.friends.ready;'), 'the relay greeting the app', 30000);

    // One account: A signs in and makes an add code; B signs in with it and takes A's relay key.
    await inPage(a, `await ctx.cloud.sendCode('a@example.com', true);
      await ctx.cloud.verify('a@example.com', '123456', true); return true;`);
    const { code } = await inPage(a, 'return await ctx.cloud.addDevice();');
    handOver(b, `quorins://add/${code}`);
    await cardButton(b, '.card.approve', 'Yes, sign in');
    await until(() => inPage(b, 'return ctx.cloud.signedIn;'), 'B signed in', 30000);
    await inPage(b, 'ctx.friends.useKey(args[0]); return true;', await inPage(a, 'return ctx.friends.key;'));
    // A asks whether the new computer is the person's own; yes gives B the device lock.
    await until(() => inPage(a, 'return document.querySelector(".card.knock")?.textContent ?? "";')
      .then((t) => t.includes('Your Linux computer just joined your account. Is this you?')), 'the question on A', 60000);
    await cardButton(a, '.card.knock', "Yes, it's me");
    await until(async () => {
      const [la, lb] = [await inPage(a, 'return ctx.lock.current?.id ?? null;'), await inPage(b, 'return ctx.lock.current?.id ?? null;')];
      return la && la === lb;
    }, 'one lock on A and B', 30000);
    await until(async () => (await inPage(a, 'return (await ctx.pipe.devices()).map((d) => d.name);')).length === 1,
      'B answering A\'s pipe', 60000);
  });

  after(async () => {
    for (const s of [a, b]) await s?.close();
    await relay?.stop();
    await cloud?.close();
    for (const d of [aHome, bHome, tools]) await removeDir(d);
  });

  test('files: a 5 MB PDF dropped on A\'s bot goes to "My phone"; B offers it, keeps the same bytes and "Open it" opens it', async () => {
    const size = 5_242_880; // above 5,000,000: B tells it is coming
    const fromB = (await botLines(b)).length;
    const dropped = await inPage(a, `${pdfInPage}
      const file = new File([pdf(args[0])], 'x.pdf', { type: 'application/pdf' });
      const r = ctx.botHitRect;
      const x = r.x + r.w / 2;
      const y = r.y + r.h / 2;
      const dt = new DataTransfer();
      dt.items.add(file);
      const at = document.elementFromPoint(x, y) ?? document.body;
      at.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, clientX: x, clientY: y, bubbles: true, cancelable: true }));
      const drop = new DragEvent('drop', { dataTransfer: dt, clientX: x, clientY: y, bubbles: true, cancelable: true });
      at.dispatchEvent(drop);
      return drop.defaultPrevented && dt.files.length === 1;`, size);
    assert.equal(dropped, true, 'the page took the drop');
    await until(() => inPage(a, 'return document.querySelector(".card.drop h3")?.textContent ?? null;')
      .then((t) => t === 'Where should this go?'), 'the drop dialog on A', 30000);
    await picture(a, 'files-drop-dialog');
    await clickStill(a, '.tiles button.send', { inCard: true });

    const coming = await lineOn(b, fromB, (l) => l.startsWith('Your Linux computer is sending me x.pdf'), 'B telling the PDF is coming');
    assert.equal(coming, 'Your Linux computer is sending me x.pdf…');
    await lineOn(b, fromB, (l) => l === 'Your Linux computer sent x.pdf. Want to see it?', 'B offering the PDF');
    await lineOn(a, 0, (l) => l === "Sent! It's on your Linux computer.", 'A telling it arrived');
    const kept = join(documentsOf(bHome), 'x.pdf');
    assert.equal(sha256(readFileSync(kept)), sha256(pdfBytes(size)), 'the same bytes on B');
    const rec = await inPage(b, 'return JSON.parse(ctx.store.get("gotFiles"))[0];');
    assert.deepEqual([rec.name, rec.from, rec.where], ['x.pdf', 'your Linux computer', kept]);

    await answer(b, 'Open it');
    await until(() => openedPaths().includes(kept), 'xdg-open asked for B\'s copy', 30000);
  });

  test('files: a transfer cut after 40 pieces goes on from piece 40 at the next attempt, whole', async () => {
    const size = 5_000_000;
    relay.cutPipe(40);
    const from = relay.pipes.length;
    const sent = inPage(a, `${pdfInPage}
      return ctx.sendToOwnDevices([new File([pdf(args[0])], 'cut.pdf', { type: 'application/pdf' })]);`, size);
    assert.equal(await sent, true, 'sent in the end');
    const log = relay.pipes.slice(from);
    const starts = log.filter((f) => f.type === 2).map((f) => f.n);
    const pieces = log.filter((f) => f.type === 1).map((f) => f.n);
    assert.deepEqual(starts, [0, 40], 'B asked from piece 0, then from piece 40');
    assert.deepEqual(pieces.slice(0, 41), [...Array(40).keys(), 40], 'no piece before 40 went again');
    assert.equal(pieces.at(-1), Math.ceil(size / 65536) - 1);
    const kept = join(documentsOf(bHome), 'cut.pdf');
    await until(() => existsSync(kept), 'cut.pdf on B', 30000);
    assert.equal(sha256(readFileSync(kept)), sha256(pdfBytes(size)), 'whole on B');
  });

  test('files: a photo shows its cover in B\'s Files card', async () => {
    const jpeg = join(tools, 'sea.jpg');
    execFileSync('convert', ['-size', '800x600', 'gradient:#3EF2E0-#14182B', '-quality', '88', jpeg]);
    const fromB = (await botLines(b)).length;
    assert.equal(await inPage(a, `const bin = atob(args[0]);
      const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
      return ctx.sendToOwnDevices([new File([bytes], 'sea.jpg', { type: 'image/jpeg' })]);`, readFileSync(jpeg).toString('base64')), true);
    await lineOn(b, fromB, (l) => l === 'Your Linux computer sent a photo. Want to see it?', 'B offering the photo');
    await answer(b, 'Later');
    await inPage(b, 'ctx.openFiles(); return true;');
    const first = await until(() => inPage(b, `const g = document.querySelector('.card.files .got');
      return g ? { title: g.title, src: g.querySelector('img.cover')?.getAttribute('src') ?? '' } : null;`), 'B\'s Files card', 30000);
    assert.equal(first.title, 'sea.jpg');
    assert.match(first.src, /^data:image\/jpeg;base64,/);
    await picture(b, 'files-card');
    await inPage(b, 'ctx.cards.closeCard(); return true;');
  });
}
