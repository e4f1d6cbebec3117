// The bot's room, drawn behind the bot: a wall band and the floor line it walks on, with every
// thing that is out of the box at its spot. The person holds a thing to select it, drags it,
// sizes and turns it by its handles and uses the thing menu beside it; the bot tidies now and
// then, settles things after a big change of the screen, and hides the room while a full-screen
// program runs.
//
// createRoom(ctx) sets ctx.room (returned) and ctx.botSights. The room keeps the record of
// record.js (room.model) and the box of box.js (room.box); cards.js adds room.cards. Members:
//   page: frontRects(), backRects(), setCovers(list), shown(), show(on), toggle(), open(tab),
//         toolTalk(line), about(), boxReady (getter), gamesChanged(), relayout(), pan(px), floorMoved()
//   seams: provide(kindOrKey, {card, own, tap, twice, art, watching, on, off, minute, about}),
//         provided(kindOrKey) (the TV's on/off/minute, a thing's about for the summary),
//         provideTab(key, draw), tabs(), provideBoxTiles(fn), boxTiles(), addPiece({el, rect, front, press}),
//         backupChanged(), photos (the picture store, set by photos.js)
//   box and cards: rec(), save(changed), render(), ready(), away, dragging(), layout(), spotOf(id),
//         setSpot(id, spot), placeNew(id), chooseSpot(id), sizeOf(id), positionOf(id, spot), rectOf(id),
//         thingEl(id), holdAt(id, point), shownIds(), isShown(id), select(id), selected(), whereOf(id),
//         tidyLine(id), actionsOf(id), tapThing(id), refreshActs(), tidy(forced), tidyUp(), leaveIt(),
//         showPins(on), pinsShown(),
//         setView(kind), full(on), isFull(), waiting (Set), carrying (id or null), element
// Things kept in front of windows (pins.js, main window) set room.front, syncFront, tapFront and
// recut; the menu's "front" entry, the class "in-front", frontRects and setCovers use them.
// The room lies behind the bot's canvas and takes no pointer events itself: it matches the page's
// presses against what it shows (a piece with `press(e)` gets those on its rectangle).
// It looks up, when called: pet, routines (status), botSay, screenList, floorLift, botRect, botHitRect, visitor, music,
// backup, useFeature, looks, charger, toys, ui, cards (through room.cards).
import { clamp, el, pick } from '../page/helpers.js';
import { OWN_PANELS } from '../stage/pointer.js';
import { svg } from '../ui/icons.js';
import { nameOf, shelfSizeOf, speakerZones, tools } from './catalogue.js';
import { drawGame, drawGift, drawThing, pictureTilt } from './draw.js';
import { shownRecipe } from './clay-rules.js';
import {
  FRAME, MAX_PICTURES, chooseSpot as chooseIn, dropSpot, makeLayout, maxSize, placeOfThing, positionOf as positionIn,
  settleMoves, shelvesOf, sizeOf as sizeIn, snapSize, snapTurn, styleOf, tidyCandidates, tidySpot, wallSpotAt, whereWords,
} from './geometry.js';
import { createRoomRecord, growthCount, readCount, wallPictures } from './record.js';
import { capital, createBox, dayOf, inLine } from './box.js';
import { holdLabel } from './things.js';

/** Every delay of the room, in ms, and the press distances in px. */
export const ROOM = {
  firstDraw: 1500, busyEvery: 3000, tick: 60000, settle: 500, moving: 750, hold: 380, still: 6, twice: 450,
  handle: 14, handleOut: 13, tidyChance: 0.12, tidyWait: 1200, vibrate: 12,
};

export const LINES = {
  unpin: ['Okay! I might move that one around now and then.', "Unpinned. I'll find it a good spot sometime."],
  hidden: "Hidden from friends: visitors don't see it. Tap to show it again.",
  unhidden: "Hide from friends: visitors won't see it, but it stays here for you.",
  shelfTold: "It'll stay on the shelf. I won't move it.",
  pinTool: 'Nice spot. I might move it later. Tap the i on it and tap the pin if it should stay.',
  pinOther: 'Nice spot. I might move it later. Double tap it and tap the pin if it should stay.',
  pinsNone: "Nothing's pinned. Double tap something and tap its pin to keep it in place.",
  pinsOne: '1 thing stays where you put it. The rest I move around now and then.',
  pinsMany: (n) => `${n} things stay where you put them. The rest I move around now and then.`,
  tidyOn: "On it. I'll leave the pinned ones where they are.",
  tidyNone: 'It all looks good where it is.',
  leave: "Got it. I'll leave it all as it is. New things still go up.",
  phone: ['Just like on the phone.', 'The phone way.'],
  computer: ['Back to how it goes here.', 'The computer way.'],
  tidy: [
    (n) => `Moved ${n} over here. It catches the light.`,
    (n, N, w) => `${N} looks better ${w}.`,
    (n) => `Swapped ${n} around a little. Better, right?`,
    (n, N) => `${N} wanted a new spot.`,
  ],
};

// The thing menu's icons (24 × 24 path data).
const ICONS = {
  pin: ['M12 21v-7', 'M8 4h8l-1 5 3 3H6l3-3z'],
  eye: ['M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z', 'M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6'],
  box: ['M4 8l8-4 8 4v9l-8 4-8-4z', 'M4 8l8 4 8-4', 'M12 12v9'],
  normal: ['M4 9V4h5', 'M20 15v5h-5', 'M4 4l6 6', 'M20 20l-6-6'],
  front: ['M3 8h13v12H3z', 'M8 8V4h13v12h-5'],
  own: ['M8 5l11 7-11 7z'],
  info: 'info',
};

const GROWING_BY_ITSELF = new Set(['plant', 'stars', 'shelf']);
// The kit's rocket flies once this many pieces are built.
const KIT_PIECES = 10;
const DIM_EYE = { clay: 'Friends never see this', book: 'Friends never see your albums' };

