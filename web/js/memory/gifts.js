// The gift cards: the person's side of presents between friends' bots. Sending a thing the bot
// made, a photo or (to a friend whose app cannot take things) a little energy; the gift box with
// what arrived; one present with thanks, removing, muting and reporting; giving a copy of a made
// room object; putting a received object up in the room. Transport, friend list, gift store and
// room belong to their own modules; these are the cards and the bot's lines around them. Sender
// names, notes and trinket names from outside only ever go in as text.
//
// createGifts(ctx) provides the cards "gift" and "shelf" and the words "gift", "shelf" and
// "giftbox", and sets ctx.gifts = {openGift, openShelf, openGiftItem, giveObject, reportObject,
// offerObject, placeGift}. It looks up, when called: friends, photoGifts, looks, room, deliveries,
// cond, botSay, botAsk, pet, openFriends, pickFriend, stickerArt, stickerInfo.
import { textMakers } from '../page/helpers.js';
import { svg } from '../ui/icons.js';
import { botOf } from '../bot/roster.js';

export const MADE_LIMIT = 5;
export const NOTE_MAX = 80;
export const SHELF_MAX = 60;
const NO_NET = "I can't reach the internet right now.";

const text = (v, n = 60) => (typeof v === 'string' ? [...v].slice(0, n).join('') : '');

/** The friend list as entries {id, name (their bot's name), colour, online, pub}. */
export function friendEntries(list) {
  let pairs = [];
  if (list instanceof Map) pairs = [...list.entries()];
  else if (Array.isArray(list)) pairs = list.map((f) => [f?.id, f]);
  else if (list && typeof list === 'object') pairs = Object.entries(list);
  return pairs.filter(([id, f]) => typeof id === 'string' && id && f && typeof f === 'object').map(([id, f]) => {
    const bot = botOf(f.bot);
    return {
      id,
      name: text(f.look?.name) || text(f.botName) || (f.bot ? bot.name : '') || text(f.name) || 'your friend',
      colour: typeof f.look?.body === 'string' && /^#[0-9a-f]{6}$/i.test(f.look.body) ? f.look.body : bot.body,
      online: !!f.online,
      pub: !!f.pub,
      entry: f,
    };
  });
}

/** "One present is" / "3 presents are". */
export const waitingText = (n, botName) => `${n === 1 ? 'One present is' : `${n} presents are`} waiting to be opened next to ${botName}.`;

/** What a present is, for its detail line. */
export function presentWhat(p, stickerName) {
  if (p?.kind === 'photo') return 'A photo';
  if (p?.kind === 'object') return 'Something for your room';
  return text(stickerName, 40) || 'A sticker';
}

