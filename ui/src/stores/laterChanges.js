// The one rule for the page's own changes, beside the workspace rule of
// workspaceEpoch.js: an answer to a read, or the effect of an action, begun
// before a later change of the same thing here (a label typed, a format
// picked, the auto-save switch flipped, a startup workspace chosen) is not
// taken: what the page holds of that thing is newer than what it tells.
// A thing is named by a text, such as "register-label:<session>:<address>".
const counts = new Map();
const countOf = (thing) => counts.get(thing) ?? 0;
// Changes sent to the back end and not answered yet, per thing.
const onTheirWay = new Map();

/** The page changes these things now. */
export function changed(...things) {
  for (const thing of things) counts.set(thing, countOf(thing) + 1);
}

/**
 * Noted as a read or an action begins: answers whether the things are
 * unchanged since. A read begun while a change of one of them is on its way
 * to the back end may tell the value from before that change: never unchanged.
 */
export function unchangedSince(...things) {
  const at = things.map(countOf);
  const changing = things.some(onItsWay);
  return () => !changing && things.every((thing, i) => countOf(thing) === at[i]);
}

/** Whether a change of `thing` sent to the back end is still unanswered. */
export const onItsWay = (thing) => onTheirWay.has(thing);

/** Sends `call`, a change of `thing` in the back end (see `unchangedSince`). */
export async function changing(thing, call) {
  changed(thing);
  onTheirWay.set(thing, (onTheirWay.get(thing) ?? 0) + 1);
  try {
    return await call();
  } finally {
    const left = onTheirWay.get(thing) - 1;
    if (left) onTheirWay.set(thing, left);
    else onTheirWay.delete(thing);
  }
}