export function createRoom(ctx) {
  const store = ctx.store;
  const timers = ctx.timers;
  const doc = ctx.doc;
  const main = ctx.label === 'main';
  // Room chatter never talks over a question waiting in the bubble (a new line would end it).
  const asking = () => {
    const n = ctx.bubble?.node;
    return !!n?.classList?.contains('asking') && !n.classList.contains('hide');
  };
  const say = (line, secs = 3) => (asking() ? null : (ctx.botSay ?? ctx.say)?.(line, secs));
  const random = () => ctx.random();

  const model = createRoomRecord(ctx, { photos: () => room.photos, say, arrangement: () => arrangement() });
  const rec = () => model.data;
  const now = () => model.now();
  const arrangement = () => (store.get('roomView') === 'phone' ? 'phone' : 'desk');

  const element = el(doc, 'div', 'room desk size-m');
  element.setAttribute('aria-label', 'The room');
  const acts = el(doc, 'div', 'room-acts');
  acts.setAttribute('role', 'toolbar');
  acts.hidden = true;
  const cap = el(doc, 'div', 'room-acts-cap');
  cap.hidden = true;
  const shape = el(doc, 'div', 'shape');
  for (const c of ['nw', 'ne', 'sw', 'se']) shape.appendChild(el(doc, 'i', c));
  shape.hidden = true;
  element.appendChild(shape);
  const bar = el(doc, 'div', 'room-bar');
  bar.hidden = true;

  const nodes = new Map(); // id -> {node, art, key}
  const provides = new Map();
  const tabList = new Map();
  const tileFns = [];
  const pieces = new Set();
  const held = new Map(); // id -> page point while the bot carries it

  let drawn = false;
  let busy = false;
  let full = false;
  let pins = false;
  let movingUntil = 0;
  let panX = 0;
  let covers = [];
  let selectedId = null;
  let press = null; // {id, x, y, at, armed, timer, mode: 'tap'|'drag'|'handle', ...}
  let lastTap = null; // {id, at}
  let L = null;
  let settleTimer = null;
  let day = '';

  // ---- layout and geometry ----

  function relayoutNow() {
    const s = ctx.size();
    // The model's own height keeps the unit steady while the bot squashes, jumps and waves.
    const m = ctx.botModel;
    const h = m?.top > 0 && m?.scale > 0 ? m.top * m.scale : ctx.botRect?.h;
    L = makeLayout({
      width: s.w, height: s.h, screens: ctx.screenList ?? [], arrangement: arrangement(),
      floorAt: (x) => s.h - ctx.floorLift(x), botHeight: Number.isFinite(h) && h > 0 ? h : 0,
      style: styleOf(ctx.botKey()),
    });
    return L;
  }
  const layout = () => L ?? relayoutNow();
  const spots = () => rec().lay[arrangement()];
  const spotOf = (id) => spots()[id] ?? null;
  const sizeOf = (id) => sizeIn(layout(), rec(), id);
  const positionOf = (id, spot) => positionIn(layout(), rec(), id, spot);
  const boxObstacle = () => {
    const r = room.box?.boxRect?.();
    return r ? { x: r.x + r.w / 2 + panX, y: r.y + r.h / 2, w: r.w, h: r.h } : null;
  };
  const chooseSpot = (id) => chooseIn(layout(), rec(), id, { shown: shownIds(), box: boxObstacle(), random });
  const wallThing = (id) => placeOfThing(rec(), id) === 'wall';

  function setSpot(id, spot) {
    if (spot) spots()[id] = spot;
    else delete spots()[id];
  }

  function placeNew(id) {
    const spot = chooseSpot(id);
    setSpot(id, { ...spot, p: 0, m: now(), b: 'b' });
    return spots()[id];
  }

  // ---- what shows ----

  function shownIds() {
    const r = rec();
    const hung = new Set(wallPictures(r, arrangement(), MAX_PICTURES));
    const out = [];
    for (const [id, t] of Object.entries(r.it)) {
      if (t.k === 'pic') { if (hung.has(id)) out.push(id); continue; }
      if (t.bx?.in === 1) continue;
      // A made object for a newer version (above 4) is never drawn.
      if (t.k === 'clay' && (!shownRecipe(r.mk[id]) || r.mk[id].ask)) continue;
      if (t.k === 'book' && r.bk[t.o]?.gone) continue;
      out.push(id);
    }
    return out;
  }
  const isShown = (id) => shownIds().includes(id);
  const hidden = () => busy || store.get('roomOff') === 'yes';

  /** A thing's page rectangle, centre-based, in the bot's x space (the pan applied). */
  function rectOf(id) {
    if (!rec().it[id]) return null;
    const at = held.get(id) ?? (() => { const c = positionOf(id); return { x: c.x - panX, y: c.y }; })();
    const s = sizeOf(id);
    return { x: at.x, y: at.y, w: s.w, h: s.h, wall: wallThing(id) };
  }

  function nameFor(id) {
    const r = rec();
    const t = r.it[id];
    if (!t) return '';
    if (t.k === 'pic') return t.cap || 'Picture';
    if (t.k === 'book') return r.bk[t.o]?.n || 'Album';
    if (t.k === 'clay') return r.mk[id]?.r?.name || 'Made thing';
    if (t.k === 'obj' && (t.o === 'pot' || t.o === 'frame')) return r.lk[t.o]?.n || nameOf(t);
    return nameOf(t);
  }

  // ---- drawing ----

  /** The cuckoo clock's hands: the next routine's hour and minute, due once its time came; null without one. */
  function clockHands() {
    let next = null;
    try { next = ctx.routines?.status?.().next ?? null; } catch { next = null; }
    if (!Number.isFinite(next)) return null;
    const d = new Date(next);
    return { h: d.getHours(), m: d.getMinutes(), due: next <= now() };
  }

  function artKey(id, t) {
    const r = rec();
    const key = t.o ?? '';
    const live = key === 'calendar' || key === 'today' || key === 'routines' ? dayOf(now()) : '';
    return JSON.stringify([
      t.k, key, t.pic?.length ?? 0, growthCount(r, key), r.lk[key]?.l ?? '', r.lk[key]?.s ?? '', FRAME,
      t.k === 'book' ? [r.bk[t.o]?.n, r.bk[t.o]?.c] : 0, live, t.sc ?? 0, r.mk[id]?.rev ?? 0, r.mk[id]?.said ?? '',
      key === 'backup' ? ctx.backup?.state?.() ?? null : 0,
      // A large copy that came after the small one draws the picture again.
      t.k === 'pic' ? room.photos?.peek?.(id)?.length ?? 0 : 0,
      // The kit stands empty while its rocket flies; the frame shows its chosen picture; the window its sky.
      key === 'kit' ? !!room.rocket?.flying?.() : 0, r.lk[key]?.p ?? '',
      key === 'window' ? room.weather?.key?.() ?? '' : 0,
      key === 'routines' ? JSON.stringify(clockHands()) : 0,
    ]);
  }

  function drawArt(id, t, art) {
    art.textContent = '';
    const r = rec();
    const seam = provided(t.k === 'obj' ? t.o : t.k)?.art;
    if (seam) { const a = seam(id); if (a) art.append(a); return; }
    if (t.k === 'pic') {
      const img = doc.createElement('img');
      img.alt = '';
      img.src = model.pictureOf(id);
      art.append(img);
      return;
    }
    if (t.k === 'score') {
      for (const [cls, v] of [['b', t.sc?.b], ['y', t.sc?.y]]) {
        const n = el(doc, 'b', cls);
        n.textContent = String(Math.floor(Number(v) || 0));
        art.append(n);
      }
      return;
    }
    // Program-made drawings: catalogue values only, never outside text.
    if (t.k === 'obj') {
      art.innerHTML = drawThing(t.o, {
        growth: growthCount(r, t.o), look: r.lk[t.o]?.l ?? '', spots: t.o === 'shelf' ? shelfSizeOf(id === 'o:shelf' ? r.lk.shelf?.s ?? '' : '').spots : undefined, now: now(),
        backup: t.o === 'backup' ? ctx.backup?.state?.() ?? null : null,
        next: t.o === 'routines' ? clockHands() : null,
      });
    } else if (t.k === 'game') art.innerHTML = drawGame(t.o);
    else if (t.k === 'thing') art.innerHTML = drawGift(t.o);
  }

  function nodeFor(id, t) {
    let n = nodes.get(id);
    if (!n) {
      const node = el(doc, 'div');
      node.dataset.id = id;
      node.tabIndex = 0;
      node.setAttribute('role', 'button');
      const art = el(doc, 'div', 'art');
      const pin = el(doc, 'i', 'pin');
      const hid = el(doc, 'i', 'hid');
      node.append(art, pin, hid);
      node.addEventListener('keydown', (e) => onThingKey(e, id));
      element.appendChild(node);
      n = { node, art, key: '' };
      nodes.set(id, n);
    }
    const key = artKey(id, t);
    if (key !== n.key) {
      // A drawing that fails leaves its thing bare and the rest of the room drawn; the next
      // render tries it again.
      try {
        drawArt(id, t, n.art);
        n.key = key;
      } catch (e) {
        n.art.textContent = '';
        n.key = '';
        ctx.win?.console?.error?.(e);
      }
    }
    return n;
  }

  /** Floor things stand in front of the wall, smaller ones in front of bigger ones; 0 for the wall. */
  const zOf = (id, s) => (wallThing(id) ? 0 : Math.max(1, 40 - Math.round(s.h / 10)));

  function render() {
    if (!drawn) return;
    const lay = relayoutNow();
    const r = rec();
    const away = hidden();
    const cls = ['room', 'desk', 'size-m'];
    if (full) cls.push('full');
    if (away) cls.push('away');
    if (ctx.clock.mono() < movingUntil) cls.push('moving');
    if (pins) cls.push('showpins');
    element.className = cls.join(' ');
    Object.assign(element.style, {
      position: 'fixed', left: `${lay.room.l - panX}px`, top: '0px', width: `${lay.room.w}px`, height: `${lay.room.h}px`,
    });
    element.style.setProperty('--frame', `${FRAME}px`);

    const ids = shownIds();
    const bare = ids.filter((id) => !spotOf(id));
    for (const id of bare) placeNew(id);
    if (bare.length) model.saveRoom(false);
    for (const [id, n] of nodes) if (!ids.includes(id)) { n.node.remove(); nodes.delete(id); }
    if (selectedId && !ids.includes(selectedId)) select(null);

    for (const id of ids) {
      const t = r.it[id];
      const { node } = nodeFor(id, t);
      const sp = spotOf(id) ?? {};
      const s = sizeOf(id);
      // A carried thing follows the bot's hands (page points); the rest stand in the room's own x.
      const dragAt = press?.mode === 'drag' && press.id === id ? press.at : null;
      const hands = dragAt ? null : held.get(id);
      const c = dragAt ?? (hands ? { x: hands.x + panX, y: hands.y } : positionOf(id));
      const key = t.k === 'thing' ? t.o : t.o ?? '';
      const kind = t.k === 'thing' ? 'gift' : t.k;
      const names = ['thing', kind, key];
      if (sp.p === 1) names.push('pinned');
      if (t.hf?.on === 1) names.push('hidef');
      if (room.carrying === id) names.push('carrying');
      if (room.waiting.has(id)) names.push('waiting');
      if (id === selectedId) names.push('selected');
      if (room.front?.marked?.(id)) names.push('in-front');
      if (key === 'tv' && provided('tv')?.on?.()) names.push('on');
      if (key === 'speaker' && ctx.music?.playing?.()) names.push('playing');
      if (key === 'routines' && !clockHands()) names.push('ck-still');
      if (key === 'routines' && ctx.clock.mono() < room.cuckooUntil) names.push('ck-pop');
      if (press?.id === id && press.picked) names.push('picked');
      if (press?.mode === 'drag') names.push(press.marks?.get(id));
      node.className = names.filter(Boolean).join(' ');
      node.setAttribute('aria-label', nameFor(id));
      const st = node.style;
      st.left = `${Math.round(c.x - s.w / 2 - lay.room.l)}px`;
      st.top = `${Math.round(c.y - s.h / 2)}px`;
      st.width = `${s.w}px`;
      st.height = `${s.h}px`;
      const rot = Number.isFinite(t.rot?.v) ? t.rot.v : 0;
      st.setProperty('--rot', `${rot}deg`);
      if (t.k === 'pic' || t.k === 'score') st.setProperty('--tilt', `${rot ? 0 : pictureTilt(id)}deg`);
      st.zIndex = zOf(id, s) ? String(zOf(id, s)) : '';
      if (key === 'speaker') st.setProperty('--vol', String(clamp(Number(ctx.music?.volume?.()) || 0, 0, 1)));
    }
    room.box?.drawBox?.();
    drawSelection();
  }

  // ---- selection, the outline and the thing menu ----

  function select(id) {
    const next = id && rec().it[id] ? id : null;
    if (next === selectedId) { drawSelection(); return; }
    selectedId = next;
    if (!next) { acts.hidden = true; cap.hidden = true; }
    render();
    if (next) drawActs(next);
  }

  function drawSelection() {
    const id = selectedId;
    const n = id && nodes.get(id);
    if (!n || hidden()) { shape.hidden = true; acts.hidden = true; cap.hidden = true; return; }
    const lay = layout();
    const c = press?.mode === 'drag' && press.id === id ? press.at : positionOf(id);
    const s = sizeOf(id);
    shape.hidden = false;
    shape.className = `shape${isShelfId(id) ? ' fixed' : ''}`;
    Object.assign(shape.style, { left: `${Math.round(c.x - s.w / 2 - lay.room.l)}px`, top: `${Math.round(c.y - s.h / 2)}px`, width: `${s.w}px`, height: `${s.h}px` });
    shape.style.setProperty('--rot', `${rec().it[id]?.rot?.v ?? 0}deg`);
    if (!acts.isConnected) ctx.ui?.append(acts, cap);
    const right = c.x - panX + s.w / 2 + 20;
    const x = right + 60 > lay.width ? c.x - panX - s.w / 2 - 20 - 48 : right;
    Object.assign(acts.style, { position: 'fixed', left: `${Math.round(x)}px`, top: `${Math.round(Math.max(4, c.y - s.h / 2))}px` });
    acts.hidden = false;
  }

  const isShelfId = (id) => rec().it[id]?.k === 'obj' && rec().it[id].o === 'shelf';

  /** The thing menu's actions: {key, tag, label, caption, dim, reason, on, run}. */
  function actionsOf(id) {
    const r = rec();
    const t = r.it[id];
    if (!t) return [];
    const out = [];
    const inBox = t.bx?.in === 1 || !isShown(id);
    const own = ownAction(id, t);
    if (own) out.push({ key: 'own', ...own });
    const sp = spotOf(id);
    out.push(inBox
      ? { key: 'pin', tag: 'Pin', label: 'Pin it here', caption: "It's in the box", dim: true, reason: "It's in the box" }
      : { key: 'pin', tag: 'Pin', label: 'Pin it here', on: sp?.p === 1, caption: sp?.p === 1 ? 'Pinned here. Tap to let it move' : 'Pin it here, so it stays', run: () => togglePin(id) });
    const key = t.o ?? '';
    const eyeDim = t.k === 'clay' || (t.k === 'obj' && tools[key]) ? DIM_EYE.clay
      : t.k === 'book' ? DIM_EYE.book : key === 'calendar' ? 'Friends never see your calendar' : '';
    out.push(eyeDim
      ? { key: 'eye', tag: 'Hide', label: 'Hide from friends', caption: eyeDim, dim: true, reason: eyeDim }
      : { key: 'eye', tag: 'Hide', label: 'Hide from friends', on: t.hf?.on === 1, caption: t.hf?.on === 1 ? 'Hidden from friends' : 'Hide from friends', run: () => toggleHide(id) });
    if (key === 'window' && t.k === 'obj') {
      out.push({ key: 'box', tag: 'Box', label: 'Put it in the box', caption: 'The window stays on the wall', dim: true, reason: 'The window stays on the wall' });
    } else if (t.k === 'pic') {
      out.push({ key: 'box', tag: 'Box', label: inBox ? 'Pin it in the room' : 'Put it back in its album', caption: inBox ? 'Pin it in the room' : 'Put it back in its album', run: () => boxIt(id, inBox) });
    } else {
      out.push({ key: 'box', tag: 'Box', label: inBox ? 'Take it out' : 'Put it in the box', caption: inBox ? 'Take it out' : 'Put it in the box', run: () => boxIt(id, inBox) });
    }
    if (main && room.front) {
      const on = room.front.has(id);
      const label = 'Keep in front of windows';
      out.push(inBox
        ? { key: 'front', tag: 'Front', label, caption: "It's in the box", dim: true, reason: "It's in the box" }
        : { key: 'front', tag: on ? 'In front' : 'Front', label, on, caption: on ? 'Kept in front of your windows' : 'Keep it in front of your windows', run: () => room.front.toggle(id) });
    }
    if (!isShelfId(id) && (t.sz?.v ?? 1) !== 1) {
      out.push({ key: 'normal', tag: 'Normal', label: 'Normal size', caption: 'Back to its normal size', run: () => normal(id) });
    }
    out.push({ key: 'info', tag: 'Info', label: 'About it', caption: 'About it', run: () => room.cards?.openThingCard?.(id) });
    return out;
  }

  function ownAction(id, t) {
    const key = t.o ?? '';
    const seam = provided(t.k === 'obj' ? key : t.k);
    const from = (label) => (seam?.own ? { tag: label, label, caption: label, run: () => seam.own(id) } : null);
    if (t.k === 'obj' && tools[key]) {
      const label = tools[key].label;
      return { tag: label, label, caption: label, run: () => room.box?.useTool?.(id) };
    }
    if (key === 'calendar') return { tag: 'Calendar', label: 'Open your calendar', caption: 'Open your calendar', run: () => room.box?.useTool?.(id) };
    if (key === 'shelf') return { tag: 'About', label: 'About it', caption: 'About it', run: () => room.cards?.openThingCard?.(id) };
    if (key === 'camera') return { tag: 'Selfie', label: 'Take a selfie', caption: 'Take a selfie', run: () => ctx.useFeature('selfie') };
    if (t.k === 'obj' && GROWING_BY_ITSELF.has(key) && !seam?.own) {
      return { tag: 'Grows', label: 'It grows by itself', caption: 'It grows by itself', dim: true, reason: 'It grows by itself' };
    }
    if (key === 'kit' && seam?.own && growthCount(rec(), 'kit') < KIT_PIECES) {
      const why = 'Launch it, once the rocket is built';
      return { tag: 'Launch it', label: 'Launch it', caption: why, dim: true, reason: why };
    }
    const labels = { clay: 'Hear it', pic: 'Add a caption', game: 'Play', score: 'Play a game', book: 'Open it' };
    const objLabels = { tv: 'Next channel', window: 'Your town', pot: 'Redesign it', frame: 'Redesign it', kit: 'Launch it' };
    if (t.k === 'thing') return from(holdLabel(key, ctx.bot?.name ?? ''));
    return from(t.k === 'obj' ? objLabels[key] : labels[t.k]);
  }

  function drawActs(id) {
    acts.textContent = '';
    for (const a of actionsOf(id)) {
      const b = el(doc, 'button', `act${a.key === 'own' ? ' own' : ''}${a.on ? ' on' : ''}${a.dim ? ' dim' : ''}`);
      b.type = 'button';
      b.dataset.tag = a.tag;
      b.dataset.key = a.key;
      b.setAttribute('aria-label', a.label);
      if (a.dim) b.setAttribute('aria-disabled', 'true');
      b.title = a.caption;
      b.appendChild(svg(doc, ICONS[a.key] ?? ICONS.own));
      const show = () => { cap.textContent = a.caption; cap.hidden = false; Object.assign(cap.style, { position: 'fixed', left: acts.style.left, top: `${parseFloat(acts.style.top) - 26}px` }); };
      b.addEventListener('pointerenter', show);
      b.addEventListener('focus', show);
      b.addEventListener('pointerleave', () => { cap.hidden = true; });
      b.addEventListener('click', () => {
        if (a.dim) { show(); return; }
        a.run?.();
        if (selectedId === id && rec().it[id]) drawActs(id);
      });
      b.addEventListener('keydown', (e) => onActKey(e, b));
      acts.appendChild(b);
    }
    drawSelection();
  }

  function onActKey(e, b) {
    const list = [...acts.querySelectorAll('button')];
    const i = list.indexOf(b);
    const go = (j) => { e.preventDefault?.(); list[(j + list.length) % list.length]?.focus?.(); };
    if (e.key === 'ArrowRight' || e.key === 'ArrowDown') go(i + 1);
    else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') go(i - 1);
    else if (e.key === 'Home') go(0);
    else if (e.key === 'End') go(list.length - 1);
    else if (e.key === 'Escape') { const id = selectedId; select(null); nodes.get(id)?.node?.focus?.(); }
  }

  function onThingKey(e, id) {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault?.();
      select(id);
      acts.querySelector('button')?.focus?.();
    } else if (e.key === 'Escape') select(null);
  }

  // ---- the thing menu's actions ----

  function save(changed = true) {
    model.saveRoom(changed);
    render();
  }

  function togglePin(id) {
    const sp = spotOf(id) ?? placeNew(id);
    if (sp.p === 1) { unpin(id); return; }
    setSpot(id, { ...sp, p: 1, b: 'y', m: now() });
    save();
  }

  function unpin(id) {
    const sp = spotOf(id);
    if (!sp) return;
    setSpot(id, { ...sp, p: 0, b: 'y', m: now() });
    save();
    say(pick(LINES.unpin, random), 3);
  }

  function toggleHide(id) {
    const t = rec().it[id];
    const on = t.hf?.on === 1 ? 0 : 1;
    t.hf = { on, m: now() };
    save();
    say(on ? LINES.hidden : LINES.unhidden, 3);
  }

  function boxIt(id, inBox) {
    select(null);
    if (inBox) room.box?.takeOut?.(id);
    else room.box?.putAway?.(id);
  }

  function normal(id) {
    const t = rec().it[id];
    t.sz = { v: 1, m: now() };
    save();
  }

  // ---- pressing, dragging, sizing and turning ----

  const botHit = (x, y) => {
    const r = ctx.botHitRect;
    return !!r && r.w > 0 && x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
  };

  function handleAt(id, x, y) {
    if (id !== selectedId || isShelfId(id)) return null;
    const c = positionOf(id);
    const s = sizeOf(id);
    const cx = c.x - panX;
    for (const [sx, sy] of [[-1, -1], [1, -1], [-1, 1], [1, 1]]) {
      const hx = cx + sx * (s.w / 2 + ROOM.handleOut);
      const hy = c.y + sy * (s.h / 2 + ROOM.handleOut);
      if (Math.hypot(x - hx, y - hy) <= ROOM.handle) return { cx, cy: c.y };
    }
    return null;
  }

  function onDown(e, id) {
    const x = e.clientX;
    const y = e.clientY;
    const t = rec().it[id];
    cancelPress();
    press = {
      id, x, y, sx: x, sy: y, t0: stamp(e), armed: false, held: false, picked: false, was: id === selectedId, mode: 'tap', at: null, timer: null,
    };
    const handle = handleAt(id, x, y);
    if (handle) {
      const d0 = Math.hypot(x - handle.cx, y - handle.cy) || 1;
      Object.assign(press, { mode: 'handle', armed: true, ...handle, d0, a0: Math.atan2(y - handle.cy, x - handle.cx), s0: t.sz?.v ?? 1, r0: t.rot?.v ?? 0 });
    } else if (id === selectedId) {
      press.armed = true;
    } else if (t.o === 'speaker' && inVolume(drawingPoint(id, x, y))) {
      Object.assign(press, { mode: 'volume', armed: true });
      setVolume(drawingPoint(id, x, y));
    } else {
      press.timer = timers.setTimeout(() => arm(id), ROOM.hold);
    }
    try { e.target?.setPointerCapture?.(e.pointerId); } catch { /* the window keeps the pointer */ }
  }

  function arm(id) {
    if (!press || press.id !== id) return;
    press.timer = null;
    press.armed = true;
    press.held = true;
    press.picked = true;
    select(id);
    const nav = ctx.win?.navigator;
    if (typeof nav?.vibrate === 'function') { try { nav.vibrate(ROOM.vibrate); } catch { /* no vibration */ } }
    timers.setTimeout(() => { if (press) press.picked = false; render(); }, 300);
  }

  function cancelPress() {
    if (press?.timer != null) timers.clearTimeout(press.timer);
    press = null;
  }

  function onMove(e) {
    if (!press) return;
    const x = e.clientX;
    const y = e.clientY;
    const moved = Math.hypot(x - press.sx, y - press.sy) >= ROOM.still;
    if (!press.armed) { if (moved) cancelPress(); return; }
    const id = press.id;
    const t = rec().it[id];
    if (!t) { cancelPress(); return; }
    if (press.mode === 'handle') {
      const d = Math.hypot(x - press.cx, y - press.cy);
      press.size = snapSize(press.s0 * (d / press.d0), maxSize(rec(), id));
      const turn = (Math.atan2(y - press.cy, x - press.cx) - press.a0) * (180 / Math.PI);
      press.turn = snapTurn(press.r0 + turn);
      t.sz = { v: press.size, m: t.sz?.m ?? 0 };
      t.rot = { v: press.turn, m: t.rot?.m ?? 0 };
      render();
      return;
    }
    if (press.mode === 'volume') { setVolume(drawingPoint(id, x, y)); return; }
    if (press.mode === 'tap' && !moved) return;
    press.mode = 'drag';
    const lay = layout();
    const s = sizeOf(id);
    const px = x + panX;
    if (wallThing(id)) {
      press.at = positionOf(id, wallSpotAt(lay, rec(), id, { x: px, y }));
    } else {
      const cx = clamp(px, lay.room.l + s.w / 2, lay.room.l + lay.room.w - s.w / 2);
      press.at = { x: cx, y: Math.min(y, lay.floorAt(cx) - s.h / 2 - 2) };
      markShelves(id, press.at, s);
    }
    render();
  }

  /** While a floor thing is over a shelf, the shelf shows whether it fits (drawn by render). */
  function markShelves(id, at, s) {
    press.marks = new Map();
    for (const sh of shelvesOf(layout(), rec())) {
      const bottom = at.y + s.h / 2;
      const over = sh.id !== id && Math.abs(at.x - (sh.l + sh.w / 2)) < sh.w / 2 && bottom < sh.line + 0.35 * s.h
        && sh.line - bottom < 2.2 * s.h;
      if (over) press.marks.set(sh.id, s.w <= sh.w ? 'fits' : 'nofit');
    }
  }

  function onUp(e) {
    if (!press) return;
    const p = press;
    cancelPress();
    const id = p.id;
    const t = rec().it[id];
    if (!t) return;
    if (p.mode === 'handle') {
      if (p.size != null) t.sz = { v: p.size, m: now() };
      if (p.turn != null) t.rot = { v: p.turn, m: now() };
      save();
      return;
    }
    if (p.mode === 'drag' && p.at) { drop(id, p.at); return; }
    if (p.mode === 'volume') return;
    // A page busy past the hold time arms a press the person had already let go of; the press's
    // own times tell a tap.
    const at = stamp(e);
    if (p.held && at - p.t0 < ROOM.hold) { select(null); tap(id, p.x, p.y, at); return; }
    if (!p.armed || p.was) tap(id, p.x, p.y, at);
    render();
  }

  /** When an event happened (its own time stamp; else now). */
  const stamp = (e) => (Number.isFinite(e?.timeStamp) && e.timeStamp > 0 ? e.timeStamp : ctx.clock.mono());

  function drop(id, at) {
    const lay = layout();
    const old = spotOf(id);
    const pinned = old?.p === 1 ? 1 : 0;
    let spot;
    let said = '';
    if (wallThing(id)) spot = wallSpotAt(lay, rec(), id, at);
    else ({ spot, said } = dropSpot(lay, rec(), id, at, shownIds()));
    setSpot(id, { ...spot, p: pinned, m: now(), b: 'y' });
    room.provided('clay')?.dropped?.(id, at);
    save();
    ctx.pet?.poke?.();
    ctx.pet?.feel?.('happy', 1.5);
    if (said) { say(said, 3.5); return; }
    if (spot.s) {
      if (store.get('roomShelfTold') !== '1') { store.set('roomShelfTold', '1'); say(LINES.shelfTold, 3.5); }
      return;
    }
    const told = readCount(store, 'roomPinTold');
    if (!pinned && told < 3) {
      store.set('roomPinTold', String(told + 1));
      const t = rec().it[id];
      say(t.k === 'obj' && (tools[t.o] || t.o === 'calendar') ? LINES.pinTool : LINES.pinOther, 4);
    }
  }

  function tap(id, x, y, at) {
    const t = rec().it[id];
    const key = t.o ?? '';
    const seam = provided(t.k === 'obj' ? key : t.k);
    const twice = lastTap && lastTap.id === id && at - lastTap.at <= ROOM.twice;
    lastTap = twice ? null : { id, at };
    const local = x == null ? null : drawingPoint(id, x, y);
    if (!twice) {
      if (key === 'speaker' && inPlay(local)) ctx.music?.playLast?.();
      else if (key === 'speaker' && inVolume(local)) setVolume(local);
      else seam?.tap?.(id, local);
      return;
    }
    if (seam?.twice) { seam.twice(id, local); return; }
    if ((t.k === 'obj' && tools[key]) || key === 'calendar') { room.box?.useTool?.(id); return; }
    room.cards?.openThingCard?.(id);
  }

  const inVolume = (p) => {
    const v = speakerZones.volume;
    return !!p && p.x >= v.x0 && p.x <= v.x1 && p.y >= v.y0 && p.y <= v.y1;
  };
  const inPlay = (p) => { const c = speakerZones.play; return !!p && Math.hypot(p.x - c.cx, p.y - c.cy) <= c.r; };
  /** The speaker's volume strip: (84 − y) / 56 in steps of 0.05. */
  function setVolume(p) {
    if (!p) return;
    ctx.music?.setVolume?.(clamp(Math.round(((84 - p.y) / 56) * 20) / 20, 0, 1));
    render();
  }

  /** The pointer in the drawing's own 100-unit view. */
  function drawingPoint(id, x, y) {
    const c = positionOf(id);
    const s = sizeOf(id);
    if (!s.w || !s.h) return null;
    return { x: ((x + panX - (c.x - s.w / 2)) / s.w) * 100, y: ((y - (c.y - s.h / 2)) / s.h) * 100 };
  }

  // The room lies behind the bot's canvas and takes no pointer itself: every press of the page
  // comes here and is matched against what the room shows, front to back, as the hit report
  // draws it (its rectangles are where the window takes the mouse at all).

  const inBox = (r, x, y) => !!r && x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;

  /** A press on something in front of the room: the bot, the charger, toys, a visitor, a panel. */
  function inFront(e, x, y) {
    const t = e.target;
    if (t && t !== ctx.ui && ctx.ui?.contains?.(t)) return true;
    if (t?.closest?.(OWN_PANELS)) return true;
    if (botHit(x, y) || ctx.charger?.hit?.(x, y) || inBox(ctx.visitor?.rect, x, y)) return true;
    const toys = ctx.toys?.rects?.();
    return Array.isArray(toys) && toys.some((r) => inBox(r, x, y));
  }

  /** The pin dot of a pinned thing while the pins show (16 px, 7 px out of its top right corner). */
  function onPin(id, x, y) {
    if (!pins || spotOf(id)?.p !== 1) return false;
    const r = rectOf(id);
    const right = r.x + r.w / 2;
    const top = r.y - r.h / 2;
    return x >= right - 9 && x <= right + 7 && y >= top - 9 && y <= top + 7;
  }

  /** What of the room a page point meets: {handle, id} | {pin, id} | {box} | {piece} | {id} | null. */
  function hitAt(x, y) {
    if (selectedId && nodes.has(selectedId) && handleAt(selectedId, x, y)) return { handle: true, id: selectedId };
    const b = room.box?.boxRect?.();
    if (inBox(b, x, y)) return { box: true };
    for (const p of pieces) if (p.front && p.press && inBox(p.rect?.(), x, y)) return { piece: p };
    // Front to back: the stacking order of render, later nodes over earlier ones at one level.
    const order = [...nodes.keys()].reverse()
      .filter((id) => !room.waiting.has(id) && room.carrying !== id && !nodes.get(id).node.classList.contains('out'))
      .map((id) => ({ id, z: zOf(id, sizeOf(id)) }))
      .sort((a, c) => c.z - a.z);
    for (const { id } of order) {
      if (onPin(id, x, y)) return { pin: true, id };
      const r = rectOf(id);
      if (r && inBox(boxOf(r), x, y)) return { id };
    }
    for (const p of pieces) if (!p.front && p.press && inBox(p.rect?.(), x, y)) return { piece: p };
    return null;
  }

  function onPagePress(e) {
    const x = e.clientX;
    const y = e.clientY;
    if (press) return;
    const reaches = drawn && !hidden() && !inFront(e, x, y);
    const hit = reaches && (e.button == null || e.button === 0) ? hitAt(x, y) : null;
    if (!hit) {
      const t = e.target;
      if (selectedId && !t?.closest?.('.room-acts, .room-acts-cap')) select(null);
      return;
    }
    if (hit.box) { room.box?.press?.(e); return; }
    if (hit.piece) { hit.piece.press(e); return; }
    if (hit.pin) { unpin(hit.id); return; }
    if (selectedId && hit.id !== selectedId) select(null);
    onDown(e, hit.id);
  }

  // ---- hit rectangles ----

  const whole = () => { const s = ctx.size(); return [{ x: 0, y: 0, w: s.w, h: s.h }]; };
  const boxOf = (r) => ({ x: r.x - r.w / 2, y: r.y - r.h / 2, w: r.w, h: r.h });
  const rectOfNode = (n) => { const b = n?.getBoundingClientRect?.(); return b && b.width > 0 ? { x: b.left, y: b.top, w: b.width, h: b.height } : null; };

  function frontRects() {
    if (!drawn || hidden()) return [];
    if (press || room.box?.dragging?.()) return whole();
    const out = [];
    const b = room.box?.boxRect?.();
    if (b) out.push(b);
    for (const p of pieces) if (p.front) { const r = p.rect?.(); if (r) out.push(r); }
    if (!acts.hidden) { const r = rectOfNode(acts); if (r) out.push(r); }
    if (!cap.hidden) { const r = rectOfNode(cap); if (r) out.push(r); }
    if (!bar.hidden) { const r = rectOfNode(bar); if (r) out.push(r); }
    if (selectedId && !shape.hidden) {
      const r = rectOf(selectedId);
      if (r) out.push({ x: r.x - r.w / 2 - 27, y: r.y - r.h / 2 - 27, w: r.w + 54, h: r.h + 54 });
    }
    // Things kept in front show over other windows too (the cut leaves them), so they always click.
    for (const id of room.front?.shownIds?.() ?? []) {
      if (room.waiting.has(id) || room.carrying === id) continue;
      const r = rectOf(id);
      if (r && r.w > 0) out.push(boxOf(r));
    }
    return out;
  }

  function backRects() {
    if (!drawn || hidden()) return [];
    if (press || room.box?.dragging?.()) return whole();
    const out = [];
    for (const id of shownIds()) {
      if (room.waiting.has(id) || room.carrying === id) continue;
      const r = rectOf(id);
      if (r && r.w > 0) out.push(boxOf(r));
      if (r && pins && spotOf(id)?.p === 1) out.push({ x: r.x + r.w / 2 - 9, y: r.y - r.h / 2 - 9, w: 16, h: 16 });
    }
    for (const p of pieces) if (!p.front) { const r = p.rect?.(); if (r) out.push(r); }
    return out;
  }

  // ---- tidying ----

  function tidyWords(id) {
    const t = rec().it[id];
    if (!t) return { n: 'this one', where: '' };
    const n = t.k === 'pic' ? (t.cap ? `"${t.cap}"` : 'this one') : t.k === 'obj' && tools[t.o] ? 'this one' : `my ${inLine(nameFor(id))}`;
    return { n, where: whereWords(layout(), rec(), id) };
  }

  /** One of the tidy lines for a thing just moved. */
  function tidyLine(id) {
    const { n, where } = tidyWords(id);
    return pick(LINES.tidy, random)(n, capital(n), where);
  }

  function tidy(forced = false) {
    const today = dayOf(now());
    if (room.carrying || room.box?.carrying?.() || provided('tv')?.watching?.()) return false;
    if (room.box?.free && !room.box.free()) return false;
    if (!forced && (store.get('roomLeave') === 'yes' || store.get('roomTidy') === today)) return false;
    const lay = layout();
    const ids = tidyCandidates(lay, rec(), { shown: shownIds(), selected: selectedId, today: (m) => Number.isFinite(m) && dayOf(m) === today });
    if (!ids.length) return false;
    const id = pick(ids, random);
    const from = rectOf(id);
    const spot = tidySpot(lay, rec(), id, { shown: shownIds(), box: boxObstacle(), random });
    store.set('roomTidy', today);
    setSpot(id, { ...spot, p: 0, m: now(), b: 'b' });
    save();
    room.box?.noteOldSpot?.(from);
    room.box?.arrive?.(id, 'tidy');
    return true;
  }

  function tidyUp() {
    store.set('roomLeave', 'no');
    const lay = layout();
    const today = dayOf(now());
    const any = tidyCandidates(lay, rec(), { shown: shownIds(), selected: selectedId, today: (m) => Number.isFinite(m) && dayOf(m) === today }).length > 0;
    if (!any) { say(LINES.tidyNone, 3); return; }
    say(LINES.tidyOn, 3);
    timers.setTimeout(() => tidy(true), ROOM.tidyWait);
  }

  function leaveIt() {
    store.set('roomLeave', 'yes');
    say(LINES.leave, 3.5);
  }

  // ---- settling after the screen changes ----

  function settle() {
    settleTimer = null;
    const lay = relayoutNow();
    const key = `roomSettleW:${arrangement()}${full ? ':full' : ''}`;
    const width = Math.round(lay.room.w);
    const before = Number(store.get(key));
    store.set(key, String(width));
    if (!(before > 0) || Math.abs(width - before) / before < 0.2) { render(); return; }
    const ids = settleMoves(lay, rec(), { shown: shownIds(), selected: selectedId });
    for (const id of ids) {
      setSpot(id, null);
      placeNew(id);
    }
    if (ids.length) save(); else render();
  }

  function onResize() {
    if (settleTimer != null) timers.clearTimeout(settleTimer);
    settleTimer = timers.setTimeout(settle, ROOM.settle);
    relayoutNow();
    render();
  }

  // ---- views ----

  function showPins(on) {
    pins = !!on;
    render();
    if (!pins) return;
    const n = shownIds().filter((id) => spotOf(id)?.p === 1).length;
    say(n === 0 ? LINES.pinsNone : n === 1 ? LINES.pinsOne : LINES.pinsMany(n), 4);
  }

  function setView(kind) {
    const phone = kind === 'phone';
    store.set('roomView', phone ? 'phone' : 'desk');
    movingUntil = ctx.clock.mono() + ROOM.moving;
    select(null);
    render();
    timers.setTimeout(render, ROOM.moving);
    say(pick(phone ? LINES.phone : LINES.computer, random), 3);
  }

  function show(on) {
    store.set('roomOff', on ? '' : 'yes');
    if (!on) select(null);
    render();
  }

  function setFull(on) {
    full = !!on && main;
    drawBar();
    render();
  }

  function drawBar() {
    bar.textContent = '';
    bar.hidden = !full;
    if (!full) return;
    const add = (label, run, cls = '') => {
      const b = el(doc, 'button', cls);
      b.type = 'button';
      b.textContent = label;
      b.addEventListener('click', () => { run(); drawBar(); });
      bar.appendChild(b);
    };
    for (const [key, label] of [['photo', 'Add a photo'], ['camera', 'Camera']]) {
      const seam = provided(key);
      if (seam?.own) add(label, () => seam.own());
    }
    add('The box', () => room.box?.openBox?.());
    if (tabList.has('albums')) add('Albums', () => room.open('albums'));
    if (provided('snapshot')?.own) add('Snapshot', () => provided('snapshot').own());
    if (store.get('roomLeave') === 'yes') add('Tidy up for me', tidyUp); else add('Leave it as it is', leaveIt);
    add(pins ? 'Hide pins' : "Show what's pinned", () => showPins(!pins));
    add('', () => setFull(false), 'x');
    bar.lastChild.setAttribute('aria-label', 'Close the room');
    bar.lastChild.title = 'Close the room';
    if (!bar.isConnected) ctx.ui?.appendChild(bar);
    const b = ctx.screenBounds(ctx.pet?.x ?? 0);
    Object.assign(bar.style, { position: 'fixed', left: `${Math.round((b.l + b.r) / 2)}px`, top: `${Math.round(b.t + 8)}px` });
  }

  // ---- seams ----

  function provided(kindOrKey) {
    return provides.get(kindOrKey) ?? null;
  }

  function boxTiles() {
    const out = [];
    for (const fn of tileFns) {
      try { const list = fn(); if (Array.isArray(list)) out.push(...list); } catch (e) { ctx.win?.console?.error?.(e); }
    }
    return out;
  }

  // ---- timers ----

  async function askBusy() {
    let v = false;
    try { v = (await ctx.invoke('screen_busy')) === true; } catch { v = false; }
    if (ctx.pet) ctx.pet.screenBusy = v;
    if (v !== busy) {
      busy = v;
      if (busy) { cancelPress(); select(null); }
      render();
    }
  }

  function minute() {
    const d = dayOf(now());
    if (d !== day) { day = d; render(); }
    const rolled = drawn && random() < ROOM.tidyChance;
    if (rolled) tidy(false);
    // The TV's own minute: it lets the bot watch only when no tidying was tried.
    provided('tv')?.minute?.(rolled);
  }

  const room = {
    questionWaiting: asking,
    get element() { return element; },
    model,
    rec,
    now,
    save,
    render,
    ready: () => drawn,
    get away() { return hidden(); },
    dragging: () => press?.mode === 'drag' || press?.mode === 'handle',
    get holdsView() { return !!(selectedId || press); },
    layout,
    arrangement,
    spotOf,
    setSpot,
    placeNew,
    chooseSpot,
    sizeOf,
    positionOf,
    rectOf,
    thingEl: (id) => nodes.get(id)?.node ?? null,
    holdAt(id, point) { if (point) held.set(id, { x: point.x, y: point.y }); else held.delete(id); render(); },
    shownIds,
    isShown,
    select,
    selected: () => selectedId,
    /** A tap on a thing as from the room (no point on it: its zones stay still). */
    tapThing(id) { if (rec().it[id]) tap(id, null, null, ctx.clock.mono()); },
    /** Draws the thing menu again (after an action that finished later, as after a question). */
    refreshActs() { if (selectedId && rec().it[selectedId]) drawActs(selectedId); },
    whereOf: (id) => (rec().it[id] ? whereWords(layout(), rec(), id) : ''),
    tidyLine,
    actionsOf,
    tidy,
    tidyUp,
    leaveIt,
    showPins,
    pinsShown: () => pins,
    setView,
    full: setFull,
    isFull: () => full,
    waiting: new Set(),
    carrying: null,
    cuckooUntil: 0, // the cuckoo clock's bird is out until then (mono ms)
    box: null,
    cards: null,
    photos: null,

    // the page's
    frontRects,
    backRects,
    setCovers(list) { covers = Array.isArray(list) ? list : []; room.recut?.(); },
    covers: () => covers,
    shown: () => store.get('roomOff') !== 'yes',
    show,
    toggle() { show(store.get('roomOff') === 'yes'); },
    open: (tab) => room.cards?.open?.(tab),
    toolTalk: (line) => room.box?.toolTalk?.(line) ?? false,
    about: () => room.cards?.about?.() ?? [],
    get boxReady() { return !!room.box?.boxReady?.(); },
    gamesChanged() { relayoutNow(); render(); },
    relayout() { relayoutNow(); render(); },
    pan(px) { panX = Number.isFinite(px) ? px : 0; render(); },
    floorMoved() { relayoutNow(); render(); },
    backupChanged() { render(); },

    // seams
    provide(kindOrKey, parts) { provides.set(kindOrKey, parts ?? {}); render(); },
    provided,
    provideTab(key, draw) { tabList.set(key, draw); },
    tabs: () => [...tabList].map(([key, draw]) => ({ key, draw })),
    provideBoxTiles(fn) { if (typeof fn === 'function') tileFns.push(fn); },
    boxTiles,
    addPiece(piece) {
      if (!piece) return () => {};
      pieces.add(piece);
      if (piece.el && !piece.el.isConnected) element.appendChild(piece.el);
      return () => { pieces.delete(piece); piece.el?.remove?.(); };
    },
  };

  ctx.room = room;
  ctx.botSights = () => {
    const out = [];
    if (drawn && !hidden()) {
      for (const id of shownIds()) {
        const r = rectOf(id);
        if (r && !room.waiting.has(id)) out.push({ x: r.x, y: r.y });
      }
    }
    const v = ctx.visitor?.rect;
    if (v) out.push({ x: v.x + v.w / 2, y: v.y + v.h / 2 });
    return out;
  };

  room.box = createBox(ctx, room);

  // The room sits behind the bot's canvas.
  const parent = ctx.canvas?.parentNode ?? doc.body;
  if (ctx.canvas?.parentNode) parent.insertBefore(element, ctx.canvas); else parent?.appendChild(element);
  element.hidden = false;

  ctx.win?.addEventListener?.('pointermove', onMove);
  ctx.win?.addEventListener?.('pointerup', onUp);
  ctx.win?.addEventListener?.('pointercancel', onUp);
  ctx.win?.addEventListener?.('pointerdown', onPagePress);
  ctx.win?.addEventListener?.('resize', onResize);
  ctx.win?.addEventListener?.('blur', () => { cancelPress(); select(null); });
  doc.addEventListener?.('keydown', (e) => { if (e.key === 'Escape' && selectedId) select(null); });

  timers.setTimeout(() => { drawn = true; day = dayOf(now()); relayoutNow(); settle(); render(); }, ROOM.firstDraw);
  timers.setInterval(() => { askBusy(); }, ROOM.busyEvery);
  timers.setInterval(minute, ROOM.tick);
  return room;
}
