// Files between own devices and the phone backup in the real app, on the fake relay
// (tests/fakes/relay.mjs) and the fake site (tests/fakes/cloud.mjs), in a private network whose
// loopback also carries a home address (10.77.0.1): pulls refuse loopback itself. A and B are apps
// started once for the whole file.
//
// Backup: the own phone's "come" is sealed in Python with A's device-lock key for "backup" and
// reaches A as "wake"; the test phone (tests/native/backup/phone.py) serves its files; the Backup
// card shows them and the viewer plays the video. A family member's phone (tests/fakes/family_phone.py)
// pairs over the family pipe, backs up into its own folder and stops, asking for its copies to go.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { removeDir, tempDir } from './webdriver.mjs';
import { botLines, clickStill, inPage, painted, readyApp, screenshot, until } from './helpers.mjs';
import { HOME_ADDRESS, privateNet } from './private_net.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { startRelay } from '../fakes/relay.mjs';
import { startFamilyPhone } from '../fakes/family_phone.mjs';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));
const PHONE = join(ROOT, 'tests', 'native', 'backup', 'phone.py');
const CLIP = join(ROOT, 'tests', 'fakes', 'clip.py');

if (privateNet(import.meta.url, 'files and the phone backup between apps and phones')) {
  let relay = null;
  let cloud = null;
  let a = null;
  let b = null;
  const aHome = tempDir('quorins-e2e-backup-a-');
  const media = tempDir('quorins-e2e-backup-media-');
  let keyA = '';

  const env = () => ({ QUORINS_SITE_BASE: cloud.base, QUORINS_RELAY_URL: relay.url });
  const pictures = (...p) => join(aHome, 'home', 'Pictures', 'Quorins', ...p);
  const filesIn = (dir) => (existsSync(dir) ? readdirSync(dir).filter((n) => !n.startsWith('.')).sort() : []);

  /** A picture of the screen once what the page animates has come to rest. */
  async function picture(s, name) {
    await inPage(s, 'await Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))); return true;');
    await painted(s);
    return screenshot(name);
  }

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

  /** Waits for a bot line of A that `pred` accepts, said after the first `from` lines (the talk log
   * shows runs of spaces as one, as the bubble does). */
  const lineOnA = (from, pred, what) => until(async () => (await botLines(a)).slice(from).find((l) => pred(l.replace(/ {2,}/g, ' '))), what, 60000)
    .catch(async (e) => { throw new Error(`${e.message}; A said: ${JSON.stringify((await botLines(a)).slice(from))}`); });

  /** Clicks the asking bubble's answer `label` once it stands still. */
  async function answer(label) {
    const at = await until(() => inPage(a, `const list = [...document.querySelectorAll('.bubble .picks button')];
      const i = list.findIndex((b) => b.textContent === args[0]); return i >= 0 ? i + 1 : null;`, label), `the answer ${label}`, 30000);
    await clickStill(a, `.bubble .picks button:nth-child(${at})`);
  }

  before(async () => {
    mkdirSync(media, { recursive: true });
    relay = await startRelay();
    cloud = await startCloud();
    a = await readyApp({ still: true, env: env(), dataHome: aHome });
    b = await readyApp({ still: true, env: env() });
    for (const s of [a, b]) await until(() => inPage(s, 'return ctx.friends.ready;'), 'the relay greeting the app', 30000);
    keyA = await inPage(a, 'return ctx.friends.key;');
  });

  after(async () => {
    for (const s of [a, b]) await s?.close();
    await relay?.stop();
    await cloud?.close();
    await removeDir(aHome);
    await removeDir(media);
  });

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
    const rawKey = await inPage(a, 'return ctx.lock.rawKeyFor("backup");');
    assert.ok(rawKey, "A's device lock gives a backup key");
    const box = sealInPython(rawKey, { op: 'come', host: HOME_ADDRESS, port: phone.port, token: 'tok-1', sk: phone.sk });
    const from = (await botLines(a)).length;
    assert.equal(relay.inject(keyA, { t: 'self', kind: 'wake', box }), 1);
    await lineOnA(from, (l) => l === "Your phone sent 3 photos and 1 video. They're in Pictures, Quorins, Phone.", 'the end line');
    const report = await phone.report;
    assert.equal(report.error, null);
    assert.deepEqual(report.got[0], { t: 'hi', token: 'tok-1', free: report.got[0].free });
    assert.deepEqual(filesIn(pictures('Phone', '2024', '07')), files.map((f) => f.name).sort());
    assert.equal(await inPage(a, 'return ctx.backupStatus().copying;'), false);

    // The card: the last copy and the month with its covers.
    await inPage(a, 'ctx.openBackupCard(); return true;');
    const sum = await until(() => inPage(a, `const t = document.querySelector('.card.backups .bkg-sum')?.textContent ?? '';
      return /Last copy \\+4/.test(t) ? t : null;`), 'the last copy on the card', 30000);
    assert.match(sum, /^4 photos and videos · /);
    await until(() => inPage(a, `return document.querySelectorAll('.card.backups [data-ym="2024/07"] .bkg-cover img').length === 3;`),
      'three covers of 2024/07', 30000);
    const label = await inPage(a, `return document.querySelector('.card.backups [data-ym="2024/07"] b').textContent;`);
    assert.equal(label, await inPage(a, 'return new Date(2024, 6, 1).toLocaleDateString(ctx.locale, { month: "long", year: "numeric" });'));
    await picture(a, 'backup-card');

    // The month: four tiles, the photos' thumbnails; the video plays in the viewer.
    await clickStill(a, '.bkg-months button[data-ym="2024/07"]', { inCard: true });
    await until(() => inPage(a, `return document.querySelectorAll('.card.backups .bkg-grid .bkg-tile img').length === 3
      && document.querySelectorAll('.card.backups .bkg-grid .bk-play').length === 1;`), 'the month\'s tiles', 30000);
    await picture(a, 'backup-gallery');
    const at = await inPage(a, `return [...document.querySelectorAll('.card.backups .bkg-grid button')].findIndex((b) => b.querySelector('.bk-play'));`);
    await clickStill(a, `.bkg-grid button[data-i="${at}"]`, { inCard: true });
    // Played as with its own play button.
    await until(() => inPage(a, 'const v = document.querySelector(".viewer video"); if (!v) return false; v.play().catch(() => {}); return true;'), 'the video in the viewer', 30000);
    await until(() => inPage(a, 'const v = document.querySelector(".viewer video"); return v.currentTime > 0.5;'), 'the video playing', 30000)
      .catch(async (e) => {
        const v = await inPage(a, 'const v = document.querySelector(".viewer video"); return { t: v.currentTime, ready: v.readyState, net: v.networkState, err: v.error?.code ?? null, src: v.currentSrc, paused: v.paused };');
        throw new Error(`${e.message}: ${JSON.stringify(v)}`);
      });
    await picture(a, 'backup-viewer');
    await inPage(a, 'ctx.viewer.close(); ctx.cards.closeCard(); return true;');
  });

  test('family backup: a phone pairs with the same code, backs up into its own folder and stops', async () => {
    const phone = startFamilyPhone();
    try {
      const side = relay.famPhone();
      const ask = await phone.ask('Mum & Dad!');
      let from = (await botLines(a)).length;
      assert.equal(relay.famSend(side, keyA, 'ask', ask.box).reached, 1);
      const hi = await side.next('hi');
      const { code } = await phone.hi(hi.box);
      assert.match(code, /^\d{4}$/);
      await lineOnA(from, (l) => l === `Mum Dad's phone wants to back up its photos and videos here. You'd be able to see them, in Pictures, Quorins, Mum Dad. Their phone should show ${code}.`, 'the pairing question');
      await answer('Yes');
      assert.equal((await side.next('yes')).box, '');
      assert.deepEqual(await inPage(a, 'return Object.values(JSON.parse(ctx.store.get("famBk"))).map((r) => r.name);'), ['Mum  Dad']);
      await lineOnA(from, (l) => l === "Where should Mum Dad's photos go?", 'the place question');
      await answer('Pictures');
      await lineOnA(from, (l) => l.startsWith("Okay. Mum Dad's photos land in Pictures, Quorins, Mum Dad,"), 'the place line');

      const pics = [
        { id: '2001', name: 'IMG_20240702_080000.jpg', file: photo('m1.jpg', '#8B5CF6') },
        { id: '2002', name: 'IMG_20240703_080000.jpg', file: photo('m2.jpg', '#4ADE80') },
      ];
      const served = await servePhone(pics);
      from = (await botLines(a)).length;
      const wake = await phone.seal({ op: 'come', host: HOME_ADDRESS, port: served.port, token: 'fam', sk: served.sk });
      assert.equal(relay.famSend(side, keyA, 'wake', wake).reached, 1);
      await lineOnA(from, (l) => l === "Mum Dad's phone sent 2 photos. They're in Pictures, Quorins, Mum Dad.", 'the family end line');
      assert.equal((await served.report).error, null);
      assert.deepEqual(filesIn(pictures('Mum  Dad', 'Phone', '2024', '07')), pics.map((p) => p.name).sort());

      // The member stops and asks for the copies to go: they go to the Trash.
      from = (await botLines(a)).length;
      assert.equal(relay.famSend(side, keyA, 'stop', await phone.seal({ forget: true })).reached, 1);
      await lineOnA(from, (l) => l === "Mum Dad stopped backing up here and asked for their copies to go. They're in the Trash.", 'the stop line');
      assert.equal(existsSync(pictures('Mum  Dad', 'Phone')), false);
      // What `gio trash --list` lists (it needs gvfs, which this session lacks): the Trash's info files.
      const info = join(aHome, 'data', 'Trash', 'info');
      const trashed = readdirSync(info).map((n) => /^Path=(.*)$/m.exec(readFileSync(join(info, n), 'utf8'))?.[1] ?? '').map(decodeURIComponent);
      assert.ok(trashed.includes(pictures('Mum  Dad', 'Phone')), JSON.stringify(trashed));
      assert.deepEqual(await inPage(a, 'return ctx.backup.family.names();'), []);
    } finally {
      phone.close();
    }
  });
}
