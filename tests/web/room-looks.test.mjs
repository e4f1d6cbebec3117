// The looks card and things from friends in a small DOM, with the real card frame, condition,
// relay kinds and end-to-end sealing: names cut, gifts presented three at a time and opened with
// their sealed notes, notes and names from outside kept as text, passing on, the gift bag.
import test from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { createCond } from '../../web/js/bot/cond.js';
import { createDressing } from '../../web/js/bot/dressing.js';
import { bots } from '../../web/js/bot/roster.js';
import { checkReceived, createKinds } from '../../web/js/friends/kinds.js';
import { E2e } from '../../web/js/friends/seal.js';
import { makePromptContext } from '../../web/js/chat/prompt.js';
import { createLooks } from '../../web/js/room/looks.js';
import { bagTier, cleanName, cleanThing, noteText } from '../../web/js/room/things.js';

const keys = () => { const m = new Map(); return { get: (k) => m.get(k) ?? null, set: (k, v) => m.set(k, String(v)), remove: (k) => m.delete(k) }; };
const flush = async () => { for (let i = 0; i < 8; i++) await new Promise((r) => setImmediate(r)); };

class StandInModel {
  constructor() { this.dressed = []; this.looks = []; }
  setLook(look) { this.looks.push(look); }
  dress(wear, season, weather) { this.dressed.push({ wear, season, weather }); return true; }
}

const ANA = { id: 'ana', bot: 'juno', look: { name: 'Lulu', body: '#112233' }, online: true };
const BEN = { id: 'ben', bot: 'zap', online: false };

function setup({ initial = {}, toys = true } = {}) {
  const ctx = makeCtx({ initial });
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  ctx.bot = bots.pip;
  const said = [];
  const acts = [];
  const presents = [];
  ctx.botSay = (line, secs) => said.push([line, secs]);
  ctx.pet = { queueAll: (a) => acts.push(...a) };
  ctx.cond = createCond(ctx, { botKey: 'pip' });
  ctx.botModel = new StandInModel();
  // The sticker pack is drawn again for each new look.
  ctx.stickers = { looks: 0, changed() { this.looks += 1; } };
  if (toys) ctx.toys = { present: (from, onOpen, question) => presents.push({ from, onOpen, question }) };
  const kinds = createKinds(ctx);
  ctx.devices = { onRelayEvent() {}, onSelfValue() {} };
  const sent = [];
  const given = [];
  const e2e = new E2e(keys(), webcrypto, () => ctx.clock.now());
  e2e.trust = () => true;
  ctx.friends = {
    ready: true,
    list: new Map([['ana', ANA], ['ben', BEN]]),
    muted: new Set(),
    e2e,
    take: (kind, fn) => kinds.take(kind, fn),
    send: (m) => { sent.push(m); return true; },
    giveThing: async (id, o) => { given.push([id, o]); return true; },
    setLook() {},
    opensWith: (id, key) => (id === 'ana' ? key : null),
  };
  createDressing(ctx);
  const looks = createLooks(ctx);
  // What the relay raises reaches the page through the real field rules and routing.
  const relay = (m) => kinds.route(checkReceived(m));
  const q = (sel) => ctx.cards.node?.querySelector(sel) ?? null;
  const all = (sel) => [...(ctx.cards.node?.querySelectorAll(sel) ?? [])];
  const byText = (t) => all('button').find((b) => b.textContent === t) ?? null;
  return { ctx, looks, said, acts, presents, sent, given, e2e, relay, q, all, byText };
}

const thing = (id, kind, more = {}) => ({ id, kind, made: 1, maker: 'Lulu', makerId: 'ana', trail: [{ by: 'Lulu', to: 'Pip', at: 1 }], canPass: true, ...more });

test('a name is cleaned and cut to 14; saving says it and renames the bot; an empty one goes back', () => {
  for (const [typed, name] of [
    ['Sir Bleepington the Third', 'Sir Bleepingto'],
    ['  Mo   \n  Bot  ', 'Mo Bot'],
    ['\u202Eevil\u202C', 'evil'],
  ]) assert.equal(cleanName(typed), name, typed);

  const s = setup();
  s.ctx.useFeature('looks');
  const input = s.q('input.name-in');
  assert.equal(input.placeholder, bots.pip.name);
  assert.equal(input.maxLength, 14);
  input.value = 'ABCDEFGHIJKLMNOPQRST';
  s.q('form.name-row').dispatchEvent(new s.ctx.fake.window.Event('submit', { cancelable: true }));
  assert.equal(s.ctx.cond.look.name, 'ABCDEFGHIJKLMN');
  assert.equal(s.ctx.bot.name, 'ABCDEFGHIJKLMN');
  assert.deepEqual(s.said.at(-1), ['ABCDEFGHIJKLMN. I love it!', 3]);

  s.q('input.name-in').value = '   ';
  s.q('form.name-row').dispatchEvent(new s.ctx.fake.window.Event('submit', { cancelable: true }));
  assert.equal(s.ctx.cond.look?.name, undefined);
  assert.equal(s.ctx.bot.name, bots.pip.name);
  assert.deepEqual(s.said.at(-1), [`Back to ${bots.pip.name}!`, 3]);
});

