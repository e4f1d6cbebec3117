// The model worker: runs the page's model jobs (see jobs.js) off the page's thread.
import { addModelJobs, createJobRunner } from './jobs.js';
import { loadLib } from './hub.js';
import { createHearingJobs } from './hearing.js';
import { createMeaningJobs } from './meaning.js';
import { createSpeechJobs } from './speech.js';
import { phonemize } from 'phonemizer';

addModelJobs(createHearingJobs({ lib: loadLib }));
addModelJobs(createMeaningJobs({ lib: loadLib }));
addModelJobs(createSpeechJobs({ lib: loadLib, phonemize }));

const handle = createJobRunner((m, transfer) => self.postMessage(m, transfer ?? []));
self.onmessage = (ev) => { handle(ev.data); };
