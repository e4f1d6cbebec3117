// The memory helper: the on-device embedder that lets recall find notes by meaning when the brain
// has no embedder of its own. getMemoryHelper() downloads and loads it in the model worker
// (shown on the download card), then turns it on for this window ("meaning" = "on") and the
// brain in use, and lets the memory compute the vectors of its notes. It throws when the model
// cannot be had; the callers say so ("Couldn't get it…"), and recall goes on by words.
//
// createMemoryHelper(ctx) sets ctx.getMemoryHelper. Looked up when called: ctx.brains
// (loadMeaning), ctx.downloadCard, ctx.brain, ctx.memory.
import { ON_DEVICE_SIZE } from '../chat/brains.js';

export const HELPER_TITLE = 'Getting my memory helper';

export function createMemoryHelper(ctx) {
  async function getMemoryHelper() {
    const loadMeaning = ctx.brains?.loadMeaning;
    if (typeof loadMeaning !== 'function') throw new Error('no model worker');
    const load = (progress) => loadMeaning(progress);
    const card = ctx.downloadCard;
    if (typeof card?.fetch === 'function') await card.fetch({ title: HELPER_TITLE, size: ON_DEVICE_SIZE }, load);
    else await load();
    ctx.store.set('meaning', 'on');
    if (ctx.brain) ctx.brain.onDevice = true;
    ctx.memory?.embedNotes?.();
    return true;
  }
  ctx.getMemoryHelper = getMemoryHelper;
  return getMemoryHelper;
}
