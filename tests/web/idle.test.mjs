import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FRAME_MS, fakeModel, makeCtx } from './support/fakes.mjs';
import { Pet } from '../../web/js/bot/pet.js';
import { createLively, fidgetStrength, fidgets, wander } from '../../web/js/bot/idle.js';

function setup({ seed = 1, width = 1000, x = 500, hooks = {}, events: extra = {}, gentle = false, kind } = {}) {
  const ctx = makeCtx({ seed });
  const m = fakeModel({ kind });
  const rec = { said: [], did: [], taught: [], climbs: 0, acts: [] };
  const events = {
    say: (text, secs) => rec.said.push([text, secs]),
    particle: () => {},
    did: (w) => rec.did.push(w),
    taught: (mv) => rec.taught.push(mv),
    climb: () => { rec.climbs += 1; },
    ...extra,
  };
  const pet = new Pet(m, { x, events, ctx, gentle });
  pet.width = width;
  Object.assign(pet, hooks);
  ctx.pet = pet;
  let t = 0;
  let last = null;
  const run = (secs, each) => {
    const n = Math.round(secs * 60);
    for (let i = 0; i < n; i++) {
      ctx.fake.clock.advance(FRAME_MS);
      t += 1 / 60;
      each?.(t);
      pet.update(1 / 60, t);
      const a = pet.act === 'feel' ? `feel:${pet.feelExpr}` : pet.act;
      if (a !== last) { if (a) rec.acts.push(a); last = a; }
    }
  };
  return { ctx, m, pet, rec, run, now: () => t };
}

/** n idle decisions in a row on a bot that stands still; the bot is reset after each. */
function decide(pet, n) {
  const out = {};
  for (let i = 0; i < n; i++) {
    pet.timer = 0; pet.idleFor = 10;
    pet.act = null; pet.actT = 0; pet.target = null; pet.queue = []; pet.trick = null; pet.askAfter = null;
    pet.pending = [];
    const what = wander(pet, 0) ?? 'nothing';
    const key = what === 'grown' || what === 'gag' ? `${what}:${pet.act}` : what;
    out[key] = (out[key] ?? 0) + 1;
  }
  return out;
}

test('"quiet": no decisions, no 50-second line, no fidgets; it still naps after 90 s idle', () => {
  const { pet, rec, run, now } = setup({ hooks: { liveliness: 'quiet' } });
  let sleptAt = null;
  let fidgeted = false;
  run(100, (t) => { if (pet.mode === 'sleep' && sleptAt == null) sleptAt = t; if (pet.fidget) fidgeted = true; });
  assert.ok(Math.abs(sleptAt - 90) < 0.1, `${sleptAt}`);
  assert.deepEqual(rec.acts, ['feel:yawn']);
  assert.deepEqual(rec.said, []);
  assert.equal(fidgeted, false);
  assert.ok(pet.napLeft >= 60 - (now() - 90) && pet.napLeft <= 180);
  assert.deepEqual(decide(pet, 500), { nothing: 500 });
});

test('"here": only strolls, in about 12 % of decisions; at 50 s it says nothing and looks happy or cozy', () => {
  const { pet } = setup({ hooks: { liveliness: 'here' }, events: { gag: () => 'bop', offer: () => 'wiggle', grow: () => true } });
  const got = decide(pet, 6000);
  assert.deepEqual(Object.keys(got).sort(), ['nothing', 'stroll']);
  const share = got.stroll / 6000;
  assert.ok(share > 0.105 && share < 0.135, `${share}`);
  const q = setup({ hooks: { liveliness: 'here' }, events: { idleLine: () => 'A line.' } });
  q.run(50.1);
  assert.deepEqual(q.rec.said, []);
  assert.ok(['feel:happy', 'feel:cozy'].includes(q.rec.acts.at(-1)));
  assert.ok(Math.abs(q.pet.actT - 2 + 0.1) < 0.05);
});

test('the 50-second line: bored with the owner\'s line, else happy or cozy', () => {
  const a = setup({ events: { idleLine: () => 'Quiet today.' }, hooks: { timer: 1e9 } });
  a.run(50.05);
  assert.deepEqual(a.rec.said, [['Quiet today.', 2.5]]);
  assert.equal(a.pet.feelExpr, 'bored');
  const b = setup({ events: { idleLine: () => null }, hooks: { timer: 1e9 } });
  b.run(50.05);
  assert.ok(['happy', 'cozy'].includes(b.pet.feelExpr));
  assert.deepEqual(b.rec.said, []);
});

