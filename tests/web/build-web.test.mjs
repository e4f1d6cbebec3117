// The front-end build: page scripts split so that what a page imports later is not in what it
// loads first, fixed names for workers and worklets, and pages pointing at what was built.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

function tree(dir, files) {
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
}

test('a page loads its first part, its shared chunks preloaded, and the rest on first use', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quorins-build-'));
  try {
    const web = join(dir, 'web'), out = join(dir, 'out');
    tree(web, {
      'index.html': '<script type="module" crossorigin src="/js/main.js"></script>\n<link rel="stylesheet" crossorigin href="/css/a.css">\n',
      'other.html': '<script type="module" crossorigin src="/js/other.js"></script>\n',
      'css/a.css': 'body { color: red }\n',
      'js/shell/core.js': 'export const count = { n: 0 }; export function hit() { return ++count.n; }\n',
      'js/page/shared.js': 'import { hit } from "../shell/core.js"; export const shared = () => "SHARED_" + hit();\n',
      'js/later/big.js': 'import { hit } from "../shell/core.js"; export const big = () => "LATER_BIG_" + hit();\n',
      'js/main.js': 'import { shared } from "./page/shared.js";\nexport const first = shared();\nexport const later = () => import("./later/big.js").then((m) => m.big());\n',
      'js/other.js': 'import { shared } from "./page/shared.js"; export const o = shared();\n',
      'js/voice/tap.worklet.js': 'import { shared } from "../page/shared.js"; globalThis.WORKLET = shared;\n',
      'js/ml.worker.js': 'globalThis.WORKER = "W";\n',
    });
    execFileSync('node', [join(root, 'tools', 'build-web.mjs'), out, web]);
    const assets = readdirSync(join(out, 'assets'));
    const html = readFileSync(join(out, 'index.html'), 'utf8');
    const mainName = /src="\/assets\/(main-[^"]+\.js)"/.exec(html)[1];
    const mainText = readFileSync(join(out, 'assets', mainName), 'utf8');

    assert.doesNotMatch(mainText, /LATER_BIG_/, 'the later module is not in the first file');
    const later = assets.filter((f) => readFileSync(join(out, 'assets', f), 'utf8').includes('LATER_BIG_'));
    assert.equal(later.length, 1);
    // The code shared with the other page sits in a chunk that the page preloads.
    const preloaded = [...html.matchAll(/rel="modulepreload" crossorigin href="\/assets\/([^"]+)"/g)].map((m) => m[1]);
    assert.ok(preloaded.some((f) => readFileSync(join(out, 'assets', f), 'utf8').includes('SHARED_')));
    assert.match(html, /href="\/assets\/a-[^"]+\.css"/);
    assert.ok(readFileSync(join(out, 'other.html'), 'utf8').includes('/assets/other-'));

    // Workers and worklets keep their names, and are not pages of their own.
    assert.match(readFileSync(join(out, 'worklets', 'tap.js'), 'utf8'), /SHARED_/);
    assert.match(readFileSync(join(out, 'assets', 'ml.worker.js'), 'utf8'), /WORKER/);
    assert.ok(!assets.some((f) => /^(tap|ml)[-.](?!worker\.js)/.test(f)), assets.join(' '));

    // It runs: the first part and the later one share one copy of the shell module.
    const m = await import(pathToFileURL(join(out, 'assets', mainName)));
    assert.equal(m.first, 'SHARED_1');
    assert.equal(await m.later(), 'LATER_BIG_2');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the typefaces come with the app: every address in the built sheets is a file the build serves', () => {
  const out = mkdtempSync(join(tmpdir(), 'quorins-build-'));
  try {
    execFileSync('node', [join(root, 'tools', 'build-web.mjs'), out]);
    const sheets = readdirSync(join(out, 'assets')).filter((f) => f.endsWith('.css'))
      .map((f) => readFileSync(join(out, 'assets', f), 'utf8'));
    const urls = sheets.flatMap((css) => [...css.matchAll(/url\(\s*["']?([^"')]+)/g)].map((m) => m[1]));
    // Pictures written into the sheet, or files served by the app itself.
    for (const u of urls.filter((x) => !x.startsWith('data:'))) {
      assert.match(u, /^\/[^/]/, `${u} is served by the app itself`);
      assert.ok(readdirSync(join(out, dirname(u))).includes(u.split('/').pop()), `${u} is built`);
    }
    const faces = sheets.flatMap((css) => [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map((m) => m[1]));
    const face = (f) => `${/font-family:\s*"?(\w+)/.exec(f)[1]} ${/font-weight:\s*(\d+)/.exec(f)[1]}`;
    assert.deepEqual(faces.map(face).sort(), [
      'Fredoka 400', 'Fredoka 500', 'Fredoka 600', 'Fredoka 700',
      'Nunito 400', 'Nunito 500', 'Nunito 600', 'Nunito 700', 'Nunito 800',
    ]);
    for (const f of faces) {
      const file = /url\(\s*"?([^")]+)/.exec(f)[1];
      assert.equal(readFileSync(join(out, file)).subarray(0, 4).toString('latin1'), 'wOF2', file);
    }
    // Their license goes with them.
    for (const family of ['fredoka', 'nunito']) {
      assert.match(readFileSync(join(out, 'fonts', `${family}-OFL.txt`), 'utf8'), /SIL Open Font License/);
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
