// The room's catalogue: the tools that open the bot's features, the room's own objects, games, gift
// things, shelves and their sizes, looks, the design codes of the person's own pot and frame, growth
// stages with their words and height factors, and album book sizes. Data only, plus the small
// lookups (`thingSize`, `placeOf`, `nameOf`) that every room module uses. Sizes are width × height
// in units of the bot's height on screen; pictures and score cards are in picture-frame units.
import { thingCatalogue } from '../bot/wear.js';

const tool = (name, place, opens, label, about, offer, words, more = {}) =>
  Object.freeze({ name, place, opens, label, about, offer, words, ...more });

/** Tools, in table order. `app` marks the AI radios (a talk with that app); `info` shows the card first. */
export const tools = Object.freeze({
  send: tool('Send a file', 'floor', 'send', 'Pick a file',
    "Drop a file on this, or on me, and I'll ask where to send it. Your phone, your computer, your safe or a friend.",
    'I have a little tray in my box for sending files between your phone and computer. Want it out?',
    /\b(send(ing)?( a)? files?|file sender|paper plane|mail tray)\b/i, { info: true }),
  backup: tool('Phone backup', 'floor', 'backup', 'Open Phone Backup',
    "Your phone copies its photos and videos to your computer each night.",
    "There is a backup drive in my box. It keeps your phone's photos safe on your computer. Want it out?",
    /\b(phone )?back ?up\b/i),
  reminders: tool('Reminders', 'floor', 'reminders', 'See your reminders',
    'Everything you asked me to remind you about. Say "remind me at 3 to stretch".',
    'I have a little alarm clock in my box, for your reminders. Want it out?',
    /\b(reminders?|alarm( clock)?)\b|(?<!cuckoo )\bclock\b/i),
  stickers: tool('Stickers', 'floor', 'stickers', 'See your stickers',
    'Stickers of me, to send in your other apps.',
    'I have a sheet of stickers of me in my box. Want it out?',
    /\bstickers?\b/i),
  friends: tool('Friends', 'floor', 'friends', 'See your friends',
    "See which friends' bots are online, and go visit.",
    "I found a walkie-talkie in my box, for reaching your friends' bots. Want it out?",
    /\b(friends?|walkie( talkie)?)\b/i),
  memories: tool('What I remember', 'floor', 'memories', 'See what I remember',
    'What I remember about you. You can see it and change it.',
    'I keep a little notebook of what I remember about you. It is in my box. Want it out?',
    /\b(memor(y|ies)|what you remember|notebook)\b/i),
  voice: tool('My voice', 'floor', 'voice', 'Change how I sound',
    'How I sound, and talking out loud with me.',
    'There is a little microphone in my box, for how I sound. Want it out?',
    /\b(your voice|voice|microphone|mic)\b/i),
  askchatgpt: tool('ChatGPT', 'floor', 'chatgpt', 'Talk to ChatGPT',
    'ChatGPT and Codex, on your computer. It can read your files, change them if you say so, and draw pictures. This uses your own ChatGPT plan, and what you send goes to OpenAI.',
    'I can hand things to ChatGPT for you. I have a little radio for it in my box. Want it out?',
    /\b(chat\s*gpt|codex)\b/i, { app: 'chatgpt', info: true }),
  askclaude: tool('Claude', 'floor', 'claude', 'Talk to Claude',
    'Claude, on your computer. It can read your files and change them if you say so. This uses your own Claude plan, and what you send goes to Anthropic.',
    'I can hand things to Claude for you. I have a little radio for it in my box. Want it out?',
    /\bclaude\b/i, { app: 'claude', info: true }),
  askgemini: tool('Gemini', 'floor', 'gemini', 'Talk to Gemini',
    'Gemini, on your computer. It can read your files and change them if you say so. This uses your own Gemini plan, and what you send goes to Google.',
    'I can hand things to Gemini for you. I have a little radio for it in my box. Want it out?',
    /\bgemini\b/i, { app: 'gemini', info: true }),
  tincan: tool('Tin-can phone', 'floor', 'chat', 'Talk to me',
    'Our chat. Tap it twice and type, or talk to me.',
    'I have a tin-can phone in my box, for when you want to talk. Want it out?',
    /\b(tin[- ]?cans?( phone)?|can phone|string phone)\b/i),
  speaker: tool('Little speaker', 'floor', 'music', 'Play music',
    'Rain, a crackling fire, the sea, the radio near you, and a sleep timer.',
    'There is a little speaker in my box. Rain sounds, a fire, the radio. Want it out?',
    /\b(speaker|boombox|music box|music player|radio|sleep sounds?|white noise|rain sounds?)\b/i),
  desklamp: tool('Desk lamp', 'floor', 'lockin', 'Lock in together',
    'Tap it twice and we lock in: quiet, heads down, one thing at a time.',
    'I have a desk lamp in my box, for when we lock in. Want it out?',
    /\b(desk )?lamp\b/i),
  doorsign: tool('Door sign', 'wall', 'hush', 'Shh, or Hi',
    'Shh on one side, Hi on the other. Tap it twice to turn it: on Shh I stay put and quiet.',
    'There is a little door sign in my box. Shh on one side, Hi on the other. Want it out?',
    /\b(door sign|shh sign|quiet sign|hush sign)\b/i),
  moodmeter: tool('Mood meter', 'floor', 'mood', 'See how I feel',
    'How I am doing: happy, sleepy, hungry for a game.',
    'I have a mood meter in my box. It shows how I feel. Want it out?',
    /\b(mood meter|mood dial|meter)\b/i),
  mirror: tool('Mirror', 'floor', 'looks', 'Change my looks',
    'My colours, my finish and the things friends gave me.',
    'There is a little mirror in my box, for changing how I look. Want it out?',
    /\bmirror\b/i),
  keepjar: tool('Keepsake jar', 'floor', 'jar', 'Look in my jar',
    'The kind things you said, that I asked to keep.',
    'I have a jar in my box, for the nice things you say. Want it out?',
    /\b(keepsake |story )?jar\b/i),
  drawer: tool('File drawer', 'floor', 'files', 'See what came over',
    'Everything your other devices sent here, and your safe.',
    'There is a little file drawer in my box, for what comes over from your devices. Want it out?',
    /\b(file drawer|filing (drawer|cabinet)|drawers?)\b/i),
  mailbox: tool('Mailbox', 'floor', 'giftbox', 'Open the gift box',
    'What friends sent you.',
    'I have a little mailbox in my box, for what friends send. Want it out?',
    /\b(mail ?box|post ?box)\b/i),
  chargedock: tool('Charging dock', 'floor', 'switch', 'Switch bot',
    'Where my friends rest. Tap it twice to switch to another bot.',
    'There is a charging dock in my box, for switching bots. Want it out?',
    /\b(charging )?dock\b|\bcharger\b/i),
  toolbox: tool('Toolbox', 'floor', 'settings', 'Open my settings',
    'How I sound, which brain I use, where I sit, and the rest you set once.',
    'I have a toolbox in my box, for my settings. Want it out?',
    /\btool ?box\b/i),
  idbadge: tool('ID badge', 'wall', 'account', 'Your account',
    'Your account: your plan, your devices and signing in.',
    'There is an ID badge in my box. It is for your account. Want it on the wall?',
    /\b(id|name) ?(badge|card)\b|\bbadge\b/i),
  gameshelf: tool('Game shelf', 'floor', 'games', 'Pick a game',
    'Ball, Little Legs, rock paper scissors and Four. Tap it twice to pick one.',
    'I have a little shelf of games in my box. Want it out?',
    /\bgame (shelf|box|cupboard)\b|\bboard games\b/i),
  routines: tool('Cuckoo clock', 'wall', 'routines', 'See your routines',
    'Your routines. The hands point at when the next one runs, and the bird pops out when one does.',
    'I have a cuckoo clock in my box, for your routines. Want it on the wall?',
    /\bcuckoo( clock)?\b|\broutines? clock\b/i),
  today: tool('Day pad', 'wall', 'day', 'See your day',
    'Today, tomorrow and the days after, one at a time: your events and reminders. The dots are what is still to come today.',
    'I have a little day pad in my box. It shows what is on today. Want it on the wall?',
    /\b(day ?pad|today pad|day planner|desk calendar)\b/i),
  lists: tool('Clipboard', 'floor', 'lists', 'New list',
    'Tap it and a new list goes up on your screen, to tick off. Or say "add eggs to my shopping list".',
    'There is a clipboard in my box, for your lists. Want it out?',
    /\bclip ?board\b/i),
  notes: tool('Sticky pad', 'floor', 'notes', 'See your notes',
    'Your sticky notes. Say "note: call the vet", or tap it twice to write one.',
    'I found a pad of sticky notes in my box. Want it out?',
    /\b(sticky (notes?|pad)|note ?pad)\b/i),
});
export const toolKeys = Object.freeze(Object.keys(tools));
export const isTool = (key) => typeof key === 'string' && Object.hasOwn(tools, key);

