// Add-ons: other local programs that may list the person's devices that are on and send files
// to them over the agent channel. An add-on says "addon.hello" with what it wants; the person is
// asked once; an allowed add-on gets a token to show with every later call. The AI helpers card
// lists them with their last use and turns them off.
//
// createAddons({store, lock, files, ask, clock, randomBytes}) → {call, panel, off, list}.
import { cutChars, parseJson } from '../page/helpers.js';

export const addonAbilities = Object.freeze({
  'files.send': 'send files from this computer to your other devices',
  'devices.list': 'see which of your devices are on',
});
const ABILITY_KEYS = Object.keys(addonAbilities);
export const USES_KEPT = 20;
const NAME = /^[a-z0-9][a-z0-9-]{1,39}$/;
const NOT_ALLOWED = 'Not allowed. Say addon.hello first, or the person turned this add-on off.';

/** "a", "a and b", "a, b and c". */
function andList(words) {
  if (words.length <= 1) return words.join('');
  return `${words.slice(0, -1).join(', ')} and ${words[words.length - 1]}`;
}

/** URL-safe Base64 without the filler. */
export function tokenOf(bytes) {
  const B = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
  let out = '';
  let bits = 0;
  let acc = 0;
  for (const b of bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) { bits -= 6; out += B[(acc >> bits) & 63]; }
    acc &= (1 << bits) - 1;
  }
  if (bits > 0) out += B[(acc << (6 - bits)) & 63];
  return out;
}

const fileOf = (path) => String(path).split(/[/\\]/).pop();

export function createAddons({ store, lock, files, ask, clock, randomBytes }) {
  const asking = new Map(); // name -> promise of the answer

  function read() {
    const v = parseJson(store.get('addons'), null);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  }
  const write = (all) => store.set('addons', JSON.stringify(all));
  const newToken = () => tokenOf(randomBytes(18));

  function note(name, what) {
    const all = read();
    const rec = all[name];
    if (!rec) return;
    const used = Array.isArray(rec.used) ? rec.used : [];
    used.push({ at: clock.now(), what: cutChars(String(what), 120) });
    rec.used = used.slice(-USES_KEPT);
    write(all);
  }

  /** The add-on whose token this is, with the ability; or an error answer. */
  function authorise(args, ability) {
    const token = args.token;
    const all = read();
    const name = typeof token === 'string' && token
      ? Object.keys(all).find((n) => all[n]?.token === token) : undefined;
    if (name === undefined) return { error: NOT_ALLOWED };
    const can = Array.isArray(all[name].can) ? all[name].can : [];
    if (!can.includes(ability)) return { error: `This add-on wasn't allowed to ${addonAbilities[ability]}.` };
    return { name };
  }

  function allow(name, title, wants) {
    const all = read();
    const before = all[name];
    const earlier = Array.isArray(before?.can) ? before.can : [];
    const rec = {
      title,
      can: ABILITY_KEYS.filter((k) => earlier.includes(k) || wants.includes(k)),
      token: newToken(),
      grant: typeof before?.grant === 'string' && before.grant ? before.grant : newToken(),
      at: clock.now(),
      used: Array.isArray(before?.used) ? before.used : [],
    };
    all[name] = rec;
    write(all);
    note(name, 'Turned on');
    return rec;
  }

  async function hello(args) {
    const name = typeof args.name === 'string' ? args.name : String(args.name ?? '');
    if (!NAME.test(name)) return { error: 'name: 2 to 40 letters, numbers or dashes, lowercase.' };
    const given = args.title === undefined || args.title === null ? name : String(args.title);
    const title = cutChars(given.replace(/[^\p{L}\p{N}_ .'-]/gu, '').trim(), 40) || name;
    const wants = Array.isArray(args.wants)
      ? ABILITY_KEYS.filter((k) => args.wants.includes(k)).sort((a, b) => args.wants.indexOf(a) - args.wants.indexOf(b))
      : [];
    if (!wants.length) return { error: `wants: one or more of ${ABILITY_KEYS.join(', ')}.` };
    // The key comes from the devices' lock: without it there is no key to give.
    if (typeof lock?.rawKeyFor !== 'function') {
      return { error: "Something went wrong: add-ons need the lock shared by the person's devices, which isn't set up here yet." };
    }
    let rec = read()[name];
    const had = Array.isArray(rec?.can) ? rec.can : [];
    if (!rec || wants.some((w) => !had.includes(w))) {
      if (!asking.has(name)) {
        const words = andList(wants.map((w) => addonAbilities[w]));
        // The record is written once, after the answer; every hello waiting on it shares it.
        const q = Promise.resolve(ask(`${title} would like to ${words}. Allow it?`))
          .catch(() => false)
          .then((yes) => (yes === true ? allow(name, title, wants) : null))
          .finally(() => asking.delete(name));
        asking.set(name, q);
      }
      rec = await asking.get(name);
      if (!rec) return { error: 'The person said no.' };
    }
    const key = await lock.rawKeyFor(`addon:${name}:${rec.grant}`);
    return { text: `${rec.title} is on.`, token: rec.token, key, can: rec.can };
  }

  async function call(cmd, given) {
    const args = given && typeof given === 'object' && !Array.isArray(given) ? given : {};
    try {
      if (cmd === 'addon.hello') return await hello(args);
      if (cmd === 'addon.devices.list') {
        const who = authorise(args, 'devices.list');
        if (who.error) return who;
        if (!files) return { error: 'Files only go from the computer.' };
        const names = (await files.devices()).map((d) => String(d?.name ?? ''));
        note(who.name, 'Looked at your devices');
        return { text: names.length ? `On now: ${names.join(', ')}.` : 'None of their other devices is on.', devices: names };
      }
      if (cmd === 'addon.files.send') {
        const who = authorise(args, 'files.send');
        if (who.error) return who;
        if (!files) return { error: 'Files only go from the computer.' };
        const path = String(args.path ?? '');
        const text = await files.sendPath(path, args.device === undefined || args.device === null ? '' : String(args.device));
        note(who.name, `Sent ${fileOf(path)}`);
        return { text: String(text) };
      }
      return { error: `Unknown add-on call: ${cmd}` };
    } catch (e) {
      return { error: String(e?.message ?? e) };
    }
  }

  function off(name) {
    const all = read();
    delete all[name];
    write(all);
  }

  /** The add-ons on the AI helpers card; `el(tag, cls, text)` makes the elements. */
  function panel(box, el) {
    const all = read();
    const names = Object.keys(all);
    box.replaceChildren();
    box.hidden = names.length === 0;
    if (!names.length) return;
    box.append(el('h4', 'small-head', 'Add-ons'));
    const ul = el('ul', 'devices');
    for (const n of names) {
      const rec = all[n];
      const li = el('li');
      const words = el('span');
      words.append(el('b', '', String(rec?.title ?? n)));
      const last = Array.isArray(rec?.used) ? rec.used[rec.used.length - 1] : null;
      const when = last ? `${last.what}, ${new Date(Number(last.at) || 0).toLocaleDateString()}` : 'On';
      words.append(el('small', '', when));
      const b = el('button', 'ghost', 'Turn off');
      b.type = 'button';
      b.addEventListener('click', () => { off(n); panel(box, el); });
      li.append(words, b);
      ul.append(li);
    }
    box.append(ul);
  }

  return { call, panel, off, list: () => read() };
}
