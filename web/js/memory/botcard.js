// The bot card ("doing"): how the bot is doing and what it has become with this person: energy and
// mood, the friendship path, the moves it knows and the trinkets it found, with views for its
// personality, its moves (ask for one, or say how often it should do it) and its finds. Also the
// bot picker ring, from which the person switches to another bot.
//
// createBotCard(ctx) provides the card "doing" (menu slot "mood") and the card "switch" (the
// picker), and sets ctx.openMoves and ctx.openBotPicker. It looks up, when called: cond, bot,
// botKey, botShot, pet, moveIcon, trinketArt, switchBot, ring, cards, botRect, viewWidth,
// viewHeight. The words, counts and layouts are exported pure, for node.
import { textMakers } from '../page/helpers.js';
import { svg } from '../ui/icons.js';
import { botKeys, botOf, friendLevels, trinkets } from '../bot/roster.js';
import { isLearnable, isSilent, moveName, moveNames, sigDance, sigTrick } from '../bot/moves.js';

const DAY = 24 * 3600e3;
const NS = 'http://www.w3.org/2000/svg';

export const ENERGY_WORDS = [[80, 'Full'], [55, 'Awake'], [35, 'Sleepy'], [0, 'Very sleepy']];
export const MOOD_WORDS = [[80, 'Very happy'], [60, 'Happy'], [45, 'Calm'], [0, 'Quiet']];
const wordOf = (table, v) => (table.find(([at]) => v >= at) ?? table[table.length - 1])[1];
export const energyWord = (v) => wordOf(ENERGY_WORDS, Number(v) || 0);
export const moodWord = (v) => wordOf(MOOD_WORDS, Number(v) || 0);
export const energyFill = (v) => Math.max(8, Math.round((Number(v) || 0) / 100 * 34));
export const energyColour = (v) => (v >= 55 ? '#3EF2A0' : v >= 35 ? '#FFD23F' : '#FF9A5C');
export const moodSmile = (v) => (v >= 80 ? 11 : v >= 60 ? 7 : v >= 45 ? 3 : 0);
export const moodColour = (v) => (v >= 60 ? '#FFD23F' : v >= 45 ? '#A5D8FF' : '#B8BFE0');

/** The friendship path: the current level's index, the next level, and the bar's share in %. */
export function friendPath(points, levels = friendLevels) {
  const f = Math.max(0, Number(points) || 0);
  let i = 0;
  for (let k = 0; k < levels.length; k++) if (f >= levels[k].at) i = k;
  const next = levels[i + 1] ?? null;
  const progress = next ? Math.min(1, (f - levels[i].at) / (next.at - levels[i].at)) : 0;
  return { index: i, level: levels[i], next, percent: ((i + progress) / (levels.length - 1)) * 100 };
}

/** A move's name for a tile: without a leading The, A or An, first letter capitalised. */
export function tileName(move) {
  const n = moveName(move).replace(/^(?:the|a|an)\s+/i, '');
  return n ? n[0].toUpperCase() + n.slice(1) : n;
}

/** The moves a bot knows and could know: {own, picked, have, all, toLearn}. */
export function moveCounts(key, picked = []) {
  const own = [sigTrick(key), `dance:${sigDance(key)}`];
  const mine = (Array.isArray(picked) ? picked : []).filter((m) => isLearnable(m?.id) && !own.includes(m.id));
  const learnable = Object.keys(moveNames);
  const known = new Set([...own, ...mine.map((m) => m.id)]);
  const toLearn = learnable.filter((m) => !known.has(m));
  return {
    own, picked: mine, have: own.length + mine.length, all: own.length + learnable.filter((m) => !own.includes(m)).length, toLearn,
  };
}

/** The finds grouped by name: [{name, count, at}] in list order, others after; and how many of the list. */
export function findsOf(stickers = []) {
  const groups = new Map();
  for (const s of Array.isArray(stickers) ? stickers : []) {
    if (!s || typeof s.name !== 'string' || !Number.isFinite(s.at)) continue;
    const g = groups.get(s.name) ?? { name: s.name, count: 0, at: -Infinity };
    g.count += 1;
    g.at = Math.max(g.at, s.at);
    groups.set(s.name, g);
  }
  const listed = trinkets.map((name) => groups.get(name) ?? { name, count: 0, at: null });
  const others = [...groups.values()].filter((g) => !trinkets.includes(g.name));
  return { listed, others, found: listed.filter((g) => g.count > 0).length, total: trinkets.length };
}

