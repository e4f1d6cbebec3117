// The microphone's pieces in the running app: from the tap's message to the piece with its speech
// probability (the speech-detection worker's answer), beside an echo worker's round trip of the
// same message, in the same run. Figures are ratios to the 32 ms piece period and to the echo.
// Pieces are "hello there" said by espeak-ng, posted back to back as the tap posts them.
//   node bench/voice.mjs [pieces]   (inside tests/e2e/session.sh; QUORINS_BENCH_QUICK=1: 40 pieces)
import { startApp } from '../tests/e2e/webdriver.mjs';
import { inPage, pageReady } from '../tests/e2e/helpers.mjs';
import { speechWav, wavSamples } from '../tests/web/support/speech.mjs';

const QUICK = !!process.env.QUORINS_BENCH_QUICK;
const PIECES = QUICK ? 40 : Number(process.argv[2]) || 600;
const PERIOD_MS = 512 / 16000 * 1000;

const samples = wavSamples(speechWav('hello there', { pad: 0.3 }));
const pcm = Buffer.alloc(samples.length * 2);
for (let i = 0; i < samples.length; i++) pcm.writeInt16LE(Math.round(samples[i] * 32767), 2 * i);

const s = await startApp();
try {
  await pageReady(s, 60000);
  const out = await inPage(s, `
    const b = atob(args[0]);
    const n = Math.floor(b.length / 2 / 512);
    const pieces = [];
    for (let k = 0; k < n; k++) {
      const p = new Float32Array(512);
      for (let i = 0; i < 512; i++) { const j = 2 * (k * 512 + i); const v = b.charCodeAt(j) | (b.charCodeAt(j + 1) << 8); p[i] = (v > 32767 ? v - 65536 : v) / 32768; }
      pieces.push(p);
    }
    const total = args[1];
    async function timeWorker(w, ready) {
      if (ready) await new Promise((r, j) => { w.onmessage = (e) => (e.data.ready ? r() : j(new Error(JSON.stringify(e.data)))); });
      const times = [];
      let probs = 0;
      const start = performance.now();
      for (let k = 0; k < total; k++) {
        const p = pieces[k % pieces.length];
        const t0 = performance.now();
        // The page's side of a piece: a copy to the worker, the answer back.
        const got = await new Promise((r) => { w.onmessage = (e) => r(e.data); w.postMessage({ bit: Float32Array.from(p) }); });
        times.push(performance.now() - t0);
        if (typeof got.prob === 'number') probs += 1;
      }
      const whole = performance.now() - start;
      w.terminate();
      return { times, probs, mean: whole / total };
    }
    const vad = await timeWorker(new Worker('/assets/vad.worker.js', { type: 'module' }), true);
    const echoUrl = URL.createObjectURL(new Blob(['onmessage = (e) => postMessage({ prob: e.data.bit.length })'], { type: 'text/javascript' }));
    const echo = await timeWorker(new Worker(echoUrl), false);
    return { vad, echo };`, pcm.toString('base64'), PIECES);
  const stat = (t) => {
    const v = [...t].sort((a, b) => a - b);
    return { median: v[Math.floor(v.length / 2)], p99: v[Math.min(v.length - 1, Math.ceil(v.length * 0.99) - 1)] };
  };
  const vad = stat(out.vad.times.slice(QUICK ? 2 : 20));
  // The page's clock is coarse (whole milliseconds here): the echo's round trip is its mean over
  // the whole run, timed in one piece.
  const echo = Math.max(out.echo.mean, 1e-3);
  if (out.vad.probs !== PIECES) throw new Error(`only ${out.vad.probs} of ${PIECES} pieces got a probability`);
  const r = (a, b) => (a / b).toFixed(2);
  console.log(`voice: ${PIECES} pieces; tap message -> piece with its probability`);
  console.log(`  median ${r(vad.median, PERIOD_MS)} x the 32 ms piece period, ${r(vad.median, echo)} x an echo worker's mean round trip`);
  console.log(`  p99    ${r(vad.p99, PERIOD_MS)} x the 32 ms piece period, ${r(vad.p99, echo)} x an echo worker's mean round trip`);
  console.log(`  mean   ${r(out.vad.mean, PERIOD_MS)} x the 32 ms piece period, ${r(out.vad.mean, echo)} x an echo worker's mean round trip`);
} finally {
  await s.close();
}
