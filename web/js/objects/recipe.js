// Made objects: the recipe an AI app, an agent or a friend sends, checked and rewritten into a
// clean form before it is offered or stored. Drawings are read by a strict allow-list and built
// anew; the text that came in is never used as it came.
import { charCount, cutChars } from '../page/helpers.js';

export const SVG_NS = 'http://www.w3.org/2000/svg';
export const RECIPE_LIMIT = 6000;
export const DRAWING_LIMIT = 4000;
export const SHAPE_LIMIT = 60;
export const DEPTH_LIMIT = 8;
export const GIFT_LIMIT = 6200;

export const glowColours = {
  red: '#E2574C', orange: '#E58A68', yellow: '#FFD23F', green: '#3CCFA6', blue: '#4CB6E8', purple: '#7B5EA7',
};
export const objectMotions = ['breathe', 'bob', 'sway', 'wiggle', 'fly', 'flip', 'turn'];
const SIZES = ['small', 'medium', 'large'];
export const sizeScale = { small: 0.55, medium: 0.75, large: 1 };

/** Tools a made object can open: what it does (or which AI app it asks), its words, and the
 * pattern of the words that name it in a request. */
export const objectTools = {
  reminders: { kind: 'does', words: 'your reminders', names: /\b(remind\w*|alarms?)\b/i },
  calendar: { kind: 'does', words: 'your calendar', names: /\b(calendars?|schedules?)\b/i },
  friends: { kind: 'does', words: 'your friends', names: /\b(friend|friends)\b/i },
  shelf: { kind: 'does', words: 'your gift box', names: /\b(shelf|gifts)\b/i },
  files: { kind: 'does', words: 'your files', names: /\b(file|files)\b/i },
  stickers: { kind: 'does', words: 'your stickers', names: /\b(sticker|stickers)\b/i },
  memories: { kind: 'does', words: 'what I remember', names: /\b(memor\w*|remember|notebook)\b/i },
  voice: { kind: 'does', words: 'how I sound', names: /\bvoices?\b/i },
  backup: { kind: 'does', words: 'your phone backup', names: /\b(back ?up)\b/i },
  selfie: { kind: 'does', words: 'a selfie', names: /\bselfies?\b/i },
  claude: { kind: 'asks', words: 'Claude', names: /\bclaude\b/i },
  chatgpt: { kind: 'asks', words: 'ChatGPT', names: /\b(chat ?gpt|codex)\b/i },
  gemini: { kind: 'asks', words: 'Gemini', names: /\bgemini\b/i },
};

/** The tool whose naming words the text holds, or null. */
export function toolNamed(text) {
  const t = String(text ?? '');
  for (const [key, tool] of Object.entries(objectTools)) if (tool.names.test(t)) return key;
  return null;
}

const TAKES = ['picture', 'file', 'safe'];

/** Control characters become spaces, runs of white space one space, trimmed, cut to `max`. */
export function cleanText(value, max) {
  if (value === undefined || value === null) return '';
  const s = String(value).replace(/[\u0000-\u001f\u007f]/g, ' ').replace(/\s+/g, ' ').trim();
  return cutChars(s, max).trim();
}

// ---- the drawing check ----

