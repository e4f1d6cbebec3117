// The bot file and "Our story" on the real memory (in the settings store), bond record and
// reminders: the file saved as a download and loaded back on another page, what is refused, the
// name and reminders a file brings without replacing anything, the bot switch, and the story card.
import test from 'node:test';
import assert from 'node:assert/strict';
import { makeCtx } from './support/fakes.mjs';
import { started } from './support/started.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { startMemory } from '../../web/js/memory/client.js';
import { createCond } from '../../web/js/bot/cond.js';
import { createReminders, MAX_REMINDERS } from '../../web/js/desk/reminders.js';
import { createBotFile, LINES, MAX_FILE_BYTES } from '../../web/js/account/botfile.js';

const DAY = 86400e3;
const START = new Date(2026, 11, 16, 10, 0, 0).getTime();
const flush = async () => { for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r)); };

/** A bot window's pieces on the fakes; `switched` lists the bots the page switched to. */
async function page({ initial = {}, start = START, key = 'pip' } = {}) {
  const ctx = makeCtx({ start });
  for (const [k, v] of Object.entries({ bot: key, ...initial })) ctx.store.set(k, v);
  ctx.inApp = false; // the memory keeps its items in the settings store
  ctx.state.botKey = key;
  ctx.bot = { name: key === 'pip' ? 'Dez' : key, body: '#60A5FA' };
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  const said = [];
  ctx.botSay = (line, secs) => said.push([line, secs]);
  ctx.pet = { acts: [], queueAll(a) { this.acts.push(...a); } };
  ctx.botModel = { grown: null, grow(d) { this.grown = d; } };
  const switched = [];
  ctx.switchBot = (k) => {
    ctx.state.botKey = k;
    ctx.store.set('bot', k);
    ctx.store.set('botAt', String(ctx.clock.now()));
    switched.push(k);
  };
  startMemory(ctx);
  await ctx.memory.ready;
  ctx.cond = createCond(ctx, { say: () => {}, botKey: () => ctx.botKey(), botName: () => ctx.bot.name, away: false });
  createReminders(ctx);
  const downloads = [];
  const revoked = [];
  Object.defineProperty(ctx.win, 'URL', {
    configurable: true,
    value: {
      createObjectURL: (blob) => { downloads.push(blob); return `blob:qapp://quorins/${downloads.length}`; },
      revokeObjectURL: (url) => revoked.push(url),
    },
  });
  const file = createBotFile(ctx);
  return { ctx, file, said, switched, downloads, revoked, last: () => said.at(-1)?.[0] };
}

const fileOfText = (text, name = 'bot.json') => new File([text], name, { type: 'application/json' });
const bare = (extra = {}) => JSON.stringify({ quorins: 'backup', v: 1, at: new Date(START).toISOString(), ...extra });

/** Saves on `from` and answers the downloaded text. */
async function saved(from) {
  assert.equal(await from.ctx.exportMemoryFile(), true);
  return from.downloads.at(-1).text();
}

test('save: one-space JSON under the bot\'s name and the local date, a link gone after 4 s, savedFile and the line', async () => {
  const p = await page({ initial: { theirName: 'Sam', botAt: String(START - DAY) } });
  await p.ctx.memory.moment('first-chat', 'We had our first chat');
  p.ctx.reminders.save([{ id: 'abc1234', at: START + DAY, what: 'call mum' }]);
  p.ctx.clock.advance(1000);
  const at = p.ctx.clock.now();
  const text = await saved(p);

  const link = p.ctx.ui.querySelector('a.file-link');
  assert.equal(link.download, 'quorins-dez-2026-12-16.json');
  assert.equal(link.href, 'blob:qapp://quorins/1');
  assert.equal(p.downloads[0].type, 'application/json');
  const data = JSON.parse(text);
  assert.equal(text, JSON.stringify(data, null, 1));
  assert.equal(data.quorins, 'backup');
  assert.equal(data.v, 1);
  assert.equal(data.at, new Date(at).toISOString());
  assert.deepEqual(data.memory.items.map((i) => [i.kind, i.key, i.text]), [['moment', 'first-chat', 'We had our first chat']]);
  assert.ok(data.condition.bots.pip);
  assert.deepEqual(data.me, { bot: 'pip', key: null, at: START - DAY });
  assert.deepEqual(data.extra, { theirName: 'Sam', reminders: [{ id: 'abc1234', at: START + DAY, what: 'call mum' }] });
  assert.equal(p.ctx.store.get('savedFile'), String(at));
  assert.deepEqual(p.said.at(-1), [LINES.saved, 3.5]);

  p.ctx.clock.advance(3999);
  assert.ok(link.isConnected);
  p.ctx.clock.advance(1);
  assert.equal(link.isConnected, false);
  assert.deepEqual(p.revoked, ['blob:qapp://quorins/1']);
});

