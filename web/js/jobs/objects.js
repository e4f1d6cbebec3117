// Object jobs: an AI app designs a room object, or a new look for one. The answer is read, checked
// strictly, drawn, retried once under the same job id with the problems named, repaired as a body
// recipe when it still fails, and only then handed to the room. Nothing the app wrote reaches the
// room without passing the check of objects/recipe.js.
//
// objectJobsFor(core, {look}) is what the job engine's `objects` option makes of its core: {hearLine,
// isObjectRequest, start(item), finish(item, payload), makeThing}. It uses of the core: invoke, now,
// view(name, ...args), refuse(item, text), launchJob(item, write), finish(item, status, answer),
// request(app, text, write, approved, change).
//
// createObjectJobs({invoke, now, look, view, engine}) answers {makeThing, startObject, finishObjectJob,
// isObjectJob}. The job engine gives it:
//   engine.request(app, text, write, approved, change): the person's request (helpers, confirmation, startRequest)
//   engine.launchJob(item, write): enters the item in the running table, posts it "working", calls job_start
//   engine.refuse(request, text): posts the request "refused" with the text (lasting)
//   engine.finish(item, status, answer): removes it from the running table and posts it (lasting)
// and the view: say, handedOff, clayRecipe, clayFull, clayMade, clayChanged. `look(svg, display)`
// draws a drawing and answers {why, ink} (objects/inspect.js).
import { cutChars } from '../page/helpers.js';
import { bodyOnly, checkObject } from '../objects/recipe.js';
import {
  changePrompt, drawToMake, isMakeObjectAsk, looksLikeObjectAsk, makePrompt, OFFER_LIMITS, readJsonAnswer,
} from '../objects/prompts.js';

export const OBJECT_APPS = ['chatgpt', 'claude', 'gemini'];
const NAMES = { chatgpt: 'ChatGPT', claude: 'Claude', gemini: 'Gemini' };
export const appName = (app) => NAMES[app] ?? 'Claude';

export const OBJECT_JOB_TEXTS = {
  gone: "I can't find that one any more.",
  full: (n = OFFER_LIMITS.room) => `I only have room for ${n} of these. Tap one and remove it first.`,
  failedWith: (App, text) => `${App} couldn't make it. ${cutChars(String(text ?? ''), 160)}`,
  failed: (App) => `${App} couldn't make it this time.`,
  made: (App, name) => `${App} made ${name}.`,
  changed: (App, name) => `${App} changed ${name}.`,
  noApp: "I'd need an AI app like ChatGPT or Claude to make that. I do have a few ready-made ones in my box.",
  noAppLook: "I'd need an AI app like ChatGPT or Claude to change how it looks.",
  undrawable: "The drawing couldn't be drawn.",
};

const T = OBJECT_JOB_TEXTS;

