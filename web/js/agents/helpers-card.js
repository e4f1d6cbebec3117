// The "AI helpers" card (what agents may do, in front or behind, connecting AI apps, noticing
// them, the add-ons) and the bot's own offers to connect an AI app it sees in use.
//
// createHelpersCard(o) → {open, startNotice, look}. `o` is the agents' options plus `mode`,
// `place` and `ask` (the question path). Names of apps come in as text only.
import { parseJson } from '../page/helpers.js';

export const NOTICE_FIRST_MS = 90000;
export const NOTICE_EVERY_MS = 60000;
export const OFFER_GAP_MS = 10 * 60000;
export const OFFER_AGAIN_MS = 7 * 86400000;
export const NO_JOIN = ['chatgpt', 'claude-web', 'gemini-web'];
const YES = 'Yes, connect';
const LATER = 'Not now';

function readObject(store, key) {
  const v = parseJson(store.get(key), null);
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

/** The app to offer from an `ai_apps` answer, or null. */
export function offerFor(apps, { aiOn, aiOffer, now }) {
  for (const a of apps) {
    if (!a || typeof a !== 'object' || a.run !== true || a.join === 'none' || a.on === true) continue;
    const k = String(a.k ?? '');
    if (!k || Object.hasOwn(aiOn, k)) continue;
    const past = aiOffer[k];
    if ((Number(past?.no) || 0) >= 2) continue;
    if (past && Number.isFinite(Number(past.t)) && now - Number(past.t) <= OFFER_AGAIN_MS) continue;
    return a;
  }
  return null;
}

/** "X and Y: I can't join those yet." for the apps seen that the bot can't join; or "". */
export function cannotJoinNote(aiSeen) {
  const names = [...new Set(NO_JOIN.filter((k) => Object.hasOwn(aiSeen, k)).map((k) => String(aiSeen[k]?.name ?? k)))];
  if (!names.length) return '';
  return `${names.join(' and ')}: I can't join ${names.length > 1 ? 'those' : 'that'} yet.`;
}

export function createHelpersCard(o) {
  const { store, timers } = o;
  const now = () => o.clock.now();
  const el = (tag, cls, text) => o.el(tag, cls, text);
  const bot = () => String(o.botName?.() ?? 'The bot');
  let lastOffer = 0;

  const errText = (e) => String(e?.message ?? e ?? '');

  function seg(label, key, options, current, pick) {
    const box = el('div', `switch-${key}`);
    box.append(el('span', 'label', label));
    const s = el('div', 'seg');
    s.setAttribute('role', 'group');
    s.setAttribute('aria-label', label);
    const draw = () => {
      const on = current();
      for (const b of s.children) b.classList.toggle('on', b.dataset.key === on);
    };
    for (const [text, value] of options) {
      const b = el('button', '', text);
      b.type = 'button';
      b.dataset.key = value;
      b.addEventListener('click', () => { pick(value); draw(); });
      s.append(b);
    }
    draw();
    box.append(s);
    return box;
  }

  function open() {
    const card = o.openCard?.('agents');
    if (!card) return null;
    card.append(el('h3', '', 'AI helpers'));
    card.append(el('p', 'note', `Let AI helpers like Claude, Gemini and ChatGPT's Codex talk to you through ${bot()}.`));
    card.append(seg('What agents may do', 'agents', [['Off', 'off'], ['Talk here', 'quiet'], ['Come find me', 'attention']],
      () => o.mode(), (v) => store.set('agents', v)));
    card.append(el('h4', 'small-head', `Where ${bot()} stays`));
    card.append(seg('In front of or behind windows', 'ontop', [['In front', 'always'], ['Behind windows', 'behind']],
      () => o.place(), (v) => o.place(v)));
    card.append(el('h4', 'small-head', 'Connect'));
    const result = el('p', 'result');
    result.setAttribute('aria-live', 'polite');
    const row = el('div', 'row wrap');
    const connect = el('button', '', 'Connect my AI apps');
    const copy = el('button', 'ghost', 'Copy setup');
    const run = (fn) => async () => {
      result.textContent = 'Connecting…';
      try { result.textContent = await fn(); } catch (e) { result.textContent = errText(e); }
    };
    connect.addEventListener('click', run(async () => {
      const text = await o.invoke('connect_agent', { kind: 'all' });
      o.pet?.queueAll?.(['excited']);
      return String(text ?? '');
    }));
    copy.addEventListener('click', run(async () => {
      await o.invoke('copy_agent_setup');
      return "Copied. Paste it into your agent's MCP settings.";
    }));
    for (const b of [connect, copy]) { b.type = 'button'; row.append(b); }
    card.append(row);
    const fold = el('details', 'note small');
    fold.append(el('summary', '', 'How it works'),
      el('span', '', 'Finds Claude, Gemini CLI and OpenAI Codex on this computer. Copy setup works with any other.'));
    card.append(fold);
    const jobRow = el('div', 'row');
    const job = el('button', 'ghost', 'Ask an AI app');
    job.type = 'button';
    job.addEventListener('click', () => { try { o.giveJob?.(); } catch { /* jobs come later */ } });
    jobRow.append(job);
    card.append(jobRow, result);
    const on = readObject(store, 'aiOn');
    const names = Object.values(on).map((v) => String(v?.name ?? '')).filter(Boolean);
    if (names.length) {
      const p = el('p', 'note');
      p.append(el('b', '', 'Connected:'), ` ${names.join(', ')}`);
      card.append(p);
    }
    const cannot = cannotJoinNote(readObject(store, 'aiSeen'));
    if (cannot) card.append(el('p', 'note', cannot));
    card.append(el('h4', 'small-head', 'Notice my AI apps'));
    card.append(seg('Notice my AI apps', 'aiNotice', [['On', 'on'], ['Off', 'off']],
      () => (store.get('aiNotice') === 'off' ? 'off' : 'on'), (v) => store.set('aiNotice', v)));
    const about = el('details', 'note small');
    about.append(el('summary', '', 'What it looks at'),
      el('span', '', `${bot()} looks at which AI apps are open on this computer and offers to connect. Only their names, and they stay here.`));
    card.append(about);
    const box = el('div', 'addons');
    box.hidden = true;
    try { o.addons?.panel?.(box, el); } catch { box.hidden = true; }
    card.append(box);
    return card;
  }

  async function offer(app) {
    const k = String(app.k);
    const name = String(app.name ?? k);
    const offers = readObject(store, 'aiOffer');
    const no = Number(offers[k]?.no) || 0;
    lastOffer = now();
    offers[k] = { t: now(), no };
    store.set('aiOffer', JSON.stringify(offers));
    const r = await o.ask({
      question: `I see you're using ${name}. Want me to connect to it, so it can tell you things through me?`,
      choices: [YES, LATER],
      wait_seconds: 60,
    }, false);
    if (r?.text !== `They picked: ${YES}`) {
      const again = readObject(store, 'aiOffer');
      again[k] = { t: Number(again[k]?.t) || now(), no: (Number(again[k]?.no) || 0) + 1 };
      store.set('aiOffer', JSON.stringify(again));
      if (r?.text === `They picked: ${LATER}`) o.say?.("Okay! I'll ask another time.", 3);
      return;
    }
    try {
      if (app.join === 'direct') {
        const text = await o.invoke('connect_agent', { kind: k });
        o.pet?.queueAll?.(['excited']);
        o.say?.(String(text ?? ''), 5);
      } else {
        await o.invoke('copy_connect_note');
        o.pet?.queueAll?.(['happy']);
        o.say?.(`I copied it. Paste it in your chat with ${name}'s AI and it sets me up.`, 6);
      }
    } catch (e) {
      o.say?.(errText(e), 4);
    }
  }

  /** One look at the AI apps in use; may offer to connect one. */
  async function look() {
    if (!o.mainBot?.() || store.get('aiNotice') === 'off' || o.mode() === 'off') return;
    let apps;
    try { apps = await o.invoke('ai_apps'); } catch { return; }
    if (!Array.isArray(apps)) return;
    const seen = readObject(store, 'aiSeen');
    for (const a of apps) {
      if (a && typeof a === 'object' && a.run === true && typeof a.k === 'string') seen[a.k] = { name: String(a.name ?? a.k), t: now() };
    }
    store.set('aiSeen', JSON.stringify(seen));
    if ((lastOffer && now() - lastOffer < OFFER_GAP_MS) || !o.quiet?.()) return;
    const app = offerFor(apps, { aiOn: readObject(store, 'aiOn'), aiOffer: readObject(store, 'aiOffer'), now: now() });
    if (app) await offer(app);
  }

  function startNotice() {
    const go = () => { look().catch(() => {}); };
    timers.setTimeout(() => {
      go();
      timers.setInterval(go, NOTICE_EVERY_MS);
    }, NOTICE_FIRST_MS);
  }

  return { open, startNotice, look };
}
