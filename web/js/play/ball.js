// The ball game: keep a ball in the air together, the person with the mouse, the bot by jumping
// into it. Every hit counts; a drop starts the count again; 25 s without a hit ends the game.
//
// The ball's flight, the cursor's speed and both kinds of hit are pure functions below. The ball
// lives in world units: x in page px, y in px up from the floor under it.
//
// createBall(ctx, {countPlayed, gotGame, pill}) answers {start(), stop(line), running()}; while
// it runs ctx.game holds the game ({solo, kind, update(dt), stop}). It looks up, when called: pet,
// pointer, botRect, viewWidth, viewHeight, floorLift, store, botSay, bot, cond, memory, chat, cards,
// ui, away.
import { clamp } from '../page/helpers.js';

/** Sizes (px), speeds (px/s), times (s) of the ball game. */
export const BALL = {
  radius: 17, gravity: 1400, wallKeep: 0.8, topKeep: 0.5, restStop: 160, floorKeep: 0.55, dropSpeed: 120,
  quiet: 25, onHead: 1.2, throwJump: 520, throwSide: [120, 280], throwUp: 900,
  sampleMs: 90, minSpanMs: 16, reach: 17 + 16, hitMin: 380, hitMax: 1300, personWait: 0.25,
  botWalk: 300, botSides: 50, botReach: 51, botFloorReach: 40, botJump: 560, botFloorJump: 420,
  botSide: [140, 440], botUp: [820, 1080], botWaitBot: 0.5, botWaitPerson: 0.08, praiseAt: [5, 10, 20, 30, 50],
  recordAfterMs: 2600,
};

export const BALL_LINES = {
  start: ['Ball! Swipe the mouse through it!', 'Catch! Well, hit it with the mouse!', 'Keep it up with me!'],
  praise: (n) => [`${n}!`, `${n} in a row!`, `${n}! Keep going!`],
  best: (n) => `New best: ${n}!`,
  dropped: (n) => [`${n} in a row! Again!`, `${n}! Nice one.`, `Whoops! ${n} that time.`],
  quiet: "I'll keep the ball for later!",
  stopped: 'Good game!',
  record: (n) => [`${n} in a row! That's our new record.`, `New record: ${n}! We make a good team.`],
  thanks: ['That was fun. Thanks for playing with me!', "Good game! Let's do that again sometime.", 'Phew! I needed that.'],
};

/**
 * The cursor's velocity {vx, vy} in px/s (page directions: y down) from its samples {x, y, t} of
 * the last 90 ms; zero with fewer than two or a span under 16 ms.
 */
export function cursorVelocity(samples, now) {
  const recent = samples.filter((s) => now - s.t <= BALL.sampleMs);
  if (recent.length < 2) return { vx: 0, vy: 0 };
  const a = recent[0];
  const b = recent[recent.length - 1];
  const span = b.t - a.t;
  if (span < BALL.minSpanMs) return { vx: 0, vy: 0 };
  return { vx: ((b.x - a.x) * 1000) / span, vy: ((b.y - a.y) * 1000) / span };
}

/**
 * A hit by the person: the ball at (bx, by), the cursor at (cx, cy), both in world units (y up),
 * the cursor moving at (vx, vy) world px/s. Answers the ball's new {vx, vy}.
 */
export function personHit({ bx, by, cx, cy, vx, vy }) {
  const p = clamp(0.55 * Math.hypot(vx, vy), BALL.hitMin, BALL.hitMax);
  const d = Math.hypot(bx - cx, by - cy) || 1;
  const ux = (bx - cx) / d;
  const uy = (by - cy) / d;
  return { vx: 0.6 * p * ux + 0.35 * vx, vy: Math.max(520, p * uy + 0.3 * vy + 300) };
}

/**
 * One step of the ball's flight in a view `width` wide and `height` high. Answers {dropped}: it
 * landed faster than 120 px/s downward after being in the air.
 */
