// The cuckoo clock of routines: out of the box once routines exist, its hands redrawn whenever they
// change, and its bird out when one runs, with the bot coming over to look.
//
// createRoomCuckoo(ctx, room = ctx.room) adds to the room: routinesChanged() and cuckoo(). It looks
// up, when called: pet (do, has, feel), doc (visibility), clock, timers.
import { pause, takenAway, walkTo } from './errands.js';

export const CUCKOO = { id: 'o:routines', pop: 2600, wave: 2200, look: 1200, speed: 135, beside: 46, quietFrom: 22, quietTo: 7 };

/** Whether the bird keeps in at this time: from 22:00 until 07:00. */
export function quietHour(at) {
  const h = new Date(at).getHours();
  return h >= CUCKOO.quietFrom || h < CUCKOO.quietTo;
}

export function createRoomCuckoo(ctx, room = ctx.room) {
  if (!room) return null;
  let visiting = false;

  function routinesChanged() {
    room.box?.fromRoutines?.();
    room.render();
  }

  /** A routine ran: the bird pops out (not at night or on a hidden page) and the bot comes to look. */
  async function cuckoo() {
    const id = CUCKOO.id;
    if (!room.isShown(id)) return false;
    const hidden = ctx.doc?.visibilityState === 'hidden';
    const pop = !hidden && !quietHour(ctx.clock.now());
    if (pop) {
      room.cuckooUntil = ctx.clock.mono() + CUCKOO.pop;
      room.render();
      ctx.timers.setTimeout(() => room.render(), CUCKOO.pop);
    }
    const p = ctx.pet;
    if (visiting || !p || takenAway(ctx) || room.carrying || !(room.box?.free?.() ?? true)) return pop;
    visiting = true;
    try {
      const at = room.rectOf(id);
      const side = p.x < at?.x ? -1 : 1;
      if (!at || !(await walkTo(ctx, at.x + side * (at.w / 2 + CUCKOO.beside / 2), CUCKOO.speed))) return pop;
      if (pop && p.has?.('wave') !== false) p.do?.('wave');
      await pause(ctx, pop ? CUCKOO.wave : CUCKOO.look);
      return pop;
    } finally { visiting = false; }
  }

  Object.assign(room, { routinesChanged, cuckoo });
  return { routinesChanged, cuckoo };
}
