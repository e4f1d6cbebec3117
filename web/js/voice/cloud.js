// Quorins Voice: the maker's cloud hearing (a socket that gives words while the person talks) and
// its speech requests, for a signed-in person. Both go through the cloud client (ctx.cloud): its
// API base, its sign-in token and its X-Quorins text.
//
// createCloudVoice(ctx, {ears, hearing}) → cloudVoice: startListening, speakRequest, chunks,
// voiceFor, pickVoice. The speaking side plays what speakRequest brings.
import { pauseFor, pcm16 } from './ears.js';
import { FINISH_MS } from './hearing.js';

export const CANT_REACH = "I can't reach Quorins Voice right now.";
export const QUEUE_MAX = 400;
export const CHUNK = 450;
export const MANY_TRIES = 6;
export const MANY_WAIT_MS = 400;
export const STOCK_KEEP = 40;
export const DEFAULT_QUO_VOICE = 'dg:aura-2-thalia-en';

/** Text cut into chunks of at most `max` characters, at a comma, a semicolon or a space. */
export function chunks(text, max = CHUNK) {
  const out = [];
  let t = String(text ?? '').trim();
  while (t.length > max) {
    const head = t.slice(0, max);
    const mark = Math.max(head.lastIndexOf(', '), head.lastIndexOf('; '));
    const space = head.lastIndexOf(' ');
    let cut = max;
    if (mark > max / 2) cut = mark + 1;
    else if (space > max / 2) cut = space;
    const piece = t.slice(0, cut).trim();
    if (piece) out.push(piece);
    t = t.slice(cut).trim();
  }
  if (t) out.push(t);
  return out;
}

const fail = (message, code) => Object.assign(new Error(message), code ? { code } : {});

/**
 * The listening socket: `onWords(words, final)`, `onTrouble(sentence)`. → {send(samples),
 * finish() → words or null, close(), failed}.
 */
export function listenSocket(ctx, onWords, onTrouble) {
  const cloud = ctx.cloud;
  const WS = ctx.win?.WebSocket;
  const url = `${String(cloud?.apiBase ?? '').replace(/^http/, 'ws')}/voice/listen`;
  let ws = null;
  let open = false;
  let ready = false;
  let failed = false;
  let closed = false;
  let told = false;
  let queue = [];
  const finals = [];
  let partial = '';
  let wake = null;
  const words = () => [...finals, partial].filter(Boolean).join(' ').trim();
  const tell = (s) => { if (told) return; told = true; try { onTrouble?.(s); } catch { /* caller's */ } };
  const flush = () => {
    if (!open || !ready || failed) return;
    for (const f of queue.splice(0)) { try { ws.send(f); } catch { /* closing */ } }
  };

  try {
    ws = new WS(url);
    ws.binaryType = 'arraybuffer';
  } catch {
    failed = true;
    closed = true;
    tell(CANT_REACH);
  }
  if (ws) {
    ws.onopen = () => {
      open = true;
      try { ws.send(JSON.stringify({ token: cloud?.token ?? '', app: cloud?.header ?? '' })); } catch { /* closing */ }
    };
    ws.onmessage = (ev) => {
      if (typeof ev.data !== 'string') return;
      let m;
      try { m = JSON.parse(ev.data); } catch { return; }
      if (!m || typeof m !== 'object') return;
      if (m.t === 'ready') {
        ready = true;
        flush();
      } else if (m.t === 'words') {
        const t = typeof m.text === 'string' ? m.text.trim() : '';
        if (m.final) {
          if (t) finals.push(t);
          partial = '';
        } else partial = t;
        try { onWords(words(), !!m.done && finals.length > 0); } catch { /* caller's */ }
      } else if (m.t === 'no' || m.t === 'stop') {
        if (m.code === 'quiet' || m.code === 'long') return;
        failed = true;
        queue = [];
        tell(typeof m.error === 'string' && m.error ? m.error : CANT_REACH);
      }
    };
    ws.onerror = () => {
      if (!ready && !failed) tell(CANT_REACH);
      failed = true;
      queue = [];
    };
    ws.onclose = () => { closed = true; open = false; wake?.(); };
  }

  return {
    send(samples) {
      if (closed || failed) return;
      const f = pcm16(samples);
      if (open && ready) { try { ws.send(f); } catch { /* closing */ } } else if (queue.length < QUEUE_MAX) queue.push(f);
    },
    async finish() {
      if (open && ready && !closed) {
        try { ws.send(JSON.stringify({ t: 'end' })); } catch { /* closing */ }
        await new Promise((resolve) => {
          const t = ctx.timers.setTimeout(() => { wake = null; resolve(); }, FINISH_MS);
          wake = () => { wake = null; ctx.timers.clearTimeout(t); resolve(); };
        });
        try { ws.close(); } catch { /* closed */ }
      }
      return words() || null;
    },
    close() { closed = true; try { ws?.close(); } catch { /* closed */ } },
    get failed() { return failed; },
    get words() { return words(); },
  };
}

