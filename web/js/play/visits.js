// Visits, once they are under way: a friend's bot here and the two bots playing by themselves
// (the funs of visit-funs.js, a new one every second when both are free), the visitor keeping a
// little room from this bot, the visitor leaving; this bot going over to a friend's screen, the
// away bar while it is there, and coming home; what the person types or says during a visit, which
// goes to the friend's bot instead of the brain; and the games with the visit's friend
// (visit-games.js). The knock, the arrival and the relay's visit messages are visitors.js's.
//
// createVisits(ctx, {picture}) sets on ctx:
//   visitPlay = {start(visitor), leaveVisitor(text), goVisit(id), comeHome(), leaveTogether(sendLeave
//     = true, text), askBattle(id), askFour(id, {byBot}), scene(message), games, runFun(fun)}
//   visiting ({id, name, kind} while this bot is at a friend's, else null), away (the away bar
//     {node, say(text), scene(message)} while away, else null), visitBusy(), visitPeer (getter:
//     {id, botName, kind, site} of the visit, else null), visitChat(line), visitLine(line),
//     visitorStep() (each frame), pillSay(text)
// and takes the relay kinds "battle" and "four", the ring's visit items and the word "visit".
// `picture` stands in for the selfie's drawing in tests. It reads, when called: visitor (set by
// visitors.js: {id, bot, name, wear, pet, bubble, rect, leaving, say?}), visit (showTurn, remove,
// visitFriend), friends (send, act, card, list), pet, botModel, bot, botKey, botSay, setBubble,
// bonds, cond, memory, moves, chat, ring, cards, menus, openReport, openCrisis, particle, playing,
// game, battle, dragging, doc, ui, el, clock, timers, random, store, viewWidth.
import { basicReply, isBotAction, isCrisis } from '../chat/basic.js';
import { notYetLines } from '../chat/turn.js';
import { friendTalk } from '../bot/bonds.js';
import { friendColor, lookName, SITE_ID } from '../friends/display.js';
import { createRoomView } from '../room/share.js';
import { FUNS, FUN, STOP, chooseFun, isFree, selfieReason } from './visit-funs.js';
import { drawSelfie, selfieFun } from './visit-selfie.js';
import { createVisitGames } from './visit-games.js';

/** Every delay and distance of a visit, in ms and px. */
export const VISIT = {
  loop: 1000, fourEvery: 60000, fourChance: 0.15, leaveWalk: 1800, leaveSpeed: 200, off: 150,
  goSpeed: 200, goMax: 9000, backIn: 160, tryAfter: 3600, homeMax: 5000, room: 130, keep: 160, edge: 70,
  sparkleY: 110,
};

export const VISIT_LINES = {
  bye: 'Thanks for having me! Bye!',
  off: (name) => `Off to see ${name}!`,
  back: (name) => `I'm back! ${name} says hi.`,
  at: (bot, name) => `${bot} is at ${name}'s`,
};

/** "come home", "go back", "please get back home", "come here please" and the like. */
export const HOME_LINE = /^\s*(?:please[\s,]+)?(?:come|go|get)\s+(?:back\s+)?(?:home|back|here)(?:[\s,]+please)?\s*[.!]*\s*$/i;

const words = (text) => String(text ?? '').trim().split(/\s+/).filter(Boolean).length;

/**
 * What a line typed or spoken during a visit becomes: {home: true} for a come-home line, else
 * {actions, text}: the actions this bot knows and the text sent with them. has(act) says whether
 * this bot knows an act; pick chooses among lines.
 */
export function visitLineOf(line, { name = 'Dez', random = Math.random, has = () => true, pick } = {}) {
  const text = String(line ?? '').trim();
  if (HOME_LINE.test(text)) return { home: true };
  const res = basicReply(text, name, random);
  const asked = res.understood ? res.actions.filter(isBotAction) : [];
  const known = asked.filter((a) => has(a));
  const choose = pick ?? ((list) => list[Math.floor(random() * list.length) % list.length]);
  let out = text;
  if (known.length < asked.length) out = choose(notYetLines);
  else if (asked.length && words(text) <= 2) out = res.reply;
  return { actions: known, text: out };
}

