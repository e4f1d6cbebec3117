// The message store between page contexts on one fake relay (tests/fakes/relay.mjs) over real
// sockets (npm ws), with the real device lock, relay client and friend sealing, IndexedDB from
// fake-indexeddb and node's Web Crypto; attachments go through the fake's HTTP /drop. Sockets run
// in real time; each store's own timers (the 15 s send wait, typing, delivery marks) run on its
// fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { IDBFactory } from 'fake-indexeddb';
import { makeCtx, memoryStorage } from './support/fakes.mjs';
import { pair, until, withRelay } from './support/friendPages.mjs';
import { E2e } from '../../web/js/friends/seal.js';
import { DEVICE_DELAYS } from '../../web/js/friends/devices.js';
import { createMessages, MESSAGE_DELAYS, TEXT_MAX } from '../../web/js/friends/messages.js';
import { sealedSize } from '../../web/js/drops/sink.js';

const stateOf = (c, cid) => c.messages.list([...c.messages.recs.values()].find((r) => r.cid === cid)?.peer ?? '').find((r) => r.cid === cid)?.state;

test('Sent, Delivered, Read between two pages; with read marks off on either side only Delivered', async () => {
  const cases = [
    { a: 'on', b: 'on', last: 'read' },
    { a: 'on', b: 'off', last: 'got', quiet: true },
    { a: 'off', b: 'on', last: 'got' },
  ];
  for (const c of cases) {
    await withRelay(async (relay, make) => {
      const { a, b, aid, bid } = await pair(relay, make);
      a.messages.receipts(c.a === 'on');
      b.messages.receipts(c.b === 'on');
      const long = `<b>hi</b> ${'x'.repeat(2500)}`;
      const sent = a.messages.send(bid, `  ${long}  `);
      assert.equal(sent.state, 'sending');
      assert.equal(sent.text, long.slice(0, TEXT_MAX));
      await until(() => a.messages.last(bid)?.state === 'sent', 'Sent');
      await until(() => b.arrivals.length === 1, 'the arrival');
      const got = b.messages.last(aid);
      assert.equal(got.text, long.slice(0, TEXT_MAX), 'shown as it came, cut to 2,000');
      assert.equal(got.mine, false);
      assert.equal(got.cid, sent.cid);
      assert.equal(b.messages.unread(aid), 1);
      assert.equal(b.messages.unreadAll(), 1);
      // Delivered once arrivals pause.
      b.fake.clock.advance(MESSAGE_DELAYS.gotMark - 1);
      assert.equal(relay.log.some((f) => f.t === 'mark'), false);
      b.fake.clock.advance(1);
      await until(() => a.messages.last(bid).state === 'got', 'Delivered');
      assert.equal(b.messages.readUpTo(aid), true);
      assert.equal(b.messages.unread(aid), 0);
      const read = await relay.next((f) => f.t === 'mark' && f.frame.kind === 'read');
      assert.equal(read.frame.quiet === true, !!c.quiet, 'quiet while read marks are off here');
      if (c.last === 'read') await until(() => a.messages.last(bid).state === 'read', 'Read');
      else {
        // What comes in is handled in order: once a later frame is in, the read mark was seen.
        relay.inject(a.friends.key, { t: 'typing', from: bid, on: true });
        await until(() => a.messages.isTyping(bid), 'the frame after the read mark');
        assert.equal(a.messages.last(bid).state, 'got', `${c.a}/${c.b}`);
      }
      // The 15 s send wait found it taken: it stays.
      a.fake.clock.advance(MESSAGE_DELAYS.sendWait);
      assert.equal(a.messages.last(bid).state, c.last);
    });
  }
});

test('typing lasts 6 s, ends with a message, and is not sent with read marks off', async () => {
  await withRelay(async (relay, make) => {
    const { a, b, aid, bid } = await pair(relay, make);
    assert.equal(b.messages.typing(aid, true), true);
    await until(() => a.messages.isTyping(bid), 'typing');
    a.fake.clock.advance(MESSAGE_DELAYS.typing - 1);
    assert.equal(a.messages.isTyping(bid), true);
    a.fake.clock.advance(1);
    assert.equal(a.messages.isTyping(bid), false);
    b.messages.typing(aid, true);
    await until(() => a.messages.isTyping(bid), 'typing again');
    b.messages.send(aid, 'done');
    await until(() => a.arrivals.length === 1, 'the message');
    assert.equal(a.messages.isTyping(bid), false, 'a message ends it');
    b.messages.receipts(false);
    assert.equal(b.messages.typing(aid, true), false);
  });
});

