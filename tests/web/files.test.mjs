// Files between own devices in a small DOM, on a fake device pipe with the pipe's own interface
// (devices(ms) -> [{id, name}], send(file, dev, {onProgress, kind, sid})): the received-files list
// and its caps, what the bot says as files come and go, the batch's rules and wording, the agents'
// file access within the read rule, the drop dialog and the chat's two intents.
import test from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { createFiles, FILES_DELAYS, listenDrops } from '../../web/js/drops/files.js';
import {
  batchTitle, dropQuestion, extLabel, isSendFilesRequest, isShowFiles, LINES, readGot, selfieMaker, sizeWords,
} from '../../web/js/drops/files-rules.js';
import { classify } from '../../web/js/safe/tab.js';

const flush = async () => { for (let i = 0; i < 8; i++) await new Promise((r) => setImmediate(r)); };
const COVER = `data:image/jpeg;base64,${'A'.repeat(400)}`;

/** A pipe with the device pipe's interface: the devices that answer, and what was sent. */
function fakePipe(devs = []) {
  const pipe = {
    devs,
    sent: [],
    fail: new Set(), // names of files whose send fails
    gate: null, // a promise each send waits for, when set
    asked: 0,
    async devices() { pipe.asked += 1; return pipe.devs; },
    async send(file, dev, opts = {}) {
      if (pipe.gate) await pipe.gate;
      opts.onProgress?.(0.5);
      if (pipe.fail.has(file.name)) throw new Error("I couldn't reach it. I'll try again when it's on.");
      const bytes = file instanceof Blob ? new Uint8Array(await file.arrayBuffer()) : new Uint8Array(await file.slice(0, file.size).arrayBuffer());
      pipe.sent.push({ name: file.name, type: file.type, dev: dev.name, bytes });
      opts.onProgress?.(1);
    },
  };
  return pipe;
}

function setup({ answers = {}, inApp = true, signedIn = true, ready = true, devs = [], initial = {}, quota } = {}) {
  const ctx = makeCtx({ answers, initial });
  if (quota !== undefined) {
    // The large write refuses a list longer than `quota` characters.
    const put = ctx.store.put.bind(ctx.store);
    ctx.store.put = (k, v) => { if (String(v).length > quota) throw new Error('QuotaExceededError'); return put(k, v); };
  }
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  ctx.inApp = inApp;
  ctx.onDesktop = inApp;
  const said = [];
  const asked = [];
  const acts = [];
  const notes = [];
  ctx.botSay = (line, secs) => said.push([line, secs]);
  ctx.botAsk = async (line, choices) => { asked.push([line, choices]); return ctx.answer ?? null; };
  ctx.pet = { queueAll: (a) => acts.push(...a) };
  ctx.cloud = { signedIn };
  ctx.friends = { ready, list: new Map() };
  ctx.pipe = fakePipe(devs);
  ctx.downloadCard = {
    start(o) {
      const n = { ...o, levels: [], done: false };
      notes.push(n);
      return { set: (w) => n.levels.push(w), done: () => { n.done = true; } };
    },
  };
  const files = createFiles(ctx);
  const q = (sel) => ctx.cards.node?.querySelector(sel) ?? null;
  const all = (sel) => [...(ctx.cards.node?.querySelectorAll(sel) ?? [])];
  const byText = (t) => all('button').find((b) => b.textContent === t) ?? null;
  const lines = () => said.map((s) => s[0]);
  return { ctx, files, said, asked, acts, notes, q, all, byText, lines };
}

const saved = (name, size, type = '', extra = {}) => ({ op: 'saved', file: { name, size, type, ...extra }, dev: 'Linux computer', where: `/home/a/Documents/Quorins Drop/${name}` });

