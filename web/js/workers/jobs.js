// The model worker's jobs, apart from the worker's own wiring so node can run them.
//
// A message in is {id, job, args}; answers are {id, progress} (0 to 1), {id, out} or {id, error}.
// Jobs run one after another in the order posted. The models themselves come later: until then
// "load" and "embed" answer that the model is not here.

export const MEANING = 'meaning';

// Other models' loads by kind ("ears", "hd"…), added by addModelJobs.
const loaders = {};

const jobs = {
  ping: async (args) => ({ pong: args?.say ?? null }),
  load: async (args, progress) => {
    const what = String(args?.what ?? '');
    if (Object.hasOwn(loaders, what)) return loaders[what](args, progress);
    if (what !== MEANING) throw new Error(`unknown model: ${what}`);
    throw new Error('the meaning model is not available');
  },
  embed: async () => {
    throw new Error('the meaning model is not available');
  },
};

/** More jobs: `load` maps a model kind to its load, the other members are jobs by name. */
export function addModelJobs({ load = {}, ...more } = {}) {
  Object.assign(loaders, load);
  for (const [name, fn] of Object.entries(more)) if (name !== 'load' && typeof fn === 'function') jobs[name] = fn;
}

/** Runs queued messages one at a time; `post(message)` sends an answer back. */
export function createJobRunner(post) {
  let chain = Promise.resolve();
  async function run(msg) {
    const id = msg?.id;
    const fn = Object.hasOwn(jobs, msg?.job ?? '') ? jobs[msg.job] : null;
    try {
      if (!fn) throw new Error(`unknown job: ${String(msg?.job ?? '')}`);
      const out = await fn(msg.args, (f) => post({ id, progress: f }));
      // Samples and the like go back without a copy.
      if (ArrayBuffer.isView(out) && out.buffer instanceof ArrayBuffer) post({ id, out }, [out.buffer]);
      else post({ id, out });
    } catch (e) {
      post({ id, error: String(e?.message ?? e ?? 'failed') });
    }
  }
  return (msg) => { chain = chain.then(() => run(msg)); return chain; };
}
