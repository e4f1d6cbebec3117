// The Sign in card: the signed-out section of the Account card. The person signs in with an
// e-mail code (or the e-mail's link, tapped on any device), with a code another device of theirs
// shows, by scanning the QR code this card shows with a signed-in phone, or with Google (the
// native side runs the browser part). E-mail sign-in links opened here come through
// ctx.cloud.signInByInvite.
//
// createSignIn(ctx) registers the section "signin" (ctx.account.provideSection) and hands the
// cloud client its invite handler; it sets nothing on ctx itself. It reads ctx.cloud, ctx.account,
// ctx.cards, ctx.lock (myPrint), ctx.store ("adult"), ctx.clock, ctx.timers, ctx.invoke
// (google_sign_in), ctx.pet, ctx.botSay, ctx.siteBase, ctx.inApp, and sets ctx.linkedUntil after a
// sign-in by code.
import { textMakers } from '../page/helpers.js';
import { qrSvg, siteLink } from '../friends/qr.js';
import { LINKED_MS } from '../bot/codes.js';

export const SIGNIN_DELAYS = {
  poll: 2000, // the e-mail code and scan-in waits
  focus: 50,
  askFor: 9 * 60000, // a scan-in code is asked for again after this
};

export const LINES = {
  age: 'New accounts are for adults, 18 and older. Tick the box if that is you, then sign in.',
  googleAge: 'New accounts are for adults, 18 and older.',
  google: "Google didn't sign you in. Try again, or use your email.",
  failed: 'Something went wrong.',
  byCode: 'Signed in! Now I remember you on every computer.',
  byLink: 'Signed in! Now I remember you on every device.',
  signingIn: 'Signing you in…',
  scanLabel: 'Scan with your phone camera',
};

/** Whether what is typed submits by itself: six letters for a device code, six digits for an e-mail code. */
export function autoSubmits(step, value) {
  const v = String(value ?? '');
  if (step === 'device') return (v.match(/[A-Za-z]/g) ?? []).length === 6;
  if (step === 'code') return (v.match(/[0-9]/g) ?? []).length === 6;
  return false;
}

/** What the scan-in QR code holds: the "ok" code link, and "~" and the fingerprint when there is one. */
export function scanInText(code, print, base) {
  return siteLink('ok', code, base) + (print ? `~${print}` : '');
}

/** "this Linux computer", "this browser". */
export function deviceWords(kind) {
  return /^browser$/i.test(String(kind ?? '')) ? 'this browser' : `this ${kind}`;
}

const failText = (e, fallback = LINES.failed) => (e && typeof e.message === 'string' && e.message ? e.message : fallback);

