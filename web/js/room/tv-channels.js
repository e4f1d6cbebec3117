// The TV's channels: the table of six shows and two games with their names, hours and lines, and
// their drawings, which the page makes itself frame by frame on a canvas. The two games play
// themselves: their steps are plain functions of a state and a random source, so node tests them.
//
// A drawing is called with (g: a 2D context, w, h: the canvas in device pixels, t: seconds since the
// channel was put on, state: the channel's own object, new at every change, random) and a game
// answers "win" or "lose" for a point of the bot's paddle or snake, or against it.

const ch = (id, name, kind, hours, lines) => Object.freeze({ id, name, kind, hours: hours && Object.freeze(hours), lines: Object.freeze(lines) });

/** The channels in knob order. Hours are [from, to): the bot picks a show by itself only then. */
export const CHANNELS = Object.freeze([
  ch('fish', 'Fish tank', 'show', [6, 22], ['The orange one is my favourite.', 'So calm. I could watch them all day.', 'That fish just looked at me!', 'Bubbles!']),
  ch('space', 'Space', 'show', [19, 24], ['Whoa. Look how far that goes.', 'I want to go there one day.', 'Is that a planet with rings?', 'So many stars.']),
  ch('rain', 'Rainy window', 'show', [6, 24], ['Rain sounds are the best.', 'Cosy in here, wet out there.', 'I like the little lights.', 'Good weather for a nap.']),
  ch('toons', 'Bot toons', 'show', [7, 21], ['Ha! He fell over again.', 'This one is so silly.', 'I do that bounce too!', 'Again! Again!']),
  ch('music', 'Music', 'show', null, ['This song!', 'I can feel the beat.', 'Dance break!', 'Turn it up!']),
  ch('sunset', 'Sunset', 'show', [16, 22], ['Pretty colours tonight.', 'The birds are going home.', 'I love this part of the day.']),
  ch('paddle', 'Paddle game', 'game', null, ['My turn to serve!', 'Watch this move.', 'So close!', 'I am getting good at this.']),
  ch('snake', 'Snake', 'game', null, ['Longer and longer!', 'Got another one.', 'Careful, careful...', 'This is my high score!']),
]);
const BY_ID = new Map(CHANNELS.map((c) => [c.id, c]));
export const channelOf = (id) => BY_ID.get(id) ?? null;

/** Whether a channel's hours hold the hour (a channel without hours always does). */
export function airsAt(c, hour) {
  if (!c.hours) return true;
  return hour >= c.hours[0] && hour < c.hours[1];
}

// ---- the two games ----

const PADDLE = { x: 0.06, half: 0.1, r: 0.02, speed: 0.55, follow: 1.1, missChance: 0.22, miss: 0.3, returns: 0.88, faster: 1.04, to: 7 };

export function newPaddle(random) {
  const s = { score: { b: 0, y: 0 }, left: 0.5, right: 0.5, miss: 0 };
  serve(s, random, 1);
  return s;
}

function serve(s, random, dir) {
  const a = (random() - 0.5) * 0.9;
  s.ball = { x: 0.5, y: 0.5, vx: dir * PADDLE.speed * Math.cos(a), vy: PADDLE.speed * Math.sin(a) };
  s.miss = 0;
}

function point(s, side, random) {
  s.score[side] += 1;
  if (s.score.b >= PADDLE.to || s.score.y >= PADDLE.to) s.score = { b: 0, y: 0 };
  serve(s, random, side === 'b' ? -1 : 1);
}

/**
 * One step of the paddle game (dt seconds; the field is 1 × 1): the left paddle is the bot's and
 * follows the ball, after each of its hits off by a random −0.3..0.3 in 22 % of them; the right
 * one returns with probability 0.88; the ball is 4 % faster after each of the bot's hits. Answers
 * "win" or "lose" for a point of the bot or against it.
 */
