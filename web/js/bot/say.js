// What the bot says: lines in the speech bubble (with the stage directions between asterisks acted
// by the Pet), questions with answer buttons, the read-aloud switch and the system speech
// synthesiser with a voice, pitch and rate per bot.
//
// createSay(ctx) sets on ctx: botSay, botAsk, speakSystem, setVoiceOn, voiceOn(), onVoiceChange,
// botInk, systemTalkLevel, stopSystem, systemSpeaking(), systemBoundaryAt(). It uses ctx.say (the
// bubble), ctx.bubble, ctx.pet, ctx.userAround and, when they are there, ctx.voice.readAloud /
// stopSpeaking and ctx.sayListener (a hook, null until the person's other devices set it).
import { plain } from '../page/helpers.js';

/** System synthesiser settings per bot; any other key uses `otherSpeech`. */
export const speechSettings = {
  pip: { pitch: 1.05, rate: 1, kind: 'female' },
  zap: { pitch: 1.3, rate: 1.15, kind: 'male' },
  juno: { pitch: 1.08, rate: 1.02, kind: 'female' },
  sprocket: { pitch: 0.95, rate: 0.95, kind: 'male' },
  ziggy: { pitch: 1.25, rate: 1.02, kind: 'female' },
  nori: { pitch: 1.35, rate: 1.02, kind: 'female' },
};
const otherSpeech = { pitch: 1.2, rate: 1.02, kind: null };
export const speechOf = (key) => (Object.hasOwn(speechSettings, key) ? speechSettings[key] : otherSpeech);

export const voiceKinds = {
  // WebKitGTK's synthesiser has four English voices: "slt" is a woman's, "kal", "rms" and "awb" men's.
  female: /zira|aria|jenny|sonia|libby|natasha|samantha|karen|moira|tessa|serena|female|#female|en-us-x-(sfg|tpc|tpf|iog)|\bslt\b/i,
  // "male" as a word of its own: inside "female" it says the opposite.
  male: /david|mark|guy|ryan|william|daniel|alex|fred|\bmale\b|#male|en-us-x-(iom|tpd|iol)|\b(kal|rms|awb)\b/i,
};
const goodVoice = /natural|neural|online|enhanced|premium|wavenet|studio/i;

const normLang = (l) => String(l ?? '').replace(/_/g, '-').toLowerCase();

/**
 * The best system voice for a bot among `voices` for the page language `lang`, or null (the
 * synthesiser's default then).
 */
export function pickVoice(voices, key, lang = 'en-US') {
  // A locale that names no language ("C", "POSIX", empty) counts as unknown.
  const page = normLang(/^[a-z]{2,3}(?:[-_]|$)/i.test(String(lang ?? '')) ? lang : 'en-US');
  const two = page.slice(0, 2);
  const kind = speechOf(key).kind;
  const other = kind === 'male' ? 'female' : kind === 'female' ? 'male' : null;
  let best = null, bestScore = -Infinity;
  for (const v of Array.isArray(voices) ? voices : []) {
    const vl = normLang(v?.lang);
    if (!vl.startsWith(two)) continue;
    const name = String(v.name ?? '');
    let s = 0;
    if (goodVoice.test(name)) s += 40;
    if (/google/i.test(name)) s += 15;
    if (vl === page) s += 10;
    if (kind && voiceKinds[kind].test(name)) s += 12;
    if (other && voiceKinds[other].test(name)) s -= 12;
    if (v.localService) s += 2;
    if (s > bestScore) { best = v; bestScore = s; }
  }
  return best;
}

