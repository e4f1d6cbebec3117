// The person's own devices, as the main window sees them: one bot lives on all of them but is
// active on one at a time. When the relay moves it to another device this one is "away": clicks
// bring it back, agent requests are passed on to where it is, and "where are you?" asks the
// other devices. Own-device values (sealed among the account's devices) arrive here and go to
// their owner. The device-lock and friend-key questions are asked here too.
//
// createDevices(ctx) sets ctx.devices = {take, onSelfValue, onRelayEvent, forwardCall,
// comeBackHere, whereAreYou, devicesContext, friendLight, name}, and ctx.whereAreYou,
// ctx.callBack (comeBackHere), ctx.forwardToAway (forwardCall), ctx.friendLight; it installs
// ctx.lock.ask and ctx.friends.keyChanged / keySettled. It looks up, when called: friends, lock,
// cards, pet, botSay, bot, cloud, agents, pipe, linkedUntil, botModel, invoke, room (photos.nudge).
import { cutChars, plain } from '../page/helpers.js';
import { deviceKind } from '../page/platformTexts.js';
import { IMPORTANT_CARDS } from '../ui/features.js';
import { devicesLine, nameList } from '../chat/prompt.js';
import { readWait } from '../agents/questions.js';
import { lookName } from './display.js';

/** Every delay of this module, in ms. */
export const DEVICE_DELAYS = {
  keyAsk: 8000, // a friend's new key is asked about this long after it came
  keyRetry: 5000, // …and again this long later while a card is open
  lockRetry: 3000, // the device-lock question while an important card is open, or after it went unanswered
  awayLine: 3000, // the line after the bot hopped to another device
  calendarCatchUp: 3000, // after a greeting or the lock, the calendar and desk ask the others
  roll: 1500, // how long "where are you?" collects answers
  callWait: 20000, // a forwarded request that does not wait for the person
  personExtra: 30000, // …and one that does: its own wait and this much more
};

export const LIGHT = '#3EF2E0';
export const REF_CHARS = 8;
const DEVICE_CHARS = 40;
const WAITING_CMDS = new Set(['ask', 'show', 'listen']);

export const LINES = {
  away: "I'm on your other device now. Click me to bring me back.",
  here: "I'm here!",
  lockNo: "Okay, it won't get your lock. You can sign it out under Account, Your devices.",
  tooBig: 'That answer was too big to bring across.',
  lost: "I've lost my connection, so I can't see your other devices right now. I'll keep trying.",
  noneYet: 'No other devices yet. Add one from Account.',
  signIn: 'Sign in under Account to have me on your phone too.',
  keyNote: "Messages wait until you answer. If you aren't sure, ask them another way first.",
};

/** How long a forwarded request waits for the other device, in ms. */
export function forwardLimit(cmd, args, d = DEVICE_DELAYS) {
  if (!WAITING_CMDS.has(cmd)) return d.callWait;
  return readWait(args?.wait_seconds) * 1000 + d.personExtra;
}

const upperFirst = (s) => (s ? s[0].toUpperCase() + s.slice(1) : s);

/** A device as it is spoken of: "your Linux computer", "your browser", "your other device". */
export function spoken(name) {
  const n = typeof name === 'string' ? name.trim() : '';
  if (!n) return 'your other device';
  if (n === 'Browser') return 'your browser';
  return `your ${n}`;
}

