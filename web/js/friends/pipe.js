// The device pipe: a whole file from one of the person's own devices to another. Signalling goes
// as sealed own-device values (kind "pipe"); the bytes go on a line, in pieces of 64 KiB, each
// sealed with a key the device lock derives for the transfer ("pipe:" + transfer id). The
// receiver writes into the file sink from the first piece it still lacks, so a broken transfer
// resumes where the last whole piece ended.
//
// The line is the relay's pipe (its WebSocket address + "/pipe?c=" + transfer id), which joins
// the two ends. This desktop's web view has no WebRTC, so the session descriptions exchanged are
// placeholders: a data-channel offer and answer without candidates. A WebRTC peer gets no channel
// from them and asks for the relay line itself; this side asks for it right after the answer.
//
// createPipe({store, name, post, keyFor, subtle, randomBytes, clock, timers, openSocket, relayUrl,
//   relayKey, sink, status}) -> pipe {me, devices(ms), send(file, dev, opts), on(msg)}:
//   post(value) -> Promise<bool>: an own-device value sent (null: no relay line here);
//   keyFor(purpose) -> Promise<AES-GCM CryptoKey | null>: the device lock's derived key;
//   openSocket(url) -> a WebSocket; relayKey() -> this device's relay key;
//   sink() -> the file sink {max, open(id, file) -> {have, write(bytes, at), done()}}, asked at
//   the first offer; status({op: "coming", file, dev} | {op: "saved", file, dev, where}).
// startPipe(ctx) makes it on the page (every window; without a relay line `devices` answers []
// and `send` fails with a line), sets ctx.pipe and takes the own-device kind "pipe". It reads
// ctx.friends (self, key, url), ctx.lock, ctx.devices, ctx.store, ctx.win (crypto, WebSocket),
// ctx.clock, ctx.timers; when called: ctx.pipeSink(), ctx.onPipeStatus(s).
import { b64url, unb64url } from './seal.js';
import { outsideText, DEVICE_CHARS, WHY_CHARS } from './kinds.js';
import { cutChars } from '../page/helpers.js';
import { deviceKind } from '../page/platformTexts.js';

export const PIECE = 65536;
const NAME_CHARS = 120;
const TYPE_CHARS = 200;

export const PIPE_LIMITS = {
  waits: [0, 5000, 20000, 60000], // before attempts 1 to 4
  window: 256, // pieces in flight without an acknowledgement
  ackEvery: 64,
  stall: 60000, // the other end silent this long while it is awaited ends the attempt
  tick: 1000, // how often a wait looks at the time
  answer: 25000,
  relayAsk: 40000, // the receiver waits this long for the sender's "relay"
  join: 32000,
  buffer: 4 * 1024 * 1024, // a line takes more while less than this waits in its buffer
  poll: 30, // …looked at this often
  closeAfter: 500,
  devices: 1500,
};

export const PIPE_TEXTS = {
  tooBig: 'That one is too big for this device.',
  broken: "It didn't arrive in one piece.",
  unreachable: "I couldn't reach it. Try again when it's on.",
  noLine: "I can't reach your other devices from here.",
};

const DEV_ID = /^[A-Za-z0-9_-]{11}$/;
const TRANSFER_ID = /^[A-Za-z0-9_-]{24}$/;
const NONCE = /^[A-Za-z0-9_-]{11}$/;
const REF = /^[A-Za-z0-9_-]{1,64}$/;
const MID = /^[A-Za-z0-9_.-]{1,32}$/;
const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';
const isWhole = (v) => Number.isSafeInteger(v) && v >= 0;

// ---- line frames ----

export const FRAME = { piece: 1, start: 2, end: 3, result: 4, ack: 5 };

/** A frame: its type, then an unsigned 32-bit big-endian number when given, then the tail. */
export function frame(type, n = null, tail = null) {
  const head = n === null ? 1 : 5;
  const out = new Uint8Array(head + (tail ? tail.byteLength : 0));
  out[0] = type;
  if (n !== null) new DataView(out.buffer).setUint32(1, n >>> 0);
  if (tail) out.set(tail instanceof Uint8Array ? tail : new Uint8Array(tail), head);
  return out;
}

export const numberOf = (u8) => (u8.length >= 5 ? new DataView(u8.buffer, u8.byteOffset, u8.byteLength).getUint32(1) : -1);

