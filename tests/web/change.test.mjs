import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  BoxGeometry, CanvasTexture, Group, Mesh, MeshBasicMaterial, MeshPhysicalMaterial, OrthographicCamera, Scene,
} from 'three';
import { stubCanvas } from './support/fakes.mjs';
import { sceneChanges } from '../../web/js/stage/change.js';

test('a frame is drawn only when the picture would change', () => {
  const scene = new Scene();
  const camera = new OrthographicCamera(0, 800, 600, 0, -2000, 2000);
  const group = new Group();
  const face = new CanvasTexture(stubCanvas());
  const shell = new MeshPhysicalMaterial({ color: '#60a5fa' });
  const body = new Mesh(new BoxGeometry(40, 100, 10), shell);
  const screen = new Mesh(new BoxGeometry(20, 10, 1), new MeshBasicMaterial({ map: face }));
  const glow = new Mesh(new BoxGeometry(5, 5, 5), new MeshBasicMaterial());
  glow.visible = false;
  group.add(body, screen, glow);
  scene.add(group);
  const extra = new Mesh(new BoxGeometry(1, 1, 1), new MeshBasicMaterial());
  const changed = sceneChanges();
  assert.equal(changed(scene, camera), true, 'the first frame');
  assert.equal(changed(scene, camera), false, 'nothing moved');
  // [what, change] each shows on the next frame, and only on that one
  const cases = [
    ['a part moves', () => { body.position.y += 0.25; }],
    ['the group turns', () => { group.rotation.z = 0.01; }],
    ['a hidden part shows', () => { glow.visible = true; }],
    ['and hides again', () => { glow.visible = false; }],
    ['a glow brightens', () => { shell.emissiveIntensity = 0.09; }],
    ['a colour changes', () => { shell.color.set('#ff6b6b'); }],
    ['a finish changes', () => { shell.clearcoat = 1; }],
    ['the face is drawn anew', () => { face.needsUpdate = true; }],
    ['a material is swapped', () => { screen.material = new MeshBasicMaterial({ map: face }); }],
    ['the camera looks at another part of the view', () => { camera.setViewOffset(800, 600, 10, 0, 200, 300); }],
    ['a new object comes', () => { scene.add(extra); }],
    ['and goes again', () => { scene.remove(extra); }],
  ];
  for (const [what, change] of cases) {
    change();
    assert.equal(changed(scene, camera), true, what);
    assert.equal(changed(scene, camera), false, `${what}, then still`);
  }
  // What a hidden object does is not seen.
  glow.position.x = 30;
  assert.equal(changed(scene, camera), false, 'a hidden part moved');
});
