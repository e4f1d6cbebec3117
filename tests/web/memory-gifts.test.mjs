// The gift cards and the bot card in a small DOM: who a gift is for, the "Give" button, the box,
// removing in two taps, a full room refusing a sixth thing, a report muting the sender; and the bot
// card's words, friendship path, moves and finds.
import test from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { createGifts, friendEntries, waitingText } from '../../web/js/memory/gifts.js';
import {
  createBotCard, energyWord, findsOf, friendPath, moodWord, moveCounts, PICK_H, PICK_W, pickerSpots, tileName,
} from '../../web/js/memory/botcard.js';
import { botKeys } from '../../web/js/bot/roster.js';

const flush = async () => { for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r)); };

function setup() {
  const ctx = makeCtx();
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  ctx.bot = { name: 'Pip' };
  const said = [];
  const asked = [];
  ctx.botSay = (line, secs) => said.push([line, secs]);
  ctx.botAsk = async (line, choices) => { asked.push([line, choices]); return ctx.answer ?? null; };
  ctx.pet = { queueAll() {} };
  const gifts = createGifts(ctx);
  const q = (sel) => ctx.cards.node?.querySelector(sel) ?? null;
  const all = (sel) => [...(ctx.cards.node?.querySelectorAll(sel) ?? [])];
  const byText = (t) => all('button').find((b) => b.textContent === t) ?? null;
  return { ctx, gifts, said, asked, q, all, byText };
}

const ANA = { bot: 'juno', look: { name: 'Lulu <i>', body: '#112233' }, online: true, pub: 'k1' };
const BEN = { bot: 'zap', online: false, pub: 'k2' };

test('the gift card: no friends, several friends, one friend, an old app; "Give" waits for a thing', async () => {
  const s = setup();
  s.gifts.openGift();
  assert.equal(s.q('h3').textContent, 'Send a gift');
  assert.ok(s.byText('Add a friend'));

  s.ctx.friends = { list: { a: ANA, b: BEN } };
  s.gifts.openGift();
  assert.equal(s.all('p')[0].textContent, "Who's it for?");
  assert.deepEqual(s.all('.who-for button').map((b) => b.textContent), ['Lulu <i>', 'Zap']);
  assert.equal(s.q('.who-for i'), null, 'a friend\'s bot name is text');

  let onPick = null;
  const given = [];
  s.ctx.looks = {
    renderBag: (box, pick) => { onPick = pick; box.append(s.ctx.el('button', 'thing')); },
    catalogue: { hat: { name: 'Party Hat' } },
    give: async (...a) => { given.push(a); return true; },
  };
  s.ctx.friends.list = { a: ANA };
  s.ctx.useFeature('gift');
  assert.equal(s.q('h3').textContent, 'A gift for Lulu <i>', 'one friend: no question');
  const give = s.q('button.give');
  assert.equal(give.disabled, true);
  onPick('hat');
  assert.equal(give.disabled, false);
  assert.equal(give.textContent, 'Give the party hat');
  s.q('input.note-in').value = 'For you!';
  s.q('form').dispatchEvent(new s.ctx.fake.window.Event('submit', { cancelable: true }));
  await flush();
  assert.deepEqual(given, [['a', 'hat', 'For you!']]);
  assert.deepEqual(s.said.at(-1), ['Wrapping up the party hat for Lulu <i>...', 3]);

  s.ctx.friends.list = { b: { ...BEN, pub: undefined } };
  s.ctx.cond = { canGift: true };
  s.gifts.openGift('b');
  assert.equal(s.byText('Send energy').disabled, true, 'offline');
  s.ctx.friends.list.b.online = true;
  s.gifts.openGift('b');
  assert.equal(s.byText('Send energy').disabled, false);
});

