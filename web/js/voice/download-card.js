// Progress cards of the page's long downloads (the speech models, a local brain, an update…):
// one card per running job, stacked next to the bot or the open card. Closing a card leaves its
// job running; asking again for a job that runs joins it and shows its card again.
//
// createDownloadCard(ctx, container = ctx.ui) → {start, fetch, place}; the page keeps one as
// ctx.downloadCard.

export const DOWNLOAD_NOTE = "You can close this. I'll tell you when it's ready.";
export const SHOW_DELAY_MS = 250;
export const ALMOST = 0.995;

export function createDownloadCard(ctx, container = ctx.ui) {
  const cards = []; // {node, shown()} in creation order
  const running = new Map(); // title -> {card, promise}
  let anchor = null; // {x, y} fixed at the first placement

  function start({ title = '', size = '', note = DOWNLOAD_NOTE, onStop } = {}) {
    const el = ctx.el;
    const node = el('div', 'card getting');
    node.hidden = true;
    const close = el('button', 'close');
    close.type = 'button';
    close.textContent = '×';
    close.setAttribute('aria-label', 'Close');
    close.title = 'Close';
    const head = el('h3');
    head.textContent = String(title);
    const bar = el('div', 'bar waiting');
    const fill = el('i');
    bar.append(fill);
    const how = el('div', 'how');
    const line = el('span', 'line');
    line.textContent = String(size ?? '');
    const pct = el('span', 'pct');
    how.append(line, pct);
    const noteEl = el('p', 'note small');
    noteEl.textContent = String(note ?? DOWNLOAD_NOTE);
    node.append(close, head, bar, how, noteEl);
    if (typeof onStop === 'function') {
      const row = el('div', 'row');
      const stop = el('button', 'ghost stop');
      stop.type = 'button';
      stop.textContent = 'Stop';
      stop.addEventListener('click', () => { try { onStop(); } catch { /* the job's own */ } });
      row.append(stop);
      node.append(row);
    }
    container?.append(node);

    let progress = 0;
    let closed = false;
    let gone = false;
    const show = () => {
      if (gone) return;
      closed = false;
      node.hidden = false;
    };
    const timer = ctx.timers.setTimeout(() => { if (!closed) show(); }, SHOW_DELAY_MS);
    close.addEventListener('click', () => {
      closed = true;
      node.hidden = true;
    });

    const card = {
      node,
      set(w, text, restart) {
        if (restart) progress = 0;
        const known = typeof w === 'number' && Number.isFinite(w);
        if (known) progress = Math.max(progress, Math.min(1, w));
        const waiting = !known || progress >= ALMOST;
        bar.classList.toggle('waiting', waiting);
        if (!waiting) {
          const p = Math.round(progress * 100);
          fill.style.width = `${Math.max(3, p)}%`;
          pct.textContent = `${p}%`;
        } else if (progress >= ALMOST) {
          // All there: an older percent beside "Almost ready…" would read as stuck.
          pct.textContent = '100%';
        }
        line.textContent = text ? String(text) : progress >= ALMOST ? 'Almost ready…' : String(size ?? '');
      },
      show,
      /** The progress alone (0..1), as the update's card reports it. */
      progress(w) { card.set(w); },
      done() {
        if (gone) return;
        gone = true;
        ctx.timers.clearTimeout(timer);
        node.remove();
        const i = cards.indexOf(card);
        if (i >= 0) cards.splice(i, 1);
        if (!cards.length) anchor = null;
      },
      get level() { return progress; },
    };
    cards.push(card);
    return card;
  }

  function fetch(opts, loader) {
    const title = String(opts?.title ?? '');
    const have = running.get(title);
    if (have) {
      have.card.show();
      return have.promise;
    }
    const card = start(opts);
    const promise = new Promise((resolve, reject) => {
      // On the next turn, so the caller holds the promise before any progress arrives.
      Promise.resolve().then(() => loader((w) => card.set(w))).then(resolve, reject);
    }).finally(() => {
      if (running.get(title)?.card === card) running.delete(title);
      card.done();
    });
    running.set(title, { card, promise });
    return promise;
  }

  const visible = () => cards.filter((c) => !c.node.hidden);

  function place(x, y, anchorEl, width, height) {
    const shown = visible();
    if (!shown.length) return;
    if (!anchor) anchor = { x, y };
    let ax = anchor.x;
    let ay = anchor.y;
    const heights = shown.map((c) => c.node.offsetHeight || c.node.getBoundingClientRect?.().height || 0);
    if (anchorEl) {
      const r = anchorEl.getBoundingClientRect();
      ax = r.left + r.width / 2;
      const total = heights.reduce((s, h) => s + h + 10, 0) + 12;
      ay = r.top >= total ? r.top - 10 : Math.min(height - 8, r.bottom + 10 + total);
    }
    let cy = ay;
    shown.forEach((c, i) => {
      const w = c.node.offsetWidth || c.node.getBoundingClientRect?.().width || 0;
      const h = heights[i];
      const left = Math.max(w / 2 + 10, Math.min(width - w / 2 - 10, ax));
      const top = Math.max(h + 12, cy);
      // A card stands by its bottom middle (the card frame's transform).
      c.node.style.left = `${Math.round(left)}px`;
      c.node.style.top = `${Math.round(top)}px`;
      cy = top - h - 10;
    });
  }

  return { start, fetch, place, cards };
}
