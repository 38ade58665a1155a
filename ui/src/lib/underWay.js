// How long one back-end call that never answers may hold up what waits for
// it (a changeover, a save): after that the waiting goes on without it.
export const WAIT_AT_MOST_MS = 3000;

// Keeps `work` (a promise) in `set` until it settles; answers `work`.
export function underWay(set, work) {
  set.add(work);
  const done = () => set.delete(work);
  work.then(done, done);
  return work;
}

/** Settles once `work` settles or `ms` have passed: true when `work` settled in time. */
export function settlesWithin(work, ms = WAIT_AT_MOST_MS) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(resolve, ms, false)));
  const settled = Promise.resolve(work).then(() => true, () => true);
  return Promise.race([settled, late]).finally(() => clearTimeout(timer));
}

// Like `underWay`, but `set` holds `work` for its first `ms` at most: work
// that never settles holds up those waiting on `set` no longer.
export function underWayAtMost(set, work, ms = WAIT_AT_MOST_MS) {
  underWay(set, settlesWithin(work, ms));
  return work;
}
