import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BotFace, FACE_BG, movingFaces } from '../../web/js/bot/face.js';
import { makeCtx, stubCanvas } from './support/fakes.mjs';

const DT = 1 / 60;

function newFace() {
  const canvas = stubCanvas(256, 176);
  const face = new BotFace(makeCtx(), { canvas });
  face.nextBlink = 1e9; // keep blinks out unless a test wants one
  face.update(DT);
  return { face, calls: canvas.getContext('2d').calls };
}

/** The drawing calls of the last draw (from its clearRect on). */
function lastDraw(calls) {
  const i = calls.map((c) => c[0]).lastIndexOf('clearRect');
  return calls.slice(i);
}
const has = (calls, name, args) => calls.some((c) => c[0] === name && args.every((a, i) => Math.abs(c[1][i] - a) < 1e-6));

test('look: small moves do not redraw, big ones do and are clamped', () => {
  const { face } = newFace();
  const n = face.draws;
  face.setLook(0.02, 0);
  face.update(DT);
  assert.equal(face.draws, n);
  face.setLook(0.5, 2);
  assert.deepEqual(face.look, { x: 0.5, y: 1 });
  face.update(DT);
  assert.equal(face.draws, n + 1);
  face.setLook(NaN, Infinity);
  assert.deepEqual(face.look, { x: 0, y: 0 });
});

test('talking: a level of 0.5 shows a 37 × 22 bar; the mouth closes 0.45 s after the level drops', () => {
  const { face, calls } = newFace();
  for (let i = 0; i < 30; i++) { face.setTalk(0.5); face.update(DT); }
  assert.equal(face.mouth, 'talk');
  // bar centred at (128, 128): x 109.5..146.5, y 117..139, corner radius 11
  const d = lastDraw(calls);
  assert.ok(has(d, 'moveTo', [109.5 + 11, 117]) && has(d, 'lineTo', [146.5 - 11, 117]) && has(d, 'lineTo', [146.5, 139 - 11]), 'mouth bar');
  const before = face.draws;
  for (let i = 0; i < 30; i++) { face.setTalk(0.5); face.update(DT); }
  assert.equal(face.draws, before, 'a steady level does not redraw');

  face.setTalk(0);
  face.update(DT); // the frame the level drops
  let open = 0;
  for (let i = 0; i < 40 && face.mouth === 'talk'; i++) { face.setTalk(0); face.update(DT); open++; }
  assert.equal(face.mouth, null);
  assert.equal(open, 27, 'closed 27 frames (0.45 s) after the drop');
  assert.ok(!has(lastDraw(calls), 'moveTo', [120.5, 117]));
});

test('talk levels at most 0.04 leave the mouth shut; a non-finite level counts as 0', () => {
  const { face } = newFace();
  face.setTalk(0.03);
  face.update(DT);
  assert.equal(face.mouth, null);
  face.setTalk(1e999);
  assert.equal(face.talk, 0);
});

test('blinks: on time, forced, and redrawn only at their start and end', () => {
  const { face, calls } = newFace();
  face.set('surprised');
  face.update(DT);
  const n = face.draws;
  face.blinkT = 0.13;
  face.update(DT);
  assert.equal(face.draws, n + 1);
  // two 40 px lines at the eye centres, no rings
  const d = lastDraw(calls);
  assert.ok(has(d, 'moveTo', [48, 88]) && has(d, 'lineTo', [88, 88]) && has(d, 'moveTo', [168, 88]) && has(d, 'lineTo', [208, 88]));
  assert.ok(!d.some((c) => c[0] === 'ellipse'));
  let frames = 0;
  while (face.blinkT > 0) { face.update(DT); frames++; }
  assert.equal(face.draws, n + 2);
  assert.ok(frames >= 6 && frames <= 8);

  // the clock: the first blink comes at 2 s, the next 2..6 s later
  const f2 = new BotFace(makeCtx({ seed: 7 }), { canvas: stubCanvas() });
  let t = 0;
  while (f2.blinkT === 0) { f2.update(DT); t += DT; }
  assert.ok(Math.abs(t - 2) < 0.02);
  assert.ok(f2.nextBlink >= 2 && f2.nextBlink <= 6);
});

test('expressions: mouths, moving faces, unknown names', () => {
  const cases = [['normal', null], ['happy', null], ['wink', 'smile'], ['laugh', 'open'], ['thinking', 'dots'],
    ['sly', 'smirk'], ['yawn', 'ring'], ['giggle', 'smile'], ['no-such-face', null]];
  for (const [expr, mouth] of cases) {
    const { face } = newFace();
    face.set(expr);
    face.update(DT);
    assert.equal(face.mouth, mouth, expr);
    const n = face.draws;
    face.update(DT);
    assert.equal(face.draws, n + (movingFaces.has(expr) ? 1 : 0), `${expr} redraws only when it moves`);
  }
  const { face, calls } = newFace();
  face.set('happy');
  face.update(DT);
  // happy: two arcs, no filled eyes
  const d = lastDraw(calls);
  assert.ok(has(d, 'arc', [68, 100, 20]) && has(d, 'arc', [188, 100, 20]));
  assert.ok(!d.some((c) => c[0] === 'ellipse'));
});

test('eye colour: only #RRGGBB, anything else gives the default', () => {
  for (const [given, want] of [['#FFD23F', '#FFD23F'], ['url(http://x)', '#3EF2E0'], ['#12345', '#3EF2E0'], [null, '#3EF2E0'], [1e999, '#3EF2E0']]) {
    const face = new BotFace(makeCtx(), { canvas: stubCanvas(), eye: given });
    assert.equal(face.eye, want);
    face.setEye('#7CFF6B');
    face.setEye(given);
    assert.equal(face.eye, want);
  }
  const { face, calls } = newFace();
  assert.ok(lastDraw(calls).some((c) => c[0] === 'set fillStyle' && c[1][0] === FACE_BG));
  const n = face.draws;
  face.texture.version = 0;
  face.setEye('#FF7AB6');
  face.update(DT);
  assert.equal(face.draws, n + 1);
  assert.ok(face.texture.version > 0, 'the texture is marked for upload after a redraw');
});
