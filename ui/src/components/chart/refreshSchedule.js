// When the chart takes new points: as soon as they arrive, but never sooner
// than `gapMs` after the last refresh. A redraw then lands in the frame of
// the update that brought its points instead of costing a frame of its own.

/**
 * Returns { request, stop }: `request()` asks for one run of `refresh`;
 * requests made while one is waiting are served by that one.
 */
export function createRefreshSchedule(refresh, gapMs, now = () => performance.now()) {
  let timer = null;
  let last = -Infinity;
  return {
    request() {
      if (timer !== null) return;
      timer = setTimeout(() => {
        timer = null;
        last = now();
        refresh();
      }, Math.max(0, last + gapMs - now()));
    },
    stop() {
      clearTimeout(timer);
      timer = null;
    },
  };
}
