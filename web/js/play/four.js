// Four in a row with the bot, on a small board card (the stand) beside the bot's feet. The person
// plays yellow (1) and begins; the bot (−1) thinks a little before each move. An unfinished game
// with the person is kept under "fourGame" and the next start resumes it. The bot may also play
// both colours by itself (solo); a move by the person turns that into a normal game.
//
// The rules and the bot's choice are pure functions of the grid (a list of 7 columns, each a list
// from the bottom up of 1 or −1), so node tests them without a page. The stand's builders
// (buildStand, drawPiece, markWin, enableColumns, placeStand) and playInto serve the game with a
// visit's friend (visit-four.js) too.
//
// createFour(ctx, {countScore, countPlayed, gotGame}) answers {start({solo}), place(), running(),
// solo(), stored(), close()}; the games' start sets ctx.placeFourStand to its place. It looks up,
// when called: pet, bot, botSay, botRect, away, cond, memory, store, ui, viewWidth, viewHeight,
// primaryCentre, cards, chat, pointer, pressing, dragging.
import { clamp } from '../page/helpers.js';
import { heldByPointer } from '../stage/frame.js';
import { svg } from '../ui/icons.js';

export const COLS = 7;
export const ROWS = 6;
export const YOU = 1;
export const BOT = -1;

/** Every delay of the game, in ms, and the stand's distances in px. */
export const FOUR = {
  think: [650, 1150], solo: [1100, 2000], soloClose: 4000, gap: 14, inside: 8,
};

// The stand's round buttons draw their signs: a pause or a turn-around arrow is missing from many
// desktops' typefaces.
const PAUSE = ['M9 6v12', 'M15 6v12'];
const AGAIN = ['M19 12a7 7 0 1 1-2-4.9', 'M19 4v4h-4'];

export const FOUR_LINES = {
  fresh: ['Four in a row? You\'re on!', 'Ooh, I love this one. You go first!'],
  resume: ['Where were we? Your move.', 'Back to our game!'],
  later: ["I'll leave it out. We can finish later.", "It stays right here. Your move when you're back."],
  solo: ['Me against me. Who will win?', "I'll play both colours. Tap in if you want yellow."],
  joined: ["Yes! You're yellow now.", 'You came to play! Your move was great.'],
  soloDraw: 'A draw. I know all my own tricks.',
  soloWin: (colour) => [`${colour} wins! Well, I won either way.`, 'I won! And I lost. Good game, me.'],
  youWon: ['You got me! Good game.', 'Whoa, I did not see that coming!'],
  botWon: ['Got it! Again?', 'Ha, four in a row! Rematch?'],
  draw: 'A draw! We think alike.',
};

export const emptyGrid = () => Array.from({ length: COLS }, () => []);

/**
 * A stored grid made safe to play on: 7 columns, each at most 6 pieces of 1 or −1 (a positive
 * number is yellow, a negative one the bot's; anything else is no piece at all).
 */
export function cleanGrid(raw) {
  const cols = Array.isArray(raw) ? raw : [];
  return Array.from({ length: COLS }, (_, c) => {
    const col = Array.isArray(cols[c]) ? cols[c] : [];
    return col.filter((v) => typeof v === 'number' && Number.isFinite(v) && v !== 0)
      .map((v) => (v > 0 ? YOU : BOT)).slice(0, ROWS);
  });
}

export const copyGrid = (grid) => grid.map((col) => col.slice());
export const isOpen = (grid, c) => c >= 0 && c < COLS && grid[c].length < ROWS;
export const openColumns = (grid) => grid.map((_, c) => c).filter((c) => isOpen(grid, c));
export const isFull = (grid) => grid.every((col) => col.length >= ROWS);
export const countOf = (grid, who) => grid.reduce((n, col) => n + col.filter((v) => v === who).length, 0);

/** Drops a piece; answers its row (from the bottom, from 0), or −1 when the column is full. */
export function drop(grid, c, who) {
  if (!isOpen(grid, c)) return -1;
  grid[c].push(who);
  return grid[c].length - 1;
}

