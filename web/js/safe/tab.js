// The safe tab of the Files card: the list of what is in the safe, with its folders, search,
// blurred thumbnails and each item's menu; the spare key card and the restore card. It only calls
// the safe object's members and speaks through the callbacks it is given; panel.js opens it.
//
// safeTab(element, opts, {restore}) draws into `element` and answers {draw}. opts:
//   safe (the safe object), store, say(text, secs), confirm(text, choices) -> answer or null,
//   pickFiles({multiple, accept}) -> files, close({quiet}) (closes the card; without quiet it also
//   says the safe is locked), openViewer (the picture viewer's record form), print(sheet) (the
//   spare key's print sheet), hush() (clears the bubble), now() (ms), thumb(blob) -> data URL or ''.
// With `restore` the tab starts on the restore card.
//
// Pure helpers for node: classify(name), kindOf(item), sizeText(bytes), ageText(t, now),
// viewOf(items, path, search).
import { plain } from '../page/helpers.js';
import { svg } from '../ui/icons.js';
import { normalizeSpare } from './spare.js';
import { askedDeviceName } from './sync.js';

export const TAB_TEXTS = {
  title: 'Your safe',
  empty: 'Empty',
  here: ', on this computer',
  andYour: ', on this computer and your ',
  showAll: 'Show all',
  blurAll: 'Blur all',
  showTitle: 'Show the pictures without the blur',
  blurTitle: 'Blur the pictures again',
  lock: 'Lock',
  find: 'Find in your safe',
  backTo: '‹ Back to ',
  yourSafe: 'your safe',
  noMatch: 'Nothing by that name.',
  nothing: 'Nothing in here yet. ',
  dropHint: 'Drop a file on the safe or on me, or tap Add.',
  add: 'Add a file',
  orDrop: 'Or drop a file on the safe, or on me.',
  takeOut: 'Take out a copy',
  remove: 'Remove from my safe',
  makeSpare: 'Make a spare key',
  lockedCopy: 'Save a locked copy',
  hideRemoved: 'Hide removed',
  putBack: 'Put back',
  outTip: " This copy isn't locked. The one in your safe still is.",
  removed: "Removed. It's in Recently removed for 30 days, if you want it back.",
  spareHead: 'Your spare key',
  spareOnce: 'Shown only now. Write it down and keep it away from your devices.',
  spareWhy: "With it and a locked copy of your safe, you can get everything back even if you lose every device. We can't get this code back for you.",
  printIt: 'Print it',
  done: 'Done',
  making: 'Making a locked copy of your safe…',
  copyDone: 'A locked copy is in your Downloads. Put it on a USB stick or your own cloud drive. It opens only with your spare key.',
  restoreHead: 'Get your safe back',
  restoreNeed: 'You need your spare key and the locked copy of your safe (a .quosafe file).',
  restorePick: 'Pick the locked copy',
  back: 'Back',
  typeAll: 'Type all 25 letters of your spare key first.',
  opening: 'Opening your locked copy…',
  spareField: 'XXXXX-XXXXX-XXXXX-XXXXX-XXXXX',
  openApp: 'Open in its app',
};

/** How many items the tab shows before it offers a search field. */
export const SEARCH_AFTER = 12;
/** Tiles in a row of the grid (the item menu opens after the tile's row). */
export const COLUMNS = 3;

const KEY_NAME = /(?:\.(?:jks|keystore|p12|pfx|pem|key|kdbx|ppk|gpg|asc|ovpn)$|^id_(?:rsa|ed25519|ecdsa|dsa)(?:\.pub)?$|^\.env$)/i;
const PAPER_NAME = /\.(?:pdf|jpe?g|png|heic|docx?)$/i;
const PAPER_WORDS = /passport|licen[cs]e|\bwill\b|tax|deed|insurance|birth|certificate|social security|ssn|bank statement|medical|contract/i;