test('the box and one present: texts as text, remove in two taps, mute, and a report that mutes and takes down', async () => {
  const s = setup();
  const removed = [];
  const present = { key: 'p1', kind: 'object', from: 'a', fromName: '<b>Ana</b>', at: Date.UTC(2026, 2, 5, 12), note: '<img src=x>', recipe: { r: 1 }, up: 'o7' };
  const muted = new Set();
  s.ctx.friends = { list: { a: ANA }, muted, mute: (id, on) => { if (on) muted.add(id); else muted.delete(id); } };
  s.ctx.photoGifts = {
    shelf: [present], waiting: 3,
    remove: async (k) => { removed.push(k); s.ctx.photoGifts.shelf = s.ctx.photoGifts.shelf.filter((p) => p.key !== k); },
    forget() {}, report: async () => true,
  };
  const down = [];
  s.ctx.room = { clayRemove: (id) => down.push(id) };
  s.gifts.openShelf();
  assert.equal(s.q('.gift-item small').textContent, '<b>Ana</b>');
  assert.equal(s.q('.gift-item b'), null);
  assert.equal(s.all('p.note').at(-1).textContent, waitingText(3, 'Pip'));
  assert.equal(waitingText(1, 'Pip'), 'One present is waiting to be opened next to Pip.');

  s.q('.gift-item').click();
  assert.equal(s.q('h3').textContent, 'From <b>Ana</b>');
  assert.equal(s.q('.gift-note').textContent, '"<img src=x>"');
  assert.equal(s.q('img'), null);
  assert.equal(s.byText('Put it up'), null, 'already up');
  s.byText('Remove').click();
  assert.ok(s.byText('Sure?'));
  s.gifts.openGiftItem(present); // leaving the card in between resets it
  s.byText('Remove').click();
  assert.deepEqual(removed, []);

  s.byText('No more gifts from them').click();
  assert.ok(muted.has('a'));
  assert.deepEqual(s.said.at(-1), ['Okay. No more gifts from <b>Ana</b>. They won\'t be told.', 4]);
  assert.ok(s.byText('Get gifts from them again'));
  muted.clear();

  s.byText('Report this gift').click();
  s.byText('Send this one gift to the Quorins team?').click();
  await flush();
  assert.deepEqual(s.said.at(-1), ['Thanks for telling us. The team will look at it.', 4]);
  assert.ok(muted.has('a'));
  assert.deepEqual(down, ['o7']);
  assert.deepEqual(removed, ['p1']);
  assert.equal(s.q('h3').textContent, 'Gift box');
});

test('a sixth made thing is refused and stays in the box; a placed one is recorded', async () => {
  const s = setup();
  const placed = [];
  let count = 5;
  s.ctx.room = { clayGift: () => (count < 5 ? `o${++count}` : undefined) };
  s.ctx.photoGifts = { shelf: [], placed: async (k, id) => placed.push([k, id]) };
  const p = { key: 'p9', kind: 'object', from: 'a', fromName: 'Ana', recipe: {} };
  assert.equal(await s.gifts.placeGift(p), false);
  assert.match(s.said.at(-1)[0], /^I already have 5 made things, counting the ones in my box\./);
  assert.deepEqual(placed, []);
  count = 4;
  s.ctx.answer = 'Put it up';
  assert.equal(await s.gifts.offerObject(p), true);
  assert.deepEqual(s.asked.at(-1), ['Ana gave you this. Only the look comes with it. Put it up?', ['Put it up', 'Not now']]);
  assert.deepEqual(placed, [['p9', 'o5']]);
  assert.equal(friendEntries(new Map([['x', BEN]]))[0].name, 'Zap');
});

