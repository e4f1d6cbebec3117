// Drives tests/fakes/family_phone.py (a family member's phone, in Python) from a test: one request
// line out, one answer line back. startFamilyPhone() -> {ask(name), hi(box), seal(value),
// open(box), code(first, second), close()}; each answers the phone's JSON answer, or throws its
// error.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const SCRIPT = fileURLToPath(new URL('./family_phone.py', import.meta.url));

export function startFamilyPhone() {
  const child = spawn('python3', [SCRIPT], { stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const w = waiting.shift();
    if (w) w(line); else answers.push(line);
  });
  function request(req) {
    child.stdin.write(`${JSON.stringify(req)}\n`);
    return new Promise((resolve) => {
      if (answers.length) resolve(answers.shift()); else waiting.push(resolve);
    }).then((line) => {
      const out = JSON.parse(line);
      if (out.error) throw new Error(`the family phone: ${out.error}`);
      return out;
    });
  }
  return {
    ask: (name) => request({ do: 'ask', name: name ?? null }),
    hi: (box) => request({ do: 'hi', box }),
    seal: (value) => request({ do: 'seal', value }).then((o) => o.box),
    open: (box) => request({ do: 'open', box }).then((o) => o.value),
    code: (first, second) => request({ do: 'code', first, second }).then((o) => o.code),
    close: () => { child.stdin.end(); child.kill(); },
  };
}
