// A stand-in job engine for the jobs view's tests: the members the view calls, over plain state the
// test sets (items, threads, the confirmation window, phones), recording what the view asked of it.
// `put(item)` files an item as the engine's posting does (its thread turn too) and tells the view.
import { makeCtx } from './fakes.mjs';
import { createJobs } from '../../../web/js/jobs/view.js';

const NAMES = { chatgpt: 'ChatGPT', claude: 'Claude', gemini: 'Gemini' };

export function standInEngine(ctx, opts) {
  const view = opts.view;
  const calls = [];
  const note = (name, ...args) => calls.push([name, ...args]);
  const threads = {};
  const state = { until: 0, hours: 8, phonesOn: true, phones: [], apps: [{ id: 'chatgpt', name: 'ChatGPT' }, { id: 'claude', name: 'Claude' }], unlockAnswer: true };
  const items = new Map();
  const thread = (app) => threads[app] ?? { turns: [], session: '', folder: '' };
  const eng = {
    items, calls, state, opts, view,
    put(item) {
      items.set(item.id, { ...(items.get(item.id) ?? {}), ...item });
      const it = items.get(item.id);
      if ((it.type ?? 'job') === 'job' && NAMES[it.app]) {
        const t = threads[it.app] ??= { turns: [], session: '', folder: '' };
        const turn = { id: it.id, text: it.text, status: it.status, answer: it.answer, pictures: it.pictures, up: it.up, blocked: it.blocked, question: it.question, choices: it.choices };
        const i = t.turns.findIndex((x) => x.id === it.id);
        if (i >= 0) t.turns[i] = turn; else t.turns.push(turn);
      }
      view.changed(it);
      return it;
    },
    /** A turn in the stored thread only (no live item: the program restarted). */
    stored(app, turn) { (threads[app] ??= { turns: [], session: '', folder: '' }).turns.push(turn); },
    thread,
    current() {
      const all = [...items.values()];
      return all.find((i) => i.status === 'waiting' && !(i.type === 'ask' && i.own)) ?? all.find((i) => i.status === 'working') ?? null;
    },
    busy: (app) => [...items.values()].some((i) => i.app === app && (i.type ?? 'job') === 'job' && ['working', 'sending', 'waiting', 'answered'].includes(i.status)),
    apps: () => (ctx.store.get('agents') === 'off' ? [] : state.apps),
    async findApps() { note('findApps'); const a = await ctx.invoke('job_apps'); if (Array.isArray(a)) state.apps = a; },
    unlocked: () => ctx.clock.now() < state.until,
    async unlock() {
      note('unlock');
      if (eng.unlocked()) return true;
      if (!state.unlockAnswer) return false;
      state.until = ctx.clock.now() + state.hours * 3600000;
      return true;
    },
    lockNow() { note('lockNow'); state.until = 0; },
    until: () => state.until,
    hours: () => state.hours,
    setHours(h) { note('setHours', h); state.hours = h; },
    request(app, text, write = false) { note('request', app, text, write); },
    stop(id) { note('stop', id); },
    answer(id, pick) { note('answer', id, pick); },
    newChat(app) { note('newChat', app); delete threads[app]; },
    allowChange(app, id) { note('allowChange', app, id); },
    noChange(app, id) { note('noChange', app, id); },
    markUp(app, id) {
      note('markUp', app, id);
      const t = threads[app]?.turns.find((x) => x.id === id);
      if (t) t.up = true;
      if (items.has(id)) items.get(id).up = true;
    },
    folder: () => ctx.store.get('jobFolder') ?? '',
    setFolder(path) { note('setFolder', path); ctx.store.set('jobFolder', path); },
    phones: () => state.phones,
    phonesOn: () => state.phonesOn,
    setPhonesOn(on) { note('setPhonesOn', on); state.phonesOn = on; if (!on) state.phones = []; },
    removePhone(pub) { note('removePhone', pub); state.phones = state.phones.filter((p) => p.pub !== pub); },
    reaches: () => state.phonesOn && state.phones.length > 0,
    hear(line) { note('hear', line); return false; },
    tell(text, app) { note('tell', text, app); },
    mirror(q) { note('mirror', q); return { answer: new Promise(() => {}), done() {} }; },
  };
  return eng;
}

/**
 * A main page with the jobs view on the stand-in engine. Bot lines, asks, moves, event-log entries,
 * chat openings and deliveries are recorded; `pictures` maps a path to a Blob (others fail to read).
 */
export function jobsPage({ initial = {}, answers = {}, pictures = {}, unlocked = true } = {}) {
  const ctx = makeCtx({ initial, answers: { job_apps: [{ id: 'chatgpt', name: 'ChatGPT' }, { id: 'claude', name: 'Claude' }], ...answers } });
  const said = [];
  const events = [];
  const opened = [];
  const feels = [];
  const asks = [];
  ctx.botSay = (text, secs, o) => { said.push(text); return text; };
  ctx.botAsk = (text, choices, secs) => { asks.push([text, choices, secs]); return Promise.resolve(asks.answer ?? null); };
  ctx.noteEvent = (kind, text, key) => events.push([kind, text, key]);
  ctx.talkTo = (app) => opened.push(app);
  ctx.pet = { thinking: false, hidden: false, feel: (e, s) => feels.push([e, s]), poke() {} };
  ctx.botRect = { x: 500, y: 700, w: 120, h: 200 };
  ctx.fileAccess = {
    readPicture: async (p) => { if (pictures[p]) return pictures[p]; throw new Error('gone'); },
    sendPath: async () => { throw new Error('unreachable'); },
    devices: async () => [],
  };
  let eng = null;
  const jobs = createJobs(ctx, {
    engine: (c, opts) => (eng = standInEngine(c, opts)),
  });
  if (unlocked) eng.state.until = ctx.clock.now() + 8 * 3600000;
  return { ctx, jobs, eng, said, events, opened, feels, asks };
}

export const flush = async () => { for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r)); };

/** The texts of a log's bubbles and notes, in order. */
export const logTexts = (log) => [...log.querySelectorAll('p, button')].map((n) => n.textContent);