test('catch-up: a page that was away gets what came meanwhile in order, page by page, and sends what waited', async () => {
  await withRelay(async (relay, make) => {
    const storage = memoryStorage();
    const idb = new IDBFactory();
    const { a, b, aid, bid } = await pair(relay, make, { b: { storage, idb } });
    a.messages.send(bid, 'before');
    await until(() => b.arrivals.length === 1, 'the first');
    await until(() => Number(storage.getItem('quorins.msgSeq')) > 0, 'msgSeq kept');
    const seqBefore = Number(storage.getItem('quorins.msgSeq'));
    b.friends.stop();
    await until(() => !a.friends.list.get(bid)?.online, 'B offline');
    for (const t of ['one', 'two', 'three']) a.messages.send(bid, t);
    await until(() => a.messages.list(bid).every((r) => r.state === 'sent'), 'all taken');
    // B's own line, written while the relay was out of reach.
    const waiting = b.messages.send(aid, 'written offline');
    assert.equal(waiting.state, 'sending');

    const from = relay.log.length;
    const b2 = make({ storage, idb });
    await until(() => b2.messages.list(aid).length === 5, 'the catch-up');
    assert.deepEqual(b2.messages.list(aid).filter((r) => !r.mine).map((r) => r.text), ['before', 'one', 'two', 'three']);
    const sinces = relay.log.slice(from).filter((f) => f.t === 'since').map((f) => f.frame.after);
    assert.equal(sinces[0], seqBefore, 'from the last handled number');
    assert.ok(sinces.length >= 2, 'the relay said there was more');
    await until(() => a.messages.list(bid).some((r) => r.text === 'written offline'), 'what waited went out');
    await until(() => b2.messages.list(aid).find((r) => r.text === 'written offline').state !== 'sending', 'taken');
    assert.equal(b2.messages.unread(aid), 4);
  }, { mboxPage: 2 });
});

test('catch-up page by page: an item that comes in between pages does not make the next page skip ahead', async () => {
  await withRelay(async (relay, make) => {
    const storage = memoryStorage();
    const idb = new IDBFactory();
    const { a, b, aid, bid } = await pair(relay, make, { b: { storage, idb } });
    b.friends.stop();
    await until(() => !a.friends.list.get(bid)?.online, 'B offline');
    const texts = ['1', '2', '3', '4', '5', '6'];
    for (const t of texts) a.messages.send(bid, t);
    await until(() => a.messages.list(bid).every((r) => r.state === 'sent'), 'all taken');
    const from = relay.log.length;
    const firstPage = relay.next((f) => f.t === 'since' && f.key === b.friends.key);
    const b2 = make({ storage, idb });
    await firstPage;
    // Right behind the first page: a mark numbered far past the rest of the mailbox.
    relay.inject(b2.friends.key, { t: 'mbox', seq: 999999, k: 'mk', cid: 'unknown1', from: aid, peer: aid, at: 1, kind: 'got' });
    await until(() => b2.messages.list(aid).length === texts.length, 'every page');
    assert.deepEqual(b2.messages.list(aid).map((r) => r.text), texts);
    assert.equal(relay.log.slice(from).filter((f) => f.t === 'since').length, 3);
    await until(() => !b2.messages.catching, 'the catch-up over');
    assert.equal(b2.store.get('msgSeq'), '999999', 'then the highest number is kept');
  }, { mboxPage: 2 });
});

