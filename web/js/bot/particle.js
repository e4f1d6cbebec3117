// Little characters (a heart, a sparkle, a "z") that float up over the bot and fade; the style
// sheet's `.particle` animates them, the script only places and removes them.
//
// createParticle(ctx) sets ctx.particle(character, x, y, colour): x in px from the page's left,
// y in px up from the bottom of the view.
export const PARTICLE_MS = 1300;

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

export function createParticle(ctx) {
  ctx.particle = (character, x, y, colour) => particle(ctx, character, x, y, colour);
  return ctx.particle;
}
