// Looks for the room's things and the person's own plant pot and picture frame. The looks picker
// (the room card's looks tab) shows every thing out that has looks, the weather outfits while the
// window is in the room, and the two makers; a chosen look is stored and the bot brings the thing
// anew. The designer lets the person make or redesign their pot and frame: shape, colours, a
// pattern or initials, a scene or one of the room's photos, and a name.
//
// createRoomMaker(ctx, room = ctx.room) sets room.renderLooks(element) and room.openMaker("pot" |
// "frame"); provides the "looks" tab, the pot's and frame's `own` ("Redesign it") and the frame's
// `art` (its photo scene shows the chosen picture). It reads from the room, when called: rec(),
// save(), now(), shownIds, box (arrive), model (pictureOf), provideTab, weather (preview: an
// outfit on the bot for 6 s). It looks up, when called: cards, pet, botSay, bot, store (`wxPlace`).
import { el, pick } from '../page/helpers.js';
import {
  frameChoices, frameCode, frameDefault, frameMaker, looks, lookOf, outfits, potChoices, potCode, potDefault, potMaker,
  readFrame, readPot, shelfSizeOf, shelfSizes, standardLook,
} from './catalogue.js';
import { drawOutfit, drawThing } from './draw.js';
import { growthCount } from './record.js';
import { pictureTalk } from './pictures.js';
import { joinSeam } from './errands.js';

/** Delays in ms, lengths in characters, how many photos the frame offers, the grown-up stages shown. */
export const MAKER = { line: 2200, name: 20, letters: 3, photos: 12, shown: { frame: 30, kit: 17, pot: 12, other: 12 } };

export const MAKER_TEXTS = {
  none: 'Things you put in your room show up here, with their looks.',
  foot: 'Looks never change how a thing grows.',
  on: 'On',
  size: 'Size',
  sizeNote: 'For your first shelf. Any look goes with any size.',
  outfits: 'Weather outfits',
  outfitNote: (bot) => `${bot} puts one on when the weather at your window matches.`,
  noTown: ' Set your town in the window first.',
  makePot: 'Make a plant',
  makeFrame: 'Make a frame',
  made: (thing) => `The ${thing} you made. Change it any time, free.`,
  redesign: 'Redesign',
  makeIt: 'Make it',
  newPot: 'Make your own plant',
  newFrame: 'Make your own picture frame',
  redo: (name) => `Redesign ${name}`,
  potPreview: 'How it looks in flower. It starts as a seed and grows with you.',
  framePreview: 'How it looks after a month together. It starts plain and grows with you.',
  kind: 'Keep it kind: nothing sexual or hateful. Change it any time, free.',
  put: 'Put it in the room',
  save: 'Save',
  notNow: 'Not now',
  cancel: 'Cancel',
  photoNote: 'Only you see the photo. Friends visiting see hills in it.',
  noPhotos: 'Put a photo in the room to frame it.',
  lettersHint: 'Up to 3 letters',
  newFrameLines: (n) => [`${n}. I'll hang it where I can see it.`, `A frame you made. ${n} is perfect.`],
  newPotLines: (n) => [`${n}! I'll look after it.`, `Hello, ${n}. You're going to grow so much.`, `A pot you made. ${n} is perfect.`],
  redoLines: (kind, n) => [`${n} looks great.`, kind === 'frame' ? `Ooh, a new look for ${n}.` : `Ooh, ${n} has a new look.`],
};

const OWN = { pot: { default: 'Sprout', thing: 'plant', bare: 'your plant' }, frame: { default: 'Our picture', thing: 'picture frame', bare: 'your frame' } };
const LOOK_KEYS = ['plant', 'stars', 'shelf', 'kit', 'window'];
const ROW_NAMES = { plant: 'Plant', stars: 'Star map', shelf: 'Shelves', kit: 'Model kit', window: 'Window' };

/** The own pot's or frame's name: control characters as spaces, spaces collapsed, trimmed, at most 20; empty gives the default. */
export function cleanOwnName(value, kind) {
  const s = Array.from(String(value ?? '').replace(/[\x00-\x1F\x7F]/g, ' ').replace(/\s+/g, ' ').trim()).slice(0, MAKER.name).join('').trim();
  return s || OWN[kind].default;
}

