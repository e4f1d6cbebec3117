// The Friends card: this bot's friend code as text and as a QR code, adding a friend by code or by
// scanning theirs, and the friends with what can be done with each (message, visit, gift, remove).
// It is drawn again whenever the friend list, the relay's state or the code changes while it is
// open: the relay client has no change hook, so a light watch compares what the card shows.
//
// createFriendsCard(ctx) provides the card "friends" (ctx.menus.provideCard), the ring's "friends"
// slot, the word "friends", takes the relay kind "code", and sets ctx.openFriends(mode = "list",
// friendId). It reads, when called: friends (ready, away, list, send, forgetKey, take,
// openChat(id) of the friends chat), cards, scanCard, callBack, gifts (openGift, openShelf),
// copyText, botSay, bot (name), siteBase, clock; ctx.visit.visitFriend(id) once visits exist.
import { cutChars, plain, textMakers } from '../page/helpers.js';
import { friendHead, lookName, WHO_CHARS } from './display.js';
import { qrSvg, siteLink } from './qr.js';
import { OFFLINE } from './report.js';

export const WATCH_MS = 500;
export const FIELD_CHARS = 7;
export const NO_CODE = '······';
export const LINES = {
  offline: 'Offline. Trying again…',
  noCodeYet: 'One sec, my code is on its way.',
  scanLabel: 'Scan with a phone camera',
};
const CODE = /^([A-Z0-9]{3}) ?([A-Z0-9]{3})$/;

/** The code as shown ("AB1 2CD"), or null when it is not three letters or digits, an optional space and three more. */
export function shownCode(code) {
  const m = CODE.exec(typeof code === 'string' ? code.trim().toUpperCase() : '');
  return m ? `${m[1]} ${m[2]}` : null;
}

/** What "Link up" sends: the typed code without white space, upper-cased and cut; '' when empty. */
export function typedCode(text) {
  return cutChars(String(text ?? ''), FIELD_CHARS).replace(/\s+/g, '').toUpperCase();
}

/** The invitation text and link for a shown code. */
export function inviteText(botName, code, base) {
  const link = siteLink('friend', code, base);
  return { text: `Be friends with my Quorin, ${botName}! Open this today, or type the code ${code} in Quorins:`, link };
}

