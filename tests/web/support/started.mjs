// A bot window booted and started on the fakes, with a stand-in bot model and renderer.
import { BoxGeometry, Group, Mesh } from 'three';
import { bootPage, showBot } from '../../../web/js/start/boot.js';
import { createStage } from '../../../web/js/stage/stage.js';
import { startPage } from '../../../web/js/start/start.js';
import { fakeEnv } from './fakes.mjs';

export class StandInModel {
  constructor(entry, key) {
    Object.assign(this, { entry, kind: key, grown: null });
    this.root = new Group();
    this.root.add(new Mesh(new BoxGeometry(40, 100, 10)));
  }
  grow(days) { this.grown = days; return 0; }
  dispose() {}
}

/**
 * {ctx, fake} of a started window; options as fakeEnv's (label, initial, start, width, height), and
 * standIn: the stand-in model (enough while no frame runs) rather than the bot's own; steps: the
 * start steps to run (all of them by default); frames: false for no frame loop (the clock then
 * runs the start's timers only).
 */
export function started({ label = 'main', initial = {}, width = 1600, height = 900, standIn = true, steps, frames = true, ...rest } = {}) {
  const { env, fake } = fakeEnv({ label, initial, width, height, ...rest });
  const renderer = { setSize() {}, render() {}, setPixelRatio() {}, setClearColor() {} };
  const ctx = bootPage(env, { createStage: (c) => createStage(c, { ...(standIn ? { BotModel: StandInModel } : {}), makeRenderer: () => renderer }) });
  // As the page does: the bot's first frame is drawn before the features start (the stand-in
  // model runs no frame).
  if (frames) {
    showBot(ctx);
    if (!standIn) fake.clock.frames(1);
  }
  startPage(ctx, steps);
  return { ctx, fake };
}
