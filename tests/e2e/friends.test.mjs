// Friends' messages in the real app, on the fake relay (tests/fakes/relay.mjs) and the fake site
// (tests/fakes/cloud.mjs). A and B are two people's apps: A types B's code from B's Friends card
// and they are friends; then lines, a photo and files go from A to B, sealed through the relay's
// mailbox and drops, B saves them into its own folders, an old file has expired, and B reports and
// blocks A. B keeps its data home so it can quit and come back in the middle.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { removeDir, tempDir } from './webdriver.mjs';
import { clickStill, inPage, painted, readyApp, screenshot, until } from './helpers.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { startRelay } from '../fakes/relay.mjs';

const DAY_MS = 86400000;
const ENTER = '\uE007';

let relay = null;
let cloud = null;
let a = null;
let b = null;
const bHome = tempDir('quorins-e2e-friend-b-');
let idA = '';
let idB = '';

const env = () => ({ QUORINS_SITE_BASE: cloud.base, QUORINS_RELAY_URL: relay.url });
const startB = () => readyApp({ still: true, env: env(), dataHome: bHome });
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
/** B's received-file folders under its HOME (no user-dirs file: the usual names). */
const pictures = () => join(bHome, 'home', 'Pictures', 'Quorins');
const documents = () => join(bHome, 'home', 'Documents', 'Quorins Drop');

/** Every finished file under `dir`, as paths (a file being written has a hidden name till done). */
function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && !e.name.startsWith('.')).map((e) => join(e.parentPath ?? e.path, e.name));
}

/** Types `text` into the element `css` (clicked first, so it has the focus), then Enter if `enter`. */
async function typeInto(s, css, text, { inCard = false, enter = false } = {}) {
  await clickStill(s, css, { inCard });
  const keys = [...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]);
  if (enter) keys.push({ type: 'keyDown', value: ENTER }, { type: 'keyUp', value: ENTER });
  await s.perform([{ type: 'key', id: 'keys', actions: keys }]);
}

/** Opens the chat's Friends tab as the panel's opener does, on the list. */
async function friendsTab(s) {
  await inPage(s, 'ctx.talkTo("friends"); return true;');
  await until(() => inPage(s, 'return !!document.querySelector(".chat.pals .pal-log:not([hidden])");'), 'the Friends tab', 30000);
}

/** Opens the conversation with `pal` from the Friends tab's list, by a click on its row. */
async function openWith(s, pal, label) {
  await friendsTab(s);
  const open = () => inPage(s, 'return document.querySelector(".chat.pals .pal-log")?.dataset.friend === args[0];', pal);
  if (!(await open())) {
    // Another friend's conversation goes back to the list first.
    if (await inPage(s, 'return !document.querySelector(".chat.pals").classList.contains("pal-list");')) await clickStill(s, '.chat.pals .mind');
    await until(() => inPage(s, `return [...document.querySelectorAll(".chat.pals .pal-log .pal-row b")]
      .some((n) => n.textContent === args[0]);`, label), `${label} in the list`, 30000);
    const at = await inPage(s, `return [...document.querySelectorAll(".chat.pals .pal-log .pal-row")]
      .findIndex((r) => r.querySelector("b")?.textContent === args[0]) + 1;`, label);
    await clickStill(s, `.chat.pals .pal-log .pal-row:nth-of-type(${at})`);
  }
  await until(() => inPage(s, 'return document.querySelector(".chat.pals .pal-log")?.dataset.friend === args[0];', pal),
    `the conversation with ${label}`, 30000);
}

/** The texts of the friend's messages drawn in the open conversation, oldest first. */
const theirTexts = (s) => inPage(s, 'return [...document.querySelectorAll(".chat.pals .pal-log .msg.bot > p")].map((p) => p.textContent);');

/** Hands `bytes` to A's chat as a file dropped on the panel for B, and sends it with an empty line. */
async function dropForB(name, type, bytes) {
  await inPage(a, `const bin = atob(args[2]);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    ctx.friends.openChat(args[3], [new File([bytes], args[0], { type: args[1] })]);
    return true;`, name, type, Buffer.from(bytes).toString('base64'), idB);
  await until(() => inPage(a, 'return document.querySelectorAll(".chat.pals .att-tray:not([hidden]) .att-chip").length === 1;'),
    `${name} waiting in A's tray`, 60000);
  await clickStill(a, '.chat.pals .line .go');
  // Sent once the relay holds the whole drop and took the message.
  return until(() => inPage(a, `const r = ctx.messages.list(args[0]).findLast((r) => r.mine && r.att);
    return r && r.state !== 'sending' && r.state !== 'failed' && r.att.sent ? r.cid : null;`, idB), `${name} sent by A`, 120000);
}