const NUM = /^-?(?:\d+(?:\.\d+)?|\.\d+)%?$/;
const PAINT = /^(?:none|#[0-9a-fA-F]{3,8}|url\(#[A-Za-z][A-Za-z0-9_-]{0,30}\)|[A-Za-z]{3,20})$/;
const OPACITY = /^(?:0|1|0?\.\d+)$/;
const TRANSFORM = /^\s*(?:(?:translate|rotate|scale|matrix|skewX|skewY)\s*\([0-9\-., ]*\)\s*)+$/;
const PATH = /^[MLHVCSQTAZmlhvcsqtaz0-9\s,.eE+-]*$/;
const POINTS = /^[0-9\s,.eE+-]*$/;
const ID = /^[A-Za-z][A-Za-z0-9_-]{0,30}$/;
const oneOf = (...v) => new RegExp(`^(?:${v.join('|')})$`);

const PRESENTATION = {
  fill: PAINT, stroke: PAINT, 'stroke-width': NUM,
  'stroke-linecap': oneOf('butt', 'round', 'square'),
  'stroke-linejoin': oneOf('miter', 'round', 'bevel'),
  'fill-rule': oneOf('nonzero', 'evenodd'),
  opacity: OPACITY, 'fill-opacity': OPACITY, 'stroke-opacity': OPACITY,
  transform: TRANSFORM,
};
const nums = (...names) => Object.fromEntries(names.map((n) => [n, NUM]));
const GRADIENT = { id: ID, gradientUnits: oneOf('userSpaceOnUse', 'objectBoundingBox'), gradientTransform: TRANSFORM };

const ALLOWED = {
  svg: { viewBox: /^0 0 100 100$/, xmlns: new RegExp(`^${SVG_NS.replace(/[./]/g, '\\$&')}$`), ...nums('width', 'height'), ...PRESENTATION },
  g: { ...PRESENTATION },
  defs: {},
  rect: { ...nums('x', 'y', 'width', 'height', 'rx', 'ry'), ...PRESENTATION },
  circle: { ...nums('cx', 'cy', 'r'), ...PRESENTATION },
  ellipse: { ...nums('cx', 'cy', 'rx', 'ry'), ...PRESENTATION },
  line: { ...nums('x1', 'y1', 'x2', 'y2'), ...PRESENTATION },
  path: { d: PATH, ...PRESENTATION },
  polygon: { points: POINTS, ...PRESENTATION },
  polyline: { points: POINTS, ...PRESENTATION },
  linearGradient: { ...GRADIENT, ...nums('x1', 'y1', 'x2', 'y2') },
  radialGradient: { ...GRADIENT, ...nums('cx', 'cy', 'r', 'fx', 'fy') },
  stop: { offset: NUM, 'stop-color': PAINT, 'stop-opacity': OPACITY },
};

const TAG = /<(\/?)([A-Za-z]+)((?:\s+[A-Za-z][A-Za-z0-9-]*="[^"<>&]*")*)\s*(\/?)>/y;
const ATTR = /\s+([A-Za-z][A-Za-z0-9-]*)="([^"<>&]*)"/g;
const SPACE = /\s*/y;
const REF = /url\(#([A-Za-z][A-Za-z0-9_-]{0,30})\)/g;

/** A drawing as plain SVG tags from the allow-list, rebuilt: {svg} or {why}. */
export function checkDrawing(text) {
  const why = (w) => ({ why: w });
  if (typeof text !== 'string') return why('There is no drawing.');
  const src = text.trim();
  if (!src) return why('There is no drawing.');
  if (charCount(src) > DRAWING_LIMIT) return why(`The drawing is over ${DRAWING_LIMIT} characters.`);
  const open = [];
  const ids = new Set();
  const refs = [];
  let out = '';
  let count = 0;
  let finished = false;
  let pos = 0;
  for (;;) {
    SPACE.lastIndex = pos;
    SPACE.exec(src);
    pos = SPACE.lastIndex;
    if (pos >= src.length) break;
    TAG.lastIndex = pos;
    const m = TAG.exec(src);
    if (!m) return why('The drawing has something other than plain tags: no text, comments, entities or doctype.');
    pos = TAG.lastIndex;
    const [, closing, name, attrs, selfClose] = m;
    if (closing) {
      if (!open.length || open[open.length - 1] !== name) return why('The drawing has a tag that is not closed properly.');
      open.pop();
      out += `</${name}>`;
      if (!open.length) finished = true;
      continue;
    }
    if (finished) return why('The drawing must be one svg with nothing after it.');
    const allowed = Object.hasOwn(ALLOWED, name) ? ALLOWED[name] : null;
    if (!allowed) return why(`The drawing can't use <${name}>.`);
    if (count === 0 && name !== 'svg') return why('The drawing must start with <svg>.');
    if (count > 0 && name === 'svg') return why('The drawing must be one svg, not nested.');
    if (++count > SHAPE_LIMIT) return why(`The drawing has over ${SHAPE_LIMIT} shapes.`);
    if (open.length >= DEPTH_LIMIT) return why('The drawing is nested too deeply.');
    let tag = name === 'svg' ? `<svg xmlns="${SVG_NS}"` : `<${name}`;
    const seen = new Set();
    for (const a of attrs.matchAll(ATTR)) {
      const [, key, value] = a;
      const pattern = Object.hasOwn(allowed, key) ? allowed[key] : null;
      if (!pattern) return why(`<${name}> can't have the attribute ${key}.`);
      if (!pattern.test(value)) return why(`<${name}> has a value for ${key} that isn't allowed.`);
      if (key === 'id') ids.add(value);
      for (const r of value.matchAll(REF)) refs.push(r[1]);
      // An attribute given twice would make the drawing unreadable as XML: the first one counts.
      if (key === 'xmlns' || seen.has(key)) continue;
      seen.add(key);
      tag += ` ${key}="${value}"`;
    }
    if (name === 'svg' && !seen.has('viewBox')) return why('The drawing must have viewBox="0 0 100 100".');
    if (selfClose) {
      out += `${tag}/>`;
      if (!open.length) finished = true;
    } else {
      out += `${tag}>`;
      open.push(name);
    }
  }
  if (open.length || !finished) return why('The drawing is not finished: a tag is left open.');
  for (const r of refs) if (!ids.has(r)) return why(`The drawing points to a gradient it doesn't have: ${r}.`);
  if (count < 2) return why('The drawing is empty.');
  return { svg: out };
}

// ---- built-in bodies and ready-made recipes ----

const svgOf = (inner) => `<svg xmlns="${SVG_NS}" viewBox="0 0 100 100">${inner}</svg>`;

/** The eight built-in bodies: a drawing each, and a display area for those that show a value. */
export const objectBodies = {
  board: {
    svg: svgOf('<rect x="6" y="14" width="88" height="72" rx="8" fill="#7A5A1F"/>'
      + '<rect x="12" y="20" width="76" height="60" rx="5" fill="#C99A4B"/>'
      + '<rect x="12" y="20" width="76" height="8" rx="4" fill="#D9AE62"/>'
      + '<rect x="18" y="30" width="24" height="22" rx="2" fill="#FFF8EC" transform="rotate(-6 30 41)"/>'
      + '<rect x="48" y="26" width="24" height="22" rx="2" fill="#FFD23F" transform="rotate(5 60 37)"/>'
      + '<rect x="36" y="52" width="26" height="22" rx="2" fill="#BFE9FF" transform="rotate(-3 49 63)"/>'
      + '<circle cx="30" cy="32" r="3" fill="#E2574C"/><circle cx="60" cy="28" r="3" fill="#3CCFA6"/>'
      + '<circle cx="49" cy="54" r="3" fill="#7B5EA7"/>'),
    display: null,
  },
  lamp: {
    svg: svgOf('<defs><radialGradient id="shine" cx="50" cy="58" r="34" gradientUnits="userSpaceOnUse">'
      + '<stop offset="0" stop-color="#FFD23F" stop-opacity="0.55"/><stop offset="1" stop-color="#FFD23F" stop-opacity="0"/>'
      + '</radialGradient></defs>'
      + '<circle cx="50" cy="58" r="34" fill="url(#shine)"/>'
      + '<ellipse cx="50" cy="90" rx="26" ry="6" fill="#3D485A"/>'
      + '<rect x="46" y="46" width="8" height="42" rx="4" fill="#55637A"/>'
      + '<path d="M28 48 L36 14 L64 14 L72 48 Z" fill="#FFD23F"/>'
      + '<path d="M36 14 L64 14 L66 22 L34 22 Z" fill="#FFE07A"/>'
      + '<path d="M28 48 L72 48 L70 42 L30 42 Z" fill="#E8B93C"/>'
      + '<circle cx="42" cy="24" r="3" fill="#FFF8EC"/>'),
    display: null,
  },
  sign: {
    svg: svgOf('<rect x="22" y="68" width="8" height="28" rx="3" fill="#55637A"/>'
      + '<rect x="70" y="68" width="8" height="28" rx="3" fill="#55637A"/>'
      + '<rect x="6" y="10" width="88" height="62" rx="10" fill="#E2574C"/>'
      + '<rect x="6" y="10" width="88" height="8" rx="4" fill="#FF6B6B"/>'
      + '<rect x="15" y="20" width="70" height="44" rx="5" fill="#2A3150"/>'
      + '<circle cx="88" cy="16" r="2.5" fill="#FFF8EC"/>'),
    display: { x: 15, y: 20, w: 70, h: 44, ink: 'light' },
  },
  gauge: {
    svg: svgOf('<rect x="40" y="86" width="20" height="10" rx="3" fill="#3D485A"/>'
      + '<circle cx="50" cy="50" r="44" fill="#94A3B8"/>'
      + '<circle cx="50" cy="50" r="38" fill="#FFF8EC"/>'
      + '<path d="M20 50 A30 30 0 0 1 80 50" fill="none" stroke="#3CCFA6" stroke-width="6" stroke-linecap="round"/>'
      + '<path d="M70 28 A30 30 0 0 1 80 50" fill="none" stroke="#E2574C" stroke-width="6" stroke-linecap="round"/>'
      + '<line x1="50" y1="50" x2="66" y2="30" stroke="#2A3150" stroke-width="4" stroke-linecap="round"/>'
      + '<circle cx="50" cy="50" r="5" fill="#2A3150"/>'
      + '<rect x="35" y="59" width="30" height="16" rx="3" fill="#2A3150"/>'),
    display: { x: 35, y: 59, w: 30, h: 16, ink: 'light' },
  },
  jar: {
    svg: svgOf('<rect x="28" y="6" width="44" height="12" rx="4" fill="#C99A4B"/>'
      + '<rect x="20" y="16" width="60" height="80" rx="14" fill="#BFE9FF" fill-opacity="0.55" stroke="#6B7A93" stroke-width="3"/>'
      + '<circle cx="36" cy="80" r="9" fill="#E2574C"/><circle cx="56" cy="82" r="9" fill="#3CCFA6"/>'
      + '<circle cx="66" cy="66" r="8" fill="#FFD23F"/><circle cx="44" cy="64" r="9" fill="#7B5EA7"/>'
      + '<circle cx="32" cy="50" r="7" fill="#4CB6E8"/><circle cx="56" cy="48" r="8" fill="#E58A68"/>'
      + '<rect x="27" y="24" width="6" height="40" rx="3" fill="#FFF8EC" opacity="0.7"/>'),
    display: null,
  },
  clock: {
    svg: svgOf('<rect x="16" y="86" width="12" height="8" rx="3" fill="#7A5A1F"/>'
      + '<rect x="72" y="86" width="12" height="8" rx="3" fill="#7A5A1F"/>'
      + '<rect x="4" y="16" width="92" height="72" rx="14" fill="#FFD23F"/>'
      + '<rect x="4" y="16" width="92" height="8" rx="4" fill="#FFE07A"/>'
      + '<rect x="4" y="78" width="92" height="10" rx="5" fill="#E8B93C"/>'
      + '<rect x="14" y="26" width="72" height="46" rx="6" fill="#2A3150"/>'
      + '<circle cx="84" cy="21" r="2.5" fill="#FFF8EC"/>'),
    display: { x: 14, y: 26, w: 72, h: 46, ink: 'light' },
  },
  newspaper: {
    svg: svgOf('<path d="M10 20 L82 14 L90 80 L18 88 Z" fill="#F2EEE6"/>'
      + '<path d="M10 20 L82 14 L83 22 L11 28 Z" fill="#FFF8EC"/>'
      + '<rect x="20" y="30" width="40" height="8" rx="2" fill="#2A3150" transform="rotate(-5 40 34)"/>'
      + '<rect x="21" y="44" width="26" height="22" rx="2" fill="#94A3B8" transform="rotate(-5 34 55)"/>'
      + '<rect x="52" y="42" width="26" height="4" rx="2" fill="#6B7A93" transform="rotate(-5 65 44)"/>'
      + '<rect x="53" y="51" width="26" height="4" rx="2" fill="#6B7A93" transform="rotate(-5 66 53)"/>'
      + '<rect x="54" y="60" width="26" height="4" rx="2" fill="#6B7A93" transform="rotate(-5 67 62)"/>'
      + '<rect x="24" y="72" width="56" height="4" rx="2" fill="#6B7A93" transform="rotate(-5 52 74)"/>'),
    display: null,
  },
  screen: {
    svg: svgOf('<rect x="42" y="64" width="16" height="20" fill="#55637A"/>'
      + '<rect x="26" y="82" width="48" height="10" rx="5" fill="#3D485A"/>'
      + '<rect x="10" y="8" width="80" height="58" rx="8" fill="#3D485A"/>'
      + '<rect x="10" y="8" width="80" height="6" rx="3" fill="#55637A"/>'
      + '<rect x="18" y="15" width="64" height="40" rx="3" fill="#2A3150"/>'
      + '<circle cx="50" cy="61" r="2" fill="#3CCFA6"/>'),
    display: { x: 18, y: 15, w: 64, h: 40, ink: 'light' },
  },
};

/** Ready-made recipes the room offers from the bot's box. */
export const readyObjects = {
  clock: { v: 1, name: 'Little clock', place: 'floor', size: 'small', body: 'clock', shows: { source: 'clock' } },
  weather: { v: 1, name: 'Weather sign', place: 'wall', size: 'small', body: 'sign', shows: { source: 'weather' } },
  event: { v: 1, name: 'Next up sign', place: 'wall', size: 'small', body: 'screen', shows: { source: 'event' } },
  reminder: { v: 2, name: 'Reminder sign', place: 'wall', size: 'small', body: 'sign', shows: { source: 'reminder' } },
  folder: { v: 2, name: 'Folder board', place: 'wall', size: 'medium', body: 'screen', shows: { source: 'folder' } },
};

const isBody = (b) => typeof b === 'string' && Object.hasOwn(objectBodies, b);
const isObject = (o) => o !== null && typeof o === 'object' && !Array.isArray(o);
const finiteNum = (n) => typeof n === 'number' && Number.isFinite(n);

// ---- the object check ----

/** A real calendar date written YYYY-MM-DD. */
export function isRealDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(typeof text === 'string' ? text : '');
  if (!m) return false;
  const [y, mo, d] = [+m[1], +m[2], +m[3]];
  const dt = new Date(y, mo - 1, d);
  return dt.getFullYear() === y && dt.getMonth() === mo - 1 && dt.getDate() === d;
}

