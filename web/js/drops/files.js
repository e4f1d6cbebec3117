// Files between the person's own devices, as the page shows them: what the device pipe brings is
// listed ("gotFiles") and announced by the bot; picked or dropped files go to another own device
// one batch at a time; the Files card shows what came over; a file dropped on the bot asks where
// it should go; agents send a local file or read a picture through the same machinery, within the
// native read rule; the room keeps and gifts the photos its camera takes.
//
// createFiles(ctx) sets on ctx: onPipeStatus(status) (the pipe's status callback), fileAccess =
// {devices(), sendPath(path, device), readPicture(path)}, openFiles(tab), openReceived(record),
// filesAsk(line), sendFilesAsk(line), filesReceived(), pickFriend(list) -> Promise of a friend id
// or null, addReceived(record), sendToOwnDevices(files), pickAndSend(), askWhereToDrop(dataTransfer,
// files), keepPhoto(blob, id), giftPicture(blob); it fills the menu slot "files" and the words
// "files" and "send". listenDrops(ctx) takes files dropped on the bot. They look up, when called:
// pipe, pictureCovers, saveBlob, selfies, deliveries, jobs, safe, friends, photoGifts, gifts,
// cloud, cards, menus, chat, downloadCard, pet, botSay, botAsk, invoke, inApp, onDesktop.
// Names from outside (files, devices, friends) only ever go in as text.
import { textMakers } from '../page/helpers.js';
import { botOf } from '../bot/roster.js';
import { pictureCover } from './sink.js';
import {
  BIG_COMING, cleanCover, cleanRecord, deviceButton, DEVICE_BUTTONS, deviceNamed, dropQuestion, extLabel, FRIEND_BUTTONS,
  GOT_FALLBACK, isCanYou, isSendFilesRequest, isShowFiles, LINES, noDevices, photoName, PICTURE_MAX, pictureType, READ_STEP,
  readGot, SELFIE_ID, selfieMaker, sendType, sizeWords, spoken, spokenFirst, withRecord, batchTitle,
} from './files-rules.js';

/** Every delay of this module, in ms. */
export const FILES_DELAYS = {
  search: 60000, // a batch asks for devices again this long after none answered
  searches: 30, // …this many times
};
const SEEN_MAX = 80;

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const errText = (e) => String((typeof e === 'string' ? e : e?.message) ?? '').trim();

/** Bytes of a raw native answer. */
function bytesOf(v) {
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  if (Array.isArray(v)) return Uint8Array.from(v);
  return new Uint8Array(0);
}

/** Friends as {id, name, online, pub, entry}: from the relay's Map, a list of its entries or an object by id. */
export function friendsOf(list) {
  let pairs = [];
  if (list instanceof Map) pairs = [...list.entries()];
  else if (Array.isArray(list)) pairs = list.map((f) => [f?.id, f]);
  else if (isRecord(list)) pairs = Object.entries(list);
  return pairs.filter(([id, f]) => typeof id === 'string' && id && isRecord(f)).map(([id, f]) => {
    const own = [f.look?.name, f.botName, f.bot ? botOf(f.bot).name : '', f.name].find((n) => typeof n === 'string' && n.trim());
    return { id, name: [...String(own ?? 'your friend')].slice(0, 60).join(''), online: !!f.online, pub: !!f.pub, entry: f };
  });
}

