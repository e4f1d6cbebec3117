// A page with the account features on the fake maker's site (tests/fakes/cloud.mjs): the card
// frame, the cloud client (its status redraws the Account card, as at the start), the device
// lock, the Account card with sign-in and feedback. Bot lines and moves are recorded.
import { makeCtx } from './fakes.mjs';
import { createCards } from '../../../web/js/ui/cards.js';
import { createMenus } from '../../../web/js/ui/menus.js';
import { createCloud } from '../../../web/js/account/cloud.js';
import { createLock } from '../../../web/js/friends/seal.js';
import { createAccount } from '../../../web/js/account/account.js';
import { createSignIn } from '../../../web/js/account/signin.js';
import { createFeedback } from '../../../web/js/account/feedback.js';

export function accountPage(site, { initial = {}, answers = {}, lock = true } = {}) {
  const ctx = makeCtx({ initial, answers });
  ctx.siteBase = site.base;
  ctx.fetch = (...a) => fetch(...a);
  const said = [];
  const acts = [];
  ctx.botSay = (text, secs) => { said.push([text, secs]); return text; };
  ctx.pet = { queueAll(a) { acts.push(...a); } };
  createCards(ctx);
  createMenus(ctx);
  createCloud(ctx, { onStatus: () => ctx.account?.redraw() });
  if (lock) createLock(ctx);
  else ctx.lock = null;
  createAccount(ctx);
  const signin = createSignIn(ctx);
  createFeedback(ctx);
  const card = () => ctx.cards.node;
  return {
    ctx, said, acts, signin, card,
    /** The texts of the open card's elements matching the selector. */
    texts: (sel) => [...(card()?.querySelectorAll(sel) ?? [])].map((n) => n.textContent),
    /** The open card's button (or link) with that text. */
    button: (label) => [...(card()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === label) ?? null,
    advance: (ms) => ctx.fake.clock.advance(ms),
  };
}

/**
 * Waits, a turn of the event loop at a time, until `fn()` is true (requests to the fake site take
 * a few). The limit is real time, a safety net: on a loaded machine the site may answer late.
 */
export async function until(fn, what = 'the page') {
  const end = Date.now() + 60000;
  while (Date.now() < end) {
    if (fn()) return;
    await new Promise((r) => setImmediate(r));
  }
  throw new Error(`${what} never got there`);
}

/** Types into a field as a person does: the value, then the input event. */
export function type(ctx, field, value) {
  field.value = value;
  field.dispatchEvent(new ctx.fake.window.Event('input', { bubbles: true }));
}

/** Submits a form as its button would. */
export function submit(ctx, form) {
  form.dispatchEvent(new ctx.fake.window.Event('submit', { bubbles: true, cancelable: true }));
}
