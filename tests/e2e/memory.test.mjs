// The memory in the real app: without a brain a line is kept at its word and lands in memory.db
// (read with sqlite3); with the fake local brain (tests/fakes/model_server.py on Ollama's own
// port, so in a private network) the kept note reaches the brain's context under "About them";
// the memory helper, pointed at a model hub that answers 404, fails plainly and leaves recall to
// words, and the Memories card's "Remember by meaning" says it could not get it.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { startApp } from './webdriver.mjs';
import { botLines, dbRows, inPage, nextBotLine, pageReady, tell, until } from './helpers.mjs';
import { privateNet } from './private_net.mjs';
import { startModelServer } from '../fakes/model_server.mjs';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';
const OLLAMA_PORT = 11434;
const BASE = `http://127.0.0.1:${OLLAMA_PORT}`;

if (privateNet(import.meta.url, 'memory in the real app')) {
  test('kept without a brain, recalled with one, the memory helper failing plainly', { skip, timeout: 300000 }, async (t) => {
    const server = await startModelServer({ port: OLLAMA_PORT });
    assert.equal(server.port, OLLAMA_PORT);
    // The model hub is the fake server too: it answers 404 to every model file.
    const s = await startApp({ env: { QUORINS_MODEL_BASE: BASE } });
    const db = join(s.home, 'data', 'com.tallowmere.quorins', 'memory.db');
    try {
      await pageReady(s);
      await inPage(s, 'await ctx.memory.ready; return true;');

      await t.test('"my sister\'s name is Ana" without a brain is acknowledged and stored', async () => {
        assert.equal(await inPage(s, 'return ctx.brain;'), null);
        const n = (await botLines(s)).length;
        await tell(s, "my sister's name is Ana");
        assert.equal(await nextBotLine(s, n, 'the acknowledgement'), 'Ana, your sister. Got it.');
        const got = dbRows(db, "SELECT kind, key, text, meta FROM memories WHERE key LIKE 'person:%'");
        assert.deepEqual(got.map((r) => [r.kind, r.key, r.text]), [['fact', 'person:sister:ana', 'Their sister is Ana']]);
        assert.equal(JSON.parse(got[0].meta).src, 'told');
      });

      await t.test('with the local brain the note is in the context under "About them"', async () => {
        const picked = await inPage(s, `ctx.store.set('ai:ollama', 'yes');
          const b = await ctx.brains.pickBrain(false);
          return b && b.app.id;`);
        assert.equal(picked, 'ollama');
        const line = "what's my sister called?";
        const n = (await botLines(s)).length;
        await tell(s, line);
        await nextBotLine(s, n, 'the brain\'s answer');
        const asked = (await server.log()).filter((r) => r.path === '/api/chat' && r.json?.messages?.at(-1)?.content === line);
        assert.equal(asked.length, 1);
        const context = asked[0].json.messages.filter((m) => m.role === 'system').map((m) => m.content).join('\n');
        const lines = context.split('\n');
        const head = lines.findIndex((l) => l.startsWith('About them (what they told you'));
        assert.ok(head >= 0, context);
        assert.ok(lines.slice(head + 1).includes('- Their sister is Ana'), context);
        // Its notes were embedded by the brain's own embedder, and stored with that model's name.
        await until(() => dbRows(db, 'SELECT count(*) AS n FROM memories WHERE vec IS NOT NULL')[0].n > 0, 'stored vectors');
        assert.deepEqual(dbRows(db, "SELECT v FROM meta WHERE k = 'vecModel'"), [{ v: 'ollama:nomic-embed-text' }]);
      });

      await t.test('the memory helper cannot be had from a hub answering 404: it fails, and "meaning" stays off', async () => {
        const out = await inPage(s, `try { await ctx.getMemoryHelper(); return 'ok'; } catch (e) { return 'failed'; }`);
        assert.equal(out, 'failed');
        assert.notEqual(await inPage(s, 'return ctx.store.get("meaning");'), 'on');
        assert.equal(await inPage(s, 'return !!ctx.brain.onDevice;'), false);
        const files = (await server.log()).map((r) => r.path).filter((p) => p.startsWith('/Xenova/all-MiniLM-L6-v2/resolve/main/'));
        assert.ok(files.length > 0, 'the model was asked for at the hub');
        // Recall goes on by words.
        const memo = await inPage(s, 'return ctx.memory.recall("tell me about my sister");');
        assert.match(memo, /- Their sister is Ana/);
      });

      await t.test('"Remember by meaning" in the Memories card says it could not get the helper', async () => {
        // A brain without an embedder of its own, so the card offers the helper.
        await server.script({ models: [{ name: 'qwen3:4b', params: '4.0B', context: 40960 }] });
        const own = await inPage(s, `const offer = (await ctx.brains.listBrains()).find((o) => o.id === 'ollama');
          return ctx.brains.useBrain(offer).embedModel;`);
        assert.equal(own, null);
        await inPage(s, 'await ctx.openMemories(); return true;');
        await inPage(s, 'ctx.cards.node.querySelector(".corner.info").click(); return true;');
        const n = (await botLines(s)).length;
        await inPage(s, 'ctx.cards.node.querySelector(".toggle.meaning").click(); return true;');
        assert.equal(await nextBotLine(s, n, 'the helper\'s failure'), "Couldn't get it. Try later?");
        assert.notEqual(await inPage(s, 'return ctx.store.get("meaning");'), 'on');
        assert.equal(await inPage(s, 'return ctx.memory.embedNotes();'), null, 'no embedder: recall stays with words');
      });
    } finally {
      await s.close();
      server.stop();
    }
  });
}
