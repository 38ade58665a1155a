// Keeps `work` (a promise) in `set` until it settles; answers `work`.
export function underWay(set, work) {
  set.add(work);
  const done = () => set.delete(work);
  work.then(done, done);
  return work;
}
