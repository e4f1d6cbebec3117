// The crisis help card: when a line or an answer holds a crisis phrase, the bot comes over, says
// the crisis line, and a card names people who can help right now. Nothing else answers that line.
//
// createCrisis(ctx) sets ctx.openCrisis(). It looks up, when called: pet, botSay, cards, chat.
import { crisisLine } from './basic.js';

export const CRISIS_SECS = 16;

export function createCrisis(ctx) {
  const say = (text, secs, opts) => (ctx.botSay ?? ctx.say)?.(text, secs, opts);

  function drawCrisis(card) {
    const h = ctx.el('h3');
    h.textContent = 'People who can help, right now';
    const p = ctx.el('p');
    const num = ctx.el('b');
    num.textContent = '988';
    p.append('Call or text ', num, " (US), any time. It's free and private.");
    const row = ctx.el('div', 'row');
    const other = ctx.el('button', 'ghost other');
    other.type = 'button';
    other.textContent = 'Other countries';
    other.addEventListener('click', () => {
      Promise.resolve().then(() => ctx.invoke('open_page', { page: 'help' })).catch(() => {});
    });
    row.append(other);
    const note = ctx.el('p', 'note');
    note.textContent = "If you're in danger right now, call your local emergency number.";
    card.append(h, p, row, note);
  }

  function openCrisis() {
    const pet = ctx.pet;
    try {
      if (pet && pet.mode !== 'hang' && !pet.hidden && (typeof pet.has !== 'function' || pet.has('come'))) pet.queueAll?.(['come']);
    } catch { /* the card still opens */ }
    say(crisisLine, CRISIS_SECS, { asked: true });
    const card = ctx.cards?.openCard?.('crisis');
    if (!card) return null;
    ctx.cards.addClose?.();
    drawCrisis(card);
    return card;
  }

  ctx.openCrisis = openCrisis;
  return { openCrisis };
}
