// What enters the memory and in what words: chat lines condensed by the brain a minute after the
// last one (or at once when 30 wait), a line taken at its word when there is no brain, and the
// moments and facts other parts of the page record. Members of the memory client (client.js):
//   moment(key, text, options), fact(key, text, options), keep(line) → text,
//   note(who, text), wrapUp(), today() → items of today
import { cutChars, parseJson } from '../page/helpers.js';
import {
  addDays, allowed, extractNotes, importanceOf, isPainful, keepable, localDay, matches, painful, topicOf, wordSet,
} from './filters.js';

export const CONDENSE_MS = 60000;
export const CONDENSE_AT = 30;
export const START_CONDENSE_MS = 20000;
export const PENDING_MAX = 60;
export const LINE_MAX = 300;
export const TRIES = 4;

const DATE = /^\d{4}-\d{2}-\d{2}$/;
const BIRTHDAY = /birthday|anniversary/i;
const union = (a, b) => new Set([...a, ...b]);

/** A brain's condensing answer, defensively: the brain cleans it, a broken one must not break us. */
function answerOf(ans, knownCount) {
  const facts = [];
  for (const f of Array.isArray(ans?.facts) ? ans.facts : []) {
    if (!f || typeof f !== 'object' || typeof f.text !== 'string' || !f.text.trim()) continue;
    facts.push({
      text: cutChars(f.text.trim(), 140),
      tags: (Array.isArray(f.tags) ? f.tags : []).filter((t) => typeof t === 'string' && t.trim()).map((t) => t.trim().toLowerCase()).slice(0, 6),
      replaces: (Array.isArray(f.replaces) ? f.replaces : []).filter((n) => Number.isInteger(n) && n >= 0 && n < knownCount),
      kind: f.kind === 'event' ? 'event' : 'fact',
      when: typeof f.when === 'string' && DATE.test(f.when) ? f.when : '',
      until: typeof f.until === 'string' && DATE.test(f.until) ? f.until : '',
      painful: f.painful === true,
      importance: typeof f.importance === 'number' && Number.isFinite(f.importance) ? Math.min(5, Math.max(1, Math.round(f.importance))) : undefined,
      topic: f.topic === 'health' || f.topic === 'faith' ? f.topic : '',
    });
  }
  return {
    facts,
    summary: typeof ans?.summary === 'string' ? ans.summary.trim() : '',
    gist: typeof ans?.gist === 'string' ? cutChars(ans.gist.trim(), 200) : '',
  };
}

