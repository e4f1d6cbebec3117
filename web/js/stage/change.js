// Whether the scene would look different from the last time it was drawn. A drawn frame costs
// the web view a composite of what changed, so a frame that would show the same picture is not
// drawn: the frame loop still advances everything, only the render is left out.
//
// sceneChanges() gives changed(scene, camera): true when any visible object moved, showed or
// hid, or changed what its material or texture shows since the last call, or the camera's view
// changed. The picture is fingerprinted as the numbers that decide it, compared exactly.

// Material values that change what a drawn object looks like (colours separately).
const MATERIAL_NUMBERS = [
  'opacity', 'emissiveIntensity', 'roughness', 'metalness', 'clearcoat', 'clearcoatRoughness', 'sheen',
  'iridescence', 'envMapIntensity', 'rotation',
];
const MATERIAL_COLOURS = ['color', 'emissive', 'sheenColor'];

function pushMaterial(out, m) {
  out.push(m.id, m.version, m.visible ? 1 : 0);
  for (const k of MATERIAL_NUMBERS) out.push(m[k] ?? 0);
  for (const k of MATERIAL_COLOURS) {
    const c = m[k];
    if (c) out.push(c.r, c.g, c.b); else out.push(-1, -1, -1);
  }
  out.push(m.map?.version ?? -1, m.alphaMap?.version ?? -1);
}

/** Every number that decides the picture of the scene through the camera, in a fixed order. */
export function sceneNumbers(scene, camera, out = []) {
  out.length = 0;
  scene.updateMatrixWorld();
  camera.updateMatrixWorld();
  out.push(...camera.projectionMatrix.elements, ...camera.matrixWorld.elements);
  scene.traverseVisible((o) => {
    out.push(o.id, ...o.matrixWorld.elements);
    const m = o.material;
    if (Array.isArray(m)) for (const one of m) pushMaterial(out, one);
    else if (m) pushMaterial(out, m);
    const g = o.geometry;
    if (g) out.push(g.id, g.attributes?.position?.version ?? -1);
  });
  return out;
}

export function sceneChanges() {
  let last = [];
  let next = [];
  return function changed(scene, camera) {
    sceneNumbers(scene, camera, next);
    let same = next.length === last.length;
    for (let i = 0; same && i < next.length; i++) same = next[i] === last[i];
    [last, next] = [next, last];
    return !same;
  };
}
