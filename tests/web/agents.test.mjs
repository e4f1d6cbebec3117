// The agent module's requests, questions and cards on fakes: what each request answers, what the
// cards show (as text), the queue of waiting cards, hearing, voice clips and pictures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx, memoryStorage } from './support/fakes.mjs';
import { AI_ON_MAX, agentActs, appOf, base64, conditionLine, createAgents, placementOf } from '../../web/js/agents/agents.js';
import { readChoices, readProgress, readWait } from '../../web/js/agents/questions.js';

const flush = async (n = 20) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };

function fakePet(knows = (a) => a !== 'cartwheel') {
  return {
    queued: [], pokes: 0, thinking: false, cursor: { x: 640 }, x: 300, speed: 90, roam: false, onArrive: null,
    queue: [], act: null, mode: 'idle',
    has: knows,
    poke() { this.pokes += 1; },
    queueAll(list) { this.queued.push(...list); },
    walkTo(x) { this.target = x; },
  };
}

/** The agent module on fakes. `opts` overrides options; `storage` replaces the fake local storage. */
function setup({ initial = {}, answers = {}, opts = {}, storage } = {}) {
  const ctx = makeCtx({ initial: Object.fromEntries(Object.entries(initial).map(([k, v]) => [`quorins.${k}`, v])), answers, storage });
  const pet = fakePet();
  const said = [];
  const spoken = [];
  const heardBack = [];
  let card = null;
  let kind = null;
  const o = {
    invoke: ctx.invoke,
    listen: ctx.listen,
    store: ctx.store,
    pet,
    clock: ctx.clock,
    timers: ctx.timers,
    doc: ctx.doc,
    el: (tag, cls, text) => { const e = ctx.el(tag, cls); if (text !== undefined) e.textContent = String(text); return e; },
    say: (t, s) => said.push([t, s]),
    speak: (t) => spoken.push(t),
    ask: async () => null,
    botName: () => 'Dez',
    width: () => 1200,
    away: () => false,
    openCard(k) {
      card?.remove();
      card = ctx.el('div', 'card');
      card.classList.add(k);
      kind = k;
      ctx.ui.append(card);
      return card;
    },
    closeCard() { card?.remove(); card = null; kind = null; },
    cardKind: () => (card?.isConnected ? kind : null),
    condition: () => 'Dez is cheerful, and Dez and the person are pals. Only the person changes this, by playing.',
    brainInfo: () => 'Brain: the cloud',
    friendsOnline: () => 0,
    ownBrain: (line) => heardBack.push(line),
    answered: () => {},
    mainBot: () => true,
    quiet: () => true,
    randomBytes: (n) => new Uint8Array(n).map((_, i) => (i * 37 + 11) & 255),
    ...opts,
  };
  const agents = createAgents(o);
  const serve = (cmd, args, id = 1) => agents.serve({ id, cmd, args });
  return {
    ctx, pet, said, spoken, heardBack, agents, serve, o,
    card: () => card,
    advance: async (ms) => { ctx.fake.clock.advance(ms); await flush(); },
    replies: () => ctx.fake.invoke.named('agent_reply'),
  };
}

test('start: placement applied, cursor and agent heard, channel opened; a fired event is answered once', async () => {
  const t = setup({ initial: { ontop: 'needed' } });
  assert.deepEqual(t.ctx.fake.invoke.named('set_on_top'), [{ on: false }]);
  assert.equal(t.ctx.fake.invoke.named('agent_ready').length, 1);
  t.ctx.fake.fire('agent', { id: 7, cmd: 'hello', args: { _client: 'E2E Agent' } });
  await flush();
  assert.deepEqual(t.replies(), [{ id: 7, result: { text: 'Hi.' } }]);
  assert.equal(placementOf(t.ctx.store), 'behind');
  assert.equal(t.agents.place('always'), 'always');
  assert.deepEqual(t.ctx.fake.invoke.named('set_on_top').at(-1), { on: true });
});

