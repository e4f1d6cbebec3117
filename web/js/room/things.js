// Things from friends as data: the things the bot owns (store "things"), the gift bag the relay
// keeps for this person (store "thingBag"), the ids of opened gifts (store "thingsOpened") and
// what is worn of them. Everything here comes from the relay or another person's app, so each
// record is rebuilt from known fields with its texts cleaned and cut; nothing is ever markup.
//
// Exports: THINGS, isKind, noteText, cleanName, cleanThing, cleanThings, readThings, cleanBag,
// bagTier, wornOf, giverOf, storyOf, sortThings, friendLabel, friendTint, holdLabel.
import { cutChars, finite, parseJson, plain } from '../page/helpers.js';
import { openWords, slotNames, thingCatalogue, tiers } from '../bot/wear.js';
import { botOf, isBotKey, isColour } from '../bot/roster.js';

export const THINGS = {
  kept: 200, // owned things stored
  opened: 300, // opened gift ids remembered
  name: 14, // the bot's name
  note: 80, // a note with a thing
  who: 40, // a maker's or giver's name
  hops: 20, // trail entries kept per thing
  atOnce: 3, // gifts presented at once
  why: 200, // the relay's reason for a refusal
};

// Control characters (C0, DEL, C1) become spaces: a note is one line in the bubble.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;
const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const who = (v) => (typeof v === 'string' ? cutChars(plain(v).replace(CONTROL, ' ').replace(/\s+/g, ' ').trim(), THINGS.who).trim() : '');
const whole = (v) => { const n = finite(v, null); return n !== null && n >= 0 ? Math.floor(n) : null; };
const ID = /^[^\u0000-\u001f\u007f]{1,64}$/;
// The last time a date can show (ms); anything past it from outside counts as unknown.
const TIME_MAX = 8.64e15;
const time = (v) => { const n = whole(v); return n !== null && n <= TIME_MAX ? n : null; };

export const isKind = (k) => typeof k === 'string' && Object.hasOwn(thingCatalogue, k);

/** Outside text as the bot may say it: control characters as spaces, trimmed, at most n (a note: 80). */
export function noteText(v, n = THINGS.note) {
  if (typeof v !== 'string') return '';
  return cutChars(plain(v).replace(CONTROL, ' ').trim(), n).trim();
}

/** A name the person typed for the bot: white space collapsed, trimmed, at most 14. */
export function cleanName(v) {
  return cutChars(plain(String(v ?? '')).replace(CONTROL, ' ').replace(/\s+/g, ' ').trim(), THINGS.name).trim();
}

/** One owned thing from outside, or null (no id, an unknown kind). */
export function cleanThing(raw) {
  if (!isRecord(raw) || typeof raw.id !== 'string' || !ID.test(raw.id) || !isKind(raw.kind)) return null;
  const trail = Array.isArray(raw.trail)
    ? raw.trail.filter(isRecord).slice(-THINGS.hops).map((h) => ({ by: who(h.by), to: who(h.to), at: time(h.at) ?? 0 }))
    : [];
  return {
    id: raw.id,
    kind: raw.kind,
    made: time(raw.made) ?? 0,
    maker: who(raw.maker),
    makerId: typeof raw.makerId === 'string' ? cutChars(raw.makerId, 128) : '',
    makerAge: whole(raw.makerAge),
    trail,
    hops: whole(raw.hops) ?? trail.length,
    canPass: raw.canPass === true,
    opened: raw.opened === true,
  };
}

/** A list of owned things: cleaned, one per id (the last wins), at most THINGS.kept. */
export function cleanThings(list) {
  if (!Array.isArray(list)) return [];
  const byId = new Map();
  for (const raw of list) {
    const t = cleanThing(raw);
    if (t) { byId.delete(t.id); byId.set(t.id, t); }
  }
  return [...byId.values()].slice(-THINGS.kept);
}

/** The stored things. */
export const readThings = (store) => cleanThings(parseJson(store.get('things'), []));

const perTier = (v) => {
  const out = [];
  for (let i = 0; i < tiers.length; i++) out.push(whole(Array.isArray(v) ? v[i] : isRecord(v) ? v[i] : null));
  return out;
};

/** The gift bag {counts, age, next} (per tier a whole number or null), or null. */
export function cleanBag(raw) {
  if (!isRecord(raw)) return null;
  return { counts: perTier(raw.counts), age: whole(raw.age) ?? 0, next: perTier(raw.next) };
}

/** One tier of the bag: {name, open, left, status}. */
export function bagTier(bag, i) {
  const tier = tiers[i];
  const open = (bag?.age ?? 0) >= tier.days;
  const left = open ? bag?.counts?.[i] ?? 0 : 0;
  let status;
  if (!open) status = openWords(tier.days);
  else if (left > 0) status = `${left} to give`;
  else if (i === 0) status = 'More tomorrow';
  else {
    const n = bag?.next?.[i];
    status = n ? `Next in ${n} ${n === 1 ? 'day' : 'days'}` : 'More tomorrow';
  }
  return { name: tier.name, open, left, status };
}

/** Of a look's wear, what stays on: a kind the person owns, in its own slot. */
export function wornOf(wear, things) {
  const out = {};
  if (!isRecord(wear)) return out;
  const owned = new Set((things ?? []).map((t) => t.kind));
  for (const slot of slotNames) {
    const k = wear[slot];
    if (isKind(k) && owned.has(k) && thingCatalogue[k].slot === slot) out[slot] = k;
  }
  return out;
}

/** Who gave a thing last (its own from-name), or ''. */
export const giverOf = (t) => t?.trail?.at(-1)?.by || '';

/** The story lines of a thing's card; `date` turns a time into its short date text. */
export function storyOf(t, date) {
  const maker = t.maker || t.trail[0]?.by || 'a friend';
  const age = t.makerAge != null ? ` at ${t.makerAge} ${t.makerAge === 1 ? 'day' : 'days'} old` : '';
  const lines = [`Made by ${maker}${age}.`];
  for (const h of t.trail) lines.push(`${h.by || 'A friend'} gave it to ${h.to || 'a friend'}${h.at ? ` on ${date(h.at)}` : ''}.`);
  return lines;
}

/** Highest tier first, then newest. */
export function sortThings(list) {
  return [...list].sort((a, b) => thingCatalogue[b.kind].tier - thingCatalogue[a.kind].tier || b.made - a.made);
}

/** A friend's bot name as shown: its look's name, else its kind's, else "your friend". */
export function friendLabel(entry) {
  const named = who(entry?.look?.name);
  if (named) return named;
  return isBotKey(entry?.bot) ? botOf(entry.bot).name : 'your friend';
}

/** A friend's colour: its look's body colour, else its kind's. */
export const friendTint = (entry) => (isColour(entry?.look?.body) ? entry.look.body : botOf(entry?.bot).body);

/** The room's words for having a present: held, or kept beside the bot for a thing that stands beside it. */
export const holdLabel = (kind, bot) => (thingCatalogue[kind]?.slot === 'beside' ? `Keep it beside ${bot}` : `${bot}, hold it`);
