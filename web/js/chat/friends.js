// The Friends conversation of the chat: the list of friends with their last message, one friend's
// sealed conversation with read marks, typing dots, reactions, replies, photos, files and
// stickers, and reporting or blocking a friend. The messages themselves (sealing, storage,
// delivery) are ctx.messages'; this module is their view and its handling, in the chat panel's
// Friends tab and in the pop-out "friends" columns (which render here and are fed by popouts.js).
// Everything a friend sent (text, names, file names) is set as text; thumbnails only in the
// store's JPEG data-URL form, as properties.
//
// createFriendsChat(ctx) sets ctx.showConversation(conv, panel) (the panel hands every tab but the
// bot's to it) and ctx.talkTo(conv, text) (the panel's typed line; without text it opens that
// conversation), and, where the relay client exists, adds to ctx.friends what the pop-outs read:
// renderList(log, onPick), renderConversation(log, pal, {markRead}), signature(pal), friendOf(pal)
// -> {name, tint}, has(pal), openChat(pal). It sets ctx.messages' hooks `uploading` and `reacted`
// and listens with its onChange and onArrived. It looks up, when called: messages, friends, chat,
// cards, openChat, closeChat, showChatTab, drawTalkTabs, popOutOf, popOuts, focusPopOut,
// refreshPopOut, botSay, botAsk, noteEvent, openCrisis, openFriends, openViewer, fileSink,
// copyText, cloud, stickers, visitBusy, jobs, chatTurn, botInk, bot, win, doc.
import { charCount, clamp, cutChars, plain, textMakers } from '../page/helpers.js';
import { svg } from '../ui/icons.js';
import { friendColor, friendHead, lookName, WHO_CHARS } from '../friends/display.js';
import { attachmentDropId, risky, shrinkPhoto, sizeText } from '../drops/sink.js';
import { reportFriend } from '../friends/report.js';
import { isCrisis } from './basic.js';
import { LINE_MAX } from './panel.js';

export const MESSAGE_MAX = 2000;
export const FILES_MAX = 10;
export const FILE_BYTES_MAX = 104857600;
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
const REPLY_CHARS = 120;
const NEAR_END_PX = 40;
const PHOTO_TYPES = new Set(['image/jpeg', 'image/png', 'image/webp', 'image/heic', 'image/heif', 'image/bmp']);
const THUMB = /^data:image\/jpeg;base64,[A-Za-z0-9+/]{20,3000}={0,2}$/;

/** The reactions in menu order, each with its name. */
export const REACTIONS = Object.freeze([
  ['love', 'Love'], ['laugh', 'Ha ha'], ['amazed', 'Wow'], ['caring', 'Hug'], ['cheer', 'Yay'],
]);
const reactionName = (k) => REACTIONS.find(([key]) => key === k)?.[1] ?? '';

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

// ---- the module ----

