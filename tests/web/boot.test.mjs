// The bot window's boot: which bot a window gets, the page services, and a boot that goes on
// when one of its steps fails.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bootPage, DEFAULT_RELAY_URL, FIRST_FRAME_WAIT_MS, relayUrlOf, showBot } from '../../web/js/start/boot.js';
import { startPage } from '../../web/js/start/start.js';
import { usableLocale } from '../../web/js/page/context.js';
import { whenText } from '../../web/js/desk/time.js';
import { fakeEnv } from './support/fakes.mjs';

function boot(opts, modules) {
  const { env, fake } = fakeEnv(opts);
  const ctx = bootPage(env, modules);
  return { ctx, fake };
}

test('the bot of a window: stored, free for a new person, pip otherwise', () => {
  const cases = [
    // label, stored keys, bot, stored "bot" afterwards (key under the window's prefix)
    ['main', {}, 'pip', ['quorins.bot', undefined]],
    ['main', { 'quorins.bot': 'juno' }, 'juno', ['quorins.bot', 'juno']],
    ['p4', { 'quorins.p4.bot': 'zap' }, 'pip', ['quorins.bot', undefined]],
    ['P2', { 'quorins.people': '["p2"]' }, 'pip', ['quorins.bot', undefined]],
    ['p2', { 'quorins.people': '["p2"]' }, 'zap', ['quorins.p2.bot', 'zap']],
    ['p3', { 'quorins.people': '["p2","p3"]', 'quorins.bot': 'zap', 'quorins.p2.bot': 'pip' }, 'juno', ['quorins.p3.bot', 'juno']],
    // A stored text that names no bot: a free bot this time, the text stays.
    ['p2', { 'quorins.people': '["p2"]', 'quorins.p2.bot': 'robo' }, 'zap', ['quorins.p2.bot', 'robo']],
    ['p2', { 'quorins.people': 'not json', 'quorins.bot': 'zap' }, 'pip', ['quorins.p2.bot', 'pip']],
  ];
  for (const [label, initial, bot, [key, after]] of cases) {
    const { ctx, fake } = boot({ label, initial });
    const what = `${label} ${JSON.stringify(initial)}`;
    assert.equal(ctx.botKey(), bot, what);
    assert.equal(ctx.bot.key, bot, what);
    assert.equal(fake.storage.dump()[key], after, what);
  }
});

test('the boot builds the bubble before the owner tag and hears the last input', () => {
  const { ctx, fake } = boot({ label: 'main', initial: { 'quorins.deskSize': 'huge' } });
  const kids = [...ctx.ui.children].map((e) => e.className);
  assert.match(kids[0], /\bbubble\b/);
  assert.equal(kids.at(-1), 'owner hide');
  assert.equal(ctx.modelZoom, 1);
  assert.equal(ctx.lastInput, 0);
  fake.clock.advance(5000);
  fake.window.dispatchEvent(new fake.window.Event('keydown'));
  assert.equal(ctx.lastInput, ctx.clock.now());
});

test('page services: names, shared computer, talking on its own, the person around', () => {
  const names = [
    ['main', {}, 'Person 1'],
    ['p3', {}, 'Person 3'],
    ['main', { 'quorins.theirName': 'Ada' }, 'Ada'],
    ['p2', { 'quorins.p2.theirName': '' }, 'Person 2'],
  ];
  for (const [label, initial, name] of names) assert.equal(boot({ label, initial }).ctx.theirName(), name);
  assert.equal(boot({ label: 'main', initial: {} }).ctx.sharedComputer(), false);
  assert.equal(boot({ label: 'main', initial: { 'quorins.people': '["p3"]' } }).ctx.sharedComputer(), true);
  assert.equal(boot({ label: 'p2', initial: {} }).ctx.sharedComputer(), true);
  assert.equal(boot({ label: 'main', initial: { 'quorins.ownTalk': 'on' } }).ctx.ownTalkOn(), true);

  const { ctx, fake } = boot({ label: 'main' });
  ctx.cloud = { email: 'kim@example.org' };
  assert.equal(ctx.theirName(), 'kim');
  // First day together: around even untouched; later only after input, a line, or voice.
  assert.equal(ctx.userAround(), true);
  ctx.cond = { days: 4 };
  assert.equal(ctx.userAround(), false);
  ctx.lastInput = ctx.clock.now();
  fake.clock.advance(179000);
  assert.equal(ctx.userAround(), true);
  fake.clock.advance(2000);
  assert.equal(ctx.userAround(), false);
  ctx.lastVoiceAt = ctx.clock.mono() - 59000;
  assert.equal(ctx.userAround(), true);
  ctx.lastVoiceAt = -Infinity;
  ctx.chat = { isOpen: () => true };
  assert.equal(ctx.userAround(), true);
  ctx.chat = { isOpen: () => { throw new Error('half built'); } };
  assert.equal(ctx.userAround(), true);
});

