// QR codes both ways against real tools: our drawing rendered by rsvg-convert is read back by
// zbarimg, and pictures made by qrencode (through ImageMagick for the pixels) are read by the
// scanner's own frame step and by its camera loop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { create } from 'qrcode/lib/core/qrcode.js';
import { makeCtx } from './support/fakes.mjs';
import {
  createScanner, frameSize, holeSize, qrSvg, readFrame, SCAN_MS, siteLink,
} from '../../web/js/friends/qr.js';

const dir = mkdtempSync(join(tmpdir(), 'quorins-qr-'));
test.after(() => rmSync(dir, { recursive: true, force: true }));
let files = 0;
const tmp = (ext) => join(dir, `f${files++}.${ext}`);

/** What zbarimg reads from our SVG, rendered by rsvg-convert at `px` wide. */
function zbarRead(svg, px = 400) {
  const src = tmp('svg');
  const png = tmp('png');
  writeFileSync(src, svg);
  execFileSync('rsvg-convert', ['-w', String(px), '-o', png, src]);
  return execFileSync('zbarimg', ['-q', '--raw', png], { stdio: ['ignore', 'pipe', 'ignore'] }).toString('utf8').replace(/\n$/, '');
}

/** A qrencode picture as RGBA pixels {data, width, height}; extra ImageMagick options after reading. */
function qrencodePixels(text, { scale = 6, level = 'H', magick = [] } = {}) {
  const png = tmp('png');
  execFileSync('qrencode', ['-l', level, '-s', String(scale), '-m', '4', '-o', png, text]);
  const size = execFileSync('convert', [png, ...magick, '-format', '%w %h', 'info:']).toString().trim().split(' ').map(Number);
  const data = execFileSync('convert', [png, ...magick, '-depth', '8', 'rgba:-'], { maxBuffer: 64 << 20 });
  return { data: new Uint8ClampedArray(data.buffer, data.byteOffset, data.length), width: size[0], height: size[1] };
}

const FRIEND = siteLink('friend', 'ab1 2cd');
const ADD = `${siteLink('add', 'XY3 4ZW', 'https://quorins.app/')}~Kp2_Ad-9.xYz0qW3e4R5t`;

test('siteLink: the site, the page and the code without spaces in upper case', () => {
  const cases = [
    [['friend', 'ab1 2cd'], 'https://quorins.app/friend#AB12CD'],
    [['add', ' x y3\t4zw ', 'http://127.0.0.1:5000//'], 'http://127.0.0.1:5000/add#XY34ZW'],
    [['ok', 'Qq1Ww2', ''], 'https://quorins.app/ok#QQ1WW2'],
  ];
  for (const [args, want] of cases) assert.equal(siteLink(...args), want, JSON.stringify(args));
});

test('qrSvg drawn by rsvg-convert reads back through zbarimg', () => {
  const cases = [
    { text: FRIEND, opts: { label: 'Scan with a phone camera' } },
    { text: ADD, opts: {} },
    { text: FRIEND, opts: { logo: false, ink: '#123456', paper: '#fffff0' } },
    // Byte mode carries any text the encoder takes, in UTF-8.
    { text: 'Grüße, Pip 🤖', opts: {} },
  ];
  for (const { text, opts } of cases) assert.equal(zbarRead(qrSvg(text, opts)), text, JSON.stringify({ text, opts }));
});

