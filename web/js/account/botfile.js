// The bot in a file of the person's own, and "Our story".
//
// "Save to file" downloads one JSON text (one space of indentation) with what the memory and the
// bond record export, the bot identity, the person's name and the reminders; "Load file" merges
// such a file back, adding and never replacing: the memory and the bond merge by their own rules,
// a stored name stays, and the file's reminders only take the free places of the list, so the
// person's own are never pushed out. "Our story" is the timeline card of the bot's moments; its
// book drawing is what the Memories card shows.
//
// createBotFile(ctx, {me}) sets ctx.exportMemoryFile() -> bool, ctx.importMemoryFile() -> bool,
// ctx.openStory(), ctx.storyBook(on) -> svg, and ctx.botFile (the same plus loadFile(file), the
// step after the picker, and fileName()); it provides the card "story". `me` is the bot identity
// {get() -> {bot, key, at}, adopt(identity, fresh)}; without one, the cloud copy's botIdentity(ctx).
// It looks up, when called: memory, cond, reminders, bot, botKey, friends, switchBot, botModel,
// pet, botSay (or say), cards, openMemories, win, ui.
import { cutChars, finite, plain, textMakers } from '../page/helpers.js';
import { botOf, isBotKey, isColour } from '../bot/roster.js';
import { cleanReminder, MAX_REMINDERS } from '../desk/reminders.js';
import { nextTime } from '../desk/time.js';
import { botIdentity } from './vault.js';

export const MAX_FILE_BYTES = 5000000;
export const LINK_MS = 4000;
export const NAME_CHARS = 24;
export const STORY_MAX = 40;
const WHAT_CHARS = 200;

export const LINES = Object.freeze({
  saved: 'Saved. Keep it somewhere safe.',
  notSaved: "Couldn't save it. Try again?",
  added: 'Added back. Nothing here was replaced.',
  refused: "Hmm, that file isn't a Quorins backup.",
  storyEmpty: "Our story starts here. Play, chat, or go visit a friend, and I'll write it down.",
});

const pad2 = (n) => String(n).padStart(2, '0');
const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

/** "quorins-" + the bot's name in lower case + "-" + the local date + ".json". */
export function fileNameOf(botName, now) {
  const d = new Date(now);
  return `quorins-${String(botName ?? '').toLowerCase()}-${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}.json`;
}

/** The file's object. parts: {at, memory, condition, me, theirName, reminders}. */
export function fileOf({ at, memory, condition, me, theirName, reminders }) {
  return {
    quorins: 'backup',
    v: 1,
    at: new Date(at).toISOString(),
    memory,
    condition,
    me,
    extra: { theirName: typeof theirName === 'string' && theirName ? theirName : null, reminders },
  };
}

/** The file's text as parsed, or null when it is not a bot file. */
export function readFile(text) {
  let data = null;
  try { data = JSON.parse(String(text)); } catch { return null; }
  return isObject(data) && data.quorins === 'backup' ? data : null;
}

/** The name a file brings: its first 24 characters as shown text, or '' when there is none. */
export function nameFrom(extra) {
  const n = isObject(extra) && typeof extra.theirName === 'string' ? extra.theirName : '';
  return cutChars(plain(n), NAME_CHARS).trim();
}

/**
 * The file's reminders that may join `current` at `now`: entries with a number time, a text what,
 * a rule the reminders can run and an id that is not here yet; a past one-time entry is dropped, a
 * past repeating one comes at its next time. Only the free places of the list are taken, soonest
 * first: a file never pushes out one of the person's own.
 */
export function remindersToAdd(list, current, now) {
  if (!Array.isArray(list)) return [];
  const ids = new Set(current.map((r) => r.id));
  const out = [];
  for (const raw of list) {
    if (!isObject(raw) || typeof raw.at !== 'number' || !Number.isFinite(raw.at) || typeof raw.what !== 'string') continue;
    if (typeof raw.id === 'string' && ids.has(raw.id)) continue;
    const r = cleanReminder({ ...raw, what: cutChars(plain(raw.what), WHAT_CHARS) });
    if (!r) continue;
    const at = r.at > now ? r.at : r.every ? nextTime(r.every, now) : null;
    if (typeof at !== 'number' || !Number.isFinite(at)) continue;
    if (r.id) ids.add(r.id);
    out.push({ ...r, at });
  }
  const free = Math.max(0, MAX_REMINDERS - current.length);
  return out.sort((a, b) => a.at - b.at).slice(0, free);
}

/** Moments of the memory for the story: newest first, at most 40. */
export function storyMoments(items) {
  return (Array.isArray(items) ? items : [])
    .filter((i) => i?.kind === 'moment')
    .map((i, n) => [i, n])
    .sort(([a, na], [b, nb]) => (finite(b.at) ?? 0) - (finite(a.at) ?? 0) || na - nb)
    .slice(0, STORY_MAX)
    .map(([i]) => i);
}

