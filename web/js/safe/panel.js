// The safe around the desktop: the safe tab in the Files card, the questions when a locked or empty
// safe is asked for, files and folders dropped into the safe, the Helpers slot and the do-word,
// and what the room's safe is told (its state, opening, the double tap).
//
// startSafePanel(ctx) runs after the safe object exists (ctx.safe, null on a device without one).
// It sets ctx.onSafeChanged (the safe object's talk.changed: redraws a shown tab, tells the room),
// and on the safe object: openTab(), importDrop(dataTransfer or entries, files), dropEntries(
// dataTransfer, files) and classify(name). It fills the menu slot "safe", the word "safe" and the
// brain's safe fact, and answers the room's options {safe, hasSafe, openSafe, safeTwice, importDrop}.
// It looks up, when called: cards, botSay, botAsk, bubble, pet, room, openViewer, ui, el, win, doc.
import { printSheet } from './print.js';
import { classify, safeTab } from './tab.js';

export const PANEL_TEXTS = {
  locked: 'Your safe is locked.',
  keeps: 'Your safe keeps private files locked.',
  staysShut: 'Okay, it stays shut.',
  staysOut: 'Okay, it stays out of your safe.',
  inSafe: 'In your safe.',
  tooMany: 'That folder has too many files for the safe.',
  done: 'Locked.',
  spareKey: 'I have a spare key',
};

/** Files one drop may bring into the safe, counted while its folders are walked. */
export const FOLDER_MAX = 5000;
/** How long the safe's questions wait for an answer, in seconds. */
export const ASK_SECS = 45;
/** Long announcements of a drop before the bot only says "In your safe.". */
export const LONG_SAID = 3;
/** The side of a thumbnail, in px, and its JPEG quality. */
export const THUMB_SIDE = 180;
export const THUMB_QUALITY = 0.72;

const errText = (e) => String((typeof e === 'string' ? e : e?.message) ?? '').trim();
const notNow = (e) => /Not now/.test(errText(e));

/**
 * A drop as entries, taken at once (a drop's items are gone once its event is over): a folder as
 * {dir: its entry}, a file as {file}. Without items (or entries) the plain files.
 */
export function dropEntries(dataTransfer, files = []) {
  const out = [];
  for (const it of [...(dataTransfer?.items ?? [])]) {
    if (it?.kind !== 'file') continue;
    const entry = it.webkitGetAsEntry?.() ?? null;
    if (entry?.isDirectory) out.push({ dir: entry });
    else {
      const file = it.getAsFile?.() ?? null;
      if (file) out.push({ file });
    }
  }
  return out.length ? out : [...(files ?? [])].filter(Boolean).map((file) => ({ file }));
}

const readBatch = (reader) => new Promise((resolve, reject) => reader.readEntries(resolve, reject));
const fileOf = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));

/**
 * The files of dropped entries, depth-first, each with the folder names from the dropped folder
 * down: [{file, path}]. More than `max` files fails before any file is read.
 */
export async function walkDrop(entries, max = FOLDER_MAX) {
  const found = [];
  const add = (x) => {
    if (found.length >= max) throw new Error(PANEL_TEXTS.tooMany);
    found.push(x);
  };
  async function walk(dir, path) {
    const reader = dir.createReader();
    for (;;) {
      const batch = await readBatch(reader);
      if (!batch?.length) return;
      for (const e of batch) {
        if (e.isDirectory) await walk(e, [...path, e.name]);
        else if (e.isFile) add({ entry: e, path });
      }
    }
  }
  for (const x of entries) {
    if (x.dir) await walk(x.dir, [x.dir.name]);
    else if (x.file) add({ file: x.file, path: [] });
  }
  const out = [];
  for (const x of found) out.push({ file: x.file ?? await fileOf(x.entry), path: x.path });
  return out;
}

