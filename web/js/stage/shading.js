// Baked light for the bot's physical materials. Under the stage's orthographic camera every
// surface is seen from the same direction and lit by fixed lights and a fixed environment, so
// what a physical material shows at a pixel depends only on the surface's normal there. Each such
// material is drawn once over the disc of all normals that face the viewer (into a small float
// texture, linear light, before the output's colour conversion), and the bot's meshes draw with
// a twin that looks the light up by normal: the same picture for two texture reads per pixel
// instead of the physical shading's many, which software GL pays for every pixel of every frame.
// One thing there depends on more than the normal: the physical shading roughens a surface by how
// fast its normal turns from pixel to pixel (so small round parts do not sparkle). The disc is
// drawn at several such roughenings, in layers, and the twin reads between the two layers around
// its own pixel's, found the same way.
//
// createShading(renderer) → {sync(scene, root, {bakes})}. Each frame before the render,
// sync points the meshes under root (default: the scene) whose physical material is marked
// `userData.bake` at that material's twin, with the twin's glow, opacity and visibility as the
// material has them, and bakes a material again when its colour, finish, environment or the
// scene's lights changed. Code keeps changing the materials themselves (the model's `mats`).
import {
  Color, DataArrayTexture, HalfFloatType, LinearFilter, Mesh, MeshMatcapMaterial, NormalBlending, OrthographicCamera,
  PlaneGeometry, RGBAFormat, Scene, ShaderChunk, WebGLRenderTarget,
} from 'three';
import { valueTrail } from './change.js';

/** Texels across the baked disc: a glossy highlight spans several, so reading between them holds. */
export const BAKE_SIZE = 128;
/**
 * The roughenings the layers are drawn at. The roughness they add to is at least 0.0525 and at
 * most 1, so above 1 nothing changes; the steps are finer where a small change shows most.
 */
export const ROUGHENINGS = [0, 0.02, 0.05, 0.1, 0.2, 0.35, 0.6, 1];
/** Bakes kept that no twin uses any more (a bot swapped back and forth bakes once). */
const SPARE_BAKES = 16;

// The lookup, as the matcap material makes it, has the disc's edge at 0.495 of the texture from
// its middle; the bake draws normals on the same scale.
const DISC = 0.99;

const glslFloat = (v) => (Number.isInteger(v) ? `${v}.0` : String(v));

// The twin's light: the two layers around its pixel's roughening (as the physical shading finds it
// from the normal it was given), read at the normal's place on the disc and mixed.
const TWIN_LIGHT = /* glsl */`
vec3 bakeDxy = max( abs( dFdx( normal ) ), abs( dFdy( normal ) ) );
float bakeRough = max( max( bakeDxy.x, bakeDxy.y ), bakeDxy.z );
const float bakeSteps[ ${ROUGHENINGS.length} ] = float[]( ${ROUGHENINGS.map(glslFloat).join(', ')} );
int bakeLayer = 0;
for ( int i = 1; i < ${ROUGHENINGS.length - 1}; i ++ ) { if ( bakeRough >= bakeSteps[ i ] ) bakeLayer = i; }
float bakeLow = bakeSteps[ bakeLayer ], bakeHigh = bakeSteps[ bakeLayer + 1 ];
float bakeMix = clamp( ( bakeRough - bakeLow ) / ( bakeHigh - bakeLow ), 0.0, 1.0 );
vec4 matcapColor = mix( texture( bakedLight, vec3( uv, float( bakeLayer ) ) ),
  texture( bakedLight, vec3( uv, float( bakeLayer + 1 ) ) ), bakeMix );
`;

const BAKE_NORMAL = /* glsl */`
float faceDirection = 1.0;
vec2 bakeN = vBakeXY / ${DISC.toFixed(2)};
float bakeR2 = dot( bakeN, bakeN );
if ( bakeR2 > 1.0 ) { bakeN *= inversesqrt( bakeR2 ); bakeR2 = 1.0; }
vec3 normal = vec3( bakeN, sqrt( 1.0 - bakeR2 ) );
vec3 nonPerturbedNormal = normal;
`;

