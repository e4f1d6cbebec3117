// The once-a-day update check of the main window: the maker's site announces its newest version in
// /version.json; when it is newer than this app and carries this platform's setup digest, the bot
// asks, and "Update now" hands the digest to the native updater.
//
// createUpdate(ctx) sets ctx.checkUpdate and returns {checkUpdate, newerVersion}. The site's base
// address is the page fact ctx.siteBase; the fetch is ctx.fetch (main.js gives the browser's).
import { plain } from '../page/helpers.js';
import { digestKey } from '../page/platformTexts.js';

export const DEFAULT_SITE_BASE = 'https://quorins.app';
export const BUSY_RETRY_MS = 5 * 60000;

/** True when version text a is greater than b over their first three numbered parts. */
export function newerVersion(a, b) {
  const parts = (v) => {
    const p = String(v ?? '').split('.');
    return [0, 1, 2].map((i) => {
      const n = Number(p[i]);
      return p[i] !== undefined && p[i].trim() !== '' && Number.isFinite(n) ? n : 0;
    });
  };
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] > y[i];
  return false;
}

/** The local date as the day text of `updateAsked` ("Fri Dec 12 2025"). */
export const dayText = (ms) => new Date(ms).toDateString();

const HEX64 = /^[0-9a-fA-F]{64}$/;
const VERSION = /^\d{1,9}(\.\d{1,9}){0,3}$/;

/**
 * The announced update as {version, note, sha256}, or null when the document is not the shape
 * the site gives (not an object, a version that is not plain dotted numbers, a note that is not
 * text, a digest that is not 64 hexadecimal digits).
 */
export function readVersionDoc(doc, key = digestKey()) {
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return null;
  const { version, note } = doc;
  if (typeof version !== 'string' || !VERSION.test(version)) return null;
  if (note !== undefined && note !== null && typeof note !== 'string') return null;
  const part = doc[key];
  const sha256 = part && typeof part === 'object' ? part.sha256 : undefined;
  if (typeof sha256 !== 'string' || !HEX64.test(sha256)) return null;
  return { version, note: note || '', sha256 };
}

/** The site's base address: what the native side passed, else the maker's site. */
export function siteBaseOf(given) {
  const s = typeof given === 'string' ? given.trim().replace(/\/+$/, '') : '';
  return /^https?:\/\/[^\s/]+$/.test(s) ? s : DEFAULT_SITE_BASE;
}

/** Whether the person is in the middle of something: a card, the chat panel or the ring open, a visit. */
export function pageBusy(ctx) {
  const kids = ctx.ui?.children ? Array.from(ctx.ui.children) : [];
  if (kids.some((c) => c.classList?.contains('card'))) return true;
  if (ctx.cards?.isOpen?.()) return true;
  if (kids.some((c) => c.classList?.contains('ring'))) return true;
  if (ctx.ring?.isOpen?.()) return true;
  try { if (ctx.chat?.isOpen?.()) return true; } catch { /* no chat, not busy */ }
  return !!(ctx.visiting || ctx.visit?.active);
}

export function createUpdate(ctx) {
  let running = false; // one check at a time
  let retry = null; // the one pending busy retry

  // Before the speech module is there, straight into the bubble.
  const say = (text, secs) => (ctx.botSay ? ctx.botSay(text, secs, { asked: true }) : ctx.say?.(text, secs));
  const fetcher = () => ctx.fetch ?? ((...a) => ctx.win.fetch(...a));

  async function fetchDoc() {
    const res = await fetcher()(`${siteBaseOf(ctx.siteBase)}/version.json`, { cache: 'no-store' });
    if (!res.ok) return null;
    return res.json();
  }

  function showCard(doc) {
    ctx.store.set('updateAsked', dayText(ctx.clock.now()));
    const cards = ctx.cards;
    const card = cards?.openCard?.('update');
    if (!card) return;
    const p = ctx.el('p');
    p.textContent = "There's a new me! Want to update now?";
    card.append(p);
    if (doc.note) {
      const n = ctx.el('p', 'note');
      n.textContent = plain(doc.note);
      card.append(n);
    }
    const row = ctx.el('div', 'row');
    const yes = ctx.el('button', 'yes');
    yes.type = 'button';
    yes.textContent = 'Update now';
    const no = ctx.el('button', 'no ghost');
    no.type = 'button';
    no.textContent = 'Later';
    row.append(yes, no);
    const small = ctx.el('p', 'note small');
    small.textContent = "Takes about a minute. I'll be right back, with all my memories.";
    card.append(row, small);
    cards.addClose?.();
    no.addEventListener('click', () => {
      cards.closeCard?.();
      say("Okay! I'll ask again tomorrow.", 3);
    });
    yes.addEventListener('click', () => { cards.closeCard?.(); runUpdate(doc.sha256); });
    ctx.pet?.poke?.();
    ctx.pet?.queueAll?.(['jump', 'wave']);
  }

  async function runUpdate(sha256) {
    const dl = ctx.downloadCard?.start?.({
      title: 'Getting the new me',
      note: "When it's downloaded, I'll install it and come right back.",
    }) ?? null;
    let unlisten = null;
    try {
      unlisten = await ctx.listen?.('update', ({ payload } = {}) => {
        if (!Array.isArray(payload) || payload.length < 2) return;
        const [done, total] = payload;
        if (typeof done !== 'number' || typeof total !== 'number' || !Number.isFinite(done) || !Number.isFinite(total)) return;
        if (total !== 0) dl?.progress?.(done / total);
      });
    } catch { unlisten = null; }
    try {
      await ctx.invoke('run_update', { sha256 });
    } catch (e) {
      try { unlisten?.(); } catch { /* gone already */ }
      dl?.remove?.();
      const text = String(e?.message ?? e ?? '');
      say(text || "Couldn't update. I'll try again tomorrow.", 4);
    }
  }

  /** The update check; never fails outward. */
  async function checkUpdate() {
    if (running) return;
    if (!ctx.inApp || !ctx.onDesktop || ctx.personWindow || ctx.label !== 'main' || !ctx.appVersion) return;
    if (ctx.store.get('updateAsked') === dayText(ctx.clock.now())) return;
    running = true;
    try {
      let doc;
      try { doc = readVersionDoc(await fetchDoc()); } catch { return; }
      if (!doc || !newerVersion(doc.version, ctx.appVersion)) return;
      if (pageBusy(ctx)) {
        if (retry === null) {
          retry = ctx.timers.setTimeout(() => { retry = null; checkUpdate(); }, BUSY_RETRY_MS);
        }
        return;
      }
      // A card may have been shown by a check that ran while this one fetched.
      if (ctx.store.get('updateAsked') === dayText(ctx.clock.now())) return;
      showCard(doc);
    } catch (e) {
      ctx.win?.console?.error?.('update check:', e);
    } finally {
      running = false;
    }
  }

  const api = { checkUpdate, newerVersion, get retryPending() { return retry !== null; } };
  ctx.checkUpdate = checkUpdate;
  ctx.update = api;
  return api;
}
