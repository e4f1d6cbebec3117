// Deliveries: the bot hears something arrive, walks off the screen and comes back carrying it
// over its head (a wrapped present, a picture, a present or an envelope), then hands it over:
// what files, jobs, friends' gifts and made objects bring to the person comes in this way, one at
// a time, when nothing else goes on.
//
// createDeliveries(ctx) sets ctx.deliveries = {bring(delivery), show(url, work) → work's answer,
// busy (a value: a delivery is under way), present(from, onOpen, question), offerMade(id) and its
// other name deliverMadeObject(id), queued() (how many wait)}. A delivery is {kind ("present",
// "parcel", "clay" or another word, used as a class), thumb (picture URL), wrapped, hold,
// evenInChat, leaving (its own line), run (what to do once it is here)}; `run` is done whatever
// fails on the way.
// It looks up, when called: pet, botRect, viewWidth, cards, chat, ring, game, battle, visitor,
// visiting, pointer, pressing, edge, toys (gift, open), room (clayOffer, clayWaiting, clayDeliver),
// botSay, botAsk, doc, ui, timers, random.
import { el, plain } from '../page/helpers.js';
import { takenAway, walkTo } from '../room/errands.js';

/** Times (ms), speeds (px/s) and distances (px) of a delivery. */
export const DELIVERY = {
  quietEvery: 1500, gap: 1200, leavingSecs: 2.5, goAfter: 900, offSpeed: 260, offMax: 6000, offOut: 90,
  away: 900, backSpeed: 150, backMax: 9000, backIn: 170, unwrapAfter: 450, unwrapFor: 280, laterSecs: 3,
};

export const DELIVERY_LINES = {
  leaving: ['Oh! Something came. Be right back.', 'Hang on, I think something just came for you.', 'Was that the door? One second.'],
  sent: (from) => `${from} sent you something! Want me to open it?`,
  later: "Okay. It's right here when you want it.",
  made: (by) => `${by ? by[0].toUpperCase() + by.slice(1) : 'Someone'} made you something. Be right back.`,
};

const pageHidden = (ctx) => ctx.doc?.visibilityState === 'hidden' || ctx.doc?.hidden === true;
const on = (fn) => { try { return !!fn(); } catch { return false; } };

/**
 * Whether it is quiet enough for a delivery: no card, no chat panel (unless evenInChat), no ring,
 * game, battle, visitor or visit, nothing held or dragged, the bot on the floor, visible, not
 * posing and idle or asleep, and the page visible.
 */
export function quietNow(ctx, evenInChat = false) {
  const p = ctx.pet;
  if (!p || p.hidden || p.posing || p.carrying || (p.mode !== 'idle' && p.mode !== 'sleep')) return false;
  if (on(() => ctx.cards?.isOpen?.()) || on(() => ctx.ring?.isOpen?.())) return false;
  if (!evenInChat && on(() => ctx.chat?.isOpen?.())) return false;
  if (ctx.game || ctx.battle || ctx.visitor || ctx.visiting) return false;
  if (ctx.pointer?.held || ctx.pressing) return false;
  // The bot's own line would end a question still waiting in the bubble.
  const bubble = ctx.bubble?.node;
  if (bubble?.classList?.contains('asking') && !bubble.classList.contains('hide')) return false;
  return !pageHidden(ctx) && (ctx.edge ?? 'bottom') === 'bottom';
}

/** What the bot carries in: "wrapped", "picture", "present" or "envelope". */
export function carriedKind(d) {
  if (d.wrapped) return 'wrapped';
  if (d.thumb) return 'picture';
  return d.kind === 'present' ? 'present' : 'envelope';
}

// Only pictures the page made or fetched itself: inline images, blobs and web addresses.
const PICTURE_URL = /^(data:image\/[a-z0-9.+-]+[;,]|blob:|https?:\/\/)/i;
export const pictureOk = (url) => typeof url === 'string' && PICTURE_URL.test(url);

// The drawings of the things carried (our own markup; nothing from outside goes in).
const WRAPPED_SVG = '<svg viewBox="0 0 52 52" aria-hidden="true"><rect x="6" y="20" width="40" height="28" rx="3" fill="#FF6B6B"/>'
  + '<rect x="3" y="13" width="46" height="10" rx="2" fill="#ff8a8a"/><rect x="22" y="13" width="8" height="35" fill="#fff"/>'
  + '<path d="M26 13c-6-10-16-8-13-2 2 3 8 3 13 2zm0 0c6-10 16-8 13-2-2 3-8 3-13 2z" fill="#fff"/></svg>';
