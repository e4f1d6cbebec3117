// The chat panel: the small floating box beside the bot where the person types to it. It opens
// collapsed to one line, expands while the pointer is over it, can show the whole chat, be
// dragged by its top bar, resized by its grip and kept open. Its rectangle is one of the page's
// hit regions (pointer.js collects every `.chat` of the UI layer).
//
// createChatPanel(ctx) sets ctx.chat = {open, close(force), isOpen, kept, held, busy, node, pin,
// place(anchor), showTab, drawTabs, thinking(on), showIdeas(show, nudge), explained, explain(ms),
// drawFullLog, reopen}, and ctx.openChat, ctx.closeChat, ctx.renderChatLog; it fills the ring's
// "Chat" slot. It looks up, when called: chatTurn, brain, brains, pet, bot, botInk, cards, ring,
// talkLog, visitBusy, agentAnswering, voice (out loud), wake, popOutChat, canShowConv,
// openBrainCard, openFeedback, copyText, screenBounds, edge, botRect, panelAnchor, pointer,
// pressing, dragging.
import { charCount, clamp, cutChars, parseJson } from '../page/helpers.js';
import { chatSpot, heldByPointer } from '../stage/frame.js';
import { svg } from '../ui/icons.js';
import { MESSAGE_MAX } from './friends-rules.js';

export const LINE_MAX = 160;
export const APP_LINE_MAX = 4000;
export const MIN_W = 280;
export const MIN_H = 220;
export const MAX_W = 960;
export const HINT_MS = 3200;
export const COLLAPSE_MS = 900;
export const DRAG_PX = 5;
export const EXPLAIN_MS = 6000;
export const REOPEN_MS = 2500;

export const basicIdeas = Object.freeze(['Dance', 'Chase me', 'Tell me a joke', 'What can you do?']);
export const brainIdeas = Object.freeze(['Tell me a joke', 'Dance!', 'Where are you?']);
export const basicHint = 'Try "dance" or "tell me a joke"';
/** The Basic hints in turn: each idea lower-cased after Try, starting with the second. */
export const hintCycle = Object.freeze(basicIdeas.map((_, i) => `Try "${basicIdeas[(i + 1) % basicIdeas.length].toLowerCase()}"`));

const panelIcons = {
  ear: ['M7 10a5 5 0 0 1 10 0c0 3-3 4-3 7a3 3 0 0 1-6 0', 'M10 10a2 2 0 0 1 4 0'],
  speaker: ['M4 9h4l5-4v14l-5-4H4z', 'M16 9a4 4 0 0 1 0 6', 'M19 6a8 8 0 0 1 0 12'],
  expand: ['M14 4h6v6', 'M10 20H4v-6', 'M20 4l-7 7', 'M4 20l7-7'],
  pop: ['M14 4h6v6', 'M20 4l-9 9', 'M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5'],
  pin: ['M9 4h6l-1 6 3 3H7l3-3z', 'M12 13v7'],
  close: ['M6 6l12 12', 'M18 6L6 18'],
  spark: ['M12 3v4', 'M12 17v4', 'M3 12h4', 'M17 12h4', 'M6 6l2.5 2.5', 'M15.5 15.5L18 18', 'M6 18l2.5-2.5', 'M15.5 8.5L18 6'],
  mic: ['M9 5a3 3 0 0 1 6 0v6a3 3 0 0 1-6 0z', 'M5 11a7 7 0 0 0 14 0', 'M12 18v3'],
  send: ['M4 12l16-8-6 16-3-7z', 'M11 13l9-9'],
  grip: ['M20 10L10 20', 'M20 16l-4 4'],
  copy: ['M8 8h11v11H8z', 'M5 16V5h11'],
  report: ['M5 21V4', 'M5 4h12l-2 4 2 4H5'],
  brain: ['M9 4a3 3 0 0 0-3 3 3 3 0 0 0-2 5 3 3 0 0 0 2 5 3 3 0 0 0 6 0V4z', 'M15 4a3 3 0 0 1 3 3 3 3 0 0 1 2 5 3 3 0 0 1-2 5 3 3 0 0 1-6 0'],
  braincloud: ['M7 18a5 5 0 0 1-1-9.9A6 6 0 0 1 18 8a4.5 4.5 0 0 1-1 10z'],
  braindevice: ['M4 5h16v11H4z', 'M9 20h6', 'M12 16v4'],
  bot: ['M6 9h12a2 2 0 0 1 2 2v6a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2v-6a2 2 0 0 1 2-2z', 'M12 9V5'],
};

