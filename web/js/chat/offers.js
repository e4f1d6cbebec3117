// Getting the bot a better brain: the offers it makes in its bubble (the cloud brain, a local
// model server it found, the memory helper, a free local brain), the "give" card that explains
// the local install, and the install itself with its progress card.
//
// createOffers(ctx) sets on ctx: offerBrain (the brain choice's offer of a cloud or found brain),
// offerCloudBrain, offerFoundBrain, offerMemoryHelper, offerGiveBrain, takeFoundBrain,
// drawGiveCard, startBrainInstall, brainInstall (state). It looks up, when called: cards, chat,
// ring, away, pet, botAsk, botSay, brains, brain, memory, getMemoryHelper, downloadCard, listen.
import { platformText } from '../page/platformTexts.js';
import { cloudBrainInfo } from './brains.js';

export const SITE_NAME = 'quorins.app';
export const MEMORY_HELPER_SIZE = '23 MB';
export const INSTALL_TITLE = 'Getting my new brain';
export const INSTALL_SIZE = 'About 4 GB';
const LATER_BRAIN = "Okay! It's under Brain if you change your mind.";
const LATER_MEMORY = "Okay! It's under Memories if you change your mind.";
const GIVE_TEXT = "Want a real brain? It's free, about 4 GB, and stays on this computer.";

export const installStageLabels = {
  download: 'Getting Ollama',
  check: 'Checking it',
  setup: 'Installing',
  start: 'Starting up',
  model: 'Getting the brain',
};

const GIB = 2 ** 30;

/** The progress card's fraction and line for one "brain-install" event. */
export function installProgress({ stage, done, total } = {}) {
  const label = Object.hasOwn(installStageLabels, stage) ? installStageLabels[stage] : 'Getting ready';
  const t = Number(total);
  const d = Number(done);
  if (!Number.isFinite(t) || t <= 0) return { fraction: null, line: `${label}…` };
  const got = Number.isFinite(d) ? Math.max(0, d) : 0;
  return { fraction: Math.min(1, got / t), line: `${label}… ${(got / GIB).toFixed(1)} of ${(t / GIB).toFixed(1)} GB` };
}

/** The "How?" note: where the brain goes, with the home folder written as "~". */
export function howNote(folder, home) {
  let where = String(folder ?? '');
  if (home && (where === home || where.startsWith(`${home}/`))) where = `~${where.slice(home.length)}`;
  return platformText('giveHow').replace('{folder}', where || platformText('giveHowPlace'));
}

