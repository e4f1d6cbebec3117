// The room's TV: little channels the page draws itself on a canvas inside the TV drawing, six
// shows and two games that play themselves. Now and then the bot turns it on and watches for a few
// minutes, says lines about what it sees and cheers at the games; the person switches channels
// with the knobs or the TV card, turns it on or off, and asks the bot to watch.
//
// createTv(ctx, room = ctx.room, {tick = true}) provides the room's "tv" seam: tap (the knobs), own
// ("Next channel", then the card), card (the TV card), art (the drawing with its screen), on(),
// off(id) (put away: stops watching, switches off), watching(), about() (the chat's sentence) and
// minute(tidied) (the room's one-minute tick: with tick false the room calls it, else the TV keeps a
// minute of its own). It sets room.tv = {setTv(on, channel), watchTv({channel, minutes, asked}) →
// Promise of bool, watching(), stopWatching(), channel(), on(), openCard(), provideLive({html,
// wire}) (the play features' live-TV picker, shown in the card)}.
// Store keys: tvCh, tvOn, tvOnAt, tvDay, tvN.
// It reads from the room, when called: rec(), isShown, rectOf, render, away, carrying, box (free,
// carrying), select, actionsOf, now. It looks up, when called: pet, botSay, bot, cards, doc, win,
// clock, timers, random, onDesktop, botRect, screenBounds, invoke (open_page for the live-TV links).
import { drawThing } from './draw.js';
import { tvZones } from './catalogue.js';
import { dayOf } from './box.js';

const MIN = 60000;

/** Every delay, chance and distance of the TV (ms, px, px/s). */
export const TV = {
  frame: 66, fadeFrom: 0.4, fadeStep: 0.2, maxRatio: 2,
  minutes: 2.5, askedMinutes: 4, firstLine: [12000, 27000], nextLine: [25000, 55000], lineChance: 0.55,
  react: 8000, speed: 117, gapHeights: 0.42, gapPx: 8, edge: 50, jumpWait: 300, startSecs: 2.6, danceAfter: 1500,
  lineSecs: 3, every: 1000, gameChance: 0.3, selfChance: 0.07, perDay: 3, cursorStill: 20000,
  selfMin: 1.5, selfSpread: 2, offAfter: 45 * MIN, tick: MIN, walkStall: 10000,
};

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

export const TV_LINES = {
  asked: (name) => [`${name}! Good pick.`, 'Come watch with me.', 'Ooh, I love this one.'],
  game: (name) => ['Game time!', `A quick round of ${name.toLowerCase()}.`],
  show: (name) => ['Show time.', 'Just one episode.', `${name} is on!`],
  win: ['Yes!', 'Point for me!', 'Did you see that?'],
  lose: ['Aww.', 'Nooo!', 'Next time.'],
  chip: ['Ooh, good one.', 'I like this one!'],
  already: "I'm already watching. Pull up a chair!",
  later: 'In a minute! Ask me again soon.',
  watching: (name) => `I'm watching ${name} on my TV right now.`,
  on: (name) => `My TV is on: ${name}.`,
  has: 'I have a TV with shows and games I play.',
};

export const TV_CARD = {
  title: 'TV',
  off: 'Off right now.',
  onNow: 'On now: ',
  shows: 'Shows',
  games: (bot) => `Games ${bot} plays`,
  watch: (bot) => `Watch with ${bot}`,
  turnOff: 'Turn it off',
  turnOn: 'Turn it on',
  done: 'Done',
  note: (bot) => `${bot} turns it on now and then, for a few minutes. Shows and games are made in the app; live channels are the broadcasters' own free streams, in YouTube's player.`,
};

// ---- choosing and placing ----

/** Whether a channel's hours hold the hour (a channel without hours always does). */
export function airsAt(c, hour) {
  if (!c.hours) return true;
  return hour >= c.hours[0] && hour < c.hours[1];
}

/** The channel the bot puts on by itself: a game when excited or by chance, else a show on the air now. */
export function chooseChannel({ excited = false, hour, random }) {
  if (excited || random() < TV.gameChance) return random() < 0.5 ? 'paddle' : 'snake';
  const shows = CHANNELS.filter((c) => c.kind === 'show' && airsAt(c, hour));
  return shows.length ? shows[Math.floor(random() * shows.length)].id : 'fish';
}

