// Pop-out chats, owner side: a conversation of the chat panel moved into a framed window of its
// own ("chat-{owner}-{n}"), one or two columns side by side. Every bit of conversation logic stays
// here: this page renders each column as its panel would and feeds the result to the pop-out,
// which only shows it and sends the person's actions back ("pop-act" in, "pop-feed" out).
//
// createPopOuts(ctx) sets on ctx: popOutChat, popOutOf, focusPopOut, refreshPopOut, dropPopOut,
// onPopAct, savePopOuts, restorePopOuts, popOuts (the table), canShowConv (whether a conversation
// can be shown now), conversationName. It looks up, when called: chat, chatTurn, talkLog, bot,
// botInk, botSay, jobs, friends, messages (a friend's line goes to messages.send), visitBusy, openCrisis.
import { cutChars, parseJson } from '../page/helpers.js';
import { svg } from '../ui/icons.js';
import { isCrisis } from './basic.js';
import { drawChatLog } from './panel.js';

const COPY_ICON = ['M8 8h11v11H8z', 'M5 16V5h11'];

export const POP_FEED_MS = 700;
export const SOON_MS = 60;
export const RESTORE_MS = 2500;
export const MAX_RESTORED = 6;
const BOT_MAX = 160;
const APP_MAX = 4000;
const APP_TINTS = { chatgpt: '#3CCFA6', claude: '#E58A68', gemini: '#6FA0FF' };
const FRIENDS_TINT = '#b69cff';

/** The lowest number ≥ 1 that no label of the table ends with. */
export function nextPopNumber(labels) {
  const used = new Set([...labels].map((l) => String(l).split('-').pop()));
  let n = 1;
  while (used.has(String(n))) n++;
  return n;
}

/** The stored table, an unreadable value as empty. */
export function readPopStore(text) {
  const list = parseJson(text, []);
  return Array.isArray(list) ? list : [];
}

/** The pop-out's size: the reported one, else wide enough for its columns. */
export function popWindowSize(entry) {
  const g = entry.geo;
  return {
    w: g?.w ?? (entry.cols.length > 1 ? 780 : 420),
    h: g?.h ?? 620,
  };
}

