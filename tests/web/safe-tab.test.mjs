// The safe as the person sees it, on a stand-in safe object with the safe's members: the name
// classifier and the size words, the chat's safe lines through the real turn, the tab's search,
// folders and item menu, drops of folders, and the room's safe (shown, its badge, the double tap).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { createLogs } from '../../web/js/ui/logs.js';
import { createCrisis } from '../../web/js/chat/crisis.js';
import { createTurn } from '../../web/js/chat/turn.js';
import { createFiles } from '../../web/js/drops/files.js';
import { createScreens } from '../../web/js/stage/screens.js';
import { createRoom, ROOM } from '../../web/js/room/room.js';
import { createRoomSafe } from '../../web/js/room/safe.js';
import { ageText, classify, safeTab, sizeText } from '../../web/js/safe/tab.js';
import { PANEL_TEXTS, startSafePanel } from '../../web/js/safe/panel.js';

const DAY = 86400000;
const flush = async () => { for (let i = 0; i < 12; i++) await new Promise((r) => setImmediate(r)); };

/** A stand-in safe with the members the panel calls; `calls` records what was asked of it. */
function fakeSafe(ctx, { items = [], open = true, key = true, devices = [] } = {}) {
  const now = () => ctx.clock.now();
  let n = 0;
  const safe = {
    calls: [],
    opened: open,
    items: items.map((it) => ({ id: `item${String(++n).padStart(20, '0')}`, path: [], size: 1000, type: '', added: now(), ...it, gone: 0 })),
    isOpen: () => safe.opened,
    async open() { safe.calls.push(['open']); safe.opened = true; ctx.onSafeChanged(); return true; },
    async shut() { safe.calls.push(['shut']); safe.opened = false; ctx.onSafeChanged(); },
    touch() {},
    list: () => (safe.opened ? safe.items.filter((it) => !it.gone).map((it) => ({ ...it, bytes: it.size + 100 })) : []),
    removed: () => safe.items.filter((it) => it.gone).map((it) => ({ ...it, removedAt: it.gone })),
    count: () => safe.items.filter((it) => !it.gone).length,
    used: () => safe.items.filter((it) => !it.gone).reduce((s, it) => s + it.size + 100, 0),
    hasKey: () => key,
    hasSpare: () => false,
    elsewhere: () => devices,
    async put(files) {
      safe.calls.push(['put', files.map((f) => ({ name: (f.file ?? f).name, path: f.path ?? [] }))]);
      for (const f of files) safe.items.push({ id: `item${String(++n).padStart(20, '0')}`, name: (f.file ?? f).name, path: f.path ?? [], size: 1, type: '', added: now(), gone: 0 });
      ctx.onSafeChanged();
      return files.length;
    },
    async takeOut(id) { safe.calls.push(['takeOut', id]); return `/home/a/Downloads/${id}`; },
    async remove(id) { safe.items.find((it) => it.id === id).gone = now(); ctx.onSafeChanged(); },
    async putBack(id) { safe.items.find((it) => it.id === id).gone = 0; ctx.onSafeChanged(); },
    async openItem(id) { safe.calls.push(['openItem', id]); },
    async peek() { return null; },
  };
  return safe;
}

