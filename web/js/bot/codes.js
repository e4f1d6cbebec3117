// Codes and links that reach the bot: an invitation link, or a six-character code of three kinds,
// "friend" (become friends), "add" (sign this device in to the account that made the code) and
// "ok" (approve another device's sign-in from this one), from a link passed to the app or read
// with the camera. A link from outside is used only after the person says yes in a card.
//
// createCodes(ctx) sets on ctx: codes, codeKind, handleLink, confirmCard, scanCard, approveDevice,
// and friendJoinAt (when a friend code was last sent) and linkedUntil (the end of the minute after
// this device signed in by a code). It looks up, when called: cards (the card frame: openCard,
// closeCard, node, addClose), friends
// {ready, send(msg) -> sent, learnPairKey(key), expectPairKey(key)}, cloud {signedIn, deviceKind,
// claim(code), peek(code) -> device name, approve(code), signInByInvite(code)}, scanCode(box,
// onText) -> a promise of {stop()}, chat, pet, botSay.
export const SITE_HOST = 'quorins.app';
export const READY_TRIES = 20;
export const READY_MS = 500;
export const WATCH_MS = 500;
export const LINKED_MS = 60000;

const CODE_RE = /(?<![A-Za-z0-9])(add|friend|ok)[/#]+([A-Za-z0-9]{6})(?![A-Za-z0-9])(?:~([A-Za-z0-9_.-]{16,60})(?![A-Za-z0-9_.-]))?/i;
const INVITE_RE = new RegExp(
  `(?:${SITE_HOST.replace(/\./g, '\\.')}/in#|quorins://in/)([A-Za-z0-9_-]{20,40})(?![A-Za-z0-9_-])`, 'i',
);

export const LINES = {
  offline: "I can't reach the internet right now. Try the code again in a moment.",
  alreadyIn: "This phone is already signed in. You're all set.",
  notCode: "That's not a Quorins code. Try another?",
  careful: "Careful: that's a code to sign in to your account, not a friend code. I didn't use it.",
  addHere: "That code is for adding a device that isn't signed in yet. Scan it from that one.",
  refused: "I need the camera for that. You can let me use it in your phone's settings.",
  noCamera: "I can't find a camera here. Type the code instead.",
  signInFirst: 'Sign in on this phone first, then scan the code again.',
  approved: "Done! It's signed in. See you over there.",
};

/** {kind, code (upper case), key} of the first code link in the text, or null. */
export function parseCode(text) {
  const m = CODE_RE.exec(String(text ?? ''));
  if (!m) return null;
  return { kind: m[1].toLowerCase(), code: m[2].toUpperCase(), key: m[3] ?? null };
}

/** "add", "friend", "ok", or the empty text. */
export function codeKind(text) {
  return parseCode(text)?.kind ?? '';
}

/** The invite code of an invitation link, or null. */
export function inviteCode(text) {
  return INVITE_RE.exec(String(text ?? ''))?.[1] ?? null;
}

/** "an" before a vowel, else "a". */
export const articleFor = (name) => (/^[aeiou]/i.test(name) ? 'an' : 'a');

const errorText = (e) => String(e?.message ?? e ?? 'Something went wrong.');

export function createCodes(ctx) {
  const say = (text, secs) => (ctx.botSay ?? ctx.say)?.(text, secs);
  const queue = (acts) => ctx.pet?.queueAll?.(acts);
  const valueOf = (v) => (typeof v === 'function' ? v() : v);
  const signedIn = () => !!valueOf(ctx.cloud?.signedIn);
  const relayReady = () => !!valueOf(ctx.friends?.ready);
  const sleep = (ms) => new Promise((r) => ctx.timers.setTimeout(r, ms));
  const openCardNode = () => ctx.cards?.node ?? null;

  function thisDevice() {
    const kind = valueOf(ctx.cloud?.deviceKind);
    if (typeof kind === 'string' && /^browser$/i.test(kind)) return 'this browser';
    if (typeof kind === 'string' && kind) return `this ${kind}`;
    return 'this other device';
  }

  function text(tag, cls, value) {
    const n = ctx.el(tag, cls);
    n.textContent = value;
    return n;
  }

  function closeIfOpen(card) {
    if (openCardNode() === card) ctx.cards?.closeCard?.();
  }

  /** A card "approve" with a title, a note and two buttons: yes label and "No". */
  function approveCard(title, note, yesLabel) {
    const card = ctx.cards?.openCard?.('approve');
    if (!card) return null;
    card.append(text('h3', '', title), text('p', 'note', note));
    const row = ctx.el('div', 'row');
    const yes = text('button', 'yes', yesLabel);
    const no = text('button', 'no', 'No');
    yes.type = 'button';
    no.type = 'button';
    row.append(yes, no);
    card.append(row);
    ctx.cards?.addClose?.();
    return { card, yes, no };
  }

  /** Asks the person; resolves true only on the yes button. Without cards nothing is asked: false. */
  function confirmCard(title, note, yesLabel) {
    const c = approveCard(title, note, yesLabel);
    if (!c) return Promise.resolve(false);
    return new Promise((resolve) => {
      c.no.addEventListener('click', () => { closeIfOpen(c.card); resolve(false); });
      c.yes.addEventListener('click', () => { closeIfOpen(c.card); resolve(true); });
    });
  }

  async function joinFriend(code) {
    for (let i = 0; i < READY_TRIES && !relayReady(); i++) await sleep(READY_MS);
    let sent = false;
    if (relayReady()) {
      try { sent = ctx.friends.send({ t: 'join', code }) !== false; } catch { sent = false; }
    }
    if (sent) ctx.friendJoinAt = ctx.clock.now();
    else say(LINES.offline, 4);
  }

  async function addDevice({ code, key }, confirmed) {
    if (signedIn()) { say(LINES.alreadyIn, 3.5); return; }
    if (!confirmed) {
      const yes = await confirmCard('Sign this device in?',
        "This link signs this device in to a Quorins account, with that account's bot and everything it remembers. Only say yes if you just made this code yourself, on your own device.",
        'Yes, sign in');
      if (!yes) return;
    }
    try {
      if (key) ctx.friends?.learnPairKey?.(key);
      await ctx.cloud.claim(code);
    } catch (e) {
      say(errorText(e), 4);
      return;
    }
    ctx.linkedUntil = ctx.clock.now() + LINKED_MS;
    queue(['excited', 'wave']);
    say(`Connected! I'm on ${thisDevice()} now, with everything I remember.`, 4);
  }

  /** Resolves false when the text is neither an invitation nor a code link, else true once handled. */
  async function handleLink(link, confirmed = false) {
    const invite = inviteCode(link);
    if (invite) {
      await ctx.cloud?.signInByInvite?.(invite);
      return true;
    }
    const c = parseCode(link);
    if (!c) return false;
    if (c.kind === 'ok') {
      await approveDevice(c.code, c.key);
    } else if (c.kind === 'friend') {
      if (!confirmed) {
        const yes = await confirmCard('Add a friend?',
          "This link is someone's friend code. Friends can send you messages, gifts and visits. Only say yes if you know who sent it.",
          'Yes, add them');
        if (!yes) return true;
      }
      await joinFriend(c.code);
    } else {
      await addDevice(c, confirmed);
    }
    return true;
  }

  async function approveDevice(code, key) {
    if (!signedIn()) { say(LINES.signInFirst, 4); return; }
    let name;
    try {
      name = await ctx.cloud.peek(code);
    } catch (e) {
      say(errorText(e), 4);
      return;
    }
    name = typeof name === 'string' && name.trim() ? name.trim() : 'new device';
    if (name === 'Browser') name = 'web browser';
    const c = approveCard(`Sign in on ${articleFor(name)} ${name}?`,
      "It gets your bot and everything it remembers. Only say yes to a device you're using right now.",
      'Yes, sign it in');
    if (!c) return;
    c.no.addEventListener('click', () => closeIfOpen(c.card));
    c.yes.addEventListener('click', async () => {
      c.yes.disabled = true;
      try {
        await ctx.cloud.approve(code);
      } catch (e) {
        c.yes.disabled = false;
        say(errorText(e), 4);
        return;
      }
      if (key) ctx.friends?.expectPairKey?.(key);
      closeIfOpen(c.card);
      queue(['excited', 'wave']);
      say(LINES.approved, 4);
    });
  }

  function scanCard(kind, back) {
    ctx.chat?.close?.(true);
    const card = ctx.cards?.openCard?.('scan');
    if (!card) return null;
    const head = ctx.el('div', 'side-head');
    if (typeof back === 'function') {
      const b = text('button', 'corner back', 'Back');
      b.type = 'button';
      b.setAttribute('aria-label', 'Back');
      b.addEventListener('click', () => back());
      head.append(b);
    }
    head.append(text('h3', '', 'Scan a code'));
    const box = ctx.el('div', 'scanbox');
    box.append(ctx.el('div', 'aim'));
    const note = kind === 'friend' ? "Point at your friend's code, on their screen."
      : kind === 'device' ? 'Point at the code on your other device.' : 'Point at a Quorins code.';
    card.append(head, box, text('p', 'note', note));
    ctx.cards?.addClose?.();

    let scanner = null;
    let stopped = false;
    let read = false;
    const stopCamera = () => {
      stopped = true;
      try { scanner?.stop?.(); } catch { /* already off */ }
    };
    const watchdog = ctx.timers.setInterval(() => {
      if (openCardNode() === card && card.isConnected !== false) return;
      ctx.timers.clearInterval(watchdog);
      stopCamera();
    }, WATCH_MS);

    function onText(found) {
      if (read) return;
      read = true;
      ctx.timers.clearInterval(watchdog);
      stopCamera();
      const k = codeKind(found);
      if (!k) {
        say(LINES.notCode, 3.5);
        scanCard(kind, back);
        return;
      }
      if (kind === 'friend' && k === 'ok') {
        queue(['confused']);
        say(LINES.careful, 6);
        if (typeof back === 'function') back();
        else closeIfOpen(card);
        return;
      }
      closeIfOpen(card);
      if (k === 'add' && signedIn()) say(LINES.addHere, 5);
      // An add code passed off as a friend's would move the bot into another account: it asks.
      else handleLink(found, !(kind === 'friend' && k === 'add'));
    }

    Promise.resolve()
      .then(() => {
        if (typeof ctx.scanCode !== 'function') throw new Error('no camera scanner');
        return ctx.scanCode(box, onText);
      })
      .then((s) => {
        scanner = s;
        if (stopped) { stopCamera(); return; }
        say(kind === 'friend' ? 'Point me at their code.' : 'Point me at the code.', 3);
      }, (e) => {
        if (openCardNode() !== card) return;
        box.replaceChildren();
        box.classList.add('off');
        const refused = e?.name === 'NotAllowedError' || e?.name === 'SecurityError' || e?.refused === true;
        say(refused ? LINES.refused : LINES.noCamera, 5);
      });
    return card;
  }

  const api = { codeKind, handleLink, confirmCard, scanCard, approveDevice };
  ctx.codes = api;
  Object.assign(ctx, api);
  ctx.friendJoinAt = null;
  ctx.linkedUntil = 0;
  return api;
}
