// What the person sees of jobs in the main window: each AI app's conversation in the chat panel's
// app tabs and the pop-out columns, the job card for questions and results, the bot's
// announcements when a job ends (and the pictures it brings into the room), the ring beside the bot
// while an app works or asks, and the "Your AI apps" group of the Account card. The job engine
// does the work; this module answers its view callbacks.
//
// createJobs(ctx, {engine, objects, wantsWrite}) builds the engine with engine(ctx, options)
// (createJobEngine of engine.js; options: invoke, friends, store, computer, here, name, botName,
// helpersOff, check, now, objects (passed through) and view, the callbacks say, changed,
// threadChanged, handedOff, reopen, sendPictures, askPhone, panelChanged, clayFull, clayMade,
// clayRecipe, clayChanged) and sets ctx.jobs: the engine's members (reached through the prototype:
// hear, reaches, tell, mirror, jobDone, on, quiet, post, makeThing, …) plus apps(), findApps(),
// renderThread(log, app, {markRead}), threadSignature(app), busyWith(app), ask(app, line),
// newChat(app), talk(app), panel(box), isUnread(app), markRead(app), shown(app),
// showThread(app, panel), leaveThread(app, panel), reopen(), openItem(item), placeRing().
// wantsWrite(text) tells whether a typed line asks to change files (the engine's rule unless
// given). It provides the Account
// card's section "apps", and calls findApps once.
//
// It looks up, when called: chat (isOpen, tab, node, drawTabs), popOutOf, popOuts, refreshPopOut,
// talkTo, cards, account, botSay, botAsk, pet, noteEvent, deliveries, visitBusy, fileAccess
// (readPicture, sendPath, devices), room (addPhoto, keepSent, clayFull, clayAdd, clayRecipe,
// keepNewLook, clayDeliver), openViewer, viewer, saveBlob, copyText, botRect, pointer, pressing,
// dragging, ui.
import { cutChars, textMakers } from '../page/helpers.js';
import { deviceKind } from '../page/platformTexts.js';
import { heldByPointer } from '../stage/frame.js';
import { createAppsPanel } from './apps-panel.js';
import { createThreadView } from './thread.js';
import { wantsWrite as linesWantWrite } from './requests.js';
import {
  APP_TINTS, LINES, appLabel, appName, picturesOf, planAnnounce, readUnread, statusText,
} from './view-rules.js';

export const APP_LINE_MAX = 4000;
const BOT_LINE_MAX = 160;
const OTHER_TINT = '#b69cff';
const BUSY = new Set(['working', 'sending', 'answered']);
const RING_PX = 30; // the job ring's size (jobs.css)

