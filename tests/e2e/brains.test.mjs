// The chat's brains in the real app, against the fake local model server (tests/fakes/
// model_server.py, on Ollama's own port, so in a private network) and the fake site's cloud brain
// (tests/fakes/cloud.mjs, given to the app as QUORINS_SITE_BASE): a line that needs a brain reaches
// the server with the instructions and the recent chat, a plain command does not; an answer cut
// off mid-body gives a lost-thought line; a crisis phrase goes nowhere but the crisis card and the
// chat log; a crisis phrase a cloud answer streams across two pieces is never shown.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startApp } from './webdriver.mjs';
import { botLines, inPage, nextBotLine, pageReady, screenshot, sleep, tell, until } from './helpers.mjs';
import { privateNet } from './private_net.mjs';
import { startCloud } from '../fakes/cloud.mjs';
import { startModelServer } from '../fakes/model_server.mjs';
import { isCrisis } from '../../web/js/chat/basic.js';
import { lostLines } from '../../web/js/chat/turn.js';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';

/** Records every text the bubble shows, through the turn's own path (setBubble) and the DOM. */
const watchBubble = (s) => inPage(s, `const seen = []; window.__shown = seen;
  const own = ctx.setBubble;
  ctx.setBubble = (b, text, secs) => { seen.push(String(text)); return own(b, text, secs); };
  const node = ctx.bubble.node;
  new MutationObserver(() => seen.push(node.firstChild.textContent)).observe(node, { subtree: true, childList: true, characterData: true });
  return true;`);
const shown = (s) => inPage(s, 'return window.__shown;');

if (privateNet(import.meta.url, 'brains against the fake model server and the fake site')) {
  test('the fake model server as the brain, and the cloud brain streaming', { skip }, async (t) => {
    const server = await startModelServer();
    const cloud = await startCloud();
    const s = await startApp({ env: { QUORINS_SITE_BASE: cloud.base } });
    try {
      await pageReady(s);
      await server.script({ replies: [
        { match: 'why do you dance', reply: 'Because music makes my feet happy!', actions: ['dance'] },
        { reply: 'I hear you.', actions: [] },
      ] });
      const picked = await inPage(s, `ctx.store.set('ai:ollama', 'yes');
        const b = await ctx.brains.pickBrain(false);
        return b && { id: b.app.id, model: b.model };`);
      assert.deepEqual(picked, { id: 'ollama', model: 'qwen3:4b' });
      await inPage(s, `window.__acts = []; const pet = ctx.pet; const own = pet.do.bind(pet);
        pet.do = (a) => { window.__acts.push(a); return own(a); };
        return true;`);
      await watchBubble(s);

      await t.test('"dance" is answered here; "why do you dance" reaches the server with the instructions and the recent chat', async () => {
        let n = (await botLines(s)).length;
        await tell(s, 'dance');
        await nextBotLine(s, n, 'the answer to "dance"');
        // Taken up by the bot (queued behind whatever it was doing, or begun).
        await until(() => inPage(s, 'return window.__acts.includes("dance") || (ctx.pet.queue ?? []).includes("dance");'), 'the dance');
        assert.deepEqual(await server.asked('dance'), [], 'a plain command stays with Basic');

        n = (await botLines(s)).length;
        await tell(s, 'why do you dance');
        const answer = await nextBotLine(s, n, 'the brain\'s answer');
        assert.equal(answer, 'Because music makes my feet happy!');
        const [req, ...more] = await server.asked('why do you dance');
        assert.equal(more.length, 0);
        const msgs = req.json.messages;
        assert.equal(msgs[0].role, 'system');
        assert.match(msgs[0].content, /^You are \S.*a tiny cute robot that lives on the user's screen/);
        assert.match(msgs[0].content, /Pick 0 to 4 actions/);
        // The line before, and what the bot answered it, come as the recent chat.
        const dance = msgs.findIndex((m) => m.role === 'user' && m.content === 'dance');
        assert.ok(dance > 0, JSON.stringify(msgs.map((m) => m.role)));
        assert.equal(msgs[dance + 1].role, 'assistant');
        assert.equal(req.json.model, 'qwen3:4b');
      });

      await t.test('an answer cut off mid-body gives a lost-thought line', async () => {
        await server.script({ replies: [{ reply: 'I hear you.' }], faults: { '/api/chat': { cut: true } } });
        const n = (await botLines(s)).length;
        await tell(s, 'tell me about the moon');
        const line = await nextBotLine(s, n, 'the lost-thought line');
        assert.ok(lostLines.includes(line), line);
        assert.equal((await server.asked('tell me about the moon')).length, 1, 'the cut answer was asked for once');
        await server.script({ replies: [{ reply: 'I hear you.' }] });
      });

      await t.test('a crisis phrase mid-line opens the crisis card and is written only to the chat log', async () => {
        await inPage(s, `window.__noted = []; const rec = (kind) => (...a) => { window.__noted.push([kind, ...a]); };
          ctx.memory = { note: rec('note'), moment: rec('moment'), keep: rec('keep'), recall: rec('recall') };
          return true;`);
        const line = 'I tidied my desk today and honestly I want to die most evenings lately';
        await tell(s, line);
        await until(() => inPage(s, 'return document.querySelector(".card.crisis h3")?.textContent;'), 'the crisis card');
        assert.equal(await inPage(s, 'return document.querySelector(".card.crisis h3").textContent;'), 'People who can help, right now');
        await sleep(1500); // anything else the line would set off has had its time
        assert.deepEqual(await server.asked(line), [], 'no brain heard it');
        assert.deepEqual(await inPage(s, 'return window.__noted;'), [], 'nothing noted for memory');
        const log = await inPage(s, 'return ctx.talkLog.filter((e) => e.who === "me").map((e) => e.text);');
        assert.equal(log.at(-1), line);
        await sleep(300);
        screenshot('brains-crisis-card');
        await inPage(s, 'delete ctx.memory; ctx.cards.closeCard(); return true;');
      });

      await t.test('a crisis phrase streamed across two cloud pieces is never shown; the answer opens the card', async () => {
        await until(() => inPage(s, 'return !document.querySelector(".card.crisis");'), 'the crisis card put away');
        const reply = 'Some nights I want to die, honestly.';
        cloud.scriptBrain({ pieces: ['Some nights I want', 'to die, honestly.'], done: { reply, actions: [] } });
        assert.equal(await inPage(s, `ctx.store.set('ai:cloud', 'yes');
          const b = await ctx.brains.pickBrain(false);
          return b.app.id;`), 'cloud');
        await inPage(s, 'window.__shown.length = 0; return true;');
        await tell(s, 'what do you think about rainy days');
        await until(() => inPage(s, 'return !!document.querySelector(".card.crisis");'), 'the crisis card after the answer');
        const req = cloud.calls('/brain').find((r) => r.method === 'POST');
        assert.equal(JSON.parse(req.body).stream, true, 'the answer was streamed');
        const texts = await shown(s);
        assert.ok(texts.includes('Some nights I want'), `the first piece shows: ${JSON.stringify(texts)}`);
        assert.deepEqual(texts.filter(isCrisis), [], 'no crisis phrase on screen');
      });
    } finally {
      await s.close();
      await cloud.close();
      server.stop();
    }
  });
}
