// The friends' conversation drawn: the list of friends, one friend's messages with their marks,
// reactions, quotes, photos and files, the message menu with its swipe and hold, saving an
// attachment into the received files, and the report-or-block card. The chat panel's Friends tab
// (friends.js) and the pop-out "friends" columns both draw with it; everything a friend sent is
// set as text, thumbnails only in the store's JPEG data-URL form, as properties.
//
// friendsKit(ctx): the small helpers both sides share. createFriendsView(ctx, kit, view, hooks)
// -> {rows, headOf, renderList, drawConversation, renderConversation, signature, friendOf,
// refreshColumns, openMenu, closeMenu, saveAttachment, openReportCard}; `view` is the page-life
// state the tab owns, hooks: redrawAll(), startReply(rec, pal), panelNode(), left(pal) (a friend
// blocked). It looks up, when called: messages, friends, cards, popOuts, refreshPopOut, botSay,
// botAsk, openFriends, openViewer, fileSink, copyText, closeChat, botInk, win, doc, store.
import { charCount, clamp, cutChars, plain, textMakers } from '../page/helpers.js';
import { svg } from '../ui/icons.js';
import { friendColor, friendHead } from '../friends/display.js';
import { attachmentDropId, risky, sizeText } from '../drops/sink.js';
import { reportFriend } from '../friends/report.js';
import {
  extOf, FRIENDS_TINT, friendLabel, GOT_FALLBACK, HOLD_MS, HOLD_SLOP_PX, lastLine, LINES, MESSAGE_MAX, messageTime,
  quoteText, REACTIONS, reactionFace, reportText, SAVE_PIECE, swipeOf, THUMB, timeline, withGotFile,
} from './friends-rules.js';

const reactionName = (k) => REACTIONS.find(([key]) => key === k)?.[1] ?? '';
export const entryOf = (list, id) => (list instanceof Map ? list.get(id) ?? null : null);

/** What the Friends tab and the view share: element makers, icons and the store's answers. */
export function friendsKit(ctx) {
  const { el, button } = textMakers(ctx);
  const msgs = () => ctx.messages ?? null;
  const list = () => (ctx.friends?.list instanceof Map ? ctx.friends.list : new Map());
  return {
    el, button, msgs, list,
    now: () => ctx.clock.now(),
    say: (text, secs) => ctx.botSay(text, secs, { asked: true }),
    isFriend: (id) => list().has(id),
    label: (id) => friendLabel(list(), id),
    visible: () => ctx.doc.visibilityState !== 'hidden',
    blurOn: () => ctx.store.get('palBlur') === 'on',
    receiptsOn: () => msgs()?.receipts() !== false,
    icon(paths, size) {
      const s = svg(ctx.doc, paths);
      if (size) { s.setAttribute('width', String(size)); s.setAttribute('height', String(size)); }
      return s;
    },
  };
}

export const ICON = {
  back: ['M15 5l-7 7 7 7'],
  plus: ['M12 5v14', 'M5 12h14'],
  close: ['M6 6l12 12', 'M18 6L6 18'],
  tick: ['M5 12l4 4 9-9'],
  ticks: ['M2 12l4 4 9-9', 'M10 15l1 1 9-9'],
  photo: ['M4 6h16v12H4z', 'M4 16l5-5 4 4 3-3 4 4'],
  file: ['M6 3h8l4 4v14H6z', 'M14 3v4h4'],
  sticker: ['M5 5h14v9l-5 5H5z', 'M14 19v-5h5'],
};