test('the received list: the 61st file pushes out the oldest; a full store keeps the 20 newest; covers only as JPEG data URLs, broken records dropped', () => {
  const s = setup();
  for (let i = 1; i <= 61; i++) s.files.addReceived({ t: i, name: `f${i}.txt`, type: 'text/plain', from: 'your phone', where: `/x/f${i}.txt`, uri: '', thumb: '' });
  const got = readGot(s.ctx.store.get('gotFiles'));
  assert.equal(got.length, 60);
  assert.equal(got[0].name, 'f61.txt');
  assert.equal(got.at(-1).name, 'f2.txt', 'f1 went');
  assert.equal(s.ctx.filesReceived(), 60);

  const full = setup({ quota: 0 });
  for (let i = 1; i <= 30; i++) full.files.addReceived({ t: i, name: `g${i}.txt`, where: `/x/g${i}.txt` });
  const kept = readGot(full.ctx.store.get('gotFiles'));
  assert.equal(kept.length, 20);
  assert.equal(kept[0].name, 'g30.txt');

  const stored = JSON.stringify([
    { t: 5, name: 'ok.jpg', type: 'image/jpeg', thumb: COVER },
    { t: 4, name: 'svg.jpg', thumb: 'data:image/svg+xml;base64,PHN2Zz4=' },
    { t: 3, name: 'js.jpg', thumb: 'javascript:alert(1)' },
    null, 'text', { t: 2 }, { t: 1, name: '' }, [1, 2],
    { at: 9, name: 'chat.pdf', size: 12, from: 'Lulu', where: '/x/chat.pdf' },
  ]);
  assert.deepEqual(readGot(stored).map((r) => [r.name, r.thumb === COVER, r.thumb]), [
    ['ok.jpg', true, COVER], ['svg.jpg', false, ''], ['js.jpg', false, ''], ['chat.pdf', false, ''],
  ]);
  assert.equal(readGot('{not json').length, 0);
});

test('arrivals: big files are told as they come, 4,999,999 bytes are not; a saved file is listed and offered; Open it and Later', async () => {
  const s = setup({ answers: { drop_launch: null } });
  s.ctx.onPipeStatus({ op: 'coming', file: { name: 'small.bin', size: 4_999_999 }, dev: 'Android phone' });
  assert.deepEqual(s.said, []);
  s.ctx.onPipeStatus({ op: 'coming', file: { name: 'big.bin', size: 5_000_001 }, dev: 'Android phone' });
  assert.deepEqual(s.said, [['Your Android phone is sending me big.bin…', 3]]);

  s.ctx.answer = 'Open it';
  s.ctx.onPipeStatus(saved('x.pdf', 5_000_000, 'application/pdf'));
  await flush();
  assert.deepEqual(s.asked.at(-1), ['Your Linux computer sent x.pdf. Want to see it?', ['Open it', 'Later']]);
  assert.deepEqual(s.ctx.fake.invoke.named('drop_launch'), [{ path: '/home/a/Documents/Quorins Drop/x.pdf' }]);
  assert.ok(s.acts.includes('happy'));
  const rec = readGot(s.ctx.store.get('gotFiles'))[0];
  assert.deepEqual({ ...rec, t: typeof rec.t }, {
    t: 'number', name: 'x.pdf', type: 'application/pdf', from: 'your Linux computer',
    where: '/home/a/Documents/Quorins Drop/x.pdf', uri: '', thumb: '',
  });

  s.ctx.answer = 'Later';
  s.ctx.pictureCovers = { cover: () => COVER, preview: () => '', forget() {}, dueAt: () => 0, clearDue() {} };
  s.ctx.onPipeStatus(saved('beach.jpg', 2000, 'image/jpeg'));
  await flush();
  assert.equal(s.asked.at(-1)[0], 'Your Linux computer sent a photo. Want to see it?');
  assert.deepEqual(s.said.at(-1), ['Okay. It\'s with your files. Ask me for "my files" any time.', 4]);
  assert.equal(readGot(s.ctx.store.get('gotFiles'))[0].thumb, COVER);

  // A file that is gone when opened.
  s.ctx.fake.invoke.answers.drop_launch = () => { throw new Error('not ours'); };
  await s.ctx.openReceived(readGot(s.ctx.store.get('gotFiles'))[0]);
  assert.deepEqual(s.said.at(-1), ["I can't find that one anymore. It may have been moved or deleted.", 3.5]);
});

