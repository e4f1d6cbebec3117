// Texts that name the operating system's own features, in one table per platform, so the rest of
// the page words them once. Every other text is the same on every platform.

export const platformTexts = {
  windows: {
    deviceKind: 'Windows computer',
    safeUnlock: 'Windows Hello',
    appPlace: 'on Windows',
    digestKey: 'windows',
    bootTitle: 'Start Quorins when you sign in to Windows. Phone Backup needs me running here.',
    bootOn: "I'll start when you sign in to Windows.",
    bootOff: 'Okay. Open me yourself after you sign in. Phone backups only happen while I\'m running here.',
    privacyNote: 'Anyone who uses this Windows sign-in can open every bot here. For privacy, give each person their own Windows sign-in.',
    noMicPermission: "I can't hear you. In Windows Settings, open Privacy, then Microphone, and let desktop apps use it.",
    giveHow: 'I install Ollama (a free AI app) and a small brain. About 10 minutes. Remove it any time in Windows Settings, Apps.',
    trashLine: "They're in the Recycle Bin.",
    picturesFolder: 'Pictures\\Quorins',
  },
  linux: {
    deviceKind: 'Linux computer',
    safeUnlock: 'your login password',
    appPlace: 'in the desktop app',
    digestKey: 'linux',
    bootTitle: 'Start Quorins when you log in. Phone Backup needs me running here.',
    bootOn: "I'll start when you log in.",
    bootOff: 'Okay. Open me yourself after you log in. Phone backups only happen while I\'m running here.',
    privacyNote: 'Anyone who uses this login can open every bot here. For privacy, give each person their own login.',
    noMicPermission: "I can't hear you. Check that the microphone is on and allowed in your sound settings.",
    giveHow: 'I install Ollama (a free AI app) and a small brain in my own folder. About 10 minutes. Remove it any time by deleting {folder}.',
    giveHowPlace: 'the brain folder in my data folder',
    trashLine: "They're in the Trash.",
    picturesFolder: 'Pictures/Quorins',
  },
};

/** The platform this build runs on. */
export const platform = 'linux';

/** The text of that name for this platform (the Windows wording when a platform lacks it). */
export function platformText(key, on = platform) {
  const table = platformTexts[on] ?? platformTexts.linux;
  return table[key] ?? platformTexts.windows[key] ?? '';
}

/** Where the version file keeps the digest of this platform's update. */
export const digestKey = () => platformText('digestKey');

/** What kind of device this computer is, in the page's own lines. */
export const deviceKind = () => platformText('deviceKind');