export function createOffers(ctx) {
  const say = (line, secs) => (ctx.botSay ?? ctx.say)?.(line, secs, { asked: true });
  const act = (a) => { try { ctx.pet?.do?.(a); } catch { /* the bot is busy */ } };
  const away = () => (typeof ctx.away === 'function' ? ctx.away() : !!ctx.away);
  const state = { brainInstall: null, folder: null };

  /** Offers wait until nothing else has the person's attention. */
  function free() {
    if (ctx.cards?.isOpen?.()) return false;
    try { if (ctx.chat?.isOpen?.()) return false; } catch { /* no panel: closed */ }
    if (ctx.ring?.isOpen?.()) return false;
    return !away();
  }

  async function ask(question, choices) {
    ctx.pet?.poke?.();
    act('curious');
    const answer = await Promise.resolve(ctx.botAsk?.(question, choices)).catch(() => null);
    return answer ?? null;
  }

  async function offerCloudBrain() {
    if (!free()) return;
    const answer = await ask(`Want me to use my cloud brain? I'd understand anything you say. It answers through ${SITE_NAME} and an AI service like Claude. I still remember what you tell me, in my memory book. The server doesn't save our chats, and the AI service keeps them only briefly for safety, never for training.`,
      ['Yes please', 'Not now']);
    if (answer === null) return;
    if (answer === 'Yes please') {
      ctx.store.set('ai:cloud', 'yes');
      const found = await Promise.resolve(ctx.brains?.listBrains?.()).catch(() => []) ?? [];
      const fallback = found.find((o) => ctx.store.get(`ai:${o.id}`) === 'yes') ?? null;
      ctx.brains?.useBrain?.(cloudBrainInfo, true, fallback);
      return;
    }
    ctx.store.set('ai:cloud', 'no');
    say(LATER_BRAIN, 3.5);
  }

  function takeFoundBrain(offer) {
    ctx.cards?.closeCard?.();
    return ctx.brains?.useBrain?.(offer, true);
  }

  async function offerFoundBrain(offer) {
    if (!offer || !free()) return;
    const name = String(offer.name ?? 'a brain');
    const answer = await ask(`I found ${name}! Want me to use it as my brain? I'd understand anything you say, and it stays on ${ctx.thisDevice ?? 'this computer'}.`,
      ['Use it', 'Not now']);
    if (answer === null) return;
    if (answer === 'Use it') {
      takeFoundBrain(offer);
      return;
    }
    ctx.store.set(`ai:${offer.id}`, 'no');
    say(LATER_BRAIN, 3.5);
  }

  /** The brain choice offers the cloud brain, or a local server it found, this way. */
  function offerBrain(offer) {
    if (offer?.cloud || offer?.id === 'cloud') return offerCloudBrain();
    return offerFoundBrain(offer);
  }

  async function factCount() {
    try {
      const items = ctx.memory?.items;
      return Array.isArray(items) ? items.filter((i) => i?.kind === 'fact').length : 0;
    } catch { return 0; }
  }

  async function offerMemoryHelper() {
    const brain = ctx.brain;
    if (!brain || brain.embedModel || brain.onDevice) return;
    if (ctx.store.get('meaning') !== null) return;
    if (!free() || (await factCount()) < 2) return;
    ctx.store.set('meaning', 'asked');
    const answer = await ask(`I'm getting to know you! Want me to remember better? I'd download a small memory helper, ${MEMORY_HELPER_SIZE}. It works right here on ${ctx.thisDevice ?? 'this computer'}, so your memories aren't sent anywhere to use it.`,
      ['Yes, please', 'Not now']);
    if (answer === null) return;
    if (answer !== 'Yes, please') {
      say(LATER_MEMORY, 3.5);
      return;
    }
    try {
      await ctx.getMemoryHelper();
      act('happy');
      say('Got it! Now I remember better.', 3.5);
    } catch {
      ctx.store.set('meaning', 'asked');
      say("Couldn't get it. It's under Memories to try later.", 3.5);
    }
  }

  async function offerGiveBrain() {
    if (!ctx.onDesktop || state.brainInstall?.job || !free()) return;
    ctx.store.set('giveBrain', 'asked');
    const answer = await ask(`${GIVE_TEXT} Setting it up takes about 10 minutes.`, ['Give me a brain', 'Not now']);
    if (answer === null) return;
    if (answer === 'Give me a brain') {
      ctx.cards?.closeCard?.();
      startBrainInstall();
      return;
    }
    say(LATER_BRAIN, 3.5);
  }

  async function brainFolder() {
    if (state.folder) return state.folder;
    try {
      const got = await ctx.invoke('brain_folder');
      if (got && typeof got.folder === 'string') state.folder = got;
    } catch { /* no answer: the note names no folder */ }
    return state.folder;
  }

  function drawGiveCard() {
    const cards = ctx.cards;
    if (cards?.kind?.() !== 'give') return;
    if (state.brainInstall?.job) {
      cards.closeCard();
      state.brainInstall.job.show();
      return;
    }
    const card = cards.node;
    card.replaceChildren();
    cards.addClose?.();
    if (state.brainInstall?.error) {
      const err = ctx.el('p', 'error');
      err.textContent = state.brainInstall.error;
      card.append(err);
    }
    const text = ctx.el('p');
    text.textContent = GIVE_TEXT;
    const row = ctx.el('div', 'row');
    const give = ctx.el('button');
    give.type = 'button';
    give.textContent = 'Give me a brain';
    const later = ctx.el('button', 'ghost');
    later.type = 'button';
    later.textContent = 'Not now';
    const how = ctx.el('button', 'ghost');
    how.type = 'button';
    how.textContent = 'How?';
    row.append(give, later, how);
    const note = ctx.el('p', 'note small');
    note.hidden = true;
    note.textContent = howNote(null);
    card.append(text, row, note);
    brainFolder().then((f) => { if (f) note.textContent = howNote(f.folder, f.home); });
    give.addEventListener('click', () => startBrainInstall());
    later.addEventListener('click', () => {
      cards.closeCard();
      say(LATER_BRAIN, 3.5);
    });
    how.addEventListener('click', () => {
      note.hidden = false;
      how.remove();
    });
  }

  function openGiveCard() {
    ctx.cards?.openCard?.('give');
    drawGiveCard();
  }

  async function startBrainInstall() {
    if (state.brainInstall?.job) {
      state.brainInstall.job.show();
      return;
    }
    if (ctx.cards?.kind?.() === 'give') ctx.cards.closeCard();
    const job = ctx.downloadCard?.start?.({
      title: INSTALL_TITLE,
      size: INSTALL_SIZE,
      onStop: () => { Promise.resolve(ctx.invoke('stop_brain_install')).catch(() => {}); },
    }) ?? { set() {}, show() {}, done() {} };
    state.brainInstall = { stage: 'download', job };
    say('Here I go! This takes a little while.', 3.5);
    act('determined');
    let failure = null;
    try {
      await ctx.invoke('give_brain');
    } catch (e) {
      failure = String(e?.message ?? e ?? '') || 'The install didn\'t finish.';
    }
    if (!failure) {
      state.brainInstall = null;
      job.done();
      const found = await Promise.resolve(ctx.brains?.listBrains?.()).catch(() => []) ?? [];
      const ollama = found.find((o) => o?.id === 'ollama');
      if (ollama) {
        ctx.brains.useBrain(ollama, true);
        return;
      }
      failure = "Ollama is installed, but I can't find it yet. Try again in a minute.";
    }
    job.done();
    if (failure === 'Stopped.') {
      state.brainInstall = null;
      say('Okay, I stopped. Maybe later!', 4);
    } else {
      state.brainInstall = { error: failure };
      let chatOpen = false;
      try { chatOpen = !!ctx.chat?.isOpen?.(); } catch { chatOpen = false; }
      if (!ctx.cards?.isOpen?.() && !chatOpen) openGiveCard();
      say(failure, 4);
    }
    act('confused');
    state.brainInstall = null;
  }

  function onProgress(payload) {
    const run = state.brainInstall;
    if (!run?.job) return;
    const p = payload && typeof payload === 'object' ? payload : {};
    const { fraction, line } = installProgress(p);
    run.job.set(fraction, line, p.stage !== run.stage);
    run.stage = p.stage;
  }

  if (ctx.onDesktop) {
    Promise.resolve(ctx.listen?.('brain-install', (ev) => onProgress(ev?.payload))).catch(() => {});
  }

  Object.assign(ctx, {
    offerBrain, offerCloudBrain, offerFoundBrain, offerMemoryHelper, offerGiveBrain,
    takeFoundBrain, drawGiveCard, startBrainInstall, openGiveCard,
  });
  Object.defineProperty(ctx, 'brainInstall', { get: () => state.brainInstall, configurable: true });
  return { offerBrain, offerCloudBrain, offerFoundBrain, offerMemoryHelper, offerGiveBrain, takeFoundBrain, drawGiveCard, startBrainInstall, onProgress, state };
}
