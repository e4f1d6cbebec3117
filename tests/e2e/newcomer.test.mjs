// A newcomer's first minutes in the real app, with no network but the fake site (tests/fakes/
// cloud.mjs): the bubble, the cards and the ring are drawn in the typefaces the app carries; the
// labels of the ring, the size picker, the name card and the AI helpers card show whole on one
// line; and with the cloud brain chosen, a site that refuses, does not answer or is not the
// service gets the turn's failure line, the thinking ends and "dance" still dances. Pictures of
// each screen go to build/test-results/screens/newcomer-*.png.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  inPage, nextBotLine, botLines, painted, readyApp, screenshot, standing, tell, until, usedFace,
} from './helpers.mjs';
import { privateNet } from './private_net.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { TURN_LIMIT_MS } from '../../web/js/chat/turn.js';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';

const SHIPPED = ['Fredoka', 'Nunito'];

/** Opens the bot's ring around it and waits until its petals have popped in. */
async function openRing(s) {
  await inPage(s, `const r = ctx.botRect;
    ctx.ring.open(r.x + r.w / 2, r.y + r.h / 2, { around: r }); return true;`);
  await until(() => inPage(s, `const p = ctx.ring.node?.querySelector('.petal');
    return !!p && getComputedStyle(p).opacity === '1';`), 'the ring popped in');
}

/** Each label in `css` (under the open card or ring) that is cut or takes more than one line. */
const cutLabels = (s, css) => inPage(s, `const out = [];
  for (const n of document.querySelectorAll(args[0])) {
    if (!n.getClientRects().length) continue;
    const text = n.textContent.trim();
    if (n.scrollWidth > n.clientWidth) out.push(text + ': cut, ' + n.scrollWidth + ' > ' + n.clientWidth);
    const range = document.createRange(); range.selectNodeContents(n);
    const tops = new Set([...range.getClientRects()].filter((r) => r.width).map((r) => Math.round(r.top)));
    if (tops.size > 1) out.push(text + ': on ' + tops.size + ' lines');
  }
  return out;`, css);

