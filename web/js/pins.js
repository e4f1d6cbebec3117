// Page of the "pins" window: the copies of what the main page keeps in front of the person's
// windows. The only module of this page that talks to the shell.
import { invoke } from './shell/core.js';
import { emitTo, listen } from './shell/event.js';
import { createPinsPage } from './start/pins-page.js';

createPinsPage({
  doc: document,
  win: window,
  emitTo,
  listen,
  invoke,
  timers: { setInterval: (fn, ms) => setInterval(fn, ms) },
});
