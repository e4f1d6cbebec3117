// The model worker's hearing jobs: a model that cannot be loaded is forgotten, cache and all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHearingJobs } from '../../web/js/workers/hearing.js';
import { EARS_MODEL } from '../../web/js/voice/models.js';

function fakeCaches(urls) {
  const kept = new Set(urls);
  return {
    kept,
    async open() {
      return {
        keys: async () => [...kept].map((url) => ({ url })),
        delete: async (r) => kept.delete(r.url),
      };
    },
  };
}

test('an unloadable model leaves no cached files behind, and the next load tries again', async () => {
  const caches = fakeCaches([`https://hub/${EARS_MODEL}/resolve/main/onnx/decoder_q8.onnx`, 'https://hub/Xenova/other/x.onnx']);
  let tries = 0;
  const lib = async () => ({
    pipeline: async () => {
      tries++;
      if (tries === 1) throw new Error('protobuf parsing failed');
      return async () => ({ text: ' hello there ' });
    },
  });
  const jobs = createHearingJobs({ lib, caches });
  await assert.rejects(jobs.load.ears({}, () => {}));
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual([...caches.kept], ['https://hub/Xenova/other/x.onnx']);
  assert.equal(await jobs.hear({ samples: [0, 0] }), 'hello there');
  assert.equal(tries, 2);
});
