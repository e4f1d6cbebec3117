// Real-app tests that need fixed ports (a local model server listens where the app looks for it)
// run in a private network: the test file starts itself again under `unshare -rn` (its own user
// and network namespaces, loopback up), where the test runner, the driver, the app and the fakes
// all live and nothing reaches a real network. The X and session-bus sockets are files, so they
// stay reachable. Loopback also carries HOME_ADDRESS (10.77.0.1), as a phone on the home network.
//
//   if (privateNet(import.meta.url, 'what the file checks')) { ...the file's tests... }
//
// Outside, privateNet registers one test that runs the file inside and reports each of its tests
// as a subtest; inside, it answers true and the file defines its tests as usual.
import { spawn, spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const MARKER = 'QUORINS_TEST_NETNS';
const MOUNTS_MARKER = 'QUORINS_TEST_MNTNS';
const LIMIT_MS = 15 * 60000;

export const insidePrivateNet = () => process.env[MARKER] === '1';

/** A home-network address on the loopback device inside, for peers the app refuses on loopback
 * itself (a phone that the backup pulls from listens here). */
export const HOME_ADDRESS = '10.77.0.1';

/** The results of a TAP text as a tree: [{ok, name, skip, text, children}]. */
export function tapResults(tap) {
  const pending = new Map(); // indent -> results seen at it, waiting for their parent's line
  let cur = null;
  for (const line of tap.split('\n')) {
    const m = /^( *)(not )?ok \d+ - (.*?)(?: # (SKIP|TODO)\b(.*))?$/.exec(line);
    if (m) {
      const at = m[1].length;
      cur = { ok: !m[2], name: m[3], skip: m[4] === 'SKIP' ? (m[5].trim() || true) : false, text: '',
        children: pending.get(at + 4) ?? [], at };
      pending.delete(at + 4);
      if (!pending.has(at)) pending.set(at, []);
      pending.get(at).push(cur);
    } else if (cur && line.startsWith(' '.repeat(cur.at + 2))) {
      cur.text += `${line}\n`;
    } else {
      cur = null;
    }
  }
  return pending.get(0) ?? [];
}

/** Reports `results` as subtests of `t`. */
async function report(t, results) {
  for (const r of results) {
    await t.test(r.name, { skip: r.skip }, async (sub) => {
      await report(sub, r.children);
      if (!r.ok && r.children.every((c) => c.ok)) throw new Error(`failed inside:\n${r.text}`);
    });
  }
}

export function privateNet(fileUrl, what) {
  if (insidePrivateNet()) return true;
  runInside(fileUrl, `${what} (in a private network)`, '-rn', `ip link set lo up && ip addr add ${HOME_ADDRESS}/32 dev lo`, MARKER);
  return false;
}

/**
 * The same for files that mount things (a small tmpfs as a full disk): the file runs again under
 * `unshare -rm`, in mount namespaces of its own, where its mounts are seen by nothing outside.
 */
export function privateMounts(fileUrl, what) {
  if (process.env[MOUNTS_MARKER] === '1') return true;
  runInside(fileUrl, `${what} (with mounts of its own)`, '-rm', 'true', MOUNTS_MARKER);
  return false;
}

function runInside(fileUrl, title, flags, prelude, marker) {
  const permitted = spawnSync('unshare', [flags, 'true']).status === 0;
  test(title, { skip: permitted ? false : `unshare ${flags} is not permitted here` }, async (t) => {
    const file = fileURLToPath(fileUrl);
    const child = spawn('unshare', [flags, 'sh', '-c', `${prelude} && exec "$@"`, 'sh',
      process.execPath, '--test', '--test-reporter=tap', file], {
      // Not as a child of this runner: the run inside reports to this side as TAP.
      env: { ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k !== 'NODE_TEST_CONTEXT')), [marker]: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    // A run that hangs ends with its whole process group, and says so.
    let hung = false;
    const limit = setTimeout(() => {
      hung = true;
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
    }, LIMIT_MS);
    let tap = '';
    let err = '';
    child.stdout.on('data', (d) => { tap += d; });
    child.stderr.on('data', (d) => { err += d; });
    const code = await new Promise((r) => child.on('close', r));
    clearTimeout(limit);
    if (hung) throw new Error(`the run under unshare ${flags} hung; ended after ${LIMIT_MS / 60000} min:\n${tap}\n${err.slice(-4000)}`);
    const results = tapResults(tap);
    await report(t, results);
    if (!results.length || (code !== 0 && results.every((r) => r.ok))) {
      throw new Error(`the file did not run under unshare ${flags} (exit ${code}):\n${tap}\n${err.slice(-4000)}`);
    }
  });
}
