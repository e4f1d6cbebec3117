// The note lock and its cards: devices on one fake clock, each with a real device lock, friend pair
// and memory client on its own store; the maker's service (opening "rec" boxes, sealing the reply)
// and the "z." boxes checked by Python's cryptography and gzip.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { fakeClock, makeCtx, memoryStorage, seededRandom } from './support/fakes.mjs';
import { createRawStore, createStore } from '../../web/js/page/store.js';
import { textMakers } from '../../web/js/page/helpers.js';
import { createMemory } from '../../web/js/memory/client.js';
import { DeviceLock, E2e, b64, lockId } from '../../web/js/friends/seal.js';
import { createNoteLock } from '../../web/js/safe/notes.js';
import { normalizeSpare, spareCode } from '../../web/js/safe/spare.js';
import { LINES, SPARE_PLACEHOLDER, spareKeyCards } from '../../web/js/safe/spare-cards.js';
import { printSheet } from '../../web/js/safe/print.js';
import { started } from './support/started.mjs';
import { START_STEPS } from '../../web/js/start/start.js';

const { crypto } = globalThis;
const PEER = fileURLToPath(new URL('./fixtures/note_peer.py', import.meta.url));
const python = (q) => JSON.parse(execFileSync('python3', [PEER], { input: JSON.stringify(q), encoding: 'utf8' }));
const DAY = 86_400_000;
const randomBytes = (n) => crypto.getRandomValues(new Uint8Array(n));
const streams = { CompressionStream, DecompressionStream };
const lockOf = (d) => ({ k: d.lock.current.k, born: d.lock.current.born });

/** A recovery key pair as the deployment would hold it: {key: {pub, kid}, priv: PKCS#8 base64}. */
async function recoveryPair() {
  const p = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveKey']);
  return {
    key: { pub: b64(await crypto.subtle.exportKey('raw', p.publicKey)), kid: 'test-key-001' },
    priv: b64(await crypto.subtle.exportKey('pkcs8', p.privateKey)),
  };
}

/** Devices on one clock: device({lock, past, items, recoveryKey, zip}) → {storage, store, lock, e2e, memory, notes, texts()}. */
function world() {
  const { clock, timers } = fakeClock();
  async function device({ lock: given = null, past = [], items = [], recoveryKey = null, zip = true } = {}) {
    const storage = memoryStorage();
    const store = createStore(createRawStore(storage), 'quorins.');
    if (given) store.set('lock', JSON.stringify(given));
    if (past.length) store.set('pastLocks', JSON.stringify(past));
    const lock = new DeviceLock(store, crypto, clock.now);
    const e2e = new E2e(store, crypto, clock.now);
    const memory = createMemory({ store, isDesktop: false, getBrain: () => null, clock, timers, random: seededRandom(2) });
    await Promise.all([lock.ready, e2e.ready, memory.ready]);
    if (items.length) await memory.merge({ items: items.map((text, i) => ({ kind: 'fact', text, at: clock.now() - 100 + i })) });
    const notes = createNoteLock({
      memory, lock, e2e, takeKey: (pair) => e2e.adopt(pair), store, clock, subtle: crypto.subtle, randomBytes,
      streams: zip ? streams : {}, recoveryKey,
    });
    return { storage, store, lock, e2e, memory, notes, texts: () => memory.items.map((it) => it.text).sort() };
  }
  return { clock, device };
}