// Stage directions: what the direction contains (lower-cased), and what the bot does then.
// "does" queues an act, "feel" shows a feeling for a while, "jump" jumps; `ifKnown` falls back
// to the feeling when the bot does not know the act.
export const directionTable = [
  [/stumble|trip/, { does: 'oops' }],
  [/wind.?up|winds up/, { does: 'windup', ifKnown: ['determined', 1.6] }],
  [/double.?take/, { does: 'doubletake', ifKnown: ['surprised', 1.6] }],
  [/hide|hiding|covers/, { does: 'hide', ifKnown: ['shy', 1.6] }],
  [/strut/, { does: 'strut' }],
  [/huff|pout/, { does: 'huff' }],
  [/ya+wn|sleep|curls up/, { feel: ['yawn', 2] }],
  [/hug|love|heart/, { does: 'love' }],
  [/bounce|hop|jump/, { jump: 420 }],
  [/dance|boots and cats|beat|rhythm/, { does: 'dance' }],
  [/spin|twirl/, { does: 'spin' }],
  [/wave/, { does: 'wave' }],
  [/wink/, { does: 'wink' }],
  [/flip/, { does: 'flip', ifKnown: 'jump' }],
  [/look|gaze|curious|peek/, { feel: ['curious', 2] }],
  [/laugh|giggle/, { feel: ['giggle', 1.6] }],
  [/blush/, { feel: ['blush', 1.6] }],
  [/whisper|shy/, { feel: ['shy', 1.6] }],
  [/stretch|bolt|polish|sip|coffee/, { feel: ['cozy', 2] }],
  [/tap|hum|beep|boop/, { feel: ['happy', 1.8] }],
];
const otherDirection = { feel: ['happy', 1.6] };

/** What a stage direction makes the bot do: {does} | {feel: [expr, secs]} | {jump: speed}. */
export function directionOf(direction, knows = () => true) {
  const d = String(direction ?? '').toLowerCase();
  const row = directionTable.find(([re]) => re.test(d));
  const r = row ? row[1] : otherDirection;
  if (r.does && r.ifKnown && !knows(r.does)) return r.ifKnown === 'jump' ? { jump: 420 } : { feel: r.ifKnown };
  if (r.does) return { does: r.does };
  return r.feel ? { feel: r.feel } : { jump: r.jump };
}

const DIRECTION = /\*([^*\r\n]{1,60})\*/g;

/** A line split into its stage directions and the text left to show. */
export function splitLine(text) {
  const s = plain(text);
  const directions = [];
  const rest = s.replace(DIRECTION, (_, d) => { directions.push(d); return ' '; })
    .replace(/\s+/g, ' ')
    .replace(/ +([.,!?])/g, '$1')
    .trim();
  return { directions, text: rest };
}

const hasWords = (t) => /[\p{L}\p{N}]/u.test(t);

/** The bot's colour for accents: its body, or its accent when the body is light. */
export function botInk(bot) {
  const body = String(bot?.look?.body ?? bot?.body ?? '#60A5FA');
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(body);
  if (!m) return body;
  const [r, g, b] = m.slice(1).map((h) => parseInt(h, 16));
  return 0.299 * r + 0.587 * g + 0.114 * b > 200 ? String(bot.accent ?? body) : body;
}

/** The chat panel's speaker button text for the read-aloud switch. */
export function speakerLabel(on) {
  return on ? 'Voice on. Tap to turn it off.' : 'Voice off. Tap to hear me out loud.';
}

const ASK_POLL_MS = 300;

