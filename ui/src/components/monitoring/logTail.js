// The shown session's traffic log as the panel holds it, kept up to date
// from the back end's tails: only the entries it lacks come over, not the
// whole log (up to 1000 entries with their frames) on every reload.

/** Holding no log yet. */
export const noLog = () => ({ sessionId: null, logId: 0, first: 0, end: 0, entries: [] });

/** What to ask the back end for: the log held of `sessionId`, and up to where. */
export const tailRequest = (held, sessionId) =>
  held.sessionId === sessionId ? { logId: held.logId, seen: held.end } : { logId: 0, seen: 0 };

/**
 * The holding once the back end's `tail` for `sessionId` (asked as
 * `tailRequest` says) is taken in: the entries it dropped at the front go,
 * the new ones are added at the end; another session or log is taken whole.
 * `held` itself when nothing changed.
 */
export function withTail(held, sessionId, tail) {
  const sameLog = held.sessionId === sessionId && held.logId === tail.log_id;
  if (sameLog && tail.first === held.first && tail.end === held.end) return held;
  const kept = sameLog ? held.entries.slice(Math.max(0, tail.first - held.first)) : [];
  return {
    sessionId,
    logId: tail.log_id,
    first: tail.first,
    end: tail.end,
    entries: kept.length ? [...kept, ...tail.entries] : tail.entries,
  };
}