/** A piece's IV: the nonce's 8 bytes, then the piece index (unsigned 32-bit big-endian). */
export function ivOf(nonceBytes, index) {
  const iv = new Uint8Array(12);
  iv.set(nonceBytes.subarray(0, 8));
  new DataView(iv.buffer).setUint32(8, index >>> 0);
  return iv;
}

export const pieceCount = (size) => Math.ceil(size / PIECE);

const bytesOf = (data) => (data instanceof Uint8Array ? data : data instanceof ArrayBuffer ? new Uint8Array(data)
  : ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : null);

// ---- placeholder session descriptions ----

const hexOf = (bytes, sep = '') => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join(sep);

/** A data-channel description without candidates: nothing can connect through it. */
export function placeholderSdp(type, mid, randomBytes) {
  const session = `1${Array.from(randomBytes(8), (b) => b % 10).join('')}`;
  return [
    'v=0',
    `o=- ${session} 2 IN IP4 127.0.0.1`,
    's=-',
    't=0 0',
    `a=group:BUNDLE ${mid}`,
    'a=msid-semantic: WMS',
    'm=application 9 UDP/DTLS/SCTP webrtc-datachannel',
    'c=IN IP4 0.0.0.0',
    `a=ice-ufrag:${hexOf(randomBytes(4))}`,
    `a=ice-pwd:${hexOf(randomBytes(12))}`,
    'a=ice-options:trickle',
    `a=fingerprint:sha-256 ${hexOf(randomBytes(32), ':').toUpperCase()}`,
    `a=setup:${type === 'offer' ? 'actpass' : 'active'}`,
    `a=mid:${mid}`,
    'a=sctp-port:5000',
    'a=max-message-size:262144',
    '',
  ].join('\r\n');
}

/** The media id of an offered description (its text, or {sdp}); "0" when it has none we can use. */
export function midOf(desc) {
  const text = isText(desc) ? desc : isText(desc?.sdp) ? desc.sdp : '';
  const m = /^a=mid:(\S+?)\s*$/m.exec(text);
  return m && MID.test(m[1]) ? m[1] : '0';
}

// ---- descriptions ----

/** The file description sent with an offer; null when the file has no usable size. */
export function describe(file, { kind, sid } = {}) {
  const size = Number(file?.size);
  if (!isWhole(size)) return null;
  const name = isText(file?.name) && file.name ? file.name : 'file';
  const out = { name: cutChars(name, NAME_CHARS), size, type: isText(file?.type) ? cutChars(file.type, TYPE_CHARS) : '' };
  if (kind !== undefined && kind !== null) {
    out.kind = kind;
    if (sid !== undefined) out.sid = sid;
  }
  return out;
}

/** An offer's description as this device keeps it, or null when the offer is to be ignored. */
export function offeredFile(m) {
  const f = m?.file;
  if (!isRecord(f) || !isText(f.name) || !isWhole(f.size) || !isText(m.nonce) || !NONCE.test(m.nonce)) return null;
  const out = { name: cutChars(outsideText(f.name, NAME_CHARS).trim() || 'file', NAME_CHARS), size: f.size, type: isText(f.type) ? outsideText(f.type, TYPE_CHARS) : '' };
  if (isText(f.kind)) {
    out.kind = cutChars(f.kind, 40);
    if (f.sid !== undefined) out.sid = isText(f.sid) ? cutChars(f.sid, 200) : f.sid;
  }
  return out;
}

const deviceName = (v) => outsideText(v, DEVICE_CHARS).trim();

// ---- the pipe ----