test('requests answer as written, with bad input read the documented way', async () => {
  const acts = agentActs.join(', ');
  const cases = [
    ['say', { text: '  Hello there  ' }, { text: 'Dez said it.' }],
    ['say', { text: '' }, { error: 'Nothing to say: text was empty.' }],
    ['say', {}, { error: 'Nothing to say: text was empty.' }],
    ['say', { text: 42 }, { text: 'Dez said it.' }],
    ['act', { actions: ['dance', 'wave', 'fly'] }, { text: 'Done.' }],
    ['act', { actions: ['fly'] }, { error: `Unknown actions. Use some of: ${acts}.` }],
    ['act', { actions: 'dance' }, { error: `Unknown actions. Use some of: ${acts}.` }],
    ['act', { actions: ['cartwheel'] }, { text: "Dez hasn't learned cartwheel yet." }],
    ['act', { actions: ['wave', 'cartwheel'] }, { text: "Done, apart from cartwheel: Dez hasn't learned that yet." }],
    ['fly_away', {}, { error: 'Unknown tool: fly_away' }],
    ['f'.repeat(100000), {}, { error: `Unknown tool: ${'f'.repeat(60)}` }],
    ['addon.nope', {}, { error: 'Unknown add-on call: addon.nope' }],
    ['list_devices', {}, { error: 'Files only go from the computer.' }],
    ['send_file', { path: '/tmp/a.txt' }, { error: 'Files only go from the computer.' }],
    ['send_picture', { path: '/tmp/a.png' }, { error: 'Pictures only go to the bot on the computer.' }],
    ['toy', { kind: 'kite' }, { error: 'Unknown toy. Use ball, gift, balloon or note.' }],
    ['ask', { question: '   ' }, { error: 'No question: question was empty.' }],
    ['show', { title: ' ', text: '' }, { error: 'Nothing to show: give a title or text.' }],
  ];
  for (const [cmd, args, want] of cases) {
    const t = setup();
    assert.deepEqual(await t.serve(cmd, args), want, `${cmd} ${JSON.stringify(args)}`);
  }
  // The say line is trimmed and cut to 200; the queued acts are the learned ones among the first four.
  const t = setup();
  await t.serve('say', { text: `  ${'x'.repeat(250)} ` });
  assert.deepEqual(t.said.at(-1), ['x'.repeat(200), 5]);
  await t.serve('act', { actions: ['dance', 'wave', 'fly'] });
  assert.deepEqual(t.pet.queued, ['dance', 'wave']);
  t.pet.queued.length = 0;
  await t.serve('act', { actions: ['wave', 'wink', 'jump', 'flip', 'spin', 'dance', 'love'] });
  assert.deepEqual(t.pet.queued, ['wave', 'wink', 'jump', 'flip']);
  // A missing subsystem says what went wrong, never a made-up success.
  const m = await t.serve('make_object', { recipe: {} });
  assert.match(m.error, /^Something went wrong: /);
  const toy = await t.serve('toy', { kind: 'gift', text: 'hi' });
  assert.match(toy.error, /^Something went wrong: /);
});

