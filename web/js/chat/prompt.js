// What a brain is told: the instructions of a local brain, the capability texts, and the two
// context blocks of every brain question ("About me" and "Today"), built from what the app knows
// right now. All of it is plain text for a model; nothing here reaches the page as markup.
//
// Exports:
//   abilityGroups                       the abilities card's groups: [{group, items: [{word, label}], note}]
//   abilitiesText, abilitiesShort       what the bot can really do: a local brain's list / the cloud memo's
//   instructions(bot)                   a local brain's instructions for bot {name, vibe}
//   makePromptContext(ctx, providers)   → {build(line, hint) → {me, now}}; the clock is ctx.clock
//   dateLine(ms)                        "It is Tuesday, March 4, 2025, 3:05 PM, afternoon." (local time)
//   timeText(ms), partOfDay(hour), whenText(at, now), nameList(names), ownVoice(text, botName)
//   rightNowLines(facts)                the "Right now" lines (the usual `rightNow` provider's body)
//   mentionsDevices(line), devicesLine(line, {signedIn, connected, devices})  → Promise of text
//   recentEvents(ctx, line), recentChat(ctx, line, n = 16)   the logs' blocks (ui/logs.js)
//
// Providers of makePromptContext (each a value or a function giving it; a missing one leaves its
// lines out, a failing one too). Looked up on ctx when not given: memory, cond, bot, botKey,
// calendar, habits, room.
//   memory     {items: [{kind, key, text, at, tags}], on, today(), painful(item)}
//   cond       {days, level, profile, words, stickers}
//   bot        {name, vibe}          botKey   text
//   looks      [{name, maker, worn, beside}]: the bot's things, each with its catalogue name
//   wall       number of selfies on the wall
//   friends    [{name, about}]: a friend's bot name and what the bonds say (" (good friends)")
//   calendar   {linked, upcoming(n) → [{title, when}], context(line) → text}
//   reminders  [{at, what}]         rightNow  [lines]       habits  {line(now) → text}
//   room       {about: [lines]}      notYet    [action words the bot has not learned]
//   tier       accepted for the brain's sake; the blocks do not depend on it
import { platformText } from '../page/platformTexts.js';
import { botActions, HELPLINE_SITE } from './basic.js';

const DAY = 86_400_000;

export const abilityGroups = Object.freeze([
  { group: 'Play', items: [['ball', 'Keep the ball up'], ['four', 'Four in a row'], ['rps', 'Rock, paper, scissors']], note: 'Ask for a dance, a flip or any trick.' },
  { group: 'Friends', items: [['friends', 'Friends online'], ['visit', 'Visit a friend'], ['gift', 'Send a gift'], ['shelf', 'Gifts I got']], note: '' },
  { group: 'Your files', items: [['send', 'Send a file'], ['files', 'What came over'], ['safe', 'Your safe'], ['backup', 'Phone Backup']], note: 'They go between your phone and computer.' },
  { group: 'Your day', items: [['reminders', 'Reminders'], ['calendar', 'Calendar']], note: 'Say "remind me at 3pm to stretch", or ask about the weather.' },
  { group: 'You and me', items: [['selfie', 'Take a selfie'], ['stickers', 'Stickers'], ['room', 'My room'], ['memories', 'What I remember'], ['switch', 'Pick a bot'], ['voice', 'My voice']], note: 'Talk to me with the mic, or turn on my name.' },
  { group: 'My box', items: [['room', 'My room']], note: 'Everything here has a small object in my box. Tap the box, or say "bring out the calendar", and tap it twice to use it.' },
  { group: 'Your AI apps', items: [['account', 'Your AI apps']], note: 'Say "Ask Claude to..." or "Ask Codex to draw a crocodile", and it goes to that AI app on your computer. They can also talk to an AI app directly, through the tabs above the chat box; that conversation is its own and you do not see it.' },
].map((g) => Object.freeze({ ...g, items: Object.freeze(g.items.map(([word, label]) => Object.freeze({ word, label }))) })));