/** `text` with `from` replaced; a shader that no longer has `from` is a fault, not a look. */
function swap(text, from, to) {
  if (!text.includes(from)) throw new Error(`shading: the shader has no "${from.slice(0, 40)}"`);
  return text.replace(from, to);
}

// Values of a physical material that decide its light (not its glow, opacity or outline).
const LIGHT_NUMBERS = [
  'roughness', 'metalness', 'clearcoat', 'clearcoatRoughness', 'iridescence', 'iridescenceIOR', 'sheen',
  'sheenRoughness', 'ior', 'specularIntensity', 'envMapIntensity', 'anisotropy', 'dispersion',
];
const LIGHT_COLOURS = ['color', 'sheenColor', 'specularColor'];

/** Whether a material's light can be baked: physical, lit without textures but its outline. */
export function bakeable(m) {
  return !!(m && m.isMeshPhysicalMaterial && m.userData?.bake && !m.map && !m.normalMap && !m.bumpMap
    && !m.roughnessMap && !m.metalnessMap && !m.emissiveMap && !m.aoMap && !m.lightMap && !m.clearcoatMap
    && !m.clearcoatNormalMap && !m.clearcoatRoughnessMap && !m.transmission && !m.flatShading && !m.displacementMap);
}

/** Each value that decides a material's light, given to put in a fixed order. */
function lightValues(m, put) {
  put(m.envMap ? m.envMap.id : '-');
  put(m.envMap ? m.envMap.version : '-');
  for (const k of LIGHT_NUMBERS) put(m[k] ?? 0);
  for (const k of LIGHT_COLOURS) {
    const c = m[k];
    if (c) { put(c.r); put(c.g); put(c.b); } else put('-');
  }
  const r = m.iridescenceThicknessRange;
  if (r) for (const v of r) put(v); else put('-');
  const e = m.envMapRotation;
  if (e) { put(e.x); put(e.y); put(e.z); } else put('-');
}

/** The text that names a material's light under the given lights (equal text, equal bake). */
export function lightKey(m, lights) {
  const out = [];
  lightValues(m, (v) => out.push(v));
  out.push(lights);
  return out.join('|');
}

/** Each value that decides the scene's lights: kind, colours, intensity and where each shines from. */
function sceneLightValues(scene, put) {
  for (const o of scene.children) {
    if (!o.isLight) continue;
    put(o.type);
    put(o.color.r); put(o.color.g); put(o.color.b);
    const g = o.groundColor;
    if (g) { put(g.r); put(g.g); put(g.b); } else put('-');
    put(o.intensity);
    put(o.visible ? 1 : 0);
    put(o.position.x); put(o.position.y); put(o.position.z);
    const t = o.target?.position;
    if (t) { put(t.x); put(t.y); put(t.z); } else put('-');
  }
}

/** The scene's lights as text. */
function lightsKey(scene) {
  const out = [];
  sceneLightValues(scene, (v) => out.push(v));
  return out.join(',');
}

// Outline values a twin takes over from its material; a change of those after the first draw
// needs the twin's program looked at again.
const OUTLINE = [
  'transparent', 'alphaMap', 'blending', 'depthWrite', 'depthTest', 'side', 'alphaTest', 'premultipliedAlpha',
];

