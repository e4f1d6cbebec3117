// The person's own speech-service key, as the page sees it: only the provider and the key's last
// four characters (the native side keeps the key and never hands it back). Hearing with the key:
// live words over the provider's socket while the person talks (Deepgram, ElevenLabs), else the
// utterance uploaded when it ends (OpenAI), else the in-page path.
//
// createOwnKeyVoice(ctx, {ears, hearing}) → ownKeyVoice: keyStatus, hasKey, provider, last4,
// setKey, clearKey, trouble, startListening. The speaking side adds its own members to it.
import { pauseFor, wav } from './ears.js';
import { errText, liveSocket } from './hearing.js';

export const PROVIDERS = Object.freeze({
  deepgram: { name: 'Deepgram', live: true },
  elevenlabs: { name: 'ElevenLabs', live: true },
  openai: { name: 'OpenAI', live: false },
});

/** A sentence for the person about a key or speech failure. */
export function trouble(error, provider) {
  const code = errText(error);
  const name = PROVIDERS[provider]?.name ?? 'The provider';
  switch (code) {
    case 'key-refused': return `${name} turned the key down. Check it's copied in full and still on.`;
    case 'limit': return `${name} says the key is out of credit or at its limit.`;
    case 'offline': return `Couldn't reach ${name}. Check the internet.`;
    case 'bad-key': return "That doesn't look like a key. Copy the whole key and paste it again.";
    case 'no-key': return 'No key is set.';
    default: return `${name} had a problem (${code.replace(/^provider-/, '')}).`;
  }
}

const statusOf = (v) => (v && typeof v === 'object' && typeof v.provider === 'string'
  ? { provider: v.provider, last4: String(v.last4 ?? '') }
  : null);

export function createOwnKeyVoice(ctx, { ears, hearing } = {}) {
  let status = null;
  const call = (fn, ...a) => { try { fn?.(...a); } catch { /* the caller's */ } };
  const earsOf = () => ears ?? ctx.voice?.ears;
  const hearingOf = () => hearing ?? ctx.voice?.hearing;

  const voice = {
    PROVIDERS,
    async keyStatus() {
      try { status = statusOf(await ctx.invoke('voice_key_status')); } catch { status = null; }
      return status;
    },
    get hasKey() { return !!status; },
    get provider() { return status?.provider ?? ''; },
    get last4() { return status?.last4 ?? ''; },
    async setKey(provider, key) {
      status = statusOf(await ctx.invoke('voice_key_set', { provider, key }));
      return status;
    },
    async clearKey() {
      try { await ctx.invoke('voice_key_clear'); } finally { status = null; }
    },
    trouble(error, provider = status?.provider) { return trouble(error, provider); },

    /** One utterance heard with the key; the session of ears.startListening. */
    startListening(o = {}) {
      const provider = status?.provider ?? '';
      const live = !!PROVIDERS[provider]?.live;
      let over = false;
      let sock = null;
      let keeping = live;
      let held = [];
      let words = '';
      let final = false;
      const onWords = (w, fin) => {
        if (w !== words) final = false;
        words = w;
        if (w) call(o.onPartial, w);
        if (fin) final = true;
      };
      const WebSocket = ctx.win?.WebSocket;
      const tokenDone = !live ? Promise.resolve() : Promise.resolve()
        .then(() => ctx.invoke('voice_token'))
        .then((ans) => {
          if (ans?.token && !over && WebSocket) {
            sock = liveSocket(provider, ans, onWords, { WebSocket, timers: ctx.timers });
            for (const p of held) sock.send(p);
          }
        }, (e) => {
          if (errText(e) !== 'offline') call(o.onTrouble, trouble(e, provider));
        })
        .finally(() => { keeping = false; held = []; });

      const session = earsOf().startListening({
        ...o,
        pause: () => pauseFor(words, final),
        onChunk(p) {
          call(o.onChunk, p);
          if (sock) sock.send(p.data);
          else if (keeping) held.push(p.data);
        },
        async hear(samples) {
          await tokenDone;
          if (sock) {
            const t = await sock.finish();
            if (t) return t;
          }
          try {
            const t = await ctx.invoke('voice_transcribe', { wav: Array.from(wav(samples)) });
            return typeof t === 'string' ? t : String(t?.text ?? '');
          } catch (e) {
            if (errText(e) !== 'no-key') call(o.onTrouble, trouble(e, provider));
            if (words) return words;
            return hearingOf().transcribe(samples);
          }
        },
      });
      const end = () => { over = true; sock?.close(); };
      session.result.then(end, end);
      return session;
    },
  };
  return voice;
}
