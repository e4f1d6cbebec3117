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
//
// Jobs for the AI apps on the computer, as a phone asks for them: the plain "jobfind" (answered
// with "jobhost"), and requests, picks, stops and acknowledgements sealed for the computer alone
// with the phone's device key (the lock's `sealFor`). Boxes sealed for this phone are opened and
// kept; an answer comes as an item and then its parts, which `answerOf` puts together.
//   findHost({autoOk?, ref?, ms?}) -> the "jobhost" answer; its `pub` becomes `host`
//   host            the computer's device key, once a "jobhost" came
//   autoOk          what the phone answers the computer's "jobwho" with (default true)
//   jobs            every op opened from the computer, in order: {op, ..., seenAt}
//   jobOps(op)      the opened ops of one kind ("got", "item", "part", "hours", "newchat")
//   nextJob(op, pred?, ms?) / waitJob(op, pred?, ms?)   as next / waitFor, for opened ops
//   sendJob(op, {at?, n?, to?}) -> the sealed message sent, or null; `at` is the phone's real time
//   resend(message) a sealed message sent once more, as it was (a replay)
//   ask(app, text, {write?, approved?, change?, id?}) -> the request's id (op "send")
//   pick(id, choice, by?), stop(id), cancel(id), ack(id), newChat(app), setHours(h)
//   item(id)        the newest item of that id; answerOf(id) its whole answer once every part came
//   result(id, ms?) waits for the item to end and its answer to be whole: {item, answer}
//   acks            true (default): a finished item's answer is acknowledged once it is whole
//   job(app, text, {write?, approved?, ms?}) -> {id, item, answer}: asks (finding the computer
//                   first when needed) and waits for the whole answer
import { WebSocket } from 'ws';
import { makeCtx } from '../web/support/fakes.mjs';
import { createLock } from '../../web/js/friends/seal.js';
import { createRelay } from '../../web/js/friends/relay.js';

