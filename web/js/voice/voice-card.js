// The Voice card: a big button to talk now, tiles for reading aloud, the wake phrase, the natural
// voice and the push-to-talk key, a line saying how the bot hears right now, and the choice of
// how it hears and talks (Built-in, Quorins Voice or the person's own key) with the key form and
// the voice picker.
//
// createVoiceCard(ctx) provides the card "voice" (ctx.menus.provideCard) and sets ctx.openVoice.
// It looks up, when called: ctx.cards, ctx.voice (ownKey, cloud, earsSetUp, earsReady, modes),
// ctx.talk, ctx.natural, ctx.speaking, ctx.downloadCard, ctx.cloud, ctx.botSay, ctx.setVoiceOn.
import { svg } from '../ui/icons.js';
import { NATURAL_SIZE } from './natural.js';
import { TALK_KEY } from './talk.js';

export const MODES = [
  { key: 'built', name: 'Built-in', line: 'Free, private', icon: 'bot' },
  { key: 'quo', name: 'Quorins Voice', line: 'Live, lifelike', icon: 'voice' },
  { key: 'own', name: 'My own key', line: 'Your service', icon: 'key' },
];
export const KEY_PROVIDERS = [
  { key: 'deepgram', name: 'Deepgram', live: true },
  { key: 'elevenlabs', name: 'ElevenLabs', live: true },
  { key: 'openai', name: 'OpenAI', live: false },
];
/** Voices of Quorins Voice a bot may take. */
export const QUO_VOICES = [
  { id: 'dg:aura-2-thalia-en', name: 'Thalia' },
  { id: 'dg:aura-2-andromeda-en', name: 'Andromeda' },
  { id: 'dg:aura-2-luna-en', name: 'Luna' },
  { id: 'dg:aura-2-apollo-en', name: 'Apollo' },
  { id: 'dg:aura-2-arcas-en', name: 'Arcas' },
  { id: 'dg:aura-2-zeus-en', name: 'Zeus' },
];
// Icons of this card that the page's set does not have.
const circle = (cx, cy, r) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;
export const CARD_ICONS = Object.freeze({
  ear: ['M7 10a5 5 0 0 1 10 0c0 3-3 4-3 7a3 3 0 0 1-6 0', 'M10 10a2 2 0 0 1 4 0'],
  spark: ['M12 3v4', 'M12 17v4', 'M3 12h4', 'M17 12h4', 'M6 6l2.5 2.5', 'M15.5 15.5L18 18', 'M6 18l2.5-2.5', 'M15.5 8.5L18 6'],
  keys: ['M3 7h18v10H3z', 'M6 10h1', 'M9 10h1', 'M12 10h1', 'M15 10h1', 'M18 10h0', 'M8 14h8'],
  key: [circle(8, 12, 4), 'M12 12h9', 'M18 12v3', 'M21 12v2'],
});

const NATURAL_TAIL = ` Natural voice is a ${NATURAL_SIZE} download, once, then it works offline too.`;

const providerName = (p) => KEY_PROVIDERS.find((x) => x.key === p)?.name ?? 'The provider';
const isLive = (p) => !!KEY_PROVIDERS.find((x) => x.key === p)?.live;

/** The mode the card shows: the stored one, else Quorins Voice when signed in, else Built-in. */
export function shownMode(stored, signedIn) {
  if (MODES.some((m) => m.key === stored)) return stored;
  return signedIn ? 'quo' : 'built';
}

/** The small line and the fine print: how the bot hears right now. */
export function hearsNow({ cloudMode, ownMode, provider, server, ready, bot, site, device = 'this computer' }) {
  let small, fine;
  if (cloudMode) {
    small = 'Live, with Quorins Voice';
    fine = `Quorins Voice hears you live. What you say goes through ${site} to turn it into words, and isn't kept.`;
  } else if (ownMode) {
    const name = providerName(provider);
    small = `With your ${name} key`;
    fine = `Your key stays on ${device} and is only sent to ${name}. What we say goes to them, and they bill you for it.`;
  } else if (server) {
    small = `With ${server.name}`;
    fine = `${server.name} on this computer turns what you say into words.`;
  } else if (ready) {
    small = 'Right here, private';
    fine = `${bot} hears you right here. Nothing leaves ${device}.`;
  } else {
    small = 'Gets its ears the first time';
    fine = `The first talk gets ${bot}'s ears (63 MB, once). After that it works offline and nothing leaves ${device}.`;
  }
  return { small, fine: fine + NATURAL_TAIL };
}

