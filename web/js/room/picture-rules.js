// The room's pictures as plain rules: the bot's words about a photo (its colours, the story
// question, the answers), captions from a story or typed, the words that mean a loss, picture ids,
// and the room snapshots kept under the store key "roomAlbum". No DOM here, so node tests it.
import { cutChars, parseJson, pick } from '../page/helpers.js';
import { PIC_COPY } from './record.js';

export const PICTURES = {
  smallW: 150, smallQ: 0.66, smallerW: 110, smallerQ: 0.6, smallMax: 24_000, bigW: 480, bigQ: 0.8, fullQ: 0.92,
  scale: 24, storyMax: 200, captionMax: 80, storyCaption: 48, storyCut: 46, fromMax: 60, sentCap: 48,
  albumMax: 200, askAfter: 500, bringAfter: 1800, askSecs: 6,
  snapW: 320, snapQ: 0.78, snapsMax: 24, snapsFull: 8, autoAfter: 1200, autoChance: 0.5, autoPerDay: 3,
};

export const PICTURE_TEXTS = {
  full: "That album's full.",
  cantOpen: "I can't open that kind of picture. A JPEG or PNG works.",
  ask: ['Where was this?', "What's the story here?", 'When was this?', 'What was happening here?', 'What do you like most about this one?'],
  tellField: (bot) => `Tell ${bot} about it`,
  tell: 'Tell',
  skip: 'Skip',
  skipped: "I'll put it up anyway. It's a good one.",
  sadAsk: "Thank you for showing me. I'm keeping it safe. Should it go up on my wall, or stay in my box?",
  onWall: 'On the wall',
  inBox: 'In my box',
  keptInBox: "It's in my box. I'll look after it.",
  loved: (cap) => `"${cap}". I love that. Up it goes!`,
  liked: (cap) => `Oh, I like that. "${cap}" it is.`,
  upItGoes: 'Up it goes!',
  captioned: (cap) => `"${cap}". Love it.`,
  uncaptioned: 'No caption. It speaks for itself.',
  firstPhoto: (bot) => `They showed ${bot} their first photo`,
  snapWhat: ['My room', 'My room today', 'Everything in its place'],
  snapAsked: ['Snap! That one goes in my album.', 'Got it. My room looks good today.'],
  frameNamed: (name) => `Now it's in ${name}. Perfect.`,
  frameBare: 'That one belongs in the frame.',
  onTheWall: 'On the wall',
  youAdded: 'You added it',
  fromWho: (from) => `From ${from}`,
  added: 'Added',
  pinned: ' Pinned here.',
  hang: 'Hang it',
  hangSad: 'Hang it anyway',
  toFrame: 'Put it in my frame',
  save: 'Save',
  done: 'Done',
  captionField: 'Caption',
};

export const COLOUR_LINES = {
  dark: ['A moody, low-light one.', 'Ooh, an after-dark one.'],
  soft: ['I like the soft, quiet colours in this.', 'Such calm colours.'],
  bright: ['So bright and full of light!', 'That light is lovely.'],
  hues: [
    'Those warm reds!', 'All that warm orange!', 'So much gold in this one!', 'Those sunny yellows!', 'All that green!',
    'So much green!', 'Those cool blue-greens!', 'That sky blue!', 'So much blue in this one!',
    'Those deep blues and violets!', 'Those purples!', 'Those pinks!',
  ],
  tall: 'A tall one! I like it.',
};

/** Words of a story that sound like a loss: such a picture never goes up by itself. */
export const SAD = /\b(died|passed away|passed|funeral|hospital|miss (him|her|them)|rip|in memory|lost (him|her|them|my)|put down|cancer|grave|memorial)\b/i;
export const isSad = (text) => SAD.test(String(text ?? ''));

const LEADS = /^(it's|it is|this is|that's|that is|this was|that was|we were|i was|oh,)\s?/i;
const squash = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();
const upFirst = (s) => s.charAt(0).toUpperCase() + s.slice(1);

/** A caption made from the person's story: its first sentence, without the usual lead-in, at most 47 characters. */
export function captionFrom(story) {
  let s = squash(story).replace(LEADS, '');
  const end = s.match(/^.*?[.!?](?=\s|$)/);
  if (end) s = end[0];
  s = s.replace(/[.!]+$/, '').trim();
  if ([...s].length > PICTURES.storyCaption) {
    const chars = [...s];
    let cut = chars.slice(0, PICTURES.storyCut).join('');
    // At a word end: a cut inside a word goes back to the space before it.
    if (chars[PICTURES.storyCut] !== ' ') {
      const space = cut.lastIndexOf(' ');
      if (space > 0) cut = cut.slice(0, space);
    }
    s = `${cut.replace(/[\s,;:.!-]+$/, '')}…`;
  }
  return upFirst(s);
}

/** A typed caption as kept: white space collapsed, trimmed, at most 80 characters. */
export const cleanCaption = (text) => cutChars(squash(text), PICTURES.captionMax).trim();

