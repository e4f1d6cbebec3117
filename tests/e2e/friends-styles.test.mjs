// The friends chat, its replies, reactions and attachments, and the pop-out chat columns as the
// real web view draws them: a friend's records drawn in the bot window's page by the chat's own
// conversation drawing, inside a panel frame, and read back through getComputedStyle beside the
// same values given inline to a plain element. A picture of that conversation over a dark desktop is kept for a person to look at.
// Then the same page with GTK animations off (reduced motion), and the pop-out page's columns.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { startApp } from './webdriver.mjs';
import { SCREENS, backdrop, booted, compositor, inPage, mainXWindow, pageReady, screenshot, sleep } from './helpers.mjs';

const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs the X session of tests/e2e/session.sh';

const BOT = '#ff8f6b';
const MINE = '#7c6cff';
const REDUCED = { homeFiles: { '.config/gtk-3.0/settings.ini': '[Settings]\ngtk-enable-animations=false\n' } };

// Each fixture's wanted values, in the words of the style sheet's design.
const WANT = {
  panel: { width: '420px' },
  log: { height: 'min(56vh, 520px)', rowGap: '2px' },
  who: { display: 'grid' },
  face: { width: '30px', height: '30px', gridRowStart: '1', gridRowEnd: '3' },
  sub: { color: '#6fdcaa', fontWeight: '600', fontSize: '11px' },
  // A run of three own messages: square-ish corners only where they touch.
  meFirst: {
    borderTopLeftRadius: '15px', borderTopRightRadius: '15px', borderBottomRightRadius: '5px', borderBottomLeftRadius: '15px',
    backgroundColor: MINE, color: '#fff', textShadow: '0 1px 1px rgba(0,0,0,.25)',
  },
  meMiddle: { borderTopLeftRadius: '15px', borderTopRightRadius: '5px', borderBottomRightRadius: '5px', borderBottomLeftRadius: '15px' },
  meLast: { borderTopLeftRadius: '15px', borderTopRightRadius: '5px', borderBottomRightRadius: '15px', borderBottomLeftRadius: '15px' },
  botMiddle: { borderTopLeftRadius: '5px', borderBottomLeftRadius: '5px', borderTopRightRadius: '15px', backgroundColor: '#ffffff17' },
  hiddenPart: { display: 'none' },
  afterDay: { marginTop: '2px' },
  firstMsg: { marginTop: '8px', transitionProperty: 'transform', transitionDuration: '0.18s', transitionTimingFunction: 'ease-out' },
  contMsg: { marginTop: '0px' },
  send: { backgroundColor: MINE, color: '#fff' },
  typing: { paddingTop: '10px', paddingLeft: '12px', borderRadius: '15px 15px 15px 5px', backgroundColor: '#ffffff17', flexDirection: 'row' },
  dot1: { width: '6px', height: '6px', backgroundColor: '#c9cfe8', animationName: 'pal-typing', animationDuration: '1.2s', animationIterationCount: 'infinite', animationDelay: '0s' },
  dot2: { animationName: 'pal-typing', animationDelay: '0.15s' },
  dot3: { animationName: 'pal-typing', animationDelay: '0.3s' },
  // A reply quote takes the colour of the side it is on.
  quoteMine: { borderLeftStyle: 'solid', borderLeftWidth: '3px', borderLeftColor: MINE, backgroundColor: '#ffffff0f', fontSize: '12px', maxWidth: 'min(240px, 62vw)' },
  quoteTheirs: { borderLeftStyle: 'solid', borderLeftWidth: '3px', borderLeftColor: BOT },
  reactions: { marginTop: '-8px', backgroundColor: '#1b2040', boxShadow: '0 0 0 2px #14182bf5', padding: '3px' },
  reaction: { width: '32px', height: '22px', borderRadius: '6px' },
  swipe: { width: '22px', height: '22px', left: '-30px', backgroundColor: BOT },
  flash: { animationName: 'msg-flash', animationDuration: '1.2s' },
  picked: { boxShadow: `0 0 0 2px color-mix(in srgb, ${BOT} 70%, transparent)` },
  photo: { width: 'min(240px, 62vw)', borderTopLeftRadius: '16px', borderBottomRightRadius: '5px', overflow: 'hidden', cursor: 'zoom-in' },
  full: { animationName: 'att-sharp', animationDuration: '0.25s', position: 'absolute' },
  ring: { width: '44px', height: '44px', webkitMaskImage: 'radial-gradient(circle, transparent 17px, #000 18px)' },
  fileRing: { width: '26px', height: '26px', webkitMaskImage: 'radial-gradient(circle, transparent 9px, #000 10px)' },
  sending: { opacity: '0', animationName: 'pal-show', animationDelay: '0.4s' },
  file: { width: 'min(260px, 70vw)', backgroundColor: `color-mix(in srgb, ${MINE} 85%, black)`, borderBottomRightRadius: '5px' },
  riskyExt: { backgroundColor: '#8a3b2b', width: '38px', height: '44px' },
  sheet: { animationName: 'att-up', animationDuration: '0.16s', borderRadius: '16px', backgroundColor: '#1d2240' },
  menu: { position: 'absolute', zIndex: '30', minWidth: '190px', animationName: 'att-up', animationDuration: '0.14s' },
  dropHere: { boxShadow: `0 0 0 3px ${BOT}, 0 2px 6px #0a0c1e40, 0 14px 40px #0a0c1e59` },
};

