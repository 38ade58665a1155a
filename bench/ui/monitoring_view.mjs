// What the monitoring view costs the page: one session of 125 holding
// registers polled every 100 ms, 12 of them charted, against the test host
// and the fake device. Four phases, interleaved round by round so that each
// sees the same stretch of machine load: the view open with the chart
// shown, with the chart hidden, shown again after another view (chart
// shown), and, as the anchor, the view closed (the session keeps polling).
// Per phase: the commands the page sends per second, the main thread's busy
// share and CPU share, the renderer's CPU share and the long tasks, pooled
// over the rounds, with each round's busy share; and at the end of each
// round's stretch the DOM nodes in the document and those the page holds
// (after a collection, so out-of-page nodes still referenced count).
//
//   PELLORIN_TESTHOST=build/pellorin-testhost node bench/ui/monitoring_view.mjs [SECONDS ROUNDS]
import { launchBrowser, startHost } from '../../ui/tests/browser/harness.mjs';
import { startFakeDevice } from '../../ui/tests/browser/fakeDevice.mjs';
import { until } from '../../ui/tests/browser/app.mjs';

// Runs in the page before its scripts: counts the transport's command calls.
function countCommands() {
  const send = window.fetch.bind(window);
  const counts = {};
  window.__commandCounts = counts;
  window.fetch = (url, options) => {
    if (String(url).startsWith('/__pellorin/call') && options?.body) {
      const { op, args } = JSON.parse(options.body);
      const name = op === 'invoke' ? args?.command ?? args?.cmd ?? op : op;
      counts[name] = (counts[name] ?? 0) + 1;
    }
    return send(url, options);
  };
}

const SECONDS = Number(process.argv[2] ?? 5);
const ROUNDS = Number(process.argv[3] ?? 3);
const WARM_UP_MS = 2000;

