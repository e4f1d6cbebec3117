// Page contexts of the friends' side under node, on one fake relay (tests/fakes/relay.mjs) over
// real sockets (npm ws): the real device lock, relay client and message store, each page on its
// own storage and IndexedDB (fake-indexeddb), Web Crypto from node. Shared by the message tests
// and the relay benchmark.
import { WebSocket } from 'ws';
import { IDBFactory } from 'fake-indexeddb';
import { makeCtx, memoryStorage } from './fakes.mjs';
import { startRelay } from '../../fakes/relay.mjs';
import { createLock } from '../../../web/js/friends/seal.js';
import { createRelay } from '../../../web/js/friends/relay.js';
import { createDevices } from '../../../web/js/friends/devices.js';
import { createCards } from '../../../web/js/ui/cards.js';
import { createMessages } from '../../../web/js/friends/messages.js';

/** Waits on real time for pred (sockets move on real time), at most ms. */
export async function until(pred, what = 'the state', ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await pred()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`gave up waiting for ${what}`);
}

/** A page: lock, relay client and message store on its own storage and IndexedDB. */
export function page(relay, { storage = memoryStorage(), idb = new IDBFactory(), start, devices = false } = {}) {
  const ctx = makeCtx({ storage, start });
  ctx.win.WebSocket = WebSocket;
  ctx.win.indexedDB = idb;
  ctx.relayUrl = relay.url;
  ctx.fetch = (...a) => fetch(...a);
  ctx.cond = { look: null, days: 0 };
  ctx.devices = { onRelayEvent() {}, onSelfValue() {} };
  createLock(ctx);
  createRelay(ctx);
  if (devices) {
    // The own devices' module on the real card frame: it asks about a friend's new key.
    createCards(ctx);
    ctx.botSay = () => {};
    ctx.pet = { queueAll() {} };
    ctx.bot = { name: 'Dez' };
    ctx.cloud = { signedIn: false };
    createDevices(ctx);
  }
  createMessages(ctx);
  ctx.idb = idb;
  ctx.changes = [];
  ctx.arrivals = [];
  ctx.messages.onChange((p) => ctx.changes.push(p));
  ctx.messages.onArrived((p, r) => ctx.arrivals.push(r));
  ctx.friends.connect();
  return ctx;
}

/** fn(relay, make) on a fresh fake relay; make(opts) makes a page, each stopped afterwards. */
export async function withRelay(fn, opts) {
  const relay = await startRelay(opts);
  const made = [];
  const make = (o) => { const c = page(relay, o); made.push(c); return c; };
  try {
    await fn(relay, make);
  } finally {
    for (const c of made) c.friends.stop();
    await relay.stop();
  }
}

export const idOf = (relay, c) => relay.idOf(c.friends.key);

/** Two pages linked by code, both lists holding the other. */
export async function pair(relay, make, opts = {}) {
  const a = make(opts.a);
  const b = make(opts.b);
  await until(() => a.friends.ready && b.friends.ready, 'both greetings');
  const code = relay.codeOf(a.friends.key);
  b.friends.send({ t: 'join', code });
  await until(() => a.friends.list.has(idOf(relay, b)) && b.friends.list.has(idOf(relay, a)), 'both lists');
  await until(() => a.friends.keyFor(idOf(relay, b)) && b.friends.keyFor(idOf(relay, a)), 'pinned keys');
  return { a, b, aid: idOf(relay, a), bid: idOf(relay, b) };
}