test('entries of locks this device lacks make it wait and go back unchanged; the lock arriving merges them', async () => {
  const w = world();
  const A = await w.device({ items: ['likes tea', 'has a cat'] });
  const fromA = await A.notes.exportData();
  const aId = A.lock.current.id;
  assert.deepEqual(Object.keys(fromA), [aId]);
  assert.equal(fromA[aId].born, A.lock.current.born);
  assert.match(fromA[aId].notes, /^z\./);

  w.clock.advance(DAY);
  const past = { k: b64(randomBytes(32)), born: w.clock.now() - 5000 };
  const N = await w.device({ items: ['plays chess'], past: [past] });
  const later = w.clock.now() + DAY;
  // Junk of every kind is carried as it came: a non-object, a box that is no box, and an entry of
  // a lock this device has whose box does not open.
  const odd = {
    'zzzzzzzzzzzz': 'not an entry',
    'yyyyyyyyyyyy': { born: later, notes: 'p.%%%', spare: { salt: 1 } },
    [await lockId(past.k)]: { born: past.born, notes: 'z.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' },
  };
  await N.notes.mergeData({ ...fromA, ...odd });
  assert.equal(N.notes.waiting, true);
  assert.equal(N.notes.needsSend, false);
  assert.equal(N.notes.recoverable, false, 'no spare and no recovery key');
  assert.deepEqual(N.texts(), ['plays chess']);
  const out = await N.notes.exportData();
  assert.deepEqual(Object.keys(out).sort(), [aId, N.lock.current.id, ...Object.keys(odd)].sort());
  for (const [id, entry] of Object.entries({ ...fromA, ...odd })) assert.deepEqual(out[id], entry, id);
  // Still carried on the export after that, with nothing merged in between.
  assert.deepEqual((await N.notes.exportData())[aId], fromA[aId]);

  // Only an entry with notes born before this device's lock counts as waiting.
  const M = await w.device();
  await M.notes.mergeData({ [aId]: { born: fromA[aId].born, spare: {} }, yyyyyyyyyyyy: odd.yyyyyyyyyyyy });
  assert.equal(M.notes.waiting, false);
  await M.notes.mergeData({ [aId]: fromA[aId] });
  assert.equal(M.notes.waiting, true);

  // Opening A hands its lock over: the kept entry opens, merges, and leaves the export.
  await N.lock.bringBack([lockOf(A)]);
  const after = await N.notes.exportData();
  assert.deepEqual(N.texts(), ['has a cat', 'likes tea', 'plays chess']);
  assert.equal(N.notes.waiting, false);
  assert.equal(N.lock.current.id, aId, 'the older lock is the current one');
  assert.notEqual(after[aId].notes, fromA[aId].notes);
  assert.deepEqual(after['zzzzzzzzzzzz'], odd['zzzzzzzzzzzz']);
  // A takes the merged notes back under its own lock.
  await A.notes.mergeData(after);
  assert.deepEqual(A.texts(), ['has a cat', 'likes tea', 'plays chess']);
});

test('a spare reaches a device of the same lock through "wrap", the later "at" winning; useSpare on a new device', async () => {
  const w = world();
  const A = await w.device({ items: ['likes tea'] });
  const B = await w.device({ lock: lockOf(A) });
  const code1 = spareCode(randomBytes);
  assert.match(code1, /^[0-9A-HJKMNP-TV-Z]{5}(-[0-9A-HJKMNP-TV-Z]{5}){4}$/);
  assert.equal(await A.notes.setSpare(code1), true);
  const first = await A.notes.exportData();
  w.clock.advance(1000);
  const code2 = spareCode(randomBytes);
  await B.notes.setSpare(code2);
  const spare2 = B.store.get('noteSpare');
  assert.equal(JSON.parse(spare2).rounds, 600000);

  await B.notes.mergeData(first);
  assert.equal(B.store.get('noteSpare'), spare2, 'the older spare does not replace the newer');
  assert.deepEqual(B.texts(), ['likes tea']);
  await A.notes.mergeData(await B.notes.exportData());
  assert.equal(A.store.get('noteSpare'), spare2, 'the newer spare replaces the older');
  assert.equal(A.notes.needsSend, false, 'same lock: nothing to send for it');

  w.clock.advance(DAY);
  const N = await w.device({ items: ['plays chess'] });
  await N.notes.mergeData(await A.notes.exportData());
  assert.deepEqual([N.notes.spareCouldOpen, N.notes.teamCouldOpen, N.notes.recoverable], [true, false, true]);
  const before = JSON.stringify(N.storage.dump());
  const nId = N.lock.current.id;
  for (const wrong of [code1, code2.slice(0, -1), '']) {
    assert.equal(await N.notes.useSpare(wrong), false, wrong);
  }
  assert.equal(JSON.stringify(N.storage.dump()), before, 'a wrong key changes nothing');
  assert.equal(N.lock.current.id, nId);
  assert.deepEqual(N.texts(), ['plays chess']);

  // Typed in lower case with spaces, O for 0 and l for 1.
  const typed = code2.toLowerCase().replace(/0/g, 'o').replace(/1/g, 'l').replace(/-/g, ' ');
  assert.equal(normalizeSpare(typed), code2.replace(/-/g, ''));
  assert.equal(await N.notes.useSpare(typed), true);
  assert.equal(N.lock.current.k, A.lock.current.k);
  assert.equal(N.e2e.pub, A.e2e.pub, 'the friend pair came too');
  assert.deepEqual(N.texts(), ['likes tea', 'plays chess']);
  assert.equal(N.notes.waiting, false);
  assert.equal(N.notes.needsSend, true);
});