const at = (grid, c, r) => (c >= 0 && c < COLS && r >= 0 ? grid[c][r] : undefined);

/** The cells ([c, r]) of a line of four or more through the piece at (c, r), or null. */
export function winCells(grid, c, r) {
  const who = at(grid, c, r);
  if (who !== YOU && who !== BOT) return null;
  for (const [dc, dr] of [[1, 0], [0, 1], [1, 1], [1, -1]]) {
    const cells = [[c, r]];
    for (const s of [1, -1]) {
      for (let k = 1; at(grid, c + s * k * dc, r + s * k * dr) === who; k++) cells.push([c + s * k * dc, r + s * k * dr]);
    }
    if (cells.length >= 4) return cells;
  }
  return null;
}

/** Whether `who` wins by dropping into column c (the grid is left as it was). */
export function winsWith(grid, c, who) {
  const r = drop(grid, c, who);
  if (r < 0) return false;
  const won = !!winCells(grid, c, r);
  grid[c].pop();
  return won;
}

/** Any line of four on the grid: {who, cells}, or null. */
export function anyWin(grid) {
  for (let c = 0; c < COLS; c++) {
    for (let r = 0; r < grid[c].length; r++) {
      const cells = winCells(grid, c, r);
      if (cells) return { who: grid[c][r], cells };
    }
  }
  return null;
}

/**
 * The column `me` plays: a win at once, else a block of the other's win at once, else the
 * columns that do not hand the other a win right on top (a column the move fills is safe), or
 * every open one when none is; among those the middle ones, with a random part below 2.6.
 */
export function chooseColumn(grid, me, random) {
  const open = openColumns(grid);
  if (!open.length) return -1;
  const them = -me;
  const win = open.find((c) => winsWith(grid, c, me));
  if (win !== undefined) return win;
  const block = open.find((c) => winsWith(grid, c, them));
  if (block !== undefined) return block;
  const safe = open.filter((c) => {
    drop(grid, c, me);
    const ok = !isOpen(grid, c) || !winsWith(grid, c, them);
    grid[c].pop();
    return ok;
  });
  let best = -1;
  let bestScore = -Infinity;
  for (const c of safe.length ? safe : open) {
    const score = 4 - Math.abs(3 - c) + random() * 2.6;
    if (score > bestScore) { best = c; bestScore = score; }
  }
  return best;
}

/**
 * The stored game ("fourGame") as {grid, botFirst}, or null when there is none to resume: an
 * empty or unreadable text, an empty board, or a game already won or full. The bot moves first
 * when it has fewer pieces than the person.
 */
export function readStored(text) {
  if (typeof text !== 'string' || !text) return null;
  let raw;
  try { raw = JSON.parse(text); } catch { return null; }
  if (!raw || typeof raw !== 'object') return null;
  const grid = cleanGrid(raw.grid);
  const you = countOf(grid, YOU);
  const bot = countOf(grid, BOT);
  if (!you && !bot) return null;
  if (anyWin(grid) || isFull(grid)) return null;
  return { grid, botFirst: bot < you };
}

/**
 * Where the stand goes: beside the bot's feet on the side towards the screen's middle (the other
 * side when it does not fit), `gap` px from the bot and `inside` px inside the view; at the bottom
 * right while the bot is away. Answers {left, top} of the stand's top left corner.
 */
export function standSpot({ bot, w, h, viewWidth, viewHeight, mid, away }, { gap = FOUR.gap, inside = FOUR.inside } = {}) {
  if (away || !bot || !(bot.w > 0)) return { left: viewWidth - w - inside, top: viewHeight - h - inside };
  const right = bot.x + bot.w + gap;
  const left = bot.x - gap - w;
  const towardsRight = bot.x + bot.w / 2 < mid;
  const fitsRight = right + w <= viewWidth - inside;
  const fitsLeft = left >= inside;
  let x = towardsRight ? (fitsRight || !fitsLeft ? right : left) : (fitsLeft || !fitsRight ? left : right);
  x = clamp(x, inside, Math.max(inside, viewWidth - w - inside));
  const top = clamp(bot.y + bot.h - h, inside, Math.max(inside, viewHeight - h - inside));
  return { left: x, top };
}

