// What a made object shows at a glance and says about it, how its rules react to its number, and
// the sentences that describe it when it is offered or tapped.
import { charCount, esc } from '../page/helpers.js';
import { cleanText, glowColours, objectMotions, objectTools, SVG_NS } from './recipe.js';

const DAY = 86400000;
const isObject = (o) => o !== null && typeof o === 'object' && !Array.isArray(o);
const finiteNum = (n) => typeof n === 'number' && Number.isFinite(n);

/** A value record with only its valid members; null when its JSON is over 1,000 characters. */
export function cleanValue(record) {
  const r = isObject(record) ? record : {};
  const out = {};
  if (finiteNum(r.n)) out.n = r.n;
  const unit = cleanText(r.unit, 6);
  if (unit) out.unit = unit;
  const text = cleanText(r.text, 14);
  if (text) out.text = text;
  const say = cleanText(r.say, 200);
  if (say) out.say = say;
  if (Array.isArray(r.more)) {
    const more = r.more.map((l) => cleanText(l, 80)).filter(Boolean).slice(0, 8);
    if (more.length) out.more = more;
  }
  const by = cleanText(r.by, 30);
  if (by) out.by = by;
  out.at = finiteNum(r.at) ? r.at : 0;
  out.m = finiteNum(r.m) ? r.m : 0;
  if (Array.isArray(r.st) && r.st.length) out.st = r.st.filter((i) => Number.isInteger(i) && i >= 0 && i <= 3);
  if (typeof r.glow === 'string' && Object.hasOwn(glowColours, r.glow)) out.glow = r.glow;
  if (r.alt === 1 || r.alt === true) out.alt = 1;
  if (objectMotions.includes(r.motion)) out.motion = r.motion;
  return charCount(JSON.stringify(out)) > 1000 ? null : out;
}

/** The value's text, else its number and unit, else nothing. */
export function valueText(value) {
  if (!isObject(value)) return '';
  if (typeof value.text === 'string' && value.text) return value.text;
  if (finiteNum(value.n)) return `${value.n}${typeof value.unit === 'string' ? value.unit : ''}`;
  return '';
}

const midnight = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

/** Whole days from today to the date (YYYY-MM-DD, read at local midnight). */
export function daysUntil(date, now) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(date ?? ''));
  if (!m) return NaN;
  return Math.round((new Date(+m[1], +m[2] - 1, +m[3]).getTime() - midnight(new Date(now))) / DAY);
}

function clockText(now, withMark) {
  const t = new Date(now).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  return withMark ? t : t.replace(/[\s\u202f]*[AaPp]\.?\s?[Mm]\.?$/, '');
}

/** The short text written in the display area. */
export function shownValue(recipe, now, context = {}) {
  const shows = recipe?.shows;
  if (!shows) return valueText(context.value);
  switch (shows.source) {
    case 'fixed': {
      const own = valueText(context.value);
      if (own) return own;
      if (shows.text) return shows.text;
      return finiteNum(shows.n) ? `${shows.n}${shows.unit ?? ''}` : '';
    }
    case 'reminder': return cleanText(context.reminder?.short, 14) || 'None';
    case 'folder': return cleanText(Array.isArray(context.folder) ? context.folder[0] : '', 14) || 'Empty';
    case 'countdown': {
      const days = daysUntil(shows.to, now);
      if (!Number.isFinite(days)) return '';
      return days > 0 ? String(days) : days === 0 ? 'Today' : 'Done';
    }
    case 'clock': return clockText(now, false);
    case 'weather': return cleanText(context.weather, 8) || '--';
    case 'event': return cleanText(context.event?.when, 14) || 'Free';
    default: return '';
  }
}

/** The sentence the bot says about the value when the object is tapped. */
export function valueLine(recipe, now, context = {}) {
  const shows = recipe?.shows;
  switch (shows?.source) {
    case 'countdown': {
      const days = daysUntil(shows.to, now);
      if (!Number.isFinite(days)) return '';
      if (days > 1) return `${days} days to go.`;
      if (days === 1) return 'Just one more day!';
      return days === 0 ? "It's today!" : "That day's come and gone.";
    }
    case 'clock': return `It's ${clockText(now, true)}.`;
    case 'weather': return cleanText(context.summary, 200) || "I can't see the weather right now.";
    case 'event': {
      const ev = context.event;
      return ev ? `Next up: ${cleanText(ev.title, 80)}, ${cleanText(ev.when, 40)}.` : 'Nothing coming up in the next two days.';
    }
    case 'reminder': {
      const r = context.reminder;
      return r ? `Next reminder: ${cleanText(r.what, 80) || 'a timer'}, ${cleanText(r.when, 40)}.` : "You don't have any reminders.";
    }
    case 'folder': {
      const names = (Array.isArray(context.folder) ? context.folder : []).slice(0, 3).map((n) => cleanText(n, 60)).filter(Boolean);
      return names.length ? `Newest in there: ${names.join(', ')}.` : "I don't see anything in that folder.";
    }
    default: return '';
  }
}