/** The tools the bot offers from its box, in this order. */
export const offerOrder = Object.freeze(['send', 'notes', 'reminders', 'lists', 'calendar', 'today', 'askchatgpt',
  'askclaude', 'stickers', 'backup', 'friends', 'memories', 'voice', 'askgemini']);
export const calendarOffer = 'My calendar is in my box. It shows what your days look like. Want it out?';

const GROWS_DAYS = 'a little on each day we spend together';
const object = (name, place, size, grows = '') => Object.freeze({ name, place, size: Object.freeze(size), grows });
/** The room's own objects. The shelf's size comes from `shelfSizes`. */
export const roomObjects = Object.freeze({
  plant: object('Plant', 'floor', [0.78, 1.05], GROWS_DAYS),
  stars: object('Star map', 'wall', [1.05, 0.7], 'a star on each day we talk'),
  shelf: object('Small shelf', 'wall', [0.8, 0.387]),
  kit: object('Model kit', 'floor', [0.86, 0.98], 'a piece each time we lock in or play a game together'),
  tv: object('TV', 'floor', [1.12, 1.07]),
  window: object('Window', 'wall', [0.86, 0.92]),
  calendar: object('Calendar', 'wall', [0.42, 0.47]),
  camera: object('Camera', 'floor', [0.42, 0.32]),
  pot: object('Your plant', 'floor', [0.78, 1.05], GROWS_DAYS),
  frame: object('Your picture frame', 'wall', [0.72, 0.83], GROWS_DAYS),
});
const TOOL_SIZES = { gameshelf: [0.42, 0.44], chargedock: [0.4, 0.22], routines: [0.46, 0.6] };
const TOOL_SIZE = [0.3, 0.3];
const OTHER_SIZE = [1, 0.7];

