// The safe of the page in the real app beside the bare store under it, as ratios in one run:
//   - in:  64 MiB put into the page's safe (ctx.safe.put: the header sealed, every 64 KiB chunk
//          sealed with Web Crypto and written with safe_part_write), beside the same bytes written
//          with bare safe_part_write in 64 KiB pieces (safe_part_open, safe_part_cut, ...done).
//   - out: the item taken out again (ctx.safe.takeOut: read, opened, written to the staging file,
//          copied to Downloads), beside the same bytes read back with bare safe_read in 64 KiB pieces.
// The safe is opened before anything is timed; that asks for the password, which a PAM service of
// the bench's own lets through (so it runs where /etc/pam.d is writable, as the e2e tests).
//   QUORINS_BENCH_QUICK=1 node bench/safe-pages.mjs   (1 MiB, one round; checks that it runs)
import { rmSync, statSync } from 'node:fs';
import { startApp } from '../tests/e2e/webdriver.mjs';
import { confirmingPresence, inPage, inPageJob, pageReady, testPamService } from '../tests/e2e/helpers.mjs';

const quick = !!process.env.QUORINS_BENCH_QUICK;
const SIZE = quick ? 1 << 20 : 64 << 20;
const ROUNDS = quick ? 1 : 3;
const PIECE = 65536;

const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');
const median = (xs) => [...xs].sort((p, q) => p - q)[Math.floor(xs.length / 2)];
const mibs = (ms) => (SIZE / 1048576) / (ms / 1000);

// The bench's bytes, made the same way in the page every round (not random: nothing to compare).
const MAKE = `const bytes = new Uint8Array(args[0]);
  for (let i = 0; i < bytes.length; i += 4) { const v = Math.imul(i, 2654435761) >>> 0; bytes[i] = v; bytes[i + 1] = v >> 8; bytes[i + 2] = v >> 16; bytes[i + 3] = v >> 24; }`;

const pam = testPamService();
const s = await startApp({ env: pam.env });
try {
  await pageReady(s);
  const bare = { in: [], out: [] };
  const safe = { in: [], out: [] };

  for (let round = 0; round < ROUNDS; round++) {
    const b = await inPageJob(s, `${MAKE}
      const invoke = ctx.invoke;
      const id = 'benchbare' + String(args[2]).padStart(8, '0');
      const t0 = performance.now();
      await invoke('safe_part_open', { id });
      await invoke('safe_part_cut', { id, len: 0 });
      for (let at = 0; at < bytes.length; at += args[1]) {
        await invoke('safe_part_write', bytes.subarray(at, at + args[1]), { headers: { id, at: String(at) } });
      }
      await invoke('safe_part_done', { id });
      const t1 = performance.now();
      let same = true;
      for (let at = 0; at < bytes.length; at += args[1]) {
        const got = new Uint8Array(await invoke('safe_read', { id, at, len: args[1] }));
        same &&= got.length === Math.min(args[1], bytes.length - at) && got[0] === bytes[at] && got[got.length - 1] === bytes[at + got.length - 1];
      }
      const t2 = performance.now();
      await invoke('safe_remove', { id });
      if (!same) throw new Error('safe_read gave other bytes back');
      return { in: t1 - t0, out: t2 - t1 };`, {}, SIZE, PIECE, round);
    bare.in.push(b.in);
    bare.out.push(b.out);
  }
  console.log(`bare store, ${SIZE >> 20 || 1} MiB in ${PIECE >> 10} KiB pieces: write ${f(median(bare.in), 0)} ms (${f(mibs(median(bare.in)), 1)} MiB/s), read ${f(median(bare.out), 0)} ms (${f(mibs(median(bare.out)), 1)} MiB/s)`);

  const hasSafe = await inPage(s, 'return !!ctx.safe && typeof ctx.safe.put === "function";');
  if (!hasSafe) throw new Error('the page has no safe (ctx.safe with put and takeOut)');
  const opened = await confirmingPresence(() => inPageJob(s, 'return await ctx.safe.open();', { what: 'the safe opening' }));
  if (opened !== true) throw new Error(`the safe did not open: ${opened}`);

  for (let round = 0; round < ROUNDS; round++) {
    const r = await inPageJob(s, `${MAKE}
      const name = 'bench-' + args[1] + '.bin';
      const file = new File([bytes], name, { type: 'application/octet-stream' });
      const t0 = performance.now();
      const n = await ctx.safe.put([file]);
      const t1 = performance.now();
      if (n !== 1) throw new Error('the safe took ' + n + ' files');
      const item = ctx.safe.list().find((i) => i.name === name);
      const t2 = performance.now();
      const path = await ctx.safe.takeOut(item.id);
      const t3 = performance.now();
      await ctx.safe.remove(item.id);
      return { in: t1 - t0, out: t3 - t2, path };`, {}, SIZE, round);
    if (statSync(r.path).size !== SIZE) throw new Error(`the copy in Downloads has ${statSync(r.path).size} bytes, not ${SIZE}`);
    rmSync(r.path, { force: true });
    safe.in.push(r.in);
    safe.out.push(r.out);
  }
  console.log(`page's safe, ${SIZE >> 20 || 1} MiB: put ${f(median(safe.in), 0)} ms (${f(mibs(median(safe.in)), 1)} MiB/s), take out ${f(median(safe.out), 0)} ms (${f(mibs(median(safe.out)), 1)} MiB/s)`);
  console.log(`ratio put / bare write: ${f(median(safe.in) / median(bare.in))}x; take out / bare read: ${f(median(safe.out) / median(bare.out))}x`);
} finally {
  await s.close();
  pam.remove();
}
