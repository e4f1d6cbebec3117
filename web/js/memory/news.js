// Little notes, good news and the jar: the bot shows it remembers, in small doses. It is glad about
// good news the person shares (and keeps it as a moment), offers to keep kind words in its jar,
// and now and then leaves a little note beside itself (a heads-up for a birthday, luck on the day,
// praise after an exam, a look back, a milestone, a note about something they work on). It also
// runs the memory's daily tidy.
//
// createNews(ctx, opts) sets ctx.news = {heard, after, candidates, show, state, setLittle, setBack,
// stop}. opts: {store, memory, cond, say, pet, toys, bot}; each missing one is looked up on ctx when
// used (memory, cond, botSay/say, pet, toys, bot), so subsystems built later join by themselves.
// The word tests and the counting rules are exported pure, for node.
import { parseJson } from '../page/helpers.js';

const DAY = 24 * 3600e3;
export const NOTE_DELAY_MS = 4000;
export const JAR_DELAY_MS = 2500;
export const TIDY_FIRST_MS = 20000;
export const TIDY_EVERY_MS = 3600e3;
const LOG_KEEP = 60;
const DONE_KEEP = 200;
const ASKED_KEEP = 100;

/** Least days between two notes of a kind; a kind not listed counts 1. */
export const LEAST_DAYS = { dates: 0, encourage: 0, praise: 1, back: 7, milestone: 0, note: 9 };
export const LEVELS = ['on', 'fewer', 'off'];
const MILESTONES = { 7: 'a week', 30: 'a month', 100: '100 days', 365: 'a whole year' };

const words = (list) => new RegExp(`\\b(?:${list.join('|')})\\b`, 'i');
const APOS = "['’]";
const GOOD_VERBS = ['got', 'landed', 'passed', 'won', 'aced', 'finished', 'completed', 'graduated', 'got into',
  'got accepted', 'got promoted', 'got engaged', 'got married', 'signed', 'nailed', 'beat', 'hit', 'reached',
  'made it', 'did it'];
const GOOD_SUBJECT = new RegExp(`\\b(?:i|we)\\s+(?:just\\s+)?(?:${GOOD_VERBS.map((v) => v.replace(' ', '\\s+')).join('|')})\\b`, 'i');
const GOOD_ANYWHERE = words(['got the job', 'new job', 'promotion', 'got promoted', 'accepted into', 'good news',
  'great news', 'finally done', 'i did it']);
const NOT_NEWS = new RegExp(`\\b(?:didn${APOS}?t|did not|not|never|no longer|almost|nearly|failed|lost|fired|laid off)\\b`, 'i');
const KIND = new RegExp([
  `\\b(?:you${APOS}?re|you are)\\s+(?:the best|amazing|awesome|so cute|adorable|so sweet|great|a good bot|a good robot|my favou?rite)\\b`,
  '\\b(?:i love you|love you|thank you so much|thanks so much|you made my day|best bot|best robot)\\b',
  '\\bi\\s+(?:really\\s+)?loved\\s+(?:that|this|it|the)\\b',
  '\\bthat was\\s+(?:so\\s+)?(?:fun|great|amazing|lovely|perfect)\\b',
].join('|'), 'i');
const GOODBYE = words(['bye', 'goodbye', 'good night', 'goodnight', 'night night', 'see you', 'see ya', 'gotta go',
  'got to go', 'signing off', 'logging off', 'talk later', 'talk to you later', 'ttyl', 'heading out', 'heading off',
  'heading to bed', 'going to bed', 'going to sleep']);
const LOW = words(['sad', 'stressed', 'swamped', 'overwhelmed', 'tired', 'exhausted', 'upset', 'angry', 'lonely',
  'anxious', 'awful', 'terrible', 'bad day', 'rough day']);
const EFFORT = words(['due', 'deadline', 'exam', 'test', 'interview', 'presentation', 'report', 'project', 'launch',
  'race', 'recital', 'audition', 'match', 'game', 'performance', 'pitch', 'review', 'assignment', 'thesis', 'move',
  'moving', 'first day']);
const GOALS = words(['learning', 'working on', 'training', 'building', 'studying', 'practicing', 'practising',
  'started', 'making', 'writing', 'saving for']);
const DATES = /\b(?:birthday|anniversary)\b/i;

