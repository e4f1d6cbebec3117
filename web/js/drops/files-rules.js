// The rules of files between the person's own devices, apart from the page: the received-files
// list and its records, how sizes, devices and batches are worded, which device a name means,
// the drop dialog's question, the media types agents may send and read, and the chat's two
// intents ("show my files", "send a photo to my phone").
import { cutChars, plain } from '../page/helpers.js';

export const GOT_MAX = 60;
export const GOT_FALLBACK = 20; // what the plain write keeps when the large one fails
export const BIG_COMING = 5_000_000; // above this the bot says a file is on its way
export const PICTURE_MAX = 25_000_000;
export const READ_STEP = 1048576; // what one file_read answers at most
export const DEVICE_BUTTONS = 6;
export const FRIEND_BUTTONS = 9;
const NAME_CHARS = 120;
const FROM_CHARS = 60;
const WHERE_CHARS = 4096;
const COVER_CHARS = 60000;
/** The only cover kept and shown: a JPEG data URL. */
export const COVER = /^data:image\/jpeg;base64,[A-Za-z0-9+/]+={0,2}$/;
export const SELFIE_ID = /^[a-z0-9]{6,40}$/;

export const LINES = Object.freeze({
  oneBatch: "One batch at a time. I'm still sending the last one.",
  noneAnswering: "Your other devices aren't answering, so they may be closed or asleep. I'll send it when one comes on.",
  noConnection: "I've lost my connection, so I can't reach your other devices. I'll send it when I can.",
  signInBoth: 'Sign in under Account on your other device too, then I can carry files across.',
  neverAnswered: "Your other devices never answered, so I didn't send it. Try again any time.",
  progressNote: "You can close this. I'll tell you when it's there.",
  sentOne: (device) => `Sent! It's on ${device}.`,
  sentAll: (n, device) => `Sent! All ${n} are on ${device}.`,
  coming: (device, name) => `${device} is sending me ${name}…`,
  selfieCame: (device) => `${device} sent over a selfie. It's with your files.`,
  wantToSee: (device, what) => `${device} sent ${what}. Want to see it?`,
  later: 'Okay. It\'s with your files. Ask me for "my files" any time.',
  pictureHere: 'Your picture is here.',
  pictureLeaving: 'Your picture is here. Be right back.',
  gone: "I can't find that one anymore. It may have been moved or deleted.",
  nothingYet: 'Nothing yet. Send me a photo or a file from your other device and it shows up here.',
  noDevicesOn: "None of the person's other devices is on right now.",
  notPicture: 'That has to be a JPEG, PNG, WebP or GIF.',
  pictureTooBig: 'That picture is too big. Keep it under 25 MB.',
  noSuchDevice: (name, names) => `No device called ${name} is on. On now: ${names}.`,
  whichDevice: (names) => `More than one is on (${names}). Say which with device.`,
  onTheirDevice: (file, device) => `${file} is on their ${device} now.`,
  wrapping: (name) => `Wrapping your photo for ${name}...`,
  giftSent: (name, now) => `Sent! ${name} will see a present ${now ? 'now.' : 'when they are back.'}`,
  noNet: "I can't reach the internet right now.",
  askSignIn: 'Yes! Sign in under Account on both devices, and I can carry files across.',
  onIt: 'On it. Pick what to send.',
  canCarry: 'Yes! I carry files between your phone and computer. You can also drop one on me. Want to pick one now?',
  dropKey: 'This looks like a key. Put it in your safe?',
  dropPrivate: 'This looks private. Put it in your safe?',
  dropWhere: 'Where should this go?',
});

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const textOf = (v, n) => (typeof v === 'string' ? cutChars(plain(v), n) : '');

/** A cover as stored: a JPEG data URL of a sane length, else ''. */
export const cleanCover = (v) => (typeof v === 'string' && v.length <= COVER_CHARS && COVER.test(v) ? v : '');

/**
 * A received-files record as it may be stored and shown, or null for a broken one. The desktop's
 * records carry t; the chat's saved attachments carry at and size instead.
 */
