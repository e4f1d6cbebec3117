// Own devices in the main window: requests passed on while the bot is away and their limits,
// own-device values and where they go, away and back (with the agent channel told), "where are
// you?", the device-lock and friend-key questions on the real card frame, and the antenna light.
// The relay client is a recording stand-in here; the real one meets these over the fake relay in
// the relay's own tests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createDevices, DEVICE_DELAYS, forwardLimit, isDeviceQuestion, LIGHT, LINES } from '../../web/js/friends/devices.js';

const settle = async (n = 10) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };
const KEY = 'K'.repeat(87);

function page({ away = false, ready = true, signedIn = false, account = [], linkedUntil = 0 } = {}) {
  const ctx = makeCtx();
  createCards(ctx);
  const said = [];
  const acts = [];
  const log = [];
  ctx.botSay = (text, secs) => said.push([text, secs]);
  ctx.pet = { queueAll: (a) => acts.push(...a) };
  ctx.bot = { name: 'Dez' };
  ctx.linkedUntil = linkedUntil;
  const sent = [];
  const friends = {
    ready, sideReady: false, away, list: new Map(), selfOk: true,
    async self(v) { sent.push(v); return friends.selfOk; },
    comeBack() { log.push('comeBack'); friends.away = false; },
    acceptKey: (id) => log.push(['accept', id]),
    refuseKey: (id) => log.push(['refuse', id]),
  };
  ctx.friends = friends;
  ctx.lock = { name: 'Linux computer', ask: null };
  ctx.cloud = { signedIn, devices: async () => [{ name: 'Linux computer', me: true }, ...account.map((name) => ({ name, me: false }))] };
  const devices = createDevices(ctx);
  const advance = async (ms) => { ctx.fake.clock.advance(ms); await settle(); };
  const kind = () => (ctx.cards.isOpen() ? ctx.cards.kind() : null);
  const title = () => ctx.cards.node?.querySelector('h3')?.textContent ?? null;
  const press = (label) => {
    const b = [...(ctx.cards.node?.querySelectorAll('button') ?? [])].find((x) => x.textContent === label);
    assert.ok(b, `a "${label}" button`);
    b.click();
  };
  const away$ = () => ctx.fake.invoke.named('agent_away').map((a) => a.on).slice(1);
  return { ctx, devices, friends, said, acts, log, sent, advance, kind, title, press, away$ };
}

test('a forwarded request waits its own wait and 30 s more for ask, show and listen, else 20 s; then the time-out text', async () => {
  const cases = [
    ['ask', { wait_seconds: 1000 }, 630],
    ['ask', { wait_seconds: 5 }, 40],
    ['ask', { wait_seconds: 0 }, 150],
    ['listen', {}, 150],
    ['show', { wait_seconds: '45' }, 75],
    ['say', { wait_seconds: 600 }, 20],
  ];
  for (const [cmd, args, secs] of cases) {
    assert.equal(forwardLimit(cmd, args), secs * 1000, `${cmd} ${JSON.stringify(args)}`);
    const p = page({ away: true });
    let got;
    p.devices.forwardCall(cmd, args, 'quiet').then((r) => { got = r; });
    await settle();
    assert.deepEqual(p.sent.map(({ ref, ...v }) => v), [{ kind: 'call', cmd, args, level: 'quiet' }]);
    assert.match(p.sent[0].ref, /^[0-9a-z]{8}$/);
    await p.advance(secs * 1000 - 1);
    assert.equal(got, undefined, `${cmd} still waits`);
    await p.advance(1);
    assert.deepEqual(got, { text: "Dez is on the person's other device, and it didn't answer in time. It may be off or asleep." });
    assert.deepEqual(p.log, [], 'a time-out leaves the bot where it is');
  }
});

test('a forwarded request: the reply is its answer; "nobody" or an unsendable call answers null and brings the bot back', async () => {
  const p = page({ away: true });
  const first = p.devices.forwardCall('say', { text: 'hi' }, 'attention');
  await settle();
  p.devices.onSelfValue({ kind: 'reply', ref: 'someone-else', result: { text: 'no' } });
  p.devices.onSelfValue({ kind: 'reply', ref: p.sent[0].ref, result: { text: 'Said it.' } });
  assert.deepEqual(await first, { text: 'Said it.' });
  assert.deepEqual(p.log, []);

  const second = p.devices.forwardCall('status', {}, 'quiet');
  await settle();
  p.devices.onSelfValue({ kind: 'nobody', ref: p.sent[1].ref });
  assert.equal(await second, null);
  assert.deepEqual(p.log, ['comeBack']);
  assert.deepEqual(p.said, [[LINES.here, 2.5]]);

  const q = page({ away: true });
  q.friends.selfOk = false;
  assert.equal(await q.devices.forwardCall('say', {}, 'quiet'), null);
  assert.deepEqual(q.log, ['comeBack']);
});

