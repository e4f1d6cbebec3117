// The room's TV: little channels the page draws itself on a canvas inside the TV drawing, six
// shows and two games that play themselves. Now and then the bot turns it on and watches for a few
// minutes, says lines about what it sees and cheers at the games; the person switches channels
// with the knobs or the TV card, turns it on or off, and asks the bot to watch. The channels and
// their drawings are tv-channels.js's.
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
// carrying), select, cards (legend), now. It looks up, when called: pet, botSay, bot, cards, doc, win,
// clock, timers, random, onDesktop, botRect, screenBounds, invoke (open_page for the live-TV links);
// liveTv (the live-TV picker) once, at the start.
import { CHANNELS, DRAWINGS, airsAt, channelOf } from './tv-channels.js';
import { drawThing } from './draw.js';
import { tvZones } from './catalogue.js';
import { dayOf } from './box.js';
import { walkTo } from './errands.js';

const MIN = 60000;

/** Every delay, chance and distance of the TV (ms, px, px/s). */
export const TV = {
  frame: 66, fadeFrom: 0.4, fadeStep: 0.2, maxRatio: 2,
  minutes: 2.5, askedMinutes: 4, firstLine: [12000, 27000], nextLine: [25000, 55000], lineChance: 0.55,
  react: 8000, speed: 117, gapHeights: 0.42, gapPx: 8, edge: 50, jumpWait: 300, startSecs: 2.6, danceAfter: 1500,
  lineSecs: 3, every: 1000, gameChance: 0.3, selfChance: 0.07, perDay: 3, cursorStill: 20000,
  selfMin: 1.5, selfSpread: 2, offAfter: 45 * MIN, tick: MIN,
};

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
  const walk = (x, speed) => walkTo(ctx, x, speed);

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

  /** The power switch: off also ends the bot's watch (which may switch off a TV it put on itself). */
  function power() {
    const wasOn = isOn;
    if (wasOn) stopWatching();
    setTv(!wasOn);
  }

  function tap(id, local) {
    const knob = knobAt(local);
    if (knob === 'channel') setTv(true, nextChannel(channel));
    else if (knob === 'power') power();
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

  // The room's action legend; the card draws itself again after an action.
  const legend = (node, id) => room.cards?.legend?.(node, id, { after: redrawCard });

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
    button('power', isOn ? TV_CARD.turnOff : TV_CARD.turnOn, power);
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
  // The live-TV picker started before the room.
  if (ctx.liveTv) api.provideLive(ctx.liveTv);

  ctx.doc?.addEventListener?.('pointermove', () => { cursorAt = mono(); });
  // The native "cursor" events move the bot's idea of the cursor, not the page's pointer.
  if (ctx.onDesktop) timers.setInterval(noteCursor, 2000);
  if (tick) timers.setInterval(() => minute(false), TV.tick);
  if (isOn) startLoop();
  return api;
}
