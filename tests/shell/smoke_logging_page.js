// Runs in the main window of the stop-signal smoke test: makes the calls the
// test wrote into `calls` ([command, arguments] pairs, in order) and says so;
// the test then stops the program with a signal.
(() => {
  const b = window.__PELLORIN__;
  if (!b || location.pathname !== '/index.html') return;
  const calls = @CALLS@;
  const start = async () => {
    for (const [command, args] of calls) await b.invoke(command, args);
    console.log(`SMOKE logged ${calls.length}`);
  };
  const run = () => start().catch((e) => console.log(`SMOKE failed ${e}`));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
  else run();
})();