export function createFiles(ctx, d = FILES_DELAYS) {
  const { el, button } = textMakers(ctx);
  const store = ctx.store;
  const now = () => ctx.clock.now();
  const say = (line, secs) => {
    try {
      if (ctx.botSay) ctx.botSay(line, secs, { asked: true });
      else ctx.say?.(line, secs);
    } catch { /* a line not said is no harm */ }
  };
  const ask = async (line, choices, secs = 60) => {
    try { return (await ctx.botAsk?.(line, choices, secs)) ?? null; } catch { return null; }
  };
  const play = (...acts) => {
    try { ctx.pet?.queueAll?.(acts); } catch { /* busy elsewhere */ }
  };
  const sleep = (ms) => new Promise((resolve) => { ctx.timers.setTimeout(resolve, ms); });
  const signedIn = () => !!ctx.cloud?.signedIn;
  const previews = new Map(); // "name:size" -> the preview of a picture that came this run (never stored)
  let batch = null; // the files being sent, one batch at a time
  let picker = null; // the file input of the last pick

  // ---- the received-files list ----

  const list = () => readGot(store.get('gotFiles'));

  /** Adds a record in front of the list; answers the record as stored, or null when it is broken. */
  function addReceived(record) {
    const rec = cleanRecord(record);
    if (!rec) return null;
    const next = withRecord(list(), rec);
    try { store.put('gotFiles', JSON.stringify(next)); } catch { store.set('gotFiles', JSON.stringify(next.slice(0, GOT_FALLBACK))); }
    return rec;
  }

  // ---- receiving ----

  const seenSelfies = () => String(store.get('selfieSeen') ?? '').split(',').filter(Boolean);
  function markSeen(id) {
    const ids = seenSelfies().filter((x) => x !== id);
    ids.push(id);
    store.set('selfieSeen', ids.slice(-SEEN_MAX).join(','));
  }

  function gotSelfie(rec, file, device) {
    const maker = selfieMaker(rec.name);
    const stored = addReceived({ ...rec, from: `${maker.replace(/^selfie with\s+/i, '') || spoken(device)}, a selfie` });
    if (!seenSelfies().includes(file.sid)) {
      if (stored?.thumb && ctx.selfies?.addToWall) {
        try { ctx.selfies.addToWall(stored.thumb, { id: file.sid, from: maker, sq: 1 }); } catch { /* the wall's own trouble */ }
      }
      markSeen(file.sid);
    }
    say(LINES.selfieCame(spokenFirst(device)), 4);
  }

  /** The device pipe's status: a file coming, or saved. */
  function onPipeStatus(s) {
    const file = s?.file;
    if (!isRecord(file)) return;
    const size = Number(file.size) || 0;
    // The safe's and the room's own transfers: their sinks did the work.
    if (file.kind === 'safe' || file.kind === 'pics') {
      if (s.op === 'saved') { try { ctx.pictureCovers?.forget?.(file.name, file.size); } catch { /* nothing kept */ } }
      return;
    }
    const device = typeof s.dev === 'string' ? s.dev : '';
    const name = String(file.name ?? '') || 'file';
    if (s.op === 'coming') {
      if (size > BIG_COMING) say(LINES.coming(spokenFirst(device), name), 3);
      return;
    }
    if (s.op !== 'saved') return;
    play('happy');
    let thumb = '';
    let preview = '';
    try {
      thumb = cleanCover(ctx.pictureCovers?.cover?.(file.name, file.size));
      preview = cleanCover(ctx.pictureCovers?.preview?.(file.name, file.size));
    } catch { /* shown without them */ }
    const rec = {
      t: now(), name, type: String(file.type ?? ''), from: spoken(device),
      where: typeof s.where === 'string' ? s.where : '', uri: '', thumb,
    };
    if (preview) previews.set(`${name}:${size}`, preview);
    if (file.kind === 'selfie' && SELFIE_ID.test(String(file.sid ?? ''))) { gotSelfie(rec, file, device); return; }
    const stored = addReceived(rec);
    if (!stored) return;
    if (ctx.inApp) announceReceived(stored);
    else gotCard(stored, device);
  }

  /** The bot brings something (the play feature's deliveries), or runs its end at once without them. */
  function bring(delivery) {
    if (typeof ctx.deliveries?.bring === 'function') {
      try { ctx.deliveries.bring(delivery); return; } catch { /* run below */ }
    }
    Promise.resolve().then(delivery.run).catch(() => {});
  }

  async function offerOpen(rec, line) {
    const answer = await ask(line, ['Open it', 'Later']);
    if (answer === 'Open it') await openReceived(rec);
    else if (answer === 'Later') say(LINES.later, 4);
  }

  function announceReceived(rec) {
    const image = /^image\//i.test(rec.type) && !!rec.thumb;
    const covers = ctx.pictureCovers;
    if (image && covers?.isDue?.()) {
      covers.clearDue?.();
      let taken = false;
      try { taken = ctx.jobs?.takePicture?.(rec) === true; } catch { taken = false; }
      if (taken && ctx.chat?.isOpen?.() && ctx.chat.tab !== 'friends') { say(LINES.pictureHere, 3); return; }
      bring({ kind: 'parcel', thumb: rec.thumb, evenInChat: true, leaving: LINES.pictureLeaving, run: () => offerOpen(rec, LINES.pictureHere) });
      return;
    }
    const what = image ? 'a photo' : rec.name;
    bring({
      kind: 'parcel', thumb: image ? rec.thumb : '', hold: true,
      run: () => offerOpen(rec, LINES.wantToSee(spokenFirst(rec.from.replace(/^your /, '')), what)),
    });
  }

  /** In a plain browser: the file with a link that saves it. */
  function gotCard(rec, device) {
    const card = ctx.cards?.openCard?.('got');
    if (!card) return;
    if (rec.thumb) {
      const img = el('img', 'cover');
      img.alt = '';
      img.src = rec.thumb;
      card.append(img);
    }
    card.append(el('h3', '', `From ${spoken(device)}`), el('p', 'name', rec.name));
    const row = el('div', 'row');
    const save = el('a', 'button', 'Save it');
    if (/^blob:/.test(rec.where)) save.href = rec.where;
    save.setAttribute('download', rec.name);
    const later = button('ghost no', 'Later');
    later.addEventListener('click', () => ctx.cards.closeCard());
    save.addEventListener('click', () => ctx.timers.setTimeout(() => ctx.cards.closeCard(), 0));
    row.append(save, later);
    card.append(row);
    ctx.cards.addClose?.();
  }

  async function openReceived(rec) {
    const where = String(rec?.where || rec?.uri || '');
    if (ctx.inApp) {
      try {
        if (!where) throw new Error('nothing');
        await ctx.invoke('drop_launch', { path: where });
      } catch {
        say(LINES.gone, 3.5);
      }
      return;
    }
    if (/^blob:/.test(where)) ctx.win.open?.(where, '_blank', 'noopener');
  }

  // ---- the Files card ----

  function openFiles(tab = 'devices') {
    if (tab === 'safe' && ctx.safe) return ctx.safe.openTab();
    const card = ctx.cards?.openCard?.('files');
    if (!card) return null;
    card.append(el('h3', '', 'From your devices'));
    const recs = list();
    if (!recs.length) card.append(el('p', 'note', LINES.nothingYet));
    else {
      const grid = el('div', 'got-grid');
      for (const r of recs) {
        const b = button('got');
        b.title = r.name;
        b.setAttribute('aria-label', r.name);
        if (r.thumb) {
          const img = el('img', 'cover');
          img.alt = '';
          img.src = r.thumb;
          b.append(img);
        } else {
          b.append(el('span', 'ext', extLabel(r.name)));
        }
        b.append(el('span', 'name', r.name));
        b.addEventListener('click', () => { Promise.resolve(openReceived(r)).catch(() => {}); });
        grid.append(b);
      }
      card.append(grid);
    }
    if (signedIn()) {
      const send = button('send-file', 'Send a file');
      send.addEventListener('click', () => { ctx.cards.closeCard(); pickAndSend(); });
      card.append(send);
    }
    ctx.cards.addClose?.();
    return card;
  }

  // ---- choosing on a card ----

  /** A card with a title and one button per option; answers the chosen value, null when closed. */
  function choose(kind, title, options) {
    const cards = ctx.cards;
    const card = cards?.openCard?.(kind);
    if (!card) return Promise.resolve(null);
    return new Promise((resolve) => {
      let settled = false;
      let unhook = null;
      const settle = (v) => {
        if (settled) return;
        settled = true;
        unhook?.();
        resolve(v);
      };
      card.append(el('h3', '', title));
      const row = el('div', 'tiles choose');
      for (const o of options) {
        const b = button('tile', o.label);
        b.addEventListener('click', () => { settle(o.value); cards.closeCard(); });
        row.append(b);
      }
      const never = button('ghost no', 'Never mind');
      never.addEventListener('click', () => { settle(null); cards.closeCard(); });
      card.append(row, never);
      cards.addClose?.();
      unhook = cards.beforeClose?.(kind, () => settle(null)) ?? null;
    });
  }

  function pickFriend(entries) {
    const all = friendsOf(entries).slice(0, FRIEND_BUTTONS);
    if (!all.length) return Promise.resolve(null);
    if (all.length === 1) return Promise.resolve(all[0].id);
    return choose('which', 'Which friend?', all.map((f) => ({ label: f.name, value: f.id })));
  }

  const whichDevice = (devs) => choose('which', 'Which one?',
    devs.slice(0, DEVICE_BUTTONS).map((dev) => ({ label: deviceButton(dev.name), value: dev })));

  // ---- sending ----

  async function devices() {
    try {
      const got = await ctx.pipe?.devices?.();
      return Array.isArray(got) ? got.filter((x) => isRecord(x) && typeof x.id === 'string') : [];
    } catch { return []; }
  }

  /** Sends files one after another to `dev`, with the progress note; answers {arrived, failed}. */
  async function sendFiles(files, dev, { quiet = false } = {}) {
    const device = spoken(dev.name);
    const total = files.reduce((n, f) => n + (Number(f.size) || 0), 0);
    const note = ctx.downloadCard?.start?.({ title: batchTitle(files, device), size: sizeWords(total), note: LINES.progressNote }) ?? null;
    let done = 0;
    let arrived = 0;
    const errors = [];
    try {
      for (const f of files) {
        const size = Number(f.size) || 0;
        try {
          if (!ctx.pipe?.send) throw new Error(LINES.noConnection);
          await ctx.pipe.send(f, dev, {
            onProgress: (w) => { try { note?.set?.(total > 0 ? (done + Math.min(1, Math.max(0, w)) * size) / total : w); } catch { /* the note's */ } },
          });
          arrived += 1;
        } catch (e) {
          errors.push(errText(e) || "That didn't go. Try again.");
          if (!quiet) say(errors.at(-1), 4);
        }
        done += size;
      }
    } finally {
      note?.done?.();
    }
    if (arrived) {
      play('happy');
      if (!errors.length) say(files.length === 1 ? LINES.sentOne(device) : LINES.sentAll(files.length, device), 3.5);
    }
    return { arrived, errors };
  }

  /** Waits for a device to answer, a minute apart; answers the devices or []. */
  async function waitForDevices() {
    for (let i = 0; i < d.searches; i++) {
      await sleep(d.search);
      const devs = await devices();
      if (devs.length) return devs;
    }
    return [];
  }

  async function sendToOwnDevices(files) {
    const picked = [...(files ?? [])].filter((f) => f && Number.isFinite(Number(f.size)));
    if (!picked.length) return false;
    if (batch) { say(LINES.oneBatch, 4); return false; }
    batch = picked;
    try {
      let devs = await devices();
      if (!devs.length) {
        const why = noDevices({ signedIn: signedIn(), connected: !!ctx.friends?.ready });
        say(why.line, 5);
        if (why.stop) return false;
        devs = await waitForDevices();
        if (!devs.length) { say(LINES.neverAnswered, 5); return false; }
      }
      const dev = devs.length === 1 ? devs[0] : await whichDevice(devs);
      if (!dev) return false;
      const { arrived } = await sendFiles(picked, dev);
      return arrived > 0;
    } finally {
      batch = null;
    }
  }

  function pickAndSend() {
    // A picker the person closed without a choice says nothing: the next one takes its place.
    picker?.remove();
    const input = el('input', 'pick-files');
    picker = input;
    input.type = 'file';
    input.multiple = true;
    input.hidden = true;
    input.addEventListener('change', () => {
      const files = [...(input.files ?? [])];
      input.remove();
      if (picker === input) picker = null;
      if (files.length) Promise.resolve(sendToOwnDevices(files)).catch(() => {});
    });
    ctx.ui?.append?.(input);
    input.click?.();
  }

  // ---- agents: a local file out, a picture in ----

  async function stat(path) {
    let s = null;
    try { s = await ctx.invoke('file_stat', { path: String(path ?? '') }); } catch (e) { throw new Error(errText(e) || "I can't find that file."); }
    const size = Number(s?.size);
    return { name: typeof s?.name === 'string' && s.name ? s.name : 'file', size: Number.isFinite(size) && size >= 0 ? size : 0 };
  }

  /** Bytes [at, end) of a file the native read rule lets the page read, in 1 MiB steps. */
  async function readRange(path, at, end) {
    const parts = [];
    let n = 0;
    for (let pos = at; pos < end;) {
      const got = bytesOf(await ctx.invoke('file_read', { path, at: pos, len: Math.min(end - pos, READ_STEP) }));
      if (!got.length) break;
      parts.push(got);
      n += got.length;
      pos += got.length;
    }
    const out = new Uint8Array(n);
    let o = 0;
    for (const p of parts) { out.set(p, o); o += p.length; }
    return out;
  }

  /** A file-like object whose pieces are read from disk as the pipe asks for them. */
  const diskFile = (path, { name, size }) => ({
    name, size, type: sendType(name),
    slice: (a = 0, b = size) => {
      const from = Math.max(0, Math.min(size, a));
      const to = Math.max(from, Math.min(size, b));
      return { arrayBuffer: async () => (await readRange(path, from, to)).buffer };
    },
  });

  async function sendPath(path, deviceName) {
    const info = await stat(path);
    const pick = deviceNamed(await devices(), deviceName);
    if (pick.error) throw new Error(pick.error);
    const dev = pick.dev;
    const { errors } = await sendFiles([diskFile(String(path), info)], dev, { quiet: true });
    if (errors.length) throw new Error(errors[0]);
    return LINES.onTheirDevice(info.name, String(dev.name ?? 'other device'));
  }

  async function readPicture(path) {
    const info = await stat(path);
    const type = pictureType(info.name);
    if (!type) throw new Error(LINES.notPicture);
    if (info.size > PICTURE_MAX) throw new Error(LINES.pictureTooBig);
    const bytes = await readRange(String(path), 0, info.size);
    return new File([bytes], info.name, { type });
  }

  // ---- the chat's questions ----

  const filesAsk = (line) => isShowFiles(line);

  function sendFilesAsk(line) {
    if (!isSendFilesRequest(line)) return false;
    if (!signedIn()) {
      say(LINES.askSignIn, 5);
      ctx.menus?.openCard?.('account');
      return true;
    }
    if (!isCanYou(line)) {
      play('happy');
      say(LINES.onIt, 3);
      pickAndSend();
      return true;
    }
    Promise.resolve(ask(LINES.canCarry, ['Pick a file', 'Not now'])).then((a) => { if (a === 'Pick a file') pickAndSend(); }, () => {});
    return true;
  }

  // ---- dropped on the bot ----

  const keyedFriends = () => friendsOf(ctx.friends?.list).filter((f) => f.pub);

  async function toFriend(files) {
    const able = keyedFriends();
    const id = await pickFriend(able.map((f) => f.entry));
    if (id) ctx.friends?.openChat?.(id, files);
  }

  function askWhereToDrop(dataTransfer, files) {
    const dropped = [...(files ?? [])];
    if (!dropped.length) return null;
    const safe = ctx.safe ?? null;
    const { question, safeFirst } = dropQuestion(dropped.map((f) => f.name), { safe: !!safe, last: store.get('dropPick') ?? '', classify: safe?.classify });
    // A drop's items are gone once its event is over: the safe takes its folders now.
    const entries = safe ? safe.dropEntries(dataTransfer, dropped) : null;
    // This is a computer: the other kind of device is the phone.
    const tiles = [{ key: 'send', label: 'My phone', icon: 'phone', run: () => sendToOwnDevices(dropped) }];
    if (safe) {
      const tile = { key: 'safe', label: 'My safe', icon: 'safe', run: () => safe.importDrop(entries, dropped) };
      if (safeFirst) tiles.unshift(tile); else tiles.push(tile);
    }
    if (keyedFriends().length) tiles.push({ key: 'friend', label: 'A friend', icon: 'friends', run: () => toFriend(dropped) });
    const card = ctx.cards?.openCard?.('drop');
    if (!card) return null;
    card.append(el('h3', '', question));
    const row = el('div', 'tiles');
    for (const t of tiles) {
      const b = button(`tile ${t.key}`);
      if (ctx.svg) b.append(ctx.svg(t.icon));
      b.append(el('span', '', t.label));
      b.addEventListener('click', () => {
        ctx.cards.closeCard();
        if (t.key !== 'friend') store.set('dropPick', t.key);
        Promise.resolve().then(t.run).catch(() => {});
      });
      row.append(b);
    }
    card.append(row);
    ctx.cards.addClose?.();
    return card;
  }

  // ---- the room's pictures ----

  /** A 160 px square cover of a picture (cropped to fill), or ''. */
  const coverOf = async (blob) => cleanCover(await pictureCover(ctx.win, blob));

  async function keepPhoto(blob, id) {
    if (!ctx.inApp || !ctx.onDesktop) return null;
    const name = photoName(new Date(now()), id);
    const where = await ctx.saveBlob(blob, name);
    addReceived({ t: now(), name, type: 'image/jpeg', from: 'your photo', where: typeof where === 'string' ? where : '', uri: '', thumb: await coverOf(blob) });
    return where;
  }

  async function giftPicture(blob) {
    const able = keyedFriends();
    if (!able.length) { ctx.gifts?.openGift?.(null); return false; }
    const id = await pickFriend(able.map((f) => f.entry));
    const friend = able.find((f) => f.id === id);
    if (!friend) return false;
    say(LINES.wrapping(friend.name), 3);
    try {
      if (!ctx.photoGifts?.sendPhoto) throw new Error(LINES.noNet);
      await ctx.photoGifts.sendPhoto(friend.id, blob);
    } catch (e) {
      say(errText(e) || LINES.noNet, 4);
      return false;
    }
    play('wave', 'happy');
    say(LINES.giftSent(friend.name, friend.online), 4);
    return true;
  }

  const api = {
    onPipeStatus, openFiles, openReceived, announceReceived, addReceived, sendToOwnDevices, pickAndSend, askWhereToDrop,
    pickFriend, keepPhoto, giftPicture, filesAsk, sendFilesAsk, list, previews,
    fileAccess: { devices, sendPath, readPicture },
    filesReceived: () => list().length,
    busy: () => !!batch,
  };
  Object.assign(ctx, {
    onPipeStatus, fileAccess: api.fileAccess, openFiles, openReceived, filesAsk, sendFilesAsk, filesReceived: api.filesReceived,
    pickFriend, addReceived, sendToOwnDevices, pickAndSend, askWhereToDrop, keepPhoto, giftPicture,
  });
  try { ctx.menus?.provideMenuItem?.('files', { run: () => openFiles() }); } catch { /* the ring has no slot for it */ }
  ctx.menus?.provideCard?.('files', (tab) => openFiles(tab));
  ctx.provideFeature?.('files', () => openFiles());
  ctx.provideFeature?.('send', () => (signedIn() ? pickAndSend() : openFiles()));
  return api;
}

const inRect = (r, x, y) => !!r && r.w > 0 && x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
const hasFiles = (e) => [...(e.dataTransfer?.types ?? [])].includes('Files');

/** Files dragged over the bot are taken (copied), and dropped there they ask where they go. */
export function listenDrops(ctx) {
  const win = ctx.win;
  if (!win?.addEventListener) return;
  const onBot = (e) => inRect(ctx.botHitRect, e.clientX, e.clientY);
  win.addEventListener('dragover', (e) => {
    if (e.defaultPrevented || !hasFiles(e) || !onBot(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  });
  win.addEventListener('drop', (e) => {
    if (e.defaultPrevented) return;
    // Never the web view's own way with a dropped file (opening it in place of the page).
    e.preventDefault();
    const files = [...(e.dataTransfer?.files ?? [])];
    if (files.length && onBot(e)) ctx.askWhereToDrop?.(e.dataTransfer, files);
  });
}
