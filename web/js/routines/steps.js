// The steps of a routine: the check each kind makes before a run, and how each kind runs on the
// output of the step before it. Both take an env from the engine, looked up when called: desk()
// (the desk's routine interface), room() (made objects), jobs() (quiet, post), objRecipe(id),
// now(), look (names for words), act(moves), say(text, secs).
import { cutChars } from '../page/helpers.js';
import { readValueAnswer, valuePrompt } from '../objects/prompts.js';
import { valueText } from '../objects/values.js';
import { AI_NOTE, KINDS, LIMITS, MOVES, appName, quoteOfDay } from './rules.js';

const AI_STATUSES = { stopped: 'Stopped for something of yours.', timeout: 'It ran out of time.' };

/** What one step's check finds before a run: {problem, fix} | {rest: true} | {wait: ms} | null. */
export function checkStep(r, s, env) {
  if (s._make) return null;
  const d = env.desk();
  const t = env.now();
  switch (s.do) {
    case 'text.fixed':
      return String(s.words ?? '').trim() ? null : { problem: 'It has no words to use.' };
    case 'note.write': {
      const p = d?.get(s.note);
      if (p?.k !== 'note') return { problem: 'Its note was thrown away.', fix: 'note' };
      if (t - p.at < LIMITS.waitMs && p.at !== r.wrote) return { wait: LIMITS.waitMs };
      return null;
    }
    case 'note.new': {
      const replaced = !s.keep && r.made && d?.get(r.made)?.k === 'note';
      return d?.full?.() && !replaced ? { problem: 'Your desk is full, so there was no room for a new note.', fix: 'desk' } : null;
    }
    case 'list.add': {
      const p = d?.get(s.list);
      if (p?.k !== 'list') return { problem: 'Its list was thrown away.', fix: 'list' };
      const adding = Array.isArray(s.items) && s.items.length ? s.items.length : 1;
      if ((p.items?.length ?? 0) + adding > (d.mostItems ?? 60)) return { problem: `${p.title} is full.` };
      return null;
    }
    default:
      if (!KINDS[s.do]?.object) return null;
      if (!env.objRecipe(s.obj)) return { problem: 'Its object is gone from the room.', fix: 'object' };
      try { if (!env.room()?.clayOut?.(s.obj)) return { rest: true }; } catch { return { rest: true }; }
      return null;
  }
}


function aiFailure(res) {
  const status = res?.status;
  if (AI_STATUSES[status]) return { fail: AI_STATUSES[status], stopped: status === 'stopped' };
  if (status !== 'done') return { fail: cutChars(String(res?.text || status || 'It failed.'), 300) };
  return null;
}

function askApp(s, prompt, env) {
  const j = env.jobs();
  if (typeof j?.quiet !== 'function') return { status: 'failed', text: 'AI helpers are turned off.' };
  return j.quiet({ app: s.app ?? 'claude', prompt, tools: s.tools ?? 'none', folder: s.folder ?? '' });
}

/** Runs one step on the previous step's output: {output, words} or {fail, stopped?}; `patch`
 * collects what the routine records (the note it put up, the change time it wrote). */
export async function doStep(r, s, input, patch, env) {
  const d = env.desk();
  const { look, now } = env;
  switch (s.do) {
    case 'quote.pick': return { output: quoteOfDay(now()) };
    case 'text.fixed': return { output: String(s.words ?? '').trim() };
    case 'ai.ask': {
      const res = await askApp(s, `${s.words}\n\n${AI_NOTE}`, env);
      const bad = aiFailure(res);
      if (bad) return bad;
      const answer = String(res.text ?? '').trim();
      if (!answer) return { fail: 'It came back empty.' };
      if (s.post !== false) {
        try { env.jobs()?.post?.({ app: s.app ?? 'claude', text: s.words, answer }); } catch { /* the answer still goes on */ }
      }
      return { output: answer, words: 'Answered.' };
    }
    case 'note.write': {
      if (!input) return { fail: 'There was nothing to write.' };
      const p = d?.write(s.note, input, s.mode);
      if (!p) return { fail: 'Its note was thrown away.' };
      patch.wrote = p.at;
      return { output: input, words: `Wrote on ${p.name ? `your ${p.name} note` : 'your note'}.` };
    }
    case 'note.new': {
      if (!input) return { fail: 'There was nothing to write.' };
      if (!s.keep && r.made && d?.get(r.made)?.k === 'note') d.drop(r.made);
      const p = d?.make(input);
      if (!p) return { fail: 'Your desk is full.' };
      patch.made = p.id;
      patch.wrote = p.at;
      return { output: input, words: 'Put up a new note.' };
    }
    case 'list.add': {
      const items = Array.isArray(s.items) && s.items.length ? s.items : input ? [input] : [];
      if (!items.length) return { fail: 'There was nothing to add.' };
      const p = d?.get(s.list);
      if (p?.k !== 'list') return { fail: 'Its list was thrown away.' };
      const added = d.add(s.list, items);
      if (!added) return { fail: `${p.title} is full.` };
      return { output: items.join('\n'), words: `Added to ${p.title ? `your ${p.title} list` : 'your list'}.` };
    }
    case 'object.update': {
      const recipe = env.objRecipe(s.obj);
      if (!recipe) return { fail: 'Its object is gone from the room.' };
      const res = await askApp(s, valuePrompt(s.words, recipe), env);
      const bad = aiFailure(res);
      if (bad) return bad;
      const read = readValueAnswer(res.text, now());
      if (!read.value) return { fail: read.why || "It didn't come back with something to show." };
      // The object may have gone while the app worked: that is no update.
      if (env.room()?.clayFeed?.(s.obj, { ...read.value, by: appName(s.app) }) === false) {
        return { fail: env.objRecipe(s.obj) ? "It didn't come back with something to show." : 'Its object is gone from the room.' };
      }
      return { output: valueText(read.value), words: `Updated ${look.object(s.obj)}.` };
    }
    case 'object.look':
      env.room()?.clayLook?.(s.obj, { glow: s.glow });
      return { output: input };
    case 'object.say': {
      const text = String(s.words || input || '');
      if (text) env.room()?.claySpeak?.(s.obj, text);
      return { output: input };
    }
    case 'bot.act': {
      const moves = (Array.isArray(s.moves) ? s.moves : []).filter((m) => MOVES.includes(m));
      env.act(moves.length ? moves : ['wave']);
      if (s.say) env.say(cutChars(s.say, 80), 4);
      return { output: input };
    }
    default:
      return { fail: `I don't know how to "${s.do}".` };
  }
}