test('the maker opens "rec" boxes with the recovery key, "z." and "p." boxes gunzip and open; its reply restores a new device', async () => {
  const w = world();
  const { key, priv } = await recoveryPair();
  const A = await w.device({ items: ['likes tea'], recoveryKey: key });
  const P = await w.device({ lock: lockOf(A), items: ['likes tea'], zip: false });
  const fromA = await A.notes.exportData();
  const fromP = await P.notes.exportData();
  const id = A.lock.current.id;
  assert.match(fromP[id].notes, /^p\./);
  assert.equal(fromP[id].rec, undefined, 'no recovery key, no "rec" box');
  assert.equal(fromA[id].rec.kid, key.kid);
  const notesKey = await A.lock.rawKeyFor('notes');
  const py = python({ open: [[notesKey, fromA[id].notes], [notesKey, fromP[id].notes]], rec: { priv, entry: fromA[id].rec } });
  assert.deepEqual(py.opened.map((t) => JSON.parse(t)), [await A.memory.exportData(true), await P.memory.exportData(true)]);
  assert.deepEqual(py.payload.locks, [lockOf(A)]);
  assert.deepEqual(py.payload.e2e, await A.e2e.share());

  // Nothing changed: the same boxes; a new spare makes them anew.
  assert.deepEqual((await A.notes.exportData())[id], fromA[id]);
  await A.notes.setSpare(spareCode(randomBytes));
  assert.notEqual((await A.notes.exportData())[id].rec.eph, fromA[id].rec.eph);

  w.clock.advance(DAY);
  const N = await w.device({ items: ['plays chess'] });
  await N.notes.mergeData(fromA);
  assert.deepEqual([N.notes.spareCouldOpen, N.notes.teamCouldOpen], [false, true]);
  const other = await w.device();
  const text = JSON.stringify(py.payload);
  const { reply: stray } = python({ reply: { pub: other.lock.pub, text } });
  assert.equal(await N.notes.openAnswer(stray), false, 'a reply sealed to another device');
  assert.equal(await N.notes.openAnswer({ eph: stray.eph }), false);
  assert.notEqual(N.lock.current.k, A.lock.current.k);
  const { reply } = python({ reply: { pub: N.lock.pub, text } });
  assert.equal(await N.notes.openAnswer(reply), true);
  assert.equal(N.lock.current.k, A.lock.current.k);
  assert.equal(N.e2e.pub, A.e2e.pub);
  assert.deepEqual(N.texts(), ['likes tea', 'plays chess']);
});

// ---- the cards ----