export function createSay(ctx) {
  const win = () => ctx.win;
  const now = () => ctx.clock.now();
  const voiceListeners = [];
  let asking = null; // the question being asked: {finish}
  // The system synthesiser's share of the mouth: speaking now, and the last word boundary.
  const sys = { speaking: false, boundaryAt: -Infinity, turn: 0, level: 0, levelAt: null };

  const voiceOn = () => ctx.store.get('voice') === 'on';

  function act(direction) {
    const pet = ctx.pet;
    if (!pet) return;
    const knows = (a) => (typeof pet.has === 'function' ? pet.has(a) : true);
    const r = directionOf(direction, knows);
    if (r.does) pet.queueAll?.([r.does]);
    else if (r.feel) pet.feel?.(r.feel[0], r.feel[1]);
    else pet.jump?.(r.jump);
  }

  function mayShow(asked) {
    if (asked) return true;
    let around = true;
    try { around = ctx.userAround ? !!ctx.userAround() : true; } catch { around = true; }
    if (around) return true;
    return ctx.store.get('ownTalk') === 'on' && ctx.pet?.level !== 'quiet';
  }

  function readAloud(text) {
    const key = ctx.botKey();
    if (ctx.voice?.readAloud) {
      try { ctx.voice.readAloud(text, key); } catch { /* speech is best effort */ }
    } else if (voiceOn()) {
      speakSystem(text, key);
    }
  }

  /** Says a line; returns the text shown, or null when nothing was shown. */
  function botSay(text, secs = 3, { asked = false, silent = false } = {}) {
    const line = splitLine(text);
    if (line.directions.length) act(line.directions[0]);
    if (!hasWords(line.text)) return null;
    try { ctx.sayListener?.(line.text); } catch { /* the listener's fault stays its own */ }
    if (!mayShow(asked)) return null;
    ctx.say?.(line.text, secs);
    if (!silent) readAloud(line.text);
    return line.text;
  }

  /** Asks with buttons; resolves with the pressed choice, or null when the question goes. */
  function botAsk(text, choices, secs = 45) {
    // A new question ends the one before at once, buttons and all.
    asking?.finish(null);
    const shown = botSay(text, secs, { asked: true });
    const bubble = ctx.bubble;
    const node = bubble?.node;
    if (!node || shown === null) return Promise.resolve(null);
    return new Promise((resolve) => {
      const row = ctx.doc.createElement('div');
      row.className = 'picks';
      const list = Array.isArray(choices) ? choices : [];
      list.forEach((c, i) => {
        const b = ctx.doc.createElement('button');
        b.type = 'button';
        if (i > 0) b.className = 'ghost';
        b.textContent = plain(c);
        b.addEventListener('click', (e) => { e.stopPropagation?.(); me.finish(b.textContent); });
        row.append(b);
      });
      row.addEventListener('pointerdown', (e) => e.stopPropagation());
      const nav = node.querySelector('.nav');
      if (nav) node.insertBefore(row, nav); else node.append(row);
      node.classList.add('asking');

      let done = false;
      const poll = ctx.timers.setInterval(() => {
        const gone = node.classList.contains('hide') || !(bubble.t > 0) || node.firstChild?.textContent !== shown;
        if (gone) me.finish(null);
      }, ASK_POLL_MS);
      const me = {
        finish(answer) {
          if (done) return;
          done = true;
          ctx.timers.clearInterval(poll);
          row.remove();
          // Only the last row takes the mark: a newer question keeps its own.
          if (!node.querySelector('.picks')) node.classList.remove('asking');
          if (asking === me) asking = null;
          if (answer !== null) bubble.t = Math.min(bubble.t, 0.4);
          resolve(answer);
        },
      };
      asking = me;
    });
  }

  const synth = () => win()?.speechSynthesis ?? null;

  // Reads one text; resolves when it ends (or fails).
  function utter(text, key, turn) {
    const s = synth();
    const Utterance = win()?.SpeechSynthesisUtterance;
    const clean = String(text ?? '').replace(/\*/g, '').trim();
    if (!s || !Utterance || !clean || turn !== sys.turn) return Promise.resolve();
    return new Promise((resolve) => {
      let u;
      try { u = new Utterance(clean); } catch { resolve(); return; }
      const set = speechOf(key);
      u.pitch = set.pitch;
      u.rate = set.rate;
      const lang = win()?.navigator?.language || 'en-US';
      let voices = [];
      try { voices = s.getVoices?.() ?? []; } catch { voices = []; }
      // A synthesiser without voices reads nothing; the line stays in the bubble.
      if (!voices.length) { resolve(); return; }
      const v = pickVoice(voices, key, lang);
      if (v) { u.voice = v; u.lang = v.lang; }
      const end = () => { if (turn === sys.turn) sys.speaking = false; resolve(); };
      u.onstart = () => { if (turn === sys.turn) sys.speaking = true; };
      u.onboundary = () => { sys.boundaryAt = ctx.clock.mono(); };
      u.onend = end;
      u.onerror = end;
      try { s.speak(u); } catch { end(); }
    });
  }

  // Sentences of a stream: a sentence feed (next() → text or none), an async iterable or a list.
  async function* sentences(stream) {
    if (typeof stream?.next === 'function' && !(Symbol.asyncIterator in stream) && !(Symbol.iterator in stream)) {
      for (;;) {
        const r = await stream.next();
        if (r && typeof r === 'object' && 'done' in r) { if (r.done) return; yield r.value; continue; }
        if (r == null) return;
        yield r;
      }
    }
    for await (const s of stream) yield s;
  }

  /** Reads text, or a stream sentence by sentence, with the system synthesiser; then `done`. */
  function speakSystem(textOrStream, key = ctx.botKey(), done) {
    const finish = () => { try { done?.(); } catch { /* the caller's fault stays its own */ } };
    if (!synth() || !win()?.SpeechSynthesisUtterance) { finish(); return Promise.resolve(); }
    const turn = ++sys.turn;
    const run = async () => {
      try {
        if (typeof textOrStream === 'string' || textOrStream == null) await utter(textOrStream, key, turn);
        else for await (const s of sentences(textOrStream)) { if (turn !== sys.turn) break; await utter(s, key, turn); }
      } catch { /* a broken stream ends the reading quietly */ }
      if (turn === sys.turn) sys.speaking = false;
      finish();
    };
    return run();
  }

  function stopSystem() {
    sys.turn += 1;
    sys.speaking = false;
    try { synth()?.cancel?.(); } catch { /* nothing to stop */ }
  }

  /** The mouth level while the system synthesiser speaks: a hum plus a pulse per word. */
  function systemTalkLevel() {
    const ms = ctx.clock.mono();
    const dt = sys.levelAt === null ? 0 : Math.min(0.1, (ms - sys.levelAt) / 1000);
    sys.levelAt = ms;
    const target = sys.speaking
      ? Math.max(0.12 + 0.07 * (1 + Math.sin(ms / 70)), 0.75 * Math.exp(-(ms - sys.boundaryAt) / 150)) : 0;
    const k = target > sys.level ? Math.min(1, dt * 30) : Math.min(1, dt * 14);
    sys.level += (target - sys.level) * k;
    if (sys.level < 0.01) sys.level = 0;
    return sys.level;
  }

  function setVoiceOn(on) {
    on = !!on;
    ctx.store.set('voice', on ? 'on' : 'off');
    for (const fn of voiceListeners) { try { fn(on); } catch { /* a switch draws itself next time */ } }
    if (!on) {
      if (ctx.voice?.stopSpeaking) { try { ctx.voice.stopSpeaking(); } catch { /* best effort */ } }
      stopSystem();
    }
    ctx.lastInput = now();
    botSay(on ? 'Now you can hear me!' : "Okay, I'll only talk out loud when you do.", 2.5);
  }

  const api = {
    botSay, botAsk, speakSystem, setVoiceOn, voiceOn, systemTalkLevel,
    onVoiceChange(fn) { if (typeof fn === 'function') voiceListeners.push(fn); },
    botInk: () => botInk(ctx.bot),
    get systemSpeaking() { return sys.speaking; },
  };
  Object.assign(ctx, {
    botSay, botAsk, speakSystem, setVoiceOn, voiceOn, botInk: api.botInk, onVoiceChange: api.onVoiceChange,
    systemTalkLevel, stopSystem,
    systemSpeaking: () => sys.speaking,
    systemBoundaryAt: () => sys.boundaryAt,
  });
  // Until the voice subsystem meters its own audio, the mouth follows the system synthesiser.
  ctx.talkLevel ??= systemTalkLevel;
  if (!('sayListener' in ctx)) ctx.sayListener = null;
  return api;
}
