// The pins window's page ("pins", pins.html): an empty room and a desk layer that show the copies
// of the things and papers the main page keeps in front of the person's windows. It replaces what
// it shows on every "pins" event, hands every click back to the main page ("pin-tap") and tells
// the native side every 500 ms where it takes the mouse (`set_hit`, never interactive).
//
// createPinsPage(env) with env = {doc, win, emitTo, listen, invoke, timers: {setInterval}, origin}
// answers {show(text), rects(), room, layer}. The page's entry script (pins.js) hands in the shell.
//
// The payload is markup made by the main page, but it arrives over an event any page of the app
// may send: before it goes in, `cleanMarkup` keeps only what the copies are made of (elements,
// classes, inline positions, drawings, images from data, blobs or the app itself).

export const PINS = { hitMs: 500 };

// Elements that go with everything inside them: scripts, other documents, links, page settings,
// style sheets and SVG animations (they can set an address or a handler later).
const DROP = new Set([
  'script', 'noscript', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'portal', 'a', 'link',
  'meta', 'base', 'style', 'template', 'form', 'title', 'audio', 'video', 'source', 'track',
  'animate', 'set', 'animatemotion', 'animatetransform', 'discard', 'handler', 'listener',
]);

// Attributes that hold an address (the whole value, or a list of them for srcset).
const ADDRESS = new Set([
  'src', 'href', 'xlink:href', 'action', 'formaction', 'poster', 'background', 'data', 'cite', 'ping',
  'lowsrc', 'dynsrc', 'longdesc', 'usemap', 'codebase', 'manifest', 'xml:base', 'srcset', 'imagesrcset',
]);
const NEVER = new Set(['srcdoc', 'autofocus', 'contenteditable']);

