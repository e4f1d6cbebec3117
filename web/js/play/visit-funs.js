// What two bots do by themselves while a friend's bot visits: tag, dancing, copy-me, a jump
// contest, showing moves, a selfie together and a little chat. The choice of the next fun and the
// bots' personality lines are plain data and pure functions; the funs themselves run on a kit that
// visits.js makes for one visit:
//   kit = {me, them, random, now(), step(ms), wait(ms), stopped(), width(), bond(what), site,
//          visit (ctx.visit), sparkle(x), selfie() (the picture, visit-selfie.js), talk() -> [a, b]}
// where me and them are sides {pet, kind, name, say(text, secs)}. step and wait throw STOP when the
// visit cannot go on; a fun that catches it just ends.
import { sigTrick } from '../bot/moves.js';

export const STOP = Symbol('visit stopped');

/** Shares of each fun in the choice; a fun's share is its weight. */
export const FUN_WEIGHTS = { tag: 3, dance: 2, copy: 2, outdo: 2, show: 2, selfie: 1, chat: 1 };
/** Funs a website's bot never plays. */
export const NOT_WITH_SITES = ['show', 'selfie', 'chat'];

/** Every delay and distance of the funs, in ms and px. */
export const FUN = {
  firstTag: 0.6, tagsMax: 2, selfieBoost: 3, restMin: 500, restMax: 1400,
  tagAnswer: 1100, tagGo: 1000, rounds: 3, moreRounds: 0.4, flee: 0.6, chaseEvery: 100,
  runSpeed: 215, itSpeed: 260, itFast: 320, fastAfter: 5000, edge: 70, near: 78, swat: 0.8, tagged: 280,
  roundMax: 30000, winAfter: 900, walk: 90,
  danceAnswer: 900, danceFor: 9000, danceEnd: 3000,
  copyAnswer: 900, copyGo: 600, copyLead: 3000, copyFollow: 3500, copyEnd: 4000,
  outdoWait: 2500, outdoTricks: 4000, outdoWin: 500, outdoEnd: 4000,
  showWait: 6000, showEnd: 3000,
  chatAnswer: 1900, chatLaugh: 1200, chatEnd: 3000,
};

/**
 * Personality lines by bot kind: yes, tag and flee lines, the moves (acts) and lines when tagged,
 * losing and wowed, and the win moves. An empty alternative says nothing.
 */
export const PERSONALITY = {
  pip: {
    yes: ["Yes! Let's go!", 'Ooh, yes!'],
    tagged: { moves: ['surprised', 'laugh'], lines: ['You got me!', 'Aw, no!'] },
    tag: ["Tag, you're it!", 'Tag!'],
    flee: ["Can't catch me!", 'Wheee!'],
    win: ['cheer', 'jump'],
    lose: { moves: ['laugh'], lines: ['Next time!', 'Ha! Good one.'] },
    wow: { moves: ['excited', 'jump'], lines: ['So cool!', 'How did you do that?'] },
  },
  zap: {
    yes: ["You're on!", 'Easy win!'],
    tagged: { moves: ['surprised', 'jump'], lines: ['No way!', "Ugh, you're fast!"] },
    tag: ["TAG! You're it!", 'Too easy!'],
    flee: ['Too fast for you!', 'Zoom!'],
    win: ['cheer', 'flip'],
    lose: { moves: ['surprised', 'determined'], lines: ['Best of three!', 'I slipped!'] },
    wow: { moves: ['excited'], lines: ['Okay, that was cool.', 'I can do that too!'] },
  },
  juno: {
    yes: ['Lovely idea.', 'Yes, please.'],
    tagged: { moves: ['surprised', 'giggle'], lines: ['Oh! Good one.', 'You got me!'] },
    tag: ['Tag!', "You're it!"],
    flee: ['Catch me if you can!', ''],
    win: ['proud', 'spin'],
    lose: { moves: ['giggle'], lines: ['Well done!', 'That was fun.'] },
    wow: { moves: ['amazed'], lines: ['Wonderful!', 'Ooh, lovely.'] },
  },
  sprocket: {
    yes: ['Fine. One round.', 'If I have to.'],
    tagged: { moves: ['determined', 'huff'], lines: ["Hey! I wasn't ready.", "That doesn't count.", 'Fine. FINE.'] },
    tag: ['Hmph. Tag.', 'Tag. Obviously.'],
    flee: ["I'm not running. I'm walking fast.", 'Not a chance.'],
    win: ['sly'],
    lose: { moves: ['huff'], lines: ['Rigged.', 'My joints were cold.', 'I let you have that one.'] },
    wow: { moves: ['determined'], lines: ['Show-off.', 'Hmph. Not bad.'] },
  },
  ziggy: {
    yes: ['YES!', 'Ooh ooh, yes!'],
    tagged: { moves: ['spin', 'laugh'], lines: ['WAHOO! My turn!', 'Oh, it is ON!'] },
    tag: ['TAG! Ha ha!', 'Gotcha gotcha!'],
    flee: ["Can't catch meee!", 'Zoom zoom!'],
    win: ['dance'],
    lose: { moves: ['spin', 'laugh'], lines: ['Again! Again!', 'Whee! Do it again!'] },
    wow: { moves: ['jump', 'cheer'], lines: ['WHOA! Again!', 'Do it again!'] },
  },
  nori: {
    yes: ['Okay…', 'Mm-hm.'],
    tagged: { moves: ['surprised', 'shy'], lines: ['Eep!', 'Oh! Um… okay.'] },
    tag: ['…tag.', 'Got you. Sorry!'],
    flee: ['Eep!', ''],
    win: ['blush'],
    lose: { moves: ['shy'], lines: ['That was fun anyway.', 'Hehe.'] },
    wow: { moves: ['amazed'], lines: ['Ooh…', 'Wow.'] },
  },
};

