// The first stretch of the bot window's start: the page's facts and settings store (the context),
// the choice of bot, the stage with the bot, the bubble and logs, the owner tag and the time of
// the person's last input. Modules built later reach the ones made here through ctx.
//
// bootPage(env) takes what main.js gives createContext (the shell's calls, storage, clock,
// timers, random, document) plus `appVersion` (a promise of the app's version), and returns ctx.
// A step that fails is logged and skipped: the page still boots, and the agent channel still
// opens at the end, so the app stays reachable.
import { createContext } from '../page/context.js';
import { siteBaseOf } from '../account/update.js';
import { createServices } from '../page/services.js';
import { createLogs } from '../ui/logs.js';
import { createBubble } from '../ui/bubble.js';
import { createParticle } from '../bot/particle.js';
import { botKeys, bots, isBotKey } from '../bot/roster.js';

/** Runs one boot step; a failing one is reported, named in ctx.bootFailures and skipped. */
export function step(ctx, name, fn) {
  try {
    return fn();
  } catch (e) {
    ctx.win?.console?.error?.(`boot: ${name} failed:`, e);
    (ctx.bootFailures ??= []).push(name);
    return undefined;
  }
}

/**
 * The first roster bot, in roster order, that neither the main window nor any other person on
 * this computer uses ("pip" for a window with no stored bot); "pip" when all are taken.
 */
export function pickFreeBot(ctx) {
  const taken = new Set();
  for (const label of ['main', ...ctx.people.list()]) taken.add(ctx.people.get(label, 'bot') ?? 'pip');
  return botKeys.find((k) => !taken.has(k)) ?? 'pip';
}

/** The bot of this window: the stored one when it is a roster bot, else a free one (person
 * window, stored at once when nothing was stored) or "pip". */
export function chooseBot(ctx) {
  const stored = ctx.store.get('bot');
  let key = 'pip';
  if (isBotKey(stored)) key = stored;
  else if (ctx.personWindow) {
    key = pickFreeBot(ctx);
    // A stored text that names no bot stays: the choice is made again at the next start.
    if (stored === null) ctx.store.set('bot', key);
  }
  ctx.state.botKey = key;
  ctx.bot = bots[key];
  return key;
}

/** The tag with the person's name over the bot on a shared computer; the frame loop shows it. */
export function makeOwnerTag(ctx) {
  const tag = ctx.el('div', 'owner hide');
  ctx.ui.append(tag);
  ctx.ownerTag = tag;
  return tag;
}

export const DEFAULT_MODEL_BASE = 'https://huggingface.co';

/** The model hub's address without a trailing slash; anything but an http(s) address is the default. */
export function modelBaseOf(given) {
  const s = typeof given === 'string' ? given.trim().replace(/\/+$/, '') : '';
  return /^https?:\/\/[^\s/]+(\/[^\s]*)?$/.test(s) ? s : DEFAULT_MODEL_BASE;
}

export const DEFAULT_RELAY_URL = 'wss://relay.quorins.app';

/**
 * The address people write to about their account: a plain e-mail address when one is given,
 * else "help@" and the site's host.
 */
export function supportAddressOf(given, siteBase) {
  const s = typeof given === 'string' ? given.trim() : '';
  if (/^[A-Za-z0-9._%+-]{1,64}@[A-Za-z0-9.-]{1,190}\.[A-Za-z]{2,24}$/.test(s)) return s;
  const host = /^https?:\/\/([^\s/:]+)/.exec(String(siteBase ?? ''))?.[1] ?? 'quorins.app';
  return `help@${host.replace(/^www\./, '')}`;
}

/**
 * The relay's WebSocket address: a wss:// address, or a ws:// one on this computer only when the
 * app runs for the tests; anything else is the default.
 */
export function relayUrlOf(given, test = false) {
  const s = typeof given === 'string' ? given.trim().replace(/\/+$/, '') : '';
  if (/^wss:\/\/[^\s/]+(\/[^\s]*)?$/.test(s)) return s;
  if (test && /^ws:\/\/(127\.0\.0\.1|localhost)(:\d+)?(\/[^\s]*)?$/.test(s)) return s;
  return DEFAULT_RELAY_URL;
}

export const DEFAULT_RADIO_MIRRORS = Object.freeze([
  'https://de1.api.radio-browser.info', 'https://de2.api.radio-browser.info', 'https://fi1.api.radio-browser.info',
  'https://nl1.api.radio-browser.info', 'https://at1.api.radio-browser.info',
]);
export const DEFAULT_ALERTS_BASE = 'https://api.weather.gov';
export const DEFAULT_VIDEO_BASE = 'https://www.youtube.com';

