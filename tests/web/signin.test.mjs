// The Sign in card against the fake maker's site: the e-mail code and its link, the age refusal,
// a code from another device, the scan-in QR code, Google through the native command, and e-mail
// sign-in links opened here.
import { test, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startCloud } from '../fakes/cloud.mjs';
import { accountPage, until, type, submit } from './support/account.mjs';
import { autoSubmits, LINES, SIGNIN_DELAYS as D } from '../../web/js/account/signin.js';
import { siteLink } from '../../web/js/friends/qr.js';
import { LINKED_MS } from '../../web/js/bot/codes.js';

const site = await startCloud();
after(() => site.close());
beforeEach(() => site.reset());

const dir = mkdtempSync(join(tmpdir(), 'quorins-signin-'));
after(() => rmSync(dir, { recursive: true, force: true }));
let files = 0;

/** What zbarimg reads from the QR drawing in that node, rendered by rsvg-convert. */
function qrRead(node) {
  const svg = join(dir, `q${files}.svg`);
  const png = join(dir, `q${files++}.png`);
  writeFileSync(svg, node.innerHTML);
  execFileSync('rsvg-convert', ['-w', '400', '-o', png, svg]);
  return execFileSync('zbarimg', ['-q', '--raw', png], { stdio: ['ignore', 'pipe', 'ignore'] }).toString('utf8').trim();
}

const heading = (p) => p.card().querySelector('h3').textContent;
const field = (p) => p.card().querySelector('form input');
const form = (p) => p.card().querySelector('form');
const errorLine = (p) => p.card().querySelector('.err');
const calls = (path) => site.calls(path).filter((r) => r.method === 'POST').map((r) => JSON.parse(r.body));

test('what submits by itself', () => {
  const cases = [
    ['device', 'ABC DEF', true], ['device', 'abcdef', true], ['device', 'ABC12', false], ['device', 'ABC-DEFG', false],
    ['code', '123456', true], ['code', '12345', false], ['code', '1234567', false],
    ['age', '123456', false], ['email', 'abcdef', false],
  ];
  for (const [step, value, want] of cases) assert.equal(autoSubmits(step, value), want, `${step} ${value}`);
});

test('e-mail: "Send code" shows the number, six digits submit, an age refusal shows the tick box with the code kept', async () => {
  const p = accountPage(site);
  p.ctx.openAccount();
  assert.equal(heading(p), 'Sign in');
  assert.deepEqual([field(p).placeholder, field(p).maxLength], ['Your email', 254]);
  field(p).value = '  new@example.com ';
  submit(p.ctx, form(p));
  await until(() => heading(p) === 'Check your email', 'the code step');
  assert.deepEqual(calls('/code').map((b) => [b.email, b.over18]), [['new@example.com', false]]);
  assert.equal(p.card().querySelector('p').textContent, 'Sent to new@example.com');
  assert.equal(p.card().querySelector('.pick').textContent, 'Tap Sign in in the email, on any device, and pick 42');
  assert.equal(p.card().querySelector('label.tick').hidden, true);

  type(p.ctx, field(p), '12345');
  type(p.ctx, field(p), '123 45');
  assert.deepEqual(calls('/verify'), [], 'five digits wait');
  type(p.ctx, field(p), '123456');
  await until(() => heading(p) === 'Check your email' && !p.card().querySelector('label.tick').hidden, 'the age step');
  assert.deepEqual([field(p).value, errorLine(p).textContent, errorLine(p).hidden], ['123456', LINES.age, false]);
  type(p.ctx, field(p), '654321');
  field(p).value = '123456';
  assert.deepEqual(calls('/verify').map((b) => b.code), ['123456'], 'in the age step six digits wait for the tick');

  p.card().querySelector('label.tick input').checked = true;
  submit(p.ctx, form(p));
  await until(() => p.ctx.cloud.signedIn && p.said.length, 'the sign-in');
  assert.deepEqual(calls('/verify').map((b) => [b.code, b.over18]), [['123456', false], ['123456', true]]);
  assert.deepEqual([p.said, p.acts, heading(p)], [[[LINES.byCode, 4]], ['excited', 'wave'], 'Account']);
});

test('e-mail: a wrong code keeps it with the service\'s text; "Different email" goes back with the address', async () => {
  const p = accountPage(site, { initial: { 'quorins.adult': 'yes' } });
  p.ctx.openAccount();
  field(p).value = 'ana@example.com';
  submit(p.ctx, form(p));
  await until(() => heading(p) === 'Check your email');
  assert.equal(calls('/code')[0].over18, true);
  type(p.ctx, field(p), '000000');
  await until(() => errorLine(p).textContent === "That code didn't work.");
  assert.equal(field(p).value, '000000');
  assert.equal(p.card().querySelector('label.tick').hidden, true);
  p.button('Different email').click();
  assert.deepEqual([heading(p), field(p).value, errorLine(p).hidden], ['Sign in', 'ana@example.com', true]);
});

