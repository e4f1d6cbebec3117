// The selfie two bots take together during a visit: the stage around both bots cut out over a
// soft gradient, a caption band below it, a white flash over the screen, and the picture kept like
// the camera's selfies (saved as a file, listed among the received files, on the selfie wall and
// sent to the person's other devices).
//
// Pure parts for node: selfieArea, selfieCaption, selfieFileName. selfieFun(ctx, kit, v) runs the
// fun on the visit kit of visit-funs.js; drawSelfie(ctx, area, caption, gradient) draws the
// picture (null when the page cannot draw). It reads ctx: canvas, stageRegion, renderer, scene,
// camera, doc, ui, store, bot, botKey, looks, memory, bonds, saveBlob, addReceived, selfies,
// sendSelfieToDevices, cloud, inApp, viewHeight, clock, timers, random.
import { localDate } from '../bot/moves.js';
import { FUN_LINES, POSE_PAIRS, STOP, pickOf, selfieReason, wearKey } from './visit-funs.js';

export const SELFIE = {
  side: 125, above: 300, floorGap: 14, maxW: 900, maxScale: 2, band: 46, font: 18, textUp: 17,
  quality: 0.9, wallW: 220, wallQuality: 0.75, cover: 160, coverQuality: 0.8, flashMs: 600,
  say: 2500, nextTo: 105, walkMax: 3000, jumpShot: 380, shot: 650, snapped: 900,
};
export const GRADIENTS = [
  ['#ffe9a8', '#ffc6d9'], ['#c9f0ff', '#d9ccff'], ['#d5f7d0', '#fff1b8'], ['#ffd7c2', '#ffeef6'],
];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const FONT = 'Fredoka, system-ui, sans-serif';
const INK = '#2a3157';

/**
 * The part of the stage the picture shows, in page px: 125 px either side of the two bots' boxes,
 * the 300 px above the floor line (14 px above the view's bottom); with the scale (at most 2, at
 * most 900 px wide) and the picture's size with its caption band.
 */
export function selfieArea(a, b, viewHeight) {
  const left = Math.min(a.x, b.x) - SELFIE.side;
  const right = Math.max(a.x + a.w, b.x + b.w) + SELFIE.side;
  const floor = viewHeight - SELFIE.floorGap;
  const w = right - left;
  const scale = Math.min(SELFIE.maxScale, SELFIE.maxW / w);
  return {
    x: left, y: floor - SELFIE.above, w, h: SELFIE.above, scale,
    outW: Math.round(w * scale), outH: Math.round((SELFIE.above + SELFIE.band) * scale),
  };
}

/** "Dez & Zap · Jan 5" */
export function selfieCaption(mine, theirs, t) {
  const d = new Date(t);
  return `${mine} & ${theirs} · ${MONTHS[d.getMonth()]} ${d.getDate()}`;
}

// A friend's bot name comes from their app: it must not make the name a path.
const fileSafe = (name) => String(name ?? '').replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, '').replace(/^\.+/, '').trim() || 'Friend';

/** "{this bot} and {friend's bot} {YYYY-MM-DD} {last 5 digits of the time}.jpg" */
export function selfieFileName(mine, theirs, t) {
  return `${fileSafe(mine)} and ${fileSafe(theirs)} ${localDate(t)} ${String(Math.trunc(t)).slice(-5)}.jpg`;
}

/** The picture on a new canvas, or null when the page cannot draw it. */
export function drawSelfie(ctx, area, caption, gradient) {
  const out = ctx.doc.createElement('canvas');
  out.width = area.outW;
  out.height = area.outH;
  const g = out.getContext?.('2d');
  if (!g) return null;
  const k = area.scale;
  const bg = g.createLinearGradient(0, 0, area.outW, area.outH);
  bg.addColorStop(0, gradient[0]);
  bg.addColorStop(1, gradient[1]);
  g.fillStyle = bg;
  g.fillRect(0, 0, area.outW, area.outH);
  const stage = ctx.canvas;
  const region = ctx.stageRegion ?? { x: 0, y: 0, w: ctx.viewWidth ?? stage?.width ?? 0, h: ctx.viewHeight ?? stage?.height ?? 0 };
  if (stage && region.w > 0 && stage.width > 0) {
    // Drawn now, in the same task: the stage's buffer is not kept after it is shown.
    if (ctx.renderer && ctx.scene && ctx.camera) ctx.renderer.render(ctx.scene, ctx.camera);
    const kc = stage.width / region.w;
    const x0 = Math.max(area.x, region.x);
    const y0 = Math.max(area.y, region.y);
    const x1 = Math.min(area.x + area.w, region.x + region.w);
    const y1 = Math.min(area.y + area.h, region.y + region.h);
    if (x1 > x0 && y1 > y0) {
      g.drawImage(stage, (x0 - region.x) * kc, (y0 - region.y) * kc, (x1 - x0) * kc, (y1 - y0) * kc,
        (x0 - area.x) * k, (y0 - area.y) * k, (x1 - x0) * k, (y1 - y0) * k);
    }
  }
  g.fillStyle = 'rgba(255, 255, 255, 0.85)';
  g.fillRect(0, SELFIE.above * k, area.outW, SELFIE.band * k);
  g.font = `bold ${SELFIE.font * k}px ${FONT}`;
  g.fillStyle = INK;
  g.textAlign = 'center';
  g.fillText(caption, area.outW / 2, area.outH - SELFIE.textUp * k);
  return out;
}

