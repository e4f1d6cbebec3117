// The routines engine of the main window: things the bot does by itself at a time the person chose
// (a chain of up to six steps, each step's output handed to the next). It keeps the list under
// "routines", sets routines up only with the person's yes, runs due ones from a check every 30 s,
// and pauses the ones that go wrong instead of failing them over and over.
//
// createRoutines(ctx) sets ctx.routines (returned): hear(line) → bool (chat lines, hearing.js),
// tick(), touch(), drop(id), setPaused(id, paused, why), plan(routine) → Promise of bool, runNow(id)
// → Promise of bool, fix(id) → bool, status() → {n, next, dot}, describe(routine), onChanged(fn) →
// off, forObject(objectId), rows(), list(), stop(), pending() → the running chat dialogue.
// It arms its own 30 s check and counts pointer presses on the page as the person being around.
// It looks up, when called: jobs (quiet, post, unlock, busy), botSay, botAsk, desk.forRoutines,
// desk.notes/lists, room (clayWhich, clayRecipe, clayOut, clayName, claySaid, clayFeed, clayLook,
// claySpeak, cuckoo), pet (has, do), brain, useFeature ("routines": the card), invoke (job_pick_folder),
// locale.
// A routine whose record fails its checks (steps, rule) never runs.
import { parseJson } from '../page/helpers.js';
import { clockText, nextTime } from '../desk/time.js';
import {
  KINDS, LIMITS, aiStep, appName, cap, dayText, describe as describeRoutine, fingerprint, isAi, isOn, limitProblem,
  logWords, mentionsLimit, mentionsSignIn, plannedTime, readRoutines, routineWords, sameDay, stepsProblem,
  validRoutine, whenWords,
} from './rules.js';
import { createHearing } from './hearing.js';
import { checkStep, doStep } from './steps.js';

export const STORE_KEYS = Object.freeze({ list: 'routines', runs: 'routineRuns', seen: 'routineSeen', limit: 'routineLimit' });

export const LINES = Object.freeze({
  gotIt: 'Got it. You can see it any time, just say "show my routines".',
  wont: "Okay, I won't set that up.",
  didnt: "Okay, I didn't set that up.",
  noRoom: "I couldn't make room for that. Your desk may be full.",
  tellWhen: 'Tell me when, like every morning at 8.',
  keep: 'That was it. Keep it?',
  changed: 'One of your routines changed from what you said yes to, so I paused it. Say "show my routines" to look.',
  notYes: "It isn't what you said yes to.",
  unseen: "You hadn't opened me in two weeks.",
  off: 'You turned it off.',
  deskFull: 'Your desk is full. Throw a note away and try again.',
  asleep: (time) => `Skipped: I was asleep at ${time}.`,
  slept: (time, words) => `I slept through your ${time} routine to ${words}, so I skipped it.`,
  missed: (time, words) => `I missed your ${time} routine to ${words}. Want it now?`,
  paused: (words, why) => `I paused your routine to ${words}. ${why}`,
  planBusy: (app) => `That uses your ${app} plan, and it's busy or done for today. Try it later.`,
  tooLate: 'Skipped: too late to mean anything.',
  limitSkip: "Skipped: your plan's limit.",
  runsSkip: (n) => `Skipped: ${n} runs today already.`,
  busySkip: (app) => `Skipped: ${app} was busy.`,
});

const ALONE_OK = ['Yes', 'Try it first', 'Not now'];

