// The page's wiring: what the modules read of the context is what the start sets on it. A call to
// a member nobody sets (`ctx.x?.()`) is skipped in silence, a feature that looks built and never
// happens; so every member some module reads must be on ctx after the real boot and start, in
// "main" and in a person window, and every member some module sets must be there from the start.
// Members of features not built yet are listed once, in PENDING, with the feature that brings
// them; the table shrinks as features land and a row whose member is set now fails.
//
// The pop-out chat page (chat/popchat-page.js) and the pins page (pins.js) keep no ctx: they get
// what they need from their own env, so they are not started here.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { bootPage, showBot } from '../../web/js/start/boot.js';
import { createStage } from '../../web/js/stage/stage.js';
import { startPage } from '../../web/js/start/start.js';
import { fakeEnv } from './support/fakes.mjs';
import { createMiswired } from './fixtures/wiring-unset.js';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));

/** Features not built yet, each with the context members it will set (a feature that lands loses its row). */
const PENDING = {
  'looks': ['botPortrait'],
};

const pendingOf = (table) => new Map(Object.entries(table).flatMap(([feature, names]) => names.map((n) => [n, feature])));

const READ = /\bctx\??\.([A-Za-z_$][\w$]*)/g;
const ASSIGNED = /^\s*(?:=(?!=)|\?\?=|\|\|=|&&=)/;
const COMMENT = /^\s*(?:\/\/|\/\*|\*)/;

/** Every `ctx.NAME` of the files' code lines, as reads and sets by name, each with its "file:line". */
function scanContext(files) {
  const reads = new Map();
  const sets = new Map();
  const note = (map, name, where) => { if (!map.has(name)) map.set(name, []); map.get(name).push(where); };
  for (const file of files) {
    readFileSync(ROOT + file, 'utf8').split('\n').forEach((line, i) => {
      if (COMMENT.test(line)) return;
      for (const m of line.matchAll(READ)) {
        note(ASSIGNED.test(line.slice(m.index + m[0].length)) ? sets : reads, m[1], `${file}:${i + 1}`);
      }
    });
  }
  return { reads, sets };
}

/**
 * The wiring's faults, as sentences: the files' reads of members no window has, their sets of
 * members no window has yet (set later than the start), and the rows of the pending table that
 * are set now or that nothing reads. windows: {label: ctx after the start}.
 */
function wiringFaults(files, windows, pendingTable) {
  const { reads, sets } = scanContext(files);
  const pending = pendingOf(pendingTable);
  const labels = Object.keys(windows);
  const missingIn = (name) => labels.filter((label) => !(name in windows[label]));
  const faults = [];
  for (const [name, where] of reads) {
    const missing = missingIn(name);
    if (pending.has(name) || !missing.length) continue;
    const setter = missing.length === labels.length ? sets.get(name)?.[0] : null;
    const which = setter ? `which only ${setter} sets, after the start` : 'which nothing sets';
    const only = missing.length < labels.length ? ` in ${missing.join(', ')}` : '';
    faults.push(`${where[0]} reads ctx.${name}, ${which}${only}`);
  }
  for (const [name, where] of sets) {
    if (!pending.has(name) && !reads.has(name) && missingIn(name).length === labels.length) {
      faults.push(`${where[0]} sets ctx.${name} only after the start`);
    }
  }
  for (const [name, feature] of pending) {
    if (missingIn(name).length < labels.length) faults.push(`ctx.${name} is set now: take its row (${feature}) out of the pending table`);
    else if (!reads.has(name) && !sets.has(name)) faults.push(`the pending table lists ctx.${name}, which no module reads or sets`);
  }
  return faults;
}

const pageFiles = () => readdirSync(`${ROOT}web/js`, { recursive: true })
  .filter((f) => f.endsWith('.js')).map((f) => `web/js/${f}`).sort();

const renderer = { setSize() {}, render() {}, setPixelRatio() {}, setClearColor() {} };

