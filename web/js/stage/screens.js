// The monitors under the window, polled every 10 s with the native "screens" command.
//
// Records are {x, w, top, bottom, primary} in page pixels from the window's top-left corner. The
// list is kept only with two or more monitors; with one (or an answer of the wrong shape) every
// rule falls back to the whole window.
//
// createScreens(ctx) sets on ctx: screenList (read-only, the current list), screenAt,
// screenBounds, primaryScreen, primaryCentre, floorLift, refreshScreens, and startScreens (first
// refresh now, then every 10 s).
import { finite } from '../page/helpers.js';

export const SCREENS_MS = 10000;

const isNum = (v) => finite(v) !== null;

/** The answer as a list of monitors, or [] when it is not a list of records of finite numbers. */
export function screenRecords(answer) {
  if (!Array.isArray(answer)) return [];
  const out = [];
  for (const r of answer) {
    if (!r || typeof r !== 'object' || Array.isArray(r)) return [];
    if (!isNum(r.x) || !isNum(r.w) || r.w <= 0) return [];
    if ((r.top != null && !isNum(r.top)) || (r.bottom != null && !isNum(r.bottom))) return [];
    const rec = { x: r.x, w: r.w, primary: r.primary === true };
    if (r.top != null) rec.top = r.top;
    if (r.bottom != null) rec.bottom = r.bottom;
    out.push(rec);
  }
  return out.length >= 2 ? out : [];
}

/** The record holding x, else the one whose middle is nearest (the earlier on a tie). */
export function screenAtIn(list, x) {
  if (!list.length) return null;
  const hit = list.find((r) => r.x <= x && x < r.x + r.w);
  if (hit) return hit;
  let best = null;
  let bestD = Infinity;
  for (const r of list) {
    const d = Math.abs(r.x + r.w / 2 - x);
    if (d < bestD) { best = r; bestD = d; }
  }
  return best;
}

/** {l, r, t, b} of the monitor at x, or of the whole view with fewer than two monitors. */
export function boundsIn(list, x, width, height) {
  const s = list.length >= 2 ? screenAtIn(list, x) : null;
  if (!s) return { l: 0, r: width, t: 0, b: height };
  return { l: s.x, r: s.x + s.w, t: s.top ?? 0, b: s.bottom ?? height };
}

export function primaryIn(list) {
  return list.find((r) => r.primary) ?? list[0] ?? null;
}

export function createScreens(ctx) {
  let list = [];
  let answered = false;
  let timer = null;

  const inner = () => ctx.size();
  const screenAt = (x) => screenAtIn(list, x);
  const screenBounds = (x) => { const s = inner(); return boundsIn(list, x, s.w, s.h); };
  const primaryScreen = () => primaryIn(list);
  function primaryCentre() {
    const p = primaryScreen();
    return p ? p.x + p.w / 2 : (ctx.viewWidth ?? inner().w) / 2;
  }

  // How far the floor stands above the window's bottom at x: a shorter monitor's bottom.
  function floorLift(x) {
    const lift = ctx.game?.floorLift;
    if (lift != null) {
      const v = finite(typeof lift === 'function' ? lift(x) : lift);
      if (v !== null) return v;
    }
    if (list.length < 2 || ctx.edge !== 'bottom') return 0;
    const s = screenAt(x);
    if (!s || s.bottom == null) return 0;
    return Math.max(0, inner().h - s.bottom);
  }

  async function refreshScreens() {
    let answer;
    try {
      answer = await ctx.invoke('screens');
    } catch {
      return; // the next tick asks again
    }
    const before = JSON.stringify(list);
    list = screenRecords(answer);
    ctx.doc?.documentElement?.style?.setProperty?.('--home-x', `${primaryCentre()}px`);
    if (!answered) {
      answered = true;
      const p = primaryScreen();
      const pet = ctx.pet;
      if (p && pet && (pet.x < p.x || pet.x > p.x + p.w)) pet.x = p.x + 0.85 * p.w;
    }
    if (JSON.stringify(list) !== before) ctx.room?.gamesChanged?.();
  }

  function startScreens() {
    refreshScreens();
    if (timer == null) timer = ctx.timers.setInterval(refreshScreens, SCREENS_MS);
  }

  Object.defineProperty(ctx, 'screenList', { get: () => list, configurable: true, enumerable: true });
  Object.assign(ctx, { screenAt, screenBounds, primaryScreen, primaryCentre, floorLift, refreshScreens, startScreens });
  return ctx;
}
