// Keeps `work` (a promise) in `set` until it settles; answers `work`.
export function underWay(set, work) {
  set.add(work);
  const done = () => set.delete(work);
  work.then(done, done);
  return work;
}

// Like `underWay`, but `set` holds `work` for its first `ms` at most: work
// that never settles holds up those waiting on `set` no longer.
export function underWayAtMost(set, work, ms) {
  underWay(set, Promise.race([work, new Promise((resolve) => setTimeout(resolve, ms))]));
  return work;
}