export function paddleStep(s, dt, random) {
  const b = s.ball;
  b.x += b.vx * dt;
  b.y += b.vy * dt;
  if (b.y < PADDLE.r) { b.y = PADDLE.r; b.vy = Math.abs(b.vy); }
  if (b.y > 1 - PADDLE.r) { b.y = 1 - PADDLE.r; b.vy = -Math.abs(b.vy); }
  const follow = (from, to) => from + Math.max(-PADDLE.follow * dt, Math.min(PADDLE.follow * dt, to - from));
  s.left = follow(s.left, b.y + s.miss);
  s.right = follow(s.right, b.y);
  if (b.vx < 0 && b.x <= PADDLE.x + PADDLE.r) {
    if (Math.abs(b.y - s.left) <= PADDLE.half + PADDLE.r) {
      b.x = PADDLE.x + PADDLE.r;
      b.vx = -b.vx * PADDLE.faster;
      b.vy *= PADDLE.faster;
      s.miss = random() < PADDLE.missChance ? (random() * 2 - 1) * PADDLE.miss : 0;
      return null;
    }
    point(s, 'y', random);
    return 'lose';
  }
  if (b.vx > 0 && b.x >= 1 - PADDLE.x - PADDLE.r) {
    if (random() < PADDLE.returns) {
      b.x = 1 - PADDLE.x - PADDLE.r;
      b.vx = -b.vx;
      return null;
    }
    point(s, 'b', random);
    return 'win';
  }
  return null;
}

export const SNAKE = { w: 16, h: 12, every: 3, second: 0.06, max: 40, win: 4 };
const DIRS = [[1, 0], [-1, 0], [0, 1], [0, -1]];

export function newSnake(random) {
  const s = { body: [{ x: 5, y: 6 }, { x: 4, y: 6 }, { x: 3, y: 6 }], frame: 0 };
  placeFood(s, random);
  return s;
}

function placeFood(s, random) {
  const free = [];
  for (let y = 0; y < SNAKE.h; y++) for (let x = 0; x < SNAKE.w; x++) if (!s.body.some((c) => c.x === x && c.y === y)) free.push({ x, y });
  s.food = free.length ? free[Math.floor(random() * free.length)] : null;
}

/**
 * One frame of the snake game: every third frame the snake steps toward the food (the
 * second-best free way with probability 0.06); eating makes it longer and every length that is a
 * multiple of 4 answers "win"; boxed in answers "lose" and starts again; longer than 40 starts again.
 */
export function snakeStep(s, random) {
  s.frame += 1;
  if (s.frame % SNAKE.every !== 0) return null;
  const head = s.body[0];
  // The tail moves on in the same step, so its cell is free to enter.
  const taken = (x, y) => s.body.slice(0, -1).some((c) => c.x === x && c.y === y);
  const ways = DIRS.map(([dx, dy]) => ({ x: head.x + dx, y: head.y + dy }))
    .filter((c) => c.x >= 0 && c.y >= 0 && c.x < SNAKE.w && c.y < SNAKE.h && !taken(c.x, c.y));
  if (!ways.length) {
    Object.assign(s, newSnake(random), { frame: s.frame });
    return 'lose';
  }
  const far = (c) => (s.food ? Math.abs(c.x - s.food.x) + Math.abs(c.y - s.food.y) : 0);
  ways.sort((a, b) => far(a) - far(b));
  const go = ways.length > 1 && random() < SNAKE.second ? ways[1] : ways[0];
  s.body.unshift(go);
  let event = null;
  if (s.food && go.x === s.food.x && go.y === s.food.y) {
    if (s.body.length % SNAKE.win === 0) event = 'win';
    placeFood(s, random);
  } else {
    s.body.pop();
  }
  if (s.body.length > SNAKE.max) Object.assign(s, newSnake(random), { frame: s.frame });
  return event;
}

// ---- the channels' drawings (g: a 2D context; w, h: device pixels; t: seconds on) ----

const TAU = Math.PI * 2;
function dot(g, x, y, r, colour) {
  g.fillStyle = colour;
  g.beginPath();
  g.arc(x, y, Math.max(0.5, r), 0, TAU);
  g.fill();
}
function sky(g, w, h, top, bottom) {
  const grad = g.createLinearGradient(0, 0, 0, h);
  grad.addColorStop(0, top);
  grad.addColorStop(1, bottom);
  g.fillStyle = grad;
  g.fillRect(0, 0, w, h);
}