test('arrivals of the safe and the room only drop their covers; a piped selfie goes on the wall once', async () => {
  const s = setup();
  const forgot = [];
  s.ctx.pictureCovers = { cover: () => COVER, preview: () => '', forget: (n, z) => forgot.push([n, z]), dueAt: () => 0, clearDue() {} };
  s.ctx.onPipeStatus(saved('k.pem', 10, '', { kind: 'safe' }));
  s.ctx.onPipeStatus(saved('p.jpg', 20, 'image/jpeg', { kind: 'pics' }));
  s.ctx.onPipeStatus({ op: 'coming', file: { name: 'big', size: 9e9, kind: 'safe' }, dev: 'phone' });
  assert.deepEqual(forgot, [['k.pem', 10], ['p.jpg', 20]]);
  assert.equal(s.ctx.filesReceived(), 0);
  assert.deepEqual(s.said, []);

  const wall = [];
  s.ctx.selfies = { addToWall: (pic, o) => wall.push([pic, o]) };
  const selfie = saved('Selfie with Pip 2026-01-05 12345.jpg', 3000, 'image/jpeg', { kind: 'selfie', sid: 'abc123def' });
  s.ctx.onPipeStatus(selfie);
  s.ctx.onPipeStatus(selfie);
  assert.deepEqual(wall, [[COVER, { id: 'abc123def', from: 'Selfie with Pip', sq: 1 }]]);
  assert.equal(readGot(s.ctx.store.get('gotFiles'))[0].from, 'Pip, a selfie');
  assert.deepEqual(s.said.at(-1), ["Your Linux computer sent over a selfie. It's with your files.", 4]);
  assert.deepEqual(s.asked, [], 'a selfie is not offered');
});

test('agents read pictures only: JPEG, PNG, WebP or GIF up to 25 MB, read in 1 MiB steps', async () => {
  const big = 1048576 * 2 + 10;
  const s = setup({
    answers: {
      file_stat: ({ path }) => {
        if (path.includes('missing')) throw "I can't find that file.";
        const name = path.split('/').pop();
        return { name, size: name.startsWith('huge') ? 25_000_001 : big };
      },
      file_read: ({ at, len }) => new Uint8Array(Math.min(len, 1048576, big - at)).fill(at / 1048576 + 1),
    },
  });
  const cases = [
    ['/p/pic.bmp', "That has to be a JPEG, PNG, WebP or GIF."],
    ['/p/pic.heic', "That has to be a JPEG, PNG, WebP or GIF."],
    ['/p/huge.png', 'That picture is too big. Keep it under 25 MB.'],
    ['/p/missing.png', "I can't find that file."],
  ];
  for (const [path, why] of cases) await assert.rejects(s.ctx.fileAccess.readPicture(path), { message: why }, path);
  const pic = await s.ctx.fileAccess.readPicture('/p/Shot.WEBP');
  assert.equal(pic.type, 'image/webp');
  assert.equal(pic.name, 'Shot.WEBP');
  assert.equal(pic.size, big);
  assert.deepEqual(s.ctx.fake.invoke.named('file_read').filter((a) => a.path === '/p/Shot.WEBP').map((a) => [a.at, a.len]),
    [[0, 1048576], [1048576, 1048576], [2097152, 10]]);
});

test('agents send a local file: the device by name in any case, or the only one; the read rule\'s pieces, clamped', async () => {
  const bytes = Uint8Array.from({ length: 70000 }, (_, i) => i % 251);
  const s = setup({
    answers: {
      file_stat: ({ path }) => ({ name: path.split('/').pop(), size: bytes.length }),
      file_read: ({ at, len }) => bytes.slice(at, at + Math.min(len, 1048576)),
    },
    devs: [{ id: 'd1', name: 'Android phone' }, { id: 'd2', name: 'Windows computer' }],
  });
  const fa = s.ctx.fileAccess;
  assert.equal(await fa.sendPath('/w/report.pdf', 'android PHONE'), 'report.pdf is on their Android phone now.');
  const sent = s.ctx.pipe.sent[0];
  assert.deepEqual([sent.name, sent.type, sent.dev], ['report.pdf', 'application/pdf', 'Android phone']);
  assert.deepEqual(sent.bytes, bytes);
  assert.deepEqual(s.said.at(-1), ["Sent! It's on your Android phone.", 3.5]);
  assert.equal(s.notes[0].title, 'Sending your file to your Android phone');
  assert.ok(s.notes[0].done);

  await assert.rejects(fa.sendPath('/w/a.txt', 'tablet'), { message: 'No device called tablet is on. On now: Android phone, Windows computer.' });
  await assert.rejects(fa.sendPath('/w/a.txt', ''), { message: 'More than one is on (Android phone, Windows computer). Say which with device.' });
  s.ctx.pipe.devs = [{ id: 'd1', name: 'Android phone' }];
  assert.equal(await fa.sendPath('/w/clip.mp4', 'tablet'), 'clip.mp4 is on their Android phone now.', 'the only one');
  assert.equal(s.ctx.pipe.sent.at(-1).type, 'video/mp4');
  s.ctx.pipe.devs = [];
  await assert.rejects(fa.sendPath('/w/a.txt', ''), { message: "None of the person's other devices is on right now." });
  assert.deepEqual((await fa.devices()).map((d) => d.name), []);
});

