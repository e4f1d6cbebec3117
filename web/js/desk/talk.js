// What the desk understands in chat: notes made, changed, added to and read; notes and lists
// brought out; lists made, added to, ticked off and read. Pure: readLine turns a line into an
// intent, respond carries it out on the paper model through the few desk acts it is given and
// answers what the bot says.
//
// readLine(line) → intent | null. Kinds: namedNote {name, text}, editNote {name, text},
// appendNote {name, text}, readNote {name}, note {text}, open {what: "notes" | "lists"},
// newList {title, items}, addItems {name, items, saysList}, tick {item, list, sure},
// readList {name}.
// respond(intent, env) → {line, secs, acts} | null (null: not taken after all). env: papers (the
// model of papers.js), place(kind, fields) → the new record out at a free spot, or null when the
// pad is full; bring(id) → brings a paper out and forward; open(kind) (openNotes / openLists);
// flash(id); pick(list).
import { cutChars } from '../page/helpers.js';
import { ITEMS_MAX, normal, padFullLine, stripped } from './papers.js';

export const NOTE_LINES = Object.freeze(['Stuck it up for you.', 'Noted. There it is.', "Got it. There's your note."]);
export const TALK = {
  stuck: (name) => `Stuck up your ${name} note.`,
  updated: (note) => `Updated ${note}.`,
  added: (note) => `Added it to ${note}.`,
  empty: (name) => `${name} is empty.`,
  noNote: (name) => `I can't find a ${name} note. Say "make a note called ${name}: …" to start one.`,
  hereList: (title) => `Here's ${title}.`,
  hereThey: 'Here they are.',
  noListsOut: 'No lists yet. Tap my clipboard, or say "make a shopping list".',
  already: (title) => `You already have ${title}. There it is.`,
  made: (title, n) => `Made ${title}, with ${n} ${n === 1 ? 'thing' : 'things'} on it.`,
  madeEmpty: (title) => `Made a new list: ${title}. Tell me what goes on it.`,
  addedItems: (items, title) => `Added ${joinAnd(items)} to ${title}.`,
  listFull: (title) => `${title} is full.`,
  ticked: (item, n, title) => `Ticked off ${item}. ${n} left on ${title}.`,
  everything: (title) => `That's everything on ${title}!`,
  noItem: (item, where) => `I can't find "${item}" on ${where}.`,
  nothingLeft: (title) => `Nothing left on ${title}.`,
  noList: (name) => `You don't have a ${name} list yet. Say "make a ${name} list".`,
  noLists: 'No lists yet. Say "make a shopping list".',
};

/** a, b and c */
export function joinAnd(list) {
  const l = list.map(String);
  return l.length < 2 ? (l[0] ?? '') : `${l.slice(0, -1).join(', ')} and ${l[l.length - 1]}`;
}

/** Seconds to show a read-out line: 3 plus 1 per 30 characters, at most 10. */
export const readSecs = (text) => Math.min(10, 3 + String(text).length / 30);

const capital = (s) => (s ? s.charAt(0).toUpperCase() + s.slice(1) : s);

/** A list's title from the words of a line: no leading a, an, the or my; "to do" for todo; capitalised. */
export function titleOf(words) {
  let s = String(words ?? '').trim().replace(/^(?:(?:a|an|the|my)\s+)+/i, '').trim();
  if (/^(?:to ?do)$/i.test(s)) s = 'To do';
  return capital(s || 'To do');
}

/** The items of a line: split at commas, semicolons, and, also, plus, ampersands; a leading
 * some, a or an off; at most 20. */
export function splitItems(text) {
  return String(text ?? '')
    .split(/\s*(?:[,;&]|\band\b|\balso\b|\bplus\b)\s*/i)
    .map((t) => t.trim().replace(/^(?:(?:some|a|an)\s+)+/i, '').trim())
    .filter(Boolean)
    .slice(0, 20);
}

// Reminders and the calendar have their own words; the desk leaves those lines alone.
const NOT_MINE = /\b(?:remind(?:er|ers|ing)?|calendars?)\b/i;
// Bringing things out of the room's box or putting them in is the room's.
const BOX = /\bbox\b|\bput\b.*\b(?:away|back)\b|\b(?:bring|take|get|pull|grab)\b.+\bout\s*$/i;
const LEAD = /^(?:(?:please|hey|ok|okay)\b[,!]?\s*)+/i;
const TAIL = /(?:[,\s]+please)?[\s.!?]*$/i;
const SEP = String.raw`\s*[:,\-–—]\s*`;
const POLITE = String.raw`(?:(?:can|could|would) you\s+)?`;

