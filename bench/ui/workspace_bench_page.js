// Benchmark page script (main window of the desktop program): saving and
// opening a workspace of 50 devices, 100 sessions (each with a traffic log
// of 100 entries) and 20 charts through the workspace menu, against the
// anchor: the same save_workspace and load_workspace commands invoked
// directly over the same bridge. Prints "BENCH ..." lines.
//
// Through the menu, Save builds the document with the back end's traffic
// logs (one more command) and saves it; a second anchor holds that command
// too. Open (an entry of the available list) reads the file and hands it to
// the stores; the menu is ready again when its busy line goes. The full restore, every session recreated
// in the back end, is reported beside it.
window.__PELLORIN_TEST__ = true;
(() => {
  const b = window.__PELLORIN__;
  if (!b || location.pathname !== '/index.html') return;
  const RUNS = 10;
  const DEVICES = 50;
  const SESSIONS = 100;
  const CHARTS = 20;
  const LOG_ENTRIES = 100;

  const seconds = (secs, nanos = 0) => ({ secs, nanos });

  function benchWorkspace() {
    // Loopback ports nobody listens on: the devices' pings are refused at once.
    const devices = Array.from({ length: DEVICES }, (_, i) => ({ ip: '127.0.0.1', port: 20001 + i, unit: 1 }));
    const connections = devices.map((d, i) => ({
      id: `${d.ip}:${d.port}:${d.unit}`, name: `Device ${i}`, protocol: 'Tcp', address: d.ip, port: d.port,
      timeout: seconds(5), retry_count: 3, addressing_mode: 'ZeroBased',
      formState: { deviceId: d.unit, registerType: 'holding_registers', startAddress: '0', quantity: 10 },
      protocol_params: {
        tcp: { connect_timeout: seconds(5), read_timeout: seconds(3), write_timeout: seconds(3), keep_alive: true, no_delay: true },
        rtu: { baud_rate: 9600, data_bits: 8, stop_bits: 'One', parity: 'None', flow_control: 'None', inter_frame_delay: seconds(0, 10000000), response_timeout: seconds(1) },
        ascii: { baud_rate: 9600, data_bits: 7, stop_bits: 'One', parity: 'Even', flow_control: 'None', inter_frame_delay: seconds(0, 10000000), response_timeout: seconds(1) },
      },
    }));
    const sessions = Array.from({ length: SESSIONS }, (_, i) => {
      const d = devices[i % DEVICES];
      const values = Array.from({ length: 10 }, (_, k) => (i * 10 + k) % 65536);
      return {
        session_id: `session_${i}`, ip: d.ip, port: d.port, device_id: d.unit, reg_type: 'holding_registers',
        start_address: i * 10, count: 10, interval_ms: 1000, address_offset: 0,
        saved_logs: Array.from({ length: LOG_ENTRIES }, (_, k) => k % 2 === 0
          ? { timestamp: 1735732800000 + k * 500, direction: 'Tx', hex_string: '00 01 00 00 00 06 01 03 00 00 00 0A', function_code: 3, device_id: 1, error: null, session_data: null }
          : {
              timestamp: 1735732800000 + k * 500, direction: 'Rx', hex_string: '00 01 00 00 00 17 01 03 14 ' + values.map((v) => v.toString(16).toUpperCase().padStart(4, '0').replace(/(..)(..)/, '$1 $2')).join(' '),
              function_code: 3, device_id: 1, error: null,
              session_data: { register_type: 'holding_registers', start_address: i * 10, count: 10, values, hex_values: values.map((v) => '0x' + v.toString(16).toUpperCase().padStart(4, '0')) },
            }),
        address_labels: { 0: `Flow ${i}` },
      };
    });
    const charts = Array.from({ length: CHARTS }, (_, i) => ({
      id: `monitoring_session_${i}`, name: `Chart monitoring_session_${i}`,
      series: Array.from({ length: 4 }, (_, k) => ({
        id: `series_${k}`, job_id: `session_${i}_${i * 10 + k}`, register_address: i * 10 + k, label: `Register ${k}`,
        color: '#3b82f6', axis: 'Left', visible: true,
      })),
      time_window: seconds(300), max_points: 1000,
      left_axis: { min: null, max: null, auto_scale: true, label: 'Value' },
      right_axis: { min: null, max: null, auto_scale: true, label: 'Value' },
    }));
    return {
      name: 'Bench Plant', connections, sessions, charts, loggers: [], logger_assignments: {},
      layout: { sidebar_width: 320, panel_heights: {}, active_tabs: {} },
    };
  }

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const until = async (condition) => {
    while (!condition()) await new Promise((r) => setTimeout(r, 5));
  };
  const storeValue = (store) => {
    let value;
    store.subscribe((v) => (value = v))();
    return value;
  };
  const panel = () => document.querySelector('section[aria-label="Workspace"]');

  // Clicks a menu entry and times it until the menu's busy line has come and gone.
  function timeMenuEntry(label) {
    const button = [...panel().querySelectorAll('[role=menuitem]')].find((e) => e.textContent.includes(label));
    if (!button) throw new Error('no menu entry ' + label);
    const busy = () => panel().querySelector('[role=status]') !== null;
    let seen = false;
    const done = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (busy()) seen = true;
        else if (seen) {
          observer.disconnect();
          resolve(performance.now());
        }
      });
      observer.observe(panel(), { childList: true, subtree: true });
    });
    const t0 = performance.now();
    button.click();
    return done.then((t1) => t1 - t0);
  }

  const run = async () => {
    await window.__pellorin.started();
    const { stores } = window.__pellorin;
    await b.invoke('save_workspace', { workspace: benchWorkspace(), filePath: 'workspaces/bench.json' });
    const manage = [...panel().querySelectorAll('button')].find((e) => e.textContent.trim() === 'Manage');
    manage.click();
    await until(() => panel().querySelector('[role=menu]')?.textContent.includes('Bench Plant'));
    const [{ file_path: file }] = await b.invoke('list_workspaces');

    const figures = { save: [], saveDirect: [], saveWithLogsDirect: [], open: [], openDirect: [], restore: [] };
    for (let i = 0; i <= RUNS; i++) {
      const t0 = performance.now();
      const open = await timeMenuEntry('Bench Plant');
      await until(() => storeValue(stores.monitoringSessions).length === SESSIONS);
      const restore = performance.now() - t0;
      const save = await timeMenuEntry('Save Workspace');
      const document = await stores.getCurrentWorkspaceStateWithLogs();
      const t1 = performance.now();
      await b.invoke('save_workspace', { workspace: document, filePath: 'bench_direct.json' });
      const t2 = performance.now();
      await b.invoke('load_workspace', { filePath: file });
      const t3 = performance.now();
      // What any save with the traffic logs needs: fetch them, then save.
      await b.invoke('get_all_sessions_with_logs');
      await b.invoke('save_workspace', { workspace: document, filePath: 'bench_direct.json' });
      const t4 = performance.now();
      if (i === 0) continue; // warm-up
      figures.open.push(open);
      figures.restore.push(restore);
      figures.save.push(save);
      figures.saveDirect.push(t2 - t1);
      figures.saveWithLogsDirect.push(t4 - t3);
      figures.openDirect.push(t3 - t2);
    }
    const line = (what, page, direct) =>
      `BENCH ${what} page-ms ${median(page).toFixed(1)} direct-ms ${median(direct).toFixed(1)} ratio ${(median(page) / median(direct)).toFixed(2)}`;
    console.log(`BENCH workspace ${DEVICES} devices, ${SESSIONS} sessions x ${LOG_ENTRIES} log entries, ${CHARTS} charts; median of ${RUNS}`);
    console.log(line('save', figures.save, figures.saveDirect));
    console.log(line('save-vs-logs-fetch-and-save', figures.save, figures.saveWithLogsDirect));
    console.log(line('open', figures.open, figures.openDirect));
    console.log(`BENCH full-restore-ms ${median(figures.restore).toFixed(0)}`);
    console.log('BENCH done');
  };
  const start = () => run().catch((e) => console.log('BENCH failed ' + e + ' ' + (e?.stack ?? '')));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
