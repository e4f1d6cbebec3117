// Bonds with friends' bots: how well the two bots know each other, what they did together last,
// and a line of small talk between them. Stored as one JSON record under "bonds".
import { cutChars, finite, parseJson } from '../page/helpers.js';
import { bondActs, bondLevels, levelOf, traitsOf } from './roster.js';

const HOUR = 3600e3;
const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const goodId = (id) => typeof id === 'string' && id.length > 0 && id.length <= 200 && id !== '__proto__';
const kind = (what) => cutChars(String(what ?? ''), 40);

function cleanBond(b) {
  if (!isRecord(b)) return null;
  const did = [];
  if (Array.isArray(b.did)) {
    for (const d of b.did) {
      if (!isRecord(d) || typeof d.what !== 'string' || !d.what) continue;
      const at = finite(d.at);
      if (at === null || did.some((x) => x.what === d.what)) continue;
      did.push({ what: kind(d.what), at });
      if (did.length === 8) break;
    }
  }
  const out = {
    bot: typeof b.bot === 'string' ? cutChars(b.bot, 40) : 'pip',
    since: finite(b.since, 0),
    xp: Math.max(0, finite(b.xp, 0)),
    visits: Math.max(0, finite(b.visits, 0)),
    did,
    last: finite(b.last, 0),
  };
  const asked = finite(b.asked);
  if (asked !== null) out.asked = asked;
  return out;
}

export class Bonds {
  /** Bonds(ctx, store = ctx.store): the clock and random source come from ctx. */
  constructor(ctx, store = ctx.store) {
    this.ctx = ctx;
    this.store = store;
    this.all = {};
    const raw = parseJson(store.get('bonds'));
    if (isRecord(raw)) {
      for (const [id, b] of Object.entries(raw)) {
        const c = goodId(id) ? cleanBond(b) : null;
        if (c) this.all[id] = c;
      }
    }
  }

  now() { return this.ctx.clock.now(); }
  save() { this.store.set('bonds', JSON.stringify(this.all)); }

  get(id) { return goodId(id) && Object.hasOwn(this.all, id) ? this.all[id] : null; }

  meet(id, bot) {
    const have = this.get(id);
    if (have || !goodId(id)) return have;
    this.all[id] = { bot: typeof bot === 'string' ? bot : 'pip', since: this.now(), xp: 0, visits: 0, did: [], last: this.now() };
    this.did(id, 'met');
    return this.all[id];
  }

  /** A friend who was there before bonds were kept starts a little known. */
  know(id, bot) {
    if (this.get(id) || !goodId(id)) return;
    this.all[id] = { bot: typeof bot === 'string' ? bot : 'pip', since: this.now(), xp: 1, visits: 1, did: [], last: this.now() };
    this.save();
  }

  /** Records an activity; returns the new level word when the level rose. */
  did(id, what, bot) {
    if (!goodId(id)) return undefined;
    if (!this.get(id)) return this.meet(id, bot) && what !== 'met' ? this.did(id, what, bot) : undefined;
    const b = this.all[id];
    const w = kind(what);
    if (typeof bot === 'string') b.bot = cutChars(bot, 40);
    const before = levelOf(bondLevels, b.xp);
    const prev = b.did.find((d) => d.what === w);
    const now = this.now();
    if (w === 'met' || !prev || now - prev.at >= 12 * HOUR) b.xp += Object.hasOwn(bondActs, w) ? bondActs[w].xp : 1;
    if (w === 'visit') b.visits += 1;
    b.did = [{ what: w, at: now }, ...b.did.filter((d) => d.what !== w)].slice(0, 8);
    b.last = now;
    this.save();
    const after = levelOf(bondLevels, b.xp);
    return after !== before ? after : undefined;
  }

  level(id) { const b = this.get(id); return levelOf(bondLevels, b ? b.xp : 0); }

  fresh(id) {
    const b = this.get(id);
    return !!b && b.visits === 0 && this.now() - b.since < 7 * 24 * HOUR;
  }

  lastDid(id) {
    const d = this.get(id)?.did.find((x) => x.what !== 'met' && x.what !== 'visit' && Object.hasOwn(bondActs, x.what));
    return d ? bondActs[d.what].text : '';
  }

  about(id) {
    if (!this.get(id)) return undefined;
    const last = this.lastDid(id);
    return ` (${this.level(id)}${last ? `; last time ${last}` : ''})`;
  }

  askDue(id) {
    const b = this.get(id);
    return !b || b.asked == null || this.now() - b.asked > 18 * HOUR;
  }

  asked(id) {
    const b = this.get(id);
    if (!b) return;
    b.asked = this.now();
    this.save();
  }
}

/** One exchange of small talk between two bots: [my bot's line, their bot's answer]. */
export function friendTalk(bonds, id, myBot, theirBot, myName, theirName) {
  const pickOf = (list) => list[Math.floor(bonds.ctx.random() * list.length)];
  const m = traitsOf(myBot), t = traitsOf(theirBot);
  const level = bonds.level(id);
  const last = bonds.lastDid(id);
  const c = [];
  if (last) c.push([`Remember when ${last}?`, pickOf(['That was the best!', 'I still think about it.', "Let's do it again!"])]);
  if (level === 'best friends') c.push([`You're my best friend, ${theirName}.`, `You're mine too, ${myName}!`]);
  if (level === 'good friends') c.push(['I always have fun with you.', 'Me too!']);
  if (m.curious > 0.7) c.push([`What's your room like, ${theirName}?`, pickOf(['Cozy! You should see it.', 'Full of my favourite things.'])]);
  if (m.show > 0.7) c.push(['Bet I can jump higher!', t.show > 0.5 ? "You're on!" : "I'll cheer you on."]);
  if (m.care > 0.7) c.push([`Are you having a good day, ${theirName}?`, 'Better now!']);
  if (m.calm > 0.7) c.push(["It's nice just hanging out.", 'Yeah. Really nice.']);
  if (t.play > 0.7) c.push(['What do you want to play?', pickOf(["Let's dance!", 'Something fast!'])]);
  return c.length ? pickOf(c) : ['Hi friend!', 'Hi!'];
}