const R = {
  namedNote: new RegExp(String.raw`^(?:(?:can|could|would) you\s+|i want to\s+|let'?s\s+)?(?:take|make|leave|write|jot|put|add|stick|start|new)\s+(?:me\s+)?(?:(?:a|down a|up a)\s+)?(?:(?:new|quick|little|sticky)\s+)?(?:note|sticky)\s+(?:on (?:the|my) (?:screen|desktop)\s+)?(?:called|named|titled|labell?ed)\s+(.+?)(?:${SEP}|\s+(?:saying|that says|says|with|about)\s+)([\s\S]+)$`, 'i'),
  editNote: new RegExp(String.raw`^${POLITE}(?:update|change|edit|rewrite|replace|redo|fix)\s+(?:(?:my|the|our)\s+)?(.+?)\s+(?:sticky\s+)?note(?:\s+(?:to say|so it says|to read|to|with|saying)\s+|${SEP})([\s\S]+)$`, 'i'),
  appendNote: new RegExp(String.raw`^${POLITE}(?:add|put|write|stick|pop)\s+([\s\S]+?)\s+(?:on|to|onto|in|into)\s+(?:(?:my|the|our)\s+)?(.+?)\s+(?:sticky\s+)?note$`, 'i'),
  readNote: /^(?:what'?s|what is|whats|what does|read(?: me)?|show(?: me)?|open|pull up|bring out|where'?s|tell me)\s+(?:it say\s+)?(?:(?:on|in)\s+)?(?:(?:my|the|our)\s+)?(.+?)\s+(?:sticky\s+)?note(?:\s+say)?$/i,
  note: [
    new RegExp(String.raw`^(?:take|make|leave|write|jot|put|add|stick|new)\s+a\s+(?:(?:quick|little|sticky)\s+)?(?:note|sticky)(?:\s+(?:to self|for me|on the screen))?(?:\s+(?:that|saying|says|to|about|of)\s+|${SEP}|\s+)([\s\S]+)$`, 'i'),
    /^(?:sticky note|note to self|note|sticky)\s*:\s*([\s\S]+)$/i,
    new RegExp(String.raw`^(?:write|jot|put)\s+(?:this|that|it)\s+down(?:${SEP}|\s+)([\s\S]+)$`, 'i'),
    /^(?:write|jot)\s+down\s+(?:that\s+)?([\s\S]+)$/i,
  ],
  openNotes: /^(?:(?:show|open|see|where are|bring out|pull up)\s+)?(?:me\s+)?(?:all\s+)?(?:(?:my|the)\s+)?(?:sticky\s+)?notes$/i,
  openLists: /^(?:(?:show|open|see|where are|bring out|pull up)\s+)?(?:me\s+)?(?:all\s+)?(?:(?:my|the)\s+)?(?:lists|to ?do lists?|task lists?|tasks|to ?dos)$/i,
  newList: new RegExp(String.raw`^${POLITE}(?:make|start|create|new|begin)\s+(?:me\s+)?(?:(?:a|an|my)\s+)?(?:new\s+)?(.*?)\s*\blist(?:\s+(?:called|named|for)\s+(.+?))?(?:\s*:\s*([\s\S]+)|\s+with\s+([\s\S]+))?$`, 'i'),
  addItems: new RegExp(String.raw`^${POLITE}(?:add|put|stick|pop|write)\s+([\s\S]+?)\s+(?:on|to|onto|in|into)\s+(?:(?:my|the|our)\s+)?(.+?)(\s+list)?$`, 'i'),
  tick: /^(tick|check|cross|strike)(\s+off)?\s+(.+?)(\s+off)?(?:\s+(?:(?:on|from|in)\s+)?(?:my|the)\s+(.+?)(?:\s+list)?)?$/i,
  mark: /^mark\s+(.+?)\s+(?:as\s+)?(?:done|finished|complete|completed|bought)(?:\s+(?:(?:on|in)\s+)?(?:(?:my|the)\s+)?(.+?)(?:\s+list)?)?$/i,
  done: /^(?:(?:i|i've|i have)\s+)?(?:done|finished|bought|got)\s+(?:the\s+)?(.+?)\s+(?:on|from)\s+(?:(?:my|the)\s+)?(.+?)\s+list$/i,
  readList: /^(?:what'?s|what is|whats|what do i have|read(?: me)?|show(?: me)?|open|pull up|bring out|where'?s|tell me)\s+(?:(?:left|still)\s+)?(?:(?:on|in)\s+)?(?:(?:my|the)\s+)?(.*?)\s*(?:\b(?:to ?do|task)\s*)?\blists?$/i,
};

const NOT_NAME = /^(?:last|latest|new)$/i;
const PRONOUN = /^(?:it|that|this|them)$/i;
const LIST_WORDS = /\b(?:to|on|onto|into)\b/i;

/** The desk's intent in a chat line, or null when the line is not the desk's. */
export function readLine(text) {
  const raw = cutChars(String(text ?? ''), 2000).trim();
  if (!raw || NOT_MINE.test(raw)) return null;
  // Texts at the end of a line keep their punctuation; the rest is matched without it.
  const whole = raw.replace(LEAD, '').trim();
  const line = whole.replace(TAIL, '').trim();
  if (!line) return null;
  let m;
  if ((m = R.namedNote.exec(whole)) && m[2].trim()) return { kind: 'namedNote', name: m[1].trim(), text: m[2].trim() };
  if ((m = R.editNote.exec(whole)) && m[2].trim()) return { kind: 'editNote', name: m[1].trim(), text: m[2].trim() };
  if ((m = R.appendNote.exec(line))) return { kind: 'appendNote', name: m[2].trim(), text: m[1].trim() };
  if ((m = R.readNote.exec(line)) && !NOT_NAME.test(m[1].trim())) return { kind: 'readNote', name: m[1].trim() };
  for (const re of R.note) {
    if ((m = re.exec(whole)) && m[1].trim()) return { kind: 'note', text: m[1].trim() };
  }
  if (!BOX.test(line)) {
    if (R.openNotes.test(line)) return { kind: 'open', what: 'notes' };
    if (R.openLists.test(line)) return { kind: 'open', what: 'lists' };
  }
  if ((m = R.newList.exec(line)) && !/\bwhat\b/i.test(line) && !LIST_WORDS.test(m[1].replace(/\bto ?do\b/gi, ''))) {
    return { kind: 'newList', title: titleOf(m[2] ?? m[1]), items: splitItems(m[3] ?? m[4] ?? '') };
  }
  if ((m = R.addItems.exec(line)) && !PRONOUN.test(m[1].trim())) {
    const items = splitItems(m[1]);
    if (items.length) return { kind: 'addItems', name: m[2].trim(), items, saysList: !!m[3] };
  }
  if ((m = R.tick.exec(line))) {
    // "check the weather" is not a list's business: a bare "check" needs "off", a list, or a hit.
    const sure = m[1].toLowerCase() !== 'check' || !!m[2] || !!m[4] || !!m[5];
    return { kind: 'tick', item: m[3].trim(), list: m[5]?.trim() || null, sure };
  }
  if ((m = R.mark.exec(line))) return { kind: 'tick', item: m[1].trim(), list: m[2]?.trim() || null, sure: true };
  if ((m = R.done.exec(line))) return { kind: 'tick', item: m[1].trim(), list: m[2].trim(), sure: true };
  if ((m = R.readList.exec(line))) return { kind: 'readList', name: m[1].trim() };
  return null;
}

const noteName = (p) => (p.name ? `your ${p.name} note` : 'that note');
const said = (line, secs = 3, acts = []) => ({ line, secs, acts });

/** Carries out an intent on the papers; what the bot says, or null when the line is not taken. */
export function respond(intent, env) {
  const { papers } = env;
  if (!intent) return null;
  switch (intent.kind) {
    case 'namedNote': {
      const name = cutChars(intent.name, 40).trim();
      const same = papers.notes().find((p) => p.name && p.name.toLowerCase() === name.toLowerCase());
      if (same) {
        papers.edit(same.id, { text: intent.text });
        env.bring(same.id);
        return said(TALK.updated(noteName(same)));
      }
      const p = env.place('note', { text: intent.text, name });
      if (!p) return said(padFullLine());
      return said(TALK.stuck(p.name ?? name), 3, ['wave']);
    }
    case 'editNote':
    case 'appendNote':
    case 'readNote': {
      const p = papers.findNote(intent.name);
      if (!p) return said(TALK.noNote(intent.name), 4);
      if (intent.kind === 'readNote') {
        env.bring(p.id);
        if (!p.text) return said(TALK.empty(p.name ?? 'That note'));
        const line = `${p.name ?? 'Your note'}: ${cutChars(p.text, 220)}`;
        return said(line, readSecs(line));
      }
      const text = intent.kind === 'editNote' || !p.text ? intent.text : `${p.text}\n${intent.text}`;
      papers.edit(p.id, { text });
      env.bring(p.id);
      return said(intent.kind === 'editNote' ? TALK.updated(noteName(p)) : TALK.added(noteName(p)));
    }
    case 'note': {
      const p = env.place('note', { text: intent.text });
      if (!p) return said(padFullLine());
      return said(env.pick(NOTE_LINES), 3, ['wave']);
    }
    case 'open': {
      if (intent.what === 'notes') { env.open('notes'); return said(null); }
      const all = papers.lists();
      if (!all.length) return said(TALK.noListsOut, 4);
      const away = all.filter((l) => !l.out);
      for (const l of away) env.bring(l.id);
      return said(away.length === 1 ? TALK.hereList(away[0].title) : TALK.hereThey);
    }
    case 'newList': {
      const have = papers.findList(intent.title);
      if (have && sameName(have.title, intent.title)) {
        env.bring(have.id);
        if (!intent.items.length) return said(TALK.already(have.title));
        return addTo(have, intent.items, env);
      }
      const p = env.place('list', { title: intent.title, items: intent.items.slice(0, ITEMS_MAX) });
      if (!p) return said(padFullLine());
      return said(intent.items.length ? TALK.made(p.title, p.items.length) : TALK.madeEmpty(p.title), 3.5, ['happy']);
    }
    case 'addItems': {
      const have = papers.findList(intent.name);
      if (have) return addTo(have, intent.items, env);
      if (!intent.saysList) return null;
      const title = titleOf(intent.name);
      const p = env.place('list', { title, items: intent.items });
      if (!p) return said(padFullLine());
      return said(TALK.addedItems(p.items.map((i) => i.t), p.title), 3.5, ['happy']);
    }
    case 'tick': {
      const list = intent.list ? papers.findList(intent.list) : null;
      const hit = papers.findItem(intent.item, list?.id ?? null);
      if (!hit) {
        if (!intent.sure) return null;
        return said(TALK.noItem(intent.item, list?.title ?? 'your lists'), 4);
      }
      papers.tick(hit.list.id, hit.item.id, true);
      env.flash(hit.list.id);
      const after = papers.get(hit.list.id);
      const left = after.items.filter((i) => !i.done).length;
      if (!left) return said(TALK.everything(after.title), 3, ['excited']);
      return said(TALK.ticked(hit.item.t, left, after.title));
    }
    case 'readList': {
      const all = papers.lists();
      if (!all.length) return said(TALK.noLists, 4);
      const l = intent.name ? papers.findList(intent.name) : all[0];
      if (!l) return said(TALK.noList(intent.name), 4);
      env.bring(l.id);
      const open = l.items.filter((i) => !i.done).map((i) => i.t);
      if (!open.length) return said(TALK.nothingLeft(l.title));
      const more = open.length > 6 ? `, and ${open.length - 6} more` : '';
      const line = `${l.title}: ${joinAnd(open.slice(0, 6))}${more}.`;
      return said(line, readSecs(line));
    }
    default:
      return null;
  }
}

// A found list is "that list" for a new-list line only when its title says the same, give or take
// a plural ("make a grocery list" finds Groceries, "make a list" does not find Shopping).
const sameName = (a, b) => stripped(normal(a)) === stripped(normal(b));

function addTo(list, items, env) {
  const added = [];
  for (const t of items) {
    const it = env.papers.addItem(list.id, t);
    if (it) added.push(it.t);
  }
  if (!added.length) return said(TALK.listFull(list.title));
  env.flash(list.id);
  return said(TALK.addedItems(added, list.title), 3.5, ['happy']);
}
