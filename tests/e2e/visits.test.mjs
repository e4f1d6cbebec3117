// Friends' visits, games with friends, radio, presents and live TV in the real app. A and B are two
// people's apps, friends on the fake relay (tests/fakes/relay.mjs), both started once for the whole
// file with their idle life held; A also has the fake radio directory (tests/fakes/radio.mjs) as
// its radio mirrors, weather service and video service. Visits and games are checked by their
// state in the pages, never by the bots' frames.
//
// A knocks on B; B's "Let in" lets A's bot in; the two play four in a row over the relay, and a
// move sent in the name of a third friend changes nothing. Then A is home again: the local OGG
// station plays through the Music card's directory search, a present opens at a click, a screen
// note closes at its ×, and the live TV window opens by the room.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  botLines, clickStill, holdStill, inPage, largestWindow, painted, pointTo, readyApp, screenshot, sleep, standing, tell, until, x,
} from './helpers.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { startRadio } from '../fakes/radio.mjs';
import { startRelay } from '../fakes/relay.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';
// Safety nets on a loaded machine, not measures.
const WAIT = 60000;
const ENTER = '\uE007';
const YOU = 1; // four in a row: this side's pieces (the friend's are -1)
const ROWS = 6; // a column holds six
const NAME_B = 'Wren'; // B's bot's name

let relay = null;
let cloud = null;
let radio = null;
let a = null;
let b = null;
let keyA = '';
let keyB = '';
let idA = '';
let idB = '';

/** Takes a picture of the screen once what the page animates has come to rest. */
async function picture(s, name) {
  await inPage(s, 'await Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))); return true;');
  await painted(s);
  return screenshot(name);
}

/** Types `text` into the element `css` (clicked first, so it has the focus), then Enter. */
async function typeInto(s, css, text) {
  await clickStill(s, css, { inCard: true });
  const keys = [...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]);
  keys.push({ type: 'keyDown', value: ENTER }, { type: 'keyUp', value: ENTER });
  await s.perform([{ type: 'key', id: 'keys', actions: keys }]);
}

/** The four in a row game of the visit as one side sees it (null without one). */
const four = (s) => inPage(s, 'return ctx.visitPlay.games.state().four;');

/** The open card of `kind` with a button labelled `label`, as {title, buttons}, or null. */
const cardWith = (s, kind, label) => inPage(s, `const c = document.querySelector('.card.' + args[0]);
  if (!c || ctx.cards.node !== c) return null;
  const buttons = [...c.querySelectorAll('button:not(.close)')].map((e) => e.textContent.trim());
  return buttons.includes(args[1]) ? { title: c.querySelector('h3, p.q')?.textContent ?? '', buttons } : null;`, kind, label);

before(async () => {
  if (skip) return;
  relay = await startRelay();
  cloud = await startCloud();
  radio = await startRadio();
  const env = {
    QUORINS_SITE_BASE: cloud.base, QUORINS_RELAY_URL: relay.url,
    QUORINS_RADIO_MIRRORS: radio.mirrors, QUORINS_ALERTS_BASE: radio.alertsBase, QUORINS_VIDEO_BASE: radio.bases[1],
  };
  a = await readyApp({ still: true, env });
  b = await readyApp({ still: true, env });
  // The two share one screen: B's bot stands at the left, clear of A's (both start at the right).
  await standing(b, { at: { x: 400, y: 0 } });
  for (const s of [a, b]) await until(() => inPage(s, 'return ctx.friends.ready;'), 'the relay greeting the app', WAIT);
  keyA = await inPage(a, 'return ctx.friends.key;');
  keyB = await inPage(b, 'return ctx.friends.key;');
  idA = relay.idOf(keyA);
  idB = relay.idOf(keyB);
  // A takes B's friend code, as the Friends card sends it.
  const code = relay.codeOf(keyB);
  assert.ok(code, 'B\'s code');
  await inPage(a, 'return ctx.friends.send({ t: "join", code: args[0] });', code);
  await until(async () => (await inPage(a, 'return [...ctx.friends.list.keys()];')).includes(idB)
    && (await inPage(b, 'return [...ctx.friends.list.keys()];')).includes(idA), 'A and B in each other\'s lists', WAIT);
  // Both bots start as the same character with its name: B's gets a name of its own, so a line
  // that names a bot can only name the right one. A hears it as B's look.
  await inPage(b, 'ctx.looks.set({ name: args[0] }); return true;', NAME_B);
  await until(() => inPage(a, 'return ctx.friends.list.get(args[0])?.look?.name === args[1];', idB, NAME_B),
    'B\'s new name at A', WAIT);
  // A friend just linked may come over for a while without a knock: B's invitation is spent here,
  // so A's visit knocks.
  await inPage(b, 'ctx.visit.end(args[0]); return true;', idA);
});