test('e-mail: tapping the link on the fake signs in; a wait that is gone takes the number away', async () => {
  const p = accountPage(site);
  p.ctx.openAccount();
  field(p).value = 'ana@example.com';
  submit(p.ctx, form(p));
  await until(() => heading(p) === 'Check your email');
  p.advance(D.poll);
  await until(() => site.calls('/code/wait').length === 1);
  site.approveCode('ana@example.com');
  // The poll before the tap still waits; the next one signs in.
  await until(() => p.ctx.fake.clock.pending() > 0 && site.calls('/code/wait').length === 1);
  p.advance(D.poll);
  await until(() => p.ctx.cloud.signedIn && p.said.length, 'the sign-in');
  assert.deepEqual(p.said, [[LINES.byLink, 4]]);
  assert.equal(heading(p), 'Account');

  const q = accountPage(site);
  q.ctx.openAccount();
  field(q).value = 'bo@example.com';
  submit(q.ctx, form(q));
  await until(() => heading(q) === 'Check your email');
  site.state.waits.clear();
  q.advance(D.poll);
  await until(() => !q.card().querySelector('.pick'), 'the number gone');
  assert.deepEqual([heading(q), q.ctx.cloud.signedIn], ['Check your email', false]);
});

test('a code from another device: "ABC DEF" submits by itself, "ABC12" not; a good code signs in and marks the fresh link', async () => {
  const p = accountPage(site);
  p.ctx.openAccount();
  p.button('I have a code').click();
  assert.deepEqual([heading(p), field(p).placeholder, field(p).maxLength], ['Add this device', 'ABC DEF', 7]);
  type(p.ctx, field(p), 'abc12');
  assert.equal(field(p).value, 'ABC12');
  assert.deepEqual(calls('/link/claim'), []);
  type(p.ctx, field(p), 'ABC DEF');
  await until(() => !errorLine(p).hidden, 'the refusal');
  assert.deepEqual(calls('/link/claim').map((b) => b.code), ['ABC DEF']);
  assert.deepEqual([errorLine(p).textContent, field(p).value, heading(p)], ["That didn't work. Try again.", 'ABC DEF', 'Add this device']);

  const other = accountPage(site);
  await other.ctx.cloud.verify('ana@example.com', site.code, true);
  const { code } = await other.ctx.cloud.addDevice();
  field(p).value = code;
  submit(p.ctx, form(p));
  await until(() => p.ctx.cloud.signedIn && p.said.length, 'the sign-in');
  assert.deepEqual(p.said, [["Connected! I'm on this Linux computer now, with everything I remember.", 4]]);
  assert.equal(p.ctx.linkedUntil, p.ctx.clock.now() + LINKED_MS);
  assert.equal(p.ctx.cloud.email, 'ana@example.com');
});

test('scan-in: the QR code reads as the "ok" link with "~" and the fingerprint (none without a lock); approved, it signs in', async () => {
  for (const lock of [true, false]) {
    const p = accountPage(site, { lock });
    p.ctx.openAccount();
    const block = () => p.card().querySelector('.scanin');
    await until(() => !block().hidden, 'the QR block');
    const [code] = [...site.state.links.keys()].filter((c) => c.startsWith('A')).slice(-1);
    const print = lock ? `~${await p.ctx.lock.myPrint()}` : '';
    assert.equal(qrRead(block().querySelector('.qr')), siteLink('ok', code, site.base) + print, `lock ${lock}`);
    assert.deepEqual([...block().querySelectorAll('b, span')].map((n) => n.textContent),
      ['Signed in on your phone?', 'Scan this with its camera to sign in here.']);
    if (!lock) continue;

    const phone = accountPage(site);
    await phone.ctx.cloud.verify('ana@example.com', site.code, true);
    await phone.ctx.cloud.approve(code);
    p.advance(D.poll);
    await until(() => p.ctx.cloud.signedIn && p.said.length, 'the sign-in');
    assert.deepEqual(p.said, [["Signed in! I'm on this Linux computer now, with everything I remember.", 4]]);
    assert.deepEqual([heading(p), p.ctx.linkedUntil], ['Account', p.ctx.clock.now() + LINKED_MS]);
  }
});

