// Made objects in the room: small things an AI app, an agent or a friend designed, or a ready-made
// one from the box. The room keeps each as a thing {k: "clay"} with its record in rec().mk; this
// module adds, changes and removes them, keeps at most five, draws them with their live values,
// says what a tap says, keeps them private while the AI helpers are locked, lets one follow
// another, fires their rules, and takes the chat phrases that change them. Recipes only ever come
// in through the check of objects/recipe.js; one made for a newer version (v above 4) is never drawn.
//
// createClay(ctx, room = ctx.room, opts) provides the room's "clay" seam (name, hasClock, makeClock,
// dropped, tap, twice, art, card, own) and its box tiles (ready-made objects, "Countdown"), and adds
// to the room: clayFull, clayAdd, clayHear, clayChange, clayFeed, clayRecipe, clayName, claySaid,
// clayHas, clayOut, clayWhich, clayLook, claySpeak, keepNewLook, clayUp, clayGift, clayRemove,
// clayLater, clayWaiting, clayOffer, clayTakesAt, clayTakePicture, objectView, clayArt, clayValues and
// clayDeliver (the page's deliverMadeObject).
// opts: values (the made-object values, else its own on the store), folderNames(path) and
// pickFolder() (the computer's commands), unlocked() and unlock() (the AI helpers' lock).
// Store keys: clayPics, clayFolders (and clayValues through the values).
// It looks up, when called: jobs (unlocked, unlock, makeThing), gifts (giveObject, reportObject),
// routines (forObject), calendar (upcoming), reminders (list), deliveries (bring), botSay, botAsk, cards,
// pet, useFeature, openFiles, pickAndSend, onDesktop, locale, invoke, doc, win.
import { el, esc, parseJson } from '../page/helpers.js';
import { checkObject, cleanText, glowColours, makeFollow, mergeRecipe, objectArt, readyObjects, setDoes, stepSize, stopFollow, svgDataUrl } from '../objects/recipe.js';
import { parseCountdownAsk, parseObjectChange } from '../objects/prompts.js';
import { currentLook, firedRules, offerText, shownValue, tapHint, valueNumber, valueSvg, valueText } from '../objects/values.js';
import { createObjectValues } from './clay-values.js';
import { growthCount } from './record.js';
import {
  byName, CLAY, CLAY_TEXTS, clockWords, comingWords, followCheck, hasDisplay, isFull, isPrivate, madeIds, nameOf, newClayId, parseOkToShow,
  shortClock, shownRecipe, showsPrivate, tapOutcome, waitingIds,
} from './clay-rules.js';
import { walkTo } from './errands.js';

const PIC = /^data:image\/jpeg;base64,[A-Za-z0-9+/]+=*$/;
const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

/** A recipe's drawing as an element: the checked drawing (or its body's) with a value written on it. */
export function clayArtElement(doc, recipe, { value = '', look = {}, picture = '', size = null } = {}) {
  const node = el(doc, 'span', 'clay-art');
  const shown = shownRecipe({ r: recipe });
  if (size) node.style.setProperty('--size', `${size}px`);
  if (!shown) return node;
  const art = objectArt(shown, look);
  // Checked and rebuilt by the recipe check, or a built-in body: never text as it came.
  let html = art.svg;
  if (picture && PIC.test(picture) && art.display) {
    const d = art.display;
    html += `<img class="clay-pic" alt="" src="${picture}" style="left:${d.x}%;top:${d.y}%;width:${d.w}%;height:${d.h}%">`;
  } else if (value) {
    html += valueSvg(value, art.display, esc);
  }
  node.innerHTML = html;
  if (look.glow && Object.hasOwn(glowColours, look.glow)) {
    node.classList.add('glow');
    node.style.setProperty('--glow', glowColours[look.glow]);
  }
  // Flip and turn move the value when it changes; the others move the whole object.
  if (look.motion === 'flip' || look.motion === 'turn') node.querySelector('.clay-value')?.classList.add(`m-${look.motion}`);
  else if (look.motion) node.classList.add(`m-${look.motion}`);
  return node;
}

