// Runs in the main window of the stop-signal smoke test: makes the calls the
// test wrote into `calls` ([command, arguments] pairs, in order) and says so,
// then keeps logging from several writers at once, each row with a value of
// its own: "SMOKE ack V" once the row is answered ok, "SMOKE refused V: TEXT"
// and that writer stops. The test ends the program meanwhile. With `deaf`
// the page first stops listening for the main window's close request, as a
// page that failed would: closing the window then ends the program at once.
(() => {
  const b = window.__PELLORIN__;
  if (!b || location.pathname !== '/index.html') return;
  const calls = @CALLS@;
  const deaf = @DEAF@;
  const rows = calls.filter(([command]) => command === 'log_register_data_command').map(([, args]) => args.request);
  const jobs = [...new Set(rows.map((row) => row.job_id))];
  const keepLogging = async (writer) => {
    for (let i = 0; ; i++) {
      const value = `p${writer}_${i}`;
      const request = {
        ...rows[0],
        job_id: jobs[writer % jobs.length],
        register_value: { ...rows[0].register_value, formatted_value: value },
      };
      try {
        await b.invoke('log_register_data_command', { request });
      } catch (e) {
        console.log(`SMOKE refused ${value}: ${e}`);
        return;
      }
      console.log(`SMOKE ack ${value}`);
    }
  };
  const start = async () => {
    for (const [command, args] of calls) await b.invoke(command, args);
    if (deaf) {
      const unlisten = { op: 'event.unlisten', args: { event: 'app-close-requested' } };
      await window.webkit.messageHandlers.pellorin.postMessage(JSON.stringify(unlisten));
    }
    console.log(`SMOKE logged ${calls.length}`);
    for (let writer = 0; writer < 32; writer++) keepLogging(writer);
  };
  const run = () => start().catch((e) => console.log(`SMOKE failed ${e}`));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
  else run();
})();