/** A picker tile's size (the 74 px ring button with its head and name) and the room between tiles. */
export const PICK_W = 74;
export const PICK_H = 86;
const PICK_GAP = 8;

/**
 * Where the picker's tiles stand, each {left, top} (its centre): a row bowed into an arch over
 * the bot's rectangle `around` {x, y, w, h} (under it when there is no room above), moved as a
 * whole to stay inside the view. Neighbours stand a tile and a gap apart and the arch's feet
 * stay clear of the bot, so at a screen edge no tile covers another or the bot.
 */
export function pickerSpots(n, around, width, height) {
  const step = PICK_W + PICK_GAP;
  const span = Math.max(0, n - 1) * step;
  const side = PICK_W / 2 + 6;
  const mid = around.x + around.w / 2;
  const x0 = Math.max(side, Math.min(width - side - span, mid - span / 2));
  const rise = n > 2 ? Math.min(40, span / 8) : 0;
  const feetUp = around.y - PICK_GAP - PICK_H / 2; // the row's lowest centre above the bot
  const feetDown = around.y + around.h + PICK_GAP + PICK_H / 2;
  const above = feetUp - rise - PICK_H / 2 >= 6 || feetDown + rise + PICK_H / 2 > height - 6;
  const out = [];
  for (let i = 0; i < n; i++) {
    const t = n > 1 ? (2 * i) / (n - 1) - 1 : 0;
    const lift = rise * (1 - t * t);
    const top = above ? Math.max(side, feetUp - lift) : feetDown + lift;
    out.push({ left: Math.round(x0 + i * step), top: Math.round(top) });
  }
  return out;
}

// ---- drawings ----

function mk(doc, tag, attrs = {}, cls = '') {
  const e = doc.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  if (cls) e.setAttribute('class', cls);
  return e;
}

/** The energy battery: a 34-unit cell filled to the energy. */
export function batteryArt(doc, energy) {
  const s = mk(doc, 'svg', { viewBox: '0 0 48 30', 'aria-hidden': 'true' }, 'gauge-art battery');
  s.append(
    mk(doc, 'rect', { x: 3, y: 5, width: 38, height: 20, rx: 5, fill: 'none', stroke: '#c9cfe8', 'stroke-width': 2 }),
    mk(doc, 'rect', { x: 42, y: 11, width: 3.5, height: 8, rx: 1.5, fill: '#c9cfe8' }),
    mk(doc, 'rect', { x: 5, y: 7, width: energyFill(energy), height: 16, rx: 3, fill: energyColour(energy) }),
  );
  return s;
}

/** The mood face: its smile deepens with the mood. */
export function faceArt(doc, mood) {
  const s = mk(doc, 'svg', { viewBox: '0 0 30 30', 'aria-hidden': 'true' }, 'gauge-art face');
  const d = moodSmile(mood);
  s.append(
    mk(doc, 'circle', { cx: 15, cy: 15, r: 13, fill: moodColour(mood) }),
    mk(doc, 'circle', { cx: 10.5, cy: 12, r: 1.8, fill: '#14182B' }),
    mk(doc, 'circle', { cx: 19.5, cy: 12, r: 1.8, fill: '#14182B' }),
    mk(doc, 'path', { d: `M9 ${18 - d / 4}Q15 ${18 + d * 0.75} 21 ${18 - d / 4}`, fill: 'none', stroke: '#14182B', 'stroke-width': 2, 'stroke-linecap': 'round' }),
  );
  return s;
}