export const catalogueKeys = Object.freeze([...toolKeys, ...Object.keys(roomObjects)]);
export const isCatalogueKey = (key) => typeof key === 'string' && (isTool(key) || Object.hasOwn(roomObjects, key));

/** Words naming a thing in chat: every tool, the calendar and the shelf. */
export const namedWords = Object.freeze({
  ...Object.fromEntries(toolKeys.map((k) => [k, tools[k].words])),
  calendar: /\bcalendar\b/i,
  shelf: /\bshel(f|ves)\b/i,
});
/** The keys a chat text names, in table order. */
export function keysNamedIn(text) {
  const s = String(text ?? '');
  return Object.keys(namedWords).filter((k) => namedWords[k].test(s));
}

/** Sizes of the first small shelf; the standard one has the empty key. */
export const shelfSizes = Object.freeze([
  Object.freeze({ key: '', name: 'Small shelf', spots: 3, size: [0.8, 0.387], about: 'Room for 3 keepsakes.' }),
  Object.freeze({ key: 'shelfsize-long', name: 'Long shelf', spots: 5, size: [1, 0.29], about: 'Room for 5 keepsakes.' }),
  Object.freeze({ key: 'shelfsize-tall', name: 'Bookcase', spots: 8, size: [1.15, 0.77], about: 'Room for 8 keepsakes, on two shelves.' }),
]);
export const shelfSizeOf = (key) => shelfSizes.find((s) => s.key === key) ?? shelfSizes[0];

