// Hearing a chat line as a routine matter (the parsers are requests.js): a list request opens the
// Routines card, a plain request has its blanks filled by asking and is set up, a brain candidate
// goes to the current brain's JSON mode, and a stop or a direct command is carried out.
//
// createHearing(engine) gives {hear(line) → bool, pending() → the running dialogue}; the engine
// hands it ctx, computer, plan, load, save, say, ask, look, words, now and openList, and the room's
// made-object operations (clayWhich, clayRecipe, claySaid, clayName) are looked up on ctx.room when
// called. A line is taken (true) at once; the questions that follow run on without holding the
// chat turn.
import { cutChars } from '../page/helpers.js';
import { nextTime } from '../desk/time.js';
import { appName, cap, joinAnd, jsonBrain, stepWords } from './rules.js';
import {
  HEAR_LINES, brainCandidate, brainMessages, brainSchema, parseDirect, parsePlain, readBrainAnswer, toolsOf,
} from './requests.js';

export function createHearing(engine) {
  const { ctx, plan, load, save, say, ask, words, now } = engine;
  const room = () => ctx.room ?? null;
  let current = Promise.resolve();

  const world = () => ({
    notes: (ctx.desk?.notes?.() ?? []).filter((p) => p?.k === undefined || p.k === 'note')
      .map((p) => ({ id: p.id, name: String(p.name ?? ''), text: String(p.text ?? '') })),
    lists: (ctx.desk?.lists?.() ?? []).map((p) => ({ id: p.id, title: String(p.title ?? '') })),
  });

  async function objectOf(name) {
    try { return (await room()?.clayWhich?.(name)) ?? null; } catch { return null; }
  }
  const objectName = (id) => { try { return room()?.clayName?.(id) || 'it'; } catch { return 'it'; } };

  /** The blanks filled by asking, then the routine set up. */
  async function fill(req) {
    const blanks = req.blanks ?? [];
    if (blanks.length > 2) { say(HEAR_LINES.few); return false; }
    const steps = req.steps.map((s) => ({ ...s }));
    let when = req.every ? { every: { ...req.every }, at: req.at } : { at: req.at, once: true };
    if (blanks.some((x) => x.kind === 'time')) {
      const answer = await ask('What time?', ['8 am', 'Noon', '6 pm']);
      const hm = { '8 am': [8, 0], Noon: [12, 0], '6 pm': [18, 0] }[answer];
      if (!hm) { say(HEAR_LINES.wont); return false; }
      if (when.every) {
        const every = { ...when.every, h: hm[0], m: hm[1] };
        when = { every, at: nextTime(every, now()) };
      } else {
        const d = new Date(now());
        let at = new Date(d.getFullYear(), d.getMonth(), d.getDate(), hm[0], hm[1]).getTime();
        if (at <= now()) at = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, hm[0], hm[1]).getTime();
        when = { at, once: true };
      }
    }
    const where = blanks.find((x) => x.kind === 'where');
    if (where) {
      const names = where.choices.slice(0, 2).map((c) => `${c.name} note`);
      const answer = await ask('Where should it go?', ['A new note', ...names]);
      if (answer === 'A new note') steps.splice(1, 0, { do: 'note.new' });
      else {
        const i = names.indexOf(answer);
        if (i < 0) { say(HEAR_LINES.wont); return false; }
        steps.splice(1, 0, { do: 'note.write', note: where.choices[i].id, mode: 'replace' });
      }
    }
    const target = blanks.find((x) => x.kind === 'note' || x.kind === 'list');
    if (target) {
      const kind = target.kind;
      const step = steps.find((s) => (kind === 'note' ? s.do === 'note.write' && !s.note : s.do === 'list.add' && !s.list));
      if (step) {
        const choices = target.choices ?? [];
        const key = kind === 'note' ? 'note' : 'list';
        if (choices.length > 1) {
          const names = choices.map((c) => c.name);
          const answer = await ask(`Which ${kind}, ${joinAnd(names).replace(/ and ([^,]*)$/, ' or $1')}?`, names);
          const i = names.indexOf(answer);
          if (i < 0) { say(HEAR_LINES.wont); return false; }
          step[key] = choices[i].id;
        } else if (choices.length === 1) {
          step[key] = choices[0].id;
        } else if (target.name) {
          const Name = cap(target.name);
          const answer = await ask(`I don't see a ${Name} ${kind}. Make one?`, ['Make it', 'Not now']);
          if (answer !== 'Make it') { say(HEAR_LINES.wont); return false; }
          step._make = { kind, name: Name };
        } else if (kind === 'note') {
          const answer = await ask('Put it on a new note?', ['A new note', 'Not now']);
          if (answer !== 'A new note') { say(HEAR_LINES.wont); return false; }
          for (const k of Object.keys(step)) delete step[k];
          step.do = 'note.new';
        } else {
          say(HEAR_LINES.whichList);
          return false;
        }
      }
    }
    return plan({ ...when, steps });
  }

  async function brainPath(line) {
    const brain = jsonBrain(ctx.brain);
    if (!brain) { say(HEAR_LINES.noBrain); return false; }
    const w = world();
    let answer = null;
    try { answer = await brain.json(brainMessages(line, w), brainSchema(w), 500, 0.1); } catch { answer = null; }
    const req = readBrainAnswer(answer, line, w, now());
    if (!req) { say(HEAR_LINES.unsure); return false; }
    return fill(req);
  }

  async function stop(cmd) {
    if (cmd.feed) {
      const id = await objectOf(cmd.which);
      if (!id) return false;
      const name = objectName(id);
      const list = load();
      const kept = list.filter((r) => !(r.steps ?? []).some((s) => s?.do === 'object.update' && s.obj === id));
      if (kept.length === list.length) { say(HEAR_LINES.wasnt(name)); return false; }
      save(kept);
      say(HEAR_LINES.noMore(name));
      return true;
    }
    // Only significant words find a routine: none at all finds nothing, never everything.
    const want = String(cmd.words ?? '').toLowerCase().split(/[^\p{L}\p{N}']+/u)
      .filter((x) => x.length > 2 && !['my', 'the', 'for'].includes(x));
    const list = load();
    const hay = (r) => [words(r), ...(r.steps ?? []).map((s) => `${stepWords(s, engine.look)} ${s?.spoken ?? ''}`)].join(' ').toLowerCase();
    const gone = want.length ? list.filter((r) => want.every((x) => hay(r).includes(x))) : [];
    if (!gone.length) { say(HEAR_LINES.notFound); return false; }
    save(list.filter((r) => !gone.includes(r)));
    say(HEAR_LINES.stopped);
    return true;
  }

  async function carryOut(cmd) {
    let obj = null;
    if (cmd.what !== 'ask') {
      obj = await objectOf(cmd.which);
      if (!obj) { say(HEAR_LINES.noObject); return false; }
    }
    let { app = 'claude', words: text = '', spoken, tools = 'none' } = cmd;
    if (cmd.what === 'feed') {
      let recipe = null;
      try { recipe = room()?.clayRecipe?.(obj) ?? null; } catch { recipe = null; }
      const source = recipe?.shows?.source;
      if (source && source !== 'fixed') { say(HEAR_LINES.selfUpdating); return false; }
      if (!text) { try { text = String(room()?.claySaid?.(obj) ?? ''); } catch { text = ''; } }
      if (!text) { say(HEAR_LINES.whatToShow); return false; }
      app = 'claude';
      tools = toolsOf(text);
    }
    if (cmd.what === 'ask' && app !== 'claude') {
      const App = appName(app);
      const answer = await ask(HEAR_LINES.onlyClaude(App), ['Use Claude', 'Not now']);
      if (answer !== 'Use Claude') { say(HEAR_LINES.wont); return false; }
      spoken = String(spoken ?? '').replace(App, 'Claude');
      app = 'claude';
    }
    const step = cmd.what === 'ask' ? { do: 'ai.ask', app, words: cutChars(text, 280), spoken, tools }
      : cmd.what === 'feed' ? { do: 'object.update', obj, app: 'claude', words: cutChars(text, 280), tools }
        : cmd.what === 'look' ? { do: 'object.look', obj, glow: cmd.glow }
          : { do: 'object.say', obj, words: cutChars(text, 120) };
    const when = cmd.every ? { every: cmd.every, at: cmd.at } : { at: cmd.at };
    return plan({ ...when, steps: [step] }, { direct: true });
  }

  function hear(line) {
    const text = String(line ?? '');
    const t = now();
    const direct = parseDirect(text, t);
    if (direct?.list) { engine.openList(); return true; }
    const req = direct?.stop ? null : parsePlain(text, world(), t);
    const candidate = !direct && !req && brainCandidate(text);
    if (!direct && !req && !candidate) return false;
    if (!engine.computer) { say(HEAR_LINES.elsewhere); return true; }
    const run = req ? fill(req) : candidate ? brainPath(text) : direct.stop ? stop(direct) : carryOut(direct);
    current = run.catch((e) => { console.error(e); return false; });
    return true;
  }

  return { hear, pending: () => current };
}
