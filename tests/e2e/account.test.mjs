// The account in the real app, on the fake site (tests/fakes/cloud.mjs): signing in by tapping the
// e-mail's link, by the e-mail's code (a new account without the age answer first refused, the
// code kept), by a code another device shows, by the scan-in QR code a phone approves, and with
// Google through a stand-in browser (tests/fakes/browser/xdg-open, first on the app's PATH); then
// a newer version announced with this platform's digest is downloaded from the site, checked and
// started from "Update now". One app for all of it, signed out between the cases by its own call.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { removeDir, tempDir } from './webdriver.mjs';
import { clickStill, inPage, painted, readyApp, screenshot, until } from './helpers.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { siteLink } from '../../web/js/friends/qr.js';
import { LINES } from '../../web/js/account/signin.js';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';
const BROWSER = join(dirname(fileURLToPath(import.meta.url)), '..', 'fakes', 'browser');
const BACKSPACE = '\uE003';
const CONTROL = '\uE009';
const CARD = '.card.account';

let cloud = null;
let s = null;
const dir = tempDir('quorins-e2e-account-');
const opener = join(dir, 'opener');

before(async () => {
  if (skip) return;
  mkdirSync(opener);
  cloud = await startCloud();
  s = await readyApp({
    still: true,
    env: { QUORINS_SITE_BASE: cloud.base, PATH: `${BROWSER}:${process.env.PATH}`, FAKE_OPENER_DIR: opener },
  });
  // Every line the bot says from here on, as the page says it.
  await inPage(s, `window.__lines = [];
    const own = ctx.botSay;
    ctx.botSay = (t, ...more) => { window.__lines.push(String(t)); return own(t, ...more); };
    return true;`);
});

after(async () => {
  await s?.close();
  await cloud?.close();
  await removeDir(dir);
});

const said = (line) => until(() => inPage(s, 'return window.__lines.includes(args[0]);', line), `"${line}"`, 30000);
const heading = () => inPage(s, 'return document.querySelector(args[0] + " h3")?.textContent ?? null;', CARD);
const shows = (css) => inPage(s, `const n = document.querySelector(args[0]);
  return !!n && !n.closest("[hidden]") && n.getClientRects().length > 0;`, `${CARD} ${css}`);
/** The bodies the site got on that API path, oldest first. */
const sent = (path) => cloud.calls(path).filter((r) => r.method === 'POST').map((r) => JSON.parse(r.body));

/** The Account card opened as the menu opens it, signed out: "Sign in". */
async function openSignIn() {
  await inPage(s, 'ctx.menus.openCard("account"); return true;');
  await until(async () => (await heading()) === 'Sign in', 'the Sign in card');
}

/** Keys typed into the card's field `css`, clicked first so it has the focus, over what it held. */
async function typeInto(css, text) {
  await clickStill(s, css, { inCard: true });
  const down = (value) => ({ type: 'keyDown', value });
  const up = (value) => ({ type: 'keyUp', value });
  const keys = [down(CONTROL), down('a'), up('a'), up(CONTROL), down(BACKSPACE), up(BACKSPACE),
    ...[...text].flatMap((c) => [down(c), up(c)])];
  await s.perform([{ type: 'key', id: 'keys', actions: keys }]);
}

/** Waits until the app is signed in as `email`, the card turned into "Account" and the bot said `line`. */
async function signedInAs(email, line) {
  await until(() => inPage(s, 'return ctx.cloud.signedIn && ctx.cloud.email;').then((e) => e === email), `signed in as ${email}`, 30000);
  await said(line);
  assert.equal(await heading(), 'Account');
}

/** Signs out through the page's own client and puts the card away. */
async function signOut() {
  await inPage(s, 'await ctx.cloud.signOut(); ctx.cards.closeCard(); window.__lines.length = 0; return true;');
  assert.equal(await inPage(s, 'return ctx.cloud.signedIn;'), false);
}

/** A device that already is signed in to `email`, as the site sees it: its token. */
async function otherDevice(email) {
  const r = await fetch(`${cloud.base}/api/verify`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email, code: cloud.code, over18: true, device: 'Android phone' }),
  });
  return (await r.json()).token;
}