/** Initials for a pot: upper-cased, A-Z and 0-9 only, at most 3. */
export const cleanLetters = (value) => String(value ?? '').toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, MAKER.letters);

/** The growth count a thing is drawn at in the picker and the designer: its grown-up stage, or more when it grew more. */
export function shownGrowth(key, count) {
  const at = MAKER.shown[key] ?? MAKER.shown.other;
  return Math.max(at, Number.isFinite(count) ? count : 0);
}

/** A look chosen in the picker, kept with the look record's other fields (the shelf's size, names). */
export function withLook(old, l, now) {
  return { ...(old ?? {}), l, m: now };
}

/** The shelf size chosen, keeping its look; the standard size has no key. */
export function withShelfSize(old, size, now) {
  const out = { ...(old ?? { l: '' }), m: now };
  if (size) out.s = size; else delete out.s;
  return out;
}

/** The row of the looks picker: [{key, label}] for things out with looks, the outfits and the makers. */
export function looksRow(record, shown) {
  const out = new Set(shown.map((id) => record.it[id]).filter((t) => t?.k === 'obj').map((t) => t.o));
  const row = LOOK_KEYS.filter((k) => out.has(k)).map((key) => ({ key, label: ROW_NAMES[key] }));
  const things = row.length;
  if (out.has('window')) row.push({ key: 'outfits', label: MAKER_TEXTS.outfits });
  for (const kind of ['pot', 'frame']) {
    const made = !!record.it[`o:${kind}`];
    const label = made ? record.lk[kind]?.n || OWN[kind].default : kind === 'pot' ? MAKER_TEXTS.makePot : MAKER_TEXTS.makeFrame;
    row.push({ key: kind, label, made });
  }
  return { row, things };
}

/** The look record the designer saves: {l, m, n, p (the photo, for the photo scene)}. */
export function designLook(kind, code, name, picture, now) {
  const l = kind === 'pot' ? potCode(code) : frameCode(code);
  const look = { l, m: now, n: cleanOwnName(name, kind) };
  if (kind === 'frame' && readFrame(l).scene === 'photo' && picture) look.p = picture;
  return look;
}

