// The model worker: runs the page's model jobs (see jobs.js) off the page's thread.
import { createJobRunner } from './jobs.js';

const handle = createJobRunner((m) => self.postMessage(m));
self.onmessage = (ev) => { handle(ev.data); };
