// Small page services every module may call: the person's name, whether the computer is shared,
// whether the bot may talk on its own, whether the person is around, and copying text.
// Each is synchronous except copyText; each reads later subsystems (cloud, chat, cond) only
// when called, so it works before they exist.

const AROUND_MS = 180000; // 3 minutes since the person last did or said something
const VOICE_MS = 60000; // 1 minute since the person last spoke to the bot
const DONE_MS = 1400;

export function createServices(ctx) {
  function theirName() {
    const stored = ctx.store.get('theirName');
    if (stored) return stored;
    const email = ctx.cloud?.email;
    const user = typeof email === 'string' ? email.split('@')[0] : '';
    if (user) return user;
    return ctx.personWindow ? `Person ${ctx.personWindow.slice(1)}` : 'Person 1';
  }

  function sharedComputer() {
    return !!ctx.personWindow || ctx.people.list().length > 0;
  }

  function ownTalkOn() {
    return ctx.store.get('ownTalk') === 'on';
  }

  function userAround() {
    try {
      if (ctx.clock.now() - Math.max(ctx.lastTalkAt || 0, ctx.lastInput || 0) < AROUND_MS) return true;
      if (ctx.clock.mono() - ctx.lastVoiceAt < VOICE_MS) return true;
      if (ctx.chat?.isOpen()) return true;
      const days = ctx.cond ? ctx.cond.days : 0;
      return !(days >= 1);
    } catch {
      return true; // cannot tell: better a line too many than a bot that never speaks
    }
  }

  async function copyText(text, button) {
    const s = String(text ?? '');
    try {
      const clip = ctx.win?.navigator?.clipboard;
      if (!clip?.writeText) throw new Error('no clipboard');
      await clip.writeText(s);
    } catch {
      const doc = ctx.doc;
      const area = doc.createElement('textarea');
      area.value = s;
      doc.body.append(area);
      try {
        area.select?.();
        doc.execCommand?.('copy');
      } catch { /* nothing more to try */ }
      area.remove();
    }
    if (button) {
      button.classList.add('done');
      ctx.timers.clearTimeout(button.copyDone);
      button.copyDone = ctx.timers.setTimeout(() => button.classList.remove('done'), DONE_MS);
    }
  }

  const services = { theirName, sharedComputer, ownTalkOn, userAround, copyText };
  Object.assign(ctx, services);
  return services;
}
