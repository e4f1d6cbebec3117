// The desk: a layer of papers on the screen, above the desktop and below the bot's cards. Notes,
// lists, day papers and copies of made room objects come out, are dragged, stacked, spread,
// edited in place and put away; the desk saves them under "desk", copies them to the person's
// other devices and hands the ones out to the pins window. The paper model is papers.js, the
// chat sentences talk.js.
//
// createDesk(ctx) sets ctx.desk (returned):
//   chat and openers: answer(line) → bool, open(kind), openNotes(), openLists(), newNote(), newList(),
//     agentNote(text) → record | null, forRoutines, fronts() → [{id, html}], focusPaper(id)
//   for other modules: put(fields) → record, remove(id), papers() → live records, get(id), show(id, x?, y?),
//     hide(id), freeSpot() → {x, y}, spotNextTo(id, w) → {x, y}, flash(id), provideView(kind, fill),
//     refreshViews(), merge(records), all(), notes(), lists(), count(), onChange(fn) → off, redraw()
// A day paper's body is drawn by the view its owner provides: provideView("day", fill), where
// fill(paper, node) appends the content after the paper's grip and "×" (obj papers have their own).
// It reads: store, ui, doc, el, timers, clock, random, size, onDesktop, botRect, botSay / say, pet,
// chat, cards, friends (self) and devices (take) in the main window, room (objectView, useObject,
// when the room offers them), provideFeature.
import { cutChars, parseJson, plain, textMakers } from '../page/helpers.js';
import {
  ITEMS_MAX, LINE_CHARS, NAME_CHARS, NEW_LIST, NOTE_CHARS, NOTE_H, NOTE_W, createPapers, freeSpot, noteText, oneLine,
  padFullLine, placeRect, shareMessages, spotNextTo, tiltOf, widthOf,
} from './papers.js';
import { readLine, respond } from './talk.js';

/** Every delay of the desk in ms, and the drag distances in px. */
export const DESK = { want: 8000, typing: 600, sure: 3000, flash: 900, refresh: 60000, drag: 4, dragPhone: 8 };
// Received records read from one message at most: the pad, tombstones and views, with room to spare.
const RECEIVED_MAX = 500;

export const DESK_LINES = {
  sureNote: 'Tap × again to throw that note away.',
  sureList: 'Tap × again to throw that list away.',
  everything: (title) => `That's everything on ${title}!`,
  pileNotes: 'Here are your notes, in a pile. Tap Spread to lay them out.',
  oneNote: "Here's your note.",
  pileLists: 'Here are your lists, in a pile. Tap Spread to lay them out.',
  oneList: (title) => `Here's ${title}.`,
  noteHow: 'A new note. Drag it anywhere, pull its corner to size it, and drop one on another to stack them.',
  listHow: 'A new list. Name it, add things, tick them off. Drag it anywhere.',
  objGone: "This one isn't in the room any more.",
};

const EDITABLE = 'plaintext-only';
const textOf = (n) => String((typeof n?.innerText === 'string' ? n.innerText : n?.textContent) ?? '');

