// Files between own devices and the phone backup in the real app, on the fake relay
// (tests/fakes/relay.mjs) and the fake site (tests/fakes/cloud.mjs), in a private network. A and
// B are one person's two computers, started once for the whole file: A signs in, B signs in to the
// same account with A's add code, takes the account's relay key and A's device lock, so the two
// reach each other over the device pipe. B opens files with a recording `xdg-open` on its PATH.
//
// Files: a PDF dropped on A's bot goes to "My phone" (B, the one other device on), B offers it and
// "Open it" opens B's copy; a transfer cut part way resumes at the first piece B lacks; a photo
// shows its cover in B's Files card.
//
// Selfies: the mock camera opens over A's bot, the shutter clicked on the screen saves the picture
// in A's Pictures/Quorins, and B's selfie wall gets a square copy through the device pipe.
//
// Backup, on a third app C with an account of its own (A and B share one relay key, and a phone's
// "wake" reaches every device of a key): the network's loopback also carries a home address
// (10.77.0.1), as pulls refuse loopback itself. The own phone's "come" is sealed in Python with C's
// device-lock key for "backup" and reaches C as "wake"; the test phone (tests/native/backup/phone.py)
// serves its files; the Backup card shows them and the viewer plays the video. A family member's
// phone (tests/fakes/family_phone.py) pairs over the family pipe, backs up into its own folder and
// stops, asking for its copies to go.
//
// The pipe with a second own device of C's in node (the page modules on npm ws): a file each way.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { removeDir, tempDir } from './webdriver.mjs';
import {
  backdrop, botLines, clickStill, compositor, inPage, joinAccount, painted, pointTo, readyApp, screenshot,
  largestWindow, standing, until, x,
} from './helpers.mjs';
import { HOME_ADDRESS, privateNet } from './private_net.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { startRelay } from '../fakes/relay.mjs';
import { startFamilyPhone } from '../fakes/family_phone.mjs';
import { memoryStorage } from '../web/support/fakes.mjs';
import { page } from '../web/support/friendPages.mjs';
import { PIECE, startPipe } from '../../web/js/friends/pipe.js';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));
const PHONE = join(ROOT, 'tests', 'native', 'backup', 'phone.py');
const CLIP = join(ROOT, 'tests', 'fakes', 'clip.py');

