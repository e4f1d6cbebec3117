// The safe in the real app. A and B are one person's two computers on the fake site and relay,
// started once for the whole file; B starts with nothing. A PAM service of the test's own lets any
// password through the app's password dialog ("Making sure it's you"), which a person at the
// screen (xdotool) answers whenever it shows. Files are picked through the page's own file input,
// set by WebDriver as a person's choice in the picker would.
//
// The password dialog: a key sealed through the page's invoke (safe_seal) asks for the password,
// and the sealed key opens again the same; the page's safe then opens with that key.
//
// A's safe tab: "Add a file" puts one locked item file in the safe folder, which the Python reader
// (tests/fakes/safe_inspect.py) opens with the key; "Take out a copy" gives the same bytes in
// Downloads; "Lock" empties the person's staging folder and leaves p2's alone.
//
// The spare key and the locked copy: "Print it" prints a sheet with the code; "Save a locked copy"
// writes "Quorins safe YYYY-MM-DD.quosafe" to Downloads; B restores it with the code typed in
// lower case and holds the same key and the same bytes.
//
// Own devices: B joins A's account; an item put in on A arrives on B with the same bytes; removed on
// A, B lists it under "Recently removed (1)".
//
// The room: a file dropped on the room's safe goes in; "lock my safe" locks it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { removeDir, tempDir } from './webdriver.mjs';
import {
  botLines, call, callAsking, dialogDriver, inPage, inPageJob, joinAccount, painted, readyApp, SCREENS, tell, testPamService, until, x,
} from './helpers.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { startRelay } from '../fakes/relay.mjs';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));
const INSPECT = join(ROOT, 'tests', 'fakes', 'safe_inspect.py');
const APP_DIR = 'com.tallowmere.quorins';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

let pam = null;
let person = null;
let relay = null;
let cloud = null;
let a = null;
let b = null;
let sealedKey = '';
let spareCode = '';
let lockedCopyPath = '';
const aHome = tempDir('quorins-e2e-safe-a-');
const bHome = tempDir('quorins-e2e-safe-b-');
const work = tempDir('quorins-e2e-safe-files-');
const tools = join(work, 'tools');
const opened = join(work, 'opened.txt');

// The source of "Add a file": more than two chunks, the last one short.
const SOURCE = join(work, 'tax-2024.pdf');
const SOURCE_BYTES = Buffer.concat([Buffer.from('%PDF-1.4\n'), randomBytes(150_000)]);

// Both apps open files with a recording xdg-open (first on their PATH), never a real program.
const env = () => ({
  QUORINS_SITE_BASE: cloud.base, QUORINS_RELAY_URL: relay.url, PATH: `${tools}:${process.env.PATH}`, ...pam.env,
});
const safeDir = (home, who = 'main') => join(home, 'data', APP_DIR, 'safe', who);
const stagingDir = (home, who = 'main') => join(home, 'data', APP_DIR, 'safe-open', who);
const downloads = (home) => join(home, 'home', 'Downloads');
const filesUnder = (dir) => (existsSync(dir)
  ? execFileSync('find', [dir, '-type', 'f'], { encoding: 'utf8' }).split('\n').filter(Boolean) : []);
const openedPaths = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

/** Input through the X server, so the safe's idle lock (the screen's idle time) does not strike mid-case. */
function stayAwake() {
  x('xdotool', 'mousemove_relative', '--', '1', '0');
  x('xdotool', 'mousemove_relative', '--', '-1', '0');
}

/** A picture of the page of `s` alone (both apps share the screen), for a person to look at. */
async function picture(s, name) {
  await painted(s);
  mkdirSync(SCREENS, { recursive: true });
  writeFileSync(join(SCREENS, `${name}.png`), Buffer.from(await s.cmd('GET', '/screenshot'), 'base64'));
}

/** Opens the safe of `s` (the person answers the password dialog); fails when it stays shut. */
async function openSafe(s) {
  stayAwake();
  assert.equal(await inPageJob(s, 'return await ctx.safe.open();', { what: 'the safe opening', ms: 120000 }), true, 'the safe opened');
}

const xpathText = (t) => (t.includes('"') ? `'${t}'` : `"${t}"`);

/**
 * Clicks the button labelled `label` inside an element of class `scope` ("card": the open card,
 * "bubble": the bot's question) once it stands still over a few frames (cards pop in). With
 * `picker` the click is the page's own: a button that opens the file picker. Under WebDriver a
 * picker opened from a real click is closed at once as cancelled; opened from a script it waits
 * for the file input to be set (choose).
 */
