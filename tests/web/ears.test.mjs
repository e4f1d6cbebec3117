// The shared microphone and one utterance, on synthetic pieces: the probability of each piece is
// given by a stand-in speech-detection worker, time is counted in pieces of 32 ms.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeCtx } from './support/fakes.mjs';
import { createEars, pauseFor, wav, PIECE } from '../../web/js/voice/ears.js';

const tick = () => new Promise((r) => setImmediate(r));

/** Ears on a fake microphone and a worker that answers with the queued probabilities. */
function rig({ hear, worker = true, failOpen = null } = {}) {
  const ctx = makeCtx();
  const src = { take: null, opened: 0, closed: 0 };
  const probs = [];
  const w = {
    posted: [], terminated: 0, answer: true,
    postMessage(m) {
      this.posted.push(m);
      if (m.bit && this.answer) this.onmessage({ data: { prob: probs.shift() ?? 0 } });
    },
    terminate() { this.terminated += 1; },
  };
  const heard = [];
  const ears = createEars(ctx, {
    openSource: async (take) => {
      if (failOpen) throw failOpen;
      src.opened += 1;
      src.take = take;
      return { close() { src.closed += 1; } };
    },
    makeWorker: worker ? () => { w.posted = []; queueMicrotask(() => w.onmessage({ data: { ready: true } })); return w; } : () => null,
    hear: hear ?? (async (s) => { heard.push(s.length); return 'words'; }),
  });
  /** n pieces of the loudness amp with the probability prob (or a function of the index). */
  const feed = (n, { amp = 0.1, prob = 0.9 } = {}) => {
    for (let i = 0; i < n; i++) {
      probs.push(typeof prob === 'function' ? prob(i) : prob);
      src.take(new Float32Array(PIECE).fill(amp));
    }
  };
  return { ctx, ears, src, w, feed, heard, probs };
}

/** A session whose microphone is open and listening. */
async function listening(r, opts = {}) {
  const s = r.ears.startListening(opts);
  await tick(); await tick();
  return s;
}

test('an utterance ends by a pause after more than 0.25 s of voice; quiet start pieces and the pause are trimmed to ±10 pieces', async () => {
  const r = rig();
  const states = [];
  const s = await listening(r, { onState: (x) => states.push(x) });
  r.feed(30, { amp: 0.001, prob: 0.1 });
  r.feed(20, { prob: 0.9 });
  r.feed(31, { amp: 0.001, prob: 0.1 }); // 0.992 s: not yet
  assert.equal(s.state, 'listening');
  r.feed(1, { amp: 0.001, prob: 0.1 }); // 1.024 s > 1 s
  assert.equal(await s.result, 'words');
  assert.deepEqual(states, ['listening', 'thinking']);
  assert.deepEqual(r.heard, [(10 + 20 + 10) * PIECE]);
});

test('hysteresis: voice starts above 0.5 and holds above 0.35', async () => {
  for (const [probs, heard] of [
    [[0.6, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4], true], // 9 pieces held by 0.4: 0.288 s
    [[0.6, 0.34, 0.34, 0.34, 0.34, 0.34, 0.34, 0.34, 0.34], false], // one voiced piece
    [[0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5], false], // never above 0.5
  ]) {
    const r = rig();
    const s = await listening(r, { giveUp: 3 });
    r.feed(probs.length, { prob: (i) => probs[i] });
    r.feed(40, { amp: 0.001, prob: 0.1 });
    await tick();
    assert.equal(s.state !== 'listening', heard, String(probs));
    s.stop();
    assert.equal(await s.result, heard ? 'words' : '');
  }
});

test('lead 0 starts with the last 0.3 s unvoiced; lead 1 with the last second, counted as voiced', async () => {
  for (const [lead, pieces, heard] of [[0, 10, 0], [1, 32, (32 + 10) * PIECE]]) {
    const r = rig();
    const hold = await r.ears.openMic();
    r.feed(50, { amp: 0.05, prob: 0.1 });
    let chunks = 0;
    const s = await listening(r, { lead, onChunk: () => { chunks += 1; }, giveUp: 2 });
    assert.equal(chunks, pieces);
    r.feed(32, { amp: 0.001, prob: 0.1 }); // 1.024 s of silence
    if (lead) assert.equal(await s.result, 'words');
    else { s.stop(); assert.equal(await s.result, ''); }
    assert.deepEqual(r.heard, heard ? [heard] : []);
    hold.release();
  }
});