if (privateNet(import.meta.url, 'files and the phone backup between own devices and phones')) {
  let relay = null;
  let cloud = null;
  let a = null;
  let b = null;
  let c = null;
  let keyC = '';
  const aHome = tempDir('quorins-e2e-files-a-');
  const bHome = tempDir('quorins-e2e-files-b-');
  const cHome = tempDir('quorins-e2e-backup-c-');
  const media = tempDir('quorins-e2e-backup-media-');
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

  before(async () => {
    mkdirSync(tools, { recursive: true });
    writeFileSync(join(tools, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(join(tools, 'xdg-open'), 0o755);
    relay = await startRelay();
    cloud = await startCloud();
    a = await readyApp({ still: true, env: env('a'), dataHome: aHome });
    b = await readyApp({ still: true, env: env('b'), dataHome: bHome });
    c = await readyApp({ still: true, env: env('c'), dataHome: cHome });
    for (const s of [a, b, c]) await until(() => inPage(s, 'return ctx.friends.ready;'), 'the relay greeting the app', 30000);
    keyC = await inPage(c, 'return ctx.friends.key;');
    mkdirSync(media, { recursive: true });

    // One account: A signs in and makes an add code; B signs in with it and takes A's relay key.
    await joinAccount(a, b, 'a@example.com', cardButton);
    await until(async () => (await inPage(a, 'return (await ctx.pipe.devices()).map((d) => d.name);')).length === 1,
      'B answering A\'s pipe', 60000);
  });

  after(async () => {
    for (const s of [a, b, c]) await s?.close();
    await relay?.stop();
    await cloud?.close();
    for (const d of [aHome, bHome, cHome, media, tools]) await removeDir(d);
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
    const fromB = (await botLines(b)).length;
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
    // B brings it in and asks; answered as a person would, so the next thing it brings does not
    // wait the question out.
    await lineOn(b, fromB, (l) => l === 'Your Linux computer sent cut.pdf. Want to see it?', 'B offering cut.pdf');
    await answer(b, 'Later');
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

  // ---- selfies ----

  /** The main window of the app of `s` (two apps share the screen here). */
  function appWindow(s) {
    const best = largestWindow(s.appPid());
    assert.ok(best, 'the app\'s window');
    return best;
  }

  /** Clicks the element `css` of `s` through the X server as the person would, once it stands
   * still; the press must reach that app's window (its hit regions), not the desktop. */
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

  test('a selfie: the mock camera opens over A\'s bot, the shutter clicked on the screen saves it in Pictures/Quorins, B\'s wall gets it', async () => {
    const pictures = join(aHome, 'home', 'Pictures', 'Quorins');
    const filesIn = (dir) => (existsSync(dir) ? readdirSync(dir).filter((n) => !n.startsWith('.')) : []);
    // The bot comes home to A; the bots stand apart (B's and C's windows lie over A's).
    await until(() => inPage(a, 'ctx.callBack(); return !ctx.friends.away;'), 'the bot home on A', 30000);
    await inPage(a, 'ctx.cards.closeCard(); return true;');
    await inPage(b, 'ctx.pet.x = ctx.viewWidth * 0.2; return true;');
    await inPage(c, 'ctx.pet.x = ctx.viewWidth * 0.92; return true;');
    await inPage(a, 'ctx.pet.x = ctx.viewWidth * 0.6; return true;');
    await standing(a);
    assert.equal(await inPage(a, 'return await ctx.openCamera();'), true);
    // The bot's rectangle is measured at its drawn frames: on a busy machine the first may come
    // after the camera shows.
    let seen = null;
    const inPicture = (v) => {
      const [mx, my] = [v.bot.x + v.bot.w / 2, v.bot.y + v.bot.h / 2];
      return mx > v.cam.x && mx < v.cam.x + v.cam.w && my > v.cam.y && my < v.cam.y + v.cam.h;
    };
    await until(async () => {
      seen = await inPage(a, `const v = ctx.cameraView; if (!v || !(v.videoWidth > 0) || ctx.pet.target != null) return null;
        const r = (e) => { const b = e.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height }; };
        return { cam: r(v), bar: r(document.querySelector('.selfie-bar')), bot: ctx.botRect, stage: v.nextElementSibling === ctx.canvas };`);
      return seen && inPicture(seen);
    }, 'the camera showing and the bot in front of it', 30000).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(seen)}`); });
    assert.ok(seen.stage, 'the video just before the stage canvas');
    assert.ok(seen.bar.y >= seen.cam.y + seen.cam.h, 'the bar below the picture');
    // Seen as on a desktop: the camera's picture shows only where a compositor blends the window.
    const comp = compositor();
    const back = await backdrop('#2b3a4f');
    try {
      await picture(a, 'selfie-camera');
    } finally {
      back.stop();
      comp.stop();
    }

    const before = filesIn(pictures);
    await clickOnScreen(a, '.selfie-bar .shutter');
    const name = await until(() => filesIn(pictures).find((n) => !before.includes(n)), 'the selfie in A\'s Pictures/Quorins', 60000)
      .catch(async (e) => {
        const seen = await inPage(a, `const bar = document.querySelector('.selfie-bar');
          return { bar: bar?.className ?? null, count: bar?.querySelector('.shutter')?.textContent ?? null,
            camera: !!ctx.cameraView, said: ctx.talkLog.slice(-3).map((t) => t.text) };`);
        throw new Error(`${e.message}; A: ${JSON.stringify(seen)}`);
      });
    assert.match(name, /^Selfie with Dez \d{4}-\d{2}-\d{2} \d{5}\.jpg$/);
    const [w, h] = execFileSync('identify', ['-format', '%w %h', join(pictures, name)], { encoding: 'utf8' }).split(' ').map(Number);
    assert.ok(Math.max(w, h) <= 1600 && Math.min(w, h) > 0, `${w} x ${h}`);
    assert.equal(await inPage(a, 'return !!ctx.cameraView || !!document.querySelector(".selfie-bar:not(.flash)");'), false, 'the camera closed');
    const entry = await until(() => inPage(a, 'return ctx.selfies.list()[0] ?? null;'), 'the selfie on A\'s wall');
    assert.equal(entry.from, 'Dez, a selfie');
    const rec = await inPage(a, 'return JSON.parse(ctx.store.get("gotFiles"))[0];');
    assert.deepEqual([rec.name, rec.from, rec.where], [name, 'Dez, a selfie', join(pictures, name)]);

    // B gets the picture under the same id: a square copy through the device pipe, or A's own
    // through the account's cloud copy (one account), which a square copy never replaces.
    const there = await until(() => inPage(b, 'return ctx.selfies.list().find((e) => e.id === args[0]) ?? null;', entry.id),
      'the selfie on B\'s wall', 90000);
    assert.ok(there.sq === 1 || there.pic === entry.pic, JSON.stringify({ sq: there.sq, same: there.pic === entry.pic }));
  });

  // ---- backup ----

  const pictures = (...p) => join(cHome, 'home', 'Pictures', 'Quorins', ...p);
  const filesIn = (dir) => (existsSync(dir) ? readdirSync(dir).filter((n) => !n.startsWith('.')).sort() : []);

  /** A photo file of a colour, made with ImageMagick. */
  function photo(name, colour) {
    const file = join(media, name);
    execFileSync('convert', ['-size', '800x600', `gradient:${colour}-#14182B`, '-quality', '88', file]);
    return file;
  }

  /**
   * Starts the test phone with its files ({id, name, file, video}) on the home address; answers
   * {port, sk (the pull key, Base64), report (a promise of its JSON report)}.
   */
  async function servePhone(files) {
    const key = randomBytes(32);
    const script = join(media, `phone-${randomBytes(4).toString('hex')}.json`);
    writeFileSync(script, JSON.stringify({
      host: HOME_ADDRESS,
      key: key.toString('hex'),
      steps: [
        { recv: 1 },
        ...files.map((f) => ({ offer: { id: f.id, ym: '2024/07', name: f.name, video: !!f.video, data_file: f.file } })),
        { bye: 0 },
        { wait_close: true },
      ],
    }));
    const child = spawn('python3', [PHONE, script], { stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = createInterface({ input: child.stdout });
    const got = [];
    const waiting = [];
    lines.on('line', (l) => { const w = waiting.shift(); if (w) w(l); else got.push(l); });
    const line = () => new Promise((r) => { if (got.length) r(got.shift()); else waiting.push(r); });
    const port = Number(/^PORT (\d+)$/.exec(await line())?.[1]);
    return { port, sk: key.toString('base64'), report: line().then((l) => JSON.parse(l)) };
  }

  /** The box of a value sealed in Python with a Base64 AES-GCM key: nonce, then sealed text. */
  function sealInPython(keyB64, value) {
    return execFileSync('python3', ['-c', `import base64, json, os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key = base64.b64decode(sys.argv[1]); nonce = os.urandom(12)
print(base64.b64encode(nonce + AESGCM(key).encrypt(nonce, sys.argv[2].encode(), None)).decode())`,
    keyB64, JSON.stringify(value)], { encoding: 'utf8' }).trim();
  }

  /** Waits for a bot line of C that `pred` accepts, said after the first `from` lines (the talk log
   * shows runs of spaces as one, as the bubble does). */
  const lineOnC = (from, pred, what) => until(async () => (await botLines(c)).slice(from).find((l) => pred(l.replace(/ {2,}/g, ' '))), what, 60000)
    .catch(async (e) => { throw new Error(`${e.message}; C said: ${JSON.stringify((await botLines(c)).slice(from))}`); });

  test('backup: the own phone\'s "come" pulls its photos and video; the Backup card shows them and the video plays', async () => {
    const clip = join(media, 'VID_20240714_101500.webm');
    execFileSync('python3', [CLIP, clip, '4', '10']);
    const files = [
      { id: '1001', name: 'IMG_20240701_090000.jpg', file: photo('a.jpg', '#3EF2E0') },
      { id: '1002', name: 'IMG_20240705_120000.jpg', file: photo('b.jpg', '#FFD23F') },
      { id: '1003', name: 'IMG_20240709_180000.jpg', file: photo('c.jpg', '#FF6B6B') },
      { id: '1004', name: 'VID_20240714_101500.webm', file: clip, video: true },
    ];
    const phone = await servePhone(files);
    const rawKey = await inPage(c, 'return ctx.lock.rawKeyFor("backup");');
    assert.ok(rawKey, "C's device lock gives a backup key");
    const box = sealInPython(rawKey, { op: 'come', host: HOME_ADDRESS, port: phone.port, token: 'tok-1', sk: phone.sk });
    // An end line nobody asked for is said only while the person is at the computer.
    await inPage(c, 'ctx.lastInput = ctx.clock.now(); return true;');
    // What the native side tells the page of the pull, for the failure's message.
    await inPage(c, 'window.__pulls = []; await ctx.listen("backup", (e) => window.__pulls.push(e.payload)); return true;');
    const from = (await botLines(c)).length;
    assert.equal(relay.inject(keyC, { t: 'self', kind: 'wake', box }), 1);
    await lineOnC(from, (l) => l === "Your phone sent 3 photos and 1 video. They're in Pictures, Quorins, Phone.", 'the end line')
      .catch(async (e) => {
        const told = await Promise.race([phone.report, new Promise((r) => { setTimeout(() => r('no report yet'), 1000); })]);
        const state = await inPage(c, 'return { status: ctx.backupStatus(), pulls: window.__pulls, around: ctx.userAround(), talk: ctx.talkLog.slice(-4) };');
        throw new Error(`${e.message}; the phone: ${JSON.stringify(told)}; C: ${JSON.stringify(state)}`);
      });
    const report = await phone.report;
    assert.equal(report.error, null);
    assert.deepEqual(report.got[0], { t: 'hi', token: 'tok-1', free: report.got[0].free });
    assert.deepEqual(filesIn(pictures('Phone', '2024', '07')), files.map((f) => f.name).sort());
    assert.equal(await inPage(c, 'return ctx.backupStatus().copying;'), false);

    // The card: the last copy and the month with its covers.
    await inPage(c, 'ctx.openBackupCard(); return true;');
    const sum = await until(() => inPage(c, `const t = document.querySelector('.card.backups .bkg-sum')?.textContent ?? '';
      return /Last copy \\+4/.test(t) ? t : null;`), 'the last copy on the card', 30000);
    assert.match(sum, /^4 photos and videos · /);
    await until(() => inPage(c, `return document.querySelectorAll('.card.backups [data-ym="2024/07"] .bkg-cover img').length === 3;`),
      'three covers of 2024/07', 30000);
    const label = await inPage(c, `return document.querySelector('.card.backups [data-ym="2024/07"] b').textContent;`);
    assert.equal(label, await inPage(c, 'return new Date(2024, 6, 1).toLocaleDateString(ctx.locale, { month: "long", year: "numeric" });'));
    await picture(c, 'backup-card');

    // The month: four tiles, the photos' thumbnails; the video plays in the viewer.
    await clickStill(c, '.bkg-months button[data-ym="2024/07"]', { inCard: true });
    await until(() => inPage(c, `return document.querySelectorAll('.card.backups .bkg-grid .bkg-tile img').length === 3
      && document.querySelectorAll('.card.backups .bkg-grid .bk-play').length === 1;`), 'the month\'s tiles', 30000);
    await picture(c, 'backup-gallery');
    const at = await inPage(c, `return [...document.querySelectorAll('.card.backups .bkg-grid button')].findIndex((b) => b.querySelector('.bk-play'));`);
    await clickStill(c, `.bkg-grid button[data-i="${at}"]`, { inCard: true });
    // Played as with its own play button.
    await until(() => inPage(c, 'const v = document.querySelector(".viewer video"); if (!v) return false; v.play().catch(() => {}); return true;'), 'the video in the viewer', 30000);
    await until(() => inPage(c, 'const v = document.querySelector(".viewer video"); return v.currentTime > 0.5;'), 'the video playing', 30000)
      .catch(async (e) => {
        const v = await inPage(c, 'const v = document.querySelector(".viewer video"); return { t: v.currentTime, ready: v.readyState, net: v.networkState, err: v.error?.code ?? null, src: v.currentSrc, paused: v.paused };');
        throw new Error(`${e.message}: ${JSON.stringify(v)}`);
      });
    await picture(c, 'backup-viewer');
    await inPage(c, 'ctx.viewer.close(); ctx.cards.closeCard(); return true;');
  });

  test('family backup: a phone pairs with the same code, backs up into its own folder and stops', async () => {
    const phone = startFamilyPhone();
    try {
      const side = relay.famPhone();
      const ask = await phone.ask('Mum & Dad!');
      let from = (await botLines(c)).length;
      assert.equal(relay.famSend(side, keyC, 'ask', ask.box).reached, 1);
      const hi = await side.next('hi');
      const { code } = await phone.hi(hi.box);
      assert.match(code, /^\d{4}$/);
      await lineOnC(from, (l) => l === `Mum Dad's phone wants to back up its photos and videos here. You'd be able to see them, in Pictures, Quorins, Mum Dad. Their phone should show ${code}.`, 'the pairing question');
      await answer(c, 'Yes');
      assert.equal((await side.next('yes')).box, '');
      assert.deepEqual(await inPage(c, 'return Object.values(JSON.parse(ctx.store.get("famBk"))).map((r) => r.name);'), ['Mum  Dad']);
      await lineOnC(from, (l) => l === "Where should Mum Dad's photos go?", 'the place question');
      await answer(c, 'Pictures');
      await lineOnC(from, (l) => l.startsWith("Okay. Mum Dad's photos land in Pictures, Quorins, Mum Dad,"), 'the place line');

      const pics = [
        { id: '2001', name: 'IMG_20240702_080000.jpg', file: photo('m1.jpg', '#8B5CF6') },
        { id: '2002', name: 'IMG_20240703_080000.jpg', file: photo('m2.jpg', '#4ADE80') },
      ];
      const served = await servePhone(pics);
      await inPage(c, 'ctx.lastInput = ctx.clock.now(); return true;'); // the person is here for the lines
      from = (await botLines(c)).length;
      const wake = await phone.seal({ op: 'come', host: HOME_ADDRESS, port: served.port, token: 'fam', sk: served.sk });
      assert.equal(relay.famSend(side, keyC, 'wake', wake).reached, 1);
      await lineOnC(from, (l) => l === "Mum Dad's phone sent 2 photos. They're in Pictures, Quorins, Mum Dad.", 'the family end line');
      assert.equal((await served.report).error, null);
      assert.deepEqual(filesIn(pictures('Mum  Dad', 'Phone', '2024', '07')), pics.map((p) => p.name).sort());

      // The member stops and asks for the copies to go: they go to the Trash.
      await inPage(c, 'ctx.lastInput = ctx.clock.now(); return true;'); // the person is here for the lines
      from = (await botLines(c)).length;
      assert.equal(relay.famSend(side, keyC, 'stop', await phone.seal({ forget: true })).reached, 1);
      await lineOnC(from, (l) => l === "Mum Dad stopped backing up here and asked for their copies to go. They're in the Trash.", 'the stop line');
      assert.equal(existsSync(pictures('Mum  Dad', 'Phone')), false);
      // What `gio trash --list` lists (it needs gvfs, which this session lacks): the Trash's info files.
      const info = join(cHome, 'data', 'Trash', 'info');
      const trashed = readdirSync(info).map((n) => /^Path=(.*)$/m.exec(readFileSync(join(info, n), 'utf8'))?.[1] ?? '').map(decodeURIComponent);
      assert.ok(trashed.includes(pictures('Mum  Dad', 'Phone')), JSON.stringify(trashed));
      assert.deepEqual(await inPage(c, 'return ctx.backup.family.names();'), []);
    } finally {
      phone.close();
    }
  });

  // ---- the pipe with a device in node ----

  /** A sink in memory for the node device. */
  function memorySink() {
    const files = new Map();
    return {
      max: 64_000_000_000,
      files,
      open(id) {
        if (!files.has(id)) files.set(id, Buffer.alloc(0));
        return {
          have: files.get(id).length,
          async write(bytes, at) {
            if (at !== files.get(id).length) throw new Error('not at the end');
            files.set(id, Buffer.concat([files.get(id), Buffer.from(bytes)]));
          },
          async done() { return `memory:${id}`; },
        };
      },
    };
  }

  test('the pipe between C and another own device in node (the page modules on ws): a file each way lands whole', async () => {
    // The node device shares C's relay key and device lock, as a linked device does; C then
    // stands by on its standby line, where own-device values still reach it. Last: C stays away.
    const [key, lock] = await inPage(c, "return [ctx.store.get('key'), ctx.store.get('lock')];");
    const other = page(relay, { storage: memoryStorage({ 'quorins.key': key, 'quorins.lock': lock }), devices: true });
    try {
      other.sink = memorySink();
      other.statuses = [];
      other.pipeSink = () => other.sink;
      other.onPipeStatus = (st) => other.statuses.push(st);
      startPipe(other);
      await until(() => other.friends.ready && inPage(c, 'return ctx.friends.sideReady;'), 'the standby line', 30000);
      const appId = await inPage(c, 'return ctx.pipe.me;');
      // Who is on: each sees the other.
      let seen = null;
      const heard = [];
      other.devices.take('pipe', (v) => { heard.push(v.op); other.pipe.on(v); });
      other.pipe.devices().then((d) => { seen = d; });
      await until(() => heard.includes('here'), 'C\'s answer', 30000);
      other.fake.clock.advance(1500);
      await until(() => seen !== null, 'the list');
      assert.deepEqual(seen, [{ id: appId, name: 'Linux computer' }]);
      assert.deepEqual(await inPage(c, 'return ctx.pipe.devices();'), [{ id: other.pipe.me, name: 'Linux computer' }]);

      // To C: into its Documents folder through the drop commands, as C's files list tells.
      const bytes = randomBytes(5 * PIECE + 777);
      const blob = new Blob([bytes]);
      Object.defineProperty(blob, 'name', { value: 'pipe notes.bin' });
      await other.pipe.send(blob, { id: appId, name: 'Linux computer' });
      const rec = await until(() => inPage(c, 'return JSON.parse(ctx.store.get("gotFiles") || "[]").find((r) => r.name === "pipe notes.bin") ?? null;'),
        'the file in C\'s list', 30000);
      assert.ok(readFileSync(rec.where).equals(bytes), `the file at ${rec.where} is the one sent`);

      // From C.
      const back = randomBytes(3 * PIECE + 5);
      const sent = await inPage(c, `const bytes = new Uint8Array(args[0]);
        const file = new File([bytes], 'back.bin', { type: 'application/octet-stream' });
        try { await ctx.pipe.send(file, { id: args[1], name: 'Linux computer' }); return 'sent'; } catch (e) { return e.message; }`,
      Array.from(back), other.pipe.me);
      assert.equal(sent, 'sent');
      const [id] = other.sink.files.keys();
      assert.ok(other.sink.files.get(id).equals(back));
      assert.deepEqual(other.statuses.map((st) => st.op), ['coming', 'saved']);
    } finally {
      other.friends.stop();
    }
  });
}
