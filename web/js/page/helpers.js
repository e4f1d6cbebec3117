// Small helpers shared by the page's modules.

/** A new element of that tag in `doc`, with the class name when one is given. */
export function el(doc, tag, className) {
  const e = doc.createElement(tag);
  if (className) e.className = className;
  return e;
}

/** max(lo, min(hi, v)); lo when lo > hi. */
export function clamp(v, lo, hi) {
  return Math.max(lo, Math.min(hi, v));
}

/** An element of the list chosen with `random` (a function giving [0, 1)). */
export function pick(list, random) {
  return list[Math.floor(random() * list.length)];
}

const ESC = { '&': '&#38;', '<': '&#60;', '>': '&#62;', '"': '&#34;', "'": '&#39;' };

/** The text with & < > " ' as decimal character references. */
export function esc(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ESC[c]);
}

/** A finite number, else `fallback` (JSON 1e999 and friends count as missing). */
export function finite(v, fallback = null) {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

/** Parsed JSON, or `fallback` when the text is absent or does not parse. */
export function parseJson(text, fallback = null) {
  if (typeof text !== 'string') return fallback;
  try { return JSON.parse(text); } catch { return fallback; }
}

/** The first `n` code points of the text (never splits a surrogate pair). */
export function cutChars(text, n) {
  const s = String(text ?? '');
  if (s.length <= n) return s;
  return Array.from(s).slice(0, n).join('');
}

// Bidi embedding, override and isolate controls: with them a text can show reversed ("\u202Eevil"
// reads "live") or turn the text around it.
const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;
// Two or more zero-width characters in a row hide text; a single joiner stays (emoji sequences
// and some scripts need it).
const ZERO_WIDTH_RUNS = /[\u200B-\u200F\u2060-\u2064\uFEFF]{2,}/g;

/** Outside text (agents, brains, servers, files) as it may be shown: no bidi controls and no
 * runs of zero-width characters. */
export function plain(text) {
  return String(text ?? '').replace(BIDI_CONTROLS, '').replace(ZERO_WIDTH_RUNS, '');
}

/** A copy of a JSON-like value with `plain` applied to every text in it (keys stay). */
export function plainAll(v) {
  if (typeof v === 'string') return plain(v);
  if (Array.isArray(v)) return v.map(plainAll);
  if (v && typeof v === 'object') {
    const out = {};
    for (const [k, x] of Object.entries(v)) out[k] = plainAll(x);
    return out;
  }
  return v;
}

/** Length in code points. */
export function charCount(text) {
  let n = 0;
  for (const _ of String(text ?? '')) n++;
  return n;
}

/** A card's element makers over ctx.el: el(tag, cls, text?) with its text (made `plain`),
 * button(cls, label). */
export function textMakers(ctx) {
  const el = (tag, cls, value) => {
    const e = ctx.el(tag, cls);
    if (value !== undefined) e.textContent = plain(value);
    return e;
  };
  const button = (cls, label) => {
    const b = el('button', cls, label);
    b.type = 'button';
    return b;
  };
  return { el, button };
}

/** A response's text, or null once it runs past `cap` bytes (the rest is not read). */
export async function readCapped(res, cap) {
  if (!res.body?.getReader) {
    const t = await res.text();
    return t.length > cap ? null : t;
  }
  const reader = res.body.getReader();
  const dec = new TextDecoder();
  let n = 0;
  let out = '';
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    n += value.byteLength;
    if (n > cap) { reader.cancel().catch(() => {}); return null; }
    out += dec.decode(value, { stream: true });
  }
  return out + dec.decode();
}
