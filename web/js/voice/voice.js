// The page's voice, as ctx.voice: the shared microphone and utterances (ears), the speech-to-text
// paths (hearing), the person's own key (ownKey) and Quorins Voice (cloud), which of them hears
// and talks right now, and the timers of the start. The speaking side and the talk sessions join
// the same object: createVoice also starts speaking (ctx.speaking), the talk sessions (ctx.talk)
// and the Voice card.
//
// ctx.voice: ears, hearing, ownKey, cloud; openMic, startListening, watchForVoice, pauseFor,
// wav, transcribe, earsSetUp, findLocalSTT, earsReady, prepareEars, warmEars, onEarsDownload,
// EARS_SIZE (the ears' and hearing's own, flat); mode(), ownKeyMode(), cloudVoiceMode(),
// hearer() (the module whose startListening hears now); trouble(error, provider).
import { createEars } from './ears.js';
import { createHearing } from './hearing.js';
import { createOwnKeyVoice } from './ownkey.js';
import { createCloudVoice } from './cloud.js';
import { createDownloadCard } from './download-card.js';
import { createSpeaking } from './speaking.js';
import { createTalk } from './talk.js';
import { createVoiceCard } from './voice-card.js';

export const VOICE_MODES = ['built', 'quo', 'own'];

/** Delays of the hearing's start timers, in ms. */
export const HEARING_DELAYS = {
  earsSetUp: 8000, // the search for a local speech-to-text server
  warmEars: 15000, // the in-page model made ready for the first utterance
};

export function createVoice(ctx, opts = {}) {
  const voice = ctx.voice ?? {};
  ctx.voice = voice;
  const ears = createEars(ctx, opts.ears);
  const hearing = createHearing(ctx, opts.hearing);
  const ownKey = createOwnKeyVoice(ctx, { ears, hearing });
  const cloud = createCloudVoice(ctx, { ears, hearing });

  const mode = () => {
    const m = ctx.store.get('voiceMode');
    return VOICE_MODES.includes(m) ? m : '';
  };
  const ownKeyMode = () => ownKey.hasKey && mode() === 'own';
  const cloudVoiceMode = () => !!ctx.cloud?.signedIn && (mode() === 'quo' || mode() === '');

  Object.assign(voice, {
    ears,
    hearing,
    ownKey,
    cloud,
    openMic: ears.openMic,
    startListening: ears.startListening,
    watchForVoice: ears.watchForVoice,
    pauseFor: ears.pauseFor,
    wav: ears.wav,
    transcribe: hearing.transcribe,
    earsSetUp: hearing.earsSetUp,
    findLocalSTT: hearing.findLocalSTT,
    earsReady: hearing.earsReady,
    prepareEars: hearing.prepareEars,
    warmEars: hearing.warmEars,
    onEarsDownload: hearing.onEarsDownload,
    EARS_SIZE: hearing.EARS_SIZE,
    trouble: ownKey.trouble,
    mode,
    ownKeyMode,
    cloudVoiceMode,
    hearer: () => (cloudVoiceMode() ? cloud : ownKeyMode() ? ownKey : ears),
  });

  if (!ctx.downloadCard) ctx.downloadCard = createDownloadCard(ctx, ctx.ui);
  // Speaking, then the talk sessions that use both sides, then the card that shows them.
  if (opts.parts !== false) {
    createSpeaking(ctx);
    createTalk(ctx);
    createVoiceCard(ctx);
  }
  return voice;
}

/**
 * The hearing's start: the key status read once, the local-server search after 8 s and, in the
 * main person's window of someone who talked before, the in-page model warmed after 15 s.
 */
export function startHearing(ctx, d = HEARING_DELAYS) {
  const voice = ctx.voice;
  if (!voice?.hearing) return;
  Promise.resolve(voice.ownKey.keyStatus()).catch(() => {});
  ctx.timers.setTimeout(() => { voice.earsSetUp().catch(() => {}); }, d.earsSetUp);
  if (ctx.label === 'main' && !ctx.personWindow) {
    ctx.timers.setTimeout(() => {
      if (ctx.store.get('talked') !== 'yes') return;
      if (voice.ownKeyMode() || voice.cloudVoiceMode()) return;
      voice.warmEars().catch(() => {});
    }, d.warmEars);
  }
}
