// The room's pictures: a photo coming in (from a file, the camera, an AI helper, the selfie
// list), the bot's reaction and the story question, captions, the picture card, putting a picture
// in the frame, and the room snapshots of "Our room" with the automatic ones after arrivals.
// The albums themselves are albums.js's; a picture's large copy lives in the picture store.
//
// createRoomPictures(ctx, room, {images}) sets on the room: addPhoto(file, albumId),
// keepSent(file, {from, cap, where, album, why}) -> promise of bool, previewPicture(file) ->
// promise of a data URL or null, fromSelfies(list, isNew), answer(text) -> bool (the chat's),
// snapshot(asked) -> promise, snapshots(), openPicture(id), putInFrame(id), captionOf(id),
// setCaption(id, text); it provides the "pic" kind (card, own) and the room card's "photo" and
// "snapshot" tiles (tap, own; "snapshot" also `auto`, which the box calls after an arrival).
// `images` (picture-copies.js by default) does the canvas work, so node can stand in for it.
// It reads from the room, when called: rec(), save(), render(), model, waiting, box (arrive,
// takeOut), albums (withRoom, byName), openAlbum, photos (put), layout, shownIds, isShown,
// positionOf, sizeOf, spotOf, thingEl, element, open, growth (photoStory). It looks up, when
// called: botSay, botAsk, bot, pet, memory, keepPhoto, selfies, cards, openViewer, botRect,
// canvas, size.
import { cutChars, el, pick, plain } from '../page/helpers.js';
import { frameCode } from './catalogue.js';
import { dayOf } from './box.js';
import { isPicCopy, isThingId, PIC_COPY } from './record.js';
import { createPictureImages } from './picture-copies.js';
import {
  PICTURES, PICTURE_TEXTS as T, addSnapshot, autoSnapsLeft, captionFrom, cleanCaption, colourComment, countAutoSnap,
  isSad, pictureId, readSnapshots, selfieThingId, shortDate,
} from './picture-rules.js';

/** What the picture and camera cards say and show: the bot's line, its name, text and buttons. */
export function pictureTalk(ctx) {
  const say = (line, secs = 4) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const bot = () => String(ctx.bot?.name ?? '') || 'me';
  const text = (tag, cls, value) => { const e = el(ctx.doc, tag, cls); e.textContent = value; return e; };
  const button = (cls, label, run) => {
    const b = text('button', cls, label);
    b.type = 'button';
    b.addEventListener('click', () => { try { run(); } catch (e) { ctx.win?.console?.error?.(e); } });
    return b;
  };
  return { say, bot, text, button };
}

