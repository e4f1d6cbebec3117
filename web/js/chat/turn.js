// The chat turn: the one routine that answers what the person says to their own bot. A line goes,
// in a fixed order, past the crisis and concern checks, then past every feature that may claim
// it, then to Basic, and only then to the brain. Whatever a brain says reaches the bubble, the log
// and the panel as plain text.
//
// createTurn(ctx) sets on ctx: chatTurn(line, again = false) → Promise, playAnswer(actions, text,
// secs), doTask(task) → Promise of bool, concernAllowed(), sayConcern(), turns = {running,
// lastEnd} and promptContext (the prompt's context blocks). It looks up, when called: pet, cond,
// moves, brain, brains (found: the local brains of the last listing), memory, news, habits,
// routines, jobs, agents, room, calendar, desk, safe, remindFromChat, chat, cards, openCrisis,
// cloud, voice, useFeature (the feature launcher), aiDisclosure (the AI notice), offers
// (offerCloudBrain, offerGiveBrain, offerMemoryHelper), and the feature questions (whatCanYouAsk,
// sendFilesAsk, canYouAsk, whereAreYou, selfieAsk, stickers, feedbackAsk, backupAsk, gameAsk,
// filesAsk). A missing question answers "not mine" and the line goes on.
import { cutChars } from '../page/helpers.js';
import { findFriend } from '../ui/features.js';
import { basicReply, concernLine, feelingActions, isCrisis, isConcern, isDoWord } from './basic.js';
import { abilitiesShort, devicesLine, makePromptContext, recentEvents } from './prompt.js';

export const TURN_LIMIT_MS = 30000;
export const THINKING_AFTER_MS = 1200;
export const CONCERN_EVERY_MS = 4 * 3600e3;
export const BASIC_EXPLAINED = "I'm on Basic, so I know commands, not chat. Tap Basic on this box to change my brain.";
export const TASK_FAILED = 'I couldn\'t set that one. Try "remind me at 3pm to stretch".';

export const thinkingLines = Object.freeze(['Hmm, let me think…', 'Ooh, thinking…', 'One sec…', 'Hmm…']);
export const lostLines = Object.freeze([
  'Sorry, I lost my thought. Say that again?', 'My brain blinked. One more time?', 'Oops, I dropped that. Tell me again?',
]);
export const notYetLines = Object.freeze(['Not yet!', 'Not yet! Working on it.', "Not yet. Give me time, I'll get there."]);
export const againLines = Object.freeze(['Still not yet. Tomorrow!', "Let's call that practice.", "That one didn't count. Tomorrow!"]);

const ROOM_OPEN = /\b(?:show|open|see)\b[^.?!]{0,12}\byour room\b/i;
const ROCKET = /\b(?:launch|fly|blast off|send up|shoot)\b[^.?!]{0,20}\brocket\b|\brocket\b[^.?!]{0,12}\b(?:launch|fly|blast off|go up)\b/i;
const SAFE_LOCK = /\b(?:lock|shut|close)\b[^.?!]{0,8}?\b(?:(?:my|the) )?safe\b/i;
const SAFE_OPEN = /\b(?:open|show|see|check)\b[^.?!]{0,12}?\b(?:(?:my|the) )?safe\b|^\s*(?:my )?safe\s*[.!?]?\s*$/i;
const FEEDBACK_TEXT = /\bfeedback\s*[:,-]\s*([\s\S]*)$/i;
const AI_APPS = /\b(?:chat ?gpt|codex|claude|gemini)\b|\b(?:draw|paint|sketch|generate|make|create)\b.{0,40}\b(?:picture|image|drawing|painting|logo|art)\b/i;
const CAN_YOU = /\b(?:can|could|will|would) you\b|\bare you able\b|\bdo you (?:know how|have)\b|\bhow do (?:i|you)\b|\bcan'?t you\b/i;
const SAY_LINE = /^\s*say\s/i;
const HANG_OK = new Set(['hang', ...feelingActions, 'wave', 'wink', 'love']);

const words = (line) => String(line ?? '').trim().split(/\s+/).filter(Boolean).length;

/** Whether a line is a plain command Basic may answer at once (a brain is not asked). */
export function plainCommand({ basic, news, brain, line }) {
  if (news || !basic.understood || !basic.actions.length) return false;
  return brain ? !!basic.command : words(line) <= 6;
}