test('the weighted draw: a bot that may not climb leaves the climb share to talking', () => {
  // pip: stroll 0.36, wave 0.0525, hop 0.039, spin 0.02, trick 0.014 → climb 0.4855..0.5155
  const at = (r, canClimb) => {
    const { pet, rec } = setup({ hooks: { canClimb } });
    const seq = [0.5, 0.5, r, 0.5, 0.5];
    pet.random = () => seq.shift() ?? 0.5;
    return [wander((pet.timer = 0, pet), 0), rec];
  };
  const [climb, rc] = at(0.5, true);
  assert.equal(climb, 'climb');
  assert.equal(rc.climbs, 1);
  const [talk, rt] = at(0.5, false);
  assert.equal(talk, 'talk');
  assert.equal(rt.climbs, 0);
  assert.ok(['Beep boop.', 'Nice screen.', 'Just vibing.', 'Hi!'].includes(rt.said[0][0]));
  assert.equal(at(0.53, true)[0], 'talk');
  assert.equal(at(0.1, false)[0], 'stroll');
  assert.equal(at(0.99, false)[0], null);
  // over many decisions: no climbing at all, and the talk share grows by the climb share
  const many = (canClimb) => decide(setup({ seed: 7, hooks: { canClimb } }).pet, 20000);
  const yes = many(true), no = many(false);
  assert.equal(no.climb ?? 0, 0);
  assert.ok(Math.abs(yes.climb / 20000 - 0.03) < 0.006);
  assert.ok(Math.abs((no.talk - yes.talk) / 20000 - 0.03) < 0.008);
});

test('grown acts: no sights, no "point" or "inspect", whatever the days; with a sight near they come', () => {
  const hooks = { days: 400, favs: ['wiggle'] };
  const none = decide(setup({ hooks, events: { sights: () => [] } }).pet, 8000);
  assert.ok(!none['grown:point'] && !none['grown:lookGo']);
  assert.ok(none['grown:little'] > 0);
  const far = decide(setup({ hooks, events: { sights: () => [{ x: 1300, y: 90 }] } }).pet, 8000);
  assert.ok(!far['grown:point']);
  const { pet, rec, run } = setup({ hooks, events: { sights: () => [{ x: 800, y: 90 }] } });
  const near = decide(pet, 8000);
  assert.ok(near['grown:point'] > 100 && near['grown:lookGo'] > 50, JSON.stringify(near));
  assert.ok(!decide(setup({ hooks: { days: 6 }, events: { sights: () => [{ x: 800, y: 90 }] } }).pet, 8000)['grown:point']);
  // the walk to inspect ends 70 px beside the sight, then inspects it
  for (let i = 0; i < 20000; i++) {
    pet.act = null; pet.target = null; pet.timer = 0; pet.idleFor = 10; pet.x = 500; pet.inspectAt = null;
    wander(pet, 0);
    if (pet.inspectAt) break;
  }
  assert.equal(pet.strollTo, 730);
  pet.timer = 1e9;
  run(8);
  assert.ok(rec.acts.includes('inspect'));
  assert.ok(Math.abs(pet.x - 730) <= 4);
});

test('the first gag: no sooner than 6 h after the first idle decision at "playful", 45 min at "cheeky"', () => {
  const firstGag = (lively, seed) => {
    const ctx = makeCtx({ seed });
    if (lively) ctx.store.set('lively', lively);
    const l = createLively(ctx);
    const start = ctx.clock.now();
    for (let i = 0; i < 5000; i++) {
      const g = l.pickGag(l.lively(), ['oops', 'windup', 'doubletake', 'bop', 'hide', 'windup']);
      if (g) return { after: (ctx.clock.now() - start) / 60000, g, ctx };
      ctx.fake.clock.advance(9000);
    }
    return null;
  };
  for (const seed of [1, 2, 3]) {
    const p = firstGag(null, seed);
    assert.ok(p.after >= 360 && p.after < 420, `${p.after}`);
    const c = firstGag('cheeky', seed);
    assert.ok(c.after >= 45 && c.after < 90, `${c.after}`);
    assert.deepEqual(JSON.parse(c.ctx.store.get('gagLog')), [c.g]);
  }
  // nobody watching: nothing, not even the first stamp
  const ctx = makeCtx();
  ctx.isWatched = () => false;
  assert.equal(createLively(ctx).pickGag('playful', ['oops']), null);
  assert.equal(ctx.store.get('gagLast'), null);
});