/** What a file name looks like to the safe: 'key', 'private' (a private paper) or null. */
export function classify(name) {
  const n = String(name ?? '');
  if (KEY_NAME.test(n)) return 'key';
  if (PAPER_NAME.test(n) && PAPER_WORDS.test(n)) return 'private';
  return null;
}

/** An item's kind, for its icon: 'key', 'photo', 'video' or 'file'. */
export function kindOf(item) {
  if (classify(item?.name) === 'key') return 'key';
  const type = String(item?.type ?? '');
  if (/^image\//i.test(type)) return 'photo';
  if (/^video\//i.test(type)) return 'video';
  return 'file';
}

const KB = 1024;
const MB = 1048576;
const GB = 1073741824;

/** A byte count in words: "1023 B", "2 KB", "5.0 MB", "20 MB", "1.5 GB". */
export function sizeText(bytes) {
  const b = Math.max(0, Number(bytes) || 0);
  if (b < KB) return `${Math.round(b)} B`;
  if (b < MB) return `${Math.round(b / KB)} KB`;
  if (b < GB) return b < 10 * MB ? `${(b / MB).toFixed(1)} MB` : `${Math.round(b / MB)} MB`;
  return `${(b / GB).toFixed(1)} GB`;
}

const midnight = (t) => { const d = new Date(t); d.setHours(0, 0, 0, 0); return d.getTime(); };

/** How long ago t was, in local days: "today", "yesterday", "<n> days ago", else the local date. */
export function ageText(t, now) {
  const days = Math.round((midnight(now) - midnight(t)) / 86400000);
  if (!(days > 0)) return 'today';
  if (days === 1) return 'yesterday';
  if (days < 30) return `${days} days ago`;
  return new Date(t).toLocaleDateString();
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
const pathOf = (item) => (Array.isArray(item?.path) ? item.path.map(String) : []);
const within = (p, base) => base.every((name, i) => p[i] === name);

/**
 * What the tab shows: with a search, every item whose name or folder path holds the text; else
 * the folders one level below `path` (with how many files each holds) and the files right in it.
 */
export function viewOf(items, path = [], search = '') {
  const want = String(search ?? '').trim().toLowerCase();
  if (want) {
    const files = items.filter((it) => `${it.name ?? ''} ${pathOf(it).join(' ')}`.toLowerCase().includes(want));
    return { folders: [], files };
  }
  const folders = new Map();
  const files = [];
  for (const it of items) {
    const p = pathOf(it);
    if (p.length < path.length || !within(p, path)) continue;
    if (p.length === path.length) { files.push(it); continue; }
    const name = p[path.length];
    folders.set(name, (folders.get(name) ?? 0) + 1);
  }
  return { folders: [...folders].map(([name, count]) => ({ name, count })), files };
}

/** The device names that hold the safe, as the head line says them. */
const deviceWords = (names) => names.map(askedDeviceName).filter(Boolean);

const errText = (e) => String((typeof e === 'string' ? e : e?.message) ?? '').trim();

// Kind icons (24 × 24 path data, stroked like the page's own icons).
const ICONS = {
  key: ['M14 4a6 6 0 1 1-4.8 9.6L4 19v1h3v-2h2v-2h2l.4-.4A6 6 0 0 1 14 4z', 'M15.5 8.5h.01'],
  photo: ['M4 6h16v12H4z', 'M4 16l5-5 4 4 2-2 5 5', 'M15 9.5h.01'],
  video: ['M4 7h11v10H4z', 'M15 11l5-3v8l-5-3'],
  file: ['M6 3h8l4 4v14H6z', 'M14 3v4h4', 'M9 12h6', 'M9 16h6'],
  folder: ['M3 7a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z'],
};

// The head's picture: the safe with its door open.
const OPEN_SAFE = ['M3 4h14v16H3z', 'M17 4l4 2v12l-4 2', 'M6 8h8v8H6z', 'M8 12h4', 'M4 20v1.5', 'M16 20v1.5'];

export function safeTab(element, opts, { restore = false } = {}) {
  const { safe, store } = opts;
  const doc = element.ownerDocument;
  const now = () => opts.now?.() ?? 0;
  const say = (line, secs) => { try { opts.say?.(line, secs); } catch { /* a line not said is no harm */ } };

  const state = {
    mode: restore ? 'restore' : 'list', // 'list' | 'spare' | 'restore'
    path: [],
    search: '',
    removed: false,
    unblur: false,
    menu: null, // the item whose "···" row is open
    code: '', // the spare key shown once
  };
  const thumbs = new Map(); // id -> data URL
  const making = new Set();
  let body = null; // the part below the head that a search redraws

  const el = (tag, cls, text) => {
    const n = doc.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined) n.textContent = plain(String(text));
    return n;
  };
  const button = (cls, label, run) => {
    const b = el('button', cls, label);
    b.type = 'button';
    if (run) b.addEventListener('click', () => { Promise.resolve().then(run).catch(() => {}); });
    return b;
  };
  const icon = (paths) => svg(doc, paths);

  // ---- the list ----

  function draw() {
    if (!element.isConnected) return;
    if (state.mode === 'restore') { drawRestore(); return; }
    if (!safe.isOpen()) {
      thumbs.clear();
      state.unblur = false;
      state.mode = 'list';
      opts.close?.({});
      return;
    }
    if (state.mode === 'spare') { drawSpare(); return; }
    safe.touch?.();
    element.textContent = '';
    const items = safe.list();
    // A folder emptied by a removal is left for its parent.
    while (state.path.length && !items.some((it) => within(pathOf(it), state.path))) state.path.pop();
    element.append(head(items), tools(items));
    body = el('div', 'safe-body');
    element.append(body);
    drawBody(items);
    element.append(foot());
  }

  function head(items) {
    const top = el('div', 'safe-head');
    const pic = el('span', 'safe-pic');
    pic.append(icon(OPEN_SAFE));
    const words = el('div', 'safe-words');
    words.append(el('h3', '', state.path.at(-1) ?? TAB_TEXTS.title));
    const n = safe.count?.() ?? items.length;
    const where = deviceWords(safe.elsewhere?.() ?? []);
    const size = n ? `${plural(n, 'file', 'files')}, ${sizeText(safe.used?.() ?? 0)}` : TAB_TEXTS.empty;
    words.append(el('p', 'safe-line', size + (where.length ? TAB_TEXTS.andYour + where.join(', ') : TAB_TEXTS.here)));
    top.append(pic, words);
    return top;
  }

  /** The search field (over 12 items), the blur switch (with pictures) and Lock. */
  function tools(items) {
    const row = el('div', 'safe-tools');
    if (items.length > SEARCH_AFTER || state.search) row.append(findRow());
    if (items.some((it) => kindOf(it) === 'photo')) {
      const sw = button(`mini ghost safe-blur${state.unblur ? ' on' : ''}`, state.unblur ? TAB_TEXTS.blurAll : TAB_TEXTS.showAll, () => {
        state.unblur = !state.unblur;
        draw();
      });
      sw.title = state.unblur ? TAB_TEXTS.blurTitle : TAB_TEXTS.showTitle;
      row.append(sw);
    }
    row.append(button('mini ghost safe-lock', TAB_TEXTS.lock, () => safe.shut()));
    return row;
  }

  function findRow() {
    const input = el('input', 'safe-find');
    input.type = 'search';
    input.placeholder = TAB_TEXTS.find;
    input.setAttribute('aria-label', TAB_TEXTS.find);
    input.value = state.search;
    input.addEventListener('input', () => {
      state.search = input.value;
      state.menu = null;
      drawBody(safe.list());
    });
    return input;
  }

  function drawBody(items) {
    if (!body) return;
    body.textContent = '';
    const searching = !!state.search.trim();
    if (state.path.length && !searching) {
      const parent = state.path.at(-2) ?? TAB_TEXTS.yourSafe;
      body.append(button('link safe-up', TAB_TEXTS.backTo + parent, () => { state.path.pop(); state.menu = null; draw(); }));
    }
    const { folders, files } = viewOf(items, state.path, state.search);
    if (!folders.length && !files.length) {
      body.append(el('p', 'note safe-none', searching ? TAB_TEXTS.noMatch : TAB_TEXTS.nothing + TAB_TEXTS.dropHint));
    } else {
      const grid = el('div', 'safe-grid');
      grid.setAttribute('role', 'list');
      for (const f of folders) grid.append(folderTile(f));
      for (const it of files) grid.append(fileTile(it, files));
      body.append(grid);
      if (state.menu) placeMenu(grid);
    }
    body.append(button('safe-add', TAB_TEXTS.add, addFiles));
    if (folders.length || files.length) body.append(el('p', 'note small center', TAB_TEXTS.orDrop));
    makeThumbs(files);
  }

  function folderTile(f) {
    const b = button('safe-tile safe-folder', undefined, () => {
      state.path.push(f.name);
      state.menu = null;
      draw();
    });
    b.setAttribute('role', 'listitem');
    const art = el('span', 'safe-art');
    art.append(icon(ICONS.folder));
    b.append(art, el('span', 'safe-name', f.name), el('span', 'safe-meta', plural(f.count, 'file', 'files')));
    b.title = plain(f.name);
    return b;
  }

  function fileTile(it, shown) {
    const kind = kindOf(it);
    const tile = el('div', `safe-tile safe-file ${kind}`);
    tile.setAttribute('role', 'listitem');
    tile.dataset.id = it.id;
    const open = button('safe-open', undefined, () => openIt(it, shown));
    open.title = plain(String(it.name ?? ''));
    const art = el('span', 'safe-art');
    const thumb = thumbs.get(it.id);
    if (thumb) art.append(picture(thumb));
    else art.append(icon(ICONS[kind]));
    open.append(art, el('span', 'safe-name', it.name ?? ''), el('span', 'safe-meta', `${sizeText(it.size)}, ${ageText(it.added, now())}`));
    const more = button(`safe-more${state.menu === it.id ? ' on' : ''}`, '···', () => {
      state.menu = state.menu === it.id ? null : it.id;
      drawBody(safe.list());
    });
    more.setAttribute('aria-label', `More for ${plain(String(it.name ?? ''))}`);
    more.setAttribute('aria-expanded', state.menu === it.id ? 'true' : 'false');
    more.title = more.getAttribute('aria-label');
    tile.append(open, more);
    return tile;
  }

  function picture(src) {
    const img = el('img', `safe-thumb${state.unblur ? '' : ' blur'}`);
    img.alt = '';
    img.src = src;
    return img;
  }

  /** The open item's row of choices, after the last tile of its row. */
  function placeMenu(grid) {
    const tiles = [...grid.children];
    const at = tiles.findIndex((n) => n.dataset?.id === state.menu);
    if (at < 0) { state.menu = null; return; }
    const item = safe.list().find((it) => it.id === state.menu);
    if (!item) { state.menu = null; return; }
    const end = Math.min(tiles.length - 1, Math.ceil((at + 1) / COLUMNS) * COLUMNS - 1);
    const row = el('div', 'safe-menu');
    row.append(
      button('mini', TAB_TEXTS.takeOut, () => takeOut(item)),
      button('mini sure', TAB_TEXTS.remove, () => removeIt(item)),
    );
    tiles[end].after(row);
  }

  // ---- actions ----

  function openIt(it, shown) {
    const kind = kindOf(it);
    if ((kind === 'photo' || kind === 'video') && opts.openViewer) {
      const media = shown.filter((x) => ['photo', 'video'].includes(kindOf(x)));
      opts.openViewer({
        items: media.map((x) => ({
          kind: kindOf(x) === 'video' ? 'video' : 'image',
          load: () => safe.peek(x.id, { whole: true }),
          cap: plain(String(x.name ?? '')),
          when: ageText(x.added, now()),
        })),
        index: Math.max(0, media.indexOf(it)),
        title: state.path.at(-1) ?? TAB_TEXTS.title,
        actions: [{ label: TAB_TEXTS.openApp, run: (_item, i) => openItem(media[i] ?? it) }],
      });
      return;
    }
    return openItem(it);
  }

  async function openItem(it) {
    try { await safe.openItem(it.id); } catch { say(`I couldn't open ${plain(String(it.name ?? ''))}.`, 4); }
  }

  async function takeOut(it) {
    const name = plain(String(it.name ?? ''));
    state.menu = null;
    let where = null;
    try { where = await safe.takeOut(it.id); } catch { say(`I couldn't take out ${name}.`, 4); draw(); return; }
    if (where) {
      const first = store.get('safeOutTip') !== '1';
      if (first) store.set('safeOutTip', '1');
      say(`A copy of ${name} is in your Downloads.${first ? TAB_TEXTS.outTip : ''}`, 6);
    }
    draw();
  }

  async function removeIt(it) {
    const name = plain(String(it.name ?? ''));
    const answer = await opts.confirm?.(`Remove ${name} from your safe on every device?`, ['Remove', 'Keep it']);
    if (answer !== 'Remove') return;
    state.menu = null;
    try {
      await safe.remove(it.id);
      say(TAB_TEXTS.removed, 5);
    } catch (e) { say(errText(e), 5); }
    draw();
  }

  async function addFiles() {
    const files = [...((await opts.pickFiles?.({ multiple: true })) ?? [])];
    if (!files.length) return;
    try {
      const n = await safe.put(files.map((file) => ({ file, path: [...state.path] })), {});
      if (n > 0) say(n === 1 ? 'In your safe.' : `${n} things in your safe.`, 3);
    } catch (e) { say(errText(e), 5); }
    draw();
  }

  /** Thumbnails of the photos shown, one at a time, while the tab is up and the safe open. */
  async function makeThumbs(files) {
    if (!opts.thumb) return;
    for (const it of files) {
      if (kindOf(it) !== 'photo' || thumbs.has(it.id) || making.has(it.id)) continue;
      if (!element.isConnected || !safe.isOpen()) return;
      making.add(it.id);
      try {
        const blob = await safe.peek(it.id);
        const url = blob ? await opts.thumb(blob) : '';
        if (url && safe.isOpen()) {
          thumbs.set(it.id, url);
          const art = element.querySelector(`.safe-file[data-id="${it.id}"] .safe-art`);
          if (art) { art.textContent = ''; art.append(picture(url)); }
        }
      } catch { /* its icon stays */ } finally { making.delete(it.id); }
    }
  }

  // ---- the foot: spare key, locked copy, removed items ----

  function foot() {
    const box = el('div', 'safe-foot');
    const row = el('div', 'row safe-footrow');
    const spare = !!safe.hasSpare?.();
    row.append(button('mini ghost safe-spare', spare ? TAB_TEXTS.lockedCopy : TAB_TEXTS.makeSpare, spare ? lockedCopy : makeSpare));
    const gone = safe.removed?.() ?? [];
    if (gone.length) {
      row.append(button('link safe-gone', state.removed ? TAB_TEXTS.hideRemoved : `Recently removed (${gone.length})`, () => {
        state.removed = !state.removed;
        draw();
      }));
    }
    box.append(row);
    if (state.removed && gone.length) {
      const list = el('ul', 'safe-removed');
      for (const it of gone) {
        const li = el('li');
        const words = el('span', 'safe-rm');
        words.append(el('b', '', it.name ?? ''), el('small', '', `Removed ${ageText(it.removedAt, now())}, kept for 30 days`));
        li.append(words, button('mini', TAB_TEXTS.putBack, async () => {
          try { await safe.putBack(it.id); } catch (e) { say(errText(e), 5); }
          draw();
        }));
        list.append(li);
      }
      box.append(list);
    }
    return box;
  }

  async function makeSpare() {
    let code = null;
    try { code = await safe.makeSpare(); } catch (e) { say(errText(e), 5); return; }
    if (!code) return;
    state.code = String(code);
    state.mode = 'spare';
    draw();
  }

  async function lockedCopy() {
    say(TAB_TEXTS.making, 30);
    try {
      const where = await safe.lockedCopy();
      if (where) say(TAB_TEXTS.copyDone, 8);
      else opts.hush?.();
    } catch (e) { say(errText(e), 5); }
    state.mode = 'list';
    state.code = '';
    draw();
  }

  // ---- the spare key card ----

  function drawSpare() {
    element.textContent = '';
    element.append(el('h3', 'safe-cardhead', TAB_TEXTS.spareHead));
    const code = el('strong', 'safe-code', state.code);
    element.append(code, el('p', 'safe-once', TAB_TEXTS.spareOnce), el('p', 'note', TAB_TEXTS.spareWhy));
    const row = el('div', 'row safe-spare-row');
    row.append(
      button('mini ghost', TAB_TEXTS.printIt, () => opts.print?.({
        title: 'Quorins spare key',
        heading: 'Quorins safe: spare key',
        code: state.code,
        text: `Made ${new Date(now()).toLocaleDateString()}. With this code and a locked copy of your safe (a .quosafe file), you can get your safe back on a new device: open the bot's safe and pick "I have a spare key". Keep this somewhere safe, away from your devices.`,
      })),
      button('mini ghost', TAB_TEXTS.lockedCopy, lockedCopy),
      button('mini', TAB_TEXTS.done, () => { state.mode = 'list'; state.code = ''; draw(); }),
    );
    element.append(row);
  }

  // ---- the restore card ----

  function drawRestore() {
    element.textContent = '';
    element.append(el('h3', 'safe-cardhead', TAB_TEXTS.restoreHead), el('p', 'note', TAB_TEXTS.restoreNeed));
    const field = el('input', 'safe-codein');
    field.type = 'text';
    field.placeholder = TAB_TEXTS.spareField;
    field.setAttribute('aria-label', 'Your spare key');
    field.autocomplete = 'off';
    field.spellcheck = false;
    const err = el('p', 'err safe-err');
    err.hidden = true;
    const pickIt = async () => {
      err.hidden = true;
      const code = field.value;
      if (normalizeSpare(code).length !== 25) { err.textContent = TAB_TEXTS.typeAll; err.hidden = false; return; }
      const [file] = [...((await opts.pickFiles?.({ multiple: false, accept: '.quosafe' })) ?? [])];
      if (!file) return;
      say(TAB_TEXTS.opening, 30);
      try {
        const n = await safe.restore(file, code);
        say(`Your safe is back, with ${plural(n, 'thing', 'things')} in it.`, 6);
        state.mode = 'list';
        draw();
      } catch (e) {
        opts.hush?.();
        err.textContent = plain(errText(e));
        err.hidden = false;
      }
    };
    const row = el('div', 'row safe-restore-row');
    row.append(
      button('safe-pick', TAB_TEXTS.restorePick, pickIt),
      button('ghost', TAB_TEXTS.back, () => {
        if (safe.isOpen()) { state.mode = 'list'; draw(); } else opts.close?.({ quiet: true });
      }),
    );
    element.append(field, err, row);
  }

  draw();
  return {
    draw,
    /** Forgets the pictures (the safe locked). */
    forget() { thumbs.clear(); state.unblur = false; },
  };
}