export function createVisits(ctx, { picture = drawSelfie } = {}) {
  const { timers } = ctx;
  const now = () => ctx.clock.now();
  const main = ctx.label === 'main' && !ctx.personWindow;
  const botName = () => String(ctx.bot?.name ?? 'Bot');
  const botKey = () => { try { return ctx.botKey?.() ?? 'pip'; } catch { return 'pip'; } };
  const say = (text, secs = 3) => { if (text) (ctx.botSay ?? ctx.say)?.(text, secs); };
  const sleep = (ms) => new Promise((resolve) => { timers.setTimeout(resolve, ms); });
  const width = () => ctx.pet?.width ?? ctx.viewWidth ?? 0;
  const isSite = (v) => v?.id === SITE_ID || !!v?.site;
  const dragged = (p) => p?.mode === 'drag';
  let bar = null;

  ctx.visiting = null;
  ctx.away = null;

  const visitor = () => {
    const v = ctx.visitor;
    return v && !v.leaving ? v : null;
  };

  const colourOf = (id, kind) => {
    const list = ctx.friends?.list;
    return friendColor((list instanceof Map ? list.get(id) : null) ?? { bot: kind });
  };

  function peer() {
    const v = visitor();
    if (v) return { id: v.id, name: String(v.name ?? 'your friend'), kind: v.bot, site: isSite(v), colour: colourOf(v.id, v.bot) };
    const g = ctx.visiting;
    return g ? { id: g.id, name: g.name, kind: g.kind, site: false, colour: colourOf(g.id, g.kind) } : null;
  }

  function visitorSay(v, text, secs = 3) {
    if (!text || !v || ctx.visitor !== v || v.leaving) return;
    if (typeof v.say === 'function') v.say(text, secs);
    else if (v.bubble) ctx.setBubble?.(v.bubble, text, secs);
  }

  function pillSay(text) {
    if (!bar) return;
    bar.say(String(text ?? ''));
  }

  const games = createVisitGames(ctx, {
    peer,
    away: () => !!ctx.visiting,
    pillSay,
    visitorSay: (text, secs) => visitorSay(visitor(), text, secs),
    visitorPet: () => visitor()?.pet ?? null,
  });

  /** Whether the visit goes on: the visitor here and not leaving, nobody dragged, no game in the way. */
  function goesOn(v) {
    if (!v || ctx.visitor !== v || v.leaving || ctx.visiting || !ctx.pet || !v.pet) return false;
    if (dragged(ctx.pet) || dragged(v.pet) || ctx.dragging) return false;
    return !(ctx.playing?.() || ctx.game || ctx.battle || games.board() || games.battleInvited());
  }

  // ---- the play loop ----

  function kitFor(v) {
    const kit = {
      me: { pet: ctx.pet, kind: botKey(), name: botName(), say },
      them: { pet: v.pet, kind: v.bot, name: String(v.name ?? 'your friend'), say: (text, secs) => visitorSay(v, text, secs) },
      random: ctx.random,
      now,
      site: isSite(v),
      startedAt: null,
      check() {
        // A tag the friend's side interrupted with their own actions stops too.
        if (!goesOn(v) || (kit.startedAt != null && Number(v.cut) > kit.startedAt)) throw STOP;
      },
      async step(ms) { await sleep(ms); kit.check(); },
      async wait(ms = 6000) {
        const end = now() + ms;
        for (;;) {
          await sleep(100);
          kit.check();
          const a = ctx.pet;
          const b = v.pet;
          if ((isFree(a) && isFree(b) && a.target == null && b.target == null) || now() >= end) return;
        }
      },
      stillHere: () => goesOn(v),
      width,
      bond: (what) => { if (!isSite(v)) { try { ctx.bonds?.did?.(v.id, what, v.bot); } catch { /* best effort */ } } },
      sparkle: (x) => { try { ctx.particle?.('✦', x, VISIT.sparkleY, '#FFD23F'); } catch { /* only a sparkle */ } },
      // The show turns belong to the visit's move record: this visitor's only.
      showTurn: (turn) => ctx.moves?.visit?.id === v.id && !!ctx.visit?.showTurn?.(turn),
      talk: () => friendTalk(ctx.bonds, v.id, botKey(), v.bot, botName(), String(v.name ?? 'your friend')),
    };
    return kit;
  }

  function newWear(v) {
    try {
      return !!selfieReason({
        theirWear: v.wear, seen: ctx.store.get(`seenWear:${v.id}`), myWear: ctx.looks?.wearing?.() ?? null, mine: ctx.store.get('selfieWear'),
      });
    } catch { return false; }
  }

  async function runFun(v, fun) {
    v.doing = fun;
    v.lastFun = fun;
    v.funs[fun] = (v.funs[fun] ?? 0) + 1;
    try {
      const kit = kitFor(v);
      if (fun === 'selfie') await selfieFun(ctx, kit, v, picture);
      else await FUNS[fun](kit);
    } catch (e) {
      if (e !== STOP) ctx.win?.console?.error?.(e);
    } finally {
      if (v.doing === fun) v.doing = null;
      v.restUntil = now() + FUN.restMin + ctx.random() * (FUN.restMax - FUN.restMin);
    }
  }

  function tick(v) {
    if (ctx.visitor !== v || v.leaving) { stopLoop(v); return; }
    if (v.doing || !goesOn(v)) return;
    const me = ctx.pet;
    const them = v.pet;
    if (them.target != null || !isFree(me) || !isFree(them) || me.mode === 'chase' || now() < (v.restUntil ?? 0)) return;
    me.target = null;
    them.target = null;
    const fun = chooseFun({ funs: v.funs, lastFun: v.lastFun, selfie: v.selfie, site: isSite(v), newWear: newWear(v) }, ctx.random);
    runFun(v, fun);
  }

  function stopLoop(v) {
    if (v?.play) timers.clearInterval(v.play);
    if (v) v.play = null;
  }

  /** The visitor has arrived and rested: the two bots start playing. */
  function start(v) {
    if (!v || ctx.visitor !== v || v.leaving) return false;
    stopLoop(v);
    Object.assign(v, { doing: null, lastFun: null, funs: {}, restUntil: 0, selfie: false, fourAsked: false, cut: Number(v.cut) || 0 });
    v.play = timers.setInterval(() => tick(v), VISIT.loop);
    return true;
  }

  // The bot asks a visiting friend to four in a row by itself, now and then.
  function fourTick() {
    const v = visitor();
    if (!v || isSite(v) || v.fourAsked || !ctx.friends) return;
    if (ctx.playing?.() || ctx.game || ctx.battle || games.busy()) return;
    if (ctx.doc?.visibilityState === 'hidden') return;
    const p = ctx.pet;
    if (!p || p.hidden || p.mode !== 'idle' || p.busy) return;
    if (ctx.random() >= VISIT.fourChance) return;
    v.fourAsked = true;
    games.askFour(v.id, { byBot: true });
  }

  /** Each frame: an idle visitor standing too close walks off a little. */
  function visitorStep() {
    const v = visitor();
    const p = v?.pet;
    const me = ctx.pet;
    if (!p || !me || me.hidden || v.doing) return;
    if (p.mode !== 'idle' || p.busy || p.queue?.length || p.target != null) return;
    if (Math.abs(p.x - me.x) >= VISIT.room) return;
    const w = width();
    const right = me.x + VISIT.keep;
    const left = me.x - VISIT.keep;
    const fitsRight = right <= w - VISIT.edge;
    p.walkTo(fitsRight && (p.x >= me.x || left < VISIT.edge) ? right : left);
  }

  // ---- leaving ----

  function removeVisitor(v) {
    if (v.removed) return;
    v.removed = true;
    stopLoop(v);
    if (typeof ctx.visit?.remove === 'function') {
      try { ctx.visit.remove(v); } catch (e) { ctx.win?.console?.error?.(e); }
    } else {
      try { v.bubble?.node?.remove?.(); } catch { /* gone with the page */ }
      try { v.model?.root?.parent?.remove?.(v.model.root); } catch { /* gone with the stage */ }
      if (ctx.visitor === v) ctx.visitor = null;
      if (ctx.moves?.visit?.id === v.id) ctx.moves.endVisit?.();
    }
  }

  /** The visitor says goodbye, waves and walks off the nearer side. */
  function leaveVisitor(text = VISIT_LINES.bye) {
    const v = ctx.visitor;
    if (!v || v.leaving) return false;
    stopLoop(v);
    visitorSay(v, typeof text === 'string' && text ? text : VISIT_LINES.bye, 2.5);
    v.leaving = true;
    v.doing = null;
    try { v.pet?.queueAll?.(['wave']); } catch { /* it still goes */ }
    if (!ctx.visiting) { try { ctx.pet?.queueAll?.(['wave']); } catch { /* only a wave */ } }
    timers.setTimeout(() => {
      const p = v.pet;
      if (!p) { removeVisitor(v); return; }
      const w = width();
      const to = p.x < w / 2 ? -VISIT.off : w + VISIT.off;
      p.roam = true;
      p.walkTo(to);
      p.speed = VISIT.leaveSpeed;
      p.onArrive = () => removeVisitor(v);
      // Held back on the way (dragged, a trick): gone anyway a little after it should have arrived.
      timers.setTimeout(() => removeVisitor(v), (1000 * Math.abs(to - p.x)) / VISIT.leaveSpeed + 4000);
    }, VISIT.leaveWalk);
    return true;
  }

  // ---- going over and coming home ----

  function friendOf(id) {
    const list = ctx.friends?.list;
    const f = list instanceof Map ? list.get(id) : null;
    return { name: lookName(f ?? { bot: '' }), kind: typeof f?.bot === 'string' && f.bot ? f.bot : 'pip' };
  }

  /** The friend said yes: this bot walks off to their screen. */
  function goVisit(id) {
    if (typeof id !== 'string' || !id || ctx.visiting || visitor()) return false;
    const { name, kind } = friendOf(id);
    try { ctx.game?.stop?.(); } catch { /* it ends on its own */ }
    ctx.visiting = { id, name, kind };
    ctx.chat?.close?.();
    ctx.ring?.close?.();
    ctx.cards?.closeCard?.();
    say(VISIT_LINES.off(name), 2);
    try { ctx.memory?.moment?.(`visited:${kind}`, `${botName()} went to visit ${name}`); } catch { /* best effort */ }
    try { ctx.cond?.did?.('visitOut', { id, name }); } catch { /* best effort */ }
    try {
      if (ctx.bonds?.fresh?.(id)) ctx.bonds.did(id, 'celebrate', kind);
      ctx.bonds?.did?.(id, 'visit', kind);
    } catch { /* best effort */ }
    try { ctx.moves?.startVisit?.({ id, name, level: ctx.bonds?.level?.(id) }, { here: false }); } catch { /* no move record */ }
    try { Promise.resolve(ctx.friends?.card?.(id, ctx.moves?.myCard?.())).catch(() => {}); } catch { /* the card is optional */ }
    const trip = ctx.visiting;
    const hide = () => {
      if (ctx.visiting !== trip || bar) return;
      const p = ctx.pet;
      if (p) { p.hidden = true; p.target = null; p.onArrive = null; }
      if (ctx.botModel?.root) ctx.botModel.root.visible = false;
      showBar(trip);
    };
    const p = ctx.pet;
    if (p) {
      const w = width();
      if (p.mode === 'hang') p.unhang?.(true);
      p.roam = true;
      p.walkTo(p.x < w / 2 ? -VISIT.off : w + VISIT.off);
      p.speed = VISIT.goSpeed;
      p.onArrive = hide;
    }
    timers.setTimeout(hide, p ? VISIT.goMax : 0);
    return true;
  }

  function showBar(trip) {
    const node = ctx.el('div', 'pill away');
    const dot = ctx.el('i');
    dot.style.setProperty('--bot', ctx.cond?.look?.body ?? ctx.bot?.body ?? '#3EF2E0');
    const where = ctx.el('p', 'where');
    where.textContent = VISIT_LINES.at(botName(), trip.name);
    const watch = ctx.el('div', 'watch');
    watch.hidden = true;
    let view = null;
    const line = ctx.el('p', 'line');
    line.setAttribute('aria-live', 'polite');
    const button = (label, run, cls) => {
      const b = ctx.el('button', cls);
      b.type = 'button';
      b.textContent = label;
      b.addEventListener('click', run);
      return b;
    };
    const row = ctx.el('div', 'row');
    row.append(
      button('Come home', () => leaveTogether(true)),
      button('Chat', () => ctx.chat?.open?.(), 'ghost'),
      button('Rock paper scissors', () => games.askBattle(trip.id), 'ghost'),
      button('Four in a row', () => games.askFour(trip.id), 'ghost'),
      button('Report or block', () => ctx.openReport?.(trip.id), 'link'),
    );
    node.append(dot, where, watch, line, row);
    ctx.ui?.appendChild(node);
    bar = {
      node,
      say(text) {
        line.textContent = text;
        line.classList.remove('flash');
        void line.offsetWidth; // restarts the flash
        line.classList.add('flash');
      },
      scene(message) {
        try {
          view ??= createRoomView(ctx);
          if (!view.el.parentNode) watch.append(view.el);
          const shown = view.show(message, { friend: trip.name, friendBot: trip.kind, bot: botName(), botKey: botKey() });
          watch.hidden = false;
          watch.classList.toggle('off', !shown);
        } catch { /* the peek is a nicety */ }
      },
    };
    ctx.away = bar;
  }

  /** Back from a friend's: the bar goes and the bot walks back in. */
  function comeHome() {
    const trip = ctx.visiting;
    if (!trip) return false;
    const tried = ctx.moves?.visit?.id === trip.id && ctx.moves.visit.tried ? ctx.moves.visit.boost?.move ?? null : null;
    try { if (ctx.moves?.visit?.id === trip.id) ctx.moves.endVisit?.(); } catch { /* no move record */ }
    bar?.node.remove();
    bar = null;
    ctx.away = null;
    ctx.visiting = null;
    const p = ctx.pet;
    if (!p) return true;
    const w = width();
    if (!p.hidden) {
      // Still on its way out: it turns round.
      p.onArrive = null;
      p.roam = false;
      p.walkTo(Math.min(Math.max(p.x, VISIT.edge), w - VISIT.edge));
      return true;
    }
    if (ctx.botModel?.root) ctx.botModel.root.visible = true;
    const left = p.x < w / 2;
    p.hidden = false;
    p.roam = true;
    p.x = left ? -VISIT.off / 2 : w + VISIT.off / 2;
    let home = false;
    const arrived = () => {
      if (home) return;
      home = true;
      p.roam = false;
      p.queueAll?.(['excited']);
      say(VISIT_LINES.back(trip.name), 3);
      if (tried) timers.setTimeout(() => { if (!ctx.visiting) ctx.pet?.queueAll?.([`try:${tried}`]); }, VISIT.tryAfter);
    };
    p.walkTo(left ? VISIT.backIn : w - VISIT.backIn);
    p.speed = VISIT.goSpeed;
    p.onArrive = arrived;
    timers.setTimeout(arrived, VISIT.homeMax);
    return true;
  }

  /** Everything with the friend ends: the games, the invitations, a visit either way. */
  function leaveTogether(sendLeave = true, text) {
    if (sendLeave && (ctx.visiting || ctx.visitor)) { try { ctx.friends?.send?.({ t: 'leave' }); } catch { /* they notice anyway */ } }
    games.endBattle('quit');
    games.endFour('gone');
    games.dropInvites();
    if (ctx.visitor && !ctx.visitor.leaving) leaveVisitor(text);
    if (ctx.visiting) comeHome();
  }

  // ---- talking during a visit ----

  function visitTalk(line) {
    const text = String(line ?? '').trim();
    const p = peer();
    if (!text || !p) return;
    if (HOME_LINE.test(text)) { leaveTogether(); return; }
    if (isCrisis(text)) { ctx.openCrisis?.(); return; }
    const has = (a) => { try { return typeof ctx.pet?.has === 'function' ? !!ctx.pet.has(a) : true; } catch { return false; } };
    const out = visitLineOf(text, { name: botName(), random: ctx.random, has });
    Promise.resolve(ctx.friends?.act?.(p.id, out.actions, out.text)).catch(() => {});
    if (ctx.visiting) {
      pillSay(`${botName()}: ${out.text}`);
      return;
    }
    if (out.actions.length) { try { ctx.pet?.queueAll?.(out.actions); } catch { /* it still says it */ } }
    say(out.text, 4);
  }

  const visitBusy = () => !!(visitor() || ctx.visiting);

  // ---- the page's members ----

  Object.defineProperty(ctx, 'visitPeer', {
    configurable: true,
    enumerable: true,
    get() {
      const p = peer();
      return p ? { id: p.id, botName: p.name, kind: p.kind, site: p.site } : null;
    },
  });
  Object.assign(ctx, {
    visitBusy,
    visitChat: visitTalk,
    visitLine: visitTalk,
    visitorStep,
    pillSay,
  });
  const api = {
    start, leaveVisitor, goVisit, comeHome, leaveTogether,
    askBattle: (id) => games.askBattle(id),
    askFour: (id, opts) => games.askFour(id, opts),
    scene: (message) => bar?.scene(message),
    games,
    runFun: (fun) => { const v = visitor(); return v && !v.doing && (FUNS[fun] || fun === 'selfie') ? runFun(v, fun) : null; },
  };
  ctx.visitPlay = main ? api : null;
  // In every window: without the relay (a person's window) the word opens the Friends card.
  ctx.provideFeature?.('visit', (friend) => {
    if (ctx.visiting) { say(VISIT_LINES.at(botName(), ctx.visiting.name), 2.5); return; }
    // Only a friend who is online can answer a knock; otherwise the person picks one.
    if (friend?.id && friend.online && ctx.visit?.visitFriend) ctx.visit.visitFriend(friend.id);
    else ctx.menus?.openCard?.('friends', 'list');
  });
  if (!main) return api;

  ctx.friends?.take?.('battle', (m) => games.onBattle(m));
  ctx.friends?.take?.('four', (m) => games.onFour(m));
  timers.setInterval(fourTick, VISIT.fourEvery);

  ctx.menus?.provideMenuItem('visit.chat', { run: () => ctx.chat?.open?.() });
  ctx.menus?.provideMenuItem('visit.dance', {
    run: (v) => {
      if (v && ctx.visitor === v && !v.doing && goesOn(v)) runFun(v, 'dance');
      else for (const pet of [ctx.pet, v?.pet]) { try { pet?.queueAll?.(['dance']); } catch { /* only a dance */ } }
    },
  });
  ctx.menus?.provideMenuItem('visit.bye', { run: () => leaveTogether(true) });
  ctx.menus?.provideMenuItem('visit.report', {
    shown: () => typeof ctx.openReport === 'function',
    run: (v) => ctx.openReport(v?.id ?? ctx.visitor?.id),
  });
  return api;
}
