// The phone backup in the pages: the end lines and what is remembered, the chat's backup question,
// the own phone's "come" and checks, the backup look while a pull runs, and family phones (pairing
// with the Python phone of tests/fakes/family_phone.py, names, stops, checks).
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { createServices } from '../../web/js/page/services.js';
import {
  checkItemsOf, createBackup, isBackupQuestion, lastCopyText, listenBackup, sealBox, verifyBackupItems,
} from '../../web/js/backup/backup.js';
import { createFamily, familyName, pairKeyAndCode } from '../../web/js/backup/family.js';
import { createThumbs, monthHtml, overviewHtml, sizeText, viewerItems } from '../../web/js/backup/gallery.js';
import { startFamilyPhone } from '../fakes/family_phone.mjs';

const subtle = globalThis.crypto.subtle;
const flush = async (n = 20) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };
const aes = (raw) => subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt', 'decrypt']);

/** A window's page with the backup started; answers: invoke's answers; ask(text, choices) answers the bot's questions. */
async function page({ label = 'main', answers = {}, ask = () => null, initial = {}, reached = 1 } = {}) {
  const ctx = makeCtx({ label, answers, initial });
  createServices(ctx);
  const said = [];
  const asked = [];
  const sent = []; // own-device values
  const posts = []; // family pipe posts
  const takes = {};
  ctx.botSay = (text, secs, opts) => { said.push({ text, secs, asked: opts?.asked === true }); return text; };
  ctx.botAsk = async (text, choices, secs) => { asked.push({ text, choices, secs }); return ask(text, choices); };
  ctx.pet = { played: [], queueAll(a) { this.played.push(...a); } };
  const backupKey = await aes(globalThis.crypto.getRandomValues(new Uint8Array(32)));
  ctx.lock = { keyFor: async (p) => (p === 'backup' ? backupKey : null) };
  ctx.friends = {
    key: 'k'.repeat(48), relayBase: 'http://relay.test',
    self: async (v) => { sent.push(v); return true; },
    take: (kind, fn) => { takes[kind] = fn; },
  };
  ctx.devices = { take: (kind, fn) => { takes[`self:${kind}`] = fn; } };
  ctx.fetch = async (url, init) => {
    posts.push({ url, ...JSON.parse(init.body) });
    return { ok: true, json: async () => ({ reached }) };
  };
  let changed = 0;
  ctx.room = { backupChanged: () => { changed += 1; } };
  ctx.cards = { opened: [], openCard(k) { this.opened.push(k); const n = ctx.el('div', 'card'); ctx.ui.append(n); return n; }, addClose() {} };
  createBackup(ctx);
  createFamily(ctx);
  listenBackup(ctx);
  return { ctx, said, asked, sent, posts, takes, backupKey, changed: () => changed, fire: (p) => ctx.fake.fire('backup', p) };
}

test('a pull\'s end: the words, the pet, what is remembered and the look', async () => {
  const cases = [
    [{ op: 'done', copied: 3, videos: 1, who: null, to: null }, "Your phone sent 2 photos and 1 video. They're in Pictures, Quorins, Phone.", 3],
    [{ op: 'done', copied: 1, videos: 1, left: 4, who: null, to: null }, "Your phone sent 1 video. It's in Pictures, Quorins, Phone. More come next time.", 1],
    [{ op: 'done', copied: 1234, who: null, to: '/mnt/disk/Phone' }, "Your phone sent 1,234 photos. They're in /mnt/disk/Phone.", 1234],
    [{ op: 'done', copied: 2, videos: 0, who: 'Ana', to: null }, "Ana's phone sent 2 photos. They're in Pictures, Quorins, Ana.", null],
    [{ op: 'failed', why: 'away', who: 'Ana', to: null }, "Ana's phone tried to send photos, but I can't reach their folder right now. Is the drive on? I'll try again next time.", null],
    [{ op: 'failed', why: 'full', who: 'Ana', to: '/mnt/x' }, "Ana's phone tried to send photos, but that drive is out of space.", null],
    [{ op: 'failed', why: 'away', who: null, to: null }, "Your phone tried to send photos, but I can't reach your backup folder right now. Is the drive on? I'll try again next time.", null],
  ];
  for (const [ev, line, copied] of cases) {
    const p = await page({ initial: { 'quorins.backupGot': JSON.stringify({ at: 5, copied: 9 }) } });
    p.fire(ev);
    assert.equal(p.said.at(-1)?.text, line, JSON.stringify(ev));
    assert.equal(p.said.at(-1).asked, ev.op === 'failed');
    const got = JSON.parse(p.ctx.store.get('backupGot'));
    assert.equal(got.copied, copied ?? 9, 'only the own phone\'s copies are remembered');
    assert.equal(p.ctx.pet.played.includes('happy'), copied !== null);
    assert.equal(p.ctx.backup.look().err, ev.op === 'failed');
  }

  // Nothing copied: only the look changes; a full disk is remembered and shown on the card.
  const p = await page({ initial: { 'quorins.backupGot': JSON.stringify({ at: 5, copied: 9 }) } });
  p.fire({ op: 'failed', why: 'unlock', who: null, to: null });
  assert.equal(p.ctx.backup.look().err, true);
  p.fire({ op: 'done', copied: 0, videos: 0, left: 0, who: null, to: null });
  assert.deepEqual([p.said, p.ctx.backup.look().err, JSON.parse(p.ctx.store.get('backupGot')).copied], [[], false, 9]);
  p.fire({ op: 'failed', why: 'full', who: null, to: null });
  assert.match(p.said.at(-1).text, /^Your phone tried to send photos, but this computer is out of space\./);
  assert.equal(lastCopyText(JSON.parse(p.ctx.store.get('backupGot'))), 'This computer was full last time');
});