/** A kind's lines; a kind not in the table uses pip's. */
export const linesOf = (kind) => (Object.hasOwn(PERSONALITY, kind) ? PERSONALITY[kind] : PERSONALITY.pip);

export const FUN_LINES = {
  tagOpen: ["Let's play tag!", 'Tag? Tag!', "Bet you can't catch me. Wait, I'm it!"],
  tagGo: "I'm it! Run!",
  danceOpen: ["Let's dance!", 'Dance party!', 'Music in my head. Dance!'],
  copyOpen: 'Copy me!',
  copied: ['Nailed it!', 'Easy.', 'Ta-da!'],
  outdoOpen: 'Bet I can jump higher!',
  outdoAnswer: ['Oh yeah? Watch this.', 'Hold my antenna.', 'Hmm. Like this?'],
  selfieTheirs: (name) => `Ooh, ${name}, look at you! Selfie!`,
  selfieMine: 'I have to show off my new look. Selfie!',
  selfieAny: ['Selfie time!', 'Squeeze in, picture time!', 'Say beep!', 'One for the wall!', 'Strike a pose!'],
  cheese: ['Cheese!', 'Beep!', 'Ready!'],
  snapped: ["Got it! It's with your files.", 'Snapped! Ask me to show your files to see it.'],
};

/** The pose pairs of a selfie (which bot gets which is chosen at random). */
export const POSE_PAIRS = [
  ['cheer', 'cheer'], ['cool', 'wink'], ['love', 'love'], ['proud', 'excited'], ['laugh', 'giggle'],
  ['wave', 'wave'], ['jump', 'jump'], ['sly', 'cool'], ['excited', 'cheer'], ['caring', 'blush'],
];

const COPY_POOL = ['spin', 'jump', 'wave', 'cheer'];
const TRICKS = ['backflip', 'frontflip', 'cartwheel', 'handstand', 'twist', 'doubleflip'];

export const pickOf = (list, random) => (list.length ? list[Math.floor(random() * list.length) % list.length] : '');

/**
 * The next fun of a visit. state: {funs ({fun: count}), lastFun, selfie (taken in this visit),
 * site (a website's bot), newWear (there is new wear to show)}.
 */
export function chooseFun({ funs = {}, lastFun = null, selfie = false, site = false, newWear = false } = {}, random = Math.random) {
  const done = Object.values(funs).reduce((n, c) => n + (Number(c) || 0), 0);
  if (!done && random() < FUN.firstTag) return 'tag';
  const open = Object.entries(FUN_WEIGHTS).filter(([fun]) => fun !== lastFun
    && !(site && NOT_WITH_SITES.includes(fun))
    && !(selfie && fun === 'selfie')
    && !(fun === 'tag' && (funs.tag ?? 0) >= FUN.tagsMax))
    .map(([fun, w]) => [fun, fun === 'selfie' && newWear ? w + FUN.selfieBoost : w]);
  const total = open.reduce((n, [, w]) => n + w, 0);
  if (!total) return 'dance';
  let r = random() * total;
  for (const [fun, w] of open) {
    r -= w;
    if (r < 0) return fun;
  }
  return open[open.length - 1][0];
}