test('a "call" runs through the agent module here and goes back as a reply; one too big goes back as a short text', async () => {
  const p = page();
  const ran = [];
  p.ctx.agents = { call: async (cmd, args, level) => { ran.push([cmd, args, level]); return { text: 'ok' }; } };
  p.devices.onSelfValue({ kind: 'call', ref: 'r1', cmd: 'say', args: { text: 'hi' }, level: 'quiet' });
  await settle();
  assert.deepEqual(ran, [['say', { text: 'hi' }, 'quiet']]);
  assert.deepEqual(p.sent, [{ kind: 'reply', ref: 'r1', result: { text: 'ok' } }]);

  // The relay refuses the big one: the short text follows.
  p.friends.self = async (v) => { p.sent.push(v); return p.sent.length > 2; };
  p.devices.onSelfValue({ kind: 'call', ref: 'r2', cmd: 'status', args: {}, level: 'quiet' });
  await settle();
  assert.deepEqual(p.sent.slice(1), [
    { kind: 'reply', ref: 'r2', result: { text: 'ok' } },
    { kind: 'reply', ref: 'r2', result: { text: LINES.tooBig } },
  ]);

  // Away, or without a text command, nothing runs here.
  const q = page({ away: true });
  q.ctx.agents = p.ctx.agents;
  q.devices.onSelfValue({ kind: 'call', ref: 'r3', cmd: 'say', args: {} });
  p.devices.onSelfValue({ kind: 'call', ref: 'r4', cmd: 5, args: {} });
  await settle();
  assert.equal(ran.length, 2);
  assert.deepEqual(q.sent, []);
});

test('away: the channel is told, the line comes 3 s later unless a "here" names the device; a click brings the bot back', async () => {
  const p = page();
  assert.deepEqual(p.ctx.fake.invoke.named('agent_away'), [{ on: false }], 'a page loaded again sets the channel straight');
  assert.equal(p.devices.comeBackHere(), false, 'not away: nothing to bring back');
  p.friends.away = true;
  p.devices.onRelayEvent({ t: 'status' });
  await settle();
  assert.deepEqual(p.away$(), [true]);
  await p.advance(DEVICE_DELAYS.awayLine - 1);
  assert.deepEqual(p.said, []);
  await p.advance(1);
  assert.deepEqual(p.said, [[LINES.away, 5]]);
  assert.deepEqual(p.acts, ['wave', 'sleep']);

  assert.equal(p.ctx.callBack(), true);
  await settle();
  assert.deepEqual(p.log, ['comeBack']);
  assert.deepEqual(p.away$(), [true, false]);
  assert.deepEqual(p.said.at(-1), [LINES.here, 2.5]);
  assert.deepEqual(p.acts.slice(-2), ['wake', 'wave']);

  // The other device answers "who" before the line: it is named instead.
  const q = page();
  q.friends.away = true;
  q.devices.onRelayEvent({ t: 'status' });
  q.devices.onSelfValue({ kind: 'here', device: 'Android phone', fresh: false });
  await q.advance(10000);
  assert.deepEqual(q.said, [["I'm on your Android phone now. Click me to bring me back.", 5]]);
});

