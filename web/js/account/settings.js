// The Settings card: tiles to the other cards, switches for the bot's behaviour and for starting
// at login, the bot's size and liveliness, the room's own block, quitting and the version.
//
// createSettings(ctx) provides the card "settings" (ctx.menus.provideCard) and sets
// ctx.openSettings and ctx.settings = {openSettings, provideBlock}. A tile shows only when some
// feature provided its card; the room's block is drawn by whoever provides "room".
import { svg } from '../ui/icons.js';
import { platformText } from '../page/platformTexts.js';

export const QUIT_SURE_MS = 3000;

/** The tiles in order: card key, label, and where they show. */
export const TILES = [
  { key: 'account', label: (ctx) => (ctx.cloud?.signedIn ? 'Account' : 'Sign in'), icon: 'account' },
  { key: 'switch', label: 'Switch bot', icon: 'swap' },
  { key: 'voice', label: 'Voice', icon: 'voice' },
  { key: 'brain', label: 'Brain', icon: 'brain' },
  { key: 'helpers', label: 'AI helpers', icon: 'helpers', where: 'main' },
  { key: 'feedback', label: 'Feedback', icon: 'feedback' },
];

export const LIVELY = [
  { key: 'quiet', label: 'Hush', title: 'Stays put and says nothing unless you talk to it' },
  { key: 'here', label: 'Just here', title: 'Small movements and the odd walk' },
  { key: 'playful', label: 'Playful', title: 'Gets up to things, and something silly now and then' },
  { key: 'cheeky', label: 'Cheeky', title: 'Something silly a lot more often' },
];

const LIVELY_KEYS = LIVELY.map((l) => l.key);
const ask = (v, ...a) => (typeof v === 'function' ? v(...a) : v);

/** The placement the agents card keeps ("always", "behind", …), or null without one. */
function placeOf(agents) {
  try {
    const p = ask(agents?.place);
    return typeof p === 'string' ? p : null;
  } catch { return null; }
}

/** The switches: key, sides, tooltip, where they show, whether on, and what flipping does. */
export function switchesOf(ctx) {
  const say = (text, secs) => (ctx.botSay ? ctx.botSay(text, secs, { asked: true }) : ctx.say?.(text, secs));
  const desktop = ctx.inApp && ctx.onDesktop;
  const main = desktop && !ctx.personWindow;
  return [
    {
      key: 'front',
      on: ['In front', 'front'],
      off: ['Behind', 'behind'],
      title: 'Stay in front of windows',
      shown: desktop && placeOf(ctx.agents) !== null,
      isOn: () => placeOf(ctx.agents) === 'always',
      flip(on) {
        const a = ctx.agents;
        const v = on ? 'always' : 'behind';
        if (typeof a?.setPlace === 'function') a.setPlace(v);
        else if (typeof a?.place === 'function') a.place(v);
        say(on ? "I'll stay in front of your windows."
          : "I'll stay behind your windows. I'll pop out front when a helper needs you.", 4);
      },
    },
    {
      key: 'own',
      on: ['Chatty', 'chat'],
      off: ['Quiet', 'mute'],
      title: 'Chats on its own. Quiet: only talks when you talk to it, plus reminders you set',
      shown: true,
      isOn: () => ctx.store.get('ownTalk') === 'on',
      flip(on) {
        ctx.store.set('ownTalk', on ? 'on' : 'off');
        say(on ? "Okay, I'll chat now and then on my own."
          : "Okay, I'll stay quiet until you talk to me. Reminders still ring.", 4);
      },
    },
    {
      key: 'boot',
      on: ['Starts with PC', 'boot'],
      off: ['Not at start', 'boot'],
      title: platformText('bootTitle'),
      shown: main,
      isOn: () => ctx.store.get('startWin') !== 'off',
      flip(on) {
        ctx.store.set('startWin', on ? 'on' : 'off');
        try { Promise.resolve(ctx.invoke('start_with_windows', { on })).catch(() => {}); } catch { /* ignored */ }
        say(platformText(on ? 'bootOn' : 'bootOff'), 4.5);
      },
    },
  ];
}