/** A picture id: "p", the time in base 36 and 4 random base-36 characters. */
export function pictureId(now, random) {
  let tail = '';
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return `p${Math.max(0, Math.trunc(now)).toString(36)}${tail}`;
}

/** The picture id of a selfie: "s:" and its id, cut to 48 characters. */
export const selfieThingId = (id) => `s:${String(id ?? '')}`.slice(0, 48);

/**
 * What the bot says about a photo's colours, from its pixels scaled to 24 × 24 (RGBA bytes) and
 * its own width and height: dark, soft, bright, or the fullest of 12 hue bins weighted by
 * saturation; a picture 1.15 times as tall as wide is "a tall one" with probability 0.3.
 */
export function colourComment(rgba, { w = 1, h = 1 } = {}, random = Math.random) {
  if (w > 0 && h / w > 1.15 && random() < 0.3) return COLOUR_LINES.tall;
  const n = Math.floor((rgba?.length ?? 0) / 4);
  let light = 0;
  let sat = 0;
  const bins = new Array(12).fill(0);
  for (let i = 0; i < n; i++) {
    const r = rgba[4 * i] / 255;
    const g = rgba[4 * i + 1] / 255;
    const b = rgba[4 * i + 2] / 255;
    const max = Math.max(r, g, b);
    const min = Math.min(r, g, b);
    const s = max > 0 ? (max - min) / max : 0;
    light += (r + g + b) / 3;
    sat += s;
    if (s > 0.3 && max > 0.25) bins[Math.floor(hueOf(r, g, b, max, min) / 30) % 12] += s;
  }
  light = n ? light / n : 0;
  sat = n ? sat / n : 0;
  if (light < 0.22) return pick(COLOUR_LINES.dark, random);
  if (sat < 0.12) return pick(COLOUR_LINES.soft, random);
  if (light > 0.72) return pick(COLOUR_LINES.bright, random);
  let best = 0;
  for (let i = 1; i < 12; i++) if (bins[i] > bins[best]) best = i;
  return COLOUR_LINES.hues[best];
}

/** Hue in degrees, 0 ≤ h < 360. */
function hueOf(r, g, b, max, min) {
  const d = max - min;
  if (d <= 0) return 0;
  let h;
  if (max === r) h = ((g - b) / d) % 6;
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  h *= 60;
  return h < 0 ? h + 360 : h;
}

/** The picture card's date: day, short month, year ("5 Jan 2026"). */
export function shortDate(t) {
  const d = new Date(t);
  const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  return `${d.getDate()} ${months[d.getMonth()]} ${d.getFullYear()}`;
}

// ---- snapshots ----

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

/**
 * One snapshot as kept, or null: a finite time and a picture that is a whole JPEG data URL and
 * nothing else (it goes into an image's address), its caption and origin as text.
 */
export function cleanSnapshot(e) {
  if (!isObj(e) || typeof e.pic !== 'string' || !PIC_COPY.test(e.pic)) return null;
  const t = typeof e.t === 'number' && Number.isFinite(e.t) ? e.t : 0;
  const out = { t, pic: e.pic, what: typeof e.what === 'string' ? cutChars(e.what.replace(/[\x00-\x1F\x7F]/g, ' '), 80) : '' };
  if (e.from === 'other') out.from = 'other';
  return out;
}

/** The snapshots of `roomAlbum`, newest first, at most 24; broken entries are dropped. */
export function readSnapshots(store) {
  const v = parseJson(store.get('roomAlbum'), null);
  if (!Array.isArray(v)) return [];
  return v.map(cleanSnapshot).filter(Boolean).sort((a, b) => b.t - a.t).slice(0, PICTURES.snapsMax);
}

/**
 * Puts a snapshot at the head of `roomAlbum` (at most 24). A store too full for the list keeps
 * only the newest 8; answers the list kept, or null when even that did not fit.
 */
export function addSnapshot(store, entry) {
  const e = cleanSnapshot(entry);
  if (!e) return null;
  const list = [e, ...readSnapshots(store)].slice(0, PICTURES.snapsMax);
  for (const keep of [list, list.slice(0, PICTURES.snapsFull)]) {
    try { store.put('roomAlbum', JSON.stringify(keep)); return keep; } catch { /* fewer next */ }
  }
  return null;
}

/** Whether an automatic snapshot may be taken today; `roomSnapDay`, `roomSnaps`. */
export function autoSnapsLeft(store, today) {
  const n = store.get('roomSnapDay') === today ? Number(store.get('roomSnaps')) || 0 : 0;
  return Math.max(0, PICTURES.autoPerDay - n);
}

export function countAutoSnap(store, today) {
  const n = store.get('roomSnapDay') === today ? Number(store.get('roomSnaps')) || 0 : 0;
  store.set('roomSnapDay', today);
  store.set('roomSnaps', String(n + 1));
}