test('a message sealed with a friend\'s changed key waits for "Yes, it\'s them", then the catch-up starts just before it', async () => {
  await withRelay(async (relay, make) => {
    const { a, b, aid, bid } = await pair(relay, make, { b: { devices: true } });
    a.messages.send(bid, 'old key');
    await until(() => b.arrivals.length === 1);
    // A's account takes an older pair (another of its devices had one): its key changes.
    const olderStore = makeCtx().store;
    const older = new E2e(olderStore, globalThis.crypto, () => 1);
    await older.ready;
    assert.equal(await a.friends.takeKey(await older.share()), true);
    await until(() => b.friends.newKeys.has(aid), 'the new key waits at B');
    a.messages.send(bid, 'new key');
    await until(() => Number(b.store.get('msgHeld')) > 0, 'held');
    const held = Number(b.store.get('msgHeld'));
    // Another friend's message comes after it and is handled: msgSeq is past the held one now.
    const c = make();
    await until(() => c.friends.ready);
    c.friends.send({ t: 'join', code: relay.codeOf(b.friends.key) });
    await until(() => c.friends.keyFor(bid), 'C linked');
    c.messages.send(bid, 'from C');
    await until(() => Number(b.store.get('msgSeq')) > held, 'msgSeq past the held one');
    // The own devices' module asks; until the answer only the old message shows.
    b.fake.clock.advance(DEVICE_DELAYS.keyAsk);
    assert.equal(b.cards.kind(), 'approve');
    assert.deepEqual(b.messages.list(aid).map((r) => r.text), ['old key'], 'not before the answer');
    [...b.cards.node.querySelectorAll('button')].find((x) => x.textContent === "Yes, it's them").click();
    assert.equal(b.cards.isOpen(), false, 'the question went');
    const since = await relay.next((f) => f.t === 'since' && f.key === b.friends.key);
    assert.equal(since.frame.after, held - 1);
    await until(() => b.messages.list(aid).length === 2, 'shown after the answer');
    assert.equal(b.messages.last(aid).text, 'new key');
    assert.equal(b.store.get('msgHeld'), '0');
  });
});

test('attachments: a file goes up sealed and the friend opens it; an upload refused fails with its words; retry', async () => {
  await withRelay(async (relay, make) => {
    const { a, b, aid, bid } = await pair(relay, make);
    const bytes = randomBytes(1048576 + 321);
    const ups = [];
    a.messages.uploading = (r) => ups.push(r.up);
    const thumb = `data:image/jpeg;base64,${Buffer.from(randomBytes(60)).toString('base64')}`;
    const rec = a.messages.send(bid, 'look', {
      blob: new Blob([bytes], { type: 'image/jpeg' }), kind: 'photo', name: 'a/b:c.jpg', type: 'image/jpeg', w: 1600.4, h: 1066.6, thumb,
    });
    assert.deepEqual(rec.att, { kind: 'photo', name: 'abc.jpg', type: 'image/jpeg', size: bytes.length, w: 1600, h: 1067, thumb });
    await until(() => b.arrivals.length === 1, 'the photo message');
    assert.ok(ups.length >= 2 && ups.at(-1) === 1, 'upload progress');
    const got = b.messages.last(aid);
    const { id, k, ...theirs } = got.att;
    const { sent, id: ownId, k: ownK, ...mine } = rec.att;
    assert.deepEqual([theirs, id, k], [mine, ownId, ownK], 'the friend has what was sent, placement too');
    assert.equal(sent, true);
    assert.equal(relay.drops()[0].size, sealedSize(bytes.length));
    const progress = [];
    const blob = await b.messages.fileOf(got, (f) => progress.push(f));
    assert.deepEqual(Buffer.from(await blob.arrayBuffer()), bytes);
    assert.equal(blob.type, 'image/jpeg');
    assert.equal(progress.at(-1), 1);
    // Kept now: no second download.
    relay.http.length = 0;
    await b.messages.fileOf(got);
    assert.equal(relay.http.length, 0);
    await b.messages.fileDel(got.cid);
    await b.messages.fileOf(got);
    assert.equal(relay.http.length, 1);
    // Own copy is kept from the send.
    assert.deepEqual(Buffer.from(await (await a.messages.fileOf(rec)).arrayBuffer()), bytes);

    // Refused by the relay: failed with its words, the message not posted.
    relay.failNext(413, { body: { error: 'That file is too big.' } });
    const big = a.messages.send(bid, '', { blob: new Blob([randomBytes(10)]), kind: 'file', name: '', type: 'bad type' });
    assert.deepEqual(big.att, { kind: 'file', name: 'File', type: 'application/octet-stream', size: 10 });
    await until(() => big.state === 'failed', 'failed');
    assert.equal(big.why, 'That file is too big.');
    assert.equal(a.messages.retry(big.cid), true);
    await until(() => big.state === 'sent', 'sent on retry');
    await until(() => b.arrivals.length === 2);
    assert.equal(b.messages.last(aid).att.name, 'File');
    // Cancelled while sending: gone here, nothing goes out.
    const stopped = a.messages.send(bid, 'never', { blob: new Blob([randomBytes(5000)]), kind: 'file', name: 'x.bin', type: 'application/octet-stream' });
    assert.equal(a.messages.cancel(stopped.cid), true);
    assert.equal(a.messages.list(bid).some((r) => r.cid === stopped.cid), false);
  });
});