if (privateNet(import.meta.url, 'a newcomer\'s first minutes against the fake site')) {
  test('a newcomer\'s first minutes: shipped typefaces, whole labels, brains that say when they cannot answer', { skip }, async (t) => {
    const cloud = await startCloud();
    const s = await readyApp({ still: true, env: { QUORINS_SITE_BASE: cloud.base } });
    try {
      await standing(s);

      await t.test('the bubble, a card title and a petal label are drawn in the typefaces the app carries', async () => {
        await inPage(s, 'ctx.botSay("Hi! Nice to see you.", 30); return true;');
        const bubble = await usedFace(s, '.bubble .t');
        await inPage(s, 'ctx.menus.openCard("settings"); return true;');
        const title = await usedFace(s, '.card.settings h3');
        await openRing(s);
        const petal = await usedFace(s, '.ring .petal span');
        for (const [what, face] of [['bubble', bubble], ['card title', title], ['petal label', petal]]) {
          assert.ok(SHIPPED.includes(face.family), `${what}: ${JSON.stringify(face)}`);
          assert.equal(face.status, 'loaded', `${what}: ${JSON.stringify(face)}`);
          // Served by the app itself (nothing else is reachable here, and the fake site saw nothing).
          assert.match(face.src, /^qapp:\/\/quorins\/fonts\/[\w-]+\.woff2$/, what);
        }
        assert.deepEqual(cloud.requests.filter((r) => /font|woff/i.test(r.url)), []);
        await painted(s);
        screenshot('newcomer-ring');
        await inPage(s, 'ctx.ring.close(); return true;');
      });

      await t.test('labels of the ring, its sub-rings and the cards show whole, on one line', async () => {
        await openRing(s);
        const problems = await cutLabels(s, '.ring .petal span');
        // The petals that open a sub-ring of their own.
        const subs = await inPage(s, 'return ctx.menus.main().filter(Boolean).flatMap((m, i) => (m.items ? [i] : []));');
        assert.ok(subs.length > 0);
        for (const i of subs) {
          await inPage(s, 'ctx.ring.node.querySelectorAll(".petal:not(.item)")[args[0]].click(); return true;', i);
          await until(() => inPage(s, `return [...ctx.ring.node.querySelectorAll('.petal.item')].every((p) => getComputedStyle(p).opacity === '1');`), 'the sub-ring popped in');
          problems.push(...await cutLabels(s, '.ring .petal.item span'));
          await painted(s);
          screenshot(`newcomer-ring-${i + 1}`);
          await inPage(s, 'ctx.ring.node.querySelector(".hub").click(); return true;');
        }
        await inPage(s, 'ctx.ring.close(); return true;');

        await inPage(s, 'ctx.menus.openCard("settings"); return true;');
        problems.push(...await cutLabels(s, '.card.settings .bot-size .seg button'));
        // Neighbouring sizes read as separate words.
        const gaps = await inPage(s, `return [...document.querySelectorAll('.card.settings .bot-size .seg button')].map((b) => {
          const r = document.createRange(); r.selectNodeContents(b); return r.getBoundingClientRect(); })
          .map((r, i, all) => (i ? r.left - all[i - 1].right : null)).slice(1);`);
        for (const g of gaps) assert.ok(g >= 8, `the size labels stand ${JSON.stringify(gaps)} px apart`);
        await painted(s);
        screenshot('newcomer-settings');

        await inPage(s, 'ctx.askName(); return true;');
        await until(() => inPage(s, 'return !!document.querySelector(".card form button");'), 'the name card');
        problems.push(...await cutLabels(s, '.card form button, .card .row button'));
        await painted(s);
        screenshot('newcomer-name');

        await inPage(s, 'ctx.agents.open(); return true;');
        await until(() => inPage(s, 'return !!document.querySelector(".card.agents");'), 'the AI helpers card');
        problems.push(...await cutLabels(s, '.card.agents button'));
        await painted(s);
        screenshot('newcomer-helpers');
        await inPage(s, 'ctx.cards.closeCard(); return true;');
        assert.deepEqual(problems, []);
      });

      await t.test('the cloud brain refusing, not answering or not being the service: the failure line, then "dance" dances', async () => {
        assert.equal(await inPage(s, `ctx.store.set('ai:cloud', 'yes');
          return (await ctx.brains.pickBrain(false))?.app.id;`), 'cloud');
        await inPage(s, `window.__acts = []; const pet = ctx.pet; const own = pet.do.bind(pet);
          pet.do = (a) => { window.__acts.push(a); return own(a); }; return true;`);
        const cases = [
          ['refusing', () => cloud.fail('/brain', { method: 'POST', status: 401, body: { error: 'Signed out.' } })],
          ['not answering', () => cloud.scriptBrain({ hold: true })],
          ['a Wi-Fi sign-in page in the way', () => cloud.scriptBrain({ status: 200, body: '<html>Sign in to the Wi-Fi</html>' })],
        ];
        for (const [what, set] of cases) {
          cloud.reset();
          set();
          // A fresh brain, not one resting from the case before.
          await inPage(s, 'ctx.brains.useBrain({ id: "cloud", cloud: true }); window.__acts.length = 0; return true;');
          let n = (await botLines(s)).length;
          await tell(s, 'why is the sky blue');
          // Basic knows the line, so its answer is the failure line.
          const line = await until(async () => {
            const lines = await botLines(s);
            return lines.length > n ? lines.at(-1) : null;
          }, `${what}: the failure line within the turn's limit`, TURN_LIMIT_MS + 5000);
          assert.equal(line, 'Hmm, good question!', what);
          assert.ok(cloud.calls('/brain').length >= 1, `${what}: the site was asked`);
          assert.deepEqual(await inPage(s, 'return [ctx.pet.thinking, ctx.chat.busy(), ctx.turns.running];'), [false, false, 0], what);

          n = (await botLines(s)).length;
          await tell(s, 'dance');
          await nextBotLine(s, n, `${what}: the answer to "dance"`);
          await until(() => inPage(s, 'return window.__acts.includes("dance") || (ctx.pet.queue ?? []).includes("dance");'), `${what}: the dance`);
        }
        await painted(s);
        screenshot('newcomer-brain-failed');
      });
    } finally {
      await s.close();
      await cloud.close();
    }
  });
}
