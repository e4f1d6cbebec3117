// The pop-out chat window's page: it shows what its owner bot window feeds it ("pop-feed") and
// sends the person's actions back ("pop-act"). No conversation logic lives here.
//
// createPopPage(env) with env = {doc, win, label, emitTo, listen, timers, window ops (close,
// setAlwaysOnTop, setSize, setTitle, isMinimized, scaleFactor, outerPosition, innerSize, onMoved,
// onResized), copyText}. Returns {sendPopAct, renderFeed, fitColumns, keepOnTop, pickBeside,
// bigPicture, state}.
import { svg } from '../ui/icons.js';
import { parseJson } from '../page/helpers.js';

export const GEO_MS = 400;
const SETTLE_FRAMES = 30;
const NEW_MS = 3000;
const ICONS = {
  back: ['M15 5l-7 7 7 7'],
  beside: ['M4 5h7v14H4z', 'M13 5h7v14h-7z'],
  top: ['M9 4h6l-1 6 3 3H7l3-3z', 'M12 13v7'],
  home: ['M5 5h14a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1h-8l-5 4v-4H5a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z', 'M9 10l3-3 3 3', 'M12 7v6'],
  close: ['M6 6l12 12', 'M18 6L6 18'],
  send: ['M4 12l16-8-6 16-3-7z', 'M11 13l9-9'],
};

/** The pop-out's owner: the second dash-separated part of its label ("main" when missing). */
export function ownerOf(label) {
  return String(label ?? '').split('-')[1] || 'main';
}

/** The window's new inner width when its number of columns changed, or null to leave it. */
export function fittedWidth(w, n, prev) {
  if (!prev || prev === n) return null;
  const want = n >= 2 ? Math.max(w, 400 * n) : Math.min(w, Math.max(420, Math.round(w / prev)));
  return Math.abs(want - w) < 2 ? null : want;
}

/** A log scrolled to within 40 px of its end counts as at its end. */
export const nearEnd = (log) => log.scrollHeight - log.scrollTop - log.clientHeight <= 40;
const toEnd = (log) => { log.scrollTop = log.scrollHeight; };

