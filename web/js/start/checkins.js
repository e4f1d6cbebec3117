// The main page's own timers and window events after its start: the pins window's taps, the
// backup check-in (and again after the computer slept), starting at login, and the sign-in
// suggestion. The times are START_DELAYS in start.js; each function here arms or runs one thing.
import { pageBusy } from '../account/update.js';

const LOWER_MS = 700;
const behind = (v) => v === 'behind' || v === 'needed';

/** Whether a card is open (a .card directly in the overlay) or the focus is in the desk layer. */
function holdsFront(ctx) {
  const kids = ctx.ui?.children ? Array.from(ctx.ui.children) : [];
  if (kids.some((c) => c.classList?.contains('card'))) return true;
  const f = ctx.doc?.activeElement;
  return !!f?.closest?.('.desk-layer');
}

/** Pins window sync (main window with a room): the pins' content and their taps. */
export function syncPins(ctx) {
  if (ctx.label !== 'main' || !ctx.room) return null;
  let lowering = null;
  const setOnTop = (on) => {
    try { Promise.resolve(ctx.invoke('set_on_top', { on })).catch(() => {}); } catch { /* unreported */ }
  };
  function tap(payload) {
    const raise = behind(ctx.store.get('ontop'));
    if (raise) setOnTop(true);
    const text = typeof payload === 'string' ? payload : '';
    try {
      if (text.startsWith('paper:')) ctx.desk?.focusPaper?.(text.slice(6));
      else ctx.room?.tapFront?.(text);
    } catch (e) { ctx.win?.console?.error?.('pin tap:', e); }
    if (!raise) return;
    if (lowering !== null) ctx.timers.clearInterval(lowering);
    lowering = ctx.timers.setInterval(() => {
      if (holdsFront(ctx)) return;
      ctx.timers.clearInterval(lowering);
      lowering = null;
      if (behind(ctx.store.get('ontop'))) setOnTop(false);
    }, LOWER_MS);
  }
  const ready = () => { try { ctx.room?.syncFront?.(true); } catch (e) { ctx.win?.console?.error?.(e); } };
  Promise.resolve(ctx.listen?.('pins-ready', ready)).catch(() => {});
  Promise.resolve(ctx.listen?.('pin-tap', ({ payload } = {}) => tap(payload))).catch(() => {});
  return { tap, ready };
}

/** Asks the person's other devices to catch up with the phone backup, when the relay is up. */
export function backupCheckIn(ctx) {
  const friends = ctx.friends;
  if (!friends?.ready) return false;
  try { Promise.resolve(friends.self?.({ kind: 'bkAsk' })).catch(() => {}); } catch { return false; }
  return true;
}

/**
 * The backup check-in after `first` ms, and a ticker every `tick` ms that, finding more than
 * `gap` ms of wall-clock time since its last tick (the computer slept), checks in again `after`
 * ms later. Main window only.
 */
export function armBackupCheckIn(ctx, { first, tick, gap, after }) {
  if (ctx.label !== 'main' || ctx.personWindow) return null;
  ctx.timers.setTimeout(() => backupCheckIn(ctx), first);
  let last = ctx.clock.now();
  return ctx.timers.setInterval(() => {
    const t = ctx.clock.now();
    const slept = t - last > gap;
    last = t;
    if (slept) ctx.timers.setTimeout(() => backupCheckIn(ctx), after);
  }, tick);
}

/** Writes the login start entry again, unless the person turned it off (main window). */
export function startAtLogin(ctx) {
  if (ctx.label !== 'main' || ctx.personWindow || !ctx.onDesktop) return false;
  if (ctx.store.get('startWin') === 'off') return false;
  try { Promise.resolve(ctx.invoke('start_with_windows', { on: true })).catch(() => {}); } catch { /* ignored */ }
  return true;
}

/**
 * The sign-in suggestion: once, for a person not signed in after 3 days together; while the page
 * is busy it waits `retry` ms more. Answers "stop", "later" or "shown".
 */
export function signInNudge(ctx, { retry }) {
  const days = Number(ctx.cond?.days);
  if (ctx.cloud?.signedIn || ctx.store.get('nudged') || !(days >= 3)) return 'stop';
  if (pageBusy(ctx) || ctx.pet?.hidden) {
    ctx.timers.setTimeout(() => signInNudge(ctx, { retry }), retry);
    return 'later';
  }
  const card = ctx.cards?.openCard?.('nudge');
  if (!card) return 'stop';
  ctx.store.set('nudged', 'yes');
  const text = (tag, cls, value) => {
    const e = ctx.el(tag, cls);
    e.textContent = value;
    return e;
  };
  const row = ctx.el('div', 'row');
  const yes = text('button', 'yes', 'Sign in');
  const no = text('button', 'no ghost', 'No thanks');
  yes.type = 'button';
  no.type = 'button';
  row.append(yes, no);
  card.append(
    text('p', '', `We've had ${days} days together! Want me on your phone too? Sign in and I'll bring my memories.`),
    row,
    text('p', 'note small', 'Just your email, no password. Free.'),
  );
  ctx.cards.addClose?.();
  ctx.pet?.queueAll?.(['wave']);
  yes.addEventListener('click', () => { ctx.openAccount?.(); });
  no.addEventListener('click', () => {
    ctx.cards?.closeCard?.();
    const line = "Okay! It's under Sign in whenever you like.";
    if (ctx.botSay) ctx.botSay(line, 3, { asked: true });
    else ctx.say?.(line, 3);
  });
  return 'shown';
}