test('"here" when the bot is not away changes nothing; "who", "roll" and "met" are answered as this device stands', async () => {
  const p = page();
  p.ctx.cards.openCard('account');
  p.devices.onSelfValue({ kind: 'here', device: 'Android phone', fresh: true });
  await p.advance(5000);
  assert.deepEqual([p.said, p.acts, p.sent, p.kind()], [[], [], [], 'account']);

  const fresh = page({ away: true, linkedUntil: Date.UTC(2026, 0, 5, 10, 1, 0) });
  fresh.ctx.cards.openCard('account');
  fresh.devices.onSelfValue({ kind: 'here', device: 'Android phone', fresh: true });
  await settle();
  assert.deepEqual(fresh.said, [['Your Android phone is connected! I hopped over there. Click me to bring me back.', 5]]);
  assert.equal(fresh.kind(), null, 'the Account card closes');
  assert.deepEqual(fresh.sent, [{ kind: 'met', device: 'Linux computer' }]);
  fresh.devices.onSelfValue({ kind: 'who' });
  fresh.devices.onSelfValue({ kind: 'roll', ref: 'abc' });
  await settle();
  assert.deepEqual(fresh.sent.slice(1), [{ kind: 'present', ref: 'abc', device: 'Linux computer', has: false }]);

  const here = page({ linkedUntil: Date.UTC(2026, 0, 5, 10, 1, 0) });
  here.devices.onSelfValue({ kind: 'who' });
  here.devices.onSelfValue({ kind: 'met', device: 'Browser' });
  await settle();
  assert.deepEqual(here.sent, [{ kind: 'here', device: 'Linux computer', fresh: true }]);
  assert.deepEqual(here.said, [['All set. I\'m linked with your browser too. Ask me "where are you?" any time.', 5]]);
  await here.advance(60000);
  here.devices.onSelfValue({ kind: 'met', device: 'Browser' });
  here.devices.onSelfValue({ kind: 'who' });
  await settle();
  assert.equal(here.said.length, 1, 'after the first minute a "met" is not greeted');
  assert.deepEqual(here.sent.at(-1), { kind: 'here', device: 'Linux computer', fresh: false });
});

test('values other features own reach the one that took their kind; one nobody took is ignored', async () => {
  const p = page();
  const got = [];
  p.devices.take('desk', (v) => got.push(['desk', v.papers]));
  p.devices.take('*', (v) => v.kind === 'job');
  p.devices.onSelfValue({ kind: 'desk', papers: [1] });
  p.devices.onSelfValue({ kind: 'cal', rec: {} });
  p.devices.onSelfValue({ kind: 'job', to: 'x' });
  p.devices.onSelfValue(null);
  await settle();
  assert.deepEqual(got, [['desk', [1]]]);
  assert.deepEqual([p.said, p.sent], [[], []]);
});

test('a greeting of the relay, or the lock arriving: the calendar and the desk ask the others 3 s later', async () => {
  for (const t of ['line', 'lock']) {
    const p = page();
    const asked = [];
    p.ctx.calendar = { catchUp: () => { asked.push('cal'); } };
    p.ctx.desk = { askOthers: () => { asked.push('desk'); } };
    p.devices.onRelayEvent({ t });
    await p.advance(DEVICE_DELAYS.calendarCatchUp - 1);
    assert.deepEqual(asked, [], t);
    await p.advance(1);
    assert.deepEqual(asked, ['cal', 'desk'], t);
  }
});

test('"where are you?": this device, the ones that answer, the quiet ones, or how to get another', async () => {
  const line = 'where are you?';
  const cases = [
    [{}, [], "I'm here on this Linux computer. Sign in under Account to have me on your phone too."],
    [{ signedIn: true }, [], "I'm here on this Linux computer. No other devices yet. Add one from Account."],
    [{ signedIn: true, account: ['Android phone', 'iPad'] }, [['Android phone', false]],
      "I'm here on this Linux computer. Also on: your Android phone. Your iPad isn't answering. It may be closed or asleep."],
    [{ signedIn: true, account: ['Android phone', 'iPad'] }, [],
      "I'm here on this Linux computer. Your Android phone and your iPad aren't answering. They may be closed or asleep."],
    [{ signedIn: true, away: true, account: ['Android phone'] }, [['Android phone', true], ['Browser', false]],
      "I'm resting on this Linux computer. Also on: your Android phone (that's where I am now) and your browser."],
    [{ signedIn: true, ready: false, account: ['Android phone'] }, [],
      "I'm here on this Linux computer. I've lost my connection, so I can't see your other devices right now. I'll keep trying."],
  ];
  for (const [opts, answers, want] of cases) {
    const p = page(opts);
    if (opts.ready === false) p.friends.selfOk = false;
    let claimed;
    p.ctx.whereAreYou(line).then((r) => { claimed = r; });
    await settle();
    const roll = p.sent.find((v) => v.kind === 'roll');
    for (const [device, has] of answers) p.devices.onSelfValue({ kind: 'present', ref: roll.ref, device, has });
    await p.advance(DEVICE_DELAYS.roll);
    assert.equal(claimed, true);
    assert.deepEqual(p.said, [[want, 6]], JSON.stringify(opts));
    assert.deepEqual(p.acts, ['wave']);
  }

  // "nobody" ends the roll call at once; other lines are not taken.
  const p = page();
  let done = false;
  p.ctx.whereAreYou('which device are you on').then(() => { done = true; });
  await settle();
  p.devices.onSelfValue({ kind: 'nobody', ref: p.sent[0].ref });
  await settle();
  assert.equal(done, true);
  assert.equal(await p.ctx.whereAreYou('tell me a joke'), false);
  const asks = ['Where are you', "what's connected", 'is my phone on?', 'my devices', 'status', 'Which computer'];
  assert.deepEqual(asks.filter((l) => !isDeviceQuestion(l)), []);
  assert.deepEqual(['hello there', 'where are we going', 'is my phone charged'].filter(isDeviceQuestion), []);
});

