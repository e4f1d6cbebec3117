// What the bot says on its own: the age question at each start until it is answered yes, the click
// hint and the name card after that yes, the greeting at start, the "while you were out" line, the
// goodnight line, the idle lines the Pet asks for, and the notice that the bot is an AI.
//
// createGreetings(ctx) sets on ctx: greet, nightCheck, pickIdleLine, aiDisclosure, askAdult,
// askName, tapHint, clickHint (while the hint waits for a boop). A later subsystem that is not
// there (calendar, seasons, room, friends, memory) leaves out what it would add; the brain offer
// after the first run's hint is ctx.brains.pickBrain(true).
import { bots, isBotKey } from '../bot/roster.js';
import { cutChars } from '../page/helpers.js';
import { pageBusy } from '../account/update.js';

export const idleLines = [
  '*hums a little tune*',
  'La la la...',
  'I like it here.',
  '*stretches*',
  '*taps foot*',
  'Beep boop. Just checking my circuits.',
  '*polishes antenna*',
  'I wonder what clouds feel like.',
];

export const botIdleLines = {
  pip: ['I wonder what that button does.', '*looks around, curious*', 'Today feels like a good day.'],
  zap: ['Bet I could run to that corner in two seconds.', '*bounces on the spot*', 'Race you! ...No? Okay.'],
  juno: ['Somewhere out there, a star is being born.', '*gazes into the distance*', 'Space is so big. I like that.'],
  sprocket: ["Who left this loose? ...Fine. I'll fix it.", "That noise. Do you hear that noise? I don't like it.", '*grumbles at a bolt*'],
  ziggy: ['Wait, wait. New dance. No, newer.', '*starts dancing, stops, starts again*', 'This silence needs a bassline.'],
  nori: ['*peeks out from behind the window*', 'So cozy here.', '*soft beep*'],
};

/** The two idle lines of a local hour. */
export function hourLines(h) {
  if (h >= 5 && h <= 11) return ['Morning light is nice on this screen.', '*sips imaginary coffee*'];
  if (h >= 12 && h <= 16) return ['Afternoon already!', '*does a little afternoon stretch*'];
  if (h >= 17 && h <= 21) return ['Cozy evening.', '*yawns a tiny yawn*'];
  return ['So quiet this late.', '*whispers* still here.'];
}

export const neighbourShows = {
  pip: 'a brand new knock-knock joke',
  zap: 'how to race to the corner and back',
  juno: 'where the Big Dipper is',
  sprocket: 'how to glare at a squeaky gear until it stops',
  ziggy: 'a dance move that knocked three icons over',
  nori: 'the best spot to peek out from behind a window',
};

