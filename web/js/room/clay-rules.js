// The made objects' rules apart from the page: their records in the room record, the limit of
// five, which recipe shows, when one is private, what a tap says, the follow checks and the
// phrase that lets one keep showing while locked. The recipe operations themselves are
// objects/recipe.js's and objects/values.js's.
import { cleanText, followRoot, objectArt } from '../objects/recipe.js';
import { OFFER_LIMITS } from '../objects/prompts.js';
import { valueLine, valueNumber, valueText, hasOwnWords } from '../objects/values.js';

export const CLAY = {
  limit: OFFER_LIMITS.room, tapped: 90000, speakGap: 600000, tick: 30000, folderEvery: 60000, folderAsk: 2500,
  followWait: 20, whichWait: 30, removeWait: 30, tapSecs: 4, ownSecs: 3.5, speakSecs: 4, speakWait: 2500, paperWait: 5000,
  walkSpeed: 99, picSize: 320, offerAgain: 600000,
};

export const CLAY_TEXTS = {
  full: (n = CLAY.limit) => `I only have room for ${n} of these. Tap one and remove it first.`,
  followGone: (name) => `${name} was following something that's gone.`,
  followSays: (other, value) => `${other} says ${value}.`,
  followEmpty: (other) => `It follows ${other}, which has nothing to show yet.`,
  thisIs: (name) => `This is ${name.replace(/^A /, 'a ')}.`,
  privateNoUnlock: "That one's private until you unlock.",
  privateAsk: "That one's private. Let me check it's you.",
  staysPrivate: 'Okay. It stays private.',
  onlyPictures: 'That one only holds pictures.',
  pictureFail: "I couldn't read that picture.",
  pictureGot: (name) => `There. ${name} has it now. It stays on this device.`,
  folderCancel: "Okay. Tap it when you'd like to pick one.",
  folderSet: (last) => `Okay. I'll show what's newest in ${last || 'there'}.`,
  folderElsewhere: 'This one shows a folder on your computer, so it only fills in there.',
  shouldFollow: (name, other) => `Should ${name} follow ${other}?`,
  back: 'There. Back to how it was.',
  noOlder: "I don't have an older one to go back to.",
  biggest: "It's as big as it goes.",
  smallest: "It's as small as it goes.",
  sized: 'There you go.',
  moving: 'Ooh, look at it go.',
  still: 'Okay. Nice and still.',
  followSelf: "It can't follow itself. I need another object for that.",
  followNowhere: (other) => `${other} isn't following anything any more.`,
  followBack: (other) => `${other} already follows this one, so it can't follow back.`,
  followNothing: (other) => `${other} doesn't show anything to follow.`,
  followRoutine: 'A routine keeps that one up to date. Say "show my routines" and drop it first.',
  followNowhereNumber: (name, other) => `${name} has nowhere to write that, and ${other} has no number to watch.`,
  follows: (name, other) => `Okay. ${name} follows ${other} now.`,
  followsNoDisplay: ' It has nowhere to write it, so try: turn it red when it goes over 50.',
  unfollowed: (name) => `Okay. ${name} is on its own again.`,
  notFollowing: "That one isn't following anything.",
  onlyOwnTools: 'An object can only open your own tools, like your calendar, reminders or friends.',
  justItself: (name) => `Okay. ${name} is just itself again.`,
  doesNot: "It doesn't do that now.",
  noScreen: (name) => `${name} has nowhere to show a picture. Try one with a screen or a sign.`,
  noNumber: "That one doesn't have a number to watch yet.",
  allRules: 'It already has all the rules it can hold.',
  ruleAdded: "Okay. I'll keep an eye on it.",
  noAppLook: "I'd need an AI app like ChatGPT or Claude to change how it looks.",
  countdownAsk: 'Sure! Tell me the date, like: make a countdown to February 14.',
  countdownTile: 'Tell me the date, like: make a countdown to February 14.',
  staysShowing: (name) => `Okay. ${name} stays showing, even locked.`,
  goesQuiet: (name) => `Okay. ${name} goes quiet when you're locked.`,
  which: 'Which one?',
  leftIt: "Okay. I'll leave that one.",
  inBox: "Okay. It's in my box when you want it.",
  removeAsk: (name) => `Remove ${name}? I can't bring it back.`,
};

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