function toBlob(canvas, quality) {
  return new Promise((resolve) => {
    try { canvas.toBlob((b) => resolve(b ?? null), 'image/jpeg', quality); } catch { resolve(null); }
  });
}

function smaller(ctx, canvas, { w = 0, side = 0 }, quality) {
  const k = w ? w / canvas.width : side / Math.max(canvas.width, canvas.height);
  const c = ctx.doc.createElement('canvas');
  c.width = Math.max(1, Math.round(canvas.width * k));
  c.height = Math.max(1, Math.round(canvas.height * k));
  c.getContext?.('2d')?.drawImage(canvas, 0, 0, c.width, c.height);
  try { return c.toDataURL('image/jpeg', quality); } catch { return ''; }
}

const rectOf = (p, r) => (r && r.w > 0 ? r : { x: (p?.x ?? 0) - 60, y: 0, w: 120, h: 0 });

/** The white flash over the screen. */
function flash(ctx) {
  const node = ctx.doc.createElement('div');
  node.className = 'bot-flash';
  ctx.ui?.append(node);
  ctx.timers.setTimeout(() => node.remove(), SELFIE.flashMs);
}

/** Keeps a taken picture as the camera's selfies are kept; answers whether it was saved. */
async function keep(ctx, canvas, name, from) {
  const blob = await toBlob(canvas, SELFIE.quality);
  if (!blob) return false;
  const small = smaller(ctx, canvas, { w: SELFIE.wallW }, SELFIE.wallQuality);
  const cover = smaller(ctx, canvas, { side: SELFIE.cover }, SELFIE.coverQuality);
  const t = ctx.clock.now();
  let saved = false;
  if (ctx.saveBlob) {
    let where = null;
    try { where = await ctx.saveBlob(blob, name); } catch { where = null; }
    if (typeof where === 'string' && where) {
      saved = true;
      try { ctx.addReceived?.({ t, name, type: 'image/jpeg', from, where, uri: '', thumb: cover }); } catch { /* listed next time */ }
    }
  }
  let id = null;
  try { id = small ? ctx.selfies?.addToWall?.(small, { from }) : null; } catch { id = null; }
  if (id && ctx.cloud?.signedIn) Promise.resolve(ctx.sendSelfieToDevices?.(blob, name, id)).catch(() => {});
  return saved;
}

/**
 * The selfie fun. kit is the visit's (visit-funs.js), v the visitor. The picture is taken by
 * `take` (tests give their own), by default drawSelfie on the page.
 */
export async function selfieFun(ctx, kit, v, take = drawSelfie) {
  const pick = (list) => pickOf(list, kit.random);
  const store = ctx.store;
  const seenKey = `seenWear:${v.id}`;
  const myWear = (() => { try { return ctx.looks?.wearing?.() ?? null; } catch { return null; } })();
  const reason = selfieReason({ theirWear: v.wear, seen: store.get(seenKey), myWear, mine: store.get('selfieWear') });
  const me = kit.me;
  const them = kit.them;
  me.say(reason === 'theirs' ? FUN_LINES.selfieTheirs(them.name) : reason === 'mine' ? FUN_LINES.selfieMine : pick(FUN_LINES.selfieAny), SELFIE.say / 1000);
  // The visitor comes over to this bot's side.
  const side = Math.sign((them.pet?.x ?? 0) - (me.pet?.x ?? 0)) || 1;
  them.pet?.walkTo?.((me.pet?.x ?? 0) + side * SELFIE.nextTo);
  const end = kit.now() + SELFIE.walkMax;
  do await kit.step(100); while (them.pet?.target != null && kit.now() < end);
  const poses = pick(POSE_PAIRS);
  const [mine, theirs] = kit.random() < 0.5 ? poses : [poses[1], poses[0]];
  me.pet?.queueAll?.([mine]);
  them.pet?.queueAll?.([theirs]);
  them.say(pick(FUN_LINES.cheese), 1.5);
  await kit.step(mine === 'jump' || theirs === 'jump' ? SELFIE.jumpShot : SELFIE.shot);
  const t = ctx.clock.now();
  const myName = String(ctx.bot?.name ?? 'Bot');
  const area = selfieArea(rectOf(me.pet, ctx.botRect), rectOf(them.pet, v.rect), ctx.viewHeight ?? 0);
  let canvas = null;
  try { canvas = take(ctx, area, selfieCaption(myName, them.name, t), pick(GRADIENTS)); } catch { canvas = null; }
  flash(ctx);
  v.selfie = true;
  store.set(seenKey, wearKey(v.wear));
  store.set('selfieWear', wearKey(myWear));
  try { ctx.memory?.moment?.(`selfie-with:${v.bot}`, `Took a selfie with ${them.name}`); } catch { /* best effort */ }
  kit.bond('selfie');
  if (!canvas) return;
  const saved = await keep(ctx, canvas, selfieFileName(myName, them.name, t), `${myName} and ${them.name}`);
  if (!kit.stillHere()) throw STOP;
  await kit.step(SELFIE.snapped);
  if (saved) me.say(pick(FUN_LINES.snapped), 3);
}
