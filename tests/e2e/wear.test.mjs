// Things the bot wears, in the real app under a compositor: each one dressed on the standing bot,
// a screenshot kept for a person to look at, the desktop still showing outside the bot's window
// parts, and the thing drawn (the picture changes where it sits).
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import { backdrop, compositor, inPage, mainXWindow, readyApp, screenshot, until } from './helpers.mjs';

const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs the X session of tests/e2e/session.sh';
const BACK = '#2050A0';

const near = (c, d = 3) => [1, 3, 5].every((i) => Math.abs(parseInt(c.slice(i, i + 2), 16) - parseInt(BACK.slice(i, i + 2), 16)) <= d);

/**
 * A digest of the pixels inside a box of the screen. Things inside the bot's outline (a badge on
 * its chest) change no count of drawn pixels, so the picture itself is compared.
 */
function picture(shot, box) {
  const h = createHash('sha1');
  for (let py = Math.max(0, box.t); py < Math.min(shot.h, box.b); py++) {
    for (let px = Math.max(0, box.l); px < Math.min(shot.w, box.r); px++) h.update(shot.at(px, py));
  }
  return h.digest('hex');
}

test('each worn thing on the standing bot, pip, nori (cat ears) and juno (twin antennas)', { skip, timeout: 600000 }, async () => {
  const back = await backdrop(BACK);
  const comp = compositor();
  const s = await readyApp();
  try {
    const win = mainXWindow();
    const list = ['mug', 'balloon', 'flower', 'badge', 'plant', 'beanie', 'scarf', 'glasses', 'bowtie', 'umbrella', 'guitar',
      'lantern', 'shades', 'moon', 'crown', 'medal', 'witch', 'party', 'leaf', 'seasonScarf', 'heart', 'rainHat',
      'rainUmbrella', 'snowBeanie', 'snowScarf', 'sunHat', 'sunShades'];
    const slots = {
      mug: 'hand', balloon: 'hand', flower: 'head', badge: 'neck', plant: 'beside', beanie: 'head', scarf: 'neck',
      glasses: 'face', bowtie: 'neck', umbrella: 'hand', guitar: 'hand', lantern: 'hand', shades: 'face', moon: 'beside',
      crown: 'head', medal: 'neck', witch: 'head', party: 'head', leaf: 'head', seasonScarf: 'neck', heart: 'hand',
      rainHat: 'head', rainUmbrella: 'hand', snowBeanie: 'head', snowScarf: 'neck', sunHat: 'head', sunShades: 'face',
    };
    for (const key of ['pip', 'nori', 'juno']) {
      await inPage(s, (page, k) => {
        const c = page.ctx;
        if (c.botKey() !== k) c.switchBot(k);
        c.pet.posing = true; // no idle decisions while the pictures are taken
        c.pet.x = Math.round(c.viewWidth / 2);
        c.pet.y = 0; c.pet.vy = 0;
        c.bubble.t = 0;
        return true;
      }, key);
      await until(() => inPage(s, 'return ctx.pet.grounded && ctx.pet.y === 0 && !ctx.pet.act'), 'the bot standing', 20000);
      await inPage(s, 'ctx.pet.m.dress({}); return true;');
      await new Promise((r) => setTimeout(r, 1500));
      const plain = screenshot(`wear-${key}-none`);
      const rect = await inPage(s, 'return ctx.botRect');
      // the bot and room around it for the taller and wider things
      const box = { l: Math.floor(win.x + rect.x - 160), r: Math.ceil(win.x + rect.x + rect.w + 160),
        t: Math.floor(win.y + rect.y - 160), b: Math.ceil(win.y + rect.y + rect.h + 4) };
      const before = picture(plain, box);
      for (const id of (key === 'pip' ? list : ['beanie', 'crown', 'witch', 'sunHat', 'glasses', 'scarf'])) {
        const worn = await inPage(s, (page, slot, thing) => {
          // back to standing in the middle, whatever the bot was about
          const p = page.ctx.pet;
          Object.assign(p, { queue: [], trick: null, act: null, actT: 0, mode: 'idle', target: null, x: Math.round(page.ctx.viewWidth / 2),
            y: 0, vx: 0, vy: 0, tumble: 0, tumbleV: 0, askAfter: null });
          page.ctx.bubble.t = 0;
          const m = p.m;
          m.dress({}, null, { [slot]: thing });
          return m.slots[slot].children.map((c) => c.name);
        }, slots[id], id);
        assert.deepEqual(worn, [`worn-${id}`]);
        await new Promise((r) => setTimeout(r, 1500));
        const shot = screenshot(`wear-${key}-${id}`);
        const now = picture(shot, box);
        assert.notEqual(now, before, `${key} ${id}: the picture changes`);
        // the desktop shows far from the bot
        for (const [px, py] of [[5, 5], [shot.w - 5, 5], [5, Math.floor(shot.h / 2)]]) assert.ok(near(shot.at(px, py)), `${id} ${px},${py}`);
      }
      await inPage(s, 'ctx.pet.m.dress({}); ctx.pet.posing = false; return true;');
    }
  } finally {
    await s.close();
    comp.stop();
    back.stop();
  }
});