const FISH = [['#FB923C', 0.3, 0.22], ['#60A5FA', 0.45, 0.17], ['#FACC15', 0.6, 0.27], ['#F472B6', 0.38, 0.12], ['#4ADE80', 0.72, 0.2]];
function fishTank(g, w, h, t) {
  sky(g, w, h, '#0EA5E9', '#075985');
  g.fillStyle = '#E9D5A1';
  g.fillRect(0, h * 0.86, w, h * 0.14);
  for (let i = 0; i < 4; i++) {
    const x = w * (0.12 + i * 0.26);
    g.strokeStyle = '#16A34A';
    g.lineWidth = Math.max(1, w * 0.015);
    g.beginPath();
    g.moveTo(x, h * 0.88);
    g.quadraticCurveTo(x + Math.sin(t * 1.3 + i) * w * 0.04, h * 0.7, x + Math.sin(t * 1.1 + i * 2) * w * 0.05, h * 0.5);
    g.stroke();
  }
  FISH.forEach(([colour, y, speed], i) => {
    const phase = (t * speed + i * 0.37) % 2;
    const dir = phase < 1 ? 1 : -1;
    const x = w * (0.1 + 0.8 * (phase < 1 ? phase : 2 - phase));
    const fy = h * (y + 0.03 * Math.sin(t * 1.7 + i));
    const s = w * 0.035;
    g.fillStyle = colour;
    g.beginPath();
    g.ellipse(x, fy, s * 1.4, s * 0.8, 0, 0, TAU);
    g.fill();
    g.beginPath();
    g.moveTo(x - dir * s * 1.2, fy);
    g.lineTo(x - dir * s * 2.2, fy - s * 0.7);
    g.lineTo(x - dir * s * 2.2, fy + s * 0.7);
    g.fill();
  });
  for (let i = 0; i < 6; i++) {
    const y = h * (1 - ((t * 0.12 + i / 6) % 1));
    dot(g, w * (0.15 + ((i * 0.37) % 0.7)) + Math.sin(t * 3 + i) * 3, y, w * 0.008, 'rgba(255,255,255,.6)');
  }
}

function space(g, w, h, t, s, random) {
  g.fillStyle = '#020617';
  g.fillRect(0, 0, w, h);
  s.stars ??= Array.from({ length: 70 }, () => ({ a: random() * TAU, d: random() }));
  for (const star of s.stars) {
    const d = (star.d + t * 0.15) % 1;
    const r = d * d * Math.hypot(w, h) * 0.6;
    dot(g, w / 2 + Math.cos(star.a) * r, h / 2 + Math.sin(star.a) * r, 0.4 + d * w * 0.006, '#F8FAFC');
  }
  const px = w * (0.25 + 0.5 * ((t * 0.01) % 1));
  dot(g, px, h * 0.35, w * 0.07, '#F59E0B');
  g.strokeStyle = '#FDE68A';
  g.lineWidth = Math.max(1, w * 0.01);
  g.beginPath();
  g.ellipse(px, h * 0.35, w * 0.12, w * 0.03, -0.3, 0, TAU);
  g.stroke();
}

function rainyWindow(g, w, h, t) {
  sky(g, w, h, '#0F172A', '#1E293B');
  for (let i = 0; i < 8; i++) {
    const bh = h * (0.3 + ((i * 37) % 40) / 100);
    g.fillStyle = '#020617';
    g.fillRect(i * w / 8, h - bh, w / 8 - 2, bh);
    for (let j = 0; j < 3; j++) {
      g.fillStyle = (i + j) % 3 ? '#FACC15' : '#FDE68A';
      g.fillRect(i * w / 8 + w * 0.02, h - bh + (j + 1) * bh / 5, w * 0.02, h * 0.03);
    }
  }
  g.strokeStyle = 'rgba(191,219,254,.55)';
  g.lineWidth = 1;
  g.beginPath();
  for (let i = 0; i < 40; i++) {
    const x = ((i * 53) % 100) / 100 * w;
    const y = (((i * 29) % 100) / 100 + t * 1.6) % 1 * h;
    g.moveTo(x, y);
    g.lineTo(x - w * 0.01, y + h * 0.06);
  }
  g.stroke();
  for (let i = 0; i < 5; i++) dot(g, w * (0.1 + i * 0.2), ((t * 0.08 + i * 0.23) % 1) * h, w * 0.012, 'rgba(219,234,254,.7)');
}

