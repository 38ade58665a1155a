// Page script of bench/memory/log_reading.mjs in the desktop program: with
// MODE "live" it starts one session of 125 holding registers polled every
// 100 ms and reads its traffic log once a second, as the monitoring view's
// communication log does; with MODE "idle" it stays on the welcome screen.
// The runner puts the mode and the fake device's port in place of the two
// @ names. It prints "BENCH ..." lines: "ready" when the run begins, then
// one "answer MS ENTRIES POLLS_PER_S" per read.
(() => {
  const MODE = '@MODE@';
  const PORT = Number('@PORT@');
  if (location.pathname !== '/index.html') return;
  window.__PELLORIN_TEST__ = true;

  const log = (line) => console.log(`BENCH ${line}`);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (check) => {
    while (!check()) await sleep(50);
  };
  // Polls a second, from the request entries of the log.
  const pollRate = (entries) => {
    const sent = entries.filter((e) => e.direction === 'Tx');
    if (sent.length < 2) return 0;
    return ((sent.length - 1) * 1000) / (sent[sent.length - 1].timestamp - sent[0].timestamp);
  };

  async function run() {
    await until(() => window.__pellorin && [...document.querySelectorAll('h1')].some((h) => h.textContent === 'Welcome to Pellorin'));
    await window.__pellorin.started();
    if (MODE !== 'live') return log('ready');
    const api = window.__pellorin.backendApi;
    const session = await api.startMonitoring({
      ip: '127.0.0.1', port: PORT, device_id: 1, reg_type: 'holding_registers', start_address: 0,
      count: 125, interval_ms: 100, address_offset: 0, device_name: 'Bench',
    });
    log('ready');
    for (;;) {
      const t0 = performance.now();
      const entries = await api.getModbusLogs(session.session_id);
      const ms = performance.now() - t0;
      log(`answer ${ms.toFixed(1)} ${entries.length} ${pollRate(entries).toFixed(2)}`);
      await sleep(Math.max(0, 1000 - ms));
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
  else run();
})();
