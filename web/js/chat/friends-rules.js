// The rules of the friends' conversation, apart from the page: friends' labels, message times,
// the timeline's day lines and runs, which files may wait to be sent, the swipe to reply, the
// report's text, the received-files list, and the reaction faces (our own small drawings).
import { clamp, cutChars, plain } from '../page/helpers.js';
import { lookName, WHO_CHARS } from '../friends/display.js';
import { MAX_DROP, sizeText } from '../drops/sink.js';
import { TEXT_MAX } from '../friends/messages.js';

// What the store keeps and moves is what the box takes.
export const MESSAGE_MAX = TEXT_MAX;
export const FILES_MAX = 10;
export const FILE_BYTES_MAX = MAX_DROP;
export const FRIENDS_TINT = '#b69cff';
export const TYPING_EVERY_MS = 3000;
export const ANNOUNCE_GAP_MS = 120000;
export const HOLD_MS = 450;
export const HOLD_SLOP_PX = 8;
export const SAVE_PIECE = 1048576;
export const GOT_MAX = 60;
export const GOT_FALLBACK = 20;
const GROUP_MS = 3 * 60000;
const TIME_GAP_MS = 30 * 60000;
const PHOTO_TYPES = new Set(['image/jpeg', 'image/png', 'image/webp', 'image/heic', 'image/heif', 'image/bmp']);
/** The only thumbnail form shown: a JPEG data URL of the store's size. */
export const THUMB = /^data:image\/jpeg;base64,[A-Za-z0-9+/]{20,3000}={0,2}$/;

/** The reactions in menu order, each with its name. */
export const REACTIONS = Object.freeze([
  ['love', 'Love'], ['laugh', 'Ha ha'], ['amazed', 'Wow'], ['caring', 'Hug'], ['cheer', 'Yay'],
]);

export const LINES = Object.freeze({
  tooMany: (max) => `Up to ${max} at a time.`,
  tookFirst: (max, n) => `Up to ${max} at a time. I took the first ${n}.`,
  tooBig: (name) => `${name} is over 100 MB. Send a smaller file.`,
  gone: "That one isn't on this device any more.",
  expired: 'That one has expired. Files stay 7 days, photos 30.',
  saveFailed: "I couldn't save it just now. Try again in a moment.",
  savedRisky: (label) => `Saved. That kind of file can run programs, so only open it if you trust ${label}.`,
  saved: (where) => `Saved to your ${where}, in Quorins.`,
  visiting: "I can't do that while we're visiting.",
  finishVisit: "Let's finish this visit first.",
  stickersFailed: "I couldn't draw them just now. Try again in a moment.",
  attachNote: 'Photos go at a good size with no location. To send the original, choose File. Up to 100 MB.',
  offline: "I can't reach the internet right now.",
});

// ---- pure rules ----

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const entryOf = (list, id) => (list instanceof Map ? list.get(id) ?? null : null);

/** A friend's label: "{who} ({bot name})" when their look names who, else the bot's name;
 * "Old friend" for an id no longer in the list. */
export function friendLabel(list, id) {
  const e = entryOf(list, id);
  if (!e) return 'Old friend';
  const name = lookName(e);
  const who = isRecord(e.look) && typeof e.look.who === 'string' ? cutChars(plain(e.look.who).trim(), WHO_CHARS).trim() : '';
  return who ? `${who} (${name})` : name;
}

const sameDay = (a, b) => new Date(a).toDateString() === new Date(b).toDateString();

