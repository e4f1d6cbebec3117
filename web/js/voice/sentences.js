// Sentences for speech: a queue filled while an answer streams, a text split into sentences,
// the clean-up before a voice reads one, and the loop that speaks a feed piece by piece with the
// next piece asked for while this one plays. Pure, so the model worker and node use it too.

/** A queue of sentences filled while an answer streams; `next` waits for one (null after the end). */
export function sentenceFeed() {
  const queue = [];
  const waiters = [];
  let ended = false;
  let full = '';
  const wake = () => { for (const w of waiters.splice(0)) w(); };
  const wait = () => new Promise((r) => waiters.push(r));
  return {
    isFeed: true,
    add(t) {
      const s = String(t ?? '').trim();
      if (!s || ended) return;
      queue.push(s);
      full = full ? `${full} ${s}` : s;
      wake();
    },
    end() { ended = true; wake(); },
    async next() {
      while (!queue.length && !ended) await wait();
      return queue.length ? queue.shift() : null;
    },
    async rest() {
      while (!ended) await wait();
      return queue.splice(0);
    },
    get text() { return full; },
    get ended() { return ended; },
  };
}

/** The sentences of a text: runs ending in . ! ? or …, trimmed, empty ones dropped. */
export function splitSentences(text) {
  return (String(text ?? '').match(/[^.!?…]*[.!?…]+|[^.!?…]+/g) ?? []).map((s) => s.trim()).filter(Boolean);
}

export const isFeed = (t) => !!t && typeof t === 'object' && typeof t.next === 'function';

/** A feed as it is; a text becomes an ended feed of its sentences. */
export function feedOf(t) {
  if (isFeed(t)) return t;
  const f = sentenceFeed();
  for (const s of splitSentences(t)) f.add(s);
  f.end();
  return f;
}

/** A sentence as speech: no markdown marks, emoji or thousands commas, one space between words. */
export function cleanSpeech(s) {
  return String(s ?? '')
    .replace(/[*_~`#]/g, '')
    .replace(/[\u2018\u2019]/g, "'")
    .replace(/\p{Extended_Pictographic}|\uFE0F|\u200D/gu, '')
    .replace(/(\d),(?=\d)/g, '$1')
    .replace(/\s+/g, ' ')
    .trim();
}

/**
 * Speaks a feed: each cleaned sentence is cut into pieces, every piece is one request, the next
 * piece is asked for before this one plays. Answers the unspoken rest (the empty text when all
 * was spoken or the turn moved on).
 */
export async function speakPieces(feed, piecesOf, request, { live, playing, fail, player, play = (a) => player.play(a), firstWait = null, timers = null }) {
  const queue = []; // pieces of the sentence being worked through
  const nextPiece = async () => {
    for (;;) {
      if (queue.length) return queue.shift();
      const s = await feed.next();
      if (s == null) return null;
      queue.push(...piecesOf(cleanSpeech(s)).filter(Boolean));
    }
  };
  const restOf = async (first) => [first, ...queue.splice(0), ...(await feed.rest()).map(cleanSpeech)].filter(Boolean).join(' ');

  let piece = await nextPiece();
  if (piece == null || !live()) return '';
  try { await player.ready(); } catch { /* played when it can */ }
  let asked = request(piece);
  asked.catch(() => {});
  // The first piece may be given a time limit (a model still loading).
  if (firstWait !== null && timers) {
    const first = asked;
    asked = new Promise((resolve, reject) => {
      const t = timers.setTimeout(() => reject(new Error('too slow')), firstWait);
      first.then((v) => { timers.clearTimeout(t); resolve(v); }, (e) => { timers.clearTimeout(t); reject(e); });
    });
    asked.catch(() => {});
  }
  while (piece != null) {
    let audio;
    try { audio = await asked; } catch (e) {
      if (!live()) return '';
      fail(e);
      return restOf(piece);
    }
    if (!live()) return '';
    // The next piece is asked for while this one plays.
    const after = nextPiece().then((p) => {
      if (p == null || !live()) return { p: null };
      const a = request(p);
      a.catch(() => {});
      return { p, a };
    });
    const p = play(audio);
    playing(p);
    await p.done;
    if (!live()) return '';
    const n = await after;
    piece = n.p;
    asked = n.a;
    if (piece != null && !live()) return '';
  }
  return '';
}
