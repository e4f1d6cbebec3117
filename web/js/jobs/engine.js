// The job engine of the main window: what the person, a routine, the room or an own phone asks of
// an outside AI app becomes a `job_start`; every job is an item with a status, each app keeps one
// conversation (its thread, in the store), an app asks before it may change files, and each
// "job-done" becomes an answer in that thread. Jobs go out only inside a confirmation window
// (`job_check`, for 1, 8 or 24 hours). The own phones' side is phones.js; object jobs plug in
// through `objects`; what the person sees is the view's (view.js).
//
// createJobEngine(ctx, opts) → jobs. It takes invoke, store, clock, timers, random from ctx, and
// looks up ctx.friends, ctx.lock and ctx.bot when called. opts (all optional):
//   view       callbacks, read at each call (so `jobs.view = {...}` may come later):
//              say(text), changed(item), threadChanged(app), handedOff(app), reopen(item),
//              sendPictures(paths, deviceName), askPhone(name) → Promise<true|false|null>,
//              panelChanged() (lock, hours, phones), and for made objects clayFull, clayMade,
//              clayRecipe, clayChanged (passed through to `objects`)
//   check      () → Promise: the confirmation (default `job_check`); a rejection is a no
//   helpersOff () → bool (default: store "agents" is "off")
//   botName    () → the bot's name (default ctx.bot.name)
//   name       this device's kind text (default deviceKind())
//   here       "your computer"
//   objects    (core) → object jobs (objects.js `objectJobsFor`): {hearLine(line) → text|null,
//              isObjectRequest(text) → bool, start(item) → false when it is not an object job
//              after all, else it refuses or launches the item through core, finish(item, payload)
//              for each "job-done" of an object job, makeThing(text, change)}
//
// jobs (members):
//   hear(line) → bool            a chat line that asks an app is taken (the request runs on)
//   request(app, text, write=false, approved=false, change='') → Promise<item|null>
//   makeThing(text, change='')   object jobs (objects.js); false without them
//   quiet({app, prompt, tools, folder}) → Promise<{status, text}>   never shown, no window
//   post({app, text, answer})    a routine's finished answer into the app's thread
//   jobDone(payload)             the "job-done" event
//   stop(id), answer(id, pick, by?)
//   unlock() → Promise<bool>, unlocked(), lockNow(), until(), hours(), setHours(h)
//   items (Map id → item), thread(app) → {turns, session, folder}, current(), busy(app),
//   apps() → [{id, name}], findApps() → Promise<[{id, name}]>
//   newChat(app), allowChange(app, turnId), noChange(app, turnId), markUp(app, turnId), forget(id)
//   folder() → the chosen job folder ("" when none), setFolder(path)
//   and the phones' members (phones.js): on(msg), phones(), phonesOn(), setPhonesOn(on),
//   removePhone(pub), allow(pub, name), reaches(), mirror({question, choices, app}),
//   tell(text, app), reconnected(), takes (the own-device kinds for ctx.devices.take)
//
// core (what `objects` gets): invoke, now, random, texts, appName, view (calls a callback, safely),
// items, running, newId, postItem(item), refuse(item, text), launchJob(item, write) → Promise<bool>,
// finish(item, status, answer), request(...), handedOff(app), helpersOff(), thread(app),
// listedApps() (`job_apps`, cleaned), phonesIdle() (settles when the phones' sends have gone).
import { cutChars, plain } from '../page/helpers.js';
import { deviceKind } from '../page/platformTexts.js';
import { createJobPhones } from './phones.js';
import {
  ALLOW, CANCEL, HOUR_MS, HOURS, JOB_TEXTS, LIMITS, NOT_THIS_TIME, appName, asksForJobs, cantWrite,
  cleanSession, fill, isJobApp, lostConversation, missingText, newJobId, newUuid, parseJobLine,
  putTurn, readApps, readHours, readThreads, stripAddress, turnOf, wantsWrite,
} from './requests.js';

const ENDED = new Set(['done', 'failed', 'stopped', 'timeout']);
const LIVE = new Set(['working', 'sending', 'waiting', 'answered']);

