// The shared components as the real web view draws them: bubble, card, pill, ring button,
// tooltip, the room's things, the desk's papers and the play blocks (four in a row in its card and on
// its stand, rock-paper-scissors, the game pill, a sticker charm), the bot's screen note, held things,
// the selfie flash, the Music card, the room's speaker and live TV, built in the bot window's page and
// read back through getComputedStyle, beside the same values given inline to a plain element (so both
// sides are spelled by the engine alike). Then the same page with GTK animations off: the web view asks
// for reduced motion, the tooltip enters without moving, cards, pills, ring buttons and screen notes
// still rise, the move figures stand still, room things jump to their places without a pop or a
// settle, papers come onto the desk without their entrance, four in a row's pieces, stand and turn
// disc keep still, held things grow and open at once, the flash is short, and the playing button and
// the speaker keep still.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startApp } from './webdriver.mjs';
import { inPage, mainXWindow, overWorkArea, pageReady, screenshot, until } from './helpers.mjs';

const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs the X session of tests/e2e/session.sh';

const ROUND = '"Fredoka", "Nunito", ui-rounded, "Segoe UI", system-ui, sans-serif';
const NAVY = '#14182B';

// Each fixture's wanted values, in the words of the style sheet's design.
const WANT = {
  bubble: {
    position: 'absolute', maxWidth: '300px', padding: '9px 14px', borderRadius: '16px', backgroundColor: '#fff',
    color: NAVY, fontFamily: ROUND, fontWeight: '600', fontSize: '15px', lineHeight: '1.3',
    boxShadow: '0 4px 16px #14182b2e', pointerEvents: 'none', transitionProperty: 'opacity', transitionDuration: '0.2s',
  },
  tail: {
    borderTopStyle: 'solid', borderLeftStyle: 'solid', borderRightStyle: 'solid', borderTopWidth: '7px', borderLeftWidth: '7px', borderRightWidth: '7px', borderBottomWidth: '0px',
    borderTopColor: '#fff', borderLeftColor: 'transparent', borderRightColor: 'transparent',
  },
  pastBubble: { backgroundColor: '#f4f5fa' },
  pastTail: { borderTopColor: '#f4f5fa' },
  // The text never scrolls (the bubble lets the wheel through): a long one is cut with an ellipsis.
  longText: { overflowY: 'hidden' },
  hidden: { opacity: '0', pointerEvents: 'none' },
  navOn: { pointerEvents: 'auto' },
  asking: { pointerEvents: 'auto' },
  pick: {
    borderRadius: '999px', padding: '6px 13px', backgroundColor: NAVY, color: '#fff', fontWeight: '700',
    fontSize: '13px', lineHeight: '1.2',
  },
  ghostPick: { backgroundColor: '#eef0f6', color: NAVY },
  card: {
    position: 'absolute', width: '300px', padding: '16px 16px 14px', borderRadius: '18px', backgroundColor: NAVY,
    color: '#fff', fontFamily: ROUND, fontWeight: '600', fontSize: '14px', lineHeight: '1.4',
    boxShadow: '0 8px 26px #14182b59', pointerEvents: 'auto',
    animationName: 'rise', animationDuration: '0.18s', animationTimingFunction: 'ease-out',
  },
  askCard: { width: '280px' },
  cardButton: {
    padding: '7px 13px', borderTopWidth: '0px', borderRadius: '11px', backgroundColor: '#FFD23F', color: NAVY,
    fontWeight: '700', fontSize: '13px',
  },
  pill: {
    position: 'absolute', bottom: '14px', borderRadius: '999px', backgroundColor: NAVY, color: '#fff',
    fontFamily: ROUND, pointerEvents: 'auto',
    animationName: 'rise-pill', animationDuration: '0.2s', animationTimingFunction: 'ease-out',
  },
  pillLine: { maxWidth: '280px', color: '#3EF2E0', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  ringButton: {
    minWidth: '74px', padding: '8px 12px', borderTopWidth: '0px', borderRadius: '999px', backgroundColor: NAVY,
    color: '#fff', fontWeight: '700', fontSize: '13px', whiteSpace: 'nowrap', boxShadow: '0 4px 14px #14182b40',
    pointerEvents: 'auto', animationName: 'pop', animationDuration: '0.18s', animationFillMode: 'both',
  },
  tip: {
    position: 'fixed', zIndex: '2147483000', padding: '9px 12px', borderRadius: '12px', backgroundColor: '#131c44',
    color: '#eef1ff', fontFamily: ROUND, fontSize: '13px', fontWeight: '500', lineHeight: '1.45',
    boxShadow: '0 8px 24px #0a0c1e59', borderTopWidth: '1px', borderTopStyle: 'solid',
    borderTopColor: 'rgba(62,242,224,.35)', pointerEvents: 'none',
  },
  tipEntrance: { animationName: 'info-in', animationDuration: '0.12s', animationTimingFunction: 'ease-out' },
  room: { position: 'fixed', pointerEvents: 'none' },
  roomPicture: {
    position: 'absolute', padding: '5px 5px 14px', borderRadius: '3px', backgroundColor: '#fff',
    boxShadow: '0 6px 16px #14182b2e',
  },
  goldHead: { display: 'block', width: '9px', height: '9px', borderRadius: '50%' },
  liftedThing: { zIndex: '50', cursor: 'grabbing', filter: 'drop-shadow(0 10px 12px rgba(20,24,43,.3))' },
  roomActs: { position: 'fixed', zIndex: '70', pointerEvents: 'auto' },
  // Play: four in a row in its card and on its stand, rock-paper-scissors, the game pill, sticker art.
  fourCard: { width: '340px' },
  fourBoard: {
    display: 'grid', columnGap: '4px', rowGap: '4px', padding: '8px', borderRadius: '16px', marginBottom: '12px',
    backgroundImage: 'linear-gradient(160deg, #2c3566, #1b2146 55%, #141938)',
    boxShadow: 'inset 0 1px #ffffff29, inset 0 -3px #00000059, 0 10px 22px -10px #0009',
  },
  fourCol: { display: 'grid', rowGap: '4px', padding: '0px', borderRadius: '10px', overflowX: 'hidden', overflowY: 'hidden', backgroundColor: 'transparent' },
  fourHole: {
    borderRadius: '50%', backgroundImage: 'radial-gradient(circle at 50% 35%, #0b0f24, #0f1430 70%)',
    boxShadow: 'inset 0 3px 5px #0009, 0 1px #ffffff14',
  },
  fourYou: {
    backgroundImage: 'radial-gradient(circle at 35% 30%, #fff6c4, #ffd23f 38%, #e0a800)',
    boxShadow: 'inset 0 -3px 4px #00000047, inset 0 2px 3px #ffffff8c, 0 2px 4px #0006',
  },
  fourThem: { boxShadow: 'inset 0 -3px 4px #00000047, inset 0 2px 3px #ffffff8c, 0 2px 4px #0006' },
  fourDropping: { animationName: 'fourDrop', animationDuration: '0.42s', animationTimingFunction: 'cubic-bezier(0.35, 0, 0.6, 1.35)' },
  fourWinning: {
    animationName: 'fourWin', animationDuration: '1s', animationTimingFunction: 'ease-in-out',
    animationIterationCount: 'infinite', animationDirection: 'alternate',
  },
  fourStand: {
    position: 'absolute', width: '270px', zIndex: '20', pointerEvents: 'auto',
    animationName: 'fourOut', animationDuration: '0.32s', animationTimingFunction: 'cubic-bezier(0.3, 1.5, 0.5, 1)',
  },
  standBoard: {
    padding: '9px', columnGap: '5px', rowGap: '5px', borderRadius: '14px',
    backgroundImage: 'linear-gradient(170deg, #34407a, #1b2146 60%, #141938)',
    boxShadow: 'inset 0 2px #ffffff29, inset 0 -4px #0000002e, 0 12px 20px -12px #14182b8c',
  },
  fourTop: { display: 'flex', columnGap: '6px', marginTop: '0px', marginRight: '2px', marginBottom: '6px', marginLeft: '2px' },
  whose: { width: '20px', height: '20px', borderRadius: '50%', transitionProperty: 'background', transitionDuration: '0.2s' },
  whoseThem: { animationName: 'fourThink', animationDuration: '0.9s', animationIterationCount: 'infinite' },
  turnLine: { width: '1px', height: '1px', overflowX: 'hidden', overflowY: 'hidden' },
  roundButton: {
    width: '28px', height: '28px', borderRadius: '50%', backgroundColor: '#16192bd1', color: '#fff',
    fontWeight: '700', fontSize: '19px', boxShadow: '0 3px 8px #14182b40',
  },
  laterAgain: { backgroundColor: '#1b2140', color: '#ffd23f' },
  soloLater: { display: 'none' },
  feet: { height: '12px' },
  foot: { width: '9px', height: '16px', backgroundColor: '#141938', borderRadius: '0 0 5px 5px' },
  battleTitle: { textAlign: 'center' },
  rpsTop: { display: 'flex', columnGap: '8px', marginTop: '2px', marginRight: '30px', marginBottom: '12px', marginLeft: '4px' },
  rpsWho: { width: '30px', height: '30px', borderRadius: '50%', backgroundColor: '#23294a' },
  pip: { width: '11px', height: '11px', borderRadius: '50%', backgroundColor: '#2c335a' },
  rpsMoves: { display: 'flex', justifyContent: 'space-around', marginTop: '10px' },
  rpsMove: { width: '78px', height: '78px', borderRadius: '50%' },
  rpsPicture: { width: '64px', height: '64px', pointerEvents: 'none' },
  arena: { display: 'flex', justifyContent: 'center', columnGap: '34px', height: '78px' },
  hand: { width: '68px', height: '68px', borderRadius: '50%', backgroundColor: '#1d2240' },
  handWin: { boxShadow: '0 0 0 3px #FFD23F, 0 0 18px #ffd23f73' },
  handLose: { opacity: '0.45' },
  timer: { height: '5px', borderRadius: '3px', backgroundColor: '#23294a' },
  timerBar: { backgroundColor: '#FFD23F', transitionProperty: 'width', transitionDuration: '1s', transitionTimingFunction: 'linear' },
  rpsEnd: { display: 'flex', alignItems: 'flex-end', columnGap: '10px', height: '66px' },
  rpsEndWho: { width: '52px', height: '52px' },
  crown: { width: '30px', height: '20px' },
  gamePill: { top: '14px' },
  gameCount: { minWidth: '150px', color: '#FFD23F' },
  stickerArt: { borderRadius: '30%', transform: 'rotate(-4deg)' },
  // Presence: the bot's screen note, the thing it holds up, the flash of a selfie with a friend's bot.
  sticky: {
    position: 'absolute', width: '190px', padding: '14px 14px 16px', backgroundColor: '#ffe38a', color: '#2a2f45',
    fontWeight: '600', fontSize: '14px', lineHeight: '1.35', borderRadius: '4px 4px 14px', boxShadow: '0 8px 22px #14182b4d',
    transform: 'translateX(-50%) rotate(2deg)', pointerEvents: 'auto', whiteSpace: 'pre-wrap', overflowWrap: 'anywhere',
    animationName: 'rise', animationDuration: '0.2s',
  },
  stickyClose: {
    float: 'right', width: '26px', height: '26px', margin: '-8px -8px 0px 6px', borderRadius: '50%',
    color: '#6b6040', fontSize: '17px',
  },
  heldThing: {
    position: 'fixed', zIndex: '4', width: '52px', pointerEvents: 'none', filter: 'drop-shadow(0 3px 5px rgba(20,24,43,.25))',
    transitionProperty: 'width, transform', transitionDuration: '0.25s, 0.25s',
  },
  heldPhoto: { borderTopWidth: '4px', borderTopStyle: 'solid', borderTopColor: '#fff' },
  heldShown: { width: '76px', transform: 'rotate(-4deg)' },
  heldOpening: {
    transform: 'scale(1.25) rotate(8deg)', opacity: '0', transitionDuration: '0.26s, 0.26s', transitionTimingFunction: 'ease-in, ease-in',
  },
  heldOpened: { animationName: 'held-open' },
  botFlash: {
    position: 'fixed', top: '0px', right: '0px', bottom: '0px', left: '0px', zIndex: '50', backgroundColor: '#fff', pointerEvents: 'none',
    animationName: 'bot-flash', animationDuration: '0.6s',
  },
  // The Music card, the room's speaker while music plays, live TV.
  musicCard: { width: '340px' },
  muNow: { borderRadius: '16px', backgroundColor: '#1f2547' },
  muBig: { width: '52px', height: '52px', borderRadius: '50%', backgroundColor: '#FFD23F', color: NAVY },
  muBigOn: {
    backgroundColor: '#3EF2E0', animationName: 'mu-pulse', animationDuration: '2.4s', animationIterationCount: 'infinite',
  },
  muWhat: { textOverflow: 'ellipsis', whiteSpace: 'nowrap', overflowX: 'hidden' },
  muSmall: { opacity: '0.65' },
  muTabs: { display: 'grid', backgroundColor: '#1b2140' },
  muTabOn: { backgroundColor: '#343c70' },
  muBadge: { backgroundColor: '#FF6B6B' },
  muBody: { maxHeight: '330px', overflowY: 'auto' },
  sndGrid: { display: 'grid' },
  sound: { borderRadius: '14px', backgroundColor: '#1f2547' },
  soundOn: { borderTopColor: '#3EF2E0' },
  sndMix: { display: 'grid' },
  rdKinds: { display: 'flex', flexWrap: 'nowrap', overflowX: 'auto' },
  station: { backgroundColor: '#1f2547' },
  stationOn: { borderTopColor: '#3EF2E0' },
  stationLogo: { display: 'block', width: '28px', height: '28px', backgroundColor: '#fff' },
  stationNoLogo: { display: 'none' },
  stationFav: { width: '36px', height: '36px', color: '#ff8fb1' },
  wxAlert: { backgroundColor: '#1f2547' },
  wxBig: { borderLeftWidth: '4px', borderLeftStyle: 'solid', borderLeftColor: '#FFB347' },
  pre: { whiteSpace: 'pre-line' },
  speakerPlaying: {
    animationName: 'spk-bob', animationDuration: '0.5s', animationDirection: 'alternate',
    animationIterationCount: 'infinite',
  },
  liveTv: {
    position: 'fixed', zIndex: '40', width: '400px', backgroundColor: '#10141c', borderRadius: '14px',
    overflowX: 'hidden', overflowY: 'hidden', boxShadow: '0 12px 40px #00000073', pointerEvents: 'auto',
  },
  ltGrip: { height: '16px' },
  ltGripBar: { width: '44px', height: '4px', backgroundColor: '#e8ecf473' },
  ltVideo: { minHeight: '225px', backgroundColor: '#000' },
  ltFrame: { borderTopWidth: '0px', width: '400px' },
  ltBar: { padding: '6px 8px', color: '#e8ecf4', cursor: 'grab' },
  ltButton: { width: '32px', height: '32px' },
  ltName: { fontSize: '14px', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  ltNameSmall: { opacity: '0.65' },
  ltDragging: { cursor: 'grabbing' },
  ltDraggingFrame: { pointerEvents: 'none' },
  ltBig: { borderRadius: '0px' },
  ltBigButton: { width: '38px', height: '38px' },
  ltBigLabel: { fontSize: '15px', fontWeight: '600', backgroundColor: '#ffffff24' },
  ltChannels: { display: 'grid', maxHeight: '190px', overflowY: 'auto' },
  ltChannel: { fontSize: '13px', borderRadius: '10px' },
  ltChannelOn: { outlineStyle: 'solid', outlineWidth: '2px' },
};

/**
 * Builds the fixtures in the page (DOM calls, text as text), reads them in one go (so no entrance
 * has ended yet), and answers {differ: {name: {prop: [got, wanted]}}, shapes, animations, figures}.
 */
function measure(page, want) {
  const doc = document;
  const ui = doc.getElementById('ui');
  const made = [];
  const el = (tag, cls, parent, text) => {
    const n = doc.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined) n.textContent = text;
    parent.append(n);
    if (parent === ui || parent === doc.body) made.push(n);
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
  const compare = (name, node, pseudo) => {
    const wanted = spelled(want[name]);
    const got = getComputedStyle(node, pseudo);
    for (const [k, v] of Object.entries(wanted)) {
      if (got[k] !== v) (differ[name] ??= {})[k] = [got[k], v];
    }
  };
  const names = (node) => node.getAnimations({ subtree: true }).map((a) => a.animationName);
  const box = (node) => {
    const r = node.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  };

  // Speech bubbles: plain, an earlier line, a long text, hidden with its navigation, asking.
  const bubble = (cls, text) => {
    const b = el('div', `bubble ${cls}`, ui);
    el('span', 't', b, text);
    Object.assign(b.style, { left: '400px', top: '500px' });
    return b;
  };
  const plain = bubble('', 'Hello there, how are you today?');
  compare('bubble', plain);
  compare('tail', plain, '::after');
  const past = bubble('past', 'An earlier line');
  compare('pastBubble', past);
  compare('pastTail', past, '::after');
  // Shown as the bubble shows every line, so it is fitted to the window.
  const long = bubble('', '');
  page.ctx.setBubble({ node: long, t: 0 }, 'So much to say. '.repeat(400), 3);
  compare('longText', long.querySelector('.t'));
  const navHidden = bubble('hide nav-on has-back has-next', 'Hidden, with its paging');
  const nav = el('span', 'nav', navHidden);
  el('button', 'back', nav, '<');
  el('button', 'next', nav, '>');
  compare('hidden', navHidden);
  const navShown = bubble('nav-on has-back', 'Paging on');
  compare('navOn', navShown);
  const asking = bubble('asking', 'Ready?');
  const picks = doc.createElement('span');
  picks.className = 'picks';
  asking.append(picks);
  el('button', '', picks, 'Yes');
  el('button', 'ghost', picks, 'No');
  compare('asking', asking);
  compare('pick', picks.children[0]);
  compare('ghostPick', picks.children[1]);

  // A card of a kind with no width of its own, an ask card and a pill with a long line and a long text.
  const card = el('div', 'card sample', ui);
  Object.assign(card.style, { left: '700px', top: '600px' });
  el('button', 'close', card, '×');
  el('p', '', card, 'A card');
  const cardButton = el('button', '', card, 'Yes');
  compare('card', card);
  compare('cardButton', cardButton);
  const ask = el('div', 'card ask', ui);
  Object.assign(ask.style, { left: '1100px', top: '600px' });
  compare('askCard', ask);
  const root = doc.documentElement;
  const homeX = root.style.getPropertyValue('--home-x');
  root.style.removeProperty('--home-x');
  const pill = el('div', 'pill', ui);
  const who = el('p', '', pill);
  el('i', '', who);
  who.append('Pip');
  const line = el('span', 'line', pill, 'A very long latest line that goes on and on well past what a pill shows');
  compare('pill', pill);
  compare('pillLine', line);
  const wide = el('div', 'pill', ui);
  el('p', '', wide, 'wide '.repeat(800));

  // A ring button and the tooltip popup.
  const ring = el('div', 'ring', ui);
  const ringButton = el('button', '', ring, 'Chat');
  Object.assign(ringButton.style, { left: '300px', top: '300px' });
  compare('ringButton', ringButton);
  const tip = el('div', 'tip-pop', doc.body, 'A tip: '.repeat(60));
  Object.assign(tip.style, { left: '10px', top: '10px' });
  compare('tip', tip);
  compare('tipEntrance', tip);

  // The room: a pinned picture with its pin head and markers, with and without the pins shown;
  // things picked, settled and landing; a dragged thing over the floor things' stacking order.
  const room = el('div', 'room desk size-m', doc.body);
  Object.assign(room.style, { left: '0px', top: '0px', width: '900px', height: '500px' });
  const thing = (cls, left) => {
    const t = el('div', `thing ${cls}`, room);
    el('div', 'art', t);
    el('i', 'pin', t);
    el('i', 'hid', t);
    Object.assign(t.style, { left: `${left}px`, top: '120px', width: '112px', height: '132px', zIndex: '30' });
    return t;
  };
  const picture = thing('pic pinned hidef', 40);
  picture.style.setProperty('--tilt', '1.2deg');
  compare('room', room);
  compare('roomPicture', picture);
  compare('goldHead', picture, '::before');
  // The head's display; the pin's colour while it shows; the hidden dot's display.
  const marks = () => {
    const pin = getComputedStyle(picture.querySelector('.pin'));
    return {
      head: getComputedStyle(picture, '::before').display,
      pin: pin.display === 'none' ? 'none' : pin.backgroundColor,
      hid: getComputedStyle(picture.querySelector('.hid')).display,
    };
  };
  const lifted = thing('obj plant lifted', 200);
  compare('liftedThing', lifted);
  const acts = el('div', 'room-acts', doc.body);
  el('button', 'act', acts);
  compare('roomActs', acts);
  const plant = thing('obj plant', 360);
  const moves = { picked: thing('obj plant picked', 480), settle: thing('obj plant settle', 600), land: thing('obj plant land', 720) };
  const settledPicture = thing('pic settle', 160);
  const transitions = () => {
    const t = getComputedStyle(plant);
    return { property: t.transitionProperty, duration: t.transitionDuration };
  };
  const roomShown = {
    plain: marks(),
    placed: transitions(),
    animations: { ...Object.fromEntries(Object.entries(moves).map(([k, n]) => [k, names(n)])), picture: names(settledPicture) },
  };
  room.classList.add('moving');
  roomShown.moving = transitions();
  room.classList.remove('moving');
  room.classList.add('showpins');
  roomShown.pins = marks();

  // The desk: notes stacked two and three deep (the sheets peeking out behind the top one), a note
  // coming in, and a real paper of the desk dragged far below the screen by the desk's own handlers.
  const desk = el('div', 'desk-layer', doc.body);
  const note = (left, layers) => {
    const n = el('div', `sticky paper k-note wall c-yellow${layers ? ' stacked' : ''}`, desk);
    el('div', 'note-text', n, 'Call the bank');
    Object.assign(n.style, { left: `${left}px`, top: '700px' });
    if (layers) n.style.setProperty('--layers', String(layers));
    return n;
  };
  const sheets = (n) => ({
    first: getComputedStyle(n, '::before').content !== 'none',
    second: getComputedStyle(n, '::after').content !== 'none' && getComputedStyle(n, '::after').opacity !== '0',
  });
  const deskShown = {
    stacks: { two: sheets(note(40, 1)), three: sheets(note(280, 2)), four: sheets(note(520, 3)), alone: sheets(note(760, 0)) },
    incoming: names(note(1000, 0)),
  };
  const real = page.ctx.desk.put({ k: 'note', text: 'Dragged down', out: true, x: 0.3, y: 0.3 });
  const dragged = doc.querySelector(`.desk-layer .sticky[data-id="${real.id}"]`);
  const r0 = dragged.getBoundingClientRect();
  const at = { clientX: r0.left + r0.width / 2, clientY: r0.top + r0.height / 2, button: 0, bubbles: true };
  dragged.querySelector('.note-text').dispatchEvent(new PointerEvent('pointerdown', at));
  doc.dispatchEvent(new PointerEvent('pointermove', { ...at, clientY: innerHeight + 400 }));
  deskShown.dragged = { top: parseFloat(dragged.style.top), held: dragged.classList.contains('held'), view: innerHeight };
  doc.dispatchEvent(new PointerEvent('pointerup', { ...at, clientY: innerHeight + 400 }));
  page.ctx.desk.remove(real.id);

  // Play: a four-in-a-row board in its card and on the stand (a yellow piece dropping, the bot's
  // pieces winning), a finished solo stand, the battle card mid-round and at its end, the game pill
  // and a sticker charm.
  const board = (parent) => {
    const b = el('div', 'four', parent);
    for (let c = 0; c < 7; c++) {
      const col = el('button', 'col', b);
      for (let r = 0; r < 6; r++) el('i', '', col);
    }
    return b;
  };
  const fourCard = el('div', 'card fourgame', ui);
  Object.assign(fourCard.style, { left: '400px', top: '1000px' });
  const cardBoard = board(fourCard);
  compare('fourCard', fourCard);
  compare('fourBoard', cardBoard);
  compare('fourCol', cardBoard.children[0]);
  compare('fourHole', cardBoard.children[0].children[0]);
  const stand = el('div', 'four-stand', ui);
  stand.style.setProperty('--them', '#60A5FA');
  Object.assign(stand.style, { left: '900px', top: '500px' });
  const top = el('div', 'four-top', stand);
  const whose = el('span', 'whose them', top);
  const turn = el('span', 'turn', top, 'Dez is thinking');
  const later = el('button', 'later', top);
  el('button', 'x', top, '×');
  const standBoard = board(stand);
  const feet = el('div', 'feet', stand);
  const you = standBoard.children[3].children[5];
  you.className = 'you drop';
  you.style.setProperty('--fall', '-324px');
  const them = standBoard.children[4].children[5];
  them.className = 'them win';
  compare('fourStand', stand);
  compare('standBoard', standBoard);
  compare('fourTop', top);
  compare('whose', whose);
  compare('whoseThem', whose);
  compare('turnLine', turn);
  compare('roundButton', later);
  compare('fourYou', you);
  compare('fourDropping', you);
  compare('fourThem', them);
  compare('fourWinning', them);
  compare('feet', feet);
  compare('foot', feet, '::before');
  const soloStand = el('div', 'four-stand solo', ui);
  Object.assign(soloStand.style, { left: '1300px', top: '500px' });
  const soloTop = el('div', 'four-top', soloStand);
  el('span', 'whose done both', soloTop);
  const soloLater = el('button', 'later again', soloTop);
  compare('soloLater', soloLater);
  const againStand = el('div', 'four-stand', ui);
  Object.assign(againStand.style, { left: '1600px', top: '500px' });
  compare('laterAgain', el('button', 'later again', el('div', 'four-top', againStand)));

  const battle = el('div', 'card battle', ui);
  Object.assign(battle.style, { left: '400px', top: '500px' });
  battle.style.setProperty('--bot', '#60A5FA');
  const battleTitle = el('h3', '', battle, 'Battle');
  const rpsTop = el('div', 'rps-top', battle);
  const rpsWho = el('span', 'who you', rpsTop);
  const pips = el('span', 'pips mine', rpsTop);
  const pip = el('i', '', pips);
  el('i', 'on', pips);
  el('span', 'pips', rpsTop);
  el('span', 'who', rpsTop);
  const arena = el('div', 'arena pump', battle);
  const mine = el('span', 'hand mine win', arena);
  const theirs = el('span', 'hand theirs lose', arena);
  const rpsMoves = el('div', 'moves', battle);
  const move = el('button', '', rpsMoves);
  const rpsPic = el('img', '', move);
  rpsPic.alt = 'Rock';
  const timer = el('p', 'timer', battle);
  const bar = el('i', '', timer);
  const rpsEnd = el('div', 'rps-end', battle);
  const winner = el('span', 'who winner', rpsEnd);
  const crown = el('i', 'crown', winner);
  compare('battleTitle', battleTitle);
  compare('rpsTop', rpsTop);
  compare('rpsWho', rpsWho);
  compare('pip', pip);
  compare('rpsMoves', rpsMoves);
  compare('rpsMove', move);
  compare('rpsPicture', rpsPic);
  compare('arena', arena);
  compare('hand', theirs);
  compare('handWin', mine);
  compare('handLose', theirs);
  compare('timer', timer);
  compare('timerBar', bar);
  compare('rpsEnd', rpsEnd);
  compare('rpsEndWho', winner);
  compare('crown', crown);

  const gamePill = el('div', 'pill game', ui);
  el('b', '', gamePill, 'Ball');
  const count = el('span', 'count', gamePill, '3 in a row');
  el('button', '', gamePill, 'Stop');
  compare('gamePill', gamePill);
  compare('gameCount', count);
  const charm = page.ctx.stickerArt('bolt', 50);
  ui.append(charm);
  made.push(charm);
  compare('stickerArt', charm);
  const gloss = getComputedStyle(charm, '::before');
  const own = (n) => n.getAnimations().map((a) => a.animationName);
  const play = {
    stand: own(stand), drop: own(you), win: own(them), think: own(whose), solo: own(soloTop.children[0]),
    pip: own(pips.children[1]), pump: own(mine), winner: own(winner),
    charm: {
      gloss: [gloss.left, gloss.top, gloss.width, gloss.height, gloss.borderRadius],
      art: getComputedStyle(charm.querySelector('svg')).width,
      ring: getComputedStyle(charm).boxShadow,
    },
  };

  // Presence: a screen note with its close button, held things (a photo held up, one opening, one
  // opened) and the flash of a selfie with a friend's bot.
  const sticky = el('div', 'sticky', ui);
  sticky.style.setProperty('--tilt', '2deg');
  Object.assign(sticky.style, { left: '300px', top: '200px' });
  const stickyClose = el('button', 'x', sticky, '×');
  el('span', 'note-text', sticky, 'A line\nand another, with averyveryveryveryveryverylongwordthatbreaksanywhere');
  compare('sticky', sticky);
  compare('stickyClose', stickyClose);
  const held = el('div', 'held-thing', ui);
  compare('heldThing', held);
  const photo = el('div', 'held-thing picture shown', ui);
  const photoImg = el('img', '', photo);
  compare('heldShown', photo);
  compare('heldPhoto', photoImg);
  const opening = el('div', 'held-thing opening', ui);
  compare('heldOpening', opening);
  const opened = el('div', 'held-thing opened', ui);
  compare('heldOpened', opened);
  const flash = el('div', 'bot-flash', ui);
  compare('botFlash', flash);

  // The Music card: playing, its tabs with a badge, sounds, the radio list and a big warning.
  const music = el('div', 'card music', ui);
  Object.assign(music.style, { left: '1500px', top: '1000px' });
  const muNow = el('div', 'mu-now', music);
  const muBig = el('button', 'mu-big on', muNow);
  const muWhat = el('div', 'mu-what', muNow);
  const muTitle = el('b', '', muWhat, 'A station with a very long name that never fits on its line');
  const muSmall = el('small', '', muWhat, 'tuning in…');
  el('input', 'mu-vol', muNow).type = 'range';
  const muTabs = el('div', 'mu-tabs', music);
  const muTab = el('button', 'mu-tab on', muTabs, 'Radio');
  const badge = el('i', '', el('button', 'mu-tab', muTabs, 'Weather'), '2');
  const muBody = el('div', 'mu-body', music);
  const sndGrid = el('div', 'snd-grid', muBody);
  const sound = el('button', 'snd', sndGrid);
  const soundOn = el('button', 'snd on', sndGrid);
  const sndMix = el('label', 'snd-mix', muBody);
  const rdKinds = el('div', 'rd-kinds chips', muBody);
  const rdList = el('div', 'rd-list', muBody);
  const stRow = (cls) => {
    const row = el('div', cls, rdList);
    const play = el('button', 'st-play', row);
    const logo = el('img', '', play);
    el('span', 'st-words', play).append('Fake FM');
    const fav = el('button', 'st-fav', row, '♡');
    return { play, logo, fav };
  };
  const stOff = stRow('st');
  stOff.logo.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
  const stOn = stRow('st on');
  const wx = el('details', 'wx-alert', muBody);
  const wxBig = el('details', 'wx-alert big', muBody);
  const pre = el('p', 'pre', wxBig, 'Line one\nLine two');
  compare('musicCard', music);
  compare('muNow', muNow);
  compare('muBig', el('button', 'mu-big', muNow));
  compare('muBigOn', muBig);
  compare('muWhat', muTitle);
  compare('muSmall', muSmall);
  compare('muTabs', muTabs);
  compare('muTabOn', muTab);
  compare('muBadge', badge);
  compare('muBody', muBody);
  compare('sndGrid', sndGrid);
  compare('sound', sound);
  compare('soundOn', soundOn);
  compare('sndMix', sndMix);
  compare('rdKinds', rdKinds);
  compare('station', stOff.play);
  compare('stationOn', stOn.play);
  compare('stationLogo', stOff.logo);
  compare('stationNoLogo', stOn.logo);
  compare('stationFav', stOff.fav);
  compare('wxAlert', wx);
  compare('wxBig', wxBig);
  compare('pre', pre);

  // The room's speaker while music plays bobs from its bottom.
  const speaker = thing('obj speaker playing', 820);
  const speakerArt = speaker.querySelector('.art');
  compare('speakerPlaying', speakerArt);

  // Live TV: the window, dragged and full screen, and the channel picker in a card.
  const liveTv = (cls) => {
    const n = el('div', cls, ui);
    const grip = el('div', 'lt-grip', n);
    const video = el('div', 'lt-video', n);
    const frame = el('iframe', '', video);
    const bar = el('div', 'lt-bar', n);
    const button = el('button', 'lt-prev', bar, '‹');
    const name = el('div', 'lt-name', bar);
    el('b', '', name, 'DW News');
    const small = el('small', '', name, ' Deutsche Welle');
    const big = el('button', 'lt-big', bar, '⤢');
    return { n, grip, video, frame, bar, button, name, small, big };
  };
  const tv = liveTv('livetv');
  Object.assign(tv.n.style, { left: '100px', top: '100px' });
  compare('liveTv', tv.n);
  compare('ltGrip', tv.grip);
  compare('ltGripBar', tv.grip, '::before');
  compare('ltVideo', tv.video);
  compare('ltFrame', tv.frame);
  compare('ltBar', tv.bar);
  compare('ltButton', tv.button);
  compare('ltName', tv.name);
  compare('ltNameSmall', tv.small);
  const tvBox = box(tv.n);
  const tvVideo = box(tv.video);
  const dragging = liveTv('livetv dragging');
  compare('ltDragging', dragging.bar);
  compare('ltDraggingFrame', dragging.frame);
  const bigTv = liveTv('livetv big');
  compare('ltBig', bigTv.n);
  compare('ltBigButton', bigTv.button);
  compare('ltBigLabel', bigTv.big);
  const bigBox = box(bigTv.n);
  const picker = el('div', 'card tv-card', ui);
  Object.assign(picker.style, { left: '400px', top: '1000px' });
  const ltList = el('div', 'lt-list', picker);
  compare('ltChannels', ltList);
  compare('ltChannel', el('button', 'lt-ch', ltList, 'DW News'));
  compare('ltChannelOn', el('button', 'lt-ch on', ltList, 'France 24'));
  const presence = {
    grip: getComputedStyle(dragging.grip).cursor,
    bigGrip: getComputedStyle(bigTv.grip).display,
    tv: { w: tvBox.w, video: [tvVideo.w, tvVideo.h] },
    big: { ...bigBox, view: [innerWidth, innerHeight] },
    muTitleCut: muTitle.scrollWidth > muTitle.clientWidth,
    speaker: { origin: getComputedStyle(speakerArt).transformOrigin, w: speakerArt.offsetWidth, h: speakerArt.offsetHeight },
    anims: { sticky: own(sticky), opened: own(opened), flash: own(flash), big: own(muBig), speaker: own(speaker.querySelector('.art')) },
  };

  const animations = { card: names(card), pill: names(pill), ring: names(ringButton), tip: names(tip) };
  // Placed where they come to rest (an entrance's first frame can precede the layout).
  for (const p of [pill, wide]) for (const a of p.getAnimations()) a.finish();
  const pillBox = box(pill);
  const wideBox = box(wide);
  if (homeX) root.style.setProperty('--home-x', homeX);
  const shapes = {
    view: { w: innerWidth, h: innerHeight, ui: ui.getBoundingClientRect().width },
    pill: pillBox,
    wide: wideBox,
    long: { cls: long.className, lines: getComputedStyle(long.querySelector('.t')).webkitLineClamp, bubble: box(long) },
    tip: box(tip),
    line: { w: line.clientWidth, full: line.scrollWidth },
    // What takes a click at the middle of the hidden bubble and of its back button.
    hiddenHit: [box(navHidden), box(navHidden.querySelector('.back'))].map((r) => {
      const n = doc.elementFromPoint(r.x + r.w / 2, r.y + r.h / 2);
      return !!n && (n === navHidden || navHidden.contains(n));
    }),
  };

  // Move figures: an unknown move, three that only stand with their props, and one with a pose.
  const figures = {};
  for (const move of ['nosuchmove', 'guard', 'statue', 'lamp', 'love', 'dance', 'backflip']) {
    const f = page.ctx.moveIcon(move);
    ui.append(f);
    made.push(f);
    figures[move] = {
      cls: f.getAttribute('class'),
      animations: names(f),
      armL: getComputedStyle(f.querySelector('.ma-arm-l')).transform,
    };
  }

  // Cards end where their left and top say (the middle of the bottom edge) once risen.
  return Promise.all(card.getAnimations().map((a) => a.finished)).then(() => {
    shapes.card = box(card);
    const out = {
      reduce: matchMedia('(prefers-reduced-motion: reduce)').matches,
      differ, shapes, animations, figures, room: roomShown, desk: deskShown, play, presence,
      ringOpacity: getComputedStyle(ringButton).opacity,
    };
    return Promise.all(ringButton.getAnimations().map((a) => a.finished)).then(() => {
      out.ringOpacity = getComputedStyle(ringButton).opacity;
      for (const n of made) n.remove();
      return out;
    });
  });
}

/** The picture viewer opened on one picture: its box on the screen once it has come in. */
async function viewerOnScreen(s) {
  await overWorkArea(s);
  const box = await inPage(s, `const c = document.createElement('canvas');
    c.width = 320;
    c.height = 200;
    const g = c.getContext('2d');
    g.fillStyle = '#f0816a';
    g.fillRect(0, 0, 320, 200);
    ctx.openViewer([{ kind: 'image', src: c.toDataURL() }], 0, 'Pictures');
    const n = document.querySelector('.viewer');
    await Promise.all(n.getAnimations({ subtree: true }).map((a) => a.finished));
    const r = n.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };`);
  await until(() => inPage(s, 'const i = document.querySelector(".viewer .vw-pic img"); return !!i && i.complete && i.naturalWidth > 0;'),
    'the picture in the viewer', 30000);
  const win = mainXWindow();
  // On the screen (it lags the page a little): the picture in the monitor's middle.
  await until(() => screenshot('viewer').at(960, 540) === '#F0816A', 'the picture in the middle of the screen', 30000);
  await inPage(s, 'ctx.viewer.close(); return true;');
  return { x: win.x + box.x, y: win.y + box.y, w: box.w, h: box.h };
}

async function measured(opts, { viewer = false } = {}) {
  const s = await startApp(opts);
  try {
    await pageReady(s);
    const m = await inPage(s, `return (${measure})(page, args[0]);`, WANT);
    if (viewer) m.viewer = await viewerOnScreen(s);
    return m;
  } finally {
    await s.close();
  }
}

const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1, `${what}: ${a} vs ${b}`);

test('bubble, card, pill, ring button, tooltip and picture viewer are drawn as designed', { skip }, async () => {
  const m = await measured({}, { viewer: true });
  assert.equal(m.reduce, false);
  assert.deepEqual(m.differ, {});

  const { shapes: sh } = m;
  // A long bubble is wider and shows the lines that fit in the window, with no scroll bar.
  assert.ok(/\bwide\b/.test(sh.long.cls) && /\bclamp\b/.test(sh.long.cls) && sh.long.bubble.w > 300
    && sh.long.bubble.h <= sh.view.h - 60 && Number(sh.long.lines) >= 3, JSON.stringify(sh.long));
  // Hidden with its paging on, the bubble lets every click through.
  assert.deepEqual(sh.hiddenHit, [false, false]);
  // The card: left and top name the middle of its bottom edge.
  near(sh.card.x + sh.card.w / 2, 700, 'card middle');
  near(sh.card.y + sh.card.h, 600, 'card bottom');
  // The pill, with no --home-x, sits in the middle; its line is cut at 280 px; a long text
  // never makes it wider than the overlay less 32 px.
  near(sh.pill.x + sh.pill.w / 2, sh.view.ui / 2, 'pill middle');
  assert.ok(sh.line.w <= 280 && sh.line.full > sh.line.w, JSON.stringify(sh.line));
  assert.ok(sh.wide.w <= sh.view.ui - 32, JSON.stringify(sh.wide));
  assert.ok(sh.tip.w <= 280, JSON.stringify(sh.tip));

  assert.deepEqual(m.animations, { card: ['rise'], pill: ['rise-pill'], ring: ['pop'], tip: ['info-in'] });
  assert.equal(m.ringOpacity, '1');
  // Play: the stand grows out, a piece drops, winning pieces and a finished turn disc pulse, the
  // bot's turn disc bobs; a won pip, the pumping hands and the battle's winner pop.
  const { charm, ...moving } = m.play;
  assert.deepEqual(moving, {
    stand: ['fourOut'], drop: ['fourDrop'], win: ['fourWin'], think: ['fourThink'], solo: ['fourWin'],
    pip: ['rps-pop'], pump: ['rps-pump'], winner: ['rps-pop'],
  });
  // The sticker charm (50 px): its gloss at 14 % and 9 %, 46 % by 24 %, round; the drawing 58 %; a
  // 3 px white ring outside.
  assert.deepEqual(charm.gloss, ['7px', '4.5px', '23px', '12px', '50%']);
  assert.equal(charm.art, '29px');
  assert.match(charm.ring, /rgba\(255, 255, 255, 0\.92\) 0px 0px 0px 3px/);
  // Presence: the note rises like a card, an opened held thing pops in, the flash fades, the
  // playing button breathes and the speaker bobs.
  const p = m.presence;
  assert.deepEqual(p.anims, { sticky: ['rise'], opened: ['held-open'], flash: ['bot-flash'], big: ['mu-pulse'], speaker: ['spk-bob'] });
  // The Music card cuts a long station name; live TV is 400 px wide over a 16:9 picture, grabbing
  // while dragged, and full screen without its grip when big.
  assert.equal(p.muTitleCut, true);
  assert.equal(p.speaker.origin, `${p.speaker.w / 2}px ${p.speaker.h}px`, 'the speaker bobs from its bottom centre');
  assert.deepEqual(p.tv, { w: 400, video: [400, 225] });
  assert.equal(p.grip, 'grabbing');
  assert.equal(p.bigGrip, 'none');
  assert.deepEqual(p.big, { x: 0, y: 0, w: p.big.view[0], h: p.big.view[1], view: p.big.view });

  // A move the list does not know hops small; the guard, the statue and the lamp stand still.
  assert.equal(m.figures.nosuchmove.cls, 'ma ma-hop-small');
  assert.deepEqual(m.figures.nosuchmove.animations, ['maHopSmall']);
  for (const move of ['guard', 'statue', 'lamp']) assert.deepEqual(m.figures[move].animations, [], move);
  assert.ok(m.figures.dance.animations.length >= 3, JSON.stringify(m.figures.dance));

  // Room things glide to new places, faster while the arrangement is the same; picked, settled
  // and landing things move, a picture settling about its own tilt.
  assert.deepEqual(m.room.placed, { property: 'left, top, opacity', duration: '0.35s, 0.35s, 0.2s' });
  assert.deepEqual(m.room.moving, { property: 'left, top, opacity', duration: '0.6s, 0.6s, 0.2s' });
  assert.deepEqual(m.room.animations, { picked: ['room-picked'], settle: ['room-settle'], land: ['room-land'], picture: ['room-settle-pic'] });
  // A pinned picture hangs from its gold head; with the pins shown the red pin takes its place
  // and a thing hidden from friends shows its dot.
  assert.deepEqual(m.room.plain, { head: 'block', pin: 'none', hid: 'none' });
  assert.deepEqual(m.room.pins, { head: 'none', pin: 'rgb(255, 107, 107)', hid: 'block' });

  // A stack of two shows one sheet behind its top paper, three and more show two; a paper comes
  // in with paper-in; dragged below the screen it stops 80 px above the bottom edge.
  assert.deepEqual(m.desk.stacks, {
    two: { first: true, second: false }, three: { first: true, second: true },
    four: { first: true, second: true }, alone: { first: false, second: false },
  });
  assert.deepEqual(m.desk.incoming, ['paper-in']);
  assert.deepEqual(m.desk.dragged, { top: m.desk.dragged.view - 80, held: true, view: m.desk.dragged.view });
  // The picture viewer on the 1920 x 1080 monitor: its full size, in the monitor's middle.
  const v = m.viewer;
  near(v.w, 1100, 'viewer width');
  near(v.h, 820, 'viewer height');
  near(v.x + v.w / 2, 960, 'viewer middle across');
  near(v.y + v.h / 2, 540, 'viewer middle down');
});

test('with GTK animations off: reduced motion, no tooltip entrance, cards still rise, figures still', { skip }, async () => {
  const m = await measured({ homeFiles: { '.config/gtk-3.0/settings.ini': '[Settings]\ngtk-enable-animations=false\n' } });
  assert.equal(m.reduce, true);
  const {
    tipEntrance, fourDropping, fourWinning, fourStand, whoseThem, heldThing, heldOpening, heldOpened, botFlash, muBigOn,
    speakerPlaying, ...rest
  } = m.differ;
  assert.deepEqual(rest, {});
  // A held thing grows and opens at once; the flash is short; the playing button and the speaker
  // keep still. The note still rises, as cards do.
  assert.deepEqual(heldThing, { transitionProperty: ['none', 'width, transform'], transitionDuration: ['0s', '0.25s, 0.25s'] });
  assert.deepEqual(Object.keys(heldOpening ?? {}).sort(), ['transitionDuration', 'transitionTimingFunction']);
  assert.equal(heldOpened?.animationName?.[0], 'none');
  assert.deepEqual(botFlash, { animationDuration: ['0.2s', '0.6s'] });
  for (const [name, d] of Object.entries({ muBigOn, speakerPlaying })) {
    assert.equal(d?.animationName?.[0], 'none', name);
  }
  assert.deepEqual(m.presence.anims, { sticky: ['rise'], opened: [], flash: ['bot-flash'], big: [], speaker: [] });
  assert.equal(tipEntrance?.animationName?.[0], 'none');
  // Four in a row: pieces show in place, winners do not pulse, the stand shows without growing
  // and the turn disc does not bob (their animations are none, whatever their timing).
  for (const [name, d] of Object.entries({ fourDropping, fourWinning, fourStand, whoseThem })) {
    assert.equal(d?.animationName?.[0], 'none', name);
    assert.deepEqual(Object.keys(d).filter((k) => !k.startsWith('animation')), [], name);
  }
  assert.deepEqual([m.play.stand, m.play.drop, m.play.win, m.play.think, m.play.solo], [[], [], [], [], []]);
  assert.deepEqual(m.animations, { card: ['rise'], pill: ['rise-pill'], ring: ['pop'], tip: [] });
  assert.equal(m.ringOpacity, '1');
  // The figures keep their poses and props and nothing in them moves.
  for (const [move, f] of Object.entries(m.figures)) assert.deepEqual(f.animations, [], move);
  assert.notEqual(m.figures.love.armL, 'none');
  // Room things jump to their places, also while the arrangement changes, and are neither
  // picked, settled nor landed with a motion; the pins still show.
  assert.deepEqual(m.room.placed, { property: 'opacity', duration: '0.2s' });
  assert.deepEqual(m.room.moving, { property: 'opacity', duration: '0.2s' });
  assert.deepEqual(m.room.animations, { picked: [], settle: [], land: [], picture: [] });
  assert.deepEqual(m.room.pins, { head: 'none', pin: 'rgb(255, 107, 107)', hid: 'block' });
  // Papers come in without paper-in; stacks still show their sheets.
  assert.deepEqual(m.desk.incoming, []);
  assert.deepEqual(m.desk.stacks.three, { first: true, second: true });
});