/** A made object's id: "m:", the room time in base 36 and 5 random base-36 characters. */
export function newClayId(roomTime, random) {
  let tail = '';
  for (let i = 0; i < 5; i++) tail += Math.floor(random() * 36).toString(36);
  return `m:${Math.max(0, Math.floor(roomTime)).toString(36)}${tail}`;
}

/** The recipe a made object shows: none for a recipe made for a newer version (v above 4). */
export function shownRecipe(record) {
  const r = record?.r;
  if (!isObj(r)) return null;
  const v = r.v === undefined ? 1 : Number(r.v);
  return Number.isFinite(v) && v <= 4 ? r : null;
}

/** The ids of made objects that are not gone and still have their thing. */
export function madeIds(rec) {
  const out = [];
  for (const [id, o] of Object.entries(rec?.mk ?? {})) if (o && !o.gone && rec.it?.[id]?.k === 'clay') out.push(id);
  return out;
}

export const isFull = (rec) => madeIds(rec).length >= CLAY.limit;

/** Made objects waiting in the box for the person's yes. */
export function waitingIds(rec) {
  return madeIds(rec).filter((id) => rec.mk[id].ask === 1 && rec.it[id].bx?.in === 1);
}

/** Sources whose value says something about the person (their place, days, files or words). */
const PERSONAL = ['fixed', 'folder', 'reminder', 'weather', 'event'];

/**
 * Whether the object shows something private: a held picture, a personal source, a story, a say
 * text or a value fed to it.
 */
export function showsPrivate(recipe, value, hasPicture = false) {
  if (hasPicture) return true;
  if (PERSONAL.includes(recipe?.shows?.source)) return true;
  if (Array.isArray(recipe?.more) && recipe.more.length) return true;
  if (recipe?.say) return true;
  return !!(value && (valueText(value) || value.say || value.more));
}

/** Private: the helpers are locked and the person did not let this one keep showing. */
export const isPrivate = (record, locked) => !!locked && record?.ok !== 1;

/** The object's name as it sits inside a sentence ("it" without a name). */
export const nameOf = (recipe) => cleanText(recipe?.name, 30) || 'it';

/**
 * What a single tap does: {say, secs} | {unlock: true} | {folder: true}. o: {recipe, value, private,
 * picture, folderSet, computer, rule (the say of a rule marked for taps), now, context, follow:
 * {found, value, private, name, line}}.
 */
export function tapOutcome(o) {
  const r = o.recipe;
  const name = nameOf(r);
  if (r?.shows?.source === 'follow') {
    const f = o.follow ?? {};
    if (!f.found) return { say: CLAY_TEXTS.followGone(name), secs: CLAY.tapSecs };
    if (!f.line && f.private) return { unlock: true };
    return { say: f.line ? CLAY_TEXTS.followSays(f.name, f.line) : CLAY_TEXTS.followEmpty(f.name), secs: CLAY.tapSecs };
  }
  if (r?.shows?.source === 'folder' && (!o.computer || !o.folderSet)) return { folder: true };
  if (o.private && o.picture) return { unlock: true };
  if (o.private && showsPrivate(r, o.value, false)) {
    const own = r?.say || (Array.isArray(r?.more) ? r.more[0] : '');
    if (!PERSONAL.includes(r?.shows?.source) && own) return { say: own, secs: CLAY.ownSecs };
    return { unlock: true };
  }
  const line = o.value?.say || o.rule || r?.say || valueLine(r, o.now, { ...(o.context ?? {}), value: o.value })
    || o.hint || CLAY_TEXTS.thisIs(cleanText(r?.name, 30) || 'it');
  return { say: line, secs: CLAY.tapSecs };
}

