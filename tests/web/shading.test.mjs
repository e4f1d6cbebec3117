import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  BoxGeometry, CanvasTexture, HemisphereLight, Mesh, MeshPhysicalMaterial, MeshStandardMaterial, Scene,
} from 'three';
import { stubCanvas } from './support/fakes.mjs';
import { bakeable, createShading, lightKey } from '../../web/js/stage/shading.js';

const LIGHTS = 'HemisphereLight,ffffff,2a2f5c,1.2,1,0,1,0';
const marked = (o = {}) => Object.assign(new MeshPhysicalMaterial({ color: '#60a5fa', ...o }), { userData: { bake: true } });

test('a material is baked again exactly when its light changes, not for its glow or opacity', () => {
  // [what, change, baked again]
  const cases = [
    ['a new colour', (m) => { m.color.set('#E0533D'); }, true],
    ['a new finish', (m) => { m.roughness = 0.2; m.clearcoat = 1; }, true],
    ['a sheen colour', (m) => { m.sheenColor.set('#ffffff'); }, true],
    ['the environment drawn anew', (m) => { m.envMap.needsUpdate = true; }, true],
    ['a glow', (m) => { m.emissive.set('#ffffff'); m.emissiveIntensity = 0.9; }, false],
    ['a fade', (m) => { m.opacity = 0.4; m.transparent = true; }, false],
  ];
  for (const [what, change, again] of cases) {
    const m = marked({ envMap: new CanvasTexture(stubCanvas()) });
    const before = lightKey(m, LIGHTS);
    change(m);
    assert.equal(lightKey(m, LIGHTS) !== before, again, what);
  }
  const m = marked();
  assert.notEqual(lightKey(m, LIGHTS), lightKey(m, LIGHTS.replace('1.2', '1.5')), 'the lights change');
  assert.equal(lightKey(marked(), LIGHTS), lightKey(marked(), LIGHTS), 'equal materials share a bake');
});

test('each frame\'s sync bakes again only when a material\'s light or the lights changed', () => {
  let bakes = 0;
  const renderer = {
    getRenderTarget: () => null, setRenderTarget() {}, render() {}, autoClear: true,
    readRenderTargetPixels() { bakes += 1; },
  };
  const shading = createShading(renderer);
  const scene = new Scene();
  const light = new HemisphereLight('#ffffff', '#2a2f5c', 1.2);
  const m = marked();
  const mesh = new Mesh(new BoxGeometry(1, 1, 1), m);
  scene.add(light, mesh);
  const baked = (what, want) => {
    const before = bakes;
    shading.sync(scene);
    assert.equal(bakes - before, want ? 1 : 0, what);
    assert.ok(mesh.material !== m && mesh.userData.bakedFrom === m, `${what}: the mesh draws m's twin`);
    shading.sync(scene);
    assert.equal(bakes - before, want ? 1 : 0, `${what}, then a frame with nothing new`);
  };
  baked('the first frame', true);
  // [what, change, baked again], one after the other
  const cases = [
    ['a new finish', () => { m.roughness = 0.2; }, true],
    ['the finish back: its bake is kept', () => { m.roughness = 1; }, false],
    ['a new colour', () => { m.color.set('#E0533D'); }, true],
    ['a glow', () => { m.emissive.set('#ffffff'); m.emissiveIntensity = 0.9; }, false],
    ['brighter lights', () => { light.intensity = 1.5; }, true],
    ['the lights moved', () => { light.position.set(0, 1, 1); }, true],
  ];
  for (const [what, change, again] of cases) {
    change();
    baked(what, again);
  }
});

test('only the marked physical materials lit without textures are baked', () => {
  const map = new CanvasTexture(stubCanvas());
  const cases = [
    ['marked', marked(), true],
    ['an outline mask', marked({ alphaMap: map, transparent: true }), true],
    ['not marked', new MeshPhysicalMaterial(), false],
    ['a picture on it', marked({ map }), false],
    ['a glow picture', marked({ emissiveMap: map }), false],
    ['see-through glass', marked({ transmission: 0.5 }), false],
    ['not physical', Object.assign(new MeshStandardMaterial(), { userData: { bake: true } }), false],
  ];
  for (const [what, m, want] of cases) assert.equal(bakeable(m), want, what);
});