test('save: a memory that cannot export makes no file and says so, never "Saved"', async () => {
  const p = await page();
  p.ctx.memory.exportData = async () => { throw new Error('The memory is not loaded yet.'); };
  assert.equal(await p.ctx.exportMemoryFile(), false);
  assert.equal(p.downloads.length, 0);
  assert.equal(p.ctx.store.get('savedFile'), null);
  assert.equal(p.last(), LINES.notSaved);
});

test('load: a saved bot comes back on another page, added to what is there', async () => {
  const a = await page({ initial: { theirName: 'Sam' } });
  await a.ctx.memory.moment('first-game', 'We played our first game');
  for (let d = 0; d < 9; d++) { a.ctx.clock.advance(DAY); a.ctx.cond.did('chat'); }
  const text = await saved(a);

  const b = await page({ start: a.ctx.clock.now() });
  await b.ctx.memory.moment('first-chat', 'We had our first chat');
  assert.equal(await b.file.loadFile(fileOfText(text)), true);
  await flush();
  assert.deepEqual(b.ctx.memory.items.map((i) => i.key).sort(), ['first-chat', 'first-game']);
  assert.equal(b.ctx.cond.days, a.ctx.cond.days);
  assert.ok(b.ctx.cond.days >= 9);
  assert.equal(b.ctx.botModel.grown, b.ctx.cond.days);
  assert.equal(b.ctx.store.get('theirName'), 'Sam');
  assert.deepEqual(b.ctx.pet.acts, ['excited']);
  assert.deepEqual(b.said.at(-1), [LINES.added, 3.5]);
});

test('load: exactly 5,000,000 bytes loads, one byte more is refused', async () => {
  const head = bare();
  const fill = (n) => `${head.slice(0, -1)}${' '.repeat(n - head.length)}}`;
  for (const [size, ok] of [[MAX_FILE_BYTES, true], [MAX_FILE_BYTES + 1, false]]) {
    const p = await page();
    const f = fileOfText(fill(size));
    assert.equal(f.size, size);
    assert.equal(await p.file.loadFile(f), ok, String(size));
    assert.equal(p.last(), ok ? LINES.added : LINES.refused);
  }
});

test('load: what is not a bot file is refused with the one line and changes nothing', async () => {
  const cases = [
    ['not JSON', fileOfText('{"quorins": "backup",')],
    ['another app\'s JSON', fileOfText(JSON.stringify({ quorins: 'Backup', extra: { theirName: 'Mallory' } }))],
    ['no quorins field', fileOfText(JSON.stringify({ v: 1, extra: { theirName: 'Mallory' } }))],
    ['a list', fileOfText('[{"quorins": "backup"}]')],
    ['no file', null],
    ['a broken bond record', fileOfText(bare({ condition: { bots: { pip: { days: 'x' } } }, extra: { theirName: 'Mallory' } }))],
  ];
  for (const [what, f] of cases) {
    const p = await page();
    if (what === 'a broken bond record') p.ctx.cond.merge = () => { throw new Error('bad record'); };
    assert.equal(await p.file.loadFile(f), false, what);
    assert.deepEqual(p.said.at(-1), [LINES.refused, 3.5], what);
    assert.equal(p.ctx.store.get('theirName'), null, what);
    assert.deepEqual(p.ctx.pet.acts, [], what);
  }
});

test('load: the picker takes .json files; a closed picker answers false without a word', async () => {
  const p = await page();
  const got = p.ctx.importMemoryFile();
  const input = p.ctx.ui.querySelector('input.pick-file');
  assert.equal(input.type, 'file');
  assert.equal(input.accept, '.json,application/json');
  Object.defineProperty(input, 'files', { value: [fileOfText(bare({ extra: { theirName: 'Ana' } }))] });
  input.dispatchEvent(new p.ctx.win.Event('change'));
  assert.equal(await got, true);
  assert.equal(p.ctx.store.get('theirName'), 'Ana');
  assert.equal(p.ctx.ui.querySelector('input.pick-file'), null);

  const closed = p.ctx.importMemoryFile();
  p.ctx.ui.querySelector('input.pick-file').dispatchEvent(new p.ctx.win.Event('cancel'));
  const before = p.said.length;
  assert.equal(await closed, false);
  assert.equal(p.said.length, before);
});