test('what comes in sealed is checked: bad attachments dropped with the text kept, reactions, replies, unknown answers', async () => {
  await withRelay(async (relay, make) => {
    const { a, b, aid, bid } = await pair(relay, make);
    const first = a.messages.send(bid, 'hello');
    await until(() => b.arrivals.length === 1);
    let seq = 1000;
    /** A message from A as A would seal it, put in B's mailbox by the relay. */
    const fromA = async (payload, extra = {}) => {
      const box = await a.friends.e2e.seal(JSON.stringify(payload), b.friends.e2e.pub);
      seq += 1;
      relay.inject(b.friends.key, { t: 'mbox', seq, k: 'm', cid: `c${seq}xxxxxxx`, from: aid, peer: aid, pub: a.friends.e2e.pub, box, at: 2e12 + seq, ...extra });
      return `c${seq}xxxxxxx`;
    };
    const good = { id: 'a'.repeat(24), k: 'B'.repeat(43), kind: 'file', size: 10, name: 'n.txt', type: 'text/plain' };
    const bad = [
      { ...good, id: 'A'.repeat(24) }, { ...good, k: 'short' }, { ...good, kind: 'video' }, { ...good, size: 0 },
      { ...good, size: 104857601 }, { ...good, size: 2.5 }, { ...good, type: 'text' }, { ...good, type: 'x/'.padEnd(81, 'y') },
      { ...good, kind: 'photo', thumb: 'data:image/png;base64,AAAAAAAAAAAAAAAAAAAAAAAA' },
      { ...good, kind: 'photo', thumb: `data:image/jpeg;base64,${'A'.repeat(3001)}` },
      { ...good, kind: 'photo', thumb: 'javascript:alert(1)' },
    ];
    for (const att of bad) await fromA({ v: 1, text: 'kept', att });
    await until(() => b.messages.list(aid).length === 1 + bad.length, 'all of them');
    for (const r of b.messages.list(aid).slice(1)) {
      assert.equal(r.text, 'kept');
      assert.equal(r.att, undefined, JSON.stringify(r));
    }
    // Names are cleaned, a missing type and name take their defaults, a sticker only as a PNG photo.
    const cleaned = await fromA({ v: 1, text: '', att: { ...good, kind: 'photo', name: '..\\\\evil\u0007<x>.png', type: undefined, sticker: true } });
    await until(() => b.messages.list(aid).some((r) => r.cid === cleaned));
    assert.deepEqual(b.messages.list(aid).find((r) => r.cid === cleaned).att,
      { ...good, kind: 'photo', name: '..evilx.png', type: 'application/octet-stream' });
    // Without text or attachment, or with a text that is not one: nothing.
    const before = b.messages.list(aid).length;
    await fromA({ v: 1, text: '' });
    await fromA({ v: 1, text: 5 });
    await fromA({ v: 1, text: 'bad box' }, { box: { iv: 'AAAA', ct: 'AAAA' } });
    const last = await fromA({ v: 1, text: 'last', re: { cid: first.cid, t: 'hello'.repeat(40), w: 'you' } });
    await until(() => b.messages.list(aid).some((r) => r.cid === last));
    assert.equal(b.messages.list(aid).length, before + 1);
    assert.deepEqual(b.messages.last(aid).re, { cid: first.cid, text: 'hello'.repeat(28), self: true }, 'a reply to this side');

    // Reactions: the friend's shows as theirs and is told; twice the same takes own one back.
    const told = [];
    a.messages.reacted = (peer, r, kind) => told.push([peer, r.cid, kind]);
    b.messages.react(first.cid, 'love');
    await until(() => a.messages.list(bid)[0].rx?.them === 'love', 'the reaction');
    assert.deepEqual(told, [[bid, first.cid, 'love']]);
    b.messages.react(first.cid, 'love');
    assert.equal(b.messages.last(aid).rx?.me, undefined);
    await until(() => a.messages.list(bid)[0].rx?.them === undefined, 'taken back');
    assert.equal(b.messages.react(first.cid, 'angry'), false);

    // A relay answer for an unknown cid still moves msgSeq on; a refusal fails with its words.
    relay.inject(a.friends.key, { t: 'msgok', cid: 'nobody00', seq: 999999, at: 1 });
    await until(() => a.store.get('msgSeq') === '999999', 'msgSeq');
    const lost = a.messages.send(bid, 'too late');
    await until(() => lost.state === 'sent');
    relay.inject(a.friends.key, { t: 'msgno', cid: lost.cid, why: 'unlinked' });
    await until(() => lost.state === 'failed');
    assert.equal(lost.why, 'unlinked');
  });
});

