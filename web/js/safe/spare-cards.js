// The spare key cards: the Account card's spare key lines, the "lockspare" cards that show a new
// spare key or take one typed in, and the bot's questions around the note lock (notes.js): the
// nudge toward an older device, the one spare key offer, and team recovery requests.
//
// spareKeyCards({noteLock, lock, cloud, safe, store, memory, device, say, ask, openCard, closeCard,
// addClose, nameOf, onChange, el, button, now, locale, print, randomBytes}) answers {panel(box),
// tick(), makeSpare(), enterSpare(), getBack()}. `safe` may be a function answering the safe.
//
// startSpareCards(ctx) sets ctx.spareCards ({panel, tick, ...}, null without ctx.noteLock) and
// ticks 40 s after start, then every 15 minutes; the start hands its panel to the Account card as
// the section "safe". It reads ctx.noteLock, ctx.lock, ctx.cloud, ctx.safe, ctx.store, ctx.memory,
// ctx.botSay, ctx.botAsk, ctx.cards, ctx.account, ctx.clock, ctx.timers, ctx.win.crypto, ctx.locale.
//
// Store keys: "spareAsked" ("1" once offered), "lockNudgeAt" (the last nudge), "recoveryAsked"
// (the id of the last recovery request asked about).
import { cutChars, plain, textMakers } from '../page/helpers.js';
import { DAY_MS } from './notes.js';
import { normalizeSpare, spareCode } from './spare.js';
import { printSheet } from './print.js';

export const OFFER_ITEMS = 10;
export const TICK_FIRST_MS = 40_000;
export const TICK_EVERY_MS = 900_000;
export const RECOVERY_ASK_SECS = 600;
export const SPARE_PLACEHOLDER = 'XXXXX-XXXXX-XXXXX-XXXXX-XXXXX';

export const LINES = {
  spareHead: 'Your spare key',
  shownOnce: 'Shown only now. Write it down and keep it away from your devices.',
  withIt: (safe) => `With it, I can get back what you told me on any device${safe ? '. With a locked copy of your safe, your safe too' : ''}.`,
  printTitle: 'Quorins spare key',
  printText: (date) => `Made ${date}. Sign in to Quorins on a new device and tell your bot you have a spare key. Keep this somewhere safe, away from your devices.`,
  typeAll: 'Type all 25 letters of your spare key.',
  wrongKey: "That key doesn't open it. Check the letters and try again.",
  back: "Everything's back.",
  asked: "I've asked. If nobody stops it, you'll have everything back in 7 days. We'll email you too.",
  lost: 'I still know you, and our days together. I lost what you told me, so tell me again?',
  both: 'I can bring it all back with your spare key, or our team can help. That takes 7 days.',
  spareOnly: 'I can bring it all back with your spare key.',
  teamOnly: 'Our team can help bring it all back. That takes 7 days.',
  nudge: "I remember more on your other device. Open it once and I'll catch up.",
  offer: "If you ever lose all your devices, I'd forget what you told me. Want a spare key, just in case?",
  someone: (name) => `Someone asked to get your things back on ${name}. Was that you?`,
  stopped: 'Stopped. Nothing was opened.',
  otherDevice: 'Some things are on your other device',
  backIn: (n) => `Back in ${n} ${n === 1 ? 'day' : 'days'}`,
};

const PICK = {
  spare: 'I have a spare key', team: 'Ask the team', notNow: 'Not now', okay: 'Okay', gone: 'That device is gone',
  make: 'Make one', yes: 'Yes, it was me', stop: 'No, stop it',
};

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const failText = (e) => (e && typeof e.message === 'string' && e.message ? e.message : "That didn't work. Try again.");

