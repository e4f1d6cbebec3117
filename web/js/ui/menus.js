// The ring's menus as named slots, in their order. Each feature fills its slot when it starts:
//   ctx.menus.provideMenuItem(key, {run, shown, label, confirm, keep, icon, title, dot, cls, items})
//   ctx.menus.provideCard(key, open)     (open(...args) draws the card; ctx.menus.openCard(key))
// A slot nobody provided is not shown, and neither is a sub-menu left with no items. `shown`,
// `label` and `title` may be functions, asked each time the ring opens.
//
// createMenus(ctx) sets on ctx: menus = {provideMenuItem, provideCard, openCard, hasCard, main,
// visit, slots, acts}. Provided here: the bot's Dance, Lock in, Hush / Perk up and Settings.

/** The slots: key, default label, icon, tooltip. Sub-menus list their slots' keys. */
export const SLOTS = {
  chat: { label: 'Chat', icon: 'chat' },
  room: { icon: 'room', label: 'Room' },
  friends: { label: 'Friends', icon: 'friends' },
  // bot menu
  mood: { label: 'Mood', icon: 'mood' },
  looks: { label: 'Looks', icon: 'looks' },
  memories: { label: 'Memories', icon: 'memories' },
  dance: { label: 'Dance', icon: 'dance' },
  lockin: { label: 'Lock in', icon: 'lockin' },
  charge: { label: 'Charge', icon: 'dock', title: 'Onto its charger, where it stays still' },
  hush: { label: 'Hush', icon: 'hush', title: 'Stays put and says nothing unless you talk to it' },
  agents: { label: 'AI helpers', icon: 'helpers', title: 'What AI helpers may do, and connecting them' },
  settings: { label: 'Settings', icon: 'settings', title: 'Account, switch bot, voice and more' },
  // Helpers
  reminders: { label: 'Reminders', icon: 'bell' },
  calendar: { label: 'Calendar', icon: 'calendar' },
  music: { label: 'Music', icon: 'music', title: 'Sleep sounds, the radio and a sleep timer' },
  backup: { label: 'Backup', icon: 'backup' },
  safe: { label: 'Safe', icon: 'safe' },
  files: { label: 'Files', icon: 'files' },
  selfie: { label: 'Selfie', icon: 'selfie' },
  // Play
  ball: { label: 'Ball', icon: 'ball' },
  legs: { label: 'Little Legs', icon: 'legs' },
  rps: { label: 'RPS', icon: 'rps', title: 'Rock, paper, scissors' },
  four: { label: 'Four', icon: 'four' },
  // while a friend's bot visits
  'visit.chat': { label: 'Chat', icon: 'chat' },
  'visit.dance': { label: 'Dance', icon: 'dance' },
  'visit.bye': { label: 'Bye', icon: 'bye' },
  'visit.report': { label: 'Report', icon: 'report' },
};

export const MENUS = {
  main: ['chat', 'helpers', 'room', 'play', 'bot', 'friends'],
  helpers: ['reminders', 'calendar', 'music', 'backup', 'safe', 'files', 'selfie'],
  play: ['ball', 'legs', 'rps', 'four'],
  bot: ['mood', 'looks', 'memories', 'dance', 'lockin', 'charge', 'hush', 'agents', 'settings'],
  visit: ['visit.chat', 'visit.dance', 'visit.bye', 'visit.report'],
};

const SUBS = {
  helpers: { label: 'Helpers', icon: 'helpers' },
  play: { label: 'Play', icon: 'play' },
  bot: { icon: 'bot' }, // labelled with the bot's name
};

const ask = (v, ...args) => (typeof v === 'function' ? v(...args) : v);

export function createMenus(ctx) {
  const provided = new Map();
  const cards = new Map();

  function provideMenuItem(key, given) {
    if (!Object.hasOwn(SLOTS, key)) throw new Error(`no menu slot "${key}"`);
    provided.set(key, given ?? null);
  }

  function provideCard(key, open) {
    cards.set(String(key), open);
  }

  const hasCard = (key) => typeof cards.get(String(key)) === 'function';

  /** Opens a provided card; answers whether one was provided. */
  function openCard(key, ...args) {
    const open = cards.get(String(key));
    if (typeof open !== 'function') return false;
    open(...args);
    return true;
  }

  // The item of a slot as the ring draws it, or null when it is not to be shown.
  function itemOf(key, ...args) {
    const given = provided.get(key);
    if (!given) return null;
    try {
      if (given.shown && !ask(given.shown, ...args)) return null;
    } catch (e) {
      console.error(e);
      return null;
    }
    const slot = SLOTS[key];
    const item = {
      key,
      label: () => String(ask(given.label ?? slot.label, ...args) ?? ''),
      title: () => String(ask(given.title ?? slot.title ?? given.label ?? slot.label, ...args) ?? ''),
      icon: ask(given.icon, ...args) ?? slot.icon,
      dot: given.dot ?? null,
      cls: given.cls ?? null,
      confirm: given.confirm ?? null,
      keep: !!given.keep,
      run: given.run ? () => given.run(...args) : null,
    };
    if (given.items) {
      const list = ask(given.items, ...args);
      if (!Array.isArray(list) || !list.length) return null;
      item.items = list;
    }
    return item.run || item.items ? item : null;
  }

  function subMenu(name) {
    const items = MENUS[name].map((k) => itemOf(k)).filter(Boolean);
    if (!items.length) return null;
    const label = name === 'bot' ? () => String(ctx.bot?.name ?? 'Bot') : SUBS[name].label;
    return { key: name, label, icon: SUBS[name].icon, items };
  }

  const main = () => MENUS.main.map((k) => (SUBS[k] ? subMenu(k) : itemOf(k))).filter(Boolean);
  const visit = (visitor) => MENUS.visit.map((k) => itemOf(k, visitor)).filter(Boolean);

  // ---- what this module provides ----
  const pet = () => ctx.pet;
  const quietNow = () => (pet()?.shooT ?? 0) > 0 || ctx.store.get('lively') === 'quiet';

  /** An act after letting the bot down from its charger. */
  function act(name) {
    const p = pet();
    if (!p) return;
    if (p.mode === 'hang') p.do('unhang');
    p.do(name);
  }

  function hush() {
    if (quietNow()) {
      if (ctx.perkUp) ctx.perkUp();
      else {
        const b = ctx.store.get('livelyBefore');
        ctx.store.set('lively', b && b !== 'quiet' ? b : 'playful');
      }
    } else if (ctx.setLively) {
      ctx.setLively('quiet');
    } else {
      const now = ctx.store.get('lively');
      if (now && now !== 'quiet') ctx.store.set('livelyBefore', now);
      ctx.store.set('lively', 'quiet');
    }
  }

  provideMenuItem('dance', { run: () => act('dance') });
  provideMenuItem('lockin', { run: () => act('lockin') });
  provideMenuItem('hush', {
    label: () => (quietNow() ? 'Perk up' : 'Hush'),
    title: () => (quietNow() ? 'Perk up' : SLOTS.hush.title),
    icon: () => (quietNow() ? 'perk' : 'hush'),
    run: hush,
  });
  provideMenuItem('settings', { shown: () => hasCard('settings'), run: () => openCard('settings') });

  ctx.menus = {
    provideMenuItem, provideCard, openCard, hasCard, main, visit, slots: SLOTS,
    acts: { dance: () => act('dance'), lockin: () => act('lockin'), hush },
  };
  return ctx.menus;
}