/**
 * What a brain's answer may open: only a launcher word a brain may name, and a friend's name only
 * when it is one of the friends (list: the relay's Map); null for nothing.
 */
export function brainDo(ans, list) {
  if (!isDoWord(ans?.do)) return null;
  const who = typeof ans.who === 'string' ? ans.who.trim() : '';
  return { word: ans.do, who: who && findFriend(list, who) ? who : '' };
}

/** A streamed piece is shown unless it, or the text so far with it, holds a crisis phrase. */
export function pieceShows(soFar, piece) {
  return !isCrisis(piece) && !isCrisis(soFar ? `${soFar} ${piece}` : piece);
}

function stopped() {
  const e = new Error('stopped');
  e.code = 'stopped';
  return e;
}

export function createTurn(ctx) {
  const now = () => ctx.clock.now();
  const pick = (list) => ctx.pick(list);
  const turns = { running: 0, lastEnd: 0 };
  const say = (text, secs, opts) => (ctx.botSay ?? ctx.say)?.(text, secs, opts);
  const queue = (acts) => { try { ctx.pet?.queueAll?.(acts); } catch { /* no pet */ } };
  const later = (ms, fn) => ctx.timers.setTimeout(() => { try { fn(); } catch (e) { console.error(e); } }, ms);
  const has = (a) => { const pet = ctx.pet; return typeof pet?.has === 'function' ? !!pet.has(a) : true; };
  const botName = () => String(ctx.bot?.name ?? 'Dez');

  /** Calls a claimant: true only when it took the line; a missing or failing one is "not mine". */
  async function claim(fn, ...args) {
    if (typeof fn !== 'function') return false;
    try { return (await fn(...args)) === true; } catch (e) { console.error(e); return false; }
  }
  const member = (obj, name) => (obj && typeof obj[name] === 'function' ? obj[name].bind(obj) : null);

  function concernAllowed() {
    const said = ctx.store.get('concernSaid');
    const at = Number(said);
    return said === null || said === '' || !Number.isFinite(at) || now() - at > CONCERN_EVERY_MS;
  }

  function sayConcern() {
    ctx.store.set('concernSaid', String(now()));
    queue(['caring']);
    say(concernLine, 12);
  }

  function openCrisis() {
    if (typeof ctx.openCrisis === 'function') ctx.openCrisis();
  }

  // ---- playAnswer ----

  function practiseMove(move, secs) {
    const c = ctx.cond;
    let r;
    try { r = c?.practise?.(move); } catch { r = undefined; }
    if (!r) { say(pick(notYetLines), secs); return; }
    if (r.got) {
      const name = botName();
      const moveName = ctx.moveLabels?.[r.id]?.name ?? r.id;
      try { ctx.memory?.moment?.(`learned:${ctx.botKey()}:${r.id}`, `${name} learned ${moveName} because I kept asking`); } catch { /* best effort */ }
      ctx.moves?.announce?.(r.id, 'There! You kept asking, so I kept practising.');
      return;
    }
    let line;
    if (!r.fresh) line = pick(againLines);
    else if (r.n === 1) line = "Not yet! Ask me tomorrow, I'll practise.";
    else if (r.n === r.need - 1) line = 'So close! One more day.';
    else line = 'Closer! Ask me again tomorrow.';
    const pet = ctx.pet;
    if (pet) {
      pet.tryNext = { p: r.need > 0 ? r.n / r.need : 0, line };
      pet.queue?.push?.(`try:${r.id ?? move}`);
    }
  }

  function playAnswer(actions, text, secs) {
    const list = (Array.isArray(actions) ? actions : []).filter((a) => typeof a === 'string');
    const pet = ctx.pet;
    if (pet?.mode === 'hang' && list.some((a) => !HANG_OK.has(a))) { try { pet.unhang(); } catch { /* no pet */ } }
    const known = list.filter(has);
    if (known.length) queue(known);
    const missing = list.find((a) => !has(a));
    if (missing === undefined) { say(text, secs); return; }
    practiseMove(missing, secs);
  }

  // ---- doTask ----

  async function doTask(task) {
    const t = cutChars(String(task ?? '').trim(), 200);
    if (!t) return false;
    try {
      if (await claim(ctx.remindFromChat, t)) return true;
      return await claim(member(ctx.desk, 'answer'), t);
    } catch {
      return false;
    }
  }

  // ---- the claims of other features, in order (steps 7 to 21) ----

  function openRoom(line) {
    if (!ctx.room || !ROOM_OPEN.test(line)) return false;
    ctx.room.open?.();
    return true;
  }

  async function launchRocket(line) {
    if (!ctx.room || !ROCKET.test(line)) return false;
    const text = await ctx.room.launch?.();
    if (typeof text === 'string' && text.trim()) say(text, 3);
    return true;
  }

  async function abilities(line) {
    if (!(await claim(ctx.whatCanYouAsk, line))) return false;
    queue(['happy']);
    say("Lots! Here's everything. Tap one or just ask.", 4);
    ctx.openAbilities?.();
    return true;
  }

  async function safeTalk(line) {
    const safe = ctx.safe;
    if (!safe) return false;
    if (SAFE_LOCK.test(line)) {
      if (safe.isOpen?.()) {
        await safe.shut?.();
        ctx.room?.spinSafe?.();
        say('Locked.', 2);
      } else {
        say('Your safe is already locked.', 3);
      }
      return true;
    }
    if (SAFE_OPEN.test(line)) {
      const open = !!safe.isOpen?.();
      ctx.openFiles?.('safe');
      if (open) say('Here is your safe.', 3);
      return true;
    }
    return false;
  }

  async function feedback(line) {
    if (!(await claim(ctx.feedbackAsk, line))) return false;
    const m = FEEDBACK_TEXT.exec(line);
    ctx.openFeedback?.(m ? m[1].trim() : '');
    say("I'd love to hear it. Write it here and I'll pass it on.", 3);
    return true;
  }

  async function stickers(line) {
    if (!(await claim(member(ctx.stickers, 'asks'), line))) return false;
    ctx.stickers.open?.();
    say('Here they are. Pick one to send.', 3);
    return true;
  }

  async function game(line) {
    let word = null;
    try { word = await ctx.gameAsk?.(line); } catch { word = null; }
    if (!word || typeof word !== 'object') return false;
    if (word.line) say(word.line, 2.5);
    later(600, () => ctx.useFeature(word.word));
    return true;
  }

  async function files(line) {
    if (!(await claim(ctx.filesAsk, line))) return false;
    ctx.openFiles?.();
    const got = Number(ctx.fileSink?.()?.count ?? ctx.filesReceived?.() ?? 0) > 0;
    say(got ? 'Here are your files. Tap one to open it.' : "Nothing's come over yet.", 3);
    return true;
  }

  // Each step's claimant, in the turn's order; the feature answers the person itself when it
  // takes the line.
  const claims = [
    (line, again) => !again && claim(member(ctx.room, 'clayHear'), line),
    (line) => claim(member(ctx.calendar, 'answer'), line),
    (line) => claim(member(ctx.desk, 'answer'), line),
    (line) => claim(member(ctx.room, 'answer'), line),
    (line) => claim(member(ctx.room, 'toolTalk'), line),
    (line) => claim(member(ctx.room, 'weather'), line),
    openRoom,
    launchRocket,
    abilities,
    (line) => claim(ctx.sendFilesAsk, line),
    (line) => words(line) <= 14 && claim(ctx.canYouAsk, line),
    (line) => words(line) <= 7 && claim(ctx.whereAreYou, line),
    (line) => claim(ctx.remindFromChat, line),
    (line) => claim(ctx.selfieAsk, line),
    stickers,
    feedback,
    safeTalk,
    (line) => claim(ctx.backupAsk, line),
    (line) => words(line) <= 12 && game(line),
    files,
  ];

  // ---- chatTurn ----

  const onBasic = () => !ctx.brain && !ctx.agentAnswering?.() && !ctx.visitBusy?.();
  // The brain choice's last listing of the model servers on this computer.
  const foundLocalBrain = () => (ctx.brains?.found?.length ?? 0) > 0;

  async function localAnswer({ line, again, basic, news, brain, resting }) {
    if (resting && !basic.understood && !news) {
      queue(['confused']);
      say(pick(lostLines), 3.5);
      return;
    }
    if (news) {
      queue(news.actions ?? []);
      say(news.reply, 4);
      return;
    }
    if (!again && !brain && !basic.understood && ctx.memory?.keep) {
      let kept = '';
      try { kept = await ctx.memory.keep(line); } catch { kept = ''; }
      if (typeof kept === 'string' && kept.trim()) {
        queue(['happy']);
        say(kept, 3.5);
        ctx.news?.after?.(line);
        return;
      }
    }
    const chat = ctx.chat;
    let text = basic.reply;
    let secs = 3.5;
    if (!basic.understood && chat?.isOpen?.() && onBasic() && !chat.explained?.()) {
      chat.explain?.(6000);
      text = BASIC_EXPLAINED;
      secs = 6;
    }
    playAnswer(basic.actions, text, secs);
    ctx.news?.after?.(line);
    if (!basic.understood && chat?.isOpen?.()) chat.showIdeas?.(true, true);
    if (!ctx.brain && !basic.understood) {
      if (ctx.store.get('ai:cloud') === null) later(4000, () => ctx.offerCloudBrain?.());
      else if (ctx.onDesktop && !foundLocalBrain() && ctx.store.get('giveBrain') === null) {
        later(4000, () => ctx.offerGiveBrain?.());
      }
    }
  }

  async function memoBlocks(line, brain, hint) {
    const cloud = ctx.cloud;
    const [mem, devices] = await Promise.all([
      Promise.resolve().then(() => (ctx.memory?.isOn?.() === false ? '' : ctx.memory?.recall?.(line) ?? '')).catch(() => ''),
      devicesLine(line, {
        signedIn: !!cloud?.signedIn,
        // Greeted on either line: while the bot is away the standby line still reaches the devices.
        connected: !ctx.friends || !!(ctx.friends.ready || ctx.friends.sideReady),
        devices: (ms) => ctx.pipe?.devices?.(ms) ?? [],
      }).catch(() => ''),
    ]);
    let blocks = { me: '', now: '' };
    try { blocks = ctx.promptContext.build(line, hint) ?? blocks; } catch { /* empty blocks */ }
    const isCloud = brain?.app?.id === 'cloud';
    const capability = isCloud && (CAN_YOU.test(line) || AI_APPS.test(line)) ? abilitiesShort : '';
    const memo = [capability, devices, recentEvents(ctx, line), mem]
      .filter((s) => typeof s === 'string' && s.trim()).join('\n\n');
    if (ctx.store.get('debugPrompt') !== null) console.log('[prompt]', { me: blocks.me, now: blocks.now, about: memo });
    return { memo, now: String(blocks.now ?? ''), me: String(blocks.me ?? '') };
  }

  async function brainAnswer({ line, basic, news, brain }) {
    const pet = ctx.pet;
    const chat = ctx.chat;
    let soFar = '';
    let stream = null;
    let thinkTimer = null;
    let limitTimer = null;
    const controller = new AbortController();
    const speakingApplies = () => !!ctx.voice?.applies?.();
    const stopSpeaking = () => { if (stream) { try { ctx.voice?.stopSpeaking?.(); } catch { /* best effort */ } } };
    const cancelThinking = () => { if (thinkTimer !== null) { ctx.timers.clearTimeout(thinkTimer); thinkTimer = null; } };

    if (pet) pet.thinking = true;
    chat?.thinking?.(true);
    try { pet?.poke?.(); } catch { /* no pet */ }
    thinkTimer = ctx.timers.setTimeout(() => {
      thinkTimer = null;
      if (ctx.pet?.thinking) ctx.setBubble?.(ctx.bubble, pick(thinkingLines), 30);
    }, THINKING_AFTER_MS);

    const onPiece = (piece) => {
      if (controller.signal.aborted) return;
      const p = String(piece ?? '').trim();
      if (!p || !pieceShows(soFar, p)) return;
      cancelThinking();
      soFar = soFar ? `${soFar} ${p}` : p;
      ctx.setBubble?.(ctx.bubble, soFar, 30);
      if (!stream && speakingApplies()) {
        try { stream = ctx.voice?.openStream?.() ?? null; } catch { stream = null; }
      }
      try { stream?.feed?.(p); } catch { /* speech is best effort */ }
    };

    try {
      const limit = new Promise((_, reject) => {
        limitTimer = ctx.timers.setTimeout(() => {
          controller.abort();
          reject(stopped());
        }, TURN_LIMIT_MS);
      });
      const ask = (async () => {
        const { memo, now: today, me } = await memoBlocks(line, brain, news?.hint ?? '');
        if (controller.signal.aborted) throw stopped();
        const bot = { name: botName(), vibe: ctx.bot?.vibe ?? '' };
        const recent = ctx.recentChat?.(line, 16) ?? [];
        return brain.ask(line, bot, memo, today, me, onPiece, recent, { signal: controller.signal });
      })();
      ask.catch(() => {});
      const ans = await Promise.race([ask, limit]);
      ctx.timers.clearTimeout(limitTimer);
      limitTimer = null;
      const reply = String(ans?.reply ?? '');
      if (ans?.crisis === true || isCrisis(reply)) {
        stopSpeaking();
        openCrisis();
        return;
      }
      const actions = Array.isArray(ans?.actions) ? ans.actions : [];
      if (ans?.task) {
        queue(actions.filter(has));
        stopSpeaking();
        if (!(await doTask(ans.task))) say(TASK_FAILED, 4.5);
      } else {
        playAnswer(actions, reply, 4);
      }
      const act = brainDo(ans, ctx.friends?.list);
      if (act) later(700, () => ctx.useFeature(act.word, act.who));
      afterAnswer(line, reply, ans, brain);
    } catch (e) {
      if (limitTimer !== null) ctx.timers.clearTimeout(limitTimer);
      controller.abort();
      stopSpeaking();
      if (basic.understood) playAnswer(basic.actions, basic.reply, 3.5);
      else {
        queue(['confused']);
        say(pick(lostLines), 3.5);
      }
    } finally {
      cancelThinking();
      if (ctx.pet) ctx.pet.thinking = false;
      ctx.chat?.thinking?.(false);
      try { stream?.end?.(); } catch { /* best effort */ }
    }
  }

  function afterAnswer(line, reply, ans, brain) {
    try { ctx.aiDisclosure(); } catch { /* best effort */ }
    try { ctx.memory?.note?.('bot', reply); } catch { /* best effort */ }
    try { ctx.news?.after?.(line); } catch { /* best effort */ }
    if (ans?.risk === 'concern' && concernAllowed()) later(4500, sayConcern);
    if (!brain?.embedModel && !brain?.onDevice && ctx.store.get('meaning') === null) {
      later(6000, () => ctx.offerMemoryHelper?.());
    }
  }

  async function chatTurn(line, again = false) {
    const text = String(line ?? '');
    turns.running += 1;
    try {
      try { if (ctx.memory?.isOn?.()) ctx.habits?.talked?.(); } catch { /* best effort */ }
      if (!again) ctx.noteTalk?.('me', text);

      if (isCrisis(text)) { openCrisis(); return; }
      if (isConcern(text) && concernAllowed()) { sayConcern(); return; }

      if (!again) {
        try {
          ctx.memory?.note?.('them', text);
          ctx.memory?.moment?.('first-chat', `They had their first chat with ${botName()}`);
        } catch { /* memory is best effort */ }
        try { ctx.cond?.did?.('chat'); } catch { /* best effort */ }
        for (const hear of [member(ctx.routines, 'hear'), member(ctx.jobs, 'hear'), member(ctx.agents, 'hear')]) {
          if (await claim(hear, text)) return;
        }
      }
      let news = null;
      if (!again) {
        try { news = (await ctx.news?.heard?.(text)) ?? null; } catch { news = null; }
        if (news && typeof news !== 'object') news = null;
      }
      for (const c of claims) {
        if (await c(text, again)) return;
      }

      const basic = basicReply(text, botName(), ctx.random);
      const cur = ctx.brain ?? null;
      const resting = !!cur && cur.app?.id === 'cloud' && !!cur.resting && !cur.fallback;
      const brain = resting ? null : cur;
      const plain = plainCommand({ basic, news, brain, line: text });
      if (!brain || plain || SAY_LINE.test(text)) {
        await localAnswer({ line: text, again, basic, news, brain, resting });
        return;
      }
      await brainAnswer({ line: text, basic, news, brain });
    } finally {
      turns.running -= 1;
      turns.lastEnd = now();
    }
  }

  const promptContext = makePromptContext(ctx);
  const api = { chatTurn, playAnswer, doTask, concernAllowed, sayConcern, turns, promptContext };
  Object.assign(ctx, api);
  return api;
}
