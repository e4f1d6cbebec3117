// The rooms of web/js and what each may import, as docs/architecture.md's table gives them: every
// relative import of every page module is checked against its room's row, so the table and the
// code cannot drift apart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const js = path.join(root, 'web/js');
const ENTRIES = 'entry scripts';

/** The table of the doc: Map room → Set of rooms it may import ("*" for every room but shell). */
export function readRooms(markdown) {
  const rows = new Map();
  const at = markdown.indexOf('### Rooms of `web/js/`');
  assert.ok(at >= 0, 'docs/architecture.md has no "Rooms of web/js/" section');
  for (const line of markdown.slice(at).split('\n').slice(1)) {
    if (line.startsWith('#')) break;
    const cells = line.split('|').map((c) => c.trim());
    if (cells.length < 5 || /^-+$/.test(cells[1]) || cells[1] === 'room') continue;
    const room = /^`([\w-]+)\/`$/.exec(cells[1])?.[1] ?? (cells[1].startsWith('entry scripts') ? ENTRIES : null);
    assert.ok(room, `unreadable room "${cells[1]}"`);
    const may = cells[3] === '–' ? [] : cells[3].split(',').map((r) => r.trim());
    rows.set(room, new Set(may[0] === 'every room but shell' ? ['*'] : may));
  }
  return rows;
}

/** Every relative import of the page's modules: [{file, line, from, to}] with rooms of both ends. */
export function importsOf(dir = js) {
  const out = [];
  const roomOf = (file) => {
    const rel = path.relative(dir, file);
    return rel.includes(path.sep) ? rel.split(path.sep)[0] : ENTRIES;
  };
  const walk = (d) => {
    for (const name of fs.readdirSync(d)) {
      const p = path.join(d, name);
      if (fs.statSync(p).isDirectory()) { walk(p); continue; }
      if (!p.endsWith('.js')) continue;
      fs.readFileSync(p, 'utf8').split('\n').forEach((text, i) => {
        for (const m of text.matchAll(/(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)['"](\.{1,2}\/[^'"]+)['"]/g)) {
          const target = path.resolve(path.dirname(p), m[1]);
          out.push({ file: path.relative(root, p), line: i + 1, from: roomOf(p), to: roomOf(target), target });
        }
      });
    }
  };
  walk(dir);
  return out;
}

export function roomFaults(rooms, imports) {
  const faults = [];
  for (const im of imports) {
    if (!fs.existsSync(im.target)) { faults.push(`${im.file}:${im.line} imports a file that is not there`); continue; }
    if (im.from === im.to) continue;
    const row = rooms.get(im.from);
    if (!row) { faults.push(`${im.file}:${im.line}: the room ${im.from}/ has no row in docs/architecture.md`); continue; }
    const ok = row.has(im.to) || (row.has('*') && im.to !== 'shell');
    if (!ok) faults.push(`${im.file}:${im.line}: ${im.from} may not import ${im.to}`);
  }
  return faults;
}

test('every import of web/js keeps to the rooms table of docs/architecture.md', () => {
  const rooms = readRooms(fs.readFileSync(path.join(root, 'docs/architecture.md'), 'utf8'));
  for (const r of ['page', 'bot', 'stage', 'ui', 'start', 'shell', ENTRIES]) assert.ok(rooms.has(r), r);
  assert.deepEqual([...rooms.get('page')], [], 'the ground imports no other room');
  const imports = importsOf();
  assert.ok(imports.length > 100);
  assert.deepEqual(roomFaults(rooms, imports), []);
});

test('the check names the file and line of an import across the table', () => {
  const rooms = readRooms('### Rooms of `web/js/`\n| room | holds | may import |\n|---|---|---|\n| `page/` | ground | – |\n| `bot/` | bot | page |\n');
  const faults = roomFaults(rooms, [
    { file: 'web/js/page/helpers.js', line: 3, from: 'page', to: 'bot', target: path.join(js, 'bot/roster.js') },
    { file: 'web/js/bot/pet.js', line: 7, from: 'bot', to: 'page', target: path.join(js, 'page/helpers.js') },
    { file: 'web/js/room/room.js', line: 1, from: 'room', to: 'page', target: path.join(js, 'page/helpers.js') },
  ]);
  assert.deepEqual(faults, [
    'web/js/page/helpers.js:3: page may not import bot',
    'web/js/room/room.js:1: the room room/ has no row in docs/architecture.md',
  ]);
});
