// How a friend is shown: the name of their bot, its colour and a small head picture. Friends'
// looks come from other people's apps, so every text here is cleaned and cut, colours pass only
// by friendColor's rule, and the head is built as DOM with text set as text.
//
// Exports: lookName(friend), friendName(list, id, site), friendColor(friend),
// friendHead(doc, friend, {portrait}).
import { cutChars, plain } from '../page/helpers.js';
import { botOf, bots, isBotKey } from '../bot/roster.js';

export const NAME_CHARS = 40;
export const WHO_CHARS = 30;
export const HEAD_PX = 48;
export const SITE_ID = 'site';
const FRIEND_COLOUR = /^#[0-9A-Fa-f]{3,8}$/;
const SVG = 'http://www.w3.org/2000/svg';
const EYES_ON = '#3EF2E0';

const shownText = (v, n) => (typeof v === 'string' ? cutChars(plain(v).trim(), n).trim() : '');
const lookOf = (friend) => (friend && typeof friend.look === 'object' && friend.look && !Array.isArray(friend.look) ? friend.look : null);

/** A friend's bot name: the name in its look, else its kind's roster name, else "your friend". */
export function lookName(friend) {
  const named = shownText(lookOf(friend)?.name, NAME_CHARS);
  if (named) return named;
  if (isBotKey(friend?.bot)) return bots[friend.bot].name;
  return 'your friend';
}

/** The entry of an id in the friends list (a Map id -> entry, or a plain record). */
function entryOf(list, id) {
  if (list instanceof Map) return list.get(id) ?? null;
  if (list && typeof list === 'object' && Object.hasOwn(list, id)) return list[id];
  return null;
}

/** "<bot name> from <domain>" for the website's bot, else lookName of the friend's entry. */
export function friendName(list, id, site = null) {
  if (id === SITE_ID) {
    const bot = isBotKey(site?.bot) ? bots[site.bot].name : shownText(site?.bot, NAME_CHARS) || 'A bot';
    const domain = shownText(site?.domain, 253);
    return domain ? `${bot} from ${domain}` : bot;
  }
  return lookName(entryOf(list, id));
}

/** The look's body colour when it is "#" and 3 to 8 hex digits, else its kind's (the default kind's when unknown). */
export function friendColor(friend) {
  const body = lookOf(friend)?.body;
  if (typeof body === 'string' && FRIEND_COLOUR.test(body)) return body;
  return botOf(friend?.bot).body;
}

function svgNode(doc, tag, attrs = {}) {
  const n = doc.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, String(v));
  return n;
}

/** A kind's head in the friend's colours, for when no portrait is at hand. */
function kindHead(doc, bot, body) {
  const s = svgNode(doc, 'svg', { viewBox: '0 0 44 40', width: HEAD_PX, height: HEAD_PX, 'aria-hidden': 'true' });
  s.setAttribute('class', 'head-art');
  s.append(
    svgNode(doc, 'path', { d: 'M22 8V3', stroke: bot.accent, 'stroke-width': 2.5, 'stroke-linecap': 'round' }),
    svgNode(doc, 'circle', { cx: 22, cy: 3, r: 2.6, fill: bot.accent }),
    svgNode(doc, 'rect', { x: 4, y: 8, width: 36, height: 30, rx: 10, fill: body }),
    svgNode(doc, 'rect', { x: 9, y: 13, width: 26, height: 18, rx: 6, fill: '#0A0D1C' }),
    svgNode(doc, 'circle', { cx: 16.5, cy: 22, r: 2.6, fill: EYES_ON }),
    svgNode(doc, 'circle', { cx: 27.5, cy: 22, r: 2.6, fill: EYES_ON }),
  );
  return s;
}

/** A small generic bot face in the friend's colour: cyan eyes when online, closed ones otherwise. */
function genericHead(doc, colour, online) {
  const s = svgNode(doc, 'svg', { viewBox: '0 0 40 40', width: HEAD_PX, height: HEAD_PX, 'aria-hidden': 'true' });
  s.setAttribute('class', `head-art generic ${online ? 'on' : 'off'}`);
  s.append(
    svgNode(doc, 'rect', { x: 4, y: 6, width: 32, height: 30, rx: 9, fill: colour }),
    svgNode(doc, 'rect', { x: 9, y: 12, width: 22, height: 17, rx: 5, fill: '#0A0D1C' }),
  );
  if (online) {
    s.append(
      svgNode(doc, 'circle', { cx: 15, cy: 20.5, r: 2.4, fill: EYES_ON }),
      svgNode(doc, 'circle', { cx: 25, cy: 20.5, r: 2.4, fill: EYES_ON }),
    );
  } else {
    for (const x of [15, 25]) {
      s.append(svgNode(doc, 'path', {
        d: `M${x - 3} 20.5q3 2.4 6 0`, fill: 'none', stroke: '#94A3B8', 'stroke-width': 1.6, 'stroke-linecap': 'round',
      }));
    }
  }
  return s;
}

/**
 * The friend's head: its kind's 48-pixel portrait in its look (`portrait(kind, size, look)` when
 * the page can draw one, else a flat head in its colours), or a generic face for an unknown kind;
 * the owner's name in the look shown as "<who>'s".
 */
export function friendHead(doc, friend, { portrait = null } = {}) {
  const box = doc.createElement('span');
  box.className = 'friend-head';
  const look = lookOf(friend);
  let pic = null;
  if (isBotKey(friend?.bot)) {
    if (typeof portrait === 'function') {
      try { pic = portrait(friend.bot, HEAD_PX, look) ?? null; } catch { pic = null; }
    }
    pic ??= kindHead(doc, bots[friend.bot], friendColor(friend));
  } else {
    pic = genericHead(doc, friendColor(friend), !!friend?.online);
  }
  box.append(pic);
  const who = shownText(look?.who, WHO_CHARS);
  if (who) {
    const tag = doc.createElement('span');
    tag.className = 'whose';
    tag.textContent = `${who}'s`;
    box.append(tag);
  }
  return box;
}
