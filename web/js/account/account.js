// The Account card: a frame that draws the sections features register, in their order. Sign-in
// comes from signin.js; this bot (who is signed in) and devices are drawn here; AI apps, the safe
// and family come with their own subsystems; the people on this computer are drawn by people.js;
// the foot (Privacy, Delete account) closes the card.
//
// createAccount(ctx) provides the card "account" and sets ctx.openAccount and
// ctx.account = {openAccount, drawAccount, provideSection, redraw, confirmTap}. Pure helpers for
// the device tiles are exported for tests. It reads ctx.cloud (devices, removeDevice, addDevice,
// signOut, deleteAccount, sync, problem, lastSync), ctx.lock (pairCode), ctx.cards, ctx.pet,
// ctx.botSay, ctx.siteBase, ctx.thisDevice, ctx.clock, ctx.timers, ctx.invoke (open_page).
import { svg } from '../ui/icons.js';
import { textMakers } from '../page/helpers.js';
import { qrSvg, siteLink } from '../friends/qr.js';

/** Where each known section stands; others go after them in the order they came. */
export const SECTION_ORDER = ['signin', 'bot', 'devices', 'apps', 'safe', 'family', 'people', 'foot'];

export const SURE_MS = 4000;
/** An old copy used this long before its group's lead no longer counts as live. */
export const LIVE_MS = 14 * 24 * 3600e3;

export const LINES = {
  signOutSure: 'Sign out?',
  cleanSure: 'Sign them out?',
  cleaned: 'Done. Just this one there now.',
  deleted: 'Account deleted. What I remember on this computer stays.',
  deleteSure: 'Sure? Tap again',
  offline: "Offline. Syncs when you're back.",
  syncing: 'Syncing…',
  fetching: 'Getting your devices…',
};

const DISPLAY = { Win32: 'Windows computer', Win64: 'Windows computer', MacIntel: 'Mac' };
const SHORT = {
  'Windows computer': 'Computer', 'Linux computer': 'Computer', 'Android phone': 'Phone',
  'Phone browser': 'Web', Browser: 'Web', 'Mission Control': 'Admin site',
};

/** The name a device record is shown and grouped by. */
export function displayName(name) {
  const n = String(name ?? '');
  return Object.hasOwn(DISPLAY, n) ? DISPLAY[n] : n;
}

/** The tile's short name of a display name. */
export function shortName(display) {
  return Object.hasOwn(SHORT, display) ? SHORT[display] : display;
}

/** "browser", "phone" or "computer": the tile's icon for a display name. */
export function tileIcon(display) {
  const n = String(display ?? '');
  if (/browser|mission control|website/i.test(n)) return 'browser';
  if (/phone|android|iphone|ipad/i.test(n)) return 'phone';
  if (/windows|mac|computer|linux/i.test(n)) return 'computer';
  return 'browser';
}

const lastUse = (d) => d.seen || d.created || 0;

/**
 * The device records as groups, in tile order: {name, lead, old, live, me}. Inside a group this
 * installation leads, then the newest use; groups with this installation first, then by their
 * lead's last use.
 */
export function groupDevices(list) {
  const byName = new Map();
  for (const d of Array.isArray(list) ? list : []) {
    const name = displayName(d.name);
    if (!byName.has(name)) byName.set(name, []);
    byName.get(name).push(d);
  }
  const groups = [...byName].map(([name, all]) => {
    const sorted = [...all].sort((a, b) => Number(b.me) - Number(a.me) || lastUse(b) - lastUse(a));
    const [lead, ...old] = sorted;
    const live = old.filter((d) => lastUse(lead) - lastUse(d) < LIVE_MS);
    return { name, lead, old, live, me: lead.me === true };
  });
  return groups.sort((a, b) => Number(b.me) - Number(a.me) || lastUse(b.lead) - lastUse(a.lead));
}

/** The sentence about a group's old copies, or the empty text without any. */
export function copiesText(group) {
  const n = group.old.length;
  if (!n) return '';
  const head = n === 1 ? 'Another copy of the app here is signed in too' : `${n} other copies of the app here are signed in too`;
  return `${head}${group.live.length ? '' : ', none used lately'}.`;
}

const dateOf = (ms, locale) => new Date(ms).toLocaleDateString(locale, { month: 'short', day: 'numeric', year: 'numeric' });
const timeOf = (ms, locale) => new Date(ms).toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });

/** When the lead was used: "You're using this one", "Last used …" or "Added …". */
export function usedText(lead, locale) {
  if (lead.me) return "You're using this one";
  if (lead.seen) return `Last used ${dateOf(lead.seen, locale)}`;
  return `Added ${dateOf(lead.created, locale)}`;
}

/** The sync line under "Your devices". */
export function syncText({ problem = '', lastSync = 0 } = {}, locale = undefined) {
  if (problem === 'offline') return LINES.offline;
  if (problem) return `Couldn't sync: ${problem}`;
  if (lastSync) return `Synced at ${timeOf(lastSync, locale)}`;
  return LINES.syncing;
}