test('the backup question opens the Backup card; other lines go on', async () => {
  const p = await page({ answers: { backup_list: { people: [{ id: '', me: true }], who: '', months: [], total: 0, path: '/home/a/Pictures/Quorins/Phone' } } });
  const table = [
    ['did you back up my photos', true], ['backup?', true], ['  Backup!! ', true], ['where is my backup', true],
    ['are my pictures backed up', true], ['phone backup please', true],
    ['back up the car', false], ['backup. the rest of the day my photos', false], ['I need a backup plan', false],
  ];
  for (const [line, yes] of table) assert.equal(isBackupQuestion(line), yes, line);
  assert.equal(await p.ctx.backupAsk('did you back up my photos'), true);
  assert.equal(await p.ctx.backupAsk('back up the car'), false);
  assert.deepEqual(p.ctx.cards.opened, ['backups']);
  await flush();
  const card = p.ctx.ui.querySelector('.card .bkg');
  assert.match(card.textContent, /Nothing here yet/);
  assert.match(card.textContent, /Turn on Backup on your phone/);
});

test('a "come" from the own phone pulls; a person\'s window names its folder first', async () => {
  const come = { op: 'come', host: '192.168.1.20', port: 41234, token: 'tok', sk: 'A'.repeat(43) + '=' };
  for (const label of ['main', 'p2']) {
    const p = await page({ label, initial: { 'quorins.p2.theirName': 'Sam' } });
    await p.takes.wake({ t: 'wake', box: await sealBox(globalThis.crypto, p.backupKey, come) });
    const calls = p.ctx.fake.invoke.calls.map((c) => [c[0], c[1]]);
    const pull = ['backup_pull', { host: '192.168.1.20', port: 41234, token: 'tok', sk: come.sk }];
    assert.deepEqual(calls, label === 'p2' ? [['person_folder', { name: 'Sam' }], pull] : [pull]);
    // Its end line names the person's folder.
    p.fire({ op: 'done', copied: 2, videos: 0, left: 0, who: null, to: null });
    const place = label === 'p2' ? 'Pictures, Quorins, Sam, Phone' : 'Pictures, Quorins, Phone';
    assert.equal(p.said.at(-1).text, `Your phone sent 2 photos. They're in ${place}.`);
  }

  // Boxes that do not open, other ops and other keys start nothing, without a word.
  const p = await page();
  const other = await aes(new Uint8Array(32));
  for (const box of ['', 'not base64!', 'QUJD', await sealBox(globalThis.crypto, other, come),
    await sealBox(globalThis.crypto, p.backupKey, { ...come, op: 'go' }), await sealBox(globalThis.crypto, p.backupKey, [1, 2]), 7]) {
    assert.equal(await p.ctx.backup.takeComeRequest(box), false);
  }
  assert.deepEqual([p.ctx.fake.invoke.calls, p.said], [[], []]);
});