export function spareKeyCards(o) {
  const { noteLock, store, el, button } = o;
  const safe = () => (typeof o.safe === 'function' ? o.safe() : o.safe) ?? null;
  const now = () => o.now();
  let ticking = false;
  let mine = null; // this device's recovery request, as last read or made

  const say = (text, secs) => { try { o.say(text, secs); } catch { /* nothing said */ } };
  const ask = async (text, choices, secs) => { try { return await o.ask(text, choices, secs); } catch { return null; } };
  const changed = () => { try { o.onChange?.(); } catch { /* the redraw's own trouble */ } };
  const running = () => isObj(mine) && mine.state === 'waiting';

  function showSpare(code, withSafe) {
    const card = o.openCard('lockspare');
    if (!card) return;
    const head = el('p', '');
    head.append(el('b', '', LINES.spareHead));
    const print = button('', 'Print it');
    const done = button('ghost', 'Done');
    const row = el('div', 'row');
    row.append(print, done);
    card.append(head, el('div', 'code', code), el('p', 'note', LINES.shownOnce), el('p', '', LINES.withIt(withSafe)), row);
    print.addEventListener('click', () => {
      const date = new Date(now()).toLocaleDateString(o.locale, { year: 'numeric', month: 'long', day: 'numeric' });
      try {
        o.print({ title: LINES.printTitle, heading: LINES.printTitle, code, text: LINES.printText(date) });
      } catch { /* no printing here */ }
    });
    done.addEventListener('click', () => o.closeCard());
    o.addClose();
  }

  async function makeSpare() {
    const s = safe();
    const withSafe = !!s?.hasKey?.();
    let code;
    try {
      if (withSafe) code = await s.makeSpare();
      else {
        code = spareCode(o.randomBytes);
        await noteLock.setSpare(code);
      }
    } catch (e) {
      say(failText(e), 5);
      return null;
    }
    // The safe stayed shut: it told the person why.
    if (!code) return null;
    showSpare(code, withSafe);
    changed();
    return code;
  }

  function enterSpare() {
    const card = o.openCard('lockspare');
    if (!card) return;
    const head = el('p', '');
    head.append(el('b', '', LINES.spareHead));
    const field = el('input', 'code-in');
    field.type = 'text';
    field.placeholder = SPARE_PLACEHOLDER;
    field.autocomplete = 'off';
    field.spellcheck = false;
    const err = el('p', 'err note');
    err.hidden = true;
    const go = button('', 'Get my things back');
    const no = button('ghost no', PICK.notNow);
    const row = el('div', 'row');
    row.append(go, no);
    card.append(head, field, err, row);
    const fail = (text) => { err.textContent = text; err.hidden = false; };
    const tryIt = async () => {
      if (go.disabled) return;
      if (normalizeSpare(field.value).length !== 25) { fail(LINES.typeAll); return; }
      go.disabled = true;
      let ok = false;
      try { ok = await noteLock.useSpare(field.value); } catch { ok = false; }
      go.disabled = false;
      if (!ok) { fail(LINES.wrongKey); return; }
      o.closeCard();
      say(LINES.back, 5);
      changed();
    };
    go.addEventListener('click', tryIt);
    field.addEventListener('keydown', (e) => { if (e.key === 'Enter') tryIt(); });
    no.addEventListener('click', () => o.closeCard());
    o.addClose();
    field.focus?.();
  }

  async function askTeam() {
    try {
      await o.lock.ready;
      const req = await o.cloud.recovery.ask(o.lock.pub, o.device);
      mine = isObj(req) ? req : null;
      say(LINES.asked, 7);
      changed();
    } catch (e) {
      say(failText(e), 5);
    }
  }

  async function getBack() {
    if (!noteLock.recoverable) { say(LINES.lost, 8); return; }
    const spare = noteLock.spareCouldOpen;
    const team = noteLock.teamCouldOpen;
    const choices = [...(spare ? [PICK.spare] : []), ...(team ? [PICK.team] : []), PICK.notNow];
    const pick = await ask(spare && team ? LINES.both : spare ? LINES.spareOnly : LINES.teamOnly, choices);
    if (pick === PICK.spare) enterSpare();
    else if (pick === PICK.team) await askTeam();
  }

  async function recoveryStatus() {
    let req = null;
    try { req = (await o.cloud.recovery.status())?.request ?? null; } catch { req = null; }
    await o.lock.ready;
    if (!isObj(req)) { mine = null; return; }
    if (req.pub === o.lock.pub) {
      mine = req;
      if (req.state !== 'done' || !isObj(req.reply)) return;
      let ok = false;
      try { ok = await noteLock.openAnswer(req.reply); } catch { ok = false; }
      if (!ok) return;
      try { await o.cloud.recovery.taken(); } catch { /* taken or not, it is back */ }
      mine = null;
      say(LINES.back, 5);
      changed();
      return;
    }
    mine = null;
    const id = typeof req.id === 'string' || Number.isFinite(req.id) ? String(req.id) : '';
    if (req.state !== 'waiting' || !id || store.get('recoveryAsked') === id) return;
    store.set('recoveryAsked', id);
    const name = o.nameOf(req.device) || 'a new device';
    const pick = await ask(LINES.someone(name), [PICK.yes, PICK.stop], RECOVERY_ASK_SECS);
    if (pick !== PICK.stop) return;
    try { await o.cloud.recovery.cancel(); } catch { /* said all the same */ }
    say(LINES.stopped, 5);
  }

  async function nudge() {
    if (running()) return;
    const t = now();
    const at = Number(store.get('lockNudgeAt')) || 0;
    if (at <= t && t - at < DAY_MS) return;
    store.set('lockNudgeAt', String(t));
    if (await ask(LINES.nudge, [PICK.okay, PICK.gone]) === PICK.gone) await getBack();
  }

  async function offer() {
    const items = o.memory?.items;
    if (store.get('spareAsked') === '1' || noteLock.hasSpare || safe()?.hasSpare?.()) return;
    if (!Array.isArray(items) || items.length < OFFER_ITEMS) return;
    store.set('spareAsked', '1');
    if (await ask(LINES.offer, [PICK.make, PICK.notNow]) === PICK.make) await makeSpare();
  }

  async function tick() {
    if (ticking || !o.cloud?.signedIn) return;
    ticking = true;
    try {
      await recoveryStatus();
      if (noteLock.waiting) await nudge();
      else await offer();
    } catch { /* quiet: the person only meets the lines above */ } finally {
      ticking = false;
    }
  }

  function panel(box) {
    if (!o.cloud?.signedIn) return;
    const line = el('div', 'lockline');
    const text = el('span', '', 'Spare key');
    if (noteLock.hasSpare) text.append(el('small', '', 'Made'));
    const make = button('small', noteLock.hasSpare ? 'Make a new one' : 'Make one');
    make.addEventListener('click', () => { makeSpare(); });
    line.append(text, make);
    box.append(line);
    if (!noteLock.waiting) return;
    const more = el('div', 'lockline');
    if (running()) {
      const left = Math.max(1, Math.ceil(((Number(mine.until) || 0) - now()) / DAY_MS));
      more.append(el('span', '', LINES.backIn(left)));
    } else {
      const back = button('small', 'Get my things back');
      back.addEventListener('click', () => { getBack(); });
      more.append(el('span', '', LINES.otherDevice), back);
    }
    box.append(more);
  }

  return { panel, tick, makeSpare, enterSpare, getBack };
}