after(async () => {
  for (const s of [a, b]) await s?.close();
  await relay?.stop();
  await cloud?.close();
  await radio?.close();
});

test('A knocks; B\'s "Let in" lets A\'s bot in: the visitor on B, A away with the away bar', { skip }, async () => {
  await holdStill(b);
  assert.equal(await inPage(a, 'return ctx.visit.visitFriend(args[0]);', idB), true);
  assert.equal(await inPage(a, 'return ctx.visit.pending?.id ?? null;'), idB);
  const card = await until(() => cardWith(b, 'knock', 'Let in'), 'the knock card on B', WAIT);
  assert.deepEqual(card.buttons.slice(0, 2), ['Let in', 'Not now']);
  const botA = await inPage(a, 'return ctx.bot.name;');
  assert.ok(card.title.includes(botA), `${card.title} names ${botA}`);
  // Nothing starts before the answer.
  assert.equal(await inPage(b, 'return ctx.visitor?.id ?? null;'), null);
  await picture(b, 'visits-knock-card');

  await clickStill(b, '.card.knock button.yes');
  await until(() => inPage(b, 'return ctx.visitor?.id === args[0];', idA), 'the visitor on B', WAIT);
  await until(() => inPage(a, 'return ctx.visiting?.id === args[0];', idB), 'A visiting B', WAIT);
  await until(() => inPage(a, 'const n = ctx.away?.node; return !!n && n.isConnected && n.matches(".pill.away");'), 'the away bar on A', WAIT);
  for (const s of [a, b]) assert.equal(await inPage(s, 'return ctx.visit.active;'), true);
  assert.equal(await inPage(a, 'return ctx.visit.pending;'), null);
  assert.equal(await inPage(b, 'return !document.querySelector(".card.knock");'), true);

  // The visitor walks in beside B's bot and stays there.
  await until(() => inPage(b, 'return ctx.visitor?.arrived === true;'), 'the visitor arrived on B', WAIT);
  const beside = await inPage(b, `const v = ctx.visitor;
    return { kind: v.bot, name: v.name, dx: Math.abs(v.pet.x - ctx.pet.x), w: ctx.viewWidth };`);
  assert.equal(beside.kind, await inPage(a, 'return ctx.botKey();'));
  assert.ok(beside.dx > 0 && beside.dx < beside.w / 2, JSON.stringify(beside));
  // Pictured once it stands (the screen shows a moving bot's window region a moment late).
  let at = null;
  let same = 0;
  await until(async () => {
    const now = await inPage(b, 'const p = ctx.visitor?.pet; return p && p.target == null ? Math.round(p.x) : null;');
    same = now !== null && now === at ? same + 1 : 0;
    at = now;
    if (same < 5) await sleep(100);
    return same >= 5;
  }, 'the visitor standing', WAIT);
  await picture(b, 'visits-visitor');

  // A's bar says where its bot is, with a peek at B's room over it once B's scenes come.
  assert.equal(await inPage(b, 'return ctx.bot.name;'), NAME_B);
  assert.notEqual(botA, NAME_B);
  assert.equal(await inPage(a, 'return ctx.away.node.querySelector(".where").textContent;'), `${botA} is at ${NAME_B}'s`);
  const peek = await until(() => inPage(a, `const w = ctx.away?.node?.querySelector('.watch');
    if (!w || w.hidden) return null;
    const r = w.getBoundingClientRect(), p = ctx.away.node.getBoundingClientRect();
    const f = w.querySelector('.w-floor')?.getBoundingClientRect();
    return { cls: w.className, x: Math.round(r.left + 3), y: Math.round(r.top + r.height / 2), above: r.bottom <= p.top,
      floor: f ? { x: Math.round(f.left + 14), y: Math.round(f.bottom - 3) } : null };`),
  'the peek at B\'s room over the away bar', WAIT);
  assert.equal(peek.above, true);
  assert.equal(peek.cls, 'watch', 'B shares its room');
  // The peek floats outside the bar's own box, yet it is among the regions the page reports, so
  // it shows without a compositor too: its navy edge, and B's room with its floor strip.
  const win = largestWindow(a.appPid());
  await painted(a);
  await until(() => {
    const shot = screenshot('visits-away-bar');
    return shot.at(win.x + peek.x, win.y + peek.y) === '#14182B' && shot.at(win.x + peek.floor.x, win.y + peek.floor.y) === '#4A3F5C';
  }, 'the peek on the screen', WAIT);
});