export function createFriendsChat(ctx) {
  const { el, button } = textMakers(ctx);
  const store = ctx.store;
  const now = () => ctx.clock.now();
  const say = (text, secs) => ctx.botSay(text, secs, { asked: true });
  const msgs = () => ctx.messages ?? null;
  const list = () => (ctx.friends?.list instanceof Map ? ctx.friends.list : new Map());
  const isFriend = (id) => list().has(id);
  const label = (id) => friendLabel(list(), id);
  const visiting = () => !!ctx.visitBusy?.();
  const visible = () => ctx.doc.visibilityState !== 'hidden';
  const blurOn = () => store.get('palBlur') === 'on';
  const icon = (paths, size) => {
    const s = svg(ctx.doc, paths);
    if (size) { s.setAttribute('width', String(size)); s.setAttribute('height', String(size)); }
    return s;
  };
  const ICON = {
    back: ['M15 5l-7 7 7 7'],
    plus: ['M12 5v14', 'M5 12h14'],
    close: ['M6 6l12 12', 'M18 6L6 18'],
    tick: ['M5 12l4 4 9-9'],
    ticks: ['M2 12l4 4 9-9', 'M10 15l1 1 9-9'],
    photo: ['M4 6h16v12H4z', 'M4 16l5-5 4 4 3-3 4 4'],
    file: ['M6 3h8l4 4v14H6z', 'M14 3v4h4'],
    sticker: ['M5 5h14v9l-5 5H5z', 'M14 19v-5h5'],
  };
  const receiptsOn = () => {
    const r = msgs()?.receipts;
    return typeof r === 'function' ? r.call(msgs()) !== false : r !== false;
  };
  const setReceipts = (on) => {
    const m = msgs();
    if (!m) return;
    if (typeof m.receipts === 'function') m.receipts(on); else m.receipts = on;
  };

  // Page-life state of the view.
  const view = {
    friend: null, // the open friend in the panel (chatFriend)
    drawn: undefined, // the friend of the last panel draw
    drafts: new Map(),
    replying: null,
    typingTo: null,
    typingAt: -Infinity,
    pending: [],
    shown: new Map(), // cid -> object URL of a loaded photo
    loading: new Set(),
    unveiled: new Set(),
    announced: new Map(), // friend id -> when last told
    seen: new Map(), // friend id -> messages count at the last draw
    saving: new Set(),
  };
  let panel = null; // the chat panel object the Friends tab last drew on
  let parts = null; // our own parts of that panel
  let menu = null;

  // ---- rows and list ----

  function rows() {
    const m = msgs();
    const ids = new Set(list().keys());
    for (const p of m?.peers?.() ?? []) ids.add(p);
    return [...ids].map((id) => ({ id, label: label(id), last: m?.last?.(id) ?? null, unread: m?.unread?.(id) ?? 0 }))
      .sort((a, b) => (b.last?.at ?? -1) - (a.last?.at ?? -1) || a.label.localeCompare(b.label));
  }

  function headOf(id) {
    const e = entryOf(list(), id) ?? { id };
    return friendHead(ctx.doc, e);
  }

  function renderList(log, onPick) {
    log.replaceChildren();
    const all = rows();
    if (!all.length) {
      log.append(el('p', 'pal-note', 'No friends yet.'));
      const add = button('pal-add', 'Add a friend');
      add.addEventListener('click', () => { ctx.closeChat(true); ctx.openFriends(); });
      log.append(add);
      return;
    }
    for (const r of all) {
      const online = !!entryOf(list(), r.id)?.online;
      const row = button(`pal-row${online ? ' awake' : ''}${r.unread ? ' new' : ''}`);
      const face = el('span', 'pal-face');
      face.append(headOf(r.id));
      const mid = el('span', 'pal-mid');
      mid.append(el('b', '', r.label), el('span', '', lastLine(r.last)));
      const end = el('span', 'pal-end');
      if (r.last) end.append(el('small', '', messageTime(r.last.at, now())));
      if (r.unread) end.append(el('span', 'pal-dot', r.unread > 1 ? String(r.unread) : ''));
      row.append(face, mid, end);
      row.addEventListener('click', () => onPick(r.id));
      log.append(row);
    }
    const sw = el('div', 'pal-switches');
    const marks = button('pal-marks-switch', `Read marks: ${receiptsOn() ? 'on' : 'off'}`);
    marks.addEventListener('click', () => { setReceipts(!receiptsOn()); redrawAll(); });
    const blur = button('', `Blur pictures until I tap: ${blurOn() ? 'on' : 'off'}`);
    blur.addEventListener('click', () => { store.set('palBlur', blurOn() ? 'off' : 'on'); redrawAll(); });
    sw.append(marks, blur);
    log.append(sw);
  }

  // ---- a conversation ----

  function faceImg(cls, kind, colour, alt) {
    const img = el('img', cls);
    img.alt = alt;
    img.src = reactionFace(kind, colour);
    return img;
  }

  function photoOf(rec, pal, redraw) {
    const att = rec.att;
    const pic = button(`att-pic${att.sticker ? ' sticker' : ''}`);
    const w = Number(att.w);
    const h = Number(att.h);
    const ratio = w > 0 && h > 0 ? clamp(w / h, 0.5, 2) : 1;
    pic.style.aspectRatio = String(Math.round(ratio * 1000) / 1000);
    const url = view.shown.get(rec.cid);
    if (!url && !att.sticker && typeof att.thumb === 'string' && THUMB.test(att.thumb)) {
      const blur = el('img', 'att-blur');
      blur.alt = '';
      blur.src = att.thumb;
      pic.append(blur);
    }
    if (url) {
      const full = el('img', 'att-full');
      full.alt = rec.text ? String(rec.text) : 'Photo';
      full.src = url;
      pic.append(full);
    } else loadPhoto(rec, redraw);
    const veiled = !rec.mine && !att.sticker && blurOn() && !view.unveiled.has(rec.cid);
    if (veiled) {
      pic.classList.add('veiled');
      pic.append(el('span', 'att-veil', 'Tap to see'));
    }
    pic.setAttribute('aria-label', veiled ? 'A photo. Tap to see it' : 'Open the photo');
    pic.addEventListener('click', () => {
      if (veiled) { view.unveiled.add(rec.cid); redraw(); return; }
      openPhotos(pal, rec.cid);
    });
    upload(pic, rec);
    return pic;
  }

  function fileOf(rec, pal) {
    const att = rec.att;
    const name = String(att.name ?? 'File');
    const danger = !rec.mine && risky(name);
    const box = el('div', `att-file${danger ? ' risky' : ''}`);
    const about = el('span', 'att-about');
    about.append(el('b', '', name), el('small', '', `${sizeText(Number(att.size) || 0)}${danger ? ' · Can run programs' : ''}`));
    box.append(el('span', 'att-ext', extOf(name)), about);
    if (!rec.mine) {
      const save = button('att-save', 'Save');
      save.addEventListener('click', () => saveAttachment(rec, pal, save));
      box.append(save);
    }
    upload(box, rec);
    return box;
  }

  /** The own attachment's upload ring and "Don't send". */
  function upload(node, rec) {
    if (!rec.mine || rec.att?.sent) return;
    if (rec.state === 'sending') {
      const ring = el('i', 'att-ring');
      ring.style.setProperty('--p', String(Math.round(clamp(Number(rec.up) || 0, 0, 1) * 100)));
      node.append(ring);
    }
    if (rec.state === 'sending' || rec.state === 'failed') {
      const stop = button('att-stop');
      stop.setAttribute('aria-label', "Don't send");
      stop.title = "Don't send";
      stop.append(icon(ICON.close, 13));
      stop.addEventListener('click', () => msgs()?.cancel(rec.cid));
      node.append(stop);
    }
  }

  function loadPhoto(rec, redraw) {
    const m = msgs();
    if (!m || view.loading.has(rec.cid) || !ctx.win.URL?.createObjectURL) return;
    view.loading.add(rec.cid);
    Promise.resolve(m.fileOf(rec)).then((blob) => {
      if (blob) {
        view.shown.set(rec.cid, ctx.win.URL.createObjectURL(blob));
        redraw();
      }
    }, () => {}).finally(() => view.loading.delete(rec.cid));
  }

  function openPhotos(pal, cid) {
    const photos = (msgs()?.list(pal) ?? []).filter((r) => r.att?.kind === 'photo'
      && (r.mine || r.att.sticker || !blurOn() || view.unveiled.has(r.cid)));
    const at = Math.max(0, photos.findIndex((r) => r.cid === cid));
    const items = photos.map((r) => ({
      kind: 'image',
      // A photo not loaded here yet comes as its Blob; the viewer makes and releases its address.
      ...(view.shown.has(r.cid) ? { src: view.shown.get(r.cid) } : { load: () => msgs()?.fileOf(r) ?? null }),
      cap: String(r.text ?? ''),
      when: new Date(r.at).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }),
      cid: r.cid,
    }));
    ctx.openViewer(items, at, label(pal), [{
      label: 'Save',
      run: (item) => {
        const rec = photos.find((r) => r.cid === item?.cid);
        if (rec) saveAttachment(rec, pal, null);
      },
    }]);
  }

  function quoteOf(rec, pal, log) {
    const re = rec.re;
    const q = button('msg-re');
    q.append(el('b', '', re.self ? 'You' : label(pal)), el('span', '', quoteText(re)));
    q.addEventListener('click', () => {
      const target = [...log.querySelectorAll('.msg')].find((n) => n.dataset.cid === re.cid);
      if (!target) { say(LINES.gone, 3); return; }
      const calm = ctx.win.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches;
      target.scrollIntoView?.({ behavior: calm ? 'auto' : 'smooth', block: 'center' });
      target.classList.remove('flash');
      void target.offsetWidth; // restarts the flash
      target.classList.add('flash');
    });
    return q;
  }

  function reactionsOf(rec, pal) {
    const them = rec.rx?.them;
    const me = rec.rx?.me;
    if (!reactionName(them) && !reactionName(me)) return null;
    const rx = button('msg-rx');
    const said = [];
    const theirColour = friendColor(entryOf(list(), pal) ?? {});
    const mine = ctx.botInk() ?? FRIENDS_TINT;
    if (reactionName(them)) {
      rx.append(faceImg('rx-face', them, theirColour, reactionName(them)));
      said.push(`${label(pal)}: ${reactionName(them)}`);
    }
    if (reactionName(me)) {
      if (me === them) rx.append(el('small', '', '2'));
      else rx.append(faceImg('rx-face', me, mine, reactionName(me)));
      said.push(`You: ${reactionName(me)}`);
    }
    rx.setAttribute('aria-label', said.join(', '));
    return rx;
  }

  /** Draws one conversation into log; `inPanel` wires the menu, the swipe and the hold. */
  function drawConversation(log, pal, { inPanel = false, redraw } = {}) {
    const m = msgs();
    const again = redraw ?? (() => redrawAll());
    log.replaceChildren();
    const note = el('p', 'pal-note', `Messages with ${label(pal)} are sealed. `);
    const report = button('', 'Report or block');
    report.addEventListener('click', () => openReportCard(pal));
    note.append(report);
    log.append(note);
    const records = m?.list(pal) ?? [];
    if (!records.length) log.append(el('p', 'day', 'Nothing yet. Say hi!'));
    const friend = isFriend(pal);
    const own = records.filter((r) => r.mine);
    const newest = own.at(-1) ?? null;
    const lastRead = own.findLast((r) => r.state === 'read') ?? null;
    for (const item of timeline(records, now())) {
      if (item.line) { log.append(el('p', 'day', item.line)); continue; }
      const rec = item.rec;
      const node = el('div', `msg ${rec.mine ? 'me' : 'bot'}${item.cont ? ' cont' : ''}${item.more ? ' more' : ''}`);
      node.dataset.cid = String(rec.cid);
      if (rec.re && typeof rec.re.cid === 'string') node.append(quoteOf(rec, pal, log));
      if (rec.att?.kind === 'photo') { node.classList.add('has-photo'); node.append(photoOf(rec, pal, again)); }
      else if (rec.att) { node.classList.add('has-file'); node.append(fileOf(rec, pal)); }
      if (rec.text) node.append(el('p', '', String(rec.text)));
      const rx = reactionsOf(rec, pal);
      if (rx) {
        // A pop-out column has no menu: its message buttons stay in this page.
        if (inPanel) rx.addEventListener('click', () => openMenu(rec, pal, node));
        node.append(rx);
      }
      const more = button('msg-more');
      more.setAttribute('aria-label', 'More: react, reply, copy');
      for (let i = 0; i < 3; i++) more.append(el('i'));
      more.addEventListener('click', () => openMenu(rec, pal, node));
      node.append(more);
      if (inPanel) wireGestures(node, rec, pal);
      log.append(node);
      const marks = marksOf(rec, pal, { newest, lastRead });
      if (marks) log.append(marks);
    }
    if (!friend && records.length) log.append(el('p', 'pal-note', "You aren't friends any more."));
    if (friend && receiptsOn() && m?.isTyping?.(pal)) {
      const dots = el('div', 'msg bot pal-typing');
      dots.setAttribute('aria-label', `${label(pal)} is writing`);
      for (let i = 0; i < 3; i++) dots.append(el('i'));
      log.append(dots);
    }
  }

  function marksOf(rec, pal, { newest, lastRead }) {
    if (!rec.mine) return null;
    const box = el('div', 'pal-marks');
    if (rec.state === 'failed') {
      const unlinked = rec.why === 'unlinked';
      const b = button('pal-retry', unlinked ? "Not sent. You aren't friends now" : 'Not sent. Try again');
      if (!unlinked) b.addEventListener('click', () => msgs()?.retry(rec.cid));
      box.append(b);
      return box;
    }
    if (rec === lastRead) {
      const read = el('span', 'pal-read');
      read.setAttribute('aria-label', 'Read');
      read.title = 'Read';
      read.append(headOf(pal));
      box.append(read);
      return box;
    }
    if (rec !== newest) return null;
    if (rec.state === 'sending') box.append(el('span', 'pal-mark sending', 'Sending'));
    else {
      const got = rec.state === 'got' || rec.state === 'read';
      const mark = el('span', 'pal-mark');
      mark.append(icon(got ? ICON.ticks : ICON.tick), got ? 'Delivered' : 'Sent');
      box.append(mark);
    }
    return box;
  }

  function renderConversation(log, pal, { markRead = false } = {}) {
    drawConversation(log, pal, { redraw: () => refreshColumns(pal) });
    if (markRead && visible()) msgs()?.readUpTo(pal, undefined, true);
  }

  /** What a pop-out column's drawing depends on: it redraws only when this changes. */
  function signature(pal) {
    const m = msgs();
    if (pal) {
      const recs = (m?.list(pal) ?? []).map((r) => [r.cid, r.state ?? '', String(r.text ?? '').length, r.att?.kind ?? '',
        view.shown.has(r.cid), view.unveiled.has(r.cid), [r.rx?.them ?? '', r.rx?.me ?? ''], Math.round((Number(r.up) || 0) * 100)]);
      return [pal, recs, !!m?.isTyping?.(pal), isFriend(pal)];
    }
    const friends = rows().map((r) => [r.id, !!entryOf(list(), r.id)?.online, r.last?.at ?? 0, r.unread]);
    return [friends, m?.peers?.()?.length ?? 0, receiptsOn(), blurOn()];
  }

  function friendOf(pal) {
    const e = entryOf(list(), pal);
    return { name: label(pal), tint: friendColor(e ?? { bot: 'pip' }) };
  }

  function refreshColumns(pal) {
    for (const [labelOf, entry] of ctx.popOuts) {
      if (entry.cols.some((c) => c.conv === 'friends' && (!pal || c.pal === pal || !c.pal))) ctx.refreshPopOut(labelOf);
    }
  }

  // ---- the message menu, swipe and hold ----

  function closeMenu() {
    if (!menu) return;
    menu.node.remove();
    ctx.doc.removeEventListener('pointerdown', menu.outside, true);
    ctx.doc.removeEventListener('keydown', menu.key, true);
    menu = null;
  }

  function openMenu(rec, pal, node) {
    closeMenu();
    const host = panel?.node?.contains?.(node) ? panel.node : null;
    const box = el('div', 'msg-menu');
    box.setAttribute('role', 'menu');
    const friend = isFriend(pal);
    if (friend) {
      const row = el('div', 'rx-row');
      for (const [k, name] of REACTIONS) {
        const b = button(`rx-pick${rec.rx?.me === k ? ' on' : ''}`);
        b.setAttribute('aria-label', name);
        b.setAttribute('aria-pressed', rec.rx?.me === k ? 'true' : 'false');
        b.append(faceImg('', k, ctx.botInk() ?? FRIENDS_TINT, name));
        b.addEventListener('click', () => { closeMenu(); msgs()?.react(rec.cid, k); });
        row.append(b);
      }
      box.append(row);
    }
    const acts = el('div', 'rx-acts');
    const act = (text, fn, cls = '') => {
      const b = button(cls, text);
      b.addEventListener('click', () => { closeMenu(); fn(); });
      acts.append(b);
    };
    if (friend) act('Reply', () => startReply(rec, pal));
    if (rec.text) act('Copy', () => Promise.resolve(ctx.copyText(String(rec.text))).catch(() => {}));
    if (rec.att) act(rec.att.kind === 'photo' ? 'Save photo' : 'Save file', () => saveAttachment(rec, pal, null));
    act('Delete for me', () => askDelete(rec), 'warn');
    if (!rec.mine) act('Report', () => openReportCard(pal), 'warn');
    box.append(acts);
    (host ?? ctx.ui).append(box);
    placeMenu(box, node, host, rec.mine);
    const outside = (e) => { if (!box.contains(e.target)) closeMenu(); };
    const key = (e) => { if (e.key === 'Escape') { e.stopPropagation?.(); closeMenu(); } };
    ctx.doc.addEventListener('pointerdown', outside, true);
    ctx.doc.addEventListener('keydown', key, true);
    menu = { node: box, outside, key };
  }

  function placeMenu(box, node, host, mine) {
    if (!host) return;
    const h = host.getBoundingClientRect?.();
    const r = node.getBoundingClientRect?.();
    if (!h || !r) return;
    const mw = box.offsetWidth || 190;
    const mh = box.offsetHeight || 120;
    const below = r.bottom - h.top + 6;
    const top = below + mh <= h.height - 70 ? below : r.top - h.top - 6 - mh;
    let left = mine ? r.right - h.left - mw : r.left - h.left;
    left = clamp(left, 8, Math.max(8, h.width - mw - 8));
    box.style.top = `${Math.round(top)}px`;
    box.style.left = `${Math.round(left)}px`;
  }

  function askDelete(rec) {
    Promise.resolve(ctx.botAsk('Delete this message from this device? Your friend still has it.', ['Delete', 'Keep it'], 20))
      .then((answer) => { if (answer === 'Delete') msgs()?.forget(rec.cid); }, () => {});
  }

  function wireGestures(node, rec, pal) {
    let hold = null;
    let swipe = null;
    const endHold = () => { if (hold) { ctx.timers.clearTimeout(hold.timer); hold = null; } };
    node.addEventListener('contextmenu', (e) => { e.preventDefault?.(); openMenu(rec, pal, node); });
    node.addEventListener('pointerdown', (e) => {
      if (e.pointerType !== 'touch' && e.pointerType !== 'pen') return;
      hold = { x: e.clientX, y: e.clientY, timer: ctx.timers.setTimeout(() => { hold = null; openMenu(rec, pal, node); }, HOLD_MS) };
      swipe = isFriend(pal) ? { x: e.clientX, y: e.clientY, on: null } : null;
    });
    node.addEventListener('pointermove', (e) => {
      if (hold && Math.hypot(e.clientX - hold.x, e.clientY - hold.y) > HOLD_SLOP_PX) endHold();
      if (!swipe) return;
      const s = swipeOf(e.clientX - swipe.x, e.clientY - swipe.y);
      if (!s && !swipe.on) return;
      swipe.on = s ?? { x: 0, reply: false };
      node.style.transform = `translateX(${Math.round(swipe.on.x)}px)`;
      node.classList.toggle('will-reply', swipe.on.reply);
    });
    const up = () => {
      endHold();
      const reply = !!swipe?.on?.reply;
      swipe = null;
      node.style.transform = '';
      node.classList.remove('will-reply');
      if (reply) startReply(rec, pal);
    };
    node.addEventListener('pointerup', up);
    node.addEventListener('pointercancel', up);
  }

  function startReply(rec, pal) {
    if (!isFriend(pal)) return;
    if (panel && view.friend === pal) {
      view.replying = rec.cid;
      drawReplyBar();
      panel.parts.box.focus?.();
      return;
    }
    openFriendChat(pal);
    view.replying = rec.cid;
    drawReplyBar();
  }

  // ---- saving ----

  async function saveAttachment(rec, pal, btn) {
    if (view.saving.has(rec.cid)) return;
    const m = msgs();
    if (!m || !rec.att) return;
    view.saving.add(rec.cid);
    const show = (text) => { if (btn) btn.textContent = text; };
    if (btn) btn.disabled = true;
    show('0%');
    const who = label(pal);
    try {
      const blob = await m.fileOf(rec, (a, b) => {
        const p = b > 0 ? a / b : a;
        if (Number.isFinite(p)) show(`${Math.round(clamp(p, 0, 1) * 100)}%`);
      });
      if (!blob) throw new Error('no file');
      const att = rec.att;
      const name = String(att.name ?? 'File');
      const type = String(att.type ?? blob.type ?? 'application/octet-stream');
      const sink = await ctx.fileSink().open(attachmentDropId(rec.cid), { name, type, size: blob.size });
      let at = Number.isInteger(sink.have) && sink.have > 0 && sink.have <= blob.size ? sink.have : 0;
      while (at < blob.size) {
        const piece = new Uint8Array(await blob.slice(at, at + SAVE_PIECE).arrayBuffer());
        await sink.write(piece, at);
        at += piece.length;
      }
      const where = await sink.done();
      if (att.kind !== 'photo') await Promise.resolve(m.fileDel(rec.cid)).catch(() => {});
      addGotFile({ name, type, size: blob.size, from: who, where: typeof where === 'string' ? where : '', at: now() });
      show('Saved');
      const picture = /^image\//i.test(type);
      say(risky(name) ? LINES.savedRisky(who) : LINES.saved(picture ? 'Pictures' : 'Documents'), 4.5);
    } catch (e) {
      show('Save');
      say(expired(e) ? LINES.expired : LINES.saveFailed, 4);
    } finally {
      ctx.timers.setTimeout(() => {
        view.saving.delete(rec.cid);
        if (btn) btn.disabled = false;
      }, 2500);
    }
  }

  const expired = (e) => e?.gone === true || e?.status === 404;

  function addGotFile(rec) {
    let old = [];
    try { old = JSON.parse(store.get('gotFiles') ?? '[]'); } catch { old = []; }
    const next = withGotFile(old, rec);
    try { store.put('gotFiles', JSON.stringify(next)); } catch { store.set('gotFiles', JSON.stringify(next.slice(0, GOT_FALLBACK))); }
  }

  // ---- report or block ----

  function openReportCard(pal) {
    closeMenu();
    const who = label(pal);
    const card = ctx.cards.openCard('report');
    if (!card) return;
    ctx.cards.addClose();
    const field = el('textarea', 'report-text');
    field.rows = 3;
    field.maxLength = MESSAGE_MAX;
    field.placeholder = 'What happened? (optional for blocking)';
    const row = el('div', 'row');
    const block = button('ghost', 'Block');
    const both = button('warn', 'Report and block');
    const said = el('p', 'note');
    said.hidden = true;
    row.append(block, both);
    card.append(el('h3', '', `Report or block ${who}`),
      el('p', '', `Blocking removes ${who} from your friends, and they can't message you or link with you again. They aren't told why.`),
      el('p', '', `A report also sends the team the last 5 messages ${who} sent you, so we can look into it.`),
      field, said, row);
    const go = async (withReport) => {
      const text = cutChars(String(field.value ?? '').trim(), MESSAGE_MAX);
      if (withReport && charCount(text) < 2) { field.focus?.(); return; }
      block.disabled = true;
      both.disabled = true;
      const theirs = (msgs()?.list(pal) ?? []).filter((r) => !r.mine);
      let done = { blocked: false, sent: false, why: '' };
      try {
        done = await reportFriend(ctx, pal, { block: true, text: withReport ? reportText(pal, text, theirs) : '' });
      } catch { /* told below as not blocked */ }
      block.disabled = false;
      both.disabled = false;
      if (!done?.blocked) {
        said.hidden = false;
        said.textContent = plain(done?.why || LINES.offline);
        return;
      }
      drop(pal);
      card.replaceChildren();
      ctx.cards.addClose();
      const end = `${who} can't message you any more.${done.sent ? ' The team will look at it within 48 hours.' : ''}`;
      card.append(el('h3', '', done.sent ? 'Thanks for telling us' : 'Blocked'), el('p', '', end));
    };
    block.addEventListener('click', () => go(false));
    both.addEventListener('click', () => go(true));
  }

  /** A blocked friend leaves the view: no open conversation, no typing notice, no reply. */
  function drop(pal) {
    if (view.friend === pal) { view.friend = null; view.replying = null; }
    if (view.typingTo === pal) view.typingTo = null;
    redrawAll();
  }

  // ---- the panel's Friends tab ----

  function install(p) {
    if (p.friendsParts) return p.friendsParts;
    const node = p.node;
    const mine = {
      log: el('div', 'log pal-log'),
      newBtn: button('pal-new', 'New message'),
      tray: el('div', 'att-tray'),
      rebar: el('div', 're-bar'),
      add: button('att-add'),
      sheet: null,
      face: el('i', 'face'),
      sub: el('span', 'who-sub'),
      dot: p.parts.top.querySelector('.who > i'),
      name: p.parts.top.querySelector('.who-name'),
      botName: p.parts.top.querySelector('.who-name')?.textContent ?? '',
      bot: node.style.getPropertyValue('--bot'),
    };
    mine.newBtn.hidden = true;
    mine.tray.hidden = true;
    mine.rebar.hidden = true;
    mine.add.hidden = true;
    mine.add.setAttribute('aria-label', 'Add a photo or file');
    mine.add.append(icon(ICON.plus, 18));
    mine.add.addEventListener('click', () => toggleSheet());
    p.parts.log.after(mine.log, mine.newBtn);
    p.parts.line.before(mine.rebar, mine.tray);
    p.parts.line.prepend(mine.add);
    mine.newBtn.addEventListener('click', () => { mine.log.scrollTo?.({ top: mine.log.scrollHeight, behavior: 'smooth' }); mine.newBtn.hidden = true; });
    mine.log.addEventListener('scroll', () => {
      closeMenu();
      if (nearEnd(mine.log)) mine.newBtn.hidden = true;
    });
    const box = p.parts.box;
    box.addEventListener('input', () => {
      if (p.tab !== 'friends' || !view.friend) return;
      view.drafts.set(view.friend, box.value);
      typingNotice(box.value);
    });
    box.addEventListener('paste', (e) => {
      const files = [...(e.clipboardData?.files ?? [])];
      if (p.tab !== 'friends' || !view.friend || !files.length) return;
      e.preventDefault?.();
      addFiles(files, 'paste');
    });
    node.addEventListener('dragover', (e) => {
      if (p.tab !== 'friends' || !view.friend || !isFriend(view.friend)) return;
      e.preventDefault?.();
      node.classList.add('drop-here');
    });
    node.addEventListener('dragleave', () => node.classList.remove('drop-here'));
    node.addEventListener('drop', (e) => {
      node.classList.remove('drop-here');
      const files = [...(e.dataTransfer?.files ?? [])];
      if (p.tab !== 'friends' || !view.friend || !files.length) return;
      e.preventDefault?.();
      addFiles(files, 'drop');
    });
    // Ahead of the panel's own handlers: the brain button goes back to the list here, and files
    // that wait are sent even with an empty box.
    node.addEventListener('click', (e) => {
      if (p.tab !== 'friends') return;
      if (p.parts.mind.contains(e.target)) {
        e.stopPropagation?.();
        e.preventDefault?.();
        showList();
      } else if (p.parts.go.contains(e.target) && !box.value.trim() && view.pending.length) {
        e.stopPropagation?.();
        e.preventDefault?.();
        sendLine('');
      }
    }, true);
    node.addEventListener('keydown', (e) => {
      if (p.tab !== 'friends' || e.target !== box) return;
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && !box.value.trim() && view.pending.length) {
        e.stopPropagation?.();
        e.preventDefault?.();
        sendLine('');
      }
    }, true);
    // The panel says when it shows a conversation, not when it leaves one: its tab is watched.
    let tab = p.tab;
    Object.defineProperty(p, 'tab', {
      configurable: true,
      enumerable: true,
      get: () => tab,
      set: (t) => {
        const was = tab;
        tab = t;
        if (was === 'friends' && t !== 'friends') leave(p);
      },
    });
    p.friendsParts = mine;
    return mine;
  }

  const nearEnd = (log) => log.scrollHeight - log.scrollTop - log.clientHeight <= NEAR_END_PX;

  function leave(p) {
    const mine = p.friendsParts;
    if (!mine) return;
    const box = p.parts.box;
    if (view.friend) view.drafts.set(view.friend, box.value);
    if (view.typingTo) { msgs()?.typing(view.typingTo, false); view.typingTo = null; }
    box.value = '';
    box.maxLength = LINE_MAX;
    box.setAttribute('maxlength', String(LINE_MAX));
    p.node.classList.remove('pals', 'agent', 'pal-list', 'drop-here');
    p.node.style.removeProperty('--mine');
    if (mine.bot) p.node.style.setProperty('--bot', mine.bot); else p.node.style.removeProperty('--bot');
    if (mine.name) mine.name.textContent = mine.botName;
    mine.face.replaceWith(mine.dot);
    mine.sub.remove();
    for (const n of [mine.log, mine.newBtn, mine.tray, mine.rebar, mine.add]) n.hidden = true;
    p.parts.line.classList.remove('has-att');
    mine.sheet?.remove();
    mine.sheet = null;
    p.parts.mind.hidden = false;
    view.drawn = undefined;
    closeMenu();
  }

  function showConversation(conv, p) {
    if (conv !== 'friends') {
      // The AI apps' threads are the jobs feature's.
      ctx.jobs?.showThread?.(conv, p);
      return;
    }
    panel = p;
    parts = install(p);
    drawFriendsView(true);
    // The panel redraws its brain button and hint right after handing the tab over.
    Promise.resolve().then(() => { if (panel === p && p.tab === 'friends') drawFriendsView(false); });
  }

  const panelShows = () => !!panel && ctx.chat.isOpen() && ctx.chat.node === panel.node && panel.tab === 'friends';

  function drawFriendsView(focus = false) {
    if (!panelShows()) return;
    const p = panel;
    const mine = parts;
    const pal = view.friend;
    const node = p.node;
    const box = p.parts.box;
    const entry = pal ? entryOf(list(), pal) : null;
    // 1: the look and the title.
    node.classList.add('pals', 'agent');
    node.classList.toggle('pal-list', !pal);
    node.style.setProperty('--bot', pal ? friendColor(entry ?? { bot: 'pip' }) : FRIENDS_TINT);
    const ink = ctx.botInk();
    if (ink) node.style.setProperty('--mine', ink);
    if (mine.name) mine.name.textContent = pal ? label(pal) : 'Friends';
    if (pal) {
      mine.face.replaceChildren(headOf(pal));
      if (mine.dot?.isConnected) mine.dot.replaceWith(mine.face);
      mine.sub.textContent = entry?.online ? 'Online' : '';
      if (!mine.sub.isConnected) mine.name?.after(mine.sub);
    } else {
      if (mine.face.isConnected) mine.face.replaceWith(mine.dot);
      mine.sub.remove();
    }
    // 2: a friend changed: drafts move, typing ends, replying ends.
    if (view.drawn !== pal) {
      if (view.drawn) view.drafts.set(view.drawn, box.value);
      if (view.typingTo && view.typingTo !== pal) { msgs()?.typing(view.typingTo, false); view.typingTo = null; }
      view.replying = null;
      box.value = pal ? view.drafts.get(pal) ?? '' : '';
      mine.log.dataset.friend = pal ?? '';
    }
    // 3: the brain button, the line and the hint.
    const mind = p.parts.mind;
    mind.replaceChildren(icon(ICON.back, 16), el('span', '', 'All friends'));
    mind.setAttribute('aria-label', 'All friends');
    mind.title = 'All friends';
    mind.hidden = !pal;
    const canWrite = !!pal && isFriend(pal);
    p.parts.line.hidden = !canWrite;
    mine.add.hidden = !canWrite;
    p.parts.line.classList.toggle('has-att', canWrite);
    box.maxLength = MESSAGE_MAX;
    box.setAttribute('maxlength', String(MESSAGE_MAX));
    box.placeholder = pal ? `Message ${label(pal)}` : '';
    box.setAttribute('aria-label', pal ? `Message ${label(pal)}` : 'Message');
    // 4: the log.
    const log = mine.log;
    log.hidden = false;
    const end = focus || nearEnd(log) || view.drawn !== pal;
    const count = pal ? (msgs()?.list(pal) ?? []).filter((r) => !r.mine).length : 0;
    const arrived = pal && view.drawn === pal && count > (view.seen.get(pal) ?? count);
    if (pal) drawConversation(log, pal, { inPanel: true, redraw: () => drawFriendsView(false) });
    else renderList(log, (id) => openFriend(id));
    if (pal) view.seen.set(pal, count);
    if (end) { log.scrollTop = log.scrollHeight; mine.newBtn.hidden = true; }
    else if (arrived) mine.newBtn.hidden = false;
    view.drawn = pal;
    drawTray();
    drawReplyBar();
    // The notice of this friend's message has done its job once the conversation shows.
    const bubble = ctx.bubble;
    const notice = bubble?.node?.querySelector?.('.t')?.textContent ?? '';
    if (pal && bubble.t > 0.4 && notice.startsWith(`${label(pal)} sent you `)) bubble.t = 0.4;
    // 5: read up to the end; the tabs; the focus.
    if (pal && visible()) msgs()?.readUpTo(pal, undefined, true);
    ctx.drawTalkTabs();
    if (focus) box.focus?.();
  }

  function openFriend(id) {
    view.friend = id;
    drawFriendsView(true);
  }

  function showList() {
    view.friend = null;
    drawFriendsView(true);
  }

  function typingNotice(text) {
    const pal = view.friend;
    const m = msgs();
    if (!pal || !isFriend(pal) || !m) return;
    if (!text) {
      if (view.typingTo) { m.typing(view.typingTo, false); view.typingTo = null; }
      return;
    }
    const t = ctx.clock.mono();
    if (view.typingTo === pal && t - view.typingAt < TYPING_EVERY_MS) return;
    view.typingTo = pal;
    view.typingAt = t;
    m.typing(pal, true);
  }

  function drawReplyBar() {
    const bar = parts?.rebar;
    if (!bar) return;
    const pal = view.friend;
    const rec = view.replying && pal ? (msgs()?.list(pal) ?? []).find((r) => r.cid === view.replying) : null;
    if (!rec) { view.replying = null; bar.hidden = true; bar.replaceChildren(); return; }
    const what = rec.text ? cutChars(String(rec.text), REPLY_CHARS) : rec.att?.kind === 'photo' ? 'Photo' : String(rec.att?.name ?? '');
    const text = el('span');
    text.append(el('b', '', `Replying to ${rec.mine ? 'yourself' : label(pal)}`), el('span', '', what));
    const stop = button('');
    stop.setAttribute('aria-label', "Don't reply");
    stop.title = "Don't reply";
    stop.append(icon(ICON.close, 12));
    stop.addEventListener('click', () => { view.replying = null; drawReplyBar(); panel?.parts.box.focus?.(); });
    bar.replaceChildren(text, stop);
    bar.hidden = false;
  }

  // ---- files waiting to be sent ----

  function toggleSheet() {
    if (!parts) return;
    if (parts.sheet) { parts.sheet.remove(); parts.sheet = null; return; }
    const sheet = el('div', 'att-sheet');
    const pick = (text, paths, fn) => {
      const b = button('');
      b.append(icon(paths), el('span', '', text));
      b.addEventListener('click', fn);
      sheet.append(b);
    };
    pick('Photos', ICON.photo, () => { closeSheet(); choose('image/*', true, 'photo'); });
    pick('File', ICON.file, () => { closeSheet(); choose('', false, 'file'); });
    if (ctx.stickers) pick('Sticker', ICON.sticker, () => stickerSheet(sheet));
    sheet.append(el('p', 'att-note', LINES.attachNote));
    panel.parts.line.before(sheet);
    parts.sheet = sheet;
  }

  function closeSheet() {
    parts?.sheet?.remove();
    if (parts) parts.sheet = null;
  }

  function choose(accept, multiple, how) {
    const input = el('input');
    input.type = 'file';
    if (accept) input.accept = accept;
    input.multiple = multiple;
    input.addEventListener('change', () => addFiles([...(input.files ?? [])], how));
    input.click?.();
  }

  async function stickerSheet(sheet) {
    sheet.classList.add('att-stickers');
    sheet.replaceChildren(el('p', 'att-note', 'Getting your stickers…'));
    let list = [];
    try { list = (await ctx.stickers.mine(16)) ?? []; } catch { list = null; }
    if (!Array.isArray(list)) { sheet.replaceChildren(el('p', 'att-note', LINES.stickersFailed)); return; }
    sheet.replaceChildren();
    for (const s of list.slice(0, 16)) {
      if (!s?.blob || !ctx.win.URL?.createObjectURL) continue;
      const b = button('');
      b.setAttribute('aria-label', 'Send this sticker');
      const img = el('img');
      img.alt = '';
      img.src = ctx.win.URL.createObjectURL(s.blob);
      b.append(img);
      b.addEventListener('click', () => {
        closeSheet();
        const pal = view.friend;
        if (!pal || !isFriend(pal)) return;
        msgs()?.send(pal, '', { blob: s.blob, kind: 'photo', name: 'Sticker.png', type: 'image/png', w: s.w, h: s.h, sticker: true }, null);
      });
      sheet.append(b);
    }
  }

  async function addFiles(files, how) {
    const plan = planFiles(view.pending.length, files, how);
    if (plan.say) say(...plan.say);
    for (const { file, photo } of plan.take) {
      if (view.pending.length >= FILES_MAX) break;
      let item = null;
      if (photo) {
        try {
          const shrunk = await shrinkPhoto(file, ctx.win);
          if (shrunk?.blob) {
            item = { ...shrunk, blob: shrunk.blob, kind: 'photo', name: photoName(file.name), type: 'image/jpeg' };
          }
        } catch { item = null; }
        if (!item && file.size > FILE_BYTES_MAX) continue;
      }
      item ??= { blob: file, kind: 'file', name: String(file.name || 'File'), type: String(file.type || 'application/octet-stream') };
      if (item.kind === 'photo' && ctx.win.URL?.createObjectURL) item.url = ctx.win.URL.createObjectURL(item.blob);
      view.pending.push(item);
    }
    drawTray();
  }

  function drawTray() {
    const tray = parts?.tray;
    if (!tray) return;
    tray.replaceChildren();
    tray.hidden = !view.pending.length || !view.friend;
    for (const item of view.pending) {
      const chip = el('div', `att-chip${item.kind === 'photo' ? '' : ' file'}`);
      if (item.kind === 'photo' && item.url) {
        const img = el('img');
        img.alt = '';
        img.src = item.url;
        chip.append(img);
      } else chip.append(el('span', '', `${extOf(item.name)} ${item.name}`));
      const out = button('');
      out.setAttribute('aria-label', 'Take it out');
      out.title = 'Take it out';
      out.append(icon(ICON.close, 11));
      out.addEventListener('click', () => {
        view.pending = view.pending.filter((x) => x !== item);
        if (item.url) ctx.win.URL?.revokeObjectURL?.(item.url);
        drawTray();
      });
      chip.append(out);
      tray.append(chip);
    }
  }

  // ---- sending ----

  /** The typed line (and the waiting files) to the open friend. */
  function sendLine(text) {
    const pal = view.friend;
    const m = msgs();
    if (!pal || !isFriend(pal) || !m) return false;
    const line = cutChars(String(text ?? '').trim(), MESSAGE_MAX);
    if (!line && !view.pending.length) return false;
    if (line && isCrisis(line)) ctx.openCrisis();
    const reply = view.replying ? (m.list(pal) ?? []).find((r) => r.cid === view.replying) ?? null : null;
    view.replying = null;
    if (view.typingTo) { m.typing(view.typingTo, false); view.typingTo = null; }
    const files = view.pending;
    view.pending = [];
    if (files.length) {
      files.forEach((f, i) => {
        const { url, ...file } = f;
        if (url) ctx.win.URL?.revokeObjectURL?.(url);
        m.send(pal, i === 0 ? line : '', file, i === 0 ? reply : null);
      });
    } else m.send(pal, line, null, reply);
    view.drafts.delete(pal);
    if (panelShows() && panel.parts.box.value && !line) panel.parts.box.value = '';
    drawFriendsView(false);
    return true;
  }

  /** The chat's line router: the panel's and the opener's. Without text it opens `conv`. */
  function talkTo(conv, text) {
    if (text === undefined || text === null) return openConversation(conv);
    const line = String(text);
    if (conv === 'friends') return sendLine(line);
    if (conv === 'bot' || !conv) return Promise.resolve(ctx.chatTurn(line)).catch(() => {});
    if (isCrisis(line)) ctx.openCrisis();
    return ctx.jobs?.ask?.(conv, line);
  }

  function openConversation(conv) {
    const id = conv || 'bot';
    if (visiting()) { say(LINES.visiting, 3); return false; }
    const label0 = ctx.popOutOf(id);
    if (label0) { ctx.focusPopOut(label0); return true; }
    ctx.cards.close();
    ctx.openChat();
    ctx.showChatTab(id === 'bot' ? null : id);
    return true;
  }

  /** A friend's conversation, in the pop-out that shows Friends or in the panel. */
  function openFriendChat(pal) {
    if (visiting()) { say(LINES.finishVisit, 3); return false; }
    const there = ctx.popOutOf('friends');
    if (there) {
      const col = ctx.popOuts.get(there)?.cols.find((c) => c.conv === 'friends');
      if (col) { col.pal = pal; col.sig = ''; }
      ctx.focusPopOut(there);
      ctx.refreshPopOut(there, true);
      return true;
    }
    view.friend = pal;
    ctx.cards.close();
    ctx.openChat();
    if (panelShows()) drawFriendsView(true);
    else ctx.showChatTab('friends');
    return true;
  }

  // ---- changes and arrivals ----

  function redrawAll() {
    if (panelShows()) drawFriendsView(false);
    else ctx.drawTalkTabs();
  }

  function messagesChanged(pal) {
    if (panelShows() && (!view.friend || view.friend === pal)) drawFriendsView(false);
    else ctx.drawTalkTabs();
  }

  function shownSomewhere(pal) {
    if (!visible()) return false;
    if (panelShows() && view.friend === pal) return true;
    for (const [, entry] of ctx.popOuts) {
      if (entry.seen !== false && entry.cols.some((c) => c.conv === 'friends' && c.pal === pal)) return true;
    }
    return false;
  }

  function messageArrived(pal, rec) {
    const who = label(pal);
    const what = rec?.att?.kind === 'photo' ? 'a photo' : rec?.att ? 'a file' : 'a message';
    try { ctx.noteEvent('message', `${who} sent them ${what} (in Friends)`, `msg:${pal}`); } catch { /* still told */ }
    if (shownSomewhere(pal) || ctx.friends?.muted.has(pal)) return;
    const t = ctx.clock.mono();
    if (t - (view.announced.get(pal) ?? -Infinity) < ANNOUNCE_GAP_MS) return;
    view.announced.set(pal, t);
    const line = `${who} sent you ${what}.`;
    if (ctx.chat.isOpen() || ctx.cards.isOpen() || visiting()) { say(line, 5); return; }
    const yes = rec?.att ? 'See it' : 'Read it';
    Promise.resolve(ctx.botAsk(line, [yes, 'Later'], 20))
      .then((answer) => { if (answer === yes) openFriendChat(pal); }, () => {});
  }

  function wire() {
    const m = msgs();
    if (m) {
      m.onChange?.((pal) => messagesChanged(pal));
      m.onArrived?.((pal, rec) => messageArrived(pal, rec));
      m.uploading = (rec) => { if (rec?.peer) messagesChanged(rec.peer); };
      m.reacted = (pal) => messagesChanged(pal);
    }
    ctx.doc.addEventListener('visibilitychange', () => { if (visible() && panelShows() && view.friend) drawFriendsView(false); });
  }

  wire();
  ctx.showConversation = showConversation;
  ctx.talkTo = talkTo;
  const offered = {
    renderList, renderConversation, signature, friendOf,
    has: (pal) => isFriend(pal),
    openChat: openFriendChat,
  };
  if (ctx.friends) Object.assign(ctx.friends, offered);
  return {
    ...offered, showConversation, talkTo, drawFriendsView, messagesChanged, messageArrived, openFriendChat,
    openReportCard, addFiles, sendLine, saveAttachment, view,
  };
}