export function startSafePanel(ctx) {
  const safe = ctx.safe ?? null;
  const store = ctx.store;
  const say = (line, secs) => {
    try { (ctx.botSay ?? ctx.say)?.(line, secs, { asked: true }); } catch { /* a line not said is no harm */ }
  };
  const ask = async (line, choices) => {
    try { return (await ctx.botAsk?.(line, choices, ASK_SECS)) ?? null; } catch { return null; }
  };
  const hush = () => { if (ctx.bubble && ctx.bubble.t > 0) ctx.bubble.t = 0; };
  let tab = null; // the shown tab: {draw, forget} and its card
  let card = null;
  let asking = false;
  let picker = null;

  const cardShown = () => !!card && ctx.cards?.node === card;

  ctx.onSafeChanged = () => {
    if (tab && cardShown()) tab.draw();
    ctx.room?.safeChanged?.();
  };
  if (!safe) return { safe: () => null, hasSafe: () => false, openSafe: () => {}, safeTwice: () => {}, importDrop: async () => 0 };

  // ---- picking files and thumbnails ----

  function pickFiles({ multiple = true, accept = '' } = {}) {
    return new Promise((resolve) => {
      picker?.remove();
      const input = ctx.el('input', 'pick-files');
      picker = input;
      input.type = 'file';
      input.multiple = !!multiple;
      if (accept) input.accept = accept;
      input.hidden = true;
      const done = (files) => {
        input.remove();
        if (picker === input) picker = null;
        resolve(files);
      };
      input.addEventListener('change', () => done([...(input.files ?? [])]));
      input.addEventListener('cancel', () => done([]));
      ctx.ui?.append?.(input);
      input.click?.();
    });
  }

  /** A JPEG data URL of a picture whose longer side is THUMB_SIDE px. */
  async function thumb(blob) {
    const win = ctx.win;
    if (!win?.createImageBitmap) return '';
    const bitmap = await win.createImageBitmap(blob);
    try {
      const k = THUMB_SIDE / Math.max(1, bitmap.width, bitmap.height);
      const canvas = ctx.doc.createElement('canvas');
      canvas.width = Math.max(1, Math.round(bitmap.width * k));
      canvas.height = Math.max(1, Math.round(bitmap.height * k));
      canvas.getContext('2d')?.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
      return canvas.toDataURL('image/jpeg', THUMB_QUALITY);
    } finally {
      bitmap.close?.();
    }
  }

  // ---- the tab ----

  function closeTab({ quiet = false } = {}) {
    const shown = cardShown();
    if (shown) ctx.cards.closeCard();
    tab = null;
    card = null;
    if (shown && !quiet) say(PANEL_TEXTS.locked, 3);
  }

  function showTab({ restore = false } = {}) {
    const node = ctx.cards?.openCard?.('files');
    if (!node) return null;
    node.classList.add('safe-card');
    card = node;
    const host = ctx.el('div', 'safe-tab');
    node.append(host);
    ctx.cards.addClose?.();
    tab = safeTab(host, {
      safe, store, say, hush, pickFiles, thumb,
      confirm: ask,
      close: closeTab,
      now: () => ctx.clock.now(),
      openViewer: (rec) => ctx.openViewer?.(rec),
      print: (sheet) => printSheet(ctx, sheet),
    }, { restore });
    return node;
  }

  function openTab() {
    if (safe.isOpen()) return showTab();
    Promise.resolve(lockedFlow()).catch(() => {});
    return null;
  }

  /** The questions of a locked or empty safe, one at a time. */
  async function lockedFlow() {
    if (asking) return;
    asking = true;
    let answer = null;
    let n = 0;
    try {
      ctx.cards?.closeCard?.();
      n = safe.count();
      if (n > 0 || safe.hasKey()) {
        const line = n > 0 ? `Your safe is locked, with ${n} ${n === 1 ? 'file' : 'files'} inside. Open it?` : 'Your safe is locked. Open it?';
        answer = (await ask(line, ['Open', 'Not now'])) === 'Open' ? 'open' : null;
      } else {
        const a = await ask(PANEL_TEXTS.keeps, ['Add a file', PANEL_TEXTS.spareKey, 'Not now']);
        answer = a === 'Add a file' ? 'add' : a === PANEL_TEXTS.spareKey ? 'restore' : null;
      }
    } finally {
      asking = false;
    }
    try {
      if (answer === 'open') {
        if (await safe.open()) showTab();
      } else if (answer === 'restore') {
        showTab({ restore: true });
      } else if (answer === 'add') {
        // The picker may never answer (closed without a choice): nothing waits on it.
        const files = await pickFiles({ multiple: true });
        if (!files.length) return;
        const put = await safe.put(files, {});
        say(put > 0 ? PANEL_TEXTS.inSafe : PANEL_TEXTS.staysOut, 3);
        if (put > 0 && safe.isOpen()) showTab();
      }
    } catch (e) {
      if (notNow(e)) say(PANEL_TEXTS.staysShut, 3);
      else say(errText(e), 5);
    }
  }

  // ---- drops ----

  /** Imports a drop: a DataTransfer (read at once) or entries taken earlier by dropEntries. */
  async function importDrop(source, files) {
    const entries = Array.isArray(source) ? source : dropEntries(source, files);
    let put = 0;
    try {
      const list = await walkDrop(entries);
      if (!list.length) return 0;
      put = await safe.put(list, {});
    } catch (e) {
      say(notNow(e) ? PANEL_TEXTS.staysOut : errText(e), 5);
      return 0;
    }
    if (!(put > 0)) { say(PANEL_TEXTS.staysOut, 3); return 0; }
    try { ctx.pet?.queueAll?.(['happy']); } catch { /* busy elsewhere */ }
    ctx.room?.spinSafe?.();
    const said = Number(store.get('safeSaid')) || 0;
    store.set('safeSaid', String(said + 1));
    let line = PANEL_TEXTS.inSafe;
    if (said < LONG_SAID) {
      const copies = (safe.elsewhere?.() ?? []).length > 0;
      line = `${put === 1 ? "It's" : `All ${put} are`} in your safe, locked.${copies ? ' Your other devices get a copy too.' : ''}`;
    }
    say(line, 4);
    return put;
  }

  // ---- what the room is told ----

  async function safeTwice() {
    if (!safe.isOpen()) { openTab(); return; }
    if (cardShown()) closeTab({ quiet: true });
    await safe.shut();
    say(PANEL_TEXTS.done, 3);
  }

  const state = () => {
    const count = safe.count();
    return count > 0 || safe.hasKey() ? { state: safe.isOpen() ? 'open' : 'shut', count } : null;
  };

  Object.assign(safe, { openTab, importDrop, dropEntries, classify });
  try { ctx.menus?.provideMenuItem?.('safe', { run: () => openTab() }); } catch { /* the ring has no slot for it */ }
  ctx.provideFeature?.('safe', () => openTab());
  if (ctx.promptProviders) ctx.promptProviders.safe = () => ({ count: safe.count(), open: safe.isOpen() });

  return {
    safe: state,
    // Only a safe with a key or items is the person's: the room shows none before that.
    hasSafe: () => state() !== null,
    openSafe: () => openTab(),
    safeTwice,
    importDrop,
  };
}