export function createPopOuts(ctx) {
  const enabled = !!ctx.onDesktop;
  const own = ctx.label;
  const popOuts = new Map();
  const timers = ctx.timers;

  const botName = () => String(ctx.bot?.name ?? 'Quorins');
  const apps = () => {
    try { return (ctx.jobs?.apps?.() ?? []).filter((a) => a?.id && a?.name); } catch { return []; }
  };
  const hasFriends = () => {
    const f = ctx.friends?.list;
    return (f instanceof Map && f.size > 0) || (ctx.messages?.peers?.()?.length ?? 0) > 0;
  };

  function isConversation(id) {
    if (id === 'bot') return true;
    // The friends' views come with the friends; without them there is nothing to show.
    if (id === 'friends') return !!ctx.friends?.renderList;
    return apps().some((a) => a.id === id);
  }
  function conversationName(id) {
    if (id === 'bot') return botName();
    if (id === 'friends') return 'Friends';
    return String(apps().find((a) => a.id === id)?.name ?? id);
  }
  function conversationTint(id) {
    if (id === 'bot') return ctx.botInk?.() ?? ctx.bot?.color ?? '#3EF2E0';
    if (id === 'friends') return FRIENDS_TINT;
    return APP_TINTS[id] ?? FRIENDS_TINT;
  }

  function newColumn(conv, pal = null) {
    let id = '';
    for (let i = 0; i < 7; i++) id += Math.floor(ctx.random() * 36).toString(36);
    return { id, conv, pal, log: ctx.doc.createElement('div'), sig: '', draft: '' };
  }

  function savePopOuts() {
    const list = [...popOuts].map(([label, e]) => ({ label, convs: e.cols.map((c) => c.conv), top: !!e.top, geo: e.geo ?? null }));
    ctx.store.set('chatPops', JSON.stringify(list));
  }

  function popOutOf(conv) {
    for (const [label, e] of popOuts) if (e.cols.some((c) => c.conv === conv)) return label;
    return null;
  }

  const drawTabs = () => { try { ctx.chat?.drawTabs?.(); } catch { /* no panel */ } };

  /** The panel's text for a conversation moving out, and the panel moved on to another one. */
  function takeFromPanel(conv) {
    const chat = ctx.chat;
    let taken = '';
    if (chat?.isOpen?.() && (chat.tab ?? 'bot') === conv) {
      const box = chat.node?.querySelector?.('textarea, input');
      if (box) { taken = box.value ?? ''; box.value = ''; }
      const next = ['bot', ...(hasFriends() ? ['friends'] : []), ...apps().map((a) => a.id)]
        .find((c) => c !== conv && !popOutOf(c));
      if (next) chat.showTab?.(next === 'bot' ? null : next);
      else chat.close?.(true);
    }
    drawTabs();
    return taken;
  }

  async function openPopWindow(label, entry) {
    const { w, h } = popWindowSize(entry);
    const title = `${entry.cols.map((c) => conversationName(c.conv)).join(' and ')} - Quorins`;
    await ctx.invoke('chat_window', {
      label, title, x: entry.geo?.x ?? null, y: entry.geo?.y ?? null, w, h, top: !!entry.top,
    });
  }

  function focusPopOut(label) {
    const entry = popOuts.get(label);
    if (entry) openPopWindow(label, entry).catch(() => {});
  }

  async function popOutChat(conv, pal = null) {
    if (!enabled || !isConversation(conv)) return;
    const there = popOutOf(conv);
    if (there) { focusPopOut(there); return; }
    const label = `chat-${own}-${nextPopNumber(popOuts.keys())}`;
    const col = newColumn(conv, pal);
    const entry = { cols: [col], top: false, geo: null, seen: true };
    popOuts.set(label, entry);
    savePopOuts();
    col.draft = takeFromPanel(conv);
    try {
      await openPopWindow(label, entry);
    } catch {
      if (popOuts.get(label) === entry) popOuts.delete(label);
      savePopOuts();
      drawTabs();
      (ctx.botSay ?? ctx.say)?.("I couldn't open a window for that.", 3.5, { asked: true });
    }
  }

  function feed(label, message) {
    return Promise.resolve(ctx.emitTo?.(label, 'pop-feed', JSON.stringify(message))).catch(() => {});
  }

  function dropPopOut(label) {
    if (!popOuts.has(label)) return;
    const e = popOuts.get(label);
    if (e.removal) timers.clearTimeout(e.removal);
    popOuts.delete(label);
    savePopOuts();
    feed(label, { close: true });
    drawTabs();
  }

  // ---- rendering ----

  function drawBotLog(log) {
    drawChatLog(ctx, log, botName(), (e, msg) => {
      if (e.who === 'me') return;
      const cp = ctx.el('button', 'cp');
      cp.type = 'button';
      cp.setAttribute('aria-label', 'Copy');
      cp.title = 'Copy';
      cp.dataset.copy = String(e.text ?? '');
      cp.append(svg(ctx.doc, COPY_ICON));
      msg.append(cp);
    });
  }

  function signature(col) {
    if (col.conv === 'bot') {
      const list = Array.isArray(ctx.talkLog) ? ctx.talkLog : [];
      const last = list[list.length - 1];
      return JSON.stringify([list.length, last?.at ?? 0, String(last?.text ?? '').length, botName()]);
    }
    if (col.conv === 'friends') return JSON.stringify(ctx.friends?.signature?.(col.pal) ?? null);
    return JSON.stringify(ctx.jobs?.threadSignature?.(col.conv) ?? null);
  }

  /** Renders a column into its own log; false when nothing changed. */
  function drawPopColumn(col, force, markRead) {
    const sig = signature(col);
    if (!force && sig === col.sig) return false;
    col.sig = sig;
    if (col.conv === 'bot') drawBotLog(col.log);
    else if (col.conv === 'friends') {
      if (col.pal) ctx.friends?.renderConversation?.(col.log, col.pal, { markRead });
      else ctx.friends?.renderList?.(col.log, (pal) => { col.pal = pal; col.sig = ''; refreshPopOut(labelOf(col), true); });
    } else {
      ctx.jobs?.renderThread?.(col.log, col.conv, { markRead });
      if (!col.log.childElementCount) {
        const p = ctx.el('p', 'day');
        p.textContent = `Ask ${conversationName(col.conv)} anything.`;
        col.log.append(p);
      }
    }
    return true;
  }

  function labelOf(col) {
    for (const [label, e] of popOuts) if (e.cols.includes(col)) return label;
    return null;
  }

  function columnFeed(col) {
    let i = 0;
    for (const b of col.log.querySelectorAll('button')) b.dataset.k = String(i++);
    const copy = col.log.cloneNode(true);
    for (const m of copy.querySelectorAll('.msg-more')) m.remove();
    const friendsCol = col.conv === 'friends';
    const friend = friendsCol && col.pal ? ctx.friends?.friendOf?.(col.pal) : null;
    const name = friend ? String(friend.name ?? '') : conversationName(col.conv);
    return {
      id: col.id,
      title: name,
      tint: friend ? String(friend.tint ?? conversationTint('bot')) : conversationTint(col.conv),
      mine: friendsCol ? conversationTint('bot') : '',
      ai: !friendsCol,
      cls: friendsCol ? (col.pal ? 'agent pals' : 'agent pals pal-list') : col.conv === 'bot' ? '' : 'agent',
      hint: friendsCol && !col.pal ? '' : `Message ${name}`,
      max: col.conv === 'bot' ? BOT_MAX : APP_MAX,
      canNew: !friendsCol && col.conv !== 'bot',
      busy: !friendsCol && col.conv !== 'bot' ? !!ctx.jobs?.busyWith?.(col.conv) : false,
      back: !!(friendsCol && col.pal),
      noLine: friendsCol && !col.pal,
      sig: col.sig,
      draft: col.draft ?? '',
      html: copy.innerHTML,
    };
  }

  function picksFor(entry) {
    const shown = new Set(entry.cols.map((c) => c.conv));
    return ['bot', ...(hasFriends() && isConversation('friends') ? ['friends'] : []), ...apps().map((a) => a.id)]
      .filter((c) => !shown.has(c) && !popOutOf(c))
      .map((id) => ({ id, name: conversationName(id), tint: conversationTint(id) }));
  }

  async function refreshPopOut(label, force = false) {
    const entry = popOuts.get(label);
    if (!entry) return;
    if (entry.drawing) {
      entry.again = true;
      entry.againForce = entry.againForce || force;
      return;
    }
    entry.drawing = true;
    try {
      let changed = false;
      for (const col of entry.cols) changed = drawPopColumn(col, force, entry.seen !== false) || changed;
      // The picks change with other pop-outs and apps, not with this one's columns.
      const picks = picksFor(entry);
      const picksSig = JSON.stringify(picks);
      if (!changed && !force && picksSig === entry.picksSig) return;
      entry.picksSig = picksSig;
      const message = { cols: entry.cols.map(columnFeed), top: !!entry.top, picks };
      await feed(label, message);
    } finally {
      entry.drawing = false;
      if (entry.again) {
        const f = entry.againForce;
        entry.again = false;
        entry.againForce = false;
        timers.setTimeout(() => refreshPopOut(label, f), 0);
      }
    }
  }

  // ---- the pop-out's actions ----

  function sendFromPopOut(col, text) {
    if (!text) return;
    if (col.conv === 'bot') {
      if (ctx.visitBusy?.()) {
        (ctx.botSay ?? ctx.say)?.("Let's finish this visit first.", 3, { asked: true });
        return;
      }
      Promise.resolve(ctx.chatTurn?.(text)).catch(() => {});
      return;
    }
    if (col.conv === 'friends') {
      if (!col.pal || !ctx.friends?.has?.(col.pal)) return;
      if (isCrisis(text)) ctx.openCrisis();
      ctx.messages.send(col.pal, text, null, null);
      return;
    }
    if (isCrisis(text)) ctx.openCrisis();
    ctx.jobs?.ask?.(col.conv, text);
  }

  function onPopAct(json) {
    const m = parseJson(json, null);
    if (!m || typeof m !== 'object' || typeof m.label !== 'string') return;
    const label = m.label;
    const entry = popOuts.get(label);
    if (!entry) {
      if (m.op === 'ready') feed(label, { close: true });
      return;
    }
    const col = entry.cols.find((c) => c.id === m.col) ?? null;
    const soon = () => timers.setTimeout(() => refreshPopOut(label), SOON_MS);
    switch (m.op) {
      case 'ready':
        if (entry.removal) { timers.clearTimeout(entry.removal); entry.removal = null; }
        for (const c of entry.cols) c.sig = '';
        refreshPopOut(label, true);
        break;
      case 'closed':
        if (entry.removal) timers.clearTimeout(entry.removal);
        entry.removal = timers.setTimeout(() => {
          entry.removal = null;
          if (popOuts.get(label) !== entry) return;
          popOuts.delete(label);
          savePopOuts();
          drawTabs();
        }, 0);
        break;
      case 'geo': {
        const g = { x: m.x, y: m.y, w: m.w, h: m.h };
        if (Object.values(g).every((v) => typeof v === 'number' && Number.isFinite(v))) entry.geo = g;
        savePopOuts();
        break;
      }
      case 'seen':
        entry.seen = m.on !== false;
        if (entry.seen) for (const c of entry.cols) c.sig = '';
        refreshPopOut(label);
        break;
      case 'top':
        entry.top = m.on === true;
        savePopOuts();
        timers.setTimeout(() => refreshPopOut(label, true), SOON_MS);
        break;
      case 'send':
        if (!col) break;
        sendFromPopOut(col, cutChars(String(m.text ?? '').trim(), col.conv === 'bot' ? BOT_MAX : APP_MAX));
        soon();
        break;
      case 'click':
        if (!col || !Number.isInteger(m.k) || m.sig !== col.sig) break;
        col.log.querySelectorAll('button')[m.k]?.click();
        soon();
        break;
      case 'new':
        if (!col || col.conv === 'bot' || col.conv === 'friends') break;
        ctx.jobs?.newChat?.(col.conv);
        soon();
        break;
      case 'back':
        if (!col) break;
        col.pal = null;
        col.sig = '';
        soon();
        break;
      case 'add': {
        const conv = m.conv;
        if (entry.cols.length >= 2 || !isConversation(conv) || entry.cols.some((c) => c.conv === conv)) break;
        const other = popOutOf(conv);
        if (other) {
          const oe = popOuts.get(other);
          oe.cols = oe.cols.filter((c) => c.conv !== conv);
          if (oe.cols.length) refreshPopOut(other, true);
          else dropPopOut(other);
        }
        const added = newColumn(conv);
        entry.cols.push(added);
        added.draft = takeFromPanel(conv);
        if (entry.geo && entry.geo.w < 700) entry.geo = null;
        savePopOuts();
        drawTabs();
        refreshPopOut(label, true);
        break;
      }
      case 'remove':
      case 'home': {
        if (!col) break;
        entry.cols = entry.cols.filter((c) => c !== col);
        if (entry.cols.length) {
          savePopOuts();
          drawTabs();
          refreshPopOut(label, true);
        } else {
          dropPopOut(label);
        }
        if (m.op === 'home') goHome(col, String(m.draft ?? ''));
        break;
      }
      default:
        break;
    }
  }

  function goHome(col, draft) {
    if (col.conv === 'friends' && col.pal) ctx.friends?.openChat?.(col.pal);
    else {
      ctx.chat?.open?.();
      ctx.chat?.showTab?.(col.conv === 'bot' ? null : col.conv);
    }
    const box = ctx.chat?.node?.querySelector?.('textarea, input');
    if (box && !box.value) {
      const max = Number(box.maxLength) > 0 ? Number(box.maxLength) : APP_MAX;
      box.value = cutChars(draft, max);
    }
  }

  /** The main window brings back its pop-outs of the last run. */
  async function restorePopOuts() {
    if (!enabled || own !== 'main' || ctx.personWindow) return;
    const shownInPanel = ctx.chat?.isOpen?.() ? (ctx.chat.tab ?? 'bot') : null;
    const saved = readPopStore(ctx.store.get('chatPops')).slice(0, MAX_RESTORED);
    for (const s of saved) {
      if (!s || typeof s !== 'object') continue;
      const n = String(s.label ?? '').split('-').pop();
      const convs = [];
      for (const c of Array.isArray(s.convs) ? s.convs : []) {
        if (convs.length >= 2) break;
        if (typeof c !== 'string' || !isConversation(c) || convs.includes(c) || popOutOf(c) || c === shownInPanel) continue;
        convs.push(c);
      }
      const label = `chat-${own}-${n}`;
      if (!convs.length || !/^[0-9]{1,8}$/.test(n) || popOuts.has(label)) continue;
      const g = s.geo;
      const geo = g && ['x', 'y', 'w', 'h'].every((k) => typeof g[k] === 'number' && Number.isFinite(g[k])) ? { x: g.x, y: g.y, w: g.w, h: g.h } : null;
      const entry = { cols: convs.map((c) => newColumn(c)), top: s.top === true, geo, seen: true };
      popOuts.set(label, entry);
      try {
        await openPopWindow(label, entry);
      } catch {
        if (popOuts.get(label) === entry) popOuts.delete(label);
      }
    }
    savePopOuts();
    drawTabs();
  }

  if (enabled) {
    Promise.resolve(ctx.listen?.('pop-act', (ev) => onPopAct(ev?.payload))).catch(() => {});
    Promise.resolve(ctx.listen?.('pop-closed', (ev) => {
      if (typeof ev?.payload === 'string') onPopAct(JSON.stringify({ label: ev.payload, op: 'closed' }));
    })).catch(() => {});
    timers.setInterval(() => { for (const label of [...popOuts.keys()]) refreshPopOut(label); }, POP_FEED_MS);
  }

  Object.assign(ctx, {
    popOutChat, popOutOf, focusPopOut, refreshPopOut, dropPopOut, onPopAct, savePopOuts, restorePopOuts,
    popOuts, canShowConv: isConversation, conversationName,
  });
  return { popOutChat, popOutOf, focusPopOut, refreshPopOut, dropPopOut, onPopAct, savePopOuts, restorePopOuts, popOuts, isConversation };
}
