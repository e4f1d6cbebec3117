// Little characters (a heart, a sparkle, a "z") that float up over the bot and fade; the style
// sheet's `.particle` animates them, the script only places and removes them.
//
// createParticle(ctx) sets ctx.particle(character, x, y, colour): x in px from the page's left,
// y in px up from the bottom of the view; and ctx.confettiBurst() around the bot (ctx.pet).
export const PARTICLE_MS = 1300;
export const CONFETTI = {
  count: 24,
  everyMs: 35,
  glyphs: ['✦', '•', '★'],
  colours: ['#FF6B6B', '#3EF2E0', '#FFD23F', '#9B7BFF', '#5BE37D'],
  spread: 80, // px either side of the bot
  low: 120, // px above its feet…
  high: 210, // …up to here
};

/** The view's height: the stage's when it keeps one, else the window's. */
function viewHeight(ctx) {
  return Number.isFinite(ctx.viewHeight) ? ctx.viewHeight : ctx.size().h;
}

/** Floats `character` up from (x, y); returns the span (null when the point is not a number). */
export function particle(ctx, character, x, y, colour) {
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  const p = ctx.doc.createElement('span');
  p.className = 'particle';
  p.textContent = String(character ?? '');
  if (colour) p.style.color = String(colour);
  p.style.left = `${x}px`;
  p.style.top = `${viewHeight(ctx) - y}px`;
  ctx.ui.append(p);
  ctx.timers.setTimeout(() => p.remove(), PARTICLE_MS);
  return p;
}

/** Confetti around the bot, one piece at a time. */
export function confettiBurst(ctx) {
  const c = CONFETTI;
  const pick = (list) => list[Math.floor(ctx.random() * list.length)];
  for (let i = 0; i < c.count; i++) {
    ctx.timers.setTimeout(() => {
      const pet = ctx.pet;
      if (!pet) return;
      const x = pet.x + (ctx.random() * 2 - 1) * c.spread;
      const y = (pet.y ?? 0) + (pet.lift ?? 0) + c.low + ctx.random() * (c.high - c.low);
      particle(ctx, pick(c.glyphs), x, y, pick(c.colours));
    }, i * c.everyMs);
  }
}

export function createParticle(ctx) {
  ctx.particle = (character, x, y, colour) => particle(ctx, character, x, y, colour);
  ctx.confettiBurst = () => confettiBurst(ctx);
  return ctx.particle;
}