/** The cards on a page context, with a scripted bot (answers in order), cloud and print. */
function cardsOn({ noteLock, lock = { ready: Promise.resolve(), pub: 'BMINE' }, request = null, items = 0, safe = null, answers = [] }) {
  const ctx = makeCtx();
  const { el, button } = textMakers(ctx);
  const h = { ctx, said: [], asked: [], printed: [], calls: [], request, card: null, answers: [...answers], signedIn: true };
  const cloud = {
    get signedIn() { return h.signedIn; },
    recovery: {
      status: async () => { h.calls.push('status'); if (h.request instanceof Error) throw h.request; return { request: h.request }; },
      ask: async (pub, device) => { h.calls.push(['ask', pub, device]); return { id: 'r2', pub, device, state: 'waiting', until: ctx.clock.now() + 7 * DAY }; },
      cancel: async () => { h.calls.push('cancel'); throw new Error('offline'); },
      taken: async () => { h.calls.push('taken'); },
    },
  };
  h.cards = spareKeyCards({
    noteLock, lock, cloud, safe, store: ctx.store, memory: { items: Array.from({ length: items }, (_, i) => ({ id: i })) },
    device: 'Linux computer',
    say: (text, secs) => h.said.push([text, secs]),
    ask: async (text, choices, secs) => { h.asked.push([text, choices, secs]); return h.answers.shift() ?? null; },
    openCard: (kind) => { h.card?.remove(); h.card = ctx.el('div', `card ${kind}`); ctx.ui.append(h.card); return h.card; },
    closeCard: () => { h.card?.remove(); h.card = null; },
    addClose: () => {},
    nameOf: (name) => name,
    el, button, now: () => ctx.clock.now(), locale: 'en-US', randomBytes,
    print: (sheet) => h.printed.push(sheet),
  });
  h.click = (label) => {
    const b = [...(h.card ?? ctx.ui).querySelectorAll('button')].find((x) => x.textContent === label);
    assert.ok(b, `a button "${label}"`);
    b.click();
  };
  return h;
}

/** A note lock standing in a given state; useSpare opens with `code` only. */
function noteLockIn(state = {}, code = 'AAAAA-BBBBB-CCCCC-DDDDD-EEEEE') {
  const n = { waiting: false, hasSpare: false, spareCouldOpen: false, teamCouldOpen: false, spares: [], used: [], ...state };
  n.recoverable = n.spareCouldOpen || n.teamCouldOpen;
  n.setSpare = async (c) => { n.spares.push(c); n.hasSpare = true; return true; };
  n.useSpare = async (c) => { n.used.push(c); return normalizeSpare(c) === normalizeSpare(code); };
  n.openAnswer = async () => false;
  return n;
}

const flush = () => new Promise((r) => setImmediate(r));
/** Waits on the page's state (real crypto runs outside the fake clock). */
async function until(fn) {
  for (let i = 0; i < 2000 && !fn(); i++) await new Promise((r) => setTimeout(r, 10));
  assert.ok(fn());
}