test('the relay refusing a name takes it off and says why as text', () => {
  const s = setup();
  s.looks.set({ name: 'Rude', body: '#FF6B6B' });
  s.relay({ t: 'error', about: 'name', why: '<b>Not</b> that one.\u0007' });
  assert.deepEqual(s.ctx.cond.look, { body: '#FF6B6B' });
  assert.deepEqual(s.said.at(-1), ["Hmm, let's pick another name. <b>Not</b> that one.", 4]);
  s.relay({ t: 'error', about: 'give', why: 'Too many today.' });
  assert.deepEqual(s.said.at(-1), ['Too many today.', 4]);
  assert.deepEqual(s.sent.at(-1), { t: 'bag' }, 'the bag is asked for again');
});

test('gifts: three presented at once, a fourth waits until one is opened; unknown, muted and opened ones are dropped', async () => {
  const s = setup();
  s.ctx.friends.muted.add('ben');
  s.relay({ t: 'thing', from: 'ana', thing: thing('g0', 'teapot') }); // not in the catalogue
  s.relay({ t: 'thing', from: 'ben', thing: thing('g9', 'mug') }); // muted
  for (const [id, kind] of [['g1', 'mug'], ['g2', 'scarf'], ['g3', 'crown'], ['g4', 'badge']]) {
    s.relay({ t: 'thing', from: 'ana', thing: thing(id, kind) });
  }
  s.relay({ t: 'thing', from: 'ana', thing: thing('g1', 'mug') }); // pending already
  assert.equal(s.presents.length, 3);
  assert.deepEqual(s.presents.map((p) => [p.from, p.question]), Array(3).fill(['Lulu', 'Lulu sent me something! Can I open it?']));
  assert.deepEqual(s.looks.mine().things, [], 'an unopened gift is not owned yet');

  await s.presents[1].onOpen();
  await flush();
  assert.equal(s.presents.length, 4, 'the fourth is presented once one is opened');
  assert.deepEqual(s.sent.filter((m) => m.t === 'opened'), [{ t: 'opened', thing: 'g2' }]);
  assert.deepEqual(JSON.parse(s.ctx.store.get('thingsOpened')), ['g2']);
  assert.deepEqual(s.looks.mine().things.map((t) => [t.id, t.opened]), [['g2', true]]);
  assert.deepEqual(s.looks.wearing(), { neck: 'scarf' }, 'its slot was free: worn at once');
  s.ctx.fake.clock.advance(600);
  assert.deepEqual(s.said.at(-1), ['A scarf from Lulu! How do I look?', 5]);

  await s.presents[1].onOpen(); // a second tap on the same present
  assert.equal(s.sent.filter((m) => m.t === 'opened').length, 1);
  s.relay({ t: 'thing', from: 'ana', thing: thing('g2', 'scarf') }); // opened before
  assert.equal(s.presents.length, 4);
});

test('a sealed note is opened and said as text, cleaned and cut; a second neck thing goes with the things', async () => {
  const s = setup();
  const ana = new E2e(keys(), webcrypto, () => s.ctx.clock.now());
  ana.trust = () => true;
  await Promise.all([ana.ready, s.e2e.ready]);
  const note = '<img src=x onerror=alert(1)>\nHappy\tday! ' + 'x'.repeat(100);
  const box = await ana.seal(note, s.e2e.pub);
  s.looks.set({ wear: { neck: 'scarf' } });
  s.relay({ t: 'bag', mine: [{ ...thing('s1', 'scarf'), opened: true }] });
  s.relay({ t: 'thing', from: 'ana', thing: { ...thing('m1', 'medal'), box, pub: ana.pub } });
  await s.presents[0].onOpen();
  s.ctx.fake.clock.advance(600);
  const said = noteText(note);
  assert.equal([...said].length, 80);
  assert.ok(!/[\n\t]/.test(said));
  assert.deepEqual(s.said.at(-1), [`A medal from Lulu! They say: "${said}"`, 5]);
  assert.deepEqual(s.looks.wearing(), { neck: 'scarf' }, 'the neck was taken');

  // Drawn in the card, outside names stay text.
  s.relay({ t: 'bag', mine: [thing('x1', 'crown', { maker: '<b>Eve</b>', trail: [{ by: '<i>Al</i>', to: 'Pip', at: 0 }] })] });
  s.ctx.useFeature('looks');
  s.byText('Things').click();
  s.all('.things-grid button')[0].click();
  const story = s.all('p.story').map((p) => p.textContent);
  assert.deepEqual(story, ['Made by <b>Eve</b>.', '<i>Al</i> gave it to Pip.']);
  assert.equal(s.q('p.story b'), null);
  assert.equal(s.q('p.story i'), null);
});