const PRESENT_SVG = '<svg viewBox="0 0 52 52" aria-hidden="true"><rect x="6" y="20" width="40" height="28" rx="3" fill="#9B7BFF"/>'
  + '<rect x="3" y="13" width="46" height="10" rx="2" fill="#b39bff"/><rect x="22" y="13" width="8" height="35" fill="#FFD23F"/>'
  + '<path d="M26 13c-6-10-16-8-13-2 2 3 8 3 13 2zm0 0c6-10 16-8 13-2-2 3-8 3-13 2z" fill="#FFD23F"/></svg>';
const ENVELOPE_SVG = '<svg viewBox="0 0 52 40" aria-hidden="true"><rect x="2" y="4" width="48" height="32" rx="4" fill="#F7F7F2" stroke="#c9c6b8" stroke-width="1.5"/>'
  + '<path d="M3 6l23 17L49 6" fill="none" stroke="#c9c6b8" stroke-width="2"/><circle cx="26" cy="22" r="4" fill="#FF6B6B"/></svg>';

export function createDeliveries(ctx) {
  const queue = [];
  let current = null;
  let draining = false;
  const pick = (list) => list[Math.floor(ctx.random() * list.length) % list.length];
  const sleep = (ms) => new Promise((resolve) => ctx.timers.setTimeout(resolve, ms));
  const say = (line, secs) => { try { (ctx.botSay ?? ctx.say)?.(line, secs); } catch { /* a line not said is no harm */ } };
  const play = (acts) => { try { ctx.pet?.queueAll?.(acts); } catch { /* the bot may be busy elsewhere */ } };
  const viewW = () => ctx.viewWidth ?? ctx.size?.().w ?? 0;

  // ---- the thing in the bot's hands ----

  function thingNode(d) {
    const kind = carriedKind(d);
    const node = el(ctx.doc, 'div', `held-thing ${kind}`);
    const k = String(d.kind ?? '');
    // The kind is a class of its own ("clay" draws the picture unframed), never one of the states.
    if (/^[a-z][a-z0-9-]{0,19}$/.test(k) && !['shown', 'opening', 'opened', 'held-thing'].includes(k)) node.classList.add(k);
    if (kind === 'picture') picture(node, d.thumb);
    else node.innerHTML = kind === 'envelope' ? ENVELOPE_SVG : kind === 'present' ? PRESENT_SVG : WRAPPED_SVG;
    return node;
  }

  function picture(node, url) {
    node.replaceChildren();
    if (!pictureOk(url)) { node.innerHTML = ENVELOPE_SVG; return; }
    const img = el(ctx.doc, 'img');
    img.alt = '';
    img.src = url;
    node.append(img);
  }

  /** Holds a node over the bot's head (or beside it once shown) every frame until `drop`. */
  function hold(node) {
    ctx.ui.append(node);
    let frame = null;
    const place = () => {
      frame = ctx.timers.raf(place);
      const r = ctx.botRect;
      const gone = !r || !(r.w > 0) || ctx.pet?.hidden;
      node.style.visibility = gone ? 'hidden' : '';
      if (gone) return;
      const shown = node.classList.contains('shown');
      const w = node.offsetWidth || (shown ? 76 : 52);
      const h = node.offsetHeight || w;
      const beside = r.x + r.w / 2 <= viewW() / 2 ? r.x + r.w - 6 : r.x - w + 6;
      node.style.left = `${Math.round(shown ? beside : r.x + r.w / 2 - w / 2)}px`;
      node.style.top = `${Math.round(shown ? r.y + r.h * 0.35 : r.y - h + 10)}px`;
    };
    place();
    return () => { ctx.timers.caf?.(frame); node.remove(); };
  }

  // ---- walking ----

  /**
   * Walks the bot to x, also off the screen, for at most `max` ms: past that it counts as there.
   * False when the bot was taken off its walk (dragged, hidden, on another edge).
   */
  async function walk(x, speed, max) {
    const p = ctx.pet;
    if (!p) return false;
    const until = ctx.clock.mono() + max;
    p.roam = true;
    try {
      if (await walkTo(ctx, x, speed, () => ctx.clock.mono() >= until)) return true;
      if (takenAway(ctx)) return false;
      p.target = null;
      p.x = x;
      return true;
    } finally { p.roam = false; }
  }

  // ---- one delivery ----

  async function waitQuiet(d) {
    while (!quietNow(ctx, !!d.evenInChat)) {
      if (!ctx.pet) return false;
      await sleep(DELIVERY.quietEvery);
    }
    return true;
  }

  async function handle(d) {
    let ran = false;
    const runIt = async () => {
      if (ran) return;
      ran = true;
      try { await d.run?.(); } catch (e) { ctx.win?.console?.error?.(e); }
    };
    let drop = null;
    let pet = null;
    try {
      if (!(await waitQuiet(d))) return;
      pet = ctx.pet;
      current = d;
      play(['curious']);
      say(d.leaving ? plain(d.leaving) : pick(DELIVERY_LINES.leaving), DELIVERY.leavingSecs);
      await sleep(DELIVERY.goAfter);
      pet.carrying = true;
      const w = viewW();
      const left = pet.x < w / 2;
      if (!(await walk(left ? -DELIVERY.offOut : w + DELIVERY.offOut, DELIVERY.offSpeed, DELIVERY.offMax))) return;
      await sleep(DELIVERY.away);
      const node = thingNode(d);
      drop = hold(node);
      if (!(await walk(left ? DELIVERY.backIn : w - DELIVERY.backIn, DELIVERY.backSpeed, DELIVERY.backMax))) return;
      if (d.hold) {
        node.classList.add('shown');
        if (d.wrapped && d.thumb) {
          await sleep(DELIVERY.unwrapAfter);
          node.classList.add('opening');
          await sleep(DELIVERY.unwrapFor);
          node.classList.remove('opening', 'wrapped');
          node.classList.add('picture', 'opened');
          picture(node, d.thumb);
        }
      } else {
        drop();
        drop = null;
      }
      play(['excited']);
      await runIt();
    } catch (e) {
      ctx.win?.console?.error?.(e);
    } finally {
      await runIt();
      drop?.();
      if (pet) pet.carrying = false;
      current = null;
    }
  }

  async function drain() {
    if (draining) return;
    draining = true;
    try {
      while (queue.length) {
        await handle(queue.shift());
        if (queue.length) await sleep(DELIVERY.gap);
      }
    } finally { draining = false; }
  }

  // A made object's leaving line names its maker: the waiting offer with the same picture.
  function madeBy(thumb) {
    const room = ctx.room;
    try {
      for (const id of room?.clayWaiting?.() ?? []) {
        const o = room.clayOffer(id);
        if (o && o.thumb === thumb) return plain(o.by ?? '');
      }
    } catch { /* no maker known */ }
    return '';
  }

  function bring(delivery) {
    if (!delivery || typeof delivery !== 'object') return false;
    const d = { ...delivery };
    // A made object is always brought wrapped, held up while the question stands, even in chat.
    if (d.kind === 'clay') {
      d.wrapped ??= true;
      d.hold ??= true;
      d.evenInChat ??= true;
      d.leaving ??= DELIVERY_LINES.made(madeBy(d.thumb));
    }
    queue.push(d);
    drain().catch(() => {});
    return true;
  }

  /** The bot holds a picture beside it while `work` runs; answers what work answers. */
  async function show(url, work) {
    const node = thingNode({ kind: 'parcel', thumb: url });
    node.classList.add('shown');
    const drop = ctx.pet && !ctx.pet.hidden ? hold(node) : null;
    try {
      return await (typeof work === 'function' ? work() : work);
    } finally { drop?.(); }
  }

  /** A friend's present: brought in, set down beside the bot, and asked about. */
  function present(from, onOpen, question) {
    const name = plain(from ?? '').trim() || 'A friend';
    const opening = typeof onOpen === 'function' ? onOpen : null;
    return bring({
      kind: 'present',
      run: async () => {
        const toys = ctx.toys;
        const p = toys?.gift?.(`From ${name}`, { set: true, onOpen: opening }) ?? null;
        let answer = null;
        try { answer = await ctx.botAsk(question ? plain(question) : DELIVERY_LINES.sent(name), ['Open it', 'Later']); } catch { answer = null; }
        if (answer === 'Open it') {
          if (p) toys.open(p);
          else opening?.();
        } else if (answer === 'Later') say(DELIVERY_LINES.later, DELIVERY.laterSecs);
      },
    });
  }

  /** Offers a made object the room keeps as an offer, unless it is on its way already (the room keeps the answers). */
  function offerMade(id) {
    const room = ctx.room;
    if (!room?.clayOffer?.(id) || typeof room.clayDeliver !== 'function') return false;
    return room.clayDeliver(id);
  }

  const deliveries = {
    bring, show, present, offerMade, deliverMadeObject: offerMade,
    get busy() { return !!current; },
    queued: () => queue.length,
  };
  ctx.deliveries = deliveries;
  return deliveries;
}
