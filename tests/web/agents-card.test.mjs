// The AI helpers card and the offers to connect an AI app, on fake `ai_apps` answers and a fake
// clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { cannotJoinNote, createHelpersCard, offerFor } from '../../web/js/agents/helpers-card.js';

const flush = async (n = 10) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };
const DAY = 86400000;

const app = (k, o = {}) => ({ k, name: k.toUpperCase(), join: 'direct', has: true, on: false, run: true, ...o });

test('which app is offered', () => {
  const now = 100 * DAY;
  const cases = [
    [[app('chatgpt', { join: 'none' }), app('codex')], {}, {}, 'codex'],
    [[app('codex', { on: true }), app('cursor', { join: 'paste' })], {}, {}, 'cursor'],
    [[app('codex')], { codex: { name: 'Codex', t: 1 } }, {}, null],
    [[app('codex', { run: false })], {}, {}, null],
    [[app('codex')], {}, { codex: { t: 1, no: 2 } }, null],
    [[app('codex')], {}, { codex: { t: now - 6 * DAY, no: 0 } }, null],
    [[app('codex')], {}, { codex: { t: now - 8 * DAY, no: 1 } }, 'codex'],
  ];
  for (const [apps, aiOn, aiOffer, want] of cases) {
    assert.equal(offerFor(apps, { aiOn, aiOffer, now })?.k ?? null, want, JSON.stringify([apps, aiOffer]));
  }
  assert.equal(cannotJoinNote({ chatgpt: { name: 'ChatGPT' } }), "ChatGPT: I can't join that yet.");
  assert.equal(cannotJoinNote({ chatgpt: { name: 'ChatGPT' }, 'claude-web': { name: 'Claude' }, codex: { name: 'Codex' } }),
    "ChatGPT and Claude: I can't join those yet.");
  assert.equal(cannotJoinNote({ codex: { name: 'Codex' } }), '');
});

function setup({ initial = {}, answers = {}, quiet = true, pick = 'Yes, connect' } = {}) {
  const ctx = makeCtx({ initial: Object.fromEntries(Object.entries(initial).map(([k, v]) => [`quorins.${k}`, v])), answers });
  const said = [];
  const questions = [];
  const queued = [];
  let card = null;
  const o = {
    store: ctx.store,
    invoke: ctx.invoke,
    clock: ctx.clock,
    timers: ctx.timers,
    el: (tag, cls, text) => { const e = ctx.el(tag, cls); if (text !== undefined) e.textContent = String(text); return e; },
    botName: () => '<b>Dez</b>',
    say: (t, s) => said.push([t, s]),
    pet: { queueAll: (l) => queued.push(...l) },
    openCard: (k) => { card = ctx.el('div', `card ${k}`); ctx.ui.append(card); return card; },
    mainBot: () => true,
    quiet: () => quiet,
    mode: () => (ctx.store.get('agents') === 'off' ? 'off' : 'attention'),
    place: (v) => { if (v) ctx.store.set('ontop', v); return ctx.store.get('ontop') === 'behind' ? 'behind' : 'always'; },
    ask: async (args) => { questions.push(args); return pick === null ? { text: 'They closed the question without answering.' } : { text: `They picked: ${pick}` }; },
    addons: { panel: (box, el) => { box.hidden = false; box.append(el('span', 'addon', '<u>x</u>')); } },
  };
  const hc = createHelpersCard(o);
  return { ctx, hc, said, questions, queued, card: () => card };
}