export function cleanRecord(r) {
  if (!isRecord(r)) return null;
  const name = textOf(r.name, NAME_CHARS).trim();
  if (!name) return null;
  const out = {
    name,
    type: textOf(r.type, 100),
    from: textOf(r.from, FROM_CHARS),
    where: typeof r.where === 'string' ? cutChars(r.where, WHERE_CHARS) : '',
    uri: typeof r.uri === 'string' ? cutChars(r.uri, WHERE_CHARS) : '',
    thumb: cleanCover(r.thumb),
  };
  if (Number.isFinite(r.t)) out.t = r.t;
  if (Number.isFinite(r.at)) out.at = r.at;
  if (Number.isFinite(r.size) && r.size >= 0) out.size = r.size;
  return out;
}

/** The stored list (JSON text) as clean records, newest first. */
export function readGot(text) {
  let list = [];
  try { list = JSON.parse(text ?? '[]'); } catch { list = []; }
  return Array.isArray(list) ? list.map(cleanRecord).filter(Boolean).slice(0, GOT_MAX) : [];
}

/** The list with one more record in front, capped. */
export const withRecord = (list, rec) => [rec, ...list].slice(0, GOT_MAX);

/** The label of a record without a cover: its extension, upper-cased, else "FILE". */
export function extLabel(name) {
  const m = /\.([A-Za-z0-9]{1,4})$/.exec(String(name ?? ''));
  return m ? m[1].toUpperCase() : 'FILE';
}

const extOf = (name) => (/\.([^./\\]+)$/.exec(String(name ?? ''))?.[1] ?? '').toLowerCase();