/** A message's time: today the clock time, within 6 days the short weekday, else month and day. */
export function messageTime(at, now) {
  const d = new Date(at);
  if (sameDay(at, now)) return d.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  const days = (new Date(now).setHours(0, 0, 0, 0) - new Date(at).setHours(0, 0, 0, 0)) / 86400000;
  if (days > 0 && days <= 6) return d.toLocaleDateString(undefined, { weekday: 'short' });
  return d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

/** The day line of a message: "Today", else the short weekday, month and day. */
export function dayText(at, now) {
  if (sameDay(at, now)) return 'Today';
  return new Date(at).toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric' });
}

/** What the list shows of a conversation's last message. */
export function lastLine(rec) {
  if (!rec) return 'Say hi';
  const text = String(rec.text ?? '');
  let what = text;
  if (!what && rec.att?.kind === 'photo') what = 'Photo';
  else if (!what && rec.att) what = String(rec.att.name ?? 'File');
  return rec.mine ? `You: ${what}` : what;
}

/** The quoted text of a reply reference. */
export function quoteText(re) {
  const text = String(re?.text ?? '');
  if (re?.kind === 'photo') return text ? `Photo · ${text}` : 'Photo';
  if (text) return text;
  return re?.kind === 'file' ? 'File' : 'Message';
}

/**
 * The conversation laid out: day lines, time lines after a 30-minute pause, and each message with
 * `cont` (follows one of the same sender within 3 minutes that day) and `more` (one follows so).
 */
export function timeline(records, now) {
  const out = [];
  let prev = null;
  let prevItem = null;
  let day = '';
  for (const rec of records) {
    const d = dayText(rec.at, now);
    if (d !== day) {
      day = d;
      out.push({ line: d });
    } else if (prev && rec.at - prev.at > TIME_GAP_MS) {
      out.push({ line: messageTime(rec.at, rec.at) });
    }
    const cont = !!prev && prev.mine === rec.mine && sameDay(prev.at, rec.at) && rec.at - prev.at <= GROUP_MS;
    if (cont) prevItem.more = true;
    const item = { rec, cont, more: false };
    out.push(item);
    prev = rec;
    prevItem = item;
  }
  return out;
}

/** Which files of a batch can wait to be sent and what to say. files: [{name, size, type}],
 * how: "photo", "file", "paste" or "drop". Answers {take: [{file, photo}], say: [line, secs] or null}. */
export function planFiles(waiting, files, how) {
  if (waiting >= FILES_MAX) return { take: [], say: [LINES.tooMany(FILES_MAX), 3] };
  const room = FILES_MAX - waiting;
  let say = null;
  let list = [...files];
  if (list.length > room) {
    list = list.slice(0, room);
    say = [LINES.tookFirst(FILES_MAX, room), 3.5];
  }
  const take = [];
  for (const file of list) {
    const size = Number(file?.size) || 0;
    if (size <= 0) continue;
    const photo = how === 'photo' || ((how === 'paste' || how === 'drop') && PHOTO_TYPES.has(String(file.type ?? '').toLowerCase()));
    if (!photo && size > FILE_BYTES_MAX) {
      say ??= [LINES.tooBig(plain(String(file.name ?? 'File'))), 4];
      continue;
    }
    take.push({ file, photo });
  }
  return { take, say };
}

/** A swipe to reply: null until it is one (right > 12 px and > 1.5 × the vertical move), then
 * {x: how far the message follows, reply: whether letting go starts a reply}. */
export function swipeOf(dx, dy) {
  if (!(dx > 12) || dx <= 1.5 * Math.abs(dy)) return null;
  return { x: clamp(dx, 0, 80), reply: dx > 56 };
}

/** The 1 to 4 letters or digits after a name's last dot, upper-cased, else "FILE". */
export function extOf(name) {
  const m = /\.([A-Za-z0-9]{1,4})$/.exec(String(name ?? ''));
  return m ? m[1].toUpperCase() : 'FILE';
}

/** The name a shrunk photo goes under: the picked name without its extension, or "Photo", + ".jpg". */
export function photoName(name) {
  const base = String(name ?? '').replace(/\.[^.]*$/, '').trim();
  return `${base || 'Photo'}.jpg`;
}

/** The feedback text of a report: the person's words and the friend's last 5 messages. */
export function reportText(id, text, theirs) {
  const lines = theirs.slice(-5).map((r) => {
    let line = `[${new Date(r.at).toISOString()}] ${String(r.text ?? '')}`;
    if (r.att?.kind === 'photo') line += ' [a photo]';
    else if (r.att) line += ` [a file: ${String(r.att.name ?? 'File')}, ${sizeText(Number(r.att.size) || 0)}]`;
    return line;
  });
  return `Report about a friend's messages (friend id ${id}): ${text}\n\nTheir last messages:\n${lines.length ? lines.join('\n') : '(none)'}`;
}

/** The received-files list with a saved attachment first, at most 60. */
export function withGotFile(list, rec) {
  return [rec, ...(Array.isArray(list) ? list : [])].slice(0, GOT_MAX);
}

// ---- faces for reactions: the bot's face with an expression, our own markup, drawn once ----

const MOUTHS = {
  love: '<path d="M15 26q5 4 10 0" stroke="#0A0D1C" stroke-width="2" fill="none" stroke-linecap="round"/>',
  laugh: '<path d="M14 24h12q-1 6-6 6t-6-6z" fill="#0A0D1C"/>',
  amazed: '<circle cx="20" cy="27" r="3" fill="#0A0D1C"/>',
  caring: '<path d="M16 26q4 3 8 0" stroke="#0A0D1C" stroke-width="2" fill="none" stroke-linecap="round"/>',
  cheer: '<path d="M13 24q7 8 14 0z" fill="#0A0D1C"/>',
};
const EYES = {
  love: '<path d="M12 15l2.5-2 2.5 2-2.5 3z M23 15l2.5-2 2.5 2-2.5 3z" fill="#FF6FA3"/>',
  laugh: '<path d="M11 17q3-4 6 0 M23 17q3-4 6 0" stroke="#3EF2E0" stroke-width="2" fill="none"/>',
  amazed: '<circle cx="14.5" cy="16" r="3" fill="#3EF2E0"/><circle cx="25.5" cy="16" r="3" fill="#3EF2E0"/>',
  caring: '<path d="M11 16q3 2 6 0 M23 16q3 2 6 0" stroke="#3EF2E0" stroke-width="2" fill="none"/>',
  cheer: '<path d="M11 18l3.5-4 3.5 4 M22 18l3.5-4 3.5 4" stroke="#3EF2E0" stroke-width="2" fill="none"/>',
};
const COLOUR = /^#[0-9A-Fa-f]{3,8}$/;
const faceCache = new Map();

/** A data URL of a small face with that reaction, in a colour of the "#hex" form. */
export function reactionFace(kind, colour) {
  const c = COLOUR.test(String(colour)) ? colour : FRIENDS_TINT;
  const key = `${kind}${c}`;
  if (!faceCache.has(key)) {
    const art = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 36"><rect x="2" y="2" width="36" height="32" rx="9" fill="${c}"/>`
      + `<rect x="6" y="7" width="28" height="25" rx="6" fill="#eef3ff"/>${EYES[kind] ?? ''}${MOUTHS[kind] ?? ''}</svg>`;
    faceCache.set(key, `data:image/svg+xml,${encodeURIComponent(art)}`);
  }
  return faceCache.get(key);
}
