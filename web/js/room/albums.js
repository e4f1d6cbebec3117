// The albums: books in the room and on the albums tab's bookcase, an open album with its pages
// (card "room-book", or a free card when pinned open), reordering by dragging, files dropped on
// an album, renaming and colours, and a picture's leaf in its album with "More about this picture".
//
// createRoomAlbums(ctx, room) sets room.albums = {list(), get(id), count(id), full(id),
// withRoom(id?), byName(name), pictures(id), create(), remove(id)} and room.openAlbum(albumId,
// page, rename, {pinned}); it provides the tab "albums", the kind "book" (card, tap, own, art) and
// the box tile "album", and keeps the album books ("b:" + album id) as room things.
// It reads from the room, when called: rec(), save(), render(), model, isShown, box, cards,
// provided, photos (the picture store; null means this window keeps no large copies), snapshots(),
// addPhoto(file, album), pickPhoto(album, after), snapshot(asked), putInFrame(id), setCaption(id, text), actionsOf.
// It looks up, when called: cards, openViewer, giftPicture, safe, botSay, onDesktop, size, ui.
// Names and captions are the person's or a friend's: they only ever go in as text.
import { el } from '../page/helpers.js';
import {
  COLOURS, DEFAULT_ALBUM, MAX_ALBUMS, MAX_IN_ALBUM, NAMES, SNAPS, albumByName, albumName, albumOf, albumPictures,
  albumWithRoom, canRemove, dropPlan, listAlbums, moved, newAlbum, newAlbumId, pageSize, pagesOf, setOwnOrder,
  sideBySide, spineWidth, takeOutPicture, tileTilt,
} from './album-model.js';
import { growthCount, isPicCopy } from './record.js';

export const ALBUM = { restore: 1200, fetch: 200, hold: 380, edge: 26, edgeHold: 550, swipe: 50, drag: 6, nudge: 600, turn: 600 };

// 24 × 24 path data for the album's own buttons.
const PIN_ICON = ['M12 21v-7', 'M8 4h8l-1 5 3 3H6l3-3z'];
const SORT_ICON = ['M7 4v16', 'M3 8l4-4 4 4', 'M17 20V4', 'M13 16l4 4 4-4'];

export const ALBUM_TEXTS = {
  add: 'Add a photo',
  snap: 'Take one now',
  away: 'On your other device',
  full: 'This album is full. Take one out, or move it to another album.',
  fullSay: "That album's full.",
  snaps: (bot) => `${bot} takes these of the room now and then.`,
  awayOne: 'One picture is on your other device. It comes over when that device is on.',
  awayMany: (n) => `${n} pictures are on your other device. They come over when that device is on.`,
  pin: 'Keep it open',
  pinned: 'Pinned open. Click to let it close',
  pinSay: 'Pinned open. It stays out until you close it.',
  hintMouse: 'Or drag a picture to move it',
  hintTouch: 'Or hold a picture, then drag it',
  moved: (name) => `It's in ${name} now.`,
  sureSafe: 'Sure? It stays in Your files',
  sure: 'Sure? It leaves for good',
  inAlbum: (n) => (n === 0 ? 'An album. Nothing in it yet.' : `An album. ${n} ${n === 1 ? 'picture' : 'pictures'} in it.`),
};