export function createPopPage(env) {
  const { doc, win, label, timers } = env;
  const owner = ownerOf(label);
  const ui = doc.getElementById('ui') ?? doc.body;
  const row = doc.createElement('div');
  row.className = 'pop-cols';
  ui.append(row);
  const sections = new Map(); // column id -> {node, parts, sig, drafted}
  const seenCols = new Set();
  const state = { feed: null, cols: 0, menu: null, menuPicks: '', menuAnchor: null, big: null };

  const el = (tag, cls) => {
    const n = doc.createElement(tag);
    if (cls) n.className = cls;
    return n;
  };
  const button = (cls, text, title) => {
    const b = el('button', cls);
    b.type = 'button';
    if (text) b.setAttribute('aria-label', text);
    if (title ?? text) b.title = title ?? text;
    return b;
  };
  const iconButton = (cls, text, icon) => {
    const b = button(cls, text);
    b.append(svg(doc, ICONS[icon]));
    return b;
  };

  function sendPopAct(fields) {
    return Promise.resolve(env.emitTo(owner, 'pop-act', JSON.stringify({ label, ...fields })))
      .then(() => true, () => false);
  }

  function buildSection(id) {
    const node = el('section', 'chat pop');
    const parts = {};
    const top = el('div', 'chat-top');
    parts.back = iconButton('x back', 'Back to the list', 'back');
    const who = el('div', 'who');
    parts.dot = el('i');
    parts.name = el('span', 'who-name');
    parts.ai = el('span', 'ai-tag');
    parts.ai.textContent = 'AI';
    parts.ai.title = "You're talking with an AI, not a person";
    who.append(parts.dot, parts.name, parts.ai);
    parts.fresh = button('new', null, 'Start a new chat');
    parts.fresh.textContent = 'New chat';
    parts.beside = iconButton('x beside', 'Put another chat beside this one', 'beside');
    parts.top = iconButton('x keep', 'Keep this window on top', 'top');
    parts.home = iconButton('x home', 'Back into the chat box', 'home');
    parts.close = iconButton('x close', 'Close this side', 'close');
    top.append(parts.back, who, parts.fresh, parts.beside, parts.top, parts.home, parts.close);
    parts.log = el('div', 'log');
    parts.log.setAttribute('aria-live', 'polite');
    const line = el('form', 'line');
    line.setAttribute('autocomplete', 'off');
    parts.box = el('textarea', 'box');
    parts.box.rows = 1;
    parts.box.setAttribute('enterkeyhint', 'send');
    parts.go = iconButton('go', 'Send', 'send');
    line.append(parts.box, parts.go);
    parts.line = line;
    node.append(top, parts.log, line);
    // `follow`: the log keeps to its newest line. Only the person's own scrolling (wheel, keys, a
    // drag of the scroll bar, touch) takes it off; scrolling back to the end brings it back. The
    // page's own changes never do: while the window opens and the styles and the first lines come
    // in, the log is laid out several times and its scroll position snaps to the top on the way.
    const sec = { id, node, parts, sig: null, drafted: false, feed: null, newArmed: null, follow: true, byPerson: false };
    const log = parts.log;
    const person = () => { sec.byPerson = true; };
    const done = () => { sec.byPerson = false; };
    for (const type of ['wheel', 'keydown', 'pointerdown', 'touchstart']) log.addEventListener(type, person, { passive: true });
    for (const type of ['keyup', 'pointerup', 'pointercancel', 'touchend']) log.addEventListener(type, done, { passive: true });
    log.addEventListener('scroll', () => {
      if (nearEnd(log)) sec.follow = true;
      else if (sec.byPerson) sec.follow = false;
    });
    // A log that gets its size (the window opening or resized) keeps to its end.
    const Resized = win?.ResizeObserver;
    if (Resized) new Resized(() => { if (sec.follow) toEnd(log); }).observe(log);

    const send = async () => {
      const text = parts.box.value.trim();
      if (!text) return;
      // The box empties only once the owner has the line; with the owner gone the text stays.
      if (await sendPopAct({ op: 'send', col: id, text })) {
        if (parts.box.value.trim() === text) parts.box.value = '';
        fitBox(parts.box);
      }
    };
    line.addEventListener('submit', (e) => { e.preventDefault(); send(); });
    parts.go.addEventListener('click', send);
    parts.box.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) { e.preventDefault(); send(); }
    });
    parts.box.addEventListener('input', () => fitBox(parts.box));
    parts.fresh.addEventListener('click', () => {
      if (sec.newArmed) {
        timers.clearTimeout(sec.newArmed);
        sec.newArmed = null;
        parts.fresh.textContent = 'New chat';
        sendPopAct({ op: 'new', col: id });
        return;
      }
      parts.fresh.textContent = 'Start over?';
      sec.newArmed = timers.setTimeout(() => { sec.newArmed = null; parts.fresh.textContent = 'New chat'; }, NEW_MS);
    });
    parts.back.addEventListener('click', () => sendPopAct({ op: 'back', col: id }));
    parts.home.addEventListener('click', () => sendPopAct({ op: 'home', col: id, draft: parts.box.value }));
    parts.close.addEventListener('click', () => sendPopAct({ op: 'remove', col: id }));
    parts.beside.addEventListener('click', () => pickBeside(parts.beside));
    parts.top.addEventListener('click', () => keepOnTop(!state.feed?.top));
    parts.log.addEventListener('click', (e) => onLogClick(sec, e));
    return sec;
  }

  // To the end now, and again over the next frames while the page is still settling (the
  // window's size, its styles and typefaces arriving): none of that tells the log it moved.
  function keepToEnd(sec) {
    const log = sec.parts.log;
    toEnd(log);
    const frame = win?.requestAnimationFrame?.bind(win);
    if (!frame) return;
    let left = SETTLE_FRAMES;
    const again = () => {
      if (!sec.follow || left-- <= 0) return;
      if (log.scrollHeight - log.scrollTop - log.clientHeight > 1) toEnd(log);
      frame(again);
    };
    frame(again);
  }

  function fitBox(box) {
    box.style.height = 'auto';
    const h = Math.max(37, Math.min(140, box.scrollHeight || 37));
    box.style.height = `${h}px`;
  }

  function onLogClick(sec, e) {
    const t = e.target;
    const b = t?.closest?.('button');
    if (!b) {
      const img = t?.closest?.('img');
      if (img && (img.classList.contains('made') || img.classList.contains('att-full'))) bigPicture(img.src, img.alt);
      return;
    }
    if (b.disabled) return;
    if (b.dataset.copy !== undefined) {
      Promise.resolve(env.copyText?.(b.dataset.copy)).then(() => {
        b.setAttribute('aria-label', 'Copied');
        b.title = 'Copied';
      }, () => {});
      return;
    }
    const k = Number(b.dataset.k);
    if (Number.isInteger(k)) sendPopAct({ op: 'click', col: sec.id, k, sig: sec.sig });
  }

  function renderFeed(json) {
    const f = parseJson(json, null);
    if (!f || typeof f !== 'object') return;
    if (f.close === true) {
      Promise.resolve(env.close?.()).catch(() => {});
      return;
    }
    if (!Array.isArray(f.cols)) return;
    state.feed = f;
    // An open "beside" menu shows the chats free now, not those free when it opened.
    if (state.menu && JSON.stringify(f.picks ?? []) !== state.menuPicks) {
      if (f.cols.length > 1 || !Array.isArray(f.picks) || !f.picks.length) closeMenu();
      else pickBeside(state.menuAnchor, state.menu.contains(doc.activeElement));
    }
    const ids = f.cols.map((c) => String(c?.id ?? ''));
    for (const [id, sec] of sections) {
      if (!ids.includes(id)) { sec.node.remove(); sections.delete(id); }
    }
    const fresh = [];
    f.cols.forEach((c, i) => {
      const id = String(c?.id ?? '');
      let sec = sections.get(id);
      if (!sec) { sec = buildSection(id); sections.set(id, sec); }
      row.append(sec.node);
      drawColumn(sec, c ?? {}, i, f);
      if (!seenCols.has(id)) { seenCols.add(id); fresh.push(sec); }
    });
    const titles = f.cols.map((c) => String(c?.title ?? '')).filter(Boolean);
    const title = titles.length ? titles.join(' and ') : 'Quorins';
    doc.title = title;
    Promise.resolve(env.setTitle?.(`${title} - Quorins`)).catch(() => {});
    fitColumns(f.cols.length);
    const active = doc.activeElement;
    if (fresh.length && !(active && active.classList?.contains('box'))) fresh[fresh.length - 1].parts.box.focus?.();
  }

  function drawColumn(sec, c, index, f) {
    const { node, parts } = sec;
    node.className = `chat pop${c.cls ? ` ${String(c.cls)}` : ''}`;
    if (c.busy) node.classList.add('busy');
    if (typeof c.tint === 'string') node.style.setProperty('--bot', c.tint);
    if (typeof c.mine === 'string' && c.mine) node.style.setProperty('--mine', c.mine);
    else node.style.removeProperty('--mine');
    parts.name.textContent = String(c.title ?? '');
    parts.ai.hidden = !c.ai;
    parts.back.hidden = !c.back;
    parts.fresh.hidden = !c.canNew;
    parts.fresh.disabled = !!c.busy;
    const two = f.cols.length > 1;
    parts.close.hidden = !two;
    parts.beside.hidden = two || !(Array.isArray(f.picks) && f.picks.length);
    parts.top.hidden = index !== 0;
    parts.top.classList.toggle('on', !!f.top);
    parts.top.setAttribute('aria-pressed', f.top ? 'true' : 'false');
    const hint = String(c.hint ?? '');
    parts.box.placeholder = hint;
    parts.box.setAttribute('aria-label', hint || 'Message');
    const max = Number.isInteger(c.max) && c.max > 0 ? c.max : 4000;
    parts.box.maxLength = max;
    parts.line.hidden = !!c.noLine;
    if (!sec.drafted) {
      sec.drafted = true;
      if (c.draft && !parts.box.value) { parts.box.value = String(c.draft).slice(0, max); fitBox(parts.box); }
    }
    if (c.sig !== sec.sig) {
      const log = parts.log;
      sec.sig = c.sig;
      // The owner renders the column from text nodes and its own elements; the page's policy
      // allows no inline script, so nothing in here can run.
      log.innerHTML = typeof c.html === 'string' ? c.html : '';
      if (sec.follow) {
        keepToEnd(sec);
        for (const img of log.querySelectorAll('img')) img.addEventListener('load', () => { if (sec.follow) toEnd(log); });
      }
    }
    sec.feed = c;
  }

  async function fitColumns(n) {
    const prev = state.cols;
    state.cols = n;
    if (!prev || prev === n) return;
    try {
      const scale = (await env.scaleFactor?.()) || 1;
      const size = await env.innerSize?.();
      if (!size) return;
      const w = size.width / scale;
      const h = size.height / scale;
      const want = fittedWidth(w, n, prev);
      if (want !== null) await env.setSize?.({ width: want, height: h });
    } catch { /* the window keeps its size */ }
  }

  function keepOnTop(on) {
    Promise.resolve(env.setAlwaysOnTop?.(!!on)).catch(() => {});
    sendPopAct({ op: 'top', on: !!on });
  }

  function closeMenu() {
    state.menu?.remove();
    state.menu = null;
  }

  function pickBeside(anchor, focus = true) {
    closeMenu();
    const picks = Array.isArray(state.feed?.picks) ? state.feed.picks : [];
    state.menuPicks = JSON.stringify(picks);
    state.menuAnchor = anchor;
    const menu = el('div', 'pop-pick');
    menu.setAttribute('role', 'menu');
    const head = el('p');
    head.textContent = 'Beside it';
    menu.append(head);
    for (const p of picks) {
      const b = el('button');
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      if (typeof p?.tint === 'string') b.style.setProperty('--tab', p.tint);
      b.append(el('i'), doc.createTextNode(String(p?.name ?? '')));
      b.addEventListener('click', () => sendPopAct({ op: 'add', conv: String(p?.id ?? '') }));
      menu.append(b);
    }
    menu.addEventListener('click', () => closeMenu());
    ui.append(menu);
    state.menu = menu;
    const r = anchor.getBoundingClientRect();
    const vw = win.innerWidth || 0;
    menu.style.top = `${Math.round(r.bottom + 6)}px`;
    menu.style.right = `${Math.round(Math.max(8, vw - r.right))}px`;
    if (focus) menu.querySelector('button')?.focus?.();
  }

  function bigPicture(src, alt) {
    state.big?.remove();
    const view = el('div', 'pop-big');
    view.setAttribute('role', 'dialog');
    view.setAttribute('aria-label', alt || 'Picture');
    const img = el('img');
    img.src = src;
    img.alt = alt || '';
    const close = iconButton('x', 'Close', 'close');
    view.append(img, close);
    view.addEventListener('click', () => { view.remove(); if (state.big === view) state.big = null; });
    ui.append(view);
    state.big = view;
  }

  doc.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (state.menu) closeMenu();
    else if (state.big) { state.big.remove(); state.big = null; }
  });
  doc.addEventListener('pointerdown', (e) => {
    if (state.menu && !state.menu.contains(e.target)) closeMenu();
  });

  // Where the window is, 400 ms after it last moved or changed size.
  let geoTimer = null;
  const geoSoon = () => {
    if (geoTimer) timers.clearTimeout(geoTimer);
    geoTimer = timers.setTimeout(async () => {
      geoTimer = null;
      try {
        if (await env.isMinimized?.()) return;
        const scale = (await env.scaleFactor?.()) || 1;
        const pos = await env.outerPosition();
        const size = await env.innerSize();
        sendPopAct({
          op: 'geo',
          x: Math.round(pos.x / scale), y: Math.round(pos.y / scale),
          w: Math.round(size.width / scale), h: Math.round(size.height / scale),
        });
      } catch { /* asked again at the next move */ }
    }, GEO_MS);
  };

  // Typefaces and styles that arrive late change how tall the lines are.
  const allToEnd = () => { for (const sec of sections.values()) if (sec.follow) keepToEnd(sec); };
  win?.addEventListener?.('load', allToEnd);
  Promise.resolve(doc.fonts?.ready).then(allToEnd, () => {});

  Promise.resolve(env.listen?.('pop-feed', (ev) => renderFeed(ev?.payload))).catch(() => {});
  Promise.resolve(env.onMoved?.(geoSoon)).catch(() => {});
  Promise.resolve(env.onResized?.(geoSoon)).catch(() => {});
  sendPopAct({ op: 'ready' });
  const seen = () => sendPopAct({ op: 'seen', on: doc.visibilityState !== 'hidden' });
  seen();
  doc.addEventListener('visibilitychange', seen);

  return { sendPopAct, renderFeed, fitColumns, keepOnTop, pickBeside, bigPicture, state, sections };
}