test('the client is noted once, greets once as text, never reaches a command; off mode keeps hello and add-ons', async () => {
  const t = setup();
  const seen = [];
  t.o.invoke = t.ctx.invoke;
  await t.serve('hello', { _client: '<img src=x onerror=alert(1)>' });
  await t.serve('say', { text: 'again', _client: '<img src=x onerror=alert(1)>' });
  assert.deepEqual(t.said[0], ["We're connected! <img src=x onerror=alert(1)> can talk to you through me now.", 4]);
  assert.equal(t.said.filter(([s]) => s.startsWith("We're connected")).length, 1);
  const on = JSON.parse(t.ctx.store.get('aiOn'));
  assert.deepEqual(Object.keys(on), ['-img-src-x-onerror-alert-1-']);
  assert.deepEqual(t.pet.queued.slice(0, 1), ['excited']);
  // _client goes before the command sees the arguments: "ask" would show it otherwise.
  const a = t.agents.serve({ id: 2, cmd: 'ask', args: { question: 'Q?', _client: 'Claude Code' } });
  await flush();
  assert.equal(t.card().textContent.includes('Claude Code'), false);
  t.card().querySelector('button').click();
  await t.advance(600);
  seen.push(await a);
  assert.deepEqual(seen, [{ text: 'They picked: Yes' }]);
  assert.equal(JSON.parse(t.ctx.store.get('aiOn'))['claude-code'].name, 'Claude Code');

  const off = setup({ initial: { agents: 'off' } });
  assert.deepEqual(await off.serve('hello', { _client: 'codex-cli' }), { text: 'Hi.' });
  assert.deepEqual(await off.serve('say', { text: 'hi' }), { error: 'Agents are turned off in Quorins. Carry on in the chat instead.' });
  assert.deepEqual(await off.serve('addon.hello', { name: 'A' }), { error: 'name: 2 to 40 letters, numbers or dashes, lowercase.' });
  assert.ok(JSON.parse(off.ctx.store.get('aiOn')).codex);
});

// 210 agents with names of 60,000 characters once filled the local storage, and every later write
// of the page (settings, the line log) failed without a word.
test('client names are kept to 60 characters and aiOn to the latest apps, so later settings still fit', async () => {
  const storage = memoryStorage({
    'quorins.aiOn': JSON.stringify({ old: { name: 'o'.repeat(100000), t: 1 }, odd: 'not an entry' }),
  }, { quota: 5000000 });
  const t = setup({ storage });
  const names = Array.from({ length: 210 }, (_, i) => `agent ${String(i).padStart(3, '0')} ${'\u{1F600}'.repeat(30000)}`);
  for (const [i, name] of names.entries()) {
    assert.deepEqual(await t.serve('hello', { _client: name }, i + 1), { text: 'Hi.' });
    await t.advance(1000);
  }
  const clipped = (name) => [...name].slice(0, 60).join('');
  assert.deepEqual(t.said[0], [`We're connected! ${clipped(names[0])} can talk to you through me now.`, 4]);
  assert.equal(t.said.length, 210);
  const on = JSON.parse(t.ctx.store.get('aiOn'));
  const latest = names.slice(-AI_ON_MAX);
  assert.deepEqual(Object.values(on).map((v) => v.name).sort(), latest.map(clipped).sort());
  assert.deepEqual(Object.keys(on).sort(), latest.map((n) => appOf(n).key).sort());
  // Two heard in the same millisecond are both newer than the rest; the order is the order heard.
  await t.serve('hello', { _client: 'Same ms A' }, 300);
  await t.serve('hello', { _client: 'Same ms B' }, 301);
  const now = Object.values(JSON.parse(t.ctx.store.get('aiOn'))).map((v) => v.name);
  assert.deepEqual(now, [...latest.slice(2).map(clipped), 'Same ms A', 'Same ms B']);
  // The page's later writes still land.
  t.ctx.store.set('ontop', 'behind');
  assert.equal(t.ctx.store.get('ontop'), 'behind');
  assert.equal(t.agents.place(), 'behind');
});

test('app keys and names from client names', () => {
  const cases = [
    ['claude-code', 'claude-code', 'Claude Code'], ['Claude Code', 'claude-code', 'Claude Code'],
    ['claude-ai', 'claude-desktop', 'Claude'], ['codex-mcp-client', 'codex', 'Codex'], ['gemini-cli-mcp', 'gemini', 'Gemini CLI'],
    ['Cursor', 'cursor', 'Cursor'], ['Codeium', 'windsurf', 'Windsurf'], ['Visual Studio Code', 'vscode', 'VS Code'],
    ['vscode', 'vscode', 'VS Code'], ['My Tool!! 2', 'my-tool-2', 'My Tool!! 2'],
    ['x'.repeat(40), 'x'.repeat(30), 'x'.repeat(40)],
  ];
  for (const [client, key, name] of cases) assert.deepEqual(appOf(client), { key, name }, client);
});

