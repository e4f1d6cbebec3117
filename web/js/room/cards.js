// The room's cards: the room card with its tabs (My room, The box, and the tabs later features
// add: looks, albums), the room settings with the block the main Settings card also shows, a card
// per thing with its action legend, and the room summary the chat tells from.
//
// createRoomCards(ctx, room) sets room.cards = {open, openPlace, openThingCard, about, allNormal,
// drawSettings, nameFor, legend(card, id, {after})} (legend: the action legend the features' own
// thing cards carry too) and provides the "room" menu slot, card and feature word. It reads from
// the room: rec(), save(), render(), box, shownIds, isShown, thingEl, select, tabs, boxTiles,
// provided, actionsOf, tidyUp, leaveIt, pinsShown, showPins, setView, show, shown, model. It looks
// up, when called: cards, menus, botSay, bot, onDesktop, win.
import { games, isTool, nameOf, roomObjects, shelfSizeOf, stageWords, tools } from './catalogue.js';
import { applyOtherDevice, growthCount } from './record.js';
import { drawGame, drawGift, drawThing } from './draw.js';
import { inLine } from './box.js';
import { holdLabel } from './things.js';

export const TILE_SIZES = [
  { key: 's', label: 'Small pictures', row: 5 },
  { key: 'm', label: 'Medium pictures', row: 4 },
  { key: 'l', label: 'Large pictures', row: 3 },
];

export const ROOM_TEXTS = {
  findHint: 'Tap one to find it in the room, change its look, or put it away.',
  empty: 'Nothing out yet. Look in the box.',
  boxHint: "Tap one and I'll take it out.",
  later: " There's more in here for later.",
  allOut: "It's all out in the room.",
  nothingYet: "Nothing you can have yet. There's more in here for later.",
  shareNote: 'When a friend\'s bot visits, they can watch it in your room. Photos, names and your weather never go. To hide one thing, tap it in the room.',
  matchNote: 'Off: this computer keeps its own room. On: it copies what\'s out, sizes and looks from your other device, and keeps copying.',
  matchOff: 'Got it. This room is its own now.',
  matchOn: 'Done. It matches your other device now.',
  matchNone: "Your other device hasn't sent its room yet. Once it has this update, I'll match it.",
};

/** What "All normal size" says after setting n things back. */
export function normalLine(n) {
  if (n <= 0) return "Everything's already its normal size.";
  if (n === 1) return "Done. It's back to its normal size.";
  return `Done. All ${n} things are back to their normal size.`;
}

/** A score card's sentence: who leads, the draws, and that every game counts. */
export function scoreText({ b = 0, y = 0, d = 0 } = {}, game, bot) {
  let s;
  if (y > b) s = `You're up ${y} to ${b}.`;
  else if (b > y) s = `${bot} is up ${b} to ${y}.`;
  else if (b > 0) s = `Tied, ${b} each.`;
  else s = 'No wins yet.';
  if (d === 1) s += ' One draw.';
  else if (d > 1) s += ` ${d} draws.`;
  return `${s} Every game of ${game} you finish counts.`;
}

/** The names of a list joined for a sentence: "a, b and c". */
export function joinNames(list) {
  if (list.length < 2) return list.join('');
  return `${list.slice(0, -1).join(', ')} and ${list[list.length - 1]}`;
}

/**
 * The room summary for the chat, as sentences. shown: the ids out; extra: {window, tv} sentences
 * of later features.
 */