export const games = Object.freeze({
  four: Object.freeze({ name: 'Four in a row', size: [0.56, 0.5] }),
  ball: Object.freeze({ name: 'Ball', size: [0.3, 0.3] }),
  rps: Object.freeze({ name: 'Rock, paper, scissors', size: [0.62, 0.38] }),
  legs: Object.freeze({ name: 'Little Legs', size: [0.3, 0.5] }),
});
export const isGameKey = (key) => typeof key === 'string' && Object.hasOwn(games, key);
/** A score card, in picture-frame units. */
export const scoreSize = Object.freeze({ w: 0.9, h: 1.2 });

const gift = (kind, place, size) => Object.freeze({
  place, size: Object.freeze(size), name: thingCatalogue[kind].name, a: thingCatalogue[kind].a, b: thingCatalogue[kind].b,
});
/** Gift things that stand in the room when the bot is not holding them. */
export const giftThings = Object.freeze({
  guitar: gift('guitar', 'floor', [0.46, 0.84]),
  umbrella: gift('umbrella', 'floor', [0.66, 0.86]),
  lantern: gift('lantern', 'floor', [0.3, 0.48]),
  mug: gift('mug', 'floor', [0.38, 0.46]),
  balloon: gift('balloon', 'wall', [0.3, 0.62]),
  moon: gift('moon', 'wall', [0.42, 0.42]),
});

const look = (key, name) => Object.freeze({ key, name });
/** Looks of room objects (the empty look is the standard one of `standardLook`). */
export const looks = Object.freeze({
  plant: Object.freeze([look('plant-cactus', 'Cactus'), look('plant-sunflower', 'Sunflower'), look('plant-bonsai', 'Bonsai')]),
  stars: Object.freeze([look('stars-aurora', 'Aurora sky'), look('stars-pastel', 'Pastel sky'), look('stars-winter', 'Winter sky')]),
  shelf: Object.freeze([look('shelf-crystal', 'Crystal shelf'), look('shelf-gold', 'Gold shelf')]),
  kit: Object.freeze([look('kit-chrome', 'Chrome rocket'), look('kit-candy', 'Candy rocket')]),
  window: Object.freeze([look('window-arch', 'Arched window'), look('window-cottage', 'Cottage window'),
    look('window-round', 'Round window'), look('window-frost', 'Frosty window')]),
});
export const standardLook = Object.freeze({
  plant: 'Leafy', stars: 'Night sky', shelf: 'Oak shelf', kit: 'Classic rocket', window: 'Painted frame',
});
/** The look key when it is one of that object's looks, else '' (the standard look). */
export function lookOf(objectKey, l) {
  return looks[objectKey]?.some((x) => x.key === l) ? l : '';
}
export function lookName(objectKey, l) {
  const k = lookOf(objectKey, l);
  return k ? looks[objectKey].find((x) => x.key === k).name : (standardLook[objectKey] ?? '');
}

export const outfits = Object.freeze([
  Object.freeze({ key: 'wear-rain', name: 'Rain day', about: 'A rain hat and a yellow umbrella, when it rains where you are.',
    wear: Object.freeze({ head: 'rainHat', hand: 'rainUmbrella' }) }),
  Object.freeze({ key: 'wear-snow', name: 'Snow day', about: 'A bobble hat and a scarf, when it snows or it is freezing.',
    wear: Object.freeze({ head: 'snowBeanie', neck: 'snowScarf' }) }),
  Object.freeze({ key: 'wear-sun', name: 'Sunny day', about: 'A sun hat and shades, on hot sunny days.',
    wear: Object.freeze({ head: 'sunHat', face: 'sunShades' }) }),
]);

// ---- the person's own pot and frame ----

