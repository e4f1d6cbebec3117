// What the page shows the tests when the app runs with its test commands: the context and the
// bot's builders, so a test can look at (and drive) the same objects the page uses, a picture of
// any bot drawn apart from the stage, what the frame benchmark needs to measure the loop and
// to empty the page, and the sticker drawing with the encoder given (the sticker benchmark).
import { LinearFilter, OrthographicCamera, Scene } from 'three';
import { BotFace } from '../bot/face.js';
import { BotModel } from '../bot/model.js';
import { bots } from '../bot/roster.js';
import { visibleBox } from '../stage/frame.js';
import { createPointer } from '../stage/pointer.js';
import { makeRenderer } from '../stage/stage.js';
import { createShading } from '../stage/shading.js';
import { createInspect } from '../objects/inspect.js';
import { drawPack } from '../play/stickerArt.js';
import { createWebp } from '../play/webp.js';

export function installTestHook(ctx) {
  const win = ctx.win;
  const rafOf = ctx.timers.raf;
  let record = null; // {spent: [ms in each callback], at: [callback timestamps]}

  // Every animation-frame callback the page asks for goes through ctx.timers.raf.
  ctx.timers.raf = (fn) => rafOf((t) => {
    if (!record) return fn(t);
    const a = win.performance.now();
    try {
      return fn(t);
    } finally {
      record.spent.push(win.performance.now() - a);
      record.at.push(t);
    }
  });

  const bench = {
    /** Starts recording the page's frames (time in each callback and their timestamps). */
    record() { record = { spent: [], at: [] }; },
    /** Stops recording and returns what was recorded. */
    take() { const r = record; record = null; return r; },
    /** Stops the bot's loop (frames and the hit-region report). */
    stopBot() { ctx.frameLoop?.stop(); ctx.pointer?.stop?.(); },
    /** Starts what stopBot stopped again. */
    resumeBot() { ctx.frameLoop?.start(); if (ctx.pointer) createPointer(ctx); },
    /** Empties the page: the loop, every timer, the renderer, the canvas and the overlay. */
    empty() {
      ctx.frameLoop?.stop();
      ctx.pointer?.stop?.();
      const top = win.setTimeout(() => {}, 0);
      for (let id = 0; id <= top; id++) {
        win.clearTimeout(id);
        win.clearInterval(id);
      }
      try {
        ctx.renderer?.dispose?.();
        ctx.renderer?.forceContextLoss?.();
      } catch { /* gone anyway */ }
      ctx.canvas?.remove();
      ctx.ui?.replaceChildren();
    },
  };

  let painter = null;
  let painterShading = null;
  /**
   * A picture of one bot alone in its neutral pose, eyes open, lit as on the stage and drawn by a
   * renderer made as the stage's is (one pixel per CSS pixel): {w, h, frame, pixels} (RGBA, rows
   * from the bottom). opts: zoom (the size factor), detail (else the model's own choice), frame
   * ({x, y, w, h} in model space scaled to pixels; else the bot's box with 4 pixels round it),
   * baked (false: every material with its full shading; else its light baked as on the stage),
   * look (the person's look, as setLook takes it), mips ("own": the textures' own levels; "gpu":
   * levels made by WebGL instead; "none": no levels).
   */
  function botPicture(key, { zoom = 1, detail, frame, baked = true, look = null, mips = 'own' } = {}) {
    const model = new BotModel(bots[key], key, { zoom, ctx, detail });
    model.face.nextBlink = 1e9;
    model.face.update(0);
    if (look) model.setLook(look);
    const twins = new Map();
    if (mips !== 'own') {
      model.root.traverse((o) => {
        for (const m of [o.material].flat()) {
          for (const k of ['map', 'alphaMap', 'envMap']) {
            const t = m?.[k];
            if (!t?.mipmaps?.length) continue;
            if (!twins.has(t)) {
              const twin = t.clone();
              twin.mipmaps = [];
              twin.generateMipmaps = mips === 'gpu';
              if (mips === 'none') twin.minFilter = LinearFilter;
              twin.needsUpdate = true;
              twins.set(t, twin);
            }
            m[k] = twins.get(t);
          }
        }
      });
    }
    const scene = new Scene();
    for (const o of ctx.scene.children) if (o.isLight) scene.add(o.clone());
    scene.add(model.root);
    let f = frame;
    if (!f) {
      const box = visibleBox(model.root);
      const x = Math.floor(box.min.x) - 4, y = Math.floor(box.min.y) - 4;
      f = { x, y, w: Math.ceil(box.max.x) + 4 - x, h: Math.ceil(box.max.y) + 4 - y };
    }
    const camera = new OrthographicCamera(f.x, f.x + f.w, f.y + f.h, f.y, -2000, 2000);
    camera.position.z = 1000;
    painter ??= makeRenderer(ctx.doc.createElement('canvas'), { devicePixelRatio: 1 }, { software: ctx.softwareGL });
    painter.setSize(f.w, f.h, false);
    if (baked) (painterShading ??= createShading(painter)).sync(scene, scene, { bakes: Infinity });
    painter.render(scene, camera);
    const gl = painter.getContext();
    const pixels = new Uint8Array(f.w * f.h * 4);
    gl.readPixels(0, 0, f.w, f.h, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    model.dispose();
    for (const twin of twins.values()) twin.dispose();
    return { w: f.w, h: f.h, frame: f, pixels };
  }

  const hook = { ctx, make: { BotFace, BotModel, createInspect, botPicture, drawPack, createWebp }, bench };
  win.__quorinsPage = hook;
  return hook;
}