/** A bot's head in its colours (for the picker when no portrait is at hand). */
export function headArt(doc, bot) {
  const s = mk(doc, 'svg', { viewBox: '0 0 44 40', 'aria-hidden': 'true' }, 'head-art');
  s.append(
    mk(doc, 'path', { d: 'M22 8V3', stroke: bot.accent ?? '#FFD23F', 'stroke-width': 2.5, 'stroke-linecap': 'round' }),
    mk(doc, 'circle', { cx: 22, cy: 3, r: 2.6, fill: bot.accent ?? '#FFD23F' }),
    mk(doc, 'rect', { x: 4, y: 8, width: 36, height: 30, rx: 10, fill: bot.body ?? '#60A5FA' }),
    mk(doc, 'rect', { x: 9, y: 13, width: 26, height: 18, rx: 6, fill: '#0A0D1C' }),
    mk(doc, 'circle', { cx: 16.5, cy: 22, r: 2.6, fill: '#3EF2E0' }),
    mk(doc, 'circle', { cx: 27.5, cy: 22, r: 2.6, fill: '#3EF2E0' }),
  );
  return s;
}

// A trinket's little picture when the stickers' own art is not at hand: a charm in two colours
// with a plain mark, chosen by the trinket's place in the list.
const CHARM_MARKS = [
  'M12 5l1.9 4.2 4.6.5-3.4 3.1 1 4.5L12 15l-4.1 2.3 1-4.5L5.5 9.7l4.6-.5z', // star
  'M12 18s-6-3.6-6-8a3.2 3.2 0 0 1 6-1.6A3.2 3.2 0 0 1 18 10c0 4.4-6 8-6 8z', // heart
  'M15 5a7 7 0 1 0 4 12.5A6 6 0 0 1 15 5z', // moon
  'M13 4l-6 9h5l-1 7 6-9h-5z', // bolt
];
const CHARM_TONES = [['#FFE58A', '#F5B700'], ['#9AF7EE', '#19BFB0'], ['#FFB1C8', '#F0507E'], ['#C8B6FF', '#7C5CF0'],
  ['#B8F59B', '#49B82A'], ['#FFC49A', '#F0782E'], ['#A8D8FF', '#3B8EEA']];

function charm(ctx, name, size = 40) {
  try {
    const art = ctx.trinketArt?.(name, size);
    if (art) return art;
  } catch { /* drawn here instead */ }
  let i = trinkets.indexOf(name);
  if (i < 0) i = [...name].reduce((n, ch) => n + ch.codePointAt(0), 0);
  const [a, b] = CHARM_TONES[i % CHARM_TONES.length];
  const e = ctx.el('span', 'charm');
  e.style.setProperty('--a', a);
  e.style.setProperty('--b', b);
  e.style.width = `${size}px`;
  e.style.height = `${size}px`;
  const s = mk(ctx.doc, 'svg', { viewBox: '0 0 24 24', 'aria-hidden': 'true' });
  s.append(mk(ctx.doc, 'path', { d: CHARM_MARKS[i % CHARM_MARKS.length] }));
  e.append(s);
  return e;
}

const ASK_ANY = [['wave', 'Wave'], ['jump', 'Jump'], ['dance', 'Dance'], ['spin', 'Spin'], ['sleep', 'Nap'], ['love', 'Love']];
const HOW_OFTEN = [['', 'As usual'], ['less', 'Less often'], ['stop', 'Only if asked']];
const localShort = (ms) => new Date(ms).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });

export function createBotCard(ctx) {
  const { el, button } = textMakers(ctx);
  let node = null;
  let view = 'main';
  let why = null; // the gauge whose explanation shows
  let tune = null; // the move whose how-often panel is open
  let found = null; // the find picked in the finds view
  let picker = null; // {node, off()}

  const cond = () => ctx.cond ?? null;
  const name = () => String(ctx.bot?.name ?? botOf(ctx.botKey?.()).name);
  const key = () => String(ctx.botKey?.() ?? 'pip');
  const ours = () => !!node && ctx.cards?.node === node;
  const picked = () => {
    try { return cond()?.picked?.() ?? []; } catch { return []; }
  };

  function moveArt(move, opts) {
    try {
      const a = ctx.moveIcon?.(move, opts);
      if (a) return a;
    } catch { /* a plain mark instead */ }
    return svg(ctx.doc, 'dance');
  }
  function queue(act) {
    ctx.cards?.closeCard?.();
    const p = ctx.pet;
    try {
      if (p?.mode === 'hang') p.do?.('unhang');
      if (p?.queueAll) p.queueAll([act]);
      else p?.queue?.push?.(act);
    } catch { /* the bot is busy elsewhere */ }
  }
  function sideHead(title) {
    const head = el('div', 'side-head');
    const back = button('corner');
    back.append(svg(ctx.doc, 'back'));
    back.setAttribute('aria-label', 'Back');
    back.title = 'Back';
    back.addEventListener('click', () => show('main'));
    head.append(back, el('h3', '', title));
    return head;
  }
  function meter(have, all) {
    const m = el('span', 'meter');
    const fill = el('span');
    fill.style.width = `${all > 0 ? Math.min(100, (have / all) * 100) : 0}%`;
    m.append(fill);
    return m;
  }

  // ---- main ----

  function main(card) {
    const c = cond();
    const st = c?.state ?? {};
    const info = button('corner info');
    info.append(svg(ctx.doc, 'info'));
    info.setAttribute('aria-label', `${name()}'s personality`);
    info.title = 'Personality';
    info.addEventListener('click', () => show('personality'));
    card.append(info);

    const hero = el('div', 'mood-hero');
    let shot = null;
    if (!ctx.pet?.hidden) {
      try { shot = ctx.botShot?.() ?? null; } catch { shot = null; }
    }
    if (shot?.src) {
      const img = el('img', 'portrait');
      img.alt = '';
      img.src = shot.src;
      hero.append(img);
    }
    const who = el('div', 'who');
    who.append(el('b', 'name', name()));
    const days = Number(c?.days) || 0;
    if (days > 0) who.append(el('small', '', `${days} ${days === 1 ? 'day' : 'days'} together`));
    hero.append(who);
    card.append(hero);

    const energy = Number(st.energy) || 0;
    const mood = Number(st.mood) || 0;
    const gauges = el('div', 'gauges');
    const explain = el('p', 'gauge-why');
    const whyText = { energy: 'Naps and quiet time fill it. Dancing uses it.', mood: 'Pets, games and chats lift it.' };
    for (const [k, art, word, label] of [['energy', batteryArt(ctx.doc, energy), energyWord(energy), 'Energy'],
      ['mood', faceArt(ctx.doc, mood), moodWord(mood), 'Mood']]) {
      const g = button(`gauge ${k}`);
      g.dataset.key = k;
      g.append(art, el('b', '', word), el('span', '', label));
      g.setAttribute('aria-expanded', why === k ? 'true' : 'false');
      if (why === k) g.classList.add('on');
      g.addEventListener('click', () => {
        why = why === k ? null : k;
        for (const x of gauges.children) {
          x.classList.toggle('on', x.dataset.key === why);
          x.setAttribute('aria-expanded', x.dataset.key === why ? 'true' : 'false');
        }
        explain.textContent = why ? whyText[why] : '';
        explain.hidden = !why;
      });
      gauges.append(g);
    }
    explain.textContent = why ? whyText[why] : '';
    explain.hidden = !why;
    card.append(gauges, explain);

    const path = friendPath(c?.friendship ?? 0);
    const fp = el('div', 'fpath');
    const head = el('div', 'fpath-head');
    head.append(el('b', '', path.level.name));
    if (path.next) head.append(el('small', '', `Next: ${path.next.name}`));
    const track = el('div', 'fpath-track');
    track.style.setProperty('--fill', `${path.percent}%`);
    const fill = el('span', 'fill');
    fill.style.width = `min(${path.percent}%, 100% - 18px)`;
    track.append(fill);
    friendLevels.forEach((lv, i) => {
      const h = el('i', i < path.index ? 'done' : i === path.index ? 'now' : '');
      h.title = lv.name;
      track.append(h);
    });
    fp.append(head, track, el('p', 'note small', path.next ? 'Play and talk together to get closer.' : 'As close as it gets.'));
    card.append(fp);

    const counts = moveCounts(key(), picked());
    const finds = findsOf(c?.stickers ?? []);
    const grows = el('div', 'grows');
    const moves = button('grow moves');
    const askable = counts.picked.filter((m) => !isSilent(m.id)).sort((a, b) => a.at - b.at);
    const pic = el('span', 'grow-pic');
    pic.append(moveArt(askable.at(-1)?.id ?? 'dance:groove'));
    moves.append(pic, el('b', '', 'Moves'), meter(counts.have, counts.all), el('small', '', `${counts.have} of ${counts.all}`));
    moves.addEventListener('click', () => show('moves'));
    const fb = button('grow finds');
    const fpic = el('span', 'grow-pic');
    const latest = [...finds.listed, ...finds.others].filter((g) => g.count > 0).sort((a, b) => b.at - a.at).slice(0, 3);
    if (latest.length) for (const g of latest.reverse()) fpic.append(charm(ctx, g.name, 34));
    else fpic.append(el('span', 'find-none', '?'));
    fb.append(fpic, el('b', '', 'Finds'), meter(finds.found, finds.total), el('small', '', `${finds.found} of ${finds.total}`));
    fb.addEventListener('click', () => show('finds'));
    grows.append(moves, fb);
    card.append(grows);
  }

  // ---- personality ----

  function personality(card) {
    const c = cond();
    let blend = Number(c?.blend);
    if (!Number.isFinite(blend)) blend = 0.5;
    blend = Math.max(0, Math.min(1, blend));
    card.append(sideHead(`${name()}'s personality`));
    const art = mk(ctx.doc, 'svg', { viewBox: '0 0 180 90', 'aria-hidden': 'true' }, 'blend-art');
    const body = ctx.bot?.body ?? botOf(key()).body;
    const little = (x, scale, hop) => {
      const g = mk(ctx.doc, 'g', { transform: `translate(${x} 78) scale(${scale})` });
      g.append(
        mk(ctx.doc, 'rect', { x: -11, y: -22, width: 22, height: 16, rx: 5, fill: body }),
        mk(ctx.doc, 'rect', { x: -13, y: -44, width: 26, height: 21, rx: 7, fill: body }),
        mk(ctx.doc, 'rect', { x: -9, y: -40, width: 18, height: 12, rx: 4, fill: '#0A0D1C' }),
        mk(ctx.doc, 'circle', { cx: -4, cy: -34, r: 1.8 }, 'eye'),
        mk(ctx.doc, 'circle', { cx: 4, cy: -34, r: 1.8 }, 'eye'),
        mk(ctx.doc, 'rect', { x: -8, y: -6, width: 5, height: 6, rx: 2, fill: body }),
        mk(ctx.doc, 'rect', { x: 3, y: -6, width: 5, height: 6, rx: 2, fill: body }),
      );
      if (hop) g.setAttribute('transform', `translate(${x} 62) scale(${scale})`);
      return g;
    };
    art.append(
      mk(ctx.doc, 'path', { d: 'M20 78Q48 20 76 62' }, 'hop'),
      mk(ctx.doc, 'path', { d: 'M8 79h164' }, 'ground'),
      little(56, 0.65 + 0.75 * blend, true),
      little(132, 0.65 + 0.75 * (1 - blend), false),
    );
    card.append(art);
    const scale = el('div', 'blend-scale');
    const bar = el('span', 'bar');
    const knob = el('span', 'knob');
    knob.style.left = `${blend * 100}%`;
    bar.append(knob);
    scale.append(el('small', '', 'Steady'), bar, el('small', '', 'Bouncy'));
    card.append(scale);
    let profile = '';
    try { profile = String(c?.profile ?? ''); } catch { profile = ''; }
    if (profile) card.append(el('p', 'profile', profile));
    card.append(el('p', 'note small', `Play makes ${name()} bouncier. Calm and care make ${name()} steadier.`));
  }

  // ---- moves ----

  function moveTile(move, { locked = false } = {}) {
    const t = button('mv-tile');
    t.append(moveArt(move, locked ? { locked: true } : {}));
    if (locked) {
      t.classList.add('locked');
      t.disabled = true;
      t.setAttribute('aria-label', 'Still to learn');
      return t;
    }
    t.append(el('span', 'name', tileName(move)));
    t.addEventListener('click', () => queue(move));
    return t;
  }

  function movesView(card) {
    const counts = moveCounts(key(), picked());
    card.append(sideHead(`${name()}'s moves`));
    const count = el('div', 'mv-count');
    count.append(meter(counts.have, counts.all), el('small', '', `${counts.have} of ${counts.all}`));
    card.append(count);

    card.append(el('h4', '', 'Ask any time'));
    const any = el('div', 'mv-grid');
    for (const [act, label] of ASK_ANY) {
      const t = button('mv-tile');
      t.append(moveArt(act), el('span', 'name', label));
      t.addEventListener('click', () => queue(act));
      any.append(t);
    }
    card.append(any);

    card.append(el('h4', '', 'Dances and tricks'));
    const grid = el('div', 'mv-grid');
    for (const m of counts.own) grid.append(moveTile(m));
    const now = ctx.clock.now();
    for (const m of counts.picked) {
      const wrap = el('div', 'mv-held');
      const t = moveTile(m.id);
      if (m.from && m.from !== 'you') t.title = `From ${m.from}`;
      if (now - m.at < 3 * DAY) t.prepend(el('em', '', 'New'));
      if (isSilent(m.id)) t.disabled = true;
      const more = button(`mv-more${m.quiet === 'less' || m.quiet === 'stop' ? ' set' : ''}`, '···');
      more.setAttribute('aria-label', `How often: ${tileName(m.id)}`);
      more.title = `How often: ${tileName(m.id)}`;
      more.addEventListener('click', () => { tune = tune === m.id ? null : m.id; render(); });
      wrap.append(t, more);
      grid.append(wrap);
      if (tune === m.id) {
        const panel = el('div', 'mv-tune');
        panel.append(el('b', '', tileName(m.id)));
        const row = el('div', 'row');
        for (const [value, label] of HOW_OFTEN) {
          const b = button((m.quiet ?? '') === value ? 'on' : '', label);
          b.dataset.value = value;
          b.addEventListener('click', () => {
            try { cond()?.quiet?.(m.id, value); } catch { return; }
            tune = null;
            render();
          });
          row.append(b);
        }
        panel.append(row);
        grid.append(panel);
      }
    }
    card.append(grid);

    if (counts.toLearn.length) {
      card.append(el('h4', '', 'Still to learn'));
      const rest = el('div', 'mv-grid');
      for (const m of counts.toLearn.slice(0, 4)) rest.append(moveTile(m, { locked: true }));
      if (counts.toLearn.length > 4) {
        const plus = el('div', 'mv-tile plus', `+${counts.toLearn.length - 4}`);
        rest.append(plus);
      }
      card.append(rest, el('p', 'note small', `${name()} picks these up over time, and from friends' bots.`));
    }
  }

  // ---- finds ----

  function findsView(card) {
    const finds = findsOf(cond()?.stickers ?? []);
    card.append(sideHead(`${name()}'s finds`));
    const count = el('div', 'mv-count');
    count.append(meter(finds.found, finds.total), el('small', '', `${finds.found} of ${finds.total}`));
    card.append(count);
    card.append(el('p', 'note small', `${name()} finds these while you work. Just for fun: collect them all.`));
    const caption = el('p', 'find-caption');
    const grid = el('div', 'find-grid');
    for (const g of [...finds.listed, ...finds.others]) {
      if (!g.count) {
        const e = el('span', 'found empty');
        e.append(el('span', 'mark', '?'));
        grid.append(e);
        continue;
      }
      const b = button(`found${found === g.name ? ' on' : ''}`);
      b.setAttribute('aria-label', g.name);
      b.title = g.name;
      b.append(charm(ctx, g.name, 40));
      b.addEventListener('click', () => {
        found = g.name;
        for (const x of grid.querySelectorAll('.found')) x.classList.toggle('on', x === b);
        caption.textContent = `${g.name}${g.count > 1 ? ` ×${g.count}` : ''} · ${localShort(g.at)}`;
      });
      grid.append(b);
    }
    card.append(grid, caption);
    const chosen = [...finds.listed, ...finds.others].find((g) => g.name === found && g.count);
    caption.textContent = chosen ? `${chosen.name}${chosen.count > 1 ? ` ×${chosen.count}` : ''} · ${localShort(chosen.at)}` : '';
  }

  // ---- frame ----

  function render() {
    if (!ours()) return;
    node.replaceChildren();
    node.dataset.view = view;
    if (view === 'personality') personality(node);
    else if (view === 'moves') movesView(node);
    else if (view === 'finds') findsView(node);
    else main(node);
    ctx.cards.addClose?.();
  }

  function show(v) {
    view = v;
    why = null;
    tune = null;
    found = null;
    render();
  }

  function openMoves() {
    const card = ctx.cards?.openCard?.('doing');
    if (!card) return null;
    node = card;
    show('main');
    return card;
  }

  // ---- the bot picker ----

  function closePicker() {
    if (!picker) return;
    const p = picker;
    picker = null;
    p.off();
    p.node.remove();
  }

  function openBotPicker() {
    const centre = ctx.ring?.centre ?? null;
    ctx.ring?.close?.();
    closePicker();
    const w = ctx.viewWidth ?? ctx.size?.().w ?? 0;
    const h = ctx.viewHeight ?? ctx.size?.().h ?? 0;
    const r = ctx.botRect;
    const around = r && r.w > 0 && r.h > 0 ? r
      : centre ? { x: centre.cx, y: centre.cy, w: 0, h: 0 } : { x: w / 2, y: h - 140, w: 0, h: 0 };
    const list = botKeys;
    const spots = pickerSpots(list.length, around, w, h);
    const ring = ctx.el('div', 'ring picker');
    const current = key();
    list.forEach((k, i) => {
      const bot = botOf(k);
      const look = (() => { try { return ctx.cond?.lookOf?.(k); } catch { return null; } })();
      const shown = { ...bot, body: look?.body ?? bot.body, name: look?.name || bot.name };
      const b = ctx.el('button');
      b.type = 'button';
      b.style.left = `${spots[i].left}px`;
      b.style.top = `${spots[i].top}px`;
      b.style.animationDelay = `${i * 25}ms`;
      b.style.setProperty('--bot', shown.body);
      if (k === current) { b.classList.add('on'); b.setAttribute('aria-current', 'true'); }
      let portrait = null;
      try { portrait = ctx.botPortrait?.(k, 48) ?? null; } catch { portrait = null; }
      b.append(portrait ?? headArt(ctx.doc, shown));
      const label = ctx.el('span');
      label.textContent = shown.name;
      b.append(label);
      b.title = shown.name;
      b.dataset.key = k;
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        closePicker();
        if (k !== key()) ctx.switchBot?.(k);
      });
      ring.append(b);
    });
    const onDown = (e) => { if (picker && !ring.contains(e.target)) closePicker(); };
    const onKey = (e) => { if (e.key === 'Escape' && picker) { e.preventDefault?.(); closePicker(); } };
    ctx.doc.addEventListener('pointerdown', onDown, true);
    ctx.doc.addEventListener('keydown', onKey, true);
    picker = {
      node: ring,
      off() {
        ctx.doc.removeEventListener('pointerdown', onDown, true);
        ctx.doc.removeEventListener('keydown', onKey, true);
      },
    };
    ctx.ui?.append(ring);
    return ring;
  }

  ctx.menus?.provideCard?.('doing', openMoves);
  ctx.menus?.provideCard?.('switch', openBotPicker);
  try {
    ctx.menus?.provideMenuItem?.('mood', { run: () => openMoves() });
  } catch { /* no such slot in this build */ }
  ctx.provideFeature?.('mood', () => openMoves());
  ctx.provideFeature?.('switch', () => openBotPicker());
  ctx.openMoves = openMoves;
  ctx.openBotPicker = openBotPicker;
  const api = {
    openMoves, openBotPicker, closePicker, render,
    get view() { return view; },
    get picker() { return picker?.node ?? null; },
  };
  ctx.botCard = api;
  return api;
}