const FOLLOW_ID = /^m:[a-z0-9]{1,40}$/;
const PLAIN_SOURCES = ['clock', 'weather', 'event', 'reminder', 'folder'];

function checkShows(shows, strict) {
  if (!isObject(shows)) return { why: 'shows must be an object.' };
  const source = shows.source;
  if (PLAIN_SOURCES.includes(source)) return { shows: { source } };
  if (source === 'countdown') {
    if (!isRealDate(shows.to)) return { why: 'A countdown needs to: a date as YYYY-MM-DD.' };
    return { shows: { source, to: shows.to } };
  }
  if (source === 'fixed') {
    if (finiteNum(shows.n)) {
      const unit = cleanText(shows.unit, 6);
      return { shows: unit ? { source, n: shows.n, unit } : { source, n: shows.n } };
    }
    const text = cleanText(shows.text, 14);
    if (text) return { shows: { source, text } };
    return { why: 'A fixed value needs n (a number) or text.' };
  }
  if (source === 'follow' && !strict) {
    if (typeof shows.of !== 'string' || !FOLLOW_ID.test(shows.of)) return { why: 'follow needs the object it follows.' };
    return { shows: { source, of: shows.of } };
  }
  return { why: `shows can't use the source ${cleanText(source, 20) || '(none)'}.` };
}