/** Builds a friends conversation in the page and answers {differ, shapes, ids}; the panel stays for a picture. */
async function measure(page, want, colours) {
  const doc = document;
  const ui = doc.getElementById('ui');
  const SVG = 'http://www.w3.org/2000/svg';
  const el = (tag, cls, parent, text) => {
    const n = doc.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined) n.textContent = text;
    if (parent) parent.append(n);
    return n;
  };
  const icon = (parent, ...paths) => {
    const s = doc.createElementNS(SVG, 'svg');
    s.setAttribute('viewBox', '0 0 24 24');
    for (const d of paths) {
      const p = doc.createElementNS(SVG, 'path');
      p.setAttribute('d', d);
      s.append(p);
    }
    parent.append(s);
    return s;
  };
  // A bot head drawn on a canvas: a rounded screen face in the bot's colour with two eyes.
  const head = (colour, w, h, mood) => {
    const c = doc.createElement('canvas');
    c.width = w * 2;
    c.height = h * 2;
    const g = c.getContext('2d');
    g.scale(2, 2);
    g.fillStyle = colour;
    const rr = (x, y, rw, rh, r) => {
      g.beginPath();
      if (g.roundRect) g.roundRect(x, y, rw, rh, r);
      else g.rect(x, y, rw, rh);
      g.fill();
    };
    rr(w * 0.08, h * 0.12, w * 0.84, h * 0.8, Math.min(w, h) * 0.3);
    g.fillStyle = '#14182b';
    rr(w * 0.2, h * 0.3, w * 0.6, h * 0.46, Math.min(w, h) * 0.18);
    g.fillStyle = mood === 'love' ? '#ff6b8b' : '#3ef2e0';
    for (const ex of [0.37, 0.63]) {
      g.beginPath();
      if (mood === 'laugh') g.arc(w * ex, h * 0.55, w * 0.07, Math.PI, 0);
      else g.arc(w * ex, h * 0.53, w * 0.055, 0, Math.PI * 2);
      g.fill();
    }
    return c.toDataURL();
  };
  const img = (cls, parent, src, alt = '') => {
    const n = el('img', cls, parent);
    n.src = src;
    n.alt = alt;
    return n;
  };
  // A photo: an evening sky over hills, and its tiny preview.
  const photo = (w, h) => {
    const c = doc.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    const sky = g.createLinearGradient(0, 0, 0, h);
    sky.addColorStop(0, '#2b3a8c');
    sky.addColorStop(0.55, '#f0816a');
    sky.addColorStop(1, '#ffcf7a');
    g.fillStyle = sky;
    g.fillRect(0, 0, w, h);
    g.fillStyle = '#fff3c4';
    g.beginPath();
    g.arc(w * 0.62, h * 0.62, h * 0.12, 0, Math.PI * 2);
    g.fill();
    g.fillStyle = '#3b2a4f';
    g.beginPath();
    g.moveTo(0, h);
    g.bezierCurveTo(w * 0.3, h * 0.6, w * 0.55, h * 0.95, w, h * 0.7);
    g.lineTo(w, h);
    g.fill();
    return c.toDataURL('image/jpeg', 0.9);
  };

  const spelled = (values) => {
    const ref = doc.createElement('div');
    doc.body.append(ref);
    Object.assign(ref.style, values);
    const out = {};
    for (const k of Object.keys(values)) out[k] = getComputedStyle(ref)[k];
    ref.remove();
    return out;
  };
  const differ = {};
  const compare = (name, node, pseudo) => {
    const wanted = spelled(want[name]);
    const got = getComputedStyle(node, pseudo);
    for (const [k, v] of Object.entries(wanted)) {
      if (got[k] !== v) (differ[name] ??= {})[k] = [got[k], v];
    }
  };
  const box = (node) => {
    const r = node.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  };

  doc.getElementById('stage').style.visibility = 'hidden';
  const ctx = page.ctx;
  const panel = el('form', 'chat pals', ui);
  panel.id = 'friends-fixture';
  panel.style.setProperty('--bot', colours.bot);
  panel.style.setProperty('--mine', colours.mine);
  Object.assign(panel.style, { left: '420px', top: `${Math.min(innerHeight - 40, 900)}px` });
  const top = el('div', 'chat-top', panel);
  const who = el('div', 'who', top);
  const face = el('i', 'face', who);
  img('', face, head(colours.bot, 30, 30), '');
  el('span', 'who-name', who, 'Juno');
  const sub = el('span', 'who-sub', who, 'Online');
  const aiTag = el('span', 'ai-tag', who, 'AI');
  const more = el('button', 'x more', top);
  icon(more, 'M15 3h6v6', 'M9 21H3v-6');
  const close = el('button', 'x close', top);
  icon(close, 'M6 6l12 12', 'M18 6 6 18');
  const log = el('div', 'log', panel);

  // The conversation is the chat's own drawing of these records, from a friend in the relay's list.
  const PAL = 'f0a1b2c3d4e5f';
  ctx.friends.list.set(PAL, { id: PAL, bot: 'pip', look: { name: 'Juno', body: colours.bot }, online: true });
  const t0 = Date.now() - 10 * 60000;
  const at = (i) => t0 + i * 20000;
  const thumb = photo(8, 6);
  const blobs = new Map();
  let records = [
    { cid: 'c1', peer: PAL, mine: false, text: 'hey! did your bot learn the moonwalk yet?', at: at(0), seen: true },
    { cid: 'c2', peer: PAL, mine: false, text: 'mine keeps walking into the dock', at: at(1), seen: true },
    { cid: 'c3', peer: PAL, mine: false, text: 'every. single. time.', at: at(2), seen: true },
    { cid: 'c4', peer: PAL, mine: true, text: 'almost!', at: at(3), state: 'read' },
    { cid: 'c5', peer: PAL, mine: true, text: 'it spins twice and then sits down', at: at(4), state: 'read' },
    { cid: 'c6', peer: PAL, mine: true, text: 'so... progress?', at: at(5), state: 'read', rx: { them: 'laugh' } },
    { cid: 'c7', peer: PAL, mine: false, text: "that's a dance move, it counts", at: at(6), seen: true,
      re: { cid: 'c5', text: 'it spins twice and then sits down', self: true }, rx: { them: 'love', me: 'love' } },
    { cid: 'c8', peer: PAL, mine: true, text: 'the sunset from my window, the bot sat and watched it too', at: at(7), state: 'sending', up: 0.65,
      re: { cid: 'c3', text: 'every. single. time.', self: false },
      att: { kind: 'photo', name: 'Photo.jpg', type: 'image/jpeg', size: 48000, w: 480, h: 360, thumb } },
  ];
  blobs.set('c8', await (await fetch(photo(480, 360))).blob());
  const held = ctx.messages;
  ctx.messages = Object.assign(Object.create(held), {
    list: (p) => (p === PAL ? records : []),
    last: (p) => (p === PAL ? records.at(-1) : null),
    unread: () => 0,
    peers: () => [PAL],
    isTyping: (p) => p === PAL,
    receipts: () => true,
    readUpTo: () => {},
    fileOf: async (r) => blobs.get(r.cid) ?? null,
  });
  const draw = (into) => ctx.friends.renderConversation(into, PAL);
  try {
    draw(log);
    // The photo comes as the store hands it over; the next drawing shows it.
    await new Promise((r) => setTimeout(r, 50));
    draw(log);
  } finally {
    ctx.messages = held;
  }
  const msgOf = (cid) => log.querySelector(`.msg[data-cid="${cid}"]`);
  const [bot1, bot2, me1, me2, me3, reply, mine] = ['c1', 'c2', 'c4', 'c5', 'c6', 'c7', 'c8'].map(msgOf);
  const rxs = me3.querySelector('.msg-rx');
  const quote = reply.querySelector('.msg-re');
  const dotsBtn = reply.querySelector('.msg-more');
  const myQuote = mine.querySelector('.msg-re');
  const pic = mine.querySelector('.att-pic');
  const full = pic.querySelector('.att-full');
  const ring = pic.querySelector('.att-ring');
  const sending = log.querySelector('.pal-marks .pal-mark.sending');
  const typing = log.querySelector('.pal-typing');
  // The photo's quote jumps to the line it answers, which glows.
  myQuote.click();
  const flashed = msgOf('c3');

  const line = el('div', 'line has-att', panel);
  const add = el('button', 'att-add', line);
  icon(add, 'M12 5v14', 'M5 12h14');
  const boxEl = el('textarea', 'box', line);
  boxEl.rows = 1;
  boxEl.placeholder = 'Message Juno';
  const go = el('button', 'go', line);
  icon(go, 'M5 12h14', 'M13 6l6 6-6 6');

  compare('panel', panel);
  compare('log', log);
  compare('who', who);
  compare('face', face);
  compare('sub', sub);
  compare('meFirst', me1.querySelector('p'));
  compare('meMiddle', me2.querySelector('p'));
  compare('meLast', me3.querySelector('p'));
  compare('botMiddle', bot2.querySelector('p'));
  compare('hiddenPart', aiTag);
  compare('hiddenPart', more);
  compare('afterDay', bot1);
  compare('firstMsg', me1);
  compare('contMsg', bot2);
  compare('send', go);
  compare('typing', typing);
  [...typing.children].forEach((d, i) => compare(`dot${i + 1}`, d));
  compare('quoteMine', myQuote);
  compare('quoteTheirs', quote);
  compare('reactions', rxs);
  compare('reaction', rxs.querySelector('.rx-face'));
  compare('flash', flashed.querySelector('p'));
  compare('photo', pic);
  compare('full', full);
  compare('ring', ring);
  compare('sending', sending);

  // Parts shown one at a time, measured and taken away again: a line being swiped and one picked
  // (as the gestures and the menu mark them), files in a conversation of their own, the sheet,
  // the menu and a drop over the panel.
  const extra = [];
  const swiped = msgOf('c2');
  swiped.classList.add('will-reply');
  swiped.style.transform = 'translateX(70px)';
  compare('swipe', swiped, '::before');
  swiped.classList.remove('will-reply');
  swiped.style.transform = '';
  const picked = msgOf('c1');
  picked.classList.add('picked');
  compare('picked', picked.querySelector('p'));
  picked.classList.remove('picked');
  const files = el('div', 'log', panel);
  records = [
    { cid: 'f1', peer: PAL, mine: false, text: '', at: at(8), seen: true,
      att: { kind: 'file', name: 'setup-really-long-name-of-a-file.exe', type: 'application/octet-stream', size: 2000000 } },
    { cid: 'f2', peer: PAL, mine: true, text: '', at: at(9), state: 'sending', up: 0.3,
      att: { kind: 'file', name: 'notes.txt', type: 'text/plain', size: 2000 } },
  ];
  ctx.messages = Object.assign(Object.create(held), { list: (p) => (p === PAL ? records : []), isTyping: () => false, receipts: () => true });
  try { draw(files); } finally { ctx.messages = held; }
  const file = files.querySelector('.msg.me.has-file .att-file');
  const ext = files.querySelector('.msg.bot .att-file.risky .att-ext');
  const about = files.querySelector('.msg.bot .att-about');
  const fileRing = file.querySelector('.att-ring');
  compare('file', file);
  compare('riskyExt', ext);
  compare('fileRing', fileRing);
  const sheet = el('div', 'att-sheet', panel);
  el('button', '', sheet, 'Photo');
  compare('sheet', sheet);
  const sheetAnimations = sheet.getAnimations().map((a) => a.animationName);
  const menu = el('div', 'msg-menu', panel);
  const acts = el('div', 'rx-acts', menu);
  el('button', '', acts, 'Reply');
  compare('menu', menu);
  panel.classList.add('drop-here');
  compare('dropHere', panel);
  panel.classList.remove('drop-here');
  extra.push(files, sheet, menu);

  const shapes = {
    fileName: { w: about.firstChild.clientWidth, full: about.firstChild.scrollWidth },
    dotsShown: getComputedStyle(dotsBtn).opacity,
    ringFill: getComputedStyle(ring).backgroundImage,
  };
  for (const n of extra) n.remove();
  log.scrollTop = log.scrollHeight;
  return {
    reduce: matchMedia('(prefers-reduced-motion: reduce)').matches,
    differ,
    shapes,
    animations: {
      typing: typing.getAnimations({ subtree: true }).map((a) => a.animationName),
      full: full.getAnimations().map((a) => a.animationName),
      sending: sending.getAnimations().map((a) => a.animationName),
      flash: flashed.getAnimations({ subtree: true }).map((a) => a.animationName),
      sheet: sheetAnimations,
    },
    swipeTransition: getComputedStyle(me1).transitionProperty,
    panel: box(panel),
  };
}

