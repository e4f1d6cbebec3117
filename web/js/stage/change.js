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

/**
 * Values compared with the last pass's as they are put, and written over them in place, so a pass
 * that finds nothing new allocates nothing: this runs every frame, and what a frame allocates
 * feeds the garbage collector, whose pauses land in frames. start(), put(v)…, then end(): whether
 * any value or their number differed.
 */
export function valueTrail() {
  const last = [];
  let count = 0;
  let n = 0;
  let diff = false;
  return {
    start() { n = 0; diff = false; },
    put(v) {
      // Past count the slots hold an older, longer pass's values: end() tells that case.
      if (last[n] !== v) diff = true;
      last[n++] = v;
    },
    end() {
      if (n !== count) diff = true;
      count = n;
      return diff;
    },
  };
}

/** changed(scene, camera) for one stage. */
export function sceneChanges() {
  const trail = valueTrail();
  const put = trail.put;
  const putAll = (list) => {
    for (let i = 0; i < list.length; i++) put(list[i]);
  };
  const putMaterial = (m) => {
    put(m.id);
    put(m.version);
    put(m.visible ? 1 : 0);
    for (const k of MATERIAL_NUMBERS) put(m[k] ?? 0);
    for (const k of MATERIAL_COLOURS) {
      const c = m[k];
      put(c ? c.r : -1);
      put(c ? c.g : -1);
      put(c ? c.b : -1);
    }
    put(m.map?.version ?? -1);
    put(m.alphaMap?.version ?? -1);
  };
  const visit = (o) => {
    put(o.id);
    putAll(o.matrixWorld.elements);
    const m = o.material;
    if (Array.isArray(m)) for (const one of m) putMaterial(one);
    else if (m) putMaterial(m);
    const g = o.geometry;
    if (g) {
      put(g.id);
      put(g.attributes?.position?.version ?? -1);
    }
  };
  return function changed(scene, camera) {
    trail.start();
    scene.updateMatrixWorld();
    camera.updateMatrixWorld();
    putAll(camera.projectionMatrix.elements);
    putAll(camera.matrixWorld.elements);
    scene.traverseVisible(visit);
    return trail.end();
  };
}