const SEND_TYPES = {
  jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp', heic: 'image/heic',
  pdf: 'application/pdf', mp4: 'video/mp4', mov: 'video/quicktime',
};
const PICTURE_TYPES = { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', webp: 'image/webp', gif: 'image/gif' };

/** The media type an agent's file goes with, by its extension ('' when unknown). */
export const sendType = (name) => SEND_TYPES[extOf(name)] ?? '';
/** The type of a picture an agent may read, or '' when it is not one. */
export const pictureType = (name) => PICTURE_TYPES[extOf(name)] ?? '';

/** A byte count in decimal units: "12 KB", "4.8 MB", "1.2 GB" (never "1000 KB": that is 1 MB). */
export function sizeWords(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  const kb = Math.max(1, Math.round(n / 1e3));
  if (kb < 1000) return `${kb} KB`;
  const mb = n < 1e7 ? Math.round(n / 1e5) / 10 : Math.round(n / 1e6);
  if (mb < 1000) return `${mb} MB`;
  return `${(n / 1e9).toFixed(1)} GB`;
}

const upperFirst = (s) => (s ? s[0].toUpperCase() + s.slice(1) : s);
/** A device as it is spoken of: "your Linux computer", or "your other device" without a name. */
export function spoken(name) {
  const n = typeof name === 'string' ? plain(name).trim() : '';
  return n ? `your ${n}` : 'your other device';
}
/** The same at the start of a line. */
export const spokenFirst = (name) => upperFirst(spoken(name));
/** A device's button: its spoken name without "your ", capitalised. */
export const deviceButton = (name) => upperFirst(spoken(name).replace(/^your /, ''));

const kindOf = (f) => {
  const t = String(f?.type ?? '').toLowerCase();
  return t.startsWith('image/') ? 'photo' : t.startsWith('video/') ? 'video' : 'file';
};

/** The progress note's title for a batch going to `device` (spoken). */
export function batchTitle(files, device) {
  if (files.length === 1) return `Sending your ${kindOf(files[0])} to ${device}`;
  const kinds = new Set(files.map(kindOf));
  const word = kinds.size === 1 && !kinds.has('file') ? [...kinds][0] : 'file';
  return `Sending ${files.length} ${word}s to ${device}`;
}

/** Why no device takes the batch: {line, stop} (stop: not worth waiting for one). */
export function noDevices({ signedIn, connected }) {
  if (!signedIn) return { line: LINES.signInBoth, stop: true };
  return { line: connected ? LINES.noneAnswering : LINES.noConnection, stop: false };
}

/** The device an agent named among those on: {dev} or {error}. */
export function deviceNamed(list, name) {
  if (!list.length) return { error: LINES.noDevicesOn };
  const want = String(name ?? '').trim().toLowerCase();
  const names = list.map((d) => String(d.name ?? '')).join(', ');
  if (want) {
    const dev = list.find((d) => String(d.name ?? '').toLowerCase() === want);
    if (dev) return { dev };
    if (list.length > 1) return { error: LINES.noSuchDevice(textOf(String(name), 40), names) };
  }
  if (list.length === 1) return { dev: list[0] };
  return { error: LINES.whichDevice(names) };
}

/**
 * The drop dialog's question and whether the safe comes first. safe: the safe exists here;
 * classify(name): the safe's reading of a name, 'key', 'private' or null.
 */
export function dropQuestion(names, { safe = false, last = '', classify = null } = {}) {
  if (!safe) return { question: LINES.dropWhere, safeFirst: false };
  const looks = typeof classify === 'function' ? names.map((n) => classify(n)) : [];
  if (looks.includes('key')) return { question: LINES.dropKey, safeFirst: true };
  if (looks.includes('private')) return { question: LINES.dropPrivate, safeFirst: true };
  return { question: LINES.dropWhere, safeFirst: last === 'safe' };
}

/** Who made a piped selfie: its file name without the extension and the trailing date part. */
export function selfieMaker(name) {
  return String(name ?? '').replace(/\.[A-Za-z0-9]{1,5}$/, '').replace(/\s+\d{4}-\d{2}-\d{2}(?:\s+\S+)?$/, '').trim() || 'Selfie';
}

/** The file name of a photo the room keeps: "Photo 2026-01-05 ab3f9.jpg". */
export function photoName(date, id) {
  const p = (n) => String(n).padStart(2, '0');
  const day = `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}`;
  return `Photo ${day} ${String(id ?? '').slice(-5)}.jpg`;
}

// ---- the chat's intents ----

const FILE_WORD = String.raw`(?:files?|photos?|pictures?|pics?|videos?|documents?|docs?|pdfs?)`;
const GAP = (n) => `[^.?!]{0,${n}}`;
const SEND_TO = new RegExp(String.raw`\b(?:send|transfer|move|carry|get)\b${GAP(30)}\b${FILE_WORD}\b${GAP(30)}\b(?:to|on|over|between)\b${GAP(20)}\b(?:phone|computer|laptop|pc|tablet|devices?)\b`, 'i');
const CAN_SEND = new RegExp(String.raw`\b(?:can|could) (?:you|u)\b${GAP(12)}\b(?:send|transfer)\b${GAP(12)}\b${FILE_WORD}\b`, 'i');
const CAN_YOU = /\b(?:can|could|will|would) (?:you|u)\b|\bare (?:you|u) able\b|\bdo (?:you|u) (?:know how|have)\b|\bhow do (?:i|you|u)\b|\b(?:can't|cant|cannot|can not) (?:you|u)\b/i;
const SHOW_ONLY = /^\s*(?:(?:show|open|see)\s+)?(?:(?:my|the)\s+)?(?:files|gallery|photos|pictures)(?:\s+please)?\s*[?.!]*\s*$/i;
const SHOW_ANY = new RegExp(String.raw`(?:\b(?:show|open|see|view|find|wheres|where are|where is)\b|\bwhere's)${GAP(25)}\b(?:my|the|those|that|sent)\b${GAP(15)}\b(?:files?|photos?|pictures?|pics|images?|gallery|downloads?)\b`, 'i');

const tidy = (line) => String(line ?? '').replace(/[’‘]/g, "'");
/** Whether a line asks to send files to another device. */
export const isSendFilesRequest = (line) => SEND_TO.test(tidy(line)) || CAN_SEND.test(tidy(line));
/** Whether a line is a can-you question. */
export const isCanYou = (line) => CAN_YOU.test(tidy(line));
/** Whether a line asks to see the files that came over. */
export const isShowFiles = (line) => SHOW_ONLY.test(tidy(line)) || SHOW_ANY.test(tidy(line));
