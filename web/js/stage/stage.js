// The stage: a transparent WebGL canvas, an orthographic camera in CSS pixels over the whole
// window (world y up from the window's bottom), two lights, and the world group that holds the
// bot model on one of the screen edges. The canvas covers only the area around what shows and
// renders that part of the view (region.js): each drawn frame costs what the bot fills, not the
// monitor. It also makes the Pet, the screen list, the edges and the
// frame loop, and answers the Pet's events by looking up the modules that the rest of the boot
// builds (memory, cond, friends…) when they fire.
//
// createStage(ctx, parts) sets on ctx: renderer, scene, camera, world, botModel, pet, viewWidth,
// viewHeight, viewerArea, drawStage, stageRegion (the canvas's page rectangle), drawnFrames (how
// many frames were rendered), resizeView, applyCamera, setBotSize, switchBot, petEvents; and through
// the modules it makes, the screens (screens.js), edges (edges.js) and frame loop (frame.js, whose
// first frame comes with ctx.startFrames). `parts` replaces the bot's builders and the renderer
// (tests run without WebGL): {BotModel, Pet, makeRenderer}.
import {
  Box3, DirectionalLight, Group, HemisphereLight, OrthographicCamera, Scene, WebGLRenderer,
} from 'three';
import { BotModel } from '../bot/model.js';
import { Pet } from '../bot/pet.js';
import { bots, isBotKey } from '../bot/roster.js';
import { createEdges } from './edges.js';
import { createFrame, visibleBox } from './frame.js';
import { sceneChanges } from './change.js';
import { createShading } from './shading.js';
import { drawnArea, nextRegion } from './region.js';
import { createScreens } from './screens.js';

/** Where a window's bot starts along the floor, as a share of the view's width. */
export const startShare = (personWindow) => (personWindow === 'p2' ? 0.65 : personWindow === 'p3' ? 0.45 : 0.85);

/**
 * Whether the renderer multisamples its edges: not when WebGL draws in software, where it costs
 * more than the rest of the frame, nor at a pixel ratio above 1, where it shows no difference.
 */
export const multisamples = ({ software = false, ratio = 1 } = {}) => !software && !(ratio > 1);

/**
 * The page's WebGL renderer: transparent, pixel ratio at most 2, multisampled as `multisamples`
 * says. `software`: WebGL draws in software (ctx.softwareGL, told by the native side: the web
 * view masks the renderer's name, so the page cannot read it itself).
 */
export function makeRenderer(canvas, win, { software = false } = {}) {
  const ratio = Math.min(win?.devicePixelRatio || 1, 2);
  const antialias = multisamples({ software, ratio });
  const renderer = new WebGLRenderer({ canvas, alpha: true, antialias, preserveDrawingBuffer: false });
  renderer.setClearColor(0x000000, 0);
  renderer.setPixelRatio(ratio);
  return renderer;
}

// Without WebGL the page still runs (bubble, logs, agent channel); only the bot is not drawn.
const noRenderer = { none: true, setSize() {}, setPixelRatio() {}, setClearColor() {}, render() {}, dispose() {} };

/** The Pet's events: each looks up its module when it fires, never when the Pet is made. */
export function petEvents(ctx) {
  const watched = () => (ctx.isWatched ? !!ctx.isWatched() : true);
  return {
    // Through botSay: the Pet's lines keep quiet when nobody is around and are read aloud.
    say: (text, secs, options) => (ctx.botSay ?? ctx.say)?.(text, secs, options),
    particle: (...args) => ctx.particle?.(...args),
    flipped: () => ctx.memory?.moment?.('first-flip', `${ctx.bot?.name ?? ''} landed its first flip`),
    did: (act) => { ctx.cond?.did?.(act); ctx.rewardTrial?.(act); },
    climb: () => ctx.startClimb?.(),
    idleLine: () => ctx.pickIdleLine?.(),
    sights: () => ctx.botSights?.() ?? [],
    gag: (level, gags) => ctx.pickGag?.(level, gags),
    watched,
    saw: (move) => {
      if (ctx.isKnownMove?.(move) && watched()) ctx.cond?.saw?.(move);
      ctx.tellVisitorSaw?.(move);
    },
    offer: () => (watched() ? ctx.cond?.offer?.() ?? null : null),
    taught: (move) => {
      if (ctx.cond?.learn?.(`little:${move}`, 'you') !== true) return;
      const key = ctx.botKey();
      const label = ctx.moveLabels?.[`little:${move}`] ?? move;
      ctx.memory?.moment?.(`learned:${key}:${move}`,
        `${ctx.bot?.name ?? ''} tried a new move and kept it because of me: ${label}`);
    },
    grow: () => ctx.askCheeky?.() ?? false,
  };
}

