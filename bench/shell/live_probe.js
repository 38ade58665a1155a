// The timed stretches of the live window benchmark (bench/shell/window_live.mjs),
// shared by the program's page and the floor's bare page: `phase(name, ms)`
// prints "BENCH NAME-start", keeps a timer going every 100 ms for `ms` (by the
// clock) and prints "BENCH NAME-end late-p95-ms P late-max-ms M": how late
// its timers ran, beyond the 100 ms asked for. The runner measures the
// processes' CPU between the two lines. Lines go to the bare window's "bench"
// handler where there is one, else to the console.
window.__liveBench = (() => {
  const handler = window.webkit?.messageHandlers?.bench;
  const log = handler ? (line) => handler.postMessage(line) : (line) => console.log(`BENCH ${line}`);
  const TICK_MS = 100;

  function phase(name, ms) {
    return new Promise((done) => {
      const late = [];
      const end = performance.now() + ms;
      log(`${name}-start`);
      const tick = (asked) => {
        const now = performance.now();
        late.push(Math.max(0, now - asked - TICK_MS));
        if (now >= end) {
          late.sort((a, b) => a - b);
          const p95 = late[Math.min(late.length - 1, Math.floor(0.95 * late.length))];
          log(`${name}-end late-p95-ms ${p95.toFixed(0)} late-max-ms ${late.at(-1).toFixed(0)}`);
          return done();
        }
        const at = performance.now();
        setTimeout(() => tick(at), TICK_MS);
      };
      const at = performance.now();
      setTimeout(() => tick(at), TICK_MS);
    });
  }

  return { log, phase };
})();
