// The Friends conversation of the chat: the chat panel's Friends tab (the list of friends, one
// friend's sealed conversation, the line with its drafts, replies, typing notices and files waiting
// to go), the line router of the panel, and what arrives. The messages themselves (sealing,
// storage, delivery) are ctx.messages'; the drawing is friends-view.js's, which the pop-out
// "friends" columns use too.
//
// createFriendsChat(ctx) sets ctx.showConversation(conv, panel) and ctx.leaveConversation(conv, panel) (the panel hands every tab but the
// bot's to it) and ctx.talkTo(conv, text) (the panel's typed line; without text it opens that
// conversation), and, where the relay client exists, adds to ctx.friends what the pop-outs read:
// renderList(log, onPick), renderConversation(log, pal, {markRead}), signature(pal), friendOf(pal)
// -> {name, tint}, has(pal), openChat(pal, files). It sets ctx.messages' hooks `uploading` and
// `reacted` and listens with its onChange and onArrived. It looks up, when called: messages, friends, chat,
// cards, openChat, closeChat, showChatTab, drawTalkTabs, popOutOf, popOuts, focusPopOut,
// refreshPopOut, botSay, botAsk, noteEvent, openCrisis, stickers, visitBusy, jobs, chatTurn,
// botInk, bubble, win, doc (and what friends-view.js looks up).
import { cutChars } from '../page/helpers.js';
import { friendColor } from '../friends/display.js';
import { shrinkPhoto } from '../drops/sink.js';
import { isCrisis } from './basic.js';
import { LINE_MAX } from './panel.js';
import {
  ANNOUNCE_GAP_MS, extOf, FILE_BYTES_MAX, FILES_MAX, FRIENDS_TINT, LINES, MESSAGE_MAX, photoName, planFiles,
  TYPING_EVERY_MS,
} from './friends-rules.js';
import { createFriendsView, entryOf, friendsKit, ICON } from './friends-view.js';

const NEAR_END_PX = 40;
const REPLY_CHARS = 120;