// CSS functions that take an address without url(): a style that uses one is dropped whole.
const CSS_FETCH = /(?:image-set|image|cross-fade|src|element)\s*\(|@import|expression\s*\(/i;
const CSS_URL = /url\(\s*(?:"([^"]*)"|'([^']*)'|([^)"'\s]*))\s*\)/gi;

/** Whether an address may stay: a picture as data (not SVG, which may carry script), a blob, or the app's own. */
export function allowedAddress(value, origin) {
  const v = String(value ?? '').trim();
  const low = v.toLowerCase();
  if (low.startsWith('data:image/')) return !low.startsWith('data:image/svg');
  if (low.startsWith('blob:')) {
    try { return sameSite(new URL(v.slice(5)), origin); } catch { return false; }
  }
  if (!origin) return v.startsWith('#');
  try { return sameSite(new URL(v, `${origin}/`), origin); } catch { return false; }
}

function sameSite(u, origin) {
  let base;
  try { base = new URL(`${origin}/`); } catch { return false; }
  // Custom schemes have an opaque origin ("null"): the scheme and host say whose it is.
  return u.protocol === base.protocol && u.host === base.host;
}

/** A style or attribute text with every url() checked: a stranger's address becomes none; null drops it. */
export function cleanCss(text, origin) {
  const s = String(text ?? '');
  if (s.includes('\\') || CSS_FETCH.test(s)) return null;
  let bad = false;
  const out = s.replace(CSS_URL, (all, a, b, c) => (allowedAddress(a ?? b ?? c ?? '', origin) ? all : 'none'));
  // A url( the pattern could not read (broken quotes and the like) is never guessed at.
  if (/url\(/i.test(out.replace(CSS_URL, ''))) bad = true;
  return bad ? null : out;
}

function cleanSrcset(value, origin) {
  const parts = String(value).split(',').map((p) => p.trim()).filter(Boolean);
  return parts.every((p) => allowedAddress(p.split(/\s+/)[0], origin));
}

function cleanElement(node, origin) {
  for (const attr of [...node.attributes]) {
    const name = attr.name.toLowerCase();
    const value = attr.value;
    let keep = true;
    if (name.startsWith('on') || NEVER.has(name)) keep = false;
    else if (name === 'srcset' || name === 'imagesrcset') keep = cleanSrcset(value, origin);
    else if (ADDRESS.has(name) || name.endsWith(':href')) keep = allowedAddress(value, origin);
    else if (name === 'style' || /url\(/i.test(value)) {
      const v = cleanCss(value, origin);
      if (v === null) keep = false;
      else if (v !== value) node.setAttribute(attr.name, v);
    }
    if (!keep) node.removeAttribute(attr.name);
  }
}

/** Cleans the children of `root` in place (a node of an inert document). */
export function cleanTree(root, origin) {
  const walk = (parent) => {
    for (const node of [...parent.childNodes]) {
      if (node.nodeType === 1) {
        const tag = String(node.localName ?? node.tagName ?? '').toLowerCase();
        if (DROP.has(tag)) { node.remove(); continue; }
        cleanElement(node, origin);
        walk(node);
      } else if (node.nodeType !== 3) {
        node.remove(); // comments, processing instructions
      }
    }
  };
  walk(root);
  return root;
}

/** Parses markup into an inert document's body (nothing in it loads or runs). */
export function parseInert(win, html) {
  const parser = new win.DOMParser();
  const d = parser.parseFromString(`<!doctype html><html><head></head><body>${String(html ?? '')}</body></html>`, 'text/html');
  return d.body;
}

/** The cleaned markup as text (what the page puts in, serialised; for checks). */
export function cleanMarkup(win, html, origin) {
  return cleanTree(parseInert(win, html), origin).innerHTML;
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const FRAME = /^\d{1,4}(\.\d{1,3})?px$/;

export function createPinsPage(env) {
  const { doc, win } = env;
  // A custom scheme's origin reads "null": the scheme and host name the app.
  const loc = win?.location;
  const origin = env.origin ?? (loc?.protocol && loc?.host ? `${loc.protocol}//${loc.host}` : '');
  const ui = doc.getElementById('ui') ?? doc.body;
  const room = doc.createElement('div');
  const layer = doc.createElement('div');
  layer.className = 'desk-layer';
  ui.append(room, layer);

  const tell = (event, payload) => {
    try { Promise.resolve(env.emitTo('main', event, payload)).catch(() => {}); } catch { /* the main page may be starting */ }
  };

  /** Cleaned nodes of the markup, made for this document (never parsed again from text). */
  function nodesOf(html) {
    const body = cleanTree(parseInert(win, html), origin);
    return [...body.childNodes].map((n) => doc.importNode(n, true));
  }

  function wire(list, tap) {
    for (const n of list) {
      n.style.cursor = 'pointer';
      n.style.pointerEvents = 'auto';
      n.addEventListener('click', (e) => { e.stopPropagation?.(); tell('pin-tap', tap(n.getAttribute('data-id') ?? '')); });
    }
  }

  /** Replaces everything shown by the payload's; a payload that is not JSON changes nothing. */
  function show(text) {
    if (typeof text !== 'string') return false;
    let data;
    try { data = JSON.parse(text); } catch { return false; }
    const r = data?.room;
    if (!r || typeof r !== 'object') return false;
    const items = Array.isArray(data.items) ? data.items : [];
    const papers = Array.isArray(data.papers) ? data.papers : [];
    const htmlOf = (list) => list.map((i) => (typeof i?.html === 'string' ? i.html : '')).join('');

    room.className = typeof r.cls === 'string' ? r.cls : '';
    room.setAttribute('style', '');
    Object.assign(room.style, {
      position: 'fixed', left: `${num(r.x)}px`, top: `${num(r.y)}px`, width: `${num(r.w)}px`, height: `${num(r.h)}px`, transform: 'none',
    });
    if (typeof r.frame === 'string' && FRAME.test(r.frame)) room.style.setProperty('--frame', r.frame);
    room.replaceChildren(...nodesOf(htmlOf(items)));
    wire(room.querySelectorAll('.thing'), (id) => id);
    layer.replaceChildren(...nodesOf(htmlOf(papers)));
    wire(layer.querySelectorAll('.paper'), (id) => `paper:${id}`);
    return true;
  }

  /** Where the page takes the mouse: the copies' rectangles, things first. */
  function rects() {
    const out = [];
    for (const n of [...room.querySelectorAll('.thing'), ...layer.querySelectorAll('.paper')]) {
      const b = n.getBoundingClientRect();
      out.push({ x: b.left, y: b.top, w: b.width, h: b.height });
    }
    return out;
  }

  function report() {
    try { Promise.resolve(env.invoke('set_hit', { rects: rects(), interactive: false })).catch(() => {}); } catch { /* next round */ }
  }

  env.timers.setInterval(report, PINS.hitMs);
  Promise.resolve()
    .then(() => env.listen('pins', (e) => { show(e?.payload); }))
    .catch(() => {})
    .then(() => tell('pins-ready', null));
  return { show, rects, room, layer };
}