test('scan-in: an ask older than nine minutes is replaced by a new one with a new code', async () => {
  const p = accountPage(site);
  p.ctx.openAccount();
  const qr = () => p.card().querySelector('.scanin .qr');
  await until(() => !p.card().querySelector('.scanin').hidden);
  const first = qrRead(qr());
  p.advance(D.askFor);
  await until(() => site.calls('/link/wait').length === 1 && p.ctx.fake.clock.pending() > 0);
  p.advance(D.poll);
  await until(() => site.calls('/link/ask').length === 2 && qrRead(qr()) !== first, 'the new code');
  const asked = [...site.state.links.keys()];
  assert.equal(qrRead(qr()), `${siteLink('ok', asked.at(-1), site.base)}~${await p.ctx.lock.myPrint()}`);
});

test('Google: the native command with the desktop client, then the service; failures by kind, a cancel silent', async () => {
  const result = { code: '4/ab%3D', verifier: 'v'.repeat(43), redirect: 'http://127.0.0.1:40123' };
  const cases = [
    { answer: () => result, signedIn: true, error: '' },
    { answer: () => { throw 'The person cancelled.'; }, signedIn: false, error: '' },
    { answer: () => { throw "Google sign-in isn't set up."; }, signedIn: false, error: "Google sign-in isn't set up." },
    { answer: () => result, fail: { status: 403, body: { code: 'age' } }, signedIn: false, error: LINES.googleAge },
    { answer: () => result, fail: { status: 500, body: {} }, signedIn: false, error: LINES.google },
  ];
  for (const c of cases) {
    site.reset();
    if (c.fail) site.fail('/google', { method: 'POST', ...c.fail });
    const p = accountPage(site, { answers: { google_sign_in: c.answer } });
    p.ctx.openAccount();
    await until(() => !p.card().querySelector('.google').hidden, 'the Google block');
    const btn = p.button('Continue with Google');
    btn.click();
    assert.equal(btn.disabled, true);
    await until(() => !btn.disabled, 'the button back');
    const what = JSON.stringify(c.error || c.signedIn);
    assert.deepEqual(p.ctx.fake.invoke.named('google_sign_in'), [{ client: 'desktop-client' }], what);
    assert.equal(p.ctx.cloud.signedIn, c.signedIn, what);
    if (c.signedIn) {
      assert.deepEqual(calls('/google').map(({ code, verifier, redirect, over18, device }) => ({ code, verifier, redirect, over18, device })),
        [{ ...result, over18: false, device: 'Linux computer' }]);
      assert.deepEqual([p.said, heading(p)], [[[LINES.byLink, 4]], 'Account'], what);
    } else {
      assert.deepEqual([errorLine(p).textContent, errorLine(p).hidden], [c.error, !c.error], what);
    }
  }
});

test('an e-mail link opened here: this window\'s own wait goes through; else a card of numbers, the right one signs the other in', async () => {
  const waiting = accountPage(site);
  waiting.ctx.openAccount();
  field(waiting).value = 'ana@example.com';
  submit(waiting.ctx, form(waiting));
  await until(() => heading(waiting) === 'Check your email');
  const [t] = site.state.waits.keys();
  await waiting.ctx.cloud.signInByInvite(t);
  assert.deepEqual(waiting.said, [[LINES.signingIn, 2]]);
  assert.deepEqual(calls('/code/link'), [{ t, pick: null, wait: t }]);

  site.reset();
  const phone = accountPage(site);
  phone.ctx.openAccount();
  field(phone).value = 'bo@example.com';
  submit(phone.ctx, form(phone));
  await until(() => heading(phone) === 'Check your email');
  const [t2] = site.state.waits.keys();

  const here = accountPage(site);
  await here.ctx.cloud.signInByInvite(t2);
  assert.equal(here.ctx.cards.kind(), 'approve');
  assert.equal(heading(here), 'Sign in on Android phone?');
  assert.equal(here.card().querySelector('p').textContent, 'Tap the number Android phone shows. Not signing in right now? Close this.');
  assert.deepEqual(here.texts('.picks button'), ['17', '42', '88']);
  here.button('17').click();
  await until(() => here.said.length);
  assert.deepEqual([here.said, here.ctx.cards.kind()], [[["That didn't work.", 4]], 'approve']);
  here.button('42').click();
  await until(() => here.said.length === 2);
  assert.deepEqual([here.said[1], here.ctx.cards.isOpen()], [['Done. Android phone is signing in.', 4], false]);
  phone.advance(D.poll);
  await until(() => phone.ctx.cloud.signedIn, 'the other window signed in');

  await here.ctx.cloud.signInByInvite('not-a-token');
  assert.deepEqual(here.said[2], ['That link ran out. Ask for a new email.', 4]);
});
