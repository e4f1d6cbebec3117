// The little collectible stickers: those friends send as gifts and those the bot finds or wins.
// Each has an id, a name and two colours, and a 48 px charm: an element of class "sticker-art"
// with the colours as --a and --b and a white drawing on top (the style sheet makes the charm).
//
// Exports GIFT_STICKERS, FIND_STICKERS, stickerById(id) (falls back to bolt), stickerByName(name)
// (the part before a colon, both lists; falls back to star), stickerCharm(doc, sticker, size).
// Names are the catalogue's own; a friend's name after "Battle buddy: " never reaches markup.

export const GIFT_STICKERS = [
  { id: 'bolt', name: 'Shiny bolt', a: '#FFD23F', b: '#FF9F1C' },
  { id: 'gear', name: 'Tiny gear', a: '#C7D2FE', b: '#818CF8' },
  { id: 'star', name: 'Star sticker', a: '#FDE68A', b: '#F59E0B' },
  { id: 'heart', name: 'Pixel heart', a: '#FDA4AF', b: '#F43F5E' },
  { id: 'moon', name: 'Moon sticker', a: '#BFDBFE', b: '#6366F1' },
  { id: 'comet', name: 'Comet charm', a: '#A5F3FC', b: '#06B6D4' },
  { id: 'crane', name: 'Paper crane', a: '#FBCFE8', b: '#EC4899' },
  { id: 'rainbow', name: 'Rainbow wire', a: '#BBF7D0', b: '#A855F7' },
  { id: 'pebble', name: 'Glow pebble', a: '#99F6E4', b: '#14B8A6' },
  { id: 'smile', name: 'Smiley button', a: '#FEF08A', b: '#EAB308' },
  { id: 'battery', name: 'Mini battery', a: '#BEF264', b: '#22C55E' },
  { id: 'coil', name: 'Copper coil', a: '#FED7AA', b: '#C2410C' },
];

export const FIND_STICKERS = [
  { id: 'antenna', name: 'Spare antenna', a: '#FDE68A', b: '#3B82F6' },
  { id: 'magnet', name: 'Pocket magnet', a: '#FECACA', b: '#DC2626' },
  { id: 'spring', name: 'Lucky spring', a: '#D9F99D', b: '#65A30D' },
  { id: 'cap', name: 'Bottle cap', a: '#E9D5FF', b: '#7C3AED' },
  { id: 'buddy', name: 'Battle buddy', a: '#FED7AA', b: '#EA580C' },
  { id: 'penpal', name: 'Pen pal', a: '#BAE6FD', b: '#0284C7' },
];

const byId = new Map(GIFT_STICKERS.map((s) => [s.id, s]));
const byName = new Map([...GIFT_STICKERS, ...FIND_STICKERS].map((s) => [s.name.toLowerCase(), s]));

/** A gift sticker by id; an unknown id is the bolt. */
export const stickerById = (id) => byId.get(typeof id === 'string' ? id : '') ?? byId.get('bolt');

/** A sticker by name (the part before a colon), gifts and finds; an unknown name is the star. */
export function stickerByName(name) {
  const head = String(name ?? '').split(':')[0].trim().toLowerCase();
  return byName.get(head) ?? byId.get('star');
}