test('the gag chooser prefers gags not among the last three and skips ones the bot does not like; a bad log reads empty', () => {
  const ctx = makeCtx({ seed: 4 });
  const { pet } = setup();
  pet.knows = (a) => a !== 'bop';
  ctx.pet = pet;
  ctx.store.set('gagLast', '0');
  ctx.store.set('gagLog', JSON.stringify(['hide', 'windup', 'oops']));
  const l = createLively(ctx);
  const seen = new Set();
  for (let i = 0; i < 3000; i++) {
    ctx.store.set('gagLast', '0');
    ctx.store.set('gagLog', JSON.stringify(['hide', 'windup', 'oops']));
    const g = l.pickGag('playful', ['oops', 'windup', 'doubletake', 'bop', 'hide', 'doubletake']);
    if (g) seen.add(g);
  }
  assert.deepEqual([...seen], ['doubletake']);
  ctx.store.set('gagLog', '{"a":1}');
  for (let i = 0; i < 500; i++) { ctx.store.set('gagLast', '0'); if (l.pickGag('cheeky', ['oops'])) break; }
  assert.deepEqual(JSON.parse(ctx.store.get('gagLog')), ['oops']);
});

test('the "oops" gag strolls towards the middle and stumbles on the way; other gags start as acts', () => {
  const { pet, rec, run } = setup({ x: 150, events: { gag: () => 'oops' } });
  pet.timer = 0; pet.idleFor = 10;
  run(1 / 60);
  assert.equal(pet.act, 'lookGo');
  assert.ok(pet.strollTo >= 450 && pet.strollTo <= 650);
  run(6);
  assert.ok(rec.acts.includes('oops'));
  const w = setup({ events: { gag: () => 'hide' } });
  w.pet.timer = 0;
  w.run(1 / 60);
  assert.equal(w.pet.act, 'hide');
  const junk = setup({ events: { gag: () => 'explode' } });
  junk.pet.timer = 0;
  junk.run(1 / 60);
  assert.notEqual(junk.pet.act, 'explode');
});

test('naps: the cursor wakes it curious; a nap that runs out yawns and the next nap comes 81 to 141 s later', () => {
  const { pet, rec, run } = setup({ hooks: { liveliness: 'quiet' } });
  run(91);
  assert.equal(pet.mode, 'sleep');
  pet.cursor = { x: 520, y: 60 };
  run(1 / 60);
  assert.equal(pet.mode, 'idle');
  assert.equal(pet.feelExpr, 'curious');
  assert.equal(pet.timer, 2);
  for (const seed of [1, 2, 3, 4, 5]) {
    const s = setup({ seed, hooks: { liveliness: 'quiet' } });
    let yawnAt = null, napAt = null;
    s.run(500, (t) => {
      if (yawnAt == null && s.pet.napLeft != null && s.pet.napLeft < 1 / 60 + 1e-9) yawnAt = t;
      if (yawnAt != null && napAt == null && t > yawnAt + 1 && s.pet.mode === 'sleep') napAt = t;
    });
    const gap = napAt - yawnAt;
    assert.ok(gap >= 81 - 0.1 && gap <= 141 + 0.1, `${gap}`);
    assert.ok(s.rec.acts.filter((a) => a === 'feel:yawn').length >= 3);
    assert.ok(!s.rec.acts.includes('feel:bored'));
  }
  assert.deepEqual(rec.said, []);
  // asleep on request: the cursor does not wake it
  const r = setup();
  r.pet.do('sleep');
  r.pet.cursor = { x: 530, y: 60 };
  r.run(1);
  assert.equal(r.pet.mode, 'sleep');
});