function botToons(g, w, h, t) {
  sky(g, w, h, '#7DD3FC', '#E0F2FE');
  g.fillStyle = '#4ADE80';
  g.fillRect(0, h * 0.75, w, h * 0.25);
  const x = ((t * 0.18) % 1.2 - 0.1) * w;
  const y = h * 0.75 - Math.abs(Math.sin(t * 4)) * h * 0.25;
  const r = w * 0.07;
  g.fillStyle = '#60A5FA';
  g.fillRect(x - r, y - r * 2, r * 2, r * 2);
  dot(g, x - r * 0.4, y - r * 1.3, r * 0.2, '#0F172A');
  dot(g, x + r * 0.4, y - r * 1.3, r * 0.2, '#0F172A');
}

function music(g, w, h, t) {
  g.fillStyle = '#1E1B4B';
  g.fillRect(0, 0, w, h);
  const n = 12;
  for (let i = 0; i < n; i++) {
    const v = 0.2 + 0.7 * Math.abs(Math.sin(t * (2 + (i % 4)) + i));
    g.fillStyle = `hsl(${(i * 30 + t * 40) % 360} 90% 60%)`;
    g.fillRect(i * w / n + 2, h * (1 - v), w / n - 4, h * v);
  }
}

function sunset(g, w, h, t) {
  sky(g, w, h, '#7C3AED', '#FB923C');
  dot(g, w / 2, h * (0.55 + 0.2 * ((t * 0.02) % 1)), w * 0.12, '#FDE047');
  g.fillStyle = '#1E1B4B';
  g.fillRect(0, h * 0.78, w, h * 0.22);
  g.strokeStyle = '#1E1B4B';
  g.lineWidth = Math.max(1, w * 0.008);
  for (let i = 0; i < 3; i++) {
    const x = ((t * 0.06 + i * 0.3) % 1) * w;
    const y = h * (0.25 + i * 0.08);
    const flap = Math.sin(t * 6 + i) * h * 0.02;
    g.beginPath();
    g.moveTo(x - w * 0.03, y - flap);
    g.lineTo(x, y);
    g.lineTo(x + w * 0.03, y - flap);
    g.stroke();
  }
}

function paddle(g, w, h, t, s, random) {
  s.game ??= newPaddle(random);
  const dt = Math.min(0.1, Math.max(0, t - (s.at ?? t)));
  s.at = t;
  const event = paddleStep(s.game, dt, random);
  const p = s.game;
  g.fillStyle = '#0F172A';
  g.fillRect(0, 0, w, h);
  g.fillStyle = '#334155';
  for (let y = 0; y < h; y += h / 12) g.fillRect(w / 2 - 1, y, 2, h / 24);
  g.fillStyle = '#3EF2E0';
  g.fillRect(w * (PADDLE.x - 0.015), h * (p.left - PADDLE.half), w * 0.015, h * PADDLE.half * 2);
  g.fillStyle = '#F472B6';
  g.fillRect(w * (1 - PADDLE.x), h * (p.right - PADDLE.half), w * 0.015, h * PADDLE.half * 2);
  dot(g, w * p.ball.x, h * p.ball.y, Math.min(w, h) * PADDLE.r, '#F8FAFC');
  g.fillStyle = '#CBD5E1';
  g.font = `${Math.round(h * 0.12)}px sans-serif`;
  g.fillText(String(p.score.b), w * 0.4, h * 0.15);
  g.fillText(String(p.score.y), w * 0.56, h * 0.15);
  return event;
}

function snake(g, w, h, t, s, random) {
  s.game ??= newSnake(random);
  const event = snakeStep(s.game, random);
  const cw = w / SNAKE.w;
  const chh = h / SNAKE.h;
  g.fillStyle = '#14532D';
  g.fillRect(0, 0, w, h);
  if (s.game.food) dot(g, (s.game.food.x + 0.5) * cw, (s.game.food.y + 0.5) * chh, Math.min(cw, chh) * 0.35, '#F87171');
  s.game.body.forEach((c, i) => {
    g.fillStyle = i ? '#86EFAC' : '#BBF7D0';
    g.fillRect(c.x * cw + 1, c.y * chh + 1, cw - 2, chh - 2);
  });
  return event;
}

/** Each channel's drawing, called with (g, w, h, t, state, random); a game answers "win" or "lose". */
export const DRAWINGS = Object.freeze({
  fish: fishTank, space, rain: rainyWindow, toons: botToons, music, sunset, paddle, snake,
});
