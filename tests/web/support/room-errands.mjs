// A room on the fakes for the features that send the bot on errands (growth, the rocket, the
// designer): a Pet stand-in that walks in fake time, a card frame stand-in, and the room itself.
import { makeCtx } from './fakes.mjs';
import { createScreens } from '../../../web/js/stage/screens.js';
import { createRoom, ROOM } from '../../../web/js/room/room.js';

/** A bot that walks 1 px per ms of fake time and answers the walks' questions like the Pet. */
export function walkingPet(ctx, x = 300) {
  const felt = [];
  const pet = {
    x, y: 0, mode: 'idle', carrying: false, hidden: false, queue: [], facing: 1, target: null, onArrive: null, speed: 90,
    act: null, trick: null, grounded: true,
    felt,
    // As the Pet's: a walk, an act or a chase keeps the bot busy.
    get busy() { return !!pet.act || !!pet.trick || pet.target != null || !pet.grounded || pet.mode === 'chase'; },
    feel(how, secs = 1.8) {
      felt.push(how);
      pet.act = 'feel';
      pet.feelExpr = how;
      ctx.timers.setTimeout(() => { if (pet.feelExpr === how) pet.act = null; }, secs * 1000);
    },
    poke() {},
    walkTo(to) {
      pet.target = to;
      const step = () => {
        if (pet.target !== to) return;
        if (pet.mode === 'drag' || pet.hidden) return;
        const d = to - pet.x;
        if (Math.abs(d) <= 10) { pet.x = to; pet.target = null; pet.onArrive?.(); return; }
        pet.x += Math.sign(d) * 10;
        ctx.timers.setTimeout(step, 10);
      };
      ctx.timers.setTimeout(step, 10);
    },
  };
  return pet;
}

/** The card frame's members the room's cards use: one card at a time, in the page's #ui. */
export function cardFrame(ctx) {
  const cards = {
    node: null,
    kinds: [],
    openCard(kind) {
      cards.closeCard();
      const n = ctx.doc.createElement('div');
      n.className = `card ${kind}`;
      ctx.ui.append(n);
      cards.node = n;
      cards.kinds.push(kind);
      return n;
    },
    closeCard() { cards.node?.remove(); cards.node = null; },
    addClose() {},
    beforeClose() {},
    isOpen: () => !!cards.node,
  };
  return cards;
}

/**
 * A started room: things, spots, growth (`gr`) and looks (`lk`) of the stored record; `initial`
 * more store values; `start` the fake clock's epoch. Returns {ctx, room, said}; `said` collects
 * the bot's lines.
 */
export function roomOnFakes({ things = {}, spots = {}, gr = {}, lk = {}, initial = {}, start, width = 1600, height = 1000 } = {}) {
  const record = { v: 1, at: 0, it: things, lay: { desk: spots, phone: {} }, gr, lk, bk: {}, mk: {}, dv: {} };
  const ctx = makeCtx({ start, width, height, initial: { 'quorins.room': JSON.stringify(record), ...initial } });
  const said = [];
  ctx.botSay = (line) => { said.push(line); };
  ctx.botKey = () => 'pip';
  ctx.pet = walkingPet(ctx);
  ctx.cards = cardFrame(ctx);
  createScreens(ctx);
  createRoom(ctx);
  return { ctx, room: ctx.room, said, ready: () => ctx.fake.clock.advance(ROOM.firstDraw + 10) };
}

export const settle = async () => { for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r)); };

/** Runs the fake clock in 100 ms steps until `done()` holds; throws after `ms`. */
export async function until(fake, done, ms, what) {
  for (let t = 0; t <= ms; t += 100) {
    if (done()) return;
    fake.clock.advance(100);
    await settle();
  }
  throw new Error(`not within ${ms} ms: ${what}`);
}
