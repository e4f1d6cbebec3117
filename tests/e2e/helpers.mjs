// Calls from inside the app's pages, as the pages make them (through the shell's modules).
import { shellModule } from './webdriver.mjs';

/** invoke(cmd, args) in the current window: {ok: value} or {err: text}. */
export async function call(s, cmd, args = {}) {
  return s.execute(
    `const m = await import(arguments[0]);
     try { return { ok: await m.invoke(arguments[1], arguments[2]) }; } catch (e) { return { err: String(e) }; }`,
    shellModule('core'), cmd, args);
}

/** invoke(cmd, bytes, {headers}) with the given bytes (a list of numbers). */
export async function callBytes(s, cmd, bytes, headers = {}) {
  return s.execute(
    `const m = await import(arguments[0]);
     try {
       const r = await m.invoke(arguments[1], new Uint8Array(arguments[2]), { headers: arguments[3] });
       return { ok: r instanceof ArrayBuffer ? Array.from(new Uint8Array(r)) : r };
     } catch (e) { return { err: String(e) }; }`,
    shellModule('core'), cmd, bytes, headers);
}

/** Waits until the current window's page has booted and reached the native side. */
export function booted(s) {
  return s.until(`return document.readyState === 'complete' && !!window.__quorins`);
}
