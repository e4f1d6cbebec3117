// The Account card: a frame that draws the sections features register, in their order. Sign-in,
// this bot and devices, AI apps, the safe and family come with their own subsystems; the people
// on this computer are drawn by people.js.
//
// createAccount(ctx) provides the card "account" and sets ctx.openAccount and
// ctx.account = {openAccount, provideSection, redraw}.

/** Where each known section stands; others go after them in the order they came. */
export const SECTION_ORDER = ['signin', 'bot', 'devices', 'apps', 'safe', 'family', 'people'];

export function createAccount(ctx) {
  const sections = new Map(); // key -> draw(box)

  /** Registers a section: draw(box) fills the box it is given (or leaves it empty to hide). */
  function provideSection(key, draw) {
    sections.set(String(key), draw);
  }

  function ordered() {
    const rank = (k) => {
      const i = SECTION_ORDER.indexOf(k);
      return i < 0 ? SECTION_ORDER.length : i;
    };
    return [...sections.keys()].map((k, i) => [k, i]).sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1]).map(([k]) => k);
  }

  function fill(card) {
    const h = ctx.el('h3');
    h.textContent = ctx.cloud?.signedIn ? 'Account' : 'Sign in';
    card.append(h);
    for (const key of ordered()) {
      const box = ctx.el('div', 'asec');
      box.dataset.key = key;
      try {
        sections.get(key)(box);
      } catch (e) {
        ctx.win?.console?.error?.(`account section ${key}:`, e);
        continue;
      }
      if (box.childNodes.length) card.append(box);
    }
    ctx.cards?.addClose?.();
  }

  function openAccount() {
    const card = ctx.cards?.openCard?.('account');
    if (!card) return null;
    fill(card);
    return card;
  }

  /** Draws the open Account card again (after a sign-in, a person added…); nothing when closed. */
  function redraw() {
    const card = ctx.cards?.node;
    if (!card || ctx.cards.kind?.() !== 'account') return;
    card.replaceChildren();
    fill(card);
  }

  if (typeof ctx.peopleSection === 'function') provideSection('people', (box) => ctx.peopleSection(box));
  ctx.menus?.provideCard?.('account', openAccount);
  const api = { openAccount, provideSection, redraw };
  ctx.openAccount = openAccount;
  ctx.account = api;
  return api;
}