test('without presents on the page the bot asks; "Later" leaves it for the relay to offer again', async () => {
  const s = setup({ toys: false });
  const answers = ['Later', 'Open it'];
  const asked = [];
  s.ctx.botAsk = async (line, choices) => { asked.push([line, choices]); return answers.shift(); };
  s.relay({ t: 'thing', from: 'ana', thing: thing('b1', 'balloon') });
  await flush();
  assert.deepEqual(asked[0], ['Lulu sent me something! Can I open it?', ['Open it', 'Later']]);
  assert.deepEqual(s.sent.filter((m) => m.t === 'opened'), []);
  s.relay({ t: 'thing', from: 'ana', thing: thing('b1', 'balloon') });
  await flush();
  assert.deepEqual(s.sent.filter((m) => m.t === 'opened'), [{ t: 'opened', thing: 'b1' }]);
  assert.deepEqual(s.looks.wearing(), { hand: 'balloon' });
});

test('without presents on the page two gifts are asked about one after the other, as the bubble holds one question', async () => {
  const s = setup({ toys: false });
  const asked = [];
  // As the bubble does: a new question ends the one before with no answer.
  let open = null;
  s.ctx.botAsk = (line) => {
    open?.(null);
    asked.push(line);
    return new Promise((resolve) => { open = resolve; });
  };
  s.relay({ t: 'thing', from: 'ana', thing: thing('q1', 'mug') });
  s.relay({ t: 'thing', from: 'ana', thing: thing('q2', 'scarf') });
  await flush();
  assert.equal(asked.length, 1, 'the second waits for the first');
  open('Open it');
  await flush();
  assert.equal(asked.length, 2);
  open('Open it');
  await flush();
  assert.deepEqual(s.sent.filter((m) => m.t === 'opened').map((m) => m.thing), ['q1', 'q2']);
});

test('a worn scarf passed on comes off once the relay says it is gone', async () => {
  const s = setup();
  s.relay({ t: 'bag', mine: [thing('s1', 'scarf', { opened: true })] });
  s.looks.set({ wear: { neck: 'scarf' } });
  assert.deepEqual(s.ctx.botModel.dressed.at(-1).wear, { neck: 'scarf' });

  s.ctx.useFeature('looks');
  s.byText('Things').click();
  s.all('.things-grid button')[0].click();
  s.byText('Pass on to a friend').click();
  assert.deepEqual(s.all('.who-for button').map((b) => b.textContent), ['Zap'], 'not back to its maker');
  s.all('.who-for button')[0].click();
  s.q('input.note-in').value = 'Keep warm';
  s.q('form.gift-form').dispatchEvent(new s.ctx.fake.window.Event('submit', { cancelable: true }));
  await flush();
  assert.deepEqual(s.given, [['ben', { thing: 's1', kind: 'scarf', note: 'Keep warm' }]]);
  assert.deepEqual(s.said.at(-1), ['Wrapping the scarf for Zap...', 3]);

  s.relay({ t: 'gave', to: 'ben', how: 'later', bag: { counts: [1], age: 3 }, mine: [] });
  assert.deepEqual(s.looks.wearing(), {});
  assert.deepEqual(s.ctx.botModel.dressed.at(-1).wear, {});
  assert.deepEqual(s.said.at(-1), ["Zap is away. It'll be waiting for them.", 4]);
});

test('the gift bag: tiers open with the days, counts and waits; a pick marks the kind', () => {
  const bag = { counts: [0, 2, 0, 0, 0], age: 40, next: [null, 0, 1, 0, 0] };
  assert.deepEqual([0, 1, 2, 3, 4].map((i) => bagTier(bag, i).status),
    ['More tomorrow', '2 to give', 'Next in 1 day', 'At 100 days', 'At 1 year']);

  const s = setup();
  const box = s.ctx.el('div', 'bag');
  s.looks.renderBag(box, () => {});
  assert.equal(box.textContent, 'Opening the gift bag...');
  assert.deepEqual(s.sent.at(-1), { t: 'bag' });
  const picks = [];
  s.ctx.fake.document.body.append(box);
  s.looks.renderBag(box, (k) => picks.push(k));
  s.relay({ t: 'bag', bag, mine: [] });
  const buttons = [...box.querySelectorAll('button')];
  const usable = buttons.filter((b) => !b.disabled).map((b) => b.getAttribute('aria-label'));
  assert.deepEqual(usable, ['Beanie', 'Scarf', 'Round glasses']);
  buttons.find((b) => b.getAttribute('aria-label') === 'Scarf').click();
  assert.deepEqual(picks, ['scarf']);
  assert.ok(box.querySelector('button.on[aria-label="Scarf"]'));
  s.looks.pickedReset();
  s.looks.renderBag(box, () => {});
  assert.equal(box.querySelector('button.on'), null);
});