test('readers of waits, choices and progress', () => {
  for (const [v, w] of [[0, 120], ['abc', 120], [undefined, 120], [-5, 10], [3, 10], [5000, 600], ['300', 300], [45, 45], [' 30 ', 30], [true, 10], [[5], 120], [null, 120], ['Infinity', 600]]) {
    assert.equal(readWait(v), w, String(v));
  }
  assert.deepEqual(readChoices(['a', ' ', 'b', 'c', 'd', 'e', 'f']), ['a', 'b', 'c', 'd']);
  assert.deepEqual(readChoices(['', '  ']), []);
  assert.deepEqual(readChoices(['y'.repeat(40)]), ['y'.repeat(30)]);
  assert.deepEqual(readChoices('Yes'), []);
  for (const [v, p] of [[99.6, 100], [-3, 0], ['50', 50], ['abc', null], [null, null], [150, 100], [true, null]]) {
    assert.equal(readProgress(v), p, String(v));
  }
  assert.equal(base64(new Uint8Array([0xff, 0x00, 0x41, 0x42])), Buffer.from([0xff, 0x00, 0x41, 0x42]).toString('base64'));
});

test('ask: four buttons of six, picks, typed answers, closed cards, time-outs, one card at a time', async () => {
  const t = setup();
  const first = t.serve('ask', { question: '<b>Ship it?</b>', choices: ['Now', 'Later', 'Never', 'Maybe', 'Five', 'Six'], allow_text: true });
  const second = t.serve('ask', { question: 'Second?', wait_seconds: 10 }, 2);
  await flush();
  const card = t.card();
  assert.equal(card.querySelector('p.q').textContent, '<b>Ship it?</b>');
  assert.equal(card.querySelector('b'), null);
  assert.deepEqual([...card.querySelectorAll('.row button')].map((b) => [b.textContent, b.className]),
    [['Now', ''], ['Later', 'ghost'], ['Never', 'ghost'], ['Maybe', 'ghost']]);
  assert.equal(card.querySelector('input').placeholder, 'Or type an answer');
  assert.deepEqual(t.spoken, ['<b>Ship it?</b>']);
  card.querySelector('input').value = '  tomorrow  ';
  card.querySelector('form').dispatchEvent(new t.ctx.win.Event('submit'));
  await t.advance(0);
  assert.deepEqual(await first, { text: 'They typed: tomorrow' });
  // The second question opened only after the first ended; with "Yes"/"No" by default.
  await flush();
  assert.deepEqual([...t.card().querySelectorAll('button')].map((b) => b.textContent), ['Yes', 'No']);
  await t.advance(10000);
  assert.deepEqual(await second, { text: 'No answer after 10 seconds. They may be away.' });
  assert.equal(t.card(), null);

  const third = t.serve('ask', { question: 'Third?' }, 3);
  await flush();
  t.o.closeCard();
  await t.advance(600);
  assert.deepEqual(await third, { text: 'They closed the question without answering.' });

  const fourth = t.serve('ask', { question: 'Fourth?', choices: ['A', 'Later'] }, 4);
  await flush();
  [...t.card().querySelectorAll('button')].find((b) => b.textContent === 'Later').click();
  assert.deepEqual(await fourth, { text: 'They picked: Later' });
  assert.equal(t.pet.queued.at(-1), 'happy');
  // Every request was answered once, in the order they ended.
  assert.deepEqual(t.replies().map((r) => r.id), [1, 2, 3, 4]);
});

