// The brain card: the bot's brains side by side (the cloud brain, the model servers found on this
// computer, Basic), which one answers now, and a "Use" button on the others. Inside the desktop
// app, with no brain of its own found, it also leads to the install card of a free local brain.
//
// createBrainCard(ctx) provides the card "brain" (ctx.menus.provideCard, so the Settings card's
// "Brain" row opens it) and sets ctx.openBrainCard. It looks up, when called: cards, brains
// (pickBrain, useBrain, backToBasic, brainLabel, brainIcon, found), brain, cloud (its GET of the
// cloud brain's allowance), takeFoundBrain, openGiveCard, brainInstall, agentAnswering, bot.
//
// A found offer may carry `builtin` (a brain that comes with the computer) and `ready` (false
// while it still gets ready); servers found by the brain list are neither.
import { textMakers } from '../page/helpers.js';
import { svg } from '../ui/icons.js';
import { cloudBrainInfo } from './brains.js';

/** How long the card waits for the allowance answer; later counts as unknown. */
export const ALLOWANCE_MS = 2500;

export const BRAIN_NOTES = Object.freeze({
  ai: 'Every brain here is an AI, not a person.',
  keep: "Quorins doesn't keep what you say; the cloud brain's AI service keeps it only briefly for safety, never for training.",
  size: 'About 4 GB, stays on this computer.',
});

const isCloud = (offer) => !!offer && (offer.cloud === true || offer.id === 'cloud');
const count = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/**
 * The cloud row's extra note. resting: the cloud brain rests for its daily allowance; helper: the
 * name of the brain that answers meanwhile; allowance: the service's answer, or null (unknown).
 */
export function cloudNote({ resting = false, helper = 'Basic', allowance = null } = {}) {
  if (resting) return ` · resting till tomorrow, ${helper} answers`;
  const a = allowance && typeof allowance === 'object' ? allowance : null;
  if (!a) return '';
  if (a.on === false) return ' · not available right now';
  const daily = count(a.daily);
  if (daily === null) return '';
  return ` · ${count(a.left) ?? 0} of ${daily} left today`;
}

/** The extra note of a found brain. */
export const foundNote = (offer) => (offer?.builtin === true && offer.ready === false ? ' · gets ready first' : '');

export function createBrainCard(ctx) {
  const store = ctx.store;
  const { el: text, button } = textMakers(ctx);

  /** The allowance answer, or null when the service has not answered within ALLOWANCE_MS. */
  function askAllowance() {
    const cloud = ctx.cloud;
    if (typeof cloud?.brain !== 'function') return Promise.resolve(null);
    const stop = new AbortController();
    return new Promise((resolve) => {
      const timer = ctx.timers.setTimeout(() => { stop.abort(); resolve(null); }, ALLOWANCE_MS);
      const settle = (v) => { ctx.timers.clearTimeout(timer); resolve(v); };
      Promise.resolve()
        .then(() => cloud.brain(undefined, stop.signal))
        .then((a) => settle(a && typeof a === 'object' && !Array.isArray(a) ? a : null), () => settle(null));
    });
  }

  const same = (a, b) => !!a && !!b && a.id === b.id && a.model === b.model;

  /** The local brain answering now: the current one, or the cloud brain's fallback. */
  function localInUse() {
    const b = ctx.brain;
    if (!b) return null;
    return isCloud(b.app) ? b.fallback?.app ?? null : b.app ?? null;
  }

  function use(offer, found) {
    const cards = ctx.cards;
    const brains = ctx.brains;
    if (isCloud(offer)) {
      cards.closeCard();
      store.set('ai:cloud', 'yes');
      const fallback = found.find((o) => store.get(`ai:${o.id}`) === 'yes') ?? null;
      brains.useBrain(cloudBrainInfo, true, fallback);
      return;
    }
    // Turned away from: the cloud brain, and the local brain (or fallback) answering now.
    if (isCloud(ctx.brain?.app)) store.set('ai:cloud', 'no');
    const local = localInUse();
    if (local && local.id !== offer?.id) store.set(`ai:${local.id}`, 'no');
    if (!offer) {
      cards.closeCard();
      brains.backToBasic();
      return;
    }
    ctx.takeFoundBrain(offer);
  }

  function row({ offer, note, on, found }) {
    const brains = ctx.brains;
    const label = brains.brainLabel(offer);
    const li = ctx.el('li', on ? 'on' : '');
    li.dataset.id = offer ? String(offer.id) : 'basic';
    const ic = ctx.el('span', 'brain-ic');
    ic.append(svg(ctx.doc, brains.brainIcon(offer)));
    const words = ctx.el('div', 'brain-txt');
    words.append(text('b', '', String(label.name ?? '')), text('small', '', `${label.where ?? ''}${note}`));
    li.append(ic, words);
    if (on) li.append(text('em', '', 'In use'));
    else {
      const b = button('mini', 'Use');
      b.setAttribute('aria-label', `Use ${label.name ?? ''}`);
      b.addEventListener('click', () => use(offer, found));
      li.append(b);
    }
    return li;
  }

  function draw(card, { found, allowance }) {
    const brains = ctx.brains;
    const cur = ctx.brain ?? null;
    card.replaceChildren();
    card.append(text('h3', '', 'Brain'));
    let helping = false;
    try { helping = !!ctx.agentAnswering?.(); } catch { helping = false; }
    if (helping) {
      const name = String(ctx.bot?.name ?? '') || 'me';
      card.append(text('p', 'note', `An AI helper on your computer is answering for ${name} right now.`));
    }

    const cloudOn = isCloud(cur?.app);
    const daily = cloudOn && !!cur.resting && cur.restWhy === 'daily';
    const helper = cur?.fallback ? brains.brainLabel(cur.fallback.app).name : 'Basic';
    const list = ctx.el('ul', 'brains');
    list.append(row({ offer: cloudBrainInfo, note: cloudNote({ resting: daily, helper, allowance }), on: cloudOn, found }));
    for (const o of found) {
      list.append(row({ offer: o, note: foundNote(o), on: !cloudOn && !!cur && same(cur.app, o), found }));
    }
    list.append(row({ offer: null, note: '', on: !cur, found }));
    card.append(list);

    const ai = ctx.el('p', 'note small');
    ai.append(text('span', 'ai-tag', 'AI'), ` ${BRAIN_NOTES.ai}`);
    card.append(ai, text('p', 'note small', BRAIN_NOTES.keep));

    if (ctx.inApp && ctx.onDesktop && !found.some((o) => o?.builtin !== true)) {
      const box = ctx.el('div', 'brain-add');
      const add = button('', ctx.brainInstall?.job ? 'See progress' : 'Add a free AI to this computer');
      add.addEventListener('click', () => ctx.openGiveCard());
      box.append(add, text('small', '', BRAIN_NOTES.size));
      card.append(box);
    }
    ctx.cards.addClose();
  }

  async function openBrainCard() {
    const cards = ctx.cards;
    const brains = ctx.brains;
    const refresh = Promise.resolve()
      .then(() => brains.pickBrain(false))
      .catch(() => null);
    const card = cards.openCard('brain');
    if (!card) return null;
    card.append(text('h3', '', 'Brain'));
    cards.addClose();
    const [, allowance] = await Promise.all([refresh, askAllowance()]);
    if (cards.node !== card) return null;
    const found = brains.found.filter(Boolean);
    draw(card, { found, allowance });
    return card;
  }

  ctx.menus?.provideCard?.('brain', openBrainCard);
  ctx.openBrainCard = openBrainCard;
  return { openBrainCard };
}