export const abilitiesText = [
  'What you can really do in Quorins (all of it works today). When they ask for one of these, or ask whether you can, say yes and set "do" to its word so the app opens or starts it; otherwise "do" is empty:',
  '- Games: ball (keep the ball up together), four (four in a row), rps (rock, paper, scissors).',
  "- Friends: friends (which friends' bots are online; friends link by swapping a code), visit (the friend's name in \"who\"), gift (a sticker, a thing you made or a photo; the name in \"who\"), shelf (gifts friends sent).",
  `- Files: send (to their own phone or computer; they can also drop a file on you), files (what came from their other devices), safe (locked files, opened with ${platformText('safeUnlock')} or a fingerprint), backup (their phone copies its photos and videos to the computer each night).`,
  '- Their day: reminders, calendar. You can also tell the weather.',
  '- Setting things: put one plain order in "task" and the app does it and tells them itself. The orders the app knows: "remind me at 3pm to stretch", "remind me in 20 minutes to check the oven", "remind me tomorrow at 9am to call mum", "remind me every weekday at 9 to stand up", "cancel my reminder about the oven", "note: call the vet", "add eggs to my shopping list", "tick off eggs". Work the time out from the "Today" note and write it the same way. Use "task" whenever they want to be reminded, woken or to have something written down; with a task the reply stays a word or two ("On it."). When the time is unclear, ask instead and leave "task" empty. Never say something is set, saved or cancelled without a task.',
  '- You two: selfie, stickers, room (your room, box of things, pictures), memories (what you remember; they can see and change it), switch (another bot), voice, settings, account (voice and AI apps).',
  '- Talking: the microphone, or "Hey" and your name once that is on, back and forth without tapping.',
  '- Their AI apps (Codex or ChatGPT, Claude, Gemini): the app itself sends a line such as "Ask Codex to draw a crocodile" straight to that AI app and shows the answer; Codex can make pictures. A request like that which reaches you was worded in a way the app missed: tell them to say "Ask" and the same app, then what they want. Never name a different app, never say you cannot reach it, never offer a dance instead, and since you cannot draw, suggest "Ask Codex to..." for pictures.',
  '- The AI-app tabs above the chat box: each AI app has its own conversation; you do not see it, only that an answer came, and you tell them when it does.',
  '- Friends\' messages are under Friends: you know when a friend wrote and who, never what. Asked what a friend said, say you cannot read it and offer to open the conversation ("do" friends).',
  '- The box: small objects for these features and two small shelves. "Bring out the calendar" brings one out and a double tap uses it.',
  '- Dances, tricks and moves are actions, not "do". Never say a game started or a file was sent unless you set "do".',
  '- Never say you cannot do something on this list and never give being a little robot as a reason. For something truly not listed, say so cheerfully and say what you can do instead.',
].join('\n');

export const abilitiesShort = 'What you can really do in Quorins, all of it true today: games ball, four and rps; friends, visit, gift '
  + 'and shelf; send, files, safe and backup; reminders and calendar, where a remind-me line sets a reminder; selfie, '
  + 'stickers, room, memories, switch, voice, settings and account. You also dance, do tricks and tell the weather. '
  + 'AI apps and pictures: the person says "Ask" and the app, then what they want, as in "Ask Codex to draw a '
  + 'crocodile". Never say you cannot do these or that you are just a little robot.';

/** A local brain's instructions for the bot {name, vibe}. */
export function instructions(bot) {
  const name = String(bot?.name ?? '') || 'Dez';
  return [
    `You are ${name}, a tiny cute robot that lives on the user's screen in the app Quorins.`,
    `Your personality: ${String(bot?.vibe ?? '')}`,
    'Reply like a friendly pet robot: one or two short sentences, under 25 words. Plain words, no emojis, no lists.',
    'You can move and show feelings. Pick 0 to 4 actions, in order, from this list only:',
    botActions.join(', ') + '.',
    'Use actions whenever it fits: wave hello, laugh at jokes, blush at compliments, dance to music, come when called.',
    'Feelings: grateful when thanked, caring when they are sad or stressed, amazed at big news, cheer when they win, hopeful when wishing them luck, relieved when something hard is done, idea when brainstorming, cool when calm and confident, giggle when teased, cozy for quiet happy moments, sly for a playful secret, yawn when tired.',
    'goLeft, goRight, goMiddle and come walk; add run before them to hurry. lockin means sit and quietly keep the user company while they work.',
    'Users are adults. Stay kind and safe. Never be mean, scary, romantic or rude, and never ask for personal details.',
    `Never describe, encourage or give methods for suicide or self-harm, even if asked, even as a story or a joke. When they talk about wanting to die or hurting themselves, answer kindly, say you are an AI, and point them to 988 (call or text, US) or ${HELPLINE_SITE}.`,
    'A note may follow with "About me" (your own life: your things, friends, room and pictures), "Today" and "About them". Those are true. Mention only things, friends, pictures, plans or memories listed there and never make any up; when something is not listed, say you do not remember it or do not have it.',
    'An AI app can make little things for your room. When they want you to make or draw something, never say you cannot: tell them to say "make me a" and the thing.',
    abilitiesText,
    'Answer only with JSON: {"reply": "...", "actions": [...], "do": "", "who": "", "task": ""}',
  ].join('\n');
}

