// The selfie camera: one sitting at a time. The person's camera shows mirrored in a box just above
// the bot's head (the video "selfie-cam", inserted right before the stage canvas, so the room is
// behind it and the 3D bot in front of it); the bot rises into the picture and stays there, posing,
// while the control bar "selfie-bar" below offers the zoom steps, the shutter with its countdown,
// the bot's size steps and a close button. The picture is the visible part of the video with the
// stage canvas's same area drawn over it.
//
// createCamera(ctx, {onShot}) -> {open(), take(), close(), isOpen()}; sets ctx.cameraView (the
// open video, else null). onShot({blob, small, cover, fo}) gets each picture taken (already closed),
// or null when none came out. It reads, when called: win (navigator.mediaDevices), doc, canvas,
// ui, pet, botModel, botRect, edge, moveToEdge, screenBounds, viewHeight, stageRegion, renderer,
// scene, camera, botSay (or say), bot, inApp.
//
// Pure parts for node: zoomSteps, SIZE_STEPS, camBox, shotArea, focusPoint.
import { clamp, pick } from '../page/helpers.js';
import { svg } from '../ui/icons.js';

export const CAM_MAX_W = 440;
export const CAM_RATIO = 0.78;
export const CAM_INSET = 12; // kept this far inside the screen
export const BAR_ROOM = 84; // the bar's height and its gap below the video
export const HEAD_GAP = 6;
export const FEET_SHARE = 0.06; // the bot's feet this share of the video's height above its bottom
export const WALK_PX = 30;
export const COUNT_MS = 750;
export const STILL_WAIT_MS = 2000;
export const POSE_MS = 350;
export const FLASH_MS = 400;
export const PICTURE_SIDE = 1600;
export const WALL_W = 220;
export const WALL_PIC_MAX = 60000; // characters of the wall's data URL
export const COVER_SIDE = 160;
export const BOT_SPARE = 8;
export const BOT_HEIGHT_AT = 0.58; // the bot's centre this far down the square crop

/** The bot's size steps while the camera is open (S on the desktop). */
export const SIZE_STEPS = Object.freeze([
  { key: 'S', scale: 1 }, { key: 'M', scale: 1.5 }, { key: 'L', scale: 2.1 },
]);

export const CAMERA_TEXTS = {
  none: "I can't reach a camera here.",
  refused: 'I need the camera for that. You can say yes next time it asks.',
  failed: "I couldn't open the camera.",
  hello: ['Selfie time! Get in close.', 'Ooh, a selfie! Find your good side.', 'Ready when you are. Say cheese!'],
  shutter: 'Take the picture',
  close: 'Close the camera',
};

/**
 * The zoom steps: with the camera's own zoom range {min, max}, min, 1, 1.5 and 2 clamped into it,
 * without repeats, ascending, and `camera` true; otherwise 1, 1.5 and 2 as a picture zoom.
 */
export function zoomSteps(range) {
  const lo = Number(range?.min);
  const hi = Number(range?.max);
  if (!(Number.isFinite(lo) && Number.isFinite(hi) && lo > 0 && hi >= lo)) return { steps: [1, 1.5, 2], camera: false };
  const steps = [...new Set([lo, 1, 1.5, 2].map((v) => clamp(v, lo, hi)))].sort((a, b) => a - b);
  return { steps, camera: true };
}

/**
 * The video's box in page pixels: min(440, screen width - 24) wide and 0.78 of that high, centred
 * on the bot when it stands on the bottom edge (else on the screen), its bottom just above the
 * bot's head, room for the bar below it, and 12 px inside the screen.
 * screen: {l, t, r, b}; bot: the bot's rectangle {x, y, w, h} or null.
 */
export function camBox(screen, bot, atBottom) {
  const sw = screen.r - screen.l;
  const w = Math.max(1, Math.round(Math.min(CAM_MAX_W, sw - 2 * CAM_INSET)));
  const h = Math.round(CAM_RATIO * w);
  const onFloor = atBottom && bot && bot.w > 0;
  const cx = onFloor ? bot.x + bot.w / 2 : (screen.l + screen.r) / 2;
  const x = Math.round(clamp(cx - w / 2, screen.l + CAM_INSET, screen.r - CAM_INSET - w));
  const lowest = screen.b - CAM_INSET - BAR_ROOM;
  const bottom = clamp(onFloor ? bot.y - HEAD_GAP : lowest, screen.t + CAM_INSET + h, lowest);
  return { x, y: Math.round(bottom - h), w, h };
}

/**
 * What a picture of the box takes: the output size (scale min(2, 1600 / the longer side)) and the
 * video's source rectangle, covering the box as the page shows it, reduced by the picture zoom.
 */