test('a batch: one at a time; the progress note\'s title and bytes over the batch; sent lines; a failed file says why', async () => {
  const s = setup({ devs: [{ id: 'd1', name: 'Android phone' }] });
  const pics = [new File([new Uint8Array(600)], 'a.jpg', { type: 'image/jpeg' }), new File([new Uint8Array(400)], 'b.png', { type: 'image/png' })];
  let open;
  s.ctx.pipe.gate = new Promise((r) => { open = r; });
  const first = s.ctx.sendToOwnDevices(pics);
  await flush();
  assert.equal(await s.ctx.sendToOwnDevices([new File(['x'], 'c.txt')]), false);
  assert.deepEqual(s.said.at(-1), ["One batch at a time. I'm still sending the last one.", 4]);
  open();
  assert.equal(await first, true);
  assert.deepEqual(s.notes[0].title, 'Sending 2 photos to your Android phone');
  assert.equal(s.notes[0].size, '1 KB');
  assert.equal(s.notes[0].note, "You can close this. I'll tell you when it's there.");
  assert.deepEqual(s.notes[0].levels, [0.3, 0.6, 0.8, 1]);
  assert.deepEqual(s.said.at(-1), ['Sent! All 2 are on your Android phone.', 3.5]);
  assert.ok(s.acts.includes('happy'));

  s.ctx.pipe.gate = null;
  s.ctx.pipe.fail.add('bad.txt');
  const mixed = [new File(['x'], 'bad.txt', { type: 'text/plain' }), new File(['y'], 'v.mp4', { type: 'video/mp4' })];
  assert.equal(await s.ctx.sendToOwnDevices(mixed), true);
  assert.equal(s.notes[1].title, 'Sending 2 files to your Android phone');
  assert.deepEqual(s.lines().slice(-1), ["I couldn't reach it. I'll try again when it's on."], 'no "Sent!" after a failure');
  assert.equal(await s.ctx.sendToOwnDevices([new File(['z'], 'ok.txt')]), true, 'the batch ended, a new one goes');
  assert.deepEqual(s.said.at(-1), ["Sent! It's on your Android phone.", 3.5]);
});

test('a batch with no device on: the line by sign-in and connection; asked again each minute, 30 times at most; several: "Which one?"', async () => {
  const cases = [
    [{ signedIn: true, ready: true }, "Your other devices aren't answering, so they may be closed or asleep. I'll send it when one comes on."],
    [{ signedIn: true, ready: false }, "I've lost my connection, so I can't reach your other devices. I'll send it when I can."],
    [{ signedIn: false, ready: false }, 'Sign in under Account on your other device too, then I can carry files across.'],
  ];
  for (const [how, line] of cases) {
    const s = setup(how);
    const going = s.ctx.sendToOwnDevices([new File(['x'], 'a.txt')]);
    await flush();
    assert.deepEqual(s.said[0], [line, 5], JSON.stringify(how));
    if (!how.signedIn) {
      assert.equal(await going, false);
      assert.equal(s.ctx.pipe.asked, 1, 'not signed in: no waiting');
      continue;
    }
    for (let i = 0; i < FILES_DELAYS.searches; i++) { s.ctx.fake.clock.advance(FILES_DELAYS.search); await flush(); }
    assert.equal(await going, false);
    assert.equal(s.ctx.pipe.asked, 31);
    assert.deepEqual(s.said.at(-1), ["Your other devices never answered, so I didn't send it. Try again any time.", 5]);
  }

  const s = setup();
  const going = s.ctx.sendToOwnDevices([new File(['x'], 'a.txt')]);
  await flush();
  s.ctx.pipe.devs = Array.from({ length: 7 }, (_, i) => ({ id: `d${i}`, name: i === 0 ? '<b>tablet</b>' : `Phone ${i}` }));
  s.ctx.fake.clock.advance(FILES_DELAYS.search);
  await flush();
  assert.equal(s.q('h3').textContent, 'Which one?');
  const buttons = s.all('.tiles button').map((b) => b.textContent);
  assert.deepEqual(buttons, ['<b>tablet</b>', 'Phone 1', 'Phone 2', 'Phone 3', 'Phone 4', 'Phone 5']);
  assert.equal(s.q('.tiles b'), null, 'a device name is text');
  s.byText('Phone 2').click();
  assert.equal(await going, true);
  assert.equal(s.ctx.pipe.sent[0].dev, 'Phone 2');
});