test('four in a row over the relay: asked, let in by a click, moves seen on both boards; a third friend\'s move is ignored', { skip }, async () => {
  // The bots start no new play of their own meanwhile (tag would carry B's bot, and the
  // invitation riding along with it, across the screen).
  await until(() => inPage(b, 'const v = ctx.visitor; if (!v || v.play == null || v.doing) return false; v.restUntil = Infinity; return true;'),
    'the two bots resting', WAIT);
  // A asks as soon as neither side is busy with something the bots started themselves.
  await until(() => inPage(a, 'return ctx.visitPlay.askFour(args[0]);', idB), 'A asking B to four in a row', WAIT);
  const card = await until(() => cardWith(b, 'ask', "Let's play"), 'the invitation on B', WAIT);
  assert.equal(card.buttons[0], "Let's play");
  await clickStill(b, '.card.ask .row button:first-child');
  await until(async () => (await four(a))?.friend === idB && (await four(b))?.friend === idA, 'the game on both sides', WAIT);

  // A clicks a column on its turn. Until the person touches the board the bot plays for them
  // after a second or two, so a click that comes after the bot's move waits for the next turn.
  const col = async (s) => (await four(s)).grid.findIndex((c) => c.length < ROWS);
  await until(async () => {
    const g = await four(a);
    if (g.touched) return true;
    if (g.over) throw new Error(`the game ended before a click: ${JSON.stringify(g)}`);
    if (g.turn !== YOU) return false;
    const c = await col(a);
    await clickStill(a, `.four-stand .col:nth-child(${c + 1})`);
    return (await four(a)).touched;
  }, 'a move of A\'s by a click', WAIT * 2);
  const mine = await four(a);
  assert.ok(mine.count >= 1 && mine.grid.flat().includes(YOU), JSON.stringify(mine));

  // B sees every move A's board has, as the friend's pieces, and answers (its bot plays for it).
  const same = (ga, gb) => ga.count === gb.count
    && ga.grid.every((c, i) => c.length === gb.grid[i].length && c.every((v, r) => gb.grid[i][r] === -v));
  await until(async () => {
    const [ga, gb] = [await four(a), await four(b)];
    return ga.count > mine.count && same(ga, gb) && gb.turn === -YOU ? gb : null;
  }, 'B\'s answer on both boards, A\'s turn again', WAIT);
  const seenB = await four(b);
  assert.equal(seenB.over, null);
  await picture(a, 'visits-four');

  // A's turn on B's board: a move with the right number in the name of a third friend changes
  // nothing; the same move from A right after it counts, so the first was read and left out.
  const free = seenB.grid.map((c, i) => (c.length < ROWS ? i : -1)).filter((i) => i >= 0);
  const [c1, c2] = [free[0], free.at(-1)];
  assert.notEqual(c1, c2);
  const n = seenB.count + 1;
  const third = relay.idOf('a third friend');
  assert.equal(relay.inject(keyB, { t: 'four', s: 'move', c: c1, n, from: third }), 1);
  assert.equal(relay.inject(keyB, { t: 'four', s: 'move', c: c2, n, from: idA }), 1);
  const after = await until(async () => {
    const g = await four(b);
    return g.count > seenB.count ? g : null;
  }, 'the move from A on B\'s board', WAIT);
  // B's bot answers a second or two after A's move, maybe before the board is read: count A's pieces.
  const fromA = (g, i) => g.grid[i].filter((v) => v === -YOU).length;
  const allFromA = (g) => g.grid.reduce((sum, _, i) => sum + fromA(g, i), 0);
  assert.equal(allFromA(after), allFromA(seenB) + 1, JSON.stringify(after));
  assert.equal(fromA(after, c1), fromA(seenB, c1), 'the third friend\'s column unchanged');
  assert.equal(fromA(after, c2), fromA(seenB, c2) + 1);
  await inPage(a, 'ctx.visitPlay.games.endFour("here"); return true;');
  await until(async () => !(await four(a)) && !(await four(b)), 'the game put away on both sides', WAIT);
});

