// The device pipe in the real app: the app's page (WebKit's WebSocket and Web Crypto, the desktop
// file sink through the drop commands) and a second own device of the same account in node (the
// page modules on npm ws, tests/web/support/friendPages.mjs), both on the fake relay
// (tests/fakes/relay.mjs). A file goes each way and lands whole.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { after, before, test } from 'node:test';
import { inPage, readyApp, until } from './helpers.mjs';
import { startRelay } from '../fakes/relay.mjs';
import { memoryStorage } from '../web/support/fakes.mjs';
import { page } from '../web/support/friendPages.mjs';
import { startPipe, PIECE } from '../../web/js/friends/pipe.js';

const skip = process.env.DISPLAY ? false : 'needs the X session of tests/e2e/session.sh';

let relay = null;
let app = null;
let other = null;

/** A sink in memory for the node device. */
function memorySink() {
  const files = new Map();
  return {
    max: 64_000_000_000,
    files,
    open(id) {
      if (!files.has(id)) files.set(id, Buffer.alloc(0));
      return {
        have: files.get(id).length,
        async write(bytes, at) {
          if (at !== files.get(id).length) throw new Error('not at the end');
          files.set(id, Buffer.concat([files.get(id), Buffer.from(bytes)]));
        },
        async done() { return `memory:${id}`; },
      };
    },
  };
}

before(async () => {
  if (skip) return;
  relay = await startRelay();
  app = await readyApp({ still: true, env: { QUORINS_RELAY_URL: relay.url } });
  await until(() => inPage(app, 'return ctx.friends.ready && !!ctx.pipe;'), 'the relay greeting the app', 30000);
  // The node device shares the app's relay key and device lock, as a linked device does.
  const [key, lock] = await inPage(app, "return [ctx.store.get('key'), ctx.store.get('lock')];");
  other = page(relay, { storage: memoryStorage({ 'quorins.key': key, 'quorins.lock': lock }), devices: true });
  other.sink = memorySink();
  other.statuses = [];
  other.pipeSink = () => other.sink;
  other.onPipeStatus = (s) => other.statuses.push(s);
  startPipe(other);
  await inPage(app, `window.__piped = [];
    ctx.onPipeStatus = (s) => window.__piped.push(s);
    return true;`);
  // The app now stands by on its standby line; own-device values still reach it there.
  await until(() => other.friends.ready && inPage(app, 'return ctx.friends.sideReady;'), 'the standby line', 30000);
});

after(async () => {
  other?.friends.stop();
  await app?.close();
  await relay?.stop();
});

test('a file from the other device lands whole in the app\'s folder, and one from the app in the other device', { skip }, async () => {
  const appId = await inPage(app, 'return ctx.pipe.me;');
  // Who is on: each sees the other.
  let seen = null;
  const heard = [];
  other.devices.take('pipe', (v) => { heard.push(v.op); other.pipe.on(v); });
  other.pipe.devices().then((d) => { seen = d; });
  await until(() => heard.includes('here'), 'the app\'s answer', 30000);
  other.fake.clock.advance(1500);
  await until(() => seen !== null, 'the list');
  assert.deepEqual(seen, [{ id: appId, name: 'Linux computer' }]);
  assert.deepEqual(await inPage(app, 'return ctx.pipe.devices();'), [{ id: other.pipe.me, name: 'Linux computer' }]);

  // To the app: into its Documents folder through the drop commands.
  const bytes = randomBytes(5 * PIECE + 777);
  const blob = new Blob([bytes]);
  Object.defineProperty(blob, 'name', { value: 'pipe notes.bin' });
  await other.pipe.send(blob, { id: appId, name: 'Linux computer' });
  await until(() => inPage(app, "return window.__piped.some((s) => s.op === 'saved');"), 'the saved status', 30000);
  const piped = await inPage(app, 'return window.__piped;');
  assert.deepEqual(piped.map((s) => [s.op, s.file.name, s.dev]), [['coming', 'pipe notes.bin', 'Linux computer'], ['saved', 'pipe notes.bin', 'Linux computer']]);
  assert.ok(readFileSync(piped[1].where).equals(bytes), `the file at ${piped[1].where} is the one sent`);

  // From the app.
  const back = randomBytes(3 * PIECE + 5);
  const sent = await inPage(app, `const bytes = new Uint8Array(args[0]);
    const file = new File([bytes], 'back.bin', { type: 'application/octet-stream' });
    try { await ctx.pipe.send(file, { id: args[1], name: 'Linux computer' }); return 'sent'; } catch (e) { return e.message; }`,
  Array.from(back), other.pipe.me);
  assert.equal(sent, 'sent');
  const [id] = other.sink.files.keys();
  assert.ok(other.sink.files.get(id).equals(back));
  assert.deepEqual(other.statuses.map((s) => s.op), ['coming', 'saved']);
});
