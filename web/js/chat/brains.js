// Brains: what answers the person in free conversation. A local brain talks to a model server on
// this computer through the native command `local_ai`; the cloud brain goes through the cloud
// client's brain transport (ctx.cloud.brain), with an optional local brain as its fallback. With
// no brain the bot is on Basic (ctx.brain === null) and only chat/basic.js answers.
//
// createBrains(ctx) sets ctx.brains (below) and ctx.brain (the current brain or null) and returns
// ctx.brains. Everything a model says reaches the caller only as plain text within caps.
//
// ctx.brains:
//   listBrains() → [offer]            local servers found now, in table order
//   found                              the offers of the last listing (the brain card's rows)
//   probeServer(row) → offer | null   a server row probed (Foundry's port from `foundry_port`)
//   localAi(row, path, body?) → JSON  one `local_ai` call, parsed (throws the failure text)
//   pickBrain(offer) → brain | null   the stored choice (`ai:{id}` = "yes") made current
//   useBrain(offer, announce, fallbackOffer?) → brain
//   backToBasic()                      ai:{id} = "no", brain dropped, "Okay, back to Basic."
//   makeCloudBrain(fallbackOffer?) → CloudBrain
//   brainLabel(offer?) → {name, where}; brainIcon(offer?) → "braincloud" | "braindevice" | "brain"
//   brainStatus() → "Brain: {name}. {where}"
//   json(messages, schema, limit, temperature) → object   the current brain's JSON mode (or its
//                                      fallback's); throws when there is none or the answer is bad
//   onChange(fn) → unsubscribe         fn(brain | null) after every change of ctx.brain
//   workerJob, loadMeaning, embedOnDevice   the model worker client (createModelWorker)
//
// A brain (LocalBrain or CloudBrain):
//   ask(line, bot, memo, now, me, onPiece, recent, {signal}?) → Promise of the answer
//       line     the person's line (text)
//       bot      {name, vibe}
//       memo, now, me   context blocks (texts, possibly empty)
//       onPiece  (piece text) => void, or null. Only the cloud brain streams; a local brain
//                ignores it and answers whole.
//       recent   [{who: "them" | "bot", text}] (ctx.recentChat), or null for the brain's own history
//       signal   an AbortSignal: the turn's time limit; the ask then fails with code "stopped"
//     answer:  {reply, actions, do, who, task, crisis, risk}
//       reply    text, never empty ("..."), at most 160 characters from a local brain
//       actions  at most 4 action words of the Basic list
//       do       "" or one of the do-words; who: text ≤ 40 (only with do); task: "" or text ≤ 200
//       crisis   true when the cloud flagged the line; risk: "concern" or ""
//     A failure is an Error with `code`: "resting", "stopped", "offline", "busy", "off", or the
//     local server's failure text as message (code "local").
//   warm(bot)                 a best-effort wake-up request (never fails)
//   remember(lines, known, summary, {health}) → {facts, summary, gist}; the cloud brain's has
//                             the same 13 s limit and second try as its ask, then rests
//   embed(texts) → [[number]] | null;  embedModel → text | null
//   json(messages, schema, limit, temperature) → object (local brains; the cloud brain's fallback)
//   tier {name, recall, facts, words, history, known}, app (the offer), name, model, onDevice
//   CloudBrain also: resting (bool), restWhy ("away" | ""), fallback (LocalBrain | null)
import { cutChars, parseJson, plain } from '../page/helpers.js';
import { botActions, doWords, isBotAction, isDoWord } from './basic.js';
import { instructions } from './prompt.js';

// ---------------------------------------------------------------------------------------------
// Tables.

export const localServers = Object.freeze([
  { id: 'ollama', name: 'Ollama', port: 11434, list: '/api/tags', chat: '/api/chat' },
  { id: 'lmstudio', name: 'LM Studio', port: 1234, list: '/v1/models', chat: '/v1/chat/completions' },
  { id: 'jan', name: 'Jan', port: 1337, list: '/v1/models', chat: '/v1/chat/completions' },
  { id: 'lemonade', name: 'Lemonade', port: 8000, list: '/api/v1/models', chat: '/api/v1/chat/completions' },
  { id: 'llamacpp', name: 'llama.cpp', port: 8080, list: '/v1/models', chat: '/v1/chat/completions' },
  { id: 'foundry', name: 'Foundry Local', port: 0, list: '/openai/models', chat: '/v1/chat/completions' },
].map((r) => Object.freeze(r)));

/** The embeddings path of a server row. */
export const embedPath = (row) => (row.id === 'ollama' ? '/api/embed' : row.chat.replace('chat/completions', 'embeddings'));

export const cloudBrainInfo = Object.freeze({ id: 'cloud', name: 'Cloud brain', model: 'Claude', cloud: true });

export const ON_DEVICE_MODEL = 'device:all-MiniLM-L6-v2';
export const ON_DEVICE_SIZE = '23 MB';