test('the friends chat, replies, reactions and attachments are drawn as designed', { skip }, async () => {
  const comp = compositor();
  const back = await backdrop('#1c2b3a');
  const s = await startApp();
  try {
    await pageReady(s);
    const m = await inPage(s, `return (${measure})(page, args[0], args[1]);`, WANT, { bot: BOT, mine: MINE });
    assert.equal(m.reduce, false);
    assert.deepEqual(m.differ, {});
    // The ring is white up to the upload's share.
    assert.match(m.shapes.ringFill, /conic-gradient\(.*65%/);
    // A long file name ends in an ellipsis; the "···" button waits for the pointer.
    assert.ok(m.shapes.fileName.full > m.shapes.fileName.w, JSON.stringify(m.shapes.fileName));
    assert.equal(m.shapes.dotsShown, '0');
    assert.deepEqual(m.animations, {
      typing: ['pal-typing', 'pal-typing', 'pal-typing'], full: ['att-sharp'], sending: ['pal-show'], flash: ['msg-flash'], sheet: ['att-up'],
    });
    assert.equal(m.swipeTransition, 'transform');

    // The conversation over a dark desktop, once it has come to rest on the screen (the screen
    // lags the page under the compositor): own bubbles in the person's colour, the photo drawn.
    const win = mainXWindow();
    const where = () => inPage(s, `const r = (n) => { const b = n.getBoundingClientRect(); return { x: b.x, y: b.y, w: b.width, h: b.height }; };
      const f = document.getElementById('friends-fixture');
      return { panel: r(f), mine: r(f.querySelector('.msg.has-photo > p')), pic: r(f.querySelector('.att-pic')) };`);
    const sx = (v) => Math.round(win.x + v);
    const sy = (v) => Math.round(win.y + v);
    let shot;
    let at;
    for (let tries = 0; tries < 20; tries++) {
      await sleep(500);
      // Measured with each picture: the frame loop places a chat panel after it is drawn.
      at = await where();
      shot = screenshot('friends-chat-screen');
      if (shot.at(sx(at.mine.x + 4), sy(at.mine.y + at.mine.h / 2)) === MINE.toUpperCase()
        && shot.at(sx(at.pic.x + 20), sy(at.pic.y + 20)) !== '#232948') break;
    }
    const p = at.panel;
    const pad = 24;
    execFileSync('convert', [shot.file, '-crop', `${Math.round(p.w + 2 * pad)}x${Math.round(p.h + 2 * pad)}+${sx(p.x - pad)}+${sy(p.y - pad)}`,
      '+repage', join(SCREENS, 'friends-chat.png')]);
    assert.equal(shot.at(sx(at.mine.x + 4), sy(at.mine.y + at.mine.h / 2)), MINE.toUpperCase(), shot.file);
    assert.notEqual(shot.at(sx(at.pic.x + 20), sy(at.pic.y + 20)), '#232948', `${shot.file}: the photo shows`);
    assert.equal(shot.at(sx(p.x - 90), sy(p.y + 40)), '#1C2B3A', `${shot.file}: the desktop round the panel`);
  } finally {
    await s.close();
    comp.stop();
    back.stop();
  }
});

test('with GTK animations off: still typing dots, no swipe slide, the sheet and picture appear at once', { skip }, async () => {
  const s = await startApp(REDUCED);
  try {
    await pageReady(s);
    const m = await inPage(s, `return (${measure})(page, args[0], args[1]);`, WANT, { bot: BOT, mine: MINE });
    assert.equal(m.reduce, true);
    const { dot1, dot2, dot3, full, firstMsg, sheet, ...rest } = m.differ;
    assert.deepEqual(rest, {});
    for (const d of [dot1, dot2, dot3]) assert.equal(d?.animationName?.[0], 'none');
    assert.equal(full?.animationName?.[0], 'none');
    assert.equal(sheet?.animationName?.[0], 'none');
    assert.equal(firstMsg?.transitionProperty?.[0], 'none');
    // The jump glow and the delayed "Sending" still play: they carry meaning, not decoration.
    assert.deepEqual(m.animations, { typing: [], full: [], sending: ['pal-show'], flash: ['msg-flash'], sheet: [] });
  } finally {
    await s.close();
  }
});

test('pop-out columns fill the window, an empty log keeps the line at the bottom; the pick menu', { skip }, async () => {
  const s = await startApp();
  try {
    await pageReady(s);
    // Opened as the chat opens one, so the owner keeps it (a window it does not know is closed).
    await inPage(s, 'ctx.popOutChat("bot"); return true;');
    await s.switchToLabel('chat-main-1', 30000);
    await booted(s);
    const got = await s.execute(`const [tint] = arguments;
      const doc = document;
      const el = (tag, cls, parent, text) => {
        const n = doc.createElement(tag);
        if (cls) n.className = cls;
        if (text !== undefined) n.textContent = text;
        parent.append(n);
        return n;
      };
      const spelled = (values) => {
        const ref = doc.createElement('div');
        doc.body.append(ref);
        Object.assign(ref.style, values);
        const out = {};
        for (const k of Object.keys(values)) out[k] = getComputedStyle(ref)[k];
        ref.remove();
        return out;
      };
      const differ = {};
      const compare = (name, node, values) => {
        const wanted = spelled(values);
        const got = getComputedStyle(node);
        for (const [k, v] of Object.entries(wanted)) if (got[k] !== v) (differ[name] ??= {})[k] = [got[k], v];
      };
      for (const old of doc.querySelectorAll('.pop-cols')) old.style.display = 'none';
      const ui = doc.getElementById('ui');
      const row = el('div', 'pop-cols', ui);
      // A friend's conversation (as the owner marks it: agent pals) beside an AI app's, both empty.
      const cols = ['chat pop agent pals', 'chat pop agent'].map((cls) => {
        const c = el('section', cls, row);
        c.style.setProperty('--bot', tint);
        const top = el('div', 'chat-top', c);
        const who = el('div', 'who', top);
        el('i', '', who);
        el('span', 'who-name', who, 'Juno');
        const hiddenTag = el('span', 'ai-tag', who, 'AI');
        hiddenTag.hidden = true;
        const log = el('div', 'log', c);
        const line = el('form', 'line', c);
        el('textarea', 'box', line);
        el('button', 'go', line, '>');
        return { c, log, line };
      });
      compare('row', row, { display: 'flex', flexDirection: 'row', rowGap: '8px', columnGap: '8px', padding: '8px' });
      compare('col', cols[0].c, { position: 'static', transform: 'none', animationName: 'none', flexGrow: '1', flexShrink: '1', flexBasis: '0px', minWidth: '0px', borderRadius: '16px' });
      compare('log', cols[0].log, { display: 'flex', maxHeight: 'none' });
      compare('agentLog', cols[1].log, { display: 'flex', maxHeight: 'none' });
      const pick = el('div', 'pop-pick', ui);
      Object.assign(pick.style, { top: '40px', right: '8px' });
      el('p', '', pick, 'Beside it');
      const b = el('button', '', pick);
      b.style.setProperty('--tab', tint);
      el('i', '', b);
      b.append('Zap');
      compare('pick', pick, { position: 'fixed', zIndex: '5', display: 'flex', flexDirection: 'column', minWidth: '170px', padding: '6px', borderRadius: '14px', backgroundColor: '#20264a', boxShadow: '0 12px 34px #00000073' });
      compare('pickHead', pick.querySelector('p'), { textTransform: 'uppercase', color: '#8a93ba', fontWeight: '800', fontSize: '11px', letterSpacing: '.05em' });
      compare('pickButton', b, { fontWeight: '700', fontSize: '14px', color: '#e3e7ff', padding: '8px 10px', borderRadius: '10px' });
      compare('pickDot', b.querySelector('i'), { width: '9px', height: '9px', backgroundColor: tint });
      const r = (n) => n.getBoundingClientRect();
      const out = {
        differ,
        view: { w: innerWidth, h: innerHeight },
        row: r(row).toJSON(),
        cols: cols.map(({ c, log, line }) => ({ col: r(c).toJSON(), log: r(log).toJSON(), line: r(line).toJSON() })),
      };
      row.remove();
      pick.remove();
      return out;`, BOT);
    assert.deepEqual(got.differ, {});
    // The row fills the window.
    assert.deepEqual([got.row.x, got.row.y, got.row.width, got.row.height], [0, 0, got.view.w, got.view.h]);
    const [a, b] = got.cols;
    // Two equal columns, full height; the empty logs take the free height so the lines sit at the bottom.
    assert.ok(Math.abs(a.col.width - b.col.width) <= 1, JSON.stringify(got.cols));
    assert.ok(Math.abs(a.col.height - (got.view.h - 16)) <= 1, JSON.stringify(got));
    for (const c of got.cols) {
      assert.ok(c.log.height > 40, JSON.stringify(c));
      assert.ok(Math.abs(c.line.bottom - (c.col.bottom - 11)) <= 1, JSON.stringify(c));
    }
  } finally {
    await s.close();
  }
});