function checkRule(item, hasAlt) {
  if (!isObject(item)) return null;
  let rule;
  if (finiteNum(item.over)) rule = { over: item.over };
  else if (finiteNum(item.under)) rule = { under: item.under };
  else if (item.tapped === true) rule = { tapped: true };
  else return null;
  const say = cleanText(item.say, 120);
  if (say) rule.say = say;
  if (!rule.tapped) {
    if (typeof item.glow === 'string' && Object.hasOwn(glowColours, item.glow)) rule.glow = item.glow;
    if (item.alt === true && hasAlt) rule.alt = true;
    if (objectMotions.includes(item.motion)) rule.motion = item.motion;
  }
  return rule;
}

function checkDisplay(display, strict, why) {
  if (!isObject(display)) { why.push('display must be an area inside the 100 by 100 canvas.'); return null; }
  const { x, y, w, h } = display;
  if (![x, y, w, h].every(finiteNum) || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 100.5 || y + h > 100.5) {
    why.push('display must be an area inside the 100 by 100 canvas.');
    return null;
  }
  if (strict && (w < 34 || h < 18)) {
    why.push('display is too small for a number to read. Make it at least 34 wide and 18 tall.');
    return null;
  }
  const out = { x, y, w, h };
  if (display.ink === 'light' || display.ink === 'dark') out.ink = display.ink;
  return out;
}