test('urgent ask with the bot behind: in front for the question, behind after; the bot comes to the cursor', async () => {
  const t = setup({ initial: { ontop: 'behind' }, answers: { cursor_screen: { here: true, dir: 1, x: 900, screens: 1 } } });
  const a = t.serve('ask', { question: 'Now?', urgent: true });
  await flush();
  assert.equal(t.pet.target, 640);
  t.pet.onArrive?.();
  await flush();
  assert.deepEqual(t.ctx.fake.invoke.named('set_on_top').slice(1), [{ on: true }]);
  t.card().querySelector('button').click();
  await a;
  await flush();
  assert.deepEqual(t.ctx.fake.invoke.named('set_on_top').slice(1), [{ on: true }, { on: false }]);
  // Not urgent in the quiet mode.
  const q = setup({ initial: { agents: 'quiet', ontop: 'behind' } });
  const b = q.serve('ask', { question: 'Now?', urgent: true });
  await flush();
  q.card().querySelector('button').click();
  await b;
  assert.deepEqual(q.ctx.fake.invoke.named('set_on_top'), [{ on: false }]);
});

test('show: same id updates the same card; 99.6 is Done with a full bar; during an ask the title goes to the bubble', async () => {
  const t = setup();
  const r1 = await t.serve('show', { id: 'build', title: 'Build <i>1</i>', text: 'Compiling', items: Array.from({ length: 10 }, (_, i) => `item ${i}`), progress: 40 });
  assert.deepEqual(r1, { text: 'Showing the card next to Dez. Call show again with the same id to update it.' });
  const card = t.card();
  assert.equal(card.querySelector('h3').textContent, 'Build <i>1</i>');
  assert.equal(card.querySelector('i:not(.bar i)') ?? null, null);
  assert.equal(card.querySelectorAll('ul.items li').length, 8);
  assert.equal(card.querySelector('.pct').textContent, '40%');
  assert.deepEqual(t.spoken, ['Build <i>1</i>']);
  const r2 = await t.serve('show', { id: 'build', title: 'Build', progress: 99.6, tone: 'done' });
  assert.deepEqual(r2, { text: 'Updated the card.' });
  assert.equal(t.card(), card);
  assert.ok(card.classList.contains('done') && !card.classList.contains('info'));
  assert.equal(card.querySelector('.pct').textContent, 'Done');
  await t.advance(50);
  assert.equal(card.querySelector('.bar i').style.width, '100%');
  assert.deepEqual(t.spoken, ['Build <i>1</i>']);
  assert.equal(t.pet.queued.at(-1), 'proud');
  assert.equal((await t.serve('show', { title: 'No bar', progress: 'abc' })).text.startsWith('Showing'), true);
  assert.equal(t.card().querySelector('.bar'), null);

  const q = t.serve('ask', { question: 'Busy?' });
  await flush();
  assert.deepEqual(await t.serve('show', { title: 'Heads up' }), { text: 'A question is open, so Dez said the title in its speech bubble instead.' });
  assert.deepEqual(t.said.at(-1), ['Heads up', 5]);
  t.card().querySelector('button').click();
  await q;
  // With choices it waits for a pick.
  const c = t.serve('show', { title: 'Pick', choices: ['One', 'Two'] });
  await flush();
  t.card().querySelectorAll('.row button')[1].click();
  assert.deepEqual(await c, { text: 'They picked: Two' });
});