export function ballStep(ball, dt, width, height) {
  const R = BALL.radius;
  let dropped = false;
  if (!ball.resting) ball.vy -= BALL.gravity * dt;
  ball.x += ball.vx * dt;
  ball.y += ball.vy * dt;
  if (ball.x < R) { ball.x = R; ball.vx = Math.abs(ball.vx) * BALL.wallKeep; }
  if (ball.x > width - R) { ball.x = width - R; ball.vx = -Math.abs(ball.vx) * BALL.wallKeep; }
  if (ball.y > height - R) { ball.y = height - R; ball.vy = -Math.abs(ball.vy) * BALL.topKeep; }
  if (ball.y <= R && ball.vy <= 0) {
    const u = -ball.vy;
    if (ball.inAir && u > BALL.dropSpeed) dropped = true;
    ball.inAir = false;
    ball.y = R;
    if (u < BALL.restStop) { ball.vy = 0; ball.resting = true; } else ball.vy = u * BALL.floorKeep;
  } else if (ball.y > R + 1) {
    ball.resting = false;
  }
  if (ball.resting) ball.vx *= 1 - Math.min(1, 2.5 * dt);
  return { dropped };
}

/** Where a falling ball comes down to height h: x reflected at the walls, kept 50 px from the sides. */
export function landingX(ball, h, width) {
  const g = BALL.gravity;
  // y + vy t − g t²/2 = h, the later root.
  const disc = ball.vy * ball.vy + 2 * g * (ball.y - h);
  const t = disc < 0 ? 0 : (ball.vy + Math.sqrt(disc)) / g;
  const R = BALL.radius;
  const span = Math.max(1, width - 2 * R);
  let x = ball.x - R + ball.vx * t;
  x = ((x % (2 * span)) + 2 * span) % (2 * span);
  if (x > span) x = 2 * span - x;
  return clamp(x + R, BALL.botSides, Math.max(BALL.botSides, width - BALL.botSides));
}

/** Whether the bot (its x, head height hb, a cursor at cx) may hit the ball now. */
export function botCanHit(ball, x, hb) {
  const dx = Math.abs(ball.x - x);
  if (ball.resting || ball.y <= BALL.radius + 1) return dx <= BALL.botFloorReach ? 'floor' : null;
  if (ball.vy < 0 && dx <= BALL.botReach && ball.y >= 0.35 * hb && ball.y <= hb + 27) return 'air';
  return null;
}

