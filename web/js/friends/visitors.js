// Friends' bots coming to visit this screen, and a website's bot saying hi: the knock and the
// visitor's arrival, asking to visit a friend, meet codes from links, and the relay news about
// friends (online, newly linked, gone, answers, acts, cards, boops, leaving, gifts). What the two
// bots play once the visitor is here, going away and the away bar are the visit play's
// (ctx.visitPlay); the gift box is gifts.js's.
//
// createVisitors(ctx, parts) (main window, step 10) sets:
//   ctx.visit = {visitFriend(id), ask(entry) (a knock), welcome(entry | {site}), end(id), remove(),
//     showTurn(turn) -> whether a move was shown, sendScene(), meet(code), active (a visit either
//     way), pending (the friend asked to visit, or null), waitingMeet (a meet code waiting for the
//     relay, or null), take() (the relay kinds, once the looks took theirs)}, and visitFriend /
//     visitFriendAsk / welcomeVisitor as the same functions;
//   ctx.visitor: the visitor here or null: {id, site, bot, name, look, wear, model, pet, bubble,
//     rect, leaving, arrived, moves (from its card, newest first), card, later, cut (clock.now()
//     of the last acts its page sent)};
//   ctx.tellVisitor(msg) (a boop from the person), ctx.tellVisitorSaw(move) (this bot did a move).
// startVisitors(ctx) (step 11) takes the relay kinds and makes the gift box (gifts.js).
// parts.makeBody(visitor, x) -> {model, pet, drop()} replaces the 3D visitor (node has no WebGL).
// The pure rules (timings, lines, arrival, wear, acts, meet codes) are visit-rules.js's.
//
// It reads, when called: friends (send, act, list, ready, muted, take), visitPlay ({start,
// leaveVisitor, goVisit, comeHome, leaveTogether}), visiting ({id} while this bot is away),
// pillSay (the away bar's line), moves (startVisit, endVisit, friendDid, tellsFriend, myCard,
// visit), bonds, cond, memory, noteEvent, voice (readAloud), pet, bot, botSay, botAsk, cards, chat, game, battle,
// room (scene), looks (onRelay: the relay errors that are theirs), photoGifts, openReport,
// friendJoinAt, supportAddress, particle, makeBubble, setBubble, world, viewWidth, store,
// listen, invoke, clock, timers, random.
import { BotModel } from '../bot/model.js';
import { Pet } from '../bot/pet.js';
import { bots, botOf, isBotKey } from '../bot/roster.js';
import { cleanFriendCard, isLearnable } from '../bot/moves.js';
import { sceneMessage } from '../room/share-rules.js';
import { friendName, lookName, SITE_ID } from './display.js';
import { createPhotoGifts } from './gifts.js';
import {
  VISIT, VISIT_LINES, actOf, arrival, cleanWear, giftedLine, isMeetCode, readSites, visitorAct,
} from './visit-rules.js';

export { VISIT, VISIT_LINES };

const GIFT_DROP_MS = 3000;
const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