test('the spare key is offered once ever per store, with enough notes and no spare; "Make one" shows and prints it', async () => {
  for (const [why, opts] of [
    ['too few notes', { items: 9 }],
    ['a spare exists', { items: 10, noteLock: noteLockIn({ hasSpare: true }) }],
    ['the safe has a spare', { items: 10, safe: { hasKey: () => true, hasSpare: () => true } }],
  ]) {
    const h = cardsOn({ noteLock: noteLockIn(), ...opts });
    await h.cards.tick();
    assert.deepEqual(h.asked, [], why);
    assert.equal(h.ctx.store.get('spareAsked'), null, why);
  }

  const noteLock = noteLockIn();
  const h = cardsOn({ noteLock, items: 10, answers: ['Not now'] });
  h.signedIn = false;
  await h.cards.tick();
  assert.deepEqual(h.calls, [], 'nothing while signed out');
  h.signedIn = true;
  await h.cards.tick();
  await h.cards.tick();
  assert.deepEqual(h.asked.map((a) => a.slice(0, 2)), [[LINES.offer, ['Make one', 'Not now']]]);
  const again = cardsOn({ noteLock, items: 10 });
  again.ctx.store.set('spareAsked', h.ctx.store.get('spareAsked'));
  await again.cards.tick();
  assert.deepEqual(again.asked, []);

  const made = cardsOn({ noteLock: noteLockIn(), items: 12, answers: ['Make one'] });
  await made.cards.tick();
  assert.ok(made.card.classList.contains('lockspare'));
  const code = made.card.querySelector('.code').textContent;
  assert.match(code, /^[0-9A-HJKMNP-TV-Z]{5}(-[0-9A-HJKMNP-TV-Z]{5}){4}$/);
  assert.deepEqual([...made.card.querySelectorAll('p')].map((p) => p.textContent), [
    'Your spare key', LINES.shownOnce, 'With it, I can get back what you told me on any device.',
  ]);
  made.click('Print it');
  assert.equal(made.printed.length, 1);
  const sheet = made.printed[0];
  assert.deepEqual([sheet.title, sheet.heading, sheet.code], ['Quorins spare key', 'Quorins spare key', code]);
  assert.equal(sheet.text, `Made January 5, 2026. Sign in to Quorins on a new device and tell your bot you have a spare key. Keep this somewhere safe, away from your devices.`);
  made.click('Done');
  assert.equal(made.card, null);

  // With a safe key the safe makes the code (and hands it to the note lock itself).
  const safe = { hasKey: () => true, hasSpare: () => false, makeSpare: async () => 'SAFE1-SAFE2-SAFE3-SAFE4-SAFE5' };
  const viaSafe = cardsOn({ noteLock: noteLockIn(), safe: () => safe });
  await viaSafe.cards.makeSpare();
  assert.equal(viaSafe.card.querySelector('.code').textContent, 'SAFE1-SAFE2-SAFE3-SAFE4-SAFE5');
  assert.equal(viaSafe.card.querySelectorAll('p')[2].textContent,
    'With it, I can get back what you told me on any device. With a locked copy of your safe, your safe too.');
  safe.makeSpare = async () => null;
  viaSafe.card.remove();
  viaSafe.card = null;
  assert.equal(await viaSafe.cards.makeSpare(), null, 'the safe stayed shut');
  assert.equal(viaSafe.card, null);
});

test('printSheet fills the one in-page sheet, names the print job, prints, and empties it afterwards', () => {
  const ctx = makeCtx();
  ctx.doc.title = 'Quorins';
  const during = [];
  ctx.win.print = () => during.push([ctx.doc.title, ctx.doc.querySelector('.print-sheet .print-code').textContent]);
  const text = 'Made <b>today</b>.';
  const sheet = printSheet(ctx, { title: 'Quorins spare key', heading: 'Quorins spare key', code: 'AAAAA-BBBBB', text });
  printSheet(ctx, { title: 'Quorins spare key', heading: 'Quorins spare key', code: 'CCCCC-DDDDD', text });
  assert.deepEqual(during, [['Quorins spare key', 'AAAAA-BBBBB'], ['Quorins spare key', 'CCCCC-DDDDD']]);
  assert.equal(ctx.doc.querySelectorAll('.print-sheet').length, 1);
  assert.equal(sheet.querySelector('p').textContent, text, 'text, never markup');
  assert.equal(sheet.querySelector('b'), null);
  ctx.win.dispatchEvent(new ctx.win.Event('afterprint'));
  assert.equal(sheet.childNodes.length, 0);
  assert.equal(ctx.doc.title, 'Quorins');
});

