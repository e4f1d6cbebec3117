// The Friends card and the report card on two pages joined by the fake relay (real sockets, the
// real relay client, lock and sealing) and the fake cloud (the real cloud client): codes shown,
// read back from the QR, typed and shared; friends listed, messaged, gifted and removed; reports
// and blocks that say only what happened. Sockets run in real time; the pages' own timers (the
// card's watch, the relay's retries) run on each page's fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WebSocket } from 'ws';
import { makeCtx } from './support/fakes.mjs';
import { startRelay } from '../fakes/relay.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { createLock } from '../../web/js/friends/seal.js';
import { createRelay } from '../../web/js/friends/relay.js';
import { createCloud } from '../../web/js/account/cloud.js';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { createServices } from '../../web/js/page/services.js';
import { createCodes, LINES as CODE_LINES } from '../../web/js/bot/codes.js';
import { createGifts } from '../../web/js/memory/gifts.js';
import { createScanner } from '../../web/js/friends/qr.js';
import { createReport, OFFLINE, reportFriend } from '../../web/js/friends/report.js';
import { createFriendsCard, LINES, shownCode, typedCode, WATCH_MS } from '../../web/js/friends/card.js';

const settle = async (n = 10) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };

/** Waits (real time) until pred holds; gives up after a few seconds with the name of the wait. */
async function until(pred, what = 'the state') {
  for (let i = 0; i < 1000; i++) {
    if (await pred()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`gave up waiting for ${what}`);
}

/** A main page with the relay client, the cloud client, the card frame and these cards. */
function page(relayUrl, cloud, { name = 'Pip', connect = true } = {}) {
  const ctx = makeCtx();
  const said = [];
  const copied = [];
  const chats = [];
  ctx.win.WebSocket = WebSocket;
  ctx.relayUrl = relayUrl;
  ctx.siteBase = cloud.base;
  ctx.fetch = (...a) => fetch(...a);
  ctx.cond = { look: null, days: 0 };
  ctx.bot = { name };
  ctx.devices = { onRelayEvent() {}, onSelfValue() {} };
  ctx.botSay = (text) => said.push(text);
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  createServices(ctx);
  createCloud(ctx);
  createLock(ctx);
  createRelay(ctx);
  // The friends chat is another module's: here it only notes whom it was opened for.
  ctx.friends.openChat = (id) => chats.push(id ?? null);
  createCodes(ctx);
  createScanner(ctx);
  createGifts(ctx);
  createReport(ctx);
  createFriendsCard(ctx);
  // linkedom's window answers a fresh navigator each time: this page's has a clipboard.
  const win = ctx.win;
  ctx.win = new Proxy(win, {
    get: (t, k) => (k === 'navigator' ? { clipboard: { writeText: async (s) => { copied.push(s); } } } : Reflect.get(t, k)),
  });
  if (connect) ctx.friends.connect();
  const card = () => ctx.cards.node;
  const kind = () => ctx.cards.kind();
  const texts = (sel) => [...(card()?.querySelectorAll(sel) ?? [])].map((n) => n.textContent);
  const button = (label) => [...(card()?.querySelectorAll('button') ?? [])]
    .find((b) => b.textContent === label || b.querySelector('.label')?.textContent === label || b.getAttribute('aria-label') === label);
  const press = (label) => {
    const b = button(label);
    assert.ok(b, `a "${label}" button on the ${kind()} card`);
    b.dispatchEvent(new ctx.win.Event('click'));
  };
  const type = (sel, value) => {
    const f = card().querySelector(sel);
    f.value = value;
    f.dispatchEvent(new ctx.win.Event('input'));
    return f;
  };
  const watch = () => ctx.fake.clock.advance(WATCH_MS);
  return { ctx, said, copied, chats, card, kind, texts, button, press, type, watch };
}

/** A relay and a cloud for one test; every page and both servers stop after it. */
async function world(fn) {
  const relay = await startRelay();
  const cloud = await startCloud();
  const pages = [];
  const make = (o, url = relay.url) => { const p = page(url, cloud, o); pages.push(p); return p; };
  try {
    await fn({ relay, cloud, make });
  } finally {
    for (const p of pages) p.ctx.friends.stop();
    await relay.stop();
    await cloud.close();
  }
}

const greeted = (p) => until(() => p.ctx.friends.ready, 'the greeting');
const idOf = (relay, p) => relay.idOf(p.ctx.friends.key);
const sent = (relay, p, t) => relay.log.filter((l) => l.key === p.ctx.friends.key && l.t === t).map((l) => l.frame);

/** A and B linked through the cards: B shows its code, A types it. */
async function linkUp(relay, a, b) {
  b.ctx.openFriends();
  await until(() => shownCode(b.card().querySelector('.code strong')?.textContent), "B's code on its card");
  a.ctx.openFriends();
  a.type('input', b.card().querySelector('.code strong').textContent.toLowerCase());
  a.card().querySelector('form').dispatchEvent(new a.ctx.win.Event('submit', { cancelable: true }));
  await until(() => a.ctx.friends.list.has(idOf(relay, b)) && b.ctx.friends.list.has(idOf(relay, a)), 'both lists');
}

test('codes: shown as three and three, typed with any spacing and case', () => {
  const shown = [['AB12CD', 'AB1 2CD'], ['ab1 2cd', 'AB1 2CD'], [' XY3 4ZW ', 'XY3 4ZW'], ['AB12C', null], ['AB1  2CD', null], ['AB-12C', null], [null, null]];
  for (const [given, want] of shown) assert.equal(shownCode(given), want, JSON.stringify(given));
  const typed = [['ab1 2cd', 'AB12CD'], ['  ', ''], ['ab12cdEFGH', 'AB12CDE'], ['\tx y z', 'XYZ']];
  for (const [given, want] of typed) assert.equal(typedCode(given), want, JSON.stringify(given));
});

test('the Friends card: the code and its QR, "Link up" by typed code, then the list', async () => {
  await world(async ({ relay, make }) => {
    const a = make({ name: 'Pip' });
    const b = make({ name: 'Bolt' });
    await Promise.all([greeted(a), greeted(b)]);

    // The ring's "friends" slot opens the card; with no friends it is the add view.
    const item = b.ctx.menus.main().find((i) => i.key === 'friends');
    item.run();
    assert.equal(b.kind(), 'friends');
    assert.deepEqual(b.texts('h3'), ['Add a friend']);
    await until(() => b.texts('.code strong')[0] !== '······', 'the code from the relay');
    const code = b.texts('.code strong')[0];
    assert.equal(code.replace(' ', ''), relay.codeOf(b.ctx.friends.key));
    assert.deepEqual(sent(relay, b, 'code').length > 0, true, 'the card asked for a code');
    assert.deepEqual(b.texts('.code span, .code small'), ['Your friend scans this, or types', 'Works for 10 minutes']);

    // The QR on the card reads back as the friend link of the code shown.
    const svg = b.card().querySelector('.qr svg');
    assert.equal(svg.getAttribute('aria-label'), LINES.scanLabel);
    const dir = mkdtempSync(join(tmpdir(), 'quorins-card-'));
    try {
      writeFileSync(join(dir, 'c.svg'), b.card().querySelector('.qr').innerHTML);
      execFileSync('rsvg-convert', ['-w', '400', '-o', join(dir, 'c.png'), join(dir, 'c.svg')]);
      const read = execFileSync('zbarimg', ['-q', '--raw', join(dir, 'c.png')], { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
      assert.equal(read, `${b.ctx.siteBase}/friend#${code.replace(' ', '')}`);
    } finally { rmSync(dir, { recursive: true, force: true }); }

    await linkUp(relay, a, b);
    assert.deepEqual(sent(relay, a, 'join'), [{ t: 'join', code: code.replace(' ', '') }]);
    assert.equal(a.ctx.friendJoinAt, a.ctx.fake.clock.now());
    assert.equal(a.card().querySelector('input').value, code.toLowerCase(), 'what was typed stays across draws');

    // Drawn again at the next look: the add view now has a way back to the list.
    a.watch();
    a.press('Back');
    assert.deepEqual(a.texts('h3'), ['Friends']);
    const faces = [...a.card().querySelectorAll('.face')];
    assert.equal(faces.at(-1).getAttribute('aria-label'), 'Add a friend');
    assert.match(faces[0].getAttribute('aria-label'), /, online$/);
    assert.ok(faces[0].classList.contains('awake'));
    assert.deepEqual(a.texts('.tile .label'), ['Gift box']);

    // B going offline is drawn at the next look, without anyone asking.
    b.ctx.friends.stop();
    await until(() => a.ctx.friends.list.get(idOf(relay, b))?.online === false, 'B offline in A\'s list');
    a.watch();
    assert.match(a.card().querySelector('.face').getAttribute('aria-label'), /, away$/);
    assert.equal(a.card().querySelector('.face').classList.contains('awake'), false);
  });
});

test('a selected friend: Message, Visit, Gift, Remove with "Sure?"; Gift box without one', async () => {
  await world(async ({ relay, make }) => {
    const a = make();
    const b = make({ name: 'Bolt' });
    await Promise.all([greeted(a), greeted(b)]);
    await linkUp(relay, a, b);
    const bId = idOf(relay, b);

    a.ctx.useFeature('friends');
    assert.equal(a.kind(), 'friends');
    a.press('Gift box');
    assert.equal(a.kind(), 'shelf');

    a.ctx.openFriends();
    a.card().querySelector('.face').dispatchEvent(new a.ctx.win.Event('click'));
    assert.ok(a.card().querySelector('.face').classList.contains('on'));
    assert.deepEqual(a.texts('.tile .label'), ['Message', 'Gift', 'Remove']);
    a.press('Message');
    assert.deepEqual(a.chats, [bId]);
    a.press('Gift');
    assert.equal(a.kind(), 'gift');

    // Once visits exist: "Visit" while the friend is online, "Away" (disabled) while not.
    const visits = [];
    a.ctx.visit = { visitFriend: (id) => visits.push(id) };
    a.ctx.openFriends();
    a.card().querySelector('.face').dispatchEvent(new a.ctx.win.Event('click'));
    assert.deepEqual(a.texts('.tile .label'), ['Message', 'Visit', 'Gift', 'Remove']);
    a.press('Visit');
    assert.deepEqual(visits, [bId]);
    assert.equal(a.kind(), null, 'the card closes for the visit');

    a.ctx.openFriends();
    a.card().querySelector('.face').dispatchEvent(new a.ctx.win.Event('click'));
    a.press('Remove');
    assert.ok(a.button('Sure?').classList.contains('sure'));
    a.press('Sure?');
    await until(() => !a.ctx.friends.list.has(bId) && !b.ctx.friends.list.size, 'both unlinked');
    assert.deepEqual(sent(relay, a, 'unlink'), [{ t: 'unlink', id: bId }], 'the first tap only asked');
    assert.equal(a.ctx.friends.keyFor(bId), null);
    a.watch();
    assert.deepEqual(a.texts('h3'), ['Add a friend'], 'no friends left: the add view');
  });
});

test('"Share invite" copies the invitation and tells the relay; before a code it only says so', async () => {
  await world(async ({ relay, make }) => {
    const a = make({ name: 'Pip' });
    await greeted(a);
    a.ctx.openFriends();
    await until(() => shownCode(a.texts('.code strong')[0]), 'the code');
    const code = a.texts('.code strong')[0];
    a.press('Share invite');
    await until(() => a.copied.length, 'the copy');
    assert.deepEqual(a.copied, [`Be friends with my Quorin, Pip! Open this today, or type the code ${code} in Quorins: ${a.ctx.siteBase}/friend#${code.replace(' ', '')}`]);
    assert.deepEqual(sent(relay, a, 'share'), [{ t: 'share', code: code.replace(' ', '') }]);
    assert.ok(a.button('Copied!'));
  });
});

test('with the relay out of reach: "Offline", no code, and "Link up" refused with its line', async () => {
  await world(async ({ make }) => {
    const a = make({}, 'ws://127.0.0.1:9');
    a.ctx.openFriends();
    assert.deepEqual(a.texts('h3'), ['Add a friend']);
    assert.deepEqual(a.texts('p.note'), [LINES.offline]);
    assert.deepEqual(a.texts('.code strong'), ['······']);
    assert.equal(a.card().querySelector('.qr').children.length, 0, 'no QR without a code');
    a.press('Share invite');
    await settle();
    assert.deepEqual(a.said, [LINES.noCodeYet]);
    assert.deepEqual(a.copied, []);
    a.type('input', 'AB1 2CD');
    a.press('Link up');
    a.card().querySelector('form').dispatchEvent(new a.ctx.win.Event('submit', { cancelable: true }));
    assert.deepEqual(a.said, [LINES.noCodeYet, OFFLINE]);
    assert.equal(a.ctx.friendJoinAt, null);
  });
});

test('"Scan theirs" without a camera says so, and its back button returns here asking for a code', async () => {
  await world(async ({ relay, make }) => {
    const a = make();
    await greeted(a);
    a.ctx.openFriends();
    a.press('Scan theirs');
    assert.equal(a.kind(), 'scan');
    await until(() => a.said.includes(CODE_LINES.noCamera), 'the camera line');
    const asked = sent(relay, a, 'code').length;
    a.press('Back');
    assert.equal(a.kind(), 'friends');
    assert.deepEqual(a.texts('h3'), ['Add a friend']);
    await until(() => sent(relay, a, 'code').length === asked + 1, 'a new code asked for');
  });
});

test('the report card: what is sent, and the card says only what happened', async () => {
  const cases = [
    { what: 'block without words', button: 'Block', words: 'spam spam', feedback: [], blocked: true, heading: 'Blocked', team: false },
    { what: 'report and block', button: 'Report and block', words: '  they keep sending junk ', feedback: ['they keep sending junk'], blocked: true, heading: 'Thanks for telling us', team: true },
    { what: 'a report of one character', button: 'Report and block', words: ' x ', feedback: [], blocked: false, heading: null },
    { what: 'the team unreachable', button: 'Report and block', words: 'rude', failCloud: true, feedback: [], blocked: true, heading: 'Blocked', team: false },
    { what: 'the relay down', button: 'Report and block', words: 'rude', relayDown: true, feedback: ['rude'], blocked: false, heading: null, line: OFFLINE },
  ];
  for (const c of cases) {
    await world(async ({ relay, cloud, make }) => {
      const a = make({ name: 'Pip' });
      const b = make({ name: 'Bolt' });
      await Promise.all([greeted(a), greeted(b)]);
      await linkUp(relay, a, b);
      const bId = idOf(relay, b);
      await until(() => a.ctx.friends.keyFor(bId), "B's key pinned");
      if (c.failCloud) cloud.fail('/feedback', { status: 500 });
      a.ctx.openReport(bId);
      assert.equal(a.kind(), 'report', c.what);
      const name = a.texts('h3')[0].replace('Report or block ', '');
      assert.deepEqual(a.texts('button').filter((t) => t !== '×'), ['Block', 'Report and block'], c.what);
      if (c.relayDown) {
        relay.accepting(false);
        relay.closeKey(a.ctx.friends.key);
        await until(() => !a.ctx.friends.ready, 'A offline');
      }
      a.card().querySelector('textarea').value = c.words;
      a.press(c.button);
      await until(() => a.said.length || a.kind() !== 'report' || a.texts('h3')[0] !== `Report or block ${name}`
        || (!c.heading && !c.line), c.what);
      await settle();
      if (c.feedback.length) await until(() => cloud.state.feedback.length, 'the feedback');
      assert.deepEqual(cloud.state.feedback.map((f) => [f.message, f.screen]),
        c.feedback.map((w) => [`Report about a friend (friend id ${bId}): ${w}`, 'report']), c.what);
      const tookBlock = sent(relay, a, 'block').length > 0 && sent(relay, a, 'unlink').length > 0;
      assert.equal(tookBlock, c.blocked, c.what);
      if (c.heading) {
        assert.deepEqual(a.texts('h3'), [c.heading], c.what);
        assert.deepEqual(a.texts('p'), [`${name} can't visit or message you any more.${c.team ? ' The team will look at it.' : ''}`], c.what);
        await until(() => !a.ctx.friends.list.has(bId), 'unlinked');
        assert.equal(a.ctx.friends.keyFor(bId), null, `${c.what}: the key is forgotten`);
      } else {
        assert.deepEqual(a.texts('h3'), [`Report or block ${name}`], `${c.what}: the card stays`);
        assert.equal(a.button('Report and block').disabled, false);
        assert.deepEqual(a.said, c.line ? [c.line] : [], c.what);
        assert.ok(a.ctx.friends.keyFor(bId), `${c.what}: the key is kept`);
      }
      assert.equal(JSON.stringify(a.texts('*')).includes('Blocked') && !c.blocked, false, `${c.what}: no false "Blocked"`);
    });
  }
});

test("the website's bot: a report only, nobody unlinked; no id, no card", async () => {
  await world(async ({ relay, cloud, make }) => {
    const a = make();
    await greeted(a);
    assert.equal(a.ctx.openReport(''), null);
    assert.equal(a.kind(), null);
    a.ctx.visitor = { id: 'site', site: 'example.org' };
    a.ctx.openReport('site');
    assert.deepEqual(a.texts('h3'), ["Report this website's bot"]);
    assert.deepEqual(a.texts('button').filter((t) => t !== '×'), ['Report']);
    a.card().querySelector('textarea').value = 'It said mean things';
    a.press('Report');
    await until(() => a.texts('h3')[0] === 'Thanks for telling us', 'the thanks');
    assert.deepEqual(a.texts('p'), ['The team will look at it.']);
    assert.deepEqual(cloud.state.feedback.map((f) => [f.message, f.screen]), [["Report about a website's bot (example.org): It said mean things", 'report']]);
    assert.deepEqual([...sent(relay, a, 'block'), ...sent(relay, a, 'unlink')], []);

    // The shared call answers what happened, for the chat to say.
    const ended = [];
    a.ctx.visit = { end: (id) => ended.push(id) };
    assert.deepEqual(await reportFriend(a.ctx, 'site', { text: 'again' }), { blocked: false, sent: true, why: '' });
    cloud.fail('/feedback', { status: 500 });
    assert.deepEqual(await reportFriend(a.ctx, 'fnobody', { block: false, text: 'x y' }), { blocked: false, sent: false, why: "That didn't reach the team. Try again in a moment." });
    assert.deepEqual(ended, ['site', 'fnobody']);
  });
});

test('while the bot is on another device: the card says so and brings it back', async () => {
  await world(async ({ relay, make }) => {
    const a = make({ name: 'Pip' });
    await greeted(a);
    a.ctx.callBack = () => a.ctx.friends.comeBack();
    a.ctx.openFriends();
    relay.closeKey(a.ctx.friends.key, 4000);
    await until(() => a.ctx.friends.away, 'away');
    a.watch();
    assert.deepEqual(a.texts('h3'), ['Friends']);
    assert.deepEqual(a.texts('p'), ['Pip is on your other device right now.']);
    a.press('Messages');
    assert.deepEqual(a.chats, [null]);
    a.press('Bring Pip here');
    await greeted(a);
    a.watch();
    assert.deepEqual(a.texts('h3'), ['Add a friend']);
  });
});