/** The panel's size while the grip is dragged: the top left corner stays, limits hold. */
export function gripSize({ w, h, dx, dy, pageW, usableH }) {
  return {
    w: Math.round(clamp(w + dx, MIN_W, Math.max(MIN_W, Math.min(MAX_W, pageW - 16)))),
    h: Math.round(clamp(h + dy, MIN_H, Math.max(MIN_H, usableH - 24))),
  };
}

/** The day line before a chat entry: "Today", or the short weekday and date. */
export function dayLine(at, now) {
  const d = new Date(at);
  if (d.toDateString() === new Date(now).toDateString()) return 'Today';
  return d.toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric' });
}

/**
 * The chat log into `log` as text: a day line before each day's first entry, each entry a
 * "msg me" or "msg bot" element that `more(entry, msg)` may add buttons to.
 */
export function drawChatLog(ctx, log, name, more) {
  log.replaceChildren();
  const list = Array.isArray(ctx.talkLog) ? ctx.talkLog : [];
  if (!list.length) {
    const p = ctx.el('p', 'day');
    p.textContent = `Nothing yet. Say hi to ${name}!`;
    log.append(p);
    return;
  }
  let day = '';
  const now = ctx.clock.now();
  for (const e of list) {
    const d = dayLine(e.at, now);
    if (d !== day) {
      day = d;
      const p = ctx.el('p', 'day');
      p.textContent = d;
      log.append(p);
    }
    const msg = ctx.el('div', `msg ${e.who === 'me' ? 'me' : 'bot'}`);
    const p = ctx.el('p');
    p.textContent = String(e.text ?? '');
    msg.append(p);
    more?.(e, msg);
    log.append(msg);
  }
}

/** A stored {w, h} or {x, y} (finite numbers), or null. */
export function storedPair(text, a, b) {
  const v = parseJson(text, null);
  if (!v || typeof v !== 'object' || !Number.isFinite(v[a]) || !Number.isFinite(v[b])) return null;
  return { [a]: v[a], [b]: v[b] };
}

/** The box's text within the line limit (whole characters, never a 161st). */
export function fitLine(text, max = LINE_MAX) {
  const s = String(text ?? '');
  return charCount(s) > max ? cutChars(s, max) : s;
}