export function createVoiceCard(ctx) {
  const store = ctx.store;
  let shownProvider = 'deepgram';
  let drawing = 0; // the latest drawing; an older one stops when it resumes

  const botName = () => String(ctx.bot?.name ?? 'Dez');
  const say = (text, secs) => (ctx.botSay ?? ctx.say)?.(text, secs, { asked: true });
  const v = () => ctx.voice ?? {};
  const keyClient = () => v().ownKey ?? null;
  const device = () => ctx.thisDevice ?? 'this computer';
  const desktopMain = () => !!ctx.inApp && !!ctx.onDesktop && !ctx.personWindow;
  const call = (f, ...a) => { try { return typeof f === 'function' ? f(...a) : undefined; } catch { return undefined; } };
  const siteHost = () => {
    const raw = ctx.siteBase ?? '';
    try { return new URL(String(raw)).host || String(raw); } catch { return String(raw) || 'our site'; }
  };

  const icon = (name) => svg(ctx.doc, CARD_ICONS[name] ?? name);

  function node(tag, cls, text) {
    const e = ctx.el(tag, cls);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function button(cls, text, title) {
    const b = node('button', cls, text);
    b.type = 'button';
    if (title) b.title = title;
    return b;
  }
  function tile(cls, iconName, label, title) {
    const b = button(`tile ${cls}`, undefined, title);
    const span = node('span', 'label');
    // A key name like Ctrl+Shift+Space breaks after a "+", never inside a word.
    String(label).split(/(?<=\+)/).forEach((part, i) => {
      if (i) span.append(ctx.doc.createElement('wbr'));
      span.append(part);
    });
    b.append(icon(iconName), span);
    return b;
  }

  const current = (card) => ctx.cards?.node === card && ctx.cards?.kind?.() === 'voice';

  async function openVoice() {
    const card = ctx.cards?.openCard?.('voice');
    if (!card) return null;
    const my = ++drawing;
    card.classList.add('loading');
    ctx.cards.addClose?.();
    let server = null;
    let ready = false;
    try { await keyClient()?.keyStatus?.(); } catch { /* no key then */ }
    try { server = (await v().earsSetUp?.()) ?? null; } catch { server = null; }
    if (!server) { try { ready = !!(await v().earsReady?.()); } catch { ready = false; } }
    if (my !== drawing || !current(card)) return null;
    draw(card, { server, ready });
    return card;
  }

  function redraw() {
    const card = ctx.cards?.node;
    if (card && ctx.cards.kind?.() === 'voice') Promise.resolve(openVoice()).catch(() => {});
  }

  function draw(card, { server, ready }) {
    card.classList.remove('loading');
    for (const c of [...card.children]) if (!c.classList.contains('close')) c.remove();
    const bot = botName();
    const cloudMode = !!call(v().cloudVoiceMode);
    const ownMode = !!call(v().ownKeyMode);
    const key = keyClient();
    const mode = shownMode(store.get('voiceMode'), !!ctx.cloud?.signedIn);
    const how = hearsNow({ cloudMode, ownMode, provider: key?.provider, server, ready, bot, site: siteHost(), device: device() });

    card.append(node('h3', '', 'Voice'));

    const big = button('talkbig try');
    big.append(icon('mic'), node('span', 'big-label', `Talk to ${bot}`), node('small', 'ears', how.small));
    big.addEventListener('click', () => {
      ctx.cards?.close?.();
      call(ctx.talk?.listenInChat);
    });
    card.append(big);

    const err = node('p', 'err');
    err.hidden = true;
    const showError = (text) => { err.textContent = String(text ?? ''); err.hidden = !text; };

    const tiles = node('div', 'tiles');
    const aloud = tile('aloud', 'voice', 'Out loud');
    const aloudOn = () => store.get('voice') === 'on';
    const drawAloud = () => aloud.classList.toggle('on', aloudOn());
    drawAloud();
    tiles.append(aloud);

    if (!ctx.personWindow) {
      const wake = tile('wake-btn', 'ear', `Hey ${bot}`);
      wake.addEventListener('click', () => { Promise.resolve(call(ctx.talk?.setWake, !call(ctx.talk?.wakeOn))).catch(() => {}); });
      tiles.append(wake);
    }

    let hd = null;
    if (mode !== 'quo') {
      hd = tile('hd', 'spark', 'Natural voice', `Sounds like a real voice. ${NATURAL_SIZE}, once, then it works offline.`);
      const drawHd = () => hd.classList.toggle('on', store.get('hd') === 'on');
      drawHd();
      hd.addEventListener('click', async () => {
        if (store.get('hd') === 'on') {
          store.set('hd', 'off');
          drawHd();
          say('Back to my old voice.', 2.5);
          return;
        }
        hd.disabled = true;
        try {
          const load = (progress) => ctx.natural.loadNaturalVoice(progress);
          const dc = ctx.downloadCard;
          await (dc?.fetch ? dc.fetch({ title: 'Getting my natural voice', size: NATURAL_SIZE }, load) : load(() => {}));
          store.set('hd', 'on');
          if (!aloudOn()) ctx.setVoiceOn?.(true);
          store.set('voice', 'on');
          drawAloud();
          say('How do I sound now?', 3);
        } catch {
          say("Couldn't get my natural voice. Try later?", 3);
        } finally {
          hd.disabled = false;
          drawHd();
        }
      });
      tiles.append(hd);
    }

    aloud.addEventListener('click', () => {
      const on = !aloudOn();
      if (ctx.setVoiceOn) ctx.setVoiceOn(on);
      else {
        store.set('voice', on ? 'on' : 'off');
        say(on ? 'Now you can hear me!' : "Okay, I'll only talk out loud when you do.", 2.5);
      }
      drawAloud();
      // The first time out loud on the desktop, the natural voice comes along.
      if (on && ctx.inApp && ctx.onDesktop && hd && store.get('hd') === null) hd.click();
    });

    if (desktopMain()) {
      const k = tile('key', 'keys', TALK_KEY, 'Hold it anywhere, talk, let go');
      const drawKey = () => k.classList.toggle('on', !!call(ctx.talk?.talkKeyOn));
      drawKey();
      k.addEventListener('click', async () => {
        const on = !call(ctx.talk?.talkKeyOn);
        try {
          await ctx.talk.setTalkKey(on);
          showError('');
          say(on ? `Hold ${TALK_KEY} from anywhere and talk to me!` : 'Okay, just the mic button then.', 3);
        } catch (e) {
          showError(typeof e === 'string' ? e : String(e?.message ?? e ?? ''));
        }
        drawKey();
      });
      tiles.append(k);
    }
    card.append(tiles);

    const own = node('div', 'own');
    card.append(own, err);
    drawMode(own, mode, { bot, key, showError });

    const fold = node('details', 'how');
    fold.append(node('summary', '', 'How it works'), node('p', 'note small fine', how.fine));
    card.append(fold);

    call(ctx.talk?.refreshWake);
  }

  function picker(mode, showError) {
    const box = node('div', 'pick3 mode');
    for (const m of MODES) {
      const b = button(m.key === mode ? 'on' : '');
      b.dataset.mode = m.key;
      b.append(icon(m.icon), node('b', '', m.name), node('small', '', m.line));
      b.addEventListener('click', () => {
        store.set('voiceMode', m.key);
        showError('');
        redraw();
      });
      box.append(b);
    }
    return box;
  }

  function drawMode(own, mode, { bot, key, showError }) {
    const label = (t) => node('div', 'label', t);
    if (mode === 'built') {
      own.append(label(`How ${bot} hears and talks`), picker(mode, showError));
      return;
    }
    if (mode === 'quo') {
      own.append(label('Quorins Voice'), quoSection(bot, showError));
      const more = node('details', 'other');
      more.append(node('summary', '', 'Use a different voice'), picker(mode, showError));
      own.append(more);
      return;
    }
    if (!key?.hasKey) {
      own.append(label(`How ${bot} hears and talks`), picker(mode, showError), keyForm(showError));
      return;
    }
    own.append(picker(mode, showError), keyInUse(bot, key, showError));
  }

  function quoSection(bot, showError) {
    const box = node('div', 'quo');
    const cloud = v().cloud;
    const botKey = ctx.botKey();
    const sel = node('select', 'quo-voice');
    sel.setAttribute('aria-label', `${bot}'s voice`);
    const picked = cloud?.voiceFor?.(botKey) ?? QUO_VOICES[0].id;
    for (const q of QUO_VOICES) {
      const o = node('option', '', q.name);
      o.value = q.id;
      if (q.id === picked) o.selected = true;
      sel.append(o);
    }
    sel.addEventListener('change', () => cloud?.pickVoice?.(botKey, sel.value));
    const hear = button('ghost hear', 'Hear it');
    hear.addEventListener('click', () => {
      showError('');
      Promise.resolve(cloud?.speak?.(`Hi, it's ${bot}. How do I sound?`, sel.value, botKey, showError, false)).catch(() => {});
    });
    const row = node('div', 'row');
    row.append(sel, hear);
    box.append(node('small', 'label', `${bot}'s voice`), row);
    if (!ctx.cloud?.signedIn) box.append(node('p', 'small note', 'Sign in to use Quorins Voice.'));
    return box;
  }

  function keyForm(showError) {
    const box = node('div', 'keyform');
    const row = node('div', 'providers');
    for (const p of KEY_PROVIDERS) {
      const b = button(p.key === shownProvider ? 'on' : '', p.name);
      b.dataset.provider = p.key;
      b.addEventListener('click', () => { shownProvider = p.key; showError(''); redraw(); });
      row.append(b);
    }
    const name = providerName(shownProvider);
    const form = node('form', 'keyrow');
    form.setAttribute('autocomplete', 'off');
    const field = node('input', 'keyfield');
    field.type = 'password';
    field.placeholder = `Paste your ${name} key`;
    field.setAttribute('autocomplete', 'off');
    field.setAttribute('spellcheck', 'false');
    field.setAttribute('aria-label', `Paste your ${name} key`);
    const test = button('test', 'Test');
    test.type = 'submit';
    form.append(field, test);
    const live = isLive(shownProvider) ? 'Words show up while you talk.' : 'Hears you when you pause.';
    const note = node('p', 'small note', `${live} Your key stays on ${device()} and is only sent to ${name}. What we say goes to ${name}, and they bill you for it.`);
    form.addEventListener('submit', async (e) => {
      e.preventDefault?.();
      const typed = field.value;
      if (!typed.trim()) { field.focus?.(); return; }
      const provider = shownProvider;
      test.disabled = true;
      test.textContent = 'Testing…';
      showError('');
      try {
        await keyClient().setKey(provider, typed);
        field.value = '';
        say(isLive(provider) ? "Got it! Now I'll hear you live." : "Got it! I'm using your key now.", 3);
        redraw();
      } catch (err) {
        showError(keyClient()?.trouble?.(err, provider) ?? String(err));
        test.disabled = false;
        test.textContent = 'Test';
      }
    });
    box.append(row, form, note);
    return box;
  }

  function keyInUse(bot, key, showError) {
    const box = node('div', 'keyuse');
    const provider = key.provider;
    const name = providerName(provider);
    box.append(node('p', 'small note', `Using your ${name} key ····${key.last4}. What we say goes to ${name}.`));
    const botKey = ctx.botKey();
    const sel = node('select', 'own-voice');
    sel.setAttribute('aria-label', `${bot}'s voice`);
    const loading = node('option', '', 'Loading…');
    sel.append(loading);
    sel.disabled = true;
    Promise.resolve(key.voiceList?.(provider)).then((list) => {
      sel.textContent = '';
      const voices = Array.isArray(list) ? list : [];
      if (!voices.length) {
        const o = node('option', '', 'No voices found');
        o.value = '';
        sel.append(o);
        return;
      }
      const picked = key.voiceFor?.(store, botKey);
      for (const x of voices) {
        const o = node('option', '', String(x.name ?? x.id));
        o.value = String(x.id);
        if (x.id === picked) o.selected = true;
        sel.append(o);
      }
      sel.disabled = false;
    }, () => {
      sel.textContent = '';
      sel.append(node('option', '', 'No voices found'));
    });
    const sample = () => {
      showError('');
      if (store.get('voice') !== 'on') {
        store.set('voice', 'on');
        ctx.cards?.node?.querySelector?.('.tile.aloud')?.classList.add('on');
      }
      call(ctx.natural?.stop);
      call(ctx.speaking?.ownKeySpeech?.stop);
      Promise.resolve(key.speak?.(`Hi, it's ${bot}. How do I sound?`, sel.value, showError)).catch(() => {});
    };
    sel.addEventListener('change', () => {
      key.pickVoice?.(store, botKey, sel.value);
      sample();
    });
    const hear = button('ghost hear', 'Hear it');
    hear.addEventListener('click', sample);
    const remove = button('ghost remove', 'Remove key');
    remove.addEventListener('click', async () => {
      try { await key.clearKey(); } catch { /* back to Built-in anyway */ }
      store.set('voiceMode', 'built');
      say('Key removed. Back to my own voice.', 3);
      redraw();
    });
    const row = node('div', 'row');
    row.append(sel);
    const btns = node('div', 'row');
    btns.append(hear, remove);
    box.append(node('small', 'label', `${bot}'s voice`), row, btns);
    return box;
  }

  ctx.menus?.provideCard?.('voice', openVoice);
  ctx.openVoice = openVoice;
  return { openVoice, redraw };
}
