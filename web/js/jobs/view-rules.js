// The jobs view's rules, apart from the DOM: the texts the person sees of jobs, what one turn of an
// AI app's conversation shows, the summary line an ended job is announced with, when an item is
// announced and how, the pop-out's signature of a thread, and the small texts of the "Your AI apps"
// group. Pure functions of their arguments, so node tests them as they are.
import { cutChars, parseJson, plain } from '../page/helpers.js';

export const APP_NAMES = Object.freeze({ chatgpt: 'ChatGPT', claude: 'Claude', gemini: 'Gemini' });
export const APP_TINTS = Object.freeze({ chatgpt: '#3CCFA6', claude: '#E58A68', gemini: '#6FA0FF' });
/** The subtitle of the group until the computer names its own apps. */
export const DEFAULT_APP_LIST = 'Claude, ChatGPT, Gemini';
export const PICTURES_SHOWN = 4;
export const HOURS = Object.freeze([1, 8, 24]);

export const jobStatusTexts = Object.freeze({
  stopped: '{App} stopped.',
  timeout: '{App} ran out of time, after 30 minutes.',
  failed: "{App} couldn't finish that.",
  refused: "That didn't start.",
});

const fill = (text, app) => text.replace(/\{App\}/g, () => app);

export const LINES = {
  unlockChat: 'Unlock to see this chat.',
  unlockSee: 'Unlock to see it.',
  working: 'Working…',
  sending: 'Sending…',
  stoppedOnClose: 'It stopped when Quorins closed.',
  questionGone: 'That question ran out. Ask again if you still want it.',
  silent: 'It finished without saying anything.',
  pictureGone: "I can't find that picture any more.",
  pictureAlt: 'The picture it made',
  seeBig: 'See it big',
  couldntSave: "I couldn't save that.",
  saved: (where) => `Saved in ${where}.`,
  empty: (app) => `Ask ${app} anything.`,
  hint: (app) => `Message ${app}`,
  blocked: (app) => `${app} can only read for now. Let it change files?`,
  passed: (app) => `I passed that to ${app}.`,
  locked: (app) => `${app} has something for you. Unlock to see it.`,
  tellLine: (app, text) => `${app}: ${text}`,
  answeredOn: (who) => `Answered on ${who}.`,
  phoneAsk: (name) => `${name} wants to use your AI apps on this computer, like ChatGPT and Claude. Let it?`,
  phoneMissed: "The picture is on your computer. I couldn't reach your phone with it.",
  notSetUp: (app) => `${app} isn't set up on your computer for me yet.`,
  noApps: "I can't find ChatGPT or Claude on this computer.",
  parcel: (app) => `${app} has something. Be right back.`,
  pictureParcel: (app) => `${app} finished your picture. Be right back.`,
  pictureMissing: (app) => `${app} made a picture, but I can't find it.`,
  albumsFull: (app) => `My albums are full, so it's in our chat with ${app}.`,
  cardWorking: (app) => `${app} is working`,
  cardSomething: (app) => `${app} has something for you`,
  cardWants: (app) => `${app} wants to change files`,
  cardFinished: (app) => `${app} finished`,
  fromMay: (by) => `From ${by}, may change files.`,
  fromRead: (by) => `From ${by}, can read, not change.`,
  ringWorking: (app) => `${app} is working`,
  ringWaiting: (app) => `${app} is asking you something`,
};

/** The display name of an app id, or the empty text for one this computer does not know. */
export const appName = (id) => (typeof id === 'string' && Object.hasOwn(APP_NAMES, id) ? APP_NAMES[id] : '');

/** {App} of an item: its app's name, else the item's own app label (agents name theirs), else "Your AI app". */
export function appLabel(item) {
  const known = appName(item?.app);
  if (known) return known;
  const own = typeof item?.app === 'string' ? plain(item.app).trim() : '';
  return own ? cutChars(own, 40) : 'Your AI app';
}

/** The status text of a status, or the empty text for one without. */
export function statusText(status, app) {
  return typeof status === 'string' && Object.hasOwn(jobStatusTexts, status) ? fill(jobStatusTexts[status], app) : '';
}

const textOf = (v) => (typeof v === 'string' ? v : '');
/** The picture paths of a turn or item: texts only, at most the first four. */
export function picturesOf(x) {
  return Array.isArray(x?.pictures) ? x.pictures.filter((p) => typeof p === 'string' && p).slice(0, PICTURES_SHOWN) : [];
}
const choicesOf = (x) => (Array.isArray(x?.choices) ? x.choices.filter((c) => typeof c === 'string' && c) : []);

/**
 * What one turn of a conversation shows, in order: {kind, text, …} with kind "me" (the person's
 * bubble), "busy" (with `stop`), "note", "bot" (an answer bubble), "ask" (question and choices),
 * "pictures" (paths, up), "copy" (the answer) and "blocked". `item` is the live item of the same id
 * (null once the program restarted); `app` the display name.
 */