test('bot card words, path and counts', () => {
  assert.deepEqual([energyWord(55), energyWord(54), moodWord(45), moodWord(44), moodWord(80)], ['Awake', 'Sleepy', 'Calm', 'Quiet', 'Very happy']);
  const last = friendPath(500);
  assert.deepEqual([last.level.name, last.next, last.percent], ['Inseparable', null, 100]);
  const mid = friendPath(20); // Buddies (10) halfway to Good friends (30)
  assert.deepEqual([mid.index, mid.next.name, mid.percent], [1, 'Good friends', (1.5 / 4) * 100]);
  assert.equal(tileName('dance:moonwalk'), 'Moonwalk');
  assert.equal(tileName('backflip'), 'Backflip');
  const c = moveCounts('pip', [{ id: 'backflip', at: 1 }, { id: 'cartwheel', at: 2 }]);
  assert.equal(c.have, 3, 'own two plus one picked (the cartwheel is its own)');
  assert.equal(c.all - c.toLearn.length, c.have);
  const f = findsOf([{ name: 'Tiny gear', at: 1 }, { name: 'Tiny gear', at: 5 }, { name: 'Tiny gear', at: 3 }, { name: 'Pen pal: Ana', at: 2 }]);
  assert.deepEqual([f.found, f.total, f.listed[1].count, f.listed[1].at, f.others[0].name], [1, 16, 3, 5, 'Pen pal: Ana']);
  // The picker's tiles: over the bot in the middle and at both edges of the view, under it when
  // it stands near the top; never over each other, the bot or the view's sides.
  const bot = (x, y = 600) => ({ x, y, w: 90, h: 130 });
  const boxes = (spots) => spots.map((p) => ({ x: p.left - PICK_W / 2, y: p.top - PICK_H / 2, w: PICK_W, h: PICK_H }));
  const apart = (a, b) => a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
  for (const [what, around, below] of [['middle', bot(455), false], ['left edge', bot(-10), false],
    ['right edge', bot(930), false], ['near the top', bot(455, 40), true]]) {
    const tiles = boxes(pickerSpots(6, around, 1000, 800));
    tiles.forEach((t, i) => {
      assert.ok(apart(t, around), `${what}: tile ${i} over the bot`);
      assert.ok(t.x >= 0 && t.x + t.w <= 1000 && t.y >= 0 && t.y + t.h <= 800, `${what}: tile ${i} outside`);
      tiles.slice(i + 1).forEach((u, j) => assert.ok(apart(t, u), `${what}: tiles ${i} and ${i + 1 + j}`));
      assert.equal(t.y > around.y, below, `${what}: tile ${i} ${below ? 'under' : 'over'} the bot`);
    });
  }
});

test('bot card: gauges explain and hide, the last level has no "Next", a thing found 3 times, the picker', () => {
  const s = setup();
  const quiet = [];
  s.ctx.botKey = () => 'pip';
  s.ctx.cond = {
    days: 0, friendship: 120, state: { energy: 55, mood: 45 }, blend: 0.7, profile: 'Mostly bouncy.',
    stickers: [{ name: 'Tiny gear', at: Date.UTC(2026, 2, 5) }, { name: 'Tiny gear', at: 2 }, { name: 'Tiny gear', at: 3 }],
    picked: () => [{ id: 'backflip', at: 0, from: 'Lulu', quiet: 'less' }],
    quiet: (m, v) => quiet.push([m, v]),
  };
  const card = createBotCard(s.ctx);
  s.ctx.menus.openCard('doing');
  assert.equal(s.ctx.cards.kind(), 'doing');
  assert.equal(s.q('.mood-hero small'), null, 'no days line at 0 days');
  assert.deepEqual(s.all('.gauge b').map((b) => b.textContent), ['Awake', 'Calm']);
  const [energy, mood] = s.all('.gauge');
  energy.click();
  assert.equal(s.q('.gauge-why').textContent, 'Naps and quiet time fill it. Dancing uses it.');
  mood.click();
  assert.equal(s.q('.gauge-why').textContent, 'Pets, games and chats lift it.');
  mood.click();
  assert.equal(s.q('.gauge-why').hidden, true);
  assert.equal(s.q('.fpath-head small'), null);
  assert.equal(s.q('.fpath .fill').style.width, 'min(100%, 100% - 18px)');

  s.q('.grow.moves').click();
  const more = s.q('.mv-more');
  assert.ok(more.classList.contains('set'));
  assert.equal(more.getAttribute('aria-label'), 'How often: Backflip');
  assert.equal(s.q('.mv-held .mv-tile').title, 'From Lulu');
  more.click();
  assert.ok(s.q('.mv-tune button[data-value="less"]').classList.contains('on'));
  s.q('.mv-tune button[data-value="stop"]').click();
  assert.deepEqual(quiet, [['backflip', 'stop']]);
  assert.equal(s.q('.mv-tune'), null);

  card.openMoves();
  s.q('.grow.finds').click();
  s.q('button.found').click();
  assert.match(s.q('.find-caption').textContent, /^Tiny gear ×3 · \w+ \d+$/);
  assert.equal(s.all('.find-grid > *').length, 16);

  let switched = null;
  s.ctx.switchBot = (k) => { switched = k; };
  s.ctx.botRect = { x: 900, y: 800, w: 100, h: 150 };
  s.ctx.useFeature('switch');
  const ring = card.picker;
  assert.equal(ring.children.length, botKeys.length);
  assert.ok(ring.querySelector('button[data-key="pip"]').classList.contains('on'));
  ring.querySelector('button[data-key="zap"]').click();
  assert.equal(switched, 'zap');
  assert.equal(card.picker, null);
});