// A client that hangs up while its question waits: the channel sends "agent-gone" {id}.
test('a hung-up question is withdrawn: queued ones never open, an open card closes, a live ask gets its turn', async () => {
  const reads = [];
  const picture = { read: async (p) => { reads.push(p); return { p }; }, preview: (d) => `blob:${d.p}`, keep: async () => true };
  const t = setup({ opts: { picture } });
  const dead = Array.from({ length: 10 }, (_, i) => t.serve('ask', { question: `Dead ${i}?` }, i + 1));
  const deadPicture = t.serve('send_picture', { path: 'p.png' }, 11);
  const deadShow = t.serve('show', { title: 'Pick one', choices: ['A', 'B'] }, 12);
  await flush();
  assert.equal(t.card().querySelector('p.q').textContent, 'Dead 0?');
  const live = t.serve('ask', { question: 'Live?' }, 13);
  for (const id of [5, 1, 12, 11, 2, 3, 4, 6, 7, 8, 9, 10]) t.ctx.fake.fire('agent-gone', { id });
  t.ctx.fake.fire('agent-gone', { id: 999 });
  await flush();
  // Only the live question opened after the first, at once; nothing else was read or shown.
  assert.equal(t.card().querySelector('p.q').textContent, 'Live?');
  assert.deepEqual(t.spoken, ['Dead 0?', 'Live?']);
  assert.deepEqual(reads, []);
  t.card().querySelector('button').click();
  assert.deepEqual(await live, { text: 'They picked: Yes' });
  assert.equal(t.card(), null);
  const withdrawn = { error: 'The agent hung up, so its question was withdrawn.' };
  for (const r of [...dead, deadPicture, deadShow]) assert.deepEqual(await r, withdrawn);
  assert.deepEqual(t.replies().map((r) => r.id).sort((a, b) => a - b), Array.from({ length: 13 }, (_, i) => i + 1));

  // An open card of "show" with choices, and a picture card, close when their agent goes.
  const show = t.serve('show', { title: 'Pick', choices: ['One', 'Two'] }, 14);
  await flush();
  assert.equal(t.card().querySelector('h3').textContent, 'Pick');
  t.ctx.fake.fire('agent-gone', { id: 14 });
  assert.deepEqual(await show, withdrawn);
  assert.equal(t.card(), null);
  const pic = t.serve('send_picture', { path: 'q.png' }, 15);
  await flush();
  assert.ok(t.card().classList.contains('sent-picture'));
  t.ctx.fake.fire('agent-gone', { id: 15 });
  assert.deepEqual(await pic, withdrawn);
  assert.equal(t.card(), null);
  // A hang-up after the answer changes nothing.
  const done = t.serve('ask', { question: 'Done?' }, 16);
  await flush();
  t.card().querySelector('button').click();
  await done;
  t.ctx.fake.fire('agent-gone', { id: 16 });
  assert.deepEqual(await done, { text: 'They picked: Yes' });

  // A listener whose agent hung up takes no line: the next listen gets it.
  const gone = t.serve('listen', { wait_seconds: 60 }, 17);
  await flush();
  t.ctx.fake.fire('agent-gone', { id: 17 });
  assert.deepEqual(await gone, { text: 'The agent hung up, so it stopped listening.' });
  assert.equal(t.agents.hear('still there?'), true);
  assert.deepEqual(await t.serve('listen', {}, 18), { text: 'They said to Dez: "still there?". Answer with say, and act if it fits.' });
});

test('listen: typed lines in order; a line unanswered for 30 s goes to the own brain; time-out text', async () => {
  const t = setup();
  assert.equal(t.agents.hear('before'), false);
  const l = t.serve('listen', { wait_seconds: 20 });
  await flush();
  assert.equal(t.agents.driving(), true);
  assert.equal(t.agents.hear('first "line"'), true);
  assert.deepEqual(await l, { text: 'They said to Dez: "first \\"line\\"". Answer with say, and act if it fits.' });
  assert.equal(t.pet.thinking, true);
  await t.serve('say', { text: 'got it' });
  assert.equal(t.pet.thinking, false);
  t.agents.hear('one');
  t.agents.hear('two');
  assert.deepEqual(await t.serve('listen', {}), { text: 'They said to Dez: "one", then "two". Answer with say, and act if it fits.' });
  await t.advance(30000);
  assert.deepEqual(t.heardBack, ['two']);
  const late = t.serve('listen', { wait_seconds: 10 });
  await t.advance(10000);
  assert.deepEqual(await late, { text: 'Nothing said to Dez in 10 seconds. Call listen again to keep listening.' });
  await t.advance(90000);
  assert.equal(t.agents.driving(), false);
  // Agents off: nobody drives.
  const off = setup({ initial: { agents: 'off' } });
  assert.deepEqual(await off.serve('listen', { wait_seconds: 10 }), { error: 'Agents are turned off in Quorins. Carry on in the chat instead.' });
  assert.equal(off.agents.driving(), false);
  assert.deepEqual(await off.agents.call('say', { text: 'hi' }, 'off'), { error: 'Agents are turned off in Quorins. Carry on in the chat instead.' });
});