test('cursor games: a fast cursor by the head starts a play and reports it; never while quiet or held', () => {
  const play = (hooks, gentle = false) => {
    const s = setup({ seed: 3, hooks, gentle });
    const plays = [];
    s.run(120, (t) => {
      s.pet.cursor = { x: 500 + 60 * Math.sin(t * 12), y: 88 + 20 * Math.cos(t * 9) };
      if (['swat', 'doubleSwat', 'duck', 'dodge', 'reach', 'pounce'].includes(s.pet.act) && s.pet.actElapsed < 1 / 59) plays.push(s.pet.act);
    });
    return { ...s, plays };
  };
  const on = play({});
  assert.ok(on.plays.length >= 3, `${on.plays}`);
  assert.equal(on.rec.did.filter((d) => d === 'cursorPlay').length, on.plays.length);
  for (let i = 1; i < on.plays.length; i++) assert.notEqual(on.plays[i], on.plays[i - 1]);
  assert.deepEqual(play({ liveliness: 'quiet' }).plays, []);
  assert.deepEqual(play({ liveliness: 'here' }).plays, []);
  assert.deepEqual(play({}, true).plays, []);
  assert.deepEqual(play({ cursorPlay: () => false }).plays, []);
});

test('fidgets: only standing idle, never the same twice running, unlearned ones never; strength fades in and out', () => {
  const { pet, run } = setup({ hooks: { knows: (a) => !['fidget:hand', 'fidget:scratch', 'fidget:shrug'].includes(a) } });
  pet.timer = 1e9;
  const names = [];
  run(300, () => { if (pet.fidget && pet.fidget.t === 0) names.push(pet.fidget.name); });
  assert.ok(names.length >= 8, `${names}`);
  assert.ok(names.every((n) => ['shift', 'tap', 'up', 'antenna'].includes(n)));
  for (let i = 1; i < names.length; i++) assert.notEqual(names[i], names[i - 1]);
  pet.fidgetIn = 0;
  run(1 / 60);
  const f = pet.fidget;
  assert.ok(f.len >= fidgets[f.name] * 0.85 && f.len <= fidgets[f.name] * 1.15);
  pet.do('wave');
  run(1 / 60);
  assert.equal(pet.fidget, null);
  const cases = [[0, 0], [0.125, 0.5], [0.25, 1], [0.5, 1], [0.875, 0.5], [1, 0]];
  for (const [a, want] of cases) assert.ok(Math.abs(fidgetStrength({ t: a * 2, len: 2 }) - want) < 1e-12, `${a}`);
});

test('a try-out: a boop keeps the move; a rub does too; unanswered it simply ends', () => {
  const { pet, m, rec, run } = setup({ events: { offer: () => 'wiggle' } });
  pet.timer = 0;
  run(1 / 60);
  assert.equal(pet.act, 'little');
  assert.equal(pet.tryMark, true);
  run(0.2);
  assert.deepEqual(m.glows, [0.7]);
  assert.deepEqual(m.earGlows, [0.42]);
  run(3);
  pet.boop();
  assert.deepEqual(rec.taught, ['wiggle']);
  assert.deepEqual(rec.did, ['boop']);
  assert.ok(["Good call. That move stays.", "That move's in the act now.", 'I knew that move was good.'].includes(rec.said[0][0]));
  assert.ok(Math.abs(pet.actT - 1.5 * 1.3) < 1e-9);
  run(2.1);
  assert.equal(pet.feelExpr, 'excited');
  assert.deepEqual(m.glows, [0.7, 0]);
  const r = setup();
  r.pet.tryOut('kick');
  r.run(0.5);
  r.pet.rubbed();
  assert.deepEqual(r.rec.taught, ['kick']);
  const n = setup();
  n.pet.tryOut('kick');
  n.run(1.6 + 6.1);
  assert.equal(n.pet.trying, null);
  n.pet.boop();
  assert.deepEqual(n.rec.taught, []);
  assert.equal(n.pet.act, 'boop');
});

test('rubbed without a try-out: love 1.6 s, two hearts, "rub", a blush after', () => {
  const { pet, rec, run } = setup();
  pet.rubbed();
  assert.deepEqual(rec.did, ['rub']);
  assert.equal(pet.act, 'love');
  assert.equal(pet.actT, 1.6);
  run(1.7);
  assert.equal(pet.feelExpr, 'blush');
});