test('the look shows copying from a pull\'s start until its end, also when the end beats the answer', async () => {
  let answer;
  const p = await page({ answers: { backup_pull: () => new Promise((r) => { answer = r; }) } });
  const copying = () => p.ctx.backupStatus().copying;
  const started = p.ctx.backup.startPull({ host: '10.0.0.2', port: 1, token: '', sk: '' });
  assert.equal(copying(), true);
  answer(null);
  await started;
  assert.equal(copying(), true, 'backup_pull answers as soon as its thread runs');
  p.fire({ op: 'progress', copied: 1, who: null });
  assert.equal(copying(), true);
  p.fire({ op: 'done', copied: 1, videos: 0, left: 0, who: null, to: null });
  assert.equal(copying(), false);
  assert.deepEqual(p.ctx.backup.state(), { state: 'ok', left: 1 });

  // A pull whose thread failed before its answer came: not copying once answered.
  const again = p.ctx.backup.startPull({ host: '10.0.0.2', port: 1, token: '', sk: '' });
  p.fire({ op: 'failed', why: 'Connection refused', who: null, to: null });
  answer(null);
  await again;
  assert.equal(copying(), false);
  assert.deepEqual(p.ctx.backup.state(), { state: 'error', left: 1 });

  // A refused pull, and a family pull running beside the own one.
  p.ctx.fake.invoke.answers.backup_pull = () => Promise.reject('already copying');
  await assert.rejects(p.ctx.backup.startPull({}), /already copying/);
  assert.equal(copying(), false);
  p.fire({ op: 'progress', copied: 1, who: 'Ana' });
  p.fire({ op: 'progress', copied: 1, who: null });
  p.fire({ op: 'done', copied: 1, who: null, to: null });
  assert.equal(copying(), true, "Ana's pull still runs");
  // The room hears only of changes, however often the frame loop asks.
  const before = p.changed();
  for (let i = 0; i < 100; i++) p.ctx.backupStatus();
  assert.equal(p.changed(), before);
});

test('checks: the items of a request, at most 500, and the phone\'s answer', async () => {
  const words = Array.from({ length: 600 }, (_, i) => `${i}:${'ab'.repeat(8)}`);
  assert.equal(checkItemsOf({ p: words.join(' ') }).length, 500);
  assert.deepEqual(checkItemsOf({ p: 'a:b:cc  nocolon :x y: 12:34' }), [{ id: 'a:b', sha: 'cc' }, { id: '12', sha: '34' }]);
  assert.equal(checkItemsOf({ items: Array(501).fill({}) }).length, 500);
  assert.deepEqual([checkItemsOf({ items: 'x' }), checkItemsOf(null), checkItemsOf({ p: 5 })], [[], [], []]);

  const p = await page({ answers: { backup_verify: (a) => a.items.map((i) => i.id).filter((id) => id !== '2') } });
  await p.takes['self:bkCheck']({ kind: 'bkCheck', ref: 'r1', p: '1:aa 2:bb', first: true });
  await p.takes['self:bkCheck']({ kind: 'bkCheck', ref: 'r2', items: [], first: true, auto: true });
  await p.takes['self:bkCheck']({ kind: 'bkCheck', ref: 'r3' }); // neither items nor p: not a check
  assert.deepEqual(p.sent, [{ kind: 'bkOk', ref: 'r1', ok: ['1'], v: 2 }, { kind: 'bkOk', ref: 'r2', ok: [], v: 2 }]);
  assert.deepEqual(p.ctx.fake.invoke.named('backup_verify'), [{ items: [{ id: '1', sha: 'aa' }, { id: '2', sha: 'bb' }] }]);
  assert.deepEqual(p.said.map((s) => s.text), ['Your phone asked me to check its photos against the copies here. Checking.']);
  const failing = async () => { throw 'away'; };
  assert.equal(await verifyBackupItems(failing, [{ id: 'a', sha: 'b' }]), null);
  assert.deepEqual(await verifyBackupItems(failing, []), []);
});

