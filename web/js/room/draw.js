// Drawings of the room's catalogue things as SVG text, from catalogue values and numbers only: no
// outside text ever goes into a drawing (a framed photo is an empty <image class="room-photo"> whose
// href the caller sets). Every drawing sits in a 100 × 100 view (the TV in 100 × 96) with a soft
// shadow at the bottom; growing things show their stage, looks and design codes their colours.
import {
  giftThings, heightFactor, lookOf, readFrame, readPot, shelfSizeOf, stageOf, tvZones,
} from './catalogue.js';

const NS = 'http://www.w3.org/2000/svg';
const svg = (inner, view = '0 0 100 100', fit = '') => `<svg xmlns="${NS}" viewBox="${view}"${fit ? ` preserveAspectRatio="${fit}"` : ''}>${inner}</svg>`;
const shadow = (rx = 30, cy = 95) => `<ellipse cx="50" cy="${cy}" rx="${rx}" ry="4" fill="#000" opacity=".16"/>`;
const n = (v, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const r1 = (v) => Math.round(v * 10) / 10;

/** A fixed-seed sequence in [0, 1) (a plain LCG), so the same stars stay in place. */
function seq(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

/** A picture's small tilt in degrees: the same for the same id. */
export function pictureTilt(id) {
  let h = 7;
  for (const ch of String(id ?? '')) h = (h * 31 + ch.codePointAt(0)) % 997;
  return ((h % 7) - 3) * 0.8;
}

// ---- tools ----

const RADIO = { askchatgpt: '#10A37F', askclaude: '#D97757', askgemini: '#4285F4' };
const radio = (screen) => `<rect x="22" y="40" width="56" height="46" rx="8" fill="#475569"/><line x1="66" y1="40" x2="74" y2="14" stroke="#1E293B" stroke-width="3"/><rect x="30" y="48" width="26" height="18" rx="3" fill="${screen}"/><circle cx="68" cy="58" r="6" fill="#CBD5E1"/><circle cx="68" cy="75" r="4" fill="#94A3B8"/>`;

const TOOLS = {
  send: '<path d="M14 60 L88 30 L60 86 L50 64 Z" fill="#F7F7F2" stroke="#64748B" stroke-width="2"/><path d="M50 64 L88 30" stroke="#64748B" stroke-width="2"/><rect x="18" y="80" width="64" height="8" rx="3" fill="#A16207"/>',
  reminders: '<circle cx="50" cy="56" r="28" fill="#FF6B6B"/><circle cx="50" cy="56" r="21" fill="#F7F7F2"/><circle cx="30" cy="28" r="8" fill="#FFD23F"/><circle cx="70" cy="28" r="8" fill="#FFD23F"/><path d="M50 56 V40 M50 56 H62" stroke="#14182B" stroke-width="3" stroke-linecap="round"/>',
  stickers: '<rect x="20" y="18" width="60" height="70" rx="6" fill="#F7F7F2" stroke="#CBD5E1" stroke-width="2"/><circle cx="38" cy="38" r="10" fill="#60A5FA"/><circle cx="62" cy="38" r="10" fill="#FF9EC4"/><circle cx="38" cy="66" r="10" fill="#FFD23F"/><circle cx="62" cy="66" r="10" fill="#4ADE80"/>',
  friends: '<rect x="34" y="30" width="32" height="58" rx="7" fill="#FBBF24"/><rect x="52" y="10" width="5" height="22" fill="#475569"/><rect x="40" y="38" width="20" height="14" rx="2" fill="#14182B"/><circle cx="50" cy="70" r="8" fill="#92400E"/>',
  memories: '<rect x="24" y="16" width="52" height="72" rx="4" fill="#A78BFA"/><rect x="24" y="16" width="8" height="72" fill="#6D28D9"/><path d="M40 34 H68 M40 46 H68 M40 58 H60" stroke="#F7F7F2" stroke-width="3"/>',
  voice: '<rect x="38" y="14" width="24" height="42" rx="12" fill="#94A3B8"/><path d="M30 46 a20 20 0 0 0 40 0" stroke="#475569" stroke-width="4" fill="none"/><rect x="47" y="66" width="6" height="16" fill="#475569"/><rect x="34" y="82" width="32" height="6" rx="3" fill="#475569"/>',
  tincan: '<rect x="12" y="50" width="22" height="34" rx="4" fill="#CBD5E1"/><rect x="66" y="50" width="22" height="34" rx="4" fill="#CBD5E1"/><path d="M23 50 Q50 16 77 50" stroke="#A16207" stroke-width="2" fill="none"/>',
  speaker: '<rect x="20" y="30" width="60" height="60" rx="10" fill="#334155"/><circle cx="50" cy="66" r="18" fill="#1E293B" stroke="#64748B" stroke-width="3"/><path class="spk-play" d="M45 58 L58 66 L45 74 Z" fill="#F7F7F2"/><path class="spk-pause" d="M44 58 V74 M56 58 V74" stroke="#F7F7F2" stroke-width="4"/><circle class="spk-led" cx="30" cy="38" r="3" fill="#3EF2E0"/><rect x="84" y="20" width="6" height="70" rx="3" fill="#CBD5E1"/><rect class="spk-lvl" x="84" y="46" width="6" height="44" rx="3" fill="#3EF2E0"/><circle class="spk-knob" cx="87" cy="46" r="5" fill="#F7F7F2" stroke="#475569"/>',
  desklamp: '<path d="M30 88 H70" stroke="#334155" stroke-width="6" stroke-linecap="round"/><path d="M50 88 L40 54 L62 30" stroke="#334155" stroke-width="5" fill="none"/><path d="M52 18 L82 30 L66 50 Z" fill="#FBBF24"/><circle cx="70" cy="44" r="6" fill="#FFF3B0"/>',
  doorsign: '<path d="M38 20 L50 8 L62 20" stroke="#64748B" stroke-width="2" fill="none"/><rect x="18" y="20" width="64" height="40" rx="8" fill="#F7F7F2" stroke="#64748B" stroke-width="2"/><path d="M36 34 h10 v4 h-10 v8 h10 M54 34 v12 M54 40 h8 M62 34 v12" stroke="#14182B" stroke-width="3" fill="none"/>',
  moodmeter: '<path d="M16 76 A34 34 0 0 1 84 76 Z" fill="#F7F7F2" stroke="#475569" stroke-width="3"/><path d="M22 70 A28 28 0 0 1 40 48" stroke="#60A5FA" stroke-width="6" fill="none"/><path d="M60 48 A28 28 0 0 1 78 70" stroke="#4ADE80" stroke-width="6" fill="none"/><path d="M50 76 L64 52" stroke="#14182B" stroke-width="3"/><rect x="22" y="78" width="56" height="10" rx="3" fill="#475569"/>',
  mirror: '<ellipse cx="50" cy="44" rx="24" ry="32" fill="#BFDBFE" stroke="#C99A4B" stroke-width="5"/><path d="M40 30 L52 22" stroke="#F7F7F2" stroke-width="3"/><rect x="46" y="76" width="8" height="10" fill="#C99A4B"/><rect x="34" y="84" width="32" height="6" rx="3" fill="#C99A4B"/>',
  keepjar: '<rect x="28" y="14" width="44" height="10" rx="3" fill="#C2410C"/><path d="M30 24 H70 V80 a8 8 0 0 1 -8 8 H38 a8 8 0 0 1 -8 -8 Z" fill="#DDE7F5" opacity=".8" stroke="#94A3B8" stroke-width="2"/><path d="M44 56 l6 -6 6 6 -6 12 Z" fill="#FF6B9E"/>',
  drawer: '<rect x="20" y="16" width="60" height="74" rx="4" fill="#94A3B8"/><rect x="26" y="22" width="48" height="30" rx="3" fill="#CBD5E1"/><rect x="26" y="56" width="48" height="30" rx="3" fill="#CBD5E1"/><rect x="42" y="34" width="16" height="5" rx="2" fill="#475569"/><rect x="42" y="68" width="16" height="5" rx="2" fill="#475569"/>',
  mailbox: '<path d="M24 40 a16 16 0 0 1 32 0 V66 H24 Z" fill="#3B82F6"/><path d="M40 24 H70 a16 16 0 0 1 16 16 V66 H56" fill="#60A5FA"/><rect x="46" y="66" width="8" height="24" fill="#475569"/><path d="M74 30 V18 H84 V24 H76" fill="#FF6B6B"/>',
  chargedock: '<rect x="14" y="56" width="72" height="28" rx="10" fill="#334155"/><rect x="24" y="62" width="52" height="8" rx="4" fill="#3EF2E0"/><path d="M52 38 L44 52 H52 L48 62" stroke="#FFD23F" stroke-width="3" fill="none"/>',
  toolbox: '<rect x="16" y="42" width="68" height="44" rx="5" fill="#E2463F"/><path d="M38 42 V32 H62 V42" stroke="#475569" stroke-width="5" fill="none"/><rect x="16" y="56" width="68" height="5" fill="#9F1D17"/><rect x="44" y="54" width="12" height="9" rx="2" fill="#CBD5E1"/>',
  idbadge: '<path d="M40 6 L50 20 L60 6" stroke="#3B82F6" stroke-width="4" fill="none"/><rect x="24" y="20" width="52" height="68" rx="6" fill="#F7F7F2" stroke="#94A3B8" stroke-width="2"/><circle cx="50" cy="44" r="11" fill="#60A5FA"/><path d="M34 66 H66 M38 76 H62" stroke="#94A3B8" stroke-width="4"/>',
  gameshelf: '<rect x="14" y="18" width="72" height="72" rx="3" fill="#A16207"/><rect x="20" y="24" width="60" height="28" fill="#FDE68A"/><rect x="20" y="56" width="60" height="28" fill="#FDE68A"/><rect x="24" y="30" width="10" height="22" fill="#FF6B6B"/><rect x="36" y="34" width="10" height="18" fill="#3B82F6"/><circle cx="62" cy="76" r="8" fill="#4ADE80"/>',
  lists: '<rect x="22" y="16" width="56" height="76" rx="5" fill="#A16207"/><rect x="28" y="26" width="44" height="60" fill="#F7F7F2"/><rect x="38" y="10" width="24" height="12" rx="3" fill="#94A3B8"/><path d="M34 40 l4 4 7 -8 M50 40 H66 M34 56 l4 4 7 -8 M50 56 H66 M50 72 H66" stroke="#14182B" stroke-width="2.5" fill="none"/>',
  notes: '<rect x="24" y="24" width="56" height="60" fill="#FBBF24" transform="rotate(6 52 54)"/><rect x="20" y="20" width="56" height="60" fill="#FDE047"/><path d="M28 38 H66 M28 50 H60 M28 62 H64" stroke="#A16207" stroke-width="2.5"/>',
  camera: '<rect x="14" y="34" width="72" height="50" rx="8" fill="#334155"/><rect x="30" y="26" width="22" height="10" rx="3" fill="#334155"/><circle cx="50" cy="59" r="17" fill="#1E293B" stroke="#94A3B8" stroke-width="4"/><circle cx="50" cy="59" r="7" fill="#60A5FA"/><circle cx="76" cy="43" r="3" fill="#FF6B6B"/>',
};

const BACKUP_STATES = { off: '#94A3B8', error: '#FF5A5A', copying: '#3EF2E0', making: '#FBBF24', ok: '#4ADE80' };
/** The backup drive with its state light and how full it is (left: 0..1 of room left). */
function backupDrawing({ state = 'off', left = 1 } = {}) {
  const colour = BACKUP_STATES[state] ?? BACKUP_STATES.off;
  const used = r1(48 * (1 - Math.min(1, Math.max(0, n(left, 1)))));
  const mark = state === 'error' ? '<path d="M50 30 V44 M50 49 V51" stroke="#FF5A5A" stroke-width="4" stroke-linecap="round"/>'
    : state === 'copying' ? '<rect class="bk-pic" x="28" y="26" width="12" height="10" rx="1" fill="#BFDBFE"/><rect class="bk-pic" x="60" y="26" width="12" height="10" rx="1" fill="#FDE68A"/><path class="bk-arrow" d="M42 34 L50 44 L58 34" stroke="#3EF2E0" stroke-width="4" fill="none"/>' : '';
  return `<rect x="18" y="20" width="64" height="70" rx="8" fill="#475569"/>${mark}<rect x="26" y="64" width="48" height="8" rx="4" fill="#1E293B"/><rect class="bk-fill" x="26" y="64" width="${used}" height="8" rx="4" fill="#CBD5E1"/><circle class="bk-led" cx="70" cy="80" r="4" fill="${colour}"/>`;
}

const WEEKDAYS = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];

/** This month's grid with a dot on each busy day (now: epoch ms, local calendar). */
function calendarDrawing({ now = 0, busyDays = [] } = {}) {
  const d = new Date(n(now));
  const first = new Date(d.getFullYear(), d.getMonth(), 1).getDay();
  const days = new Date(d.getFullYear(), d.getMonth() + 1, 0).getDate();
  const busy = new Set((Array.isArray(busyDays) ? busyDays : []).filter((x) => Number.isInteger(x)));
  let cells = '';
  for (let day = 1; day <= days; day++) {
    const i = first + day - 1;
    const x = 18 + (i % 7) * 10.5; const y = 38 + Math.floor(i / 7) * 9;
    const today = day === d.getDate();
    cells += `<rect x="${r1(x - 4)}" y="${y - 3.5}" width="8" height="7" rx="1.5" fill="${today ? '#FFD23F' : '#E2E8F0'}"/>`;
    if (busy.has(day)) cells += `<circle cx="${r1(x)}" cy="${y}" r="1.8" fill="#E2463F"/>`;
  }
  return `<rect x="8" y="14" width="84" height="82" rx="6" fill="#F7F7F2" stroke="#94A3B8" stroke-width="2"/><rect x="8" y="14" width="84" height="16" rx="6" fill="#E2463F"/><circle cx="30" cy="14" r="3" fill="#475569"/><circle cx="70" cy="14" r="3" fill="#475569"/>${cells}`;
}

/** Today's date number and short weekday, and up to 5 dots for what is still to come. */
function todayDrawing({ now = 0, dots = 0 } = {}) {
  const d = new Date(n(now));
  const k = Math.min(5, Math.max(0, Math.floor(n(dots))));
  let marks = '';
  for (let i = 0; i < k; i++) marks += `<circle cx="${30 + i * 10}" cy="82" r="3" fill="#E2463F"/>`;
  return `<rect x="18" y="10" width="64" height="84" rx="6" fill="#F7F7F2" stroke="#94A3B8" stroke-width="2"/><rect x="18" y="10" width="64" height="18" rx="6" fill="#3B82F6"/><text x="50" y="24" font-size="11" font-family="sans-serif" font-weight="700" text-anchor="middle" fill="#F7F7F2">${WEEKDAYS[d.getDay()]}</text><text x="50" y="66" font-size="34" font-family="sans-serif" font-weight="700" text-anchor="middle" fill="#14182B">${d.getDate()}</text>${marks}`;
}

/** The cuckoo clock: hands at the next routine, a dot when one is due, a still pendulum without one. */
function routinesDrawing({ next = null } = {}) {
  const has = next && Number.isFinite(next.h) && Number.isFinite(next.m);
  const h = has ? n(next.h) : 10; const m = has ? n(next.m) : 10;
  const hour = ((h % 12) + m / 60) * 30; const minute = m * 6;
  const hand = (deg, len, w) => `<line x1="50" y1="48" x2="${r1(50 + len * Math.sin(deg * Math.PI / 180))}" y2="${r1(48 - len * Math.cos(deg * Math.PI / 180))}" stroke="#14182B" stroke-width="${w}" stroke-linecap="round"/>`;
  const due = next?.due ? '<circle cx="50" cy="24" r="4" fill="#E2463F"/>' : '';
  return `<g class="ck-pend${has ? '' : ' still'}"><line x1="50" y1="66" x2="50" y2="88" stroke="#A16207" stroke-width="2"/><circle cx="50" cy="90" r="5" fill="#FBBF24"/></g><path d="M20 34 L50 8 L80 34 V70 H20 Z" fill="#8A5A2B"/><g class="ck-bird"><circle cx="50" cy="20" r="4" fill="#FBBF24"/><path d="M54 20 l4 1 -4 1 Z" fill="#C2410C"/></g><rect class="ck-door" x="44" y="16" width="12" height="10" rx="2" fill="#4A2E12"/><circle cx="50" cy="48" r="18" fill="#F7F7F2"/>${hand(hour, 10, 3)}${hand(minute, 15, 2)}${due}`;
}

function tvDrawing() {
  const s = tvZones.screen;
  return `<ellipse cx="50" cy="92" rx="34" ry="3.5" fill="#000" opacity=".16"/><rect x="4" y="18" width="92" height="66" rx="10" fill="#8A5A2B"/><rect x="${s.x}" y="${s.y}" width="${s.w}" height="${s.h}" rx="${s.r}" class="tv-screen" fill="#1E293B"/><circle cx="85" cy="36" r="6" fill="#E0B07A" class="knob ch"/><circle cx="85" cy="52" r="5" fill="#14182B" class="knob pw"/><circle class="tv-led" cx="85" cy="64" r="1.8" fill="#4ADE80"/><path d="M40 18 L30 4 M60 18 L70 4" stroke="#475569" stroke-width="3"/><rect x="20" y="84" width="8" height="6" fill="#4A2E12"/><rect x="72" y="84" width="8" height="6" fill="#4A2E12"/>`;
}

// ---- window ----

const SKIES = {
  day: ['#7DD3FC', '#DBEAFE'], dawn: ['#FDBA74', '#FDE68A'], dusk: ['#A78BFA', '#FDBA74'], night: ['#1E1B4B', '#312E81'],
};
const WINDOW_SHAPES = {
  '': 'M22 12 H78 V88 H22 Z', 'window-arch': 'M22 88 V40 a28 28 0 0 1 56 0 V88 Z',
  'window-cottage': 'M22 12 H78 V88 H22 Z', 'window-round': 'M50 14 a36 36 0 1 1 0 72 a36 36 0 1 1 0 -72 Z',
  'window-frost': 'M22 12 H78 V88 H22 Z',
};
function windowDrawing(look, weather) {
  const l = lookOf('window', look);
  const part = SKIES[weather?.part] ? weather.part : 'day';
  const kind = ['clear', 'cloudy', 'rain', 'snow', 'storm', 'fog'].includes(weather?.kind) ? weather.kind : 'clear';
  const [top, bottom] = SKIES[part];
  const shape = WINDOW_SHAPES[l];
  const frame = l === 'window-cottage' ? '#F7F7F2' : l === 'window-frost' ? '#BFDBFE' : '#3B82F6';
  let sky = part === 'night'
    ? '<g class="wx-twinkle" fill="#F7F7F2"><circle cx="34" cy="26" r="1"/><circle cx="44" cy="44" r="1"/></g><circle cx="64" cy="30" r="7" fill="#FFF3B0"/>'
    : '<circle class="wx-sun" cx="64" cy="30" r="9" fill="#FFD23F"/>';
  if (kind !== 'clear') sky = '<g class="wx-drift"><ellipse cx="44" cy="34" rx="18" ry="8" fill="#E2E8F0"/><ellipse cx="60" cy="30" rx="14" ry="9" fill="#F1F5F9"/></g>';
  if (kind === 'rain' || kind === 'storm') sky += '<path class="wx-rain" d="M36 50 l-3 8 M48 52 l-3 8 M60 50 l-3 8 M42 64 l-3 8 M56 66 l-3 8" stroke="#60A5FA" stroke-width="2"/>';
  if (kind === 'storm') sky += '<path class="wx-flash" d="M52 42 L46 56 H54 L48 68" stroke="#FFD23F" stroke-width="2.5" fill="none"/>';
  if (kind === 'snow') sky += '<g class="wx-snow" fill="#F7F7F2"><circle cx="36" cy="54" r="2"/><circle cx="52" cy="60" r="2"/><circle cx="64" cy="52" r="2"/><circle cx="44" cy="70" r="2"/><circle cx="60" cy="74" r="2"/></g>';
  if (kind === 'fog') sky += '<path class="wx-fog" d="M28 56 H72 M32 66 H68 M28 76 H72" stroke="#F1F5F9" stroke-width="4" opacity=".8"/>';
  const frost = l === 'window-frost' ? '<path d="M24 86 q10 -12 20 0 q8 -10 16 0 q8 -12 16 0 V88 H24 Z" fill="#F7F7F2" opacity=".8"/>' : '';
  const panes = l === 'window-cottage' ? '<path d="M50 12 V88 M22 50 H78" stroke="#F7F7F2" stroke-width="3"/>' : '';
  // Ids are shared by every drawing in the page: the same id always carries the same content.
  const skyId = `room-sky-${part}`; const pane = `room-pane-${l || 'plain'}`;
  return `<defs><linearGradient id="${skyId}" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${top}"/><stop offset="1" stop-color="${bottom}"/></linearGradient><clipPath id="${pane}"><path d="${shape}"/></clipPath></defs><g clip-path="url(#${pane})"><rect x="0" y="0" width="100" height="100" fill="url(#${skyId})"/>${sky}${frost}</g><path d="${shape}" fill="none" stroke="${frame}" stroke-width="6"/>${panes}<rect x="16" y="88" width="68" height="6" rx="2" fill="${frame}"/>`;
}

// ---- growing things ----

const POTS = { classic: 'M30 70 H70 L65 94 H35 Z', bowl: 'M26 72 H74 a24 22 0 0 1 -48 0 Z', tall: 'M34 60 H66 L62 94 H38 Z' };
function patternOf(p, trim) {
  const c = `#${trim}`;
  switch (p.pattern) {
    case 'stripes': return `<path d="M30 78 H70 M31 86 H69" stroke="${c}" stroke-width="3"/>`;
    case 'dots': return `<g fill="${c}"><circle cx="40" cy="80" r="2.5"/><circle cx="50" cy="86" r="2.5"/><circle cx="60" cy="80" r="2.5"/></g>`;
    case 'zigzag': return `<path d="M34 82 l5 -5 5 5 5 -5 5 5 5 -5 5 5" stroke="${c}" stroke-width="2.5" fill="none"/>`;
    case 'hearts': return `<path d="M44 80 a3 3 0 0 1 6 0 a3 3 0 0 1 6 0 q0 4 -6 8 q-6 -4 -6 -8 Z" fill="${c}"/>`;
    case 'stars': return `<path d="M50 75 l2 5 5 0 -4 3 2 5 -5 -3 -5 3 2 -5 -4 -3 5 0 Z" fill="${c}"/>`;
    case 'snow': return `<path d="M50 76 V90 M44 79 L56 87 M56 79 L44 87" stroke="${c}" stroke-width="2"/>`;
    case 'holly': return `<g fill="#16A34A"><ellipse cx="45" cy="82" rx="5" ry="3"/><ellipse cx="55" cy="82" rx="5" ry="3"/></g><circle cx="50" cy="80" r="2.5" fill="#E2463F"/>`;
    case 'letters': return p.letters ? `<text x="50" y="88" font-size="11" font-family="sans-serif" font-weight="700" text-anchor="middle" fill="${c}">${p.letters}</text>` : '';
    default: return '';
  }
}

// The height factors of a seed and of a plant in full growth, and the stem of a first sprout.
const PLANT_LOW = heightFactor('plant', 0);
const PLANT_HIGH = heightFactor('plant', 100);
const SPROUT = 10;

/** Plant or pot: seed, sprout, leaves, bud, flowers, more flowers; taller with growth. */
function plantDrawing(key, growth, look) {
  const stage = stageOf('plant', growth);
  const own = key === 'pot';
  const pot = own ? readPot(look) : null;
  const l = own ? '' : lookOf('plant', look);
  const potPath = POTS[pot?.shape ?? 'classic'];
  const potFill = pot ? `#${pot.pot}` : '#C2410C';
  const rim = pot ? `#${pot.trim}` : '#9A3412';
  const flower = pot ? `#${pot.flower}` : l === 'plant-sunflower' ? '#FBBF24' : '#FF6B9E';
  const top = own && pot.shape === 'tall' ? 60 : 70;
  // The stem reaches higher the taller the thing has grown: from a sprout's stub at the seed's
  // height to the top of the view at full height.
  const grown = Math.min(1, Math.max(0, (heightFactor(key, growth, l) - PLANT_LOW) / (PLANT_HIGH - PLANT_LOW)));
  const stemTop = r1(top - SPROUT - (top - 8 - SPROUT) * grown);
  let plant = '';
  if (stage === 0) plant = `<ellipse cx="50" cy="${top - 2}" rx="4" ry="2.5" fill="#78350F"/>`;
  else if (l === 'plant-cactus') {
    plant = `<rect x="44" y="${stemTop}" width="12" height="${top - stemTop}" rx="6" fill="#16A34A"/>`;
    if (stage >= 2) plant += `<path d="M44 ${r1(top - 10)} h-8 v-12" stroke="#16A34A" stroke-width="7" fill="none" stroke-linecap="round"/>`;
    if (stage >= 4) plant += `<circle cx="50" cy="${stemTop}" r="4" fill="${flower}"/>`;
  } else if (l === 'plant-bonsai') {
    plant = `<path d="M50 ${top} q-6 -10 2 -18 q6 -6 -2 -14" stroke="#78350F" stroke-width="5" fill="none"/><ellipse cx="50" cy="${r1(stemTop + 6)}" rx="${10 + stage * 3}" ry="${6 + stage}" fill="#15803D"/>`;
    if (stage >= 4) plant += `<circle cx="56" cy="${r1(stemTop + 4)}" r="2.5" fill="${flower}"/>`;
  } else {
    plant = `<path d="M50 ${top} V${stemTop}" stroke="#16A34A" stroke-width="3"/>`;
    // More and bigger leaves as it fills out.
    const leaves = Math.min(6, stage * 2);
    const rx = r1(6 + stage * 0.8);
    for (let i = 0; i < leaves; i++) {
      const y = r1(top - 6 - (i + 1) * (top - stemTop - 4) / (leaves + 1));
      plant += `<ellipse cx="${r1(i % 2 ? 50 + rx - 1 : 50 - rx + 1)}" cy="${y}" rx="${rx}" ry="${r1(rx / 2)}" fill="#22C55E" transform="rotate(${i % 2 ? -25 : 25} 50 ${y})"/>`;
    }
    if (stage === 3) plant += `<ellipse cx="50" cy="${stemTop}" rx="4" ry="6" fill="#22C55E"/><ellipse cx="50" cy="${stemTop - 3}" rx="3" ry="3" fill="${flower}"/>`;
    if (stage >= 4) {
      const heads = stage === 4 ? [[50, 0]] : [[50, 0], [38, 10], [62, 8]];
      for (const [x, dy] of heads) {
        plant += `<circle cx="${x}" cy="${r1(stemTop + dy)}" r="${l === 'plant-sunflower' ? 8 : 6}" fill="${flower}"/><circle cx="${x}" cy="${r1(stemTop + dy)}" r="2.5" fill="${l === 'plant-sunflower' ? '#78350F' : '#FFD23F'}"/>`;
      }
    }
  }
  const pattern = pot ? patternOf(pot, pot.trim) : '';
  return `${shadow(24)}${plant}<path d="${potPath}" fill="${potFill}"/><rect x="${own && pot.shape === 'tall' ? 32 : 28}" y="${top - 4}" width="${own && pot.shape === 'tall' ? 36 : 44}" height="6" rx="2" fill="${rim}"/>${pattern}`;
}

const STAR_SKIES = {
  '': ['#14182B', '#F7F7F2'], 'stars-aurora': ['#0F2A3D', '#3EF2E0'], 'stars-pastel': ['#A78BFA', '#FFF3B0'],
  'stars-winter': ['#1E3A5F', '#DBEAFE'],
};
/** As many stars as growth days (fixed places), then constellations, then a moon. */
function starsDrawing(growth, look) {
  const c = Math.max(0, Math.floor(n(growth)));
  const l = lookOf('stars', look);
  const [sky, star] = STAR_SKIES[l];
  const rand = seq(7);
  let dots = '';
  const shown = Math.min(c, 120);
  const pts = [];
  for (let i = 0; i < shown; i++) {
    const x = r1(10 + rand() * 80); const y = r1(14 + rand() * 60);
    pts.push([x, y]);
    dots += `<circle cx="${x}" cy="${y}" r="${i % 5 ? 0.9 : 1.4}" fill="${star}"/>`;
  }
  const line = (list) => `<path d="M${list.map(([x, y]) => `${x} ${y}`).join(' L')}" stroke="${star}" stroke-width=".6" fill="none" opacity=".7"/>`;
  if (c >= 7) dots += line([[18, 30], [26, 26], [34, 28], [40, 34]]);
  if (c >= 14) dots += line([[60, 20], [66, 24], [72, 22], [76, 28], [70, 32]]) + line([[58, 50], [62, 58], [66, 66]]);
  if (c >= 30) dots += line([[20, 56], [28, 62], [22, 70]]) + line([[44, 60], [50, 54], [56, 62]]);
  if (c >= 100) dots += `<circle cx="80" cy="62" r="7" fill="#FFF3B0"/><circle cx="83" cy="60" r="6" fill="${sky}"/>`;
  if (l === 'stars-aurora') dots = `<path d="M8 40 q20 -16 42 0 t42 0" stroke="#4ADE80" stroke-width="6" fill="none" opacity=".35"/>${dots}`;
  return `<rect x="6" y="10" width="88" height="70" rx="4" fill="${sky}" stroke="#C99A4B" stroke-width="3"/>${dots}`;
}

const WOODS = { '': ['#A16207', '#78350F'], 'shelf-crystal': ['#BFDBFE', '#93C5FD'], 'shelf-gold': ['#FBBF24', '#B45309'] };
/** One board (up to 5 spots) or a two-board bookcase, in the look's colours, with its keepsakes. */
function shelfDrawing(look, spots, keepsakes) {
  const l = lookOf('shelf', look);
  const [wood, edge] = WOODS[l];
  const s = Number.isInteger(spots) ? spots : shelfSizeOf('').spots;
  const count = Math.min(s, Array.isArray(keepsakes) ? keepsakes.length : Math.max(0, Math.floor(n(keepsakes))));
  const colours = ['#FF6B9E', '#60A5FA', '#FBBF24', '#4ADE80', '#A78BFA'];
  const item = (x, y, i) => `<rect x="${r1(x - 3)}" y="${y - 8}" width="6" height="8" rx="2" fill="${colours[i % colours.length]}"/>`;
  if (s > 5) {
    let out = `<rect x="8" y="6" width="84" height="88" rx="3" fill="${edge}"/><rect x="13" y="10" width="74" height="38" fill="${wood}" opacity=".45"/><rect x="13" y="52" width="74" height="38" fill="${wood}" opacity=".45"/><rect x="8" y="46" width="84" height="6" fill="${wood}"/>`;
    for (let i = 0; i < count; i++) out += item(20 + (i % 4) * 18, i < 4 ? 46 : 90, i);
    return out;
  }
  let out = `<rect x="6" y="64" width="88" height="8" rx="2" fill="${wood}"/><path d="M18 72 L24 90 M82 72 L76 90" stroke="${edge}" stroke-width="4"/>`;
  for (let i = 0; i < count; i++) out += item(14 + (i + 0.5) * (72 / s), 64, i);
  return out;
}

const ROCKETS = { '': ['#F7F7F2', '#E2463F'], 'kit-chrome': ['#CBD5E1', '#475569'], 'kit-candy': ['#FF9EC4', '#A78BFA'] };
/** The rocket built piece by piece (10), finished, painted on a stand, then a little car; an empty stand while it flies. */
function kitDrawing(growth, look, rocketOut) {
  const c = Math.max(0, Math.floor(n(growth)));
  const l = lookOf('kit', look);
  const [body, paint] = ROCKETS[l];
  const pieces = Math.min(10, c);
  const stand = '<rect x="30" y="86" width="40" height="6" rx="2" fill="#475569"/><path d="M38 86 L44 74 M62 86 L56 74" stroke="#475569" stroke-width="3"/>';
  if (c < 1) {
    return `${shadow(30)}<rect x="18" y="62" width="64" height="30" rx="3" fill="#E0B07A"/><path d="M18 72 H82" stroke="#A16207" stroke-width="2"/><rect x="40" y="56" width="20" height="8" fill="#F7F7F2"/>`;
  }
  if (rocketOut && c >= 10) return `${shadow(26)}${stand}`;
  const parts = [
    `<rect x="42" y="60" width="16" height="14" fill="${body}"/>`, `<rect x="42" y="46" width="16" height="14" fill="${body}"/>`,
    `<rect x="42" y="32" width="16" height="14" fill="${body}"/>`, `<path d="M42 32 L50 14 L58 32 Z" fill="${c >= 14 ? paint : body}"/>`,
    `<path d="M42 74 L32 84 L42 80 Z" fill="${c >= 14 ? paint : body}"/>`, `<path d="M58 74 L68 84 L58 80 Z" fill="${c >= 14 ? paint : body}"/>`,
    '<circle cx="50" cy="44" r="5" fill="#60A5FA" stroke="#475569" stroke-width="1.5"/>', '<rect x="45" y="74" width="10" height="5" fill="#475569"/>',
    `<rect x="42" y="58" width="16" height="3" fill="${paint}"/>`, '<path class="flame" d="M46 79 L50 88 L54 79 Z" fill="#FBBF24"/>',
  ];
  let out = `${shadow(26)}${c >= 14 ? stand : ''}<g class="room-rocket">${parts.slice(0, pieces).join('')}</g>`;
  if (c >= 20) out += '<rect x="72" y="82" width="16" height="8" rx="3" fill="#3B82F6"/><circle cx="76" cy="91" r="2.5" fill="#14182B"/><circle cx="84" cy="91" r="2.5" fill="#14182B"/>';
  return out;
}

const FRAME_SHAPES = { square: 'M14 10 H86 V90 H14 Z', round: 'M50 10 a38 40 0 1 1 0 80 a38 40 0 1 1 0 -80 Z', arch: 'M14 90 V44 a36 34 0 0 1 72 0 V90 Z' };
const SCENES = {
  hills: '<rect width="100" height="100" fill="#BFDBFE"/><path d="M0 70 Q30 44 60 66 T100 58 V100 H0 Z" fill="#4ADE80"/><circle cx="70" cy="34" r="7" fill="#FFD23F"/>',
  sea: '<rect width="100" height="100" fill="#BAE6FD"/><rect y="60" width="100" height="40" fill="#2563EB"/><path d="M20 66 q5 -3 10 0 M50 74 q5 -3 10 0" stroke="#F7F7F2" stroke-width="1.5" fill="none"/>',
  night: '<rect width="100" height="100" fill="#14182B"/><g fill="#F7F7F2"><circle cx="30" cy="30" r="1.2"/><circle cx="60" cy="24" r="1.5"/><circle cx="44" cy="50" r="1"/><circle cx="72" cy="56" r="1.2"/></g><circle cx="66" cy="36" r="6" fill="#FFF3B0"/>',
  aurora: '<rect width="100" height="100" fill="#0F2A3D"/><path d="M10 50 q20 -24 40 -4 t40 -8" stroke="#3EF2E0" stroke-width="8" fill="none" opacity=".6"/><path d="M14 60 q20 -16 40 0 t36 -6" stroke="#A78BFA" stroke-width="5" fill="none" opacity=".5"/>',
  city: '<rect width="100" height="100" fill="#1E1B4B"/><path d="M10 90 V60 H24 V50 H36 V66 H48 V44 H60 V62 H74 V54 H90 V90 Z" fill="#0F172A"/><g fill="#FFD23F"><rect x="28" y="56" width="3" height="3"/><rect x="52" y="52" width="3" height="3"/><rect x="78" y="62" width="3" height="3"/></g>',
};
const RAINBOW = ['#FF5A5A', '#FBBF24', '#4ADE80', '#60A5FA', '#A78BFA'];
/** The own frame: its shape, colours and scene (or the framed photo), growing stars, a bow, fairy lights and a gold star. */
function frameDrawing(growth, look, picture) {
  const f = readFrame(look);
  const stage = stageOf('frame', growth);
  const shape = FRAME_SHAPES[f.shape];
  const scene = f.scene === 'photo'
    ? (picture ? '<image class="room-photo" x="0" y="0" width="100" height="100" preserveAspectRatio="xMidYMid slice"/>' : SCENES.hills)
    : SCENES[f.scene];
  let extra = '';
  if (stage >= 1) extra += '<g fill="#FFD23F"><circle cx="16" cy="12" r="2.5"/><circle cx="84" cy="12" r="2.5"/><circle cx="16" cy="88" r="2.5"/><circle cx="84" cy="88" r="2.5"/></g>';
  if (stage >= 2) extra += '<path d="M50 8 l-10 -6 v12 Z M50 8 l10 -6 v12 Z" fill="#E2463F"/><circle cx="50" cy="8" r="3" fill="#9F1239"/>';
  if (stage >= 3) {
    extra += `<g class="lights${stage >= 4 ? ' glow' : ''}">`;
    for (let i = 0; i < 10; i++) {
      const colour = f.light === 'rainbow' ? RAINBOW[i % RAINBOW.length] : `#${f.light}`;
      extra += `<circle cx="${r1(14 + i * 8)}" cy="${i % 2 ? 94 : 96}" r="2" fill="${colour}"/>`;
    }
    extra += '</g>';
  }
  if (stage >= 5) extra += '<path d="M86 6 l3 6 6 1 -4.5 4 1 6 -5.5 -3 -5.5 3 1 -6 -4.5 -4 6 -1 Z" fill="#FFD23F" stroke="#B45309" stroke-width=".8"/>';
  const inner = `room-frame-${f.shape}`;
  return `<defs><clipPath id="${inner}"><path d="${shape}" transform="translate(50 50) scale(.78) translate(-50 -50)"/></clipPath></defs><path d="${shape}" fill="#${f.frame}"/><path d="${shape}" fill="#${f.mat}" transform="translate(50 50) scale(.86) translate(-50 -50)"/><g clip-path="url(#${inner})">${scene}</g>${extra}`;
}

/**
 * The drawing of a catalogue object in its growth stage and look. opts: growth (days), look (look
 * key or design code), keepsakes (kinds or their count), weather ({kind, part}), picture (the
 * frame shows the photo), spots (shelf spots), rocketOut, now (epoch ms), busyDays (day numbers of
 * this month), dots (things still to come today), next ({h, m, due}: the next routine), backup
 * ({state, left}). Tools ignore all but what their own drawing shows.
 */
export function drawThing(key, opts = {}) {
  const { growth = 0, look = '', keepsakes = [], weather = null, picture = false, spots, rocketOut = false } = opts;
  switch (key) {
    // A grown plant's place is taller than it is wide: it stands on the floor, not in the middle.
    case 'plant': case 'pot': return svg(plantDrawing(key, growth, look), undefined, 'xMidYMax meet');
    case 'stars': return svg(starsDrawing(growth, look));
    case 'shelf': return svg(shelfDrawing(look, spots, keepsakes));
    case 'kit': return svg(kitDrawing(growth, look, rocketOut));
    case 'frame': return svg(frameDrawing(growth, look, picture));
    case 'window': return svg(windowDrawing(look, weather));
    case 'tv': return svg(tvDrawing(), `0 0 ${tvZones.view.join(' ')}`);
    case 'calendar': return svg(calendarDrawing(opts));
    case 'today': return svg(todayDrawing(opts));
    case 'routines': return svg(routinesDrawing(opts));
    case 'backup': return svg(shadow(30) + backupDrawing(opts.backup ?? {}));
    case 'askchatgpt': case 'askclaude': case 'askgemini': return svg(shadow(30) + radio(RADIO[key]));
    default: return svg(shadow(30) + (TOOLS[key] ?? '<rect x="25" y="30" width="50" height="56" rx="8" fill="#CBD5E1"/>'));
  }
}

const GAMES = {
  four: '<rect x="12" y="14" width="76" height="70" rx="6" fill="#2563EB"/><g fill="#F7F7F2"><circle cx="28" cy="32" r="6"/><circle cx="50" cy="32" r="6"/><circle cx="72" cy="32" r="6"/><circle cx="50" cy="52" r="6"/></g><g fill="#E2463F"><circle cx="28" cy="52" r="6"/><circle cx="72" cy="72" r="6"/></g><g fill="#FBBF24"><circle cx="72" cy="52" r="6"/><circle cx="28" cy="72" r="6"/><circle cx="50" cy="72" r="6"/></g>',
  ball: '<circle cx="50" cy="58" r="32" fill="#FF6B6B"/><path d="M18 58 H82 M50 26 Q34 58 50 90" stroke="#F7F7F2" stroke-width="4" fill="none"/>',
  rps: '<circle cx="26" cy="62" r="16" fill="#94A3B8"/><rect x="42" y="40" width="20" height="28" rx="2" fill="#F7F7F2" stroke="#CBD5E1" stroke-width="2"/><path d="M70 44 L88 72 M88 44 L70 72" stroke="#475569" stroke-width="4"/><circle cx="70" cy="76" r="4" fill="#E2463F"/><circle cx="88" cy="76" r="4" fill="#E2463F"/>',
  legs: '<circle cx="50" cy="34" r="18" fill="#4ADE80"/><circle cx="44" cy="32" r="3" fill="#14182B"/><circle cx="56" cy="32" r="3" fill="#14182B"/><path d="M42 52 V86 M58 52 V86" stroke="#16A34A" stroke-width="6" stroke-linecap="round"/>',
};
/** A game standing in the room. */
export const drawGame = (key) => svg(shadow(30) + (GAMES[key] ?? GAMES.ball));

const GIFTS = {
  guitar: (a, b) => `<path d="M58 8 l8 8 -18 22 -6 -6 Z" fill="${b}"/><circle cx="38" cy="66" r="22" fill="${a}"/><circle cx="52" cy="46" r="14" fill="${a}"/><circle cx="42" cy="60" r="6" fill="${b}"/>`,
  umbrella: (a, b) => `<path d="M10 50 a40 36 0 0 1 80 0 Z" fill="${a}"/><path d="M30 50 a20 30 0 0 1 40 0" fill="${b}" opacity=".5"/><path d="M50 50 V84 a7 7 0 0 1 -14 0" stroke="#475569" stroke-width="4" fill="none"/>`,
  lantern: (a, b) => `<rect x="30" y="22" width="40" height="62" rx="8" fill="${b}"/><rect x="36" y="30" width="28" height="46" rx="5" fill="${a}" class="glow"/><path class="flame" d="M50 44 q8 12 0 20 q-8 -8 0 -20 Z" fill="#FF9F1C"/><path d="M40 22 a10 10 0 0 1 20 0" stroke="${b}" stroke-width="4" fill="none"/>`,
  mug: (a, b) => `<path class="steam" d="M40 30 q-6 -8 0 -16 M54 30 q-6 -8 0 -16" stroke="#CBD5E1" stroke-width="3" fill="none"/><rect x="24" y="36" width="44" height="52" rx="8" fill="${a}"/><path d="M68 48 h6 a10 10 0 0 1 0 20 h-6" stroke="${a}" stroke-width="6" fill="none"/><rect x="24" y="52" width="44" height="8" fill="${b}"/>`,
  balloon: (a, b) => `<g class="bob"><ellipse cx="50" cy="36" rx="24" ry="30" fill="${a}"/><ellipse cx="42" cy="26" rx="6" ry="9" fill="${b}"/><path d="M46 66 h8 l-4 6 Z" fill="${a}"/></g><path d="M50 72 q-6 10 0 24" stroke="#475569" stroke-width="1.5" fill="none"/>`,
  moon: (a, b) => `<g class="glow"><circle cx="50" cy="50" r="34" fill="${a}"/><circle cx="66" cy="40" r="30" fill="${b}" opacity=".25"/></g><circle cx="38" cy="58" r="5" fill="${b}" opacity=".5"/>`,
};
/** A gift thing standing in the room, in its catalogue colours. */
export function drawGift(kind) {
  const g = giftThings[kind];
  return svg(shadow(26) + (g ? GIFTS[kind](g.a, g.b) : ''));
}

/** The three weather outfits as small icons. */
const OUTFITS = {
  'wear-rain': '<path d="M20 56 a30 26 0 0 1 60 0 Z" fill="#FFD23F"/><path d="M50 56 V84 a6 6 0 0 1 -12 0" stroke="#475569" stroke-width="3" fill="none"/>',
  'wear-snow': '<path d="M28 56 a22 22 0 0 1 44 0 Z" fill="#E2463F"/><circle cx="50" cy="30" r="6" fill="#F7F7F2"/><rect x="26" y="56" width="48" height="8" rx="3" fill="#F7F7F2"/><path d="M40 70 H70 V78 H48 V90 H40 Z" fill="#E2463F"/>',
  'wear-sun': '<ellipse cx="50" cy="50" rx="36" ry="9" fill="#E9C98A"/><path d="M32 50 a18 16 0 0 1 36 0 Z" fill="#E9C98A"/><rect x="32" y="44" width="36" height="4" fill="#FF6B9E"/><path d="M30 74 h16 v6 h-16 Z M54 74 h16 v6 h-16 Z M46 76 h8" stroke="#2A3150" stroke-width="3" fill="#2A3150"/>',
};
export const drawOutfit = (key) => svg(OUTFITS[key] ?? OUTFITS['wear-rain']);