test('the device-lock question: a "knock" card, held back by an important card, asked again when put aside', async () => {
  const p = page();
  assert.equal(typeof p.ctx.lock.ask, 'function');
  let answer;
  p.ctx.lock.ask('Linux computer').then((a) => { answer = a; });
  assert.equal(p.kind(), 'knock');
  assert.equal(p.title(), 'Your Linux computer just joined your account. Is this you?');
  assert.deepEqual(p.acts, ['surprised']);
  p.press("Yes, it's me");
  await settle();
  assert.equal(answer, true);
  assert.equal(p.kind(), null);

  // An open "ask" card holds it back; it comes within 3 s of that card closing.
  p.ctx.cards.openCard('ask');
  p.ctx.lock.ask('').then((a) => { answer = a; });
  await p.advance(DEVICE_DELAYS.lockRetry * 2);
  assert.equal(p.kind(), 'ask');
  p.ctx.cards.closeCard();
  await p.advance(DEVICE_DELAYS.lockRetry);
  assert.equal(p.title(), 'A new device just joined your account. Is this you?');
  // Put aside by another card, unanswered: asked again.
  p.ctx.cards.openCard('settings');
  await p.advance(DEVICE_DELAYS.lockRetry);
  assert.equal(p.kind(), 'knock');
  p.press('No');
  await settle();
  assert.equal(answer, false);
  assert.deepEqual(p.said, [[LINES.lockNo, 5]]);
});

test('a friend\'s new key is asked about 8 s later, after any open card, and settled by the answer', async () => {
  const p = page();
  p.friends.list.set('f1', { id: 'f1', bot: 'zap', look: null });
  p.ctx.cards.openCard('knock');
  p.friends.keyChanged('f1', KEY);
  await p.advance(DEVICE_DELAYS.keyAsk);
  await p.advance(DEVICE_DELAYS.keyRetry);
  assert.equal(p.kind(), 'knock', 'an open knock card is not interrupted');
  p.ctx.cards.closeCard();
  await p.advance(DEVICE_DELAYS.keyRetry - 1);
  assert.equal(p.kind(), null);
  await p.advance(1);
  assert.equal(p.kind(), 'approve');
  assert.equal(p.title(), 'Zap has a new device. Is that right?');
  assert.equal(p.ctx.cards.node.querySelector('.note').textContent, LINES.keyNote);
  p.press("Yes, it's them");
  assert.deepEqual(p.log, [['accept', 'f1']]);
  assert.equal(p.kind(), null);

  // "No" refuses; a key settled meanwhile, or withdrawn, is not asked about.
  p.friends.keyChanged('f1', KEY);
  await p.advance(DEVICE_DELAYS.keyAsk);
  p.press('No');
  assert.deepEqual(p.log.at(-1), ['refuse', 'f1']);
  p.friends.keyChanged('f2', KEY);
  p.friends.keyChanged('f3', KEY);
  await p.advance(1000);
  p.friends.keyChanged('f2', null);
  p.friends.keySettled('f3');
  await p.advance(DEVICE_DELAYS.keyAsk * 3);
  assert.equal(p.kind(), null);
  assert.equal(p.log.length, 2);
});

test('the antenna lights cyan while the relay is greeted and a friend is online', () => {
  const p = page();
  const lights = [];
  p.ctx.botModel = { setLight: (c) => lights.push(c) };
  const friend = { id: 'f1', bot: 'pip', online: false };
  p.friends.list.set('f1', friend);
  const steps = [
    [() => {}, null],
    [() => { friend.online = true; }, LIGHT],
    [() => { p.friends.ready = false; }, null],
    [() => { p.friends.ready = true; p.friends.list.delete('f1'); }, null],
  ];
  for (const [change, want] of steps) {
    change();
    p.devices.onRelayEvent({ t: 'friend' });
    assert.equal(lights.at(-1), want);
  }
  assert.equal(p.ctx.friendLight(), false);
});