export function createGifts(ctx) {
  const { el, button } = textMakers(ctx);
  const say = (line, secs, asked = false) => {
    try {
      if (ctx.botSay) ctx.botSay(line, secs, asked ? { asked: true } : undefined);
      else ctx.say?.(line, secs);
    } catch { /* a line not said is no harm */ }
  };
  const ask = async (line, choices, secs) => {
    try { return (await ctx.botAsk?.(line, choices, secs)) ?? null; } catch { return null; }
  };
  const play = (...acts) => {
    try { ctx.pet?.queueAll?.(acts); } catch { /* busy elsewhere */ }
  };
  const botName = () => String(ctx.bot?.name ?? 'me');
  const friends = () => friendEntries(ctx.friends?.list);
  const friendOf = (id) => friends().find((f) => f.id === id) ?? null;
  const when = (f) => (f?.online ? 'now' : 'when they are back');
  const gifts = () => ctx.photoGifts ?? null;
  const shelf = () => (Array.isArray(gifts()?.shelf) ? gifts().shelf : []);
  let removing = null; // the present whose "Remove" asks "Sure?"
  let reporting = null;

  function open(kind) {
    removing = null;
    reporting = null;
    return ctx.cards?.openCard?.(kind) ?? null;
  }
  const done = () => ctx.cards?.addClose?.();

  function stickerName(s) {
    try { return ctx.stickerInfo?.(s)?.name ?? ''; } catch { return ''; }
  }
  function picture(p, size) {
    const box = el('span', 'gift-pic');
    box.style.setProperty('--size', `${size}px`);
    try {
      if (p?.kind === 'photo') {
        const img = el('img', 'ph');
        img.alt = `Photo from ${text(p.fromName) || 'a friend'}`;
        box.append(img);
        Promise.resolve().then(() => gifts()?.loadPhoto?.(p.photo)).then((src) => {
          if (typeof src === 'string' && /^(?:data:image\/|blob:)/.test(src)) img.src = src;
        }, () => {});
        return box;
      }
      const art = p?.kind === 'object' ? ctx.objectArt?.(p.recipe, size) : ctx.stickerArt?.(p?.sticker, size);
      if (art) { box.append(art); return box; }
    } catch { /* the plain box below */ }
    box.append(svg(ctx.doc, 'gift'));
    return box;
  }

  // ---- sending ----

  function openGift(friendId) {
    const card = open('gift');
    if (!card) return null;
    const list = friends();
    const heading = (t) => card.append(el('h3', '', t));
    if (!list.length) {
      heading('Send a gift');
      card.append(el('p', 'note', 'Link up with a friend first. Then you can give them things and photos.'));
      const b = button('', 'Add a friend');
      b.addEventListener('click', () => { ctx.openFriends?.(); });
      card.append(b);
      done();
      return card;
    }
    const friend = (friendId ? list.find((f) => f.id === friendId) : null) ?? (list.length === 1 ? list[0] : null);
    if (!friend) {
      heading('Send a gift');
      card.append(el('p', '', "Who's it for?"));
      const row = el('div', 'who-for');
      for (const f of list) {
        const b = button('dotted', f.name);
        b.style.setProperty('--bot', f.colour);
        b.addEventListener('click', () => openGift(f.id));
        row.append(b);
      }
      card.append(row);
      done();
      return card;
    }
    heading(`A gift for ${friend.name}`);
    if (!friend.pub) {
      card.append(el('p', 'note', `${friend.name}'s app needs an update for things and photos. You can still send a little energy.`));
      const b = button('', 'Send energy');
      b.disabled = !(friend.online && ctx.cond?.canGift);
      b.addEventListener('click', () => {
        ctx.cards?.closeCard?.();
        let sent = false;
        try { sent = ctx.friends?.send?.({ t: 'gift', to: friend.id }) !== false && !!ctx.friends?.send; } catch { sent = false; }
        if (!sent) { say(NO_NET, 3); return; }
        try { ctx.cond?.gave?.(); } catch { /* counted next time */ }
        play('wave', 'happy');
        say(`Gift sent to ${friend.name}!`, 3);
      });
      card.append(b);
      done();
      return card;
    }
    card.append(el('p', 'note', `${botName()} made these. Once given, they're ${friend.name}'s to wear.`));
    let thing = null;
    const give = button('give', 'Give');
    give.disabled = true;
    const bag = el('div', 'bag');
    const nameOf = (kind) => {
      try { return String(ctx.looks?.nameOf?.(kind) ?? ctx.looks?.catalogue?.[kind]?.name ?? kind); } catch { return String(kind); }
    };
    try {
      ctx.looks?.pickedReset?.();
      ctx.looks?.renderBag?.(bag, (kind) => {
        thing = kind;
        give.disabled = !kind;
        give.textContent = kind ? `Give the ${nameOf(kind).toLowerCase()}` : 'Give';
      });
    } catch { /* an empty bag */ }
    card.append(bag);
    const form = el('form', 'gift-form');
    const label = el('label', 'sr', 'Note');
    const note = el('input', 'note-in');
    note.type = 'text';
    note.maxLength = NOTE_MAX;
    note.placeholder = 'Add a short note';
    note.setAttribute('aria-label', 'Note');
    label.htmlFor = note.id = `gift-note-${friend.id.replace(/[^a-z0-9_-]/gi, '')}`;
    form.append(label, note, give);
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      if (!thing) return;
      const words = text(note.value, NOTE_MAX);
      const what = nameOf(thing).toLowerCase();
      ctx.cards?.closeCard?.();
      Promise.resolve().then(() => ctx.looks?.give?.(friend.id, thing, words)).then((ok) => {
        if (ok === false || !ctx.looks?.give) { say(NO_NET, 3); return; }
        play('wave', 'happy');
        say(`Wrapping up the ${what} for ${friend.name}...`, 3);
      }, () => say(NO_NET, 3));
    });
    give.type = 'submit';
    card.append(form);
    const photo = button('ghost photo', 'Send a photo instead');
    photo.addEventListener('click', () => pickPhoto(friend));
    card.append(photo, el('p', 'note small', 'Notes are locked before they go.'));
    done();
    return card;
  }

  function pickPhoto(friend) {
    const input = el('input');
    input.type = 'file';
    input.accept = 'image/*';
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      if (!file) return;
      ctx.cards?.closeCard?.();
      say(`Wrapping your photo for ${friend.name}...`, 3);
      Promise.resolve().then(() => {
        if (!gifts()?.sendPhoto) throw new Error(NO_NET);
        return gifts().sendPhoto(friend.id, file);
      }).then(() => {
        play('wave', 'happy');
        say(`Sent! ${friend.name} will see a present ${when(friendOf(friend.id) ?? friend)}.`, 4);
      }, (e) => say(text(e?.message ?? String(e ?? ''), 200) || NO_NET, 4));
    });
    input.click();
  }

  // ---- the box ----

  function openShelf() {
    const card = open('shelf');
    if (!card) return null;
    card.append(el('h3', '', 'Gift box'));
    const list = shelf().slice(0, SHELF_MAX);
    if (!list.length) {
      card.append(el('p', 'note', 'Nothing yet. When a friend sends a sticker or a photo, it lands here once you open it.'));
    } else {
      const grid = el('div', 'shelf-grid');
      for (const p of list) {
        const b = button('gift-item');
        b.append(picture(p, 54), el('small', '', text(p.fromName) || 'A friend'));
        b.addEventListener('click', () => openGiftItem(p));
        grid.append(b);
      }
      card.append(grid);
    }
    const waiting = Number(gifts()?.waiting) || 0;
    if (waiting > 0) card.append(el('p', 'note small', waitingText(waiting, botName())));
    done();
    return card;
  }

  function openGiftItem(p) {
    const card = open('shelf');
    if (!card || !p) return card;
    const sender = text(p.fromName) || 'a friend';
    card.append(el('h3', '', `From ${sender}`));
    const big = el('div', 'gift-big');
    big.append(picture(p, 120));
    card.append(big);
    if (text(p.note, 200)) card.append(el('p', 'gift-note', `"${text(p.note, 200)}"`));
    const at = Number.isFinite(p.at) ? new Date(p.at).toLocaleDateString(undefined, { month: 'short', day: 'numeric' }) : '';
    card.append(el('p', 'note small center', `${presentWhat(p, stickerName(p.sticker))}${at ? ` · ${at}` : ''}`));
    const row = el('div', 'row wrap');
    if (p.kind === 'object' && !p.up) {
      const up = button('', 'Put it up');
      up.addEventListener('click', () => { ctx.cards?.closeCard?.(); placeGift(p); });
      row.append(up);
    }
    if (friendOf(p.from)) {
      const thanks = button('', 'Say thanks');
      thanks.addEventListener('click', () => {
        ctx.cards?.closeCard?.();
        Promise.resolve().then(() => gifts()?.sendSticker?.(p.from, 'heart', 'Thank you!')).catch(() => {});
        play('wave', 'love');
      });
      row.append(thanks);
    }
    const box = button('ghost', 'Gift box');
    box.addEventListener('click', () => openShelf());
    const remove = button('ghost remove', 'Remove');
    remove.addEventListener('click', () => {
      if (removing !== p) {
        removing = p;
        remove.textContent = 'Sure?';
        remove.classList.add('sure');
        return;
      }
      Promise.resolve().then(() => gifts()?.remove?.(p.key)).then(() => openShelf(), () => {});
    });
    row.append(box, remove);
    card.append(row);

    const links = el('p', 'note small links');
    const muted = !!ctx.friends?.muted?.has?.(p.from);
    const mute = button('link', muted ? 'Get gifts from them again' : 'No more gifts from them');
    mute.addEventListener('click', () => {
      try {
        ctx.friends?.mute?.(p.from, !muted);
        if (!muted) gifts()?.forget?.(p.from);
      } catch { return; }
      say(muted ? `Gifts from ${sender} can come again.` : `Okay. No more gifts from ${sender}. They won't be told.`, 4);
      openGiftItem(p);
    });
    const report = button('link report', 'Report this gift');
    report.addEventListener('click', () => {
      if (reporting !== p) {
        reporting = p;
        report.textContent = 'Send this one gift to the Quorins team?';
        return;
      }
      sendReport(p, p.from).then((ok) => { if (ok) openShelf(); });
    });
    links.append(mute, ' · ', report);
    card.append(links);
    done();
    return card;
  }

  /** Sends a report; on success mutes the sender and takes their present and object away. */
  async function sendReport(present, from, objectId = null) {
    let ok = false;
    try { ok = (await gifts()?.report?.(present)) === true; } catch { ok = false; }
    if (!ok) { say("I couldn't send that. Try again in a bit.", 4, true); return false; }
    say('Thanks for telling us. The team will look at it.', 4, true);
    try {
      ctx.friends?.mute?.(from, true);
      gifts()?.forget?.(from);
      const up = objectId ?? present?.up;
      if (up != null) ctx.room?.clayRemove?.(up);
      if (present?.key != null) await gifts()?.remove?.(present.key);
    } catch { /* the report itself went */ }
    return true;
  }

  // ---- objects ----

  async function placeGift(p) {
    let id = null;
    try { id = ctx.room?.clayGift?.(p.recipe, text(p.fromName), p.from) ?? null; } catch { id = null; }
    if (id == null) {
      say(`I already have ${MADE_LIMIT} made things, counting the ones in my box. Remove one first. This one stays on your gift box.`, 6, true);
      return false;
    }
    try { await gifts()?.placed?.(p.key, id); } catch { /* put up all the same */ }
    return true;
  }

  async function offerObject(p) {
    const sender = text(p?.fromName) || 'A friend';
    const line = `${sender} gave you this. Only the look comes with it. Put it up?`;
    const question = () => ask(line, ['Put it up', 'Not now'], 60);
    let answer = null;
    try {
      answer = ctx.deliveries?.show ? await ctx.deliveries.show(picture(p, 54), question) : await question();
    } catch { answer = null; }
    if (answer === 'Put it up') return placeGift(p);
    say("Okay. It's on your gift box.", 3, true);
    return false;
  }

  async function giveObject(objectId, friendName = '') {
    let recipe = null;
    try { recipe = ctx.room?.clayRecipe?.(objectId) ?? null; } catch { recipe = null; }
    if (!recipe) return false;
    const able = friends().filter((f) => f.pub);
    if (!able.length) { say('Link up with a friend first. Then I can carry it over.', 4, true); return false; }
    const wanted = String(friendName ?? '').trim();
    let friend = null;
    if (wanted) {
      friend = able.find((f) => f.name.toLowerCase() === wanted.toLowerCase());
      if (!friend) { say(`I don't see a friend called ${text(wanted, 40)}.`, 4, true); return false; }
    } else if (able.length === 1) friend = able[0];
    else {
      try {
        const id = await ctx.pickFriend?.(able.map((f) => f.entry));
        friend = able.find((f) => f.id === (id?.id ?? id)) ?? null;
      } catch { friend = null; }
    }
    if (!friend) return false;
    let objName = 'it';
    try { objName = text(ctx.room?.clayName?.(objectId), 40) || 'it'; } catch { objName = 'it'; }
    const yes = await ask(`Give ${friend.name} a copy of ${objName}? Only its look goes: no words, and nothing it does.`, ['Give it', 'Not now'], 30);
    if (yes !== 'Give it') return false;
    try {
      const sent = await gifts()?.sendObject?.(friend.id, recipe);
      if (sent === false || !gifts()?.sendObject) {
        say("That one's too old to give. An AI app could redraw it first.", 4, true);
        return false;
      }
    } catch (e) {
      say(text(e?.message ?? String(e ?? ''), 200) || NO_NET, 4, true);
      return false;
    }
    play('wave', 'happy');
    say(`Sent! ${friend.name} will see a present ${when(friend)}.`, 4, true);
    return true;
  }

  async function reportObject(objectId, senderId, recipe) {
    const yes = await ask('Send this one gift to the Quorins team?', ['Send it', 'Keep it'], 30);
    if (yes !== 'Send it') return false;
    const present = shelf().find((p) => p.up === objectId) ?? null;
    let ok = false;
    try { ok = (await gifts()?.report?.({ kind: 'object', from: senderId, recipe })) === true; } catch { ok = false; }
    if (!ok) { say("I couldn't send that. Try again in a bit.", 4, true); return false; }
    say('Thanks for telling us. The team will look at it.', 4, true);
    try {
      ctx.friends?.mute?.(senderId, true);
      gifts()?.forget?.(senderId);
      if (present?.key != null) await gifts()?.remove?.(present.key);
      ctx.room?.clayRemove?.(objectId);
    } catch { /* the report itself went */ }
    return true;
  }

  ctx.menus?.provideCard?.('gift', openGift);
  ctx.menus?.provideCard?.('shelf', openShelf);
  ctx.provideFeature?.('gift', (friend) => openGift(friend?.id ?? null));
  ctx.provideFeature?.('shelf', () => openShelf());
  ctx.provideFeature?.('giftbox', () => openShelf());
  const api = { openGift, openShelf, openGiftItem, giveObject, reportObject, offerObject, placeGift };
  ctx.gifts = api;
  return api;
}
