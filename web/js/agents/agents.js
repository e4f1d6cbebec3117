// The page's side of the agent channel: every request an AI helper (MCP server, command-line
// tools) or an add-on sends the running app arrives as the event "agent" {id, cmd, args} and is
// answered exactly once with `agent_reply` {id, result}. Results are {text} or {error} (voice
// clips add `audio`), written for the agent's model.
//
// createAgents(o) → agents {open, hear, driving, place, call, serve}. `o` holds what the page
// gives (see agentOptions): native calls, store, Pet, speech, cards, clock and timers, and the
// subsystems that may be missing (files, picture, offers, jobs, toys, deskNote, forward): a missing
// one answers in plain words, never with a made-up success.
import { createQuestions, readWait, textOf } from './questions.js';
import { createHelpersCard } from './helpers-card.js';
import { createAddons } from './addons.js';
import { cutChars, parseJson, plainAll, textMakers } from '../page/helpers.js';

export const MODES = Object.freeze({
  off: 'Agents are turned off in Quorins. Carry on in the chat instead.',
  quiet: 'talk and ask where the bot is',
  attention: 'talk, ask, and come find the person when it matters',
});

export const agentActs = Object.freeze([
  'wave', 'wink', 'jump', 'flip', 'frontflip', 'cartwheel', 'handstand', 'twist', 'doubleflip', 'tricks',
  'dance', 'spin', 'love', 'sleep', 'wake', 'lockin', 'come', 'happy', 'excited', 'proud', 'laugh', 'shy',
  'blush', 'curious', 'determined', 'surprised', 'confused', 'bored', 'oops', 'windup', 'doubletake', 'bop',
  'hide', 'strut', 'huff',
]);

export const botVoices = Object.freeze({
  pip: 'minerva', zap: 'atlas', juno: 'juno', sprocket: 'hyperion', ziggy: 'andromeda', nori: 'theia',
});
export const voiceNames = Object.freeze([
  'thalia', 'andromeda', 'helena', 'luna', 'juno', 'apollo', 'arcas', 'aries', 'hermes', 'zeus', 'minerva',
  'atlas', 'hyperion', 'theia',
]);

export const HEAR_BACK_MS = 30000;
export const DRIVING_MS = 90000;
export const CLIP_MAX = 500;
// An agent's client name is kept to this many characters, and `aiOn` to this many apps (the
// ones heard from longest ago go first): a client may call itself anything, as often as it likes.
export const CLIENT_CHARS = 60;
export const AI_ON_MAX = 24;
// How much of an unknown command name an answer repeats.
const ECHO_CHARS = 60;

const APPS = [
  [/claude[- ]code/i, 'claude-code', 'Claude Code'],
  [/claude/i, 'claude-desktop', 'Claude'],
  [/codex/i, 'codex', 'Codex'],
  [/gemini/i, 'gemini', 'Gemini CLI'],
  [/cursor/i, 'cursor', 'Cursor'],
  [/windsurf|codeium/i, 'windsurf', 'Windsurf'],
  [/visual studio code|vs ?code/i, 'vscode', 'VS Code'],
];

/** The app key and display name of an MCP client's name. */
export function appOf(client) {
  const name = String(client ?? '');
  for (const [re, key, shown] of APPS) if (re.test(name)) return { key, name: shown };
  return { key: name.toLowerCase().replace(/[^a-z0-9]+/g, '-').slice(0, 30), name };
}

/** The agent mode stored under `agents`. */
export function modeOf(store) {
  const m = store.get('agents');
  return m === 'off' || m === 'quiet' ? m : 'attention';
}

/** The placement stored under `ontop`. */
export function placementOf(store) {
  const v = store.get('ontop');
  return v === 'behind' || v === 'needed' ? 'behind' : 'always';
}

