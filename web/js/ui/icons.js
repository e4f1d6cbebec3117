// The page's small line icons: each is a list of path data in a 24 x 24 box, drawn with the
// stroke colour of the text around it. `svg` builds the element with DOM calls, so no markup is
// ever parsed; the icon is decoration, so assistive technology skips it.
const NS = 'http://www.w3.org/2000/svg';

const circle = (cx, cy, r) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;

export const icons = Object.freeze({
  plus: ['M12 5v14', 'M5 12h14'],
  close: ['M6 6l12 12', 'M18 6L6 18'],
  back: ['M15 5l-7 7 7 7'],
  scan: ['M4 8V5a1 1 0 0 1 1-1h3', 'M16 4h3a1 1 0 0 1 1 1v3', 'M20 16v3a1 1 0 0 1-1 1h-3', 'M8 20H5a1 1 0 0 1-1-1v-3', 'M7 12h10'],
  play: ['M8 5l11 7-11 7z'],
  mic: ['M9 5a3 3 0 0 1 6 0v6a3 3 0 0 1-6 0z', 'M5 11a7 7 0 0 0 14 0', 'M12 18v3'],
  send: ['M4 12l16-8-6 16-3-7z', 'M11 13l9-9'],
  chat: ['M5 5h14a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1h-8l-5 4v-4H5a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z'],
  friends: [circle(9, 8, 3), 'M3 19a6 6 0 0 1 12 0', circle(17, 9, 2.5), 'M16 14a5 5 0 0 1 5 5'],
  bot: ['M6 9h12a2 2 0 0 1 2 2v6a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2v-6a2 2 0 0 1 2-2z', 'M12 9V5', circle(12, 4, 1), 'M9 13v2', 'M15 13v2'],
  dance: ['M9 18V6l10-2v12', circle(7, 18, 2), circle(17, 16, 2)],
  legs: [circle(12, 5, 2), 'M12 7v6', 'M12 13l-4 7', 'M12 13l4 7', 'M8 10h8'],
  ball: [circle(12, 12, 8), 'M4 12h16', 'M12 4a12 12 0 0 1 0 16', 'M12 4a12 12 0 0 0 0 16'],
  battle: ['M5 19L17 7', 'M14 4h6v6', 'M19 19L7 7', 'M10 4H4v6'],
  four: [circle(7, 7, 2), circle(17, 7, 2), circle(7, 17, 2), circle(17, 17, 2)],
  rps: ['M7 12V6a1.5 1.5 0 0 1 3 0v5', 'M10 11V5a1.5 1.5 0 0 1 3 0v6', 'M13 11V6a1.5 1.5 0 0 1 3 0v7', 'M7 12a5 5 0 0 0 9 7l1-6'],
  settings: [circle(12, 12, 3), 'M12 3v3', 'M12 18v3', 'M3 12h3', 'M18 12h3', 'M5.6 5.6l2.1 2.1', 'M16.3 16.3l2.1 2.1', 'M5.6 18.4l2.1-2.1', 'M16.3 7.7l2.1-2.1'],
  account: [circle(12, 8, 4), 'M4 21a8 8 0 0 1 16 0'],
  swap: ['M4 8h14l-4-4', 'M20 16H6l4 4'],
  voice: ['M4 10v4', 'M8 7v10', 'M12 4v16', 'M16 7v10', 'M20 10v4'],
  brain: ['M9 4a3 3 0 0 0-3 3 3 3 0 0 0-2 5 3 3 0 0 0 2 5 3 3 0 0 0 6 0V4z', 'M15 4a3 3 0 0 1 3 3 3 3 0 0 1 2 5 3 3 0 0 1-2 5 3 3 0 0 1-6 0'],
  braincloud: ['M7 18a5 5 0 0 1-1-9.9A6 6 0 0 1 18 8a4.5 4.5 0 0 1-1 10z'],
  braindevice: ['M4 5h16v11H4z', 'M9 20h6', 'M12 16v4'],
  helpers: ['M14 6l4 4-9 9H5v-4z', 'M12 8l4 4'],
  feedback: ['M5 5h14v10H9l-4 4z', 'M9 9h6', 'M9 12h4'],
  front: ['M4 9h11v11H4z', 'M9 4h11v11'],
  behind: ['M9 4h11v11H9z', 'M4 9h5', 'M4 9v11h11v-5'],
  mute: ['M4 9h4l5-4v14l-5-4H4z', 'M17 9l4 6', 'M21 9l-4 6'],
  boot: ['M12 3v9', 'M7 6a8 8 0 1 0 10 0'],
  gift: ['M4 10h16v4H4z', 'M6 14v6h12v-6', 'M12 10v10', 'M12 10C9 10 7 5 10 5s2 5 2 5', 'M12 10c3 0 5-5 2-5s-2 5-2 5'],
  backup: ['M7 18a5 5 0 0 1-1-9.9A6 6 0 0 1 18 8a4.5 4.5 0 0 1-1 10', 'M12 12v8', 'M9 15l3-3 3 3'],
  restore: ['M4 12a8 8 0 1 0 3-6.2', 'M4 4v5h5', 'M12 8v4l3 2'],
  trash: ['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13'],
  jar: ['M8 3h8v3H8z', 'M7 6h10a2 2 0 0 1 2 2v10a3 3 0 0 1-3 3H8a3 3 0 0 1-3-3V8a2 2 0 0 1 2-2z', 'M9 13c1.5 2 4.5 2 6 0'],
  bell: ['M6 16V11a6 6 0 0 1 12 0v5l2 2H4z', 'M10 21h4'],
  calendar: ['M4 6h16v14H4z', 'M4 10h16', 'M8 3v4', 'M16 3v4'],
  music: ['M9 18V5l12-2v13', circle(6, 18, 3), circle(18, 16, 3)],
  safe: ['M4 4h16v16H4z', circle(12, 12, 3), 'M12 9v1', 'M7 20v1', 'M17 20v1'],
  gallery: ['M4 5h16v14H4z', 'M4 16l5-5 4 4 3-3 4 4', circle(15, 9, 1.5)],
  camera: ['M4 8h4l2-3h4l2 3h4v11H4z', circle(12, 13, 3.5)],
  tools: ['M14 6a4 4 0 0 0 5 5l-8 8a2 2 0 0 1-3-3z', 'M5 5l4 4'],
  mood: [circle(12, 12, 8), 'M9 10v.5', 'M15 10v.5', 'M8.5 14a4 4 0 0 0 7 0'],
  looks: ['M12 3l2.5 5.5L20 9l-4 4 1 6-5-3-5 3 1-6-4-4 5.5-.5z'],
  memories: ['M5 4h10l4 4v12H5z', 'M15 4v4h4', 'M8 12h8', 'M8 16h6'],
  lockin: ['M6 11h12v9H6z', 'M8 11V8a4 4 0 0 1 8 0v3', 'M12 15v2'],
  dock: ['M12 2v6', 'M8 8h8v4a4 4 0 0 1-8 0z', 'M12 16v6'],
  room: ['M3 11l9-7 9 7', 'M5 10v10h14V10', 'M10 20v-5h4v5'],
  files: ['M4 6h6l2 2h8v11H4z'],
  selfie: ['M7 3h10v18H7z', circle(12, 10, 2.5), 'M9 16a3 3 0 0 1 6 0'],
  hush: ['M12 5a7 7 0 1 0 7 7 5 5 0 0 1-7-7z'],
  perk: ['M12 3v2', 'M12 19v2', 'M3 12h2', 'M19 12h2', circle(12, 12, 4)],
  all: ['M4 4h6v6H4z', 'M14 4h6v6h-6z', 'M4 14h6v6H4z', 'M14 14h6v6h-6z'],
  report: ['M5 21V4', 'M5 4h12l-2 4 2 4H5'],
  bye: ['M7 12V6a1.5 1.5 0 0 1 3 0v5V4a1.5 1.5 0 0 1 3 0v7V5a1.5 1.5 0 0 1 3 0v7', 'M7 11a1.5 1.5 0 0 0-3 0c0 5 3 9 8 9a6 6 0 0 0 6-6V9a1.5 1.5 0 0 0-3 0'],
  info: [circle(12, 12, 9), 'M12 11v5', 'M12 8v.5'],
  computer: ['M4 5h16v11H4z', 'M8 20h8', 'M12 16v4'],
  phone: ['M8 3h8a1 1 0 0 1 1 1v16a1 1 0 0 1-1 1H8a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z', 'M11 18h2'],
  browser: ['M3 5h18v14H3z', 'M3 9h18', 'M6 7h.5', 'M8.5 7h.5'],
});

/**
 * An svg element of `doc` drawing the icon: a list of path data (a name of `icons`, or a single
 * path data text, also works). Paths are set as attributes, never parsed as markup.
 */
export function svg(doc, icon) {
  const paths = typeof icon === 'string' ? (icons[icon] ?? [icon]) : Array.isArray(icon) ? icon : [];
  const s = doc.createElementNS(NS, 'svg');
  s.setAttribute('viewBox', '0 0 24 24');
  s.setAttribute('aria-hidden', 'true');
  s.setAttribute('focusable', 'false');
  for (const d of paths) {
    if (typeof d !== 'string') continue;
    const p = doc.createElementNS(NS, 'path');
    p.setAttribute('d', d);
    s.appendChild(p);
  }
  return s;
}