export function createFriendsCard(ctx) {
  const { el, button } = textMakers(ctx);
  const say = (line, secs) => ctx.botSay(line, secs);
  const friends = () => ctx.friends;
  const st = { mode: 'list', selected: null, code: null, typed: '', sure: null, copied: false };
  let card = null;
  let watch = null;
  let drawn = '';

  const isOpen = () => !!card && ctx.cards.node === card;
  const entries = () => {
    const list = friends()?.list;
    return list instanceof Map ? [...list.values()].filter((e) => e && typeof e.id === 'string') : [];
  };
  const ownerOf = (f) => cutChars(plain(typeof f?.look?.who === 'string' ? f.look.who : '').trim(), WHO_CHARS);

  /** What the card depends on, as one text: a change redraws it. */
  function state() {
    const f = friends();
    const list = entries().map((e) => `${e.id}:${e.online ? 1 : 0}:${lookName(e)}:${ownerOf(e)}:${e.look?.body ?? ''}:${e.bot ?? ''}`);
    return JSON.stringify([!!f?.ready, !!f?.away, st.code, list, !!ctx.visit]);
  }

  function tile(icon, label, run) {
    const t = button('tile');
    t.append(ctx.svg(icon), el('span', 'label', label));
    t.addEventListener('click', run);
    return t;
  }

  function askCode() {
    try { friends()?.send({ t: 'code' }); } catch { /* asked again on the next open */ }
  }

  function redraw() {
    if (isOpen()) draw();
  }

  function draw() {
    const f = friends();
    const focused = card.querySelector('input') === ctx.doc.activeElement;
    drawn = state();
    card.replaceChildren();
    const botName = String(ctx.bot?.name ?? 'your bot');
    if (f?.away) {
      const bring = button('', `Bring ${botName} here`);
      bring.addEventListener('click', () => { ctx.callBack(); redraw(); });
      const messages = button('ghost', 'Messages');
      messages.addEventListener('click', () => { f.openChat(); });
      const row = el('div', 'row');
      row.append(bring, messages);
      card.append(el('h3', '', 'Friends'), el('p', '', `${botName} is on your other device right now.`), row);
      ctx.cards.addClose();
      return;
    }
    const list = entries();
    if (!list.length) st.mode = 'add';
    if (st.selected && !list.some((e) => e.id === st.selected)) st.selected = null;
    if (st.mode === 'add') drawAdd(list, f, botName);
    else drawList(list, f);
    ctx.cards.addClose();
    if (focused) card.querySelector('input')?.focus?.();
  }

  function drawAdd(list, f, botName) {
    const head = el('div', 'side-head');
    if (list.length) {
      const back = button('corner back', '');
      back.append(ctx.svg('back'));
      back.setAttribute('aria-label', 'Back');
      back.addEventListener('click', () => { st.mode = 'list'; draw(); });
      head.append(back);
    }
    head.append(el('h3', '', 'Add a friend'));
    card.append(head);
    if (!f?.ready) card.append(el('p', 'note', LINES.offline));

    const code = shownCode(st.code);
    const box = el('div', 'code');
    const qr = el('div', 'qr');
    // Our own drawing of a checked code: no outside text reaches this markup.
    if (code) qr.innerHTML = qrSvg(siteLink('friend', code, ctx.siteBase), { label: LINES.scanLabel });
    box.append(qr, el('span', '', 'Your friend scans this, or types'), el('strong', '', code ?? NO_CODE), el('small', '', 'Works for 10 minutes'));
    card.append(box);

    const tiles = el('div', 'tiles');
    tiles.append(tile('scan', 'Scan theirs', () => {
      ctx.scanCard('friend', () => openFriends('add'));
    }));
    const share = tile('send', st.copied ? 'Copied!' : 'Share invite', () => shareInvite(share, botName));
    tiles.append(share);
    card.append(tiles);

    const form = el('form');
    const field = el('input');
    field.type = 'text';
    field.placeholder = "Friend's code";
    field.setAttribute('aria-label', "Friend's code");
    field.maxLength = FIELD_CHARS;
    field.autocomplete = 'off';
    field.spellcheck = false;
    field.value = st.typed;
    field.addEventListener('input', () => { st.typed = cutChars(field.value, FIELD_CHARS); });
    const go = el('button', '', 'Link up');
    go.type = 'submit';
    form.append(field, go);
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      st.typed = cutChars(field.value, FIELD_CHARS);
      linkUp(st.typed);
    });
    card.append(form);
  }

  function drawList(list, f) {
    card.append(el('h3', '', 'Friends'));
    if (!f?.ready) card.append(el('p', 'note', LINES.offline));
    const faces = el('div', 'faces');
    for (const e of list) {
      const name = lookName(e);
      const owner = ownerOf(e);
      const face = button('face');
      face.classList.toggle('on', e.id === st.selected);
      face.classList.toggle('awake', !!e.online);
      face.setAttribute('aria-label', `${name}${owner ? `, ${owner}'s bot` : ''}, ${e.online ? 'online' : 'away'}`);
      const head = friendHead(ctx.doc, e, { portrait: ctx.botPortrait });
      head.querySelector('.whose')?.remove();
      face.append(head, el('span', 'name', name));
      if (owner) face.append(el('small', '', owner));
      face.addEventListener('click', () => {
        st.selected = st.selected === e.id ? null : e.id;
        st.sure = null;
        draw();
      });
      faces.append(face);
    }
    const add = button('face add');
    add.setAttribute('aria-label', 'Add a friend');
    add.append(el('i', ''), el('span', 'name', 'Add'));
    add.addEventListener('click', () => { st.mode = 'add'; st.selected = null; askCode(); draw(); });
    faces.append(add);
    card.append(faces);

    const tiles = el('div', 'tiles');
    const id = st.selected;
    if (id) {
      const e = list.find((x) => x.id === id);
      tiles.append(tile('chat', 'Message', () => { f.openChat(id); }));
      if (ctx.visit) {
        const can = !!e?.online && !!f?.ready;
        const v = tile('friends', can ? 'Visit' : 'Away', () => {
          ctx.cards.closeCard();
          ctx.visit.visitFriend(id);
        });
        v.disabled = !can;
        tiles.append(v);
      }
      tiles.append(tile('gift', 'Gift', () => { ctx.gifts.openGift(id); }));
      const remove = tile('trash', st.sure === id ? 'Sure?' : 'Remove', () => removeFriend(id));
      remove.classList.toggle('sure', st.sure === id);
      tiles.append(remove);
    } else {
      tiles.append(tile('gift', 'Gift box', () => { ctx.gifts.openShelf(); }));
    }
    card.append(tiles);
  }

  function shareInvite(t, botName) {
    const code = shownCode(st.code);
    if (!code) { say(LINES.noCodeYet, 2.5); return; }
    const { text, link } = inviteText(botName, code, ctx.siteBase);
    try { friends()?.send({ t: 'share', code: code.replace(/\s+/g, '') }); } catch { /* the copy is what matters */ }
    Promise.resolve()
      .then(() => ctx.copyText(`${text} ${link}`))
      .then(() => {
        st.copied = true;
        if (t.isConnected) t.querySelector('.label').textContent = 'Copied!';
      })
      .catch(() => {});
  }

  function removeFriend(id) {
    if (st.sure !== id) { st.sure = id; draw(); return; }
    st.sure = null;
    const f = friends();
    let sent = false;
    try { sent = f.send({ t: 'unlink', id }) === true; } catch { sent = false; }
    if (!sent) { say(OFFLINE, 3); draw(); return; }
    f.forgetKey(id);
    draw();
  }

  function linkUp(typed) {
    const code = typedCode(typed);
    if (!code) return false;
    let sent = false;
    try { sent = friends()?.send({ t: 'join', code }) === true; } catch { sent = false; }
    if (!sent) { say(OFFLINE, 3); return false; }
    ctx.friendJoinAt = ctx.clock.now();
    return true;
  }

  /** Opens the card in mode "list" (or "add"), with a friend selected when one is given, and asks for a code. */
  function openFriends(mode = 'list', friendId = null) {
    st.mode = mode === 'add' ? 'add' : 'list';
    st.selected = typeof friendId === 'string' ? friendId : null;
    st.sure = null;
    st.copied = false;
    card = ctx.cards.openCard('friends');
    if (!card) return null;
    askCode();
    draw();
    if (watch === null) {
      watch = ctx.timers.setInterval(() => {
        if (!isOpen()) { ctx.timers.clearInterval(watch); watch = null; card = null; return; }
        if (state() !== drawn) draw();
      }, WATCH_MS);
    }
    return card;
  }

  friends()?.take('code', (m) => {
    st.code = typeof m?.code === 'string' ? m.code : null;
    redraw();
  });
  ctx.menus.provideCard('friends', (mode, id) => openFriends(mode, id));
  ctx.menus.provideMenuItem('friends', { shown: () => !!ctx.friends, run: () => openFriends() });
  ctx.provideFeature('friends', (friend) => openFriends('list', friend?.id ?? null));
  ctx.openFriends = () => openFriends();
  return { openFriends, linkUp, redraw, state: st };
}
