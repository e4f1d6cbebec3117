// The application update in the running app: run_update fetching a 256 MiB setup program from a
// plain-HTTP site on this computer (allowed under --test-commands), hashing it as it is written
// and starting it, beside curl writing the same file and sha256sum reading it, as a ratio.
//   node bench/update.mjs [MiB]   (inside tests/e2e/session.sh; QUORINS_BENCH_QUICK=1: 8 MiB)
import { createHash } from 'node:crypto';
import { createReadStream, existsSync, mkdtempSync, openSync, rmSync, statSync, writeSync, closeSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { startApp } from '../tests/e2e/webdriver.mjs';
import { inPage, pageReady } from '../tests/e2e/helpers.mjs';

const QUICK = !!process.env.QUORINS_BENCH_QUICK;
const MIB = QUICK ? 8 : Number(process.argv[2]) || 256;

const dir = mkdtempSync(join(tmpdir(), 'quorins-update-bench-'));
const setup = join(dir, 'setup.run');
const ran = join(dir, 'setup.args');
{
  const fd = openSync(setup, 'w', 0o700);
  writeSync(fd, `#!/bin/sh\necho "$@" > '${ran}'\nexit 0\n`);
  const line = Buffer.alloc(1 << 20, '# payload of the setup program\n');
  for (let i = 0; i < MIB; i++) writeSync(fd, line);
  closeSync(fd);
}
const size = statSync(setup).size;
const sha256 = await new Promise((resolve, reject) => {
  const h = createHash('sha256');
  createReadStream(setup).on('data', (d) => h.update(d)).on('end', () => resolve(h.digest('hex'))).on('error', reject);
});

const site = createServer((req, res) => {
  if (req.url !== '/download/Quorins-setup.run') { res.writeHead(404).end(); return; }
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size });
  createReadStream(setup).pipe(res);
});
await new Promise((r) => site.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${site.address().port}`;

// Not synchronous: the site is served by this very process.
const timed = (argv) => new Promise((resolve, reject) => {
  const a = process.hrtime.bigint();
  spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'ignore', 'inherit'] })
    .on('error', reject)
    .on('exit', (code) => (code === 0 ? resolve(Number(process.hrtime.bigint() - a) / 1e6) : reject(new Error(`${argv[0]} failed`))));
});

const s = await startApp({ env: { QUORINS_SITE_BASE: base } });
try {
  await pageReady(s, 60000);
  const copy = join(dir, 'copy.run');
  const plain = await timed(['curl', '-s', '--noproxy', '*', '-o', copy, `${base}/download/Quorins-setup.run`])
    + await timed(['sha256sum', copy]);
  rmSync(copy);
  const r = await inPage(s, `
    const a = performance.now();
    try { await ctx.invoke('run_update', { sha256: args[0] }); } catch (e) { return { error: String(e) }; }
    return { ms: performance.now() - a };`, sha256);
  if (r.error) throw new Error(`run_update: ${r.error}`);
  for (let i = 0; i < 500 && !existsSync(ran); i++) await new Promise((ok) => setTimeout(ok, 20));
  if (!existsSync(ran)) throw new Error('the setup program did not start');
  console.log(`run_update of a ${MIB} MiB setup program: ${(r.ms / Math.max(plain, 1e-3)).toFixed(2)}x curl and sha256sum on it`
    + ` (${r.ms.toFixed(0)} ms vs ${plain.toFixed(0)} ms)`);
} finally {
  await s.close();
  site.close();
  rmSync(dir, { recursive: true, force: true });
}
