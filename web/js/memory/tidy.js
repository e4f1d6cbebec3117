// Tidying the memory once a day, and the date helpers of looking back. Members of the memory
// client (client.js):
//   tidy(now) → {merged, dropped}   the daily tidy; {0, 0} when it already ran today
//   lookBack(now) → {m, ago} | null a moment of a year ago today, or a first of a month ago
//   eventDay(item), toldOn(item)
//
// Birthdays and anniversaries never expire: 4 days after the day the note moves on a year. The
// moved note is added first and the old one forgotten only after that worked, so a failed add
// (or paused remembering) never loses a birthday.
import { addDays, allowed, eventDay, localDay, painful, sameThing, shortDate, topicOf } from './filters.js';

export const TIDY_AI_EVERY = 7 * 86400e3;
export const TIDY_LINE = '(No new chat. Only tidy up: if some numbered notes say the same thing, write one note for them with their numbers in replaces. Write nothing else.)';
const BIRTHDAY = /birthday|anniversary/i;

const saidOf = (it) => it.meta?.said ?? it.at;
const tagList = (tags) => String(tags ?? '').split(',').map((t) => t.trim()).filter(Boolean);

/** The key's date moved on one year: "event:2026-03-05:…" → "event:2027-03-05:…". */
export function movedKey(key) {
  return String(key).replace(/^event:(\d{4})-/, (all, y) => `event:${Number(y) + 1}-`);
}

export function addTidyMembers(core, client) {
  const { store } = core;

  async function brainTidy(t) {
    const brain = core.getBrain();
    if (!brain || typeof brain.remember !== 'function') return 0;
    const last = Number(store.get('memTidyAI'));
    if (Number.isFinite(last) && t - last < TIDY_AI_EVERY) return 0;
    const pool = core.items.filter((i) => i.kind === 'fact' && !i.key && !i.pin);
    const similar = (a, b) => {
      const va = core.vecs.get(a.id);
      const vb = core.vecs.get(b.id);
      if (va && vb && va.length === vb.length) {
        let d = 0;
        for (let i = 0; i < va.length; i++) d += va[i] * vb[i];
        return d > 0.78;
      }
      const tb = new Set(tagList(b.tags));
      return tagList(a.tags).filter((x) => tb.has(x)).length >= 2;
    };
    const cands = pool.filter((a) => pool.some((b) => b !== a && similar(a, b)));
    store.set('memTidyAI', String(t));
    const known = cands.slice(0, core.tierOf().known ?? 20);
    if (known.length < 2) return 0;
    const ans = await brain.remember([{ who: 'them', text: TIDY_LINE }], known.map((c) => c.text), core.summary, { health: core.health });
    let merged = 0;
    const taken = new Set();
    for (const f of Array.isArray(ans?.facts) ? ans.facts : []) {
      if (!f || typeof f.text !== 'string' || !f.text.trim()) continue;
      const idx = (Array.isArray(f.replaces) ? f.replaces : []).filter((n) => Number.isInteger(n) && known[n] && !taken.has(n));
      const group = idx.map((n) => known[n]).filter((c) => core.items.some((i) => i.id === c.id));
      if (group.length < 2) continue;
      const topic = f.topic === 'health' || f.topic === 'faith' ? f.topic : topicOf(f.text);
      if (!allowed(f.text, core.health, topic)) continue;
      idx.forEach((n) => taken.add(n));
      const tags = [...new Set(group.flatMap((g) => tagList(g.tags)))].slice(0, 6).join(', ');
      await core.update(group[0], f.text.trim(), tags, {
        imp: Math.max(...group.map((g) => g.imp ?? 2)),
        pin: false,
        meta: { said: Math.min(...group.map(saidOf)), sens: topic || undefined },
      });
      for (const g of group.slice(1)) { await core.forget(g.id); merged++; }
    }
    if (merged) core.embedNotes();
    return merged;
  }

  async function tidy(t = core.now()) {
    await core.whenReady();
    const today = localDay(t);
    if (store.get('memTidy') === today) return { merged: 0, dropped: 0 };
    store.set('memTidy', today);
    let merged = 0;
    let dropped = 0;
    const removed = new Set();
    const cut = addDays(today, -3);
    for (const it of [...core.items]) {
      if (it.pin || removed.has(it.id)) continue;
      const day = it.kind === 'event' ? eventDay(it) : null;
      if (day && day < cut && BIRTHDAY.test(it.text)) {
        const id = await core.add('event', it.text, movedKey(it.key), it.at, true, {
          tags: it.tags, imp: it.imp, pin: it.pin, meta: it.meta, force: true,
        });
        if (id !== null) {
          await core.forget(it.id, true);
          removed.add(it.id);
        }
      } else if (it.kind !== 'moment' && it.meta.until && it.meta.until < today) {
        await core.forget(it.id);
        removed.add(it.id);
        dropped++;
      }
    }
    const facts = core.items.filter((i) => i.kind === 'fact');
    for (let i = 0; i < facts.length; i++) {
      for (let j = i + 1; j < facts.length; j++) {
        const a = facts[i];
        const b = facts[j];
        if (removed.has(a.id) || removed.has(b.id) || (a.key && b.key)) continue;
        if (!sameThing(a.text, b.text)) continue;
        const [keep, drop] = b.at > a.at ? [b, a] : [a, b];
        await core.update(keep, keep.text, keep.tags, {
          imp: Math.max(a.imp ?? 2, b.imp ?? 2),
          pin: a.pin || b.pin,
          meta: { said: Math.min(saidOf(a), saidOf(b)) },
        });
        await core.forget(drop.id);
        removed.add(drop.id);
        merged++;
      }
    }
    try { merged += await brainTidy(t); } catch { /* the daily tidy stands */ }
    return { merged, dropped };
  }

  function lookBack(t = core.now()) {
    const now = new Date(t);
    const ok = core.items.filter((i) => !painful(i) && !i.meta.hide && !i.meta.sens && i.kind !== 'event');
    for (const it of ok) {
      const d = new Date(saidOf(it));
      const n = now.getFullYear() - d.getFullYear();
      if (n >= 1 && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()) {
        return { m: it, ago: n === 1 ? 'A year ago today' : `${n} years ago today` };
      }
    }
    const monthAgo = localDay(new Date(now.getFullYear(), now.getMonth() - 1, now.getDate(), 12).getTime());
    const first = ok.find((i) => String(i.key ?? '').startsWith('first-') && localDay(i.at) === monthAgo);
    return first ? { m: first, ago: 'A month ago today' } : null;
  }

  Object.assign(client, {
    tidy,
    lookBack,
    eventDay,
    toldOn: (it) => shortDate(saidOf(it)),
  });
}