test('family names: cleaned, Family, Phone 2, numbered while in use (also by this computer\'s people)', () => {
  const table = [
    ['Mum & Dad!', [], 'Mum  Dad'], ['Mum & Dad!', ['mum  dad'], 'Mum  Dad 2'], ['Mum & Dad!', ['Mum  Dad', 'MUM  DAD 2'], 'Mum  Dad 3'],
    [undefined, [], 'Family'], ['!!!', ['family'], 'Family 2'], ['Phone', [], 'Phone 2'], ['pHoNe', ['phone 2'], 'pHoNe 2 2'],
    ['  Zoë <b>Ω</b>  ', [], 'Zoë bΩb'], ['x'.repeat(40), [], 'x'.repeat(30)], ['../etc', [], 'etc'], ['Sam', ['Sam'], 'Sam 2'],
  ];
  for (const [text, inUse, name] of table) assert.equal(familyName(text, inUse), name, String(text));
});

let phone = null;
after(() => phone?.close());

/** Pairs the Python phone as `name`; answers {p, id, pair: the phone's {code, key}}. */
async function paired(p, name, { id = '0123456789abcdef', answers = ['Yes', 'Pictures'] } = {}) {
  const ask = await phone.ask(name);
  p.asked.length = 0;
  p.answerWith(answers);
  const pairing = p.ctx.backup.family.onMessage({ t: 'fam', from: id, op: 'ask', box: ask.box });
  // The phone learns the computer's key from "hi" and shows its own code.
  let hi;
  while (!(hi = p.posts.find((x) => x.op === 'hi' && x.to === id))) await flush(1);
  const pair = await phone.hi(hi.box);
  await pairing;
  return { id, pair };
}

test('family pairing with the Python phone: the same code and key, then its wake pulls into its folder', async () => {
  phone = startFamilyPhone();
  const p = await page({ initial: { 'quorins.p2.theirName': 'Mum  Dad 2' } });
  const queue = [];
  p.answerWith = (list) => queue.push(...list);
  p.ctx.botAsk = async (text, choices, secs) => { p.asked.push({ text, choices, secs }); await flush(); return queue.shift() ?? null; };
  const { id, pair } = await paired(p, 'Mum & Dad!');
  assert.match(pair.code, /^\d{4}$/);
  assert.equal(p.asked[0].text, `Mum  Dad's phone wants to back up its photos and videos here. You'd be able to see them, in Pictures, Quorins, Mum  Dad. Their phone should show ${pair.code}.`);
  assert.equal(p.asked[0].secs, 170);
  assert.deepEqual(p.posts.map((x) => x.op), ['hi', 'yes']);
  const rec = JSON.parse(p.ctx.store.get('famBk'))[id];
  assert.deepEqual([rec.name, rec.key], ['Mum  Dad', pair.key]);
  assert.equal(p.said.at(-1).text, "Okay. Mum  Dad's photos land in Pictures, Quorins, Mum  Dad, starting the next time their phone charges on Wi-Fi. You can change that in Backups.");

  // A second phone of the same name; p2's own name is taken too.
  const other = await paired(p, 'Mum & Dad!', { id: 'fedcba9876543210' });
  assert.equal(JSON.parse(p.ctx.store.get('famBk'))[other.id].name, 'Mum  Dad 3');

  const come = { op: 'come', host: '192.168.1.9', port: 5000, token: 't', sk: 'B'.repeat(43) + '=' };
  await p.ctx.backup.family.onMessage({ t: 'fam', from: other.id, op: 'wake', box: await phone.seal(come) });
  assert.deepEqual(p.ctx.fake.invoke.named('backup_pull'), [{ host: '192.168.1.9', port: 5000, token: 't', sk: come.sk, who: 'Mum  Dad 3' }]);

  // The computer's "stop" opens on the phone.
  p.answerWith(['Stop']);
  assert.equal(await p.ctx.backup.family.stop('Mum  Dad 3'), true);
  const stop = p.posts.at(-1);
  assert.deepEqual([stop.op, stop.to, await phone.open(stop.box)], ['stop', other.id, { stop: true }]);
  assert.deepEqual(p.ctx.backup.family.names(), ['Mum  Dad']);

  // Both sides' codes agree for any two keys, with four digits even when the number is small.
  const c = globalThis.crypto;
  for (let i = 0; i < 5; i++) {
    const x = await c.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
    const y = await c.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
    const pub = async (k) => Buffer.from(await c.subtle.exportKey('raw', k.publicKey)).toString('base64');
    const [px, py] = [await pub(x), await pub(y)];
    const mine = await pairKeyAndCode(c, y, px, px, py);
    const theirs = await pairKeyAndCode(c, x, py, px, py);
    assert.equal(mine.key, theirs.key);
    assert.equal(mine.code, await phone.code(px, py));
  }
});