export function createSettings(ctx) {
  const blocks = new Map(); // slot key -> draw(box)

  /** A block of another feature drawn into the card ("room": the room's own settings). */
  function provideBlock(key, draw) {
    blocks.set(String(key), draw);
  }

  function text(tag, cls, value) {
    const e = ctx.el(tag, cls);
    e.textContent = value;
    return e;
  }

  function button(cls, label, icon) {
    const b = ctx.el('button', cls);
    b.type = 'button';
    if (icon) b.append(svg(ctx.doc, icon));
    b.append(text('span', 'label', label));
    return b;
  }

  function setLabel(b, label, icon) {
    b.replaceChildren();
    if (icon) b.append(svg(ctx.doc, icon));
    b.append(text('span', 'label', label));
  }

  function tiles() {
    const list = ctx.el('div', 'list');
    for (const t of TILES) {
      if (t.where === 'main' && (!ctx.inApp || !ctx.onDesktop || ctx.personWindow)) continue;
      if (!ctx.menus?.hasCard?.(t.key)) continue;
      const b = button('go', String(ask(t.label, ctx)), t.icon);
      b.dataset.key = t.key;
      b.append(text('span', 'chev', '›'));
      b.addEventListener('click', () => ctx.menus.openCard(t.key));
      list.append(b);
    }
    return list;
  }

  function switches() {
    const row = ctx.el('div', 'switches');
    for (const s of switchesOf(ctx)) {
      if (!s.shown) continue;
      const b = ctx.el('button', 'switch');
      b.type = 'button';
      b.dataset.key = s.key;
      b.title = s.title;
      const draw = () => {
        const on = !!s.isOn();
        const [label, icon] = on ? s.on : s.off;
        setLabel(b, label, icon);
        b.classList.toggle('on', on);
        b.setAttribute('aria-pressed', on ? 'true' : 'false');
      };
      draw();
      b.addEventListener('click', () => {
        try { s.flip(!s.isOn()); } catch (e) { ctx.win?.console?.error?.(e); }
        draw();
      });
      row.append(b);
    }
    return row;
  }

  function choice(cls, label, options, current, pickIt) {
    const box = ctx.el('div', cls);
    box.append(text('span', 'label', label));
    const seg = ctx.el('div', 'seg');
    for (const o of options) {
      const b = text('button', o.key === current ? 'on' : '', o.label);
      b.type = 'button';
      b.dataset.key = o.key;
      if (o.title) b.title = o.title;
      b.addEventListener('click', () => {
        pickIt(o.key);
        for (const x of seg.children) x.classList.toggle('on', x === b);
      });
      seg.append(b);
    }
    box.append(seg);
    return box;
  }

  function quitLink() {
    const q = text('button', 'link quit', 'Quit Quorins');
    q.type = 'button';
    let sure = null; // the timer while the second tap quits
    q.addEventListener('click', () => {
      if (sure !== null) {
        ctx.timers.clearTimeout(sure);
        sure = null;
        try { Promise.resolve(ctx.invoke('quit')).catch(() => {}); } catch { /* nothing more to do */ }
        return;
      }
      q.textContent = 'Sure? Tap again to quit';
      q.classList.add('sure');
      sure = ctx.timers.setTimeout(() => {
        sure = null;
        q.textContent = 'Quit Quorins';
        q.classList.remove('sure');
      }, QUIT_SURE_MS);
    });
    return q;
  }

  function openSettings() {
    const card = ctx.cards?.openCard?.('settings');
    if (!card) return null;
    const desktop = ctx.inApp && ctx.onDesktop;
    card.append(text('h3', '', 'Settings'), tiles(), switches());
    card.append(choice('bot-size', 'Size', ctx.botSizes, ctx.botSize(), (k) => ctx.setBotSize?.(k)));
    const lively = ctx.store.get('lively');
    card.append(choice('lively', 'How lively', LIVELY, LIVELY_KEYS.includes(lively) ? lively : 'playful', (k) => {
      if (ctx.setLively) ctx.setLively(k);
      else ctx.store.set('lively', k);
    }));
    const room = blocks.get('room');
    if (desktop && typeof room === 'function') {
      const box = ctx.el('div', 'room-block');
      try { room(box); card.append(box); } catch (e) { ctx.win?.console?.error?.(e); }
    }
    if (desktop) card.append(quitLink());
    card.append(text('small', 'ver', `Quorins ${ctx.appVersion ?? ''}`.trim()));
    ctx.cards.addClose?.();
    return card;
  }

  ctx.menus?.provideCard?.('settings', openSettings);
  const api = { openSettings, provideBlock };
  ctx.openSettings = openSettings;
  ctx.settings = api;
  return api;
}