test('muted: the bot\'s own speech before any voice is dropped; once the person spoke it no longer matters', async () => {
  let mute = true;
  const r = rig();
  let chunks = 0;
  const s = await listening(r, { muted: () => mute, onChunk: () => { chunks += 1; }, giveUp: 1 });
  const lead = chunks;
  r.feed(60, { prob: 0.9 }); // 1.9 s of the bot talking: past giveUp, yet nothing ends
  assert.equal(s.state, 'listening');
  assert.equal(chunks, lead);
  mute = false;
  r.feed(10, { prob: 0.9 });
  mute = true;
  r.feed(10, { prob: 0.9 });
  r.feed(32, { amp: 0.001, prob: 0.1 });
  assert.equal(await s.result, 'words');
  assert.deepEqual(r.heard, [(20 + 10) * PIECE]);
});

test('at most 0.25 s of voice never ends by a pause: it runs to 25 s and answers empty under 0.2 s', async () => {
  const r = rig();
  const s = await listening(r);
  r.feed(6, { prob: 0.9 }); // 0.192 s
  r.feed(775, { amp: 0.001, prob: 0.1 }); // 0.192 + 24.8 s
  assert.equal(s.state, 'listening');
  r.feed(1, { amp: 0.001, prob: 0.1 });
  assert.equal(await s.result, '');
  assert.deepEqual(r.heard, []);
});

test('nothing voiced: gives up; near silence is "mic-silent", a quiet room is just empty', async () => {
  for (const [amp, want] of [[0.0001, 'mic-silent'], [0.001, '']]) {
    const r = rig();
    const s = await listening(r, { giveUp: 2 });
    r.feed(62, { amp, prob: 0.1 });
    assert.equal(s.state, 'listening');
    r.feed(1, { amp, prob: 0.1 });
    if (want) await assert.rejects(s.result, { message: want });
    else assert.equal(await s.result, '');
  }
});

test('near: a voice much quieter than the person\'s last one is not theirs', async () => {
  for (const [amp, heard] of [[0.1, false], [0.2, true]]) {
    const r = rig();
    const loud = [];
    const s = await listening(r, { near: 0.5, onLoud: (x) => loud.push(x) });
    r.feed(20, { amp, prob: 0.9 });
    r.feed(32, { amp: 0.001, prob: 0.1 });
    assert.equal(await s.result, heard ? 'words' : '');
    assert.equal(loud.length, heard ? 1 : 0);
    if (heard) assert.ok(Math.abs(loud[0] - 0.2) < 1e-6);
  }
});

test('a heard text without a letter or digit is empty; the early transcription is taken when it came', async () => {
  for (const [said, want] of [['…', ''], [' ? ', ''], ['  42 ', '42'], ['привет', 'привет']]) {
    const r = rig({ hear: async () => said });
    const s = await listening(r);
    r.feed(20);
    r.feed(32, { amp: 0.001, prob: 0.1 });
    assert.equal(await s.result, want);
  }
  let calls = 0;
  const r = rig({ hear: async () => { calls += 1; return `take ${calls}`; } });
  const s = await listening(r);
  r.feed(20);
  r.feed(32, { amp: 0.001, prob: 0.1 });
  assert.equal(await s.result, 'take 1'); // started after 0.45 s of silence, used at the end
  assert.equal(calls, 1);
});

test('stop transcribes what it has, cancel answers empty; both work while the microphone opens', async () => {
  const r = rig();
  const a = await listening(r);
  r.feed(20);
  a.stop();
  assert.equal(await a.result, 'words');
  const b = await listening(r);
  r.feed(20);
  b.cancel();
  assert.equal(b.cancelled, true);
  assert.equal(await b.result, '');
  // A release of the talk key while the session still opens: it ends as it starts.
  const r2 = rig();
  const c = r2.ears.startListening();
  assert.equal(c.state, 'opening');
  c.cancel();
  assert.equal(await c.result, '');
  assert.equal(r2.ears.users, 0);
  r2.ctx.fake.clock.advance(2500);
  assert.equal(r2.src.closed, 1);
});

test('a microphone that will not open: the permission refusal and any other failure', async () => {
  for (const [err, want] of [
    [Object.assign(new Error('denied'), { name: 'NotAllowedError' }), 'no-mic-permission'],
    [Object.assign(new Error('none'), { name: 'NotFoundError' }), 'no-mic'],
  ]) {
    const r = rig({ failOpen: err });
    await assert.rejects(r.ears.startListening().result, { message: want });
    assert.equal(r.ears.users, 0);
  }
});