async function press(s, label, scope = 'card', { picker = false } = {}) {
  const xpath = `//*[contains(concat(" ", normalize-space(@class), " "), " ${scope} ")]//button[normalize-space(.)=${xpathText(label)}]`;
  let last = null;
  let same = 0;
  await until(async () => {
    try {
      const found = await s.cmd('POST', '/element', { using: 'xpath', value: xpath });
      const el = { [ELEMENT]: found[ELEMENT] };
      const r = await s.execute(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const b = arguments[0].getBoundingClientRect(); return b.width > 0 ? [b.left, b.top, b.width, b.height] : null;`, el);
      same = r && last && r.every((v, i) => Math.abs(v - last[i]) <= 1) ? same + 1 : 0;
      last = r;
      if (same < 2) return false;
      if (picker) await s.execute('arguments[0].click(); return true;', el);
      else await s.click(found[ELEMENT]);
      return true;
    } catch {
      same = 0; // not there yet, or drawn anew meanwhile
      return false;
    }
  }, `the button "${label}" in .${scope}`, 30000);
}

/** Chooses `paths` in the file picker the page opened (its file input), as the person would. */
async function choose(s, paths) {
  const input = await until(async () => {
    try { return await s.find('input[type=file]'); } catch { return null; }
  }, 'the page\'s file picker', 30000);
  await s.cmd('POST', `/element/${input}/value`, { text: paths.join('\n') });
}

/** Waits for a bot line of `s` said after the first `from` lines that `want` names (text or test). */
async function saidAfter(s, from, want, ms = 60000) {
  const ok = typeof want === 'function' ? want : (l) => l === want;
  return until(async () => (await botLines(s)).slice(from).find(ok), `the line ${want}`, ms);
}

/** Clicks the button `label` of the open card `css` on `s`, found by its text (sign-in cards). */
async function cardButton(s, css, label) {
  await until(() => inPage(s, `const card = document.querySelector(args[0]);
    return !!card && [...card.querySelectorAll('button')].some((b) => b.textContent === args[1]);`, css, label),
  `the card ${css} with "${label}"`, 30000);
  await press(s, label, css.split('.').filter(Boolean).at(-1));
}

before(async () => {
  pam = testPamService();
  mkdirSync(tools, { recursive: true });
  writeFileSync(join(tools, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(join(tools, 'xdg-open'), 0o755);
  writeFileSync(SOURCE, SOURCE_BYTES);
  relay = await startRelay();
  cloud = await startCloud();
  a = await readyApp({ still: true, env: env(), dataHome: aHome });
  b = await readyApp({ still: true, env: env(), dataHome: bHome });
  person = dialogDriver();
});

after(async () => {
  await person?.stop();
  for (const s of [a, b]) await s?.close();
  await relay?.stop();
  await cloud?.close();
  pam?.remove();
  for (const d of [aHome, bHome, work]) await removeDir(d);
});

test('the password dialog: a key sealed through the page asks for the password, and opens again the same', async () => {
  assert.equal((await call(a, 'safe_lock_kind')).ok, 'hello', 'the presence gate is there to ask');
  sealedKey = randomBytes(32).toString('base64');
  const rounds = person.rounds;
  stayAwake();
  assert.deepEqual(await callAsking(a, 'safe_seal', { key: sealedKey }), { ok: null });
  assert.ok(person.rounds > rounds, 'the dialog showed and was answered');
  const file = JSON.parse(readFileSync(join(safeDir(aHome), 'key.json'), 'utf8'));
  assert.equal(file.kind, 'hello');
  assert.ok(!JSON.stringify(file).includes(sealedKey), 'no key in the clear');
  assert.deepEqual(await call(a, 'safe_sealed'), { ok: true });
  assert.deepEqual(await callAsking(a, 'safe_unseal'), { ok: sealedKey });
});

test('"Add a file" puts one locked item in the safe folder that a second reader opens; "Take out a copy" gives the same bytes', async () => {
  await openSafe(a);
  await inPage(a, 'ctx.safe.openTab(); return true;');
  const from = (await botLines(a)).length;
  await press(a, 'Add a file', 'card', { picker: true });
  await choose(a, [SOURCE]);
  await saidAfter(a, from, 'In your safe.');
  await until(() => inPage(a, 'return [...document.querySelectorAll(".card")].some((c) => c.textContent.includes("tax-2024.pdf"));'),
    'the item in the tab', 30000);
  await picture(a, 'safe-tab');

  // One item file, opened without the app with the key sealed above (the page's safe took it).
  const items = readdirSync(join(safeDir(aHome), 'items'));
  assert.equal(items.length, 1, `one file in the safe folder: ${items}`);
  assert.match(items[0], /^[A-Za-z0-9_-]{24}\.qs$/);
  assert.ok(!readFileSync(join(safeDir(aHome), 'items', items[0])).includes(SOURCE_BYTES.subarray(9, 41)), 'nothing in the clear');
  const key = (await callAsking(a, 'safe_unseal')).ok;
  assert.equal(key, sealedKey);
  const out = join(work, 'inspected');
  mkdirSync(out, { recursive: true });
  const header = JSON.parse(execFileSync('python3', [INSPECT, 'item', key, join(safeDir(aHome), 'items', items[0]), '--out', out],
    { encoding: 'utf8' }));
  assert.deepEqual([header.name, header.size, header.type], ['tax-2024.pdf', SOURCE_BYTES.length, 'application/pdf']);
  execFileSync('cmp', [SOURCE, join(out, `${items[0]}.plain`)]);

  const before = (await botLines(a)).length;
  await press(a, '···');
  await press(a, 'Take out a copy');
  await saidAfter(a, before, "A copy of tax-2024.pdf is in your Downloads. This copy isn't locked. The one in your safe still is.");
  execFileSync('cmp', [SOURCE, join(downloads(aHome), 'tax-2024.pdf')]);
  assert.deepEqual(filesUnder(stagingDir(aHome)), [], 'the staging copy of a take-out is gone again');
});

test('"Lock" locks the safe and empties the person\'s staging folder; p2\'s stays as it was', async () => {
  await openSafe(a);
  // An item open in its app has a plain copy in the staging folder until the lock.
  const id = await inPage(a, 'return ctx.safe.list().find((i) => i.name === "tax-2024.pdf").id;');
  await inPage(a, 'await ctx.safe.openItem(args[0]); return true;', id);
  const copy = await until(() => openedPaths().find((p) => p.startsWith(stagingDir(aHome))), 'the app asked to open the copy', 30000);
  execFileSync('cmp', [SOURCE, copy]);
  const p2File = join(stagingDir(aHome, 'p2'), '0123456789abcdef01', 'p2 notes.txt');
  mkdirSync(join(stagingDir(aHome, 'p2'), '0123456789abcdef01'), { recursive: true });
  writeFileSync(p2File, 'the second person\'s open file');

  await inPage(a, 'ctx.safe.openTab(); return true;');
  await press(a, 'Lock');
  await until(() => inPage(a, 'return !ctx.safe.isOpen();'), 'the safe locked', 30000);
  assert.deepEqual(filesUnder(stagingDir(aHome)), [], 'nothing staged for the person');
  assert.equal(readFileSync(p2File, 'utf8'), 'the second person\'s open file');
});

test('a spare key prints; "Save a locked copy" goes to Downloads, and B restores it with the code in lower case', async () => {
  await openSafe(a);
  await inPage(a, `window.__printed = [];
    window.print = () => { window.__printed.push(document.querySelector('.print-sheet')?.textContent ?? ''); };
    ctx.safe.openTab(); return true;`);
  await press(a, 'Make a spare key');
  spareCode = await until(() => inPage(a, `const card = document.querySelector('.card');
    const n = card && [...card.querySelectorAll('*')].find((e) => /^[0-9A-Z]{5}(-[0-9A-Z]{5}){4}$/.test(e.textContent.trim()));
    return n ? n.textContent.trim() : null;`), 'the spare key on the card', 30000);

  await press(a, 'Print it');
  const printed = await until(() => inPage(a, 'return window.__printed.length ? window.__printed : null;'), 'window.print', 30000);
  assert.equal(printed.length, 1);
  assert.ok(printed[0].includes(spareCode), `the sheet holds the code: ${printed[0]}`);
  assert.ok(printed[0].includes('Quorins safe: spare key'));

  const day = () => new Date().toISOString().slice(0, 10);
  const days = [day()];
  const from = (await botLines(a)).length;
  await press(a, 'Save a locked copy');
  await saidAfter(a, from, 'A locked copy is in your Downloads. Put it on a USB stick or your own cloud drive. It opens only with your spare key.');
  days.push(day());
  lockedCopyPath = days.map((d) => join(downloads(aHome), `Quorins safe ${d}.quosafe`)).find(existsSync);
  assert.ok(lockedCopyPath, `the locked copy in Downloads: ${readdirSync(downloads(aHome))}`);
  const copy = readFileSync(lockedCopyPath);
  assert.equal(copy.subarray(0, 10).toString('latin1'), 'QSAFEPACK1');
  assert.ok(!copy.includes(SOURCE_BYTES.subarray(9, 41)), 'nothing in the clear');

  // B, with nothing yet: the empty safe offers the spare key.
  await inPage(b, 'ctx.safe.openTab(); return true;');
  await press(b, 'I have a spare key', 'bubble');
  const field = await until(async () => {
    try { return await b.find('input[placeholder="XXXXX-XXXXX-XXXXX-XXXXX-XXXXX"]'); } catch { return null; }
  }, 'the spare key field', 30000);
  await b.cmd('POST', `/element/${field}/value`, { text: spareCode.toLowerCase() });
  await picture(b, 'safe-restore-card');
  const fromB = (await botLines(b)).length;
  await press(b, 'Pick the locked copy', 'card', { picker: true });
  stayAwake();
  await choose(b, [lockedCopyPath]);
  await saidAfter(b, fromB, 'Your safe is back, with 1 thing in it.');

  const keyOf = (s) => inPage(s, 'return JSON.parse(ctx.store.get("safeKey")).id;');
  assert.equal(await keyOf(b), await keyOf(a), 'the same key id');
  const path = await inPage(b, 'return await ctx.safe.takeOut(ctx.safe.list().find((i) => i.name === "tax-2024.pdf").id);');
  assert.equal(path, join(downloads(bHome), 'tax-2024.pdf'));
  execFileSync('cmp', [SOURCE, path]);
});

test('own devices: B joins A\'s account; an item put in on A arrives on B the same; removed on A, B lists it as removed', async () => {
  // One account: A signs in and makes an add code; B signs in with it and takes A's relay key.
  await until(() => inPage(a, 'return ctx.friends.ready;'), 'the relay greeting A', 30000);
  await until(() => inPage(b, 'return ctx.friends.ready;'), 'the relay greeting B', 30000);
  await joinAccount(a, b, 'safe@example.com', cardButton);
  await until(async () => (await inPage(a, 'return (await ctx.pipe.devices()).length;')) === 1, 'B answering A\'s pipe', 60000);

  const bytes = randomBytes(200_000);
  await openSafe(a);
  await openSafe(b);
  assert.equal(await inPage(a, `const bytes = Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0));
    return await ctx.safe.put([new File([bytes], 'holiday notes.txt', { type: 'text/plain' })]);`, bytes.toString('base64')), 1);
  const id = await until(() => inPage(b, 'return ctx.safe.list().find((i) => i.name === "holiday notes.txt")?.id ?? null;'),
    'the item on B', 90000);
  const path = await inPage(b, 'return await ctx.safe.takeOut(args[0]);', id);
  assert.ok(readFileSync(path).equals(bytes), 'the same bytes on B');
  assert.ok(existsSync(join(safeDir(bHome), 'items', `${id}.qs`)));

  stayAwake();
  await inPage(a, 'await ctx.safe.remove(args[0]); return true;', id);
  await until(() => inPage(b, 'return ctx.safe.removed().some((i) => i.id === args[0]);', id), 'the removal on B', 90000);
  await inPage(b, 'ctx.safe.openTab(); return true;');
  await until(() => inPage(b, `return [...document.querySelectorAll('.card button')].some((n) => n.textContent.trim() === 'Recently removed (1)');`),
    'B\'s tab listing it as removed', 30000);
  assert.equal(await inPage(b, 'return ctx.safe.list().some((i) => i.id === args[0]);', id), false, 'no longer in the list');
});

test('the room: a file dropped on its safe goes in; "lock my safe" locks it', async () => {
  await openSafe(a);
  await inPage(a, 'ctx.cards.closeCard?.(); if (!ctx.room.shown()) ctx.room.toggle(); return true;');
  const at = await until(() => inPage(a, `const n = [...document.querySelectorAll('.room-safe')].find((e) => !e.hidden && e.getClientRects().length);
    if (!n) return null;
    const r = n.getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    return ctx.room.overSafe(x, y) ? [x, y] : null;`), 'the safe standing in the room', 60000);
  const count = await inPage(a, 'return ctx.safe.count();');
  const from = (await botLines(a)).length;
  const dropped = await inPage(a, `const [x, y] = args[0];
    const dt = new DataTransfer();
    dt.items.add(new File(['my passport number'], 'passport.txt', { type: 'text/plain' }));
    const on = document.elementFromPoint(x, y) ?? document.body;
    on.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, clientX: x, clientY: y, bubbles: true, cancelable: true }));
    const drop = new DragEvent('drop', { dataTransfer: dt, clientX: x, clientY: y, bubbles: true, cancelable: true });
    on.dispatchEvent(drop);
    return drop.defaultPrevented;`, at);
  assert.equal(dropped, true, 'the room\'s safe took the drop');
  await saidAfter(a, from, "It's in your safe, locked. Your other devices get a copy too.");
  assert.equal(await inPage(a, 'return ctx.safe.count();'), count + 1);
  assert.ok(await inPage(a, 'return ctx.safe.list().some((i) => i.name === "passport.txt");'));

  const before = (await botLines(a)).length;
  await tell(a, 'lock my safe');
  await saidAfter(a, before, 'Locked.');
  assert.equal(await inPage(a, 'return ctx.safe.isOpen();'), false);
});