export function createFriendsChat(ctx) {
  const kit = friendsKit(ctx);
  const { el, button, icon, msgs, list, isFriend, label, visible, say } = kit;
  const visiting = () => !!ctx.visitBusy?.();
  // Page-life state of the conversation, shared with its drawing.
  const view = {
    friend: null, // the open friend in the panel (chatFriend)
    drawn: undefined, // the friend of the last panel draw
    drafts: new Map(),
    replying: null,
    typingTo: null,
    typingAt: -Infinity,
    pending: [],
    shown: new Map(), // cid -> object URL of a loaded photo
    loading: new Set(),
    unveiled: new Set(),
    announced: new Map(), // friend id -> when last told
    seen: new Map(), // friend id -> messages count at the last draw
    saving: new Set(),
  };
  let panel = null; // the chat panel object the Friends tab last drew on
  let parts = null; // our own parts of that panel

  const drawing = createFriendsView(ctx, kit, view, {
    redrawAll: () => redrawAll(),
    startReply: (rec, pal) => startReply(rec, pal),
    panelNode: () => panel?.node ?? null,
    left: (pal) => drop(pal),
  });
  const { headOf, renderList, drawConversation, renderConversation, signature, friendOf, closeMenu, saveAttachment, openReportCard } = drawing;

  function startReply(rec, pal) {
    if (!isFriend(pal)) return;
    if (panel && view.friend === pal) {
      view.replying = rec.cid;
      drawReplyBar();
      panel.parts.box.focus?.();
      return;
    }
    openFriendChat(pal);
    view.replying = rec.cid;
    drawReplyBar();
  }

  /** A blocked friend leaves the view: no open conversation, no typing notice, no reply. */
  function drop(pal) {
    if (view.friend === pal) { view.friend = null; view.replying = null; }
    if (view.typingTo === pal) view.typingTo = null;
    redrawAll();
  }

  // ---- the panel's Friends tab ----

  function install(p) {
    if (p.friendsParts) return p.friendsParts;
    const node = p.node;
    const mine = {
      log: el('div', 'log pal-log'),
      newBtn: button('pal-new', 'New message'),
      tray: el('div', 'att-tray'),
      rebar: el('div', 're-bar'),
      add: button('att-add'),
      sheet: null,
      face: el('i', 'face'),
      sub: el('span', 'who-sub'),
      dot: p.parts.top.querySelector('.who > i'),
      name: p.parts.top.querySelector('.who-name'),
      botName: p.parts.top.querySelector('.who-name')?.textContent ?? '',
      bot: node.style.getPropertyValue('--bot'),
    };
    mine.newBtn.hidden = true;
    mine.tray.hidden = true;
    mine.rebar.hidden = true;
    mine.add.hidden = true;
    mine.add.setAttribute('aria-label', 'Add a photo or file');
    mine.add.append(icon(ICON.plus, 18));
    mine.add.addEventListener('click', () => toggleSheet());
    p.parts.log.after(mine.log, mine.newBtn);
    p.parts.line.before(mine.rebar, mine.tray);
    p.parts.line.prepend(mine.add);
    mine.newBtn.addEventListener('click', () => { mine.log.scrollTo?.({ top: mine.log.scrollHeight, behavior: 'smooth' }); mine.newBtn.hidden = true; });
    mine.log.addEventListener('scroll', () => {
      closeMenu();
      if (nearEnd(mine.log)) mine.newBtn.hidden = true;
    });
    const box = p.parts.box;
    box.addEventListener('input', () => {
      if (p.tab !== 'friends' || !view.friend) return;
      view.drafts.set(view.friend, box.value);
      typingNotice(box.value);
    });
    box.addEventListener('paste', (e) => {
      const files = [...(e.clipboardData?.files ?? [])];
      if (p.tab !== 'friends' || !view.friend || !files.length) return;
      e.preventDefault?.();
      addFiles(files, 'paste');
    });
    node.addEventListener('dragover', (e) => {
      if (p.tab !== 'friends' || !view.friend || !isFriend(view.friend)) return;
      e.preventDefault?.();
      node.classList.add('drop-here');
    });
    node.addEventListener('dragleave', () => node.classList.remove('drop-here'));
    node.addEventListener('drop', (e) => {
      node.classList.remove('drop-here');
      const files = [...(e.dataTransfer?.files ?? [])];
      if (p.tab !== 'friends' || !view.friend || !files.length) return;
      e.preventDefault?.();
      addFiles(files, 'drop');
    });
    // Ahead of the panel's own handlers: the brain button goes back to the list here, and files
    // that wait are sent even with an empty box.
    node.addEventListener('click', (e) => {
      if (p.tab !== 'friends') return;
      if (p.parts.mind.contains(e.target)) {
        e.stopPropagation?.();
        e.preventDefault?.();
        showList();
      } else if (p.parts.go.contains(e.target) && !box.value.trim() && view.pending.length) {
        e.stopPropagation?.();
        e.preventDefault?.();
        sendLine('');
      }
    }, true);
    node.addEventListener('keydown', (e) => {
      if (p.tab !== 'friends' || e.target !== box) return;
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && !box.value.trim() && view.pending.length) {
        e.stopPropagation?.();
        e.preventDefault?.();
        sendLine('');
      }
    }, true);
    p.friendsParts = mine;
    return mine;
  }

  const nearEnd = (log) => log.scrollHeight - log.scrollTop - log.clientHeight <= NEAR_END_PX;

  function leave(p) {
    const mine = p.friendsParts;
    if (!mine) return;
    const box = p.parts.box;
    if (view.friend) view.drafts.set(view.friend, box.value);
    if (view.typingTo) { msgs()?.typing(view.typingTo, false); view.typingTo = null; }
    box.value = '';
    box.maxLength = LINE_MAX;
    box.setAttribute('maxlength', String(LINE_MAX));
    p.node.classList.remove('pals', 'agent', 'pal-list', 'drop-here');
    p.node.style.removeProperty('--mine');
    if (mine.bot) p.node.style.setProperty('--bot', mine.bot); else p.node.style.removeProperty('--bot');
    if (mine.name) mine.name.textContent = mine.botName;
    mine.face.replaceWith(mine.dot);
    mine.sub.remove();
    for (const n of [mine.log, mine.newBtn, mine.tray, mine.rebar, mine.add]) n.hidden = true;
    p.parts.line.classList.remove('has-att');
    p.parts.line.hidden = false;
    mine.sheet?.remove();
    mine.sheet = null;
    p.parts.mind.hidden = false;
    view.drawn = undefined;
    closeMenu();
  }

  function showConversation(conv, p) {
    if (conv !== 'friends') {
      // The AI apps' threads are the jobs feature's.
      ctx.jobs?.showThread?.(conv, p);
      return;
    }
    panel = p;
    parts = install(p);
    drawFriendsView(true);
    // The panel redraws its brain button and hint right after handing the tab over.
    Promise.resolve().then(() => { if (panel === p && p.tab === 'friends') drawFriendsView(false); });
  }

  const panelShows = () => !!panel && ctx.chat.isOpen() && ctx.chat.node === panel.node && panel.tab === 'friends';

  function drawFriendsView(focus = false) {
    if (!panelShows()) return;
    const p = panel;
    const mine = parts;
    const pal = view.friend;
    const node = p.node;
    const box = p.parts.box;
    const entry = pal ? entryOf(list(), pal) : null;
    // 1: the look and the title.
    node.classList.add('pals', 'agent');
    node.classList.toggle('pal-list', !pal);
    node.style.setProperty('--bot', pal ? friendColor(entry ?? { bot: 'pip' }) : FRIENDS_TINT);
    const ink = ctx.botInk();
    if (ink) node.style.setProperty('--mine', ink);
    if (mine.name) mine.name.textContent = pal ? label(pal) : 'Friends';
    if (pal) {
      mine.face.replaceChildren(headOf(pal));
      if (mine.dot?.isConnected) mine.dot.replaceWith(mine.face);
      mine.sub.textContent = entry?.online ? 'Online' : '';
      if (!mine.sub.isConnected) mine.name?.after(mine.sub);
    } else {
      if (mine.face.isConnected) mine.face.replaceWith(mine.dot);
      mine.sub.remove();
    }
    // 2: a friend changed: drafts move, typing ends, replying ends.
    if (view.drawn !== pal) {
      if (view.drawn) view.drafts.set(view.drawn, box.value);
      if (view.typingTo && view.typingTo !== pal) { msgs()?.typing(view.typingTo, false); view.typingTo = null; }
      view.replying = null;
      box.value = pal ? view.drafts.get(pal) ?? '' : '';
      mine.log.dataset.friend = pal ?? '';
    }
    // 3: the brain button, the line and the hint.
    const mind = p.parts.mind;
    mind.replaceChildren(icon(ICON.back, 16), el('span', '', 'All friends'));
    mind.setAttribute('aria-label', 'All friends');
    mind.title = 'All friends';
    mind.hidden = !pal;
    const canWrite = !!pal && isFriend(pal);
    p.parts.line.hidden = !canWrite;
    mine.add.hidden = !canWrite;
    p.parts.line.classList.toggle('has-att', canWrite);
    box.maxLength = MESSAGE_MAX;
    box.setAttribute('maxlength', String(MESSAGE_MAX));
    box.placeholder = pal ? `Message ${label(pal)}` : '';
    box.setAttribute('aria-label', pal ? `Message ${label(pal)}` : 'Message');
    // 4: the log.
    const log = mine.log;
    log.hidden = false;
    const end = focus || nearEnd(log) || view.drawn !== pal;
    const count = pal ? (msgs()?.list(pal) ?? []).filter((r) => !r.mine).length : 0;
    const arrived = pal && view.drawn === pal && count > (view.seen.get(pal) ?? count);
    if (pal) drawConversation(log, pal, { inPanel: true, redraw: () => drawFriendsView(false) });
    else renderList(log, (id) => openFriend(id));
    if (pal) view.seen.set(pal, count);
    if (end) { log.scrollTop = log.scrollHeight; mine.newBtn.hidden = true; }
    else if (arrived) mine.newBtn.hidden = false;
    view.drawn = pal;
    drawTray();
    drawReplyBar();
    // The notice of this friend's message has done its job once the conversation shows.
    const bubble = ctx.bubble;
    const notice = bubble?.node?.querySelector?.('.t')?.textContent ?? '';
    if (pal && bubble.t > 0.4 && notice.startsWith(`${label(pal)} sent you `)) bubble.t = 0.4;
    // 5: read up to the end; the tabs; the focus.
    if (pal && visible()) msgs()?.readUpTo(pal, undefined, true);
    ctx.drawTalkTabs();
    if (focus) box.focus?.();
  }

  function openFriend(id) {
    view.friend = id;
    drawFriendsView(true);
  }

  function showList() {
    view.friend = null;
    drawFriendsView(true);
  }

  function typingNotice(text) {
    const pal = view.friend;
    const m = msgs();
    if (!pal || !isFriend(pal) || !m) return;
    if (!text) {
      if (view.typingTo) { m.typing(view.typingTo, false); view.typingTo = null; }
      return;
    }
    const t = ctx.clock.mono();
    if (view.typingTo === pal && t - view.typingAt < TYPING_EVERY_MS) return;
    view.typingTo = pal;
    view.typingAt = t;
    m.typing(pal, true);
  }

  function drawReplyBar() {
    const bar = parts?.rebar;
    if (!bar) return;
    const pal = view.friend;
    const rec = view.replying && pal ? (msgs()?.list(pal) ?? []).find((r) => r.cid === view.replying) : null;
    if (!rec) { view.replying = null; bar.hidden = true; bar.replaceChildren(); return; }
    const what = rec.text ? cutChars(String(rec.text), REPLY_CHARS) : rec.att?.kind === 'photo' ? 'Photo' : String(rec.att?.name ?? '');
    const text = el('span');
    text.append(el('b', '', `Replying to ${rec.mine ? 'yourself' : label(pal)}`), el('span', '', what));
    const stop = button('');
    stop.setAttribute('aria-label', "Don't reply");
    stop.title = "Don't reply";
    stop.append(icon(ICON.close, 12));
    stop.addEventListener('click', () => { view.replying = null; drawReplyBar(); panel?.parts.box.focus?.(); });
    bar.replaceChildren(text, stop);
    bar.hidden = false;
  }

  // ---- files waiting to be sent ----

  function toggleSheet() {
    if (!parts) return;
    if (parts.sheet) { parts.sheet.remove(); parts.sheet = null; return; }
    const sheet = el('div', 'att-sheet');
    const pick = (text, paths, fn) => {
      const b = button('');
      b.append(icon(paths), el('span', '', text));
      b.addEventListener('click', fn);
      sheet.append(b);
    };
    pick('Photos', ICON.photo, () => { closeSheet(); choose('image/*', true, 'photo'); });
    pick('File', ICON.file, () => { closeSheet(); choose('', false, 'file'); });
    if (ctx.stickers) pick('Sticker', ICON.sticker, () => stickerSheet(sheet));
    sheet.append(el('p', 'att-note', LINES.attachNote));
    panel.parts.line.before(sheet);
    parts.sheet = sheet;
  }

  function closeSheet() {
    parts?.sheet?.remove();
    if (parts) parts.sheet = null;
  }

  function choose(accept, multiple, how) {
    const input = el('input');
    input.type = 'file';
    if (accept) input.accept = accept;
    input.multiple = multiple;
    input.addEventListener('change', () => addFiles([...(input.files ?? [])], how));
    input.click?.();
  }

  async function stickerSheet(sheet) {
    sheet.classList.add('att-stickers');
    sheet.replaceChildren(el('p', 'att-note', 'Getting your stickers…'));
    let list = [];
    try { list = (await ctx.stickers.mine(16)) ?? []; } catch { list = null; }
    if (!Array.isArray(list)) { sheet.replaceChildren(el('p', 'att-note', LINES.stickersFailed)); return; }
    sheet.replaceChildren();
    for (const s of list.slice(0, 16)) {
      if (!s?.blob || !ctx.win.URL?.createObjectURL) continue;
      const b = button('');
      b.setAttribute('aria-label', 'Send this sticker');
      const img = el('img');
      img.alt = '';
      img.src = ctx.win.URL.createObjectURL(s.blob);
      b.append(img);
      b.addEventListener('click', () => {
        closeSheet();
        const pal = view.friend;
        if (!pal || !isFriend(pal)) return;
        msgs()?.send(pal, '', { blob: s.blob, kind: 'photo', name: 'Sticker.png', type: 'image/png', w: s.w, h: s.h, sticker: true }, null);
      });
      sheet.append(b);
    }
  }

  async function addFiles(files, how) {
    const plan = planFiles(view.pending.length, files, how);
    if (plan.say) say(...plan.say);
    for (const { file, photo } of plan.take) {
      if (view.pending.length >= FILES_MAX) break;
      let item = null;
      if (photo) {
        try {
          const shrunk = await shrinkPhoto(file, ctx.win);
          if (shrunk?.blob) {
            item = { ...shrunk, blob: shrunk.blob, kind: 'photo', name: photoName(file.name), type: 'image/jpeg' };
          }
        } catch { item = null; }
        if (!item && file.size > FILE_BYTES_MAX) continue;
      }
      item ??= { blob: file, kind: 'file', name: String(file.name || 'File'), type: String(file.type || 'application/octet-stream') };
      if (item.kind === 'photo' && ctx.win.URL?.createObjectURL) item.url = ctx.win.URL.createObjectURL(item.blob);
      view.pending.push(item);
    }
    drawTray();
  }

  function drawTray() {
    const tray = parts?.tray;
    if (!tray) return;
    tray.replaceChildren();
    tray.hidden = !view.pending.length || !view.friend;
    for (const item of view.pending) {
      const chip = el('div', `att-chip${item.kind === 'photo' ? '' : ' file'}`);
      if (item.kind === 'photo' && item.url) {
        const img = el('img');
        img.alt = '';
        img.src = item.url;
        chip.append(img);
      } else chip.append(el('span', '', `${extOf(item.name)} ${item.name}`));
      const out = button('');
      out.setAttribute('aria-label', 'Take it out');
      out.title = 'Take it out';
      out.append(icon(ICON.close, 11));
      out.addEventListener('click', () => {
        view.pending = view.pending.filter((x) => x !== item);
        if (item.url) ctx.win.URL?.revokeObjectURL?.(item.url);
        drawTray();
      });
      chip.append(out);
      tray.append(chip);
    }
  }

  // ---- sending ----

  /** The typed line (and the waiting files) to the open friend. */
  function sendLine(text) {
    const pal = view.friend;
    const m = msgs();
    if (!pal || !isFriend(pal) || !m) return false;
    const line = cutChars(String(text ?? '').trim(), MESSAGE_MAX);
    if (!line && !view.pending.length) return false;
    if (line && isCrisis(line)) ctx.openCrisis();
    const reply = view.replying ? (m.list(pal) ?? []).find((r) => r.cid === view.replying) ?? null : null;
    view.replying = null;
    if (view.typingTo) { m.typing(view.typingTo, false); view.typingTo = null; }
    const files = view.pending;
    view.pending = [];
    if (files.length) {
      files.forEach((f, i) => {
        const { url, ...file } = f;
        if (url) ctx.win.URL?.revokeObjectURL?.(url);
        m.send(pal, i === 0 ? line : '', file, i === 0 ? reply : null);
      });
    } else m.send(pal, line, null, reply);
    view.drafts.delete(pal);
    if (panelShows() && panel.parts.box.value && !line) panel.parts.box.value = '';
    drawFriendsView(false);
    return true;
  }

  /** The chat's line router: the panel's and the opener's. Without text it opens `conv`. */
  function talkTo(conv, text) {
    if (text === undefined || text === null) return openConversation(conv);
    const line = String(text);
    if (conv === 'friends') return sendLine(line);
    if (conv === 'bot' || !conv) return Promise.resolve(ctx.chatTurn(line)).catch(() => {});
    if (isCrisis(line)) ctx.openCrisis();
    return ctx.jobs?.ask?.(conv, line);
  }

  function openConversation(conv) {
    const id = conv || 'bot';
    if (visiting()) { say(LINES.visiting, 3); return false; }
    const label0 = ctx.popOutOf(id);
    if (label0) { ctx.focusPopOut(label0); return true; }
    ctx.cards.close();
    ctx.openChat();
    ctx.showChatTab(id === 'bot' ? null : id);
    return true;
  }

  /** A friend's conversation, in the pop-out that shows Friends or in the panel; `files` (dropped
   * on the bot for that friend) wait in the panel's tray. */
  function openFriendChat(pal, files = null) {
    if (visiting()) { say(LINES.finishVisit, 3); return false; }
    const there = ctx.popOutOf('friends');
    if (there) {
      const col = ctx.popOuts.get(there)?.cols.find((c) => c.conv === 'friends');
      if (col) { col.pal = pal; col.sig = ''; }
      ctx.focusPopOut(there);
      ctx.refreshPopOut(there, true);
      return true;
    }
    view.friend = pal;
    ctx.cards.close();
    ctx.openChat();
    if (panelShows()) drawFriendsView(true);
    else ctx.showChatTab('friends');
    if (files?.length && panelShows()) addFiles([...files], 'drop');
    return true;
  }

  // ---- changes and arrivals ----

  function redrawAll() {
    if (panelShows()) drawFriendsView(false);
    else ctx.drawTalkTabs();
  }

  function messagesChanged(pal) {
    if (panelShows() && (!view.friend || view.friend === pal)) drawFriendsView(false);
    else ctx.drawTalkTabs();
  }

  function shownSomewhere(pal) {
    if (!visible()) return false;
    if (panelShows() && view.friend === pal) return true;
    for (const [, entry] of ctx.popOuts) {
      if (entry.seen !== false && entry.cols.some((c) => c.conv === 'friends' && c.pal === pal)) return true;
    }
    return false;
  }

  function messageArrived(pal, rec) {
    const who = label(pal);
    const what = rec?.att?.kind === 'photo' ? 'a photo' : rec?.att ? 'a file' : 'a message';
    try { ctx.noteEvent('message', `${who} sent them ${what} (in Friends)`, `msg:${pal}`); } catch { /* still told */ }
    if (shownSomewhere(pal) || ctx.friends?.muted.has(pal)) return;
    const t = ctx.clock.mono();
    if (t - (view.announced.get(pal) ?? -Infinity) < ANNOUNCE_GAP_MS) return;
    view.announced.set(pal, t);
    const line = `${who} sent you ${what}.`;
    if (ctx.chat.isOpen() || ctx.cards.isOpen() || visiting()) { say(line, 5); return; }
    const yes = rec?.att ? 'See it' : 'Read it';
    Promise.resolve(ctx.botAsk(line, [yes, 'Later'], 20))
      .then((answer) => { if (answer === yes) openFriendChat(pal); }, () => {});
  }

  function wire() {
    const m = msgs();
    if (m) {
      m.onChange?.((pal) => messagesChanged(pal));
      m.onArrived?.((pal, rec) => messageArrived(pal, rec));
      m.uploading = (rec) => { if (rec?.peer) messagesChanged(rec.peer); };
      m.reacted = (pal) => messagesChanged(pal);
    }
    ctx.doc.addEventListener('visibilitychange', () => { if (visible() && panelShows() && view.friend) drawFriendsView(false); });
  }

  wire();
  ctx.showConversation = showConversation;
  ctx.leaveConversation = (conv, p) => {
    if (conv === 'friends') leave(p);
    // The AI apps' threads are the jobs feature's (none in a person's window).
    else if (ctx.jobs) ctx.jobs.leaveThread(conv, p);
  };
  ctx.talkTo = talkTo;
  const offered = {
    renderList, renderConversation, signature, friendOf,
    has: (pal) => isFriend(pal),
    openChat: openFriendChat,
  };
  if (ctx.friends) Object.assign(ctx.friends, offered);
  return {
    ...offered, showConversation, talkTo, drawFriendsView, messagesChanged, messageArrived, openFriendChat,
    openReportCard, addFiles, sendLine, saveAttachment, view,
  };
}
