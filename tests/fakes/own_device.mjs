// A scripted phone of the person, for real-app tests: the page's own relay client and device lock
// (web/js/friends/relay.js, seal.js) running in node on npm ws, on the fake relay
// (tests/fakes/relay.mjs). It joins the app's account with the app's relay key and stays on the
// standby line, so the computer keeps its main line and its bot; the lock comes from the app once
// the person says "Yes, it's me" there. It sends calendar and desk values as a phone does and keeps
// every own-device value it receives.
//
// startOwnDevice({relayUrl, key}) -> phone:
//   joined          a promise: the standby line greeted
//   lockId          the id of the lock it holds now
//   got             every value received, in order: {kind, ..., seenAt (ms, real time)}
//   of(kind)        the received values of one kind
//   next(kind, pred?, ms?)   the first value of the kind from now on (pred accepts), or throws
//   waitFor(kind, pred?, ms?) the first value of the kind ever received that pred accepts
//   send(value)     an own-device value, sealed with the lock -> bool
//   sendCal(rec, prefs), sendDesk(papers): the phone's calendar copy and desk records
//   desk()          the papers received in "desk" values, merged by id (newest `at` wins)
//   close()
// The phone answers "calWant" with its calendar and "deskWant" with its desk, when it has them.
import { WebSocket } from 'ws';
import { makeCtx } from '../web/support/fakes.mjs';
import { createLock } from '../../web/js/friends/seal.js';
import { createRelay } from '../../web/js/friends/relay.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function poll(fn, what, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`the phone gave up waiting for ${what}`);
    await sleep(25);
  }
}

export async function startOwnDevice({ relayUrl, key, name = 'Phone' } = {}) {
  // Its lock is born after the computer's, so the computer's is the one both keep.
  const ctx = makeCtx({ start: Date.now() + 3600000, initial: { 'quorins.key': key } });
  ctx.win.WebSocket = WebSocket;
  ctx.relayUrl = relayUrl;
  ctx.fetch = (...a) => fetch(...a);
  ctx.cond = { look: null, days: 0 };
  const got = [];
  const events = [];
  let cal = null; // {rec, prefs}
  let papers = null;
  const phone = {
    ctx, got, events,
    get lockId() { return ctx.lock.current?.id ?? null; },
    of: (kind) => got.filter((v) => v.kind === kind),
    async send(value) { return (await ctx.friends.self(value)) === true; },
    sendCal(rec, prefs) { cal = { rec, prefs }; return phone.send({ kind: 'cal', rec, prefs }); },
    sendDesk(list) { papers = list; return phone.send({ kind: 'desk', papers: list }); },
    waitFor(kind, pred = () => true, ms = 30000) {
      return poll(() => got.find((v) => v.kind === kind && pred(v)), `"${kind}"`, ms);
    },
    next(kind, pred = () => true, ms = 30000) {
      const from = got.length;
      return poll(() => got.slice(from).find((v) => v.kind === kind && pred(v)), `a new "${kind}"`, ms);
    },
    desk() {
      const out = new Map();
      for (const v of phone.of('desk')) {
        for (const p of Array.isArray(v.papers) ? v.papers : []) {
          const was = out.get(p?.id);
          if (p && typeof p.id === 'string' && (!was || p.at >= was.at)) out.set(p.id, p);
        }
      }
      return out;
    },
    close() { ctx.friends.stop(); },
  };
  ctx.devices = {
    onRelayEvent: (ev) => events.push(ev),
    onSelfValue: (v) => {
      got.push({ ...v, seenAt: Date.now() });
      if (v.kind === 'calWant' && cal) phone.send({ kind: 'cal', ...cal });
      if (v.kind === 'deskWant' && papers) phone.send({ kind: 'desk', papers });
    },
  };
  createLock(ctx);
  ctx.lock.name = name;
  createRelay(ctx);
  await Promise.all([ctx.lock.ready, ctx.friends.e2e.ready]);
  // The standby line only: the computer stays the active device.
  ctx.friends.away = true;
  ctx.friends.openSide();
  phone.joined = poll(() => ctx.friends.sideReady, 'the standby line', 30000);
  await phone.joined;
  return phone;
}
