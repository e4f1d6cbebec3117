// The whole app under bad state: a session that ends at once (every process of it gets SIGTERM,
// as at a logout), a memory file another program holds, one that is cut short, and a people list
// that does not read. One data home over four starts of the app; cases as subtests.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { alive, descendants, removeDir, shellModule, startApp, tempDir } from './webdriver.mjs';
import { booted, botLines, inPage, pageReady, sleep, until } from './helpers.mjs';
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

test('a session ended at once, memory trouble and a people list that does not read', { skip, timeout: 300000 }, async (t) => {
  const home = tempDir();
  const appData = join(home, 'data', 'com.tallowmere.quorins');
  const db = join(appData, 'memory.db');
  let s = await startApp({ dataHome: home });
  try {
    await pageReady(s);

    await t.test('settings written 100 ms before every process of the session gets SIGTERM are kept', async () => {
      const at = await inPage(s, `ctx.store.set("ontop", "behind"); ctx.store.set("agents", "quiet");
        return Number(ctx.rawStore.get("quorins.ontop.at"));`);
      await sleep(100); // the case itself: the session ends this soon after the writes
      const app = s.appPid();
      const all = [app, ...descendants(app)];
      for (const pid of all) process.kill(pid, 'SIGTERM');
      await until(() => !all.some(alive), 'the session ended');
      const kept = JSON.parse(readFileSync(join(appData, 'kept-settings.json'), 'utf8'));
      assert.deepEqual(kept['quorins.ontop'], { v: 'behind', at });
      await s.close();

      s = await startApp({ dataHome: home });
      await pageReady(s);
      assert.deepEqual(await inPage(s, 'return [ctx.store.get("ontop"), ctx.store.get("agents")];'), ['behind', 'quiet']);
    });

    await t.test('memory.db held by sqlite3 with BEGIN EXCLUSIVE: the app answers meanwhile, and the person is told once', async () => {
      const known = await inPage(s, 'await ctx.memory.ready; await ctx.memory.fact("tea", "They like tea"); return ctx.memory.items.length;');
      const lock = () => otherSqlite(db, 'BEGIN EXCLUSIVE;');
      // A memory command waits on the held file; a trivial call to the event loop is answered
      // meanwhile, so the file is let go before the memory command gives up, and it reads.
      let other = await lock();
      try {
        await s.execute(`const core = await import(arguments[0]);
          window.__reading = core.invoke('memory_all', { withVecs: false }).then((r) => r.items.length, (e) => String(e));
          await core.invoke('test_none');
          return true;`, shellModule('core'));
      } finally {
        await other.end();
      }
      assert.equal(await s.execute('return await window.__reading;'), known);

      // Notes made while it is held: the first fails with the file's trouble, the next ones at once.
      other = await lock();
      try {
        await inPage(s, `await ctx.memory.fact("owls", "They like owls");
          await ctx.memory.fact("bees", "They keep bees"); await ctx.memory.fact("jam", "They make jam"); return true;`);
        assert.equal(await inPage(s, 'return ctx.memory.trouble;'), 'locked');
        const lines = await botLines(s);
        assert.deepEqual(lines.filter((l) => l === TROUBLE.locked.say), [TROUBLE.locked.say]);
        const events = await inPage(s, 'return ctx.eventLog.filter((e) => e.kind === "memory").map((e) => e.text);');
        assert.deepEqual(events, [TROUBLE.locked.event]);
      } finally {
        await other.end();
      }
    });

    await t.test('a truncated memory.db: the person is told once, the file stays as it is', async () => {
      await s.close();
      const whole = readFileSync(db);
      assert.ok(whole.length > 8192, `memory.db is ${whole.length} bytes`);
      const cut = whole.subarray(0, 4096);
      writeFileSync(db, cut);

      s = await startApp({ dataHome: home });
      await pageReady(s);
      await until(async () => (await botLines(s)).includes(TROUBLE.damaged.say), 'the line about the damaged file');
      await inPage(s, 'await ctx.memory.fact("owls", "They like owls"); await ctx.memory.moment("first-chat", "They had a chat"); return true;');
      const lines = await botLines(s);
      assert.deepEqual(lines.filter((l) => l === TROUBLE.damaged.say), [TROUBLE.damaged.say]);
      assert.equal(await inPage(s, 'return ctx.memory.loaded;'), false);
      assert.ok(readFileSync(db).equals(cut), 'memory.db changed');
    });

    await t.test('the people list garbled: the person comes back, and "Add someone" gets p3, never p2\'s data', async () => {
      assert.equal(await inPage(s, 'return ctx.addPerson();'), 'p2');
      await s.switchToLabel('p2');
      await pageReady(s);
      await inPage(s, 'ctx.store.set("theirName", "Bo"); await ctx.memory.ready; await ctx.memory.fact("tea", "Bo likes tea"); return true;');
      await s.switchToLabel('main');
      await inPage(s, 'ctx.rawStore.set("quorins.people", "{\\"p2\\""); return true;');
      await s.close();

      s = await startApp({ dataHome: home });
      await pageReady(s);
      await until(() => inPage(s, 'return ctx.rawStore.get("quorins.people") === \'["p2"]\';'), 'the list made again');
      await s.switchToLabel('p2');
      await booted(s);
      await s.switchToLabel('main');
      assert.equal(await inPage(s, 'return ctx.addPerson();'), 'p3');
      assert.deepEqual(await inPage(s, 'return ctx.people.list();'), ['p2', 'p3']);
      await s.switchToLabel('p3');
      await pageReady(s);
      assert.deepEqual(await inPage(s, `await ctx.memory.ready;
        return [ctx.store.get("theirName"), ctx.memory.items.map((i) => i.text)];`), [null, []]);
    });
  } finally {
    await s.close();
    await removeDir(home);
  }
});