export function shotArea(box, videoW, videoH, zoom = 1) {
  const k = Math.min(2, PICTURE_SIDE / Math.max(box.w, box.h));
  const outW = Math.max(1, Math.round(box.w * k));
  const outH = Math.max(1, Math.round(box.h * k));
  const cover = Math.max(box.w / videoW, box.h / videoH);
  const z = zoom > 1 ? zoom : 1;
  const sw = box.w / cover / z;
  const sh = box.h / cover / z;
  return { k, outW, outH, src: { x: (videoW - sw) / 2, y: (videoH - sh) / 2, w: sw, h: sh } };
}

/**
 * The focus point that frames the square wall picture: for a square crop as wide as the picture's
 * shorter side, the crop's offset on each axis as a percentage of the largest offset, with the
 * bot's centre at half the crop's width and 58% of its height, moved so the whole bot stays inside
 * with 8 px to spare when it fits; 50 on an axis the crop fills. "X% Y%".
 * w, h: the picture's size; bot: the bot's rectangle in the picture's pixels, or null.
 */
export function focusPoint(w, h, bot) {
  const side = Math.min(w, h);
  const axis = (len, start, size, at) => {
    const most = len - side;
    if (!(most > 0)) return 50;
    if (!bot || !(size > 0)) return 50;
    let off = start + size / 2 - at * side;
    if (size + 2 * BOT_SPARE <= side) {
      off = Math.min(off, start - BOT_SPARE);
      off = Math.max(off, start + size + BOT_SPARE - side);
    }
    return Math.round((100 * clamp(off, 0, most)) / most);
  };
  return `${axis(w, bot?.x, bot?.w, 0.5)}% ${axis(h, bot?.y, bot?.h, BOT_HEIGHT_AT)}%`;
}

/** The part of rectangle a inside rectangle b, or null. */
function overlap(a, b) {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const r = Math.min(a.x + a.w, b.x + b.w);
  const bt = Math.min(a.y + a.h, b.y + b.h);
  return r > x && bt > y ? { x, y, w: r - x, h: bt - y } : null;
}

const later = (ctx, ms) => new Promise((resolve) => { ctx.timers.setTimeout(resolve, ms); });

function toBlob(canvas, type, quality) {
  return new Promise((resolve) => {
    try { canvas.toBlob((b) => resolve(b ?? null), type, quality); } catch { resolve(null); }
  });
}