export function createChatPanel(ctx) {
  let panel = null; // {node, parts, mini, full, thinking, explained, pin, timers}
  let held = false;
  let sizing = false;
  const store = ctx.store;
  const kept = () => store.get('chatKeep') === 'on';
  const say = (text, secs) => (ctx.botSay ?? ctx.say)?.(text, secs);
  const icon = (name, size) => {
    const s = svg(ctx.doc, panelIcons[name] ?? name);
    if (size) { s.setAttribute('width', String(size)); s.setAttribute('height', String(size)); }
    return s;
  };
  const visiting = () => !!ctx.visitBusy?.();
  const second = () => ctx.label === 'p2' || ctx.label === 'p3';
  const onBasic = () => !ctx.brain && !ctx.agentAnswering?.() && !visiting();
  const botName = () => String(ctx.bot?.name ?? 'Dez');
  const button = (cls, label, title) => {
    const b = ctx.el('button', cls);
    b.type = 'button';
    if (label) b.setAttribute('aria-label', label);
    if (title) b.title = title;
    return b;
  };
  const pageW = () => ctx.viewWidth ?? ctx.size?.().w ?? 0;
  const pageH = () => ctx.viewHeight ?? ctx.size?.().h ?? 0;
  const usableH = (x) => {
    const s = ctx.screenBounds?.(x ?? pageW() / 2);
    return s ? s.b - s.t : pageH();
  };

  // ---- building ----

  function build() {
    const node = ctx.el('form', 'chat mini');
    node.setAttribute('autocomplete', 'off');
    const ink = ctx.botInk?.(ctx.bot) ?? null;
    if (ink) node.style.setProperty('--bot', ink);
    const parts = {};

    if (!visiting() && !second()) {
      parts.tabs = ctx.el('div', 'talk-tabs');
      parts.tabs.setAttribute('role', 'group');
      parts.tabs.setAttribute('aria-label', "Who you're talking to");
      parts.tabs.hidden = true;
      node.append(parts.tabs);
    }

    const top = ctx.el('div', 'chat-top');
    const who = ctx.el('div', 'who');
    const name = ctx.el('span', 'who-name');
    name.textContent = visiting() ? `To ${String(ctx.visitPeer?.botName ?? 'a friend')}` : botName();
    who.append(ctx.el('i'), name);
    if (!visiting()) {
      const tag = ctx.el('span', 'ai-tag');
      tag.textContent = 'AI';
      tag.title = "You're talking with an AI, not a person";
      who.append(tag);
    }
    top.append(who);
    parts.mind = button('mind', null, 'Change brain');
    parts.mind.addEventListener('click', () => ctx.openBrainCard?.());
    top.append(parts.mind);
    if (!visiting() && !second()) {
      const wake = button('x wake-btn', 'Listen for my name');
      wake.append(icon('ear', 15));
      wake.addEventListener('click', () => ctx.wake?.toggle?.());
      top.append(wake);
    }
    if (!visiting()) {
      parts.vox = button('vox');
      parts.vox.append(icon('speaker', 15), ctx.el('span'));
      parts.vox.addEventListener('click', () => {
        const on = !ctx.voiceOn?.();
        ctx.setVoiceOn?.(on);
        drawVox();
      });
      top.append(parts.vox);
      parts.more = button('x more', 'See the whole chat');
      parts.more.append(icon('expand', 14));
      parts.more.addEventListener('click', () => setFull(!panel.full));
      top.append(parts.more);
    }
    if (ctx.onDesktop && !visiting() && !second()) {
      const pop = button('x pop', 'Open in its own window');
      pop.append(icon('pop', 15));
      pop.addEventListener('click', () => ctx.popOutChat?.(panel?.tab ?? 'bot'));
      parts.keep = button('x keep');
      parts.keep.append(icon('pin', 15));
      parts.keep.addEventListener('click', toggleKeep);
      top.append(pop, parts.keep);
    }
    const close = button('x close', 'Close');
    close.append(icon('close', 15));
    close.addEventListener('click', () => closeChat(true));
    top.append(close);
    parts.top = top;
    node.append(top);

    parts.log = ctx.el('div', 'log');
    parts.log.hidden = true;
    node.append(parts.log);

    const line = ctx.el('div', 'line');
    if (!visiting()) {
      parts.ideas = ctx.el('div', 'ideas');
      parts.ideas.hidden = true;
      node.append(parts.ideas);
      parts.tips = button('tips', 'Ideas to try');
      parts.tips.append(icon('spark', 18));
      parts.tips.addEventListener('click', () => showIdeas(parts.ideas.hidden));
      line.append(parts.tips);
      line.classList.add('has-tips');
    }
    const box = ctx.el('textarea', 'box');
    box.rows = 1;
    box.maxLength = LINE_MAX;
    box.setAttribute('maxlength', String(LINE_MAX));
    box.setAttribute('enterkeyhint', 'send');
    box.setAttribute('autocomplete', 'off');
    box.setAttribute('spellcheck', 'false');
    box.setAttribute('aria-label', `Message ${botName()}`);
    parts.box = box;
    parts.go = button('go mic', 'Talk');
    parts.go.addEventListener('pointerdown', (e) => e.preventDefault?.()); // the box keeps the focus
    parts.go.addEventListener('click', () => {
      if (box.value.trim()) submit();
      else ctx.listening?.start?.('panel');
    });
    line.append(box, parts.go);
    parts.line = line;
    node.append(line);

    const hear = ctx.el('div', 'hear');
    hear.hidden = true;
    const wave = ctx.el('div', 'wave');
    for (let i = 0; i < 5; i++) wave.append(ctx.el('i'));
    const what = ctx.el('span', 'what');
    what.textContent = 'Listening…';
    const cancel = button('cancel ghost');
    cancel.textContent = 'Cancel';
    cancel.addEventListener('click', () => ctx.listening?.cancel?.());
    const done = button('done');
    done.textContent = 'Done';
    done.addEventListener('click', () => ctx.listening?.done?.());
    hear.append(wave, what, cancel, done);
    parts.hear = hear;
    node.append(hear);

    if (ctx.onDesktop && !visiting()) {
      parts.grip = button('grip', 'Resize the chat', 'Drag to resize. Double-click for the usual size.');
      parts.grip.append(icon('grip', 12));
      node.append(parts.grip);
    }
    return { node, parts };
  }

  // ---- drawing ----

  function drawMind() {
    if (!panel) return;
    const b = panel.parts.mind;
    b.textContent = '';
    const span = ctx.el('span');
    if (panel.thinking) {
      span.textContent = `${botName()} is thinking…`;
    } else if (visiting()) {
      span.textContent = 'Visiting';
    } else if (ctx.agentAnswering?.()) {
      span.textContent = 'AI helper';
    } else {
      const brain = ctx.brain ?? null;
      let offer = brain?.app ?? null;
      if (brain?.resting && brain.fallback) offer = brain.fallback.app;
      const label = ctx.brains?.brainLabel?.(offer) ?? { name: offer ? String(offer.name ?? 'Brain') : 'Basic' };
      const iconName = ctx.brains?.brainIcon?.(offer) ?? 'brain';
      const i = icon(iconName, 16);
      i.classList?.add?.('ic');
      b.append(i);
      span.textContent = String(label.name ?? 'Basic');
    }
    b.append(span);
    b.setAttribute('aria-label', `Brain: ${span.textContent}. Change brain`);
  }

  function drawVox() {
    const v = panel?.parts.vox;
    if (!v) return;
    const on = !!ctx.voiceOn?.();
    v.classList.toggle('on', on);
    v.lastChild.textContent = on ? 'Out loud' : 'Silent';
    v.title = on ? 'Answers are read out loud' : 'Read answers out loud';
  }

  function drawKeep() {
    const k = panel?.parts.keep;
    if (!k) return;
    const on = kept();
    k.classList.toggle('on', on);
    const label = on ? 'Kept open. Click to let it close by itself again' : 'Keep the chat open';
    k.setAttribute('aria-label', label);
    k.title = label;
  }

  function drawIdeas() {
    const ideas = panel?.parts.ideas;
    if (!ideas) return;
    ideas.textContent = '';
    for (const idea of onBasic() ? basicIdeas : brainIdeas) {
      const b = button('', null);
      b.textContent = idea;
      b.addEventListener('click', () => {
        panel.parts.box.value = idea;
        submit();
      });
      ideas.append(b);
    }
  }

  function drawHint() {
    if (!panel) return;
    const box = panel.parts.box;
    if (visiting()) box.placeholder = 'Say something…';
    else if (onBasic()) box.placeholder = panel.hint >= 0 ? hintCycle[panel.hint % hintCycle.length] : basicHint;
    else box.placeholder = `Message ${botName()}`;
  }

  function drawGo() {
    if (!panel) return;
    const { go, box } = panel.parts;
    const send = !!box.value.trim();
    go.textContent = '';
    go.append(icon(send ? 'send' : 'mic', 20));
    go.classList.toggle('mic', !send);
    go.setAttribute('aria-label', send ? 'Send' : 'Talk');
  }

  function drawTabs() {
    const tabs = panel?.parts.tabs;
    if (!tabs) return;
    tabs.textContent = '';
    const list = [{ id: null, name: botName() }];
    const friends = ctx.friends?.list;
    const hasFriends = (friends instanceof Map && friends.size > 0) || (ctx.messages?.peers?.()?.length ?? 0) > 0;
    if (hasFriends) list.push({ id: 'friends', name: 'Friends' });
    for (const app of ctx.jobs?.apps?.() ?? []) if (app?.id) list.push({ id: String(app.id), name: String(app.name ?? app.id) });
    tabs.hidden = list.length < 2;
    for (const t of list) {
      const b = button('talk-tab');
      b.textContent = t.name;
      const on = (panel.tab ?? null) === t.id;
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
      if (t.id && t.id !== 'friends' && ctx.jobs) {
        // An AI app's tab: busy while the app works, a dot when something new waits unseen.
        b.classList.toggle('busy', !!ctx.jobs.busyWith(t.id));
        if (!on && ctx.jobs.isUnread(t.id)) {
          b.append(ctx.el('span', 'dot'));
          b.setAttribute('aria-label', `${t.name}, something new`);
        }
      }
      b.addEventListener('click', () => showTab(t.id));
      tabs.append(b);
    }
  }

  function drawFullLog() {
    if (!panel) return;
    const log = panel.parts.log;
    const shows = panel.full && !panel.tab;
    log.hidden = !shows;
    if (!shows) return;
    drawChatLog(ctx, log, botName(), (e, msg) => {
      if (e.who === 'bot') {
        const cp = button('cp', 'Copy');
        cp.append(icon('copy', 14));
        cp.addEventListener('click', () => Promise.resolve(ctx.copyText?.(String(e.text ?? ''), cp)).catch(() => {}));
        const rp = button('rp', 'Report this reply', 'Report this reply');
        rp.append(icon('report', 14));
        rp.addEventListener('click', () => ctx.openFeedback?.(
          `Reporting a reply from ${botName()}: "${String(e.text ?? '')}"\n\nWhat was wrong: `));
        msg.append(cp, rp);
      }
    });
    log.scrollTop = log.scrollHeight;
  }

  // ---- states ----

  function setMini(on) {
    if (!panel || panel.mini === on) return;
    panel.mini = on;
    panel.node.classList.toggle('mini', on);
    applySize();
  }

  function shouldCollapse() {
    if (!panel || !ctx.onDesktop) return false;
    if (panel.hover || panel.tab || panel.full || panel.holdUntil > ctx.clock.mono()) return false;
    return !panel.parts.top.contains(ctx.doc.activeElement);
  }

  function collapseIfDue() {
    if (!panel) return;
    if (!ctx.onDesktop) { setMini(false); return; }
    if (shouldCollapse()) setMini(true);
  }

  function setFull(on) {
    if (!panel) return;
    panel.full = !!on;
    panel.node.classList.toggle('full', panel.full);
    panel.parts.more?.setAttribute('aria-label', panel.full ? 'Back to small' : 'See the whole chat');
    if (panel.parts.more) panel.parts.more.title = panel.parts.more.getAttribute('aria-label');
    if (panel.full) setMini(false);
    drawFullLog();
    applySize();
    collapseIfDue();
  }

  function thinking(on) {
    if (!panel) return;
    panel.thinking = !!on;
    panel.node.classList.toggle('thinking', panel.thinking);
    drawMind();
  }

  function showIdeas(show, nudge = false) {
    const ideas = panel?.parts.ideas;
    if (!ideas) return;
    ideas.hidden = !show;
    panel.parts.tips?.classList.toggle('on', !!show);
    if (show && nudge) {
      ideas.classList.remove('nudge');
      void ideas.offsetWidth; // restarts the animation
      ideas.classList.add('nudge');
    }
  }

  /** The turn's hold: expanded for ms, and the Basic explanation marked given. */
  function explain(ms = EXPLAIN_MS) {
    if (!panel) return;
    panel.explained = true;
    panel.holdUntil = ctx.clock.mono() + ms;
    setMini(false);
    ctx.timers.setTimeout(collapseIfDue, ms + 10);
  }

  function toggleKeep() {
    const on = !kept();
    store.set('chatKeep', on ? 'on' : '');
    say(on ? "I'll keep the chat open until you close it." : "Okay, it'll close when you click away.", 3.5);
    drawKeep();
  }

  // ---- size and place ----

  function applySize() {
    if (!panel) return;
    const size = storedPair(store.get('chatSize'), 'w', 'h');
    const node = panel.node;
    node.classList.toggle('sized', !!size);
    const logShown = !panel.parts.log.hidden;
    const withH = !!size && logShown && !panel.mini;
    node.classList.toggle('sized-h', withH);
    node.style.width = size ? `${Math.round(Math.min(size.w, pageW() - 16))}px` : '';
    node.style.height = withH ? `${Math.round(Math.min(size.h, usableH(panel.pin?.x) - 24))}px` : '';
  }

  /**
   * The frame loop places the panel beside the bot (or at its pin). Answers the panel's page
   * rectangle, which the bubble keeps clear of.
   */
  function place(anchor) {
    if (!panel) return null;
    const node = panel.node;
    const pet = ctx.pet;
    const w = node.offsetWidth || 0;
    const h = node.offsetHeight || 0;
    const vw = pageW();
    const vh = pageH();
    const spot = chatSpot({
      panel: { w, h, pin: panel.pin },
      onBottom: (ctx.edge ?? 'bottom') === 'bottom',
      hidden: !!pet?.hidden,
      botRect: ctx.botRect ?? { x: vw / 2, y: vh - 100, w: 0, h: 0 },
      anchor: anchor ?? { x: vw / 2, y: vh - 100, w: 0 },
      panelAnchor: ctx.panelAnchor ?? { x: vw / 2, y: vh - 96 },
      petX: pet?.x ?? 0,
      bounds: (x) => ctx.screenBounds?.(x) ?? { l: 0, t: 0, r: vw, b: vh },
      viewWidth: vw,
    });
    if (!held && !sizing) panel.placed = spot.pin;
    // Beside the bot it follows the bot's box, which widens as the bot turns to the pointer: while
    // the pointer is on it the panel stays, so its buttons do not slide from under the hand.
    const was = panel.at;
    const stays = !panel.pin && !held && !sizing && !!was && heldByPointer(ctx, { left: was.left, top: was.top, w, h });
    const left = stays ? was.left : Math.round(spot.left);
    const top = stays ? was.top : Math.round(spot.top);
    panel.at = { left, top };
    node.style.left = `${left}px`;
    node.style.top = `${top}px`;
    // Held, it keeps the span the bot stays out of with it.
    if (!stays) panel.keepOut = spot.keepOut;
    if (pet && panel.keepOut) pet.keepOut = panel.keepOut;
    return { x: left - w / 2, y: top - h, w, h };
  }

  // Dragging the top bar or the tabs moves the pin; the grip resizes.
  function wireMoves(node, parts) {
    let drag = null;
    let swallow = false;
    const grabbable = (t) => (parts.top.contains(t) && !t.closest?.('button')) || (parts.tabs?.contains(t) ?? false);
    node.addEventListener('pointerdown', (e) => {
      if (!ctx.onDesktop || visiting() || e.button !== 0) return;
      if (parts.grip && parts.grip.contains(e.target)) { startSize(e); return; }
      if (!grabbable(e.target)) return;
      const left = parseFloat(node.style.left) || 0;
      const top = parseFloat(node.style.top) || 0;
      drag = { x: e.clientX, y: e.clientY, left, top, id: e.pointerId, moved: false };
      try { node.setPointerCapture?.(e.pointerId); } catch { /* moves still reach the panel */ }
    });
    node.addEventListener('pointermove', (e) => {
      if (!drag) return;
      const dx = e.clientX - drag.x;
      const dy = e.clientY - drag.y;
      if (!drag.moved && Math.hypot(dx, dy) < DRAG_PX) return;
      if (!drag.moved) { drag.moved = true; held = true; node.classList.add('held'); }
      panel.pin = { x: drag.left + dx, y: drag.top + dy };
    });
    const end = () => {
      if (!drag) return;
      if (drag.moved && panel?.pin) {
        store.set('chatSpot', JSON.stringify({ x: Math.round(panel.pin.x), y: Math.round(panel.pin.y) }));
        swallow = true;
      }
      drag = null;
      held = false;
      node.classList.remove('held');
    };
    node.addEventListener('pointerup', end);
    node.addEventListener('pointercancel', end);
    node.addEventListener('click', (e) => { if (swallow) { swallow = false; e.preventDefault?.(); e.stopPropagation?.(); } }, true);
    node.addEventListener('dblclick', (e) => {
      e.stopPropagation?.();
      if (parts.grip?.contains(e.target)) { store.set('chatSize', ''); applySize(); return; }
      if (!grabbable(e.target)) return;
      store.set('chatSpot', '');
      panel.pin = null;
    });

    function startSize(e) {
      e.preventDefault?.();
      if (parts.log.hidden) setFull(true);
      setMini(false);
      const rect = node.getBoundingClientRect?.() ?? { left: 0, top: 0, width: 340, height: 300 };
      const start = { x: e.clientX, y: e.clientY, w: rect.width, h: rect.height, left: rect.left, top: rect.top };
      sizing = true;
      node.classList.add('sizing');
      try { parts.grip.setPointerCapture?.(e.pointerId); } catch { /* moves still reach the grip */ }
      const move = (ev) => {
        const s = gripSize({ w: start.w, h: start.h, dx: ev.clientX - start.x, dy: ev.clientY - start.y, pageW: pageW(), usableH: usableH(start.left + start.w / 2) });
        node.classList.add('sized', 'sized-h');
        node.style.width = `${s.w}px`;
        node.style.height = `${s.h}px`;
        // The top left corner stays: the pin is the bottom middle.
        panel.pin = { x: start.left + s.w / 2, y: start.top + s.h };
        panel.size = s;
      };
      const up = () => {
        parts.grip.removeEventListener('pointermove', move);
        parts.grip.removeEventListener('pointerup', up);
        parts.grip.removeEventListener('pointercancel', up);
        sizing = false;
        node.classList.remove('sizing');
        if (panel?.size) store.set('chatSize', JSON.stringify(panel.size));
        if (panel?.pin) store.set('chatSpot', JSON.stringify({ x: Math.round(panel.pin.x), y: Math.round(panel.pin.y) }));
        applySize();
      };
      parts.grip.addEventListener('pointermove', move);
      parts.grip.addEventListener('pointerup', up);
      parts.grip.addEventListener('pointercancel', up);
    }
  }

  // ---- the line ----

  function fitBox() {
    const box = panel?.parts.box;
    if (!box) return;
    const max = !panel.tab ? LINE_MAX : panel.tab === 'friends' ? MESSAGE_MAX : APP_LINE_MAX;
    const fitted = fitLine(box.value, max);
    if (fitted !== box.value) box.value = fitted;
    box.style.height = '';
    const sh = box.scrollHeight || 0;
    if (sh) box.style.height = `${Math.min(sh, 21 * 6 + 16)}px`;
    panel.node.classList.toggle('tall', sh > 21 * 1.6 + 16);
    drawGo();
  }

  function submit() {
    if (!panel) return;
    const box = panel.parts.box;
    const text = box.value.trim();
    if (!text) return;
    box.value = '';
    fitBox();
    showIdeas(false);
    if (visiting()) ctx.visitChat?.(text);
    else if (panel.tab) ctx.talkTo?.(panel.tab, text);
    else Promise.resolve(ctx.chatTurn?.(text)).catch((e) => console.error(e));
    box.focus?.();
  }

  function wireLine(parts) {
    const box = parts.box;
    box.addEventListener('input', fitBox);
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
        e.preventDefault?.();
        submit();
      } else if (e.key === 'Escape') {
        e.preventDefault?.();
        e.stopPropagation?.();
        if (kept()) box.blur?.();
        else closeChat();
      }
    });
  }

  // ---- open, show, close ----

  function showTab(tab = null) {
    if (!panel) return;
    const t = tab || null;
    if (t && ctx.popOutOf?.(t)) { ctx.focusPopOut?.(t); return; }
    const was = panel.tab ?? null;
    panel.tab = t;
    if (!visiting()) store.set('chatOpen', t ?? 'bot');
    // The tab's owner puts its parts away before another tab draws.
    if (was && was !== t) ctx.leaveConversation(was, panel);
    if (t) ctx.showConversation?.(t, panel);
    drawMind();
    drawHint();
    drawFullLog();
    drawTabs();
    collapseIfDue();
    panel.parts.box.focus?.();
  }

  function openChat() {
    ctx.ring?.close?.();
    ctx.cards?.close?.();
    if (panel) { panel.parts.box.focus?.(); return; }
    hearBrains();
    if (ctx.pet) ctx.pet.listening = true;
    if (ctx.brain) { try { ctx.brain.warm?.(ctx.bot ?? {}); } catch { /* best effort */ } }
    else Promise.resolve(ctx.brains?.pickBrain?.(false)).then(() => { drawMind(); drawHint(); drawIdeas(); }, () => {});

    const { node, parts } = build();
    panel = { node, parts, mini: true, full: false, thinking: false, explained: false, pin: null, tab: null, hint: -1, hover: false, holdUntil: 0, timers: [] };
    wireLine(parts);
    wireMoves(node, parts);
    node.addEventListener('submit', (e) => { e.preventDefault?.(); submit(); });
    node.addEventListener('pointerenter', () => {
      if (!panel) return;
      panel.hover = true;
      if (panel.leaveTimer) { ctx.timers.clearTimeout(panel.leaveTimer); panel.leaveTimer = null; }
    });
    node.addEventListener('pointerover', (e) => {
      if (!panel || !panel.mini) return;
      if (parts.tabs?.contains(e.target)) return; // hovering a collapsed panel's tabs keeps it small
      setMini(false);
    });
    node.addEventListener('pointerleave', () => {
      if (!panel) return;
      panel.hover = false;
      panel.leaveTimer = ctx.timers.setTimeout(() => { if (panel) { panel.leaveTimer = null; collapseIfDue(); } }, COLLAPSE_MS);
    });
    parts.top.addEventListener('focusin', () => setMini(false));

    // On Basic the hint names each idea in turn.
    panel.timers.push(ctx.timers.setInterval(() => {
      if (!panel || panel.tab || !onBasic()) return;
      panel.hint = (panel.hint + 1) % hintCycle.length;
      drawHint();
    }, HINT_MS));

    drawMind();
    drawVox();
    drawKeep();
    drawIdeas();
    drawHint();
    drawGo();
    ctx.ui?.appendChild(node);
    if (ctx.onDesktop && !visiting()) panel.pin = storedPair(store.get('chatSpot'), 'x', 'y');
    if (!visiting()) store.set('chatOpen', 'bot');
    if (!ctx.onDesktop) setMini(false);
    applySize();
    drawTabs();
    parts.box.focus?.();
  }

  function closeChat(force = false) {
    if (!panel) return false;
    if (!force && kept() && ctx.onDesktop && !visiting()) return false;
    store.set('chatOpen', '');
    for (const t of panel.timers) ctx.timers.clearInterval(t);
    if (panel.leaveTimer) ctx.timers.clearTimeout(panel.leaveTimer);
    try { ctx.listening?.cancel?.(); } catch { /* no listening */ }
    try { ctx.talkLoop?.end?.(); } catch { /* no loop */ }
    panel.node.remove();
    panel = null;
    held = false;
    sizing = false;
    if (ctx.pet) ctx.pet.listening = false;
    return true;
  }

  /** Start: a kept panel comes back on the conversation it showed. */
  function reopen() {
    const conv = store.get('chatOpen');
    if (!kept() || !conv || panel || visiting() || ctx.cards?.isOpen?.()) return false;
    if (ctx.popOutOf?.(conv)) return false;
    if (conv !== 'bot' && ctx.canShowConv && !ctx.canShowConv(conv)) return false;
    openChat();
    if (conv !== 'bot') showTab(conv);
    return true;
  }

  // The brains come later in the start: heard from the first opening on.
  let hearsBrains = false;
  function hearBrains() {
    if (hearsBrains || !ctx.brains?.onChange) return;
    hearsBrains = true;
    ctx.brains.onChange(() => { drawMind(); drawHint(); drawIdeas(); });
  }
  ctx.onVoiceChange?.(() => drawVox());

  const api = {
    open: openChat,
    close: closeChat,
    isOpen: () => !!panel,
    kept: () => !!panel && kept() && !!ctx.onDesktop,
    held: () => held || sizing,
    busy: () => !!panel?.thinking,
    get node() { return panel?.node ?? null; },
    get pin() { return panel?.pin ?? null; },
    get tab() { return panel?.tab ?? null; },
    place, showTab, drawTabs, thinking, showIdeas, explain, drawFullLog, reopen,
    explained: () => !!panel?.explained,
    full: (on) => setFull(on),
  };
  ctx.chat = api;
  ctx.menus.provideMenuItem('chat', { run: openChat });
  ctx.openChat = openChat;
  ctx.closeChat = closeChat;
  ctx.showChatTab = showTab;
  ctx.drawTalkTabs = drawTabs;
  ctx.renderChatLog = drawFullLog;
  return api;
}
