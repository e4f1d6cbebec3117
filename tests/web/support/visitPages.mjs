// A relay page (friendPages.mjs) made a bot window that plays visits: its named bot of a kind with
// the real Pet, bonds, cards and menus, and the real visit play. What a file adds of its own
// (the visitors, a world for the second bot, stand-ins) comes in `extra`, set before the Pet.
import { fakeModel } from './fakes.mjs';
import { Pet } from '../../../web/js/bot/pet.js';
import { Bonds } from '../../../web/js/bot/bonds.js';
import { createCards } from '../../../web/js/ui/cards.js';
import { createMenus } from '../../../web/js/ui/menus.js';
import { createVisits } from '../../../web/js/play/visits.js';

/** Sets up `ctx` as the bot `name` of `kind` on a 1600 × 900 view; its lines land in ctx.said. */
export function joinVisits(ctx, name, kind, extra = {}) {
  ctx.viewWidth = 1600;
  ctx.viewHeight = 900;
  ctx.bot = { name, body: '#60A5FA' };
  ctx.botKey = () => kind;
  createCards(ctx);
  createMenus(ctx);
  ctx.said = [];
  ctx.botSay = (line) => { ctx.said.push(line); };
  ctx.visitor = null;
  Object.assign(ctx, extra);
  ctx.pet = new Pet(fakeModel({ kind }), { x: 500, ctx });
  ctx.pet.width = 1600;
  ctx.bonds = new Bonds(ctx);
  ctx.memory = { moment() {} };
  ctx.cond = { ...ctx.cond, did() {}, state: { energy: 80 } };
  createVisits(ctx, { picture: () => null });
}