test('colours: face from day 30 and head from day 100; its own removes; soft removes the finish', () => {
  const s = setup();
  s.ctx.useFeature('looks');
  s.all('.parts button').find((b) => b.textContent === 'Face').click();
  assert.equal(s.q('p.soon').textContent, 'Opens at 1 month together.');
  s.all('.parts button').find((b) => b.textContent === 'Body').click();
  s.all('.dots button')[2].click();
  assert.equal(s.ctx.cond.look.body, '#FF6B6B');
  assert.equal(s.ctx.stickers.looks, 1, 'the stickers hear of the new look');
  s.all('.dots button')[0].click();
  assert.equal(s.ctx.cond.look, null, 'an empty look is no look');
  s.byText('Finish').click();
  s.all('.finishes button').find((b) => b.textContent === 'Chrome').click();
  assert.equal(s.q('p.soon').textContent, 'Chrome: opens at 1 year together.');
  assert.equal(s.ctx.cond.look, null);
  s.all('.finishes button').find((b) => b.textContent === 'Matte').click();
  assert.equal(s.ctx.cond.look, null, 'matte waits for the first week');

  const month = setup({ initial: { 'quorins.cond:pip': JSON.stringify({ days: 30 }) } });
  month.ctx.useFeature('looks');
  month.all('.parts button').find((b) => b.textContent === 'Face').click();
  month.all('.dots button')[1].click();
  assert.equal(month.ctx.cond.look.eye, '#3EF2E0');
  month.all('.parts button').find((b) => b.textContent === 'Head').click();
  assert.equal(month.q('p.soon').textContent, 'Opens at 100 days together.');
  month.byText('Finish').click();
  month.all('.finishes button').find((b) => b.textContent === 'Matte').click();
  month.all('.finishes button').find((b) => b.textContent === 'Soft').click();
  assert.deepEqual(month.ctx.cond.look, { eye: '#3EF2E0' });
  assert.ok(month.byText('Back to its own colours'));
  month.byText('Back to its own colours').click();
  assert.equal(month.ctx.cond.look, null);
  assert.deepEqual(month.said.at(-1), ['Back to my own colours.', 3]);
});

test('the prompt and the room read the owned things; a thing is cleaned from outside', () => {
  assert.equal(cleanThing({ id: 'a', kind: 'teapot' }), null);
  assert.equal(cleanThing({ kind: 'mug' }), null);
  assert.deepEqual(cleanThing({ id: 'a', kind: 'mug', maker: 'x'.repeat(90), trail: 'no', canPass: 'yes' }).maker.length, 40);
  const far = cleanThing({ id: 'f', kind: 'mug', made: 1e300, trail: [{ by: 'Al', to: 'Pip', at: 1e20 }] });
  assert.equal(far.made, 0, 'a time no date can show is unknown');
  assert.deepEqual(far.trail, [{ by: 'Al', to: 'Pip', at: 0 }]);

  const s = setup();
  s.relay({ t: 'bag', mine: [thing('g1', 'guitar'), thing('c1', 'crown', { maker: '' })] });
  s.looks.set({ wear: { head: 'crown', hand: 'mug' } }); // no mug owned
  assert.deepEqual(s.looks.mine().gifts, ['guitar']);
  assert.deepEqual(s.looks.mine().wearing, ['crown']);
  const me = makePromptContext(s.ctx, s.ctx.promptProviders).build('hi').me;
  assert.match(me, /I am wearing: Crown\./);
  assert.match(me, /In my room beside me: Guitar from Lulu\./);
  assert.equal(s.looks.hold('t:guitar'), true);
  assert.deepEqual(s.looks.wearing(), { head: 'crown', hand: 'guitar' });
  assert.equal(s.looks.hold('t:mug'), false, 'not owned');
});

test('in a started main window the relay hands the bag with the things owned to the looks', async () => {
  const { started } = await import('./support/started.mjs');
  const { ctx, fake } = started({ standIn: false, initial: { 'quorins.adult': 'yes' } });
  fake.clock.advance(2000);
  assert.deepEqual(ctx.looks.mine().things, []);
  ctx.friends.kinds.route({ t: 'bag', bag: { counts: [1, 0, 0, 0, 0], age: 3 }, mine: [{ id: 'a1', kind: 'mug', maker: 'Ada' }] });
  assert.deepEqual(ctx.looks.mine().things.map((t) => t.kind), ['mug']);
});