/** A stored JSON object, or an empty one. */
export function readObject(store, key) {
  const v = parseJson(store.get(key), null);
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

/**
 * `aiOn` kept small: at most AI_ON_MAX apps, the ones heard from longest ago dropped, each name
 * clipped (older versions kept names of any length).
 */
export function boundApps(on) {
  const t = (v) => (Number.isFinite(Number(v?.t)) ? Number(v.t) : 0);
  // The newest kept (of two heard in the same millisecond, the one noted later), and kept oldest
  // first, so that the order of the entries is the order they were heard in.
  const kept = Object.entries(on).map((e, i) => [e, i]).sort(([a, i], [b, j]) => t(b[1]) - t(a[1]) || j - i)
    .slice(0, AI_ON_MAX).map(([e]) => e).reverse();
  return Object.fromEntries(kept.map(([k, v]) => [k, { name: cutChars(textOf(v?.name), CLIENT_CHARS), t: t(v) }]));
}

/** "a", "a or b", "a, b or c" with the given word. */
export function joinWords(list, word) {
  if (list.length <= 1) return list.join('');
  return `${list.slice(0, -1).join(', ')} ${word} ${list[list.length - 1]}`;
}

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

/** Standard Base64 with the = filler. */
export function base64(bytes) {
  let out = '';
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += B64[n >> 18] + B64[(n >> 12) & 63] + B64[(n >> 6) & 63] + B64[n & 63];
  }
  const left = bytes.length - i;
  if (left === 1) {
    const n = bytes[i] << 16;
    out += `${B64[n >> 18]}${B64[(n >> 12) & 63]}==`;
  } else if (left === 2) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += `${B64[n >> 18]}${B64[(n >> 12) & 63]}${B64[(n >> 6) & 63]}=`;
  }
  return out;
}

/** The text with a closing point, unless it has one; empty stays empty. */
const sentence = (t) => {
  const s = String(t ?? '').trim();
  return !s || /[.!?]$/.test(s) ? s : `${s}.`;
};

const errorText = (e) => String(e?.message ?? e ?? '');
const fail = (e) => ({ error: `Something went wrong: ${errorText(e)}` });