test('qrSvg: level H sets the size, finders and hole are drawn apart, colours and label stay ours', () => {
  // A 33-character link takes version 4 (33 modules) at level H; lower levels would fit smaller.
  const svg = qrSvg(FRIEND);
  assert.match(svg, /viewBox="0 0 41 41"/);
  // libxml2 reads the attributes back as they were given: the label stays text.
  const labelled = tmp('svg');
  writeFileSync(labelled, qrSvg(FRIEND, { label: 'a <b>"&\' label' }));
  const attr = (name) => execFileSync('xmllint', ['--xpath', `string(/*/@${name})`, labelled]).toString().trimEnd();
  assert.equal(attr('aria-label'), 'a <b>"&\' label');
  assert.equal(attr('role'), 'img');
  assert.equal(attr('shape-rendering'), 'geometricPrecision');
  assert.equal(execFileSync('xmllint', ['--xpath', 'count(//*[local-name()="b"])', labelled]).toString().trim(), '0');
  const odd = qrSvg(FRIEND, { ink: 'red;" onload="x', paper: 'url(#p)' });
  assert.doesNotMatch(odd, /onload|url\(/);
  assert.match(odd, /fill="#14182B"/);

  // Every dark module outside the finders is a small square, except those in the hole.
  const qr = create([{ data: FRIEND, mode: 'byte' }], { errorCorrectionLevel: 'H' });
  const n = qr.modules.size;
  const drawn = (markup) => new Set([...markup.matchAll(/<rect x="([\d.]+)" y="([\d.]+)" width="\.92"/g)]
    .map((m) => `${Math.round(Number(m[2]) - 4.04)},${Math.round(Number(m[1]) - 4.04)}`));
  const finder = (r, c) => (r < 7 && c < 7) || (r < 7 && c >= n - 7) || (r >= n - 7 && c < 7);
  const expected = (hole) => {
    const c = holeSize(n, hole);
    const u = (n - c) / 2;
    const inHole = (i) => c > 0 && i >= u && i <= u + c;
    const out = new Set();
    for (let r = 0; r < n; r++) for (let col = 0; col < n; col++) {
      if (qr.modules.get(r, col) && !finder(r, col) && !(inHole(r) && inHole(col))) out.add(`${r},${col}`);
    }
    return out;
  };
  assert.deepEqual(drawn(qrSvg(FRIEND, { logo: false })), expected(false));
  assert.deepEqual(drawn(svg), expected(true));
  assert.ok(expected(true).size < expected(false).size, 'the logo cuts a hole');
});

test('the logo hole is the smallest odd number of modules not below 18% of the size', () => {
  const cases = [[21, 5], [25, 5], [29, 7], [33, 7], [37, 7], [41, 9], [177, 33]];
  for (const [n, want] of cases) assert.equal(holeSize(n), want, `n ${n}`);
  assert.equal(holeSize(29, false), 0);
});

test('the scanner frame step reads qrencode pictures, not inverted ones or noise', () => {
  const cases = [
    { what: 'a friend link', px: qrencodePixels(FRIEND), want: FRIEND },
    { what: 'an add link with its hint, level L', px: qrencodePixels(ADD, { level: 'L' }), want: ADD },
    { what: 'scaled to the 640 px the camera loop reads at', px: qrencodePixels(FRIEND, { scale: 20, magick: ['-resize', '640x640'] }), want: FRIEND },
    { what: 'inverted (not tried)', px: qrencodePixels(FRIEND, { magick: ['-negate'] }), want: null },
    { what: 'noise', px: { data: new Uint8ClampedArray(200 * 200 * 4).map((_, i) => (i * 7919) % 251), width: 200, height: 200 }, want: null },
    { what: 'too few pixels for its size', px: { data: new Uint8ClampedArray(16), width: 200, height: 200 }, want: null },
  ];
  for (const { what, px, want } of cases) assert.equal(readFrame(px), want, what);
  const sizes = [[1280, 720, 640, 360], [640, 480, 640, 480], [320, 240, 320, 240], [0, 720, 0, 0]];
  for (const [w, h, ww, wh] of sizes) assert.deepEqual(frameSize(w, h), { w: ww, h: wh }, `${w}x${h}`);
});

/** A page whose camera is a stream of the given frame; the canvas hands back its pixels. */
function cameraPage(frame, { getUserMedia } = {}) {
  const ctx = makeCtx();
  const seen = { asked: [], stopped: 0, buzz: [], drawnAt: [] };
  const track = { stop: () => { seen.stopped++; }, getSettings: () => ({ facingMode: 'user' }) };
  const stream = { getTracks: () => [track], getVideoTracks: () => [track] };
  // linkedom's window answers a fresh navigator each time: give the page one with a camera.
  ctx.win = {
    navigator: {
      vibrate: (ms) => seen.buzz.push(ms),
      mediaDevices: { getUserMedia: getUserMedia ?? (async (c) => { seen.asked.push(c); return stream; }) },
    },
  };
  const make = ctx.doc.createElement.bind(ctx.doc);
  ctx.doc.createElement = (tag) => {
    const n = make(tag);
    if (tag === 'video') Object.defineProperties(n, { videoWidth: { value: frame.width }, videoHeight: { value: frame.height } });
    if (tag === 'canvas') {
      n.getContext = () => ({
        drawImage: (_v, x, y, w, h) => seen.drawnAt.push([w, h]),
        getImageData: () => frame,
      });
    }
    return n;
  };
  createScanner(ctx);
  const box = ctx.el('div', 'scanbox');
  ctx.ui.append(box);
  return { ctx, seen, box };
}

test('the camera loop reads a frame every 120 ms, stops the camera and calls back once', async () => {
  const frame = qrencodePixels(FRIEND, { scale: 8 });
  const { ctx, seen, box } = cameraPage(frame);
  const got = [];
  const scanner = await ctx.scanCode(box, (text) => got.push(text));
  assert.equal(typeof scanner.stop, 'function');
  assert.deepEqual(seen.asked, [{ video: { facingMode: 'environment', width: { ideal: 1280 }, height: { ideal: 720 } }, audio: false }]);
  const video = box.querySelector('video');
  assert.ok(video.muted && video.playsInline, 'muted and inline');
  assert.equal(video.style.transform, 'scaleX(-1)', 'a camera facing the person is mirrored');
  ctx.fake.clock.advance(SCAN_MS - 1);
  assert.deepEqual(got, []);
  ctx.fake.clock.advance(1);
  assert.deepEqual(got, [FRIEND]);
  assert.deepEqual(seen.drawnAt, [[frame.width, frame.height]]);
  assert.equal(seen.stopped, 1);
  assert.deepEqual(seen.buzz, [30]);
  ctx.fake.clock.advance(SCAN_MS * 5);
  assert.deepEqual(got, [FRIEND], 'one code, one call');

  // Taken off the page: the camera stops without reading.
  const second = cameraPage(frame);
  await second.ctx.scanCode(second.box, { onCode: (t) => got.push(t) });
  second.box.remove();
  second.ctx.fake.clock.advance(SCAN_MS * 3);
  assert.equal(second.seen.stopped, 1);
  assert.deepEqual(second.seen.drawnAt, []);
  assert.deepEqual(got, [FRIEND]);
});

test('the camera failing: "denied" for a refusal, "nocamera" otherwise', async () => {
  const refuse = (name) => async () => { const e = new Error('no'); e.name = name; throw e; };
  const cases = [
    ['NotAllowedError', 'denied'],
    ['SecurityError', 'denied'],
    ['NotFoundError', 'nocamera'],
    ['NotReadableError', 'nocamera'],
  ];
  for (const [name, want] of cases) {
    const { ctx, box } = cameraPage(qrencodePixels('x'), { getUserMedia: refuse(name) });
    await assert.rejects(ctx.scanCode(box, () => {}), (e) => e.message === want && (want !== 'denied' || e.name === 'NotAllowedError'), name);
    assert.equal(box.querySelector('video'), null);
  }
  const bare = makeCtx();
  createScanner(bare);
  await assert.rejects(bare.scanCode(bare.el('div'), () => {}), { message: 'nocamera' });
});