/** A moment's date: short month and day, with the year when it is not this year's. */
export function storyDate(at, now, locale) {
  const d = new Date(at);
  const opts = { month: 'short', day: 'numeric' };
  if (d.getFullYear() !== new Date(now).getFullYear()) opts.year = 'numeric';
  return d.toLocaleDateString(locale, opts);
}

const NS = 'http://www.w3.org/2000/svg';

export function createBotFile(ctx, opts = {}) {
  const me = opts.me ?? botIdentity(ctx);
  const { el, button } = textMakers(ctx);
  const now = () => ctx.clock.now();
  const say = (line, secs) => {
    try { (ctx.botSay ?? ctx.say)?.(line, secs); } catch { /* a line not said is no harm */ }
  };
  const bodyColour = () => {
    const c = ctx.cond?.look?.body;
    return isColour(c) ? c : (ctx.bot?.body ?? botOf(ctx.botKey()).body);
  };
  let storyNode = null;

  // ---- saving ----

  const fileName = () => fileNameOf(ctx.bot?.name ?? botOf(ctx.botKey()).name, now());

  async function build() {
    const t = now();
    const name = ctx.store.get('theirName');
    let reminders = [];
    try { reminders = ctx.reminders?.list?.() ?? []; } catch { reminders = []; }
    return fileOf({
      at: t,
      // A memory that did not load throws here: no file rather than one without the memories.
      memory: await ctx.memory.exportData(),
      condition: ctx.cond?.exportData?.() ?? null,
      me: me.get(),
      theirName: name,
      reminders,
    });
  }

  /** Hands the text to the browser as a download: an object address and a hidden link, both gone after 4 s. */
  function download(text, name) {
    const win = ctx.win;
    const url = win.URL.createObjectURL(new win.Blob([text], { type: 'application/json' }));
    const a = ctx.el('a', 'file-link');
    a.href = url;
    a.download = name;
    a.hidden = true;
    (ctx.ui ?? ctx.doc.body).append(a);
    a.click();
    ctx.timers.setTimeout(() => {
      a.remove();
      try { win.URL.revokeObjectURL(url); } catch { /* already gone */ }
    }, LINK_MS);
  }

  async function exportBot() {
    try {
      const data = await build();
      download(JSON.stringify(data, null, 1), fileName());
    } catch (e) {
      ctx.win?.console?.error?.(e);
      say(LINES.notSaved, 3.5);
      return false;
    }
    ctx.store.set('savedFile', String(now()));
    say(LINES.saved, 3.5);
    return true;
  }

  // ---- loading ----

  let picker = null;
  /** The picked file, or null when the person closed the picker. */
  function pick() {
    return new Promise((resolve) => {
      picker?.remove();
      const input = ctx.el('input', 'pick-file');
      picker = input;
      input.type = 'file';
      input.accept = '.json,application/json';
      input.hidden = true;
      const done = (v) => {
        input.remove();
        if (picker === input) picker = null;
        resolve(v);
      };
      // A change with nothing in it is a missing file, told like any other refusal.
      input.addEventListener('change', () => done({ file: input.files?.[0] ?? null }));
      input.addEventListener('cancel', () => done(null));
      (ctx.ui ?? ctx.doc.body).append(input);
      input.click();
    });
  }

  async function merge(data) {
    if (isObject(data.memory)) await ctx.memory.merge(data.memory);
    if (isObject(data.condition)) ctx.cond.merge(data.condition);
    if (isObject(data.me)) await me.adopt(data.me, false);
    const name = nameFrom(data.extra);
    if (name && !ctx.store.get('theirName')) ctx.store.set('theirName', name);
    const rem = ctx.reminders;
    if (rem && isObject(data.extra) && Array.isArray(data.extra.reminders)) {
      const current = rem.list();
      const add = remindersToAdd(data.extra.reminders, current, now());
      if (add.length) rem.save([...current, ...add]);
    }
  }

  /** Loads a picked file; true when it was a bot file and merged. */
  async function loadFile(file) {
    try {
      if (!file || typeof file.size !== 'number' || file.size > MAX_FILE_BYTES) throw new Error('not a file we take');
      const data = readFile(await file.text());
      if (!data) throw new Error('not a bot file');
      await merge(data);
    } catch (e) {
      ctx.win?.console?.error?.(e);
      say(LINES.refused, 3.5);
      return false;
    }
    try { ctx.botModel?.grow?.(ctx.cond?.days ?? 0); } catch { /* the model catches up on its next swap */ }
    ctx.pet?.queueAll?.(['excited']);
    say(LINES.added, 3.5);
    return true;
  }

  async function importBot() {
    const got = await pick();
    if (!got) return false;
    return loadFile(got.file);
  }

  // ---- Our story ----

  function part(svg, tag, attrs) {
    const p = ctx.doc.createElementNS(NS, tag);
    for (const [k, v] of Object.entries(attrs)) p.setAttribute(k, String(v));
    svg.append(p);
    return p;
  }

  /** The book in the bot's body colour: open on two pages (a little screen face, lines of text), or shut. */
  function storyBook(on = true) {
    const s = ctx.doc.createElementNS(NS, 'svg');
    s.setAttribute('viewBox', '0 0 128 96');
    s.setAttribute('aria-hidden', 'true');
    s.setAttribute('class', on ? 'book-art story-book' : 'book-art story-book shut');
    s.setAttribute('style', `--bot: ${bodyColour()}`);
    if (on) {
      part(s, 'path', { d: 'M8 18q28-8 56 2q28-10 56-2v66q-28-8-56 2q-28-10-56-2z', class: 'bk-cover' });
      part(s, 'path', { d: 'M12 20q26-6 50 3v60q-24-8-50-3z', class: 'bk-pages' });
      part(s, 'path', { d: 'M66 23q24-9 50-3v60q-26-5-50 3z', class: 'bk-pages' });
      part(s, 'path', { d: 'M64 22v62', class: 'bk-spine' });
      part(s, 'rect', { x: 22, y: 34, width: 30, height: 24, rx: 7, class: 'bk-screen' });
      part(s, 'circle', { cx: 31, cy: 44, r: 2.6, class: 'bk-eye' });
      part(s, 'circle', { cx: 43, cy: 44, r: 2.6, class: 'bk-eye' });
      part(s, 'path', { d: 'M32 51q5 4 10 0', class: 'bk-smile' });
      for (const [y, w] of [[36, 34], [46, 38], [56, 30], [66, 36]]) part(s, 'path', { d: `M75 ${y}h${w}`, class: 'bk-text' });
    } else {
      part(s, 'path', { d: 'M20 14h84a6 6 0 0 1 6 6v62a6 6 0 0 1-6 6H20z', class: 'bk-pages' });
      part(s, 'path', { d: 'M16 10h84a6 6 0 0 1 6 6v62a6 6 0 0 1-6 6H16a4 4 0 0 1-4-4V14a4 4 0 0 1 4-4z', class: 'bk-cover' });
      part(s, 'path', { d: 'M24 10v74', class: 'bk-spine' });
      part(s, 'rect', { x: 48, y: 30, width: 36, height: 28, rx: 8, class: 'bk-screen' });
      part(s, 'circle', { cx: 59, cy: 42, r: 3, class: 'bk-eye' });
      part(s, 'circle', { cx: 73, cy: 42, r: 3, class: 'bk-eye' });
      part(s, 'path', { d: 'M60 50q6 4 12 0', class: 'bk-smile' });
      part(s, 'path', { d: 'M44 70h44', class: 'bk-text' });
    }
    return s;
  }

  function drawStory() {
    const card = storyNode;
    if (!card || ctx.cards.node !== card) return;
    card.replaceChildren();
    card.style?.setProperty?.('--bot', bodyColour());
    card.append(el('h3', '', 'Our story'));
    const days = Math.max(0, Math.floor(finite(ctx.cond?.days) ?? 0));
    const head = el('div', 'storyhead');
    const caption = el('span', '', `${days === 1 ? 'day' : 'days'} together`);
    caption.append(el('small', '', String(ctx.cond?.level ?? '')));
    head.append(el('b', '', String(days)), caption);
    card.append(head);
    const moments = storyMoments(ctx.memory?.items);
    if (moments.length) {
      const list = el('ol', 'timeline');
      for (const m of moments) {
        const li = el('li');
        li.append(el('small', '', storyDate(m.at, now(), ctx.locale)), el('span', 'story-text', String(m.text ?? '')));
        list.append(li);
      }
      card.append(list);
    } else {
      card.append(el('p', 'note story-empty', LINES.storyEmpty));
    }
    const row = el('div', 'row');
    const back = button('ghost', 'Back');
    back.addEventListener('click', () => { ctx.openMemories?.(); });
    row.append(back);
    card.append(row);
    ctx.cards.addClose();
  }

  async function openStory() {
    try { await ctx.memory?.ready; } catch { /* an empty story still opens */ }
    const card = ctx.cards?.openCard?.('story');
    if (!card) return null;
    storyNode = card;
    drawStory();
    return card;
  }

  ctx.menus?.provideCard?.('story', openStory);
  const api = { exportBot, importBot, loadFile, build, fileName, openStory, storyBook };
  Object.assign(ctx, {
    exportMemoryFile: exportBot,
    importMemoryFile: importBot,
    openStory,
    storyBook,
    botFile: api,
  });
  return api;
}