export function createPipe({
  store, name = deviceKind(), post = null, keyFor, subtle, randomBytes, clock, timers, openSocket, relayUrl = null,
  relayKey = () => '', sink, status = () => {}, limits = PIPE_LIMITS,
} = {}) {
  const L = { ...PIPE_LIMITS, ...limits };
  const now = () => clock.now();
  const hasLine = typeof post === 'function' && isText(relayUrl) && !!relayUrl;
  const base = hasLine ? relayUrl.replace(/\/+$/, '') : '';
  const me = loadId();
  const heres = new Map(); // ref -> [{id, name}]
  const waits = new Map(); // "answer:<id>" | "relay:<id>" -> {from, resolve}
  const receiving = new Set();

  function loadId() {
    const v = store.get('devId');
    if (isText(v) && DEV_ID.test(v)) return v;
    const id = b64url(randomBytes(8));
    store.set('devId', id);
    return id;
  }

  const sleep = (ms) => new Promise((resolve) => { timers.setTimeout(resolve, ms); });

  async function postValue(value) {
    if (!hasLine) return false;
    try { return (await post({ kind: 'pipe', from: me, ...value })) === true; } catch { return false; }
  }

  function tell(s) {
    try { status(s); } catch { /* the listener's own trouble */ }
  }

  /** The next message of that op for the transfer from that device, or null after ms. */
  function waitFor(op, id, from, ms) {
    const key = `${op}:${id}`;
    let timer = null;
    const done = new Promise((resolve) => {
      waits.set(key, { from, resolve });
      timer = timers.setTimeout(() => { if (waits.get(key)?.resolve === resolve) waits.delete(key); resolve(null); }, ms);
    });
    return {
      done: done.then((m) => { timers.clearTimeout(timer); return m; }),
      cancel() { const w = waits.get(key); if (w) { waits.delete(key); w.resolve(null); } },
    };
  }

  function settle(op, m) {
    const key = `${op}:${m.id}`;
    const w = waits.get(key);
    if (!w || w.from !== m.from) return;
    waits.delete(key);
    w.resolve(m);
  }

  // ---- the relay line ----

  /** A joined line for the transfer, or null. line: {send(u8), room(), close(), listen(fn), onClose, closed}. */
  function openLine(id) {
    return new Promise((resolve) => {
      let ws;
      try {
        ws = openSocket(`${base}/pipe?c=${encodeURIComponent(id)}`);
        ws.binaryType = 'arraybuffer';
      } catch { resolve(null); return; }
      let joined = false;
      let timer = null;
      // Frames that come with "joined" in one read wait until their reader listens.
      const early = [];
      let reader = null;
      const line = {
        closed: false,
        onClose: () => {},
        /** Hands every frame, those that came before too, to fn. */
        listen(fn) {
          reader = fn;
          while (early.length && reader === fn) fn(early.shift());
        },
        send(u8) {
          if (line.closed) return false;
          try { ws.send(u8); return true; } catch { return false; }
        },
        room: () => !line.closed && (Number(ws.bufferedAmount) || 0) < L.buffer,
        close() {
          if (line.closed) return;
          line.closed = true;
          try { ws.close(); } catch { /* already gone */ }
        },
      };
      const give = (v) => { timers.clearTimeout(timer); resolve(v); };
      timer = timers.setTimeout(() => {
        if (joined) return;
        joined = null;
        line.close();
        resolve(null);
      }, L.join);
      ws.onopen = () => {
        try { ws.send(JSON.stringify({ key: relayKey() })); } catch { /* the close tells */ }
      };
      ws.onmessage = (ev) => {
        if (isText(ev.data)) {
          if (joined === false && ev.data.includes('joined')) { joined = true; give(line); }
          return;
        }
        const u8 = joined ? bytesOf(ev.data) : null;
        if (!u8?.length) return;
        if (reader) reader(u8); else early.push(u8);
      };
      ws.onerror = () => {};
      ws.onclose = () => {
        const was = line.closed;
        line.closed = true;
        if (joined === false) { joined = null; give(null); return; }
        if (joined && !was) line.onClose();
      };
    });
  }

  // ---- who is on ----

  async function devices(ms = L.devices) {
    if (!hasLine) return [];
    const ref = b64url(randomBytes(6));
    const seen = [];
    heres.set(ref, seen);
    const until = sleep(ms);
    if (!await postValue({ op: 'who', ref })) { heres.delete(ref); return []; }
    await until;
    heres.delete(ref);
    return seen;
  }

  function here(m) {
    const seen = isText(m.ref) ? heres.get(m.ref) : null;
    if (seen && !seen.some((d) => d.id === m.from)) seen.push({ id: m.from, name: deviceName(m.name) });
  }

  // ---- sending ----

  /**
   * Waits until `ready()`: false when the line closed, the receiver gave its result, or it was
   * silent for the stall time while awaited. `s` is the attempt's state, `s.wake` its nudge.
   */
  async function awaitReceiver(s, ready) {
    for (;;) {
      if (ready()) return true;
      if (s.line.closed || s.result !== null || now() - s.heard >= L.stall) return false;
      await new Promise((resolve) => {
        const timer = timers.setTimeout(() => { s.wake = null; resolve(); }, L.tick);
        s.wake = () => { timers.clearTimeout(timer); s.wake = null; resolve(); };
      });
    }
  }

  async function waitRoom(line) {
    while (!line.room()) {
      if (line.closed) return false;
      await sleep(L.poll);
    }
    return true;
  }

  /** One attempt on a joined line: "done", "broken" or "failed". */
  async function sendOn(line, t) {
    const s = { line, start: null, acked: 0, windowed: false, result: null, heard: now(), wake: null };
    line.onClose = () => s.wake?.();
    line.listen((u8) => {
      s.heard = now();
      if (u8[0] === FRAME.start && s.start === null && u8.length >= 5) {
        s.start = Math.min(numberOf(u8), t.count);
        s.acked = s.start;
        s.windowed = u8[5] === 1;
      } else if (u8[0] === FRAME.ack && s.start !== null) {
        s.acked = Math.max(s.acked, numberOf(u8));
      } else if (u8[0] === FRAME.result && u8.length >= 2) {
        s.result = u8[1] === 1 ? 'done' : 'broken';
      }
      s.wake?.();
    });
    try {
      if (!await awaitReceiver(s, () => s.start !== null)) return s.result ?? 'failed';
      for (let i = s.start; i < t.count; i++) {
        // The stall time counts from when the window filled.
        if (s.windowed && i - s.acked >= L.window) s.heard = now();
        if (s.windowed && !await awaitReceiver(s, () => i - s.acked < L.window)) return s.result ?? 'failed';
        if (s.result !== null) return s.result;
        const at = i * PIECE;
        const plain = await t.file.slice(at, Math.min(t.size, at + PIECE)).arrayBuffer();
        const sealed = await subtle.encrypt({ name: 'AES-GCM', iv: ivOf(t.nonce, i) }, t.key, plain);
        if (!await waitRoom(line) || !line.send(frame(FRAME.piece, i, sealed))) return 'failed';
        try { t.onProgress?.((i + 1) / t.count); } catch { /* the caller's own trouble */ }
      }
      if (!line.send(frame(FRAME.end))) return 'failed';
      s.heard = now();
      await awaitReceiver(s, () => s.result !== null);
      return s.result ?? 'failed';
    } finally {
      line.close();
    }
  }

  /** One attempt: "done", "broken", "failed" or {no: text}. */
  async function attempt(t, dev) {
    const answer = waitFor('answer', t.id, dev.id, L.answer);
    const offered = await postValue({
      op: 'offer', id: t.id, to: dev.id, name, file: t.file0, nonce: t.nonceText,
      sdp: { type: 'offer', sdp: placeholderSdp('offer', '0', randomBytes) },
    });
    if (!offered) { answer.cancel(); return 'failed'; }
    const a = await answer.done;
    if (!a) return 'failed';
    if (a.no !== undefined) return { no: outsideText(a.no, WHY_CHARS).trim() || PIPE_TEXTS.unreachable };
    if (!await postValue({ op: 'relay', id: t.id, to: dev.id })) return 'failed';
    const line = await openLine(t.id);
    return line ? sendOn(line, t) : 'failed';
  }

  async function send(file, dev, { onProgress, kind, sid } = {}) {
    if (!hasLine) throw new Error(PIPE_TEXTS.noLine);
    const desc = describe(file, { kind, sid });
    if (!desc || !isRecord(dev) || !isText(dev.id) || !DEV_ID.test(dev.id) || dev.id === me) throw new Error(PIPE_TEXTS.unreachable);
    const id = b64url(randomBytes(18));
    const nonce = randomBytes(8);
    const key = await keyFor(`pipe:${id}`);
    if (!key) throw new Error(PIPE_TEXTS.unreachable);
    const t = {
      id, key, nonce, nonceText: b64url(nonce), file, file0: desc, size: desc.size, count: pieceCount(desc.size), onProgress,
    };
    for (const wait of L.waits) {
      if (wait > 0) await sleep(wait);
      let out;
      try { out = await attempt(t, dev); } catch { out = 'failed'; }
      if (out === 'done') return;
      if (out === 'broken') throw new Error(PIPE_TEXTS.broken);
      if (isRecord(out)) throw new Error(out.no);
    }
    throw new Error(PIPE_TEXTS.unreachable);
  }

  // ---- receiving ----

  /** Takes the pieces of a joined line into the writer; answers {whole, where}. */
  function receiveOn(line, r) {
    return new Promise((resolve) => {
      let next = r.first;
      let got = r.first;
      let heard = now();
      let over = false;
      let chain = Promise.resolve();
      const watch = timers.setInterval(() => { if (now() - heard >= L.stall) end(false); }, L.tick);
      function end(whole, where = null) {
        if (over) return;
        over = true;
        timers.clearInterval(watch);
        line.send(frame(FRAME.result, null, Uint8Array.of(whole ? 1 : 0)));
        timers.setTimeout(() => line.close(), L.closeAfter);
        resolve({ whole, where });
      }
      async function take(u8) {
        if (over) return;
        if (u8[0] === FRAME.piece) {
          const index = numberOf(u8);
          if (index !== next || index >= r.count) { end(false); return; }
          const plain = await subtle.decrypt({ name: 'AES-GCM', iv: ivOf(r.nonce, index) }, r.key, u8.subarray(5));
          if (over) return;
          await r.writer.write(new Uint8Array(plain), index * PIECE);
          // A slow sink is not a silent sender: the pieces queued behind it came in time.
          heard = now();
          next += 1;
          got += 1;
          if ((got - r.first) % L.ackEvery === 0) line.send(frame(FRAME.ack, got));
        } else if (u8[0] === FRAME.end) {
          if (got !== r.count) { end(false); return; }
          const where = await r.writer.done();
          end(true, where);
        }
      }
      line.onClose = () => { chain.then(() => end(false)); };
      if (!line.send(frame(FRAME.start, r.first, Uint8Array.of(1)))) { end(false); return; }
      line.listen((u8) => {
        heard = now();
        chain = chain.then(() => take(u8)).catch(() => end(false));
      });
    });
  }

  async function receive(m) {
    const file = offeredFile(m);
    if (!isText(m.id) || !TRANSFER_ID.test(m.id) || receiving.has(m.id) || !file) return;
    const id = m.id;
    receiving.add(id);
    try {
      const into = sink();
      if (!(file.size <= Number(into?.max))) {
        await postValue({ op: 'answer', id, to: m.from, no: PIPE_TEXTS.tooBig });
        return;
      }
      const key = await keyFor(`pipe:${id}`);
      if (!key) return;
      const writer = await into.open(id, file);
      const count = pieceCount(file.size);
      const first = Math.min(count, Math.floor(Math.max(0, Number(writer?.have) || 0) / PIECE));
      const asked = waitFor('relay', id, m.from, L.relayAsk);
      const sdp = { type: 'answer', sdp: placeholderSdp('answer', midOf(m.sdp), randomBytes) };
      if (!await postValue({ op: 'answer', id, to: m.from, sdp })) { asked.cancel(); return; }
      if (!await asked.done) return;
      const line = await openLine(id);
      if (!line) return;
      const dev = deviceName(m.name);
      tell({ op: 'coming', file, dev });
      const { whole, where } = await receiveOn(line, { first, count, writer, key, nonce: unb64url(m.nonce) });
      if (whole) tell({ op: 'saved', file, dev, where });
    } catch {
      // Silent: the unfinished file stays for a later resume.
    } finally {
      receiving.delete(id);
    }
  }

  // ---- incoming pipe messages ----

  function on(m) {
    if (!isRecord(m) || !isText(m.from) || !DEV_ID.test(m.from) || m.from === me) return;
    if (m.to !== undefined && m.to !== me) return;
    switch (m.op) {
      case 'who':
        if (isText(m.ref) && REF.test(m.ref)) postValue({ op: 'here', ref: m.ref, name });
        return;
      case 'here': here(m); return;
      case 'offer': if (hasLine) receive(m); return;
      case 'answer':
      case 'relay': if (isText(m.id)) settle(m.op, m); return;
      default:
    }
  }

  return { me, devices, send, on };
}

/** The pipe of this window: ctx.pipe, the owner of the own-device kind "pipe". */
export function startPipe(ctx) {
  const friends = ctx.friends ?? null;
  const crypto = ctx.win.crypto;
  const pipe = createPipe({
    store: ctx.store,
    name: deviceKind(),
    post: friends ? (value) => friends.self(value) : null,
    keyFor: async (purpose) => (ctx.lock ? ctx.lock.keyFor(purpose) : null),
    subtle: crypto.subtle,
    randomBytes: (n) => crypto.getRandomValues(new Uint8Array(n)),
    clock: ctx.clock,
    timers: ctx.timers,
    openSocket: (url) => new ctx.win.WebSocket(url),
    relayUrl: friends ? friends.url : null,
    relayKey: () => friends?.key ?? '',
    sink: () => ctx.pipeSink(),
    status: (s) => ctx.onPipeStatus(s),
  });
  ctx.pipe = pipe;
  if (ctx.devices) ctx.devices.take('pipe', (v) => pipe.on(v));
  return pipe;
}
