import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { LINES, codeKind, createCodes, inviteCode, parseCode } from '../../web/js/bot/codes.js';

const settle = async (n = 5) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };

// The page's own card frame; the other neighbours as fakes that record what they are asked.
function page({ signedIn = false, ready = true, scan = null } = {}) {
  const ctx = makeCtx();
  const log = [];
  const said = [];
  ctx.botSay = (text, secs) => said.push([text, secs]);
  ctx.pet = { queueAll: (acts) => log.push(['acts', ...acts]) };
  createCards(ctx);
  ctx.friends = {
    ready,
    send: (msg) => { log.push(['send', msg]); return ctx.friends.ready; },
    learnPairKey: (k) => log.push(['learn', k]),
    expectPairKey: (k) => log.push(['expect', k]),
  };
  ctx.cloud = {
    signedIn,
    claim: async (code) => { log.push(['claim', code]); },
    peek: async (code) => { log.push(['peek', code]); return 'Android phone'; },
    approve: async (code) => { log.push(['approve', code]); },
    signInByInvite: async (code) => { log.push(['invite', code]); },
  };
  if (scan) ctx.scanCode = scan;
  const codes = createCodes(ctx);
  const card = () => ctx.cards.node;
  const press = (label) => {
    const b = [...(card()?.querySelectorAll('button') ?? [])].find((x) => x.textContent === label);
    assert.ok(b, `a "${label}" button`);
    b.dispatchEvent(new ctx.win.Event('click'));
  };
  const requests = () => log.filter((l) => ['send', 'claim', 'approve', 'invite', 'peek', 'learn', 'expect'].includes(l[0]));
  return { ctx, codes, log, said, card, press, requests };
}

test('invite links need 20 to 40 code characters; code links six, upper-cased, with an optional key', () => {
  const id = (n) => 'a'.repeat(n);
  const invites = [
    [`quorins://in/${id(19)}`, null],
    [`quorins://in/${id(20)}`, id(20)],
    [`quorins://in/${id(40)}`, id(40)],
    [`quorins://in/${id(41)}`, null],
    [`see https://quorins.app/in#${id(25)} now`, id(25)],
    [`https://quorins.app/in/${id(25)}`, null],
  ];
  for (const [t, want] of invites) assert.equal(inviteCode(t), want, t);

  const key = 'k'.repeat(16);
  const codes = [
    ['friend#ab12cd', { kind: 'friend', code: 'AB12CD', key: null }],
    ['quorins://FRIEND/ab12cd', { kind: 'friend', code: 'AB12CD', key: null }],
    ['friend#ab12c', null],
    ['friend#ab12cde', null],
    ['add//#XY34ZW~' + key, { kind: 'add', code: 'XY34ZW', key }],
    ['add/XY34ZW~short', { kind: 'add', code: 'XY34ZW', key: null }],
    ['ok#112233 then friend#445566', { kind: 'ok', code: '112233', key: null }],
    ['book#112233', null],
    ['hello', null],
  ];
  for (const [t, want] of codes) assert.deepEqual(parseCode(t), want, t);
  assert.equal(codeKind('Friend#ab12cd'), 'friend');
  assert.equal(codeKind('nothing here'), '');
});

test('a friend link asks first; "No" makes no request, yes sends the join', async () => {
  const p = page();
  assert.equal(await p.codes.handleLink('friend#ab12c'), false);
  const pending = p.codes.handleLink('friend#ab12cd');
  await settle();
  assert.ok(p.card().classList.contains('approve'));
  assert.equal(p.card().querySelector('h3').textContent, 'Add a friend?');
  p.press('No');
  assert.equal(await pending, true);
  assert.deepEqual(p.requests(), []);
  assert.equal(p.card(), null);

  const again = p.codes.handleLink('friend#ab12cd');
  await settle();
  assert.deepEqual(p.requests(), [], 'nothing before the yes');
  p.press('Yes, add them');
  await again;
  assert.deepEqual(p.requests(), [['send', { t: 'join', code: 'AB12CD' }]]);
  assert.equal(p.ctx.friendJoinAt, p.ctx.clock.now());
});

test('a friend code while the relay is down waits 20 × 500 ms, then says it cannot reach the internet', async () => {
  const p = page({ ready: false });
  const done = p.codes.handleLink('friend#ab12cd', true);
  for (let i = 0; i < 19; i++) { p.ctx.fake.clock.advance(500); await settle(); }
  assert.deepEqual(p.said, []);
  p.ctx.fake.clock.advance(500);
  await done;
  assert.deepEqual(p.said, [[LINES.offline, 4]]);
  assert.deepEqual(p.requests(), []);

  // The relay comes up during the wait: the join goes out then.
  const q = page({ ready: false });
  const later = q.codes.handleLink('friend#ab12cd', true);
  q.ctx.fake.clock.advance(1500); await settle();
  q.ctx.friends.ready = true;
  q.ctx.fake.clock.advance(500);
  await later;
  assert.deepEqual(q.requests(), [['send', { t: 'join', code: 'AB12CD' }]]);
  assert.deepEqual(q.said, []);
});

test('an add link signs in only after the yes; signed in already, it only says so', async () => {
  const p = page();
  const key = 'K_y.-'.repeat(4);
  const pending = p.codes.handleLink(`add#xy34zw~${key}`);
  await settle();
  assert.deepEqual(p.requests(), []);
  p.press('Yes, sign in');
  await pending;
  assert.deepEqual(p.requests(), [['learn', key], ['claim', 'XY34ZW']]);
  assert.equal(p.ctx.linkedUntil, p.ctx.clock.now() + 60000);
  assert.deepEqual(p.log.find((l) => l[0] === 'acts'), ['acts', 'excited', 'wave']);
  assert.equal(p.said[0][0], "Connected! I'm on this other device now, with everything I remember.");

  const q = page({ signedIn: true });
  await q.codes.handleLink('add#xy34zw');
  assert.deepEqual(q.said, [[LINES.alreadyIn, 3.5]]);
  assert.equal(q.card(), null);
  assert.deepEqual(q.requests(), []);

  const r = page();
  r.ctx.cloud.claim = async () => { throw new Error('That code has expired.'); };
  r.ctx.deviceKind = 'browser';
  await r.codes.handleLink('add#xy34zw', true);
  assert.deepEqual(r.said, [['That code has expired.', 4]]);
  assert.equal(r.ctx.linkedUntil, 0);
});