test('"come home" typed on A ends the visit: A home, B\'s visitor gone', { skip }, async () => {
  await tell(a, 'come home');
  await until(() => inPage(a, 'return !ctx.visiting && !ctx.away;'), 'A home', WAIT);
  await until(() => inPage(b, 'return !ctx.visitor;'), 'the visitor gone from B', WAIT);
  for (const s of [a, b]) await until(() => inPage(s, 'return !ctx.visit.active;'), 'no visit either way', WAIT);
  await inPage(a, 'ctx.chat.close(true); return true;');
  await until(() => inPage(a, 'return !ctx.chat.isOpen();'), 'the chat put away', WAIT);
  await holdStill(a);
});

test('the local OGG station plays from the directory search: "tuning in…", then its name', { skip }, async () => {
  // Everything the card's "now" line shows from here on, in order.
  await inPage(a, `window.__musicSeen = [];
    const look = () => {
      const t = document.querySelector('.card.music .mu-what')?.textContent ?? '';
      if (t && window.__musicSeen.at(-1) !== t) window.__musicSeen.push(t);
    };
    window.__musicWatch?.disconnect();
    window.__musicWatch = new MutationObserver(look);
    window.__musicWatch.observe(document.getElementById('ui'), { childList: true, subtree: true, characterData: true });
    ctx.store.set('musicTab', 'radio');
    ctx.music.open();
    return true;`);
  await until(() => inPage(a, 'return !!document.querySelector(".card.music .rd-find input");'), 'the Music card on its radio tab', WAIT);
  await typeInto(a, '.rd-find input', 'Fake');
  const rows = await until(() => inPage(a, `const rows = [...document.querySelectorAll('.card.music .rd-list .st b')].map((n) => n.textContent);
    return rows.length ? rows : null;`), 'the stations found', WAIT);
  assert.deepEqual(rows, ['Fake FM', 'Fake News Radio']);
  assert.ok(radio.state.requests.some((r) => r.path.startsWith('/json/stations/search') && /name=Fake/.test(r.path)),
    JSON.stringify(radio.state.requests));

  const streamed = radio.state.streams.length;
  await clickStill(a, '.rd-list .st:first-child .st-play', { inCard: true });
  await until(() => inPage(a, 'return ctx.music.on() && !ctx.music.tuning();'), 'the station playing', WAIT).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await inPage(a, 'return { error: ctx.music.error(), seen: window.__musicSeen };'))}`);
  });
  const now = await inPage(a, `window.__musicWatch.disconnect();
    return { title: ctx.music.title(), error: ctx.music.error(), what: document.querySelector('.card.music .mu-what').textContent,
      big: document.querySelector('.card.music .mu-big').classList.contains('on'), seen: window.__musicSeen };`);
  assert.equal(now.title, 'Fake FM');
  assert.equal(now.error, '');
  assert.equal(now.what, 'Fake FM');
  assert.equal(now.big, true);
  // The whole card shows on the screen.
  const box = await inPage(a, `const r = document.querySelector('.card.music').getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, w: innerWidth, h: innerHeight };`);
  assert.ok(box.top >= 0 && box.left >= 0 && box.bottom <= box.h && box.right <= box.w, JSON.stringify(box));
  const tuning = now.seen.indexOf('Fake FMtuning in…');
  assert.ok(tuning >= 0 && now.seen.indexOf('Fake FM', tuning) > tuning, JSON.stringify(now.seen));
  assert.ok(radio.state.streams.length > streamed, 'the stream fetched from the fake');
  assert.ok(radio.state.clicks.includes('fake-fm-1'), JSON.stringify(radio.state.clicks));
  await picture(a, 'visits-music-playing');

  // The card's big button stops it.
  await clickStill(a, '.mu-big', { inCard: true });
  await until(() => inPage(a, 'return !ctx.music.on();'), 'the radio stopped', WAIT);
  await inPage(a, 'ctx.cards.closeCard(); return true;');
});

test('a present opens at a click on it and says its line; a screen note closes at its ×', { skip }, async () => {
  await holdStill(a);
  await inPage(a, 'ctx.toys.gift("From a test"); return true;');
  // It drops from above to the floor beside the bot, bounces and lies still.
  let last = null;
  let same = 0;
  const rect = await until(async () => {
    const r = await inPage(a, `const r = ctx.toys.rects()[0];
      return r && r.y >= 0 ? r : null;`);
    same = r && last && r.x === last.x && r.y === last.y ? same + 1 : 0;
    last = r;
    if (same < 5) await sleep(100);
    return same >= 5 ? r : null;
  }, 'the present on the floor', WAIT);
  await picture(a, 'visits-present');
  const seen = (await botLines(a)).length;
  const win = largestWindow(a.appPid());
  const [px, py] = [Math.round(win.x + rect.x + rect.w / 2), Math.round(win.y + rect.y + rect.h / 2)];
  await pointTo(a, win, px, py, { press: true }).catch(async (e) => {
    const st = await inPage(a, 'return { p: [ctx.pointer.x, ctx.pointer.y], card: ctx.cards.kind?.() ?? null, w: [innerWidth, innerHeight], rects: ctx.toys.rects() };');
    throw new Error(`${e.message}: ${JSON.stringify({ st, win, px, py, rect })}`);
  });
  x('xdotool', 'click', '1');
  await until(() => inPage(a, 'return ctx.toys.rects().length === 0;'), 'the present opened', WAIT);
  await until(async () => (await botLines(a)).slice(seen).includes('From a test'), 'the bot saying the present\'s line', WAIT);

  const note = await inPage(a, `const n = ctx.toys.note('hi <b>there</b>');
    return { cls: n.className, text: n.querySelector('.note-text').textContent, bold: n.querySelectorAll('b').length,
      close: n.querySelector('button.x').getAttribute('aria-label') };`);
  assert.deepEqual(note, { cls: 'sticky', text: 'hi <b>there</b>', bold: 0, close: 'Close note' });
  await picture(a, 'visits-note');
  await clickStill(a, '.sticky:not(.paper) button.x');
  await until(() => inPage(a, 'return !document.querySelector(".sticky:not(.paper)");'), 'the note closed', WAIT);
});

test('live TV opens its window by the room, with the channel\'s name, and closes at its ×', { skip }, async () => {
  assert.equal(await inPage(a, 'return ctx.liveTv.play("dw");'), true);
  const shown = await until(() => inPage(a, `const n = document.querySelector('.livetv');
    if (!n || !n.isConnected) return null;
    const r = n.getBoundingClientRect();
    return { name: n.querySelector('.lt-name').textContent, frame: n.querySelector('.lt-video iframe')?.getAttribute('sandbox'),
      inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight, w: r.width };`), 'the live TV window', WAIT);
  assert.equal(shown.name, 'DW News');
  assert.equal(shown.frame, 'allow-scripts allow-same-origin allow-presentation');
  assert.equal(shown.inside, true);
  assert.equal(shown.w, 400);
  assert.equal(await inPage(a, 'return ctx.liveTv.now();'), 'dw');
  // It takes clicks (among the regions the page reports) and shows on the screen: its bar's own colour.
  const bar = await until(() => inPage(a, `const r = document.querySelector('.livetv .lt-bar').getBoundingClientRect();
    const taken = ctx.pointer.collect().rects.some((h) => h.x <= r.left && h.y <= r.top && h.x + h.w >= r.right && h.y + h.h >= r.bottom);
    return taken ? { x: Math.round(r.left + 3), y: Math.round(r.top + r.height / 2) } : null;`), 'the live TV window among the regions taking clicks', WAIT);
  const win = largestWindow(a.appPid());
  const shot = await picture(a, 'visits-livetv');
  assert.equal(shot.at(win.x + bar.x, win.y + bar.y), '#10141C');
  await clickStill(a, '.livetv .lt-off');
  await until(() => inPage(a, 'return !document.querySelector(".livetv");'), 'the live TV window closed', WAIT);
});
