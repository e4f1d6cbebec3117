// The six bots a person can have: looks, shape values for the model, traits and personality text,
// plus the fixed tables of growth and bonds (friendship levels, trinkets, bond levels and acts).

/** Traits in their fixed order (ties in rankings keep this order). */
export const traitKeys = ['play', 'talk', 'calm', 'curious', 'care', 'show'];

export const traitWords = {
  play: 'playful', talk: 'chatty', calm: 'calm', curious: 'curious', care: 'caring', show: 'competitive',
};

const shared = { scale: 0.8, armLen: 30 };

// Shape values per bot: head {w, h, d, p}, screen {w, h, y}, torso {w, h, d, p, base}, panel {w, h},
// shoulder {x, y}, hand {x, size}, hip {x, y}, boot {w, h, d, x}; extra "pads" / "balls" or null.
const table = {
  pip: {
    name: 'Dez', body: '#60A5FA', accent: '#FFD23F', top: 'bulb', ears: 'disc',
    head: { w: 70, h: 61, d: 58, p: 3.2 }, headY: 80.5, screen: { w: 52, h: 38, y: 0 },
    torso: { w: 40, h: 45, d: 34, p: 3.4, base: 34 }, panel: { w: 28, h: 27 },
    shoulder: { x: 21, y: 70 }, hand: { x: 28.5, size: 10.4 }, hip: { x: 12.5, y: 36 },
    boot: { w: 29, h: 20, d: 34, x: 15.5 }, extra: null,
    traits: { play: 0.6, talk: 0.7, calm: 0.4, curious: 0.8, care: 0.75, show: 0.3 }, bounce: 0.72,
    vibe: 'cheerful, curious and helpful. The friendly first bot everyone meets.',
  },
  zap: {
    name: 'Zap', body: '#FF6B6B', accent: '#FFD23F', top: 'bolt', ears: 'fin',
    head: { w: 57, h: 56, d: 54, p: 6 }, headY: 79.5, screen: { w: 49, h: 34, y: 0 },
    torso: { w: 40, h: 42, d: 34, p: 5, base: 36 }, panel: { w: 26, h: 24 },
    shoulder: { x: 21, y: 70 }, hand: { x: 28, size: 9.6 }, hip: { x: 12.5, y: 38 },
    boot: { w: 29, h: 21.5, d: 34, x: 16 }, extra: 'pads',
    traits: { play: 0.9, talk: 0.55, calm: 0.1, curious: 0.35, care: 0.35, show: 0.95 }, bounce: 0.9,
    vibe: 'hyper, fast and competitive. Loves races, battles and showing off.',
  },
  juno: {
    name: 'Juno', body: '#A78BFA', accent: '#3EF2E0', top: 'twin', ears: 'pad',
    head: { w: 66, h: 63, d: 60, p: 2.4 }, headY: 74.5, screen: { w: 55, h: 37, y: 0 },
    torso: { w: 40, h: 42, d: 34, p: 3, base: 32.5 }, panel: { w: 26, h: 26 },
    shoulder: { x: 21, y: 66 }, hand: { x: 27, size: 9.3 }, hip: { x: 12, y: 34 },
    boot: { w: 29, h: 21, d: 34, x: 15 }, extra: null,
    traits: { play: 0.35, talk: 0.6, calm: 0.9, curious: 0.9, care: 0.6, show: 0.1 }, bounce: 0.62,
    vibe: 'dreamy and calm. Loves space, stars and big questions.',
  },
  sprocket: {
    name: 'Sprocket', body: '#FB923C', accent: '#14182B', top: 'gear', ears: 'bolt',
    head: { w: 80, h: 51, d: 58, p: 3.6 }, headY: 77, screen: { w: 61, h: 34, y: 0 },
    torso: { w: 51, h: 41, d: 36, p: 3.4, base: 36 }, panel: { w: 34, h: 26 },
    shoulder: { x: 27, y: 67 }, hand: { x: 37, size: 12.5 }, hip: { x: 15, y: 38 },
    boot: { w: 33, h: 25, d: 38, x: 18 }, extra: 'balls',
    traits: { play: 0.6, talk: 0.7, calm: 0.25, curious: 0.85, care: 0.5, show: 0.45 }, bounce: 0.79,
    vibe: 'a grumpy little mechanic. Grumbles at anything broken and takes every fault personally, then fixes it anyway. Never admits it is pleased, but is fond of you underneath.',
  },
  ziggy: {
    name: 'Ziggy', body: '#4ADE80', accent: '#FFD23F', top: 'spring', ears: 'phones',
    head: { w: 59, h: 64, d: 56, p: 3.4 }, headY: 82.5, screen: { w: 43, h: 41, y: 0 },
    torso: { w: 40, h: 45, d: 34, p: 3.4, base: 37.5 }, panel: { w: 26, h: 28 },
    shoulder: { x: 21, y: 76 }, hand: { x: 27, size: 8.8 }, hip: { x: 12, y: 39 },
    boot: { w: 27, h: 22, d: 33, x: 14.5 }, extra: null,
    traits: { play: 0.9, talk: 0.6, calm: 0.2, curious: 0.4, care: 0.5, show: 0.5 }, bounce: 0.83,
    vibe: "a chaotic little dancer who can't sit still. Hears a beat in everything, changes the subject mid-sentence and breaks into a dance at the worst moments. Upbeat, never mean.",
  },
  nori: {
    name: 'Nori', body: '#EAE3D4', accent: '#60A5FA', top: 'none', ears: 'cat',
    head: { w: 74, h: 55, d: 58, p: 2.6 }, headY: 64.5, screen: { w: 56, h: 35, y: 0 },
    torso: { w: 41, h: 36, d: 33, p: 3, base: 30 }, panel: { w: 27, h: 23 },
    shoulder: { x: 20, y: 58 }, hand: { x: 27, size: 8 }, hip: { x: 11.5, y: 30 },
    boot: { w: 26, h: 18, d: 31, x: 13 }, extra: null,
    traits: { play: 0.4, talk: 0.3, calm: 0.85, curious: 0.5, care: 0.9, show: 0.1 }, bounce: 0.61,
    vibe: "shy, sweet and a bit like a cat. Speaks softly, peeks out from behind things and sneaks up for head pats, then pretends it didn't.",
  },
};

