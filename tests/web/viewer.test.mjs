// The picture and video viewer on the page's own card frame and keys: where it stands and how big
// it is, moving through items (buttons, keys, swipes), lazy loading with its texts and the object
// URLs it gives back, and closing (Escape before the card under it, a click beside the picture).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { createCards, listenKeys } from '../../web/js/ui/cards.js';
import { createViewer, swipeStep, TEXTS, viewerBox } from '../../web/js/ui/viewer.js';

const settle = async (n = 10) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };

function page({ width = 1920, height = 1040, area = null } = {}) {
  const ctx = makeCtx({ width, height });
  const urls = { made: [], gone: [] };
  const win = ctx.win;
  const URLs = {
    createObjectURL: (blob) => { const u = `blob:test/${urls.made.length}`; urls.made.push([u, blob.type]); return u; },
    revokeObjectURL: (u) => urls.gone.push(u),
  };
  ctx.win = new Proxy(win, { get: (t, k) => (k === 'URL' ? URLs : Reflect.get(t, k)) });
  // The stage gives the monitor's area; without one, the whole window.
  ctx.viewerArea = () => area ?? { x: 0, y: 0, w: width, h: height };
  createCards(ctx);
  listenKeys(ctx);
  createViewer(ctx);
  const v = () => ctx.ui.querySelector('.viewer');
  const text = (sel) => v()?.querySelector(sel)?.textContent;
  const fire = (node, type, props = {}) => {
    const e = new ctx.win.Event(type, { bubbles: true, cancelable: true });
    Object.assign(e, { button: 0, pointerId: 1, ...props });
    node.dispatchEvent(e);
    return e;
  };
  // Keys reach the focused element: the viewer takes the focus when it opens (the document's
  // capture listener, for focus left elsewhere, is a browser's: linkedom has no capture phase).
  const key = (k) => fire(v() ?? ctx.doc.body, 'keydown', { key: k });
  return { ctx, urls, v, text, fire, key };
}

const items = (n) => Array.from({ length: n }, (_, i) => ({ kind: 'image', src: `pic${i}.jpg`, cap: `Picture ${i + 1}`, when: `${i + 1} May` }));

test('sized and centred on the monitor it is given, or left to the sheet in a small window', () => {
  const boxes = [
    [{ x: 1920, y: 0, w: 1920, h: 1080 }, { w: 1100, h: 820, cx: 2880, cy: 540 }],
    [{ x: 0, y: 0, w: 1000, h: 700 }, { w: 920, h: 616, cx: 500, cy: 350 }],
  ];
  for (const [area, want] of boxes) assert.deepEqual(viewerBox(area), want, JSON.stringify(area));

  const big = page({ area: { x: 1920, y: 0, w: 1280, h: 800 } });
  big.ctx.openViewer(items(1));
  assert.deepEqual(['width', 'height', 'left', 'top'].map((p) => big.v().style[p]), ['1100px', '704px', '2560px', '400px']);
  const small = page({ width: 600, height: 800 });
  small.ctx.openViewer(items(1));
  assert.deepEqual(['width', 'height', 'left', 'top'].map((p) => small.v().style[p] || ''), ['', '', '', '']);
});

test('moving through the items: buttons, arrow keys and swipes; the ends do not move', () => {
  const p = page();
  const got = [];
  const shown = p.ctx.openViewer({ items: items(3), index: 1, actions: [{ label: 'Save', run: (item, i) => got.push([item.cap, i]) }] });
  assert.equal(p.text('.vw-top b'), TEXTS.title);
  assert.equal(p.text('.vw-n'), '2 of 3');
  assert.deepEqual([p.text('.vw-cap span'), p.text('.vw-cap small')], ['Picture 2', '2 May']);
  const steps = [
    [() => p.v().querySelector('.vw-next').dispatchEvent(new p.ctx.win.Event('click')), '3 of 3'],
    [() => p.key('ArrowRight'), '3 of 3'],
    [() => p.key('ArrowLeft'), '2 of 3'],
    [() => p.v().querySelector('.vw-prev').dispatchEvent(new p.ctx.win.Event('click')), '1 of 3'],
    [() => p.key('ArrowLeft'), '1 of 3'],
  ];
  for (const [act, want] of steps) { act(); assert.equal(p.text('.vw-n'), want); }
  assert.equal(p.v().querySelector('.vw-prev').disabled, true);
  assert.equal(shown.index, 0);
  const pic = p.v().querySelector('.vw-pic');
  const swipes = [
    [-60, 10, '2 of 3'], // more than 50 px and wide: next
    [-50, 0, '2 of 3'], // 50 px is not more than 50
    [-70, 51, '2 of 3'], // not 1.4 times wider than high
    [80, -20, '1 of 3'], // back
  ];
  for (const [dx, dy, want] of swipes) {
    p.fire(pic, 'pointerdown', { clientX: 500, clientY: 300 });
    p.fire(pic, 'pointerup', { clientX: 500 + dx, clientY: 300 + dy });
    assert.equal(p.text('.vw-n'), want, `swipe ${dx}, ${dy}`);
    assert.equal(swipeStep(dx, dy), want === '2 of 3' && dx === -60 ? 1 : want === '1 of 3' ? -1 : 0);
  }
  p.v().querySelector('.vw-acts button').dispatchEvent(new p.ctx.win.Event('click'));
  assert.deepEqual(got, [['Picture 1', 0]]);
});