test('status: screens, mouse, brain, friends and the mode', async () => {
  const t = setup({ answers: { cursor_screen: { here: true, dir: 1, screens: 2 } } });
  t.ctx.fake.fire('cursor', [10, 20]);
  const r = await t.serve('status', {});
  assert.equal(r.text, 'The bot is Dez. Dez is cheerful, and Dez and the person are pals. Only the person changes this, by playing. '
    + 'The person last moved the mouse just now. 2 screens. Brain: the cloud. No friends online. '
    + 'Agents may talk, ask, and come find the person when it matters.');
  await t.advance(5000);
  assert.match((await t.serve('status', {})).text, /moved the mouse 5 seconds ago\./);
});

test('voice clips: limits, voices, sign-in, the request sent and the bytes returned', async () => {
  const sent = [];
  const bytes = new Uint8Array([73, 68, 51, 4, 0, 255, 128]);
  const fetch = async (url, init) => {
    sent.push({ url, init });
    const body = JSON.parse(init.body);
    if (body.text === 'fail') return new Response(JSON.stringify({ error: 'Out of voice minutes.' }), { status: 402 });
    if (body.text === 'plain') return new Response('nope', { status: 503 });
    return new Response(bytes, { status: 200 });
  };
  const cloud = () => ({ apiBase: 'http://site/api', header: '0.9.26 linux' });
  const files = { devices: async () => [], sendPath: async () => '', readPicture: async () => null };
  const t = setup({ initial: { cloudToken: 'tok-1' }, opts: { fetch, cloud, files } });
  const ok = await t.serve('voice_clip', { text: `  ${'a '.repeat(249)}a  `, bot: 'PIP' });
  assert.deepEqual(ok, { text: "499 characters in pip's voice.", audio: Buffer.from(bytes).toString('base64') });
  assert.equal(sent[0].url, 'http://site/api/voice/speak');
  assert.deepEqual(sent[0].init.headers, { 'Content-Type': 'application/json', Authorization: 'Bearer tok-1', 'X-Quorins': '0.9.26 linux' });
  assert.deepEqual(JSON.parse(sent[0].init.body), { text: `${'a '.repeat(249)}a`, bot: 'pip', voice: 'dg:aura-2-minerva-en' });
  const cases = [
    [{ text: 'x'.repeat(500), bot: 'zap', voice: ' Luna ' }, { text: "500 characters in zap's voice." }],
    [{ text: 'x'.repeat(501), bot: 'zap' }, { error: 'Too long: one clip is at most 500 characters.' }],
    [{ text: '  ', bot: 'zap' }, { error: 'Nothing to say: text was empty.' }],
    [{ text: 'hi', bot: 'bob' }, { error: 'Unknown bot. Use one of: pip, zap, juno, sprocket, ziggy, nori.' }],
    [{ text: 'hi', bot: 'nori', voice: 'bob' }, { error: /^Unknown voice\. Use one of: thalia, andromeda, .*, theia\.$/ }],
    [{ text: 'fail', bot: 'nori' }, { error: 'Out of voice minutes.' }],
    [{ text: 'plain', bot: 'nori' }, { error: 'Quorins Voice said no (503).' }],
  ];
  for (const [args, want] of cases) {
    const r = await t.serve('voice_clip', args);
    for (const [k, v] of Object.entries(want)) {
      if (v instanceof RegExp) assert.match(r[k], v); else assert.equal(r[k], v, JSON.stringify(args));
    }
  }
  assert.equal(JSON.parse(sent.at(-1).init.body).voice, 'dg:aura-2-theia-en');
  assert.equal(JSON.parse(sent[1].init.body).voice, 'dg:aura-2-luna-en');
  const signedOut = setup({ opts: { fetch, cloud, files } });
  assert.deepEqual(await signedOut.serve('voice_clip', { text: 'hi', bot: 'pip' }),
    { error: 'Quorins is not signed in on this computer, so it cannot use Quorins Voice.' });
  const offline = setup({ initial: { cloudToken: 't' }, opts: { cloud, files, fetch: async () => { throw new TypeError('Load failed'); } } });
  assert.deepEqual(await offline.serve('voice_clip', { text: 'hi', bot: 'pip' }), { error: "Couldn't reach Quorins Voice. Is the computer online?" });
  const phone = setup({ opts: { files: null } });
  assert.deepEqual(await phone.serve('voice_clip', { text: 'hi', bot: 'pip' }), { error: 'Voice clips are only made on the computer.' });
});