export function createSignIn(ctx, d = SIGNIN_DELAYS) {
  const { el, button } = textMakers(ctx);
  const cloud = ctx.cloud;
  const say = (line, secs) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const cheer = () => ctx.pet?.queueAll?.(['excited', 'wave']);
  const adult = () => ctx.store.get('adult') === 'yes';
  const now = () => ctx.clock.now();
  const fresh = () => ({ step: 'email', email: '', error: '', over18: false, num: null, code: '' });

  let state = fresh();
  let ask = null; // {code, secret, until}
  let poll = null; // the one timer the e-mail and scan-in waits share
  let drawn = 0; // each draw's number: a flow whose draw was replaced stops

  const cardOpen = () => ctx.cards?.kind?.() === 'account';
  const current = (n) => n === drawn && cardOpen() && !cloud.signedIn;
  const stopPoll = () => { if (poll !== null) ctx.timers.clearTimeout(poll); poll = null; };
  const later = (fn) => { stopPoll(); poll = ctx.timers.setTimeout(() => { poll = null; fn(); }, d.poll); };
  const redraw = () => ctx.account.redraw();

  function reset(keepEmail = false) {
    const email = keepEmail ? state.email || cloud.email : '';
    state = { ...fresh(), email };
  }

  function signedIn(line) {
    reset();
    cheer();
    say(line, 4);
    redraw();
  }

  function linked() {
    ctx.linkedUntil = now() + LINKED_MS;
  }

  // ---- the form ----

  async function submit(field, btn, tick) {
    const typed = field.value;
    field.disabled = true;
    btn.disabled = true;
    const step = state.step;
    try {
      if (step === 'device') {
        await cloud.claim(typed);
        linked();
        signedIn(`Connected! I'm on ${deviceWords(cloud.deviceKind)} now, with everything I remember.`);
        return;
      }
      if (step === 'email') {
        const email = typed.trim();
        const { num } = await cloud.sendCode(email, adult());
        state = { ...state, step: 'code', email, num, error: '', code: '' };
      } else {
        const over18 = adult() || !!tick?.checked;
        await cloud.verify(state.email, typed, over18);
        signedIn(LINES.byCode);
        return;
      }
    } catch (e) {
      if (e?.code === 'age') state = { ...state, step: 'age', error: LINES.age };
      else state = { ...state, error: failText(e) };
      if (step !== 'email') state.code = typed;
    }
    redraw();
  }

  function errorLine() {
    const p = el('p', 'err', state.error);
    p.hidden = !state.error;
    return p;
  }

  function drawEmail(box, n) {
    const google = el('div', 'google');
    google.hidden = true;
    const gBtn = button('google', 'Continue with Google');
    google.append(gBtn, el('p', 'sep', 'or'));
    box.append(google);
    let scan = null;
    if (ctx.inApp) {
      scan = el('div', 'code scanin');
      scan.hidden = true;
      scan.append(el('div', 'qr'), el('b', '', 'Signed in on your phone?'), el('span', '', 'Scan this with its camera to sign in here.'));
      box.append(scan, el('p', 'sep', 'or use your email'));
    }
    const form = el('form', 'signin');
    // The service's own words say what is wrong with an address, in the error line.
    form.noValidate = true;
    // Not a code: the address keeps its case and spacing.
    const field = el('input', 'field');
    field.type = 'email';
    field.placeholder = 'Your email';
    field.maxLength = 254;
    field.value = state.email;
    field.setAttribute('aria-label', 'Your email');
    const send = button('', 'Send code');
    send.type = 'submit';
    form.append(field, send);
    form.addEventListener('submit', (e) => { e.preventDefault(); submit(field, send); });
    const have = button('link', 'I have a code');
    have.addEventListener('click', () => { state = { ...state, step: 'device', error: '', code: '' }; redraw(); });
    const foot = el('p', 'note small foot');
    foot.append(have, ' · ', button('link privacy', 'Privacy'), ' · ', el('span', '', '18 and older'));
    box.append(form, errorLine(), foot);
    if (scan) scanIn(scan, n);
    startGoogle(google, gBtn, n);
    return field;
  }

  function drawDevice(box) {
    const form = el('form', 'signin');
    const field = el('input', 'upper');
    field.placeholder = 'ABC DEF';
    field.maxLength = 7;
    field.autocapitalize = 'characters';
    field.autocomplete = 'off';
    field.setAttribute('aria-label', 'Code');
    field.value = state.code;
    const add = button('', 'Add');
    add.type = 'submit';
    form.append(field, add);
    form.addEventListener('submit', (e) => { e.preventDefault(); submit(field, add); });
    field.addEventListener('input', () => {
      const up = field.value.toUpperCase();
      if (up !== field.value) field.value = up;
      if (autoSubmits('device', field.value)) submit(field, add);
    });
    const back = button('link', 'Sign in with email instead');
    back.addEventListener('click', () => { state = { ...state, step: 'email', error: '', code: '' }; redraw(); });
    box.append(
      el('p', '', 'On your other device, open Account and tap Add device. Type the code it shows.'),
      form, errorLine(), back,
    );
    return field;
  }

  function drawCode(box, n) {
    const sent = el('p', '', 'Sent to ');
    sent.append(el('b', '', state.email));
    box.append(sent);
    if (state.num !== null && state.num !== undefined) {
      const tap = el('p', 'pick', 'Tap ');
      tap.append(el('b', '', 'Sign in'), ' in the email, on any device, and pick ', el('strong', 'num', String(state.num)));
      box.append(tap, el('p', 'sep', 'or type the code'));
      waitForLink(n);
    }
    const form = el('form', 'signin');
    const field = el('input', 'digits');
    field.inputMode = 'numeric';
    field.placeholder = '123456';
    field.maxLength = 7;
    field.autocomplete = 'one-time-code';
    field.setAttribute('aria-label', 'Code');
    field.value = state.code;
    const go = button('', 'Sign in');
    go.type = 'submit';
    form.append(field, go);
    const label = el('label', 'tick');
    const tick = el('input');
    tick.type = 'checkbox';
    tick.checked = state.over18;
    tick.addEventListener('change', () => { state.over18 = tick.checked; });
    label.append(tick, " I'm 18 or older");
    label.hidden = state.step !== 'age';
    form.addEventListener('submit', (e) => { e.preventDefault(); submit(field, go, tick); });
    field.addEventListener('input', () => {
      if (state.step === 'code' && autoSubmits('code', field.value)) submit(field, go, tick);
    });
    const other = button('link', 'Different email');
    other.addEventListener('click', () => { state = { ...state, step: 'email', error: '', code: '', num: null }; redraw(); });
    box.append(form, label, errorLine(), other);
    return field;
  }

  function draw(box) {
    if (cloud.signedIn) return;
    const n = ++drawn;
    stopPoll();
    const field = state.step === 'device' ? drawDevice(box)
      : state.step === 'email' ? drawEmail(box, n) : drawCode(box, n);
    ctx.timers.setTimeout(() => { if (n === drawn) field.focus?.(); }, d.focus);
  }

  const heading = () => (cloud.signedIn ? '' : state.step === 'device' ? 'Add this device'
    : state.step === 'email' ? 'Sign in' : 'Check your email');

  // ---- waits ----

  function waitForLink(n) {
    later(async () => {
      if (!current(n)) return;
      const r = await cloud.waitCode();
      if (r === true) { signedIn(LINES.byLink); return; }
      if (!current(n)) return;
      if (r === false) { state = { ...state, num: null }; redraw(); return; }
      waitForLink(n);
    });
  }

  async function scanIn(block, n) {
    stopPoll();
    if (!ask || now() >= ask.until) {
      ask = null;
      try {
        ask = { ...(await cloud.ask()), until: now() + d.askFor };
      } catch {
        return;
      }
    }
    // A person's window has no device lock: its code goes without a fingerprint.
    let print = '';
    try { print = ctx.lock ? (await ctx.lock.myPrint()) || '' : ''; } catch { print = ''; }
    if (!current(n)) return;
    // Our own drawing; the service's code is only its data.
    block.querySelector('.qr').innerHTML = qrSvg(scanInText(ask.code, print, ctx.siteBase), { label: LINES.scanLabel });
    block.hidden = false;
    const wait = () => later(async () => {
      if (!current(n)) return;
      if (!ask || now() >= ask.until) { ask = null; scanIn(block, n); return; }
      const r = await cloud.waitFor(ask);
      if (r === true) {
        ask = null;
        linked();
        signedIn(`Signed in! I'm on ${deviceWords(cloud.deviceKind)} now, with everything I remember.`);
        return;
      }
      if (!current(n)) return;
      if (r === false) { ask = null; scanIn(block, n); return; }
      wait();
    });
    wait();
  }

  // ---- Google ----

  async function startGoogle(block, btn, n) {
    if (!ctx.inApp) return;
    const ids = await cloud.googleClients();
    const client = typeof ids?.desktop === 'string' ? ids.desktop : '';
    if (!client || !current(n)) return;
    block.hidden = false;
    btn.addEventListener('click', async () => {
      btn.disabled = true;
      try {
        const result = await ctx.invoke('google_sign_in', { client });
        await cloud.google(result, adult());
        reset();
        cheer();
        say(LINES.byLink, 4);
        redraw();
      } catch (e) {
        const text = typeof e === 'string' ? e : failText(e, '');
        if (!/cancel/i.test(text)) {
          state = { ...state, error: e?.code === 'age' ? LINES.googleAge : text || LINES.google };
          redraw();
        }
      } finally {
        btn.disabled = false;
      }
    });
  }

  // ---- e-mail sign-in links opened here ----

  async function openSignInLink(t) {
    if (cloud.waitingCode()) {
      try {
        await cloud.linkYes(t);
        say(LINES.signingIn, 2);
        return;
      } catch { /* ask which number instead */ }
    }
    let peek;
    try {
      peek = await cloud.linkPeek(t);
    } catch (e) {
      say(failText(e), 4);
      return;
    }
    const device = peek.device;
    const card = ctx.cards.openCard('approve');
    const row = el('div', 'row picks');
    for (const n of peek.choices) {
      const b = button('pick', String(Number(n)));
      b.addEventListener('click', async () => {
        for (const o of row.children) o.disabled = true;
        try {
          await cloud.linkYes(t, Number(n));
        } catch (e) {
          for (const o of row.children) o.disabled = false;
          say(failText(e), 4);
          return;
        }
        if (ctx.cards.node === card) ctx.cards.closeCard();
        say(`Done. ${device} is signing in.`, 4);
      });
      row.append(b);
    }
    card.append(
      el('h3', '', `Sign in on ${device}?`),
      el('p', '', `Tap the number ${device} shows. Not signing in right now? Close this.`),
      row,
    );
    ctx.cards.addClose();
  }

  ctx.account.provideSection('signin', draw, { open: () => { if (!cloud.signedIn) reset(true); }, heading });
  cloud.handleInvites(openSignInLink);
  return { openSignInLink, state: () => state };
}
