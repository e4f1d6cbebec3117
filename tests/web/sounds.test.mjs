// The sleep sounds: the noise buffers loop without a seam, every sound builds its graph, ramps in
// to its level and out again, and its nodes are freed after it stopped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeClock, seededRandom } from './support/fakes.mjs';
import { SOUNDS, SYNTH, createSounds, noiseSamples, seamless } from '../../web/js/play/sounds.js';

test('noise: white within ±0.35, brown and pink bounded, the loop joins its start', () => {
  const r = seededRandom(5);
  const white = noiseSamples('white', 48000, r);
  assert.ok(white.every((v) => Math.abs(v) <= 0.35));
  for (const kind of ['pink', 'brown']) {
    const s = noiseSamples(kind, 48000, r);
    assert.ok(s.every((v) => Number.isFinite(v) && Math.abs(v) < 2), kind);
  }
  const ramp = Float32Array.from({ length: 10 }, (_, i) => i);
  // The last 4 samples fade into the first 4: the loop's end runs straight into its start.
  assert.deepEqual([...seamless(ramp, 4)], [6, 5.5, 5, 4.5, 4, 5]);
});

/** A Web Audio stand-in that keeps every node and the calls on its parameters. */
function fakeAudioContext() {
  const made = [];
  const param = (value = 1) => ({
    value, calls: [],
    setValueAtTime(v, t) { this.calls.push(['set', v, t]); this.value = v; },
    linearRampToValueAtTime(v, t) { this.calls.push(['linear', v, t]); },
    exponentialRampToValueAtTime(v, t) { this.calls.push(['exp', v, t]); },
    setTargetAtTime(v, t, tc) { this.calls.push(['target', v, t, tc]); },
    cancelScheduledValues() {},
  });
  const node = (kind, extra = {}) => {
    const n = { kind, connected: [], freed: false, connect(to) { n.connected.push(to); }, disconnect() { n.freed = true; }, ...extra };
    made.push(n);
    return n;
  };
  class AudioContext {
    constructor() { this.currentTime = 0; this.sampleRate = 8000; this.destination = node('destination'); }
    resume() { return Promise.resolve(); }
    createGain() { return node('gain', { gain: param(1) }); }
    createBiquadFilter() { return node('filter', { type: '', frequency: param(350), Q: param(1) }); }
    createStereoPanner() { return node('pan', { pan: param(0) }); }
    createOscillator() { return node('osc', { frequency: param(440), start() {}, stop() {} }); }
    createBufferSource() { return node('src', { playbackRate: param(1), start() {}, stop() {} }); }
    createBuffer(ch, length, rate) { return { duration: length / rate, copyToChannel() {} }; }
  }
  return { AudioContext, made };
}

test('every sound starts, ramps to its level over 1.2 s, stops with a 0.6 s ramp and is freed 0.8 s later', () => {
  const { clock, timers } = fakeClock();
  const { AudioContext, made } = fakeAudioContext();
  const sounds = createSounds({ AudioContext, random: seededRandom(2), timers });
  for (const s of SOUNDS) assert.equal(sounds.start(s.id, 0.5), true, s.id);
  assert.deepEqual(sounds.playing(), SOUNDS.map((s) => s.id));
  assert.equal(sounds.start('rain'), false, 'already playing');
  assert.equal(sounds.start('nope'), false);
  const master = made.find((n) => n.kind === 'gain' && n.connected.some((c) => c.kind === 'destination'));
  const own = made.filter((n) => n.kind === 'gain' && n.connected.includes(master));
  assert.equal(own.length, SOUNDS.length);
  for (const g of own) assert.deepEqual(g.gain.calls.at(-1), ['linear', 0.5, SYNTH.rampIn]);
  clock.advance(5000); // drops, crackles and crickets come on their timers
  sounds.stopAll();
  for (const g of own) assert.deepEqual(g.gain.calls.at(-1), ['linear', 0, SYNTH.rampOut]);
  assert.deepEqual(sounds.playing(), []);
  assert.ok(own.every((g) => !g.freed));
  clock.advance(SYNTH.free);
  assert.ok(own.every((g) => g.freed));
  const before = made.length;
  clock.advance(60000);
  assert.equal(made.length, before, 'stopped sounds make no more bursts');
});
