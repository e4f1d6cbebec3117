// Main page of the bot windows ("main", "p2", "p3"): runs the start in order. The only module of
// the page that talks to the shell and to the browser's globals; everything else gets them
// through the page context.
import { convertFileSrc, getVersion, invoke } from './shell/core.js';
import { emitTo, listen } from './shell/event.js';
import { getCurrentWebviewWindow } from './shell/webviewWindow.js';
import { bootPage, showBot } from './start/boot.js';
import { createStage } from './stage/stage.js';

const hub = globalThis.__quorins ?? null;
const label = getCurrentWebviewWindow().label ?? 'main';
document.body.dataset.window = label;

// The shell answers: marked on the document (the tests and the style sheet read it).
const appVersion = getVersion();
appVersion.then(
  () => { document.documentElement.dataset.bridge = 'ok'; },
  () => { document.documentElement.dataset.bridge = 'failed'; },
);

// With the test commands, the page shows its context to the tests. Older shells do not mark the
// hub; for them the test commands' presence tells.
let test = hub?.test === true;
if (hub && hub.test === undefined) test = await invoke('test_none').then(() => true, () => false);

function storage() {
  try {
    return window.localStorage;
  } catch {
    return null; // unreadable storage reads as empty
  }
}

// The settings the native side keeps as well (see page/store.js), read before the boot reads any;
// a shell that does not answer in a moment leaves local storage as it is.
const keep = (key, value, at) => invoke('keep_setting', { key, value, at });
const kept = await Promise.race([
  invoke('kept_settings').catch(() => null),
  new Promise((resolve) => { setTimeout(() => resolve(null), 1500); }),
]);

const ctx = bootPage({
  invoke,
  listen,
  emitTo,
  label,
  storage: storage(),
  clock: { now: () => Date.now(), mono: () => performance.now() },
  timers: {
    setTimeout: (fn, ms, ...args) => setTimeout(fn, ms, ...args),
    clearTimeout: (id) => clearTimeout(id),
    setInterval: (fn, ms, ...args) => setInterval(fn, ms, ...args),
    clearInterval: (id) => clearInterval(id),
    raf: (fn) => requestAnimationFrame(fn),
    caf: (id) => cancelAnimationFrame(id),
  },
  random: () => Math.random(),
  doc: document,
  win: window,
  canvas: document.getElementById('stage'),
  ui: document.getElementById('ui'),
  test,
  keep,
  kept,
  appVersion,
  siteBase: hub?.siteBase,
  modelBase: hub?.modelBase,
  relayUrl: hub?.relayUrl,
  radioMirrors: hub?.radioMirrors,
  alertsBase: hub?.alertsBase,
  videoBase: hub?.videoBase,
  locale: navigator.language || undefined,
  softwareGL: hub?.softwareGL === true,
  fetch: (...args) => fetch(...args),
  convertFileSrc,
}, { createStage });

// The bot shows first; the features' code, most of the page's script, loads behind its first frame.
await showBot(ctx);
try {
  const { startPage } = await import('./start/start.js');
  startPage(ctx);
} catch (e) {
  // Only a damaged build gets here: the bot lives on, and second processes are not kept waiting.
  console.error('start: the features did not load:', e);
  ctx.startFrames?.();
  if (label === 'main') invoke('agent_ready').catch(() => {});
}

if (test) {
  // Test-only code is its own chunk: the product never loads it.
  import('./start/testhook.js').then((m) => m.installTestHook(ctx), (e) => console.error(e));
}