export function createJobs(ctx, { engine, objects = null, wantsWrite = linesWantWrite }) {
  const store = ctx.store;
  const { el, button } = textMakers(ctx);
  const say = (text, secs = 5) => (ctx.botSay ?? ctx.say)?.(text, secs);
  const sayAsked = (text, secs) => (ctx.botSay ?? ctx.say)?.(text, secs, { asked: true });
  const seen = new Set(); // "id status" of every announcement made
  let cardItem = null; // the id of the item the job card shows
  let thinking = false;
  let tab = null; // {p, app}: the chat panel's app tab we drew last
  let panelBox = null;
  let ring = null;
  let ringOn = false;

  const view = {
    say: (text) => say(text, 5),
    changed, threadChanged: (app) => chatChanged(app), handedOff, reopen, sendPictures, askPhone,
    panelChanged: () => { redrawPanel(); updateRing(); },
    clayFull: () => !!ctx.room?.clayFull?.(),
    clayMade(app, recipe, said) {
      const id = ctx.room?.clayAdd?.(recipe, { by: appName(app) || appLabel({ app }), said });
      // Without a delivery the new object waits in the box.
      if (id != null) ctx.room?.clayDeliver?.(id);
      return id ?? null;
    },
    clayRecipe: (id) => ctx.room?.clayRecipe?.(id) ?? null,
    clayChanged: (id, look) => ctx.room?.keepNewLook?.(id, look),
  };

  const core = engine(ctx, {
    invoke: ctx.invoke,
    friends: ctx.friends ?? null,
    store,
    computer: true,
    here: 'your computer',
    name: deviceKind(),
    botName: () => String(ctx.bot?.name ?? ''),
    helpersOff: () => store.get('agents') === 'off',
    check: () => ctx.invoke('job_check'),
    now: () => ctx.clock.now(),
    objects,
    view,
  });

  const thread = createThreadView(ctx, core, { changed: (app) => chatChanged(app) });
  const panel = createAppsPanel(ctx, core, { talk: () => talk(), redraw: redrawPanel });
  const itemsOf = () => [...(core.items?.values?.() ?? [])].filter((i) => i && typeof i === 'object');

  // ---- apps, unread marks, what is on screen ----

  function apps() {
    let list;
    try { list = core.apps(); } catch { list = []; }
    return (Array.isArray(list) ? list : [])
      .filter((a) => a && typeof a.id === 'string' && a.id)
      .map((a) => ({ id: a.id, name: appName(a.id) || appLabel({ app: typeof a.name === 'string' ? a.name : a.id }) }));
  }
  const listed = (app) => apps().some((a) => a.id === app);

  async function findApps() {
    try {
      return await core.findApps();
    } finally {
      chatChanged();
    }
  }

  const unread = () => readUnread(store.get('jobUnread'));
  const isUnread = (app) => unread()[app] === 1;
  function setUnread(app, on) {
    const u = unread();
    if ((u[app] === 1) === on) return;
    if (on) u[app] = 1; else delete u[app];
    store.set('jobUnread', JSON.stringify(u));
    drawTabs();
  }
  const markRead = (app) => setUnread(app, false);

  /** The app's conversation is in view: the chat panel on its tab, or a pop-out not marked unseen. */
  function shown(app) {
    if (ctx.chat?.isOpen?.() && ctx.chat.tab === app) return true;
    const label = ctx.popOutOf?.(app);
    return !!label && ctx.popOuts?.get?.(label)?.seen !== false;
  }

  function drawTabs() {
    try { ctx.chat?.drawTabs?.(); } catch { /* no panel */ }
  }

  /** The chat's tabs again, and the conversation of `app` (any app when none is named) where it shows. */
  function chatChanged(app = null) {
    drawTabs();
    if (tab && (app == null || tab.app === app)) drawTab();
    const label = app ? ctx.popOutOf?.(app) : null;
    if (label) Promise.resolve(ctx.refreshPopOut?.(label)).catch(() => {});
    updateRing();
  }

  // ---- the chat panel's app tab ----

  function install(p) {
    if (p.jobParts) return p.jobParts;
    const name = p.parts.top?.querySelector?.('.who-name') ?? null;
    const parts = {
      log: el('div', 'log app-log'),
      bar: el('div', 'app-bar'),
      fresh: button('app-new', 'New chat'),
      name,
      botName: name?.textContent ?? '',
      tint: p.node.style.getPropertyValue('--bot'),
    };
    parts.log.hidden = true;
    parts.bar.hidden = true;
    parts.bar.append(parts.fresh);
    p.parts.log.after(parts.log);
    p.parts.line.before(parts.bar);
    parts.fresh.addEventListener('click', () => { if (tab?.p === p) newChat(tab.app); });
    p.jobParts = parts;
    return parts;
  }

  const tabShows = () => !!tab && !!ctx.chat?.isOpen?.() && ctx.chat.node === tab.p.node && tab.p.tab === tab.app;

  function drawTab() {
    if (!tabShows()) return;
    const { p, app } = tab;
    const parts = p.jobParts;
    thread.render(parts.log, app);
    parts.fresh.disabled = !!core.busy(app);
    p.node.classList.toggle('app-busy', !!core.busy(app));
    markRead(app);
  }

  /** The panel hands an app's tab over: our log, "New chat" and the app's hint and line length. */
  function showThread(app, p) {
    if (!p?.node || !p.parts) return;
    const parts = install(p);
    tab = { p, app };
    const name = appName(app) || appLabel({ app });
    p.node.classList.add('agent');
    p.node.style.setProperty('--bot', APP_TINTS[app] ?? OTHER_TINT);
    if (parts.name) parts.name.textContent = name;
    if (p.parts.mind) p.parts.mind.hidden = true;
    parts.log.hidden = false;
    parts.bar.hidden = false;
    const box = p.parts.box;
    box.maxLength = APP_LINE_MAX;
    box.setAttribute('maxlength', String(APP_LINE_MAX));
    box.setAttribute('aria-label', LINES.hint(name));
    drawTab();
    // The panel words its own hint right after handing the tab over.
    Promise.resolve().then(() => { if (tab?.p === p && tab.app === app && p.tab === app) box.placeholder = LINES.hint(name); });
  }

  function leaveThread(app, p) {
    const parts = p?.jobParts;
    if (!parts) return;
    if (tab?.p === p) tab = null;
    p.node.classList.remove('agent', 'app-busy');
    if (parts.tint) p.node.style.setProperty('--bot', parts.tint); else p.node.style.removeProperty('--bot');
    if (parts.name) parts.name.textContent = parts.botName;
    if (p.parts.mind) p.parts.mind.hidden = false;
    parts.log.hidden = true;
    parts.bar.hidden = true;
    const box = p.parts.box;
    box.maxLength = BOT_LINE_MAX;
    box.setAttribute('maxlength', String(BOT_LINE_MAX));
  }

  // ---- what the chat and the pop-outs call ----

  function renderThread(log, app, { markRead: read = false } = {}) {
    thread.render(log, app);
    if (read) markRead(app);
  }

  const threadSignature = (app) => thread.signature(app);
  const busyWith = (app) => !!core.busy(app);

  /** A typed line for an app (its tab or a pop-out column). */
  function ask(app, line) {
    const text = cutChars(String(line ?? '').trim(), APP_LINE_MAX);
    if (!text) return Promise.resolve();
    let write = false;
    try { write = wantsWrite(text) === true; } catch { write = false; }
    return Promise.resolve().then(() => core.request(app, text, write)).catch(() => {});
  }

  function newChat(app) {
    if (core.busy(app)) return false;
    core.newChat(app);
    markRead(app);
    chatChanged(app);
    return true;
  }

  /** Opens the chat with an app, or with the first one here. */
  async function talk(app = null) {
    if (!app || !listed(app)) { try { await findApps(); } catch { /* as it was */ } }
    const target = app || apps()[0]?.id || null;
    if (target && listed(target)) {
      ctx.talkTo?.(target);
      return true;
    }
    say(app ? LINES.notSetUp(appName(app) || appLabel({ app })) : LINES.noApps, 5);
    return false;
  }

  // ---- the engine's view callbacks ----

  function changed(item) {
    if (!item || typeof item !== 'object') return;
    redrawPanel();
    const type = item.type ?? 'job';
    if (type === 'job') {
      setThinking();
      announceItem(item);
    } else if (type === 'tell') {
      const label = appLabel(item);
      say(core.unlocked() ? LINES.tellLine(label, String(item.text ?? '')) : LINES.locked(label), 5);
    } else if (type === 'ask') {
      if (item.status === 'answered' || item.status === 'expired') closeCardOf(item.id);
      if (item.status === 'answered' && item.answeredBy && item.answeredBy !== 'your computer') {
        say(LINES.answeredOn(String(item.answeredBy)), 5);
      }
    }
    if (cardItem === item.id && ctx.cards?.kind?.() === 'jobs' && ctx.cards.node) fillCard(ctx.cards.node, item);
    updateRing();
  }

  function setThinking() {
    const any = itemsOf().some((i) => (i.type ?? 'job') === 'job' && i.status === 'working');
    if (any === thinking) return;
    thinking = any;
    if (ctx.pet) ctx.pet.thinking = any;
  }

  function announceItem(item) {
    chatChanged(item.app);
    const plan = planAnnounce(item, { seen, unlocked: !!core.unlocked(), shown: shown(item.app) });
    if (!plan) return;
    seen.add(plan.key);
    if (plan.event) { try { ctx.noteEvent?.('app', plan.event, `app:${item.id}`); } catch { /* the log is best effort */ } }
    if (plan.feel) { try { ctx.pet?.feel?.(...plan.feel); } catch { /* no pet */ } }
    if (plan.bring) {
      core.markUp(item.app, item.id);
      bringPictures(item.app, picturesOf(item));
    }
    if (plan.unread) { setUnread(item.app, true); chatChanged(item.app); }
    if (plan.announce) announce(item.app, plan.announce.text, plan.announce.lasting, plan.announce.status);
  }

  /** A delivery by the bot when deliveries exist, else what it brings at once. */
  function deliver(d) {
    if (typeof ctx.deliveries?.bring === 'function') {
      try { ctx.deliveries.bring(d); return; } catch { /* run below */ }
    }
    Promise.resolve().then(d.run).catch(() => {});
  }

  function announce(app, text, lasting, status) {
    if (!lasting) { sayAsked(text, 6); return; }
    const name = appLabel({ app });
    const opening = () => {
      const elsewhere = ctx.chat?.isOpen?.() && (ctx.chat.tab ?? 'bot') !== app;
      if (ctx.cards?.isOpen?.() || ctx.visitBusy?.() || elsewhere) sayAsked(text, 6);
      else ctx.talkTo?.(app);
    };
    if (status === 'waiting') opening();
    else deliver({ kind: 'parcel', evenInChat: true, leaving: LINES.parcel(name), run: opening });
  }

  async function bringPictures(app, paths) {
    const name = appLabel({ app });
    const blobs = [];
    for (const path of paths.slice(0, 4)) {
      try {
        const b = await ctx.fileAccess.readPicture(path);
        if (b) blobs.push(b);
      } catch { /* dropped */ }
    }
    if (!blobs.length) { sayAsked(LINES.pictureMissing(name), 5); return; }
    let thumb = '';
    try { thumb = ctx.win?.URL?.createObjectURL?.(blobs[0]) ?? ''; } catch { thumb = ''; }
    deliver({
      kind: 'parcel',
      thumb,
      evenInChat: true,
      leaving: LINES.pictureParcel(name),
      run: async () => {
        if (thumb) { try { ctx.win.URL.revokeObjectURL(thumb); } catch { /* gone */ } }
        let all = true;
        for (const b of blobs) {
          let ok = false;
          try { ok = (await ctx.room.keepSent(b, { from: name, why: 'made' })) === true; } catch { ok = false; }
          if (!ok) all = false;
        }
        if (!all) sayAsked(LINES.albumsFull(name), 5);
      },
    });
  }

  function handedOff(app) {
    if (!shown(app) && listed(app)) say(LINES.passed(appName(app) || appLabel({ app })), 5);
  }

  /** The current item, else the newest that is neither a tell item nor own: a job's chat, else its card. */
  function reopen() {
    let item = null;
    try { item = core.current?.() ?? null; } catch { item = null; }
    if (!item) {
      const rest = itemsOf().filter((i) => i.type !== 'tell' && !i.own);
      item = rest.reduce((a, b) => (!a || (Number(b.at) || 0) >= (Number(a.at) || 0) ? b : a), null);
    }
    if (!item) return false;
    if ((item.type ?? 'job') === 'job' && listed(item.app)) ctx.talkTo?.(item.app);
    else openItem(item);
    return true;
  }

  async function askPhone(name, answer) {
    let r = null;
    try {
      const a = await ctx.botAsk(LINES.phoneAsk(String(name ?? 'Your phone')), ['Yes', 'No'], 60);
      r = a === 'Yes' ? true : a === 'No' ? false : null;
    } catch { r = null; }
    if (typeof answer === 'function') answer(r);
    return r;
  }

  const sent = (path, device) => Promise.resolve().then(() => ctx.fileAccess.sendPath(path, device)).then(() => true, () => false);

  async function toAnyDevice(path) {
    let list = [];
    try { list = await ctx.fileAccess.devices(); } catch { list = []; }
    for (const d of Array.isArray(list) ? list : []) {
      if (d?.name && await sent(path, String(d.name))) return true;
    }
    return false;
  }

  async function sendPictures(paths, name) {
    let missed = false;
    for (const path of picturesOf({ pictures: paths })) {
      let ok = await sent(path, name ? String(name) : '');
      if (!ok && name) ok = await toAnyDevice(path);
      if (!ok) missed = true;
    }
    if (missed) sayAsked(LINES.phoneMissed, 5);
  }

  // ---- the job card ----

  function closeCardOf(id) {
    if (cardItem !== id || ctx.cards?.kind?.() !== 'jobs') return;
    cardItem = null;
    ctx.cards.closeCard();
  }

  function openItem(item) {
    const card = ctx.cards?.openCard?.('jobs');
    if (!card) return null;
    cardItem = item.id;
    fillCard(card, item);
    try { ctx.pet?.poke?.(); } catch { /* no pet */ }
    return card;
  }

  function stopButton(item) {
    const b = button('ghost', 'Stop');
    b.addEventListener('click', () => { b.disabled = true; core.stop(item.id); });
    return b;
  }

  function fillCard(card, item) {
    card.replaceChildren();
    const label = appLabel(item);
    const status = String(item.status ?? '');
    const heading = (text) => card.append(el('h3', '', text));
    const note = (text) => { if (text) card.append(el('p', 'note', text)); };
    const row = () => { const r = el('div', 'row'); card.append(r); return r; };
    const request = typeof item.text === 'string' ? item.text : '';
    if (!core.unlocked()) {
      heading(BUSY.has(status) ? LINES.cardWorking(label) : LINES.cardSomething(label));
      note(LINES.unlockSee);
      const r = row();
      const b = button('yes', 'Unlock');
      b.addEventListener('click', async () => {
        b.disabled = true;
        let ok = false;
        try { ok = (await core.unlock()) === true; } catch { ok = false; }
        b.disabled = false;
        if (ok && cardItem === item.id && ctx.cards?.node === card) fillCard(card, core.items?.get?.(item.id) ?? item);
      });
      r.append(b);
      if (BUSY.has(status)) r.append(stopButton(item));
    } else if (status === 'waiting') {
      heading(item.type === 'ask' ? label : LINES.cardWants(label));
      card.append(el('p', 'ask', String(item.question ?? '')));
      if (item.type !== 'ask') note(request);
      const r = row();
      const choices = Array.isArray(item.choices) ? item.choices.filter((c) => typeof c === 'string') : [];
      choices.forEach((c, i) => {
        const b = button(i ? 'ghost' : 'yes', c);
        b.addEventListener('click', () => {
          for (const n of r.querySelectorAll('button')) n.disabled = true;
          core.answer(item.id, c);
        });
        r.append(b);
      });
    } else if (BUSY.has(status)) {
      heading(LINES.cardWorking(label));
      note(request);
      if (item.by) note(item.write ? LINES.fromMay(String(item.by)) : LINES.fromRead(String(item.by)));
      row().append(stopButton(item));
    } else {
      heading(statusText(status, label) || LINES.cardFinished(label));
      note(request);
      const answer = typeof item.answer === 'string' ? item.answer : '';
      const pictures = picturesOf(item);
      const said = answer || (status === 'done' ? LINES.silent : '');
      if (said) card.append(el('div', pictures.length ? 'answer short' : 'answer', said));
      if (pictures.length) {
        const box = el('div', 'pics');
        thread.pictures(box, item, item.app, { title: request, onUp: () => core.markUp(item.app, item.id) });
        card.append(box);
      } else if (answer) {
        const copy = button('ghost', 'Copy');
        copy.addEventListener('click', () => {
          Promise.resolve(ctx.copyText?.(answer)).then(() => { copy.textContent = 'Copied'; }, () => {});
        });
        row().append(copy);
      }
    }
    ctx.cards?.addClose?.();
  }

  // ---- the ring beside the bot ----

  function updateRing() {
    let item = null;
    try { item = core.current?.() ?? null; } catch { item = null; }
    if (!ring) {
      if (!item || !ctx.ui) return;
      ring = button('job-ring hide');
      ring.append(el('span', 'job-ring-mark'));
      ring.addEventListener('click', () => reopen());
      ctx.ui.append(ring);
    }
    ringOn = !!item;
    placeRing();
    if (!item) return;
    const label = appLabel(item);
    const waiting = item.status === 'waiting';
    ring.classList.toggle('waiting', waiting);
    ring.style.setProperty('--tint', APP_TINTS[item.app] ?? OTHER_TINT);
    ring.firstChild.textContent = waiting ? '?' : Array.from(label)[0] ?? '';
    const says = waiting ? LINES.ringWaiting(label) : LINES.ringWorking(label);
    ring.setAttribute('aria-label', says);
    ring.title = says;
  }

  /** Each frame: the ring stays by the bot's head, and out of the way while the bot is hidden. */
  function placeRing() {
    if (!ring) return;
    const hide = !ringOn || !!ctx.pet?.hidden;
    if (hide !== ring.classList.contains('hide')) ring.classList.toggle('hide', hide);
    if (hide) return;
    const r = ctx.botRect;
    if (!r || !(r.w > 0)) return;
    // Kept still under the pointer: the bot turning to the pointer would move it from under the hand.
    const at = ring.style.left ? { x: parseFloat(ring.style.left), y: parseFloat(ring.style.top) } : null;
    const spot = at && { left: at.x, top: at.y + RING_PX / 2, w: RING_PX, h: RING_PX };
    if (heldByPointer(ctx, spot)) return;
    const left = `${Math.round(r.x + r.w - 10)}px`;
    const top = `${Math.round(r.y + 10)}px`;
    if (ring.style.left !== left) ring.style.left = left;
    if (ring.style.top !== top) ring.style.top = top;
  }

  // ---- the Account card's group ----

  function drawPanel(box) {
    panelBox = box ?? null;
    panel.draw(box);
  }

  function redrawPanel() {
    if (ctx.cards?.kind?.() === 'account' && ctx.account?.redraw) ctx.account.redraw();
    else if (panelBox?.isConnected) panel.draw(panelBox);
  }

  const jobs = Object.create(core);
  Object.assign(jobs, {
    apps, findApps, renderThread, threadSignature, busyWith, ask, newChat, talk,
    panel: drawPanel, isUnread, markRead, shown, showThread, leaveThread, reopen, openItem, placeRing,
    chatChanged,
  });
  ctx.jobs = jobs;
  ctx.account?.provideSection?.('apps', drawPanel);
  Promise.resolve().then(() => findApps()).catch(() => {});
  return jobs;
}
