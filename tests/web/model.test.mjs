import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BotModel, detailAt, finishes, FULL_DETAIL_AT, LEAST_DETAIL, segmentsOf, sharedTextures, shellColour } from '../../web/js/bot/model.js';
import { bots } from '../../web/js/bot/roster.js';
import { makeCtx } from './support/fakes.mjs';

const make = (key = 'pip', entry = bots[key], opts = {}) => new BotModel(entry, key, { ctx: makeCtx(), zoom: 1, ...opts });
const near = (a, b, eps = 1e-6) => Math.abs(a - b) < eps;

test('grow: stages and scale by days together; non-finite or negative days count as none', () => {
  const m = make();
  assert.ok(near(m.baseScale, 0.8));
  const table = [[0, 0, 1], [7, 1, 1.0042], [30, 2, 1.018], [100, 3, 1.06], [400, 3, 1.06],
    [Infinity, 0, 1], [NaN, 0, 1], [-5, 0, 1], ['12', 0, 1], [JSON.parse('1e999'), 0, 1]];
  for (const [days, stage, factor] of table) {
    assert.equal(m.grow(days), stage, `stage at ${days}`);
    assert.equal(m.stage, stage);
    assert.ok(near(m.scale, 0.8 * factor), `scale at ${days}: ${m.scale}`);
    assert.ok(near(m.root.scale.x, m.scale) && near(m.root.scale.y, m.scale));
  }
  // the bot size factor multiplies the roster scale
  assert.ok(near(make('pip', bots.pip, { zoom: 1.7 }).baseScale, 0.8 * 1.7));
  assert.ok(near(make('pip', bots.pip, { zoom: NaN }).baseScale, 0.8));
});

test('leans: odd sums of the name\'s character codes tilt +1, even −1', () => {
  const want = { pip: 1, zap: 1, sprocket: 1, juno: -1, ziggy: -1, nori: -1 };
  for (const [key, lean] of Object.entries(want)) assert.equal(make(key).leans, lean, bots[key].name);
  // the person's own name for the bot decides
  assert.equal(make('pip', { ...bots.pip, name: 'Nori' }).leans, -1);
});

test('dispose frees every geometry, material and texture except the three shared textures', () => {
  for (const key of Object.keys(bots)) {
    const m = make(key);
    const things = new Set();
    const collect = (o) => o.traverse((n) => {
      if (n.geometry && !n.isSprite) things.add(n.geometry);
      for (const mat of [n.material].flat().filter(Boolean)) {
        things.add(mat);
        for (const v of Object.values(mat)) if (v?.isTexture) things.add(v);
      }
    });
    collect(m.root);
    collect(m.shadow);
    const freed = new Set();
    for (const t of things) t.addEventListener('dispose', () => freed.add(t));
    const shared = Object.values(sharedTextures());
    assert.equal(shared.length, 3);
    for (const t of shared) assert.ok(things.has(t), 'shared textures are in use');
    m.dispose();
    const left = [...things].filter((t) => !freed.has(t));
    assert.deepEqual(new Set(left), new Set(shared), `${key}: all but the shared textures freed`);
    assert.ok(freed.has(m.face.texture));
    assert.equal(freed.size, things.size - 3, `${key}: ${freed.size} freed`);
  }
});

test('setLook: colours only as #RRGGBB, a known finish, else the roster values', () => {
  const m = make('zap');
  const bad = [
    {}, null, [], 'glitter',
    { body: 'url(http://evil/x.png)', two: 'red', trim: '#12345', eye: '#GGGGGG', finish: 'glitter' },
    JSON.parse('{"body": 1e999, "trim": -1e999, "eye": 12, "finish": "__proto__"}'),
    { finish: 'toString' },
  ];
  for (const look of bad) {
    m.setLook(look);
    assert.deepEqual(m.colors, { body: '#FF6B6B', two: '#FF6B6B', trim: '#FFD23F', eye: '#3EF2E0', finish: 'soft', accent: '#FFD23F' }, JSON.stringify(look));
    assert.equal(m.face.eye, '#3EF2E0');
    assert.equal(m.mats.shell.roughness, finishes.soft[0]);
    assert.equal(m.mats.shell.color.getHex(), shellColour('#FF6B6B').getHex());
    assert.equal(m.accent.color.getHexString(), 'ffd23f');
  }
  m.setLook({ body: '#475569', two: '#F9A8D4', trim: '#3EF2E0', eye: '#FF7AB6', finish: 'pearl' });
  assert.equal(m.mats.shell.color.getHex(), shellColour('#475569').getHex());
  assert.equal(m.mats.headShell.color.getHex(), shellColour('#F9A8D4').getHex());
  assert.equal(m.lamp.color.getHexString(), '3ef2e0');
  assert.equal(m.face.eye, '#FF7AB6');
  for (const mat of [m.mats.shell, m.mats.headShell]) {
    assert.equal(mat.iridescence, 1);
    assert.equal(mat.sheen, 1);
    assert.equal(mat.iridescenceIOR, 1.6);
  }
});

