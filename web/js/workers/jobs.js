// The model worker's jobs, apart from the worker's own wiring so node can run them.
//
// A message in is {id, job, args}; answers are {id, progress} (0 to 1), {id, out} or {id, error}.
// Jobs run one after another in the order posted. The models themselves come later: until then
// "load" and "embed" answer that the model is not here.

export const MEANING = 'meaning';

const jobs = {
  ping: async (args) => ({ pong: args?.say ?? null }),
  load: async (args) => {
    if (args?.what !== MEANING) throw new Error(`unknown model: ${String(args?.what ?? '')}`);
    throw new Error('the meaning model is not available');
  },
  embed: async () => {
    throw new Error('the meaning model is not available');
  },
};

/** Runs queued messages one at a time; `post(message)` sends an answer back. */
export function createJobRunner(post) {
  let chain = Promise.resolve();
  async function run(msg) {
    const id = msg?.id;
    const fn = Object.hasOwn(jobs, msg?.job ?? '') ? jobs[msg.job] : null;
    try {
      if (!fn) throw new Error(`unknown job: ${String(msg?.job ?? '')}`);
      const out = await fn(msg.args, (f) => post({ id, progress: f }));
      post({ id, out });
    } catch (e) {
      post({ id, error: String(e?.message ?? e ?? 'failed') });
    }
  }
  return (msg) => { chain = chain.then(() => run(msg)); return chain; };
}