test('the card: names as text, switches store and mark, connect and copy report in the result line', async () => {
  const t = setup({
    initial: { aiOn: JSON.stringify({ x: { name: '<img src=x onerror=alert(1)>', t: 1 } }), aiSeen: JSON.stringify({ chatgpt: { name: 'ChatGPT', t: 1 } }) },
    answers: { connect_agent: () => 'Connected to Gemini CLI!', copy_agent_setup: () => Promise.reject(new Error("Couldn't copy on this computer.")) },
  });
  const card = t.hc.open();
  assert.equal(card.querySelector('h3').textContent, 'AI helpers');
  assert.equal(card.querySelector('img'), null);
  assert.equal(card.querySelector('u'), null);
  assert.match(card.textContent, /Connected: <img src=x onerror=alert\(1\)>/);
  assert.match(card.textContent, /through <b>Dez<\/b>\./);
  assert.match(card.textContent, /ChatGPT: I can't join that yet\./);
  const seg = (key) => [...card.querySelectorAll(`.switch-${key} button`)];
  assert.deepEqual(seg('agents').map((b) => [b.textContent, b.classList.contains('on')]),
    [['Off', false], ['Talk here', false], ['Come find me', true]]);
  seg('agents')[0].click();
  assert.equal(t.ctx.store.get('agents'), 'off');
  assert.deepEqual(seg('agents').map((b) => b.classList.contains('on')), [true, false, false]);
  seg('ontop')[1].click();
  assert.equal(t.ctx.store.get('ontop'), 'behind');
  seg('aiNotice')[1].click();
  assert.equal(t.ctx.store.get('aiNotice'), 'off');
  const [connect, copy] = card.querySelectorAll('.row.wrap button');
  const result = card.querySelector('.result');
  connect.click();
  assert.equal(result.textContent, 'Connecting…');
  await flush();
  assert.equal(result.textContent, 'Connected to Gemini CLI!');
  assert.deepEqual(t.ctx.fake.invoke.named('connect_agent'), [{ kind: 'all' }]);
  assert.deepEqual(t.queued, ['excited']);
  copy.click();
  await flush();
  assert.equal(result.textContent, "Couldn't copy on this computer.");
});

test('offers: first look at 90 s, then every 60 s; 10 minutes apart; paste flow; refusals counted', async () => {
  const apps = [app('chatgpt', { join: 'none', name: 'ChatGPT' }), app('cursor', { join: 'paste', name: 'Cursor' }), app('codex', { name: 'Codex' })];
  const t = setup({ answers: { ai_apps: () => apps, copy_connect_note: null, connect_agent: () => 'Connected! New Codex chats can use your bot.' } });
  t.hc.startNotice();
  t.ctx.fake.clock.advance(89999);
  await flush();
  assert.equal(t.ctx.fake.invoke.named('ai_apps').length, 0);
  t.ctx.fake.clock.advance(1);
  await flush();
  assert.deepEqual(t.questions, [{ question: "I see you're using Cursor. Want me to connect to it, so it can tell you things through me?", choices: ['Yes, connect', 'Not now'], wait_seconds: 60 }]);
  assert.deepEqual(t.said, [["I copied it. Paste it in your chat with Cursor's AI and it sets me up.", 6]]);
  assert.equal(t.ctx.fake.invoke.named('copy_connect_note').length, 1);
  assert.deepEqual(Object.keys(JSON.parse(t.ctx.store.get('aiSeen'))), ['chatgpt', 'cursor', 'codex']);
  // The next looks within 10 minutes make no offer, even for another app.
  t.ctx.fake.clock.advance(9 * 60000);
  await flush();
  assert.equal(t.questions.length, 1);
  t.ctx.fake.clock.advance(60000);
  await flush();
  assert.equal(t.questions.length, 2);
  assert.match(t.questions[1].question, /using Codex/); // Cursor waits 7 days after its offer
  const refusing = setup({ pick: 'Not now', answers: { ai_apps: () => [app('codex', { name: 'Codex' })] } });
  await refusing.hc.look();
  assert.deepEqual(refusing.said, [["Okay! I'll ask another time.", 3]]);
  assert.equal(JSON.parse(refusing.ctx.store.get('aiOffer')).codex.no, 1);
  const closed = setup({ pick: null, answers: { ai_apps: () => [app('codex', { name: 'Codex' })] } });
  await closed.hc.look();
  assert.deepEqual(closed.said, []);
  assert.equal(JSON.parse(closed.ctx.store.get('aiOffer')).codex.no, 1);
  // Off or busy: no offer; off also leaves aiSeen alone.
  const off = setup({ initial: { agents: 'off' }, answers: { ai_apps: () => apps } });
  await off.hc.look();
  assert.equal(off.ctx.fake.invoke.named('ai_apps').length, 0);
  assert.equal(off.ctx.store.get('aiSeen'), null);
  const busy = setup({ quiet: false, answers: { ai_apps: () => apps } });
  await busy.hc.look();
  assert.equal(busy.questions.length, 0);
  assert.ok(busy.ctx.store.get('aiSeen'));
});