test('shell colour: a little richer and darker than the body colour', () => {
  const hsl = (c) => { const o = {}; c.getHSL(o, 'srgb'); return o; };
  const body = hsl(shellColour('#60A5FA'));
  assert.ok(near(body.s, Math.min(1, 0.9438 * 1.08), 0.01));
  assert.ok(near(body.l, 0.6784 - 0.12 * 0.9438, 0.01));
});

test('lamp: a light turns it on and off; nori has no lamp and ignores it', () => {
  const m = make('pip');
  m.setLight('#3EF2E0');
  m.tick(1, 0);
  assert.equal(m.lamp.color.getHexString(), '3ef2e0');
  assert.ok(m.lamp.emissiveIntensity > 0.5);
  m.setLight(null);
  assert.equal(m.lamp.color.getHexString(), 'ffd23f');
  m.setLight('javascript:alert(1)');
  assert.equal(m.lamp.color.getHexString(), 'ffd23f');

  const nori = make('nori');
  assert.equal(nori.lamp, null);
  assert.equal(nori.antennas.length, 0);
  nori.setLight('#3EF2E0');
  nori.glow(1);
  nori.tick(1, 1);
});

test('antennas: a knock swings them, the springs settle back on the mood', () => {
  for (const key of ['pip', 'zap', 'juno', 'ziggy']) {
    const m = make(key);
    assert.ok(m.antennas.length > 0);
    let t = 0;
    for (let i = 0; i < 60; i++) m.tick((t += 1 / 60), 0);
    m.bump(JSON.parse('1e999')); // a non-finite strength is the default knock
    let peak = 0;
    for (let i = 0; i < 30; i++) { m.tick((t += 1 / 60), 0); peak = Math.max(peak, ...m.antennas.map((a) => Math.abs(a.z))); }
    assert.ok(peak > 0.05, `${key} swings (${peak})`);
    m.face.set('sleepy');
    for (let i = 0; i < 600; i++) m.tick((t += 1 / 60), 0);
    for (const a of m.antennas) {
      assert.ok(Number.isFinite(a.z) && Math.abs(a.vz) < 1, `${key} settled`);
      assert.ok(a.x > 0.1, `${key} droops when sleepy`);
    }
    if (key === 'ziggy') assert.ok(m.antennas[0].coil.scale.y < 0.8, 'the spring sags');
    m.tick(NaN, 0);
    assert.ok(m.antennas.every((a) => Number.isFinite(a.z)));
  }
});

test('ear glows: hidden until asked for, then fade back out', () => {
  const m = make('pip');
  const sprites = m._earSprites;
  assert.ok(sprites.every((s) => !s.visible));
  let t = 0;
  m.earGlow(1);
  for (let i = 0; i < 30; i++) m.tick((t += 1 / 60), 0);
  assert.ok(sprites.every((s) => s.visible && s.material.opacity > 0.5));
  m.earGlow(0);
  for (let i = 0; i < 60; i++) m.tick((t += 1 / 60), 0);
  assert.ok(sprites.every((s) => !s.visible));
});

test('hands: rest pose, kinematics, shapes, and hands kept in front of the head', () => {
  const m = make('pip');
  // at rest the hands hang out beside the body, 30 below the shoulders
  const h0 = m.handAt(0), h1 = m.handAt(1);
  assert.ok(near(h0.x, -h1.x) && h0.x < -21);
  assert.ok(near(Math.hypot(h0.x + 21, h0.y - 70), 30, 1e-6));
  assert.ok(!m.handBehind(0, 0) && !m.handBehind(1, 0));
  // arm 1 raised overhead and swung back: behind the head until moved
  m.arms[1].rotation.z = 2.9;
  m.arms[1].rotation.x = -0.5;
  assert.ok(m.handBehind(1, 0));
  m.handsInFront(0);
  assert.ok(!m.handBehind(1, 0));
  // facing away nothing is moved
  m.rest();
  m.arms[1].rotation.z = 2.9;
  m.arms[1].rotation.x = -0.5;
  m.handsInFront(Math.PI);
  assert.equal(m.arms[1].rotation.x, -0.5);
  // scissors shows the fingers; rest goes back to rock
  m.handShape(0, 'scissors');
  assert.ok(m._fingers[0].every((f) => f.visible));
  m.rest();
  assert.ok(m._fingers[0].every((f) => !f.visible));
  assert.ok(near(m.arms[0].rotation.z, -m.armOut) && near(m.arms[1].rotation.z, m.armOut));
  // raised arms turn the thumbs in over a few frames
  m.arms[0].rotation.z = -2.7;
  for (let i = 0; i < 30; i++) m.thumbsIn(1 / 60);
  assert.ok(m.hands[0].rotation.y < -1.4);
});

