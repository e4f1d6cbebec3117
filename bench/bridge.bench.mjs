// The page-to-native bridge in the real app: a trivial command's round trip against a plain
// in-page await, and a 4 MiB byte round trip against an in-page memory copy.
import { shellModule, startApp } from '../tests/e2e/webdriver.mjs';

const s = await startApp();
try {
  await s.until('return !!window.__quorins');
  const r = await s.execute(
    `const m = await import(arguments[0]);
     const median = (xs) => { xs.sort((a, b) => a - b); return xs[xs.length >> 1]; };
     const time = async (f, n) => { const xs = []; for (let i = 0; i < n; ++i) { const t = performance.now(); await f(); xs.push(performance.now() - t); } return xs; };

     for (let i = 0; i < 50; ++i) await m.invoke('test_none');
     // performance.now() is coarse: time batches and take the median per call.
     const batch = async (f, per) => { const t = performance.now(); for (let i = 0; i < per; ++i) await f(); return (performance.now() - t) / per; };
     const awaitMs = [], callMs = [];
     for (let k = 0; k < 21; ++k) {
       awaitMs.push(await batch(() => Promise.resolve(1), 10000));
       callMs.push(await batch(() => m.invoke('test_none'), 50));
     }

     const n = 4 << 20, data = new Uint8Array(n);
     for (let i = 0; i < n; ++i) data[i] = i * 31;
     const copy = new Uint8Array(n);
     const memMs = await time(() => { for (let j = 0; j < 10; ++j) copy.set(data); }, 21);
     const tripMs = await time(() => m.invoke('test_bytes', data), 21);
     return JSON.stringify({ await: median(awaitMs), call: median(callMs),
                             mem: median(memMs) / 10, trip: median(tripMs) });`,
    shellModule('core'));
  const m = JSON.parse(r);
  const mb = (ms) => (4 / (ms / 1000)).toFixed(1);
  console.log(`trivial command round trip: ${(m.call * 1000).toFixed(1)} us median; in-page await ${(m.await * 1000).toFixed(3)} us; ratio ${(m.call / m.await).toFixed(0)}x`);
  console.log(`4 MiB byte round trip: ${mb(m.trip)} MB/s; in-page memcpy ${mb(m.mem)} MB/s; ratio ${(m.trip / m.mem).toFixed(1)}x slower`);
} finally {
  await s.close();
}