test('getting things back: the choices by what could open; the spare key card; asking the team', async () => {
  for (const [state, text, choices] of [
    [{ spareCouldOpen: true, teamCouldOpen: true }, LINES.both, ['I have a spare key', 'Ask the team', 'Not now']],
    [{ spareCouldOpen: true }, LINES.spareOnly, ['I have a spare key', 'Not now']],
    [{ teamCouldOpen: true }, LINES.teamOnly, ['Ask the team', 'Not now']],
  ]) {
    const h = cardsOn({ noteLock: noteLockIn(state) });
    await h.cards.getBack();
    assert.deepEqual(h.asked.map((a) => a.slice(0, 2)), [[text, choices]]);
  }
  const lost = cardsOn({ noteLock: noteLockIn() });
  await lost.cards.getBack();
  assert.deepEqual([lost.asked, lost.said], [[], [[LINES.lost, 8]]]);

  const noteLock = noteLockIn({ spareCouldOpen: true, waiting: true });
  const h = cardsOn({ noteLock, answers: ['I have a spare key'] });
  await h.cards.getBack();
  const field = h.card.querySelector('input.code-in');
  assert.equal(field.placeholder, SPARE_PLACEHOLDER);
  const err = h.card.querySelector('.err');
  assert.equal(err.hidden, true);
  for (const [typed, shown] of [
    ['AAAAA-BBBBB', LINES.typeAll],
    ['ZZZZZ-BBBBB-CCCCC-DDDDD-EEEEE', LINES.wrongKey],
  ]) {
    field.value = typed;
    h.click('Get my things back');
    await flush();
    assert.deepEqual([err.hidden, err.textContent], [false, shown], typed);
  }
  assert.deepEqual(noteLock.used, ['ZZZZZ-BBBBB-CCCCC-DDDDD-EEEEE'], 'a short code is not tried');
  field.value = 'aaaaa bbbbb ccccc ddddd eeeee';
  h.click('Get my things back');
  await flush();
  assert.equal(h.card, null);
  assert.deepEqual(h.said, [[LINES.back, 5]]);

  const team = cardsOn({ noteLock: noteLockIn({ teamCouldOpen: true, waiting: true }), answers: ['Ask the team'] });
  await team.cards.getBack();
  assert.deepEqual(team.calls, [['ask', 'BMINE', 'Linux computer']]);
  assert.deepEqual(team.said, [[LINES.asked, 7]]);
  // While it runs, the panel counts the days and the nudge keeps quiet.
  const box = team.ctx.el('div');
  team.cards.panel(box);
  assert.deepEqual([...box.querySelectorAll('.lockline')].map((l) => l.textContent), ['Spare keyMake one', 'Back in 7 days']);
});

test('recovery requests: another device\'s asked about once, "No, stop it" cancels; this device\'s done one restores', async () => {
  const other = { id: 'r1', pub: 'BOTHER', device: 'Android phone', state: 'waiting', until: 0 };
  const h = cardsOn({ noteLock: noteLockIn(), request: other, answers: ['No, stop it'] });
  await h.cards.tick();
  await h.cards.tick();
  assert.deepEqual(h.asked, [[LINES.someone('Android phone'), ['Yes, it was me', 'No, stop it'], 600]]);
  assert.deepEqual(h.calls, ['status', 'cancel', 'status']);
  assert.deepEqual(h.said, [[LINES.stopped, 5]], 'said though the cancel failed');
  h.request = { ...other, id: 'r3', device: '' };
  h.answers.push('Yes, it was me');
  await h.cards.tick();
  assert.equal(h.asked[1][0], LINES.someone('a new device'));
  assert.equal(h.calls.includes('cancel', 3), false);
  h.request = new Error('offline');
  await h.cards.tick();
  assert.equal(h.asked.length, 2, 'a failed status is no request');

  // This device's request, done: the service's reply (made by Python) opens here.
  const w = world();
  const { key } = await recoveryPair();
  const A = await w.device({ items: ['likes tea'], recoveryKey: key });
  w.clock.advance(DAY);
  const N = await w.device();
  await N.notes.mergeData(await A.notes.exportData());
  const payload = { locks: [lockOf(A)], e2e: await A.e2e.share() };
  const { reply } = python({ reply: { pub: N.lock.pub, text: JSON.stringify(payload) } });
  const mine = cardsOn({ noteLock: N.notes, lock: N.lock, request: { id: 'r9', pub: N.lock.pub, state: 'waiting', until: 1 } });
  await mine.cards.tick();
  assert.deepEqual(mine.said, []);
  assert.deepEqual(mine.asked, [], 'no nudge while its own request runs');
  mine.request = { id: 'r9', pub: N.lock.pub, state: 'done', reply };
  await mine.cards.tick();
  assert.deepEqual(mine.calls, ['status', 'status', 'taken']);
  assert.deepEqual(mine.said, [[LINES.back, 5]]);
  assert.deepEqual(N.texts(), ['likes tea']);
  assert.equal(N.notes.waiting, false);
});

