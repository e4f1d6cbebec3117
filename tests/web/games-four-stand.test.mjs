import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createFour } from '../../web/js/play/four.js';

// The stand's round buttons are drawn, not written: a symbol like a pause sign is missing from
// many desktops' typefaces and shows as an empty box.
test('"Finish later" and "Again" on the stand show a drawn icon and no text, with their labels', () => {
  const ctx = makeCtx({ width: 1600, height: 900 });
  Object.assign(ctx, { viewWidth: 1600, viewHeight: 900, botRect: { x: 300, y: 700, w: 100, h: 200 }, bot: { name: 'Dez', body: '#60A5FA' } });
  createCards(ctx);
  ctx.botSay = () => {};
  const four = createFour(ctx, {});
  four.start();
  const later = () => ctx.ui.querySelector('.four-stand .later');
  const shown = (b) => ({ label: b.getAttribute('aria-label'), text: b.textContent.trim(), icon: b.querySelectorAll('svg path').length > 0 });
  assert.deepEqual(shown(later()), { label: 'Finish later', text: '', icon: true });
  // Yellow fills the bottom row from the left; the bot's pieces are taken back at once.
  for (const c of [0, 1, 2, 3]) {
    ctx.ui.querySelectorAll('.four-stand .col')[c].click();
    ctx.fake.clock.advance(1200);
    if (four.state().over) break;
  }
  if (!four.state().over) {
    // The bot blocked: the game is played to its end by choosing for the person.
    for (let i = 0; i < 42 && !four.state().over; i++) {
      const open = four.state().grid.findIndex((col) => col.length < 6);
      four.move(open);
      ctx.fake.clock.advance(1200);
    }
  }
  assert.ok(four.state().over, 'the game ended');
  assert.deepEqual(shown(later()), { label: 'Again', text: '', icon: true });
  assert.ok(later().classList.contains('again'));
});