export function createCamera(ctx, { onShot } = {}) {
  let sit = null; // the open sitting
  ctx.cameraView = null;
  const say = (text, secs) => (ctx.botSay ?? ctx.say)?.(text, secs);

  function button(cls, label, title) {
    const b = ctx.doc.createElement('button');
    b.type = 'button';
    b.className = cls;
    if (label) b.textContent = label;
    if (title) { b.title = title; b.setAttribute('aria-label', title); }
    return b;
  }

  function chips(values, label, on, pickIt) {
    const group = ctx.doc.createElement('div');
    group.className = 'chips';
    const buttons = values.map((v, i) => {
      const b = button(i === on ? 'on' : '', label(v));
      b.addEventListener('click', () => {
        for (const o of buttons) o.classList.toggle('on', o === b);
        pickIt(v);
      });
      group.append(b);
      return b;
    });
    return group;
  }

  const feetLift = (pet, box) => Math.max(0, (ctx.viewHeight ?? 0) - (box.y + box.h * (1 - FEET_SHARE)) - (pet.lift ?? 0) - 2);

  /** Puts the video, the bar and the bot where they belong for the bot's screen now. */
  function place() {
    if (!sit) return;
    const pet = ctx.pet;
    const s = ctx.screenBounds?.(pet?.x ?? 0) ?? { l: 0, t: 0, r: ctx.win?.innerWidth ?? 800, b: ctx.win?.innerHeight ?? 600 };
    const box = camBox(s, sit.botAt, !!sit.botAt);
    sit.box = box;
    const st = sit.video.style;
    st.left = `${box.x}px`;
    st.top = `${box.y}px`;
    st.width = `${box.w}px`;
    st.height = `${box.h}px`;
    sit.bar.style.left = `${box.x + box.w / 2}px`;
    sit.bar.style.top = `${box.y + box.h + 10}px`;
    if (pet) pet.y = feetLift(pet, box);
  }

  function setZoom(z) {
    if (!sit) return;
    sit.zoom = z;
    if (sit.cameraZoom) {
      Promise.resolve(sit.track?.applyConstraints?.({ advanced: [{ zoom: z }] })).catch(() => {});
      return;
    }
    // A picture zoom: the video grows about its middle and is clipped back to its box.
    const st = sit.video.style;
    const cut = ((1 - 1 / z) / 2) * 100;
    st.transform = `scale(${-z}, ${z})`;
    st.clipPath = z > 1 ? `inset(${cut.toFixed(3)}% round ${(22 / z).toFixed(2)}px)` : '';
  }

  function setSize(f) {
    if (!sit) return;
    sit.size = f;
    const m = ctx.botModel;
    if (m && sit.model === m) m.scale = sit.scale * f;
  }

  function makeBar(zoom) {
    const bar = ctx.doc.createElement('div');
    bar.className = 'selfie-bar';
    bar.append(chips(zoom.steps, (v) => `${v}x`, Math.max(0, zoom.steps.indexOf(1)), setZoom));
    const shutter = button('shutter', '', CAMERA_TEXTS.shutter);
    const snap = ctx.doc.createElement('span');
    snap.className = 'snap';
    const count = ctx.doc.createElement('span');
    count.className = 'count';
    shutter.append(snap, count);
    shutter.addEventListener('click', () => { take(); });
    bar.append(shutter);
    const first = ctx.inApp ? 0 : 1;
    const sizes = chips(SIZE_STEPS, (s) => s.key, first, (s) => setSize(s.scale));
    const icon = svg(ctx.doc, 'bot');
    sizes.prepend(icon);
    bar.append(sizes);
    const x = button('x', '', CAMERA_TEXTS.close);
    x.append(svg(ctx.doc, 'close'));
    x.addEventListener('click', () => close());
    bar.append(x);
    bar.addEventListener('pointerdown', (e) => e.stopPropagation());
    return { bar, count, shutter, first };
  }

  async function open() {
    if (sit) return true;
    const media = ctx.win?.navigator?.mediaDevices;
    if (typeof media?.getUserMedia !== 'function') { say(CAMERA_TEXTS.none, 3); return false; }
    let stream;
    try {
      stream = await media.getUserMedia({ video: { facingMode: 'user', width: { ideal: 1280 }, height: { ideal: 1280 } }, audio: false });
    } catch (e) {
      const refused = e?.name === 'NotAllowedError' || e?.name === 'SecurityError';
      say(refused ? CAMERA_TEXTS.refused : CAMERA_TEXTS.failed, 4);
      return false;
    }
    if (sit) { for (const t of stream.getTracks?.() ?? []) t.stop?.(); return true; }
    const track = stream.getVideoTracks?.()[0] ?? null;
    let range = null;
    try { range = track?.getCapabilities?.().zoom ?? null; } catch { range = null; }
    const zoom = zoomSteps(range);

    const video = ctx.doc.createElement('video');
    video.className = 'selfie-cam';
    video.muted = true;
    video.autoplay = true;
    video.playsInline = true;
    video.setAttribute('playsinline', '');
    video.setAttribute('muted', '');
    video.srcObject = stream;
    const stage = ctx.canvas;
    if (stage?.parentNode) stage.parentNode.insertBefore(video, stage); else ctx.doc.body.append(video);
    Promise.resolve(video.play?.()).catch(() => {});
    const { bar, count, shutter, first } = makeBar(zoom);
    ctx.ui.append(bar);
    ctx.doc.body.classList.add('selfie');

    const pet = ctx.pet;
    if (pet?.mode === 'hang') pet.unhang?.();
    // A bot on another edge comes down to the floor, under the camera in the screen's middle.
    const onFloor = !ctx.edge || ctx.edge === 'bottom';
    if (!onFloor) ctx.moveToEdge?.('bottom');
    const model = ctx.botModel;
    sit = {
      stream, track, video, bar, count, shutter, zoom: 1, cameraZoom: zoom.camera, size: 1, busy: false,
      model, scale: model?.scale ?? 1, box: null,
      botAt: onFloor && ctx.botRect && ctx.botRect.w > 0 ? { ...ctx.botRect } : null,
      flags: pet ? { listening: pet.listening, posing: pet.posing, stayPut: pet.stayPut } : null,
    };
    ctx.cameraView = video;
    if (pet) {
      pet.listening = true;
      pet.posing = true;
      pet.stayPut = true;
      pet.vx = 0;
      pet.vy = 0;
    }
    setSize(SIZE_STEPS[first].scale);
    place();
    if (pet) {
      pet.queueAll?.(['wave']);
      const mid = sit.box.x + sit.box.w / 2;
      if (Math.abs(pet.x - mid) > WALK_PX) pet.walkTo?.(mid);
    }
    say(pick(CAMERA_TEXTS.hello, ctx.random), 3);
    return true;
  }

  /** Ends the sitting; with `flash` the bar turns into the white flash and goes after it. */
  function close(flash = false) {
    if (!sit) return;
    const s = sit;
    sit = null;
    ctx.cameraView = null;
    for (const t of s.stream.getTracks?.() ?? []) { try { t.stop(); } catch { /* already off */ } }
    try { s.video.srcObject = null; } catch { /* gone with the page */ }
    s.video.remove();
    if (flash) {
      s.bar.classList.add('flash');
      ctx.timers.setTimeout(() => s.bar.remove(), FLASH_MS);
    } else {
      s.bar.remove();
    }
    ctx.doc.body.classList.remove('selfie');
    const pet = ctx.pet;
    if (s.model && ctx.botModel === s.model) s.model.scale = s.scale;
    if (pet && s.flags) Object.assign(pet, s.flags);
  }

  /** The picture as the page shows it: the mirrored video, the stage's same area over it. */
  function compose(s) {
    const v = s.video;
    const vw = v.videoWidth;
    const vh = v.videoHeight;
    const box = s.box;
    if (!(vw > 0 && vh > 0) || !box) return null;
    const a = shotArea(box, vw, vh, s.cameraZoom ? 1 : s.zoom);
    const out = ctx.doc.createElement('canvas');
    out.width = a.outW;
    out.height = a.outH;
    const g = out.getContext('2d');
    if (!g) return null;
    g.save();
    g.translate(a.outW, 0);
    g.scale(-1, 1);
    g.drawImage(v, a.src.x, a.src.y, a.src.w, a.src.h, 0, 0, a.outW, a.outH);
    g.restore();
    const canvas = ctx.canvas;
    const region = ctx.stageRegion;
    if (canvas && region && region.w > 0 && canvas.width > 0) {
      // Drawn now, in the same task: the stage's buffer is not kept after it is shown.
      if (ctx.renderer && ctx.scene && ctx.camera) ctx.renderer.render(ctx.scene, ctx.camera);
      const kc = canvas.width / region.w;
      const o = overlap(box, region);
      if (o) {
        g.drawImage(canvas, (o.x - region.x) * kc, (o.y - region.y) * kc, o.w * kc, o.h * kc,
          (o.x - box.x) * a.k, (o.y - box.y) * a.k, o.w * a.k, o.h * a.k);
      }
    }
    const r = ctx.botRect;
    const bot = r && r.w > 0 ? { x: (r.x - box.x) * a.k, y: (r.y - box.y) * a.k, w: r.w * a.k, h: r.h * a.k } : null;
    return { canvas: out, fo: focusPoint(a.outW, a.outH, bot) };
  }

  /** A smaller JPEG data URL of the picture, `w` wide (or `side` on its longer side). */
  function smaller(canvas, { w = 0, side = 0 }, quality) {
    const k = w ? w / canvas.width : side / Math.max(canvas.width, canvas.height);
    const c = ctx.doc.createElement('canvas');
    c.width = Math.max(1, Math.round(canvas.width * k));
    c.height = Math.max(1, Math.round(canvas.height * k));
    c.getContext('2d')?.drawImage(canvas, 0, 0, c.width, c.height);
    try { return c.toDataURL('image/jpeg', quality); } catch { return ''; }
  }

  async function take() {
    const s = sit;
    if (!s || s.busy) return;
    s.busy = true;
    s.shutter.disabled = true;
    for (const n of ['3', '2', '1']) {
      s.count.textContent = n;
      await later(ctx, COUNT_MS);
      if (sit !== s) return;
    }
    s.count.textContent = '';
    const pet = ctx.pet;
    for (let waited = 0; pet?.target != null && waited < STILL_WAIT_MS; waited += 100) await later(ctx, 100);
    if (sit !== s) return;
    pet?.queueAll?.([pick(['happy', 'wave'], ctx.random)]);
    await later(ctx, POSE_MS);
    if (sit !== s) return;
    let shot = null;
    try { shot = compose(s); } catch { shot = null; }
    // The picture is drawn: the camera goes at once, with the flash.
    close(!!shot);
    const blob = shot ? await toBlob(shot.canvas, 'image/jpeg', 0.9) : null;
    if (!blob) { await onShot?.(null); return; }
    // The wall's copy: a plainer JPEG when a busy picture would not fit.
    let small = '';
    for (const q of [0.75, 0.6, 0.45]) {
      small = smaller(shot.canvas, { w: WALL_W }, q);
      if (small.length <= WALL_PIC_MAX) break;
    }
    const cover = smaller(shot.canvas, { side: COVER_SIDE }, 0.8);
    await onShot?.({ blob, small, cover, fo: shot.fo, w: shot.canvas.width, h: shot.canvas.height });
  }

  ctx.win?.addEventListener?.('resize', () => place());
  return { open, take, close, isOpen: () => !!sit, place };
}