const asDevice = (token, path, body) => fetch(`${cloud.base}/api${path}`, {
  method: 'POST', headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` }, body: JSON.stringify(body),
}).then((r) => r.json());

/** How the card's field `css` is drawn: [text-transform, letter-spacing, text-align]. */
const fieldLook = (css) => inPage(s, `const cs = getComputedStyle(document.querySelector(args[0]));
  return [cs.textTransform, cs.letterSpacing, cs.textAlign];`, `${CARD} ${css}`);

test('e-mail: "Send code" shows the link\'s number; tapping the link in the e-mail signs in', { skip }, async () => {
  await openSignIn();
  await typeInto('form.signin input[type=email]', 'ana@example.com');
  // An address is not a code: its case and spacing stay.
  assert.deepEqual(await fieldLook('form.signin input[type=email]'), ['none', 'normal', 'start']);
  await clickStill(s, 'form.signin button[type=submit]', { inCard: true });
  await until(async () => (await heading()) === 'Check your email', 'the code step');
  assert.equal(await inPage(s, 'return document.querySelector(args[0]).textContent;', `${CARD} .pick .num`), '42');
  assert.deepEqual(await fieldLook('form.signin input[inputmode=numeric]'), ['uppercase', '6px', 'center']);
  assert.deepEqual(sent('/code').map((b) => [b.email, b.over18]), [['ana@example.com', true]]);

  // The person taps "Sign in" in the e-mail on their phone and picks the number.
  await fetch(`${cloud.base}/__test/approve`, { method: 'POST', body: JSON.stringify({ email: 'ana@example.com' }) });
  await signedInAs('ana@example.com', LINES.byLink);
  await signOut();
});

test('e-mail code: a new account without the age answer is refused with the tick box, the code kept; ticked, it signs in', { skip }, async () => {
  await inPage(s, 'ctx.store.remove("adult"); return true;');
  try {
    await openSignIn();
    await typeInto('form.signin input[type=email]', 'bo@example.com');
    await clickStill(s, 'form.signin button[type=submit]', { inCard: true });
    await until(async () => (await heading()) === 'Check your email', 'the code step');
    assert.equal(await shows('label.tick'), false, 'no tick box before the refusal');

    // Six digits submit themselves.
    await typeInto('form.signin input[inputmode=numeric]', cloud.code);
    await until(() => shows('label.tick'), 'the tick box');
    assert.deepEqual(await inPage(s, `const c = document.querySelector(args[0]);
      return [c.querySelector('form.signin input[inputmode=numeric]').value, c.querySelector('p.err').textContent];`, CARD),
    [cloud.code, LINES.age]);
    assert.deepEqual(sent('/verify').map((b) => [b.email, b.code, b.over18]), [['bo@example.com', cloud.code, false]]);

    await clickStill(s, 'label.tick input', { inCard: true });
    await clickStill(s, 'form.signin button[type=submit]', { inCard: true });
    await signedInAs('bo@example.com', LINES.byCode);
    const last = sent('/verify').at(-1);
    assert.deepEqual([last.email, last.code, last.over18], ['bo@example.com', cloud.code, true]);
  } finally {
    await inPage(s, 'ctx.store.set("adult", "yes"); return true;');
  }
  await signOut();
});

test('a code from another device: "ABC12" waits for more; the code typed as "ABC DEF" submits itself and signs in', { skip }, async () => {
  const phone = await otherDevice('cy@example.com');
  const { code } = await asDevice(phone, '/link', {});
  assert.match(code, /^[A-Z]{6}$/);
  await openSignIn();
  await clickStill(s, '.foot button.link:not(.privacy)', { inCard: true });
  await until(async () => (await heading()) === 'Add this device', 'the device step');

  const field = 'form.signin input.upper';
  const state = () => inPage(s, `const f = document.querySelector(args[0]);
    return { value: f.value, disabled: f.disabled };`, `${CARD} ${field}`);
  await typeInto(field, 'abc12');
  // A submit would have taken the field at once.
  assert.deepEqual(await state(), { value: 'ABC12', disabled: false });
  assert.deepEqual(cloud.calls('/link/claim'), []);

  await typeInto(field, `${code.slice(0, 3)} ${code.slice(3)}`.toLowerCase());
  await signedInAs('cy@example.com', "Connected! I'm on this Linux computer now, with everything I remember.");
  assert.deepEqual(sent('/link/claim').map((b) => b.code), [`${code.slice(0, 3)} ${code.slice(3)}`]);
  await signOut();
});

test('scan-in: the QR code reads back as the "ok" link with "~" and the lock\'s fingerprint; the phone approving it signs in', { skip }, async () => {
  await openSignIn();
  await until(() => shows('.scanin .qr svg'), 'the scan-in QR code', 30000);
  const svg = join(dir, 'scanin.svg');
  const png = join(dir, 'scanin.png');
  writeFileSync(svg, await inPage(s, 'return document.querySelector(args[0]).innerHTML;', `${CARD} .scanin .qr`));
  execFileSync('rsvg-convert', ['-w', '600', '-o', png, svg]);
  const read = execFileSync('zbarimg', ['-q', '--raw', png], { encoding: 'utf8' }).trim();
  const print = await inPage(s, 'return await ctx.lock.myPrint();');
  assert.ok(print, 'the device lock has a fingerprint');
  const [code] = [...cloud.state.links.entries()].filter(([, l]) => !l.email).map(([c]) => c).slice(-1);
  assert.equal(read, `${siteLink('ok', code, cloud.base)}~${print}`);
  await painted(s);
  screenshot('account-signin');

  const phone = await otherDevice('dee@example.com');
  await asDevice(phone, '/link/approve', { code });
  await signedInAs('dee@example.com', "Signed in! I'm on this Linux computer now, with everything I remember.");
  await signOut();
});

test('Google: the browser comes back to the app with a code, the site gets it with the verifier and signs in', { skip }, async () => {
  writeFileSync(join(opener, 'play'), '/?code=4%2F0AbC&state={state}&scope=email\n');
  await openSignIn();
  await until(() => shows('button.google'), 'the Google button', 30000);
  await clickStill(s, 'button.google', { inCard: true });
  await signedInAs('google@example.com', LINES.byLink);

  const opened = new URL(readFileSync(join(opener, 'args'), 'utf8').trim());
  const q = opened.searchParams;
  assert.deepEqual([q.get('client_id'), q.get('code_challenge_method')], ['desktop-client', 'S256']);
  const [body] = sent('/google');
  assert.deepEqual([body.code, body.redirect, body.over18], ['4/0AbC', q.get('redirect_uri'), true]);
  assert.equal(createHash('sha256').update(body.verifier).digest('base64url'), q.get('code_challenge'));
  assert.match(readFileSync(join(opener, 'answer-0'), 'utf8'), /<h1>You're signed in<\/h1>/);
  await signOut();
});

test('update: a newer version with the Linux digest; "Update now" fills the progress card and the setup program runs once', { skip }, async () => {
  const ran = join(dir, 'ran');
  // A setup program that notes how it was started; long enough to come in several pieces.
  const setup = Buffer.from(`#!/bin/sh\nprintf '%s\\n' "$*" >> '${ran}'\n${'# padding of the setup program\n'.repeat(8000)}`);
  const sha256 = createHash('sha256').update(setup).digest('hex');
  const version = await inPage(s, 'return ctx.appVersion;');
  assert.match(version, /^\d+(\.\d+)*$/);
  cloud.setDownload('Quorins-setup.run', setup);
  cloud.setVersion({ version: `${Number(version.split('.')[0]) + 1}.0.0`, note: 'Faster and kinder.', linux: { sha256: sha256.toUpperCase() } });

  await inPage(s, `ctx.cards.closeCard(); window.__update = [];
    await ctx.listen('update', ({ payload }) => window.__update.push(payload));
    await ctx.checkUpdate(); return true;`);
  await until(() => inPage(s, 'return !!document.querySelector(".card.update button.yes");'), 'the update card');
  assert.equal(await inPage(s, 'return document.querySelector(".card.update .note").textContent;'), 'Faster and kinder.');
  await clickStill(s, 'button.yes', { inCard: true });

  await until(() => existsSync(ran) && readFileSync(ran, 'utf8').endsWith('\n'), 'the setup program started', 30000);
  const card = await until(() => inPage(s, `const c = ctx.downloadCard.cards.find((k) => k.node.querySelector('h3').textContent === 'Getting the new me');
    return c && c.level === 1 && !c.node.hidden && { line: c.node.querySelector('.line').textContent, note: c.node.querySelector('.note').textContent };`),
  'the progress card full');
  assert.deepEqual(card, { line: 'Almost ready…', note: "When it's downloaded, I'll install it and come right back." });
  const events = await inPage(s, 'return window.__update;');
  assert.deepEqual(events.at(-1), [setup.length, setup.length]);
  assert.ok(events.every(([done, total], i) => total === setup.length && (i === 0 || done > events[i - 1][0])), JSON.stringify(events));
  assert.ok(events.length > 1, 'the download came in pieces');

  assert.equal(readFileSync(ran, 'utf8'), '/P /R /UPDATE\n');
  assert.equal(cloud.requests.filter((r) => r.path.startsWith('/download/')).length, 1);
  const started = join(s.home, 'cache', 'com.tallowmere.quorins', 'tmp', 'Quorins-setup.run');
  assert.ok(readFileSync(started).equals(setup), 'what ran is what was announced');
  assert.equal(statSync(started).mode & 0o777, 0o700);
  await painted(s);
  screenshot('account-update-progress');
});