export const chatPrefs = Object.freeze(['qwen3.5', 'qwen3', 'phi4-mini', 'gemma4', 'llama3.2', 'qwen2.5', 'gemma3', 'mistral', 'llama3.1']);
export const embedPrefs = Object.freeze(['embeddinggemma', 'qwen3-embedding', 'nomic-embed', 'mxbai-embed', 'bge-m3', 'all-minilm', 'snowflake-arctic']);
const NOT_CHAT = /embed|vision|whisper|phonon|tts|rerank/i;
const EMBED_LIKE = /embed|minilm|bge-|(?:^|[^a-z0-9])gte|e5-|arctic/i;
export const isChatName = (n) => !NOT_CHAT.test(n);
export const isEmbedName = (n) => EMBED_LIKE.test(n);

export const tiers = Object.freeze({
  small: Object.freeze({ name: 'small', recall: 5, facts: 3, words: 50, history: 12, known: 12 }),
  medium: Object.freeze({ name: 'medium', recall: 8, facts: 5, words: 90, history: 16, known: 20 }),
  large: Object.freeze({ name: 'large', recall: 12, facts: 8, words: 150, history: 24, known: 30 }),
  cloud: Object.freeze({ name: 'cloud', recall: 8, facts: 6, words: 120, history: 16, known: 20 }),
});

// Caps on what a model says before anything else sees it.
export const LOCAL_REPLY_MAX = 160;
export const CLOUD_REPLY_MAX = 2000;
export const PLAIN_REPLY_MAX = 140;
export const WHO_MAX = 40;
export const TASK_MAX = 200;
export const MAX_ACTIONS = 4;
export const MAX_ANSWER_CHARS = 10 * 1024 * 1024;
const MODEL_NAME_MAX = 200;

export const PROBE_MS = 5000; // a probe that has not answered by then counts as absent
export const WARM_EVERY_MS = 60000;
export const CLOUD_TRY_MS = 13000;
export const CLOUD_RETRY_MS = 300;
export const CLOUD_REST_MS = 30000;
export const CLOUD_HISTORY = 16;
export const WORKER_IDLE_MS = 15 * 60000;
export const WORKER_URL = '/assets/model.worker.js';

// ---------------------------------------------------------------------------------------------
// Schemas given to local servers.

export const answerSchema = Object.freeze({
  type: 'object',
  properties: {
    reply: { type: 'string' },
    actions: { type: 'array', items: { type: 'string', enum: [...botActions] }, maxItems: MAX_ACTIONS },
    do: { type: 'string', enum: ['', ...doWords] },
    who: { type: 'string' },
    task: { type: 'string' },
  },
  required: ['reply', 'actions'],
});

export function memorySchema(facts) {
  return {
    type: 'object',
    properties: {
      facts: {
        type: 'array',
        maxItems: facts,
        items: {
          type: 'object',
          properties: {
            text: { type: 'string' },
            tags: { type: 'array', items: { type: 'string' }, maxItems: 6 },
            replaces: { type: 'array', items: { type: 'integer' }, maxItems: 4 },
            kind: { type: 'string', enum: ['fact', 'event'] },
            when: { type: 'string' },
            until: { type: 'string' },
            painful: { type: 'boolean' },
            importance: { type: 'integer', minimum: 1, maximum: 5 },
            topic: { type: 'string', enum: ['', 'health', 'faith'] },
          },
          required: ['text', 'tags', 'replaces'],
        },
      },
      summary: { type: 'string' },
      gist: { type: 'string' },
    },
    required: ['facts', 'summary'],
  };
}

// ---------------------------------------------------------------------------------------------
// Pure helpers.

const reduce = (name) => name.split('/').pop().toLowerCase().replace(/[^a-z0-9]/g, '');

/** The preferred name of the list: text names that pass `accept`, by prefix preference, else the first. */
export function pickModel(names, prefs, accept) {
  const ok = (Array.isArray(names) ? names : [])
    .filter((n) => typeof n === 'string' && n.length > 0 && n.length <= MODEL_NAME_MAX && accept(n));
  for (const p of prefs) {
    const want = reduce(p);
    const hit = ok.find((n) => reduce(n).startsWith(want));
    if (hit) return hit;
  }
  return ok[0] ?? null;
}

/** The size of a model in billions of parameters, from its parameter size text or its name. */
export function modelSize(params, model) {
  const p = typeof params === 'string' ? /(\d+(?:\.\d+)?)\s*([bm])\b/i.exec(params) : null;
  if (p) return Number(p[1]) / (p[2].toLowerCase() === 'm' ? 1000 : 1);
  const last = String(model ?? '').split('/').pop();
  const n = /(\d+(?:\.\d+)?)b(?![a-z])/i.exec(last);
  return n ? Number(n[1]) : 7;
}

/** The tier of a local offer. */
export function tierOf(offer) {
  const ctxLen = offer?.context;
  if (typeof ctxLen === 'number' && Number.isFinite(ctxLen) && ctxLen < 8192) return tiers.small;
  const size = modelSize(offer?.params, offer?.model);
  if (size <= 3.5) return tiers.small;
  if (size <= 14) return tiers.medium;
  return tiers.large;
}

/** The text with think sections removed, trimmed. */
export const dropThink = (text) => String(text ?? '').replace(/<think>[\s\S]*?<\/think>/gi, '').trim();

/** The JSON object between the first "{" and the last "}", or null. */
export function jsonObjectIn(text) {
  const s = String(text ?? '');
  const i = s.indexOf('{');
  const j = s.lastIndexOf('}');
  if (i < 0 || j <= i) return null;
  const v = parseJson(s.slice(i, j + 1));
  return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
}