export function createShading(renderer) {
  const bakes = new Map(); // key → {texture, users}: the baked light and how many twins use it
  const twins = new WeakMap(); // material → twin
  const isTwin = new WeakSet();
  const quad = new Mesh(new PlaneGeometry(2, 2));
  quad.frustumCulled = false;
  const bakeScene = new Scene();
  bakeScene.add(quad);
  const bakeCamera = new OrthographicCamera(-1, 1, 1, -1, 0, 2);
  bakeCamera.position.z = 1;
  let lightsText = null;
  let lights = [];
  // The lights' text and each material's key are made again only when a value in them changed:
  // this runs every frame, and new text each time fed the garbage collector.
  const lightsTrail = valueTrail();
  let lightsNow = null;
  const keys = new WeakMap(); // material → {trail, key}

  function sceneLights(scene) {
    lightsTrail.start();
    sceneLightValues(scene, lightsTrail.put);
    if (lightsTrail.end() || lightsNow === null) lightsNow = lightsKey(scene);
    return lightsNow;
  }

  function keyOf(m, lightsNowText) {
    let k = keys.get(m);
    if (!k) { k = { trail: valueTrail(), key: null }; keys.set(m, k); }
    k.trail.start();
    lightValues(m, k.trail.put);
    k.trail.put(lightsNowText);
    if (k.trail.end() || k.key === null) k.key = lightKey(m, lightsNowText);
    return k.key;
  }

  /** The bake scene's lights and environment as the scene's are. */
  function copyLights(scene, text) {
    bakeScene.environment = scene.environment;
    if (text === lightsText) return;
    lightsText = text;
    for (const l of lights) { bakeScene.remove(l); l.dispose?.(); }
    lights = [];
    for (const o of scene.children) {
      if (!o.isLight) continue;
      const l = o.clone();
      lights.push(l);
      bakeScene.add(l);
    }
  }

  const roughening = { value: 0 };

  // Each material's source for its bakes, kept while its twin lives: its program stays compiled.
  const sources = new WeakMap();

  /** The material that draws m's light over the disc: m's values but for what the bake leaves out. */
  function sourceOf(m) {
    let b = sources.get(m);
    if (!b) {
      b = m.clone();
      b.onBeforeCompile = (shader) => {
        shader.uniforms.bakeRoughening = roughening;
        const v = swap(shader.vertexShader, '#include <begin_vertex>',
          '#include <begin_vertex>\n\tvBakeXY = position.xy;');
        shader.vertexShader = `varying vec2 vBakeXY;\n${v}`;
        let f = swap(shader.fragmentShader, '#include <normal_fragment_begin>', BAKE_NORMAL);
        f = swap(f, '#include <lights_physical_fragment>', swap(ShaderChunk.lights_physical_fragment,
          'float geometryRoughness = max( max( dxy.x, dxy.y ), dxy.z );', 'float geometryRoughness = bakeRoughening;'));
        shader.fragmentShader = `varying vec2 vBakeXY;\nuniform float bakeRoughening;\n${f}`;
      };
      b.customProgramCacheKey = () => 'baked-light-source';
      sources.set(m, b);
    } else {
      b.copy(m);
      b.needsUpdate = true; // a finish may turn a part of the shading on or off
    }
    Object.assign(b, {
      transparent: false, opacity: 1, alphaMap: null, blending: NormalBlending, depthTest: false, depthWrite: false,
      emissiveIntensity: 0, alphaTest: 0,
    });
    return b;
  }

  /** The bake for a key, drawn now when there is none. */
  function bakeFor(key, m) {
    let bake = bakes.get(key);
    if (bake) {
      bakes.delete(key); // most recently used last
      bakes.set(key, bake);
      return bake;
    }
    // Drawn into a render target, then read back into a plain texture: sampling a texture that was
    // drawn into makes software GL finish its queued work at each draw that reads it.
    const N = BAKE_SIZE, layers = ROUGHENINGS.length;
    // The layers one above the other in one target, read back at once (each read waits for the GL).
    const drawn = new WebGLRenderTarget(N, N * layers, { type: HalfFloatType, depthBuffer: false });
    const data = new Uint16Array(N * N * 4 * layers);
    const source = sourceOf(m);
    quad.material = source;
    const before = renderer.getRenderTarget(), clears = renderer.autoClear;
    renderer.autoClear = false; // a clear would take the whole target; the quad covers its layer
    ROUGHENINGS.forEach((r, layer) => {
      roughening.value = r;
      drawn.viewport.set(0, layer * N, N, N);
      renderer.setRenderTarget(drawn);
      renderer.render(bakeScene, bakeCamera);
    });
    renderer.readRenderTargetPixels(drawn, 0, 0, N, N * layers, data);
    renderer.autoClear = clears;
    renderer.setRenderTarget(before);
    drawn.dispose();
    const texture = new DataArrayTexture(data, N, N, layers);
    Object.assign(texture, {
      type: HalfFloatType, format: RGBAFormat, minFilter: LinearFilter, magFilter: LinearFilter, generateMipmaps: false,
    });
    texture.needsUpdate = true;
    texture.onUpdate = () => { texture.image.data = null; }; // uploaded: the GL keeps the only copy
    bake = { texture, users: 0 };
    bakes.set(key, bake);
    let spare = 0;
    for (const b of bakes.values()) if (b.users === 0) spare += 1;
    for (const [k, b] of bakes) {
      if (spare <= SPARE_BAKES) break;
      if (b.users === 0 && b !== bake) { b.texture.dispose(); bakes.delete(k); spare -= 1; }
    }
    return bake;
  }

  function use(twin, key, m) {
    const u = twin.userData;
    if (u.key === key) return;
    const bake = bakeFor(key, m);
    bake.users += 1;
    if (u.key !== undefined) { const old = bakes.get(u.key); if (old) old.users -= 1; }
    u.key = key;
    u.light.value = bake.texture;
    twin.needsUpdate = true; // another picture: the frame's change check sees the version
  }

  function makeTwin(m) {
    const twin = new MeshMatcapMaterial({ color: 0xffffff });
    twin.name = `${m.name || m.type} (baked)`;
    // The material's glow, added to the looked-up light as its own shading adds it (the renderer
    // sets the uniform from these two, as for its own materials with a glow).
    twin.emissive = new Color(0);
    twin.emissiveIntensity = 1;
    const light = { value: null };
    twin.userData = { light, key: undefined };
    twin.onBeforeCompile = (shader) => {
      shader.uniforms.bakedLight = light;
      shader.uniforms.emissive = { value: new Color(0) };
      let f = `uniform sampler2DArray bakedLight;\nuniform vec3 emissive;\n${shader.fragmentShader}`;
      f = swap(f, 'vec3 viewDir = normalize( vViewPosition );',
        'vec3 viewDir = vec3( 0.0, 0.0, 1.0 );'); // the stage's camera looks straight down its axis
      f = swap(f, 'vec4 matcapColor = vec4( vec3( mix( 0.2, 0.8, uv.y ) ), 1.0 );', TWIN_LIGHT);
      f = swap(f, 'vec3 outgoingLight = diffuseColor.rgb * matcapColor.rgb;',
        'vec3 outgoingLight = diffuseColor.rgb * matcapColor.rgb + emissive;');
      shader.fragmentShader = f;
    };
    twin.customProgramCacheKey = () => 'baked-light';
    isTwin.add(twin);
    twin.addEventListener('dispose', () => {
      sources.get(m)?.dispose();
      sources.delete(m);
      const bake = bakes.get(twin.userData.key);
      if (bake) bake.users -= 1;
      twin.userData.key = undefined;
    });
    return twin;
  }

  const budget = { left: 0, text: '' }; // this sync's bakes left and lights
  const swapIn = (o) => {
    if (!o.isMesh) return;
    const own = isTwin.has(o.material) ? o.userData.bakedFrom : o.material;
    if (!bakeable(own)) return;
    o.userData.bakedFrom = own;
    o.material = twinOf(own, budget.text) ?? own;
  };

  /** The twin of m as m is now; null while its light is not baked and no bake is left this time. */
  function twinOf(m, text) {
    const key = keyOf(m, text);
    let twin = twins.get(m);
    if (twin?.userData.key !== key && !bakes.has(key) && budget.left <= 0) return null;
    if (!twin) { twin = makeTwin(m); twins.set(m, twin); }
    if (twin.userData.key !== key) {
      if (!bakes.has(key)) budget.left -= 1;
      use(twin, key, m);
    }
    let outline = false;
    for (const k of OUTLINE) if (twin[k] !== m[k]) { twin[k] = m[k]; outline = true; }
    if (outline) twin.needsUpdate = true;
    twin.opacity = m.opacity;
    twin.visible = m.visible;
    twin.emissive.copy(m.emissive);
    twin.emissiveIntensity = m.emissiveIntensity;
    return twin;
  }

  /**
   * Swaps the marked materials under root for their twins, each up to date with its material.
   * At most `bakes` new bakes this time: a material still to bake draws with its own shading
   * meanwhile (the same picture), so a first frame or a new look costs no more than before.
   */
  function sync(scene, root = scene, { bakes: most = 1 } = {}) {
    const text = sceneLights(scene);
    copyLights(scene, text);
    budget.left = most;
    budget.text = text;
    root.traverse(swapIn);
  }

  return { sync };
}
