// The Memories card: what the bot remembers about the person, to look at, pin, hide or forget, and
// the switches of remembering (pause, health and faith, little notes, look-backs, remembering by
// meaning, the file). Every action goes through the memory client and re-renders the view from its
// items; an action whose store command fails leaves the view as it was. Item texts go in as text.
//
// createMemoryCard(ctx) provides the card "memories", the menu item "memories" and the open word
// "memories", and sets ctx.openMemories. It looks up, when called: memory, news, habits, brain,
// getMemoryHelper, cloud, openStory, storyBook, openJar, exportMemoryFile, importMemoryFile,
// openAccount, botSay, bot.
import { textMakers } from '../page/helpers.js';
import { svg } from '../ui/icons.js';

export const HELPER_SIZE = '23 MB';
const ON_DEVICE = 'device:';

// Icons this card draws that the page's set does not have.
const ring = (cx, cy, r) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;
export const cardIcons = {
  aboutYou: [ring(12, 8, 4), 'M4 21a8 8 0 0 1 16 0', 'M18 4l.8 1.6 1.7.3-1.2 1.2.3 1.7-1.6-.8'],
  calendar: ['M4 6h16v14H4z', 'M4 10h16', 'M8 3v4', 'M16 3v4', 'M8 14h2', 'M13 14h3'],
  together: ['M12 20s-7-4.4-7-10a4 4 0 0 1 7-2.6A4 4 0 0 1 19 10c0 5.6-7 10-7 10z', 'M9 11l2 2 4-4'],
  info: [ring(12, 12, 9), 'M12 11v5', 'M12 8v.5'],
  back: ['M15 5l-7 7 7 7'],
  pin: ['M9 4h6l-1 5 3 3H7l3-3z', 'M12 12v8'],
  eye: ['M2 12s3.6-6 10-6 10 6 10 6-3.6 6-10 6S2 12 2 12z', ring(12, 12, 3)],
  eyeOff: ['M2 12s3.6-6 10-6 10 6 10 6-3.6 6-10 6S2 12 2 12z', ring(12, 12, 3), 'M4 4l16 16'],
};

/** The categories: kind, title, icon, what they hold, the empty text. */
export const CATEGORIES = [
  { kind: 'you', title: 'About you', icon: cardIcons.aboutYou, empty: 'Nothing yet. Chat a bit and I’ll learn what you like.' },
  { kind: 'event', title: 'Coming up', icon: cardIcons.calendar, empty: 'Nothing coming up yet.' },
  { kind: 'moment', title: 'Together', icon: cardIcons.together, empty: 'Play with me and I’ll remember it.' },
];

/** Which category an item belongs in. */
export function categoryOf(item) {
  if (item?.kind === 'event') return 'event';
  if (item?.kind === 'moment' || item?.kind === 'chat') return 'moment';
  return 'you';
}

/** The category's rows in order: pinned first, otherwise the client's order. */
export function rowsOf(items, kind) {
  const list = (Array.isArray(items) ? items : []).filter((i) => i && categoryOf(i) === kind);
  return [...list.filter((i) => i.pin), ...list.filter((i) => !i.pin)];
}

const usShort = (ms) => new Date(ms).toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
const saidOf = (item) => (Number.isFinite(item?.meta?.said) ? item.meta.said : item?.at);

/** The day of an event key ("event:YYYY-MM-DD:…"), or null. */
export const eventDayOf = (item) => /^event:(\d{4}-\d{2}-\d{2}):/.exec(String(item?.key ?? ''))?.[1] ?? null;

/** The hover title of a row's date. `toldOn` and `eventDay` are the client's (optional). */
export function toldOnTitle(item, { toldOn, eventDay } = {}) {
  let told = '';
  try { told = toldOn?.(item) ?? ''; } catch { told = ''; }
  if (typeof told !== 'string' || !told) told = usShort(saidOf(item));
  if (item?.kind === 'moment' && item.meta?.jar) return `You said it ${told}`;
  if (item?.kind === 'moment') return told;
  let day = null;
  if (item?.kind === 'event') {
    try { day = eventDay?.(item) ?? eventDayOf(item); } catch { day = eventDayOf(item); }
  }
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(day ?? ''));
  if (m) {
    const when = new Date(+m[1], +m[2] - 1, +m[3]).toLocaleDateString('en-US', { weekday: 'short', month: 'short', day: 'numeric' });
    return `${when} · you told me ${told}`;
  }
  return `You told me ${told}`;
}