/** A page with cards, the turn, the Files card and the safe panel on a stand-in safe. */
function page({ safe: opts = {}, answers = [] } = {}) {
  const ctx = makeCtx({ width: 1600, height: 900 });
  createLogs(ctx);
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  const said = [];
  const asked = [];
  ctx.say = (text, secs) => said.push([text, secs]);
  ctx.botSay = (text, secs) => said.push([text, secs]);
  ctx.botAsk = async (text, choices) => { asked.push([text, choices]); return answers.shift() ?? null; };
  ctx.bubble = { t: 0 };
  ctx.pet = { queued: [], queueAll(a) { this.queued.push(...a); }, has: () => true, poke() {}, mode: 'idle' };
  ctx.memory = { note() {}, moment() {} };
  ctx.safe = fakeSafe(ctx, opts);
  createCrisis(ctx);
  createTurn(ctx);
  const panel = startSafePanel(ctx);
  createFiles(ctx);
  const card = () => ctx.cards.node;
  const names = () => [...(card()?.querySelectorAll('.safe-tile .safe-name') ?? [])].map((n) => n.textContent);
  const byText = (t) => [...(card()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === t) ?? null;
  return { ctx, safe: ctx.safe, panel, said, asked, card, names, byText, lines: () => said.map((s) => s[0]) };
}

test('names that look like keys or private papers; sizes and ages in words', () => {
  assert.deepEqual(
    ['id_ed25519', 'id_rsa.pub', 'work.kdbx', '.env', 'tax-2024.pdf', 'My Passport.JPG', 'holiday.jpg', 'will.txt', 'Last will.docx', 'willow.pdf'].map(classify),
    ['key', 'key', 'key', 'key', 'private', 'private', null, null, 'private', null],
  );
  assert.deepEqual([0, 1023, 1536, 1048575, 5242880, 10485759, 20971520, 1610612736].map(sizeText),
    ['0 B', '1023 B', '2 KB', '1024 KB', '5.0 MB', '10.0 MB', '20 MB', '1.5 GB']);
  const now = new Date(2026, 0, 20, 9, 0).getTime();
  assert.deepEqual([now - 3600e3, new Date(2026, 0, 19, 23, 0).getTime(), now - 5 * DAY, now + DAY].map((t) => ageText(t, now)),
    ['today', 'yesterday', '5 days ago', 'today']);
  assert.equal(ageText(now - 40 * DAY, now), new Date(now - 40 * DAY).toLocaleDateString());
});

test('chat: "lock my safe" on a locked safe says so; "safe?" opens the tab; an open safe locks with the room spinning it', async () => {
  const p = page({ safe: { open: false, items: [{ name: 'a.pdf' }] }, answers: [null] });
  // A sentence ending between the words is not a lock request.
  await p.ctx.chatTurn('close it. safe travels!');
  assert.ok(!p.lines().includes('Your safe is already locked.'));
  await p.ctx.chatTurn('lock my safe');
  assert.deepEqual(p.said.at(-1), ['Your safe is already locked.', 3]);
  assert.deepEqual(p.safe.calls, [], 'nothing locked twice');

  p.safe.opened = true;
  await p.ctx.chatTurn('safe?');
  await flush();
  assert.ok(p.card()?.classList.contains('safe-card'), 'the Files card on its safe tab');
  assert.deepEqual(p.names(), ['a.pdf']);
  assert.deepEqual(p.said.at(-1), ['Here is your safe.', 3]);

  let spun = 0;
  p.ctx.room = { spinSafe: () => { spun += 1; }, safeChanged() {} };
  await p.ctx.chatTurn('please shut the safe');
  await flush();
  assert.deepEqual(p.safe.calls.at(-1), ['shut']);
  assert.equal(spun, 1);
  assert.equal(p.card(), null, 'the locked safe closes its tab');
  assert.deepEqual(p.lines().slice(-2), [PANEL_TEXTS.locked, 'Locked.']);
});

test('a locked safe asks first: Open shows the tab; an empty one offers a file or the spare key', async () => {
  const p = page({ safe: { open: false, items: [{ name: 'a.pdf' }] }, answers: ['Open'] });
  p.ctx.openFiles('safe');
  await flush();
  assert.deepEqual(p.asked[0], ['Your safe is locked, with 1 file inside. Open it?', ['Open', 'Not now']]);
  assert.deepEqual(p.names(), ['a.pdf']);

  const q = page({ safe: { open: false, key: false }, answers: [PANEL_TEXTS.spareKey] });
  q.ctx.openFiles('safe');
  await flush();
  assert.deepEqual(q.asked[0], [PANEL_TEXTS.keeps, ['Add a file', 'I have a spare key', 'Not now']]);
  assert.equal(q.card().querySelector('h3').textContent, 'Get your safe back');
  q.card().querySelector('.safe-codein').value = 'abcde-fghjk';
  q.byText('Pick the locked copy').click();
  await flush();
  const err = q.card().querySelector('.safe-err');
  assert.equal(err.hidden, false);
  assert.equal(err.textContent, 'Type all 25 letters of your spare key first.');
});

test('thirteen items bring the search: "tax" finds Tax in a folder; folders first, with their counts', async () => {
  const items = [
    { name: 'Tax return 2024.pdf', path: ['Papers', 'Taxes'] },
    { name: 'lease.pdf', path: ['Papers'] },
    ...Array.from({ length: 11 }, (_, i) => ({ name: `note${i}.txt` })),
  ];
  const p = page({ safe: { items, devices: ['Linux computer', 'Android Pixel 8'] } });
  p.ctx.safe.openTab();
  assert.match(p.card().querySelector('.safe-line').textContent, /, on this computer and your computer, pixel 8$/);
  const find = p.card().querySelector('input.safe-find');
  assert.ok(find, 'a search field over 12 items');
  assert.equal(find.placeholder, 'Find in your safe');
  assert.equal(p.names()[0], 'Papers', 'the folder first');
  assert.equal(p.card().querySelector('.safe-folder .safe-meta').textContent, '2 files');

  find.value = 'tax';
  find.dispatchEvent(new p.ctx.win.Event('input'));
  assert.deepEqual(p.names(), ['Tax return 2024.pdf']);
  find.value = 'nope';
  find.dispatchEvent(new p.ctx.win.Event('input'));
  assert.equal(p.card().querySelector('.safe-none').textContent, 'Nothing by that name.');

  // Twelve items: no search field.
  p.safe.items.pop();
  p.ctx.safe.openTab();
  assert.equal(p.card().querySelector('input.safe-find'), null);
  p.card().querySelector('.safe-folder').click();
  await flush();
  assert.equal(p.card().querySelector('h3').textContent, 'Papers');
  assert.equal(p.card().querySelector('.safe-up').textContent, '‹ Back to your safe');
  assert.deepEqual(p.names(), ['Taxes', 'lease.pdf']);
});

test('the item menu opens after its row; taking out says the unlocked-copy tip only the first time', async () => {
  const p = page({ safe: { items: ['a', 'b', 'c', 'd', 'e'].map((x) => ({ name: `${x}.pdf` })) } });
  p.ctx.safe.openTab();
  const more = (name) => p.card().querySelector(`.safe-more[aria-label="More for ${name}"]`);
  more('a.pdf').click();
  await flush();
  const row = p.card().querySelector('.safe-menu');
  assert.equal(row.previousElementSibling.querySelector('.safe-name').textContent, 'c.pdf', 'after the last tile of its row');
  p.byText('Take out a copy').click();
  await flush();
  assert.deepEqual(p.said.at(-1), ["A copy of a.pdf is in your Downloads. This copy isn't locked. The one in your safe still is.", 6]);
  assert.equal(p.ctx.store.get('safeOutTip'), '1');
  more('d.pdf').click();
  await flush();
  p.byText('Take out a copy').click();
  await flush();
  assert.deepEqual(p.said.at(-1), ['A copy of d.pdf is in your Downloads.', 6]);
});

test('the spare key card prints its sheet; the restore card takes the copy with a full code and says what came back', async () => {
  const ctx = makeCtx();
  const host = ctx.doc.createElement('div');
  ctx.ui.append(host);
  const safe = fakeSafe(ctx, { items: [{ name: 'a.pdf' }] });
  const said = [];
  const printed = [];
  const picked = [];
  Object.assign(safe, {
    async makeSpare() { return '7K2QF-M9XBA-04TRC-HV6NP-3ZD8W'; },
    async restore(file, code) { safe.calls.push(['restore', file.name, code]); return 1; },
  });
  const opts = {
    safe, store: ctx.store, now: () => ctx.clock.now(), say: (t, secs) => said.push([t, secs]),
    print: (sheet) => printed.push(sheet),
    pickFiles: async (o) => { picked.push(o); return [{ name: 'Quorins safe 2026-01-05.quosafe' }]; },
  };
  const button = (t) => [...host.querySelectorAll('button')].find((b) => b.textContent === t);
  safeTab(host, opts);
  button('Make a spare key').click();
  await flush();
  assert.equal(host.querySelector('.safe-code').textContent, '7K2QF-M9XBA-04TRC-HV6NP-3ZD8W');
  button('Print it').click();
  await flush();
  assert.equal(printed.length, 1);
  assert.deepEqual([printed[0].title, printed[0].heading, printed[0].code], ['Quorins spare key', 'Quorins safe: spare key', '7K2QF-M9XBA-04TRC-HV6NP-3ZD8W']);
  assert.match(printed[0].text, /^Made .+\. With this code and a locked copy of your safe \(a \.quosafe file\).+pick "I have a spare key"\. Keep this somewhere safe, away from your devices\.$/);

  host.textContent = '';
  safe.opened = false;
  safeTab(host, opts, { restore: true });
  // Lower case, spaces, O for 0 and L for 1 still make 25 letters.
  host.querySelector('.safe-codein').value = '7k2qf m9xba o4trc hv6np 3zd8w';
  button('Pick the locked copy').click();
  await flush();
  assert.deepEqual(picked, [{ multiple: false, accept: '.quosafe' }]);
  assert.deepEqual(safe.calls.at(-1), ['restore', 'Quorins safe 2026-01-05.quosafe', '7k2qf m9xba o4trc hv6np 3zd8w']);
  assert.deepEqual(said.slice(-2), [['Opening your locked copy…', 30], ['Your safe is back, with 1 thing in it.', 6]]);
});

/** A folder entry of the drop's file system: `count` files, in batches of 100. */
function folderEntry(name, count, sub = []) {
  const files = Array.from({ length: count }, (_, i) => ({ isFile: true, name: `f${i}`, file: (ok) => ok({ name: `f${i}`, size: 1 }) }));
  return {
    isDirectory: true,
    name,
    createReader() {
      const all = [...sub, ...files];
      return { readEntries: (ok) => ok(all.splice(0, 100)) };
    },
  };
}

test('dropped folders go in with their paths; a folder of 5,001 files is refused before anything goes in', async () => {
  const p = page({ safe: { devices: ['Android Pixel 8'] } });
  const drop = {
    items: [
      { kind: 'file', webkitGetAsEntry: () => folderEntry('Photos', 1, [folderEntry('2024', 1)]), getAsFile: () => null },
      { kind: 'file', webkitGetAsEntry: () => ({ isFile: true }), getAsFile: () => ({ name: 'id_ed25519', size: 1 }) },
    ],
  };
  assert.equal(await p.ctx.safe.importDrop(drop, []), 3);
  assert.deepEqual(p.safe.calls.at(-1), ['put', [
    { name: 'f0', path: ['Photos', '2024'] }, { name: 'f0', path: ['Photos'] }, { name: 'id_ed25519', path: [] },
  ]]);
  assert.deepEqual(p.said.at(-1), ['All 3 are in your safe, locked. Your other devices get a copy too.', 4]);

  const before = p.safe.calls.length;
  assert.equal(await p.ctx.safe.importDrop([{ dir: folderEntry('Big', 5001) }], []), 0);
  assert.equal(p.safe.calls.length, before, 'nothing put in');
  assert.deepEqual(p.said.at(-1), ['That folder has too many files for the safe.', 5]);
});

// ---- the room's safe ----

function roomPage({ safe = true, items = 0, open = false, initial = {} } = {}) {
  const room = { v: 1, at: 0, it: {}, lay: { desk: {}, phone: {} }, gr: {}, lk: {}, bk: {}, mk: {}, dv: {} };
  const ctx = makeCtx({ width: 1600, height: 1000, initial: { 'quorins.room': JSON.stringify(room), ...initial } });
  const said = [];
  ctx.botSay = (text, secs) => said.push([text, secs]);
  ctx.botKey = () => 'pip';
  const felt = [];
  // The bot walks as the box's walks watch it: there at once, the walk done once it stops gaining.
  ctx.pet = { x: 300, y: 0, mode: 'idle', screenBusy: false, poke() {}, feel(f) { felt.push(f); }, queue: [], walkTo(x) { this.x = x; } };
  createCards(ctx);
  createScreens(ctx);
  createRoom(ctx);
  ctx.safe = safe ? fakeSafe(ctx, { open, items: Array.from({ length: items }, (_, i) => ({ name: `f${i}` })) }) : null;
  const panel = startSafePanel(ctx);
  createRoomSafe(ctx, ctx.room, panel);
  ctx.fake.clock.advance(ROOM.firstDraw + 10);
  ctx.room.frontRects();
  const node = () => ctx.fake.document.querySelector('.room-safe');
  return { ctx, said, felt, node, safe: ctx.safe };
}

function tapAt(ctx, x, y) {
  for (const type of ['pointerdown', 'pointerup']) {
    const e = new ctx.fake.window.Event(type, { bubbles: true });
    Object.assign(e, { clientX: x, clientY: y, button: 0, pointerId: 1, timeStamp: ctx.fake.clock.mono() });
    (type === 'pointerdown' ? ctx.fake.document.querySelector('#stage') : ctx.fake.window).dispatchEvent(e);
  }
}

test('the room: no safe, no safe shown even once brought out; 120 items show "99+"; a double tap locks an open safe', async () => {
  const none = roomPage({ safe: false, initial: { 'quorins.roomSafeOut': 'yes' } });
  assert.equal(none.node().hidden, true);
  assert.deepEqual(none.ctx.room.boxTiles(), [], 'no Safe tile either');

  const full = roomPage({ items: 120 });
  assert.equal(full.node().hidden, false);
  assert.equal(full.node().querySelector('.sf-badge text').textContent, '99+');
  assert.equal(full.node().getAttribute('aria-label'), 'Your safe, locked, 120 things inside');

  const p = roomPage({ items: 2, open: true });
  assert.equal(p.node().getAttribute('aria-label'), 'Your safe, open');
  const r = p.ctx.room.frontRects().find((x) => x.w > 0 && p.ctx.room.overSafe(x.x + x.w / 2, x.y + x.h / 2));
  const c = { x: r.x + r.w / 2, y: r.y + r.h / 2 };
  tapAt(p.ctx, c.x, c.y);
  assert.ok(p.node().classList.contains('selected'), 'one tap selects it');
  p.ctx.fake.clock.advance(200);
  tapAt(p.ctx, c.x, c.y);
  await flush();
  assert.deepEqual(p.safe.calls, [['shut']]);
  assert.deepEqual(p.said.at(-1), ['Locked.', 3]);
  assert.equal(p.node().getAttribute('aria-label'), 'Your safe, locked, 2 things inside');
});

test('the room: its menu puts the safe in the box, and the box tile has the bot carry it back out', async () => {
  const p = roomPage({ items: 1 });
  const r = p.ctx.room.frontRects().find((x) => p.ctx.room.overSafe(x.x + x.w / 2, x.y + x.h / 2));
  tapAt(p.ctx, r.x + r.w / 2, r.y + r.h / 2);
  p.ctx.fake.document.querySelector('.room-safe-acts button[aria-label="Put it in the box"]').click();
  assert.deepEqual(p.said.at(-1), ['My safe is in my box. Ask me for it any time.', 3.5]);
  assert.equal(p.ctx.store.get('roomSafeAway'), 'yes');
  p.ctx.room.frontRects();
  assert.equal(p.node().hidden, true);

  const [tile] = p.ctx.room.boxTiles();
  assert.equal(tile.label, 'Safe');
  tile.tap();
  for (let i = 0; i < 40 && !p.said.at(-1)[0].startsWith('My safe, for'); i++) { p.ctx.fake.clock.advance(1000); await flush(); }
  assert.deepEqual(p.said.at(-1), ['My safe, for your private files. Double tap it any time.', 4]);
  assert.deepEqual([p.ctx.store.get('roomSafeAway'), p.ctx.store.get('roomSafeOut')], ['no', 'yes']);
  assert.ok(p.felt.includes('proud'));
  assert.equal(p.node().hidden, false);
  assert.equal(p.ctx.fake.document.querySelector('.room-carry'), null, 'nothing left in its hands');
  assert.deepEqual(p.ctx.room.boxTiles(), [], 'no tile while it is out');
});