/** The channel after `id` on the knob (after the last comes the first). */
export function nextChannel(id) {
  const i = CHANNELS.findIndex((c) => c.id === id);
  return CHANNELS[(i + 1) % CHANNELS.length].id;
}

/**
 * Where the bot stands to watch: beside the TV, its half width plus 0.42 bot heights plus 8 px to
 * its left when that is more than 50 px from the screen's edge, else to its right.
 */
export function watchSpot({ tvX, tvW, botH, left = 0 }) {
  const gap = tvW / 2 + TV.gapHeights * botH + TV.gapPx;
  return tvX - gap - left > TV.edge ? tvX - gap : tvX + gap;
}

/** Which knob a point in the drawing's 100-unit view meets: "channel", "power" or null. */
export function knobAt(p) {
  if (!p || !Number.isFinite(p.x) || !Number.isFinite(p.y)) return null;
  const k = tvZones.knobs;
  if (p.x / 100 < k.x0 || p.x / 100 > k.x1) return null;
  // The TV's view is 96 high: its zones are in those units.
  const y = (p.y / 100) * tvZones.view[1];
  if (y >= tvZones.channel[0] && y < tvZones.channel[1]) return 'channel';
  if (y >= tvZones.power[0] && y <= tvZones.power[1]) return 'power';
  return null;
}

/** The line the bot says as it sits down to watch. */
export function startLines(c, asked) {
  if (asked) return TV_LINES.asked(c.name);
  return c.kind === 'game' ? TV_LINES.game(c.name) : TV_LINES.show(c.name);
}

/** What the bot tells about its TV. */
export function tvSentence({ watching, on, channel }) {
  const c = channelOf(channel) ?? CHANNELS[0];
  if (watching) return TV_LINES.watching(c.name);
  if (on) return TV_LINES.on(c.name);
  return TV_LINES.has;
}

