// The page-to-native bridge in the real app, each beside the floor of its own path in the same
// page and run: a trivial command's round trip beside a bare script message answered at once
// (the same shape of message and answer), and a 4 MiB byte round trip beside the scheme
// handler echoing the same bytes itself.   (QUORINS_BENCH_QUICK=1: a few rounds)
import { shellModule, startApp } from '../tests/e2e/webdriver.mjs';

const quick = !!process.env.QUORINS_BENCH_QUICK;
const rounds = quick ? 3 : 21;
const per = quick ? 20 : 200;
const mib = quick ? 1 : 4;

const s = await startApp();
try {
  await s.until('return !!window.__quorins');
  // The timed steps live in the page; each round is one script run (the driver's limit is 30 s).
  await s.execute(
    `const [m, mib] = [await import(arguments[0]), arguments[1]];
     // performance.now() is coarse: time batches and take the median per call.
     const batch = async (f, n) => { const t = performance.now(); for (let i = 0; i < n; ++i) await f(); return (performance.now() - t) / n; };
     const bare = window.webkit.messageHandlers.bare;
     const token = window.__quorins.token;
     const call = () => m.invoke('test_none');
     const floor = () => bare.postMessage({ t: token, c: 'test_none', a: {} });
     const n = mib << 20, data = new Uint8Array(n);
     for (let i = 0; i < n; ++i) data[i] = i * 31;
     const trip = () => m.invoke('test_bytes', data);
     const echo = async () => {
       const res = await fetch('/__echo', { method: 'POST', body: data, headers: { 'x-quorins-token': token } });
       return res.arrayBuffer();
     };
     const got = new Uint8Array(await trip());
     if (got.length !== n || got[12345] !== data[12345]) throw new Error('the bytes came back wrong');
     for (let i = 0; i < 50; ++i) { await call(); await floor(); }
     await echo();
     // Each round in turn starts with the one or the other, so that neither always comes first.
     window.benchRound = async (per, k) => {
       const out = {};
       const steps = [['call', call, per], ['floor', floor, per], ['trip', trip, 1], ['echo', echo, 1]];
       for (const [key, f, n] of k % 2 ? steps.reverse() : steps) out[key] = await batch(f, n);
       return out;
     };
     return true;`,
    shellModule('core'), mib);
  const runs = { call: [], floor: [], trip: [], echo: [] };
  // Interleaved, so that a busy moment of the machine weighs on both alike.
  for (let k = 0; k < rounds; ++k) {
    const r = await s.execute('return window.benchRound(arguments[0], arguments[1])', per, k);
    for (const key of Object.keys(runs)) runs[key].push(r[key]);
  }
  const median = (xs) => { xs.sort((a, b) => a - b); return xs[xs.length >> 1]; };
  const m = Object.fromEntries(Object.entries(runs).map(([k, v]) => [k, median(v)]));
  const us = (ms) => `${(ms * 1000).toFixed(1)} us`;
  const mb = (ms) => `${(mib / (ms / 1000)).toFixed(0)} MiB/s`;
  console.log(`trivial command round trip: ${us(m.call)}; bare script message: ${us(m.floor)}; ratio ${(m.call / m.floor).toFixed(2)}`);
  console.log(`${mib} MiB byte round trip: ${mb(m.trip)}; bare scheme echo: ${mb(m.echo)}; ratio (time) ${(m.trip / m.echo).toFixed(2)}`);
} finally {
  await s.close();
}