/** The real boot and start of a bot window on the fakes, with the real bot model. */
function started(label = 'main', initial = {}) {
  const { env, fake } = fakeEnv({ label, initial, width: 1600, height: 900 });
  const ctx = bootPage(env, { createStage: (c) => createStage(c, { makeRenderer: () => renderer }) });
  showBot(ctx);
  fake.clock.frames(1);
  startPage(ctx);
  return { ctx, fake };
}

const settle = async () => { for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r)); };
const bubble = (ctx) => (ctx.bubble.node.classList.contains('hide') ? '' : ctx.bubble.node.firstChild.textContent);

test('every member the modules read is set by the start, in main and in a person window, or pending', () => {
  const windows = {};
  for (const label of ['main', 'p2']) {
    const { ctx, fake } = started(label);
    fake.clock.advance(7000); // the start's timers: the greeting, the reopened chat, the brain choice
    assert.deepEqual(ctx.bootFailures, [], label);
    windows[label] = ctx;
  }
  assert.deepEqual(wiringFaults(pageFiles(), windows, PENDING), []);
});

test('the check names the line of a read nobody sets, of a late set, and the pending rows that are stale', () => {
  const ctx = {};
  createMiswired(ctx);
  const file = 'tests/web/fixtures/wiring-unset.js';
  assert.deepEqual(wiringFaults([file], { main: ctx }, { 'a landed feature': ['onTime'], 'a feature': ['nobodyReads'] }), [
    `${file}:6 reads ctx.neverSet, which nothing sets`,
    `${file}:7 sets ctx.setLate only after the start`,
    'ctx.onTime is set now: take its row (a landed feature) out of the pending table',
    'the pending table lists ctx.nobodyReads, which no module reads or sets',
  ]);
});

test('the ring: "Chat" is the main menu\'s first petal and opens the chat', () => {
  const { ctx } = started();
  ctx.ring.open(800, 700);
  const first = ctx.ring.node.querySelector('.petal');
  assert.equal(first.querySelector('span').textContent, 'Chat');
  first.click();
  assert.equal(ctx.ring.isOpen(), false);
  assert.equal(ctx.chat.isOpen(), true);
});

test('first run: the brain is offered 2.5 s after the click hint ends', async () => {
  const { ctx, fake } = started();
  fake.clock.advance(7000); // the start's own brain choice found the age question open
  await settle();
  const say = ctx.botSay;
  let hintAt = null;
  ctx.botSay = (line, ...rest) => { if (line === 'Try it: give me a click!') hintAt ??= fake.clock.mono(); return say(line, ...rest); };
  ctx.ui.querySelector('.card.age button.yes').click();
  // The hint waits until the bot has fetched its box.
  for (let t = 0; t < 60000 && hintAt === null; t += 500) { fake.clock.advance(500); await settle(); }
  assert.equal(ctx.room.boxReady, true);
  assert.equal(bubble(ctx), 'Try it: give me a click!');
  fake.clock.advance(hintAt + 30000 + 2499 - fake.clock.mono());
  await settle();
  assert.doesNotMatch(bubble(ctx), /cloud brain/);
  fake.clock.advance(1);
  await settle();
  assert.match(bubble(ctx), /^Want me to use my cloud brain\?/);
});

test('the start offers a better brain at 6 s only once the age question was answered yes', async () => {
  for (const [adult, offered] of [['yes', 1], [null, 0]]) {
    const { ctx, fake } = started('main', adult ? { 'quorins.adult': adult } : {});
    const offers = [];
    ctx.offerBrain = (offer) => offers.push(offer.id);
    fake.clock.advance(1500);
    ctx.cards.closeCard(); // an unanswered age card put away: nothing open that would hold the offer
    fake.clock.advance(5000);
    for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
    assert.equal(offers.length, offered, `adult ${adult}`);
  }
});
