// Ranking the memory for a recall in the running app's page: 10,000 notes with 384-number
// vectors through the memory client's ranking (words, vectors, age, use), beside a plain
// dot-product loop over the same Float32Arrays in the same page, as a ratio.
//   node bench/recall.mjs [notes]   (inside tests/e2e/session.sh; QUORINS_BENCH_QUICK=1: 500 notes)
import { startApp } from '../tests/e2e/webdriver.mjs';
import { inPage, pageReady } from '../tests/e2e/helpers.mjs';

const QUICK = !!process.env.QUORINS_BENCH_QUICK;
const N = QUICK ? 500 : Number(process.argv[2]) || 10000;
const ROUNDS = QUICK ? 2 : 15;

const s = await startApp();
try {
  await pageReady(s, 60000);
  const r = await inPage(s, `
    const [n, rounds] = args;
    const mem = ctx.memory;
    await mem.ready;
    let seed = 7;
    const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
    const words = ['chess', 'tea', 'hiking', 'sister', 'music', 'garden', 'exam', 'jazz', 'piano', 'coffee', 'dog', 'beach'];
    const unit = () => { const v = new Float32Array(384); let s2 = 0; for (let i = 0; i < 384; i++) { v[i] = rnd() - 0.5; s2 += v[i] * v[i]; } const l = Math.sqrt(s2); for (let i = 0; i < 384; i++) v[i] /= l; return v; };
    const now = ctx.clock.now();
    const pool = [];
    for (let i = 0; i < n; i++) {
      const id = -1 - i;
      pool.push({ id, kind: 'fact', key: null, text: 'They like ' + words[i % 12] + ' and ' + words[(i * 7) % 12] + ' ' + i, tags: words[(i * 5) % 12],
        at: now - i * 60000, used: i % 3, imp: 2 + (i % 3), pin: false, meta: {} });
      mem.vecs.set(id, unit());
    }
    const q = unit();
    const vecs = pool.map((it) => mem.vecs.get(it.id));
    const time = (fn) => { const a = performance.now(); fn(); return performance.now() - a; };
    let sink = 0;
    mem.rank('tell me about chess', q, pool); // warm-up
    const rank = [], plain = [];
    for (let k = 0; k < rounds; k++) {
      rank.push(time(() => { sink += mem.rank('what about my sister and chess', q, pool).length; }));
      plain.push(time(() => { for (const v of vecs) { let d = 0; for (let i = 0; i < v.length; i++) d += v[i] * q[i]; sink += d; } }));
    }
    for (const it of pool) mem.vecs.delete(it.id);
    const med = (l) => { const t = [...l].sort((a, b) => a - b); return t[Math.floor(t.length / 2)]; };
    return { rank: med(rank), plain: med(plain), sink: Number.isFinite(sink) };`, N, ROUNDS);
  console.log(`recall ranking over ${N} notes with 384-number vectors: ${(r.rank / Math.max(r.plain, 1e-3)).toFixed(1)}x a plain dot-product loop over them`
    + ` (${r.rank.toFixed(2)} ms vs ${r.plain.toFixed(2)} ms, medians of ${ROUNDS})`);
} finally {
  await s.close();
}
