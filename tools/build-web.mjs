// Makes the front-end build folder from web/ (the pages, modules, styles and workers).
// Usage: node tools/build-web.mjs OUT_DIR
import { cpSync, mkdirSync, rmSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = process.argv[2] ?? join(root, 'build', 'web-dist');
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
if (existsSync(join(root, 'web'))) cpSync(join(root, 'web'), out, { recursive: true });
