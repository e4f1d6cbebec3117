// The talk log (what the person and the bot said to each other, store key "said") and the event
// log (recent happenings the chat prompt mentions, store key "events").
//
// createLogs(ctx) reads both logs from the store and sets on ctx:
//   talkLog, eventLog         the logs (arrays, oldest first; changed in place, never replaced)
//   botLines()                the talk log's bot entries
//   noteTalk(who, text)       logs a line; "said" is written 1.5 s after the last of a burst
//   mergeTalk(items)          merges turns the account sync brought; "said" written at once
//   recentChat(line, n = 16)  [{who: "them" | "bot", text}] for the brain
//   noteEvent(kind, text, key = "")
//   agoText(at, now)
//   eventsPrompt(line)        text, possibly empty
//   talkSaved                 hook run after noteTalk's write (null until the account wiring sets it)
// It reads ctx.renderChatLog when the chat exists.
import { cutChars, finite, parseJson, plain } from '../page/helpers.js';

export const TALK_CAP = 80;
export const EVENT_CAP = 60;
export const TALK_TEXT = 2000;
export const EVENT_TEXT = 200;
export const TALK_WRITE_MS = 1500;
const MERGE_FUTURE_MS = 60_000;
const RECENT_MS = 12 * 3600_000;
const EVENT_REPEAT_MS = 600_000;
const HOUR = 3600_000;

/** One talk entry from stored or merged data, or null when it is not one. */
export function talkEntry(v) {
  if (!v || typeof v !== 'object') return null;
  if (v.who !== 'me' && v.who !== 'bot') return null;
  if (typeof v.text !== 'string') return null;
  const at = finite(v.at);
  if (at === null) return null;
  return { who: v.who, text: cutChars(plain(v.text), TALK_TEXT), at, on: v.on === 'phone' ? 'phone' : 'computer' };
}

/** One event entry from stored data, or null when it is not one. */
export function eventEntry(v) {
  if (!v || typeof v !== 'object') return null;
  const at = finite(v.at);
  if (at === null || typeof v.kind !== 'string' || typeof v.text !== 'string') return null;
  const e = { at, kind: v.kind, text: cutChars(v.text, EVENT_TEXT) };
  if (typeof v.key === 'string' && v.key) e.key = v.key;
  return e;
}

/** A stored log: text that does not parse, or parses to something other than a list, is empty;
 * entries of the wrong shape are dropped; the last `cap` remain. */
export function readLog(text, entry, cap) {
  const v = parseJson(text, null);
  if (!Array.isArray(v)) return [];
  const out = [];
  for (const item of v) {
    const e = entry(item);
    if (e) out.push(e);
  }
  return out.slice(-cap);
}

/** Drops the oldest entries of `list` (in place) beyond `cap`. */
function cap(list, n) {
  if (list.length > n) list.splice(0, list.length - n);
}

/** Rounds a half upwards. */
const roundUp = (x) => Math.floor(x + 0.5);

export function agoText(at, now) {
  const m = roundUp((now - at) / 60_000);
  if (m < 2) return 'just now';
  if (m < 60) return `${m} minutes ago`;
  if (m < 1440) {
    const h = roundUp(m / 60);
    return `${h} ${h === 1 ? 'hour' : 'hours'} ago`;
  }
  if (m < 2880) return 'yesterday';
  return `${roundUp(m / 1440)} days ago`;
}

const ASK_WORDS = ['message', 'messages', 'messaged', 'wrote', 'written', 'texted', 'who', 'claude', 'codex',
  'chatgpt', 'gemini', 'ai app', 'ai apps', 'answer', 'answered', 'finish', 'finished', 'gift', 'gifts', 'file',
  'files', 'photo', 'photos', 'sent', 'came', 'happen', 'happened', 'happening', 'miss', 'missed', 'while i was',
  'earlier', 'lately', 'new', 'news', 'anything', 'up to'];
// Whole words in any script: no letter, digit or underscore right before or after.
const ASKS = new RegExp(
  `(?<![\\p{L}\\p{N}_])(?:${ASK_WORDS.map((w) => w.replace(/ /g, '\\s+')).join('|')})(?![\\p{L}\\p{N}_])`, 'iu');

