// Stand-in until the own-device side of the safe lands: a safe on this device alone.
export function createSafeSync() {
  return {
    announce: async () => {},
    on: () => {},
    sink: null,
    keyCopy: null,
    settleKeys: async () => false,
    askKey: async () => null,
    elsewhere: () => [],
    anyKeyAnnounced: () => false,
    bornOf: () => null,
    openKeyBox: async () => null,
    updateKeyCopy: async () => {},
    stop: () => {},
  };
}
