// What the brain is told about the person's setup right now (the prompt's `rightNow` lines): this
// computer, friends online, a visit, sign-in, the safe, the last phone backup and the reminders.
// Friends' names are outside text: they reach the prompt cleaned and cut, as plain words.
//
// setupFacts(ctx) → the facts rightNowLines (chat/prompt.js) words; rightNowFacts(ctx) → the lines.
// Both read, when called: friends (list), visiting, visitor, cloud (signedIn), safe (fact),
// reminders (list), store ("backupGot"), onDesktop, inApp.
import { cutChars, plain } from '../page/helpers.js';
import { deviceKind } from '../page/platformTexts.js';
import { rightNowLines } from '../chat/prompt.js';
import { lookName } from '../friends/display.js';
import { readGot } from '../backup/backup.js';

const NAME_CHARS = 40;
const nameOf = (v) => cutChars(plain(String(v ?? '')).replace(/\s+/g, ' ').trim(), NAME_CHARS);
const attempt = (fn, fallback = null) => { try { return fn() ?? fallback; } catch { return fallback; } };

/** The facts of the "right now" lines, each read on its own so one broken feature drops only its fact. */
export function setupFacts(ctx) {
  const desktop = !!(ctx.inApp && ctx.onDesktop);
  const list = attempt(() => (ctx.friends?.list instanceof Map ? [...ctx.friends.list.values()] : []), []);
  const visitor = ctx.visitor && !ctx.visitor.site ? ctx.visitor : null;
  const visiting = nameOf(ctx.visiting?.name ?? visitor?.name ?? '');
  const got = desktop ? attempt(() => readGot(ctx.store.get('backupGot'))) : null;
  const copied = Number.isInteger(got?.copied) ? got.copied : 0;
  const reminders = attempt(() => ctx.reminders?.list?.(), []);
  return {
    device: desktop ? deviceKind() : 'computer',
    friendsLinked: list.length > 0,
    friendsOnline: list.filter((e) => e?.online).map((e) => nameOf(lookName(e))).filter(Boolean),
    visiting,
    signedIn: !!ctx.cloud?.signedIn,
    safe: attempt(() => ctx.safe?.fact?.()),
    backup: copied > 0 ? { photos: copied, at: got.at } : null,
    reminders: Array.isArray(reminders) ? reminders.length : 0,
  };
}

/** The "right now" lines in their order: the prompt's `rightNow` provider. */
export const rightNowFacts = (ctx) => rightNowLines(setupFacts(ctx));