const text = (v) => (typeof v === 'string' ? v : '');
export const isGoodNews = (line) => GOOD_SUBJECT.test(text(line)) || GOOD_ANYWHERE.test(text(line));
export const isNotNews = (line) => NOT_NEWS.test(text(line)) || /\?\s*$/.test(text(line));
export const hasKindWords = (line) => KIND.test(text(line));
export const isGoodbye = (line) => GOODBYE.test(text(line));
export const hasLowMood = (line) => LOW.test(text(line));
export const hasEffort = (line) => EFFORT.test(text(line));
export const hasGoal = (line) => GOALS.test(text(line));

/** White space collapsed, cut to n characters. */
const squash = (v, n) => [...text(v).replace(/\s+/g, ' ').trim()].slice(0, n).join('');

const pad = (n) => String(n).padStart(2, '0');
/** Local date "YYYY-MM-DD" of an epoch ms. */
export const localDay = (ms) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};
/** Whole local days from the date of `ms` to the date "YYYY-MM-DD" (negative: in the past). */
export function daysUntil(day, ms) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text(day));
  if (!m) return null;
  const d = new Date(ms);
  const from = Date.UTC(d.getFullYear(), d.getMonth(), d.getDate());
  return Math.round((Date.UTC(+m[1], +m[2] - 1, +m[3]) - from) / DAY);
}
const usDate = (ms, opts) => new Date(ms).toLocaleDateString('en-US', opts);

