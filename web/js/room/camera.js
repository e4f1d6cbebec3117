// The bot's camera: the camera thing's card (a selfie, a selfie with a visiting friend's bot, a
// picture of the room, the albums) and a photo with the device's own camera, taken in a card with
// a 3-2-1 count and kept as the person's photo (room.addPhoto).
//
// createRoomCamera(ctx, room) provides "camera": `card` (the camera thing's card), `own` (a
// selfie for the thing; without a thing, the room bar's camera photo) and `tap` (the room card's
// Camera tile: a photo with the device camera; a single tap on the thing does nothing); sets
// room.takePhoto() (the device camera card). It reads from the room, when called: addPhoto,
// snapshot, open. It looks up, when called: win (navigator.mediaDevices), doc, cards, openCamera,
// visitor, bot, botSay, timers.
import { el } from '../page/helpers.js';
import { pictureTalk } from './pictures.js';

export const CAMERA = { count: 700, from: 3, w: 640, h: 480, quality: 0.92, idealW: 1280 };

export const CAMERA_CARD_TEXTS = {
  title: 'Camera',
  selfie: (bot) => `Take a selfie with ${bot}`,
  together: (bot, friend) => `${bot} and ${friend}`,
  room: 'A picture of the room',
  albums: 'See your albums',
  none: "I can't reach a camera here.",
  refused: 'I need the camera for that. You can say yes next time it asks.',
  failed: "I couldn't open the camera.",
  take: 'Take it',
  cancel: 'Cancel',
  keep: 'Keep it',
  again: 'Try again',
};
const T = CAMERA_CARD_TEXTS;

/** What a refused or failed camera says. */
export const cameraFailure = (e) => (e?.name === 'NotAllowedError' || e?.name === 'SecurityError' ? T.refused : T.failed);

/** The size a frame is taken at: the video's own, else 640 × 480. */
export const frameSize = (video) => (video?.videoWidth > 0 && video?.videoHeight > 0
  ? { w: video.videoWidth, h: video.videoHeight } : { w: CAMERA.w, h: CAMERA.h });

const LIVE = 'room-cam';

export function createRoomCamera(ctx, room) {
  const { say, bot, text, button } = pictureTalk(ctx);
  let live = null; // {stream, card, timer}

  function selfie() { Promise.resolve(ctx.openCamera?.()).catch(() => {}); }

  /** The camera thing's card. */
  function openCard() {
    const card = ctx.cards?.openCard?.('room-menu');
    if (!card) return null;
    card.classList.add('room-camera');
    card.append(text('h3', '', T.title));
    const list = el(ctx.doc, 'div', 'list');
    const go = (label, run) => list.append(button('', label, () => { ctx.cards.closeCard(); run(); }));
    go(T.selfie(bot()), selfie);
    const friend = ctx.visitor?.name;
    if (typeof friend === 'string' && friend) go(T.together(bot(), friend), selfie);
    go(T.room, () => { Promise.resolve(room.snapshot?.(true)).catch(() => {}); });
    go(T.albums, () => room.open?.('albums'));
    card.append(list);
    ctx.cards.addClose?.();
    return card;
  }

  function stop() {
    const l = live;
    live = null;
    if (!l) return;
    if (l.timer != null) ctx.timers.clearTimeout(l.timer);
    for (const t of l.stream?.getTracks?.() ?? []) { try { t.stop(); } catch { /* already off */ } }
    try { if (l.video) l.video.srcObject = null; } catch { /* gone */ }
  }

  /** A photo with the device camera: the live picture, "Take it" and "Cancel". */
  async function takePhoto() {
    stop();
    const media = ctx.win?.navigator?.mediaDevices;
    if (typeof media?.getUserMedia !== 'function') { say(T.none, 3); return false; }
    let stream;
    try {
      stream = await media.getUserMedia({ video: { facingMode: { ideal: 'environment' }, width: { ideal: CAMERA.idealW } }, audio: false });
    } catch (e) {
      say(cameraFailure(e), 4);
      return false;
    }
    const card = ctx.cards?.openCard?.(LIVE);
    if (!card) { for (const t of stream.getTracks?.() ?? []) t.stop?.(); return false; }
    card.classList.add('room-item');
    const box = el(ctx.doc, 'div', 'room-photo');
    const video = el(ctx.doc, 'video');
    video.muted = true;
    video.autoplay = true;
    video.playsInline = true;
    video.setAttribute('playsinline', '');
    video.srcObject = stream;
    const count = el(ctx.doc, 'span', 'count');
    box.append(video, count);
    card.append(box);
    const row = el(ctx.doc, 'div', 'row');
    const take = button('yes', T.take, () => countDown());
    row.append(take, button('no', T.cancel, () => ctx.cards.closeCard()));
    card.append(row);
    live = { stream, card, video, count, take, timer: null };
    Promise.resolve(video.play?.()).catch(() => {});
    // The camera stops whenever its card goes, however it goes.
    ctx.cards.beforeClose?.(LIVE, (node) => {
      if (live?.card === node) stop();
      if (ctx.cards.node === node) ctx.cards.closeCard();
    });
    ctx.cards.addClose?.();
    return true;
  }

  function countDown() {
    const l = live;
    if (!l || l.counting) return;
    l.counting = true;
    l.take.disabled = true;
    let n = CAMERA.from;
    const tick = () => {
      if (live !== l) return;
      if (n === 0) { l.count.textContent = ''; shoot(l); return; }
      l.count.textContent = String(n);
      n -= 1;
      l.timer = ctx.timers.setTimeout(tick, CAMERA.count);
    };
    tick();
  }

  function shoot(l) {
    const { w, h } = frameSize(l.video);
    const canvas = el(ctx.doc, 'canvas');
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext?.('2d');
    let shown = '';
    try {
      g.drawImage(l.video, 0, 0, w, h);
      shown = canvas.toDataURL('image/jpeg', CAMERA.quality);
    } catch { shown = ''; }
    stop();
    if (!g || !shown) { ctx.cards.closeCard(); say(T.failed, 4); return; }
    const blob = new Promise((resolve) => {
      try { canvas.toBlob((b) => resolve(b ?? null), 'image/jpeg', CAMERA.quality); } catch { resolve(null); }
    });
    showTaken(l.card, shown, blob);
  }

  function showTaken(card, shown, blob) {
    card.textContent = '';
    const box = el(ctx.doc, 'div', 'room-photo');
    const img = el(ctx.doc, 'img');
    img.alt = '';
    img.src = shown;
    box.append(img);
    card.append(box);
    const row = el(ctx.doc, 'div', 'row');
    row.append(
      button('yes', T.keep, () => {
        ctx.cards.closeCard();
        blob.then((b) => (b ? room.addPhoto?.(b) : say(T.failed, 4))).catch(() => {});
      }),
      button('ghost', T.again, () => { takePhoto().catch(() => {}); }),
    );
    card.append(row);
    ctx.cards.addClose?.();
  }

  room.provide('camera', {
    card: () => openCard(),
    own: (id) => (id ? selfie() : takePhoto().catch(() => {})),
    tap: (id) => { if (!id) takePhoto().catch(() => {}); },
  });
  room.takePhoto = takePhoto;
  return { openCard, takePhoto, stop };
}