/** A six-character code as people read it: "ABC DEF". */
export const spacedCode = (code) => {
  const c = String(code ?? '');
  return c.length === 6 ? `${c.slice(0, 3)} ${c.slice(3)}` : c;
};

const failText = (e) => (e && typeof e.message === 'string' && e.message ? e.message : 'Something went wrong.');

export function createAccount(ctx) {
  const sections = new Map(); // key -> {draw(box), open(), heading()}
  const { el, button } = textMakers(ctx);
  const say = (line, secs) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const cloud = () => ctx.cloud;

  /**
   * Registers a section: draw(box) fills the box it is given (or leaves it empty to hide).
   * opts.open() runs when the card is opened; opts.heading() may name the card instead of the frame.
   */
  function provideSection(key, draw, opts = {}) {
    sections.set(String(key), { draw, open: opts.open, heading: opts.heading });
  }

  function ordered() {
    const rank = (k) => {
      const i = SECTION_ORDER.indexOf(k);
      return i < 0 ? SECTION_ORDER.length : i;
    };
    return [...sections.keys()].map((k, i) => [k, i]).sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1]).map(([k]) => k);
  }

  function heading() {
    if (cloud()?.signedIn) return 'Account';
    for (const key of ordered()) {
      const h = sections.get(key).heading?.();
      if (typeof h === 'string' && h) return h;
    }
    return 'Sign in';
  }

  function fill(card) {
    const h = ctx.el('h3');
    h.textContent = heading();
    card.append(h);
    for (const key of ordered()) {
      const box = ctx.el('div', 'asec');
      box.dataset.key = key;
      try {
        sections.get(key).draw(box);
      } catch (e) {
        ctx.win?.console?.error?.(`account section ${key}:`, e);
        continue;
      }
      if (box.childNodes.length) card.append(box);
    }
    ctx.cards?.addClose?.();
  }

  function openAccount() {
    for (const key of ordered()) {
      try { sections.get(key).open?.(); } catch (e) { ctx.win?.console?.error?.(`account section ${key}:`, e); }
    }
    const card = ctx.cards?.openCard?.('account');
    if (!card) return null;
    // Any "Privacy" link of any section.
    card.addEventListener('click', (e) => {
      if (e.target?.closest?.('.privacy')) Promise.resolve().then(() => ctx.invoke('open_page', { page: 'privacy' })).catch(() => {});
    });
    fill(card);
    return card;
  }

  /** Draws the open Account card again (after a sign-in, a person added…); nothing when closed. */
  function redraw() {
    const card = ctx.cards?.node;
    if (!card || ctx.cards.kind?.() !== 'account') return;
    card.replaceChildren();
    fill(card);
  }

  /**
   * Two taps: the first marks the button "sure" and shows the question; 4 s later the old text
   * comes back. A tap while marked disables the button and runs the action.
   */
  function confirmTap(btn, question, action) {
    let timer = null;
    let was = '';
    btn.addEventListener('click', () => {
      if (timer === null) {
        was = btn.textContent;
        btn.classList.add('sure');
        btn.textContent = question;
        timer = ctx.timers.setTimeout(() => {
          timer = null;
          btn.classList.remove('sure');
          btn.textContent = was;
        }, SURE_MS);
        return;
      }
      ctx.timers.clearTimeout(timer);
      timer = null;
      btn.disabled = true;
      Promise.resolve().then(action).catch((e) => ctx.win?.console?.error?.(e));
    });
  }

  // ---- who is signed in ----

  function drawBot(box) {
    const c = cloud();
    if (!c?.signedIn) return;
    const row = el('div', 'row who');
    const mail = el('b', 'mail');
    const at = c.email.lastIndexOf('@');
    if (at > 0) mail.append(c.email.slice(0, at), ctx.el('wbr'), c.email.slice(at));
    else mail.textContent = c.email;
    mail.title = c.email;
    const out = button('small ghost', 'Sign out');
    confirmTap(out, LINES.signOutSure, async () => {
      await c.signOut();
      say(`Signed out. I still remember everything on ${ctx.thisDevice ?? 'this computer'}.`, 3.5);
      openAccount();
    });
    row.append(mail, out);
    box.append(row);
  }

  // ---- devices ----

  async function addDevice(btn) {
    btn.disabled = true;
    let code;
    try {
      ({ code } = await cloud().addDevice());
    } catch (e) {
      btn.disabled = false;
      say(failText(e), 3.5);
      return;
    }
    let pair = null;
    try { pair = ctx.lock ? await ctx.lock.pairCode() : null; } catch { pair = null; }
    const card = ctx.cards.openCard('adddevice');
    const link = siteLink('add', code, ctx.siteBase) + (pair ? `~${pair}` : '');
    const block = el('div', 'code');
    const qr = el('div', 'qr');
    // Our own drawing; the code inside is only data.
    qr.innerHTML = qrSvg(link, { label: 'Scan with a phone camera' });
    block.append(qr, el('span', '', 'Scan with a phone camera'));
    const done = button('', 'Done');
    done.addEventListener('click', () => openAccount());
    card.append(
      el('h3', '', 'Add a device'), block,
      el('p', '', 'On the other device: open Quorins, tap Sign in, then Scan. Or type the code'),
      el('strong', 'typed', spacedCode(code)),
      el('small', 'note', 'Works for 10 minutes'), done,
    );
    ctx.cards.addClose();
  }

  /** Signs out each record in turn; a failure stops there, says why and throws. */
  async function removeAll(records) {
    for (const d of records) await cloud().removeDevice(d.id);
  }

  function drawDevices(box) {
    const c = cloud();
    if (!c?.signedIn) return;
    const head = el('div', 'row dhead');
    const sync = button('small ghost', 'Sync');
    const add = button('small', 'Add device');
    sync.addEventListener('click', () => { Promise.resolve().then(() => c.sync()).catch(() => {}); });
    add.addEventListener('click', () => { addDevice(add); });
    head.append(el('h4', '', 'Your devices'), sync, add);
    const tiles = el('div', 'tiles devices');
    tiles.append(el('p', 'note small', LINES.fetching));
    const info = el('div', 'dinfo');
    info.hidden = true;
    box.append(head, el('p', 'note small sync', syncText(c, ctx.locale)), tiles, info);
    drawTiles(tiles, info);
  }

  async function drawTiles(tiles, info) {
    let list;
    try {
      list = await cloud().devices();
    } catch (e) {
      tiles.replaceChildren(el('p', 'note small', failText(e)));
      return;
    }
    const groups = groupDevices(list);
    let selected = null;
    tiles.replaceChildren();
    for (const g of groups) {
      const t = button('tile', g.me ? 'This one' : shortName(g.name));
      t.prepend(svg(ctx.doc, tileIcon(g.name)));
      t.setAttribute('aria-label', g.name);
      t.addEventListener('click', () => {
        for (const o of tiles.children) o.classList.remove('on');
        if (selected === g) {
          selected = null;
          info.hidden = true;
          info.replaceChildren();
          return;
        }
        selected = g;
        t.classList.add('on');
        showInfo(g, tiles, info);
      });
      tiles.append(t);
    }
  }

  function showInfo(g, tiles, info) {
    info.replaceChildren(el('b', '', g.name), el('p', 'note small', usedText(g.lead, ctx.locale)));
    const copies = copiesText(g);
    if (copies) info.append(el('p', 'note small copies', copies));
    const row = el('div', 'row');
    const again = () => { info.hidden = true; info.replaceChildren(); drawTiles(tiles, info); };
    if (!g.me) {
      const out = button('small ghost', 'Sign out');
      confirmTap(out, LINES.signOutSure, async () => {
        try { await removeAll([g.lead, ...g.old]); } catch (e) { out.disabled = false; say(failText(e), 3); return; }
        say(`Done. That ${shortName(g.name).toLowerCase()} is signed out.`, 3);
        again();
      });
      row.append(out);
    }
    if (g.old.length) {
      const clean = button('small', 'Clean up');
      confirmTap(clean, LINES.cleanSure, async () => {
        try { await removeAll(g.old); } catch (e) { clean.disabled = false; say(failText(e), 3); return; }
        say(LINES.cleaned, 3);
        again();
      });
      row.append(clean);
    }
    if (row.childNodes.length) info.append(row);
    info.hidden = false;
  }

  // ---- foot ----

  function drawFoot(box) {
    const c = cloud();
    if (!c?.signedIn) return;
    const foot = el('p', 'note small center foot');
    const del = button('link del', 'Delete account');
    let asked = false;
    del.addEventListener('click', async () => {
      if (!asked) { asked = true; del.textContent = LINES.deleteSure; return; }
      del.disabled = true;
      try {
        await c.deleteAccount();
      } catch (e) {
        del.disabled = false;
        del.textContent = failText(e);
        return;
      }
      say(LINES.deleted, 4);
      ctx.cards?.closeCard?.();
    });
    foot.append(button('link privacy', 'Privacy'), ' · ', del);
    box.append(foot);
  }

  if (typeof ctx.peopleSection === 'function') provideSection('people', (box) => ctx.peopleSection(box));
  provideSection('bot', drawBot);
  provideSection('devices', drawDevices);
  provideSection('foot', drawFoot);
  ctx.menus?.provideCard?.('account', openAccount);
  const api = { openAccount, drawAccount: redraw, provideSection, redraw, confirmTap };
  ctx.openAccount = openAccount;
  ctx.account = api;
  return api;
}