const FILLERS = /^(?:(?:hey|hi|ok|okay|please|can|could|would|will|you|go|and|just|let'?s)\b[,:]?\s*)*/i;

/** A chat line that asks for a room object, as the request to an app; null for any other line. */
export function objectLine(line, now) {
  const t = String(line ?? '').trim();
  if (!isMakeObjectAsk(t, now)) return null;
  return drawToMake(t).replace(FILLERS, '').trim() || null;
}

/** The ids of `job_apps`' answer; a failure or anything else counts as none. */
export async function listedApps(invoke) {
  let list;
  try { list = await invoke('job_apps'); } catch { list = []; }
  return Array.isArray(list) ? list.map((a) => a?.id).filter((id) => typeof id === 'string') : [];
}

/**
 * The recipe an answer gives, or its problems: {recipe, object, why}. A recipe that passed the
 * strict check and has a drawing is drawn; its drawing's problems replace the list and its display
 * area takes the measured ink.
 */
export async function readObject(answer, look) {
  const read = readJsonAnswer(answer);
  if (read.why) return { recipe: null, object: null, why: read.why };
  const checked = checkObject(read.x, { strict: true });
  let why = checked.why;
  const recipe = checked.recipe;
  if (checked.ok && recipe.drawing) {
    let seen;
    try { seen = await look(recipe.drawing, recipe.display ?? null); } catch { seen = null; }
    if (!seen || !Array.isArray(seen.why)) seen = { why: [T.undrawable], ink: 'dark' };
    why = seen.why;
    if (recipe.display) recipe.display = { ...recipe.display, ink: seen.ink === 'light' ? 'light' : 'dark' };
  }
  if (!checked.ok && !why.length) why = ['The answer must be one JSON object.'];
  return { recipe, object: read.x, why };
}

export function createObjectJobs({ invoke, now, look, view, engine }) {
  const clock = now;
  const viewCall = (name, ...args) => {
    const fn = view?.[name];
    return typeof fn === 'function' ? fn(...args) : undefined;
  };

  /** make a room object (or, with `change`, a new look for that one) with the first AI app there is. */
  async function makeThing(text, change = '') {
    const apps = await listedApps(invoke);
    const app = OBJECT_APPS.find((a) => apps.includes(a));
    if (!app) {
      viewCall('say', change ? T.noAppLook : T.noApp);
      return false;
    }
    viewCall('handedOff', app);
    return engine.request(app, text, false, false, change || '');
  }

  /** Whether a request of startRequest is an object job's. */
  const isObjectJob = (req) => !!req?.change || looksLikeObjectAsk(req?.text);

  // The request becomes the object job's item in place (the engine keeps and answers that object).
  function objectItem(req, full, extra = {}) {
    return Object.assign(req, {
      type: 'job', write: false, folder: '', at: req.at ?? clock(), full, session: '', fresh: false, clay: true, ...extra,
    });
  }

  /**
   * The object step of startRequest, after its busy, app and folder tests: refuses or launches an
   * object job; answers false when the request is not one (a normal job goes on).
   */
  async function startObject(req) {
    if (req?.change) {
      let recipe = null;
      try { recipe = viewCall('clayRecipe', req.change) ?? null; } catch { recipe = null; }
      if (!recipe) { await engine.refuse(req, T.gone); return true; }
      const item = objectItem(req, changePrompt(recipe, req.text, clock()), { change: req.change, was: recipe });
      await engine.launchJob(item, false);
      return true;
    }
    if (!looksLikeObjectAsk(req?.text)) return false;
    if (viewCall('clayFull')) { await engine.refuse(req, T.full()); return true; }
    await engine.launchJob(objectItem(req, makePrompt(req.text, clock())), false);
    return true;
  }

  const failedText = (item) => T.failed(appName(item.app));

  /** The "job-done" of an object job: retries once, repairs, hands the object to the room, or fails. */
  async function finishObjectJob(item, status, text) {
    const App = appName(item.app);
    if (status !== 'done') {
      let answer;
      if (status === 'stopped') answer = '';
      else if (status === 'failed' && typeof text === 'string' && text.trim()) answer = T.failedWith(App, text.trim());
      else answer = T.failed(App);
      return engine.finish(item, status, answer);
    }
    const got = await readObject(text, look);
    let recipe = got.recipe;
    if (got.why.length && !item.retried) {
      item.retried = true;
      const prompt = item.change
        ? changePrompt(item.was, item.text, clock(), got.why)
        : makePrompt(item.text, clock(), got.why);
      item.full = prompt;
      try {
        await invoke('job_start', {
          id: item.id, tool: item.app, prompt, write: false, folder: '', session: '', fresh: false, clay: true,
        });
      } catch {
        return engine.finish(item, 'failed', failedText(item));
      }
      return null; // the retry's own "job-done" comes under the same id
    }
    if (got.why.length) {
      if (!recipe) return engine.finish(item, 'failed', failedText(item));
      const repaired = checkObject(bodyOnly(got.object, recipe), { strict: true });
      if (!repaired.ok) return engine.finish(item, 'failed', failedText(item));
      recipe = repaired.recipe;
    }
    if (item.change) {
      // The object may have gone while the app worked on its new look.
      let still = null;
      try { still = viewCall('clayRecipe', item.change) ?? null; } catch { still = null; }
      if (!still) return engine.finish(item, 'failed', T.gone);
      viewCall('clayChanged', item.change, recipe);
      return engine.finish(item, 'done', T.changed(App, recipe.name));
    }
    // The room may have filled while the app worked: never a sixth object.
    if (viewCall('clayFull')) return engine.finish(item, 'failed', T.full());
    viewCall('clayMade', item.app, recipe, item.text);
    return engine.finish(item, 'done', T.made(App, recipe.name));
  }

  return { makeThing, startObject, finishObjectJob, isObjectJob };
}

/** The object jobs on the job engine's core. */
export function objectJobsFor(core, { look } = {}) {
  const view = new Proxy({}, { get: (_, name) => (...args) => core.view(name, ...args) });
  const jobs = createObjectJobs({ invoke: core.invoke, now: core.now, look, view, engine: core });
  return {
    hearLine: (line) => objectLine(line, core.now()),
    isObjectRequest: (text) => looksLikeObjectAsk(text),
    start: (item) => jobs.startObject(item),
    finish: (item, payload) => jobs.finishObjectJob(item, payload?.status, payload?.text),
    makeThing: jobs.makeThing,
  };
}