// White drawings on a 24 × 24 grid: [kind, attributes]; strokes are round, 2 units wide.
const F = 'fill';
const S = 'stroke';
const DRAWINGS = {
  bolt: [[F, { d: 'M13 3 6 13.5h5L10 21l8-11h-5z' }]],
  gear: [[F, { d: 'M10.5 3h3l.5 2.6 2 .9 2.2-1.5 2.1 2.1-1.5 2.2.9 2 2.6.5v3l-2.6.5-.9 2 1.5 2.2-2.1 2.1-2.2-1.5-2 .9-.5 2.6h-3l-.5-2.6-2-.9-2.2 1.5-2.1-2.1 1.5-2.2-.9-2L3 13.5v-3l2.6-.5.9-2L5 5.8l2.1-2.1 2.2 1.5 2-.9zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z' }]],
  star: [[F, { d: 'M12 3l2.6 5.6 6.1.7-4.5 4.2 1.2 6L12 16.5 6.6 19.5l1.2-6-4.5-4.2 6.1-.7z' }]],
  heart: [[F, { d: 'M12 20s-7.5-4.4-7.5-9.8A4.1 4.1 0 0 1 12 7.6a4.1 4.1 0 0 1 7.5 2.6C19.5 15.6 12 20 12 20z' }]],
  moon: [[F, { d: 'M15.5 3.5a8.5 8.5 0 1 0 5 15.3A7 7 0 0 1 15.5 3.5z' }]],
  comet: [[F, { d: 'M16 12a4 4 0 1 1-8 0 4 4 0 0 1 8 0z', transform: 'translate(2 2)' }],
    [S, { d: 'M3 5l7 5M2 10l7 3M6 2l5 7' }]],
  crane: [[F, { d: 'M2 13l8-1 3-8 2 8 7-3-5 7H8z' }]],
  rainbow: [[S, { d: 'M3 18a9 9 0 0 1 18 0M7 18a5 5 0 0 1 10 0' }]],
  pebble: [[F, { d: 'M12 5c5 0 8 3 8 7s-3 7-8 7-8-3-8-7 3-7 8-7z' }], [S, { d: 'M8.5 9.5a4 3 0 0 1 3-1.5', stroke: '#00000033' }]],
  smile: [[S, { d: 'M12 3.5a8.5 8.5 0 1 1 0 17 8.5 8.5 0 0 1 0-17zM8 14a5 5 0 0 0 8 0M9 9.5v.5M15 9.5v.5' }]],
  battery: [[S, { d: 'M4 7h14v10H4zM20 10.5v3' }], [F, { d: 'M12 8l-3 4.5h2.5L10.5 16l3.5-5h-2.5z' }]],
  coil: [[S, { d: 'M5 6c3-2 5 0 4 3M8 10c3-2 5 0 4 3M11 14c3-2 5 0 4 3M14 18c3-2 5 0 4 3' }]],
  antenna: [[S, { d: 'M12 21V9M8 21h8M12 9l-4-5M12 9l4-5' }], [F, { d: 'M12 6.5a2.5 2.5 0 1 1 0 5 2.5 2.5 0 0 1 0-5z' }]],
  magnet: [[S, { d: 'M6 4v8a6 6 0 0 0 12 0V4M6 8h3M15 8h3' }]],
  spring: [[S, { d: 'M6 4h12M6 20h12M7 7l10 2.5L7 12l10 2.5L7 17' }]],
  cap: [[F, { d: 'M12 3.5l1.8 1.3 2.2-.3.9 2 2 .9-.3 2.2 1.3 1.8-1.3 1.8.3 2.2-2 .9-.9 2-2.2-.3L12 20.5l-1.8-1.3-2.2.3-.9-2-2-.9.3-2.2L4 12.6l1.4-1.8-.3-2.2 2-.9.9-2 2.2.3z' }]],
  buddy: [[S, { d: 'M5 5l14 14M19 5L5 19' }]],
  penpal: [[S, { d: 'M3.5 6.5h17v11h-17zM3.5 6.5l8.5 6.5 8.5-6.5' }]],
};

const NS = 'http://www.w3.org/2000/svg';

/** The charm of a sticker (from the catalogues) at size px. */
export function stickerCharm(doc, sticker, size = 48) {
  const box = doc.createElement('span');
  box.className = 'sticker-art';
  box.style.setProperty('--a', sticker.a);
  box.style.setProperty('--b', sticker.b);
  box.style.width = `${size}px`;
  box.style.height = `${size}px`;
  box.setAttribute('aria-hidden', 'true');
  const svg = doc.createElementNS(NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  for (const [kind, attrs] of DRAWINGS[sticker.id] ?? DRAWINGS.star) {
    const path = doc.createElementNS(NS, 'path');
    const paint = kind === F ? { fill: '#ffffff' } : { fill: 'none', stroke: '#ffffff', 'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' };
    for (const [k, v] of Object.entries({ ...paint, ...attrs })) path.setAttribute(k, String(v));
    svg.append(path);
  }
  box.append(svg);
  return box;
}
