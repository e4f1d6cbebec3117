// What the bot can do: the abilities card, the chat's two questions about it ("what can you do?",
// "can you set a timer?"), the brain's "right now" lines, and the launcher words whose openers
// belong to the page's frame rather than to a feature of their own ("voice", "chat", "jar").
//
// createAbilities(ctx) provides the card "abilities" and sets on ctx: openAbilities(),
// whatCanYouAsk(line) → bool (the turn then answers and opens the card), canYouAsk(line) → bool
// (answers the person itself: "happy", the row's line for 4 s, the row's word), and the prompt's
// `rightNow` provider. It looks up, when called: cards, menus (the "voice" and "jar" cards), chat,
// useFeature, bot (name), pet, botSay (or say) and what rightNowFacts reads (facts.js).
import { textMakers } from '../page/helpers.js';
import { abilityGroups } from '../chat/prompt.js';
import { canYouRow, isWhatCanYouDo } from './intents.js';
import { rightNowFacts } from './facts.js';

export const CAN_YOU_SECS = 4;

export function createAbilities(ctx) {
  const { el, button } = textMakers(ctx);
  const say = (text, secs) => (ctx.botSay ?? ctx.say)?.(text, secs);
  const botName = () => String(ctx.bot?.name ?? '') || 'Dez';

  function openAbilities() {
    const card = ctx.cards?.openCard?.('abilities');
    if (!card) return null;
    card.append(el('h3', '', `What ${botName()} can do`));
    for (const g of abilityGroups) {
      const section = ctx.el('section');
      section.append(el('b', '', g.group));
      const chips = ctx.el('div', 'chips');
      for (const item of g.items) {
        const chip = button('ghost', item.label);
        chip.dataset.word = item.word;
        chip.addEventListener('click', () => {
          ctx.cards.closeCard();
          ctx.useFeature(item.word);
        });
        chips.append(chip);
      }
      section.append(chips);
      if (g.note) section.append(el('p', 'note small', g.note));
      card.append(section);
    }
    ctx.cards.addClose?.();
    return card;
  }

  const whatCanYouAsk = (line) => isWhatCanYouDo(line);

  function canYouAsk(line) {
    const row = canYouRow(line);
    if (!row) return false;
    try { ctx.pet?.queueAll?.(['happy']); } catch { /* no pet */ }
    if (row.line) say(row.line, CAN_YOU_SECS);
    if (row.word) ctx.useFeature(row.word);
    return true;
  }

  ctx.menus?.provideCard?.('abilities', openAbilities);
  // Their cards and the chat panel start later; each is looked up when the word runs.
  ctx.provideFeature('voice', () => ctx.menus.openCard('voice'));
  ctx.provideFeature('chat', () => ctx.chat.open());
  ctx.provideFeature('jar', () => ctx.menus.openCard('jar'));
  ctx.promptProviders.rightNow = () => rightNowFacts(ctx);

  const api = { openAbilities, whatCanYouAsk, canYouAsk };
  Object.assign(ctx, api);
  return api;
}
