// The friends' side over the relay, two page contexts in node on one fake relay
// (tests/fakes/relay.mjs, real sockets and HTTP on loopback), each beside its bare floor on the
// same relay in the same run, as a ratio:
//   - a message from send on one page until it is in the other page's list (sealing, the relay's
//     mailbox, opening, the store), beside a bare frame of the same length from one plain socket to
//     another through the relay;
//   - a 32 MiB file sealed and uploaded as a drop (piece by piece), beside one bare PUT of as many
//     bytes to a drop of the same size.
//   QUORINS_BENCH_QUICK=1 node bench/relay.mjs   (a few rounds, a small file; checks that it runs)
import { randomBytes } from 'node:crypto';
import { WebSocket } from 'ws';
import { startRelay } from '../tests/fakes/relay.mjs';
import { page, pair } from '../tests/web/support/friendPages.mjs';
import { dropUpload, sealedSize } from '../web/js/drops/sink.js';

const quick = !!process.env.QUORINS_BENCH_QUICK;
const MESSAGES = quick ? 5 : 200;
const WARM = quick ? 2 : 20;
const MIB = quick ? 2 : 32;
const DROPS = quick ? 1 : 5;

const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
};
const now = () => performance.now();

/** A plain socket greeted on the relay under a fresh key; `wait(pred)` answers the next frame pred takes. */
async function plainSocket(relay) {
  const key = randomBytes(24).toString('hex');
  const ws = new WebSocket(relay.url);
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const waiters = new Set();
  ws.on('message', (data) => {
    const frame = JSON.parse(String(data));
    for (const w of waiters) if (w.pred(frame)) { waiters.delete(w); w.resolve(frame); }
  });
  const wait = (pred) => new Promise((resolve) => waiters.add({ pred, resolve }));
  const hi = wait((m) => m.t === 'hi');
  ws.send(JSON.stringify({ t: 'hello', key, bot: 'pip', pub: '' }));
  await hi;
  return { key, id: relay.idOf(key), ws, wait };
}

const relay = await startRelay();
const pages = [];
let x = null;
let y = null;
try {
  const { a, b } = await pair(relay, (o) => { const c = page(relay, o); pages.push(c); return c; });
  const aid = relay.idOf(a.friends.key);
  const bid = relay.idOf(b.friends.key);
  x = await plainSocket(relay);
  y = await plainSocket(relay);
  const linked = x.wait((m) => m.t === 'linked');
  y.ws.send(JSON.stringify({ t: 'join', code: relay.codeOf(x.key) }));
  await linked;

  // (1) A line sent on one page until it is in the other page's list.
  const text = 'See you at the lake at six, bring the blue kite and something warm to drink.';
  let n = 0;
  const message = async () => {
    let t0 = 0;
    let cid = null;
    const shown = new Promise((resolve) => {
      const off = b.messages.onArrived((peer, rec) => { if (rec.cid === cid) { off(); resolve(now()); } });
    });
    t0 = now();
    cid = a.messages.send(bid, `${text} (${++n})`).cid;
    const t1 = await shown;
    if (!b.messages.list(aid).some((r) => r.cid === cid)) throw new Error('the message is not in the list');
    return t1 - t0;
  };
  await message();
  // The bare frame is as long as the sealed message frame the relay took.
  const msgFrame = relay.log.findLast((e) => e.t === 'msg' && e.key === a.friends.key);
  const shell = JSON.stringify({ t: 'bench', to: y.id, n: 0, pad: '' }).length;
  const pad = 'x'.repeat(Math.max(0, msgFrame.text.length - shell));
  let k = 0;
  const bare = async () => {
    const i = ++k;
    const got = y.wait((m) => m.t === 'bench' && m.n === i);
    const t0 = now();
    x.ws.send(JSON.stringify({ t: 'bench', to: y.id, n: i, pad }));
    await got;
    return now() - t0;
  };
  for (let i = 0; i < WARM; i++) { await message(); await bare(); }
  const sent = [];
  const floor = [];
  // Interleaved, each in turn first, so that a busy moment weighs on both alike.
  for (let i = 0; i < MESSAGES; i++) {
    if (i % 2) { sent.push(await message()); floor.push(await bare()); } else { floor.push(await bare()); sent.push(await message()); }
  }
  console.log(`message sent until in the other page's list: median ${f(pct(sent, 0.5))} ms, p90 ${f(pct(sent, 0.9))} ms over ${sent.length}; `
    + `bare ${msgFrame.text.length}-byte frame socket to socket through the relay: median ${f(pct(floor, 0.5))} ms, p90 ${f(pct(floor, 0.9))} ms; `
    + `ratio median ${f(pct(sent, 0.5) / pct(floor, 0.5))}x, p90 ${f(pct(sent, 0.9) / pct(floor, 0.9))}x`);

  // (2) A file uploaded as a sealed drop, beside one bare PUT of the sealed size.
  const plain = randomBytes(MIB << 20);
  const total = sealedSize(plain.length);
  const sealedBytes = randomBytes(total);
  const auth = { 'X-Quorins-Key': a.friends.key };
  const upload = async () => {
    const t0 = now();
    const place = await dropUpload({
      base: relay.base, key: a.friends.key, to: bid, blob: new Blob([plain]), kind: 'file', fetch, crypto: globalThis.crypto, timers: a.timers,
    });
    const t = now() - t0;
    if (relay.drops().find((d) => d.id === place.id)?.have !== total) throw new Error('the drop is not whole');
    return t;
  };
  const put = async () => {
    const t0 = now();
    const made = await fetch(`${relay.base}/drop/new?to=${bid}&size=${total}&kind=file`, { method: 'POST', headers: auth });
    const { id } = await made.json();
    const res = await fetch(`${relay.base}/drop/${id}?at=0`, {
      method: 'PUT', headers: { ...auth, 'Content-Type': 'application/octet-stream' }, body: sealedBytes,
    });
    const { have } = await res.json();
    const t = now() - t0;
    if (have !== total) throw new Error('the bare PUT was not taken whole');
    return t;
  };
  const ups = [];
  const puts = [];
  for (let i = 0; i < DROPS; i++) {
    if (i % 2) { ups.push(await upload()); puts.push(await put()); } else { puts.push(await put()); ups.push(await upload()); }
  }
  const rate = (ms) => `${f(MIB / (ms / 1000), 0)} MiB/s`;
  const mu = pct(ups, 0.5);
  const mp = pct(puts, 0.5);
  console.log(`${MIB} MiB dropUpload (sealed, ${Math.ceil(plain.length / 1048576)} pieces): median ${f(mu, 0)} ms (${rate(mu)}) over ${ups.length}; `
    + `bare fetch PUT of ${total} bytes: median ${f(mp, 0)} ms (${rate(mp)}); ratio (time) ${f(mu / mp)}x`);
} finally {
  for (const c of pages) c.friends.stop();
  x?.ws.close();
  y?.ws.close();
  await relay.stop();
}
