// Starts tests/fakes/model_server.py from node (real-app tests and benches): on `port` (Ollama's
// own by default, so only in a private network), ending with the caller.
//   const server = await startModelServer(); await server.script({replies: [...]}); server.log()
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const SERVER = join(dirname(fileURLToPath(import.meta.url)), 'model_server.py');

export async function startModelServer({ port = 11434, args = [] } = {}) {
  const child = spawn('python3', [SERVER, '--port', String(port), '--watch-stdin', ...args],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('exit', (c) => reject(new Error(`the model server ended (${c})`)));
  });
  child.stdout.resume(); // its request lines: read through /__test/log instead
  const bound = JSON.parse(first).port;
  const base = `http://127.0.0.1:${bound}`;
  const post = (path, body) => fetch(base + path, { method: 'POST', body: JSON.stringify(body ?? {}) }).then((r) => r.json());
  return {
    port: bound,
    base,
    /** Replaces the server's script (answers, faults…; see model_server.py). */
    script: (s) => post('/__test/script', s),
    /** Every request so far: [{method, path, headers, body, json}]. */
    log: () => fetch(`${base}/__test/log`).then((r) => r.json()),
    reset: () => post('/__test/reset'),
    /** The chat requests whose last message is the person's `line` (not wake-up requests). */
    async asked(line) {
      return (await this.log()).filter((r) => /\/chat(\/completions)?$/.test(r.path.split('?')[0])
        && r.json?.messages?.at(-1)?.role === 'user' && r.json.messages.at(-1).content === line);
    },
    stop() {
      child.stdin.end();
      child.kill();
    },
  };
}
