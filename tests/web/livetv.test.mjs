// Live TV: the channels a tab shows (near the town, favourites, a category; broken ones left out
// for 12 hours), stepping through a category, where the window stands, and the player frame:
// its errors count only from the video service's frame, and an error steps to the next channel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import {
  LIVE, LIVE_CHANNELS, LIVE_LINES, brokenSet, channelsFor, createLiveTv, embedUrl, liveChannel, markBroken,
  placeWindow, playerError, stepChannel,
} from '../../web/js/play/livetv.js';

const H = 3600e3;
const ids = (list) => list.map((c) => c.id);

test('a broken channel is left out for 12 hours, then comes back', () => {
  const t0 = Date.UTC(2026, 0, 5, 10);
  const marks = markBroken({}, 'dw', t0);
  assert.ok(!ids(channelsFor('news', { broken: brokenSet(marks, t0 + 12 * H - 1) })).includes('dw'));
  assert.ok(ids(channelsFor('news', { broken: brokenSet(marks, t0 + 12 * H) })).includes('dw'));
  assert.deepEqual(Object.keys(markBroken({ dw: t0, old: t0, nope: 'x' }, 'cna', t0 + 13 * H)), ['cna'], 'old and unknown marks go');
  assert.equal(LIVE_CHANNELS.length >= 50, true);
});

test('near you: local channels within 250 km, nearest first, then the country\'s others; none without a town', () => {
  const la = { name: 'Long Beach', cc: 'US', lat: 33.77, lon: -118.19 };
  const near = ids(channelsFor('near', { place: la }));
  assert.deepEqual(near.slice(0, 2), ['fox11', 'venice'], 'nearest first');
  assert.ok(!near.includes('fox4') && !near.includes('fox6'), 'other towns\' local news is not near');
  assert.ok(near.includes('cbs') && near.includes('nyc') && !near.includes('dw'), 'then the country\'s channels');
  assert.deepEqual(ids(channelsFor('near', { place: { name: 'Berlin', cc: 'DE', lat: 52.5, lon: 13.4 } })), ['dw']);
  assert.deepEqual(channelsFor('near', {}), []);
  assert.deepEqual(ids(channelsFor('favs', { favs: ['lofi', 'gone', 'dw'] })), ['lofi', 'dw']);
});

test('next and previous stay in the category (local counts as news), skip broken ones and wrap', () => {
  const news = LIVE_CHANNELS.filter((c) => c.cat === 'news' || c.cat === 'local').map((c) => c.id);
  assert.equal(stepChannel(news.at(-1), 1), news[0]);
  assert.equal(stepChannel(news[0], -1), news.at(-1));
  assert.equal(stepChannel('dw', 1, new Set(['france24'])), 'aje');
  const space = LIVE_CHANNELS.filter((c) => c.cat === 'space').map((c) => c.id);
  assert.equal(stepChannel(space[0], 1, new Set([space[1]])), null, 'none left');
});

test('the window stands right of the TV, else left of it, bottoms level; without a TV near the bottom right', () => {
  const view = { w: 1600, h: 900 };
  assert.deepEqual(placeWindow({ x: 200, y: 600, w: 120, h: 100 }, view), { x: 334, y: 435 });
  assert.deepEqual(placeWindow({ x: 1400, y: 600, w: 120, h: 100 }, view), { x: 986, y: 435 });
  assert.deepEqual(placeWindow(null, view), { x: 1600 - 24 - 400, y: 900 - 120 - 265 });
  assert.deepEqual(placeWindow({ x: 200, y: 0, w: 120, h: 40 }, view), { x: 334, y: LIVE.inside }, 'kept 8 px inside');
});

test('embed addresses carry the player options; a channel id is a live stream', () => {
  const v = new URL(embedUrl('https://video.example', liveChannel('lofi'), 'qapp://quorins'));
  assert.equal(v.pathname, '/embed/jfKfPfyJRdk');
  assert.deepEqual(['autoplay', 'playsinline', 'enablejsapi', 'rel', 'fs'].map((k) => v.searchParams.get(k)), ['1', '1', '1', '0', '0']);
  const c = new URL(embedUrl('https://video.example', liveChannel('dw'), 'x'));
  assert.equal(c.pathname, '/embed/live_stream');
  assert.equal(c.searchParams.get('channel'), liveChannel('dw').c);
  assert.deepEqual(['{"event":"onError","info":150}', '{"event":"infoDelivery"}', { event: 'onError' }, 'not json'].map(playerError), [true, false, false, false]);
});

function tvPage() {
  const ctx = makeCtx();
  ctx.videoBase = 'https://video.example';
  const said = [];
  ctx.botSay = (line) => said.push(line);
  const handlers = [];
  const add = ctx.win.addEventListener?.bind(ctx.win);
  ctx.win.addEventListener = (ev, fn, ...rest) => { if (ev === 'message') handlers.push(fn); return add?.(ev, fn, ...rest); };
  const live = createLiveTv(ctx);
  const post = (data, { origin = 'https://video.example', source } = {}) => { for (const h of handlers) h({ data, origin, source }); };
  return { ctx, live, said, post };
}

test('the player frame: no script of the service in the page, errors only from its frame and origin, then the next channel', () => {
  const { ctx, live, said, post } = tvPage();
  assert.equal(live.play('dw'), true);
  assert.equal(ctx.store.get('tvLive'), 'dw');
  const frame = ctx.ui.querySelector('.livetv .lt-video iframe');
  assert.equal(ctx.doc.querySelectorAll('script').length, 0);
  assert.match(frame.getAttribute('allow'), /autoplay; encrypted-media; picture-in-picture/);
  assert.equal(frame.hasAttribute('allowfullscreen'), false);
  const player = {};
  Object.defineProperty(frame, 'contentWindow', { value: player, configurable: true });
  const error = '{"event":"onError","info":150}';
  post(error, { source: {} });
  post(error, { source: player, origin: 'https://evil.example' });
  post(error, { source: undefined });
  assert.equal(live.now(), 'dw', 'not from the player: ignored');
  post(error, { source: player });
  assert.deepEqual(said, [LIVE_LINES.gone('DW News')]);
  assert.equal(live.now(), 'france24');
  assert.ok(brokenSet(JSON.parse(ctx.store.get('tvBroken')), ctx.clock.now()).has('dw'));
  live.close();
  assert.equal(ctx.ui.querySelector('.livetv'), null);
  assert.equal(live.now(), null);
});

test('the picker in the TV card: favourites first when there are any, a chip switches, a channel plays', () => {
  const { ctx, live } = tvPage();
  const section = ctx.el('div', 'tv-live');
  let redraws = 0;
  const opened = [];
  const draw = () => { section.innerHTML = live.html(); live.wire(section, { redraw: () => { redraws += 1; draw(); }, openLink: (u) => opened.push(u) }); };
  draw();
  assert.equal(section.querySelector('.lt-cats .chip.on').textContent, 'News');
  section.querySelector('[data-cat="ocean"]').click();
  assert.equal(section.querySelector('.lt-cats .chip.on').textContent, 'Ocean');
  section.querySelector('.lt-ch[data-id="jellyfish"]').click();
  assert.equal(live.now(), 'jellyfish');
  assert.ok(section.querySelector('.lt-ch.on[data-id="jellyfish"]'));
  ctx.ui.querySelector('.livetv .lt-fav').click();
  draw();
  assert.equal(section.querySelector('.lt-cats .chip').textContent, '♥');
  section.querySelector('[data-page]').click();
  assert.deepEqual(opened, ['https://pluto.tv/live-tv']);
  assert.ok(redraws >= 2);
});