// ---- start ----

/** A device name from the service, as a bot line may hold it. */
const nameOf = (name) => cutChars(plain(name).replace(/[*\p{Cc}]/gu, ' ').replace(/\s+/g, ' ').trim(), 40).trim();

/** The spare key cards over ctx.noteLock; their panel joins the Account card as "safe". */
export function startSpareCards(ctx, { first = TICK_FIRST_MS, every = TICK_EVERY_MS } = {}) {
  ctx.spareCards = null;
  if (!ctx.noteLock) return null;
  const { el, button } = textMakers(ctx);
  const { crypto } = ctx.win;
  const cards = spareKeyCards({
    noteLock: ctx.noteLock,
    lock: ctx.lock,
    cloud: ctx.cloud,
    safe: () => ctx.safe ?? null,
    store: ctx.store,
    memory: ctx.memory,
    device: ctx.cloud?.deviceKind ?? '',
    say: (text, secs) => ctx.botSay(text, secs, { asked: true }),
    ask: (text, choices, secs) => ctx.botAsk(text, choices, secs),
    openCard: (kind) => ctx.cards.openCard(kind),
    closeCard: () => ctx.cards.closeCard(),
    addClose: () => ctx.cards.addClose(),
    nameOf,
    onChange: () => ctx.account?.redraw(),
    el,
    button,
    now: () => ctx.clock.now(),
    locale: ctx.locale,
    print: (sheet) => printSheet(ctx, sheet),
    randomBytes: (n) => crypto.getRandomValues(new Uint8Array(n)),
  });
  ctx.spareCards = cards;
  ctx.timers.setTimeout(() => {
    cards.tick();
    ctx.timers.setInterval(() => cards.tick(), every);
  }, first);
  return cards;
}