test('the Files card: covers or extension labels, names as text; nothing yet; "Send a file" only when signed in', () => {
  const s = setup({ signedIn: false });
  s.ctx.openFiles();
  assert.equal(s.q('h3').textContent, 'From your devices');
  assert.equal(s.q('p.note').textContent, 'Nothing yet. Send me a photo or a file from your other device and it shows up here.');
  assert.equal(s.byText('Send a file'), null);
  s.ctx.addReceived({ t: 1, name: '<img src=x onerror=alert(1)>.pdf', where: '/x/1' });
  s.ctx.addReceived({ t: 2, name: 'beach.jpg', type: 'image/jpeg', thumb: COVER, where: '/x/2' });
  s.ctx.cloud.signedIn = true;
  s.ctx.useFeature('files');
  assert.deepEqual(s.all('.got-grid .got').map((b) => [b.title, b.querySelector('img')?.getAttribute('src') ?? b.querySelector('.ext').textContent]), [
    ['beach.jpg', COVER], ['<img src=x onerror=alert(1)>.pdf', 'PDF'],
  ]);
  assert.equal(s.all('.got-grid img').length, 1, 'a name stays text');
  assert.ok(s.byText('Send a file'));
  assert.deepEqual(['photo.JPEG', 'notes', 'archive.tar.gz', 'x.longext'].map(extLabel), ['JPEG', 'FILE', 'GZ', 'FILE']);
});

test('a drop on the bot: only inside its region; the tiles, the question and dropPick; "A friend" opens the chat with the files', async () => {
  const s = setup({ devs: [{ id: 'd1', name: 'Android phone' }] });
  listenDrops(s.ctx);
  s.ctx.botHitRect = { x: 100, y: 100, w: 80, h: 120 };
  const win = s.ctx.fake.window;
  const file = new File(['hello'], 'holiday.jpg', { type: 'image/jpeg' });
  const drop = (x, y) => {
    const e = new win.Event('drop', { cancelable: true, bubbles: true });
    Object.assign(e, { clientX: x, clientY: y, dataTransfer: { files: [file], types: ['Files'] } });
    win.dispatchEvent(e);
    return e;
  };
  const outside = drop(20, 20);
  assert.equal(outside.defaultPrevented, true, 'the web view never opens a dropped file');
  assert.equal(s.ctx.cards.isOpen(), false);

  drop(140, 150);
  assert.equal(s.q('h3').textContent, 'Where should this go?');
  assert.deepEqual(s.all('.tiles button').map((b) => b.textContent), ['My phone'], 'no safe here, no friends with keys');
  s.all('.tiles button')[0].click();
  await flush();
  assert.equal(s.ctx.store.get('dropPick'), 'send');
  assert.deepEqual(s.ctx.pipe.sent.map((x) => x.name), ['holiday.jpg']);

  const opened = [];
  s.ctx.friends.list = new Map([
    ['fa', { id: 'fa', bot: 'juno', look: { name: 'Lulu' }, pub: 'k1' }],
    ['fb', { id: 'fb', bot: 'zap', pub: 'k2' }],
    ['fc', { id: 'fc', bot: 'pip' }],
  ]);
  s.ctx.friends.openChat = (id, files) => opened.push([id, files.map((f) => f.name)]);
  drop(140, 150);
  assert.deepEqual(s.all('.tiles button').map((b) => b.textContent), ['My phone', 'A friend']);
  s.byText('A friend').click();
  await flush();
  assert.equal(s.q('h3').textContent, 'Which friend?');
  assert.deepEqual(s.all('.tiles button').map((b) => b.textContent), ['Lulu', 'Zap'], 'friends with keys only');
  s.byText('Zap').click();
  await flush();
  assert.deepEqual(opened, [['fb', ['holiday.jpg']]]);
  assert.equal(s.ctx.store.get('dropPick'), 'send', 'a friend is not remembered');

  // With a safe: the safe first for keys, private papers (the safe's own classifier) or the last choice.
  const safe = true;
  assert.deepEqual([
    dropQuestion(['id_ed25519'], { safe, classify }), dropQuestion(['tax-2024.pdf'], { safe, classify }),
    dropQuestion(['holiday.jpg'], { safe, classify }), dropQuestion(['holiday.jpg'], { safe, classify, last: 'safe' }),
    dropQuestion(['id_ed25519'], { safe: false, classify }),
  ], [
    { question: LINES.dropKey, safeFirst: true }, { question: LINES.dropPrivate, safeFirst: true },
    { question: LINES.dropWhere, safeFirst: false }, { question: LINES.dropWhere, safeFirst: true },
    { question: LINES.dropWhere, safeFirst: false },
  ]);
});