test('public measures follow the roster shape values', () => {
  const m = make('pip');
  assert.equal(m.kind, 'pip');
  assert.equal(m.hipY, 36);
  assert.ok(near(m.elbowY, 70 - 14.7));
  assert.ok(near(m.reach, 70 + 30 + 10.4));
  assert.equal(m.top, 80.5 + 5 + 61 + 30);
  assert.ok(near(m.armOut, Math.asin((28.5 + 2.5 - 21) / 30)));
  assert.deepEqual(Object.keys(m.slots), ['head', 'face', 'neck', 'hand', 'beside']);
  assert.ok(Object.values(m.slots).every((s) => s.children.length === 0), 'worn-thing slots start empty');
  assert.equal(m.dims.eyeGap, 0.23 * 52);
  // an unknown key builds pip's shape
  const u = new BotModel(null, 'nope', { ctx: makeCtx(), zoom: 1 });
  assert.equal(u.top, m.top);
});

test('detail: segment counts follow the bot\'s size on screen, never below the least share', () => {
  const triangles = (m) => {
    let n = 0;
    m.root.traverse((o) => {
      const g = o.geometry;
      if (o.isMesh && g) n += (g.index ? g.index.count : g.attributes.position.count) / 3;
    });
    return n;
  };
  const full = triangles(make('pip', bots.pip, { detail: 1 }));
  // [what, opts, the display's pixels per CSS pixel, detail]
  const cases = [
    ['Mini', { zoom: 0.5 }, 1, LEAST_DETAIL],
    ['Medium', { zoom: 1 }, 1, 0.8 * 1.06 / FULL_DETAIL_AT],
    ['Extra large', { zoom: 1.7 }, 1, 0.8 * 1.7 * 1.06 / FULL_DETAIL_AT],
    ['Medium on a display of two pixels per CSS pixel', { zoom: 1 }, 2, 1],
    ['Extra large at three pixels per CSS pixel (counted as two)', { zoom: 1.7 }, 3, 1],
    ['asked for', { zoom: 1.7, detail: 0.6 }, 1, 0.6],
  ];
  for (const [what, opts, ratio, detail] of cases) {
    const ctx = makeCtx();
    ctx.win.devicePixelRatio = ratio;
    const m = make('pip', bots.pip, { ctx, ...opts });
    delete ctx.win.devicePixelRatio;
    assert.ok(near(m.detail, detail), `${what}: ${m.detail}`);
    const n = triangles(m);
    assert.ok(detail === 1 ? n === full : n < full, `${what}: ${n} of ${full}`);
  }
  // The smallest bot draws well under half the full geometry.
  assert.ok(triangles(make('pip', bots.pip, { zoom: 0.5 })) < full / 2);
  assert.equal(detailAt(NaN), detailAt(1));
  // [full, detail, floor, count]
  for (const [n, d, floor, want] of [[20, 0.5, 4, 10], [6, 0.3, 2, 2], [6, 0.1, 4, 4], [3, 0.1, 4, 3], [16, 2, 4, 16]]) {
    assert.equal(segmentsOf(n, d, floor), want, `${n} × ${d}`);
  }
});

test('calmFor: the time to the next blink edge while only breathing; 0 while a gear spins, the face is busy, ears glow or antennas bounce', () => {
  const settle = (m) => { let t = 0; for (let i = 0; i < 600; i++) m.tick((t += 1 / 60), 0); return t; };
  const m = make('pip');
  settle(m);
  m.face.nextBlink = 1.5;
  assert.equal(m.calmFor(), 1.5);
  m.face.blinkT = 0.1;
  assert.equal(m.calmFor(), 0.1, 'a blink under way: its end');
  m.face.blinkT = 0;
  const cases = [
    ['a knock', (b) => b.bump(1)],
    ['a busy face', (b) => b.face.set('laugh')],
    ['ears glowing', (b) => b.earGlow(1)],
    ['a worn animation', (b) => { b.wornAnims = [() => {}]; }],
  ];
  for (const [what, set] of cases) {
    const b = make('pip');
    const t = settle(b);
    set(b);
    b.tick(t + 1 / 60, 0);
    assert.equal(b.calmFor(), 0, what);
  }
  const gear = make('sprocket');
  settle(gear);
  assert.equal(gear.calmFor(), 0, 'a spinning gear');
});