test('pictures: caption as text, three may wait, a fourth is refused at once; keeping and refusing', async () => {
  const kept = [];
  const picture = {
    read: async (p) => (p === 'bad' ? Promise.reject(new Error('No such file.')) : { p }),
    preview: (d) => (d.p === 'blank' ? null : `blob:${d.p}`),
    keep: async (d, w) => { kept.push(w); return w.where === 'room'; },
  };
  const t = setup({ opts: { picture } });
  const runs = [1, 2, 3].map((i) => t.agents.serve({ id: i, cmd: 'send_picture', args: { path: `p${i}`, caption: '<b>cat</b>', where: i === 2 ? 'album' : 'x', _client: 'E2E Agent' } }));
  assert.deepEqual(await t.serve('send_picture', { path: 'p4' }, 4), { error: 'The person has pictures waiting already. Try again once they have answered.' });
  await flush();
  const card = t.card();
  assert.ok(card.classList.contains('ask') && card.classList.contains('sent-picture'));
  assert.equal(card.querySelector('p').textContent, 'E2E Agent sent you a picture: <b>cat</b>');
  assert.deepEqual([...card.querySelectorAll('button')].map((b) => b.textContent), ['Put it in the room', 'Put it in an album', 'No thanks']);
  card.querySelector('button').click();
  assert.deepEqual(await runs[0], { text: 'They put it in the room. Dez is hanging it up.' });
  await flush();
  t.card().querySelector('button').click();
  assert.deepEqual(await runs[1], { text: 'Their album is full, so the picture was not kept.' });
  assert.deepEqual(t.said.at(-1), ['The album is full, so I had to leave that one.', 4]);
  await flush();
  t.card().querySelectorAll('button')[2].click();
  assert.deepEqual(await runs[2], { text: 'They said no thanks, so the picture was not kept.' });
  assert.deepEqual(kept.map((k) => [k.from, k.cap, k.where]), [['E2E Agent', '<b>cat</b>', 'room'], ['E2E Agent', '<b>cat</b>', 'album']]);
  assert.deepEqual(await t.serve('send_picture', { path: 'bad' }), { error: 'No such file.' });
  assert.deepEqual(await t.serve('send_picture', { path: 'blank' }), { error: "That file doesn't open as a picture." });
});

test('a reply the channel no longer takes is dropped and the page goes on', async () => {
  const t = setup({ answers: { agent_reply: () => Promise.reject(new Error('gone')) } });
  assert.deepEqual(await t.serve('say', { text: 'late' }), { text: 'Dez said it.' });
  assert.deepEqual(await t.serve('say', { text: 'next' }, 2), { text: 'Dez said it.' });
  // A payload of the wrong shape still gets one answer.
  await t.agents.serve({ id: 3, cmd: 'say', args: ['x'] });
  assert.deepEqual(t.replies().at(-1), { id: 3, result: { error: 'Nothing to say: text was empty.' } });
});

test('the condition sentence for status', () => {
  const line = (days) => conditionLine({ bot: { name: 'Dez' }, cond: { words: 'lively, cheerful', level: 'Good Friends', days } });
  assert.equal(line(0), 'Dez is lively, cheerful, and Dez and the person are good friends. Only the person changes this, by playing.');
  assert.equal(line(1), 'Dez is lively, cheerful, and Dez and the person are good friends (1 day together). Only the person changes this, by playing.');
  assert.match(line(12), /\(12 days together\)\./);
  assert.equal(conditionLine({}), '');
});
