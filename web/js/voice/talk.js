// Talking: when the bot listens and what happens with what it hears. One listening session at a
// time, shown in the chat panel (the mic button, the push-to-talk key) or without it; the wake
// phrase ("Hey" and the bot's name); the conversation loop that listens again after each answer
// (after a chime), stops the bot when the person talks over it and ends when they go quiet.
//
// createTalk(ctx) sets ctx.talk = {listenInChat, listenHandsFree, stopListening, setWake, onWake,
// conversationLoop, endConversation, inConversation, hearingTrouble, sayFallback, setTalkKey,
// talkKeyOn, wakeOn, …}, the chat panel's hooks ctx.listening, ctx.wake and ctx.talkLoop, and
// ctx.chimedAt (when the last chime played; null before the first).
// It looks up, when called: ctx.voice (openMic, startListening, watchForVoice, transcribe,
// earsSetUp, earsReady, prepareEars, EARS_SIZE, hearer, cloudVoiceMode, ownKeyMode), ctx.downloadCard, ctx.speaking, ctx.chat,
// ctx.chatTurn, ctx.turns, ctx.talkLog, ctx.pet, ctx.botModel, ctx.visitBusy, ctx.visitLine.
import { basicReply } from '../chat/basic.js';
import { platformText } from '../page/platformTexts.js';

export const FOLLOW_UP_S = 10;
export const LOOP_MS = 150;
export const LOOP_LIMIT_MS = 60000;
export const NO_ANSWER_MS = 2500;
export const QUIET_MS = 300;
export const CUT_SHORT_MS = 300;
export const FALLBACK_GAP_MS = 60000;
export const WAKE_AFTER_MS = 10000;
export const LEAD_WORDS = Object.freeze(['hey', 'hi', 'hello', 'ok', 'okay', 'yo', 'oh', 'hay', 'a']);
export const EARS_TITLE = 'Getting my ears';
export const TALK_KEY = 'Ctrl+Shift+Space';
const PIECE_S = 0.032;

/** Edit distance between two words. */
export function levenshtein(a, b) {
  const m = a.length, n = b.length;
  let prev = Array.from({ length: n + 1 }, (_, j) => j);
  for (let i = 1; i <= m; i++) {
    const cur = [i];
    for (let j = 1; j <= n; j++) cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    prev = cur;
  }
  return prev[n];
}