const choice = (key, name) => Object.freeze({ key, name });
export const potMaker = 'Pick the pot, its colours and a pattern or your initials, and name the plant. It grows with you, like the plant.';
export const potChoices = Object.freeze({
  shapes: Object.freeze([choice('classic', 'Classic'), choice('bowl', 'Round bowl'), choice('tall', 'Tall')]),
  pots: Object.freeze(['C2410C', 'E0B07A', 'F4F1EA', '14182B', '3B82F6', '16A34A', 'A78BFA', 'FF9EC4', 'FBBF24', '475569', 'BFDBFE', '9F1239']),
  trims: Object.freeze(['F4F1EA', 'FBBF24', '14182B', 'FF6B6B', '3EF2E0', '60A5FA', '4ADE80', 'A78BFA', 'FF9EC4', 'C2410C']),
  flowers: Object.freeze(['FF6B9E', 'FBBF24', 'A78BFA', '60A5FA', 'FF5A5A', 'F7F7F2']),
  patterns: Object.freeze([choice('plain', 'Plain'), choice('stripes', 'Stripes'), choice('dots', 'Dots'), choice('zigzag', 'Zigzag'),
    choice('hearts', 'Hearts'), choice('stars', 'Stars'), choice('snow', 'Snowflakes'), choice('holly', 'Holly'),
    choice('letters', 'Initials')]),
});
export const potDefault = 'classic.C2410C.F4F1EA.FF6B9E.plain.';
export const potSamples = Object.freeze(['bowl.3B82F6.FBBF24.FF6B9E.dots.', 'classic.BFDBFE.F4F1EA.FF5A5A.snow.']);

export const frameMaker = 'Pick the frame, its colours and one of your room photos or a drawn picture. It grows little stars, a bow and fairy lights the more days you spend together.';
export const frameChoices = Object.freeze({
  shapes: Object.freeze([choice('square', 'Square'), choice('round', 'Round'), choice('arch', 'Arch')]),
  frames: Object.freeze(['C99A4B', '8A5A2B', 'F4F1EA', '14182B', 'FF9EC4', '60A5FA', '4ADE80', 'A78BFA']),
  mats: Object.freeze(['F4F1EA', 'FFF3B0', 'DDE7F5', 'FFE1EC', 'E7F7EC', '14182B']),
  lights: Object.freeze(['FFD23F', 'F7F7F2', 'FF9EC4', '3EF2E0', 'A78BFA', 'rainbow']),
  scenes: Object.freeze([choice('photo', 'A photo of ours'), choice('hills', 'Hills'), choice('sea', 'The sea'),
    choice('night', 'Night sky'), choice('aurora', 'Aurora'), choice('city', 'City lights')]),
});
export const frameDefault = 'square.C99A4B.F4F1EA.FFD23F.hills';
export const frameSamples = Object.freeze(['arch.C99A4B.FFE1EC.FFD23F.sea', 'round.14182B.DDE7F5.rainbow.aurora']);

// A field keeps its value only when it is one of its choices (colours in either case).
function field(value, list, fallback) {
  const v = String(value ?? '');
  const keys = list.map((c) => (typeof c === 'string' ? c : c.key));
  const hit = keys.find((k) => k === v || (/^[0-9A-F]{6}$/.test(k) && k === v.toUpperCase()));
  return hit ?? fallback;
}

/** A pot design code read field by field; unknown fields take their defaults. */
export function readPot(code) {
  const f = typeof code === 'string' ? code.split('.') : [];
  const d = potDefault.split('.');
  const pattern = field(f[4], potChoices.patterns, d[4]);
  return {
    shape: field(f[0], potChoices.shapes, d[0]),
    pot: field(f[1], potChoices.pots, d[1]),
    trim: field(f[2], potChoices.trims, d[2]),
    flower: field(f[3], potChoices.flowers, d[3]),
    pattern,
    letters: pattern === 'letters' ? String(f[5] ?? '').toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 3) : '',
  };
}
export const potCode = (code) => {
  const p = readPot(code);
  return [p.shape, p.pot, p.trim, p.flower, p.pattern, p.letters].join('.');
};

export function readFrame(code) {
  const f = typeof code === 'string' ? code.split('.') : [];
  const d = frameDefault.split('.');
  return {
    shape: field(f[0], frameChoices.shapes, d[0]),
    frame: field(f[1], frameChoices.frames, d[1]),
    mat: field(f[2], frameChoices.mats, d[2]),
    light: field(f[3], frameChoices.lights, d[3]),
    scene: field(f[4], frameChoices.scenes, d[4]),
  };
}
export const frameCode = (code) => {
  const f = readFrame(code);
  return [f.shape, f.frame, f.mat, f.light, f.scene].join('.');
};