/** An https:// base address (http:// on this computer only when the app runs for the tests), else null. */
function outsideBase(given, test) {
  const s = typeof given === 'string' ? given.trim().replace(/\/+$/, '') : '';
  if (/^https:\/\/[^\s/?#]+$/.test(s)) return s;
  if (test && /^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/.test(s)) return s;
  return null;
}

/**
 * The play features' outside services: the radio directory's mirrors (a comma-separated list),
 * the weather alerts and the video service. The native side may name others for the tests.
 */
export function playBasesOf({ radioMirrors, alertsBase, videoBase } = {}, test = false) {
  const mirrors = String(radioMirrors ?? '').split(',').map((m) => outsideBase(m, test)).filter(Boolean);
  return {
    radioMirrors: mirrors.length ? mirrors.slice(0, 8) : [...DEFAULT_RADIO_MIRRORS],
    alertsBase: outsideBase(alertsBase, test) ?? DEFAULT_ALERTS_BASE,
    videoBase: outsideBase(videoBase, test) ?? DEFAULT_VIDEO_BASE,
  };
}

/** How long the features wait for the bot's first frame: a window that draws no frame (hidden,
 * throttled) still starts them, and with them the agent channel. */
export const FIRST_FRAME_WAIT_MS = 1500;

/**
 * The first view size and the bot's first frame, right after the boot: the bot shows before the
 * feature modules load, whose code is most of the page's script. Once that frame is drawn the loop
 * waits, the bot where it first showed, until start step 22 lets it go on: loading and starting
 * the features would otherwise jolt its first moves. Resolves once the first frame was drawn, or
 * after FIRST_FRAME_WAIT_MS (the loop then runs on), so that the features never hold that frame up.
 */
export function showBot(ctx) {
  return new Promise((resolve) => {
    let settled = false;
    const done = () => {
      if (settled) return;
      settled = true;
      ctx.timers.clearTimeout(timer);
      resolve();
    };
    const timer = ctx.timers.setTimeout(done, FIRST_FRAME_WAIT_MS);
    const started = step(ctx, 'first view size and first frame', () => {
      ctx.resizeView?.();
      ctx.startFrames?.();
      return true;
    });
    if (!started || ctx.renderer?.none) { done(); return; }
    // Asked after the loop's frame, so it runs right behind it: when the bot first showed.
    const look = () => {
      if (settled) return;
      if (!(ctx.drawnFrames > 0)) { ctx.timers.raf(look); return; }
      ctx.firstFrameAt = ctx.clock.mono();
      ctx.frameLoop?.stop?.();
      done();
    };
    ctx.timers.raf(look);
  });
}

/**
 * The page's modules for the stage and the frame loop are handed in (main.js imports them), so
 * the boot itself stays testable under node without a WebGL context.
 */
export function bootPage(env, { createStage } = {}) {
  // Steps 1-7: page facts, sizes, canvas and ui, person and prefix, store, zoom, people.
  const ctx = createContext(env);
  ctx.bootFailures = [];
  ctx.appVersion = null;
  Promise.resolve(env.appVersion).then((v) => { ctx.appVersion = v ?? null; }, () => {});
  // The maker's site (the native side may name another, for tests) and the page's fetch.
  ctx.siteBase = siteBaseOf(env.siteBase);
  // Where people write about their account (a setting of the deployment; tests may name another).
  ctx.supportAddress = supportAddressOf(env.supportAddress, ctx.siteBase);
  // The model hub on-device models come from (the native side may name another, for tests).
  ctx.modelBase = modelBaseOf(env.modelBase);
  // The relay for friends and own devices (a local fake relay only in a test run).
  ctx.relayUrl = relayUrlOf(env.relayUrl, env.test === true);
  // The radio directory, weather alerts and video service (local fakes only in a test run).
  Object.assign(ctx, playBasesOf(env, env.test === true));
  ctx.fetch = env.fetch ?? null;
  // Local files' addresses for the web view (the shell's convertFileSrc).
  ctx.convertFileSrc = env.convertFileSrc ?? null;
  step(ctx, 'services', () => createServices(ctx));

  // Step 8: which bot this window shows.
  step(ctx, 'bot choice', () => chooseBot(ctx));

  // Step 9: renderer, scene, bot model, Pet, screens, edges and the resize handler.
  if (createStage) step(ctx, 'stage', () => createStage(ctx));

  // Step 10: the bubble (first child of ui) and the logs behind it; the particles the Pet floats.
  step(ctx, 'logs', () => createLogs(ctx));
  step(ctx, 'bubble', () => createBubble(ctx));
  step(ctx, 'particles', () => createParticle(ctx));

  // Step 11: the owner tag, after the bubble.
  step(ctx, 'owner tag', () => makeOwnerTag(ctx));

  // Step 12: the person's last input anywhere in the page.
  const touched = () => { ctx.lastInput = ctx.clock.now(); };
  ctx.win?.addEventListener?.('pointerdown', touched, true);
  ctx.win?.addEventListener?.('keydown', touched, true);
  return ctx;
}
