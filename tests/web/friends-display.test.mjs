// How a friend is shown (name, colour, head), and the page's readers of the relay's friends list,
// which is a Map id -> entry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { friendColor, friendHead, friendName, lookName } from '../../web/js/friends/display.js';
import { bots } from '../../web/js/bot/roster.js';
import { friendsOnline } from '../../web/js/agents/agents.js';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createLogs } from '../../web/js/ui/logs.js';
import { createChatPanel } from '../../web/js/chat/panel.js';
import { createPopOuts } from '../../web/js/chat/popouts.js';

test('lookName and friendName: the look\'s name, cleaned and cut; else the kind\'s; else "your friend"', () => {
  const cases = [
    [{ bot: 'zap', look: { name: 'Sparky' } }, 'Sparky'],
    [{ bot: 'zap', look: { name: `  \u202E${'x'.repeat(50)}` } }, 'x'.repeat(40)],
    [{ bot: 'zap', look: { name: '   ' } }, 'Zap'],
    [{ bot: 'pip', look: null }, 'Dez'],
    [{ bot: 'nope', look: { body: '#fff' } }, 'your friend'],
    [null, 'your friend'],
  ];
  for (const [friend, want] of cases) assert.equal(lookName(friend), want, JSON.stringify(friend));

  const list = new Map([['f1', { id: 'f1', bot: 'juno', look: { name: 'Moon' } }]]);
  assert.equal(friendName(list, 'f1'), 'Moon');
  assert.equal(friendName(list, 'gone'), 'your friend');
  assert.equal(friendName(list, 'site', { domain: 'example.com', bot: 'zap' }), 'Zap from example.com');
});

test('friendColor: the look\'s body colour when it is "#" and 3 to 8 hex digits, else the kind\'s (the default kind\'s when unknown)', () => {
  const cases = [
    [{ bot: 'zap', look: { body: '#abc' } }, '#abc'],
    [{ bot: 'zap', look: { body: '#A1B2C3D4' } }, '#A1B2C3D4'],
    [{ bot: 'zap', look: { body: 'red' } }, bots.zap.body],
    [{ bot: 'zap', look: { body: '#12' } }, bots.zap.body],
    [{ bot: 'zap', look: { body: '#123456789' } }, bots.zap.body],
    [{ bot: 'zap', look: { body: '#abcdeg' } }, bots.zap.body],
    [{ bot: 'nori', look: { body: 'url(x)' } }, bots.nori.body],
    [{ bot: 'nope' }, bots.pip.body],
    [undefined, bots.pip.body],
  ];
  for (const [friend, want] of cases) assert.equal(friendColor(friend), want, JSON.stringify(friend));
});

test('friendHead: the kind\'s head in the friend\'s colour, a portrait when the page draws one, a generic face for an unknown kind', () => {
  const { doc } = makeCtx();
  const known = friendHead(doc, { bot: 'zap', look: { body: '#112233', who: '<b>Sam</b>' } });
  assert.ok(known.querySelector('svg.head-art rect[fill="#112233"]'));
  assert.equal(known.querySelector('.whose').textContent, "<b>Sam</b>'s");
  assert.equal(known.querySelector('b'), null);

  const asked = [];
  const drawn = doc.createElement('img');
  const withPortrait = friendHead(doc, { bot: 'juno', look: { name: 'Moon' } }, {
    portrait: (kind, size, look) => { asked.push([kind, size, look?.name]); return drawn; },
  });
  assert.deepEqual(asked, [['juno', 48, 'Moon']]);
  assert.equal(withPortrait.firstChild, drawn);
  assert.equal(withPortrait.querySelector('.whose'), null);

  const eyes = (friend) => friendHead(doc, friend).querySelectorAll('circle[fill="#3EF2E0"]').length;
  assert.equal(eyes({ bot: 'robot-9000', online: true, look: { body: '#ff0000' } }), 2);
  assert.equal(eyes({ bot: 'robot-9000', online: false }), 0);
  assert.ok(friendHead(doc, { bot: 'robot-9000', look: { body: '#ff0000' } }).querySelector('svg.generic rect[fill="#ff0000"]'));
});

test('the readers of the friends list take the relay\'s Map: friends online, the chat\'s Friends tab, the pop-out\'s next tab', () => {
  const list = new Map([['f1', { id: 'f1', bot: 'zap', online: true }], ['f2', { id: 'f2', bot: 'pip', online: false }]]);
  const cases = [
    [{ ready: true, list }, 1],
    [{ ready: false, list }, 0],
    [{ ready: true, list: new Map() }, 0],
    [null, 0],
  ];
  for (const [friends, want] of cases) assert.equal(friendsOnline(friends), want);

  for (const [friends, tabs] of [[list, ['Dez', 'Friends']], [new Map(), []]]) {
    const ctx = makeCtx({ width: 1600, height: 900 });
    Object.assign(ctx, { viewWidth: 1600, viewHeight: 900, onDesktop: true, bot: { name: 'Dez' } });
    ctx.pet = { listening: false, x: 800, hidden: false };
    ctx.chatTurn = async () => {};
    createLogs(ctx);
    createCards(ctx);
    createMenus(ctx);
    createChatPanel(ctx);
    ctx.friends = { list: friends };
    ctx.chat.open();
    ctx.chat.drawTabs();
    const row = ctx.chat.node.querySelector('.talk-tabs');
    const shown = row.hidden ? [] : [...row.querySelectorAll('.talk-tab')].map((b) => b.textContent);
    assert.deepEqual(shown, tabs);
  }
});

test('popping the bot out of the panel moves the panel to the Friends tab only when there are friends', async () => {
  for (const [friends, next] of [[new Map([['f1', { id: 'f1', bot: 'zap' }]]), 'friends'], [new Map(), 'closed']]) {
    const ctx = makeCtx();
    ctx.onDesktop = true;
    ctx.bot = { name: 'Dez' };
    let shown = null;
    ctx.chat = {
      isOpen: () => shown === null, tab: null, node: ctx.doc.createElement('form'),
      showTab: (t) => { shown = t; }, close: () => { shown = 'closed'; }, drawTabs() {},
    };
    ctx.friends = { list: friends };
    const pops = createPopOuts(ctx);
    await pops.popOutChat('bot');
    assert.equal(shown, next);
  }
});