test('sending waits 15 s for the relay; a failed message older than a day is not sent again by the catch-up', async () => {
  await withRelay(async (relay, make) => {
    const { a, bid } = await pair(relay, make);
    relay.accepting(false);
    // The relay swallows this one: no answer within 15 s.
    a.friends.post = ((post) => (m) => (m.t === 'msg' ? true : post.call(a.friends, m)))(a.friends.post);
    const lost = a.messages.send(bid, 'into the void');
    await until(() => a.messages.sendTimers.has(lost.cid), 'posted');
    a.fake.clock.advance(MESSAGE_DELAYS.sendWait - 1);
    assert.equal(lost.state, 'sending');
    a.fake.clock.advance(1);
    assert.equal(lost.state, 'failed');
    const recent = a.messages.send(bid, 'recent');
    await until(() => a.messages.sendTimers.has(recent.cid));
    a.fake.clock.advance(MESSAGE_DELAYS.sendWait);
    assert.equal(recent.state, 'failed');
    // A day later the first is a day old, the second not quite.
    a.fake.clock.advance(MESSAGE_DELAYS.resendAge - MESSAGE_DELAYS.sendWait);
    const posts = [];
    a.friends.post = ((post) => (m) => { posts.push(m); return post.call(a.friends, m); })(Object.getPrototypeOf(a.friends).post);
    relay.accepting(true);
    await a.messages.online();
    await until(() => posts.some((m) => m.t === 'msg'), 'a resend');
    assert.deepEqual(posts.filter((m) => m.t === 'msg').map((m) => m.cid), [recent.cid]);
    await until(() => recent.state === 'sent', 'the recent one went');
    assert.equal(lost.state, 'failed');
  });
});

test('own copies: a second device of the account shows what was sent from the first, marks cross both ways', async () => {
  await withRelay(async (relay, make) => {
    const { a, b, aid, bid } = await pair(relay, make);
    // The same account on another device: its relay key and friend pair, and the pinned keys.
    const twin = memoryStorage();
    for (const k of ['quorins.key', 'quorins.e2e', 'quorins.friendPubs']) twin.setItem(k, a.fake.storage.getItem(k));
    const a2 = make({ storage: twin });
    // The relay moves the bot to the new device: the first goes away and keeps a standby line.
    await until(() => a.friends.away && a.friends.sideReady && a2.friends.ready, 'away, with a standby line');
    const mine = a.messages.send(bid, 'from the first device');
    await until(() => mine.state === 'sent', 'taken over the standby line');
    await until(() => a2.messages.list(bid).length === 1, 'the own copy');
    const copy = a2.messages.list(bid)[0];
    assert.deepEqual([copy.cid, copy.mine, copy.text, copy.state], [mine.cid, true, 'from the first device', 'sent']);
    assert.equal(a2.arrivals.length, 0, 'an own copy is no arrival');
    await until(() => b.messages.list(aid).length === 1);
    b.fake.clock.advance(MESSAGE_DELAYS.gotMark);
    b.messages.readUpTo(aid);
    await until(() => mine.state === 'read' && copy.state === 'read', 'Read on both devices');

    // The friend answers; read on the second device, it is seen on the first without a mark of its own.
    b.messages.send(aid, 'hi both');
    await until(() => a.messages.unread(bid) === 1 && a2.messages.unread(bid) === 1, 'on both devices');
    const marks = relay.log.length;
    a2.messages.readUpTo(bid);
    await until(() => a.messages.unread(bid) === 0, 'seen on the first device too');
    assert.deepEqual(relay.log.slice(marks).filter((f) => f.t === 'mark').map((f) => f.key), [a2.friends.key]);
    // A reaction from the second device is this side's on the first, and no news to tell.
    const told = [];
    a.messages.reacted = (...args) => told.push(args);
    a2.messages.react(b.messages.last(aid).cid, 'cheer');
    a2.messages.react(copy.cid, 'love');
    await until(() => a.messages.last(bid).rx?.me === 'cheer' && mine.rx?.me === 'love', 'own reactions across');
    await until(() => b.messages.last(aid).rx?.them === 'cheer');
    assert.deepEqual(told, []);
  });
});

