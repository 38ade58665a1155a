// Benchmark page script (main window): first paint, the welcome screen
// painted, invoke round trips and events per second through the real bridge.
// Prints "BENCH ..." lines.
(() => {
  const b = window.__PELLORIN__;
  if (!b || location.pathname !== '/index.html') return;
  const now = () => (performance.timeOrigin + performance.now()).toFixed(1);
  requestAnimationFrame(() => requestAnimationFrame(() => console.log(`BENCH first-paint-epoch-ms ${now()}`)));
  // The frame after the welcome heading exists: the same moment the bare anchor reports.
  const shown = () => [...document.querySelectorAll('h1')].some((h) => h.textContent === 'Welcome to Pellorin');
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => console.log(`BENCH welcome-epoch-ms ${now()}`)));
  const watch = () => {
    if (shown()) return painted();
    new MutationObserver((_, observer) => {
      if (shown()) {
        observer.disconnect();
        painted();
      }
    }).observe(document.documentElement, { childList: true, subtree: true });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch);
  else watch();

  const run = async () => {
    // A trivial back-end command: the round trip through the bridge and the worker pool.
    const command = 'is_auto_save_enabled';
    const times = [];
    const start = performance.now();
    for (let i = 0; i < 1000; i++) {
      const t0 = performance.now();
      await b.invoke(command).catch(() => {});
      times.push(performance.now() - t0);
    }
    const mean = (performance.now() - start) / 1000;
    times.sort((x, y) => x - y);
    // The page's clock ticks in whole milliseconds: the mean is the finer figure.
    console.log(`BENCH invoke p50-ms ${times[500].toFixed(3)} p99-ms ${times[990].toFixed(3)} mean-ms ${mean.toFixed(3)}`);

    // Events: the host delivers each emit to every listening window.
    const total = 20000;
    let got = 0;
    let done;
    const finished = new Promise((r) => (done = r));
    await b.event.listen('bench-tick', () => { if (++got === total) done(); });
    const t0 = performance.now();
    for (let i = 0; i < total; i++) b.event.emit('bench-tick', { i, v: 1.5 });
    await finished;
    const secs = (performance.now() - t0) / 1000;
    console.log(`BENCH events-per-s ${(total / secs).toFixed(0)}`);
    console.log('BENCH done');
  };
  setTimeout(run, 500);
})();