/** Trait keys from strongest to weakest; a stable sort keeps the trait order on ties. */
export function rankTraits(traits) {
  return [...traitKeys].sort((a, b) => traits[b] - traits[a]);
}

/** The sentence the traits add to a bot's personality text. */
export function leanSentence(traits) {
  const r = rankTraits(traits);
  return `You lean ${traitWords[r[0]]} and ${traitWords[r[1]]} more than most bots, and you are not very ${traitWords[r[5]]}.`;
}

/** The roster, keyed in its fixed order. Each entry is frozen; its vibe has the lean sentence. */
export const bots = {};
for (const [key, b] of Object.entries(table)) {
  bots[key] = Object.freeze({ ...shared, ...b, key, vibe: `${b.vibe} ${leanSentence(b.traits)}` });
}
Object.freeze(bots);

export const botKeys = Object.keys(bots);

export const isBotKey = (key) => typeof key === 'string' && Object.hasOwn(bots, key);

/** The roster entry of a key; pip's for an unknown key. */
export const botOf = (key) => (isBotKey(key) ? bots[key] : bots.pip);

/**
 * The traits of a bot: a key, or a friend's {bot, l} where `l` overrides some traits. Unknown
 * keys use pip's; overrides count only as numbers in 0..1.
 */
export function traitsOf(who) {
  const key = who && typeof who === 'object' ? who.bot : who;
  const out = { ...botOf(key).traits };
  const l = who && typeof who === 'object' ? who.l : null;
  if (l && typeof l === 'object') {
    for (const k of traitKeys) {
      const v = l[k];
      if (typeof v === 'number' && v >= 0 && v <= 1) out[k] = v;
    }
  }
  return out;
}

export const friendLevels = [
  { at: 0, name: 'New friends' },
  { at: 10, name: 'Buddies' },
  { at: 30, name: 'Good friends' },
  { at: 60, name: 'Best friends' },
  { at: 100, name: 'Inseparable' },
];

export const trinkets = [
  'Shiny bolt', 'Tiny gear', 'Star sticker', 'Spare antenna', 'Rainbow wire', 'Pocket magnet',
  'Lucky spring', 'Glow pebble', 'Paper crane', 'Mini battery', 'Bottle cap', 'Smiley button',
  'Comet charm', 'Pixel heart', 'Moon sticker', 'Copper coil',
];

export const bondLevels = [
  { at: 0, name: 'new friends' },
  { at: 4, name: 'pals' },
  { at: 12, name: 'good friends' },
  { at: 30, name: 'best friends' },
];

export const bondActs = {
  met: { xp: 1, text: 'we became friends' },
  visit: { xp: 2, text: 'we hung out' },
  dance: { xp: 1, text: 'we danced' },
  selfie: { xp: 2, text: 'we took a selfie' },
  tag: { xp: 2, text: 'we played tag' },
  battle: { xp: 2, text: 'we played rock paper scissors' },
  four: { xp: 2, text: 'we played four in a row' },
  gift: { xp: 1, text: 'we swapped gifts' },
  celebrate: { xp: 2, text: 'we had a party for being friends' },
};

/** The name of the highest level reached by `points` in a list of {at, name}. */
export function levelOf(levels, points) {
  let name = levels[0].name;
  for (const l of levels) if (points >= l.at) name = l.name;
  return name;
}

// Looks. Colours reach CSS variables and three.js colours, so only plain #RRGGBB passes.
export const lookColourKeys = ['body', 'two', 'trim', 'eye'];
export const finishIds = ['soft', 'glossy', 'matte', 'metal', 'chrome', 'pearl'];
export const lookSlots = ['head', 'face', 'neck', 'hand', 'beside'];
const HEX = /^#[0-9A-Fa-f]{6}$/;

export const isColour = (v) => typeof v === 'string' && HEX.test(v);

/**
 * A look with only what may pass: colours as #RRGGBB, a known finish, a name (text, at most 40
 * code points), worn things as slot → id text. Null when `look` is not a record.
 */
export function cleanLook(look) {
  if (!look || typeof look !== 'object' || Array.isArray(look)) return null;
  const out = {};
  for (const k of lookColourKeys) if (isColour(look[k])) out[k] = look[k];
  if (finishIds.includes(look.finish)) out.finish = look.finish;
  if (typeof look.name === 'string' && look.name.trim()) out.name = Array.from(look.name).slice(0, 40).join('');
  const w = look.wear;
  if (w && typeof w === 'object' && !Array.isArray(w)) {
    const wear = {};
    for (const s of lookSlots) if (typeof w[s] === 'string' && w[s].length <= 40) wear[s] = w[s];
    if (Object.keys(wear).length) out.wear = wear;
  }
  return out;
}