export function createRoomMaker(ctx, room = ctx.room) {
  const store = ctx.store;
  const random = () => ctx.random();
  const say = (line, secs = 3.5) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const bot = () => String(ctx.bot?.name ?? '') || 'Your bot';
  const rec = () => room.rec();
  const now = () => room.now();
  const { text, button } = pictureTalk(ctx);
  let opened = null; // the picker's open detail

  // ---- pictures the frame may show ----

  /** The 12 newest pictures with a copy on this device: [{id, src}]. */
  function framePhotos() {
    const out = [];
    const pics = Object.entries(rec().it).filter(([, t]) => t.k === 'pic').sort((a, b) => (b[1].t ?? 0) - (a[1].t ?? 0));
    for (const [id] of pics) {
      const src = room.model?.pictureOf?.(id) ?? '';
      if (src) out.push({ id, src });
      if (out.length >= MAKER.photos) break;
    }
    return out;
  }

  /** A frame drawing with its chosen photo in it (the photo is set as a property, never markup). */
  function frameArt(code, growth, pictureId) {
    const art = el(ctx.doc, 'span', 'art');
    const src = pictureId ? room.model?.pictureOf?.(pictureId) ?? '' : '';
    // Program-made drawing: design codes and numbers only.
    art.innerHTML = drawThing('frame', { growth, look: code, picture: !!src });
    const img = art.querySelector('image.room-photo');
    if (img && src) img.setAttribute('href', src);
    return art;
  }

  function thingArt(key, look, growth) {
    if (key === 'frame') return frameArt(look, growth, rec().lk.frame?.p);
    const art = el(ctx.doc, 'span', 'art');
    art.innerHTML = drawThing(key, { growth, look, spots: key === 'shelf' ? shelfSizeOf(rec().lk.shelf?.s ?? '').spots : undefined });
    return art;
  }

  // ---- the looks picker ----

  function chooseLook(key, l) {
    const cur = lookOf(key, rec().lk[key]?.l ?? '');
    if (cur === l) return;
    rec().lk[key] = withLook(rec().lk[key], l, now());
    room.save();
    ctx.cards?.closeCard?.();
    ctx.pet?.feel?.('excited', 1.5);
    bring(`o:${key}`, 'look');
  }

  function chooseSize(size) {
    rec().lk.shelf = withShelfSize(rec().lk.shelf, size, now());
    room.save();
  }

  // The window's weather keeps the outfit rule: a try-on is its preview for 6 s.
  const wear = (key) => room.weather?.preview?.(key);

  function choices(list, current, onPick) {
    const box = el(ctx.doc, 'div', 'room-looks-choices');
    for (const c of list) {
      const on = c.key === current;
      const b = button(`choice${on ? ' on' : ''}`, c.name, () => onPick(c.key));
      b.dataset.key = c.key;
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
      if (on) b.append(text('span', 'mark', MAKER_TEXTS.on));
      box.append(b);
    }
    return box;
  }

  function detail(key, box) {
    if (key === 'pot' || key === 'frame') {
      const made = !!rec().it[`o:${key}`];
      box.append(text('p', 'note', made ? MAKER_TEXTS.made(OWN[key].thing) : key === 'pot' ? potMaker : frameMaker));
      box.append(button('yes', made ? MAKER_TEXTS.redesign : MAKER_TEXTS.makeIt, () => { ctx.cards?.closeCard?.(); openMaker(key); }));
      return;
    }
    if (key === 'outfits') {
      const art = el(ctx.doc, 'span', 'art');
      art.innerHTML = drawOutfit(outfits[0].key); // program-made drawing
      box.append(art);
      box.append(text('p', 'note', MAKER_TEXTS.outfitNote(bot()) + (store.get('wxPlace') ? '' : MAKER_TEXTS.noTown)));
      box.append(choices(outfits.map((o) => ({ key: o.key, name: o.name })), '', wear));
      return;
    }
    const cur = lookOf(key, rec().lk[key]?.l ?? '');
    box.append(thingArt(key, cur, shownGrowth(key, growthCount(rec(), key))));
    const list = [{ key: '', name: standardLook[key] }, ...looks[key].map((x) => ({ key: x.key, name: x.name }))];
    box.append(choices(list, cur, (l) => chooseLook(key, l)));
    if (key === 'shelf') {
      box.append(text('h4', '', MAKER_TEXTS.size), text('p', 'note', MAKER_TEXTS.sizeNote));
      const size = rec().lk.shelf?.s ?? '';
      const sizes = choices(shelfSizes.map((s) => ({ key: s.key, name: s.name })), size, (s) => { chooseSize(s); draw(); });
      sizes.classList.add('sizes');
      box.append(sizes);
    }
  }

  let host = null;
  function draw() { if (host) renderLooks(host); }

  /** The looks picker, drawn into an element. */
  function renderLooks(element) {
    host = element;
    element.textContent = '';
    const { row, things } = looksRow(rec(), room.shownIds());
    if (!row.some((r) => r.key === opened)) opened = null;
    const tiles = el(ctx.doc, 'div', 'room-tiles room-looks');
    for (const r of row) {
      const b = button(`tile${r.key === opened ? ' on' : ''}`, '', () => { opened = opened === r.key ? null : r.key; renderLooks(element); });
      b.dataset.key = r.key;
      b.setAttribute('aria-expanded', r.key === opened ? 'true' : 'false');
      b.append(text('span', 'name', r.label));
      tiles.append(b);
    }
    if (!things) element.append(text('p', 'note', MAKER_TEXTS.none));
    element.append(tiles);
    if (opened) {
      const box = el(ctx.doc, 'div', 'room-looks-detail');
      box.dataset.key = opened;
      detail(opened, box);
      element.append(box);
    }
    element.append(text('p', 'note foot', MAKER_TEXTS.foot));
    return element;
  }

  // ---- bringing a thing ----

  function bring(id, why) {
    const t = rec().it[id];
    if (!t) return;
    if (t.bx?.in === 1) { t.bx = { in: 0, m: now() }; room.save(); }
    room.box?.arrive?.(id, why);
  }

  // ---- the designer ----

  function swatches(list, current, onPick) {
    const box = el(ctx.doc, 'div', 'swatches');
    for (const c of list) {
      const on = c === current;
      const b = button(`swatch${on ? ' on' : ''}${c === 'rainbow' ? ' rainbow' : ''}`, '', () => onPick(c));
      b.dataset.key = c;
      b.setAttribute('aria-label', c === 'rainbow' ? 'Rainbow' : `#${c}`);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
      // A catalogue colour: six hex digits, never outside text.
      if (c !== 'rainbow') b.style.background = `#${c}`;
      box.append(b);
    }
    return box;
  }

  function chips(list, current, onPick) {
    const box = el(ctx.doc, 'div', 'chips');
    for (const c of list) {
      const on = c.key === current;
      const b = button(`chip${on ? ' on' : ''}`, c.name, () => onPick(c.key));
      b.dataset.key = c.key;
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
      box.append(b);
    }
    return box;
  }

  function field(label, value, { max, placeholder = '', cls = '' }, onInput) {
    const wrap = el(ctx.doc, 'label', `field ${cls}`.trim());
    wrap.append(text('span', 'label', label));
    const input = el(ctx.doc, 'input');
    input.type = 'text';
    input.maxLength = max;
    input.value = value;
    if (placeholder) input.placeholder = placeholder;
    input.addEventListener('input', () => onInput(input));
    wrap.append(input);
    return wrap;
  }

  /** The designer of the own pot ("pot") or frame ("frame"). */
  function openMaker(kind) {
    if (kind !== 'pot' && kind !== 'frame') return null;
    const card = ctx.cards?.openCard?.('room-item');
    if (!card) return null;
    card.classList.add('room-maker');
    const isNew = !rec().it[`o:${kind}`];
    const old = rec().lk[kind];
    const photos = kind === 'frame' ? framePhotos() : [];
    const st = {
      name: old?.n ?? '',
      picture: old?.p && photos.some((p) => p.id === old.p) ? old.p : photos[0]?.id ?? '',
    };
    if (kind === 'pot') st.d = readPot(old?.l || potDefault);
    else {
      st.d = readFrame(old?.l || frameDefault);
      if (!old?.l && photos.length) st.d.scene = 'photo';
    }
    const code = () => (kind === 'pot'
      ? [st.d.shape, st.d.pot, st.d.trim, st.d.flower, st.d.pattern, st.d.pattern === 'letters' ? st.d.letters : ''].join('.')
      : [st.d.shape, st.d.frame, st.d.mat, st.d.light, st.d.scene].join('.'));

    const title = isNew ? (kind === 'pot' ? MAKER_TEXTS.newPot : MAKER_TEXTS.newFrame) : MAKER_TEXTS.redo(old?.n || OWN[kind].bare);
    card.append(text('h3', '', title));
    const preview = el(ctx.doc, 'div', 'preview');
    card.append(preview, text('p', 'note', kind === 'pot' ? MAKER_TEXTS.potPreview : MAKER_TEXTS.framePreview));
    const form = el(ctx.doc, 'div', 'maker-form');
    card.append(form);

    function drawPreview() {
      preview.textContent = '';
      if (kind === 'pot') {
        const art = el(ctx.doc, 'span', 'art');
        art.innerHTML = drawThing('pot', { growth: MAKER.shown.pot, look: code() }); // program-made drawing
        preview.append(art);
      } else {
        preview.append(frameArt(code(), MAKER.shown.frame, st.d.scene === 'photo' ? st.picture : ''));
      }
    }
    const set = (k, v) => { st.d[k] = v; drawForm(); };
    const row = (label, node) => { const r = el(ctx.doc, 'div', 'maker-row'); r.append(text('span', 'label', label), node); form.append(r); };

    function drawForm() {
      form.textContent = '';
      if (kind === 'pot') {
        row('Pot', chips(potChoices.shapes, st.d.shape, (v) => set('shape', v)));
        row('Pot colour', swatches(potChoices.pots, st.d.pot, (v) => set('pot', v)));
        row('Trim and pattern', swatches(potChoices.trims, st.d.trim, (v) => set('trim', v)));
        row('Flowers', swatches(potChoices.flowers, st.d.flower, (v) => set('flower', v)));
        row('Pattern', chips(potChoices.patterns, st.d.pattern, (v) => set('pattern', v)));
        if (st.d.pattern === 'letters') {
          form.append(field(MAKER_TEXTS.lettersHint, st.d.letters, { max: MAKER.letters, cls: 'letters' }, (input) => {
            st.d.letters = cleanLetters(input.value);
            if (input.value !== st.d.letters) input.value = st.d.letters;
            drawPreview();
          }));
        }
        form.append(field('Its name', st.name, { max: MAKER.name, placeholder: 'Fern', cls: 'name' }, (input) => { st.name = input.value; }));
      } else {
        row('Frame', chips(frameChoices.shapes, st.d.shape, (v) => set('shape', v)));
        row('Frame colour', swatches(frameChoices.frames, st.d.frame, (v) => set('frame', v)));
        row('Mat', swatches(frameChoices.mats, st.d.mat, (v) => set('mat', v)));
        row('Fairy lights', swatches(frameChoices.lights, st.d.light, (v) => set('light', v)));
        const scenes = frameChoices.scenes.filter((s) => s.key !== 'photo' || photos.length);
        row('In the frame', chips(scenes, st.d.scene, (v) => set('scene', v)));
        if (!photos.length) form.append(text('p', 'note', MAKER_TEXTS.noPhotos));
        else if (st.d.scene === 'photo') {
          const grid = el(ctx.doc, 'div', 'maker-photos');
          for (const p of photos) {
            const b = button(`photo${p.id === st.picture ? ' on' : ''}`, '', () => { st.picture = p.id; drawForm(); });
            b.dataset.id = p.id;
            b.setAttribute('aria-pressed', p.id === st.picture ? 'true' : 'false');
            const img = el(ctx.doc, 'img');
            img.alt = '';
            img.src = p.src;
            b.append(img);
            grid.append(b);
          }
          form.append(grid, text('p', 'note', MAKER_TEXTS.photoNote));
        }
        form.append(field('Its title', st.name, { max: MAKER.name, placeholder: 'Our summer', cls: 'name' }, (input) => { st.name = input.value; }));
      }
      drawPreview();
    }
    drawForm();

    card.append(text('p', 'note kind', MAKER_TEXTS.kind));
    const buttons = el(ctx.doc, 'div', 'row');
    buttons.append(
      button('yes', isNew ? MAKER_TEXTS.put : MAKER_TEXTS.save, () => save(kind, code(), st.name, st.d.scene === 'photo' ? st.picture : '', isNew)),
      button('no', isNew ? MAKER_TEXTS.notNow : MAKER_TEXTS.cancel, () => ctx.cards.closeCard()),
    );
    card.append(buttons);
    ctx.cards.addClose?.();
    return card;
  }

  function save(kind, code, name, picture, isNew) {
    const id = `o:${kind}`;
    const look = designLook(kind, code, name, picture, now());
    rec().lk[kind] = look;
    if (!rec().it[id]) rec().it[id] = { k: 'obj', o: kind, t: now() };
    room.save();
    ctx.cards?.closeCard?.();
    ctx.pet?.feel?.('excited', 1.5);
    bring(id, isNew ? 'first' : 'look');
    const n = look.n;
    const lines = isNew ? (kind === 'frame' ? MAKER_TEXTS.newFrameLines(n) : MAKER_TEXTS.newPotLines(n)) : MAKER_TEXTS.redoLines(kind, n);
    ctx.timers.setTimeout(() => say(pick(lines, random), 3.5), MAKER.line);
    return look;
  }

  // ---- seams ----

  for (const kind of ['pot', 'frame']) joinSeam(room, kind, { own: () => openMaker(kind) });
  // The room's art box sizes and turns the svg itself.
  joinSeam(room, 'frame', {
    art: () => frameArt(rec().lk.frame?.l ?? '', growthCount(rec(), 'frame'), rec().lk.frame?.p).firstElementChild,
  });
  const drawTab = (body) => renderLooks(body);
  drawTab.label = 'Looks';
  room.provideTab('looks', drawTab);

  room.renderLooks = renderLooks;
  room.openMaker = openMaker;
  return { renderLooks, openMaker, save };
}