test('the nudge toward the older device: once a day, "That device is gone" leads to getting things back; the panel', async () => {
  const h = cardsOn({ noteLock: noteLockIn({ waiting: true, teamCouldOpen: true }), answers: ['That device is gone', 'Not now'] });
  await h.cards.tick();
  assert.deepEqual(h.asked.map((a) => a.slice(0, 2)), [
    [LINES.nudge, ['Okay', 'That device is gone']],
    [LINES.teamOnly, ['Ask the team', 'Not now']],
  ]);
  h.ctx.clock.advance(DAY - 1);
  await h.cards.tick();
  assert.equal(h.asked.length, 2);
  h.ctx.clock.advance(1);
  await h.cards.tick();
  assert.equal(h.asked.length, 3);
  assert.equal(h.ctx.store.get('spareAsked'), null, 'no offer while waiting');

  const box = h.ctx.el('div');
  h.cards.panel(box);
  const lines = [...box.querySelectorAll('.lockline')];
  assert.deepEqual(lines.map((l) => l.querySelector('span').textContent), ['Spare key', LINES.otherDevice]);
  assert.deepEqual(lines.map((l) => l.querySelector('button').textContent), ['Make one', 'Get my things back']);
  const made = cardsOn({ noteLock: noteLockIn({ hasSpare: true }) });
  const box2 = made.ctx.el('div');
  made.cards.panel(box2);
  assert.deepEqual([box2.textContent, box2.querySelectorAll('.lockline').length], ['Spare keyMadeMake a new one', 1]);
  made.signedIn = false;
  const box3 = made.ctx.el('div');
  made.cards.panel(box3);
  assert.equal(box3.childNodes.length, 0);
});

test('the start: the note lock and its cards in main only; the Account card\'s "safe" lines; ticks at 40 s and every 15 minutes', async () => {
  // No frames: the clock runs the start's timers only.
  const steps = START_STEPS.filter((s) => s.n !== 22);
  const { ctx } = started({ initial: { 'quorins.cloudToken': 'tok', 'quorins.adult': 'yes' }, steps, frames: false });
  assert.equal(typeof ctx.noteLock?.exportData, 'function');
  assert.equal(typeof ctx.spareCards?.tick, 'function');
  await Promise.all([ctx.lock.ready, ctx.memory.ready]);
  const asked = [];
  ctx.cloud.recovery = { status: async () => { asked.push(ctx.clock.now()); return { request: null }; } };
  const t0 = ctx.clock.now();
  ctx.clock.advance(40_000 - 1);
  assert.deepEqual(asked, []);
  ctx.clock.advance(1);
  await flush();
  ctx.clock.advance(900_000);
  await until(() => asked.length === 2);
  assert.deepEqual(asked.map((t) => t - t0), [40_000, 940_000]);

  const card = ctx.openAccount();
  const safe = card.querySelector('.asec[data-key="safe"]');
  assert.equal(safe.querySelector('.lockline').textContent, 'Spare keyMake one');
  // "Make one" shows the new key; the note lock holds its spare.
  safe.querySelector('button').click();
  await until(() => ctx.cards.kind() === 'lockspare');
  assert.equal(ctx.noteLock.hasSpare, true);

  const p2 = started({ label: 'p2', steps, frames: false }).ctx;
  assert.deepEqual([p2.noteLock, p2.spareCards], [null, null]);
});