/** The version a recipe carries for what it uses. */
export function recipeVersion(r) {
  if (r.opens || r.takes) return 4;
  if (r.shows?.source === 'follow') return 3;
  return 2;
}

function withVersion(r) {
  const { v: _v, ...rest } = r;
  return { v: recipeVersion(rest), ...rest };
}

/**
 * A recipe examined and rebuilt: {ok, recipe (or null), why, later?}. `strict` for everything from
 * AI apps and friends; the relaxed form for recipes the program itself stored.
 */
export function checkObject(o, { strict = false } = {}) {
  if (!isObject(o)) return { ok: false, recipe: null, why: ['The answer must be one JSON object.'] };
  if (Number(o.v ?? 1) > 4) return { ok: false, recipe: null, why: ['It was made for a newer Quorins.'], later: true };
  let json;
  try { json = JSON.stringify(o); } catch { json = null; }
  if (json === null || charCount(json) > RECIPE_LIMIT) {
    return { ok: false, recipe: null, why: [`The recipe is over ${RECIPE_LIMIT} characters.`] };
  }
  const why = [];
  const name = cleanText(o.name, 30);
  if (!name) why.push('It needs a name.');
  const place = o.place === 'wall' || o.place === 'floor' ? o.place : null;
  if (!place) why.push('place must be wall or floor.');
  const body = isBody(o.body) ? o.body : null;
  let drawing = null;
  if (o.drawing !== undefined && o.drawing !== null) {
    const d = checkDrawing(o.drawing);
    if (d.svg) drawing = d.svg;
    else why.push(d.why);
  } else if (!body) {
    why.push('It needs a drawing or a body.');
  }
  let alt = null;
  if (o.alt !== undefined && o.alt !== null) {
    if (drawing) {
      const a = checkDrawing(o.alt);
      if (a.svg) alt = a.svg;
      else why.push(`alt: ${a.why}`);
    } else {
      why.push('alt: A second drawing needs a first one.');
    }
  }
  let shows = null;
  if (o.shows !== undefined && o.shows !== null) {
    const s = checkShows(o.shows, strict);
    if (s.shows) shows = s.shows;
    else why.push(s.why);
  }
  let when = null;
  if (o.when !== undefined && o.when !== null) {
    if (!Array.isArray(o.when)) {
      why.push('when must be a list.');
    } else {
      const rules = [];
      for (const item of o.when.slice(0, 4)) {
        const rule = checkRule(item, !!alt);
        if (!rule) continue;
        if (!rule.say && !rule.glow && !rule.alt && !rule.motion) {
          why.push('A rule has to do something: say, glow, alt or motion.');
          continue;
        }
        rules.push(rule);
      }
      if (rules.length) when = rules;
    }
  }
  let display = null;
  if (drawing && o.display !== undefined && o.display !== null) display = checkDisplay(o.display, strict, why);
  if (strict && drawing && shows && !display) {
    why.push('It shows a value, so it needs a display area.');
  }
  const takes = TAKES.includes(o.takes) ? o.takes : null;
  const opens = !takes && typeof o.opens === 'string' && Object.hasOwn(objectTools, o.opens) ? o.opens : null;
  if (strict && takes === 'picture') {
    const area = drawing ? display : (body && !drawing ? objectBodies[body].display : null);
    if (!area) why.push('It takes a picture, so it needs a display area for it.');
  }
  let recipe = null;
  if (name && (drawing || body || !strict)) {
    recipe = { name };
    if (place) recipe.place = place;
    recipe.size = SIZES.includes(o.size) ? o.size : 'medium';
    if (drawing) recipe.drawing = drawing;
    if (body) recipe.body = body;
    if (display) recipe.display = display;
    if (shows) recipe.shows = shows;
    const say = cleanText(o.say, 200);
    if (say) recipe.say = say;
    if (Array.isArray(o.more)) {
      const more = o.more.map((l) => cleanText(l, 80)).filter(Boolean).slice(0, 8);
      if (more.length) recipe.more = more;
    }
    if (objectMotions.includes(o.motion)) recipe.motion = o.motion;
    if (alt) recipe.alt = alt;
    if (when) recipe.when = when;
    if (opens) recipe.opens = opens;
    if (takes) recipe.takes = takes;
    if (o.widget === 'small' || o.widget === 'wide') recipe.widget = o.widget;
    recipe = withVersion(recipe);
  }
  return { ok: why.length === 0 && !!recipe, recipe, why };
}