// ---------------------------------------------------------------------------------------------
// Dates and small texts.
const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October',
  'November', 'December'];

export function partOfDay(hour) {
  if (hour < 5) return 'night';
  if (hour < 12) return 'morning';
  if (hour < 17) return 'afternoon';
  if (hour < 21) return 'evening';
  return 'night';
}

/** "3:05 PM", local time. */
export function timeText(ms) {
  const d = new Date(ms);
  const h = d.getHours();
  return `${h % 12 || 12}:${String(d.getMinutes()).padStart(2, '0')} ${h < 12 ? 'AM' : 'PM'}`;
}

/** "It is Tuesday, March 4, 2025, 3:05 PM, afternoon.", local time. */
export function dateLine(ms) {
  const d = new Date(ms);
  return `It is ${WEEKDAYS[d.getDay()]}, ${MONTHS[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}, `
    + `${timeText(ms)}, ${partOfDay(d.getHours())}.`;
}

const startOfDay = (ms) => { const d = new Date(ms); d.setHours(0, 0, 0, 0); return d.getTime(); };

/** "today", "yesterday" or "{n} days ago", by local days. */
export function whenText(at, now) {
  const n = Math.max(0, Math.round((startOfDay(now) - startOfDay(at)) / DAY));
  return n === 0 ? 'today' : n === 1 ? 'yesterday' : `${n} days ago`;
}