/** The object whose name matches a word: exact first, then partial (either way round). */
export function byName(entries, word) {
  const w = cleanText(word, 40).toLowerCase().replace(/^(the|my) /, '');
  if (!w) return null;
  const exact = entries.find((e) => e.name.toLowerCase() === w);
  if (exact) return exact.id;
  const part = entries.find((e) => e.name.toLowerCase().includes(w) || (w.includes(e.name.toLowerCase()) && e.name.length >= 3));
  return part?.id ?? null;
}

/**
 * Whether `id` may follow `other`: {ok} or {why}. get(id) → {recipe, value} or null; has a
 * display: whether the follower can write a value; routine: whether a routine feeds the follower.
 */
export function followCheck(id, other, { get, names, hasDisplay, routine, now, context }) {
  const name = names(id);
  if (!other || other === id) return { why: CLAY_TEXTS.followSelf };
  const otherName = names(other);
  const recipeGet = (x) => get(x)?.recipe ?? null;
  const root = followRoot(other, recipeGet);
  if (!root) return { why: CLAY_TEXTS.followNowhere(otherName) };
  if (root === id) return { why: CLAY_TEXTS.followBack(otherName) };
  const end = get(root);
  const shows = end?.recipe?.shows;
  if (!(shows && shows.source !== 'follow') && !valueText(end?.value)) return { why: CLAY_TEXTS.followNothing(otherName) };
  if (routine) return { why: CLAY_TEXTS.followRoutine };
  const number = valueNumber(end.recipe, end.value, now, context);
  if (!hasDisplay && !Number.isFinite(number)) return { why: CLAY_TEXTS.followNowhereNumber(name, otherName) };
  return { ok: true, root, say: CLAY_TEXTS.follows(name, otherName) + (hasDisplay ? '' : CLAY_TEXTS.followsNoDisplay) };
}

/** Whether a recipe can write a value (its drawing's or body's display area). */
export const hasDisplay = (recipe) => !!objectArt(recipe).display;

const OK_SHOW = /\b(?:(?:ok(?:ay)?|fine|alright|all right)\s+to\s+show|always\s+show)\s+/i;
const WHEN = /\s(?:when|while)\s/i;

/** The words naming the object in "okay to show my weather sign (when locked)", or null. */
export function parseOkToShow(text) {
  const t = String(text ?? '');
  const m = OK_SHOW.exec(t);
  if (!m) return null;
  let rest = t.slice(m.index + m[0].length);
  const w = WHEN.exec(rest);
  if (w) rest = rest.slice(0, w.index);
  let end = rest.length;
  while (end > 0 && (rest[end - 1] === '.' || rest[end - 1] === '!')) end--;
  rest = rest.slice(0, end).trim().replace(/^(?:my|the)\s+/i, '').trim();
  return rest || null;
}

export { hasOwnWords };

/** Hour and minutes, as the person's locale writes them. */
export const clockWords = (at, locale) => new Date(at).toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });

/** Hour and minutes without the am or pm mark: what a sign has room for. */
export const shortClock = (at, locale) => clockWords(at, locale).replace(/[\s\u202f]*[AaPp]\.?\s?[Mm]\.?$/, '');

const startOfDay = (t) => { const d = new Date(t); return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(); };

/** When something comes: "in 5 minutes", "today at 3:00 PM", "tomorrow at …", "Friday at …". */
export function comingWords(at, now, locale) {
  const ahead = at - now;
  if (ahead < 3600000) {
    const n = Math.max(1, Math.round(ahead / 60000));
    return `in ${n} ${n === 1 ? 'minute' : 'minutes'}`;
  }
  const days = Math.round((startOfDay(at) - startOfDay(now)) / 86400000);
  const day = days === 0 ? 'today' : days === 1 ? 'tomorrow'
    : new Date(at).toLocaleDateString(locale, days < 7 ? { weekday: 'long' } : { weekday: 'short', month: 'short', day: 'numeric' });
  return `${day} at ${clockWords(at, locale)}`;
}
