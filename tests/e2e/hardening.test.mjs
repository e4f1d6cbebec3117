// The whole app under bad state: a memory file another program holds or that is broken, and a
// session that ends at once (every process of it gets SIGTERM, as at a logout). One data home
// over two starts of the app; cases as subtests.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { alive, descendants, removeDir, shellModule, startApp, tempDir } from './webdriver.mjs';
import { botLines, inPage, pageReady, sleep, until } from './helpers.mjs';
import { TROUBLE } from '../../web/js/memory/client.js';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';

/** sqlite3 on `db` as another program: runs `script`, resolves once its locks are held; end() quits. */
async function otherSqlite(db, script) {
  const child = spawn('sqlite3', ['-init', '/dev/null', '-bail', db], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stdin.write(`${script}\n.print held\n`);
  await until(() => out.includes('held') || child.exitCode !== null, 'sqlite3 holding the file');
  assert.equal(child.exitCode, null, `sqlite3 ended: ${out}`);
  return {
    end: () => new Promise((r) => { child.once('exit', r); child.stdin.end('COMMIT;\n.quit\n'); }),
  };
}

test('memory trouble and a session ended at once', { skip, timeout: 300000 }, async (t) => {
  const home = tempDir();
  const appData = join(home, 'data', 'com.tallowmere.quorins');
  const db = join(appData, 'memory.db');
  let s = await startApp({ dataHome: home });
  try {
    await pageReady(s);
    await inPage(s, 'await ctx.memory.ready; await ctx.memory.fact("tea", "They like tea"); return true;');

    await t.test('memory.db held by sqlite3 with BEGIN EXCLUSIVE: the app answers meanwhile, and the person is told once', async () => {
      const other = await otherSqlite(db, 'BEGIN EXCLUSIVE; INSERT INTO meta (k, v) VALUES (\'held\', \'1\');');
      try {
        // Memory writes wait on the file; a trivial call to the event loop answers before any of them.
        const order = await s.execute(`const core = await import(arguments[0]);
          const page = window.__quorinsPage;
          const done = [];
          const write = page.ctx.memory.fact('owls', 'They like owls').then(() => done.push('memory'));
          await core.invoke('test_none');
          done.push('trivial');
          await write;
          return done;`, shellModule('core'));
        assert.deepEqual(order, ['trivial', 'memory']);
        assert.equal(await inPage(s, 'return ctx.memory.trouble;'), 'locked');
        // More notes while it rests: failed at once, told no more.
        await inPage(s, 'await ctx.memory.fact("bees", "They keep bees"); await ctx.memory.fact("jam", "They make jam"); return true;');
        const lines = await botLines(s);
        assert.deepEqual(lines.filter((l) => l === TROUBLE.locked.say), [TROUBLE.locked.say]);
        const events = await inPage(s, 'return ctx.eventLog.filter((e) => e.kind === "memory").map((e) => e.text);');
        assert.deepEqual(events, [TROUBLE.locked.event]);
      } finally {
        await other.end();
      }
    });

    await t.test('settings written 100 ms before every process of the session gets SIGTERM', async () => {
      const at = await inPage(s, 'ctx.store.set("ontop", "behind"); ctx.store.set("agents", "quiet"); return Number(ctx.rawStore.get("quorins.ontop.at"));');
      await sleep(100);
      const app = s.appPid();
      const all = [app, ...descendants(app)];
      for (const pid of all) process.kill(pid, 'SIGTERM');
      await until(() => !all.some(alive), 'the session ended');
      const kept = JSON.parse(readFileSync(join(appData, 'kept-settings.json'), 'utf8'));
      assert.deepEqual(kept['quorins.ontop'], { v: 'behind', at });
      await s.close();

      // A memory file cut short while the app was away.
      const whole = readFileSync(db);
      assert.ok(whole.length > 8192, `memory.db is ${whole.length} bytes`);
      writeFileSync(db, whole.subarray(0, 4096));

      s = await startApp({ dataHome: home });
      await pageReady(s);
      assert.deepEqual(await inPage(s, 'return [ctx.store.get("ontop"), ctx.store.get("agents")];'), ['behind', 'quiet']);
    });

    await t.test('a truncated memory.db: the person is told once, the file stays as it is', async () => {
      const cut = readFileSync(db);
      await until(async () => (await botLines(s)).includes(TROUBLE.damaged.say), 'the line about the damaged file');
      await inPage(s, 'await ctx.memory.fact("owls", "They like owls"); await ctx.memory.moment("first-chat", "They had a chat"); return true;');
      const lines = await botLines(s);
      assert.deepEqual(lines.filter((l) => l === TROUBLE.damaged.say), [TROUBLE.damaged.say]);
      assert.equal(await inPage(s, 'return ctx.memory.loaded;'), false);
      assert.ok(readFileSync(db).equals(cut), 'memory.db changed');
    });
  } finally {
    await s.close();
    await removeDir(home);
  }
});