// ---- growth ----

export const growingKeys = Object.freeze(['plant', 'stars', 'shelf', 'kit', 'pot', 'frame']);
/** The growth count at which each stage begins. */
export const stageStarts = Object.freeze({
  plant: Object.freeze([0, 1, 3, 6, 10, 17]),
  pot: Object.freeze([0, 1, 3, 6, 10, 17]),
  frame: Object.freeze([0, 3, 6, 10, 17, 30]),
  stars: Object.freeze([0, 1, 7, 14, 30, 100]),
  shelf: Object.freeze([0, 1, 5, 10]),
  kit: Object.freeze([0, 1, 5, 10, 14, 20]),
});
const count = (n) => Math.max(0, Math.floor(Number.isFinite(n) ? n : 0));

/** The stage (0-based) a growth count reaches; 0 for things that do not grow. */
export function stageOf(key, n) {
  const starts = stageStarts[key];
  if (!starts) return 0;
  const c = count(n);
  let s = 0;
  while (s + 1 < starts.length && c >= starts[s + 1]) s++;
  return s;
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
const stillWords = {
  tv: 'A little TV with its own channels',
  window: 'A window onto the weather where you are',
  calendar: 'This month, with a dot on the days something is on',
  today: 'Today, with a dot for each thing still to come',
  routines: 'Your routines: its hands point at the next one',
  camera: 'For selfies together',
};
/** The card's first sentence for a growth count n ('' for things without words). */
export function stageWords(key, n) {
  const c = count(n);
  const under = (pairs, last) => (pairs.find(([below]) => c < below)?.[1] ?? last);
  switch (key) {
    case 'frame':
      return under([[3, 'A new frame, just hung'], [6, 'Little stars on its corners'], [10, 'A bow on top'],
        [17, 'Fairy lights around it'], [30, 'Glowing fairy lights']], 'Glowing lights and a gold star');
    case 'plant': case 'pot':
      return under([[1, 'A seed, just planted'], [3, 'A sprout'], [6, 'Leafing out'], [10, 'A bud on the way'],
        [17, 'In flower']], 'Full of flowers');
    case 'stars':
      if (c < 1) return 'A dark sky, waiting';
      if (c < 7) return plural(c, 'star', 'stars');
      if (c < 14) return `${c} stars and a first constellation`;
      if (c < 30) return `${c} stars, the Dipper and Orion`;
      if (c < 100) return `${c} stars, a sky full of shapes`;
      return `${c} stars and a moon`;
    case 'shelf':
      return c < 1 ? 'An empty shelf' : plural(c, 'keepsake', 'keepsakes');
    case 'kit':
      if (c < 1) return 'A box of parts';
      if (c < 10) return `${c} of 10 pieces built`;
      return c < 14 ? 'A finished rocket' : c < 20 ? 'A painted rocket on its stand' : 'A rocket, and a little car on the way';
    default:
      return stillWords[key] ?? '';
  }
}

const KIT_STEPS = [58, 58, 48, 38, 40, 30, 16, 50, 58, 37];
/** What a thing's height is multiplied by at growth count n (plant, pot and kit; 1 for the rest). */
export function heightFactor(key, n, lookKey = '') {
  const c = count(n);
  if (key === 'plant' || key === 'pot') {
    const l = key === 'plant' ? lookOf('plant', lookKey) : '';
    let g;
    if (c < 1) g = 44;
    else if (l === 'plant-cactus') g = 53 - Math.min(40, 7 + 3.2 * c) - (c >= 10 ? 6 : 2);
    else if (l === 'plant-bonsai') g = c < 6 ? 30 : 16;
    else g = 53 - Math.min(46, 7 + 3.6 * c) - (c >= 10 ? 9 : c >= 6 ? 7 : 4);
    return 1 - Math.floor(g) / 80;
  }
  if (key === 'kit') {
    const k = c === 0 ? 50 : Math.min(50, ...KIT_STEPS.slice(0, Math.min(c, 10)));
    return 1 - k / 80;
  }
  return 1;
}

/** An album's book in units: thicker with more pictures, its height fixed by the id. */
export function bookSize(albumId, pictures = 0) {
  let h = 7;
  for (const ch of String(albumId ?? '')) h = (h * 31 + ch.codePointAt(0)) % 997;
  const n = Math.max(0, Number.isFinite(pictures) ? pictures : 0);
  return { w: (9 + Math.min(7, Math.round(n / 6))) * 1.25 / 70, h: (26 + (h % 9)) * 1.25 / 70 };
}

// ---- lookups over a key or a thing ----

const RECIPE_SIZES = { small: 0.55, medium: 0.75, large: 1 };
const keyOf = (x) => (typeof x === 'string' ? x : x?.o);
const pair = ([w, h]) => ({ w, h });

/**
 * Size in units: a catalogue key, or a thing {k, o}. Pictures and score cards come in picture-frame
 * units ({frames: true}); made objects need their recipe ({k: "clay", r}); albums their picture
 * count (`pictures`); the first shelf its size key (`shelf`).
 */
export function thingSize(x, { shelf = '', pictures = 0 } = {}) {
  const kind = typeof x === 'string' ? 'obj' : x?.k;
  const key = keyOf(x);
  switch (kind) {
    case 'pic': return { w: 1, h: 1.18, frames: true };
    case 'score': return { ...scoreSize, frames: true };
    case 'book': return bookSize(key, pictures);
    case 'clay': { const s = RECIPE_SIZES[x?.r?.size] ?? RECIPE_SIZES.medium; return { w: s, h: s }; }
    case 'game': return pair(games[key]?.size ?? OTHER_SIZE);
    case 'thing': return pair(giftThings[key]?.size ?? OTHER_SIZE);
    default:
      if (key === 'shelf') return pair(shelfSizeOf(shelf).size);
      if (roomObjects[key]) return pair(roomObjects[key].size);
      if (TOOL_SIZES[key]) return pair(TOOL_SIZES[key]);
      return pair(isTool(key) ? TOOL_SIZE : OTHER_SIZE);
  }
}

/** "wall" or "floor". */
export function placeOf(x) {
  const kind = typeof x === 'string' ? 'obj' : x?.k;
  const key = keyOf(x);
  switch (kind) {
    case 'pic': case 'score': return 'wall';
    case 'book': case 'game': return 'floor';
    case 'clay': return x?.r?.place === 'wall' ? 'wall' : 'floor';
    case 'thing': return giftThings[key]?.place ?? 'floor';
    default: return roomObjects[key]?.place ?? tools[key]?.place ?? 'floor';
  }
}

/** The plain name from the tables; '' for pictures, albums and made objects (theirs are the person's). */
export function nameOf(x) {
  const kind = typeof x === 'string' ? 'obj' : x?.k;
  const key = keyOf(x);
  switch (kind) {
    case 'game': return games[key]?.name ?? '';
    case 'score': return games[key] ? `${games[key].name} score card` : '';
    case 'thing': return giftThings[key]?.name ?? thingCatalogue[key]?.name ?? '';
    case 'obj': return roomObjects[key]?.name ?? tools[key]?.name ?? '';
    default: return '';
  }
}

/** The largest size factor a thing may have. */
export function maxSize(x) {
  const kind = typeof x === 'string' ? 'obj' : x?.k;
  const key = keyOf(x);
  if (kind === 'pic' || kind === 'book' || (kind === 'obj' && key === 'frame')) return 2.5;
  if (kind === 'obj' && key === 'calendar') return 3;
  if (kind === 'obj' && key === 'tv') return 2.2;
  return 1.8;
}

/** Tap zones in the drawings' own view: the speaker's play circle and volume strip, the TV's knobs. */
export const speakerZones = Object.freeze({
  play: Object.freeze({ cx: 50, cy: 66, r: 23 }),
  volume: Object.freeze({ x0: 75, x1: 100, y0: 14, y1: 96 }),
});
export const tvZones = Object.freeze({
  view: Object.freeze([100, 96]),
  screen: Object.freeze({ x: 12, y: 27, w: 60, h: 47, r: 7 }),
  knobs: Object.freeze({ x0: 0.74, x1: 0.96 }),
  channel: Object.freeze([26, 45]),
  power: Object.freeze([45, 60]),
});