test('the microphone closes 2.5 s after its last user; a second release counts once; reopening in time reuses it', async () => {
  const r = rig();
  const a = await r.ears.openMic();
  const b = await r.ears.openMic();
  assert.equal(r.src.opened, 1);
  a.release();
  a.release();
  assert.equal(r.ears.users, 1);
  b.release();
  r.ctx.fake.clock.advance(2499);
  assert.equal(r.src.closed, 0);
  const c = await r.ears.openMic();
  r.ctx.fake.clock.advance(5000);
  assert.equal(r.src.closed, 0);
  assert.equal(r.src.opened, 1);
  c.release();
  r.ctx.fake.clock.advance(2500);
  assert.equal(r.src.closed, 1);
  assert.equal(r.w.terminated, 1);
});

test('a worker 40 pieces behind is given up: the waiting pieces come in order with the energy answer', async () => {
  const r = rig();
  const m = await r.ears.openMic();
  await tick();
  const got = [];
  m.listen((p) => got.push(p));
  r.w.answer = false;
  r.feed(40, { amp: 0.1 });
  assert.equal(got.length, 0);
  assert.equal(r.ears.workerState, 'ready');
  r.feed(1, { amp: 0.2 });
  assert.equal(got.length, 41);
  assert.equal(r.ears.workerState, 'failed');
  assert.ok(got.slice(0, 40).every((p) => p.rms > 0.099 && p.rms < 0.101 && p.prob === 1));
  assert.ok(Math.abs(got[40].rms - 0.2) < 1e-6);
  // From now on the energy detector serves, also after reopening.
  m.release();
  r.ctx.fake.clock.advance(2500);
  const m2 = await r.ears.openMic();
  const later = [];
  m2.listen((p) => later.push(p));
  r.feed(1, { amp: 0.0001 });
  assert.equal(later[0].prob, 0);
  m2.release();
});

test('the energy detector: loud pieces count until the floor climbs to a third of them', async () => {
  const r = rig({ worker: false });
  const m = await r.ears.openMic();
  const got = [];
  m.listen((p) => got.push(p.prob));
  r.feed(1, { amp: 0.005 });
  r.feed(300, { amp: 0.02 });
  assert.equal(got[0], 0); // under 0.009
  assert.equal(got[1], 1);
  // The floor, 0.003 × 1.004^(n + 1) after n loud pieces, passes 0.02 / 3 at n = 200.
  assert.equal(got.indexOf(0, 1), 200);
  m.release();
});

test('watchForVoice: the person talking over the bot, after the room\'s own noise was measured', async () => {
  for (const [strict, calm, needed] of [[true, 29, 15], [false, 16, 10]]) {
    const r = rig();
    let fired = 0;
    const stop = r.ears.watchForVoice(() => { fired += 1; }, { strict });
    await tick(); await tick();
    r.feed(calm, { amp: 0.2, prob: 0.9 }); // measured as noise: raises the floor
    r.feed(needed + 5, { amp: 0.3, prob: 0.9 });
    assert.equal(fired, 0, 'under the raised floor');
    r.feed(needed - 1, { amp: 0.95, prob: 0.9 });
    assert.equal(fired, 0);
    r.feed(1, { amp: 0.95, prob: 0.9 });
    assert.equal(fired, 1);
    r.feed(20, { amp: 0.95, prob: 0.9 });
    assert.equal(fired, 1);
    stop();
    assert.equal(r.ears.users, 0);
  }
});

test('pauseFor: trailing words wait longer; a final live text shorter', () => {
  for (const [text, final, want] of [
    ['so', false, 2.6], ['ummm', false, 2.6], ['I went to the', false, 2.6], ['and, ', false, 2.6],
    ['well...', true, 2.6], ['well…', false, 2.6], ['I think -', false, 2.6], ['hmm', false, 2.6],
    ["I'm", false, 2.6], ['Uhhh  ', false, 2.6], ['hm', false, 1], ['also', false, 1],
    ['hello there', true, 0.6], ['hello there', false, 1], ['', false, 1], ['piano', true, 0.6],
  ]) assert.equal(pauseFor(text, final), want, JSON.stringify(text));
});

test('wav: 16-bit mono 16 kHz that Python\'s wave module reads, samples clamped and truncated', () => {
  const samples = Float32Array.from([1.5, -0.00002, 0.5, -1, -3, 0.99999]);
  const bytes = wav(samples);
  const dir = mkdtempSync(join(tmpdir(), 'wav-'));
  const f = join(dir, 'x.wav');
  writeFileSync(f, bytes);
  const py = 'import wave,sys,struct\nw=wave.open(sys.argv[1])\nn=w.getnframes()\nprint(w.getnchannels(),w.getsampwidth(),w.getframerate(),n,*struct.unpack("<%dh"%n,w.readframes(n)))';
  const out = execFileSync('python3', ['-c', py, f], { encoding: 'utf8' }).trim();
  assert.equal(out, '1 2 16000 6 32767 0 16383 -32767 -32767 32766');
  assert.equal(bytes.length, 44 + 12);
});