export function createClay(ctx, room = ctx.room, opts = {}) {
  if (!room) return null;
  const store = ctx.store;
  const timers = ctx.timers;
  const rec = () => room.rec();
  const now = () => room.model.now();
  const say = (line, secs = CLAY.tapSecs) => (ctx.botSay ?? ctx.say)?.(line, secs);
  const ask = async (text, choices, secs) => { try { return await ctx.botAsk?.(text, choices, secs); } catch { return null; } };
  const values = opts.values ?? createObjectValues({ store, now: () => ctx.clock.now() });
  const computer = () => !!ctx.onDesktop;
  const arts = new Map(); // id -> the element the room shows as its drawing
  const folderNames = new Map(); // id -> {names, at}
  let recent = null; // {id, at}: the last tapped object
  const spokeAt = new Map(); // id -> when it last spoke

  // ---- records ----

  const record = (id) => { const o = rec().mk?.[id]; return o && !o.gone && rec().it?.[id]?.k === 'clay' ? o : null; };
  const recipe = (id) => shownRecipe(record(id));
  const name = (id) => nameOf(recipe(id));
  const ids = () => madeIds(rec());
  const entries = () => ids().map((id) => ({ id, name: cleanText(recipe(id)?.name, 30) })).filter((e) => e.name);
  const readMap = (key) => { const v = parseJson(store.get(key), null); return isObj(v) ? v : {}; };
  const pics = () => readMap('clayPics');
  const folders = () => readMap('clayFolders');
  const pictureOf = (id) => { const p = pics()[id]; return typeof p === 'string' && PIC.test(p) ? p : ''; };
  const folderOf = (id) => { const f = folders()[id]; return typeof f === 'string' ? f : ''; };
  const setMap = (key, id, v) => { const m = readMap(key); if (v == null) delete m[id]; else m[id] = v; store.set(key, JSON.stringify(m)); };

  function locked() {
    const fn = opts.unlocked ?? ctx.jobs?.unlocked;
    if (typeof fn !== 'function') return false;
    try { return !fn(); } catch { return true; }
  }
  const privateOf = (id) => isPrivate(record(id), locked());

  /** Stamps a record's change; clears its waiting mark unless the change sets it. */
  function touch(o, keepAsk = false) {
    o.m = now();
    if (!keepAsk) delete o.ask;
  }

  function clayAdd(r, { by = '', ask: asking = true, said = '', from = '' } = {}) {
    const checked = checkObject(r);
    if (!checked.ok || isFull(rec())) return null;
    const t = now();
    let id = newClayId(t, ctx.random);
    while (rec().it[id] || rec().mk[id]) id = newClayId(t, ctx.random);
    rec().it[id] = { k: 'clay', t, bx: { in: 1, m: t } };
    const o = { r: checked.recipe, rev: 1, m: t, t };
    if (by) o.by = cleanText(by, 30);
    if (said) o.said = cleanText(said, 500);
    if (from && /^[A-Za-z0-9_-]{1,40}$/.test(from)) o.from = from;
    if (asking) o.ask = 1;
    rec().mk[id] = o;
    room.save();
    return id;
  }

  function clayUp(id) {
    if (!record(id)) return false;
    const ok = room.box?.takeOut?.(id) ?? false;
    if (recipe(id)?.shows?.source === 'folder' && !folderOf(id) && computer()) timers.setTimeout(() => chooseFolder(id), CLAY.folderAsk);
    return ok;
  }

  function clayGift(r, by, from) {
    if (isFull(rec())) return null;
    const id = clayAdd(r, { by, ask: false, from });
    if (id) clayUp(id);
    return id;
  }

  function clayRemove(id) {
    const o = rec().mk?.[id];
    if (!o || o.gone) return false;
    rec().mk[id] = { gone: 1, m: now(), t: o.t ?? now() };
    values.drop(id);
    setMap('clayPics', id, null);
    setMap('clayFolders', id, null);
    delete rec().it[id];
    for (const lay of Object.values(rec().lay ?? {})) delete lay[id];
    arts.delete(id);
    if (room.selected?.() === id) room.select(null);
    followersChanged();
    room.save();
    return true;
  }

  function clayChange(id, r, { restore = false } = {}) {
    const o = record(id);
    if (!o?.r) return false;
    const checked = checkObject(r);
    if (!checked.ok) return false;
    if (restore) o.old = (o.old ?? []).slice(0, -1);
    else o.old = [...(o.old ?? []), o.r].slice(-3);
    if (!o.old.length) delete o.old;
    o.r = checked.recipe;
    o.rev = Math.min(1_000_000, (o.rev ?? 1) + 1);
    touch(o);
    if (o.r.takes !== 'picture') setMap('clayPics', id, null);
    room.save();
    checkRules(id);
    followersChanged();
    redraw(id);
    return true;
  }

  const keepNewLook = (id, design) => (record(id)?.r ? clayChange(id, mergeRecipe(design, record(id).r)) : false);

  function clayLater(id) {
    const o = record(id);
    if (!o) return false;
    touch(o);
    room.save();
    return true;
  }

  function clayOffer(id) {
    const o = record(id);
    const r = recipe(id); // none for a newer version: never offered, never drawn
    if (!o || o.ask !== 1 || !r) return null;
    return { r, by: o.by ?? '', thumb: svgDataUrl(objectArt(r).svg) };
  }

  // ---- bringing one in for the person's yes ----

  const onWay = new Set();
  const asked = new Set(); // ids that went unanswered once

  /**
   * The bot brings a waiting object and asks whether it goes up (the page's deliverMadeObject).
   * Without deliveries it stays waiting in the box. Answers whether it is on its way.
   */
  function clayDeliver(id) {
    const offer = clayOffer(id);
    const deliveries = ctx.deliveries;
    if (!offer || onWay.has(id) || typeof deliveries?.bring !== 'function') return false;
    onWay.add(id);
    const helper = offer.by === 'an AI helper';
    const no = helper ? 'No thanks' : 'Not now';
    const run = async () => {
      let answer = null;
      try { answer = await ask(offerText(offer.r, offer.by || 'someone'), ['Put it up', no]); } finally { onWay.delete(id); }
      if (record(id)?.ask !== 1) return; // answered elsewhere meanwhile
      if (answer === 'Put it up') clayUp(id);
      else if (answer === 'No thanks') { clayRemove(id); say(CLAY_TEXTS.leftIt); }
      else if (answer === 'Not now' || asked.has(id)) { clayLater(id); if (answer) say(CLAY_TEXTS.inBox); }
      else { asked.add(id); timers.setTimeout(() => clayDeliver(id), CLAY.offerAgain); }
    };
    try {
      deliveries.bring({ kind: 'clay', thumb: offer.thumb, run });
    } catch {
      onWay.delete(id);
      return false;
    }
    return true;
  }

  // ---- values and drawing ----

  function nextReminder() {
    let list = [];
    try { list = ctx.reminders?.list?.() ?? []; } catch { list = []; }
    const t = ctx.clock.now();
    const next = (Array.isArray(list) ? list : []).filter((r) => Number.isFinite(r?.at) && r.at >= t).sort((a, b) => a.at - b.at)[0];
    return next ? { short: shortClock(next.at, ctx.locale), what: cleanText(next.what, 80), when: comingWords(next.at, t, ctx.locale) } : null;
  }

  function context(id) {
    const out = {};
    try { out.summary = room.weather?.summary?.(false) ?? ''; out.weather = room.weather?.view?.()?.temp ?? ''; } catch { /* no weather */ }
    try { out.event = ctx.calendar?.upcoming?.(1)?.[0] ?? null; } catch { out.event = null; }
    out.reminder = nextReminder();
    out.folder = folderNames.get(id)?.names ?? [];
    return out;
  }

  /** The object whose value this one shows: the end of its follow chain. */
  const root = (id) => {
    const passed = new Set();
    let at = id;
    for (;;) {
      if (passed.has(at)) return null;
      passed.add(at);
      const r = recipe(at);
      if (!r) return null;
      if (r.shows?.source !== 'follow') return at;
      at = r.shows.of;
    }
  };

  function shownText(id) {
    const r = recipe(id);
    if (!r) return '';
    if (r.shows?.source === 'follow') {
      const end = root(id);
      if (!end || (privateOf(end) && showsPrivate(recipe(end), values.get(end)))) return '';
      return shownValue(recipe(end), ctx.clock.now(), { ...context(end), value: values.get(end) });
    }
    if (privateOf(id) && showsPrivate(r, values.get(id), !!pictureOf(id))) return '';
    return shownValue(r, ctx.clock.now(), { ...context(id), value: values.get(id) });
  }

  function artFor(id) {
    const r = recipe(id);
    const look = currentLook(r, values.get(id));
    const pic = r?.takes === 'picture' && !privateOf(id) ? pictureOf(id) : '';
    return clayArtElement(ctx.doc, r, { value: shownText(id), look, picture: pic });
  }

  function art(id) {
    if (recipe(id)?.shows?.source === 'folder' && !folderNames.has(id)) refreshFolder(id);
    const fresh = artFor(id);
    let node = arts.get(id);
    if (!node) { node = fresh; arts.set(id, node); return node; }
    node.className = fresh.className;
    node.setAttribute('style', fresh.getAttribute('style') ?? '');
    node.innerHTML = fresh.innerHTML;
    return node;
  }

  function redraw(id) {
    if (id != null) { if (arts.has(id)) art(id); } else for (const k of [...arts.keys()]) { if (record(k)) art(k); else arts.delete(k); }
    room.render();
  }

  // ---- rules, followers and speaking ----

  function checkRules(id) {
    const r = recipe(id);
    if (!Array.isArray(r?.when) || !room.isShown(id)) return;
    const end = root(id) ?? id;
    const value = values.get(id);
    const number = valueNumber(recipe(end), values.get(end), ctx.clock.now(), context(end));
    const { st, fired } = firedRules(r.when, number, value?.st ?? []);
    if (JSON.stringify(st) === JSON.stringify(value?.st ?? [])) return;
    values.set(id, { st });
    redraw(id);
    const line = (fired ?? []).find((x) => x.say)?.say;
    if (line && !privateOf(id) && !privateOf(end)) speak(id, line);
  }

  function followersChanged() {
    for (const id of ids()) if (recipe(id)?.shows?.source === 'follow') { checkRules(id); redraw(id); }
  }

  async function speak(id, text, { paper = false } = {}) {
    const line = cleanText(text, 200);
    if (!line) return false;
    const o = record(id);
    if (o) { o.said = cleanText(line, 500); o.m = now(); room.model.saveRoom?.(false); }
    const p = ctx.pet;
    const at = room.isShown(id) ? room.rectOf(id) : null;
    const free = typeof room.box?.free === 'function' ? room.box.free() : false;
    // The bot walks over to an object at most once every 10 minutes; otherwise the line alone.
    const walked = ctx.clock.now() - (spokeAt.get(id) ?? -Infinity) < CLAY.speakGap;
    if (!at || !free || !p || walked) { say(line, CLAY.speakSecs); return true; }
    spokeAt.set(id, ctx.clock.now());
    await walkTo(ctx, at.x + (p.x < at.x ? -1 : 1) * (at.w / 2 + 30), CLAY.walkSpeed);
    p.lookAt?.(at.x, at.y);
    say(line, CLAY.speakSecs);
    await new Promise((r) => timers.setTimeout(r, paper ? CLAY.paperWait : CLAY.speakWait));
    return true;
  }

  function clayFeed(id, value) {
    if (!record(id) || !isObj(value)) return false;
    const ok = values.set(id, value);
    if (!ok) return false;
    checkRules(id);
    followersChanged();
    redraw(id);
    // Only a say that came with this value is spoken: an older one stays on the object.
    if (typeof value.say === 'string' && value.say.trim() && !privateOf(id)) {
      speak(id, values.get(id)?.say ?? value.say, { paper: recipe(id)?.body === 'newspaper' });
    }
    return true;
  }

  const clayLook = (id, value) => clayFeed(id, value);
  const claySpeak = (id, text) => (record(id) ? speak(id, text) : Promise.resolve(false));

  // ---- taps ----

  async function askUnlock(id) {
    const unlock = opts.unlock ?? ctx.jobs?.unlock;
    if (typeof unlock !== 'function') { say(CLAY_TEXTS.privateNoUnlock, CLAY.tapSecs); return; }
    say(CLAY_TEXTS.privateAsk, CLAY.tapSecs);
    let ok = false;
    try { ok = (await unlock()) === true; } catch { ok = false; }
    if (!ok) { say(CLAY_TEXTS.staysPrivate, CLAY.tapSecs); return; }
    redraw(id);
    tap(id);
  }

  function tap(id) {
    const r = recipe(id);
    if (!r) return;
    recent = { id, at: ctx.clock.mono() };
    const value = values.get(id);
    let follow = null;
    if (r.shows?.source === 'follow') {
      const end = root(id);
      const endValue = end ? values.get(end) : null;
      const line = end ? cleanText(shownValue(recipe(end), ctx.clock.now(), { ...context(end), value: endValue }), 40) : '';
      const priv = !!end && privateOf(end) && showsPrivate(recipe(end), endValue);
      follow = { found: !!end, name: end ? name(end) : '', line: priv ? '' : line, private: priv };
    }
    const rule = (Array.isArray(r.when) ? r.when : []).find((x) => x.tapped && x.say)?.say ?? '';
    const out = tapOutcome({
      recipe: r, value, private: privateOf(id), picture: !!pictureOf(id) && r.takes === 'picture', folderSet: !!folderOf(id),
      computer: computer(), rule, now: ctx.clock.now(), context: context(id), follow, hint: tapHint(r, true),
    });
    if (out.unlock) { askUnlock(id); return; }
    if (out.folder) { chooseFolder(id); return; }
    say(out.say, out.secs);
  }

  function twice(id) {
    const r = recipe(id);
    if (!r) return;
    if (r.takes === 'picture') { pickPicture(id); return; }
    if (r.takes === 'safe') { ctx.openFiles?.('safe'); return; }
    if (r.takes === 'file') { ctx.pickAndSend?.(); return; }
    if (r.opens) {
      if (['claude', 'chatgpt', 'gemini'].includes(r.opens)) ctx.jobs?.talk?.(r.opens);
      else ctx.useFeature?.(r.opens);
      return;
    }
    card(id);
  }

  // ---- folders and pictures ----

  async function chooseFolder(id) {
    if (!computer()) { say(CLAY_TEXTS.folderElsewhere, CLAY.tapSecs); return; }
    const pick = opts.pickFolder ?? (() => ctx.invoke('job_pick_folder'));
    let path = null;
    try { path = await pick(); } catch { path = null; }
    if (typeof path !== 'string' || !path) { say(CLAY_TEXTS.folderCancel, CLAY.tapSecs); return; }
    setMap('clayFolders', id, path);
    folderNames.delete(id);
    const last = path.split(/[\\/]/).filter(Boolean).pop() ?? '';
    say(CLAY_TEXTS.folderSet(cleanText(last, 60)), CLAY.tapSecs);
    refreshFolder(id, true);
  }

  async function refreshFolder(id, force = false) {
    const path = folderOf(id);
    if (!path || !computer()) return;
    const kept = folderNames.get(id);
    if (!force && kept && ctx.clock.now() - kept.at < CLAY.folderEvery) return;
    const list = opts.folderNames ?? ((p) => ctx.invoke('clay_folder_names', { path: p }));
    let names = [];
    try { names = await list(path); } catch { names = kept?.names ?? []; }
    const clean = (Array.isArray(names) ? names : []).filter((n) => typeof n === 'string').slice(0, 8).map((n) => cleanText(n, 120));
    const changed = JSON.stringify(clean) !== JSON.stringify(kept?.names ?? []);
    folderNames.set(id, { names: clean, at: ctx.clock.now() });
    if (changed) redraw(id);
  }

  function pickPicture(id) {
    const input = ctx.doc.createElement('input');
    input.type = 'file';
    input.accept = 'image/*';
    input.addEventListener('change', () => { const f = input.files?.[0]; if (f) clayTakePicture(id, f); });
    input.click?.();
  }

  /** A picture file as a JPEG data URL of at most 320 px. */
  async function shrink(file) {
    const bitmap = await ctx.win.createImageBitmap(file);
    const k = Math.min(1, CLAY.picSize / Math.max(bitmap.width, bitmap.height));
    const canvas = ctx.doc.createElement('canvas');
    canvas.width = Math.max(1, Math.round(bitmap.width * k));
    canvas.height = Math.max(1, Math.round(bitmap.height * k));
    canvas.getContext('2d').drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL('image/jpeg', 0.8);
  }

  async function clayTakePicture(id, file) {
    if (recipe(id)?.takes !== 'picture') return false;
    if (!String(file?.type ?? '').startsWith('image/')) { say(CLAY_TEXTS.onlyPictures, CLAY.tapSecs); return false; }
    let url = '';
    try { url = await (opts.shrink ?? shrink)(file); } catch { url = ''; }
    if (typeof url !== 'string' || !PIC.test(url)) { say(CLAY_TEXTS.pictureFail, CLAY.tapSecs); return false; }
    setMap('clayPics', id, url);
    redraw(id);
    ctx.pet?.feel?.('happy', 1.5);
    say(CLAY_TEXTS.pictureGot(name(id)), CLAY.tapSecs);
    return true;
  }

  function clayTakesAt(x, y) {
    for (const id of ids()) {
      const takes = recipe(id)?.takes;
      if (!takes || !room.isShown(id)) continue;
      const r = room.rectOf(id);
      if (r && Math.abs(x - r.x) <= r.w / 2 && Math.abs(y - r.y) <= r.h / 2) return { id, takes };
    }
    return null;
  }

  // ---- which one ----

  const recentId = () => (recent && ctx.clock.mono() - recent.at <= CLAY.tapped && record(recent.id) ? recent.id : null);

  async function clayWhich(word = null) {
    const list = entries();
    if (word) { const id = byName(list, word); if (id) return id; }
    const sel = room.selected?.();
    if (sel && record(sel)) return sel;
    const r = recentId();
    if (r) return r;
    if (list.length === 1) return list[0].id;
    if (!list.length) return null;
    const names = list.slice(0, 5).map((e) => e.name);
    const answer = await ask(CLAY_TEXTS.which, names, CLAY.whichWait);
    return list.find((e) => e.name === answer)?.id ?? null;
  }

  // ---- chat ----

  function hearChange(change) {
    const list = entries();
    if (!list.length) return false;
    if (change.which && !byName(list, change.which)) return false;
    if (change.kind === 'give' && typeof ctx.gifts?.giveObject !== 'function') return false;
    if (change.kind === 'follow' && !byName(list, change.of)) return false;
    const sel = room.selected?.();
    if (!change.which && !change.sure && !(sel && record(sel)) && !recentId()) return false;
    clayWhich(change.which).then((id) => { if (id) applyChange(id, change); }).catch(() => {});
    return true;
  }

  function applyChange(id, change) {
    const r = recipe(id);
    const o = record(id);
    if (!r || !o) return;
    const n = name(id);
    const value = values.get(id);
    switch (change.kind) {
      case 'back': {
        if (value?.glow || value?.alt || value?.motion) {
          values.set(id, { glow: undefined, alt: undefined, motion: undefined });
          redraw(id);
          say(CLAY_TEXTS.back);
        } else if (o.old?.length) {
          clayChange(id, o.old[o.old.length - 1], { restore: true });
          say(CLAY_TEXTS.back);
        } else say(CLAY_TEXTS.noOlder);
        return;
      }
      case 'size': {
        const next = stepSize(r.size, change.up);
        if (next === r.size) { say(change.up ? CLAY_TEXTS.biggest : CLAY_TEXTS.smallest); return; }
        clayChange(id, { ...r, size: next });
        say(CLAY_TEXTS.sized);
        return;
      }
      case 'motion':
        clayChange(id, { ...r, motion: change.motion });
        say(CLAY_TEXTS.moving);
        return;
      case 'still': {
        const { motion: _m, ...rest } = r;
        if (value?.motion) values.set(id, { motion: undefined });
        clayChange(id, rest);
        say(CLAY_TEXTS.still);
        return;
      }
      case 'follow': {
        const other = byName(entries().filter((e) => e.id !== id), change.of) ?? (byName(entries(), change.of) === id ? id : null);
        let routine = false;
        try { routine = (ctx.routines?.forObject?.(id) ?? []).length > 0; } catch { routine = false; }
        const check = followCheck(id, other, {
          get: (x) => (recipe(x) ? { recipe: recipe(x), value: values.get(x) } : null), names: name, hasDisplay: hasDisplay(r),
          routine, now: ctx.clock.now(), context: other ? context(other) : {},
        });
        if (!check.ok) { say(check.why); return; }
        clayChange(id, makeFollow(r, other));
        say(check.say, 5);
        return;
      }
      case 'unfollow':
        if (r.shows?.source !== 'follow') { say(CLAY_TEXTS.notFollowing); return; }
        clayChange(id, stopFollow(r, o.old ?? []));
        say(CLAY_TEXTS.unfollowed(n));
        return;
      case 'give':
        ctx.gifts?.giveObject?.(id, change.to);
        return;
      case 'does': {
        if (change.nope) { say(CLAY_TEXTS.onlyOwnTools); return; }
        if (!change.opens && !change.takes) {
          if (!r.opens && !r.takes) { say(CLAY_TEXTS.doesNot); return; }
          setMap('clayPics', id, null);
          clayChange(id, setDoes(r, {}));
          say(CLAY_TEXTS.justItself(n));
          return;
        }
        if (change.takes === 'picture' && !hasDisplay(r)) { say(CLAY_TEXTS.noScreen(n)); return; }
        const next = setDoes(r, { opens: change.opens, takes: change.takes });
        clayChange(id, next);
        say(`Okay. ${tapHint(next)}`.trim());
        return;
      }
      case 'rule': {
        const end = root(id) ?? id;
        const number = valueNumber(recipe(end), values.get(end), ctx.clock.now(), context(end));
        if (!Number.isFinite(number)) { say(CLAY_TEXTS.noNumber); return; }
        const rules = Array.isArray(r.when) ? r.when : [];
        if (rules.length >= 4) { say(CLAY_TEXTS.allRules); return; }
        clayChange(id, { ...r, when: [...rules, change.rule] });
        say(CLAY_TEXTS.ruleAdded);
        return;
      }
      default:
        redesign(id, change.words);
    }
  }

  function redesign(id, words) {
    const make = ctx.jobs?.makeThing;
    if (typeof make !== 'function') { say(CLAY_TEXTS.noAppLook); return; }
    Promise.resolve(make(words, id)).catch(() => {});
  }

  function hearCountdown(text) {
    if (!/count ?down/i.test(text)) return false;
    const c = parseCountdownAsk(text, ctx.clock.now());
    if (!c) return false;
    if (c.asked) { say(CLAY_TEXTS.countdownAsk, 5); return true; }
    if (isFull(rec())) { say(CLAY_TEXTS.full(), 5); return true; }
    const checked = checkObject(c.recipe, { strict: true });
    if (!checked.ok) return false;
    const id = clayAdd(checked.recipe, { ask: false });
    if (id) clayUp(id);
    return true;
  }

  function hearOkToShow(text) {
    const words = parseOkToShow(text);
    if (!words) return false;
    const w = words.toLowerCase();
    const id = entries().find((e) => e.name.toLowerCase().includes(w))?.id;
    if (!id) return false;
    setOk(id, true);
    return true;
  }

  function clayHear(text) {
    // Long runs of spaces or marks are cut first, so the phrase patterns never search one of them
    // again from every place in it.
    const line = String(text ?? '').slice(0, 4000).replace(/\s{2,}/g, ' ').replace(/[.!?]{4,}/g, (m) => m.slice(0, 3));
    if (!line.trim()) return false;
    const change = parseObjectChange(line);
    if (change && hearChange(change)) return true;
    if (hearCountdown(line)) return true;
    return hearOkToShow(line);
  }

  function setOk(id, on) {
    const o = record(id);
    if (!o) return;
    if (on) o.ok = 1; else delete o.ok;
    touch(o);
    room.save();
    redraw(id);
    say(on ? CLAY_TEXTS.staysShowing(name(id)) : CLAY_TEXTS.goesQuiet(name(id)));
  }

  // ---- the card ----

  function card(id) {
    const r = recipe(id);
    const o = record(id);
    const cards = ctx.cards;
    if (!r || !o || !cards) return null;
    const node = cards.openCard('room-item');
    if (!node) return null;
    node.classList.add('clay-card');
    const text = (tag, cls, t) => { const e = el(ctx.doc, tag, cls); e.textContent = t; return e; };
    const button = (cls, label, run) => { const b = text('button', cls, label); b.type = 'button'; b.addEventListener('click', run); return b; };
    const n = name(id);
    const value = values.get(id);
    const priv = privateOf(id);
    const privateShows = showsPrivate(r, value, !!pictureOf(id));
    node.append(text('h3', '', cleanText(r.name, 30) || 'Made thing'));
    const drawing = el(ctx.doc, 'div', 'art');
    drawing.append(artFor(id));
    node.append(drawing);
    if (!priv) {
      const more = value?.more ?? r.more ?? [];
      for (const l of more) node.append(text('p', 'clay-more', l));
      if (value?.at) node.append(text('p', 'note', `Updated ${clockWords(value.at, ctx.locale)}.`));
    }
    if (r.shows?.source === 'follow') {
      const end = root(id);
      const empty = !end || !valueText(values.get(end));
      node.append(text('p', 'note', (end ? `Follows ${name(end)}.` : 'What it followed is gone.') + (priv && empty ? ' Unlock to see what it says.' : '')));
    }
    const hint = tapHint(r);
    if (hint) node.append(text('p', 'note', hint));
    if (priv && privateShows) node.append(text('p', 'note', 'Unlock to see what it says.'));
    const date = new Date(o.t ?? now()).toLocaleDateString(ctx.locale, { month: 'long', day: 'numeric' });
    const made = o.from ? `From ${o.by || 'a friend'}, ${date}.` : o.by ? `Made by ${o.by}, ${date}.` : 'Ready-made.';
    const pinned = room.spotOf?.(id)?.p === 1 ? ' Pinned here.' : '';
    node.append(text('p', 'note', made + pinned));
    const row = el(ctx.doc, 'div', 'clay-buttons');
    row.append(button('yes', 'Done', () => cards.closeCard()));
    if (typeof ctx.gifts?.giveObject === 'function') row.append(button('', 'Give a copy', () => { cards.closeCard(); ctx.gifts.giveObject(id); }));
    if (privateShows) {
      row.append(button('', o.ok === 1 ? 'Hide it when locked' : 'Show it when locked', () => { setOk(id, o.ok !== 1); card(id); }));
    }
    row.append(button('no', 'Remove', async () => {
      cards.closeCard();
      const yes = await ask(CLAY_TEXTS.removeAsk(n), ['Remove', 'Keep it'], CLAY.removeWait);
      if (yes === 'Remove') clayRemove(id);
    }));
    if (o.from && typeof ctx.gifts?.reportObject === 'function') {
      row.append(button('', 'Report this gift', () => { cards.closeCard(); ctx.gifts.reportObject(id, o.from, r); }));
    }
    node.append(row);
    room.cards?.legend?.(node, id, { after: () => card(id) });
    cards.addClose?.();
    return node;
  }

  // ---- drops onto another ----

  async function dropped(id, at) {
    const r = recipe(id);
    if (!r || !at) return;
    const other = ids().find((x) => x !== id && room.isShown(x) && !room.waiting?.has?.(x) && (() => {
      const b = room.rectOf(x);
      return b && Math.abs(at.x - b.x) <= b.w / 2 && Math.abs(at.y - b.y) <= b.h / 2;
    })());
    if (!other || record(other)?.ask === 1) return;
    const end = root(other);
    if (!end || end === id || root(end) === id) return;
    if (recipe(end)?.shows?.source === 'follow' || (!recipe(end)?.shows && !valueText(values.get(end)))) return;
    if (r.shows?.source === 'follow' && r.shows.of === other) return;
    const yes = await ask(CLAY_TEXTS.shouldFollow(name(id), name(other)), ['Yes', 'Not now'], CLAY.followWait);
    if (yes === 'Yes') applyChange(id, { kind: 'follow', of: name(other) });
  }

  // ---- the box ----

  const hasName = (n) => entries().some((e) => e.name.toLowerCase() === n.toLowerCase());

  // Ready-made objects come with the made objects' turn in the unlock schedule (or once any made
  // object is here); before that the box keeps its "not yet".
  const madeOpen = () => growthCount(rec(), 'plant') >= 7 || hasClock() || ids().length > 0;

  function readyTiles() {
    const out = [];
    if (!madeOpen()) return out;
    for (const [key, r] of Object.entries(readyObjects)) {
      if (hasName(r.name) || (key === 'folder' && !computer())) continue;
      const shown = key === 'folder' ? 'New' : key === 'reminder' ? '9:00' : shownValue(r, ctx.clock.now(), context(null));
      out.push({
        key: `clay:${key}`, label: r.name, art: clayArtElement(ctx.doc, r, { value: shown }),
        tap: () => {
          if (isFull(rec())) { say(CLAY_TEXTS.full(), 5); return; }
          const id = clayAdd(r, { ask: false });
          if (id) clayUp(id);
        },
      });
    }
    out.push({ key: 'countdown', label: 'Countdown', art: null, tap: () => say(CLAY_TEXTS.countdownTile, 5) });
    return out;
  }

  function hasClock() {
    return !!rec().mk?.['m:clock'] || hasName(readyObjects.clock.name);
  }

  /** The unlock schedule's Little clock, straight out of the box (the box carries it in). */
  function makeClock() {
    if (hasClock() || isFull(rec())) return null;
    const t = now();
    const id = 'm:clock';
    rec().it[id] = { k: 'clay', t, bx: { in: 0, m: t } };
    rec().mk[id] = { r: checkObject(readyObjects.clock).recipe, rev: 1, m: t, t };
    return id;
  }

  // ---- the seam and the room's members ----

  room.provide('clay', {
    ...(room.provided('clay') ?? {}),
    name: (id) => (recipe(id) ? name(id) : ''),
    hasClock, makeClock, dropped, tap, twice, art, card,
    own: (id) => tap(id),
  });
  room.provideBoxTiles(readyTiles);

  function objectView(id) {
    const t = rec().it?.[id];
    if (!t) return null;
    if (t.k === 'clay') {
      const r = recipe(id);
      return { svg: r ? objectArt(r, currentLook(r, values.get(id))).svg : '', name: recipe(id) ? name(id) : '', value: shownText(id) };
    }
    const node = room.thingEl?.(id)?.querySelector?.('.art');
    return { svg: node?.innerHTML ?? '', name: room.cards?.nameFor?.(id) ?? '', value: '' };
  }

  Object.assign(room, {
    clayFull: () => isFull(rec()),
    clayAdd: (r, o) => clayAdd(r, o),
    clayHear, clayChange, clayFeed, clayLook, claySpeak, keepNewLook, clayUp, clayGift, clayRemove, clayLater, clayOffer,
    clayTakesAt, clayTakePicture, clayWhich, objectView,
    clayRecipe: (id) => recipe(id),
    clayName: (id) => name(id),
    claySaid: (id) => record(id)?.said ?? '',
    clayHas: (id) => !!recipe(id),
    clayOut: (id) => !!record(id) && room.isShown(id),
    clayWaiting: () => waitingIds(rec()),
    clayArt: (r, size) => clayArtElement(ctx.doc, r, { size }),
    clayDeliver,
    clayValues: values,
  });

  values.onArrive?.(() => redraw());

  // Every 30 s: rules of the shown objects, folders, and clocks move.
  timers.setInterval(() => {
    const list = ids();
    if (!list.length) return;
    for (const id of list) {
      if (!room.isShown(id)) continue;
      checkRules(id);
      if (recipe(id)?.shows?.source === 'folder') refreshFolder(id);
    }
    if (ctx.doc?.visibilityState !== 'hidden') redraw();
  }, CLAY.tick);

  return room;
}
