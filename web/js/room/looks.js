// The looks card and things from friends. The person names the bot and picks its colours and
// finish; friends' bots give it little things (a mug, a scarf, a crown) through the relay, which
// it opens as presents, wears or holds, keeps in the room and may pass on once; the gift bag says
// what the person can still give. The look lives in the bot's condition; the things, the bag and
// the opened ids in the store (things.js reads them). Names, notes and makers come from other
// people's apps: they are set as text, never as markup.
//
// createLooks(ctx) sets ctx.looks = {openLooks, apply, set, wearing, dressed, mine, slots, synced,
// onRelay, askBag, renderBag, pickedReset, give, pass, hold, catalogue, nameOf}; mine() answers
// {things, gifts (kinds that stand in the room), wearing (kinds worn)}. It provides the card and
// menu slot "looks", the feature word "looks", the prompt's "looks" and takes the relay kinds
// status, bag, gave, thing, looked and error. It looks up, when called: cond (look, setLook, days,
// gotGift), dressBot, friends (ready, list, muted, send, giveThing, setLook, opensWith, e2e.open),
// seasons (hello, worn), toys (present, gift), memory (moment), pet, botSay, botAsk, bot, botKey,
// botPortrait (kind, size, look), cards, useFeature, win. The room's "hold it" of a gift thing is
// looks.hold(id); the room's own start provides it (the room starts after the looks).
import { cutChars, parseJson, textMakers } from '../page/helpers.js';
import {
  bodyColours, eyeColours, finishOptions, lookOpens, openWords, slotLabels, slotNames, thingCatalogue, thingIcon, tiers,
  trimColours,
} from '../bot/wear.js';
import { botOf } from '../bot/roster.js';
import { giftThings } from './catalogue.js';
import {
  THINGS, bagTier, cleanBag, cleanName, cleanThing, cleanThings, friendLabel, friendTint, giverOf, isKind, noteText,
  readThings, sortThings, storyOf, wornOf,
} from './things.js';

const NO_NET = "I can't reach the internet right now.";

/** Every delay of the looks, in ms. */
export const LOOKS = { thanks: 600, clickHint: 900 };

/** Colour parts: key, name, days together, colours. */
export const PARTS = [
  { key: 'body', name: 'Body', days: 0, colours: bodyColours },
  { key: 'trim', name: 'Trim', days: 0, colours: trimColours },
  { key: 'eye', name: 'Face', days: lookOpens.eye, colours: eyeColours },
  { key: 'two', name: 'Head', days: lookOpens.two, colours: bodyColours },
];

export const LOOK_LINES = {
  canOpen: (from) => `${from} sent me something! Can I open it?`,
  gaveMe: (from, coarse) => `${from} gave me something! ${coarse ? 'Tap' : 'Click'} it.`,
  withNote: (kind, from, note) => `A ${kind} from ${from}! They say: "${note}"`,
  got: (kind, from, on) => `A ${kind} from ${from}!${on ? ' How do I look?' : ' It is with my things.'}`,
  givenNow: (friend) => `Given! ${friend} has it now.`,
  givenLater: (friend) => `${friend} is away. It'll be waiting for them.`,
  badName: (why) => `Hmm, let's pick another name.${why ? ` ${why}` : ''}`,
  named: (name) => `${name}. I love it!`,
  unnamed: (name) => `Back to ${name}!`,
  ownColours: 'Back to my own colours.',
  seasonOn: "Okay! I'll dress up when a season comes.",
  seasonOff: 'Back to just me.',
  hold: (name) => [`My ${name}! Got it.`, 'Ooh, I like holding this.', 'Thanks! This one is my favourite.'],
  wrapping: (name, friend) => `Wrapping the ${name} for ${friend}...`,
};

const lower = (kind) => (isKind(kind) ? thingCatalogue[kind].name.toLowerCase() : 'thing');

