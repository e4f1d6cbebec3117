import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CanvasTexture, MeshPhysicalMaterial, MeshStandardMaterial } from 'three';
import { stubCanvas } from './support/fakes.mjs';
import { bakeable, lightKey } from '../../web/js/stage/shading.js';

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