export function createDesk(ctx) {
  const store = ctx.store;
  const doc = ctx.doc;
  const timers = ctx.timers;
  const now = () => ctx.clock.now();
  const phone = !ctx.onDesktop;
  const { el, button } = textMakers(ctx);
  const say = (line, secs = 3) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const act = (list) => { try { ctx.pet?.queueAll?.(list); } catch { /* no pet */ } };

  const papers = createPapers({ now, random: () => ctx.random(), records: parseJson(store.get('desk'), []) });
  const listeners = new Set();
  const views = new Map(); // kind -> fill(paper, node)
  const nodes = new Map(); // group key -> element
  let typing = null; // {id, timer}
  let press = null;

  const layer = el('div', 'desk-layer');
  ctx.ui.prepend(layer);

  // ---- saving, sharing, telling ----

  function write() {
    store.set('desk', JSON.stringify(papers.forStore()));
  }

  function send(value) {
    const f = ctx.friends;
    if (typeof f?.self !== 'function') return;
    try { Promise.resolve(f.self(value)).catch(() => {}); } catch { /* sent with the next change */ }
  }

  /** Every record to the other devices, in as many messages as it takes. */
  function share() {
    if (typeof ctx.friends?.self !== 'function') return;
    for (const m of shareMessages(papers.all()).messages) send(m);
  }

  function tell() {
    for (const fn of [...listeners]) {
      try { fn(); } catch (e) { ctx.win?.console?.error?.(e); }
    }
  }

  /** After a change: save, share unless it came from another device, tell, redraw. */
  function commit({ remote = false } = {}) {
    write();
    if (!remote) share();
    tell();
    draw();
  }

  function receive(records) {
    if (!Array.isArray(records)) return false;
    if (!papers.merge(records.slice(0, RECEIVED_MAX))) return false;
    commit({ remote: true });
    return true;
  }

  if (papers.tidyStart()) write();

  // ---- places ----

  const view = () => { const s = ctx.size(); return { W: s.w || 1, H: s.h || 1 }; };
  const groups = () => {
    const out = new Map();
    for (const p of papers.live()) {
      if (!p.out) continue;
      const key = p.s ?? p.id;
      if (!out.has(key)) out.set(key, []);
      out.get(key).push(p);
    }
    for (const g of out.values()) g.sort((a, b) => (a.z ?? 0) - (b.z ?? 0));
    return [...out.entries()].sort((a, b) => (a[1].at(-1).z ?? 0) - (b[1].at(-1).z ?? 0));
  };
  const rectOf = (p) => {
    const { W, H } = view();
    return placeRect(p.x, p.y, widthOf(p), W, H);
  };

  function spot() {
    const { W, H } = view();
    const r = ctx.botRect;
    const botX = r && r.w > 0 ? r.x + r.w / 2 : null;
    const tops = groups().map(([, g]) => rectOf(g.at(-1)));
    return freeSpot({ W, H, botX, tops });
  }

  function spotNext(id, w = 200) {
    const node = nodeOf(id);
    const p = papers.get(id);
    if (!p) return spot();
    const { W, H } = view();
    const r = rectOf(p);
    return spotNextTo({ left: r.left, top: r.top, width: r.width, height: node?.offsetHeight || null }, w, W, H);
  }

  /** A new paper out at a free spot (or the spot given); null when the pad is full. */
  function place(kind, fields = {}, at = null) {
    const where = at ?? spot();
    const base = { ...fields, out: true, x: where.x, y: where.y };
    if (kind === 'note') return papers.addNote(fields.text ?? '', base);
    if (kind === 'list') return papers.addList(fields.title ?? NEW_LIST, fields.items ?? [], base);
    return papers.add({ ...base, k: kind });
  }

  /** Brings a paper out and forward (out at a free spot when it was put away). */
  function bring(id) {
    const p = papers.get(id);
    if (!p) return;
    if (!p.out) { const s = spot(); papers.show(id, s.x, s.y); }
    papers.front(id);
  }

  // ---- drawing ----

  const nodeOf = (id) => {
    for (const n of nodes.values()) if (n.dataset.id === id) return n;
    return null;
  };
  const editingIn = (node) => {
    const f = doc.activeElement;
    return !!f && node.contains(f) && (f.isContentEditable || f.getAttribute?.('contenteditable'));
  };

  function draw() {
    const seen = new Set();
    const order = [];
    for (const [key, g] of groups()) {
      seen.add(key);
      const top = g.at(-1);
      const sig = JSON.stringify(g.map((p) => [p.id, p.at, p.w, p.h]));
      let node = nodes.get(key);
      if (!node || (node.sig !== sig && !editingIn(node))) {
        const refocus = !!node && doc.activeElement?.matches?.('.list-add') && node.contains(doc.activeElement);
        const fresh = build(top, g);
        fresh.sig = sig;
        if (node) node.replaceWith(fresh); else layer.append(fresh);
        node = fresh;
        nodes.set(key, node);
        if (refocus) node.querySelector('.list-add')?.focus?.();
      }
      position(node, top);
      order.push(node);
    }
    for (const [key, node] of nodes) {
      if (seen.has(key)) continue;
      node.remove();
      nodes.delete(key);
    }
    // Document order stacks the papers (the group with the highest top last). Moving a node
    // takes its focus away, so the one holding it stays where it is until it lets go.
    const now = [...layer.children];
    if (order.some((n, i) => now[i] !== n)) {
      for (const n of order) if (!n.contains(doc.activeElement)) layer.append(n);
    }
  }

  function position(node, p) {
    if (press?.node === node && press.moved) return;
    const r = rectOf(p);
    node.style.left = `${Math.round(r.left)}px`;
    node.style.top = `${Math.round(r.top)}px`;
    node.style.width = `${Math.round(r.width)}px`;
  }

  function build(p, group) {
    const node = el('div', `sticky paper k-${p.k}`);
    node.dataset.id = p.id;
    node.style.setProperty('--tilt', `${tiltOf(p)}deg`);
    if (group.length > 1) {
      node.classList.add('stacked');
      node.style.setProperty('--layers', String(Math.min(3, group.length - 1)));
    }
    if (p.k === 'note') buildNote(node, p);
    else if (p.k === 'list') buildList(node, p);
    else if (p.k === 'day') buildDay(node, p);
    else buildObj(node, p);
    if (group.length > 1) node.append(stackNav(p, group));
    node.addEventListener('pointerdown', (e) => pressed(e, node, p));
    // A button press leaves the focus where it is: a note being typed in is not redrawn under
    // the pointer, and a list's add field keeps the caret.
    // A press that may become a drag does not put the caret anywhere yet (a click does, on release).
    node.addEventListener('mousedown', (e) => {
      if (e.target?.closest?.('button') || (press?.node === node && press.still)) e.preventDefault?.();
    });
    return node;
  }

  function stackNav(p, group) {
    const nav = el('div', 'stack-nav');
    const back = button('', '‹');
    back.setAttribute('aria-label', 'Back one');
    const next = button('', '›');
    next.setAttribute('aria-label', 'Next');
    const all = group.every((q) => q.k === 'note') ? 'notes' : 'papers';
    const count = el('span', '', `${group.length} ${all}`);
    const spreadIt = button('', 'Spread');
    back.addEventListener('click', () => { papers.turn(p.id, -1); commit(); });
    next.addEventListener('click', () => { papers.turn(p.id, 1); commit(); });
    spreadIt.addEventListener('click', () => { papers.spread(p.id, phone); commit(); });
    nav.append(back, count, next, spreadIt);
    return nav;
  }

  /** The "×" that asks first: the first press arms it for 3 s with the line, the second throws away. */
  function sureButton(label, asks, line, done) {
    const x = button('px', '×');
    x.setAttribute('aria-label', label);
    let armed = null;
    x.addEventListener('click', () => {
      flushTyping();
      if (!asks() || armed !== null) {
        if (armed !== null) timers.clearTimeout(armed);
        armed = null;
        done();
        return;
      }
      x.classList.add('sure');
      say(line, 3);
      armed = timers.setTimeout(() => { armed = null; x.classList.remove('sure'); }, DESK.sure);
    });
    return x;
  }

  function editable(cls, text, empty) {
    const n = el('div', cls, text);
    n.setAttribute('contenteditable', EDITABLE);
    n.setAttribute('data-empty', empty);
    n.spellcheck = false;
    return n;
  }

  // ---- notes ----

  function buildNote(node, p) {
    node.classList.add('wall', `c-${p.color}`);
    if (p.h) node.style.height = `${p.h}px`;
    const tools = el('div', 'note-tools');
    const plus = button('lplus', '+');
    plus.setAttribute('aria-label', 'Another note');
    plus.addEventListener('click', () => {
      const q = place('note', {}, spotNext(p.id, 200));
      if (!q) { say(padFullLine(), 4); return; }
      commit();
      focusIn(q.id, '.note-text');
    });
    const x = sureButton('Throw away', () => !!papers.get(p.id)?.text, DESK_LINES.sureNote, () => { papers.drop(p.id); commit(); });
    tools.append(plus, x);
    const name = editable('note-name', p.name ?? '', 'Name');
    const text = editable('note-text', p.text, 'Type a note');
    if (p.h) text.style.maxHeight = 'none';
    const corner = el('div', 'nsize');
    corner.setAttribute('aria-hidden', 'true');
    node.append(tools, name, text, corner);

    const keep = () => {
      if (typing) { timers.clearTimeout(typing.timer); typing = null; }
      const t = cutChars(textOf(text), NOTE_CHARS + 40);
      const n = cutChars(textOf(name), NAME_CHARS + 10);
      const was = papers.get(p.id);
      if (!was || (was.text === noteText(t) && (was.name ?? '') === oneLine(n, NAME_CHARS))) return false;
      papers.edit(p.id, { text: t, name: n });
      return true;
    };
    const typed = () => {
      if (typing && typing.id !== p.id) flushTyping();
      if (typing) timers.clearTimeout(typing.timer);
      typing = { id: p.id, keep, timer: timers.setTimeout(() => { typing = null; if (keep()) commit(); }, DESK.typing) };
    };
    name.addEventListener('input', () => {
      if (textOf(name).length > NAME_CHARS) name.textContent = cutChars(textOf(name), NAME_CHARS);
      typed();
    });
    text.addEventListener('input', typed);
    name.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      text.focus?.();
    });
    node.addEventListener('focusout', (e) => {
      if (e.relatedTarget && node.contains(e.relatedTarget)) return;
      const changed = keep();
      const left = papers.get(p.id);
      if (left && !left.text && !left.name) { papers.drop(p.id); commit(); return; }
      if (changed) commit(); else draw();
    });
    corner.addEventListener('pointerdown', (e) => resizeFrom(e, node, p));
  }

  function flushTyping() {
    const t = typing;
    if (!t) return;
    timers.clearTimeout(t.timer);
    typing = null;
    if (t.keep()) commit();
  }

  function resizeFrom(e, node, p) {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const x0 = e.clientX;
    const y0 = e.clientY;
    const w0 = node.offsetWidth || p.w || 200;
    const h0 = node.offsetHeight || p.h || 150;
    let size = null;
    node.classList.add('sizing');
    const move = (m) => {
      size = {
        w: Math.round(Math.min(NOTE_W[1], Math.max(NOTE_W[0], w0 + m.clientX - x0))),
        h: Math.round(Math.min(NOTE_H[1], Math.max(NOTE_H[0], h0 + m.clientY - y0))),
      };
      node.style.width = `${size.w}px`;
      node.style.height = `${size.h}px`;
    };
    const up = () => {
      doc.removeEventListener('pointermove', move);
      doc.removeEventListener('pointerup', up);
      doc.removeEventListener('pointercancel', up);
      node.classList.remove('sizing');
      if (size) { papers.edit(p.id, size); commit(); }
    };
    doc.addEventListener('pointermove', move);
    doc.addEventListener('pointerup', up);
    doc.addEventListener('pointercancel', up);
  }

  // ---- lists ----

  function buildList(node, p) {
    const plus = button('lplus', '+');
    plus.setAttribute('aria-label', 'Another list');
    plus.addEventListener('click', () => {
      const q = place('list', { title: NEW_LIST }, spotNext(p.id, 240));
      if (!q) { say(padFullLine(), 4); return; }
      commit();
      focusIn(q.id, '.list-title', true);
    });
    const asks = () => { const l = papers.get(p.id); return !!l && (l.items.length > 0 || l.title !== NEW_LIST); };
    const x = sureButton('Throw away', asks, DESK_LINES.sureList, () => { papers.drop(p.id); commit(); });
    const title = editable('list-title', p.title, 'List');
    title.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); title.blur?.(); } });
    title.addEventListener('focusout', () => {
      const t = textOf(title).replace(/\s+/g, ' ').trim();
      if (!t) { title.textContent = plain(p.title); return; }
      if (t !== p.title) { papers.edit(p.id, { title: cutChars(t, LINE_CHARS) }); commit(); }
    });
    const ul = el('ul', 'list-items');
    for (const it of p.items) ul.append(itemRow(p, it));
    node.append(plus, x, title, ul);
    if (p.items.length < ITEMS_MAX) {
      const add = el('input', 'list-add');
      add.type = 'text';
      add.placeholder = 'Add an item';
      add.maxLength = LINE_CHARS;
      const addNow = () => {
        const t = add.value;
        if (!t.trim()) return false;
        add.value = '';
        if (papers.addItem(p.id, t)) commit();
        return true;
      };
      add.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); addNow(); } });
      add.addEventListener('blur', addNow);
      node.append(add);
    }
    const n = p.items.filter((i) => i.done).length;
    if (n) {
      const clear = button('list-clear', `Clear ${n} ticked`);
      clear.addEventListener('click', () => { if (papers.clearDone(p.id)) commit(); });
      node.append(clear);
    }
  }

  function itemRow(p, it) {
    const li = el('li', it.done ? 'done' : '');
    const check = button('check', '');
    check.setAttribute('role', 'checkbox');
    check.setAttribute('aria-checked', String(it.done));
    check.setAttribute('aria-label', plain(it.t));
    check.addEventListener('click', () => tickByHand(p.id, it.id));
    const t = editable('item-text', it.t, '');
    t.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); t.blur?.(); } });
    t.addEventListener('focusout', () => {
      const v = textOf(t);
      if (v.replace(/\s+/g, ' ').trim() === it.t) return;
      papers.editItem(p.id, it.id, v);
      commit();
    });
    li.append(check, t);
    return li;
  }

  function tickByHand(listId, itemId) {
    const item = papers.tick(listId, itemId);
    if (!item) return;
    commit();
    const l = papers.get(listId);
    if (item.done && l && l.items.length && l.items.every((i) => i.done)) {
      act(['excited']);
      say(DESK_LINES.everything(l.title), 3);
    }
  }

  // ---- day and object papers ----

  function takeOff(p) {
    const x = button('px', '×');
    x.setAttribute('aria-label', 'Take off the screen');
    x.addEventListener('click', () => { papers.hide(p.id); commit(); });
    return x;
  }

  function buildDay(node, p) {
    if (p.look === 'glass') node.classList.add('glass');
    if (p.big) node.classList.add('big');
    node.append(el('div', 'grip'), takeOff(p));
    const fill = views.get('day');
    if (typeof fill === 'function') {
      try { fill(p, node); } catch (e) { ctx.win?.console?.error?.(e); }
    }
  }

  function buildObj(node, p) {
    node.append(takeOff(p));
    let v = null;
    try { v = typeof ctx.room?.objectView === 'function' ? ctx.room.objectView(p.o) : null; } catch { v = null; }
    if (!v) {
      node.append(el('p', 'obj-name', DESK_LINES.objGone));
      return;
    }
    const art = el('div', 'obj-art');
    // Only a drawing the room built as an element; never markup from a text.
    if (v.art && typeof v.art === 'object' && typeof v.art.cloneNode === 'function') art.append(v.art.cloneNode(true));
    node.append(art, el('div', 'obj-val', String(v.value ?? '')), el('div', 'obj-name', String(v.name ?? '')));
    node.addEventListener('dblclick', () => {
      try { ctx.room?.useObject?.(p.o); } catch (e) { ctx.win?.console?.error?.(e); }
    });
  }

  // ---- dragging ----

  const NO_DRAG = 'button, input, select, a, .nsize, .dw-gear';

  function pressed(e, node, p) {
    if (e.button !== 0 || press) return;
    const t = e.target;
    if (t?.closest?.(NO_DRAG)) return;
    if (p.k === 'day' && !t?.closest?.('.grip')) return;
    const field = t?.closest?.('[contenteditable]');
    if (field && doc.activeElement && field.contains(doc.activeElement)) return;
    press = {
      node, p, field, still: p.k === 'note' || p.k === 'list', x0: e.clientX, y0: e.clientY, moved: false, over: null,
      left0: Number.parseFloat(node.style.left) || 0, top0: Number.parseFloat(node.style.top) || 0,
    };
    doc.addEventListener('pointermove', dragMove);
    doc.addEventListener('pointerup', dragEnd);
    doc.addEventListener('pointercancel', dragEnd);
  }

  function targetAt(x, y, self) {
    let hit = null;
    for (const n of nodes.values()) {
      if (n === self) continue;
      const r = n.getBoundingClientRect?.();
      if (r && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) hit = n;
    }
    return hit;
  }

  function dragMove(e) {
    const d = press;
    if (!d) return;
    const dx = e.clientX - d.x0;
    const dy = e.clientY - d.y0;
    if (!d.moved) {
      if (Math.hypot(dx, dy) < (phone ? DESK.dragPhone : DESK.drag)) return;
      d.moved = true;
      d.node.classList.add('held');
    }
    const { W, H } = view();
    const width = d.node.offsetWidth || rectOf(d.p).width;
    d.left = Math.max(8, Math.min(W - width - 8, d.left0 + dx));
    d.top = Math.max(8, Math.min(H - 80, d.top0 + dy));
    d.node.style.left = `${Math.round(d.left)}px`;
    d.node.style.top = `${Math.round(d.top)}px`;
    const over = targetAt(e.clientX, e.clientY, d.node);
    if (over !== d.over) {
      d.over?.classList.remove('drop-here');
      over?.classList.add('drop-here');
      d.over = over;
    }
  }

  function dragEnd(e) {
    const d = press;
    press = null;
    doc.removeEventListener('pointermove', dragMove);
    doc.removeEventListener('pointerup', dragEnd);
    doc.removeEventListener('pointercancel', dragEnd);
    if (!d) return;
    d.node.classList.remove('held');
    d.over?.classList.remove('drop-here');
    if (!d.moved) {
      if (e?.type === 'pointerup' && (d.p.k === 'note' || d.p.k === 'list')) caretAt(d, e);
      return;
    }
    const { W, H } = view();
    if (d.over) papers.stack(d.p.id, d.over.dataset.id);
    else papers.moveTo(d.p.id, d.left / W, d.top / H);
    commit();
  }

  /** A click without a drag: the caret goes where the paper was clicked. */
  function caretAt(d, e) {
    const field = d.field ?? (d.p.k === 'note' ? d.node.querySelector('.note-text') : null);
    if (!field) return;
    field.focus?.();
    try {
      const r = doc.caretRangeFromPoint?.(e.clientX, e.clientY);
      if (r && field.contains(r.startContainer)) {
        const sel = ctx.win?.getSelection?.();
        sel?.removeAllRanges?.();
        sel?.addRange?.(r);
      }
    } catch { /* the caret stays where focus put it */ }
  }

  // ---- focus and flashing ----

  function flash(id) {
    const node = nodeOf(id);
    if (!node) return;
    node.classList.add('drop-here');
    timers.setTimeout(() => node.classList.remove('drop-here'), DESK.flash);
  }

  function focusIn(id, selector, select = false) {
    const node = nodeOf(id);
    const f = node?.querySelector(selector);
    if (!f) return;
    f.focus?.();
    if (select) {
      try {
        const r = doc.createRange?.();
        r?.selectNodeContents?.(f);
        const sel = ctx.win?.getSelection?.();
        sel?.removeAllRanges?.();
        if (r) sel?.addRange?.(r);
      } catch { /* focused without the selection */ }
    }
  }

  function focusPaper(id) {
    const p = papers.get(String(id ?? ''));
    if (!p) return false;
    if (!nodeOf(p.id)) { bring(p.id); commit(); }
    flash(p.id);
    const node = nodeOf(p.id);
    const f = node?.querySelector('.note-text') ?? node?.querySelector('.list-add') ?? node?.querySelector('button');
    f?.focus?.();
    return true;
  }

  /** The papers out on the screen as the pins window draws them: no editing, no drag marks. */
  function fronts() {
    if (phone || layer.hidden) return [];
    const out = [];
    for (const node of nodes.values()) {
      const c = node.cloneNode(true);
      c.classList.remove('dragging', 'drop-here', 'held');
      for (const n of [c, ...c.querySelectorAll('[contenteditable]')]) n.removeAttribute('contenteditable');
      for (const n of c.querySelectorAll('.drop-here, .dragging')) n.classList.remove('drop-here', 'dragging');
      out.push({ id: node.dataset.id, html: c.outerHTML });
    }
    return out;
  }

  // ---- opening ----

  function pile(list, lines, make) {
    const away = list.filter((p) => !p.out);
    if (!away.length) {
      const p = make();
      if (!p) { say(padFullLine(), 4); return null; }
      commit();
      return p;
    }
    const s = spot();
    const [first, ...rest] = away;
    papers.show(first.id, s.x, s.y);
    for (const p of rest) papers.stack(p.id, first.id);
    commit();
    say(away.length === 1 ? lines.one(first) : lines.pile, 4);
    return papers.get(away.at(-1).id);
  }

  function firstTime(key, line) {
    if (store.get(key) === '1') return;
    store.set(key, '1');
    say(line, 6);
  }

  function newNote() {
    const p = place('note', {});
    if (!p) { say(padFullLine(), 4); return null; }
    commit();
    focusIn(p.id, '.note-text');
    return p;
  }

  function newList() {
    const p = place('list', { title: NEW_LIST });
    if (!p) { say(padFullLine(), 4); return null; }
    commit();
    focusIn(p.id, '.list-title', true);
    return p;
  }

  function openNotes() {
    // Oldest at the bottom, so the newest note is the one on top of the pile.
    return pile(papers.notes().reverse(), { one: () => DESK_LINES.oneNote, pile: DESK_LINES.pileNotes }, () => {
      const p = place('note', {});
      if (!p) return null;
      commit();
      focusIn(p.id, '.note-text');
      firstTime('noteHow', DESK_LINES.noteHow);
      return p;
    });
  }

  function openLists() {
    return pile(papers.lists().reverse(), { one: (p) => DESK_LINES.oneList(p.title), pile: DESK_LINES.pileLists }, () => {
      const p = place('list', { title: NEW_LIST });
      if (!p) return null;
      commit();
      focusIn(p.id, '.list-title', true);
      firstTime('listHow', DESK_LINES.listHow);
      return p;
    });
  }

  /** The notes or the lists, with the chat panel and any card out of the way. */
  function open(kind) {
    try { ctx.chat?.close?.(); } catch { /* no panel */ }
    try { ctx.cards?.closeCard?.(); } catch { /* no card */ }
    return kind === 'lists' ? openLists() : openNotes();
  }

  // ---- chat ----

  function answer(line) {
    const intent = readLine(line);
    if (!intent) return false;
    const rev = papers.rev();
    const r = respond(intent, {
      papers,
      place: (kind, fields) => place(kind, fields),
      bring,
      open: (kind) => open(kind),
      flash: (id) => timers.setTimeout(() => flash(id), 0),
      pick: (list) => ctx.pick(list),
    });
    if (!r) return false;
    if (papers.rev() !== rev) commit();
    if (r.acts.length) act(r.acts);
    if (r.line) say(r.line, r.secs);
    return true;
  }

  /** A note an outside AI agent shows: out at a free spot; null when the pad is full. */
  function agentNote(text) {
    const p = place('note', { text: cutChars(String(text ?? ''), NOTE_CHARS), from: 'agent' });
    if (!p) return null;
    commit();
    return p;
  }

  const outFlash = (id) => { if (papers.get(id)?.out) timers.setTimeout(() => flash(id), 0); };

  const forRoutines = {
    get: (id) => papers.get(String(id ?? '')),
    write(id, text, mode) {
      const p = papers.get(String(id ?? ''));
      if (p?.k !== 'note') return null;
      const t = String(text ?? '');
      const next = mode === 'add' && p.text ? `${p.text}\n${t}` : t;
      const r = papers.edit(p.id, { text: next });
      commit();
      outFlash(p.id);
      return r;
    },
    add(id, items) {
      const p = papers.get(String(id ?? ''));
      if (p?.k !== 'list') return null;
      const added = [];
      for (const t of Array.isArray(items) ? items : [items]) {
        const it = papers.addItem(p.id, String(t ?? ''));
        if (it) added.push(it);
      }
      if (!added.length) return null;
      commit();
      outFlash(p.id);
      return added;
    },
    make(text, name) {
      const fields = { text: cutChars(String(text ?? ''), NOTE_CHARS) };
      if (name) fields.name = cutChars(String(name), NAME_CHARS);
      const p = place('note', fields);
      if (p) commit();
      return p;
    },
    makeList(title) {
      const p = place('list', { title: cutChars(String(title ?? '').trim(), 40) || 'List' });
      if (p) commit();
      return p;
    },
    drop(id) {
      const ok = papers.drop(String(id ?? ''));
      if (ok) commit();
      return ok;
    },
    full: () => papers.full(),
    mostItems: ITEMS_MAX,
  };

  // ---- for other modules ----

  /** Adds a paper, or changes the one with that id; the record, or null. */
  function put(fields) {
    const have = fields?.id ? papers.get(fields.id) : null;
    const p = have ? papers.edit(have.id, fields) : papers.add(fields ?? {});
    if (p) commit();
    return p;
  }

  function refreshViews() {
    for (const node of nodes.values()) {
      if ((node.classList.contains('k-day') || node.classList.contains('k-obj')) && !node.contains(doc.activeElement)) node.sig = null;
    }
    draw();
  }

  const desk = {
    answer, open, openNotes, openLists, newNote, newList, agentNote, forRoutines, fronts, focusPaper,
    put,
    remove(id) {
      const ok = papers.drop(String(id ?? ''));
      if (ok) commit();
      return ok;
    },
    papers: () => papers.live(),
    get: (id) => papers.get(String(id ?? '')),
    /** Out on the screen: at (x, y) when given, else where it was. */
    show(id, x, y) {
      const p = papers.show(String(id ?? ''), x, y);
      if (p) commit();
      return p;
    },
    hide(id) {
      const p = papers.hide(String(id ?? ''));
      if (p) commit();
      return p;
    },
    freeSpot: spot,
    spotNextTo: spotNext,
    flash,
    provideView(kind, fill) {
      if (typeof fill === 'function') views.set(String(kind), fill);
      refreshViews();
    },
    refreshViews,
    merge: receive,
    all: () => papers.all(),
    notes: () => papers.notes(),
    lists: () => papers.lists(),
    count() {
      const lists = papers.lists();
      return { notes: papers.notes().length, lists: lists.length, left: lists.reduce((n, l) => n + l.items.filter((i) => !i.done).length, 0) };
    },
    onChange(fn) {
      if (typeof fn !== 'function') return () => {};
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    /** Asks the other devices for their desk (they answer with a "desk" share). */
    askOthers: () => send({ kind: 'deskWant' }),
    redraw: draw,
    model: papers,
    layer,
  };

  // Own devices (the main window only): each change goes out; a "desk" from the others merges.
  ctx.devices?.take?.('desk', (v) => { receive(v?.papers); });
  ctx.devices?.take?.('deskWant', () => { share(); });
  if (typeof ctx.friends?.self === 'function') timers.setTimeout(() => send({ kind: 'deskWant' }), DESK.want);
  timers.setInterval(refreshViews, DESK.refresh);
  // Papers keep their fractions of the window; a new window size places them again.
  ctx.win?.addEventListener?.('resize', () => draw());
  ctx.provideFeature?.('notes', () => open('notes'));
  ctx.provideFeature?.('lists', () => open('lists'));

  draw();
  ctx.desk = desk;
  return desk;
}