/**
 * Drops `who`'s piece into column c and judges the board: {r, over}, over being {who, cells} for a
 * line of four, {who: 0, cells: []} for a full board, else null; null when the column is full.
 */
export function playInto(grid, c, who) {
  const r = drop(grid, c, who);
  if (r < 0) return null;
  const cells = winCells(grid, c, r);
  return { r, over: cells ? { who, cells } : isFull(grid) ? { who: 0, cells: [] } : null };
}

// ---- the stand, shared with the game with a visit's friend ----

function roundButton(ctx, cls, label, onClick) {
  const b = ctx.el('button', cls);
  b.type = 'button';
  b.title = label;
  b.setAttribute('aria-label', label);
  b.addEventListener('click', onClick);
  return b;
}

/**
 * The stand in ctx.ui: the turn dot and line, "Finish later" (only with onLater), "×" and 7 column
 * buttons of 6 cells; their pieces in yellow and `colour`. A remote stand (a friend's game) has
 * the class "remote". Answers {node, cols, whose, turnLine, later}.
 */
export function buildStand(ctx, { colour, remote = false, onColumn, onLater = null, onClose }) {
  const node = ctx.el('div', remote ? 'four-stand remote friend' : 'four-stand');
  node.style.setProperty('--them', colour ?? '#60A5FA');
  const top = ctx.el('div', 'four-top');
  const whose = ctx.el('span', 'whose');
  const turnLine = ctx.el('span', 'turn');
  turnLine.setAttribute('aria-live', 'polite');
  top.append(whose, turnLine);
  let later = null;
  if (onLater) {
    later = roundButton(ctx, 'later', 'Finish later', onLater);
    later.append(svg(ctx.doc, PAUSE));
    top.append(later);
  }
  const x = roundButton(ctx, 'x', 'Put it away', onClose);
  x.textContent = '×';
  top.append(x);
  const board = ctx.el('div', 'four');
  board.setAttribute('role', 'grid');
  const cols = [];
  for (let c = 0; c < COLS; c++) {
    const b = ctx.el('button', 'col');
    b.type = 'button';
    b.setAttribute('aria-label', `Column ${c + 1}`);
    for (let r = 0; r < ROWS; r++) b.append(ctx.el('i'));
    b.addEventListener('click', () => onColumn(c));
    board.append(b);
    cols.push(b);
  }
  node.append(top, board, ctx.el('div', 'feet'));
  ctx.ui?.appendChild(node);
  return { node, cols, whose, turnLine, later };
}

// The cells of a column are listed from the top: row r (from the bottom) is child ROWS − 1 − r.
const cellOf = (cols, c, r) => cols[c].children[ROWS - 1 - r];

/** Draws the piece of `who` at (c, r); a fresh one falls in from above. */
export function drawPiece(cols, c, r, who, fresh) {
  const cell = cellOf(cols, c, r);
  cell.className = who === YOU ? 'you' : 'them';
  if (fresh) {
    cell.classList.add('drop');
    cell.style.setProperty('--fall', `${(6 - r) * -54}px`);
  }
}

/** Marks the cells of a line of four. */
export function markWin(cols, cells) {
  for (const [c, r] of cells) cellOf(cols, c, r)?.classList.add('win');
}

/** Column buttons take a piece only while `playable` and the column has room. */
export function enableColumns(cols, grid, playable) {
  for (let c = 0; c < COLS; c++) cols[c].disabled = !playable || !isOpen(grid, c);
}

/** A stand this near its spot keeps its place: the bot's box changes with each turn of its head. */
export const STAND_CALM_PX = 10;

/**
 * Puts the stand at its spot beside the bot (standSpot), touching its style only on a change. It
 * stays where it is while the pointer is on it (a column would move from under the hand) and while
 * its spot is within STAND_CALM_PX of it.
 */
