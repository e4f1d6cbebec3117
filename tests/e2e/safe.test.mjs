// The safe in the real app. A and B are one person's two computers on the fake site and relay,
// started once for the whole file; a PAM service of the test's own lets any password through the
// app's password dialog, which a person driven by xdotool answers.
//
// The password dialog: a key sealed through the page's invoke (safe_seal) asks for the password,
// and the sealed key opens again the same.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { removeDir, tempDir } from './webdriver.mjs';
import { call, confirmingPresence, inPage, readyApp, testPamService, until } from './helpers.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { startRelay } from '../fakes/relay.mjs';

const APP_DIR = 'com.tallowmere.quorins';

let pam = null;
let relay = null;
let cloud = null;
let a = null;
let b = null;
const aHome = tempDir('quorins-e2e-safe-a-');
const bHome = tempDir('quorins-e2e-safe-b-');

const env = () => ({ QUORINS_SITE_BASE: cloud.base, QUORINS_RELAY_URL: relay.url, ...pam.env });
const safeDir = (home, who = 'main') => join(home, 'data', APP_DIR, 'safe', who);

before(async () => {
  pam = testPamService();
  relay = await startRelay();
  cloud = await startCloud();
  a = await readyApp({ still: true, env: env(), dataHome: aHome });
});

after(async () => {
  for (const s of [a, b]) await s?.close();
  await relay?.stop();
  await cloud?.close();
  pam?.remove();
  for (const d of [aHome, bHome]) await removeDir(d);
});

test('the password dialog: a key sealed through the page asks for the password, and opens again the same', async () => {
  assert.equal((await call(a, 'safe_lock_kind')).ok, 'hello', 'the presence gate is there to ask');
  const key = randomBytes(32).toString('base64');
  const sealed = await confirmingPresence(async (person) => {
    const r = await call(a, 'safe_seal', { key });
    assert.ok(person.seen, 'the dialog showed');
    return r;
  });
  assert.deepEqual(sealed, { ok: null });
  const file = JSON.parse(readFileSync(join(safeDir(aHome), 'key.json'), 'utf8'));
  assert.equal(file.kind, 'hello');
  assert.ok(!JSON.stringify(file).includes(key), 'no key in the clear');
  assert.deepEqual(await call(a, 'safe_sealed'), { ok: true });
  const opened = await confirmingPresence(() => call(a, 'safe_unseal'));
  assert.deepEqual(opened, { ok: key });
});