test('msgSeq and msgHeld read only whole numbers of at least 0', async () => {
  await withRelay(async (relay, make) => {
    for (const [stored, after] of [['7', 7], ['-3', 0], ['1.5', 0], ['1e400', 0], ['x', 0], [null, 0]]) {
      const storage = memoryStorage(stored === null ? {} : { 'quorins.msgSeq': stored, 'quorins.msgHeld': stored });
      const from = relay.log.length;
      const c = make({ storage });
      await until(() => relay.log.slice(from).some((f) => f.t === 'since'), `the catch-up with ${stored}`);
      assert.equal(relay.log.slice(from).find((f) => f.t === 'since').frame.after, after, String(stored));
      assert.equal(c.messages.held, after, String(stored));
      c.friends.stop();
    }
  });
});

test('messages leave in the order they were written, even when sealing one takes longer', async () => {
  await withRelay(async (relay, make) => {
    const { a, b, aid, bid } = await pair(relay, make);
    const seal = a.friends.e2e.seal.bind(a.friends.e2e);
    let calls = 0;
    // The first message's seal is slow (a busy page): the second must still wait for it.
    a.friends.e2e.seal = async (...args) => {
      calls += 1;
      if (calls <= 2) await new Promise((r) => setTimeout(r, 30));
      return seal(...args);
    };
    const sent = ['first', 'second', 'third'].map((t) => a.messages.send(bid, t));
    await until(() => b.messages.list(aid).length === 3, 'all three');
    assert.deepEqual(relay.log.filter((f) => f.t === 'msg').map((f) => f.frame.cid), sent.map((r) => r.cid));
    assert.deepEqual(b.messages.list(aid).map((r) => r.text), ['first', 'second', 'third']);
  });
});

test("a person's window keeps its own database and its messages there, with no relay to send them", async () => {
  for (const [label, name] of [['main', 'quorins-messages'], ['p2', 'quorins-messages-p2'], ['p3', 'quorins-messages-p3']]) {
    const idb = new IDBFactory();
    const ctx = makeCtx({ label });
    ctx.win.indexedDB = idb;
    ctx.friends = null;
    createMessages(ctx);
    const rec = ctx.messages.send('f0123456789ab', 'kept here');
    await ctx.messages.enqueue(() => {});
    assert.equal(rec.state, 'sending', label);
    assert.deepEqual((await idb.databases()).map((d) => [d.name, d.version]), [[name, 2]], label);
    // A page loaded again finds it.
    const again = makeCtx({ label });
    again.win.indexedDB = idb;
    again.friends = null;
    createMessages(again);
    await again.messages.ready;
    assert.deepEqual(again.messages.list('f0123456789ab').map((r) => [r.cid, r.text, r.state]), [[rec.cid, 'kept here', 'sending']], label);
    assert.equal(await again.messages.online(), false);
  }
});

test('an upload cut short by a page going away goes on from its placement when the page is back', async () => {
  await withRelay(async (relay, make) => {
    const storage = memoryStorage();
    const idb = new IDBFactory();
    const { a, b, aid, bid } = await pair(relay, make, { a: { storage, idb } });
    const bytes = randomBytes(2 * 1048576 + 17);
    // After the first piece the relay stops answering; this page then goes away.
    let once = false;
    a.messages.uploading = (r) => { if (r.up < 1 && !once) { once = true; relay.failNext(503, { times: 1000 }); } };
    const rec = a.messages.send(bid, 'big one', { blob: new Blob([bytes]), kind: 'file', name: 'big.bin', type: 'application/octet-stream' });
    // The second piece was refused: the page waits to try again (on its clock, which stands still).
    await until(() => relay.state.fails[0]?.times < 1000, 'the first piece, then silence');
    a.friends.stop();
    relay.state.fails.length = 0;
    relay.http.length = 0;
    const again = make({ storage, idb });
    await until(() => b.messages.list(aid).length === 1, 'sent after the page came back');
    const got = b.messages.last(aid);
    assert.equal(got.att.id, rec.att.id, 'the same drop');
    assert.deepEqual(relay.http.filter((h) => h.method !== 'GET' || h.path.endsWith('/have')).map((h) => `${h.method} ${h.path}`),
      [`GET /drop/${rec.att.id}/have`, `PUT /drop/${rec.att.id}`, `PUT /drop/${rec.att.id}`]);
    assert.deepEqual(Buffer.from(await (await b.messages.fileOf(got)).arrayBuffer()), bytes);
    assert.equal(again.messages.last(bid).state, 'sent');
  });
});