export function createStage(ctx, parts = {}) {
  const Model = parts.BotModel ?? BotModel;
  const PetClass = parts.Pet ?? Pet;

  // 1. Renderer, scene, camera and lights; the bot model in the world group.
  let renderer;
  try {
    renderer = (parts.makeRenderer ?? makeRenderer)(ctx.canvas, ctx.win, { software: ctx.softwareGL });
  } catch (e) {
    ctx.win?.console?.error?.('stage: no WebGL renderer:', e);
    renderer = noRenderer;
  }
  const scene = new Scene();
  // The bot's physical materials draw with their light baked (shading.js): a real renderer only.
  const shading = renderer.isWebGLRenderer ? createShading(renderer) : null;
  const camera = new OrthographicCamera(0, 1, 1, 0, -2000, 2000);
  camera.position.set(0, 0, 1000);
  scene.add(new HemisphereLight('#ffffff', '#2a2f5c', 1.2));
  const sun = new DirectionalLight('#fff6ea', 1.8);
  sun.position.set(0.5, 1, 1.2);
  scene.add(sun);
  const world = new Group();
  scene.add(world);

  const view = ctx.size();
  Object.assign(ctx, { renderer, scene, camera, world, viewWidth: view.w, viewHeight: view.h, drawnFrames: 0 });

  const makeModel = () => new Model(ctx.bot, ctx.botKey(), { zoom: ctx.modelZoom, ctx });
  const addModel = (m) => { world.add(m.root); if (m.shadow) world.add(m.shadow); };
  function dropModel() {
    const m = ctx.botModel;
    if (!m) return;
    world.remove(m.root);
    if (m.shadow) world.remove(m.shadow);
    m.dispose?.();
  }
  ctx.botModel = makeModel();
  addModel(ctx.botModel);

  // 2. The Pet, starting in the air so that it drops onto its floor.
  ctx.petEvents = petEvents(ctx);
  const pet = new PetClass(ctx.botModel, { x: view.w * startShare(ctx.personWindow), events: ctx.petEvents, ctx });
  ctx.pet = pet;
  pet.talking = () => ctx.talkLevel?.() ?? 0; // the voice's mouth level, once the voice is there
  pet.y = 0.55 * view.h;

  // 3-5. Screens, edges and the picture viewer's area; the frame loop's state.
  createEdges(ctx);
  createScreens(ctx);
  pet.floorAt = ctx.floorLift;
  ctx.viewerArea = () => {
    const b = ctx.screenBounds(pet.hidden ? ctx.primaryCentre() : pet.x);
    return { x: b.l, y: b.t, w: b.r - b.l, h: b.b - b.t };
  };
  ctx.startScreens();
  const loop = createFrame(ctx);
  ctx.startFrames = loop.start;

  // The canvas's region {x, y, w, h, small} (page pixels; w × h is its drawing buffer's size in CSS
  // pixels), none before the first drawn frame and after a resize; whether the canvas was cleared
  // while nothing showed.
  let region = null;
  let cleared = false;
  const spare = [];
  const boxes = [];
  const changed = sceneChanges();
  const canvasStyle = ctx.canvas?.style;
  function setStyle(prop, value) {
    if (canvasStyle && canvasStyle[prop] !== value) canvasStyle[prop] = value;
  }

  /** Renders the area around what shows; botBox: the bot model's visible world box this frame. */
  function drawStage(botBox) {
    if (renderer.none) return;
    const vw = ctx.viewWidth, vh = ctx.viewHeight;
    boxes.length = 0;
    let n = 0;
    if (world.visible) {
      boxes.push(botBox);
      for (const o of world.children) if (o !== ctx.botModel?.root) boxes.push(visibleBox(o, spare[n++] ??= new Box3()));
    }
    for (const o of scene.children) if (o !== world && !o.isLight) boxes.push(visibleBox(o, spare[n++] ??= new Box3()));
    const need = drawnArea(boxes, vw, vh);
    if (!need) {
      // Nothing to see: clear what the canvas showed once, then leave it.
      if (!cleared) renderer.render(scene, camera);
      cleared = true;
      return;
    }
    const blank = cleared;
    cleared = false;
    const next = nextRegion(need, region, vw, vh);
    if (!region || next.w !== region.w || next.h !== region.h) {
      renderer.setSize(next.w, next.h, false);
      setStyle('width', `${next.w}px`);
      setStyle('height', `${next.h}px`);
    }
    setStyle('transform', `translate(${next.x}px, ${next.y}px)`);
    region = next;
    ctx.stageRegion = { x: next.x, y: next.y, w: next.w, h: next.h };
    camera.setViewOffset(vw, vh, next.x, next.y, next.w, next.h);
    // One bake a frame, none before the bot first shows: its first frame costs what it did.
    shading?.sync(scene, world, { bakes: ctx.drawnFrames > 0 ? 1 : 0 });
    // The same picture as the last drawn frame: the canvas still shows it.
    if (!changed(scene, camera) && !blank) return;
    renderer.render(scene, camera);
    ctx.drawnFrames += 1;
  }

  function applyCamera() {
    camera.left = 0;
    camera.right = ctx.viewWidth;
    camera.updateProjectionMatrix();
  }

  function resizeView() {
    const s = ctx.size();
    ctx.viewWidth = s.w;
    ctx.viewHeight = s.h;
    ctx.refreshScreens();
    // The next drawn frame fits the canvas and its buffer to the new view (drawStage).
    region = null;
    camera.top = s.h;
    applyCamera();
    ctx.placeWorld();
    if (ctx.visitor?.pet) ctx.visitor.pet.width = s.w;
  }

  // A new model in place of the old one; the Pet keeps its place and drives the new one.
  function swapModel() {
    dropModel();
    const m = makeModel();
    ctx.botModel = m;
    addModel(m);
    pet.m = m;
    queueMicrotask(() => {
      if (ctx.botModel !== m) return;
      m.grow?.(ctx.cond?.days ?? 0);
      ctx.dressBot?.();
    });
    ctx.friendLight?.();
  }

  function setBotSize(key) {
    const size = ctx.botSizes.find((s) => s.key === key);
    if (!size) return;
    ctx.store.set('deskSize', key);
    ctx.modelZoom = size.scale;
    swapModel();
    ctx.placeCharger?.();
  }

  function switchBot(key) {
    if (key === ctx.botKey() || !isBotKey(key)) return;
    const entry = bots[key];
    const name = ctx.cond?.lookOf?.(key)?.name;
    ctx.state.botKey = key;
    ctx.bot = name ? { ...entry, name } : entry;
    ctx.store.set('bot', key);
    ctx.store.set('botAt', String(ctx.clock.now()));
    swapModel();
    pet.y = Math.max(pet.y, 120);
    pet.queueAll?.(['excited']);
    ctx.say?.(`${ctx.bot.name} here!`, 2.5);
    const friends = ctx.friends;
    friends?.setBot?.(key);
    ctx.cond?.switchTo?.(key);
    // The relay keeps the look it is given and tells the friends.
    if (friends && ctx.cond) friends.setLook(ctx.cond.look);
  }

  Object.assign(ctx, { resizeView, applyCamera, setBotSize, switchBot, drawStage });
  ctx.win?.addEventListener?.('resize', resizeView);
  return ctx;
}
