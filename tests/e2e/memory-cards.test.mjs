// The memory cards in the real app: "Forget this" on a row of the Memories card takes the note out
// of memory.db (read with sqlite3), a note holding markup shows its characters, turning health off
// with three sensitive notes asks about "the 3 things"; and pictures of the Memories card and the
// bot card over a desktop, under a compositor, for a person to look at.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { startApp } from './webdriver.mjs';
import {
  backdrop, cardShot, clickStill, compositor, dbRows, holdStill, inPage, pageReady, until,
} from './helpers.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';

// Clicks in the open card go through the X server, as the person's would.
const IN_CARD = { inCard: true, x11: true };

test('Memories card: "Forget this" empties the row from memory.db, markup shows as text, health asks about the 3 things; the bot card', { skip }, async () => {
  const comp = compositor();
  const desk = await backdrop('#6d8fbf');
  const s = await startApp();
  try {
    await pageReady(s);
    await holdStill(s);
    const db = join(s.home, 'data', 'com.tallowmere.quorins', 'memory.db');
    await inPage(s, `const m = ctx.memory; await m.ready;
      await m.setHealth(true);
      await m.fact('person:sister:ana', 'Their sister is Ana');
      await m.fact('likes:x', 'They keep <b>x</b> in a box');
      await m.fact('gym', 'They go to the gym on Mondays', { meta: { sens: 'health' } });
      await m.fact('faith', 'They pray before dinner', { meta: { sens: 'faith' } });
      await m.fact('back', 'They take medicine for their back', { meta: { sens: 'health' } });
      await m.moment('first-chat', 'They had their first chat with ' + ctx.bot.name);
      return m.items.length;`);
    assert.equal(dbRows(db, "select count(*) as n from memories where key = 'person:sister:ana'")[0].n, 1);

    await inPage(s, 'ctx.openMemories(); return true;');
    await cardShot(s, 'memories-home');
    await clickStill(s, '.tile[data-kind="you"]', IN_CARD);
    await until(() => inPage(s, 'return ctx.memoryCard.view === "you";'), 'About you');
    const shown = await inPage(s, `return [...ctx.cards.node.querySelectorAll('li .mem-text')].map((n) => n.textContent);`);
    assert.ok(shown.includes('They keep <b>x</b> in a box'), JSON.stringify(shown));
    assert.equal(await inPage(s, `return ctx.cards.node.querySelectorAll('li b').length;`), 0);
    await cardShot(s, 'memories-about-you');

    const id = await inPage(s, `return ctx.memory.items.find((i) => i.key === 'person:sister:ana').id;`);
    await clickStill(s, `li[data-id="${id}"] button.forget`, IN_CARD);
    await until(() => dbRows(db, "select count(*) as n from memories where key = 'person:sister:ana'")[0].n === 0, 'the row gone from memory.db');
    await until(() => inPage(s, `return ![...ctx.cards.node.querySelectorAll('li .mem-text')].some((n) => n.textContent === 'Their sister is Ana');`), 'the row gone from the card');

    await clickStill(s, '.side-head button.corner', IN_CARD);
    await until(() => inPage(s, 'return ctx.memoryCard.view === "home";'), 'the card\'s home');
    await clickStill(s, 'button.corner.info', IN_CARD);
    await until(() => inPage(s, 'return ctx.memoryCard.view === "back";'), 'Memory settings');
    await clickStill(s, 'button.health-toggle', IN_CARD);
    await until(() => inPage(s, `const q = ctx.cards.node.querySelector('.health .ask'); return q && !q.hidden;`), 'the question');
    assert.equal(await inPage(s, `return ctx.cards.node.querySelector('.health .ask p').textContent;`), 'This forgets the 3 things I know about these.');
    await cardShot(s, 'memories-health-question');
    await clickStill(s, '.health .ask button.yes', IN_CARD);
    await until(() => dbRows(db, "select count(*) as n from memories where key in ('gym', 'faith', 'back')")[0].n === 0, 'the 3 things forgotten');
    assert.equal(dbRows(db, "select count(*) as n from memories where key = 'likes:x'")[0].n, 1);

    await inPage(s, 'ctx.openMoves(); return true;');
    await cardShot(s, 'bot-card');
    await clickStill(s, '.grow.moves', IN_CARD);
    await cardShot(s, 'bot-card-moves');
  } finally {
    await s.close();
    desk.stop();
    comp.stop();
  }
});