const DEVICE_Q = [
  /\bwhere are you\b/,
  /\bwhich (?:device|computer|phone)\b/,
  /\b(?:what's|whats|what is) (?:connected|linked|on)\b/,
  /\bmy devices\b/,
  /\bdevices\b/,
  /\bconnected\b/,
  /\bstatus\b/,
  /\bis my (?:phone|computer|laptop|tablet) (?:on|awake|asleep|online)\b/,
];

/** Whether a line asks where the bot is or which devices are on. */
export function isDeviceQuestion(line) {
  const s = String(line ?? '').toLowerCase().replace(/[’‘]/g, "'");
  return DEVICE_Q.some((re) => re.test(s));
}

export function createDevices(ctx, d = DEVICE_DELAYS) {
  const name = deviceKind();
  const timers = ctx.timers;
  const now = () => ctx.clock.now();
  const friends = () => ctx.friends ?? null;
  const say = (text, secs) => ctx.botSay(text, secs, { asked: true });
  const play = (...acts) => { try { ctx.pet?.queueAll?.(acts); } catch { /* busy elsewhere */ } };
  const cards = () => ctx.cards ?? null;
  const openKind = () => (cards()?.isOpen?.() ? cards().kind?.() ?? '' : null);
  const away = () => !!friends()?.away;
  const greeted = () => !!friends()?.ready || !!friends()?.sideReady;
  const fresh = () => now() < (Number(ctx.linkedUntil) || 0);
  const deviceOf = (v) => cutChars(plain(typeof v === 'string' ? v : ''), DEVICE_CHARS).trim();

  const takers = new Map();
  const calls = new Map(); // ref -> resolve(value | null)
  let roll = null; // {ref, seen: [{device, has}], end()}
  let wasAway = away();
  let awayTimer = null;

  function newRef() {
    let s = '';
    for (let i = 0; i < REF_CHARS; i++) s += Math.floor(ctx.random() * 36).toString(36);
    return s;
  }

  /** Sends an own-device value; answers whether it went. */
  async function send(value) {
    const f = friends();
    if (typeof f?.self !== 'function') return false;
    try { return (await f.self(value)) === true; } catch { return false; }
  }

  /**
   * The one owner of an own-device kind ("desk", "cal", "pipe", "safe"…). The kind "*" sees every
   * value first and keeps it by answering true (the jobs' own traffic).
   */
  function take(kind, fn) {
    if (typeof kind === 'string' && typeof fn === 'function') takers.set(kind, fn);
  }

  // ---- away and back ----

  /** The channel waits longer for requests made while the bot is on the other device. */
  function tellChannel(on) {
    try { Promise.resolve(ctx.invoke('agent_away', { on })).catch(() => {}); } catch { /* outside the app */ }
  }

  function cancelAwayLine() {
    if (awayTimer !== null) timers.clearTimeout(awayTimer);
    awayTimer = null;
  }

  function noteAway() {
    const on = away();
    if (on === wasAway) return;
    wasAway = on;
    tellChannel(on);
    cancelAwayLine();
    if (!on) return;
    awayTimer = timers.setTimeout(() => {
      awayTimer = null;
      if (!away()) return;
      play('wave', 'sleep');
      say(LINES.away, 5);
    }, d.awayLine);
  }

  /** Brings the bot back to this device when it is away; answers whether it did. */
  function comeBackHere() {
    const f = friends();
    if (!f?.away) return false;
    try { f.comeBack?.(); } catch { /* the relay reconnects on its own */ }
    noteAway();
    cancelAwayLine();
    play('wake', 'wave');
    say(LINES.here, 2.5);
    return true;
  }

  // ---- agent requests passed on ----

  async function forwardCall(cmd, args, level) {
    const ref = newRef();
    const limit = forwardLimit(cmd, args, d);
    let timer = null;
    const answer = new Promise((resolve) => {
      calls.set(ref, resolve);
      timer = timers.setTimeout(() => {
        const bot = ctx.bot?.name ?? 'The bot';
        resolve({ text: `${bot} is on the person's other device, and it didn't answer in time. It may be off or asleep.` });
      }, limit);
    });
    let result = null;
    if (await send({ kind: 'call', ref, cmd, args, level })) result = await answer;
    timers.clearTimeout(timer);
    calls.delete(ref);
    if (result == null) comeBackHere();
    return result;
  }

  function settle(ref, value) {
    const resolve = calls.get(ref);
    if (!resolve) return;
    calls.delete(ref);
    resolve(value);
  }

  async function runCall(v) {
    const agents = ctx.agents;
    if (typeof agents?.call !== 'function' || away() || typeof v.cmd !== 'string') return;
    let result;
    try { result = await agents.call(v.cmd, v.args, v.level); } catch (e) { result = { error: String(e?.message ?? e) }; }
    if (!await send({ kind: 'reply', ref: v.ref, result })) {
      await send({ kind: 'reply', ref: v.ref, result: { text: LINES.tooBig } });
    }
  }

  // ---- own-device values ----

  function onSelfValue(v) {
    if (!v || typeof v !== 'object' || typeof v.kind !== 'string') return;
    const first = takers.get('*');
    if (first) {
      try { if (first(v) === true) return; } catch { /* the value goes on */ }
    }
    switch (v.kind) {
      case 'call': runCall(v); return;
      case 'reply': settle(v.ref, v.result ?? null); return;
      case 'bkOk': settle(v.ref, v); return;
      case 'nobody':
        settle(v.ref, null);
        if (roll && roll.ref === v.ref) roll.end();
        return;
      case 'who':
        if (!away()) send({ kind: 'here', device: name, fresh: fresh() });
        return;
      case 'here': {
        if (!away()) return;
        cancelAwayLine();
        const device = spoken(deviceOf(v.device));
        play('wave', 'sleep');
        if (v.fresh === true) {
          say(`${upperFirst(device)} is connected! I hopped over there. Click me to bring me back.`, 5);
          if (openKind() === 'account') cards().closeCard();
          send({ kind: 'met', device: name });
        } else {
          say(`I'm on ${device} now. Click me to bring me back.`, 5);
        }
        return;
      }
      case 'met':
        if (!away() && fresh()) say(`All set. I'm linked with ${spoken(deviceOf(v.device))} too. Ask me "where are you?" any time.`, 5);
        return;
      case 'roll':
        if (typeof v.ref === 'string') send({ kind: 'present', ref: v.ref, device: name, has: !away() });
        return;
      case 'present':
        if (roll && roll.ref === v.ref) roll.seen.push({ device: deviceOf(v.device), has: v.has === true });
        return;
      default: {
        const fn = takers.get(v.kind);
        if (fn) {
          try { Promise.resolve(fn(v)).catch(() => {}); } catch { /* the owner's trouble */ }
        }
      }
    }
  }

  // ---- relay events ----

  /** The antenna lights while the relay is greeted and a friend is online. */
  function friendLight() {
    const f = friends();
    let on = false;
    if (f?.ready && f.list instanceof Map) {
      for (const e of f.list.values()) if (e?.online) { on = true; break; }
    }
    try { ctx.botModel?.setLight?.(on ? LIGHT : null); } catch { /* a model without a lamp */ }
    return on;
  }

  /** Greeted, or the lock came: the calendar and the desk ask the other devices for what is
   * newer, a moment later. Asked on both, since a want sealed before the lock is there is lost. */
  function askOthers() {
    timers.setTimeout(() => {
      Promise.resolve(ctx.calendar?.catchUp()).catch(() => {});
      ctx.desk?.askOthers?.();
    }, d.calendarCatchUp);
  }

  function onRelayEvent(ev) {
    switch (ev?.t) {
      case 'status': noteAway(); Promise.resolve(ctx.cloud?.look?.()).catch(() => {}); break;
      case 'side': send({ kind: 'who' }); Promise.resolve(ctx.cloud?.look?.()).catch(() => {}); break;
      case 'lock': Promise.resolve(ctx.cloud?.again?.()).catch(() => {}); askOthers(); break;
      // Greeted: the room's pictures ask the other devices for the large copies they lack.
      case 'line': askOthers(); ctx.room?.photos?.nudge?.(); break;
      default: break;
    }
    friendLight();
  }

  // ---- where are you ----

  function rollCall() {
    return new Promise((resolve) => {
      const ref = newRef();
      let timer = null;
      const r = {
        ref,
        seen: [],
        end() {
          if (roll !== r) return;
          roll = null;
          timers.clearTimeout(timer);
          resolve(r.seen);
        },
      };
      roll?.end();
      roll = r;
      timer = timers.setTimeout(() => r.end(), d.roll);
      send({ kind: 'roll', ref }).then((sent) => { if (!sent) r.end(); });
    });
  }

  async function accountDevices() {
    const cloud = ctx.cloud;
    if (!cloud?.signedIn || typeof cloud.devices !== 'function') return [];
    try {
      const list = await cloud.devices();
      return (Array.isArray(list) ? list : []).filter((x) => x && !x.me).map((x) => deviceOf(x.name));
    } catch { return []; }
  }

  async function whereAreYou(line) {
    if (!isDeviceQuestion(line)) return false;
    const [seen, account] = await Promise.all([rollCall(), accountDevices()]);
    const out = [`I'm ${away() ? 'resting' : 'here'} on this ${name}.`];
    if (seen.length) {
      const also = seen.map((s) => spoken(s.device) + (s.has ? " (that's where I am now)" : ''));
      out.push(`Also on: ${nameList(also)}.`);
    }
    // Account devices that answered are taken off by name, one each.
    const quiet = [...account];
    for (const s of seen) {
      const i = quiet.indexOf(s.device);
      if (i >= 0) quiet.splice(i, 1);
    }
    if (!greeted() && account.length) {
      out.push(LINES.lost);
    } else if (quiet.length) {
      const names = upperFirst(quiet.map(spoken).join(' and '));
      out.push(quiet.length === 1 ? `${names} isn't answering. It may be closed or asleep.`
        : `${names} aren't answering. They may be closed or asleep.`);
    } else if (!seen.length && !account.length) {
      out.push(ctx.cloud?.signedIn ? LINES.noneYet : LINES.signIn);
    }
    play('wave');
    say(out.join(' '), 6);
    return true;
  }

  /** A sentence about the other devices for the brain, or ''. */
  function devicesContext(line) {
    return devicesLine(line, {
      signedIn: !!ctx.cloud?.signedIn,
      connected: greeted(),
      devices: (ms) => ctx.pipe?.devices?.(ms) ?? [],
    });
  }

  // ---- the questions ----

  /** A card with a title, a note and a yes and "No" button; null when no card can open. */
  function questionCard(kind, title, note, yesLabel) {
    const c = cards();
    const card = c?.openCard?.(kind);
    if (!card) return null;
    const h = ctx.el('h3');
    h.textContent = title;
    card.append(h);
    if (note) {
      const p = ctx.el('p', 'note');
      p.textContent = note;
      card.append(p);
    }
    const row = ctx.el('div', 'row');
    const yes = ctx.el('button', 'yes');
    const no = ctx.el('button', 'no');
    yes.type = 'button';
    no.type = 'button';
    yes.textContent = yesLabel;
    no.textContent = 'No';
    row.append(yes, no);
    card.append(row);
    c.addClose?.();
    return { card, yes, no };
  }

  /**
   * Asks until answered: `blocked()` holds the question back (tried again `every` ms later); a
   * card that goes without an answer (put aside by another) is asked again, at most `every` ms
   * after it went. Resolves true or false.
   */
  function askUntilAnswered({ kind, title, note, yesLabel, blocked, every, shown }) {
    return new Promise((resolve) => {
      let watch = null;
      const again = () => timers.setTimeout(attempt, every);
      function attempt() {
        if (blocked()) { again(); return; }
        const q = questionCard(kind, title, note, yesLabel);
        if (!q) { resolve(false); return; }
        shown?.();
        const done = (yes) => {
          timers.clearInterval(watch);
          if (cards()?.node === q.card) cards().closeCard();
          resolve(yes);
        };
        q.yes.addEventListener('click', () => done(true));
        q.no.addEventListener('click', () => done(false));
        watch = timers.setInterval(() => {
          if (cards()?.node === q.card) return;
          timers.clearInterval(watch);
          attempt();
        }, every);
      }
      attempt();
    });
  }

  /** The device lock asks before it hands its key to a device that joined the account. */
  async function askLock(deviceName) {
    const n = deviceOf(deviceName);
    const title = n ? `${upperFirst(spoken(n))} just joined your account. Is this you?`
      : 'A new device just joined your account. Is this you?';
    const yes = await askUntilAnswered({
      kind: 'knock', title, note: '', yesLabel: "Yes, it's me",
      blocked: () => IMPORTANT_CARDS.includes(openKind()),
      every: d.lockRetry,
      shown: () => play('surprised'),
    });
    if (!yes) say(LINES.lockNo, 5);
    return yes;
  }

  // A friend's new key waits for the person: id -> {key, timer}.
  const newKeys = new Map();

  function dropKeyQuestion(id) {
    const k = newKeys.get(id);
    if (!k) return;
    newKeys.delete(id);
    if (k.timer !== null) timers.clearTimeout(k.timer);
    if (k.card && cards()?.node === k.card) cards().closeCard();
  }

  function askKey(id, key) {
    const k = newKeys.get(id);
    if (!k || k.key !== key) return;
    k.timer = null;
    if (openKind() !== null) { k.timer = timers.setTimeout(() => askKey(id, key), d.keyRetry); return; }
    const f = friends();
    const entry = f?.list instanceof Map ? f.list.get(id) : null;
    const q = questionCard('approve', `${lookName(entry)} has a new device. Is that right?`, LINES.keyNote, "Yes, it's them");
    if (!q) return;
    k.card = q.card;
    const answer = (yes) => {
      if (newKeys.get(id) !== k) return;
      newKeys.delete(id);
      if (cards()?.node === q.card) cards().closeCard();
      try { if (yes) f.acceptKey(id); else f.refuseKey(id); } catch { /* the key stays waiting */ }
    };
    q.yes.addEventListener('click', () => answer(true));
    q.no.addEventListener('click', () => answer(false));
    // Put aside by another card: asked again while the key still waits.
    const watch = timers.setInterval(() => {
      if (newKeys.get(id) !== k) { timers.clearInterval(watch); return; }
      if (cards()?.node === q.card) return;
      timers.clearInterval(watch);
      k.card = null;
      askKey(id, key);
    }, d.keyRetry);
  }

  function keyChanged(id, key) {
    dropKeyQuestion(id);
    if (typeof key !== 'string' || !key) return;
    const k = { key, timer: null, card: null };
    newKeys.set(id, k);
    k.timer = timers.setTimeout(() => askKey(id, key), d.keyAsk);
  }

  // A page loaded again starts here: the channel may still hold the last page's word.
  tellChannel(wasAway);
  const lock = ctx.lock;
  if (lock) lock.ask = askLock;
  const f = friends();
  if (f) {
    f.keyChanged = keyChanged;
    f.keySettled = dropKeyQuestion;
  }

  const devices = {
    name, take, onSelfValue, onRelayEvent, forwardCall, comeBackHere, whereAreYou, devicesContext, friendLight,
  };
  ctx.devices = devices;
  ctx.whereAreYou = whereAreYou;
  ctx.callBack = comeBackHere;
  ctx.forwardToAway = forwardCall;
  ctx.friendLight = friendLight;
  return devices;
}