/** Waits for B's record of cid (its attachment's fields) and answers it. */
const arrivedOnB = (cid) => until(() => inPage(b, 'const r = ctx.messages.list(args[0]).find((r) => r.cid === args[1]); return r?.att ? r : null;', idA, cid),
  'the attachment on B', 60000);

/** Takes a picture of the screen once what the page animates has come to rest. */
async function picture(s, name) {
  await inPage(s, 'await Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))); return true;');
  // The screen follows the page's region a moment later.
  await painted(s);
  screenshot(name);
}

/** What B's bot says in its bubble now, and every line of its talk log. */
const saidOnB = () => inPage(b, `return [ctx.bubble?.node?.querySelector(".t")?.textContent ?? "",
  ...ctx.talkLog.filter((e) => e.who === "bot").map((e) => e.text)];`);

before(async () => {
  relay = await startRelay();
  cloud = await startCloud();
  a = await readyApp({ still: true, env: env() });
  b = await startB();
  for (const s of [a, b]) await until(() => inPage(s, 'return ctx.friends.ready;'), 'the relay greeting the app', 30000);
  idA = relay.idOf(await inPage(a, 'return ctx.friends.key;'));
  idB = relay.idOf(await inPage(b, 'return ctx.friends.key;'));
});

after(async () => {
  for (const s of [a, b]) await s?.close();
  await relay?.stop();
  await cloud?.close();
  await removeDir(bHome);
});

test('B\'s Friends card shows its code; A types it and links up; each Friends tab lists the other', async () => {
  await inPage(b, 'ctx.openFriends(); return true;');
  const shown = await until(() => inPage(b, `const c = document.querySelector(".card .code strong")?.textContent ?? "";
    return /^[A-Z0-9]{3} [A-Z0-9]{3}$/.test(c) && document.querySelector(".card .code .qr svg") ? c : null;`), 'B\'s code and its QR', 30000);
  assert.equal(shown.replace(' ', ''), await relay.codeOf(await inPage(b, 'return ctx.friends.key;')), 'the code the relay gave B');
  await picture(b, 'friends-card');

  await inPage(a, 'ctx.openFriends(); return true;');
  await typeInto(a, 'input[aria-label="Friend\'s code"]', shown.toLowerCase(), { inCard: true });
  await clickStill(a, 'form button[type="submit"]', { inCard: true });
  await until(async () => (await inPage(a, 'return [...ctx.friends.list.keys()];')).includes(idB)
    && (await inPage(b, 'return [...ctx.friends.list.keys()];')).includes(idA), 'A and B in each other\'s lists', 30000);
  await inPage(a, 'ctx.cards.close(); return true;');
  await inPage(b, 'ctx.cards.close(); return true;');

  // Linked just after A sent the code, with B online: A's bot goes over to celebrate, and B lets it
  // in without a knock. A's "Come home" ends the visit on both sides.
  await until(async () => (await inPage(a, 'return ctx.visiting?.id ?? null;')) === idB
    && (await inPage(b, 'return ctx.visitor?.id ?? null;')) === idA, 'A\'s bot celebrating at B\'s', 30000);
  await clickStill(a, '.pill.away button');
  await until(async () => !(await inPage(a, 'return !!ctx.visiting || ctx.visit.active;'))
    && !(await inPage(b, 'return !!ctx.visitor || ctx.visit.active;')), 'the visit over on both sides', 60000);

  for (const [s, other] of [[a, b], [b, a]]) {
    const name = await inPage(other, 'return ctx.bot.name;');
    await friendsTab(s);
    await until(() => inPage(s, `return [...document.querySelectorAll(".chat.pals .pal-log .pal-row b")].some((n) => n.textContent.includes(args[0]));`, name),
      `${name} in the Friends tab`, 30000);
  }
  await picture(a, 'friends-list');
});