test('a clumsy try: a flip jumps after 0.45 s and topples, then stumbles with the line; a muddle stumbles at its end', () => {
  const { pet, rec, run } = setup({ hooks: { tryNext: () => ({ p: 0.5, line: 'Almost had it.' }) } });
  pet.do('try:backflip');
  assert.equal(pet.act, 'fumble');
  assert.equal(pet.fumbling.way, 'flip');
  assert.ok(Math.abs(pet.fumbling.topple - 1.05) < 1e-12);
  run(0.45);
  assert.equal(pet.y, 0);
  run(0.05);
  assert.ok(pet.vy > 0 && pet.vy <= 650);
  run(1.2);
  assert.equal(pet.act, 'oops');
  assert.deepEqual(rec.said, [['Almost had it.', 4]]);
  const mud = setup();
  mud.pet.do('try:kick');
  assert.equal(mud.pet.fumbling.way, 'muddle');
  mud.run(1.55);
  assert.equal(mud.pet.act, 'oops');
  assert.deepEqual(mud.rec.said, [['Not yet!', 4]]);
  const tip = setup({ gentle: true });
  tip.pet.fumble('cartwheel');
  assert.equal(tip.pet.fumbling.way, 'tip');
  assert.ok(Math.abs(tip.pet.fumbling.topple - 0.2) < 1e-12);
});

test('setLively: its line, "livelyBefore" when going quiet, "gagLast" 0 when going cheeky; quiet stops an idle bot', () => {
  const { pet, ctx, rec } = setup();
  const l = createLively(ctx);
  assert.equal(pet.level, 'playful');
  l.setLively('playful');
  assert.deepEqual(rec.said, []);
  pet.walkTo(900);
  l.setLively('quiet');
  assert.deepEqual(rec.said.at(-1), ['Okay. Just breathing over here.', 3]);
  assert.equal(ctx.store.get('livelyBefore'), 'playful');
  assert.equal(ctx.store.get('lively'), 'quiet');
  assert.equal(pet.target, null);
  assert.equal(pet.level, 'quiet');
  l.setLively('cheeky');
  assert.equal(ctx.store.get('gagLast'), '0');
  assert.equal(pet.level, 'cheeky');
  l.setLively('cheeky');
  assert.equal(rec.said.length, 2);
  pet.do('shoo');
  l.setLively('cheeky');
  assert.equal(rec.said.at(-1)[0], "Oh, you'll regret this.");
  assert.equal(pet.shooT, 0);
  l.setLively('quiet');
  l.perkUp();
  assert.equal(ctx.store.get('lively'), 'cheeky');
  l.setLively('wild');
  assert.equal(ctx.store.get('lively'), 'cheeky');
});

test('the cheeky question: once, at 60 days, on "playful", someone around; "Yes please" goes cheeky', async () => {
  const { pet, ctx } = setup({ hooks: { days: 60 } });
  let asked = null;
  ctx.botAsk = (text, choices, secs) => { asked = [text, choices, secs]; return Promise.resolve('Yes please'); };
  ctx.userAround = () => true;
  const l = createLively(ctx);
  pet.days = 59;
  assert.equal(l.askCheeky(), false);
  pet.days = 60;
  ctx.userAround = () => false;
  assert.equal(l.askCheeky(), false);
  ctx.ownTalkOn = () => true;
  assert.equal(l.askCheeky(), true);
  assert.deepEqual(asked, ['I have some sillier ideas. Want to see more of them?', ['Yes please', 'Not now'], 30]);
  assert.equal(pet.feelExpr, 'curious');
  await new Promise((r) => setImmediate(r));
  assert.equal(ctx.store.get('lively'), 'cheeky');
  assert.equal(l.askCheeky(), false);
});

test('a fast cursor running away makes the bot scamper after it at 230 px/s and pounce on arrival', () => {
  const { pet, rec, run } = setup({ x: 400 });
  pet.playIn = 0;
  pet.cursor = { x: 500, y: 40 };
  pet.lastCursor = { x: 500, y: 40 };
  pet.cursorV = 1500;
  pet.cursorVX = 1500;
  const seq = [0, 0];
  const r = pet.random;
  pet.random = () => (seq.length ? seq.shift() : r());
  pet.cursor = { x: 540, y: 40 };
  run(1 / 60);
  assert.equal(pet.speed, 230);
  assert.ok(Math.abs(pet.target - (540 + 30 * 0.8)) < 1e-9);
  assert.deepEqual(rec.did, ['cursorPlay']);
  let top = 0;
  run(1.2, () => { top = Math.max(top, pet.y); });
  assert.ok(rec.acts.includes('pounce'));
  assert.ok(top > 25 && top < 380 * 380 / 4400 + 1);
});