const esc = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** A stored note reworded for the person ("They love jazz" → "you love jazz"). */
export function toYou(line, botName = '') {
  let t = text(line).trim().replace(/[.!]+$/, '');
  const name = text(botName).trim();
  if (name && t.toLowerCase().startsWith(name.toLowerCase())) {
    t = 'I' + t.slice(name.length);
    t = t.replace(/\bits\b/gi, 'my');
  }
  t = t.replace(/\bthey[’']re\b/gi, "you're").replace(/\bthemselves\b/gi, 'yourself').replace(/\bthey\b/gi, 'you')
    .replace(/\btheir\b/gi, 'your').replace(/\bthem\b/gi, 'you');
  if (name) {
    t = t.replace(new RegExp(`\\bwith ${esc(name)}\\b`, 'gi'), 'with me');
    t = t.replace(new RegExp(`\\b${esc(name)}\\b`, 'gi'), 'me');
  }
  if (!t.startsWith('I ')) t = t.charAt(0).toLowerCase() + t.slice(1);
  return t;
}

/** The stored state, with defaults for what is missing or of the wrong shape. */
export function cleanCare(raw) {
  const r = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const log = Array.isArray(r.log) ? r.log.filter((e) => e && typeof e.kind === 'string' && Number.isFinite(e.at))
    .map((e) => ({ kind: e.kind, at: e.at, reacted: e.reacted === true })).slice(-LOG_KEEP) : [];
  const off = {};
  if (r.off && typeof r.off === 'object') for (const k of Object.keys(r.off)) if (r.off[k] === true && k !== '__proto__') off[k] = true;
  return {
    little: LEVELS.includes(r.little) ? r.little : 'on',
    back: r.back !== false,
    log,
    off,
    done: Array.isArray(r.done) ? r.done.filter((k) => typeof k === 'string').slice(-DONE_KEEP) : [],
    jarDay: typeof r.jarDay === 'string' ? r.jarDay : '',
    lastNote: Number.isFinite(r.lastNote) ? r.lastNote : 0,
  };
}

/** How many notes may show now: at most 1 a local day and the weekly cap. */
export function allowance(state, now, days = 0) {
  if (state.little === 'off') return 0;
  const today = localDay(now);
  const shownToday = state.log.filter((e) => localDay(e.at) === today).length;
  const week = state.log.filter((e) => e.at > now - 7 * DAY).length;
  const cap = state.little === 'fewer' ? 2 : days < 30 ? 4 : 7;
  return Math.max(0, Math.min(1 - shownToday, cap - week));
}

/** Whether a note of this kind may show now (turned off, spacing, twice ignored waits longer). */
export function kindMayShow(state, kind, now) {
  if (state.off[kind]) return false;
  const mine = state.log.filter((e) => e.kind === kind);
  if (!mine.length) return true;
  const lastTwo = mine.slice(-2);
  const ignored = lastTwo.length === 2 && lastTwo.every((e) => !e.reacted);
  const least = Object.hasOwn(LEAST_DAYS, kind) ? LEAST_DAYS[kind] : 1;
  if (least === 0) return !ignored;
  return now - mine[mine.length - 1].at >= Math.max(least, 1) * (ignored ? 2 : 1) * DAY;
}

const REPLIES = [
  'That is wonderful news! How does it feel?',
  'You did it! I am so happy for you. When did you find out?',
  'Yes! That is big news. What happens next?',
];
const NEWS_HINT = 'They just shared good news. Be really glad for them: say something specific about it, and ask one question about it (when it starts, how it felt). Pick cheer or excited.';

export function createNews(ctx, opts = {}) {
  const store = opts.store ?? ctx.store;
  const memory = () => opts.memory ?? ctx.memory;
  const cond = () => opts.cond ?? ctx.cond;
  const toys = () => opts.toys ?? ctx.toys;
  const pet = () => opts.pet ?? ctx.pet;
  const botName = () => text((opts.bot ? opts.bot() : ctx.bot)?.name);
  const say = (line, secs) => {
    try {
      if (opts.say) opts.say(line, secs);
      else if (ctx.botSay) ctx.botSay(line, secs);
      else ctx.say?.(line, secs);
    } catch { /* a line not said is no harm */ }
  };
  const play = (...acts) => {
    const p = pet();
    try {
      if (p?.queueAll) p.queueAll(acts);
      else for (const a of acts) p?.queue?.push?.(a);
    } catch { /* the bot may be busy elsewhere */ }
  };
  const now = () => ctx.clock.now();

  let state = cleanCare(parseJson(store.get('care')));
  let lastHeard = '';
  let scheduled = null; // {timer, note}
  let careNote = null; // the care note on the screen
  let jarTimer = null;

  const save = () => { try { store.set('care', JSON.stringify(state)); } catch { /* storage full: kept in the page */ } };
  const days = () => {
    const d = Number(cond()?.days);
    return Number.isFinite(d) ? d : 0;
  };
  const items = () => {
    const list = memory()?.items;
    return Array.isArray(list) ? list : [];
  };
  const painful = (item) => {
    try { return !!memory()?.painful?.(item); } catch { return false; }
  };
  const asked = () => {
    const list = parseJson(store.get('memAsked'));
    return Array.isArray(list) ? list.filter((k) => typeof k === 'string') : [];
  };
  const toldOn = (item) => {
    try {
      const t = memory()?.toldOn?.(item);
      if (typeof t === 'string' && t) return t;
    } catch { /* fall back below */ }
    const ms = Number.isFinite(item?.meta?.said) ? item.meta.said : item?.at;
    return usDate(ms, { month: 'short', day: 'numeric' });
  };
  const eventDay = (item) => {
    try {
      const d = memory()?.eventDay?.(item);
      if (typeof d === 'string' && d) return d;
    } catch { /* fall back below */ }
    return /^event:(\d{4}-\d{2}-\d{2}):/.exec(text(item?.key))?.[1] ?? null;
  };
  const careShowing = () => !!careNote && careNote.isConnected !== false && !careNote.removed;
  const removeNote = (n) => { try { n?.remove?.(); } catch { /* already gone */ } if (n) n.removed = true; if (careNote === n) careNote = null; };

  function moment(key, line, options) {
    try {
      const r = memory()?.moment?.(key, line, options);
      if (r && typeof r.catch === 'function') r.catch(() => {});
    } catch { /* memory is best effort */ }
  }

  function stickyNote(line, cls = 'care') {
    const t = toys();
    if (typeof t?.note !== 'function') return null;
    let n = null;
    try { n = t.note(line); } catch { n = null; }
    if (!n) return null;
    n.classList?.add(cls);
    return n;
  }

  function noteButton(n, label, cls, fn) {
    const b = ctx.doc.createElement('button');
    b.type = 'button';
    if (cls) b.className = cls;
    b.textContent = label;
    b.addEventListener('click', (e) => { e.stopPropagation?.(); fn(); });
    let row = n.querySelector?.('.care-acts');
    if (!row) {
      row = ctx.doc.createElement('div');
      row.className = 'care-acts';
      n.append(row);
    }
    row.append(b);
    return b;
  }

  // ---- the jar ----

  function offerJar(line) {
    if (!toys()?.note) return;
    const t = now();
    state.jarDay = localDay(t);
    save();
    const said = squash(line, 100);
    const n = stickyNote(`That was nice of you to say. Can I keep it in my jar?\n"${said}"`);
    if (!n) return;
    careNote = n;
    noteButton(n, 'Keep it', '', () => {
      moment(`jar:${now()}`, `You said: "${said}"`, {
        tags: 'jar, keepsake', imp: 3, meta: { src: 'chat', jar: true, said: now() },
      });
      removeNote(n);
      play('grateful');
      say("It's in my jar. Thank you.", 3);
    });
    noteButton(n, 'No thanks', 'link', () => removeNote(n));
  }

  // ---- what the person says ----

  function heard(line) {
    const l = text(line);
    lastHeard = l;
    const t = now();
    if (hasKindWords(l) && !hasLowMood(l) && state.jarDay !== localDay(t) && memory()?.on !== false && toys()?.note
      && jarTimer === null) {
      jarTimer = ctx.timers.setTimeout(() => { jarTimer = null; offerJar(l); }, JAR_DELAY_MS);
    }
    if (!isGoodNews(l) || isNotNews(l) || painful({ text: l, tags: '' })) return undefined;
    const words = squash(l, 120);
    moment(`news:${localDay(t)}:${[...l.toLowerCase()].slice(0, 30).join('')}`,
      `They told you their good news: "${words}"`,
      { tags: 'good news, happy', imp: 4, meta: { src: 'chat', said: t } });
    const reply = REPLIES[Math.min(REPLIES.length - 1, Math.floor(ctx.random() * REPLIES.length))];
    return { hint: NEWS_HINT, reply, actions: ['cheer', 'excited'] };
  }

  // ---- the notes ----

  function candidates(at = now()) {
    const name = botName();
    const out = [];
    const add = (c) => { if (!state.done.includes(c.key)) out.push(c); };
    const followed = asked();
    for (const e of items()) {
      if (e?.kind !== 'event' || painful(e) || e.meta?.sens) continue;
      const day = eventDay(e);
      const diff = day ? daysUntil(day, at) : null;
      if (diff === null) continue;
      const told = `Because you told me on ${toldOn(e)}`;
      const dated = DATES.test(text(e.text));
      const you = toYou(e.text, name);
      const base = { event: e.key, source: told };
      if (diff === 1 && dated) add({ ...base, kind: 'dates', key: `dates:${e.key}`, line: `Heads-up for tomorrow: ${you}.` });
      else if (diff === 0 && !followed.includes(e.key)) {
        add({
          ...base, kind: 'encourage', key: `encourage:${e.key}`,
          line: dated ? `It's today: ${you}.` : `Today's the day: ${you}. You've got this.`,
        });
      } else if ((diff === -1 || diff === -2) && hasEffort(e.text) && !dated && !followed.includes(e.key)) {
        add({
          ...base, kind: 'praise', key: `praise:${e.key}`,
          line: `You had this ${diff === -1 ? 'yesterday' : 'the other day'}: ${you}. However it went, you put the work in.`,
        });
      }
    }
    if (state.back) {
      let lb = null;
      try { lb = memory()?.lookBack?.(at) ?? null; } catch { lb = null; }
      if (lb?.m && typeof lb.ago === 'string') {
        const m = lb.m;
        const said = Number.isFinite(m.meta?.said) ? m.meta.said : m.at;
        add({
          kind: 'back', key: `back:${m.key || m.id}:${new Date(at).getFullYear()}`,
          line: `${lb.ago}, ${toYou(m.text, name)}.`,
          source: `From ${usDate(said, { month: 'short', day: 'numeric', year: 'numeric' })}`,
        });
      }
    }
    const d = days();
    if (Object.hasOwn(MILESTONES, d)) {
      add({
        kind: 'milestone', key: `milestone:${d}`,
        line: `A little note from ${name}: ${MILESTONES[d]} of hanging out. Thank you for the company.`,
        source: `Because we have been together ${d} days`,
      });
    }
    const since = at - state.lastNote;
    if (d >= 5 && since >= 9 * DAY && (since >= 21 * DAY || ctx.random() < 0.25)) {
      const list = items();
      const jar = list.filter((i) => i?.meta?.jar && !i.meta.hide);
      const goals = list.filter((i) => i?.kind === 'fact' && hasGoal(i.text) && !painful(i) && !i.meta?.sens);
      const pickOf = (l) => l[Math.min(l.length - 1, Math.floor(ctx.random() * l.length))];
      let item = null;
      let fromJar = false;
      if (jar.length && ctx.random() < 0.5) { item = pickOf(jar); fromJar = true; } else if (goals.length) item = pickOf(goals);
      else if (jar.length) { item = pickOf(jar); fromJar = true; }
      if (item) {
        add(fromJar ? {
          kind: 'note', key: `note:${item.id}:${localDay(at)}`,
          line: `A little note from ${name}: ${toYou(item.text, name)}. It still makes me smile.`,
          source: `From my jar, ${toldOn(item)}`,
        } : {
          kind: 'note', key: `note:${item.id}:${localDay(at)}`,
          line: `A little note from ${name}: I like that ${toYou(item.text, name)}. Keep going.`,
          source: `Because you told me on ${toldOn(item)}`,
        });
      }
    }
    return out;
  }

  function after(line, at = now()) {
    const l = text(line);
    if (scheduled || careShowing() || isGoodbye(l) || hasLowMood(l) || painful({ text: l, tags: '' })) return undefined;
    if (allowance(state, at, days()) <= 0) return undefined;
    const note = candidates(at).find((c) => kindMayShow(state, c.kind, at));
    if (!note) return undefined;
    scheduled = {
      note,
      timer: ctx.timers.setTimeout(() => { scheduled = null; show(note); }, NOTE_DELAY_MS),
    };
    return note;
  }

  function show(note) {
    if (!note || isGoodbye(lastHeard)) return;
    const at = now();
    const entry = { kind: note.kind, at, reacted: false };
    state.log = [...state.log, entry].slice(-LOG_KEEP);
    if (note.key) state.done = [...state.done.filter((k) => k !== note.key), note.key].slice(-DONE_KEEP);
    if (note.kind === 'note' || note.kind === 'milestone') state.lastNote = at;
    if ((note.kind === 'encourage' || note.kind === 'praise') && text(note.event).startsWith('event:')) {
      const list = asked().filter((k) => k !== note.event);
      list.push(note.event);
      try { store.set('memAsked', JSON.stringify(list.slice(-ASKED_KEEP))); } catch { /* storage full */ }
    }
    save();
    if (!toys()?.note) { say(note.line, 6); return; }
    const n = stickyNote(note.line);
    if (!n) { say(note.line, 6); return; }
    careNote = n;
    if (note.source) {
      const s = ctx.doc.createElement('small');
      s.className = 'care-from';
      s.textContent = note.source;
      n.append(s);
    }
    noteButton(n, 'Thanks', '', () => {
      entry.reacted = true;
      const mine = state.log.find((e) => e.at === entry.at && e.kind === entry.kind);
      if (mine) mine.reacted = true;
      save();
      removeNote(n);
      play('happy');
    });
    noteButton(n, 'Not that', 'link', () => {
      state.off = { ...state.off, [note.kind]: true };
      save();
      removeNote(n);
      say("Got it. I'll skip those. You can turn them back on under Memories.", 4);
    });
    play(note.kind === 'encourage' || note.kind === 'praise' ? 'cheer' : 'wave');
    say(note.kind === 'milestone' || note.kind === 'note' ? 'I made you something.' : 'A little note for you.', 3);
  }

  function setLittle(level) {
    state.little = LEVELS.includes(level) ? level : 'on';
    if (state.little !== 'off') state.off = {};
    save();
  }

  function setBack(on) {
    state.back = !!on;
    save();
  }

  // The memory's daily tidy: it does its work once a day, whatever the hourly calls.
  const tidy = () => {
    try {
      const r = memory()?.tidy?.(now());
      if (r && typeof r.catch === 'function') r.catch(() => {});
    } catch { /* tried again in an hour */ }
  };
  const firstTidy = ctx.timers.setTimeout(tidy, TIDY_FIRST_MS);
  const tidyEvery = ctx.timers.setInterval(tidy, TIDY_EVERY_MS);

  function stop() {
    ctx.timers.clearTimeout(firstTidy);
    ctx.timers.clearInterval(tidyEvery);
    if (scheduled) ctx.timers.clearTimeout(scheduled.timer);
    if (jarTimer !== null) ctx.timers.clearTimeout(jarTimer);
    scheduled = null;
    jarTimer = null;
  }

  const api = {
    heard, after, candidates, show, setLittle, setBack, stop,
    get state() { return JSON.parse(JSON.stringify(state)); },
    get scheduled() { return scheduled?.note ?? null; },
  };
  ctx.news = api;
  return api;
}