export function createJobEngine(ctx, opts = {}) {
  const store = ctx.store;
  const invoke = (cmd, args) => ctx.invoke(cmd, args);
  const now = () => ctx.clock.now();
  const timers = ctx.timers;
  const here = opts.here ?? 'your computer';
  const helpersOff = () => {
    try { return typeof opts.helpersOff === 'function' ? !!opts.helpersOff() : store.get('agents') === 'off'; } catch { return false; }
  };
  const botName = () => {
    try { return String((typeof opts.botName === 'function' ? opts.botName() : ctx.bot?.name) ?? ''); } catch { return ''; }
  };
  const check = typeof opts.check === 'function' ? opts.check : () => invoke('job_check');

  const items = new Map(); // id -> item
  const running = new Map(); // app -> item (quiet jobs too)
  const quiets = new Map(); // id -> {resolve, ended: Promise}
  const waiters = new Map(); // id -> (pick, by) => void, for waiting items
  const starting = new Set(); // ids between startRequest's first test and their post
  let unlocking = null;

  const jobs = { items, view: opts.view ?? {} };

  /** Calls a view callback; a missing or failing one is nothing. */
  function view(name, ...args) {
    const fn = jobs.view?.[name];
    if (typeof fn !== 'function') return undefined;
    try { return fn(...args); } catch (e) { console.error(e); return undefined; }
  }
  const say = (text) => view('say', text);

  // ---- threads ----

  const threads = () => readThreads(store.get('jobThreads'));
  function saveThreads(all) { store.set('jobThreads', JSON.stringify(all)); }
  const threadOf = (all, app) => (all[app] ??= { turns: [], session: '', folder: '' });
  function thread(app) { return threads()[app] ?? { turns: [], session: '', folder: '' }; }

  function recordTurn(item) {
    if (item.type !== 'job' || !isJobApp(item.app)) return;
    const all = threads();
    const th = threadOf(all, item.app);
    const old = th.turns.find((t) => t.id === item.id) ?? null;
    const turn = turnOf(item, old);
    if (!turn) return;
    putTurn(th, turn);
    saveThreads(all);
  }

  /** Changes one stored turn; answers whether it was there. */
  function editTurn(app, turnId, fn) {
    const all = threads();
    const turn = all[app]?.turns.find((t) => t.id === turnId);
    if (!turn) return false;
    fn(turn);
    saveThreads(all);
    view('threadChanged', app);
    return true;
  }

  // ---- items ----

  /** Ended items beyond the cap leave memory, oldest first; live ones stay. */
  function prune() {
    if (items.size <= LIMITS.items) return;
    for (const [id, it] of items) {
      if (items.size <= LIMITS.items) break;
      if (!LIVE.has(it.status) && ![...running.values()].includes(it)) items.delete(id);
    }
  }

  function postItem(item) {
    if (!items.has(item.id)) items.set(item.id, item);
    else if (items.get(item.id) !== item) { items.delete(item.id); items.set(item.id, item); }
    prune();
    recordTurn(item);
    phones.posted(item);
    view('changed', item);
    return item;
  }

  function refuse(item, text) {
    Object.assign(item, { status: 'refused', answer: text, lasting: true });
    delete item.question;
    delete item.choices;
    waiters.delete(item.id);
    return postItem(item);
  }

  /** An ended job leaves the running table and is posted with its result. */
  function finish(item, status, answer) {
    if (running.get(item.app) === item) running.delete(item.app);
    Object.assign(item, { status, answer: cutChars(answer ?? '', LIMITS.answer), lasting: true });
    return postItem(item);
  }

  // ---- confirmation window ----

  const until = () => {
    const v = Number(store.get('jobUntil'));
    return Number.isFinite(v) ? v : 0;
  };
  const unlocked = () => now() < until();
  const hours = () => readHours(store.get('jobHours'));

  async function unlock() {
    if (unlocked()) return true;
    // One confirmation at a time: a second request waits for the same answer.
    unlocking ??= (async () => {
      try { await check(); } catch { return false; }
      store.set('jobUntil', String(now() + hours() * HOUR_MS));
      view('panelChanged');
      return true;
    })().finally(() => { unlocking = null; });
    return unlocking;
  }

  function lockNow() {
    store.set('jobUntil', '0');
    view('panelChanged');
  }

  function setHours(h) {
    const n = Number(h);
    if (!HOURS.includes(n)) return false;
    store.set('jobHours', String(n));
    if (unlocked()) store.set('jobUntil', String(now() + n * HOUR_MS));
    phones.sendHours(n);
    view('panelChanged');
    return true;
  }

  // ---- apps ----

  const storedApps = () => readApps(store.get('jobApps'));
  const apps = () => (helpersOff() ? [] : storedApps());

  async function listedApps() {
    let list;
    try { list = await invoke('job_apps'); } catch { return []; }
    return readApps(JSON.stringify(Array.isArray(list) ? list : []));
  }

  async function findApps() {
    let list;
    try { list = await invoke('job_apps'); } catch { return apps(); }
    if (!Array.isArray(list)) return apps();
    store.set('jobApps', JSON.stringify(readApps(JSON.stringify(list))));
    return apps();
  }

  // ---- requests ----

  const busyText = (app) => fill(JOB_TEXTS.busy, app);

  function busy(app) {
    if (running.has(app)) return true;
    for (const it of items.values()) if (it.type === 'job' && it.app === app && LIVE.has(it.status)) return true;
    return false;
  }

  /** A quiet job of the app is asked to stop; waits for its end, at most 5 s. */
  async function stopQuiet(app) {
    const it = running.get(app);
    if (!it?.quiet) return;
    const q = quiets.get(it.id);
    try { await invoke('job_stop', { id: it.id }); } catch { /* it ends by itself then */ }
    let timer = null;
    await Promise.race([
      q?.ended ?? Promise.resolve(),
      new Promise((r) => { timer = timers.setTimeout(r, LIMITS.quietWait); }),
    ]);
    timers.clearTimeout(timer);
  }

  async function jobFolder(app) {
    const th = thread(app);
    if (th.session && th.folder) return th.folder;
    const chosen = store.get('jobFolder');
    if (typeof chosen === 'string' && chosen) return chosen;
    try {
      const home = await invoke('job_home_folder');
      return typeof home === 'string' ? home : '';
    } catch { return ''; }
  }

  /**
   * A request from this computer or a phone: req = {id, app, text, write, approved, change, by, to}.
   * Answers the posted item, or null when the id was seen already.
   */
  async function startRequest(req) {
    const id = req.id;
    if (items.has(id) || starting.has(id)) return null;
    starting.add(id);
    try {
      const app = req.app;
      const item = {
        id, type: 'job', app, text: cutChars(String(req.text ?? ''), LIMITS.text), status: 'working',
        write: false, folder: '', by: req.by ?? here, at: now(), full: '', session: '',
      };
      if (req.to) item.to = req.to;
      if (helpersOff()) return refuse(item, JOB_TEXTS.helpersOffThere);
      await stopQuiet(app);
      if (running.has(app)) return refuse(item, busyText(app));
      const listed = await listedApps();
      if (!listed.some((a) => a.id === app)) return refuse(item, missingText(app));
      const folder = await jobFolder(app);
      if (running.has(app)) return refuse(item, busyText(app));
      const objects = objectJobs();
      if (objects && (req.change || objects.isObjectRequest?.(item.text))) {
        if (req.change) item.change = req.change;
        // false: not an object job after all; it goes on as a normal one
        if (await objects.start(item) !== false) return item;
        delete item.change;
      }
      const th = thread(app);
      Object.assign(item, { write: req.write === true, folder, full: item.text, session: th.session });
      if (req.write === true && req.approved !== true) {
        Object.assign(item, { status: 'waiting', question: fill(JOB_TEXTS.permission, app, folder), choices: [ALLOW, NOT_THIS_TIME] });
        waiters.set(id, (pick) => {
          if (pick === CANCEL) { finish(item, 'stopped', ''); return; }
          launchJob(item, pick === ALLOW);
        });
        return postItem(item);
      }
      await launchJob(item, req.write === true);
      return item;
    } finally {
      starting.delete(id);
    }
  }

  /** Starts an item's job; answers whether `job_start` took it. */
  async function launchJob(item, write) {
    if (running.has(item.app) && running.get(item.app) !== item) {
      refuse(item, busyText(item.app));
      return false;
    }
    item.fresh = false;
    if (!item.session && item.app === 'claude' && !item.clay) {
      item.fresh = true;
      item.session = newUuid(ctx.random);
    }
    item.write = !!write;
    item.status = 'working';
    delete item.question;
    delete item.choices;
    waiters.delete(item.id);
    running.set(item.app, item);
    postItem(item);
    const args = {
      id: item.id, tool: item.app, prompt: item.full, write: item.write, folder: item.folder ?? '',
      session: item.session ?? '', fresh: item.fresh,
    };
    if (item.clay) args.clay = true;
    try {
      await invoke('job_start', args);
      return true;
    } catch (e) {
      finish(item, 'failed', plain(String(e?.message ?? e ?? '')));
      return false;
    }
  }

  async function request(app, text, write = false, approved = false, change = '') {
    if (helpersOff()) { say(JOB_TEXTS.helpersOff); return null; }
    if (!await unlock()) { say(JOB_TEXTS.notSent); return null; }
    return startRequest({ id: newJobId(ctx.random), app, text, write, approved, change, by: here });
  }

  function hear(line) {
    const heard = String(line ?? '');
    const t = stripAddress(heard, botName());
    const m = parseJobLine(t);
    if (m) {
      view('handedOff', m.app);
      Promise.resolve(request(m.app, m.text, wantsWrite(m.text))).catch((e) => console.error(e));
      return true;
    }
    const objects = objectJobs();
    if (!helpersOff() && objects?.hearLine) {
      let asked = null;
      try { asked = objects.hearLine(t); } catch { asked = null; }
      if (typeof asked === 'string' && asked) {
        Promise.resolve(objects.makeThing(asked)).catch((e) => console.error(e));
        return true;
      }
    }
    if (items.size && asksForJobs(heard)) {
      view('reopen', current());
      return true;
    }
    return false;
  }

  // ---- quiet jobs and routine answers ----

  async function quiet({ app, prompt, tools, folder } = {}) {
    if (helpersOff()) return { status: 'failed', text: JOB_TEXTS.helpersOff };
    if (!isJobApp(app)) return { status: 'failed', text: "I don't know that AI app." };
    if (running.has(app)) return { status: 'failed', text: fill(JOB_TEXTS.quietBusy, app) };
    const id = newJobId(ctx.random);
    let resolve;
    const result = new Promise((r) => { resolve = r; });
    let ended;
    const endedP = new Promise((r) => { ended = r; });
    quiets.set(id, { resolve: (v) => { ended(); resolve(v); }, ended: endedP });
    running.set(app, { id, app, quiet: true, type: 'job', status: 'working' });
    try {
      await invoke('job_start', {
        id, tool: app, prompt: String(prompt ?? ''), write: false, folder: typeof folder === 'string' ? folder : '',
        session: '', fresh: false, tools: typeof tools === 'string' && tools ? tools : 'none',
      });
    } catch (e) {
      if (running.get(app)?.id === id) running.delete(app);
      quiets.get(id)?.resolve({ status: 'failed', text: plain(String(e?.message ?? e ?? '')) });
      quiets.delete(id);
    }
    return result;
  }

  function postAnswer({ app, text, answer } = {}) {
    if (!isJobApp(app)) return null;
    return postItem({
      id: newJobId(ctx.random), type: 'job', app, text: cutChars(String(text ?? ''), LIMITS.text), status: 'done',
      answer: cutChars(String(answer ?? ''), LIMITS.answer), by: 'a routine', at: now(), lasting: true, write: false,
    });
  }

  // ---- results ----

  function jobDone(payload) {
    if (!payload || typeof payload !== 'object' || typeof payload.id !== 'string') return;
    let item = null;
    for (const it of running.values()) if (it.id === payload.id) { item = it; break; }
    if (!item) return;
    const status = ENDED.has(payload.status) ? payload.status : 'failed';
    const text = typeof payload.text === 'string' ? plain(payload.text) : '';
    if (item.quiet) {
      running.delete(item.app);
      const q = quiets.get(item.id);
      quiets.delete(item.id);
      q?.resolve({ status, text: cutChars(text, LIMITS.answer) });
      return;
    }
    if (item.clay) {
      const objects = objectJobs();
      if (!objects?.finish) { finish(item, 'failed', ''); return; }
      // A finish that breaks must not leave the app busy for good.
      const fail = (e) => {
        console.error(e);
        if (running.get(item.app) === item) finish(item, 'failed', '');
      };
      try { Promise.resolve(objects.finish(item, { ...payload, status, text })).catch(fail); } catch (e) { fail(e); }
      return;
    }
    running.delete(item.app);
    item.status = status;
    item.answer = cutChars(text, LIMITS.answer);
    item.lasting = true;
    const pictures = Array.isArray(payload.pictures) ? payload.pictures.filter((p) => typeof p === 'string' && p).slice(0, 4) : [];
    if (pictures.length) item.pictures = pictures;
    const all = threads();
    const th = threadOf(all, item.app);
    if (status === 'done') {
      th.session = cleanSession(payload.session) || cleanSession(item.session);
      th.folder = item.folder ?? '';
      if (!item.write && cantWrite(item.answer)) item.blocked = true;
    } else if (status === 'failed' && item.session && !item.fresh && lostConversation(item.answer)) {
      th.session = '';
      item.answer = JOB_TEXTS.lost;
    }
    saveThreads(all);
    postItem(item);
    if (pictures.length && (item.to || (item.by !== here && item.by !== 'a routine'))) {
      view('sendPictures', pictures, item.to ? phones.phoneName(item.to) : '');
    }
  }

  // ---- answers, stops and thread actions ----

  /** A pick for a waiting item: one of its choices, or "Cancel" where that is allowed. */
  function applyPick(id, pick, by = here, cancelOk = false) {
    const it = items.get(id);
    if (!it || it.status !== 'waiting' || typeof pick !== 'string') return false;
    const ok = (Array.isArray(it.choices) && it.choices.includes(pick)) || (cancelOk && pick === CANCEL);
    if (!ok) return false;
    it.status = 'answered';
    it.answeredBy = by;
    if (it.type === 'ask') it.picked = pick;
    const fn = waiters.get(id);
    waiters.delete(id);
    if (it.type === 'ask') postItem(it);
    if (fn) fn(pick, by);
    return true;
  }

  function stop(id) {
    for (const it of running.values()) {
      if (it.id === id) {
        Promise.resolve(invoke('job_stop', { id })).catch(() => {});
        return true;
      }
    }
    return false;
  }

  function deleteThread(app) {
    const all = threads();
    if (!Object.hasOwn(all, app)) return;
    delete all[app];
    saveThreads(all);
    view('threadChanged', app);
  }

  function newChat(app) {
    if (!isJobApp(app) || busy(app)) return false;
    deleteThread(app);
    phones.sendNewChat(app);
    return true;
  }

  function allowChange(app, turnId) {
    editTurn(app, turnId, (t) => { delete t.blocked; });
    const it = items.get(turnId);
    if (it) delete it.blocked;
    return request(app, JOB_TEXTS.allowFollowUp, true, true);
  }

  function noChange(app, turnId) {
    const it = items.get(turnId);
    if (it) delete it.blocked;
    return editTurn(app, turnId, (t) => { delete t.blocked; });
  }

  function markUp(app, turnId) {
    const it = items.get(turnId);
    if (it) it.up = true;
    return editTurn(app, turnId, (t) => { t.up = true; });
  }

  /** A turn leaves its thread, and its item memory unless it is still live. */
  function forget(id) {
    const it = items.get(id);
    if (it && !LIVE.has(it.status)) items.delete(id);
    const all = threads();
    for (const [app, th] of Object.entries(all)) {
      const n = th.turns.length;
      th.turns = th.turns.filter((t) => t.id !== id);
      if (th.turns.length !== n) { saveThreads(all); view('threadChanged', app); return true; }
    }
    return false;
  }

  function current() {
    let working = null;
    for (const it of items.values()) {
      if (it.status === 'waiting' && !(it.own && it.type === 'ask')) return it;
      if (!working && it.status === 'working') working = it;
    }
    return working;
  }

  // ---- the phones and the object jobs ----

  const core = {
    invoke, now, random: ctx.random, timers, store, texts: JOB_TEXTS, appName, here,
    name: opts.name ?? deviceKind(),
    view, items, running, newId: () => newJobId(ctx.random),
    postItem, refuse, finish, launchJob, request: (...a) => request(...a), startRequest, applyPick, stop,
    deleteThread, busy, hours, thread, helpersOff,
    handedOff: (app) => view('handedOff', app),
    waitFor: (id, fn) => waiters.set(id, fn),
    friends: () => ctx.friends ?? null,
    lock: () => ctx.lock ?? null,
    listedApps,
  };
  const phones = createJobPhones(core);
  core.phonesIdle = phones.idle;
  let objects;
  function objectJobs() {
    if (objects === undefined) {
      try { objects = typeof opts.objects === 'function' ? opts.objects(core) ?? null : null; } catch (e) { console.error(e); objects = null; }
    }
    return objects;
  }

  async function makeThing(text, change = '') {
    const o = objectJobs();
    if (!o?.makeThing) return false;
    return o.makeThing(text, change);
  }

  const folder = () => {
    const f = store.get('jobFolder');
    return typeof f === 'string' ? f : '';
  };
  function setFolder(path) {
    if (typeof path !== 'string' || !path) return false;
    store.set('jobFolder', path);
    view('panelChanged');
    return true;
  }

  Object.assign(jobs, {
    hear, request, makeThing, quiet, post: postAnswer, jobDone, stop,
    answer: (id, pick, by = here) => applyPick(id, pick, by, false),
    unlock, unlocked, lockNow, until, hours, setHours,
    thread, current, busy, apps, findApps,
    newChat, allowChange, noChange, markUp, forget, folder, setFolder,
    running, core,
    on: phones.on, phones: phones.phones, phonesOn: phones.phonesOn, setPhonesOn: phones.setPhonesOn,
    removePhone: phones.removePhone, allow: phones.allow, reaches: phones.reaches,
    mirror: phones.mirror, tell: phones.tell, reconnected: phones.reconnected, takes: phones.takes,
  });
  return jobs;
}