test('a line with markup shows as text, unread until B opens it, then Read on A; lines sent while B was off come in order', async () => {
  const labelOf = (s, pal) => inPage(s, 'return ctx.friends.friendOf(args[0]).name;', pal);
  await openWith(a, idB, await labelOf(a, idB));
  await typeInto(a, '.chat.pals .line .box', '<b>hi</b>', { enter: true });

  // B, on its list: the line as text, one unread.
  await friendsTab(b);
  await until(() => inPage(b, 'return ctx.messages.unread(args[0]) === 1;', idA), 'one unread on B', 30000);
  const row = await until(() => inPage(b, `const row = [...document.querySelectorAll(".chat.pals .pal-log .pal-row")].find((r) => r.classList.contains("new"));
    return row ? { last: row.querySelector(".pal-mid > span").textContent, bold: [...row.querySelectorAll(".pal-mid > span b")].length, dot: !!row.querySelector(".pal-dot") } : null;`),
  'B\'s row marked new', 30000);
  assert.deepEqual(row, { last: '<b>hi</b>', bold: 0, dot: true });

  await openWith(b, idA, await labelOf(b, idA));
  const shown = await inPage(b, `const p = [...document.querySelectorAll(".chat.pals .pal-log .msg.bot > p")].at(-1);
    return { text: p.textContent, children: p.children.length };`);
  assert.deepEqual(shown, { text: '<b>hi</b>', children: 0 });
  await until(() => inPage(b, 'return ctx.messages.unread(args[0]) === 0;', idA), 'B read it', 30000);
  await until(() => inPage(a, 'return !!document.querySelector(".chat.pals .pal-log .pal-marks .pal-read");'), 'Read on A', 30000);
  await picture(a, 'friends-read');

  // B quits; A writes three lines; B comes back with its data and catches up.
  await b.close();
  b = null;
  const lines = ['first while away', 'second while away', 'third while away'];
  for (const line of lines) await typeInto(a, '.chat.pals .line .box', line, { enter: true });
  await until(() => inPage(a, `const mine = ctx.messages.list(args[0]).filter((r) => r.mine).slice(-3);
    return mine.length === 3 && mine.every((r) => r.state === 'sent');`, idB), 'the three taken by the relay', 30000);
  b = await startB();
  await until(() => inPage(b, 'return ctx.friends.ready;'), 'B back on the relay', 30000);
  await openWith(b, idA, await labelOf(b, idA));
  await until(async () => (await theirTexts(b)).slice(-3).join('|') === lines.join('|'), 'the three lines on B in order', 60000);
  assert.deepEqual(await theirTexts(b), ['<b>hi</b>', ...lines]);
});