export function createBall(ctx, hooks = {}) {
  const { store, timers } = ctx;
  const pick = (list) => list[Math.floor(ctx.random() * list.length) % list.length];
  const say = (line, secs) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const between = ([lo, hi]) => lo + ctx.random() * (hi - lo);
  const botName = () => String(ctx.bot?.name ?? 'Bot');
  let game = null;

  const best = () => Math.max(0, Math.floor(Number(store.get('ballBest')) || 0));
  const viewH = () => ctx.viewHeight ?? ctx.size?.().h ?? 0;
  const viewW = () => ctx.viewWidth ?? ctx.size?.().w ?? 0;
  const floorAt = (x) => Number(ctx.floorLift?.(x)) || 0;
  // The bot's head height over its floor, from its rectangle on the page.
  const headHeight = () => {
    const r = ctx.botRect;
    if (!r || !(r.h > 0)) return 120;
    return Math.max(40, viewH() - floorAt(ctx.pet?.x ?? 0) - r.y);
  };

  function pillText(g) {
    if (g.count > 0) return `${g.count} in a row${best() > 1 ? ` · best ${best()}` : ''}`;
    return best() > 1 ? `Best ${best()}. Keep it up!` : 'Swipe through the ball';
  }

  function draw(g) {
    const R = BALL.radius;
    const floor = floorAt(g.ball.x);
    const top = viewH() - floor - g.ball.y;
    g.node.style.left = `${Math.round(g.ball.x - R)}px`;
    g.node.style.top = `${Math.round(top - R)}px`;
    const k = clamp(1 - g.ball.y / 500, 0.25, 1);
    g.shadow.style.left = `${Math.round(g.ball.x)}px`;
    g.shadow.style.top = `${Math.round(viewH() - floor - 4)}px`;
    g.shadow.style.transform = `translate(-50%, -50%) scale(${k.toFixed(2)})`;
    const text = pillText(g);
    if (g.pill && g.pill.count.textContent !== text) g.pill.count.textContent = text;
  }

  function build() {
    const R = BALL.radius;
    const shadow = ctx.el('div', 'ball-shadow');
    Object.assign(shadow.style, {
      position: 'absolute', width: `${R * 2.4}px`, height: `${R * 0.7}px`, borderRadius: '50%',
      background: '#14182B', opacity: '0.18', pointerEvents: 'none',
    });
    const node = ctx.el('div', 'ball');
    Object.assign(node.style, {
      position: 'absolute', width: `${2 * R}px`, height: `${2 * R}px`, borderRadius: '50%', pointerEvents: 'none',
      background: 'linear-gradient(100deg, transparent 42%, #fff 42%, #fff 56%, transparent 56%), radial-gradient(circle at 35% 30%, #ffb3b3, #FF6B6B 55%, #c94848)',
    });
    ctx.ui?.append(shadow, node);
    return { node, shadow };
  }

  function praise(g) {
    if (BALL.praiseAt.includes(g.count)) say(pick(BALL_LINES.praise(g.count)), 1.6);
  }

  function counted(g) {
    g.count += 1;
    g.quiet = 0;
    g.top = Math.max(g.top, g.count);
    if (g.count > best()) store.set('ballBest', String(g.count));
  }

  function dropped(g) {
    const n = g.count;
    g.count = 0;
    if (n < 3) return;
    const pet = ctx.pet;
    if (n === best() && n >= 5) say(BALL_LINES.best(n), 2.2);
    else say(pick(BALL_LINES.dropped(n)), 2.2);
    try { if (n >= 5) pet?.feel?.('proud', 1.8); else pet?.feel?.('laugh', 1.8); } catch { /* the game goes on */ }
  }

  // The cursor in world units and its velocity (world: y up).
  function cursorNow(g) {
    const px = ctx.pointer?.x;
    const py = ctx.pointer?.y;
    if (!Number.isFinite(px) || !Number.isFinite(py)) return null;
    const t = ctx.clock.mono();
    const last = g.samples.at(-1);
    if (!last || last.x !== px || last.y !== py || t - last.t > 30) g.samples.push({ x: px, y: py, t });
    g.samples = g.samples.filter((s) => t - s.t <= BALL.sampleMs);
    const v = cursorVelocity(g.samples, t);
    return { x: px, y: viewH() - floorAt(px) - py, vx: v.vx, vy: -v.vy };
  }

  function botStep(g, dt) {
    const pet = ctx.pet;
    if (!pet) return;
    if ((pet.mode === 'sleep' || pet.mode === 'lockin') && pet.mode !== 'drag') pet.do?.('wake');
    if (pet.mode === 'drag') return;
    const hb = headHeight();
    const aim = g.ball.resting ? g.ball.x : landingX(g.ball, hb, viewW());
    pet.speed = BALL.botWalk;
    if (Math.abs(pet.x - aim) > 8 && pet.grounded) pet.walkTo?.(aim);
    if (g.botWait > 0) return;
    const how = botCanHit(g.ball, pet.x, hb);
    if (!how) return;
    pet.jump?.(how === 'floor' ? BALL.botFloorJump : BALL.botJump);
    const cx = ctx.pointer?.x;
    let dir = Number.isFinite(cx) ? Math.sign(cx - g.ball.x) : 0;
    if (!dir || Math.abs(cx - g.ball.x) < 10) dir = Math.sign(viewW() / 2 - g.ball.x) || 1;
    g.ball.vx = dir * between(BALL.botSide);
    g.ball.vy = between(BALL.botUp);
    g.ball.inAir = true;
    g.ball.resting = false;
    g.ball.y = Math.max(g.ball.y, BALL.radius + 2);
    g.botWait = BALL.botWaitBot;
    g.personWait = Math.max(g.personWait, BALL.botWaitPerson);
    counted(g);
    praise(g);
  }

  function personStep(g) {
    if (g.personWait > 0) return;
    const c = cursorNow(g);
    if (!c) return;
    if (Math.hypot(g.ball.x - c.x, g.ball.y - c.y) > BALL.reach) return;
    const v = personHit({ bx: g.ball.x, by: g.ball.y, cx: c.x, cy: c.y, vx: c.vx, vy: c.vy });
    g.ball.vx = v.vx;
    g.ball.vy = v.vy;
    g.ball.inAir = true;
    g.ball.resting = false;
    g.personWait = BALL.personWait;
    try { ctx.pet?.feel?.('excited', 1.2); } catch { /* the game goes on */ }
    counted(g);
  }

  function update(dt) {
    const g = game;
    if (!g) return;
    g.t += dt;
    if (g.t < BALL.onHead) {
      // On the bot's head until the throw.
      g.ball.x = ctx.pet?.x ?? g.ball.x;
      g.ball.y = headHeight() + BALL.radius;
      g.ball.vx = 0;
      g.ball.vy = 0;
      draw(g);
      return;
    }
    if (!g.thrown) {
      g.thrown = true;
      ctx.pet?.jump?.(BALL.throwJump);
      const cx = ctx.pointer?.x;
      const dir = Number.isFinite(cx) ? Math.sign(cx - g.ball.x) || 1 : 1;
      g.ball.vx = dir * between(BALL.throwSide);
      g.ball.vy = BALL.throwUp;
      g.ball.inAir = true;
    }
    g.quiet += dt;
    g.personWait = Math.max(0, g.personWait - dt);
    g.botWait = Math.max(0, g.botWait - dt);
    if (ballStep(g.ball, dt, viewW(), viewH()).dropped) dropped(g);
    personStep(g);
    botStep(g, dt);
    draw(g);
    if (g.quiet >= BALL.quiet) stop(BALL_LINES.quiet);
  }

  function start() {
    const pet = ctx.pet;
    if (ctx.game || ctx.battle || !pet || pet.hidden) return false;
    ctx.chat?.close?.();
    ctx.cards?.closeCard?.();
    try { ctx.cond?.did?.('ball'); } catch { /* best effort */ }
    hooks.countPlayed?.('ball');
    hooks.gotGame?.('ball');
    say(pick(BALL_LINES.start), 3);
    const parts = build();
    game = {
      ...parts, t: 0, quiet: 0, count: 0, top: 0, before: best(), thrown: false, personWait: 0, botWait: 0, samples: [],
      ball: { x: pet.x, y: headHeight() + BALL.radius, vx: 0, vy: 0, inAir: false, resting: false },
    };
    game.pill = hooks.pill?.('Ball', 'Swipe the mouse through the ball', () => stop(BALL_LINES.stopped)) ?? null;
    const g = game;
    ctx.game = { solo: true, kind: 'ball', update: (dt) => { if (game === g) update(dt); }, stop: () => stop(BALL_LINES.stopped) };
    draw(g);
    return true;
  }

  function stop(line) {
    const g = game;
    if (!g) return;
    game = null;
    if (ctx.game?.kind === 'ball') ctx.game = null;
    g.node.remove();
    g.shadow.remove();
    g.pill?.remove();
    const pet = ctx.pet;
    if (pet) pet.speed = 90;
    if (line) say(line, 2.5);
    if (g.top > g.before && g.top >= 5) {
      timers.setTimeout(() => {
        try { pet?.do?.('strut'); } catch { /* best effort */ }
        say(pick(BALL_LINES.record(g.top)), 3.5);
        try { ctx.memory?.moment?.(`ball-best:${g.top}`, `They set a new ball record with ${botName()}: ${g.top} in a row`); } catch { /* best effort */ }
      }, BALL.recordAfterMs);
    } else {
      timers.setTimeout(() => {
        try { pet?.do?.('love'); } catch { /* best effort */ }
        say(pick(BALL_LINES.thanks), 3.5);
      }, BALL.recordAfterMs);
    }
  }

  return { start, stop, running: () => !!game, state: () => (game ? { count: game.count, ball: { ...game.ball } } : null) };
}
