// When the chart takes new points: as soon as they arrive, but never sooner
// than `gapMs` after the last refresh. A refresh that is due at once runs
// right after the work of the task that brought the points (as a microtask),
// so its redraw lands in the frame of that update instead of costing a
// frame of its own.

/**
 * Returns { request, stop }: `request()` asks for one run of `refresh`;
 * requests made while one is waiting are served by that one.
 */
export function createRefreshSchedule(refresh, gapMs, now = () => performance.now()) {
  let waiting = null; // the timer, or the token of a queued microtask
  let last = -Infinity;
  const run = () => {
    waiting = null;
    last = now();
    refresh();
  };
  return {
    request() {
      if (waiting !== null) return;
      const wait = last + gapMs - now();
      if (wait > 0) {
        waiting = setTimeout(run, wait);
        return;
      }
      const token = (waiting = {});
      queueMicrotask(() => waiting === token && run());
    },
    stop() {
      clearTimeout(waiting);
      waiting = null;
    },
  };
}