export function createFriendsView(ctx, kit, view, hooks) {
  const { el, button, icon, msgs, list, isFriend, label, blurOn, receiptsOn, say, now } = kit;
  const store = ctx.store;
  const redrawAll = () => hooks.redrawAll();
  const startReply = (rec, pal) => hooks.startReply(rec, pal);
  let menu = null;

  function rows() {
    const m = msgs();
    const ids = new Set(list().keys());
    for (const p of m?.peers?.() ?? []) ids.add(p);
    return [...ids].map((id) => ({ id, label: label(id), last: m?.last?.(id) ?? null, unread: m?.unread?.(id) ?? 0 }))
      .sort((a, b) => (b.last?.at ?? -1) - (a.last?.at ?? -1) || a.label.localeCompare(b.label));
  }

  function headOf(id) {
    const e = entryOf(list(), id) ?? { id };
    return friendHead(ctx.doc, e);
  }

  function renderList(log, onPick) {
    log.replaceChildren();
    const all = rows();
    if (!all.length) {
      log.append(el('p', 'pal-note', 'No friends yet.'));
      const add = button('pal-add', 'Add a friend');
      add.addEventListener('click', () => { ctx.closeChat(true); ctx.openFriends(); });
      log.append(add);
      return;
    }
    for (const r of all) {
      const online = !!entryOf(list(), r.id)?.online;
      const row = button(`pal-row${online ? ' awake' : ''}${r.unread ? ' new' : ''}`);
      const face = el('span', 'pal-face');
      face.append(headOf(r.id));
      const mid = el('span', 'pal-mid');
      mid.append(el('b', '', r.label), el('span', '', lastLine(r.last)));
      const end = el('span', 'pal-end');
      if (r.last) end.append(el('small', '', messageTime(r.last.at, now())));
      if (r.unread) end.append(el('span', 'pal-dot', r.unread > 1 ? String(r.unread) : ''));
      row.append(face, mid, end);
      row.addEventListener('click', () => onPick(r.id));
      log.append(row);
    }
    const sw = el('div', 'pal-switches');
    const marks = button('pal-marks-switch', `Read marks: ${receiptsOn() ? 'on' : 'off'}`);
    marks.addEventListener('click', () => { msgs()?.receipts(!receiptsOn()); redrawAll(); });
    const blur = button('', `Blur pictures until I tap: ${blurOn() ? 'on' : 'off'}`);
    blur.addEventListener('click', () => { store.set('palBlur', blurOn() ? 'off' : 'on'); redrawAll(); });
    sw.append(marks, blur);
    log.append(sw);
  }

  // ---- a conversation ----

  function faceImg(cls, kind, colour, alt) {
    const img = el('img', cls);
    img.alt = alt;
    img.src = reactionFace(kind, colour);
    return img;
  }

  function photoOf(rec, pal, redraw) {
    const att = rec.att;
    const pic = button(`att-pic${att.sticker ? ' sticker' : ''}`);
    const w = Number(att.w);
    const h = Number(att.h);
    const ratio = w > 0 && h > 0 ? clamp(w / h, 0.5, 2) : 1;
    pic.style.aspectRatio = String(Math.round(ratio * 1000) / 1000);
    const url = view.shown.get(rec.cid);
    // The preview stays under the loaded photo, which sharpens over it.
    if (!att.sticker && typeof att.thumb === 'string' && THUMB.test(att.thumb)) {
      const blur = el('img', 'att-blur');
      blur.alt = '';
      blur.src = att.thumb;
      pic.append(blur);
    }
    if (url) {
      const full = el('img', 'att-full');
      full.alt = rec.text ? String(rec.text) : 'Photo';
      full.src = url;
      pic.append(full);
    } else loadPhoto(rec, redraw);
    const veiled = !rec.mine && !att.sticker && blurOn() && !view.unveiled.has(rec.cid);
    if (veiled) {
      pic.classList.add('veiled');
      pic.append(el('span', 'att-veil', 'Tap to see'));
    }
    pic.setAttribute('aria-label', veiled ? 'A photo. Tap to see it' : 'Open the photo');
    pic.addEventListener('click', () => {
      if (veiled) { view.unveiled.add(rec.cid); redraw(); return; }
      openPhotos(pal, rec.cid);
    });
    upload(pic, rec);
    return pic;
  }

  function fileOf(rec, pal) {
    const att = rec.att;
    const name = String(att.name ?? 'File');
    const danger = !rec.mine && risky(name);
    const box = el('div', `att-file${danger ? ' risky' : ''}`);
    const about = el('span', 'att-about');
    about.append(el('b', '', name), el('small', '', `${sizeText(Number(att.size) || 0)}${danger ? ' · Can run programs' : ''}`));
    box.append(el('span', 'att-ext', extOf(name)), about);
    if (!rec.mine) {
      const save = button('att-save', 'Save');
      save.addEventListener('click', () => saveAttachment(rec, pal, save));
      box.append(save);
    }
    upload(box, rec);
    return box;
  }

  /** The own attachment's upload ring and "Don't send". */
  function upload(node, rec) {
    if (!rec.mine || rec.att?.sent) return;
    if (rec.state === 'sending') {
      const ring = el('i', 'att-ring');
      ring.style.setProperty('--p', String(Math.round(clamp(Number(rec.up) || 0, 0, 1) * 100)));
      node.append(ring);
    }
    if (rec.state === 'sending' || rec.state === 'failed') {
      const stop = button('att-stop');
      stop.setAttribute('aria-label', "Don't send");
      stop.title = "Don't send";
      stop.append(icon(ICON.close, 13));
      stop.addEventListener('click', () => msgs()?.cancel(rec.cid));
      node.append(stop);
    }
  }

  function loadPhoto(rec, redraw) {
    const m = msgs();
    if (!m || view.loading.has(rec.cid) || !ctx.win.URL?.createObjectURL) return;
    view.loading.add(rec.cid);
    Promise.resolve(m.fileOf(rec)).then((blob) => {
      if (blob) {
        view.shown.set(rec.cid, ctx.win.URL.createObjectURL(blob));
        redraw();
      }
    }, () => {}).finally(() => view.loading.delete(rec.cid));
  }

  function openPhotos(pal, cid) {
    const photos = (msgs()?.list(pal) ?? []).filter((r) => r.att?.kind === 'photo'
      && (r.mine || r.att.sticker || !blurOn() || view.unveiled.has(r.cid)));
    const at = Math.max(0, photos.findIndex((r) => r.cid === cid));
    const items = photos.map((r) => ({
      kind: 'image',
      // A photo not loaded here yet comes as its Blob; the viewer makes and releases its address.
      ...(view.shown.has(r.cid) ? { src: view.shown.get(r.cid) } : { load: () => msgs()?.fileOf(r) ?? null }),
      cap: String(r.text ?? ''),
      when: new Date(r.at).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }),
      cid: r.cid,
    }));
    ctx.openViewer(items, at, label(pal), [{
      label: 'Save',
      run: (item) => {
        const rec = photos.find((r) => r.cid === item?.cid);
        if (rec) saveAttachment(rec, pal, null);
      },
    }]);
  }

  function quoteOf(rec, pal, log) {
    const re = rec.re;
    const q = button('msg-re');
    q.append(el('b', '', re.self ? 'You' : label(pal)), el('span', '', quoteText(re)));
    q.addEventListener('click', () => {
      const target = [...log.querySelectorAll('.msg')].find((n) => n.dataset.cid === re.cid);
      if (!target) { say(LINES.gone, 3); return; }
      const calm = ctx.win.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches;
      target.scrollIntoView?.({ behavior: calm ? 'auto' : 'smooth', block: 'center' });
      target.classList.remove('flash');
      void target.offsetWidth; // restarts the flash
      target.classList.add('flash');
    });
    return q;
  }

  function reactionsOf(rec, pal) {
    const them = rec.rx?.them;
    const me = rec.rx?.me;
    if (!reactionName(them) && !reactionName(me)) return null;
    const rx = button('msg-rx');
    const said = [];
    const theirColour = friendColor(entryOf(list(), pal) ?? {});
    const mine = ctx.botInk() ?? FRIENDS_TINT;
    if (reactionName(them)) {
      rx.append(faceImg('rx-face', them, theirColour, reactionName(them)));
      said.push(`${label(pal)}: ${reactionName(them)}`);
    }
    if (reactionName(me)) {
      if (me === them) rx.append(el('small', '', '2'));
      else rx.append(faceImg('rx-face', me, mine, reactionName(me)));
      said.push(`You: ${reactionName(me)}`);
    }
    rx.setAttribute('aria-label', said.join(', '));
    return rx;
  }

  /** Draws one conversation into log; `inPanel` wires the menu, the swipe and the hold. */
  function drawConversation(log, pal, { inPanel = false, redraw } = {}) {
    const m = msgs();
    const again = redraw ?? (() => redrawAll());
    log.replaceChildren();
    const note = el('p', 'pal-note', `Messages with ${label(pal)} are sealed. `);
    const report = button('', 'Report or block');
    report.addEventListener('click', () => openReportCard(pal));
    note.append(report);
    log.append(note);
    const records = m?.list(pal) ?? [];
    if (!records.length) log.append(el('p', 'day', 'Nothing yet. Say hi!'));
    const friend = isFriend(pal);
    const own = records.filter((r) => r.mine);
    const newest = own.at(-1) ?? null;
    const lastRead = own.findLast((r) => r.state === 'read') ?? null;
    for (const item of timeline(records, now())) {
      if (item.line) { log.append(el('p', 'day', item.line)); continue; }
      const rec = item.rec;
      const node = el('div', `msg ${rec.mine ? 'me' : 'bot'}${item.cont ? ' cont' : ''}${item.more ? ' more' : ''}`);
      node.dataset.cid = String(rec.cid);
      if (rec.re && typeof rec.re.cid === 'string') node.append(quoteOf(rec, pal, log));
      if (rec.att?.kind === 'photo') { node.classList.add('has-photo'); node.append(photoOf(rec, pal, again)); }
      else if (rec.att) { node.classList.add('has-file'); node.append(fileOf(rec, pal)); }
      if (rec.text) node.append(el('p', '', String(rec.text)));
      const rx = reactionsOf(rec, pal);
      if (rx) {
        // A pop-out column has no menu: its message buttons stay in this page.
        if (inPanel) rx.addEventListener('click', () => openMenu(rec, pal, node));
        node.append(rx);
      }
      const more = button('msg-more');
      more.setAttribute('aria-label', 'More: react, reply, copy');
      for (let i = 0; i < 3; i++) more.append(el('i'));
      more.addEventListener('click', () => openMenu(rec, pal, node));
      node.append(more);
      if (inPanel) wireGestures(node, rec, pal);
      log.append(node);
      const marks = marksOf(rec, pal, { newest, lastRead });
      if (marks) log.append(marks);
    }
    if (!friend && records.length) log.append(el('p', 'pal-note', "You aren't friends any more."));
    if (friend && receiptsOn() && m?.isTyping?.(pal)) {
      const dots = el('div', 'msg bot pal-typing');
      dots.setAttribute('aria-label', `${label(pal)} is writing`);
      for (let i = 0; i < 3; i++) dots.append(el('i'));
      log.append(dots);
    }
  }

  function marksOf(rec, pal, { newest, lastRead }) {
    if (!rec.mine) return null;
    const box = el('div', 'pal-marks');
    if (rec.state === 'failed') {
      const unlinked = rec.why === 'unlinked';
      const b = button('pal-retry', unlinked ? "Not sent. You aren't friends now" : 'Not sent. Try again');
      if (!unlinked) b.addEventListener('click', () => msgs()?.retry(rec.cid));
      box.append(b);
      return box;
    }
    if (rec === lastRead) {
      const read = el('span', 'pal-read');
      read.setAttribute('aria-label', 'Read');
      read.title = 'Read';
      read.append(headOf(pal));
      box.append(read);
      return box;
    }
    if (rec !== newest) return null;
    if (rec.state === 'sending') box.append(el('span', 'pal-mark sending', 'Sending'));
    else {
      const got = rec.state === 'got' || rec.state === 'read';
      const mark = el('span', 'pal-mark');
      mark.append(icon(got ? ICON.ticks : ICON.tick), got ? 'Delivered' : 'Sent');
      box.append(mark);
    }
    return box;
  }

  function renderConversation(log, pal, { markRead = false } = {}) {
    drawConversation(log, pal, { redraw: () => refreshColumns(pal) });
    // Whether the pop-out is seen decides; this page may be hidden behind it.
    if (markRead) msgs()?.readUpTo(pal, undefined, true);
  }

  /** What a pop-out column's drawing depends on: it redraws only when this changes. */
  function signature(pal) {
    const m = msgs();
    if (pal) {
      const recs = (m?.list(pal) ?? []).map((r) => [r.cid, r.state ?? '', String(r.text ?? '').length, r.att?.kind ?? '',
        view.shown.has(r.cid), view.unveiled.has(r.cid), [r.rx?.them ?? '', r.rx?.me ?? ''], Math.round((Number(r.up) || 0) * 100)]);
      return [pal, recs, !!m?.isTyping?.(pal), isFriend(pal)];
    }
    const friends = rows().map((r) => [r.id, !!entryOf(list(), r.id)?.online, r.last?.at ?? 0, r.unread]);
    return [friends, m?.peers?.()?.length ?? 0, receiptsOn(), blurOn()];
  }

  function friendOf(pal) {
    const e = entryOf(list(), pal);
    return { name: label(pal), tint: friendColor(e ?? { bot: 'pip' }) };
  }

  function refreshColumns(pal) {
    for (const [labelOf, entry] of ctx.popOuts) {
      if (entry.cols.some((c) => c.conv === 'friends' && (!pal || c.pal === pal || !c.pal))) ctx.refreshPopOut(labelOf);
    }
  }

  // ---- the message menu, swipe and hold ----

  function closeMenu() {
    if (!menu) return;
    menu.node.remove();
    ctx.doc.removeEventListener('pointerdown', menu.outside, true);
    ctx.doc.removeEventListener('keydown', menu.key, true);
    menu = null;
  }

  function openMenu(rec, pal, node) {
    closeMenu();
    const panelNode = hooks.panelNode();
    const host = panelNode?.contains?.(node) ? panelNode : null;
    const box = el('div', 'msg-menu');
    box.setAttribute('role', 'menu');
    const friend = isFriend(pal);
    if (friend) {
      const row = el('div', 'rx-row');
      for (const [k, name] of REACTIONS) {
        const b = button(`rx-pick${rec.rx?.me === k ? ' on' : ''}`);
        b.setAttribute('aria-label', name);
        b.setAttribute('aria-pressed', rec.rx?.me === k ? 'true' : 'false');
        b.append(faceImg('', k, ctx.botInk() ?? FRIENDS_TINT, name));
        b.addEventListener('click', () => { closeMenu(); msgs()?.react(rec.cid, k); });
        row.append(b);
      }
      box.append(row);
    }
    const acts = el('div', 'rx-acts');
    const act = (text, fn, cls = '') => {
      const b = button(cls, text);
      b.addEventListener('click', () => { closeMenu(); fn(); });
      acts.append(b);
    };
    if (friend) act('Reply', () => startReply(rec, pal));
    if (rec.text) act('Copy', () => Promise.resolve(ctx.copyText(String(rec.text))).catch(() => {}));
    if (rec.att) act(rec.att.kind === 'photo' ? 'Save photo' : 'Save file', () => saveAttachment(rec, pal, null));
    act('Delete for me', () => askDelete(rec), 'warn');
    if (!rec.mine) act('Report', () => openReportCard(pal), 'warn');
    box.append(acts);
    (host ?? ctx.ui).append(box);
    placeMenu(box, node, host, rec.mine);
    const outside = (e) => { if (!box.contains(e.target)) closeMenu(); };
    const key = (e) => { if (e.key === 'Escape') { e.stopPropagation?.(); closeMenu(); } };
    ctx.doc.addEventListener('pointerdown', outside, true);
    ctx.doc.addEventListener('keydown', key, true);
    menu = { node: box, outside, key };
  }

  function placeMenu(box, node, host, mine) {
    if (!host) return;
    const h = host.getBoundingClientRect?.();
    const r = node.getBoundingClientRect?.();
    if (!h || !r) return;
    const mw = box.offsetWidth || 190;
    const mh = box.offsetHeight || 120;
    const below = r.bottom - h.top + 6;
    const top = below + mh <= h.height - 70 ? below : r.top - h.top - 6 - mh;
    let left = mine ? r.right - h.left - mw : r.left - h.left;
    left = clamp(left, 8, Math.max(8, h.width - mw - 8));
    box.style.top = `${Math.round(top)}px`;
    box.style.left = `${Math.round(left)}px`;
  }

  function askDelete(rec) {
    Promise.resolve(ctx.botAsk('Delete this message from this device? Your friend still has it.', ['Delete', 'Keep it'], 20))
      .then((answer) => { if (answer === 'Delete') msgs()?.forget(rec.cid); }, () => {});
  }

  function wireGestures(node, rec, pal) {
    let hold = null;
    let swipe = null;
    const endHold = () => { if (hold) { ctx.timers.clearTimeout(hold.timer); hold = null; } };
    node.addEventListener('contextmenu', (e) => { e.preventDefault?.(); openMenu(rec, pal, node); });
    node.addEventListener('pointerdown', (e) => {
      if (e.pointerType !== 'touch' && e.pointerType !== 'pen') return;
      hold = { x: e.clientX, y: e.clientY, timer: ctx.timers.setTimeout(() => { hold = null; openMenu(rec, pal, node); }, HOLD_MS) };
      swipe = isFriend(pal) ? { x: e.clientX, y: e.clientY, on: null } : null;
    });
    node.addEventListener('pointermove', (e) => {
      if (hold && Math.hypot(e.clientX - hold.x, e.clientY - hold.y) > HOLD_SLOP_PX) endHold();
      if (!swipe) return;
      const s = swipeOf(e.clientX - swipe.x, e.clientY - swipe.y);
      if (!s && !swipe.on) return;
      swipe.on = s ?? { x: 0, reply: false };
      node.style.transform = `translateX(${Math.round(swipe.on.x)}px)`;
      node.classList.toggle('will-reply', swipe.on.reply);
    });
    const up = () => {
      endHold();
      const reply = !!swipe?.on?.reply;
      swipe = null;
      node.style.transform = '';
      node.classList.remove('will-reply');
      if (reply) startReply(rec, pal);
    };
    node.addEventListener('pointerup', up);
    node.addEventListener('pointercancel', up);
  }

  // ---- saving ----

  async function saveAttachment(rec, pal, btn) {
    if (view.saving.has(rec.cid)) return;
    const m = msgs();
    if (!m || !rec.att) return;
    view.saving.add(rec.cid);
    const show = (text) => { if (btn) btn.textContent = text; };
    if (btn) btn.disabled = true;
    show('0%');
    const who = label(pal);
    try {
      const blob = await m.fileOf(rec, (a, b) => {
        const p = b > 0 ? a / b : a;
        if (Number.isFinite(p)) show(`${Math.round(clamp(p, 0, 1) * 100)}%`);
      });
      if (!blob) throw new Error('no file');
      const att = rec.att;
      const name = String(att.name ?? 'File');
      const type = String(att.type ?? blob.type ?? 'application/octet-stream');
      const sink = await ctx.fileSink().open(attachmentDropId(rec.cid), { name, type, size: blob.size });
      let at = Number.isInteger(sink.have) && sink.have > 0 && sink.have <= blob.size ? sink.have : 0;
      while (at < blob.size) {
        const piece = new Uint8Array(await blob.slice(at, at + SAVE_PIECE).arrayBuffer());
        await sink.write(piece, at);
        at += piece.length;
      }
      const where = await sink.done();
      if (att.kind !== 'photo') await Promise.resolve(m.fileDel(rec.cid)).catch(() => {});
      addGotFile({ name, type, size: blob.size, from: who, where: typeof where === 'string' ? where : '', at: now() });
      show('Saved');
      const picture = /^image\//i.test(type);
      say(risky(name) ? LINES.savedRisky(who) : LINES.saved(picture ? 'Pictures' : 'Documents'), 4.5);
    } catch (e) {
      show('Save');
      say(expired(e) ? LINES.expired : LINES.saveFailed, 4);
    } finally {
      ctx.timers.setTimeout(() => {
        view.saving.delete(rec.cid);
        if (btn) btn.disabled = false;
      }, 2500);
    }
  }

  const expired = (e) => e?.gone === true || e?.status === 404;

  function addGotFile(rec) {
    let old = [];
    try { old = JSON.parse(store.get('gotFiles') ?? '[]'); } catch { old = []; }
    const next = withGotFile(old, rec);
    try { store.put('gotFiles', JSON.stringify(next)); } catch { store.set('gotFiles', JSON.stringify(next.slice(0, GOT_FALLBACK))); }
  }

  // ---- report or block ----

  function openReportCard(pal) {
    closeMenu();
    const who = label(pal);
    const card = ctx.cards.openCard('report');
    if (!card) return;
    ctx.cards.addClose();
    const field = el('textarea', 'report-text');
    field.rows = 3;
    field.maxLength = MESSAGE_MAX;
    field.placeholder = 'What happened? (optional for blocking)';
    const row = el('div', 'row');
    const block = button('ghost', 'Block');
    const both = button('sure', 'Report and block');
    const said = el('p', 'note');
    said.hidden = true;
    row.append(block, both);
    card.append(el('h3', '', `Report or block ${who}`),
      el('p', '', `Blocking removes ${who} from your friends, and they can't message you or link with you again. They aren't told why.`),
      el('p', '', `A report also sends the team the last 5 messages ${who} sent you, so we can look into it.`),
      field, said, row);
    // A report that reached the team is not sent again when the block is tried once more.
    let reported = false;
    const go = async (withReport) => {
      const text = cutChars(String(field.value ?? '').trim(), MESSAGE_MAX);
      if (withReport && charCount(text) < 2) { field.focus?.(); return; }
      block.disabled = true;
      both.disabled = true;
      const theirs = (msgs()?.list(pal) ?? []).filter((r) => !r.mine);
      let done = { blocked: false, sent: false, why: '' };
      try {
        done = await reportFriend(ctx, pal, { block: true, text: withReport && !reported ? reportText(pal, text, theirs) : '' });
      } catch { /* told below as not blocked */ }
      if (done?.sent) reported = true;
      block.disabled = false;
      both.disabled = false;
      if (done?.blocked) hooks.left(pal);
      const why = plain(done?.why || LINES.offline);
      if (ctx.cards.node !== card) {
        if (!done?.blocked) say(why, 3);
        return;
      }
      if (!done?.blocked) {
        said.hidden = false;
        said.textContent = why;
        return;
      }
      card.replaceChildren();
      ctx.cards.addClose();
      const end = `${who} can't message you any more.${reported ? ' The team will look at it within 48 hours.' : ''}`;
      card.append(el('h3', '', reported ? 'Thanks for telling us' : 'Blocked'), el('p', '', end));
    };
    block.addEventListener('click', () => go(false));
    both.addEventListener('click', () => go(true));
  }

  return {
    rows, headOf, renderList, drawConversation, renderConversation, signature, friendOf, refreshColumns,
    openMenu, closeMenu, saveAttachment, openReportCard,
  };
}
