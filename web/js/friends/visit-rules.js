// The rules of friends' visits, apart from the page: timings, the lines, where a visitor walks
// in, the act a bot shows in the scene, a visitor's wear and acts as this page takes them, meet
// codes and the person's answers to websites' bots, and the lines for a sent gift's result.
import { clamp, cutChars, parseJson } from '../page/helpers.js';
import { petActions } from '../bot/pet.js';
import { thingCatalogue } from '../bot/wear.js';
import { isLearnable } from '../bot/moves.js';

export const VISIT = {
  knockMs: 28000, meetAskMs: 45000, inviteMs: 90000, joinMs: 120000, celebrateMs: 3200, pendingMs: 40000,
  sceneMs: 2500, restMs: 3500, walkMs: 12000, speed: 200, beside: 170, edge: 80, meetPollMs: 500,
  onlineMin: 4000, onlineSpread: 6000, watchedMax: 12, actChars: 12,
};

export const VISIT_LINES = {
  oneAtATime: 'One visit at a time!',
  offline: "I can't reach the internet right now.",
  knocking: (name) => `Knocking on ${name}'s screen…`,
  wantsVisit: (name) => `${name} wants to visit!`,
  wantsHi: (name, domain) => `${name} from ${domain} wants to say hi!`,
  knock: 'Knock knock!',
  metSite: (domain) => `Met the bot from ${domain}`,
  came: (name) => `${name} came to visit`,
  party: (name) => `A friend party! Hi ${name}!`,
  hiLast: (what) => `Hi! Last time ${what}.`,
  hi: 'Hi!',
  isHere: (name) => `${name} is here!`,
  siteHi: (name) => `Hi! I'm ${name}.`,
  online: (name, what) => (what ? `${name} is online! Last time ${what}. Can I go play?` : `${name} is online! Can I go play?`),
  linkedOffline: (name) => `We're friends now, ${name}! I'll go say hi when they're on.`,
  linkedGo: (name) => `We're friends now, ${name}! I'm going over to celebrate.`,
  linkedCome: (name) => `We're friends now, ${name}! They're coming over to celebrate.`,
  cantPlay: (name) => `${name} can't play right now. Maybe later!`,
  watching: (bot, friend, move) => `${bot} is watching ${friend} do ${move}.`,
  booped: (friend, bot) => `${friend} booped ${bot}!`,
  sentGift: (friend, bot) => `${friend} sent ${bot} a gift!`,
  goHome: 'I have to go home now. See you soon!',
  watchThis: 'Watch this!',
  gotGift: (name) => `${name} sent a gift`,
};

/** The line for a "gifted" result of a gift this side sent. */
export function giftedLine(how, friend, support) {
  switch (how) {
    case 'sent': return `Delivered! ${friend} has it now.`;
    case 'waiting': return `${friend} is away. It'll be waiting for them.`;
    case 'enough': return "That's plenty of stickers for them today. More tomorrow!";
    case 'full': return 'Their gift box is full right now. Try again later.';
    case 'paused': return `Your gifts are paused for now. Email ${support} and we'll look.`;
    default: return `${friend} can't get gifts right now.`;
  }
}

/** Where a visitor walks in: from the screen side away from this bot, to 170 px beside it, kept
 * 80 px inside the screen. {from, to} in px. */
export function arrival(hostX, width) {
  const fromRight = hostX < width / 2;
  const to = clamp(fromRight ? hostX + VISIT.beside : hostX - VISIT.beside, VISIT.edge, Math.max(VISIT.edge, width - VISIT.edge));
  return { from: fromRight ? width + VISIT.edge : -VISIT.edge, to };
}

/** A bot's act for the scene: its act, "sleep", "walk" or empty, at most 12 characters. */
export function actOf(pet) {
  if (!pet) return '';
  if (typeof pet.act === 'string' && pet.act) return cutChars(pet.act, VISIT.actChars);
  if (pet.mode === 'sleep') return 'sleep';
  if (pet.target != null) return 'walk';
  return '';
}

/** Worn things of a visitor's look: catalogue things in their own slots only. */
export function cleanWear(wear) {
  const out = {};
  if (!wear || typeof wear !== 'object' || Array.isArray(wear)) return out;
  for (const [slot, id] of Object.entries(wear)) {
    if (typeof id === 'string' && Object.hasOwn(thingCatalogue, id) && thingCatalogue[id].slot === slot) out[slot] = id;
  }
  return out;
}

// Acts a visitor may be asked to play: the pet's words, less the ones that take it over.
const NOT_FOR_VISITORS = new Set(['sleep', 'wake', 'lockin', 'hang', 'unhang', 'chase', 'come', 'goLeft', 'goRight',
  'goMiddle', 'run', 'stop', 'shoo', 'hide']);
const VISITOR_ACTS = new Set(petActions.filter((a) => !NOT_FOR_VISITORS.has(a)));
/** Whether an act from a friend's page is one the visitor plays. */
export const visitorAct = (a) => VISITOR_ACTS.has(a) || isLearnable(a);

const MEET_CODE = /^[A-Za-z0-9_-]{16,40}$/;
const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
/** A meet code: 16 to 40 letters, digits, "-" and "_". */
export const isMeetCode = (code) => typeof code === 'string' && MEET_CODE.test(code);

/** The person's lasting answers to websites' bots: {domain: "yes" | "no"}. */
export function readSites(raw) {
  const v = parseJson(raw, null);
  // Domains are outside text: none of them may be a key the object itself has.
  const out = Object.create(null);
  if (!isRecord(v)) return out;
  for (const [d, a] of Object.entries(v)) if (a === 'yes' || a === 'no') out[d] = a;
  return out;
}
