// A small, slowly fading picture of when the person talks with the bot and which features they
// use most, for the brain's "Today" block. Counts only, never content; fed and read only while
// remembering is on (the callers check).
//
// createHabits(ctx) → {talked(now), used(feature, now), line(now), isUsualHour(hour), forget()}
// (also set as ctx.habits). Stored as JSON under "habits".
import { parseJson } from '../page/helpers.js';

const DAY = 86400e3;
const GAP = 30 * 60000;
export const FEATURES = Object.freeze({
  ball: 'playing ball',
  four: 'Four in a row',
  rps: 'rock, paper, scissors',
  visit: 'visiting friends',
  gift: 'sending gifts',
  files: 'sending files',
  send: 'sending files',
  safe: 'the safe',
  selfie: 'selfies',
  stickers: 'stickers',
  reminders: 'reminders',
  calendar: 'the calendar',
});

const fresh = () => ({ hours: Array(24).fill(0), days: Array(7).fill(0), uses: {}, last: 0, prev: 0, day: null });
const nums = (v, n) => (Array.isArray(v) && v.length === n ? v.map((x) => (typeof x === 'number' && Number.isFinite(x) ? x : 0)) : Array(n).fill(0));
const round2 = (x) => Math.round(x * 100) / 100;

export function readHabits(text) {
  const v = parseJson(text, null);
  if (!v || typeof v !== 'object' || !Array.isArray(v.hours)) return fresh();
  const uses = {};
  if (v.uses && typeof v.uses === 'object') {
    for (const [k, w] of Object.entries(v.uses)) if (Object.hasOwn(FEATURES, k) && typeof w === 'number' && Number.isFinite(w)) uses[k] = w;
  }
  const num = (x) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
  return { hours: nums(v.hours, 24), days: nums(v.days, 7), uses, last: num(v.last), prev: num(v.prev), day: Number.isInteger(v.day) ? v.day : null };
}

/** "9am", "12pm", "12am". */
const hourText = (h) => { const x = h % 24; return `${x % 12 === 0 ? 12 : x % 12}${x < 12 ? 'am' : 'pm'}`; };

export function usualHours(h) {
  const sum = h.hours.reduce((a, b) => a + b, 0);
  if (sum < 6) return [];
  const out = [];
  h.hours.forEach((w, i) => { if (w >= 0.06 * sum) out.push(i); });
  return out.length >= 18 ? [] : out;
}

export function createHabits(ctx) {
  const store = ctx.store;
  let h = readHabits(store.get('habits'));
  const save = () => store.set('habits', JSON.stringify(h));
  const at = (now) => (typeof now === 'number' && Number.isFinite(now) ? now : ctx.clock.now());

  function decay(now) {
    const d = Math.floor(now / DAY);
    if (h.day !== null && d > h.day) {
      const f = 0.97 ** Math.min(60, d - h.day);
      h.hours = h.hours.map((w) => round2(w * f));
      h.days = h.days.map((w) => round2(w * f));
      for (const k of Object.keys(h.uses)) {
        h.uses[k] = round2(h.uses[k] * f);
        if (h.uses[k] < 0.2) delete h.uses[k];
      }
    }
    h.day = d;
  }

  function talked(now) {
    const t = at(now);
    decay(t);
    if (t - h.last > GAP) {
      const d = new Date(t);
      h.hours[d.getHours()] += 1;
      h.days[d.getDay()] += 1;
      if (h.last) h.prev = h.last;
    }
    h.last = t;
    save();
  }

  function used(feature, now) {
    if (!Object.hasOwn(FEATURES, feature)) return;
    decay(at(now));
    h.uses[feature] = (h.uses[feature] ?? 0) + 1;
    save();
  }

  function isUsualHour(hour = new Date(ctx.clock.now()).getHours()) {
    const u = usualHours(h);
    return !u.length || u.includes(hour);
  }

  function line(now) {
    const t = at(now);
    const parts = [];
    const u = usualHours(h);
    if (u.length) {
      const runs = [];
      for (const x of u) {
        const r = runs[runs.length - 1];
        if (r && x === r[1] + 1) r[1] = x; else runs.push([x, x]);
      }
      const words = runs.slice(0, 3).map(([a, b]) => (a === b ? `at ${hourText(a)}` : `${hourText(a)} to ${hourText(b + 1)}`));
      parts.push(`They're usually around ${words.join(', ')}`);
      if (!u.includes(new Date(t).getHours())) parts.push('this is an unusual hour for them');
    }
    if (h.prev && h.last - h.prev > 2 * DAY) parts.push(`they were away ${Math.round((h.last - h.prev) / DAY)} days before today`);
    const top = Object.entries(h.uses).sort((a, b) => b[1] - a[1])[0];
    if (top && top[1] >= 3) parts.push(`they like ${FEATURES[top[0]]} most`);
    if (!parts.length) return '';
    const s = `${parts.join('; ')}.`;
    return s.charAt(0).toUpperCase() + s.slice(1);
  }

  function forget() {
    h = fresh();
    store.set('habits', '');
  }

  const habits = { talked, used, line, isUsualHour, forget, get data() { return h; } };
  ctx.habits = habits;
  return habits;
}