test('a large photo comes veiled and shrunk and is saved as sent; a 5 MB file is saved whole; an old file has expired', async () => {
  await inPage(b, 'ctx.store.set("palBlur", "on"); return true;');
  const png = execFileSync('convert', ['-size', '3000x2000', 'gradient:#2b3a8c-#ffcf7a', '-fill', '#3b2a4f',
    '-draw', 'circle 1800,1200 1800,1450', 'png:-'], { maxBuffer: 256 << 20 });
  const photoCid = await dropForB('evening.png', 'image/png', png);
  const sent = await inPage(a, `const r = ctx.messages.list(args[0]).find((r) => r.cid === args[1]);
    const blob = await ctx.messages.fileOf(r);
    const hash = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
    return { type: blob.type, hash: [...new Uint8Array(hash)].map((v) => v.toString(16).padStart(2, '0')).join('') };`, idB, photoCid);
  assert.equal(sent.type, 'image/jpeg');

  const rec = await arrivedOnB(photoCid);
  assert.equal(rec.att.kind, 'photo');
  const got = await inPage(b, `const r = ctx.messages.list(args[0]).find((r) => r.cid === args[1]);
    const blob = await ctx.messages.fileOf(r);
    const head = [...new Uint8Array(await blob.slice(0, 3).arrayBuffer())];
    const bmp = await createImageBitmap(blob);
    return { head, w: bmp.width, h: bmp.height };`, idA, photoCid);
  assert.deepEqual(got.head, [0xff, 0xd8, 0xff], 'a JPEG');
  assert.ok(Math.max(got.w, got.h) <= 1600 && got.w > got.h, JSON.stringify(got));
  await openWith(b, idA, await inPage(b, 'return ctx.friends.friendOf(args[0]).name;', idA));
  const pic = `.chat.pals .pal-log .msg[data-cid="${photoCid}"] .att-pic`;
  await until(() => inPage(b, 'return document.querySelector(args[0])?.classList.contains("veiled");', pic), 'the veiled photo on B', 30000);
  await picture(b, 'friends-photo-veiled');

  // A tap shows it, a second opens the viewer, whose Save keeps it in B's pictures.
  await clickStill(b, pic);
  await until(() => inPage(b, 'const n = document.querySelector(args[0]); return !!n && !n.classList.contains("veiled") && !!n.querySelector(".att-full");', pic),
    'the photo shown', 30000);
  await clickStill(b, pic);
  await until(() => inPage(b, 'return ctx.viewer.isOpen() && !!document.querySelector(".viewer .vw-pic img");'), 'the viewer with the photo', 30000);
  await picture(b, 'friends-viewer');
  await clickStill(b, '.viewer .vw-acts button');
  const saved = await until(() => filesUnder(pictures()).find((f) => sha256(readFileSync(f)) === sent.hash) ?? null,
    `the photo in ${pictures()} as A shrunk it`, 60000).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(filesUnder(pictures()).map((f) => [f, sha256(readFileSync(f))]))}`);
  });
  assert.match(saved, /\.jpe?g$/i);
  await clickStill(b, '.viewer .vw-x');
  await until(() => inPage(b, 'return !ctx.viewer.isOpen();'), 'the viewer closed', 30000);

  // A 5 MB file: Save puts the same bytes in B's Documents/Quorins Drop.
  const big = randomBytes(5 * 1024 * 1024);
  const bigCid = await dropForB('field-notes.bin', 'application/octet-stream', big);
  await arrivedOnB(bigCid);
  await openWith(b, idA, await inPage(b, 'return ctx.friends.friendOf(args[0]).name;', idA));
  const save = (cid) => `.chat.pals .pal-log .msg[data-cid="${cid}"] .att-save`;
  await until(() => inPage(b, 'return !!document.querySelector(args[0]);', save(bigCid)), 'the file\'s Save on B', 30000);
  await clickStill(b, save(bigCid));
  const file = join(documents(), 'field-notes.bin');
  await until(() => existsSync(file) && readFileSync(file).length === big.length, `${file} whole`, 120000);
  assert.equal(sha256(readFileSync(file)), sha256(big));
  await until(() => inPage(b, 'return document.querySelector(args[0])?.textContent === "Saved";', save(bigCid)), 'Saved on its button', 30000);

  // A file left past the relay's seven days cannot be fetched any more.
  const oldCid = await dropForB('old-list.txt', 'text/plain', Buffer.from('milk, eggs, a new bot hat\n'));
  await arrivedOnB(oldCid);
  await relay.ageDrops(8 * DAY_MS);
  await until(() => inPage(b, 'return !!document.querySelector(args[0]);', save(oldCid)), 'the old file\'s Save on B', 30000);
  await clickStill(b, save(oldCid));
  await until(async () => (await saidOnB()).includes('That one has expired. Files stay 7 days, photos 30.'), 'B telling it expired', 60000);
  assert.equal(existsSync(join(documents(), 'old-list.txt')), false);
  await picture(b, 'friends-files');
});

test('"Report and block": the team gets the report, the card says so and A is no longer a friend', async () => {
  await openWith(b, idA, await inPage(b, 'return ctx.friends.friendOf(args[0]).name;', idA));
  await clickStill(b, '.chat.pals .pal-log .pal-note button');
  await until(() => inPage(b, 'return !!document.querySelector(".card textarea.report-text");'), 'the report card', 30000);
  await typeInto(b, 'textarea.report-text', 'They keep sending me files I never asked for.', { inCard: true });
  await clickStill(b, 'button.sure', { inCard: true });
  await until(() => inPage(b, 'return document.querySelector(".card h3")?.textContent === "Thanks for telling us";'), 'the thanks on the card', 30000);
  await picture(b, 'friends-reported');
  const reports = cloud.state.feedback.filter((f) => f?.screen === 'report');
  assert.equal(reports.length, 1, JSON.stringify(cloud.state.feedback));
  assert.ok(reports[0].message.startsWith("Report about a friend's messages (friend id"), reports[0].message);
  assert.ok(reports[0].message.includes('They keep sending me files I never asked for.'), reports[0].message);
  await until(async () => !(await inPage(b, 'return [...ctx.friends.list.keys()];')).includes(idA)
    && !(await inPage(a, 'return [...ctx.friends.list.keys()];')).includes(idB), 'the link gone on both sides', 30000);
});