export function createRoutines(ctx) {
  const store = ctx.store;
  const now = () => ctx.clock.now();
  const computer = ctx.onDesktop === true;
  const listeners = new Set();
  const asking = new Set(); // ids being asked "Want it now?" about
  let aiRunning = false;
  let ticking = false;

  // ---- what the page gives ----

  const jobs = () => ctx.jobs ?? null;
  const desk = () => ctx.desk?.forRoutines ?? null;
  const room = () => ctx.room ?? null;
  const say = (text) => ctx.botSay?.(text, 5, { asked: true });
  const tell = (text) => ctx.botSay?.(text, 6, { asked: true });
  const ask = async (text, choices) => {
    try { return (await ctx.botAsk?.(text, choices, 45)) ?? null; } catch { return null; }
  };
  const device = () => String(store.get('deviceId') ?? '');
  const look = {
    note: (id) => { const p = desk()?.get(id); return p?.k === 'note' ? { name: p.name ?? '' } : null; },
    list: (id) => { const p = desk()?.get(id); return p?.k === 'list' ? { title: p.title ?? '' } : null; },
    object: (id) => { try { return room()?.clayName?.(id) || 'it'; } catch { return 'it'; } },
  };
  const wordsOf = (r) => routineWords(r, look);
  const objRecipe = (id) => { try { return room()?.clayRecipe?.(id) ?? null; } catch { return null; } };

  function act(moves) {
    const pet = ctx.pet;
    moves.forEach((m, i) => ctx.timers.setTimeout(() => {
      try { if (pet?.has?.(m)) pet.do(m); } catch { /* a move is best effort */ }
    }, i * 1800));
  }

  // ---- the list ----

  const load = () => readRoutines(parseJson(store.get(STORE_KEYS.list), []));
  const find = (id) => load().find((r) => r.id === id) ?? null;

  function save(list) {
    store.set(STORE_KEYS.list, JSON.stringify(list));
    for (const fn of [...listeners]) { try { fn(); } catch (e) { console.error(e); } }
  }

  /** Changes one routine in a fresh copy of the list and saves; false when it is gone. */
  function update(id, fn) {
    const list = load();
    const r = list.find((o) => o.id === id);
    if (!r) return false;
    const out = fn(r, list);
    save(out === 'remove' ? list.filter((o) => o !== r) : list);
    return true;
  }

  function newId(taken) {
    for (let i = 0; ; i++) {
      const n = i < 100 ? Math.floor(ctx.random() * 36 ** 8) : i;
      const id = n.toString(36).padStart(8, '0').slice(-8);
      if (!taken.has(id)) return id;
    }
  }

  /** Moves a routine's time; a one-off's consent covers its time, so it is taken again when it held. */
  function moveAt(r, at) {
    const held = r.yes === fingerprint(r);
    r.at = at;
    if (r.once && held) r.yes = fingerprint(r);
  }

  function addLog(r, ok, words) {
    const t = now();
    r.log = [...(Array.isArray(r.log) ? r.log : []), { at: t, ok, words: logWords(words) }].slice(-5);
    r.last = t;
    r.lastOk = ok;
  }

  /** The next run: a repeating routine's next time, or the one-off taken off the list. */
  function advance(r) {
    if (r.once) return 'remove';
    r.at = nextTime(r.every, now()) ?? r.at;
    return undefined;
  }

  function pause(r, why, fix) {
    r.paused = true;
    r.why = why;
    if (fix) r.fix = fix; else delete r.fix;
  }

  // ---- the day's AI runs and the plan's limit ----

  function runsToday() {
    const v = parseJson(store.get(STORE_KEYS.runs), null);
    const day = dayText(now());
    return v && v.day === day && Number.isInteger(v.n) && v.n >= 0 ? v.n : 0;
  }
  const countAiRun = () => store.set(STORE_KEYS.runs, JSON.stringify({ day: dayText(now()), n: runsToday() + 1 }));
  const limitToday = () => store.get(STORE_KEYS.limit) === dayText(now());

  // ---- checks before a run (steps.js) ----
  const stepEnv = { desk, room, jobs, now, look, act, say: (t, secs) => ctx.botSay?.(t, secs), objRecipe };
  const stepCheck = (r, s) => checkStep(r, s, stepEnv);
  const runStep = (r, s, input, patch) => doStep(r, s, input, patch, stepEnv);

  function checkSteps(r) {
    let wait = null;
    let rest = false;
    for (const s of r.steps) {
      const c = stepCheck(r, s);
      if (c?.problem) return c;
      if (c?.rest) rest = true;
      if (c?.wait) wait = Math.max(wait ?? 0, c.wait);
    }
    if (rest) return { rest: true };
    return wait ? { wait } : null;
  }

  function pauseFor(id, c) {
    const r = find(id);
    if (!r) return;
    update(id, (rec) => { pause(rec, c.problem, c.fix); addLog(rec, false, c.problem); });
    tell(LINES.paused(wordsOf(r), c.problem));
  }

  // ---- running the steps ----

  /**
   * Runs a routine's steps at lateness `late`. A trial runs a routine not yet kept and only says
   * how it went. Resolves {ok}.
   */
  async function runSteps(r, late, { trial = false } = {}) {
    let input = '';
    let ran = 0;
    let words = '';
    for (const s of r.steps) {
      const kind = KINDS[s.do];
      if (kind?.extra && late > kind.late) continue;
      ran += 1;
      if (kind?.ai) countAiRun();
      const patch = {};
      let out;
      try { out = await runStep(r, s, input, patch); } catch (e) { out = { fail: String(e?.message ?? e ?? '') || 'Something went wrong.' }; }
      Object.assign(r, patch);
      if (!trial) {
        if (!find(r.id)) return { ok: false };
        if (Object.keys(patch).length) update(r.id, (rec) => { Object.assign(rec, patch); });
      }
      if (out.fail) {
        if (trial) say(`It didn't work: ${out.fail}`);
        else if (out.stopped) update(r.id, (rec) => { addLog(rec, false, out.fail); });
        else failed(r.id, out.fail);
        return { ok: false };
      }
      input = out.output ?? '';
      words = out.words ?? '';
    }
    if (trial) return { ok: true };
    update(r.id, (rec) => {
      rec.fails = 0;
      addLog(rec, ran > 0, ran ? words || 'Done.' : LINES.tooLate);
    });
    if (ran) { try { Promise.resolve(ctx.room?.cuckoo()).catch(() => {}); } catch { /* the clock is best effort */ } }
    return { ok: true };
  }

  function failed(id, m) {
    const r = find(id);
    if (!r) return;
    const ai = isAi(r);
    const who = ai ? appName(aiStep(r).app) : 'I';
    const feed = r.steps.find((s) => s.do === 'object.update');
    const what = feed ? `update ${look.object(feed.obj)}` : 'do your routine';
    let fails = 0;
    update(id, (rec) => {
      rec.fails = (Number.isInteger(rec.fails) ? rec.fails : 0) + 1;
      fails = rec.fails;
      addLog(rec, false, m);
      if (!(ai && mentionsLimit(m)) && fails >= LIMITS.fails) pause(rec, `It didn't work ${LIMITS.fails} times in a row.`);
    });
    if (ai && mentionsLimit(m)) {
      store.set(STORE_KEYS.limit, dayText(now()));
      tell(`${who} has reached your plan's limit, so I'll stop routines for today.`);
    } else if (fails >= LIMITS.fails) {
      tell(`${who} couldn't ${what} ${LIMITS.fails} times in a row, so I paused it.`);
    } else if (fails === 1) {
      if (ai && mentionsSignIn(m)) tell(`${who} isn't signed in, so it couldn't ${what}.`);
      else if (ai) tell(`${who} couldn't ${what} this time. I'll try again next time.`);
      else tell(`I couldn't ${what} this time: ${m} I'll try again next time.`);
    }
  }

  // ---- the check ----

  async function tick() {
    if (!computer || ticking) return;
    ticking = true;
    try { await check(); } catch (e) { console.error(e); } finally { ticking = false; }
  }

  function missed(r, planned) {
    const time = clockText(planned, ctx.locale);
    const words = wordsOf(r);
    if (!sameDay(planned, now())) {
      update(r.id, (rec) => { addLog(rec, false, LINES.asleep(time)); return advance(rec); });
      tell(LINES.slept(time, words));
      return;
    }
    // A one-off stays on the list until the person answers; a repeating one moves on at once.
    if (!r.once) update(r.id, (rec) => advance(rec));
    asking.add(r.id);
    ask(LINES.missed(time, words), ['Yes', 'Not now']).then((answer) => {
      asking.delete(r.id);
      if (answer === 'Yes') {
        update(r.id, (rec) => { moveAt(rec, now()); rec.nowOk = true; });
      } else {
        update(r.id, (rec) => { addLog(rec, false, LINES.asleep(time)); return rec.once ? 'remove' : undefined; });
      }
    });
  }

  async function check() {
    const t = now();
    const seen = Number(store.get(STORE_KEYS.seen));
    if (Number.isFinite(seen) && t - seen > LIMITS.unseenMs) {
      const list = load();
      const stale = list.filter((r) => isOn(r) && isAi(r));
      if (stale.length) {
        for (const r of stale) pause(r, LINES.unseen);
        save(list);
      }
    }
    const due = load().filter((r) => isOn(r) && r.at <= t && !asking.has(r.id) && validRoutine(r)).map((r) => r.id);
    for (const id of due) {
      const r = find(id);
      if (!r || !isOn(r) || r.at > now() || asking.has(id)) continue;
      if (r.home && r.home !== device()) continue;
      if (r.yes !== fingerprint(r)) {
        update(id, (rec) => pause(rec, LINES.notYes));
        tell(LINES.changed);
        continue;
      }
      const c = checkSteps(r);
      if (c?.problem) { pauseFor(id, c); continue; }
      if (c?.rest) { update(id, (rec) => advance(rec)); continue; }
      if (c?.wait) { update(id, (rec) => moveAt(rec, now() + c.wait)); continue; }

      const planned = plannedTime(r, now(), nextTime);
      const late = r.nowOk ? 0 : now() - planned;
      const tooLate = r.steps.some((s) => !KINDS[s.do].extra && late > KINDS[s.do].late);
      if (tooLate) { missed(r, planned); continue; }

      if (!isAi(r)) {
        const repeating = !r.once;
        if (r.nowOk) update(id, (rec) => { delete rec.nowOk; });
        await runSteps(r, late);
        update(id, (rec) => (repeating ? advance(rec) : 'remove'));
        continue;
      }
      const app = appName(aiStep(r).app);
      if (limitToday()) { update(id, (rec) => { addLog(rec, false, LINES.limitSkip); return advance(rec); }); continue; }
      if (runsToday() >= LIMITS.aiRuns) {
        update(id, (rec) => { addLog(rec, false, LINES.runsSkip(LIMITS.aiRuns)); return advance(rec); });
        continue;
      }
      if (aiRunning) continue;
      let busy = false;
      try { busy = !!jobs()?.busy?.(aiStep(r).app ?? 'claude'); } catch { busy = false; }
      if (busy) {
        update(id, (rec) => {
          if (!Number.isFinite(rec.waiting)) { rec.waiting = now(); return undefined; }
          if (now() - rec.waiting <= LIMITS.busyMs) return undefined;
          delete rec.waiting;
          addLog(rec, false, LINES.busySkip(app));
          return advance(rec);
        });
        continue;
      }
      update(id, (rec) => {
        delete rec.waiting;
        delete rec.nowOk;
        if (!rec.once) rec.at = nextTime(rec.every, now()) ?? rec.at;
      });
      aiRunning = true;
      try { await runSteps(r, late); } finally { aiRunning = false; }
      if (r.once) update(id, () => 'remove');
      return;
    }
  }

  // ---- the person's operations ----

  function touch() {
    const seen = Number(store.get(STORE_KEYS.seen));
    if (!Number.isFinite(seen) || now() - seen > LIMITS.touchMs) store.set(STORE_KEYS.seen, String(now()));
  }

  function drop(id) {
    return update(id, () => 'remove');
  }

  function switchOn(r) {
    r.paused = false;
    r.why = '';
    r.fails = 0;
    delete r.fix;
    r.back = now();
    if (r.at < now()) {
      if (r.once) moveAt(r, now() + 60000);
      else r.at = nextTime(r.every, now()) ?? r.at;
    }
  }

  function setPaused(id, paused, why = '') {
    return update(id, (r) => {
      if (paused) pause(r, String(why ?? ''));
      else switchOn(r);
    });
  }

  async function runNow(id) {
    const r = find(id);
    if (!r || !validRoutine(r)) return false;
    if (r.yes !== fingerprint(r)) {
      update(id, (rec) => pause(rec, LINES.notYes));
      tell(LINES.changed);
      return false;
    }
    const c = checkSteps(r);
    if (c?.problem) { pauseFor(id, c); return false; }
    const ai = isAi(r);
    if (ai && (aiRunning || runsToday() >= LIMITS.aiRuns)) {
      say(LINES.planBusy(appName(aiStep(r).app)));
      return false;
    }
    if (ai) aiRunning = true;
    try { await runSteps(r, 0); } finally { if (ai) aiRunning = false; }
    return true;
  }

  function fix(id) {
    const r = find(id);
    if (!r || !r.paused) return false;
    const d = desk();
    const held = r.yes === fingerprint(r);
    for (const s of r.steps) {
      if (s.do === 'note.write' && d?.get(s.note)?.k !== 'note') {
        const p = d?.make('', s.name ?? '');
        if (!p) { say(LINES.deskFull); return false; }
        s.note = p.id;
      } else if (s.do === 'list.add' && d?.get(s.list)?.k !== 'list') {
        const p = d?.makeList(s.name || 'List');
        if (!p) { say(LINES.deskFull); return false; }
        s.list = p.id;
      }
    }
    const c = checkSteps(r);
    if (c?.problem) {
      update(id, (rec) => { rec.steps = r.steps; });
      say(c.problem);
      return false;
    }
    update(id, (rec) => {
      rec.steps = r.steps;
      // A fix mends what the person agreed to; it does not agree to a record changed meanwhile.
      if (held) rec.yes = fingerprint(rec);
      switchOn(rec);
    });
    return true;
  }

  // ---- setting up ----

  function consentLine(r) {
    const s = aiStep(r);
    let plan = '';
    if (s) {
      plan = ` It uses your ${appName(s.app)} plan.`;
      if (s.tools === 'web') plan += ' It can search the web.';
      else if (s.tools === 'files') plan += " It can read one folder you pick, and can't change anything.";
    }
    return `${cap(whenWords(r, ctx.locale))} I'll ${wordsOf(r)}.${plan} OK?`;
  }

  /** The record a request makes: {every, at} or {at, once}, its steps and home. */
  function draft(routine) {
    const r = { id: newId(new Set(load().map((o) => o.id))) };
    const steps = JSON.parse(JSON.stringify(routine.steps ?? []));
    if (routine.every) {
      r.every = routine.every;
      r.at = Number.isFinite(routine.at) ? routine.at : nextTime(routine.every, now());
    } else {
      r.at = routine.at;
      r.once = true;
    }
    r.steps = steps;
    if (device()) r.home = device();
    r.log = [];
    r.fails = 0;
    return r;
  }

  function makeMarked(r) {
    const d = desk();
    for (const s of r.steps) {
      if (!s._make) continue;
      const p = s._make.kind === 'list' ? d?.makeList(s._make.name) : d?.make('', s._make.name);
      if (!p) return false;
      if (s._make.kind === 'list') s.list = p.id; else s.note = p.id;
      delete s._make;
    }
    return true;
  }

  function keep(r) {
    const d = desk();
    for (const s of r.steps) {
      if (s.do === 'note.write') { const p = d?.get(s.note); if (p?.name) s.name = p.name; }
      if (s.do === 'list.add') { const p = d?.get(s.list); if (p?.title) s.name = p.title; }
    }
    r.yes = fingerprint(r);
    const list = load();
    const problem = limitProblem(r, list);
    if (problem) { say(problem); return false; }
    list.push(r);
    save(list);
    return true;
  }

  /**
   * Sets a routine up with the person's yes. `direct` (a chat command): only Yes and Not now,
   * a folder picked for file tools, and the short thanks.
   */
  async function plan(routine, { direct = false } = {}) {
    const stepsWrong = stepsProblem(routine?.steps);
    if (stepsWrong) { say(stepsWrong); return false; }
    if (!routine.every && !(Number.isFinite(routine.at) && routine.at > now())) { say(LINES.tellWhen); return false; }
    const r = draft(routine);
    if (!Number.isFinite(r.at)) { say(LINES.tellWhen); return false; }
    const limit = limitProblem(r, load());
    if (limit) { say(limit); return false; }
    if (!direct) {
      for (const s of r.steps) {
        const c = stepCheck(r, s);
        if (c?.problem) { say(c.problem); return false; }
      }
    }
    const answer = await ask(consentLine(r), direct ? ['Yes', 'Not now'] : ALONE_OK);
    if (answer !== 'Yes' && !(answer === 'Try it first' && !direct)) { say(LINES.wont); return false; }
    const ai = aiStep(r);
    if (ai) {
      let ok = false;
      try { ok = !!(await jobs()?.unlock?.()); } catch { ok = false; }
      if (!ok) { say(LINES.didnt); return false; }
    }
    if (direct && ai?.tools === 'files') {
      let folder = null;
      try { folder = await ctx.invoke('job_pick_folder'); } catch { folder = null; }
      if (typeof folder !== 'string' || !folder) { say("Okay, I won't set that up without a folder."); return false; }
      ai.folder = folder;
    }
    if (!makeMarked(r)) { say(LINES.noRoom); return false; }
    if (answer === 'Try it first') {
      await runSteps(r, 0, { trial: true });
      if ((await ask(LINES.keep, ['Keep it', 'Not now'])) !== 'Keep it') { say(LINES.wont); return false; }
    }
    if (!keep(r)) return false;
    say(direct && !ai ? 'Got it.' : LINES.gotIt);
    return true;
  }

  // ---- what the cards and the room read ----

  function status() {
    const list = load();
    const on = list.filter(isOn).map((r) => r.at).filter(Number.isFinite);
    const dot = list.some((r) => {
      if (r.paused) return true;
      const last = Array.isArray(r.log) ? r.log[r.log.length - 1] : null;
      return !!last && last.ok === false && !(Number.isFinite(r.back) && last.at <= r.back);
    });
    return { n: list.length, next: on.length ? Math.min(...on) : null, dot };
  }

  function iconOf(r) {
    const kinds = r.steps?.map((s) => s?.do) ?? [];
    if (kinds.includes('list.add')) return 'list';
    if (kinds.some((k) => k === 'note.write' || k === 'note.new')) return 'note';
    if (kinds.some((k) => KINDS[k]?.object)) return 'object';
    if (isAi(r)) return 'ai';
    return 'bot';
  }

  function rows() {
    return load().map((r) => {
      const valid = validRoutine(r);
      const log = (Array.isArray(r.log) ? r.log : []).filter((e) => e && Number.isFinite(e.at)).slice(-5);
      return {
        id: r.id,
        icon: iconOf(r),
        when: valid ? cap(whenWords(r, ctx.locale)) : '',
        words: valid ? wordsOf(r) : '',
        paused: !!r.paused,
        why: String(r.why ?? ''),
        fix: r.fix ?? null,
        next: Number.isFinite(r.at) ? r.at : null,
        log: log.map((e) => ({ at: e.at, ok: e.ok === true, words: String(e.words ?? '') })),
        lastWords: log.length ? String(log[log.length - 1].words ?? '') : '',
        valid,
      };
    });
  }

  const api = {
    hear: null,
    tick,
    touch,
    drop,
    setPaused,
    plan,
    runNow,
    fix,
    status,
    describe: (r) => describeRoutine(r, look, ctx.locale),
    onChanged(fn) {
      if (typeof fn !== 'function') return () => {};
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    forObject: (objId) => load().filter((r) => r.steps?.some((s) => s?.obj === objId)),
    rows,
    list: load,
    stop() { ctx.timers.clearInterval(timer); },
    pending: () => hearing.pending(),
  };

  const hearing = createHearing({
    ctx,
    computer,
    plan,
    load,
    save,
    say,
    ask,
    look,
    words: wordsOf,
    now,
    openList: () => ctx.useFeature('routines'),
  });
  api.hear = hearing.hear;

  if (computer && store.get(STORE_KEYS.seen) === null) store.set(STORE_KEYS.seen, String(now()));
  const timer = computer ? ctx.timers.setInterval(() => { tick(); }, LIMITS.checkMs) : null;
  // Any press in the window means the person is around (capture, so nothing can swallow it).
  ctx.win?.addEventListener?.('pointerdown', touch, { capture: true, passive: true });

  ctx.routines = api;
  return api;
}
