// Made objects' drawings as the real web view draws them: the pixel inspection on blank, tiny,
// pale and busy drawings, and on the built-in bodies with their display areas.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startApp } from './webdriver.mjs';
import { inPage, pageReady } from './helpers.mjs';
import { objectBodies } from '../../web/js/objects/recipe.js';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';
const svg = (inner) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">${inner}</svg>`;

test('the pixel inspection in the web view', { skip, timeout: 120000 }, async () => {
  const s = await startApp();
  try {
    await pageReady(s);
    const cases = {
      blank: [svg('<rect x="0" y="0" width="10" height="10" fill="#2A3150"/>'), null],
      tiny: [svg('<rect x="10" y="10" width="40" height="40" fill="#2A3150"/>'), null],
      pale: [svg('<rect x="0" y="0" width="100" height="100" fill="#F2EEE6"/>'), null],
      busy: [svg(`${Array.from({ length: 20 }, (_, i) => `<rect x="${i * 5}" y="0" width="2.5" height="100" fill="#2A3150"/>`).join('')}`), { x: 10, y: 10, w: 60, h: 40 }],
      broken: ['<svg', null],
      ...Object.fromEntries(Object.entries(objectBodies).map(([k, b]) => [k, [b.svg, b.display]])),
    };
    const seen = await inPage(s, async (page, all) => {
      const inspect = page.make.createInspect(page.ctx);
      const out = {};
      for (const [k, [drawing, display]] of Object.entries(all)) out[k] = await inspect(drawing, display);
      return out;
    }, cases);
    assert.deepEqual(seen.blank.why, ['The drawing is almost blank.']);
    assert.deepEqual(seen.tiny.why, ['The object is too small on its canvas. Make it fill the canvas.']);
    assert.deepEqual(seen.pale.why, ['The drawing is too pale to see on a light wall. Use stronger colors.']);
    assert.match(seen.busy.why.join(), /The display area is not one plain color/);
    assert.deepEqual(seen.broken, { why: ["The drawing couldn't be drawn."], ink: 'dark' });
    for (const [k, b] of Object.entries(objectBodies)) {
      assert.deepEqual(seen[k].why, [], `${k} is a good drawing`);
      if (b.display) assert.equal(seen[k].ink, b.display.ink, `${k}'s display wants ${b.display.ink} ink`);
    }
  } finally {
    await s.close();
  }
});
