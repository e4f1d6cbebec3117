import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { test } from 'node:test';
import { makeCtx } from './support/fakes.mjs';
import { createMeaningJobs, MEANING_MODEL } from '../../web/js/workers/meaning.js';
import { loadLib } from '../../web/js/workers/hub.js';
import { createMemoryHelper, HELPER_TITLE } from '../../web/js/memory/helper.js';

test('the meaning jobs: one shared load of the 8-bit model at the given hub, tried again after a failure', async () => {
  const made = [];
  let fail = true;
  const T = {
    async pipeline(task, model, opts) {
      made.push({ task, model, dtype: opts.dtype, device: opts.device });
      opts.progress_callback({ status: 'progress', file: 'onnx/model_quantized.onnx', loaded: 11e6, total: 22e6 });
      if (fail) throw new Error('404');
      return async (texts, o) => ({ tolist: () => texts.map((t) => [t.length, o.pooling === 'mean' && o.normalize ? 1 : 0]) });
    },
  };
  const bases = [];
  const jobs = createMeaningJobs({ lib: async (base) => { bases.push(base); return T; } });
  const seen = [];
  await assert.rejects(jobs.load.meaning({ what: 'meaning', base: 'http://hub' }, (f) => seen.push(f)));
  fail = false;
  assert.equal(await jobs.load.meaning({ what: 'meaning', base: 'http://hub' }), true);
  assert.deepEqual(await jobs.embed({ texts: ['abc', 'de'] }), [[3, 1], [2, 1]]);
  assert.equal(made.length, 2);
  assert.deepEqual(made[1], { task: 'feature-extraction', model: MEANING_MODEL, dtype: 'q8', device: 'wasm' });
  assert.deepEqual(bases, ['http://hub', 'http://hub']);
  assert.deepEqual(seen, [0.5]);
});

test('with the real library a hub that answers 404 fails the load, and asks for the model there', async () => {
  const asked = [];
  const server = createServer((req, res) => { asked.push(req.url); res.writeHead(404); res.end('not found'); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    const base = `http://127.0.0.1:${server.address().port}`;
    const jobs = createMeaningJobs({ lib: loadLib });
    await assert.rejects(jobs.load.meaning({ what: 'meaning', base }));
    assert.ok(asked.some((u) => u.startsWith(`/${MEANING_MODEL}/resolve/main/`)), asked.join(' '));
  } finally {
    server.close();
  }
});

test('getMemoryHelper: through the download card; on failure nothing is turned on', async () => {
  const ctx = makeCtx();
  const fetched = [];
  let ok = false;
  ctx.downloadCard = { fetch: (o, loader) => { fetched.push(o); return loader(() => {}); } };
  ctx.brains = { loadMeaning: async () => { if (!ok) throw new Error('404'); return true; } };
  ctx.brain = { onDevice: false };
  let embedded = 0;
  ctx.memory = { embedNotes: () => { embedded++; } };
  createMemoryHelper(ctx);
  await assert.rejects(ctx.getMemoryHelper());
  assert.equal(ctx.store.get('meaning'), null);
  assert.equal(ctx.brain.onDevice, false);
  ok = true;
  assert.equal(await ctx.getMemoryHelper(), true);
  assert.equal(ctx.store.get('meaning'), 'on');
  assert.equal(ctx.brain.onDevice, true);
  assert.equal(embedded, 1);
  assert.deepEqual(fetched, [{ title: HELPER_TITLE, size: '23 MB' }, { title: HELPER_TITLE, size: '23 MB' }]);
});