export function turnParts(turn, item, app) {
  const parts = [{ kind: 'me', text: textOf(turn?.text) }];
  const status = textOf(turn?.status);
  if (status === 'working' || status === 'sending' || status === 'answered') {
    if (item) parts.push({ kind: 'busy', text: status === 'sending' ? LINES.sending : LINES.working, stop: status !== 'sending' });
    else parts.push({ kind: 'note', text: LINES.stoppedOnClose });
    return parts;
  }
  if (status === 'waiting') {
    const live = item && item.status === 'waiting' ? item : null;
    if (live) {
      const choices = choicesOf(live).length ? choicesOf(live) : choicesOf(turn);
      parts.push({ kind: 'ask', text: textOf(live.question) || textOf(turn?.question), choices });
    } else parts.push({ kind: 'note', text: LINES.questionGone });
    return parts;
  }
  const answer = textOf(turn?.answer);
  const pictures = picturesOf(turn);
  if (!answer) {
    const said = statusText(status, app);
    if (said) parts.push({ kind: 'note', text: said });
    else if (status === 'done' && !pictures.length) parts.push({ kind: 'note', text: LINES.silent });
  } else {
    parts.push({ kind: status === 'done' ? 'bot' : 'note', text: answer });
  }
  if (pictures.length) parts.push({ kind: 'pictures', paths: pictures, up: !!turn?.up });
  if (answer) parts.push({ kind: 'copy', text: answer });
  if (turn?.blocked) parts.push({ kind: 'blocked', text: LINES.blocked(app) });
  return parts;
}

/** The line an item is announced with (`your` as it is said to the person). */
export function summaryLine(item, unlocked) {
  const app = appLabel(item);
  if (!unlocked) return LINES.locked(app);
  const status = item?.status;
  const answer = textOf(item?.answer);
  if (status === 'waiting') return `${app} wants to change files. Is that okay?`;
  if (item?.clay && answer) return answer;
  if (status === 'done') return picturesOf(item).length ? `${app} made your picture.` : `${app} answered.`;
  if (status === 'refused') return answer || "That didn't start.";
  if (status === 'stopped') return `${app} stopped.`;
  return statusText(status, app) || `${app} has something for you.`;
}

/** The summary as the event log tells it: about them, not to them. */
export const theirLine = (text) => String(text).replace(/\b([Yy])our\b/g, (_, y) => (y === 'Y' ? 'Their' : 'their'));

const QUIET = new Set(['working', 'sending', 'answered']);

/**
 * What announcing a job item does, in order (null: nothing beyond telling the chat). seen: the set
 * of "id status" keys announced before (not changed here); unlocked; shown: the app's conversation
 * is on screen. Answers {key, event, feel, bring, unread, announce: {text, lasting, status}}.
 */
export function planAnnounce(item, { seen, unlocked, shown }) {
  const status = textOf(item?.status);
  const key = `${item?.id} ${status}`;
  if (seen.has(key) || QUIET.has(status)) return null;
  const plan = { key, event: null, feel: null, bring: false, unread: false, announce: null };
  const summary = summaryLine(item, unlocked);
  if (status === 'done' && !item.clay) plan.event = theirLine(summary);
  if (status === 'done') plan.feel = ['happy', 1.8];
  else if (status !== 'waiting') plan.feel = ['surprised', 1.4];
  if (item.clay && status === 'done') return plan;
  plan.bring = status === 'done' && unlocked && picturesOf(item).length > 0 && !item.up;
  if (shown) return plan;
  plan.unread = status !== 'refused' && status !== 'stopped';
  if (plan.bring) return plan;
  plan.announce = { text: summary, lasting: status !== 'refused' && status !== 'stopped', status };
  return plan;
}

/** The pop-out's signature of an app's conversation: it redraws when this changes. */
export function threadSignature(thread, { busy, unlocked, statuses, pictures = 0 }) {
  const turns = Array.isArray(thread?.turns) ? thread.turns : [];
  return [
    turns.map((t) => [t?.id ?? null, t?.status ?? null, textOf(t?.answer).length, !!t?.up, !!t?.blocked, textOf(t?.got).length]),
    !!busy, !!unlocked, statuses, pictures,
  ];
}

/** The chip's end of the confirmation window: the time when it ends today, else the short weekday too. */
export function chipTime(until, now, locale = undefined) {
  const end = new Date(until);
  const time = end.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
  if (end.toDateString() === new Date(now).toDateString()) return time;
  return `${end.toLocaleDateString(locale, { weekday: 'short' })} ${time}`;
}

/** The job folder as the group names it: its last part, or "Documents" before one is picked. */
export function folderLabel(path) {
  const p = typeof path === 'string' ? path.replace(/[\\/]+$/, '') : '';
  if (!p) return 'Documents';
  const last = p.split(/[\\/]/).pop();
  return plain(last || p);
}

/** The viewer's title: the first 57 characters and "…" when over 60, "Picture" when none. */
export function viewerTitle(title) {
  const t = plain(textOf(title)).trim();
  if (!t) return 'Picture';
  return Array.from(t).length > 60 ? `${cutChars(t, 57)}…` : t;
}

/** The stored unread marks: app id -> 1; anything else reads as none. */
export function readUnread(text) {
  const v = parseJson(text, null);
  if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
  const out = {};
  for (const [k, one] of Object.entries(v)) if (one === 1) out[k] = 1;
  return out;
}