/** "the 1 thing" / "the 3 things". */
export const thingsText = (n) => (n === 1 ? 'the 1 thing' : `the ${n} things`);

/** Whether the brain has an embedding model of its own (not the on-device one). */
export function ownEmbedder(brain) {
  let m = null;
  try { m = brain?.embedModel; } catch { m = null; }
  return typeof m === 'string' && m !== '' && !m.startsWith(ON_DEVICE);
}

/** The configured site's host, for the health question's fine print. */
export function siteHost(base) {
  try { return new URL(String(base)).host || 'quorins.app'; } catch { return 'quorins.app'; }
}

export function createMemoryCard(ctx) {
  const { el, button } = textMakers(ctx);
  const mem = () => ctx.memory ?? null;
  const say = (line, secs) => {
    try { (ctx.botSay ?? ctx.say)?.(line, secs); } catch { /* a line not said is no harm */ }
  };
  let node = null; // the card while it is ours
  let view = 'home';

  const ours = () => !!node && ctx.cards?.node === node;
  const items = () => {
    const list = mem()?.items;
    return Array.isArray(list) ? list : [];
  };
  const summary = () => (typeof mem()?.summary === 'string' ? mem().summary : '');
  const isOn = () => mem()?.on !== false;


  function icon(paths) {
    return svg(ctx.doc, paths);
  }

  /** Runs a store action; re-renders only when it succeeded. */
  async function act(run, then) {
    try {
      await run();
    } catch {
      return false; // the view stays as it was
    }
    if (then) then();
    render();
    return true;
  }

  function corner(label, paths, cls, onClick) {
    const b = button(`corner ${cls}`.trim());
    b.append(icon(paths));
    b.setAttribute('aria-label', label);
    b.title = label;
    b.addEventListener('click', onClick);
    return b;
  }

  function sideHead(title) {
    const head = el('div', 'side-head');
    head.append(corner('Back', cardIcons.back, '', () => show('home')), el('h3', '', title));
    return head;
  }

  function toggle(label, on, onClick, title) {
    const b = button(`toggle${on ? ' on' : ''}`);
    b.append(el('span', 'label', label), el('i'));
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
    if (title) b.title = title;
    b.addEventListener('click', onClick);
    return b;
  }

  // ---- home ----

  function bookArt(on) {
    let art = null;
    try { art = ctx.storyBook?.(on) ?? null; } catch { art = null; }
    if (art) return art;
    // A small closed book in the bot's colour, drawn from fixed parts.
    const NS = 'http://www.w3.org/2000/svg';
    const s = ctx.doc.createElementNS(NS, 'svg');
    s.setAttribute('viewBox', '0 0 128 96');
    s.setAttribute('aria-hidden', 'true');
    s.setAttribute('class', on ? 'book-art' : 'book-art shut');
    const part = (tag, attrs) => {
      const p = ctx.doc.createElementNS(NS, tag);
      for (const [k, v] of Object.entries(attrs)) p.setAttribute(k, String(v));
      s.append(p);
      return p;
    };
    part('path', { d: 'M20 14h84a6 6 0 0 1 6 6v62a6 6 0 0 1-6 6H20z', class: 'bk-pages' });
    part('path', { d: 'M16 10h84a6 6 0 0 1 6 6v62a6 6 0 0 1-6 6H16a4 4 0 0 1-4-4V14a4 4 0 0 1 4-4z', class: 'bk-cover' });
    part('path', { d: 'M24 10v74', class: 'bk-spine' });
    part('path', { d: 'M64 38c-6-8-18-4-14 5 2 5 14 13 14 13s12-8 14-13c4-9-8-13-14-5z', class: 'bk-heart' });
    part('path', { d: 'M40 68h44', class: 'bk-line' });
    return s;
  }

  function home(card) {
    card.append(corner('Memory settings', cardIcons.info, 'info', () => show('back')));
    const book = button('book');
    book.setAttribute('aria-label', 'Our story');
    book.title = 'Our story';
    book.append(bookArt(isOn()), el('span', 'book-label', 'Our story'));
    if (!isOn()) {
      const paused = el('span', 'paused', 'Paused');
      paused.setAttribute('role', 'button');
      paused.title = 'Turn remembering back on';
      paused.addEventListener('click', (e) => {
        e.stopPropagation();
        act(() => mem()?.setOn?.(true));
      });
      book.append(paused);
    }
    book.addEventListener('click', () => { ctx.openStory?.(); });
    card.append(book);

    const all = items();
    const grid = el('div', 'tilegrid mem-tiles');
    for (const c of CATEGORIES) {
      const t = button('tile');
      t.dataset.kind = c.kind;
      t.append(icon(c.icon), el('span', 'label', c.title));
      const has = rowsOf(all, c.kind).length > 0 || (c.kind === 'you' && summary() !== '');
      if (has) t.append(el('span', 'has'));
      t.addEventListener('click', () => show(c.kind));
      grid.append(t);
    }
    if (all.some((i) => i?.meta?.jar)) {
      grid.classList.add('quad');
      const t = button('tile');
      t.dataset.kind = 'jar';
      t.append(icon('jar'), el('span', 'label', 'My jar'));
      t.addEventListener('click', () => { ctx.openJar?.(); });
      grid.append(t);
    }
    card.append(grid);
  }

  // ---- a category ----

  function row(item) {
    const m = mem();
    const li = el('li', 'mem-row');
    if (item.pin) li.classList.add('pinned');
    li.dataset.id = String(item.id);
    li.append(el('span', 'mem-text', String(item.text ?? '')));
    const date = el('small', 'mem-date', Number.isFinite(item.at)
      ? new Date(item.at).toLocaleDateString(undefined, { month: 'short', day: 'numeric' }) : '');
    date.title = toldOnTitle(item, { toldOn: m?.toldOn?.bind(m), eventDay: m?.eventDay?.bind(m) });
    li.append(date);
    const acts = el('div', 'acts');
    if (item.kind === 'moment') {
      const hidden = !!item.meta?.hide;
      const b = button(`ico eye${hidden ? '' : ' on'}`);
      const label = hidden ? 'Kept out of look-backs' : 'Look back on this';
      b.append(icon(hidden ? cardIcons.eyeOff : cardIcons.eye));
      b.setAttribute('aria-label', label);
      b.title = label;
      b.setAttribute('aria-pressed', hidden ? 'false' : 'true');
      b.addEventListener('click', () => act(() => mem()?.hide?.(item.id, !hidden)));
      acts.append(b);
    } else if (categoryOf(item) === 'you') {
      const b = button(`ico pin${item.pin ? ' on' : ''}`);
      b.append(icon(cardIcons.pin));
      b.setAttribute('aria-label', item.pin ? 'Unpin' : 'Pin: always remember this');
      b.title = item.pin ? 'Pinned' : 'Pin';
      b.setAttribute('aria-pressed', item.pin ? 'true' : 'false');
      b.addEventListener('click', () => act(() => mem()?.pin?.(item.id, !item.pin)));
      acts.append(b);
    }
    acts.append(forgetButton(item.id));
    li.append(acts);
    return li;
  }

  function forgetButton(id) {
    const x = button('x forget', '×');
    x.setAttribute('aria-label', 'Forget this');
    x.title = 'Forget this';
    x.addEventListener('click', () => act(() => mem()?.forget?.(id)));
    return x;
  }

  function category(card, kind) {
    const c = CATEGORIES.find((k) => k.kind === kind);
    card.append(sideHead(c.title));
    const list = rowsOf(items(), kind);
    const sum = kind === 'you' ? summary() : '';
    if (!list.length && !sum) {
      const empty = el('div', 'empty');
      empty.append(icon(c.icon), el('p', 'note', c.empty));
      card.append(empty);
      return;
    }
    const ul = el('ul', 'mem');
    if (sum) {
      const li = el('li', 'mem-row summary');
      li.dataset.id = 'summary';
      li.append(el('span', 'mem-text', sum));
      const acts = el('div', 'acts');
      acts.append(forgetButton('summary'));
      li.append(acts);
      ul.append(li);
    }
    for (const item of list) ul.append(row(item));
    card.append(ul);
  }

  // ---- settings ----

  function meaningToggle() {
    const brain = ctx.brain;
    if (!brain || ownEmbedder(brain)) return null;
    const on = !!brain.onDevice;
    const b = toggle('Remember by meaning', on, async () => {
      if (on) {
        brain.onDevice = false;
        try { ctx.store.set('meaning', 'off'); } catch { /* kept for this run */ }
        render();
        return;
      }
      b.disabled = true;
      let ok = false;
      try {
        const get = ctx.getMemoryHelper;
        if (typeof get !== 'function') throw new Error('no helper');
        ok = (await get()) !== false;
      } catch { ok = false; }
      say(ok ? 'Got it! Now I remember better.' : 'Couldn\'t get it. Try later?', 3);
      render();
    }, `Finds memories by meaning. ${HELPER_SIZE}, once.`);
    b.classList.add('meaning');
    return b;
  }

  function healthBlock() {
    const box = el('div', 'health');
    const m = mem();
    const on = !!m?.health;
    let asking = null; // "on" or "off" while a question shows
    const t = toggle('Health, fitness and faith', on, () => {
      if (asking === 'on') { render(); return; }
      if (asking === 'off') { act(() => mem()?.setHealth?.(false)); return; }
      if (!on) { ask('on'); return; }
      let sens = [];
      try { sens = mem()?.sensitive?.() ?? []; } catch { sens = []; }
      if (sens.length) ask('off', sens.length);
      else act(() => mem()?.setHealth?.(false));
    });
    t.classList.add('health-toggle');
    const note = el('p', 'note small');
    note.append(on
      ? 'I remember what you share about these, to cheer you on and ask how it went. I never give medical advice. '
      : 'Off: I try not to keep anything about health, fitness or faith. If one slips through, you’ll see it here, and you can forget it. ');
    const how = button('link', 'How we handle these');
    how.addEventListener('click', () => {
      Promise.resolve().then(() => ctx.invoke?.('open_page', { page: 'health-data' })).catch(() => {});
    });
    note.append(how);
    const q = el('div', 'ask');
    q.hidden = true;
    box.append(t, note, q);

    function ask(which, n = 0) {
      asking = which;
      t.classList.add('asking');
      q.replaceChildren();
      const row = el('div', 'row links');
      if (which === 'on') {
        q.append(el('p', '', ''), el('p', 'note small'), el('p', 'note small'), el('p', 'note small'));
        const [p1, p2, p3, p4] = q.children;
        p1.append(el('b', '', 'Remember health, fitness and faith?'));
        p2.textContent = 'If you say yes, I remember what you tell me about your health, fitness, diet, weight, medicines, wellbeing and faith, so I can ask how things went and cheer you on. I never give medical advice.';
        p3.textContent = `These notes stay on your devices. With an account, a locked copy is kept on ${siteHost(ctx.siteBase)}. If you use the smart brain, the notes that matter go to its AI service (Anthropic, OpenAI or Google) only to answer you, and aren't kept by us.`;
        p4.textContent = 'You can turn this off any time here, and I forget all of them.';
        const yes = button('link yes', 'Yes, remember these');
        yes.addEventListener('click', () => act(() => mem()?.setHealth?.(true)));
        const no = button('link', 'No thanks');
        no.addEventListener('click', () => render());
        row.append(yes, no);
      } else {
        q.append(el('p', '', `This forgets ${thingsText(n)} I know about these.`));
        const yes = button('link yes', 'Forget and turn off');
        yes.addEventListener('click', () => act(() => mem()?.setHealth?.(false), () => say('Turned off, and forgotten.', 3)));
        const no = button('link', 'Keep it on');
        no.addEventListener('click', () => render());
        row.append(yes, no);
      }
      q.append(row);
      q.hidden = false;
    }
    return box;
  }

  function choices() {
    const d = el('details', 'memchoices');
    d.open = true;
    d.append(el('summary', '', 'Choices'));
    const news = ctx.news;
    const st = news?.state ?? { little: 'on', back: true };
    const little = el('div', 'little');
    const label = el('span', 'label', 'Little things');
    label.append(el('small', '', 'Notes, good luck on the day, dates you gave me.'));
    const seg = el('div', 'seg');
    for (const [key, text] of [['on', 'On'], ['fewer', 'Fewer'], ['off', 'Off']]) {
      const b = button(st.little === key ? 'on' : '', text);
      b.dataset.key = key;
      b.setAttribute('aria-pressed', st.little === key ? 'true' : 'false');
      b.addEventListener('click', () => { try { ctx.news?.setLittle?.(key); } catch { return; } render(); });
      seg.append(b);
    }
    little.append(label, seg);
    d.append(little);
    d.append(toggle('Look back on old moments', st.back !== false, () => {
      try { ctx.news?.setBack?.(!(ctx.news?.state?.back !== false)); } catch { return; }
      render();
    }));
    d.append(healthBlock());
    return d;
  }

  function fileTiles() {
    const grid = el('div', 'tiles mem-file');
    if (typeof ctx.exportMemoryFile === 'function') {
      const t = button('tile');
      t.append(icon('backup'), el('span', 'label', 'Save to file'));
      t.addEventListener('click', () => {
        Promise.resolve().then(() => ctx.exportMemoryFile()).then(() => { if (ours() && view === 'back') render(); }, () => {});
      });
      grid.append(t);
    }
    if (typeof ctx.importMemoryFile === 'function') {
      const t = button('tile');
      t.append(icon('restore'), el('span', 'label', 'Load file'));
      t.addEventListener('click', () => {
        Promise.resolve().then(() => ctx.importMemoryFile()).then((got) => { if (got === true && ours()) render(); }, () => {});
      });
      grid.append(t);
    }
    if (items().length || summary()) {
      const t = button('tile forget-all');
      const label = el('span', 'label', 'Forget all');
      t.append(icon('trash'), label);
      let sure = false;
      t.addEventListener('click', () => {
        if (!sure) {
          sure = true;
          t.classList.add('sure');
          label.textContent = 'Tap again';
          return;
        }
        act(async () => {
          await mem()?.forgetAll?.();
          try { (ctx.habits?.forget ?? ctx.habits?.clear)?.call(ctx.habits); } catch { /* habits are best effort */ }
        }, () => {
          view = 'home';
          say('All forgotten. Fresh start!', 3);
        });
      });
      grid.append(t);
    }
    return grid.childNodes.length ? grid : null;
  }

  function settingsView(card) {
    card.append(sideHead('Memory settings'));
    card.append(toggle('Remembering', isOn(), () => act(() => mem()?.setOn?.(!isOn()))));
    const meaning = meaningToggle();
    if (meaning) card.append(meaning);
    card.append(choices());
    const note = el('p', 'note small mem-sync');
    if (ctx.cloud?.signedIn) note.append('Synced to your account.');
    else {
      note.append('On this computer only. ');
      const b = button('link', 'Sign in');
      b.addEventListener('click', () => ctx.openAccount?.());
      note.append(b, ' to sync.');
    }
    note.append(' Never keeps passwords, card or ID numbers, or addresses.');
    card.append(note);
    const tiles = fileTiles();
    if (tiles) card.append(tiles);
    let saved = '';
    const at = Number(ctx.store.get('savedFile'));
    if (ctx.store.get('savedFile') != null && Number.isFinite(at) && at > 0) saved = ` · saved ${usShort(at)}`;
    card.append(el('p', 'note small center', `${String(ctx.bot?.name ?? 'My')}'s memories, one file${saved}`));
  }

  // ---- frame ----

  function render() {
    if (!ours()) return;
    node.replaceChildren();
    node.dataset.view = view;
    if (view === 'home') home(node);
    else if (view === 'back') settingsView(node);
    else category(node, view);
    ctx.cards.addClose?.();
  }

  function show(v) {
    view = v;
    render();
  }

  async function openMemories() {
    try { await mem()?.ready; } catch { /* an empty memory still opens */ }
    const card = ctx.cards?.openCard?.('memories');
    if (!card) return null;
    node = card;
    view = 'home';
    render();
    return card;
  }

  ctx.menus?.provideCard?.('memories', openMemories);
  try {
    ctx.menus?.provideMenuItem?.('memories', { run: () => openMemories() });
  } catch { /* no such slot in this build */ }
  ctx.provideFeature?.('memories', () => openMemories());
  ctx.openMemories = openMemories;
  const api = { openMemories, render, get view() { return view; } };
  ctx.memoryCard = api;
  return api;
}
