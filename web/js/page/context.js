// The page context: one object built once by the boot and handed to every module's createX(ctx).
// Modules take the clock, timers, random source, store and native calls from here, never from
// globals, so the same code runs in the app and under node with the fakes of tests/web/support.
//
// env (what main.js or a test gives):
//   invoke(cmd, args, opts)  native command call (promise)
//   listen(event, handler)   window event listener (handler gets {event, payload})
//   emitTo(label, event, payload)
//   label                    this window's label
//   storage                  a Storage (localStorage in the app)
//   clock                    { now(): epoch ms, mono(): monotonic ms }
//   timers                   { setTimeout, clearTimeout, setInterval, clearInterval, raf, caf }
//   random()                 [0, 1)
//   doc, win                 the document and window (listeners, matchMedia, speech…)
//   canvas, ui               the #stage canvas and the #ui overlay element
//   test                     true when the app runs with its test commands
//   softwareGL               true when WebGL draws in software here (the native side knows; the
//                            web view masks the renderer's name from the page)
//   keep(key, value, at)     hands a setting whose loss hurts to the native side (in the app)
//   kept                     the native side's copies of those at start ({key: {v, at}}), or null
//   locale                   the person's language tag (navigator.language), or undefined
import { clamp, el, esc, pick } from './helpers.js';
import {
  createPeople, createRawStore, createStore, mergeKept, personOf, prefixOf,
} from './store.js';

export const botSizes = [
  { key: 'xs', label: 'Mini', scale: 0.5 },
  { key: 's', label: 'Small', scale: 0.75 },
  { key: 'm', label: 'Medium', scale: 1 },
  { key: 'l', label: 'Large', scale: 1.3 },
  { key: 'xl', label: 'Extra large', scale: 1.7 },
];

export function sizeScale(key) {
  return (botSizes.find((s) => s.key === key) ?? botSizes[2]).scale;
}

/** A language tag the page's Intl takes, else undefined (the system's): a session without a
 * language reports "C", which every date format would refuse. */
export function usableLocale(tag) {
  if (typeof tag !== 'string' || !tag) return undefined;
  try { return Intl.getCanonicalLocales(tag.replace(/_/g, '-'))[0]; } catch { return undefined; }
}

export function createContext(env) {
  // Before anything reads a setting: the newer of the two copies of each kept one.
  const label = env.label ?? 'main';
  const personWindow = personOf(label);
  const storePrefix = prefixOf(personWindow);
  if (env.kept) mergeKept(env.storage, env.kept, env.keep, storePrefix);
  const rawStore = createRawStore(env.storage, { keep: env.keep, clock: env.clock });
  const store = createStore(rawStore, storePrefix);
  const doc = env.doc;

  const ctx = {
    // page facts
    inApp: true,
    onDesktop: true,
    thisDevice: 'this computer',
    label,
    personWindow,
    storePrefix,
    test: !!env.test,
    // The person's locale for dates and times (undefined: the system's).
    locale: usableLocale(env.locale),
    softwareGL: !!env.softwareGL,
    // native side and other windows
    invoke: env.invoke,
    listen: env.listen,
    emitTo: env.emitTo,
    // storage
    rawStore,
    store,
    people: createPeople(rawStore),
    // time and chance
    clock: env.clock,
    timers: env.timers,
    random: env.random,
    // the page
    doc,
    win: env.win,
    canvas: env.canvas,
    ui: env.ui,
    el: (tag, className) => el(doc, tag, className),
    clamp,
    pick: (list) => pick(list, env.random),
    esc,
    /** The view's size in CSS pixels. */
    size: () => ({ w: env.win?.innerWidth ?? 0, h: env.win?.innerHeight ?? 0 }),
    // bot size and choice (the boot fills botKey and bot)
    botSizes,
    botSize() {
      const v = store.get('deskSize');
      return botSizes.some((s) => s.key === v) ? v : 'm';
    },
    modelZoom: 1,
    state: { botKey: 'pip' },
    botKey: () => ctx.state.botKey,
    bot: null,
    // what the brain is told besides the condition, memory and room: each feature that knows
    // something for the prompt adds its provider here (chat/prompt.js names them)
    promptProviders: {},
    // times the page services read
    lastInput: 0,
    lastTalkAt: 0,
    lastVoiceAt: -Infinity,
  };
  ctx.modelZoom = sizeScale(ctx.botSize());
  return ctx;
}