/** The words after the wake phrase ("" when nothing follows), or null when the text does not wake the bot. */
export function matchWake(text, name) {
  const n = String(name ?? '').toLowerCase().replace(/[^a-z]/g, '');
  if (!n) return null;
  const words = String(text ?? '').toLowerCase().replace(/[^a-z' ]/g, ' ').split(/\s+/).filter(Boolean);
  for (let i = 0; i < Math.min(3, words.length); i++) {
    const w = words[i].replace(/'s$/, '');
    let hit = w === n;
    if (!hit && n.length >= 3 && i > 0 && LEAD_WORDS.includes(words[i - 1])) {
      const d = levenshtein(w, n);
      hit = d <= 1 || (w[0] === n[0] && w.length <= n.length + 1 && d <= 2);
    }
    if (!hit) hit = LEAD_WORDS.some((l) => l.length >= 2 && w === l + n);
    if (hit) return words.slice(i + 1).join(' ');
  }
  return null;
}

/** The person's sentence for a hearing failure. */
export function hearingTrouble(message) {
  const m = String(message ?? '');
  if (m === 'no-mic-permission') return platformText('noMicPermission') || "I can't hear you. Check that the microphone is on and allowed in your sound settings.";
  if (m === 'no-mic') return "I can't find a microphone.";
  if (m === 'mic-silent') return "Your microphone isn't sending any sound. Check that it isn't muted.";
  return "My ears aren't working right now. You can still type.";
}

/**
 * The wake listener on a microphone handle: collects each utterance (from the last 0.5 s before
 * the voice to a pause of 0.55 s), transcribes those with more than 0.25 s of voice, one at a
 * time (the newest waiting one next), and calls onWake(rest, secs) on a match.
 */
export function wakeListener(handle, { name, busy, onWake, transcribe, mono }) {
  let stopped = false;
  let voiced = false;
  let utt = null; // {pieces, voiced, silence}
  let pending = null;
  let running = false;
  const samplesOf = (p) => (p && p.data ? p.data : p);

  function run(pieces) {
    running = true;
    const size = pieces.reduce((n, p) => n + p.length, 0);
    const all = new Float32Array(size);
    let o = 0;
    for (const p of pieces) { all.set(p, o); o += p.length; }
    const t0 = mono();
    Promise.resolve().then(() => transcribe(all)).then((text) => {
      const secs = (mono() - t0) / 1000;
      if (stopped || busy()) return;
      const rest = matchWake(text, typeof name === 'function' ? name() : name);
      if (rest !== null) onWake(rest, secs);
    }).catch(() => { /* a failed wake transcription is silent */ }).finally(() => {
      running = false;
      if (pending && !stopped) { const p = pending; pending = null; run(p); }
    });
  }

  const off = handle.listen((piece) => {
    if (stopped) return;
    if (busy()) { utt = null; pending = null; voiced = false; return; }
    const prob = Number(piece?.prob) || 0;
    voiced = voiced ? prob > 0.35 : prob > 0.5;
    if (voiced) {
      if (!utt) utt = { pieces: (handle.recent?.(0.5) ?? [piece]).map(samplesOf), voiced: 0, silence: 0 };
      else utt.pieces.push(samplesOf(piece));
      utt.voiced += PIECE_S;
      utt.silence = 0;
    } else if (utt) {
      utt.pieces.push(samplesOf(piece));
      utt.silence += PIECE_S;
      if (utt.silence > 0.55) {
        const done = utt;
        utt = null;
        if (done.voiced > 0.25) {
          if (running) pending = done.pieces;
          else run(done.pieces);
        }
      }
    }
    if (utt && utt.pieces.length * PIECE_S > 8) utt = null;
  });

  return {
    stop() {
      if (stopped) return;
      stopped = true;
      try { off?.(); } catch { /* gone */ }
      try { handle.release?.(); } catch { /* released */ }
    },
    get running() { return !stopped; },
  };
}

export function createTalk(ctx) {
  const store = ctx.store;
  const now = () => ctx.clock.mono();
  const mainWindow = () => !ctx.personWindow;
  const voice = () => ctx.voice ?? {};
  // The flat members of ctx.voice: openMic, startListening, watchForVoice, transcribe, earsSetUp…
  const ears = () => voice();
  const speaking = () => ctx.speaking ?? {};
  const botName = () => String(ctx.bot?.name ?? 'Dez');
  const say = (text, secs) => (ctx.botSay ?? ctx.say)?.(text, secs, { asked: true });

  let currentListen = null;
  let starting = null; // {cancelled, panel}
  let conversation = false;
  let lastLoudness = 0;
  let convTurn = 0;
  let loopHold = null;
  let wake = null; // the running wake listener
  let wakeStarting = false;
  let fallbackAt = -Infinity;
  let talkKeyOn = false;

  const call = (f, ...a) => { try { return typeof f === 'function' ? f(...a) : undefined; } catch { return undefined; } };
  const cloudMode = () => !!call(voice().cloudVoiceMode);
  const ownMode = () => !!call(voice().ownKeyMode);
  const botSpeaking = () => !!call(speaking().botSpeaking);
  const stopSpeaking = () => call(speaking().stopSpeaking);

  /** Which hearing: Quorins Voice, the person's key, or the page's own ears. */
  function hearing() {
    const h = call(voice().hearer);
    if (h?.startListening) return h;
    if (cloudMode() && voice().cloud?.startListening) return voice().cloud;
    if (ownMode() && voice().ownKey?.startListening) return voice().ownKey;
    return ears();
  }

  function sayFallback(sentence, what) {
    if (now() - fallbackAt < FALLBACK_GAP_MS) return;
    fallbackAt = now();
    // Shown, not read aloud: reading it would cut off the rest of the line being spoken.
    (ctx.botSay ?? ctx.say)?.(`${sentence} I'm using my own ${what} for now.`, 5, { asked: true, silent: true });
  }

  // ---- the bot's looks while it listens ----
  const model = () => ctx.botModel ?? ctx.pet?.m ?? null;
  const glow = (v) => call(model()?.glow?.bind(model()), v);
  const earsLit = (on) => call(model()?.earGlow?.bind(model()), on ? 1 : 0);
  const poke = () => call(ctx.pet?.poke?.bind(ctx.pet));
  const listeningPose = (on) => { if (ctx.pet) ctx.pet.listening = on || !!ctx.chat?.isOpen?.(); };

  // ---- the panel's listening strip ----
  function strip(panelNode) {
    const node = panelNode ?? ctx.chat?.node ?? null;
    return {
      node,
      hear: node?.querySelector?.('.hear') ?? null,
      what: node?.querySelector?.('.hear .what') ?? null,
      box: node?.querySelector?.('textarea.box, .box') ?? null,
    };
  }
  function showStrip(s, on) {
    if (!s.node) return;
    s.node.classList.toggle('listening', on);
    if (s.hear) s.hear.hidden = !on;
    if (!on) s.node.style?.removeProperty?.('--level');
  }
  const setState = (s, text) => { if (s.what) s.what.textContent = String(text ?? ''); };
  const setLevel = (s, v) => { s.node?.style?.setProperty?.('--level', (Math.round(v * 100) / 100).toFixed(2)); };

  function submitLine(s, text) {
    if (!s.node || !s.box) return false;
    s.box.value = text;
    const Ev = ctx.win?.Event ?? globalThis.Event;
    s.node.dispatchEvent(new Ev('submit', { cancelable: true, bubbles: true }));
    return true;
  }

  function heard() {
    ctx.lastVoiceAt = now();
    store.set('talked', 'yes');
  }

  // ---- getting the ears ready ----
  async function earsSetUpNow() {
    try { return (await ears().earsSetUp?.()) ?? null; } catch { return null; }
  }
  async function earsReadyNow() {
    try { return !!(await ears().earsReady?.()); } catch { return false; }
  }
  function getEars() {
    const e = ears();
    const load = (progress) => e.prepareEars(progress);
    const card = ctx.downloadCard;
    if (card?.fetch) return card.fetch({ title: EARS_TITLE, size: e.EARS_SIZE ?? '63 MB' }, load);
    return load(() => {});
  }

  function options(extra) {
    return {
      muted: () => botSpeaking(),
      near: extra.giveUp === FOLLOW_UP_S ? lastLoudness : 0,
      onLoud: (v) => { lastLoudness = v; },
      onTrouble: (sentence) => sayFallback(sentence, 'ears'),
      ...(extra.giveUp != null ? { giveUp: extra.giveUp } : {}),
      ...(extra.lead != null ? { lead: extra.lead } : {}),
      ...extra.more,
    };
  }

  const cutShort = (startedAt, giveUp) => giveUp != null && now() - startedAt < giveUp * 1000 - CUT_SHORT_MS;

  // ---- one session in the chat panel ----
  async function listenInChat(panel = null, giveUp = null, lead = null) {
    if (currentListen) { currentListen.stop(); return; }
    if (starting) return;
    if (botSpeaking()) stopSpeaking();
    if (!ctx.chat?.isOpen?.()) ctx.chat?.open?.();
    const s = strip(panel?.node ?? panel);
    showStrip(s, true);
    setState(s, 'Listening…');
    const me = { cancelled: false, strip: s };
    starting = me;
    let session = null;
    try {
      const server = await earsSetUpNow();
      if (me.cancelled) return;
      if (!ownMode() && !cloudMode() && !server && !(await earsReadyNow())) {
        setState(s, 'One moment…');
        await getEars();
      }
      // Let go (or cancelled) while the ears were still being set up: no session now. The
      // download goes on by itself.
      if (me.cancelled) return;
      let live = '';
      const startedAt = now();
      session = hearing().startListening(options({
        giveUp, lead,
        more: {
          onLevel: (v) => { setLevel(s, v); glow(v); },
          onState: (st) => setState(s, st === 'thinking' ? (live || 'Got it…') : 'Listening… pause to send'),
          onPartial: (words) => { live = String(words ?? ''); if (live) setState(s, live); },
        },
      }));
      currentListen = session;
      starting = null;
      listeningPose(true);
      poke();
      earsLit(true);
      const text = String((await session.result) ?? '').trim();
      if (!text) {
        if (session.cancelled) endConversation();
        else if (conversation) {
          if (cutShort(startedAt, giveUp)) {
            currentListen = null;
            ctx.timers.setTimeout(() => {
              if (conversation && !currentListen && !starting) listenInChat(panel, giveUp, null);
            }, 0);
          } else endConversation();
        } else {
          say("I didn't catch that. Tap the mic to try again.", 1.8);
        }
        return;
      }
      heard();
      conversation = !ctx.chat?.tab && !ctx.visitBusy?.();
      const at = ctx.clock.now();
      submitLine(strip(s.node), text);
      if (conversation) conversationLoop(at);
    } catch (e) {
      endConversation();
      say(hearingTrouble(e?.message ?? e), 5);
    } finally {
      if (currentListen === session) currentListen = null;
      if (starting === me) starting = null;
      if (!me.cancelled) {
        glow(0);
        if (!conversation) earsLit(false);
        showStrip(s, false);
        s.box?.focus?.();
      }
    }
  }

  // ---- one session without the panel ----
  async function listenHandsFree(giveUp = null, lead = null) {
    if (currentListen || starting) return;
    earsLit(true);
    listeningPose(true);
    let session = null;
    try {
      const startedAt = now();
      session = hearing().startListening(options({ giveUp, lead, more: {} }));
      currentListen = session;
      const text = String((await session.result) ?? '').trim();
      if (!text) {
        if (!session.cancelled && conversation && cutShort(startedAt, giveUp)) {
          currentListen = null;
          ctx.timers.setTimeout(() => { if (conversation && !currentListen && !starting) listenHandsFree(giveUp, null); }, 0);
        } else endConversation();
        return;
      }
      heard();
      if (ctx.visitBusy?.()) ctx.visitLine?.(text);
      else Promise.resolve(ctx.chatTurn?.(text)).catch(() => {});
      conversationLoop(ctx.clock.now());
    } catch (e) {
      endConversation();
      say(hearingTrouble(e?.message ?? e), 5);
    } finally {
      if (currentListen === session) currentListen = null;
      listeningPose(false);
      glow(0);
      if (!conversation) earsLit(false);
    }
  }

  /** Ends the running session (it sends what it heard); one still starting ends as it starts. */
  function stopListening() {
    if (currentListen) { currentListen.stop(); return true; }
    if (starting) { endStarting(); return true; }
    return false;
  }

  function cancelListening() {
    if (currentListen) { currentListen.cancel(); return true; }
    if (starting) { endStarting(); endConversation(); return true; }
    return false;
  }

  function endStarting() {
    const me = starting;
    if (!me) return;
    me.cancelled = true;
    starting = null;
    showStrip(me.strip, false);
    glow(0);
    if (!conversation) earsLit(false);
  }

  // ---- the conversation ----
  function botLineSince(t) {
    const log = ctx.talkLog;
    if (!Array.isArray(log)) return false;
    for (let i = log.length - 1; i >= 0; i--) {
      const e = log[i];
      if (!(e?.at >= t)) break;
      if (e.who === 'bot') return true;
    }
    return false;
  }

  function playChime() {
    try {
      const ac = speaking().player?.context?.();
      if (!ac) return;
      const t = ac.currentTime;
      const osc = ac.createOscillator();
      const g = ac.createGain();
      osc.type = 'sine';
      osc.frequency.setValueAtTime(740, t);
      osc.frequency.linearRampToValueAtTime(988, t + 0.09);
      g.gain.setValueAtTime(0.0001, t);
      g.gain.exponentialRampToValueAtTime(0.035, t + 0.015);
      g.gain.exponentialRampToValueAtTime(0.0001, t + 0.13);
      osc.connect(g);
      g.connect(ac.destination);
      osc.start(t);
      osc.stop(t + 0.15);
    } catch { /* no chime then */ }
    ctx.chimedAt = now();
  }

  function conversationLoop(t) {
    const my = ++convTurn;
    if (!loopHold) {
      Promise.resolve().then(() => ears().openMic()).then((h) => {
        if (my === convTurn && conversation && !loopHold) loopHold = h;
        else call(h?.release?.bind(h));
      }, () => {});
    }
    const turns = () => ctx.turns ?? { running: 0, lastEnd: 0 };
    let watch = null;
    let barged = false;
    let spoke = false;
    let quiet = 0;
    const stopWatch = () => { if (watch) { call(watch); watch = null; } };
    const finish = () => {
      stopWatch();
      if (my !== convTurn) return;
      if (!conversation) { endConversation(); return; }
      if (currentListen || starting) return;
      if (!barged) playChime();
      const lead = barged ? 1 : 0;
      if (ctx.chat?.isOpen?.()) listenInChat(null, FOLLOW_UP_S, lead);
      else listenHandsFree(FOLLOW_UP_S, lead);
    };
    const tick = () => {
      if (!conversation || my !== convTurn) { finish(); return; }
      const wall = ctx.clock.now();
      const running = (turns().running ?? 0) > 0;
      const speakingNow = botSpeaking();
      if (!(wall - t < LOOP_LIMIT_MS || speakingNow || running)) { finish(); return; }
      const lastEnd = turns().lastEnd ?? 0;
      if (!running && lastEnd > t && wall - lastEnd > NO_ANSWER_MS && !speakingNow && !botLineSince(t)) {
        stopWatch();
        endConversation();
        return;
      }
      if (currentListen || starting) { stopWatch(); return; }
      glow(0.35);
      const answered = botLineSince(t) || (lastEnd > t && !running);
      if (speakingNow) spoke = true;
      if (speakingNow && !watch) {
        const strict = !(speaking().player?.playing > 0);
        try {
          watch = ears().watchForVoice(() => { barged = true; stopSpeaking(); }, { strict });
        } catch { watch = null; }
      }
      if (barged) { finish(); return; }
      const about = !spoke && Number(call(speaking().speechStart) ?? 0) > now();
      quiet = answered && !speakingNow && !about ? quiet + LOOP_MS : 0;
      if (quiet >= QUIET_MS) { finish(); return; }
      ctx.timers.setTimeout(tick, LOOP_MS);
    };
    ctx.timers.setTimeout(tick, LOOP_MS);
  }

  function endConversation() {
    conversation = false;
    convTurn += 1;
    earsLit(false);
    const h = loopHold;
    loopHold = null;
    call(h?.release?.bind(h));
  }

  // ---- the wake phrase ----
  const wakeBusy = () => !!currentListen || !!starting || conversation || botSpeaking() || !!ctx.doc?.hidden;

  function onWake(rest, secs) {
    poke();
    call(ctx.pet?.feel?.bind(ctx.pet), 'curious', 1.5);
    conversation = true;
    earsLit(true);
    const words = String(rest ?? '').split(' ').filter(Boolean);
    let command = false;
    if (words.length === 1) {
      try { command = !!basicReply(words[0], botName())?.command; } catch { command = false; }
    }
    if (words.length >= 2 || command) {
      heard();
      const line = words.join(' ');
      const text = line.charAt(0).toUpperCase() + line.slice(1);
      if (ctx.chat?.isOpen?.()) submitLine(strip(), text);
      else if (ctx.visitBusy?.()) ctx.visitLine?.(text);
      else Promise.resolve(ctx.chatTurn?.(text)).catch(() => {});
      conversationLoop(ctx.clock.now());
      return;
    }
    const lead = Math.min(1.5, (Number(secs) || 0) + 0.2);
    if (ctx.chat?.isOpen?.()) listenInChat(null, null, lead);
    else listenHandsFree(null, lead);
  }

  function wakeTitle() {
    const name = botName();
    return wake
      ? `Listening for "Hey ${name}" right here. Tap to stop.`
      : `Say "Hey ${name}" to talk, no tapping. It listens right here on ${ctx.thisDevice ?? 'this computer'}.`;
  }

  function refreshWake() {
    const on = !!wake;
    const title = wakeTitle();
    for (const b of ctx.doc?.querySelectorAll?.('.wake-btn') ?? []) {
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
      b.title = title;
      b.setAttribute('aria-label', title);
    }
  }

  function stopWake() {
    const w = wake;
    wake = null;
    w?.stop();
  }

  async function setWake(on) {
    stopWake();
    store.set('wake', on ? 'on' : 'off');
    if (on && !ctx.personWindow) {
      wakeStarting = true;
      try {
        const server = await earsSetUpNow();
        if (!server && !(await earsReadyNow())) {
          await getEars();
          say(`Ready! Say "Hey ${botName()}" any time.`, 3);
        }
        if (store.get('wake') === 'on') {
          const e = ears();
          const handle = await e.openMic();
          if (store.get('wake') !== 'on' || wake) call(handle?.release?.bind(handle));
          else {
            wake = wakeListener(handle, {
              name: botName,
              busy: wakeBusy,
              onWake,
              transcribe: (samples) => e.transcribe(samples),
              mono: now,
            });
          }
        }
      } catch (err) {
        store.set('wake', 'off');
        const refused = err?.name === 'NotAllowedError' || err?.message === 'no-mic-permission';
        say(refused ? "I can't hear you: the microphone isn't allowed." : "I couldn't start listening for my name.", 4);
      } finally {
        wakeStarting = false;
      }
    }
    refreshWake();
  }

  // ---- the push-to-talk key ----
  async function setTalkKey(on) {
    await ctx.invoke('set_talk_key', { on: !!on });
    talkKeyOn = !!on;
    store.set('talkKey', on ? 'on' : 'off');
  }

  function onTalkKey(ev) {
    const down = ev?.payload === true;
    if (down) {
      if (!currentListen && !starting) listenInChat();
    } else {
      stopListening();
    }
  }

  function armTalkKey() {
    if (!ctx.inApp || !ctx.onDesktop || ctx.personWindow || ctx.label !== 'main') return;
    if (store.get('talkKey') === 'on') {
      setTalkKey(true).catch(() => { talkKeyOn = false; });
    }
    Promise.resolve(ctx.listen?.('talk-key', onTalkKey)).catch(() => {});
  }

  function armWake(delay = WAKE_AFTER_MS) {
    if (ctx.personWindow) return;
    if (store.get('wake') === 'on') ctx.timers.setTimeout(() => { if (!wake && !wakeStarting) setWake(true); }, delay);
  }

  const api = {
    listenInChat, listenHandsFree, stopListening, cancelListening, setWake, onWake, refreshWake,
    conversationLoop, endConversation, hearingTrouble, sayFallback, setTalkKey, armTalkKey, armWake,
    onTalkKey, playChime,
    inConversation: () => conversation,
    startConversation: () => { conversation = true; },
    listening: () => !!currentListen,
    starting: () => !!starting,
    wakeOn: () => !!wake,
    talkKeyOn: () => talkKeyOn,
    get lastLoudness() { return lastLoudness; },
  };
  ctx.talk = api;
  // The chat panel's buttons.
  ctx.listening = {
    start: () => listenInChat(),
    cancel: () => cancelListening(),
    done: () => stopListening(),
  };
  ctx.wake = { toggle: () => setWake(!wake), on: () => !!wake, refresh: refreshWake };
  ctx.talkLoop = { end: endConversation };
  ctx.chimedAt = null;
  return api;
}
