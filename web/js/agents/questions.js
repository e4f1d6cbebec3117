// Requests that wait for the person: "ask" (a question card), "show" (a card with title, text,
// list and progress, maybe with choices), "send_picture", and the add-ons' consent question.
// The cards that wait take turns through one queue, so only one of them is open at a time; the
// bot walks to the person for urgent ones.
//
// createQuestions(o) → {ask(args, urgent, gone), show(args, urgent, gone), sendPicture(args,
// sender, gone), consent(text), come()}. `gone` ({gone, onGone(fn)}) tells that the agent hung
// up: its question is dropped from the queue, or its card closed. Every text from outside goes
// into the cards as text, never markup.
import { clamp, cutChars } from '../page/helpers.js';

export const LOOK_MS = 500;
export const WALK_SPEED = 480;
export const CONSENT_LOOK_MS = 3000;
export const PICTURE_WAIT_S = 120;
const TONES = ['info', 'done', 'heads-up', 'celebrate'];
const BUSY_KINDS = ['knock', 'ask', 'found', 'show'];
// The answer to a request whose agent hung up; nobody reads it.
const WITHDRAWN = Object.freeze({ error: 'The agent hung up, so its question was withdrawn.' });

/** A value "as text": absent is empty. */
export function textOf(v) {
  return v === undefined || v === null ? '' : String(v);
}

/** A wait in seconds: a number or numeric text; 0 or not a number → 120; kept within 10 … 600. */
export function readWait(v) {
  // As Number() reads it, and as the channel reads it for its own wait (lists and objects: none).
  const n = typeof v === 'number' || typeof v === 'string' || typeof v === 'boolean' ? Number(v) : NaN;
  return clamp(!Number.isNaN(n) && n !== 0 ? n : 120, 10, 600);
}

/** Choices: each as text, trimmed, cut to 30, blanks dropped, at most 4. */
export function readChoices(v) {
  if (!Array.isArray(v)) return [];
  return v.map((c) => cutChars(String(c).trim(), 30)).filter(Boolean).slice(0, 4);
}

/** Items of a "show" card: as text, trimmed, cut to 100, blanks dropped, at most 8. */
export function readItems(v) {
  if (!Array.isArray(v)) return [];
  return v.map((c) => cutChars(String(c).trim(), 100)).filter(Boolean).slice(0, 8);
}

/** The progress of a "show" card: 0 … 100, or null without a finite number. */
export function readProgress(v) {
  if (v === undefined || v === null || typeof v === 'boolean' || v === '') return null;
  const n = Number(v);
  return Number.isFinite(n) ? clamp(Math.round(n), 0, 100) : null;
}

