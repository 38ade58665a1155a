// Runs in the main window of the smoke test of the traffic log: a live
// session of the test's fake device (the test puts its port in) whose log
// grows, then is full, a thousand entries restored into it that its polls
// push out. The test turns the wheel and presses keys where the page asks
// ("SMOKE at ..." lines of page coordinates); the page tells what the list
// did ("SMOKE stays-up-growing", "SMOKE follows-again", "SMOKE following",
// "SMOKE stays-up", "SMOKE tab-row", "SMOKE focus-kept").
(() => {
  if (location.pathname !== '/index.html') return;
  window.__PELLORIN_TEST__ = true;
  const b = window.__PELLORIN__;
  const untilTrue = async (check) => {
    while (!check()) await new Promise((r) => setTimeout(r, 20));
  };
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  // Until what `seen` shows has changed `times` times: the list took that many reloads.
  const changes = async (seen, times = 1) => {
    for (let n = 0; n < times; n++) {
      const before = seen();
      await untilTrue(() => seen() !== before);
    }
    await frame();
  };

  const list = () => document.querySelector('[data-testid="communication-log"]');
  const rows = () => [...list().querySelectorAll('[title="Click to view details"]')];
  const atEnd = () => list().scrollHeight - list().scrollTop - list().clientHeight <= 5;
  const inView = (row) => {
    const view = list().getBoundingClientRect();
    const box = row.getBoundingClientRect();
    return box.bottom > view.top && box.top < view.bottom;
  };
  // The row at the top of the view and where it lies.
  const rowAtTop = () => {
    const top = list().getBoundingClientRect().top;
    const row = rows().find((r) => r.getBoundingClientRect().bottom > top + 1);
    return `${row.textContent} at ${Math.round(row.getBoundingClientRect().top - top)}`;
  };
  const restingTop = async () => {
    for (let top = null; ;) {
      await frame();
      const now = rowAtTop();
      if (now === top) return top;
      top = now;
    }
  };
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return `${Math.round(r.x + r.width / 2)} ${Math.round(r.y + r.height / 2)}`;
  };
  // Following: at its end after three reloads (a growing list grows, a
  // full one draws other rows), its newest row in view; on a busy machine
  // a follow may come a reload late. Otherwise where the list is.
  const follows = async () => {
    const seen = () => `${list().scrollHeight} ${rows().at(-1).textContent}`;
    const following = () => atEnd() && inView(rows().at(-1));
    await changes(seen, 3);
    for (let late = 0; late < 3 && !following(); late++) await changes(seen);
    if (following()) return true;
    return `false at ${list().scrollTop} of ${list().scrollHeight - list().clientHeight}, newest row in view ${inView(rows().at(-1))}`;
  };
  // Until the list is at its end; every 10 s without, where it is (the
  // test prints lines it did not wait for when it fails).
  const untilAtEnd = async (step) => {
    for (let told = Date.now(); !atEnd(); await new Promise((r) => setTimeout(r, 20))) {
      if (Date.now() - told < 10000) continue;
      told = Date.now();
      console.log(`SMOKE not-at-end after ${step}: ${list().scrollTop} of ${list().scrollHeight - list().clientHeight}`);
    }
  };
  // A reload of a list scrolled up moves its scroll bar, or its rows.
  const upReloaded = () => changes(() => `${list().scrollTop} ${rowAtTop()}`);

  const start = async () => {
    await untilTrue(() => window.__pellorin);
    await window.__pellorin.started();
    const { session_id: sessionId } = await window.__pellorin.backendApi.startMonitoring({
      ip: '127.0.0.1', port: Number('@PORT@'), device_id: 1, reg_type: 'holding_registers', start_address: 0,
      count: 4, interval_ms: 100, address_offset: 0, device_name: 'Log',
    });
    await untilTrue(() => list() && list().scrollHeight > 3 * list().clientHeight);
    // Wheeled up, a growing list stays up while new entries come: once the
    // turns have reached it and its scroll has come to rest.
    let turns = 0;
    list().addEventListener('wheel', () => (turns += 1), { passive: true });
    console.log(`SMOKE at wheel ${centre(list())}`);
    await untilTrue(() => turns === 10);
    await restingTop();
    await changes(() => list().scrollHeight);
    console.log(`SMOKE stays-up-growing ${!atEnd()} at ${list().scrollTop} of ${list().scrollHeight}`);
    // Wheeled back down to its end, it follows again.
    console.log(`SMOKE at wheel-down ${centre(list())}`);
    await untilAtEnd('the growing log wheeled down');
    console.log(`SMOKE follows-again ${await follows()}`);

    const byte = (n) => n.toString(16).toUpperCase().padStart(2, '0');
    const savedLogs = Array.from({ length: 1000 }, (_, i) => ({
      timestamp: Date.now() - 1000000 + i * 1000, direction: i % 2 ? 'Rx' : 'Tx',
      hex_string: `FE ${byte(i >> 8)} ${byte(i & 255)}`, function_code: 3, device_id: 1, error: null,
    }));
    await b.invoke('restore_session_logs', { sessionId, savedLogs });
    await untilTrue(() => list().scrollHeight > 20000);
    console.log(`SMOKE following ${await follows()}`);

    // The wheel turned up: the rows in view stay while the oldest entries drop off.
    console.log(`SMOKE at wheel ${centre(list())}`);
    await untilTrue(() => !atEnd());
    // At rest, and two reloads later (one during the scroll keeps the view
    // once the scroll has come to rest).
    await restingTop();
    await upReloaded();
    await upReloaded();
    const top = await restingTop();
    await upReloaded();
    await upReloaded();
    console.log(`SMOKE stays-up ${rowAtTop() === top} ${top} | ${rowAtTop()}`);

    console.log(`SMOKE at wheel-down ${centre(list())}`);
    await untilAtEnd('the full log wheeled down');

    // Tab from "Clear" onto the first row drawn, above the view: the list
    // stays where the focus took it. Just before, the list moves a little,
    // still at its end, as a follow or a space given up moves it: the scroll
    // event of that move comes after the focus, before the row is in view.
    [...document.querySelectorAll('button')].find((el) => el.textContent.trim() === 'Clear').focus();
    window.addEventListener('keydown', (event) => {
      if (event.key === 'Tab') list().scrollTop -= 3;
    }, { capture: true, once: true });
    await frame();
    console.log('SMOKE at tab');
    await untilTrue(() => document.activeElement?.title === 'Click to view details');
    const row = document.activeElement;
    await restingTop();
    await upReloaded();
    await upReloaded();
    const rowAt = Math.round(row.getBoundingClientRect().top - list().getBoundingClientRect().top);
    console.log(`SMOKE tab-row in-view ${inView(row)} focused ${document.activeElement === row} at ${rowAt} of ${list().clientHeight}`);

    // Following again past that row, which keeps the keyboard focus.
    console.log(`SMOKE at wheel-down ${centre(list())}`);
    await untilAtEnd('the wheel down past the focused row');
    // Thirty rows past it, or no longer drawn.
    await untilTrue(() => !row.isConnected || row.getBoundingClientRect().bottom < list().getBoundingClientRect().top - 750);
    await frame();
    console.log(`SMOKE focus-kept ${document.activeElement === row} following ${atEnd()} row-in-view ${inView(row)}`);
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