/** Whether the person's line asks about what happened (so the prompt looks further back). */
export function asksAboutEvents(line) {
  return ASKS.test(String(line ?? ''));
}

export function createLogs(ctx) {
  const talkLog = readLog(ctx.store.get('said'), talkEntry, TALK_CAP);
  const eventLog = readLog(ctx.store.get('events'), eventEntry, EVENT_CAP);
  let writeTimer = null;

  const now = () => ctx.clock.now();
  const renderChatLog = () => { try { ctx.renderChatLog?.(); } catch { /* the chat draws itself next time */ } };
  const writeTalk = () => ctx.store.set('said', JSON.stringify(talkLog));

  function botLines() {
    return talkLog.filter((e) => e.who === 'bot');
  }

  function noteTalk(who, text) {
    if (who === 'me') ctx.lastTalkAt = now();
    talkLog.push({ who, text: cutChars(plain(text), TALK_TEXT), at: now(), on: 'computer' });
    cap(talkLog, TALK_CAP);
    if (writeTimer !== null) ctx.timers.clearTimeout(writeTimer);
    writeTimer = ctx.timers.setTimeout(() => {
      writeTimer = null;
      writeTalk();
      try { ctx.talkSaved?.(); } catch { /* the sync tries again on the next change */ }
    }, TALK_WRITE_MS);
    renderChatLog();
  }

  function mergeTalk(items) {
    if (!Array.isArray(items)) return 0;
    const idOf = (e) => `${e.at}|${e.who}|${cutChars(e.text, 40)}`;
    const seen = new Set(talkLog.map(idOf));
    const latest = now() + MERGE_FUTURE_MS;
    let added = 0;
    for (const item of items) {
      const e = talkEntry(item);
      if (!e || e.at > latest) continue;
      const id = idOf(e);
      if (seen.has(id)) continue;
      seen.add(id);
      talkLog.push(e);
      added++;
    }
    if (!added) return 0;
    talkLog.sort((a, b) => a.at - b.at);
    cap(talkLog, TALK_CAP);
    writeTalk();
    renderChatLog();
    return added;
  }

  function recentChat(line, n = 16) {
    const t = now();
    const young = talkLog.filter((e) => t - e.at < RECENT_MS).slice(-(n + 1));
    const last = young[young.length - 1];
    if (last && last.who === 'me' && last.text === cutChars(plain(line), TALK_TEXT)) young.pop();
    return young.slice(-n).map((e) => ({ who: e.who === 'me' ? 'them' : 'bot', text: cutChars(e.text, 400) }));
  }

  function noteEvent(kind, text, key = '') {
    const t = now();
    key = key == null ? '' : String(key);
    if (key && eventLog.some((e) => e.key === key && t - e.at < EVENT_REPEAT_MS)) return false;
    const e = { at: t, kind: String(kind ?? ''), text: cutChars(String(text ?? ''), EVENT_TEXT) };
    if (key) e.key = key;
    eventLog.push(e);
    cap(eventLog, EVENT_CAP);
    ctx.store.set('events', JSON.stringify(eventLog));
    return true;
  }

  function eventsPrompt(line) {
    const t = now();
    const asks = asksAboutEvents(line);
    const within = (asks ? 72 : 3) * HOUR;
    const picked = eventLog.filter((e) => t - e.at < within).slice(asks ? -12 : -4);
    if (!picked.length) return '';
    return ['What happened around you lately (true; mention only when it fits or they ask):',
      ...picked.map((e) => `- ${agoText(e.at, t)}: ${e.text}`)].join('\n');
  }

  const logs = {
    talkLog, eventLog, botLines, noteTalk, mergeTalk, recentChat, noteEvent, eventsPrompt,
    agoText: (at, t = now()) => agoText(at, t),
  };
  Object.assign(ctx, logs);
  if (!('talkSaved' in ctx)) ctx.talkSaved = null;
  return logs;
}