/** A local model's raw answer text as an answer object: its JSON, else its first 140 characters. */
export function parseAnswerText(text) {
  const t = dropThink(text);
  return jsonObjectIn(t) ?? { reply: cutChars(t, PLAIN_REPLY_MAX), actions: [] };
}

/** Reply text: no pictographs, one space between words, trimmed, cut; "..." when empty. */
export function cleanReply(reply, max) {
  const s = (typeof reply === 'string' ? reply : '')
    .replace(/[\p{Extended_Pictographic}\uFE0F\u200D]/gu, '')
    .replace(/\s+/g, ' ')
    .trim();
  return cutChars(s, max) || '...';
}

/** The action words of a list, the first four. */
export const cleanActions = (list) => (Array.isArray(list) ? list.filter(isBotAction).slice(0, MAX_ACTIONS) : []);

/** `do` (only a do-word, with `who`) and `task` of an answer. */
export function cleanDo(ans) {
  const out = { do: '', who: '', task: '' };
  if (isDoWord(ans?.do)) {
    out.do = ans.do;
    out.who = typeof ans.who === 'string' ? cutChars(ans.who.replace(/\s+/g, ' ').trim(), WHO_MAX) : '';
  }
  if (typeof ans?.task === 'string' && ans.task.trim()) out.task = cutChars(ans.task.trim(), TASK_MAX);
  return out;
}

/** A local answer as the chat turn gets it. */
export function cleanLocalAnswer(ans) {
  return {
    reply: cleanReply(ans?.reply, LOCAL_REPLY_MAX),
    actions: cleanActions(ans?.actions),
    ...cleanDo(ans),
    crisis: false,
    risk: '',
  };
}

/** A cloud answer as the chat turn gets it. */
export function cleanCloudAnswer(ans) {
  const reply = typeof ans?.reply === 'string' ? cutChars(ans.reply.trim(), CLOUD_REPLY_MAX) : '';
  return {
    reply: reply || '...',
    actions: cleanActions(ans?.actions),
    ...cleanDo(ans),
    crisis: !!ans?.crisis,
    risk: ans?.risk === 'concern' ? 'concern' : '',
  };
}

/** Vectors for `count` texts: lists of finite numbers, all of one length, each scaled to length 1. */
export function cleanVectors(list, count) {
  if (!Array.isArray(list) || list.length !== count || count === 0) return null;
  let dim = -1;
  const out = [];
  for (const v of list) {
    if (!Array.isArray(v) || v.length === 0) return null;
    if (dim < 0) dim = v.length;
    if (v.length !== dim) return null;
    let sum = 0;
    for (const x of v) {
      if (typeof x !== 'number' || !Number.isFinite(x)) return null;
      sum += x * x;
    }
    const len = Math.sqrt(sum);
    if (!Number.isFinite(len)) return null;
    out.push(len > 0 ? v.map((x) => x / len) : v.slice());
  }
  return out;
}

const DATE = /^\d{4}-\d{2}-\d{2}$/;

/** A condensing answer: facts within their caps, summary and gist as trimmed text. */
export function cleanMemory(ans, { facts = 5, known = 0 } = {}) {
  const list = Array.isArray(ans?.facts) ? ans.facts : [];
  const out = [];
  for (const f0 of list) {
    const f = typeof f0 === 'string' ? { text: f0 } : f0;
    if (!f || typeof f !== 'object') continue;
    const text = typeof f.text === 'string' ? cutChars(f.text.trim(), 140) : '';
    if (!text) continue;
    const tags = (Array.isArray(f.tags) ? f.tags : [])
      .filter((t) => typeof t === 'string').map((t) => t.toLowerCase().trim()).filter(Boolean).slice(0, 6);
    const replaces = (Array.isArray(f.replaces) ? f.replaces : [])
      .filter((n) => Number.isInteger(n) && n >= 1 && n <= known).map((n) => n - 1);
    const fact = {
      text, tags, replaces,
      kind: f.kind === 'event' ? 'event' : 'fact',
      when: typeof f.when === 'string' && DATE.test(f.when) ? f.when : '',
      until: typeof f.until === 'string' && DATE.test(f.until) ? f.until : '',
      painful: f.painful === true,
      topic: f.topic === 'health' || f.topic === 'faith' ? f.topic : '',
    };
    if (typeof f.importance === 'number' && Number.isFinite(f.importance)) {
      fact.importance = Math.min(5, Math.max(1, Math.round(f.importance)));
    }
    out.push(fact);
    if (out.length >= facts) break;
  }
  return {
    facts: out,
    summary: typeof ans?.summary === 'string' ? ans.summary.trim() : '',
    gist: typeof ans?.gist === 'string' ? cutChars(ans.gist.trim(), 200) : '',
  };
}

