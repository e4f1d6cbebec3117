// A job engine on the fakes: makeCtx with answers for the job commands, a view that records what
// it is told, a relay client that records what goes out, and real device locks for this computer
// and for phones (Web Crypto of node), so sealed job messages go through the real sealing.
import { makeCtx, memoryStorage } from './fakes.mjs';
import { createContext } from '../../../web/js/page/context.js';
import { DeviceLock } from '../../../web/js/friends/seal.js';
import { createJobEngine } from '../../../web/js/jobs/engine.js';

export const BOTH_APPS = [{ id: 'chatgpt', name: 'ChatGPT' }, { id: 'claude', name: 'Claude' }];
export const HOME = '/home/sam/Documents';

/**
 * Lets pending work run: promise callbacks and Web Crypto (which finishes off the main thread),
 * then whatever the page has queued for the phones.
 */
export async function settle(times = 20, page = null) {
  for (let round = 0; round < 3; round++) {
    for (let i = 0; i < times; i++) await new Promise((r) => setImmediate(r));
    await new Promise((r) => setTimeout(r, 2));
    if (page) await page.jobs.core.phonesIdle();
  }
}

/** Waits (up to `ms` of real time) until cond() is true; answers whether it came. */
export async function until(cond, ms = 3000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 1));
  }
  return true;
}

/** A store on its own (for a phone's lock). */
export function plainStore() {
  return createContext({ storage: memoryStorage(), label: 'main', clock: { now: () => 0 } }).store;
}

/**
 * A job page. opts: answers (merged over the defaults), initial (store), start, objects, botName,
 * view (extra callbacks). Returns {ctx, jobs, invoke, said, seen (view calls [name, ...args]),
 * sentPlain, sentRaw, lock}.
 */
export async function jobPage(opts = {}) {
  const answers = {
    job_apps: BOTH_APPS,
    job_check: true,
    job_home_folder: HOME,
    job_start: null,
    job_stop: null,
    ...(opts.answers ?? {}),
  };
  const ctx = makeCtx({ answers, initial: opts.initial, start: opts.start, seed: opts.seed ?? 7 });
  const said = [];
  const seen = [];
  const sentPlain = [];
  const sentRaw = [];
  ctx.friends = {
    async self(v) { sentPlain.push(v); return true; },
    selfRaw(m) { sentRaw.push(m); return true; },
  };
  ctx.lock = new DeviceLock(ctx.store, crypto, () => ctx.clock.now());
  await ctx.lock.ready;
  const record = (name) => (...args) => { seen.push([name, ...args]); };
  const view = {
    say: (t) => { said.push(t); },
    changed: record('changed'),
    threadChanged: record('threadChanged'),
    handedOff: record('handedOff'),
    reopen: record('reopen'),
    sendPictures: record('sendPictures'),
    panelChanged: record('panelChanged'),
    askPhone: async () => null,
    ...(opts.view ?? {}),
  };
  const jobs = createJobEngine(ctx, { view, botName: () => opts.botName ?? 'Dez', objects: opts.objects });
  return { ctx, jobs, invoke: ctx.fake.invoke, said, seen, sentPlain, sentRaw, lock: ctx.lock };
}

/** A phone with its own device lock, talking to the page's computer through sealed boxes. */
export async function phonePeer(page, name = 'Pixel') {
  const lock = new DeviceLock(plainStore(), crypto, () => page.ctx.clock.now());
  await lock.ready;
  let n = 0;
  return {
    lock,
    pub: lock.pub,
    name,
    /** The sealed "job" message of an op, as the relay hands it to the page. */
    async box(op, { at = page.ctx.clock.now(), nonce = null, to = page.lock.pub } = {}) {
      n += 1;
      const box = await lock.sealFor(page.lock.pub, { ...op, at, n: nonce ?? `${n}-${crypto.randomUUID()}` });
      return { kind: 'job', to, pub: lock.pub, box };
    },
    /** The ops the page sealed for this phone, opened. */
    async got() {
      const out = [];
      for (const m of page.sentRaw) if (m.to === lock.pub) out.push(await lock.openFrom(page.lock.pub, m.box));
      return out;
    },
  };
}