test('wording: sizes in decimal units, batch titles by kind, a selfie\'s maker from its name', () => {
  assert.deepEqual([0, 400, 999_499, 999_999, 5_000_000, 5_249_999, 12_345_678, 999_999_999, 1_234_567_890].map(sizeWords),
    ['1 KB', '1 KB', '999 KB', '1 MB', '5 MB', '5.2 MB', '12 MB', '1.0 GB', '1.2 GB']);
  const f = (type) => ({ type });
  const cases = [
    [[f('image/png')], 'Sending your photo to your phone'],
    [[f('video/mp4')], 'Sending your video to your phone'],
    [[f('application/pdf')], 'Sending your file to your phone'],
    [[f('image/png'), f('image/jpeg')], 'Sending 2 photos to your phone'],
    [[f('video/mp4'), f('video/quicktime'), f('video/mp4')], 'Sending 3 videos to your phone'],
    [[f('image/png'), f('video/mp4')], 'Sending 2 files to your phone'],
  ];
  for (const [files, title] of cases) assert.equal(batchTitle(files, 'your phone'), title);
  assert.equal(selfieMaker('Selfie with Pip 2026-01-05 12345.jpg'), 'Selfie with Pip');
  assert.equal(selfieMaker('2026-01-05.jpg'), '2026-01-05');
});

test('the chat: "show my files" and "send a photo to my phone", with the answers to each', async () => {
  const show = ['files', 'show my files', 'Open the gallery please!', 'where are my photos?', 'can you find those pictures', "where's the file i sent"];
  const notShow = ['I like files', 'show me a trick', 'send a photo to my phone'];
  for (const l of show) assert.equal(isShowFiles(l), true, l);
  for (const l of notShow) assert.equal(isShowFiles(l), false, l);
  const send = ['send this photo to my phone', 'Can you send files?', 'move the pdfs over to my laptop', 'get my videos on the computer'];
  const notSend = ['send me a joke', 'photos of my phone', 'can you send a message'];
  for (const l of send) assert.equal(isSendFilesRequest(l), true, l);
  for (const l of notSend) assert.equal(isSendFilesRequest(l), false, l);

  const out = setup({ signedIn: false });
  assert.equal(await out.ctx.sendFilesAsk('send a photo to my phone'), true);
  assert.deepEqual(out.said.at(-1), ['Yes! Sign in under Account on both devices, and I can carry files across.', 5]);
  assert.equal(await out.ctx.sendFilesAsk('tell me a joke'), false);

  const s = setup();
  const picked = [];
  s.ctx.ui.addEventListener('click', (e) => { if (e.target.type === 'file') picked.push(e.target.multiple); }, true);
  assert.equal(await s.ctx.sendFilesAsk('send a photo to my phone'), true);
  assert.deepEqual(s.said.at(-1), ['On it. Pick what to send.', 3]);
  s.ctx.answer = 'Pick a file';
  assert.equal(await s.ctx.sendFilesAsk('could you send pictures to my phone?'), true);
  await flush();
  assert.equal(s.asked.at(-1)[0], 'Yes! I carry files between your phone and computer. You can also drop one on me. Want to pick one now?');
  assert.deepEqual(picked, [true, true], 'a picker of several files, twice');
  assert.equal(s.ctx.ui.querySelectorAll('input.pick-files').length, 1, 'a picker closed without a choice is not kept');
  assert.equal(s.ctx.filesAsk('show my files'), true);
  assert.equal(s.ctx.filesReceived(), 0);
});