const ENDED = new Set(['done', 'failed', 'stopped', 'timeout', 'refused', 'expired', 'told']);
const newId = () => {
  const b = new Uint8Array(12);
  globalThis.crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
};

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
  const jobs = [];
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

    // ---- jobs ----
    host: null,
    autoOk: true,
    acks: true,
    jobs,
    jobOps: (op) => jobs.filter((v) => v.op === op),
    waitJob(op, pred = () => true, ms = 30000) {
      return poll(() => jobs.find((v) => v.op === op && pred(v)), `the computer's "${op}"`, ms);
    },
    nextJob(op, pred = () => true, ms = 30000) {
      const from = jobs.length;
      return poll(() => jobs.slice(from).find((v) => v.op === op && pred(v)), `a new "${op}" from the computer`, ms);
    },
    async findHost({ autoOk = false, ref = newId().slice(0, 8), ms = 30000 } = {}) {
      const since = got.length;
      await phone.send({ kind: 'jobfind', ref, pub: ctx.lock.pub, device: name, autoOk });
      const host = await poll(() => got.slice(since).find((v) => v.kind === 'jobhost' && v.ref === ref && v.to === ctx.lock.pub),
        'the computer\'s "jobhost"', ms);
      phone.host = host.pub;
      return host;
    },
    async sendJob(op, { at = Date.now(), n = newId(), to = phone.host } = {}) {
      if (typeof to !== 'string') throw new Error('the phone has no job computer yet (findHost first)');
      const box = await ctx.lock.sealFor(to, { ...op, at, n });
      if (!box) return null;
      const msg = { kind: 'job', to, pub: ctx.lock.pub, box };
      return ctx.friends.selfRaw(msg) ? msg : null;
    },
    resend: (msg) => ctx.friends.selfRaw(msg),
    async ask(app, text, { write = false, approved = false, change, id = newId() } = {}) {
      const op = { op: 'send', id, app, text, write, approved };
      if (change !== undefined) op.change = change;
      if (!await phone.sendJob(op)) throw new Error('the request did not go');
      return id;
    },
    pick: (id, pick, by) => phone.sendJob({ op: 'answer', id, pick, ...(by === undefined ? {} : { by }) }),
    stop: (id) => phone.sendJob({ op: 'stop', id }),
    cancel: (id) => phone.sendJob({ op: 'cancel', id }),
    ack: (id) => phone.sendJob({ op: 'ack', id }),
    newChat: (app) => phone.sendJob({ op: 'newchat', app }),
    setHours: (hours) => phone.sendJob({ op: 'hours', hours }),
    item(id) {
      for (let i = jobs.length - 1; i >= 0; i--) if (jobs[i].op === 'item' && jobs[i].item?.id === id) return jobs[i].item;
      return null;
    },
    answerOf(id) {
      // The parts that follow the newest item message of this id.
      let from = -1;
      for (let i = jobs.length - 1; i >= 0 && from < 0; i--) if (jobs[i].op === 'item' && jobs[i].item?.id === id) from = i;
      if (from < 0) return null;
      if (!jobs[from].item.hasParts) return '';
      const parts = jobs.slice(from + 1).filter((v) => v.op === 'part' && v.id === id);
      const count = parts[0]?.count;
      if (!Number.isInteger(count) || count < 1) return null;
      const s = [];
      for (const p of parts) if (p.count === count && Number.isInteger(p.i) && p.i >= 0 && p.i < count) s[p.i] = p.s;
      for (let i = 0; i < count; i++) if (typeof s[i] !== 'string') return null;
      return s.join('');
    },
    async job(app, text, { ms = 60000, ...opts } = {}) {
      if (!phone.host) await phone.findHost();
      const id = await phone.ask(app, text, opts);
      return { id, ...await phone.result(id, ms) };
    },
    async result(id, ms = 30000) {
      return poll(() => {
        const item = phone.item(id);
        if (!item || !ENDED.has(item.status)) return null;
        const answer = phone.answerOf(id);
        return answer === null ? null : { item, answer };
      }, `the answer of job ${id}`, ms);
    },
  };
  const acked = new Set();
  /** A sealed op from the computer, opened and kept; a whole finished answer is acknowledged. */
  async function openJob(v) {
    if (v.to !== ctx.lock.pub || typeof v.pub !== 'string') return;
    const op = await ctx.lock.openFrom(v.pub, v.box);
    if (!op || typeof op !== 'object' || typeof op.op !== 'string') return;
    jobs.push({ ...op, from: v.pub, seenAt: Date.now() });
    const id = op.op === 'item' ? op.item?.id : op.op === 'part' ? op.id : null;
    const item = typeof id === 'string' ? phone.item(id) : null;
    if (phone.acks && item?.lasting && ENDED.has(item.status) && phone.answerOf(id) !== null && !acked.has(`${id} ${item.status}`)) {
      acked.add(`${id} ${item.status}`);
      phone.host ??= v.pub;
      phone.sendJob({ op: 'ack', id }, { to: v.pub });
    }
  }
  // Boxes are opened one after the other, so parts keep the order they came in.
  let opening = Promise.resolve();
  ctx.devices = {
    onRelayEvent: (ev) => events.push(ev),
    onSelfValue: (v) => {
      got.push({ ...v, seenAt: Date.now() });
      if (v.kind === 'calWant' && cal) phone.send({ kind: 'cal', ...cal });
      if (v.kind === 'deskWant' && papers) phone.send({ kind: 'desk', papers });
      if (v.kind === 'jobwho') phone.send({ kind: 'jobfind', ref: newId().slice(0, 8), pub: ctx.lock.pub, device: name, autoOk: phone.autoOk });
      if (v.kind === 'jobhost' && v.to === ctx.lock.pub && typeof v.pub === 'string') phone.host = v.pub;
      if (v.kind === 'job') opening = opening.then(() => openJob(v)).catch(() => {});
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
