// Time-zone helpers for the date tables: the process's zone switched for one call, and a local
// wall-clock time in whatever zone is current.

/** Runs fn with the process in that time zone. */
export function inZone(zone, fn) {
  const was = process.env.TZ;
  process.env.TZ = zone;
  try { return fn(); } finally { if (was === undefined) delete process.env.TZ; else process.env.TZ = was; }
}

/** A local time in the current zone. */
export const local = (y, mo, d, h = 0, mi = 0) => new Date(y, mo, d, h, mi).getTime();