/** Worn things as comparable text: a record's pairs in key order, a list as it is; '' for nothing worn. */
export function wearKey(wear) {
  if (Array.isArray(wear)) return wear.length ? JSON.stringify(wear) : '';
  if (!wear || typeof wear !== 'object') return '';
  const keys = Object.keys(wear).filter((k) => wear[k] != null && wear[k] !== '').sort();
  return keys.length ? JSON.stringify(keys.map((k) => [k, wear[k]])) : '';
}

/**
 * Why a selfie would be taken: "theirs" when the visitor wears something other than at the last
 * selfie with them (a first meeting counts as unchanged), else "mine" when this bot wears
 * something other than at its last selfie, else null. seen and mine are the stored keys (or null).
 */
export function selfieReason({ theirWear, seen = null, myWear, mine = null }) {
  const theirs = wearKey(theirWear);
  if (theirs && seen != null && seen !== theirs) return 'theirs';
  const own = wearKey(myWear);
  if (own && own !== mine) return 'mine';
  return null;
}

// ---- the funs ----

const play = (side, moves) => {
  const list = (Array.isArray(moves) ? moves : [moves]).filter((m) => typeof m === 'string' && m);
  if (list.length) { try { side.pet?.queueAll?.(list); } catch { /* the fun goes on */ } }
};
const speak = (side, text, secs = 3) => { if (text) side.say(text, secs); };
const knows = (side, move) => { try { return side.pet?.has ? !!side.pet.has(move) : true; } catch { return false; } };

/** Whether a bot is free: no act, no trick, nothing queued and on the floor. */
export function isFree(p) {
  return !!p && !p.act && !p.trick && !(p.queue?.length) && (p.grounded ?? true);
}

/** Two sides in a random order. */
const pair = (kit) => (kit.random() < 0.5 ? [kit.me, kit.them] : [kit.them, kit.me]);

async function tag(kit) {
  const pick = (list) => pickOf(list, kit.random);
  const [first, second] = pair(kit);
  const started = kit.now();
  kit.startedAt = started;
  try {
    speak(first, pick(FUN_LINES.tagOpen), 2.5);
    await kit.step(FUN.tagAnswer);
    speak(second, pick(linesOf(second.kind).yes), 2);
    play(second, linesOf(second.kind).tagged.moves.includes('huff') ? 'determined' : 'excited');
    await kit.step(FUN.tagGo);
    speak(first, FUN_LINES.tagGo, 2);
    const rounds = FUN.rounds + (kit.random() < FUN.moreRounds ? 1 : 0);
    let it = first;
    let runner = second;
    for (let round = 0; round < rounds; round++) {
      await chase(kit, it, runner);
      [it, runner] = [runner, it];
    }
    // The last one tagged runs now: the one who tagged it won.
    [it, runner] = [runner, it];
    await kit.step(FUN.winAfter);
    play(it, linesOf(it.kind).win);
    await kit.wait(4000);
    const lose = linesOf(runner.kind).lose;
    speak(runner, pick(lose.lines), 3);
    play(runner, lose.moves);
    kit.bond('tag');
    await kit.wait(4000);
  } finally {
    for (const side of [kit.me, kit.them]) if (side.pet) side.pet.speed = FUN.walk;
    kit.startedAt = null;
  }
}

async function chase(kit, it, runner) {
  const pick = (list) => pickOf(list, kit.random);
  if (kit.random() < FUN.flee) speak(runner, pick(linesOf(runner.kind).flee), 1.6);
  const began = kit.now();
  for (;;) {
    await kit.step(FUN.chaseEvery);
    const a = it.pet;
    const b = runner.pet;
    if (!a || !b) throw STOP;
    const w = kit.width();
    if (isFree(b)) {
      const to = a.x < b.x ? w - FUN.edge : FUN.edge;
      if (Math.abs(b.x - to) > 4) { b.walkTo(to); b.speed = FUN.runSpeed; }
    }
    if (isFree(a)) {
      if (Math.abs(a.x - b.x) < FUN.near) break;
      a.walkTo(b.x);
      a.speed = kit.now() - began > FUN.fastAfter ? FUN.itFast : FUN.itSpeed;
    }
    if (kit.now() - began > FUN.roundMax) throw STOP;
  }
  const a = it.pet;
  const b = runner.pet;
  a.target = null;
  b.target = null;
  a.speed = FUN.walk;
  b.speed = FUN.walk;
  a.playSide = Math.sign(b.x - a.x) || 1;
  a.facing = 0;
  a.setAct?.('swat', FUN.swat);
  speak(it, pick(linesOf(it.kind).tag), 1.6);
  kit.sparkle((a.x + b.x) / 2);
  await kit.step(FUN.tagged);
  const hit = linesOf(runner.kind).tagged;
  play(runner, hit.moves);
  speak(runner, pick(hit.lines), 1.8);
}

