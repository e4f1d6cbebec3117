// A main window with routines for node tests: the real desk on a fake page, stand-ins for the jobs
// engine and the room's made objects, and a bot whose questions are answered by the test.
import { makeCtx } from './fakes.mjs';
import { createDesk } from '../../../web/js/desk/desk.js';
import { createRoutines } from '../../../web/js/routines/engine.js';
import { fingerprint } from '../../../web/js/routines/rules.js';

/** Local epoch ms of a date and time (tests read in the machine's own zone). */
export const local = (y, mo, d, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

/**
 * Options: initial (store), start (epoch ms), answer(text, choices) → the pick (default: null),
 * quiet(args) → {status, text} (default done "An answer."), busy (Set of apps), objects
 * ({id: {name, recipe, out, said}}), unlock (default true), brain, desktop (false: not the desktop app).
 */
export function routinesPage(opts = {}) {
  const ctx = makeCtx({ initial: opts.initial ?? {}, start: opts.start ?? local(2026, 1, 5, 6, 0) });
  const said = [];
  const asked = [];
  const acts = [];
  ctx.botSay = (text) => { said.push(String(text)); return text; };
  ctx.botAsk = async (text, choices) => {
    asked.push({ text, choices });
    return opts.answer ? opts.answer(text, choices) : null;
  };
  ctx.pet = { has: () => true, do: (m) => acts.push(m), queueAll() {} };
  const features = new Map();
  ctx.provideFeature = (word, run) => features.set(word, run);
  ctx.useFeature = (word) => features.get(word)?.();
  const desk = createDesk(ctx);

  const jobs = {
    calls: [], posts: [], busyApps: opts.busy ?? new Set(), unlocks: 0,
    async quiet(args) { jobs.calls.push(args); return opts.quiet ? opts.quiet(args) : { status: 'done', text: 'An answer.' }; },
    post(args) { jobs.posts.push(args); },
    async unlock() { jobs.unlocks += 1; return opts.unlock ?? true; },
    busy: (app) => jobs.busyApps.has(app),
  };
  ctx.jobs = jobs;

  const objects = opts.objects ?? {};
  const room = {
    fed: [], looks: [], spoken: [], cuckoos: 0,
    clayWhich: async (name) => {
      const ids = Object.keys(objects);
      if (name === null) return ids.length === 1 ? ids[0] : null;
      return ids.find((id) => objects[id].name.toLowerCase().includes(String(name).toLowerCase())) ?? null;
    },
    clayRecipe: (id) => objects[id]?.recipe ?? null,
    clayOut: (id) => objects[id]?.out !== false,
    clayName: (id) => objects[id]?.name ?? 'it',
    claySaid: (id) => objects[id]?.said ?? '',
    clayFeed: (id, v) => room.fed.push([id, v]),
    clayLook: (id, v) => room.looks.push([id, v]),
    claySpeak: (id, t) => room.spoken.push([id, t]),
    cuckoo: () => { room.cuckoos += 1; },
    routinesChanged: () => {},
  };
  ctx.room = room;
  if (opts.brain !== undefined) ctx.brain = opts.brain;
  if (opts.desktop === false) ctx.onDesktop = false;

  const routines = createRoutines(ctx);
  // Tests run the check themselves.
  routines.stop();
  const stored = () => JSON.parse(ctx.store.get('routines') ?? '[]');
  /** Runs the check after moving the clock, and lets the promises it starts settle. */
  async function at(ms) {
    ctx.fake.clock.advance(Math.max(0, ms - ctx.clock.now()));
    await settle();
  }
  async function settle() { for (let i = 0; i < 20; i++) await Promise.resolve(); }
  async function tick() { await routines.tick(); await settle(); }
  /** Stores routines as if the person had said yes to each (fingerprints taken). */
  function put(list) {
    ctx.store.set('routines', JSON.stringify(list.map((r) => ({ log: [], fails: 0, ...r, yes: r.yes ?? fingerprint({ log: [], fails: 0, ...r }) }))));
  }
  const one = (id) => stored().find((r) => r.id === id) ?? null;
  return { ctx, desk, routines, jobs, room, said, asked, acts, stored, one, put, at, settle, tick, objects };
}