export function createCloudVoice(ctx, { ears, hearing } = {}) {
  const call = (fn, ...a) => { try { fn?.(...a); } catch { /* the caller's */ } };
  const earsOf = () => ears ?? ctx.voice?.ears;
  const hearingOf = () => hearing ?? ctx.voice?.hearing;
  const stock = new Map(); // voice + text -> audio bytes, oldest first
  const wait = (ms) => new Promise((r) => ctx.timers.setTimeout(r, ms));

  /** The audio bytes of one chunk spoken by the vendor's voice (an ArrayBuffer of its own). */
  async function speakRequest(text, voice, bot, isStock = false) {
    const key = `${voice}\n${text}`;
    if (isStock && stock.has(key)) return stock.get(key).slice(0);
    const cloud = ctx.cloud;
    const fetcher = ctx.fetch ?? ((...a) => ctx.win.fetch(...a));
    for (let tries = 0; ; tries++) {
      let res;
      try {
        res = await fetcher(`${cloud?.apiBase ?? ''}/voice/speak`, {
          method: 'POST',
          headers: {
            'Content-Type': 'application/json',
            Authorization: `Bearer ${cloud?.token ?? ''}`,
            'X-Quorins': cloud?.header ?? '',
          },
          body: JSON.stringify({ text, voice, bot, stock: !!isStock }),
        });
      } catch {
        throw fail(CANT_REACH, 'offline');
      }
      if (res.ok) {
        const bytes = await res.arrayBuffer().catch(() => { throw fail(CANT_REACH, 'offline'); });
        if (isStock) {
          stock.set(key, bytes.slice(0));
          while (stock.size > STOCK_KEEP) stock.delete(stock.keys().next().value);
        }
        return bytes;
      }
      let out = {};
      try {
        const v = JSON.parse(await res.text());
        if (v && typeof v === 'object') out = v;
      } catch { /* no body */ }
      if (out.code === 'many' && tries < MANY_TRIES) { await wait(MANY_WAIT_MS); continue; }
      throw fail(typeof out.error === 'string' && out.error ? out.error : CANT_REACH, typeof out.code === 'string' ? out.code : undefined);
    }
  }

  function startListening(o = {}) {
    let words = '';
    let final = false;
    const sock = listenSocket(ctx, (w, fin) => {
      if (w !== words) final = false;
      words = w;
      if (w) call(o.onPartial, w);
      if (fin) final = true;
    }, (s) => call(o.onTrouble, s));
    const session = earsOf().startListening({
      ...o,
      pause: () => pauseFor(words, final),
      onChunk(p) {
        call(o.onChunk, p);
        sock.send(p.data);
      },
      async hear(samples) {
        const t = await sock.finish();
        if (t) return t;
        if (words) return words;
        return hearingOf().transcribe(samples);
      },
    });
    const end = () => sock.close();
    session.result.then(end, end);
    return session;
  }

  return {
    startListening,
    speakRequest,
    chunks,
    CANT_REACH,
    voiceFor: (bot) => String(ctx.store.get(`quoVoice:${bot}`) ?? '') || DEFAULT_QUO_VOICE,
    pickVoice: (bot, voice) => ctx.store.set(`quoVoice:${bot}`, String(voice ?? '')),
  };
}