export function createAgents(o) {
  const { store, timers } = o;
  const now = () => o.clock.now();
  const bot = () => String(o.botName?.() ?? 'The bot');
  const away = () => !!o.away?.();
  const pet = () => o.pet ?? null;
  const mode = () => modeOf(store);
  const hearing = { lines: [], listener: null, lastListen: 0, back: null };
  // Requests still waiting, by id: the channel says "agent-gone" when a client hangs up, and
  // what the request still holds (a queued question, its card, a listener) is withdrawn.
  const waiting = new Map();
  const started = now();
  let lastMove = started;
  let lastCursor = null;

  const questions = createQuestions(Object.assign(Object.create(o), { mode, placement: () => placementOf(store) }));
  const addons = o.addons ?? createAddons({
    store, lock: o.lock, files: o.files, ask: questions.consent, clock: o.clock, randomBytes: o.randomBytes,
  });

  function place(value) {
    if (value === 'always' || value === 'behind') {
      store.set('ontop', value);
      Promise.resolve(o.invoke('set_on_top', { on: value === 'always' })).catch(() => {});
    }
    return placementOf(store);
  }

  function driving() {
    if (mode() === 'off') return false;
    return !!hearing.listener || (hearing.lastListen > 0 && now() - hearing.lastListen < DRIVING_MS);
  }

  function stopBack() {
    if (hearing.back === null) return;
    timers.clearTimeout(hearing.back);
    hearing.back = null;
    const p = pet();
    if (p) p.thinking = false;
  }

  function hear(line) {
    if (!driving()) return false;
    const text = String(line ?? '');
    if (hearing.listener) hearing.listener(text);
    else hearing.lines.push(text);
    const p = pet();
    p?.poke?.();
    if (p) p.thinking = true;
    if (hearing.back !== null) timers.clearTimeout(hearing.back);
    hearing.back = timers.setTimeout(() => {
      hearing.back = null;
      const q = pet();
      if (q) q.thinking = false;
      const i = hearing.lines.indexOf(text);
      if (i >= 0) hearing.lines.splice(i, 1);
      Promise.resolve(o.ownBrain?.(text)).catch(() => {});
    }, HEAR_BACK_MS);
    return true;
  }

  const saidText = (lines) => ({
    text: `They said to ${bot()}: ${lines.map((l) => JSON.stringify(l)).join(', then ')}. Answer with say, and act if it fits.`,
  });

  /** The hang-up of request `id`: `gone` once its client went; `onGone(fn)` → a function to stop watching. */
  function watch(id) {
    const hooks = new Set();
    const w = {
      gone: false,
      onGone(fn) {
        if (w.gone) { fn(); return () => {}; }
        hooks.add(fn);
        return () => hooks.delete(fn);
      },
      fire() {
        if (w.gone) return;
        w.gone = true;
        for (const fn of [...hooks]) fn();
        hooks.clear();
      },
    };
    if (id !== undefined && id !== null) waiting.set(id, w);
    return w;
  }

  function listen(args, gone = null) {
    hearing.lastListen = now();
    if (hearing.lines.length) return saidText(hearing.lines.splice(0));
    const wait = readWait(args.wait_seconds);
    // One listener at a time: the one before goes home empty-handed.
    hearing.listener?.(null);
    return new Promise((resolve) => {
      let timer = null;
      const me = (line) => {
        timers.clearTimeout(timer);
        if (hearing.listener === me) hearing.listener = null;
        hearing.lastListen = now();
        if (line === null) resolve({ text: `Nothing said to ${bot()} yet: another listen call took over.` });
        else resolve(saidText([line]));
      };
      hearing.listener = me;
      // A listener whose agent hung up takes no line away from the next one.
      gone?.onGone(() => {
        if (hearing.listener !== me) return;
        timers.clearTimeout(timer);
        hearing.listener = null;
        resolve({ text: 'The agent hung up, so it stopped listening.' });
      });
      timer = timers.setTimeout(() => {
        if (hearing.listener === me) hearing.listener = null;
        hearing.lastListen = now();
        resolve({ text: `Nothing said to ${bot()} in ${wait} seconds. Call listen again to keep listening.` });
      }, wait * 1000);
    });
  }

  function noteClient(client) {
    const { key, name } = appOf(client);
    const on = readObject(store, 'aiOn');
    const fresh = !Object.hasOwn(on, key);
    delete on[key];
    on[key] = { name, t: now() };
    store.set('aiOn', JSON.stringify(boundApps(on)));
    if (fresh && !away()) {
      const p = pet();
      p?.poke?.();
      p?.queueAll?.(['excited']);
      o.say?.(`We're connected! ${name} can talk to you through me now.`, 4);
    }
  }

  function say(args) {
    const text = cutChars(textOf(args.text).trim(), 200);
    if (!text) return { error: 'Nothing to say: text was empty.' };
    if (away()) {
      o.pillLine?.(`${bot()}: ${text}`);
      return { text: `${bot()} is out visiting a friend, so it showed in the small bar at the bottom of the screen.` };
    }
    stopBack();
    const urgent = !!args.urgent && mode() === 'attention';
    const go = () => {
      o.say?.(text, 5);
      if (urgent) pet()?.queueAll?.(['wave']);
      return { text: `${bot()} said it.` };
    };
    return urgent ? questions.come().then(go) : go();
  }

  function act(args) {
    const asked = Array.isArray(args.actions) ? args.actions : [];
    const words = asked.filter((a) => typeof a === 'string' && agentActs.includes(a)).slice(0, 4);
    if (!words.length) return { error: `Unknown actions. Use some of: ${agentActs.join(', ')}.` };
    if (away()) return { text: `${bot()} is out visiting a friend right now.` };
    const p = pet();
    const has = (w) => (typeof p?.has === 'function' ? !!p.has(w) : false);
    const known = words.filter(has);
    const missing = words.filter((w) => !has(w));
    if (!known.length) return { text: `${bot()} hasn't learned ${joinWords(missing, 'or')} yet.` };
    stopBack();
    p.poke?.();
    p.queueAll?.(known);
    if (!missing.length) return { text: 'Done.' };
    return { text: `Done, apart from ${joinWords(missing, 'and')}: ${bot()} hasn't learned that yet.` };
  }

  async function status() {
    let screen = null;
    try { screen = await o.invoke('cursor_screen'); } catch { screen = null; }
    const secs = Math.round((now() - lastMove) / 1000);
    const n = Number.isFinite(screen?.screens) ? screen.screens : 1;
    const friends = Number(o.friendsOnline?.() ?? 0) || 0;
    const parts = [
      `The bot is ${bot()}${away() ? ', out visiting a friend' : ''}.`,
      String(o.condition?.() ?? ''),
      `The person last moved the mouse ${secs < 2 ? 'just now' : `${secs} seconds ago`}.`,
      `${n} screen${n > 1 ? 's' : ''}.`,
      sentence(o.brainInfo?.()),
      friends > 0 ? `Friends online: ${friends}.` : 'No friends online.',
      `Agents may ${MODES[mode()]}.`,
    ];
    return { text: parts.filter(Boolean).join(' ') };
  }

  async function toy(args) {
    if (away()) return { error: `${bot()} is out visiting a friend right now. Try again when it's back.` };
    const text = cutChars(textOf(args.text).trim(), 200);
    stopBack();
    const toys = o.toys;
    const needToys = () => { if (!toys) throw new Error("the presents aren't here yet."); return toys; };
    switch (args.kind) {
      case 'ball':
        if (typeof o.startBall !== 'function') throw new Error("the ball game isn't here yet.");
        if (o.startBall()) {
          return { text: `${bot()} started a game of ball. They hit it by swiping the mouse through it; ${bot()} bonks it back. It ends when they press Stop or stop playing.` };
        }
        return { text: `${bot()} is already playing ball.` };
      case 'gift':
        needToys().gift(text);
        return { text: `A present landed next to ${bot()}. When they click it, it opens and ${bot()} says your message.` };
      case 'balloon':
        needToys().balloon(text);
        return { text: `${bot()} is holding a balloon${text ? ' and saying your message' : ''}. It floats away after a few seconds.` };
      case 'note':
        if (!text) return { error: 'A note needs text.' };
        // The desk keeps it with the person's own papers; only a full pad gets the screen note.
        if (!o.deskNote?.(text)) needToys().note(text);
        return { text: 'A sticky note is on their screen until they close it.' };
      default:
        return { error: 'Unknown toy. Use ball, gift, balloon or note.' };
    }
  }

  async function listDevices() {
    const files = o.files;
    if (!files) return { error: 'Files only go from the computer.' };
    const names = (await files.devices()).map((d) => String(d?.name ?? ''));
    if (!names.length) return { text: "None of the person's other devices is on right now." };
    return { text: `On now: ${names.join(', ')}.` };
  }

  async function sendFile(args) {
    const files = o.files;
    if (!files) return { error: 'Files only go from the computer.' };
    try {
      const path = textOf(args.path);
      const name = cutChars(path.slice(path.lastIndexOf('/') + 1).split('\\').pop(), 60);
      if (!name) return { error: 'Which file?' };
      const given = textOf(args.device);
      const device = given ? cutChars(given, 30) : 'your other device';
      const answer = await o.ask?.(`Send ${name} to ${device}?`, ['Yes', 'No']);
      if (answer === 'No') return { text: 'The person said no.' };
      if (answer !== 'Yes') return { text: "The person didn't answer, so it wasn't sent." };
      return { text: String(await files.sendPath(path, given)) };
    } catch (e) {
      return { error: errorText(e) };
    }
  }

  async function voiceClip(args) {
    // Only where files can be reached (the desktop app): the phone has its own voice.
    if (!o.files) return { error: 'Voice clips are only made on the computer.' };
    const text = textOf(args.text).replace(/\s+/g, ' ').trim();
    if (!text) return { error: 'Nothing to say: text was empty.' };
    if (Array.from(text).length > CLIP_MAX) return { error: 'Too long: one clip is at most 500 characters.' };
    const key = textOf(args.bot).toLowerCase();
    if (!Object.hasOwn(botVoices, key)) return { error: `Unknown bot. Use one of: ${Object.keys(botVoices).join(', ')}.` };
    const asked = textOf(args.voice).toLowerCase().trim();
    if (asked && !voiceNames.includes(asked)) return { error: `Unknown voice. Use one of: ${voiceNames.join(', ')}.` };
    const token = textOf(store.get('cloudToken'));
    if (!token) return { error: 'Quorins is not signed in on this computer, so it cannot use Quorins Voice.' };
    const cloud = o.cloud?.() ?? null;
    if (!cloud?.apiBase) throw new Error("the account client isn't ready.");
    let res;
    try {
      res = await o.fetch(`${cloud.apiBase}/voice/speak`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}`, 'X-Quorins': cloud.header },
        body: JSON.stringify({ text, bot: key, voice: `dg:aura-2-${asked || botVoices[key]}-en` }),
      });
    } catch {
      return { error: "Couldn't reach Quorins Voice. Is the computer online?" };
    }
    if (!res.ok) {
      let said = null;
      try { said = JSON.parse(await res.text())?.error; } catch { said = null; }
      return { error: typeof said === 'string' && said ? said : `Quorins Voice said no (${res.status}).` };
    }
    const bytes = new Uint8Array(await res.arrayBuffer());
    return { text: `${Array.from(text).length} characters in ${key}'s voice.`, audio: base64(bytes) };
  }

  function offers() {
    if (!o.offers) throw new Error('made objects need the room, which is not here yet.');
    return o.offers;
  }

  /** Runs a command in this window under `m`; `gone` (watch) withdraws what waits for the person. */
  async function runHere(cmd, args, m, gone = null) {
    const urgent = !!args.urgent && m === 'attention';
    switch (cmd) {
      case 'say': return say(args);
      case 'ask': return questions.ask(args, urgent, gone);
      case 'show': return questions.show(args, urgent, gone);
      case 'toy': return toy(args);
      case 'listen': return listen(args, gone);
      case 'act': return act(args);
      case 'status': return status();
      case 'list_devices': return listDevices();
      case 'send_file': return sendFile(args);
      default: return { error: `Unknown tool: ${cutChars(String(cmd), ECHO_CHARS)}` };
    }
  }

  async function decide(cmd, args, client, gone) {
    if (cmd === 'hello') return { text: 'Hi.' };
    if (typeof cmd === 'string' && cmd.startsWith('addon.')) {
      return addons.call(cmd, args);
    }
    const m = mode();
    if (m === 'off') return { error: MODES.off };
    if (cmd === 'send_file' || cmd === 'list_devices') return runHere(cmd, args, m);
    if (cmd === 'send_picture') return questions.sendPicture(args, client ?? '', gone);
    if (cmd === 'voice_clip') return voiceClip(args);
    if (cmd === 'object_brief') return offers().brief();
    if (cmd === 'make_object') return offers().make(args);
    const jobs = o.jobs?.() ?? null;
    if ((cmd === 'ask' || cmd === 'say') && jobs?.reaches?.()) {
      const app = client != null ? readObject(store, 'aiOn')[appOf(client).key]?.name ?? null : null;
      if (cmd === 'say') jobs.tell?.(cutChars(textOf(args.text).trim(), 200), app);
      return runHere(cmd, cmd === 'ask' ? { ...args, _app: app } : args, m, gone);
    }
    if (o.elsewhere?.() && typeof o.forward === 'function') {
      const r = await o.forward(cmd, args, m);
      if (r != null) return r;
    }
    return runHere(cmd, args, m, gone);
  }

  /** Serves one "agent" event; answers it exactly once. */
  async function serve(payload) {
    const id = payload?.id;
    const gone = watch(id);
    let result;
    try {
      const given = payload?.args;
      // Every text an agent sends may be shown: none of it may turn itself around.
      const args = given && typeof given === 'object' && !Array.isArray(given) ? plainAll(given) : {};
      let client = null;
      if (Object.hasOwn(args, '_client')) {
        client = cutChars(textOf(args._client), CLIENT_CHARS);
        delete args._client;
        noteClient(client);
      }
      result = await decide(payload?.cmd, args, client, gone);
      if (!result || typeof result !== 'object') result = fail('no answer.');
    } catch (e) {
      result = fail(e);
    }
    if (waiting.get(id) === gone) waiting.delete(id);
    // A reply the channel no longer waits for is dropped there; the page goes on.
    try { await o.invoke('agent_reply', { id, result }); } catch { /* the channel stopped waiting */ }
    return result;
  }

  /** A request forwarded from the person's other device, run under that device's mode. */
  async function call(cmd, args, m) {
    if (m !== 'quiet' && m !== 'attention') return { error: MODES.off };
    try {
      const a = args && typeof args === 'object' && !Array.isArray(args) ? plainAll(args) : {};
      return await runHere(cmd, a, m);
    } catch (e) {
      return fail(e);
    }
  }

  const card = createHelpersCard(Object.assign(Object.create(o), { mode, place, ask: questions.ask, addons }));
  const agents = { open: card.open, hear, driving, place, call, serve, questions, card, addons };

  // Start: the window's place in front or behind, the mouse watch, the channel.
  Promise.resolve(o.invoke('set_on_top', { on: placementOf(store) === 'always' })).catch(() => {});
  Promise.resolve(o.listen?.('cursor', (ev) => {
    const seen = [].concat(ev?.payload ?? []).join(',');
    if (seen !== lastCursor) { lastCursor = seen; lastMove = now(); }
  })).catch(() => {});
  Promise.resolve(o.listen?.('agent', (ev) => { serve(ev?.payload); })).catch(() => {});
  Promise.resolve(o.listen?.('agent-gone', (ev) => {
    const id = ev?.payload?.id;
    const w = waiting.get(id);
    waiting.delete(id);
    w?.fire();
  })).catch(() => {});
  if (o.channel !== false) Promise.resolve(o.invoke('agent_ready')).catch(() => {});
  card.startNotice();
  return agents;
}

/** One sentence on the bot's state for agents; empty without the condition. */
export function conditionLine(ctx) {
  const cond = ctx.cond;
  if (!cond) return '';
  const name = ctx.bot?.name ?? 'The bot';
  const days = Number(cond.days) || 0;
  const together = days > 0 ? ` (${days} ${days === 1 ? 'day' : 'days'} together)` : '';
  return `${name} is ${cond.words}, and ${name} and the person are ${String(cond.level ?? '').toLowerCase()}${together}. `
    + 'Only the person changes this, by playing.';
}

/** How many friends are online: 0 while the relay is not greeted. `list` is the relay's Map id -> entry. */
export function friendsOnline(friends) {
  if (!friends?.ready || !(friends.list instanceof Map)) return 0;
  let n = 0;
  for (const f of friends.list.values()) if (f?.online) n += 1;
  return n;
}

/** The options of createAgents from the page's ctx; members of unbuilt subsystems stay absent. */
export function agentOptions(ctx) {
  const main = ctx.label === 'main' && !ctx.personWindow;
  const cards = () => ctx.cards;
  const visiting = () => !!(typeof ctx.visiting === 'function' ? ctx.visiting() : ctx.visiting);
  return {
    invoke: ctx.invoke,
    listen: ctx.listen,
    store: ctx.store,
    get pet() { return ctx.pet; },
    clock: ctx.clock,
    timers: ctx.timers,
    doc: ctx.doc,
    el: textMakers(ctx).el,
    say: (text, secs) => (ctx.botSay ? ctx.botSay(text, secs, { asked: true }) : ctx.say?.(text, secs)),
    speak: (text) => {
      try {
        if (ctx.voice?.readAloud) ctx.voice.readAloud(text, ctx.botKey());
        else if (ctx.voiceOn?.()) ctx.speakSystem?.(text, ctx.botKey());
      } catch { /* reading aloud is best effort */ }
    },
    ask: (text, choices) => ctx.botAsk?.(text, choices, 60) ?? Promise.resolve(null),
    botName: () => ctx.bot?.name ?? 'The bot',
    width: () => ctx.viewWidth ?? ctx.size?.().w ?? 0,
    away: visiting,
    pillLine: (text) => ctx.pillSay?.(text),
    elsewhere: () => !!ctx.friends?.away,
    forward: ctx.forwardToAway,
    openCard: (kind) => cards()?.openCard(kind),
    closeCard: () => cards()?.closeCard(),
    cardKind: () => cards()?.kind?.() ?? null,
    condition: () => conditionLine(ctx),
    brainInfo: () => {
      if (ctx.agents?.driving?.()) return 'Brain: an AI helper on your computer';
      return ctx.brains?.brainStatus?.() ?? 'Brain: Basic. Simple commands, offline';
    },
    friendsOnline: () => friendsOnline(ctx.friends),
    ownBrain: (line) => ctx.chatTurn?.(line, true),
    answered: () => ctx.cond?.did?.('answered'),
    startBall: ctx.startBall,
    toys: ctx.toys,
    deskNote: (text) => ctx.desk?.agentNote?.(text) ?? null,
    confetti: () => ctx.confettiBurst?.(),
    files: ctx.fileAccess ?? null,
    picture: ctx.room?.previewPicture && ctx.room?.keepSent && ctx.fileAccess
      ? { read: (p) => ctx.fileAccess.readPicture(p), preview: (d) => ctx.room.previewPicture(d), keep: (d, w) => ctx.room.keepSent(d, w) }
      : null,
    offers: ctx.objectOffers ?? null,
    channel: ctx.label === 'main',
    jobs: () => (main ? ctx.jobs ?? null : null),
    esc: ctx.esc,
    mainBot: () => main && !!ctx.inApp && !!ctx.onDesktop,
    quiet: () => !cards()?.isOpen?.() && !ctx.chat?.isOpen?.() && !ctx.ring?.isOpen?.() && !visiting() && !ctx.playing?.(),
    giveJob: () => ctx.jobs?.talk?.(),
    cloud: () => ctx.cloud ?? null,
    fetch: (...a) => (ctx.fetch ?? ctx.win.fetch.bind(ctx.win))(...a),
    randomBytes: (n) => ctx.win.crypto.getRandomValues(new Uint8Array(n)),
    lock: ctx.lock ?? null,
  };
}

/** The agent module of a bot window in the app, with its card and ring item. */
export function startAgents(ctx) {
  if (!ctx.inApp) return null;
  const agents = createAgents(agentOptions(ctx));
  ctx.agents = agents;
  // The chat panel and the turn name an AI helper as the brain while one drives.
  ctx.agentAnswering = () => agents.driving();
  if (agents.card && ctx.label === 'main' && !ctx.personWindow && ctx.onDesktop) {
    ctx.menus?.provideCard?.('helpers', () => agents.open());
    try {
      ctx.menus?.provideMenuItem?.('agents', { run: () => agents.open(), shown: () => !!ctx.onDesktop });
    } catch { /* the ring has no slot for it */ }
  }
  return agents;
}