test('copying marks the button done for 1.4 s, also when the clipboard refuses', async () => {
  const { ctx, fake } = boot({});
  const copied = [];
  const clipboard = { writeText: async (t) => { if (t === 'no') throw new Error('denied'); copied.push(t); } };
  ctx.win = { navigator: { clipboard } }; // linkedom's window keeps its own navigator
  for (const text of ['hi', 'no']) {
    const btn = ctx.el('button');
    await ctx.copyText(text, btn);
    assert.ok(btn.classList.contains('done'));
    fake.clock.advance(1399);
    assert.ok(btn.classList.contains('done'));
    fake.clock.advance(1);
    assert.ok(!btn.classList.contains('done'));
  }
  assert.deepEqual(copied, ['hi']);
});

test('a failing step is skipped and the start still opens the agent channel', async () => {
  const { ctx, fake } = boot({ label: 'main' }, { createStage() { throw new Error('no WebGL'); } });
  assert.deepEqual(ctx.bootFailures, ['stage']);
  ctx.resizeView = () => { throw new Error('broken'); };
  await showBot(ctx); // no frame to wait for
  assert.deepEqual(ctx.bootFailures, ['stage', 'first view size and first frame']);
  startPage(ctx);
  assert.deepEqual(fake.invoke.named('agent_ready'), [{}]);
  const p2 = boot({ label: 'p2' });
  startPage(p2.ctx);
  assert.deepEqual(p2.fake.invoke.named('agent_ready'), []);
});

test('the bot shows before the features start: they wait for its first frame (the loop then waits for them), or a while when no frame comes', async () => {
  const FRAME = 1000 / 60;
  const cases = [
    // what, frames the loop skips before drawing (null: none comes), no WebGL, ms until the features start, loop held
    ['drawn at the first frame', 0, false, FRAME, true],
    ['the first frame skipped, drawn at the next', 1, false, 2 * FRAME, true],
    ['a window that draws no frame', null, false, FIRST_FRAME_WAIT_MS, false],
    ['no WebGL', 0, true, 0, false],
  ];
  for (const [what, skipped, noGL, ms, held] of cases) {
    const { ctx, fake } = boot({ label: 'main' });
    const order = [];
    ctx.drawnFrames = 0;
    if (noGL) ctx.renderer = { none: true };
    ctx.resizeView = () => order.push('size');
    let seen = 0;
    const frame = () => {
      seen += 1;
      if (seen > skipped) ctx.drawnFrames += 1;
      else ctx.timers.raf(frame);
    };
    ctx.startFrames = () => { order.push('loop'); if (skipped !== null) ctx.timers.raf(frame); };
    ctx.frameLoop = { stop: () => order.push('held') };
    let shown = false;
    const done = showBot(ctx).then(() => { shown = true; });
    if (ms > 0) {
      fake.clock.advance(ms - 1);
      await new Promise((r) => setImmediate(r));
      assert.equal(shown, false, `${what}: not before`);
      fake.clock.advance(1);
    }
    await done;
    assert.deepEqual(order, ['size', 'loop', ...(held ? ['held'] : [])], what);
    assert.equal(ctx.firstFrameAt !== undefined, held, `${what}: the first frame's time`);
    assert.equal(fake.clock.pending(), 0, `${what}: no timer left`);
    // A frame that comes after the features started leaves the loop running.
    fake.clock.frames(3);
    assert.equal(order.filter((o) => o === 'held').length, held ? 1 : 0, `${what}: held once at most`);
  }
});

test('the relay address: wss anywhere, ws only on this computer in a test run, else the default', () => {
  for (const [given, test, want] of [
    ['wss://relay.example.org/', false, 'wss://relay.example.org'],
    ['ws://127.0.0.1:4100', true, 'ws://127.0.0.1:4100'],
    ['ws://127.0.0.1:4100', false, DEFAULT_RELAY_URL],
    ['ws://relay.example.org', true, DEFAULT_RELAY_URL],
    ['https://relay.example.org', false, DEFAULT_RELAY_URL],
    ['wss://a b', false, DEFAULT_RELAY_URL],
    [undefined, false, DEFAULT_RELAY_URL],
  ]) assert.equal(relayUrlOf(given, test), want, `${given} (test ${test})`);
});

test('the locale: a tag the dates can use, else the system\'s (a session without a language says "C")', () => {
  for (const [given, want] of [
    ['en-GB', 'en-GB'], ['de_DE', 'de-DE'], ['C', undefined], ['', undefined], [undefined, undefined], [7, undefined],
  ]) {
    const { env } = fakeEnv({});
    assert.equal(bootPage({ ...env, locale: given }, {}).locale, want, String(given));
    assert.equal(usableLocale(given), want, String(given));
  }
  // What the reminders card writes with it.
  const { env } = fakeEnv({ start: Date.UTC(2026, 2, 12, 9) });
  const ctx = bootPage({ ...env, locale: 'C' }, {});
  assert.equal(typeof whenText(ctx.clock.now() + 86400000 * 3, ctx.clock.now(), ctx.locale), 'string');
});