async function dance(kit) {
  const [a, b] = pair(kit);
  speak(a, pickOf(FUN_LINES.danceOpen, kit.random), 2);
  await kit.step(FUN.danceAnswer);
  speak(b, pickOf(linesOf(b.kind).yes, kit.random), 2);
  play(a, 'dance');
  play(b, 'dance');
  kit.bond('dance');
  await kit.wait(FUN.danceFor);
  play(a, pickOf(linesOf(a.kind).win, kit.random));
  play(b, pickOf(linesOf(b.kind).win, kit.random));
  await kit.wait(FUN.danceEnd);
}

/** Waits until a bot is free again, at most ms. */
async function until(kit, side, ms) {
  const end = kit.now() + ms;
  do await kit.step(100); while (!isFree(side.pet) && kit.now() < end);
}

async function copy(kit) {
  const [lead, follow] = pair(kit);
  speak(lead, FUN_LINES.copyOpen, 2);
  await kit.step(FUN.copyAnswer);
  speak(follow, pickOf(linesOf(follow.kind).yes, kit.random), 2);
  await kit.step(FUN.copyGo);
  const pool = [...COPY_POOL, sigTrick(lead.kind)].filter((m) => !m.startsWith('dance') && knows(lead, m));
  const moves = [];
  while (moves.length < 2 && pool.length) moves.push(...pool.splice(Math.floor(kit.random() * pool.length) % pool.length, 1));
  moves.push(knows(lead, 'flip') ? 'flip' : 'spin');
  let all = true;
  for (const move of moves) {
    play(lead, move);
    await until(kit, lead, FUN.copyLead);
    const can = knows(follow, move);
    play(follow, can ? move : `try:${move}`);
    if (!can) all = false;
    await until(kit, follow, FUN.copyFollow);
  }
  if (all) {
    speak(follow, pickOf(FUN_LINES.copied, kit.random), 2);
    play(follow, linesOf(follow.kind).win);
    play(lead, linesOf(lead.kind).wow.moves);
  } else {
    const lose = linesOf(follow.kind).lose;
    speak(follow, pickOf(lose.lines, kit.random), 2.5);
    play(follow, lose.moves);
    play(lead, 'laugh');
  }
  await kit.wait(FUN.copyEnd);
}

async function outdo(kit) {
  const [a, b] = pair(kit);
  speak(a, FUN_LINES.outdoOpen, 2);
  play(a, 'jump');
  await kit.wait(FUN.outdoWait);
  speak(b, pickOf(FUN_LINES.outdoAnswer, kit.random), 2);
  play(b, TRICKS.some((t) => knows(b, t)) && knows(b, 'tricks') ? 'tricks' : ['jump', 'spin']);
  await kit.wait(FUN.outdoTricks);
  const wow = linesOf(a.kind).wow;
  speak(a, pickOf(wow.lines, kit.random), 2.5);
  play(a, wow.moves);
  await kit.step(FUN.outdoWin);
  play(b, linesOf(b.kind).win);
  await kit.wait(FUN.outdoEnd);
}

/** Turns at showing moves; answers whether any was shown (none: they dance instead). */
async function show(kit) {
  let shown = 0;
  for (let turn = 0; turn < 2; turn++) {
    kit.check();
    let did = false;
    try { did = !!kit.showTurn(turn); } catch { did = false; }
    if (!did) continue;
    shown += 1;
    // Even turns the visitor showed, odd turns this bot: the other one is wowed.
    const other = turn % 2 === 0 ? kit.me : kit.them;
    await kit.wait(FUN.showWait);
    const wow = linesOf(other.kind).wow;
    speak(other, pickOf(wow.lines, kit.random), 2.5);
    play(other, wow.moves);
    await kit.wait(FUN.showEnd);
  }
  if (!shown) await dance(kit);
}

async function chat(kit) {
  const [a, b] = kit.talk();
  speak(kit.me, a, 3);
  play(kit.me, 'wave');
  await kit.step(FUN.chatAnswer);
  speak(kit.them, b, 3);
  play(kit.them, pickOf(['laugh', 'love', 'excited'], kit.random));
  await kit.step(FUN.chatLaugh);
  play(kit.me, pickOf(['laugh', 'love', 'giggle'], kit.random));
  await kit.wait(FUN.chatEnd);
}

export const FUNS = { tag, dance, copy, outdo, show, chat };
