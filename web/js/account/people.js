// People on a shared computer: a second and a third person each get a bot of their own in the
// windows "p2" and "p3". The main window adds them and reopens them at each start; a person's own
// window removes them ("Remove me from this computer"). The native side opens and closes the
// windows and the person's memory database.
//
// createPeople(ctx) sets ctx.addPerson, ctx.removePerson, ctx.reopenPeople and ctx.peopleSection
// (the people section of the Account card).
import { bots } from '../bot/roster.js';
import { platformText } from '../page/platformTexts.js';

export const PERSON_LABELS = ['p2', 'p3'];

/**
 * The label a new person gets: the first of p2, p3 neither listed nor `taken` (someone's settings
 * or memory database is still there); null when none is free.
 */
export function nextPerson(list, taken = []) {
  return PERSON_LABELS.find((p) => !list.includes(p) && !taken.includes(p)) ?? null;
}

/** A person's name as lists show it: their name, else their e-mail, else "Person n". */
export function personName(people, label) {
  const n = people.get(label, 'theirName');
  if (n) return n;
  const mail = people.get(label, 'cloudEmail');
  if (mail) return mail;
  return `Person ${label === 'main' ? 1 : label.slice(1)}`;
}

export function createPeople(ctx) {
  const people = ctx.people;
  const say = (text, secs) => (ctx.botSay ? ctx.botSay(text, secs, { asked: true }) : ctx.say?.(text, secs));
  let adding = false;
  let removing = false;

  /**
   * The people whose settings or memory database are on this computer, listed or not; a failure
   * to ask is thrown. One person's data never goes to another, so these labels are never new.
   */
  async function leftBehind() {
    const files = await ctx.invoke('people_files');
    return PERSON_LABELS.filter((p) => people.hasKeys(p) || (Array.isArray(files) && files.includes(p)));
  }

  /** The main window's "Add someone to this computer". */
  async function addPerson() {
    if (ctx.personWindow || adding) return null;
    if (!nextPerson(people.list())) return null;
    adding = true;
    try {
      let who;
      try {
        who = nextPerson(people.list(), await leftBehind());
        if (!who) throw new Error('no label free');
        await ctx.invoke('open_person', { who });
      } catch {
        say("Couldn't make room for another bot. Try again in a minute?", 3.5);
        return null;
      }
      const list = people.list();
      if (!list.includes(who)) people.save([...list, who]);
      ctx.cards?.closeCard?.();
      ctx.pet?.queueAll?.(['excited', 'wave']);
      say('A new bot is here! It says hi and asks who it belongs to.', 4.5);
      return who;
    } finally {
      adding = false;
    }
  }

  /** Erases this window's person from this computer and closes the window (person windows only). */
  async function removePerson() {
    const me = ctx.personWindow;
    if (!me || removing) return;
    removing = true;
    if (ctx.cloud?.signedIn && typeof ctx.cloud.signOut === 'function') {
      try { await ctx.cloud.signOut(); } catch { /* the account stays as it is */ }
    }
    people.save(people.list().filter((p) => p !== me));
    if (typeof ctx.room?.clearPhotos === 'function') {
      try { await ctx.room.clearPhotos(); } catch { /* photos stay; the window goes anyway */ }
    }
    // Only this person's keys: the prefix always ends in "pN." so the main window's are safe.
    for (const k of ctx.rawStore.keys(ctx.storePrefix)) ctx.rawStore.remove(k);
    try { await ctx.invoke('close_person', { who: me }); } catch { /* the window may be gone already */ }
  }

  /**
   * At the main window's start: every listed person's window again. A list that does not read
   * is made again from who left settings or a memory database, so nobody is left out and nobody
   * else is given their label.
   */
  async function reopenPeople() {
    if (ctx.personWindow || ctx.label !== 'main' || !ctx.onDesktop) return;
    let list = people.list();
    if (!people.readable()) {
      try {
        const found = await leftBehind();
        if (found.length) {
          list = found;
          people.save(list);
        }
      } catch { /* the list is made again at the next start */ }
    }
    for (const who of list) {
      try { Promise.resolve(ctx.invoke('open_person', { who })).catch(() => {}); } catch { /* tried next start */ }
    }
  }

  function text(tag, cls, value) {
    const e = ctx.el(tag, cls);
    e.textContent = value;
    return e;
  }

  function button(label, cls) {
    const b = text('button', cls, label);
    b.type = 'button';
    return b;
  }

  /** The people section of the Account card, drawn into `box`. */
  function peopleSection(box) {
    if (!ctx.inApp) return;
    const note = platformText('privacyNote');
    const wrap = ctx.el('div', 'people');
    if (ctx.personWindow) {
      const intro = `This is ${personName(people, ctx.personWindow)}'s bot. It keeps its own sign-in, memories, phone and photos.`;
      const rm = button('Remove me from this computer', 'del');
      const sure = text('p', 'note small', 'My memories on this computer are erased. Your account, plan and phone stay as they are.');
      sure.hidden = true;
      let asked = false;
      rm.addEventListener('click', () => {
        if (!asked) {
          asked = true;
          rm.textContent = 'Sure? Tap again';
          rm.classList.add('sure');
          sure.hidden = false;
          return;
        }
        rm.disabled = true;
        removePerson();
      });
      wrap.append(text('h4', '', 'Shared computer'), text('p', '', intro), text('p', 'note small', note), rm, sure);
    } else {
      const list = people.list();
      const add = button('Add someone to this computer', 'ghost add-person');
      add.addEventListener('click', () => { addPerson(); });
      if (list.length) {
        wrap.append(text('h4', '', 'People on this computer'));
        const ul = ctx.el('ul', 'people-list');
        for (const who of list) {
          const li = ctx.el('li');
          const key = people.get(who, 'bot');
          const bot = bots[key] && Object.hasOwn(bots, key) ? bots[key].name : '';
          const mail = people.get(who, 'cloudEmail');
          li.append(text('b', '', personName(people, who)), text('small', '', bot + (mail ? ` · ${mail}` : '')));
          ul.append(li);
        }
        wrap.append(ul);
        if (list.length < 2) wrap.append(add);
        wrap.append(text('p', 'note small', note));
      } else {
        const fold = ctx.el('details', 'fold');
        fold.append(text('summary', '', 'Someone else uses this computer?'));
        fold.append(text('p', 'note small', `They can have their own bot here, with their own sign-in and phone. ${note}`));
        fold.append(add);
        wrap.append(fold);
      }
    }
    box.append(wrap);
  }

  const api = { addPerson, removePerson, reopenPeople, peopleSection };
  Object.assign(ctx, api);
  return api;
}
