// Jobs from the person's own phones: which phones may use the AI apps here, how a phone finds this
// computer ("jobfind" → "jobhost"), the job messages sealed per device pair with the device lock,
// answers sent in parts, and results kept until each phone has them. Agents' questions and lines
// show on the phones too (`mirror`, `tell`).
//
// createJobPhones(core) is made by the engine (engine.js), which hands it `core`: store, now,
// random, timers, invoke, view(name, ...), items, running, startRequest, applyPick, stop,
// deleteThread, busy, hours, postItem, waitFor, newId, friends(), lock(), name, here, listedApps.
// It answers the engine's phone members (on, phones, phonesOn, setPhonesOn, removePhone, allow,
// reaches, mirror, tell, reconnected, takes) and its hooks posted(item), sendHours(h),
// sendNewChat(app), phoneName(pub).
//
// Everything a phone sends is checked before it is used; a message that fails a check is dropped
// without an answer.
import { cutChars, parseJson, plain } from '../page/helpers.js';
import { HOURS, LIMITS, isJobApp } from './requests.js';

export const PHONE_LIMITS = Object.freeze({
  phones: 8,
  kept: 10,
  keptAnswer: 20000,
  keptMs: 259200000, // 3 days
  part: 3500,
  autoOkMs: 15000,
  skewMs: 300000, // a sealed message's `at` may be this far off
  seen: 2000,
  name: 20,
  summaryText: 1500,
  question: 300,
  choices: 4,
  choice: 60,
  by: 30,
});
export const ASK_APP = 'Your AI app';
/** The own-device kinds this part answers (for ctx.devices.take). */
export const JOB_KINDS = Object.freeze(['job', 'jobfind', 'jobhost', 'jobwho']);
const ID = /^[0-9A-Za-z_-]{1,64}$/;
const isText = (v) => typeof v === 'string';

/** A phone's name as it is kept: letters, digits, "_" and spaces, at most 20, else `empty`. */
export function cleanPhoneName(v, empty = 'Phone') {
  const t = (isText(v) ? v : '').replace(/[^A-Za-z0-9_ ]/g, '').replace(/\s+/g, ' ').trim().slice(0, PHONE_LIMITS.name).trim();
  return t || empty;
}

/** What a phone gets of an item: no answer, prompt, session or paths; the number of pictures. */
export function summaryOf(item) {
  const s = { ...item };
  for (const k of ['answer', 'full', 'waiting', 'opened', 'pictures', 'session', 'fresh', 'was', 'quiet', 'done']) delete s[k];
  if (Array.isArray(item.pictures) && item.pictures.length) s.made = item.pictures.length; else delete s.made;
  if (isText(s.text)) s.text = cutChars(s.text, PHONE_LIMITS.summaryText);
  return s;
}

/** The answer in pieces of at most 3,500 characters. */
export function partsOf(answer) {
  const a = isText(answer) ? answer : '';
  const out = [];
  for (let i = 0; i < a.length; i += PHONE_LIMITS.part) out.push(a.slice(i, i + PHONE_LIMITS.part));
  return out;
}

/** The stored `jobPhones`: [{pub, name}], each key once, at most 8. */
export function readPhones(stored) {
  const v = parseJson(stored, null);
  if (!Array.isArray(v)) return [];
  const out = [];
  for (const p of v) {
    if (!p || typeof p !== 'object' || !isText(p.pub) || !p.pub || p.pub.length > 200) continue;
    const i = out.findIndex((x) => x.pub === p.pub);
    if (i >= 0) out.splice(i, 1);
    out.push({ pub: p.pub, name: cleanPhoneName(p.name) });
  }
  return out.slice(-PHONE_LIMITS.phones);
}

/** The stored `jobKept`: results with an id, a time and the keys still waiting. */
export function readKept(stored) {
  const v = parseJson(stored, null);
  if (!Array.isArray(v)) return [];
  return v.filter((k) => k && typeof k === 'object' && isText(k.id) && Number.isFinite(k.at) && Array.isArray(k.waiting))
    .map((k) => ({ ...k, answer: isText(k.answer) ? cutChars(k.answer, PHONE_LIMITS.keptAnswer) : '', waiting: k.waiting.filter(isText) }))
    .slice(-PHONE_LIMITS.kept);
}