export function placeStand(ctx, node, away) {
  const w = node.offsetWidth || 270;
  const h = node.offsetHeight || 260;
  const spot = standSpot({
    bot: ctx.botRect, w, h,
    viewWidth: ctx.viewWidth ?? ctx.size?.().w ?? 0, viewHeight: ctx.viewHeight ?? ctx.size?.().h ?? 0,
    mid: ctx.primaryCentre?.() ?? (ctx.viewWidth ?? 0) / 2, away: away || !!ctx.pet?.hidden,
  });
  if (node.style.left) {
    const x = parseFloat(node.style.left);
    const y = parseFloat(node.style.top);
    if (Math.abs(spot.left - x) <= STAND_CALM_PX && Math.abs(spot.top - y) <= STAND_CALM_PX) return;
    if (heldByPointer(ctx, { left: x + w / 2, top: y + h, w, h })) return;
  }
  const left = `${Math.round(spot.left)}px`;
  const top = `${Math.round(spot.top)}px`;
  if (node.style.left !== left) node.style.left = left;
  if (node.style.top !== top) node.style.top = top;
}

const randIn = (random, [lo, hi]) => lo + random() * (hi - lo);

export function createFour(ctx, hooks = {}) {
  const { store, timers } = ctx;
  const pick = (list) => (Array.isArray(list) ? list[Math.floor(ctx.random() * list.length)] : list);
  const say = (line, secs = 3) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const botName = () => String(ctx.bot?.name ?? 'Bot');
  const away = () => !!(typeof ctx.away === 'function' ? ctx.away() : ctx.away);
  const feel = (word) => { try { ctx.pet?.feel?.(word, 1.8); } catch { /* the game goes on */ } };
  const act = (word) => { try { ctx.pet?.do?.(word); } catch { /* the game goes on */ } };

  let game = null; // {grid, turn, solo, over, node, cols, whose, turnLine, later, timer, wins, counted}

  function save() {
    if (!game || game.solo || game.over) return;
    store.set('fourGame', JSON.stringify({ grid: game.grid, turn: game.turn }));
  }

  // ---- the stand ----

  function build() {
    return buildStand(ctx, {
      colour: ctx.bot?.body, onColumn: personMove, onClose: () => close(),
      onLater: () => (game?.over ? again() : finishLater()),
    });
  }

  function drawTurn() {
    const { whose, turnLine, later, node } = game;
    whose.className = 'whose';
    node.classList.toggle('solo', game.solo);
    if (game.over) {
      whose.classList.add('done');
      if (game.over.who === YOU) whose.classList.add('you');
      else if (game.over.who === BOT) whose.classList.add('them');
      else whose.classList.add('both');
      turnLine.textContent = game.over.who === YOU ? 'You win' : game.over.who === BOT ? `${botName()} wins` : 'A draw';
      later.classList.add('again');
      later.replaceChildren(svg(ctx.doc, AGAIN));
      later.title = 'Again';
      later.setAttribute('aria-label', 'Again');
    } else if (game.solo) {
      whose.classList.add('both');
      turnLine.textContent = `${botName()} is thinking`;
    } else {
      whose.classList.add(game.turn === YOU ? 'you' : 'them');
      turnLine.textContent = game.turn === YOU ? 'Your turn' : `${botName()} is thinking`;
    }
    enableColumns(game.cols, game.grid, !game.over);
  }

  // ---- moves ----

  function play(c, who) {
    const done = playInto(game.grid, c, who);
    if (!done) return false;
    drawPiece(game.cols, c, done.r, who, true);
    if (done.over) end(done.over);
    else game.turn = -who;
    save();
    drawTurn();
    return true;
  }

  function personMove(c) {
    if (!game || game.over || !isOpen(game.grid, c)) return;
    if (game.solo) {
      // Tapping in: the person takes yellow from here on.
      timers.clearTimeout(game.timer);
      game.solo = false;
      say(pick(FOUR_LINES.joined), 3);
      hooks.countPlayed?.('four');
    } else if (game.turn !== YOU) {
      return;
    }
    play(c, YOU);
    if (!game.over) botTurn();
  }

  function botTurn() {
    const g = game;
    game.turn = BOT;
    drawTurn();
    g.timer = timers.setTimeout(() => {
      if (game !== g || g.over) return;
      play(chooseColumn(g.grid, BOT, ctx.random), BOT);
    }, randIn(ctx.random, FOUR.think));
  }

  function soloTurn() {
    const g = game;
    g.timer = timers.setTimeout(() => {
      if (game !== g || g.over || !g.solo) return;
      play(chooseColumn(g.grid, g.turn, ctx.random), g.turn);
      if (!g.over && g.solo) soloTurn();
    }, randIn(ctx.random, FOUR.solo));
  }

  function end(over) {
    game.over = over;
    markWin(game.cols, over.cells);
    if (game.solo) {
      if (!over.who) say(FOUR_LINES.soloDraw, 3.5);
      else say(pick(FOUR_LINES.soloWin(over.who === YOU ? 'Yellow' : 'My colour')), 3.5);
      const g = game;
      g.timer = timers.setTimeout(() => { if (game === g) close(); }, FOUR.soloClose);
      return;
    }
    store.set('fourGame', '');
    if (!game.counted) {
      game.counted = true;
      try { ctx.cond?.did?.('game'); } catch { /* best effort */ }
      try { ctx.memory?.moment?.('first-four', `They played four in a row with ${botName()} for the first time`); } catch { /* best effort */ }
    }
    if (over.who === YOU) {
      act(ctx.random() < 0.5 ? 'huff' : 'surprised');
      say(pick(FOUR_LINES.youWon), 3);
    } else if (over.who === BOT) {
      act('strut');
      say(pick(FOUR_LINES.botWon), 3);
    } else {
      feel('happy');
      say(FOUR_LINES.draw, 3);
    }
    hooks.countScore?.('four', over.who === YOU ? 'y' : over.who === BOT ? 'b' : 'd');
  }

  // ---- start and end ----

  function start({ solo = false } = {}) {
    if (game || away()) return false;
    const stored = readStored(store.get('fourGame'));
    if (solo && stored) return false;
    ctx.chat?.close?.();
    ctx.cards?.closeCard?.();
    const parts = build();
    game = { ...parts, grid: stored && !solo ? copyGrid(stored.grid) : emptyGrid(), turn: YOU, solo, over: null, timer: null, counted: false };
    for (let c = 0; c < COLS; c++) for (let r = 0; r < game.grid[c].length; r++) drawPiece(game.cols, c, r, game.grid[c][r], false);
    hooks.gotGame?.('four');
    if (solo) {
      say(pick(FOUR_LINES.solo), 3.5);
      drawTurn();
      soloTurn();
    } else {
      hooks.countPlayed?.('four');
      say(pick(stored ? FOUR_LINES.resume : FOUR_LINES.fresh), 3);
      if (stored?.botFirst) botTurn();
      else drawTurn();
    }
    place();
    return true;
  }

  // Another game on the same board: the first finished game already counted for it.
  function again() {
    if (!game) return;
    const counted = game.counted;
    close();
    start();
    if (game) game.counted = counted;
  }

  function finishLater() {
    if (!game || game.over || game.solo) return;
    save();
    close();
    say(pick(FOUR_LINES.later), 3);
  }

  function close() {
    if (!game) return;
    timers.clearTimeout(game.timer);
    game.node.remove();
    game = null;
  }

  function place() {
    if (game) placeStand(ctx, game.node, away());
  }

  return {
    start,
    place,
    close,
    running: () => !!game,
    solo: () => !!game?.solo,
    stored: () => !!readStored(store.get('fourGame')),
    /** The open game for tests and the offers: {grid, turn, solo, over} copies. */
    state: () => (game ? { grid: copyGrid(game.grid), turn: game.turn, solo: game.solo, over: game.over } : null),
    move: personMove,
  };
}
