// The page-to-native bridge through the real web view: argument failures word for word, byte
// bodies, out-of-order answers, and where a call may come from.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { shellModule, startApp } from './webdriver.mjs';
import { booted, call, callBytes } from './helpers.mjs';

let s;
before(async () => {
  s = await startApp();
  await booted(s);
});
after(async () => s?.close());

test('dispatcher answers with its exact failure texts', async () => {
  const cases = [
    // [command, args (or bytes when `bytes` is set), expected {ok} or {err}]
    { cmd: 'Quit', args: {}, want: { err: 'Command Quit not found' } },
    { cmd: 'test', args: {}, want: { err: 'Command test not found' } },
    { cmd: 'n'.repeat(100000), args: {}, want: { err: `Command ${'n'.repeat(60)}\u2026 not found` } },
    { cmd: 'test_flag', args: {},
      want: { err: 'invalid args `on` for command `test_flag`: command test_flag missing required key on' } },
    { cmd: 'test_flag', args: { on: null },
      want: { err: 'invalid args `on` for command `test_flag`: invalid type: null, expected a boolean' } },
    { cmd: 'test_flag', bytes: [1, 2, 3],
      want: { err: 'invalid args `on` for command `test_flag`: command test_flag expected a value for key on but the IPC call used a bytes payload' } },
    { cmd: 'test_flag', args: { on: true, x: 1 }, want: { ok: true } },
    { cmd: 'test_none', bytes: [1, 2, 3], want: { ok: null } },
    { cmd: 'test_opt', args: { withVecs: null }, want: { ok: 'none' } },
    { cmd: 'test_u64', args: { at: -1, len: 'x' },
      want: { err: 'invalid args `at` for command `test_u64`: invalid value: integer `-1`, expected u64' } },
    { cmd: 'test_fail', args: { text: 'I can\u2019t find that file.' }, want: { err: 'I can\u2019t find that file.' } },
  ];
  for (const c of cases) {
    const got = c.bytes ? await callBytes(s, c.cmd, c.bytes) : await call(s, c.cmd, c.args);
    assert.deepEqual(got, c.want, `${c.cmd} ${JSON.stringify(c.args ?? c.bytes)}`);
  }
});

test('the calling window is told by the native side, not by the page', async () => {
  assert.deepEqual(await call(s, 'test_label', { label: 'p2' }), { ok: 'main' });
  // A message without this window's token is refused before the dispatcher sees it.
  const forged = await s.execute(`return window.webkit.messageHandlers.quorins
    .postMessage({ t: 'guess', c: 'test_label', a: {} })`);
  assert.deepEqual(forged, { err: 'Not from this window.' });
  const forgedBytes = await s.execute(`const r = await fetch('/__invoke/test_bytes', { method: 'POST', body: 'x' });
    return [r.status, await r.text()]`);
  assert.deepEqual(forgedBytes, [403, 'Not from this window.']);
});

test('a 4 MiB byte body comes back byte for byte, and byte answers reach JSON calls', async () => {
  const r = await s.execute(
    `const m = await import(arguments[0]);
     const n = 4 << 20, sent = new Uint8Array(n);
     let x = 2463534242;
     for (let i = 0; i < n; ++i) { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; sent[i] = x & 255; }
     const back = new Uint8Array(await m.invoke('test_bytes', sent, { headers: { at: '0', id: 'a b' } }));
     let same = back.length === n;
     for (let i = 0; same && i < n; ++i) same = back[i] === sent[i];
     const made = new Uint8Array(await m.invoke('test_make_bytes', { n: 1000 }));
     let pattern = made.length === 1000;
     for (let i = 0; pattern && i < 1000; ++i) pattern = made[i] === ((i * 7 + 3) & 255);
     let badOffset;
     try { await m.invoke('test_bytes', new Uint8Array(1), { headers: { at: 'x1' } }); } catch (e) { badOffset = e; }
     return { len: back.length, same, pattern, badOffset };`,
    shellModule('core'));
  assert.deepEqual(r, { len: 4 << 20, same: true, pattern: true, badOffset: 'bad offset' });
});

test('a slow mode A command does not hold up a quick one', async () => {
  const r = await s.execute(
    `const m = await import(arguments[0]);
     let slowDone = false;
     const slow = m.invoke('test_slow').then((v) => { slowDone = true; return v; });
     const quick = [];
     for (let i = 0; i < 5; ++i) quick.push(await m.invoke('test_flag', { on: i % 2 === 0 }));
     const before = slowDone;
     await m.invoke('test_release');
     return { quick, before, slow: await slow };`,
    shellModule('core'));
  assert.deepEqual(r, { quick: [true, false, true, false, true], before: false, slow: 'slow done' });
});

test('thousands of mode A calls at once are all answered, and the app stays up', async () => {
  // Answers are sent on the main thread while the worker that made each may still hold it.
  const r = await s.execute(
    `const m = await import(arguments[0]);
     let n = 0, wrong = 0;
     for (let round = 0; round < 15; ++round) {
       const batch = [];
       for (let i = 0; i < 1000; ++i)
         batch.push(m.invoke('test_u64', { at: round, len: i }).then((v) => { ++n; if (v[0] !== round || v[1] !== i) ++wrong; }));
       await Promise.all(batch);
     }
     return { n, wrong };`,
    shellModule('core'));
  assert.deepEqual(r, { n: 15000, wrong: 0 });
  assert.deepEqual(await call(s, 'test_label'), { ok: 'main' });
});

test('text cut inside a surrogate pair still arrives; a huge wrong-typed value is not echoed whole', async () => {
  const r = await s.execute(
    `const m = await import(arguments[0]);
     const high = String.fromCharCode(0xd800), low = String.fromCharCode(0xdc00);
     const id = await m.invoke('memory_add', { kind: 'fact', text: 'a' + high + 'b', tags: low, at: 1 });
     const item = (await m.invoke('memory_all', {})).items.find((x) => x.id === id);
     let long;
     try { await m.invoke('test_flag', { on: 'x'.repeat(1 << 20) }); } catch (e) { long = e; }
     return { text: item.text, tags: item.tags, long };`,
    shellModule('core'));
  assert.equal(r.text, 'a\uFFFDb');
  assert.equal(r.tags, '\uFFFD');
  assert.equal(r.long, `invalid args \`on\` for command \`test_flag\`: invalid type: string "${'x'.repeat(60)}\u2026", expected a boolean`);
});
