// One IndexedDB object store behind promises that never reject, for the features that keep blobs
// in the page (the room's photo store, the gift box): a database that does not open is null, a
// request that fails is {ok: false}, so a page without storage simply keeps nothing.
//
// openTableDb(idb, name, version, table) -> IDBDatabase | null; tableOp(db, table, mode, make) ->
// {ok, value}; deleteDb(idb, name) -> bool. Sets nothing on ctx; the caller passes its factory.

/** The database `name` with the object store `table` (keys given with each put), or null. */
export function openTableDb(idb, name, version, table) {
  return new Promise((resolve) => {
    let req;
    try { req = idb.open(name, version); } catch { resolve(null); return; }
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains(table)) db.createObjectStore(table);
    };
    req.onsuccess = () => {
      const db = req.result;
      // Another page deleting or upgrading it is not held up by this one.
      db.onversionchange = () => { try { db.close(); } catch { /* closed already */ } };
      resolve(db);
    };
    req.onerror = () => resolve(null);
    req.onblocked = () => {};
  });
}

/** One request in its own transaction: {ok, value}; ok only once the transaction completed. */
export function tableOp(db, table, mode, make) {
  return new Promise((resolve) => {
    if (!db) { resolve({ ok: false }); return; }
    try {
      const tx = db.transaction(table, mode);
      const req = make(tx.objectStore(table));
      let value;
      req.onsuccess = () => { value = req.result; };
      tx.oncomplete = () => resolve({ ok: true, value });
      tx.onerror = () => resolve({ ok: false });
      tx.onabort = () => resolve({ ok: false });
    } catch { resolve({ ok: false }); }
  });
}

/** Deletes the database; true when gone or pending behind a page that still holds it open. */
export function deleteDb(idb, name) {
  return new Promise((resolve) => {
    try {
      const req = idb.deleteDatabase(name);
      req.onsuccess = () => resolve(true);
      req.onerror = () => resolve(false);
      // Held open elsewhere: the deletion finishes when that closes; nobody waits on it here.
      req.onblocked = () => resolve(true);
    } catch { resolve(false); }
  });
}