test('load: a name of 40 characters stores its first 24, only when no name is stored', async () => {
  const long = 'Alexandra Konstantinopoulou-Smithsonian';
  assert.equal(long.length, 39);
  const forty = `${long}!`;
  const fresh = await page();
  assert.equal(await fresh.file.loadFile(fileOfText(bare({ extra: { theirName: forty } }))), true);
  assert.equal(fresh.ctx.store.get('theirName'), forty.slice(0, 24));
  const named = await page({ initial: { theirName: 'Sam' } });
  assert.equal(await named.file.loadFile(fileOfText(bare({ extra: { theirName: forty } }))), true);
  assert.equal(named.ctx.store.get('theirName'), 'Sam');
});

test('load: reminders: past one-time dropped, past daily at its next time, future as it is, bad rules and known ids left out', async () => {
  const p = await page();
  p.ctx.reminders.save([{ id: 'own0001', at: START + 5 * DAY, what: 'my own' }]);
  const nineAm = new Date(2026, 11, 17, 9, 0).getTime(); // the daily 9:00 after 10:00 today
  const list = [
    { id: 'old0001', at: START - DAY, what: 'one time, gone' },
    { id: 'day0001', at: START - 3 * DAY, what: 'stretch', every: { h: 9, m: 0, days: null } },
    { id: 'new0001', at: START + 2 * DAY, what: 'dentist' },
    { id: 'bad0001', at: START + DAY, what: 'bad rule', every: { h: 25, m: 0, days: null } },
    { id: 'bad0002', at: START + DAY, what: 'too often', every: { ms: 1000 } },
    { id: 'own0001', at: START + DAY, what: 'not mine' },
    { id: 'txt0001', at: START + DAY, what: 42 },
    { id: 'nan0001', at: 'tomorrow', what: 'no time' },
  ];
  assert.equal(await p.file.loadFile(fileOfText(bare({ extra: { reminders: list } }))), true);
  assert.deepEqual(p.ctx.reminders.list().map((r) => [r.id, r.at, r.what, !!r.every]), [
    ['day0001', nineAm, 'stretch', true],
    ['new0001', START + 2 * DAY, 'dentist', false],
    ['own0001', START + 5 * DAY, 'my own', false],
  ]);
});

test('load: with 49 of the person\'s own reminders, a file\'s 3 take the one free place and none of theirs goes', async () => {
  const p = await page();
  // The person's own all lie later than the file's, so a plain cut to 50 would drop theirs.
  const own = Array.from({ length: MAX_REMINDERS - 1 }, (_, i) => ({ id: `own${String(i).padStart(4, '0')}`, at: START + (10 + i) * DAY, what: `own ${i}` }));
  p.ctx.reminders.save(own);
  const fromFile = [3, 1, 2].map((d) => ({ id: `fil000${d}`, at: START + d * DAY, what: `file ${d}` }));
  assert.equal(await p.file.loadFile(fileOfText(bare({ extra: { reminders: fromFile } }))), true);
  const ids = p.ctx.reminders.list().map((r) => r.id);
  assert.equal(ids.length, MAX_REMINDERS);
  assert.deepEqual(own.filter((r) => !ids.includes(r.id)), []);
  assert.deepEqual(ids.filter((id) => id.startsWith('fil')), ['fil0001']);
  assert.equal(p.last(), LINES.added);

  const full = await page();
  full.ctx.reminders.save([...own, { id: 'own0049', at: START + 90 * DAY, what: 'the 50th' }]);
  assert.equal(await full.file.loadFile(fileOfText(bare({ extra: { reminders: fromFile } }))), true);
  assert.equal(full.ctx.reminders.list().some((r) => r.id.startsWith('fil')), false);
});

