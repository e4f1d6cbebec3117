// An AI app's conversation as the chat draws it (the panel's app tab and the pop-out columns), and
// the pictures an app made: read from their files once, kept as object addresses, shown in the
// conversation and on the job card with "Put it in my room" and "Save".
//
// createThreadView(ctx, core, hooks) answers {render(log, app), signature(app), pictures(box,
// turnOrItem, app, {title, onUp}), viewPicture(blob, title), savePicture(blob)}. core is the job
// engine (thread, items, unlocked, unlock, stop, answer, allowChange, noChange, markUp, busy);
// hooks: changed(app) (a picture arrived or the conversation needs drawing again). It looks up,
// when called: fileAccess.readPicture, room.addPhoto, openViewer, viewer, saveBlob, botSay,
// copyText, win.URL.
import { textMakers } from '../page/helpers.js';
import { platformText } from '../page/platformTexts.js';
import { LINES, appName, picturesOf, threadSignature, turnParts, viewerTitle } from './view-rules.js';

/** Pictures kept read at once; an older one is read again when it shows. */
export const PICTURES_KEPT = 32;
/** Where a saved picture goes, in the person's words. */
export const savedWhere = () => platformText('picturesFolder') || 'Pictures/Quorins';

export function createThreadView(ctx, core, hooks = {}) {
  const { el, button } = textMakers(ctx);
  const pics = new Map(); // path -> {state: 'loading' | 'ok' | 'gone', blob, url, apps}
  let settled = 0; // pictures read (or found gone) so far: part of the signature
  const sayAsked = (text, secs) => (ctx.botSay ?? ctx.say)?.(text, secs, { asked: true });

  // ---- pictures ----

  function forget(path) {
    const p = pics.get(path);
    pics.delete(path);
    if (p?.url) { try { ctx.win?.URL?.revokeObjectURL?.(p.url); } catch { /* already gone */ } }
  }

  function picture(path, app) {
    let p = pics.get(path);
    if (p) {
      // The newest use stays longest.
      pics.delete(path);
      pics.set(path, p);
      if (app) p.apps.add(app);
      return p;
    }
    p = { state: 'loading', blob: null, url: '', apps: new Set(app ? [app] : []) };
    pics.set(path, p);
    while (pics.size > PICTURES_KEPT) forget(pics.keys().next().value);
    Promise.resolve()
      .then(() => ctx.fileAccess.readPicture(path))
      .then((blob) => {
        if (!blob || typeof blob.size !== 'number') throw new Error('not a picture');
        p.blob = blob;
        try { p.url = ctx.win?.URL?.createObjectURL?.(blob) ?? ''; } catch { p.url = ''; }
        p.state = 'ok';
      }, () => { p.state = 'gone'; })
      .finally(() => {
        settled++;
        for (const a of p.apps) hooks.changed?.(a);
      });
    return p;
  }

  async function savePicture(blob) {
    try {
      const name = typeof blob?.name === 'string' && blob.name ? blob.name : 'picture.png';
      await ctx.saveBlob(blob, `Quorins ${name}`);
      return savedWhere();
    } catch {
      return null;
    }
  }

  function saveButton(blob, cls = 'ghost') {
    const b = button(cls, 'Save');
    b.addEventListener('click', async () => {
      const where = await savePicture(blob);
      sayAsked(where ? LINES.saved(where) : LINES.couldntSave, 3);
    });
    return b;
  }

  function keep(blob) {
    return Promise.resolve().then(() => ctx.room.addPhoto(blob)).catch(() => {});
  }

  /** One picture large in the viewer, with the same two actions. */
  function viewPicture(blob, title) {
    return ctx.openViewer?.({
      items: [{ kind: 'image', load: () => blob }],
      title: viewerTitle(title),
      actions: [
        { label: 'Put it in my room', run: async () => { await keep(blob); ctx.viewer?.close?.(); } },
        {
          label: 'Save',
          ghost: true,
          run: async () => {
            const where = await savePicture(blob);
            sayAsked(where ? LINES.saved(where) : LINES.couldntSave, 3);
          },
        },
      ],
    }) ?? null;
  }

  /**
   * The pictures of a turn or an item into `box`: each picture (or the note that it is gone), and
   * under it "Put it in my room" unless they are up already, and "Save". onUp() marks them up.
   */
  function drawPictures(box, x, app, { title = '', onUp = null } = {}) {
    for (const path of picturesOf(x)) {
      const p = picture(path, app);
      if (p.state === 'gone') {
        const note = el('div', 'msg bot note');
        note.append(el('p', '', LINES.pictureGone));
        box.append(note);
        continue;
      }
      const img = el('img', 'made');
      img.alt = title || LINES.pictureAlt;
      img.title = LINES.seeBig;
      img.dataset.path = path;
      if (p.url) img.src = p.url;
      img.addEventListener('click', () => { if (p.blob) viewPicture(p.blob, title); });
      box.append(img);
      if (p.state !== 'ok') continue;
      const row = el('div', 'turn-do');
      if (!x.up) {
        const put = button('', 'Put it in my room');
        put.addEventListener('click', () => {
          put.disabled = true;
          onUp?.();
          keep(p.blob);
        });
        row.append(put);
      }
      row.append(saveButton(p.blob));
      box.append(row);
    }
  }

  // ---- the conversation ----

  const bubble = (cls, text) => {
    const m = el('div', `msg ${cls}`);
    m.append(el('p', '', text));
    return m;
  };

  function copyButton(text) {
    const b = button('copyit', 'Copy');
    b.dataset.copy = text; // the pop-out copies on its own side
    b.addEventListener('click', () => {
      Promise.resolve(ctx.copyText?.(text)).then(() => { b.textContent = 'Copied'; }, () => {});
    });
    return b;
  }

  function drawTurn(log, turn, app, name) {
    const item = core.items?.get?.(turn.id) ?? null;
    for (const part of turnParts(turn, item, name)) {
      switch (part.kind) {
        case 'me': log.append(bubble('me', part.text)); break;
        case 'bot': log.append(bubble('bot', part.text)); break;
        case 'note': log.append(bubble('bot note', part.text)); break;
        case 'busy': {
          log.append(bubble('bot busy', part.text));
          if (part.stop) {
            const row = el('div', 'turn-do');
            const stop = button('ghost', 'Stop');
            stop.addEventListener('click', () => { stop.disabled = true; core.stop(turn.id); });
            row.append(stop);
            log.append(row);
          }
          break;
        }
        case 'ask': {
          if (part.text) log.append(bubble('bot', part.text));
          const row = el('div', 'turn-do');
          part.choices.forEach((c, i) => {
            const b = button(i ? 'ghost' : '', c);
            b.addEventListener('click', () => {
              for (const n of row.querySelectorAll('button')) n.disabled = true;
              core.answer(turn.id, c);
            });
            row.append(b);
          });
          log.append(row);
          break;
        }
        case 'pictures':
          drawPictures(log, turn, app, { title: String(turn.text ?? ''), onUp: () => core.markUp(app, turn.id) });
          break;
        case 'copy': {
          const row = el('div', 'turn-do');
          row.append(copyButton(part.text));
          log.append(row);
          break;
        }
        case 'blocked': {
          log.append(bubble('bot', part.text));
          const row = el('div', 'turn-do');
          const yes = button('', 'Allow changes');
          const no = button('ghost', 'Not this time');
          yes.addEventListener('click', () => { yes.disabled = true; no.disabled = true; core.allowChange(app, turn.id); });
          no.addEventListener('click', () => { yes.disabled = true; no.disabled = true; core.noChange(app, turn.id); });
          row.append(yes, no);
          log.append(row);
          break;
        }
        default: break;
      }
    }
  }

  /** Draws an app's conversation into `log` (cleared first) and scrolls to its end. */
  function render(log, app) {
    log.replaceChildren();
    const name = appName(app) || String(app ?? '');
    if (!core.unlocked()) {
      log.append(bubble('bot note', LINES.unlockChat));
      const row = el('div', 'turn-do');
      const b = button('', 'Unlock');
      b.addEventListener('click', async () => {
        b.disabled = true;
        let ok = false;
        try { ok = (await core.unlock()) === true; } catch { ok = false; }
        b.disabled = false;
        if (ok) hooks.changed?.(app);
      });
      row.append(b);
      log.append(row);
      return;
    }
    const turns = core.thread(app)?.turns;
    const list = Array.isArray(turns) ? turns.filter((t) => t && typeof t === 'object') : [];
    if (!list.length) log.append(el('p', 'day', LINES.empty(name)));
    for (const turn of list) drawTurn(log, turn, app, name);
    log.scrollTop = log.scrollHeight;
  }

  function signature(app) {
    const statuses = [];
    for (const item of core.items?.values?.() ?? []) if (item?.app === app && item.type === 'job') statuses.push([item.id, item.status]);
    return threadSignature(core.thread(app), { busy: core.busy(app), unlocked: core.unlocked(), statuses, pictures: settled });
  }

  return { render, signature, pictures: drawPictures, viewPicture, savePicture, picture };
}
