// Feedback to the people who make the bot: a card with a text area, sent with the screen the
// person was on. The chat opens it for a line asking to give feedback, the chat panel's Report
// with its text, and the Settings card's "Feedback" tile.
//
// createFeedback(ctx) provides the card "feedback" (ctx.menus.provideCard) and sets
// ctx.openFeedback(text = '') and ctx.feedbackAsk(line) -> bool. It reads ctx.cards, ctx.chat,
// ctx.cloud (feedback), ctx.pet, ctx.botSay, ctx.timers and ctx.win.navigator.onLine.
import { charCount, cutChars, textMakers } from '../page/helpers.js';

export const FEEDBACK_CHARS = 5000;
export const MIN_CHARS = 2;
export const THANKS_MS = 5000;
export const OFFLINE = "I'm offline right now. Try again when we're back online.";

const ASK = /^\s*(send |give |leave |i have (some )?|i've got (some )?)?feedback\b|\breport (a |an )?(bug|problem|issue)\b|\bi found a bug\b/i;

/** Whether a chat line asks to give feedback. */
export function feedbackAsk(line) {
  return ASK.test(String(line ?? ''));
}

/** The kind of an open card (its first class other than "card" and "feedback"), else the empty text. */
export function screenWord(node) {
  const classes = node?.classList ? [...node.classList] : [];
  return classes.find((c) => c !== 'card' && c !== 'feedback') ?? '';
}

export function createFeedback(ctx) {
  const { el, button } = textMakers(ctx);
  const say = (line, secs) => (ctx.botSay ?? ctx.say)?.(line, secs);

  function openFeedback(text = '') {
    const screen = screenWord(ctx.cards.node);
    ctx.chat?.close?.(true);
    const card = ctx.cards.openCard('feedback');
    const area = el('textarea');
    area.rows = 4;
    area.maxLength = FEEDBACK_CHARS;
    area.placeholder = 'Type here…';
    area.setAttribute('aria-label', 'Your feedback');
    area.value = cutChars(typeof text === 'string' ? text : '', FEEDBACK_CHARS);
    const send = button('', 'Send');
    card.append(
      el('h3', '', 'Tell us what you think'),
      el('p', '', "Something broken, something you'd love, an idea. It goes straight to the people who make me."),
      area, send,
      el('small', 'note', "Please don't put passwords or card numbers in it."),
    );
    ctx.cards.addClose();

    send.addEventListener('click', async () => {
      const words = area.value.trim();
      if (charCount(words) < MIN_CHARS) { area.focus?.(); return; }
      send.disabled = true;
      send.textContent = 'Sending…';
      let ref;
      try {
        ref = await ctx.cloud.feedback(words, screen);
      } catch (e) {
        send.disabled = false;
        send.textContent = 'Send';
        const offline = ctx.win?.navigator?.onLine === false;
        say(offline ? OFFLINE : (typeof e?.message === 'string' && e.message) || "Couldn't send it. Try again.", 4);
        return;
      }
      if (ctx.cards.node !== card) return;
      const thanks = el('p', '', 'It went straight to the team.');
      if (ref) thanks.append(' Your reference is ', el('b', 'ref', ref), '.');
      card.replaceChildren(el('h3', '', 'Thank you!'), thanks);
      ctx.cards.addClose();
      ctx.pet?.queueAll?.(['happy']);
      ctx.timers.setTimeout(() => { if (ctx.cards.node === card) ctx.cards.closeCard(); }, THANKS_MS);
    });
    area.focus?.();
    return card;
  }

  ctx.menus.provideCard('feedback', () => openFeedback());
  ctx.openFeedback = openFeedback;
  ctx.feedbackAsk = feedbackAsk;
  return { openFeedback, feedbackAsk };
}