test('approving another device names it, and its name stays text', async () => {
  const p = page({ signedIn: true });
  p.ctx.cloud.peek = async () => 'iPad <b>x</b>';
  const key = 'z'.repeat(20);
  await p.codes.handleLink(`ok#ab12cd~${key}`);
  assert.equal(p.card().querySelector('h3').textContent, 'Sign in on an iPad <b>x</b>?');
  assert.equal(p.card().querySelector('b'), null);
  p.press('Yes, sign it in');
  await settle();
  assert.deepEqual(p.requests().slice(-2), [['approve', 'AB12CD'], ['expect', key]]);
  assert.equal(p.card(), null);
  assert.deepEqual(p.said, [[LINES.approved, 4]]);

  const cases = [[null, 'Sign in on a new device?'], ['Browser', 'Sign in on a web browser?'], ['Umbrella', 'Sign in on an Umbrella?']];
  for (const [name, title] of cases) {
    const q = page({ signedIn: true });
    q.ctx.cloud.peek = async () => name;
    await q.codes.approveDevice('AB12CD', null);
    assert.equal(q.card().querySelector('h3').textContent, title);
  }
  const out = page();
  await out.codes.approveDevice('AB12CD', null);
  assert.deepEqual(out.said, [[LINES.signInFirst, 4]]);
});

test('the scanner: an "ok" code in the friend scanner is refused; not a code reopens; a good one is used', async () => {
  let onText = null;
  const stops = [];
  const scan = async (box, fn) => { onText = fn; return { stop: () => stops.push(1) }; };

  const p = page({ signedIn: true, scan });
  let backs = 0;
  p.codes.scanCard('friend', () => { backs += 1; });
  await settle();
  assert.ok(p.card().classList.contains('scan'));
  assert.equal(p.card().querySelector('.note').textContent, "Point at your friend's code, on their screen.");
  assert.ok(p.card().querySelector('.scanbox .aim'));
  assert.deepEqual(p.said, [['Point me at their code.', 3]]);
  onText('ok#ab12cd');
  onText('ok#ab12cd'); // once per scanner
  await settle();
  assert.equal(p.said[1][0], LINES.careful);
  assert.deepEqual(p.log.find((l) => l[0] === 'acts'), ['acts', 'confused']);
  assert.equal(backs, 1);
  assert.deepEqual(p.requests(), []);
  assert.equal(stops.length, 1);

  const q = page({ scan });
  q.codes.scanCard('device');
  await settle();
  const first = q.card();
  onText('just words');
  await settle();
  assert.equal(q.said[1][0], LINES.notCode);
  assert.notEqual(q.card(), first);
  assert.ok(q.card().classList.contains('scan'), 'the scanner opens again');
  onText('friend#ab12cd');
  await settle();
  assert.equal(q.card(), null);
  assert.deepEqual(q.requests(), [['send', { t: 'join', code: 'AB12CD' }]], 'a scanned code is used without a second question');
});

test('the scanner without a camera says why; a closed scanner card stops the camera', async () => {
  const refused = page({ scan: async () => { const e = new Error('no'); e.name = 'NotAllowedError'; throw e; } });
  refused.codes.scanCard('friend');
  await settle();
  const box = refused.card().querySelector('.scanbox');
  assert.ok(box.classList.contains('off'));
  assert.equal(box.children.length, 0);
  assert.deepEqual(refused.said, [[LINES.refused, 5]]);
  const none = page();
  none.codes.scanCard('friend');
  await settle();
  assert.deepEqual(none.said, [[LINES.noCamera, 5]]);

  let stopped = 0;
  const p = page({ scan: async () => ({ stop: () => { stopped += 1; } }) });
  p.codes.scanCard('x');
  await settle();
  p.ctx.cards.close();
  p.ctx.fake.clock.advance(500);
  assert.equal(stopped, 1);
  p.ctx.fake.clock.advance(5000);
  assert.equal(stopped, 1);
});

test('a scanned add code signs in from the device scanner at once, but from the friend scanner only after "Sign this device in?"', async () => {
  let onText = null;
  const scan = async (box, fn) => { onText = fn; return { stop() {} }; };
  for (const [mode, asked] of [['device', false], ['friend', true]]) {
    const p = page({ scan });
    p.codes.scanCard(mode);
    await settle();
    onText('add#xy34zw');
    await settle();
    if (asked) {
      assert.equal(p.card().querySelector('h3').textContent, 'Sign this device in?', mode);
      assert.deepEqual(p.requests(), [], mode);
      p.press('Yes, sign in');
      await settle();
    }
    assert.deepEqual(p.requests(), [['claim', 'XY34ZW']], mode);
    assert.equal(p.card(), null, mode);
  }
});

test('the real card frame: the question is an "approve" card whose "×" answers no', async () => {
  const p = page();
  const pending = p.codes.handleLink('friend#ab12cd');
  await settle();
  assert.equal(p.ctx.cards.kind(), 'approve');
  p.card().querySelector('button.close').click();
  assert.equal(await pending, true);
  assert.equal(p.ctx.cards.isOpen(), false);
  assert.deepEqual(p.requests(), []);
});