test('family messages: stopped phones, Auto clear, a second ask, strangers and bad boxes', async () => {
  const p = await page({ answers: { backup_verify: (a) => a.items.map((i) => i.id), backup_forget: { kept: '/media/usb/Ana' } } });
  const queue = [];
  p.answerWith = (list) => queue.push(...list);
  let hold = null;
  p.ctx.botAsk = async (text, choices) => {
    p.asked.push({ text, choices });
    if (queue[0] === 'hold') { queue.shift(); return new Promise((r) => { hold = r; }); }
    await flush();
    return queue.shift() ?? null;
  };
  const fam = p.ctx.backup.family;
  const { id } = await paired(p, 'Ana');
  const seal = (v) => phone.seal(v);
  const last = async () => { const x = p.posts.at(-1); return { op: x.op, value: x.box ? await phone.open(x.box) : null }; };

  // A check with Auto clear: asked once; "No" is remembered and answered without a question next time.
  p.answerWith(['No']);
  await fam.onMessage({ from: id, op: 'check', box: await seal({ ref: 'c1', p: '1:aa', auto: true }) });
  assert.deepEqual(await last(), { op: 'ok', value: { ref: 'c1', ok: null, no: 'only', v: 2 } });
  const questions = p.asked.length;
  await fam.onMessage({ from: id, op: 'check', box: await seal({ ref: 'c2', p: '1:aa', auto: true }) });
  assert.deepEqual([await last(), p.asked.length], [{ op: 'ok', value: { ref: 'c2', ok: null, no: 'only', v: 2 } }, questions]);
  // A plain first check is checked against Ana's copies.
  await fam.onMessage({ from: id, op: 'check', box: await seal({ ref: 'c3', items: [{ id: '7', sha: 'ff' }], first: true }) });
  assert.deepEqual(await last(), { op: 'ok', value: { ref: 'c3', ok: ['7'], v: 2 } });
  assert.deepEqual(p.ctx.fake.invoke.named('backup_verify').at(-1), { items: [{ id: '7', sha: 'ff' }], who: 'Ana' });

  // Strangers, bad boxes and unknown ops are dropped silently.
  const posts = p.posts.length;
  const said = p.said.length;
  for (const m of [{ from: 'abcdefabcdefabcd', op: 'wake', box: await seal({ op: 'come' }) }, { from: id, op: 'wake', box: 'AAAA' },
    { from: id, op: 'dance', box: await seal({}) }, { from: 'ABC', op: 'ask', box: '{}' }, { from: id, op: 7 }, null]) {
    await fam.onMessage(m);
  }
  assert.deepEqual([p.posts.length, p.said.length], [posts, said]);

  // Stopped here: a wake gets "stop" and pulls nothing.
  p.answerWith(['Stop']);
  await fam.stop('Ana');
  await fam.onMessage({ from: id, op: 'wake', box: await seal({ op: 'come', host: '192.168.1.9', port: 1, token: '', sk: '' }) });
  assert.deepEqual(await last(), { op: 'stop', value: { stop: true } });
  assert.deepEqual(p.ctx.fake.invoke.named('backup_pull'), []);

  // The phone stops and asks for its copies to go: the folder they stay in is named.
  await fam.onMessage({ from: id, op: 'stop', box: await seal({ forget: true }) });
  assert.deepEqual(p.ctx.fake.invoke.named('backup_forget'), [{ who: 'Ana' }]);
  assert.equal(p.said.at(-1).text, 'Ana stopped backing up here and asked for their copies to go. The ones in /media/usb/Ana are still there, for you to delete.');
  assert.deepEqual(JSON.parse(p.ctx.store.get('famBk')), {});

  // A second "ask" while one waits for its answer is ignored.
  queue.push('hold');
  const first = phone.ask('Bo').then((a) => fam.onMessage({ from: '1111111111111111', op: 'ask', box: a.box }));
  while (!hold) await flush(1);
  const his = p.posts.length;
  await fam.onMessage({ from: '2222222222222222', op: 'ask', box: (await phone.ask('Cy')).box });
  assert.equal(p.posts.length, his);
  hold(null);
  await first;
  assert.equal(p.posts.at(-1).op, 'no');
});