const WEEKDAY_NAMES = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const pad = (n) => String(n).padStart(2, '0');
/** The local date of epoch ms as YYYY-MM-DD. */
export const dayOf = (ms) => { const d = new Date(ms); return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`; };

export const HEALTH_YES = 'Health, fitness and faith: allowed. Keep what they share about their health, symptoms, fitness goals or faith, plainly and kindly, so the robot can follow up and cheer them on.';
export const HEALTH_NO = 'Health, fitness and faith: not allowed. Never save anything about their health, symptoms, fitness, weight or faith, and leave it out of the summary.';

/** The fourteen lines a local brain condenses chat by. */
export function memoryInstructions(tier) {
  return [
    `You keep the memory of a cute desktop robot pet. From the chat, pick 0 to ${tier.facts} things worth remembering about the person.`,
    'Worth keeping: likes, hobbies, games, music, what they work on, learn or look forward to, feelings about things, and how they like the robot to act.',
    'Each note is one short sentence under 15 words beginning "They", with one topic per note.',
    'Keep what is true now.',
    'Give each note 2 to 6 lower-case tags, including broader ideas (a note about chess also gets games).',
    'The numbered notes are known already: never repeat them. When one changed or grew, rewrite it and put its number in "replaces"; merge notes that say the same thing; never replace a note about something else; otherwise "replaces" is [].',
    'Skip small talk. A chat with nothing new has no notes.',
    'Name people in their life by first name and role (their sister Mia).',
    'Never save full names, addresses, phone numbers, email, passwords, or ID, card or bank numbers. Save health, fitness and faith only when the message says those are allowed.',
    'Never guess at sensitive things they did not say.',
    `Rewrite the summary in under ${tier.words} words: who they are to the robot, what they care about, what is going on lately. Plain notes, not a message to them.`,
    'Optional per note: "kind" "event" with "when" as YYYY-MM-DD worked out from today\'s date; "until" as YYYY-MM-DD; "painful" for loss, illness, breakups or money trouble; "importance" 1 to 5 (5 for their name and closest people, 2 for likes); "topic" "health" or "faith".',
    '"gist": one plain sentence under 25 words on what the chat was about, empty when it was only commands or hello.',
    'Users are adults. Answer only with JSON: {"facts": [{"text": "...", "tags": [], "replaces": []}], "summary": "...", "gist": "..."}',
  ].join('\n');
}

/** The user message of a local condensing request. */
export function memoryMessage(lines, known, summary, health, nowMs) {
  const d = new Date(nowMs);
  const knownLines = (known ?? []).length ? known.map((t, i) => `${i + 1}. ${t}`).join('\n') : '(nothing yet)';
  const chat = (lines ?? []).map((l) => `${l?.who === 'them' ? 'Person' : 'Robot'}: ${String(l?.text ?? '')}`).join('\n');
  return [
    `Today is ${dayOf(nowMs)}, a ${WEEKDAY_NAMES[d.getDay()]}.`,
    health ? HEALTH_YES : HEALTH_NO,
    '',
    'What you know:',
    knownLines,
    '',
    `Summary so far: ${String(summary ?? '').trim() || '(none)'}`,
    '',
    'The chat:',
    chat,
  ].join('\n');
}

/** An Error with a code. */
export function codeError(message, code) {
  const e = new Error(message);
  e.code = code;
  return e;
}

/** The promise, or a rejection with code "stopped" once the signal fires. */
function abortable(promise, signal) {
  if (!signal) return promise;
  if (signal.aborted) return Promise.reject(codeError('stopped', 'stopped'));
  return new Promise((resolve, reject) => {
    const stop = () => reject(codeError('stopped', 'stopped'));
    signal.addEventListener('abort', stop, { once: true });
    promise.then(
      (v) => { signal.removeEventListener('abort', stop); resolve(v); },
      (e) => { signal.removeEventListener('abort', stop); reject(e); },
    );
  });
}

// ---------------------------------------------------------------------------------------------
// Native calls.

/** One `local_ai` call on the row's port, parsed as JSON. Throws the failure text. */
export async function localAi(ctx, row, path, body) {
  const text = await ctx.invoke('local_ai', {
    port: row.port,
    path,
    body: body === undefined || body === null ? null : JSON.stringify(body),
  });
  if (typeof text !== 'string') throw codeError('no answer', 'local');
  if (text.length > MAX_ANSWER_CHARS) throw codeError('answer too long', 'local');
  try {
    return JSON.parse(text);
  } catch {
    throw codeError('not JSON', 'local');
  }
}

/** The port Foundry Local listens on, or 0. */
export async function foundryPort(ctx) {
  const p = await ctx.invoke('foundry_port', {});
  return Number.isInteger(p) && p > 0 && p <= 65535 ? p : 0;
}

/** The row's offer, or null when the server is not there or has no chat model. */
export async function probeServer(ctx, row) {
  try {
    let r = row;
    if (row.id === 'foundry') {
      const port = await foundryPort(ctx);
      if (!port) return null;
      r = { ...row, port };
    }
    const ans = await localAi(ctx, r, r.list);
    let entries;
    let names;
    if (r.id === 'ollama') {
      if (!Array.isArray(ans?.models)) return null;
      entries = ans.models.filter((m) => m && typeof m === 'object');
      names = entries.map((m) => m.name);
    } else if (r.id === 'foundry') {
      if (!Array.isArray(ans)) return null;
      names = ans;
    } else {
      if (!Array.isArray(ans?.data)) return null;
      names = ans.data.map((m) => m?.id);
    }
    const model = pickModel(names, chatPrefs, isChatName);
    if (!model) return null;
    const offer = { ...r, model, embed: null, params: null, context: null };
    if (r.id === 'ollama') {
      const d = entries.find((m) => m.name === model)?.details;
      if (typeof d?.parameter_size === 'string') offer.params = cutChars(d.parameter_size, 20);
      if (typeof d?.context_length === 'number' && Number.isFinite(d.context_length)) offer.context = d.context_length;
      const capable = entries.filter((m) => Array.isArray(m.capabilities) && m.capabilities.includes('embedding')).map((m) => m.name);
      offer.embed = pickModel([...capable, ...names], embedPrefs, isEmbedName);
    } else if (r.id !== 'foundry') {
      offer.embed = pickModel(names, embedPrefs, isEmbedName);
    }
    return offer;
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------------
// Local brain.

export class LocalBrain {
  constructor(ctx, offer) {
    this.ctx = ctx;
    this.app = offer;
    this.model = offer.model;
    this.name = offer.model;
    this.embedName = offer.embed ?? null;
    this.history = [];
    this.tier = tierOf(offer);
    this.warmedAt = -Infinity;
    this.onDevice = false;
    this.worker = null; // the on-device embedder, set by createBrains
  }

  /** The raw text of one JSON-mode request. */
  async request(messages, schema, limit, temperature, signal) {
    const { app, model } = this;
    if (app.id === 'ollama') {
      const ans = await abortable(localAi(this.ctx, app, app.chat, {
        model, messages, format: schema, stream: false, think: false, keep_alive: '30m',
        options: { temperature, num_predict: limit },
      }), signal);
      const text = ans?.message?.content;
      if (typeof text !== 'string') throw codeError('no answer', 'local');
      return text;
    }
    const body = {
      model, messages,
      response_format: { type: 'json_schema', json_schema: { name: 'answer', strict: true, schema } },
      temperature, max_tokens: limit + 140, stream: false, reasoning_effort: 'none',
    };
    let ans;
    try {
      ans = await abortable(localAi(this.ctx, app, app.chat, body), signal);
    } catch (e) {
      if (e?.code === 'stopped') throw e;
      delete body.reasoning_effort;
      ans = await abortable(localAi(this.ctx, app, app.chat, body), signal);
    }
    const text = ans?.choices?.[0]?.message?.content;
    if (typeof text !== 'string') throw codeError('no answer', 'local');
    return text;
  }

  /** The parsed JSON object of a JSON-mode answer; throws when there is none. */
  async json(messages, schema, limit, temperature, { signal } = {}) {
    const obj = jsonObjectIn(dropThink(await this.request(messages, schema, limit, temperature, signal)));
    if (!obj) throw codeError('not JSON', 'local');
    return obj;
  }

  warm(bot) {
    const now = this.ctx.clock.mono();
    if (now - this.warmedAt < WARM_EVERY_MS) return Promise.resolve();
    this.warmedAt = now;
    const { app, model } = this;
    const messages = [{ role: 'system', content: instructions(bot) }];
    const body = app.id === 'ollama'
      ? { model, messages, stream: false, think: false, keep_alive: '30m', options: { num_predict: 1 } }
      : { model, messages, max_tokens: 1, stream: false };
    return localAi(this.ctx, app, app.chat, body).then(() => {}, () => {});
  }

  async ask(line, bot, memo, now, me, onPiece, recent, { signal } = {}) {
    const n = this.tier.history;
    const text = String(line ?? '');
    this.history.push({ role: 'user', content: text });
    if (this.history.length > n) this.history.splice(0, this.history.length - n);
    const context = [me, now, memo].filter((s) => typeof s === 'string' && s.trim()).join('\n\n');
    let chat;
    if (Array.isArray(recent)) {
      chat = recent.slice(-(n - 1)).map((e) => (e?.who === 'them'
        ? { role: 'user', content: String(e?.text ?? '') }
        : { role: 'assistant', content: JSON.stringify({ reply: String(e?.text ?? ''), actions: [] }) }));
      chat.push({ role: 'user', content: text });
    } else {
      chat = this.history.slice();
    }
    const messages = [{ role: 'system', content: instructions(bot) }];
    if (context) messages.push({ role: 'system', content: context });
    messages.push(...chat);
    const raw = await this.request(messages, answerSchema, 120, 0.8, signal);
    const answer = cleanLocalAnswer(parseAnswerText(raw));
    this.history.push({ role: 'assistant', content: JSON.stringify({ reply: answer.reply, actions: answer.actions }) });
    if (this.history.length > n) this.history.splice(0, this.history.length - n);
    return answer;
  }

  async remember(lines, known, summary, { health = false } = {}) {
    const t = this.tier;
    const messages = [
      { role: 'system', content: memoryInstructions(t) },
      { role: 'user', content: memoryMessage(lines, known, summary, health, this.ctx.clock.now()) },
    ];
    const obj = await this.json(messages, memorySchema(t.facts), 120 + 50 * t.facts + 2 * t.words, 0.2);
    return cleanMemory(obj, { facts: t.facts, known: (known ?? []).length });
  }

  get embedModel() {
    if (this.embedName) return `${this.app.id}:${this.embedName}`;
    return this.onDevice ? ON_DEVICE_MODEL : null;
  }

  async embed(texts) {
    const list = Array.isArray(texts) ? texts.map((t) => String(t ?? '')) : [];
    if (!list.length) return null;
    try {
      if (this.embedName) {
        const { app } = this;
        if (app.id === 'ollama') {
          const ans = await localAi(this.ctx, app, embedPath(app), { model: this.embedName, input: list, keep_alive: '30m' });
          return cleanVectors(ans?.embeddings, list.length);
        }
        const ans = await localAi(this.ctx, app, embedPath(app), { model: this.embedName, input: list });
        if (!Array.isArray(ans?.data)) return null;
        const data = ans.data.filter((d) => d && typeof d === 'object')
          .sort((a, b) => (Number(a.index) || 0) - (Number(b.index) || 0));
        return cleanVectors(data.map((d) => d.embedding), list.length);
      }
      if (this.onDevice && this.worker) return cleanVectors(await this.worker.embedOnDevice(list), list.length);
    } catch { /* no vectors */ }
    return null;
  }
}

// ---------------------------------------------------------------------------------------------
// Cloud brain.

export class CloudBrain {
  /** send(body, signal, onPiece) is the cloud client's brain call. */
  constructor(ctx, send, fallback = null) {
    this.ctx = ctx;
    this.app = cloudBrainInfo;
    this.name = cloudBrainInfo.name;
    this.model = cloudBrainInfo.model;
    this.tier = tiers.cloud;
    this.send = send;
    this.fallback = fallback;
    this.history = [];
    this.restUntil = -Infinity;
    this.restWhy = '';
    this.worker = null;
    this._onDevice = false;
  }

  get onDevice() { return this._onDevice; }
  set onDevice(v) { this._onDevice = !!v; if (this.fallback) this.fallback.onDevice = !!v; }

  get resting() {
    if (this.ctx.clock.mono() < this.restUntil) return true;
    this.restWhy = '';
    return false;
  }

  rest() {
    this.restUntil = this.ctx.clock.mono() + CLOUD_REST_MS;
    this.restWhy = 'away';
  }

  warm(bot) { return this.fallback ? this.fallback.warm(bot) : Promise.resolve(); }

  /** One try: the send with its own 13 s limit, tied to the caller's signal. */
  tryOnce(body, onPiece, signal) {
    const { timers } = this.ctx;
    const ac = new AbortController();
    const stop = () => ac.abort();
    const timer = timers.setTimeout(stop, CLOUD_TRY_MS);
    signal?.addEventListener('abort', stop, { once: true });
    if (signal?.aborted) ac.abort();
    return Promise.resolve()
      .then(() => this.send(body, ac.signal, onPiece))
      .finally(() => { timers.clearTimeout(timer); signal?.removeEventListener('abort', stop); });
  }

  /**
   * The send with its time limit; when it fails (not with "off"), once more after 300 ms. What
   * `partial()` gives (the pieces that came) answers instead of a failure, with no second try.
   */
  async twoTries(body, onPiece, signal, partial = () => null) {
    try {
      return await this.tryOnce(body, onPiece, signal);
    } catch (first) {
      const part = partial();
      if (part) return part;
      if (signal?.aborted) throw codeError('stopped', 'stopped');
      if (first?.code === 'off') throw first;
      await new Promise((resolve) => this.ctx.timers.setTimeout(resolve, CLOUD_RETRY_MS));
      if (signal?.aborted) throw codeError('stopped', 'stopped');
      try {
        return await this.tryOnce(body, onPiece, signal);
      } catch (second) {
        const late = partial();
        if (late) return late;
        throw second;
      }
    }
  }

  async ask(line, bot, memo, now, me, onPiece, recent, opts = {}) {
    const { signal } = opts;
    if (this.resting) {
      if (this.fallback) return this.fallback.ask(line, bot, memo, now, me, null, recent, opts);
      throw codeError('resting', 'resting');
    }
    const text = String(line ?? '');
    const history = (Array.isArray(recent) ? recent : this.history).slice(-CLOUD_HISTORY)
      .map((e) => ({ who: e?.who === 'them' ? 'them' : 'bot', text: String(e?.text ?? '') }));
    const body = {
      text,
      bot: { name: String(bot?.name ?? ''), vibe: String(bot?.vibe ?? '') },
      history,
      memo: String(memo ?? ''),
      now: String(now ?? ''),
      me: String(me ?? ''),
    };
    let sofar = '';
    let got = false;
    const handler = typeof onPiece === 'function'
      ? (piece) => {
        // What is shown stays within the reply's cap however long the stream runs.
        const room = CLOUD_REPLY_MAX - sofar.length - (sofar ? 1 : 0);
        if (room <= 0) return;
        const p = cutChars(String(piece ?? ''), room);
        sofar = sofar ? `${sofar} ${p}` : p;
        got = true;
        onPiece(p);
      }
      : undefined;
    let raw;
    try {
      raw = await this.twoTries(body, handler, signal, () => (got ? { reply: sofar, actions: [] } : null));
    } catch {
      if (signal?.aborted) throw codeError('stopped', 'stopped');
      this.rest();
      return this.ask(line, bot, memo, now, me, onPiece, recent, opts);
    }
    const answer = cleanCloudAnswer(raw);
    this.history.push({ who: 'them', text }, { who: 'bot', text: answer.reply });
    if (this.history.length > CLOUD_HISTORY) this.history.splice(0, this.history.length - CLOUD_HISTORY);
    return answer;
  }

  async remember(lines, known, summary, opts = {}) {
    if (this.resting) {
      if (this.fallback) return this.fallback.remember(lines, known, summary, opts);
      throw codeError('resting', 'resting');
    }
    const body = {
      kind: 'remember',
      chat: (Array.isArray(lines) ? lines : []).slice(-30),
      known: Array.isArray(known) ? known : [],
      summary: String(summary ?? ''),
      today: dayOf(this.ctx.clock.now()),
      health: !!opts.health,
    };
    // The same time limit and second try as an answer: a service that never answers must not
    // hold the notes being made (nor the daily tidy) for the rest of the run.
    try {
      const ans = await this.twoTries(body);
      return cleanMemory(ans, { facts: this.tier.facts, known: body.known.length });
    } catch (e) {
      this.rest();
      if (this.fallback) return this.fallback.remember(lines, known, summary, opts);
      throw e;
    }
  }

  json(...args) {
    if (this.fallback) return this.fallback.json(...args);
    return Promise.reject(codeError('no JSON mode', 'off'));
  }

  get embedModel() {
    if (this.fallback) return this.fallback.embedModel;
    return this.onDevice ? ON_DEVICE_MODEL : null;
  }

  async embed(texts) {
    if (this.fallback) return this.fallback.embed(texts);
    const list = Array.isArray(texts) ? texts.map((t) => String(t ?? '')) : [];
    if (!list.length || !this.onDevice || !this.worker) return null;
    try { return cleanVectors(await this.worker.embedOnDevice(list), list.length); } catch { return null; }
  }
}

// ---------------------------------------------------------------------------------------------
// Model worker client.

/**
 * The page's client of the model worker. `makeWorker()` starts the worker (default: a module
 * worker at WORKER_URL through ctx.win.Worker).
 */
export function createModelWorker(ctx, { makeWorker } = {}) {
  const start = makeWorker ?? (() => new ctx.win.Worker(WORKER_URL, { type: 'module' }));
  let worker = null;
  let seq = 0;
  const pending = new Map(); // id -> {resolve, reject, progress}
  let idle = null;
  let meaning = null; // the shared load

  function stopIdle() {
    if (idle !== null) { ctx.timers.clearTimeout(idle); idle = null; }
  }

  function end() {
    stopIdle();
    const w = worker;
    worker = null;
    try { w?.terminate(); } catch { /* gone already */ }
  }

  function settled(id) {
    pending.delete(id);
    if (pending.size === 0) {
      stopIdle();
      idle = ctx.timers.setTimeout(() => { idle = null; if (pending.size === 0) end(); }, WORKER_IDLE_MS);
    }
  }

  function fail(message) {
    const jobs = [...pending.values()];
    pending.clear();
    end();
    for (const j of jobs) j.reject(new Error(message));
  }

  function onMessage(ev) {
    const m = ev?.data;
    if (!m || typeof m !== 'object') return;
    const job = pending.get(m.id);
    if (!job) return;
    if ('progress' in m) {
      const f = Number(m.progress);
      if (Number.isFinite(f)) { try { job.progress?.(Math.min(1, Math.max(0, f))); } catch { /* caller's */ } }
      return;
    }
    if ('error' in m) { settled(m.id); job.reject(new Error(String(m.error ?? 'failed'))); return; }
    if ('out' in m) { settled(m.id); job.resolve(m.out); }
  }

  function ensure() {
    if (worker) return worker;
    worker = start();
    worker.onmessage = onMessage;
    worker.onerror = (e) => fail((typeof e?.message === 'string' && e.message) || 'model worker stopped');
    worker.onmessageerror = () => fail('model worker stopped');
    return worker;
  }

  function workerJob(job, args, progress, transfer) {
    return new Promise((resolve, reject) => {
      stopIdle();
      const id = ++seq;
      pending.set(id, { resolve, reject, progress });
      try {
        ensure().postMessage({ id, job, args }, transfer ?? []);
      } catch (e) {
        pending.delete(id);
        reject(e instanceof Error ? e : new Error(String(e)));
      }
    });
  }

  function loadMeaning(progress) {
    if (!meaning) {
      meaning = workerJob('load', { what: 'meaning', base: ctx.modelBase }, progress);
      meaning.catch(() => { meaning = null; });
    }
    return meaning;
  }

  async function embedOnDevice(texts) {
    return workerJob('embed', { texts: Array.from(texts ?? [], (t) => String(t ?? '')), base: ctx.modelBase });
  }

  return { workerJob, loadMeaning, embedOnDevice, get running() { return !!worker; }, pendingJobs: () => pending.size };
}

// ---------------------------------------------------------------------------------------------
// The page's brains.

const sameOffer = (a, b) => !!a && !!b && a.id === b.id && a.model === b.model;

export function createBrains(ctx, { worker } = {}) {
  const listeners = new Set();
  const modelWorker = worker ?? createModelWorker(ctx);
  ctx.brain = null;

  const setBrain = (b) => {
    ctx.brain = b;
    for (const fn of [...listeners]) { try { fn(b); } catch { /* a listener's own */ } }
  };
  const say = (text, secs) => (ctx.botSay ?? ctx.say)?.(text, secs);

  let found = [];
  const listBrains = async () => {
    found = (await Promise.all(localServers.map((row) => probe(row)))).filter(Boolean);
    return found;
  };

  /** A probe that gives up on its own after PROBE_MS. */
  function probe(row) {
    return new Promise((resolve) => {
      const t = ctx.timers.setTimeout(() => resolve(null), PROBE_MS);
      probeServer(ctx, row).then((o) => { ctx.timers.clearTimeout(t); resolve(o); });
    });
  }

  function makeLocal(offer) {
    const b = new LocalBrain(ctx, offer);
    b.worker = modelWorker;
    return b;
  }

  function makeCloudBrain(fallbackOffer) {
    const send = (body, signal, onPiece) => {
      if (!ctx.cloud?.brain) return Promise.reject(codeError('offline', 'offline'));
      return ctx.cloud.brain(body, signal, onPiece);
    };
    const b = new CloudBrain(ctx, send, fallbackOffer ? makeLocal(fallbackOffer) : null);
    b.worker = modelWorker;
    return b;
  }

  function useBrain(offer, announce = false, fallbackOffer = null) {
    const b = offer?.cloud || offer?.id === 'cloud' ? makeCloudBrain(fallbackOffer) : makeLocal(offer);
    b.onDevice = ctx.store.get('meaning') === 'on';
    b.warm(ctx.bot ?? {});
    ctx.store.set(`ai:${b.app.id}`, 'yes');
    setBrain(b);
    // Its notes get vectors of this brain's embedder once the memory is loaded.
    Promise.resolve(ctx.memory?.ready).then(() => { if (ctx.brain === b) ctx.memory?.embedNotes?.(); }).catch(() => {});
    if (announce) {
      const pet = ctx.pet;
      try { pet?.poke?.(); } catch { /* no pet */ }
      if (pet) pet.thinking = true;
      ctx.timers.setTimeout(() => {
        if (pet) pet.thinking = false;
        try { pet?.do?.('jump'); } catch { /* no pet */ }
        say(b instanceof CloudBrain ? 'Cloud brain on! Ask me anything.' : 'Brain on! Ask me anything.', 3.5);
      }, 1400);
    }
    return b;
  }

  async function pickBrain(offer = false) {
    const found = await listBrains();
    const chosen = found.find((o) => ctx.store.get(`ai:${o.id}`) === 'yes') ?? null;
    const cur = ctx.brain;
    if (ctx.store.get('ai:cloud') === 'yes') {
      const same = cur instanceof CloudBrain
        && (chosen ? sameOffer(cur.fallback?.app, chosen) : !cur.fallback);
      if (!same) useBrain(cloudBrainInfo, false, chosen);
      return ctx.brain;
    }
    if (chosen) {
      if (!(cur instanceof LocalBrain && sameOffer(cur.app, chosen))) useBrain(chosen, false);
    } else if (cur) {
      setBrain(null);
    }
    if (offer && !ctx.brain) {
      if (ctx.store.get('ai:cloud') === null) ctx.offerBrain?.(cloudBrainInfo);
      else {
        const fresh = found.find((o) => ctx.store.get(`ai:${o.id}`) === null);
        if (fresh) ctx.offerBrain?.(fresh);
      }
    }
    return ctx.brain;
  }

  function backToBasic() {
    if (ctx.brain) ctx.store.set(`ai:${ctx.brain.app.id}`, 'no');
    setBrain(null);
    say('Okay, back to Basic.', 3);
  }

  function brainLabel(offer) {
    if (!offer) return { name: 'Basic', where: 'Simple commands, offline' };
    if (offer.cloud || offer.id === 'cloud') return { name: 'Cloud brain', where: 'Online' };
    return { name: cutChars(plain(offer.model), 60), where: `In ${offer.name}, on this computer` };
  }

  function brainIcon(offer) {
    if (!offer) return 'brain';
    return offer.cloud || offer.id === 'cloud' ? 'braincloud' : 'braindevice';
  }

  function brainStatus() {
    if (ctx.agentAnswering?.()) return 'Brain: an AI helper on your computer';
    const b = ctx.brain;
    let offer = b?.app ?? null;
    if (b instanceof CloudBrain && b.resting && b.fallback) offer = b.fallback.app;
    const { name, where } = brainLabel(offer);
    return `Brain: ${name}. ${where}`;
  }

  function json(messages, schema, limit, temperature, opts) {
    const b = ctx.brain;
    if (!b) return Promise.reject(codeError('no brain', 'off'));
    return b.json(messages, schema, limit, temperature, opts);
  }

  ctx.brains = {
    listBrains,
    probeServer: (row) => probeServer(ctx, row),
    localAi: (row, path, body) => localAi(ctx, row, path, body),
    pickBrain, useBrain, backToBasic, makeCloudBrain,
    get found() { return found; },
    brainLabel, brainIcon, brainStatus, json,
    onChange(fn) { listeners.add(fn); return () => listeners.delete(fn); },
    workerJob: modelWorker.workerJob,
    loadMeaning: modelWorker.loadMeaning,
    embedOnDevice: modelWorker.embedOnDevice,
    worker: modelWorker,
  };
  return ctx.brains;
}