export function roomAbout(rec, shown, extra = {}) {
  const out = [];
  const it = rec?.it ?? {};
  const pics = shown.filter((id) => it[id]?.k === 'pic').sort((a, b) => (it[b].t ?? 0) - (it[a].t ?? 0));
  if (pics.length) {
    const caps = pics.map((id) => it[id].cap).filter(Boolean).slice(0, 2).map((c) => `"${c}"`);
    out.push(`My wall has ${pics.length} ${pics.length === 1 ? 'picture' : 'pictures'}${caps.length ? `, like ${caps.join(' and ')}` : ''}.`);
  }
  const objs = new Map(shown.filter((id) => it[id]?.k === 'obj').map((id) => [it[id].o, id]));
  for (const key of ['plant', 'stars', 'shelf', 'kit', 'pot', 'frame']) {
    if (!objs.has(key)) continue;
    const words = stageWords(key, growthCount(rec, key)).toLowerCase();
    const own = rec.lk?.[key]?.n || roomObjects[key].name;
    if (key === 'pot') out.push(`The plant you made me, ${own}: ${words}.`);
    else if (key === 'frame') out.push(`The picture frame you made me, ${own}: ${words}.`);
    else out.push(`My ${roomObjects[key].name.toLowerCase()}: ${words}.`);
  }
  for (const s of [extra.window, extra.tv]) if (s) out.push(s);
  const gifts = shown.filter((id) => it[id]?.k === 'thing').map((id) => inLine(nameOf(it[id]))).filter(Boolean);
  if (gifts.length) out.push(`In my room I keep my ${joinNames(gifts)}.`);
  for (const id of shown) {
    const t = it[id];
    if (t?.k !== 'score' || !games[t.o]) continue;
    out.push(`Our ${inLine(games[t.o].name)} score: you ${t.sc?.y ?? 0}, me ${t.sc?.b ?? 0}.`);
  }
  return out;
}

/** Sets every thing but the shelves back to size 1; answers how many changed. */
export function allNormalSize(rec, now) {
  let n = 0;
  for (const t of Object.values(rec?.it ?? {})) {
    if (t.k === 'obj' && t.o === 'shelf') continue;
    if (t.sz && t.sz.v !== 1) { t.sz = { v: 1, m: now }; n++; }
  }
  return n;
}

