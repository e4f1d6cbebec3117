// Speech fixtures made at test time: espeak-ng says the words, sox makes them 16 kHz mono with
// silence around them.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** A 16 kHz mono 16-bit WAV file of the words with `pad` seconds of silence before and after. */
export function speechWav(words, { pad = 1, voice = 'en-us' } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'speech-'));
  const raw = join(dir, 'raw.wav');
  const out = join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-v', voice, '-w', raw, words]);
  execFileSync('sox', [raw, '-r', '16000', '-c', '1', '-b', '16', out, 'pad', String(pad), String(pad)]);
  return out;
}

/** The samples of a 16-bit mono WAV file, as floats. */
export function wavSamples(file) {
  const b = readFileSync(file);
  let o = 12;
  while (o < b.length) {
    const id = b.toString('ascii', o, o + 4);
    const size = b.readUInt32LE(o + 4);
    if (id === 'data') {
      const n = Math.floor(size / 2);
      const out = new Float32Array(n);
      for (let i = 0; i < n; i++) out[i] = b.readInt16LE(o + 8 + 2 * i) / 32768;
      return out;
    }
    o += 8 + size + (size & 1);
  }
  throw new Error('no data');
}
