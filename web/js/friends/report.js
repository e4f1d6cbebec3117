// Reporting or blocking a friend's bot, or reporting a website's bot. The card and the friends chat
// share reportFriend, so both say only what really happened: "Blocked" only once the relay took
// the block and the unlink, the team's line only once the report reached the team.
//
// reportFriend(ctx, id, {block, text}) -> {blocked, sent, why}: ends a visit with that bot, sends
//   `text` (the whole report, already worded) as feedback "report" when it is not empty, and with
//   `block` sends the relay {t: "block", id} and {t: "unlink", id} and forgets the friend's key.
//   A website's bot is never blocked. `why` is the line to say when something did not happen.
// createReport(ctx) sets ctx.openReport(id): the card "report". It reads ctx.friends (send,
// forgetKey, list), ctx.cloud.feedback, ctx.cards, ctx.botSay, and once the visits feature is
// there ctx.visit.end(id) (ends a visit with that bot, if any) and ctx.visitor (id, site).
import { charCount, cutChars, plain, textMakers } from '../page/helpers.js';
import { friendName, SITE_ID } from './display.js';

export const REPORT_CHARS = 2000;
export const MIN_REPORT_CHARS = 2;
export const OFFLINE = "I can't reach the internet right now.";
export const NOT_SENT = "That didn't reach the team. Try again in a moment.";

/** The feedback text of a report from the card. */
export function reportText(id, words, site = '') {
  const about = id === SITE_ID ? `a website's bot (${site || 'unknown site'})` : `a friend (friend id ${id})`;
  return `Report about ${about}: ${words}`;
}

export async function reportFriend(ctx, id, { block = true, text = '' } = {}) {
  const out = { blocked: false, sent: false, why: '' };
  if (typeof id !== 'string' || !id) return out;
  try { ctx.visit?.end?.(id); } catch { /* the visit ends on its own */ }
  const words = typeof text === 'string' ? text.trim() : '';
  if (words) {
    try {
      await ctx.cloud.feedback(words, 'report');
      out.sent = true;
    } catch { /* the block still happens */ }
  }
  if (block && id !== SITE_ID) {
    const f = ctx.friends;
    let took = false;
    try { took = f.send({ t: 'block', id }) === true && f.send({ t: 'unlink', id }) === true; } catch { took = false; }
    // A friend the relay still links keeps their key: forgetting it would only break their messages.
    if (took) f.forgetKey(id);
    out.blocked = took;
    if (!took) out.why = OFFLINE;
  }
  if (words && !out.sent && !out.why) out.why = NOT_SENT;
  return out;
}

export function createReport(ctx) {
  const { el, button } = textMakers(ctx);
  const say = (line, secs) => ctx.botSay(line, secs);

  function siteName() {
    const v = ctx.visitor;
    const d = v?.id === SITE_ID ? (typeof v.site === 'string' ? v.site : v.site?.domain) : '';
    return typeof d === 'string' ? cutChars(plain(d).trim(), 253) : '';
  }

  function openReport(id) {
    if (typeof id !== 'string' || !id) return null;
    const site = id === SITE_ID;
    const name = site ? "this website's bot" : friendName(ctx.friends?.list, id);
    const card = ctx.cards.openCard('report');
    const area = el('textarea');
    area.rows = 3;
    area.maxLength = REPORT_CHARS;
    area.placeholder = 'What happened? (optional for blocking)';
    area.setAttribute('aria-label', 'What happened?');
    const row = el('div', 'row');
    const blockBtn = site ? null : button('ghost', 'Block');
    const reportBtn = button('sure', site ? 'Report' : 'Report and block');
    if (blockBtn) row.append(blockBtn);
    row.append(reportBtn);
    card.append(
      el('h3', '', site ? "Report this website's bot" : `Report or block ${name}`),
      el('p', 'note', site ? 'It goes straight to the team, and the bot leaves.'
        : `Blocking ends the visit and removes ${name} from your friends, so they can't visit or message you. They aren't told why.`),
      area, row,
      el('small', 'note', 'A report goes to the people who make Quorins, with your words and nothing from your chats.'),
    );
    ctx.cards.addClose();

    let reported = false;
    async function act(report) {
      const words = cutChars(area.value, REPORT_CHARS).trim();
      if (report && charCount(words) < MIN_REPORT_CHARS) { area.focus?.(); return; }
      for (const b of [blockBtn, reportBtn]) if (b) b.disabled = true;
      const text = report && !reported ? reportText(id, words, siteName()) : '';
      const r = await reportFriend(ctx, id, { block: !site, text });
      if (r.sent) reported = true;
      if (ctx.cards.node !== card) { if (r.why) say(r.why, 3); return; }
      const done = site ? reported : r.blocked;
      if (!done) {
        for (const b of [blockBtn, reportBtn]) if (b) b.disabled = false;
        say(r.why || OFFLINE, 3);
        return;
      }
      const line = site ? 'The team will look at it.'
        : `${name} can't visit or message you any more.${reported ? ' The team will look at it.' : ''}`;
      card.replaceChildren(el('h3', '', reported ? 'Thanks for telling us' : 'Blocked'), el('p', '', line));
      ctx.cards.addClose();
    }
    blockBtn?.addEventListener('click', () => { act(false); });
    reportBtn.addEventListener('click', () => { act(true); });
    area.focus?.();
    return card;
  }

  ctx.openReport = openReport;
  return { openReport };
}