/** Times the bot started watching today (store tvDay/tvN). */
export function watchesToday(store, today) {
  if (store.get('tvDay') !== today) return 0;
  const n = Number(store.get('tvN'));
  return Number.isInteger(n) && n > 0 ? n : 0;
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

// ---- the TV in the room ----

export function createTv(ctx, room = ctx.room, { tick = true } = {}) {
  if (!room) return null;
  const store = ctx.store;
  const timers = ctx.timers;
  const doc = ctx.doc;
  const random = () => ctx.random();
  const pick = (list) => list[Math.floor(random() * list.length)];
  const mono = () => ctx.clock.mono();
  const say = (line, secs = 3, opts) => (ctx.botSay ?? ctx.say)?.(line, secs, opts);
  const botName = () => String(ctx.bot?.name ?? 'Bot');
  const pet = () => ctx.pet ?? null;

  let channel = channelOf(store.get('tvCh')) ? store.get('tvCh') : 'fish';
  let isOn = store.get('tvOn') === 'yes';
  let turns = CHANNELS.findIndex((c) => c.id === channel);
  let since = mono(); // when the channel was put on
  let state = {}; // the channel's own, new at every change
  let fade = isOn ? 0 : 1; // 1: the picture is fully in
  let loop = null;
  let watch = null; // {until, byBot, nextLine, lastReact, facing, every}
  let cursorAt = -Infinity;
  let lastCursor = null;
  const arts = new Map(); // thing id -> {node, canvas, marks}

  // ---- the TV thing ----

  const tvId = () => {
    const it = room.rec()?.it ?? {};
    return Object.keys(it).find((id) => it[id]?.k === 'obj' && it[id].o === 'tv') ?? null;
  };
  const shownId = () => { const id = tvId(); return id && room.isShown(id) ? id : null; };

  function drawKnobs(a) {
    a.node.style.setProperty('--tv-ch', `${turns * 45}deg`);
    a.node.style.setProperty('--tv-pw', isOn ? '90deg' : '0deg');
    a.chMark?.setAttribute('transform', `rotate(${(turns * 45) % 360} 85 36)`);
    a.pwMark?.setAttribute('transform', `rotate(${isOn ? 90 : 0} 85 52)`);
  }

  function art(id) {
    let a = arts.get(id);
    if (!a) {
      const node = ctx.el('div', 'tv-art');
      node.style.position = 'relative';
      node.style.width = '100%';
      node.style.height = '100%';
      // Program-made drawing: catalogue values only.
      const marks = '<g class="tv-marks" stroke="#14182B" stroke-width="1.6" stroke-linecap="round">'
        + '<line class="mark ch" x1="85" y1="36" x2="85" y2="31"/><line class="mark pw" x1="85" y1="52" x2="85" y2="48" stroke="#F7F7F2"/></g>';
      node.innerHTML = drawThing('tv').replace('</svg>', `${marks}</svg>`);
      const canvas = ctx.el('canvas', 'tv-canvas');
      const s = tvZones.screen;
      const [vw, vh] = tvZones.view;
      Object.assign(canvas.style, {
        position: 'absolute', left: `${(s.x / vw) * 100}%`, top: `${(s.y / vh) * 100}%`,
        width: `${(s.w / vw) * 100}%`, height: `${(s.h / vh) * 100}%`, borderRadius: `${s.r}%`, pointerEvents: 'none',
      });
      node.append(canvas);
      a = { node, canvas, chMark: node.querySelector('.mark.ch'), pwMark: node.querySelector('.mark.pw') };
      arts.set(id, a);
    }
    drawKnobs(a);
    return a.node;
  }

  // ---- drawing ----

  const pageShown = () => doc?.visibilityState !== 'hidden';

  function frame() {
    if (!isOn) { stopLoop(); return; }
    if (!pageShown() || room.away) return;
    for (const a of arts.values()) {
      if (!a.canvas.isConnected) continue;
      const g = a.canvas.getContext?.('2d');
      const r = a.canvas.getBoundingClientRect?.();
      if (!g || !r || !(r.width > 0) || !(r.height > 0)) continue;
      const ratio = Math.min(TV.maxRatio, Number(ctx.win?.devicePixelRatio) || 1);
      const w = Math.max(1, Math.round(r.width * ratio));
      const h = Math.max(1, Math.round(r.height * ratio));
      if (a.canvas.width !== w) a.canvas.width = w;
      if (a.canvas.height !== h) a.canvas.height = h;
      let event = null;
      try {
        event = DRAWINGS[channel](g, w, h, (mono() - since) / 1000, state, random) ?? null;
      } catch (e) { ctx.win?.console?.error?.(e); }
      if (fade < 1) {
        g.globalAlpha = 1 - fade;
        g.fillStyle = '#000';
        g.fillRect(0, 0, w, h);
        g.globalAlpha = 1;
        g.fillStyle = '#F8FAFC';
        const lw = w * fade;
        g.fillRect((w - lw) / 2, h / 2 - 1, lw, 2);
        fade = Math.min(1, fade + TV.fadeStep);
      }
      if (event) react(event);
      // One screen plays the game: a second drawing of the same state would step it twice.
      break;
    }
  }

  function startLoop() {
    if (loop == null) loop = timers.setInterval(frame, TV.frame);
  }
  function stopLoop() {
    if (loop != null) timers.clearInterval(loop);
    loop = null;
  }

  function clearScreens() {
    for (const a of arts.values()) {
      const g = a.canvas.getContext?.('2d');
      g?.clearRect?.(0, 0, a.canvas.width, a.canvas.height);
    }
  }

  function putOn(id, from) {
    channel = id;
    since = mono();
    state = {};
    fade = from;
  }

  /** Changes channel and power and shows it in the room. */
  function setTv(on, id) {
    const wanted = channelOf(id) ? id : null;
    if (wanted && wanted !== channel) {
      turns += 1;
      store.set('tvCh', wanted);
      putOn(wanted, TV.fadeFrom);
    }
    if (on !== undefined && on !== null && !!on !== isOn) {
      isOn = !!on;
      store.set('tvOn', isOn ? 'yes' : 'no');
      if (isOn) {
        store.set('tvOnAt', String(ctx.clock.now()));
        putOn(channel, 0);
      } else {
        stopLoop();
        clearScreens();
      }
    }
    if (isOn) startLoop();
    for (const a of arts.values()) drawKnobs(a);
    room.render();
    redrawCard();
  }

  // ---- watching ----

  const excited = () => { const p = pet(); return !!p && (p.act === 'excited' || (p.act === 'feel' && p.feelExpr === 'excited')); };
  const hour = () => new Date(ctx.clock.now()).getHours();
  const today = () => dayOf(room.now?.() ?? ctx.clock.now());
  const carrying = () => !!(room.carrying || room.box?.carrying?.() || pet()?.carrying);
  const free = () => (typeof room.box?.free === 'function' ? !!room.box.free() : !!pet());

  /** The bot's own acts while it watches (a dance, a cheer, a jump) do not end the watch. */
  function stillFree() {
    if (free()) return true;
    const p = pet();
    if (!p || p.hidden || p.carrying || p.mode !== 'idle' || p.target != null || room.away || !pageShown()) return false;
    return !!(p.act || p.trick || p.queue?.length || p.vy || p.y > 0);
  }

  const sleep = (ms) => new Promise((r) => timers.setTimeout(r, ms));

  /** Walks the bot to x: true on arrival, false when cut short or taken over. */
  function walk(x, speed) {
    const p = pet();
    if (!p || typeof p.walkTo !== 'function') return Promise.resolve(false);
    return new Promise((resolve) => {
      let best = Math.abs(p.x - x);
      let stalled = 0;
      let done = false;
      const end = (ok) => {
        if (done) return;
        done = true;
        timers.clearInterval(check);
        if (p.onArrive === arrived) p.onArrive = null;
        resolve(ok);
      };
      const arrived = () => end(true);
      p.walkTo(x);
      p.speed = speed;
      p.onArrive = arrived;
      const check = timers.setInterval(() => {
        if (p.hidden || p.mode === 'drag' || !pageShown()) { end(false); return; }
        const d = Math.abs(p.x - x);
        if (p.onArrive !== arrived) { end(d < 12); return; }
        if (d < best - 1) { best = d; stalled = 0; } else if ((stalled += 100) >= TV.walkStall) end(d < 12);
      }, 100);
    });
  }

  const tvCentre = (id) => room.rectOf(id);

  /** The bot walks to the TV and watches; answers whether it started. */
  async function watchTv({ channel: asked = null, minutes = TV.minutes, asked: byAsk = false } = {}) {
    const id = shownId();
    if (watch || carrying() || !free() || !id) return false;
    const r = tvCentre(id);
    const p = pet();
    if (!r || !p) return false;
    const botH = Number(ctx.botRect?.h) > 0 ? ctx.botRect.h : 100;
    const bounds = ctx.screenBounds?.(r.x) ?? { l: 0 };
    const x = watchSpot({ tvX: r.x, tvW: r.w, botH, left: Number(bounds.l) || 0 });
    const day = today();
    store.set('tvN', String(watchesToday(store, day) + 1));
    store.set('tvDay', day);
    const start = mono();
    watch = {
      until: start + minutes * MIN, byBot: false, nextLine: start + TV.firstLine[0] + random() * (TV.firstLine[1] - TV.firstLine[0]),
      lastReact: -Infinity, facing: 0, every: null,
    };
    const mine = watch;
    const arrived = await walk(x, TV.speed);
    if (watch !== mine) return false;
    if (!arrived) { stopWatching(); return false; }
    const want = channelOf(asked) ? asked : null;
    if (!isOn || want) {
      p.do?.('jump');
      await sleep(TV.jumpWait);
      if (watch !== mine) return false;
      const wasOff = !isOn;
      const pickIt = want ?? (wasOff ? chooseChannel({ excited: excited(), hour: hour(), random }) : channel);
      mine.byBot = wasOff;
      setTv(true, pickIt);
    }
    mine.facing = Math.sign((tvCentre(id)?.x ?? r.x) - p.x) || 1;
    p.watch = mine.facing;
    const c = channelOf(channel);
    say(pick(startLines(c, byAsk)), TV.startSecs, byAsk ? { asked: true } : undefined);
    if (c.id === 'music') timers.setTimeout(() => { if (watch === mine) pet()?.queueAll?.(['dance']); }, TV.danceAfter);
    mine.every = timers.setInterval(() => second(mine), TV.every);
    return true;
  }

  function second(w) {
    if (watch !== w) return;
    if (!stillFree() || mono() >= w.until || !isOn || !shownId()) { stopWatching(); return; }
    if (mono() >= w.nextLine) {
      w.nextLine = mono() + TV.nextLine[0] + random() * (TV.nextLine[1] - TV.nextLine[0]);
      if (random() < TV.lineChance) say(pick(channelOf(channel).lines), TV.lineSecs);
    }
  }

  function stopWatching() {
    const w = watch;
    if (!w) return;
    watch = null;
    if (w.every != null) timers.clearInterval(w.every);
    const p = pet();
    if (p && p.watch === w.facing) p.watch = 0;
    if (w.byBot && isOn) setTv(false);
    redrawCard();
  }

  function react(event) {
    if (!watch || mono() - watch.lastReact < TV.react) return;
    watch.lastReact = mono();
    const p = pet();
    if (event === 'win') {
      p?.feel?.('excited', 1.8);
      if (random() < 0.5) p?.do?.('jump');
      if (random() < 0.4) say(pick(TV_LINES.win), 2);
    } else if (event === 'lose') {
      p?.feel?.('surprised', 1.5);
      if (random() < 0.3) say(pick(TV_LINES.lose), 2);
    }
  }

  // ---- by itself, on the minute ----

  function noteCursor() {
    const c = pet()?.cursor;
    const key = c ? `${c.x},${c.y}` : null;
    if (key !== lastCursor) { lastCursor = key; cursorAt = mono(); }
  }
  const cursorStill = () => { noteCursor(); return !ctx.onDesktop || mono() - cursorAt >= TV.cursorStill; };

  /** The room's one-minute tick; `tidied`: the room tidied on this tick, so nothing else starts. */
  function minute(tidied = false) {
    if (!tidied && !watch && random() < TV.selfChance && watchesToday(store, today()) < TV.perDay && cursorStill()) {
      Promise.resolve(watchTv({ minutes: TV.selfMin + random() * TV.selfSpread })).catch((e) => ctx.win?.console?.error?.(e));
    }
    const onAt = Number(store.get('tvOnAt'));
    if (isOn && !watch && Number.isFinite(onAt) && ctx.clock.now() - onAt > TV.offAfter) setTv(false);
  }

  // ---- the knobs and the card ----

  function tap(id, local) {
    const knob = knobAt(local);
    if (knob === 'channel') setTv(true, nextChannel(channel));
    else if (knob === 'power') {
      if (isOn) stopWatching();
      setTv(!isOn);
    }
  }

  let card = null;
  let live = null; // the live-TV picker of the play features, once it gave itself
  const openLink = (page) => { Promise.resolve().then(() => ctx.invoke('open_page', { page })).catch(() => {}); };
  const ours = () => !!card && ctx.cards?.node === card;
  function redrawCard() { if (ours()) openCard(); }

  function chips(list) {
    const row = ctx.el('div', 'chips tv-chips');
    for (const c of list) {
      const b = ctx.el('button', `chip${isOn && c.id === channel ? ' on' : ''}`);
      b.type = 'button';
      b.textContent = c.name;
      b.dataset.ch = c.id;
      b.setAttribute('aria-pressed', isOn && c.id === channel ? 'true' : 'false');
      b.addEventListener('click', () => {
        setTv(true, c.id);
        if (watch) say(pick(TV_LINES.chip), 2.5, { asked: true });
      });
      row.append(b);
    }
    return row;
  }

  function legend(node, id) {
    const acts = (room.actionsOf?.(id) ?? []).filter((a) => a.key !== 'info' && a.key !== 'own');
    if (!acts.length) return;
    const group = ctx.el('div', 'room-legend');
    group.setAttribute('role', 'group');
    group.setAttribute('aria-label', 'What you can do with it');
    const label = ctx.el('span', 'label');
    label.textContent = 'What you can do with it';
    group.append(label);
    for (const a of acts) {
      const b = ctx.el('button', `act${a.dim ? ' dim' : ''}`);
      b.type = 'button';
      b.textContent = a.label;
      b.title = a.caption ?? a.label;
      b.dataset.key = a.key;
      b.addEventListener('click', () => { if (!a.dim) { a.run?.(); redrawCard(); } });
      group.append(b);
    }
    node.append(group);
  }

  /** The TV card: what is on, the channels, the live channels, watching together and power. */
  function openCard(id = tvId()) {
    const node = ctx.cards?.openCard?.('room-item');
    if (!node) return null;
    card = node;
    node.classList.add('tv-card');
    if (id && room.isShown(id) && room.selected?.() !== id) room.select?.(id);
    const text = (tag, cls, value) => { const e = ctx.el(tag, cls); e.textContent = value; return e; };
    node.append(text('h3', '', TV_CARD.title));
    const now = ctx.el('p', 'now');
    if (isOn) now.append(TV_CARD.onNow, text('b', '', channelOf(channel).name));
    else now.textContent = TV_CARD.off;
    node.append(now);
    node.append(text('span', 'label', TV_CARD.shows), chips(CHANNELS.filter((c) => c.kind === 'show')));
    node.append(text('span', 'label', TV_CARD.games(botName())), chips(CHANNELS.filter((c) => c.kind === 'game')));
    if (live) {
      const section = ctx.el('div', 'tv-live');
      try {
        section.innerHTML = live.html(); // the live-TV picker's own markup of its channel table
        live.wire(section, { redraw: redrawCard, openLink });
        node.append(section);
      } catch (e) { ctx.win?.console?.error?.(e); }
    }
    const row = ctx.el('div', 'row');
    const button = (cls, label, run) => {
      const b = text('button', cls, label);
      b.type = 'button';
      b.addEventListener('click', run);
      row.append(b);
      return b;
    };
    button('yes', TV_CARD.watch(botName()), () => {
      ctx.cards.closeCard();
      if (watch) { say(TV_LINES.already, 3, { asked: true }); return; }
      Promise.resolve(watchTv({ minutes: TV.askedMinutes, asked: true }))
        .then((ok) => { if (!ok) say(TV_LINES.later, 3, { asked: true }); })
        .catch(() => say(TV_LINES.later, 3, { asked: true }));
    });
    button('power', isOn ? TV_CARD.turnOff : TV_CARD.turnOn, () => {
      if (isOn) stopWatching();
      setTv(!isOn);
    });
    button('no', TV_CARD.done, () => ctx.cards.closeCard());
    node.append(row);
    node.append(text('p', 'note', TV_CARD.note(botName())));
    if (id) legend(node, id);
    ctx.cards.addClose?.();
    return node;
  }

  // ---- the seam ----

  const api = {
    setTv, watchTv, stopWatching, openCard,
    /** The live-TV picker's section of the card: {html(), wire(element, {redraw, openLink})}. */
    provideLive(section) { live = typeof section?.html === 'function' && typeof section?.wire === 'function' ? section : null; },
    watching: () => !!watch,
    channel: () => channel,
    on: () => isOn,
  };
  room.provide('tv', {
    tap,
    own: () => { setTv(true, nextChannel(channel)); openCard(); },
    card: (id) => openCard(id),
    art,
    on: () => isOn,
    off: () => { stopWatching(); if (isOn) setTv(false); },
    watching: () => !!watch,
    minute,
    about: () => (shownId() ? tvSentence({ watching: !!watch, on: isOn, channel }) : null),
  });
  room.tv = api;

  ctx.doc?.addEventListener?.('pointermove', () => { cursorAt = mono(); });
  // The native "cursor" events move the bot's idea of the cursor, not the page's pointer.
  if (ctx.onDesktop) timers.setInterval(noteCursor, 2000);
  if (tick) timers.setInterval(() => minute(false), TV.tick);
  if (isOn) startLoop();
  return api;
}