test('the room\'s photos: kept as "Photo <date> <id end>.jpg" from "your photo"; given to a friend with a key; a due picture comes as a parcel', async () => {
  const s = setup();
  const savedAs = [];
  s.ctx.saveBlob = async (blob, name) => { savedAs.push([name, blob.size]); return `/home/a/Pictures/Quorins/${name}`; };
  const where = await s.ctx.keepPhoto(new Blob([new Uint8Array(10)], { type: 'image/jpeg' }), 'snap-abcde12345');
  assert.deepEqual(savedAs, [['Photo 2026-01-05 12345.jpg', 10]]);
  const rec = readGot(s.ctx.store.get('gotFiles'))[0];
  assert.deepEqual([rec.name, rec.from, rec.where, rec.type], ['Photo 2026-01-05 12345.jpg', 'your photo', where, 'image/jpeg']);
  const browser = setup({ inApp: false });
  assert.equal(await browser.ctx.keepPhoto(new Blob(['x']), 'id'), null, 'only in the desktop app');

  const opened = [];
  s.ctx.gifts = { openGift: (id) => opened.push(id) };
  const photo = new Blob(['p'], { type: 'image/jpeg' });
  assert.equal(await s.ctx.giftPicture(photo), false);
  assert.deepEqual(opened, [null], 'no friend with a key: the gift card');
  const gave = [];
  s.ctx.photoGifts = { sendPhoto: async (id, blob) => { if (id === 'fb') throw new Error('That photo is too big.'); gave.push([id, blob]); } };
  s.ctx.friends.list = new Map([['fa', { id: 'fa', bot: 'juno', look: { name: 'Lulu' }, online: true, pub: 'k1' }], ['fc', { id: 'fc', bot: 'pip' }]]);
  assert.equal(await s.ctx.giftPicture(photo), true);
  assert.deepEqual(gave, [['fa', photo]]);
  assert.deepEqual(s.said.slice(-2), [['Wrapping your photo for Lulu...', 3], ['Sent! Lulu will see a present now.', 4]]);
  s.ctx.friends.list.set('fb', { id: 'fb', bot: 'zap', pub: 'k2' });
  const giving = s.ctx.giftPicture(photo);
  await flush();
  assert.equal(s.q('h3').textContent, 'Which friend?');
  s.byText('Zap').click();
  assert.equal(await giving, false);
  assert.deepEqual(s.said.at(-1), ['That photo is too big.', 4]);

  // A picture the jobs said is on its way: the bot brings it as a parcel, even in chat.
  const brought = [];
  s.ctx.deliveries = { bring: (d) => brought.push(d) };
  s.ctx.pictureCovers = { cover: () => COVER, preview: () => COVER, forget() {}, isDue: () => true, clearDue() { this.cleared = true; } };
  s.ctx.onPipeStatus(saved('made.png', 900, 'image/png'));
  assert.deepEqual(brought.map((d) => [d.kind, d.thumb, d.evenInChat, d.leaving]), [['parcel', COVER, true, 'Your picture is here. Be right back.']]);
  assert.equal(s.ctx.pictureCovers.cleared, true);
  // …unless the jobs take it as the picture they awaited while the chat shows another tab.
  s.ctx.jobs = { takePicture: () => true };
  s.ctx.chat = { isOpen: () => true, tab: null };
  s.ctx.onPipeStatus(saved('made2.png', 900, 'image/png'));
  assert.equal(brought.length, 1);
  assert.deepEqual(s.said.at(-1), ['Your picture is here.', 3]);
  s.ctx.pictureCovers.isDue = () => false;
  s.ctx.onPipeStatus(saved('notes.txt', 9, 'text/plain'));
  assert.deepEqual([brought[1].kind, brought[1].hold, brought[1].thumb], ['parcel', true, ''], 'a held parcel without a cover for a file');
});
