// Brains: finding local model servers through a recording `local_ai`, the local brain's requests
// and the caps on what it says, the cloud brain against the fake site, the choice of brain and
// the model worker client.
import { test, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { createCloud } from '../../web/js/account/cloud.js';
import {
  createBrains, createModelWorker, localServers, tierOf, pickModel, chatPrefs, embedPrefs, isChatName, isEmbedName,
  parseAnswerText, cleanLocalAnswer, cleanVectors, cleanMemory, LocalBrain, CloudBrain, PROBE_MS, CLOUD_REST_MS,
  WORKER_IDLE_MS, ON_DEVICE_MODEL, CLOUD_REPLY_MAX,
} from '../../web/js/chat/brains.js';
import { createJobRunner } from '../../web/js/workers/jobs.js';
import { createMemory } from '../../web/js/memory/client.js';
import { CONDENSE_MS } from '../../web/js/memory/notes.js';
import { nativeFake } from './support/memory-fakes.mjs';

const site = await startCloud();
after(() => site.close());
beforeEach(() => site.reset());

/** A `local_ai` answer function over servers by port: {port: (path, body) => value | text}. */
function localAi(servers, log = []) {
  return ({ port, path, body }) => {
    log.push({ port, path, body: body === null ? null : JSON.parse(body) });
    const s = servers[port];
    if (!s) throw 'error sending request for url (http://127.0.0.1:' + port + path + ')';
    const out = s(path, body === null ? null : JSON.parse(body));
    return typeof out === 'string' ? out : JSON.stringify(out);
  };
}

const ollamaTags = (models) => (path) => {
  if (path !== '/api/tags') throw 'HTTP status client error (404 Not Found)';
  return { models };
};
const QWEN = { name: 'qwen3:4b', details: { parameter_size: '4.0B' }, capabilities: ['completion'] };
const NOMIC = { name: 'nomic-embed-text:latest', details: { parameter_size: '137M' }, capabilities: ['embedding'] };

/** Runs the fake clock while a real promise (network, microtasks) settles; fails after `most` ms of it. */
async function drive(ctx, promise, step = 20, most = Infinity) {
  let done = false;
  const p = promise.finally(() => { done = true; });
  p.catch(() => {});
  for (let ran = 0; !done; ran += step) {
    if (ran > most) throw new Error(`still not settled after ${most} ms`);
    await new Promise((r) => setTimeout(r, 2));
    if (!done) ctx.fake.clock.advance(step);
  }
  return p;
}

const OFFER_OLLAMA = { ...localServers[0], model: 'qwen3:4b', embed: 'nomic-embed-text:latest', params: '4.0B', context: null };
const OFFER_LMS = { ...localServers[1], model: 'qwen3-8b', embed: null, params: null, context: null };

test('model choice and tiers', () => {
  const chat = (names) => pickModel(names, chatPrefs, isChatName);
  const embed = (names) => pickModel(names, embedPrefs, isEmbedName);
  assert.equal(chat(['llama3.2:3b', 'qwen3:4b', 'nomic-embed-text']), 'qwen3:4b');
  assert.equal(chat(['hf.co/org/Qwen3-8B-GGUF', 'mistral:7b']), 'hf.co/org/Qwen3-8B-GGUF');
  assert.equal(chat(['whisper-large', 'some-tts', 'bge-reranker', 'oddmodel']), 'oddmodel');
  assert.equal(chat(['nomic-embed-text', 'llava-vision', 5, null]), null);
  assert.equal(embed(['qwen3:4b', 'mxbai-embed-large', 'nomic-embed-text']), 'nomic-embed-text');
  assert.equal(embed(['qwen3:4b', 'multilingual-e5-large']), 'multilingual-e5-large');
  assert.equal(embed(['gte-small']), 'gte-small');
  assert.equal(embed(['qwen3:4b']), null);
  for (const [offer, tier] of [
    [{ model: 'qwen3:4b', params: '4.0B' }, 'medium'],
    [{ model: 'llama3.2', params: '3.2B' }, 'small'],
    [{ model: 'qwen3:4b', params: '4.0B', context: 4096 }, 'small'],
    [{ model: 'qwen3:4b', params: '4.0B', context: 32768 }, 'medium'],
    [{ model: 'tiny', params: '500M' }, 'small'],
    [{ model: 'qwen3-4b' }, 'medium'],
    [{ model: 'org/qwen2.5-1.5b-instruct' }, 'small'],
    [{ model: 'gemma3-27b' }, 'large'],
    [{ model: 'gemma3:4bit' }, 'medium'], // "4bit" is no size: taken as 7
    [{ model: 'mystery' }, 'medium'],
  ]) assert.equal(tierOf(offer).name, tier, JSON.stringify(offer));
});

test('Ollama with qwen3:4b (4.0B) and nomic-embed-text is found on the medium tier', async () => {
  const ctx = makeCtx({ answers: { local_ai: localAi({ 11434: ollamaTags([NOMIC, QWEN]) }) } });
  const brains = createBrains(ctx);
  const offer = await brains.probeServer(localServers[0]);
  assert.equal(offer.model, 'qwen3:4b');
  assert.equal(offer.embed, 'nomic-embed-text:latest');
  assert.equal(offer.params, '4.0B');
  assert.equal(tierOf(offer).name, 'medium');
  assert.deepEqual(ctx.fake.invoke.named('local_ai')[0], { port: 11434, path: '/api/tags', body: null });
});

test('servers that are not there, not JSON, too big, slow or only embedding count as absent', async () => {
  const never = new Promise(() => {});
  const cases = [
    ['only embedding models', () => JSON.stringify({ models: [NOMIC] })],
    ['not JSON', () => '<html>hello</html>'],
    ['not a list', () => JSON.stringify({ models: 'qwen3:4b' })],
    ['refused', () => { throw 'not allowed'; }],
    ['over 10 MiB', () => JSON.stringify({ models: [QWEN], pad: 'x'.repeat(10 * 1024 * 1024) })],
    ['never answers', () => never],
  ];
  for (const [what, answer] of cases) {
    const ctx = makeCtx({ answers: { local_ai: answer } });
    const brains = createBrains(ctx);
    const p = brains.listBrains();
    ctx.fake.clock.advance(PROBE_MS + 1);
    assert.deepEqual(await p, [], what);
  }
});

test('all servers are probed; Foundry on the port foundry_port gives, found in table order', async () => {
  const log = [];
  const servers = {
    1234: (path) => (path === '/v1/models' ? { data: [{ id: 'text-embedding-nomic-embed-text-v1.5' }, { id: 'qwen3-8b' }] } : {}),
    5273: (path) => (path === '/openai/models' ? ['Phi-4-mini-instruct-generic-cpu', 'qwen2.5-0.5b'] : {}),
    11434: ollamaTags([QWEN]),
  };
  const ctx = makeCtx({ answers: { local_ai: localAi(servers, log), foundry_port: 5273 } });
  const found = await createBrains(ctx).listBrains();
  assert.deepEqual(found.map((o) => [o.id, o.model, o.embed]), [
    ['ollama', 'qwen3:4b', null],
    ['lmstudio', 'qwen3-8b', 'text-embedding-nomic-embed-text-v1.5'],
    ['foundry', 'Phi-4-mini-instruct-generic-cpu', null], // phi4-mini comes before qwen2.5
  ]);
  assert.equal(found[2].port, 5273);
  assert.deepEqual(log.map((c) => c.port).sort(), [1234, 11434, 1337, 5273, 8000, 8080].sort());

  for (const port of [null, 0, 99999, 'x']) {
    const c2 = makeCtx({ answers: { local_ai: localAi(servers), foundry_port: port } });
    const got = await createBrains(c2).probeServer(localServers[5]);
    assert.equal(got, null, String(port));
    assert.equal(c2.fake.invoke.named('local_ai').length, 0);
  }
});

test('a local answer in a think section with prose parses; one that is not JSON is its first 140 characters', () => {
  const wrapped = '<think>They want a dance. {"reply": "no"}</think>\nSure! Here you go: {"reply": "Let\'s dance!", "actions": ["dance", "jump"]} Hope that helps.';
  assert.deepEqual(parseAnswerText(wrapped), { reply: "Let's dance!", actions: ['dance', 'jump'] });
  const plain = 'I think you are great. '.repeat(10);
  const p = parseAnswerText(plain);
  assert.equal(p.reply, plain.trim().slice(0, 140));
  assert.deepEqual(p.actions, []);
  assert.deepEqual(cleanLocalAnswer(p).actions, []);
});

test('what a local brain says reaches the turn within its caps', () => {
  const a = cleanLocalAnswer({
    reply: `  Hi 🤖\u200d\ufe0f   there\n\n${'x'.repeat(300)}`,
    actions: ['dance', 'rm -rf', 'jump', { x: 1 }, 'wave', 'spin', 'flip'],
    do: 'visit', who: `  ${'Bo'.repeat(40)} `, task: `   ${'t'.repeat(250)}  `,
  });
  assert.equal(a.reply.length, 160);
  assert.ok(a.reply.startsWith('Hi there xxx'));
  assert.deepEqual(a.actions, ['dance', 'jump', 'wave', 'spin']);
  assert.equal(a.do, 'visit');
  assert.equal(a.who.length, 40);
  assert.equal(a.task.length, 200);
  for (const bad of [{}, { reply: 5, actions: 'dance', do: 'format c:', who: 'x', task: '   ' }, { reply: '🤖🤖', do: ['ball'] }]) {
    const c = cleanLocalAnswer(bad);
    assert.deepEqual([c.reply, c.actions, c.do, c.who, c.task], ['...', [], '', '', ''], JSON.stringify(bad));
  }
});

test('a local ask sends the instructions, the context and the recent chat; it keeps its history', async () => {
  const log = [];
  const ctx = makeCtx({
    answers: { local_ai: localAi({ 11434: (path, body) => ({ message: { content: body.options.num_predict === 1 ? '' : '{"reply":"Hi Ana!","actions":["wave"],"do":"ball"}' } }) }, log) },
  });
  const brain = new LocalBrain(ctx, OFFER_OLLAMA);
  const recent = [{ who: 'them', text: 'hello' }, { who: 'bot', text: 'Hey!' }];
  const a = await brain.ask('why do you dance', { name: 'Dez', vibe: 'sunny' }, 'memo', 'It is Monday.', '', null, recent);
  assert.equal(a.reply, 'Hi Ana!');
  assert.deepEqual(a.actions, ['wave']);
  assert.equal(a.do, 'ball');
  const sent = log[0].body;
  assert.equal(log[0].path, '/api/chat');
  assert.equal(sent.model, 'qwen3:4b');
  assert.equal(sent.stream, false);
  assert.equal(sent.think, false);
  assert.equal(sent.keep_alive, '30m');
  assert.deepEqual(sent.options, { temperature: 0.8, num_predict: 120 });
  assert.deepEqual(sent.format.required, ['reply', 'actions']);
  assert.match(sent.messages[0].content, /^You are Dez/);
  assert.deepEqual(sent.messages.slice(1), [
    { role: 'system', content: 'It is Monday.\n\nmemo' },
    { role: 'user', content: 'hello' },
    { role: 'assistant', content: '{"reply":"Hey!","actions":[]}' },
    { role: 'user', content: 'why do you dance' },
  ]);
  assert.deepEqual(brain.history, [
    { role: 'user', content: 'why do you dance' },
    { role: 'assistant', content: '{"reply":"Hi Ana!","actions":["wave"]}' },
  ]);
  // Warming: once a minute, only the instructions, one token.
  await brain.warm({ name: 'Dez' });
  await brain.warm({ name: 'Dez' });
  assert.equal(log.length, 2);
  assert.equal(log[1].body.messages.length, 1);
});

test('an OpenAI-style server that refuses reasoning_effort is asked again without it', async () => {
  const log = [];
  const ctx = makeCtx({
    answers: {
      local_ai: localAi({
        1234: (path, body) => {
          if ('reasoning_effort' in body) throw 'HTTP status client error (400 Bad Request)';
          return { choices: [{ message: { content: '<think>hmm</think>{"reply":"Okay","actions":["nod","spin"]}' } }] };
        },
      }, log),
    },
  });
  const a = await new LocalBrain(ctx, OFFER_LMS).ask('spin', { name: 'Dez' }, '', '', '', null, null);
  assert.deepEqual([a.reply, a.actions], ['Okay', ['spin']]);
  assert.equal(log.length, 2);
  assert.equal(log[0].body.reasoning_effort, 'none');
  assert.equal(log[0].body.max_tokens, 260);
  assert.equal(log[0].body.response_format.json_schema.name, 'answer');
  assert.equal('reasoning_effort' in log[1].body, false);
});

test('a local ask that outlives the turn fails "stopped"; a failing server passes its failure on', async () => {
  const ctx = makeCtx({ answers: { local_ai: () => new Promise(() => {}) } });
  const ac = new AbortController();
  const p = new LocalBrain(ctx, OFFER_OLLAMA).ask('hi', {}, '', '', '', null, [], { signal: ac.signal });
  ac.abort();
  await assert.rejects(p, { code: 'stopped' });
  const c2 = makeCtx({ answers: { local_ai: () => { throw 'HTTP status server error (500)'; } } });
  await assert.rejects(new LocalBrain(c2, OFFER_OLLAMA).ask('hi', {}, '', '', '', null, []));
});

test('embeddings: lists of finite numbers of one length, one per text, else none', async () => {
  assert.deepEqual(cleanVectors([[3, 4], [0, 0]], 2), [[0.6, 0.8], [0, 0]]);
  for (const bad of [[[1, 2]], [[1, 2], [1]], [[1, 'x'], [1, 2]], [[1, null], [1, 2]], [[], []], 'x', [[1, 2], [1e308, 1e308]]]) {
    assert.equal(cleanVectors(bad, 2), null, JSON.stringify(bad));
  }
  const ctx = makeCtx({
    answers: {
      local_ai: localAi({
        11434: (path, body) => ({ embeddings: body.input.map((t, i) => [i + 1, 0]) }),
        1234: (path, body) => ({ data: [{ index: 1, embedding: [0, 2] }, { index: 0, embedding: [5, 0] }] }),
      }),
    },
  });
  const ollama = new LocalBrain(ctx, OFFER_OLLAMA);
  assert.equal(ollama.embedModel, 'ollama:nomic-embed-text:latest');
  assert.deepEqual(await ollama.embed(['a', 'b']), [[1, 0], [1, 0]]);
  assert.equal(await ollama.embed([]), null);
  assert.equal(await ollama.embed(['a', 'b', 'c']).then((v) => v.length), 3);
  const lms = new LocalBrain(ctx, { ...OFFER_LMS, embed: 'nomic-embed' });
  assert.deepEqual(await lms.embed(['a', 'b']), [[1, 0], [0, 1]]);
  assert.equal(await lms.embed(['a']), null); // two vectors for one text
  const none = new LocalBrain(ctx, OFFER_LMS);
  assert.equal(none.embedModel, null);
  assert.equal(await none.embed(['a']), null);
  none.onDevice = true;
  assert.equal(none.embedModel, ON_DEVICE_MODEL);
});

test('condensing answers are cut to their shape', () => {
  const m = cleanMemory({
    facts: [
      { text: '  They love chess. ', tags: ['Games', ' ', 5, 'CHESS', 'a', 'b', 'c', 'd'], replaces: [1, 3, 0, 2.5], kind: 'event', when: '2026-01-05', until: 'tomorrow', painful: 'yes', importance: 9.4, topic: 'politics' },
      'They have a cat named Mo.',
      { text: '' },
      { text: 'x'.repeat(300) },
    ],
    summary: ' s ', gist: 'g'.repeat(300),
  }, { facts: 2, known: 2 });
  assert.deepEqual(m.facts[0], { text: 'They love chess.', tags: ['games', 'chess', 'a', 'b', 'c', 'd'], replaces: [0], kind: 'event', when: '2026-01-05', until: '', painful: false, topic: '', importance: 5 });
  assert.equal(m.facts[1].text, 'They have a cat named Mo.');
  assert.equal(m.facts.length, 2);
  assert.equal(m.summary, 's');
  assert.equal(m.gist.length, 200);
});

function cloudCtx(answers = {}) {
  const ctx = makeCtx({ answers });
  ctx.siteBase = site.base;
  ctx.fetch = fetch;
  createCloud(ctx);
  return ctx;
}

test('a cloud stream cut after two pieces gives those pieces, with no second try', async () => {
  const ctx = cloudCtx();
  const brains = createBrains(ctx);
  const brain = brains.makeCloudBrain(null);
  site.scriptBrain({ pieces: ['Hello', 'there'], cut: true });
  const shown = [];
  const a = await drive(ctx, brain.ask('hi', { name: 'Dez', vibe: 'sunny' }, 'memo', 'now', 'me', (p) => shown.push(p), [{ who: 'them', text: 'yo' }]));
  assert.deepEqual(shown, ['Hello', 'there']);
  assert.equal(a.reply, 'Hello there');
  assert.deepEqual(a.actions, []);
  assert.equal(site.calls('/brain').length, 1);
  assert.deepEqual(JSON.parse(site.calls('/brain')[0].body), {
    text: 'hi', bot: { name: 'Dez', vibe: 'sunny' }, history: [{ who: 'them', text: 'yo' }], memo: 'memo', now: 'now', me: 'me', stream: true,
  });
  assert.equal(brain.resting, false);
});

test('two failed cloud tries: the fallback answers for 30 s, then the cloud again', async () => {
  const ctx = cloudCtx({ local_ai: localAi({ 11434: () => ({ message: { content: '{"reply":"From here","actions":[]}' } }) }) });
  const brain = createBrains(ctx).makeCloudBrain(OFFER_OLLAMA);
  site.scriptBrain({ status: 503, body: { code: 'overloaded' } });
  const a = await drive(ctx, brain.ask('hi', {}, '', '', '', () => {}, []));
  assert.equal(a.reply, 'From here');
  assert.equal(site.calls('/brain').length, 2);
  assert.equal(brain.resting, true);
  assert.equal(brain.restWhy, 'away');
  assert.equal((await drive(ctx, brain.ask('again', {}, '', '', '', () => {}, []))).reply, 'From here');
  assert.equal(site.calls('/brain').length, 2);
  ctx.fake.clock.advance(CLOUD_REST_MS);
  site.scriptBrain(null);
  const back = await drive(ctx, brain.ask('and now', {}, '', '', '', () => {}, []));
  assert.equal(back.reply, 'You said: and now');
  assert.deepEqual(back.actions, ['wave']);

  // Without a fallback, a plain failure ("off") is not tried again and the ask fails resting.
  const alone = createBrains(ctx).makeCloudBrain(null);
  site.scriptBrain({ status: 500, body: {} });
  await assert.rejects(drive(ctx, alone.ask('hi', {}, '', '', '', null, [])), { code: 'resting' });
  assert.equal(site.calls('/brain').length, 4);
});

test('a cloud remember held open: after its limit and one more try the lines wait again, saved all along, and the next condensing sends them', async () => {
  const ctx = cloudCtx();
  const brain = createBrains(ctx).makeCloudBrain(null);
  const native = nativeFake();
  const mem = createMemory({
    invoke: native.invoke, isDesktop: true, store: ctx.store, getBrain: () => brain, clock: ctx.clock, timers: ctx.timers, random: ctx.random,
  });
  await mem.ready;
  site.scriptBrain([{ hold: true }, { hold: true }, { status: 200, body: { facts: [{ text: 'They keep bees', tags: ['bees'], replaces: [] }], summary: 'A beekeeper.', gist: 'We talked about bees.' } }]);
  const heard = () => JSON.parse(ctx.store.get('memHeard'));
  mem.note('them', 'I keep bees');
  mem.note('bot', 'Buzzing!');
  const first = mem.wrapUp();
  for (let i = 0; site.calls('/brain').length === 0; i++) {
    assert.ok(i < 500, 'the service was never asked');
    await new Promise((r) => setTimeout(r, 5));
  }
  // While the service holds the call, a page that ended now would find the lines again.
  assert.deepEqual(heard(), [{ who: 'them', text: 'I keep bees' }, { who: 'bot', text: 'Buzzing!' }]);
  mem.note('them', 'and honey');
  assert.equal(heard().length, 3);

  await drive(ctx, first, 250, 60000);
  assert.equal(site.calls('/brain').length, 2, 'tried twice');
  assert.equal(JSON.parse(site.calls('/brain')[0].body).kind, 'remember');
  assert.equal(brain.resting, true);
  const waiting = [{ who: 'them', text: 'I keep bees' }, { who: 'bot', text: 'Buzzing!' }, { who: 'them', text: 'and honey' }];
  assert.deepEqual(mem.pending(), waiting);
  assert.deepEqual(heard(), waiting);
  assert.equal(native.rows.length, 0);

  // The next condensing, a minute later, sends all of them.
  await drive(ctx, (async () => {
    ctx.fake.clock.advance(CONDENSE_MS);
    while (native.rows.length < 2) await new Promise((r) => setTimeout(r, 2));
  })(), 50, 60000);
  const sent = JSON.parse(site.calls('/brain')[2].body);
  assert.deepEqual(sent.chat, waiting);
  assert.deepEqual(native.rows.map((r) => r.text).sort(), ['They keep bees', 'We talked about bees.']);
  assert.deepEqual(mem.pending(), []);
  assert.deepEqual(heard(), []);
});

test('cloud answers are cleaned: actions, do, crisis and risk', async () => {
  const ctx = cloudCtx();
  const brain = createBrains(ctx).makeCloudBrain(null);
  site.scriptBrain({ status: 200, body: { reply: '  ', actions: ['dance', 'x'], do: 'nope', crisis: 1, risk: 'high', task: ' remind me at 3pm ' } });
  const a = await drive(ctx, brain.ask('hi', {}, '', '', '', null, null));
  assert.deepEqual(a, { reply: '...', actions: ['dance'], do: '', who: '', task: 'remind me at 3pm', crisis: true, risk: '' });
  assert.deepEqual(brain.history, [{ who: 'them', text: 'hi' }, { who: 'bot', text: '...' }]);
});

test('pickBrain follows the ai:{id} choices; backToBasic; labels and status', async () => {
  const servers = { 11434: ollamaTags([QWEN, NOMIC]), 1234: () => ({ data: [{ id: 'qwen3-8b' }] }) };
  const ctx = makeCtx({ answers: { local_ai: localAi(servers), foundry_port: null } });
  const offers = [];
  ctx.offerBrain = (o) => offers.push(o.id);
  const said = [];
  ctx.say = (t) => said.push(t);
  const brains = createBrains(ctx);
  assert.equal(await brains.pickBrain(true), null);
  assert.deepEqual(offers, ['cloud']);
  ctx.store.set('ai:cloud', 'no');
  await brains.pickBrain(true);
  assert.deepEqual(offers, ['cloud', 'ollama']);
  assert.equal(brains.brainStatus(), 'Brain: Basic. Simple commands, offline');

  ctx.store.set('ai:ollama', 'no');
  ctx.store.set('ai:lmstudio', 'yes');
  const b = await brains.pickBrain(false);
  assert.ok(b instanceof LocalBrain);
  assert.equal(b.model, 'qwen3-8b');
  assert.equal(ctx.brain, b);
  assert.equal(await brains.pickBrain(false), b); // the same one stays
  assert.equal(brains.brainStatus(), 'Brain: qwen3-8b. In LM Studio, on this computer');
  assert.equal(brains.brainIcon(b.app), 'braindevice');

  ctx.store.set('ai:cloud', 'yes');
  ctx.cloud = { brain: async () => { throw Object.assign(new Error('offline'), { code: 'offline' }); } };
  const c = await brains.pickBrain(false);
  assert.ok(c instanceof CloudBrain);
  assert.equal(c.fallback.model, 'qwen3-8b');
  assert.equal(await brains.pickBrain(false), c);
  assert.deepEqual(brains.brainLabel(c.app), { name: 'Cloud brain', where: 'Online' });

  brains.backToBasic();
  assert.equal(ctx.brain, null);
  assert.equal(ctx.store.get('ai:cloud'), 'no');
  assert.deepEqual(said, ['Okay, back to Basic.']);
  await assert.rejects(brains.json([], {}, 10, 0));
});

test('useBrain announces: thinking, then a jump and the line', () => {
  const ctx = makeCtx({ answers: { local_ai: '{}' } });
  const said = [];
  ctx.say = (t, secs) => said.push([t, secs]);
  const did = [];
  ctx.pet = { thinking: false, poke() { did.push('poke'); }, do(a) { did.push(a); } };
  ctx.store.set('meaning', 'on');
  const b = createBrains(ctx).useBrain(OFFER_OLLAMA, true);
  assert.equal(b.onDevice, true);
  assert.equal(ctx.store.get('ai:ollama'), 'yes');
  assert.equal(ctx.pet.thinking, true);
  ctx.fake.clock.advance(1400);
  assert.equal(ctx.pet.thinking, false);
  assert.deepEqual(did, ['poke', 'jump']);
  assert.deepEqual(said, [['Brain on! Ask me anything.', 3.5]]);
});

class FakeWorker {
  static made = [];
  constructor() { this.posted = []; this.ended = false; FakeWorker.made.push(this); }
  postMessage(m) { this.posted.push(m); }
  terminate() { this.ended = true; }
  answer(m) { this.onmessage({ data: m }); }
}

test('the model worker client: ids, progress, results, errors, the idle end and a crash', async () => {
  FakeWorker.made = [];
  const ctx = makeCtx();
  const w = createModelWorker(ctx, { makeWorker: () => new FakeWorker() });
  const seen = [];
  const a = w.workerJob('embed', { texts: ['x'] }, (f) => seen.push(f));
  const b = w.workerJob('ping', {});
  const [wk] = FakeWorker.made;
  assert.deepEqual(wk.posted.map((m) => [m.id, m.job]), [[1, 'embed'], [2, 'ping']]);
  wk.answer({ id: 1, progress: 0.5 });
  wk.answer({ id: 2, error: 'no such job' });
  wk.answer({ id: 1, out: [[1]] });
  assert.deepEqual(await a, [[1]]);
  await assert.rejects(b, { message: 'no such job' });
  assert.deepEqual(seen, [0.5]);
  ctx.fake.clock.advance(WORKER_IDLE_MS - 1);
  assert.equal(wk.ended, false);
  ctx.fake.clock.advance(1);
  assert.equal(wk.ended, true);

  // One shared load; a crash fails every pending job; the next job starts a new worker.
  const l1 = w.loadMeaning();
  const l2 = w.loadMeaning();
  assert.equal(l1, l2);
  const e = w.embedOnDevice(['a']);
  const wk2 = FakeWorker.made[1];
  wk2.onerror({ message: '' });
  await assert.rejects(l1, { message: 'model worker stopped' });
  await assert.rejects(e, { message: 'model worker stopped' });
  assert.equal(wk2.ended, true);
  const l3 = w.loadMeaning();
  assert.notEqual(l3, l1);
  assert.equal(FakeWorker.made.length, 3);
  FakeWorker.made[2].answer({ id: FakeWorker.made[2].posted[0].id, out: true });
  assert.equal(await l3, true);
});

test('the worker runs jobs in order and answers by id', async () => {
  const out = [];
  const run = createJobRunner((m) => out.push(m));
  run({ id: 1, job: 'ping', args: { say: 'hi' } });
  run({ id: 2, job: 'load', args: { what: 'meaning' } });
  await run({ id: 3, job: 'constructor', args: {} });
  assert.deepEqual(out[0], { id: 1, out: { pong: 'hi' } });
  assert.equal(out[1].id, 2);
  assert.match(out[1].error, /not available/);
  assert.match(out[2].error, /unknown job/);
});

test('a local brain condenses chat with the memory instructions and its tier\'s limits', async () => {
  const log = [];
  const ctx = makeCtx({
    answers: { local_ai: localAi({ 11434: () => ({ message: { content: '{"facts":[{"text":"They play chess.","tags":["games"],"replaces":[2]}],"summary":"A chess fan."}' } }) }, log) },
  });
  const m = await new LocalBrain(ctx, OFFER_OLLAMA).remember(
    [{ who: 'them', text: 'I play chess' }, { who: 'bot', text: 'Cool!' }], ['They like tea.', 'They play games.'], '', { health: false });
  assert.deepEqual(m, { facts: [{ text: 'They play chess.', tags: ['games'], replaces: [1], kind: 'fact', when: '', until: '', painful: false, topic: '' }], summary: 'A chess fan.', gist: '' });
  const { messages, options, format } = log[0].body;
  assert.equal(messages[0].content.split('\n').length, 14);
  assert.match(messages[1].content, /^Today is 2026-01-05, a Monday\.\nHealth, fitness and faith: not allowed\./);
  assert.match(messages[1].content, /What you know:\n1\. They like tea\.\n2\. They play games\.\n\nSummary so far: \(none\)\n\nThe chat:\nPerson: I play chess\nRobot: Cool!$/);
  assert.deepEqual(options, { temperature: 0.2, num_predict: 120 + 50 * 5 + 2 * 90 });
  assert.equal(format.properties.facts.maxItems, 5);
});

test('a long cloud stream is shown only up to the reply cap', async () => {
  const ctx = cloudCtx();
  const brain = createBrains(ctx).makeCloudBrain(null);
  const word = 'y'.repeat(900);
  site.scriptBrain({ pieces: [word, word, word, word], done: { reply: `${word} `.repeat(4) } });
  const shown = [];
  const a = await drive(ctx, brain.ask('hi', {}, '', '', '', (p) => shown.push(p), []));
  assert.equal(shown.join(' ').length, CLOUD_REPLY_MAX);
  assert.equal(a.reply.length, CLOUD_REPLY_MAX);
});