export function createQuestions(o) {
  const { timers } = o;
  const bot = () => String(o.botName?.() ?? 'The bot');
  const away = () => !!o.away?.();
  const pet = () => o.pet ?? null;
  const el = (tag, cls, text) => o.el(tag, cls, text);
  let chain = Promise.resolve();
  let pictures = 0;
  let lastShow = null; // {id, card}

  const inPage = (node) => !!node && (node.isConnected ?? o.doc?.contains?.(node) ?? false);

  /**
   * Runs `fn` after the cards queued before it; a failed step does not stop the queue. A request
   * whose agent hung up meanwhile is dropped when its turn comes.
   */
  function queued(fn, gone = null) {
    const run = chain.then(() => (gone?.gone ? WITHDRAWN : fn()));
    chain = run.catch(() => {});
    return run;
  }

  function sleep(ms) {
    return new Promise((r) => timers.setTimeout(r, ms));
  }

  /** Walks the Pet to x; done on arrival or when it should have arrived. */
  function walk(x, roam) {
    const p = pet();
    if (!p) return Promise.resolve();
    return new Promise((resolve) => {
      let done = false;
      let timer = null;
      const end = () => {
        if (done) return;
        done = true;
        timers.clearTimeout(timer);
        if (p.onArrive === end) p.onArrive = null;
        p.roam = false;
        resolve();
      };
      p.roam = !!roam;
      p.walkTo?.(x);
      p.speed = WALK_SPEED;
      p.onArrive = end;
      timer = timers.setTimeout(end, (Math.abs(x - (p.x ?? x)) / WALK_SPEED + 1.5) * 1000);
    });
  }

  /** The bot comes to where the person's mouse is. */
  async function come() {
    if (away()) return;
    let at = null;
    try { at = await o.invoke('cursor_screen'); } catch { at = null; }
    const p = pet();
    if (!p) return;
    p.poke?.();
    if (Array.isArray(p.queue)) p.queue.length = 0;
    p.act = null;
    p.mode = 'idle';
    const w = Number(o.width?.()) || 0;
    const inside = (x) => clamp(x, 100, Math.max(100, w - 100));
    if (!at || at.here !== false) {
      await walk(inside(p.cursor?.x ?? p.x ?? 0), false);
    } else {
      const right = Number(at.dir) > 0;
      await walk(right ? w + 100 : -100, true);
      try { await o.invoke('move_to_cursor_screen'); } catch { /* stays on this screen */ }
      await sleep(250);
      p.x = right ? -80 : w + 80;
      await walk(inside(Number(at.x) || 0), true);
    }
    p.queueAll?.(['wave']);
  }

  function buttons(choices, onPick) {
    const row = el('div', 'row');
    choices.forEach((c, i) => {
      const b = el('button', i > 0 ? 'ghost' : '', c);
      b.type = 'button';
      b.addEventListener('click', () => onPick(c));
      row.append(b);
    });
    return row;
  }

  /**
   * Waits for an answer on `card`: resolves {picked, typed} | {closed} | {late} | {withdrawn}
   * (the agent hung up). `arm(finish)` hooks the card's buttons and form; `every` runs on each look.
   */
  function waitOn(card, secs, arm, every, gone = null) {
    return new Promise((resolve) => {
      let done = false;
      let looks = 0;
      let unwatch = null;
      const finish = (r) => {
        if (done) return;
        done = true;
        timers.clearInterval(look);
        timers.clearTimeout(limit);
        unwatch?.();
        resolve(r);
      };
      const look = timers.setInterval(() => {
        looks += 1;
        if (!inPage(card)) finish({ closed: true });
        else every?.(looks);
      }, LOOK_MS);
      const limit = Number.isFinite(secs) ? timers.setTimeout(() => finish({ late: true }), secs * 1000) : null;
      arm(finish);
      unwatch = gone?.onGone(() => finish({ withdrawn: true })) ?? null;
      if (done) unwatch?.();
    });
  }

  function closeIfOpen(card) {
    if (!inPage(card)) return;
    o.closeCard?.();
    if (inPage(card)) card.remove?.();
  }

  async function askNow(args, urgent, question, choices, wait, gone) {
    const behind = () => o.placement?.() === 'behind';
    const front = urgent && behind();
    if (front) Promise.resolve(o.invoke('set_on_top', { on: true })).catch(() => {});
    if (urgent) await come();
    if (gone?.gone) {
      if (front && behind()) Promise.resolve(o.invoke('set_on_top', { on: false })).catch(() => {});
      return WITHDRAWN;
    }
    const card = o.openCard('ask');
    card.append(el('p', 'q', question));
    const picked = { fn: null };
    card.append(buttons(choices, (c) => picked.fn?.({ picked: c })));
    let form = null;
    if (args.allow_text) {
      form = el('form', 'typed');
      const input = el('input');
      input.type = 'text';
      input.maxLength = 200;
      input.placeholder = 'Or type an answer';
      input.setAttribute('aria-label', 'Type an answer');
      const send = el('button', '', 'Send');
      send.type = 'submit';
      form.append(input, send);
      form.addEventListener('submit', (e) => {
        e.preventDefault?.();
        const t = cutChars(String(input.value ?? '').trim(), 200);
        if (t) picked.fn?.({ picked: t, typed: true });
      });
      card.append(form);
    }
    const p = pet();
    p?.poke?.();
    p?.queueAll?.(['curious']);
    o.speak?.(question);
    let mirror = null;
    const jobs = o.jobs?.() ?? null;
    if (jobs?.reaches?.()) {
      try { mirror = jobs.mirror({ question, choices, app: args._app ?? null }); } catch { mirror = null; }
    }
    const r = await waitOn(card, wait, (finish) => {
      picked.fn = finish;
      Promise.resolve(mirror?.answer).then((a) => { if (a != null) finish({ picked: String(a) }); }, () => {});
    }, (looks) => { if (urgent && looks % 40 === 0) pet()?.queueAll?.(['wave']); }, gone);
    closeIfOpen(card);
    try { mirror?.done?.(r.picked ?? null); } catch { /* the phones' copy is best effort */ }
    if (front && behind()) Promise.resolve(o.invoke('set_on_top', { on: false })).catch(() => {});
    if (r.withdrawn) return WITHDRAWN;
    if (r.closed) return { text: 'They closed the question without answering.' };
    if (r.late) return { text: `No answer after ${wait} seconds. They may be away.` };
    pet()?.queueAll?.(['happy']);
    o.answered?.();
    return { text: r.typed ? `They typed: ${r.picked}` : `They picked: ${r.picked}` };
  }

  function ask(args, urgent = false, gone = null) {
    const question = cutChars(textOf(args.question).trim(), 200);
    if (!question) return Promise.resolve({ error: 'No question: question was empty.' });
    const given = readChoices(args.choices);
    const choices = given.length ? given : ['Yes', 'No'];
    const wait = readWait(args.wait_seconds);
    return queued(() => askNow(args, urgent, question, choices, wait, gone), gone);
  }

  function fill(card, { title, body, items, progress, tone }) {
    for (const t of TONES) card.classList.remove(t);
    card.classList.add(tone);
    const keep = card.querySelector?.('button.close');
    card.replaceChildren();
    if (keep) card.append(keep);
    card.append(el('p', 'from', 'From your AI helper'));
    if (title) card.append(el('h3', '', title));
    if (body) card.append(el('p', 'body', body));
    if (items.length) {
      const ul = el('ul', 'items');
      for (const it of items) {
        const li = el('li');
        li.append(el('span', '', it));
        ul.append(li);
      }
      card.append(ul);
    }
    if (progress !== null) {
      const bar = el('div', 'bar');
      const fillEl = el('i');
      bar.append(fillEl);
      card.append(bar, el('p', 'pct', progress === 100 ? 'Done' : `${progress}%`));
      timers.raf(() => { fillEl.style.width = `${progress}%`; });
    }
  }

  async function showNow(args, urgent, parts, choices, gone) {
    const { title, body } = parts;
    const id = args.id === undefined || args.id === null ? null : cutChars(String(args.id), 40);
    const update = id !== null && lastShow?.id === id && inPage(lastShow.card);
    if (!update && o.cardKind?.() === 'ask') {
      o.say?.(title || body, 5);
      return { text: `A question is open, so ${bot()} said the title in its speech bubble instead.` };
    }
    if (urgent && !update) await come();
    const card = update ? lastShow.card : o.openCard('show');
    const tone = TONES.includes(args.tone) ? args.tone : 'info';
    fill(card, { ...parts, tone });
    lastShow = { id, card };
    const p = pet();
    const celebrate = () => { p?.queueAll?.(['excited', 'dance']); o.confetti?.(); };
    if (update) {
      if (tone === 'celebrate') celebrate();
      else if (parts.progress !== null && parts.progress >= 100) p?.queueAll?.(['proud']);
    } else {
      p?.poke?.();
      if (tone === 'celebrate') celebrate();
      else p?.queueAll?.([tone === 'done' ? 'happy' : tone === 'heads-up' ? 'surprised' : 'curious']);
      o.speak?.(title || body);
    }
    if (!choices.length) {
      const row = el('div', 'row');
      const ok = el('button', 'ghost', 'Okay');
      ok.type = 'button';
      ok.addEventListener('click', () => closeIfOpen(card));
      row.append(ok);
      card.append(row);
      return update ? { text: 'Updated the card.' }
        : { text: `Showing the card next to ${bot()}. Call show again with the same id to update it.` };
    }
    const wait = readWait(args.wait_seconds);
    const picked = { fn: null };
    card.append(buttons(choices, (c) => picked.fn?.({ picked: c })));
    const r = await waitOn(card, wait, (finish) => { picked.fn = finish; }, null, gone);
    closeIfOpen(card);
    if (r.withdrawn) return WITHDRAWN;
    if (r.closed) return { text: 'They closed the card without picking.' };
    if (r.late) return { text: `No answer after ${wait} seconds. They may be away.` };
    o.answered?.();
    return { text: `They picked: ${r.picked}` };
  }

  function show(args, urgent = false, gone = null) {
    const title = cutChars(textOf(args.title).trim(), 60);
    const body = cutChars(textOf(args.text).trim(), 600);
    if (!title && !body) return Promise.resolve({ error: 'Nothing to show: give a title or text.' });
    if (away()) {
      o.pillLine?.(`${bot()}: ${title || body}`);
      return Promise.resolve({ text: `${bot()} is out visiting a friend, so only the title showed, in the small bar at the bottom.` });
    }
    const parts = { title, body, items: readItems(args.items), progress: readProgress(args.progress) };
    const choices = readChoices(args.choices);
    const run = () => showNow(args, urgent, parts, choices, gone);
    return choices.length ? queued(run, gone) : run();
  }

  async function pictureNow(args, sender, gone) {
    if (away()) return { text: `${bot()} is out visiting a friend. Try again later.` };
    let data;
    try { data = await o.picture.read(textOf(args.path)); } catch (e) { return { error: String(e?.message ?? e) }; }
    const src = await o.picture.preview(data);
    if (!src) return { error: "That file doesn't open as a picture." };
    if (gone?.gone) return WITHDRAWN;
    const from = cutChars(textOf(sender).trim(), 60);
    const caption = cutChars(textOf(args.caption).trim(), 48);
    const album = cutChars(textOf(args.album).trim(), 40);
    const where = args.where === 'album' ? 'album' : 'room';
    const card = o.openCard('ask');
    card.classList.add('sent-picture');
    card.append(el('p', '', `${from || 'An AI helper'} sent you a picture${caption ? `: ${caption}` : '.'}`));
    const box = el('div', 'room-photo');
    const img = el('img');
    img.src = String(src);
    img.alt = caption;
    box.append(img);
    card.append(box);
    const labels = { room: 'Put it in the room', album: 'Put it in an album' };
    const order = [labels[where], labels[where === 'room' ? 'album' : 'room'], 'No thanks'];
    const picked = { fn: null };
    card.append(buttons(order, (c) => picked.fn?.({ picked: c })));
    const p = pet();
    p?.poke?.();
    p?.queueAll?.(['curious']);
    const r = await waitOn(card, PICTURE_WAIT_S, (finish) => { picked.fn = finish; }, null, gone);
    closeIfOpen(card);
    if (r.withdrawn) return WITHDRAWN;
    if (r.late) return { text: 'No answer after two minutes, so the picture was not kept.' };
    if (r.closed || r.picked === 'No thanks') return { text: 'They said no thanks, so the picture was not kept.' };
    o.answered?.();
    const place = r.picked === labels.album ? 'album' : 'room';
    const kept = await o.picture.keep(data, { from: from || 'an AI helper', cap: caption, where: place, album });
    if (!kept) {
      o.say?.('The album is full, so I had to leave that one.', 4);
      return { text: 'Their album is full, so the picture was not kept.' };
    }
    return { text: place === 'room' ? `They put it in the room. ${bot()} is hanging it up.` : 'They put it in an album.' };
  }

  function sendPicture(args, sender, gone = null) {
    if (!o.picture) return Promise.resolve({ error: 'Pictures only go to the bot on the computer.' });
    if (pictures >= 3) return Promise.resolve({ error: 'The person has pictures waiting already. Try again once they have answered.' });
    pictures += 1;
    return queued(() => pictureNow(args, sender, gone), gone).finally(() => { pictures -= 1; });
  }

  /**
   * The add-ons' consent question: waits while another waiting card is open, then asks on a card
   * with "Allow" and "No". A card closed without either answers false.
   */
  async function consent(text) {
    while (BUSY_KINDS.includes(o.cardKind?.())) await sleep(CONSENT_LOOK_MS);
    const card = o.openCard('ask');
    const q = el('p', 'q');
    q.append(el('b', '', text));
    card.append(q);
    const row = el('div', 'row');
    const picked = { fn: null };
    const allow = el('button', '', 'Allow');
    const no = el('button', 'ghost', 'No');
    for (const b of [allow, no]) {
      b.type = 'button';
      b.addEventListener('click', () => picked.fn?.({ picked: b === allow }));
      row.append(b);
    }
    card.append(row);
    pet()?.queueAll?.(['curious']);
    const r = await waitOn(card, Infinity, (finish) => { picked.fn = finish; });
    closeIfOpen(card);
    return r.picked === true;
  }

  return { ask, show, sendPicture, consent, come, get pictures() { return pictures; } };
}
