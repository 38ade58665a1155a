// Runs in the main window of the smoke test; its console lines (standard
// output) tell the test what the page saw.
(() => {
  const b = window.__PELLORIN__;
  if (!b) return;
  const untilTrue = async (check) => {
    while (!check()) await new Promise((r) => setTimeout(r, 20));
  };
  // Runs before the page's modules: lets this script reach the page's stores.
  window.__PELLORIN_TEST__ = true;
  if (location.pathname === '/chart-popout.html') {
    // The chart pop-out: its series list comes from the main window.
    untilTrue(() => window.__pellorin && document.title !== 'Chart Popout').then(async () => {
      let charts;
      window.__pellorin.stores.chartData.subscribe((v) => (charts = v))();
      await untilTrue(() => {
        window.__pellorin.stores.chartData.subscribe((v) => (charts = v))();
        return Object.keys(charts).length > 0;
      });
      const [[chartId, series]] = Object.entries(charts);
      console.log(`SMOKE popout ${b.label} chart ${chartId} series ${series.length} title ${document.title}`);
      // A new page title (what the pop-out shows changed) becomes the window's title.
      document.title = `${document.title} (renamed)`;
    });
    return;
  }
  if (location.pathname !== '/index.html') return;
  let closes = 0;
  const buttonNamed = (text) => [...document.querySelectorAll('button')].find((el) => el.textContent.trim() === text);
  const start = async () => {
    await b.event.listen('app-close-requested', async (e) => {
      closes += 1;
      console.log(`SMOKE close-requested ${closes} ${JSON.stringify(e.payload)}`);
      if (closes === 2) {
        // The page's own close flow asks about the unsaved change; leave without saving.
        await untilTrue(() => buttonNamed('Close Without Saving'));
        console.log(`SMOKE unsaved-dialog ${document.querySelector('[role=dialog]').textContent.includes('Unsaved Changes')}`);
        buttonNamed('Close Without Saving').click();
      }
    });
    await b.invoke('is_auto_save_enabled').then(
      (r) => console.log(`SMOKE command resolved ${JSON.stringify(r)}`),
      (e) => console.log(`SMOKE command rejected ${typeof e}: ${e}`));
    await b.invoke('no_such_command', {}).then(
      (r) => console.log(`SMOKE unknown resolved ${JSON.stringify(r)}`),
      (e) => console.log(`SMOKE unknown rejected ${typeof e}: ${e}`));
    // A burst of emits without waiting: every event comes back, once, in order.
    const total = 5000;
    let received = 0;
    let misplaced = 0;
    let allArrived;
    const arrived = new Promise((r) => (allArrived = r));
    await b.event.listen('smoke-tick', (e) => {
      if (e.payload.i !== received) misplaced += 1;
      if (++received === total) allArrived();
    });
    const emits = [];
    for (let i = 0; i < total; i++) emits.push(b.event.emit('smoke-tick', { i }));
    const refused = (await Promise.allSettled(emits)).filter((r) => r.status === 'rejected').length;
    await arrived;
    console.log(`SMOKE events ${received} misplaced ${misplaced} refused ${refused}`);
    // Events sent before a command answered reach the page before its
    // answer: a scan of a closed port sends its failure status, then answers.
    let failures = 0;
    const stopStatuses = await b.event.listen('device-scan-status', (e) => {
      if (e.payload.current_method === 'TCP Test Failed') failures += 1;
    });
    let late = 0;
    for (let scan = 1; scan <= 100; scan += 1) {
      const request = { ip: '127.0.0.1', port: 1, start_device: 1, end_device: 1, timeout_ms: 1000 };
      await b.invoke('scan_device_range', { request });
      if (failures < scan) late += 1;
      failures = scan;
    }
    stopStatuses();
    console.log(`SMOKE scans 100 answered before their status ${late}`);
    // The same without a race: an emit queues its event and answers in one
    // main-loop turn, and the host holds its loop after the turn that
    // answers "smoke-held" until the test has read the line below. An event
    // still queued when the answer went out cannot come before that line.
    let echoed = false;
    const stopEchoes = await b.event.listen('smoke-held', () => (echoed = true));
    await b.event.emit('smoke-held', null);
    console.log(`SMOKE held emit answered ${echoed ? 'after' : 'before'} its event`);
    stopEchoes();
    // The front end's start: the welcome screen, and every start-up step done.
    await untilTrue(() => window.__pellorin && [...document.querySelectorAll('h1')].some((h) => h.textContent === 'Welcome to Pellorin'));
    await window.__pellorin.started();
    // An unsaved change, so that closing asks instead of ending at once.
    window.__pellorin.stores.workspaceModified.set(true);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    console.log(`SMOKE ready ${document.title} ${document.documentElement.className} ` +
      getComputedStyle(document.body).backgroundColor.replaceAll(' ', '') + ' welcome');
    // The chart view's "Open in New Window" opens a second desktop window.
    window.__pellorin.stores.chartData.set({
      main: [{ id: 'series_1', job_id: 'smoke_1', register_address: 1, label: 'Smoke', color: '#3B82F6', axis: 'Left', visible: true }],
    });
    window.__pellorin.stores.currentView.set('realtime-chart');
    const openButton = () => document.querySelector('button[aria-label="Open in New Window"]');
    await untilTrue(openButton);
    openButton().click();
    window.__pellorin.stores.currentView.set('device-selection');
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