export function createLooks(ctx) {
  const { el, button } = textMakers(ctx);
  const store = ctx.store;
  const later = (ms, fn) => ctx.timers.setTimeout(fn, ms);
  const say = (line, secs) => { try { ctx.botSay?.(line, secs); } catch { /* a line not said is no harm */ } };
  const play = (...acts) => { try { ctx.pet?.queueAll?.(acts); } catch { /* busy elsewhere */ } };
  const look = () => ctx.cond?.look ?? null;
  const days = () => Math.max(0, Number(ctx.cond?.days) || 0);
  const defaultName = () => botOf(ctx.botKey()).name;
  const friends = () => ctx.friends ?? null;
  const friendList = () => (friends()?.list instanceof Map ? [...friends().list.values()] : []);
  const friendOf = (id) => (friends()?.list instanceof Map ? friends().list.get(id) ?? null : null);
  const coarse = () => { try { return !!ctx.win?.matchMedia?.('(pointer: coarse)')?.matches; } catch { return false; } };

  let things = readThings(store);
  let bag = cleanBag(parseJson(store.get('thingBag'), null));
  const pending = []; // gifts not opened yet, in arrival order: {thing, from, fromName, box, pub}
  const presented = new Set(); // ids of those shown as presents now
  let picked = null; // the kind marked in the bag
  let bagView = null; // {box, onPick}: the bag last drawn, drawn again when the bag arrives
  let tab = 'colour';
  let part = 'body';
  let soon = ''; // the looks card's "opens later" note
  let thingShown = null; // the id whose card is open

  const waiting = (id) => pending.some((g) => g.thing.id === id);
  const owned = () => things.filter((t) => !waiting(t.id));
  const openedIds = () => { const v = parseJson(store.get('thingsOpened'), []); return Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []; };
  const saveThings = () => store.set('things', JSON.stringify(things));

  // ---- the look ----

  const wearing = () => wornOf(look()?.wear, owned());

  function dressed() {
    if (Object.keys(wearing()).length) return true;
    try { return !!ctx.seasons?.worn?.()?.wear; } catch { return false; }
  }

  const apply = () => ctx.dressBot();

  /** The main page's name for the bot: the look's name, else its own. */
  function rename() {
    const name = look()?.name ?? '';
    const own = botOf(ctx.botKey());
    ctx.bot = name ? { ...own, name } : own;
  }

  function set(patch) {
    const next = { ...(look() ?? {}), ...(patch ?? {}) };
    for (const [k, v] of Object.entries(next)) if (v == null || v === '') delete next[k];
    if (next.wear) {
      const w = Object.fromEntries(Object.entries(next.wear).filter(([s, k]) => slotNames.includes(s) && isKind(k)));
      if (Object.keys(w).length) next.wear = w; else delete next.wear;
    }
    ctx.cond?.setLook?.(Object.keys(next).length ? next : null);
    try { friends()?.setLook?.(look()); } catch { /* friends see it next time */ }
    apply();
    rename();
    ctx.stickers.changed();
  }

  function wearKind(kind, on) {
    const slot = thingCatalogue[kind].slot;
    const wear = { ...(look()?.wear ?? {}) };
    if (on) wear[slot] = kind; else if (wear[slot] === kind) delete wear[slot];
    set({ wear });
  }

  function mine() {
    const list = owned();
    const kinds = [...new Set(list.map((t) => t.kind))];
    return {
      things: list.map((t) => ({ ...t, trail: t.trail.map((h) => ({ ...h })) })),
      gifts: kinds.filter((k) => Object.hasOwn(giftThings, k)),
      wearing: Object.values(wearing()),
    };
  }

  // ---- the relay ----

  function askBag() {
    const f = friends();
    if (!f?.ready) return false;
    try { return f.send({ t: 'bag' }) !== false; } catch { return false; }
  }

  function keep(m) {
    const b = cleanBag(m.bag);
    if (b) { bag = b; store.set('thingBag', JSON.stringify(b)); }
    if (Array.isArray(m.mine)) { things = cleanThings(m.mine); saveThings(); }
    apply();
    redraw();
  }

  function gave(m) {
    keep(m);
    const friend = friendLabel(friendOf(m.to));
    play('wave', 'happy');
    say(m.how === 'now' ? LOOK_LINES.givenNow(friend) : LOOK_LINES.givenLater(friend), 4);
  }

  function refused(m) {
    const why = noteText(m.why, THINGS.why);
    if (m.about === 'name') {
      set({ name: null });
      say(LOOK_LINES.badName(why), 4);
      return true;
    }
    if (m.about === 'give') {
      if (why) say(why, 4);
      play('shy');
      askBag();
      return true;
    }
    return false;
  }

  function onRelay(m) {
    if (!m || typeof m.t !== 'string') return false;
    switch (m.t) {
      case 'status': if (friends()?.ready) askBag(); return true;
      case 'bag': keep(m); return true;
      case 'gave': gave(m); return true;
      case 'thing': gotThing(m); return true;
      case 'looked': return true;
      case 'error': return refused(m);
      default: return false;
    }
  }

  // ---- gifts arriving ----

  function gotThing(m) {
    const raw = m.thing && typeof m.thing === 'object' ? m.thing : null;
    const thing = cleanThing(raw);
    if (!thing || waiting(thing.id)) return;
    if (openedIds().includes(thing.id) || things.some((t) => t.id === thing.id && t.opened)) return;
    const from = typeof m.from === 'string' ? m.from : '';
    if (from && friends()?.muted?.has?.(from)) return;
    const fromName = giverOf(thing) || (from ? friendLabel(friendOf(from)) : '') || 'A friend';
    pending.push({ thing, from, fromName, box: raw.box ?? m.box ?? null, pub: raw.pub ?? m.pub ?? null });
    presentNext();
  }

  // The bubble holds one question: without presents on the page, one gift is asked about at a time.
  const atOnce = () => (typeof ctx.toys?.present === 'function' || typeof ctx.toys?.gift === 'function' ? THINGS.atOnce : 1);

  function presentNext() {
    for (const g of pending) {
      if (presented.size >= atOnce()) return;
      if (presented.has(g.thing.id)) continue;
      presented.add(g.thing.id);
      present(g);
    }
  }

  function forget(g) {
    const i = pending.indexOf(g);
    if (i >= 0) pending.splice(i, 1);
    presented.delete(g.thing.id);
  }

  function present(g) {
    const open = () => openGift(g).catch(() => {});
    const toys = ctx.toys;
    if (typeof toys?.present === 'function') { toys.present(g.fromName, open, LOOK_LINES.canOpen(g.fromName)); return; }
    if (typeof toys?.gift === 'function') {
      toys.gift(`From ${g.fromName}`, { onOpen: open });
      later(LOOKS.clickHint, () => say(LOOK_LINES.gaveMe(g.fromName, coarse()), 4));
      return;
    }
    // No presents on this page: the bot asks in its bubble. Unopened, the relay offers it again.
    Promise.resolve(ctx.botAsk?.(LOOK_LINES.canOpen(g.fromName), ['Open it', 'Later']))
      .then((a) => { if (a === 'Open it') open(); else { forget(g); presentNext(); } }, () => forget(g));
  }

  async function openNote(g) {
    const f = friends();
    if (!g.box || typeof g.pub !== 'string' || !f?.e2e) return '';
    try {
      const key = f.opensWith?.(g.from, g.pub);
      return key ? noteText(await f.e2e.open(g.box, key)) : '';
    } catch { return ''; }
  }

  async function openGift(g) {
    if (!pending.includes(g)) return;
    pending.splice(pending.indexOf(g), 1);
    const { thing, fromName } = g;
    const note = await openNote(g);
    try { friends()?.send?.({ t: 'opened', thing: thing.id }); } catch { /* the relay offers it again */ }
    store.set('thingsOpened', JSON.stringify([...openedIds().filter((id) => id !== thing.id), thing.id].slice(-THINGS.opened)));
    things = [...things.filter((t) => t.id !== thing.id), { ...thing, opened: true }].slice(-THINGS.kept);
    saveThings();
    const on = !wearing()[thingCatalogue[thing.kind].slot];
    if (on) wearKind(thing.kind, true); else apply();
    const kind = lower(thing.kind);
    try { ctx.cond?.gotGift?.(fromName, true); } catch { /* counted next time */ }
    try { ctx.memory?.moment?.(`thing:${thing.id}`, `Got a ${kind} from ${fromName}`); } catch { /* best effort */ }
    later(LOOKS.thanks, () => {
      play('excited', 'love');
      say(note ? LOOK_LINES.withNote(kind, fromName, note) : LOOK_LINES.got(kind, fromName, on), 5);
    });
    presented.delete(thing.id);
    presentNext();
    redraw();
  }

  // ---- giving ----

  async function give(friendId, kind, note) {
    const f = friends();
    if (typeof friendId !== 'string' || !friendId || !isKind(kind) || !f?.giveThing) return false;
    try { return (await f.giveThing(friendId, { kind, note: noteText(note) })) !== false; } catch { return false; }
  }

  async function pass(id, friendId, note) {
    const t = owned().find((x) => x.id === id);
    const f = friends();
    if (!t?.canPass || typeof friendId !== 'string' || !f?.giveThing) return false;
    try { return (await f.giveThing(friendId, { thing: t.id, kind: t.kind, note: noteText(note) })) !== false; } catch { return false; }
  }

  /** The room's "hold it": a thing from the room (id "t:" + kind, or the kind) into its slot. */
  function hold(idOrKind) {
    const kind = String(idOrKind ?? '').replace(/^t:/, '');
    if (!isKind(kind) || !owned().some((t) => t.kind === kind)) return false;
    wearKind(kind, true);
    play('happy');
    say(ctx.pick(LOOK_LINES.hold(lower(kind))), 3);
    return true;
  }

  // ---- the bag ----

  function renderBag(box, onPick) {
    bagView = { box, onPick };
    box.textContent = '';
    if (!bag) {
      box.append(el('p', 'note', 'Opening the gift bag...'));
      askBag();
      return;
    }
    tiers.forEach((_, i) => {
      const t = bagTier(bag, i);
      const head = el('div', `tier${t.open ? '' : ' locked'}`);
      const row = el('small');
      row.append(el('b', '', t.name), el('span', '', ` · ${t.status}`));
      head.append(row);
      const grid = el('div', 'things-grid');
      for (const kind of Object.keys(thingCatalogue).filter((k) => thingCatalogue[k].tier === i)) {
        const b = thingButton(kind, picked === kind);
        b.disabled = !(t.open && t.left > 0);
        b.addEventListener('click', () => {
          picked = kind;
          renderBag(box, onPick);
          onPick?.(kind);
        });
        grid.append(b);
      }
      head.append(grid);
      box.append(head);
    });
  }

  function pickedReset() { picked = null; }

  // ---- the cards ----

  function art(kind, size) {
    const box = el('span', 'art');
    box.innerHTML = thingIcon(kind, size); // the catalogue's own drawing and name only
    return box;
  }

  function thingButton(kind, on) {
    const b = button(`thing-art-btn${on ? ' on' : ''}`);
    b.title = thingCatalogue[kind].name;
    b.setAttribute('aria-label', thingCatalogue[kind].name);
    b.append(art(kind, 44));
    return b;
  }

  function redraw() {
    if (bagView?.box?.isConnected) renderBag(bagView.box, bagView.onPick);
    // A note being typed for a friend stays as it is.
    if (ctx.cards?.kind?.() !== 'looks' || !ctx.cards.node || ctx.cards.node.classList.contains('passing')) return;
    if (thingShown) openThing(thingShown); else draw(ctx.cards.node);
  }

  function openLooks(which) {
    const card = ctx.cards?.openCard?.('looks');
    if (!card) return null;
    if (['colour', 'finish', 'things'].includes(which)) tab = which;
    thingShown = null;
    soon = '';
    askBag();
    draw(card);
    return card;
  }

  function draw(card) {
    card.textContent = '';
    card.classList.remove('thing-card', 'passing');
    // The finishes show on the bot's colour as it is now.
    card.style.setProperty('--bot', look()?.body ?? botOf(ctx.botKey()).body);
    card.append(hero(), tabs());
    if (tab === 'colour') colourTab(card);
    else if (tab === 'finish') finishTab(card);
    else thingsTab(card);
    ctx.cards.addClose?.();
  }

  function hero() {
    const L = look() ?? {};
    const box = el('div', 'look-hero');
    box.append(portrait(L));
    const side = el('div', 'look-side');
    const form = el('form', 'name-row');
    const input = el('input', 'name-in');
    input.type = 'text';
    input.maxLength = THINGS.name;
    input.placeholder = defaultName();
    input.setAttribute('aria-label', 'Name');
    input.value = L.name ?? '';
    const save = button('save', 'Save');
    save.type = 'submit';
    save.hidden = true;
    input.addEventListener('input', () => { save.hidden = cleanName(input.value) === (L.name ?? ''); });
    form.addEventListener('submit', (e) => { e.preventDefault(); saveName(input.value); });
    form.append(input, save);
    side.append(form);
    if (PARTS.some((p) => L[p.key]) || L.finish) {
      const reset = button('ghost', 'Back to its own colours');
      reset.addEventListener('click', () => {
        set(Object.fromEntries([...PARTS.map((p) => [p.key, null]), ['finish', null]]));
        play('happy');
        say(LOOK_LINES.ownColours, 3);
        redraw();
      });
      side.append(reset);
    }
    const stickers = button('ghost', 'Stickers of this look');
    stickers.addEventListener('click', () => ctx.useFeature('stickers'));
    side.append(stickers);
    box.append(side);
    return box;
  }

  /** The bot's portrait in its look, or a plain face in its colour while there is none. */
  function portrait(L) {
    let pic = null;
    try { pic = ctx.botPortrait?.(ctx.botKey(), 78, L) ?? null; } catch { pic = null; }
    if (typeof pic === 'string' && /^data:image\/png;base64,/.test(pic)) {
      const img = el('img', 'portrait');
      img.alt = '';
      img.src = pic;
      return img;
    }
    if (pic && typeof pic === 'object' && 'nodeType' in pic) return pic;
    const face = el('span', 'portrait plain');
    face.style.setProperty('--c', L.body ?? botOf(ctx.botKey()).body);
    return face;
  }

  function saveName(typed) {
    const name = cleanName(typed);
    set({ name: name || null });
    play('excited');
    say(name ? LOOK_LINES.named(name) : LOOK_LINES.unnamed(defaultName()), 3);
    redraw();
  }

  function tabs() {
    const row = el('div', 'tabs icons');
    for (const [key, label] of [['colour', 'Colour'], ['finish', 'Finish'], ['things', 'Things']]) {
      const b = button(`tab${tab === key ? ' on' : ''}`, label);
      if (key === 'things' && owned().length) b.append(el('span', 'has'));
      b.addEventListener('click', () => { tab = key; soon = ''; redraw(); });
      row.append(b);
    }
    return row;
  }

  function colourTab(card) {
    const L = look() ?? {};
    const row = el('div', 'parts');
    for (const p of PARTS) {
      const b = button(`part${part === p.key ? ' on' : ''}${days() < p.days ? ' shut' : ''}`, p.name);
      b.addEventListener('click', () => { part = p.key; redraw(); });
      row.append(b);
    }
    card.append(row);
    const p = PARTS.find((x) => x.key === part) ?? PARTS[0];
    if (days() < p.days) {
      card.append(el('p', 'soon', `Opens ${openWords(p.days).toLowerCase()} together.`));
      return;
    }
    const dots = el('div', 'dots');
    const dot = (value, label) => {
      const b = button(`dot${value ? '' : ' own'}${(L[p.key] ?? null) === value ? ' on' : ''}`);
      b.setAttribute('aria-label', label);
      b.title = label;
      if (value) b.style.setProperty('--c', value);
      b.addEventListener('click', () => { set({ [p.key]: value }); redraw(); });
      dots.append(b);
    };
    dot(null, 'Its own');
    for (const c of p.colours) dot(c, c);
    card.append(dots);
  }

  function finishTab(card) {
    const now = look()?.finish ?? 'soft';
    const row = el('div', 'finishes');
    for (const f of finishOptions) {
      const shut = days() < f.day;
      const b = button(`swatch ${f.id}${now === f.id ? ' on' : ''}${shut ? ' later' : ''}`);
      b.append(el('span', 'swatch-name', f.name));
      b.addEventListener('click', () => {
        if (shut) { soon = `${f.name}: opens ${openWords(f.day).toLowerCase()} together.`; redraw(); return; }
        soon = '';
        set({ finish: f.id === 'soft' ? null : f.id });
        redraw();
      });
      row.append(b);
    }
    card.append(row);
    if (soon) card.append(el('p', 'soon', soon));
  }

  function thingsTab(card) {
    const list = sortThings(owned());
    const worn = new Set(Object.values(wearing()));
    if (!list.length) card.append(el('p', 'note', 'Things come from friends.'));
    else {
      const grid = el('div', 'things-grid');
      for (const t of list) {
        const b = thingButton(t.kind, worn.has(t.kind));
        b.addEventListener('click', () => openThing(t.id));
        grid.append(b);
      }
      card.append(grid);
    }
    const on = store.get('seasonWear') === 'on';
    const sw = button('season-sw');
    sw.setAttribute('aria-pressed', String(on));
    const text = el('span');
    text.append(el('b', '', 'Season hats'), el('small', '', 'A leaf in autumn, a scarf in winter'));
    sw.append(el('span', `sw${on ? ' on' : ''}`), text);
    sw.addEventListener('click', () => seasonHats(!on));
    card.append(sw);
  }

  function seasonHats(on) {
    store.set('seasonWear', on ? 'on' : 'off');
    apply();
    let hello = null;
    try { hello = on ? ctx.seasons?.hello?.() ?? null : null; } catch { hello = null; }
    play(on ? 'happy' : 'wave');
    say(on ? (typeof hello === 'string' && hello ? hello : LOOK_LINES.seasonOn) : LOOK_LINES.seasonOff, 3);
    redraw();
  }

  const dateText = (ms) => new Date(ms).toLocaleDateString(ctx.locale, { day: 'numeric', month: 'short', year: 'numeric' });

  function openThing(id) {
    const t = owned().find((x) => x.id === id);
    const card = ctx.cards?.kind?.() === 'looks' ? ctx.cards.node : ctx.cards?.openCard?.('looks');
    if (!card) return null;
    if (!t) { thingShown = null; tab = 'things'; draw(card); return card; }
    thingShown = id;
    const c = thingCatalogue[t.kind];
    card.textContent = '';
    card.classList.remove('passing');
    card.classList.add('thing-card');
    card.append(el('h3', '', c.name));
    const big = el('div', 'thing-big');
    big.append(art(t.kind, 120), el('small', '', `${tiers[c.tier].name} · ${slotLabels[c.slot]}`));
    card.append(big);
    for (const line of storyOf(t, dateText)) card.append(el('p', 'story', line));
    const row = el('div', 'row wrap');
    const on = wearing()[c.slot] === t.kind;
    const wear = button(on ? '' : 'yes', on ? 'Take off' : 'Wear it');
    wear.addEventListener('click', () => {
      wearKind(t.kind, !on);
      play(on ? 'happy' : 'proud');
      openThing(id);
    });
    row.append(wear);
    const others = friendList().filter((f) => f?.id && f.id !== t.makerId);
    if (t.canPass && others.length) {
      const p = button('', 'Pass on to a friend');
      p.addEventListener('click', () => passCard(t));
      row.append(p);
    }
    const back = button('no', 'Back');
    back.addEventListener('click', () => { thingShown = null; tab = 'things'; draw(card); });
    row.append(back);
    card.append(row);
    card.append(el('p', 'note small', t.canPass ? 'You can pass this on once. Whoever gets it keeps it.' : 'This one is yours to keep.'));
    ctx.cards.addClose?.();
    return card;
  }

  function passCard(t, friend = null) {
    const card = ctx.cards.node;
    if (!card) return;
    const name = thingCatalogue[t.kind].name;
    card.textContent = '';
    card.classList.add('passing');
    if (!friend) {
      card.append(el('h3', '', `Pass on the ${name}`), el('p', '', "Who's it for? Once it's theirs, they keep it."));
      const row = el('div', 'who-for');
      for (const f of friendList().filter((x) => x?.id && x.id !== t.makerId)) {
        const b = button('dotted', friendLabel(f));
        b.style.setProperty('--bot', friendTint(f));
        b.addEventListener('click', () => passCard(t, f));
        row.append(b);
      }
      const back = button('no', 'Back');
      back.addEventListener('click', () => openThing(t.id));
      card.append(row, back);
      ctx.cards.addClose?.();
      return;
    }
    const who = friendLabel(friend);
    card.append(el('h3', '', `${name} for ${who}`));
    const big = el('div', 'thing-big');
    big.append(art(t.kind, 120));
    card.append(big);
    const form = el('form', 'gift-form');
    const note = el('input', 'note-in');
    note.type = 'text';
    note.maxLength = THINGS.note;
    note.placeholder = 'Add a short note';
    note.setAttribute('aria-label', 'Note');
    const go = button('give', 'Give');
    go.type = 'submit';
    form.append(note, go);
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      thingShown = null;
      ctx.cards.closeCard();
      pass(t.id, friend.id, note.value).then((ok) => {
        if (!ok) { say(NO_NET, 3); return; }
        play('wave', 'happy');
        say(LOOK_LINES.wrapping(name.toLowerCase(), who), 3);
      });
    });
    card.append(form);
    ctx.cards.addClose?.();
  }

  // ---- what the rest of the page reads ----

  const api = {
    openLooks, apply, set, wearing, dressed, mine, slots: slotNames, onRelay, askBag, renderBag, pickedReset, give, pass,
    hold, catalogue: thingCatalogue, nameOf: (kind) => (isKind(kind) ? thingCatalogue[kind].name : cutChars(String(kind ?? ''), 40)),
    synced() { apply(); rename(); },
  };
  ctx.looks = api;

  ctx.menus.provideCard('looks', openLooks);
  ctx.menus.provideMenuItem('looks', { run: () => openLooks() });
  ctx.provideFeature('looks', () => openLooks());
  ctx.promptProviders.looks = () => {
    const worn = new Set(Object.values(wearing()));
    return owned().map((t) => ({
      name: thingCatalogue[t.kind].name, maker: t.maker, worn: worn.has(t.kind), beside: Object.hasOwn(giftThings, t.kind),
    }));
  };
  const f = friends();
  if (typeof f?.take === 'function') {
    for (const kind of ['status', 'bag', 'gave', 'thing', 'looked', 'error']) f.take(kind, (m) => onRelay(m));
  }
  apply();
  return api;
}