// ---- using recipes ----

/** The drawing to show and its display area: the alt drawing when asked and there, a body's own. */
export function objectArt(recipe, look = {}) {
  if (recipe?.drawing) {
    const svg = look?.alt && recipe.alt ? recipe.alt : recipe.drawing;
    return { svg, display: recipe.display ?? null };
  }
  const body = objectBodies[isBody(recipe?.body) ? recipe.body : 'board'];
  return { svg: body.svg, display: body.display ? { ...body.display } : null };
}

/** The cleaned recipe as a body recipe: drawings and display dropped, the nearest fitting body. */
export function bodyOnly(given, recipe) {
  const { drawing: _d, display: _p, alt: _a, ...rest } = recipe;
  let body;
  const asked = given?.body;
  if (isBody(asked) && (!rest.shows || objectBodies[asked].display)) body = asked;
  else body = rest.shows ? 'sign' : 'board';
  rest.body = body;
  if (rest.when) {
    const when = rest.when
      .map(({ alt: _x, ...r }) => r)
      .filter((r) => r.say || r.glow || r.motion);
    if (when.length) rest.when = when;
    else delete rest.when;
  }
  return withVersion(rest);
}

/** The drawing as a data address. */
export function svgDataUrl(svg) {
  const bytes = new TextEncoder().encode(String(svg ?? ''));
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:image/svg+xml;base64,${btoa(bin)}`;
}

/** The recipe with its `opens` and `takes` replaced by the given ones. */
export function setDoes(recipe, { opens, takes } = {}) {
  const { opens: _o, takes: _t, ...rest } = recipe;
  if (takes) rest.takes = takes;
  else if (opens) rest.opens = opens;
  return withVersion(rest);
}

export function makeFollow(recipe, id) {
  return withVersion({ ...recipe, shows: { source: 'follow', of: id } });
}

/** The recipe without its follow, given back what the newest earlier version not following showed.
 * `earlier`: earlier versions, oldest first. */
export function stopFollow(recipe, earlier = []) {
  const { shows: _s, ...rest } = recipe;
  const list = Array.isArray(earlier) ? earlier : [];
  for (let i = list.length - 1; i >= 0; i--) {
    const s = list[i]?.shows;
    if (s && s.source !== 'follow') { rest.shows = s; break; }
  }
  return withVersion(rest);
}

/** The object whose value a chain of follows leads to, or null when one is missing or it loops. */
export function followRoot(id, get) {
  const passed = new Set();
  let at = id;
  for (;;) {
    if (passed.has(at)) return null;
    passed.add(at);
    const o = get(at);
    if (!o) return null;
    const shows = o.shows ?? o.recipe?.shows;
    if (shows?.source !== 'follow') return at;
    at = shows.of;
  }
}

/** A new recipe keeping the old one's value, rules and motion where it has none, and what it does. */
export function mergeRecipe(next, old) {
  const out = { ...next };
  for (const k of ['shows', 'when', 'motion']) if (out[k] === undefined && old?.[k] !== undefined) out[k] = old[k];
  return setDoes(out, { opens: old?.opens, takes: old?.takes });
}

export function stepSize(size, up) {
  const i = SIZES.includes(size) ? SIZES.indexOf(size) : 1;
  return SIZES[Math.max(0, Math.min(2, i + (up ? 1 : -1)))];
}

// ---- gift looks ----

function lookOf(recipe) {
  const look = { place: recipe.place, size: recipe.size };
  for (const k of ['drawing', 'display', 'body', 'motion']) if (recipe[k] !== undefined) look[k] = recipe[k];
  return look;
}

/** The part of a recipe a friend can be given, as bytes; null when the look alone won't pass. */
export function encodeGiftLook(recipe) {
  const look = lookOf(recipe ?? {});
  if (!checkObject({ ...look, name: 'Gift' }, { strict: true }).ok) return null;
  return new TextEncoder().encode(JSON.stringify({ 'quorins-object': 1, look }));
}

/** A friend's gift look: {recipe}, {why} when it does not pass, or null when it isn't one. */
export function decodeGiftLook(bytes, friend) {
  if (!bytes || !bytes.length || bytes.length > GIFT_LIMIT) return null;
  let text;
  try { text = typeof bytes === 'string' ? bytes : new TextDecoder('utf-8', { fatal: true }).decode(bytes); } catch { return null; }
  if (!text.startsWith('{')) return null;
  let parsed;
  try { parsed = JSON.parse(text); } catch { return null; }
  if (!isObject(parsed) || !Object.hasOwn(parsed, 'quorins-object')) return null;
  const who = cleanText(friend, 18) || 'a friend';
  const look = parsed.look;
  const given = isObject(look) ? { ...look, name: cleanText(`A gift from ${who}`, 30) } : look;
  const { ok, recipe, why } = checkObject(given, { strict: true });
  return ok ? { recipe } : { why };
}

/** Giving made objects to friends is always allowed. */
export const canGiveClay = () => true;