test('lazy items: "One moment…", the picture, failures, the next one ahead, URLs given back', async () => {
  const p = page();
  const asked = [];
  const list = [
    { kind: 'image', cap: '<b>bold</b>', load: async () => { asked.push(0); return new Blob([new Uint8Array(4)], { type: 'image/jpeg' }); } },
    { kind: 'image', cap: 'two', load: async () => { asked.push(1); throw new Error('gone'); } },
    { cap: 'three', load: async () => { asked.push(2); return new Blob([new Uint8Array(4)], { type: 'video/mp4' }); } },
  ];
  const closed = [];
  p.ctx.openViewer(list, 0, 'From Bolt', [], () => closed.push('closed'));
  assert.equal(p.text('.vw-wait'), TEXTS.wait);
  await settle();
  assert.deepEqual(asked, [0, 1], 'the next one is loaded ahead');
  assert.equal(p.v().querySelector('.vw-pic img').src, 'blob:test/0');
  assert.equal(p.text('.vw-cap span'), '<b>bold</b>', 'a caption is text');
  assert.equal(p.v().querySelector('.vw-cap b'), null);
  assert.equal(p.text('.vw-top b'), 'From Bolt');
  p.key('ArrowRight');
  await settle();
  assert.equal(p.text('.vw-wait'), TEXTS.failed);
  p.key('ArrowRight');
  await settle();
  const video = p.v().querySelector('.vw-pic video');
  assert.ok(video?.controls, 'a video plays with controls');
  assert.deepEqual(asked, [0, 1, 2]);
  p.key('ArrowLeft');
  p.key('ArrowLeft');
  await settle();
  assert.deepEqual(asked, [0, 1, 2], 'each item is loaded once');

  assert.equal(p.ctx.viewer.isOpen(), true);
  p.key('Escape');
  assert.equal(p.ctx.viewer.isOpen(), false);
  assert.equal(p.v(), null);
  assert.deepEqual(p.urls.gone, p.urls.made.map(([u]) => u));
  assert.deepEqual(closed, ['closed']);
});

test('closing: Escape takes the viewer before the card under it; a click beside the picture; one at a time', () => {
  const p = page();
  const closed = [];
  p.ctx.cards.openCard('chat-pics');
  p.ctx.openViewer(items(2), 0, 'Album', [], () => closed.push('first'));
  assert.equal(p.ctx.openViewer([], 0), null, 'no items: nothing opens');
  assert.deepEqual(closed, ['first'], 'opening another closes the open one');
  p.ctx.openViewer(items(2), 0, 'Album', [], () => closed.push('second'));
  assert.equal(p.v().tabIndex, -1, 'it can hold the focus');
  p.key('Escape');
  assert.equal(p.ctx.viewer.isOpen(), false);
  assert.equal(p.ctx.cards.isOpen(), true, 'the card stays');
  p.key('Escape');
  assert.equal(p.ctx.cards.isOpen(), false);

  p.ctx.openViewer(items(2), 0, 'Album', [], () => closed.push('third'));
  const pic = p.v().querySelector('.vw-pic');
  p.fire(pic, 'pointerdown', { clientX: 10, clientY: 10 });
  p.fire(pic, 'pointerup', { clientX: 12, clientY: 11 });
  assert.equal(p.ctx.viewer.isOpen(), false);
  assert.deepEqual(closed, ['first', 'second', 'third']);
  assert.equal(p.ctx.ui.querySelectorAll('.viewer').length, 0);
});

test('dragged by its frame after 5 px, its centre kept 80 px inside the window', () => {
  const p = page({ area: { x: 0, y: 0, w: 1920, h: 1040 } });
  p.ctx.openViewer(items(1));
  const top = p.v().querySelector('.vw-top');
  p.fire(top, 'pointerdown', { clientX: 900, clientY: 100 });
  p.fire(p.v(), 'pointermove', { clientX: 903, clientY: 101 });
  assert.equal(p.v().style.left, '960px');
  p.fire(p.v(), 'pointermove', { clientX: 700, clientY: 150 });
  assert.ok(p.v().classList.contains('held'));
  assert.deepEqual([p.v().style.left, p.v().style.top], ['760px', '570px']);
  p.fire(p.v(), 'pointermove', { clientX: -2000, clientY: 150 });
  assert.equal(p.v().style.left, '80px');
  p.fire(p.v(), 'pointerup', { clientX: -2000, clientY: 150 });
  assert.equal(p.v().classList.contains('held'), false);
  assert.equal(p.ctx.viewer.isOpen(), true, 'a drag does not close it');
});