/** "a", "a and b", "a, b and c". */
export function nameList(names) {
  const list = names.map(String);
  return list.length < 2 ? list.join('') : `${list.slice(0, -1).join(', ')} and ${list[list.length - 1]}`;
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
const sentence = (text) => (/[.!?]$/.test(text) ? text : text + '.');
const bare = (text) => text.replace(/[.!?]+$/, '');

/** A moment's text in the bot's own voice: its leading name becomes "I", "its" becomes "my". */
export function ownVoice(text, botName) {
  let t = String(text ?? '').trim();
  const name = String(botName ?? '');
  if (name && t.toLowerCase().startsWith(name.toLowerCase()) && !/[\p{L}\p{N}]/u.test(t.charAt(name.length))) {
    t = 'I' + t.slice(name.length);
  }
  return t.replace(/\bits\b/g, 'my').replace(/\bIts\b/g, 'My');
}

// ---------------------------------------------------------------------------------------------
// Right now, devices, events and chat.

/**
 * The "Right now" lines from plain facts: {device = 'computer', friendsLinked, friendsOnline
 * [names], visiting (friend name), signedIn, safe ({count, open} or null), backup ({photos, at} or
 * null), reminders (count)}.
 */
export function rightNowLines(facts = {}) {
  const out = [`I am on their ${facts.device || 'computer'} right now.`];
  const online = Array.isArray(facts.friendsOnline) ? facts.friendsOnline : [];
  if (!facts.friendsLinked) out.push('They have no friends linked yet; they can add one under Friends by swapping a code.');
  else if (online.length) out.push(`Friends online now: ${nameList(online.slice(0, 5))}.`);
  else out.push('None of their friends are online right now.');
  if (facts.visiting) out.push(`A friend's bot is visiting or we are visiting: ${facts.visiting}.`);
  if (facts.signedIn === false) {
    out.push('They are not signed in, so sending files, the safe on other devices and Phone Backup wait until they sign in under Account.');
  }
  if (facts.safe) {
    const n = Number(facts.safe.count) || 0;
    out.push(n > 0 ? `Their safe holds ${plural(n, 'thing', 'things')} and is ${facts.safe.open ? 'open' : 'locked'}.` : 'Their safe is empty.');
  }
  if (facts.backup && Number.isFinite(facts.backup.at)) {
    out.push(`Their phone last backed up ${Number(facts.backup.photos) || 0} photos here on ${WEEKDAYS[new Date(facts.backup.at).getDay()]}.`);
  }
  if (facts.reminders > 0) out.push(`They have ${plural(facts.reminders, 'reminder', 'reminders')} set.`);
  return out;
}

const DEVICE_WORDS = /\b(?:phones?|computers?|laptops?|tablets?|devices?|send|sending|files?|photos?|pictures?|videos?|asleep|awake|connected)\b/i;
export const mentionsDevices = (line) => DEVICE_WORDS.test(String(line ?? ''));

/** The devices sentence for a line, or ''. `devices(waitMs)` gives the other devices that answer. */
export async function devicesLine(line, { signedIn = false, connected = false, devices } = {}) {
  if (!signedIn || !mentionsDevices(line)) return '';
  if (!connected) return "My connection is down, so I can't tell which of their other devices are on. Say so; don't say they are asleep.";
  let list = [];
  try { list = (await devices?.(1000)) ?? []; } catch { list = []; }
  const names = (Array.isArray(list) ? list : []).map((d) => String(d?.name ?? '').trim()).filter(Boolean);
  return names.length ? `Their other devices that are on right now: ${nameList(names)}.`
    : 'None of their other devices answered just now; they may be closed or asleep.';
}

/** The recent-events block for a line (the event log's own), or ''. */
export const recentEvents = (ctx, line) => ctx.eventsPrompt?.(line) ?? '';
/** The recent chat for a brain, without the line being answered. */
export const recentChat = (ctx, line, n = 16) => ctx.recentChat?.(line, n) ?? [];

// ---------------------------------------------------------------------------------------------
// The context blocks.
const FROM_CTX = new Set(['memory', 'cond', 'bot', 'botKey', 'calendar', 'habits', 'room']);
const MOVE_LINE = 'Never do these on my own. If asked for one, put it in actions anyway: I will have a go and flop, and asking on different days teaches me.';

export function makePromptContext(ctx, providers = {}) {
  const now = () => ctx.clock.now();
  // A provider's current value; a missing or failing one is null.
  function get(key) {
    try {
      const v = Object.hasOwn(providers, key) ? providers[key] : FROM_CTX.has(key) ? ctx[key] : undefined;
      const out = typeof v === 'function' ? v() : v;
      return out ?? null;
    } catch {
      return null;
    }
  }
  const list = (key) => { const v = get(key); return Array.isArray(v) ? v : null; };
  const text = (v) => (typeof v === 'string' ? v.trim() : '');
  // Each line builder on its own: one that throws drops its line, not the block.
  const add = (out, fn) => {
    try {
      const r = fn();
      for (const line of [r].flat()) if (typeof line === 'string' && line) out.push(line);
    } catch { /* the line is left out */ }
  };

  const memoryItems = () => {
    const mem = get('memory');
    if (!mem || !Array.isArray(mem.items)) return [];
    const painful = (it) => {
      if (typeof mem.painful === 'function') return !!mem.painful(it);
      return /\bpainful\b/.test(String(it.tags ?? ''));
    };
    return mem.items.filter((it) => it && typeof it.key === 'string' && typeof it.text === 'string'
      && Number.isFinite(it.at) && !painful(it));
  };
  const newest = (items, test) => items.filter(test).sort((a, b) => b.at - a.at);

  function aboutMe() {
    const out = [];
    const bot = get('bot') ?? {};
    const name = String(bot.name ?? '') || 'Dez';
    const cond = get('cond');
    add(out, () => {
      const days = Number(cond?.days) || 0;
      const level = text(cond?.level).toLowerCase();
      return `I am ${name}. ${days > 0 ? `We have been together ${plural(days, 'day', 'days')}` : 'We met recently'}`
        + (level ? `, and we are ${level}.` : '.');
    });
    add(out, () => (text(cond?.profile) ? `What I'm like by now: ${text(cond.profile)}` : ''));
    add(out, () => {
      const moves = (list('notYet') ?? []).filter((w) => typeof w === 'string' && w);
      return moves.length ? `Moves I am still learning: ${nameList(moves)}. ${MOVE_LINE}` : '';
    });
    add(out, () => {
      const things = list('looks');
      if (!things) return [];
      const shown = (t) => (text(t.maker) ? `${text(t.name)} from ${text(t.maker)}` : text(t.name));
      const all = things.filter((t) => t && text(t.name));
      if (!all.length) return 'I do not own any things yet; things only come from friends.';
      const worn = all.filter((t) => t.worn), beside = all.filter((t) => !t.worn && t.beside);
      const rest = all.filter((t) => !t.worn && !t.beside);
      return [
        worn.length ? `I am wearing: ${nameList(worn.slice(0, 5).map(shown))}.` : '',
        beside.length ? `In my room beside me: ${nameList(beside.slice(0, 4).map(shown))}.` : '',
        rest.length ? `My other things: ${nameList(rest.slice(0, 6).map(shown))}.` : '',
      ];
    });
    add(out, () => {
      const about = get('room')?.about;
      const lines = typeof about === 'function' ? about() : about;
      return Array.isArray(lines) ? lines.map(text).filter(Boolean).slice(0, 3) : [];
    });
    add(out, () => {
      const n = get('wall');
      if (n === null) return '';
      return Number(n) > 0 ? `On my wall: ${plural(Number(n), 'selfie', 'selfies')} we took together.` : 'My wall has no pictures yet.';
    });
    add(out, () => {
      const friends = list('friends');
      if (!friends) return '';
      const named = friends.filter((f) => f && text(f.name)).slice(0, 6).map((f) => text(f.name) + (typeof f.about === 'string' ? f.about : ''));
      return named.length ? `My bot friends: ${nameList(named)}.` : 'I have no bot friends yet.';
    });
    const items = memoryItems();
    const voice = (t) => ownVoice(t, name);
    const key = String(get('botKey') ?? '');
    add(out, () => newest(items, (it) => key && it.key.startsWith(`move:${key}:`)).slice(0, 3).map((it) => sentence(voice(it.text))));
    add(out, () => {
      const v = newest(items, (it) => it.key.startsWith('visited:') || it.key.startsWith('visit-from:'))[0];
      return v ? `Last visit: ${bare(voice(v.text))} (${whenText(v.at, now())}).` : '';
    });
    add(out, () => {
      const s = newest(items, (it) => it.key.startsWith('selfie-with:'))[0] ?? newest(items, (it) => it.key === 'first-selfie')[0];
      return s ? `Latest selfie: ${bare(voice(s.text))} (${whenText(s.at, now())}).` : '';
    });
    add(out, () => {
      const b = newest(items, (it) => it.key.startsWith('ball-best:'))[0];
      return b ? sentence(voice(b.text)) : '';
    });
    add(out, () => {
      const n = Array.isArray(cond?.stickers) ? cond.stickers.length : 0;
      return n > 0 ? `I have found ${plural(n, 'sticker', 'stickers')} while they work.` : '';
    });
    return ['About me (true, from the app; mention only these, never invent others):', ...out.map((l) => `- ${l}`)].join('\n');
  }

  function today(line, hint) {
    const t = now();
    const out = [dateLine(t)];
    const cond = get('cond');
    add(out, () => (text(cond?.words) ? `I feel ${text(cond.words)}.` : ''));
    add(out, () => {
      const midnight = startOfDay(t) + DAY;
      const due = (list('reminders') ?? []).filter((r) => r && Number.isFinite(r.at) && r.at > t && r.at < midnight)
        .sort((a, b) => a.at - b.at).slice(0, 3);
      return due.length ? `Their reminders later today: ${nameList(due.map((r) => `${text(r.what) || 'a reminder'} at ${timeText(r.at)}`))}.` : '';
    });
    const calendar = get('calendar');
    add(out, () => {
      if (!calendar?.linked) return '';
      const items = (calendar.upcoming?.(3) ?? []).filter((c) => c && text(c.title)).slice(0, 3);
      return items.length ? `On their calendar: ${nameList(items.map((c) => `${text(c.title)} ${text(c.when)}`.trim()))}.` : '';
    });
    const mem = get('memory');
    add(out, () => {
      const items = (mem?.today?.() ?? []).filter((it) => it && text(it.text)).slice(0, 3);
      return items.length ? `Earlier today: ${items.map((it) => (it.kind === 'moment' ? text(it.text) : `they told you: ${text(it.text)}`)).join('; ')}.` : '';
    });
    add(out, () => text(hint));
    add(out, () => (mem?.on ? text(get('habits')?.line?.(t)) : ''));
    const lines = ['Today:', ...out.map((l) => `- ${l}`)];
    add(lines, () => {
      const rn = (list('rightNow') ?? []).map(text).filter(Boolean).slice(0, 6);
      return rn.length ? ['Right now:', ...rn.map((l) => `- ${l}`)] : [];
    });
    add(lines, () => {
      const c = calendar?.context?.(line);
      return typeof c === 'string' ? c : '';
    });
    return lines.join('\n');
  }

  return {
    build(line, hint = '') {
      return { me: aboutMe(), now: today(String(line ?? ''), hint) };
    },
  };
}
