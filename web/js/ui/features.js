// The feature launcher: one short word opens a feature (the chat's "do" word, the room's tools,
// the abilities chips and the chat's own intents all come here). Each feature provides its word:
//   ctx.provideFeature(word, run)   run(friend, name) with the named friend found, or null
// A word nobody provided does nothing, as an unknown word does.
//
// createFeatures(ctx) sets on ctx: useFeature, provideFeature, hasFeature(word). It looks up, when called: cards,
// friends, memory, menus.

import { bots, isBotKey } from '../bot/roster.js';

/** Cards that must not be pushed aside by a feature opening. */
export const IMPORTANT_CARDS = ['knock', 'ask', 'found', 'show'];

const lower = (v) => (typeof v === 'string' ? v.toLowerCase() : '');

/**
 * The friend a name means in the friends list (the relay's Map id -> entry): its bot's name, its
 * kind's roster name or its entry's name, exactly first (ignoring case), else one that contains it.
 */
export function findFriend(list, name) {
  const want = lower(String(name ?? '').trim());
  const all = list instanceof Map || Array.isArray(list) ? [...list.values()] : [];
  if (!want || !all.length) return null;
  const names = (f) => [f?.look?.name, isBotKey(f?.bot) ? bots[f.bot].name : '', f?.name].map(lower).filter(Boolean);
  return all.find((f) => names(f).includes(want)) ?? all.find((f) => names(f).some((n) => n.includes(want))) ?? null;
}

export function createFeatures(ctx) {
  const words = new Map();

  function provideFeature(word, run) {
    words.set(String(word), run);
  }

  const hasFeature = (word) => typeof words.get(String(word ?? '')) === 'function';

  function useFeature(word, name = '') {
    const kind = ctx.cards?.isOpen?.() ? ctx.cards.kind?.() : null;
    if (IMPORTANT_CARDS.includes(kind)) return;
    const run = words.get(String(word ?? ''));
    if (typeof run !== 'function') return;
    const friend = findFriend(ctx.friends?.list, name);
    try {
      const r = run(friend, String(name ?? ''));
      if (r && typeof r.catch === 'function') r.catch(() => {});
    } catch {
      // a feature that fails to open leaves the page as it was
    }
    try {
      if (ctx.memory?.isOn?.()) ctx.memory.usedFeature?.(String(word));
    } catch { /* counting is best effort */ }
  }

  // The words whose cards and acts the card frame's own subsystem has.
  const openCard = (key) => () => { ctx.menus?.openCard?.(key); };
  provideFeature('settings', openCard('settings'));
  provideFeature('account', openCard('account'));
  provideFeature('dance', () => ctx.menus?.acts?.dance());
  provideFeature('lockin', () => ctx.menus?.acts?.lockin());
  provideFeature('hush', () => ctx.menus?.acts?.hush());

  ctx.useFeature = useFeature;
  ctx.provideFeature = provideFeature;
  ctx.hasFeature = hasFeature;
  return { useFeature, provideFeature, hasFeature };
}