export function addNoteMembers(core, client) {
  const { store, timers, now } = core;
  let pending = readPending();
  // The lines a condensing took: saved with the waiting ones until it is done, so a brain that
  // never answers or a page that ends meanwhile loses none of them.
  let taking = [];
  let timer = null;
  let running = false;
  let fails = 0;

  function readPending() {
    const v = parseJson(store.get('memHeard'), []);
    return (Array.isArray(v) ? v : [])
      .filter((l) => l && typeof l.text === 'string')
      .map((l) => ({ who: l.who === 'them' ? 'them' : 'bot', text: cutChars(l.text, LINE_MAX) }))
      .slice(-PENDING_MAX);
  }
  const savePending = () => store.set('memHeard', JSON.stringify([...taking, ...pending].slice(-PENDING_MAX)));
  const stopTimer = () => { if (timer !== null) { timers.clearTimeout(timer); timer = null; } };
  const later = (ms) => { stopTimer(); timer = timers.setTimeout(() => { timer = null; wrapUp().catch(() => {}); }, ms); };

  core.dropPending = () => { pending = []; taking = []; stopTimer(); savePending(); };

  async function moment(key, text, o = {}) {
    try {
      await core.whenReady();
      const known = key != null && core.items.some((i) => i.key === key);
      if (known && String(key).startsWith('first-')) return;
      const id = await core.add('moment', String(text ?? ''), key, now(), false, { ...o, meta: { src: 'app', ...(o.meta ?? {}) } });
      if (id !== null && !known) core.momentStored(key, String(text ?? ''));
    } catch (e) { console.error('memory: moment', e); }
  }

  async function fact(key, text, o = {}) {
    try {
      await core.whenReady();
      await core.add('fact', String(text ?? ''), key, now(), false, { ...o, meta: { src: 'told', ...(o.meta ?? {}) } });
    } catch (e) { console.error('memory: fact', e); }
  }

  async function keep(line) {
    if (!core.on) return '';
    await core.whenReady();
    // A line that mentions a password, an address and the like gives nothing at all.
    if (!core.on || !keepable(line)) return '';
    const t = now();
    const heard = [];
    const tags = isPainful(line) ? 'painful' : '';
    for (const n of extractNotes(line, t)) {
      const topic = topicOf(n.text);
      if (!allowed(n.text, core.health, topic)) continue;
      if (n.kind === 'event' && core.items.some((i) => i.key === n.key)) continue;
      const until = n.kind === 'event' && !BIRTHDAY.test(n.text) ? addDays(n.when, 7) : undefined;
      const id = await core.add(n.kind, n.text, n.key, t, false, { tags, meta: { src: 'told', sens: topic || undefined, until } });
      if (id !== null) heard.push(n.heard);
    }
    return heard.slice(0, 2).join(' ');
  }

  function note(who, text) {
    if (!core.on) return;
    pending.push({ who: who === 'them' ? 'them' : 'bot', text: cutChars(String(text ?? ''), LINE_MAX) });
    if (pending.length > PENDING_MAX) pending = pending.slice(-PENDING_MAX);
    savePending();
    if (pending.length >= CONDENSE_AT) { stopTimer(); wrapUp().catch(() => {}); } else later(CONDENSE_MS);
  }

  function failed(lines) {
    fails += 1;
    if (fails >= TRIES) { fails = 0; return; }
    pending = [...lines, ...pending].slice(-PENDING_MAX);
    later(CONDENSE_MS);
  }

  /** The notes a fact rewords: known notes at its indexes, untaken, sharing a word with it. */
  function replacedBy(f, tagsText, known, taken) {
    const fWords = wordSet(f.text);
    const fAll = union(fWords, wordSet(tagsText));
    const out = [];
    for (const i of f.replaces) {
      if (taken.has(i) || !known[i]) continue;
      const n = known[i];
      const nWords = wordSet(n.text);
      if (matches(fAll, nWords) + matches(union(nWords, wordSet(n.tags)), fWords) > 0) {
        taken.add(i);
        out.push(n);
      }
    }
    return out;
  }

  async function wrapUp() {
    if (running) return;
    stopTimer();
    const lines = pending;
    if (!core.on || !lines.some((l) => l.who === 'them')) { pending = []; savePending(); return; }
    const brain = core.getBrain();
    if (!brain || typeof brain.remember !== 'function') {
      fails += 1;
      if (fails >= TRIES) { fails = 0; pending = []; savePending(); } else later(CONDENSE_MS);
      return;
    }
    running = true;
    taking = lines;
    pending = [];
    savePending();
    try {
      await core.whenReady();
      const tier = core.tierOf();
      const known = tier.known ?? 20;
      const facts = core.items.filter((i) => i.kind === 'fact');
      const query = lines.map((l) => l.text).join(' ');
      const ranked = core.rank(query, await core.queryVec(query), facts);
      const list = [];
      for (const it of [...ranked.slice(0, Math.max(0, known - 4)), ...facts.slice(0, 4), ...ranked.slice(Math.max(0, known - 4))]) {
        if (!list.includes(it)) list.push(it);
      }
      const knownNotes = list.slice(0, known);
      const ans = answerOf(await brain.remember(lines, knownNotes.map((n) => n.text), core.summary, { health: core.health }), knownNotes.length);
      const taken = new Set();
      const t = now();
      for (const f of ans.facts) {
        const topic = f.topic || topicOf(f.text);
        if (!allowed(f.text, core.health, topic)) continue;
        const tagsText = f.tags.join(', ');
        const old = replacedBy(f, tagsText, knownNotes, taken);
        if (old.length) {
          const [first, ...rest] = old;
          await core.update(first, f.text, tagsText, {
            imp: Math.max(f.importance ?? 1, ...old.map((n) => n.imp ?? 2)),
            pin: old.some((n) => n.pin),
            meta: {
              said: Math.min(...old.map((n) => n.meta.said ?? n.at)),
              sens: topic || undefined,
              until: f.until || first.meta.until,
            },
          });
          for (const n of rest) await core.forget(n.id);
          continue;
        }
        if (core.items.some((i) => i.text.toLowerCase() === f.text.toLowerCase())) continue;
        const dated = f.kind === 'event' && !!f.when;
        const key = dated ? `event:${f.when}:${f.text.toLowerCase().slice(0, 40)}` : null;
        const hurts = f.painful || isPainful(f.text);
        const tags = hurts ? (tagsText ? `${tagsText}, painful` : 'painful') : tagsText;
        let until;
        if (dated) until = BIRTHDAY.test(f.text) ? undefined : addDays(f.when, 7);
        else until = f.until || undefined;
        await core.add(dated ? 'event' : 'fact', f.text, key, t, false, {
          tags, imp: f.importance ?? importanceOf(f.text, dated ? 'event' : 'fact'),
          meta: { src: 'chat', sens: topic || undefined, until },
        });
      }
      if (ans.summary) await core.setSummary(ans.summary);
      if (ans.gist && allowed(ans.gist, core.health, topicOf(ans.gist))) {
        await core.add('chat', ans.gist, `chat:${t.toString(36)}`, t, false, { imp: 1, meta: { src: 'chat' } });
        if (!core.isDesktop) {
          const extra = core.items.filter((i) => i.kind === 'chat' && !i.pin).sort((a, b) => b.at - a.at).slice(200);
          for (const it of extra) await core.forget(it.id, true);
        }
      }
      core.embedNotes();
      fails = 0;
      taking = [];
    } catch (e) {
      console.error('memory: condensing failed', e);
      // Dropped with the lines when forget-all or pausing came meanwhile.
      const kept = taking.length > 0;
      taking = [];
      if (kept) failed(lines);
    } finally {
      running = false;
      savePending();
    }
  }

  function today() {
    const d = localDay(now());
    return core.items.filter((i) => localDay(i.at) === d && !painful(i) && !i.meta.jar);
  }

  // Lines left from the last page are condensed soon after start.
  if (pending.length) later(START_CONDENSE_MS);

  Object.assign(client, {
    moment, fact, keep, note, wrapUp, today,
    /** Lines waiting to be condensed (a copy). */
    pending: () => pending.slice(),
    /** Condense at once when the page hides with at least 2 of the person's lines waiting. */
    hidden() { if (pending.filter((l) => l.who === 'them').length >= 2) wrapUp().catch(() => {}); },
  });
}