/** The local date of a moment as year-month-day ("2025-12-12"). */
export function ymd(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** A typed name as it is kept: letters, numbers, spaces, apostrophes, points and hyphens; 24 at most. */
export function cleanName(text) {
  return cutChars(String(text ?? '').replace(/[^\p{L}\p{N} '.-]/gu, '').trim(), 24).trim();
}

export function introLine(botName, opener = 'Hi!', long = false) {
  return long
    ? `${opener} I'm ${botName}, a little AI robot. Double-click me to chat.`
    : `${opener} I'm ${botName}. Double-click me to chat.`;
}

// Times of this part, in ms.
export const GREET_T = {
  outLong: 12000, // the "while you were out" line after an absence over 8 hours
  outShort: 6500,
  quitAfterNo: 3800,
  hintWait: 6000,
  boxWait: 3000,
  boxTries: 11,
  hintPending: 30000,
  nameAfterBoop: 1100,
  brainOffer: 2500,
  nameFocus: 50,
  aiTick: 250,
  aiFirst: 4000,
  aiQuiet: 3500,
  aiMax: 120000,
  aiGap: 3 * 3600000,
};

const HOUR = 3600000;

export function createGreetings(ctx) {
  const store = ctx.store;
  const T = GREET_T;
  const now = () => ctx.clock.now();
  const hour = () => new Date(now()).getHours();
  const pick = (list) => ctx.pick(list);
  const botName = () => ctx.bot?.name ?? bots[ctx.botKey?.()]?.name ?? 'Dez';
  const name = () => store.get('theirName') || '';
  const days = () => {
    const d = Number(ctx.cond?.days);
    return Number.isFinite(d) ? d : 0;
  };
  const awayFor = () => {
    const a = typeof ctx.cond?.awayFor === 'function' ? ctx.cond.awayFor() : ctx.cond?.awayFor;
    return Number.isFinite(a) ? a : 0;
  };
  // Before the speech module is there, straight into the bubble.
  const say = (text, secs, flags) => (ctx.botSay ? ctx.botSay(text, secs, flags) : ctx.say?.(text, secs));
  const queue = (acts) => ctx.pet?.queueAll?.(acts);
  const cards = () => ctx.cards;
  const recentIdleLines = [];
  let hint = null; // {timer, done}

  function button(text, cls) {
    const b = ctx.el('button', cls);
    b.type = 'button';
    b.textContent = text;
    return b;
  }

  function intro(opener, long) {
    return introLine(botName(), opener, long);
  }

  /** The start greeting by hour, absence and days together. */
  function greetingLine() {
    const h = hour();
    const today = ymd(now());
    if (h >= 5 && h < 11 && store.get('mornDay') !== today) {
      store.set('mornDay', today);
      let morning = '';
      try { morning = String(ctx.calendar?.morning?.() ?? ''); } catch { morning = ''; }
      return pick(['Good morning!', 'Morning! Nice to see you.', 'Good morning! Ready when you are.']) + morning;
    }
    const away = awayFor();
    if (away > 2 * HOUR && away < 8 * HOUR) return pick(['Welcome back!', 'Oh hi, welcome back!', "Hey, you're back!"]);
    if (h >= 22 || h < 4) return pick(['Hi! A late one tonight?', "Hi! It's a cozy late hour."]);
    if (days() < 3) return intro();
    const n = name();
    const lines = [`Hi! ${botName()} here.`, 'Hi again!', 'Hello!'];
    if (n) lines.push(`Hi, ${n}!`, `Hey ${n}!`);
    return pick(lines);
  }

  function whileOutLine() {
    const current = ctx.botKey?.();
    let friendBots = [];
    try {
      const list = ctx.friends?.list;
      friendBots = (list instanceof Map ? [...list.values()] : [])
        .map((f) => f?.bot)
        .filter((k) => typeof k === 'string' && isBotKey(k) && k !== current);
    } catch { friendBots = []; }
    let who;
    let key;
    if (friendBots.length && ctx.random() < 0.5) {
      key = pick(friendBots);
      who = `${bots[key].name}, your friend's bot,`;
    } else {
      key = pick(Object.keys(neighbourShows).filter((k) => k !== current));
      who = `${bots[key].name} from next door`;
    }
    const show = neighbourShows[key];
    return pick([
      `While you were out, ${who} showed me ${show}.`,
      `Guess what? ${who} came by and showed me ${show}.`,
      'While you were out I practised my cartwheels. I think I got better!',
      "I counted all the pixels on this screen while you were out. I lost count.",
    ]);
  }

  function pickIdleLine() {
    const own = botIdleLines[ctx.botKey?.()] ?? [];
    const list = [...idleLines, ...own, ...own, ...hourLines(hour())];
    const n = name();
    if (n) list.push(`*hums* ${n}, ${n}...`, `Hi ${n}. Just saying hi.`);
    if (days() >= 7) list.push(`${days()} days together. Not bad!`);
    try {
      const worn = ctx.seasons?.worn;
      const lines = typeof worn === 'function' ? worn()?.lines : worn?.lines;
      if (Array.isArray(lines)) for (const l of lines) if (typeof l === 'string') list.push(l);
    } catch { /* no season lines */ }
    const fresh = list.filter((l) => !recentIdleLines.includes(l));
    const line = pick(fresh.length ? fresh : list);
    recentIdleLines.push(line);
    while (recentIdleLines.length > 5) recentIdleLines.shift();
    return line;
  }

  function askAdult() {
    // Only the "No" button answers no (and a person window's "No" erases that person): "×" and
    // Escape leave the question for the next start.
    const c = cards()?.openCard?.('age', { plainClose: true });
    if (!c) return;
    const h = ctx.el('h3');
    h.textContent = 'Hi! Are you 18 or older?';
    const note = ctx.el('p', 'note');
    note.textContent = "Quorins is for adults. AI companions like me may not be suitable for minors. I'm a little AI robot, not a person.";
    const row = ctx.el('div', 'row');
    const yes = button("Yes, I'm 18 or older", 'yes');
    const no = button('No', 'no ghost');
    row.append(yes, no);
    c.append(h, note, row);
    queue(['wave']);
    yes.addEventListener('click', () => {
      store.set('adult', 'yes');
      cards()?.closeCard?.();
      say(intro('Great!', true), 5.5);
      store.set('aiSaid', String(now()));
      tapHint();
    });
    no.addEventListener('click', () => {
      cards()?.closeCard?.();
      queue(['wave']);
      say('Sorry, Quorins is just for adults. Bye for now!', 3.5);
      ctx.timers.setTimeout(() => {
        try {
          const done = ctx.personWindow ? ctx.removePerson?.() : ctx.invoke('quit');
          Promise.resolve(done).catch(() => {});
        } catch { /* nothing more to do */ }
      }, T.quitAfterNo);
    });
  }

  function tapHint() {
    const finish = () => {
      if (hint) ctx.timers.clearTimeout(hint.timer);
      hint = null;
      ctx.clickHint = null;
      ctx.timers.setTimeout(() => { Promise.resolve(ctx.brains.pickBrain(true)).catch(() => {}); }, T.brainOffer);
    };
    let tries = 0;
    const show = () => {
      if (ctx.room?.boxReady === false && tries < T.boxTries) {
        tries++;
        ctx.timers.setTimeout(show, T.boxWait);
        return;
      }
      say('Try it: give me a click!', 6);
      queue(['wave']);
      const me = {
        timer: ctx.timers.setTimeout(finish, T.hintPending),
        done() {
          if (hint !== me) return;
          ctx.timers.clearTimeout(me.timer);
          hint = null;
          ctx.clickHint = null;
          ctx.timers.setTimeout(() => askName(finish), T.nameAfterBoop);
        },
      };
      hint = me;
      ctx.clickHint = me;
    };
    ctx.timers.setTimeout(show, T.hintWait);
  }

  function askName(finish = () => {}) {
    const c = cards()?.openCard?.('name');
    if (!c) { finish(); return; }
    const p = ctx.el('p');
    p.textContent = 'Hehe, that tickles! What should I call you?';
    const form = ctx.el('form', 'row');
    const field = ctx.el('input', 'field');
    field.type = 'text';
    field.maxLength = 24;
    field.setAttribute('maxlength', '24');
    field.placeholder = 'Your name';
    field.setAttribute('placeholder', 'Your name');
    field.setAttribute('autocomplete', 'given-name');
    const send = ctx.el('button');
    send.type = 'submit';
    send.textContent = "That's me";
    form.append(field, send);
    const row = ctx.el('div', 'row');
    const skip = button('Skip', 'no ghost');
    row.append(skip);
    c.append(p, form, row);
    queue(['curious']);
    ctx.timers.setTimeout(() => { try { field.focus?.(); } catch { /* gone */ } }, T.nameFocus);
    let done = false;
    form.addEventListener('submit', (e) => {
      e.preventDefault?.();
      if (done) return;
      done = true;
      const n = cleanName(field.value);
      cards()?.closeCard?.();
      if (n) {
        store.set('theirName', n);
        try { ctx.friends?.setLook?.(ctx.cond?.look); } catch { /* friends catch up later */ }
        try { Promise.resolve(ctx.memory?.fact?.('name', `Their name is ${n}`)).catch(() => {}); } catch { /* kept in the store anyway */ }
        queue(['excited']);
        say(pick([`Nice to meet you, ${n}!`, `${n}! I like it. Hi, ${n}!`]), 4);
      } else {
        say('No worries!', 2);
      }
      finish();
    });
    skip.addEventListener('click', () => {
      if (done) return;
      done = true;
      cards()?.closeCard?.();
      say('No worries! I can just say hi.', 3);
      finish();
    });
  }

  /** The greeting 1.2 s after start (or the age question, until it is answered yes). */
  function greet() {
    if (store.get('adult') !== 'yes') { askAdult(); return; }
    let line = null;
    try { line = ctx.seasons?.hello?.() || null; } catch { line = null; }
    say(line ?? greetingLine(), 4.5);
    if (line) queue(['excited']);
    const away = awayFor();
    if (away > 3 * HOUR) {
      ctx.timers.setTimeout(() => {
        if (pageBusy(ctx) || ctx.pet?.hidden) return;
        queue(['excited']);
        say(whileOutLine(), 5);
      }, away > 8 * HOUR ? T.outLong : T.outShort);
    }
  }

  /** The goodnight line, checked every 10 minutes. */
  function nightCheck() {
    const h = hour();
    if (h !== 23 && h !== 0 && h !== 1) return false;
    const night = ymd(now() - 6 * HOUR);
    if (store.get('nightDay') === night || store.get('adult') !== 'yes') return false;
    if (pageBusy(ctx)) return false;
    const pet = ctx.pet;
    if (pet?.hidden || (pet && pet.mode !== 'idle')) return false;
    if (ctx.doc?.visibilityState === 'hidden') return false;
    store.set('nightDay', night);
    queue(['wave']);
    say(pick([
      "It's getting late. Sleep well when you're ready!",
      "Late night! I'll be right here. Goodnight when you go.",
      'Goodnight whenever you head off. See you tomorrow!',
    ]), 5);
    return true;
  }

  function talkingAloud() {
    try {
      const v = ctx.voice;
      return !!(v && ((typeof v.speaking === 'function' ? v.speaking() : v.speaking) || (typeof v.playing === 'function' ? v.playing() : v.playing)));
    } catch { return false; }
  }

  /** The notice that the bot is an AI, at most once a day or once per 3 hours. */
  function aiDisclosure() {
    const said = Number(store.get('aiSaid'));
    const last = Number.isFinite(said) ? said : 0;
    const t = now();
    if (ymd(last) === ymd(t) && t - last < T.aiGap) return false;
    store.set('aiSaid', String(t));
    let elapsed = 0;
    let quiet = 0;
    const poll = ctx.timers.setInterval(() => {
      elapsed += T.aiTick;
      if (elapsed < T.aiMax && (elapsed < T.aiFirst || talkingAloud())) { quiet = 0; return; }
      quiet += T.aiTick;
      if (quiet < T.aiQuiet) return;
      ctx.timers.clearInterval(poll);
      say(pick([
        "Just so you know, I'm an AI robot, not a person. Still your buddy though!",
        "Friendly reminder: I'm a little AI, not a person. I like talking with you!",
      ]), 6, { asked: true, silent: true });
    }, T.aiTick);
    return true;
  }

  const api = {
    greet, nightCheck, greetingLine, whileOutLine, pickIdleLine, aiDisclosure, askAdult, askName, tapHint,
    introLine: intro, recentIdleLines,
  };
  Object.assign(ctx, { greet, nightCheck, pickIdleLine, aiDisclosure, askAdult, askName, tapHint, introLine: intro });
  if (!('clickHint' in ctx)) ctx.clickHint = null;
  ctx.greetings = api;
  return api;
}