export function createJobPhones(core) {
  const { store, now, view } = core;
  let onSince = null; // when From my phone was last turned on in this page's life
  const asking = new Set(); // keys being asked about
  const refused = new Set(); // keys the person said no to
  const seen = new Set(); // `n` of the sealed messages opened (insertion order: oldest first)
  let queue = Promise.resolve(); // sends run one after the other

  const phonesOn = () => store.get('jobPhonesOn') !== 'off';
  const phones = () => readPhones(store.get('jobPhones'));
  const allowed = (pub) => phonesOn() && phones().some((p) => p.pub === pub);
  const reaches = () => phonesOn() && phones().length > 0;
  const savePhones = (list) => store.set('jobPhones', JSON.stringify(list.slice(-PHONE_LIMITS.phones)));
  const kept = () => readKept(store.get('jobKept'));
  const saveKept = (list) => store.set('jobKept', JSON.stringify(list.slice(-PHONE_LIMITS.kept)));

  function later(fn) {
    queue = queue.then(fn).catch((e) => console.error(e));
    return queue;
  }

  async function myKey() {
    const lock = core.lock();
    if (!lock) return null;
    try { await lock.ready; } catch { return null; }
    return isText(lock.pub) ? lock.pub : null;
  }

  /** A plain own-device value (sealed with the account's lock by the relay client). */
  async function sendPlain(value) {
    const f = core.friends();
    if (typeof f?.self !== 'function') return false;
    try { return (await f.self(value)) === true; } catch { return false; }
  }

  /** An op sealed for one phone; nothing goes when it cannot be sealed. */
  async function sendSealed(pub, op) {
    const lock = core.lock();
    const f = core.friends();
    const me = await myKey();
    if (!me || typeof lock?.sealFor !== 'function' || typeof f?.selfRaw !== 'function') return false;
    let box = null;
    try { box = await lock.sealFor(pub, { ...op, at: now(), n: core.newId() }); } catch { box = null; }
    if (!box) return false;
    try { return f.selfRaw({ kind: 'job', to: pub, pub: me, box }) === true; } catch { return false; }
  }

  async function sendItemTo(pub, summary, answer) {
    const parts = partsOf(answer);
    await sendSealed(pub, { op: 'item', item: { ...summary, hasParts: parts.length > 0 } });
    for (let i = 0; i < parts.length; i++) {
      await sendSealed(pub, { op: 'part', id: summary.id, i, count: parts.length, s: parts[i] });
    }
  }

  // ---- posting (the engine calls this for every item it posts) ----

  function keep(item) {
    const list = phones();
    if (!item.lasting || !phonesOn() || !list.length) return;
    const t = now();
    const next = kept().filter((k) => k.id !== item.id && t - k.at <= PHONE_LIMITS.keptMs);
    next.push({
      ...summaryOf(item), answer: cutChars(isText(item.answer) ? item.answer : '', PHONE_LIMITS.keptAnswer),
      at: t, waiting: list.map((p) => p.pub),
    });
    saveKept(next);
  }

  function posted(item) {
    if (item.quiet) return;
    keep(item);
    if (!phonesOn()) return;
    const list = phones();
    if (!list.length) return;
    const summary = summaryOf(item);
    const answer = isText(item.answer) ? item.answer : '';
    later(async () => {
      for (const p of list) await sendItemTo(p.pub, summary, answer);
    });
  }

  function sendAll(op) {
    if (!phonesOn()) return;
    const list = phones();
    later(async () => { for (const p of list) await sendSealed(p.pub, op); });
  }

  // ---- settings ----

  function setPhonesOn(on) {
    const yes = on === true || on === 'on';
    store.set('jobPhonesOn', yes ? 'on' : 'off');
    if (yes) {
      onSince = now();
      later(() => sendPlain({ kind: 'jobwho' }));
    } else {
      savePhones([]);
    }
    view('panelChanged');
    return yes;
  }

  function allow(pub, name) {
    if (!isText(pub) || !pub || allowed(pub)) return false;
    const list = phones().filter((p) => p.pub !== pub);
    list.push({ pub, name: cleanPhoneName(name) });
    savePhones(list);
    view('panelChanged');
    return true;
  }

  function removePhone(pub) {
    const list = phones();
    const next = list.filter((p) => p.pub !== pub);
    if (next.length === list.length) return false;
    savePhones(next);
    view('panelChanged');
    return true;
  }

  const phoneName = (pub) => phones().find((p) => p.pub === pub)?.name ?? '';

  // ---- a phone looks for its computer ----

  async function host(v, pub) {
    const me = await myKey();
    if (!me) return;
    const on = phonesOn();
    const apps = on ? await core.listedApps() : [];
    await sendPlain({
      kind: 'jobhost', ref: isText(v.ref) ? cutChars(v.ref, 64) : '', to: pub, pub: me, device: core.name,
      on, allowed: allowed(pub), hours: core.hours(), apps,
    });
  }

  async function catchUp(pub) {
    for (const k of kept()) {
      if (!k.waiting.includes(pub)) continue;
      const { answer, at, waiting, ...summary } = k;
      await sendItemTo(pub, summary, answer);
    }
    for (const it of core.items.values()) {
      if (it.status !== 'working' && it.status !== 'waiting') continue;
      await sendItemTo(pub, summaryOf(it), isText(it.answer) ? it.answer : '');
    }
  }

  async function askAbout(v, pub) {
    let yes = null;
    try { yes = await view('askPhone', cleanPhoneName(v.device, 'Your phone')); } catch { yes = null; }
    asking.delete(pub);
    if (yes === true) {
      if (phonesOn()) allow(pub, v.device);
      await host(v, pub);
      if (allowed(pub)) await later(() => catchUp(pub));
    } else if (yes === false) {
      refused.add(pub);
      await host(v, pub);
    }
  }

  async function onFind(v) {
    const pub = v.pub;
    if (!isText(pub) || !pub || pub.length > 200) return;
    let ask = false;
    if (phonesOn() && !allowed(pub)) {
      if (v.autoOk === true && onSince !== null && now() - onSince < PHONE_LIMITS.autoOkMs) {
        allow(pub, v.device);
      } else if (!asking.has(pub) && !refused.has(pub)) {
        asking.add(pub);
        ask = true;
      }
    }
    // The answer at once tells how things stand now; a yes later answers again.
    await host(v, pub);
    if (ask) Promise.resolve(askAbout(v, pub)).catch((e) => console.error(e));
    else if (allowed(pub)) await later(() => catchUp(pub));
  }

  // ---- sealed messages from a phone ----

  function remember(n) {
    seen.add(n);
    if (seen.size > PHONE_LIMITS.seen) seen.delete(seen.values().next().value);
  }

  async function onJob(v) {
    const me = await myKey();
    if (!me || v.to !== me || !isText(v.pub) || !allowed(v.pub) || !isText(v.box)) return;
    const pub = v.pub;
    let m = null;
    try { m = await core.lock()?.openFrom?.(pub, v.box); } catch { m = null; }
    if (!m || typeof m !== 'object' || Array.isArray(m)) return;
    if (!isText(m.n) || !m.n || m.n.length > 64 || seen.has(m.n)) return;
    if (typeof m.at !== 'number' || !Number.isFinite(m.at) || Math.abs(m.at - now()) > PHONE_LIMITS.skewMs) return;
    remember(m.n);
    // The person may have removed the phone while the box was being opened.
    if (!allowed(pub)) return;
    switch (m.op) {
      case 'send': {
        if (!isJobApp(m.app) || !isText(m.id) || !ID.test(m.id) || !isText(m.text)) return;
        later(() => sendSealed(pub, { op: 'got', id: m.id }));
        await core.startRequest({
          id: m.id, app: m.app, text: cutChars(plain(m.text), LIMITS.text), write: m.write === true, approved: m.approved === true,
          by: 'your phone', to: pub, change: isText(m.change) && m.change ? cutChars(m.change, 64) : '',
        });
        return;
      }
      case 'answer': {
        if (!isText(m.id) || !isText(m.pick)) return;
        const by = isText(m.by) && m.by.trim() ? cutChars(plain(m.by).trim(), PHONE_LIMITS.by) : 'your phone';
        core.applyPick(m.id, m.pick, by, true);
        return;
      }
      case 'stop':
      case 'cancel': {
        if (!isText(m.id)) return;
        if (core.stop(m.id)) return;
        if (core.items.get(m.id)?.status === 'waiting') core.applyPick(m.id, 'Cancel', 'your phone', true);
        return;
      }
      case 'newchat':
        if (isJobApp(m.app) && !core.busy(m.app)) core.deleteThread(m.app);
        return;
      case 'ack': {
        if (!isText(m.id)) return;
        const list = kept();
        const next = [];
        for (const k of list) {
          if (k.id === m.id) k.waiting = k.waiting.filter((p) => p !== pub);
          if (k.waiting.length) next.push(k);
        }
        saveKept(next);
        return;
      }
      case 'hours':
        if (HOURS.includes(m.hours)) { store.set('jobHours', String(m.hours)); view('panelChanged'); }
        return;
      default:
    }
  }

  /** An own-device value: true when it is one of the job kinds (and handled here). */
  function on(msg) {
    if (!msg || typeof msg !== 'object' || !JOB_KINDS.includes(msg.kind)) return false;
    if (msg.kind === 'jobfind') Promise.resolve(onFind(msg)).catch((e) => console.error(e));
    else if (msg.kind === 'job') Promise.resolve(onJob(msg)).catch((e) => console.error(e));
    return true;
  }

  // ---- agents' questions and lines on the phones ----

  function mirror({ question, choices, app } = {}) {
    const id = core.newId();
    const list = (Array.isArray(choices) ? choices : []).filter((c) => isText(c) && c.trim())
      .slice(0, PHONE_LIMITS.choices).map((c) => cutChars(plain(c), PHONE_LIMITS.choice));
    const item = {
      id, type: 'ask', app: isText(app) && app.trim() ? cutChars(plain(app), 40) : ASK_APP,
      text: cutChars(plain(isText(question) ? question : ''), PHONE_LIMITS.question),
      question: cutChars(plain(isText(question) ? question : ''), PHONE_LIMITS.question),
      choices: list, status: 'waiting', own: true, by: core.here, at: now(),
    };
    let resolve;
    const answer = new Promise((r) => { resolve = r; });
    core.waitFor(id, (pick) => resolve(pick));
    core.postItem(item);
    const done = (pick) => {
      if (item.status !== 'waiting') return;
      if (isText(pick) && pick) Object.assign(item, { status: 'answered', picked: cutChars(pick, 200), answeredBy: core.here });
      else item.status = 'expired';
      delete item.choices;
      core.postItem(item);
      resolve(null);
    };
    return { answer, done };
  }

  function tell(text, app) {
    return core.postItem({
      id: core.newId(), type: 'tell', app: isText(app) && app.trim() ? cutChars(plain(app), 40) : ASK_APP,
      text: cutChars(plain(isText(text) ? text : ''), PHONE_LIMITS.question), status: 'told', lasting: true,
      by: core.here, at: now(),
    });
  }

  return {
    on, phones, phonesOn, setPhonesOn, removePhone, allow, reaches, mirror, tell,
    reconnected: () => {},
    takes: JOB_KINDS,
    posted, phoneName,
    /** Settles once everything queued for the phones has gone. */
    idle: () => queue,
    sendHours: (h) => sendAll({ op: 'hours', hours: h }),
    sendNewChat: (app) => sendAll({ op: 'newchat', app }),
  };
}