/** The overlay drawing that writes a text into the display area ('' without either). */
export function valueSvg(text, display, escape = esc) {
  const t = String(text ?? '');
  if (!t || !display) return '';
  const x = display.x + display.w / 2;
  const y = display.y + display.h / 2;
  const size = Math.min(display.h * 0.78, (display.w * 0.92) / (Math.max(charCount(t), 1) * 0.58));
  const fill = display.ink === 'dark' ? '#2A3150' : '#FFF8EC';
  return `<svg class="clay-value" xmlns="${SVG_NS}" viewBox="0 0 100 100" aria-hidden="true">`
    + `<text x="${+x.toFixed(2)}" y="${+y.toFixed(2)}" text-anchor="middle" dominant-baseline="central"`
    + ` font-size="${size.toFixed(1)}" font-weight="800" font-family="system-ui, sans-serif" fill="${fill}">`
    + `${escape(t)}</text></svg>`;
}

/** The number an object's rules react to, or null. */
export function valueNumber(recipe, value, now, context = {}) {
  if (finiteNum(value?.n)) return value.n;
  const shows = recipe?.shows;
  if (shows?.source === 'fixed') return finiteNum(shows.n) ? shows.n : null;
  if (shows?.source === 'countdown') {
    const d = daysUntil(shows.to, now);
    return Number.isFinite(d) ? d : null;
  }
  if (shows?.source === 'weather') {
    const m = /[-\u2212]?\d+/.exec(String(context.weather ?? ''));
    return m ? Number(m[0].replace('\u2212', '-')) : null;
  }
  return null;
}

/** The rules on for this number, with a small dead band, and those that just turned on. */
export function firedRules(rules, number, previous = []) {
  const before = Array.isArray(previous) ? previous : [];
  if (!finiteNum(number)) return { st: before, fired: null };
  const st = [];
  const fired = [];
  (Array.isArray(rules) ? rules : []).forEach((rule, i) => {
    if (!rule || rule.tapped) return;
    const over = finiteNum(rule.over);
    const t = over ? rule.over : rule.under;
    if (!finiteNum(t)) return;
    const margin = Math.max(1, Math.abs(t) * 0.02);
    const was = before.includes(i);
    const on = over
      ? number > t || (was && number > t - margin)
      : number < t || (was && number < t + margin);
    if (!on) return;
    st.push(i);
    if (!was) fired.push(rule);
  });
  return { st, fired };
}

/** The glow, second drawing and motion the object has now. */
export function currentLook(recipe, value) {
  const look = {};
  if (recipe?.motion) look.motion = recipe.motion;
  const rules = Array.isArray(recipe?.when) ? recipe.when : [];
  for (const i of Array.isArray(value?.st) ? value.st : []) {
    const r = rules[i];
    if (!r) continue;
    if (r.glow) look.glow = r.glow;
    if (r.alt) look.alt = true;
    if (r.motion) look.motion = r.motion;
  }
  if (value?.glow) look.glow = value.glow;
  if (value?.alt) look.alt = true;
  if (value?.motion) look.motion = value.motion;
  return look;
}

/** What a double tap or a drop does, in a sentence ('' when nothing). */
export function tapHint(recipe, short = false) {
  if (recipe?.opens) return `Tap it twice to open ${objectTools[recipe.opens]?.words ?? 'it'}.`;
  switch (recipe?.takes) {
    case 'picture': return short ? 'Tap it twice to pick a picture for it.' : 'Drop a picture on it, or tap it twice to pick one.';
    case 'safe': return short ? 'Tap it twice to open your safe.' : 'Drop a file on it and it goes in your safe.';
    case 'file': return short ? 'Tap it twice to send a file to your other device.' : "Drop a file on it, and I'll ask where it goes.";
    default: return '';
  }
}

/** The first two number rules, a sentence each, with a leading space ('' when none). */
export function rulesText(recipe) {
  const rules = (Array.isArray(recipe?.when) ? recipe.when : []).filter((r) => r && !r.tapped).slice(0, 2);
  const parts = rules.map((r) => {
    const effect = r.glow ? `glows ${r.glow}` : r.alt ? 'changes its look' : r.motion ? 'starts moving' : 'tells you';
    const when = finiteNum(r.over) ? `over ${r.over}` : `under ${r.under}`;
    return `It ${effect} ${when}.`;
  });
  return parts.length ? ` ${parts.join(' ')}` : '';
}

function aboutText(shows, by) {
  if (!shows) return '';
  switch (shows.source) {
    case 'countdown': {
      const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(shows.to ?? '');
      const day = m ? new Date(+m[1], +m[2] - 1, +m[3]).toLocaleDateString(undefined, { month: 'long', day: 'numeric' }) : shows.to;
      return ` It counts the days to ${day}.`;
    }
    case 'clock': return ' It tells the time.';
    case 'weather': return ' It shows the weather.';
    case 'event': return ' It shows what you have coming up.';
    case 'reminder': return ' It shows your next reminder.';
    case 'folder': return " It shows what's newest in a folder you pick.";
    case 'follow': return ' It follows another object.';
    default: return ` It shows something ${by} wrote on it.`;
  }
}

/** The question with which the bot offers a made object. */
export function offerText(recipe, by) {
  const who = String(by ?? '');
  const By = who ? who[0].toUpperCase() + who.slice(1) : who;
  const hint = tapHint(recipe);
  return `${By} made this: ${recipe?.name ?? ''}.${aboutText(recipe?.shows, who)}${rulesText(recipe)}${hint ? ` ${hint}` : ''} Put it up?`;
}

export function hasOwnWords(recipe) {
  return recipe?.shows?.source === 'fixed' || (Array.isArray(recipe?.more) && recipe.more.length > 0) || !!recipe?.say;
}

export function readsItself(recipe) {
  return ['fixed', 'folder', 'reminder'].includes(recipe?.shows?.source);
}
