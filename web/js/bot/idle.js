// What the bot does on its own. For now it only keeps the idle clock and the liveliness level;
// the idle decisions (strolls, waves, naps, gags, cursor games, fidgets) build on these.

export const levels = ['quiet', 'here', 'playful', 'cheeky'];

/**
 * How lively the bot is now: quiet while shooed or while the screen is busy (presenting, full
 * screen), else the person's setting; reduced motion keeps it to "here".
 */
export function levelOf(p) {
  if (p.shooT > 0 || p.screenBusy) return 'quiet';
  const set = p.hookValue('liveliness');
  const l = levels.includes(set) ? set : 'playful';
  return p.gentle && l !== 'quiet' ? 'here' : l;
}

/** Once per frame when the bot is idle and free. */
export function wander(p, dt) {
  if (p.posing) { p.idleFor = 0; return; }
  p.idleFor += dt;
}