const [host, browser, device] = await Promise.all([startHost(), launchBrowser(), startFakeDevice()]);
try {
  device.set('holding_registers', 0, Array.from({ length: 125 }, (_, i) => i * 3));
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript(() => {
    window.__PELLORIN_TEST__ = true;
  });
  await context.addInitScript(countCommands);
  const page = await context.newPage();
  await page.goto(`${host.base}/index.html`);
  await page.getByRole('heading', { name: 'Welcome to Pellorin' }).waitFor();
  await page.evaluate(() => window.__pellorin.started());
  const cdp = await page.context().newCDPSession(page);
  // CPU time of the renderer processes: unlike the busy share (wall time of
  // the main thread's tasks) it does not grow when the machine is loaded.
  const browserCdp = await browser.newBrowserCDPSession();
  const rendererCpu = async () => {
    const { processInfo } = await browserCdp.send('SystemInfo.getProcessInfo');
    return processInfo.filter((p) => p.type === 'renderer').reduce((sum, p) => sum + p.cpuTime, 0);
  };
  await cdp.send('Performance.enable');

  // Count every command the page sends (each one is a call of the bridge's
  // transport), and collect long tasks.
  await page.evaluate(() => {
    window.__bench = { commands: {}, longTasks: [] };
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__bench.longTasks.push(entry.duration);
    }).observe({ type: 'longtask', buffered: false });
  });

  const request = {
    ip: '127.0.0.1', port: device.port, device_id: 1, reg_type: 'holding_registers',
    start_address: 0, count: 125, interval_ms: 100, address_offset: 0, device_name: 'Bench',
  };
  await page.evaluate((r) => window.__pellorin.backendApi.startMonitoring(r), request);
  await page.getByRole('heading', { name: 'Register Values' }).waitFor();
  for (let i = 0; i < 12; i++) {
    await page.locator(`[data-index="${i * 10}"]`).getByTitle('Add to chart').click();
  }
  await page.getByText('Live monitoring of 12 registers').waitFor();
  await page.getByRole('button', { name: 'Show', exact: true }).click();
  // Values change all the time, so every charted register gets points.
  const ticker = setInterval(() => {
    device.set('holding_registers', 0, Array.from({ length: 125 }, (_, i) => (i * 3 + Date.now() / 100) & 0xffff));
  }, 100);

  // One stretch of a phase: what changed between two snapshots.
  async function measure() {
    await new Promise((r) => setTimeout(r, WARM_UP_MS));
    const before = await snapshot();
    await new Promise((r) => setTimeout(r, SECONDS * 1000));
    const after = await snapshot();
    // Counted after the stretch: the forced collection stays out of its figures.
    const nodes = await domNodes();
    const commands = {};
    for (const [name, n] of Object.entries(after.commands)) commands[name] = n - (before.commands[name] ?? 0);
    return {
      wall: (after.at - before.at) / 1000,
      commands,
      taskSeconds: after.taskSeconds - before.taskSeconds,
      threadSeconds: after.threadSeconds - before.threadSeconds,
      cpuSeconds: after.cpuSeconds - before.cpuSeconds,
      longTasks: after.longTasks.slice(before.longTasks.length),
      reads: after.reads - before.reads,
      ...nodes,
    };
  }

  async function domNodes() {
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const inDocument = await page.evaluate(() => {
      const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
      let count = 1;
      while (walker.nextNode()) count++;
      return count;
    });
    return { nodesHeld: metrics.find((m) => m.name === 'Nodes').value, nodesInDocument: inDocument };
  }

  // The figures of a phase over all its stretches.
  function pooled(label, stretches) {
    const wall = stretches.reduce((sum, s) => sum + s.wall, 0);
    const total = (pick) => stretches.reduce((sum, s) => sum + pick(s), 0);
    const share = (seconds, over = wall) => `${((seconds / over) * 100).toFixed(1)}%`;
    const byCommand = {};
    for (const s of stretches) for (const [name, n] of Object.entries(s.commands)) byCommand[name] = (byCommand[name] ?? 0) + n;
    for (const name of Object.keys(byCommand)) {
      if (byCommand[name] > 0) byCommand[name] = Math.round((byCommand[name] / wall) * 10) / 10;
      else delete byCommand[name];
    }
    const longTasks = stretches.flatMap((s) => s.longTasks);
    return {
      label,
      seconds: Math.round(wall * 10) / 10,
      commandsPerSecond: Math.round((total((s) => Object.values(s.commands).reduce((a, b) => a + b, 0)) / wall) * 10) / 10,
      byCommand,
      busyShare: share(total((s) => s.taskSeconds)),
      busyShareByRound: stretches.map((s) => share(s.taskSeconds, s.wall)),
      mainThreadCpuShare: share(total((s) => s.threadSeconds)),
      rendererCpuShare: share(total((s) => s.cpuSeconds)),
      longTasksOver50ms: longTasks.length,
      longestTaskMs: Math.round(Math.max(0, ...longTasks)),
      pollsPerSecond: Math.round((total((s) => s.reads) / wall) * 10) / 10,
      nodesInDocumentByRound: stretches.map((s) => s.nodesInDocument),
      nodesHeldByRound: stretches.map((s) => s.nodesHeld),
    };
  }

  async function snapshot() {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const taskSeconds = metrics.find((m) => m.name === 'TaskDuration').value;
    // CPU time of the main thread: unlike the busy share it does not grow
    // while the thread waits for a core on a loaded machine.
    const threadSeconds = metrics.find((m) => m.name === 'ThreadTime').value;
    const page_ = await page.evaluate(() => {
      let sessions;
      window.__pellorin.stores.monitoringSessions.subscribe((v) => (sessions = v))();
      return {
        commands: { ...window.__commandCounts },
        longTasks: [...window.__bench.longTasks],
        reads: sessions[0]?.pollCount ?? 0,
      };
    });
    return { ...page_, taskSeconds, threadSeconds, cpuSeconds: await rendererCpu(), at: Date.now() };
  }

  const viewOpen = async () => (await page.getByRole('heading', { name: 'Register Values', exact: true }).count()) === 1;
  const chartShown = async () => (await page.getByText('Monitored Register Values').count()) > 0;
  async function showView() {
    if (await viewOpen()) return;
    await page.evaluate(() => window.__pellorin.stores.currentView.set('monitoring-live'));
    await page.getByRole('heading', { name: 'Register Values', exact: true }).waitFor();
  }
  async function closeView() {
    await page.evaluate(() => window.__pellorin.stores.currentView.set('device-selection'));
    await until(async () => !(await viewOpen()));
  }
  async function showViewWithChart() {
    await showView();
    if (!(await chartShown())) await page.getByRole('button', { name: 'Show', exact: true }).click();
    await page.getByText('Monitored Register Values').first().waitFor();
  }
  const phases = [
    {
      label: 'monitoring view open, chart shown',
      enter: showViewWithChart,
    },
    {
      label: 'monitoring view open, chart hidden',
      async enter() {
        await showView();
        if (await chartShown()) await page.getByRole('button', { name: 'Hide', exact: true }).click();
        await until(async () => !(await chartShown()));
      },
    },
    {
      label: 'monitoring view shown again after another view, chart shown',
      async enter() {
        await closeView();
        await showViewWithChart();
      },
    },
    {
      label: 'view closed (anchor)',
      enter: closeView,
    },
  ];
  const stretches = phases.map(() => []);
  for (let round = 0; round < ROUNDS; round++) {
    // Each round starts with another phase, so no phase always follows the same one.
    for (let k = 0; k < phases.length; k++) {
      const i = (round + k) % phases.length;
      await phases[i].enter();
      stretches[i].push(await measure());
    }
  }
  const results = phases.map((phase, i) => pooled(phase.label, stretches[i]));
  clearInterval(ticker);
  console.log(JSON.stringify({ registers: 125, intervalMs: 100, charted: 12, secondsPerStretch: SECONDS, rounds: ROUNDS, results }, null, 2));
} finally {
  await browser.close();
  await host.stop();
  await device.stop();
}
