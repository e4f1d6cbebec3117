// The shell's script interface: native commands and local file addresses.
// With event.js, webviewWindow.js and dpi.js, the only code of the front end that talks to the
// native side. The native side hands each app page its window label and call token at start.

const hub = globalThis.__quorins ?? null;

/** True inside the desktop app (false when a page is opened in a plain browser). */
export const inApp = hub !== null;

/** The label of this page's window ("main", "p2", "pins", "chat-…"), or null outside the app. */
export const windowLabel = hub ? hub.label : null;

const ASSET_ORIGIN = 'qfile://localhost/';

function notInApp() {
  return Promise.reject('Not inside the Quorins app');
}

async function settle(r) {
  if (r === null || typeof r !== 'object') throw 'bad answer';
  if ('err' in r) throw r.err;
  if ('bytes' in r) {
    const res = await fetch(`/__bytes/${r.bytes}`, { headers: { 'x-quorins-token': hub.token } });
    if (!res.ok) throw await res.text();
    return res.arrayBuffer();
  }
  return r.ok;
}

function post(message) {
  return window.webkit.messageHandlers.quorins.postMessage({ t: hub.token, ...message });
}

async function invokeBytes(cmd, body, headers) {
  const h = new Headers();
  for (const [k, v] of Object.entries(headers ?? {})) h.set(k, String(v));
  h.set('x-quorins-token', hub.token);
  const res = await fetch(`/__invoke/${encodeURIComponent(cmd)}`, { method: 'POST', body, headers: h });
  const kind = res.headers.get('x-quorins-answer');
  if (kind === 'fail' || !res.ok) throw await res.text();
  if (kind === 'bytes') return res.arrayBuffer();
  return JSON.parse(await res.text());
}

/**
 * Calls a native command. `args` is an object of named arguments, or raw bytes (an ArrayBuffer
 * or a typed array) with small text headers in `options.headers`. Resolves with the command's
 * value (an ArrayBuffer for a byte answer); rejects with its failure text.
 */
export function invoke(cmd, args = {}, options = {}) {
  if (!hub) return notInApp();
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return invokeBytes(cmd, args, options.headers);
  return post({ c: String(cmd), a: args ?? {} }).then(settle);
}

/** One of the shell's own operations (events, window, app information); used by the modules. */
export function shellOp(op, args = {}) {
  if (!hub) return notInApp();
  return post({ op, a: args }).then(settle);
}

/** The address under which the web view loads a local file (only inside the allowed folders). */
export function convertFileSrc(filePath) {
  return ASSET_ORIGIN + encodeURIComponent(filePath);
}

/** Listens for events that reach this window; used by event.js. */
export function hubListen(event, handler) {
  if (!hub) return () => {};
  return hub.listen(event, handler);
}

/** The app's name, version and identifier, as the native side reports them. */
export function getName() { return shellOp('app.name'); }
export function getVersion() { return shellOp('app.version'); }
export function getIdentifier() { return shellOp('app.identifier'); }
