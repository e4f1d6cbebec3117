// The "Your AI apps" group of the Account card: a row that opens and closes it (the apps found here
// and the confirmation window's chip), and under it how a job travels, "Ask an AI app", the lock,
// how long a confirmation lasts, the own phones that may send jobs, and the folder jobs work in.
//
// createAppsPanel(ctx, core, {talk, redraw}) answers draw(box): it fills the box it is given (the
// Account card's section) and keeps, for the page's life, whether the group is open and the app
// names shown. core is the job engine (apps, findApps, unlocked, unlock, lockNow, until, hours,
// setHours, phones, phonesOn, setPhonesOn, removePhone, folder, setFolder); talk() opens a chat
// with an AI app; redraw() draws the card again. It calls `job_pick_folder`.
import { textMakers } from '../page/helpers.js';
import { svg } from '../ui/icons.js';
import { DEFAULT_APP_LIST, HOURS, chipTime, folderLabel } from './view-rules.js';

const ICONS = {
  spark: ['M12 3v4', 'M12 17v4', 'M3 12h4', 'M17 12h4', 'M6 6l2.5 2.5', 'M15.5 15.5L18 18', 'M6 18l2.5-2.5', 'M15.5 8.5L18 6'],
  lock: ['M6 11h12v9H6z', 'M8 11V8a4 4 0 0 1 8 0v3'],
  open: ['M6 11h12v9H6z', 'M8 11V8a4 4 0 0 1 7.5-2'],
  chev: ['M9 6l6 6-6 6'],
  you: ['M12 4a4 4 0 1 1 0 8a4 4 0 1 1 0-8', 'M4 21a8 8 0 0 1 16 0'],
  computer: ['M4 5h16v11H4z', 'M9 20h6', 'M12 16v4'],
  arrow: ['M5 12h14', 'M14 7l5 5-5 5'],
};

export function createAppsPanel(ctx, core, { talk, redraw }) {
  const { el, button } = textMakers(ctx);
  const icon = (name) => svg(ctx.doc, ICONS[name]);
  let open = false;
  let names = DEFAULT_APP_LIST;
  let asked = false;

  function askApps() {
    if (asked) return;
    asked = true;
    Promise.resolve()
      .then(() => core.findApps())
      .then(() => {
        const list = (core.apps() ?? []).map((a) => String(a?.name ?? '')).filter(Boolean);
        if (!list.length) return;
        names = list.join(', ');
        redraw();
      })
      .catch(() => {});
  }

  function chip() {
    const c = el('span', 'aichip');
    const on = core.unlocked();
    c.classList.toggle('on', on);
    c.append(icon(on ? 'open' : 'lock'), el('span', '', on ? chipTime(Number(core.until()), ctx.clock.now(), ctx.locale) : 'Locked'));
    return c;
  }

  function flow() {
    const f = el('div', 'aiflow');
    const step = (name, text, last = false) => {
      const s = el('div', last ? 'aistep last' : 'aistep');
      s.append(icon(name), el('small', '', text));
      return s;
    };
    const arrow = () => {
      const a = el('span', 'aiarrow');
      a.append(icon('arrow'));
      return a;
    };
    f.append(step('you', 'You ask'), arrow(), step('computer', 'Your computer'), arrow(), step('spark', 'Your AI app does it', true));
    return f;
  }

  function setRow(label, cls = 'aiset') {
    const r = el('div', cls);
    r.append(el('span', 'ailabel', label));
    return r;
  }

  function link(text, run) {
    const b = button('ailink', text);
    b.addEventListener('click', run);
    return b;
  }

  function segmented(choices, current, pick) {
    const seg = el('div', 'aiseg');
    for (const [value, text] of choices) {
      const b = button(value === current ? 'on' : '', text);
      b.setAttribute('aria-pressed', value === current ? 'true' : 'false');
      b.addEventListener('click', () => { if (value !== current) pick(value); });
      seg.append(b);
    }
    return seg;
  }

  function more() {
    const m = el('div', 'aimore');
    const ask = button('aiask', 'Ask an AI app');
    ask.addEventListener('click', () => talk());
    m.append(flow(), ask);

    const unlocked = core.unlocked();
    const lock = setRow(unlocked ? `Unlocked until ${chipTime(Number(core.until()), ctx.clock.now(), ctx.locale)}` : 'Locked');
    lock.append(unlocked
      ? link('Lock now', () => { core.lockNow(); redraw(); })
      : link('Unlock', async () => { try { await core.unlock(); } catch { /* stays locked */ } redraw(); }));
    m.append(lock);

    const hours = setRow('Stay unlocked');
    hours.append(segmented(HOURS.map((n) => [n, `${n} hr`]), Number(core.hours()), (n) => { core.setHours(n); redraw(); }));
    m.append(hours);

    if (ctx.onDesktop) {
      const on = isOn(core.phonesOn());
      const phones = setRow('From my phone');
      phones.append(segmented([[true, 'On'], [false, 'Off']], on, (v) => { core.setPhonesOn(v); redraw(); }));
      m.append(phones);
      if (on) {
        for (const p of Array.isArray(core.phones()) ? core.phones() : []) {
          if (!p || typeof p.pub !== 'string') continue;
          const r = setRow(String(p.name ?? 'Phone'), 'aiset sub');
          r.append(link('Remove', () => { core.removePhone(p.pub); redraw(); }));
          m.append(r);
        }
      }
      const path = String(core.folder() ?? '');
      const folder = setRow(`Works in ${folderLabel(path)}`);
      if (path) folder.firstChild.title = path;
      folder.append(link('Change', pickFolder));
      m.append(folder);
    }
    return m;
  }

  async function pickFolder() {
    let picked = null;
    try { picked = await ctx.invoke('job_pick_folder'); } catch { picked = null; }
    if (typeof picked !== 'string' || !picked) return;
    core.setFolder(picked);
    redraw();
  }

  /** Fills the box with the group; nothing without a box. */
  function draw(box) {
    if (!box) return;
    box.hidden = false;
    box.replaceChildren();
    if (ctx.onDesktop) askApps();
    const group = el('div', 'agroup aigroup');
    const row = button(open ? 'arow airow open' : 'arow airow');
    row.setAttribute('aria-expanded', open ? 'true' : 'false');
    const ico = el('span', 'aico violet');
    ico.append(icon('spark'));
    const text = el('span', 'atext');
    text.append(el('b', '', 'Your AI apps'), el('small', '', names));
    const chev = icon('chev');
    chev.classList.add('chev');
    row.append(ico, text, chip(), chev);
    row.addEventListener('click', () => { open = !open; redraw(); });
    group.append(row);
    if (open) group.append(more());
    box.append(group);
  }

  return { draw };
}

const isOn = (v) => v === true || v === 'on';
