// Benchmark page script for the main window, run by bench/shell/logging_bench.mjs
// in the desktop program: one live session of @COUNT@ holding registers every
// 100 ms, assigned to a JSON data logger writing into @DIR@, as a user sets it
// up; with @SCALED@ "true" every register is scaled (so each value needs a
// processing call); with @LOGGED@ "false" it is not assigned (what the
// session costs without logging). Prints "BENCH ..." lines: when the logger took its first update
// ("logging-from" with that update's arrival time), the values the page took
// from the back end since then, every second and, after the session was
// stopped, their total; and the back-end calls the page made, by command.
// With @END@ "close" the session is not stopped: the page says "close-ready"
// and the runner closes the window; once the unsaved-changes question shows,
// the page prints what the screen showed ("close shown", the arrival time of
// the last update folded, and the values taken until then) and answers
// "Close Without Saving".
(() => {
  const COUNT = Number('@COUNT@');
  const PORT = Number('@PORT@');
  const DIR = '@DIR@';
  const SECONDS = Number('@SECONDS@');
  const SCALED = '@SCALED@' === 'true';
  const END = '@END@';
  const LOGGED = '@LOGGED@' !== 'false';
  if (location.pathname !== '/index.html') return;
  window.__PELLORIN_TEST__ = true;

  const log = (line) => console.log(`BENCH ${line}`);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  // Counts the page's calls by command, as the transport posts them.
  const calls = {};
  const handler = window.webkit?.messageHandlers?.pellorin;
  if (handler) {
    const post = handler.postMessage.bind(handler);
    try {
      handler.postMessage = count(post);
    } catch {}
  }
  function count(post) {
    return (text) => {
      const { op, args } = JSON.parse(text);
      if (op !== 'invoke') return post(text);
      const name = args.command;
      const t0 = performance.now();
      return post(text).finally(() => {
        const c = (calls[name] ??= { n: 0, ms: 0 });
        c.n += 1;
        c.ms += performance.now() - t0;
      });
    };
  }

  async function run() {
    const until = async (check) => {
      while (!check()) await sleep(50);
    };
    await until(() => window.__pellorin);
    await window.__pellorin.started();
    const { stores, backendApi, loggerStore } = window.__pellorin;
    await stores.workspaceStartupDone;
    await loggerStore.createLogger('bench', {
      enabled: true, format: 'Json', delimiter: ',', include_timestamp: true, include_date: true,
      include_time: true, include_milliseconds: true, rotation: 'None', base_file_path: DIR,
      filename: 'bench', buffer_size: 65536, auto_flush_interval: { secs: 0, nanos: 100000000 },
    });
    const session = await backendApi.startMonitoring({
      ip: '127.0.0.1', port: PORT, device_id: 1, reg_type: 'holding_registers', start_address: 0,
      count: COUNT, interval_ms: 100, address_offset: 0, device_name: 'Bench',
    });
    for (let address = 0; SCALED && address < COUNT; address++) {
      await backendApi.updateRegisterScaling(session.session_id, address, { enabled: true, scale_factor: 2, offset: 0, units: 'kW' });
    }
    if (LOGGED) await loggerStore.assignSessionToLogger(session.session_id, 'bench');

    // Every update folded after the assignment is logged: the values of
    // those the page took count from the first one on.
    let from = null;
    let polled = 0;
    let shown = null;
    let seenCount;
    let subscribed = false;
    stores.monitoringSessions.subscribe((list) => {
      const s = list.find((x) => x.session_id === session.session_id);
      // The update already folded when subscribing may be older than the assignment.
      if (!subscribed || !s || s.pollCount === seenCount) {
        seenCount = s?.pollCount;
        return;
      }
      seenCount = s.pollCount;
      if (s.hasError) return;
      if (from === null) {
        from = s.lastUpdateTimestamp;
        log(`logging-from ${from}`);
      }
      shown = s.lastUpdateTimestamp;
      polled += s.values.length;
    });
    subscribed = true;
    await until(() => from !== null);
    // By the clock: on a busy machine each timer fires late.
    const end = Date.now() + SECONDS * 1000;
    while (Date.now() < end) {
      await sleep(Math.min(1000, end - Date.now()));
      log(`polled ${polled} at ${Date.now()}`);
    }
    if (END === 'close') return close();
    await stores.stopMonitoring(session.session_id);
    await sleep(500);
    log(`polled-total ${polled}`);
    log(`calls ${JSON.stringify(calls)}`);
    log('done');

    // A logger and a session were added, so the close asks about saving.
    async function close() {
      let modified;
      stores.workspaceModified.subscribe((m) => (modified = m))();
      log(`calls ${JSON.stringify(calls)}`);
      log(`close-ready modified=${modified}`);
      const button = () => [...document.querySelectorAll('button')].find((el) => el.textContent.trim() === 'Close Without Saving');
      await until(button);
      log(`close shown ${shown} taken ${polled} at ${Date.now()}`);
      button().click();
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
  else run();
})();