test('the gallery\'s markup escapes names and paths, and words sizes and months', async () => {
  const evil = '<img src=x onerror=alert(1)>&"\'';
  const html = overviewHtml({
    people: [{ id: '', me: true }, { id: evil, me: false }], who: evil, path: `/p/${evil}`, custom: true, total: 1234, bytes: 2.5e9,
    months: [{ ym: '2024/07', n: 4, videos: 1, covers: [`/p/${evil}.jpg`] }],
  }, { who: evil, family: true, pick: true, locale: 'en-US' });
  assert.doesNotMatch(html, /<img|onerror=alert\(1\)>|="\/p\/<|&"'/);
  assert.match(html, /&#60;img src=x onerror=alert\(1\)&#62;&#38;&#34;&#39;'s phone saves/);
  assert.match(html, /<b>1,234<\/b> photos and videos · 2.5 GB/);
  assert.match(html, /<b>July 2024<\/b><small>4 · 1 video<\/small>/);
  assert.match(html, /Stop backing up here/);
  const month = monthHtml({ files: [{ name: evil, path: evil, size: 5, video: false }, { name: 'a.mp4', path: '/a.mp4', video: true }, { name: 'b.JPG', path: '/b.JPG' }] }, '', 'en-US');
  assert.doesNotMatch(month, /<img/);
  assert.match(month, /No date/);
  assert.match(month, /3 things/);
  assert.match(month, /<i class="bk-play">/);
  assert.match(month, /data-p="\/b.JPG"/);
  assert.deepEqual([sizeText(0), sizeText(1500), sizeText(3.4e8), sizeText(1.26e9)], ['1 KB', '2 KB', '340 MB', '1.3 GB']);
  // The viewer gets pictures by address and videos as a Blob (the media player loads no local-file address).
  const items = viewerItems([{ name: 'a.mp4', path: '/a.mp4', video: true, size: 2e6 }, { name: 'b.jpg', path: '/b.jpg' }, { name: 'c.dng', path: '/c.dng' }],
    (p) => `q:${p}`, async (src) => `blob of ${src}`);
  assert.deepEqual(items.map(({ load, ...i }) => i), [
    { kind: 'video', src: 'q:/a.mp4', cap: 'a.mp4', when: '2 MB', path: '/a.mp4' },
    { kind: 'image', src: 'q:/b.jpg', cap: 'b.jpg', when: '1 KB', path: '/b.jpg' },
    { kind: 'image', src: '', cap: 'c.dng', when: '1 KB', path: '/c.dng' },
  ]);
  assert.equal(await items[0].load(), 'blob of q:/a.mp4');
  assert.deepEqual([items[1].load, items[2].load], [undefined, undefined]);
});

test('thumbnails: three at a time, cancelled ones answer null, failures and the oldest beyond the cap are let go', async () => {
  const running = new Set();
  let most = 0;
  const releases = [];
  const revoked = [];
  let n = 0;
  const t = createThumbs({
    fetch: (src) => new Promise((resolve) => {
      running.add(src);
      most = Math.max(most, running.size);
      releases.push(() => { running.delete(src); resolve({ ok: !src.includes('bad'), status: 404, blob: async () => src }); });
    }),
    createImageBitmap: async (blob, opts) => ({ width: opts.resizeWidth, height: 165, blob }),
    makeCanvas: () => ({ getContext: () => ({ drawImage() {} }), toBlob: (cb) => cb({}) }),
    URL: { createObjectURL: () => `blob:${++n}`, revokeObjectURL: (u) => revoked.push(u) },
  }, { kept: 4 });
  const src = (p) => `q:${p}`;
  const asked = ['a', 'b', 'bad', 'd', 'e', 'f'].map((p) => t.get(p, src));
  await flush();
  assert.equal(most, 3);
  t.cancel();
  while (releases.length) { releases.shift()(); await flush(); }
  assert.deepEqual(await Promise.all(asked), ['blob:1', 'blob:2', '', null, null, null]);
  assert.equal(await t.get('bad', src), '', 'a failure is kept');
  for (const p of ['g', 'h', 'i']) { const got = t.get(p, src); await flush(); releases.shift()(); await got; }
  assert.deepEqual([t.size(), revoked], [4, ['blob:1', 'blob:2']]);
});