export function createRoomPictures(ctx, room, { images = createPictureImages(ctx) } = {}) {
  const store = ctx.store;
  const timers = ctx.timers;
  const random = () => ctx.random();
  const { say, bot, text, button } = pictureTalk(ctx);
  const rec = () => room.rec();
  const now = () => room.model.now();
  const pet = () => ctx.pet ?? null;

  let awaiting = null; // the picture whose story the bot asked for
  let storyCard = null;

  // ---- albums, through the albums feature when it is there ----

  const albumOf = (t) => t.al?.a ?? 'a1';
  const count = (a) => Object.values(rec().it).filter((t) => t.k === 'pic' && albumOf(t) === a).length;
  function withRoom(id) {
    const albums = room.albums;
    if (typeof albums?.withRoom === 'function') return albums.withRoom(id ?? undefined) ?? null;
    // Without the albums feature only the default album exists.
    const a = id ?? 'a1';
    return a === 'a1' && count(a) < PICTURES.albumMax ? a : null;
  }
  function namedWithRoom(name) {
    const albums = room.albums;
    if (!name || typeof albums?.byName !== 'function') return null;
    return albums.byName(name) ?? null;
  }

  // ---- copies and the kept file ----

  async function opened(file) {
    try { return await images.open(file); } catch { return null; }
  }

  function smallCopy(img) {
    let pic = img.copy(PICTURES.smallW, PICTURES.smallQ);
    if (pic.length > PICTURES.smallMax) pic = img.copy(PICTURES.smallerW, PICTURES.smallerQ);
    return isPicCopy(pic) ? pic : '';
  }

  /** The full-size photo as a JPEG: a JPEG goes as it came, anything else is drawn again. */
  const fullOf = (file, img) => (file?.type === 'image/jpeg' ? Promise.resolve(file) : Promise.resolve(img?.jpeg?.(PICTURES.fullQ)));

  /** Keeps the full-size photo among the person's files ("Photo {date} {tail}.jpg"), in the background. */
  function keepFull(full, id) {
    Promise.resolve(full).then((blob) => (blob ? ctx.keepPhoto?.(blob, id) : null)).catch((e) => ctx.win?.console?.error?.(e));
  }

  /** A new picture from a decoded image: stored with its copies; answers {id, big, comment}. */
  function store1(img, { album, from, cap = '', box = false }) {
    const t0 = now();
    const id = pictureId(t0, random);
    const big = img.copy(PICTURES.bigW, PICTURES.bigQ);
    const pic = smallCopy(img);
    let comment = '';
    try { comment = colourComment(img.pixels(PICTURES.scale), { w: img.w, h: img.h }, random); } catch { comment = ''; }
    const t = { k: 'pic', t: t0, from };
    if (pic) t.pic = pic;
    if (cap) { t.cap = cap; t.ct = t0; }
    if (album !== 'a1') t.al = { a: album, m: t0 };
    if (box) t.bx = { in: 1, m: t0 };
    rec().it[id] = t;
    if (big) room.photos?.put?.(id, big);
    return { id, big, comment };
  }

  // ---- a photo from the person ----

  async function addPhoto(file, albumId = null) {
    const album = withRoom(albumId);
    if (!album) {
      // The file is the person's either way: it stays on the computer.
      const id = pictureId(now(), random);
      if (file?.type === 'image/jpeg') keepFull(file, id);
      else keepFull(opened(file).then((img) => fullOf(file, img).finally(() => img?.close?.())), id);
      say(T.full, 3);
      room.openAlbum?.(albumId ?? 'a1');
      return false;
    }
    const img = await opened(file);
    if (!img) { say(T.cantOpen, 4); return false; }
    let made;
    try {
      made = store1(img, { album, from: 'you', box: !!albumId });
      if (!albumId) room.waiting.add(made.id);
      room.save();
      keepFull(fullOf(file, img), made.id);
    } finally { img.close?.(); }
    if (albumId) return true;
    const p = pet();
    p?.poke?.();
    p?.feel?.('amazed', 1.8);
    p?.queueAll?.(['jump']);
    // A picture still waiting for its story goes up as it is: only the newest one is asked about.
    if (awaiting) { const old = awaiting; awaiting = null; closeStory(); bring(old); }
    awaiting = made.id;
    timers.setTimeout(() => {
      if (awaiting !== made.id) return;
      say(`${made.comment ? `${made.comment} ` : ''}${pick(T.ask, random)}`, PICTURES.askSecs);
      openStory(made.id, made.big);
    }, PICTURES.askAfter);
    return true;
  }

  function openStory(id, big) {
    const card = ctx.cards?.openCard?.('room-item');
    if (!card) return;
    card.classList.add('room-story');
    storyCard = card;
    const box = el(ctx.doc, 'div', 'room-photo');
    const img = el(ctx.doc, 'img');
    img.alt = '';
    img.src = big || room.model.pictureOf(id);
    box.append(img);
    card.append(box);
    const field = el(ctx.doc, 'input', 'story');
    field.type = 'text';
    field.maxLength = PICTURES.storyMax;
    field.placeholder = T.tellField(bot());
    field.setAttribute('aria-label', T.tellField(bot()));
    field.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault?.(); tell(); } });
    card.append(field);
    const row = el(ctx.doc, 'div', 'row');
    const tell = () => {
      const words = String(field.value ?? '').slice(0, PICTURES.storyMax);
      if (!words.trim()) { skip(id); return; }
      answer(words);
    };
    row.append(button('yes', T.tell, tell), button('no', T.skip, () => skip(id)));
    card.append(row);
    ctx.cards.addClose?.();
    field.focus?.();
  }

  function closeStory() {
    const card = storyCard;
    storyCard = null;
    if (card && ctx.cards?.node === card) ctx.cards.closeCard();
  }

  function bring(id, why = 'new', soon = false) {
    if (room.box?.arrive?.(id, why, soon)) return;
    room.waiting.delete(id);
    room.render();
  }

  function skip(id) {
    if (awaiting !== id) { closeStory(); return; }
    awaiting = null;
    closeStory();
    say(T.skipped, 3);
    bring(id);
  }

  /** The person's story for the picture just shown (from the card or the chat). */
  function answer(line) {
    if (!awaiting) return false;
    const id = awaiting;
    awaiting = null;
    closeStory();
    const t = rec().it[id];
    if (!t) return true;
    const words = String(line ?? '').slice(0, PICTURES.storyMax);
    const cap = captionFrom(words);
    try {
      ctx.memory?.note?.('them', words);
      ctx.memory?.moment?.('first-photo', T.firstPhoto(bot()));
    } catch { /* remembered or not, the picture goes on */ }
    // A story told about a photo grows the plant.
    try { room.growth?.photoStory?.(); } catch (e) { ctx.win?.console?.error?.(e); }
    const m = now();
    if (cap) { t.cap = cleanCaption(cap); t.ct = m; }
    if (isSad(words)) {
      t.sad = 1;
      t.bx = { in: 1, m };
      room.waiting.delete(id);
      room.save();
      pet()?.feel?.('caring', 2.5);
      Promise.resolve(ctx.botAsk?.(T.sadAsk, [T.onWall, T.inBox], 60)).then((a) => {
        if (a === T.onWall) room.box?.takeOut?.(id);
        else if (a === T.inBox) say(T.keptInBox, 3);
      }).catch(() => {});
      return true;
    }
    room.save();
    pet()?.feel?.('happy', 1.8);
    say(cap ? pick([T.loved(t.cap), T.liked(t.cap)], random) : T.upItGoes, 4);
    timers.setTimeout(() => bring(id), PICTURES.bringAfter);
    return true;
  }

  // ---- pictures from elsewhere ----

  async function keepSent(file, { from = '', cap = '', where = 'room', album = '', why = 'new' } = {}) {
    const a = namedWithRoom(album) ?? withRoom(null);
    if (!a) return false;
    const img = await opened(file);
    if (!img) return false;
    const inAlbum = where === 'album';
    let made;
    try {
      made = store1(img, {
        album: a, from: cutChars(cleanCaption(plain(from)), PICTURES.fromMax), cap: cutChars(cleanCaption(plain(cap)), PICTURES.sentCap), box: inAlbum,
      });
      room.save();
      keepFull(fullOf(file, img), made.id);
    } finally { img.close?.(); }
    const p = pet();
    p?.poke?.();
    p?.feel?.('amazed', 1.8);
    if (!inAlbum) bring(made.id, why || 'new', true);
    return true;
  }

  async function previewPicture(file) {
    const img = await opened(file);
    if (!img) return null;
    try { return img.copy(PICTURES.bigW, PICTURES.bigQ) || null; } catch { return null; } finally { img.close?.(); }
  }

  // ---- selfies ----

  function fromSelfies(list, isNew = false) {
    if (!Array.isArray(list)) return;
    let last = null;
    let changed = false;
    for (const s of list) {
      if (!s || typeof s.id !== 'string' || typeof s.pic !== 'string' || !PIC_COPY.test(s.pic)) continue;
      const id = selfieThingId(s.id);
      if (!isThingId(id)) continue;
      const have = rec().it[id];
      if (have) {
        if (!have.fo && s.fo) {
          have.fo = s.fo;
          room.photos?.put?.(id, s.pic);
          changed = true;
        }
        continue;
      }
      const t = { k: 'pic', t: Number.isFinite(s.t) && s.t > 0 ? s.t : now(), from: cutChars(String(s.from ?? ''), PICTURES.fromMax) };
      if (s.pic.length <= PICTURES.smallMax && isPicCopy(s.pic)) t.pic = s.pic;
      else remakeSmall(id, s.pic);
      if (s.fo) t.fo = s.fo;
      rec().it[id] = t;
      room.photos?.put?.(id, s.pic);
      changed = true;
      last = id;
    }
    if (changed) room.save();
    if (isNew && last) bring(last);
  }

  function remakeSmall(id, pic) {
    Promise.resolve().then(() => images.openUrl(pic)).then((img) => {
      try {
        const small = smallCopy(img);
        const t = rec().it[id];
        if (small && t && !t.pic) { t.pic = small; room.save(false); }
      } finally { img.close?.(); }
    }).catch(() => {});
  }

  // ---- captions, the picture card and the frame ----

  const captionOf = (id) => rec().it[id]?.cap ?? '';

  function setCaption(id, value) {
    const t = rec().it[id];
    if (t?.k !== 'pic') return false;
    const cap = cleanCaption(value);
    if (cap === (t.cap ?? '')) return false;
    if (cap) t.cap = cap; else delete t.cap;
    t.ct = now();
    room.save();
    say(cap ? T.captioned(cap) : T.uncaptioned, 3);
    return true;
  }

  function putInFrame(id) {
    const r = rec();
    if (!r.it['o:frame'] || r.it[id]?.k !== 'pic') return false;
    const look = r.lk.frame ?? { l: '', m: 0 };
    const parts = frameCode(look.l).split('.');
    parts[4] = 'photo';
    r.lk.frame = { ...look, l: parts.join('.'), p: id, m: now() };
    room.save();
    say(look.n ? T.frameNamed(look.n) : T.frameBare, 3);
    return true;
  }

  function hungPictures() {
    return room.shownIds().filter((x) => rec().it[x]?.k === 'pic' && room.model.pictureOf(x))
      .sort((a, b) => (rec().it[b].t ?? 0) - (rec().it[a].t ?? 0));
  }

  function viewWall(id) {
    const ids = hungPictures();
    if (!ids.includes(id) && room.model.pictureOf(id)) ids.unshift(id);
    const items = ids.map((x) => ({ kind: 'image', src: room.model.pictureOf(x), cap: rec().it[x].cap ?? '', when: shortDate(rec().it[x].t ?? 0) }));
    ctx.openViewer?.(items, Math.max(0, ids.indexOf(id)), T.onTheWall);
  }

  /** The picture card; `caption` puts the focus in its caption field. */
  function openPicture(id, { caption = false } = {}) {
    const t = rec().it[id];
    if (t?.k !== 'pic') return null;
    const card = ctx.cards?.openCard?.('room-item');
    if (!card) return null;
    card.classList.add('room-pic');
    room.select?.(id);
    const box = el(ctx.doc, 'button', 'room-photo');
    box.type = 'button';
    box.setAttribute('aria-label', 'See it bigger');
    const img = el(ctx.doc, 'img');
    img.alt = t.cap ?? '';
    img.src = room.model.pictureOf(id);
    box.append(img);
    box.addEventListener('click', () => viewWall(id));
    card.append(box);
    const row = el(ctx.doc, 'div', 'row caption');
    const field = el(ctx.doc, 'input', 'caption');
    field.type = 'text';
    field.maxLength = PICTURES.captionMax;
    field.placeholder = T.captionField;
    field.setAttribute('aria-label', T.captionField);
    field.value = t.cap ?? '';
    const save = () => setCaption(id, field.value);
    field.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault?.(); save(); } });
    row.append(field, button('save', T.save, save));
    card.append(row);
    const who = t.from === 'you' ? T.youAdded : t.from ? T.fromWho(t.from) : T.added;
    const pinned = room.spotOf?.(id)?.p === 1;
    card.append(text('p', 'note', `${who} ${shortDate(t.t ?? 0)}.${pinned ? T.pinned : ''}`));
    const acts = el(ctx.doc, 'div', 'row acts');
    if (!room.isShown(id)) {
      acts.append(button('yes', t.sad ? T.hangSad : T.hang, () => { ctx.cards.closeCard(); room.box?.takeOut?.(id); }));
    }
    if (rec().it['o:frame'] && rec().lk.frame?.p !== id) {
      acts.append(button('frame', T.toFrame, () => { ctx.cards.closeCard(); putInFrame(id); }));
    }
    acts.append(button('no', T.done, () => ctx.cards.closeCard()));
    card.append(acts);
    ctx.cards.addClose?.();
    if (caption) field.focus?.();
    return card;
  }

  // ---- snapshots ----

  function scene() {
    const lay = room.layout();
    const k = PICTURES.snapW / Math.max(1, lay.room.w);
    const items = [];
    for (const id of room.shownIds()) {
      if (room.waiting.has(id)) continue;
      const t = rec().it[id];
      const c = room.positionOf(id);
      const s = room.sizeOf(id);
      const item = { x: (c.x - lay.room.l) * k, y: c.y * k, w: s.w * k, h: s.h * k, rot: Number(t.rot?.v) || 0 };
      if (t.k === 'pic') { item.src = room.model.pictureOf(id); item.pic = true; } else {
        const art = room.thingEl(id)?.querySelector?.('.art');
        const svg = art?.querySelector?.('svg');
        const image = art?.querySelector?.('img');
        if (svg) item.svg = svg.outerHTML;
        else if (image && /^data:image\//.test(image.getAttribute('src') ?? '')) item.src = image.getAttribute('src');
      }
      if (item.src || item.svg) items.push(item);
    }
    let botPart = null;
    const b = ctx.botRect;
    if (b && b.w > 0 && b.h > 0) {
      const left = Number.parseFloat(room.element?.style?.left) || 0;
      const canvas = ctx.canvas;
      const sc = canvas?.width > 0 ? canvas.width / Math.max(1, ctx.size().w) : 1;
      botPart = {
        x: (b.x - left) * k, y: b.y * k, w: b.w * k, h: b.h * k,
        from: canvas ? { canvas, x: b.x * sc, y: b.y * sc, w: b.w * sc, h: b.h * sc } : null,
      };
    }
    return {
      w: PICTURES.snapW, h: Math.max(1, Math.round(lay.room.h * k)), floor: 10, items, bot: botPart,
      botColour: ctx.bot?.body ?? '', quality: PICTURES.snapQ,
    };
  }

  async function snapshot(asked = false) {
    let pic = null;
    try { pic = await images.drawRoom(scene()); } catch (e) { ctx.win?.console?.error?.(e); pic = null; }
    if (!pic) return null;
    const entry = { t: now(), pic, what: pick(T.snapWhat, random) };
    if (!addSnapshot(store, entry)) return null;
    room.albumSync?.snapshotTaken();
    room.render();
    if (asked) {
      pet()?.feel?.('happy', 1.8);
      say(pick(T.snapAsked, random), 3);
    }
    return entry;
  }

  /** After an arrival (not tidying): sometimes a snapshot, at most 3 a day. */
  function autoSnap() {
    const today = dayOf(now());
    if (autoSnapsLeft(store, today) <= 0 || random() >= PICTURES.autoChance) return false;
    countAutoSnap(store, today);
    timers.setTimeout(() => { snapshot(false).catch(() => {}); }, PICTURES.autoAfter);
    return true;
  }

  // ---- the file picker ----

  let picker = null;
  /** Asks for a photo file and adds it (to `albumId` when given); `after` runs once it is in. */
  function pickPhoto(albumId = null, after = null) {
    picker?.remove?.();
    const input = el(ctx.doc, 'input');
    picker = input;
    input.type = 'file';
    input.accept = 'image/*';
    input.hidden = true;
    input.addEventListener('change', () => {
      const file = input.files?.[0] ?? null;
      input.remove();
      if (picker === input) picker = null;
      if (file) addPhoto(file, albumId).then(() => after?.()).catch((e) => ctx.win?.console?.error?.(e));
    });
    ctx.ui?.append?.(input);
    input.click?.();
  }

  // ---- wiring ----

  Object.assign(room, {
    addPhoto, keepSent, previewPicture, fromSelfies, answer, snapshot, snapshots: () => readSnapshots(store),
    openPicture, putInFrame, captionOf, setCaption, pickPhoto,
  });
  room.provide('pic', { card: (id) => openPicture(id), own: (id) => openPicture(id, { caption: true }) });
  room.provide('photo', { tap: () => pickPhoto(), own: () => pickPhoto() });
  const snap = () => { snapshot(true).catch(() => {}); };
  room.provide('snapshot', { tap: snap, own: snap, auto: autoSnap });

  try { fromSelfies(ctx.selfies?.list?.() ?? [], false); } catch (e) { ctx.win?.console?.error?.(e); }
  ctx.selfies?.onChange?.((list) => fromSelfies(list, true));

  return { addPhoto, keepSent, previewPicture, fromSelfies, answer, snapshot, openPicture, setCaption, putInFrame };
}
