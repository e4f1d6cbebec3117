// The shell's script interface: events between the native side and the windows.
import { hubListen, shellOp } from './core.js';

/**
 * Listens for an event that reaches this window (sent to it, or to every window). The handler
 * receives {event, payload}. Resolves with the function that stops listening.
 */
export async function listen(event, handler) {
  return hubListen(String(event), handler);
}

/** Like listen, for the first event only. */
export async function once(event, handler) {
  const off = hubListen(String(event), (e) => {
    off();
    handler(e);
  });
  return off;
}

/** Sends an event to every window. */
export function emit(event, payload = null) {
  return shellOp('event.emit', { event: String(event), payload: payload ?? null });
}

/** Sends an event to the window with that label; rejects when it cannot be delivered. */
export function emitTo(target, event, payload = null) {
  return shellOp('event.emit_to', { target: String(target), event: String(event), payload: payload ?? null });
}