export function createRoomCards(ctx, room) {
  const store = ctx.store;
  const say = (line, secs = 4) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const bot = () => String(ctx.bot?.name ?? 'Bot');
  const rec = () => room.rec();
  const now = () => room.model.now();
  const text = (tag, cls, value) => { const e = ctx.el(tag, cls); e.textContent = value; return e; };
  const button = (cls, label, run) => {
    const b = text('button', cls, label);
    b.type = 'button';
    b.addEventListener('click', () => { try { run(); } catch (e) { ctx.win?.console?.error?.(e); } });
    return b;
  };
  let lastTab = 'front';

  // ---- names and drawings ----

  function nameFor(id) {
    const t = rec().it?.[id];
    if (!t) return '';
    if (t.k === 'book') return rec().bk?.[t.o]?.n || 'Photos';
    if (t.k === 'obj' && t.o === 'shelf') return shelfSizeOf(rec().lk?.shelf?.s ?? '').name;
    if (t.k === 'obj' && (t.o === 'pot' || t.o === 'frame')) return rec().lk?.[t.o]?.n || nameOf(t);
    if (t.k === 'pic') return t.cap || 'A picture';
    if (t.k === 'clay') return room.provided('clay')?.name?.(id) || 'Something we made';
    return nameOf(t);
  }

  /** A drawing of a thing as an element: the room's own when it stands there, else drawn anew. */
  function artOf(id, t = rec().it?.[id]) {
    const shownArt = room.thingEl(id)?.querySelector?.('.art');
    if (shownArt) return shownArt.cloneNode(true);
    const art = ctx.el('span', 'art');
    let svg = '';
    if (t?.k === 'obj') svg = drawThing(t.o, { growth: growthCount(rec(), t.o), look: rec().lk?.[t.o]?.l ?? '' });
    else if (t?.k === 'game') svg = drawGame(t.o);
    else if (t?.k === 'thing') svg = drawGift(t.o);
    art.innerHTML = svg; // program-made drawing, no outside text
    return art;
  }

  // ---- the room card ----

  function tile(label, aria, art, run) {
    const b = ctx.el('button', 'tile');
    b.type = 'button';
    if (art) b.append(art);
    b.append(text('span', 'name', label));
    b.setAttribute('aria-label', aria);
    b.title = aria;
    b.addEventListener('click', () => { ctx.cards.closeCard(); try { run(); } catch (e) { ctx.win?.console?.error?.(e); } });
    return b;
  }

  function tabsOf() {
    const list = [{ key: 'front', label: 'My room' }];
    if (room.box?.canOpen?.()) list.push({ key: 'box', label: 'The box' });
    for (const t of room.tabs() ?? []) list.push({ ...t, label: t.label ?? t.draw?.label ?? t.key });
    return list;
  }

  function grid() {
    const size = TILE_SIZES.find((s) => s.key === store.get('tileSize')) ?? TILE_SIZES[1];
    const g = ctx.el('div', `room-tiles size-${size.key}`);
    g.style.setProperty('--per-row', String(size.row));
    return g;
  }

  function drawFront(body) {
    const shown = room.shownIds();
    const it = rec().it ?? {};
    const things = shown.filter((id) => it[id] && it[id].k !== 'pic');
    const pics = shown.filter((id) => it[id]?.k === 'pic').length;
    if (things.length) {
      const seg = ctx.el('div', 'seg tile-size');
      for (const s of TILE_SIZES) {
        const b = button(s.key === (store.get('tileSize') || 'm') ? 'on' : '', s.label, () => { store.set('tileSize', s.key); open('front'); });
        b.dataset.key = s.key;
        seg.append(b);
      }
      body.append(seg);
      const g = grid();
      for (const id of things) {
        const name = nameFor(id);
        g.append(tile(name, `Find ${name}`, artOf(id), () => openThingCard(id)));
      }
      body.append(g);
      const more = pics === 1 ? ' And one picture on the wall.' : pics > 1 ? ` And ${pics} pictures on the wall.` : '';
      body.append(text('p', 'note', ROOM_TEXTS.findHint + more));
    } else {
      body.append(text('p', 'note', ROOM_TEXTS.empty));
    }
    const acts = ctx.el('div', 'room-tiles actions');
    for (const [key, label] of [['photo', 'Photo'], ['camera', 'Camera'], ['snapshot', 'Snapshot']]) {
      const p = room.provided(key);
      if (typeof p?.tap === 'function') acts.append(tile(label, label, null, () => p.tap()));
    }
    const set = button('tile', 'Settings', () => open('back'));
    acts.append(set);
    body.append(acts);
    if (ctx.onDesktop) {
      const row = ctx.el('div', 'seg arrange');
      row.append(text('span', 'label', 'Arrange like'));
      const view = store.get('roomView') === 'phone' ? 'phone' : 'desk';
      for (const [kind, label] of [['desk', 'Computer'], ['phone', 'Phone']]) {
        const b = button(view === kind ? 'on' : '', label, () => { room.setView(kind); open('front'); });
        b.dataset.key = kind;
        row.append(b);
      }
      body.append(row);
    }
  }

  function drawBoxTab(body) {
    const it = rec().it ?? {};
    const grown = growthCount(rec(), 'plant') >= 7;
    const inBox = room.box.contents();
    const g = grid();
    const add = (label, aria, art, run) => g.append(tile(label, aria, art, run));
    // 1. games
    for (const key of Object.keys(games)) {
      const id = `g:${key}`;
      const t = it[id];
      if ((t && inBox.includes(id)) || (!t && grown)) {
        add(games[key].name, `Take out ${games[key].name}`, artOf(id, { k: 'game', o: key }), () => {
          if (!rec().it[id]) { rec().it[id] = { k: 'game', o: key, t: now() }; }
          room.box.takeOut(id);
        });
      }
    }
    // 2, 3, 6, 7: the safe, the album, ready-made objects and the countdown come from their features.
    const tiles = room.boxTiles() ?? [];
    const early = tiles.filter((x) => x.key === 'safe' || x.key === 'album');
    const late = tiles.filter((x) => !early.includes(x));
    for (const x of early) add(x.label, x.label, x.art ?? null, () => x.tap());
    // 4. every other thing in the box
    for (const id of inBox) {
      const t = it[id];
      if (!t || t.k === 'game' || (t.k === 'obj' && (isTool(t.o) || t.o === 'calendar' || t.o === 'shelf'))) continue;
      const name = nameFor(id);
      add(t.k === 'pic' && !t.pic ? 'On your other device' : name, `Take out ${name}`, artOf(id), () => room.box.takeOut(id));
    }
    // 5. tools, the shelves and the calendar not out, once the plant has grown 7 times or they are in the box
    const keys = [...Object.keys(tools), 'calendar', 'shelf', 'shelf2'];
    for (const key of keys) {
      const id = `o:${key}`;
      if (room.isShown(id)) continue;
      if (key === 'shelf2' && !room.isShown('o:shelf')) continue;
      if (!grown && !inBox.includes(id)) continue;
      const label = key === 'calendar' ? 'Calendar' : key.startsWith('shelf') ? shelfSizeOf(key === 'shelf' ? rec().lk?.shelf?.s ?? '' : '').name : tools[key].name;
      add(label, `Take out ${label}`, artOf(id, { k: 'obj', o: key === 'shelf2' ? 'shelf' : key }), () => room.box.bringOut(key));
    }
    for (const x of late) add(x.label, x.label, x.art ?? null, () => x.tap());
    if (g.children.length) {
      body.append(g);
      body.append(text('p', 'note', ROOM_TEXTS.boxHint + (grown ? '' : ROOM_TEXTS.later)));
    } else {
      body.append(text('p', 'note', grown ? ROOM_TEXTS.allOut : ROOM_TEXTS.nothingYet));
    }
  }

  /** The room card on a tab: "front"/"room" My room, "box", "back" the room settings, or a provided tab. */
  function open(tab = 'front') {
    if (tab === 'back') return openSettings();
    const tabs = tabsOf();
    const want = tab === 'room' ? 'front' : tab;
    const cur = tabs.find((t) => t.key === want) ?? tabs[0];
    const card = ctx.cards.openCard('room-place');
    if (!card) return null;
    card.classList.add('room-menu');
    lastTab = cur.key;
    const head = ctx.el('div', 'tabs');
    head.setAttribute('role', 'tablist');
    for (const t of tabs) {
      const b = button(t.key === cur.key ? 'tab on' : 'tab', t.label, () => open(t.key));
      b.dataset.tab = t.key;
      b.setAttribute('role', 'tab');
      b.setAttribute('aria-selected', t.key === cur.key ? 'true' : 'false');
      head.append(b);
    }
    card.append(head);
    const body = ctx.el('div', 'body');
    card.append(body);
    if (cur.key === 'front') drawFront(body);
    else if (cur.key === 'box') drawBoxTab(body);
    else cur.draw?.(body);
    room.box?.setTabOpen?.(cur.key === 'box');
    ctx.cards.beforeClose?.('room-place', (node) => {
      room.box?.setTabOpen?.(false);
      if (ctx.cards.node === node) ctx.cards.closeCard();
    });
    ctx.cards.addClose?.();
    return card;
  }

  // ---- room settings ----

  function choice(label, options, current, pickIt) {
    const row = ctx.el('div', 'choice');
    row.append(text('span', 'label', label));
    const seg = ctx.el('div', 'seg');
    for (const [key, name] of options) {
      const b = button(key === current ? 'on' : '', name, () => {
        pickIt(key);
        for (const x of seg.children) x.classList.toggle('on', x === b);
      });
      b.dataset.key = key;
      seg.append(b);
    }
    row.append(seg);
    return row;
  }

  function allNormal() {
    const n = allNormalSize(rec(), now());
    if (n) { room.save(); room.render(); }
    say(normalLine(n), 4);
    return n;
  }

  function match(on) {
    store.set('roomMatch', on ? 'on' : 'off');
    if (!on) { say(ROOM_TEXTS.matchOff); return; }
    if (applyOtherDevice(rec(), 'desk', now())) {
      room.save();
      room.render();
      say(ROOM_TEXTS.matchOn);
    } else {
      say(ROOM_TEXTS.matchNone, 5);
    }
  }

  /** The settings block, in the room settings and in the main Settings card. */
  function drawSettings(box) {
    box.append(choice('Room', [['', 'Showing'], ['yes', 'Hidden']], store.get('roomOff') === 'yes' ? 'yes' : '',
      (k) => room.show(k !== 'yes')));
    box.append(choice('Friends can see my room', [['on', 'On'], ['off', 'Off']], store.get('roomShare') === 'off' ? 'off' : 'on',
      (k) => store.set('roomShare', k)));
    box.append(text('p', 'note', ROOM_TEXTS.shareNote));
    const sizes = ctx.el('div', 'choice');
    sizes.append(text('span', 'label', "Things' sizes"), button('normal', 'All normal size', allNormal));
    box.append(sizes);
    box.append(choice('Match my other device', [['on', 'On'], ['off', 'Off']], store.get('roomMatch') === 'on' ? 'on' : 'off',
      (k) => match(k === 'on')));
    box.append(text('p', 'note', ROOM_TEXTS.matchNote));
    return box;
  }

  function openSettings() {
    const card = ctx.cards.openCard('room-menu');
    if (!card) return null;
    const head = ctx.el('div', 'side-head');
    head.append(button('back', '‹ My room', () => open('front')), text('h3', '', 'Room settings'));
    card.append(head);
    const tiles = ctx.el('div', 'room-tiles actions');
    const tidies = () => store.get('roomLeave') !== 'yes';
    const tb = button(`tile tidies${tidies() ? ' on' : ''}`, tidies() ? 'Bot tidies: Tidy up for me' : 'Bot tidies: Leave it as it is', () => {
      if (tidies()) room.leaveIt(); else room.tidyUp();
      openSettings();
    });
    tb.dataset.key = 'tidy';
    tiles.append(tb);
    const pb = button(`tile pins${room.pinsShown() ? ' on' : ''}`, 'Show pins', () => { room.showPins(!room.pinsShown()); openSettings(); });
    pb.dataset.key = 'pins';
    tiles.append(pb);
    card.append(tiles);
    card.append(drawSettings(ctx.el('div', 'room-block')));
    ctx.cards.addClose?.();
    return card;
  }

  // ---- thing cards ----

  /**
   * A thing card's action legend, appended to the card. After an action the legend is drawn again
   * in its place, or `after` runs (a card that draws itself again whole).
   */
  function legend(card, id, { after = null } = {}) {
    const group = legendOf(card, id, after);
    if (group) card.append(group);
    return group;
  }

  function legendOf(card, id, after) {
    // Of the own actions only the pot's and frame's redesign and the kit's launch make sense here.
    const t = rec().it?.[id];
    const ownHere = t?.k === 'obj' && ['pot', 'frame', 'kit'].includes(t.o);
    const acts = room.actionsOf(id).filter((a) => a.key !== 'info' && (a.key !== 'own' || ownHere));
    if (!acts.length) return null;
    const group = ctx.el('div', 'room-legend');
    // In the bot's own colour (a roster or look colour, checked as one).
    const tint = ctx.bot?.body;
    if (typeof tint === 'string' && /^#[0-9a-f]{6}$/i.test(tint)) group.style.setProperty('--bot', tint);
    group.setAttribute('role', 'group');
    group.setAttribute('aria-label', 'What you can do with it');
    group.append(text('span', 'label', 'What you can do with it'));
    for (const a of acts) {
      const b = button(`act${a.dim ? ' dim' : ''}`, a.label, () => {
        if (a.dim) { tip(b, a.reason || a.caption, 1800); return; }
        if (a.key === 'own') ctx.cards.closeCard();
        a.run?.();
        if (a.key === 'own' || ctx.cards.node !== card) return;
        if (after) { after(); return; }
        if (!rec().it?.[id]) { group.remove(); return; }
        const again = legendOf(card, id, after);
        if (again) group.replaceWith(again); else group.remove();
      });
      b.dataset.key = a.key;
      b.title = a.caption ?? a.label;
      group.append(b);
    }
    return group;
  }

  let tipTimer = null;
  function tip(b, words, ms) {
    b.dataset.tip = words ?? '';
    b.classList.add('tip');
    ctx.timers.clearTimeout(tipTimer);
    tipTimer = ctx.timers.setTimeout(() => b.classList.remove('tip'), ms);
  }

  function mainButton(card, label, run) {
    card.append(button('yes', label, () => { ctx.cards.closeCard(); run(); }));
  }

  /** A thing's own card (card "room-item"), or the one its feature provides. */
  function openThingCard(id) {
    const t = rec().it?.[id];
    if (!t) return null;
    const own = room.provided(t.k === 'obj' ? t.o : t.k);
    if (typeof own?.card === 'function') { room.select(id); return own.card(id); }
    const card = ctx.cards.openCard('room-item');
    if (!card) return null;
    room.select(id);
    const name = nameFor(id);
    card.append(text('h3', '', t.k === 'score' ? games[t.o]?.name ?? name : name));
    card.append(artOf(id));
    if (t.k === 'obj' && isTool(t.o)) {
      card.append(text('p', 'note', tools[t.o].about));
      mainButton(card, tools[t.o].label, () => {
        if (tools[t.o].app) ctx.jobs?.talk?.(tools[t.o].app);
        else ctx.useFeature(tools[t.o].opens);
      });
    } else if (t.k === 'obj' && t.o === 'calendar') {
      card.append(text('p', 'note', `Your calendar. ${bot()} tells you what's coming.`));
      mainButton(card, 'Open your calendar', () => ctx.calendar?.open?.());
    } else if (t.k === 'obj' && t.o === 'camera') {
      card.append(text('p', 'note', `${bot()}'s camera, for selfies and pictures of the room.`));
      const cam = room.provided('camera');
      if (typeof cam?.own === 'function') mainButton(card, 'Take a selfie', () => cam.own(id));
    } else if (t.k === 'game') {
      card.append(text('p', 'note', `A game to play with ${bot()}.`));
      const play = room.provided('game');
      if (typeof play?.own === 'function') mainButton(card, 'Play', () => play.own(id));
    } else if (t.k === 'thing') {
      const pinned = rec().lay?.desk?.[id]?.p === 1;
      card.append(text('p', 'note', `A present from a friend. It lives in ${bot()}'s room when ${bot()} isn't holding it.${pinned ? ' Pinned here.' : ''}`));
      const gift = room.provided('thing');
      if (typeof gift?.own === 'function') mainButton(card, holdLabel(t.o, bot()), () => gift.own(id));
    } else if (t.k === 'score') {
      const game = games[t.o]?.name ?? '';
      card.append(text('p', 'note', scoreText(t.sc, game, bot())));
      const play = room.provided('game');
      if (typeof play?.own === 'function') mainButton(card, 'Play', () => play.own(`g:${t.o}`));
      if (!room.isShown(id)) mainButton(card, 'Hang it', () => room.box.takeOut(id));
    } else if (t.k === 'obj' && t.o === 'shelf') {
      card.append(text('p', 'note', 'Drag something small up onto it to stand it there.'));
    } else if (t.k === 'obj') {
      const grows = roomObjects[t.o]?.grows;
      card.append(text('p', 'note', `${stageWords(t.o, growthCount(rec(), t.o))}.${grows ? ` It grows ${grows}.` : ''}`));
    }
    legend(card, id);
    card.append(button('no', 'Done', () => ctx.cards.closeCard()));
    ctx.cards.addClose?.();
    return card;
  }

  // ---- the summary, the menu slot, card and word ----

  function about() {
    const extra = {};
    for (const key of ['window', 'tv']) {
      try { extra[key] = room.provided(key)?.about?.() ?? null; } catch { extra[key] = null; }
    }
    return roomAbout(rec(), room.shownIds(), extra);
  }

  const openPlace = (tab) => open(tab ?? lastTab);
  ctx.menus.provideMenuItem('room', { run: () => open('front') });
  ctx.menus.provideCard('room', (tab) => open(tab));
  ctx.provideFeature('room', () => open('front'));

  const api = { open, openPlace, openThingCard, about, allNormal, drawSettings, nameFor, legend };
  room.cards = api;
  return api;
}