test('load: the file\'s bot switches only when it was chosen later than this device\'s, and only a known bot', async () => {
  const cases = [
    ['newer', { bot: 'zap', key: null, at: START - DAY }, ['zap'], String(START - DAY)],
    ['older', { bot: 'zap', key: null, at: START - 3 * DAY }, [], String(START - 2 * DAY)],
    ['same time', { bot: 'zap', key: null, at: START - 2 * DAY }, [], String(START - 2 * DAY)],
    ['unknown bot', { bot: 'hal', key: null, at: START }, [], String(START - 2 * DAY)],
    ['no time', { bot: 'zap', key: null }, [], String(START - 2 * DAY)],
    ['ahead of now', { bot: 'zap', key: null, at: START + 365 * DAY }, ['zap'], String(START)],
  ];
  for (const [what, me, switched, botAt] of cases) {
    const p = await page({ initial: { botAt: String(START - 2 * DAY) } });
    assert.equal(await p.file.loadFile(fileOfText(bare({ me }))), true, what);
    assert.deepEqual(p.switched, switched, what);
    assert.equal(p.ctx.store.get('botAt'), botAt, what);
  }
});

test('story: moments newest first as text, at most 40, the days together and the bond level; Back opens Memories', async () => {
  const p = await page();
  let opened = 0;
  p.ctx.openMemories = () => { opened++; };
  const moment = (key, text, at) => ({ kind: 'moment', key, text, at });
  await p.ctx.memory.merge({ items: [moment('m:old', 'Our first dance', new Date(2025, 4, 3).getTime())] });
  for (let i = 0; i < 45; i++) {
    p.ctx.clock.advance(60000);
    await p.ctx.memory.moment(`m:${i}`, i === 44 ? '<b>x</b>' : `Moment ${i}`);
  }
  await p.ctx.memory.fact('likes', 'They like jazz');
  const card = await p.ctx.openStory();
  assert.equal(p.ctx.cards.kind(), 'story');
  assert.equal(card.querySelector('h3').textContent, 'Our story');
  const head = card.querySelector('.storyhead');
  assert.equal(head.querySelector('b').textContent, String(p.ctx.cond.days));
  assert.equal(head.querySelector('small').textContent, p.ctx.cond.level);
  assert.match(head.querySelector('span').textContent, /^days together/);
  const rows = [...card.querySelectorAll('ol.timeline li')];
  assert.equal(rows.length, 40);
  assert.equal(rows[0].querySelector('.story-text').textContent, '<b>x</b>');
  assert.equal(rows[0].querySelector('b'), null);
  assert.equal(rows[1].querySelector('.story-text').textContent, 'Moment 43');
  assert.ok(!rows.some((r) => /They like jazz|Our first dance/.test(r.textContent)));
  assert.equal(card.querySelector('.story-empty'), null);
  [...card.querySelectorAll('button')].find((b) => b.textContent === 'Back').click();
  assert.equal(opened, 1);
});

test('story: a moment of another year shows its year; an empty story says where it starts; the book shuts when memory is off', async () => {
  const p = await page();
  let card = await p.ctx.openStory();
  assert.equal(card.querySelector('ol.timeline'), null);
  assert.equal(card.querySelector('.story-empty').textContent, LINES.storyEmpty);
  assert.equal(card.querySelector('.storyhead span').firstChild.textContent, 'days together');

  await p.ctx.memory.merge({
    items: [
      { kind: 'moment', key: 'm:last-year', text: 'Snow day', at: new Date(2025, 0, 9).getTime() },
      { kind: 'moment', key: 'm:this-year', text: 'Beach day', at: new Date(2026, 6, 4).getTime() },
    ],
  });
  card = await p.ctx.openStory();
  const dates = [...card.querySelectorAll('ol.timeline li small')].map((s) => s.textContent);
  assert.ok(!dates[0].includes('2026'), dates[0]);
  assert.ok(dates[1].includes('2025'), dates[1]);

  assert.equal(p.ctx.storyBook(true).getAttribute('class'), 'book-art story-book');
  assert.equal(p.ctx.storyBook(false).getAttribute('class'), 'book-art story-book shut');
});

test('after a whole start the Memories card shows the story book, "Save to file" and "Load file"', async () => {
  const { ctx } = started();
  await flush();
  await ctx.openMemories();
  const card = ctx.cards.node;
  assert.ok(card.querySelector('.book svg.story-book'));
  card.querySelector('button.corner.info').click();
  const labels = [...ctx.cards.node.querySelectorAll('.mem-file .tile .label')].map((s) => s.textContent);
  assert.deepEqual(labels.slice(0, 2), ['Save to file', 'Load file']);
});