export function createVisitors(ctx, parts = {}) {
  const now = () => ctx.clock.now();
  const later = (ms, fn) => ctx.timers.setTimeout(fn, ms);
  const say = (line, secs, opts) => { try { ctx.botSay(line, secs, opts); } catch { /* not said */ } };
  const play = (acts) => { try { ctx.pet?.queueAll?.(acts); } catch { /* busy */ } };
  const friends = () => ctx.friends ?? null;
  const send = (msg) => { try { return friends()?.send?.(msg) === true; } catch { return false; } };
  const entryOf = (id) => friends()?.list?.get?.(id) ?? null;
  const nameOf = (id) => friendName(friends()?.list, id);
  const botName = () => String(ctx.bot?.name ?? 'your bot');
  const visitPlay = () => ctx.visitPlay ?? null;
  const away = () => ctx.visiting ?? null;
  const visitorHere = () => (ctx.visitor && !ctx.visitor.leaving ? ctx.visitor : null);
  const busy = () => !!ctx.visitor || !!away();

  let pending = null; // {id, at}: asked to visit, no answer yet
  const invites = new Map(); // friend id -> until
  const online = new Map(); // friend id -> last known online flag
  let asking = null; // the knock being asked
  let meetCode = null;
  let meetPoll = null;
  let scenes = null;
  let watched = 0;
  const pendingNow = () => (pending && now() - pending.at < VISIT.pendingMs ? pending : null);

  // ---- the knock card ----

  /** A card with buttons; resolves the value of the one pressed, null when it closed or timed out. */
  function askCard(lines, buttons, ms) {
    const cards = ctx.cards;
    const card = cards?.openCard?.('knock');
    if (!card) return Promise.resolve(null);
    const el = (tag, cls, text) => {
      const n = ctx.doc.createElement(tag);
      if (cls) n.className = cls;
      if (text != null) n.textContent = text;
      return n;
    };
    return new Promise((resolve) => {
      let done = false;
      const finish = (v) => {
        if (done) return;
        done = true;
        ctx.timers.clearTimeout(timer);
        off?.();
        if (cards.kind?.() === 'knock' && card.isConnected !== false) cards.closeCard();
        resolve(v);
      };
      const off = cards.beforeClose?.('knock', () => finish(null));
      card.append(el('h3', '', lines.title));
      const row = el('div', 'row');
      for (const b of buttons) {
        const n = el('button', b.cls ?? '', b.label);
        n.type = 'button';
        n.addEventListener('click', () => finish(b.value));
        (b.cls === 'link' ? card : row).append(n);
      }
      card.insertBefore(row, card.children[1] ?? null);
      cards.addClose?.();
      const timer = later(ms, () => finish(null));
    });
  }

  // ---- asking to visit ----

  function visitFriend(id) {
    if (busy() || pendingNow() || asking) { say(VISIT_LINES.oneAtATime, 2.5); return false; }
    if (!send({ t: 'visit', to: id })) { say(VISIT_LINES.offline, 3); return false; }
    pending = { id, at: now() };
    play(['wave', 'hopeful']);
    say(VISIT_LINES.knocking(nameOf(id)), 4);
    return true;
  }

  // ---- a knock ----

  async function visitFriendAsk(entry) {
    const id = entry?.id;
    if (typeof id !== 'string') return false;
    const answer = (yes) => send({ t: 'answer', to: id, yes });
    if (busy() || asking) { answer(false); return false; }
    const invite = invites.get(id);
    if (invite && invite > now()) {
      invites.delete(id);
      answer(true);
      welcomeVisitor(entry);
      return true;
    }
    const name = lookName(entry);
    asking = { id };
    play(['surprised']);
    say(VISIT_LINES.knock, 2);
    let got = null;
    try {
      got = await askCard({ title: VISIT_LINES.wantsVisit(name) }, [
        { label: 'Let in', cls: 'yes', value: 'yes' },
        { label: 'Not now', cls: 'no', value: 'no' },
        { label: `Block ${name}`, cls: 'link', value: 'block' },
      ], VISIT.knockMs);
    } finally { asking = null; }
    // Something else may have started while the card was open.
    const yes = got === 'yes' && !busy();
    answer(yes);
    if (got === 'block') { try { ctx.openReport?.(id); } catch { /* the card is the report's */ } }
    if (yes) welcomeVisitor(entryOf(id) ?? entry);
    return yes;
  }

  // ---- the visitor ----

  function pageBody(v, x) {
    const kind = v.bot;
    const model = new BotModel(bots[kind], kind, { zoom: ctx.modelZoom, ctx });
    if (v.look) model.setLook?.(v.look);
    model.dress?.(v.wear);
    model.grow?.(v.card?.d ?? 0);
    ctx.world?.add(model.root);
    if (model.shadow) ctx.world?.add(model.shadow);
    const pet = new Pet(model, { x, ctx, events: { say: (text, secs) => visitorSay(v, text, secs) } });
    pet.width = ctx.viewWidth ?? 800;
    pet.floorAt = ctx.floorLift;
    return {
      model, pet,
      drop() {
        ctx.world?.remove(model.root);
        if (model.shadow) ctx.world?.remove(model.shadow);
        model.dispose?.();
      },
    };
  }

  function visitorSay(v, text, secs = 3) {
    if (ctx.visitor !== v || v.leaving || !v.bubble) return;
    try { ctx.setBubble(v.bubble, text, secs); } catch { /* no bubble */ }
  }

  function sparkles(n) {
    const p = ctx.pet;
    for (let i = 0; i < n; i++) {
      try { p?.events?.particle?.('✦', (p?.x ?? 0) + (i - n / 2) * 12, 140 + (i % 3) * 14, '#FFD23F'); } catch { /* looks only */ }
    }
  }

  function welcomeVisitor(who) {
    if (ctx.visitor) return null;
    const site = isRecord(who?.site) ? who.site : null;
    const id = site ? SITE_ID : who?.id;
    if (typeof id !== 'string' || !id) return null;
    const look = site ? null : (isRecord(who.look) ? who.look : null);
    const kindOf = site ? site.bot : who.bot;
    const v = {
      id,
      site: site ? site.domain : '',
      siteBot: site ? site.bot : '',
      bot: isBotKey(kindOf) ? kindOf : 'pip',
      name: site ? friendName(null, SITE_ID, { bot: site.bot }) : lookName(who),
      look,
      wear: cleanWear(look?.wear),
      model: null, pet: null, bubble: null, rect: null, body: null,
      leaving: false, arrived: false, moves: [], card: null, later: [], shown: { mine: 0, theirs: 0 }, party: false,
    };
    const bonds = ctx.bonds;
    if (site) {
      try { ctx.memory?.moment?.(`met-site:${v.site}`, VISIT_LINES.metSite(v.site)); } catch { /* best effort */ }
    } else {
      try { bonds?.meet?.(id, v.bot); } catch { /* no bond yet */ }
      v.party = !!bonds?.fresh?.(id);
      try { ctx.memory?.moment?.(`visit:${id}:${now()}`, VISIT_LINES.came(v.name)); } catch { /* best effort */ }
      try {
        bonds?.did?.(id, 'visit', v.bot);
        if (v.party) bonds?.did?.(id, 'celebrate', v.bot);
      } catch { /* counted next time */ }
      try { ctx.moves?.startVisit?.({ id, name: v.name, level: bonds?.level?.(id) }, { here: true }); } catch { /* no move record */ }
    }
    const width = ctx.viewWidth ?? 800;
    const { from, to } = arrival(ctx.pet?.x ?? width / 2, width);
    try {
      v.bubble = ctx.makeBubble?.(false) ?? null;
      v.body = (parts.makeBody ?? pageBody)(v, from);
      v.model = v.body.model;
      v.pet = v.body.pet;
    } catch (e) {
      ctx.win?.console?.error?.('visit: no visitor body', e);
      v.bubble?.node?.remove?.();
      return null;
    }
    ctx.visitor = v;
    watched = 0;
    const pet = v.pet;
    pet.speed = VISIT.speed;
    const arrived = () => onArrived(v);
    // It starts off the screen: its walk in is not kept to the floor's ends.
    pet.roam = true;
    if (typeof pet.walkTo === 'function') pet.walkTo(to);
    else pet.target = to;
    pet.speed = VISIT.speed;
    pet.onArrive = arrived;
    // A walk another act took over still arrives; one a slow machine has not drawn to its end yet
    // ends in its place, so the visitor never greets and plays from off the screen.
    v.walkTimer = later(VISIT.walkMs, () => {
      if (pet.target != null) {
        pet.x = to;
        pet.target = null;
      }
      arrived();
    });
    return v;
  }

  function onArrived(v) {
    if (v.arrived || ctx.visitor !== v || v.leaving) return;
    v.arrived = true;
    ctx.timers.clearTimeout(v.walkTimer);
    v.pet.onArrive = null;
    v.pet.roam = false;
    v.pet.speed = 90;
    try { v.pet.queueAll(['wave', ...v.later]); } catch { /* busy */ }
    v.later = [];
    greet(v);
    v.restTimer = later(VISIT.restMs, () => {
      if (ctx.visitor === v && !v.leaving) visitPlay()?.start?.(v);
    });
    if (v.id !== SITE_ID) {
      stopScenes();
      scenes = ctx.timers.setInterval(() => { if (ctx.visitor === v && !v.leaving) sendScene(); else stopScenes(); }, VISIT.sceneMs);
    }
  }

  function greet(v) {
    if (v.id === SITE_ID) {
      try { friends()?.act?.(SITE_ID, ['wave'], VISIT_LINES.siteHi(botName())); } catch { /* not sent */ }
      play(['wave']);
      say(VISIT_LINES.isHere(v.name), 3);
      return;
    }
    if (v.party) {
      try { ctx.noteEvent?.('visit', VISIT_LINES.party(v.name)); } catch { /* not noted */ }
      say(VISIT_LINES.party(v.name), 4);
      play(['cheer', 'dance']);
      try { v.pet.queueAll(['cheer', 'dance']); } catch { /* busy */ }
      sparkles(16);
      return;
    }
    const last = ctx.bonds?.lastDid?.(v.id) ?? '';
    visitorSay(v, last && ctx.random() < 0.5 ? VISIT_LINES.hiLast(last) : VISIT_LINES.hi, 3);
    play(['wave']);
    say(VISIT_LINES.isHere(v.name), 3);
  }

  function stopScenes() {
    if (scenes !== null) ctx.timers.clearInterval(scenes);
    scenes = null;
  }

  /** The room scene for the visiting friend's page, with both bots' places and acts. */
  function sendScene() {
    const v = visitorHere();
    if (!v || v.id === SITE_ID) return false;
    const width = ctx.viewWidth || 1;
    let outline = null;
    try { outline = ctx.room?.scene?.() ?? null; } catch { outline = null; }
    const msg = sceneMessage(outline, {
      host: { x: (ctx.pet?.x ?? 0) / width, d: actOf(ctx.pet) },
      guest: { x: (v.pet?.x ?? 0) / width, d: actOf(v.pet) },
    });
    return send({ ...msg, to: v.id });
  }

  /** Takes the visitor off the screen (the visit play calls it when it has walked off). */
  function remove() {
    const v = ctx.visitor;
    if (!v) return;
    v.leaving = true;
    for (const t of [v.walkTimer, v.restTimer]) if (t != null) ctx.timers.clearTimeout(t);
    stopScenes();
    try { v.body?.drop?.(); } catch { /* gone with the page */ }
    v.bubble?.node?.remove?.();
    ctx.visitor = null;
    if (v.id !== SITE_ID) { try { ctx.moves?.endVisit?.(); } catch { /* no record */ } }
  }

  /** Ends a visit with that friend, either way. */
  function end(id) {
    if (pending?.id === id) pending = null;
    invites.delete(id);
    if (ctx.visitor?.id === id || away()?.id === id) {
      const vp = visitPlay();
      if (vp?.leaveTogether) vp.leaveTogether(true);
      else remove();
    }
  }

  // ---- taking turns at showing moves ----

  function showTurn(turn) {
    const v = visitorHere();
    if (!v || !v.arrived || v.id === SITE_ID || ctx.moves?.visit?.id !== v.id) return false;
    if (turn > 0 && ctx.random() < 0.5) return false;
    if (turn % 2 === 0) {
      const move = v.moves[v.shown.theirs];
      if (!move) return false;
      v.shown.theirs += 1;
      try { v.pet.queueAll([move]); } catch { return false; }
      visitorSay(v, VISIT_LINES.watchThis, 2);
      try { ctx.moves?.friendDid?.(move); } catch { /* seen anyway */ }
      return true;
    }
    let mine = [];
    try { mine = (ctx.moves?.myCard?.().m ?? []).slice().reverse(); } catch { mine = []; }
    const move = mine[v.shown.mine];
    if (!move) return false;
    v.shown.mine += 1;
    play([move]);
    say(VISIT_LINES.watchThis, 2);
    return true;
  }

  // ---- what this page tells the visitor's ----

  function tellVisitor(msg) {
    const v = visitorHere();
    if (!v || msg?.type !== 'boop') return false;
    return send(v.id === SITE_ID ? { t: 'boop' } : { t: 'boop', to: v.id });
  }

  function tellVisitorSaw(move) {
    const v = visitorHere();
    if (!v || v.id === SITE_ID || !ctx.moves?.tellsFriend?.(move)) return false;
    Promise.resolve(friends()?.act?.(v.id, [move])).catch(() => {});
    return true;
  }

  // ---- meet codes from links ----

  function meet(code) {
    if (!isMeetCode(code)) return false;
    // A later code replaces one that waits for the relay.
    meetCode = code;
    flushMeet();
    return true;
  }

  function flushMeet() {
    if (meetCode && friends()?.ready && send({ t: 'meet', code: meetCode })) meetCode = null;
    if (meetCode && meetPoll === null) meetPoll = ctx.timers.setInterval(flushMeet, VISIT.meetPollMs);
    if (!meetCode && meetPoll !== null) { ctx.timers.clearInterval(meetPoll); meetPoll = null; }
  }

  async function siteKnock(site) {
    const domain = typeof site?.domain === 'string' ? site.domain.trim() : '';
    const answer = (yes) => send({ t: 'meetok', yes });
    if (!domain || busy() || asking) { answer(false); return false; }
    const sites = readSites(ctx.store.get('sites'));
    const keep = (a) => { sites[domain] = a; ctx.store.set('sites', JSON.stringify(sites)); };
    let yes;
    if (Object.hasOwn(sites, domain)) yes = sites[domain] === 'yes';
    else {
      const name = friendName(null, SITE_ID, { bot: site.bot });
      asking = { id: SITE_ID };
      play(['surprised']);
      say(VISIT_LINES.knock, 2);
      let got = null;
      try {
        got = await askCard({ title: VISIT_LINES.wantsHi(name, domain) }, [
          { label: 'Let in', cls: 'yes', value: 'yes' },
          { label: 'Not now', cls: 'no', value: 'no' },
          { label: 'Never', cls: 'never', value: 'never' },
        ], VISIT.meetAskMs);
      } finally { asking = null; }
      if (got === 'yes') keep('yes');
      if (got === 'never') keep('no');
      yes = got === 'yes';
    }
    yes = yes && !busy();
    answer(yes);
    if (yes) welcomeVisitor({ site: { domain, bot: site.bot } });
    return yes;
  }

  // ---- relay news ----

  const visitorFrom = (id) => (ctx.visitor?.id === id ? ctx.visitor : null);
  const peerAway = (id) => away()?.id === id;

  function free() {
    const p = ctx.pet;
    return !busy() && !pendingNow() && !asking && !ctx.chat?.isOpen?.() && !ctx.cards?.isOpen?.()
      && !ctx.game && !ctx.battle && !!p && !p.hidden && p.mode !== 'sleep' && p.mode !== 'lockin';
  }

  function onFriend(m) {
    const e = m.friend;
    // A friend not seen yet counts as having been offline.
    const was = online.get(e.id) ?? false;
    online.set(e.id, e.online);
    const bonds = ctx.bonds;
    if (!e.online || was !== false || !bonds?.get?.(e.id) || !bonds.askDue(e.id)) return;
    later(VISIT.onlineMin + ctx.random() * VISIT.onlineSpread, async () => {
      if (!free() || !friends()?.list?.get?.(e.id)?.online) return;
      bonds.asked(e.id);
      play(['excited']);
      let got = null;
      try { got = await ctx.botAsk(VISIT_LINES.online(nameOf(e.id), bonds.lastDid(e.id)), ['Go play', 'Not now']); } catch { got = null; }
      if (got === 'Go play') visitFriend(e.id);
    });
  }

  function onLinked(m) {
    const e = m.friend;
    online.set(e.id, e.online);
    try { ctx.cards?.closeCard?.(); } catch { /* none open */ }
    try { ctx.bonds?.meet?.(e.id, e.bot); } catch { /* noted next time */ }
    play(['excited', 'cheer']);
    sparkles(8);
    const name = lookName(e);
    if (!e.online) { say(VISIT_LINES.linkedOffline(name), 4); return; }
    const joined = ctx.friendJoinAt;
    if (Number.isFinite(joined) && now() - joined <= VISIT.joinMs) {
      say(VISIT_LINES.linkedGo(name), 4);
      later(VISIT.celebrateMs, () => visitFriend(e.id));
      return;
    }
    invites.set(e.id, now() + VISIT.inviteMs);
    say(VISIT_LINES.linkedCome(name), 4);
  }

  function onError(m) {
    // The looks' own refusals (a name, a gift of a thing) are theirs.
    try { if (ctx.looks?.onRelay?.(m) === true) return; } catch { /* then it is ours */ }
    pending = null;
    if (m.why) say(m.why, 4);
    play(['confused']);
  }

  function onAnswer(m) {
    const p = pendingNow();
    // Only the friend asked: an answer nobody waits for never sends the bot away.
    if (!p || p.id !== m.from) return;
    pending = null;
    if (m.yes) { visitPlay()?.goVisit?.(m.from); return; }
    say(VISIT_LINES.cantPlay(nameOf(m.from)), 3);
    play(['shy']);
  }

  function onAct(m) {
    const actions = (m.actions ?? []).filter(visitorAct);
    const text = typeof m.text === 'string' ? m.text.trim() : '';
    const v = visitorFrom(m.from);
    if (v && !v.leaving) {
      if (actions.length) {
        // The visit play stops a tag game the friend's side interrupted.
        v.cut = now();
        if (!v.arrived) v.later.push(...actions);
        else { try { v.pet.queueAll(actions); } catch { /* busy */ } }
        if (actions.includes('dance')) play(['dance']);
        for (const a of actions) if (isLearnable(a)) { try { ctx.moves?.friendDid?.(a); } catch { /* seen anyway */ } }
      }
      if (text) {
        visitorSay(v, text, 4);
        // In the visitor's own kind's voice, when lines are read aloud at all.
        try { ctx.voice?.readAloud?.(text, v.bot); } catch { /* reading aloud is best effort */ }
      }
      return;
    }
    if (!peerAway(m.from)) return;
    const friend = nameOf(m.from);
    for (const a of actions) {
      if (!isLearnable(a)) continue;
      try { ctx.moves?.friendDid?.(a); } catch { /* seen anyway */ }
      if (watched < VISIT.watchedMax) {
        watched += 1;
        ctx.pillSay?.(VISIT_LINES.watching(botName(), friend, ctx.moveLabels?.[a] ?? a));
      }
    }
    if (text) ctx.pillSay?.(`${friend}: ${text}`);
  }

  function onCard(m) {
    const v = visitorFrom(m.from);
    if (!v || v.card || v.id === SITE_ID) return;
    const card = cleanFriendCard(m.card);
    v.card = card;
    v.moves = card.m.slice().reverse();
    v.temper = { ...botOf(v.bot).traits, ...card.l };
    try { v.model?.grow?.(card.d); } catch { /* looks only */ }
    // The Pet reads its temper and bounciness through these hooks, over its kind's defaults.
    if (v.pet) {
      v.pet.temper = { ...card.l };
      if (card.b != null) v.pet.blend = card.b;
    }
  }

  function onBoop(m) {
    if (peerAway(m.from)) { ctx.pillSay?.(VISIT_LINES.booped(nameOf(m.from), botName())); return; }
    if (m.from === SITE_ID && visitorFrom(SITE_ID)) { try { ctx.pet?.boop?.(); } catch { /* busy */ } }
  }

  function onLeave(m) {
    const vp = visitPlay();
    if (!visitorFrom(m.from) && !peerAway(m.from)) return;
    // Games and invitations with that friend end too; they already left, so nothing is sent back.
    if (vp?.leaveTogether) vp.leaveTogether(false, VISIT_LINES.goHome);
    else remove();
  }

  function onGift(m) {
    if (friends()?.muted?.has?.(m.from)) return;
    const name = nameOf(m.from);
    try { ctx.bonds?.did?.(m.from, 'gift', entryOf(m.from)?.bot); } catch { /* counted next time */ }
    if (m.box !== undefined || m.kind === 'photo') {
      const from = ctx.photoGifts?.arrived?.(m);
      if (from) { try { ctx.noteEvent?.('gift', VISIT_LINES.gotGift(from), `gift:${m.from}`); } catch { /* not noted */ } }
      return;
    }
    if (peerAway(m.from)) ctx.pillSay?.(VISIT_LINES.sentGift(name, botName()));
    try { ctx.cond?.gotGift?.(name); } catch { /* counted next time */ }
  }

  function onGifted(m) {
    say(giftedLine(m.how, nameOf(m.to), String(ctx.supportAddress ?? '')), 4);
  }

  function onScene(m) {
    if (peerAway(m.from)) visitPlay()?.scene?.(m);
  }

  function onUnlinked(m) {
    online.delete(m.id);
    end(m.id);
  }

  const takers = {
    friend: onFriend, linked: onLinked, unlinked: onUnlinked, error: onError, answer: onAnswer, act: onAct,
    card: onCard, boop: onBoop, leave: onLeave, gift: onGift, gifted: onGifted, knock: (m) => visitFriendAsk(m.from),
    scene: onScene,
  };

  /** Takes the relay kinds (after the looks took theirs: "error" is shared with them). */
  function take() {
    const f = friends();
    if (typeof f?.take !== 'function') return;
    for (const [kind, fn] of Object.entries(takers)) f.take(kind, fn);
  }

  // Meet codes: the relay's answer, links while the app runs, and the one it started with.
  friends()?.take?.('meet', (m) => siteKnock(m.site));
  Promise.resolve(ctx.listen?.('meet', (ev) => meet(ev?.payload))).catch(() => {});
  Promise.resolve(ctx.invoke?.('meet_pending')).then((code) => { if (code) meet(code); }, () => {});

  const api = {
    visitFriend, ask: visitFriendAsk, welcome: welcomeVisitor, end, remove, showTurn, sendScene, meet, take,
    visitFriendAsk, welcomeVisitor,
    get active() { return busy(); },
    get pending() { return pendingNow(); },
    /** A meet code waiting for the relay, or null. */
    get waitingMeet() { return meetCode; },
  };
  ctx.visit = api;
  ctx.visitor = null;
  ctx.tellVisitor = tellVisitor;
  ctx.tellVisitorSaw = tellVisitorSaw;
  return api;
}

/** The members of a window without the relay (a person's window): none of them. */
export function noVisitors(ctx) {
  Object.assign(ctx, { visit: null, visitor: null, tellVisitor: null, tellVisitorSaw: null, photoGifts: null });
}

/** Step 11: the relay kinds and the gift box, in the main window. */
export function startVisitors(ctx) {
  if (!ctx.visit) { ctx.photoGifts = null; return; }
  createPhotoGifts(ctx);
  ctx.visit.take();
  // Parcels need the presents on the screen, which may start after this step.
  ctx.timers.setTimeout(() => ctx.photoGifts?.drop(), GIFT_DROP_MS);
  ctx.timers.setInterval(() => ctx.photoGifts?.drop(), 60 * GIFT_DROP_MS);
}

/** Step 10: meet codes and visits in the main window (on its relay line); none elsewhere. */
export function startMeet(ctx) {
  if (ctx.label !== 'main' || ctx.personWindow || !ctx.friends) { noVisitors(ctx); return; }
  createVisitors(ctx);
}