const SORTS = [['mine', 'My order'], ['new', 'Newest'], ['old', 'Oldest'], ['cap', 'Caption']];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const dateOf = (t) => { const d = new Date(t); return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`; };
const bookId = (albumId) => `b:${albumId}`;

export function createRoomAlbums(ctx, room) {
  const store = ctx.store;
  const doc = ctx.doc;
  const timers = ctx.timers;
  const say = (line, secs = 3) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const bot = () => String(ctx.bot?.name ?? 'Bot');
  const rec = () => room.rec();
  const now = () => room.model.now();
  const text = (tag, cls, value) => { const e = el(doc, tag, cls); e.textContent = value; return e; };
  const button = (cls, label, run) => {
    const b = text('button', cls, label);
    b.type = 'button';
    b.addEventListener('click', (e) => { e.stopPropagation?.(); try { run(e); } catch (err) { ctx.win?.console?.error?.(err); } });
    return b;
  };
  const width = () => ctx.size?.()?.w ?? ctx.win?.innerWidth ?? 1024;
  const desk = () => !!ctx.onDesktop;
  const photos = () => room.photos ?? null;

  // ---- the albums ----

  const snapshots = () => { const s = room.snapshots?.(); return Array.isArray(s) ? s : []; };
  const list = () => listAlbums(rec(), { snapshots: snapshots().length });
  const get = (id) => list().find((a) => a.id === id) ?? null;
  const count = (id) => get(id)?.count ?? 0;
  const orderOf = (id) => get(id)?.s ?? 'new';

  function pictures(id) {
    if (id === SNAPS) return snapshots().map((_, i) => `snap:${i}`);
    return albumPictures(rec(), id, orderOf(id));
  }

  function create() {
    const own = list().filter((a) => a.id !== SNAPS);
    if (own.length >= MAX_ALBUMS) return null;
    const id = newAlbumId(now(), () => ctx.random(), rec().bk);
    if (!id) return null;
    rec().bk[id] = newAlbum(own.length, now());
    ensureBooks(false);
    room.save();
    return id;
  }

  function remove(id) {
    if (!canRemove(rec(), id)) return false;
    const a = rec().bk[id];
    a.gone = 1;
    a.m = now();
    room.save();
    return true;
  }

  /** Picture ids whose large copy is only on another device. */
  function away(id) {
    if (id === SNAPS) return [];
    const p = photos();
    return pictures(id).filter((pid) => !rec().it[pid]?.pic && !(p?.has?.(pid)) && !room.model.pictureOf(pid));
  }

  // ---- the books in the room ----

  /** Every album gets its book: the default once it has a picture, "Our room" in the box. */
  function ensureBooks(saveIt = true) {
    const it = rec().it;
    let added = false;
    for (const a of list()) {
      const id = bookId(a.id);
      if (it[id] || (a.id === DEFAULT_ALBUM && a.count === 0)) continue;
      it[id] = { k: 'book', o: a.id, t: now(), bx: { in: a.id === SNAPS ? 1 : 0, m: now() } };
      added = true;
    }
    if (added && saveIt) room.save();
    return added;
  }

  function spine(a, tag = 'span') {
    const s = el(doc, tag, 'spine');
    s.style.setProperty('--book', a.colour);
    s.append(text('span', 't', a.name));
    return s;
  }

  function bookCard(thingId) {
    const a = get(rec().it[thingId]?.o);
    if (!a) return null;
    const card = ctx.cards.openCard('room-item');
    if (!card) return null;
    room.select(thingId);
    card.append(text('h3', '', a.name), spine(a));
    card.append(text('p', 'note', ALBUM_TEXTS.inAlbum(a.count)));
    card.append(button('yes', 'Open it', () => { ctx.cards.closeCard(); openAlbum(a.id); }));
    const acts = room.actionsOf(thingId).filter((x) => x.key !== 'info' && x.key !== 'own');
    if (acts.length) {
      const group = el(doc, 'div', 'room-legend');
      group.setAttribute('role', 'group');
      group.setAttribute('aria-label', 'What you can do with it');
      group.append(text('span', 'label', 'What you can do with it'));
      for (const x of acts) {
        const b = button(`act${x.dim ? ' dim' : ''}`, x.label, () => { if (!x.dim) { x.run?.(); bookCard(thingId); } });
        b.dataset.key = x.key;
        b.title = x.caption ?? x.label;
        group.append(b);
      }
      card.append(group);
    }
    card.append(button('no', 'Done', () => ctx.cards.closeCard()));
    ctx.cards.addClose?.();
    return card;
  }

  room.provide('book', {
    tap: (id) => { const a = rec().it[id]?.o; if (a) openAlbum(a); },
    own: (id) => { const a = rec().it[id]?.o; if (a) openAlbum(a); },
    card: bookCard,
    art: (id) => { const a = get(rec().it[id]?.o); return a ? spine(a) : null; },
  });

  // ---- the albums tab and the box tile ----

  function drawTab(body) {
    const shelf = el(doc, 'div', 'bookcase');
    for (const a of list()) {
      const b = spine(a, 'button');
      b.type = 'button';
      b.style.setProperty('--thick', `${spineWidth(a.count)}px`);
      b.setAttribute('aria-label', a.name);
      b.title = a.name;
      b.addEventListener('click', () => { ctx.cards.closeCard(); openAlbum(a.id); });
      shelf.append(b);
    }
    if (list().filter((a) => a.id !== SNAPS).length < MAX_ALBUMS) {
      const b = button('spine new', '', () => {
        const id = create();
        ctx.cards.closeCard();
        if (id) openAlbum(id, 0, true);
      });
      b.append(text('span', 't', NAMES.fresh));
      b.setAttribute('aria-label', NAMES.fresh);
      b.title = NAMES.fresh;
      shelf.append(b);
    }
    body.append(shelf);
  }
  drawTab.label = 'Albums';
  room.provideTab('albums', drawTab);

  room.provideBoxTiles(() => {
    const id = bookId(DEFAULT_ALBUM);
    if (rec().it[id]) return [];
    const anyPics = Object.values(rec().it).some((t) => t.k === 'pic');
    const why = growthCount(rec(), 'plant') >= 7 || anyPics || snapshots().length > 0 || room.isShown('o:camera');
    if (!why) return [];
    const a = get(DEFAULT_ALBUM);
    return [{
      key: 'album', label: 'Album', art: spine(a),
      tap: () => {
        if (!rec().it[id]) rec().it[id] = { k: 'book', o: DEFAULT_ALBUM, t: now(), bx: { in: 1, m: now() } };
        room.box?.takeOut?.(id);
      },
    }];
  });

  // ---- an open album ----

  const open = new Map(); // album id -> {node, page, rename, sort, pinned, close()}

  function readPins() {
    let v = null;
    try { v = JSON.parse(store.get('bookPins') ?? '{}'); } catch { v = null; }
    const out = {};
    if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
    for (const [id, p] of Object.entries(v)) {
      if (p && Number.isFinite(p.x) && Number.isFinite(p.y)) out[id] = { x: p.x, y: p.y, at: Number.isFinite(p.at) ? Math.max(0, Math.floor(p.at)) : 0 };
    }
    return out;
  }
  const writePins = (pins) => store.set('bookPins', JSON.stringify(pins));
  function setPin(id, spot) {
    const pins = readPins();
    if (spot) pins[id] = spot; else delete pins[id];
    writePins(pins);
  }

  function openAlbum(albumId, page = 0, rename = false, opts = {}) {
    const a = get(albumId);
    if (!a) return null;
    ensureBooks();
    const was = open.get(albumId);
    if (was?.pinned) {
      was.page = Number.isFinite(page) ? page : was.page;
      draw(was);
      was.node.classList.add('nudge');
      timers.setTimeout(() => was.node.classList.remove('nudge'), ALBUM.nudge);
      return was.node;
    }
    watchPhotos();
    if (away(albumId).length || wanted(albumId)) timers.setTimeout(() => photos()?.nudge?.({ opened: true }), ALBUM.fetch);
    const st = { id: albumId, page: Math.max(0, Math.floor(Number(page) || 0)), rename: !!rename, sort: false, pinned: false };
    if (opts?.pinned && desk()) return openPinned(st, opts.at ?? readPins()[albumId]);
    const card = ctx.cards.openCard('room-book');
    if (!card) return null;
    st.node = card;
    st.close = () => { if (ctx.cards.node === card) ctx.cards.closeCard(); };
    open.set(albumId, st);
    ctx.cards.beforeClose?.('room-book', (node) => {
      if (open.get(albumId)?.node === node) open.delete(albumId);
      if (ctx.cards.node === node) ctx.cards.closeCard();
    });
    wire(st);
    draw(st);
    card.focus?.();
    return card;
  }

  function openPinned(st, spot) {
    const node = el(doc, 'div', 'card room-book pinned');
    st.node = node;
    st.pinned = true;
    const at = spot ?? { x: width() / 2, y: (ctx.size?.()?.h ?? 800) - 120 };
    st.spot = { x: at.x, y: at.y };
    if (Number.isFinite(spot?.at)) st.page = spot.at;
    Object.assign(node.style, { position: 'fixed', left: `${Math.round(at.x)}px`, top: `${Math.round(at.y)}px` });
    ctx.ui?.appendChild(node);
    const off = room.addPiece?.({ el: node, front: true, rect: () => rectOf(node) }) ?? (() => {});
    st.close = () => { off(); node.remove(); open.delete(st.id); };
    open.set(st.id, st);
    dragFree(st);
    wire(st);
    draw(st);
    return node;
  }

  const rectOf = (n) => { const b = n?.getBoundingClientRect?.(); return b && b.width > 0 ? { x: b.left, y: b.top, w: b.width, h: b.height } : null; };

  /** A pinned card moves by its background, once the pointer went 5 px; its place is kept. */
  function dragFree(st) {
    const node = st.node;
    let d = null;
    const move = (e) => {
      if (!d) return;
      const dx = e.clientX - d.x;
      const dy = e.clientY - d.y;
      if (!d.on && Math.hypot(dx, dy) < 5) return;
      d.on = true;
      node.classList.add('held');
      st.spot = { x: d.from.x + dx, y: d.from.y + dy };
      Object.assign(node.style, { left: `${Math.round(st.spot.x)}px`, top: `${Math.round(st.spot.y)}px` });
    };
    const up = () => {
      if (d?.on && open.get(st.id) === st) setPin(st.id, { ...st.spot, at: st.page });
      d = null;
      node.classList.remove('held');
      ctx.win?.removeEventListener?.('pointermove', move);
      ctx.win?.removeEventListener?.('pointerup', up);
    };
    node.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || d || e.target?.closest?.('button, input, .book')) return;
      d = { x: e.clientX, y: e.clientY, from: { ...st.spot }, on: false };
      ctx.win?.addEventListener?.('pointermove', move);
      ctx.win?.addEventListener?.('pointerup', up);
    });
  }

  function pin(st) {
    if (st.pinned) {
      // Unpinned, it opens again as an ordinary card where it stood.
      setPin(st.id, null);
      const spot = st.spot;
      st.close();
      if (ctx.cards) ctx.cards.lastCardSpot = { x: spot.x, y: spot.y, at: ctx.clock.mono() };
      openAlbum(st.id, st.page);
      return;
    }
    // A card stands by its bottom middle: its left and top.
    const r = rectOf(st.node);
    const left = Number.parseFloat(st.node.style.left);
    const top = Number.parseFloat(st.node.style.top);
    const spot = {
      x: Number.isFinite(left) ? left : r ? r.x + r.w / 2 : width() / 2,
      y: Number.isFinite(top) ? top : r ? r.y + r.h : (ctx.size?.()?.h ?? 800) - 120,
      at: st.page,
    };
    setPin(st.id, spot);
    st.close();
    open.delete(st.id);
    openPinned({ id: st.id, page: st.page, rename: false, sort: false }, spot);
    say(ALBUM_TEXTS.pinSay, 3);
  }

  /** Arrow keys, swipes and dropped files on an open album. */
  function wire(st) {
    const node = st.node;
    node.tabIndex = -1;
    node.addEventListener('keydown', (e) => {
      if (e.target?.closest?.('input')) return;
      if (e.key === 'ArrowLeft') { e.preventDefault?.(); turn(st, -1); } else if (e.key === 'ArrowRight') { e.preventDefault?.(); turn(st, 1); }
    });
    // A swipe over the pages turns them; a press that moved the card or lifted a picture does not.
    let from = null;
    node.addEventListener('pointerdown', (e) => {
      from = e.target?.closest?.('.book') ? { x: e.clientX, y: e.clientY, left: node.style.left, top: node.style.top } : null;
    });
    node.addEventListener('pointerup', (e) => {
      const f = from;
      from = null;
      if (!f || st.lifted || st.lift || node.style.left !== f.left || node.style.top !== f.top) return;
      const dx = e.clientX - f.x;
      if (Math.abs(dx) > ALBUM.swipe) turn(st, dx < 0 ? 1 : -1);
    });
    node.addEventListener('dragover', (e) => {
      e.preventDefault?.();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
      node.classList.add('drop');
    });
    node.addEventListener('dragleave', () => node.classList.remove('drop'));
    node.addEventListener('drop', (e) => {
      e.preventDefault?.();
      node.classList.remove('drop');
      dropFiles(st.id, e.dataTransfer?.files ?? []);
    });
  }

  /** Files dropped on an album: pictures only, at most 10, as many as fit. */
  function dropFiles(albumId, files) {
    if (albumId === SNAPS) { say('Only pictures go in an album.', 3); return 0; }
    const plan = dropPlan(files, count(albumId));
    say(plan.line, 3);
    if (!plan.take.length) { if (count(albumId) >= MAX_IN_ALBUM) openAlbum(albumId); return 0; }
    for (const f of plan.take) {
      try { room.addPhoto?.(f, albumId); } catch (e) { ctx.win?.console?.error?.(e); }
    }
    return plan.take.length;
  }

  /** The pages as views: two pages side by side on a wide window, one on a narrow one. */
  function viewsOf(st) {
    const a = get(st.id);
    const ids = pictures(st.id);
    const addTile = st.id === SNAPS ? typeof room.snapshot === 'function' : a.count < MAX_IN_ALBUM;
    const pages = pagesOf(ids, { add: addTile, per: pageSize(width()) });
    const two = sideBySide(width());
    const views = [];
    for (let i = 0; i < pages.length; i += two ? 2 : 1) views.push(pages.slice(i, i + (two ? 2 : 1)));
    return { ids, views };
  }

  function turn(st, by) {
    const { views } = viewsOf(st);
    const next = Math.max(0, Math.min(views.length - 1, st.page + by));
    if (next === st.page) return false;
    st.page = next;
    st.turned = by;
    if (st.pinned) setPin(st.id, { ...st.spot, at: st.page });
    draw(st);
    return true;
  }

  function draw(st) {
    const a = get(st.id);
    if (!a) { st.close?.(); return; }
    const node = st.node;
    const focus = doc.activeElement && node.contains(doc.activeElement);
    node.textContent = '';
    node.style.setProperty('--book', a.colour);
    node.dataset.album = a.id;
    const { ids, views } = viewsOf(st);
    st.page = Math.max(0, Math.min(views.length - 1, st.page));

    const tools = el(doc, 'div', 'frame-acts');
    if (desk()) {
      const label = st.pinned ? ALBUM_TEXTS.pinned : ALBUM_TEXTS.pin;
      const b = button(`pin${st.pinned ? ' on' : ''}`, '', () => pin(st));
      b.append(ctx.svg?.(PIN_ICON) ?? text('span', '', '📌'));
      b.setAttribute('aria-label', label);
      b.title = label;
      tools.append(b);
    }
    if (a.count > 1 && a.id !== SNAPS) {
      const b = button(`sort${st.sort ? ' on' : ''}`, '', () => { st.sort = !st.sort; draw(st); });
      b.append(ctx.svg?.(SORT_ICON) ?? text('span', '', '⇅'));
      b.setAttribute('aria-label', 'Sort');
      b.title = 'Sort';
      tools.append(b);
    }
    node.append(tools);

    const head = el(doc, 'div', 'book-head');
    head.append(text('h3', '', a.name));
    if (a.count >= 0.8 * MAX_IN_ALBUM && a.id !== SNAPS) head.append(text('span', 'fill', `${a.count} of ${MAX_IN_ALBUM}`));
    node.append(head);

    if (st.sort) {
      const panel = el(doc, 'div', 'book-sort');
      for (const [key, label] of SORTS) {
        const b = button(a.s === key ? 'on' : '', label, () => { setOrder(a.id, key); st.sort = false; draw(st); });
        b.dataset.key = key;
        panel.append(b);
      }
      node.append(panel, text('p', 'note hint', desk() ? ALBUM_TEXTS.hintMouse : ALBUM_TEXTS.hintTouch));
    }
    if (st.rename && a.id !== SNAPS) node.append(renamePanel(st, a));

    const two = sideBySide(width());
    const book = el(doc, 'div', `book${two ? '' : ' one'}`);
    const spread = el(doc, 'div', 'pages');
    let index = 0;
    for (let v = 0; v < st.page; v++) for (const p of views[v]) index += p.filter((x) => x !== '+').length;
    for (const page of views[st.page] ?? []) {
      const leaf = el(doc, 'div', 'page');
      for (const x of page) {
        if (x === '+') { leaf.append(addTile(st)); continue; }
        leaf.append(pictureTile(st, x, ids.indexOf(x), index++));
      }
      spread.append(leaf);
    }
    if (two && spread.children.length === 1) spread.append(el(doc, 'div', 'page'));
    book.append(spread);
    if (st.turned && !reduced()) turning(book, st.turned, two);
    st.turned = 0;
    node.append(book);

    if (a.id !== SNAPS && a.count >= MAX_IN_ALBUM) node.append(text('p', 'note', ALBUM_TEXTS.full));
    if (a.id === SNAPS) node.append(text('p', 'note', ALBUM_TEXTS.snaps(bot())));
    const n = away(a.id).length;
    if (n) node.append(text('p', 'note away', n === 1 ? ALBUM_TEXTS.awayOne : ALBUM_TEXTS.awayMany(n)));

    const thing = rec().it[bookId(a.id)];
    if (thing) {
      const acts = el(doc, 'div', 'leaf-acts');
      if (room.isShown(bookId(a.id))) {
        acts.append(button('link about', 'About this album', () => { st.close(); room.cards?.openThingCard?.(bookId(a.id)); }));
        acts.append(button('link boxit', 'Put it in the box', () => { st.close(); room.box?.putAway?.(bookId(a.id)); }));
      } else {
        acts.append(button('link boxit', 'Take it out of the box', () => { room.box?.takeOut?.(bookId(a.id)); draw(st); }));
      }
      node.append(acts);
    }

    const keys = el(doc, 'div', 'book-keys');
    keys.append(button('link all', 'All albums', () => { st.close(); room.open?.('albums'); }));
    const pager = el(doc, 'span', 'pager');
    const back = button('turner prev', '‹', () => turn(st, -1));
    back.setAttribute('aria-label', 'Previous page');
    back.disabled = st.page === 0;
    const fwd = button('turner next', '›', () => turn(st, 1));
    fwd.setAttribute('aria-label', 'Next page');
    fwd.disabled = st.page >= views.length - 1;
    pager.append(back, text('span', 'at', `${st.page + 1} of ${views.length}`), fwd);
    keys.append(pager);
    if (a.id !== SNAPS) keys.append(button('link rename', 'Rename', () => { st.rename = !st.rename; draw(st); }));
    else keys.append(el(doc, 'span'));
    node.append(keys);
    if (st.pinned) {
      const x = button('close', '×', () => { setPin(st.id, null); st.close(); });
      x.setAttribute('aria-label', 'Close');
      x.title = 'Close';
      node.insertBefore(x, node.firstChild);
    } else {
      ctx.cards.addClose?.();
    }
    if (focus) node.focus?.();
  }

  /** A page turn: a leaf with two faces turns about the gutter (one page: the page slides). */
  function turning(book, by, two) {
    if (!two) {
      book.querySelector('.page')?.classList.add(by > 0 ? 'back' : 'away');
      return;
    }
    const leaf = el(doc, 'div', `turning ${by > 0 ? 'over-left' : 'over-right'}`);
    leaf.append(el(doc, 'div', 'leaf-face'), el(doc, 'div', 'leaf-face'));
    book.append(leaf);
    timers.setTimeout(() => leaf.remove(), ALBUM.turn);
  }

  const reduced = () => !!ctx.win?.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches;

  function setOrder(albumId, key) {
    const r = rec();
    const a = r.bk[albumId] ?? (r.bk[albumId] = { n: '', c: 0, t: 0, m: now() });
    a.s = key;
    a.m = now();
    room.save();
  }

  function addTile(st) {
    const snaps = st.id === SNAPS;
    const label = snaps ? ALBUM_TEXTS.snap : ALBUM_TEXTS.add;
    const b = button('ph add', '', () => {
      if (snaps) { Promise.resolve(room.snapshot?.(true)).then(() => { if (open.get(st.id) === st) draw(st); }); return; }
      room.pickPhoto(st.id, () => { if (open.get(st.id) === st) draw(st); });
    });
    b.append(text('b', '', '+'), text('small', '', label));
    b.setAttribute('aria-label', label);
    b.title = label;
    return b;
  }

  function snapEntry(x) {
    const i = Number(String(x).slice(5));
    return snapshots()[i] ?? null;
  }

  function srcOf(x) {
    if (String(x).startsWith('snap:')) { const s = snapEntry(x)?.pic; return isPicCopy(s) || /^data:image\/jpeg;base64,/.test(s ?? '') ? s : ''; }
    return room.model.pictureOf(x) || '';
  }
  const captionOf = (x) => (String(x).startsWith('snap:') ? String(snapEntry(x)?.what ?? '') : String(rec().it[x]?.cap ?? ''));

  function pictureTile(st, x, at, index) {
    const b = el(doc, 'button', 'ph');
    b.type = 'button';
    b.dataset.id = x;
    b.style.setProperty('--tip', `${tileTilt(index)}deg`);
    const src = srcOf(x);
    if (!src && photos()?.has?.(x)) {
      // Stored here but not read yet: read it, then draw again.
      b.classList.add('loading');
      if (!st.loading?.has(x)) {
        (st.loading ??= new Set()).add(x);
        Promise.resolve(photos().load?.([x])).then(() => { if (open.get(st.id) === st && srcOf(x)) draw(st); }, () => {});
      }
    } else if (src) {
      const img = el(doc, 'img');
      img.alt = '';
      img.src = src;
      b.append(img);
    } else {
      b.classList.add('away');
      b.append(text('span', 'away', ALBUM_TEXTS.away));
    }
    const cap = captionOf(x);
    if (cap) b.append(text('i', '', cap));
    b.setAttribute('aria-label', cap || 'A picture');
    b.addEventListener('click', () => { if (st.lifted) return; openLeaf(st.id, at); });
    if (st.id !== SNAPS) b.addEventListener('pointerdown', (e) => lift(st, x, b, e));
    return b;
  }

  // ---- reordering ----

  function lift(st, id, tile, e) {
    if (e.button != null && e.button !== 0) return;
    if (get(st.id)?.count < 2) return;
    const touch = e.pointerType === 'touch';
    const d = { id, x: e.clientX, y: e.clientY, on: !touch, moved: false, gap: null, edge: null, timer: null };
    st.lift = d;
    if (touch) d.timer = timers.setTimeout(() => { d.on = true; tile.classList.add('lifted'); ctx.win?.navigator?.vibrate?.(10); }, ALBUM.hold);
    const move = (ev) => {
      if (!d.on) {
        if (Math.hypot(ev.clientX - d.x, ev.clientY - d.y) > ALBUM.drag) { timers.clearTimeout(d.timer); end(); }
        return;
      }
      if (!d.moved && Math.hypot(ev.clientX - d.x, ev.clientY - d.y) <= ALBUM.drag) return;
      d.moved = true;
      st.lifted = true;
      tile.classList.add('lifted');
      if (!d.ghost) {
        d.ghost = el(doc, 'div', 'book-ghost');
        const img = tile.querySelector('img');
        if (img) { const g = el(doc, 'img'); g.alt = ''; g.src = img.src; g.style.width = '90px'; d.ghost.append(g); }
        ctx.ui?.appendChild(d.ghost);
      }
      Object.assign(d.ghost.style, { left: `${Math.round(ev.clientX - 45)}px`, top: `${Math.round(ev.clientY - 45)}px` });
      markGap(st, ev.clientX, ev.clientY, d);
      edgeHold(st, ev.clientX, d);
    };
    const up = () => {
      const done = d.moved;
      end();
      if (done) {
        const ids = pictures(st.id);
        const from = ids.indexOf(d.id);
        if (from >= 0 && d.gap != null) {
          setOwnOrder(rec(), st.id, moved(ids, from, d.gap), now());
          room.save();
        }
        draw(st);
        timers.setTimeout(() => { st.lifted = false; }, 0);
      }
    };
    const end = () => {
      timers.clearTimeout(d.timer);
      timers.clearTimeout(d.edge?.timer);
      ctx.win?.removeEventListener?.('pointermove', move);
      ctx.win?.removeEventListener?.('pointerup', up);
      ctx.win?.removeEventListener?.('pointercancel', up);
      tile.classList.remove('lifted');
      d.ghost?.remove();
      st.lift = null;
    };
    ctx.win?.addEventListener?.('pointermove', move);
    ctx.win?.addEventListener?.('pointerup', up);
    ctx.win?.addEventListener?.('pointercancel', up);
  }

  /** The gap the lifted picture would go into: before the tile under the pointer. */
  function markGap(st, x, y, d) {
    const ids = pictures(st.id);
    let gap = null;
    for (const t of st.node.querySelectorAll('.ph[data-id]')) {
      t.classList.remove('gap');
      const r = rectOf(t);
      if (r && x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h && t.dataset.id !== d.id) {
        const i = ids.indexOf(t.dataset.id);
        gap = x > r.x + r.w / 2 ? i + 1 : i;
        t.classList.add('gap');
      }
    }
    if (gap != null) d.gap = gap;
  }

  /** Held near the book's left or right edge, the page turns. */
  function edgeHold(st, x, d) {
    const r = rectOf(st.node);
    const side = !r ? 0 : x <= r.x + ALBUM.edge ? -1 : x >= r.x + r.w - ALBUM.edge ? 1 : 0;
    if (side === (d.edge?.side ?? 0)) return;
    timers.clearTimeout(d.edge?.timer);
    d.edge = side ? { side, timer: timers.setTimeout(() => { d.edge = null; turn(st, side); }, ALBUM.edgeHold) } : null;
  }

  // ---- renaming ----

  function renamePanel(st, a) {
    const box = el(doc, 'div', 'book-rename');
    const input = el(doc, 'input', 'name');
    input.type = 'text';
    input.maxLength = 24;
    input.value = a.name;
    input.setAttribute('aria-label', 'Album name');
    const keep = () => {
      const name = albumName(input.value);
      if (!name || name === a.name) return;
      const r = rec();
      const bk = r.bk[a.id] ?? (r.bk[a.id] = { n: '', c: 0, t: 0, m: now() });
      bk.n = name;
      bk.m = now();
      room.save();
    };
    input.addEventListener('keydown', (e) => { if (e.key === 'Enter') { keep(); st.rename = false; draw(st); } });
    input.addEventListener('change', keep);
    box.append(input);
    const dots = el(doc, 'div', 'dots');
    COLOURS.forEach((c, i) => {
      const b = button(`dot${a.c === i ? ' on' : ''}`, '', () => {
        keep();
        const r = rec();
        const bk = r.bk[a.id] ?? (r.bk[a.id] = { n: '', c: 0, t: 0, m: now() });
        bk.c = i;
        bk.m = now();
        room.save();
        draw(st);
      });
      b.style.setProperty('--dot', c);
      b.setAttribute('aria-label', `Colour ${i + 1}`);
      dots.append(b);
    });
    box.append(dots);
    box.append(button('yes', 'Done', () => { keep(); st.rename = false; draw(st); }));
    if (canRemove(rec(), a.id)) {
      box.append(button('ghost remove', 'Remove this album', () => { if (remove(a.id)) st.close(); }));
    }
    if (!input.isConnected) timers.setTimeout(() => input.focus?.(), 0);
    return box;
  }

  // ---- a picture in its album ----

  function openLeaf(albumId, at) {
    const ids = pictures(albumId);
    const x = ids[at];
    if (x == null) return null;
    const a = get(albumId);
    const snap = String(x).startsWith('snap:');
    const t = snap ? null : rec().it[x];
    const card = ctx.cards.openCard('room-book');
    if (!card) return null;
    card.classList.add('leaf');
    card.style.setProperty('--book', a.colour);
    card.dataset.album = albumId;
    const book = el(doc, 'div', 'book one');
    const pages = el(doc, 'div', 'pages');
    const page = el(doc, 'div', 'page big');
    pages.append(page);
    book.append(pages);
    card.append(book);
    const big = el(doc, 'button', 'big-pic');
    big.type = 'button';
    big.setAttribute('aria-label', 'Show it big');
    const src = srcOf(x);
    if (src) { const img = el(doc, 'img'); img.alt = ''; img.src = src; big.append(img); } else big.append(text('span', 'away', ALBUM_TEXTS.away));
    if (!snap && photos()?.get) {
      Promise.resolve(photos().get(x)).then((copy) => {
        if (typeof copy === 'string' && /^data:image\//.test(copy) && big.querySelector('img')) big.querySelector('img').src = copy;
      }, () => {});
    }
    big.addEventListener('click', () => {
      const items = ids.map((id) => ({ kind: 'image', src: srcOf(id), cap: captionOf(id), when: whenOf(id) }));
      ctx.openViewer?.(items, at, a.name, [{ label: 'Caption and more', run: (_, i) => { ctx.viewer?.close?.(); openLeaf(albumId, i); } }]);
    });
    page.append(big);
    const when = whenOf(x);
    if (snap) {
      const cap = captionOf(x);
      if (cap) big.append(text('div', 'snapcap', cap));
    }
    if (when) big.append(text('div', 'when', dateOf(when)));
    if (!snap) {
      const form = el(doc, 'form', 'caption');
      const input = el(doc, 'input');
      input.type = 'text';
      input.maxLength = 80;
      input.value = t?.cap ?? '';
      input.placeholder = 'Caption';
      input.setAttribute('aria-label', 'Caption');
      form.append(input);
      const save = text('button', 'save', 'Save');
      save.type = 'submit';
      form.append(save);
      form.addEventListener('submit', (e) => {
        e.preventDefault?.();
        if (typeof room.setCaption === 'function') room.setCaption(x, input.value);
        else { const v = input.value.replace(/\s+/g, ' ').trim().slice(0, 80); if (v) { t.cap = v; t.ct = now(); } else { delete t.cap; t.ct = now(); } room.save(); }
      });
      page.append(form);
    }
    const keys = el(doc, 'div', 'book-keys');
    keys.append(button('link all', a.name, () => openAlbum(albumId, pageOfIndex(albumId, at))));
    const pager = el(doc, 'span', 'pager');
    const back = button('turner prev', '‹', () => openLeaf(albumId, at - 1));
    back.disabled = at === 0;
    back.setAttribute('aria-label', 'Previous picture');
    const fwd = button('turner next', '›', () => openLeaf(albumId, at + 1));
    fwd.disabled = at >= ids.length - 1;
    fwd.setAttribute('aria-label', 'Next picture');
    pager.append(back, text('span', 'at', `${at + 1} of ${ids.length}`), fwd);
    keys.append(pager);
    const more = el(doc, 'div', 'leaf-acts');
    more.hidden = true;
    keys.append(button('link more-key', 'More about this picture', () => { more.hidden = !more.hidden; }));
    card.append(keys);
    fillMore(more, albumId, x, at);
    card.append(more);
    ctx.cards.addClose?.();
    return card;
  }

  const whenOf = (x) => (String(x).startsWith('snap:') ? snapEntry(x)?.t ?? 0 : rec().it[x]?.t ?? 0);

  function pageOfIndex(albumId, at) {
    const a = get(albumId);
    const add = albumId === SNAPS ? typeof room.snapshot === 'function' : a.count < MAX_IN_ALBUM;
    const page = Math.floor((at + (add ? 1 : 0)) / pageSize(width()));
    return sideBySide(width()) ? Math.floor(page / 2) : page;
  }

  async function blobOf(x) {
    let src = srcOf(x);
    if (!String(x).startsWith('snap:') && photos()?.get) {
      try { const c = await photos().get(x); if (typeof c === 'string' && c) src = c; } catch { /* the small copy serves */ }
    }
    if (!src) return null;
    const res = await ctx.win.fetch(src);
    return res.blob();
  }

  function fillMore(box, albumId, x, at) {
    const snap = String(x).startsWith('snap:');
    const t = snap ? null : rec().it[x];
    if (snap) {
      box.append(button('', 'Pin in the room', async () => {
        const blob = await blobOf(x);
        if (!blob) return;
        ctx.cards.closeCard();
        const File_ = ctx.win?.File;
        const file = File_ ? new File_([blob], 'snapshot.jpg', { type: 'image/jpeg' }) : blob;
        room.addPhoto?.(file);
      }));
    } else if (room.isShown(x)) {
      box.append(button('', 'Take down from the room', () => { ctx.cards.closeCard(); room.box?.putAway?.(x); }));
    } else {
      box.append(button('', 'Pin in the room', () => { ctx.cards.closeCard(); room.box?.takeOut?.(x); }));
    }
    if (typeof ctx.giftPicture === 'function') {
      box.append(button('', 'Send to a friend', async () => {
        const blob = await blobOf(x);
        if (blob) { ctx.cards.closeCard(); ctx.giftPicture(blob); }
      }));
    }
    if (!snap && typeof room.putInFrame === 'function' && rec().it['o:frame']) {
      box.append(button('', 'Put it in my frame', () => { ctx.cards.closeCard(); room.putInFrame(x); }));
    }
    if (snap) return;
    const others = list().filter((a) => a.id !== albumId && a.id !== SNAPS && a.count < MAX_IN_ALBUM);
    if (others.length) {
      const move = el(doc, 'div', 'moveto');
      move.hidden = true;
      box.append(button('', 'Move', () => { move.hidden = !move.hidden; }));
      for (const a of others) {
        const b = button('album', a.name, () => {
          moveTo(x, a.id);
          ctx.cards.closeCard();
          openAlbum(albumId, pageOfIndex(albumId, Math.min(at, Math.max(0, count(albumId) - 1))));
        });
        b.style.setProperty('--book', a.colour);
        move.append(b);
      }
      box.append(move);
    }
    const own = t?.from === 'you';
    const sure = ctx.safe && own ? ALBUM_TEXTS.sureSafe : ALBUM_TEXTS.sure;
    const out = button('out', 'Take it out', () => {
      if (!out.classList.contains('asked')) { out.classList.add('asked'); out.textContent = sure; return; }
      takeOut(x);
      ctx.cards.closeCard();
      if (count(albumId) > 0 || albumId !== DEFAULT_ALBUM) openAlbum(albumId, pageOfIndex(albumId, Math.max(0, at - 1)));
    });
    box.append(out);
  }

  function moveTo(id, albumId) {
    const t = rec().it[id];
    const a = get(albumId);
    if (!t || !a || albumOf(t) === albumId || a.count >= MAX_IN_ALBUM) return false;
    t.al = { a: albumId, m: now() };
    delete t.ord;
    room.save();
    say(ALBUM_TEXTS.moved(a.name), 3);
    return true;
  }

  function takeOut(id) {
    if (!takeOutPicture(rec(), id, now())) return false;
    room.save();
    photos()?.drop?.(id);
    return true;
  }

  // ---- large copies from the person's other devices ----

  /** Whether a picture of the album has no large copy here (a small copy may stand in for it). */
  function wanted(id) {
    const missing = photos()?.missing?.();
    if (!Array.isArray(missing) || !missing.length) return false;
    const ids = new Set(pictures(id));
    return missing.some((x) => ids.has(x));
  }

  // Copies that come over while an album is open show in it at once (not in the middle of a drag).
  let watched = null;
  function watchPhotos() {
    const p = photos();
    if (!p || p === watched || typeof p.onChange !== 'function') return;
    watched = p;
    p.onChange(() => {
      for (const st of [...open.values()]) if (!st.lifted && !st.lift) draw(st);
    });
  }

  // ---- start ----

  room.model.onChange?.(() => { if (ensureBooks(false)) room.save(); });
  timers.setTimeout(() => { if (ensureBooks(false)) room.save(); }, 1600);

  // Albums pinned open come back shortly after start, on the computer; gone ones are let go.
  if (desk()) {
    timers.setTimeout(() => {
      const pins = readPins();
      let dropped = false;
      for (const [id, spot] of Object.entries(pins)) {
        if (!get(id)) { delete pins[id]; dropped = true; continue; }
        if (!open.has(id)) openAlbum(id, spot.at, false, { pinned: true, at: spot });
      }
      if (dropped) writePins(pins);
    }, ALBUM.restore);
  }

  const albums = {
    list, get, count, full: (id) => count(id) >= MAX_IN_ALBUM,
    withRoom: (id = null) => albumWithRoom(list(), id),
    byName: (name) => albumByName(list(), name),
    pictures, create, remove,
    // for this module's cards and tests
    dropFiles, moveTo, takeOut, isOpen: (id) => open.has(id),
  };
  room.albums = albums;
  room.openAlbum = openAlbum;
  return albums;
}
