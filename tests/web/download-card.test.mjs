// Download progress cards: the bar, its words, joining a running job, quick jobs and stacking.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { createDownloadCard, DOWNLOAD_NOTE } from '../../web/js/voice/download-card.js';

const tick = () => new Promise((r) => setImmediate(r));
const hidden = (c) => c.node.hidden;

test('a card: hidden for 250 ms, then its title, size, bar and note; progress only rises unless restarted', () => {
  const ctx = makeCtx();
  const dc = createDownloadCard(ctx, ctx.ui);
  const c = dc.start({ title: 'Getting my ears', size: '63 MB' });
  const q = (s) => c.node.querySelector(s);
  assert.ok(hidden(c));
  ctx.fake.clock.advance(249);
  assert.ok(hidden(c));
  ctx.fake.clock.advance(1);
  assert.ok(!hidden(c));
  assert.equal(q('h3').textContent, 'Getting my ears');
  assert.equal(q('.how .line').textContent, '63 MB');
  assert.equal(q('.note.small').textContent, DOWNLOAD_NOTE);
  assert.equal(q('button').getAttribute('aria-label'), 'Close');
  assert.equal(q('.stop'), null);
  assert.ok(q('.bar').classList.contains('waiting'));
  for (const [w, restart, pct, width, waiting, line] of [
    [0.004, false, '0%', '3%', false, '63 MB'],
    [0.5, false, '50%', '50%', false, '63 MB'],
    [0.2, false, '50%', '50%', false, '63 MB'], // a new file starts: the bar stays
    [NaN, false, '50%', '50%', true, '63 MB'],
    [0.1, true, '10%', '10%', false, '63 MB'],
    [0.996, false, '100%', '10%', true, 'Almost ready…'],
    [7, false, '100%', '10%', true, 'Almost ready…'],
  ]) {
    c.set(w, undefined, restart);
    assert.equal(q('.bar').classList.contains('waiting'), waiting, String(w));
    assert.equal(q('.pct').textContent, pct, String(w));
    assert.equal(q('.bar i').style.width, width, String(w));
    assert.equal(q('.how .line').textContent, line, String(w));
  }
  c.set(0, undefined, true);
  c.progress(0.6);
  assert.equal(q('.pct').textContent, '60%');
  c.set(0.5, 'Unpacking…');
  assert.equal(q('.how .line').textContent, 'Unpacking…');
  c.done();
  assert.equal(ctx.ui.querySelector('.getting'), null);
});

test('fetch: a second ask for the same title joins the first and shows its closed card again; any outcome ends the card', async () => {
  const ctx = makeCtx();
  const dc = createDownloadCard(ctx, ctx.ui);
  let runs = 0;
  let finish;
  const loader = (progress) => { runs += 1; progress(0.3); return new Promise((r) => { finish = r; }); };
  const a = dc.fetch({ title: 'Getting my ears', size: '63 MB' }, loader);
  await tick();
  ctx.fake.clock.advance(250);
  const card = dc.cards[0];
  assert.equal(card.node.querySelector('.pct').textContent, '30%');
  card.node.querySelector('button').dispatchEvent(new ctx.win.Event('click'));
  assert.ok(hidden(card));
  const b = dc.fetch({ title: 'Getting my ears' }, loader);
  assert.equal(b, a);
  assert.ok(!hidden(card));
  assert.equal(runs, 1);
  finish(true);
  assert.deepEqual(await Promise.all([a, b]), [true, true]);
  assert.equal(dc.cards.length, 0);
  const failing = dc.fetch({ title: 'Getting my ears' }, async () => { throw new Error('404'); });
  await assert.rejects(failing, /404/);
  assert.equal(runs, 1);
  assert.equal(ctx.ui.querySelectorAll('.getting').length, 0);
});

test('a job done within 250 ms never shows; a stop button calls onStop', async () => {
  const ctx = makeCtx();
  const dc = createDownloadCard(ctx, ctx.ui);
  let shownEver = false;
  const p = dc.fetch({ title: 'quick' }, async () => {
    ctx.fake.clock.advance(200);
    shownEver = !hidden(dc.cards[0]);
    return 1;
  });
  assert.equal(await p, 1);
  ctx.fake.clock.advance(500);
  assert.equal(shownEver, false);
  assert.equal(ctx.ui.querySelectorAll('.getting').length, 0);
  let stopped = 0;
  const c = dc.start({ title: 'Getting the new me', onStop: () => { stopped += 1; } });
  const stop = c.node.querySelector('.ghost.stop');
  assert.equal(stop.textContent, 'Stop');
  stop.dispatchEvent(new ctx.win.Event('click'));
  assert.equal(stopped, 1);
});

test('cards stack upward from the first anchor point, kept inside the screen; an anchor element moves them', () => {
  const ctx = makeCtx();
  const dc = createDownloadCard(ctx, ctx.ui);
  const size = (c, w, h) => { Object.defineProperty(c.node, 'offsetWidth', { value: w }); Object.defineProperty(c.node, 'offsetHeight', { value: h }); };
  const a = dc.start({ title: 'a' });
  const b = dc.start({ title: 'b' });
  size(a, 200, 80);
  size(b, 200, 60);
  dc.place(500, 400, null, 1000, 800); // nothing shows yet
  ctx.fake.clock.advance(250);
  dc.place(50, 400, null, 1000, 800);
  const pos = (c) => [parseFloat(c.node.style.left), parseFloat(c.node.style.top)];
  // Bottom middles: x clamped to [110, 890]; y 400, then 400 - 80 - 10.
  assert.deepEqual(pos(a), [110, 400]);
  assert.deepEqual(pos(b), [110, 310]);
  dc.place(700, 100, null, 1000, 800); // the first point holds
  assert.deepEqual(pos(a), [110, 400]);
  const anchor = { getBoundingClientRect: () => ({ left: 400, top: 100, width: 200, bottom: 300 }) };
  dc.place(0, 0, anchor, 1000, 800); // no room above (needs 80+10+60+10+12): below it
  assert.deepEqual(pos(a), [500, 482]);
  a.done();
  b.done();
  const c = dc.start({ title: 'c' });
  size(c, 200, 50);
  ctx.fake.clock.advance(250);
  dc.place(600, 500, null, 1000, 800); // the list was empty: a new anchor point
  assert.deepEqual(pos(c), [600, 500]);
});
